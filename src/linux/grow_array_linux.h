// An array that grows where it lies, for the entries and names of a
// directory read (Linux).
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace delvo {

// Memory that grows where it lies: small blocks through realloc, large ones
// as a mapping that mremap grows without copying, so that a huge directory is
// never held twice while its read grows.
template <class T>
class GrowArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowArray() = default;
  ~GrowArray() { Free(); }
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;

  size_t size() const { return size_; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  void push_back(const T& value) {
    Reserve(size_ + 1);
    data_[size_++] = value;
  }
  void append(const T* values, size_t n) {
    Reserve(size_ + n);
    std::memcpy(static_cast<void*>(data_ + size_), values, n * sizeof(T));
    size_ += n;
  }
  void truncate(size_t n) { size_ = std::min(size_, n); }

 private:
  static constexpr size_t MapFrom = 256 * 1024;

  void Reserve(size_t n) {
    if (n <= capacity_) return;
    const size_t want = std::max<size_t>({n, capacity_ * 2, 64 / sizeof(T) + 1}) * sizeof(T);
    void* p = nullptr;
    if (want < MapFrom) {
      p = std::realloc(static_cast<void*>(data_), want);
      if (p == nullptr) throw std::bad_alloc();
      capacity_ = want / sizeof(T);
    } else {
      const size_t bytes = (want + 4095) & ~static_cast<size_t>(4095);
      if (mapped_ != 0) {
        p = ::mremap(data_, mapped_, bytes, MREMAP_MAYMOVE);
        if (p == MAP_FAILED) throw std::bad_alloc();
      } else {
        p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        if (size_ != 0) std::memcpy(p, static_cast<const void*>(data_), size_ * sizeof(T));
        std::free(static_cast<void*>(data_));
      }
      mapped_ = bytes;
      capacity_ = bytes / sizeof(T);
    }
    data_ = static_cast<T*>(p);
  }
  void Free() {
    if (mapped_ != 0) ::munmap(data_, mapped_);
    else std::free(static_cast<void*>(data_));
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t mapped_ = 0;  // bytes mapped; 0 while on the heap
};

}  // namespace delvo
