/*
 * Tests, trims, quotes, converts and replaces text held as byte strings, and keeps no state
 * between calls. Results are new strings, except that TrimView returns a view into the caller's
 * bytes and AppendSqlLiteral writes to the caller's string. Both GBK directions run through
 * Convert, which owns the iconv handle from open to close; the outbound one must pass IsValidUtf8
 * first. Case changes touch only ASCII letters, so multi-byte UTF-8 characters come through
 * unchanged.
 */
#include "core/text.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace ob {

// Empty text skips the loop and is blank. Near the end substr is clamped, so a cut-off ideographic
// space compares unequal and makes the text non-blank.
bool IsBlank(std::string_view text) {
  static constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\0' || c == '\r' || c == ' ') {
      ++i;
    } else if (text.substr(i, 3) == kIdeographicSpace) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

// The result is valid only while the bytes behind `text` live. The casts matter where char is
// signed: bytes from 0x80 up would be negative, pass the <= 32 test and be cut off.
std::string_view TrimView(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

std::string SqlLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendSqlLiteral(out, text);
  return out;
}

void AppendSqlLiteral(std::string& out, std::string_view text) {
  out.push_back('\'');
  // Copies whole runs up to and including a quote, then adds the second one: O'Brien becomes
  // 'O''Brien'. After a closing quote `at` equals the size, and substr gives an empty tail.
  for (size_t at = 0;;) {
    const size_t quote = text.find('\'', at);
    if (quote == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, quote + 1 - at));
    out.push_back('\'');
    at = quote + 1;
  }
  out.push_back('\'');
}

size_t Utf8CharCount(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // n counts the continuation bytes still to come and cp starts with the payload bits of the
      // lead byte. E3 80 80 gives n = 2 and cp = 3, then 0xC0, then 0x3000.
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A character cut off by the end of the text is invalid; this test also keeps s[i + k] in
    // range.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

namespace {

std::optional<std::string> Convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> buf(4096);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  bool ok = true;
  while (src_left > 0) {
    char* dst = buf.data();
    size_t dst_left = buf.size();
    // iconv moves src and src_left itself, so after E2BIG the next pass resumes at the first
    // unconverted byte with the buffer free again.
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buf.data(), buf.size() - dst_left);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      ok = false;  // EILSEQ or EINVAL: invalid or truncated input
      break;
    }
  }
  if (ok) {
    char* dst = buf.data();
    size_t dst_left = buf.size();
    // Null input asks iconv for the bytes that return a stateful encoding to its initial state, so
    // this must come before iconv_close.
    if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) ok = false;
    out.append(buf.data(), buf.size() - dst_left);
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

// GB18030 is a superset of CP936 that glibc decodes without holes; on output CP936 keeps the
// bytes that settings files written by earlier installations hold.
std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
  if (!IsValidUtf8(utf8)) return std::nullopt;
  return Convert("CP936", "UTF-8", utf8);
}

std::optional<std::string> GbkToUtf8(std::string_view gbk) {
  return Convert("UTF-8", "GB18030", gbk);
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match at the same position forever. Replaced text is not searched again:
  // "aaa" with "aa" to "b" gives "ba".
  if (from.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace ob
