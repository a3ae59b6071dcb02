// A growing text buffer for the small pieces of markup a writer joins per run or paragraph.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// A growing text buffer whose appends are a bounds check and a copy (the run tags take a dozen small appends
// per run). Kept by the thread between runs and paragraphs, so that it is allocated once.
class RunText {
 public:
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_.get(), size_}; }
  [[gnu::always_inline]] RunText& operator+=(std::string_view v) {
    if (size_ + v.size() > capacity_) Grow(size_ + v.size());
    if (!v.empty()) std::memcpy(data_.get() + size_, v.data(), v.size());
    size_ += v.size();
    return *this;
  }
  [[gnu::always_inline]] RunText& operator+=(const char* t) { return *this += std::string_view(t); }
  [[gnu::always_inline]] RunText& operator+=(const std::string& t) { return *this += std::string_view(t); }
  [[gnu::always_inline]] RunText& operator+=(char c) { return *this += std::string_view(&c, 1); }

 private:
  void Grow(size_t need) {
    size_t capacity = capacity_ < 256 ? 256 : capacity_ * 2;
    while (capacity < need) capacity *= 2;
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }
  std::unique_ptr<char[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

// Appends the decimal digits of v to a text (a RunText or a std::string), without a string of its own.
template <typename Text>
inline void AppendNumber(Text& out, unsigned v) {
  char digits[12];
  char* p = digits + sizeof digits;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  out += std::string_view(p, static_cast<size_t>(digits + sizeof digits - p));
}
