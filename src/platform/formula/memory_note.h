// A note held in memory, as an item source of the formula engine: for tests, benchmarks and callers that build
// values without a database.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/formula/eval.h"

namespace zelto::formula {

class MemoryNote : public ItemSource {
 public:
  // Each adds one item; items are searched in the order added, names without regard to case.
  void AddRaw(std::string name, uint16_t type, std::string value);
  void AddText(std::string name, std::string_view text);
  void AddTextList(std::string name, std::initializer_list<std::string_view> texts);
  void AddNumber(std::string name, double number);
  void AddNumberList(std::string name, std::initializer_list<double> numbers);
  void AddTime(std::string name, TimeWords time);
  // An item of another type whose plain text is `text` (rich text and the like).
  void AddOther(std::string name, uint16_t type, std::string text);
  void SetInfo(const NoteInfo& info) {
    info_ = info;
    has_info_ = true;
  }

  bool FindItem(std::string_view name, uint16_t* type, std::string_view* value) override;
  bool ItemText(std::string_view name, std::string* text) override;
  bool Info(NoteInfo* info) override;

 private:
  struct Item {
    std::string name;
    uint16_t type;
    std::string value;  // stored form without the type word
    std::string text;   // plain text for other types
  };
  const Item* Find(std::string_view name) const;
  std::vector<Item> items_;
  NoteInfo info_;
  bool has_info_ = false;
};

}  // namespace zelto::formula
