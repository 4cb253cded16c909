// Small pieces the data pages share: date and time fields that read and show the same
// whatever the machine's locale, and buttons whose work comes in a later version.
#pragma once

#include <QDate>
#include <QString>
#include <QTime>

#include "core/time.h"

class QDateEdit;
class QPushButton;
class QTimeEdit;
class QWidget;

namespace ob::ui {

QDate ToQDate(const ChinaTime& t);
QTime ToQTime(const ChinaTime& t);

// "yyyy-MM-dd" and "HH:mm:ss" fields with a calendar pop-up.
QDateEdit* MakeDateField(const ChinaTime& value, QWidget* parent);
QTimeEdit* MakeTimeField(const ChinaTime& value, QWidget* parent);
// Date of the one field and time of the other, seconds kept.
ChinaTime FieldsTime(const QDateEdit* date, const QTimeEdit* time);
void SetFields(QDateEdit* date, QTimeEdit* time, const ChinaTime& value);

// Present but disabled, with a tooltip saying the feature comes later.
QPushButton* LaterButton(const QString& caption, QWidget* parent);

}  // namespace ob::ui
