#include "download/download_context.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/text.h"
#include "db/procedures.h"
#include "tests/support/fakes.h"

namespace ob {
namespace {

using test::EmbeddedDb;

SettingsFile SettingsWith(const std::string& dir, const std::string& text) {
  std::ofstream(dir + "/orderbridge.ini") << text;
  SettingsFile s = SettingsFile::InDir(dir);
  EXPECT_TRUE(s.Load().ok());
  return s;
}

TEST(DownloadOptionsTest, ReadFromTheSettings) {
  EmbeddedDb scratch;  // only for its directory
  struct Case {
    std::string ini;
    bool embedded;
    bool erp;
    double wait_scale;
    int retries;
    int page_size;
  };
  const Case cases[] = {
      {"", true, false, 1.0, 5, 40},
      {"", false, true, 1.0, 5, 40},
      {"[Brindle]\nErpGeneration=1\nWaitScale=0\nTimeoutRetries=2\nPageSize=50\n", true, true, 0.0,
       2, 50},
      {"[Brindle]\nErpGeneration=0\nWaitScale=abc\nPageSize=5\n", false, false, 1.0, 5, 10},
      {"[Brindle]\nWaitScale=0.25\nPageSize=80\nTimeoutRetries=-3\n", true, false, 0.25, 0, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    SettingsFile s = SettingsWith(scratch.dir(), c.ini);
    DownloadOptions o = ReadDownloadOptions(s, c.embedded);
    EXPECT_EQ(o.erp_generation, c.erp);
    EXPECT_EQ(ErpGenerationEnabled(s, c.embedded), c.erp);
    EXPECT_DOUBLE_EQ(o.wait_scale, c.wait_scale);
    EXPECT_EQ(o.timeout_retries, c.retries);
    EXPECT_EQ(o.page_size, c.page_size);
    EXPECT_FALSE(o.store_encrypted);
  }
  SettingsFile s = SettingsWith(scratch.dir(),
                                "[Server]\nQXRCaption=丙型\n[Brindle]\nIsHCLog=0\nIsIncLog=0\n"
                                "IncHour=30\n");
  DownloadOptions o = ReadDownloadOptions(s, true);
  EXPECT_EQ(o.edition, "丙型");
  EXPECT_FALSE(o.is_hc_log);
  EXPECT_FALSE(o.is_inc_log);
  EXPECT_EQ(o.inc_hour, 30);
}

TEST(StoreEncryptedTest, ThePiece35OfTheCompanyRecord) {
  EmbeddedDb edb;
  auto pieces = [](const std::string& p35) {
    std::string text;
    for (int i = 1; i <= 34; ++i) text += "x|";
    return text + p35 + "|y";
  };
  struct Case {
    std::string ctry_name;
    bool expected;
  };
  for (const Case& c :
       {Case{pieces("1"), true}, Case{pieces("True"), true}, Case{pieces("0"), false},
        Case{pieces("是"), false}, Case{"a|b|c", false}}) {
    SCOPED_TRACE(c.ctry_name);
    edb.db().ExecBatch("DELETE FROM cCtrSplr");
    ASSERT_EQ(edb.db().ExecBatch("INSERT INTO cCtrSplr(Name, CtryName, comMode) VALUES ('x', " +
                                 SqlLiteral(c.ctry_name) + ", 120)"),
              "");
    EXPECT_EQ(ReadStoreEncrypted(edb.db()), c.expected);
  }
  edb.db().ExecBatch("DELETE FROM cCtrSplr");
  EXPECT_FALSE(ReadStoreEncrypted(edb.db()));  // no company record
}

// The pass's generation on the embedded database, with procedures registered by the test.
class PassGenerationTest : public ::testing::Test {
 protected:
  void Generate(bool enabled) {
    RunErpGenerationIfEnabled(enabled, ErpGenerationForm::kOrderPass, edb_.db(), log_, clock_);
  }
  EmbeddedDb edb_;
  MemoryActivityLog log_;
  FakeClock clock_{FromChinaTime({2026, 3, 5, 9, 7, 3})};
};

TEST_F(PassGenerationTest, OffWritesOneLineAndRunsNothing) {
  bool ran = false;
  db::ScopedProcedure p("AdjustTaoBaoTradeOdr",
                        [&](db::ProcedureContext&, const std::vector<db::Value>&) { ran = true; });
  Generate(false);
  EXPECT_FALSE(ran);
  ASSERT_EQ(log_.progress().size(), 1u);
  EXPECT_TRUE(Contains(log_.progress()[0], "ErpGeneration")) << log_.progress()[0];
  EXPECT_TRUE(log_.errors().empty());
}

TEST_F(PassGenerationTest, HandlersThatSucceedFailOrOnlyPrint) {
  // Every procedure writes a row first, so a rollback shows.
  auto writes = [](const char* what) {
    return [what](db::ProcedureContext& c, const std::vector<db::Value>& args) {
      c.Execute(std::string("INSERT INTO sOprLogHis(FuncName, ExecSQL) VALUES ('") + what + "', '" +
                (args.empty() ? std::string() : args[0].AsText()) + "')");
    };
  };
  struct Case {
    const char* name;
    std::function<void(db::ProcedureContext&)> store;  // what dCtrStoreAutoStore does
    bool ok;
    int64_t rows;
  };
  const Case cases[] = {
      {"succeeds", [](db::ProcedureContext&) {}, true, 2},
      {"fails", [](db::ProcedureContext&) { throw db::DbError("库存不足"); }, false, 0},
      {"only prints", [](db::ProcedureContext& c) { c.AddMessage("已生成 0 张订单"); }, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    edb_.db().ExecBatch("DELETE FROM sOprLogHis");
    log_.ClearProgress();
    const size_t errors_before = log_.errors().size();
    db::ScopedProcedure trade("AdjustTaoBaoTradeOdr", writes("trade"));
    db::ScopedProcedure refunds("AdjustTaoBaoRefundsOrder", writes("refunds"));
    db::ScopedProcedure store("dCtrStoreAutoStore",
                              [&](db::ProcedureContext& ctx, const std::vector<db::Value>& args) {
                                EXPECT_EQ(args.at(0).AsInteger(), 2);
                                c.store(ctx);
                              });
    Generate(true);
    auto progress = log_.progress();
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0], "2026/3/5 9:07:03-生成订单-Begin！");
    EXPECT_TRUE(StartsWith(progress[1], c.ok ? "2026/3/5 9:07:03-生成订单-OK！用时:"
                                             : "2026/3/5 9:07:03-生成订单-Fail！用时:"))
        << progress[1];
    EXPECT_EQ(edb_.Count("sOprLogHis"), c.rows);
    auto errors = log_.errors();
    if (c.ok) {
      EXPECT_EQ(errors.size(), errors_before);
    } else {
      ASSERT_EQ(errors.size(), errors_before + 2);
      EXPECT_EQ(errors[errors_before], LogLine(ErpGenerationText(ErpGenerationForm::kOrderPass)));
      EXPECT_TRUE(Contains(errors[errors_before + 1], ";错误:")) << errors[errors_before + 1];
    }
  }
  // A procedure that does not exist fails the way SQL Server does.
  edb_.db().ExecBatch("DELETE FROM sOprLogHis");
  log_.ClearProgress();
  Generate(true);
  EXPECT_TRUE(Contains(log_.progress().back(), "-生成订单-Fail！用时:"));
  EXPECT_TRUE(Contains(log_.errors().back(), "AdjustTaoBaoTradeOdr"));
}

}  // namespace
}  // namespace ob
