// The Taobao refund download on a fake relay and a fresh embedded database with the ERP's
// refund and sales order tables.
#include "refunds/taobao_refunds.h"

#include <gtest/gtest.h>

#include "api/json_read.h"
#include "core/text.h"
#include "shell/routine_table.h"
#include "tests/support/fakes.h"

namespace ob::refunds {
namespace {

using test::EmbeddedDb;
using test::FakeRelay;
using test::RelayRequest;

const char* kRelayKey = "RelayKey-0123456789abcdef";
const char* kSession = "session-session-session";

// A refund as the platform lists it; `change` overrides members.
api::Json Refund(const std::string& id, const api::Json& change = api::Json::object()) {
  api::Json r = {{"refund_id", id},
                 {"tid", "4101000000000000100"},
                 {"oid", "4101000000000000101"},
                 {"title", "保温杯"},
                 {"buyer_nick", "~nick~" + id + "~~"},
                 {"seller_nick", "旗舰店"},
                 {"total_fee", "20.00"},
                 {"status", "WAIT_SELLER_AGREE"},
                 {"created", "2026-03-05 10:00:00"},
                 {"refund_fee", "10.00"},
                 {"good_status", "BUYER_NOT_RECEIVED"},
                 {"payment", "20.00"},
                 {"reason", "拍错了"},
                 {"desc", "不要了"},
                 {"has_good_return", false},
                 {"modified", "2026-03-05 10:00:00"},
                 {"order_status", "WAIT_SELLER_SEND_GOODS"},
                 {"cs_status", 1},
                 {"advance_status", 0},
                 {"refund_version", 1741140000000},
                 {"sku", "颜色:红"},
                 {"outer_id", "S1"}};
  for (auto it = change.begin(); it != change.end(); ++it) {
    if (it.value().is_null()) {
      r.erase(it.key());
    } else {
      r[it.key()] = it.value();
    }
  }
  return r;
}

class TaobaoRefundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetShop("7");
    ASSERT_EQ(Exec("INSERT INTO sTaoBao_Shop(ShopNo, ShopName, SessionKey, taobao_user_id, "
                   "ShopSource) VALUES (7, '店七', 'stored-key', 'u7', '天猫')"),
              "");
  }
  void SetShop(const std::string& no) {
    db::ShopRecord shop;
    shop.AppKey = "12345678";
    shop.AppSecret = "secret-secret-secret";
    shop.SessionKey = kSession;
    shop.SessionUrl = "http://relay.invalid/relay";
    shop.ShopNo = no;
    shop.ShopName = "店" + no;
    ctx_.SetShop(shop);
  }
  std::string Exec(const std::string& sql) { return edb_.db().ExecBatch(sql); }

  // The listed refunds, paged as the platform pages them.
  std::optional<std::string> Answer(const RelayRequest& r) {
    if (r.state == "taobaodec") {
      if (fail_decryption_) return std::nullopt;
      if (decryption_answer_) return *decryption_answer_;
      auto rec = api::ParseJson(r.record);
      const std::string key = api::ReadJsonText((*rec)[0], "tid");
      // The relay answers every slot of the record, the unused ones empty.
      return api::Json::array({{{"tid", key},
                                {"receiver_name", ""},
                                {"buyer_nick", "买家" + key.substr(key.size() - 2)},
                                {"receiver_mobile", ""},
                                {"receiver_phone", ""},
                                {"receiver_address", ""},
                                {"buyer_alipay_no", ""}}})
          .dump();
    }
    if (r.method() == "taobao.rdc.aligenius.sendgoods.cancel") {
      auto p = api::ParseJson(r.Item("param"));
      api::Json answer = {
          {"rdc_aligenius_sendgoods_cancel_response",
           {{"result", {{"success", true}, {"result_data", {{"refund_id", (*p)["refund_id"]}}}}}}}};
      return answer.dump();
    }
    if (r.method() == "taobao.refunds.receive.get") {
      if (list_answer_) return *list_answer_;
      const size_t no = std::stoul(r.Item("page_no")), size = std::stoul(r.Item("page_size"));
      api::Json page = api::Json::array();
      for (size_t i = (no - 1) * size; i < no * size && i < refunds_.size(); ++i)
        page.push_back(refunds_[i]);
      api::Json body = {{"total_results", refunds_.size()}};
      if (!page.empty()) body["refunds"] = {{"refund", page}};
      return api::Json{{"refunds_receive_get_response", body}}.dump();
    }
    return std::nullopt;
  }

  void Run(RefundCall call = {}) { DownloadTaobaoRefunds(ctx_, call); }
  db::ResultSet Rows(const std::string& q) { return edb_.Rows(q); }
  std::string One(const std::string& q) { return Rows(q).rows.at(0).at(0).AsText(); }
  int Lines(const std::string& part) {
    int n = 0;
    for (const auto& l : log_.progress()) n += Contains(l, part) ? 1 : 0;
    return n;
  }

  EmbeddedDb edb_;
  MemoryActivityLog log_;
  RecordingWaiter waiter_;
  FakeClock clock_{FromChinaTime({2026, 3, 5, 12, 0, 0})};
  FakeRelay relay_{kRelayKey, [this](const RelayRequest& r) { return Answer(r); }};
  DownloadContext ctx_{edb_.db(), relay_, log_, waiter_, clock_, kRelayKey};
  std::vector<api::Json> refunds_;
  std::optional<std::string> list_answer_;
  bool fail_decryption_ = false;
  std::optional<std::string> decryption_answer_;
};

TEST_F(TaobaoRefundsTest, NewRefundsAreStagedWithTheDecipheredNick) {
  refunds_ = {Refund("150000000000000001"),
              // A buyer who writes the expiry sign into the reason does not end the shop's token.
              Refund("150000000000000002", {{"reason", "invalid-sessionkey 请退款"},
                                            {"refund_version", 0},
                                            {"created", nullptr},
                                            {"has_good_return", true}})};
  Run();
  EXPECT_EQ(Lines("OK！"), 1);
  EXPECT_TRUE(log_.errors().empty()) << log_.errors().front();
  auto rows = Rows(
      "SELECT refund_id, buyer_nick, refund_version, created, has_good_return, reason, Pdesc, "
      "old_status, attribute, operation_contraint, shopno, refund_fee FROM sTaoBao_RefundsOrder "
      "ORDER BY refund_id");
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.rows[0][1].AsText(), "买家01");
  EXPECT_EQ(rows.rows[0][2].AsText(), "1741140000000");
  EXPECT_EQ(rows.rows[0][3].AsText(), "2026-03-05 10:00:00");
  EXPECT_EQ(rows.rows[0][4].AsInteger(), 0);
  EXPECT_EQ(rows.rows[0][6].AsText(), "不要了");
  EXPECT_EQ(rows.rows[0][7].AsText(), "WAIT_SELLER_AGREE");
  EXPECT_EQ(rows.rows[0][8].AsText(), "颜色:红");
  EXPECT_EQ(rows.rows[0][9].AsText(), "S1");
  EXPECT_EQ(rows.rows[0][10].AsInteger(), 7);
  EXPECT_EQ(rows.rows[0][11].AsText(), "10");
  EXPECT_EQ(rows.rows[1][1].AsText(), "买家02");
  EXPECT_EQ(rows.rows[1][2].AsText(), "0");
  EXPECT_TRUE(rows.rows[1][3].IsNull());
  EXPECT_EQ(rows.rows[1][4].AsInteger(), 1);
  EXPECT_EQ(rows.rows[1][5].AsText(), "invalid-sessionkey 请退款");
  EXPECT_EQ(One("SELECT SessionKey FROM sTaoBao_Shop WHERE ShopNo =7"), "stored-key");
  EXPECT_EQ(Lines("150000000000000002 0正在下载！"), 1);
}

TEST_F(TaobaoRefundsTest, AnExpiryAnswerClearsTheTokenAndWritesNothing) {
  list_answer_ =
      R"({"error_response":{"code":27,"msg":"Invalid session","sub_code":"invalid-sessionkey"}})";
  ctx_.refund_page.set_number(1);
  Run();
  EXPECT_EQ(One("SELECT SessionKey FROM sTaoBao_Shop WHERE ShopNo =7"), "");
  EXPECT_EQ(One("SELECT taobao_user_id FROM sTaoBao_Shop WHERE ShopNo =7"),
            "是否过期？请重新授权！");
  EXPECT_EQ(edb_.Count("sTaoBao_RefundsOrder"), 0);
  EXPECT_EQ(Lines(*list_answer_), 1);
}

TEST_F(TaobaoRefundsTest, AFailedDecryptionStoresTheNickAsSentAndTheNextRunDeciphersIt) {
  refunds_ = {Refund("150000000000000001", {{"buyer_nick", std::string(40, 'E')}})};
  fail_decryption_ = true;
  Run();
  EXPECT_EQ(One("SELECT buyer_nick FROM sTaoBao_RefundsOrder"), std::string(40, 'E'));
  ASSERT_EQ(Exec("INSERT INTO dTaobaoRefundsOrder(RelCode, RefundId, BuyerNick, IsChkIn) VALUES "
                 "(1, '150000000000000001', 'old', 0)"),
            "");
  fail_decryption_ = false;
  Run();
  EXPECT_EQ(One("SELECT buyer_nick FROM sTaoBao_RefundsOrder"), "买家01");
  EXPECT_EQ(One("SELECT BuyerNick FROM dTaobaoRefundsOrder"), "买家01");
}

// However the nick's decryption brings nothing usable, the refund is staged with the nick as
// the platform sent it and one line says so: the exchange's own when nothing came back, else
// one naming the shop and the refund, and whether a later download sends the nick again.
TEST_F(TaobaoRefundsTest, ANickDecryptionThatBringsNothingUsableLeavesOneLine) {
  const std::string id = "150000000000000001";
  const std::string cipher(40, 'E');
  const std::string unread = "：【店7】" + id + " 买家信息解密失败（解密回答无法读取），保持加密";
  const std::string whole =
      R"([{"tid":"150000000000000002","receiver_name":"","buyer_nick":"买家",)"
      R"("receiver_mobile":"","receiver_phone":"","receiver_address":"",)"
      R"("buyer_alipay_no":""}])";
  const std::string cut = R"([{"tid":"150000000000000001","receiver_name":"","buyer_nick":"买)";
  struct Case {
    const char* name;
    bool request_fails;
    std::string answer;
    std::string nick;
    std::string line;  // the failure line without its time stamp; a prefix when it names a call
  };
  const Case cases[] = {
      {"request failed", true, "", cipher, "：【店7】请求没有收到可用的回答"},
      {"answer not JSON", false, cut, cipher, unread + "，下次重试"},
      {"another refund's answer", false, whole, cipher, unread + "，下次重试"},
      {"the platform's error", false,
       R"({"error_response":{"code":15,"msg":"Remote service error"}})", cipher,
       unread + "，下次重试"},
      // A nick too short to be the cipher is not sent again by a later download.
      {"short nick, answer not JSON", false, cut, "~nick~~", unread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Exec("DELETE FROM sTaoBao_RefundsOrder"), "");
    log_.ClearProgress();
    fail_decryption_ = c.request_fails;
    decryption_answer_ = c.answer;
    refunds_ = {Refund(id, {{"buyer_nick", c.nick}})};
    Run();
    EXPECT_EQ(One("SELECT buyer_nick FROM sTaoBao_RefundsOrder"), c.nick);
    const std::vector<std::string> failures = test::FailureLines(log_);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(c.request_fails ? StartsWith(failures[0], c.line) : failures[0] == c.line)
        << failures[0];
  }
}

// A stored refund changed on the platform, with its ERP refund order checked in or not, and
// the detail following the header only while JJRefundsTime is on.
TEST_F(TaobaoRefundsTest, StoredRefundUpdatesStagingAndOpenErpRows) {
  struct Case {
    int checked_in;
    bool jj;
    bool header_changes;
    bool detail_changes;
  };
  const Case cases[] = {
      {0, false, true, true},
      {1, false, false, true},
      {0, true, true, true},
      {1, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("IsChkIn " + std::to_string(c.checked_in) + (c.jj ? " jj" : ""));
    ASSERT_EQ(Exec("DELETE FROM sTaoBao_RefundsOrder\rDELETE FROM dTaobaoRefundsOrder\rDELETE "
                   "FROM dTaobaoRefundsOrderDtl"),
              "");
    refunds_ = {Refund("150000000000000001")};
    Run();
    ASSERT_EQ(Exec("INSERT INTO dTaobaoRefundsOrder(RelCode, RefundId, reason, Pdesc, RefundFee, "
                   "IsChkIn, IsAccount) VALUES (1, '150000000000000001', '拍错了', '不要了', 10, " +
                   std::to_string(c.checked_in) +
                   ", 0)\rINSERT INTO dTaobaoRefundsOrderDtl(mRelCode, RefundId, reason, Pdesc, "
                   "RefundFee) VALUES (1, '150000000000000001', '拍错了', '不要了', 10)"),
              "");
    refunds_ = {Refund("150000000000000001", {{"reason", "质量问题 'O'Neil'"},
                                              {"desc", "坏了"},
                                              {"refund_fee", "8.50"},
                                              {"status", "SELLER_REFUSE_BUYER"},
                                              {"modified", "2026-03-05 11:00:00"},
                                              {"refund_version", 1741143600000}})};
    RefundCall call;
    call.jj_refunds = c.jj;
    Run(call);
    auto staged = Rows(
        "SELECT reason, Pdesc, refund_fee, status, old_status, modified, refund_version "
        "FROM sTaoBao_RefundsOrder");
    ASSERT_EQ(staged.rows.size(), 1u);
    EXPECT_EQ(staged.rows[0][0].AsText(), "质量问题 'O'Neil'");
    EXPECT_EQ(staged.rows[0][1].AsText(), "坏了");
    EXPECT_EQ(staged.rows[0][2].AsText(), "8.5");
    EXPECT_EQ(staged.rows[0][3].AsText(), "SELLER_REFUSE_BUYER");
    EXPECT_EQ(staged.rows[0][4].AsText(), "SELLER_REFUSE_BUYER");
    EXPECT_EQ(staged.rows[0][5].AsText(), "2026-03-05 11:00:00");
    EXPECT_EQ(staged.rows[0][6].AsText(), "1741143600000");
    EXPECT_EQ(One("SELECT reason FROM dTaobaoRefundsOrder"),
              c.header_changes ? "质量问题 'O'Neil'" : "拍错了");
    EXPECT_EQ(One("SELECT RefundFee FROM dTaobaoRefundsOrder"), c.header_changes ? "8.5" : "10");
    EXPECT_EQ(One("SELECT Pdesc FROM dTaobaoRefundsOrderDtl"),
              c.detail_changes ? "坏了" : "不要了");
  }
}

TEST_F(TaobaoRefundsTest, ReapplicationClearsTheErpReferenceOnlyWhenAllItsTermsHold) {
  struct Case {
    const char* name;
    bool jj;
    int account;          // IsAccount of the linked ERP refund order
    const char* refused;  // its RefusedStatus
    int64_t version;      // the platform's refund_version now
    bool cleared;
  };
  const int64_t kStored = 1741140000000;
  const Case cases[] = {
      {"refused and applied again", true, 1, "拒绝退款", 1741150000000, true},
      {"option off", false, 1, "拒绝退款", 1741150000000, false},
      {"same version", true, 1, "拒绝退款", kStored, false},
      {"not accounted", true, 0, "拒绝退款", 1741150000000, false},
      {"not refused", true, 1, "", 1741150000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Exec("DELETE FROM sTaoBao_RefundsOrder\rDELETE FROM dTaobaoRefundsOrder\rDELETE "
                   "FROM dTaobaoRefundsOrderDtl"),
              "");
    refunds_ = {Refund("150000000000000001", {{"refund_version", kStored}})};
    Run();
    ASSERT_EQ(Exec("UPDATE sTaoBao_RefundsOrder SET tradeno ='TH0001'\rINSERT INTO "
                   "dTaobaoRefundsOrder(RelCode, RefundId, IsChkIn, IsAccount, RefusedStatus) "
                   "VALUES (5, '150000000000000001', 1, " +
                   std::to_string(c.account) + ", " + SqlLiteral(c.refused) +
                   ")\rINSERT INTO dTaobaoRefundsOrderDtl(mRelCode, RefundId) VALUES (5, "
                   "'150000000000000001')"),
              "");
    refunds_ = {Refund("150000000000000001", {{"refund_version", c.version}})};
    RefundCall call;
    call.jj_refunds = c.jj;
    Run(call);
    EXPECT_EQ(One("SELECT tradeno FROM sTaoBao_RefundsOrder"), c.cleared ? "" : "TH0001");
  }
}

// The shipment-cancel notice through the registered routine, which reads the shop owner's
// rule from sTaoBao_AG: each check failing alone sends nothing; all holding sends one notice.
TEST_F(TaobaoRefundsTest, ShipmentCancelNoticeNeedsAllSevenChecks) {
  struct Case {
    const char* name;
    api::Json change;
    bool rule = true;
    const char* erp_sql = "";
    const char* line = "";  // the check named on the progress pane
  };
  const std::string tid = "4101000000000000100";
  const Case cases[] = {
      {"all hold", api::Json::object()},
      {"shipped", {{"order_status", "WAIT_BUYER_CONFIRM_GOODS"}}, true, "", "订单不是等待卖家发货"},
      {"seller agreed", {{"status", "WAIT_BUYER_RETURN_GOODS"}}, true, "", "订单不是等待卖家发货"},
      {"no rule", api::Json::object(), false, "", "没有推AG设置"},
      {"amount equal to the limit", {{"refund_fee", "50.00"}}, true, "", "退款金额不低于"},
      {"reason not listed", {{"reason", "质量问题"}}, true, "", "退款原因不在"},
      {"empty reason", {{"reason", ""}}, true, "", "退款原因不在"},
      {"title not listed", {{"title", "电饭煲"}}, true, "", "商品标题不在"},
      {"sales order checked in", api::Json::object(), true,
       "INSERT INTO dTaoBaoPdtOdr(RelCode, IsChkIn) VALUES (77, 1)\rINSERT INTO "
       "dTaobaoPdtOdrDtl(mRelCode, tid) VALUES (77, '4101000000000000100')",
       "ERP订单已审核"},
      {"fee order checked in", api::Json::object(), true,
       "INSERT INTO dTaoBaoPdtOdr(RelCode, IsChkIn) VALUES (78, 1)\rINSERT INTO "
       "dTaoBaoPdtOdrDtlOthrFee(mRelCode, tid) VALUES (78, '4101000000000000100')",
       "ERP订单（其他费用）已审核"},
  };
  const Routine* routine = ProductRoutines().Find("DownloadTaobaoRefunds");
  ASSERT_TRUE(routine != nullptr && routine->built());
  for (const bool dry_run : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dry_run ? " (dry run)" : ""));
      ASSERT_EQ(Exec("DELETE FROM sTaoBao_RefundsOrder\rDELETE FROM sTaoBao_RefundsAG\rDELETE "
                     "FROM sTaoBao_AG\rDELETE FROM dTaoBaoPdtOdr\rDELETE FROM "
                     "dTaobaoPdtOdrDtl\rDELETE FROM dTaoBaoPdtOdrDtlOthrFee"),
                "");
      if (c.rule) {
        ASSERT_EQ(Exec("INSERT INTO sTaoBao_AG(RefundFee, reason, title) VALUES (50, "
                       "'拍错了;不想要了', '保温杯 水杯')"),
                  "");
      }
      if (*c.erp_sql) {
        ASSERT_EQ(Exec(c.erp_sql), "");
      }
      // An open sales order of the trade: its reference goes with the notice's row.
      ASSERT_EQ(Exec("INSERT INTO dTaoBaoPdtOdr(RelCode, IsChkIn) VALUES (9, 0)\rINSERT INTO "
                     "dTaobaoPdtOdrDtl(mRelCode, tid) VALUES (9, '4101000000000000199')"),
                "");
      relay_.requests.clear();
      log_.ClearProgress();
      refunds_ = {Refund("150000000000000001", c.change)};
      RoutineRequest request;
      request.window =
          kit::Window{*ParseDateTime("2026-03-05 00:00:00"), *ParseDateTime("2026-03-05 12:00:00")};
      request.status = "WAIT_SELLER_AGREE";
      request.dry_run = dry_run;
      routine->run(ctx_, request);

      const bool sent = std::string(c.name) == "all hold" && !dry_run;
      const auto notices = relay_.Of("taobao.rdc.aligenius.sendgoods.cancel");
      ASSERT_EQ(notices.size(), sent ? 1u : 0u);
      EXPECT_EQ(edb_.Count("sTaoBao_RefundsAG"), sent ? 1 : 0);
      EXPECT_EQ(edb_.Count("sTaoBao_RefundsOrder"), 1);
      if (sent) {
        auto p = api::ParseJson(notices[0].Item("param"));
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(
            *p,
            api::Json({{"refund_id", "150000000000000001"}, {"status", "SUCCESS"}, {"tid", tid}}));
        auto ag = Rows(
            "SELECT IsFromSource, shopno, refund_id, buyer_nick, refund_fee, tradeno "
            "FROM sTaoBao_RefundsAG");
        EXPECT_EQ(ag.rows[0][0].AsInteger(), 1);
        EXPECT_EQ(ag.rows[0][1].AsInteger(), 7);
        EXPECT_EQ(ag.rows[0][2].AsText(), "150000000000000001");
        EXPECT_EQ(ag.rows[0][3].AsText(), "买家01");
        EXPECT_EQ(ag.rows[0][4].AsText(), "10");
        EXPECT_EQ(Lines("成功推AG："), 1);
      } else if (std::string(c.name) == "all hold") {
        EXPECT_EQ(Lines("试运行，未发送推AG："), 1);
      } else {
        EXPECT_EQ(Lines(c.line), 1);
      }
    }
  }
}

TEST_F(TaobaoRefundsTest, TheNoticeRowFollowsTheRefundNumberThePlatformReturned) {
  auto refund = Refund("150000000000000001");
  EXPECT_EQ(RefundsAgInsertText(7, "150000000000000001", "150000000000000001", "买家", refund, "9"),
            "INSERT INTO sTaoBao_RefundsAG(IsFromSource,shopno,refund_id,buyer_nick,refund_fee,"
            "tradeno)VALUES (1,7,'150000000000000001','买家','10.00','9')");
  EXPECT_EQ(RefundsAgInsertText(7, "150000000000000999", "150000000000000001", "买家", refund, "9"),
            "INSERT INTO sTaoBao_RefundsAG(IsFromSource,shopno,refund_id)VALUES (1,7,"
            "'150000000000000999')");
}

TEST_F(TaobaoRefundsTest, PagesOnTheRefundCounterAndEveryCallStartsAtPageOne) {
  for (int i = 0; i < 85; ++i) refunds_.push_back(Refund(std::to_string(150000000000000100 + i)));
  RefundCall call;
  Run(call);
  auto pages = [&] {
    std::vector<std::string> out;
    for (const auto& r : relay_.Of("taobao.refunds.receive.get")) out.push_back(r.Item("page_no"));
    return out;
  };
  EXPECT_EQ(pages(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(ctx_.refund_page.number(), 1);
  EXPECT_EQ(edb_.Count("sTaoBao_RefundsOrder"), 85);
  // The pass sends no window; the status goes as asked.
  const auto first = relay_.Of("taobao.refunds.receive.get").front();
  EXPECT_EQ(first.params.count("start_modified"), 0u);
  EXPECT_EQ(first.Item("status"), "WAIT_SELLER_AGREE");
  EXPECT_EQ(first.Item("fields"), kRefundFields);

  // Another shop after a call that ended in the middle of its pages.
  relay_.requests.clear();
  ctx_.refund_page.set_number(3);
  SetShop("8");
  refunds_.resize(30);
  call.window =
      kit::Window{*ParseDateTime("2026-03-05 00:00:00"), *ParseDateTime("2026-03-05 12:00:00")};
  Run(call);
  EXPECT_EQ(pages(), (std::vector<std::string>{"1"}));
  const auto windowed = relay_.Of("taobao.refunds.receive.get").front();
  EXPECT_EQ(windowed.Item("start_modified"), "2026-03-05 00:00:00");
  EXPECT_EQ(windowed.Item("end_modified"), "2026-03-05 12:00:00");
}

TEST_F(TaobaoRefundsTest, AnswersThatEndThePageWriteNothingAndKeepTheCounter) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    const char* line;
  };
  const Case cases[] = {
      {"nothing came back", "", kEmptyRefundAnswerLine},
      {"no response member", R"({"other":1})", R"({"other":1})"},
      {"no total", R"({"refunds_receive_get_response":{}})",
       R"({"refunds_receive_get_response":{}})"},
      {"zero total", R"({"refunds_receive_get_response":{"total_results":0}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.ClearProgress();
    list_answer_ = c.answer;
    ctx_.refund_page.set_number(1);
    Run();
    EXPECT_EQ(edb_.Count("sTaoBao_RefundsOrder"), 0);
    EXPECT_EQ(Lines("OK！"), 0);
    if (*c.line) {
      EXPECT_EQ(Lines(c.line), 1);
    }
  }
}

}  // namespace
}  // namespace ob::refunds
