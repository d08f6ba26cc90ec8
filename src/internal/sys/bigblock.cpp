#include "internal/sys/bigblock.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace base {

namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;  // one huge page

std::size_t mappedSize(std::size_t n) { return (n + kHuge - 1) / kHuge * kHuge; }

// A mapping of `size` bytes (a multiple of kHuge) starting on a huge-page
// boundary: more is mapped, then the ends are cut off.
void* mapAligned(std::size_t size) {
  void* raw = mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  auto aligned = (start + kHuge - 1) / kHuge * kHuge;
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + size + kHuge;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, size, MADV_HUGEPAGE);  // advice only: without huge pages it still works
  return p;
}

}  // namespace

void* BlockAlloc(std::size_t n) {
  if (n < kBigBlock) return std::malloc(n == 0 ? 1 : n);
  return mapAligned(mappedSize(n));
}

void BlockFree(void* p, std::size_t n) {
  if (p == nullptr) return;
  if (n < kBigBlock) {
    std::free(p);
  } else {
    munmap(p, mappedSize(n));
  }
}

void* BlockRealloc(void* p, std::size_t oldSize, std::size_t n) {
  if (p == nullptr) return BlockAlloc(n);
  const bool wasBig = oldSize >= kBigBlock;
  const bool big = n >= kBigBlock;
  if (!wasBig && !big) return std::realloc(p, n == 0 ? 1 : n);
  if (wasBig && big) {
    const std::size_t from = mappedSize(oldSize);
    const std::size_t to = mappedSize(n);
    if (to == from) return p;
    if (to < from) {
      munmap(static_cast<char*>(p) + to, from - to);
      return p;
    }
    // A new aligned range, then the old pages moved into its start: nothing
    // is copied, and the range stays on a huge-page boundary.
    void* q = mapAligned(to);
    if (q == nullptr) return nullptr;
    void* moved = mremap(p, from, from, MREMAP_MAYMOVE | MREMAP_FIXED, q);
    if (moved == MAP_FAILED) {
      std::memcpy(q, p, from);
      munmap(p, from);
    }
    return q;
  }
  // Across the threshold: copy.
  void* q = BlockAlloc(n);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, std::min(oldSize, n));
  BlockFree(p, oldSize);
  return q;
}

}  // namespace base
