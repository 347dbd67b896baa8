// The listing for programs (--print0, --json): the same selection and order
// as the listing, paths as stored, no screen, what it refuses; and the
// built program in the pipelines it is for, over hostile names.
#include "run/program_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "run/options.h"
#include "support/fat_image.h"
#include "support/fixture.h"
#include "support/shell.h"
#include "support/test_names.h"

namespace delvo::testing {
namespace {

// A packed executable's head.
const std::string Pklite = std::string(30, 'x') + "PKLITE" + std::string(20, 'x');

// Files and directories of every kind the switches tell apart: case twins,
// a hidden directory, a read-only file, packed and plain executables,
// directories that match the masks, a directory of PATH.
std::string SelectionTree() {
  return MakeTree({{"A.BAK"},
                   {"Twin/x.bak"},
                   {"twin/x.bak"},
                   {"Src/Old/Main.BAK"},
                   {"Src/Old/keep.txt", -1, 0, true},
                   {"Src/tool.exe", -1, 0, false, Pklite},
                   {"Src/plain.exe"},
                   {"Src/dir.bak/inner.bak"},
                   {".hid/h.bak"},
                   {"bin/run.exe", -1, 0, false, Pklite},
                   {"bin/sub/deep.exe", -1, 0, false, Pklite}});
}

// The entries a plain listing shows, as "directory\name" in lower case, in
// its order; "." and ".." left out.
std::vector<std::string> ListedEntries(const std::string& listing, bool tagged) {
  std::vector<std::string> entries;
  size_t at = listing.find("\r\n\r\n");
  if (at == std::string::npos) return entries;
  at += 4;
  for (size_t end; (end = listing.find("\r\n", at)) != std::string::npos && end != at; at = end + 2) {
    std::string line = listing.substr(at, end - at);
    if (tagged) line.erase(0, 10);
    std::string name = line.substr(0, 12);
    name.erase(0, name.find_first_not_of(' '));
    const std::string dir = line.substr(49);
    if (name == "." || name == "..") continue;
    std::string entry = dir + name;
    for (char& c : entry) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    entries.push_back(entry);
  }
  return entries;
}

// The value of `field` (a string, or null as "null") in each JSON line,
// for the plain ASCII names of these trees.
std::vector<std::string> JsonField(const std::string& json, const std::string& field) {
  std::vector<std::string> values;
  for (size_t at = 0, end; (end = json.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = json.substr(at, end - at);
    const size_t key = line.find("\"" + field + "\":");
    if (key == std::string::npos) {
      values.push_back("(none)");
      continue;
    }
    const size_t from = key + field.size() + 3;
    if (line.compare(from, 4, "null") == 0) {
      values.push_back("null");
      continue;
    }
    std::string value;
    for (size_t i = from + 1; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\') ++i;
      value += line[i];
    }
    values.push_back(value);
  }
  return values;
}

std::vector<std::string> Lowered(std::vector<std::string> v) {
  for (std::string& s : v) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return v;
}

struct SelectionCase {
  const char* Label;
  std::vector<std::string> Words;
  bool WithPath = false;  // PATH names the tree's bin directory
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.Label; }

class ProgramListingSelection : public ::testing::TestWithParam<SelectionCase> {};

// Every switch that selects or orders does so as in the listing; the
// records come in the listing's order, and nothing reaches the screen.
TEST_P(ProgramListingSelection, ListsWhatTheListingListsInItsOrder) {
  const SelectionCase& c = GetParam();
  const std::string root = SelectionTree();
  InProcessRun run{c.Words, DriveFor('T', root)};
  if (c.WithPath) run.Env["PATH"] = root + "/bin";
  TestConsole listingScreen;
  const RunResult listing = RunInProcess(run, listingScreen);
  ASSERT_EQ(listing.ExitCode, 0) << listing.Report;
  const bool tagged = std::find(c.Words.begin(), c.Words.end(), "/k") != c.Words.end();
  const std::vector<std::string> listed = ListedEntries(listing.Stdout, tagged);
  ASSERT_FALSE(listed.empty()) << listing.Stdout;

  run.Args.push_back("--json");
  TestConsole screen;
  const RunResult json = RunInProcess(run, screen);
  ASSERT_EQ(json.ExitCode, 0) << json.Report;
  EXPECT_EQ(Lowered(JsonField(json.Stdout, "path")), listed) << json.Stdout;
  EXPECT_EQ(screen.Text(), "") << "no banner, header, progress or totals";
  EXPECT_EQ(Count(json.Stdout, "\n"), listed.size()) << "nothing but the records";

  run.Args.back() = "--print0";
  TestConsole print0Screen;
  const RunResult print0 = RunInProcess(run, print0Screen);
  ASSERT_EQ(print0.ExitCode, 0) << print0.Report;
  std::vector<std::string> hosts;
  for (size_t at = 0, end; (end = print0.Stdout.find('\0', at)) != std::string::npos; at = end + 1)
    hosts.push_back(print0.Stdout.substr(at, end - at));
  EXPECT_EQ(hosts, JsonField(json.Stdout, "host"));
  EXPECT_EQ(print0Screen.Text(), "");
  // Each host path names that very entry: stored case, the case twins apart.
  for (const std::string& host : hosts) EXPECT_TRUE(Exists(host)) << host;
  EXPECT_EQ(std::set<std::string>(hosts.begin(), hosts.end()).size(), hosts.size());
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ProgramListingSelection,
    ::testing::Values(SelectionCase{"Mask", {"t:*.bak"}}, SelectionCase{"Directories", {"t:*.bak", "/f"}},
                      SelectionCase{"EverythingWithDirectories", {"t:\\src\\", "/f"}},
                      SelectionCase{"ArchiveBit", {"t:\\", "/f", "/z"}},
                      SelectionCase{"Packed", {"t:*.exe", "/k"}},
                      SelectionCase{"PackedWithDirectories", {"t:*.*", "/k", "/f"}},
                      SelectionCase{"UpperCase", {"t:*.bak", "/c", "/f"}},
                      SelectionCase{"AllDrives", {"*.bak", "/a"}},
                      SelectionCase{"PathDirectories", {"*.*", "/p", "/f"}, true},
                      SelectionCase{"PathPacked", {"*.exe", "/p", "/k"}, true}),
    RowName());

// Paths are the stored names from the drive's root, whatever the user typed:
// another case, "..", a relative start.
TEST(ProgramListing, NamesEntriesByTheirStoredAbsolutePaths) {
  const std::string root = MakeTree({{"Src/Old/Main.BAK"}, {"docs/x.txt"}});
  TestConsole screen;
  InProcessRun run{{"..\\SRC\\OLD\\*.bak", "--json"}, DriveFor('T', root)};
  run.Cwd = root + "/docs";
  const RunResult r = RunInProcess(run, screen);
  ASSERT_EQ(r.ExitCode, 0) << r.Report;
  EXPECT_EQ(JsonField(r.Stdout, "path"), std::vector<std::string>{"t:\\Src\\Old\\Main.BAK"});
  EXPECT_EQ(JsonField(r.Stdout, "host"), std::vector<std::string>{root + "/Src/Old/Main.BAK"});
  EXPECT_EQ(JsonField(r.Stdout, "name"), std::vector<std::string>{"Main.BAK"});

  run.Args = {"t:\\src\\old\\", "/c", "--print0"};
  const RunResult p = RunInProcess(run, screen);
  EXPECT_EQ(p.Stdout, root + "/Src/Old/Main.BAK" + std::string(1, '\0'));
}

TEST(ProgramListing, ImageDriveGivesDosPathsAndNoHostPath) {
  const std::string image = EmptyImage("-f 1440");
  Tool("mmd -i " + Quote(image) + " ::/DOCS");
  PutFile(image, "/DOCS/NOTES.TXT", "notes", "1999-12-31 23:59:58");
  TestConsole screen;
  const RunResult p = RunInProcess({{"a:*.txt", "--print0"}, "A:=" + image, "/"}, screen);
  ASSERT_EQ(p.ExitCode, 0) << p.Report;
  EXPECT_EQ(p.Stdout, std::string("a:\\DOCS\\NOTES.TXT\0", 18));
  const RunResult j = RunInProcess({{"a:*.txt", "--json"}, "A:=" + image, "/"}, screen);
  EXPECT_EQ(j.Stdout,
            "{\"path\":\"a:\\\\DOCS\\\\NOTES.TXT\",\"host\":null,\"name\":\"NOTES.TXT\",\"dir\":false,\"size\":5,"
            "\"attr\":\"a\",\"time\":\"1999-12-31T23:59:58\"}\n");
  EXPECT_EQ(screen.Text(), "");
}

// The long options are words DELVO knows wherever they stand, and take no
// part in the toggles.
TEST(ProgramListing, WordsAreKnownAnywhereAfterTheSpecification) {
  std::vector<std::string> words = {"*.txt", "--json"};
  for (int i = 0; i < 20; ++i) words.push_back("/f");
  words.push_back("--json");
  const Options o = ParseOptions(words, "");
  EXPECT_TRUE(o.Json);
  EXPECT_FALSE(o.Print0);
  EXPECT_FALSE(o.CheckDir) << "16 of the 20 /f in the slots: even";
  for (const std::string& notice : o.Ignored) EXPECT_EQ(notice.find("json"), std::string::npos) << notice;
  EXPECT_TRUE(ParseOptions({"*.txt", "--print0"}, "").Print0);
  EXPECT_FALSE(ParseOptions({"*.txt"}, "--json").Json) << "the variable holds switches only";
}

struct RefusalCase {
  const char* Label;
  std::vector<std::string> Words;
  std::string Delvo;   // the DELVO variable
  int Code;
  std::string Report;  // without "DELVO: "
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Label; }

class ProgramListingRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Refused before anything is searched or made: no record, no screen, no log.
TEST_P(ProgramListingRefusal, EndsWith87AndOneLine) {
  const RefusalCase& c = GetParam();
  const std::string root = MakeTree({{"x.bak"}});
  TestConsole screen;
  InProcessRun run{c.Words, DriveFor('T', root)};
  if (!c.Delvo.empty()) run.Env["DELVO"] = c.Delvo;
  const RunResult r = RunInProcess(run, screen);
  EXPECT_EQ(r.ExitCode, c.Code);
  EXPECT_EQ(r.Report, c.Report);
  EXPECT_EQ(screen.Text(), "");
  EXPECT_FALSE(Exists(root + "/DELVO.LOG"));
  EXPECT_TRUE(Exists(root + "/x.bak"));
  EXPECT_EQ(r.Stdout, c.Code == 0 ? root + "/x.bak" + std::string(1, '\0') : "");
}

INSTANTIATE_TEST_SUITE_P(
    Words, ProgramListingRefusal,
    ::testing::Values(
        RefusalCase{"Delete", {"t:*.bak", "--json", "/d"}, "", 87, "--json does not go with /D: a listing for programs never deletes"},
        RefusalCase{"DeleteWithoutPrompt", {"t:*.bak", "/DY", "--print0"}, "", 87,
                    "--print0 does not go with /DY: a listing for programs never deletes"},
        RefusalCase{"Log", {"t:*.bak", "--json", "-l"}, "", 87, "--json does not go with /L: it goes to standard output, never to DELVO.LOG"},
        RefusalCase{"PageBreaks", {"t:*.bak", "--print0", "/b"}, "", 87, "--print0 does not go with /B: it never pauses"},
        RefusalCase{"PageBreaksWithLog", {"t:*.bak", "--print0", "/b", "/l"}, "", 87,
                    "--print0 does not go with /L: it goes to standard output, never to DELVO.LOG"},
        RefusalCase{"DeleteFromTheVariable", {"t:*.bak", "--print0"}, "/c /dy", 87,
                    "--print0 does not go with /DY: a listing for programs never deletes (/DY is set in DELVO; /I "
                    "leaves DELVO out)"},
        RefusalCase{"AsTheSpecification", {"--json", "t:*.bak"}, "", 87,
                    "--json comes after the file specification, as in delvo '*.bak' --json"},
        RefusalCase{"BothListings", {"t:*.bak", "--json", "--print0"}, "", 87,
                    "--print0 and --json are two listings: give one of them"},
        // Toggled off, or the variable left out: a listing for programs after all.
        RefusalCase{"DeleteToggledOff", {"t:*.bak", "/d", "--print0", "/D"}, "", 0, ""},
        RefusalCase{"VariableLeftOut", {"t:*.bak", "--print0", "/i"}, "/d /b", 0, ""}),
    RowName());

TEST(ProgramListing, MissingStartDirectoryEndsWith3AsTheListingDoes) {
  const std::string root = MakeTree({{"x.bak"}});
  TestConsole screen;
  const RunResult r = RunInProcess({{"t:\\nowhere\\*.bak", "--print0"}, DriveFor('T', root)}, screen);
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(r.Report, "cannot search t:\\nowhere\\: path not found (error 3)");
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(screen.Text(), "");
}

TEST(ProgramListing, PlainHelpShowsThePipelines) {
  TestConsole screen;
  const RunResult r = RunInProcess({{"--help"}, DriveFor('T', MakeTree({{"a"}}))}, screen);
  EXPECT_NE(r.Stdout.find("delvo '*.bak' --print0 | xargs -0 rm"), std::string::npos) << r.Stdout;
  EXPECT_NE(r.Stdout.find("delvo '*.bak' --json "), std::string::npos) << r.Stdout;
}

// ---- The built program in its pipelines ----

// Names that break naive pipelines: blanks, a newline, bytes that are not
// UTF-8, terminal controls, quotes, a leading dash, case twins.
std::string HostileTree() {
  return MakeTree({{"with blank/a b.bak"},
                   {"nl\nname.bak"},
                   {"bad\xff\xfe.bak"},
                   {"ctl\x1b[31m\x07.bak"},
                   {"q\"uo'te.bak"},
                   {"-rf.bak"},
                   {"Twin/x.BAK"},
                   {"twin/x.bak"},
                   {"caf\xc3\xa9/\xe6\x97\xa5.bak"},
                   {"keep.txt"},
                   {"keepdir.bak/inner.txt"}});
}

std::string Delvo(const std::string& root, const std::string& words) {
  return "DELVO_DRIVES=" + Quote("T:=" + root) + " " + Quote(DELVO_BINARY) + " " + words;
}

std::string Bash(const std::string& script) { return Shell("bash -c " + Quote(script) + " 2>&1"); }

// The files a tree holds, relative to it, directories with a trailing "/".
std::set<std::string> TreeOf(const std::string& root) {
  std::set<std::string> paths;
  const std::string found = Shell("cd " + Quote(root) + " && find . -mindepth 1 -printf '%P%y\\0'");
  for (size_t at = 0, end; (end = found.find('\0', at)) != std::string::npos; at = end + 1) {
    std::string p = found.substr(at, end - at - 1);
    if (found[end - 1] == 'd') p += '/';
    paths.insert(p);
  }
  return paths;
}

TEST(ProgramListingPipeline, Print0FeedsXargsOnHostileNames) {
  const std::string root = HostileTree();
  const std::string out = Bash(Delvo(root, "'t:*.bak' --print0") + " | xargs -0 ls -d --quoting-style=escape; " +
                               "echo \"rc ${PIPESTATUS[*]}\"");
  EXPECT_NE(out.find("rc 0 0\n"), std::string::npos) << out;
  EXPECT_EQ(Count(out, root + "/"), 9u) << out;
  EXPECT_NE(out.find(root + "/nl\\nname.bak\n"), std::string::npos) << out;
  EXPECT_NE(out.find(root + "/bad\\377\\376.bak\n"), std::string::npos) << out;
  EXPECT_NE(out.find(root + "/Twin/x.BAK\n"), std::string::npos) << out;
  EXPECT_NE(out.find(root + "/twin/x.bak\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("No such file"), std::string::npos) << out;
}

TEST(ProgramListingPipeline, Print0IntoXargsRmErasesExactlyTheListedFiles) {
  const std::string root = HostileTree();
  std::set<std::string> before = TreeOf(root);
  const std::string out = Bash(Delvo(root, "'t:*.bak' --print0") + " | xargs -0 rm --; echo \"rc ${PIPESTATUS[*]}\"");
  EXPECT_EQ(out, "rc 0 0\n");
  for (const char* gone : {"with blank/a b.bak", "nl\nname.bak", "bad\xff\xfe.bak", "ctl\x1b[31m\x07.bak",
                           "q\"uo'te.bak", "-rf.bak", "Twin/x.BAK", "twin/x.bak", "caf\xc3\xa9/\xe6\x97\xa5.bak"}) {
    EXPECT_EQ(before.erase(gone), 1u) << gone;
  }
  EXPECT_EQ(TreeOf(root), before) << "only the listed files went";
}

// Every line is JSON; each host path, read with the surrogateescape rule,
// gives back the very bytes of the entry on the host.
TEST(ProgramListingPipeline, JsonLinesLoadAndGiveTheHostBytesBack) {
  const std::string root = HostileTree();
  const std::string check =
      "import json, os, sys\n"
      "n = 0\n"
      "for line in sys.stdin.buffer:\n"
      "    r = json.loads(line)\n"
      "    host = os.fsencode(r['host'])\n"
      "    assert os.path.lexists(host), host\n"
      "    assert os.path.basename(host) == os.fsencode(r['name']), r\n"
      "    assert r['path'].startswith('t:\\\\') and not r['dir'] and r['size'] == 1, r\n"
      "    n += 1\n"
      "print('records', n)\n";
  const std::string out =
      Bash(Delvo(root, "'t:*.bak' --json") + " | python3 -c " + Quote(check) + "; echo \"rc ${PIPESTATUS[*]}\"");
  EXPECT_EQ(out, "records 9\nrc 0 0\n");
  // One object a line: a newline in a name is escaped, never written.
  const std::string json = Shell(Delvo(root, "'t:*.bak' --json"));
  EXPECT_EQ(Count(json, "\n"), 9u) << json;
  EXPECT_EQ(json.find('\x1b'), std::string::npos);
}

// No terminal is touched: the run's terminal stays as the shell set it
// while the run is held by a slow reader, and the run writes nothing on it.
// Without a terminal of its own `script` gives the run one.
TEST(ProgramListingPipeline, LeavesTheTerminalAlone) {
  if (Trimmed(Shell("command -v script")).empty()) GTEST_SKIP() << "script (bsdutils) is not installed";
  std::vector<TreeEntry> entries;
  // More than the pipe and the listing's buffer hold: the run waits on the reader.
  for (int i = 0; i < 3000; ++i) entries.push_back({"d" + std::to_string(i % 30) + "/a-long-name-for-the-file-" + std::to_string(i) + ".bak"});
  const std::string root = MakeTree(entries);
  const std::string dir = NewScratchDir();
  const std::string inner = "stty -g </dev/tty >before; " + Delvo(root, "'t:*.bak' --print0") +
                            " | { sleep 0.5; stty -g </dev/tty >during; cat >list; }; stty -g </dev/tty >after";
  const std::string screen =
      Shell("cd " + Quote(dir) + " && script -qec " + Quote("bash -c " + Quote(inner)) + " /dev/null < /dev/null");
  EXPECT_EQ(screen, "") << "written to the terminal";
  ASSERT_TRUE(Exists(dir + "/during"));
  EXPECT_EQ(ReadFile(dir + "/during"), ReadFile(dir + "/before")) << "the terminal was changed during the run";
  EXPECT_EQ(ReadFile(dir + "/after"), ReadFile(dir + "/before"));
  EXPECT_EQ(Count(ReadFile(dir + "/list"), std::string(1, '\0')), 3000u);
}

// On a terminal nobody reads the raw names: they are shown as the listing
// shows them there, so that no name can drive the terminal.
TEST(ProgramListingPipeline, Print0OnATerminalShowsNamesSafely) {
  if (Trimmed(Shell("command -v script")).empty()) GTEST_SKIP() << "script (bsdutils) is not installed";
  const std::string root = HostileTree();
  const std::string screen =
      Shell("script -qec " + Quote(Delvo(root, "'t:*.bak' --print0") + " 2>/dev/null") + " /dev/null < /dev/null");
  EXPECT_EQ(screen.find_first_of(std::string("\x1b\x07\xff\xfe\0", 5)), std::string::npos) << screen;
  EXPECT_NE(screen.find(root + "/ctl?[31m?.bak?"), std::string::npos) << screen;
  EXPECT_NE(screen.find(root + "/bad??.bak?"), std::string::npos) << screen;
  EXPECT_NE(screen.find(root + "/caf\xc3\xa9/\xe6\x97\xa5.bak?"), std::string::npos) << "UTF-8 stays";
  // Through a pipe the very bytes go out.
  const std::string piped = Shell(Delvo(root, "'t:*.bak' --print0"));
  EXPECT_NE(piped.find(root + "/ctl\x1b[31m\x07.bak" + std::string(1, '\0')), std::string::npos);
}

// Standard input is not read: an Esc waiting there neither ends the run
// nor is taken from the next program.
TEST(ProgramListingPipeline, LeavesStandardInputUnread) {
  const std::string root = MakeTree({{"a.bak"}, {"b.bak"}});
  const std::string out = Bash("printf '\\033\\033y\\n' | { " + Delvo(root, "'t:*.bak' --json") +
                               " | wc -l; od -An -c; }");
  EXPECT_EQ(out, "2\n 033 033   y  \\n\n");
}

TEST(ProgramListingPipeline, ReaderThatStopsEndsTheRunWith101AndNoReport) {
  std::vector<TreeEntry> entries;
  for (int i = 0; i < 5000; ++i) entries.push_back({"f" + std::to_string(i) + ".bak"});
  const std::string root = MakeTree(entries);
  const std::string err = NewScratchDir() + "/err";
  const std::string out = Bash(Delvo(root, "'t:*.bak' --print0") + " 2>" + Quote(err) + " | head -c 10 >/dev/null; " +
                               "echo \"rc ${PIPESTATUS[0]}\"; cat " + Quote(err));
  EXPECT_EQ(out, "rc 101\n");
}

}  // namespace
}  // namespace delvo::testing
