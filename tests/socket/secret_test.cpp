// A password sent with WriteLn or Write ("AUTHINFO PASS ...") must leave no
// copy behind in the component: not in its send buffer once sent, and not in
// memory it frees.
//
// This file replaces the global operator new and delete of the socket tests,
// so that a test can look into every block the test's thread frees while it
// watches for a secret. Outside such a watch they are plain malloc and free.
#include "wirecore_fixture.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

namespace {

thread_local const char* tWatched = nullptr;
thread_local int tFreedHoldingSecret = 0;

void NoteFree(void* p) noexcept
{
    if (!p || !tWatched)
        return;
    const std::size_t n = malloc_usable_size(p);
    if (memmem(p, n, tWatched, std::strlen(tWatched)))
        ++tFreedHoldingSecret;
}

// Counts the blocks freed on this thread that hold secret, while it lives.
class TFreedMemoryWatch {
public:
    explicit TFreedMemoryWatch(const char* secret)
    {
        tWatched = secret;
        tFreedHoldingSecret = 0;
    }
    ~TFreedMemoryWatch() { tWatched = nullptr; }
    int Count() const { return tFreedHoldingSecret; }
};

class TSendBufferView : public TWirecore {
public:
    using TWirecore::SendBufferBytes;
    using TWirecore::TWirecore;
};

// Kept out of the heap, so that only copies made from it can be found there.
constexpr char kSecret[] = "hunter2-is-the-password";

} // namespace

void* operator new(std::size_t n)
{
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept
{
    NoteFree(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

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
