#include "db/tsql_adapter.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "core/text.h"
#include "db/connection.h"
#include "db/tsql.h"

namespace ob::db {
namespace {

// ---------------------------------------------------------------------------------------
// Tokens. Joining the texts of all tokens gives back the input exactly, so a pass that
// changes nothing returns its input unchanged.

enum class Tok { kSpace, kComment, kWord, kNumber, kString, kQuotedId, kPunct };

// A token is a view into the text it was read from (or a fixed replacement spelling), so a
// pass that only looks never copies the statement piece by piece.
struct Token {
  Tok kind;
  bool doubled = false;  // a literal or quoted name with a doubled closing mark inside
  std::string_view text;
};

constexpr bool WordStart(unsigned c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '#' || c == '@' ||
         c >= 0x80;
}
// Looked up in a table: names are most of what a statement's text holds outside its values.
constexpr auto kWordChars = [] {
  std::array<bool, 256> chars{};
  for (unsigned c = 0; c < 256; ++c) chars[c] = WordStart(c) || (c >= '0' && c <= '9') || c == '$';
  return chars;
}();
bool IsWordStart(unsigned char c) { return WordStart(c); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(unsigned char c) { return kWordChars[c]; }

// Hands each token of `s` to `sink` in order, until the sink returns false.
template <class Sink>
void ScanTokens(std::string_view s, Sink&& sink) {
  const size_t n = s.size();
  size_t i = 0;
  auto at = [&](size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(s[k]) : 0; };
  // An unterminated run is the rest of the text; the engine reports the error.
  bool doubled = false;
  auto quoted = [&](size_t open, char close) { return QuotedRunEnd(s, open, close, &doubled); };
  while (i < n) {
    const unsigned char c = at(i);
    size_t end;
    Tok kind;
    doubled = false;
    if (c <= ' ') {
      end = i;
      while (end < n && static_cast<unsigned char>(s[end]) <= ' ') ++end;
      kind = Tok::kSpace;
    } else if (c == '-' && at(i + 1) == '-') {
      end = i;
      while (end < n && s[end] != '\r' && s[end] != '\n') ++end;
      kind = Tok::kComment;
    } else if (c == '/' && at(i + 1) == '*') {
      size_t close = s.find("*/", i + 2);
      end = close == std::string_view::npos ? n : close + 2;
      kind = Tok::kComment;
    } else if (c == '\'') {
      end = quoted(i, '\'');
      kind = Tok::kString;
    } else if ((c == 'N' || c == 'n') && at(i + 1) == '\'') {
      end = quoted(i + 1, '\'');
      kind = Tok::kString;
    } else if (c == '"') {
      end = quoted(i, '"');
      kind = Tok::kQuotedId;
    } else if (c == '[') {
      end = quoted(i, ']');
      kind = Tok::kQuotedId;
    } else if (IsDigit(c) || (c == '.' && IsDigit(at(i + 1)))) {
      end = i;
      while (IsDigit(at(end))) ++end;
      if (at(end) == '.') {
        ++end;
        while (IsDigit(at(end))) ++end;
      }
      if ((at(end) == 'e' || at(end) == 'E') &&
          (IsDigit(at(end + 1)) ||
           ((at(end + 1) == '+' || at(end + 1) == '-') && IsDigit(at(end + 2))))) {
        end += 2;
        while (IsDigit(at(end))) ++end;
      }
      while (end < n && IsWordChar(at(end))) ++end;  // 0x1F and the like stay one token
      kind = Tok::kNumber;
    } else if (IsWordStart(c)) {
      end = i;
      while (end < n && IsWordChar(static_cast<unsigned char>(s[end]))) ++end;
      kind = Tok::kWord;
    } else {
      static constexpr std::string_view kTwo[] = {"<>", "<=", ">=", "!=", "||", "==", "!<", "!>"};
      end = i + 1;
      for (std::string_view op : kTwo) {
        if (s.substr(i, 2) == op) end = i + 2;
      }
      kind = Tok::kPunct;
    }
    if (!sink(Token{kind, doubled, s.substr(i, end - i)})) return;
    i = end;
  }
}

// Into `out`, whose earlier contents go: a reused vector keeps its capacity, and a staged row
// of a few kilobytes has hundreds of tokens.
void TokenizeInto(std::string_view s, std::vector<Token>& out) {
  out.clear();
  out.reserve(s.size() / 4 + 8);
  ScanTokens(s, [&out](const Token& t) {
    out.push_back(t);
    return true;
  });
}

std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  TokenizeInto(s, out);
  return out;
}

void AppendJoined(std::string& out, const std::vector<Token>& t, size_t begin, size_t end) {
  for (size_t i = begin; i < end && i < t.size(); ++i) out.append(t[i].text);
}
std::string Join(const std::vector<Token>& t, size_t begin, size_t end) {
  std::string out;
  AppendJoined(out, t, begin, end);
  return out;
}
std::string Join(const std::vector<Token>& t) { return Join(t, 0, t.size()); }

bool Significant(const Token& t) { return t.kind != Tok::kSpace && t.kind != Tok::kComment; }
bool IsWord(const Token& t, std::string_view w) {
  return t.kind == Tok::kWord && EqualsIgnoreCase(t.text, w);
}
bool IsPunct(const Token& t, std::string_view p) { return t.kind == Tok::kPunct && t.text == p; }

// Index of the next significant token after i (or before `limit`), or npos.
constexpr size_t kNone = static_cast<size_t>(-1);
size_t NextSig(const std::vector<Token>& t, size_t i, size_t limit = kNone) {
  if (limit == kNone) limit = t.size();
  for (size_t k = i + 1; k < limit; ++k) {
    if (Significant(t[k])) return k;
  }
  return kNone;
}
size_t FirstSig(const std::vector<Token>& t, size_t begin, size_t end) {
  for (size_t k = begin; k < end; ++k) {
    if (Significant(t[k])) return k;
  }
  return kNone;
}
size_t LastSig(const std::vector<Token>& t, size_t begin, size_t end) {
  for (size_t k = end; k > begin; --k) {
    if (Significant(t[k - 1])) return k - 1;
  }
  return kNone;
}

// Nesting level of every token; a pair of parentheses sits at the level outside it.
std::vector<int> Depths(const std::vector<Token>& t) {
  std::vector<int> d(t.size());
  int level = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (IsPunct(t[i], "(")) {
      d[i] = level++;
    } else if (IsPunct(t[i], ")")) {
      level = level > 0 ? level - 1 : 0;
      d[i] = level;
    } else {
      d[i] = level;
    }
  }
  return d;
}

size_t MatchingClose(const std::vector<Token>& t, const std::vector<int>& d, size_t open) {
  for (size_t k = open + 1; k < t.size(); ++k) {
    if (IsPunct(t[k], ")") && d[k] == d[open]) return k;
  }
  return kNone;
}

// End (exclusive) of the clause scope that token i sits in: the parenthesis that closes its
// level, a ';' on its level, or the end of the statement.
size_t ScopeEnd(const std::vector<Token>& t, const std::vector<int>& d, size_t i) {
  for (size_t k = i + 1; k < t.size(); ++k) {
    if (d[k] < d[i]) return k;
    if (d[k] == d[i] && IsPunct(t[k], ";")) return k;
  }
  return t.size();
}

struct Edit {
  size_t begin, end;  // token range replaced
  std::string text;
};

// Applies non-overlapping edits given in token order.
std::string Apply(const std::vector<Token>& t, const std::vector<Edit>& edits) {
  std::string out;
  size_t k = 0;
  for (const Edit& e : edits) {
    AppendJoined(out, t, k, e.begin);
    out += e.text;
    k = e.end;
  }
  AppendJoined(out, t, k, t.size());
  return out;
}

// ---------------------------------------------------------------------------------------
// Passes.

bool IsNString(const Token& t) {
  return t.kind == Tok::kString && (t.text[0] == 'N' || t.text[0] == 'n');
}

std::string DropNPrefix(std::vector<Token> t) {
  for (Token& tok : t) {
    if (IsNString(tok)) tok.text.remove_prefix(1);
  }
  return Join(t);
}

// SQLite's tokenizer ends a statement at a NUL byte even when the text's length is given, so a
// literal holding one is rebuilt from its pieces with char(0) between them. Runs last: the
// literal must still be one token for the passes that look for literals.
std::string NulInLiterals(const std::vector<Token>& t) {
  std::string out;
  for (const Token& tok : t) {
    if (tok.kind != Tok::kString || tok.text.find('\0') == std::string_view::npos) {
      out.append(tok.text);
      continue;
    }
    out += '(';
    size_t start = 0;
    for (size_t k = 0; k <= tok.text.size(); ++k) {
      if (k < tok.text.size() && tok.text[k] != '\0') continue;
      // Every piece but the first lacks its opening quote, every piece but the last its
      // closing one (an unterminated literal keeps its missing quote for the engine to report).
      if (start != 0) out += '\'';
      out.append(tok.text.substr(start, k - start));
      if (k < tok.text.size()) out += "'||char(0)||";
      start = k + 1;
    }
    out += ')';
  }
  return out;
}

bool IsHintWord(const Token& t) {
  static constexpr std::string_view kHints[] = {
      "NOLOCK",    "READUNCOMMITTED", "READCOMMITTED",    "REPEATABLEREAD", "SERIALIZABLE",
      "ROWLOCK",   "PAGLOCK",         "TABLOCK",          "TABLOCKX",       "UPDLOCK",
      "XLOCK",     "HOLDLOCK",        "NOWAIT",           "READPAST",       "NOEXPAND",
      "FORCESEEK", "FORCESCAN",       "READCOMMITTEDLOCK"};
  if (t.kind != Tok::kWord) return false;
  for (std::string_view h : kHints) {
    if (EqualsIgnoreCase(t.text, h)) return true;
  }
  return false;
}

std::string StripTableHints(const std::vector<Token>& t) {
  auto d = Depths(t);
  std::vector<Edit> edits;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!IsWord(t[i], "WITH")) continue;
    size_t open = NextSig(t, i);
    if (open == kNone || !IsPunct(t[open], "(")) continue;
    size_t close = MatchingClose(t, d, open);
    if (close == kNone) continue;
    bool hints_only = true, any = false;
    for (size_t k = open + 1; k < close; ++k) {
      if (!Significant(t[k]) || IsPunct(t[k], ",")) continue;
      if (IsHintWord(t[k])) {
        any = true;
      } else {
        hints_only = false;
      }
    }
    if (!hints_only || !any) continue;
    edits.push_back({i, close + 1, ""});
    i = close;
  }
  return Apply(t, edits);
}

std::string IsnullToIfnull(std::vector<Token> t) {
  for (size_t i = 0; i < t.size(); ++i) {
    size_t next = NextSig(t, i);
    if (IsWord(t[i], "ISNULL") && next != kNone && IsPunct(t[next], "(")) t[i].text = "IFNULL";
  }
  return Join(t);
}

bool IsClauseWord(const Token& t) {
  static constexpr std::string_view kWords[] = {
      "AND",    "OR",      "NOT",    "WHERE",   "FROM",     "SET",  "AS",     "THEN",
      "ELSE",   "WHEN",    "END",    "CASE",    "ON",       "JOIN", "SELECT", "BY",
      "IN",     "IS",      "LIKE",   "BETWEEN", "VALUES",   "INTO", "UPDATE", "DELETE",
      "INSERT", "ORDER",   "GROUP",  "HAVING",  "UNION",    "LEFT", "RIGHT",  "INNER",
      "OUTER",  "CROSS",   "ESCAPE", "EXISTS",  "DISTINCT", "TOP",  "LIMIT",  "ASC",
      "DESC",   "COLLATE", "ALL",    "EXCEPT",  "INTERSECT"};
  if (t.kind != Tok::kWord) return false;
  for (std::string_view w : kWords) {
    if (EqualsIgnoreCase(t.text, w)) return true;
  }
  return false;
}

// Walks one nesting level [begin, end): operands are words, numbers, literals, identifiers,
// dots and whole parenthesised groups (function calls included); anything else ends a chain
// of "+". A chain with a string literal operand becomes a chain of "||"; a group that is one
// such chain, like ('a' + b), counts as a literal operand on the level outside it. Returns
// whether the whole level is one chain holding a literal.
bool ConcatLevel(std::vector<Token>& t, const std::vector<int>& d, size_t begin, size_t end) {
  std::vector<size_t> pluses;
  bool literal = false;
  bool broken = false;
  auto close_chain = [&] {
    if (literal) {
      for (size_t p : pluses) t[p].text = "||";
    }
    pluses.clear();
  };
  for (size_t i = begin; i < end; ++i) {
    const Token& tok = t[i];
    if (IsPunct(tok, "(")) {
      size_t close = MatchingClose(t, d, i);
      if (close == kNone || close >= end) close = end;
      size_t before = LastSig(t, begin, i);
      bool call = before != kNone && t[before].kind == Tok::kWord && !IsClauseWord(t[before]);
      bool text_group = ConcatLevel(t, d, i + 1, close);
      if (text_group && !call) literal = true;
      i = close;  // the group counts as one operand
      continue;
    }
    if (IsPunct(tok, "+")) {
      pluses.push_back(i);
    } else if (tok.kind == Tok::kString) {
      literal = true;
    } else if (!Significant(tok) || tok.kind == Tok::kNumber || tok.kind == Tok::kQuotedId ||
               IsPunct(tok, ".") || (tok.kind == Tok::kWord && !IsClauseWord(tok))) {
      // part of an operand
    } else {
      close_chain();
      literal = false;
      broken = true;
    }
  }
  close_chain();
  return literal && !broken;
}

std::string StringConcat(std::vector<Token> t) {
  auto d = Depths(t);
  ConcatLevel(t, d, 0, t.size());
  return Join(t);
}

// After SELECT [DISTINCT|ALL]: the index of TOP's first token, its count and the index
// after it; nullopt when the select has no plain TOP n.
struct TopClause {
  size_t begin, end;
  std::string_view count;
};
std::optional<TopClause> FindTop(const std::vector<Token>& t, size_t select) {
  size_t k = NextSig(t, select);
  if (k != kNone && (IsWord(t[k], "DISTINCT") || IsWord(t[k], "ALL"))) k = NextSig(t, k);
  if (k == kNone || !IsWord(t[k], "TOP")) return std::nullopt;
  size_t v = NextSig(t, k);
  if (v == kNone) return std::nullopt;
  TopClause top{k, 0, {}};
  if (t[v].kind == Tok::kNumber) {
    top.count = t[v].text;
    top.end = v + 1;
  } else if (IsPunct(t[v], "(")) {
    size_t num = NextSig(t, v);
    size_t close = num == kNone ? kNone : NextSig(t, num);
    if (close == kNone || t[num].kind != Tok::kNumber || !IsPunct(t[close], ")")) {
      return std::nullopt;
    }
    top.count = t[num].text;
    top.end = close + 1;
  } else {
    return std::nullopt;
  }
  size_t after = NextSig(t, top.end - 1);
  if (after != kNone && (IsWord(t[after], "PERCENT") || IsWord(t[after], "WITH"))) {
    return std::nullopt;
  }
  return top;
}

std::string TopToLimit(std::string_view sql) {
  std::string text(sql);
  for (int guard = 0; guard < 64; ++guard) {
    auto t = Tokenize(text);
    auto d = Depths(t);
    bool changed = false;
    for (size_t i = 0; i < t.size() && !changed; ++i) {
      if (!IsWord(t[i], "SELECT")) continue;
      auto top = FindTop(t, i);
      if (!top) continue;
      size_t scope_end = ScopeEnd(t, d, i);
      size_t last = LastSig(t, top->end, scope_end);
      size_t insert_at = last == kNone ? top->end : last + 1;
      size_t drop_end = top->end;
      if (drop_end < t.size() && t[drop_end].kind == Tok::kSpace) ++drop_end;
      std::vector<Edit> edits{{top->begin, drop_end, ""}};
      if (insert_at < drop_end) insert_at = drop_end;
      edits.push_back({insert_at, insert_at, " LIMIT " + std::string(top->count)});
      text = Apply(t, edits);
      changed = true;
    }
    if (!changed) break;
  }
  return text;
}

bool IsAliasName(const Token& t) {
  if (t.kind == Tok::kQuotedId) return true;
  return t.kind == Tok::kWord && t.text[0] != '@' && !IsClauseWord(t) &&
         !EqualsIgnoreCase(t.text, "NULL");
}

// Rewrites the first "name =expr" select item it finds; false when there is none.
bool RewriteOneAlias(std::string& text) {
  static constexpr std::string_view kListEnd[] = {"FROM",      "INTO",   "WHERE", "GROUP",
                                                  "ORDER",     "HAVING", "UNION", "EXCEPT",
                                                  "INTERSECT", "LIMIT",  "WINDOW"};
  auto t = Tokenize(text);
  auto d = Depths(t);
  for (size_t i = 0; i < t.size(); ++i) {
    if (!IsWord(t[i], "SELECT")) continue;
    size_t start = i + 1;
    size_t k = NextSig(t, i);
    if (k != kNone && (IsWord(t[k], "DISTINCT") || IsWord(t[k], "ALL"))) start = k + 1;
    if (auto top = FindTop(t, i)) start = top->end;
    // The select list ends at a clause word or ';' on the select's level, or where the level
    // closes.
    size_t list_end = t.size();
    for (size_t m = start; m < t.size(); ++m) {
      if (d[m] < d[i]) {
        list_end = m;
        break;
      }
      if (d[m] != d[i]) continue;
      bool stop = IsPunct(t[m], ";");
      for (std::string_view w : kListEnd) stop = stop || IsWord(t[m], w);
      if (stop) {
        list_end = m;
        break;
      }
    }
    size_t item_begin = start;
    for (size_t m = start; m <= list_end; ++m) {
      bool boundary = m == list_end || (d[m] == d[i] && IsPunct(t[m], ","));
      if (!boundary) continue;
      size_t item_end = m;
      size_t name = FirstSig(t, item_begin, item_end);
      size_t eq = name == kNone ? kNone : NextSig(t, name, item_end);
      size_t expr = eq == kNone ? kNone : NextSig(t, eq, item_end);
      if (expr != kNone && IsAliasName(t[name]) && IsPunct(t[eq], "=")) {
        size_t last = LastSig(t, expr, item_end);
        std::string replaced = Join(t, item_begin, name) + Join(t, expr, last + 1) + " AS ";
        replaced.append(t[name].text);
        AppendJoined(replaced, t, last + 1, item_end);
        text = Apply(t, {{item_begin, item_end, replaced}});
        return true;
      }
      item_begin = m + 1;
    }
  }
  return false;
}

std::string SelectAliases(std::string_view sql) {
  std::string text(sql);
  for (int guard = 0; guard < 256 && RewriteOneAlias(text); ++guard) {
  }
  return text;
}

bool IsName(const Token& t) { return t.kind == Tok::kWord || t.kind == Tok::kQuotedId; }

std::string UnqualifySetList(std::string_view sql, const std::vector<Token>& t) {
  auto d = Depths(t);
  size_t first = FirstSig(t, 0, t.size());
  if (first == kNone || !IsWord(t[first], "UPDATE")) return std::string(sql);
  size_t set = kNone;
  for (size_t k = first + 1; k < t.size(); ++k) {
    if (d[k] == 0 && IsWord(t[k], "SET")) {
      set = k;
      break;
    }
  }
  if (set == kNone) return std::string(sql);
  std::vector<Edit> edits;
  size_t item = set + 1;
  for (size_t m = set + 1; m <= t.size(); ++m) {
    bool end = m == t.size() || (d[m] == 0 && (IsWord(t[m], "FROM") || IsWord(t[m], "WHERE") ||
                                               IsWord(t[m], "OUTPUT") || IsPunct(t[m], ";")));
    bool comma = !end && d[m] == 0 && IsPunct(t[m], ",");
    if (!end && !comma) continue;
    // item: name ( . name )+ = ...  -> drop everything up to the last dot
    size_t k = FirstSig(t, item, m);
    size_t last_dot = kNone;
    while (k != kNone && IsName(t[k])) {
      size_t dot = NextSig(t, k, m);
      if (dot == kNone || !IsPunct(t[dot], ".")) break;
      size_t next = NextSig(t, dot, m);
      if (next == kNone || !IsName(t[next])) break;
      last_dot = dot;
      k = next;
    }
    size_t eq = k == kNone ? kNone : NextSig(t, k, m);
    if (last_dot != kNone && eq != kNone && IsPunct(t[eq], "=")) {
      edits.push_back({FirstSig(t, item, m), last_dot + 1, ""});
    }
    if (end) break;
    item = m + 1;
  }
  return Apply(t, edits);
}

std::string DeleteFrom(std::string_view sql, const std::vector<Token>& t) {
  auto d = Depths(t);
  size_t first = FirstSig(t, 0, t.size());
  if (first == kNone || !IsWord(t[first], "DELETE")) return std::string(sql);
  size_t target = NextSig(t, first);
  if (target == kNone || !IsName(t[target]) || IsWord(t[target], "FROM") ||
      IsWord(t[target], "TOP")) {
    return std::string(sql);
  }
  // "DELETE t FROM t JOIN ..." has no SQLite form; leave it for the engine to refuse.
  for (size_t k = target + 1; k < t.size(); ++k) {
    if (d[k] == 0 && IsWord(t[k], "FROM")) return std::string(sql);
  }
  return Apply(t, {{first, first + 1, std::string(t[first].text) + " FROM"}});
}

// ---------------------------------------------------------------------------------------
// EXEC.

[[noreturn]] void ExecSyntax(std::string_view near) {
  throw DbError("Incorrect syntax near '" + std::string(near) + "'.", "SQLITE_ERROR", 1);
}

std::string Unquote(const Token& t) {
  std::string_view s = t.text;
  if (t.kind == Tok::kString && (s[0] == 'N' || s[0] == 'n')) s.remove_prefix(1);
  char close = s[0] == '[' ? ']' : s[0];
  s.remove_prefix(1);
  if (!s.empty() && s.back() == close) s.remove_suffix(1);
  std::string doubled(2, close);
  return ReplaceAll(s, doubled, std::string(1, close));
}

Value NumberValue(std::string_view sign, std::string_view digits) {
  std::string text = std::string(sign == "-" ? "-" : "") + std::string(digits);
  int64_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Value::Integer(v);
  char* end = nullptr;
  double x = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) ExecSyntax(digits);
  return Value::Real(x);
}

AdaptedStatement ParseExec(const std::vector<Token>& t, size_t exec) {
  AdaptedStatement out;
  out.kind = AdaptedStatement::Kind::kExec;
  size_t k = NextSig(t, exec);
  if (k == kNone) ExecSyntax(t[exec].text);
  if (!IsName(t[k]) || t[k].text[0] == '@') ExecSyntax(t[k].text);
  // owner.name or db.owner.name: the procedure is the last part
  out.procedure = t[k].kind == Tok::kQuotedId ? Unquote(t[k]) : std::string(t[k].text);
  for (;;) {
    size_t dot = NextSig(t, k);
    if (dot == kNone || !IsPunct(t[dot], ".")) break;
    size_t next = NextSig(t, dot);
    if (next == kNone || !IsName(t[next])) ExecSyntax(".");
    k = next;
    out.procedure = t[k].kind == Tok::kQuotedId ? Unquote(t[k]) : std::string(t[k].text);
  }
  size_t a = NextSig(t, k);
  if (a != kNone && IsPunct(t[a], ";")) a = NextSig(t, a);
  bool expect_arg = a != kNone;
  while (expect_arg) {
    std::string_view sign;
    if (IsPunct(t[a], "-") || IsPunct(t[a], "+")) {
      sign = t[a].text;
      a = NextSig(t, a);
      if (a == kNone || t[a].kind != Tok::kNumber) ExecSyntax(sign);
    }
    const Token& arg = t[a];
    if (arg.kind == Tok::kNumber) {
      out.arguments.push_back(NumberValue(sign, arg.text));
    } else if (arg.kind == Tok::kString) {
      out.arguments.push_back(Value::Text(Unquote(arg)));
    } else if (arg.kind == Tok::kWord && arg.text[0] != '@') {
      // SQL Server takes a bare word as a text argument.
      out.arguments.push_back(IsWord(arg, "NULL") ? Value::Null()
                                                  : Value::Text(std::string(arg.text)));
    } else {
      ExecSyntax(arg.text);
    }
    size_t next = NextSig(t, a);
    if (next == kNone) break;
    if (IsPunct(t[next], ";")) {
      if (NextSig(t, next) != kNone) ExecSyntax(";");
      break;
    }
    if (!IsPunct(t[next], ",")) ExecSyntax(t[next].text);
    a = NextSig(t, next);
    if (a == kNone) ExecSyntax(",");
  }
  return out;
}

}  // namespace

namespace {

// What each pass looks for: a pass whose sign is missing from the tokens of its input returns
// that input unchanged, so it is skipped without reading the text again.
constexpr unsigned kNString = 1;
constexpr unsigned kWith = 2;
constexpr unsigned kIsnull = 4;
constexpr unsigned kPlus = 8;
constexpr unsigned kTop = 16;
constexpr unsigned kSelect = 32;
constexpr unsigned kEquals = 64;
constexpr unsigned kDot = 128;
constexpr unsigned kFirstUpdate = 256;
constexpr unsigned kFirstDelete = 512;
constexpr unsigned kOrderOrGroup = 1024;

// The signs of one token; `first` when it is the statement's first significant one. Inline, as
// the one-pass reading asks for every token of every row.
inline unsigned TokenSigns(const Token& tok, bool first) {
  switch (tok.kind) {
    case Tok::kString:
      return IsNString(tok) ? kNString : 0;
    case Tok::kPunct:
      if (tok.text.size() != 1) return 0;
      if (tok.text[0] == '+') return kPlus;
      if (tok.text[0] == '=') return kEquals;
      if (tok.text[0] == '.') return kDot;
      return 0;
    case Tok::kWord:
      switch (tok.text.size()) {
        case 3:
          return EqualsIgnoreCase(tok.text, "TOP") ? kTop : 0;
        case 4:
          return EqualsIgnoreCase(tok.text, "WITH") ? kWith : 0;
        case 5:
          return EqualsIgnoreCase(tok.text, "ORDER") || EqualsIgnoreCase(tok.text, "GROUP")
                     ? kOrderOrGroup
                     : 0;
        case 6: {
          unsigned signs = 0;
          if (EqualsIgnoreCase(tok.text, "ISNULL")) signs |= kIsnull;
          if (EqualsIgnoreCase(tok.text, "SELECT")) signs |= kSelect;
          if (first && EqualsIgnoreCase(tok.text, "UPDATE")) signs |= kFirstUpdate;
          if (first && EqualsIgnoreCase(tok.text, "DELETE")) signs |= kFirstDelete;
          return signs;
        }
        default:
          return 0;
      }
    default:
      return 0;
  }
}

unsigned Signs(const std::vector<Token>& t) {
  unsigned signs = 0;
  bool first = true;
  for (const Token& tok : t) {
    signs |= TokenSigns(tok, first);
    if (Significant(tok)) first = false;
  }
  return signs;
}

// Whether a rewrite other than dropping N prefixes may apply, or numbers must stay in the text.
bool NeedsMoreThanNDropped(unsigned signs) {
  return (signs & (kWith | kIsnull | kPlus | kTop | kFirstDelete | kOrderOrGroup)) != 0 ||
         ((signs & kSelect) && (signs & kEquals)) || ((signs & kFirstUpdate) && (signs & kDot));
}

// The rewrites in their order; `t` holds the tokens of `statement`. Each pass that has
// something to do reads its own input, so its result is the same as when every pass ran.
// Returns whether any pass changed the text; then *s holds it and `t` its tokens (views into
// *s), otherwise both are left as they were.
bool AdaptTokens(std::string_view statement, std::vector<Token>& t, std::string* s,
                 unsigned* signs_out = nullptr) {
  bool changed = false;
  unsigned signs = Signs(t);
  auto done = [&](std::string next) {
    *s = std::move(next);
    changed = true;
    TokenizeInto(*s, t);
    signs = Signs(t);
  };
  auto text = [&]() -> std::string_view { return changed ? std::string_view(*s) : statement; };
  if (signs & kNString) done(DropNPrefix(t));
  if (signs & kWith) done(StripTableHints(t));
  if (signs & kIsnull) done(IsnullToIfnull(t));
  if (signs & kPlus) done(StringConcat(t));
  if (signs & kTop) done(TopToLimit(text()));
  if ((signs & kSelect) && (signs & kEquals)) done(SelectAliases(text()));
  if ((signs & kFirstUpdate) && (signs & kDot)) done(UnqualifySetList(text(), t));
  if (signs & kFirstDelete) done(DeleteFrom(text(), t));
  if (text().find('\0') != std::string_view::npos) done(NulInLiterals(t));
  if (signs_out != nullptr) *signs_out = signs;
  return changed;
}

// A literal's value, from the text between its quotes: a doubled quote is one quote.
void AppendValueText(std::string& texts, std::string_view body, bool doubled) {
  if (!doubled) {
    texts.append(body);
    return;
  }
  for (size_t k = 0; k < body.size();) {
    const size_t q = body.find('\'', k);
    if (q == std::string_view::npos) {
      texts.append(body.substr(k));
      return;
    }
    texts.append(body.substr(k, q + 1 - k));
    k = q + 1;
    if (k < body.size() && body[k] == '\'') ++k;
  }
}

void AppendMark(std::string& shape, size_t number) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, number);
  shape += '?';
  shape.append(digits, r.ptr);
}

// A whole number SQLite may take as a bound value, or nullopt.
std::optional<int64_t> BindableNumber(std::string_view text) {
  int64_t n = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), n);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() ||
      !IsDigit(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  return n;
}

inline bool IsParameterMark(const Token& t) {
  // SQLite reads ?, ?N, :name, @name, #name and $name as parameters.
  if (t.kind != Tok::kWord && t.kind != Tok::kPunct) return false;
  for (char c : t.text) {
    if (c == '?' || c == ':' || c == '@' || c == '#' || c == '$') return true;
  }
  return false;
}

// Comments and backquotes are read differently by SQLite's tokenizer, and a mark of SQLite's
// own would share the numbering: a text holding one runs as it stands.
inline bool KeepsTextAsItStands(const Token& t) {
  return t.kind == Tok::kComment || (t.kind == Tok::kPunct && t.text == "`") || IsParameterMark(t);
}

// Whether a statement whose first significant token this is takes bound values.
bool TakesBoundValues(const Token& first) {
  return IsWord(first, "SELECT") || IsWord(first, "INSERT") || IsWord(first, "UPDATE") ||
         IsWord(first, "DELETE");
}

// Adds a string literal (its N dropped) as the next value; false when it is no plain value:
// unterminated, or glued to the token before it (x'..' is a blob).
bool AddTextValue(ParameterisedSql* out, std::string_view literal, bool doubled, Tok before) {
  if (literal[0] != '\'' || literal.size() < 2 || literal.back() != '\'') return false;
  if (before == Tok::kWord || before == Tok::kNumber || before == Tok::kString ||
      before == Tok::kQuotedId) {
    return false;
  }
  ParameterisedSql::Value v;
  v.text = true;
  v.offset = out->texts.size();
  AppendValueText(out->texts, literal.substr(1, literal.size() - 2), doubled);
  v.length = out->texts.size() - v.offset;
  out->values.push_back(v);
  return true;
}

void AddNumberValue(ParameterisedSql* out, int64_t number) {
  ParameterisedSql::Value v;
  v.number = number;
  out->values.push_back(v);
}

// The parameter form of SQLite text from its tokens; false when it must run as it stands.
bool ParameteriseTokens(const std::vector<Token>& t, unsigned signs, ParameterisedSql* out) {
  out->shape.clear();
  out->values.clear();
  out->texts.clear();
  size_t first = FirstSig(t, 0, t.size());
  if (first == kNone || !TakesBoundValues(t[first])) return false;
  // A whole number in ORDER BY or GROUP BY names a column: numbers stay in such statements.
  const bool numbers = (signs & kOrderOrGroup) == 0;
  // The text between values goes into the shape a run at a time: the tokens lie one after
  // another in their text (but where a rewrite dropped a character between them).
  const char* run = nullptr;
  size_t run_size = 0;
  auto flush = [&] {
    out->shape.append(run, run_size);
    run_size = 0;
  };
  auto keep = [&](std::string_view piece) {
    if (run_size != 0 && run + run_size != piece.data()) flush();
    if (run_size == 0) run = piece.data();
    run_size += piece.size();
  };
  // The mark of the value just added.
  auto mark = [&] {
    flush();
    AppendMark(out->shape, out->values.size());
  };
  for (size_t i = 0; i < t.size(); ++i) {
    const Token& tok = t[i];
    if (KeepsTextAsItStands(tok)) return false;
    if (tok.kind == Tok::kString) {
      if (!AddTextValue(out, tok.text, tok.doubled, i > 0 ? t[i - 1].kind : Tok::kSpace)) {
        return false;
      }
      mark();
      continue;
    }
    if (numbers && tok.kind == Tok::kNumber) {
      if (const auto n = BindableNumber(tok.text)) {
        AddNumberValue(out, *n);
        mark();
        continue;
      }
    }
    keep(tok.text);
  }
  flush();
  return true;
}

// A staged row read once. When its text needs no rewrite but the N of its N'' literals
// dropped, and every value in it can be bound, its SQLite text (when `sql` is not null) and
// parameter form are made as it is read, with no token list; they equal what the passes and
// the parameter form above make of it. False, with *sql untouched, when anything else may
// apply: then the statement goes the full way.
bool ReadInOnePass(std::string_view s, std::string* sql, ParameterisedSql* out) {
  if (s.find('\0') != std::string_view::npos) return false;
  out->shape.clear();
  out->values.clear();
  out->texts.clear();
  bool ok = true, first = true, dropped = false;
  unsigned signs = 0;
  Tok prev = Tok::kSpace;  // the kind of the token before
  size_t shape_from = 0;   // where the text not yet in the shape starts
  size_t sql_from = 0;     // where the text not yet in `text` starts, once an N is dropped
  std::string text;
  // The mark of the value just added, in place of the token at `at`.
  auto mark = [&](size_t at, const Token& tok) {
    out->shape.append(s.substr(shape_from, at - shape_from));
    AppendMark(out->shape, out->values.size());
    shape_from = at + tok.text.size();
  };
  ScanTokens(s, [&](const Token& tok) {
    const Tok before = prev;
    prev = tok.kind;
    if (tok.kind == Tok::kSpace) return true;
    if (KeepsTextAsItStands(tok)) return ok = false;
    const bool leading = first;
    first = false;
    if (leading && !TakesBoundValues(tok)) return ok = false;
    if (const unsigned sign = TokenSigns(tok, leading); sign != 0) {
      signs |= sign;
      if (NeedsMoreThanNDropped(signs)) return ok = false;
    }
    const size_t at = static_cast<size_t>(tok.text.data() - s.data());
    if (tok.kind == Tok::kNumber) {
      if (const auto n = BindableNumber(tok.text)) {
        AddNumberValue(out, *n);
        mark(at, tok);
      }
    } else if (tok.kind == Tok::kString) {
      std::string_view literal = tok.text;
      if (IsNString(tok)) {
        // After another literal, dropping the N would join the two.
        if (before == Tok::kString) return ok = false;
        if (sql != nullptr) text.append(s.substr(sql_from, at - sql_from));
        sql_from = at + 1;
        dropped = true;
        literal.remove_prefix(1);
      }
      if (!AddTextValue(out, literal, tok.doubled, before)) return ok = false;
      mark(at, tok);
    }
    return true;
  });
  if (!ok || first) return false;
  out->shape.append(s.substr(shape_from));
  if (sql != nullptr && dropped) {
    text.append(s.substr(sql_from));
    *sql = std::move(text);
  } else if (sql != nullptr) {
    *sql = std::string(s);
  }
  out->usable = true;
  return true;
}

}  // namespace

std::string AdaptSql(std::string_view statement) {
  std::string s;
  auto t = Tokenize(statement);
  return AdaptTokens(statement, t, &s) ? s : std::string(statement);
}

bool ReadPlainRow(std::string_view statement, ParameterisedSql* parameters) {
  parameters->usable = ReadInOnePass(statement, nullptr, parameters);
  return parameters->usable;
}

AdaptedStatement AdaptStatement(std::string_view statement, ParameterisedSql* parameters) {
  AdaptedStatement out;
  if (parameters != nullptr && ReadInOnePass(statement, &out.sql, parameters)) return out;
  return AdaptStatementTokenwise(statement, parameters);
}

AdaptedStatement AdaptStatementTokenwise(std::string_view statement, ParameterisedSql* parameters) {
  if (parameters != nullptr) parameters->usable = false;
  AdaptedStatement out;
  // Every statement of every batch comes through here: its tokens reuse one buffer per thread.
  thread_local std::vector<Token> t;
  struct Release {
    std::vector<Token>& t;
    // A huge statement's buffer is not kept for the life of the thread.
    ~Release() {
      if (t.capacity() > 65536) std::vector<Token>().swap(t);
    }
  } release{t};
  TokenizeInto(statement, t);
  size_t first = FirstSig(t, 0, t.size());
  if (first == kNone || (IsPunct(t[first], ";") && NextSig(t, first) == kNone)) {
    return {AdaptedStatement::Kind::kEmpty, {}, {}, {}};
  }
  if (IsWord(t[first], "EXEC") || IsWord(t[first], "EXECUTE")) return ParseExec(t, first);
  unsigned signs = 0;
  if (!AdaptTokens(statement, t, &out.sql, &signs)) out.sql = std::string(statement);
  // `t` now holds the tokens of the text SQLite gets.
  if (parameters != nullptr) parameters->usable = ParameteriseTokens(t, signs, parameters);
  return out;
}

bool ParameteriseSql(std::string_view sql, ParameterisedSql* out) {
  const auto t = Tokenize(sql);
  out->usable = ParameteriseTokens(t, Signs(t), out);
  return out->usable;
}

}  // namespace ob::db
