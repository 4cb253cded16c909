// The database connection dialog: the strings it builds and reads, and its connection test
// against a real SQLite file, unreachable servers and (when the test command started one)
// the PostgreSQL server.
#include "ui/db_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "core/text.h"
#include "db/connection_string.h"
#include "tests/ui/ui_fakes.h"

namespace ob::ui {
namespace {

// The password holds a semicolon and a closing brace because both have a meaning in an ODBC
// string. The builder must wrap the value in braces and double the inner one, so p;w}d becomes
// {p;w}}d}.
ConnectionFields Server(std::string driver) {
  ConnectionFields f;
  f.embedded = false;
  f.driver = std::move(driver);
  f.host = "erp.example.lan";
  f.port = 1433;
  f.database = "ERP";
  f.user = "sa";
  f.password = "p;w}d";
  return f;
}

TEST(BuildConnectionString, OneFormPerKindOfDriver) {
  ConnectionFields embedded;
  embedded.database_file = "/var/lib/ob/erp.db";
  EXPECT_EQ(BuildConnectionString(embedded), "sqlite:/var/lib/ob/erp.db");
  // FreeTDS takes the port under its own key and gets two extra settings; the Microsoft driver
  // below has the port joined to the host, as erp.example.lan,1433.
  EXPECT_EQ(BuildConnectionString(Server("FreeTDS")),
            "Driver={FreeTDS};Server=erp.example.lan;Port=1433;Database=ERP;UID=sa;"
            "PWD={p;w}}d};TDS_Version=7.4;ClientCharset=UTF-8");
  EXPECT_EQ(BuildConnectionString(Server("ODBC Driver 18 for SQL Server")),
            "Driver={ODBC Driver 18 for SQL Server};Server=erp.example.lan,1433;Database=ERP;"
            "UID=sa;PWD={p;w}}d}");
}

TEST(ParseConnectionFields, ReadsBackWhatWasBuilt) {
  // The test above does not spell out the PostgreSQL form, so this round trip covers it. Reading
  // back must undo the doubled brace and find the port in either spelling.
  for (const char* driver : {"FreeTDS", "ODBC Driver 18 for SQL Server", "PostgreSQL Unicode"}) {
    ConnectionFields built = Server(driver);
    ConnectionFields read = ParseConnectionFields(BuildConnectionString(built), "/default.db");
    EXPECT_FALSE(read.embedded) << driver;
    EXPECT_EQ(read.driver, built.driver);
    EXPECT_EQ(read.host, built.host) << driver;
    EXPECT_EQ(read.port, built.port) << driver;
    EXPECT_EQ(read.database, built.database);
    EXPECT_EQ(read.user, built.user);
    EXPECT_EQ(read.password, built.password) << driver;
  }
  // An empty string means an embedded database at the fallback path in the second argument; a
  // sqlite: string brings its own path and the fallback is ignored.
  ConnectionFields blank = ParseConnectionFields("", "/cfg/orderbridge.db");
  EXPECT_TRUE(blank.embedded);
  EXPECT_EQ(blank.database_file, "/cfg/orderbridge.db");
  EXPECT_EQ(ParseConnectionFields("sqlite:/x/y.db", "/d.db").database_file, "/x/y.db");
}

class DbDialogTest : public ::testing::Test {
 protected:
  RecordingMessenger messages_;
};

TEST_F(DbDialogTest, StartsFromTheCurrentStringWithThePasswordHidden) {
  DbDialog dialog(BuildConnectionString(Server("FreeTDS")), "/d.db", messages_);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_TRUE(dialog.server_choice()->isChecked());
  EXPECT_EQ(dialog.host_field()->text(), "erp.example.lan");
  EXPECT_EQ(dialog.password_field()->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(dialog.file_field()->isEnabled());
  // The click lands 8 pixels from the left edge, on the indicator. QTest's default is the widget's
  // centre, which may lie outside the clickable part of a stretched radio button.
  QTest::mouseClick(dialog.embedded_choice(), Qt::LeftButton, {},
                    QPoint(8, dialog.embedded_choice()->height() / 2));
  EXPECT_TRUE(dialog.file_field()->isEnabled());
  EXPECT_FALSE(dialog.host_field()->isEnabled());
  // The server string named no file, so the path comes from the constructor's fallback.
  EXPECT_EQ(dialog.connection_string(), "sqlite:/d.db");
}

TEST_F(DbDialogTest, TestingAnEmbeddedFileSucceeds) {
  QTemporaryDir dir;
  ConnectionFields f;
  // The directory is new, so no erp.db exists before the click: the connection test has to succeed
  // on a path without a database.
  f.database_file = dir.filePath("erp.db").toStdString();
  DbDialog dialog("", "/unused.db", messages_);
  dialog.SetFields(f);
  dialog.show();
  QTest::mouseClick(dialog.test_button(), Qt::LeftButton);
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].kind, MessageKind::kInformation);
  EXPECT_EQ(messages_.shown[0].text, "测试连接成功！");
}

TEST_F(DbDialogTest, AFailedTestShowsTheDatabasesOwnErrorWithoutThePassword) {
  struct Case {
    const char* name;
    ConnectionFields fields;
  };
  ConnectionFields no_driver = Server("NoSuchDriver");
  // A plain word replaces the helper's password, which a connection string would carry as p;w}}d;
  // a search for the raw p;w}d would not find that.
  no_driver.password = "Hunter2Secret";
  ConnectionFields closed_port = Server("FreeTDS");
  closed_port.host = "127.0.0.1";
  closed_port.port = 1;  // nothing listens there
  closed_port.password = "Hunter2Secret";
  for (const Case& c : {Case{"unknown driver", no_driver}, Case{"closed port", closed_port}}) {
    messages_.shown.clear();
    DbDialog dialog("", "/unused.db", messages_);
    dialog.SetFields(c.fields);
    dialog.show();
    // The direct call returns the error text and shows no message itself, which is why exactly one
    // message is expected after the click. The click makes a second attempt that must yield the
    // same text.
    const std::string error = dialog.TestConnection();
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_FALSE(Contains(error, "Hunter2Secret")) << c.name << ": " << error;
    QTest::mouseClick(dialog.test_button(), Qt::LeftButton);
    ASSERT_EQ(messages_.shown.size(), 1u) << c.name;
    EXPECT_EQ(messages_.shown[0].kind, MessageKind::kError);
    EXPECT_EQ(messages_.shown[0].text, "测试连接失败：" + error) << c.name;
  }
}

TEST_F(DbDialogTest, AMissingDatabaseGivesTheServersMessage) {
  const char* pg = std::getenv("OB_TEST_PG");
  if (!pg || !*pg) GTEST_SKIP() << "OB_TEST_PG is not set (scripts/start-postgres.sh)";
  ConnectionFields f = ParseConnectionFields(pg, "/unused.db");
  DbDialog dialog("", "/unused.db", messages_);
  dialog.SetFields(f);
  EXPECT_EQ(dialog.TestConnection(), "") << "the server's own string must work";
  // Only the database name changes after a login that has just worked, so the failure can be put
  // down to the missing database.
  f.database = "missing_db_zz";
  dialog.SetFields(f);
  const std::string error = dialog.TestConnection();
  EXPECT_TRUE(Contains(error, "missing_db_zz")) << "[" << error << "]";
  EXPECT_TRUE(Contains(error, "does not exist")) << "[" << error << "]";
  if (!f.password.empty()) {
    EXPECT_FALSE(Contains(error, "PWD=" + f.password));
  }
}

}  // namespace
}  // namespace ob::ui
