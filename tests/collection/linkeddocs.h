// Two stored documents whose links lead from one to the other, for the tests of links between exported documents.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chunk/rtchunki.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/storebuilder.h"

namespace collectiontest {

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
