// The product's HttpClient: Qt sockets waiting in a nested event loop so timers and the
// window keep being served while a request is out. The request is written by hand, so
// nothing goes out but the request line, Host, the headers each call names and
// Content-Length (no User-Agent, Accept-Language or Accept-Encoding of a library's own).
// A connection the peer keeps open after a complete answer is kept by the client and used
// again for its next request to the same place.
#pragma once

#include <QList>
#include <QSslCertificate>
#include <memory>
#include <string>
#include <string_view>

#include "api/http_client.h"

namespace ob::transport {

// deploy.ini key naming an extra PEM file of trusted CA certificates (test peers with their
// own CA); the system's trust store is always used as well.
inline constexpr const char* kExtraCaFileKey = "ExtraCaFile";

struct QtHttpOptions {
  std::string extra_ca_file;  // empty: system CAs only
};

// TLS: chain and host name are verified, TLS 1.2 or later. Plain http stays allowed (the
// simulator on loopback, and relay endpoints configured as http).
// Must be used on a thread that can run a QEventLoop, with a QCoreApplication present.
class ConnectionPool;

// A program without a window waits in Qt's plain poll loop rather than GLib's: nothing of GLib
// runs in it, and each wait costs a good deal less. Call before the QCoreApplication is made;
// a QT_NO_GLIB the user set is left as it is.
void PreferPlainEventLoop();

class QtHttpClient final : public api::HttpClient {
 public:
  explicit QtHttpClient(QtHttpOptions options = {});
  ~QtHttpClient() override;
  QtHttpClient(const QtHttpClient&) = delete;
  QtHttpClient& operator=(const QtHttpClient&) = delete;

  std::string FetchUrl(std::string_view request_url) override;
  std::string PostJson(const api::JsonPostRequest& request) override;

  // False when an extra CA file was named but gave no certificate.
  bool extra_ca_loaded() const { return options_.extra_ca_file.empty() || !extra_cas_.isEmpty(); }

  // TCP connections opened so far (reused ones counted once).
  int connections_opened() const { return connections_opened_; }

 private:
  QtHttpOptions options_;
  QList<QSslCertificate> extra_cas_;
  std::unique_ptr<ConnectionPool> pool_;
  int connections_opened_ = 0;
};

}  // namespace ob::transport
