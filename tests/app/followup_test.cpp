// Answers to the article shown: "Follow Up" fills the post window and the
// follow-up goes out with its References; "Reply by Mail" hands a mailto:
// URL to the desktop.
#include "apptest.h"

#include <QAction>
#include <QLabel>
#include <QTest>

namespace {

// Drives the answers to a shown article against a scripted news server. A test first lays down the
// whole script, with OpenArticle() and any POST exchange chained to what it returns, and then
// calls Open(), which starts the peer and opens the group. The actions of the main window are
// triggered after that, and the checks look at the post window, at the URLs handed to the desktop
// and at the text the peer captured. The post window is up only while the follow-up action runs,
// so a function queued with After() beforehand inspects it and closes it.
class FollowUp : public AppTest {
protected:
    // Opens local.two, whose one article is head + body, as "Connect to
    // NewsGroup" does; what follows in the script comes after.
    ScriptedPeer& OpenArticle(std::initializer_list<std::string> article)
    {
        // The click in Open() asks for the group named here, so this must run before Open().
        Form1->Edit1->setText("local.two");
        // The 211 reply gives count, first and last number, all 1; the XOVER range 1-1 and ARTICLE
        // 1 follow from them.
        return Greet()
            .Expect("GROUP local.two")
            .Send("211 1 1 1 local.two\r\n")
            .Expect("XOVER 1-1")
            .Send("224 overview\r\n" + MultiLine({OverviewLine(1, "Question")}))
            .Expect("ARTICLE 1")
            .Send("220 1 <q1@test> article\r\n" + MultiLine(article));
    }

    void Open()
    {
        // The peer plays what has been scripted so far, so the script has to be complete here.
        StartPeer();
        Click(Form1->BitBtn1);
        ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    }
};

// Each header sets up a case of the first test: an encoded sender name, a Followup-To narrower
// than Newsgroups, an upper-case "RE:", and References to be carried on. The "-- " line starts a
// signature that must not be quoted.
const std::initializer_list<std::string> kQuestion = {
    "From: =?UTF-8?Q?J=C3=BCrgen?= <j@test>",
    "Newsgroups: local.two,local.other",
    "Followup-To: local.two",
    "Subject: RE: Question",
    "Date: Mon, 01 Jan 2024 10:00:00 +0000",
    "Message-ID: <q1@test>",
    "References: <q0@test>",
    "",
    "Does it work?",
    "-- ",
    "Signature",
};

TEST_F(FollowUp, ThePostWindowIsFilledAndTheFollowUpCarriesItsReferences)
{
    OpenArticle(kQuestion).Expect("POST").Send("340 send article\r\n").ReadUntilDotLine().Send(
        "240 Article received\r\n");
    Open();
    Form2->Memo2->setPlainText("left.bin"); // an attachment of an earlier post
    Form2->Edit5->setText("");
    // Shows that the queued function ran; without it, checks that were never reached would pass
    // unnoticed.
    bool checked = false;
    After(0, [&] {
        EXPECT_TRUE(Form2->isVisible());
        // The "RE:" of the question is replaced, not stacked: no "Re: RE: Question".
        EXPECT_EQ(Form2->Edit2->text(), "Re: Question");
        // Followup-To wins over the two groups of Newsgroups.
        EXPECT_EQ(Form2->Edit4->text(), "local.two");
        // The name is decoded and its address dropped; the quote ends before the "-- " line.
        EXPECT_EQ(Form2->Memo1->toPlainText(),
                  QStringLiteral("On Mon, 01 Jan 2024 10:00:00 +0000, Jürgen wrote:\n> Does it work?\n"));
        EXPECT_TRUE(Form2->Memo2->toPlainText().isEmpty());
        EXPECT_TRUE(Form2->FollowUpLabel->isVisibleTo(Form2));
        EXPECT_EQ(Form2->FollowUpLabel->toolTip(), "In reply to <q1@test>");
        // The answer, typed under the quote.
        Form2->Memo1->insertPlainText("Yes.");
        checked = true;
        Click(Form2->BitBtn1);
        // A post that succeeds may have closed the window already. One that failed must not leave
        // it open, or the trigger below would not return.
        if (Form2->isVisible())
            Form2->close();
    });
    Form1->FollowUp1->trigger();
    EXPECT_TRUE(checked);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    EXPECT_EQ(dialogs.Messages, QStringList{"Posted"});
    ASSERT_EQ(peer.Captures().size(), 1u);
    // References is the question's own list with its Message-ID added at the end: <q0@test>, then
    // <q1@test>. The ü goes out as its two UTF-8 bytes.
    EXPECT_EQ(peer.Captures()[0], "From: someone@example.invalid\r\n"
                                  "Subject: Re: Question\r\n"
                                  "Reply-To: someone@example.invalid\r\n"
                                  "NewsGroups: local.two\r\n"
                                  "Organization: Unknown Company\r\n"
                                  "References: <q0@test> <q1@test>\r\n"
                                  "Mime-Version: 1.0\r\n"
                                  "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                                  "Content-Transfer-Encoding: 8bit\r\n"
                                  "\r\n"
                                  "On Mon, 01 Jan 2024 10:00:00 +0000, J\xC3\xBCrgen wrote:\r\n"
                                  "> Does it work?\r\n"
                                  "Yes.\r\n"
                                  ".\r\n");
    // Posted: the next post is no follow-up.
    EXPECT_EQ(Form2->References(), "");
    // isVisibleTo() tells the label's own state; isVisible() would be false anyway while the
    // window is closed.
    EXPECT_FALSE(Form2->FollowUpLabel->isVisibleTo(Form2));
}

TEST_F(FollowUp, ReplyByMailOpensAMailtoUrl)
{
    // Reply-To has to win over From, and the "&" of the subject would split the URL's query if it
    // were not escaped.
    OpenArticle({"From: Jane <jane@test>", "Reply-To: list@test", "Subject: Q & A", "Message-ID: <q1@test>", "",
                 "Text"});
    Open();
    Form1->ReplyByMail1->trigger();
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join('|').toStdString();
    ASSERT_EQ(dialogs.Opened.size(), 1);
    // "Q & A" becomes Q%20%26%20A, and line ends become %0D%0A. With no Date header the
    // attribution is just "Jane wrote:".
    EXPECT_EQ(dialogs.Opened[0].toEncoded(),
              "mailto:list@test?subject=Re%3A%20Q%20%26%20A&In-Reply-To=%3Cq1%40test%3E"
              "&References=%3Cq1%40test%3E&body=Jane%20wrote%3A%0D%0A%3E%20Text%0D%0A");
    EXPECT_FALSE(Form2->isVisible());
    // A desktop without a mail program says so.
    dialogs.OpenResult = false;
    Form1->ReplyByMail1->trigger();
    EXPECT_EQ(dialogs.Messages, QStringList{"No mail program of the desktop took the reply."});
}

TEST_F(FollowUp, FollowupToPosterOffersTheMailInstead)
{
    // There is no Reply-To here, so the mail goes to the address in From.
    OpenArticle({"From: Jane <jane@test>", "Newsgroups: local.two", "Followup-To: poster", "Subject: Mail me",
                 "Message-ID: <q1@test>", "", "Text"});
    Open();
    // The one yes serves the first trigger; the second has no answer queued and takes the declined
    // path.
    dialogs.YesNoAnswers = {true};
    Form1->FollowUp1->trigger();
    ASSERT_EQ(dialogs.Questions.size(), 1);
    ASSERT_EQ(dialogs.Opened.size(), 1);
    EXPECT_TRUE(dialogs.Opened[0].toEncoded().startsWith("mailto:jane@test?subject=Re%3A%20Mail%20me&"));
    EXPECT_TRUE(Form2->References().empty());
    // Declined: the follow-up goes to the article's groups.
    bool shown = false;
    After(0, [&] {
        shown = Form2->isVisible();
        EXPECT_EQ(Form2->Edit4->text(), "local.two");
        Form2->close();
    });
    Form1->FollowUp1->trigger();
    EXPECT_TRUE(shown);
    EXPECT_EQ(dialogs.Opened.size(), 1);
    // The article has no References, so the list starts with its Message-ID. Closing the window
    // without posting keeps it.
    EXPECT_EQ(Form2->References(), "<q1@test>");
}

TEST_F(FollowUp, TheNotesOfTheFilesWrittenAreNotQuoted)
{
    // The second and third parts have names and are written to files, even b.txt, which is plain
    // text.
    OpenArticle({"From: Ann <ann@test>", "Subject: Files", "Message-ID: <q1@test>",
                 "Content-Type: multipart/mixed; boundary=\"=_b\"", "", "--=_b", "Content-Type: text/plain", "",
                 "See the files.", "--=_b", "Content-Type: application/octet-stream; name=\"a.bin\"",
                 "Content-Transfer-Encoding: base64", "Content-Disposition: attachment; filename=\"a.bin\"", "",
                 "aGVsbG8=", "--=_b", "Content-Type: text/plain; name=\"b.txt\"", "", "More text.", "--=_b--"});
    Open();
    const QString shown = Form1->Memo2->toPlainText();
    // The notes must be in the text box first, or their absence from the quote would prove
    // nothing.
    ASSERT_TRUE(shown.contains("File \"a.bin\" extracted") && shown.contains("File \"b.txt\" extracted"))
        << shown.toStdString();
    QString quoted;
    After(0, [&] {
        quoted = Form2->Memo1->toPlainText();
        Form2->close();
    });
    Form1->FollowUp1->trigger();
    EXPECT_EQ(quoted, QStringLiteral("Ann wrote:\n> See the files.\n"));
}

TEST_F(FollowUp, NothingToAnswerWithoutAnArticle)
{
    // Nothing is queued to close a post window, as the action must return with an error before
    // showing one.
    Form1->FollowUp1->trigger();
    Form1->ReplyByMail1->trigger();
    EXPECT_EQ(dialogs.Errors, (QStringList{"No article is shown to answer.", "No article is shown to answer."}));
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_TRUE(dialogs.Opened.isEmpty());
}

} // namespace
