#include "ui/shop_settings_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "db/shop_registry.h"
#include "shops/shop_settings.h"
#include "ui/message_box.h"

namespace ob::ui {

ShopSettingsDialog::ShopSettingsDialog(db::Database& db, const DeploySettings& deploy,
                                       Result<std::string> storage_key, Messenger& messages,
                                       QWidget* parent)
    : QDialog(parent),
      db_(db),
      deploy_(deploy),
      storage_key_(std::move(storage_key)),
      messages_(messages) {
  setWindowTitle(QStringLiteral("店铺设置"));
  setModal(true);

  shop_box_ = new QComboBox(this);
  shop_box_->setEditable(false);
  std::optional<db::ResultSet> erp_shops;
  try {
    erp_shops = db_.OpenQuery(shops::kErpShopQuery);
  } catch (const std::exception&) {
  }
  for (size_t r = 0; erp_shops && r < erp_shops->rows.size(); ++r) {
    shop_box_->addItem(Q(erp_shops->Get(r, "Name").AsText()),
                       Q(erp_shops->Get(r, "RelCode").AsText()));
  }
  if (shop_box_->count() > 0) shop_box_->setCurrentIndex(0);

  platform_box_ = new QComboBox(this);
  for (const shops::PlatformItem& item : shops::PlatformItems()) {
    platform_box_->addItem(QString::fromUtf8(item.caption), static_cast<int>(item.source));
  }
  platform_box_->setCurrentIndex(0);

  vendor_button_ = new QRadioButton(QStringLiteral("使用禾鸢AppKey"), this);
  own_button_ = new QRadioButton(QStringLiteral("使用自有AppKey"), this);
  auto* group = new QButtonGroup(this);
  group->addButton(vendor_button_);
  group->addButton(own_button_);
  vendor_button_->setChecked(true);
  auto* radios = new QHBoxLayout;
  radios->addWidget(vendor_button_);
  radios->addWidget(own_button_);

  app_key_ = new QLineEdit(this);
  app_secret_ = new QLineEdit(this);
  app_secret_->setEchoMode(QLineEdit::Password);
  callback_ = new QLineEdit(Q(deploy_.GetOr(shops::keys::kVendorCallbackUrl, "")), this);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("店铺:"), shop_box_);
  form->addRow(QStringLiteral("环境:"), platform_box_);
  form->addRow(radios);
  form->addRow(QStringLiteral("AppKey:"), app_key_);
  form->addRow(QStringLiteral("AppSecret:"), app_secret_);
  form->addRow(QStringLiteral("回调URL:"), callback_);

  ok_ = new QPushButton(QStringLiteral("确定"), this);
  cancel_ = new QPushButton(QStringLiteral("取消"), this);
  ok_->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);

  connect(vendor_button_, &QRadioButton::toggled, this,
          &ShopSettingsDialog::CredentialsChoiceChanged);
  connect(ok_, &QPushButton::clicked, this, &ShopSettingsDialog::Save);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  CredentialsChoiceChanged();
}

void ShopSettingsDialog::CredentialsChoiceChanged() {
  const bool own = own_button_->isChecked();
  app_key_->setEnabled(own);
  app_secret_->setEnabled(own);
  callback_->setEnabled(own);
}

void ShopSettingsDialog::Save() {
  if (shop_box_->currentIndex() < 0) {
    messages_.Warning(QStringLiteral("没有可选的ERP店铺（cCtrSplr）！"));
    return;
  }
  const auto rel_code = db::ParseShopNo(shop_box_->currentData().toString().toStdString());
  if (!rel_code) {
    messages_.Warning(QStringLiteral("该ERP店铺的编码不是数字，不能新增！"));
    return;
  }
  shops::ShopChoice choice;
  choice.shop_name = shop_box_->currentText().toStdString();
  choice.rel_code = *rel_code;
  choice.source = static_cast<db::PlatformSource>(platform_box_->currentData().toInt());
  choice.vendor = vendor_button_->isChecked();
  choice.app_key = app_key_->text().toStdString();
  choice.app_secret = app_secret_->text().toStdString();
  choice.callback = callback_->text().toStdString();

  // A shop without its endpoints could never download: the missing settings are named.
  const std::vector<std::string> missing =
      shops::MissingKeys(choice.source, choice.vendor, deploy_);
  if (!missing.empty()) {
    QString names;
    for (const std::string& m : missing) names += (names.isEmpty() ? "" : ", ") + Q(m);
    messages_.Warning(QStringLiteral("deploy.ini 中没有设置：") + names);
    return;
  }
  const shops::PlatformEndpoints endpoints = shops::EndpointsFor(choice.source, deploy_);
  choice = shops::WithVendorCredentials(choice, endpoints);
  if (choice.vendor) {
    // The user sees the vendor's values after pressing OK.
    app_key_->setText(Q(choice.app_key));
    app_secret_->setText(Q(choice.app_secret));
    callback_->setText(Q(choice.callback));
  }
  if (const std::string invalid = shops::ValidateCredentials(choice); !invalid.empty()) {
    messages_.Warning(Q(invalid));
    return;
  }
  std::string error;
  if (!storage_key_) {
    error = storage_key_.message();
  } else {
    try {
      error = db_.ExecBatch(
          db::InsertShopStatement(shops::NewShopFor(choice, endpoints), *storage_key_));
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  if (!error.empty()) {
    messages_.Error(QStringLiteral("新增店铺失败！") + Q(error));
    return;
  }
  messages_.Information(QStringLiteral("新增店铺成功！"));
  accept();
}

}  // namespace ob::ui
