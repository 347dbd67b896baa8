// delvo.exe over files whose hidden, system and read-only bits are set the
// Windows way: the listing's letters, /Z, and a delete run that offers a
// hidden file like any other and erases only the one answered for.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support/fixture.h"

namespace delvo::testing {
namespace {

void SetBits(const std::string& path, DWORD bits) {
  ASSERT_TRUE(::SetFileAttributesW(std::filesystem::path(path).c_str(), bits)) << path;
}

// The attribute letters (four columns: r h s a) of each file the listing
// shows, by name.
std::map<std::string, std::string> Letters(const std::string& listing) {
  static const std::regex line(R"(^ *(\S+) +\d+ ([r ][h ][s ][a ]) \d\d/)");
  std::map<std::string, std::string> letters;
  std::istringstream in(listing);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) letters[m[1]] = m[2];
  }
  return letters;
}

class RealAttributes : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTree({{"a.txt"}, {"h.txt"}, {"s.txt"}, {"r.txt", -1, 0, true}, {"sub/"}});
    SetBits(root_ + "\\h.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    SetBits(root_ + "\\s.txt", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  }

  BinaryResult Run(std::vector<std::string> args, std::string input = {}) const {
    return RunBinary({std::move(args), {{"DELVO_DRIVES", "T:=" + root_}}, root_, std::move(input)});
  }

  std::string root_;
};

TEST_F(RealAttributes, TheListingShowsTheBitsTheFileSystemKeeps) {
  const BinaryResult r = Run({"t:\\*.*"});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  const std::map<std::string, std::string> want = {
      {"a.txt", "   a"}, {"h.txt", " h a"}, {"r.txt", "r  a"}, {"s.txt", "  sa"}};
  EXPECT_EQ(Letters(r.Stdout), want) << r.Stdout;
}

TEST_F(RealAttributes, ArchiveBitSearchKeepsHiddenSystemAndReadOnlyFiles) {
  // Directories carry no archive bit: /F lists sub's "." and "..", /Z drops them.
  const BinaryResult all = Run({"t:\\*.*", "/F"});
  EXPECT_NE(all.Stdout.find("<dir>"), std::string::npos) << all.Stdout;
  const BinaryResult archived = Run({"t:\\*.*", "/F", "/Z"});
  EXPECT_EQ(archived.ExitCode, 0) << archived.Stderr;
  EXPECT_EQ(archived.Stdout.find("<dir>"), std::string::npos) << archived.Stdout;
  EXPECT_EQ(Letters(archived.Stdout).size(), 4u) << archived.Stdout;
}

TEST_F(RealAttributes, ADeleteRunOffersTheHiddenFileAndErasesOnlyIt) {
  // Name order: a, h, r, s; only h is answered Y.
  const BinaryResult r = Run({"t:\\*.txt", "/D"}, "n\ny\nn\nn\n");
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  size_t questions = 0;
  for (size_t at = r.Stderr.find("DELETE (Y/N/Esc)?"); at != std::string::npos;
       at = r.Stderr.find("DELETE (Y/N/Esc)?", at + 1)) {
    ++questions;
  }
  EXPECT_EQ(questions, 4u) << r.Stderr;
  EXPECT_FALSE(Exists(root_ + "\\h.txt"));
  for (const char* kept : {"a.txt", "r.txt", "s.txt"}) EXPECT_TRUE(Exists(root_ + "\\" + kept)) << kept;
  EXPECT_NE(r.Stdout.find("1 file(s) deleted"), std::string::npos) << r.Stdout;
}

}  // namespace
}  // namespace delvo::testing
