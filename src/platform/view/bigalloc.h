// Platform-internal: an allocator for the large arrays of a view index. Blocks of 256 KB and more are mapped on
// their own, 2 MB aligned and advised for huge pages, so that filling them costs one page fault per 2 MB instead of
// one per 4 KB; smaller blocks come from the heap. Freed blocks are kept for blocks of the same mapped size (the
// next index of a view of that size: a view opened again costs no page faults) up to kBigCacheBlocks blocks and
// kBigCacheBytes bytes, the oldest given back first; so at most that much stays mapped after the last index is
// gone. Failure throws std::bad_alloc.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace zelto_platform::view {

inline constexpr size_t kBigBlock = size_t{256} << 10;
inline constexpr size_t kHugePage = size_t{2} << 20;

inline constexpr size_t kBigCacheBlocks = 24;
inline constexpr size_t kBigCacheBytes = size_t{64} << 20;

inline size_t BigMappedSize(size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

// Blocks freed and kept: address and mapped size, oldest first.
struct BigBlockCache {
  std::mutex lock;
  std::deque<std::pair<void*, size_t>> blocks;
  size_t bytes = 0;
};
inline BigBlockCache& BigCache() {
  static auto* cache = new BigBlockCache();  // never destroyed: blocks may be freed while the process ends
  return *cache;
}

inline void* BigAllocate(size_t bytes) {
  if (bytes < kBigBlock) return ::operator new(bytes);
  const size_t size = BigMappedSize(bytes);
  {
    BigBlockCache& cache = BigCache();
    std::lock_guard<std::mutex> g(cache.lock);
    for (auto it = cache.blocks.rbegin(); it != cache.blocks.rend(); ++it) {
      if (it->second == size) {
        void* p = it->first;
        cache.bytes -= size;
        cache.blocks.erase(std::next(it).base());
        return p;
      }
    }
  }
  // Mapped one huge page larger, then cut to a 2 MB aligned run.
  void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const size_t tail = (start + size + kHugePage) - (aligned + size);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint: without huge pages it works the same
  return reinterpret_cast<void*>(aligned);
}

inline void BigFree(void* p, size_t bytes) {
  if (p == nullptr) return;
  if (bytes < kBigBlock) {
    ::operator delete(p);
    return;
  }
  const size_t size = BigMappedSize(bytes);
  std::deque<std::pair<void*, size_t>> release;
  {
    BigBlockCache& cache = BigCache();
    std::lock_guard<std::mutex> g(cache.lock);
    if (size <= kBigCacheBytes) {
      while (!cache.blocks.empty() &&
             (cache.blocks.size() >= kBigCacheBlocks || cache.bytes + size > kBigCacheBytes)) {
        release.push_back(cache.blocks.front());
        cache.bytes -= cache.blocks.front().second;
        cache.blocks.pop_front();
      }
      cache.blocks.emplace_back(p, size);
      cache.bytes += size;
    } else {
      release.emplace_back(p, size);
    }
  }
  for (const auto& [block, length] : release) ::munmap(block, length);
}

template <class T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() noexcept = default;
  template <class U>
  BigAllocator(const BigAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(BigAllocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { BigFree(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const BigAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using BigVector = std::vector<T, BigAllocator<T>>;
using BigString = std::basic_string<char, std::char_traits<char>, BigAllocator<char>>;

}  // namespace zelto_platform::view
