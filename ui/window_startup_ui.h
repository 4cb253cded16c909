// Start-up's user interface in the tray window: its message boxes, the database dialog, the
// phone input box, the SMS window, the caption, the date presets and the tray.
#pragma once

#include <functional>
#include <string>

#include "shell/startup_ui.h"

namespace ob::ui {

class MainWindow;
class Messenger;

class WindowStartupUi final : public StartupUi {
 public:
  // default_database_file: what the database dialog offers for the embedded database.
  WindowStartupUi(MainWindow& window, Messenger& messages, std::string default_database_file);

  bool interactive() const override { return true; }
  void ShowMessage(ob::MessageKind kind, const std::string& text) override;
  void ShowLogPage(const std::string& start_time_text) override;
  void LoadSettings(const Settings& settings) override;
  std::optional<std::string> AskConnection() override;
  std::optional<std::string> AskPhone() override;
  bool VerifySms(const std::string& phone, const std::string& machine_id,
                 RiskReporter& risk) override;
  void SetCaption(const std::string& caption) override;
  void PresetDates(const DatePresets& presets) override;
  void OpenNewShopDialog() override;
  void MinimiseToTray() override;

  // The data pages take the date presets when they exist.
  void SetDatePresetHandler(std::function<void(const DatePresets&)> handler) {
    preset_dates_ = std::move(handler);
  }
  // The new-shop dialog, shown over the shop page.
  void SetNewShopHandler(std::function<void()> handler) { new_shop_ = std::move(handler); }

 private:
  MainWindow& window_;
  Messenger& messages_;
  std::string default_database_file_;
  std::function<void(const DatePresets&)> preset_dates_;
  std::function<void()> new_shop_;
};

}  // namespace ob::ui
