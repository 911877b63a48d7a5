// The post window: "Post" with and without attachments, failures, and the
// button that stays off while an article is sent.
#include "apptest.h"

#include "handler.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <fstream>

namespace {

// Fixture for the post window. A test scripts the peer's side of the conversation, starts the
// peer, then drives the window through ShowPostWindow, which comes back only once the modal
// showing is over. Form state, recorded dialogs and the peer's captures are therefore checked
// after the window has closed, unless a check sits inside the during() callback.
class Post : public AppTest {
protected:
    // Shows the post window modally, as the main window's "Post" does, and
    // runs during() inside it.
    void ShowPostWindow(std::function<void()> during)
    {
        // Queued before the click below, because that click does not return while the modal window
        // is up: the callback has to run from the window's own event loop. during is captured by
        // value, so the queued callback holds its own copy.
        After(0, [during] {
            EXPECT_TRUE(Form2->isVisible());
            during();
            // Whatever happened, the modal showing must end.
            if (Form2->isVisible())
                Form2->close();
        });
        Click(Form1->PostBtn);
    }

    static void WriteFile(const std::string& name, const std::string& bytes)
    {
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before a post reads them. The name is relative to the current folder, which is why the
        // tests build their paths from QDir::current().
        std::ofstream(name, std::ios::binary) << bytes;
    }
};

TEST_F(Post, APlainArticleIsPostedAndAnnounced)
{
    Greet().Expect("POST").Send("340 send article\r\n").ReadUntilDotLine().Send("240 Article received\r\n");
    StartPeer();
    Form2->Edit5->setText(""); // no Distribution line
    Form2->Memo1->setPlainText(QStringLiteral("Line one\n.starts with a dot\nGrüße"));
    bool visibleWhilePosted = false;
    // Samples the window at the moment of the announcement: it must still be open then, and closed
    // once ShowPostWindow is back.
    dialogs.OnMessage = [&](const QString&) { visibleWhilePosted = Form2->isVisible(); };
    ShowPostWindow([] { Click(Form2->BitBtn1); });
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(dialogs.Messages, QStringList{"Posted"});
    EXPECT_TRUE(visibleWhilePosted);
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_TRUE(Form2->BitBtn1->isEnabled());
    ASSERT_EQ(peer.Captures().size(), 1u);
    // The whole article byte for byte, so header order counts too. The line starting with a dot
    // goes out with the dot doubled, since a lone dot ends the article. ü is C3 BC and ß is C3 9F;
    // the literal is split before the "e" because a hex escape would otherwise take it as another
    // digit.
    const std::string expected = "From: someone@example.invalid\r\n"
                                 "Subject: Test of Quellmark Korrin NNTP Component\r\n"
                                 "Reply-To: someone@example.invalid\r\n"
                                 "NewsGroups: Comp.test\r\n"
                                 "Organization: Unknown Company\r\n"
                                 "Mime-Version: 1.0\r\n"
                                 // The text is not ASCII: labelled as the UTF-8 it is.
                                 "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                                 "Content-Transfer-Encoding: 8bit\r\n"
                                 "\r\n"
                                 "Line one\r\n"
                                 "..starts with a dot\r\n"
                                 "Gr\xC3\xBC\xC3\x9F" "e\r\n"
                                 ".\r\n";
    EXPECT_EQ(peer.Captures()[0], expected);
    // The fields stay for the next post.
    EXPECT_EQ(Form2->Memo1->toPlainText(), QStringLiteral("Line one\n.starts with a dot\nGrüße"));
}

TEST_F(Post, AttachedFilesArePostedAsBase64Parts)
{
    WriteFile("first.bin", "hello");
    // An empty file is still a valid attachment: its part must appear in the article, though it
    // has no bytes to encode.
    WriteFile("second.txt", "");
    Greet().Expect("POST").Send("340 send article\r\n").ReadUntilDotLine().Send("240 Article received\r\n");
    StartPeer();
    const QString first = QDir::current().absoluteFilePath("first.bin");
    const QString second = QDir::current().absoluteFilePath("second.txt");
    // One answer for each click on the attach button, taken in order; nullopt stands for the
    // dialog being cancelled.
    dialogs.FileAnswers = {first, std::nullopt, second};
    ShowPostWindow([] {
        Click(Form2->BitBtn2);
        Click(Form2->BitBtn2); // cancelled: nothing added
        Click(Form2->BitBtn2);
        EXPECT_EQ(Form2->Memo2->toPlainText().split('\n').size(), 2);
        Click(Form2->BitBtn1);
    });
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(dialogs.Messages, QStringList{"Posted"});
    // The list outlasts the post, like the other fields.
    EXPECT_EQ(Form2->Memo2->toPlainText(), first + "\n" + second);
    ASSERT_EQ(peer.Captures().size(), 1u);
    const std::string sent = peer.Captures()[0];
    // Only the start of the boundary is compared; the rest of it is left open.
    EXPECT_NE(sent.find("Content-Type: multipart/mixed; boundary=\"====================54535"), std::string::npos);
    // The five bytes of "hello" become eight base64 characters, the last one padding. The empty
    // line before them ends the part's headers.
    EXPECT_NE(sent.find("Content-Disposition: attachment; filename=\"first.bin\"\r\n\r\naGVsbG8=\r\n"),
              std::string::npos)
        << sent;
    EXPECT_NE(sent.find("filename=\"second.txt\""), std::string::npos);
    EXPECT_NE(sent.find("Just a Test\r\n"), std::string::npos);
}

TEST_F(Post, EveryAttachmentOfTheListCanBeSeen)
{
    // Five attachments all show in the list at once; with more the list
    // scrolls instead of hiding lines.
    ShowPostWindow([] {
        QPlainTextEdit* list = Form2->Memo2;
        QStringList lines;
        for (int i = 1; i <= 5; ++i)
            lines.append(QDir::current().absoluteFilePath(QStringLiteral("file%1.bin").arg(i)));
        list->setPlainText(lines.join('\n'));
        // Lets the new text be laid out first, as the rectangles below depend on it.
        QApplication::processEvents();
        for (int i = 0; i < 5; ++i) {
            QTextCursor line(list->document()->findBlockByNumber(i));
            // cursorRect is in viewport coordinates, and contains() asks for the whole rectangle,
            // so a line cut off at the edge fails.
            EXPECT_TRUE(list->viewport()->rect().contains(list->cursorRect(line))) << "line " << i;
        }
        for (int i = 6; i <= 12; ++i)
            lines.append(QStringLiteral("file%1.bin").arg(i));
        list->setPlainText(lines.join('\n'));
        QApplication::processEvents();
        EXPECT_TRUE(list->verticalScrollBar()->isVisible());
        EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
        // These paths name no real files, so they are not left in the list.
        list->clear();
    });
}

TEST_F(Post, RemoveTakesTheAttachmentUnderTheCursorOffTheList)
{
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
        WriteFile(name, name);
    Greet().Expect("POST").Send("340 send article\r\n").ReadUntilDotLine().Send("240 Article received\r\n");
    StartPeer();
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"})
        dialogs.FileAnswers.push_back(QDir::current().absoluteFilePath(name));
    ShowPostWindow([] {
        QPlainTextEdit* list = Form2->Memo2;
        Click(Form2->BitBtn3); // nothing to remove: nothing happens
        EXPECT_EQ(list->toPlainText(), "");
        for (int i = 0; i < 4; ++i)
            Click(Form2->BitBtn2);
        const QStringList all = list->toPlainText().split('\n');
        // A failed ASSERT leaves only this lambda, not the test; it guards the indexing of all[0]
        // to all[3] below.
        ASSERT_EQ(all.size(), 4);
        // The second line, with the cursor somewhere inside it.
        QTextCursor cursor(list->document()->findBlockByNumber(1));
        // Three characters into the line, so that removal is shown to go by the line the cursor is
        // in, not by its start or a selection.
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
        list->setTextCursor(cursor);
        Click(Form2->BitBtn3);
        EXPECT_EQ(list->toPlainText().split('\n'), (QStringList{all[0], all[2], all[3]}));
        // The last line.
        list->moveCursor(QTextCursor::End);
        Click(Form2->BitBtn3);
        EXPECT_EQ(list->toPlainText().split('\n'), (QStringList{all[0], all[2]}));
        Click(Form2->BitBtn1);
    });
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(dialogs.Messages, QStringList{"Posted"});
    ASSERT_EQ(peer.Captures().size(), 1u);
    const std::string sent = peer.Captures()[0];
    EXPECT_NE(sent.find("filename=\"a.bin\""), std::string::npos);
    EXPECT_NE(sent.find("filename=\"c.bin\""), std::string::npos);
    EXPECT_EQ(sent.find("filename=\"b.bin\""), std::string::npos);
    EXPECT_EQ(sent.find("filename=\"d.bin\""), std::string::npos);
}

TEST_F(Post, ARefusedPostClosesTheWindowAndIsReported)
{
    // The refusal answers POST itself, so the peer never reads an article.
    Greet().Expect("POST").Send("440 Posting not allowed\r\n");
    StartPeer();
    ShowPostWindow([] { Click(Form2->BitBtn1); });
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    // The server's reply is shown as received, line end included.
    EXPECT_EQ(dialogs.Errors, QStringList{"440 Posting not allowed\r\n"});
    EXPECT_TRUE(dialogs.Messages.isEmpty());
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_TRUE(Form2->BitBtn1->isEnabled());
    // The component keeps what was copied into it.
    EXPECT_EQ(nntp().From(), "someone@example.invalid");
    EXPECT_EQ(nntp().Organization(), "Unknown Company");
}

TEST_F(Post, AnUnreadableAttachmentIsReportedAndNothingPosted)
{
    Greet();
    StartPeer();
    ShowPostWindow([] {
        // Put straight into the list, since no file dialog is needed to name a missing file.
        Form2->Memo2->setPlainText("no-such-file.bin");
        Click(Form2->BitBtn1);
    });
    EXPECT_EQ(dialogs.Errors.size(), 1);
    EXPECT_TRUE(dialogs.Messages.isEmpty());
    EXPECT_FALSE(Form2->isVisible());
    // Not even POST went out: the failure comes before any command.
    EXPECT_TRUE(peer.Lines().empty());
}

TEST_F(Post, ThePostButtonStaysOffWhileTheArticleIsSent)
{
    Greet()
        .Expect("POST")
        .Pause(ScriptedPeer::Ms(400))
        .Send("340 send article\r\n")
        .ReadUntilDotLine()
        .Send("240 Article received\r\n");
    StartPeer();
    bool offWhileSending = false;
    ShowPostWindow([&] {
        // Set up before the click that posts, because that click is still waiting on the server
        // when the 150 ms are over. The peer holds back its 340 for 400 ms, so the probe falls
        // inside the send.
        After(150, [&] {
            offWhileSending = !Form2->BitBtn1->isEnabled();
            Click(Form2->BitBtn1); // a second click does nothing
        });
        Click(Form2->BitBtn1);
    });
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(offWhileSending);
    EXPECT_EQ(dialogs.Messages, QStringList{"Posted"});
    // One article and one POST show that the second click started nothing.
    EXPECT_EQ(peer.Captures().size(), 1u);
    EXPECT_EQ(Count(peer.Lines(), "POST"), 1);
}

TEST_F(Post, APostWhileAnotherOperationWaitsIsNotAnnounced)
{
    // The main window stays live while the overview arrives, so the post
    // window can be opened then; its post must not claim success.
    Greet()
        .Expect("GROUP misc.test").Send("211 1 1 1 misc.test\r\n")
        .Expect("XOVER 1-1").Send("224 overview follows\r\n")
        .Pause(ScriptedPeer::Ms(600))
        .Send(MultiLine({OverviewLine(1, "One")}))
        .Expect("ARTICLE 1").Send("220 1 <a1@test> article\r\n" + Article(1, "Body"));
    StartPeer();
    Form1->Edit1->setText("misc.test");
    // Fires about 200 ms into the open, while the peer pauses for 600 ms between the 224 line and
    // the overview. The post is thus attempted from inside the wait of the click below.
    After(200, [this] { ShowPostWindow([] { Click(Form2->BitBtn1); }); });
    Click(Form1->BitBtn1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    ASSERT_EQ(dialogs.Errors.size(), 1);
    EXPECT_TRUE(dialogs.Errors[0].startsWith("Not posted")) << dialogs.Errors[0].toStdString();
    EXPECT_TRUE(dialogs.Messages.isEmpty());
    EXPECT_EQ(Count(peer.Lines(), "POST"), 0);
    // The interrupted open still finishes and fills its row.
    EXPECT_EQ(Column(1), std::vector<std::string>{"One"});
}

TEST_F(Post, WithNoHostTheQueryCancelledClosesTheWindowWithTheFailure)
{
    // No peer is started here, so the post has no server to go to and has to ask; the unanswered
    // query ends in one error.
    ShowPostWindow([] { Click(Form2->BitBtn1); });
    EXPECT_EQ(dialogs.Queries.size(), 1u);
    EXPECT_EQ(dialogs.Errors.size(), 1);
    EXPECT_TRUE(dialogs.Messages.isEmpty());
    EXPECT_FALSE(Form2->isVisible());
}

} // namespace
