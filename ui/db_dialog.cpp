#include "ui/db_dialog.h"

#include <sql.h>
#include <sqlext.h>

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <exception>
#include <memory>
#include <thread>

#include "core/text.h"
#include "db/connection.h"
#include "db/connection_string.h"
#include "ui/message_box.h"

namespace ob::ui {
namespace {

bool IsMicrosoftDriver(const std::string& driver) {
  return Contains(ToLowerAscii(driver), "sql server");
}

// Value of the first item whose key is one of the names (any letter case).
std::string ItemValue(const std::vector<db::ConnectionItem>& items,
                      std::initializer_list<const char*> keys) {
  for (const auto& item : items)
    for (const char* key : keys)
      if (EqualsIgnoreCase(item.key, key)) return item.value;
  return {};
}

}  // namespace

std::string BuildConnectionString(const ConnectionFields& f) {
  if (f.embedded) return db::EmbeddedConnectionString(Trim(f.database_file));
  std::vector<db::ConnectionItem> items;
  const std::string host = Trim(f.host);
  if (IsMicrosoftDriver(f.driver)) {
    items.push_back({"Server", host + "," + std::to_string(f.port)});
  } else {
    items.push_back({"Server", host});
    items.push_back({"Port", std::to_string(f.port)});
  }
  items.push_back({"Database", Trim(f.database)});
  items.push_back({"UID", Trim(f.user)});
  if (!f.password.empty()) items.push_back({"PWD", f.password});
  if (EqualsIgnoreCase(Trim(f.driver), "FreeTDS")) {
    items.push_back({"TDS_Version", "7.4"});
    items.push_back({"ClientCharset", "UTF-8"});
  }
  // Driver names are braced by custom, as the translated OLE DB strings have them.
  return "Driver={" + Trim(f.driver) + "};" + db::JoinConnectionString(items);
}

ConnectionFields ParseConnectionFields(const std::string& connection,
                                       const std::string& default_database_file) {
  ConnectionFields f;
  f.database_file = default_database_file;
  if (IsBlank(connection)) return f;
  if (db::IsEmbedded(connection)) {
    f.database_file = connection.substr(db::kSqlitePrefix.size());
    return f;
  }
  f.embedded = false;
  const auto items = db::SplitConnectionString(connection);
  if (std::string d = ItemValue(items, {"Driver"}); !d.empty()) f.driver = d;
  std::string server = ItemValue(items, {"Server", "Servername", "Host", "Address"});
  if (auto comma = server.find(','); comma != std::string::npos) {
    f.port = std::atoi(server.c_str() + comma + 1);
    server.resize(comma);
  }
  f.host = Trim(server);
  if (std::string p = ItemValue(items, {"Port"}); !p.empty()) f.port = std::atoi(p.c_str());
  if (f.port <= 0 || f.port > 65535) f.port = 1433;
  f.database = ItemValue(items, {"Database"});
  f.user = ItemValue(items, {"UID", "User", "Username"});
  f.password = ItemValue(items, {"PWD", "Password"});
  return f;
}

std::vector<std::string> InstalledOdbcDrivers() {
  std::vector<std::string> drivers;
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return drivers;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLCHAR name[256];
  SQLCHAR attributes[1024];
  SQLSMALLINT name_len = 0, attr_len = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDrivers(env, direction, name, sizeof name, &name_len, attributes,
                                  sizeof attributes, &attr_len))) {
    drivers.emplace_back(reinterpret_cast<char*>(name));
    direction = SQL_FETCH_NEXT;
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return drivers;
}

DbDialog::DbDialog(const std::string& current, const std::string& default_database_file,
                   Messenger& messages, QWidget* parent)
    : QDialog(parent), messages_(messages) {
  setWindowTitle(QStringLiteral("数据库连接"));
  chooser_ = [this](const QString& start) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("数据库文件"), start,
                                        QStringLiteral("SQLite (*.db *.sqlite);;* (*)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
  };

  embedded_ = new QRadioButton(QStringLiteral("嵌入式数据库文件"));
  server_ = new QRadioButton(QStringLiteral("SQL Server"));
  auto* group = new QButtonGroup(this);
  group->addButton(embedded_);
  group->addButton(server_);

  file_ = new QLineEdit;
  file_->setMinimumWidth(280);
  browse_ = new QPushButton(QStringLiteral("..."));
  browse_->setFixedWidth(28);
  auto* file_row = new QHBoxLayout;
  file_row->addWidget(file_, 1);
  file_row->addWidget(browse_);

  driver_ = new QComboBox;
  driver_->setEditable(true);
  std::vector<std::string> drivers = InstalledOdbcDrivers();
  if (drivers.empty()) drivers.push_back("FreeTDS");
  for (const auto& d : drivers) driver_->addItem(QString::fromStdString(d));
  host_ = new QLineEdit;
  port_ = new QSpinBox;
  port_->setRange(1, 65535);
  port_->setValue(1433);
  database_ = new QLineEdit;
  user_ = new QLineEdit;
  password_ = new QLineEdit;
  password_->setEchoMode(QLineEdit::Password);

  auto* server_box = new QGroupBox;
  auto* form = new QFormLayout(server_box);
  form->addRow(QStringLiteral("ODBC驱动"), driver_);
  form->addRow(QStringLiteral("服务器"), host_);
  form->addRow(QStringLiteral("端口"), port_);
  form->addRow(QStringLiteral("数据库"), database_);
  form->addRow(QStringLiteral("用户名"), user_);
  form->addRow(QStringLiteral("密码"), password_);
  server_widgets_ = {driver_, host_, port_, database_, user_, password_};

  test_ = new QPushButton(QStringLiteral("测试连接"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  buttons->addButton(test_, QDialogButtonBox::ActionRole);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(embedded_);
  layout->addLayout(file_row);
  layout->addWidget(server_);
  layout->addWidget(server_box);
  layout->addWidget(buttons);

  connect(embedded_, &QRadioButton::toggled, this, &DbDialog::UpdateEnabled);
  connect(browse_, &QPushButton::clicked, this, [this] {
    QString chosen = chooser_(file_->text());
    if (!chosen.isEmpty()) file_->setText(chosen);
  });
  connect(test_, &QPushButton::clicked, this, &DbDialog::OnTest);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  SetFields(ParseConnectionFields(current, default_database_file));
}

void DbDialog::SetFields(const ConnectionFields& f) {
  file_->setText(QString::fromStdString(f.database_file));
  driver_->setCurrentText(QString::fromStdString(f.driver));
  host_->setText(QString::fromStdString(f.host));
  port_->setValue(f.port);
  database_->setText(QString::fromStdString(f.database));
  user_->setText(QString::fromStdString(f.user));
  password_->setText(QString::fromStdString(f.password));
  (f.embedded ? embedded_ : server_)->setChecked(true);
  UpdateEnabled();
}

ConnectionFields DbDialog::fields() const {
  ConnectionFields f;
  f.embedded = embedded_->isChecked();
  f.database_file = file_->text().toStdString();
  f.driver = driver_->currentText().toStdString();
  f.host = host_->text().toStdString();
  f.port = port_->value();
  f.database = database_->text().toStdString();
  f.user = user_->text().toStdString();
  f.password = password_->text().toStdString();
  return f;
}

void DbDialog::UpdateEnabled() {
  const bool embedded = embedded_->isChecked();
  file_->setEnabled(embedded);
  browse_->setEnabled(embedded);
  for (QWidget* w : server_widgets_) w->setEnabled(!embedded);
}

std::string DbDialog::TestConnection() {
  const ConnectionFields f = fields();
  const std::string connection = BuildConnectionString(f);
  if (f.embedded && IsBlank(f.database_file)) return "数据库文件不能为空！";

  // The login can take the driver's whole time-out; the window keeps painting meanwhile.
  struct Outcome {
    std::string error;
  };
  auto outcome = std::make_shared<Outcome>();
  QEventLoop loop;
  std::thread worker([outcome, connection, &loop] {
    try {
      auto conn = db::OpenConnection(connection);
      conn->Close();
    } catch (const std::exception& e) {
      outcome->error = e.what();
      if (outcome->error.empty()) outcome->error = "连接数据库失败！";
    }
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  setEnabled(false);
  loop.exec();
  worker.join();
  setEnabled(true);
  std::string error = outcome->error;
  // A driver may quote the string it was given; the password never reaches the screen.
  if (!f.password.empty()) error = ReplaceAll(error, f.password, "***");
  return error;
}

void DbDialog::OnTest() {
  const std::string error = TestConnection();
  if (error.empty()) {
    messages_.Information(QStringLiteral("测试连接成功！"));
  } else {
    messages_.Error(QStringLiteral("测试连接失败：") + QString::fromStdString(error));
  }
}

}  // namespace ob::ui
