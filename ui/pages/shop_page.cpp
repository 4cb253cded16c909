#include "ui/pages/shop_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include "core/text.h"
#include "db/shop_registry.h"
#include "extras/areas_refresh.h"
#include "shops/authorization.h"
#include "ui/data_grid.h"
#include "ui/grid_captions.h"
#include "ui/pages/page_widgets.h"
#include "ui/shop_settings_dialog.h"

namespace ob::ui {
namespace {

const std::vector<std::string>& ShopColumns() {
  static const std::vector<std::string> columns = {"ShopName",   "ShopNo",    "AppKey",
                                                   "SessionKey", "AppSecret", "APIUrl"};
  return columns;
}

// Everything of a shop row that could let someone act as the shop.
const std::vector<std::string>& ShopSecretColumns() {
  static const std::vector<std::string> columns = {"SessionKey", "AppSecret", "RefreshToken"};
  return columns;
}

const std::vector<std::string>& JdKeyColumns() {
  static const std::vector<std::string> columns = {"ShopNo",      "service",    "voucher_id",
                                                   "voucher_key", "key_id",     "key_status",
                                                   "key_string",  "key_version"};
  return columns;
}

}  // namespace

ShopPage::ShopPage(PageServices services, QWidget* parent) : QWidget(parent), services_(services) {
  add_button_ = new QPushButton(QStringLiteral("新增店铺"), this);
  delete_button_ = new QPushButton(QStringLiteral("删除店铺"), this);
  authorize_button_ = new QPushButton(QStringLiteral("店铺授权"), this);
  areas_button_ = new QPushButton(QStringLiteral("获取中国省份"), this);
  // The area list is fetched through the running service; a page on its own cannot.
  if (services_.actions == nullptr) {
    areas_button_->setEnabled(false);
    areas_button_->setToolTip(QStringLiteral("需要运行中的下载服务"));
  }
  status_label_ = new QLabel(this);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(add_button_);
  buttons->addWidget(delete_button_);
  buttons->addWidget(authorize_button_);
  buttons->addWidget(areas_button_);
  buttons->addStretch(1);
  buttons->addWidget(status_label_);

  shop_grid_ = new DataGrid(this);
  shop_grid_->SetExportName(QStringLiteral("店铺"));
  shop_grid_->SetCaptions(ShopCaptions());
  shop_grid_->SetVisibleColumns(ShopColumns());

  jd_key_grid_ = new DataGrid(this);
  jd_key_grid_->SetExportName(QStringLiteral("京东密钥"));
  jd_key_grid_->SetCaptions(JdKeyCaptions());
  jd_key_grid_->SetVisibleColumns(JdKeyColumns());
  db::ResultSet no_keys;
  no_keys.columns = JdKeyColumns();
  SetJdKeys(std::move(no_keys));

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->addWidget(shop_grid_);
  splitter->addWidget(jd_key_grid_);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(splitter, 1);

  connect(add_button_, &QPushButton::clicked, this, &ShopPage::AddShop);
  connect(delete_button_, &QPushButton::clicked, this, &ShopPage::DeleteCurrentShop);
  connect(authorize_button_, &QPushButton::clicked, this, &ShopPage::AuthorizeCurrentShop);
  connect(shop_grid_->view(), &QTableView::doubleClicked, this, &ShopPage::AuthorizeCurrentShop);
  connect(areas_button_, &QPushButton::clicked, this, &ShopPage::RefreshAreas);
}

void ShopPage::Reload() {
  QueryFill fill = RunPageQuery(services_.db, db::kShopQuery, ShopColumns());
  shops_ = fill.rows;
  shops_open_ = fill.ok;
  db::ResultSet shown = std::move(fill.rows);
  MaskColumns(shown, ShopSecretColumns());
  shop_grid_->SetResult(std::move(shown));
  status_label_->setText(fill.ok ? QString() : "店铺列表打开失败：" + Q(fill.error));
  ShowJdKeys(api::ProcessJdKeyStore());
}

void ShopPage::ShowJdKeys(const api::JdKeyStore& store) {
  db::ResultSet keys;
  keys.columns = JdKeyColumns();
  for (const api::JdKeyRow& k : store.Rows()) {
    db::Row row;
    for (const std::string* v : {&k.shop_no, &k.service, &k.voucher_id, &k.voucher_key, &k.key_id,
                                 &k.key_status, &k.key_string, &k.key_version}) {
      row.push_back(db::Value::Text(*v));
    }
    keys.rows.push_back(std::move(row));
  }
  SetJdKeys(std::move(keys));
}

void ShopPage::SetJdKeys(db::ResultSet keys) {
  MaskColumns(keys, {"voucher_key", "key_string"});
  jd_key_grid_->SetResult(std::move(keys));
}

void ShopPage::DeleteCurrentShop() {
  const int row = shop_grid_->CurrentSourceRow();
  if (row < 0 || static_cast<size_t>(row) >= shops_.rows.size()) return;
  // Refuse before asking: a pass is reopening the list the question would be about.
  if (!services_.busy.TryBegin()) {
    services_.messenger.Warning(QString::fromUtf8(kBusyWarning));
    return;
  }
  services_.busy.End();

  // What the user is asked about is what gets deleted, even when the grid is refilled or
  // the current row moves while the question is open.
  const std::string shop_name = shops_.Get(row, "ShopName").AsText();
  const std::optional<int64_t> shop_no = db::ParseShopNo(shops_.Get(row, "ShopNo").AsText());
  if (!shop_no) {
    services_.messenger.Warning(QStringLiteral("该店铺的店铺编码无效，不能删除！"));
    return;
  }
  const QString question = QStringLiteral("确定删除该店铺！！！") + "\n" + Q(shop_name) +
                           QStringLiteral("（店铺编码 %1）").arg(*shop_no);
  if (!services_.messenger.Question(question)) return;
  if (!services_.busy.TryBegin()) {
    services_.messenger.Warning(QString::fromUtf8(kBusyWarning));
    return;
  }
  std::string error;
  try {
    error = services_.db.ExecBatch(db::DeleteShopStatement(*shop_no));
  } catch (const std::exception& e) {
    error = e.what();
  }
  services_.busy.End();
  if (!error.empty()) {
    services_.messenger.Error(QStringLiteral("删除店铺失败！") + "\n" + Q(error));
    return;
  }
  Reload();
  emit ShopsChanged();
}

void ShopPage::AddShop() {
  if (!shops_open_) return;
  if (auth_.deploy == nullptr || !auth_.storage_key) {
    services_.messenger.Warning(QStringLiteral("需要运行中的下载服务"));
    return;
  }
  ShopSettingsDialog dialog(services_.db, *auth_.deploy, auth_.storage_key(), services_.messenger,
                            this);
  if (dialog.exec() != QDialog::Accepted) return;
  Reload();
  emit ShopsChanged();
}

void ShopPage::AuthorizeCurrentShop() {
  if (!shops_open_) return;
  const int row = shop_grid_->CurrentSourceRow();
  if (row < 0 || static_cast<size_t>(row) >= shops_.rows.size()) return;
  if (auth_.deploy == nullptr || !auth_.storage_key || auth_.http == nullptr ||
      auth_.log == nullptr) {
    services_.messenger.Warning(QStringLiteral("需要运行中的下载服务"));
    return;
  }
  // Held while the window is open, so no pass (nor another action) works on the shops
  // meanwhile; the automatic download option itself is left as the user set it.
  if (!services_.busy.TryBegin()) {
    services_.messenger.Warning(QString::fromUtf8(kBusyWarning));
    return;
  }
  const Result<std::string> storage_key = auth_.storage_key();
  // The shop is noted now: the token goes to this ShopNo whatever the list holds later.
  Result<db::ShopRecord> record = db::LoadShopRecord(shops_, static_cast<size_t>(row), storage_key);
  std::optional<shops::AuthShop> shop;
  if (record) shop = shops::AuthShopOf(*record);
  if (!shop) {
    services_.busy.End();
    services_.messenger.Error(QStringLiteral("授权失败！") + "\n" +
                              Q(record ? std::string("店铺编码无效") : record.message()));
    return;
  }
  std::optional<shops::TokenOutcome> token;
  {
    AuthWindow window(*shop,
                      AuthWindowDeps{*auth_.deploy, *auth_.http, *auth_.log, services_.clock,
                                     services_.messenger, auth_.open_url},
                      this);
    window.exec();
    token = window.token();
  }
  if (token) {
    const std::string error =
        shops::StoreAuthorization(services_.db, storage_key, shop->shop_no, *token);
    if (error.empty()) {
      services_.messenger.Information(QStringLiteral("授权成功！"));
    } else {
      services_.messenger.Error(QStringLiteral("授权失败！") + "\n" + Q(error));
    }
  }
  services_.busy.End();
  if (token) {
    Reload();
    emit ShopsChanged();
  }
}

void ShopPage::RefreshAreas() {
  const int row = shop_grid_->CurrentSourceRow();
  if (row < 0 || static_cast<size_t>(row) >= shops_.rows.size()) {
    services_.messenger.Warning(QStringLiteral("请先选择一个店铺"));
    return;
  }
  const std::optional<int64_t> shop_no = db::ParseShopNo(shops_.Get(row, "ShopNo").AsText());
  if (!shop_no) {
    services_.messenger.Warning(QStringLiteral("该店铺的店铺编码无效！"));
    return;
  }
  if (services_.actions == nullptr) {
    services_.messenger.Warning(QStringLiteral("下载服务未运行，不能获取地址"));
    return;
  }
  extras::AreasOutcome outcome;
  // Refused (with the busy warning) while a pass runs; the shop is loaded by the service.
  if (!services_.actions->RunForShop(
          *shop_no, [&](DownloadContext& ctx) { outcome = extras::RefreshAreas(ctx); })) {
    return;
  }
  if (outcome.ok) {
    services_.messenger.Information(QString::fromUtf8(extras::kAreasDoneMessage));
  } else {
    services_.messenger.Error(QStringLiteral("获取地址失败！") + "\n" + Q(outcome.error));
  }
}

}  // namespace ob::ui
