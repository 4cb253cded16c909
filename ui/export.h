// Writing what a grid shows to CSV and .xlsx files. No Qt here: the caller says which
// columns (in order, with their captions) and which rows (in order) of a result to write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/value.h"

namespace ob::ui {

struct ExportTable {
  const db::ResultSet* result = nullptr;
  std::vector<int> columns;          // result column positions, in output order
  std::vector<std::string> headers;  // one caption per entry of columns
  std::vector<int> rows;             // result row positions, in output order
  std::string sheet_name;            // the worksheet's name in an .xlsx ("数据" when empty)

  // Every column (captions are the column names) and every row, in result order.
  static ExportTable Whole(const db::ResultSet& result);
};

// One CSV field: quoted (inner quotes doubled) when it holds a comma, quote, CR or LF.
// A text that a spreadsheet would run as a formula (starting with = + - @ or a tab/CR and
// not a plain number) gets a leading apostrophe, so a buyer's message cannot become a
// formula in the seller's spreadsheet.
std::string CsvField(std::string_view text);
// The file's bytes: UTF-8 BOM, the header line, one line per row, CRLF after every line.
std::string CsvBytes(const ExportTable& table);
Status WriteCsvFile(const std::string& path, const ExportTable& table);

// How a cell goes into a spreadsheet: numbers as numbers, everything else as text. Integer
// cells beyond 15 digits stay text (a spreadsheet keeps only 15 significant digits, a
// 19-digit trade id would be rounded); text cells become numbers only when they are plain
// decimals with a point and at most 15 digits (money read as exact text from the server),
// so phone numbers, post codes and ids with leading zeros keep their digits.
bool ExportsAsNumber(const db::Value& value, double* number);

// A date-time as a spreadsheet keeps it: "yyyy-MM-dd", "yyyy-MM-dd HH:mm:ss" (fractions and
// a "T" allowed) in a text cell is a date; anything else is not.
struct ExportDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  bool has_time = false;
};
bool ExportsAsDate(const db::Value& value, ExportDate* date);

// The name a worksheet may have: at most 31 characters, none of []:*?/\, not blank.
std::string SheetName(std::string_view wanted);

// One named worksheet, a bold header row that stays in view, the rows below; dates as
// dates, every column as wide as its caption and contents (within bounds).
Status WriteXlsxFile(const std::string& path, const ExportTable& table);

}  // namespace ob::ui
