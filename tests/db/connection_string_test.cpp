/*
 * Checks the path of a database connection string from what a user enters, through the form kept
 * in the settings, to the form a driver can open. OLE DB strings are translated to ODBC, passwords
 * are enciphered on storing and deciphered on opening, and a masked form hides them for display.
 * The key travels as a Result, so a missing key matters only once a password has to be enciphered
 * or deciphered. Splitting and joining must agree on quoting, since the round-trip checks rely on
 * both.
 */
#include "db/connection_string.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "db/shop_registry.h"

namespace ob::db {
namespace {

const Result<std::string> kKey = Result<std::string>::Ok("abcdefghijklmn");
// Stands for an installation without a key. Its message has to reach the caller, as the tests
// below look for parts of it in the errors of storing and opening.
const Result<std::string> kNoKey =
    Result<std::string>::Fail("StorageKey is not set in deploy.ini (/c/deploy.ini)");

TEST(ConnectionStringTest, OleDbTranslation) {
  struct Case {
    const char* oledb;
    const char* odbc;
  };
  // The server part decides the port: a plain host gets 1433, "db.local,14330" gives its own
  // number, and a named instance such as HOST\SQLEXPRESS gets no Port at all. "(local)" becomes
  // localhost and a "tcp:" prefix is dropped. A doubled quote inside a quoted value stands for one
  // quote, so the fourth password reads q;u"o}te and is written in braces with its closing brace
  // doubled. The MSDASQL provider only wraps an ODBC string, which comes out unchanged.
  const Case cases[] = {
      {"Provider=SQLOLEDB.1;Password=p@ss;Persist Security Info=True;User ID=sa;"
       "Initial Catalog=erp;Data Source=192.168.1.5",
       "Driver={FreeTDS};Server=192.168.1.5;Port=1433;Database=erp;UID=sa;PWD=p@ss;"
       "TDS_Version=7.4;ClientCharset=UTF-8"},
      {"Provider=SQLOLEDB;Data Source=db.local,14330;Initial Catalog=ERP 2;User ID=u;Password=a;b",
       // an unquoted ";" ends the value, as the old client read it
       "Driver={FreeTDS};Server=db.local;Port=14330;Database=ERP 2;UID=u;PWD=a;"
       "TDS_Version=7.4;ClientCharset=UTF-8"},
      {"Provider=SQLNCLI11;Data Source=HOST\\SQLEXPRESS;Initial Catalog=erp;"
       "Integrated Security=SSPI",
       "Driver={FreeTDS};Server=HOST\\SQLEXPRESS;Database=erp;Trusted_Connection=Yes;"
       "TDS_Version=7.4;ClientCharset=UTF-8"},
      {"provider=sqloledb.1;data source=(local);initial catalog=e;user id=sa;"
       "password=\"q;u\"\"o}te\"",
       "Driver={FreeTDS};Server=localhost;Port=1433;Database=e;UID=sa;PWD={q;u\"o}}te};"
       "TDS_Version=7.4;ClientCharset=UTF-8"},
      {"Provider=MSOLEDBSQL;Data Source=tcp:srv,1500;Database=d;UID=x;PWD=;Application Name=ob",
       "Driver={FreeTDS};Server=srv;Port=1500;Database=d;UID=x;PWD=;APP=ob;"
       "TDS_Version=7.4;ClientCharset=UTF-8"},
      {"Provider=MSDASQL.1;Extended Properties=\"DSN=erp;UID=sa;PWD=x\"", "DSN=erp;UID=sa;PWD=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oledb);
    EXPECT_TRUE(IsOleDb(c.oledb));
    auto t = TranslateOleDb(c.oledb);
    ASSERT_TRUE(t) << t.message();
    EXPECT_EQ(t->odbc, c.odbc);
  }
  auto dropped = TranslateOleDb("Provider=SQLOLEDB;Data Source=h;Auto Translate=True");
  ASSERT_TRUE(dropped);
  // A key without an ODBC counterpart does not fail the translation; it is reported by name,
  // spelled as it was given.
  EXPECT_EQ(dropped->dropped_keys, std::vector<std::string>{"Auto Translate"});

  // Three refusals: a provider that is not for SQL Server, no data source, and a port that is not
  // a number. The message must name ADOConnection, so the reader knows which setting to correct.
  for (const char* bad :
       {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\a.mdb",
        "Provider=SQLOLEDB;Initial Catalog=erp", "Provider=SQLOLEDB;Data Source=h,abc"}) {
    SCOPED_TRACE(bad);
    auto t = TranslateOleDb(bad);
    ASSERT_FALSE(t);
    EXPECT_NE(t.message().find("ADOConnection"), std::string::npos);
  }
  EXPECT_FALSE(IsOleDb("Driver={FreeTDS};Server=h"));
  // The word "provider=" inside a file path must not turn a sqlite string into an OLE DB one.
  EXPECT_FALSE(IsOleDb("sqlite:/x/provider=1.db"));
}

TEST(ConnectionStringTest, PasswordIsStoredEncipheredAndReadBack) {
  // These values strain the quoting: a separator with both braces, spaces at both ends that must
  // survive, and text outside ASCII.
  const std::string passwords[] = {"p@ss", "a;b}c{d", "  spaced  ", "密码"};
  for (const std::string& pwd : passwords) {
    SCOPED_TRACE(pwd);
    const std::string plain =
        JoinConnectionString({{"Driver", "PostgreSQL Unicode"}, {"Server", "h"}, {"PWD", pwd}});
    auto stored = StoredConnectionString(plain, kKey);
    ASSERT_TRUE(stored) << stored.message();
    EXPECT_EQ(stored->find(pwd), std::string::npos);
    EXPECT_TRUE(Contains(*stored, "PWD=enc:"));
    // Storing again leaves the enciphered form alone.
    EXPECT_EQ(*StoredConnectionString(*stored, kKey), *stored);

    auto openable = OpenableConnectionString(*stored, "/c/orderbridge.db", kKey);
    ASSERT_TRUE(openable) << openable.message();
    auto items = SplitConnectionString(*openable);
    // Three items prove that the semicolon in "a;b}c{d" stayed inside its value; a split there
    // would give a fourth.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].key, "PWD");
    EXPECT_EQ(items[2].value, pwd);
  }
  // The enciphered value is the shops' stored form under the same key.
  auto stored = StoredConnectionString("Driver={FreeTDS};UID=sa;Password=hello", kKey);
  // An ODBC string keeps its own key name, here Password, while the translated OLE DB string below
  // ends up with PWD. Both hold the same enciphered text, so equal passwords under one key are
  // stored alike.
  EXPECT_EQ(*stored,
            "Driver={FreeTDS};UID=sa;Password=enc:0500000068400AA42AA5B637F5513761C8B0528F");

  // An OLE DB string is translated on the way into the settings file.
  auto from_oledb =
      StoredConnectionString("Provider=SQLOLEDB.1;Data Source=h;User ID=sa;Password=hello", kKey);
  ASSERT_TRUE(from_oledb);
  EXPECT_EQ(*from_oledb,
            "Driver={FreeTDS};Server=h;Port=1433;UID=sa;"
            "PWD=enc:0500000068400AA42AA5B637F5513761C8B0528F;TDS_Version=7.4;ClientCharset=UTF-8");
}

TEST(ConnectionStringTest, FormsAndKeys) {
  // Blank: the embedded default; sqlite: kept; a plain password still accepted.
  EXPECT_EQ(*OpenableConnectionString(" \r", "/c/orderbridge.db", kNoKey),
            "sqlite:/c/orderbridge.db");
  // The scheme is matched without regard to case and the string is handed back as written, but a
  // scheme with no path after it is refused.
  EXPECT_EQ(*OpenableConnectionString("SQLite:/d/x.db", "/c/o.db", kNoKey), "SQLite:/d/x.db");
  EXPECT_FALSE(OpenableConnectionString("sqlite:", "/c/o.db", kNoKey));
  EXPECT_EQ(*OpenableConnectionString("Driver={X};PWD=plain", "/c/o.db", kNoKey),
            "Driver={X};PWD=plain");
  EXPECT_EQ(*OpenableConnectionString("Provider=SQLOLEDB;Data Source=h;Password=plain", "/c/o.db",
                                      kNoKey),
            "Driver={FreeTDS};Server=h;Port=1433;PWD=plain;TDS_Version=7.4;ClientCharset=UTF-8");
  // Without a password no key is needed to store.
  EXPECT_EQ(*StoredConnectionString("Driver={X};Server=h", kNoKey), "Driver={X};Server=h");
  EXPECT_EQ(*StoredConnectionString("sqlite:/c/o.db", kNoKey), "sqlite:/c/o.db");

  // A password is never stored plain: without the key storing fails, naming the key.
  auto refused = StoredConnectionString("Driver={X};PWD=topsecret", kNoKey);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("StorageKey is not set in deploy.ini"), std::string::npos);
  // The refusal may end up in front of a user or in a log, so it must not repeat the password.
  EXPECT_EQ(refused.message().find("topsecret"), std::string::npos);

  const std::string stored = *StoredConnectionString("Driver={X};PWD=topsecret", kKey);
  auto keyless = OpenableConnectionString(stored, "/c/o.db", kNoKey);
  ASSERT_FALSE(keyless);
  EXPECT_NE(keyless.message().find("StorageKey"), std::string::npos);
  // Passwords given apart from the string (the environment) join it braced.
  EXPECT_TRUE(HasPlainPassword("Driver={X};Password=p"));
  EXPECT_FALSE(HasPlainPassword(stored));
  // An empty password does not count as a plain one, and neither does an enciphered one.
  EXPECT_FALSE(HasPlainPassword("Driver={X};PWD="));
  // The closing brace of a;b} is doubled and the whole is then braced, giving {a;b}}}. The
  // semicolon already at the end of the input is not repeated.
  EXPECT_EQ(WithPassword("Driver={X};Server=h;", "a;b}"), "Driver={X};Server=h;PWD={a;b}}}");
  EXPECT_EQ(SplitConnectionString(WithPassword("Driver={X}", "a;b}"))[1].value, "a;b}");
  // A password already in the string wins over the one given apart, and its key is found in lower
  // case too.
  EXPECT_EQ(WithPassword("Driver={X};pwd=old", "new"), "Driver={X};pwd=old");
  auto damaged = OpenableConnectionString("Driver={X};PWD=enc:0500", "/c/o.db", kKey);
  ASSERT_FALSE(damaged);
  EXPECT_NE(damaged.message().find("Invalid buffer size for decryption"), std::string::npos);
}

TEST(ConnectionStringTest, MaskingHidesEveryPasswordForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only the value is replaced; key spelling, spaces and the other items stay as they were.
  // Malformed input is masked generously: an unclosed brace hides everything to the end, and text
  // after a closing quote goes with the value. The last case shows that "password" or "pwd" within
  // a value is left alone.
  const Case cases[] = {
      {"Driver={FreeTDS};Server=h;UID=sa;PWD=secret1;Database=d",
       "Driver={FreeTDS};Server=h;UID=sa;PWD=***;Database=d"},
      {"Provider=SQLOLEDB.1;Password=secret1;User ID=sa",
       "Provider=SQLOLEDB.1;Password=***;User ID=sa"},
      {"pwd = {se;cr}}et1} ;uid=a", "pwd = *** ;uid=a"},
      {"Password=\"se;cret1\";x=1", "Password=***;x=1"},
      {"PWD=enc:0500000068400AA42AA5B637F5513761C8B0528F", "PWD=***"},
      {"Server=h PWD=secret1;UID=a", "Server=h PWD=***;UID=a"},  // run together
      {"PWD={secret1", "PWD=***"},
      {"PWD='x'secret1;UID=a", "PWD=***;UID=a"},       // text after the closing quote
      {"X='a;Password=secret1", "X='a;Password=***"},  // inside what reads as a quote // brace
                                                       // never closed
      {"Jet OLEDB:Database Password=secret1", "Jet OLEDB:Database Password=***"},
      {"sqlite:/c/orderbridge.db", "sqlite:/c/orderbridge.db"},
      {"Database=password_db;UID=pwd", "Database=password_db;UID=pwd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string masked = MaskPassword(c.in);
    EXPECT_EQ(masked, c.out);
    // Checked apart from the exact text, so that a wrong expectation in the table cannot let a
    // password through. The next line does the same for the enciphered form.
    EXPECT_EQ(masked.find("secret1"), std::string::npos);
    EXPECT_EQ(masked.find("68400AA4"), std::string::npos);
  }
}

}  // namespace
}  // namespace ob::db
