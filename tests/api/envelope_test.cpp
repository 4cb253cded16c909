#include "api/envelope.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "core/crypto.h"
#include "tests/api/test_support.h"

namespace ob::api {
namespace {

using testing::kRelayKey;

TEST(Base64Test, EncodesRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {"abc", "YWJj"},
                                                       {std::string("\xFF\xFE\x00", 3), "//4A"}};
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(Base64Encode(plain), coded);
    EXPECT_EQ(Base64Decode(coded), plain);
  }
}

TEST(Base64Test, DecodeSkipsStrayCharactersAndEndsGroupsAtPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"YW\r\nJj", "abc"},
      {std::string("YWJj\0\0\0\0", 8), "abc"},  // the zero fill of the last AES block
      {" Y W J j ", "abc"},
      {"YQ==YWJj", "aabc"},  // "=" ends a group; decoding goes on with the next one
      {"YWI=", "ab"},
      {"YWJ", "ab"},        // a trailing group of three characters
      {"YQ", "a"},          // and of two
      {"Y", ""},            // one character carries no whole byte
      {"====YWJj", "abc"},  // padding in the first places gives nothing for that group
      {"!!!", ""},
  };
  for (const auto& [coded, plain] : cases) EXPECT_EQ(Base64Decode(coded), plain) << coded;
}

TEST(AesHexTest, LengthHeaderThenZeroPaddedBlocks) {
  // Independently computed: AES-256-ECB of "YWJj" + 12 zero bytes under the 20-byte key
  // followed by 12 zero bytes.
  EXPECT_EQ(AesEncryptHex("YWJj", "ABCDEFGHIJKLMNOPQRST"),
            "04000000000000008707921C593FA79AD9D51D63D22693FD");
  EXPECT_EQ(AesEncryptHex("", "k"), "0000000000000000");
  EXPECT_EQ(AesEncryptHex(std::string(16, 'x'), "k").size(), 16u + 32u);
  EXPECT_EQ(AesEncryptHex(std::string(17, 'x'), "k").size(), 16u + 64u);

  std::string back =
      AesDecryptHex("04000000000000008707921C593FA79AD9D51D63D22693FD", "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(back, std::string("YWJj") + std::string(12, '\0'));  // zero fill is kept
}

TEST(AesHexTest, KeyTextIsCutAt32Bytes) {
  std::string key32(32, 'q');
  EXPECT_EQ(AesEncryptHex("text", key32 + "ignored tail"), AesEncryptHex("text", key32));
}

TEST(AesHexTest, BrokenCipherTextsRaise) {
  try {
    AesDecryptHex("0000000000000000" + std::string(30, 'A'), "k");
    FAIL() << "expected an error";
  } catch (const EnvelopeError& e) {
    EXPECT_STREQ(e.what(), "Invalid buffer size for decryption");
  }
  EXPECT_THROW(AesDecryptHex("0000", "k"), EnvelopeError);
  EXPECT_THROW(AesDecryptHex("zz00000000000000", "k"), EnvelopeError);
}

TEST(ScramblerTest, FollowsTheAdditiveRuleAndRoundTrips) {
  const std::string key = kRelayKey;
  const std::string text = "ABCDEFGHIJKLMNOPQRST";
  std::string out = ScrambleText(text, key);
  ASSERT_EQ(out.size(), 42u);
  for (char c : out) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << out;
  // Check the recurrence from the drawn start value on, as the relay computes it.
  std::string bytes;
  ASSERT_TRUE(HexDecode(out, &bytes));
  unsigned a = static_cast<unsigned char>(bytes[0]);
  for (size_t i = 0; i < text.size(); ++i) {
    a = ((a + static_cast<unsigned char>(text[i])) % 255) ^
        static_cast<unsigned char>(key[i % key.size()]);
    ASSERT_EQ(static_cast<unsigned char>(bytes[i + 1]), a) << i;
  }
  EXPECT_EQ(UnscrambleText(out, key), text);
  EXPECT_EQ(ScrambleText("", key), "");
}

TEST(ScramblerTest, RoundTripsAnyTextWithoutZeroOr255) {
  std::string text;
  for (int b = 1; b < 255; ++b) text.push_back(static_cast<char>(b));
  for (int round = 0; round < 50; ++round) {
    EXPECT_EQ(UnscrambleText(ScrambleText(text, "k3y"), "k3y"), text);
  }
  // The mod-255 step cannot tell 0 from 255. The start byte is written here: a random one is 255
  // once in 256 scrambles, and a 0 then comes back as 0.
  const unsigned start = 0x10;
  char scrambled[5];
  std::snprintf(scrambled, sizeof scrambled, "%02X%02X", start, ((start + 0) % 255) ^ 'k');
  EXPECT_EQ(UnscrambleText(scrambled, "k"), "\xFF");
  EXPECT_THROW(UnscrambleText("0G12", "k"), EnvelopeError);
}

TEST(EnvelopeTest, LengthsFollowTheBlockCount) {
  std::string empty = WrapEnvelope("", kRelayKey);
  EXPECT_EQ(empty.size(), 16u + 42u);
  EXPECT_EQ(empty.substr(0, 16), "0000000000000000");
  EXPECT_EQ(UnwrapEnvelope(empty, kRelayKey), "");

  std::string three = WrapEnvelope("abc", kRelayKey);  // Base64 "YWJj": one block
  EXPECT_EQ(three.size(), 90u);
  EXPECT_EQ(three.substr(0, 16), "0400000000000000");
}

TEST(EnvelopeTest, EveryWrapHasItsOwnSessionKeyAndUnwraps) {
  const std::string text = "app_key=K&timestamp=2024-01-05+17%3A03%3A09&中文=値";
  std::string a = WrapEnvelope(text, kRelayKey);
  std::string b = WrapEnvelope(text, kRelayKey);
  EXPECT_NE(a, b);
  EXPECT_NE(a.substr(a.size() - 42), b.substr(b.size() - 42));
  EXPECT_EQ(UnwrapEnvelope(a, kRelayKey), text);
  EXPECT_EQ(UnwrapEnvelope(b, kRelayKey), text);
  for (char c : a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  // The session key is upper case: letters and digits only.
  std::string key = UnscrambleText(a.substr(a.size() - 42), kRelayKey);
  ASSERT_EQ(key.size(), 20u);
  for (char c : key) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << key;
  EXPECT_THROW(UnwrapEnvelope("ABC", kRelayKey), EnvelopeError);
}

TEST(EnvelopeTest, RandomKeyTextUsesAll62Characters) {
  std::string seen;
  for (int i = 0; i < 400; ++i) {
    std::string k = RandomKeyText();
    ASSERT_EQ(k.size(), 20u);
    seen += k;
  }
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (char c : seen) ASSERT_NE(alphabet.find(c), std::string::npos);
  for (char c : alphabet) EXPECT_NE(seen.find(c), std::string::npos) << c;
}

}  // namespace
}  // namespace ob::api
