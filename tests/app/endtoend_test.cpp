// The main window against the real news server of scripts/news-server
// (NEWS_HOST, NEWS_PORT); skipped when NEWS_PORT is not set.
#include "apptest.h"

#include <QTest>
#include <cstdlib>

namespace {

using EndToEnd = AppTest;

TEST_F(EndToEnd, OpensAGroupReadsArticlesListsGroupsAndQuits)
{
    const char* port = std::getenv("NEWS_PORT");
    if (!port || !*port)
        GTEST_SKIP() << "NEWS_PORT is not set (see scripts/news-server env)";
    const char* host = std::getenv("NEWS_HOST");
    nntp().SetPort(std::atoi(port));
    // The user types the server's address into the host query.
    dialogs.QueryAnswers = {QString::fromLatin1(host && *host ? host : "127.0.0.1")};
    Form1->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1));

    Form1->Edit1->setText("local.test");
    Click(Form1->BitBtn1);
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(dialogs.Queries.size(), 1u);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"Test article 1", "Test article 2", "Test article 3",
                                                   "Test article 4", "Test article 5"}));
    EXPECT_EQ(Column(4), (std::vector<std::string>{"1", "1", "5", "1", "5"}));
    EXPECT_EQ(Cell(2, 0), "Test Sender <sender@qxnews.test>");
    // Article 2 answers article 1: it is shown as its reply.
    EXPECT_EQ(Form1->StringGrid1->Model().ParentLine(1), 0);
    TArticleView* grid = Form1->StringGrid1;
    EXPECT_EQ(Form1->StringGrid1->Row(), 4);
    EXPECT_EQ(Lines(Form1->Memo2), (QStringList{"Line 1 of article 5.", "Line 2 of article 5.", "Line 3 of article 5.",
                                                "", "Line 5 of article 5, after an empty line."}));
    EXPECT_TRUE(Lines(Form1->Memo1).contains("Subject: Test article 5"));
    EXPECT_FALSE(Form1->BitBtn2->isEnabled());
    EXPECT_TRUE(Form1->BitBtn3->isEnabled());

    // A click on the row of article 3: its dot-stuffed lines come back whole.
    grid->scrollTo(grid->Model().IndexOfLine(2, 1));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->Model().IndexOfLine(2, 1)).center());
    EXPECT_EQ(Lines(Form1->Memo2), (QStringList{"Lines that begin with a dot follow.", ".", ".hidden", "..double",
                                                "End of article 3."}));
    // "Previous" from article 3 moves to 2 and selects row 1.
    Click(Form1->BitBtn3);
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"This is test article 2."});
    EXPECT_EQ(grid->Row(), 1);
    EXPECT_TRUE(Form1->BitBtn2->isEnabled());

    Click(Form1->BitBtn6);
    EXPECT_EQ(dialogs.Messages, QStringList{"News group update complete"});
    const int groups = Form3->ListBox1->count();
    EXPECT_GE(groups, 7);
    EXPECT_EQ(Form1->Label1->text(), QString::asprintf("%d groups fetched", groups));
    EXPECT_FALSE(Form3->ListBox1->findItems("local.test ", Qt::MatchStartsWith).isEmpty());
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();

    EXPECT_TRUE(Form1->close());
    EXPECT_FALSE(nntp().Connected());
    EXPECT_EQ(nntp().TransactionReply().substr(0, 3), "205");
}

} // namespace
