// OpenGroup against a scripted peer: GROUP, then XOVER and ARTICLE sent
// together; the same results as the three separate calls, and the ways out
// with an answer still in flight (a refused group, a login asked for
// mid-way, a refused article, an Abort, the server's close).
#include "nntptest.h"

#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Tab-separated fields in the order number, subject, sender, date, message id, references (empty
// here), bytes and lines. There is no line end, so a caller can also build a cut-off answer from
// it.
std::string OverviewLine(int n)
{
    return std::to_string(n) + "\tSubject " + std::to_string(n) + "\tS <s@x>\tMon, 1 Jan 2024 10:00:00 +0000\t<a" +
           std::to_string(n) + "@x>\t\t100\t2";
}

// A whole XOVER answer: the 224 reply, one row for each number from lo to hi inclusive, then the
// lone dot that ends it. Overview(9, 10) holds rows 9 and 10.
std::string Overview(int lo, int hi)
{
    std::string s = "224 overview follows\r\n";
    for (int n = lo; n <= hi; ++n)
        s += OverviewLine(n) + "\r\n";
    return s + ".\r\n";
}

// A whole ARTICLE answer: the 220 reply, two headers, the blank line, a body of one line and the
// closing dot. The tests recognise the article by that line, "Body 7" for n = 7.
std::string Article(int n)
{
    return "220 " + std::to_string(n) + " <a" + std::to_string(n) + "@x> article\r\n" + "Subject: S" +
           std::to_string(n) + "\r\nMessage-ID: <a" + std::to_string(n) + "@x>\r\n\r\nBody " + std::to_string(n) +
           "\r\n.\r\n";
}

// What a caller sees of the component after an open.
struct TSeen {
    std::vector<std::string> Statuses, Numbers, Subjects, Body;
    std::vector<int32_t> Events;
    std::string Group;
    int64_t Lo = 0, Hi = 0, Article = 0;
    std::string Failure;
    // Compares every member, so a member added later takes part by itself. The aggregate that
    // fills a TSeen relies on the declaration order.
    bool operator==(const TSeen&) const = default;
};

class OpenGroupTest : public NntpTest {
protected:
    OpenGroupTest()
    {
        // The reply code is stored as text, with a suffix if body lines are already there.
        // Expecting exactly "224" therefore checks the order of the two answers as well as the
        // code.
        nntp.OnOverviewEnd = [this](TComponent* sender, int32_t reply) {
            EXPECT_EQ(sender, &nntp);
            // Before the article is read.
            ends.push_back(std::to_string(reply) + (nntp.Body().Count() ? " after the article" : ""));
        };
    }

    // One entry per OnOverviewEnd call; it stays empty when the overview never reaches its end.
    std::vector<std::string> ends;
};

} // namespace

// The group runs from 3 to 7 and three rows are asked for, so the range starts at 7 - 3 + 1 = 5
// and the article is the high mark, 7.
TEST_F(OpenGroupTest, TheOverviewAndTheArticleGoTogetherAfterGroup)
{
    // The peer reads both commands before it answers either: they must
    // have gone without waiting for the overview.
    Greet()
        .Expect("GROUP g")
        .Send("211 5 3 7 g\r\n")
        .Expect("XOVER 5-")
        .Expect("ARTICLE 7")
        .Send(Overview(5, 7) + Article(7))
        .Expect("DATE")
        .Send("111 20240101000000\r\n");
    StartAndConnect();
    nntp.OpenGroup("g", 3);
    EXPECT_EQ(Items(nntp.HeaderNumber()), (std::vector<std::string>{"5", "6", "7"}));
    EXPECT_EQ(Items(nntp.Body()), std::vector<std::string>{"Body 7"});
    EXPECT_EQ(ends, std::vector<std::string>{"224"});
    EXPECT_EQ(nntp.CurrentArticle(), 7);
    // A reply left unread by OpenGroup would be taken as the answer to DATE, so this shows that
    // both answers were consumed to their last line.
    EXPECT_EQ(nntp.Transaction("DATE"), "111 20240101000000\r\n");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(OpenGroupTest, GivesWhatTheSeparateCallsGive)
{
    // Each script once through OpenGroup and once through SelectGroup,
    // RetrieveHeadersFrom and RetrieveNewestArticle on a fresh component:
    // statuses, events, lists, properties and the failure must match.
    struct TCase {
        const char* Name;
        // Zero means that no XOVER is sent at all; the newest article is still fetched.
        int64_t Rows;
        std::vector<std::pair<std::string, std::string>> Exchanges; // after GROUP
    };
    // The group is 1 to 10 in each case. Two rows start at 10 - 2 + 1 = 9; fifty would start at
    // -39, which is raised to 1.
    const std::vector<TCase> cases = {
        {"rows and article", 2, {{"XOVER 9-", Overview(9, 10)}, {"ARTICLE 10", Article(10)}}},
        {"more rows than the group has", 50, {{"XOVER 1-", Overview(1, 10)}, {"ARTICLE 10", Article(10)}}},
        {"overview refused", 2, {{"XOVER 9-", "500 What?\r\n"}, {"ARTICLE 10", Article(10)}}},
        {"article refused", 2, {{"XOVER 9-", Overview(9, 10)}, {"ARTICLE 10", "423 No such article\r\n"}}},
        {"no overview asked", 0, {{"ARTICLE 10", Article(10)}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSeen result[2];
        for (int way = 0; way < 2; ++way) {
            // A script is used up by one conversation, so each way gets its own peer. It is
            // declared before the component and so outlives it.
            auto p = std::make_unique<ScriptedPeer>();
            p->Send("200 ready\r\n").Expect("GROUP g").Send("211 10 1 10 g\r\n");
            // One answer after each command works for both ways: the
            // pipelined ARTICLE waits in the peer's buffer meanwhile.
            for (const auto& [command, answer] : c.Exchanges)
                p->Expect(command).Send(answer);
            p->Start();
            TQXNNTP n(nullptr);
            n.SetHost("127.0.0.1");
            n.SetPort(p->Port());
            n.SetTimeOut(4000);
            n.Connect();
            // Cleared after Connect, with the handlers attached only afterwards, so that nothing
            // reported while connecting enters the comparison.
            statuses.clear();
            events.clear();
            n.OnStatus = [this](TComponent*, const std::string& s) { statuses.push_back(s); };
            n.OnPacketRecvd = [this](TComponent*, int32_t status) { events.push_back(status); };
            std::string failure;
            try {
                if (way == 0) {
                    n.OpenGroup("g", c.Rows);
                } else {
                    n.SelectGroup("g");
                    // The start can be computed only after SelectGroup has set the high mark;
                    // OpenGroup has to arrive at the same number on its own.
                    if (c.Rows > 0)
                        n.RetrieveHeadersFrom(std::max<int64_t>(1, n.CurrentGroupHi() - c.Rows + 1));
                    n.RetrieveNewestArticle();
                }
            } catch (const Exception& e) {
                // Stays empty when nothing is raised, so one way failing and the other succeeding
                // also shows up as a difference.
                failure = e.Message();
            }
            result[way] = {statuses,           Items(n.HeaderNumber()), Items(n.HeaderSubject()),
                           Items(n.Body()),    events,                  n.CurrentGroup(),
                           n.CurrentGroupLo(), n.CurrentGroupHi(),      n.CurrentArticle(),
                           failure};
            EXPECT_TRUE(n.Connected());
            EXPECT_TRUE(p->Wait()) << p->ErrorText();
            // The component's destructor still reports statuses; without the handler they no
            // longer reach the fixture's list.
            n.OnStatus = nullptr;
        }
        EXPECT_EQ(result[0], result[1]);
        // Two empty results would also be equal; this makes sure that something was recorded.
        EXPECT_FALSE(result[0].Statuses.empty());
    }
}

TEST_F(OpenGroupTest, ARefusedGroupSendsNothingMoreAndKeepsTheSelection)
{
    Greet()
        .Expect("GROUP g")
        .Send("211 2 1 2 g\r\n")
        .Expect("GROUP nope")
        .Send("411 No such group nope\r\n")
        .Expect("DATE")
        .Send("111 20240101000000\r\n");
    StartAndConnect();
    nntp.SelectGroup("g");
    // Set only if OpenGroup asks the callback for a range, which must not happen once GROUP has
    // been refused.
    bool planned = false;
    EXPECT_EQ(ErrorOf<Exception>([&] {
                  nntp.OpenGroup("nope", [&](TQXNNTP&) {
                      planned = true;
                      return TOverviewRange{1, -1};
                  });
              }),
              "411 No such group nope\r\n");
    EXPECT_FALSE(planned);
    // The earlier selection survives the 411, including its high mark of 2. An XOVER or ARTICLE
    // sent despite the refusal would reach the peer where it expects DATE.
    EXPECT_EQ(nntp.CurrentGroup(), "g");
    EXPECT_EQ(nntp.CurrentGroupHi(), 2);
    EXPECT_EQ(nntp.Transaction("DATE"), "111 20240101000000\r\n");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(OpenGroupTest, ALoginAskedForMidWayIsGivenAndWhatWasRefusedGoesAgain)
{
    struct TCase {
        const char* Name;
        std::string Answers;         // to XOVER 9- and ARTICLE 10
        // In sending order, overview before article; a command that was already answered properly
        // must not appear again.
        std::vector<std::string> Again; // what goes once more after the login
        std::string AgainAnswers;
    };
    // In the last case the article arrives before the overview, which comes only after the login.
    // The final lists and body must be the same in all three.
    const std::vector<TCase> cases = {
        {"both refused", "480 Login first\r\n480 Login first\r\n", {"XOVER 9-", "ARTICLE 10"},
         Overview(9, 10) + Article(10)},
        {"only the article", Overview(9, 10) + "480 Login first\r\n", {"ARTICLE 10"}, Article(10)},
        {"only the overview", "480 Login first\r\n" + Article(10), {"XOVER 9-"}, Overview(9, 10)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedPeer p;
        p.Send("200 ready\r\n")
            .Expect("GROUP g")
            .Send("211 10 1 10 g\r\n")
            .Expect("XOVER 9-")
            .Expect("ARTICLE 10")
            .Send(c.Answers)
            .Expect("AUTHINFO USER u")
            .Send("381 Password\r\n")
            .Expect("AUTHINFO PASS p")
            .Send("281 Ok\r\n");
        for (const std::string& command : c.Again)
            p.Expect(command);
        p.Send(c.AgainAnswers).Expect("DATE").Send("111 20240101000000\r\n");
        p.Start();
        TQXNNTP n(nullptr);
        n.SetHost("127.0.0.1");
        n.SetPort(p.Port());
        n.SetTimeOut(4000);
        // The credentials are set before connecting, yet the script expects no AUTHINFO until both
        // pipelined commands have been answered.
        n.SetUserID("u");
        n.SetPassword("p");
        n.Connect();
        n.OpenGroup("g", 2);
        // Exactly two rows: repeating a command must neither lose a row nor enter one twice.
        EXPECT_EQ(Items(n.HeaderNumber()), (std::vector<std::string>{"9", "10"}));
        EXPECT_EQ(Items(n.Body()), std::vector<std::string>{"Body 10"});
        EXPECT_EQ(n.CurrentArticle(), 10);
        EXPECT_EQ(n.Transaction("DATE"), "111 20240101000000\r\n");
        EXPECT_TRUE(p.Wait()) << p.ErrorText();
    }
}

// Both 480 replies must be read before the login starts, or the second would be mistaken for the
// answer to AUTHINFO. The 481 is then what the caller gets, and DATE shows that no reply is left
// over.
TEST_F(OpenGroupTest, ARefusedLoginIsRaisedWithTheConversationInStep)
{
    Greet()
        .Expect("GROUP g")
        .Send("211 10 1 10 g\r\n")
        .Expect("XOVER 9-")
        .Expect("ARTICLE 10")
        .Send("480 Login first\r\n480 Login first\r\n")
        .Expect("AUTHINFO USER u")
        .Send("481 No\r\n")
        .Expect("DATE")
        .Send("111 20240101000000\r\n");
    nntp.SetUserID("u");
    StartAndConnect();
    EXPECT_EQ(ErrorOf<Exception>([&] { nntp.OpenGroup("g", 2); }), "481 No\r\n");
    EXPECT_EQ(nntp.Transaction("DATE"), "111 20240101000000\r\n");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

// Unlike an aborted RetrieveHeaders, which sends QUIT and raises nothing, this raises "Read
// Canceled" and the script sees no QUIT. The new connection selects the group again before the
// next command.
TEST_F(OpenGroupTest, AbortDuringTheOverviewRenewsTheConnectionForTheNextOperation)
{
    // The handler aborts at the second row: the rest of the overview and
    // the article are still on their way, on a connection given up.
    Greet()
        .Expect("GROUP g")
        .Send("211 10 1 10 g\r\n")
        .Expect("XOVER 1-")
        .Expect("ARTICLE 10")
        .Send(Overview(1, 10) + Article(10))
        .AcceptNext()
        .Send("200 again\r\n")
        .Expect("GROUP g")
        .Send("211 10 1 10 g\r\n")
        .Expect("ARTICLE 4")
        .Send(Article(4));
    StartAndConnect();
    nntp.OnPacketRecvd = [this](TComponent*, int32_t) {
        if (nntp.HeaderNumber().Count() == 2)
            nntp.Abort();
    };
    EXPECT_EQ(ErrorOf([&] { nntp.OpenGroup("g", 10); }), "Read Canceled");
    EXPECT_EQ(Items(nntp.HeaderNumber()), (std::vector<std::string>{"1", "2"}));
    // The overview was given up before its closing dot, so its end is not reported.
    EXPECT_TRUE(ends.empty());
    EXPECT_TRUE(nntp.Connected());
    EXPECT_FALSE(nntp.TransInProgress());
    // HeaderNumber still holds two entries, so the handler would abort again at the next event.
    nntp.OnPacketRecvd = nullptr;
    nntp.RetrieveArticle(4);
    EXPECT_EQ(Items(nntp.Body()), std::vector<std::string>{"Body 4"});
    EXPECT_EQ(peer.Connections(), 2);
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

// Here the overview is complete when the abort comes, so its row and its end event remain although
// the call fails.
TEST_F(OpenGroupTest, AbortWhileTheArticleIsAwaitedRenewsTheConnection)
{
    Greet()
        .Expect("GROUP g")
        .Send("211 10 1 10 g\r\n")
        .Expect("XOVER 10-")
        .Expect("ARTICLE 10")
        .Send(Overview(10, 10))
        .Silent(2000ms) // the article never comes
        .AcceptNext()
        .Send("200 again\r\n")
        .Expect("GROUP g")
        .Send("211 10 1 10 g\r\n");
    StartAndConnect();
    // Armed before the blocking call. 300 ms falls within the peer's 2000 ms silence and well
    // before the 4000 ms timeout, so the failure comes from Abort.
    During(300, [this] { nntp.Abort(); });
    EXPECT_EQ(ErrorOf([&] { nntp.OpenGroup("g", 1); }), "Read Canceled");
    EXPECT_EQ(Items(nntp.HeaderNumber()), std::vector<std::string>{"10"});
    EXPECT_EQ(ends, std::vector<std::string>{"224"});
    EXPECT_TRUE(nntp.Connected());
    // No further operation is started, so the reconnect and the repeated GROUP must have been done
    // by the aborted call itself.
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(OpenGroupTest, TheServersCloseMidWayClosesTheConnection)
{
    // Cut in the overview, and cut between the overview and the article.
    for (const std::string& answers : {"224 overview follows\r\n" + OverviewLine(9) + "\r\n", Overview(9, 10)}) {
        ScriptedPeer p;
        p.Send("200 ready\r\n")
            .Expect("GROUP g")
            .Send("211 10 1 10 g\r\n")
            .Expect("XOVER 9-")
            .Expect("ARTICLE 10")
            .Send(answers)
            .Close();
        p.Start();
        TQXNNTP n(nullptr);
        n.SetHost("127.0.0.1");
        n.SetPort(p.Port());
        n.SetTimeOut(4000);
        n.Connect();
        EXPECT_EQ(ErrorOf([&] { n.OpenGroup("g", 2); }), "Connection Closed");
        // In contrast to Abort, a close by the server leaves the component disconnected; the
        // script has no second connection to accept.
        EXPECT_FALSE(n.Connected());
        EXPECT_FALSE(n.TransInProgress());
        // Row 9 arrived whole in both cuts and is kept despite the failure.
        EXPECT_EQ(n.HeaderNumber()[0], "9");
        EXPECT_TRUE(p.Wait()) << p.ErrorText();
    }
}
