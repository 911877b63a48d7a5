// LIST into NewsGroups, GROUP into CurrentGroup/Lo/Hi, GroupNameAt.
#include "nntptest.h"

namespace {

const std::string k300(298, 'x'); // 300 bytes with its CR LF

struct ListCase {
    const char* name;
    std::string wire; // after the 215 reply, terminator included
    std::vector<std::string> entries;
};

class ListTest : public NntpTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListTest, EachLineIsOneEntryAndOneEvent)
{
    const ListCase& c = GetParam();
    Greet().Expect("LIST").Send("215 list follows\r\n" + c.wire).Expect("QUIT").Send("205 bye\r\n");
    StartAndConnect();
    nntp.NewsGroups().Add("old entry");
    nntp.UpdateGroupList();
    EXPECT_EQ(Items(nntp.NewsGroups()), c.entries);
    EXPECT_EQ(events, std::vector<int32_t>(c.entries.size(), 1));
    // The terminator was consumed: the next reply is the next line.
    nntp.Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ListTest,
    ::testing::Values(
        ListCase{"Empty", ".\r\n", {}},
        ListCase{"ThreeLines",
                 "misc.test 0000000010 0000000001 y\r\nalt.x 2 1 n\nlocal.empty 0 1 y\r\n.\r\n",
                 {"misc.test 0000000010 0000000001 y", "alt.x 2 1 n", "local.empty 0 1 y"}},
        // RFC 3977 3.1.1: one leading dot less; a dot elsewhere stays.
        ListCase{"DotStuffed", "..dot.group 1 1 y\r\n...\r\nx.y 1 1 y\r\n.\r\n", {".dot.group 1 1 y", "..", "x.y 1 1 y"}},
        // A long line comes in pieces and is one entry; only its start can
        // be a terminator or be unstuffed.
        ListCase{"LongLineInPieces", k300 + "\r\n.\r\n", {k300}},
        ListCase{"PieceThatLooksLikeTheTerminator",
                 std::string(255, 'a') + ".\r\n" + std::string(255, 'b') + "..x\r\nlast 1 1 y\r\n.\r\n",
                 {std::string(255, 'a') + ".", std::string(255, 'b') + "..x", "last 1 1 y"}},
        // A CR LF split between two pieces ends the line; the lone LF is no
        // entry of its own.
        ListCase{"LineEndSplitAcrossPieces", std::string(254, 'c') + "\r\nnext 1 1 y\r\n.\r\n",
                 {std::string(254, 'c'), "next 1 1 y"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NntpTest, ListRefusedKeepsTheOldListAndRaisesTheReplyLine)
{
    Greet().Expect("LIST").Send("503 program fault\r\n").Expect("QUIT").Send("205 bye\r\n");
    StartAndConnect();
    TStringList old{"keep.me 1 1 y", "and.me 2 1 y"};
    nntp.SetNewsGroups(old);
    try {
        nntp.UpdateGroupList();
        FAIL() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "503 program fault\r\n");
    }
    EXPECT_EQ(nntp.NewsGroups(), old);
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(nntp.TransInProgress());
    nntp.Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

// The server closes before the terminator: a failure, not an endless loop;
// the entries so far stay and the socket is closed.
TEST_F(NntpTest, ListCutByTheServerEndsWithConnectionClosed)
{
    Greet().Expect("LIST").Send("215 list\r\nfirst 1 1 y\r\nsecond 1 1 y\r\n").Close();
    StartAndConnect();
    try {
        nntp.UpdateGroupList();
        FAIL() << "no failure";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Connection Closed");
    }
    EXPECT_EQ(Items(nntp.NewsGroups()), (std::vector<std::string>{"first 1 1 y", "second 1 1 y"}));
    EXPECT_FALSE(nntp.Connected());
    EXPECT_FALSE(nntp.TransInProgress());
}

class SlowListTest : public NntpTest, public ::testing::WithParamInterface<int> {};

// Whatever the pause between the pieces of a line (300 ms: a lost packet
// sent again), the line is one entry; only the time-out ends the wait.
TEST_P(SlowListTest, LinesInSlowPiecesAreWholeEntries)
{
    // Lines already received come first; a line whose rest is on its way,
    // a stuffed dot and the terminator each arrive split after their dot.
    Greet()
        .Expect("LIST")
        .SendPieces({"215 list\r\nfirst 1 1 y\r\nsec", "ond 1 1 y\r\n.", ".x 1 1 y\r\nthird 1 1 y\r\n.", "\r\n"},
                    ScriptedPeer::Ms(GetParam()))
        .Expect("QUIT")
        .Send("205 bye\r\n");
    StartAndConnect();
    nntp.UpdateGroupList();
    EXPECT_EQ(Items(nntp.NewsGroups()),
              (std::vector<std::string>{"first 1 1 y", "second 1 1 y", ".x 1 1 y", "third 1 1 y"}));
    EXPECT_EQ(events, std::vector<int32_t>(4, 1));
    nntp.Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

INSTANTIATE_TEST_SUITE_P(PauseMs, SlowListTest, ::testing::Values(30, 300));

// Cancel without Abort: the loop reads no more and must end.
TEST_F(NntpTest, CancelDuringListEndsWithReadCanceled)
{
    Greet().Expect("LIST").Send("215 list\r\nfirst 1 1 y\r\nsecond 1 1 y\r\n.\r\n");
    StartAndConnect();
    nntp.OnPacketRecvd = [this](TComponent*, int32_t) { nntp.Cancel(); };
    try {
        nntp.UpdateGroupList();
        FAIL() << "no failure";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Read Canceled");
    }
    EXPECT_EQ(nntp.NewsGroups().Count(), 1);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Connections(), 1); // no reconnection without Abort
}

TEST_F(NntpTest, FailingListHandlerEndsTheOperation)
{
    Greet().Expect("LIST").Send("215 list\r\nfirst 1 1 y\r\nsecond 1 1 y\r\n.\r\n");
    StartAndConnect();
    nntp.OnPacketRecvd = [](TComponent*, int32_t) { throw Exception("handler failed"); };
    try {
        nntp.UpdateGroupList();
        FAIL() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "handler failed");
    }
    EXPECT_EQ(nntp.NewsGroups().Count(), 1);
    EXPECT_FALSE(nntp.TransInProgress());
}

struct GroupCase {
    const char* name;
    std::string reply;
    std::string group;
    int64_t lo, hi; // both -1: the reply is invalid
};

class GroupTest : public NntpTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(GroupTest, ReplyFieldsSetTheGroup)
{
    const GroupCase& c = GetParam();
    Greet().Expect("GROUP misc.test").Send(c.reply);
    StartAndConnect();
    if (c.lo < 0) {
        // A number field that does not parse would send XOVER and ARTICLE
        // to the wrong articles: no group is selected, the connection ends.
        std::string line = c.reply.substr(0, c.reply.find_first_of("\r\n"));
        try {
            nntp.SelectGroup("misc.test");
            ADD_FAILURE() << "no failure";
        } catch (const ESockError& e) {
            EXPECT_EQ(e.Message(), "Invalid reply: " + line);
        }
        EXPECT_EQ(nntp.CurrentGroup(), "");
        EXPECT_EQ(nntp.CurrentGroupLo(), 0);
        EXPECT_FALSE(nntp.Connected());
        ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
        return;
    }
    nntp.SelectGroup("misc.test");
    EXPECT_EQ(nntp.CurrentGroup(), c.group);
    EXPECT_EQ(nntp.CurrentGroupLo(), c.lo);
    EXPECT_EQ(nntp.CurrentGroupHi(), c.hi);
    EXPECT_EQ(nntp.CurrentArticle(), 0);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, GroupTest,
    ::testing::Values(GroupCase{"Plain", "211 40 3 42 misc.test\r\n", "misc.test", 3, 42},
                      GroupCase{"FurtherText", "211 40 3 42 misc.test group selected\r\n", "misc.test", 3, 42},
                      GroupCase{"LoneLf", "211 40 3 42 misc.test\n", "misc.test", 3, 42},
                      GroupCase{"BeyondThirtyTwoBits", "211 5 3000000000 3000000004 big.group\r\n", "big.group",
                                3000000000, 3000000004},
                      GroupCase{"LargestNumber", "211 1 9223372036854775807 9223372036854775807 g\r\n", "g",
                                INT64_MAX, INT64_MAX},
                      GroupCase{"NonNumeric", "211 40 x3 4z misc.test\r\n", "", -1, -1},
                      GroupCase{"NonNumericLow", "211 5 abc 7 g\r\n", "", -1, -1},
                      GroupCase{"NonNumericCount", "211 many 1 7 g\r\n", "", -1, -1},
                      GroupCase{"Negative", "211 5 -1 7 g\r\n", "", -1, -1},
                      GroupCase{"BeyondSixtyFourBits", "211 1 1 9223372036854775808 misc.test\r\n", "", -1, -1},
                      GroupCase{"CodeAlone", "211\r\n", "", -1, -1},
                      GroupCase{"DoubleBlank", "211 40  3 42 misc.test\r\n", "", -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NntpTest, GroupRefusedKeepsThePreviousGroup)
{
    nntp.SetReportLevel(1);
    Greet()
        .Expect("GROUP misc.test")
        .Send("211 4 1 4 misc.test\r\n")
        .Expect("GROUP no.such")
        .Send("411 No such group no.such\r\n");
    StartAndConnect();
    nntp.SelectGroup("misc.test");
    try {
        nntp.SelectGroup("no.such");
        FAIL() << "no failure";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "411 No such group no.such\r\n");
    }
    EXPECT_EQ(nntp.CurrentGroup(), "misc.test");
    EXPECT_EQ(nntp.CurrentGroupLo(), 1);
    EXPECT_EQ(nntp.CurrentGroupHi(), 4);
    EXPECT_EQ(statuses, (std::vector<std::string>{"211 4 1 4 misc.test\r\n", "411 No such group no.such\r\n"}));
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST(GroupNameAt, TakesTheFirstFieldOfAnEntry)
{
    TQXNNTP nntp(nullptr);
    EXPECT_EQ(nntp.GroupNameAt(0), "");
    EXPECT_EQ(nntp.GroupNameAt(5), "");
    nntp.SetNewsGroups(TStringList{"comp.test 10 1 y", "single", std::string(300, 'n')});
    EXPECT_EQ(nntp.GroupNameAt(0), "comp.test");
    EXPECT_EQ(nntp.GroupNameAt(1), "single");
    EXPECT_EQ(nntp.GroupNameAt(2), std::string(255, 'n'));
    EXPECT_EQ(nntp.GroupNameAt(3), "");
    try {
        nntp.GroupNameAt(-1);
        FAIL() << "no failure";
    } catch (const EStringListError& e) {
        EXPECT_EQ(e.Message(), "List index out of bounds (-1)");
    }
}

TEST(Lists, AssigningCopiesIntoTheComponentsOwnList)
{
    TQXNNTP nntp(nullptr);
    TStringList* own = &nntp.HeaderSubject();
    TStringList given{"a", "b"};
    nntp.SetHeaderSubject(given);
    nntp.SetNewsGroups(given);
    given.Add("c");
    EXPECT_EQ(&nntp.HeaderSubject(), own);
    EXPECT_EQ(nntp.HeaderSubject(), (TStringList{"a", "b"}));
    EXPECT_EQ(nntp.NewsGroups().Count(), 2);
    EXPECT_EQ(nntp.Port(), 119);
}

} // namespace
