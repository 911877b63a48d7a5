// XOVER into the eight Header* lists.
#include "nntptest.h"

#include <algorithm>
#include <malloc.h>
#include <stdexcept>

namespace {

std::string Fields(const std::vector<std::string>& fields)
{
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += '\t';
        line += fields[i];
    }
    return line;
}

// One overview line with its CR LF.
std::string Ov(const std::vector<std::string>& fields)
{
    return Fields(fields) + "\r\n";
}

struct Row {
    std::string number, subject, sender, date, id, lines;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r)
{
    return os << r.number << '|' << r.subject << '|' << r.sender << '|' << r.date << '|' << r.id << '|' << r.lines;
}

class OverviewTest : public NntpTest {
protected:
    // Selects misc.test 1-5 and answers XOVER 1-5 with the reply and wire.
    void Script(const std::string& reply, const std::string& wire)
    {
        Greet()
            .Expect("GROUP misc.test")
            .Send("211 5 1 5 misc.test\r\n")
            .Expect("XOVER 1-5")
            .Send(reply + wire);
    }

    void StartAndSelect()
    {
        StartAndConnect();
        nntp.SelectGroup("misc.test");
    }

    std::vector<Row> Rows()
    {
        const int n = nntp.HeaderNumber().Count();
        for (TStringList* l : {&nntp.HeaderSubject(), &nntp.HeaderSender(), &nntp.HeaderDate(), &nntp.HeaderId(),
                               &nntp.HeaderLines()})
            EXPECT_EQ(l->Count(), n);
        std::vector<Row> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back({nntp.HeaderNumber()[i], nntp.HeaderSubject()[i], nntp.HeaderSender()[i],
                            nntp.HeaderDate()[i], nntp.HeaderId()[i], nntp.HeaderLines()[i]});
        return rows;
    }

    void FillLists()
    {
        TStringList old{"stale"};
        nntp.SetHeaderSubject(old);
        nntp.SetHeaderNumber(old);
        nntp.SetHeaderSender(old);
        nntp.SetHeaderDate(old);
        nntp.SetHeaderLines(old);
        nntp.SetHeaderId(old);
    }
};

TEST_F(OverviewTest, FieldsOneToFiveAndEightOfEachLine)
{
    const std::string longSubject(300, 's');
    Script("224 overview follows\r\n",
           Ov({"1", "Hello", "Ann <a@x>", "Mon, 01 Jan 2024", "<1@x>", "", "120", "17"})
               + Ov({"2", "Re: Hello", "Bob", "Tue", "<2@x>", "<1@x>", "300", "1234", "Xref: h misc.test:2"})
               + Ov({"3", longSubject, "C", "D", "<3@x>", "", "9", "2"})
               // Fewer than eight fields: the missing ones are empty and the
               // last one loses its line end.
               + Ov({"4", "Short", "E"}) + Ov({"5", "", "", "", "<5@x>"}) + ".\r\n");
    StartAndSelect();
    nntp.RetrieveHeaders();
    EXPECT_EQ(Rows(), (std::vector<Row>{{"1", "Hello", "Ann <a@x>", "Mon, 01 Jan 2024", "<1@x>", "17"},
                                        {"2", "Re: Hello", "Bob", "Tue", "<2@x>", "1234"},
                                        {"3", longSubject.substr(0, 255), "C", "D", "<3@x>", "2"},
                                        {"4", "Short", "E", "", "", ""},
                                        {"5", "", "", "", "<5@x>", ""}}));
    // Fields 6 and 7 go to their own lists.
    EXPECT_EQ(Items(nntp.HeaderReferences()), (std::vector<std::string>{"", "<1@x>", "", "", ""}));
    EXPECT_EQ(Items(nntp.HeaderBytes()), (std::vector<std::string>{"120", "300", "9", "", ""}));
    EXPECT_EQ(events, std::vector<int32_t>(5, 2));
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

// With OnOverviewLine set, each line's fields are handed over as the lists
// would have held them, and the lists stay empty; a handler that throws
// does not cost the lines after it.
TEST_F(OverviewTest, OnOverviewLineTakesTheFieldsInsteadOfTheLists)
{
    const std::string longSubject(300, 's'), longReferences(400, 'r');
    Script("224 overview follows\r\n",
           Ov({"1", longSubject, "Ann <a@x>", "Mon", "<1@x>", longReferences, "120", "17", "Xref: h misc.test:1"})
               + Ov({"2", "Re: Hello", "Bob"}) + Ov({"3", "S", "C", "D", "<3@x>", "", "9", "2"}) + ".\r\n");
    StartAndSelect();
    FillLists();
    std::vector<std::vector<std::string>> seen;
    nntp.OnOverviewLine = [&](const TOverviewFields& f) {
        seen.push_back({std::string(f.Number), std::string(f.Subject), std::string(f.Sender), std::string(f.Date),
                        std::string(f.MessageId), std::string(f.References), std::string(f.Bytes),
                        std::string(f.Lines)});
        if (f.Number == "2")
            throw std::runtime_error("handler failed");
    };
    nntp.RetrieveHeaders();
    EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{
                        {"1", longSubject.substr(0, 255), "Ann <a@x>", "Mon", "<1@x>", longReferences, "120", "17"},
                        {"2", "Re: Hello", "Bob", "", "", "", "", ""},
                        {"3", "S", "C", "D", "<3@x>", "", "9", "2"}}));
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(nntp.HeaderReferences().Count(), 0);
    EXPECT_EQ(nntp.HeaderBytes().Count(), 0);
    EXPECT_EQ(events, std::vector<int32_t>(3, 2));
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

// Long lines come in 255-byte pieces and are joined before they are split.
TEST_F(OverviewTest, LongLinesArriveInPiecesAndAreJoined)
{
    // 600 characters with its CR LF: the references run across both piece
    // boundaries, and the fields after them arrive in the third piece.
    const std::string base = Fields({"7", "Subject across", "Sender", "Date", "<7@x>", "", "99", "42"});
    const std::string line600 =
        Fields({"7", "Subject across", "Sender", "Date", "<7@x>", std::string(598 - base.size(), 'r'), "99", "42"});
    ASSERT_EQ(line600.size() + 2, 600u);
    // Longer than the 3999 characters of the fixed buffer.
    std::string line5000 = Fields({"8", "Big", "S", "D", "<8@x>", std::string(5000, 'q'), "1", "5"});
    // The CR of the line end ends a piece and its LF starts the next one.
    std::string head = Fields({"9", "Split", "S", "D", "<9@x>", "", "1", ""});
    std::string line254 = head + std::string(254 - head.size(), '3');
    // The second piece of this line is "." CR LF: not the terminator.
    std::string line255 = Fields({"10", "Dot", "S", "D", "<10@x>", "", "1", "4", ""});
    line255 += std::string(255 - line255.size(), 'x');
    Script("224 ok\r\n", line600 + "\r\n" + line5000 + "\r\n" + line254 + "\r\n" + line255 + ".\r\n" + ".\r\n");
    StartAndSelect();
    nntp.RetrieveHeaders();
    std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (Row{"7", "Subject across", "Sender", "Date", "<7@x>", "42"}));
    EXPECT_EQ(rows[1], (Row{"8", "Big", "S", "D", "<8@x>", "5"}));
    EXPECT_EQ(nntp.HeaderReferences()[1], std::string(5000, 'q')); // a deep thread's references stay whole
    EXPECT_EQ(nntp.HeaderBytes()[1], "1");
    EXPECT_EQ(rows[2], (Row{"9", "Split", "S", "D", "<9@x>", std::string(254 - head.size(), '3')}));
    EXPECT_EQ(rows[3], (Row{"10", "Dot", "S", "D", "<10@x>", "4"}));
    EXPECT_EQ(events.size(), 4u);
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(OverviewTest, SlowPiecesOfOneLineAreJoined)
{
    Greet()
        .Expect("GROUP misc.test")
        .Send("211 5 1 5 misc.test\r\n")
        .Expect("XOVER 1-5")
        .SendPieces({"224 ok\r\n1\tSub", "ject\tAnn\tDate\t<1@x>\t\t10\t3", "\r\n.", "\r\n"}, ScriptedPeer::Ms(150));
    StartAndSelect();
    nntp.RetrieveHeaders();
    EXPECT_EQ(Rows(), (std::vector<Row>{{"1", "Subject", "Ann", "Date", "<1@x>", "3"}}));
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

// Bytes the heap has handed out, as the C library counts them.
std::size_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A range that promises far more lines than come must not reserve room in
// the six lists for them before they come.
TEST_F(OverviewTest, BogusRangeReservesNoRoomForLinesThatNeverCome)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator is not the one counted";
#endif
    Greet()
        .Expect("GROUP misc.test")
        .Send("211 2 1 2000000000 misc.test\r\n")
        .Expect("XOVER 1-2000000000")
        .Send("224 ok\r\n" + Ov({"1", "a", "b", "c", "<1@x>", "", "1", "1"}) + Ov({"2", "a", "b", "c", "<2@x>", "", "1", "2"})
              + ".\r\n");
    StartAndSelect();
    const std::size_t before = HeapInUse();
    std::size_t most = before;
    nntp.OnPacketRecvd = [&](TComponent*, int32_t) { most = std::max(most, HeapInUse()); };
    nntp.RetrieveHeaders();
    EXPECT_EQ(nntp.HeaderLines(), (TStringList{"1", "2"}));
    EXPECT_LT(most - before, std::size_t(1) << 20) << "bytes taken while two lines came";
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

// Numbers past 2^31 - 1: the range asked for and the numbers stored are
// the server's, and a range as wide as int64_t reserves no room it cannot hold.
TEST_F(OverviewTest, RangesBeyondThirtyTwoBits)
{
    Greet()
        .Expect("GROUP big.group")
        .Send("211 5 3000000000 3000000004 big.group\r\n")
        .Expect("XOVER 3000000000-3000000004")
        .Send("224 ok\r\n" + Ov({"3000000000", "a", "b", "c", "<1@x>", "", "1", "1"})
              + Ov({"3000000004", "a", "b", "c", "<5@x>", "", "1", "2"}) + ".\r\n")
        .Expect("GROUP wide.group")
        .Send("211 2 0 9223372036854775807 wide.group\r\n")
        .Expect("XOVER 0-9223372036854775807")
        .Send("224 ok\r\n" + Ov({"9223372036854775807", "a", "b", "c", "<9@x>", "", "1", "3"}) + ".\r\n");
    StartAndConnect();
    nntp.SelectGroup("big.group");
    nntp.RetrieveHeaders();
    EXPECT_EQ(nntp.HeaderNumber(), (TStringList{"3000000000", "3000000004"}));
    nntp.SelectGroup("wide.group");
    nntp.RetrieveHeaders();
    EXPECT_EQ(nntp.HeaderNumber(), (TStringList{"9223372036854775807"}));
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

struct EmptyCase {
    const char* name;
    std::string reply;
    std::string wire;
};

class EmptyOverviewTest : public OverviewTest, public ::testing::WithParamInterface<EmptyCase> {};

// Refused or empty: six empty lists, no event, no failure; the stale
// entries of an earlier overview are gone.
TEST_P(EmptyOverviewTest, LeavesTheListsEmpty)
{
    Script(GetParam().reply, GetParam().wire);
    StartAndSelect();
    FillLists();
    nntp.RetrieveHeaders();
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(nntp.TransInProgress());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

INSTANTIATE_TEST_SUITE_P(Replies, EmptyOverviewTest,
                         ::testing::Values(EmptyCase{"NoGroup", "412 Not in a newsgroup\r\n", ""},
                                           EmptyCase{"Unsupported", "500 What?\r\n", ""},
                                           EmptyCase{"Code399", "399 odd\r\n", ""},
                                           EmptyCase{"NoLines", "224 ok\r\n", ".\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverviewTest, FailingHandlerCostsNoLine)
{
    Script("224 ok\r\n", Ov({"1", "a", "b", "c", "<1@x>", "", "1", "1"}) + Ov({"2", "a", "b", "c", "<2@x>", "", "1", "2"})
                             + ".\r\n");
    StartAndSelect();
    int calls = 0;
    nntp.OnPacketRecvd = [&](TComponent*, int32_t) {
        ++calls;
        throw Exception("handler failed");
    };
    nntp.RetrieveHeaders();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(nntp.HeaderLines(), (TStringList{"1", "2"}));
    EXPECT_FALSE(nntp.TransInProgress());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(OverviewTest, OverviewCutByTheServerKeepsTheCompletedLines)
{
    Script("224 ok\r\n", Ov({"1", "a", "b", "c", "<1@x>", "", "1", "1"}) + "2\ta\tb\tc");
    peer.Close();
    StartAndSelect();
    try {
        nntp.RetrieveHeaders();
        FAIL() << "no failure";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Connection Closed");
    }
    EXPECT_EQ(nntp.HeaderNumber(), TStringList{"1"});
    EXPECT_FALSE(nntp.Connected());
    EXPECT_FALSE(nntp.TransInProgress());
}

TEST_F(OverviewTest, AbortGivenBeforeHasNoEffect)
{
    Script("224 ok\r\n", Ov({"1", "a", "b", "c", "<1@x>", "", "1", "1"}) + ".\r\n");
    StartAndSelect();
    nntp.Abort();
    nntp.RetrieveHeaders();
    EXPECT_EQ(nntp.HeaderNumber(), TStringList{"1"});
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Connections(), 1);
}

// Abort from the handler: the loop ends after the line, the final step
// reconnects and selects the group again; no failure.
TEST_F(OverviewTest, AbortDuringOverviewReconnects)
{
    Script("224 ok\r\n", Ov({"1", "a", "b", "c", "<1@x>", "", "1", "1"}));
    peer.Expect("QUIT")
        .Send("205 bye\r\n")
        .AcceptNext()
        .Send("200 again\r\n")
        .Expect("GROUP misc.test")
        .Send("211 6 1 6 misc.test\r\n");
    StartAndSelect();
    nntp.OnPacketRecvd = [this](TComponent*, int32_t) { nntp.Abort(); };
    nntp.RetrieveHeaders();
    EXPECT_EQ(nntp.HeaderNumber(), TStringList{"1"});
    EXPECT_EQ(nntp.CurrentGroupHi(), 6);
    EXPECT_TRUE(nntp.Connected());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

} // namespace

namespace {

TEST_F(OverviewTest, FromANumberAsksForTheOpenRangeAndFillsTheListsAfresh)
{
    // What arrived after GROUP (article 7, beyond the reply's high mark 5)
    // comes with the open range too.
    Greet()
        .Expect("GROUP misc.test")
        .Send("211 5 1 5 misc.test\r\n")
        .Expect("XOVER 4-")
        .Send("224 overview\r\n" + Ov({"4", "s4", "f4", "d4", "<4@x>", "", "", "2"}) +
              Ov({"7", "s7", "f7", "d7", "<7@x>", "", "", "3"}) + ".\r\n")
        .Expect("XOVER 8-")
        .Send("423 No articles in that range\r\n")
        .Expect("XOVER 1-2")
        .Send("224 overview\r\n" + Ov({"1", "s1", "f1", "d1", "<1@x>", "", "", "1"}) +
              Ov({"2", "s2", "f2", "d2", "<2@x>", "", "", "1"}) + ".\r\n");
    StartAndSelect();
    FillLists();
    nntp.RetrieveHeadersFrom(4);
    EXPECT_EQ(Rows(), (std::vector<Row>{{"4", "s4", "f4", "d4", "<4@x>", "2"}, {"7", "s7", "f7", "d7", "<7@x>", "3"}}));
    // Nothing new: the lists are empty and nothing is raised.
    nntp.RetrieveHeadersFrom(8);
    EXPECT_TRUE(Rows().empty());
    // A closed range: the older rows after the newest.
    nntp.RetrieveHeadersRange(1, 2);
    EXPECT_EQ(Rows(), (std::vector<Row>{{"1", "s1", "f1", "d1", "<1@x>", "1"}, {"2", "s2", "f2", "d2", "<2@x>", "1"}}));
    EXPECT_FALSE(nntp.TransInProgress());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

} // namespace
