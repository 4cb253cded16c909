#include "db/connection_string.h"

#include <algorithm>

#include "core/text.h"
#include "db/shop_registry.h"

namespace ob::db {

namespace {

// One item with the place of its value in the original text (quotes or braces included),
// so that a value can be replaced without touching the rest of the string.
struct Span {
  std::string key;
  std::string value;
  size_t value_begin = 0;
  size_t value_end = 0;
  size_t item_end = 0;  // the ";" that ends the item, or the end of the text
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string TrimSpaces(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::vector<Span> Parse(std::string_view text) {
  std::vector<Span> out;
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && (IsSpace(text[i]) || text[i] == ';')) ++i;
    if (i >= n) break;
    size_t key_begin = i;
    while (i < n && text[i] != '=' && text[i] != ';') ++i;
    std::string key = TrimSpaces(text.substr(key_begin, i - key_begin));
    if (i >= n || text[i] == ';') continue;  // an item without "=" carries nothing
    ++i;                                     // '='
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    Span item;
    item.key = key;
    item.value_begin = i;
    if (i < n && (text[i] == '{' || text[i] == '"' || text[i] == '\'')) {
      // {ODBC braces} with "}}" for "}", or an OLE DB quoted value with the quote doubled.
      const char close = text[i] == '{' ? '}' : text[i];
      ++i;
      while (i < n) {
        if (text[i] == close) {
          if (i + 1 < n && text[i + 1] == close) {
            item.value += close;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item.value += text[i++];
      }
      item.value_end = i;
      while (i < n && text[i] != ';') ++i;  // anything after the closing mark is ignored
      item.item_end = i;
      while (item.item_end > item.value_end && IsSpace(text[item.item_end - 1])) --item.item_end;
    } else {
      while (i < n && text[i] != ';') ++i;
      size_t end = i;
      while (end > item.value_begin && IsSpace(text[end - 1])) --end;
      item.value = std::string(text.substr(item.value_begin, end - item.value_begin));
      item.value_end = end;
      item.item_end = end;
    }
    if (!item.key.empty()) out.push_back(std::move(item));
  }
  return out;
}

bool IsPasswordKey(std::string_view key) {
  const std::string lower = ToLowerAscii(TrimSpaces(key));
  return lower == "pwd" || Contains(lower, "password");
}

std::string BraceIfNeeded(std::string_view value) {
  bool needs = value.empty()
                   ? false
                   // A leading quote would read back as an OLE DB quoted value.
                   : (value.front() == '{' || value.front() == '"' || value.front() == '\'' ||
                      IsSpace(value.front()) || IsSpace(value.back()) ||
                      value.find_first_of(";{}") != std::string_view::npos);
  if (!needs) return std::string(value);
  return "{" + ReplaceAll(value, "}", "}}") + "}";
}

// The text with the value spans replaced, last first so the earlier positions stay valid.
std::string ReplaceValues(std::string_view text,
                          std::vector<std::pair<const Span*, std::string>> replacements) {
  std::string out(text);
  std::sort(replacements.begin(), replacements.end(), [](const auto& a, const auto& b) {
    return a.first->value_begin > b.first->value_begin;
  });
  for (const auto& [span, value] : replacements) {
    out.replace(span->value_begin, span->value_end - span->value_begin, value);
  }
  return out;
}

const Span* Find(const std::vector<Span>& items, std::initializer_list<std::string_view> keys) {
  for (const Span& item : items) {
    for (auto k : keys) {
      if (EqualsIgnoreCase(item.key, k)) return &item;
    }
  }
  return nullptr;
}

bool IsTruthy(std::string_view v) {
  const std::string lower = ToLowerAscii(TrimSpaces(v));
  return lower == "sspi" || lower == "true" || lower == "yes";
}

constexpr const char* kUseOdbcHint =
    "set ADOConnection to an ODBC connection string (Driver=...;Server=...) or to sqlite:PATH";

}  // namespace

std::vector<ConnectionItem> SplitConnectionString(std::string_view text) {
  std::vector<ConnectionItem> out;
  for (Span& s : Parse(text)) out.push_back({std::move(s.key), std::move(s.value)});
  return out;
}

std::string JoinConnectionString(const std::vector<ConnectionItem>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ';';
    out += item.key + "=" + BraceIfNeeded(item.value);
  }
  return out;
}

bool IsEmbedded(std::string_view connection) {
  std::string t = TrimSpaces(connection);
  return t.size() >= kSqlitePrefix.size() &&
         EqualsIgnoreCase(std::string_view(t).substr(0, kSqlitePrefix.size()), kSqlitePrefix);
}

bool IsOleDb(std::string_view connection) {
  if (IsEmbedded(connection)) return false;
  return Find(Parse(connection), {"Provider"}) != nullptr;
}

std::string EmbeddedConnectionString(const std::string& database_file) {
  return std::string(kSqlitePrefix) + database_file;
}

Result<OleDbTranslation> TranslateOleDb(std::string_view oledb) {
  const std::vector<Span> items = Parse(oledb);
  const Span* provider = Find(items, {"Provider"});
  const std::string name = provider ? ToLowerAscii(provider->value) : std::string();

  if (StartsWith(name, "msdasql")) {
    // The OLE DB bridge to ODBC: the ODBC items are there already (or inside Extended
    // Properties).
    OleDbTranslation t;
    if (const Span* ext = Find(items, {"Extended Properties"})) {
      t.odbc = ext->value;
    } else {
      std::vector<ConnectionItem> rest;
      for (const Span& s : items) {
        if (!EqualsIgnoreCase(s.key, "Provider")) rest.push_back({s.key, s.value});
      }
      t.odbc = JoinConnectionString(rest);
    }
    return Result<OleDbTranslation>::Ok(std::move(t));
  }
  if (!StartsWith(name, "sqloledb") && !StartsWith(name, "sqlncli") &&
      !StartsWith(name, "msoledbsql")) {
    return Result<OleDbTranslation>::Fail("the OLE DB provider '" +
                                          (provider ? provider->value : std::string()) +
                                          "' has no ODBC counterpart here; " + kUseOdbcHint);
  }

  OleDbTranslation t;
  std::string data_source, database, uid, app, wsid;
  std::optional<std::string> pwd;
  bool trusted = false;
  for (const Span& s : items) {
    const std::string k = ToLowerAscii(s.key);
    if (k == "provider" || k == "persist security info") continue;
    if (k == "data source" || k == "server" || k == "address" || k == "addr" ||
        k == "network address") {
      data_source = TrimSpaces(s.value);
    } else if (k == "initial catalog" || k == "database") {
      database = s.value;
    } else if (k == "user id" || k == "uid" || k == "user") {
      uid = s.value;
    } else if (k == "password" || k == "pwd") {
      pwd = s.value;
    } else if (k == "integrated security" || k == "trusted_connection") {
      trusted = IsTruthy(s.value);
    } else if (k == "application name") {
      app = s.value;
    } else if (k == "workstation id") {
      wsid = s.value;
    } else {
      t.dropped_keys.push_back(s.key);
    }
  }
  // Network library prefixes of the old client: tcp: is the only one that means anything
  // here.
  for (std::string_view prefix : {"tcp:", "np:", "lpc:"}) {
    if (data_source.size() > prefix.size() &&
        EqualsIgnoreCase(std::string_view(data_source).substr(0, prefix.size()), prefix)) {
      data_source.erase(0, prefix.size());
    }
  }
  if (data_source.empty()) {
    return Result<OleDbTranslation>::Fail(
        "the OLE DB connection string names no server (Data Source); " + std::string(kUseOdbcHint));
  }
  std::string host = data_source, port, instance;
  if (size_t comma = host.find(','); comma != std::string::npos) {
    port = TrimSpaces(host.substr(comma + 1));
    host = TrimSpaces(host.substr(0, comma));
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
      return Result<OleDbTranslation>::Fail("the server port in Data Source is not a number; " +
                                            std::string(kUseOdbcHint));
    }
  }
  if (size_t slash = host.find('\\'); slash != std::string::npos) {
    instance = host.substr(slash + 1);
    host = host.substr(0, slash);
  }
  if (host == "." || EqualsIgnoreCase(host, "(local)") || EqualsIgnoreCase(host, "(localdb)")) {
    host = "localhost";
  }

  std::vector<ConnectionItem> out;
  if (!instance.empty() && port.empty()) {
    // The server's browser service tells the port of a named instance.
    out.push_back({"Server", host + "\\" + instance});
  } else {
    out.push_back({"Server", host});
    out.push_back({"Port", port.empty() ? "1433" : port});
  }
  if (!database.empty()) out.push_back({"Database", database});
  if (!uid.empty()) out.push_back({"UID", uid});
  if (pwd) out.push_back({"PWD", *pwd});
  if (trusted) out.push_back({"Trusted_Connection", "Yes"});
  if (!app.empty()) out.push_back({"APP", app});
  if (!wsid.empty()) out.push_back({"WSID", wsid});
  out.push_back({"TDS_Version", "7.4"});
  out.push_back({"ClientCharset", "UTF-8"});
  // The driver name is written braced as ODBC expects; the other values only when needed.
  t.odbc = "Driver={FreeTDS};" + JoinConnectionString(out);
  return Result<OleDbTranslation>::Ok(std::move(t));
}

Result<std::string> OpenableConnectionString(std::string_view stored,
                                             const std::string& default_database_file,
                                             const Result<std::string>& storage_key) {
  std::string text = TrimSpaces(stored);
  if (IsBlank(text))
    return Result<std::string>::Ok(EmbeddedConnectionString(default_database_file));
  if (IsEmbedded(text)) {
    if (IsBlank(text.substr(kSqlitePrefix.size()))) {
      return Result<std::string>::Fail("the connection string sqlite: names no database file");
    }
    return Result<std::string>::Ok(text);
  }
  if (IsOleDb(text)) {
    auto t = TranslateOleDb(text);
    if (!t) return Result<std::string>::Fail(t.message());
    text = t->odbc;
  }
  const std::vector<Span> items = Parse(text);
  std::vector<std::pair<const Span*, std::string>> plain;
  for (const Span& s : items) {
    if (!IsPasswordKey(s.key) || !StartsWith(s.value, kEncipheredPrefix)) continue;
    if (!storage_key) {
      return Result<std::string>::Fail(
          "the database password is stored enciphered and cannot be read: " +
          storage_key.message());
    }
    try {
      std::string pwd =
          AppSecretCipher::DecipherExact(s.value.substr(kEncipheredPrefix.size()), *storage_key);
      plain.emplace_back(&s, "{" + ReplaceAll(pwd, "}", "}}") + "}");
    } catch (const CipherError& e) {
      return Result<std::string>::Fail("the stored database password cannot be deciphered (" +
                                       std::string(e.what()) + "); set the connection again");
    }
  }
  return Result<std::string>::Ok(ReplaceValues(text, std::move(plain)));
}

Result<std::string> StoredConnectionString(std::string_view connection,
                                           const Result<std::string>& storage_key) {
  std::string text = TrimSpaces(connection);
  if (IsBlank(text) || IsEmbedded(text)) return Result<std::string>::Ok(text);
  if (IsOleDb(text)) {
    auto t = TranslateOleDb(text);
    if (!t) return Result<std::string>::Fail(t.message());
    text = t->odbc;
  }
  const std::vector<Span> items = Parse(text);
  std::vector<std::pair<const Span*, std::string>> enciphered;
  for (const Span& s : items) {
    if (!IsPasswordKey(s.key) || s.value.empty() || StartsWith(s.value, kEncipheredPrefix)) {
      continue;
    }
    if (!storage_key) {
      return Result<std::string>::Fail(
          "the database password cannot be stored without being enciphered: " +
          storage_key.message());
    }
    try {
      enciphered.emplace_back(
          &s, std::string(kEncipheredPrefix) + AppSecretCipher::Encipher(s.value, *storage_key));
    } catch (const CipherError& e) {
      return Result<std::string>::Fail(e.what());
    }
  }
  return Result<std::string>::Ok(ReplaceValues(text, std::move(enciphered)));
}

bool HasPlainPassword(std::string_view connection) {
  if (IsEmbedded(connection)) return false;
  for (const Span& s : Parse(connection)) {
    if (IsPasswordKey(s.key) && !s.value.empty() && !StartsWith(s.value, kEncipheredPrefix)) {
      return true;
    }
  }
  return false;
}

std::string WithPassword(std::string_view connection, std::string_view password) {
  std::string text = TrimSpaces(connection);
  if (IsEmbedded(text)) return text;
  for (const Span& s : Parse(text)) {
    if (IsPasswordKey(s.key)) return text;
  }
  if (!text.empty() && text.back() != ';') text += ';';
  return text + "PWD={" + ReplaceAll(password, "}", "}}") + "}";
}

std::string MaskPassword(std::string_view connection) {
  const std::vector<Span> items = Parse(connection);
  std::vector<std::pair<const Span*, std::string>> masked;
  std::vector<Span> whole;
  for (const Span& s : items) {
    if (!IsPasswordKey(s.key)) continue;
    // Up to the end of the item: a driver may read what follows a closing quote as part of
    // the value.
    Span w = s;
    w.value_end = s.item_end;
    whole.push_back(w);
  }
  for (const Span& w : whole) masked.emplace_back(&w, "***");
  std::string out = ReplaceValues(connection, std::move(masked));
  // Belt and braces for text the parser reads differently (items run together without
  // ";", stray quotes): whatever follows a key that mentions a password, up to the next
  // ";" (or to the end when the value opens a brace or a quote), is hidden too.
  for (std::string_view word : {"pwd", "password"}) {
    size_t at = 0;
    while ((at = ToLowerAscii(out).find(word, at)) != std::string::npos) {
      at += word.size();
      size_t eq = out.find_first_of("=;", at);
      if (eq == std::string::npos || out[eq] != '=') continue;
      size_t v = out.find_first_not_of(" \t", eq + 1);
      if (v == std::string::npos) continue;
      size_t end = out.find(';', v);
      if (out.compare(v, 3, "***") == 0 &&
          out.find_first_not_of(" \t", v + 3) == std::min(end, out.size())) {
        continue;  // masked already
      }
      bool opened = out[v] == '{' || out[v] == '"' || out[v] == '\'';
      if (opened) end = std::string::npos;
      out.replace(v, end == std::string::npos ? std::string::npos : end - v, "***");
    }
  }
  return out;
}

}  // namespace ob::db
