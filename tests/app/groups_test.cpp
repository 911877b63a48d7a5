// "Update NewsGroupList", the group counter and the list window's pick.
#include "apptest.h"

#include <QApplication>
#include <QListWidget>
#include <QTest>

namespace {

using Groups = AppTest;

QStringList Items(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out.append(list->item(i)->text());
    return out;
}

TEST_F(Groups, UpdateFillsTheListWindowAndTheCounter)
{
    Greet()
        .Expect("LIST")
        .Send("215 list follows\r\n" + MultiLine({"misc.test 10 1 y", "local.caf\xC3\xA9 0 1 y", "comp.x 3 2 n"}))
        .Expect("LIST")
        .Send("215 list follows\r\n" + MultiLine({"only.one 1 1 y"}));
    StartPeer();
    Click(Form1->BitBtn6);
    EXPECT_EQ(dialogs.Messages, QStringList{"News group update complete"});
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Form1->Label1->text(), "3 groups fetched");
    EXPECT_EQ(Form1->Label1->width(), Form1->Label1->sizeHint().width());
    EXPECT_EQ(Items(Form3->ListBox1), (QStringList{"misc.test 10 1 y", "local.café 0 1 y", "comp.x 3 2 n"}));
    EXPECT_TRUE(Form3->isVisible());
    // Again, with the window open: the new lines replace the old.
    Click(Form1->BitBtn6);
    EXPECT_EQ(Form1->Label1->text(), "1 groups fetched");
    EXPECT_EQ(Items(Form3->ListBox1), QStringList{"only.one 1 1 y"});
    // Neither filling the list nor giving it the focus is a pick: no group
    // was opened.
    Form3->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form3));
    Form3->ListBox1->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(Form3->ListBox1->hasFocus());
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"LIST", "LIST"}));
}

TEST_F(Groups, ARefusedListIsReportedAndTheOldListShown)
{
    Greet()
        .Expect("LIST")
        .Send("215 list follows\r\n" + MultiLine({"misc.test 10 1 y"}))
        .Expect("LIST")
        .Send("502 no permission\r\n");
    StartPeer();
    Click(Form1->BitBtn6);
    Form3->hide();
    dialogs.Messages.clear();
    Form1->Label1->setText("unchanged");
    Click(Form1->BitBtn6);
    // Never "complete" for a failed update; the window shows what is left.
    EXPECT_EQ(dialogs.Errors, QStringList{"502 no permission\r\n"});
    EXPECT_TRUE(dialogs.Messages.isEmpty());
    EXPECT_TRUE(Form3->isVisible());
    EXPECT_EQ(Items(Form3->ListBox1), QStringList{"misc.test 10 1 y"});
    EXPECT_EQ(Form1->Label1->text(), "unchanged");
}

TEST_F(Groups, PickingAGroupOpensItInTheMainWindow)
{
    Greet()
        .Expect("LIST")
        .Send("215 list follows\r\n" + MultiLine({"misc.test 10 1 y", "local.two 2 1 y"}))
        .Expect("GROUP local.two")
        .Send("211 2 1 2 local.two\r\n")
        .Expect("XOVER 1-2")
        .Send("224 overview\r\n" + MultiLine({OverviewLine(1, "First"), OverviewLine(2, "Second")}))
        .Expect("ARTICLE 2")
        .Send("220 2 <a2@test> article\r\n" + Article(2, "body two"))
        .Expect("ARTICLE 2")
        .Send("220 2 <a2@test> article\r\n" + Article(2, "body two"));
    StartPeer();
    Click(Form1->BitBtn6);
    QListWidget* list = Form3->ListBox1;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Form1->Edit1->text(), "local.two");
    EXPECT_EQ(Column(1), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"body two"});
    EXPECT_EQ(Form1->StringGrid1->Row(), 1);
}

TEST_F(Groups, APickBeyondTheComponentsListOpensAnEmptyName)
{
    Greet()
        .Expect("LIST")
        .Send("215 list follows\r\n" + MultiLine({"misc.a 1 1 y", "misc.b 1 1 y"}))
        .Expect("GROUP ")
        .Send("411 No such group\r\n");
    StartPeer();
    Click(Form1->BitBtn6);
    // The component's list has changed since the window was filled: the
    // name comes from the component, and there is none at index 1.
    nntp().SetNewsGroups(TStringList{"misc.a 1 1 y"});
    Form1->Edit1->setText("x");
    Form3->ListBox1->setCurrentRow(1);
    EXPECT_EQ(Form1->Edit1->text(), "");
    EXPECT_EQ(dialogs.Errors, QStringList{"411 No such group\r\n"});
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

} // namespace
