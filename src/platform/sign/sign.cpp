/*
 * Holds one process-wide signer that signing calls are forwarded to, and offers a deterministic
 * one that can be installed in its place.
 */
#include "platform/sign/sign.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<HotspotSignerFn> g_signer{nullptr};
}

PLATFORM_API void NotesSetHotspotSigner(HotspotSignerFn signer) { g_signer.store(signer); }

PLATFORM_API NotesStatus NotesSignHotspotData(const void* data, uint32_t length, DHANDLE* signature,
                                              uint32_t* signatureLength) {
  if (signature == nullptr || signatureLength == nullptr) return 0x0107;
  *signature = 0;
  *signatureLength = 0;
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // replaces the signer.
  HotspotSignerFn signer = g_signer.load();
  if (signer == nullptr || (data == nullptr && length != 0)) return 0x0107;
  return signer(data, length, signature, signatureLength);
}

PLATFORM_API NotesStatus NotesTestHotspotSigner(const void* data, uint32_t length, DHANDLE* signature,
                                                uint32_t* signatureLength) {
  constexpr uint32_t kLength = 16;
  DHANDLE h = 0;
  NotesStatus s = NotesAllocHandle(0, kLength, &h);
  if (s != 0) return s;
  auto* out = static_cast<uint8_t*>(NotesLockHandle(h));
  if (out == nullptr) {
    NotesFreeHandle(h);
    return 0x0107;
  }
  std::memcpy(out, "ZSIG", 4);
  // Low byte first: length 300 (0x12C) is stored as 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  uint8_t fold[8] = {};
  const auto* in = static_cast<const uint8_t*>(data);
  // Byte i goes into slot i % 8, modulo 256. The added 1 makes zero bytes count: a single 0 gives
  // 1, not 0.
  for (uint32_t i = 0; i < length; ++i) fold[i % 8] = static_cast<uint8_t>(fold[i % 8] * 31u + in[i] + 1u);
  std::memcpy(out + 8, fold, 8);
  NotesUnlockHandle(h);
  *signature = h;
  *signatureLength = kLength;
  return 0;
}
