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

// One worksheet, a bold header row that stays in view, the rows below.
Status WriteXlsxFile(const std::string& path, const ExportTable& table);

}  // namespace ob::ui
