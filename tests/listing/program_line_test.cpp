// The records of the listing for programs byte for byte: JSON strings over
// hostile names, the JSON line's fields, the NUL-terminated path.
#include "listing/program_line.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_names.h"

namespace delvo::testing {
namespace {

struct JsonCase {
  const char* Label;
  std::string Text;
  std::string Json;  // without the quotes around it
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.Label; }

class JsonString : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonString, EscapesWhatWouldBreakALineOrDriveATerminal) {
  // The text before the call must survive: AppendJsonString adds to the line and writes both
  // quotes itself, whereas FormatJsonEntry and FormatPrint0Entry replace what the buffer held.
  std::string line = "{";
  AppendJsonString(line, GetParam().Text);
  EXPECT_EQ(line, "{\"" + GetParam().Json + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Names, JsonString,
    ::testing::Values(
        JsonCase{"Plain", "readme.txt", "readme.txt"}, JsonCase{"Empty", "", ""},
        JsonCase{"BlanksStay", "a b  c.bak", "a b  c.bak"},
        JsonCase{"QuoteAndBackslash", "t:\\say \"hi\".txt", "t:\\\\say \\\"hi\\\".txt"},
        JsonCase{"LineEnds", "a\nb\rc", "a\\nb\\rc"}, JsonCase{"Tab", "a\tb", "a\\tb"},
        JsonCase{"ControlBytes", std::string("\x01\x1b[31m\x7f", 7), "\\u0001\\u001b[31m\\u007f"},
        JsonCase{"NulByte", std::string("a\0b", 3), "a\\u0000b"},
        JsonCase{"ValidUtf8StaysAsItIs", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
        // C1 controls (CSI is U+009B) and the separators that end a line in JavaScript.
        JsonCase{"C1AndSeparators", "\xc2\x9b\xc2\x85\xe2\x80\xa8\xe2\x80\xa9", "\\u009b\\u0085\\u2028\\u2029"},
        JsonCase{"StrayByte", "bad\xff.bak", "bad\\udcff.bak"},
        JsonCase{"LoneContinuation", "\x80", "\\udc80"},
        JsonCase{"OverlongSlash", "\xc0\xaf", "\\udcc0\\udcaf"},
        JsonCase{"EncodedSurrogate", "\xed\xa0\x80", "\\udced\\udca0\\udc80"},
        JsonCase{"BeyondU10FFFF", "\xf4\x90\x80\x80", "\\udcf4\\udc90\\udc80\\udc80"},
        JsonCase{"CutAtTheEnd", "x\xe2\x82", "x\\udce2\\udc82"},
        JsonCase{"CutBeforeAscii", "\xe2\x82z", "\\udce2\\udc82z"}),
    RowName());

// Leaves S.Time unset: the time expected in a record comes from the EntryFacts alone.
SearchRec Entry(const std::string& name, uint8_t attr, int64_t size) {
  SearchRec S;
  S.Name = name;
  S.Attr = attr;
  S.Size = size;
  return S;
}

EntryFacts At(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t min, uint16_t sec) {
  EntryFacts f;
  f.T = {year, month, day, hour, min, sec};
  return f;
}

TEST(JsonEntry, FileOnAHostDrive) {
  // The size needs more than 32 bits, and the mixed-case name must come out unchanged, as the JSON
  // line does not fold case.
  const SearchRec S = Entry("Main.BAK", ReadOnly | Archive, 5000000000);
  const EntryFacts f = At(1993, 3, 7, 9, 5, 58);
  std::string line = "old text";
  FormatJsonEntry({"t:\\Src\\Main.BAK", "/srv/t/Src/Main.BAK", &S, &f, false}, line);
  EXPECT_EQ(line,
            "{\"path\":\"t:\\\\Src\\\\Main.BAK\",\"host\":\"/srv/t/Src/Main.BAK\",\"name\":\"Main.BAK\","
            "\"dir\":false,\"size\":5000000000,\"attr\":\"ra\",\"time\":\"1993-03-07T09:05:58\"}\n");
}

TEST(JsonEntry, DirectoryOnAnImageDrive) {
  // The 4096 must not appear, because a directory's size is null. Its Directory bit shows as
  // "dir":true and adds no letter to "attr". The empty host path in the call below likewise
  // becomes null.
  const SearchRec S = Entry("DOCS", Directory | Hidden | SysFile, 4096);
  // The latest time a packed DOS date can hold: 7 bits of year from 1980 reach 2107, and seconds
  // go in steps of two.
  const EntryFacts f = At(2107, 12, 31, 23, 59, 58);
  std::string line;
  FormatJsonEntry({"a:\\DOCS", "", &S, &f, false}, line);
  EXPECT_EQ(line,
            "{\"path\":\"a:\\\\DOCS\",\"host\":null,\"name\":\"DOCS\",\"dir\":true,\"size\":null,\"attr\":\"hs\","
            "\"time\":\"2107-12-31T23:59:58\"}\n");
}

TEST(JsonEntry, PackedNamesThePackerUnderK) {
  const SearchRec S = Entry("E.EXE", 0, 9);
  // Indexed by CompType. Both 0 and the unknown kind 4 give null, so under the flag the key is
  // present whatever the kind.
  const char* const expected[] = {"null", "\"PKLITE\"", "\"LZEXE\"", "\"SQZ\"", "null"};
  for (int16_t kind = 0; kind <= 4; ++kind) {
    EntryFacts f = At(1980, 1, 1, 0, 0, 0);
    f.CompType = kind;
    std::string line;
    FormatJsonEntry({"c:\\E.EXE", "/E.EXE", &S, &f, true}, line);
    // Matching through the closing brace and LF also pins "packed" as the last field of the
    // record.
    EXPECT_NE(line.find(",\"attr\":\"\",\"time\":\"1980-01-01T00:00:00\",\"packed\":" + std::string(expected[kind]) +
                        "}\n"),
              std::string::npos)
        << line;
  }
  EntryFacts f;
  std::string line;
  FormatJsonEntry({"c:\\E.EXE", "/E.EXE", &S, &f, false}, line);
  EXPECT_EQ(line.find("packed"), std::string::npos) << "only under /K";
}

// The path goes out raw, with its line feed and its invalid byte FF unescaped, since NUL is the
// only terminator a reader looks for.
TEST(Print0Entry, IsThePathAndOneNul) {
  std::string line = "old";
  ASSERT_TRUE(FormatPrint0Entry("/t/a b\nc\xff.bak", line));
  EXPECT_EQ(line, std::string("/t/a b\nc\xff.bak") + '\0');
  // A NUL inside would let the reader take one path for two.
  EXPECT_FALSE(FormatPrint0Entry(std::string("/t/a\0/etc/passwd", 16), line));
  // A refused path empties the buffer, which still held the record of the call before, so that
  // record cannot be written a second time.
  EXPECT_EQ(line, "");
}

}  // namespace
}  // namespace delvo::testing
