// The program's standard message boxes (captioned with the application title) and its
// input box. Windows take a Messenger so that tests can record what would have been shown
// instead of blocking on a modal box.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace ob::ui {

inline constexpr const char* kAppTitle = "API接口程序";

enum class MessageKind { kInformation, kWarning, kError, kQuestion };

class Messenger {
 public:
  virtual ~Messenger() = default;
  // Shows one box; for a question the answer (true = yes), otherwise true.
  virtual bool Show(MessageKind kind, const QString& text) = 0;
  // An input box; nullopt when it was cancelled.
  virtual std::optional<QString> AskText(const QString& title, const QString& prompt) = 0;

  void Information(const QString& text) { Show(MessageKind::kInformation, text); }
  void Warning(const QString& text) { Show(MessageKind::kWarning, text); }
  void Error(const QString& text) { Show(MessageKind::kError, text); }
  bool Question(const QString& text) { return Show(MessageKind::kQuestion, text); }

  // The phone input of the start-up risk step: "验证手机号" / "请输入手机号".
  std::optional<QString> AskPhone();
};

// Real modal boxes over the given parent (or the active window when none).
class BoxMessenger final : public Messenger {
 public:
  explicit BoxMessenger(QWidget* parent = nullptr) : parent_(parent) {}
  void set_parent(QWidget* parent) { parent_ = parent; }
  bool Show(MessageKind kind, const QString& text) override;
  std::optional<QString> AskText(const QString& title, const QString& prompt) override;

 private:
  QWidget* parent_;
};

// Shorthands for code that has no Messenger of its own.
void ShowInformation(QWidget* parent, const QString& text);
void ShowWarning(QWidget* parent, const QString& text);
void ShowError(QWidget* parent, const QString& text);
bool AskQuestion(QWidget* parent, const QString& text);

inline QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace ob::ui
