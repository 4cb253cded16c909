#include "ui/message_box.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace ob::ui {

std::optional<QString> Messenger::AskPhone() { return AskText("验证手机号", "请输入手机号"); }

bool BoxMessenger::Show(MessageKind kind, const QString& text) {
  QWidget* parent = parent_ ? parent_ : QApplication::activeWindow();
  // Built by hand so the buttons read in Chinese whatever translations are installed.
  QMessageBox box(parent);
  box.setWindowTitle(QString::fromUtf8(kAppTitle));
  box.setText(text);
  QAbstractButton* yes = nullptr;
  switch (kind) {
    case MessageKind::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    case MessageKind::kWarning:
      box.setIcon(QMessageBox::Warning);
      break;
    case MessageKind::kError:
      box.setIcon(QMessageBox::Critical);
      break;
    case MessageKind::kQuestion:
      box.setIcon(QMessageBox::Question);
      break;
  }
  if (kind == MessageKind::kQuestion) {
    yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
    box.setDefaultButton(
        static_cast<QPushButton*>(box.addButton(QStringLiteral("否"), QMessageBox::NoRole)));
  } else {
    box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  }
  box.exec();
  return kind != MessageKind::kQuestion || box.clickedButton() == yes;
}

std::optional<QString> BoxMessenger::AskText(const QString& title, const QString& prompt) {
  QWidget* parent = parent_ ? parent_ : QApplication::activeWindow();
  QInputDialog dialog(parent);
  dialog.setWindowTitle(title);
  dialog.setLabelText(prompt);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setOkButtonText(QStringLiteral("确定"));
  dialog.setCancelButtonText(QStringLiteral("取消"));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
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
