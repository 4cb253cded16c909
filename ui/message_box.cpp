#include "ui/message_box.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace ob::ui {

std::optional<QString> Messenger::AskPhone() { return AskText("验证手机号", "请输入手机号"); }

bool BoxMessenger::Show(MessageKind kind, const QString& text) {
  QWidget* parent = parent_ ? parent_ : QApplication::activeWindow();
  const QString title = QString::fromUtf8(kAppTitle);
  switch (kind) {
    case MessageKind::kInformation:
      QMessageBox::information(parent, title, text);
      return true;
    case MessageKind::kWarning:
      QMessageBox::warning(parent, title, text);
      return true;
    case MessageKind::kError:
      QMessageBox::critical(parent, title, text);
      return true;
    case MessageKind::kQuestion:
      return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::No) == QMessageBox::Yes;
  }
  return true;
}

std::optional<QString> BoxMessenger::AskText(const QString& title, const QString& prompt) {
  QWidget* parent = parent_ ? parent_ : QApplication::activeWindow();
  bool ok = false;
  QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, QString(), &ok);
  if (!ok) return std::nullopt;
  return text;
}

void ShowInformation(QWidget* parent, const QString& text) {
  BoxMessenger(parent).Information(text);
}
void ShowWarning(QWidget* parent, const QString& text) { BoxMessenger(parent).Warning(text); }
void ShowError(QWidget* parent, const QString& text) { BoxMessenger(parent).Error(text); }
bool AskQuestion(QWidget* parent, const QString& text) {
  return BoxMessenger(parent).Question(text);
}

}  // namespace ob::ui
