#include "ui/export.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "core/text.h"
#include "ui/grid_logic.h"

namespace ob::ui {

namespace {

const db::Value& Cell(const ExportTable& t, int row, int column) {
  static const db::Value kNull;
  const auto& rows = t.result->rows;
  if (row < 0 || static_cast<size_t>(row) >= rows.size()) return kNull;
  const auto& r = rows[row];
  if (column < 0 || static_cast<size_t>(column) >= r.size()) return kNull;
  return r[column];
}

bool LooksLikeFormula(std::string_view text) {
  if (text.empty()) return false;
  char c = text.front();
  if (c != '=' && c != '+' && c != '-' && c != '@' && c != '\t' && c != '\r') return false;
  return !ParseNumber(text).has_value() || c == '\t' || c == '\r';
}

// Replaces bytes that are not UTF-8 with U+FFFD: one bad byte would otherwise make the
// whole workbook unreadable.
std::string ValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 1;
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4;
    if (c < 0x80 || (i + len <= text.size() && IsValidUtf8(text.substr(i, len)))) {
      out.append(text.substr(i, c < 0x80 ? 1 : len));
      i += c < 0x80 ? 1 : len;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// A worksheet cell holds at most 32767 characters; cut on a character boundary.
std::string CutForCell(std::string text) {
  constexpr size_t kMax = 32767;
  if (text.size() <= kMax) return text;
  size_t n = kMax;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
  return text;
}

bool IsPlainDecimal(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  size_t int_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  size_t int_digits = i - int_start;
  if (int_digits == 0 || (int_digits > 1 && t[int_start] == '0')) return false;
  if (i >= t.size() || t[i] != '.') return false;
  ++i;
  size_t frac_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  size_t frac_digits = i - frac_start;
  return frac_digits > 0 && i == t.size() && int_digits + frac_digits <= 15;
}

}  // namespace

ExportTable ExportTable::Whole(const db::ResultSet& result) {
  ExportTable t;
  t.result = &result;
  for (size_t c = 0; c < result.columns.size(); ++c) {
    t.columns.push_back(static_cast<int>(c));
    t.headers.push_back(result.columns[c]);
  }
  for (size_t r = 0; r < result.rows.size(); ++r) t.rows.push_back(static_cast<int>(r));
  return t;
}

namespace {

void AppendCsvField(std::string& out, std::string_view text) {
  bool apostrophe = LooksLikeFormula(text);
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    if (apostrophe) out += '\'';
    out.append(text);
    return;
  }
  out += '"';
  if (apostrophe) out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string CsvField(std::string_view text) {
  std::string out;
  AppendCsvField(out, text);
  return out;
}

namespace {

// Writes the CSV text in order; `flush` gets the bytes whenever a block is full (and at the
// end), so a 100,000-row export never holds the whole file in memory.
template <typename Flush>
void WriteCsv(const ExportTable& table, Flush&& flush) {
  constexpr size_t kBlock = 1 << 20;
  std::string out = "\xEF\xBB\xBF";
  for (size_t c = 0; c < table.headers.size(); ++c) {
    if (c) out += ',';
    AppendCsvField(out, table.headers[c]);
  }
  out += "\r\n";
  if (table.result) {
    for (int r : table.rows) {
      for (size_t c = 0; c < table.columns.size(); ++c) {
        if (c) out += ',';
        const db::Value& v = Cell(table, r, table.columns[c]);
        if (!v.IsNull()) AppendCsvField(out, v.AsText());
      }
      out += "\r\n";
      if (out.size() >= kBlock) {
        flush(out);
        out.clear();
      }
    }
  }
  flush(out);
}

}  // namespace

std::string CsvBytes(const ExportTable& table) {
  std::string all;
  WriteCsv(table, [&all](const std::string& block) { all += block; });
  return all;
}

Status WriteCsvFile(const std::string& path, const ExportTable& table) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) return Status::Fail("无法写入文件: " + path);
  bool ok = true;
  WriteCsv(table, [&](const std::string& block) {
    ok = ok && std::fwrite(block.data(), 1, block.size(), f.get()) == block.size();
  });
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) return Status::Fail("写入文件失败: " + path);
  return Status::Ok();
}

bool ExportsAsNumber(const db::Value& value, double* number) {
  switch (value.kind()) {
    case db::Value::Kind::kInteger: {
      int64_t v = value.AsInteger();
      if (v > 999999999999999 || v < -999999999999999) return false;
      *number = static_cast<double>(v);
      return true;
    }
    case db::Value::Kind::kReal: {
      auto n = ParseNumber(value.AsText());
      if (!n || !std::isfinite(n->real)) return false;
      *number = n->real;
      return true;
    }
    case db::Value::Kind::kText: {
      std::string t = value.AsText();
      if (!IsPlainDecimal(t)) return false;
      auto n = ParseNumber(t);
      if (!n) return false;
      *number = n->real;
      return true;
    }
    case db::Value::Kind::kNull:
      return false;
  }
  return false;
}

bool ExportsAsDate(const db::Value& value, ExportDate* date) {
  if (value.kind() != db::Value::Kind::kText) return false;
  const std::string t = value.AsText();
  auto digits = [&t](size_t from, size_t n, int* out) {
    if (from + n > t.size()) return false;
    int v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      v = v * 10 + (t[i] - '0');
    }
    *out = v;
    return true;
  };
  ExportDate d;
  if (t.size() < 10 || t[4] != '-' || t[7] != '-' || !digits(0, 4, &d.year) ||
      !digits(5, 2, &d.month) || !digits(8, 2, &d.day)) {
    return false;
  }
  if (d.year < 1900 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return false;
  if (t.size() > 10) {
    int second = 0;
    if (t.size() < 19 || (t[10] != ' ' && t[10] != 'T') || t[13] != ':' || t[16] != ':' ||
        !digits(11, 2, &d.hour) || !digits(14, 2, &d.minute) || !digits(17, 2, &second) ||
        d.hour > 23 || d.minute > 59 || second > 59) {
      return false;
    }
    d.second = second;
    if (t.size() > 19) {
      // Fractions of a second, as SQL Server's datetime gives them.
      if (t[19] != '.' || t.size() == 20) return false;
      int fraction = 0;
      if (t.size() - 20 > 7 || !digits(20, t.size() - 20, &fraction)) return false;
      d.second += fraction / std::pow(10.0, static_cast<double>(t.size() - 20));
    }
    d.has_time = true;
  }
  *date = d;
  return true;
}

std::string SheetName(std::string_view wanted) {
  std::string name;
  size_t characters = 0;
  for (size_t i = 0; i < wanted.size() && characters < 31;) {
    const unsigned char c = static_cast<unsigned char>(wanted[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    const std::string one(wanted.substr(i, n));
    i += n;
    if (one.size() == 1 && std::string_view("[]:*?/\\").find(one[0]) != std::string_view::npos) {
      continue;
    }
    name += one;
    ++characters;
  }
  name = ValidUtf8(Trim(name));
  // A leading or trailing apostrophe is refused by spreadsheets as well.
  while (!name.empty() && name.front() == '\'') name.erase(0, 1);
  while (!name.empty() && name.back() == '\'') name.pop_back();
  return name.empty() ? "数据" : name;
}

namespace {

// Characters as a spreadsheet measures a column: a CJK or other wide character takes two.
double DisplayWidth(std::string_view text) {
  double width = 0;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') break;  // the first line decides
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    width += n >= 3 ? 2 : 1;
    i += n;
  }
  return width;
}

constexpr double kMinColumnWidth = 6;
constexpr double kMaxColumnWidth = 60;
constexpr double kDateTimeWidth = 19;
constexpr double kDateWidth = 10;

}  // namespace

Status WriteXlsxFile(const std::string& path, const ExportTable& table) {
  if (table.rows.size() + 1 > LXW_ROW_MAX)
    return Status::Fail("行数超过 Excel 上限 (1048576 行)，请先筛选或导出CSV");
  if (table.columns.size() > LXW_COL_MAX) return Status::Fail("列数超过 Excel 上限");
  // Rows are written in order, so the workbook never needs to hold them all in memory.
  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
  if (!book) return Status::Fail("无法创建文件: " + path);
  const std::string sheet_name = SheetName(table.sheet_name);
  lxw_worksheet* sheet = workbook_add_worksheet(book, sheet_name.c_str());
  if (!sheet) {
    workbook_close(book);
    std::remove(path.c_str());
    return Status::Fail("无法创建工作表: " + sheet_name);
  }
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);
  lxw_format* date_time_format = workbook_add_format(book);
  format_set_num_format(date_time_format, "yyyy-mm-dd hh:mm:ss");
  lxw_format* date_format = workbook_add_format(book);
  format_set_num_format(date_format, "yyyy-mm-dd");

  // Widths first: in the constant-memory mode the rows go out as they are written.
  std::vector<double> widths(table.columns.size(), kMinColumnWidth);
  for (size_t c = 0; c < table.headers.size() && c < widths.size(); ++c) {
    widths[c] = std::max(widths[c], DisplayWidth(table.headers[c]) + 2);
  }
  if (table.result) {
    for (int r : table.rows) {
      for (size_t c = 0; c < table.columns.size(); ++c) {
        if (widths[c] >= kMaxColumnWidth) continue;
        const db::Value& v = Cell(table, r, table.columns[c]);
        ExportDate date;
        const double w = v.IsNull()                 ? 0
                         : ExportsAsDate(v, &date) ? (date.has_time ? kDateTimeWidth : kDateWidth)
                                                   : DisplayWidth(v.AsText());
        widths[c] = std::max(widths[c], w + 1);
      }
    }
  }
  for (size_t c = 0; c < widths.size(); ++c) {
    auto col = static_cast<lxw_col_t>(c);
    worksheet_set_column(sheet, col, col, std::min(widths[c], kMaxColumnWidth), nullptr);
  }
  lxw_error error = LXW_NO_ERROR;
  auto keep = [&error](lxw_error e) {
    if (error == LXW_NO_ERROR && e != LXW_NO_ERROR) error = e;
  };
  for (size_t c = 0; c < table.headers.size(); ++c) {
    keep(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c),
                                CutForCell(ValidUtf8(table.headers[c])).c_str(), bold));
  }
  worksheet_freeze_panes(sheet, 1, 0);
  lxw_row_t out_row = 1;
  if (table.result) {
    for (int r : table.rows) {
      for (size_t c = 0; c < table.columns.size(); ++c) {
        const db::Value& v = Cell(table, r, table.columns[c]);
        auto col = static_cast<lxw_col_t>(c);
        double number = 0;
        ExportDate date;
        if (v.IsNull()) continue;
        if (ExportsAsDate(v, &date)) {
          lxw_datetime when = {date.year, date.month, date.day, date.hour, date.minute, date.second};
          keep(worksheet_write_datetime(sheet, out_row, col, &when,
                                        date.has_time ? date_time_format : date_format));
        } else if (ExportsAsNumber(v, &number)) {
          keep(worksheet_write_number(sheet, out_row, col, number, nullptr));
        } else {
          std::string text = v.AsText();
          if (text.empty()) continue;
          keep(worksheet_write_string(sheet, out_row, col, CutForCell(ValidUtf8(text)).c_str(),
                                      nullptr));
        }
      }
      ++out_row;
    }
  }
  lxw_error closed = workbook_close(book);
  if (error == LXW_NO_ERROR) error = closed;
  if (error != LXW_NO_ERROR) {
    std::remove(path.c_str());
    return Status::Fail(std::string("导出Excel失败: ") + lxw_strerror(error));
  }
  return Status::Ok();
}

}  // namespace ob::ui
