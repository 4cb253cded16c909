// Fakes shared by the window tests: a Messenger that records instead of showing modal boxes.
#pragma once

#include <QApplication>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/message_box.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace ob::ui {

class RecordingMessenger final : public Messenger {
 public:
  struct Shown {
    MessageKind kind;
    std::string text;
  };
  bool Show(MessageKind kind, const QString& text) override {
    shown.push_back({kind, text.toStdString()});
    return question_answer;
  }
// gcc 12 reports a moved optional<QString> as possibly uninitialised (a known false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  std::optional<QString> AskText(const QString& title, const QString& prompt) override {
    asked.push_back(title.toStdString() + "|" + prompt.toStdString());
    if (answers.empty()) return std::nullopt;
    std::optional<QString> a = std::move(answers.front());
    answers.pop_front();
    return a;
  }
#pragma GCC diagnostic pop
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& s : shown) out.push_back(s.text);
    return out;
  }

  std::vector<Shown> shown;
  std::vector<std::string> asked;
  std::deque<std::optional<QString>> answers;
  bool question_answer = true;
};

// Runs `act` on the modal window of type T once it is open (call before the code that
// opens it modally).
template <typename T>
void WhenModalOpens(std::function<void(T*)> act) {
  auto* poll = new QTimer;
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
      poll->stop();
      poll->deleteLater();
      act(w);
    }
  });
  poll->start();
}

}  // namespace ob::ui
