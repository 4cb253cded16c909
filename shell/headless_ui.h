// The StartupUi of the headless service: messages go to the log (warnings and errors to the
// error pane), no dialog is ever shown, and steps that would open one say in the log what to
// do instead.
#pragma once

#include "download/activity_log.h"
#include "shell/startup_ui.h"

namespace ob {

class HeadlessUi final : public StartupUi {
 public:
  HeadlessUi(ActivityLog& log, const Clock& clock) : log_(log), clock_(clock) {}

  bool interactive() const override { return false; }
  void ShowMessage(MessageKind kind, const std::string& text) override;
  void ShowLogPage(const std::string& start_time_text) override;
  void LoadSettings(const Settings&) override {}
  std::optional<std::string> AskConnection() override { return std::nullopt; }
  std::optional<std::string> AskPhone() override { return std::nullopt; }
  bool VerifySms(const std::string&, const std::string&, RiskReporter&) override { return false; }
  void SetCaption(const std::string& caption) override;
  void PresetDates(const DatePresets&) override {}
  void OpenNewShopDialog() override;
  void MinimiseToTray() override {}

  // The last warning or error shown, for the exit message.
  const std::string& last_problem() const { return last_problem_; }

 private:
  ActivityLog& log_;
  const Clock& clock_;
  std::string last_problem_;
};

}  // namespace ob
