/*
 * Encodes values into the stored item layout and serves them back through the ItemSource
 * interface. The typed Add methods build the bytes and hand them to AddRaw, while AddOther fills a
 * separate text that ItemText reads. Lookups go through Find and return data still owned by the
 * note, so a view from FindItem must not be used after another item is added.
 */
#include "platform/formula/memory_note.h"

#include <cstring>

#include "platform/formula/text.h"
#include "platform/records/le.h"

namespace zelto::formula {

namespace {

void PutU16(std::string* s, uint16_t v) {
  char b[2];
  le::PutU16(b, 0, v);
  s->append(b, 2);
}

void PutDouble(std::string* s, double d) {
  char b[8];
  std::memcpy(b, &d, 8);  // host is little-endian (types.h asserts it)
  s->append(b, 8);
}

}  // namespace

void MemoryNote::AddRaw(std::string name, uint16_t type, std::string value) {
  items_.push_back(Item{std::move(name), type, std::move(value), std::string()});
}

void MemoryNote::AddText(std::string name, std::string_view text) { AddRaw(std::move(name), kTypeText, std::string(text)); }

// All lengths come before the first text: "ab" and "c" become the words 2, 2, 1 and then "abc", 9
// bytes in total. The count and each length must fit in 16 bits.
void MemoryNote::AddTextList(std::string name, std::initializer_list<std::string_view> texts) {
  std::string v;
  PutU16(&v, static_cast<uint16_t>(texts.size()));
  for (auto t : texts) PutU16(&v, static_cast<uint16_t>(t.size()));
  for (auto t : texts) v.append(t);
  AddRaw(std::move(name), kTypeTextList, std::move(v));
}

void MemoryNote::AddNumber(std::string name, double number) {
  std::string v;
  PutDouble(&v, number);
  AddRaw(std::move(name), kTypeNumber, std::move(v));
}

// The zero word is the second half of the range header, so two numbers take 4 + 16 = 20 bytes.
void MemoryNote::AddNumberList(std::string name, std::initializer_list<double> numbers) {
  std::string v;
  PutU16(&v, static_cast<uint16_t>(numbers.size()));
  PutU16(&v, 0);
  for (double d : numbers) PutDouble(&v, d);
  AddRaw(std::move(name), kTypeNumberRange, std::move(v));
}

void MemoryNote::AddTime(std::string name, TimeWords time) {
  char b[8];
  le::PutU32(b, 0, time.w[0]);
  le::PutU32(b, 4, time.w[1]);
  AddRaw(std::move(name), kTypeTime, std::string(b, 8));
}

void MemoryNote::AddOther(std::string name, uint16_t type, std::string text) {
  items_.push_back(Item{std::move(name), type, std::string(), std::move(text)});
}

// With duplicate names the item added first wins.
const MemoryNote::Item* MemoryNote::Find(std::string_view name) const {
  for (const auto& it : items_)
    if (EqualNoCase(it.name, name)) return &it;
  return nullptr;
}

bool MemoryNote::FindItem(std::string_view name, uint16_t* type, std::string_view* value) {
  const Item* it = Find(name);
  if (!it) return false;
  *type = it->type;
  *value = it->value;
  return true;
}

// An item not made by AddOther is found too, but its text is empty.
bool MemoryNote::ItemText(std::string_view name, std::string* text) {
  const Item* it = Find(name);
  if (!it) return false;
  *text = it->text;
  return true;
}

// Returns false, leaving *info untouched, until SetInfo has been called.
bool MemoryNote::Info(NoteInfo* info) {
  if (!has_info_) return false;
  *info = info_;
  return true;
}

}  // namespace zelto::formula
