// "退款列表": the staged refunds modified from the first day of the month twenty days ago
// to the end of the current month, refilled whenever the page is shown.
#pragma once

#include <QWidget>
#include <string>

#include "core/time.h"
#include "ui/pages/page_services.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimeEdit;

namespace ob::ui {

class DataGrid;

class RefundPage final : public QWidget {
  Q_OBJECT

 public:
  explicit RefundPage(PageServices services, QWidget* parent = nullptr);

  // Fills the grid for the period around `today` (what showing the page does).
  void Refresh();

  // The shown period: first day of the month of today minus 20 days, 00:00:00, to the last
  // day of today's month, 23:59:59.
  struct Period {
    std::string from;  // "yyyy-MM-dd HH:mm:ss"
    std::string to;
  };
  static Period ShownPeriod(const ChinaTime& today);
  static std::string RefundQuery(const Period& period);

  // The inputs of the manual refund download.
  ChinaTime start() const;
  ChinaTime end() const;
  void SetPeriod(const ChinaTime& start, const ChinaTime& end);
  std::string status_key() const;

  // "获取任意时间段买家退款": the refund download of the chosen period and status for every
  // Taobao/Tmall shop, then the refund generation, then the grid of the period's days. False
  // when it could not start (no service, or a pass or another action runs).
  bool DownloadRefunds();
  static std::string DownloadedQuery(const ChinaTime& start, const ChinaTime& end);

  DataGrid* grid() const { return grid_; }
  QComboBox* status_list() const { return status_list_; }
  QPushButton* download_button() const { return download_button_; }
  QSpinBox* page_number() const { return page_number_; }
  QSpinBox* page_size() const { return page_size_; }
  QLabel* status_label() const { return status_label_; }
  // "共N条": the total of the refund list the last download page reported (lbPageTotal).
  QLabel* page_total_label() const { return page_total_label_; }
  void ShowPageTotal(const QString& text);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  PageServices services_;
  DataGrid* grid_;
  QDateEdit* start_date_;
  QTimeEdit* start_time_;
  QDateEdit* end_date_;
  QTimeEdit* end_time_;
  QComboBox* status_list_;
  QSpinBox* page_number_;
  QSpinBox* page_size_;
  QPushButton* download_button_;
  QLabel* status_label_;
  QLabel* page_total_label_;
};

}  // namespace ob::ui
