// Lists, tables, sections, page colour, pass-through and pop-ups of the HTML import, through the store: HTML appended
// with ZeltoRTChunk::AppendHTML, the note saved, and the stored records read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "htmlimport_fixture.h"
#include "platform/records/le.h"

namespace {

using enginetest::StoredRecord;
using htmlimporttest::HtmlImportTest;

std::vector<StoredRecord> Only(const std::vector<StoredRecord>& recs, std::initializer_list<uint16_t> sigs) {
  std::vector<StoredRecord> out;
  for (const StoredRecord& r : recs)
    for (uint16_t s : sigs)
      if (r.signature == s) out.push_back(r);
  return out;
}

uint16_t U16(const StoredRecord& r, size_t off) { return off + 2 <= r.bytes.size() ? le::U16(r.bytes.data(), off) : 0; }

// The list kind a paragraph definition carries.
std::string Kind(const StoredRecord& def) {
  const uint16_t f = U16(def, 62), f2 = U16(def, 68);
  if (f & 0x0400) {
    if (f2 & 0x0800) return "circle";
    if (f2 & 0x2000) return "unchecked";
    if (f2 & 0x1000) return "square";
    if (f2 & 0x0002) return "checked";
    return "bullet";
  }
  if (f & 0x1000) {
    if ((f2 & 0x1802) == 0x1802) return "lower-alpha";
    if ((f2 & 0x0802) == 0x0802) return "upper-roman";
    if ((f2 & 0x1002) == 0x1002) return "lower-roman";
    if ((f2 & 0x1800) == 0x1800) return "upper-alpha";
    return "numbered";
  }
  return "-";
}

// The definition a text run stands under (the last reference before it).
std::string KindOfText(const std::vector<StoredRecord>& recs, const std::string& text) {
  uint16_t id = 0;
  for (const StoredRecord& r : recs) {
    if (r.signature == 0x83) id = U16(r, 2);
    if (r.signature == 0xFF85 && r.Text() == text) {
      for (auto it = recs.rbegin(); it != recs.rend(); ++it)
        if (it->signature == 0xFF82 && U16(*it, 4) == id) return Kind(*it);
      return "?";
    }
  }
  return "missing";
}

class HtmlStructStore : public HtmlImportTest {
 protected:
  std::vector<StoredRecord> All() const { return StoredRecords(); }
};

TEST_F(HtmlStructStore, Lists) {
  const struct {
    const char* html;
    std::vector<std::pair<const char*, const char*>> kinds;  // text, list kind of its paragraph
  } cases[] = {
      {"<ul><li>a</li><li>b</li></ul><p>after</p>", {{"a", "bullet"}, {"b", "bullet"}, {"after", "-"}}},
      {"<ul><li>l1<ul><li>l2<ul><li>l3<ul><li>l4</li></ul></li></ul></li></ul></li></ul>",
       {{"l1", "bullet"}, {"l2", "circle"}, {"l3", "square"}, {"l4", "bullet"}}},
      {"<ol type=i><li>r1</li><li type=A>r2</li></ol>", {{"r1", "lower-roman"}, {"r2", "upper-alpha"}}},
      {"<ul class=checked><li>c1</li></ul><ul class=unchecked><li>u1</li></ul>",
       {{"c1", "checked"}, {"u1", "unchecked"}}},
      {"<ul style=\"list-style-image:url('/icons/vwicn201.gif')\"><li>v1</li></ul>", {{"v1", "checked"}}},
      {"<ol style='list-style-type: upper-roman'><li>R</li></ol><ol><li>n</li></ol>",
       {{"R", "upper-roman"}, {"n", "numbered"}}},
  };
  for (const auto& c : cases) {
    NewItem();
    ASSERT_EQ(Import(c.html), 0) << c.html;
    const auto recs = All();
    for (const auto& k : c.kinds) EXPECT_EQ(KindOfText(recs, k.first), k.second) << c.html << " " << k.first;
  }
}

}  // namespace

namespace {
TEST_F(HtmlStructStore, DISABLED_Show) {
  const char* env = std::getenv("HSTRUCT_HTML");
  NewItem();
  ASSERT_EQ(Import(env != nullptr ? env : "<ul><li>a</li><li>b</li></ul><p>after</p>"), 0);
  std::printf("%s\n", Dump(Added(), true).c_str());
  for (const auto& r : Added()) {
    std::printf("%04X:", r.signature);
    for (uint8_t b : r.bytes) std::printf(" %02x", b);
    std::printf("\n");
  }
}
}  // namespace
