#include "ui/pages/page_widgets.h"

#include <QDateEdit>
#include <QPushButton>
#include <QTimeEdit>

#include "ui/pages/page_services.h"

namespace ob::ui {

QDate ToQDate(const ChinaTime& t) { return QDate(t.year, t.month, t.day); }
QTime ToQTime(const ChinaTime& t) { return QTime(t.hour, t.minute, t.second); }

QDateEdit* MakeDateField(const ChinaTime& value, QWidget* parent) {
  auto* field = new QDateEdit(ToQDate(value), parent);
  // A fixed form: the statements need "yyyy-MM-dd" and the user sees the same.
  field->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  field->setCalendarPopup(true);
  return field;
}

QTimeEdit* MakeTimeField(const ChinaTime& value, QWidget* parent) {
  auto* field = new QTimeEdit(ToQTime(value), parent);
  field->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  return field;
}

ChinaTime FieldsTime(const QDateEdit* date, const QTimeEdit* time) {
  QDate d = date->date();
  QTime t = time->time();
  ChinaTime out;
  out.year = d.year();
  out.month = d.month();
  out.day = d.day();
  out.hour = t.hour();
  out.minute = t.minute();
  out.second = t.second();
  return out;
}

void SetFields(QDateEdit* date, QTimeEdit* time, const ChinaTime& value) {
  date->setDate(ToQDate(value));
  time->setTime(ToQTime(value));
}

QPushButton* LaterButton(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setEnabled(false);
  button->setToolTip(QString::fromUtf8(kComesLater));
  return button;
}

}  // namespace ob::ui
