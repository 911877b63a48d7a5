// Compression of the conversation (Compress) against a scripted peer: when
// COMPRESS DEFLATE is sent, the conversation through a deflate relay, a
// refusal, and a corrupt stream.
#include "deflatepeer.h"
#include "nntptest.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

using namespace std::chrono_literals;

TEST_F(NntpTest, AutoSendsNothingForCompressionToAPeerOnThisMachine)
{
    // The peer is on loopback: no CAPABILITIES, no COMPRESS, not a byte
    // more than without compression.
    Greet().Expect("GROUP misc.test").Send("211 3 1 3 misc.test\r\n");
    StartAndConnect();
    EXPECT_EQ(nntp.Compress(), TCompressMode::cmAuto);
    nntp.SelectGroup("misc.test");
    EXPECT_FALSE(nntp.CompressionActive());
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(NntpTest, OnCompressesTheWholeConversationAfterTheLogin)
{
    // RFC 8054 2.2.2: COMPRESS comes after the login; from its 206 on the
    // relay inflates our commands and compresses the peer's answers.
    peer.Send("480 login first\r\n")
        .Expect("AUTHINFO USER u")
        .Send("381 more\r\n")
        .Expect("AUTHINFO PASS p")
        .Send("281 ok\r\n")
        .Expect("GROUP misc.test")
        .Send("211 3 1 3 misc.test\r\n")
        .Expect("ARTICLE 3")
        .Send("220 3 <c@x>\r\nSubject: packed\r\n\r\n" + std::string(2000, 'z') + "\r\n.\r\n")
        .Expect("QUIT")
        .Send("205 bye\r\n");
    peer.Start();
    DeflateRelay relay(peer.Port());
    relay.CompressOn("COMPRESS DEFLATE", "206 Compression active\r\n");
    relay.Start();
    nntp.SetPort(relay.Port());
    nntp.SetUserID("u");
    nntp.SetPassword("p");
    nntp.SetCompress(TCompressMode::cmOn);
    nntp.Connect();
    ASSERT_TRUE(nntp.Connected());
    EXPECT_TRUE(nntp.CompressionActive());
    nntp.SelectGroup("misc.test");
    nntp.RetrieveArticle(3);
    EXPECT_EQ(Items(nntp.Body()), (std::vector<std::string>{std::string(2000, 'z')}));
    nntp.Disconnect();
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(relay.ClientText(), "AUTHINFO USER u\r\nAUTHINFO PASS p\r\nCOMPRESS DEFLATE\r\nGROUP misc.test\r\n"
                                  "ARTICLE 3\r\nQUIT\r\n");
    EXPECT_FALSE(relay.ClientStreamCorrupt());
    EXPECT_LT(relay.WireBytes(), 1000u); // the article's 2000 bytes went compressed
}

TEST_F(NntpTest, ARefusedCompressionLeavesTheConversationPlain)
{
    Greet()
        .Expect("COMPRESS DEFLATE")
        .Send("503 compression not available\r\n")
        .Expect("GROUP misc.test")
        .Send("211 3 1 3 misc.test\r\n");
    nntp.SetCompress(TCompressMode::cmOn);
    StartAndConnect();
    ASSERT_TRUE(nntp.Connected());
    EXPECT_FALSE(nntp.CompressionActive());
    nntp.SelectGroup("misc.test");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Compression refused: 503 compression not available\r\n"),
              statuses.end());
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(NntpTest, OffNeverAsksAndACorruptStreamClosesTheConnection)
{
    {
        Greet().Expect("GROUP a").Send("211 0 1 0 a\r\n").Expect("QUIT").Send("205 bye\r\n");
        nntp.SetCompress(TCompressMode::cmOff);
        StartAndConnect();
        nntp.SelectGroup("a");
        EXPECT_FALSE(nntp.CompressionActive());
        nntp.Disconnect();
        EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    }
    // After 206 the peer answers GROUP with bytes that are no deflate.
    ScriptedPeer bad;
    bad.Send("200 ready\r\n").Expect("COMPRESS DEFLATE").Send("206 go\r\n").Pause(200ms).Send(std::string("\x07\x00", 2))
        .Silent(1000ms);
    bad.Start();
    nntp.SetPort(bad.Port());
    nntp.SetCompress(TCompressMode::cmOn);
    nntp.Connect();
    ASSERT_TRUE(nntp.CompressionActive());
    try {
        nntp.SelectGroup("misc.test");
        ADD_FAILURE() << "nothing raised";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Compressed stream is corrupt: invalid block type");
    }
    EXPECT_FALSE(nntp.Connected());
    EXPECT_TRUE(bad.Wait()) << bad.ErrorText();
}

TEST(CompressLocality, LoopbackAndThisMachinesAddressesAreLocal)
{
    struct Case {
        std::string Address;
        bool Local;
    };
    std::vector<Case> cases = {{"127.0.0.1", true},  {"127.9.8.7", true},  {"::1", true},
                               {"::ffff:127.0.0.1", true}, {"192.0.2.1", false}, {"2001:db8::1", false},
                               {"localhost", false}, {"", false}};
    // An address of one of this machine's interfaces, when it has one
    // besides loopback.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
                char text[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
                cases.push_back({text, true});
            }
        }
        freeifaddrs(list);
    }
    for (const Case& c : cases)
        EXPECT_EQ(TQXNNTP::IsLocalAddress(c.Address), c.Local) << c.Address;
}
