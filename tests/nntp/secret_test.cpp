// The password of a login leaves no copy behind in memory the component
// frees: not the AUTHINFO PASS line it built, not the stored password when
// the component goes.
#include "freedmemorywatch.h"
#include "scriptedpeer.h"

#include <qxnntp/nntp/qxnntp.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace qx;

namespace {

// Kept out of the heap, so that only copies made from it can be found there.
constexpr char kSecret[] = "correct-horse-battery-staple";

TEST(NntpSecret, NoBlockFreedByALoginOrTheComponentHoldsThePassword)
{
    ScriptedPeer peer;
    peer.Send("480 login first\r\n")
        .Expect("AUTHINFO USER reader")
        .Send("381 password please\r\n")
        .Expect(std::string("AUTHINFO PASS ") + kSecret)
        .Send("281 welcome\r\n");
    peer.Start();
    auto nntp = std::make_unique<TQXNNTP>(nullptr);
    nntp->SetHost("127.0.0.1");
    nntp->SetPort(peer.Port());
    nntp->SetTimeOut(5000);
    nntp->SetUserID("reader");
    nntp->SetPassword(kSecret);
    {
        TFreedMemoryWatch watch(kSecret);
        nntp->Connect();
        EXPECT_TRUE(nntp->Connected());
        EXPECT_EQ(nntp->ReplyNumber(), 281);
        EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
        nntp->SetPassword("");
        nntp.reset();
        EXPECT_EQ(watch.Count(), 0);
    }
}

} // namespace
