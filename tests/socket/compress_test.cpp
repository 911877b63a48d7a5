// Compression (RFC 8054) in the socket layer: StartCompression over a peer
// that writes raw deflate itself, the sync flush that ends each write, a
// corrupt stream, and the bytes zlib holds between reads. The transfer
// tests run compressed as well (transfer_test.cpp, through a relay).
#include "deflatepeer.h"
#include "deflatestream.h"
#include "transport_fixture.h"

#include <qxnntp/platform/stream.h>

#include <algorithm>
#include <cstring>
#include <random>

using namespace qx;

namespace {

// The bytes of Received() after its first Clear bytes, inflated.
std::string InflatedAfter(const std::string& received, std::size_t clear)
{
    DeflateReader inflate;
    std::string out;
    EXPECT_TRUE(inflate(received.substr(clear), out));
    return out;
}

std::string Noise(std::size_t n)
{
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

} // namespace

TEST_F(WirecoreTest, CompressedBytesThatCameWithTheReplyAreReadAfterIt)
{
    // The server compresses from the byte after its 206 line: when both
    // come in one write, the rest of the read buffer is compressed.
    DeflateWriter deflate;
    ScriptedPeer peer;
    peer.Expect("COMPRESS DEFLATE").Send("206 go\r\n" + deflate("first line\r\nsecond\r\n")).Pause(100ms)
        .Send(deflate(std::string(300, 'x') + "\r\n"));
    ConnectTo(peer);
    EXPECT_EQ(W->Transaction("COMPRESS DEFLATE"), "206 go\r\n");
    W->StartCompression();
    EXPECT_TRUE(W->CompressionActive());
    EXPECT_EQ(W->ReadLn(), "first line\r\n");
    EXPECT_EQ(W->ReadLn(), "second\r\n");
    // A long line still comes in pieces of 255 bytes.
    EXPECT_EQ(W->ReadLn(), std::string(255, 'x'));
    EXPECT_EQ(W->ReadLn(), std::string(45, 'x') + "\r\n");
    EXPECT_GT(W->DecompressedBytesIn(), W->CompressedBytesIn());
    ASSERT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(WirecoreTest, EveryWriteReachesThePeerWholeAndCompressed)
{
    // Each WriteLn and SendStream ends with a sync flush: what the peer has
    // received inflates to all that was written, with no later write needed
    // to push it out.
    ScriptedPeer peer;
    peer.Silent(400ms);
    ConnectTo(peer);
    W->StartCompression();
    W->WriteLn("GROUP misc.test");
    ASSERT_TRUE(PumpUntil([&] { return InflatedAfter(peer.Received(), 0) == "GROUP misc.test\r\n"; }, 1s));
    const std::string text = std::string(100000, 'a') + Noise(50000);
    TMemoryStream stream;
    stream.SetData(text);
    W->SendStream(stream);
    EXPECT_EQ(W->BytesRecvd(), static_cast<int32_t>(text.size()));
    ASSERT_TRUE(PumpUntil([&] { return InflatedAfter(peer.Received(), 0).size() == 17 + text.size(); }, 2s));
    EXPECT_EQ(InflatedAfter(peer.Received(), 0), "GROUP misc.test\r\n" + text);
    EXPECT_EQ(peer.Received().find("GROUP"), std::string::npos);
    EXPECT_LT(peer.Received().size(), 17 + text.size() - 90000);
}

TEST_F(WirecoreTest, ACorruptStreamClosesTheSocketWithItsReason)
{
    struct Case {
        const char* Name;
        std::string Bad; // after a sync flush the next block starts on a byte
        std::string Reason;
    };
    const Case cases[] = {
        {"reserved block type", std::string("\x07\x00", 2), "invalid block type"},
        {"stored length and its complement differ", std::string("\x00\x05\x00\x00\x00", 5),
         "invalid stored block lengths"},
        {"code lengths that cannot be", std::string("\x04\xff\xff\xff\xff\xff\xff", 7), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = std::make_unique<TWirecore>(nullptr);
        w->SetTimeOut(3000);
        DeflateWriter deflate;
        ScriptedPeer peer;
        peer.Send(deflate("good line\r\n") + c.Bad).Silent(1000ms);
        peer.Start();
        w->SetHost("127.0.0.1");
        w->SetPort(peer.Port());
        w->Connect();
        w->StartCompression();
        EXPECT_EQ(w->ReadLn(), "good line\r\n");
        const std::string error = ErrorOf([&] { w->ReadLn(); });
        EXPECT_EQ(error.rfind("Compressed stream is corrupt: " + c.Reason, 0), 0u) << error;
        EXPECT_GT(error.size(), std::string("Compressed stream is corrupt: ").size());
        EXPECT_FALSE(w->Connected());
        EXPECT_FALSE(w->CompressionActive());
        // The socket is closed: the peer sees the end of the connection.
        EXPECT_TRUE(peer.Wait(2000ms)) << peer.ErrorText();
    }
}

TEST_F(WirecoreTest, LinesHeldInsideZlibAreReadWithoutWaiting)
{
    // One compressed write that inflates to far more than the receive
    // buffer holds, then silence: every line is there already, so reading
    // them must not wait on the socket, which stays quiet.
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + std::string(90, '.') + "\r\n";
    DeflateWriter deflate;
    ScriptedPeer peer;
    peer.Send(deflate(text)).Silent(3000ms);
    ConnectTo(peer);
    W->StartCompression();
    PumpUntil([] { return false; }, 100ms); // let everything arrive
    const auto t0 = std::chrono::steady_clock::now();
    std::string got;
    for (int i = 0; i < 20000; ++i)
        got += W->ReadLn();
    EXPECT_EQ(got, text);
    EXPECT_LT(MsSince(t0), 1000);
}

TEST_F(WirecoreTest, StartCompressionRefusesWhatCannotBe)
{
    EXPECT_EQ(ErrorOf([&] { W->StartCompression(); }), "Not connected");
    ScriptedPeer peer;
    peer.Silent(300ms);
    ConnectTo(peer);
    W->StartCompression();
    EXPECT_EQ(ErrorOf([&] { W->StartCompression(); }), "Compression already active");
    EXPECT_EQ(ErrorOf([&] { W->StartTLS(); }), "TLS after compression");
    W->Disconnect();
    EXPECT_FALSE(W->CompressionActive());
}

namespace {

// A lower stream in memory: Read hands out what Input holds, Write keeps
// what it is given.
class TMemoryLower : public TByteStream {
public:
    std::string Input, Output;
    int Read(char* Buf, int Len) override
    {
        if (Input.empty())
            return kWouldBlock;
        const int n = std::min<int>(Len, static_cast<int>(Input.size()));
        std::memcpy(Buf, Input.data(), static_cast<std::size_t>(n));
        Input.erase(0, static_cast<std::size_t>(n));
        return n;
    }
    int Write(const char* Buf, int Len) override
    {
        Output.append(Buf, static_cast<std::size_t>(Len));
        return Len;
    }
};

} // namespace

TEST(DeflateStream, SaysWhileInflatedBytesWaitAndNotAfter)
{
    // The wait of the component asks HasPending before it sleeps on the
    // socket: it must be true while zlib can still give bytes without any
    // from the socket, and false once they are all taken.
    TMemoryLower lower;
    TDeflateStream z(lower);
    DeflateWriter deflate;
    const std::string text(5000, 'q');
    lower.Input = deflate(text);
    std::string got;
    char buf[100];
    while (got.size() < text.size()) {
        const int n = z.Read(buf, sizeof buf);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<std::size_t>(n));
        // Everything came in one read of the lower stream.
        EXPECT_TRUE(lower.Input.empty());
        if (got.size() < text.size()) {
            EXPECT_TRUE(z.HasPending()) << got.size();
        }
    }
    EXPECT_EQ(got, text);
    EXPECT_EQ(z.Read(buf, sizeof buf), TByteStream::kWouldBlock);
    EXPECT_FALSE(z.HasPending());
}

TEST(DeflateStream, WritesGoOutOnlyWithTheFlushAndThenWhole)
{
    TMemoryLower lower;
    TDeflateStream z(lower);
    DeflateReader inflate;
    EXPECT_EQ(z.Write("ARTICLE 1\r\n", 11), 11);
    EXPECT_TRUE(z.HasOutput());
    std::string out;
    ASSERT_TRUE(inflate(lower.Output, out));
    EXPECT_EQ(out, ""); // held in the compressor until the flush
    EXPECT_EQ(z.Flush(), 1);
    EXPECT_FALSE(z.HasOutput());
    ASSERT_TRUE(inflate(lower.Output, out));
    EXPECT_EQ(out, "ARTICLE 1\r\n");
    // A second flush with nothing new sends nothing.
    const std::size_t sent = lower.Output.size();
    EXPECT_EQ(z.Flush(), 1);
    EXPECT_EQ(lower.Output.size(), sent);
}
