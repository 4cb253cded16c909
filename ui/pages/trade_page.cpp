#include "ui/pages/trade_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <utility>

#include "core/text.h"
#include "download/erp_generation.h"
#include "ui/data_grid.h"
#include "ui/pages/page_widgets.h"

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

  download_button_ = LaterButton(QStringLiteral("下载订单(最多下载一个月)"), this);
  finished_button_ = LaterButton(QStringLiteral("获取订单(交易成功)"), this);
  generate_button_ = new QPushButton(QStringLiteral("手动生成订单"), this);
  closed_button_ = LaterButton(QStringLiteral("下载关闭订单"), this);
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

  auto* top = new QHBoxLayout;
  top->addLayout(inputs);
  top->addSpacing(16);
  top->addLayout(buttons);
  top->addStretch(1);
  top->addWidget(status_label_);

  trade_grid_ = new DataGrid(this);
  trade_grid_->SetExportName(QStringLiteral("淘宝交易"));
  trade_grid_->SetCaptions({{"shopno", "店铺编码"}, {"tradeno", "ERP订单号"}});
  trade_grid_->SetVisibleColumns(TradeColumns());
  trade_grid_->SetResult(db::ResultSet{TradeColumns(), {}});

  order_grid_ = new DataGrid(this);
  order_grid_->SetExportName(QStringLiteral("订单商品明细"));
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
  connect(link_check_, &QCheckBox::toggled, this, [this] { ApplyLink(); });
  connect(trade_grid_, &DataGrid::CurrentRowChanged, this, [this] { ApplyLink(); });
}

void TradePage::RefreshOrders() {
  const std::string from = DateText(FieldsTime(start_date_, start_time_));
  const std::string to = DateText(FieldsTime(end_date_, end_time_));
  QueryFill trades = RunPageQuery(services_.db, TradeQuery(from, to), TradeColumns());
  QueryFill orders = RunPageQuery(services_.db, OrderQuery(from, to), WithTradeKey(OrderColumns()));
  trade_grid_->SetResult(std::move(trades.rows));
  order_grid_->SetResult(std::move(orders.rows));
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
  if (RunManualErpGeneration(services_.db)) {
    services_.messenger.Information(QString::fromUtf8(kManualGenerationOk));
  } else {
    services_.messenger.Warning(QString::fromUtf8(kManualGenerationFailed));
  }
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
