// Terminal bytes to key characters: Esc alone and in sequences, function and cursor keys, order.
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace delvo::testing {
namespace {

using namespace std::string_literals;

// Decodes terminal bytes with DecodeKeys and checks both the key characters and how many bytes
// were used up. Each row is one call, with no state carried over. Settled decides what becomes of
// an unfinished sequence at the end: when false it is left unconsumed, to be completed by later
// bytes; when true its bytes are given out as plain keys.
struct DecodeCase {
  const char* Title;
  std::string Bytes;
  bool Settled;
  std::string Keys;
  // Counts bytes used, not keys given: an a followed by the cut sequence Esc [ 2, unsettled,
  // yields 1 and leaves the other three bytes.
  size_t Consumed;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.Title; }

// Numbers make zero and control bytes readable in a failure: Up shows as "0 72 ". The cast keeps
// 0xc3 at 195 where char is signed.
std::string Show(const std::string& keys) {
  std::string out;
  for (const char c : keys) out += std::to_string(static_cast<unsigned char>(c)) + " ";
  return out;
}

class DecodeKeysTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeKeysTable, GivesTheOldKeyboardCharacters) {
  const DecodeCase& c = GetParam();
  const DecodedKeys d = DecodeKeys(c.Bytes, c.Settled);
  EXPECT_EQ(Show(d.Keys), Show(c.Keys));
  EXPECT_EQ(d.Consumed, c.Consumed);
}

// The s suffix keeps zero bytes in the literals, where a plain C string would end. A special key
// is a zero and a code, an unknown sequence two zeros. In TypeAheadInOrder the expected text is
// split after \x48 because the c would otherwise be read as another hex digit; its 16 bytes are a,
// b, 3 for Up, c, 3 for F2, 5 for F12, z and Enter.
INSTANTIATE_TEST_SUITE_P(
    Keys, DecodeKeysTable,
    ::testing::Values(
        // A lone Esc waits for a possible sequence, then is the key Esc.
        DecodeCase{"EscAloneWaits", "\x1b"s, false, ""s, 0},
        DecodeCase{"EscAloneSettled", "\x1b"s, true, "\x1b"s, 1},
        DecodeCase{"KeyThenEscWaitsForTheEscOnly", "x\x1b"s, false, "x"s, 1},
        DecodeCase{"EscThenLetter", "\x1bx"s, false, "\x1bx"s, 2},
        DecodeCase{"TwoEscs", "\x1b\x1b"s, true, "\x1b\x1b"s, 2},
        DecodeCase{"Up", "\x1b[A"s, false, "\0\x48"s, 3},
        DecodeCase{"Down", "\x1b[B"s, false, "\0\x50"s, 3},
        DecodeCase{"Right", "\x1b[C"s, false, "\0\x4d"s, 3},
        DecodeCase{"Left", "\x1b[D"s, false, "\0\x4b"s, 3},
        DecodeCase{"UpInApplicationMode", "\x1bOA"s, false, "\0\x48"s, 3},
        DecodeCase{"CtrlUpKeepsTheKey", "\x1b[1;5A"s, false, "\0\x48"s, 6},
        DecodeCase{"F1", "\x1bOP"s, false, "\0\x3b"s, 3},
        DecodeCase{"F1Rxvt", "\x1b[11~"s, false, "\0\x3b"s, 5},
        DecodeCase{"F1LinuxConsole", "\x1b[[A"s, false, "\0\x3b"s, 4},
        DecodeCase{"F4", "\x1bOS"s, false, "\0\x3e"s, 3},
        DecodeCase{"CtrlF1WithModifierInside", "\x1bO5P"s, false, "\0\x3b"s, 4},
        DecodeCase{"F5", "\x1b[15~"s, false, "\0\x3f"s, 5},
        DecodeCase{"F6", "\x1b[17~"s, false, "\0\x40"s, 5},
        DecodeCase{"F10", "\x1b[21~"s, false, "\0\x44"s, 5},
        DecodeCase{"F11", "\x1b[23~"s, false, "\0\x85"s, 5},
        DecodeCase{"F12", "\x1b[24~"s, false, "\0\x86"s, 5},
        DecodeCase{"ShiftF12KeepsTheKey", "\x1b[24;2~"s, false, "\0\x86"s, 7},
        DecodeCase{"Home", "\x1b[H"s, false, "\0\x47"s, 3},
        DecodeCase{"HomeTilde", "\x1b[1~"s, false, "\0\x47"s, 4},
        DecodeCase{"End", "\x1b[F"s, false, "\0\x4f"s, 3},
        DecodeCase{"EndTilde", "\x1b[4~"s, false, "\0\x4f"s, 4},
        DecodeCase{"Ins", "\x1b[2~"s, false, "\0\x52"s, 4},
        DecodeCase{"Del", "\x1b[3~"s, false, "\0\x53"s, 4},
        DecodeCase{"PgUp", "\x1b[5~"s, false, "\0\x49"s, 4},
        DecodeCase{"PgDn", "\x1b[6~"s, false, "\0\x51"s, 4},
        DecodeCase{"UnknownTildeSequence", "\x1b[99~"s, false, "\0\0"s, 5},
        DecodeCase{"UnknownFinalByte", "\x1b[Z"s, false, "\0\0"s, 3},
        DecodeCase{"UnknownIsConsumedWhole", "\x1b[99;7~q"s, false, "\0\0q"s, 8},
        DecodeCase{"CutSequenceWaits", "a\x1b[2"s, false, "a"s, 1},
        DecodeCase{"CutSequenceSettledIsEscAndBytes", "\x1b[2"s, true, "\x1b[2"s, 3},
        DecodeCase{"EnterAndBackspace", "\r\x7f\x08"s, false, "\r\x08\x08"s, 3},
        DecodeCase{"TypeAheadInOrder", "ab\x1b[Ac\x1bOQ\x1b[24~z\r"s, false, "ab\0\x48" "c\0\x3c\0\x86z\r"s, 16},
        DecodeCase{"Utf8BytesPassThrough", "\xc3\xa9"s, false, "\xc3\xa9"s, 2}),
    [](const ::testing::TestParamInfo<DecodeCase>& row) { return std::string(row.param.Title); });

}  // namespace
}  // namespace delvo::testing
