/*
 * Makes short-lived certificates and runs a TLS server in front of a plain peer. A TestPki signs a
 * server certificate and wraps it in a context, which a TlsRelay takes over. The relay listens
 * from its constructor on; Start() launches a thread that handles one client at a time, first the
 * handshake, then copying in both directions. Counters and clear text are shared with the test's
 * thread under FMutex, while the STARTTLS and splitting options are read without it and must be
 * set before Start(). A byte in the stop pipe ends the thread.
 */
#include "tlspeer.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test PKI: ") + what);
}

void AddExt(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    // Gives the extension code both certificates to work from; the value "hash", for one, is
    // computed from the subject's public key, which must be set by then.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    Check(ext != nullptr, "extension");
    // Adds a copy at the end of the list, so the original is still freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for key, named cn, signed by issuerKey (self-signed when
// issuer is null).
X509* MakeCert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, const std::string& san)
{
    // Shared by all calls, so no two certificates of one CA carry the same serial number.
    static long serial = 1;
    X509* cert = X509_new();
    // Version numbers count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Valid from an hour ago, so a small difference between clocks does no harm.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                               -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    // Without CA:TRUE and keyCertSign a verifier would not accept the root as an issuer. Server
    // certificates get the names to match instead.
    if (!issuer) {
        AddExt(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExt(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExt(cert, signer, NID_basic_constraints, "CA:FALSE");
        AddExt(cert, signer, NID_subject_alt_name, san);
    }
    AddExt(cert, signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers every field and extension set above.
    Check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "sign");
    return cert;
}

} // namespace

TestPki::TestPki(const std::string& caName)
{
    FKey = EVP_EC_gen("P-256");
    Check(FKey != nullptr, "key");
    FCert = MakeCert(FKey, caName, nullptr, FKey, "");
    // A writable array, since mkdtemp replaces the X's in place.
    char dir[] = "/tmp/qx-tls-XXXXXX";
    Check(mkdtemp(dir) != nullptr, "temp dir");
    FDir = dir;
    FCAFile = FDir + "/ca.pem";
    FILE* f = std::fopen(FCAFile.c_str(), "w");
    Check(f != nullptr, "CA file");
    PEM_write_X509(f, FCert);
    std::fclose(f);
}

TestPki::~TestPki()
{
    // The file goes first: rmdir removes empty directories only.
    std::remove(FCAFile.c_str());
    ::rmdir(FDir.c_str());
    X509_free(FCert);
    EVP_PKEY_free(FKey);
}

SSL_CTX* TestPki::ServerContext(const std::string& subjectAltName) const
{
    // A new key on each call, so two certificates for the same names still have different
    // fingerprints.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    Check(key != nullptr, "server key");
    X509* cert = MakeCert(key, "qx test server", FCert, FKey, subjectAltName);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    Check(ctx != nullptr, "context");
    Check(SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1, "server certificate");
    // The context holds its own references to the certificate and the key, so the local ones are
    // dropped.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

TlsRelay::TlsRelay(SSL_CTX* ctx, uint16_t target) : FCtx(ctx), FTarget(target)
{
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 lets the system choose; getsockname then writes the chosen port back into a. Clients
    // can connect before Start() and wait in the backlog.
    if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListenFd, 8) != 0 ||
        ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("TlsRelay: cannot listen");
    FPort = ntohs(a.sin_port);
    if (::pipe2(FStopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("TlsRelay: pipe");
}

TlsRelay::~TlsRelay()
{
    // Wakes the thread from its polls. The join must come before the closes and SSL_CTX_free,
    // because the thread uses those descriptors and the context until it ends.
    if (FStopPipe[1] >= 0)
        (void)::write(FStopPipe[1], "x", 1);
    if (FThread.joinable())
        FThread.join();
    ::close(FListenFd);
    ::close(FStopPipe[0]);
    ::close(FStopPipe[1]);
    SSL_CTX_free(FCtx);
}

void TlsRelay::Start()
{
    FThread = std::thread([this] { Run(); });
}

int TlsRelay::Handshakes() const
{
    std::lock_guard lock(FMutex);
    return FHandshakes;
}

int TlsRelay::FailedHandshakes() const
{
    std::lock_guard lock(FMutex);
    return FFailed;
}

std::string TlsRelay::ClearText() const
{
    std::lock_guard lock(FMutex);
    return FClearText;
}

void TlsRelay::Run()
{
    // OpenSSL writes to the client with write(): a client that closes right
    // after a complete handshake (a pin it rejected) must give EPIPE here,
    // not end the test program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        pollfd p[2] = {{FListenFd, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        // Checked before the listening socket, so a stop wins over a client that is still waiting.
        if (p[1].revents)
            return;
        if (p[0].revents & POLLIN) {
            const int c = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                Serve(c);
        }
    }
}

namespace {

// The byte in the pipe is never read, so once written it ends Serve() and then Run() as well.
bool Stopped(int stopFd)
{
    pollfd p{stopFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Waits until fd is ready for events or the stop pipe is written; false
// when stopped or after 5 s.
bool WaitFor(int fd, short events, int stopFd)
{
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    return ::poll(p, 2, 5000) > 0 && !p[1].revents;
}

void Abort(int fd)
{
    // Lingering for zero seconds makes close() send a reset instead of an orderly end.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

} // namespace

void TlsRelay::Serve(int client)
{
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The handshake blocks and does not watch the stop pipe; this limits each of its reads to 5 s.
    timeval tv{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!FStartTlsCommand.empty()) {
        std::string line;
        char ch;
        // Read byte by byte, so that nothing sent after the line is taken away from the handshake.
        // "STARTTLS\r\n" leaves "STARTTLS\r", which is why the comparison below adds "\r".
        while (::recv(client, &ch, 1, 0) == 1 && ch != '\n')
            line += ch;
        {
            std::lock_guard lock(FMutex);
            FClearText += line + "\n";
        }
        if (line != FStartTlsCommand + "\r") {
            ::close(client);
            return;
        }
        (void)::send(client, FStartTlsReply.data(), FStartTlsReply.size(), MSG_NOSIGNAL);
    }
    SSL* ssl = SSL_new(FCtx);
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        {
            std::lock_guard lock(FMutex);
            ++FFailed;
        }
        // SSL_set_fd leaves the descriptor with its owner, so client is closed separately on each
        // path.
        SSL_free(ssl);
        ::close(client);
        return;
    }
    {
        std::lock_guard lock(FMutex);
        ++FHandshakes;
    }
    // The peer is contacted only after a successful handshake, so a client that fails sees no
    // script run.
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(FTarget);
    if (::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        SSL_free(ssl);
        ::close(client);
        ::close(peer);
        return;
    }
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    // Split records are written into memory first, then sent in two parts.
    BIO* held = nullptr;
    if (FSplitPause.count() > 0) {
        // Ownership passes to ssl, which frees it. Reading still goes through the socket.
        held = BIO_new(BIO_s_mem());
        SSL_set0_wbio(ssl, held);
    }
    const auto sendHeld = [&] {
        char* bytes = nullptr;
        const long n = BIO_get_mem_data(held, &bytes);
        const long half = n / 2;
        // Copied before the reset, since bytes points into the BIO's own memory. With n = 33 the
        // parts are 16 and 17 bytes.
        std::string all(bytes, static_cast<size_t>(n));
        (void)BIO_reset(held);
        for (const auto& [from, len] : {std::pair<long, long>{0, half}, std::pair<long, long>{half, n - half}}) {
            for (long off = from; off < from + len;) {
                WaitFor(client, POLLOUT, FStopPipe[0]);
                const ssize_t w = ::send(client, all.data() + off, static_cast<size_t>(from + len - off), MSG_NOSIGNAL);
                if (w <= 0 && errno != EAGAIN && errno != EINTR)
                    return;
                off += w > 0 ? w : 0;
            }
            if (from == 0)
                std::this_thread::sleep_for(FSplitPause);
        }
    };
    char buf[16384];
    // When false, the client has finished sending, but what the peer still has to say goes on
    // being relayed.
    bool clientOpen = true;
    for (;;) {
        // Records already decrypted are served before the socket is asked.
        pollfd p[3] = {{client, static_cast<short>(clientOpen ? POLLIN : 0), 0}, {peer, POLLIN, 0},
                       {FStopPipe[0], POLLIN, 0}};
        // When decrypted bytes are pending the poll is skipped and all revents stay 0; the pending
        // test below then leads to the read.
        if (SSL_pending(ssl) == 0 && ::poll(p, 3, -1) < 0 && errno != EINTR)
            break;
        if (p[2].revents)
            break;
        if (clientOpen && (SSL_pending(ssl) > 0 || p[0].revents)) {
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) {
                for (int off = 0; off < n;) {
                    const ssize_t w = ::send(peer, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                    if (w <= 0) {
                        if (errno == EINTR)
                            continue;
                        break;
                    }
                    off += static_cast<int>(w);
                }
            } else {
                const int e = SSL_get_error(ssl, n);
                // Wanting more just means that a record is incomplete: back to the poll for the
                // rest.
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                    // The client has closed: so does the relay towards the peer.
                    ERR_clear_error();
                    ::shutdown(peer, SHUT_WR);
                    clientOpen = false;
                }
            }
        }
        if (p[1].revents) {
            const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
            // The relay must not hold the peer's next write with a delayed
            // ACK: the client's own acknowledging is what is tested.
            ::setsockopt(peer, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            if (n > 0) {
                for (int off = 0; off < n;) {
                    const int w = SSL_write(ssl, buf + off, static_cast<int>(n - off));
                    if (w > 0) {
                        off += w;
                        if (held)
                            sendHeld();
                        continue;
                    }
                    const int e = SSL_get_error(ssl, w);
                    if ((e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) ||
                        !WaitFor(client, e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, FStopPipe[0]))
                        break;
                }
            } else if (n == 0) {
                // An orderly end of the peer is passed on as a TLS close_notify, unlike the reset
                // below.
                SSL_shutdown(ssl);
                break;
            } else if (errno != EINTR) {
                // The peer reset: so is the client.
                SSL_free(ssl);
                Abort(client);
                ::close(peer);
                return;
            }
        }
        // Asked directly, because p[2] says nothing in a pass that skipped the poll.
        if (Stopped(FStopPipe[0]))
            break;
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(client);
    ::close(peer);
}
