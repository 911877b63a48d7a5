// ReadLn and SendStream over TLS against the same over the plain socket, in
// the same run: 1,000,000 lines of 60 bytes read, 100 MB sent. The far end
// is a loopback peer that serves the same bytes plain or through OpenSSL
// (a certificate of a test CA made at start; the client verifies it).
#include "loopbackpeer.h"
#include "tlspeer.h"

#include <qxnntp/platform/stream.h>
#include <qxnntp/socket/wirecore.h>

#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace qx;

namespace {

constexpr long kLines = 1000000;
constexpr int kLineBytes = 60;
// Binary megabytes, unlike the 1e6 used for printing: 104,857,600 bytes, shown as 105 MB. The
// value must fit the int32_t that carries the sent count.
constexpr size_t kSendBytes = 100u << 20;

std::string MakeLines()
{
    std::string s;
    s.reserve(size_t(kLines) * kLineBytes);
    // One byte more than a line, for the terminating null of snprintf, which s.append leaves out.
    char line[kLineBytes + 1];
    for (long i = 0; i < kLines; ++i) {
        const int n = std::snprintf(line, sizeof line, "%010ld\tSubject of line number %010ld\tpadding-text!\r\n", i, i);
        // ReadLnSeconds finds line i at offset i * kLineBytes, so a single line of another length
        // would shift all later comparisons. The parts add up to 10 + 1 + 23 + 10 + 1 + 13 + 2 =
        // 60.
        if (n != kLineBytes)
            std::abort();
        s.append(line, kLineBytes);
    }
    return s;
}

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The far end: sends Out (when set) or reads everything, plain or TLS.
struct TServer {
    // Borrowed, like Out: the handler frees neither, so both must stay valid while a connection
    // still needs them.
    SSL_CTX* Ctx = nullptr; // null: plain
    const std::string* Out = nullptr;

    void operator()(int fd) const
    {
        SSL* ssl = nullptr;
        if (Ctx) {
            ssl = SSL_new(Ctx);
            SSL_set_fd(ssl, fd);
            // Without a completed handshake there is nothing to serve, so the handler gives up
            // before any data moves.
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                return;
            }
        }
        if (Out) {
            // 16384 bytes is the most plaintext one TLS record holds, so a full piece fills one
            // record. The 60,000,000 bytes of lines take 3663 pieces, the last of 1,792 bytes.
            for (size_t off = 0; off < Out->size(); off += 16384) {
                const size_t n = std::min<size_t>(16384, Out->size() - off);
                if (ssl ? SSL_write(ssl, Out->data() + off, int(n)) <= 0 : !TLoopbackPeer::SendAll(fd, Out->data() + off, n))
                    break;
            }
        } else {
            char buf[65536];
            // SSL_read and recv both return a positive count for data and 0 or less at the end or
            // on failure, so one test stops either.
            while ((ssl ? SSL_read(ssl, buf, sizeof buf) : int(::recv(fd, buf, sizeof buf, 0))) > 0) {
            }
        }
        if (ssl) {
            // Sends the close notice, so that the client can tell a proper end from a cut
            // connection; a single call does not wait for the client's own notice.
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }
};

void Prepare(TWirecore& w, uint16_t port, bool tls, const TestPki& pki)
{
    w.SetHost("127.0.0.1");
    w.SetPort(port);
    w.SetTimeOut(3000);
    if (tls) {
        // Mode and CA file must be set before Connect, since TLS is expected to be active as soon
        // as it returns.
        w.SetTLSMode(TTLSMode::tlsImplicit);
        w.SetTLSCAFile(pki.CAFile());
    }
    w.Connect();
    // Stops the run if the connection is not of the kind asked for; otherwise a plain transfer
    // could be reported as a TLS figure.
    if (tls != w.TLSActive())
        std::abort();
}

double ReadLnSeconds(bool tls, const std::string& lines, const TestPki& pki, long& bad)
{
    // The certificate is issued for the address that Prepare connects to, as the client verifies
    // it. A null context makes the server plain.
    TServer serve{tls ? pki.ServerContext("IP:127.0.0.1") : nullptr, &lines};
    TLoopbackPeer peer(serve);
    TWirecore w(nullptr);
    Prepare(w, peer.Port(), tls, pki);
    bad = 0;
    // Started after Prepare, so connecting and the TLS handshake are not counted.
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < kLines; ++i) {
        const std::string_view line = w.ReadLnView();
        if (line.size() != size_t(kLineBytes) || line.compare(0, kLineBytes, std::string_view(lines).substr(size_t(i) * kLineBytes, kLineBytes)) != 0)
        {
            // Counts each wrong line but prints just the first three, so a broken run does not
            // flood stderr.
            if (bad++ < 3)
                std::fprintf(stderr, "line %ld: [%.*s] size %zu\n", i, int(line.size()), line.data(), line.size());
        }
    }
    const double s = Seconds(t0);
    w.Disconnect();
    // The handshake is over by now, so the handler's SSL object holds its own reference to the
    // context and this only drops ours.
    if (serve.Ctx)
        SSL_CTX_free(serve.Ctx);
    return s;
}

double SendStreamSeconds(bool tls, const std::string& data, const TestPki& pki, int32_t& sent)
{
    // With no Out the server reads until the connection ends, acting as the sink.
    TServer serve{tls ? pki.ServerContext("IP:127.0.0.1") : nullptr, nullptr};
    TLoopbackPeer peer(serve);
    TWirecore w(nullptr);
    Prepare(w, peer.Port(), tls, pki);
    TMemoryStream stream;
    stream.SetData(data);
    const auto t0 = std::chrono::steady_clock::now();
    w.SendStream(stream);
    const double s = Seconds(t0);
    sent = w.BytesRecvd();
    w.Disconnect();
    if (serve.Ctx)
        SSL_CTX_free(serve.Ctx);
    return s;
}

} // namespace

int main()
{
    TestPki pki;
    const std::string lines = MakeLines();
    std::string data(kSendBytes, '\0');
    for (size_t i = 0; i < kSendBytes; ++i)
        data[i] = char('a' + i % 23);

    long badPlain = 0, badTls = 0;
    const double readPlain = ReadLnSeconds(false, lines, pki, badPlain);
    const double readTls = ReadLnSeconds(true, lines, pki, badTls);
    int32_t sentPlain = 0, sentTls = 0;
    const double sendPlain = SendStreamSeconds(false, data, pki, sentPlain);
    const double sendTls = SendStreamSeconds(true, data, pki, sentTls);

    std::printf("ReadLn plain: %ld lines in %.3f s = %.0f lines/s (%ld wrong)\n", kLines, readPlain, kLines / readPlain,
                badPlain);
    std::printf("ReadLn TLS:   %ld lines in %.3f s = %.0f lines/s (%ld wrong)\n", kLines, readTls, kLines / readTls,
                badTls);
    // A ratio of times, not rates: above 1 means TLS is slower, and 1.15 means 15 percent more
    // time.
    std::printf("ReadLn TLS / plain time = %.3f (target for XOVER over TLS <= 1.15)\n", readTls / readPlain);
    std::printf("SendStream plain: %.0f MB in %.3f s = %.1f MB/s\n", sentPlain / 1e6, sendPlain, sentPlain / 1e6 / sendPlain);
    std::printf("SendStream TLS:   %.0f MB in %.3f s = %.1f MB/s\n", sentTls / 1e6, sendTls, sentTls / 1e6 / sendTls);
    std::printf("SendStream TLS / plain time = %.3f (no target)\n", sendTls / sendPlain);
    // Only correctness decides the exit status: a wrong line or a short send gives 1, a missed
    // speed target does not.
    return badPlain || badTls || sentPlain != int32_t(kSendBytes) || sentTls != int32_t(kSendBytes) ? 1 : 0;
}
