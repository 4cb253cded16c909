#include "ui/log_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/message_box.h"
#include "ui/qt_activity_log.h"

namespace ob::ui {
namespace {

// Longest interval the spinners offer, in minutes (one day).
constexpr int kMaxIntervalMinutes = 1440;

QSpinBox* Spin(int min, int max, int width = 56) {
  auto* s = new QSpinBox;
  s->setRange(min, max);
  s->setFixedWidth(width);
  return s;
}

QLabel* Label(const char* text) { return new QLabel(QString::fromUtf8(text)); }

// One line of controls, left-aligned.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets) {
  auto* row = new QHBoxLayout;
  row->setSpacing(4);
  for (QWidget* w : widgets) row->addWidget(w);
  row->addStretch(1);
  return row;
}

QPlainTextEdit* Pane() {
  auto* p = new QPlainTextEdit;
  p->setReadOnly(true);
  p->setLineWrapMode(QPlainTextEdit::NoWrap);
  p->setUndoRedoEnabled(false);  // months of lines must not be kept twice
  return p;
}

void SetSpinMinimum(QSpinBox* spin, int min) {
  spin->setRange(min, std::max(min, kMaxIntervalMinutes));
}

}  // namespace

QString ExeCaptionOf(const QString& path) {
  QString name = QFileInfo(path).fileName();
  int dot = name.indexOf(QLatin1Char('.'));
  if (dot >= 0) name.truncate(dot);
  return name.toLower();
}

LogPage::LogPage(QWidget* parent) : QWidget(parent) {
  chooser_ = [this](const QString& start_dir, const QString& filter) {
    return QFileDialog::getOpenFileName(this, QString(), start_dir, filter);
  };

  status_ = new QLabel(QStringLiteral("淘宝店铺数据加解密版本V3.0"));
  status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  status_->setObjectName(QStringLiteral("lblStatus"));

  auto* top = new QGridLayout;
  top->setHorizontalSpacing(6);
  top->setVerticalSpacing(4);
  top->addWidget(BuildOrderGroup(), 0, 0, 2, 1);
  top->addWidget(BuildRefundGroup(), 0, 1);
  top->addWidget(BuildTradeSuccessGroup(), 1, 1);
  top->addWidget(BuildPresaleGroup(), 0, 2);
  top->addWidget(BuildProgramGroup(), 1, 2);
  top->setColumnStretch(2, 1);

  progress_ = Pane();
  progress_->setObjectName(QStringLiteral("memReturn"));
  error_ = Pane();
  error_->setObjectName(QStringLiteral("memError"));
  splitter_ = new QSplitter(Qt::Vertical);
  splitter_->addWidget(progress_);
  splitter_->addWidget(error_);
  splitter_->setStretchFactor(0, 3);
  splitter_->setStretchFactor(1, 1);
  splitter_->setChildrenCollapsible(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 4);
  layout->setSpacing(4);
  layout->addWidget(status_);
  layout->addLayout(top);
  layout->addWidget(splitter_, 1);

  log_ = new QtActivityLog(progress_, error_, status_, this);

  connect(auto_down_, &QCheckBox::clicked, this, [this](bool checked) {
    emit AutoDownClicked(checked, minute_->value(), cycles_->value());
  });
  connect(refunds_time_, &QCheckBox::clicked, this,
          [this](bool checked) { emit RefundClicked(checked, minute_refunds_->value()); });
  connect(is_ys_trade_, &QCheckBox::clicked, this,
          [this](bool checked) { emit PresaleClicked(checked, ys_time_->value()); });
  connect(browse1_, &QPushButton::clicked, this, [this] { Browse(open_file1_); });
  connect(browse2_, &QPushButton::clicked, this, [this] { Browse(open_file2_); });
  connect(browse_ini_, &QPushButton::clicked, this, [this] { Browse(qxr_ini_); });
  WatchEdits();

  Load(ServerSettings{}, BrindleSettings{});
}

LogPage::~LogPage() = default;

QWidget* LogPage::BuildOrderGroup() {
  auto* box = new QGroupBox(QStringLiteral("订单"));
  auto_down_ = new QCheckBox(QStringLiteral("下载订单，(按卖出"));
  inc_hour_ = Spin(1, 1440, 64);
  inc_hour_->setToolTip(QStringLiteral("不能超过1天，也就是24小时"));
  cycles_ = Spin(1, 600, 48);
  minute_ = Spin(15, kMaxIntervalMinutes);
  page_size_ = Spin(10, 50, 48);
  no_down_trade_ = new QCheckBox(QStringLiteral("每天"));
  hour_finish_ = Spin(0, 24, 44);
  minute_finish_ = Spin(0, 24, 44);
  is_hc_log_ = new QCheckBox(QStringLiteral("回传订单日志"));
  is_inc_log_ = new QCheckBox(QStringLiteral("只回传新订单"));
  // A time of day that settings files written by earlier installations keep for an unused
  // feature; stored, never shown.
  auto_down_time_ = new QTimeEdit;
  auto_down_time_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  auto_down_time_->setVisible(false);

  auto* v = new QVBoxLayout(box);
  v->setSpacing(3);
  v->addLayout(Row({auto_down_, inc_hour_, Label("分钟的增量数据)  超时"), cycles_, Label("秒")}));
  v->addLayout(Row({Label("定时"), minute_, Label("分钟"), Label("每页"), page_size_}));
  v->addLayout(
      Row({no_down_trade_, hour_finish_, Label("点至"), minute_finish_, Label("点不下载订单")}));
  v->addLayout(Row({is_hc_log_, is_inc_log_}));
  v->addWidget(auto_down_time_);
  v->addStretch(1);
  return box;
}

QWidget* LogPage::BuildRefundGroup() {
  auto* box = new QGroupBox(QStringLiteral("退款"));
  refunds_time_ = new QCheckBox(QStringLiteral("下载买家申请退款(待卖家同意)"));
  minute_refunds_ = Spin(15, kMaxIntervalMinutes);
  jj_refunds_time_ = new QCheckBox(QStringLiteral("卖家拒绝退款(买家再申请)"));
  auto* v = new QVBoxLayout(box);
  v->setSpacing(3);
  v->addLayout(Row({refunds_time_}));
  v->addLayout(Row({Label("定时"), minute_refunds_, Label("分钟"), jj_refunds_time_}));
  v->addStretch(1);
  return box;
}

QWidget* LogPage::BuildTradeSuccessGroup() {
  auto* box = new QGroupBox(QStringLiteral("交易成功"));
  auto_finish_ = new QCheckBox(QStringLiteral("同步交易完成订单"));
  trade_rate_ = new QCheckBox(QStringLiteral("下载淘宝买家评价"));
  pool_count_ = new QLineEdit(QStringLiteral("0"));
  pool_count_->setReadOnly(true);
  pool_count_->setFixedWidth(44);
  pool_count_->setToolTip(QStringLiteral("数据库连接数"));
  store_encrypted_ = new QCheckBox(QStringLiteral("加密存储客户信息"));
  // Shows the ERP's own setting; the user cannot change it here.
  store_encrypted_->setAttribute(Qt::WA_TransparentForMouseEvents);
  store_encrypted_->setFocusPolicy(Qt::NoFocus);
  auto* v = new QVBoxLayout(box);
  v->setSpacing(3);
  v->addLayout(Row({auto_finish_, trade_rate_}));
  v->addLayout(Row({Label("连接数"), pool_count_, store_encrypted_}));
  v->addStretch(1);
  return box;
}

QWidget* LogPage::BuildPresaleGroup() {
  auto* box = new QGroupBox(QStringLiteral("预售"));
  is_ys_trade_ = new QCheckBox(QStringLiteral("只下载"));
  ys_month_ = new QLineEdit;
  ys_month_->setMinimumWidth(130);
  ys_time_ = Spin(30, 500);
  auto* v = new QVBoxLayout(box);
  v->setSpacing(3);
  v->addLayout(Row({is_ys_trade_, ys_month_, Label("月份预售，多月用分号隔开")}));
  v->addLayout(Row({Label("定时"), ys_time_, Label("分钟")}));
  v->addStretch(1);
  return box;
}

QWidget* LogPage::BuildProgramGroup() {
  auto* box = new QGroupBox(QStringLiteral("ERP"));
  auto path = [] {
    auto* e = new QLineEdit;
    e->setMinimumWidth(160);
    return e;
  };
  auto browse = [] {
    auto* b = new QPushButton(QStringLiteral("..."));
    b->setFixedWidth(28);
    return b;
  };
  open_file1_ = path();
  open_file2_ = path();
  qxr_ini_ = path();
  browse1_ = browse();
  browse2_ = browse();
  browse_ini_ = browse();
  qxr_exe_caption_ = new QLineEdit;
  qxr_exe_caption_->setFixedWidth(90);
  qxr_caption_ = new QComboBox;
  qxr_caption_->addItems({QStringLiteral("甲型"), QStringLiteral("乙型"), QStringLiteral("丙型")});
  open_rds_ = new QCheckBox(QStringLiteral("Rds下载"));
  is_use_qxr_ = new QCheckBox(QStringLiteral("每隔3分钟执行一次生成订单"));

  auto* g = new QGridLayout(box);
  g->setHorizontalSpacing(4);
  g->setVerticalSpacing(3);
  g->addWidget(Label("被控软件"), 0, 0);
  g->addWidget(open_file1_, 0, 1);
  g->addWidget(browse1_, 0, 2);
  g->addWidget(Label("EXE名称"), 0, 3);
  g->addWidget(qxr_exe_caption_, 0, 4);
  g->addWidget(Label("打开程序"), 1, 0);
  g->addWidget(open_file2_, 1, 1);
  g->addWidget(browse2_, 1, 2);
  g->addWidget(Label("下载版本"), 1, 3);
  g->addWidget(qxr_caption_, 1, 4);
  g->addWidget(Label("配置文件"), 2, 0);
  g->addWidget(qxr_ini_, 2, 1);
  g->addWidget(browse_ini_, 2, 2);
  auto* flags = new QHBoxLayout;
  flags->addWidget(open_rds_);
  flags->addWidget(is_use_qxr_);
  flags->addStretch(1);
  g->addLayout(flags, 3, 0, 1, 5);
  g->setColumnStretch(1, 1);
  return box;
}

void LogPage::WatchEdits() {
  auto edited = [this] {
    if (!loading_) emit Edited();
  };
  for (QSpinBox* s : {inc_hour_, cycles_, minute_, page_size_, hour_finish_, minute_finish_,
                      minute_refunds_, ys_time_}) {
    connect(s, &QSpinBox::valueChanged, this, edited);
  }
  for (QCheckBox* c :
       {auto_down_, no_down_trade_, is_hc_log_, is_inc_log_, refunds_time_, jj_refunds_time_,
        auto_finish_, trade_rate_, is_ys_trade_, open_rds_, is_use_qxr_}) {
    connect(c, &QCheckBox::toggled, this, edited);
  }
  for (QLineEdit* e : {ys_month_, open_file1_, open_file2_, qxr_ini_, qxr_exe_caption_}) {
    connect(e, &QLineEdit::textChanged, this, edited);
  }
  connect(qxr_caption_, &QComboBox::currentTextChanged, this, edited);
}

void LogPage::Browse(QLineEdit* field) {
  const QString current = field->text().trimmed();
  const QString start = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
  const QString chosen = chooser_(start, QString::fromUtf8(kBrowseFilter));
  if (chosen.isEmpty()) return;
  field->setText(chosen);
  if (field == open_file1_) qxr_exe_caption_->setText(ExeCaptionOf(chosen));
}

void LogPage::Load(const ServerSettings& server, const BrindleSettings& b) {
  loading_ = true;
  SetSpinMinimum(minute_, server.TaoBaoDownMin);
  SetSpinMinimum(minute_refunds_, server.TaoBaoDownMinRefunds);
  open_file1_->setText(Q(server.OpenFile1));
  open_file2_->setText(Q(server.OpenFile2));
  open_rds_->setChecked(server.OpenRds);
  is_use_qxr_->setChecked(server.IsUseQXR);
  qxr_ini_->setText(Q(server.QXRIni));
  // An edition this list does not know is kept as it was, so saving does not change it.
  const QString edition = Q(server.QXRCaption);
  if (qxr_caption_->findText(edition) < 0) qxr_caption_->addItem(edition);
  qxr_caption_->setCurrentText(edition);
  qxr_exe_caption_->setText(Q(server.QXRExeCaption));
  ys_month_->setText(Q(server.YSMonth));
  ys_time_->setValue(server.YSTime);

  minute_->setValue(b.Minute);
  minute_refunds_->setValue(b.MinuteRefunds);
  inc_hour_->setValue(b.IncHour);
  trade_rate_->setChecked(b.TradeRate);
  cycles_->setValue(b.Cycles);
  // setChecked is not a click: these two change no timer while loading.
  refunds_time_->setChecked(b.RefundsTime);
  jj_refunds_time_->setChecked(b.JJRefundsTime);
  auto_down_->setChecked(b.AutoDown);
  no_down_trade_->setChecked(b.NoDownTrade);
  auto_finish_->setChecked(b.AutoFinish);
  hour_finish_->setValue(b.HourFinish);
  minute_finish_->setValue(b.MinuteFinish);
  QTime t = QTime::fromString(Q(b.AutoDownTime), QStringLiteral("H:mm:ss"));
  auto_down_time_->setTime(t.isValid() ? t : QTime(0, 0));
  page_size_->setValue(b.PageSize);
  is_ys_trade_->setChecked(b.IsYSTrade);
  is_hc_log_->setChecked(b.IsHCLog);
  is_inc_log_->setChecked(b.IsIncLog);
  loading_ = false;
  // The presale box reacts to loading as to a click.
  emit PresaleClicked(is_ys_trade_->isChecked(), ys_time_->value());
}

ServerSettings LogPage::ServerValues() const {
  ServerSettings s;
  s.TaoBaoDownMin = minute_->minimum();
  s.TaoBaoDownMinRefunds = minute_refunds_->minimum();
  s.OpenFile1 = open_file1_->text().toStdString();
  s.OpenFile2 = open_file2_->text().toStdString();
  s.OpenRds = open_rds_->isChecked();
  s.IsUseQXR = is_use_qxr_->isChecked();
  s.QXRIni = qxr_ini_->text().toStdString();
  s.QXRCaption = qxr_caption_->currentText().toStdString();
  s.QXRExeCaption = qxr_exe_caption_->text().toStdString();
  s.YSMonth = ys_month_->text().toStdString();
  s.YSTime = ys_time_->value();
  return s;
}

BrindleSettings LogPage::BrindleValues() const {
  BrindleSettings b;
  b.Minute = minute_->value();
  b.MinuteRefunds = minute_refunds_->value();
  b.IncHour = inc_hour_->value();
  b.TradeRate = trade_rate_->isChecked();
  b.Cycles = cycles_->value();
  b.RefundsTime = refunds_time_->isChecked();
  b.JJRefundsTime = jj_refunds_time_->isChecked();
  b.AutoDown = auto_down_->isChecked();
  b.NoDownTrade = no_down_trade_->isChecked();
  b.AutoFinish = auto_finish_->isChecked();
  b.HourFinish = hour_finish_->value();
  b.MinuteFinish = minute_finish_->value();
  b.AutoDownTime = auto_down_time_->time().toString(QStringLiteral("HH:mm:ss")).toStdString();
  b.PageSize = page_size_->value();
  b.IsYSTrade = is_ys_trade_->isChecked();
  b.IsHCLog = is_hc_log_->isChecked();
  b.IsIncLog = is_inc_log_->isChecked();
  b.ADOConnection.clear();
  return b;
}

Status LogPage::SaveTo(SettingsFile& file) const {
  file.WriteServer(ServerValues());
  file.WriteBrindle(BrindleValues());
  return file.Save();
}

void LogPage::SetPoolCount(int count) { pool_count_->setText(QString::number(count)); }

void LogPage::SetStoreEncrypted(bool on) { store_encrypted_->setChecked(on); }

}  // namespace ob::ui
