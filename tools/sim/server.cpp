/*
 * Runs an HTTP server on the loopback address that plays the shop gateways, relays, token
 * endpoints, risk service and file host, with a control interface under /_sim. Most peer handlers
 * parse and check a request, fill an Exchange with log data and an answer closure, and pass it to
 * Serve, which applies faults, runs the closure, encodes the result and logs it. The simulated
 * world is shared by the request threads and guarded by world_mu_; closures run with that lock
 * held, so they must not take it themselves. The request log has its own lock, and a third one
 * lets a stop wake held answers. Routes are fixed in the constructor, Start binds and listens, and
 * Stop wakes, stops and joins.
 */
#include "tools/sim/server.h"

#include <httplib.h>

#include <chrono>
#include <map>
#include <set>
#include <stdexcept>

#include "core/crypto.h"
#include "core/text.h"
#include "tools/sim/codec.h"
#include "tools/sim/direct.h"
#include "tools/sim/jd.h"
#include "tools/sim/oauth.h"
#include "tools/sim/pdd.h"
#include "tools/sim/risk.h"
#include "tools/sim/taobao.h"

namespace ob::sim {

namespace {

// Wall-clock milliseconds. SimClock uses only differences of two readings, but the system clock
// can be adjusted, and a running simulated clock moves along with such a step.
int64_t RealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Request items that are credentials never reach the request log.
bool IsSecretKey(const std::string& key) {
  // Names are compared exactly and with case, which is why access_token and accessToken both stand
  // here. A new credential item must be added in the very spelling the peer uses.
  static const char* kSecret[] = {"session",       "access_token", "accessToken", "sign",
                                  "client_secret", "app_secret",   "token",       "signInfo",
                                  "refresh_token", "code",         "key"};
  for (const char* s : kSecret) {
    if (key == s) return true;
  }
  return false;
}

// Values equal to a credential of a shop are masked too (a Gome vendor id may be a token).
Json LoggedParams(const std::set<std::string>& masked, const FormItems& items) {
  // Entries are assigned by name, so if an item is repeated the log keeps its last value.
  Json p = Json::object();
  for (const auto& [k, v] : items) {
    if (IsSecretKey(k) || masked.count(v)) {
      // An empty credential stays empty in the log, so a request that sent nothing can be told
      // from one whose value was masked.
      p[k] = v.empty() ? "" : "***";
    } else {
      // Values are logged as text when they are text; bytes that are not UTF-8 are hex.
      p[k] = IsValidUtf8(v) ? v : "hex:" + HexEncode(v);
    }
  }
  return p;
}

// 8,388,608 bytes. Start hands this to the library as the payload limit, and going over it makes
// the body reader in PostRoute report failure.
constexpr size_t kMaxBody = 8 * 1024 * 1024;

// Body for the non-JSON fault. Serve sends it with status 200 and an HTML type, so a client has to
// notice the content, not the status.
const char kHtmlPage[] =
    "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1>"
    "<hr><center>nginx</center></body></html>";

// With exceptions turned off, malformed text gives a discarded value instead of a throw. Callers
// must therefore test is_object, is_array or is_discarded before using the result.
Json ParseBody(const std::string& body) { return Json::parse(body, nullptr, false); }

// Fills the response and nothing more: no log entry is made here, so Serve calls Record itself
// before replying.
void Reply(httplib::Response& res, int status, const std::string& body,
           const char* type = "application/json; charset=utf-8") {
  res.status = status;
  res.set_content(body, type);
}

// POST routes read their bodies themselves: the library's own reading caps form bodies at
// 8 KB, where the real gateways take a few MB (a decryption record with a long address).
void PostRoute(httplib::Server& h, const std::string& pattern,
               std::function<void(const httplib::Request&, httplib::Response&)> handler) {
  // This handler type selects the Post overload that leaves the body unread and passes a reader
  // for it.
  httplib::Server::HandlerWithContentReader reading =
      [handler = std::move(handler)](const httplib::Request& q, httplib::Response& r,
                                     const httplib::ContentReader& read) {
        // The request arrives const, so the body is gathered in a copy and the handlers can use
        // req.body as usual. The copied route matches still refer to the path inside q, which
        // outlives the handler call.
        httplib::Request full = q;
        full.body.clear();
        const bool whole = read([&full](const char* data, size_t n) {
          full.body.append(data, n);
          return true;
        });
        if (!whole) {
          // Over the limit (or cut off on the way): refused, as the gateways do.
          Reply(r, 413, "request body over 8 MB or incomplete", "text/plain");
          return;
        }
        handler(full, r);
      };
  h.Post(pattern, std::move(reading));
}

}  // namespace

// One request with a peer. The handler fills it after parsing and checking the request; the
// answer itself is produced later, under the world lock, unless a fault takes its place.
struct SimServer::Exchange {
  // Peer, method and shop of the request. Faults are matched against it and Record logs it, so it
  // must be complete before Serve is called.
  RequestKind kind;
  // Request items as they will appear in the log, already masked by the handler; Record copies
  // them unchanged.
  Json params = Json::object();
  std::string verdict = "ok";
  // A refusal at the transport level (unreadable envelope, unknown state): sent as it is.
  int error_status = 0;
  // Sent only when error_status is not zero; otherwise `answer` supplies the text.
  std::string error_body;
  // Produces the answer text before any relay encoding. Serve calls it at most once, with
  // world_mu_ held, so locking that mutex inside would deadlock. It may capture the Exchange by
  // reference, because the handler keeps the Exchange on its stack until Serve returns.
  std::function<std::string()> answer;
  // Any value but kPlain also marks a relay answer: it goes out as text/plain whatever
  // content_type says, and may be broken into lines.
  enum class Encoding { kBase64Utf8, kBase64Gbk, kPlain } encoding = Encoding::kPlain;
  std::string content_type = "application/json; charset=utf-8";
  bool wrong_dec_tid = false;  // set by the fault before `answer` runs
  double risk = -1;            // set by the "risky" fault
};

// Simulated time is base_ms_ plus the real time passed since real_base_ms_, or base_ms_ alone when
// frozen. Started at 1000 s, the base is 1,000,000 ms; 2,500 ms later the clock holds 1,002,500 ms
// and Now gives 1002.
SimClock::SimClock(int64_t start, bool frozen)
    : base_ms_(start * 1000), real_base_ms_(RealMs()), frozen_(frozen) {}

// Milliseconds are kept inside and cut to whole seconds only on the way out, so repeated reading
// loses no time.
int64_t SimClock::Now() const {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t ms = frozen_ ? base_ms_ : base_ms_ + (RealMs() - real_base_ms_);
  return ms / 1000;
}

// Both bases move together. Were real_base_ms_ left alone, the real time that passed before the
// call would be added to the new time again.
void SimClock::Set(int64_t seconds, bool frozen) {
  std::lock_guard<std::mutex> lock(mu_);
  base_ms_ = seconds * 1000;
  real_base_ms_ = RealMs();
  frozen_ = frozen;
}

// Folds the time elapsed so far into the base and then adds the step, which also works on a frozen
// clock. Base 1,000,000 ms, 2,500 ms elapsed and a step of 60 give a new base of 1,062,500 ms. The
// sum is repeated here because Now would lock mu_ a second time and drop the milliseconds.
void SimClock::Advance(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t now_ms = frozen_ ? base_ms_ : base_ms_ + (RealMs() - real_base_ms_);
  base_ms_ = now_ms + seconds * 1000;
  real_base_ms_ = RealMs();
}

bool SimClock::Frozen() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frozen_;
}

// The clock and the faults are initialized from options_, since the parameter has been moved from
// by then. A start fault that names an unknown shop makes ApplyFault throw, and the construction
// fails.
SimServer::SimServer(ServerOptions options)
    : options_(std::move(options)),
      http_(std::make_unique<httplib::Server>()),
      clock_(options_.clock_start, options_.clock_frozen),
      faults_(options_.seed) {
  for (const Shop& s : options_.world.shops) {
    // Gathers the shops' credentials for LoggedParams. Handlers read this set without a lock,
    // which holds only as long as nothing adds to it while the server runs.
    for (const std::string* v : {&s.session_key, &s.app_secret, &s.refresh_token}) {
      if (!v->empty()) masked_values_.insert(*v);
    }
  }
  // Each fault is copied, so the id and start time that ApplyFault fills in do not flow back into
  // options_.faults.
  for (Fault f : options_.faults) ApplyFault(f);
  WarmTaobaoLookups(options_.world);
  // Needs the loaded world, because the endpoints of the shops become routes.
  Routes();
}

// The listening thread uses the members, so it must be joined before they go; destroying a
// std::thread that is still joinable would end the program.
SimServer::~SimServer() { Stop(); }

// Returns the bound port, or -1 on failure. Binding happens on the caller's thread and only the
// accept loop moves to thread_, so the port is known on return. Port 0 lets the system choose one.
int SimServer::Start(int port) {
  int threads = options_.threads;
  // Thread per request: a held answer (latency, no answer) must not hold up the others.
  http_->new_task_queue = [threads] {
    // The library takes ownership of the queue and deletes it. A held answer occupies one of these
    // workers for its whole delay, so the thread count limits how many can be held at once.
    return new httplib::ThreadPool(static_cast<size_t>(threads));
  };
  http_->set_keep_alive_max_count(100);
  // Answers go out at once, not held back to fill a segment.
  http_->set_tcp_nodelay(true);
  // Clients keep their connections for the next request; an idle one is let go soon, since
  // a stop waits for the threads that keep them.
  http_->set_keep_alive_timeout(1);
  http_->set_read_timeout(10, 0);
  http_->set_payload_max_length(kMaxBody);
  if (port == 0) {
    port_ = http_->bind_to_any_port("127.0.0.1");
  } else {
    // bind_to_port reports success as a bool, so it is turned into the port or -1 to match what
    // bind_to_any_port returns.
    port_ = http_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) return -1;
  // Blocks inside the thread until http_->stop() is called, so Stop must do that before it joins.
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  return port_;
}

// May be called again, as the destructor does after an explicit stop, and also on a server that
// never listened. The order matters: set the flag, wake held answers, stop the listener, then
// join.
void SimServer::Stop() {
  {
    // The flag changes under the mutex that Sleep waits with, so the wake-up cannot slip in
    // between its test of the flag and its wait.
    std::lock_guard<std::mutex> lock(stop_mu_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  // Without this wake-up the join below would wait until every held answer had run out its full
  // delay.
  stop_cv_.notify_all();
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
}

// Meaningful only after Start has bound, since port_ is settled there.
std::string SimServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Returns true when the whole delay has passed and false when a stop cut it short. wait_for hands
// back the value of its condition, here "stopping", hence the negation. Called during a stop, it
// returns at once.
bool SimServer::Sleep(int64_t ms) {
  std::unique_lock<std::mutex> lock(stop_mu_);
  return !stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// Takes the fault by reference and writes the assigned id, and for an expired token the start
// time, back into it; the /_sim/faults route reads that id. It locks world_mu_ for an expired
// token, so the caller must not hold it.
void SimServer::ApplyFault(Fault& f) {
  if (f.kind == FaultKind::kExpiredToken) {
    std::lock_guard<std::mutex> lock(world_mu_);
    Shop* shop = options_.world.FindShop(f.shop);
    // Thrown before the fault is added, so a refused one leaves no trace. The faults route turns
    // the exception into a 400.
    if (!shop) throw std::invalid_argument("expired_token: no shop " + std::to_string(f.shop));
    // With no start given, the token counts as expired from the current simulated time on.
    if (!f.from) f.from = clock_.Now();
    shop->token_expired_at = *f.from;
  }
  f.id = faults_.Add(f);
}

void SimServer::Record(const httplib::Request& req, const Exchange& ex, int status,
                       const std::string& fault) {
  // fetch_add returns the old count, so the first entry gets number 1. The number is drawn before
  // log_mu_ is taken, so entries of simultaneous requests may stand slightly out of order; readers
  // should compare seq and not positions.
  Json e = {{"seq", seq_.fetch_add(1) + 1},
            {"at", FormatSimTime(clock_.Now())},
            {"path", req.path},
            {"peer", ex.kind.peer},
            {"method", ex.kind.method},
            {"shop", ex.kind.shop},
            {"verdict", ex.verdict},
            {"status", status},
            {"fault", fault},
            {"params", ex.params}};
  std::lock_guard<std::mutex> lock(log_mu_);
  // Entries are dropped in a block: at 200,000 the oldest 100,000 go and the new one makes
  // 100,001. This keeps the costly removal at the front rare.
  if (log_.size() >= 200000) log_.erase(log_.begin(), log_.begin() + 100000);
  log_.push_back(std::move(e));
}

// Turns a filled Exchange into a response: transport refusals first, then delays, then faults that
// replace the answer, then the answer itself, its encoding and the faults that damage the encoded
// text. Each way out records the request exactly once.
void SimServer::Serve(const httplib::Request& req, httplib::Response& res, Exchange& ex) {
  // Returns before Fire is called, so refused requests neither trigger faults nor suffer from
  // them.
  if (ex.error_status) {
    Record(req, ex, ex.error_status, "");
    Reply(res, ex.error_status, ex.error_body, "text/plain; charset=utf-8");
    return;
  }
  std::vector<Fault> fired = faults_.Fire(ex.kind);
  int64_t delay = 0;
  // The first fault that is not a latency, wrong-tid or risky one decides the shape of the answer.
  // Later ones of that sort appear in fault_names but have no effect. The pointer refers into
  // `fired`, which must stay unchanged.
  const Fault* shaping = nullptr;
  std::string fault_names;
  for (const Fault& f : fired) {
    if (!fault_names.empty()) fault_names += ",";
    fault_names += FaultKindName(f.kind);
    if (f.kind == FaultKind::kLatency) {
      // Latencies add up: faults of 200 ms and 300 ms hold the answer for 500 ms.
      delay += f.ms;
    } else if (f.kind == FaultKind::kWrongDecTid) {
      ex.wrong_dec_tid = true;
    } else if (f.kind == FaultKind::kRisky) {
      ex.risk = f.risk;
    } else if (!shaping) {
      shaping = &f;
    }
  }
  // A no-answer fault is a hold as well. Once its time is over, the normal answer is still
  // produced and sent below.
  if (shaping && shaping->kind == FaultKind::kNoAnswer) delay += shaping->ms;
  // The wait comes before world_mu_ is taken, so other requests go on meanwhile, and the answer
  // reflects the world as it is after the delay.
  if (delay > 0 && !Sleep(delay)) {
    Record(req, ex, 503, fault_names + " (stopped)");
    Reply(res, 503, "stopping", "text/plain");
    return;
  }
  const bool relay = ex.encoding != Exchange::Encoding::kPlain;
  std::string body;
  int status = 200;
  // kLatency is only a filler when nothing shapes the answer, which is why the tests below check
  // `shaping` too.
  FaultKind kind = shaping ? shaping->kind : FaultKind::kLatency;
  // This fault, like the empty, timeout, non-JSON and drop ones, skips ex.answer. Whatever that
  // closure would have changed in the world does not happen.
  if (shaping && kind == FaultKind::kHttp500) {
    Record(req, ex, shaping->status, fault_names);
    Reply(res, shaping->status, shaping->body, "text/plain; charset=utf-8");
    return;
  }
  if (shaping && kind == FaultKind::kEmpty) {
    Record(req, ex, 200, fault_names);
    Reply(res, 200, "", "text/plain");
    return;
  }
  if (shaping && kind == FaultKind::kTimeoutAnswer) {
    body = TaobaoTimeoutAnswer(seq_.load() + 1);
  } else if (shaping && kind == FaultKind::kNonJson) {
    body = kHtmlPage;
  } else if (shaping && kind == FaultKind::kDrop) {
    // Gives the drop branch further down some text to cut in half.
    body = "{\"dropped\":true}";  // never completed
  } else {
    // Held until the answer is complete, and through Record when the answer throws. That fixes the
    // lock order as world_mu_ before log_mu_; code holding log_mu_ must not ask for world_mu_.
    std::lock_guard<std::mutex> lock(world_mu_);
    try {
      body = ex.answer ? ex.answer() : "";
    } catch (const std::exception& e) {
      ex.verdict = std::string("sim error: ") + e.what();
      Record(req, ex, 500, fault_names);
      Reply(res, 500, ex.verdict, "text/plain; charset=utf-8");
      return;
    }
  }
  // Cut before encoding, so a relay answer still decodes as Base64 and only the JSON inside is
  // broken. A body of 101 bytes keeps 50, and the cut may fall inside a multi-byte character.
  if (shaping && kind == FaultKind::kTruncatedJson) body = body.substr(0, body.size() / 2);
  // Encode as the peer sends it.
  std::string wire = body;
  if (ex.encoding == Exchange::Encoding::kBase64Gbk) {
    // JD answers come in the Chinese code page; characters it lacks become "?" (converted one
    // by one only when the whole text does not convert).
    std::string gbk;
    if (auto whole = Utf8ToGbk(body)) {
      gbk = *whole;
    } else {
      size_t i = 0;
      while (i < body.size()) {
        unsigned char c = static_cast<unsigned char>(body[i]);
        // The lead byte gives the length of a UTF-8 character: 0xE5 means 3 bytes, 0x41 means 1.
        // At the end of a cut text substr returns just the bytes that are left; they do not
        // convert and become one "?".
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        auto g = Utf8ToGbk(std::string_view(body).substr(i, len));
        gbk += g ? *g : "?";
        i += len;
      }
    }
    wire = Base64Encode(gbk);
  } else if (ex.encoding == Exchange::Encoding::kBase64Utf8) {
    wire = Base64Encode(body);
  }
  if (relay) {
    int64_t line = 0;
    {
      std::lock_guard<std::mutex> lock(world_mu_);
      // Read under the lock because /_sim/settings can change it while running; zero, the default,
      // leaves the text in one line.
      line = options_.world.settings.value("base64_line_length", int64_t{0});
    }
    if (line > 0) {
      std::string broken;
      // Each piece gets a line break, the last one too: 200 characters at length 76 become lines
      // of 76, 76 and 48.
      for (size_t i = 0; i < wire.size(); i += static_cast<size_t>(line)) {
        broken += wire.substr(i, static_cast<size_t>(line)) + "\r\n";
      }
      wire = broken;
    }
  }
  if (shaping && kind == FaultKind::kBadBase64) {
    // Drop characters so the groups slip out of step, and add a stray "=" in the middle.
    std::string broken;
    // Sixteen characters lose those at positions 3 and 10, counted from zero, and gain "=*" after
    // position 8. That makes sixteen again, but the groups of four no longer line up.
    for (size_t i = 0; i < wire.size(); ++i) {
      if (i % 7 == 3) continue;
      broken += wire[i];
      if (i == wire.size() / 2) broken += "=*";
    }
    wire = broken;
  }
  const char* type = relay ? "text/plain; charset=utf-8" : ex.content_type.c_str();
  if (shaping && kind == FaultKind::kNonJson) type = "text/html; charset=utf-8";
  if (shaping && kind == FaultKind::kDrop) {
    // Logged as status 0, since the client never gets a complete answer although the header on the
    // wire says 200.
    Record(req, ex, 0, fault_names);
    std::string half = wire.substr(0, wire.size() / 2);
    res.status = 200;
    // Announces the full length, but the provider writes half of it. For the 16 characters of an
    // unencoded body that is 8. `half` is captured by value because the library calls the provider
    // after Serve has returned.
    res.set_content_provider(wire.size(), type,
                             [half](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write(half.data(), half.size());
                               return false;  // closes the connection mid-body
                             });
    return;
  }
  Record(req, ex, status, fault_names);
  res.status = status;
  res.set_content(wire, type);
}

// Opens the outer form, chooses the platform by its `state` item and lets that platform's method
// fill the Exchange. Refused or not, the request ends in Serve, so it is logged either way.
void SimServer::Relay(const httplib::Request& req, httplib::Response& res, bool pdd_auth) {
  Exchange ex;
  FormItems form = ParseForm(req.body, true);
  std::string state = FormValue(form, "state").value_or("");
  ex.kind.peer = pdd_auth ? "pddauth" : state;
  ex.params["state"] = state;
  // Setting error_status is what makes Serve send the reason as plain text and skip faults and
  // encoding.
  auto refuse = [&](int status, const std::string& why) {
    ex.verdict = why;
    ex.error_status = status;
    ex.error_body = why;
  };
  std::string why;
  auto quorinfh = FormValue(form, "quorinfh");
  // The checks go from the outside in, and the first one that fails gives the reason. `inner`,
  // declared within one of the conditions, stays in scope for the branches after it, which are
  // reached only if the envelope opened.
  if (req.method != "POST") {
    refuse(405, "the relay takes POST only");
  } else if (state != "taobao" && state != "jd" && state != "PDDDD" && state != "taobaodec") {
    refuse(400, "unknown state \"" + state + "\"");
  } else if (pdd_auth && state != "PDDDD") {
    refuse(400, "the authorization relay takes state PDDDD only");
  } else if (!quorinfh) {
    refuse(400, "no quorinfh");
  } else if (auto inner = OpenEnvelope(*quorinfh, options_.relay_key, &why); !inner) {
    refuse(400, "bad envelope: " + why);
  } else if (state == "taobao") {
    // The item must be present and empty; leaving it out is refused just like giving it a value.
    if (!FormValue(form, "shop") || !FormValue(form, "shop")->empty()) {
      refuse(400, "taobao requests carry an empty shop item");
    } else {
      RelayTaobao(req, *inner, ex);
    }
  } else if (state == "taobaodec") {
    // Decryption requests bring the session in a second envelope, opened with the same relay key.
    // A missing item and one that does not open are refused with different reasons.
    auto key = FormValue(form, "key");
    std::string why_key;
    auto session = key ? OpenEnvelope(*key, options_.relay_key, &why_key) : std::nullopt;
    if (!session) {
      refuse(400, "bad key envelope: " + (key ? why_key : std::string("no key item")));
    } else {
      RelayTaobaoDec(*inner, *session, ex);
    }
  } else if (state == "jd") {
    RelayJd(*inner, ex);
  } else {
    RelayPdd(*inner, ex, pdd_auth);
  }
  Serve(req, res, ex);
}

void SimServer::RelayTaobao(const httplib::Request&, const std::string& inner, Exchange& ex) {
  FormItems items = ParseForm(inner, true);
  // Replaces the parameters Relay had set, so `state` has to be put back afterwards.
  ex.params = LoggedParams(masked_values_, items);
  ex.params["state"] = "taobao";
  ex.encoding = Exchange::Encoding::kBase64Utf8;
  TaobaoAuth auth;
  {
    std::lock_guard<std::mutex> lock(world_mu_);
    // The check runs now, because the method and shop it finds are needed for matching faults,
    // while the answer waits until Serve has applied them.
    auth = CheckTaobaoRequest(options_.world, clock_.Now(), items, seq_.load() + 1);
  }
  ex.kind.method = FormValue(items, "method").value_or("");
  ex.kind.shop = auth.shop ? auth.shop->shop_no : 0;
  ex.verdict = auth.verdict;
  // `auth` is copied, but auth.shop remains a pointer, so the shop it refers to must stay in place
  // until Serve has run the closure.
  ex.answer = [this, auth, items]() {
    // A refusal by the gateway is an ordinary answer: status 200, encoded, and open to faults,
    // unlike the transport refusals in Relay.
    if (!auth.error.empty()) return auth.error;
    // The shop's token may have expired between the check and now.
    if (auth.shop && TokenExpired(*auth.shop, clock_.Now())) {
      return TaobaoError(27, "Invalid session", "invalid-sessionkey", "SessionKey已过期",
                         seq_.load());
    }
    return AnswerTaobao(options_.world, clock_.Now(), auth, items, seq_.load());
  };
}

// The verdict is not known until the answer runs, so a request whose answer is replaced by a fault
// is logged with the default "ok".
void SimServer::RelayTaobaoDec(const std::string& record, const std::string& key, Exchange& ex) {
  ex.encoding = Exchange::Encoding::kBase64Utf8;
  ex.params["state"] = "taobaodec";
  {
    std::lock_guard<std::mutex> lock(world_mu_);
    // Looked up only for the log and for matching faults. An unknown key gives shop 0 and does not
    // refuse the request here.
    const Shop* shop = options_.world.FindShopByToken(key, {"taobao", "tmall"});
    ex.kind.shop = shop ? shop->shop_no : 0;
  }
  // Decoded just to log the order number. Text that is neither UTF-8 nor convertible from GBK
  // becomes empty, parses to a discarded value and logs no tid; the answer still works on the
  // untouched record.
  Json rec = ParseBody(IsValidUtf8(record) ? record : GbkToUtf8(record).value_or(""));
  if (rec.is_array() && !rec.empty() && rec[0].is_object() && rec[0].contains("tid")) {
    const Json& t = rec[0]["tid"];
    ex.params["tid"] = t.is_string() ? t.get<std::string>() : t.dump();
  }
  // Captures ex by reference because Serve sets wrong_dec_tid after this closure is made; a copy
  // would miss it. The verdict goes back the same way, in time for Record.
  ex.answer = [this, record, key, &ex]() {
    std::string verdict;
    auto answer =
        AnswerTaobaoDecrypt(options_.world, clock_.Now(), record, key, ex.wrong_dec_tid, &verdict);
    ex.verdict = verdict;
    // The relay answers an unusable record with an empty text.
    return answer.value_or("");
  };
}

void SimServer::Risk(const httplib::Request& req, httplib::Response& res,
                     const std::string& service) {
  Exchange ex;
  // Match 0 is the whole path and match 1 the captured kind at its end.
  const std::string kind = req.matches.size() > 1 ? req.matches[1].str() : "";
  ex.kind = {"risk", kind, 0};
  FormItems items = ParseForm(req.body, true);
  ex.params = LoggedParams(masked_values_, items);
  RiskCheck check;
  {
    std::lock_guard<std::mutex> lock(world_mu_);
    check = CheckRiskRequest(options_.world, service, kind, items);
  }
  ex.verdict = check.verdict;
  ex.answer = [this, check, kind, items, &ex]() {
    const int64_t now = clock_.Now();
    // Refused reports are kept as well. A report whose answer a fault replaces is not, since this
    // closure then never runs.
    RecordRiskReport(options_.world, now, kind, items, check.verdict);
    if (!check.ok) return check.answer;
    // risk_state_ has no lock of its own here; it is covered by world_mu_, which Serve holds.
    // ex.risk is read by reference, after a fault may have set it.
    return AnswerRisk(options_.world, risk_state_, now, kind, items, ex.risk);
  };
  Serve(req, res, ex);
}

// Answers one fixed question with the configured public address in plain text; other values of the
// two items get a 400.
void SimServer::Echo(const httplib::Request& req, httplib::Response& res) {
  Exchange ex;
  ex.kind = {"echo", "publicip", 0};
  FormItems items = ParseForm(req.body, true);
  ex.params = LoggedParams(masked_values_, items);
  ex.content_type = "text/plain; charset=utf-8";
  if (FormValue(items, "state").value_or("") != "publicip" ||
      FormValue(items, "quorinfh").value_or("") != "53996") {
    ex.verdict = "not the public-address question";
    ex.error_status = 400;
    ex.error_body = "unknown request";
  }
  // The address is read when the answer is produced, under the lock that /_sim/settings holds when
  // changing it, so a change made during a delay shows up.
  ex.answer = [this]() { return options_.public_ip; };
  Serve(req, res, ex);
}

void SimServer::RelayJd(const std::string& inner, Exchange& ex) {
  // JD values travel unencoded: split at "&" and the first "=", nothing decoded.
  FormItems items = ParseForm(inner, false);
  ex.params = LoggedParams(masked_values_, items);
  ex.params["state"] = "jd";
  MaskJdParamJson(ex.params);
  ex.encoding = Exchange::Encoding::kBase64Gbk;
  JdAuth auth;
  {
    std::lock_guard<std::mutex> lock(world_mu_);
    auth = CheckJdRequest(options_.world, clock_.Now(), items);
  }
  ex.kind.method = auth.method;
  ex.kind.shop = auth.shop ? auth.shop->shop_no : 0;
  ex.verdict = auth.verdict;
  // Runs for refused requests too, so AnswerJd has to tell from `auth` what to send.
  ex.answer = [this, auth]() { return AnswerJd(options_.world, clock_.Now(), auth); };
}

void SimServer::RelayPdd(const std::string& inner, Exchange& ex, bool pdd_auth) {
  FormItems items = ParseForm(inner, true);
  ex.params = LoggedParams(masked_values_, items);
  ex.params["state"] = "PDDDD";
  ex.encoding = Exchange::Encoding::kBase64Utf8;
  PddAuth auth;
  {
    std::lock_guard<std::mutex> lock(world_mu_);
    auth = CheckPddRequest(options_.world, clock_.Now(), items);
  }
  ex.kind.method = auth.type;
  ex.kind.shop = auth.shop ? auth.shop->shop_no : 0;
  ex.verdict = auth.verdict;
  // The kind of method and the kind of relay must agree. A token method on the shop's relay is
  // refused, and so is an order query on the authorization relay. A refusal already found by the
  // check is kept.
  const bool creating = PddTokenMethod(auth.type);
  if (creating != pdd_auth && auth.error.empty()) {
    // Token creation and refresh go to the authorization relay, everything else to the
    // shop's relay.
    ex.verdict = pdd_auth ? "only token creation and refresh are served here"
                          : "token creation and refresh belong to the authorization relay";
    // Must be set before the closure below copies `auth`; a later change would not reach the
    // answer.
    auth.error = PddError(10001, "公共参数错误:type");
  }
  ex.answer = [this, auth, items, &ex]() {
    return AnswerPdd(options_.world, clock_.Now(), auth, items, ex.wrong_dec_tid);
  };
}

// Unlike the relays, the whole call is worked out here, before Serve looks at faults. Any change
// the call makes to the world therefore stands even if a fault then replaces the answer.
void SimServer::Direct(const httplib::Request& req, httplib::Response& res,
                       const std::string& peer) {
  Exchange ex;
  ex.kind.peer = peer;
  DirectCall call;
  {
    std::lock_guard<std::mutex> lock(world_mu_);
    const int64_t now = clock_.Now();
    if (peer == "suning") {
      // The library keeps headers in a container type of its own, so they are copied into the
      // plain multimap passed on here.
      std::multimap<std::string, std::string> headers(req.headers.begin(), req.headers.end());
      call = SuningCall(options_.world, now, headers, req.body);
      ex.params = {{"body", DecodeJsonPostBody(req.body)},
                   {"appMethod", req.get_header_value("appMethod")}};
    } else if (peer == "vip") {
      // The query is taken from the raw target, so it reaches VipCall still encoded: "/vip?a=1"
      // has its "?" at 4 and yields "a=1". Without a "?" it is empty.
      size_t q = req.target.find('?');
      std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
      call = VipCall(options_.world, now, query, req.body);
      ex.params = LoggedParams(masked_values_, ParseForm(query, false));
      ex.params["body"] = DecodeJsonPostBody(req.body);
    } else if (peer == "gome") {
      call = GomeCall(options_.world, now, req.body);
      ex.params = LoggedParams(masked_values_, ParseForm(req.body, true));
    } else {
      call = WebShopCall(options_.world, now, req.body);
      ex.params = LoggedParams(masked_values_, ParseForm(req.body, true));
    }
  }
  ex.kind.method = call.method;
  ex.kind.shop = call.shop;
  ex.verdict = call.verdict;
  ex.answer = [answer = call.answer]() { return answer; };
  Serve(req, res, ex);
}

void SimServer::Token(const httplib::Request& req, httplib::Response& res,
                      const std::string& family) {
  FormItems items = ParseForm(req.body, true);
  // Only the 1688 route captures a path segment; for the other families the key stays empty.
  std::string path_key = family == "1688" && req.matches.size() > 1 ? req.matches[1].str() : "";
  Exchange ex;
  ex.kind = {"oauth", family, 0};
  ex.params = LoggedParams(masked_values_, items);
  TokenReply reply;
  {
    std::lock_guard<std::mutex> lock(world_mu_);
    // The token request is carried out at once, so a fault that later replaces the answer does not
    // undo it.
    reply = AnswerTokenRequest(options_.world, clock_.Now(), family, items, path_key);
  }
  ex.verdict = reply.verdict;
  if (reply.status != 200) {
    // The endpoints answer refusals with an HTTP error status and a JSON body.
    ex.error_status = reply.status;
    ex.error_body = reply.body;
  }
  ex.answer = [body = reply.body]() { return body; };
  Serve(req, res, ex);
}

// Stands in for the login page: a code is issued immediately and delivered by redirect or on a
// page. It does not pass through Serve, so faults and the request log do not apply.
void SimServer::Authorize(const httplib::Request& req, httplib::Response& res,
                          const std::string& family) {
  const std::string key_item = family == "jd" ? "app_key" : "client_id";
  std::string app_key = req.has_param(key_item) ? req.get_param_value(key_item) : "";
  // A missing or non-numeric shop becomes 0.
  int shop_no = req.has_param("shop") ? std::atoi(req.get_param_value("shop").c_str()) : 0;
  std::string redirect = req.has_param("redirect_uri") ? req.get_param_value("redirect_uri") : "";
  std::string state = req.has_param("state") ? req.get_param_value("state") : "";
  std::string code;
  {
    std::lock_guard<std::mutex> lock(world_mu_);
    const Shop* shop = ShopForAuthorize(options_.world, family, app_key, shop_no);
    if (!shop) {
      Reply(res, 400, "unknown application " + app_key, "text/plain; charset=utf-8");
      return;
    }
    code = IssueCode(options_.world, clock_.Now(), shop->shop_no);
  }
  // Suning shows an out-of-band code on a result page of its own, the code in its address.
  if (redirect == "urn:ietf:wg:oauth:2.0:oob" && family == "suning") {
    res.set_redirect(BaseUrl() + "/oauth/suning/oob?code=" + code, 302);
    return;
  }
  if (!redirect.empty() && redirect != "urn:ietf:wg:oauth:2.0:oob") {
    // The code is joined with "?" or "&" depending on what is there: "/cb" gives "/cb?code=C", and
    // "/cb?x=1" gives "/cb?x=1&code=C".
    std::string target =
        redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + code;
    // The caller's state goes back with the code so that it can match the reply to its request; an
    // empty one is left out.
    if (!state.empty()) target += "&state=" + FormEncode(state, "-._");
    res.set_redirect(target, 302);
    return;
  }
  // Reached without a redirect address, or with the out-of-band one for the other families. The
  // element id "code" lets a client find the value in the page.
  Reply(res, 200, "<html><body><p>授权码</p><p id=\"code\">" + code + "</p></body></html>",
        "text/html; charset=utf-8");
}

void SimServer::File(const httplib::Request& req, httplib::Response& res) {
  Exchange ex;
  std::string name = req.matches.size() > 1 ? req.matches[1].str() : "";
  ex.kind = {"files", name, 0};
  ex.content_type = "application/octet-stream";
  // A missing header is only noted in the verdict; the file is served all the same.
  ex.verdict = req.get_header_value("Cache-Control") == "no-cache"
                   ? "ok"
                   : "ok (no Cache-Control: no-cache)";
  std::string content;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(world_mu_);
    // The loop runs to the end, so of two files with the same name the later one is served.
    for (const CompanionFile& f : options_.world.files) {
      if (f.name == name) {
        content = f.content;
        found = true;
      }
    }
  }
  if (!found) {
    ex.verdict = "no such file";
    ex.error_status = 404;
    ex.error_body = "no such file";
  }
  ex.answer = [content]() { return content; };
  Serve(req, res, ex);
}

// Takes no lock, so the caller must hold world_mu_. Credentials are listed in full here, unlike in
// the request log.
Json SimServer::ShopsJson() const {
  Json list = Json::array();
  for (const Shop& s : options_.world.shops) {
    Json o = {{"shop_no", s.shop_no},         {"name", s.name},
              {"platform", s.platform},       {"source", s.Source()},
              {"app_key", s.app_key},         {"app_secret", s.app_secret},
              {"session_key", s.session_key}, {"refresh_token", s.refresh_token},
              {"user_id", s.user_id},         {"session_url", BaseUrl() + s.endpoint},
              {"sync_store", s.sync_store}};
    if (s.token_expired_at) o["token_expired_at"] = FormatSimTime(*s.token_expired_at);
    list.push_back(o);
  }
  return list;
}

// Addresses and values a client needs to use this server. It takes no lock: both routes that call
// it already hold world_mu_, and locking again would deadlock.
Json SimServer::Settings() const {
  const std::string b = BaseUrl();
  Json s = {{"base_url", b},
            {"relay_url", b + "/relay"},
            {"relay_key", options_.relay_key},
            {"pdd_auth_relay_url", b + "/pdd-auth"},
            {"risk_account_url", b + "/risk/account/"},
            {"risk_event_url", b + "/risk/event/"},
            {"address_echo_url", b + "/echo"},
            {"public_ip", options_.public_ip},
            {"sms_code", options_.world.settings.value("sms_code", "246810")},
            {"files_url", b + "/files/"},
            {"jd_server_url", b + "/jd/routerjson"},
            {"suning_url", b + "/suning/api/http/sopRequest"},
            {"vip_url", b + "/vip"},
            {"gome_url", b + "/gome/api"},
            {"webshop_url", b + "/webshop/api"},
            {"oauth_redirect_url", b + "/oauth/callback"},
            {"taobao_authorize_url", b + "/oauth/taobao/authorize"},
            {"taobao_token_url", b + "/oauth/taobao/token"},
            {"jd_authorize_url", b + "/oauth/jd/authorize"},
            {"jd_token_url", b + "/oauth/jd/oauth2/access_token"},
            {"suning_authorize_url", b + "/oauth/suning/authorize"},
            {"suning_token_url", b + "/oauth/suning/api/oauth/token"},
            {"suning_oob_result_url", b + "/oauth/suning/oob"},
            {"vip_authorize_url", b + "/oauth/vip/authorize"},
            {"vip_token_url", b + "/oauth/vip/oauth2/token"},
            {"pdd_authorize_url", b + "/oauth/pdd/authorize"},
            {"1688_authorize_url", b + "/oauth/1688/authorize"},
            {"1688_gateway_url", b + "/oauth/1688"}};
  // Copied after the built-in entries, so a world setting of the same name replaces one of them.
  for (auto it = options_.world.settings.begin(); it != options_.world.settings.end(); ++it) {
    s[it.key()] = it.value();
  }
  Json digests = Json::object();
  for (const CompanionFile& f : options_.world.files) {
    std::string d = HexEncode(Sha256(f.content), false);
    // Hashing the content with one more byte gives a digest that looks valid but does not match
    // the file served.
    if (f.publish_wrong_digest) d = HexEncode(Sha256(f.content + "x"), false);
    digests[f.name] = d;
  }
  s["file_digests"] = digests;
  return s;
}

// Lists the records as they stand at the current simulated time, for one shop or, with 0, for all.
// The caller must hold world_mu_.
Json SimServer::Truth(int shop_no) const {
  const World& w = options_.world;
  // Read once, so that all records are viewed at the same moment even while the clock runs.
  const int64_t now = clock_.Now();
  Json out = {{"now", FormatSimTime(now)}, {"anchor", FormatSimTime(w.anchor)}};
  Json shops = Json::array();
  Json records = Json::object();
  for (const Shop& s : w.shops) {
    if (shop_no && s.shop_no != shop_no) continue;
    shops.push_back(s.shop_no);
  }
  // World data has two levels, platform and collection, which are joined in the result as in
  // "taobao.areas".
  for (auto pit = w.data.begin(); pit != w.data.end(); ++pit) {
    for (auto kit = pit.value().begin(); kit != pit.value().end(); ++kit) {
      Json list = Json::array();
      for (const Json& rec : kit.value()) {
        int owner = rec.value("shop", 0);
        if (shop_no && owner != shop_no && owner != 0) continue;
        // Owner 0 means a record that belongs to no shop. Asked for shop 5, records of shop 7 are
        // left out, those of shop 5 are kept, and unowned ones appear only if they are Taobao
        // areas.
        if (shop_no && owner == 0 && !(pit.key() == "taobao" && kit.key() == "areas")) continue;
        auto v = ViewAt(rec, now);
        // No view at this time means the record is left out.
        if (!v) continue;
        // Where a view carries "_items", that list takes the place of "items" and the internal
        // name disappears from the result.
        if (v->contains("_items")) {
          (*v)["items"] = (*v)["_items"];
          v->erase("_items");
        }
        if (owner) (*v)["_shop"] = owner;
        list.push_back(std::move(*v));
      }
      if (!list.empty()) records[pit.key() + "." + kit.key()] = std::move(list);
    }
  }
  if (shop_no) {
    if (const Shop* s = w.FindShop(shop_no)) {
      out["shop"] = {{"shop_no", s->shop_no},
                     {"platform", s->platform},
                     {"token_valid", !TokenExpired(*s, now)}};
    }
  }
  out["shops"] = shops;
  out["records"] = records;
  return out;
}

// Registers the peers, the authorization pages, the file host and the /_sim control routes. It
// runs once, from the constructor, so an endpoint given to a shop later gets no route.
void SimServer::Routes() {
  auto& h = *http_;
  PostRoute(h, "/pdd-auth",
            [this](const httplib::Request& q, httplib::Response& r) { Relay(q, r, true); });

  PostRoute(h, R"(/risk/account/(\w+))",
            [this](const httplib::Request& q, httplib::Response& r) { Risk(q, r, "account"); });
  PostRoute(h, R"(/risk/event/(\w+))",
            [this](const httplib::Request& q, httplib::Response& r) { Risk(q, r, "event"); });
  PostRoute(h, "/echo", [this](const httplib::Request& q, httplib::Response& r) { Echo(q, r); });
  // The direct gateways, at their default paths and at every path a shop names.
  std::map<std::string, std::string> direct = {{"/suning/api/http/sopRequest", "suning"},
                                               {"/vip", "vip"},
                                               {"/gome/api", "gome"},
                                               {"/webshop/api", "webshop"}};
  // A set, so shops that share a relay path register it once.
  std::set<std::string> relays = {"/relay"};
  for (const Shop& s : options_.world.shops) {
    // Skips endpoints that are not local paths and those under /_sim, which would collide with the
    // control routes.
    if (s.endpoint.empty() || s.endpoint[0] != '/' || s.endpoint.rfind("/_sim", 0) == 0) continue;
    if (s.Relayed()) {
      relays.insert(s.endpoint);
    } else if (s.platform == "suning" || s.platform == "gome" || s.platform == "webshop") {
      direct[s.endpoint] = s.platform;
    } else if (s.platform == "vip" || s.platform == "vipmp") {
      direct[s.endpoint] = "vip";
    }
  }
  for (const std::string& path : relays) {
    if (path == "/pdd-auth" || direct.count(path)) continue;
    PostRoute(h, path,
              [this](const httplib::Request& q, httplib::Response& r) { Relay(q, r, false); });
  }
  for (const auto& [path, peer] : direct) {
    if (path == "/relay" || path == "/pdd-auth") continue;
    // The name is captured as a copy of its own, because `direct` is a local map that is gone when
    // requests arrive.
    PostRoute(h, path, [this, peer = peer](const httplib::Request& q, httplib::Response& r) {
      Direct(q, r, peer);
    });
  }
  PostRoute(h, "/oauth/taobao/token",
            [this](const httplib::Request& q, httplib::Response& r) { Token(q, r, "taobao"); });
  PostRoute(h, "/oauth/jd/oauth2/access_token",
            [this](const httplib::Request& q, httplib::Response& r) { Token(q, r, "jd"); });
  PostRoute(h, "/oauth/suning/api/oauth/token",
            [this](const httplib::Request& q, httplib::Response& r) { Token(q, r, "suning"); });
  PostRoute(h, "/oauth/vip/oauth2/token",
            [this](const httplib::Request& q, httplib::Response& r) { Token(q, r, "vip"); });
  // The last path segment is captured and reaches Token as the path key; the dot is escaped since
  // route patterns are regular expressions.
  PostRoute(h, R"(/oauth/1688/openapi/http/1/system\.oauth2/getToken/([^/]+))",
            [this](const httplib::Request& q, httplib::Response& r) { Token(q, r, "1688"); });
  // All six families get this page, but there is no token route for pdd: its tokens are created
  // through /pdd-auth.
  for (const char* family : {"taobao", "jd", "suning", "vip", "pdd", "1688"}) {
    h.Get(std::string("/oauth/") + family + "/authorize",
          [this, f = std::string(family)](const httplib::Request& q, httplib::Response& r) {
            Authorize(q, r, f);
          });
  }
  // Target of the redirect that Authorize sends for Suning's out-of-band case. It only shows the
  // code from its own address, so it needs no lock.
  h.Get("/oauth/suning/oob", [](const httplib::Request& q, httplib::Response& r) {
    std::string code = q.has_param("code") ? q.get_param_value("code") : "";
    Reply(r, 200, "<html><body><p>授权码</p><p id=\"code\">" + code + "</p></body></html>",
          "text/html; charset=utf-8");
  });
  h.Get("/oauth/callback", [](const httplib::Request& q, httplib::Response& r) {
    std::string code = q.has_param("code") ? q.get_param_value("code") : "";
    Reply(r, 200, "<html><body><p>授权成功</p><p id=\"code\">" + code + "</p></body></html>",
          "text/html; charset=utf-8");
  });
  h.Get(R"(/files/([^/]+))",
        [this](const httplib::Request& q, httplib::Response& r) { File(q, r); });
  // Issues a code for a shop directly, without going through the authorize page and its redirect.
  h.Get("/_sim/oauth/code", [this](const httplib::Request& q, httplib::Response& r) {
    int shop = q.has_param("shop") ? std::atoi(q.get_param_value("shop").c_str()) : 0;
    std::lock_guard<std::mutex> lock(world_mu_);
    if (!options_.world.FindShop(shop)) {
      Reply(r, 404, "no such shop", "text/plain");
      return;
    }
    Reply(r, 200, Json({{"code", IssueCode(options_.world, clock_.Now(), shop)}}).dump());
  });

  h.Get("/_sim/reports", [this](const httplib::Request& q, httplib::Response& r) {
    std::string kind = q.has_param("kind") ? q.get_param_value("kind") : "";
    Json list = Json::array();
    std::lock_guard<std::mutex> lock(world_mu_);
    for (const Json& rec : options_.world.Records("risk", "reports")) {
      // Without a kind, or with an empty one, all reports are listed.
      if (kind.empty() || rec["fields"]["kind"] == kind) list.push_back(rec["fields"]);
    }
    Reply(r, 200, Json({{"reports", list}}).dump());
  });
  // Changes the answers of the outside services while running (public address, SMS code,
  // risk rating, Base64 line length of relay answers).
  PostRoute(h, "/_sim/settings", [this](const httplib::Request& q, httplib::Response& r) {
    Json j = ParseBody(q.body);
    if (!j.is_object()) {
      Reply(r, 400, "body must be a JSON object", "text/plain");
      return;
    }
    std::lock_guard<std::mutex> lock(world_mu_);
    for (auto it = j.begin(); it != j.end(); ++it) {
      // The public address lives in options_ and not in the world settings, so it has a branch of
      // its own. A value that is not a string falls through to "unknown setting".
      if (it.key() == "public_ip" && it.value().is_string()) {
        options_.public_ip = it.value().get<std::string>();
      } else if (it.key() == "sms_code" || it.key() == "risk_rating" ||
                 it.key() == "base64_line_length" || it.key() == "taobao_max_window_seconds" ||
                 it.key() == "taobaodec_bare") {
        options_.world.settings[it.key()] = it.value();
      } else if (it.key() == "timestamp_skew_seconds") {
        if (!it.value().is_number_integer()) {
          Reply(r, 400, "timestamp_skew_seconds must be a whole number", "text/plain");
          return;
        }
        options_.world.settings[it.key()] = it.value();
      } else {
        Reply(r, 400, "unknown setting " + it.key(), "text/plain");
        return;
      }
    }
    Reply(r, 200, Settings().dump());
  });
  h.Get("/_sim/truth", [this](const httplib::Request& q, httplib::Response& r) {
    int shop = 0;
    if (q.has_param("shop")) {
      try {
        // stoi throws for text without a leading number and for values out of range; both become a
        // 400. A missing item leaves 0, which means all shops.
        shop = std::stoi(q.get_param_value("shop"));
      } catch (const std::exception&) {
        Reply(r, 400, "shop is not a number", "text/plain");
        return;
      }
    }
    std::lock_guard<std::mutex> lock(world_mu_);
    if (shop && !options_.world.FindShop(shop)) {
      Reply(r, 404, "no such shop", "text/plain");
      return;
    }
    Reply(r, 200, Truth(shop).dump());
  });
  h.Get("/_sim/requests", [this](const httplib::Request& q, httplib::Response& r) {
    uint64_t since = 0;
    if (q.has_param("since"))
      since = std::strtoull(q.get_param_value("since").c_str(), nullptr, 10);
    Json list = Json::array();
    std::lock_guard<std::mutex> lock(log_mu_);
    for (const Json& e : log_) {
      // Strictly greater: since=5 lists entries from 6 on. Missing or unreadable text counts as 0
      // and lists the whole log.
      if (e["seq"].get<uint64_t>() > since) list.push_back(e);
    }
    Reply(r, 200, Json({{"requests", list}, {"last", seq_.load()}}).dump());
  });
  h.Delete("/_sim/requests", [this](const httplib::Request&, httplib::Response& r) {
    std::lock_guard<std::mutex> lock(log_mu_);
    // Only the entries go; seq_ keeps counting, so numbers are not reused after clearing.
    log_.clear();
    Reply(r, 200, Json({{"last", seq_.load()}}).dump());
  });
  h.Get("/_sim/clock", [this](const httplib::Request&, httplib::Response& r) {
    Reply(r, 200, Json({{"now", FormatSimTime(clock_.Now())}, {"frozen", clock_.Frozen()}}).dump());
  });
  PostRoute(h, "/_sim/clock", [this](const httplib::Request& q, httplib::Response& r) {
    Json j = ParseBody(q.body);
    if (!j.is_object()) {
      Reply(r, 400, "body must be a JSON object", "text/plain");
      return;
    }
    // Defaults to the current state, so setting the time alone leaves a frozen clock frozen and a
    // running one running.
    bool frozen = j.value("frozen", clock_.Frozen());
    if (j.contains("set")) {
      // Anything but a string in the expected format is refused before the clock is touched. "set"
      // takes precedence over "advance_seconds" when both are given.
      auto t = j["set"].is_string() ? TryParseSimTime(j["set"].get<std::string>()) : std::nullopt;
      if (!t) {
        Reply(r, 400, "set must be \"yyyy-MM-dd HH:mm:ss\"", "text/plain");
        return;
      }
      clock_.Set(*t, frozen);
    } else if (j.contains("advance_seconds") && j["advance_seconds"].is_number_integer()) {
      clock_.Advance(j["advance_seconds"].get<int64_t>());
      if (j.contains("frozen")) clock_.Set(clock_.Now(), frozen);
    } else if (j.contains("frozen")) {
      // Setting the clock to its own current time fixes the moment of the change. Freezing at 1002
      // thus stays at 1002 and does not fall back to the older base.
      clock_.Set(clock_.Now(), frozen);
    } else {
      Reply(r, 400, "give set, advance_seconds or frozen", "text/plain");
      return;
    }
    Reply(r, 200, Json({{"now", FormatSimTime(clock_.Now())}, {"frozen", clock_.Frozen()}}).dump());
  });
  h.Get("/_sim/faults", [this](const httplib::Request&, httplib::Response& r) {
    Reply(r, 200, Json({{"faults", faults_.ToJson()}}).dump());
  });
  h.Delete("/_sim/faults", [this](const httplib::Request& q, httplib::Response& r) {
    // With an id one fault is removed, and an unknown id gives 404; without one the whole list is
    // cleared.
    if (q.has_param("id")) {
      bool removed = faults_.Remove(std::atoi(q.get_param_value("id").c_str()));
      Reply(r, removed ? 200 : 404, Json({{"removed", removed}}).dump());
      return;
    }
    faults_.Clear();
    Reply(r, 200, Json({{"faults", Json::array()}}).dump());
  });
  PostRoute(h, "/_sim/faults", [this](const httplib::Request& q, httplib::Response& r) {
    std::vector<Fault> add;
    try {
      Json j = ParseBody(q.body);
      // A body that does not parse as JSON is taken as a fault line, so this test has to come
      // before those that look into the object.
      if (j.is_discarded()) {
        add.push_back(ParseFaultLine(Trim(q.body)));  // a plain fault line
      } else if (j.is_object() && j.value("clear", false)) {
        faults_.Clear();
        if (j.contains("faults")) {
          for (const Json& f : j["faults"]) add.push_back(FaultFromJson(f));
        }
      } else if (j.is_object() && j.contains("line")) {
        add.push_back(ParseFaultLine(j["line"].get<std::string>()));
      } else if (j.is_array()) {
        for (const Json& f : j) add.push_back(FaultFromJson(f));
      } else {
        add.push_back(FaultFromJson(j));
      }
      Json ids = Json::array();
      // Runs after the whole body has been parsed, so a malformed entry is refused before any
      // fault of the request is added. The loop uses references because ApplyFault writes the id
      // it then collects.
      for (Fault& f : add) {
        ApplyFault(f);
        ids.push_back(f.id);
      }
      Reply(r, 200, Json({{"added", ids}, {"faults", faults_.ToJson()}}).dump());
    } catch (const std::exception& e) {
      Reply(r, 400, e.what(), "text/plain; charset=utf-8");
    }
  });
  h.Get("/_sim/shops", [this](const httplib::Request&, httplib::Response& r) {
    std::lock_guard<std::mutex> lock(world_mu_);
    Reply(r, 200, Json({{"shops", ShopsJson()}}).dump());
  });
  h.Get("/_sim/settings", [this](const httplib::Request&, httplib::Response& r) {
    std::lock_guard<std::mutex> lock(world_mu_);
    Reply(r, 200, Settings().dump());
  });
  h.Get("/_sim/world", [this](const httplib::Request&, httplib::Response& r) {
    std::lock_guard<std::mutex> lock(world_mu_);
    Reply(r, 200, options_.world.ToJson().dump());
  });
  h.set_error_handler([](const httplib::Request& q, httplib::Response& r) {
    // The library calls this for error responses in general, not only for unmatched paths, so a
    // body already set by a handler is left alone.
    if (r.body.empty()) r.set_content("no peer at " + q.path, "text/plain; charset=utf-8");
  });
  h.set_exception_handler([](const httplib::Request&, httplib::Response& r, std::exception_ptr ep) {
    std::string what = "sim error";
    try {
      // An exception_ptr can be read only by throwing it again. Exceptions not derived from
      // std::exception leave the bare "sim error" text.
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what += std::string(": ") + e.what();
    } catch (...) {
    }
    r.status = 500;
    r.set_content(what, "text/plain; charset=utf-8");
  });
}

}  // namespace ob::sim
