/*
 * Sends form POSTs through one QNetworkAccessManager and turns each finished reply into a
 * FormReply for the callback given to Post. Delivery needs a running Qt event loop, which
 * PostAndWait supplies itself for callers that want to block. Its callback shares ownership of the
 * wait state, so an answer arriving after the timeout still has somewhere valid to write.
 */
#include "shops/qt_form_poster.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace ob::shops {

namespace {
constexpr int kTransferTimeoutMs = 30000;
}

QtFormPoster::QtFormPoster(const std::string& extra_ca_file, QObject* parent)
    : QObject(parent), ssl_(QSslConfiguration::defaultConfiguration()) {
  ssl_.setProtocol(QSsl::TlsV1_2OrLater);
  if (!extra_ca_file.empty()) {
    const QList<QSslCertificate> extra =
        QSslCertificate::fromPath(QString::fromStdString(extra_ca_file), QSsl::Pem);
    if (!extra.isEmpty()) ssl_.addCaCertificates(extra);
  }
  // A redirect from a token endpoint would resend the secret elsewhere: never followed.
  manager_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QtFormPoster::~QtFormPoster() {
  // Replies still open are aborted without calling their handlers, before their manager goes.
  for (QNetworkReply* reply : manager_.findChildren<QNetworkReply*>()) {
    // abort() emits finished at once, so the connection to this object has to be cut first or the
    // handler would run during destruction.
    reply->disconnect(this);
    reply->abort();
    delete reply;
  }
}

void QtFormPoster::Post(const std::string& url, const std::string& body,
                        std::function<void(FormReply)> done) {
  QNetworkRequest request(QUrl(QString::fromStdString(url)));
  request.setHeader(QNetworkRequest::ContentTypeHeader,
                    QStringLiteral("application/x-www-form-urlencoded"));
  request.setSslConfiguration(ssl_);
  request.setTransferTimeout(kTransferTimeoutMs);
  QNetworkReply* reply = manager_.post(request, QByteArray::fromStdString(body));
  connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
    FormReply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll().toStdString();
    // Qt also reports an error for answers such as HTTP 400. Those keep their status and body, and
    // error is filled only when no status came at all.
    if (reply->error() != QNetworkReply::NoError && out.status == 0) {
      out.error = reply->errorString().toStdString();
    }
    // The reply is still emitting its signal here, so it may only be deleted later.
    reply->deleteLater();
    if (done) done(std::move(out));
  });
}

FormReply PostAndWait(FormPoster& poster, const std::string& url, const std::string& body,
                      int timeout_ms) {
  // The answer may come after the wait gave up: it then finds no loop to end.
  struct Wait {
    std::optional<FormReply> reply;
    QEventLoop* loop = nullptr;
  };
  auto wait = std::make_shared<Wait>();
  QEventLoop loop;
  poster.Post(url, body, [wait](FormReply reply) {
    wait->reply = std::move(reply);
    if (wait->loop) wait->loop->quit();
  });
  // An answer delivered inside Post has already been stored. Entering the loop then would wait out
  // the whole timeout, as nothing would be left to quit it.
  if (!wait->reply) {
    wait->loop = &loop;
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    loop.exec();
    // The loop dies with this call, so a late answer must not find its address.
    wait->loop = nullptr;
  }
  if (wait->reply) return *wait->reply;
  FormReply none;
  none.error = "no answer within " + std::to_string(timeout_ms / 1000) + " s";
  return none;
}

}  // namespace ob::shops
