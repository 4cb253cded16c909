// Faults switched on per run (--fault FAULT) or while running (POST /_sim/faults). A fault
// matches requests by peer, method and shop, and fires for the next n of them or at a rate.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/generator.h"
#include "tools/sim/world.h"

namespace ob::sim {

enum class FaultKind {
  kLatency,        // answer after `ms` milliseconds
  kHttp500,        // `status` (500) with `body`
  kNoAnswer,       // hold the request `ms` (default 7000) before answering: past the 5 s limit
  kDrop,           // headers, part of the body, then the connection is closed
  kBadBase64,      // relay answer whose Base64 is broken
  kTruncatedJson,  // the platform answer cut in half
  kNonJson,        // an HTML error page instead of the platform answer
  kTimeoutAnswer,  // Taobao's back-end time-out answer ("API调用服务超时")
  kEmpty,          // HTTP 200 with an empty body (the relay is down)
  kExpiredToken,   // the shop's token is refused from `from` on (not per request)
  kRisky,          // computeRisk rates the login `risk` (0.8)
  kWrongDecTid,    // a decryption answer for another trade / order
};

struct Fault {
  int id = 0;
  FaultKind kind = FaultKind::kHttp500;
  // Matching: empty / 0 = any.
  // taobao jd PDDDD taobaodec pddauth suning vip gome webshop risk echo oauth files
  std::string peer;
  std::string method;  // platform method or risk kind
  int shop = 0;
  // Firing: the next `count` matching requests (-1 = no limit), each with probability `rate`.
  int64_t count = -1;
  double rate = 1.0;
  // Parameters.
  int64_t ms = 0;
  int status = 500;
  std::string body;
  double risk = 0.8;
  std::optional<int64_t> from;  // kExpiredToken: sim time; default = when switched on
  int64_t fired = 0;
};

std::string FaultKindName(FaultKind kind);
std::optional<FaultKind> ParseFaultKind(const std::string& name);

// "kind,key=value,..." e.g. "http500,peer=taobao,method=taobao.trades.sold.increment.get,count=2"
// or "latency,ms=800,rate=0.5". Throws std::invalid_argument with the reason.
Fault ParseFaultLine(const std::string& line);
// The same as a JSON object {"kind":"http500","peer":"taobao","count":2,...}.
Fault FaultFromJson(const Json& j);
Json FaultToJson(const Fault& f);

// What a request is, for matching.
struct RequestKind {
  std::string peer;
  std::string method;
  int shop = 0;
};

class FaultSet {
 public:
  explicit FaultSet(uint64_t seed) : rng_(seed ^ 0xFA17FA17ULL) {}
  int Add(Fault f);
  void Clear();
  bool Remove(int id);
  Json ToJson() const;
  // The faults that fire for this request, in the order they were added; counts go down.
  std::vector<Fault> Fire(const RequestKind& rk);

 private:
  mutable std::mutex mu_;
  std::vector<Fault> faults_;
  int next_id_ = 1;
  Rng rng_;
};

}  // namespace ob::sim
