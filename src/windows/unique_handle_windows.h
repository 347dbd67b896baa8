// A Win32 handle with one owner (Windows); null counts as none, as
// INVALID_HANDLE_VALUE does.
#pragma once

#include <windows.h>

#include "dos/unique_resource.h"

namespace delvo {

struct HandleTraits {
  using Handle = HANDLE;
  static HANDLE None() { return INVALID_HANDLE_VALUE; }
  static bool Holds(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static int Close(HANDLE h) { return ::CloseHandle(h) ? 0 : -1; }
};

using UniqueHandle = UniqueResource<HandleTraits>;

}  // namespace delvo
