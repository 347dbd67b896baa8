// Names for the rows of parameterised suites: readable, and the same in
// every build, so that `ctest -R NAME` and `--rerun-failed` find them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace delvo::testing {

// A test name from a label: letters and digits kept, every run of other
// characters one "_", none at either end ("x:\*.txt /f" gives "x_txt_f").
inline std::string TestNameFrom(std::string_view text) {
  std::string name;
  bool gap = false;
  for (const char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) {
      gap = !name.empty();
      continue;
    }
    if (gap) name += '_';
    gap = false;
    name += c;
  }
  return name.empty() ? "_" : name;
}

// A test name from text whose punctuation is the point (a path, a mask, a
// command line): each mark is spelt as a word, so that "..\" and ".\" stay
// two names ("..\*.txt" gives "Dot_Dot_Bs_Star_Dot_txt"). Double quotes
// are left out, blanks, "-" and "_" become "_", other bytes are spelt in
// hex; the empty text is "Empty".
inline std::string SpeltName(std::string_view text) {
  static const char* const hex = "0123456789ABCDEF";
  std::string name;
  const auto word = [&name](std::string_view w) {
    if (!name.empty() && name.back() != '_') name += '_';
    name.append(w);
    name += '_';
  };
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
      continue;
    }
    switch (c) {
      case '.': word("Dot"); break;
      case '\\': word("Bs"); break;
      case '/': word("Slash"); break;
      case ':': word("Colon"); break;
      case ';': word("Semi"); break;
      case '*': word("Star"); break;
      case '?': word("Any"); break;
      case '@': word("At"); break;
      case '=': word("Eq"); break;
      case '"':  // quotes only mark where a text begins and ends
        break;
      case ' ':
      case '-':
      case '_':
        if (!name.empty() && name.back() != '_') name += '_';
        break;
      default: {
        const auto b = static_cast<unsigned char>(c);
        const char code[] = {'x', hex[b >> 4], hex[b & 15], '\0'};
        word(code);
      }
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name.empty() ? "Empty" : name;
}

// The name generator of a suite whose parameter type has a PrintTo (or an
// operator<<) that says the row in a few words: the test is named after it.
struct RowName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return TestNameFrom(::testing::PrintToString(info.param));
  }
};

// The same for a PrintTo that quotes paths, masks or words: the test is
// named after it with its punctuation spelt (see SpeltName).
struct SpeltRowName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return SpeltName(::testing::PrintToString(info.param));
  }
};

// A command line's words as one name, spelt ({"x:\\*.txt", "/f"} gives
// "x_Colon_Bs_Star_Dot_txt_Slash_f").
inline std::string SpeltWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return SpeltName(line);
}

// The name generator of a suite whose rows are command lines.
struct WordsName {
  std::string operator()(const ::testing::TestParamInfo<std::vector<std::string>>& info) const {
    return SpeltWords(info.param);
  }
};

}  // namespace delvo::testing
