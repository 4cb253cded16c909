// The token requests on Qt's network stack: asynchronous, the answer handed over on the thread
// that posted it. A poster that goes away takes its open requests with it, so no answer
// reaches a window that has closed.
#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <string>

#include "shops/authorization.h"

namespace ob::shops {

class QtFormPoster final : public QObject, public FormPoster {
  Q_OBJECT

 public:
  // extra_ca_file: a PEM file of CA certificates trusted besides the system's (test peers).
  explicit QtFormPoster(const std::string& extra_ca_file = {}, QObject* parent = nullptr);
  ~QtFormPoster() override;

  void Post(const std::string& url, const std::string& body,
            std::function<void(FormReply)> done) override;

 private:
  QNetworkAccessManager manager_;
  QSslConfiguration ssl_;
};

// Posts and waits in an event loop of its own (the command line) for at most `timeout_ms`.
FormReply PostAndWait(FormPoster& poster, const std::string& url, const std::string& body,
                      int timeout_ms = 30000);

}  // namespace ob::shops
