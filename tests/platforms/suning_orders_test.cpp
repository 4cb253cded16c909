/*
 * Drives the Suning order download against a scripted relay and an embedded database, then checks
 * the requests sent, the rows staged and the lines logged. A status word is parsed into a query,
 * the download pages through the listing, and orders that are to be staged get a note request
 * first. The fixture answers through one handler that consults a test's script before its own
 * small gateway, so a test can replace a single answer and leave the rest working. Database, log
 * and recorded requests last for a whole test, so table-driven cases clear what they count before
 * each run.
 */
#include "platforms/suning_orders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "tests/support/fakes.h"

namespace ob::platforms {
namespace {

using test::EmbeddedDb;
using test::FakeRelay;
using test::RelayRequest;

// The log test searches for these two texts, so they are long and distinctive enough that a match
// can't be a coincidence.
const char* kAppSecret = "SuningSecret-0a1b2c3d4e5f";
const char* kToken = "SuningToken-9f8e7d6c5b4a39281706";

// The offset of 1000 keeps codes the same length for i from 0 to 8999: Code(3) is "30001001003".
std::string Code(int i) { return "3000100" + std::to_string(1000 + i); }

// One order line as the gateway sends it, with amounts and counts as text. The line number is the
// order code plus "01", so a test needing a second line in the same order must overwrite it, as
// the finished-lines test does.
api::Json Line(const std::string& code, const std::string& status) {
  return {{"orderLineStatusChangeTime", "2026-03-05 09:00:00"},
          {"invCode", "INV1"},
          {"orderLineNumber", code + "01"},
          {"productCode", "100000001"},
          {"itemCode", "SN-1"},
          {"productName", "苏宁商品"},
          {"unitPrice", "12.50"},
          {"payAmount", "12.50"},
          {"saleNum", "2"},
          {"orderLineStatus", status},
          {"coupontotalMoney", "0.00"},
          {"vouchertotalMoney", "0.00"},
          {"returnOrderFlag", "0"},
          {"transportFee", "0.00"},
          {"receivezipCode", "210000"},
          {"hwgFlag", "0"},
          {"disType", "01"},
          {"orderchannel", "PC"},
          {"prmtcode", ""}};
}

// An order with one line, both in the same status. The address holds single quotes on purpose:
// unless the staging code escapes them, the insert breaks, and the paging test reads the address
// back.
api::Json Order(int i, const std::string& status = "10") {
  const std::string code = Code(i);
  return {{"orderCode", code},
          {"orderTotalStatus", status},
          {"userName", "sn" + std::to_string(i)},
          {"customerName", "顾客" + std::to_string(i)},
          {"provinceName", "江苏省"},
          {"customerAddress", "南京市玄武区 'O'Neil' 路"},
          {"mobNum", "13800000000"},
          {"orderSaleTime", "2026-03-05 08:00:00"},
          {"sellerOrdRemark", "卖家"},
          {"buyerOrdRemark", "买家留言"},
          {"evaluationMark", "0"},
          {"payType", "在线支付"},
          {"payTotalAmount", "25.00"},
          {"orderDetail", api::Json::array({Line(code, status)})}};
}

// The total is passed apart from the orders because a page holds just a slice: page 3 of 25 orders
// lists 5 but still reports "25".
api::Json Listing(const std::vector<api::Json>& orders, size_t total) {
  return {{"sn_responseContent",
           {{"sn_head", {{"totalSize", std::to_string(total)}}},
            {"sn_body", {{"orderQuery", orders}}}}}};
}

// A small Suning gateway: the orders of `orders_` page by page, notes from `notes_`; a
// script may answer first.
class SuningOrdersTest : public ::testing::Test {
 protected:
  // The context is given the same relay key as the fake relay. A page size of 10 is what makes 25
  // orders take three pages.
  void SetUp() override {
    ctx_ = std::make_unique<DownloadContext>(edb_.db(), relay_, log_, waiter_, clock_, "RelayKey");
    db::ShopRecord shop;
    shop.AppKey = "suning-app";
    shop.AppSecret = kAppSecret;
    shop.SessionKey = kToken;
    shop.SessionUrl = "http://suning.invalid/api/http/sopRequest";
    shop.ShopNo = "12";
    shop.ShopName = "苏宁店";
    ctx_->SetShop(shop);
    DownloadOptions options;
    options.page_size = 10;
    ctx_->ApplyOptions(options);
  }

  // A script that returns nullopt passes the request on to the gateway below, while an empty
  // string counts as an answer and is sent as it is. Tests rely on the difference to break one
  // request and leave others alone.
  std::optional<std::string> Answer(const RelayRequest& r) {
    if (script_) {
      if (auto a = script_(r)) return a;
    }
    const api::Json body = api::Json::parse(r.body);
    const api::Json& sn = body["sn_request"]["sn_body"];
    if (r.method() == kSuningNoteMethod) {
      const std::string code = sn["orderNote"]["orderCode"];
      auto it = notes_.find(code);
      if (it == notes_.end()) {
        // An order without a note gets an error object, not an empty note. The download must take
        // this as "no note" and still stage the order.
        return R"({"sn_responseContent":{"sn_error":{"error_code":"biz.handler.data-get:no-result"}}})";
      }
      return api::Json({{"sn_responseContent",
                         {{"sn_body",
                           {{"orderNote",
                             {{"orderCode", code},
                              {"noteContent", it->second},
                              {"colorMarkFlag", "1"}}}}}}}})
          .dump();
    }
    const api::Json& q = sn["orderQuery"];
    // Both members are read as strings, so a request sending them as JSON numbers throws here
    // instead of passing unnoticed.
    const int no = std::stoi(q["pageNo"].get<std::string>());
    const int size = std::stoi(q["pageSize"].get<std::string>());
    std::vector<api::Json> page;
    // Pages count from 1. With 25 orders and size 10, page 3 covers indexes 20 to 29 and stops at
    // 24; a page past the end is empty but carries the full total.
    for (int i = (no - 1) * size; i < no * size && i < static_cast<int>(orders_.size()); ++i) {
      page.push_back(orders_[i]);
    }
    return Listing(page, orders_.size()).dump();
  }

  // The window is the 24 hours ending at the fixture clock's time. A failed ASSERT leaves this
  // helper but not the calling test, which goes on to its own checks.
  void Run(const std::string& word) {
    auto query = ParseSuningStatusWord(word);
    ASSERT_TRUE(query) << word;
    DownloadSuningOrders(*ctx_, *query, {{2026, 3, 4, 10, 0, 0}, {2026, 3, 5, 10, 0, 0}});
  }

  std::vector<api::Json> Bodies(const std::string& method) {
    std::vector<api::Json> out;
    for (const auto& r : relay_.Of(method)) out.push_back(api::Json::parse(r.body));
    return out;
  }

  // Returns the first column of the first row. The two markers keep a missing row, a NULL and an
  // empty text apart, so a test can tell "not staged" from "staged without this value".
  std::string One(const std::string& query) {
    auto rows = edb_.Rows(query);
    if (rows.rows.empty()) return "<no row>";
    return rows.rows[0][0].IsNull() ? "<null>" : rows.rows[0][0].AsText();
  }

  EmbeddedDb edb_;
  MemoryActivityLog log_;
  RecordingWaiter waiter_;
  FakeClock clock_{FromChinaTime({2026, 3, 5, 10, 0, 0})};
  std::vector<api::Json> orders_;
  std::map<std::string, std::string> notes_;
  FakeRelay::Handler script_;
  // The handler reads script_, orders_ and notes_ at the time of each request, so tests may change
  // them between runs without rebuilding the relay.
  FakeRelay relay_{"RelayKey", [this](const RelayRequest& r) { return Answer(r); }};
  // Declared last, so it is destroyed before the database, relay, log and clock it was built with.
  std::unique_ptr<DownloadContext> ctx_;
};

TEST(SuningStatusWord, NamesTheMethodAndTheMember) {
  struct Case {
    const char* word;
    std::optional<std::pair<std::string, std::string>> method_member;
    const char* status;
  };
  // A bare number means the order query's orderStatus, with blanks around it dropped. An unknown
  // member name, a missing value and an empty word all give no query.
  const Case cases[] = {
      {"orderLineStatus=10", {{kSuningLineQueryMethod, "orderLineStatus"}}, "10"},
      {"orderLineStatus=30", {{kSuningLineQueryMethod, "orderLineStatus"}}, "30"},
      {"orderStatus=30", {{kSuningOrderQueryMethod, "orderStatus"}}, "30"},
      {" 10 ", {{kSuningOrderQueryMethod, "orderStatus"}}, "10"},
      {"orderState=10", std::nullopt, ""},
      {"orderStatus=", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    auto q = ParseSuningStatusWord(c.word);
    ASSERT_EQ(q.has_value(), c.method_member.has_value());
    if (!q) continue;
    EXPECT_EQ(q->method, c.method_member->first);
    EXPECT_EQ(q->status_member, c.method_member->second);
    EXPECT_EQ(q->status, c.status);
  }
}

TEST_F(SuningOrdersTest, BothMethodsPageThroughAndStageWhatEachCarries) {
  struct Case {
    const char* word;
    const char* method;
    const char* member;
    bool remarks;      // the order-status query carries the remarks
    bool change_time;  // the line-status query the line change time
  };
  const Case cases[] = {
      {"orderLineStatus=10", kSuningLineQueryMethod, "orderLineStatus", false, true},
      {"orderStatus=10", kSuningOrderQueryMethod, "orderStatus", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    // ExecBatch takes statements separated by \r. Without this reset the second case would find
    // its orders already staged and skip them.
    ASSERT_EQ(edb_.db().ExecBatch("DELETE FROM sSuning_Trades\rDELETE FROM sSuning_Order\r"
                                  "DELETE FROM sSuning_TradesrNote"),
              "");
    relay_.requests.clear();
    orders_.clear();
    for (int i = 0; i < 25; ++i) orders_.push_back(Order(i));
    notes_ = {{Code(3), "加急 'O'Neil'"}};
    Run(c.word);

    auto lists = Bodies(c.method);
    ASSERT_EQ(lists.size(), 3u);
    for (int p = 0; p < 3; ++p) {
      const api::Json& q = lists[p]["sn_request"]["sn_body"]["orderQuery"];
      EXPECT_EQ(q["pageNo"], std::to_string(p + 1));
      EXPECT_EQ(q["pageSize"], "10");
      EXPECT_EQ(q[c.member], "10");
      EXPECT_EQ(q["startTime"], "2026-03-04 10:00:00");
      EXPECT_EQ(q["endTime"], "2026-03-05 10:00:00");
      // Exactly the five members checked above; an extra one, such as the other method's status
      // member, would fail here.
      EXPECT_EQ(q.size(), 5u);
    }
    // The counter is back at 1 after the last page, ready for the next download.
    EXPECT_EQ(ctx_->page.number(), 1);
    // One note request per order over all three pages, though just one order has a note; the 24
    // "no-result" answers add no note row and hold no order back.
    EXPECT_EQ(relay_.Of(kSuningNoteMethod).size(), 25u);
    EXPECT_EQ(edb_.Count("sSuning_Trades"), 25);
    EXPECT_EQ(edb_.Count("sSuning_Order"), 25);
    EXPECT_EQ(edb_.Count("sSuning_TradesrNote"), 1);
    EXPECT_EQ(
        One("SELECT noteContent FROM sSuning_TradesrNote WHERE nOrderCode ='" + Code(3) + "'"),
        "加急 'O'Neil'");
    const std::string where = " WHERE orderCode ='" + Code(4) + "'";
    EXPECT_EQ(One("SELECT shopno FROM sSuning_Trades" + where), "12");
    EXPECT_EQ(One("SELECT customerAddress FROM sSuning_Trades" + where),
              "南京市玄武区 'O'Neil' 路");
    // Sent as "25.00" but read back as "25": the stored amount doesn't keep the text's trailing
    // zeros.
    EXPECT_EQ(One("SELECT payTotalAmount FROM sSuning_Trades" + where), "25");
    // The gateway sends the same order, remarks and change time included, for both methods. The
    // NULLs here and below therefore come from what the download chooses to store per method, not
    // from a gap in the answer.
    EXPECT_EQ(One("SELECT buyerOrdRemark FROM sSuning_Trades" + where),
              c.remarks ? "买家留言" : "<null>");
    EXPECT_EQ(One("SELECT orderLineStatusChangeTime FROM sSuning_Order WHERE sOrderCode ='" +
                  Code(4) + "'"),
              c.change_time ? "2026-03-05 09:00:00" : "<null>");
    EXPECT_EQ(One("SELECT productName FROM sSuning_Order WHERE sOrderCode ='" + Code(4) + "'"),
              "苏宁商品");
  }
}

TEST_F(SuningOrdersTest, FailureIsReadFromTheAnswerNotFromWordsInsideIt) {
  // Words that look like failures, placed inside ordinary values: a search of the raw text would
  // reject this good page.
  api::Json with_error = Order(1);
  with_error["orderDetail"][0]["productName"] = "error 保温杯";
  with_error["buyerOrdRemark"] = "sn_error error_response";
  struct Case {
    const char* name;
    std::string answer;
    int64_t staged;
  };
  const Case cases[] = {
      {"error in product name and remark", Listing({with_error}, 1).dump(), 1},
      {"sn_error", R"({"sn_responseContent":{"sn_error":{"error_code":"x","error_msg":"y"}}})", 0},
      {"error_response", R"({"error_response":{"code":"x"},"sn_responseContent":{}})", 0},
      {"error code in sn_head",
       R"({"sn_responseContent":{"sn_head":{"totalSize":"1","errorCode":"sys.busy"},)"
       R"("sn_body":{"orderQuery":[{"orderCode":"1"}]}}})",
       0},
      {"no sn_responseContent", R"({"sn_head":{"totalSize":"1"}})", 0},
      {"not JSON", "<html>502</html>", 0},
      {"no totalSize", R"({"sn_responseContent":{"sn_head":{},"sn_body":{"orderQuery":[]}}})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that the order staged by the first case isn't counted in the failing ones.
    // sSuning_Order is left alone, because the check after the loop reads the first case's line
    // from it.
    ASSERT_EQ(edb_.db().ExecBatch("DELETE FROM sSuning_Trades"), "");
    // Any value other than 1 would do: it makes an untouched counter (3) distinguishable from one
    // set back (1). The script gives the same answer whichever page is asked for.
    ctx_->page.set_number(3);
    log_.ClearProgress();
    script_ = [&](const RelayRequest& r) -> std::optional<std::string> {
      // Note requests go to the gateway, which has no notes here, so the good page can be staged.
      if (r.method() == kSuningNoteMethod) return std::nullopt;
      return c.answer;
    };
    Run("orderLineStatus=10");
    EXPECT_EQ(edb_.Count("sSuning_Trades"), c.staged);
    // A failed page leaves the counter where it was; a finished download sets it back.
    EXPECT_EQ(ctx_->page.number(), c.staged ? 1 : 3);
  }
  EXPECT_EQ(One("SELECT productName FROM sSuning_Order WHERE sOrderCode ='" + Code(1) + "'"),
            "error 保温杯");
}

TEST_F(SuningOrdersTest, NoteFetchKeepsNotesHoldingErrorAndSkipsFailedAnswers) {
  struct Case {
    const char* name;
    std::string answer;
    const char* stored;  // the note stored, or nullptr
    bool not_had = false;
  };
  const Case cases[] = {
      {"note",
       R"({"sn_responseContent":{"sn_body":{"orderNote":{"orderCode":"N1",)"
       R"("noteContent":"error? 已备注","colorMarkFlag":"2"}}}})",
       "error? 已备注"},
      {"sn_error", R"({"sn_responseContent":{"sn_error":{"error_code":"no-result"}}})", nullptr},
      {"no sn_body", R"({"sn_responseContent":{"sn_head":{}}})", nullptr},
      {"no orderNote", R"({"sn_responseContent":{"sn_body":{}}})", nullptr},
      // Nothing came back, or an answer cut short: the note could not be had at all.
      {"empty", "", nullptr, true},
      {"cut short", R"({"sn_responseContent":{"sn_body":{"orderNote":{"orderCo)", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = [&](const RelayRequest&) -> std::optional<std::string> { return c.answer; };
    // Three outcomes: an insert statement when there is a note, an empty string when the platform
    // answered without one, and nullopt when no readable answer came. The caller needs the last
    // two apart, since just nullopt makes an order wait.
    const std::optional<std::string> insert = FetchSuningOrderNote(*ctx_, "N1");
    ASSERT_EQ(insert.has_value(), !c.not_had);
    if (c.stored == nullptr) {
      if (insert) {
        EXPECT_EQ(*insert, "");
      }
      continue;
    }
    // The fetch only builds the statement; the row exists once the caller runs it.
    ASSERT_EQ(edb_.db().ExecBatch(*insert), "");
    EXPECT_EQ(One("SELECT noteContent || '|' || colorMarkFlag FROM sSuning_TradesrNote WHERE "
                  "nOrderCode ='N1'"),
              std::string(c.stored) + "|2");
  }
  const auto sent = Bodies(kSuningNoteMethod);
  ASSERT_FALSE(sent.empty());
  // Each level has a single key, so comparing the dumped text doesn't depend on key order.
  EXPECT_EQ(sent[0].dump(), R"({"sn_request":{"sn_body":{"orderNote":{"orderCode":"N1"}}}})");
}

// A staged order is never downloaded again, so one staged without the note it has would
// never get it: an order whose note request brought nothing waits for the next run.
TEST_F(SuningOrdersTest, AnOrderWhoseNoteCouldNotBeHadWaitsForTheNextRun) {
  orders_ = {Order(1), Order(2)};
  notes_[Code(1)] = "加急";
  notes_[Code(2)] = "周末送";
  script_ = [&](const RelayRequest& r) -> std::optional<std::string> {
    if (r.method() != kSuningNoteMethod) return std::nullopt;
    const api::Json body = api::Json::parse(r.body);
    // An empty answer for the second order alone; the first order's note still comes from the
    // gateway.
    if (body["sn_request"]["sn_body"]["orderNote"]["orderCode"] == Code(2)) return "";
    return std::nullopt;
  };
  Run("orderLineStatus=10");
  // group_concat lists all staged codes, so this fails both if the second order was staged and if
  // the first was held back too.
  EXPECT_EQ(One("SELECT group_concat(orderCode) FROM sSuning_Trades"), Code(1));
  EXPECT_THAT(log_.progress(), testing::Contains(testing::HasSubstr("：卖家备注没有取到")));

  // With no script the gateway answers again. The second run must add the waiting order with its
  // note and leave the first one single, hence two rows at the end.
  script_ = nullptr;
  Run("orderLineStatus=10");
  EXPECT_EQ(One("SELECT noteContent FROM sSuning_TradesrNote WHERE nOrderCode ='" + Code(2) + "'"),
            "周末送");
  EXPECT_EQ(edb_.Count("sSuning_Trades"), 2);
}

TEST_F(SuningOrdersTest, FinishedLinesMoveOnlyTheirOwnOrdersRows) {
  // Order A is finished; order B shares A's line number and has a line without one, as has A.
  const std::string a = Code(1), b = Code(2);
  // A's line without a number is stored as NULL and B's as an empty string. A's 02 line is already
  // at 30 with an earlier change time, so a second stamp on it would show.
  ASSERT_EQ(
      edb_.db().ExecBatch(
          "INSERT INTO sSuning_Trades(shopno, orderCode, orderTotalStatus) VALUES (12,'" + a +
          "','20')\rINSERT INTO sSuning_Trades(shopno, orderCode, orderTotalStatus) VALUES (12,'" +
          b + "','20')\r" +
          "INSERT INTO sSuning_Order(sOrderCode, orderLineNumber, orderLineStatus, "
          "orderLineStatusChangeTime) VALUES ('" +
          a + "','" + a + "01','20','2026-03-01 00:00:00')\r" +
          "INSERT INTO sSuning_Order(sOrderCode, orderLineNumber, orderLineStatus, "
          "orderLineStatusChangeTime) VALUES ('" +
          a + "',NULL,'20','2026-03-01 00:00:00')\r" +
          "INSERT INTO sSuning_Order(sOrderCode, orderLineNumber, orderLineStatus, "
          "orderLineStatusChangeTime) VALUES ('" +
          b + "','" + a + "01','20','2026-03-01 00:00:00')\r" +
          "INSERT INTO sSuning_Order(sOrderCode, orderLineNumber, orderLineStatus, "
          "orderLineStatusChangeTime) VALUES ('" +
          b + "','','20','2026-03-01 00:00:00')\r" +
          "INSERT INTO sSuning_Order(sOrderCode, orderLineNumber, orderLineStatus, "
          "orderLineStatusChangeTime) VALUES ('" +
          a + "','" + a + "02','30','2026-03-02 00:00:00')"),
      "");
  api::Json finished = Order(1, "30");
  api::Json blank_line = Line(a, "30");
  // The answer says "" where A's row holds NULL; the update has to treat the two as the same
  // missing number, yet stay within order A.
  blank_line["orderLineNumber"] = "";
  api::Json done_line = Line(a, "30");
  done_line["orderLineNumber"] = a + "02";
  finished["orderDetail"] = {Line(a, "30"), blank_line, done_line};
  orders_ = {finished};

  Run("orderLineStatus=30");

  EXPECT_TRUE(relay_.Of(kSuningNoteMethod).empty()) << "every listed order counts as staged";
  struct Row {
    std::string order, number;
    const char* status;
    const char* changed;
  };
  const Row rows[] = {
      {a, a + "01", "30", "2026-03-05 09:00:00"},  // its line
      {a, "", "30", "2026-03-05 09:00:00"},        // its line without a number
      {a, a + "02", "30", "2026-03-02 00:00:00"},  // already finished: not stamped again
      {b, a + "01", "20", "2026-03-01 00:00:00"},  // another order's line of the same number
      {b, "", "20", "2026-03-01 00:00:00"},        // another order's line without a number
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.order + "/" + r.number);
    // ifnull folds NULL into '', so the key "" finds A's NULL row as well as B's empty one.
    const std::string where = " FROM sSuning_Order WHERE sOrderCode ='" + r.order +
                              "' AND ifnull(orderLineNumber,'') ='" + r.number + "'";
    EXPECT_EQ(One("SELECT orderLineStatus" + where), r.status);
    EXPECT_EQ(One("SELECT orderLineStatusChangeTime" + where), r.changed);
  }
  EXPECT_EQ(One("SELECT orderTotalStatus FROM sSuning_Trades WHERE orderCode ='" + a + "'"), "30");
  EXPECT_EQ(One("SELECT orderTotalStatus FROM sSuning_Trades WHERE orderCode ='" + b + "'"), "20");
}

TEST_F(SuningOrdersTest, StagedAndRepeatedOrdersWriteNothingNew) {
  struct Case {
    const char* word;
    bool prestaged;
  };
  // Already staged on the order pass; the order-status query with "30" (no status moves); an
  // order listed twice on one page.
  const Case cases[] = {
      {"orderLineStatus=10", true}, {"orderStatus=30", false}, {"orderLineStatus=10", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ASSERT_EQ(edb_.db().ExecBatch("DELETE FROM sSuning_Trades\rDELETE FROM sSuning_Order"), "");
    if (c.prestaged) {
      ASSERT_EQ(edb_.db().ExecBatch("INSERT INTO sSuning_Trades(shopno, orderCode, "
                                    "orderTotalStatus) VALUES (12,'" +
                                    Code(5) + "','10')"),
                "");
    }
    relay_.requests.clear();
    log_.ClearProgress();
    // The gateway ignores the status asked for, so both copies arrive in status 30 whatever the
    // word says.
    orders_ = {Order(5, "30"), Order(5, "30")};
    Run(c.word);
    // The condition groups as (prestaged or "orderStatus=30") ? 0 : 1. Only the last case stages
    // anything: its first copy gives one order line and one note request, its second copy nothing.
    const int64_t expected = c.prestaged || std::string(c.word) == "orderStatus=30" ? 0 : 1;
    EXPECT_EQ(relay_.Of(kSuningNoteMethod).size(), static_cast<size_t>(expected));
    EXPECT_EQ(edb_.Count("sSuning_Order"), expected);
    // The prestaged order keeps "10" although the listing says "30": this pass doesn't update an
    // order it already has.
    EXPECT_EQ(One("SELECT orderTotalStatus FROM sSuning_Trades WHERE orderCode ='" + Code(5) + "'"),
              c.prestaged ? "10" : (expected ? "30" : "<no row>"));
    int staged_lines = 0;
    for (const auto& l : log_.progress()) staged_lines += Contains(l, "已经下载！") ? 1 : 0;
    // Each listed copy that isn't staged logs one such line: the second copy alone in the last
    // case, both copies in the other two.
    EXPECT_EQ(staged_lines, expected ? 1 : 2);
  }
}

TEST_F(SuningOrdersTest, NoTokenReachesTheLog) {
  orders_ = {Order(1)};
  script_ = [&](const RelayRequest& r) -> std::optional<std::string> {
    // Shows that the token really travels with the requests, so its absence from the log means
    // something.
    EXPECT_EQ(r.headers.at("access_token"), kToken);
    if (r.method() == kSuningNoteMethod) {
      // The platform echoes the token in its error text, so a log line quoting that text would
      // carry it along.
      return std::string(R"({"sn_responseContent":{"sn_error":{"error_msg":"token )") + kToken +
             R"( invalid"}}})";
    }
    return std::nullopt;
  };
  Run("orderLineStatus=10");
  // Makes sure the run got past the note answer and staged the order; otherwise the log checks
  // could pass on a run that did nothing.
  ASSERT_EQ(edb_.Count("sSuning_Trades"), 1);
  for (const auto& lines : {log_.progress(), log_.errors()}) {
    for (const auto& l : lines) {
      EXPECT_FALSE(Contains(l, kToken)) << l;
      EXPECT_FALSE(Contains(l, kAppSecret)) << l;
    }
  }
}

}  // namespace
}  // namespace ob::platforms
