// "店铺设置": the shop grid (sTaoBao_Shop rows taking part in downloads, credentials
// masked), the JD key grid and the shop buttons.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "api/jd_keys.h"
#include "db/value.h"
#include "ui/pages/page_services.h"

class QLabel;
class QPushButton;

namespace ob::ui {

class DataGrid;

class ShopPage final : public QWidget {
  Q_OBJECT

 public:
  explicit ShopPage(PageServices services, QWidget* parent = nullptr);

  // Reopens the shop query into the grid.
  void Reload();
  // The in-memory JD key store (ShopNo, service, voucher_id, voucher_key, key_id,
  // key_status, key_string, key_version); voucher_key and key_string are shown masked.
  void SetJdKeys(db::ResultSet keys);
  // The JD keys the running program holds (the process-wide store the passes fill), masked.
  void ShowJdKeys(const api::JdKeyStore& store);

  // "删除店铺".
  void DeleteCurrentShop();
  // "获取中国省份": the area list with the selected shop's credentials, replacing
  // sTaobao_Area in one transaction.
  void RefreshAreas();

  // The unmasked rows behind the grid (authorization needs them); same row order.
  const db::ResultSet& shops() const { return shops_; }

  DataGrid* shop_grid() const { return shop_grid_; }
  DataGrid* jd_key_grid() const { return jd_key_grid_; }
  QPushButton* add_button() const { return add_button_; }
  QPushButton* delete_button() const { return delete_button_; }
  QPushButton* authorize_button() const { return authorize_button_; }
  QPushButton* areas_button() const { return areas_button_; }
  QLabel* status_label() const { return status_label_; }

 signals:
  // After a shop was deleted (the window reopens its own shop list).
  void ShopsChanged();

 private:
  PageServices services_;
  db::ResultSet shops_;
  DataGrid* shop_grid_;
  DataGrid* jd_key_grid_;
  QPushButton* add_button_;
  QPushButton* delete_button_;
  QPushButton* authorize_button_;
  QPushButton* areas_button_;
  QLabel* status_label_;
};

}  // namespace ob::ui
