// The report of the failure exit.
#include "dos/dos_error.h"

#include <gtest/gtest.h>

#include "dos/run_end.h"

namespace delvo::testing {
namespace {

// FailIo ends the run by throwing RunEnd, so reaching FAIL means it came back; the report must
// hold the number and no line break.
TEST(FailIo, EndsTheRunWithTheNumberNamedInItsReport) {
  try {
    FailIo(101);
    FAIL() << "FailIo returned";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.ExitCode, 101);
    EXPECT_NE(end.Report.find("101"), std::string::npos) << end.Report;
    EXPECT_EQ(end.Report.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace delvo::testing
