// "对账": what each shop's platform lists for the trade page's period against the staged
// records, per shop and day, the missing numbers in a grid (exported like every grid) and a
// button that fetches them; both run as user actions of the service, refused while a pass runs.
#pragma once

#include <QDialog>
#include <vector>

#include "core/time.h"
#include "reconcile/reconcile.h"
#include "ui/pages/page_services.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace ob::ui {

class DataGrid;

class ReconcileDialog final : public QDialog {
  Q_OBJECT

 public:
  ReconcileDialog(PageServices services, kit::Window period, QWidget* parent = nullptr);

  // "对账" and "补下载缺失" (which reconciles again after fetching); false when refused.
  bool Reconcile();
  bool FetchMissing();

  // The grids' rows for results, as shown.
  static db::ResultSet FigureRows(const std::vector<reconcile::ShopResult>& results);
  static db::ResultSet FindingRows(const std::vector<reconcile::ShopResult>& results);

  DataGrid* figure_grid() const { return figures_; }
  DataGrid* finding_grid() const { return findings_; }
  QPushButton* reconcile_button() const { return reconcile_button_; }
  QPushButton* fetch_button() const { return fetch_button_; }
  QComboBox* kind_list() const { return kind_list_; }
  QLabel* summary_label() const { return summary_; }

 private:
  bool Run(bool fetch);
  void Show(const std::vector<reconcile::ShopResult>& results);

  PageServices services_;
  kit::Window period_;
  QComboBox* kind_list_;
  QPushButton* reconcile_button_;
  QPushButton* fetch_button_;
  QLabel* summary_;
  DataGrid* figures_;
  DataGrid* findings_;
};

}  // namespace ob::ui
