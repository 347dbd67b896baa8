// Packed date-times.
#include "dos/dos_types.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace delvo::testing {
namespace {

// Checks packing by a round trip: a broken-down time is packed, unpacked again and compared as
// text, so a mismatch prints as a date.
DateTime Unpacked(uint32_t packed) {
  DateTime t;
  UnpackTime(packed, t);
  return t;
}

std::string Text(const DateTime& t) {
  return std::to_string(t.Year) + "-" + std::to_string(t.Month) + "-" + std::to_string(t.Day) + " " +
         std::to_string(t.Hour) + ":" + std::to_string(t.Min) + ":" + std::to_string(t.Sec);
}

// The clamping and the leap second, on the broken-down time the host gives.
TEST(PackLocalTime, PacksInTwoSecondStepsAndClampsToTheRange) {
  // The odd second 59 comes back as 58, since seconds are kept in steps of two.
  EXPECT_EQ(Text(Unpacked(PackLocalTime({1993, 3, 7, 9, 5, 59}))), "1993-3-7 9:5:58");
  EXPECT_EQ(Text(Unpacked(PackLocalTime({1979, 12, 31, 23, 59, 59}))), "1980-1-1 0:0:0");
  EXPECT_EQ(Text(Unpacked(PackLocalTime({1980, 1, 1, 0, 0, 1}))), "1980-1-1 0:0:0");
  EXPECT_EQ(Text(Unpacked(PackLocalTime({2107, 12, 31, 23, 59, 59}))), "2107-12-31 23:59:58");
  EXPECT_EQ(Text(Unpacked(PackLocalTime({2108, 1, 1, 0, 0, 0}))), "2107-12-31 23:59:58");
  // The leap second 60 is held to 58, the minute's last even second, and does not carry into 2017.
  EXPECT_EQ(Text(Unpacked(PackLocalTime({2016, 12, 31, 23, 59, 60}))), "2016-12-31 23:59:58");
  // Unpacking does not clamp: month and day stay 0.
  EXPECT_EQ(Text(Unpacked(0)), "1980-0-0 0:0:0");
}

}  // namespace
}  // namespace delvo::testing
