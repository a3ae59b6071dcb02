/*
 * Keeps element ids apart when several documents share one output. BeginDocumentIds counts up and
 * sets a prefix such as "d1-", and ids and same-file links made afterwards carry it, so it has to
 * run before a document's content is written. Links and anchors both pass through MakeElementId,
 * which is why they meet. The anchor ids already used are kept in the run and must be released
 * with ReleaseAnchorIds.
 */
#include "render/docids.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

#include "platform/text/charset.h"
#include "session/escape.h"

const char* DocumentIdPrefix(const render_info* ri) { return ri != nullptr ? ri->run.id_prefix : ""; }

void BeginDocumentIds(render_info* ri, const UNIVERSALNOTEID* unid) {
  ri->run.id_documents++;
  std::snprintf(ri->run.id_prefix, sizeof ri->run.id_prefix, "d%u-", ri->run.id_documents);
  if (unid != nullptr) ri->run.id_document = *unid;
  else std::memset(&ri->run.id_document, 0, sizeof ri->run.id_document);
}

bool IsCurrentIdDocument(const render_info* ri, const UNIVERSALNOTEID& unid) {
  static const UNIVERSALNOTEID kNone{};
  // A part begun without a UNID has a zeroed one, which must match no document.
  if (ri->run.id_prefix[0] == '\0' || std::memcmp(&ri->run.id_document, &kNone, sizeof kNone) == 0) return false;
  return std::memcmp(&ri->run.id_document, &unid, sizeof unid) == 0;
}

std::string DocumentElementId(const render_info* ri, const char* name, size_t length) {
  std::string id = DocumentIdPrefix(ri);
  MakeElementId(id, name, length);
  return id;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string AnchorFragment(const std::string& anchor, const char* prefix) {
  std::string name = anchor;
  std::string decoded;
  bool escaped = false;
  for (size_t i = 0; i < anchor.size(); ++i) {
    if (anchor[i] == '%' && i + 2 < anchor.size() && HexValue(anchor[i + 1]) >= 0 && HexValue(anchor[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(anchor[i + 1]) * 16 + HexValue(anchor[i + 2]));
      // Together with the loop's own step this passes all three characters of an escape.
      i += 2;
      escaped = true;
    } else {
      decoded += anchor[i];
    }
  }
  // The size limit keeps the buffer length within 16 bits: 16000 * 3 + 8 is 48008. Longer names,
  // and failed translations, keep their undecoded form.
  if (escaped && decoded.size() <= 16000) {
    std::string lmbcs(decoded.size() * 3 + 8, '\0');
    auto written = static_cast<uint16_t>(lmbcs.size());
    if (NotesTranslateText(kTranslateFromNative, decoded.data(), static_cast<uint16_t>(decoded.size()), lmbcs.data(),
                           &written) == 0) {
      lmbcs.resize(written);
      name = lmbcs;
    }
  }
  const size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  std::string out = std::string("#") + (prefix != nullptr ? prefix : "");
  MakeElementId(out, name.data(), name.size());
  return out;
}

std::string DocumentAddress(const render_info* ri, const std::string& address) {
  if (DocumentIdPrefix(ri)[0] == '\0' || address.size() < 2 || address[0] != '#') return address;
  return AnchorFragment(address.substr(1), DocumentIdPrefix(ri));
}

bool ClaimAnchorId(render_info* ri, const std::string& id) {
  auto*& ids = reinterpret_cast<std::unordered_set<std::string>*&>(ri->run.anchor_ids);
  if (ids == nullptr) ids = new (std::nothrow) std::unordered_set<std::string>();
  // If memory runs out the anchor is still written; a repeated id is preferred to a lost link
  // target.
  if (ids == nullptr) return true;
  std::string folded = id;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  try {
    return ids->insert(std::move(folded)).second;
  } catch (...) {
    return true;
  }
}

void ReleaseAnchorIds(render_info* ri) {
  delete static_cast<std::unordered_set<std::string>*>(ri->run.anchor_ids);
  ri->run.anchor_ids = nullptr;
}
