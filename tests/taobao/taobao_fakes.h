// Fakes for the download tests: a relay that unwraps what the product sends and answers from
// a script, a fresh embedded database, and a risk reporter that records.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/envelope.h"
#include "api/http_client.h"
#include "db/database.h"
#include "db/pool.h"
#include "db/schema.h"
#include "download/download_context.h"

namespace ob::taobao::testing {

inline std::string UrlDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "k=v&k=v" into a map (values URL-decoded when asked).
inline std::map<std::string, std::string> FormItems(std::string_view body, bool decode) {
  std::map<std::string, std::string> items;
  size_t start = 0;
  while (start <= body.size()) {
    size_t amp = body.find('&', start);
    std::string_view piece =
        body.substr(start, amp == std::string_view::npos ? body.npos : amp - start);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      std::string value(piece.substr(eq + 1));
      items[std::string(piece.substr(0, eq))] = decode ? UrlDecode(value) : value;
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return items;
}

struct RelayRequest {
  std::string url;
  std::string state;                          // "taobao", "taobaodec", or "" (direct URL)
  std::map<std::string, std::string> params;  // taobao: the signed query's items
  std::string record;                         // taobaodec: the buyer record
  std::string session_key;                    // taobaodec: the unwrapped key
  std::string method() const {
    auto it = params.find("method");
    return it == params.end() ? "" : it->second;
  }
};

// Answers relay requests with a scripted plain answer, Base64-encoded as the relay does; a
// handler that returns std::nullopt gives an empty answer (nothing received).
class FakeRelay final : public api::HttpClient {
 public:
  using Handler = std::function<std::optional<std::string>(const RelayRequest&)>;
  FakeRelay(std::string relay_key, Handler handler)
      : relay_key_(std::move(relay_key)), handler_(std::move(handler)) {}

  std::string FetchUrl(std::string_view url) override {
    auto split = api::SplitRequestUrl(url);
    RelayRequest r;
    r.url = std::string(url);
    auto form = FormItems(split.body, false);
    r.state = form.count("state") ? form["state"] : "";
    if (r.state == "taobao") {
      r.params = FormItems(api::UnwrapEnvelope(form["quorinfh"], relay_key_), true);
    } else if (r.state == "taobaodec") {
      r.record = api::UnwrapEnvelope(form["quorinfh"], relay_key_);
      r.session_key = api::UnwrapEnvelope(form["key"], relay_key_);
    }
    requests.push_back(r);
    auto answer = handler_(r);
    if (!answer) return {};
    return r.state.empty() ? *answer : api::Base64Encode(*answer);
  }
  std::string PostJson(const api::JsonPostRequest&) override { return {}; }

  std::vector<RelayRequest> requests;
  std::vector<RelayRequest> Of(const std::string& method) const {
    std::vector<RelayRequest> out;
    for (const auto& r : requests)
      if (r.method() == method) out.push_back(r);
    return out;
  }

 private:
  std::string relay_key_;
  Handler handler_;
};

// A fresh embedded database with the product's schema, removed afterwards.
class EmbeddedDb {
 public:
  EmbeddedDb() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ob-taobao-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    path_ = (std::filesystem::path(dir_) / "erp.db").string();
    {
      auto conn = db::OpenConnection("sqlite:" + path_);
      db::ApplyEmbeddedSchema(*conn);
    }
    Open();
  }
  // An existing database file, left in place afterwards.
  explicit EmbeddedDb(std::string existing_path) : path_(std::move(existing_path)) { Open(); }
  ~EmbeddedDb() {
    db_.reset();
    pool_.reset();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  db::PooledDatabase& db() { return *db_; }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }
  // Rows of a query (throws when it cannot be opened).
  db::ResultSet Rows(const std::string& query) {
    auto rs = db_->OpenQuery(query);
    if (!rs) throw std::runtime_error("query failed: " + query);
    return *rs;
  }
  int64_t Count(const std::string& table) {
    return Rows("SELECT COUNT(*) FROM " + table).rows.at(0).at(0).AsInteger();
  }

 private:
  void Open() {
    db::PoolOptions options;
    options.start_cleanup_thread = false;
    pool_ = std::make_unique<db::TConnectionPools>(options);
    pool_->SetConnectionString("sqlite:" + path_);
    db_ = std::make_unique<db::PooledDatabase>(*pool_);
  }
  std::string dir_, path_;
  std::unique_ptr<db::TConnectionPools> pool_;
  std::unique_ptr<db::PooledDatabase> db_;
};

struct RiskCall {
  std::string shop_no, subject, kind, text;
};
class RecordingRisk final : public RiskReporter {
 public:
  std::string ReportRiskEvent(std::string_view shop_no, std::string_view subject,
                              std::string_view kind, std::string_view text) override {
    calls.push_back(
        {std::string(shop_no), std::string(subject), std::string(kind), std::string(text)});
    return {};
  }
  std::vector<RiskCall> calls;
};

// Records every batch and look-up; answers look-ups from a map (Null otherwise) and batches
// with a scripted error text.
class RecordingDatabase final : public db::Database {
 public:
  std::string ExecBatch(const std::string& text) override {
    batches.push_back(text);
    return batch_error;
  }
  db::QueryResult QueryValue(const std::string& text) override {
    queries.push_back(text);
    for (const auto& [part, result] : answers)
      if (text.find(part) != std::string::npos) return result;
    return {};
  }
  std::optional<db::ResultSet> OpenQuery(const std::string&) override { return std::nullopt; }

  std::vector<std::string> batches;
  std::vector<std::string> queries;
  std::vector<std::pair<std::string, db::QueryResult>> answers;
  std::string batch_error;
};

}  // namespace ob::taobao::testing
