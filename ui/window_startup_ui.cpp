/*
 * Answers start-up's questions and notices through the main window, the messenger and modal
 * dialogs. The database and SMS dialogs block the caller in exec() until closed, and a dismissed
 * one comes back as nullopt or false. Date presets and the new-shop step go to handlers, which
 * must be set before start-up reaches them: a preset without a handler is dropped, not kept.
 */
#include "ui/window_startup_ui.h"

#include <filesystem>
#include <fstream>

#include "ui/db_dialog.h"
#include "ui/log_page.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/sms_window.h"

namespace ob::ui {
namespace {

constexpr const char* kWindowShownMark = "window-shown";

}  // namespace

WindowStartupUi::WindowStartupUi(MainWindow& window, Messenger& messages,
                                 std::string default_database_file)
    : window_(window),
      messages_(messages),
      default_database_file_(std::move(default_database_file)) {}

void WindowStartupUi::ShowMessage(ob::MessageKind kind, const std::string& text) {
  switch (kind) {
    case ob::MessageKind::kInformation:
      messages_.Information(Q(text));
      break;
    case ob::MessageKind::kWarning:
      messages_.Warning(Q(text));
      break;
    case ob::MessageKind::kError:
      messages_.Error(Q(text));
      break;
  }
}

void WindowStartupUi::ShowLogPage(const std::string& start_time_text) {
  window_.ShowPage(MainWindow::kLogPage);
  window_.SetRightPane(Q(start_time_text));
}

void WindowStartupUi::LoadSettings(const Settings& settings) {
  window_.log_page()->Load(settings.server, settings.brindle);
}

std::optional<std::string> WindowStartupUi::AskConnection() {
  DbDialog dialog("", default_database_file_, messages_, &window_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.connection_string();
}

std::optional<std::string> WindowStartupUi::AskPhone() {
  auto phone = messages_.AskPhone();
  if (!phone) return std::nullopt;
  return phone->toStdString();
}

bool WindowStartupUi::VerifySms(const std::string& phone, const std::string& machine_id,
                                RiskReporter& risk) {
  SmsWindow window(phone, machine_id, risk, messages_, &window_);
  return window.exec() == QDialog::Accepted;
}

void WindowStartupUi::SetCaption(const std::string& caption) { window_.SetCaption(Q(caption)); }

void WindowStartupUi::PresetDates(const DatePresets& presets) {
  if (preset_dates_) preset_dates_(presets);
}

void WindowStartupUi::OpenNewShopDialog() {
  // The page comes first, so the handler's dialog opens over it.
  window_.ShowPage(MainWindow::kShopPage);
  if (new_shop_) new_shop_();
}

void WindowStartupUi::MinimiseToTray() {
  // The first start with a tray opens the window once, so a first-time user sees it; later
  // starts go straight to the tray. The mark lives beside the settings.
  const std::filesystem::path mark =
      std::filesystem::path(default_database_file_).parent_path() / kWindowShownMark;
  // Given an error code, exists() returns false on a failure instead of throwing, so an unreadable
  // folder counts as a first start.
  std::error_code ec;
  // An empty path would put the mark in the working directory, so it goes straight to the tray.
  // Without a tray no mark is written, and the first start that has one still opens the window.
  if (!default_database_file_.empty() && !std::filesystem::exists(mark, ec) &&
      window_.TrayAvailable()) {
    // Only the file's existence counts; if it can't be created, the next start opens the window
    // again.
    std::ofstream(mark) << "the window was shown on the first start\n";
    window_.RestoreFromTray();
    return;
  }
  window_.MinimiseToTray();
}

}  // namespace ob::ui
