#include "ui/data_grid.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "core/text.h"
#include "ui/grid_dialogs.h"
#include "ui/grid_model.h"

namespace ob::ui {

// One "contains" box per column, kept over its column: same x, same width, hidden with it,
// scrolled with it. The boxes sit in a clip widget as wide as the table's viewport, so a
// box scrolled past the left edge is cut like the cells below it.
class FilterRow : public QWidget {
 public:
  FilterRow(QTableView* view, QWidget* parent) : QWidget(parent), view_(view) {
    clip_ = new QWidget(this);
    QLineEdit probe;
    setFixedHeight(probe.sizeHint().height());
    QHeaderView* header = view_->horizontalHeader();
    auto again = [this] { Reposition(); };
    connect(header, &QHeaderView::sectionResized, this, again);
    connect(header, &QHeaderView::sectionMoved, this, again);
    connect(header, &QHeaderView::geometriesChanged, this, again);
    connect(view_->horizontalScrollBar(), &QScrollBar::valueChanged, this, again);
    view_->installEventFilter(this);
  }

  std::function<void(int column, const QString& text)> on_edit;

  void Rebuild(const GridModel& model, const std::map<std::string, QString>& texts) {
    for (QLineEdit* e : editors_) delete e;
    editors_.clear();
    for (int c = 0; c < model.columnCount(); ++c) {
      auto* e = new QLineEdit(clip_);
      e->setPlaceholderText("包含");
      e->setClearButtonEnabled(true);
      e->setToolTip(model.Caption(c) + " 包含");
      auto it = texts.find(ToLowerAscii(model.ColumnName(c)));
      if (it != texts.end()) e->setText(it->second);
      connect(e, &QLineEdit::textEdited, this, [this, c](const QString& text) {
        if (on_edit) on_edit(c, text);
      });
      editors_.push_back(e);
    }
    Reposition();
  }

  QLineEdit* editor(int column) const {
    return column >= 0 && static_cast<size_t>(column) < editors_.size() ? editors_[column]
                                                                        : nullptr;
  }

  void Reposition() {
    QWidget* port = view_->viewport();
    int x = view_->geometry().x() + port->geometry().x() - geometry().x();
    clip_->setGeometry(x, 0, port->width(), height());
    QHeaderView* header = view_->horizontalHeader();
    for (size_t c = 0; c < editors_.size(); ++c) {
      int logical = static_cast<int>(c);
      QLineEdit* e = editors_[c];
      if (header->isSectionHidden(logical)) {
        e->hide();
        continue;
      }
      e->setGeometry(header->sectionViewportPosition(logical), 0, header->sectionSize(logical),
                     height());
      e->show();
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
         event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest))
      Reposition();
    return QWidget::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Reposition();
  }

 private:
  QTableView* view_;
  QWidget* clip_;
  std::vector<QLineEdit*> editors_;
};

namespace {

QString CellText(const db::Value* v) {
  if (!v) return {};
  QString text = QString::fromStdString(v->AsText());
  // A tab or line break inside a cell would split it when pasted.
  text.replace(QLatin1Char('\t'), QLatin1Char(' '));
  text.replace(QLatin1String("\r\n"), QLatin1String(" "));
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text;
}

std::string ToStd(const QString& s) { return s.toStdString(); }

}  // namespace

DataGrid::DataGrid(QWidget* parent) : QWidget(parent) {
  model_ = new GridModel(this);
  view_ = new QTableView(this);
  view_->setModel(model_);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setSelectionBehavior(QAbstractItemView::SelectItems);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setAlternatingRowColors(true);
  view_->setWordWrap(false);
  view_->setTextElideMode(Qt::ElideRight);
  // Fixed row heights: the view never measures rows, whatever their number.
  QHeaderView* rows = view_->verticalHeader();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(fontMetrics().height() + 6);
  rows->hide();
  QHeaderView* header = view_->horizontalHeader();
  header->setSectionsMovable(true);
  header->setHighlightSections(false);
  header->setSortIndicatorClearable(true);
  header->setSortIndicator(-1, Qt::AscendingOrder);
  header->setResizeContentsPrecision(300);
  view_->setSortingEnabled(true);

  filter_row_ = new FilterRow(view_, this);
  filter_row_->on_edit = [this](int column, const QString& text) {
    row_texts_[ToLowerAscii(model_->ColumnName(column))] = text;
    filter_timer_->start();
  };
  filter_timer_ = new QTimer(this);
  filter_timer_->setSingleShot(true);
  filter_timer_->setInterval(250);  // typing into a 100,000-row grid refilters once per pause
  connect(filter_timer_, &QTimer::timeout, this, [this] { ApplyConditions(); });

  count_label_ = new QLabel(this);
  filter_label_ = new QLabel(this);
  filter_label_->setTextFormat(Qt::PlainText);
  options_button_ = new QToolButton(this);
  options_button_->setText("选项");
  options_button_->setPopupMode(QToolButton::InstantPopup);
  options_button_->setAutoRaise(true);

  menu_ = new QMenu(this);
  QAction* copy = menu_->addAction("复制", this, [this] { CopySelection(); });
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  view_->addAction(copy);
  menu_->addSeparator();
  menu_->addAction("导出CSV", this, [this] { ExportCsvWithDialog(); });
  menu_->addAction("导出Excel", this, [this] { ExportXlsxWithDialog(); });
  menu_->addSeparator();
  menu_->addAction("列选择", this, [this] { ChooseColumns(); });
  menu_->addAction("自定义筛选", this, [this] { EditCustomFilter(); });
  menu_->addAction("清除筛选", this, [this] { ClearUserFilters(); });
  options_button_->setMenu(menu_);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { menu_->popup(view_->viewport()->mapToGlobal(pos)); });

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(4, 2, 2, 2);
  footer->addWidget(count_label_);
  footer->addWidget(filter_label_, 1);
  footer->addWidget(options_button_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(filter_row_);
  layout->addWidget(view_, 1);
  layout->addLayout(footer);

  connect(model_, &GridModel::ViewChanged, this, [this] { UpdateFooter(); });
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    filter_row_->Rebuild(*model_, row_texts_);
    ApplyHiddenColumns();
  });
  connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { OnCurrentChanged(); });
  filter_row_->Rebuild(*model_, row_texts_);
  UpdateFooter();
}

DataGrid::~DataGrid() = default;

void DataGrid::SetCaptions(std::map<std::string, std::string> captions) {
  model_->SetCaptions(std::move(captions));
  filter_row_->Rebuild(*model_, row_texts_);
}

void DataGrid::SetVisibleColumns(std::vector<std::string> names) {
  model_->SetVisibleColumns(std::move(names));
}

const db::ResultSet& DataGrid::result() const { return model_->result(); }

void DataGrid::SetResult(db::ResultSet result) {
  // Keep the user's column order by name; a reset puts sections back in model order.
  QHeaderView* header = view_->horizontalHeader();
  std::vector<std::string> order;
  for (int v = 0; v < header->count(); ++v)
    order.push_back(ToLowerAscii(model_->ColumnName(header->logicalIndex(v))));
  Qt::SortOrder sort_order = model_->sort_order();
  std::string sort_name = ToLowerAscii(model_->ColumnName(model_->sort_column()));

  rebuilding_ = true;
  model_->SetResult(std::move(result));
  rebuilding_ = false;

  int target = 0;
  for (const auto& name : order) {
    int logical = model_->ColumnOf(name);
    if (logical < 0) continue;
    header->moveSection(header->visualIndex(logical), target++);
  }
  // The model sorted the new rows already; the indicator only needs to say so.
  int sort_column = model_->ColumnOf(sort_name);
  header->blockSignals(true);
  header->setSortIndicator(sort_column, sort_order);
  header->blockSignals(false);
  header->viewport()->update();
  if (fit_after_fill_) FitColumns();
  OnCurrentChanged();
}

void DataGrid::FitColumns() {
  view_->resizeColumnsToContents();
  QHeaderView* header = view_->horizontalHeader();
  const int min_width = fontMetrics().horizontalAdvance(QStringLiteral("0000"));
  for (int c = 0; c < header->count(); ++c) {
    int w = header->sectionSize(c);
    int bounded = std::clamp(w, min_width, std::max(min_width, max_column_width_));
    if (bounded != w) header->resizeSection(c, bounded);
  }
}

void DataGrid::SetFilter(const std::string& column, const std::string& value) {
  link_ = FilterCondition{column, FilterOp::kEquals, value};
  ApplyConditions();
}

void DataGrid::ClearFilter() {
  if (!link_) return;
  link_.reset();
  ApplyConditions();
}

void DataGrid::SetColumnFilterText(const std::string& column, const QString& text) {
  row_texts_[ToLowerAscii(column)] = text;
  if (QLineEdit* e = filter_editor(column)) e->setText(text);
  ApplyConditions();
}

void DataGrid::AddCustomFilter(const FilterCondition& condition) {
  custom_.push_back(condition);
  ApplyConditions();
}

void DataGrid::ClearUserFilters() {
  row_texts_.clear();
  custom_.clear();
  for (int c = 0; c < model_->columnCount(); ++c) {
    if (QLineEdit* e = filter_row_->editor(c)) e->clear();
  }
  ApplyConditions();
}

void DataGrid::ApplyConditions() {
  filter_timer_->stop();
  std::vector<FilterCondition> all;
  for (const auto& [column, text] : row_texts_) {
    QString t = text.trimmed();
    if (!t.isEmpty()) all.push_back({column, FilterOp::kContains, ToStd(t)});
  }
  all.insert(all.end(), custom_.begin(), custom_.end());
  if (link_) all.push_back(*link_);

  // The current row stays current when it passes the new filters.
  int current_source = CurrentSourceRow();
  int current_column = view_->currentIndex().column();
  rebuilding_ = true;
  model_->SetConditions(std::move(all));
  int row = model_->ModelRow(current_source);
  if (row >= 0) {
    QModelIndex index = model_->index(row, std::max(0, current_column));
    view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  }
  rebuilding_ = false;
  OnCurrentChanged();
}

void DataGrid::OnCurrentChanged() {
  if (rebuilding_) return;
  int now = CurrentSourceRow();
  if (now == last_current_) return;
  last_current_ = now;
  emit CurrentRowChanged(now);
}

void DataGrid::UpdateFooter() {
  count_label_->setText(FooterText());
  QStringList parts;
  for (const auto& c : custom_) {
    int column = model_->ColumnOf(c.column);
    QString caption = column >= 0 ? model_->Caption(column) : QString::fromStdString(c.column);
    QString part = caption + " " + QString::fromUtf8(FilterOpCaption(c.op));
    if (FilterOpTakesValue(c.op)) part += " " + QString::fromStdString(c.value);
    parts << part;
  }
  filter_label_->setText(parts.isEmpty() ? QString() : "  筛选: " + parts.join("; "));
}

QString DataGrid::FooterText() const {
  QString text = QString("共 %1 条").arg(model_->TotalRows());
  if (model_->filtered()) text += QString(" (筛选后 %1 条)").arg(model_->VisibleRows());
  return text;
}

int DataGrid::TotalRows() const { return model_->TotalRows(); }
int DataGrid::VisibleRows() const { return model_->VisibleRows(); }

void DataGrid::SetColumnHidden(const std::string& column, bool hidden) {
  std::string key = ToLowerAscii(column);
  if (hidden) {
    hidden_.insert(key);
  } else {
    hidden_.erase(key);
  }
  ApplyHiddenColumns();
}

bool DataGrid::IsColumnHidden(const std::string& column) const {
  return hidden_.count(ToLowerAscii(column)) > 0;
}

void DataGrid::ApplyHiddenColumns() {
  QHeaderView* header = view_->horizontalHeader();
  for (int c = 0; c < model_->columnCount(); ++c)
    header->setSectionHidden(c, hidden_.count(ToLowerAscii(model_->ColumnName(c))) > 0);
  filter_row_->Reposition();
}

int DataGrid::CurrentSourceRow() const {
  QModelIndex i = view_->currentIndex();
  return i.isValid() ? model_->SourceRow(i.row()) : -1;
}

std::optional<db::Value> DataGrid::CurrentValue(const std::string& column) const {
  int row = CurrentSourceRow();
  int c = model_->result().ColumnIndex(column);
  if (row < 0 || c < 0) return std::nullopt;
  const db::Row& r = model_->result().rows[row];
  if (static_cast<size_t>(c) >= r.size()) return db::Value();
  return r[c];
}

void DataGrid::SetCurrentRow(int model_row) {
  if (model_row < 0 || model_row >= model_->rowCount()) {
    view_->selectionModel()->clearCurrentIndex();
    return;
  }
  int column = std::max(0, view_->currentIndex().column());
  QHeaderView* header = view_->horizontalHeader();
  if (header->isSectionHidden(column)) column = header->logicalIndex(0);
  view_->setCurrentIndex(model_->index(model_row, column));
}

QLineEdit* DataGrid::filter_editor(const std::string& column) const {
  return filter_row_->editor(model_->ColumnOf(column));
}

// Visible columns, in the order the header shows them.
static std::vector<int> ShownColumns(const QHeaderView* header) {
  std::vector<int> out;
  for (int v = 0; v < header->count(); ++v) {
    int logical = header->logicalIndex(v);
    if (!header->isSectionHidden(logical)) out.push_back(logical);
  }
  return out;
}

QString DataGrid::SelectionText() const {
  QModelIndexList selected = view_->selectionModel()->selectedIndexes();
  if (selected.isEmpty() && view_->currentIndex().isValid()) selected << view_->currentIndex();
  std::set<int> rows;
  std::set<int> columns;
  std::set<std::pair<int, int>> cells;
  for (const auto& i : selected) {
    rows.insert(i.row());
    columns.insert(i.column());
    cells.insert({i.row(), i.column()});
  }
  std::vector<int> order;
  for (int c : ShownColumns(view_->horizontalHeader()))
    if (columns.count(c)) order.push_back(c);
  QStringList lines;
  for (int r : rows) {
    QStringList fields;
    for (int c : order) fields << (cells.count({r, c}) ? CellText(model_->Cell(r, c)) : QString());
    lines << fields.join(QLatin1Char('\t'));
  }
  return lines.join(QLatin1Char('\n'));
}

void DataGrid::CopySelection() const { QApplication::clipboard()->setText(SelectionText()); }

ExportTable DataGrid::VisibleTable() const {
  ExportTable t;
  t.result = &model_->result();
  for (int c : ShownColumns(view_->horizontalHeader())) {
    t.columns.push_back(model_->SourceColumn(c));
    t.headers.push_back(ToStd(model_->Caption(c)));
  }
  t.rows = model_->visible_rows();
  t.sheet_name = ToStd(export_name_);
  return t;
}

Status DataGrid::ExportCsv(const QString& path) const {
  return WriteCsvFile(QDir::toNativeSeparators(path).toStdString(), VisibleTable());
}

Status DataGrid::ExportXlsx(const QString& path) const {
  return WriteXlsxFile(QDir::toNativeSeparators(path).toStdString(), VisibleTable());
}

namespace {

QString AskSavePath(QWidget* parent, const QString& title, const QString& name,
                    const QString& suffix, const QString& filter) {
  QString path = QFileDialog::getSaveFileName(parent, title,
                                              QDir::home().filePath(name + "." + suffix), filter);
  if (!path.isEmpty() && !path.endsWith("." + suffix, Qt::CaseInsensitive)) path += "." + suffix;
  return path;
}

void ReportExport(QWidget* parent, const Status& status, const QString& path) {
  if (status) {
    QMessageBox::information(parent, "导出", "已导出到 " + QDir::toNativeSeparators(path));
  } else {
    QMessageBox::warning(parent, "导出", QString::fromStdString(status.message()));
  }
}

}  // namespace

void DataGrid::ExportCsvWithDialog() {
  QString path = AskSavePath(this, "导出CSV", export_name_, "csv", "CSV 文件 (*.csv)");
  if (!path.isEmpty()) ReportExport(this, ExportCsv(path), path);
}

void DataGrid::ExportXlsxWithDialog() {
  QString path = AskSavePath(this, "导出Excel", export_name_, "xlsx", "Excel 文件 (*.xlsx)");
  if (!path.isEmpty()) ReportExport(this, ExportXlsx(path), path);
}

void DataGrid::ChooseColumns() {
  std::vector<ColumnChoice> choices;
  QHeaderView* header = view_->horizontalHeader();
  for (int v = 0; v < header->count(); ++v) {
    int c = header->logicalIndex(v);
    choices.push_back({model_->ColumnName(c), model_->Caption(c), !header->isSectionHidden(c)});
  }
  ColumnChooserDialog dialog(std::move(choices), this);
  if (dialog.exec() != QDialog::Accepted) return;
  for (const auto& c : dialog.choices()) {
    if (c.shown) {
      hidden_.erase(ToLowerAscii(c.name));
    } else {
      hidden_.insert(ToLowerAscii(c.name));
    }
  }
  ApplyHiddenColumns();
}

void DataGrid::EditCustomFilter() {
  std::vector<FilterColumn> columns;
  for (int c : ShownColumns(view_->horizontalHeader()))
    columns.push_back({model_->ColumnName(c), model_->Caption(c)});
  FilterDialog dialog(std::move(columns), this);
  int current = view_->currentIndex().column();
  if (current >= 0) dialog.SetCondition({model_->ColumnName(current), FilterOp::kContains, ""});
  if (dialog.exec() != QDialog::Accepted) return;
  FilterCondition c = dialog.condition();
  if (!c.column.empty()) AddCustomFilter(c);
}

}  // namespace ob::ui
