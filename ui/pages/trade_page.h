// "淘宝交易": the staged trades of a period above, their sub-orders ("订单商品明细") below,
// the period and status inputs of the manual downloads and "手动生成订单".
#pragma once

#include <QWidget>
#include <string>

#include "core/time.h"
#include "taobao/history_download.h"
#include "ui/pages/page_services.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimeEdit;

namespace ob::ui {

class DataGrid;

class TradePage final : public QWidget {
  Q_OBJECT

 public:
  explicit TradePage(PageServices services, QWidget* parent = nullptr);

  // "刷新订单": both grids for the dates of the period fields.
  void RefreshOrders();
  // "手动生成订单".
  void GenerateOrders();
  // The three manual downloads of the period, as a user action of the service: refused while
  // a pass runs, with the progress bar and "停止" while they run.
  void RunHistory(taobao::HistoryKind kind);
  // "停止": the running download ends after the page in hand.
  void StopHistory();
  // Shows how far a running download has got.
  void ShowProgress(const taobao::HistoryProgress& progress);

  // The two statements "刷新订单" runs for a start and end date ("yyyy-MM-dd").
  static std::string TradeQuery(const std::string& start_date, const std::string& end_date);
  static std::string OrderQuery(const std::string& start_date, const std::string& end_date);

  // The inputs of the manual downloads: date plus time of the "开始" and "至" fields, the
  // key of the selected "交易状态" entry and the slice length in minutes.
  ChinaTime start() const;
  ChinaTime end() const;
  void SetPeriod(const ChinaTime& start, const ChinaTime& end);
  std::string status_key() const;
  int slice_minutes() const;

  DataGrid* trade_grid() const { return trade_grid_; }
  DataGrid* order_grid() const { return order_grid_; }
  QCheckBox* link_check() const { return link_check_; }
  QComboBox* status_list() const { return status_list_; }
  QSpinBox* slice_field() const { return slice_field_; }
  QPushButton* download_button() const { return download_button_; }
  QPushButton* finished_button() const { return finished_button_; }
  QPushButton* closed_button() const { return closed_button_; }
  QPushButton* refresh_button() const { return refresh_button_; }
  QPushButton* generate_button() const { return generate_button_; }
  QLabel* status_label() const { return status_label_; }
  QPushButton* stop_button() const { return stop_button_; }
  QPushButton* reconcile_button() const { return reconcile_button_; }
  QProgressBar* progress_bar() const { return progress_bar_; }
  QLabel* progress_label() const { return progress_label_; }

 private:
  void ApplyLink();

  PageServices services_;
  DataGrid* trade_grid_;
  DataGrid* order_grid_;
  QCheckBox* link_check_;
  QDateEdit* start_date_;
  QTimeEdit* start_time_;
  QDateEdit* end_date_;
  QTimeEdit* end_time_;
  QComboBox* status_list_;
  QSpinBox* slice_field_;
  QPushButton* download_button_;
  QPushButton* finished_button_;
  QPushButton* closed_button_;
  QPushButton* refresh_button_;
  QPushButton* generate_button_;
  QLabel* status_label_;
  QPushButton* stop_button_;
  QPushButton* reconcile_button_;
  QProgressBar* progress_bar_;
  QLabel* progress_label_;
  taobao::HistoryControl* running_ = nullptr;
};

}  // namespace ob::ui
