// ASCII letter case: only a-z and A-Z change; every other byte, those above
// 127 included, stays as it is.
#pragma once

namespace delvo {

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace delvo
