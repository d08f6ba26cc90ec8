// Memory for the few buffers that grow with a whole reply (its text, its
// decoded tape). Blocks of kBigBlock bytes and more come from a mapping of
// their own, aligned and advised to use huge pages, so reading a 50 MB reply
// takes a few dozen page faults instead of twelve thousand; growing such a
// block moves its pages instead of copying them. Smaller blocks come from
// malloc.
#pragma once

#include <cstddef>
#include <new>

namespace base {

inline constexpr std::size_t kBigBlock = std::size_t{2} << 20;

// n bytes, or nullptr when no memory is left.
void* BlockAlloc(std::size_t n);
// The block of oldSize bytes at p grown or shrunk to n bytes, its first
// min(oldSize, n) bytes kept; nullptr (p left as it was) when no memory is left.
void* BlockRealloc(void* p, std::size_t oldSize, std::size_t n);
// Gives back the block of n bytes at p (p may be nullptr).
void BlockFree(void* p, std::size_t n);

// An allocator for containers of such buffers (std::vector<T, BlockAllocator<T>>).
template <class T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = BlockAlloc(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) { BlockFree(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const BlockAllocator<U>&) const {
    return true;
  }
};

}  // namespace base
