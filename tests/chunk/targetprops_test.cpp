// The per-kind target property names and their positions.
#include <gtest/gtest.h>

#include "chunk/chunkdef.h"
#include "chunk/targetprops.h"

namespace {

TEST(TargetProperties, PositionsByKindAndName) {
  const struct {
    int kind;
    const char* name;
    // Names match without regard to case. An unknown, empty or null name gives the number of names
    // in the kind's list: "TabFont" is the last table name at 28, so a miss gives 29. Kinds
    // without a list give 0, which is also the position of a first name such as "TableWidth", so 0
    // alone doesn't prove a match.
    uint16_t index;
  } cases[] = {
      {CHUNK_TABLE, "tablecolor", 7},     {CHUNK_TABLE, "TableWidth", 0},     {CHUNK_TABLE, "TabFont", 28},
      {CHUNK_TABLE, "NoSuchName", 29},    {CHUNK_TABLE, "", 29},              {CHUNK_TABLE, nullptr, 29},
      {CHUNK_GRAPHIC, "Caption", 1},      {CHUNK_GRAPHIC, "nothing", 17},     {CHUNK_IMAGEMAP, "anything", 1},
      {CHUNK_GRAPHICHOTSPOT, "x", 8},     {CHUNK_SECTION, "sectionhtmlname", 16}, {CHUNK_HR, "Height", 11},
      {CHUNK_LAYER, "Top", 0},            {CHUNK_LAYER, "Height", 16},        {CHUNK_TEXT, "TableColor", 0},
      {CHUNK_PRETABLEPARAGRAPH, "x", 0},  {CHUNK_RTFIELD, "x", 0},            {200, "x", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetTargetPropertyIndex(static_cast<uint16_t>(c.kind), c.name), c.index)
        << c.kind << " " << (c.name ? c.name : "null");
  }
  EXPECT_EQ(TargetPropertyNames(43), nullptr);
  EXPECT_EQ(TargetPropertyNames(44), nullptr);
  ASSERT_NE(TargetPropertyNames(46), nullptr);
  // Checks that the entry found belongs to the kind asked for and isn't a neighbour's.
  EXPECT_EQ(TargetPropertyNames(46)->kind, 46);
  EXPECT_EQ(TargetPropertyNames(CHUNK_SECTION)->kind, CHUNK_SECTION);
}

}  // namespace
