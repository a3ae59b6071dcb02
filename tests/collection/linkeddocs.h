// Stored documents for the collection tests: files attached to a stored note, document links appended to it, and
// two documents whose links lead from one to the other, for the tests of links between exported documents.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chunk/rtchunki.h"
#include "richtext/rtitemi.h"
#include "platform/store/store.h"
#include "session/lsxsessi.h"
#include "testkit/storebuilder.h"

namespace collectiontest {

// Attaches the files (name, bytes) to the stored note's Body, in order, and saves it; each file's bytes are written
// first to a source file in `folder`.
inline void AttachFiles(LSXLsiSession* session, testkit::TestDb& db, NOTEID id, const std::string& folder,
                        const std::vector<std::pair<std::string, std::string>>& files) {
  static int sources = 0;
  ZeltoRTItem item(session);
  ASSERT_EQ(item.Connect("", db.path().c_str(), id, "Body", 0, nullptr), 0);
  ZeltoRTChunk* all = item.DefineChunk("Everything");
  ASSERT_NE(all, nullptr);
  for (const auto& [name, bytes] : files) {
    const std::string source = folder + "/source-" + std::to_string(++sources);
    std::FILE* out = std::fopen(source.c_str(), "wb");
    ASSERT_NE(out, nullptr) << source;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
    ASSERT_EQ(all->AppendFileAttachment(source.c_str(), name.c_str(), 1, nullptr), 0) << name;
  }
  ASSERT_EQ(item.Save(), 0);
}

// Appends to the stored note's Body a document link to each document of the database named by its UNID (32
// hexadecimal digits), and saves it.
inline void AppendDocumentLinks(LSXLsiSession* session, testkit::TestDb& db, NOTEID id,
                                const std::vector<std::string>& unids) {
  NotesReplicaInfo info{};
  ASSERT_EQ(NotesGetReplicaInfo(db.handle(), &info), 0);
  char replica[17];
  std::snprintf(replica, sizeof replica, "%08X%08X", info.ID.Innards[1], info.ID.Innards[0]);
  ZeltoRTItem item(session);
  ASSERT_EQ(item.Connect("", db.path().c_str(), id, "Body", 0, nullptr), 0);
  ZeltoRTChunk* all = item.DefineChunk("Everything");
  ASSERT_NE(all, nullptr);
  for (const std::string& unid : unids) {
    const std::string text = " see " + unid.substr(24);
    ASSERT_EQ(all->AppendLink(text.c_str(), static_cast<uint16_t>(text.size()), replica,
                              "00000000000000000000000000000000", unid.c_str(), nullptr, 0, nullptr, 0, nullptr, 0),
              0)
        << unid;
  }
  ASSERT_EQ(item.Save(), 0);
}

// ids[0] (titled "B") holds an anchor (named `anchor`, UTF-8) and a link to it; ids[1] (titled "A") a copy of both,
// so that its link leads to the anchor in the other document.
inline void StoreLinkedDocuments(LSXLsiSession* session, testkit::TestDb& db, NOTEID ids[2],
                                 const std::string& anchor = "n1") {
  for (int i = 0; i < 2; ++i) ids[i] = db.Note().Text("Title", i == 0 ? "B" : "A").Save();
  auto b = std::make_unique<ZeltoRTItem>(session);
  ASSERT_EQ(b->Connect("", db.path().c_str(), ids[0], "Body", 1, nullptr), 0);
  const std::string html =
      "<p>top <a href=\"#" + anchor + "\">jump</a></p><p><a name=\"" + anchor + "\">anchor " + anchor + "</a></p>";
  ASSERT_EQ(b->DefineChunk("Everything")->AppendHTML("INLINE", html.c_str(), nullptr), 0);
  ASSERT_EQ(b->Save(), 0);
  auto other = std::make_unique<ZeltoRTItem>(session);
  ASSERT_EQ(other->Connect("", db.path().c_str(), ids[1], "Body", 1, nullptr), 0);
  ASSERT_EQ(other->DefineChunk("Everything")->AppendRTItem(b.get()), 0);
  ASSERT_EQ(other->Save(), 0);
}

}  // namespace collectiontest
