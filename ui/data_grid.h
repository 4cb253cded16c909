// DataGrid: the read-only grid every page uses to show staged rows. A QTableView over a
// GridModel, with a filter row above it (one "contains" box per column), a footer with the
// row count and an option menu (copy, CSV/Excel export, column choice, custom filter,
// clear filters). Pages fill it with a query's detached rows and set captions and the
// columns to show; master-detail pages link two grids through SetFilter and
// CurrentRowChanged.
#pragma once

#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/value.h"
#include "ui/export.h"
#include "ui/grid_logic.h"

class QLabel;
class QLineEdit;
class QMenu;
class QTableView;
class QTimer;
class QToolButton;

namespace ob::ui {

class GridModel;
class FilterRow;

class DataGrid : public QWidget {
  Q_OBJECT

 public:
  explicit DataGrid(QWidget* parent = nullptr);
  ~DataGrid() override;

  // Layout, set once by the page; kept across fills.
  void SetCaptions(std::map<std::string, std::string> captions);
  void SetVisibleColumns(std::vector<std::string> names);
  // Base name offered by the export file dialogs.
  void SetExportName(const QString& name) { export_name_ = name; }
  // Widest a fitted column may become, in pixels.
  void SetMaxColumnWidth(int pixels) { max_column_width_ = pixels; }
  // Whether SetResult fits the column widths (on by default).
  void SetFitAfterFill(bool fit) { fit_after_fill_ = fit; }

  // Replaces the rows. Filters, sorting, hidden columns and their order stay.
  void SetResult(db::ResultSet result);
  void Clear() { SetResult({}); }
  const db::ResultSet& result() const;

  // Widths to captions and contents, bounded by SetMaxColumnWidth.
  void FitColumns();

  // The master-detail link: only rows whose column equals value (the detail grid of the
  // trade page shows tradeKey = the current trade's tid). Kept by ClearUserFilters.
  void SetFilter(const std::string& column, const std::string& value);
  void ClearFilter();

  // The filter row: the box of one column ("contains"); applied at once.
  void SetColumnFilterText(const std::string& column, const QString& text);
  // Custom conditions; all conditions must hold.
  void AddCustomFilter(const FilterCondition& condition);
  const std::vector<FilterCondition>& custom_filters() const { return custom_; }
  // Filter row and custom conditions (what the menu's "清除筛选" does).
  void ClearUserFilters();

  void SetColumnHidden(const std::string& column, bool hidden);
  bool IsColumnHidden(const std::string& column) const;

  int TotalRows() const;
  int VisibleRows() const;
  QString FooterText() const;

  // The current row as a result row position (-1: none) and a cell of it by column name.
  int CurrentSourceRow() const;
  std::optional<db::Value> CurrentValue(const std::string& column) const;
  // Makes the visible row `model_row` current (as a click would).
  void SetCurrentRow(int model_row);

  // Selected cells as tab-separated lines (visible columns in view order); the current
  // cell when nothing is selected.
  QString SelectionText() const;
  void CopySelection() const;

  // What an export writes: the visible columns in view order with their captions, the
  // visible rows in view order.
  ExportTable VisibleTable() const;
  Status ExportCsv(const QString& path) const;
  Status ExportXlsx(const QString& path) const;

  // The interactive forms behind the option menu.
  void ExportCsvWithDialog();
  void ExportXlsxWithDialog();
  void ChooseColumns();
  void EditCustomFilter();

  QTableView* view() const { return view_; }
  GridModel* model() const { return model_; }
  QMenu* options_menu() const { return menu_; }
  QLineEdit* filter_editor(const std::string& column) const;

 signals:
  // The current row changed: its result row position, -1 when there is none.
  void CurrentRowChanged(int source_row);

 private:
  void ApplyConditions();
  void UpdateFooter();
  void ApplyHiddenColumns();
  void OnCurrentChanged();

  GridModel* model_;
  QTableView* view_;
  FilterRow* filter_row_;
  QLabel* count_label_;
  QLabel* filter_label_;
  QToolButton* options_button_;
  QMenu* menu_;
  QTimer* filter_timer_;

  std::vector<FilterCondition> custom_;
  std::optional<FilterCondition> link_;
  std::map<std::string, QString> row_texts_;  // filter row, by lower-case column name
  std::set<std::string> hidden_;              // lower-case column names
  QString export_name_ = "导出";
  int max_column_width_ = 320;
  bool fit_after_fill_ = true;
  bool rebuilding_ = false;
  int last_current_ = -1;
};

}  // namespace ob::ui
