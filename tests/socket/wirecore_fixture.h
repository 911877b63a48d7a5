#pragma once
// What the socket tests share: a component on the test's thread, the
// statuses it reports, and bounded ways to wait.
#include <qxnntp/platform/pump.h>
#include "errorof.h"
#include "scriptedpeer.h"
#include <qxnntp/platform/timer.h>
#include <qxnntp/socket/wirecore.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qx;

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Pump passes until cond holds or the time is up; true when it held.
inline bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 3s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        ProcessMessages();
    }
    return true;
}

inline double MsSince(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Calls fn once, from the pump, after ms: a user handler that runs nested
// in a wait.
class Later {
public:
    Later(int ms, std::function<void()> fn) : FTimer(nullptr)
    {
        FTimer.OnTimer = [this, fn](TComponent*) {
            FTimer.SetEnabled(false);
            fn();
        };
        FTimer.SetInterval(static_cast<uint32_t>(ms));
        FTimer.SetEnabled(true);
    }

private:
    TTimer FTimer;
};

class WirecoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        W->SetTimeOut(5000); // a safety net: no test may hang
        W->OnStatus = [this](TComponent* sender, const std::string& s) {
            EXPECT_EQ(sender, W.get());
            Statuses.push_back(s);
        };
    }

    // Starts the peer's script and connects to it; the statuses of the
    // connect are dropped.
    void ConnectTo(ScriptedPeer& peer)
    {
        peer.Start();
        W->SetHost("127.0.0.1");
        W->SetPort(peer.Port());
        W->Connect();
        ASSERT_TRUE(W->Connected());
        Statuses.clear();
    }

    // Statuses first: the component reports its close while it is freed.
    Strings Statuses;
    std::unique_ptr<TWirecore> W = std::make_unique<TWirecore>(nullptr);
};
