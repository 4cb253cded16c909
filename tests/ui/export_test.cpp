/*
 * Checks table export to CSV, compared byte for byte, and to xlsx workbooks, read back cell by
 * cell through the helpers of the sheet reader. A test builds a db::ResultSet, describes what to
 * export with an ExportTable, and hands that to a writer. The table refers to the result by
 * pointer and picks columns and rows by index, so the result has to stay alive until the writer
 * returns. Date recognition and sheet naming are also tested directly, without a file.
 */
#include "ui/export.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "tests/ui/xlsx_reader.h"

namespace ob::ui {
namespace {

using db::Value;

// The cells are picked for the special treatment they need: an id too long for a double, a comma,
// quotes, a line break, a null, a text that looks like a formula, a negative number as text, and
// an empty text.
db::ResultSet Sample() {
  db::ResultSet rs;
  rs.columns = {"tid", "title", "price", "memo"};
  rs.rows = {
      {Value::Text("1234567890123456789"), Value::Text("连衣裙, 红色"), Value::Real(12.5),
       Value::Text("他说\"好\"")},
      {Value::Integer(42), Value::Text("line1\r\nline2"), Value::Null(),
       Value::Text("=HYPERLINK(\"x\")")},
      {Value::Text("-5"), Value::Text("plain"), Value::Integer(-3), Value::Text("")},
  };
  return rs;
}

// The returned table points to rs, so pass a named result that outlives it; a temporary would
// compile but leave the pointer dangling. The four headers match the four columns of Sample().
ExportTable Captioned(const db::ResultSet& rs) {
  ExportTable t = ExportTable::Whole(rs);
  t.headers = {"淘宝单号", "商品标题", "价格", "备注"};
  return t;
}

// Binary mode keeps CRLF pairs as they are on every platform, which the byte comparison needs. A
// file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CsvTest, BytesWithBomQuotingAndCrlf) {
  db::ResultSet rs = Sample();
  // Inner quotes are doubled and the field is wrapped, so 他说"好" ends in three quotes. The formula
  // gets an apostrophe in front, inside the wrapping quotes. A null and an empty text both leave
  // nothing between the separators.
  const std::string expected =
      "\xEF\xBB\xBF"
      "淘宝单号,商品标题,价格,备注\r\n"
      "1234567890123456789,\"连衣裙, 红色\",12.5,\"他说\"\"好\"\"\"\r\n"
      "42,\"line1\r\nline2\",,\"'=HYPERLINK(\"\"x\"\")\"\r\n"
      "-5,plain,-3,\r\n";
  EXPECT_EQ(CsvBytes(Captioned(rs)), expected);

  QTemporaryDir dir;
  std::string path = dir.filePath("交易.csv").toStdString();
  ASSERT_TRUE(WriteCsvFile(path, Captioned(rs)));
  EXPECT_EQ(ReadFile(path), expected);
}

TEST(CsvTest, ColumnsAndRowsInTheGivenOrder) {
  db::ResultSet rs = Sample();
  ExportTable t;
  t.result = &rs;
  // Both lists are indexes into the result, and headers run parallel to this list, not to the
  // result's columns. Rows {2, 0} put the third row first, giving -3,-5, and leave out the row
  // with id 42.
  t.columns = {2, 0};
  t.headers = {"价格", "淘宝单号"};
  t.rows = {2, 0};
  EXPECT_EQ(CsvBytes(t), "\xEF\xBB\xBF价格,淘宝单号\r\n-3,-5\r\n12.5,1234567890123456789\r\n");
}

TEST(CsvTest, FieldRules) {
  struct Case {
    const char* in;
    // The apostrophe is part of the quoted text: =1,2 becomes '=1,2 and its comma then calls for
    // quotes. A lone CR or LF is enough to need quotes too.
    const char* out;
  } cases[] = {
      {"", ""},
      {"a\"b", "\"a\"\"b\""},
      {"a\rb", "\"a\rb\""},
      {"a\nb", "\"a\nb\""},
      {"-12.50", "-12.50"},  // a negative number is data, not a formula
      {"+86 138", "'+86 138"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"=1,2", "\"'=1,2\""},
      {"中文", "中文"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.in), c.out) << c.in;
}

TEST(CsvTest, UnwritablePathFails) {
  db::ResultSet rs = Sample();
  Status s = WriteCsvFile("/nonexistent-dir/x.csv", Captioned(rs));
  EXPECT_FALSE(s);
  EXPECT_NE(s.message().find("/nonexistent-dir/x.csv"), std::string::npos);
}

TEST(XlsxTest, CellsReadBackWithNumbersAsNumbersAndIdsAsText) {
  db::ResultSet rs = Sample();
  rs.columns.push_back("extra");
  // Each row must grow along with the new column, so every one gets a fifth cell here.
  rs.rows[0].push_back(Value::Integer(1234567890123456789));  // beyond 15 digits
  rs.rows[1].push_back(Value::Text("12.50"));                 // exact decimal from the server
  rs.rows[2].push_back(Value::Text("13800138000"));           // a phone number
  // Post codes keep their leading zero; 15 digits still fit a spreadsheet's number.
  rs.rows.push_back({Value::Text("010020"), Value::Text("0.5"), Value::Real(1e300),
                     Value::Text("&<>"), Value::Integer(999999999999999)});
  ExportTable t = ExportTable::Whole(rs);
  t.headers = {"淘宝单号", "商品标题", "价格", "备注", "附加"};

  QTemporaryDir dir;
  std::string path = dir.filePath("交易.xlsx").toStdString();
  ASSERT_TRUE(WriteXlsxFile(path, t));
  auto cells = testing::ReadSheet(path);
  ASSERT_FALSE(cells.empty());

  // Sheet row 1 holds the headers, so rows[i] of the result lands in sheet row i + 2: the phone
  // number in rows[2] is E4. Decimal texts such as 12.50 and 0.5 become numbers, while digit-only
  // texts such as 010020 remain text.
  struct Want {
    const char* ref;
    bool number;
    const char* text;
  } want[] = {
      {"A1", false, "淘宝单号"},
      {"E1", false, "附加"},
      {"A2", false, "1234567890123456789"},
      {"B2", false, "连衣裙, 红色"},
      {"C2", true, "12.5"},
      {"D2", false, "他说\"好\""},
      {"E2", false, "1234567890123456789"},
      {"A3", true, "42"},
      {"D3", false, "=HYPERLINK(\"x\")"},
      {"E3", true, "12.5"},
      {"A4", false, "-5"},  // text stays text, even when it reads as a number
      {"C4", true, "-3"},
      {"E4", false, "13800138000"},
      {"A5", false, "010020"},
      {"B5", true, "0.5"},
      {"C5", true, "1E+300"},
      {"D5", false, "&<>"},
      {"E5", true, "999999999999999"},
  };
  for (const auto& w : want) {
    // Presence is checked first, because indexing a map with a missing key would add an empty cell
    // instead of reporting the gap.
    ASSERT_TRUE(cells.count(w.ref)) << w.ref;
    const auto& c = cells[w.ref];
    EXPECT_EQ(c.number, w.number) << w.ref;
    // D3 begins with an equals sign but must be stored as plain text, here without the apostrophe
    // that CSV adds.
    EXPECT_FALSE(c.formula) << w.ref;
    if (w.number) {
      // Numbers are compared by value, so the writer may spell 1E+300 in another way.
      EXPECT_DOUBLE_EQ(std::stod(c.text), std::stod(w.text)) << w.ref;
    } else {
      EXPECT_EQ(c.text, w.text) << w.ref;
    }
  }
  // Null and empty cells are left out; a line break inside a text survives.
  EXPECT_EQ(cells.count("C3"), 0u);
  EXPECT_EQ(cells.count("D4"), 0u);
  EXPECT_EQ(cells["B3"].text, "line1\r\nline2");
}

TEST(XlsxTest, BadBytesAndHugeTextsStillMakeAReadableBook) {
  db::ResultSet rs;
  rs.columns = {"memo"};
  // FF and FE never occur in valid UTF-8, and each one is replaced by its own U+FFFD, the bytes EF
  // BF BD. The 40000 characters are cut to 32767, Excel's limit for one cell.
  rs.rows = {{Value::Text("ok\xFF\xFEok")}, {Value::Text(std::string(40000, 'x'))}};
  QTemporaryDir dir;
  std::string path = dir.filePath("bad.xlsx").toStdString();
  ASSERT_TRUE(WriteXlsxFile(path, ExportTable::Whole(rs)));
  auto cells = testing::ReadSheet(path);
  EXPECT_EQ(cells["A2"].text, "ok\xEF\xBF\xBD\xEF\xBF\xBDok");
  EXPECT_EQ(cells["A3"].text.size(), 32767u);
}

TEST(XlsxTest, NamedSheetDatesAsDatesAndFittedWidths) {
  db::ResultSet rs;
  rs.columns = {"created", "title", "num"};
  rs.rows = {{Value::Text("2026-03-05 10:20:30"), Value::Text("连衣裙 红色 大码 加长款"),
              Value::Integer(1)},
             {Value::Text("2026-03-05"), Value::Text("x"), Value::Integer(2)},
             {Value::Text("2026-13-05 10:00:00"), Value::Null(), Value::Integer(3)}};
  ExportTable t = ExportTable::Whole(rs);
  t.headers = {"下单时间", "商品标题", "数量"};
  // Square brackets are not allowed in a sheet name, so they are dropped and 淘宝交易1 remains.
  t.sheet_name = "淘宝交易[1]";
  QTemporaryDir dir;
  const std::string path = dir.filePath("t.xlsx").toStdString();
  ASSERT_TRUE(WriteXlsxFile(path, t));

  EXPECT_NE(testing::Unzip(path, "xl/workbook.xml").find("name=\"淘宝交易1\""), std::string::npos);
  auto cells = testing::ReadSheet(path);
  ASSERT_TRUE(cells["A2"].number);  // a date is a number with a date format
  // The whole part counts days and the fraction is the time: 10:20:30 is 37230 seconds, and 37230
  // / 86400 is about 0.43090. The tolerance of 1e-6 day is under a tenth of a second.
  EXPECT_NEAR(std::stod(cells["A2"].text), 46086.4309027, 1e-6);
  ASSERT_TRUE(cells["A3"].number);
  EXPECT_DOUBLE_EQ(std::stod(cells["A3"].text), 46086);
  EXPECT_FALSE(cells["A4"].number);  // not a date: month 13
  EXPECT_EQ(cells["A4"].text, "2026-13-05 10:00:00");

  // Widths: each column as wide as its widest cell, the wide characters counted double.
  const std::string sheet = testing::Unzip(path, "xl/worksheets/sheet1.xml");
  std::vector<double> widths;
  // The space after col keeps the search from matching the enclosing cols element.
  for (size_t p = sheet.find("<col "); p != std::string::npos; p = sheet.find("<col ", p + 1)) {
    widths.push_back(std::stod(testing::Attribute(sheet.substr(p, sheet.find('>', p) - p), "width")));
  }
  ASSERT_EQ(widths.size(), 3u) << sheet.substr(0, 600);
  EXPECT_GT(widths[0], 19);                // the date-time
  EXPECT_GT(widths[1], 2 * 9 + 3);         // nine wide characters and three spaces
  EXPECT_LT(widths[2], widths[1]);
}

TEST(ExportDateTest, OnlyRealDateShapesAreDates) {
  struct Case {
    const char* text;
    bool date;
    bool has_time;
  };
  // Two-digit fields and seconds are required, and a fraction needs at least one digit after its
  // dot. 1899-12-31 has the right shape but is refused; Excel's default day numbers start in 1900.
  for (const Case& c : std::vector<Case>{{"2026-03-05 10:20:30", true, true},
                                         {"2026-03-05T10:20:30", true, true},
                                         {"2026-03-05 10:20:30.123", true, true},
                                         {"2026-03-05", true, false},
                                         {"2026-3-5", false, false},
                                         {"2026-03-05 25:00:00", false, false},
                                         {"2026-03-05 10:20", false, false},
                                         {"20260305", false, false},
                                         {"2026-03-05 10:20:30.", false, false},
                                         {"1899-12-31", false, false}}) {
    ExportDate d;
    EXPECT_EQ(ExportsAsDate(Value::Text(c.text), &d), c.date) << c.text;
    if (c.date) {
      EXPECT_EQ(d.has_time, c.has_time) << c.text;
    }
  }
  ExportDate d;
  EXPECT_FALSE(ExportsAsDate(Value::Integer(20260305), &d));
  // An empty name gets a default, forbidden characters are removed, and 31 characters is Excel's
  // limit for a sheet name.
  EXPECT_EQ(SheetName(""), "数据");
  EXPECT_EQ(SheetName("a/b:c"), "abc");
  EXPECT_EQ(SheetName(std::string(40, 'x')).size(), 31u);
}

TEST(XlsxTest, UnwritablePathFails) {
  db::ResultSet rs = Sample();
  EXPECT_FALSE(WriteXlsxFile("/nonexistent-dir/x.xlsx", Captioned(rs)));
}

}  // namespace
}  // namespace ob::ui
