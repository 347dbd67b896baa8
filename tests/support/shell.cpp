// Text and shell helpers for the tests.
#include "support/shell.h"

#include <cstdio>

namespace delvo::testing {

// Plain string helpers, and Shell, which runs a command through popen and collects its output;
// Quote turns text into one word for such a command.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    // Nothing can be escaped inside single quotes, so the quoting is closed and reopened: a'b
    // becomes 'a'\''b'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // Looks the same to the caller as a command that printed nothing.
  if (pipe == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace delvo::testing
