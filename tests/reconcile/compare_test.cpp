// The comparison of a platform's list with the staged rows, and the staged look-ups on a real
// embedded file.
#include <gtest/gtest.h>

#include "core/time.h"
#include "reconcile/reconcile.h"
#include "shell/routine_table.h"
#include "tests/support/fakes.h"

namespace ob::reconcile {
namespace {

Listed L(std::string number, std::string status, std::string time) {
  Listed l;
  l.number = std::move(number);
  l.status = std::move(status);
  l.time = std::move(time);
  return l;
}

StagedRow S(std::string number, std::string status, std::string time, int64_t shop) {
  return StagedRow{std::move(number), std::move(status), std::move(time), shop};
}

// The pairs keep the order of the findings, so comparing them also checks that order. It follows
// the kind and not the number: 8 comes before 4 in the test below.
std::vector<std::pair<std::string, std::string>> Found(const ShopResult& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Finding& f : r.findings) out.emplace_back(FindingWord(f.kind), f.number);
  return out;
}

// Shop 7 is the one compared. Two trades lie on either side of midnight, 23:59:59 and 00:00:00, so
// a record counted on the wrong day changes both days' figures.
TEST(ReconcileCompare, EachKindOfDifferenceIsCountedOnTheDayOfItsRecord) {
  const std::vector<Listed> listed = {
      L("1", "WAIT_SELLER_SEND_GOODS", "2026-03-04 23:59:59"),  // staged, same status
      L("2", "WAIT_SELLER_SEND_GOODS", "2026-03-04 23:00:00"),  // not staged
      L("3", "WAIT_SELLER_SEND_GOODS", "2026-03-05 00:00:00"),  // staged under shop 9 only
      L("4", "WAIT_SELLER_SEND_GOODS", "2026-03-05 08:00:00"),  // staged with another status
      L("5", "WAIT_SELLER_SEND_GOODS", "2026-03-05 09:00:00"),  // under shop 9 and this shop
  };
  // These rows are looked up by number in any shop. Number 5 has its row under shop 9 first, so
  // the comparison must not stop at the first match and call it another shop's.
  const std::vector<StagedRow> by_number = {
      S("1", "WAIT_SELLER_SEND_GOODS", "2026-03-04 23:59:59", 7),
      S("3", "WAIT_SELLER_SEND_GOODS", "2026-03-05 00:00:00", 9),
      S("4", "TRADE_FINISHED", "2026-03-05 08:00:00", 7),
      S("5", "WAIT_SELLER_SEND_GOODS", "2026-03-05 09:00:00", 9),
      S("5", "WAIT_SELLER_SEND_GOODS", "2026-03-05 09:00:00", 7),
  };
  const std::vector<StagedRow> in_period = {
      S("1", "WAIT_SELLER_SEND_GOODS", "2026-03-04 23:59:59", 7),
      S("8", "WAIT_SELLER_SEND_GOODS", "2026-03-05 10:00:00", 7),  // not listed: reported
      S("9", "TRADE_FINISHED", "2026-03-05 10:00:00", 7),          // a status not asked for
  };
  ShopResult r;
  Compare(listed, by_number, in_period, 7, true, {"WAIT_SELLER_SEND_GOODS"}, r);
  ASSERT_EQ(r.days.size(), 2u);
  EXPECT_EQ(r.days[0], (DayFigures{"2026-03-04", 2, 1, 1, 0, 0, 0}));
  // The second day lists 3, 4 and 5. Two of them, 4 and 5, are staged under shop 7, and none is
  // plainly missing. The last three ones are 3 under another shop, 4 with a different status, and
  // 8, which is not listed. Number 9 is left out because its status was not asked for.
  EXPECT_EQ(r.days[1], (DayFigures{"2026-03-05", 3, 2, 0, 1, 1, 1}));
  EXPECT_EQ(Found(r), (std::vector<std::pair<std::string, std::string>>{{"missing", "2"},
                                                                        {"other-shop", "3"},
                                                                        {"not-on-platform", "8"},
                                                                        {"status-differs", "4"}}));
  // The second finding is number 3, and it carries the shop that does hold the trade.
  EXPECT_EQ(r.findings[1].other_shop, 9);
  // The total takes in number 2, staged nowhere, and number 3, staged only under another shop,
  // although the day figures keep the two apart.
  EXPECT_EQ(r.Missing(), 2);
}

// With the flag false, number 1 gives no finding although "2" and the staged word differ. Number 6
// is reported although its status is not among those asked for, so the flag also turns off the
// filter on staged rows.
TEST(ReconcileCompare, StatusesAreComparedOnlyWhereTheStagedStatusIsThePlatformsWord) {
  const std::vector<Listed> listed = {L("1", "2", "2026-03-05 10:00:00")};
  const std::vector<StagedRow> staged = {S("1", "退款中", "2026-03-05 10:00:00", 7),
                                         S("6", "退款中", "2026-03-05 11:00:00", 7)};
  ShopResult r;
  Compare(listed, staged, staged, 7, false, {"2", "3"}, r);
  EXPECT_EQ(Found(r), (std::vector<std::pair<std::string, std::string>>{{"not-on-platform", "6"}}));

  // A list asked with several states in one word, or with every status, covers each of them.
  ShopResult all;
  // "A,B" is one entry that covers two states: the row with B is reported, the row with C is not.
  Compare({}, {}, {S("6", "B", "2026-03-05 11:00:00", 7), S("7", "C", "2026-03-05 11:00:00", 7)}, 7,
          true, {"A,B"}, all);
  EXPECT_EQ(Found(all),
            (std::vector<std::pair<std::string, std::string>>{{"not-on-platform", "6"}}));
  ShopResult every;
  Compare({}, {}, {S("7", "C", "2026-03-05 11:00:00", 7)}, 7, true, {""}, every);
  EXPECT_EQ(every.findings.size(), 1u);
}

TEST(ReconcileStaged, LooksUpByNumberInAnyShopAndByPeriodInTheShop) {
  test::EmbeddedDb edb;
  std::string batch;
  // 450 trades: the number look-up runs in several statements.
  for (int i = 0; i < 450; ++i) {
    // Odd i belong to shop 7 and even i to shop 9, 225 each. The first ten fall in the first
    // seconds of the day, the rest just after noon. The carriage return separates the statements
    // of the batch.
    batch += "INSERT INTO sTaoBao_Trades(shopno, tid, status, modified) VALUES (" +
             std::string(i % 2 ? "7" : "9") + ", '" + std::to_string(1000 + i) +
             "', 'WAIT_SELLER_SEND_GOODS', '2026-03-05 " + (i < 10 ? "00:00:0" : "12:00:0") +
             std::to_string(i % 10) + "')\r";
  }
  // This number holds a quote, which the look-up by number has to handle. Its time is the last
  // second of the day before, so the look-up by period must leave it out although it belongs to
  // shop 7.
  batch +=
      "INSERT INTO sTaoBao_Trades(shopno, tid, status, modified) VALUES (7, 'x''1', 'A', "
      "'2026-03-04 23:59:59')";
  ASSERT_EQ(edb.db().ExecBatch(batch), "");
  const Lister* lister = ListerFor(Kind::kOrders, db::PlatformSource::kTmall);
  ASSERT_NE(lister, nullptr);

  std::vector<std::string> numbers = {"x'1", "nope"};
  for (int i = 0; i < 450; ++i) numbers.push_back(std::to_string(1000 + i));
  auto rows = StagedByNumber(edb.db(), lister->staged, numbers);
  ASSERT_TRUE(rows.has_value());
  // 452 numbers are asked for and 451 rows come back: the 450 of both shops and x'1. A number that
  // is not staged simply yields no row.
  EXPECT_EQ(rows->size(), 451u);

  const kit::Window day{*ParseDateTime("2026-03-05 00:00:00"),
                        *ParseDateTime("2026-03-05 23:59:59")};
  auto in_day = StagedInPeriod(edb.db(), lister->staged, 7, day);
  ASSERT_TRUE(in_day.has_value());
  // Only the 225 trades with odd i count, because the even ones are shop 9's and x'1 is a second
  // too early.
  EXPECT_EQ(in_day->size(), 225u);
  for (const StagedRow& r : *in_day) {
    EXPECT_EQ(r.shop_no, 7);
    EXPECT_EQ(DayOf(r.time), "2026-03-05") << r.time;
  }
  // A broken table reads as a failed look-up, not as "nothing staged".
  StagedTable broken = lister->staged;
  broken.table = "sNoSuchTable";
  EXPECT_FALSE(StagedInPeriod(edb.db(), broken, 7, day).has_value());
}

TEST(ReconcileListers, EachListFetchesWithABuiltDownloadOfItsPlatforms) {
  using P = db::PlatformSource;
  // A platform with a list of orders belongs in this set. Without a lister the look-up gives null.
  for (P p : {P::kTaobao, P::kTmall, P::kJd, P::kPinduoduo, P::kSuning, P::kVipshop, P::kVipshopMp,
              P::kGome, P::kWebShop}) {
    EXPECT_NE(ListerFor(Kind::kOrders, p), nullptr) << db::PlatformSourceText(p);
  }
  for (const Lister& l : AllListers()) {
    const Routine* routine = ProductRoutines().Find(l.routine);
    // This has to be an ASSERT, since the routine is dereferenced in the next loop. A lister whose
    // routine is unknown, not built or does not serve one of its platforms fails here.
    ASSERT_TRUE(routine != nullptr && routine->built()) << l.routine;
    for (P p : l.platforms) EXPECT_TRUE(routine->Serves(p)) << l.routine;
  }
}

}  // namespace
}  // namespace ob::reconcile
