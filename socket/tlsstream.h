#pragma once
// TLS (OpenSSL 3) over a lower byte stream, as the client end. The lower
// stream is reached through a BIO of our own, so every byte of TLS still
// goes through the socket layer's calls (and its bookkeeping of
// writability), and a closed connection never raises SIGPIPE.
#include "bytestream.h"

#include <cstddef>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;
typedef struct bio_method_st BIO_METHOD;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace qx {

class TTlsStream : public TByteStream {
public:
    struct TSettings {
        bool Verify = true;
        std::string CAFile;     // empty: the system's trust store
        std::string ServerName; // a name (sent as SNI) or a numeric address
        // With Verify: the SHA-256 of a leaf certificate that is accepted
        // even when its chain or name fails verification; empty: none.
        std::string PinnedSHA256;
    };

    // Fails (throws nothing; Error() tells) when the settings cannot be
    // used, e.g. an unreadable CA file: then Handshake fails at once.
    TTlsStream(TByteStream& Lower, const TSettings& Settings);
    ~TTlsStream() override;
    TTlsStream(const TTlsStream&) = delete;
    TTlsStream& operator=(const TTlsStream&) = delete;

    // One step of the handshake: 1 done, kWouldBlock (see WantsWrite) or
    // kFailed (see Error).
    int Handshake();
    // After a failed handshake: "TLS handshake failed: REASON" or
    // "Certificate verify failed: REASON".
    const std::string& Error() const { return FError; }
    // "TLSv1.3" once the handshake is done.
    std::string Protocol() const;
    bool Established() const { return FEstablished; }
    // Lowercase hex SHA-256 of the peer's leaf certificate (DER), once the
    // handshake has seen it (also when its verification failed); else empty.
    const std::string& PeerSHA256() const { return FPeerSHA256; }
    // Whether the certificate was accepted only because it matched the pin.
    bool AcceptedByPin() const { return FAcceptedByPin; }

    // Reads until Len bytes or nothing more is there now.
    int Read(char* Buf, int Len) override;
    int Write(const char* Buf, int Len) override;
    bool HasPending() const override;
    bool WantsWrite() const override { return FWantsWrite; }

    // Sends close_notify if the socket takes it now; never waits.
    void Shutdown();

private:
    // What one receive may take from the lower stream: several records.
    static constexpr std::size_t kReceiveSize = 64 * 1024;

    static BIO_METHOD* BioMethod();
    static int BioWrite(BIO* Bio, const char* Buf, int Len);
    static int BioRead(BIO* Bio, char* Buf, int Len);
    static long BioCtrl(BIO* Bio, int Cmd, long Num, void* Ptr);
    // BioRead's answer to a lower read that brought nothing (N 0 or below).
    int LowerReadFailed(BIO* Bio, int N);
    // The reason of the last failure, from OpenSSL's error queue or the
    // lower stream.
    std::string Reason(int SslError);
    // Records the leaf certificate's fingerprint while OpenSSL verifies it,
    // and lets a failed verification go on when a pin will decide.
    static int VerifyCallback(int PreverifyOk, X509_STORE_CTX* Store);
    // Whether Pin names the fingerprint Hex (case and ':' ignored).
    static bool PinMatches(const std::string& Pin, const std::string& Hex);

    TByteStream& FLower;
    TSettings FSettings;
    SSL_CTX* FCtx = nullptr;
    SSL* FSsl = nullptr;
    std::string FError;
    std::string FPeerSHA256;
    bool FAcceptedByPin = false;
    long FFirstVerifyError = 0; // X509_V_OK: none went past the callback
    bool FEstablished = false;
    bool FWantsWrite = false;
    bool FLowerClosed = false; // the lower stream gave 0: the peer has closed
    bool FLowerFailed = false;
    // Received from the lower stream, FInStart.. not yet taken by OpenSSL.
    std::vector<char> FIn;
    std::size_t FInStart = 0;
    std::size_t FInEnd = 0;
};

} // namespace qx
