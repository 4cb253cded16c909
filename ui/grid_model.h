// The table model behind DataGrid: it owns one detached result and shows a window onto it
// (the chosen columns, the rows that pass the filters, in the sorted order). Cells are
// turned into text only when the view asks for them, so a fill of 100,000 rows costs the
// moving of the result and nothing per cell.
#pragma once

#include <QAbstractTableModel>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/value.h"
#include "ui/grid_logic.h"

namespace ob::ui {

class GridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit GridModel(QObject* parent = nullptr);
  ~GridModel() override;

  // Column name (any ASCII case) to caption; columns without one show their name.
  void SetCaptions(std::map<std::string, std::string> captions);
  // The columns to show, in this order; names the result lacks are skipped. Empty shows
  // every column of the result.
  void SetVisibleColumns(std::vector<std::string> names);

  void SetResult(db::ResultSet result);
  const db::ResultSet& result() const { return result_; }

  // Filters the rows; the sort order is kept.
  void SetConditions(std::vector<FilterCondition> conditions);

  // Model column <-> result column; -1 when there is none.
  int SourceColumn(int model_column) const;
  int ColumnOf(const std::string& name) const;
  std::string ColumnName(int model_column) const;
  QString Caption(int model_column) const;

  // Model row <-> result row; -1 when there is none (or the row is filtered out).
  int SourceRow(int model_row) const;
  int ModelRow(int source_row) const;
  const std::vector<int>& visible_rows() const { return view_; }
  int TotalRows() const { return static_cast<int>(result_.rows.size()); }
  int VisibleRows() const { return static_cast<int>(view_.size()); }
  bool filtered() const { return !filter_.empty(); }
  const db::Value* Cell(int model_row, int model_column) const;

  int sort_column() const { return ColumnOf(sort_name_); }
  Qt::SortOrder sort_order() const { return sort_order_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // column -1 restores the result's own order.
  void sort(int column, Qt::SortOrder order) override;

 signals:
  // Rows were filtered, sorted or replaced.
  void ViewChanged();

 private:
  void RebuildColumns();
  std::vector<int> FilteredRows() const;
  void SortRows(std::vector<int>& rows);
  void SetView(std::vector<int> rows);

  db::ResultSet result_;
  std::map<std::string, std::string> captions_;  // keys in lower case
  std::vector<std::string> wanted_columns_;
  std::vector<int> columns_;  // result column per model column
  std::vector<FilterCondition> conditions_;
  RowFilter filter_;
  std::vector<int> view_;          // result row per model row
  std::vector<int> model_row_of_;  // model row per result row, -1 when filtered out
  std::string sort_name_;          // column name; empty: result order
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
  std::unique_ptr<SortKeys> sort_keys_;  // for sort_source_column_
  int sort_source_column_ = -1;
};

}  // namespace ob::ui
