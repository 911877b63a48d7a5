// Reading a group in the main window: the cached overview and what is asked
// of the server, threads and the flat list, read marks and "Next Unread",
// the filter and the header box.
#include "apptest.h"

#include "readerstate.h"
#include "startup.h"

#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using Reading = AppTest;

// An overview line with a date and references of its own.
std::string Line(int number, const std::string& subject, int minute, const std::string& references = "")
{
    const std::string n = std::to_string(number);
    return n + "\t" + subject + "\tSender " + n + " <s" + n + "@test>\tMon, 01 Jan 2024 10:" +
           (minute < 10 ? "0" : "") + std::to_string(minute) + ":00 +0000\t<a" + n + "@test>\t" + references +
           "\t100\t3";
}

// Three threads: 1 with replies 2 and 4 (4 answers 2), 3 alone, 5 alone.
std::string Overview()
{
    return "224 overview\r\n" + MultiLine({Line(1, "Kernel news", 1), Line(2, "Re: Kernel news", 2, "<a1@test>"),
                                          Line(3, "Compiler", 3), Line(4, "Re: Kernel news", 4, "<a1@test> <a2@test>"),
                                          Line(5, "Release", 5)});
}

std::string ArticleReply(int n)
{
    return "220 " + std::to_string(n) + " <a" + std::to_string(n) + "@test> article\r\n" +
           Article(n, "Body of " + std::to_string(n));
}

ScriptedPeer& Open(ScriptedPeer& peer)
{
    return peer.Expect("GROUP misc.test")
        .Send("211 5 1 5 misc.test\r\n")
        .Expect("XOVER 1-5")
        .Send(Overview())
        .Expect("ARTICLE 5")
        .Send(ArticleReply(5))
        .Expect("ARTICLE 5") // the click action: the newest selected
        .Send(ArticleReply(5));
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(Reading, ThreadsAreShownCollapsibleAndTheFlatListIsByNumber)
{
    Open(Greet());
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    TArticleView* list = Form1->StringGrid1;
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "4", "3", "5"}));
    const TArticleModel& model = list->Model();
    EXPECT_EQ(model.ParentLine(0), -1);
    EXPECT_EQ(model.ParentLine(1), 0);
    EXPECT_EQ(model.ParentLine(2), 1);
    EXPECT_EQ(model.ParentLine(3), -1);
    EXPECT_EQ(model.ParentLine(4), -1);
    EXPECT_TRUE(list->Model().IsExpanded(0));
    // Collapsed, the first thread's replies leave the view: three threads
    // at the top remain.
    list->SetExpanded(0, false);
    EXPECT_FALSE(model.IsExpanded(0));
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_TRUE(list->visualRect(model.IndexOfLine(1)).isEmpty());
    EXPECT_FALSE(list->visualRect(model.IndexOfLine(4)).isEmpty());
    EXPECT_EQ(model.index(1, 0).data().toString(), "3");

    // The newest article is selected, and stays so in the flat list.
    EXPECT_EQ(list->Model().RowAt(list->Row())->Number, 5);
    Form1->Threads1->trigger();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(list->Model().RowAt(list->Row())->Number, 5);
    // Sorting by a column: the flat list by it, threads by their root.
    list->sortByColumn(TArticleModel::colSubject, Qt::AscendingOrder);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"3", "1", "2", "4", "5"}));
    Form1->Threads1->trigger();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"3", "1", "2", "4", "5"}));
    list->sortByColumn(TArticleModel::colSubject, Qt::DescendingOrder);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"5", "1", "2", "4", "3"}));
}

TEST_F(Reading, ACollapsedThreadHidesItsRepliesUntilOneIsSelectedOrItsMarkClicked)
{
    Open(Greet());
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    TArticleView* list = Form1->StringGrid1;
    TArticleModel& model = list->Model();
    int clicks = 0;
    const std::function<void()> click = list->OnClick;
    list->OnClick = [&] { ++clicks; };

    // The selection inside a thread collapsed moves up to its first line.
    list->SelectLine(2);
    list->SetExpanded(0, false);
    EXPECT_EQ(list->Row(), 0);
    EXPECT_EQ(model.rowCount(), 3);
    // A reply inside a collapsed reply: opening the outer thread leaves the
    // inner one closed.
    list->SetExpanded(0, true);
    list->SetExpanded(1, false);
    list->SetExpanded(0, false);
    list->SetExpanded(0, true);
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_FALSE(model.IsShown(2));
    // Selected, a hidden line opens the threads around it.
    list->SelectLine(2);
    EXPECT_TRUE(model.IsShown(2));
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(list->Row(), 2);

    // The mark before a line with replies toggles it; the click action does
    // not run.
    const auto mark = [&] {
        list->scrollTo(model.IndexOfLine(0, TArticleModel::colSubject));
        const QRect first = list->visualRect(model.IndexOfLine(0, TArticleModel::colSubject));
        return QPoint(first.left() + list->indentation() / 2, first.center().y());
    };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, mark());
    EXPECT_FALSE(model.IsExpanded(0));
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(clicks, 0);
    // (Later than a double click would be.)
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, mark(), QApplication::doubleClickInterval() + 100);
    EXPECT_TRUE(model.IsExpanded(0));
    // Left and Right collapse and open the thread of the line selected;
    // Left on a reply goes to its parent, as the keyboard's other moves do.
    list->SelectLine(0);
    QTest::keyClick(list, Qt::Key_Left);
    EXPECT_FALSE(model.IsExpanded(0));
    QTest::keyClick(list, Qt::Key_Right);
    EXPECT_TRUE(model.IsExpanded(0));
    EXPECT_EQ(list->Row(), 0);
    EXPECT_EQ(clicks, 0);
    list->SelectLine(2);
    QTest::keyClick(list, Qt::Key_Left);
    EXPECT_EQ(list->Row(), 1);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(model.IsExpanded(1));
    list->OnClick = click;
}

TEST_F(Reading, AParentNotInTheGroupStandsAboveItsRepliesAndLoadsNothing)
{
    // 2 and 3 answer an article the group does not have (any more).
    Greet()
        .Expect("GROUP misc.test")
        .Send("211 3 1 3 misc.test\r\n")
        .Expect("XOVER 1-3")
        .Send("224 overview\r\n" + MultiLine({Line(1, "Alone", 1), Line(2, "Re: Gone", 2, "<gone@test>"),
                                              Line(3, "Re: Gone", 3, "<gone@test>")}))
        .Expect("ARTICLE 3")
        .Send(ArticleReply(3))
        .Expect("ARTICLE 3")
        .Send(ArticleReply(3));
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "", "2", "3"}));
    EXPECT_EQ(Cell(1, 1), "(not in the group)");
    TArticleView* list = Form1->StringGrid1;
    EXPECT_FALSE(list->Model().RowAt(1).has_value());
    EXPECT_EQ(list->Model().ParentLine(3), 1);
    // Picked: nothing is asked, the article shown stays; Next Unread skips it.
    list->SetRow(1);
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"Body of 3"});
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(list->Model().NextUnreadLine(1), 2);
}

TEST_F(Reading, ACachedGroupIsShownAndOnlyWhatIsNewIsAsked)
{
    Open(Greet())
        .Expect("GROUP misc.test")
        .Send("211 6 1 6 misc.test\r\n")
        .Expect("XOVER 6-")
        .Send("224 overview\r\n" + MultiLine({Line(6, "Re: Compiler", 6, "<a3@test>")}))
        .Expect("ARTICLE 6")
        .Send(ArticleReply(6))
        .Expect("ARTICLE 6")
        .Send(ArticleReply(6))
        .Expect("GROUP misc.test")
        .Send("211 6 1 6 misc.test\r\n")
        .Expect("ARTICLE 6")
        .Send(ArticleReply(6))
        .Expect("ARTICLE 6")
        .Send(ArticleReply(6));
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    Click(Form1->BitBtn1); // one new article, a reply in thread 3
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "4", "3", "6", "5"}));
    Click(Form1->BitBtn1); // nothing new: no XOVER at all
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "4", "3", "6", "5"}));
    EXPECT_EQ(Count(peer.Lines(), "XOVER 1-5"), 1);
}

TEST_F(Reading, ClearCacheAsksThenEmptiesTheCacheButKeepsTheMarks)
{
    // Refused, the cache stays and the next open asks only what is new;
    // cleared, the next open asks for the whole group again.
    Open(Greet())
        .Expect("GROUP misc.test")
        .Send("211 5 1 5 misc.test\r\n")
        .Expect("ARTICLE 5")
        .Send(ArticleReply(5))
        .Expect("ARTICLE 5")
        .Send(ArticleReply(5));
    Open(peer).Expect("QUIT").Send("205 bye\r\n");
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    AppReader().For("127.0.0.1").Cache().StoreArticle("misc.test", 1, "<a1@test>", "Subject: x\r\n\r\nkept\r\n");
    dialogs.YesNoAnswers = {false, true};
    Form1->ClearCache1->trigger();
    EXPECT_EQ(AppReader().Cache().LoadOverview("misc.test").size(), 5u);
    Click(Form1->BitBtn1);
    Form1->ClearCache1->trigger();
    EXPECT_TRUE(dialogs.YesNoAnswers.empty());
    EXPECT_TRUE(AppReader().Cache().LoadOverview("misc.test").empty());
    EXPECT_FALSE(AppReader().Cache().LoadArticle("misc.test", 1).has_value());
    EXPECT_EQ(Form1->Panel10->Caption(), "Cache cleared");
    EXPECT_TRUE(Form1->StringGrid1->Model().IsRead(5)); // the marks stay
    Click(Form1->BitBtn1);
    EXPECT_TRUE(Form1->close());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Count(peer.Lines(), "XOVER 1-5"), 2);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "4", "3", "5"}));
}

TEST_F(Reading, NextUnreadGoesThreadByThreadAndTheMarksAreSaved)
{
    // Article 5 is read by the open; 1 is cached from an earlier reading,
    // so it comes without the network.
    Open(Greet())
        .Expect("ARTICLE 2")
        .Send(ArticleReply(2))
        .Expect("ARTICLE 4")
        .Send(ArticleReply(4))
        .Expect("ARTICLE 3")
        .Send(ArticleReply(3))
        .Expect("QUIT")
        .Send("205 bye\r\n");
    StartPeer();
    AppReader().For("127.0.0.1").Cache().StoreArticle("misc.test", 1, "<a1@test>",
                                                      "From: Sender 1 <s1@test>\r\nSubject: Kernel news\r\n\r\n"
                                                      "Cached body of 1\r\n");
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    TArticleView* list = Form1->StringGrid1;
    const TArticleModel& model = list->Model();
    EXPECT_TRUE(model.IsRead(5));
    EXPECT_FALSE(model.IsRead(1));
    EXPECT_TRUE(model.data(model.IndexOfLine(0), Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(model.data(model.IndexOfLine(model.LineOfNumber(5)), Qt::FontRole).value<QFont>().bold());

    // The keys of the menu items, on the list.
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));
    Form1->activateWindow();
    list->setFocus();
    std::vector<int64_t> order;
    QStringList bodies;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(list, Qt::Key_Space);
        order.push_back(model.RowAt(list->Row())->Number);
        bodies.append(Lines(Form1->Memo2).join('|'));
    }
    EXPECT_EQ(order, (std::vector<int64_t>{1, 2, 4, 3}));
    EXPECT_EQ(bodies, (QStringList{"Cached body of 1", "Body of 2", "Body of 4", "Body of 3"}));
    // Nothing unread is left: the selection stays.
    Form1->NextUnread1->trigger();
    EXPECT_EQ(model.RowAt(list->Row())->Number, 3);
    EXPECT_TRUE(Form1->Panel10->Caption().startsWith("No unread articles"));

    // M marks the article shown unread again.
    QTest::keyClick(list, Qt::Key_M);
    EXPECT_FALSE(model.IsRead(3));
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_TRUE(Form1->close());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(ReadFile(AppReader().NewsrcPath()), "misc.test! 1-2,4-5\n");
}

TEST_F(Reading, MarkGroupReadMarksEveryArticle)
{
    Open(Greet()).Expect("QUIT").Send("205 bye\r\n");
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    Form1->MarkGroupRead1->trigger();
    for (int n = 1; n <= 5; ++n)
        EXPECT_TRUE(Form1->StringGrid1->Model().IsRead(n)) << n;
    EXPECT_TRUE(Form1->close());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(ReadFile(AppReader().NewsrcPath()), "misc.test! 1-5\n");
}

TEST_F(Reading, TheFilterKeepsMatchingArticlesAndTheirThreadsAbove)
{
    Open(Greet());
    StartPeer();
    Form1->Edit1->setText("misc.test");
    Click(Form1->BitBtn1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    const struct {
        const char* Typed;
        std::vector<std::string> Numbers;
    } cases[] = {
        {"compiler", {"3"}},
        {"RE: kernel", {"1", "2", "4"}},
        {"sender 4", {"1", "2", "4"}}, // 4 keeps its parents in view
        {"nothing like it", {}},
        {"", {"1", "2", "4", "3", "5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        Form1->FilterEdit1->clear();
        QTest::keyClicks(Form1->FilterEdit1, QString::fromUtf8(c.Typed));
        EXPECT_EQ(Column(0), c.Numbers);
    }
}

TEST_F(Reading, TheHeaderBoxShowsTheFewDecodedLinesOrAll)
{
    Greet().Expect("ARTICLE 5").Send("220 5 <m@test> article\r\n" +
                                     MultiLine({"Path: a!b", "From: =?UTF-8?Q?J=C3=B6rg?= <j@test>",
                                                "Subject: Hello", "Date: Mon, 01 Jan 2024 10:00:00 +0000",
                                                "Newsgroups: misc.test", "Message-ID: <m@test>", "X-Other: x", "",
                                                "body"}));
    StartPeer();
    nntp().Connect();
    nntp().RetrieveArticle(5);
    Form1->ShowArticle();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(Lines(Form1->Memo1),
              (QStringList{QStringLiteral("From: Jörg <j@test>"), "Subject: Hello",
                           "Date: Mon, 01 Jan 2024 10:00:00 +0000", "Newsgroups: misc.test",
                           "Message-ID: <m@test>"}));
    Form1->AllHeaders1->trigger();
    const QStringList all = Lines(Form1->Memo1);
    EXPECT_TRUE(all.contains("Path: a!b")) << all.join('|').toStdString();
    EXPECT_TRUE(all.contains("X-Other: x")) << all.join('|').toStdString();
    EXPECT_TRUE(all.contains("From: =?UTF-8?Q?J=C3=B6rg?= <j@test>")) << all.join('|').toStdString();
    Form1->AllHeaders1->trigger();
    EXPECT_EQ(Lines(Form1->Memo1).size(), 5);
}

TEST_F(Reading, TheColumnsAndTheListsViewAreKeptForTheNextStart)
{
    Form1->StringGrid1->setColumnWidth(TArticleModel::colSubject, 321);
    Form1->Threads1->trigger(); // the flat list
    EXPECT_TRUE(Form1->close());
    DestroyForms();
    CreateForms();
    EXPECT_EQ(Form1->StringGrid1->ColWidths(TArticleModel::colSubject), 321);
    EXPECT_FALSE(Form1->Threads1->isChecked());
    EXPECT_FALSE(Form1->StringGrid1->Model().Threaded());
}

TEST_F(Reading, PrefetchKeepsTheNextUnreadArticlesSoTheyShowWithoutTheNetwork)
{
    // Against the real server: the prefetch opens a second connection.
    const char* port = std::getenv("NEWS_PORT");
    if (!port || !*port)
        GTEST_SKIP() << "NEWS_PORT is not set (see scripts/news-server env)";
    const char* host = std::getenv("NEWS_HOST");
    const std::string server = host && *host ? host : "127.0.0.1";
    nntp().SetHost(server);
    nntp().SetPort(std::atoi(port));
    Form1->Prefetch1->setChecked(true);
    Form1->Edit1->setText("local.test");
    Click(Form1->BitBtn1);
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    // Article 1 read: 2, 3 and 4 come next, and are fetched ahead.
    Form1->StringGrid1->SetRow(0);
    THeaderCache& cache = AppReader().For(server).Cache();
    QElapsedTimer waited;
    waited.start();
    while (!cache.LoadArticle("local.test", 4) && waited.elapsed() < 10000)
        QTest::qWait(20);
    ASSERT_NE(Form1->PrefetchConnection(), nullptr);
    EXPECT_TRUE(Form1->PrefetchConnection()->Connected());
    EXPECT_TRUE(cache.LoadArticle("local.test", 2));
    EXPECT_TRUE(cache.LoadArticle("local.test", 3));
    ASSERT_TRUE(cache.LoadArticle("local.test", 4));
    EXPECT_FALSE(cache.LoadArticle("local.test", 5 + 1));

    // Shown from the cache: the main connection is not used again.
    nntp().Disconnect();
    Form1->Prefetch1->setChecked(false);
    Form1->NextUnread1->trigger();
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"This is test article 2."});
    Form1->NextUnread1->trigger();
    EXPECT_EQ(Lines(Form1->Memo2), (QStringList{"Lines that begin with a dot follow.", ".", ".hidden", "..double",
                                                "End of article 3."}));
    EXPECT_TRUE(Lines(Form1->Memo1).contains("Subject: Test article 3"));
    EXPECT_FALSE(nntp().Connected());
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_TRUE(Form1->close());
    EXPECT_FALSE(Form1->PrefetchConnection()->Connected());
}

} // namespace
