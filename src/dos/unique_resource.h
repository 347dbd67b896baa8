// A handle with one owner, closed when its owner goes, so that no error
// path has to close it by hand. Each host names its handles in a traits
// type: the handle type, the value that holds none, and how one is closed.
#pragma once

#include <utility>

namespace delvo {

// Traits: `Handle`; `static Handle None()`; `static bool Holds(Handle)`;
// `static int Close(Handle)` (0, or what the host's close answered).
template <typename Traits>
class UniqueResource final {
 public:
  using Handle = typename Traits::Handle;
  UniqueResource() = default;
  // Takes `h` (a value that holds none: none).
  explicit UniqueResource(Handle h) : h_(Traits::Holds(h) ? h : Traits::None()) {}
  ~UniqueResource() { Reset(); }
  UniqueResource(UniqueResource&& other) noexcept : h_(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  Handle Get() const { return h_; }
  bool Valid() const { return Traits::Holds(h_); }
  // Gives the handle up without closing it.
  Handle Release() { return std::exchange(h_, Traits::None()); }
  // Closes the handle held, if any, and takes `h`.
  void Reset(Handle h = Traits::None()) {
    if (Traits::Holds(h_)) (void)Traits::Close(h_);
    h_ = Traits::Holds(h) ? h : Traits::None();
  }
  // Closes the handle and answers what the close answered (0 when none was
  // held), for a file whose last write may fail only there.
  int Close() {
    const Handle h = Release();
    return Traits::Holds(h) ? Traits::Close(h) : 0;
  }

 private:
  Handle h_ = Traits::None();
};

}  // namespace delvo
