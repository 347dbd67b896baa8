// The 40 ms rule of the terminal console, on a clock the test sets.
#include "console/progress_throttle.h"

#include <gtest/gtest.h>

namespace delvo::testing {
namespace {

using std::chrono::milliseconds;
using TimePoint = ProgressThrottle::Clock::time_point;

TEST(ProgressThrottle, DueOnlyOnceTheIntervalHasPassedSinceTheLastWriteOut) {
  const TimePoint start(std::chrono::seconds(5));
  ProgressThrottle throttle;
  EXPECT_TRUE(throttle.Due(start));  // nothing written out yet
  throttle.WroteOut(start);
  EXPECT_FALSE(throttle.Due(start));
  EXPECT_FALSE(throttle.Due(start + milliseconds(39)));
  EXPECT_TRUE(throttle.Due(start + milliseconds(40)));
  // Each write-out starts the interval again, whenever it came.
  throttle.WroteOut(start + milliseconds(45));
  EXPECT_FALSE(throttle.Due(start + milliseconds(80)));
  EXPECT_TRUE(throttle.Due(start + milliseconds(85)));
}

}  // namespace
}  // namespace delvo::testing
