// Article retrieval and navigation: ARTICLE, NEXT/LAST + ARTICLE, the
// article number, refusals that leave the article state alone, abort and
// the end of the connection while an article is read.
#include "nntptest.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// Lines joined with CR LF, each line ended.
std::string Wire(std::initializer_list<std::string> lines)
{
    // An empty string gives a bare CR LF, the line that ends a header. Neither the closing dot
    // line nor doubled dots are added here: callers write both themselves.
    std::string s;
    for (const auto& l : lines)
        s += l + "\r\n";
    return s;
}

// "..dotted" is the wire form of ".dotted"; the tests expect the single dot back in Body.
const std::string kSinglePart = Wire({"From: Ann", "Subject: Hello", "Message-ID: <a@test>", "", "line one",
                                       "..dotted", "line three"})
                                + ".\r\n";

// Retrievals may write files into the current folder: each test runs in a
// fresh one.
class ArticleTest : public NntpTest {
protected:
    ArticleTest()
    {
        // Taken before the folder is changed below, since the destructor needs it to find the way
        // back.
        old = std::filesystem::current_path();
        dir = std::filesystem::temp_directory_path() / ("qxnntp-article-" + std::to_string(::getpid()));
        // Clears what an earlier process with the same id may have left, as the tests count on an
        // empty folder.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
    }
    ~ArticleTest() override
    {
        // Has to come before the removal: otherwise the process would stand in a deleted folder,
        // and the next fixture's current_path() would fail.
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }

    // Ends the conversation; QUIT's reply being the one read proves that
    // the article before it was read to its end and no further.
    void Finish()
    {
        nntp.Disconnect();
        EXPECT_EQ(nntp.TransactionReply(), "205 bye\r\n");
        // Waiting comes after Disconnect because the scripts that end this way still expect QUIT.
        // An assertion that fails here leaves just this helper, not the test that called it.
        ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    }

    std::filesystem::path old, dir;
};

TEST_F(ArticleTest, SinglePartArticleFillsHeadAndBody)
{
    Greet().Expect("ARTICLE 7").Send("220 7 <a@test> article\r\n" + kSinglePart).Expect("QUIT").Send("205 bye\r\n");
    StartAndConnect();
    nntp.RetrieveArticle(7);
    EXPECT_EQ(nntp.CurrentArticle(), 7);
    // The empty line that ends the header is kept as the last item of Head.
    EXPECT_EQ(Items(nntp.Head()),
              (std::vector<std::string>{"From: Ann", "Subject: Hello", "Message-ID: <a@test>", ""}));
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{"line one", ".dotted", "line three"}));
    EXPECT_EQ(nntp.Attachments().Count(), 0);
    EXPECT_EQ(nntp.Subject(), "Hello");
    EXPECT_EQ(nntp.From(), "Ann");
    EXPECT_EQ(statuses, (std::vector<std::string>{"220 7 <a@test> article\r\n", "Extracting file",
                                                  "Message Retrieved"}));
    EXPECT_FALSE(nntp.TransInProgress());
    EXPECT_TRUE(std::filesystem::is_empty(dir)); // a single-part article writes no file
    Finish();
}

TEST_F(ArticleTest, NewestNextAndPreviousSendTheirCommands)
{
    // The group reply gives count, lowest and highest number, so the newest article of "211 3 10
    // 12" is 12. After LAST or NEXT the server's pointer has already moved, and ARTICLE goes out
    // without a number.
    Greet()
        .Expect("GROUP misc.test").Send("211 3 10 12 misc.test\r\n")
        .Expect("ARTICLE 12").Send("220 12 <c@test>\r\n" + kSinglePart)
        .Expect("LAST").Send("223 11 <b@test> retrieved\r\n")
        .Expect("ARTICLE").Send("220 11 <b@test> article\r\n" + kSinglePart)
        .Expect("NEXT").Send("223 12 <c@test> retrieved\r\n")
        .Expect("ARTICLE").Send("220 12 <c@test> article\r\n" + kSinglePart)
        .Expect("QUIT").Send("205 bye\r\n");
    StartAndConnect();
    nntp.SelectGroup("misc.test");
    nntp.RetrieveNewestArticle();
    EXPECT_EQ(nntp.CurrentArticle(), 12); // a reply without message-id still gives its number
    // Drops the messages of connecting, GROUP and the first article, so that the list below holds
    // those of one navigation step.
    statuses.clear();
    nntp.RetrievePreviousArticle();
    EXPECT_EQ(nntp.CurrentArticle(), 11);
    EXPECT_EQ(statuses, (std::vector<std::string>{"223 11 <b@test> retrieved\r\n", "220 11 <b@test> article\r\n",
                                                  "Extracting file", "Message Retrieved"}));
    nntp.RetrieveNextArticle();
    EXPECT_EQ(nntp.CurrentArticle(), 12);
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{"line one", ".dotted", "line three"}));
    Finish();
}

// An article the caller showed from elsewhere (a cache) is made the server's
// current article before NEXT or LAST; the one this connection read needs no
// STAT.
TEST_F(ArticleTest, NextAndPreviousFromAnotherArticleMakeItCurrentFirst)
{
    Greet()
        .Expect("GROUP misc.test").Send("211 3 10 12 misc.test\r\n")
        .Expect("ARTICLE 12").Send("220 12 <c@test>\r\n" + kSinglePart)
        .Expect("STAT 10").Send("223 10 <a@test>\r\n")
        .Expect("NEXT").Send("223 11 <b@test> retrieved\r\n")
        .Expect("ARTICLE").Send("220 11 <b@test> article\r\n" + kSinglePart)
        .Expect("LAST").Send("223 10 <a@test> retrieved\r\n")
        .Expect("ARTICLE").Send("220 10 <a@test> article\r\n" + kSinglePart)
        .Expect("STAT 12").Send("223 12 <c@test>\r\n")
        .Expect("NEXT").Send("421 No next article\r\n")
        .Expect("QUIT").Send("205 bye\r\n");
    StartAndConnect();
    nntp.SelectGroup("misc.test");
    nntp.RetrieveNewestArticle();
    // The connection stands at 12, so 10 has to be made current with STAT before NEXT leads to 11.
    nntp.RetrieveNextArticle(10);
    EXPECT_EQ(nntp.CurrentArticle(), 11);
    // 11 is what the connection has just read, so LAST is sent at once.
    nntp.RetrievePreviousArticle(11);
    EXPECT_EQ(nntp.CurrentArticle(), 10);
    try {
        // The connection is at 10, so STAT 12 goes first; NEXT then finds nothing after the
        // group's highest article.
        nntp.RetrieveNextArticle(12);
        ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "421 No next article\r\n");
    }
    // STAT moved the server's current article even though NEXT was refused.
    EXPECT_EQ(nntp.CurrentArticle(), 12);
    Finish();
}

// Article numbers are 64-bit; a number field that does not parse is a server
// gone wrong, never article 0, and the article that follows it is not read.
TEST_F(ArticleTest, ArticleNumbersBeyondThirtyTwoBitsAndNumbersThatDoNotParse)
{
    // 3000000000 is above 2147483647, the largest signed 32-bit number, and would turn negative in
    // such a type. The script ends with the client closing the connection, without QUIT.
    Greet()
        .Expect("GROUP big.group").Send("211 5 3000000000 3000000004 big.group\r\n")
        .Expect("ARTICLE 3000000004").Send("220 3000000004 <d@test>\r\n" + kSinglePart)
        .Expect("ARTICLE 3000000002").Send("220 3000000002 <b@test>\r\n" + kSinglePart)
        .Expect("NEXT").Send("223 3000000003 <c@test> retrieved\r\n")
        .Expect("ARTICLE").Send("220 x <c@test> article\r\n" + kSinglePart)
        .ExpectClose();
    StartAndConnect();
    nntp.SelectGroup("big.group");
    EXPECT_EQ(nntp.CurrentGroupLo(), 3000000000);
    EXPECT_EQ(nntp.CurrentGroupHi(), 3000000004);
    nntp.RetrieveNewestArticle();
    EXPECT_EQ(nntp.CurrentArticle(), 3000000004);
    nntp.RetrieveArticle(3000000002);
    EXPECT_EQ(nntp.CurrentArticle(), 3000000002);
    try {
        nntp.RetrieveNextArticle();
        ADD_FAILURE() << "no failure";
    } catch (const ESockError& e) {
        // This message has lost the reply's CR LF, whereas a refusal is passed on with it.
        EXPECT_EQ(e.Message(), "Invalid reply: 220 x <c@test> article");
    }
    // The reply to NEXT had already named 3000000003. The number stays at the last article read,
    // because the ARTICLE reply that should confirm the move was unusable.
    EXPECT_EQ(nntp.CurrentArticle(), 3000000002);
    EXPECT_FALSE(nntp.Connected());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

struct RefusalCase {
    const char* name;
    std::function<void(TQXNNTP&)> call;
    std::vector<std::string> commands; // the first accepted, the last refused
    std::string refusal;
};

// googletest finds this through the argument's namespace and prints the name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second testing::Test
// base beside the one ArticleTest already has.
class RefusalTest : public ArticleTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, LeavesTheArticleStateAlone)
{
    const RefusalCase& c = GetParam();
    // A multipart article with an attachment fills head, body and attachment list, so the loss of
    // one of them would show. Its f.txt goes into the test's own folder.
    Greet().Expect("ARTICLE 3").Send(
        "220 3 <a@test>\r\n"
        + Wire({"Content-Type: multipart/mixed; boundary=\"b\"", "", "--b", "", "text", "--b",
                "Content-Disposition: attachment; filename=\"f.txt\"", "", "file text", "--b--"})
        + ".\r\n");
    // For {"NEXT", "ARTICLE"} the first command gets 223 and the second the refusal; a case with
    // one command is refused straight away.
    for (std::size_t i = 0; i < c.commands.size(); ++i)
        peer.Expect(c.commands[i]).Send(i + 1 < c.commands.size() ? "223 4 <b@test>\r\n" : c.refusal);
    peer.Expect("QUIT").Send("205 bye\r\n");
    StartAndConnect();
    nntp.RetrieveArticle(3);
    const auto head = Items(nntp.Head());
    const auto body = Items(nntp.Body());
    ASSERT_EQ(Items(nntp.Attachments()), std::vector<std::string>{"f.txt"});
    try {
        c.call(nntp);
        ADD_FAILURE() << "no failure";
    } catch (const ESockError& e) {
        ADD_FAILURE() << e.Message();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.refusal);
    }
    EXPECT_FALSE(nntp.TransInProgress());
    // Holds in the two-command cases as well, where the server had already answered 223 with
    // article 4.
    EXPECT_EQ(nntp.CurrentArticle(), 3);
    EXPECT_EQ(Items(nntp.Head()), head);
    EXPECT_EQ(Items(nntp.Body()), body);
    EXPECT_EQ(Items(nntp.Attachments()), std::vector<std::string>{"f.txt"});
    // The QUIT exchange shows that a refusal, unlike a failure within an article, leaves the
    // connection open and in step.
    Finish();
}

// Without a selected group the newest article is asked for as "ARTICLE 0". In the STAT case the
// script goes on with QUIT, so NEXT must not follow a refused STAT. The names become part of the
// test names and therefore have to be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Codes, RefusalTest,
    ::testing::Values(
        RefusalCase{"NoGroup412", [](TQXNNTP& n) { n.RetrieveNewestArticle(); }, {"ARTICLE 0"},
                    "412 Not in a newsgroup\r\n"},
        RefusalCase{"NoCurrent420", [](TQXNNTP& n) { n.RetrieveNextArticle(); }, {"NEXT"},
                    "420 No current article\r\n"},
        RefusalCase{"NoNext421", [](TQXNNTP& n) { n.RetrieveNextArticle(); }, {"NEXT"}, "421 No next article\r\n"},
        RefusalCase{"StatBeforeNextGone423", [](TQXNNTP& n) { n.RetrieveNextArticle(9); }, {"STAT 9"},
                    "423 No such article number\r\n"},
        RefusalCase{"NoPrevious422", [](TQXNNTP& n) { n.RetrievePreviousArticle(); }, {"LAST"},
                    "422 No previous article\r\n"},
        RefusalCase{"NoSuchNumber423", [](TQXNNTP& n) { n.RetrieveArticle(99); }, {"ARTICLE 99"},
                    "423 No such article number\r\n"},
        RefusalCase{"NextAcceptedArticle430", [](TQXNNTP& n) { n.RetrieveNextArticle(); }, {"NEXT", "ARTICLE"},
                    "430 No such article\r\n"},
        RefusalCase{"LastAcceptedArticle423", [](TQXNNTP& n) { n.RetrievePreviousArticle(); },
                    {"LAST", "ARTICLE"}, "423 Gone\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArticleTest, ContentTypeIsForgottenBetweenArticles)
{
    // A media type in any case is that type (RFC 2045 5.1): the capital M
    // makes a multipart article too, whose only part has a header and no
    // text. An article without Content-Type after a multipart one is
    // single-part: its body is read whole, boundary-like lines included.
    Greet()
        .Expect("ARTICLE 1").Send("220 1 <a@test>\r\n"
                                  + Wire({"Content-Type: Multipart/mixed; boundary=b", "", "--b", "text", "--b--"})
                                  + ".\r\n")
        .Expect("ARTICLE 2").Send("220 2 <b@test>\r\n"
                                  + Wire({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "t", "--b--"})
                                  + ".\r\n")
        .Expect("ARTICLE 3").Send("220 3 <c@test>\r\n" + Wire({"Subject: s", "", "--b", "after", "--b--"}) + ".\r\n")
        .Expect("QUIT").Send("205 bye\r\n");
    StartAndConnect();
    nntp.RetrieveArticle(1);
    EXPECT_EQ(Items(nntp.Body()), std::vector<std::string>{});
    nntp.RetrieveArticle(2);
    EXPECT_EQ(Items(nntp.Body()), std::vector<std::string>{"t"});
    // This article repeats the boundary of the one before. Had it been remembered, "--b" would
    // have been taken as the start of a part instead of as text.
    nntp.RetrieveArticle(3);
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{"--b", "after", "--b--"}));
    Finish();
}

TEST_F(ArticleTest, NestedRetrievalReturnsAtOnce)
{
    // The gap after "first" leaves article 1 half read while the nested calls are made.
    Greet()
        .Expect("ARTICLE 1")
        .Send("220 1 <a@test>\r\nSubject: s\r\n\r\nfirst\r\n")
        .Pause(ScriptedPeer::Ms(300))
        .Send("second\r\n.\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n");
    StartAndConnect();
    // Set after both nested calls, it shows that the callback ran and that neither call threw.
    // Without it the test would also pass if the callback had not been run.
    bool nestedRan = false;
    During(100, [&] {
        nntp.RetrieveArticle(2);
        nntp.RetrieveNextArticle();
        nestedRan = true;
    });
    nntp.RetrieveArticle(1);
    EXPECT_TRUE(nestedRan);
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(nntp.CurrentArticle(), 1);
    Finish();
    // The peer saw neither ARTICLE 2 nor NEXT: a nested call returns before it sends a command,
    // which would otherwise land in the middle of the running retrieval.
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"ARTICLE 1", "QUIT"}));
}

TEST_F(ArticleTest, AbortWhileReadingEndsInAFailure)
{
    nntp.SetTimeOut(0); // only the abort can end the wait
    Greet().Expect("ARTICLE 1").Send("220 1 <a@test>\r\nSubject: s\r\n\r\nfirst\r\n").Silent();
    StartAndConnect();
    // Has to be set up before RetrieveArticle, which blocks until the abort ends it.
    During(100, [this] { nntp.Abort(); });
    EXPECT_THROW(nntp.RetrieveArticle(1), ESockError);
    EXPECT_FALSE(nntp.TransInProgress());
    // The number comes from the 220 reply, which had arrived before the abort, so it counts
    // although the article is incomplete.
    EXPECT_EQ(nntp.CurrentArticle(), 1);
    EXPECT_EQ(Items(nntp.Body()), std::vector<std::string>{"first"}); // what was read stays
    EXPECT_EQ(std::find(statuses.begin(), statuses.end(), "Message Retrieved"), statuses.end());
    // The rest of the article is still on its way: the connection is closed
    // rather than left out of step.
    EXPECT_FALSE(nntp.Connected());
}

struct MidArticleFailure {
    const char* name;
    bool timeOut; // otherwise the attachment's file cannot be created
};

void PrintTo(const MidArticleFailure& c, std::ostream* os) { *os << c.name; }

class MidArticleFailureTest : public ArticleTest, public ::testing::WithParamInterface<MidArticleFailure> {};

TEST_P(MidArticleFailureTest, ClosesTheConnectionSoTheNextOneStartsInStep)
{
    const MidArticleFailure& c = GetParam();
    // Stops within the attachment's data, with no closing boundary and no dot line; the two cases
    // below go on from here in different ways.
    const std::string start = "220 1 <a@test>\r\n"
                              + Wire({"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "text", "--b",
                                      "Content-Disposition: attachment; filename=\"f\"", "", "data"});
    if (c.timeOut) {
        nntp.SetTimeOut(300);
        // The peer stays silent for 2000 ms, well beyond the client's 300, so it is the time-out
        // that ends the wait.
        Greet().Expect("ARTICLE 1").Send(start).Silent(ScriptedPeer::Ms(2000));
    } else {
        // A file where a folder of the path should be.
        std::ofstream("blocker") << "a file";
        // "blocker" is a plain file, so no folder can be created below it and the attachment has
        // nowhere to go.
        nntp.SetAttachmentFolder("blocker/sub");
        // Here the article is complete: the failure is the client's own and can leave lines of it
        // unread on the connection.
        Greet().Expect("ARTICLE 1").Send(start + Wire({"--b--"}) + ".\r\n");
    }
    // The second conversation is scripted now, before the peer starts; it is served on a new
    // connection.
    peer.AcceptNext().Send("200 again\r\n").Expect("ARTICLE 2").Send("220 2 <b@test>\r\n" + kSinglePart)
        .Expect("QUIT").Send("205 bye\r\n");
    StartAndConnect();
    if (c.timeOut) {
        try {
            nntp.RetrieveArticle(1);
            ADD_FAILURE() << "no failure";
        } catch (const ESockError& e) {
            EXPECT_EQ(e.Message(), "Read Timed Out");
        }
    } else {
        // The file error reaches the caller as it is, not turned into a socket error.
        EXPECT_THROW(nntp.RetrieveArticle(1), EFCreateError);
    }
    // If the connection stayed open, a leftover line such as "--b--" could be read as the reply to
    // the next command.
    EXPECT_FALSE(nntp.Connected());
    nntp.Connect();
    ASSERT_TRUE(nntp.Connected());
    // In the file case the attachment folder still points below "blocker". That does no harm, as a
    // single-part article writes no file.
    nntp.RetrieveArticle(2);
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{"line one", ".dotted", "line three"}));
    Finish();
}

INSTANTIATE_TEST_SUITE_P(Failures, MidArticleFailureTest,
                         ::testing::Values(MidArticleFailure{"TimeOut", true}, MidArticleFailure{"FileError", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArticleTest, ServerClosingMidArticleIsConnectionClosed)
{
    // The connection ends without the dot line, so the article cannot count as complete even
    // though its last line arrived whole.
    Greet().Expect("ARTICLE 1").Send("220 1 <a@test>\r\nSubject: s\r\n\r\nfirst\r\nsecond\r\n").Close();
    StartAndConnect();
    try {
        nntp.RetrieveArticle(1);
        ADD_FAILURE() << "no failure";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Connection Closed");
    }
    EXPECT_FALSE(nntp.Connected());
    EXPECT_FALSE(nntp.TransInProgress());
    // Lines received before the close stay in Body, just as after an abort.
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{"first", "second"}));
    // Finish would not fit here: with the connection gone there is no QUIT to answer.
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

} // namespace
