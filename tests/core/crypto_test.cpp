#include "core/crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <stdexcept>

namespace ob {
namespace {

TEST(CryptoTest, KnownDigests) {
  EXPECT_EQ(HexEncode(Md5("abc"), false), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HexEncode(Sha256("abc"), false),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 2104 test vector 2.
  EXPECT_EQ(HexEncode(HmacMd5("Jefe", "what do ya want for nothing?"), false),
            "750c783e6ab0b503eaa86e310a5db738");
}

TEST(CryptoTest, AesEcbMatchesFips197AndRejectsPartialBlocks) {
  // FIPS-197 appendix C.3 (AES-256).
  std::string key, plain, expected, out, back;
  ASSERT_TRUE(HexDecode("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", &key));
  ASSERT_TRUE(HexDecode("00112233445566778899aabbccddeeff", &plain));
  ASSERT_TRUE(Aes256EcbEncrypt(key, plain, &out));
  EXPECT_EQ(HexEncode(out, false), "8ea2b7ca516745bfeafc49904b496089");
  ASSERT_TRUE(Aes256EcbDecrypt(key, out, &back));
  EXPECT_EQ(back, plain);
  EXPECT_FALSE(Aes256EcbEncrypt(key, "short", &out));
}

TEST(CryptoTest, HexDecodeAcceptsBothCasesAndRejectsJunk) {
  std::string out;
  ASSERT_TRUE(HexDecode("aBcD", &out));
  EXPECT_EQ(out, "\xAB\xCD");
  EXPECT_FALSE(HexDecode("abc", &out));
  EXPECT_FALSE(HexDecode("zz", &out));
}

TEST(CryptoTest, RandomBelowStaysInRangeAndCoversIt) {
  std::array<int, 9> seen{};
  for (int i = 0; i < 2000; ++i) {
    uint32_t v = RandomBelow(9);
    ASSERT_LT(v, 9u);
    ++seen[v];
  }
  for (int count : seen) EXPECT_GT(count, 100);  // 2000/9 ≈ 222 each; far from zero
}

TEST(CryptoTest, RandomTextDrawsEveryCharacterEquallyOften) {
  // 62 does not divide 256: taking each byte modulo 62 would make the first eight characters
  // a quarter more likely than the rest (2480 against 1984 draws here), far outside the bounds.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::map<char, int> seen;
  for (int i = 0; i < 6200; ++i) {
    const std::string text = RandomText(alphabet, 20);
    ASSERT_EQ(text.size(), 20u);
    for (char c : text) ++seen[c];
  }
  ASSERT_EQ(seen.size(), alphabet.size());
  for (const auto& [c, count] : seen) {
    // 2000 expected; six standard deviations (about 264) either way.
    EXPECT_GT(count, 1736) << c;
    EXPECT_LT(count, 2264) << c;
  }
  EXPECT_EQ(RandomText("x", 5), "xxxxx");
  EXPECT_EQ(RandomText("ab", 0), "");
  // Longer than one draw's buffer.
  EXPECT_EQ(RandomText(alphabet, 1000).size(), 1000u);
  EXPECT_THROW(RandomText("", 3), std::invalid_argument);
}

}  // namespace
}  // namespace ob
