// Decoding Samba's and ntfs-3g's DOS attribute stores, and how they combine
// with the letters the host gives.
#include "linux/dos_attrib_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "dos/dos_types.h"

namespace delvo::testing {
namespace {

std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::vector<unsigned char> FromText(const std::string& text) { return {text.begin(), text.end()}; }

constexpr uint8_t RHSA = ReadOnly | Hidden | SysFile | Archive;

// A store's value and what it decodes to.
struct StoreCase {
  const char* Label;
  std::vector<unsigned char> Value;  // exactly as long as the value: a read past it leaves the allocation
  bool Understood;
  uint8_t Attr;
};
std::ostream& operator<<(std::ostream& os, const StoreCase& c) { return os << c.Label; }

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& p) {
  return std::string(p.param.Label);
}

void ExpectDecoded(StoredAttrib (*decode)(const unsigned char*, size_t), const StoreCase& c) {
  const StoredAttrib got = decode(c.Value.data(), c.Value.size());
  EXPECT_EQ(got.Understood, c.Understood);
  if (c.Understood) {
    EXPECT_EQ(got.Attr, c.Attr);
  }
}

// Values as Samba's own marshalling code writes them (its Python binding,
// ndr_pack of xattr.DOSATTRIB), one per version, and as smbclient setmode
// left them on a share.
class SambaStore : public ::testing::TestWithParam<StoreCase> {};

TEST_P(SambaStore, DecodesAsSambaReadsIt) { ExpectDecoded(DecodeSambaAttrib, GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Forms, SambaStore,
    ::testing::Values(
        // What smbclient setmode +hsr wrote (the value).
        StoreCase{"v5_setmode_rhs", FromHex("00000500050000001100000007000000bff46e93dd98dd01"), true, 0x07},
        StoreCase{"v5_archive_cleared", FromHex("00000500050000001100000000000000bff46e93dd98dd01"), true, 0},
        // Bits beyond R, H, S, A (here 0x8000, and D) are not DOS letters the store decides.
        StoreCase{"v5_other_bits_dropped", FromHex("00000500050000000100000030800000bff46e93dd98dd01"), true, Archive},
        StoreCase{"v5_attrib_not_valid", FromHex("00000500050000001000000026000000bff46e93dd98dd01"), false, 0},
        StoreCase{"v4", FromHex("00000400040000001100000001000000c0f46e93dd98dd01bff46e93dd98dd01"), true, ReadOnly},
        StoreCase{"v4_attrib_not_valid", FromHex("00000400040000005000000020000000c0f46e93dd98dd01bff46e93dd98dd01"),
                  false, 0},
        StoreCase{"v3_after_its_hex_text",
                  FromHex("307831320000030003000000110000001200000000000000d2040000000000000010000000000000bff46e93dd98dd"
                          "010000000000000000"),
                  true, Hidden},
        // A ten-character text moves the version fields and the info block along.
        StoreCase{"v3_after_a_long_text",
                  FromHex("30783132333435363738000003000300010000007856341200000000d2040000000000000010000000000000bff4"
                          "6e93dd98dd010000000000000000"),
                  true, Archive},
        StoreCase{"v3_attrib_not_valid",
                  FromHex("0000030003000000100000002700000000000000d2040000000000000010000000000000bff46e93dd98dd010000"
                          "000000000000"),
                  false, 0},
        StoreCase{"v2_old_with_flags_first",
                  FromHex("307832310000020002000000000000002100000000000000d2040000000000000010000000000000bff46e93dd98"
                          "dd01000000000000000000000000000000007800"),
                  true, ReadOnly | Archive},
        StoreCase{"v1", FromHex("3078323700000100010000002700000000000000d2040000000000000010000000000000bff46e93dd98dd01"
                                "0000000000000000"),
                  true, RHSA},
        // The hex text alone: with its NUL (Samba 3.x), without (Samba 3.0), in either case of digits.
        StoreCase{"text_with_nul", FromHex("3078323000"), true, Archive},
        StoreCase{"text_without_nul", FromText("0x22"), true, Hidden | Archive},
        StoreCase{"text_eight_digits", FromText("0x00000021"), true, ReadOnly | Archive},
        StoreCase{"text_upper_digits", FromText("0x2F"), true, RHSA},
        // Damaged stores.
        StoreCase{"empty", {}, false, 0},
        StoreCase{"lone_nul", FromHex("00"), false, 0},
        StoreCase{"text_no_digits", FromText("0x"), false, 0},
        StoreCase{"text_not_hex", FromText("0xzz"), false, 0},
        StoreCase{"text_nine_digits", FromText("0x123456789"), false, 0},
        StoreCase{"text_no_prefix", FromText("20"), false, 0},
        StoreCase{"text_blank_after", FromText("0x20 "), false, 0},
        StoreCase{"v5_short_by_one", FromHex("00000500050000001100000007000000bff46e93dd98dd"), false, 0},
        StoreCase{"v5_without_attrib_word", FromHex("0000050005000000110000"), false, 0},
        StoreCase{"version_only", FromHex("00000500"), false, 0},
        StoreCase{"unknown_version_6", FromHex("00000600060000001100000007000000bff46e93dd98dd010000000000000000"), false,
                  0},
        StoreCase{"version_0", FromHex("00000000000000001100000007000000bff46e93dd98dd01"), false, 0},
        StoreCase{"version_ffff_in_binary", FromHex("0000ffffffff00001100000007000000bff46e93dd98dd01"), false, 0},
        StoreCase{"versions_differ", FromHex("00000500040000001100000007000000bff46e93dd98dd01"), false, 0},
        StoreCase{"garbage_text_before_binary", FromHex("7a7a00000500050011000000070000000000000000000000"), false, 0},
        StoreCase{"v2_name_without_nul",
                  FromHex("307832310000020002000000000000002100000000000000d2040000000000000010000000000000bff46e93dd98"
                          "dd01000000000000000000000000000000007878"),
                  false, 0},
        StoreCase{"garbage", FromHex("deadbeef0102030405060708090a0b0c0d0e0f10"), false, 0}),
    CaseName<StoreCase>);

// A value cut short anywhere past its text is damage, never a shorter form.
TEST(SambaStoreCut, EveryCutOfABinaryFormIsNotUnderstood) {
  const char* const forms[] = {
      "00000500050000001100000007000000bff46e93dd98dd01",
      "00000400040000001100000001000000c0f46e93dd98dd01bff46e93dd98dd01",
      "307831320000030003000000110000001200000000000000d2040000000000000010000000000000bff46e93dd98dd010000000000000000",
      "307832310000020002000000000000002100000000000000d2040000000000000010000000000000bff46e93dd98dd010000000000000000"
      "00000000000000007800",
      "3078323700000100010000002700000000000000d2040000000000000010000000000000bff46e93dd98dd010000000000000000"};
  for (const char* hex : forms) {
    const std::vector<unsigned char> whole = FromHex(hex);
    ASSERT_TRUE(DecodeSambaAttrib(whole.data(), whole.size()).Understood) << hex;
    size_t textEnd = 0;
    while (whole[textEnd] != 0) ++textEnd;
    for (size_t n = textEnd + 2; n < whole.size(); ++n) {
      const std::vector<unsigned char> cut(whole.begin(), whole.begin() + static_cast<long>(n));
      EXPECT_FALSE(DecodeSambaAttrib(cut.data(), cut.size()).Understood) << hex << " cut to " << n;
    }
  }
}

// Any bytes at all: no crash, and never a letter beyond R, H, S, A.
TEST(SambaStoreCut, MangledValuesGiveOnlyStoredLetters) {
  const std::vector<unsigned char> seed =
      FromHex("307831320000030003000000110000001200000000000000d2040000000000000010000000000000bff46e93dd98dd01"
              "0000000000000000");
  uint64_t state = 12345;
  const auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  };
  int understood = 0;
  for (int round = 0; round < 20000; ++round) {
    // Half whole, half cut anywhere; then up to three bytes changed.
    const size_t size = next() % 2 == 0 ? seed.size() : next() % (seed.size() + 1);
    std::vector<unsigned char> value(seed.begin(), seed.begin() + static_cast<long>(size));
    for (uint32_t k = next() % 4; k > 0 && !value.empty(); --k) value[next() % value.size()] = static_cast<unsigned char>(next());
    const StoredAttrib got = DecodeSambaAttrib(value.data(), value.size());
    if (got.Understood) ++understood;
    EXPECT_EQ(got.Attr & ~RHSA, 0) << round;
    if (!got.Understood) {
      EXPECT_EQ(got.Attr, 0) << round;
    }
  }
  // The mangling leaves many values whole: the sweep reaches the decoding, not only the checks.
  EXPECT_GT(understood, 2000);
}

class NtfsStore : public ::testing::TestWithParam<StoreCase> {};

TEST_P(NtfsStore, DecodesTheBigEndianWord) { ExpectDecoded(DecodeNtfsAttrib, GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Words, NtfsStore,
    ::testing::Values(StoreCase{"archive", FromHex("00000020"), true, Archive},
                      StoreCase{"read_only_hidden_system", FromHex("00000027"), true, RHSA},
                      // A directory's word: D is the file type's to say.
                      StoreCase{"directory_hidden", FromHex("00000012"), true, Hidden},
                      // Normal (0x80) and the high bits are no DOS letters.
                      StoreCase{"normal_and_high_bits", FromHex("81000080"), true, 0},
                      // The little-endian reading of 0x20 would give nothing.
                      StoreCase{"byte_order", FromHex("20000000"), true, 0},
                      StoreCase{"short", FromHex("000020"), false, 0},
                      StoreCase{"long", FromHex("0000002000"), false, 0},
                      StoreCase{"empty", {}, false, 0}),
    CaseName<StoreCase>);

struct CombineCase {
  const char* Label;
  HostEntryFacts Entry;
  StoredAttrib Store;
  uint8_t Attr;
};
std::ostream& operator<<(std::ostream& os, const CombineCase& c) { return os << c.Label; }

class HostLetters : public ::testing::TestWithParam<CombineCase> {};

TEST_P(HostLetters, CombineStoreAndHost) {
  const CombineCase& c = GetParam();
  EXPECT_EQ(HostAttr(c.Entry, c.Store), c.Attr);
}

constexpr HostEntryFacts File{false, true, false};
constexpr HostEntryFacts ReadOnlyFile{false, false, false};
constexpr HostEntryFacts DotFile{false, true, true};
constexpr HostEntryFacts Dir{true, true, false};
constexpr HostEntryFacts ReadOnlyDotDir{true, false, true};
constexpr StoredAttrib NoStore{};

INSTANTIATE_TEST_SUITE_P(
    Table, HostLetters,
    ::testing::Values(
        // Without a store (or with one not understood): the host's letters.
        CombineCase{"file_without_store", File, NoStore, Archive},
        CombineCase{"read_only_file_without_store", ReadOnlyFile, NoStore, Archive | ReadOnly},
        CombineCase{"dot_file_without_store", DotFile, NoStore, Archive | Hidden},
        CombineCase{"directory_without_store", Dir, NoStore, Directory},
        CombineCase{"read_only_dot_directory_without_store", ReadOnlyDotDir, NoStore, Directory | ReadOnly | Hidden},
        CombineCase{"damaged_store_is_none", File, StoredAttrib{false, SysFile}, Archive},
        // With one: its bits, archive included only where stored.
        CombineCase{"file_archive_cleared", File, StoredAttrib{true, 0}, 0},
        CombineCase{"file_system_hidden", File, StoredAttrib{true, SysFile | Hidden}, SysFile | Hidden},
        CombineCase{"file_all_stored", File, StoredAttrib{true, RHSA}, RHSA},
        // The host's own read-only and hidden still count.
        CombineCase{"clear_write_bit_adds_read_only", ReadOnlyFile, StoredAttrib{true, Archive}, Archive | ReadOnly},
        CombineCase{"dot_name_adds_hidden", DotFile, StoredAttrib{true, 0}, Hidden},
        CombineCase{"directory_with_archive", Dir, StoredAttrib{true, Archive}, Directory | Archive},
        CombineCase{"directory_store_keeps_d", Dir, StoredAttrib{true, 0}, Directory},
        CombineCase{"read_only_dot_directory_with_store", ReadOnlyDotDir, StoredAttrib{true, SysFile},
                    Directory | SysFile | ReadOnly | Hidden},
        // Only the file type makes a directory; a stray D or volume bit in the store does not.
        CombineCase{"stray_bits_in_store", File, StoredAttrib{true, Directory | VolumeID | Archive}, Archive}),
    CaseName<CombineCase>);

}  // namespace
}  // namespace delvo::testing
