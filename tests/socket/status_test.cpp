// Status reporting, socket-error reporting, the time-out timer's guard and
// the socket-layer description.
#include "wirecore_fixture.h"

#include <qxnntp/platform/winsock.h>

using namespace qx;

// A message passes when its number is not above ReportLevel: at level 4 the messages numbered 1
// and 4 get through and 16 does not. Levels 0 and -1 pass none of those sent here.
TEST_F(WirecoreTest, ReportLevelFiltersByNumber)
{
    struct Case {
        int Level;
        Strings Expected;
    };
    const Case cases[] = {
        {-1, {}},
        {0, {}},
        {1, {"reply"}},
        {2, {"Canceling", "reply"}},
        {4, {"Canceling", "reply", "four"}},
        {8, {"Canceling", "Getting LastError Number", "Setting LastError Number", "reply", "four"}},
        {16, {"Canceling", "Getting LastError Number", "Setting LastError Number", "reply", "four", "sixteen"}},
    };
    for (const auto& c : cases) {
        Strings seen;
        auto w = std::make_unique<TWirecore>(nullptr);
        w->OnStatus = [&](TComponent*, const std::string& s) { seen.push_back(s); };
        w->SetReportLevel(c.Level);
        w->Cancel();
        // The argument is read before the setter runs, so at level 8 "Getting" comes before
        // "Setting". A fresh object starts at 0, which makes the sum 7.
        w->SetLastErrorNo(w->LastErrorNo() + 7);
        w->StatusMessage(1, "reply");
        w->StatusMessage(4, "four");
        w->StatusMessage(16, "sixteen");
        EXPECT_EQ(seen, c.Expected) << "ReportLevel " << c.Level;
        // A filtered message does not reach Status() either: at level 0 it stays empty, at level 4
        // it is "four".
        EXPECT_EQ(w->Status(), c.Expected.empty() ? "" : c.Expected.back()) << "ReportLevel " << c.Level;
        EXPECT_TRUE(w->BeenCanceled());
        // This check has to come last, because reading the number reports a status of its own at
        // level 8 and above and would spoil the comparisons before it.
        EXPECT_EQ(w->LastErrorNo(), 7);
    }
}

TEST_F(WirecoreTest, StatusKeepsAtMost255Bytes)
{
    // The cut applies both to the stored status and to the text handed to the event: 300 bytes go
    // in and 255 come out of each.
    W->StatusMessage(1, std::string(300, 's'));
    EXPECT_EQ(W->Status(), std::string(255, 's'));
    ASSERT_EQ(Statuses.size(), 1u);
    EXPECT_EQ(Statuses[0].size(), 255u);
}

TEST_F(WirecoreTest, CheckSocketErrorToleratesOnlyTheGivenCode)
{
    W->SetReportLevel(16);
    std::vector<std::pair<uint16_t, std::string>> reported;
    W->OnSocketError = [&](TComponent* sender, uint16_t no, const std::string& text) {
        EXPECT_EQ(sender, W.get());
        reported.emplace_back(no, text);
    };

    ws::WSASetLastError(ws::WSAEWOULDBLOCK);
    W->CheckSocketError(ws::WSAEWOULDBLOCK);
    EXPECT_EQ(W->LastErrorNo(), ws::WSAEWOULDBLOCK); // recorded although tolerated
    EXPECT_TRUE(reported.empty());
    // The second entry comes from the test's own LastErrorNo() call above, not from the check.
    EXPECT_EQ(Statuses, (Strings{"Checking Error In Error Manager", "Getting LastError Number"}));

    Statuses.clear();
    ws::WSASetLastError(ws::WSAECONNREFUSED);
    EXPECT_EQ(ErrorOf([&] { W->CheckSocketError(ws::WSAEWOULDBLOCK); }), "Unknown Error No. 10061");
    EXPECT_EQ(reported, (std::vector<std::pair<uint16_t, std::string>>{{10061, "Unknown Error No. 10061"}}));
    // The lookup's text is appended to its prefix with no separator, hence the run-together words.
    EXPECT_EQ(Statuses, (Strings{"Checking Error In Error Manager", "Looking Up Error MessageUnknown Error No. 10061"}));

    // Error 0 is not the tolerated code either: an empty message.
    ws::WSASetLastError(0);
    EXPECT_EQ(ErrorOf([&] { W->CheckSocketError(ws::WSAEWOULDBLOCK); }), "");
    // The event pair shows that code 0 took the error path too.
    EXPECT_EQ(reported.back(), (std::pair<uint16_t, std::string>{0, ""}));
}

TEST_F(WirecoreTest, LookupErrorMessageFillsOnlyAnEmptyText)
{
    W->SetReportLevel(8);
    std::string text;
    W->LookupErrorMessage(10054, text);
    EXPECT_EQ(text, "Unknown Error No. 10054");
    std::string given = "given";
    // A text that is already set wins over the number, yet the lookup still reports its status, as
    // the third entry does for code 0.
    W->LookupErrorMessage(10054, given);
    EXPECT_EQ(given, "given");
    std::string none;
    W->LookupErrorMessage(0, none);
    EXPECT_EQ(none, "");
    EXPECT_EQ(Statuses, (Strings{"Looking Up Error MessageUnknown Error No. 10054", "Looking Up Error Messagegiven",
                                 "Looking Up Error Message"}));
}

TEST_F(WirecoreTest, NegativeTimeOutFailsWhenAWaitArmsTheTimer)
{
    // The setter accepts the value; the range error comes later, when the timer is armed.
    W->SetTimeOut(-1);
    EXPECT_THROW(W->TimerOn(), ERangeError);
    // The peer really listens, so the failure of Connect comes from the timer and not from a
    // refused connection.
    ScriptedPeer peer;
    peer.Start();
    W->SetHost("127.0.0.1");
    W->SetPort(peer.Port());
    EXPECT_THROW(W->Connect(), ERangeError);
    EXPECT_FALSE(W->Connected());
}

TEST_F(WirecoreTest, WSAInfoIsAFreshListOfTheStartUpRecord)
{
    auto first = W->WSAInfo();
    auto second = W->WSAInfo();
    ASSERT_TRUE(first && second);
    ASSERT_GE(first->Count(), 1);
    // The record starts with the version in use, 1.1.
    EXPECT_EQ(first->Strings(0).substr(0, 2), std::string("\x01\x01"));
    // Compared before the change below, which must stay confined to the first list.
    EXPECT_EQ(*first, *second);
    first->Add("changed");
    EXPECT_NE(*first, *W->WSAInfo());
}

TEST(WirecoreLifetime, TheOwnerFreesItAndItsSocket)
{
    TComponent owner(nullptr);
    auto* w = new TWirecore(&owner);
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_NE(w->Handle(), kNoSocket);
    EXPECT_GE(ws::SocketFd(w->Handle()), 0);
    EXPECT_FALSE(w->Connected());
    EXPECT_EQ(w->ReportLevel(), 1);
    EXPECT_EQ(w->TimeOut(), 0);
    EXPECT_EQ(w->ListenHandle(), 0);
    // Destruction reports the close but sends nothing and fires no event.
    Strings seen;
    w->SetReportLevel(4);
    w->OnStatus = [&](TComponent*, const std::string& s) { seen.push_back(s); };
    bool disconnected = false;
    w->OnDisconnect = [&](TComponent*) { disconnected = true; };
    // Saved now because w cannot be asked after the delete; the number then serves to show that
    // the handle no longer maps to a descriptor.
    const uint16_t handle = w->Handle();
    delete w;
    // Deleting the component also takes it off its owner's list, so the owner does not free it a
    // second time.
    EXPECT_EQ(owner.ComponentCount(), 0);
    EXPECT_EQ(seen, (Strings{"Request Close Socket"}));
    EXPECT_FALSE(disconnected);
    EXPECT_EQ(ws::SocketFd(handle), -1);
}
