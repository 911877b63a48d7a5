#pragma once
// The socket tests that run over every transport: the same scripted
// conversation, plain and over TLS (a TLS relay in front of the scripted
// peer, its certificate for 127.0.0.1 signed by a test CA).
#include "tlspeer.h"
#include "wirecore_fixture.h"

#include <memory>
#include <ostream>

enum class Transport { Plain, Tls };

inline std::ostream& operator<<(std::ostream& os, Transport t)
{
    return os << (t == Transport::Plain ? "Plain" : "Tls");
}

// One CA for the whole test program: making keys costs time.
inline TestPki& SharedPki()
{
    static TestPki pki;
    return pki;
}

class TransportTest : public WirecoreTest, public ::testing::WithParamInterface<Transport> {
protected:
    // Starts the peer's script and connects to it over the transport; the
    // statuses of the connect are dropped.
    void ConnectTo(ScriptedPeer& peer)
    {
        if (GetParam() == Transport::Plain) {
            WirecoreTest::ConnectTo(peer);
            return;
        }
        peer.Start();
        Relay = std::make_unique<TlsRelay>(SharedPki().ServerContext("IP:127.0.0.1,DNS:localhost"), peer.Port());
        Relay->Start();
        W->SetHost("127.0.0.1");
        W->SetPort(Relay->Port());
        W->SetTLSMode(TTLSMode::tlsImplicit);
        W->SetTLSCAFile(SharedPki().CAFile());
        W->Connect();
        ASSERT_TRUE(W->Connected());
        ASSERT_TRUE(W->TLSActive());
        Statuses.clear();
    }

    std::unique_ptr<TlsRelay> Relay;
};
