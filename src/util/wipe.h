// SPDX-License-Identifier: GPL-3.0-or-later
// Wiping secrets (keys, decrypted firmware) before their memory is given back.
#pragma once

#include <cstddef>
#include <memory>

namespace servoprog::util {

// Overwrites `size` bytes at `data` with zeros; the compiler may not drop it.
void WipeBytes(void* data, std::size_t size);

// An allocator that wipes every block before giving it back, so a container
// that grows leaves none of its old contents behind.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    WipeBytes(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
};

}  // namespace servoprog::util
