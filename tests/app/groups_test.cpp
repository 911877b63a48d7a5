// "Update NewsGroupList", the group counter and the list window's pick,
// search and subscriptions.
#include "apptest.h"

#include "readerstate.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QListWidget>
#include <QTest>
#include <fstream>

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
    // Two LIST exchanges, one for each click below. The second is shorter, so lines left over from
    // the first would show.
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
    // The label is resized to its new text, so a longer count is not cut off.
    EXPECT_EQ(Form1->Label1->width(), Form1->Label1->sizeHint().width());
    EXPECT_EQ(Items(Form3->ListBox1), (QStringList{"misc.test 10 1 y", "local.café 0 1 y", "comp.x 3 2 n"}));
    EXPECT_TRUE(Form3->isVisible());
    // Again, with the window open: the new lines replace the old.
    Click(Form1->BitBtn6);
    // The wording has no singular form; one group still reads "groups".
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
    // A pick would have added a GROUP line to the two LIST lines.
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
    // Hidden and cleared after the good update, so that what is checked below can only come from
    // the refused one.
    Form3->hide();
    dialogs.Messages.clear();
    // A text no update would write, to show that a failure leaves the counter alone.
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
    // This path asks for ARTICLE 2 twice, so the script answers it twice; the one-article groups
    // of OpenGroup() need a single reply.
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
    // visualItemRect() gives viewport coordinates, so the click goes to the viewport and not to
    // the list widget itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Form1->Edit1->text(), "local.two");
    EXPECT_EQ(Column(1), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(Lines(Form1->Memo2), QStringList{"body two"});
    // Rows count from 0: article 2, the newest, is on row 1.
    EXPECT_EQ(Form1->StringGrid1->Row(), 1);
}

TEST_F(Groups, APickBeyondTheComponentsListOpensAnEmptyName)
{
    // The name is empty, so the command ends in the space after GROUP.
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
    // Some text has to be there for the emptied field to show that the pick replaced it.
    Form1->Edit1->setText("x");
    // Changing the current row in code counts as a pick too; the window still shows both rows.
    Form3->ListBox1->setCurrentRow(1);
    EXPECT_EQ(Form1->Edit1->text(), "");
    EXPECT_EQ(dialogs.Errors, QStringList{"411 No such group\r\n"});
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

// The list window with the .newsrc: subscribed groups first, unread
// counts, the search box, and subscribing.
class GroupList : public AppTest {
protected:
    // The .newsrc of the peer's server, written before the list is filled.
    void WriteNewsrc(const std::string& text)
    {
        // Each server has its own .newsrc; asking by host gives the path before any connection is
        // made.
        const std::string path = AppReader().For("127.0.0.1").NewsrcPath();
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before it is read again.
        std::ofstream(path) << text;
        // Read afresh by the list window.
        AppReader().SetFolders(AppReader().NewsrcHome(), AppReader().CacheFolder());
    }
    // Loads the file from disk instead of asking AppReader() for its marks, so a change held only
    // in memory would fail the test. The function returns a value, which rules out an ASSERT here.
    TNewsrc SavedNewsrc()
    {
        TNewsrc newsrc;
        EXPECT_TRUE(TNewsrc::Load(AppReader().NewsrcPath(), newsrc));
        return newsrc;
    }
    // LIST answered with these groups.
    ScriptedPeer& List()
    {
        // A line holds name, high mark, low mark and flag. misc.b runs from 11 to 20, which is 10
        // articles; comp.d has its high mark below its low mark and is empty.
        return Greet().Expect("LIST").Send(
            "215 list follows\r\n" + MultiLine({"misc.a 10 1 y", "misc.b 20 11 y", "local.c 5 1 y", "comp.d 0 1 y"}));
    }
    // The open of a group of one article, as a pick runs it.
    static ScriptedPeer& OpenGroup(ScriptedPeer& script, const std::string& name)
    {
        // Adds to the script it is given, so it is called around List() to put the group's
        // exchange after the LIST.
        return script.Expect("GROUP " + name)
            .Send("211 1 1 1 " + name + "\r\n")
            .Expect("XOVER 1-1")
            .Send("224 overview\r\n" + MultiLine({OverviewLine(1, "First")}))
            .Expect("ARTICLE 1")
            .Send("220 1 <a1@test> article\r\n" + Article(1, "body"));
    }
    static QListWidgetItem* ItemOf(const QString& name)
    {
        // The space ends the name: "misc.a " cannot match a longer name such as misc.ab. A group
        // filtered out gives null.
        const QList<QListWidgetItem*> found = Form3->ListBox1->findItems(name + " ", Qt::MatchStartsWith);
        return found.isEmpty() ? nullptr : found.first();
    }
    // For a group the list shows at the moment. Subscribing and searching move the rows, so ask
    // again after each change instead of keeping the point.
    static QPoint CentreOf(const QString& name)
    {
        return Form3->ListBox1->visualItemRect(ItemOf(name)).center();
    }
    // Name and unread count of each row, top to bottom; the name is the item's text up to its
    // first space.
    static std::vector<std::pair<QString, qlonglong>> Unread()
    {
        std::vector<std::pair<QString, qlonglong>> out;
        for (int i = 0; i < Form3->ListBox1->count(); ++i) {
            const QListWidgetItem* item = Form3->ListBox1->item(i);
            out.emplace_back(item->text().section(' ', 0, 0), item->data(TForm3::kUnreadRole).toLongLong());
        }
        return out;
    }
    // Gives a braced list a type, as EXPECT_EQ cannot deduce one from the braces.
    std::vector<std::pair<QString, qlonglong>> Pairs(std::initializer_list<std::pair<QString, qlonglong>> l)
    {
        return l;
    }
};

TEST_F(GroupList, SubscribedGroupsComeFirstWithTheirUnreadCounts)
{
    // A colon marks a subscribed group, "!" an unsubscribed one. local.c stands before misc.b here
    // but after it in LIST, which tells the two orders apart.
    WriteNewsrc("local.c: 1-3\nmisc.b: 11-15,30\nmisc.a! 1-10\n");
    OpenGroup(List(), "misc.b");
    StartPeer();
    Click(Form1->BitBtn6);
    // In the list's order within each part; the marks counted inside the
    // LIST marks only (30 is beyond misc.b's high mark).
    EXPECT_EQ(Items(Form3->ListBox1), (QStringList{"misc.b 20 11 y", "local.c 5 1 y", "misc.a 10 1 y", "comp.d 0 1 y"}));
    // misc.b: 11 to 20 less 11-15 leaves 5. local.c: 1 to 5 less 1-3 leaves 2. misc.a is read
    // throughout, and comp.d is empty.
    EXPECT_EQ(Unread(), Pairs({{"misc.b", 5}, {"local.c", 2}, {"misc.a", 0}, {"comp.d", 0}}));
    EXPECT_TRUE(Form3->ListBox1->item(0)->font().bold());
    EXPECT_TRUE(Form3->ListBox1->item(1)->font().bold());
    EXPECT_FALSE(Form3->ListBox1->item(2)->font().bold());
    // A pick opens the group of the item, not the one at its place in the
    // server's list.
    QTest::mouseClick(Form3->ListBox1->viewport(), Qt::LeftButton, {}, CentreOf("misc.b"));
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Form1->Edit1->text(), "misc.b");
    // The button offers the opposite of the picked group's state.
    EXPECT_EQ(Form3->BitBtn1->text(), "Unsubscribe");

    // Marks made elsewhere show once the counts are read again.
    AppReader().Newsrc().MarkRead("misc.b", 16, 20);
    // With 11-15 read before, 16-20 completes the range 11 to 20, so the count drops to 0. The
    // pick has to survive the refresh.
    Form3->UpdateCounts();
    EXPECT_EQ(Unread()[0], std::make_pair(QString("misc.b"), qlonglong(0)));
    EXPECT_TRUE(ItemOf("misc.b")->isSelected());
}

TEST_F(GroupList, TheSearchBoxFiltersAsYouTypeAndKeepsThePick)
{
    // Only one GROUP is scripted, though the picked row disappears and comes back several times
    // below.
    OpenGroup(List(), "misc.b");
    StartPeer();
    Click(Form1->BitBtn6);
    // Upper case on purpose: the search ignores case.
    QTest::keyClicks(Form3->Edit1, "MISC");
    EXPECT_EQ(Items(Form3->ListBox1), (QStringList{"misc.a 10 1 y", "misc.b 20 11 y"}));
    QTest::mouseClick(Form3->ListBox1->viewport(), Qt::LeftButton, {}, CentreOf("misc.b"));
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(Form1->Edit1->text(), "misc.b");
    // Every word counts, in any order; the group picked stays picked, and
    // filtering opens nothing.
    QTest::keyClicks(Form3->Edit1, " b");
    // The box now reads "MISC b"; misc.a has the first word but not the second.
    EXPECT_EQ(Items(Form3->ListBox1), QStringList{"misc.b 20 11 y"});
    EXPECT_TRUE(ItemOf("misc.b")->isSelected());
    Form3->Edit1->setText("c");
    // A word may stand anywhere in the name: each of the four has a "c". Without a .newsrc the
    // server's order stands.
    EXPECT_EQ(Items(Form3->ListBox1), (QStringList{"misc.a 10 1 y", "misc.b 20 11 y", "local.c 5 1 y", "comp.d 0 1 y"}));
    EXPECT_TRUE(ItemOf("misc.b")->isSelected());
    Form3->Edit1->setText("nothing like it");
    EXPECT_EQ(Form3->ListBox1->count(), 0);
    // With no row left there is no group for the button to act on.
    EXPECT_FALSE(Form3->BitBtn1->isEnabled());
    Form3->Edit1->clear();
    EXPECT_EQ(Form3->ListBox1->count(), 4);
    // The pick outlives a list that was empty in between.
    EXPECT_TRUE(ItemOf("misc.b")->isSelected());
    // Selecting the row again after each filter must not open the group a second time.
    EXPECT_EQ(Count(peer.Lines(), "GROUP misc.b"), 1);
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
}

TEST_F(GroupList, ReturnInTheSearchBoxPicksTheFirstGroupFound)
{
    OpenGroup(List(), "local.c");
    StartPeer();
    Click(Form1->BitBtn6);
    // Leaves local.c alone in the list; unfiltered, the first group would be misc.a.
    QTest::keyClicks(Form3->Edit1, "loc");
    QTest::keyClick(Form3->Edit1, Qt::Key_Return);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Form1->Edit1->text(), "local.c");
}

TEST_F(GroupList, SubscribingIsSavedToTheNewsrcAtOnce)
{
    // The first line is no group entry; it is there to see that saving keeps it.
    WriteNewsrc("# kept as it is\nmisc.a! 1-4\n");
    OpenGroup(List(), "comp.d");
    StartPeer();
    Click(Form1->BitBtn6);
    // The context menu acts on the group under the pointer; a right click
    // picks nothing.
    QListWidget* list = Form3->ListBox1;
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, CentreOf("misc.a"));
    EXPECT_TRUE(list->selectedItems().isEmpty());
    // Still the text the field held before the click; a pick would have put misc.a here.
    EXPECT_EQ(Form1->Edit1->text(), "comp.lang.tessel.korrin.components");
    // The menu the desktop asks for after the click.
    const QPoint at = CentreOf("misc.a");
    // The simulated right click brings no menu request, so one is built here, with the position
    // both in the viewport and on the screen.
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &request);
    EXPECT_TRUE(Form3->GroupMenu1->isVisible());
    EXPECT_TRUE(Form3->Subscribe1->isVisible());
    EXPECT_FALSE(Form3->Unsubscribe1->isVisible());
    Form3->Subscribe1->trigger();
    // Triggering the action from code does not close the popup, so it is closed by hand.
    Form3->GroupMenu1->hide();
    EXPECT_TRUE(SavedNewsrc().IsSubscribed("misc.a"));
    // Subscribing changes the state only; the marks of the unsubscribed entry are kept.
    EXPECT_EQ(SavedNewsrc().ReadArticles("misc.a").ToString(), "1-4");
    EXPECT_EQ(Items(list).first(), "misc.a 10 1 y");
    EXPECT_TRUE(list->item(0)->font().bold());
    // Articles 1 to 10 less the marks 1-4 leave 6.
    EXPECT_EQ(Unread().front().second, 6);

    // The button acts on the group picked.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CentreOf("comp.d"));
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(Form3->BitBtn1->text(), "Subscribe");
    Click(Form3->BitBtn1);
    // Both subscribed groups lead, in the server's order, and the other two follow in theirs.
    EXPECT_EQ(Items(list), (QStringList{"misc.a 10 1 y", "comp.d 0 1 y", "misc.b 20 11 y", "local.c 5 1 y"}));
    EXPECT_TRUE(ItemOf("comp.d")->isSelected());
    EXPECT_EQ(Form3->BitBtn1->text(), "Unsubscribe");
    EXPECT_TRUE(SavedNewsrc().IsSubscribed("comp.d"));

    // Unsubscribed again: the marks stay, and so do the lines of the file
    // this reader does not understand.
    Form3->ListBox1ContextPopup(CentreOf("misc.a"));
    // This time the popup's handler was called directly; for a subscribed group it offers the
    // other action.
    EXPECT_TRUE(Form3->Unsubscribe1->isVisible());
    Form3->Unsubscribe1->trigger();
    Form3->GroupMenu1->hide();
    const TNewsrc saved = SavedNewsrc();
    EXPECT_FALSE(saved.IsSubscribed("misc.a"));
    EXPECT_TRUE(saved.IsSubscribed("comp.d"));
    EXPECT_EQ(saved.ReadArticles("misc.a").ToString(), "1-4");
    // rfind() from position 0 finds only a match at the very start, so 0 means that the text
    // begins with this line.
    EXPECT_EQ(saved.Text().rfind("# kept as it is\n", 0), 0u);
    // comp.d, last in the server's list, leads as the only subscribed group left.
    EXPECT_EQ(Items(list).first(), "comp.d 0 1 y");
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Count(peer.Lines(), "GROUP comp.d"), 1);
    // Subscribing and unsubscribing through the menu never opened the group.
    EXPECT_EQ(Count(peer.Lines(), "GROUP misc.a"), 0);
}

TEST_F(GroupList, TheGroupsMenuOpensASubscribedGroup)
{
    const auto captions = [] {
        // The menu is filled when it is about to show, so the signal is sent by hand and each call
        // sees a fresh set of actions.
        emit Form1->Groups1->aboutToShow();
        QStringList out;
        for (const QAction* a : Form1->Groups1->actions())
            out.append(a->text() + (a->isEnabled() ? "" : " (off)"));
        return out;
    };
    // Taken before the .newsrc is written: a disabled entry stands in for the missing groups.
    EXPECT_EQ(captions(), QStringList{"No subscribed groups (subscribe in the newsgroup list) (off)"});
    WriteNewsrc("local.c: 1-3\nmisc.a! 1-10\nnot.listed: 1-5\nmisc.b: 11-15\n");
    OpenGroup(List(), "misc.b");
    StartPeer();
    // Before any newsgroup list there are no counts; the .newsrc's order.
    EXPECT_EQ(captions(), (QStringList{"local.c", "not.listed", "misc.b"}));
    Click(Form1->BitBtn6);
    // The count follows a tab: 5 - 3 = 2 for local.c, 10 - 5 = 5 for misc.b. not.listed is not in
    // the LIST reply and gets none. The order stays that of the .newsrc, unlike in the list
    // window.
    EXPECT_EQ(captions(), (QStringList{"local.c\t2", "not.listed", "misc.b\t5"}));
    // Index 2 is misc.b in the menu that captions() has just filled.
    Form1->Groups1->actions()[2]->trigger();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(Form1->Edit1->text(), "misc.b");
    EXPECT_EQ(Column(1), std::vector<std::string>{"First"});
}

TEST_F(GroupList, AnUnreadableNewsrcIsReportedAndTheListShownAllTheSame)
{
    const std::string path = AppReader().For("127.0.0.1").NewsrcPath();
    // A directory in the file's place exists but cannot be read as a file, and this does not
    // depend on the permissions of the user running the test.
    std::filesystem::create_directory(path);
    // Setting the same folders again makes the reader drop what it holds and read the path afresh,
    // as in WriteNewsrc().
    AppReader().SetFolders(AppReader().NewsrcHome(), AppReader().CacheFolder());
    List();
    StartPeer();
    Click(Form1->BitBtn6);
    ASSERT_EQ(dialogs.Errors.size(), 1);
    EXPECT_TRUE(dialogs.Errors[0].startsWith("Cannot read file")) << dialogs.Errors[0].toStdString();
    EXPECT_TRUE(Form3->isVisible());
    // Without marks everything counts as unread, high - low + 1: 10, 20 - 11 + 1 = 10, 5, and 0 -
    // 1 + 1 = 0. The order is the server's.
    EXPECT_EQ(Unread(), Pairs({{"misc.a", 10}, {"misc.b", 10}, {"local.c", 5}, {"comp.d", 0}}));
    // Searching does not report it again.
    QTest::keyClicks(Form3->Edit1, "misc");
    EXPECT_EQ(Form3->ListBox1->count(), 2);
    // Still the one error from filling the list.
    EXPECT_EQ(dialogs.Errors.size(), 1);
}

} // namespace
