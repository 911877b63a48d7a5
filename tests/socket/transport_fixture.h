#pragma once
// The socket tests that run over every transport: the same scripted
// conversation, plain and over TLS (a TLS relay in front of the scripted
// peer, its certificate for 127.0.0.1 signed by a test CA), compressed (a
// deflate relay in front of it), and compressed over TLS.
#include "deflatepeer.h"
#include "tlspeer.h"
#include "wirecore_fixture.h"

#include <memory>
#include <ostream>

enum class Transport { Plain, Tls, Deflate, TlsDeflate };

inline std::ostream& operator<<(std::ostream& os, Transport t)
{
    switch (t) {
    case Transport::Plain: return os << "Plain";
    case Transport::Tls: return os << "Tls";
    case Transport::Deflate: return os << "Deflate";
    case Transport::TlsDeflate: return os << "TlsDeflate";
    }
    return os;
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
        const Transport t = GetParam();
        if (t == Transport::Plain) {
            WirecoreTest::ConnectTo(peer);
            return;
        }
        peer.Start();
        uint16_t port = peer.Port();
        const bool compressed = t == Transport::Deflate || t == Transport::TlsDeflate;
        if (compressed) {
            Compressor = std::make_unique<DeflateRelay>(port);
            Compressor->Start();
            port = Compressor->Port();
        }
        const bool tls = t == Transport::Tls || t == Transport::TlsDeflate;
        if (tls) {
            Relay = std::make_unique<TlsRelay>(SharedPki().ServerContext("IP:127.0.0.1,DNS:localhost"), port);
            Relay->Start();
            port = Relay->Port();
            W->SetTLSMode(TTLSMode::tlsImplicit);
            W->SetTLSCAFile(SharedPki().CAFile());
        }
        W->SetHost("127.0.0.1");
        W->SetPort(port);
        W->Connect();
        ASSERT_TRUE(W->Connected());
        ASSERT_EQ(W->TLSActive(), tls);
        if (compressed)
            W->StartCompression();
        ASSERT_EQ(W->CompressionActive(), compressed);
        Statuses.clear();
    }

    std::unique_ptr<TlsRelay> Relay;
    std::unique_ptr<DeflateRelay> Compressor;
};
