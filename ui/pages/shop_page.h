// "店铺设置": the shop grid (sTaoBao_Shop rows taking part in downloads, credentials
// masked), the JD key grid and the shop buttons.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "api/http_client.h"
#include "api/jd_keys.h"
#include "core/result.h"
#include "core/settings.h"
#include "db/value.h"
#include "download/activity_log.h"
#include "ui/auth_window.h"
#include "ui/pages/page_services.h"

class QLabel;
class QPushButton;

namespace ob::ui {

class DataGrid;

// What adding and authorising shops needs besides the page services; without it (a page shown
// on its own) "新增店铺" and "店铺授权" say what is missing.
struct ShopAuthServices {
  const DeploySettings* deploy = nullptr;
  std::function<Result<std::string>()> storage_key;
  api::HttpClient* http = nullptr;  // the Pinduoduo relay
  ActivityLog* log = nullptr;
  UrlOpener open_url = DefaultUrlOpener();
};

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

  void SetAuthServices(ShopAuthServices services) { auth_ = std::move(services); }

  // "新增店铺": the shop-settings window; the list is reopened when it added a shop.
  void AddShop();
  // "删除店铺".
  void DeleteCurrentShop();
  // "店铺授权" (and a double click on a shop): the authorization window for the current shop,
  // holding the busy flag while it is open; the token is stored on the ShopNo noted here.
  void AuthorizeCurrentShop();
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
  ShopAuthServices auth_;
  db::ResultSet shops_;
  bool shops_open_ = false;
  DataGrid* shop_grid_;
  DataGrid* jd_key_grid_;
  QPushButton* add_button_;
  QPushButton* delete_button_;
  QPushButton* authorize_button_;
  QPushButton* areas_button_;
  QLabel* status_label_;
};

}  // namespace ob::ui
