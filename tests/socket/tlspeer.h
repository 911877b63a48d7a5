#pragma once
// TLS for the socket tests: certificates made in memory with OpenSSL, and a
// TLS server on its own thread that relays the decrypted bytes to a plain
// scripted peer, so that every scripted conversation can also run over TLS.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

// A private CA and certificates it signs. The CA's certificate is written
// to a file in a temporary directory (removed again), for TLSCAFile.
class TestPki {
public:
    explicit TestPki(const std::string& caName = "qx test CA");
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& CAFile() const { return FCAFile; }
    // A server context with a certificate for the subjectAltName entries
    // given ("IP:127.0.0.1,DNS:localhost"); the caller frees it.
    SSL_CTX* ServerContext(const std::string& subjectAltName) const;

private:
    EVP_PKEY* FKey = nullptr;
    X509* FCert = nullptr;
    std::string FDir;
    std::string FCAFile;
};

// A TLS server on 127.0.0.1 (port 0, see Port()): each connection it
// accepts is answered with the handshake, then every byte is relayed to and
// from 127.0.0.1:Target (a ScriptedPeer), a close or a reset of either side
// passed on to the other. With a STARTTLS command set, it first reads that
// line in clear and answers StartTlsReply before the handshake.
class TlsRelay {
public:
    TlsRelay(SSL_CTX* ctx, uint16_t target); // takes the context
    ~TlsRelay();
    TlsRelay(const TlsRelay&) = delete;
    TlsRelay& operator=(const TlsRelay&) = delete;

    void StartTlsOn(std::string command, std::string reply)
    {
        FStartTlsCommand = std::move(command);
        FStartTlsReply = std::move(reply);
    }
    // Sends each TLS record to the client in two writes, pause apart.
    void SplitRecords(std::chrono::milliseconds pause) { FSplitPause = pause; }
    void Start();
    uint16_t Port() const { return FPort; }
    // Connections whose handshake succeeded / failed.
    int Handshakes() const;
    int FailedHandshakes() const;
    // What arrived in clear before a handshake (the STARTTLS line).
    std::string ClearText() const;

private:
    void Run();
    void Serve(int client);

    SSL_CTX* FCtx;
    uint16_t FTarget;
    uint16_t FPort = 0;
    int FListenFd = -1;
    int FStopPipe[2] = {-1, -1};
    std::string FStartTlsCommand, FStartTlsReply;
    std::chrono::milliseconds FSplitPause{0};
    std::thread FThread;
    mutable std::mutex FMutex;
    int FHandshakes = 0;
    int FFailed = 0;
    std::string FClearText;
};
