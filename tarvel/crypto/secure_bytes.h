// Byte buffers for secrets (Ed25519 seeds and private keys): their memory is wiped when
// it is released, so a dropped key does not linger in freed heap memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvel::crypto {

// Overwrites n bytes at p with zeros in a way the compiler cannot remove.
void Wipe(void* p, std::size_t n);

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    Wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const WipingAllocator&, const WipingAllocator&) { return true; }
};

using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

}  // namespace tarvel::crypto
