// TLS of TWirecore: verification, the handshake's failures and waits, and
// StartTLS on an open connection.
#include "transport_fixture.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <sys/resource.h>

using namespace qx;

namespace {

// User plus system time of the whole process in milliseconds, so the threads of peers and relays
// count as well. For example, 1 s and 250000 us give 1250.
double CpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// The SHA-256 of the context's certificate as hex bytes joined by Sep
// ("%02x" or "%02X").
std::string CertSha256(SSL_CTX* ctx, const char* format = "%02x", const char* sep = "")
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The certificate is borrowed from the context (a get0 call), so nothing is freed here.
    if (X509_digest(SSL_CTX_get0_certificate(ctx), EVP_sha256(), md, &len) != 1)
        return "digest failed";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, format, md[i]);
        // The separator goes between bytes only: the 32 bytes of a SHA-256 give 64 characters
        // without one and 95 with ":".
        if (i > 0)
            out += sep;
        out += two;
    }
    return out;
}

} // namespace

// Puts a TlsRelay between W and a scripted peer. W talks TLS to the relay's port, the relay talks
// plain text to the peer, and so the peer's script sees just what was decrypted.
class TlsTest : public WirecoreTest {
protected:
    // A relay with a certificate for san, in front of peer.
    void Serve(ScriptedPeer& peer, const std::string& san, TestPki& pki = SharedPki())
    {
        Serve(peer, pki.ServerContext(san));
    }
    // Takes over ctx: the relay frees it. The peer starts first because the relay needs its port,
    // and the relay's own port is known from its constructor on. In a loop, the assignment to
    // Relay stops the relay of the previous pass.
    void Serve(ScriptedPeer& peer, SSL_CTX* ctx)
    {
        peer.Start();
        Relay = std::make_unique<TlsRelay>(ctx, peer.Port());
        Relay->Start();
        W->SetHost("127.0.0.1");
        W->SetPort(Relay->Port());
        W->SetTLSMode(TTLSMode::tlsImplicit);
        // The trusted CA is the shared one whichever PKI signed the certificate; this is what
        // makes a certificate of another CA fail.
        W->SetTLSCAFile(SharedPki().CAFile());
    }
    std::unique_ptr<TlsRelay> Relay;
};

TEST_F(TlsTest, AVerifiedConnectionSaysWhatItVerified)
{
    ScriptedPeer peer;
    peer.Send("200 ready\r\n").Expect("QUIT").Send("205 bye\r\n");
    Serve(peer, "IP:127.0.0.1,DNS:localhost");
    W->SetReportLevel(8);
    W->Connect();
    EXPECT_TRUE(W->TLSActive());
    EXPECT_EQ(W->TLSProtocol(), "TLSv1.3");
    EXPECT_NE(std::find(Statuses.begin(), Statuses.end(), "Starting TLS"), Statuses.end());
    // No server name was set, so the host is what gets verified, here as an IP entry of the
    // certificate.
    EXPECT_EQ(Statuses.back(), "TLS TLSv1.3 established, certificate of 127.0.0.1 verified");
    EXPECT_EQ(W->ReadLn(), "200 ready\r\n");
    EXPECT_EQ(W->Transaction("QUIT"), "205 bye\r\n");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    W->Disconnect();
    // Both the flag and the protocol name go back to their initial state on a disconnect.
    EXPECT_FALSE(W->TLSActive());
    EXPECT_EQ(W->TLSProtocol(), "");
}

TEST_F(TlsTest, ALineWhoseRecordArrivesInPiecesComesBackWhole)
{
    // The line comes in two records, each in two pieces. While the start of
    // the second record is held inside TLS, undecryptable yet, the read must
    // wait on the socket for the rest, not spin through its peeks and hand
    // back part of the line.
    ScriptedPeer peer;
    peer.SendPieces({"211 5 1 5 ", "local.test\r\n"}, 10ms).Silent();
    peer.Start();
    // Built by hand instead of with Serve(), which starts the relay at once: the splitting has to
    // be set before the relay's thread runs.
    Relay = std::make_unique<TlsRelay>(SharedPki().ServerContext("IP:127.0.0.1"), peer.Port());
    Relay->SplitRecords(30ms);
    Relay->Start();
    W->SetHost("127.0.0.1");
    W->SetPort(Relay->Port());
    W->SetTLSMode(TTLSMode::tlsImplicit);
    W->SetTLSCAFile(SharedPki().CAFile());
    W->Connect();
    EXPECT_EQ(W->ReadLn(), "211 5 1 5 local.test\r\n");
}

TEST_F(TlsTest, VerificationFailuresCloseTheConnectionBeforeAnyByteGoes)
{
    TestPki otherCa("another CA");
    struct Case {
        const char* What;
        std::string San;
        TestPki* Pki;
        std::string ServerName;
        bool Verify;
        std::string Error; // empty: connects
    };
    const Case cases[] = {
        {"right CA and name", "IP:127.0.0.1", &SharedPki(), "", true, ""},
        {"wrong CA", "IP:127.0.0.1", &otherCa, "", true,
         "Certificate verify failed: unable to get local issuer certificate"},
        {"a name but no IP entry", "DNS:other.invalid", &SharedPki(), "", true,
         "Certificate verify failed: IP address mismatch"},
        {"another name", "DNS:other.invalid", &SharedPki(), "localhost", true,
         "Certificate verify failed: hostname mismatch"},
        {"the name asked for", "DNS:other.invalid", &SharedPki(), "other.invalid", true, ""},
        {"no verification", "DNS:other.invalid", &otherCa, "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // A new object for each case keeps the TLS settings and state of one from leaking into the
        // next.
        W = std::make_unique<TWirecore>(nullptr);
        W->SetTimeOut(5000);
        ScriptedPeer peer;
        peer.Expect("SECRET").Send("200 ok\r\n");
        Serve(peer, c.San, *c.Pki);
        W->SetTLSServerName(c.ServerName);
        W->SetTLSVerify(c.Verify);
        if (!c.Error.empty()) {
            EXPECT_EQ(ErrorOf([&] { W->Connect(); }), c.Error);
            EXPECT_FALSE(W->Connected());
            EXPECT_FALSE(W->TLSActive());
            // Nothing goes in clear afterwards: the socket is gone.
            EXPECT_THROW(W->WriteLn("SECRET"), ESockError);
            // The client breaks off before its last handshake message, so the relay's SSL_accept
            // does not succeed and the relay does not connect to the peer.
            EXPECT_EQ(Relay->Handshakes(), 0);
            // Destroying the relay joins its thread, so what the peer has received by now is
            // final.
            Relay.reset();
            EXPECT_EQ(peer.Received(), "");
        } else {
            W->Connect();
            EXPECT_EQ(W->Transaction("SECRET"), "200 ok\r\n");
            EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
        }
    }
}

TEST_F(TlsTest, AHandshakeThatGoesWrongFailsAndSendsNothingInClear)
{
    struct Case {
        const char* What;
        std::function<void(ScriptedPeer&)> Script;
        std::string Reason;
    };
    // In the first case the peer takes five bytes, the length of a TLS record header, and hangs
    // up. In the second a plain greeting arrives where a record header is due, and OpenSSL rejects
    // its version field.
    const Case cases[] = {
        {"closed in the middle", [](ScriptedPeer& p) { p.ExpectBytes(5).Close(); },
         "TLS handshake failed: connection closed by the server"},
        {"garbage instead", [](ScriptedPeer& p) { p.Send("200 news.example.test ready\r\n").Silent(); },
         "TLS handshake failed: wrong version number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        W = std::make_unique<TWirecore>(nullptr);
        W->SetTimeOut(3000);
        ScriptedPeer peer;
        c.Script(peer);
        // There is no relay here: W talks to the scripted peer directly, so Received() holds the
        // raw bytes that W put on the wire.
        peer.Start();
        W->SetHost("127.0.0.1");
        W->SetPort(peer.Port());
        W->SetTLSMode(TTLSMode::tlsImplicit);
        W->SetTLSCAFile(SharedPki().CAFile());
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ErrorOf([&] { W->Connect(); }), c.Reason);
        // Well below the time-out of 3000 ms, so the failure must come from what the peer did and
        // not from the timer.
        EXPECT_LT(MsSince(t0), 2000);
        EXPECT_FALSE(W->Connected());
        EXPECT_THROW(W->WriteLn("AUTHINFO PASS secret"), ESockError);
        // Closes the client's side before the peer is waited for, so that the bytes examined below
        // are complete.
        W.reset();
        peer.Wait(1000ms);
        // Only the ClientHello went out: a TLS handshake record.
        const std::string got = peer.Received();
        ASSERT_GE(got.size(), 5u);
        EXPECT_EQ(got[0], '\x16');
        EXPECT_EQ(got.find("AUTHINFO"), std::string::npos);
    }
}

TEST_F(TlsTest, AbortAndTimeOutEndAHandshakeWithoutBusyWaiting)
{
    for (const bool abort : {true, false}) {
        SCOPED_TRACE(abort ? "abort" : "time-out");
        W = std::make_unique<TWirecore>(nullptr);
        ScriptedPeer peer;
        peer.Silent();
        peer.Start();
        W->SetHost("127.0.0.1");
        W->SetPort(peer.Port());
        W->SetTLSMode(TTLSMode::tlsImplicit);
        // Both variants should end near 600 ms: one by the Cancel() below, long before its 5000 ms
        // run out, the other by its own time-out. One pair of bounds therefore fits both.
        W->SetTimeOut(abort ? 5000 : 600);
        Later cancel(600, [&] {
            if (abort)
                W->Cancel();
        });
        // The CPU time of the wait itself, from 100 ms in (when the
        // ClientHello has long gone) to its end.
        auto waitStart = std::chrono::steady_clock::now();
        // Stays negative until the mark has run, so the assertion below catches a Connect() that
        // ended before the measurement began.
        double cpu0 = -1;
        Later mark(100, [&] {
            waitStart = std::chrono::steady_clock::now();
            cpu0 = CpuMs();
        });
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(ErrorOf([&] { W->Connect(); }),
                  abort ? "TLS handshake failed: canceled" : "TLS handshake failed: timed out");
        const double waited = MsSince(t0);
        EXPECT_GE(waited, 550);
        EXPECT_LT(waited, 1500);
        // A wait on a silent server costs a little of a core, not a spin
        // (the bound leaves room for a loaded machine and a sanitizer).
        ASSERT_GE(cpu0, 0);
        // The share is taken over the marked stretch: a wait of 500 ms may use up to 100 ms of CPU
        // time.
        EXPECT_LT(CpuMs() - cpu0, 0.2 * MsSince(waitStart));
        EXPECT_FALSE(W->Connected());
        // Just the flag of the actual cause is set: a cancel does not count as a time-out, nor the
        // reverse.
        EXPECT_EQ(abort, W->BeenCanceled());
        EXPECT_EQ(!abort, W->BeenTimedOut());
    }
}

TEST_F(TlsTest, StartTLSSecuresAnOpenConnectionAndDropsWhatCameInClear)
{
    ScriptedPeer peer;
    peer.Expect("GROUP local.test").Send("211 1 1 1 local.test\r\n");
    peer.Start();
    Relay = std::make_unique<TlsRelay>(SharedPki().ServerContext("IP:127.0.0.1"), peer.Port());
    // A line injected after the go-ahead, in the same write, must not be
    // read as if it came over TLS.
    Relay->StartTlsOn("STARTTLS", "382 Begin TLS negotiation now\r\n211 9 9 9 injected\r\n");
    Relay->Start();
    W->SetHost("127.0.0.1");
    W->SetPort(Relay->Port());
    W->SetTLSCAFile(SharedPki().CAFile());
    EXPECT_EQ(ErrorOf([&] { W->StartTLS(); }), "Not connected");
    // The TLS mode was left alone, so this connects in clear and TLS waits for the explicit
    // StartTLS().
    W->Connect();
    EXPECT_FALSE(W->TLSActive());
    // Returns the first line only. The injected second line may already sit in W's receive buffer
    // at this point, and StartTLS() has to discard it.
    EXPECT_EQ(W->Transaction("STARTTLS"), "382 Begin TLS negotiation now\r\n");
    W->StartTLS();
    EXPECT_TRUE(W->TLSActive());
    EXPECT_EQ(ErrorOf([&] { W->StartTLS(); }), "TLS already active");
    // Had the injected line survived, this would return "211 9 9 9 injected" and each later reply
    // would be one line behind its command.
    EXPECT_EQ(W->Transaction("GROUP local.test"), "211 1 1 1 local.test\r\n");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
    EXPECT_EQ(Relay->ClearText(), "STARTTLS\r\n");
}

TEST_F(TlsTest, ThePeersFingerprintIsReadableAfterSuccessAndAfterAFailedVerify)
{
    for (const bool nameFits : {true, false}) {
        SCOPED_TRACE(nameFits ? "verified" : "name mismatch");
        W = std::make_unique<TWirecore>(nullptr);
        W->SetTimeOut(5000);
        ScriptedPeer peer;
        peer.Send("200 ready\r\n").Silent();
        SSL_CTX* ctx = SharedPki().ServerContext(nameFits ? "IP:127.0.0.1" : "DNS:other.invalid");
        // Computed from the server's own context before Serve() hands that context to the relay.
        const std::string expected = CertSha256(ctx);
        ASSERT_EQ(expected.size(), 64u);
        Serve(peer, ctx);
        // Empty until a handshake has shown a certificate.
        EXPECT_EQ(W->TLSPeerSHA256(), "");
        if (nameFits) {
            W->Connect();
            EXPECT_TRUE(W->TLSActive());
        } else {
            EXPECT_EQ(ErrorOf([&] { W->Connect(); }), "Certificate verify failed: IP address mismatch");
            EXPECT_FALSE(W->Connected());
        }
        // The fingerprint outlives the failed connection, so a caller can show the rejected
        // certificate or pin it.
        EXPECT_EQ(W->TLSPeerSHA256(), expected);
    }
}

TEST_F(TlsTest, APinnedCertificatePassesAndNoOtherDoes)
{
    TestPki otherCa("another CA");
    // This context is never served; it just supplies a well-formed fingerprint that matches none
    // of the servers below. No relay takes it, so it is freed here.
    SSL_CTX* probe = SharedPki().ServerContext("DNS:other.invalid");
    const std::string theirs = CertSha256(probe);
    SSL_CTX_free(probe);
    struct Case {
        const char* What;
        std::string San;
        TestPki* Pki;
        bool PinTheCertificate; // else the pin is of another certificate
        const char* Format;
        const char* Sep;
        std::string Error; // empty: connects
        std::string Established; // the level-8 status
    };
    // A matching pin stands in for both the CA check and the name check. A pin that does not match
    // changes nothing: ordinary verification decides, which is why the last case still connects
    // and reports a verified certificate, not a pinned one.
    const Case cases[] = {
        {"pinned, wrong name", "DNS:other.invalid", &SharedPki(), true, "%02x", "", "",
         "TLS TLSv1.3 established, certificate pinned"},
        {"pinned, wrong CA, upper case with colons", "IP:127.0.0.1", &otherCa, true, "%02X", ":", "",
         "TLS TLSv1.3 established, certificate pinned"},
        {"pin of another certificate, wrong name", "DNS:other.invalid", &SharedPki(), false, "%02x", "",
         "Certificate verify failed: IP address mismatch", ""},
        {"pin of another certificate, wrong CA", "IP:127.0.0.1", &otherCa, false, "%02x", "",
         "Certificate verify failed: unable to get local issuer certificate", ""},
        {"pin of another certificate, verified", "IP:127.0.0.1", &SharedPki(), false, "%02x", "", "",
         "TLS TLSv1.3 established, certificate of 127.0.0.1 verified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        W = std::make_unique<TWirecore>(nullptr);
        W->SetTimeOut(5000);
        Statuses.clear();
        // The handler belongs to the object just replaced, so each pass attaches it again, and
        // Statuses starts empty to make back() speak for this case.
        W->OnStatus = [this](TComponent*, const std::string& s) { Statuses.push_back(s); };
        W->SetReportLevel(8);
        ScriptedPeer peer;
        peer.Expect("SECRET").Send("200 ok\r\n");
        SSL_CTX* ctx = c.Pki->ServerContext(c.San);
        const std::string fingerprint = CertSha256(ctx);
        // Guards the table's premise: each ServerContext() call makes a new key, so the served
        // certificate differs from the probe's.
        ASSERT_NE(fingerprint, theirs);
        // The pin may be lower-case hex without separators or upper-case hex with colons; both
        // forms must match the same certificate.
        W->SetTLSPinnedSHA256(c.PinTheCertificate ? CertSha256(ctx, c.Format, c.Sep) : theirs);
        Serve(peer, ctx);
        if (!c.Error.empty()) {
            EXPECT_EQ(ErrorOf([&] { W->Connect(); }), c.Error);
            EXPECT_FALSE(W->Connected());
            EXPECT_THROW(W->WriteLn("SECRET"), ESockError);
            Relay.reset();
            EXPECT_EQ(peer.Received(), "");
        } else {
            W->Connect();
            EXPECT_EQ(Statuses.back(), c.Established);
            EXPECT_EQ(W->TLSCertificatePinned(), c.PinTheCertificate);
            EXPECT_EQ(W->Transaction("SECRET"), "200 ok\r\n");
            EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
        }
        // Holds for accepted and rejected certificates alike, and in plain lower-case hex whatever
        // form the pin had.
        EXPECT_EQ(W->TLSPeerSHA256(), fingerprint);
    }
}
