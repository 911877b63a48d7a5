// IPv6 and address lists: connecting to ::1, and each looked-up address
// tried in turn.
#include "wirecore_fixture.h"

#include <qxnntp/platform/winsock.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace qx;

namespace {

// A listener on [::1] that greets each connection once; Port() 0 when the
// machine has no ::1.
class V6Greeter {
public:
    // If a step fails, FPort stays 0 and no thread starts; FFd may still be open, which the
    // destructor allows for.
    V6Greeter()
    {
        FFd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        socklen_t len = sizeof a;
        if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FFd, 4) != 0 ||
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        FPort = ntohs(a.sin6_port);
        FThread = std::thread([this] {
            for (;;) {
                const int c = ::accept(FFd, nullptr, nullptr);
                // accept() fails once the destructor has shut the listening socket down, which
                // ends the thread.
                if (c < 0)
                    return;
                (void)::send(c, "200 over IPv6\r\n", 15, MSG_NOSIGNAL);
                char buf[64];
                // Discards input until the client closes. A client must therefore disconnect
                // before the greeter is destroyed, or the join would wait for it.
                while (::recv(c, buf, sizeof buf, 0) > 0) {
                }
                ::close(c);
            }
        });
    }
    ~V6Greeter()
    {
        // Shutting down first wakes the blocked accept(). Closing waits for the join, so the
        // thread cannot use a descriptor number that has been given out again.
        if (FFd >= 0)
            ::shutdown(FFd, SHUT_RDWR);
        if (FThread.joinable())
            FThread.join();
        if (FFd >= 0)
            ::close(FFd);
    }
    uint16_t Port() const { return FPort; }

private:
    int FFd = -1;
    uint16_t FPort = 0;
    std::thread FThread;
};

ws::THostAddress Address(const std::string& text)
{
    ws::THostAddress a;
    EXPECT_TRUE(ws::ParseNumericAddress(text, a)) << text;
    return a;
}

} // namespace

TEST_F(WirecoreTest, ConnectsToTheIPv6LoopbackWithOrWithoutBrackets)
{
    V6Greeter server;
    if (server.Port() == 0)
        GTEST_SKIP() << "no ::1 on this machine";
    for (const std::string host : {"[::1]", "::1"}) {
        SCOPED_TRACE(host);
        // The exact comparison below is meant for this round's messages alone.
        Statuses.clear();
        W->SetReportLevel(4);
        W->SetHost(host);
        W->SetPort(server.Port());
        W->Connect();
        EXPECT_TRUE(W->Connected());
        EXPECT_EQ(W->RemoteAddressText(), "::1");
        // Both spellings give the bracketed form here, while RemoteAddressText() gives the bare
        // address.
        EXPECT_EQ(Statuses, (Strings{"Connecting", "Connecting to [::1] port " + std::to_string(server.Port())}));
        EXPECT_EQ(W->ReadLn(), "200 over IPv6\r\n");
        W->Disconnect();
        EXPECT_EQ(W->RemoteAddressText(), "");
    }
}

TEST_F(WirecoreTest, EachAddressOfTheLookupIsTriedInTurn)
{
    ScriptedPeer peer;
    peer.Expect("HELLO");
    peer.Start();
    const uint16_t refused = ScriptedPeer::UnusedPort();
    // Two addresses that refuse (IPv6 first, as RFC 6724 orders them), then
    // the one that answers; the port is the peer's, so that only the last
    // one has a listener.
    ws::SetAddressResolver([](const std::string& name, std::vector<ws::THostAddress>& out) {
        // Any other name fails the lookup, so the connect succeeds only if the host name arrives
        // here unchanged.
        if (name != "multi.example.test")
            return false;
        out = {Address("::1"), Address("127.0.0.2"), Address("127.0.0.1")};
        return true;
    });
    W->SetReportLevel(4);
    W->SetHost("multi.example.test");
    W->SetPort(peer.Port());
    W->Connect();
    // The resolver is set by a free function and not on W, so the stub is taken out as soon as the
    // connect is over.
    ws::SetAddressResolver(nullptr);
    const std::string port = std::to_string(peer.Port());
    EXPECT_EQ(Statuses, (Strings{"Connecting", "Connecting to [::1] port " + port,
                                 "Connecting to 127.0.0.2 port " + port, "Connecting to 127.0.0.1 port " + port}));
    EXPECT_EQ(W->RemoteAddressText(), "127.0.0.1");
    // The peer's script waits for this line, so Wait() confirms that the open connection leads to
    // it.
    W->WriteLn("HELLO");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();

    // None answers: the connect fails as one to a single address does.
    W->Disconnect();
    ws::SetAddressResolver([](const std::string&, std::vector<ws::THostAddress>& out) {
        // The host name is still the one set above, but this stub ignores it. Two refused entries
        // must end in a single error.
        out = {Address("127.0.0.1"), Address("127.0.0.1")};
        return true;
    });
    W->SetPort(refused);
    EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Connection Failed");
    ws::SetAddressResolver(nullptr);
    EXPECT_FALSE(W->Connected());
}
