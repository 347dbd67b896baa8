// When the terminal console writes out what it holds back: progress
// displays at most every 40 ms, since one write per directory would cost
// more than the walk itself on a fast disk. The clock is the caller's.
#pragma once

#include <chrono>

namespace delvo {

class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration Interval = std::chrono::milliseconds(40);

  // Whether held-back output is due at `now`: the last write-out is at least
  // Interval ago (or there was none).
  bool Due(Clock::time_point now) const { return now - last_ >= Interval; }
  // Notes a write-out at `now`.
  void WroteOut(Clock::time_point now) { last_ = now; }

 private:
  Clock::time_point last_{};
};

}  // namespace delvo
