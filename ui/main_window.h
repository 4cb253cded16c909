// The main window "API接口程序": the page buttons, the pages (the "操作日志" page first), the
// status bar and the tray icon. Closing only saves the settings and puts the window away;
// the tray's "退出系统" ends the program.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <vector>

#include "core/settings.h"
#include "core/time.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QStackedWidget;
class QTimer;

namespace ob::ui {

class LogPage;
class QtActivityLog;
class Tray;

inline constexpr const char* kInitialCaption = "禾鸢科技API接口-V3.0";
inline constexpr const char* kInitialRightPane = "禾鸢科技API接口";

class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  // The page captions, in order.
  static const std::vector<QString>& PageCaptions();
  enum Page { kLogPage = 0, kShopPage, kTradePage, kRefundPage, kRatingPage };

  explicit MainWindow(const Clock& clock, QWidget* parent = nullptr);
  ~MainWindow() override;

  LogPage* log_page() const { return log_page_; }
  QtActivityLog* activity_log() const;
  Tray* tray() const { return tray_; }

  // The file closing saves into (not owned); LoadSettings puts its values into the page.
  void SetSettingsFile(SettingsFile* file) { settings_ = file; }
  SettingsFile* settings_file() const { return settings_; }
  void LoadSettings();
  // What closing does to the settings: both sections from the page, then the file saved.
  Status SaveSettings();
  // SaveSettings, a failure written to the log; SettingsSaved tells the outcome.
  bool SaveSettingsOrLog();

  // Window caption and tray hint.
  void SetCaption(const QString& caption);
  // The right-hand status pane: "启动时间：" + the date and time.
  void ShowStartTime(const ChinaTime& when);
  void SetRightPane(const QString& text);
  void SetMiddlePane(const QString& text);

  void ShowPage(int index);
  int current_page() const;
  // Puts a page in place of the placeholder at index (the window takes ownership).
  void SetPage(int index, QWidget* page);
  QWidget* page(int index) const;
  QAbstractButton* page_button(int index) const;

  // Hidden to the tray; minimised instead where the desktop has no notification area, so
  // the window can always be found again.
  void MinimiseToTray();
  void RestoreFromTray();

  // "退出系统": the handler runs first (the logout report), then quit (QApplication::quit
  // unless replaced).
  void SetExitHandler(std::function<void()> handler) { exit_handler_ = std::move(handler); }
  void SetQuitFunction(std::function<void()> quit) { quit_ = std::move(quit); }
  void Exit();

  // Whether the desktop shows tray icons (replaceable for tests).
  void SetTrayAvailability(std::function<bool()> available);
  bool TrayAvailable() const { return tray_available_(); }

  // The busy cursor over the whole program while a pass or a manual download runs. Calls
  // nest; each BeginBusy is ended by one EndBusy.
  void BeginBusy();
  void EndBusy();
  bool busy() const { return busy_depth_ > 0; }

  QLabel* clock_pane() const { return clock_pane_; }
  // The status-bar clock ticks while the window is on screen, not while it is put away.
  bool clock_ticking() const;
  QLabel* middle_pane() const { return middle_pane_; }
  QLabel* right_pane() const { return right_pane_; }

 signals:
  // After closing saved the settings (ok or not).
  void SettingsSaved(bool ok);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void UpdateClock();

  const Clock& clock_;
  SettingsFile* settings_ = nullptr;
  LogPage* log_page_;
  QStackedWidget* pages_;
  QButtonGroup* page_buttons_;
  QLabel* clock_pane_;
  QLabel* middle_pane_;
  QLabel* right_pane_;
  QTimer* clock_timer_;
  Tray* tray_;
  std::function<void()> exit_handler_;
  std::function<void()> quit_;
  std::function<bool()> tray_available_;
  int busy_depth_ = 0;
};

// The busy cursor for the length of a scope (a manual download run from a button).
class ScopedBusyCursor {
 public:
  explicit ScopedBusyCursor(MainWindow& window) : window_(window) { window_.BeginBusy(); }
  ~ScopedBusyCursor() { window_.EndBusy(); }
  ScopedBusyCursor(const ScopedBusyCursor&) = delete;
  ScopedBusyCursor& operator=(const ScopedBusyCursor&) = delete;

 private:
  MainWindow& window_;
};

}  // namespace ob::ui
