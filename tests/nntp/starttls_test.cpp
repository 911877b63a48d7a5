// STARTTLS (RFC 4642) in the opening of TQXNNTP: CAPABILITIES, STARTTLS,
// the handshake, CAPABILITIES again, then MODE READER and the login over
// TLS; and every way it can fail, none of which lets a command go in clear.
#include "nntptest.h"
#include "tlspeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

const std::string kCapsWithStartTLS = "101 Capability list:\r\nVERSION 2\r\nREADER\r\nSTARTTLS\r\n.\r\n";

TestPki& Pki()
{
    static TestPki pki;
    return pki;
}

// The clear part of a STARTTLS conversation, then a byte relay: greets,
// answers CAPABILITIES and STARTTLS in clear, and from there passes every
// byte to and from Target (a TlsRelay, which runs the handshake). The lines
// read in clear are kept.
class ClearFront {
public:
    ClearFront(uint16_t Target, std::string Greeting, std::string Caps)
        : FTarget(Target), FGreeting(std::move(Greeting)), FCaps(std::move(Caps))
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(FListen, 1);
        socklen_t len = sizeof a;
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
        FPort = ntohs(a.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~ClearFront()
    {
        FStop = true;
        FThread.join();
        ::close(FListen);
    }
    uint16_t Port() const { return FPort; }
    // The lines that came in clear, CR LF stripped; read after the client
    // has closed.
    std::vector<std::string> ClearLines()
    {
        FThread.join();
        FThread = std::thread([] {});
        return FLines;
    }

private:
    bool Wait(int fd)
    {
        for (int i = 0; i < 500 && !FStop; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0)
                return true;
        }
        return false;
    }
    std::string Line(int fd)
    {
        std::string line;
        char c;
        while (Wait(fd) && ::recv(fd, &c, 1, 0) == 1 && c != '\n')
            line += c;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        FLines.push_back(line);
        return line;
    }
    void Send(int fd, const std::string& s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
    void Run()
    {
        if (!Wait(FListen))
            return;
        const int c = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        Send(c, FGreeting);
        if (Line(c) == "CAPABILITIES")
            Send(c, FCaps);
        if (Line(c) != "STARTTLS") {
            ::close(c);
            return;
        }
        Send(c, "382 Begin TLS negotiation now\r\n");
        const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(FTarget);
        ::connect(t, reinterpret_cast<sockaddr*>(&a), sizeof a);
        char buf[16384];
        for (bool open = true; open && !FStop;) {
            pollfd p[2] = {{c, POLLIN, 0}, {t, POLLIN, 0}};
            if (::poll(p, 2, 10) <= 0)
                continue;
            for (int i = 0; i < 2 && open; ++i) {
                if (!p[i].revents)
                    continue;
                const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0)
                    open = false;
                else
                    Send(p[1 - i].fd, std::string(buf, static_cast<std::size_t>(n)));
            }
        }
        ::close(c);
        ::close(t);
    }

    uint16_t FTarget;
    std::string FGreeting, FCaps;
    int FListen = -1;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::vector<std::string> FLines;
    std::thread FThread;
};

// What went to the peer after the STARTTLS line: nothing, or TLS records
// (a handshake record starts with 0x16), and never a command in clear.
void ExpectNothingInClearAfterStartTLS(const std::string& Received)
{
    const std::size_t at = Received.find("STARTTLS\r\n");
    ASSERT_NE(at, std::string::npos) << Received;
    const std::string after = Received.substr(at + 10);
    if (!after.empty()) {
        EXPECT_EQ(after[0], '\x16');
    }
    for (const char* word : {"AUTHINFO", "QUIT", "MODE", "GROUP", "CAPABILITIES", "secret"})
        EXPECT_EQ(after.find(word), std::string::npos) << word;
}

} // namespace

class StartTlsTest : public NntpTest {
protected:
    StartTlsTest()
    {
        nntp.SetSecurity(TNNTPSecurity::secStartTLS);
        nntp.SetTLSCAFile(Pki().CAFile());
        nntp.SetUserID("user");
        nntp.SetPassword("secret");
    }

    std::string ConnectFailure()
    {
        try {
            nntp.Connect();
        } catch (const ESockError& e) {
            return e.Message();
        } catch (const std::exception& e) {
            return std::string("not ESockError: ") + e.what();
        }
        return "no failure";
    }
};

TEST(Security, SecTLSIsTheSocketsImplicitTLSAndTheOthersAreNot)
{
    TQXNNTP n(nullptr);
    EXPECT_EQ(n.Security(), TNNTPSecurity::secNone);
    n.SetSecurity(TNNTPSecurity::secTLS);
    EXPECT_EQ(n.TLSMode(), TTLSMode::tlsImplicit);
    n.SetSecurity(TNNTPSecurity::secStartTLS);
    EXPECT_EQ(n.TLSMode(), TTLSMode::tlsNone);
    EXPECT_EQ(n.Security(), TNNTPSecurity::secStartTLS);
    // Implicit TLS set on the socket wins: no STARTTLS inside TLS.
    n.SetTLSMode(TTLSMode::tlsImplicit);
    EXPECT_EQ(n.Security(), TNNTPSecurity::secTLS);
    n.SetSecurity(TNNTPSecurity::secNone);
    EXPECT_EQ(n.TLSMode(), TTLSMode::tlsNone);
    EXPECT_EQ(n.Security(), TNNTPSecurity::secNone);
}

// The whole sequence: CAPABILITIES and STARTTLS in clear, the handshake,
// CAPABILITIES again over TLS, MODE READER where the list asks for it (then
// the list once more), and the login of a 480 over TLS.
TEST_F(StartTlsTest, SecuresTheConnectionBeforeReaderModeAndLogin)
{
    peer.Expect("CAPABILITIES")
        .Send("101 list\r\nVERSION 2\r\nMODE-READER\r\nAUTHINFO USER\r\n.\r\n")
        .Expect("MODE READER")
        .Send("201 reading, no posting\r\n")
        .Expect("CAPABILITIES")
        .Send("101 list\r\nVERSION 2\r\nREADER\r\nAUTHINFO USER\r\ncompress DEFLATE\r\n.\r\n")
        .Expect("GROUP misc.test")
        .Send("480 Authentication required\r\n")
        .Expect("AUTHINFO USER user")
        .Send("381 Enter password\r\n")
        .Expect("AUTHINFO PASS secret")
        .Send("281 Authentication succeeded\r\n")
        .Expect("GROUP misc.test")
        .Send("211 5 3000000000 3000000004 misc.test\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n");
    peer.Start();
    TlsRelay relay(Pki().ServerContext("IP:127.0.0.1"), peer.Port());
    relay.Start();
    ClearFront front(relay.Port(), "200 ready\r\n", "101 list\r\nVERSION 2\r\nSTARTTLS\r\nMODE-READER\r\n.\r\n");
    nntp.SetPort(front.Port());
    nntp.Connect();
    ASSERT_TRUE(nntp.Connected());
    EXPECT_TRUE(nntp.TLSActive());
    EXPECT_EQ(Items(nntp.Capabilities()),
              (std::vector<std::string>{"VERSION 2", "READER", "AUTHINFO USER", "compress DEFLATE"}));
    EXPECT_TRUE(nntp.HasCapability("COMPRESS"));
    EXPECT_FALSE(nntp.HasCapability("STARTTLS"));
    nntp.SelectGroup("misc.test");
    EXPECT_EQ(nntp.CurrentGroupHi(), 3000000004);
    nntp.Disconnect();
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(front.ClearLines(), (std::vector<std::string>{"CAPABILITIES", "STARTTLS"}));
    EXPECT_EQ(relay.Handshakes(), 1);
}

// A greeting that asks for the login gets it only once TLS runs.
TEST_F(StartTlsTest, AGreetingThatAsksForTheLoginGetsItOverTLS)
{
    peer.Expect("CAPABILITIES")
        .Send("101 list\r\nVERSION 2\r\nREADER\r\n.\r\n")
        .Expect("AUTHINFO USER user")
        .Send("381 Enter password\r\n")
        .Expect("AUTHINFO PASS secret")
        .Send("281 Authentication succeeded\r\n");
    peer.Start();
    TlsRelay relay(Pki().ServerContext("IP:127.0.0.1"), peer.Port());
    relay.Start();
    ClearFront front(relay.Port(), "480 Authentication required\r\n", kCapsWithStartTLS);
    nntp.SetPort(front.Port());
    nntp.Connect();
    EXPECT_TRUE(nntp.Connected());
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    nntp.TWirecore::Disconnect();
    EXPECT_EQ(front.ClearLines(), (std::vector<std::string>{"CAPABILITIES", "STARTTLS"}));
}

// Every failure of STARTTLS is raised, closes the connection and sends
// nothing more in clear: no login, no QUIT, no other command.
TEST_F(StartTlsTest, EveryFailureIsRaisedAndNothingGoesInClear)
{
    struct Case {
        const char* What;
        std::string Caps; // the reply to CAPABILITIES
        std::function<void(ScriptedPeer&)> AfterStartTLS; // nullptr: STARTTLS is not sent
        std::string Message;
        bool Abort = false;
        int TimeOut = 4000;
    };
    const Case cases[] = {
        {"580", kCapsWithStartTLS, [](ScriptedPeer& p) { p.Send("580 Error initializing TLS\r\n").Silent(); },
         "STARTTLS failed: 580 Error initializing TLS"},
        {"502", kCapsWithStartTLS, [](ScriptedPeer& p) { p.Send("502 not here\r\n").Silent(); },
         "STARTTLS failed: 502 not here"},
        {"not advertised", "101 list\r\nVERSION 2\r\nREADER\r\nSTARTTLSX\r\n.\r\n", nullptr,
         "STARTTLS failed: not offered by the server"},
        {"no CAPABILITIES", "500 What?\r\n", nullptr, "STARTTLS failed: 500 What?"},
        {"382 then a close", kCapsWithStartTLS, [](ScriptedPeer& p) { p.Send("382 go\r\n").Close(); },
         "STARTTLS failed: TLS handshake failed: connection closed by the server"},
        {"a close in the middle", kCapsWithStartTLS,
         [](ScriptedPeer& p) { p.Send("382 go\r\n").ExpectBytes(5).Close(); },
         "STARTTLS failed: TLS handshake failed: connection closed by the server"},
        {"garbage instead of a handshake", kCapsWithStartTLS,
         [](ScriptedPeer& p) { p.Send("382 go\r\n").ExpectBytes(5).Send("200 news.example.test ready\r\n").Silent(); },
         "STARTTLS failed: TLS handshake failed: wrong version number"},
        {"abort during the handshake", kCapsWithStartTLS, [](ScriptedPeer& p) { p.Send("382 go\r\n").Silent(); },
         "STARTTLS failed: TLS handshake failed: canceled", true},
        {"time-out during the handshake", kCapsWithStartTLS, [](ScriptedPeer& p) { p.Send("382 go\r\n").Silent(); },
         "STARTTLS failed: TLS handshake failed: timed out", false, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ScriptedPeer p;
        // The greeting asks for the login: it must still not come.
        p.Send("480 login first\r\n").Expect("CAPABILITIES").Send(c.Caps);
        if (c.AfterStartTLS) {
            p.Expect("STARTTLS");
            c.AfterStartTLS(p);
        } else {
            p.Silent();
        }
        p.Start();
        TQXNNTP n(nullptr);
        n.SetHost("127.0.0.1");
        n.SetPort(p.Port());
        n.SetSecurity(TNNTPSecurity::secStartTLS);
        n.SetTLSCAFile(Pki().CAFile());
        n.SetUserID("user");
        n.SetPassword("secret");
        n.SetTimeOut(c.TimeOut);
        if (c.Abort)
            During(300, [&n] { n.Abort(); });
        const auto t0 = std::chrono::steady_clock::now();
        std::string message = "no failure";
        try {
            n.Connect();
        } catch (const ESockError& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, c.Message);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
        EXPECT_FALSE(n.Connected());
        EXPECT_FALSE(n.TLSActive());
        // Later operations do not send either.
        EXPECT_ANY_THROW(n.SelectGroup("misc.test"));
        p.Wait(1000ms);
        if (c.AfterStartTLS) {
            EXPECT_EQ(p.Lines(), (std::vector<std::string>{"CAPABILITIES", "STARTTLS"}));
            ExpectNothingInClearAfterStartTLS(p.Received());
        } else {
            EXPECT_EQ(p.Lines(), std::vector<std::string>{"CAPABILITIES"});
            EXPECT_EQ(p.Received(), "CAPABILITIES\r\n");
        }
    }
}
