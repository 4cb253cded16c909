// The grid's two small dialogs: choosing the shown columns and writing a custom filter.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "ui/grid_logic.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ob::ui {

struct ColumnChoice {
  std::string name;
  QString caption;
  bool shown = true;
};

class ColumnChooserDialog : public QDialog {
  Q_OBJECT

 public:
  ColumnChooserDialog(std::vector<ColumnChoice> columns, QWidget* parent = nullptr);
  // The choices as the check boxes now stand.
  std::vector<ColumnChoice> choices() const;
  QListWidget* list() const { return list_; }
  void SetShown(const std::string& name, bool shown);

 private:
  void UpdateOk();

  std::vector<ColumnChoice> columns_;
  QListWidget* list_;
  QPushButton* ok_;
};

struct FilterColumn {
  std::string name;
  QString caption;
};

class FilterDialog : public QDialog {
  Q_OBJECT

 public:
  FilterDialog(std::vector<FilterColumn> columns, QWidget* parent = nullptr);
  FilterCondition condition() const;
  void SetCondition(const FilterCondition& condition);

  QComboBox* column_box() const { return column_; }
  QComboBox* op_box() const { return op_; }
  QLineEdit* value_edit() const { return value_; }

 private:
  std::vector<FilterColumn> columns_;
  QComboBox* column_;
  QComboBox* op_;
  QLineEdit* value_;
};

}  // namespace ob::ui
