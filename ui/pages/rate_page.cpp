#include "ui/pages/rate_page.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "ui/data_grid.h"
#include "ui/grid_captions.h"
#include "ui/pages/page_widgets.h"

namespace ob::ui {
namespace {

constexpr const char* kRateRoutine = "DownloadTradeRates";

// What a failed open still shows: the columns of sTaoBao_Item.
const std::vector<std::string>& ItemColumns() {
  static const std::vector<std::string> columns = {
      "shopno",         "num_iid",     "title",        "nick",         "type",
      "valid_thru",     "outer_id",    "cid",          "seller_cids",  "props",
      "pic_url",        "num",         "list_time",    "delist_time",  "price",
      "has_discount",   "has_invoice", "has_warranty", "has_showcase", "modified",
      "approve_status", "postage_id",  "is_virtual",   "is_taobao",    "is_ex"};
  return columns;
}

}  // namespace

RatePage::RatePage(PageServices services, QWidget* parent) : QWidget(parent), services_(services) {
  const ChinaTime now = services_.clock.ChinaNow();
  start_date_ = MakeDateField(AddSeconds(now, -30 * 86400), this);
  start_time_ = MakeTimeField(now, this);
  end_date_ = MakeDateField(now, this);
  end_time_ = MakeTimeField(now, this);
  if (CanRun(services_, kRateRoutine)) {
    download_button_ = new QPushButton(QStringLiteral("下载淘宝评价"), this);
    connect(download_button_, &QPushButton::clicked, this, [this] { DownloadRates(); });
  } else {
    download_button_ = LaterButton(QStringLiteral("下载淘宝评价"), this);
  }
  status_label_ = new QLabel(this);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("开始"), this));
  top->addWidget(start_date_);
  top->addWidget(start_time_);
  top->addWidget(new QLabel(QStringLiteral("至"), this));
  top->addWidget(end_date_);
  top->addWidget(end_time_);
  top->addSpacing(12);
  top->addWidget(download_button_);
  top->addStretch(1);
  top->addWidget(status_label_);

  grid_ = new DataGrid(this);
  grid_->SetExportName(QStringLiteral("淘宝宝贝"));
  grid_->SetCaptions(ItemCaptions());
  grid_->SetResult(db::ResultSet{ItemColumns(), {}});

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(grid_, 1);
}

void RatePage::Refresh() {
  QueryFill fill = RunPageQuery(services_.db, kItemQuery, ItemColumns());
  grid_->SetResult(std::move(fill.rows));
  grid_->FitColumns();
  status_label_->setText(fill.ok ? QString() : QStringLiteral("查询失败：") + Q(fill.error));
}

void RatePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) Refresh();
}

ChinaTime RatePage::start() const { return FieldsTime(start_date_, start_time_); }
ChinaTime RatePage::end() const { return FieldsTime(end_date_, end_time_); }

void RatePage::SetPeriod(const ChinaTime& start, const ChinaTime& end) {
  SetFields(start_date_, start_time_, start);
  SetFields(end_date_, end_time_, end);
}

bool RatePage::DownloadRates() {
  if (services_.actions == nullptr) return false;
  RoutineRequest request;
  request.window = kit::Window{start(), end()};
  return services_.actions->RunRoutine(kRateRoutine, request, std::nullopt);
}

}  // namespace ob::ui
