// The "操作日志" page: every setting into its control and back, the click reactions of the
// download check boxes, and the browse buttons.
#include "ui/log_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

#include "tests/ui/ui_fakes.h"

namespace ob::ui {
namespace {

// Every key away from its read default, so a key that skips its control shows up.
Settings Unusual() {
  Settings s;
  // These two become the lower bounds of the minute spin boxes. Minute (30) and MinuteRefunds (45)
  // must stay at or above them, 18 and 25, or the spin boxes would clamp the values and the saved
  // file would differ.
  s.server.TaoBaoDownMin = 18;
  s.server.TaoBaoDownMinRefunds = 25;
  s.server.OpenFile1 = "/opt/erp/QXR.Main.exe";
  s.server.OpenFile2 = "/opt/tools/helper";
  s.server.OpenRds = true;
  s.server.IsUseQXR = true;
  s.server.QXRIni = "/opt/erp/qxr.ini";
  s.server.QXRCaption = "乙型";
  s.server.QXRExeCaption = "qxr";
  s.server.YSMonth = "11;12";
  s.server.YSTime = 240;
  s.brindle.Minute = 30;
  s.brindle.MinuteRefunds = 45;
  s.brindle.IncHour = 600;
  s.brindle.TradeRate = true;
  s.brindle.Cycles = 5;
  s.brindle.RefundsTime = true;
  s.brindle.JJRefundsTime = true;
  s.brindle.AutoDown = false;
  s.brindle.NoDownTrade = false;
  s.brindle.AutoFinish = true;
  s.brindle.HourFinish = 1;
  s.brindle.MinuteFinish = 5;
  // The control for this key holds a time, so the text has to come back with its leading zero and
  // seconds.
  s.brindle.AutoDownTime = "08:30:00";
  s.brindle.PageSize = 50;
  s.brindle.IsYSTrade = false;
  s.brindle.IsHCLog = false;
  s.brindle.IsIncLog = false;
  return s;
}

// An unreadable file gives an empty array, so two failed reads would compare equal. Callers assert
// that the save succeeded before they read.
QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class LogPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // The page is sized, shown and exposed before a test body runs, so its controls have their
    // final geometry when ClickBox works out a position from the box's height.
    page_.resize(1000, 600);
    page_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page_));
  }
  std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }
  // A click where a user would click: on the box's indicator.
  static void ClickBox(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  }

  QTemporaryDir dir_;
  // GoogleTest builds a new fixture for each test, so no control state carries over from one test
  // to the next.
  LogPage page_;
};

TEST_F(LogPageTest, EveryKeyPassesThroughItsControlUnchanged) {
  const Settings values = Unusual();
  SettingsFile written(Path("orderbridge.ini"));
  written.WriteServer(values.server);
  written.WriteBrindle(values.brindle);
  written.SetConnectionString("sqlite:/data/erp.db");
  ASSERT_TRUE(written.Save());
  // Taken before the page saves, because SaveTo below writes to this same path.
  const QByteArray before = Bytes(QString::fromStdString(written.path()));

  // A second SettingsFile loads from disk, so the values shown have passed through the file and
  // not just through memory.
  SettingsFile file(written.path());
  ASSERT_TRUE(file.Load());
  Settings read = file.Read();
  page_.Load(read.server, read.brindle);

  // What the user sees.
  EXPECT_EQ(page_.minute()->minimum(), 18);
  EXPECT_EQ(page_.minute()->value(), 30);
  EXPECT_EQ(page_.minute_refunds()->minimum(), 25);
  EXPECT_EQ(page_.minute_refunds()->value(), 45);
  EXPECT_EQ(page_.inc_hour()->value(), 600);
  EXPECT_EQ(page_.cycles()->value(), 5);
  EXPECT_FALSE(page_.auto_down()->isChecked());
  EXPECT_TRUE(page_.refunds_time()->isChecked());
  EXPECT_TRUE(page_.jj_refunds_time()->isChecked());
  EXPECT_TRUE(page_.auto_finish()->isChecked());
  EXPECT_TRUE(page_.trade_rate()->isChecked());
  EXPECT_FALSE(page_.no_down_trade()->isChecked());
  EXPECT_EQ(page_.hour_finish()->value(), 1);
  EXPECT_EQ(page_.minute_finish()->value(), 5);
  EXPECT_EQ(page_.page_size()->value(), 50);
  EXPECT_FALSE(page_.is_ys_trade()->isChecked());
  EXPECT_EQ(page_.ys_month()->text(), "11;12");
  EXPECT_EQ(page_.ys_time()->value(), 240);
  EXPECT_EQ(page_.qxr_caption()->currentText(), "乙型");
  EXPECT_EQ(page_.open_file1()->text(), "/opt/erp/QXR.Main.exe");
  EXPECT_EQ(page_.auto_down_time()->time(), QTime(8, 30, 0));
  EXPECT_TRUE(page_.open_rds()->isChecked());
  EXPECT_TRUE(page_.is_use_qxr()->isChecked());
  EXPECT_FALSE(page_.is_hc_log()->isChecked());
  EXPECT_FALSE(page_.is_inc_log()->isChecked());

  // Written back from the controls: the same file, connection string untouched.
  ASSERT_TRUE(page_.SaveTo(file));
  // Comparing whole files catches a key that its control changes or drops, as well as a lost
  // connection string, which the page has no control for in this test.
  EXPECT_EQ(Bytes(QString::fromStdString(file.path())), before);
}

TEST_F(LogPageTest, UserEditsReachTheFile) {
  SettingsFile file(Path("edited.ini"));
  // The file does not exist yet in the new directory, and Load still has to succeed; Read then
  // gives the defaults.
  ASSERT_TRUE(file.Load());
  Settings s = file.Read();
  page_.Load(s.server, s.brindle);
  page_.minute()->setValue(35);
  page_.ys_month()->setText("5;6");
  page_.qxr_caption()->setCurrentText("丙型");
  // The box is on by default, so one click turns it off, which the reloaded value confirms.
  ClickBox(page_.is_hc_log());
  ASSERT_TRUE(page_.SaveTo(file));

  // Reading through a new object proves that the edits are on disk.
  SettingsFile again(file.path());
  ASSERT_TRUE(again.Load());
  Settings r = again.Read();
  EXPECT_EQ(r.brindle.Minute, 35);
  EXPECT_EQ(r.server.YSMonth, "5;6");
  EXPECT_EQ(r.server.QXRCaption, "丙型");
  EXPECT_FALSE(r.brindle.IsHCLog);
  EXPECT_EQ(r.server.TaoBaoDownMin, 15);  // the spinner's lower bound
}

TEST_F(LogPageTest, LoadingFiresOnlyThePresaleReaction) {
  // The spies are attached before Load, since the signals sent during loading are the subject
  // here.
  QSignalSpy auto_down(&page_, &LogPage::AutoDownClicked);
  QSignalSpy refund(&page_, &LogPage::RefundClicked);
  QSignalSpy presale(&page_, &LogPage::PresaleClicked);
  Settings s;
  s.brindle.AutoDown = true;
  s.brindle.RefundsTime = true;
  s.server.YSTime = 240;
  // Both states must report, so a presale box that loads as off sends its signal too. takeFirst
  // empties the spy, which lets each pass expect a count of 1.
  for (bool presale_on : {true, false}) {
    s.brindle.IsYSTrade = presale_on;
    page_.Load(s.server, s.brindle);
    ASSERT_EQ(presale.count(), 1) << presale_on;
    auto args = presale.takeFirst();
    EXPECT_EQ(args.at(0).toBool(), presale_on);
    EXPECT_EQ(args.at(1).toInt(), 240);
  }
  // These counts cover both loads, although the two boxes were loaded as checked.
  EXPECT_EQ(auto_down.count(), 0);
  EXPECT_EQ(refund.count(), 0);
}

TEST_F(LogPageTest, ClicksReportTheIntervalsOfTheirTimers) {
  Settings s;
  s.brindle.AutoDown = false;
  s.brindle.Minute = 25;
  s.brindle.Cycles = 3;
  s.brindle.RefundsTime = true;
  s.brindle.MinuteRefunds = 40;
  s.server.YSTime = 90;
  page_.Load(s.server, s.brindle);

  // The spies come after Load, which sends a presale signal of its own that would spoil the count
  // of 1 below.
  QSignalSpy auto_down(&page_, &LogPage::AutoDownClicked);
  QSignalSpy refund(&page_, &LogPage::RefundClicked);
  QSignalSpy presale(&page_, &LogPage::PresaleClicked);
  ClickBox(page_.auto_down());
  ClickBox(page_.refunds_time());
  // Changed after loading so that the signal must carry the control's present value, 120, and not
  // the loaded 90.
  page_.ys_time()->setValue(120);
  ClickBox(page_.is_ys_trade());

  ASSERT_EQ(auto_down.count(), 1);
  // The box was loaded off, so the click reports true, followed by Minute and Cycles as loaded.
  EXPECT_EQ(auto_down[0], (QList<QVariant>{true, 25, 3}));
  ASSERT_EQ(refund.count(), 1);
  EXPECT_EQ(refund[0], (QList<QVariant>{false, 40}));
  ASSERT_EQ(presale.count(), 1);
  EXPECT_EQ(presale[0], (QList<QVariant>{false, 120}));  // loaded on, clicked off
  // Setting a box from code is not a click.
  page_.auto_down()->setChecked(false);
  EXPECT_EQ(auto_down.count(), 1);
}

TEST_F(LogPageTest, BrowseStartsInTheFolderOfThePathAndNamesTheProgram) {
  struct Case {
    QPushButton* button;
    QLineEdit* field;
    QString chosen;
    QString exe_caption;  // expected QXRExeCaption afterwards
  };
  page_.qxr_exe_caption()->setText("old");
  // The cases share one page, so their order matters. Only browsing for the first program sets the
  // caption: it goes from old to qxr and then to erpclient, which the last two cases must leave
  // alone.
  const Case cases[] = {
      {page_.browse_open_file1(), page_.open_file1(), "/opt/erp/QXR.Main.exe", "qxr"},
      {page_.browse_open_file1(), page_.open_file1(), "/opt/erp/ErpClient", "erpclient"},
      {page_.browse_open_file2(), page_.open_file2(), "/opt/tools/Helper.exe", "erpclient"},
      {page_.browse_qxr_ini(), page_.qxr_ini(), "/opt/erp/Qxr.ini", "erpclient"},
  };
  for (const Case& c : cases) {
    // The same old path is restored in each pass, so the expected start folder is its directory,
    // /srv/old.
    c.field->setText("/srv/old/prog.exe");
    QString start, filter;
    // The chooser captures locals of this pass by reference, so it must not be called after the
    // pass ends. The next pass, or the cancelling chooser after the loop, replaces it before
    // another click.
    page_.SetFileChooser([&](const QString& s, const QString& f) {
      start = s;
      filter = f;
      return c.chosen;
    });
    QTest::mouseClick(c.button, Qt::LeftButton);
    EXPECT_EQ(start, "/srv/old") << c.chosen.toStdString();
    EXPECT_EQ(filter, kBrowseFilter);
    EXPECT_EQ(c.field->text(), c.chosen);
    EXPECT_EQ(page_.qxr_exe_caption()->text(), c.exe_caption) << c.chosen.toStdString();
  }
  // Cancelling the dialog changes nothing.
  page_.SetFileChooser([](const QString&, const QString&) { return QString(); });
  page_.open_file1()->setText("/srv/old/prog.exe");
  QTest::mouseClick(page_.browse_open_file1(), Qt::LeftButton);
  EXPECT_EQ(page_.open_file1()->text(), "/srv/old/prog.exe");
}

TEST(ExeCaptionOf, FileNameUpToItsFirstDotInLowerCase) {
  // The directory goes first, leaving QXR.Main.EXE; the part before the first dot is QXR, lowered
  // to qxr. A name that starts with a dot has nothing before it and gives an empty caption.
  EXPECT_EQ(ExeCaptionOf("C:/ERP/QXR.Main.EXE"), "qxr");
  EXPECT_EQ(ExeCaptionOf("/opt/erp/ERP客户端.exe"), "erp客户端");
  EXPECT_EQ(ExeCaptionOf("/opt/erp/Client"), "client");
  EXPECT_EQ(ExeCaptionOf("/opt/erp/.hidden"), "");
}

}  // namespace
}  // namespace ob::ui
