// The listing line byte for byte: the worked lines and the field edge cases.
#include "listing/line.h"

#include <gtest/gtest.h>

#include "support/fixture.h"

namespace delvo::testing {
namespace {

// The braces need the casts, since an int does not narrow to uint16_t inside them without one.
// Seconds are fixed at 0 because the listing line shows only hours and minutes.
uint32_t Packed(int year, int month, int day, int hour, int min) {
  return PackTime({static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
                   static_cast<uint16_t>(hour), static_cast<uint16_t>(min), 0});
}

struct LineCase {
  const char* Label;
  std::string Name;
  uint8_t Attr;
  int64_t Size;
  // Packed form, which the test unpacks into the entry's facts. A plain 0 is legal input: it has
  // month 0 and day 0 and is listed as 00/00/1980.
  uint32_t Time;
  // Chooses the case of the name, the attribute letters and the <DIR> marker. The tag and the path
  // are expected exactly as given, so a row with Upper set supplies its PathName in upper case
  // already.
  bool Upper;
  int16_t CompType;  // 0: outside compressed-executable mode
  std::string PathName;
  std::string Expected;  // without the CR LF
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. Without it a failing row would be printed as a dump of the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.Label; }

class ListingLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ListingLine, IsWrittenByteForByte) {
  const LineCase& c = GetParam();
  StateHarness h;
  h.St.Opt.Upper = c.Upper;
  // The mode follows from the row's CompType, so a row with 0 runs with the mode off and expects
  // no tag. The table therefore has no row for an entry without a tag while the mode is on.
  h.St.Opt.TestCompress = c.CompType != 0;
  EntryFacts facts;
  facts.CompType = c.CompType;
  SearchRec S;
  S.Name = c.Name;
  S.Attr = c.Attr;
  S.Size = c.Size;
  S.Time = c.Time;
  // The line's date and time are handed over already unpacked in the facts, so they must come from
  // the same S.Time that the record carries.
  UnpackTime(S.Time, facts.T);
  // The caller's buffer still holds a longer line of an earlier entry.
  std::string line(200, '#');
  WriteListingLine(h.St, S, facts, c.PathName, 2, line);
  EXPECT_EQ(h.Stdout, c.Expected + "\r\n");
  // The buffer must end up holding exactly what was written, CR LF included, with no '#' left
  // behind the shorter text.
  EXPECT_EQ(line, h.Stdout);
  EXPECT_EQ(h.St.N, 1);
  // A directory adds nothing to the sum even when its record has a size: DirectoryLowerCaseMarker
  // carries 4096 and still expects 0.
  EXPECT_EQ(h.St.Bytes, (c.Attr & Directory) ? 0 : c.Size);
  // Nothing of the line reaches the console.
  EXPECT_EQ(h.Screen.Text(), "");
}

// The ruler of the worked lines:
// ....:....1....:....2....:....3....:....4....:....5....:....6
INSTANTIATE_TEST_SUITE_P(
    WorkedLines, ListingLine,
    ::testing::Values(
        LineCase{"ArchivedFileLowerCase", "README.TXT", Archive, 734, Packed(1993, 3, 7, 9, 5), false, 0,
                 "c:\\docs\\", "  readme.txt       734    a 03/07/1993     9:05  c:\\docs\\"},
        LineCase{"DirectoryUpperCase", "utils", Directory, 0, Packed(1993, 11, 28, 14, 30), true, 0, "C:\\",
                 "       UTILS     <DIR>      11/28/1993    14:30  C:\\"},
        // The system bit does not exist on the host: it is set here by hand.
        LineCase{"ReadOnlyHiddenSystem", "io.sys", ReadOnly | Hidden | SysFile | Archive, 512,
                 Packed(1993, 5, 31, 6, 0), true, 0, "C:\\",
                 "      IO.SYS       512 RHSA 05/31/1993     6:00  C:\\"},
        LineCase{"PkliteTag", "EDIT.EXE", ReadOnly | Archive, 610, Packed(1993, 12, 1, 0, 45), false, 1,
                 "c:\\bin\\", "(PK-Lite)     edit.exe       610 r  a 12/01/1993     0:45  c:\\bin\\"}),
    [](const auto& row) { return std::string(row.param.Label); });

// Columns: the name is right-aligned in 12, the size takes a blank and 9 digits, the attributes a
// blank and 4 places, the time 9 with its leading blanks. A field that is too long loses nothing
// and moves the rest: 1000000000 has ten digits, so all after it sits one column further right. A
// tag takes 10 columns before the name. Only ASCII letters change case, and É counts one column
// although it is two bytes, so cafÉ.txt gets 12 - 8 = 4 blanks. A hidden directory shows no "h".
INSTANTIATE_TEST_SUITE_P(
    Fields, ListingLine,
    ::testing::Values(
        LineCase{"TwelveCharacterNameHasNoLeadingBlank", "LONGNAME.TXT", Archive, 1, Packed(1993, 3, 7, 9, 5),
                 false, 0, "c:\\", "longname.txt         1    a 03/07/1993     9:05  c:\\"},
        LineCase{"OneCharacterName", "A", Archive, 1, Packed(1993, 3, 7, 9, 5), true, 0, "C:\\",
                 "           A         1    A 03/07/1993     9:05  C:\\"},
        LineCase{"LongHostNamePushesTheLine", "a-long-host-name.txt", Archive, 1, Packed(1993, 3, 7, 9, 5), false,
                 0, "c:\\", "a-long-host-name.txt         1    a 03/07/1993     9:05  c:\\"},
        LineCase{"SizeZero", "e", Archive, 0, Packed(1993, 3, 7, 9, 5), false, 0, "c:\\",
                 "           e         0    a 03/07/1993     9:05  c:\\"},
        LineCase{"SizeOfTenDigitsPushesTheLine", "big", Archive, 1000000000, Packed(1993, 3, 7, 9, 5), false, 0,
                 "c:\\", "         big 1000000000    a 03/07/1993     9:05  c:\\"},
        LineCase{"SizeOverFourGibibytes", "huge", Archive, 5000000000, Packed(1993, 3, 7, 9, 5), false, 0, "c:\\",
                 "        huge 5000000000    a 03/07/1993     9:05  c:\\"},
        LineCase{"NoLettersLeavesFiveBlanks", "plain", 0, 7, Packed(1993, 3, 7, 9, 5), false, 0, "c:\\",
                 "       plain         7      03/07/1993     9:05  c:\\"},
        LineCase{"HourZeroAndMinuteFive", "t", Archive, 1, Packed(2001, 10, 10, 0, 5), false, 0, "c:\\",
                 "           t         1    a 10/10/2001     0:05  c:\\"},
        LineCase{"HourTwentyThree", "t", Archive, 1, Packed(2001, 1, 9, 23, 59), false, 0, "c:\\",
                 "           t         1    a 01/09/2001    23:59  c:\\"},
        LineCase{"DateZeroShowsAs1980", "z", Archive, 1, 0, false, 0, "c:\\",
                 "           z         1    a 00/00/1980     0:00  c:\\"},
        LineCase{"Utf8NamePaddedByCharacters", "CAFÉ.txt", Archive, 1, Packed(1993, 3, 7, 9, 5), false, 0,
                 "c:\\", "    cafÉ.txt         1    a 03/07/1993     9:05  c:\\"},
        LineCase{"DirectoryLowerCaseMarker", "SUB", Directory | Hidden, 4096, Packed(1993, 3, 7, 9, 5), false, 0,
                 "c:\\x\\", "         sub     <dir>      03/07/1993     9:05  c:\\x\\"},
        LineCase{"LzexeTag", "a.exe", Archive, 9, Packed(1993, 3, 7, 9, 5), true, 2, "C:\\",
                 "(LZ-Exe)         A.EXE         9    A 03/07/1993     9:05  C:\\"},
        LineCase{"SqzTag", "a.exe", Archive, 9, Packed(1993, 3, 7, 9, 5), false, 3, "c:\\",
                 "(SQZ-ed)         a.exe         9    a 03/07/1993     9:05  c:\\"}),
    [](const auto& row) { return std::string(row.param.Label); });

// Hostile names: a control character shows as "?" and counts one column, so
// the line stays one line and no name drives the terminal; bytes that are
// not valid UTF-8 and C1 characters pass as they are (only a terminal
// filters them), each counted one column as before.
struct HostileCase {
  const char* Label;
  std::string Name;
  std::string Shown;  // the name field, right-aligned
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.Label; }

class HostileName : public ::testing::TestWithParam<HostileCase> {};

// The path goes through the same replacement as the name. Its CR, LF and DEL in a row become three
// question marks, one for each byte, so a CR LF pair is not merged into one.
TEST_P(HostileName, ShowsControlsAsQuestionMarks) {
  StateHarness h;
  SearchRec S;
  S.Name = GetParam().Name;
  S.Attr = Archive;
  S.Size = 1;
  S.Time = Packed(1993, 3, 7, 9, 5);
  EntryFacts facts;
  UnpackTime(S.Time, facts.T);
  std::string line;
  WriteListingLine(h.St, S, facts, "c:\\run\\\x1b]0;pwned\a\\tab\there\r\n\x7f\\", 2, line);
  EXPECT_EQ(h.Stdout, GetParam().Shown + "         1    a 03/07/1993     9:05  c:\\run\\?]0;pwned?\\tab?here???\\\r\n");
  EXPECT_EQ(h.Stdout.find_first_of("\x1b\a\x7f"), std::string::npos);
  // The first CR or LF found must be the CR of the line's own ending, two bytes before the end. An
  // earlier one would mean that the name or the path had split the line.
  EXPECT_EQ(h.Stdout.find_first_of("\r\n"), h.Stdout.size() - 2) << "one line";
}

// Padding is worked out after the replacement. The LineFeed name is "a", the control, 7 blanks and
// "b", 10 columns, so 2 blanks lead it. In C1Control the two bytes C2 9B count as one column: 2 +
// 1 + 4 = 7, hence 5 blanks. Letters after a control still follow the case option.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileName,
    ::testing::Values(HostileCase{"OperatingSystemCommand", "title\x1b]0;PWNED\a.txt", "title?]0;pwned?.txt"},
                      HostileCase{"ColourSequence", "dir\x1b[32mGREEN", "dir?[32mgreen"},
                      HostileCase{"CarriageReturn", "secret.doc\r      junk.doc", "secret.doc?      junk.doc"},
                      HostileCase{"LineFeed", "a\n       b", "  a?       b"},
                      HostileCase{"Bell", "bel\a", "        bel?"},
                      HostileCase{"Delete", "del\x7f", "        del?"},
                      HostileCase{"InvalidUtf8", "bad\xff.txt", "    bad\xff.txt"},
                      HostileCase{"C1Control", "c1\xc2\x9b.txt", "     c1\xc2\x9b.txt"}),
    [](const auto& row) { return std::string(row.param.Label); });

// Shares its suite name with the fixture above without a clash, since googletest puts the
// instantiation's prefix before the parameterized ones, as in WorkedLines/ListingLine.
TEST(ListingLine, SumsAreSixtyFourBitAndBreakCountsOnlyWhilePaging) {
  StateHarness h;
  SearchRec S;
  S.Name = "x";
  S.Attr = Archive;
  // 3221225472 bytes, already beyond a signed 32-bit number. Two of them make 6442450944, which a
  // 32-bit sum would cut down to 2147483648.
  S.Size = int64_t{3} << 30;
  const EntryFacts facts;
  std::string line;
  WriteListingLine(h.St, S, facts, "c:\\", 2, line);
  WriteListingLine(h.St, S, facts, "c:\\", 2, line);
  EXPECT_EQ(h.St.Bytes, int64_t{6} << 30);
  EXPECT_EQ(h.St.Break, 0);
  h.St.Opt.PageBreak = true;
  // Both earlier lines left Break at 0 because paging was off. From here one more line must bring
  // it from 1 to 2.
  h.St.Break = 1;
  // S.Size keeps its 3 GiB, so the unchanged Bytes below shows that a directory is left out of the
  // sum, while N still counts it as the third entry.
  S.Attr = Directory;
  WriteListingLine(h.St, S, facts, "c:\\", 2, line);
  EXPECT_EQ(h.St.N, 3);
  EXPECT_EQ(h.St.Break, 2);
  EXPECT_EQ(h.St.Bytes, int64_t{6} << 30);
}

}  // namespace
}  // namespace delvo::testing
