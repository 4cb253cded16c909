// The database connection dialog: the embedded database file, or a SQL Server reached
// through an ODBC driver. "测试连接" opens the connection the fields describe and shows the
// database's own error when it fails. The password is only ever shown as dots.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace ob::ui {

class Messenger;

struct ConnectionFields {
  bool embedded = true;
  std::string database_file;  // embedded
  std::string driver = "FreeTDS";
  std::string host;
  int port = 1433;
  std::string database;
  std::string user;
  std::string password;
};

// The ODBC (or "sqlite:") string of the fields. FreeTDS gets the form the OLE DB translation
// uses (Server, Port, TDS_Version=7.4, ClientCharset=UTF-8); Microsoft's drivers take
// "host,port"; any other driver gets Server and Port items.
std::string BuildConnectionString(const ConnectionFields& fields);
// The fields of an openable string (embedded or ODBC); unknown items are dropped.
ConnectionFields ParseConnectionFields(const std::string& connection,
                                       const std::string& default_database_file);
// The ODBC drivers unixODBC knows, in its order.
std::vector<std::string> InstalledOdbcDrivers();

class DbDialog final : public QDialog {
  Q_OBJECT

 public:
  // current: the openable connection string, or empty (then the embedded default is offered).
  DbDialog(const std::string& current, const std::string& default_database_file,
           Messenger& messages, QWidget* parent = nullptr);

  ConnectionFields fields() const;
  std::string connection_string() const { return BuildConnectionString(fields()); }
  void SetFields(const ConnectionFields& fields);

  // Opens and closes a connection for the fields, without freezing the window; empty when
  // it worked, otherwise the database's error text (the password blotted out).
  std::string TestConnection();

  // The file button asks this for a path: (start path) -> chosen path or empty.
  using FileChooser = std::function<QString(const QString& start)>;
  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

  QRadioButton* embedded_choice() const { return embedded_; }
  QRadioButton* server_choice() const { return server_; }
  QLineEdit* file_field() const { return file_; }
  QComboBox* driver_box() const { return driver_; }
  QLineEdit* host_field() const { return host_; }
  QSpinBox* port_field() const { return port_; }
  QLineEdit* database_field() const { return database_; }
  QLineEdit* user_field() const { return user_; }
  QLineEdit* password_field() const { return password_; }
  QPushButton* test_button() const { return test_; }

 private:
  void UpdateEnabled();
  void OnTest();

  Messenger& messages_;
  FileChooser chooser_;
  QRadioButton* embedded_;
  QRadioButton* server_;
  QLineEdit* file_;
  QPushButton* browse_;
  QComboBox* driver_;
  QLineEdit* host_;
  QSpinBox* port_;
  QLineEdit* database_;
  QLineEdit* user_;
  QLineEdit* password_;
  QPushButton* test_;
  QList<QWidget*> server_widgets_;
};

}  // namespace ob::ui
