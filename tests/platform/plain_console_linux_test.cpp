// The plain-line console: whole lines only, progress displays dropped, questions shown before their key.
#include "platform/plain_console_linux.h"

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

// Nothing is read until the steps are over, so a case's output has to fit in the pipe's buffer or
// the write would block. The inner scope destroys the console while the write end is still open,
// so output from its destructor would be captured too.
std::string Replay(const std::vector<Step>& steps) {
  int fds[2];
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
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
  // The loop ends when the pipe is drained and its write end closed; with that end still open,
  // read would wait forever.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  return out;
}

class PlainConsoleCases : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainConsoleCases, WritesWhatAPlainLineLogShows) { EXPECT_EQ(Replay(GetParam().Steps), GetParam().Expected); }

INSTANTIATE_TEST_SUITE_P(
    Lines, PlainConsoleCases,
    ::testing::Values(
        PlainCase{"WholeLine", {{Step::Text, "DELVO  Ver. 1.87\r\n"}}, "DELVO  Ver. 1.87\r\n"},
        PlainCase{"ProgressThenLine",
                  {{Step::Text, "c:\\src\\"}, {Step::Text, "\r"}, {Step::Text, "--- Search Aborted ---\r\n"}},
                  "--- Search Aborted ---\r\n"},
        PlainCase{"ProgressAtTheEnd", {{Step::Text, "c:\\src\\\r"}, {Step::End, ""}}, ""},
        PlainCase{"QuestionShownThenAnswered",
                  {{Step::Text, "DELETE (Y/N/Esc)? "}, {Step::Flush, ""}, {Step::Text, "----> File Deleted\r\n"}},
                  "DELETE (Y/N/Esc)? ----> File Deleted\r\n"},
        PlainCase{"QuestionCutShortByTheEnd",
                  {{Step::Text, "DELETE (Y/N/Esc)? "}, {Step::Flush, ""}, {Step::End, ""}},
                  "DELETE (Y/N/Esc)? \r\n"},
        PlainCase{"ShownTextSentBackOver",
                  {{Step::Text, "Q? "}, {Step::Flush, ""}, {Step::Text, "\rnext\r\n"}},
                  "Q? \r\nnext\r\n"},
        PlainCase{"BellAndBackspaceDropped", {{Step::Text, "a\a\bb\r\n"}}, "ab\r\n"}),
    [](const auto& row) { return std::string(row.param.Name); });

}  // namespace
}  // namespace delvo::testing
