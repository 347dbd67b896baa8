// errno to the old system's error numbers.
#include "linux/errno_linux.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/test_names.h"

namespace delvo::testing {
namespace {

struct ErrnoCase {
  int Errno;
  // Decides the number where the errno alone cannot: EIO gives 100 when false and 101 when true.
  bool Writing;
  int Number;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrnoCase. The glibc call returns null for an unknown errno, so rows need errnos it can name.
void PrintTo(const ErrnoCase& c, std::ostream* os) {
  *os << ::strerrorname_np(c.Errno) << (c.Writing ? " writing" : " reading") << " gives " << c.Number;
}

class ErrnoTable : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoTable, MapsToTheOldNumber) {
  EXPECT_EQ(DosErrorFromErrno(GetParam().Errno, GetParam().Writing), GetParam().Number) << GetParam().Errno;
}

// Each row checks one direction only. EIO alone is listed for both, so a changed result for, say,
// ENOENT while writing would go unnoticed here.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrnoTable,
    ::testing::Values(ErrnoCase{ENOENT, false, 2}, ErrnoCase{ENOTDIR, false, 3}, ErrnoCase{EMFILE, false, 4},
                      ErrnoCase{ENFILE, false, 4}, ErrnoCase{EACCES, true, 5}, ErrnoCase{EPERM, true, 5},
                      ErrnoCase{EISDIR, true, 5}, ErrnoCase{EBUSY, true, 5}, ErrnoCase{ETXTBSY, true, 5},
                      ErrnoCase{EIO, false, 100}, ErrnoCase{EIO, true, 101}, ErrnoCase{ENOSPC, true, 101},
                      ErrnoCase{EFBIG, true, 101}, ErrnoCase{EDQUOT, true, 101}, ErrnoCase{EPIPE, true, 101},
                      ErrnoCase{EROFS, true, 150}, ErrnoCase{EINVAL, false, 162}, ErrnoCase{ELOOP, true, 162}),
    RowName());

}  // namespace
}  // namespace delvo::testing
