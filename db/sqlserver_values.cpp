/*
 * Applies SQL Server's column rules to values held by SQLite, as plain functions that share no
 * state. A declared type text is first parsed into a SqlServerType, whose kind then steers the two
 * main paths: one answers with the server's error text, the other with the converted value. The
 * conversion path reports no refusal, so a caller who needs to know must ask the refusal path as
 * well. Both use the same date-time reader, so a text one accepts is a text the other can
 * normalise. The collation's comparison stands apart and works on folded code points.
 */
#include "db/sqlserver_values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/text.h"

namespace ob::db {
namespace {

// Strips the space character only, so a tab or line feed stays and makes a date or number
// unreadable. The result is a view into the caller's text.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view TrimTrailingSpaces(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Case and width folded as the collation compares: full-width ASCII forms and the ideographic
// space count as their ASCII twins, letters of Latin-1, Greek and Cyrillic as lower case.
uint32_t Fold(uint32_t cp) {
  // Width goes first so that the letter tests below also see full-width letters: U+FF21 becomes
  // 0x41 here and 0x61 two lines on.
  if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
  if (cp == 0x3000) cp = ' ';
  if (cp >= 'A' && cp <= 'Z') return cp + 0x20;
  // U+00D7 is the multiplication sign in the middle of the Latin-1 capitals and has no lower case.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 0x20;
  if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 0x20;
  if (cp >= 0x410 && cp <= 0x42F) return cp + 0x20;
  // This Cyrillic row has its small letters 0x50 further on, not 0x20: U+0401 folds to U+0451.
  if (cp >= 0x400 && cp <= 0x40F) return cp + 0x50;
  return cp;
}

// Whether s from byte i on folds to spaces only (the trailing blanks SQL Server ignores).
bool OnlyBlanksFrom(std::string_view s, size_t i) {
  while (i < s.size()) {
    if (Fold(NextCodePoint(s, &i)) != ' ') return false;
  }
  return true;
}

bool AllDigits(std::string_view s) {
  // Empty counts as no number, so the parsers reject a missing part such as the minutes of "12:".
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects text that AllDigits has passed, or an empty one, which gives 0. There is no overflow
// check; up to nine digits always fit.
int ToInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "H:mm[:ss[.fff]]" into its parts; false when unreadable.
bool ParseTime(std::string_view s, int* h, int* m, int* sec, int* ms, bool* range_error) {
  *sec = 0;
  *ms = 0;
  size_t c1 = s.find(':');
  if (c1 == std::string_view::npos) return false;
  std::string_view hh = s.substr(0, c1), rest = s.substr(c1 + 1);
  size_t c2 = rest.find(':');
  std::string_view mm = c2 == std::string_view::npos ? rest : rest.substr(0, c2);
  if (!AllDigits(hh) || hh.size() > 2 || !AllDigits(mm) || mm.size() > 2) return false;
  *h = ToInt(hh);
  *m = ToInt(mm);
  if (c2 != std::string_view::npos) {
    std::string_view ss = rest.substr(c2 + 1);
    size_t dot = ss.find('.');
    std::string_view frac;
    if (dot != std::string_view::npos) {
      frac = ss.substr(dot + 1);
      ss = ss.substr(0, dot);
      // datetime keeps milliseconds; a longer fraction is not converted.
      if (frac.size() > 3 || (!frac.empty() && !AllDigits(frac))) return false;
    }
    // The seconds may not be empty after a second colon, while an empty fraction after the dot is
    // accepted as 0 ms.
    if (!AllDigits(ss) || ss.size() > 2) return false;
    *sec = ToInt(ss);
    // The fraction is padded on the right because it is a decimal part: ".5" becomes "500", ".05"
    // becomes "050", that is 50 ms.
    std::string padded(frac);
    padded.resize(3, '0');
    *ms = ToInt(padded);
  }
  // An impossible time such as 25:00 is still readable, so it returns true and only raises the
  // flag. The flag is never cleared here; the caller starts it at false.
  if (*h > 23 || *m > 59 || *sec > 59) *range_error = true;
  return true;
}

// "yyyy-MM-dd", "yyyy/M/d", "yyyy.MM.dd" or "yyyyMMdd".
bool ParseDate(std::string_view s, int* y, int* mo, int* d) {
  if (s.size() == 8 && AllDigits(s)) {
    *y = ToInt(s.substr(0, 4));
    *mo = ToInt(s.substr(4, 2));
    *d = ToInt(s.substr(6, 2));
    return true;
  }
  // The shortest form with separators, "2024/1/5", has eight characters; the length test also
  // makes s[4] valid to read. Month and day ranges are left to SqlServerDateTime.
  if (s.size() < 8 || !AllDigits(s.substr(0, 4))) return false;
  const char sep = s[4];
  if (sep != '-' && sep != '/' && sep != '.') return false;
  std::string_view rest = s.substr(5);
  // The second separator must equal the first, so "2024-1/5" is unreadable.
  size_t p = rest.find(sep);
  if (p == std::string_view::npos) return false;
  std::string_view mm = rest.substr(0, p), dd = rest.substr(p + 1);
  if (!AllDigits(mm) || mm.size() > 2 || !AllDigits(dd) || dd.size() > 2) return false;
  *y = ToInt(s.substr(0, 4));
  *mo = ToInt(mm);
  *d = ToInt(dd);
  return true;
}

// True for an empty text or one of spaces only; NULL and numbers are not blank.
bool IsBlankText(const StoredValue& v) {
  const auto* s = std::get_if<std::string>(&v);
  return s != nullptr && TrimSpaces(*s).empty();
}

std::string TypeName(const SqlServerType& type) {
  return type.base == "decimal" || type.base == "numeric" ? "numeric" : type.base;
}

}  // namespace

// The base name ends at the first character that is not a letter, digit or underscore, so "int
// DEFAULT 1" gives "int" with no arguments, and "decimal(18,2)" gives length 18 and scale 2. An
// unknown name keeps kOther.
SqlServerType ParseSqlServerType(std::string_view type) {
  SqlServerType out;
  size_t i = 0;
  while (i < type.size() && (std::isalnum(static_cast<unsigned char>(type[i])) || type[i] == '_')) {
    ++i;
  }
  out.base = ToLowerAscii(type.substr(0, i));
  std::string_view args;
  if (i < type.size() && type[i] == '(') {
    size_t close = type.find(')', i);
    if (close != std::string_view::npos) args = type.substr(i + 1, close - i - 1);
  }
  const size_t comma = args.find(',');
  std::string_view first = TrimSpaces(args.substr(0, comma));
  std::string_view second =
      comma == std::string_view::npos ? std::string_view() : TrimSpaces(args.substr(comma + 1));
  const std::string& b = out.base;
  if (b == "nvarchar" || b == "nchar" || b == "ntext") {
    out.kind = SqlServerType::Kind::kUnicodeText;
  } else if (b == "varchar" || b == "char" || b == "text") {
    out.kind = SqlServerType::Kind::kText;
  } else if (b == "decimal" || b == "numeric") {
    out.kind = SqlServerType::Kind::kDecimal;
    // The precision for a decimal declared without arguments; the scale then stays 0.
    out.length = 18;
  } else if (b == "bit") {
    out.kind = SqlServerType::Kind::kBit;
    out.min = 0;
    out.max = 1;
  } else if (b == "tinyint" || b == "smallint" || b == "int" || b == "bigint") {
    out.kind = SqlServerType::Kind::kInteger;
    out.max = b == "tinyint"    ? 255
              : b == "smallint" ? 32767
              : b == "int"      ? 2147483647
                                : std::numeric_limits<int64_t>::max();
    // Built from max because the lowest bigint cannot be written as a negated literal: 32767 gives
    // -32768, and the bigint case ends exactly at the int64 minimum.
    out.min = b == "tinyint" ? 0 : -out.max - 1;
  } else if (b == "datetime") {
    out.kind = SqlServerType::Kind::kDateTime;
  }
  // "max" is not all digits, so nvarchar(max) keeps length 0, which the checks take as no limit.
  if (AllDigits(first)) {
    out.length = ToInt(first);
    if (out.kind == SqlServerType::Kind::kDecimal && AllDigits(second)) out.scale = ToInt(second);
  }
  return out;
}

std::optional<std::string> SqlServerDateTime(std::string_view text, bool* out_of_range) {
  bool range_error = false;
  std::string_view s = TrimSpaces(text);
  // These defaults are the result for a blank text, and they fill whichever half is absent: a date
  // alone gets midnight.
  int y = 1900, mo = 1, d = 1, h = 0, mi = 0, sec = 0, ms = 0;
  if (!s.empty()) {
    size_t split = s.find(' ');
    // The T form is split only after a date with dashes. With slashes the text stays whole, is
    // tried as a time because of its colon, and fails there.
    if (split == std::string_view::npos && s.size() > 10 && s[10] == 'T' && s[4] == '-') split = 10;
    std::string_view date = s.substr(0, split);
    std::string_view time =
        split == std::string_view::npos ? std::string_view() : TrimSpaces(s.substr(split + 1));
    if (date.find(':') != std::string_view::npos && split == std::string_view::npos) {
      // A time alone is that time on 1900-01-01.
      time = date;
      date = {};
    } else if (!ParseDate(date, &y, &mo, &d)) {
      return std::nullopt;
    }
    if (!time.empty() && !ParseTime(time, &h, &mi, &sec, &ms, &range_error)) return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // datetime begins at the year 1753. February gains its day only in leap years: 2000-02-29
    // passes, 1900-02-29 is out of range.
    if (y < 1753 || mo < 1 || mo > 12 || d < 1 ||
        d > kDays[mo >= 1 && mo <= 12 ? mo - 1 : 0] + (mo == 2 && IsLeap(y) ? 1 : 0)) {
      range_error = true;
    }
  }
  // Written only once the text has proved readable. The earlier nullopt returns leave it
  // untouched, so the caller must set it to false beforehand, as SqlServerRefusal does.
  if (out_of_range != nullptr) *out_of_range = range_error;
  if (range_error) return std::nullopt;
  char buf[40];
  if (ms != 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, sec, ms);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, sec);
  }
  return std::string(buf);
}

size_t SqlServerTextLength(const SqlServerType& type, std::string_view utf8) {
  std::string_view s = TrimTrailingSpaces(utf8);
  size_t units = 0;
  if (type.kind == SqlServerType::Kind::kUnicodeText) {
    // A code point above U+FFFF takes a surrogate pair in UTF-16, hence two units.
    for (size_t i = 0; i < s.size();) units += NextCodePoint(s, &i) > 0xFFFF ? 2 : 1;
    return units;
  }
  // ASCII takes one byte per character in the code page too, so the common case needs no
  // conversion.
  if (std::all_of(s.begin(), s.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return s.size();
  }
  if (auto gbk = Utf8ToGbk(s)) return gbk->size();
  // Some character is outside the code page: count character by character.
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const uint32_t cp = NextCodePoint(s, &i);
    if (cp < 0x80) {
      ++units;
    } else if (auto one = Utf8ToGbk(s.substr(start, i - start))) {
      // Only the characters that fail to convert are counted as question marks: "a" followed by an
      // emoji gives 1 + 2 = 3.
      units += one->size();
    } else {
      units += cp > 0xFFFF ? 2 : 1;
    }
  }
  return units;
}

// False means only that the caller must count. For nvarchar(10), four Chinese characters are 12
// bytes and give false, though they take 4 units.
bool TextFitsByItsBytes(const SqlServerType& type, size_t bytes) {
  if (type.kind != SqlServerType::Kind::kText && type.kind != SqlServerType::Kind::kUnicodeText) {
    return false;
  }
  return type.length <= 0 || bytes <= static_cast<size_t>(type.length);
}

std::string SqlServerRefusal(const SqlServerType& type, const StoredValue& value) {
  // NULL passes for every type. With it gone, a value that is neither text nor integer must be a
  // double, which the dereferences of real below rely on.
  if (std::holds_alternative<NullValue>(value)) return {};
  const auto* text = std::get_if<std::string>(&value);
  const auto* integer = std::get_if<int64_t>(&value);
  const auto* real = std::get_if<double>(&value);
  switch (type.kind) {
    case SqlServerType::Kind::kUnicodeText:
    case SqlServerType::Kind::kText: {
      if (type.length <= 0) return {};
      std::string as_text = text != nullptr      ? *text
                            : integer != nullptr ? std::to_string(*integer)
                                                 : std::to_string(*real);
      if (SqlServerTextLength(type, as_text) > static_cast<size_t>(type.length)) {
        return "String or binary data would be truncated.";
      }
      return {};
    }
    case SqlServerType::Kind::kDecimal: {
      // Affinity has already turned number texts into numbers, so a text still here, a blank one
      // included, is not a number.
      if (text != nullptr) return "Error converting data type varchar to numeric.";
      const double v = integer != nullptr ? static_cast<double>(*integer) : *real;
      // The limit is on the digits before the point: decimal(5,2) allows magnitudes below 10^3, so
      // 999.99 passes and 1000 is refused.
      if (!std::isfinite(v) || std::fabs(v) >= std::pow(10.0, type.length - type.scale)) {
        return "Arithmetic overflow error converting varchar to data type numeric.";
      }
      return {};
    }
    case SqlServerType::Kind::kBit:
    case SqlServerType::Kind::kInteger: {
      if (integer != nullptr) {
        // Every integer is accepted for a bit, since SqlServerStored turns it into 0 or 1.
        if (type.kind == SqlServerType::Kind::kBit) return {};
        if (*integer < type.min || *integer > type.max) {
          return "The conversion of the varchar value overflowed an " + type.base + " column.";
        }
        return {};
      }
      if (IsBlankText(value)) return {};
      if (text != nullptr && type.kind == SqlServerType::Kind::kBit) {
        std::string word = ToLowerAscii(TrimSpaces(*text));
        if (word == "true" || word == "false") return {};
      }
      // Doubles end here as well, for instance 1.5 in an int column.
      return "Conversion failed when converting the varchar value to data type " + TypeName(type) +
             ".";
    }
    case SqlServerType::Kind::kDateTime: {
      if (text == nullptr)
        return "Conversion failed when converting date and/or time from character string.";
      bool out_of_range = false;
      if (SqlServerDateTime(*text, &out_of_range)) return {};
      return out_of_range ? "The conversion of a varchar data type to a datetime data type "
                            "resulted in an out-of-range value."
                          : "Conversion failed when converting date and/or time from character "
                            "string.";
    }
    case SqlServerType::Kind::kOther:
      return {};
  }
  return {};
}

// Expects the value as stored, and returns what it cannot convert as it came, NULL included. In a
// datetime column "2024/3/5 9:05" becomes "2024-03-05 09:05:00".
StoredValue SqlServerStored(const SqlServerType& type, const StoredValue& value) {
  switch (type.kind) {
    case SqlServerType::Kind::kBit:
      if (const auto* i = std::get_if<int64_t>(&value)) return int64_t{*i != 0 ? 1 : 0};
      if (const auto* s = std::get_if<std::string>(&value)) {
        std::string word = ToLowerAscii(TrimSpaces(*s));
        if (word.empty() || word == "false") return int64_t{0};
        if (word == "true") return int64_t{1};
      }
      return value;
    case SqlServerType::Kind::kInteger:
      if (IsBlankText(value)) return int64_t{0};
      return value;
    case SqlServerType::Kind::kDateTime:
      if (const auto* s = std::get_if<std::string>(&value)) {
        if (auto dt = SqlServerDateTime(*s)) return *dt;
      }
      return value;
    default:
      return value;
  }
}

// The folded code points compared in order, trailing blanks ignored. Index look-ups call this
// for every key they pass, so it walks both texts in place and allocates nothing.
int CompareCaseInsensitive(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (true) {
    // The flags, not the 0 used as a filler, tell that a text has run out, since a text may itself
    // contain a zero character.
    const bool a_left = i < a.size(), b_left = j < b.size();
    const uint32_t x = a_left ? Fold(NextCodePoint(a, &i)) : 0;
    const uint32_t y = b_left ? Fold(NextCodePoint(b, &j)) : 0;
    if (a_left && b_left && x == y) continue;
    // The texts part here: a side with nothing but blanks from here on has ended.
    const bool a_ended = !a_left || (x == ' ' && OnlyBlanksFrom(a, i));
    const bool b_ended = !b_left || (y == ' ' && OnlyBlanksFrom(b, j));
    // The end is judged before the code points, so a shorter text sorts first whatever follows in
    // the other. "ab " against "ab" has both ended and gives 0; "a b" against "a" gives 1, because
    // a letter follows the space.
    if (a_ended || b_ended) return a_ended == b_ended ? 0 : a_ended ? -1 : 1;
    return x < y ? -1 : 1;
  }
}

}  // namespace ob::db
