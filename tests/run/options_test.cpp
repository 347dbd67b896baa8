// The toggle rule and the merging of the DELVO variable, as one table.
#include "run/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace delvo::testing {
namespace {

// The flags that are on, by their switch letters, then Break/MaxBreak.
std::string Flags(const Options& o) {
  // The letters come out in this fixed order, not in the order of the words, so {"*.txt", "-a",
  // "/f", "-Z"} must read "A F Z 0/0" however the switches are arranged.
  std::ostringstream s;
  if (o.CheckAll) s << "A ";
  if (o.PageBreak) s << "B ";
  if (o.Upper) s << "C ";
  if (o.DeletePrompt) s << "D ";
  if (o.DeleteNoPrompt) s << "DY ";
  if (o.CheckDir) s << "F ";
  if (o.IgnoreEnv) s << "I ";
  if (o.TestCompress) s << "K ";
  if (o.WriteToLog) s << "L ";
  if (o.CheckPath) s << "P ";
  if (o.CheckArch) s << "Z ";
  // The two counters are written even when B is off. That is how a row can show that /B with /D
  // still sets them ("D 1/50"), while /B with /L leaves them at "0/0".
  s << o.Break << "/" << o.MaxBreak;
  return s.str();
}

// One command line with the DELVO variable beside it, and the result expected from parsing both.
// Flags must be spelled just as Flags() writes it, with a blank after each letter and the counters
// last, since the two strings are compared whole.
struct OptionCase {
  // Also becomes part of the test's name, so it must be unique within its table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* Label;
  std::vector<std::string> Words;
  std::string Delvo;
  std::string Flags;
  std::string Param1;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failing row
// instead of the raw bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.Label; }

// Shared by the Toggles and the Merging tables below, so a row in either goes through the same two
// checks.
class ParseOptionsTable : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ParseOptionsTable, SetsTheFlags) {
  const OptionCase& c = GetParam();
  const Options o = ParseOptions(c.Words, c.Delvo);
  EXPECT_EQ(Flags(o), c.Flags);
  // The specification comes back in lower case, or in upper case when C ends up on, so this also
  // checks the final state of /C. Only ASCII letters are folded: "Ça\*.TXT" becomes "Ça\*.txt".
  EXPECT_EQ(o.Param1, c.Param1);
}

// The count includes the specification, so Words(18) is "*.txt" followed by x1 to x17. The fillers
// are not switches and so leave the flags alone while they use up slots.
std::vector<std::string> Words(int count) {
  std::vector<std::string> w = {"*.txt"};
  while (static_cast<int>(w.size()) < count) w.push_back("x" + std::to_string(w.size()));
  return w;
}

// Takes its vector by value, so the caller's list stays as it was and calls can be nested to
// append several words.
std::vector<std::string> With(std::vector<std::string> w, const std::string& last) {
  w.push_back(last);
  return w;
}

// A switch is on when one spelling of it occurs an odd number of times. "/A" and "-A" are counted
// apart: one of each gives A on, where a joint count of two would give off. With /D and /DY both
// on, the prompt wins; a second /D cancels the first and leaves DY.
INSTANTIATE_TEST_SUITE_P(
    Toggles, ParseOptionsTable,
    ::testing::Values(
        OptionCase{"NoSwitch", {"*.TXT"}, "", "0/0", "*.txt"},
        OptionCase{"DashAndSlashInAnyCase", {"*.txt", "-a", "/f", "-Z"}, "", "A F Z 0/0", "*.txt"},
        OptionCase{"TwiceIsOff", {"*.txt", "/A", "/A"}, "", "0/0", "*.txt"},
        OptionCase{"ThriceIsOn", {"*.txt", "/A", "/A", "/A"}, "", "A 0/0", "*.txt"},
        OptionCase{"EachFormCountedByItself", {"*.txt", "/A", "-A"}, "", "A 0/0", "*.txt"},
        OptionCase{"PrefixIsNoSwitch", {"*.txt", "/AB", "/DYX", "/Q"}, "", "0/0", "*.txt"},
        OptionCase{"DAndDyPrompt", {"*.txt", "/D", "/DY"}, "", "D 0/0", "*.txt"},
        OptionCase{"DTwiceThenDyDeletesWithoutPrompt", {"*.txt", "/D", "/D", "/DY"}, "", "DY 0/0", "*.txt"},
        OptionCase{"AllDrivesWinsOverPath", {"*.txt", "/A", "/P"}, "", "A 0/0", "*.txt"},
        OptionCase{"PathAlone", {"*.txt", "-p"}, "", "P 0/0", "*.txt"},
        OptionCase{"PageBreak", {"*.txt", "/B"}, "", "B 1/50", "*.txt"},
        OptionCase{"PageBreakIgnoredWithLog", {"*.txt", "/B", "/L"}, "", "L 0/0", "*.txt"},
        OptionCase{"PageBreakInDeleteModeSetsOnlyCounters", {"*.txt", "/B", "/D"}, "", "D 1/50", "*.txt"},
        OptionCase{"PageBreakWithDeleteWithoutPrompt", {"*.txt", "/B", "/DY"}, "", "DY 1/50", "*.txt"},
        OptionCase{"UpperCasesTheSpecification", {"c:\\Src\\*.Txt", "/c"}, "", "C 0/0", "C:\\SRC\\*.TXT"},
        OptionCase{"FirstWordIsTheSpecificationEvenAsASwitch", {"/A"}, "", "A 0/0", "/a"},
        OptionCase{"KeepsOtherCharacters", {"Ça\\*.TXT"}, "", "0/0", "Ça\\*.txt"}),
    [](const auto& row) { return std::string(row.param.Label); });

// The variable's words are put in the slots after the command line's before anything is counted,
// so /f in both places makes two and is off. Only a blank separates words: "/B  /C" holds an empty
// word between two switches, while "/C\t/F" is one word that matches no switch. With 17 words
// given, /C takes the last slot and /F is dropped.
INSTANTIATE_TEST_SUITE_P(
    Merging, ParseOptionsTable,
    ::testing::Values(
        OptionCase{"VariableSetsDefaults", {"*.txt"}, "/c /f", "C F 0/0", "*.TXT"},
        OptionCase{"CommandLineTogglesVariableOff", {"*.txt", "/f"}, "/c /f", "C 0/0", "*.TXT"},
        OptionCase{"VariableInLowerCase", {"*.txt"}, "-z", "Z 0/0", "*.txt"},
        OptionCase{"IgnoreLeavesVariableOut", {"*.txt", "/I"}, "/c /f", "I 0/0", "*.txt"},
        OptionCase{"IgnoreTwiceMerges", {"*.txt", "/I", "/I"}, "/c", "C 0/0", "*.TXT"},
        OptionCase{"IgnoreInsideVariableHasNoEffect", {"*.txt"}, "/I /C", "C 0/0", "*.TXT"},
        OptionCase{"PageBreakInVariableAndOnCommandLine", {"*.txt", "/B"}, "/B", "0/0", "*.txt"},
        OptionCase{"TwoBlanksMakeAnEmptyWord", {"*.txt"}, "/B  /C", "B C 1/50", "*.TXT"},
        OptionCase{"LeadingBlankAndTabsAreWords", {"*.txt"}, " /C\t/F", "0/0", "*.txt"},
        OptionCase{"VariableSpecificationIsIgnored", {"*.txt"}, "c:\\x\\*.doc /z", "Z 0/0", "*.txt"},
        OptionCase{"EighteenWordsLeaveNoRoom", Words(18), "/C", "0/0", "*.txt"},
        OptionCase{"SeventeenWordsLeaveOneSlot", Words(17), "/C /F", "C 0/0", "*.TXT"},
        OptionCase{"NineteenthWordIsNeverSeen", With(Words(18), "/C"), "", "0/0", "*.txt"},
        OptionCase{"EnvironmentTogglesOnAgain", {"*.txt", "/A", "/A"}, "/A", "A 0/0", "*.txt"}),
    [](const auto& row) { return std::string(row.param.Label); });

// Words that change nothing are still ignored, but each is named once, with
// why; the switches and the file specification never are.
struct IgnoredCase {
  const char* Label;
  std::vector<std::string> Words;
  std::string Delvo;
  // The full notices in the order expected. The vectors are compared whole, so a missing, repeated
  // or additional notice fails the row as well.
  std::vector<std::string> Ignored;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.Label; }

// The notices for the words x1 to x<count> of Words().
std::vector<std::string> ExtraWords(int count) {
  std::vector<std::string> notices;
  // Starts at 1 because word 0 of Words() is the specification, which gets no notice.
  // ExtraWords(17) therefore belongs to Words(18).
  for (int i = 1; i <= count; ++i)
    notices.push_back("ignored x" + std::to_string(i) + ": only the first word is the file specification");
  return notices;
}

class IgnoredWords : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredWords, AreEachNamed) {
  const IgnoredCase& c = GetParam();
  EXPECT_EQ(ParseOptions(c.Words, c.Delvo).Ignored, c.Ignored);
}

// The quoting hint appears when the first word has no wildcard, as after a shell expansion, and
// its mask follows the extra word: b.bak suggests '*.bak', Makefile just '*'. Words from the
// variable are named in upper case, and the empty word between two blanks gets no notice. In
// VariableWordsWithoutASlot the 17 words leave one slot, which /z takes, so only /F is reported.
INSTANTIATE_TEST_SUITE_P(
    Table, IgnoredWords,
    ::testing::Values(
        IgnoredCase{"SwitchesAndSpecification", {"/x", "/a", "-DY", "/f", "-Z"}, "/c -k", {}},
        IgnoredCase{"UnknownSwitches",
                    {"*.txt", "/x", "--delete", "/AB"},
                    "",
                    {"ignored /x: DELVO has no such switch", "ignored --delete: DELVO has no such switch",
                     "ignored /AB: DELVO has no such switch"}},
        IgnoredCase{"HelpWordAfterTheSpecification",
                    {"*.txt", "-h", "--help"},
                    "",
                    {"ignored -h: the help words count only as the first word",
                     "ignored --help: the help words count only as the first word"}},
        IgnoredCase{"ExpandedWildcard",
                    {"a.bak", "b.bak", "/d", "Makefile"},
                    "",
                    {"ignored b.bak: only the first word is the file specification; quote it ('*.bak') so the "
                     "shell does not expand it",
                     "ignored Makefile: only the first word is the file specification; quote it ('*') so the "
                     "shell does not expand it"}},
        IgnoredCase{"ExtraWordAfterAWildcard",
                    {"*.bak", "notes.txt"},
                    "",
                    {"ignored notes.txt: only the first word is the file specification"}},
        IgnoredCase{"ControlCharactersShownAsQuestionMarks",
                    {"*.txt", "\x1b]0;x\a", "/\x1b[32m"},
                    "",
                    {"ignored ?]0;x?: only the first word is the file specification",
                     "ignored /?[32m: DELVO has no such switch"}},
        IgnoredCase{"PastTheEighteenthWord",
                    With(With(Words(18), "/C"), "x.txt"),
                    "",
                    With(With(ExtraWords(17), "ignored /C: only the first 18 words are read"),
                         "ignored x.txt: only the first 18 words are read")},
        IgnoredCase{"VariableWords",
                    {"*.txt", "/b"},
                    "c:\\x\\*.doc  /q /i /z",
                    {"ignored C:\\X\\*.DOC in DELVO: the variable holds switches only",
                     "ignored /Q in DELVO: the variable holds switches only",
                     "ignored /I in DELVO: /I counts on the command line only"}},
        IgnoredCase{"VariableWordsWithoutASlot",
                    {"*.txt", "/A", "/B", "/C", "/D", "/F", "/K", "/L", "/P", "/Z", "-A", "-B", "-C", "-D", "-F", "-K",
                     "-L"},
                    "/z /f",
                    {"ignored /F in DELVO: only 18 words are read, command line first"}},
        IgnoredCase{"VariableLeftOutByI", {"*.txt", "/i"}, "/q", {}}),
    [](const auto& row) { return std::string(row.param.Label); });

// A run that would delete does not start on a word it does not understand:
// the first such word is named, with why. Listing runs only note them.
struct RefusalCase {
  const char* Label;
  std::vector<std::string> Words;
  std::string Delvo;
  std::string Refusal;  // empty: the run starts
};

// GoogleTest falls back on the stream operator where a type has no PrintTo, so failing rows show
// their label here too.
std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.Label; }

// "*.bak /D" and sixteen /F (which cancel out): eighteen words.
std::vector<std::string> SixteenF() {
  std::vector<std::string> w{"*.bak", "/D"};
  // Real switches are used as filler because the x words of Words() would themselves be refused as
  // second specifications, before the word past the 18th was reached.
  for (int i = 0; i < 16; ++i) w.push_back("/F");
  return w;
}

class DeleteRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DeleteRefusal, NamesTheFirstWordItDoesNotUnderstand) {
  const RefusalCase& c = GetParam();
  // The refusal is a string in the parsed options, so these rows check it without starting a run
  // or needing files.
  EXPECT_EQ(ParseOptions(c.Words, c.Delvo).DeleteRefusal, c.Refusal);
}

// Whether the run deletes is settled after all the words are counted: /x is refused although /d
// follows it, and is let through when a second /d cancels the first. A known switch is refused too
// when it stands past the 18th word, since it would have no effect.
INSTANTIATE_TEST_SUITE_P(
    Table, DeleteRefusal,
    ::testing::Values(
        RefusalCase{"MisspeltSafetySwitch", {"p:*.bak", "/dy", "--dry-run"}, "",
                    "will not delete: --dry-run is no DELVO switch"},
        RefusalCase{"FirstOfSeveral", {"*.bak", "/x", "/d", "/y"}, "", "will not delete: /x is no DELVO switch"},
        RefusalCase{"SecondPlainWord", {"a.bak", "b.bak", "/d"}, "",
                    "will not delete: b.bak is a second file specification (only the first word is one); quote it "
                    "('*.bak') so the shell does not expand it"},
        RefusalCase{"HelpWordLater", {"*.bak", "/dy", "--help"}, "", "will not delete: --help counts only as the first word"},
        RefusalCase{"PastTheEighteenthWord", With(SixteenF(), "/Z"), "",
                    "will not delete: /Z is past the 18th word, which is never read"},
        RefusalCase{"DeleteSwitchFromTheVariable", {"*.bak", "/q"}, "/DY", "will not delete: /q is no DELVO switch"},
        RefusalCase{"UnknownWordInTheVariable", {"*.bak", "/d"}, "/F /NOW", "will not delete: /NOW in DELVO is no DELVO switch"},
        RefusalCase{"ListingRunGoesOn", {"*.bak", "--dry-run"}, "", ""},
        RefusalCase{"DeleteSwitchToggledOff", {"*.bak", "/d", "/d", "/x"}, "", ""},
        RefusalCase{"CleanDeleteRun", {"*.bak", "/d", "/f"}, "/c", ""}),
    [](const auto& row) { return std::string(row.param.Label); });

// Calls the merging step directly to see the slots themselves, which the flags show only
// indirectly. Slot 1 holds the specification, and the variable's words are stored in upper case.
TEST(GetEnvironment, FillsFromTheFirstFreeSlotAndDropsTheRest) {
  ParamArray p;
  p[1] = "*.TXT";
  p[2] = "/A";
  GetEnvironment(p, "/b /c ");
  EXPECT_EQ(p[3], "/B");
  EXPECT_EQ(p[4], "/C");
  EXPECT_EQ(p[5], "");  // a blank at the end yields nothing

  ParamArray full;
  // Sixteen occupied slots leave 17 and 18 free, so of the three words in the variable the last,
  // /Z, finds no room.
  for (int i = 1; i <= 16; ++i) full[static_cast<size_t>(i)] = "W";
  GetEnvironment(full, "/X /Y /Z");
  EXPECT_EQ(full[17], "/X");
  EXPECT_EQ(full[18], "/Y");
}

}  // namespace
}  // namespace delvo::testing
