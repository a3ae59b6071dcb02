// Signing of hotspot code. The embedded store has no user identity of its own, so code is signed only while a
// signer is installed (a host, or a test, installs one); without one the signing call fails and the caller writes
// its code unsigned.
#pragma once

#include "platform/api.h"

// Computes a signature over the data: a new memory handle holding the signature bytes and their length.
// 0 on success; 0x0107 when no signer is installed or the signer declines.
using HotspotSignerFn = NotesStatus (*)(const void* data, uint32_t length, DHANDLE* signature,
                                        uint32_t* signatureLength);

PLATFORM_API NotesStatus NotesSignHotspotData(const void* data, uint32_t length, DHANDLE* signature,
                                              uint32_t* signatureLength);

// Installs the signer (null removes it).
PLATFORM_API void NotesSetHotspotSigner(HotspotSignerFn signer);

// A deterministic signer for tests: the 16 bytes "ZSIG" + data length (u32 little-endian) + 8 bytes folded from
// the data.
PLATFORM_API NotesStatus NotesTestHotspotSigner(const void* data, uint32_t length, DHANDLE* signature,
                                                uint32_t* signatureLength);
