// The routine kit: answer forms, error signs, the page batch, the paging rule, windows, the
// routine table and the run over a shop list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/envelope.h"
#include "api/requests.h"
#include "core/text.h"
#include "download/exchange.h"
#include "download/page_batch.h"
#include "download/paging.h"
#include "download/routines.h"
#include "tests/support/fakes.h"

namespace ob {
namespace {

using test::EmbeddedDb;
using test::RecordingDatabase;
using testing::HasSubstr;

// Answers every FetchUrl from a list, in order (empty once it runs out).
class ScriptedHttp final : public api::HttpClient {
 public:
  std::string FetchUrl(std::string_view url) override {
    urls.emplace_back(url);
    if (answers.empty()) return {};
    std::string a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  std::string PostJson(const api::JsonPostRequest&) override { return {}; }
  std::vector<std::string> answers;
  std::vector<std::string> urls;
};

struct Fixture {
  RecordingDatabase db;
  ScriptedHttp http;
  MemoryActivityLog log;
  RecordingWaiter waiter;
  FakeClock clock{FromChinaTime(*ParseDateTime("2024-06-01 08:30:00"))};
  DownloadContext ctx{db, http, log, waiter, clock, "RelayKey-kit-test"};
  Fixture() {
    db::ShopRecord shop;
    shop.ShopNo = "7";
    shop.ShopName = "测试店";
    ctx.SetShop(shop);
  }
};

TEST(AnswerFormTest, EachCodingDecodesAndAFailureWritesWhatTheRoutineAsksFor) {
  Fixture f;
  const std::string gbk = *Utf8ToGbk(R"({"msg":"京东订单"})");
  f.http.answers = {api::Base64Encode(gbk), api::Base64Encode("{\"a\":1}"), "{\"plain\":1}",
                    api::Base64Encode("\xFF\xFF\xFF")};
  auto url = [] { return std::string("http://relay/?state=x"); };
  EXPECT_EQ(kit::Fetch(f.ctx, api::FormOf(api::Platform::kJd), url, kit::OnFailure::kSilent),
            R"({"msg":"京东订单"})");
  EXPECT_EQ(kit::Fetch(f.ctx, api::FormOf(api::Platform::kPdd), url, kit::OnFailure::kSilent),
            "{\"a\":1}");
  EXPECT_EQ(kit::Fetch(f.ctx, api::FormOf(api::Platform::kGome), url, kit::OnFailure::kSilent),
            "{\"plain\":1}");
  EXPECT_TRUE(f.log.progress().empty());
  // Not GBK text: the routine's network line, and no answer.
  EXPECT_EQ(kit::Fetch(f.ctx, api::FormOf(api::Platform::kJd), url, kit::OnFailure::kNetworkLine),
            "");
  // The routine's own line, then the kit's line naming the shop and the address.
  ASSERT_EQ(f.log.progress().size(), 2u);
  EXPECT_EQ(f.log.progress()[0], kit::kNetworkFailureLine);
  EXPECT_THAT(f.log.progress()[1], HasSubstr("【测试店】"));
  EXPECT_THAT(f.log.progress()[1], HasSubstr("http://relay/"));
  // A builder that throws: what was received (nothing), then the error.
  auto throwing = []() -> std::string { throw std::runtime_error("签名失败"); };
  EXPECT_EQ(kit::Fetch(f.ctx, api::FormOf(api::Platform::kTaobao), throwing,
                       kit::OnFailure::kAnswerAndError),
            "");
  ASSERT_EQ(f.log.progress().size(), 5u);
  EXPECT_EQ(f.log.progress()[2], "");
  EXPECT_EQ(f.log.progress()[3], "签名失败");
  EXPECT_THAT(f.log.progress()[4], HasSubstr("请求未能生成"));
  EXPECT_EQ(f.http.urls.size(), 4u);  // nothing was sent for the failed build
}

// Nothing fails silently: an exchange that brought nothing leaves a line naming the shop and
// the address, and the shop's tally counts requests, failures, error answers, records staged
// (only once their page committed) and failed batches.
TEST(TallyTest, FailedExchangesLeaveALineAndTheTallyCountsWhatHappened) {
  Fixture f;
  f.http.answers = {"", R"({"error_response":{"msg":"boom"}})"};
  const std::string got = kit::Fetch(
      f.ctx, api::FormOf(api::Platform::kGome),
      [] { return std::string("http://gome.example/api?method=x&sign=1"); },
      kit::OnFailure::kSilent);
  EXPECT_EQ(got, "");
  ASSERT_EQ(f.log.progress().size(), 1u);
  EXPECT_THAT(f.log.progress()[0], HasSubstr("【测试店】"));
  EXPECT_THAT(f.log.progress()[0], HasSubstr("http://gome.example/api"));
  EXPECT_THAT(f.log.progress()[0], testing::Not(HasSubstr("sign=1")));
  EXPECT_THAT(f.log.progress()[0], HasSubstr("】x 请求没有收到可用的回答"))
      << "a direct call is named by the method of its query";
  const kit::Answer error(kit::Fetch(
      f.ctx, api::FormOf(api::Platform::kGome),
      [] { return std::string("http://gome.example/api"); }, kit::OnFailure::kSilent));
  EXPECT_EQ(kit::ResponseObject(f.ctx, error, "list_response", "error_response"), nullptr);

  kit::PageBatch committed;
  kit::LogDownloading(f.ctx, "1");
  kit::LogDownloading(f.ctx, "2");
  kit::LogAlreadyStaged(f.ctx, "3");
  committed.Add("INSERT 1");
  EXPECT_TRUE(kit::RunPageBatch(f.ctx, committed));
  kit::LogDownloading(f.ctx, "4");
  f.db.batch_error = "违反了 UNIQUE KEY 约束";
  EXPECT_FALSE(kit::RunPageBatch(f.ctx, committed));

  const ExchangeTally& t = f.ctx.tally;
  EXPECT_EQ(t.requests, 2);
  EXPECT_EQ(t.failed_exchanges, 1);
  EXPECT_EQ(t.error_answers, 1);
  EXPECT_EQ(t.staged_new, 2);  // the failed page's record is not counted
  EXPECT_EQ(t.refreshed, 1);
  EXPECT_EQ(t.failed_batches, 1);
  EXPECT_TRUE(t.AnyFailure());
  EXPECT_EQ(kit::ShopSummaryLine(f.ctx),
            "：【测试店】本次：请求2次，失败1次，错误回答1次；新下载2条，已下载1条，失败批次1");
}

// The envelope hides the method of a relay request; its failure line names the call anyway,
// and a later direct call without a method does not inherit the earlier name.
TEST(TallyTest, AFailedRelayExchangeNamesItsMethod) {
  Fixture f;
  f.http.answers = {"", ""};
  db::ShopRecord shop;
  shop.ShopNo = "7";
  shop.ShopName = "测试店";
  shop.AppKey = "12345678";
  shop.AppSecret = "secret-secret";
  shop.SessionKey = "session-token-1";
  shop.SessionUrl = "http://relay.example/gw";
  f.ctx.SetShop(shop);
  kit::Fetch(
      f.ctx, api::FormOf(api::Platform::kPdd),
      [&] {
        return api::BuildPddRequest({"type=pdd.order.number.list.get", "page=1"}, f.ctx.auth(),
                                    f.ctx.request_env());
      },
      kit::OnFailure::kSilent);
  kit::Fetch(
      f.ctx, api::FormOf(api::Platform::kGome),
      [] { return std::string("http://gome.example/api?page=1"); }, kit::OnFailure::kSilent);
  ASSERT_EQ(f.log.progress().size(), 2u);
  EXPECT_THAT(f.log.progress()[0], HasSubstr("】pdd.order.number.list.get 请求没有收到可用的回答"));
  EXPECT_THAT(f.log.progress()[0], HasSubstr("http://relay.example/gw"));
  EXPECT_THAT(f.log.progress()[1], HasSubstr("】请求没有收到可用的回答"));
}

TEST(ErrorSignTest, SignsCountInTheErrorObjectOrInAnAnswerThatIsNoJson) {
  const kit::ErrorShape& shape = kit::kTaobaoErrorShape;
  struct Case {
    const char* answer;
    bool has;
  };
  const Case cases[] = {
      {R"({"error_response":{"code":27,"sub_code":"invalid-sessionkey"}})", true},
      {R"({"error_response":{"msg":"x","sub_msg":"invalid-sessionkey expired"}})", true},
      {R"({"trades_sold_increment_get_response":{"buyer_message":"invalid-sessionkey"}})", false},
      {R"({"error_response":{"detail":"invalid-sessionkey"}})", false},
      {"<html>invalid-sessionkey</html>", true},
      {"<html>gateway</html>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(kit::ErrorAnswerHas(kit::Answer(c.answer), shape, "invalid-sessionkey"), c.has);
  }
}

TEST(ErrorSignTest, ExpiryMarksAndReadsOnRepeatsAreBoundedAndEndSignsEnd) {
  const kit::SignTable signs{kit::kTaobaoErrorShape,
                             {{"invalid-sessionkey", kit::SignAction::kMarkExpired},
                              {"超时", kit::SignAction::kWaitAndRepeat, std::chrono::seconds(10)},
                              {"isv.permission", kit::SignAction::kEnd}}};
  const std::string expired = R"({"error_response":{"sub_code":"invalid-sessionkey"}})";
  const std::string timeout = R"({"error_response":{"msg":"API调用服务超时"}})";
  {
    Fixture f;
    int fetches = 0;
    auto answer = kit::FetchWithSigns(f.ctx, signs, [&] {
      ++fetches;
      return expired;
    });
    ASSERT_TRUE(answer.has_value());  // marked, and read on by the routine
    EXPECT_EQ(answer->text, expired);
    EXPECT_EQ(fetches, 1);
    ASSERT_EQ(f.db.batches.size(), 1u);
    EXPECT_EQ(f.db.batches[0], db::ExpiryMark("7"));
  }
  {
    Fixture f;
    f.ctx.options.timeout_retries = 2;
    int fetches = 0, after = 0;
    auto answer = kit::FetchWithSigns(
        f.ctx, signs,
        [&] {
          ++fetches;
          return timeout;
        },
        [&] { ++after; });
    EXPECT_FALSE(answer.has_value());
    EXPECT_EQ(fetches, 3);
    EXPECT_EQ(after, 3);
    EXPECT_EQ(f.waiter.count(), 2);
    EXPECT_EQ(f.waiter.total(), std::chrono::seconds(20));
    EXPECT_EQ(f.log.errors().size(), 2u);
    EXPECT_THAT(f.log.progress(), testing::ElementsAre(timeout));
  }
  {
    Fixture f;
    std::vector<std::string> script = {timeout, R"({"ok_response":{}})"};
    auto answer = kit::FetchWithSigns(f.ctx, signs, [&] {
      std::string a = script.front();
      script.erase(script.begin());
      return a;
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->text, R"({"ok_response":{}})");
    ASSERT_TRUE(answer->json.has_value());
  }
  {
    Fixture f;
    auto answer = kit::FetchWithSigns(f.ctx, signs, [] {
      return std::string(R"({"error_response":{"code":"isv.permission"}})");
    });
    EXPECT_FALSE(answer.has_value());
    EXPECT_TRUE(f.db.batches.empty());
  }
}

TEST(ResponseObjectTest, MembersAndTheirFailureLines) {
  Fixture f;
  const kit::Answer good(R"({"list_response":{"total":"95","items":{"item":[{"id":1}]}}})");
  const api::Json* r = kit::ResponseObject(f.ctx, good, "list_response", "error_response");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(kit::ReadCount(*r, "total"), 95);
  ASSERT_NE(kit::ArrayAt(*r, {"items", "item"}), nullptr);
  EXPECT_EQ(kit::ArrayAt(*r, {"items"}), nullptr);
  EXPECT_EQ(kit::ObjectAt(*r, {"items", "missing"}), nullptr);
  EXPECT_TRUE(f.log.progress().empty());

  const char* failing[] = {R"({"other":1})", R"({"list_response":1})",
                           R"({"list_response":{},"error_response":{}})", "list_response <html>"};
  for (const char* text : failing) {
    SCOPED_TRACE(text);
    EXPECT_EQ(kit::ResponseObject(f.ctx, kit::Answer(text), "list_response", "error_response",
                                  "list_response:"),
              nullptr);
  }
  // An answer that is no JSON (cut short, garbled) is shown, and a line says it was unreadable.
  EXPECT_THAT(f.log.progress(),
              testing::ElementsAre(
                  std::string("list_response:") + R"({"other":1})", R"({"list_response":1})",
                  R"({"list_response":{},"error_response":{}})",
                  HasSubstr("【测试店】回答读取失败（不是完整的JSON）"), "list_response <html>"));
  kit::LogAnswer(f.ctx, kit::Answer(R"({"list_response":{"total":"9)"));
  const auto& lines = f.log.progress();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[lines.size() - 2], HasSubstr("回答读取失败"));
  EXPECT_EQ(lines.back(), R"({"list_response":{"total":"9)");
}

TEST(PageBatchTest, RunsOnceWithItsLinesAndGuardsDuplicates) {
  Fixture f;
  kit::PageBatch batch;
  EXPECT_TRUE(kit::RunPageBatch(f.ctx, batch));  // nothing to run
  EXPECT_TRUE(f.db.batches.empty());
  EXPECT_TRUE(batch.FirstSighting("1001"));
  EXPECT_FALSE(batch.FirstSighting("1001"));
  batch.Add("");
  EXPECT_TRUE(batch.blank());
  batch.Add("INSERT INTO t VALUES (1)");
  EXPECT_EQ(batch.text(), "\r\rINSERT INTO t VALUES (1)");
  EXPECT_TRUE(kit::RunPageBatch(f.ctx, batch));
  f.db.batch_error = "违反了 UNIQUE KEY 约束";
  EXPECT_FALSE(kit::RunPageBatch(f.ctx, batch));
  EXPECT_THAT(f.log.progress(), testing::ElementsAre("OK！", "Fail！"));
  ASSERT_EQ(f.log.errors().size(), 2u);
  EXPECT_THAT(f.log.errors()[1], HasSubstr("Fail：违反了 UNIQUE KEY 约束"));

  kit::ReportList report;
  for (const char* tid : {"1", "2", "3"}) report.Add(tid);
  EXPECT_EQ(report.Text(), "3;2;1;");
}

TEST(PagingTest, PagesWhileRecordsRemainAndEndsBackAtOne) {
  struct Case {
    int64_t total;
    int size;
    std::optional<int> fails_at;  // a page that ends the call early
    int pages;
    int number_after;
  };
  const Case cases[] = {
      {95, 40, std::nullopt, 3, 1},
      {80, 40, std::nullopt, 2, 1},
      {0, 40, std::nullopt, 1, 1},
      {41, 40, std::nullopt, 2, 1},
      {95, 40, 2, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    PageCounter page(c.size);
    RecordingWaiter waiter;
    int pages = 0;
    kit::PageThrough(page, waiter, std::chrono::seconds(4), [&]() -> std::optional<int64_t> {
      ++pages;
      if (c.fails_at && page.number() == *c.fails_at) return std::nullopt;
      return c.total;
    });
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(page.number(), c.number_after);
    EXPECT_EQ(waiter.count(), c.pages - 1);
  }
  // Each counter keeps its own bounds.
  EXPECT_EQ(PageCounter(5).size(), 10);
  EXPECT_EQ(PageCounter(5, kRefundPageBounds).size(), 5);
  EXPECT_EQ(PageCounter(5, kFixedFiftyBounds).size(), 50);
  EXPECT_EQ(PageCounter(0, kRefundPageBounds).size(), 1);
}

TEST(WindowTest, SlicesCoverThePeriodWithoutGapOrOverlap) {
  const ChinaTime from = *ParseDateTime("2024-06-01 00:00:00");
  const kit::Window day{from, *ParseDateTime("2024-06-01 01:10:00")};
  auto slices = kit::Slices(day, 30);
  ASSERT_EQ(slices.size(), 3u);
  EXPECT_EQ(slices[0].FromText(), "2024-06-01 00:00:00");
  EXPECT_EQ(slices[0].ToText(), "2024-06-01 00:30:00");
  EXPECT_EQ(slices[1].FromText(), "2024-06-01 00:30:00");
  EXPECT_EQ(slices[2].ToText(), "2024-06-01 01:10:00");
  EXPECT_EQ(kit::Slices(day, 0).size(), 1u);
  EXPECT_EQ(kit::Slices(kit::Window{from, from}, 30).size(), 1u);
  EXPECT_EQ(kit::WindowBefore(day.to, 70).FromText(), "2024-06-01 00:00:00");
}

TEST(RoutineTableTest, CommandNamesAndPlannedEntriesReplacedByBuiltOnes) {
  const std::pair<const char*, const char*> names[] = {
      {"DownloadTaobaoTrades", "taobao-trades"},
      {"SyncTaobaoTradeStatus", "sync-taobao-trade-status"},
      {"DownloadJdOrders", "jd-orders"},
      {"DownloadVipMpTrades", "vip-mp-trades"},
      {"FetchJdMasterKeys", "fetch-jd-master-keys"},
      {"DownloadTmallSKUStock", "tmall-sku-stock"},
  };
  for (const auto& [name, command] : names) EXPECT_EQ(RoutineCommandName(name), command) << name;

  RoutineTable t;
  t.Plan("DownloadJdOrders", {db::PlatformSource::kJd});
  ASSERT_NE(t.FindCommand("jd-orders"), nullptr);
  EXPECT_FALSE(t.FindCommand("jd-orders")->built());
  Routine built;
  built.name = "DownloadJdOrders";
  built.platforms = {db::PlatformSource::kJd};
  built.run = [](DownloadContext&, const RoutineRequest&) {};
  t.Add(built);
  t.Plan("DownloadJdOrders", {db::PlatformSource::kJd});  // a late plan changes nothing
  ASSERT_EQ(t.all().size(), 1u);
  EXPECT_TRUE(t.Find("DownloadJdOrders")->built());
  EXPECT_TRUE(t.Find("DownloadJdOrders")->Serves(db::PlatformSource::kJd));
  EXPECT_FALSE(t.Find("DownloadJdOrders")->Serves(db::PlatformSource::kTmall));
  EXPECT_EQ(t.FindCommand("taobao-trades"), nullptr);
}

TEST(RoutineTableTest, ARunOverTheShopsTakesTheServedAuthorisedOnesInOrder) {
  EmbeddedDb erp;
  const std::string storage_key = "StorageKey-kit-test";
  db::ShopRegistry registry(erp.db(), Result<std::string>::Ok(storage_key));
  struct Shop {
    int64_t no;
    const char* name;
    db::PlatformSource source;
    bool token;
  };
  const Shop shops[] = {{3, "天猫一店", db::PlatformSource::kTmall, true},
                        {4, "淘宝二店", db::PlatformSource::kTaobao, false},
                        {5, "京东店", db::PlatformSource::kJd, true},
                        {6, "淘宝三店", db::PlatformSource::kTaobao, true}};
  for (const auto& s : shops) {
    db::NewShop n;
    n.ShopName = s.name;
    n.ShopNo = s.no;
    n.AppKey = "key" + std::to_string(s.no);
    n.AppSecret = "secret-" + std::to_string(s.no);
    n.SessionUrl = "http://relay";
    n.ShopSource = s.source;
    ASSERT_EQ(registry.Add(n), "");
    if (s.token) {
      ASSERT_EQ(registry.SaveToken(s.no, "token-" + std::to_string(s.no)), "");
    }
  }
  auto rows = registry.OpenAllShops();
  ASSERT_TRUE(rows.has_value());

  ScriptedHttp http;
  MemoryActivityLog log;
  RecordingWaiter waiter;
  FakeClock clock{FromChinaTime(*ParseDateTime("2024-06-01 08:30:00"))};
  DownloadContext ctx(erp.db(), http, log, waiter, clock, "RelayKey-kit-test");
  Routine routine;
  routine.name = "DownloadTaobaoTrades";
  routine.platforms = {db::PlatformSource::kTaobao, db::PlatformSource::kTmall};
  std::vector<std::string> seen;
  routine.run = [&](DownloadContext& c, const RoutineRequest& r) {
    EXPECT_EQ(c.page.number(), 1);
    c.page.set_number(3);  // a routine that stopped in the middle
    seen.push_back(c.shop().ShopNo + ":" + c.auth().session_key + ":" + r.status);
  };
  const RoutineRequest request{kit::Window{clock.ChinaNow(), clock.ChinaNow()}, "TRADE_FINISHED"};

  ShopsRun run = RunRoutineForShops(ctx, registry, *rows, routine, request);
  EXPECT_THAT(seen, testing::ElementsAre("3:token-3:TRADE_FINISHED", "6:token-6:TRADE_FINISHED"));
  EXPECT_EQ(run.worked, 2);
  EXPECT_EQ(run.skipped, 1);
  EXPECT_EQ(ctx.page.number(), 1);
  EXPECT_THAT(log.AllText(), HasSubstr("淘宝二店"));
  EXPECT_THAT(log.AllText(), testing::Not(HasSubstr("京东店")));
  EXPECT_THAT(log.AllText(), testing::Not(HasSubstr("token-3")));

  seen.clear();
  run = RunRoutineForShops(ctx, registry, *rows, routine, request, 6);
  EXPECT_THAT(seen, testing::ElementsAre("6:token-6:TRADE_FINISHED"));
  EXPECT_EQ(run.worked, 1);
}

}  // namespace
}  // namespace ob
