#include "taobao/full_info.h"

#include <gtest/gtest.h>

#include "api/json_read.h"
#include "core/text.h"
#include "tests/support/fakes.h"

namespace ob::taobao {
namespace {

using test::FakeRelay;
using test::RecordingDatabase;
using test::RelayRequest;

const char* kRelayKey = "RelayKey-0123456789abcdef";

const std::string kFullAnswer =
    R"({"trade_fullinfo_get_response":{"trade":{"tid":3000000000000000001,
    "receiver_name":"~enc~1~~","buyer_nick":"~nick~1~~","receiver_state":"浙江省",
    "receiver_mobile":"~m~1~~","receiver_phone":"","receiver_address":"~a~1~~",
    "buyer_alipay_no":"~p~1~~",
    "service_orders":{"service_order":[{"oid":11,"service_id":22,"title":"运费险"}]}}}})";

const std::string kDecrypted =
    R"([{"tid":"3000000000000000001","receiver_name":"張三","buyer_nick":"nick",
    "receiver_mobile":"13800000000","receiver_phone":"","receiver_address":"臺北市 O'Hare",
    "buyer_alipay_no":"a@b.c"}])";

class FullInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::ShopRecord shop;
    shop.AppKey = "12345678";
    shop.AppSecret = "secret-secret-secret";
    shop.SessionKey = "session-session-session";
    shop.SessionUrl = "http://relay.invalid/relay";
    shop.ShopNo = "7";
    ctx_.SetShop(shop);
  }
  std::optional<std::string> Answer(const RelayRequest& r) {
    if (r.method() == "taobao.trade.fullinfo.get") return full_;
    if (r.state == "taobaodec") return decrypted_;
    return std::nullopt;
  }
  std::string Fetch() { return FullInfoFetch(ctx_, "3000000000000000001"); }

  std::string full_ = kFullAnswer;
  std::string decrypted_ = kDecrypted;
  RecordingDatabase db_;
  MemoryActivityLog log_;
  RecordingWaiter waiter_;
  FakeClock clock_{FromChinaTime({2026, 3, 5, 10, 0, 0})};
  FakeRelay relay_{kRelayKey, [this](const RelayRequest& r) { return Answer(r); }};
  DownloadContext ctx_{db_, relay_, log_, waiter_, clock_, kRelayKey};
};

TEST_F(FullInfoTest, UpdateServiceOrdersAndDecryption) {
  const std::string result = Fetch();
  auto full = relay_.Of("taobao.trade.fullinfo.get");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].params.at("tid"), "3000000000000000001");
  EXPECT_EQ(full[0].params.at("fields"), kFullInfoFields);
  EXPECT_EQ(full[0].params.at("session"), "session-session-session");

  // The decryption record carries the encrypted slots and goes with the shop's token.
  ASSERT_EQ(relay_.requests.size(), 2u);
  const auto& dec = relay_.requests[1];
  EXPECT_EQ(dec.state, "taobaodec");
  EXPECT_EQ(dec.session_key, "session-session-session");
  auto record = api::ParseJson(dec.record);
  ASSERT_TRUE(record && record->is_array());
  EXPECT_EQ((*record)[0]["receiver_name"], "~enc~1~~");
  EXPECT_EQ((*record)[0]["buyer_alipay_no"], "~p~1~~");

  const auto lines = [&] {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = result.find('\r', start)) != std::string::npos; start = at + 1)
      parts.push_back(result.substr(start, at - start));
    parts.push_back(result.substr(start));
    return parts;
  }();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(StartsWith(lines[0], "UPDATE sTaoBao_Trades SET buyer_message =''"));
  EXPECT_TRUE(Contains(lines[0], " WHERE tid = '3000000000000000001'"));
  EXPECT_EQ(lines[1],
            " INSERT INTO sTaobao_ServiceOrder(item_oid, oid, service_id,    service_detail_url, "
            "num, price, payment, title, total_fee,    pic_path, tmser_spu_code)VALUES "
            "('3000000000000000001','11','22','','','0','0',N'运费险','0','','')");
  // Names and addresses simplified, the quote of a name dropped and of an address doubled.
  EXPECT_EQ(lines[2],
            "UPDATE sTaoBao_Trades SET  receiver_name = '张三', buyer_nick = 'nick', "
            "receiver_mobile = '13800000000', receiver_address = '台北市 O''Hare', "
            "buyer_alipay_no = 'a@b.c' WHERE tid ='3000000000000000001'");
  EXPECT_EQ(db_.queries.at(0),
            "select count(*) from sTaobao_ServiceOrder WITH(NOLOCK)  where item_oid "
            "='3000000000000000001'");
}

TEST_F(FullInfoTest, StoreEncryptedSendsNoDecryptionRequest) {
  DownloadOptions options;
  options.store_encrypted = true;
  ctx_.ApplyOptions(options);
  const std::string result = Fetch();
  ASSERT_EQ(relay_.requests.size(), 1u);
  EXPECT_EQ(result.back(), '\r');
  EXPECT_FALSE(Contains(result, "receiver_name ="));
}

TEST_F(FullInfoTest, StoredServiceOrdersAreNotAddedAgain) {
  db_.answers = {{"sTaobao_ServiceOrder", db::QueryResult({db::Value::Integer(1)})}};
  EXPECT_FALSE(Contains(Fetch(), "INSERT INTO sTaobao_ServiceOrder"));
}

TEST_F(FullInfoTest, ADecryptionAnswerThatIsNotJsonAddsNothing) {
  decrypted_ =
      "<html>502 receiver_name buyer_nick receiver_mobile receiver_phone "
      "receiver_address buyer_alipay_no</html>";
  const std::string result = Fetch();
  EXPECT_EQ(result.back(), '\r');
  EXPECT_FALSE(Contains(result, "receiver_name ="));
}

TEST_F(FullInfoTest, UnusableAnswersAreLoggedAndGiveNothing) {
  struct Case {
    std::string answer;
    std::string logged;
  };
  const std::string error = R"({"error_response":{"code":7,"msg":"App Call Limited"}})";
  const std::string no_trade = R"({"trade_fullinfo_get_response":{}})";
  const std::string named_error =
      R"({"error_response":{"code":7,"msg":"trade_fullinfo_get_response limited"}})";
  for (const Case& c :
       {Case{error, "trade_fullinfo_get_response:" + error}, Case{named_error, named_error},
        Case{"<html>busy</html>", "trade_fullinfo_get_response:<html>busy</html>"},
        Case{no_trade, no_trade}}) {
    full_ = c.answer;
    EXPECT_EQ(Fetch(), "");
    EXPECT_EQ(log_.progress().back(), c.logged);
  }
  full_.clear();
  const size_t lines = log_.progress().size();
  EXPECT_EQ(Fetch(), "");
  // Nothing received: one line says so, naming the shop's address, and nothing else.
  ASSERT_EQ(log_.progress().size(), lines + 1);
  EXPECT_TRUE(Contains(log_.progress().back(), "GET数据失败，可能网络问题！")) << log_.progress().back();
}

}  // namespace
}  // namespace ob::taobao
