#include "download/erp_generation.h"

#include "core/text.h"

namespace ob {

namespace {

struct Words {
  const char* begin;
  const char* ok;
  const char* fail;
};

Words WordsFor(ErpGenerationForm form) {
  switch (form) {
    case ErpGenerationForm::kTradeSuccess:
      return {"-TradeSucces-Begin！", "-TradeSucces-OK！用时:", "-TradeSucces-Fail！用时:"};
    case ErpGenerationForm::kRefundPass:
      return {"-RefundsOrder-Begin！", "-RefundsOrder-OK！用时:", "-RefundsOrder-Fail！用时:"};
    default:
      return {"-生成订单-Begin！", "-生成订单-OK！用时:", "-生成订单-Fail！用时:"};
  }
}

}  // namespace

std::string ErpGenerationText(ErpGenerationForm form) {
  const std::string name = SqlLiteral(kProgramName);
  switch (form) {
    case ErpGenerationForm::kOrderPass:
      return "EXEC AdjustTaoBaoTradeOdr " + name + "\r" + " EXEC AdjustTaoBaoRefundsOrder " + name +
             "\r" + " EXEC dCtrStoreAutoStore 2";
    case ErpGenerationForm::kEveryThreeMinutes:
      return "EXEC AdjustTaoBaoTradeOdr " + name + "\r" + " EXEC AdjustTaoBaoRefundsOrder " + name;
    case ErpGenerationForm::kTradeSuccess:
      return "EXEC AdjustTaoBaoTradeOdr " + name + ", 1 ";
    case ErpGenerationForm::kRefundPass:
      return "EXEC AdjustTaoBaoRefundsOrder " + name;
    case ErpGenerationForm::kManual:
      return "EXEC AdjustTaoBaoTradeOdr " + name + "\r" + "EXEC AdjustTaoBaoRefundsOrder " + name;
  }
  return {};
}

void RunErpGeneration(ErpGenerationForm form, db::Database& db, ActivityLog& log,
                      const Clock& clock, const TickSource& ticks) {
  auto now = ticks ? ticks : [] { return std::chrono::steady_clock::now(); };
  const Words words = WordsFor(form);
  const std::string text = ErpGenerationText(form);
  try {
    log.Progress(Stamped(clock, words.begin));
    auto start = now();
    std::string error = db.ExecBatch(text);
    double elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count() / 1000.0;
    std::string took = FormatElapsed(elapsed);
    if (error.empty()) {
      log.Progress(Stamped(clock, std::string(words.ok) + took));
    } else {
      log.Progress(Stamped(clock, std::string(words.fail) + took));
      log.Error(text);
      log.Error(Stamped(clock, std::string(words.fail) + took + ";错误:" + error));
    }
  } catch (const std::exception& e) {
    // The pass goes on; the pool's refusal still deserves a line so nothing fails unseen.
    log.Error(Stamped(clock, std::string(words.fail) + ";错误:" + e.what()));
  }
}

bool RunManualErpGeneration(db::Database& db) { return RunManualErpGenerationWithReason(db).ok; }

ManualGenerationResult RunManualErpGenerationWithReason(db::Database& db) {
  ManualGenerationResult result;
  try {
    result.error = db.ExecBatch(ErpGenerationText(ErpGenerationForm::kManual));
    result.ok = result.error.empty();
  } catch (const std::exception& e) {
    result.error = e.what();
    if (result.error.empty()) result.error = "exception";
  }
  return result;
}

}  // namespace ob
