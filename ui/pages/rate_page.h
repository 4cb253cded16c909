// "淘宝评价": the item grid (every column of sTaoBao_Item), refilled whenever the page is
// shown, and the period of the rating download.
#pragma once

#include <QWidget>

#include "core/time.h"
#include "ui/pages/page_services.h"

class QDateEdit;
class QLabel;
class QPushButton;
class QTimeEdit;

namespace ob::ui {

class DataGrid;

inline constexpr const char* kItemQuery = "select * from sTaoBao_Item WITH(NOLOCK) ";

class RatePage final : public QWidget {
  Q_OBJECT

 public:
  explicit RatePage(PageServices services, QWidget* parent = nullptr);

  void Refresh();

  ChinaTime start() const;
  ChinaTime end() const;
  void SetPeriod(const ChinaTime& start, const ChinaTime& end);

  // "下载淘宝评价": the rating download of the chosen period for every Taobao/Tmall shop.
  // False when it could not start (no service, or a pass or another action runs).
  bool DownloadRates();

  DataGrid* grid() const { return grid_; }
  QPushButton* download_button() const { return download_button_; }
  QLabel* status_label() const { return status_label_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  PageServices services_;
  DataGrid* grid_;
  QDateEdit* start_date_;
  QTimeEdit* start_time_;
  QDateEdit* end_date_;
  QTimeEdit* end_time_;
  QPushButton* download_button_;
  QLabel* status_label_;
};

}  // namespace ob::ui
