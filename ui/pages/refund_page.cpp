#include "ui/pages/refund_page.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "core/text.h"
#include "download/erp_generation.h"
#include "download/paging.h"
#include "ui/data_grid.h"
#include "ui/pages/page_widgets.h"

namespace ob::ui {
namespace {

// The grid's columns and captions. The refund description is stored as Pdesc (desc is a
// reserved word in SQL).
const std::vector<std::pair<std::string, std::string>>& RefundColumns() {
  static const std::vector<std::pair<std::string, std::string>> columns = {
      {"tradeno", "ERP退款单号"},
      {"refund_id", "退款单号"},
      {"tid", "淘宝单号"},
      {"oid", "子订单号"},
      {"buyer_nick", "买家昵称"},
      {"seller_nick", "卖家昵称"},
      {"created", "退款申请日期"},
      {"modified", "修改日期"},
      {"order_status", "退款对应的订单交易状态"},
      {"status", "退款状态"},
      {"good_status", "货物状态"},
      {"has_good_return", "需要退货"},
      {"total_fee", "交易总额"},
      {"refund_fee", "退还金额"},
      {"payment", "支付金额"},
      {"reason", "退款原因"},
      {"Pdesc", "退款说明"},
      {"title", "商品标题"},
      {"shopno", "店铺编码"},
  };
  return columns;
}

std::vector<std::string> RefundColumnNames() {
  std::vector<std::string> names;
  for (const auto& [name, caption] : RefundColumns()) names.push_back(name);
  return names;
}

constexpr const char* kRefundRoutine = "DownloadTaobaoRefunds";

struct StatusEntry {
  const char* caption;
  const char* key;
};
constexpr StatusEntry kRefundStatuses[] = {
    {"买家已经申请退款，等待卖家同意", "WAIT_SELLER_AGREE"},
    {"卖家已经同意退款，等待买家退货", "WAIT_BUYER_RETURN_GOODS"},
    {"买家已经退货，等待卖家确认收货", "WAIT_SELLER_CONFIRM_GOODS"},
    {"卖家拒绝退款", "SELLER_REFUSE_BUYER"},
    {"退款关闭", "CLOSED"},
    {"退款成功", "SUCCESS"},
};

}  // namespace

RefundPage::Period RefundPage::ShownPeriod(const ChinaTime& today) {
  ChinaTime first = AddSeconds(today, -20 * 86400);
  first.day = 1;
  ChinaTime last = today;
  last.day = DaysInMonth(today.year, today.month);
  return {DateText(first) + " 00:00:00", DateText(last) + " 23:59:59"};
}

std::string RefundPage::RefundQuery(const Period& period) {
  return "select * from sTaoBao_RefundsOrder WITH(NOLOCK)  where modified BETWEEN " +
         SqlLiteral(period.from) + " AND" + SqlLiteral(period.to);
}

RefundPage::RefundPage(PageServices services, QWidget* parent)
    : QWidget(parent), services_(services) {
  const ChinaTime now = services_.clock.ChinaNow();
  start_date_ = MakeDateField(AddSeconds(now, -3 * 86400), this);
  start_time_ = MakeTimeField(now, this);
  end_date_ = MakeDateField(now, this);
  end_time_ = MakeTimeField(now, this);

  status_list_ = new QComboBox(this);
  for (const auto& s : kRefundStatuses)
    status_list_->addItem(QString::fromUtf8(s.caption), QString::fromUtf8(s.key));
  status_list_->setCurrentIndex(0);

  // The refund page's own pair: every shop starts at page 1, so the number only shows where
  // a download stands; the size is what each request asks for.
  page_number_ = new QSpinBox(this);
  page_number_->setRange(1, PageCounter::kMaxNumber);
  page_number_->setValue(1);
  page_number_->setReadOnly(true);
  page_number_->setToolTip(QStringLiteral("每个店铺都从第1页开始"));
  page_size_ = new QSpinBox(this);
  page_size_->setRange(kRefundPageBounds.min_size, kRefundPageBounds.max_size);
  page_size_->setValue(40);

  if (CanRun(services_, kRefundRoutine)) {
    download_button_ = new QPushButton(QStringLiteral("获取任意时间段买家退款"), this);
    connect(download_button_, &QPushButton::clicked, this, [this] { DownloadRefunds(); });
  } else {
    download_button_ = LaterButton(QStringLiteral("获取任意时间段买家退款"), this);
  }
  status_label_ = new QLabel(this);
  page_total_label_ = new QLabel(this);

  auto* top = new QHBoxLayout;
  // The fields are the period to download; the grid's own range is said beside it, so the
  // two are never taken for one another.
  top->addWidget(new QLabel(QStringLiteral("下载时段 开始"), this));
  top->addWidget(start_date_);
  top->addWidget(start_time_);
  top->addWidget(new QLabel(QStringLiteral("至"), this));
  top->addWidget(end_date_);
  top->addWidget(end_time_);
  top->addSpacing(12);
  top->addWidget(new QLabel(QStringLiteral("退款状态"), this));
  top->addWidget(status_list_);
  top->addWidget(new QLabel(QStringLiteral("页码"), this));
  top->addWidget(page_number_);
  top->addWidget(new QLabel(QStringLiteral("每页"), this));
  top->addWidget(page_size_);
  top->addWidget(download_button_);
  top->addWidget(page_total_label_);
  top->addStretch(1);
  top->addWidget(status_label_);

  grid_ = new DataGrid(this);
  grid_->SetExportName(QStringLiteral("退款列表"));
  std::map<std::string, std::string> captions(RefundColumns().begin(), RefundColumns().end());
  grid_->SetCaptions(std::move(captions));
  grid_->SetVisibleColumns(RefundColumnNames());
  grid_->SetResult(db::ResultSet{RefundColumnNames(), {}});

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(grid_, 1);
}

void RefundPage::Refresh() {
  const Period period = ShownPeriod(services_.clock.ChinaNow());
  QueryFill fill = RunPageQuery(services_.db, RefundQuery(period), RefundColumnNames());
  grid_->SetResult(std::move(fill.rows));
  grid_->FitColumns();
  QString status = QStringLiteral("列表：") + Q(period.from) + QStringLiteral(" 至 ") +
                   Q(period.to) + QStringLiteral(" 修改的退款");
  if (!fill.ok) status += QStringLiteral("；查询失败：") + Q(fill.error);
  status_label_->setText(status);
}

void RefundPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Un-minimising sends spontaneous shows; only the program showing the page refills it.
  if (!event->spontaneous()) Refresh();
}

ChinaTime RefundPage::start() const { return FieldsTime(start_date_, start_time_); }
ChinaTime RefundPage::end() const { return FieldsTime(end_date_, end_time_); }

void RefundPage::SetPeriod(const ChinaTime& start, const ChinaTime& end) {
  SetFields(start_date_, start_time_, start);
  SetFields(end_date_, end_time_, end);
}
std::string RefundPage::status_key() const {
  return status_list_->currentData().toString().toStdString();
}

std::string RefundPage::DownloadedQuery(const ChinaTime& start, const ChinaTime& end) {
  // The days of the period, whatever the times of the fields.
  return "select * from sTaoBao_RefundsOrder WITH(NOLOCK) where modified BETWEEN " +
         SqlLiteral(DateText(start) + " 00:00:00") + " AND" +
         SqlLiteral(DateText(end) + " 23:59:59");
}

bool RefundPage::DownloadRefunds() {
  if (services_.actions == nullptr) return false;
  RoutineRequest request;
  request.window = kit::Window{start(), end()};
  request.status = status_key();
  request.page_size = page_size_->value();
  request.after_shops = [](DownloadContext& ctx) {
    RunErpGenerationIfEnabled(ctx.options.erp_generation, ErpGenerationForm::kRefundPass, ctx.db,
                              ctx.log, ctx.clock);
  };
  if (!services_.actions->RunRoutine(kRefundRoutine, request, std::nullopt)) return false;
  page_number_->setValue(1);
  QueryFill fill = RunPageQuery(services_.db, DownloadedQuery(start(), end()), RefundColumnNames());
  grid_->SetResult(std::move(fill.rows));
  grid_->FitColumns();
  QString status = QStringLiteral("列表：") + Q(DateText(start()) + " 00:00:00") +
                   QStringLiteral(" 至 ") + Q(DateText(end()) + " 23:59:59") +
                   QStringLiteral(" 修改的退款");
  if (!fill.ok) status += QStringLiteral("；查询失败：") + Q(fill.error);
  status_label_->setText(status);
  return true;
}

void RefundPage::ShowPageTotal(const QString& text) { page_total_label_->setText(text); }

}  // namespace ob::ui
