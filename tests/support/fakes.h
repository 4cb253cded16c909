// Fakes for tests of the download routines and what drives them: a relay and platform gateways
// that unwrap what the product sends and answer from a script, a fresh embedded database, a
// risk reporter and a database that record.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/answer_form.h"
#include "api/envelope.h"
#include "api/http_client.h"
#include "api/requests.h"
#include "core/text.h"
#include "db/database.h"
#include "db/pool.h"
#include "db/schema.h"
#include "download/download_context.h"
#include "tests/support/temp_dir.h"

namespace ob::test {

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

// One request as the fake read it.
struct RelayRequest {
  std::string url;    // FetchUrl's request URL, or PostJson's address
  std::string state;  // the state item (the relay's, or another peer's such as the echo's)
  // Relay requests by their state; direct ones by the items only their gateway takes
  // (nullopt for any other address, such as the risk service or the address echo).
  std::optional<api::Platform> platform;
  // Relay: the signed query's items (JD's as sent, the others' decoded). Direct: the
  // address query's items (Vipshop's as sent, Gome's and 又一城's decoded).
  std::map<std::string, std::string> params;
  std::map<std::string, std::string> headers;  // PostJson's extra headers
  std::string body;                            // PostJson: the JSON line, form-decoded
  std::string record;                          // taobaodec: the buyer record
  std::string session_key;                     // taobaodec: the unwrapped key

  std::string Item(const std::string& key) const {
    auto it = params.find(key);
    return it == params.end() ? "" : it->second;
  }
  // The method as the platform names it: Pinduoduo's "type", Suning's appMethod header,
  // everybody else's "method" item.
  std::string method() const {
    if (platform == api::Platform::kSuning) {
      auto it = headers.find("appMethod");
      return it == headers.end() ? "" : it->second;
    }
    return Item(platform ? std::string(api::FormOf(*platform).method_key) : "method");
  }
  // Vipshop's service item.
  std::string service() const { return Item("service"); }
};

// Answers requests with a scripted plain UTF-8 answer, coded as the peer codes it: Base64 for
// the relay (JD's in GBK, characters GBK lacks becoming "?" as on the real relay), as it is
// for direct gateways. A handler that returns std::nullopt gives an empty answer (nothing
// received). A relay request whose items do not look like its state's platform is answered
// with nothing and noted in `mismatches`, so a request sent under the wrong state fails.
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
    try {
      if (!ReadRelay(form, &r)) return {};
    } catch (const api::EnvelopeError& e) {
      mismatches.push_back(r.state + ": unreadable envelope (" + e.what() + ")");
      return {};
    }
    if (!r.platform) {
      r.params = FormItems(split.body, true);
      if (r.params.count("venderId") && r.params.count("signMethod")) {
        r.platform = api::Platform::kGome;
      } else if (r.params.count("token") && r.params.count("user")) {
        r.platform = api::Platform::kWebShop;
      }
    }
    requests.push_back(r);
    auto answer = handler_(r);
    if (!answer) return {};
    if (!r.platform || !api::UsesRelay(*r.platform)) return *answer;
    if (r.platform == api::Platform::kJd) return api::Base64Encode(GbkOrMarks(*answer));
    return api::Base64Encode(*answer);
  }

  std::string PostJson(const api::JsonPostRequest& post) override {
    RelayRequest r;
    r.url = post.address;
    for (const auto& [name, value] : post.headers) r.headers[name] = value;
    r.body = UrlDecode(post.body);
    auto split = api::SplitRequestUrl(post.address);
    r.params = FormItems(split.body, false);
    if (r.headers.count("appMethod")) {
      r.platform = api::Platform::kSuning;
    } else if (r.params.count("service") && r.params.count("method")) {
      r.platform = api::Platform::kVip;
    }
    requests.push_back(r);
    auto answer = handler_(r);
    return answer ? *answer : std::string();
  }

  std::vector<RelayRequest> requests;
  std::vector<std::string> mismatches;
  std::vector<RelayRequest> Of(const std::string& method) const {
    std::vector<RelayRequest> out;
    for (const auto& r : requests)
      if (r.method() == method) out.push_back(r);
    return out;
  }

 private:
  // Unwraps a relay request into r; false (noted) when it does not belong to its state.
  bool ReadRelay(std::map<std::string, std::string>& form, RelayRequest* r) {
    if (r->state == api::kRelayStateTaobaoDecrypt) {
      r->platform = api::Platform::kTaobao;
      r->record = api::UnwrapEnvelope(form["quorinfh"], relay_key_);
      r->session_key = api::UnwrapEnvelope(form["key"], relay_key_);
      return true;
    }
    struct Shape {
      std::string_view state;
      api::Platform platform;
      bool encoded;                               // values URL-encoded inside the envelope
      std::vector<std::string_view> needs, bars;  // items it must carry / must not carry
    };
    static const Shape kShapes[] = {
        {api::kRelayStateTaobao,
         api::Platform::kTaobao,
         true,
         {"app_key", "session", "sign_method", "method", "sign"},
         {"access_token", "client_id"}},
        {api::kRelayStateJd,
         api::Platform::kJd,
         false,
         {"app_key", "access_token", "method", "v", "sign"},
         {"session", "client_id"}},
        {api::kRelayStatePdd,
         api::Platform::kPdd,
         true,
         {"client_id", "data_type", "type", "sign"},
         {"app_key", "session"}},
    };
    for (const Shape& shape : kShapes) {
      if (r->state != shape.state) continue;
      r->platform = shape.platform;
      r->params = FormItems(api::UnwrapEnvelope(form["quorinfh"], relay_key_), shape.encoded);
      for (auto need : shape.needs) {
        if (r->params.count(std::string(need))) continue;
        mismatches.push_back(r->state + ": no " + std::string(need) + " item");
        return false;
      }
      for (auto bar : shape.bars) {
        if (!r->params.count(std::string(bar))) continue;
        mismatches.push_back(r->state + ": carries " + std::string(bar));
        return false;
      }
      return true;
    }
    return true;  // not a relay state: a direct request
  }

  static std::string GbkOrMarks(const std::string& utf8) {
    if (auto whole = Utf8ToGbk(utf8)) return *whole;
    std::string gbk;
    for (size_t i = 0; i < utf8.size();) {
      unsigned char c = static_cast<unsigned char>(utf8[i]);
      size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      auto piece = Utf8ToGbk(std::string_view(utf8).substr(i, len));
      gbk += piece ? *piece : "?";
      i += len;
    }
    return gbk;
  }

  std::string relay_key_;
  Handler handler_;
};

// A fresh embedded database with the product's schema, removed afterwards.
class EmbeddedDb {
 public:
  EmbeddedDb() : temp_(std::make_unique<TempDir>("ob-embedded")) {
    dir_ = temp_->path();
    path_ = temp_->File("erp.db");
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
  std::unique_ptr<TempDir> temp_;  // declared first: removed after the pool lets go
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

// The progress lines that say something failed, each from the shop's name on (without its time
// stamp), for tests that hold a routine to one line per failure.
inline std::vector<std::string> FailureLines(const MemoryActivityLog& log) {
  std::vector<std::string> out;
  for (const std::string& line : log.progress()) {
    if (Contains(line, "失败"))
      out.push_back(line.substr(std::min(line.find("：【"), line.size())));
  }
  return out;
}

}  // namespace ob::test
