// File identity: each part of it tells two files apart.
#include "linux/file_identity_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

namespace delvo {
namespace {

Identity Looked() {
  Identity id;
  id.Device = 2049;
  id.Inode = 131;
  id.ChangedSec = 1700000000;
  id.ChangedNsec = 250;
  id.Born = true;
  id.BornSec = 1600000000;
  id.BornNsec = 125;
  id.Mode = S_IFREG | 0644;
  id.Size = 10;
  return id;
}

// What a later lookup finds in place of the file looked up: a change that
// one part of the identity shows.
struct Change {
  const char* Label;
  std::function<void(Identity&)> Apply;
};

void PrintTo(const Change& c, std::ostream* os) { *os << c.Label; }

class FileIdentity : public ::testing::TestWithParam<Change> {};

TEST_P(FileIdentity, TellsTheFileFromWhatTookItsPlace) {
  Identity later = Looked();
  EXPECT_TRUE(SameFile(Looked(), later));
  GetParam().Apply(later);
  EXPECT_FALSE(SameFile(Looked(), later));
  EXPECT_FALSE(SameFile(later, Looked()));
}

INSTANTIATE_TEST_SUITE_P(
    Parts, FileIdentity,
    ::testing::Values(Change{"another_device", [](Identity& id) { id.Device += 1; }},
                      Change{"another_inode", [](Identity& id) { id.Inode += 1; }},
                      // The inode given again, to a file made in a later second
                      // or a later nanosecond of the same one.
                      Change{"changed_a_second_later", [](Identity& id) { id.ChangedSec += 1; }},
                      Change{"changed_a_nanosecond_later", [](Identity& id) { id.ChangedNsec += 1; }},
                      Change{"born_later", [](Identity& id) { id.BornNsec += 1; }},
                      Change{"born_a_second_later", [](Identity& id) { id.BornSec += 1; }},
                      Change{"birth_time_no_longer_told", [](Identity& id) { id.Born = false; }},
                      // Where times go in whole seconds: a file made in the same
                      // second, of another mode or size.
                      Change{"another_mode", [](Identity& id) { id.Mode = S_IFREG | 0600; }},
                      Change{"a_link_now", [](Identity& id) { id.Mode = S_IFLNK | 0777; }},
                      Change{"another_size", [](Identity& id) { id.Size += 1; }}),
    [](const ::testing::TestParamInfo<Change>& p) { return std::string(p.param.Label); });

}  // namespace
}  // namespace delvo
