// Host lookup, Connect, Disconnect, the notification channels and taking
// over a data connection.
#include "wirecore_fixture.h"

#include <qxnntp/platform/winsock.h>

#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qx;

namespace {

// A resolver for the tests: names are answered from a table, after a delay,
// and every name asked for is noted. No query leaves the machine.
class FakeResolver {
public:
    struct Answer {
        bool Found;
        std::chrono::milliseconds Delay;
    };
    // The lambda captures this, so lookups use the table and the list of the one object that lives
    // at the time. A test therefore has a single FakeResolver in scope, made before its first
    // Connect.
    FakeResolver()
    {
        ws::SetResolver([this](const std::string& name, uint32_t& addr) {
            // A name that was never given to Set keeps this default: not found, answered without
            // delay. Tests use it for names that must fail.
            Answer a{false, 0ms};
            {
                // The lock covers the noting and the table only and ends before the sleep. Held
                // through the sleep, a slow answer would block Asked, Set and a second lookup that
                // starts meanwhile, as in AnAbandonedLookupNeverEndsALaterWait.
                std::lock_guard lock(FMutex);
                FAsked.push_back(name);
                auto it = FAnswers.find(name);
                if (it != FAnswers.end())
                    a = it->second;
            }
            // From here on the lambda uses only its own copy of the answer and addr, no member of
            // the object.
            std::this_thread::sleep_for(a.Delay);
            // The address is written even when the name is not found; only the returned flag tells
            // the two apart. Each found name leads to loopback, where a ScriptedPeer can listen.
            addr = htonl(INADDR_LOOPBACK);
            return a.Found;
        });
    }
    // Takes the lambda out again, since it holds a pointer to this object. LocalhostResolves
    // relies on that: it looks up a name with no FakeResolver of its own.
    ~FakeResolver() { ws::SetResolver(nullptr); }
    // Adds or replaces the answer for a name. The entry is copied when a lookup starts, so a
    // change made later does not affect a lookup already sleeping.
    void Set(const std::string& name, bool found, std::chrono::milliseconds delay = 0ms)
    {
        std::lock_guard lock(FMutex);
        FAnswers[name] = {found, delay};
    }
    // Gives a copy made under the lock, in the order of asking and with repeats, so that its size
    // counts the lookups.
    Strings Asked()
    {
        std::lock_guard lock(FMutex);
        return FAsked;
    }

private:
    std::mutex FMutex;
    std::map<std::string, Answer> FAnswers;
    Strings FAsked;
};

// Opens the protected members that descendants use.
class TDescendant : public TWirecore {
public:
    using TWirecore::TWirecore;
    using TWirecore::DispatchSocketEvent;
    using TWirecore::NotificationWindow;
    using TWirecore::RequestWaitNotification;
    using TWirecore::SetHandle;
};

} // namespace

TEST_F(WirecoreTest, DottedConnectReportsOnlyItsOwnSteps)
{
    ScriptedPeer peer;
    peer.Expect("HELLO").Send("200 ok\r\n");
    peer.Start();
    bool resolved = false;
    W->OnHostResolved = [&](TComponent*) { resolved = true; };
    W->SetReportLevel(8);
    W->SetHost("127.0.0.1");
    W->SetPort(peer.Port());
    W->Connect();
    EXPECT_TRUE(W->Connected());
    EXPECT_FALSE(resolved);
    // One timer pair, after both connecting steps, belongs to the connect itself. A lookup would
    // add a pair in front of "Connecting", as LookupOfANameGoesThroughTheResolver shows.
    EXPECT_EQ(Statuses, (Strings{"Connecting", "Connecting to 127.0.0.1 port " + std::to_string(peer.Port()),
                                 "Timer On", "Timer Off"}));

    // A second Connect is refused and leaves the connection up.
    W->SetBeenCanceled(true);
    // The cancel flag was set just before, so the next check shows that even a refused Connect
    // clears it.
    EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Already connected");
    EXPECT_FALSE(W->BeenCanceled());
    EXPECT_TRUE(W->Connected());
    W->SetReportLevel(1);
    EXPECT_EQ(W->Transaction("HELLO"), "200 ok\r\n");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    // A count of one shows that the refused call opened no second connection.
    EXPECT_EQ(peer.Connections(), 1);
}

TEST_F(WirecoreTest, RefusedConnectThenDisconnectThenAWorkingConnect)
{
    W->SetHost("127.0.0.1");
    W->SetPort(ScriptedPeer::UnusedPort());
    EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Connection Failed");
    EXPECT_FALSE(W->Connected());

    W->SetReportLevel(4);
    Statuses.clear();
    bool disconnected = false;
    W->OnDisconnect = [&](TComponent*) { disconnected = true; };
    W->Disconnect();
    // After a failed connect, Disconnect still goes through its closing steps, but OnDisconnect
    // stays quiet because there was no connection to lose. The component has a socket afterwards,
    // and the next Connect works with only the port changed.
    EXPECT_EQ(Statuses, (Strings{"Disconnecting", "Request Close Socket"}));
    EXPECT_FALSE(disconnected);
    EXPECT_NE(W->Handle(), kNoSocket);

    ScriptedPeer peer;
    peer.Expect("MODE READER").Send("200 again\r\n");
    peer.Start();
    W->SetPort(peer.Port());
    W->Connect();
    EXPECT_TRUE(W->Connected());
    EXPECT_EQ(W->Transaction("MODE READER"), "200 again\r\n");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(WirecoreTest, ReconnectAfterDisconnect)
{
    ScriptedPeer peer;
    // The peer must see the first connection end before it accepts another, so this script
    // finishes only if Disconnect really closes the socket.
    peer.Expect("ONE").Send("201 first\r\n").ExpectClose().AcceptNext().Expect("TWO").Send("202 second\r\n");
    ConnectTo(peer);
    EXPECT_EQ(W->Transaction("ONE"), "201 first\r\n");
    W->Disconnect();
    EXPECT_FALSE(W->Connected());
    W->Connect();
    EXPECT_EQ(W->Transaction("TWO"), "202 second\r\n");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(WirecoreTest, NullRemoteAddressIsRefusedBeforeConnecting)
{
    W->SetReportLevel(16);
    W->SetHost("0.0.0.0");
    W->SetPort(119);
    EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Null Remote Address");
    // The list is empty because the refusal comes before the "Connecting" status. The message
    // after << is evaluated only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(Statuses.empty()) << Statuses.front();
    EXPECT_FALSE(W->Connected());
}

TEST_F(WirecoreTest, AltHostAndAltPortWinAndOnlyTheLowPortBitsCount)
{
    ScriptedPeer alt;
    alt.Expect("VIA ALT");
    alt.Start();
    // This host alone would end in "Null Remote Address", so reaching the peer proves that AltHost
    // is used instead.
    W->SetHost("0.0.0.0");
    W->SetPort(1);
    W->SetAltHost("127.0.0.1");
    W->SetAltPort(alt.Port());
    W->Connect();
    W->WriteLn("VIA ALT");
    EXPECT_TRUE(alt.Wait()) << alt.ErrorText();
    W->Disconnect();

    ScriptedPeer low;
    low.Expect("LOW BITS");
    low.Start();
    // AltPort still holds the first peer's port here. The line must nevertheless reach the second
    // peer, so with AltHost empty it is Port that counts.
    W->SetAltHost("");
    W->SetHost("127.0.0.1");
    // Only the low 16 bits are used: for a peer on port 40000 this sets 105536, and 105536 - 65536
    // is 40000 again.
    W->SetPort(65536 + low.Port());
    W->Connect();
    W->WriteLn("LOW BITS");
    EXPECT_TRUE(low.Wait()) << low.ErrorText();
}

TEST_F(WirecoreTest, LookupOfANameGoesThroughTheResolver)
{
    FakeResolver resolver;
    resolver.Set("news.example.test", true);
    ScriptedPeer peer;
    peer.Expect("AFTER LOOKUP");
    peer.Start();
    int resolved = 0;
    W->OnHostResolved = [&](TComponent*) { ++resolved; };
    W->SetReportLevel(8);
    W->SetHost("news.example.test");
    W->SetPort(peer.Port());
    W->Connect();
    EXPECT_EQ(resolved, 1);
    EXPECT_EQ(resolver.Asked(), (Strings{"news.example.test"}));
    // The first timer pair is the lookup's and comes before "Connecting"; the second is the
    // connect's. The address shown is the one FakeResolver gave.
    EXPECT_EQ(Statuses, (Strings{"Timer On", "Timer Off", "Connecting",
                                 "Connecting to 127.0.0.1 port " + std::to_string(peer.Port()), "Timer On",
                                 "Timer Off"}));
    W->WriteLn("AFTER LOOKUP");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(WirecoreTest, FailedLookupsAndNamesThatAreNeverLookedUp)
{
    FakeResolver resolver;
    W->SetHost("nowhere.example.test");
    W->SetPort(119);
    EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Host Lookup Failed");
    EXPECT_FALSE(W->Connected());
    EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Host Lookup Failed");
    EXPECT_EQ(resolver.Asked().size(), 2u); // looked up again

    // A name longer than 127 bytes, or one with a zero byte, would be
    // looked up cut short; it fails without a lookup.
    const std::string longName = std::string(124, 'a') + ".test";
    // The name has 124 + 5 = 129 bytes. The count of lookups checked below is what shows that it
    // was not asked for, whole or cut short.
    resolver.Set(longName, true);
    W->SetHost(longName);
    EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Host Lookup Failed");
    // The explicit length takes in 9 bytes of "localhost", the zero byte and the 10 after it.
    // Without it the string would end at the zero byte and be plain "localhost".
    W->SetHost(std::string("localhost\0.evil.test", 20));
    EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Host Lookup Failed");
    // An empty Host (and no AltHost) names no host: it fails the same way,
    // at once, without even the lookup's timer.
    W->SetHost("");
    W->SetReportLevel(8);
    Statuses.clear();
    EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Host Lookup Failed");
    EXPECT_EQ(Statuses, Strings{});
    W->SetReportLevel(1);
    // Still the two lookups of the first name: neither the long name, the one with a zero byte nor
    // the empty one reached the resolver.
    EXPECT_EQ(resolver.Asked().size(), 2u);

    // 127 bytes still fit.
    const std::string fits = std::string(122, 'a') + ".test";
    ASSERT_EQ(fits.size(), 127u);
    W->SetHost(fits);
    EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Host Lookup Failed");
    EXPECT_EQ(resolver.Asked().back(), fits);
}

TEST_F(WirecoreTest, CancelDuringALookup)
{
    FakeResolver resolver;
    resolver.Set("slow.example.test", true, 1000ms);
    W->SetTimeOut(0);
    W->SetHost("slow.example.test");
    W->SetPort(119);
    Later cancel(30, [&] { W->Cancel(); });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Host Lookup Canceled");
    // The resolver sleeps 1000 ms, so an end before 800 ms shows that Connect did not wait for the
    // abandoned lookup.
    EXPECT_LT(MsSince(t0), 800);
    EXPECT_FALSE(W->Connected());
}

TEST_F(WirecoreTest, AnAbandonedLookupNeverEndsALaterWait)
{
    FakeResolver resolver;
    resolver.Set("slow.example.test", true, 300ms);
    resolver.Set("late.example.test", false, 700ms);
    W->SetPort(ScriptedPeer::UnusedPort());
    // The first Connect gives up after 100 ms while its lookup runs on to 300 ms, about 200 ms
    // into the second Connect. The second name needs 700 ms.
    W->SetTimeOut(100);
    W->SetHost("slow.example.test");
    EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Host Lookup Timed Out");
    // The first lookup completes (successfully) while the second runs; had
    // it reached the second wait, that would have ended early.
    W->SetTimeOut(3000);
    W->SetHost("late.example.test");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Host Lookup Failed");
    // A wait ended by the stale answer would last about 200 ms, and its success would lead on to
    // the unused port and "Connection Failed".
    EXPECT_GE(MsSince(t0), 600);
}

TEST_F(WirecoreTest, LocalhostResolves)
{
    ScriptedPeer peer;
    peer.Expect("BY NAME");
    peer.Start();
    W->SetHost("localhost");
    W->SetPort(peer.Port());
    W->Connect();
    W->WriteLn("BY NAME");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(WirecoreTest, CloseNotificationClearsConnectedAndFiresOnDisconnect)
{
    Strings events;
    auto d = std::make_unique<TDescendant>(nullptr);
    ScriptedPeer peer;
    // The pause leaves time to connect, set the handlers and ask for the close notification before
    // the peer closes.
    peer.Pause(50ms).Close();
    peer.Start();
    d->SetHost("127.0.0.1");
    d->SetPort(peer.Port());
    d->SetTimeOut(3000);
    d->Connect();
    d->OnDisconnect = [&](TComponent* s) {
        EXPECT_FALSE(d->Connected());
        events.push_back(s == d.get() ? "OnDisconnect" : "wrong sender");
    };
    d->OnSocketClose = [&](TComponent*) { events.push_back("OnSocketClose"); };
    d->OnSocketRead = [&](TComponent*) { events.push_back("OnSocketRead"); };
    // Asks for FD_CLOSE alone on the event channel. The OnSocketRead handler is set so that an
    // unexpected read event would show up in the list.
    ws::WSAAsyncSelect(d->Handle(), d->NotificationWindow(), kEventChannelMessage, ws::FD_CLOSE);
    EXPECT_TRUE(PumpUntil([&] { return !d->Connected(); }));
    EXPECT_EQ(events, (Strings{"OnDisconnect", "OnSocketClose"}));
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(WirecoreTest, DispatchSocketEventFiresTheMatchingEvent)
{
    Strings fired, statuses;
    auto d = std::make_unique<TDescendant>(nullptr);
    d->OnSocketRead = [&](TComponent*) { fired.push_back("Read"); };
    d->OnSocketWrite = [&](TComponent*) { fired.push_back("Write"); };
    d->OnSocketOob = [&](TComponent*) { fired.push_back("Oob"); };
    d->OnSocketAccept = [&](TComponent*) { fired.push_back("Accept"); };
    d->OnSocketConnect = [&](TComponent*) { fired.push_back("Connect"); };
    d->OnSocketClose = [&](TComponent*) { fired.push_back("Close"); };
    d->SetReportLevel(8);
    d->OnStatus = [&](TComponent*, const std::string& s) { statuses.push_back(s); };
    // The first six codes are single events. 3 is read and write together, 64 lies beyond them and
    // 0 is none: these three fire nothing, so a code must match an event exactly, yet each of the
    // nine reports the status.
    for (uint16_t code : {1, 2, 4, 8, 16, 32, 3, 64, 0})
        d->DispatchSocketEvent(code);
    EXPECT_EQ(fired, (Strings{"Read", "Write", "Oob", "Accept", "Connect", "Close"}));
    EXPECT_EQ(statuses, Strings(9, "Socket Opperation Triggered"));
}

TEST_F(WirecoreTest, EventChannelMessagesReachTheEvents)
{
    auto d = std::make_unique<TDescendant>(nullptr);
    int reads = 0;
    d->OnSocketRead = [&](TComponent*) { ++reads; };
    // The message carries the socket and, in the low word of its last argument, the event; the
    // high word, for an error, is zero. The handler runs once messages are pumped, hence the wait
    // below.
    ASSERT_TRUE(PostMessage(d->NotificationWindow(), kEventChannelMessage, d->Handle(), ws::FD_READ));
    EXPECT_TRUE(PumpUntil([&] { return reads == 1; }));
}

TEST_F(WirecoreTest, AcceptDataConnectionTakesOverTheIncomingConnection)
{
    Strings statuses;
    auto d = std::make_unique<TDescendant>(nullptr);
    d->SetTimeOut(3000);
    // A listening socket, made the way a descendant would.
    const ws::SOCKET listener = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, ws::IPPROTO_TCP_);
    ws::sockaddr_in_ local{};
    local.sin_family = ws::AF_INET_;
    local.sin_addr = ws::inet_addr("127.0.0.1");
    int len = sizeof local;
    ASSERT_EQ(ws::bind(listener, &local, sizeof local), 0);
    ASSERT_EQ(ws::listen(listener, 1), 0);
    // The port was left zero for bind, so the system chose one; this reads it back into local.
    ASSERT_EQ(ws::getsockname(listener, &local, &len), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Both fields are in network byte order, so the port is copied without conversion.
    addr.sin_port = local.sin_port;
    // SetHandle puts the listener in place of the component's own socket, so that one is
    // remembered here and closed by the test at the end.
    const uint16_t dataSocket = d->Handle();
    d->SetHandle(static_cast<uint16_t>(listener));
    ASSERT_TRUE(d->RequestWaitNotification(ws::FD_ACCEPT));

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // The connect completes through the listener's backlog, before anything accepts it. The line
    // sent next waits in the system's buffer until ReadLn takes it from the accepted socket.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(client, "data line\r\n", 11, 0), 11);
    d->SetReportLevel(4);
    d->OnStatus = [&](TComponent*, const std::string& s) { statuses.push_back(s); };
    Later safety(3000, [&] { d->Cancel(); }); // the wait has no time-out
    d->AcceptDataConnection();
    EXPECT_EQ(statuses, (Strings{"Accepting"}));
    // The listener has moved to ListenHandle and Handle is now the accepted socket. Connected
    // stays false, and ReadLn works all the same.
    EXPECT_EQ(d->ListenHandle(), listener);
    EXPECT_NE(d->Handle(), listener);
    EXPECT_FALSE(d->Connected());
    EXPECT_EQ(d->ReadLn(), "data line\r\n");
    ::close(client);
    ws::closesocket(dataSocket);
    ws::closesocket(listener);
}

TEST_F(WirecoreTest, AcceptDataConnectionEndsOnAnErrorOrACancel)
{
    auto d = std::make_unique<TDescendant>(nullptr);
    // A failed accept notification.
    d->RequestWaitNotification(0);
    // The high word holds the error and the low word the event, as WinSock packs them. The message
    // is posted first, so the wait finds it; asking for no events above keeps real notifications
    // out.
    ASSERT_TRUE(PostMessage(d->NotificationWindow(), kWaitChannelMessage, d->Handle(),
                            (uint32_t(ws::WSAENETDOWN) << 16) | ws::FD_ACCEPT));
    EXPECT_EQ(ErrorOf([&] { d->AcceptDataConnection(); }), "Error creating Data Connection");
    // No notification at all: a cancel ends the wait.
    d->RequestWaitNotification(0);
    Later cancel(20, [&] { d->Cancel(); });
    // A cancel ends in the same error text as a failed accept, so a caller cannot tell the two
    // apart by it.
    EXPECT_EQ(ErrorOf([&] { d->AcceptDataConnection(); }), "Error creating Data Connection");
}
