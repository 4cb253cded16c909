#include "transport/qt_http_client.h"

#include <sys/socket.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ob::transport {

namespace {

struct Limits {
  std::chrono::milliseconds until_sent;  // connection made and request written
  std::chrono::milliseconds inactivity;  // no byte moved for this long
  std::chrono::milliseconds total;       // the whole exchange as the caller waits it
  bool any_success_status;               // 2xx (direct posts) or only 200/206 (FetchUrl)
};

// An answer larger than this is no answer of any peer of ours; it is dropped, not kept.
constexpr qsizetype kMaxAnswerBytes = qsizetype{256} * 1024 * 1024;

// Where a request goes and the bytes of its request line and Host header. The request is
// written by hand: a general client adds headers of its own (User-Agent, Accept-Language,
// Accept-Encoding, Connection), and the peers get exactly the headers named here.
struct Target {
  QString host;
  quint16 port = 0;
  bool tls = false;
  QByteArray authority;       // the Host header: host[:port] as written in the address
  QByteArray request_target;  // path and query as written, "/" at least
};

std::optional<Target> ParseAddressOnce(const std::string& address) {
  QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  Target t;
  t.tls = scheme == "https";
  t.host = url.host();
  const int port = url.port(t.tls ? 443 : 80);
  if (port <= 0 || port > 65535) return std::nullopt;
  t.port = static_cast<quint16>(port);

  const size_t scheme_end = address.find("://");
  if (scheme_end == std::string::npos) return std::nullopt;
  const size_t after_scheme = scheme_end + 3;
  const size_t end_of_authority = address.find_first_of("/?#", after_scheme);
  std::string authority = address.substr(after_scheme, end_of_authority - after_scheme);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string rest =
      end_of_authority == std::string::npos ? std::string() : address.substr(end_of_authority);
  if (size_t hash = rest.find('#'); hash != std::string::npos) rest.erase(hash);
  if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
  // Nothing in the address may end the request line early or start a header of its own.
  for (const std::string* part : {&authority, &rest}) {
    for (unsigned char c : *part) {
      if (c < 0x20 || c == 0x7F) return std::nullopt;
    }
  }
  for (unsigned char c : authority) {
    if (c == ' ' || c >= 0x80) return std::nullopt;
  }
  t.authority = QByteArray::fromStdString(authority);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : rest) {
    if (c == ' ' || c >= 0x80) {
      t.request_target += '%';
      t.request_target += kHex[c >> 4];
      t.request_target += kHex[c & 0x0F];
    } else {
      t.request_target += static_cast<char>(c);
    }
  }
  return t;
}

// A download sends thousands of requests to one address, and QUrl is slow to parse one.
std::optional<Target> ParseAddress(const std::string& address) {
  thread_local std::string last_address;
  thread_local std::optional<Target> last_target;
  if (last_address.empty() || address != last_address) {
    last_target = ParseAddressOnce(address);
    last_address = address;
  }
  return last_target;
}

bool IsHeaderSafe(std::string_view text) {
  for (unsigned char c : text) {
    if (c == '\r' || c == '\n' || c == 0) return false;
  }
  return true;
}

// The request as it goes on the wire: request line, Host, the given headers in order, and
// Content-Length when there is a body.
QByteArray RequestBytes(const Target& t, const char* method,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        const QByteArray* body) {
  QByteArray out;
  out += method;
  out += ' ';
  out += t.request_target;
  out += " HTTP/1.1\r\nHost: ";
  out += t.authority;
  out += "\r\n";
  for (const auto& [name, value] : headers) {
    out += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
  }
  if (body) out += "Content-Length: " + QByteArray::number(body->size()) + "\r\n";
  out += "\r\n";
  if (body) out += *body;
  return out;
}

// Reads one HTTP/1.x answer: its status and its body, delimited by Content-Length, chunked
// transfer coding, or the end of the connection.
class AnswerReader {
 public:
  void Feed(const QByteArray& data) {
    if (done_ || failed_) return;
    if (!data.isEmpty()) any_bytes_ = true;
    buffer_ += data;
    if (buffer_.size() > kMaxAnswerBytes) {
      failed_ = true;
      return;
    }
    while (!head_done_ && !failed_) {
      const qsizetype end = buffer_.indexOf("\r\n\r\n");
      if (end < 0) return;
      ReadHead(buffer_.left(end));
      buffer_.remove(0, end + 4);
    }
    if (failed_) return;
    if (chunked_) {
      ReadChunks();
    } else if (content_length_ >= 0 && buffer_.size() >= content_length_) {
      body_ = buffer_.left(content_length_);
      buffer_.remove(0, content_length_);
      done_ = true;
    }
  }
  // The peer closed the connection.
  void End() {
    if (done_ || failed_) return;
    if (head_done_ && !chunked_ && content_length_ < 0) {
      body_ = buffer_;
      buffer_.clear();
      close_delimited_ = true;
      done_ = true;
    } else {
      failed_ = true;
    }
  }
  void Fail() { failed_ = true; }
  bool finished() const { return done_ || failed_; }
  bool ok() const { return done_ && !failed_; }
  int status() const { return status_; }
  const QByteArray& body() const { return body_; }
  bool any_bytes() const { return any_bytes_; }
  // The answer ended where its head said and the peer did not ask to close: the connection
  // can carry the next request. Bytes past the answer make it unusable (they would be read
  // as the start of the next answer).
  bool connection_reusable() const {
    return ok() && keep_alive_ && !close_delimited_ && buffer_.isEmpty();
  }

 private:
  void ReadHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> status_line = lines.value(0).trimmed().split(' ');
    bool number = false;
    const int status = status_line.value(1).toInt(&number);
    if (!lines.value(0).startsWith("HTTP/1.") || !number) {
      failed_ = true;
      return;
    }
    // An interim answer (100 Continue) is followed by the real one.
    if (status >= 100 && status < 200) return;
    status_ = status;
    head_done_ = true;
    keep_alive_ = lines.value(0).startsWith("HTTP/1.1");
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0) continue;
      const QByteArray name = line.left(colon).trimmed().toLower();
      const QByteArray value = line.mid(colon + 1).trimmed();
      if (name == "transfer-encoding" && value.toLower().contains("chunked")) chunked_ = true;
      if (name == "connection" && value.toLower().contains("close")) keep_alive_ = false;
      if (name == "content-length") {
        bool ok = false;
        content_length_ = value.toLongLong(&ok);
        if (!ok || content_length_ < 0) failed_ = true;
      }
    }
    if (status_ == 204 || status_ == 304) {
      content_length_ = 0;
      chunked_ = false;
    }
  }

  void ReadChunks() {
    for (;;) {
      const qsizetype line_end = buffer_.indexOf("\r\n");
      if (line_end < 0) return;
      if (last_chunk_seen_) {
        // Trailer lines until an empty one.
        buffer_.remove(0, line_end + 2);
        if (line_end == 0) {
          done_ = true;
          return;
        }
        continue;
      }
      QByteArray size_text = buffer_.left(line_end);
      if (qsizetype semi = size_text.indexOf(';'); semi >= 0) size_text.truncate(semi);
      bool ok = false;
      const qlonglong size = size_text.trimmed().toLongLong(&ok, 16);
      if (!ok || size < 0 || size > kMaxAnswerBytes) {
        failed_ = true;
        return;
      }
      if (size == 0) {
        buffer_.remove(0, line_end + 2);
        last_chunk_seen_ = true;
        continue;
      }
      if (buffer_.size() < line_end + 2 + size + 2) return;
      body_ += buffer_.mid(line_end + 2, size);
      buffer_.remove(0, line_end + 2 + size + 2);
    }
  }

  QByteArray buffer_;
  QByteArray body_;
  bool head_done_ = false;
  bool chunked_ = false;
  bool last_chunk_seen_ = false;
  qlonglong content_length_ = -1;
  int status_ = 0;
  bool done_ = false;
  bool failed_ = false;
  bool any_bytes_ = false;
  bool keep_alive_ = false;
  bool close_delimited_ = false;
};

QSslConfiguration TlsConfiguration(const QList<QSslCertificate>& extra_cas) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setProtocol(QSsl::TlsV1_2OrLater);
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!extra_cas.isEmpty()) {
    QList<QSslCertificate> cas = tls.caCertificates();
    cas.append(extra_cas);
    tls.setCaCertificates(cas);
  }
  return tls;
}

}  // namespace

// Connections whose peer kept them open after a complete answer, for the next request to the
// same host, port and scheme. A connection is only ever in one place: in use by exactly one
// exchange, or here, idle and with every signal of its last exchange cut.
class ConnectionPool {
 public:
  ~ConnectionPool() {
    for (Idle& idle : idle_) Drop(std::move(idle.socket));
  }

  // An idle connection to the place that is still open and has nothing unread, or nullptr.
  std::unique_ptr<QTcpSocket> Take(const QString& host, quint16 port, bool tls) {
    const auto now = std::chrono::steady_clock::now();
    std::unique_ptr<QTcpSocket> found;
    for (auto it = idle_.begin(); it != idle_.end();) {
      const bool stale = now - it->since > kMaxIdle;
      if (!stale && !found && it->host == host && it->port == port && it->tls == tls &&
          it->socket->thread() == QThread::currentThread()) {
        std::unique_ptr<QTcpSocket> socket = std::move(it->socket);
        it = idle_.erase(it);
        if (StillOpenAndQuiet(*socket)) {
          found = std::move(socket);
        } else {
          Drop(std::move(socket));
        }
        continue;
      }
      if (stale) {
        Drop(std::move(it->socket));
        it = idle_.erase(it);
        continue;
      }
      ++it;
    }
    return found;
  }

  void Put(const QString& host, quint16 port, bool tls, std::unique_ptr<QTcpSocket> socket) {
    socket->disconnect();
    idle_.push_back({host, port, tls, std::chrono::steady_clock::now(), std::move(socket)});
    while (idle_.size() > kMaxIdleConnections) {
      Drop(std::move(idle_.front().socket));
      idle_.pop_front();
    }
  }

 private:
  // Peers close idle connections on their own schedule; past this a connection is not trusted.
  static constexpr std::chrono::seconds kMaxIdle{30};
  static constexpr size_t kMaxIdleConnections = 8;

  struct Idle {
    QString host;
    quint16 port;
    bool tls;
    std::chrono::steady_clock::time_point since;
    std::unique_ptr<QTcpSocket> socket;
  };

  // Qt learns of a close only when its loop runs; the kernel knows at once. A byte waiting on
  // an idle connection is no answer of ours either (a late one, or a TLS close notice).
  static bool StillOpenAndQuiet(QTcpSocket& socket) {
    if (socket.state() != QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
      return false;
    }
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0) return false;
    char byte = 0;
    const ssize_t n = ::recv(static_cast<int>(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  static void Drop(std::unique_ptr<QTcpSocket> socket) {
    if (!socket) return;
    socket->disconnect();
    socket->abort();
    if (socket->thread() != QThread::currentThread()) {
      socket.release()->deleteLater();
    }
  }

  std::deque<Idle> idle_;
};

void PreferPlainEventLoop() {
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
}

namespace {

enum class Outcome { kAnswered, kReusedConnectionWasClosed };

// Sends one request and waits for its answer in a nested loop. Whatever happens the socket
// is gone when this returns, or it is back in the pool with its answer read to the last
// byte: an exchange past its limits is aborted, never left running, so nothing of it can
// reach a later exchange.
std::string ExchangeOnce(const Target& target, const QByteArray& request, const Limits& limits,
                         const QList<QSslCertificate>& extra_cas, ConnectionPool& pool,
                         bool may_keep, bool may_reuse, int* opened, Outcome* outcome) {
  *outcome = Outcome::kAnswered;
  std::unique_ptr<QTcpSocket> socket;
  if (may_reuse) socket = pool.Take(target.host, target.port, target.tls);
  const bool reused = socket != nullptr;
  if (!reused) {
    if (target.tls) {
      auto tls_socket = std::make_unique<QSslSocket>();
      tls_socket->setSslConfiguration(TlsConfiguration(extra_cas));
      socket = std::move(tls_socket);
    } else {
      socket = std::make_unique<QTcpSocket>();
    }
    ++*opened;
  }
  QEventLoop loop;
  AnswerReader reader;
  bool written = false;
  bool gave_up = false;

  // One timer for the three limits: a read or a write only notes the time, and the timer,
  // when it fires, gives up or waits on until the nearest limit still ahead.
  using SteadyClock = std::chrono::steady_clock;
  const SteadyClock::time_point started = SteadyClock::now();
  SteadyClock::time_point last_moved = started;
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.setTimerType(Qt::PreciseTimer);
  const auto give_up = [&] {
    gave_up = true;
    loop.quit();
  };
  const auto sent = [&] { return written && socket->bytesToWrite() == 0; };
  const auto check_limits = [&] {
    const SteadyClock::time_point now = SteadyClock::now();
    SteadyClock::time_point next = std::min(started + limits.total, last_moved + limits.inactivity);
    if (!sent()) next = std::min(next, started + limits.until_sent);
    if (now >= next) {
      give_up();
      return;
    }
    // Rounded up, so the timer never fires a little before the limit and spins.
    deadline.start(std::chrono::ceil<std::chrono::milliseconds>(next - now));
  };
  QObject::connect(&deadline, &QTimer::timeout, &loop, check_limits);

  const auto write_request = [&] {
    socket->write(request);
    written = true;
  };
  const auto read = [&] {
    reader.Feed(socket->readAll());
    last_moved = SteadyClock::now();
    if (reader.finished()) loop.quit();
  };
  QObject::connect(socket.get(), &QIODevice::readyRead, &loop, read);
  QObject::connect(socket.get(), &QIODevice::bytesWritten, &loop,
                   [&] { last_moved = SteadyClock::now(); });
  QObject::connect(socket.get(), &QAbstractSocket::disconnected, &loop, [&] {
    reader.Feed(socket->readAll());
    reader.End();
    loop.quit();
  });
  QObject::connect(socket.get(), &QAbstractSocket::errorOccurred, &loop,
                   [&](QAbstractSocket::SocketError error) {
                     // A peer that closes after its answer ends a close-delimited body.
                     if (error == QAbstractSocket::RemoteHostClosedError && written) {
                       reader.Feed(socket->readAll());
                       reader.End();
                     } else {
                       reader.Fail();
                     }
                     loop.quit();
                   });
  check_limits();
  if (reused) {
    write_request();
  } else if (target.tls) {
    auto* tls_socket = static_cast<QSslSocket*>(socket.get());
    QObject::connect(tls_socket, &QSslSocket::encrypted, &loop, write_request);
    tls_socket->connectToHostEncrypted(target.host, target.port);
  } else {
    QObject::connect(socket.get(), &QAbstractSocket::connected, &loop, write_request);
    socket->connectToHost(target.host, target.port);
  }
  if (!reader.finished() && !gave_up) loop.exec();

  std::string answer;
  if (!gave_up && reader.ok()) {
    const int status = reader.status();
    const bool ok = limits.any_success_status ? (status >= 200 && status < 300)
                                              : (status == 200 || status == 206);
    if (ok) answer.assign(reader.body().constData(), static_cast<size_t>(reader.body().size()));
  } else if (reused && !gave_up && !reader.any_bytes()) {
    // The peer had closed the kept connection before it read our request.
    *outcome = Outcome::kReusedConnectionWasClosed;
  }
  if (!gave_up && may_keep && reader.connection_reusable() &&
      socket->state() == QAbstractSocket::ConnectedState) {
    pool.Put(target.host, target.port, target.tls, std::move(socket));
  } else {
    socket->disconnect();
    socket->abort();
  }
  return answer;
}

std::string Exchange(const Target& target, const QByteArray& request, const Limits& limits,
                     const QList<QSslCertificate>& extra_cas, ConnectionPool& pool, bool may_keep,
                     int* opened) {
  Outcome outcome;
  std::string answer =
      ExchangeOnce(target, request, limits, extra_cas, pool, may_keep, may_keep, opened, &outcome);
  if (outcome == Outcome::kReusedConnectionWasClosed) {
    // Nothing reached the peer's handler on that connection: the same request once more, on a
    // connection of its own.
    answer =
        ExchangeOnce(target, request, limits, extra_cas, pool, may_keep, false, opened, &outcome);
  }
  return answer;
}

}  // namespace

QtHttpClient::QtHttpClient(QtHttpOptions options)
    : options_(std::move(options)), pool_(std::make_unique<ConnectionPool>()) {
  if (!options_.extra_ca_file.empty()) {
    extra_cas_ = QSslCertificate::fromPath(QString::fromStdString(options_.extra_ca_file),
                                           QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
  }
}

QtHttpClient::~QtHttpClient() = default;

std::string QtHttpClient::FetchUrl(std::string_view request_url) {
  if (QCoreApplication::instance() == nullptr) return {};
  api::SplitUrl split = api::SplitRequestUrl(request_url);
  auto target = ParseAddress(split.address);
  if (!target) return {};
  // The send limit follows the connection; request bodies are small, so "connected and
  // sent" is bounded by the connect limit.
  Limits limits{api::kFetchConnectTimeout, api::kFetchReceiveTimeout, api::kFetchTotalTimeout,
                false};
  if (split.body.empty()) {
    return Exchange(*target, RequestBytes(*target, "GET", {}, nullptr), limits, extra_cas_, *pool_,
                    true, &connections_opened_);
  }
  const QByteArray body(split.body.data(), static_cast<qsizetype>(split.body.size()));
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", std::string(api::kFormContentType)}};
  return Exchange(*target, RequestBytes(*target, "POST", headers, &body), limits, extra_cas_,
                  *pool_, true, &connections_opened_);
}

std::string QtHttpClient::PostJson(const api::JsonPostRequest& post) {
  if (QCoreApplication::instance() == nullptr) return {};
  auto target = ParseAddress(post.address);
  if (!target) return {};
  Limits limits{api::kJsonPostConnectTimeout, api::kJsonPostReadTimeout,
                api::kJsonPostConnectTimeout + api::kJsonPostReadTimeout, true};
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", std::string(api::kJsonContentType)}, {"Connection", "close"}};
  for (const auto& header : post.headers) {
    if (header.first.empty() || !IsHeaderSafe(header.first) || !IsHeaderSafe(header.second)) {
      return {};
    }
    headers.push_back(header);
  }
  const QByteArray body = QByteArray::fromStdString(post.body);
  // The direct posts ask the peer to close; their connection is never kept.
  return Exchange(*target, RequestBytes(*target, "POST", headers, &body), limits, extra_cas_,
                  *pool_, false, &connections_opened_);
}

}  // namespace ob::transport
