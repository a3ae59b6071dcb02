// Renders records saved in a note: the records are written as the "Body" item of a stored note, an item is
// connected to it and its records loaded, and the walker renders the whole list through a context prepared by the
// option stage.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/records/cdrecords.h"
#include "render/context.h"
#include "render/pabregistry.h"
#include "render/walker.h"
#include "richtext/cdlist.h"
#include "richtext/loader.h"
#include "richtext/rtitemi.h"
#include "session/lsxsessi.h"
#include "testkit/cdbuilder.h"
#include "testkit/fixture.h"
#include "testkit/storebuilder.h"

// How many times what occurs in text (overlapping occurrences count).
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A paragraph definition `id` with one-inch left and first-line margins and the given flags.
inline testkit::CdBuilder& Def(testkit::CdBuilder& b, uint16_t id, uint16_t flags = 0, uint16_t flags2 = 0) {
  CDPABDEFINITION r{};
  r.PABID = id;
  r.LeftMargin = 1440;
  r.FirstLineLeftMargin = 1440;
  r.Flags = flags;
  r.Flags2 = flags2;
  return b.Struct(SIG_CD_PABDEFINITION, r);
}

class RenderWalkTest : public testkit::ZeltoTest {
 protected:
  void SetUp() override {
    ZeltoTest::SetUp();
    db_ = std::make_unique<testkit::TestDb>("walk.nsf");
    session_ = new LSXLsiSession();
  }
  void TearDown() override {
    for (ZeltoRTItem* item : items_) delete item;
    items_.clear();
    delete session_;
    db_.reset();
    ZeltoTest::TearDown();
  }

  static constexpr const char* kXhtmlStart =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>";
  static constexpr const char* kHtmlStart =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
      "\"http://www.w3.org/TR/html4/loose.dtd\">\n<html><head><title>t</title>";

  ZeltoRTItem* LoadItem(const std::vector<uint8_t>& records) {
    NOTEID id = db_->Note()
                    .RichText("Body", std::string_view(reinterpret_cast<const char*>(records.data()), records.size()))
                    .Save();
    return ConnectBody(id);
  }

  // An item connected to the stored note's "Body", its records loaded.
  ZeltoRTItem* ConnectBody(NOTEID id) {
    auto* item = new ZeltoRTItem(session_);
    items_.push_back(item);
    EXPECT_EQ(item->Connect("", "walk.nsf", id, "Body", 0, nullptr), 0);
    item->state->loaded = LoadRecordList(item, 0, item->note, "Body");
    EXPECT_NE(item->state->loaded, nullptr);
    return item;
  }

  struct Rendered {
    NotesStatus status = 0;
    std::string text;
  };

  // Renders every record of the item; start is what the caller wrote before the walk.
  Rendered Render(const std::vector<uint8_t>& records, const std::string& options, const char* doctype = "XHTML 1.0",
                  const std::string& start = "", uint16_t mode = kWalkRenderAndFinish) {
    ZeltoRTItem* item = LoadItem(records);
    return RenderItem(item, options, doctype, start, mode);
  }
  Rendered RenderItem(ZeltoRTItem* item, const std::string& options, const char* doctype, const std::string& start,
                      uint16_t mode, cdrecord_info* end = nullptr) {
    render_info* owned = nullptr;
    render_info* ri = nullptr;
    Rendered r;
    EXPECT_EQ(AcquireRenderContext(session_, &owned, 0, doctype, options.c_str(), 0, nullptr, &ri), 0);
    if (ri == nullptr) return r;
    std::vector<char> buffer(kRenderOutputSize, '\0');
    ri->settings.output_buffer = buffer.data();
    ri->run.streams.pos3 = buffer.data();
    std::memcpy(buffer.data(), start.data(), start.size());
    ri->run.streams.pos3 += start.size();
    ri->run.rt_item = item;
    ri->run.export_collection = static_cast<ZeltoCollection*>(export_collection_);
    cdlist_info* list = item->state->loaded;
    ri->run.current_node = list != nullptr ? list->first : nullptr;
    cdrecord_info* last = ri->run.current_node;
    while (last != nullptr && last->next != nullptr) last = last->next;
    ri->run.end_node = end != nullptr ? end : last;
    CollectPABNodes(ri, ri->run.current_node);
    r.status = PrXMLStr(ri, 0, 0, mode);
    r.text = std::string(buffer.data());
    ri->settings.output_buffer = nullptr;
    ReleaseRenderContext(session_, &owned);
    return r;
  }
  // The records of the item up to and including end rendered (the document of a part of the item).
  std::string RenderPart(ZeltoRTItem* item, const std::string& options, const char* doctype, cdrecord_info* end) {
    return RenderItem(item, options, doctype, "", kWalkRenderAndFinish, end).text;
  }
  // The body part of an XHTML fragment render: everything the walk wrote.
  std::string Body(const testkit::CdBuilder& b, const std::string& options) {
    return Render(b.Records(), "Generation=Fragment " + options).text;
  }

  std::unique_ptr<testkit::TestDb> db_;
  LSXLsiSession* session_ = nullptr;
  std::vector<ZeltoRTItem*> items_;
  void* export_collection_ = nullptr;  // the collection export a render belongs to (none: null)
};
