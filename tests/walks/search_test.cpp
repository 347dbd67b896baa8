// Walk order, dot entries, hidden directories and missing start directories.
#include "walks/search.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace delvo::testing {
namespace {

TEST(Search, ListsPostOrderAndShowsTotals) {
  const std::string root = MakeTree({{"A/A1/x.txt"}, {"A/y.txt"}, {"B/z.txt"}, {"w.txt"}});
  TestScreen screen;
  const RunResult r = RunInProcess({{"x:\\*.txt"}, DriveFor('X', root)}, screen);
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Stdout,
            "Searching for *.txt in x:\\\r\n"
            "\r\n"
            "       x.txt         1    a 03/07/1993     9:05  x:\\a\\a1\\\r\n"
            "       y.txt         1    a 03/07/1993     9:05  x:\\a\\\r\n"
            "       z.txt         1    a 03/07/1993     9:05  x:\\b\\\r\n"
            "       w.txt         1    a 03/07/1993     9:05  x:\\\r\n"
            "\r\n"
            "4 file(s) found occupying 4 byte(s)\r\n");
}

}  // namespace
}  // namespace delvo::testing
