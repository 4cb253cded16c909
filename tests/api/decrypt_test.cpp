#include "api/decrypt.h"

#include <gtest/gtest.h>
#include <opencc.h>

#include <opencc/Config.hpp>
#include <opencc/Conversion.hpp>
#include <opencc/ConversionChain.hpp>
#include <opencc/Converter.hpp>
#include <opencc/Dict.hpp>
#include <opencc/Lexicon.hpp>
#include <random>

#include "api/chinese.h"
#include "api/envelope.h"
#include "api/json_read.h"
#include "core/text.h"
#include "tests/api/test_support.h"

namespace ob::api {
namespace {

using testing::FakeHttp;
using testing::FixedClock;
using testing::kRelayKey;

std::string Answer(std::string_view tid, std::string_view name, std::string_view nick,
                   std::string_view mobile, std::string_view phone, std::string_view address,
                   std::string_view alipay) {
  Json j = {{"tid", tid},
            {"receiver_name", name},
            {"buyer_nick", nick},
            {"receiver_mobile", mobile},
            {"receiver_phone", phone},
            {"receiver_address", address},
            {"buyer_alipay_no", alipay}};
  return "[" + j.dump() + "]";
}

TEST(TaobaoDecryptUpdateTest, SetsOnlyTheFilledMembersInTheExactShape) {
  std::string answer =
      R"([{"tid":"1","receiver_name":"null","buyer_nick":"b","receiver_mobile":"",)"
      R"("receiver_phone":" NULL ","receiver_address":"","buyer_alipay_no":""}])";
  EXPECT_EQ(TaobaoDecryptUpdate(answer, "sTaoBao_Trades", "tid", "1"),
            "UPDATE sTaoBao_Trades SET  buyer_nick = 'b' WHERE tid ='1'");

  std::string full = Answer("R9", "A", "B", "138", "0571", "路1号", "pay@x");
  EXPECT_EQ(TaobaoDecryptUpdate(full, "sTaoBao_RefundsOrder", "refund_id", "R9"),
            "UPDATE sTaoBao_RefundsOrder SET  receiver_name = 'A', buyer_nick = 'B', "
            "receiver_mobile = '138', receiver_phone = '0571', receiver_address = '路1号', "
            "buyer_alipay_no = 'pay@x' WHERE refund_id ='R9'");
  // Without the brackets and with surrounding blanks it reads the same.
  std::string bare = "  " + full.substr(1, full.size() - 2) + "\r\n";
  EXPECT_EQ(TaobaoDecryptUpdate(bare, "sTaoBao_RefundsOrder", "refund_id", "R9"),
            TaobaoDecryptUpdate(full, "sTaoBao_RefundsOrder", "refund_id", "R9"));
}

TEST(TaobaoDecryptUpdateTest, UnusableAnswersGiveNothing) {
  // buyer_alipay_no does not occur anywhere, though the other five are filled.
  std::string no_alipay =
      R"({"tid":"1","receiver_name":"A","buyer_nick":"B","receiver_mobile":"1",)"
      R"("receiver_phone":"2","receiver_address":"C"})";
  const std::string cases[] = {
      "",
      "   ",
      no_alipay,
      Answer("1", "null", "", "NULL", "", " ", ""),
      "receiver_name buyer_nick receiver_mobile receiver_phone receiver_address buyer_alipay_no",
  };
  for (const auto& answer : cases) {
    EXPECT_EQ(TaobaoDecryptUpdate(answer, "sTaoBao_Trades", "tid", "1"), "") << answer;
  }
}

TEST(TaobaoDecryptUpdateTest, AnswerForAnotherRecordUpdatesNothing) {
  std::string answer = Answer("2", "A", "B", "1", "2", "C", "D");
  EXPECT_EQ(TaobaoDecryptUpdate(answer, "sTaoBao_Trades", "tid", "1"), "");
  EXPECT_EQ(TaobaoDecryptedField(answer, "buyer_nick", "1"), "");
  // A 19-digit tid sent back as a JSON number still matches exactly.
  std::string numeric =
      R"({"tid":1234567890123456789,"receiver_name":"A","buyer_nick":"","receiver_mobile":"",)"
      R"("receiver_phone":"","receiver_address":"","buyer_alipay_no":""})";
  EXPECT_EQ(TaobaoDecryptUpdate(numeric, "sTaoBao_Trades", "tid", "1234567890123456789"),
            "UPDATE sTaoBao_Trades SET  receiver_name = 'A' WHERE tid ='1234567890123456789'");
  EXPECT_EQ(TaobaoDecryptUpdate(numeric, "sTaoBao_Trades", "tid", "1234567890123456788"), "");
}

TEST(TaobaoDecryptUpdateTest, QuotesAndTraditionalCharacters) {
  ASSERT_TRUE(SimplifiedChineseAvailable());
  std::string answer =
      Answer("7", "O'Neil 陳", "張'三", "臺13800000000", "", "臺灣省 O'Hara路", "");
  EXPECT_EQ(TaobaoDecryptUpdate(answer, "dTaobao_booking", "tid", "7"),
            "UPDATE dTaobao_booking SET  receiver_name = 'ONeil 陈', buyer_nick = '张三', "
            "receiver_mobile = '臺13800000000', receiver_address = '台湾省 O''Hara路' "
            "WHERE tid ='7'");
}

TEST(TaobaoDecryptedFieldTest, ReadsOneMember) {
  std::string answer = Answer("5", " rated ", "nick", "", "", "", "");
  EXPECT_EQ(TaobaoDecryptedField(answer, "receiver_name", "5"), "rated");
  EXPECT_EQ(TaobaoDecryptedField(answer, "buyer_nick", "5"), "nick");
  EXPECT_EQ(TaobaoDecryptedField("  ", "buyer_nick", "5"), "");
  EXPECT_EQ(TaobaoDecryptedField("<html>", "buyer_nick", "5"), "null");
}

TEST(TaobaoCryptRequestTest, TwoEnvelopesWithRecordAndSessionKey) {
  FakeClock clock = FixedClock();
  RequestEnv env{clock, kRelayKey};
  std::string url = BuildTaobaoCryptRequest("1001", "~enc1~", "~enc2~", "", "", "地址", "",
                                            "SESSION", "http://relay/r", env);
  const std::string head = "http://relay/r?state=taobaodec&quorinfh=";
  ASSERT_EQ(url.rfind(head, 0), 0u);
  size_t key_at = url.find("&key=");
  ASSERT_NE(key_at, std::string::npos);
  std::string record = UnwrapEnvelope(url.substr(head.size(), key_at - head.size()), kRelayKey);
  EXPECT_EQ(record,
            *Utf8ToGbk(R"([{"tid":"1001","receiver_name":"~enc1~","buyer_nick":"~enc2~",)"
                       R"("receiver_mobile":"","receiver_phone":"","receiver_address":"地址",)"
                       R"("buyer_alipay_no":""}])"));
  EXPECT_EQ(UnwrapEnvelope(url.substr(key_at + 5), kRelayKey), "SESSION");
}

TEST(ToSimplifiedChineseTest, MapsCharactersAndKeepsLength) {
  ASSERT_TRUE(SimplifiedChineseAvailable());
  const std::pair<std::string, std::string> cases[] = {
      {"臺灣", "台湾"}, {"張三 abc 123", "张三 abc 123"}, {"简体不变", "简体不变"},
      {"", ""},         {"\xFF\xFE", "\xFF\xFE"},         {"頭髮", "头发"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ToSimplifiedChinese(in), out) << in;
}

// The conversion skips texts in which no word of the tables begins; it must give what the
// library itself gives for every text, so texts are made of pieces of the tables' own words
// (whole words, their starts and ends, split across neighbours) and of characters that are
// in no word, and compared with the library called directly.
TEST(ToSimplifiedChineseTest, GivesWhatTheLibraryGives) {
  ASSERT_TRUE(SimplifiedChineseAvailable());
  opencc::Config config;
  const opencc::ConverterPtr library = config.NewFromFile(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP);
  std::vector<std::string> words;
  for (const auto& step : library->GetConversionChain()->GetConversions()) {
    const opencc::LexiconPtr lexicon = step->GetDict()->GetLexicon();
    for (const auto& entry : *lexicon) words.push_back(entry->Key());
  }
  ASSERT_GT(words.size(), 1000u);
  const std::vector<std::string> plain = {"王",  "小", "浙江省", "杭州市", "区",           "路",
                                          "3号", " ",  "O'Neil", "😀",      "\xE3\x80\x80", "买家"};
  // The characters of a word from `from` up to `to` (character positions).
  auto piece = [](const std::string& word, size_t from, size_t to) {
    std::vector<size_t> starts;
    for (size_t i = 0; i < word.size(); ++i) {
      if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    starts.push_back(word.size());
    from = std::min(from, starts.size() - 1);
    to = std::min(std::max(to, from), starts.size() - 1);
    return word.substr(starts[from], starts[to] - starts[from]);
  };
  std::mt19937 rng(20261222);
  size_t changed = 0, kept = 0;
  for (int n = 0; n < 4000; ++n) {
    std::string text;
    const int parts = 1 + static_cast<int>(rng() % 5);
    for (int k = 0; k < parts; ++k) {
      const std::string& word = words[rng() % words.size()];
      switch (rng() % 4) {
        case 0:
          text += word;
          break;
        case 1:
          text += piece(word, 0, 1 + rng() % 3);
          break;
        case 2:
          text += piece(word, 1 + rng() % 3, 99);
          break;
        default:
          text += plain[rng() % plain.size()];
          break;
      }
    }
    const std::string expected = library->Convert(text);
    ASSERT_EQ(ToSimplifiedChinese(text), expected) << text;
    (expected == text ? kept : changed) += 1;
  }
  // Both ways through the conversion were taken many times.
  EXPECT_GT(changed, 500u);
  EXPECT_GT(kept, 500u);
}

const char kName[] = "~n1~";
const char kAddress[] = "~a1~";
const char kPhone[] = "~p1~";

std::string PddAnswer(const Json& elements) {
  return Json{{"open_decrypt_batch_response", {{"data_decrypt_list", elements}}}}.dump();
}
Json Element(Json code, std::string tag, std::string enc, std::string dec) {
  Json e = {{"data_tag", tag}, {"encrypted_data", enc}, {"decrypted_data", dec}};
  if (!code.is_discarded()) e["error_code"] = code;
  return e;
}

TEST(PddDecryptTest, ParamsListTheNonEmptyValuesInOrder) {
  ParamList all = PddDecryptParams("240101-1", kName, kPhone, kAddress);
  EXPECT_EQ(all, (ParamList{"type=pdd.open.decrypt.batch",
                            R"(data_list=[{"encrypted_data":"~n1~","data_tag":"240101-1"},)"
                            R"({"encrypted_data":"~a1~","data_tag":"240101-1"},)"
                            R"({"encrypted_data":"~p1~","data_tag":"240101-1"}])"}));
  EXPECT_EQ(PddDecryptParams("o", "", kPhone, "")[1],
            R"(data_list=[{"encrypted_data":"~p1~","data_tag":"o"}])");
}

TEST(PddDecryptTest, AllThreeDecryptedGiveOneStatement) {
  std::string answer = PddAnswer(
      Json::array({Element(0, "240101-1", kName, "张三"), Element(0, "240101-1", kAddress, "O'路"),
                   Element("0", "240101-1", kPhone, "138")}));
  EXPECT_EQ(PddDecryptUpdate(answer, "240101-1", kName, kPhone, kAddress),
            "UPDATE sYHD_Trades SET receiver_name = '张三',buyer_nick = '张三',"
            "receiver_address = 'O''路',receiver_mobile = '138' WHERE orderId ='240101-1'");
}

TEST(PddDecryptTest, ElementsAreMatchedByValueNotPosition) {
  // No name was sent: address and phone are the first two elements and still count.
  std::string answer =
      PddAnswer(Json::array({Element(0, "o1", kPhone, "138"), Element(0, "o1", kAddress, "路")}));
  EXPECT_EQ(PddDecryptUpdate(answer, "o1", "", kPhone, kAddress),
            "UPDATE sYHD_Trades SET receiver_mobile = '138',receiver_address = '路' "
            "WHERE orderId ='o1'");
}

TEST(PddDecryptTest, FailedForeignAndUnreadableElementsAreSkipped) {
  std::string answer = PddAnswer(Json::array(
      {Element(1001, "o1", kName, "x"), Element(Json::value_t::discarded, "o1", kAddress, "y"),
       Element("abc", "o1", kAddress, "y"), Element(0, "other", kPhone, "z"),
       Element(0, "o1", kPhone, "138")}));
  EXPECT_EQ(PddDecryptUpdate(answer, "o1", kName, kPhone, kAddress),
            "UPDATE sYHD_Trades SET receiver_mobile = '138' WHERE orderId ='o1'");
  EXPECT_EQ(PddDecryptUpdate(PddAnswer(Json::array({Element(1001, "o1", kName, "x")})), "o1", kName,
                             kPhone, kAddress),
            "");
  EXPECT_EQ(PddDecryptUpdate("{\"error_response\":{}}", "o1", kName, kPhone, kAddress), "");
  EXPECT_EQ(PddDecryptUpdate("", "o1", kName, kPhone, kAddress), "");
}

TEST(PddDecryptTest, BatchSignsSendsDecodesAndReads) {
  FakeClock clock = FixedClock();
  RequestEnv env{clock, kRelayKey};
  FakeHttp http;
  http.answers = {Base64Encode(PddAnswer(Json::array({Element(0, "o1", kName, "张三")})))};
  EXPECT_EQ(PddDecryptBatch("cid", "csec", "tok", "http://relay/p", "o1", kName, "", "", env, http),
            "UPDATE sYHD_Trades SET receiver_name = '张三',buyer_nick = '张三' "
            "WHERE orderId ='o1'");
  ASSERT_EQ(http.fetched.size(), 1u);
  const std::string head = "http://relay/p?state=PDDDD&quorinfh=";
  ASSERT_EQ(http.fetched[0].rfind(head, 0), 0u);
  std::string query = UnwrapEnvelope(http.fetched[0].substr(head.size()), kRelayKey);
  EXPECT_NE(query.find("&type=pdd.open.decrypt.batch&"), std::string::npos) << query;
  EXPECT_NE(query.find("data_list=%5B%7B%22encrypted_data%22%3A%22%7En1%7E%22"), std::string::npos)
      << query;

  FakeHttp down;  // nothing comes back
  EXPECT_EQ(PddDecryptBatch("cid", "csec", "tok", "u", "o1", kName, "", "", env, down), "");
}

}  // namespace
}  // namespace ob::api
