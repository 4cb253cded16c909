#include "api/json_read.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "core/text.h"

namespace ob::api {

namespace {

// A decimal number as digits × 10^exponent, digits without leading or trailing zeros
// (empty for zero).
struct Decimal {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;

  bool operator==(const Decimal& o) const {
    if (digits.empty() && o.digits.empty()) return true;
    return negative == o.negative && digits == o.digits && exponent == o.exponent;
  }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts [+-]digits[.digits][(e|E)[+-]digits] with at least one mantissa digit, or the
// same starting with "."; exponents are saturated so absurd ones cannot overflow.
std::optional<Decimal> ParseDecimal(std::string_view s) {
  Decimal d;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    d.negative = s[i] == '-';
    ++i;
  }
  std::string mantissa;
  int64_t point_shift = 0;
  bool any_digit = false;
  while (i < s.size() && IsDigit(s[i])) {
    mantissa.push_back(s[i++]);
    any_digit = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) {
      mantissa.push_back(s[i++]);
      --point_shift;
      any_digit = true;
    }
  }
  if (!any_digit) return std::nullopt;
  int64_t exp = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    if (i >= s.size() || !IsDigit(s[i])) return std::nullopt;
    while (i < s.size() && IsDigit(s[i])) {
      if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
      ++i;
    }
    if (exp_negative) exp = -exp;
  }
  if (i != s.size()) return std::nullopt;
  size_t first = mantissa.find_first_not_of('0');
  if (first == std::string::npos) {
    d.digits.clear();
    d.exponent = 0;
    return d;
  }
  size_t last = mantissa.find_last_not_of('0');
  d.digits = mantissa.substr(first, last - first + 1);
  d.exponent = exp + point_shift + static_cast<int64_t>(mantissa.size() - 1 - last);
  return d;
}

// Shortest text that reads back as the same double; plain positional form in the range
// where that stays readable, exponent form outside it.
std::string FormatDouble(double v) {
  if (v == 0) return "0";
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  if (a >= 1e-6 && a < 1e21) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v);
  }
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

// Rounds half away from zero to a whole number; "" for zero, nullopt for numbers with more
// integer digits than any double could hold.
std::optional<std::string> RoundToWhole(const Decimal& d) {
  constexpr int64_t kMaxDigits = 309;
  if (d.digits.empty()) return std::string();
  std::string whole;
  int64_t n = static_cast<int64_t>(d.digits.size());
  if (d.exponent >= 0) {
    if (n + d.exponent > kMaxDigits) return std::nullopt;
    whole = d.digits + std::string(static_cast<size_t>(d.exponent), '0');
  } else {
    int64_t int_len = n + d.exponent;
    char next = '0';
    if (int_len > 0) {
      whole = d.digits.substr(0, static_cast<size_t>(int_len));
      next = d.digits[static_cast<size_t>(int_len)];
    } else if (int_len == 0) {
      next = d.digits[0];
    }
    if (next >= '5') {
      size_t k = whole.size();
      while (k > 0 && whole[k - 1] == '9') whole[--k] = '0';
      if (k == 0) {
        whole.insert(whole.begin(), '1');
      } else {
        ++whole[k - 1];
      }
    }
    if (whole.empty()) return std::string();
  }
  return d.negative ? "-" + whole : whole;
}

// Builds the document the way nlohmann's own DOM parser does, except for numbers with a
// fraction or exponent, which keep their source text when a double would change them.
class LosslessBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit LosslessBuilder(Json* root) : root_(root) {}

  bool null() override { return Put(nullptr) != nullptr; }
  bool boolean(bool v) override { return Put(v) != nullptr; }
  bool number_integer(number_integer_t v) override { return Put(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) override { return Put(v) != nullptr; }
  bool number_float(number_float_t v, const string_t& source) override {
    auto src = ParseDecimal(source);
    auto shortest = std::isfinite(v) ? ParseDecimal(FormatDouble(v)) : std::nullopt;
    if (src && shortest && *src == *shortest) return Put(v) != nullptr;
    return Put(source) != nullptr;
  }
  bool string(string_t& v) override { return Put(std::move(v)) != nullptr; }
  bool binary(binary_t& v) override { return Put(Json::binary(std::move(v))) != nullptr; }
  bool start_object(std::size_t) override {
    stack_.push_back(Put(Json::object()));
    return true;
  }
  bool key(string_t& k) override {
    slot_ = &(*stack_.back())[k];
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    stack_.push_back(Put(Json::array()));
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  template <typename T>
  Json* Put(T&& v) {
    if (stack_.empty()) {
      *root_ = Json(std::forward<T>(v));
      return root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      top->emplace_back(std::forward<T>(v));
      return &top->back();
    }
    *slot_ = Json(std::forward<T>(v));
    return slot_;
  }
  Json* root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
};

const Json* FindMember(const Json& object, std::string_view member) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(member);
  if (it == object.end()) return nullptr;
  return &*it;
}

}  // namespace

std::optional<Json> ParseJson(std::string_view text) {
  Json root;
  LosslessBuilder builder(&root);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return root;
}

std::optional<std::string> JsonValueText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>();
    case Json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float:
      return FormatDouble(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::null:
      return std::string();
    default:
      return std::nullopt;
  }
}

std::string ReadJsonText(const Json& object, std::string_view member, std::string_view fallback) {
  std::string result(fallback);
  if (const Json* v = FindMember(object, member)) {
    auto text = JsonValueText(*v);
    result = text ? *text : "null";
  }
  if (EqualsIgnoreCase(result, "true")) return "1";
  if (EqualsIgnoreCase(result, "false")) return "0";
  if (EqualsIgnoreCase(result, "null")) return "null";
  return result;
}

std::string ReadJsonLiteral(const Json& object, std::string_view member,
                            std::string_view fallback) {
  std::string out;
  AppendJsonLiteral(out, object, member, fallback);
  return out;
}

void AppendJsonLiteral(std::string& out, const Json& object, std::string_view member,
                       std::string_view fallback) {
  // A text is read in place; only other values are written out first. Doubling quotes never
  // makes or unmakes the three words, so they are looked for before quoting.
  std::string written;
  std::string_view text = fallback;
  if (const Json* v = FindMember(object, member)) {
    if (v->is_string()) {
      text = v->get_ref<const std::string&>();
    } else if (auto value = JsonValueText(*v)) {
      written = std::move(*value);
      text = written;
    } else {
      text = "null";
    }
  }
  if (EqualsIgnoreCase(text, "true")) {
    out += '1';
  } else if (EqualsIgnoreCase(text, "false")) {
    out += '0';
  } else if (EqualsIgnoreCase(text, "null")) {
    out += "null";
  } else {
    AppendSqlLiteral(out, text);
  }
}

std::string ReadJsonInteger(const Json& object, std::string_view member, int64_t fallback) {
  std::string fallback_text = std::to_string(fallback);
  const Json* v = FindMember(object, member);
  if (v == nullptr) return fallback_text;
  std::optional<Decimal> number;
  switch (v->type()) {
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      number = ParseDecimal(*JsonValueText(*v));
      break;
    case Json::value_t::string:
      number = ParseDecimal(Trim(v->get_ref<const std::string&>()));
      break;
    case Json::value_t::boolean:
      number = ParseDecimal(v->get<bool>() ? "-1" : "0");
      break;
    case Json::value_t::null:
      number = Decimal{};
      break;
    default:
      break;
  }
  if (!number) return fallback_text;
  auto whole = RoundToWhole(*number);
  return whole ? *whole : fallback_text;
}

}  // namespace ob::api
