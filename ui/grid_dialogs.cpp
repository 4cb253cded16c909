#include "ui/grid_dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/text.h"

namespace ob::ui {

ColumnChooserDialog::ColumnChooserDialog(std::vector<ColumnChoice> columns, QWidget* parent)
    : QDialog(parent), columns_(std::move(columns)) {
  setWindowTitle("列选择");
  auto* layout = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  for (const auto& c : columns_) {
    auto* item = new QListWidgetItem(c.caption, list_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(c.shown ? Qt::Checked : Qt::Unchecked);
    if (c.caption != QString::fromStdString(c.name))
      item->setToolTip(QString::fromStdString(c.name));
  }
  layout->addWidget(list_);

  auto* row = new QHBoxLayout;
  auto* all = new QPushButton("全选", this);
  auto* none = new QPushButton("全不选", this);
  row->addWidget(all);
  row->addWidget(none);
  row->addStretch();
  layout->addLayout(row);
  auto set_all = [this](Qt::CheckState state) {
    for (int i = 0; i < list_->count(); ++i) list_->item(i)->setCheckState(state);
  };
  connect(all, &QPushButton::clicked, this, [set_all] { set_all(Qt::Checked); });
  connect(none, &QPushButton::clicked, this, [set_all] { set_all(Qt::Unchecked); });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setText("确定");
  buttons->button(QDialogButtonBox::Cancel)->setText("取消");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  connect(list_, &QListWidget::itemChanged, this, [this] { UpdateOk(); });
  UpdateOk();
  resize(300, 420);
}

std::vector<ColumnChoice> ColumnChooserDialog::choices() const {
  std::vector<ColumnChoice> out = columns_;
  for (size_t i = 0; i < out.size(); ++i)
    out[i].shown = list_->item(static_cast<int>(i))->checkState() == Qt::Checked;
  return out;
}

void ColumnChooserDialog::SetShown(const std::string& name, bool shown) {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (EqualsIgnoreCase(columns_[i].name, name))
      list_->item(static_cast<int>(i))->setCheckState(shown ? Qt::Checked : Qt::Unchecked);
  }
}

// A grid without any column would leave nothing to click to bring them back.
void ColumnChooserDialog::UpdateOk() {
  bool any = false;
  for (int i = 0; i < list_->count() && !any; ++i)
    any = list_->item(i)->checkState() == Qt::Checked;
  ok_->setEnabled(any);
}

FilterDialog::FilterDialog(std::vector<FilterColumn> columns, QWidget* parent)
    : QDialog(parent), columns_(std::move(columns)) {
  setWindowTitle("自定义筛选");
  auto* form = new QFormLayout;
  column_ = new QComboBox(this);
  for (const auto& c : columns_) column_->addItem(c.caption);
  op_ = new QComboBox(this);
  for (FilterOp op : AllFilterOps())
    op_->addItem(QString::fromUtf8(FilterOpCaption(op)), static_cast<int>(op));
  op_->setCurrentIndex(2);  // 包含
  value_ = new QLineEdit(this);
  form->addRow("列", column_);
  form->addRow("条件", op_);
  form->addRow("值", value_);
  connect(op_, &QComboBox::currentIndexChanged, this,
          [this] { value_->setEnabled(FilterOpTakesValue(condition().op)); });

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText("确定");
  buttons->button(QDialogButtonBox::Cancel)->setText("取消");
  buttons->button(QDialogButtonBox::Ok)->setEnabled(!columns_.empty());
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

FilterCondition FilterDialog::condition() const {
  FilterCondition c;
  int i = column_->currentIndex();
  if (i >= 0 && static_cast<size_t>(i) < columns_.size()) c.column = columns_[i].name;
  c.op = static_cast<FilterOp>(op_->currentData().toInt());
  if (FilterOpTakesValue(c.op)) c.value = value_->text().toStdString();
  return c;
}

void FilterDialog::SetCondition(const FilterCondition& condition) {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (EqualsIgnoreCase(columns_[i].name, condition.column))
      column_->setCurrentIndex(static_cast<int>(i));
  }
  int op = op_->findData(static_cast<int>(condition.op));
  if (op >= 0) op_->setCurrentIndex(op);
  value_->setText(QString::fromStdString(condition.value));
}

}  // namespace ob::ui
