// The real message boxes and the input box: captioned with the application title, icon by
// kind, buttons in Chinese, the answer of a question.
#include "ui/message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "tests/ui/ui_fakes.h"

namespace ob::ui {
namespace {

QStringList ButtonTexts(QMessageBox* box) {
  QStringList out;
  for (QAbstractButton* b : box->buttons()) out << b->text();
  out.sort();
  return out;
}

TEST(BoxMessenger, BoxesCarryTheTitleTheIconAndChineseButtons) {
  struct Case {
    MessageKind kind;
    QMessageBox::Icon icon;
    QStringList buttons;
  };
  const Case cases[] = {
      {MessageKind::kInformation, QMessageBox::Information, {"确定"}},
      {MessageKind::kWarning, QMessageBox::Warning, {"确定"}},
      {MessageKind::kError, QMessageBox::Critical, {"确定"}},
  };
  BoxMessenger messages;
  for (const Case& c : cases) {
    bool seen = false;
    WhenModalOpens<QMessageBox>([&](QMessageBox* box) {
      seen = true;
      EXPECT_EQ(box->windowTitle(), "API接口程序");
      EXPECT_EQ(box->text(), "连接数据库失败！");
      EXPECT_EQ(box->icon(), c.icon);
      EXPECT_EQ(ButtonTexts(box), c.buttons);
      box->buttons().front()->click();
    });
    EXPECT_TRUE(messages.Show(c.kind, "连接数据库失败！"));
    EXPECT_TRUE(seen);
  }
}

TEST(BoxMessenger, AQuestionIsAnsweredByItsButtons) {
  BoxMessenger messages;
  for (const char* answer : {"是", "否"}) {
    WhenModalOpens<QMessageBox>([answer](QMessageBox* box) {
      EXPECT_EQ(ButtonTexts(box), (QStringList{"否", "是"}));
      for (QAbstractButton* b : box->buttons())
        if (b->text() == answer) b->click();
    });
    EXPECT_EQ(messages.Question("确定删除该店铺！！！"), std::string(answer) == "是");
  }
}

TEST(BoxMessenger, ThePhoneBoxGivesTheTextOrNothing) {
  BoxMessenger messages;
  WhenModalOpens<QInputDialog>([](QInputDialog* d) {
    EXPECT_EQ(d->windowTitle(), "验证手机号");
    EXPECT_EQ(d->labelText(), "请输入手机号");
    EXPECT_EQ(d->okButtonText(), "确定");
    d->setTextValue("13812345678");
    d->accept();
  });
  EXPECT_EQ(messages.AskPhone(), QString("13812345678"));
  WhenModalOpens<QInputDialog>([](QInputDialog* d) { d->reject(); });
  EXPECT_EQ(messages.AskPhone(), std::nullopt);
}

}  // namespace
}  // namespace ob::ui
