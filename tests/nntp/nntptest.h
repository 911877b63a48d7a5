#pragma once
// Fixture of the component tests: a TQXNNTP on the test's thread against a
// scripted loopback peer. Each test writes the peer's script, then calls
// StartAndConnect, drives the component and checks what the peer saw.
#include <qxnntp/nntp/qxnntp.h>
#include "errorof.h"
#include "scriptedpeer.h"

#include <qxnntp/platform/pump.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace qx;

class NntpTest : public ::testing::Test {
protected:
    NntpTest()
    {
        nntp.SetHost("127.0.0.1");
        nntp.SetTimeOut(4000);
        nntp.OnStatus = [this](TComponent*, const std::string& s) { statuses.push_back(s); };
        nntp.OnPacketRecvd = [this](TComponent* sender, int32_t status) {
            EXPECT_EQ(sender, &nntp);
            events.push_back(status);
        };
    }

    // The peer greets with the usual "200" first unless the script says
    // otherwise; call after the script is written.
    void StartAndConnect()
    {
        peer.Start();
        nntp.SetPort(peer.Port());
        nntp.Connect();
    }

    ScriptedPeer& Greet() { return peer.Send("200 test server ready\r\n"); }

    // Runs fn from the pump after ms, while an operation of the component
    // waits: the way a user handler runs nested inside an operation.
    void During(int ms, std::function<void()> fn) { EventCore().AddTimer(ms, std::move(fn)); }

    static std::vector<std::string> Items(const TStringList& list)
    {
        return std::vector<std::string>(list.begin(), list.end());
    }

    // Declared before nntp: its destructor still reports statuses.
    ScriptedPeer peer;
    std::vector<std::string> statuses;
    std::vector<int32_t> events;
    TQXNNTP nntp{nullptr};
};
