/*
 * Checks the simulator's decoding of Base64, form data and relay envelopes against known texts and
 * against envelopes built by the simtest helpers. Those helpers play the sending side: Wrap
 * enciphers a text and appends the scrambled session key, and OpenEnvelope has to undo both with
 * the same relay key. Refusals are checked by their reason as well as by the empty result.
 */
#include "tools/sim/codec.h"

#include <gtest/gtest.h>

#include "tests/sim/relay_forms.h"

namespace ob::sim {
namespace {

TEST(SimBase64, EncodesAndReadsLeniently) {
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64DecodeLenient("YW\r\nJj"), "abc");
  EXPECT_EQ(Base64DecodeLenient("YWI="), "ab");
  // The explicit length 7 keeps the three NUL bytes, which a plain literal would lose.
  EXPECT_EQ(Base64DecodeLenient(std::string("YWJj\0\0\0", 7)), "abc");
  EXPECT_EQ(Base64DecodeStrict("YWJj"), std::optional<std::string>("abc"));
  EXPECT_FALSE(Base64DecodeStrict("YW*j"));
  // Three characters are no whole group of four, so strict decoding refuses them.
  EXPECT_FALSE(Base64DecodeStrict("YWJ"));
  EXPECT_FALSE(Base64DecodeStrict("YWJk="));
}

TEST(SimForm, DecodesAndSplitsAtTheFirstEquals) {
  EXPECT_EQ(FormDecode("a+b%3D%E4%BD%A0%zz"), "a b=\xE4\xBD\xA0%zz");
  // Five pieces give four items: the empty one between && is dropped, while c and d= are kept with
  // empty values.
  FormItems raw = ParseForm("a=1&b=x=y+z&c&&d=", false);
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[1], (std::pair<std::string, std::string>("b", "x=y+z")));
  EXPECT_EQ(raw[2], (std::pair<std::string, std::string>("c", "")));
  EXPECT_EQ(ParseForm("b=x%3Dy+z", true)[0].second, "x=y z");
}

TEST(SimEnvelope, OpensWhatTheRelayRulesWrap) {
  const std::string key = "k3y!Relay#12";
  const std::vector<std::string> texts = {"", "abc", "app_key=1&method=x", std::string(1000, 'q'),
                                          "中文 \"quoted\" & = +"};
  for (const std::string& text : texts) {
    std::string env = simtest::Wrap(text, key);
    std::string why;
    auto opened = OpenEnvelope(env, key, &why);
    ASSERT_TRUE(opened) << why << " for " << text;
    EXPECT_EQ(*opened, text);
  }
  // The scrambled key takes the last 42 characters. "abc" becomes four Base64 characters, padded
  // to one AES block of 32 hex digits: 58 + 32 = 90.
  EXPECT_EQ(simtest::Wrap("", key).size(), 16u + 42u);
  EXPECT_EQ(simtest::Wrap("abc", key).size(), 90u);
}

TEST(SimEnvelope, RefusesWrongKeyAndMalformedEnvelopes) {
  const std::string key = "k3y!Relay#12";
  std::string env = simtest::Wrap("method=x", key);
  std::string why;
  EXPECT_FALSE(OpenEnvelope(env, "another-key!", &why));
  EXPECT_NE(why.find("relay key"), std::string::npos);

  // One byte fewer in the cipher part: not whole blocks.
  std::string short_env = env.substr(0, env.size() - 44) + env.substr(env.size() - 42);
  EXPECT_FALSE(OpenEnvelope(short_env, key, &why));
  EXPECT_EQ(why, "Invalid buffer size for decryption");

  // A length prefix that does not describe the text.
  std::string k = simtest::SessionKey();
  // The Base64 text is 12 characters long but 40 is declared; the key part is valid, so only the
  // length can fail.
  std::string bad_len =
      simtest::AesEncryptHex(simtest::B64("method=x"), k, 40) + simtest::Scramble(k, key, 7);
  EXPECT_FALSE(OpenEnvelope(bad_len, key, &why));
  EXPECT_NE(why.find("length prefix"), std::string::npos);

  EXPECT_FALSE(OpenEnvelope("ABC", key, &why));
  EXPECT_FALSE(OpenEnvelope(std::string(60, 'Z'), key, &why));
}

TEST(SimEnvelope, UnscrambleReversesTheScrambler) {
  const std::string key = "short";
  for (unsigned start : {0u, 1u, 128u, 254u, 255u}) {
    std::string k = "ABCDEFGHIJKLMNOPQRST";
    EXPECT_EQ(Unscramble(simtest::Scramble(k, key, start), key), std::optional<std::string>(k));
  }
  EXPECT_EQ(Unscramble("", key), std::nullopt);
}

}  // namespace
}  // namespace ob::sim
