// The ends of a conversation over implicit TLS and compression as over
// plain TCP: a server's "400" or close while the connection is idle is seen
// through the stream (AutoReconnect then opens a new one), and the QUIT of
// an abort goes through the stream.
#include "deflatepeer.h"
#include "nntptest.h"
#include "tlspeer.h"

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

namespace {

enum class Stream { Plain, Tls, Deflate, TlsDeflate };

const char* Name(Stream s)
{
    switch (s) {
    case Stream::Plain: return "Plain";
    case Stream::Tls: return "Tls";
    case Stream::Deflate: return "Deflate";
    case Stream::TlsDeflate: return "TlsDeflate";
    }
    return "?";
}

void PrintTo(Stream s, std::ostream* os)
{
    *os << Name(s);
}

TestPki& Pki()
{
    static TestPki pki;
    return pki;
}

// What the server does while the connection is idle, over a stream; Done
// runs on the peer's thread once it has sent or closed.
struct TIdleEnd {
    const char* Name;
    Stream Over;
    std::function<void(ScriptedPeer&, std::function<void()> Done)> Idle;
};

void PrintTo(const TIdleEnd& c, std::ostream* os)
{
    *os << c.Name << Name(c.Over);
}

std::vector<TIdleEnd> IdleEnds()
{
    std::vector<TIdleEnd> cases;
    for (const Stream s : {Stream::Plain, Stream::Tls, Stream::Deflate, Stream::TlsDeflate}) {
        // RFC 3977 3.2.1: a server may say 400 before it closes. Left open,
        // the connection must be closed by the client, before it sends the
        // next command there.
        cases.push_back({"Goodbye", s, [](ScriptedPeer& p, std::function<void()> done) {
                             p.Send("400 idle for too long\r\n").Do(std::move(done)).ExpectClose();
                         }});
        cases.push_back({"Closed", s, [](ScriptedPeer& p, std::function<void()> done) { p.Close().Do(std::move(done)); }});
    }
    return cases;
}

class StreamEndsTest : public NntpTest {
protected:
    // Starts the script, puts the relays of the stream in front of the
    // peer and connects through them; each relay serves the connections
    // one after the other.
    void ConnectOver(Stream s)
    {
        peer.Start();
        uint16_t port = peer.Port();
        if (s == Stream::Deflate || s == Stream::TlsDeflate) {
            Compressor = std::make_unique<DeflateRelay>(port);
            Compressor->CompressOn("COMPRESS DEFLATE", "206 Compression active\r\n");
            Compressor->Start();
            port = Compressor->Port();
            nntp.SetCompress(TCompressMode::cmOn);
        }
        if (s == Stream::Tls || s == Stream::TlsDeflate) {
            Relay = std::make_unique<TlsRelay>(Pki().ServerContext("IP:127.0.0.1"), port);
            Relay->Start();
            port = Relay->Port();
            nntp.SetSecurity(TNNTPSecurity::secTLS);
            nntp.SetTLSCAFile(Pki().CAFile());
        }
        nntp.SetPort(port);
        nntp.Connect();
        ASSERT_TRUE(nntp.Connected());
        ExpectStream(s);
    }

    void ExpectStream(Stream s)
    {
        EXPECT_EQ(nntp.TLSActive(), s == Stream::Tls || s == Stream::TlsDeflate);
        EXPECT_EQ(nntp.CompressionActive(), s == Stream::Deflate || s == Stream::TlsDeflate);
    }

    std::unique_ptr<DeflateRelay> Compressor;
    std::unique_ptr<TlsRelay> Relay;
};

class AbortOverStreamTest : public StreamEndsTest, public ::testing::WithParamInterface<Stream> {};
class IdleEndOverStreamTest : public StreamEndsTest, public ::testing::WithParamInterface<TIdleEnd> {};

} // namespace

// As over plain TCP: the aborted LIST ends with QUIT without a wait for its
// reply, and the next connection is opened.
TEST_P(AbortOverStreamTest, EndsWithQuitThroughTheStream)
{
    Greet()
        .Expect("LIST")
        .Pause(ScriptedPeer::Ms(400))
        .Expect("QUIT")
        .Send("205 bye\r\n")
        .AcceptNext()
        .Send("200 again\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n");
    ConnectOver(GetParam());
    During(100, [this] { nntp.Abort(); });
    try {
        nntp.UpdateGroupList();
        FAIL() << "no failure";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Read Canceled");
    }
    ASSERT_TRUE(nntp.Connected());
    ExpectStream(GetParam());
    nntp.Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"LIST", "QUIT", "QUIT"}));
}

INSTANTIATE_TEST_SUITE_P(Streams, AbortOverStreamTest, ::testing::Values(Stream::Tls, Stream::Deflate, Stream::TlsDeflate),
                         [](const ::testing::TestParamInfo<Stream>& i) { return std::string(Name(i.param)); });

// The end is seen before the next operation sends its command: it runs on
// a new connection over the same stream, and no command goes twice.
TEST_P(IdleEndOverStreamTest, IsSeenBeforeTheNextCommand)
{
    const TIdleEnd& c = GetParam();
    nntp.SetAutoReconnect(true);
    std::atomic<bool> selected{false};
    std::atomic<bool> idleDone{false};
    Greet().Expect("GROUP misc.test").Send("211 2 1 2 misc.test\r\n");
    // The server's move comes once the client is idle, so that its bytes
    // wait in the client's socket (a read still running would take them).
    peer.Do([&] {
        for (int i = 0; i < 5000 && !selected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    c.Idle(peer, [&] { idleDone = true; });
    peer.AcceptNext();
    peer.Send("200 again\r\n").Expect("GROUP misc.test").Send("211 2 1 2 misc.test\r\n");
    peer.Expect("XOVER 1-2").Send("224 overview\r\n1\ts1\tf\td\t<1@x>\t\t\t3\r\n2\ts2\tf\td\t<2@x>\t\t\t4\r\n.\r\n");
    ConnectOver(c.Over);
    nntp.SelectGroup("misc.test");
    selected = true;
    while (!idleDone)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Until what the peer did has passed the relays.
    pollfd arrived{ws::SocketFd(nntp.Handle()), POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, 5000), 1);
    nntp.RetrieveHeaders();
    EXPECT_EQ(Items(nntp.HeaderSubject()), (std::vector<std::string>{"s1", "s2"}));
    ExpectStream(c.Over);
    nntp.TWirecore::Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"GROUP misc.test", "GROUP misc.test", "XOVER 1-2"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleEndOverStreamTest, ::testing::ValuesIn(IdleEnds()),
                         [](const ::testing::TestParamInfo<TIdleEnd>& i) {
                             return std::string(i.param.Name) + Name(i.param.Over);
                         });
