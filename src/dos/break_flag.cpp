// The break flag: a lock-free atomic, safe to set from a signal handler.
#include "dos/break_flag.h"

#include <atomic>

#include "dos/run_end.h"

namespace delvo {

namespace {
std::atomic<bool> breakFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void RequestBreak() noexcept { breakFlag.store(true, std::memory_order_relaxed); }
bool BreakRequested() noexcept { return breakFlag.load(std::memory_order_relaxed); }
void ClearBreak() noexcept { breakFlag.store(false, std::memory_order_relaxed); }

void CheckBreak() {
  if (BreakRequested()) throw RunEnd{255, {}};
}

}  // namespace delvo
