// The "操作日志" page: every setting of sections "Server" and "Brindle" as a control, the
// progress and error panes of the activity log and the status label.
//
// The check boxes of the order, refund and presale downloads report user clicks as signals
// carrying the interval the timer should get; loading values never emits them, except the
// presale one, which reacts to loading as a click does.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "core/settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTimeEdit;

namespace ob::ui {

class QtActivityLog;

// The file-dialog filter of the browse buttons ("*.*|*.*": every file; on Linux programs
// have no extension, so the pattern is "*").
inline constexpr const char* kBrowseFilter = "*.* (*)";

// QXRExeCaption from a chosen program path: the file name up to its first ".", lower case.
QString ExeCaptionOf(const QString& path);

class LogPage final : public QWidget {
  Q_OBJECT

 public:
  explicit LogPage(QWidget* parent = nullptr);
  ~LogPage() override;

  // Every key of the two sections into its control. The refund and auto-download boxes are
  // set without their reactions; the presale box then reacts as if clicked.
  void Load(const ServerSettings& server, const BrindleSettings& brindle);
  // The values as the controls show them now; the two lower bounds from the spinners' own
  // lower bounds. ADOConnection is left empty (it is not a control).
  ServerSettings ServerValues() const;
  BrindleSettings BrindleValues() const;
  // Writes both sections into the file and saves it.
  Status SaveTo(SettingsFile& file) const;

  // Fields the scheduler and the passes fill.
  void SetPoolCount(int count);
  void SetStoreEncrypted(bool on);

  // The browse buttons ask this for a file: (start folder, filter) -> chosen path or empty.
  using FileChooser = std::function<QString(const QString& start_dir, const QString& filter)>;
  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

  QtActivityLog* activity_log() const { return log_; }

  // Controls, for the window and the tests.
  QCheckBox* auto_down() const { return auto_down_; }
  QSpinBox* inc_hour() const { return inc_hour_; }
  QSpinBox* cycles() const { return cycles_; }
  QSpinBox* minute() const { return minute_; }
  QSpinBox* page_size() const { return page_size_; }
  QCheckBox* no_down_trade() const { return no_down_trade_; }
  QSpinBox* hour_finish() const { return hour_finish_; }
  QSpinBox* minute_finish() const { return minute_finish_; }
  QCheckBox* is_hc_log() const { return is_hc_log_; }
  QCheckBox* is_inc_log() const { return is_inc_log_; }
  QCheckBox* refunds_time() const { return refunds_time_; }
  QSpinBox* minute_refunds() const { return minute_refunds_; }
  QCheckBox* jj_refunds_time() const { return jj_refunds_time_; }
  QCheckBox* auto_finish() const { return auto_finish_; }
  QCheckBox* trade_rate() const { return trade_rate_; }
  QLineEdit* pool_count() const { return pool_count_; }
  QCheckBox* store_encrypted() const { return store_encrypted_; }
  QCheckBox* is_ys_trade() const { return is_ys_trade_; }
  QLineEdit* ys_month() const { return ys_month_; }
  QSpinBox* ys_time() const { return ys_time_; }
  QLineEdit* open_file1() const { return open_file1_; }
  QLineEdit* open_file2() const { return open_file2_; }
  QLineEdit* qxr_ini() const { return qxr_ini_; }
  QPushButton* browse_open_file1() const { return browse1_; }
  QPushButton* browse_open_file2() const { return browse2_; }
  QPushButton* browse_qxr_ini() const { return browse_ini_; }
  QLineEdit* qxr_exe_caption() const { return qxr_exe_caption_; }
  QComboBox* qxr_caption() const { return qxr_caption_; }
  QCheckBox* open_rds() const { return open_rds_; }
  QCheckBox* is_use_qxr() const { return is_use_qxr_; }
  QTimeEdit* auto_down_time() const { return auto_down_time_; }
  QPlainTextEdit* progress_pane() const { return progress_; }
  QPlainTextEdit* error_pane() const { return error_; }
  QLabel* status_label() const { return status_; }
  QSplitter* splitter() const { return splitter_; }

 signals:
  // The user clicked the auto-download box: the order timer gets minute × 60000 ms and is
  // on exactly when checked; the time-out notice gets cycles × 1000 ms.
  void AutoDownClicked(bool checked, int minute, int cycles);
  // The refund box: refund timer minute_refunds × 60000 ms, on exactly when checked.
  void RefundClicked(bool checked, int minute_refunds);
  // The presale box (and loading it): presale timer ys_time × 60000 ms, on when checked.
  void PresaleClicked(bool checked, int ys_time);
  // Any setting changed by the user (the scheduler re-reads its values).
  void Edited();

 private:
  QWidget* BuildOrderGroup();
  QWidget* BuildRefundGroup();
  QWidget* BuildTradeSuccessGroup();
  QWidget* BuildPresaleGroup();
  QWidget* BuildProgramGroup();
  void Browse(QLineEdit* field);
  void WatchEdits();

  FileChooser chooser_;
  QtActivityLog* log_ = nullptr;

  QCheckBox* auto_down_;
  QSpinBox* inc_hour_;
  QSpinBox* cycles_;
  QSpinBox* minute_;
  QSpinBox* page_size_;
  QCheckBox* no_down_trade_;
  QSpinBox* hour_finish_;
  QSpinBox* minute_finish_;
  QCheckBox* is_hc_log_;
  QCheckBox* is_inc_log_;
  QCheckBox* refunds_time_;
  QSpinBox* minute_refunds_;
  QCheckBox* jj_refunds_time_;
  QCheckBox* auto_finish_;
  QCheckBox* trade_rate_;
  QLineEdit* pool_count_;
  QCheckBox* store_encrypted_;
  QCheckBox* is_ys_trade_;
  QLineEdit* ys_month_;
  QSpinBox* ys_time_;
  QLineEdit* open_file1_;
  QLineEdit* open_file2_;
  QLineEdit* qxr_ini_;
  QPushButton* browse1_;
  QPushButton* browse2_;
  QPushButton* browse_ini_;
  QLineEdit* qxr_exe_caption_;
  QComboBox* qxr_caption_;
  QCheckBox* open_rds_;
  QCheckBox* is_use_qxr_;
  QTimeEdit* auto_down_time_;
  QPlainTextEdit* progress_;
  QPlainTextEdit* error_;
  QLabel* status_;
  QSplitter* splitter_;
  bool loading_ = false;
};

}  // namespace ob::ui
