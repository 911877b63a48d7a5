// A password sent with WriteLn or Write ("AUTHINFO PASS ...") must leave no
// copy behind in the component: not in its send buffer once sent, and not in
// memory it frees.
//
// The socket tests link the freed-memory watch (tests/support), so that a
// test can look into every block the test's thread frees.
#include "freedmemorywatch.h"
#include "wirecore_fixture.h"

namespace {

class TSendBufferView : public TWirecore {
public:
    using TWirecore::SendBufferBytes;
    using TWirecore::TWirecore;
};

// Kept out of the heap, so that only copies made from it can be found there.
constexpr char kSecret[] = "hunter2-is-the-password";

} // namespace

TEST(WirecoreSecret, ASentPasswordIsWipedFromTheSendBufferEvenWhenTheSendFails)
{
    const std::string command = std::string("AUTHINFO PASS ") + kSecret;
    struct Case {
        const char* name;
        bool connected;
        std::function<void(TWirecore&)> send;
    } cases[] = {
        {"WriteLn, then a shorter line", true, [&](TWirecore& w) {
             w.WriteLn(command);
             w.WriteLn("QUIT");
         }},
        {"Write", true, [&](TWirecore& w) { w.Write(command + "\r\n"); }},
        {"WriteLn that fails", false, [&](TWirecore& w) { EXPECT_THROW(w.WriteLn(command), ESockError); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer;
        peer.Expect(command);
        TSendBufferView w(nullptr);
        w.SetTimeOut(5000);
        if (c.connected) {
            peer.Start();
            w.SetHost("127.0.0.1");
            w.SetPort(peer.Port());
            w.Connect();
        }
        c.send(w);
        if (c.connected) {
            EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
        }
        EXPECT_EQ(w.SendBufferBytes().find("password"), std::string_view::npos);
    }
}

TEST(WirecoreSecret, NoBlockTheComponentFreesHoldsAPasswordItSent)
{
    const std::string command = std::string("AUTHINFO PASS ") + kSecret;
    const std::string written = command + "\r\n"; // made before the watch begins
    const std::string reply = "281 Authentication accepted\r\n";
    ScriptedPeer peer;
    peer.Expect(command).Send(reply).Expect(command);
    peer.Start();
    auto w = std::make_unique<TWirecore>(nullptr);
    w->SetTimeOut(5000);
    w->SetHost("127.0.0.1");
    w->SetPort(peer.Port());
    w->Connect();
    TFreedMemoryWatch watch(kSecret);
    EXPECT_EQ(w->Transaction(command), reply);
    w->Write(written);
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    w.reset();
    EXPECT_EQ(watch.Count(), 0);
}
