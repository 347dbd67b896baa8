// Small text and shell helpers shared by the tests that drive tmux and other tools.
#pragma once

#include <cstddef>
#include <string>

namespace delvo::testing {

// `s` in single quotes for a POSIX shell.
std::string Quote(const std::string& s);

// Runs a shell command and answers what it printed on standard output.
std::string Shell(const std::string& command);

// How often `what` occurs in `text`, without overlaps.
size_t Count(const std::string& text, const std::string& what);

// `s` without trailing line ends and blanks.
std::string Trimmed(std::string s);

}  // namespace delvo::testing
