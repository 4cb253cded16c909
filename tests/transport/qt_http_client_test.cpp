#include "transport/qt_http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/loopback.h"
#include "transport/startup_notice.h"

namespace ob::transport {
namespace {

// Qt needs its application object before any network or timer use.
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "transport_tests";
    static char* argv[] = {name, nullptr};
    // The loop the headless service and every command wait in.
    ob::transport::PreferPlainEventLoop();
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QCoreApplication> app_;
};
const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// A small peer on a free loopback port. /echo answers "METHOD|content type|body"; the other
// paths play the faults.
class TestServer {
 public:
  explicit TestServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
    auto& s = *server_;
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + "|" + req.get_header_value("Content-Type") + "|" + req.body,
                      "text/plain");
    };
    s.Get("/echo", echo);
    s.Post("/echo", echo);
    s.Post("/fail", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("internal trouble, but a body", "text/plain");
    });
    s.Post("/partial", [](const httplib::Request&, httplib::Response& res) {
      res.status = 206;
      res.set_content("part", "text/plain");
    });
    s.Post("/created", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content("created", "text/plain");
    });
    s.Post("/never", [this](const httplib::Request&, httplib::Response& res) {
      ++never_calls_;
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
      res.set_content("too late", "text/plain");
    });
    s.Post("/late", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3500));
      res.set_content("late but in time", "text/plain");
    });
    s.Post("/slow", [](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      res.set_content("slow:" + req.body, "text/plain");
    });
    s.Post("/json", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen = req.get_header_value("Content-Type") + "|" +
                         req.get_header_value("Connection") + "|" + req.get_header_value("appKey") +
                         "|" + req.get_header_value("signInfo") + "|" + req.body;
      res.set_content(seen, "application/json");
    });
    // A stop waits for the threads that keep idle connections; they are let go soon.
    s.set_keep_alive_timeout(1);
    port_ = s.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    server_->stop();
    thread_.join();
  }
  std::string Url(std::string_view scheme, std::string_view path) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int never_calls() const { return never_calls_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::atomic<int> never_calls_{0};
};

class PlainServer : public TestServer {
 public:
  PlainServer() : TestServer(std::make_unique<httplib::Server>()) {}
  std::string Url(std::string_view path) const { return TestServer::Url("http", path); }
};

std::string TlsFile(const std::string& name) {
  return std::string(OB_TEST_DATA_DIR) + "/tls/" + name;
}

TEST(FetchUrlTest, PostsTheBodyAfterTheFirstQuestionMarkAsAForm) {
  PlainServer server;
  QtHttpClient http;
  EXPECT_EQ(http.FetchUrl(server.Url("/echo?state=taobao&quorinfh=ABC&shop=")),
            "POST|application/x-www-form-urlencoded|state=taobao&quorinfh=ABC&shop=");
  EXPECT_EQ(http.FetchUrl(server.Url("/echo?a=1?b=2&c=?")),
            "POST|application/x-www-form-urlencoded|a=1?b=2&c=?");
}

TEST(FetchUrlTest, NoQuestionMarkMeansGetWithoutBody) {
  PlainServer server;
  QtHttpClient http;
  EXPECT_EQ(http.FetchUrl(server.Url("/echo")), "GET||");
}

TEST(FetchUrlTest, OnlySuccessStatusesGiveAnAnswerAndEveryCallHasItsOwn) {
  PlainServer server;
  QtHttpClient http;
  ASSERT_FALSE(http.FetchUrl(server.Url("/echo?x=1")).empty());
  EXPECT_EQ(http.FetchUrl(server.Url("/fail?x=1")), "");
  EXPECT_EQ(http.FetchUrl(server.Url("/partial?x=1")), "part");
  EXPECT_EQ(http.FetchUrl(server.Url("/created?x=1")), "");
  EXPECT_EQ(http.FetchUrl(server.Url("/missing?x=1")), "");
}

TEST(FetchUrlTest, UnreachableOrMalformedAddressesGiveNothing) {
  QtHttpClient http;
  int closed_port;
  {
    PlainServer gone;  // a port that was just freed
    std::string url = gone.Url("/echo");
    closed_port = std::stoi(url.substr(url.rfind(':') + 1));
  }
  EXPECT_EQ(http.FetchUrl("http://127.0.0.1:" + std::to_string(closed_port) + "/echo?x=1"), "");
  EXPECT_EQ(http.FetchUrl("not a url?x=1"), "");
  EXPECT_EQ(http.FetchUrl("ftp://127.0.0.1/file?x=1"), "");
  EXPECT_EQ(http.FetchUrl(""), "");
}

TEST(FetchUrlTest, SilentServerIsAbandonedWhileTimersKeepFiring) {
  PlainServer server;
  QtHttpClient http;
  // The abandoned exchange goes out on a connection kept from this one.
  ASSERT_EQ(http.FetchUrl(server.Url("/echo?before=1")),
            "POST|application/x-www-form-urlencoded|before=1");
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(50);
  EXPECT_EQ(http.FetchUrl(server.Url("/never?x=1")), "");
  ticker.stop();
  EXPECT_EQ(server.never_calls(), 1);
  EXPECT_GT(ticks, 20);  // the caller's timers ran during the wait
  // Whatever the peer still sends for the abandoned request never becomes a later answer.
  EXPECT_EQ(http.FetchUrl(server.Url("/echo?after=1")),
            "POST|application/x-www-form-urlencoded|after=1");
}

TEST(FetchUrlTest, AnswerAfterTheConnectLimitStillCounts) {
  PlainServer server;
  QtHttpClient http;
  EXPECT_EQ(http.FetchUrl(server.Url("/late?x=1")), "late but in time");
}

TEST(FetchUrlTest, ReentrantCallDuringAWaitGetsItsOwnAnswer) {
  PlainServer server;
  QtHttpClient http;
  std::string inner;
  QTimer::singleShot(100, [&] { inner = http.FetchUrl(server.Url("/echo?inner=1")); });
  std::string outer = http.FetchUrl(server.Url("/slow?outer=1"));
  EXPECT_EQ(outer, "slow:outer=1");
  EXPECT_EQ(inner, "POST|application/x-www-form-urlencoded|inner=1");
}

TEST(PostJsonTest, SendsJsonContentTypeCloseAndExtraHeaders) {
  PlainServer server;
  QtHttpClient http;
  api::JsonPostRequest post{server.Url("/json?appKey=K&sign=S"),
                            "%7B%22page%22%3A1%7D",
                            {{"appKey", "SK"}, {"signInfo", "abc"}}};
  EXPECT_EQ(http.PostJson(post),
            "application/json;charset=UTF-8|close|SK|abc|%7B%22page%22%3A1%7D");
  EXPECT_EQ(http.PostJson({server.Url("/created"), "{}", {}}), "created");
  EXPECT_EQ(http.PostJson({server.Url("/fail"), "{}", {}}), "");
}

// A peer that records the bytes of each request as they arrive and answers with bytes of the
// test's choosing, so a test sees what really goes on the wire in both directions.
class RawServer {
 public:
  // answer: the whole response; keep_open: the peer does not close after it and reads the
  // next request on the same connection; answers_per_connection (0: no limit): after that
  // many answers the peer reads the next request and closes without answering it.
  RawServer(std::string answer, bool keep_open, int answers_per_connection = 0)
      : answer_(std::move(answer)),
        keep_open_(keep_open),
        answers_per_connection_(answers_per_connection) {
    fd_ = test::ListenLoopback(&port_);
    if (::pipe(stop_) != 0) std::abort();
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    const char byte = 1;
    if (::write(stop_[1], &byte, 1) != 1) std::abort();
    thread_.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  std::string Url(std::string_view path_and_query) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path_and_query);
  }
  int port() const { return port_; }
  std::string request() {
    std::lock_guard<std::mutex> lock(mu_);
    return request_;
  }
  int connections() {
    std::lock_guard<std::mutex> lock(mu_);
    return connections_;
  }
  int requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  // The header lines of the last request (request line and body left out).
  std::vector<std::string> HeaderLines() {
    const std::string r = request();
    std::vector<std::string> lines;
    size_t pos = r.find("\r\n") + 2;
    for (;;) {
      const size_t end = r.find("\r\n", pos);
      if (end == std::string::npos || end == pos) break;
      lines.push_back(r.substr(pos, end - pos));
      pos = end + 2;
    }
    return lines;
  }

 private:
  // Waits for `fd` to be readable; false when the server is told to stop or nothing comes.
  bool Readable(int fd, int timeout_ms = 10000) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    return ::poll(p, 2, timeout_ms) > 0 && (p[1].revents & POLLIN) == 0;
  }

  // One request: the head, then as many body bytes as it announces. Empty when the client
  // closed the connection before sending anything.
  std::string ReadRequest(int c) {
    std::string got;
    char buf[4096];
    size_t need = std::string::npos;
    while (need == std::string::npos || got.size() < need) {
      if (!Readable(c)) break;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      const size_t head_end = got.find("\r\n\r\n");
      if (need == std::string::npos && head_end != std::string::npos) {
        size_t length = 0;
        const size_t at = got.find("\r\nContent-Length: ");
        if (at != std::string::npos && at < head_end) length = std::stoul(got.substr(at + 18));
        need = head_end + 4 + length;
      }
    }
    return got;
  }

  void Serve() {
    // Each connection on a thread of its own: a kept one must not hold up the next.
    std::vector<std::thread> connections;
    while (Readable(fd_, -1)) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) break;
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++connections_;
      }
      connections.emplace_back([this, c] { ServeConnection(c); });
    }
    for (std::thread& t : connections) t.join();
  }

  void ServeConnection(int c) {
    for (int answered = 0;; ++answered) {
      std::string got = ReadRequest(c);
      if (got.empty()) break;
      {
        std::lock_guard<std::mutex> lock(mu_);
        request_ = got;
        ++requests_;
      }
      if (answers_per_connection_ > 0 && answered == answers_per_connection_) break;
      ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      if (!keep_open_) break;
    }
    ::close(c);
  }

  std::string answer_;
  bool keep_open_;
  int answers_per_connection_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::string request_;
  int connections_ = 0;
  int requests_ = 0;
};

const std::string kOkAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Nothing goes out but what the peers are promised: a form POST carries Host, its content
// type and the length; a GET only Host; no User-Agent, Accept-Language or Accept-Encoding.
TEST(WireTest, OnlyTheNamedHeadersGoOut) {
  RawServer server(kOkAnswer, /*keep_open=*/true);
  QtHttpClient http;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port());

  ASSERT_EQ(http.FetchUrl(server.Url("/relay/api?state=taobao&key=AB")), "ok");
  EXPECT_TRUE(server.request().starts_with("POST /relay/api HTTP/1.1\r\n")) << server.request();
  EXPECT_EQ(server.HeaderLines(),
            (std::vector<std::string>{host, "Content-Type: application/x-www-form-urlencoded",
                                      "Content-Length: 19"}));
  EXPECT_TRUE(server.request().ends_with("\r\n\r\nstate=taobao&key=AB"));

  ASSERT_EQ(http.FetchUrl(server.Url("/ip")), "ok");
  EXPECT_TRUE(server.request().starts_with("GET /ip HTTP/1.1\r\n")) << server.request();
  EXPECT_EQ(server.HeaderLines(), std::vector<std::string>{host});

  ASSERT_EQ(http.PostJson({server.Url("/gw?appKey=K&v=1"), "%7B%7D", {{"appKey", "SK"}}}), "ok");
  EXPECT_TRUE(server.request().starts_with("POST /gw?appKey=K&v=1 HTTP/1.1\r\n"))
      << server.request();
  EXPECT_EQ(server.HeaderLines(),
            (std::vector<std::string>{host, "Content-Type: application/json;charset=UTF-8",
                                      "Connection: close", "appKey: SK", "Content-Length: 6"}));
}

// However the peer delimits its answer, the body is what comes back.
TEST(WireTest, AnswersDelimitedByLengthChunksOrTheirEnd) {
  struct Case {
    const char* name;
    std::string answer;
    bool keep_open;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"length, connection kept", kOkAnswer, true, "ok"},
      {"length, more bytes than announced", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef",
       false, "abc"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=y\r\nWiki\r\n"
       "5\r\npedia\r\n0\r\nTrailer: t\r\n\r\n",
       true, "Wikipedia"},
      {"until the peer closes", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it",
       false, "all of it"},
      {"interim answer first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 206 Partial\r\n"
       "Content-Length: 4\r\n\r\npart",
       true, "part"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, ""},
      {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", false,
       ""},
      {"error status with a body", "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nfail", true, ""},
      {"not HTTP", "hello there\r\n\r\n", false, ""},
  };
  QtHttpClient http;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.answer, c.keep_open);
    EXPECT_EQ(http.FetchUrl(server.Url("/x?a=1")), c.expected);
  }
}

// A connection the peer keeps open carries the next requests; an answer that ends its use
// (asked to close, HTTP/1.0, bytes past its end) gives the next request a connection of its own.
TEST(ConnectionTest, KeptConnectionsCarryTheNextRequestsWhenTheAnswerAllows) {
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;
    int connections_for_three;
  };
  const std::vector<Case> cases = {
      {"kept", kOkAnswer, "ok", 1},
      {"error status, kept", "HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nfail", "", 1},
      {"chunked, kept", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       "ok", 1},
      {"asked to close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok",
       "ok", 3},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", 3},
      {"bytes past the answer",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcHTTP/1.1 200 OK\r\nContent-Length: 5"
       "\r\n\r\nstale",
       "abc", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.answer, /*keep_open=*/true);
    QtHttpClient http;
    EXPECT_EQ(http.FetchUrl(server.Url("/a?x=1")), c.expected);
    EXPECT_EQ(http.FetchUrl(server.Url("/b")), c.expected);
    EXPECT_EQ(http.FetchUrl(server.Url("/c?y=2")), c.expected);
    EXPECT_EQ(server.requests(), 3);
    EXPECT_EQ(server.connections(), c.connections_for_three);
  }
}

TEST(ConnectionTest, DirectPostsCloseTheirConnectionAndLeaveKeptOnesAlone) {
  RawServer server(kOkAnswer, /*keep_open=*/true);
  QtHttpClient http;
  ASSERT_EQ(http.FetchUrl(server.Url("/relay?a=1")), "ok");
  EXPECT_EQ(http.PostJson({server.Url("/gw"), "{}", {}}), "ok");
  EXPECT_EQ(http.PostJson({server.Url("/gw"), "{}", {}}), "ok");
  EXPECT_EQ(http.FetchUrl(server.Url("/relay?a=2")), "ok");
  EXPECT_EQ(server.connections(), 3);  // one kept, one per direct post
  EXPECT_TRUE(server.request().ends_with("\r\n\r\na=2")) << server.request();
}

// A peer may close a kept connection at any moment: before the next request (seen when the
// connection is taken) or as the request arrives (the request goes again on a new one).
TEST(ConnectionTest, KeptConnectionClosedByThePeerIsReplacedWithoutAFailure) {
  {
    RawServer server(kOkAnswer, /*keep_open=*/false);
    QtHttpClient http;
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(http.FetchUrl(server.Url("/x?n=" + std::to_string(i))), "ok");
    EXPECT_EQ(server.connections(), 3);
    EXPECT_EQ(server.requests(), 3);
  }
  {
    RawServer server(kOkAnswer, /*keep_open=*/true, /*answers_per_connection=*/1);
    QtHttpClient http;
    EXPECT_EQ(http.FetchUrl(server.Url("/x?n=1")), "ok");
    EXPECT_EQ(http.FetchUrl(server.Url("/x?n=2")), "ok");
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.requests(), 3);  // the second request went out twice
    EXPECT_TRUE(server.request().ends_with("\r\n\r\nn=2")) << server.request();
  }
}

TEST(WireTest, AddressesThatWouldBreakTheRequestAreNotSent) {
  RawServer server(kOkAnswer, /*keep_open=*/true);
  QtHttpClient http;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(http.FetchUrl(base + "/x\r\nX-Injected: 1?a=1"), "");
  EXPECT_EQ(http.PostJson({base + "/gw", "{}", {{"appKey", "K\r\nX-Injected: 1"}}}), "");
  EXPECT_EQ(server.request(), "");
  // A space in the path goes out encoded, not as the end of the request target.
  EXPECT_EQ(http.FetchUrl(base + "/a b?a=1"), "ok");
  EXPECT_TRUE(server.request().starts_with("POST /a%20b HTTP/1.1\r\n")) << server.request();
}

class TlsServer : public TestServer {
 public:
  // name: "loopback" or "otherhost" (name.pem and name.key).
  explicit TlsServer(const std::string& name)
      : TestServer(std::make_unique<httplib::SSLServer>(TlsFile(name + ".pem").c_str(),
                                                        TlsFile(name + ".key").c_str())) {}
  std::string Url(std::string_view path) const { return TestServer::Url("https", path); }
};

TEST(TlsTest, VerifiesChainAndHostName) {
  QtHttpClient trusting({TlsFile("test-ca.pem")});
  ASSERT_TRUE(trusting.extra_ca_loaded());
  QtHttpClient system_only;
  {
    TlsServer server("loopback");
    // A slow answer over TLS: the handshake counts as connected, so it is not cut short.
    EXPECT_EQ(trusting.FetchUrl(server.Url("/late?x=1")), "late but in time");
    EXPECT_EQ(system_only.FetchUrl(server.Url("/echo?x=1")), "");  // unknown issuer
  }
  {
    TlsServer server("otherhost");  // trusted issuer, wrong name
    EXPECT_EQ(trusting.FetchUrl(server.Url("/echo?x=1")), "");
  }
  EXPECT_FALSE(QtHttpClient({TlsFile("missing.pem")}).extra_ca_loaded());
}

TEST(StartupTimeoutNoticeTest, WritesItsLineOnceWithTheAppliedInterval) {
  std::vector<std::string> lines;
  StartupTimeoutNotice notice([&](const std::string& line) { lines.push_back(line); });
  notice.ApplyTimeoutSetting(1);
  QEventLoop loop;
  QTimer::singleShot(2600, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_TRUE(notice.fired());
  EXPECT_EQ(lines, std::vector<std::string>{"开始超时判断..."});
}

}  // namespace
}  // namespace ob::transport
