/*
 * Turns fault descriptions, given as a text line or a JSON object, into Fault records and keeps
 * the live list that decides which of them hit a request. Both parsers hand each setting as text
 * to Set and then run Finish, so the two forms share one set of checks and defaults. FaultSet
 * holds the list, the id counter and the random generator under one mutex; Fire picks the matching
 * faults, lowers their counts and returns copies.
 */
#include "tools/sim/faults.h"

#include <stdexcept>

#include "core/text.h"

namespace ob::sim {

namespace {

// Read in both directions, by FaultKindName and ParseFaultKind. A kind without a row here prints
// as "?" and cannot be switched on by name.
const std::pair<FaultKind, const char*> kNames[] = {
    {FaultKind::kLatency, "latency"},      {FaultKind::kHttp500, "http500"},
    {FaultKind::kNoAnswer, "no_answer"},   {FaultKind::kDrop, "drop"},
    {FaultKind::kBadBase64, "bad_base64"}, {FaultKind::kTruncatedJson, "truncated_json"},
    {FaultKind::kNonJson, "non_json"},     {FaultKind::kTimeoutAnswer, "timeout_answer"},
    {FaultKind::kEmpty, "empty"},          {FaultKind::kExpiredToken, "expired_token"},
    {FaultKind::kRisky, "risky"},          {FaultKind::kWrongDecTid, "wrong_dec_tid"},
};

// stoll stops at the first odd character, so `used` must reach the end: "12ab" gives used 2
// against size 4 and is refused. A failed conversion leaves used at 0, and the empty text, where 0
// equals the size, has its own test.
int64_t ToInt(const std::string& key, const std::string& v) {
  size_t used = 0;
  int64_t n = 0;
  try {
    n = std::stoll(v, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != v.size() || v.empty())
    throw std::invalid_argument(key + " is not a whole number: " + v);
  return n;
}

double ToDouble(const std::string& key, const std::string& v) {
  size_t used = 0;
  double d = 0;
  try {
    d = std::stod(v, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != v.size() || v.empty()) throw std::invalid_argument(key + " is not a number: " + v);
  return d;
}

// Runs after all settings are in, since they may come in any order. A default can only replace 0
// or an empty text, so an explicit ms=0 on no_answer also becomes 7000.
void Finish(Fault& f) {
  if (f.rate < 0 || f.rate > 1) throw std::invalid_argument("rate must lie between 0 and 1");
  if (f.kind == FaultKind::kNoAnswer && f.ms == 0) f.ms = 7000;
  if (f.kind == FaultKind::kLatency && f.ms <= 0) throw std::invalid_argument("latency needs ms=");
  // Shop 0 means any shop elsewhere, but a refused token must belong to a particular one.
  if (f.kind == FaultKind::kExpiredToken && f.shop == 0) {
    throw std::invalid_argument("expired_token needs shop=");
  }
  if (f.kind == FaultKind::kHttp500 && f.body.empty()) f.body = "Internal Server Error";
  if (f.kind == FaultKind::kRisky && f.method.empty()) f.method = "computeRisk";
}

// Applies one setting and throws on an unknown key, so a misspelt name is reported instead of
// leaving a fault that matches too much.
void Set(Fault& f, const std::string& key, const std::string& v) {
  if (key == "peer" || key == "state") {
    f.peer = v;
  } else if (key == "method") {
    f.method = v;
  } else if (key == "shop") {
    f.shop = static_cast<int>(ToInt(key, v));
  } else if (key == "count") {
    f.count = ToInt(key, v);
  } else if (key == "rate") {
    f.rate = ToDouble(key, v);
  } else if (key == "ms") {
    f.ms = ToInt(key, v);
  } else if (key == "status") {
    f.status = static_cast<int>(ToInt(key, v));
  } else if (key == "body") {
    f.body = v;
  } else if (key == "risk") {
    f.risk = ToDouble(key, v);
  } else if (key == "from") {
    auto t = TryParseSimTime(v);
    if (!t) throw std::invalid_argument("from is not \"yyyy-MM-dd HH:mm:ss\": " + v);
    f.from = *t;
  } else {
    throw std::invalid_argument("unknown fault setting " + key);
  }
}

}  // namespace

std::string FaultKindName(FaultKind kind) {
  for (const auto& [k, n] : kNames) {
    if (k == kind) return n;
  }
  return "?";
}

std::optional<FaultKind> ParseFaultKind(const std::string& name) {
  for (const auto& [k, n] : kNames) {
    if (name == n) return k;
  }
  return std::nullopt;
}

Fault ParseFaultLine(const std::string& line) {
  Fault f;
  size_t pos = 0;
  bool first = true;
  // "<=" lets the piece after the last comma through. For "http500,count=2" (15 characters) pos
  // goes 0, 8, 16 and the loop ends after two pieces.
  while (pos <= line.size()) {
    size_t comma = line.find(',', pos);
    if (comma == std::string::npos) comma = line.size();
    std::string piece = Trim(line.substr(pos, comma - pos));
    pos = comma + 1;
    if (first) {
      auto kind = ParseFaultKind(piece);
      if (!kind) throw std::invalid_argument("unknown fault kind \"" + piece + "\"");
      f.kind = *kind;
      first = false;
      continue;
    }
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    if (eq == std::string::npos) throw std::invalid_argument("fault setting without '=': " + piece);
    // Splits at the first '=' only, so "body=a=b" sets the body to "a=b". A comma cannot be part
    // of a value here; the JSON form can carry one.
    Set(f, piece.substr(0, eq), piece.substr(eq + 1));
  }
  if (first) throw std::invalid_argument("empty fault line");
  Finish(f);
  return f;
}

Fault FaultFromJson(const Json& j) {
  if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string()) {
    throw std::invalid_argument("a fault needs \"kind\"");
  }
  Fault f;
  auto kind = ParseFaultKind(j["kind"].get<std::string>());
  if (!kind)
    throw std::invalid_argument("unknown fault kind \"" + j["kind"].get<std::string>() + "\"");
  f.kind = *kind;
  for (auto it = j.begin(); it != j.end(); ++it) {
    // id and fired are the set's own bookkeeping; skipping them lets the output of FaultToJson be
    // read back in.
    if (it.key() == "kind" || it.key() == "id" || it.key() == "fired") continue;
    const Json& v = it.value();
    // dump() turns a number such as 2 into "2", which Set parses like the text form.
    Set(f, it.key(), v.is_string() ? v.get<std::string>() : v.dump());
  }
  Finish(f);
  return f;
}

Json FaultToJson(const Fault& f) {
  Json j = {{"id", f.id}, {"kind", FaultKindName(f.kind)}};
  if (!f.peer.empty()) j["peer"] = f.peer;
  if (!f.method.empty()) j["method"] = f.method;
  if (f.shop) j["shop"] = f.shop;
  j["count"] = f.count;
  j["rate"] = f.rate;
  if (f.ms) j["ms"] = f.ms;
  if (f.kind == FaultKind::kHttp500) {
    j["status"] = f.status;
    j["body"] = f.body;
  }
  if (f.kind == FaultKind::kRisky) j["risk"] = f.risk;
  if (f.from) j["from"] = FormatSimTime(*f.from);
  j["fired"] = f.fired;
  return j;
}

int FaultSet::Add(Fault f) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces whatever id the caller filled in. Clear leaves the counter alone, so an id is not
  // handed out again after the list is emptied.
  f.id = next_id_++;
  faults_.push_back(f);
  return f.id;
}

void FaultSet::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

bool FaultSet::Remove(int id) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->id == id) {
      faults_.erase(it);
      return true;
    }
  }
  return false;
}

Json FaultSet::ToJson() const {
  std::lock_guard<std::mutex> lock(mu_);
  Json list = Json::array();
  for (const auto& f : faults_) list.push_back(FaultToJson(f));
  return list;
}

std::vector<Fault> FaultSet::Fire(const RequestKind& rk) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Fault> fired;
  for (Fault& f : faults_) {
    if (f.kind == FaultKind::kExpiredToken) continue;  // a state of the shop, applied on adding
    if (f.count == 0) continue;
    if (!f.peer.empty() && f.peer != rk.peer) continue;
    if (!f.method.empty() && f.method != rk.method) continue;
    if (f.shop && f.shop != rk.shop) continue;
    // Drawn only once peer, method and shop match. With rate 0.25 the draws 0 to 249999 fire; with
    // rate 1 no number is drawn.
    if (f.rate < 1.0 && static_cast<double>(rng_.Below(1000000)) >= f.rate * 1000000.0) continue;
    // Lowered only when the fault really fires, so count=2 means two firings, not two matching
    // requests. A negative count stays as it is and never runs out.
    if (f.count > 0) --f.count;
    ++f.fired;
    fired.push_back(f);
  }
  return fired;
}

}  // namespace ob::sim
