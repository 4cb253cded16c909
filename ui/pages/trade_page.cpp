#include "ui/pages/trade_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <utility>

#include "core/text.h"
#include "download/erp_generation.h"
#include "ui/data_grid.h"
#include "ui/grid_captions.h"
#include "ui/pages/page_widgets.h"
#include "ui/reconcile_dialog.h"

namespace ob::ui {
namespace {

const std::vector<std::string>& TradeColumns() {
  static const std::vector<std::string> columns = {"tid",
                                                   "buyer_nick",
                                                   "title",
                                                   "price",
                                                   "adjust_fee",
                                                   "discount_fee",
                                                   "total_fee",
                                                   "post_fee",
                                                   "payment",
                                                   "receiver_name",
                                                   "receiver_state",
                                                   "receiver_city",
                                                   "receiver_district",
                                                   "receiver_address",
                                                   "receiver_zip",
                                                   "receiver_mobile",
                                                   "receiver_phone",
                                                   "point_fee",
                                                   "has_post_fee",
                                                   "created",
                                                   "pay_time",
                                                   "modified",
                                                   "end_time",
                                                   "buyer_message",
                                                   "alipay_no",
                                                   "buyer_memo",
                                                   "seller_memo",
                                                   "invoice_name",
                                                   "shipping_type",
                                                   "commission_fee",
                                                   "trade_memo",
                                                   "buyer_rate",
                                                   "seller_rate",
                                                   "real_point_fee",
                                                   "buyer_alipay_no",
                                                   "consign_time",
                                                   "promotion",
                                                   "shopno",
                                                   "status",
                                                   "tradeno"};
  return columns;
}

const std::vector<std::string>& OrderColumns() {
  static const std::vector<std::string> columns = {
      "oid",        "title",     "num",      "price",         "discount_fee",
      "adjust_fee", "total_fee", "payment",  "outer_iid",     "outer_sku_id",
      "modified",   "refund_id", "end_time", "refund_status", "timeout_action_time",
      "buyer_rate"};
  return columns;
}

// The columns a failed open still shows, plus the link column of the sub-orders.
std::vector<std::string> WithTradeKey(std::vector<std::string> columns) {
  columns.push_back("tradeKey");
  return columns;
}

struct StatusEntry {
  const char* caption;
  const char* key;
};
constexpr StatusEntry kTradeStatuses[] = {
    {"等待买家付款", "WAIT_BUYER_PAY"},
    {"等待卖家发货", "WAIT_SELLER_SEND_GOODS"},
    {"卖家部分发货", "SELLER_CONSIGNED_PART"},
    {"等待买家确认收货", "WAIT_BUYER_CONFIRM_GOODS"},
    {"买家已签收（货到付款专用）", "TRADE_BUYER_SIGNED"},
    {"交易成功", "TRADE_FINISHED"},
    {"余额宝0元购合约中", "WAIT_PRE_AUTH_CONFIRM"},
    {"外卡支付付款确认中", "PAY_PENDING"},
    {"所有买家未付款的交易", "ALL_WAIT_PAY"},
    {"所有关闭的交易", "ALL_CLOSED"},
};
constexpr int kDefaultTradeStatus = 1;  // "等待卖家发货"

std::pair<std::string, std::string> DayBounds(const std::string& start_date,
                                              const std::string& end_date) {
  return {SqlLiteral(start_date + " 00:00:00"), SqlLiteral(end_date + " 23:59:59")};
}

}  // namespace

std::string TradePage::TradeQuery(const std::string& start_date, const std::string& end_date) {
  auto [from, to] = DayBounds(start_date, end_date);
  return "select * from sTaoBao_Trades WITH(NOLOCK)   where modified BETWEEN " + from + " AND" + to;
}

std::string TradePage::OrderQuery(const std::string& start_date, const std::string& end_date) {
  auto [from, to] = DayBounds(start_date, end_date);
  return "select * from sTaoBao_Order  WITH(NOLOCK)    where EXISTS(select id from "
         "sTaoBao_Trades  WITH(NOLOCK)  where modified BETWEEN " +
         from + " AND" + to + "                and  tradeKey =tid )";
}

TradePage::TradePage(PageServices services, QWidget* parent)
    : QWidget(parent), services_(services) {
  const ChinaTime now = services_.clock.ChinaNow();
  const ChinaTime three_days_ago = AddSeconds(now, -3 * 86400);

  start_date_ = MakeDateField(three_days_ago, this);
  start_time_ = MakeTimeField(now, this);
  end_date_ = MakeDateField(now, this);
  end_time_ = MakeTimeField(now, this);

  status_list_ = new QComboBox(this);
  for (const auto& s : kTradeStatuses)
    status_list_->addItem(QString::fromUtf8(s.caption), QString::fromUtf8(s.key));
  status_list_->setCurrentIndex(kDefaultTradeStatus);

  slice_field_ = new QSpinBox(this);
  slice_field_->setRange(20, 900000);
  slice_field_->setValue(300);

  // Without the running service (a page shown on its own) the downloads have nothing to run on.
  auto history_button = [this](taobao::HistoryKind kind) {
    const QString caption = QString::fromUtf8(taobao::HistoryCaption(kind));
    return services_.actions != nullptr ? new QPushButton(caption, this)
                                        : LaterButton(caption, this);
  };
  download_button_ = history_button(taobao::HistoryKind::kOrders);
  finished_button_ = history_button(taobao::HistoryKind::kFinished);
  generate_button_ = new QPushButton(QStringLiteral("手动生成订单"), this);
  closed_button_ = history_button(taobao::HistoryKind::kClosed);
  stop_button_ = new QPushButton(QStringLiteral("停止"), this);
  stop_button_->setEnabled(false);
  reconcile_button_ = services_.actions != nullptr ? new QPushButton(QStringLiteral("对账"), this)
                                                   : LaterButton(QStringLiteral("对账"), this);
  progress_bar_ = new QProgressBar(this);
  progress_bar_->setRange(0, 1);
  progress_bar_->setValue(0);
  progress_bar_->setTextVisible(false);
  progress_label_ = new QLabel(this);
  refresh_button_ = new QPushButton(QStringLiteral("刷新订单"), this);
  status_label_ = new QLabel(this);

  auto* inputs = new QGridLayout;
  inputs->addWidget(new QLabel(QStringLiteral("开始"), this), 0, 0);
  inputs->addWidget(start_date_, 0, 1);
  inputs->addWidget(start_time_, 0, 2);
  inputs->addWidget(new QLabel(QStringLiteral("交易状态"), this), 0, 3);
  inputs->addWidget(status_list_, 0, 4);
  inputs->addWidget(new QLabel(QStringLiteral("至"), this), 1, 0);
  inputs->addWidget(end_date_, 1, 1);
  inputs->addWidget(end_time_, 1, 2);
  auto* slice = new QHBoxLayout;
  slice->addWidget(new QLabel(QStringLiteral("间隔"), this));
  slice->addWidget(slice_field_);
  slice->addWidget(new QLabel(QStringLiteral("分钟"), this));
  slice->addStretch(1);
  inputs->addLayout(slice, 1, 3, 1, 2);

  auto* buttons = new QGridLayout;
  buttons->addWidget(download_button_, 0, 0);
  buttons->addWidget(finished_button_, 0, 1);
  buttons->addWidget(generate_button_, 0, 2);
  buttons->addWidget(closed_button_, 1, 0);
  buttons->addWidget(refresh_button_, 1, 1);
  buttons->addWidget(stop_button_, 1, 2);
  buttons->addWidget(reconcile_button_, 0, 3);
  auto* progress = new QHBoxLayout;
  progress->addWidget(progress_bar_, 1);
  progress->addWidget(progress_label_, 2);
  buttons->addLayout(progress, 2, 0, 1, 3);

  auto* top = new QHBoxLayout;
  top->addLayout(inputs);
  top->addSpacing(16);
  top->addLayout(buttons);
  top->addStretch(1);
  top->addWidget(status_label_);

  trade_grid_ = new DataGrid(this);
  trade_grid_->SetExportName(QStringLiteral("淘宝交易"));
  trade_grid_->SetCaptions(TradeCaptions());
  trade_grid_->SetVisibleColumns(TradeColumns());
  trade_grid_->SetResult(db::ResultSet{TradeColumns(), {}});

  order_grid_ = new DataGrid(this);
  order_grid_->SetExportName(QStringLiteral("订单商品明细"));
  order_grid_->SetCaptions(OrderCaptions());
  order_grid_->SetVisibleColumns(OrderColumns());
  order_grid_->SetResult(db::ResultSet{WithTradeKey(OrderColumns()), {}});

  link_check_ = new QCheckBox(QStringLiteral("主从单据对应"), this);
  link_check_->setChecked(true);
  auto* detail_head = new QHBoxLayout;
  detail_head->addWidget(new QLabel(QStringLiteral("订单商品明细"), this));
  detail_head->addSpacing(12);
  detail_head->addWidget(link_check_);
  detail_head->addStretch(1);
  auto* detail = new QWidget(this);
  auto* detail_layout = new QVBoxLayout(detail);
  detail_layout->setContentsMargins(0, 0, 0, 0);
  detail_layout->addLayout(detail_head);
  detail_layout->addWidget(order_grid_, 1);

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->addWidget(trade_grid_);
  splitter->addWidget(detail);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(splitter, 1);

  connect(refresh_button_, &QPushButton::clicked, this, &TradePage::RefreshOrders);
  connect(generate_button_, &QPushButton::clicked, this, &TradePage::GenerateOrders);
  connect(download_button_, &QPushButton::clicked, this,
          [this] { RunHistory(taobao::HistoryKind::kOrders); });
  connect(finished_button_, &QPushButton::clicked, this,
          [this] { RunHistory(taobao::HistoryKind::kFinished); });
  connect(closed_button_, &QPushButton::clicked, this,
          [this] { RunHistory(taobao::HistoryKind::kClosed); });
  connect(stop_button_, &QPushButton::clicked, this, &TradePage::StopHistory);
  connect(reconcile_button_, &QPushButton::clicked, this, [this] {
    ReconcileDialog dialog(services_, kit::Window{start(), end()}, this);
    dialog.exec();
  });
  connect(link_check_, &QCheckBox::toggled, this, [this] { ApplyLink(); });
  connect(trade_grid_, &DataGrid::CurrentRowChanged, this, [this] { ApplyLink(); });
}

void TradePage::RefreshOrders() {
  const std::string from = DateText(FieldsTime(start_date_, start_time_));
  const std::string to = DateText(FieldsTime(end_date_, end_time_));
  QueryFill trades = RunPageQuery(services_.db, TradeQuery(from, to), TradeColumns());
  QueryFill orders = RunPageQuery(services_.db, OrderQuery(from, to), WithTradeKey(OrderColumns()));
  // The sub-orders first and unfiltered, so their columns fit the period's texts: re-reading the
  // trades drops the current trade, and the link would leave no sub-order showing to fit to.
  order_grid_->ClearFilter();
  order_grid_->SetResult(std::move(orders.rows));
  trade_grid_->SetResult(std::move(trades.rows));
  if (trade_grid_->CurrentSourceRow() < 0 && trade_grid_->VisibleRows() > 0)
    trade_grid_->SetCurrentRow(0);
  // The rows under the current position may be new ones with the same row number.
  ApplyLink();

  QString status = Q(from + " 00:00:00") + QStringLiteral(" 至 ") + Q(to + " 23:59:59");
  if (!trades.ok) status += QStringLiteral("；交易查询失败：") + Q(trades.error);
  if (!orders.ok) status += QStringLiteral("；订单商品查询失败：") + Q(orders.error);
  status_label_->setText(status);
}

void TradePage::GenerateOrders() {
  const ManualGenerationResult result = RunManualErpGenerationWithReason(services_.db);
  if (result.ok) {
    services_.messenger.Information(QString::fromUtf8(kManualGenerationOk));
  } else {
    // The database's own words say why (a missing procedure, a lost link), as the command does.
    const std::string why = Trim(result.error);
    services_.messenger.Warning(QString::fromUtf8(kManualGenerationFailed) +
                                (why.empty() ? QString() : QStringLiteral("\n") + Q(why)));
  }
}

namespace {

class PageProgress final : public taobao::HistoryObserver {
 public:
  explicit PageProgress(TradePage& page) : page_(page) {}
  void Progress(const taobao::HistoryProgress& progress) override { page_.ShowProgress(progress); }

 private:
  TradePage& page_;
};

}  // namespace

void TradePage::RunHistory(taobao::HistoryKind kind) {
  if (services_.actions == nullptr || running_ != nullptr) return;
  taobao::HistoryRequest request;
  request.kind = kind;
  request.window = kit::Window{start(), end()};
  request.slice_minutes = slice_minutes();
  request.status = status_key();
  taobao::HistoryControl control;
  PageProgress observer(*this);
  taobao::HistoryOutcome out;
  bool worked = false;
  running_ = &control;
  for (QPushButton* b : {download_button_, finished_button_, closed_button_}) b->setEnabled(false);
  stop_button_->setEnabled(true);
  progress_bar_->setRange(0, 1);
  progress_bar_->setValue(0);
  progress_label_->clear();
  // The runtime refuses (with the busy warning) while a pass runs, and holds the busy flag
  // and the busy cursor for the whole download.
  UserActions* actions = services_.actions;
  actions->RunWithShops(
      [&](DownloadContext& ctx, db::ShopRegistry& registry, const db::ResultSet& shops) {
        worked = true;
        out = taobao::RunHistoryDownload(ctx, registry, shops, actions->routines(), request,
                                         &control, &observer);
      });
  running_ = nullptr;
  for (QPushButton* b : {download_button_, finished_button_, closed_button_}) b->setEnabled(true);
  stop_button_->setEnabled(false);
  if (!worked) return;
  switch (out.end) {
    case taobao::HistoryEnd::kRefused:
      services_.messenger.Warning(Q(out.warning));
      progress_label_->clear();
      break;
    case taobao::HistoryEnd::kStopped:
      progress_label_->setText(progress_label_->text() + QStringLiteral("（已停止）"));
      break;
    case taobao::HistoryEnd::kFailed:
      progress_label_->setText(QStringLiteral("出错：") + Q(out.error));
      break;
    case taobao::HistoryEnd::kDone:
      progress_bar_->setRange(0, 1);
      progress_bar_->setValue(1);
      break;
  }
}

void TradePage::StopHistory() {
  if (running_ == nullptr) return;
  running_->RequestStop();
  stop_button_->setEnabled(false);
  progress_label_->setText(progress_label_->text() + QStringLiteral("（正在停止…）"));
}

void TradePage::ShowProgress(const taobao::HistoryProgress& p) {
  // Each shop is one step of the bar, its slices the fractions of the step.
  constexpr int kStep = 1000;
  const int total = p.shops_total > 0 ? p.shops_total : 1;
  int value = p.shops_done * kStep;
  if (p.slices > 0 && p.shops_done < p.shops_total) value += (p.slice - 1) * kStep / p.slices;
  progress_bar_->setRange(0, total * kStep);
  progress_bar_->setValue(value);
  QString text = QStringLiteral("店铺 %1/%2").arg(p.shops_done).arg(p.shops_total);
  if (!p.shop_name.empty()) text += QStringLiteral(" 【") + Q(p.shop_name) + QStringLiteral("】");
  if (p.slices > 0) {
    text += QStringLiteral(" 第%1/%2段 第%3页").arg(p.slice).arg(p.slices).arg(p.page);
  }
  text += QStringLiteral(" 已处理%1条").arg(p.records);
  progress_label_->setText(text);
}

void TradePage::ApplyLink() {
  if (!link_check_->isChecked()) {
    order_grid_->ClearFilter();
    return;
  }
  // No current trade: no sub-order belongs to it.
  std::optional<db::Value> tid = trade_grid_->CurrentValue("tid");
  order_grid_->SetFilter("tradeKey", tid ? tid->AsText() : std::string());
}

ChinaTime TradePage::start() const { return FieldsTime(start_date_, start_time_); }
ChinaTime TradePage::end() const { return FieldsTime(end_date_, end_time_); }

void TradePage::SetPeriod(const ChinaTime& start, const ChinaTime& end) {
  SetFields(start_date_, start_time_, start);
  SetFields(end_date_, end_time_, end);
}

std::string TradePage::status_key() const {
  return status_list_->currentData().toString().toStdString();
}

int TradePage::slice_minutes() const { return slice_field_->value(); }

}  // namespace ob::ui
