// The plain-line console: whole lines only, progress displays dropped, questions shown before their key.
#include "linux/plain_console_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace delvo::testing {
namespace {

// One step of console use: text to write, or (empty text) a flush, or the end of the run.
struct Step {
  enum Kind { Text, Flush, End } What;
  std::string Bytes;
};

struct PlainCase {
  const char* Name;
  std::vector<Step> Steps;
  std::string Expected;
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.Name; }

std::string Replay(const std::vector<Step>& steps) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  {
    PlainConsole console(fds[1]);
    for (const Step& step : steps) {
      if (step.What == Step::Text) console.Write(step.Bytes);
      else if (step.What == Step::Flush) console.Flush();
      else console.EndRun();
    }
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  return out;
}

class PlainConsoleCases : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainConsoleCases, WritesWhatAPlainLineLogShows) { EXPECT_EQ(Replay(GetParam().Steps), GetParam().Expected); }

INSTANTIATE_TEST_SUITE_P(
    Lines, PlainConsoleCases,
    ::testing::Values(
        PlainCase{"WholeLine", {{Step::Text, "DELVO  Ver. 1.87\r\n"}}, "DELVO  Ver. 1.87\n"},
        PlainCase{"ProgressThenLine",
                  {{Step::Text, "c:\\src\\"}, {Step::Text, "\r"}, {Step::Text, "--- Search Aborted ---\r\n"}},
                  "--- Search Aborted ---\n"},
        PlainCase{"ProgressAtTheEnd", {{Step::Text, "c:\\src\\\r"}, {Step::End, ""}}, ""},
        PlainCase{"QuestionShownThenAnswered",
                  {{Step::Text, "DELETE (Y/N/Esc)? "}, {Step::Flush, ""}, {Step::Text, "----> File Deleted\r\n"}},
                  "DELETE (Y/N/Esc)? ----> File Deleted\n"},
        PlainCase{"QuestionCutShortByTheEnd",
                  {{Step::Text, "DELETE (Y/N/Esc)? "}, {Step::Flush, ""}, {Step::End, ""}},
                  "DELETE (Y/N/Esc)? \n"},
        PlainCase{"ShownTextSentBackOver",
                  {{Step::Text, "Q? "}, {Step::Flush, ""}, {Step::Text, "\rnext\r\n"}},
                  "Q? \nnext\n"},
        PlainCase{"BellAndBackspaceDropped", {{Step::Text, "a\a\bb\r\n"}}, "ab\n"}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace delvo::testing

namespace delvo::testing {
namespace {

// Calls on a stream keyboard fed from a pipe: "p" a walk's poll (answers
// "1" or "0"), "r" a question (answers the key's code); the input is all
// there before the first call, and the pipe ends after it unless `open`.
struct StreamCase {
  const char* Name;
  std::string Input;
  std::string Calls;
  std::string Expected;  // one answer per call, separated by blanks
  bool Open = false;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.Name; }

std::string Replay(const StreamCase& c) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], c.Input.data(), c.Input.size()), static_cast<ssize_t>(c.Input.size()));
  if (!c.Open) ::close(fds[1]);
  const int devNull = ::open("/dev/null", O_WRONLY);
  std::string answers;
  {
    PlainConsole console(devNull);
    StreamKeyboard keys(fds[0], console);
    for (const char call : c.Calls) {
      if (!answers.empty()) answers += ' ';
      if (call == 'p') answers += keys.KeyPressed() ? "1" : "0";
      else answers += std::to_string(static_cast<int>(keys.ReadKey()));
    }
  }
  if (c.Open) ::close(fds[1]);
  ::close(fds[0]);
  ::close(devNull);
  return answers;
}

class StreamKeys : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamKeys, AnswersAreLinesAndPollsSeeOnlyEsc) { EXPECT_EQ(Replay(GetParam()), GetParam().Expected); }

INSTANTIATE_TEST_SUITE_P(
    Lines, StreamKeys,
    ::testing::Values(
        StreamCase{"OneLineEach", "n\ny\nn\n", "rrr", "110 121 110"},
        StreamCase{"RestOfTheLineGoesWithIt", "yes\nno\n", "rr", "121 110"},
        StreamCase{"EmptyLineIsEnter", "\n\n", "rr", "13 13"},
        StreamCase{"PollsLeaveOtherBytesForTheQuestion", "y\nn\n", "ppprppr", "0 0 0 121 0 0 110"},
        StreamCase{"PollTakesAnEscSentAhead", "\x1b\n", "pr", "1 27"},
        StreamCase{"EscAfterAnAnswer", "y\n\x1b", "prpr", "0 121 1 27"},
        StreamCase{"LineBeginningWithEsc", "\x1b[A\n", "r", "27"},
        StreamCase{"EndOfInputIsEsc", "y\n", "rrp", "121 27 0"},
        StreamCase{"LastLineWithoutItsEnd", "n", "rr", "110 27"},
        // A poll never waits for input that has not come.
        StreamCase{"PollOnAnOpenEmptyPipe", "", "pp", "0 0", true},
        // Esc is taken at once: the rest of its line need never come.
        StreamCase{"EscWithoutItsLineEnd", "\x1b", "r", "27", true}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace delvo::testing
