// "Connect to NewsGroup", the grid's rows and click action, Next and
// Previous, and Abort while the overview arrives.
#include "apptest.h"

#include "handler.h"
#include "readerstate.h"

#include <QTest>

namespace {

using Browse = AppTest;

std::string Overview(int lo, int hi)
{
    std::string s = "224 overview follows\r\n";
    for (int n = lo; n <= hi; ++n)
        s += OverviewLine(n, "Subject " + std::to_string(n)) + "\r\n";
    return s + ".\r\n";
}

std::string ArticleReply(int n)
{
    return "220 " + std::to_string(n) + " <a" + std::to_string(n) + "@test> article\r\n" +
           Article(n, "Body of " + std::to_string(n));
}

// The script of opening misc.test with articles lo..hi: GROUP, XOVER, the
// newest article, and the click action's retrieval of the last row when it
// moves the selection.
ScriptedPeer& Open(ScriptedPeer& peer, int lo, int hi, bool clickAction)
{
    peer.Expect("GROUP misc.test")
        .Send("211 " + std::to_string(hi - lo + 1) + " " + std::to_string(lo) + " " + std::to_string(hi) +
              " misc.test\r\n")
        .Expect("XOVER " + std::to_string(lo) + "-" + std::to_string(hi))
        .Send(Overview(lo, hi))
        .Expect("ARTICLE " + std::to_string(hi))
        .Send(ArticleReply(hi));
    if (clickAction)
        peer.Expect("ARTICLE " + std::to_string(hi)).Send(ArticleReply(hi));
    return peer;
}

TEST_F(Browse, ClickingIntoTheEmptyListAtStartLoadsNothing)
{
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
    TArticleView* grid = Form1->StringGrid1;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(grid->RowCount(), 0);
    EXPECT_FALSE(BusyCursor());
}

TEST_F(Browse, AGroupOfNLinesFillsTheGridAndShowsTheNewestArticle)
{
    Open(Greet(), 10, 12, true);
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"10", "11", "12"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"Subject 10", "Subject 11", "Subject 12"}));
    EXPECT_EQ(Column(4), (std::vector<std::string>{"4", "5", "6"}));
    EXPECT_EQ(Column(2), (std::vector<std::string>{"Sender 10 <s10@test>", "Sender 11 <s11@test>",
                                                   "Sender 12 <s12@test>"}));
    // The date in local time: 10:00 UTC is 1 January in every zone of the
    // machines that run this.
    EXPECT_NE(Cell(3, 0).find("2024-01-01"), std::string::npos) << Cell(3, 0);
    EXPECT_EQ(Form1->StringGrid1->Row(), 2);
    // The newest article, retrieved twice (newest, then the click action).
    EXPECT_EQ(Lines(Form1->Memo1),
              (QStringList{"From: Sender 12 <s12@test>", "Subject: Article 12", "Message-ID: <a12@test>"}));
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"Body of 12"});
    EXPECT_EQ(Form1->ComboBox1->currentText(), "Attachments");
    EXPECT_FALSE(Form1->BitBtn2->isEnabled()); // at the last article
    EXPECT_TRUE(Form1->BitBtn3->isEnabled());
    EXPECT_FALSE(BusyCursor());
    EXPECT_EQ(Form1->Panel10->Caption(), "Message Retrieved");
}

TEST_F(Browse, ALargeGroupShowsTheNewestScreenfulAndArticleBeforeTheOlderRows)
{
    // 150 articles: the newest 100 and the newest article come first, the
    // older 50 after; the cache then counts the whole group as fetched.
    Greet()
        .Expect("GROUP misc.test").Send("211 150 1 150 misc.test\r\n")
        .Expect("XOVER 51-").Send(Overview(51, 150))
        .Expect("ARTICLE 150").Send(ArticleReply(150))
        .Expect("ARTICLE 150").Send(ArticleReply(150))
        .Expect("XOVER 1-50").Send(Overview(1, 50))
        .Expect("GROUP misc.test").Send("211 150 1 150 misc.test\r\n")
        .Expect("ARTICLE 150").Send(ArticleReply(150))
        .Expect("ARTICLE 150").Send(ArticleReply(150));
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    std::vector<std::string> all;
    for (int n = 1; n <= 150; ++n)
        all.push_back(std::to_string(n));
    EXPECT_EQ(Column(0), all);
    EXPECT_EQ(Form1->StringGrid1->Model().RowAt(Form1->StringGrid1->Row())->Number, 150);
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"Body of 150"});
    Click(Form1->BitBtn1); // nothing new: no XOVER
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Column(0), all);
}

TEST_F(Browse, TheFetchedRowsGoIntoTheCacheWhileTheWindowIsIdle)
{
    // More rows than one slice of the idle storing: seen through a
    // connection of its own, the cache fills without anything asking it.
    Greet()
        .Expect("GROUP misc.test").Send("211 5000 1 5000 misc.test\r\n")
        .Expect("XOVER 4901-").Send(Overview(4901, 5000))
        .Expect("ARTICLE 5000").Send(ArticleReply(5000))
        .Expect("ARTICLE 5000").Send(ArticleReply(5000))
        .Expect("XOVER 1-4900").Send(Overview(1, 4900))
        .Expect("QUIT").Send("205 bye\r\n");
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    EXPECT_EQ(Form1->StringGrid1->RowCount(), 5000);
    THeaderCache seen;
    seen.Open(AppReader().CachePath());
    const auto stored = [&] {
        const std::optional<TCachedGroup> g = seen.Group("misc.test");
        return g && g->Rows == 5000 && g->FetchedHigh == 5000;
    };
    EXPECT_TRUE(QTest::qWaitFor(stored, 20000));
    EXPECT_EQ(seen.LoadOverview("misc.test").back().Subject, "Subject 5000");
    EXPECT_TRUE(Form1->close());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
}

TEST_F(Browse, OlderRowsCutOffAreAskedForFromWhereTheyStoppedAtTheNextOpen)
{
    // The older rows stop after 1..20 with the server's close. The cache
    // keeps the group up to 20 only, so the next open asks for the rest
    // below the newest screenful: none of 21..50 is left out for good.
    std::string cut = "224 overview follows\r\n";
    for (int n = 1; n <= 20; ++n)
        cut += OverviewLine(n, "Subject " + std::to_string(n)) + "\r\n";
    Greet()
        .Expect("GROUP misc.test").Send("211 150 1 150 misc.test\r\n")
        .Expect("XOVER 51-").Send(Overview(51, 150))
        .Expect("ARTICLE 150").Send(ArticleReply(150))
        .Expect("ARTICLE 150").Send(ArticleReply(150))
        .Expect("XOVER 1-50").Send(cut)
        .Close()
        .AcceptNext()
        .Send("200 again\r\n")
        .Expect("GROUP misc.test").Send("211 150 1 150 misc.test\r\n")
        .Expect("XOVER 51-").Send(Overview(51, 150))
        .Expect("ARTICLE 150").Send(ArticleReply(150))
        .Expect("ARTICLE 150").Send(ArticleReply(150))
        .Expect("XOVER 21-50").Send(Overview(21, 50));
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    EXPECT_EQ(dialogs.Errors, QStringList{"Connection Closed."});
    EXPECT_EQ(Form1->StringGrid1->RowCount(), 120);
    dialogs.Errors.clear();
    Click(Form1->BitBtn1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    std::vector<std::string> all;
    for (int n = 1; n <= 150; ++n)
        all.push_back(std::to_string(n));
    EXPECT_EQ(Column(0), all);
    EXPECT_EQ(AppReader().For("127.0.0.1").Cache().Group("misc.test")->FetchedHigh, 150);
}

TEST_F(Browse, ARefusedNewestArticleStillLeavesTheWholeGroupListedAndCached)
{
    // The newest article has gone (cancelled): the list shows the newest
    // rows with the newest selected and no article, the older rows still
    // come (the click action's refusal of the same article must not stop
    // them), and the refusal is said once, when they are in.
    Greet()
        .Expect("GROUP misc.test").Send("211 150 1 150 misc.test\r\n")
        .Expect("XOVER 51-").Send(Overview(51, 150))
        .Expect("ARTICLE 150").Send("423 No such article\r\n")
        .Expect("ARTICLE 150").Send("423 No such article\r\n")
        .Expect("XOVER 1-50").Send(Overview(1, 50));
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(Form1->StringGrid1->RowCount(), 150);
    EXPECT_TRUE(Lines(Form1->Memo2).isEmpty());
    EXPECT_EQ(dialogs.Errors, QStringList{"423 No such article\r\n"});
    EXPECT_EQ(Form1->StringGrid1->Model().RowAt(Form1->StringGrid1->Row())->Number, 150);
    EXPECT_FALSE(BusyCursor());
    EXPECT_EQ(AppReader().For("127.0.0.1").Cache().Group("misc.test")->FetchedHigh, 150);
}

TEST_F(Browse, AGroupOfOneLineReplacesRowZeroWithoutAClick)
{
    Open(Greet(), 7, 7, false);
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Column(1), std::vector<std::string>{"Subject 7"});
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"Body of 7"});
    // Lo = Hi: neither button.
    EXPECT_FALSE(Form1->BitBtn2->isEnabled());
    EXPECT_FALSE(Form1->BitBtn3->isEnabled());
    EXPECT_EQ(Count(peer.Lines(), "ARTICLE 7"), 1);
}

TEST_F(Browse, AnEmptyOrRefusedGroupEmptiesTheGridAndTheArticle)
{
    // After a full group, one the server has no articles in or refuses:
    // nothing of the group before may stay next to the error.
    struct TCase {
        const char* Name;
        std::function<void(ScriptedPeer&)> Script;
        QString Error;
        QString Status;
    };
    const TCase cases[] = {
        {"empty",
         [](ScriptedPeer& p) {
             // The cached rows are all below the new low mark: dropped,
             // and nothing is asked.
             p.Expect("GROUP misc.test")
                 .Send("211 0 3 2 misc.test\r\n")
                 .Expect("ARTICLE 2")
                 .Send("423 No such article\r\n");
         },
         "423 No such article\r\n", "No articles in misc.test"},
        {"refused",
         [](ScriptedPeer& p) { p.Expect("GROUP misc.test").Send("411 No such group misc.test\r\n"); },
         "411 No such group misc.test\r\n", ""},
    };
    // One connection: a full group, then the case, for each case.
    Greet();
    for (const TCase& c : cases) {
        Open(peer, 1, 2, true);
        c.Script(peer);
    }
    StartPeer();
    Form1->Edit1->setText("misc.test");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case opens the full group afresh.
        AppReader().For("127.0.0.1").Cache().Clear();
        dialogs.Errors.clear();
        Click(Form1->BitBtn1);
        ASSERT_EQ(Column(1), (std::vector<std::string>{"Subject 1", "Subject 2"}));
        ASSERT_EQ(Lines(Form1->Memo2), QStringList{"Body of 2"});
        ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
        Click(Form1->BitBtn1);
        EXPECT_EQ(Form1->StringGrid1->RowCount(), 0);
        EXPECT_EQ(dialogs.Errors, QStringList{c.Error});
        EXPECT_TRUE(Lines(Form1->Memo1).isEmpty());
        EXPECT_TRUE(Lines(Form1->Memo2).isEmpty());
        EXPECT_EQ(Form1->ComboBox1->currentText(), "Attachments");
        if (!c.Status.isEmpty())
            EXPECT_EQ(Form1->Panel10->Caption().toStdString(), c.Status.toStdString());
        else
            EXPECT_FALSE(Form1->Panel10->Caption().startsWith("No articles"));
        EXPECT_FALSE(BusyCursor());
    }
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(Browse, ARowPickedWhileTheGroupLoadsIsShownOnceTheLoadEnds)
{
    // The overview stalls; meanwhile the user clicks row 0, then moves one
    // row down with the arrow key. The last row picked, row 1, is loaded
    // after the open's own retrievals, and stays selected.
    Greet()
        .Expect("GROUP misc.test").Send("211 3 1 3 misc.test\r\n")
        .Expect("XOVER 1-3").Send("224 overview follows\r\n" + OverviewLine(1, "One") + "\r\n" + OverviewLine(2, "Two") + "\r\n")
        .Pause(ScriptedPeer::Ms(600))
        .Send(OverviewLine(3, "Three") + "\r\n.\r\n")
        .Expect("ARTICLE 3").Send(ArticleReply(3))
        .Expect("ARTICLE 3").Send(ArticleReply(3))
        .Expect("ARTICLE 2").Send(ArticleReply(2));
    StartPeer();
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
    Form1->Edit1->setText("misc.test");
    TArticleView* grid = Form1->StringGrid1;
    int rowDuringLoad = -1;
    After(250, [&] {
        grid->Flush();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 1)).center());
        QTest::keyClick(grid, Qt::Key_Down);
        rowDuringLoad = grid->Row();
    });
    Click(Form1->BitBtn1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(rowDuringLoad, 1);
    EXPECT_EQ(grid->Row(), 1);
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"Body of 2"});
    EXPECT_EQ(Count(peer.Lines(), "ARTICLE 1"), 0);
    EXPECT_FALSE(BusyCursor());
}

TEST_F(Browse, AbortDropsTheRowPickedDuringTheWait)
{
    Greet()
        .Expect("GROUP misc.test").Send("211 5 1 5 misc.test\r\n")
        .Expect("XOVER 1-5").Send("224 overview follows\r\n" + OverviewLine(1, "One") + "\r\n" + OverviewLine(2, "Two") + "\r\n")
        .Expect("ARTICLE 5") // sent with the overview, never answered
        .Expect("QUIT").Send("205 bye\r\n")
        .AcceptNext()
        .Send("200 again\r\n")
        .Expect("GROUP misc.test").Send("211 5 1 5 misc.test\r\n")
        .Expect("ARTICLE 2").Send(ArticleReply(2));
    StartPeer();
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
    Form1->Edit1->setText("misc.test");
    TArticleView* grid = Form1->StringGrid1;
    After(250, [&] {
        // Picked, then aborted.
        grid->Flush();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 1)).center());
        Click(Form1->BitBtn5);
    });
    Click(Form1->BitBtn1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(dialogs.Errors, QStringList{"Read Canceled."});
    EXPECT_EQ(Form1->StringGrid1->Row(), 1);
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"Body of 2"});
    EXPECT_EQ(Count(peer.Lines(), "ARTICLE 1"), 0);
}

TEST_F(Browse, NextAndPreviousMoveTheArticleAndTheSelection)
{
    Open(Greet(), 1, 3, true)
        .Expect("LAST").Send("223 2 <a2@test> retrieved\r\n")
        .Expect("ARTICLE").Send(ArticleReply(2))
        .Expect("ARTICLE 2").Send(ArticleReply(2)) // the click action of row 1
        .Expect("LAST").Send("223 1 <a1@test> retrieved\r\n")
        .Expect("ARTICLE").Send(ArticleReply(1))
        .Expect("ARTICLE 1").Send(ArticleReply(1))
        .Expect("LAST").Send("422 No previous article\r\n")
        .Expect("NEXT").Send("223 2 <a2@test> retrieved\r\n")
        .Expect("ARTICLE").Send(ArticleReply(2))
        .Expect("ARTICLE 2").Send(ArticleReply(2));
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    ASSERT_EQ(Form1->StringGrid1->Row(), 2);

    Click(Form1->BitBtn3);
    EXPECT_EQ(Form1->StringGrid1->Row(), 1);
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"Body of 2"});
    EXPECT_TRUE(Form1->BitBtn2->isEnabled());
    EXPECT_TRUE(Form1->BitBtn3->isEnabled());

    Click(Form1->BitBtn3);
    EXPECT_EQ(Form1->StringGrid1->Row(), 0);
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"Body of 1"});
    EXPECT_TRUE(Form1->BitBtn2->isEnabled());
    EXPECT_FALSE(Form1->BitBtn3->isEnabled()); // at the first article
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();

    // The button is off, but its handler called from code meets the
    // server's refusal and leaves display and selection alone.
    EXPECT_THROW(Form1->BitBtn3Click(), Exception);
    EXPECT_EQ(Form1->StringGrid1->Row(), 0);
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"Body of 1"});

    Click(Form1->BitBtn2);
    EXPECT_EQ(Form1->StringGrid1->Row(), 1);
    EXPECT_TRUE(Form1->BitBtn3->isEnabled());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_FALSE(BusyCursor());
}

// Next Unread shows a cached article without the server, whose current
// article stays the newest (3): Next and Previous start from the one shown.
struct TCachedMoveCase {
    const char* Name;
    int64_t ReadBefore; // marked read in the .newsrc, 0 for none
    int64_t Shown; // the cached article Next Unread reaches
    QPushButton* TForm1::*Button;
    const char* Move;
    int64_t Reached;
};

void PrintTo(const TCachedMoveCase& c, std::ostream* os) { *os << c.Name; }

class BrowseFromCache : public AppTest, public ::testing::WithParamInterface<TCachedMoveCase> {};

TEST_P(BrowseFromCache, NextAndPreviousGoFromTheArticleShown)
{
    const TCachedMoveCase& c = GetParam();
    const std::string shown = std::to_string(c.Shown);
    const std::string reached = std::to_string(c.Reached);
    Open(Greet(), 1, 3, true)
        .Expect("STAT " + shown).Send("223 " + shown + " <a" + shown + "@test>\r\n")
        .Expect(c.Move).Send("223 " + reached + " <a" + reached + "@test> retrieved\r\n")
        .Expect("ARTICLE").Send(ArticleReply(static_cast<int>(c.Reached)))
        .Expect("ARTICLE " + reached).Send(ArticleReply(static_cast<int>(c.Reached)));
    StartPeer();
    TReaderState& reader = AppReader().For("127.0.0.1");
    if (c.ReadBefore)
        reader.Newsrc().MarkRead("misc.test", c.ReadBefore, c.ReadBefore);
    reader.Cache().StoreArticle("misc.test", c.Shown, "<a" + shown + "@test>",
                                "Subject: Cached\r\n\r\nCached body\r\n");
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    Form1->NextUnread1->trigger();
    ASSERT_EQ(Lines(Form1->Memo2), QStringList{"Cached body"});
    ASSERT_TRUE((Form1->*c.Button)->isEnabled());
    Click(Form1->*c.Button);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{QString::fromStdString("Body of " + reached)});
    EXPECT_EQ(Form1->StringGrid1->Model().RowAt(Form1->StringGrid1->Row())->Number, c.Reached);
}

INSTANTIATE_TEST_SUITE_P(Moves, BrowseFromCache,
                         ::testing::Values(TCachedMoveCase{"Next", 0, 1, &TForm1::BitBtn2, "NEXT", 2},
                                           TCachedMoveCase{"Previous", 1, 2, &TForm1::BitBtn3, "LAST", 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(Browse, NextFromTheLastRowShowsTheArticleThenRefusesTheMove)
{
    // The grid shows fewer rows than the server has articles: "Next" from
    // the last row retrieves article 3, then cannot select a row 2.
    Greet()
        .Expect("GROUP misc.test").Send("211 3 1 3 misc.test\r\n")
        .Expect("XOVER 1-3").Send("224 overview follows\r\n" + MultiLine({OverviewLine(1, "One"), OverviewLine(2, "Two")}))
        .Expect("ARTICLE 3").Send(ArticleReply(3))
        .Expect("ARTICLE 2").Send(ArticleReply(2))
        .Expect("NEXT").Send("223 3 <a3@test> retrieved\r\n")
        .Expect("ARTICLE").Send(ArticleReply(3));
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    ASSERT_EQ(Form1->StringGrid1->Row(), 1);
    Click(Form1->BitBtn2);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(dialogs.Errors, QStringList{"Grid index out of range."});
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"Body of 3"});
    EXPECT_EQ(Form1->StringGrid1->Row(), 1);
    EXPECT_FALSE(Form1->BitBtn2->isEnabled());
    EXPECT_FALSE(BusyCursor());
}

TEST_F(Browse, AbortWhileTheOverviewArrivesKeepsTheRowsAndReconnects)
{
    // Two overview lines, then the server stalls until Abort. The component
    // reconnects and selects the group again; the final step's click action
    // then reads the last row's article on the new connection.
    Greet()
        .Expect("GROUP misc.test").Send("211 5 1 5 misc.test\r\n")
        .Expect("XOVER 1-5").Send("224 overview follows\r\n" + OverviewLine(1, "One") + "\r\n" + OverviewLine(2, "Two") + "\r\n")
        .Expect("ARTICLE 5") // sent with the overview, never answered
        .Expect("QUIT").Send("205 bye\r\n")
        .AcceptNext()
        .Send("200 again\r\n")
        .Expect("GROUP misc.test").Send("211 5 1 5 misc.test\r\n")
        .Expect("ARTICLE 2").Send(ArticleReply(2));
    StartPeer();
    Form1->Edit1->setText("misc.test");
    bool busyDuringWait = false;
    After(300, [&] {
        busyDuringWait = BusyCursor();
        Click(Form1->BitBtn5);
    });
    Click(Form1->BitBtn1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(busyDuringWait);
    EXPECT_EQ(dialogs.Errors, QStringList{"Read Canceled."});
    EXPECT_EQ(Column(1), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(Form1->StringGrid1->Row(), 1);
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"Body of 2"});
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_FALSE(BusyCursor());
}

TEST_F(Browse, ANestedOpenDuringTheOverviewIsRefusedAndTheRowsRefill)
{
    // A second "Connect to NewsGroup" while the first waits: the component
    // refuses the new operations, the counter restarts, and the lines that
    // follow fill the grid again from row 0.
    Greet()
        .Expect("GROUP misc.test").Send("211 3 1 3 misc.test\r\n")
        .Expect("XOVER 1-3").Send("224 overview follows\r\n" + OverviewLine(1, "One") + "\r\n")
        .Pause(ScriptedPeer::Ms(500))
        .Send(OverviewLine(2, "Two") + "\r\n" + OverviewLine(3, "Three") + "\r\n.\r\n")
        .Expect("ARTICLE 3").Send(ArticleReply(3))
        .Expect("ARTICLE 3").Send(ArticleReply(3));
    StartPeer();
    Form1->Edit1->setText("misc.test");
    After(200, [] { Click(Form1->BitBtn1); });
    Click(Form1->BitBtn1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(Column(1), (std::vector<std::string>{"Two", "Three"}));
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"Body of 3"});
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
}

TEST_F(Browse, ArticleTextIsShownAsUtf8OrLatin1AndAttachmentsListed)
{
    const std::string boundary = "=_b";
    const std::string article = MultiLine({
        "From: Ann", "Subject: Mixed", "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"", "",
        "--" + boundary, "Content-Type: text/plain", "", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xFC\xDF" "e",
        "--" + boundary, "Content-Type: application/octet-stream; name=\"a.bin\"",
        "Content-Transfer-Encoding: base64", "Content-Disposition: attachment; filename=\"a.bin\"", "", "aGVsbG8=",
        "--" + boundary + "--"});
    Greet().Expect("ARTICLE 5").Send("220 5 <m@test> article\r\n" + article);
    StartPeer();
    nntp().Connect();
    Form1->ComboBox1->setEditText("typed");
    nntp().RetrieveArticle(5);
    Form1->ShowArticle();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    const QStringList body = Lines(Form1->Memo2);
    ASSERT_GE(body.size(), 2);
    EXPECT_EQ(body[0], QStringLiteral("Grüße"));
    EXPECT_EQ(body[1], QStringLiteral("Grüße"));
    ASSERT_EQ(Form1->ComboBox1->count(), 1);
    EXPECT_EQ(Form1->ComboBox1->itemText(0), "a.bin");
    EXPECT_EQ(Form1->ComboBox1->currentText(), "typed");
}

} // namespace
