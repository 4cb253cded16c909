#include "transport/qt_http_client.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <optional>

namespace ob::transport {

namespace {

struct Limits {
  std::chrono::milliseconds until_sent;  // connection made and request written
  std::chrono::milliseconds inactivity;  // no byte received for this long
  std::chrono::milliseconds total;       // the whole exchange as the caller waits it
  bool any_success_status;               // 2xx (direct posts) or only 200/206 (FetchUrl)
};

std::optional<QUrl> ParseAddress(const std::string& address) {
  QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return url;
}

// Sends one request and waits for it in a nested loop. Whatever happens the reply is gone
// when this returns: an exchange past its limits is aborted, never left running.
std::string Exchange(QNetworkAccessManager& manager, const QNetworkRequest& request,
                     const QByteArray* body, const Limits& limits) {
  QNetworkReply* reply = body ? manager.post(request, *body) : manager.get(request);
  QEventLoop loop;
  bool sent = false;
  bool gave_up = false;
  QObject::connect(reply, &QNetworkReply::requestSent, &loop, [&] { sent = true; });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

  QTimer connect_timer;
  connect_timer.setSingleShot(true);
  connect_timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&connect_timer, &QTimer::timeout, &loop, [&] {
    if (!sent) {
      gave_up = true;
      loop.quit();
    }
  });
  QTimer total_timer;
  total_timer.setSingleShot(true);
  total_timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&total_timer, &QTimer::timeout, &loop, [&] {
    gave_up = true;
    loop.quit();
  });
  connect_timer.start(limits.until_sent);
  total_timer.start(limits.total);

  if (!reply->isFinished()) loop.exec();

  std::string answer;
  if (!gave_up && reply->isFinished() && reply->error() == QNetworkReply::NoError) {
    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool ok = limits.any_success_status ? (status >= 200 && status < 300)
                                        : (status == 200 || status == 206);
    if (ok) {
      QByteArray data = reply->readAll();
      answer.assign(data.constData(), static_cast<size_t>(data.size()));
    }
  }
  reply->disconnect();
  if (!reply->isFinished()) reply->abort();
  delete reply;
  return answer;
}

}  // namespace

QtHttpClient::QtHttpClient(QtHttpOptions options) : options_(std::move(options)) {
  if (!options_.extra_ca_file.empty()) {
    extra_cas_ = QSslCertificate::fromPath(QString::fromStdString(options_.extra_ca_file),
                                           QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
  }
}

namespace {

QNetworkRequest BaseRequest(const QUrl& url, const QList<QSslCertificate>& extra_cas,
                            std::chrono::milliseconds inactivity) {
  QNetworkRequest request(url);
  // HTTP/1.1 only, the form every peer expects.
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setTransferTimeout(static_cast<int>(inactivity.count()));
  if (url.scheme().compare("https", Qt::CaseInsensitive) == 0) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!extra_cas.isEmpty()) {
      QList<QSslCertificate> cas = tls.caCertificates();
      cas.append(extra_cas);
      tls.setCaCertificates(cas);
    }
    request.setSslConfiguration(tls);
  }
  return request;
}

}  // namespace

std::string QtHttpClient::FetchUrl(std::string_view request_url) {
  if (QCoreApplication::instance() == nullptr) return {};
  api::SplitUrl split = api::SplitRequestUrl(request_url);
  auto url = ParseAddress(split.address);
  if (!url) return {};
  // The send limit follows the connection; request bodies are small, so "connected and
  // sent" is bounded by the connect limit.
  Limits limits{api::kFetchConnectTimeout, api::kFetchReceiveTimeout, api::kFetchTotalTimeout,
                false};
  QNetworkAccessManager manager;
  QNetworkRequest request = BaseRequest(*url, extra_cas_, limits.inactivity);
  if (split.body.empty()) return Exchange(manager, request, nullptr, limits);
  request.setRawHeader("Content-Type",
                       QByteArray(api::kFormContentType.data(), api::kFormContentType.size()));
  QByteArray body(split.body.data(), static_cast<qsizetype>(split.body.size()));
  return Exchange(manager, request, &body, limits);
}

std::string QtHttpClient::PostJson(const api::JsonPostRequest& post) {
  if (QCoreApplication::instance() == nullptr) return {};
  auto url = ParseAddress(post.address);
  if (!url) return {};
  Limits limits{api::kJsonPostConnectTimeout, api::kJsonPostReadTimeout,
                api::kJsonPostConnectTimeout + api::kJsonPostReadTimeout, true};
  QNetworkAccessManager manager;
  QNetworkRequest request = BaseRequest(*url, extra_cas_, limits.inactivity);
  request.setRawHeader("Content-Type",
                       QByteArray(api::kJsonContentType.data(), api::kJsonContentType.size()));
  request.setRawHeader("Connection", "close");
  for (const auto& [name, value] : post.headers) {
    request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  QByteArray body = QByteArray::fromStdString(post.body);
  return Exchange(manager, request, &body, limits);
}

}  // namespace ob::transport
