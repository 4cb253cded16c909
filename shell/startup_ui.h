// What start-up and the running service need from a user interface. The tray window
// implements it with its dialogs; the headless service with the log (no dialogs: a blank
// connection uses the embedded default, a risky login is logged and start-up goes on).
#pragma once

#include <optional>
#include <string>

#include "core/settings.h"
#include "core/time.h"
#include "download/download_context.h"

namespace ob {

// The application title: the caption of every message box.
inline constexpr const char* kAppTitle = "API接口程序";

enum class MessageKind { kInformation, kWarning, kError };

// The date fields of the manual pages: trade and refund pages from today minus 3 days to
// today, the rating page from today minus 30 days; every field keeps the current time.
struct DatePresets {
  ChinaTime trade_from, trade_to;
  ChinaTime refund_from, refund_to;
  ChinaTime rating_from, rating_to;
};
DatePresets MakeDatePresets(const ChinaTime& now);

class StartupUi {
 public:
  virtual ~StartupUi() = default;

  // False for the headless service: no dialog can be shown, nobody answers one.
  virtual bool interactive() const = 0;

  // A message box captioned kAppTitle with the icon of its kind.
  virtual void ShowMessage(MessageKind kind, const std::string& text) = 0;

  // Start-up's first act: the operation-log page comes to the front; the right-hand status pane
  // shows "启动时间：" + the date and time.
  virtual void ShowLogPage(const std::string& start_time_text) = 0;
  // Every key of "Server" and "Brindle" into its control.
  virtual void LoadSettings(const Settings& settings) = 0;

  // The database connection dialog (embedded file, or SQL Server host, port, database, user,
  // password, ODBC driver, with a button that tests the connection). Returns the connection
  // string the user built, or nullopt when cancelled.
  virtual std::optional<std::string> AskConnection() = 0;

  // The input box titled "验证手机号" with the prompt "请输入手机号"; nullopt when cancelled.
  virtual std::optional<std::string> AskPhone() = 0;
  // The SMS verification window "安全验证" for the phone; true only when the user passed.
  virtual bool VerifySms(const std::string& phone, const std::string& machine_id,
                         RiskReporter& risk) = 0;

  // The window caption and the tray icon's hint, once the company name is read.
  virtual void SetCaption(const std::string& caption) = 0;
  // The date fields of the manual pages.
  virtual void PresetDates(const DatePresets& presets) = 0;
  // The shop table is empty.
  virtual void OpenNewShopDialog() = 0;
  // Start-up's last act before the timers.
  virtual void MinimiseToTray() = 0;
};

}  // namespace ob
