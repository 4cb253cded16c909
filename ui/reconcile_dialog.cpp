#include "ui/reconcile_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/data_grid.h"

namespace ob::ui {

namespace {

using db::Value;

const std::vector<std::string>& FigureColumns() {
  static const std::vector<std::string> k = {
      "shopno",          "ShopName",       "day", "on_platform", "staged", "missing", "other_shop",
      "not_on_platform", "status_differs", "note"};
  return k;
}
const std::vector<std::string>& FindingColumns() {
  static const std::vector<std::string> k = {"shopno",        "ShopName",     "kind",
                                             "day",           "number",       "platform_status",
                                             "staged_status", "other_shopno", "time"};
  return k;
}

const char* FindingCaption(reconcile::FindingKind kind) {
  switch (kind) {
    case reconcile::FindingKind::kMissing:
      return "缺失";
    case reconcile::FindingKind::kOtherShop:
      return "在其他店铺";
    case reconcile::FindingKind::kNotOnPlatform:
      return "平台无";
    case reconcile::FindingKind::kStatusDiffers:
      return "状态不同";
  }
  return "";
}

}  // namespace

ReconcileDialog::ReconcileDialog(PageServices services, kit::Window period, QWidget* parent)
    : QDialog(parent), services_(services), period_(period) {
  setWindowTitle(QStringLiteral("对账"));
  kind_list_ = new QComboBox(this);
  kind_list_->addItem(QStringLiteral("订单"));
  kind_list_->addItem(QStringLiteral("退款"));
  reconcile_button_ = new QPushButton(QStringLiteral("对账"), this);
  fetch_button_ = new QPushButton(QStringLiteral("补下载缺失"), this);
  fetch_button_->setEnabled(false);
  summary_ = new QLabel(QString::fromStdString(period.FromText() + " 至 " + period.ToText()), this);

  figures_ = new DataGrid(this);
  figures_->SetExportName(QStringLiteral("对账"));
  figures_->SetCaptions({{"shopno", "店铺编码"},
                         {"ShopName", "店铺名称"},
                         {"day", "日期"},
                         {"on_platform", "平台"},
                         {"staged", "已暂存"},
                         {"missing", "缺失"},
                         {"other_shop", "在其他店铺"},
                         {"not_on_platform", "平台无"},
                         {"status_differs", "状态不同"},
                         {"note", "说明"}});
  figures_->SetResult(db::ResultSet{FigureColumns(), {}});
  findings_ = new DataGrid(this);
  findings_->SetExportName(QStringLiteral("对账明细"));
  findings_->SetCaptions({{"shopno", "店铺编码"},
                          {"ShopName", "店铺名称"},
                          {"kind", "差异"},
                          {"day", "日期"},
                          {"number", "单号"},
                          {"platform_status", "平台状态"},
                          {"staged_status", "暂存状态"},
                          {"other_shopno", "所在店铺"},
                          {"time", "时间"}});
  findings_->SetResult(db::ResultSet{FindingColumns(), {}});

  auto* head = new QHBoxLayout;
  head->addWidget(kind_list_);
  head->addWidget(reconcile_button_);
  head->addWidget(fetch_button_);
  head->addSpacing(12);
  head->addWidget(summary_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(head);
  layout->addWidget(figures_, 2);
  layout->addWidget(findings_, 3);
  resize(900, 600);

  // Without the running service there is nothing to ask the platforms with.
  reconcile_button_->setEnabled(services_.actions != nullptr);
  connect(reconcile_button_, &QPushButton::clicked, this, [this] { Reconcile(); });
  connect(fetch_button_, &QPushButton::clicked, this, [this] { FetchMissing(); });
}

bool ReconcileDialog::Reconcile() { return Run(false); }
bool ReconcileDialog::FetchMissing() { return Run(true); }

bool ReconcileDialog::Run(bool fetch) {
  if (services_.actions == nullptr) return false;
  reconcile::Request request;
  request.kind =
      kind_list_->currentIndex() == 1 ? reconcile::Kind::kRefunds : reconcile::Kind::kOrders;
  request.period = period_;
  std::vector<reconcile::ShopResult> results;
  UserActions* actions = services_.actions;
  const bool ran = actions->RunWithShops(
      [&](DownloadContext& ctx, db::ShopRegistry& registry, const db::ResultSet& shops) {
        results = reconcile::ReconcileShops(ctx, registry, shops, request, std::nullopt,
                                            fetch ? &actions->routines() : nullptr);
      });
  if (ran) Show(results);
  return ran;
}

void ReconcileDialog::Show(const std::vector<reconcile::ShopResult>& results) {
  figures_->SetResult(FigureRows(results));
  findings_->SetResult(FindingRows(results));
  int missing = 0;
  for (const auto& r : results) missing += r.Missing();
  fetch_button_->setEnabled(missing > 0);
  summary_->setText(QString::fromStdString(period_.FromText() + " 至 " + period_.ToText() + "  " +
                                           std::to_string(results.size()) + "个店铺，缺失" +
                                           std::to_string(missing) + "条"));
}

db::ResultSet ReconcileDialog::FigureRows(const std::vector<reconcile::ShopResult>& results) {
  db::ResultSet out{FigureColumns(), {}};
  for (const auto& r : results) {
    if (r.days.empty()) {
      out.rows.push_back({Value::Integer(r.shop_no), Value::Text(r.shop_name), Value::Null(),
                          Value::Integer(0), Value::Integer(0), Value::Integer(0),
                          Value::Integer(0), Value::Integer(0), Value::Integer(0),
                          Value::Text(r.note)});
    }
    for (const auto& d : r.days) {
      out.rows.push_back({Value::Integer(r.shop_no), Value::Text(r.shop_name), Value::Text(d.day),
                          Value::Integer(d.on_platform), Value::Integer(d.staged),
                          Value::Integer(d.missing), Value::Integer(d.other_shop),
                          Value::Integer(d.not_on_platform), Value::Integer(d.status_differs),
                          Value::Text(r.note)});
    }
  }
  return out;
}

db::ResultSet ReconcileDialog::FindingRows(const std::vector<reconcile::ShopResult>& results) {
  db::ResultSet out{FindingColumns(), {}};
  for (const auto& r : results) {
    for (const auto& f : r.findings) {
      out.rows.push_back(
          {Value::Integer(r.shop_no), Value::Text(r.shop_name), Value::Text(FindingCaption(f.kind)),
           Value::Text(f.day), Value::Text(f.number), Value::Text(f.platform_status),
           Value::Text(f.staged_status),
           f.other_shop ? Value::Integer(f.other_shop) : Value::Null(), Value::Text(f.time)});
    }
  }
  return out;
}

}  // namespace ob::ui
