// Host time stamps in local time (the test main fixes the time zone to UTC).
#include "linux/host_time_linux.h"

#include <gtest/gtest.h>

#include "dos/dos_types.h"
#include "support/fixture.h"

namespace delvo::testing {
namespace {

std::string Text(uint32_t packed) {
  DateTime t;
  UnpackTime(packed, t);
  return std::to_string(t.Year) + "-" + std::to_string(t.Month) + "-" + std::to_string(t.Day) + " " +
         std::to_string(t.Hour) + ":" + std::to_string(t.Min) + ":" + std::to_string(t.Sec);
}

TEST(PackHostTime, PacksInTwoSecondStepsAndClampsToTheRange) {
  EXPECT_EQ(Text(PackHostTime(UtcTime(1993, 3, 7, 9, 5, 59))), "1993-3-7 9:5:58");
  EXPECT_EQ(Text(PackHostTime(UtcTime(1979, 12, 31, 23, 59, 59))), "1980-1-1 0:0:0");
  EXPECT_EQ(Text(PackHostTime(0)), "1980-1-1 0:0:0");
  EXPECT_EQ(Text(PackHostTime(UtcTime(2107, 12, 31, 23, 59, 59))), "2107-12-31 23:59:58");
  EXPECT_EQ(Text(PackHostTime(UtcTime(2200, 1, 1, 0, 0, 0))), "2107-12-31 23:59:58");
}

}  // namespace
}  // namespace delvo::testing
