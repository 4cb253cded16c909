#include "download/erp_generation.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ob {
namespace {

// Records every batch and answers with a scripted error text (or throws).
class ScriptedDatabase : public db::Database {
 public:
  std::string ExecBatch(const std::string& text) override {
    batches.push_back(text);
    if (throw_message) throw std::runtime_error(*throw_message);
    return error;
  }
  db::QueryResult QueryValue(const std::string&) override { return {}; }
  std::optional<db::ResultSet> OpenQuery(const std::string&) override { return std::nullopt; }

  std::vector<std::string> batches;
  std::string error;
  std::optional<std::string> throw_message;
};

// Each call to the tick source moves time on by the next scripted step.
TickSource Ticks(std::chrono::milliseconds step) {
  auto t = std::make_shared<std::chrono::steady_clock::time_point>();
  return [t, step] {
    auto now = *t;
    *t += step;
    return now;
  };
}

const FakeClock kClock(FromChinaTime({2026, 3, 5, 9, 7, 3}));

TEST(ErpGenerationTest, StatementTextsOfEveryForm) {
  EXPECT_EQ(ErpGenerationText(ErpGenerationForm::kOrderPass),
            "EXEC AdjustTaoBaoTradeOdr 'BRINDLE'\r EXEC AdjustTaoBaoRefundsOrder 'BRINDLE'\r EXEC "
            "dCtrStoreAutoStore 2");
  EXPECT_EQ(ErpGenerationText(ErpGenerationForm::kEveryThreeMinutes),
            "EXEC AdjustTaoBaoTradeOdr 'BRINDLE'\r EXEC AdjustTaoBaoRefundsOrder 'BRINDLE'");
  EXPECT_EQ(ErpGenerationText(ErpGenerationForm::kTradeSuccess),
            "EXEC AdjustTaoBaoTradeOdr 'BRINDLE', 1 ");
  EXPECT_EQ(ErpGenerationText(ErpGenerationForm::kRefundPass),
            "EXEC AdjustTaoBaoRefundsOrder 'BRINDLE'");
  EXPECT_EQ(ErpGenerationText(ErpGenerationForm::kManual),
            "EXEC AdjustTaoBaoTradeOdr 'BRINDLE'\rEXEC AdjustTaoBaoRefundsOrder 'BRINDLE'");
}

TEST(ErpGenerationTest, SuccessLogsBeginAndOkWithElapsed) {
  struct Case {
    std::chrono::milliseconds took;
    const char* elapsed;
  } cases[] = {{std::chrono::milliseconds(1234), "1.234"},
               {std::chrono::milliseconds(1234567), "1,234.567"}};
  for (const auto& c : cases) {
    ScriptedDatabase db;
    MemoryActivityLog log;
    RunErpGeneration(ErpGenerationForm::kOrderPass, db, log, kClock, Ticks(c.took));
    ASSERT_EQ(db.batches.size(), 1u);
    EXPECT_EQ(log.progress(), (std::vector<std::string>{
                                  "2026/3/5 9:07:03-生成订单-Begin！",
                                  std::string("2026/3/5 9:07:03-生成订单-OK！用时:") + c.elapsed}));
    EXPECT_TRUE(log.errors().empty());
  }
}

TEST(ErpGenerationTest, FailureWritesStatementAndErrorToErrorPane) {
  ScriptedDatabase db;
  db.error = "执行失败:错误描述:boom\r\n";
  MemoryActivityLog log;
  RunErpGeneration(ErpGenerationForm::kRefundPass, db, log, kClock,
                   Ticks(std::chrono::milliseconds(5)));
  EXPECT_EQ(log.progress().back(), "2026/3/5 9:07:03-RefundsOrder-Fail！用时:0.005");
  ASSERT_EQ(log.errors().size(), 2u);
  EXPECT_EQ(log.errors()[0], "EXEC AdjustTaoBaoRefundsOrder 'BRINDLE'");
  EXPECT_EQ(log.errors()[1],
            "2026/3/5 9:07:03-RefundsOrder-Fail！用时:0.005;错误:执行失败:错误描述:boom\\r\\n");
}

TEST(ErpGenerationTest, ExceptionDoesNotEscapeAndIsNotSilent) {
  ScriptedDatabase db;
  db.throw_message = "Unable to lock Connection";
  MemoryActivityLog log;
  EXPECT_NO_THROW(RunErpGeneration(ErpGenerationForm::kTradeSuccess, db, log, kClock));
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_NE(log.errors()[0].find("Unable to lock Connection"), std::string::npos);
}

TEST(ErpGenerationTest, ManualReportsCommitOnly) {
  ScriptedDatabase ok;
  EXPECT_TRUE(RunManualErpGeneration(ok));
  ScriptedDatabase failing;
  failing.error = "执行失败:x";
  EXPECT_FALSE(RunManualErpGeneration(failing));
  ScriptedDatabase throwing;
  throwing.throw_message = "服务器忙，请稍候再试";
  EXPECT_FALSE(RunManualErpGeneration(throwing));
  // The command line shows why.
  EXPECT_EQ(RunManualErpGenerationWithReason(failing).error, "执行失败:x");
  EXPECT_EQ(RunManualErpGenerationWithReason(throwing).error, "服务器忙，请稍候再试");
  EXPECT_TRUE(RunManualErpGenerationWithReason(ok).error.empty());
}

}  // namespace
}  // namespace ob
