#include "ui/grid_model.h"

#include <algorithm>
#include <numeric>

#include "core/text.h"
#include "ui/export.h"

namespace ob::ui {

GridModel::GridModel(QObject* parent) : QAbstractTableModel(parent) {}
GridModel::~GridModel() = default;

void GridModel::SetCaptions(std::map<std::string, std::string> captions) {
  captions_.clear();
  for (auto& [name, caption] : captions) captions_[ToLowerAscii(name)] = std::move(caption);
  if (!columns_.empty()) emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void GridModel::SetVisibleColumns(std::vector<std::string> names) {
  beginResetModel();
  wanted_columns_ = std::move(names);
  RebuildColumns();
  endResetModel();
  emit ViewChanged();
}

void GridModel::RebuildColumns() {
  columns_.clear();
  if (wanted_columns_.empty()) {
    columns_.resize(result_.columns.size());
    std::iota(columns_.begin(), columns_.end(), 0);
    return;
  }
  for (const auto& name : wanted_columns_) {
    int c = result_.ColumnIndex(name);
    if (c >= 0 && std::find(columns_.begin(), columns_.end(), c) == columns_.end())
      columns_.push_back(c);
  }
}

void GridModel::SetResult(db::ResultSet result) {
  beginResetModel();
  result_ = std::move(result);
  sort_keys_.reset();
  sort_source_column_ = -1;
  RebuildColumns();
  filter_ = RowFilter(conditions_, result_.columns);
  std::vector<int> rows = FilteredRows();
  SortRows(rows);
  SetView(std::move(rows));
  endResetModel();
  emit ViewChanged();
}

void GridModel::SetConditions(std::vector<FilterCondition> conditions) {
  conditions_ = std::move(conditions);
  filter_ = RowFilter(conditions_, result_.columns);
  std::vector<int> rows = FilteredRows();
  SortRows(rows);
  // Only the rows change; the columns (and the header's widths, order and hidden
  // sections) stay as they are.
  if (!view_.empty()) {
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(view_.size()) - 1);
    SetView({});
    endRemoveRows();
  }
  if (!rows.empty()) {
    beginInsertRows(QModelIndex(), 0, static_cast<int>(rows.size()) - 1);
    SetView(std::move(rows));
    endInsertRows();
  }
  emit ViewChanged();
}

std::vector<int> GridModel::FilteredRows() const {
  std::vector<int> rows;
  rows.reserve(result_.rows.size());
  for (size_t r = 0; r < result_.rows.size(); ++r) {
    if (filter_.empty() || filter_.Accepts(result_.rows[r])) rows.push_back(static_cast<int>(r));
  }
  return rows;
}

void GridModel::SortRows(std::vector<int>& rows) {
  int model_column = ColumnOf(sort_name_);
  int source = SourceColumn(model_column);
  if (source < 0) return;  // result order
  if (!sort_keys_ || sort_source_column_ != source) {
    sort_keys_ = std::make_unique<SortKeys>(result_.rows, source);
    sort_source_column_ = source;
  }
  sort_keys_->Sort(rows, sort_order_ == Qt::DescendingOrder);
}

void GridModel::SetView(std::vector<int> rows) {
  view_ = std::move(rows);
  model_row_of_.assign(result_.rows.size(), -1);
  for (size_t i = 0; i < view_.size(); ++i) model_row_of_[view_[i]] = static_cast<int>(i);
}

void GridModel::sort(int column, Qt::SortOrder order) {
  std::string name = column >= 0 ? ColumnName(column) : std::string();
  if (column >= 0 && name.empty()) return;
  sort_name_ = name;
  sort_order_ = order;

  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList old_indexes = persistentIndexList();
  std::vector<int> old_sources;
  old_sources.reserve(old_indexes.size());
  for (const auto& i : old_indexes) old_sources.push_back(SourceRow(i.row()));

  std::vector<int> rows = view_;
  if (sort_name_.empty()) {
    std::sort(rows.begin(), rows.end());
  } else {
    SortRows(rows);
  }
  SetView(std::move(rows));

  QModelIndexList new_indexes;
  new_indexes.reserve(old_indexes.size());
  for (qsizetype i = 0; i < old_indexes.size(); ++i) {
    int row = old_sources[i] >= 0 ? ModelRow(old_sources[i]) : -1;
    new_indexes.push_back(row >= 0 ? index(row, old_indexes[i].column()) : QModelIndex());
  }
  changePersistentIndexList(old_indexes, new_indexes);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  emit ViewChanged();
}

int GridModel::SourceColumn(int model_column) const {
  if (model_column < 0 || static_cast<size_t>(model_column) >= columns_.size()) return -1;
  return columns_[model_column];
}

int GridModel::ColumnOf(const std::string& name) const {
  if (name.empty()) return -1;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (EqualsIgnoreCase(result_.columns[columns_[i]], name)) return static_cast<int>(i);
  }
  return -1;
}

std::string GridModel::ColumnName(int model_column) const {
  int c = SourceColumn(model_column);
  return c < 0 ? std::string() : result_.columns[c];
}

QString GridModel::Caption(int model_column) const {
  std::string name = ColumnName(model_column);
  auto it = captions_.find(ToLowerAscii(name));
  return QString::fromStdString(it != captions_.end() ? it->second : name);
}

int GridModel::SourceRow(int model_row) const {
  if (model_row < 0 || static_cast<size_t>(model_row) >= view_.size()) return -1;
  return view_[model_row];
}

int GridModel::ModelRow(int source_row) const {
  if (source_row < 0 || static_cast<size_t>(source_row) >= model_row_of_.size()) return -1;
  return model_row_of_[source_row];
}

const db::Value* GridModel::Cell(int model_row, int model_column) const {
  int r = SourceRow(model_row);
  int c = SourceColumn(model_column);
  if (r < 0 || c < 0) return nullptr;
  const db::Row& row = result_.rows[r];
  return static_cast<size_t>(c) < row.size() ? &row[c] : nullptr;
}

int GridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(view_.size());
}

int GridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const db::Value* v = Cell(index.row(), index.column());
  if (!v) return {};
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(v->AsText());
    case Qt::ToolTipRole: {
      // Long texts are cut off in the cell; the whole text is a hover away.
      if (v->kind() != db::Value::Kind::kText) return {};
      QString text = QString::fromStdString(v->AsText());
      return text.size() > 30 ? QVariant(text.left(2000)) : QVariant();
    }
    case Qt::TextAlignmentRole: {
      double unused = 0;
      bool number = ExportsAsNumber(*v, &unused);
      return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
    }
    default:
      return {};
  }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Vertical) {
    return role == Qt::DisplayRole ? QVariant(section + 1) : QVariant();
  }
  if (role == Qt::DisplayRole) return Caption(section);
  if (role == Qt::ToolTipRole) return QString::fromStdString(ColumnName(section));
  return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
  return index.isValid() ? (Qt::ItemIsSelectable | Qt::ItemIsEnabled) : Qt::NoItemFlags;
}

}  // namespace ob::ui
