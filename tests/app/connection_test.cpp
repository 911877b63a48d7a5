// The host query, the connection step, Abort and closing the main window.
#include "apptest.h"

#include "handler.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using Connection = AppTest;

const std::string kList = "215 list follows\r\n" + MultiLine({"misc.test 0000000010 0000000001 y", "local.b 5 1 y"});

TEST_F(Connection, TheHostQueryAsksOnceAndItsAnswerIsUsed)
{
    Greet().Expect("LIST").Send(kList).Expect("LIST").Send(kList);
    peer.Start();
    nntp().SetPort(peer.Port());
    dialogs.QueryAnswers = {QStringLiteral("127.0.0.1")};
    Click(Form1->BitBtn6);
    ASSERT_EQ(dialogs.Queries.size(), 1u);
    EXPECT_EQ(dialogs.Queries[0].Caption, "News Hostname");
    EXPECT_EQ(dialogs.Queries[0].Prompt, "Please enter your News Server Name");
    EXPECT_EQ(dialogs.Queries[0].Initial, "");
    EXPECT_EQ(dialogs.Queries[0].MaxLength, 255);
    EXPECT_EQ(nntp().Host(), "127.0.0.1");
    EXPECT_TRUE(nntp().Connected());
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    // Connected and a host set: the next command asks nothing.
    Click(Form1->BitBtn6);
    EXPECT_EQ(dialogs.Queries.size(), 1u);
}

TEST_F(Connection, ConfigureShowsTheHostAndKeepsItWhenCancelled)
{
    nntp().SetHost("news.example");
    dialogs.QueryAnswers = {std::nullopt, QString(300, QLatin1Char('h'))};
    Click(Form1->BitBtn4);
    EXPECT_EQ(dialogs.Queries.at(0).Initial, "news.example");
    EXPECT_EQ(nntp().Host(), "news.example");
    Click(Form1->BitBtn4);
    EXPECT_EQ(nntp().Host(), std::string(255, 'h')); // all that the query takes
    EXPECT_FALSE(nntp().Connected());
}

TEST_F(Connection, CancelledQueriesLeaveNoHostAndTheCommandFails)
{
    Click(Form1->BitBtn4); // cancelled with no host
    EXPECT_EQ(nntp().Host(), "");
    Click(Form1->BitBtn1); // asks again, cancelled again
    EXPECT_EQ(dialogs.Queries.size(), 2u);
    ASSERT_EQ(dialogs.Errors.size(), 1);
    EXPECT_FALSE(nntp().Connected());
    EXPECT_FALSE(BusyCursor());
    EXPECT_TRUE(dialogs.Messages.isEmpty());
    EXPECT_FALSE(Form3->isVisible());
}

TEST_F(Connection, NoCommandFollowsAConnectThatEndedClosed)
{
    // The server hangs up before its greeting: Connect drops that and
    // returns with the connection closed; the step fails and sends nothing.
    peer.Close();
    StartPeer();
    Click(Form1->BitBtn6);
    EXPECT_EQ(dialogs.Errors, QStringList{"Connection Failed."});
    EXPECT_TRUE(dialogs.Messages.isEmpty());
    EXPECT_FALSE(Form3->isVisible());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(peer.Lines().empty());
}

TEST_F(Connection, ClosingTheMainWindowAbortsAndSendsQuit)
{
    Greet().Expect("LIST").Send(kList).Expect("QUIT").Send("205 bye\r\n").ExpectClose();
    StartPeer();
    Click(Form1->BitBtn6);
    ASSERT_TRUE(nntp().Connected());
    nntp().SetReportLevel(2);
    statuses.clear();
    Form1->show();
    EXPECT_TRUE(Form1->close()) << dialogs.Errors.join('|').toStdString();
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_FALSE(Form3->isVisible());
    EXPECT_FALSE(nntp().Connected());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Lines().back(), "QUIT");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "Canceling");
}

TEST_F(Connection, ClosingWithoutAConnectionSendsNothing)
{
    nntp().SetReportLevel(2);
    int ended = 0;
    Form1->OnClosed = [&] { ++ended; };
    Form1->show();
    EXPECT_TRUE(Form1->close());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(statuses, std::vector<std::string>{"Canceling"});
    EXPECT_TRUE(nntp().BeenCanceled());
    EXPECT_TRUE(dialogs.Errors.isEmpty());
}

TEST_F(Connection, AFailedQuitKeepsTheWindowOpenOnce)
{
    // The server does not answer QUIT: it times out.
    Greet().Expect("LIST").Send(kList).Expect("QUIT").Silent();
    StartPeer();
    Click(Form1->BitBtn6);
    nntp().SetTimeOut(300);
    int ended = 0;
    Form1->OnClosed = [&] { ++ended; };
    Form1->show();
    EXPECT_FALSE(Form1->close());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(Form1->isVisible());
    EXPECT_EQ(dialogs.Errors, QStringList{"Read Timed Out."});
    EXPECT_FALSE(nntp().Connected());
    EXPECT_TRUE(Form1->close());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(dialogs.Errors.size(), 1);
}

TEST_F(Connection, AbortEndsAWaitingListAndTheFailureIsReported)
{
    // Two groups, then the server stalls; Abort is clicked while the list
    // waits. The component reconnects (QUIT, a new connection) and the
    // canceled read is reported instead of "News group update complete".
    Greet()
        .Expect("LIST")
        .Send("215 list follows\r\nmisc.a 2 1 y\r\nmisc.b 3 1 y\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n")
        .AcceptNext()
        .Send("200 again\r\n");
    StartPeer();
    After(300, [] { Click(Form1->BitBtn5); });
    Click(Form1->BitBtn6);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(dialogs.Errors, QStringList{"Read Canceled."});
    EXPECT_TRUE(dialogs.Messages.isEmpty());
    EXPECT_EQ(Form1->Label1->text(), "2 groups fetched");
    EXPECT_EQ(Form3->ListBox1->count(), 2);
    EXPECT_TRUE(Form3->isVisible());
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_TRUE(nntp().Connected());
    EXPECT_FALSE(nntp().TransInProgress());
}

TEST_F(Connection, ClosingWhileAnOperationWaitsAbortsItAndThenQuits)
{
    // The close aborts the overview; the component reconnects as it does
    // after every abort of an overview; only then does the window close,
    // with QUIT on the connection that is open by then.
    Greet()
        .Expect("GROUP misc.test").Send("211 3 1 3 misc.test\r\n")
        .Expect("XOVER 1-3").Send("224 overview follows\r\n" + OverviewLine(1, "One") + "\r\n")
        .Expect("ARTICLE 3") // sent with the overview, never answered
        .Expect("QUIT").Send("205 bye\r\n")
        .AcceptNext()
        .Send("200 again\r\n")
        .Expect("GROUP misc.test").Send("211 3 1 3 misc.test\r\n")
        .Expect("QUIT").Send("205 bye\r\n")
        .ExpectClose();
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Form1->show();
    bool closedAtOnce = true;
    After(200, [&] {
        Form1->close();
        closedAtOnce = !Form1->isVisible();
    });
    Click(Form1->BitBtn1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_FALSE(closedAtOnce);
    EXPECT_FALSE(Form1->isVisible());
    EXPECT_FALSE(nntp().Connected());
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Column(1), std::vector<std::string>{"One"});
    // Reports are back on for whatever comes next.
    RunHandler([] { throw Exception("later"); });
    EXPECT_EQ(dialogs.Errors, QStringList{"later."});
}

TEST(QtHostQuery, TakesAtMost255CharactersAllSelectedWithOkTheDefault)
{
    TQtDialogs qt;
    QString value = QStringLiteral("old.host");
    bool checked = false;
    QTimer::singleShot(0, qApp, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "News Hostname");
        auto* edit = dialog->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->maxLength(), 255);
        EXPECT_EQ(edit->selectedText(), "old.host");
        QTest::keyClicks(edit, QString(300, QLatin1Char('x')));
        checked = true;
        QTest::keyClick(edit, Qt::Key_Return); // OK is the default button
    });
    EXPECT_TRUE(qt.InputQuery("News Hostname", "Please enter your News Server Name", value, 255));
    EXPECT_TRUE(checked);
    EXPECT_EQ(value, QString(255, QLatin1Char('x')));

    QTimer::singleShot(0, qApp, [] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        QTest::keyClicks(dialog->findChild<QLineEdit*>(), QStringLiteral("typed"));
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(qt.InputQuery("News Hostname", "Please enter your News Server Name", value, 255));
    EXPECT_EQ(value, QString(255, QLatin1Char('x')));
}

} // namespace
