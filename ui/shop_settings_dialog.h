// "店铺设置": registers a new shop for an ERP shop of cCtrSplr on one platform of the table,
// with the vendor's credentials or the shop's own. The platform fixes the endpoints; the
// AppSecret is stored enciphered.
#pragma once

#include <QDialog>
#include <string>

#include "core/result.h"
#include "core/settings.h"
#include "db/database.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ob::ui {

class Messenger;

class ShopSettingsDialog final : public QDialog {
  Q_OBJECT

 public:
  ShopSettingsDialog(db::Database& db, const DeploySettings& deploy,
                     Result<std::string> storage_key, Messenger& messages,
                     QWidget* parent = nullptr);

  // "确定": validates and writes the row; the window closes with OK once it is written.
  void Save();

  QComboBox* shop_box() const { return shop_box_; }
  QComboBox* platform_box() const { return platform_box_; }
  QRadioButton* vendor_button() const { return vendor_button_; }
  QRadioButton* own_button() const { return own_button_; }
  QLineEdit* app_key_edit() const { return app_key_; }
  QLineEdit* app_secret_edit() const { return app_secret_; }
  QLineEdit* callback_edit() const { return callback_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* cancel_button() const { return cancel_; }

 private:
  void CredentialsChoiceChanged();

  db::Database& db_;
  const DeploySettings& deploy_;
  Result<std::string> storage_key_;
  Messenger& messages_;
  QComboBox* shop_box_;
  QComboBox* platform_box_;
  QRadioButton* vendor_button_;
  QRadioButton* own_button_;
  QLineEdit* app_key_;
  QLineEdit* app_secret_;
  QLineEdit* callback_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace ob::ui
