// Start-up and the windows as they stand before any command: captions,
// sizes, the grid's titles, the menu, About and Help.
#include "apptest.h"

#include "splashform.h"
#include "startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <QTest>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <QSet>
#include <QToolTip>

namespace {

// Runs without the AppTest fixture, so the test builds the global windows itself and takes them
// down at the end. StartUp has to return with the splash already freed and its pointer cleared.
TEST(StartUp, BuildsTheThreeWindowsHiddenAndFreesTheSplash)
{
    StartUp(*qApp);
    ASSERT_NE(Form1, nullptr);
    ASSERT_NE(Form2, nullptr);
    ASSERT_NE(Form3, nullptr);
    EXPECT_EQ(SplashForm, nullptr);
    // The casts give the braced list one element type; three different form pointers would not
    // deduce.
    for (QWidget* w : {static_cast<QWidget*>(Form1), static_cast<QWidget*>(Form2), static_cast<QWidget*>(Form3)})
        EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(HelpFile, QStringLiteral("QXNNTP.HLP"));
    EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase), QColor(0, 255, 255));
    EXPECT_EQ(qApp->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 1000);
    const QStringList titles{"#", "Subject", "Sender", "Date", "Lines"};
    for (int col = 0; col < 5; ++col)
        EXPECT_EQ(Form1->StringGrid1->model()->headerData(col, Qt::Horizontal).toString(), titles[col]);
    // The next test reads a non-null Form1 at the first paint as proof that the windows came
    // before the splash, so no window pointer may stay set from here.
    DestroyForms();
}

// Watches the splash through the whole start-up: when its picture is first
// painted, whether the main window existed then, and when it is hidden.
class TSplashWatch : public QObject {
public:
    // Installed on the application, this sees an event before its receiver does. It only records
    // what it sees, and finds the splash through the global pointer because StartUp creates and
    // frees it internally.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Receivers can be plain objects or native windows too; for those the cast gives null and
        // the event is ignored.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (SplashForm && widget && widget->window() == SplashForm) {
            // An elapsed timer is invalid until started, so the last condition lets only the first
            // paint of the picture through. Later repaints neither restart the clock nor overwrite
            // the two flags.
            if (event->type() == QEvent::Paint && widget == SplashForm->Image1 && !Painted.isValid()) {
                Painted.start();
                FormsExisted = Form1 != nullptr;
                // The native window handle is null until the window has been created, hence the
                // check before asking whether it is exposed.
                Exposed = SplashForm->windowHandle() && SplashForm->windowHandle()->isExposed();
            }
            // Only the form's own Hide counts, since its children get Hide events as well. A hide
            // before any paint is ignored, and the first one recorded stands.
            if (event->type() == QEvent::Hide && widget == SplashForm && Painted.isValid() && ShownMs < 0)
                ShownMs = Painted.elapsed();
        }
        // False passes the event on; true would swallow it and the splash would never be drawn.
        return false;
    }
    // Both a clock and a flag: valid means that the picture has been painted.
    QElapsedTimer Painted;
    // Starts at the failing value, so only a recorded paint can turn it false.
    bool FormsExisted = true;
    bool Exposed = false;
    // Milliseconds from first paint to hide; -1 means no hide was seen and also fails the lower
    // bound in the test.
    qint64 ShownMs = -1;
};

TEST(StartUp, TheSplashIsPaintedFirstAndStaysAboutASecond)
{
    TSplashWatch watch;
    qApp->installEventFilter(&watch);
    QElapsedTimer total;
    total.start();
    StartUp(*qApp);
    // Read before the windows are destroyed, so that teardown is not counted.
    const qint64 totalMs = total.elapsed();
    // The filter comes off before DestroyForms, so events from the teardown cannot reach it.
    qApp->removeEventFilter(&watch);
    DestroyForms();
    // Checked only after the cleanup, because a failed ASSERT leaves the test at once and would
    // otherwise leave the windows behind.
    ASSERT_TRUE(watch.Painted.isValid()) << "the splash picture was never painted";
    EXPECT_FALSE(watch.FormsExisted) << "painted only after the windows were created";
    EXPECT_TRUE(watch.Exposed);
    // Counted from the first paint, not from the call to show, with 50 ms of slack below the full
    // second.
    EXPECT_GE(watch.ShownMs, 950);
    // This bound covers the whole of StartUp, the building of the windows included.
    EXPECT_LT(totalMs, 5000);
}

TEST(StartUp, TheSplashPictureIs305By105In256Colours)
{
    const QImage picture = SplashPicture();
    EXPECT_EQ(picture.size(), QSize(305, 105));
    EXPECT_EQ(picture.format(), QImage::Format_Indexed8);
    EXPECT_LE(picture.colorCount(), 256);
    // Drawn, not blank: it uses many of its colours.
    QSet<int> used;
    // Every third pixel both ways gives 102 by 35, or 3570 samples. pixelIndex needs an indexed
    // image, which the format check above establishes.
    for (int y = 0; y < picture.height(); y += 3)
        for (int x = 0; x < picture.width(); x += 3)
            used.insert(picture.pixelIndex(x, y));
    EXPECT_GT(used.size(), 20);
    TSplashForm splash;
    // The picture starts at 8, 8, which leaves 322 - 313 = 9 pixels at the right and 121 - 113 = 8
    // at the bottom.
    EXPECT_EQ(splash.size(), QSize(322, 121));
    EXPECT_EQ(splash.Image1->geometry(), QRect(8, 8, 305, 105));
}

using Windows = AppTest;

TEST_F(Windows, MainWindowHasItsControlsAndTexts)
{
    // A child of a hidden window is never visible, so the lock label's check below would prove
    // nothing unless the window were shown first.
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
    EXPECT_EQ(Form1->windowTitle(), "Form1");
    EXPECT_EQ(Form1->width(), 588);
    EXPECT_EQ(Form1->font().pointSize(), 8);
    const std::pair<QPushButton*, QString> buttons[] = {
        {Form1->BitBtn4, "Configure News Server"}, {Form1->BitBtn5, "Abort"}, {Form1->PostBtn, "Post"},
        {Form1->BitBtn6, "Update NewsGroupList"},  {Form1->BitBtn1, "Connect to NewsGroup"},
        {Form1->BitBtn2, "Next"},                  {Form1->BitBtn3, "Previous"},
    };
    for (const auto& [button, caption] : buttons) {
        EXPECT_EQ(button->text(), caption);
        EXPECT_TRUE(button->isEnabled());
    }
    EXPECT_EQ(Form1->BitBtn4->geometry(), QRect(49, 4, 137, 25));
    EXPECT_EQ(Form1->BitBtn6->geometry(), QRect(337, 4, 136, 25));
    EXPECT_EQ(Form1->Edit1->geometry(), QRect(217, 6, 320, 21));
    EXPECT_EQ(Form1->Edit1->text(), "comp.lang.tessel.korrin.components");
    EXPECT_EQ(Form1->Label1->text(), "");
    EXPECT_EQ(Form1->ComboBox1->currentText(), "Attachments");
    // The caption seen in the box is therefore not an item: the list itself holds nothing.
    EXPECT_EQ(Form1->ComboBox1->count(), 0);
    EXPECT_EQ(Form1->Panel10->Caption(), "");
    EXPECT_EQ(Form1->Panel1->height(), 33);
    EXPECT_EQ(Form1->Panel3->height(), 112);
    EXPECT_EQ(Form1->Panel6->width(), 84);
    EXPECT_EQ(Form1->Panel9->width(), 165);
    // The server's panel at the right end of the status row, empty (no
    // server yet) and without the lock.
    EXPECT_EQ(Form1->Panel12->geometry().right(), Form1->Panel8->width() - 1);
    EXPECT_EQ(Form1->ServerLabel1->text(), "");
    EXPECT_FALSE(Form1->LockLabel1->isVisible());
    EXPECT_EQ(Form1->SaveAsBtn->text(), "Save as...");
    EXPECT_FALSE(Form1->SaveAsBtn->isEnabled()); // no attachment yet
    EXPECT_EQ(Form1->Panel4->height(), 122); // what is left at design size

    // The list: empty, titled, the given widths.
    EXPECT_EQ(Form1->StringGrid1->RowCount(), 0);
    const QStringList titles{"#", "Subject", "Sender", "Date", "Lines"};
    const int widths[] = {52, 200, 150, 100, 40};
    // Titles and widths are matched by column index; a new or moved column needs both arrays and
    // the bound changed together.
    for (int col = 0; col < 5; ++col) {
        EXPECT_EQ(Form1->StringGrid1->model()->headerData(col, Qt::Horizontal).toString(), titles[col]);
        EXPECT_EQ(Form1->StringGrid1->ColWidths(col), widths[col]);
    }

    // The menu: File with the server, the downloads folder, the cache and
    // Exit; View
    // of the list; the answers to the article shown and reading; the
    // subscribed groups; About and Help on the bar itself.
    const auto bar = Form1->MainMenu1->actions();
    // The sizes are asserted, here and for the submenus read by index, because a shorter list
    // would make the subscripts below run past its end.
    ASSERT_EQ(bar.size(), 6);
    EXPECT_EQ(bar[0]->text(), "&File");
    const auto file = bar[0]->menu()->actions();
    ASSERT_EQ(file.size(), 5);
    EXPECT_EQ(file[0], Form1->Server1);
    EXPECT_EQ(Form1->Server1->text(), "&Server...");
    EXPECT_EQ(file[1], Form1->DownloadsFolder1);
    EXPECT_EQ(Form1->DownloadsFolder1->text(), "&Downloads Folder...");
    EXPECT_EQ(file[2], Form1->ClearCache1);
    EXPECT_EQ(Form1->ClearCache1->text(), "&Clear Cache...");
    EXPECT_TRUE(file[3]->isSeparator());
    EXPECT_EQ(file[4], Form1->Exit1);
    EXPECT_EQ(Form1->Exit1->text(), "E&xit");
    EXPECT_EQ(bar[1]->menu(), Form1->View1);
    EXPECT_EQ(bar[1]->text(), "&View");
    // Comparing whole lists fixes the order as well and fails on an extra entry.
    EXPECT_EQ(Form1->View1->actions(), (QList<QAction*>{Form1->Threads1, Form1->AllHeaders1}));
    EXPECT_EQ(bar[2]->menu(), Form1->Article1);
    EXPECT_EQ(bar[2]->text(), "&Article");
    const auto article = Form1->Article1->actions();
    ASSERT_EQ(article.size(), 8);
    // The eight entries are two answers at 0 and 1, a separator at 2, three reading commands at 3
    // to 5, a separator at 6 and the last command at 7. Inserting one shifts every index after it.
    EXPECT_EQ(article.mid(0, 2), (QList<QAction*>{Form1->FollowUp1, Form1->ReplyByMail1}));
    EXPECT_TRUE(article[2]->isSeparator());
    EXPECT_EQ(article.mid(3, 3), (QList<QAction*>{Form1->NextUnread1, Form1->ToggleRead1, Form1->MarkGroupRead1}));
    EXPECT_TRUE(article[6]->isSeparator());
    EXPECT_EQ(article[7], Form1->Prefetch1);
    EXPECT_EQ(Form1->FollowUp1->text(), "&Follow Up");
    EXPECT_EQ(Form1->ReplyByMail1->text(), "&Reply by Mail");
    // A bare key without a modifier, like M below.
    EXPECT_EQ(Form1->NextUnread1->shortcut(), QKeySequence(Qt::Key_Space));
    EXPECT_EQ(Form1->ToggleRead1->shortcut(), QKeySequence(Qt::Key_M));
    EXPECT_EQ(bar[3]->menu(), Form1->Groups1);
    EXPECT_EQ(bar[3]->text(), "&Groups");
    EXPECT_EQ(bar[4], Form1->About1);
    EXPECT_EQ(Form1->About1->text(), "&About");
    EXPECT_EQ(bar[5], Form1->Help2);
    EXPECT_EQ(Form1->Help2->text(), "&Help");
    // The ampersand in a caption only makes an Alt mnemonic; it does not set shortcut(), which
    // stays empty here.
    for (QAction* a : {Form1->Exit1, Form1->About1, Form1->Help2})
        EXPECT_TRUE(a->shortcut().isEmpty());

    // The component's stored settings.
    EXPECT_EQ(nntp().Port(), 119);
    EXPECT_EQ(nntp().Host(), "");
    // Copied into a plain vector for the comparison. Both calls must return the same list object,
    // since begin and end taken from two copies would not form a range.
    EXPECT_EQ(std::vector<std::string>(nntp().PostMessage().begin(), nntp().PostMessage().end()),
              std::vector<std::string>{"sd"});
}

TEST_F(Windows, WindowsAreCentredOnTheScreenByTheirOuterSize)
{
    const QRect s = QGuiApplication::primaryScreen()->geometry();
    // pos() includes the window frame, so the outer size is used: 596 across against the 588 of
    // the client area. On a 1024 by 768 screen this gives 214, 159. The full screen geometry
    // counts, not the area left free by task bars.
    EXPECT_EQ(Form1->pos(), QPoint((s.width() - 596) / 2, (s.height() - 450) / 2));
    // The post window is 64 taller than at design size: its attachment list
    // shows five lines.
    EXPECT_EQ(Form2->pos(), QPoint((s.width() - 437) / 2, (s.height() - 408) / 2));
    EXPECT_EQ(Form3->pos(), QPoint((s.width() - 435) / 2, (s.height() - 300) / 2));
}

TEST_F(Windows, PostAndListWindowsHaveTheirControls)
{
    EXPECT_EQ(Form2->windowTitle(), "Form2");
    const QLineEdit* edits[] = {Form2->Edit1, Form2->Edit2, Form2->Edit3, Form2->Edit4, Form2->Edit5, Form2->Edit6};
    const QLabel* labels[] = {Form2->Label1, Form2->Label2, Form2->Label3, Form2->Label4, Form2->Label5, Form2->Label6};
    const QString texts[] = {TForm2::kPlaceholderAddress, "Test of Quellmark Korrin NNTP Component",
                             TForm2::kPlaceholderAddress, "Comp.test", "world", "Unknown Company"};
    const QString captions[] = {"From", "Subject", "ReplyTo", "Newsgroups", "Distribution", "Organization"};
    // Rows are 24 apart and labels sit 4 lower than their edits. For i = 5 the edit starts at 6 +
    // 120 = 126 and ends above 147, just clear of the attachment list at 150.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(edits[i]->text(), texts[i]);
        EXPECT_EQ(edits[i]->geometry(), QRect(106, 6 + 24 * i, 280, 21));
        EXPECT_EQ(edits[i]->palette().color(QPalette::Base), QColor(255, 255, 192));
        EXPECT_EQ(labels[i]->text(), captions[i]);
        EXPECT_EQ(labels[i]->pos(), QPoint(40, 10 + 24 * i));
    }
    EXPECT_EQ(Form2->BitBtn2->text(), "Attach:");
    EXPECT_EQ(Form2->BitBtn1->text(), "Post");
    // geometry() is relative to the button's own parent, so these numbers cannot be compared with
    // those of widgets that have another parent.
    EXPECT_EQ(Form2->BitBtn1->geometry(), QRect(177, 8, 75, 25));
    EXPECT_EQ(Form2->Memo2->geometry(), QRect(104, 150, 281, 92));
    EXPECT_EQ(Form2->BitBtn3->text(), "Remove");
    EXPECT_EQ(Form2->BitBtn3->geometry(), QRect(24, 181, 75, 25));
    EXPECT_EQ(Form2->Memo2->toPlainText(), "");
    EXPECT_EQ(Form2->Memo1->toPlainText(), "Just a Test");
    EXPECT_EQ(Form2->Memo1->palette().color(QPalette::Base), QColor(255, 255, 192));

    EXPECT_EQ(Form3->windowTitle(), "Form3");
    EXPECT_EQ(Form3->ListBox1->count(), 0);
    EXPECT_EQ(Form3->ListBox1->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST_F(Windows, AboutShowsItsLinesJoinedByCrLf)
{
    // trigger() runs the connected action before it returns, so the message is already recorded on
    // the next line.
    Form1->About1->trigger();
    ASSERT_EQ(dialogs.Messages.size(), 1);
    // Splitting on the exact pair means that a lone LF would leave lines joined and make the count
    // wrong. Empty parts are kept, which is how the two blank lines show up below.
    const QStringList lines = dialogs.Messages[0].split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 6);
    EXPECT_FALSE(lines[0].isEmpty());
    EXPECT_EQ(lines.mid(1), (QStringList{"", "Component: QXNNTP", "Version: 3.1.2", "", "Component Demonstration Program"}));
}

TEST_F(Windows, HelpShowsTheFileWhenThereAndSaysSoWhenMissing)
{
    // A relative name, looked up in the current folder. The first half of the test needs that
    // folder to hold no such file.
    HelpFile = QStringLiteral("QXNNTP.HLP");
    Form1->Help2->trigger();
    ASSERT_EQ(dialogs.Messages.size(), 1);
    EXPECT_TRUE(dialogs.Messages[0].contains("QXNNTP.HLP")) << dialogs.Messages[0].toStdString();
    EXPECT_TRUE(dialogs.Messages[0].contains("missing"));
    EXPECT_TRUE(dialogs.HelpFiles.isEmpty());

    QFile help(QStringLiteral("QXNNTP.HLP")); // in the current folder
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.write("Help contents\n");
    help.close();
    Form1->Help2->trigger();
    ASSERT_EQ(dialogs.HelpFiles.size(), 1);
    // Canonical paths are compared because the recorded name may be relative or absolute; both
    // resolve only because the file now exists.
    EXPECT_EQ(QFileInfo(dialogs.HelpFiles[0]).canonicalFilePath(), QFileInfo(help).canonicalFilePath());
    // Still the one message from the first attempt: showing the file adds none.
    EXPECT_EQ(dialogs.Messages.size(), 1);
}

} // namespace
