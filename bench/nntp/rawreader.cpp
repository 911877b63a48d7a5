// rawreader: the floor the benchmark compares the clients against. It sends NNTP commands and
// reads each reply only up to its end (the status line, or the terminator of a multi-line
// answer); it parses nothing, decodes nothing and keeps nothing unless asked to.
//
//   rawreader [-H HOST] -p PORT [-o FILE] COMMAND...     e.g. "GROUP local.test" "XOVER 1-5"
//   rawreader [-H HOST] -p PORT --post FILE              POST, then FILE (a dot-stuffed article
//                                                        ending in ".\r\n") as it stands
//   --quickack-every-read                                 see ACKs below
//
// Built as rawtlsreader (RAWREADER_TLS), it speaks TLS with OpenSSL on its blocking socket, the
// floor of the TLS rows (bench/nntp/run-tls): implicit TLS, or with --starttls the greeting and
// STARTTLS in clear first:
//
//   rawtlsreader [-H HOST] -p PORT [-o FILE] --ca-file FILE [--starttls] COMMAND...
//
// It verifies the server's certificate against FILE and the address HOST (TLS 1.2 or later), as
// a client must; every byte then goes through SSL_read and SSL_write.
//
// It reads the greeting first and sends QUIT last. With -o, the data of the multi-line answers
// (terminators excluded) goes to FILE. Exit status 0 when every reply is below 400, else 1.
//
// ACKs: the server writes a status line and the rest of a short answer in two writes; without
// a quick ACK of the status line, Nagle holds the second write for the client's delayed ACK
// (~40 ms), which would be the server's cost, not the reader's. So the reader quick-ACKs while
// it reads a status line and returns to delayed ACKs for the data block: quick-ACKing every
// receive of a bulk answer makes the server's Nagle send each small write on its own, which
// costs LIST of 100,000 groups about half again. --quickack-every-read does that instead.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#ifdef RAWREADER_TLS
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#endif

namespace {

int Sock = -1;
int OutFd = -1;
std::vector<char> Buf(1 << 20);
size_t BufStart = 0;  // first unconsumed byte
size_t BufEnd = 0;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "rawreader: %s\n", what.c_str());
    std::exit(1);
}

bool AckEveryRead = false;  // --quickack-every-read
bool InStatus = false;      // reading a status line

void SetQuickAck(int on) {
    setsockopt(Sock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

#ifdef RAWREADER_TLS
SSL* Tls = nullptr;

[[noreturn]] void FailTls(const std::string& what) {
    char reason[256] = "";
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    Fail(what + ": " + reason);
}

// OpenSSL receives on its own, several times within one SSL_read (a record's header, then its
// body, and the handshake's and session tickets' records): each receive in a status line or the
// handshake quick-ACKs as Fill does for the plain reader, so that the server's Nagle holding the
// greeting behind its session tickets does not wait for our delayed ACK.
long QuickAckAfterReceive(BIO*, int oper, const char*, size_t, int, long, int ret, size_t*) {
    if (oper == (BIO_CB_READ | BIO_CB_RETURN) && (AckEveryRead || InStatus)) SetQuickAck(1);
    return ret;
}

// The handshake, verifying the certificate against CA_FILE and the dotted address.
void StartTls(const char* caFile, const std::string& host) {
    // OpenSSL writes to the socket with write(): a closed connection must fail the write, not
    // kill the reader.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) FailTls("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_load_verify_locations(ctx, caFile, nullptr) != 1) FailTls(caFile);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    Tls = SSL_new(ctx);
    if (!Tls || SSL_set_fd(Tls, Sock) != 1) FailTls("SSL_new");
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(Tls), host.c_str());
    BIO_set_callback_ex(SSL_get_rbio(Tls), QuickAckAfterReceive);
    InStatus = true;
    if (SSL_connect(Tls) != 1) FailTls("TLS handshake");
    InStatus = false;
}
#endif

// One receive into p: > 0 bytes, 0 at the end of the stream; fails on an error.
ssize_t ReceiveSome(char* p, size_t n) {
#ifdef RAWREADER_TLS
    if (Tls) {
        size_t got = 0;
        if (SSL_read_ex(Tls, p, n, &got) == 1) return static_cast<ssize_t>(got);
        if (SSL_get_error(Tls, 0) == SSL_ERROR_ZERO_RETURN) return 0;
        FailTls("SSL_read");
    }
#endif
    ssize_t k;
    do {
        k = recv(Sock, p, n, 0);
    } while (k < 0 && errno == EINTR);
    if (k < 0) Fail(std::string("recv: ") + std::strerror(errno));
    return k;
}

// One send from p: the count of bytes taken; fails on an error.
size_t SendSome(const char* p, size_t n) {
#ifdef RAWREADER_TLS
    if (Tls) {
        size_t sent = 0;
        if (SSL_write_ex(Tls, p, n, &sent) != 1) FailTls("SSL_write");
        return sent;
    }
#endif
    ssize_t k;
    do {
        k = send(Sock, p, n, MSG_NOSIGNAL);
    } while (k < 0 && errno == EINTR);
    if (k < 0) Fail(std::string("send: ") + std::strerror(errno));
    return static_cast<size_t>(k);
}

// Appends fresh bytes after BufEnd, moving the unconsumed rest to the front first.
void Fill() {
    if (BufStart > 0) {
        std::memmove(Buf.data(), Buf.data() + BufStart, BufEnd - BufStart);
        BufEnd -= BufStart;
        BufStart = 0;
    }
    if (BufEnd == Buf.size()) Buf.resize(Buf.size() * 2);
    const ssize_t n = ReceiveSome(Buf.data() + BufEnd, Buf.size() - BufEnd);
    if (n == 0) Fail("the server closed the connection");
    // Linux drops quick-ACK mode by itself, so it is asked for again after each receive.
    if (AckEveryRead || InStatus) SetQuickAck(1);
    BufEnd += static_cast<size_t>(n);
}

void SendAll(const char* p, size_t n) {
    while (n > 0) {
        const size_t k = SendSome(p, n);
        p += k;
        n -= k;
    }
}

void WriteOut(const char* p, size_t n) {
    while (OutFd >= 0 && n > 0) {
        ssize_t k = write(OutFd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            Fail(std::string("write: ") + std::strerror(errno));
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
}

// One status line, CR LF included.
std::string ReadStatus() {
    InStatus = true;
    size_t scanned = BufStart;
    for (;;) {
        const void* lf = std::memchr(Buf.data() + scanned, '\n', BufEnd - scanned);
        if (lf) {
            size_t end = static_cast<const char*>(lf) - Buf.data() + 1;
            std::string line(Buf.data() + BufStart, end - BufStart);
            BufStart = end;
            InStatus = false;
            // The status line is acknowledged; the data block that follows is bulk, where
            // delayed ACKs let the server's Nagle fill whole segments.
            if (!AckEveryRead) SetQuickAck(0);
            return line;
        }
        scanned = BufEnd;
        size_t offset = scanned - BufStart;
        Fill();
        scanned = BufStart + offset;
    }
}

// Reads the data block of a multi-line answer up to and including its terminator. The block
// starts right after a line end, so "\r\n.\r\n" finds the terminator everywhere but as the
// very first line, which is checked on its own.
void ReadBlock() {
    static const char kFirst[] = ".\r\n";
    while (BufEnd - BufStart < 3) Fill();
    if (std::memcmp(Buf.data() + BufStart, kFirst, 3) == 0) {
        BufStart += 3;
        return;
    }
    static const std::string_view kTerm("\r\n.\r\n");
    size_t scanned = BufStart;  // where the search resumes; a match can start before it
    for (;;) {
        std::string_view view(Buf.data() + scanned, BufEnd - scanned);
        size_t at = view.find(kTerm);
        if (at != std::string_view::npos) {
            size_t end = scanned + at + kTerm.size();
            WriteOut(Buf.data() + BufStart, end - 3 - BufStart);
            BufStart = end;
            return;
        }
        // Keep the last 4 bytes: a terminator may be split across two receives.
        size_t keep = BufEnd - BufStart < 4 ? BufEnd - BufStart : 4;
        WriteOut(Buf.data() + BufStart, BufEnd - keep - BufStart);
        BufStart = BufEnd - keep;
        Fill();
        scanned = BufStart;
    }
}

int Code(const std::string& line) {
    return line.size() >= 3 ? std::atoi(line.substr(0, 3).c_str()) : 0;
}

// RFC 3977 3.2: these answers carry a data block.
bool MultiLine(int code) {
    switch (code) {
    case 100: case 101: case 215: case 220: case 221: case 222: case 224: case 225:
    case 230: case 231:
        return true;
    default:
        return false;
    }
}

bool Command(const std::string& cmd) {
    std::string line = cmd + "\r\n";
    SendAll(line.data(), line.size());
    std::string reply = ReadStatus();
    int code = Code(reply);
    if (MultiLine(code)) ReadBlock();
    if (code >= 400) {
        std::fprintf(stderr, "rawreader: %s -> %s", cmd.c_str(), reply.c_str());
        return false;
    }
    return true;
}

bool Post(const char* path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) Fail(std::string(path) + ": " + std::strerror(errno));
    SendAll("POST\r\n", 6);
    std::string reply = ReadStatus();
    if (Code(reply) != 340) {
        std::fprintf(stderr, "rawreader: POST -> %s", reply.c_str());
        close(fd);
        return false;
    }
    std::vector<char> chunk(1 << 20);
    for (;;) {
        ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(std::string(path) + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        SendAll(chunk.data(), static_cast<size_t>(n));
    }
    close(fd);
    reply = ReadStatus();
    if (Code(reply) >= 400) {
        std::fprintf(stderr, "rawreader: article -> %s", reply.c_str());
        return false;
    }
    return true;
}

[[noreturn]] void Usage() {
#ifdef RAWREADER_TLS
    std::fprintf(stderr, "usage: rawtlsreader [-H HOST] -p PORT [-o FILE] --ca-file FILE [--starttls] COMMAND...\n");
    std::exit(2);
#endif
    std::fprintf(stderr,
                 "usage: rawreader [-H HOST] -p PORT [-o FILE] [--quickack-every-read] COMMAND...\n"
                 "       rawreader [-H HOST] -p PORT [--quickack-every-read] --post FILE\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 0;
    const char* out = nullptr;
    const char* post = nullptr;
    const char* caFile = nullptr;
    bool starttls = false;
    std::vector<std::string> commands;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "-H" || a == "-p" || a == "-o" || a == "--post" || a == "--ca-file") && i + 1 < argc) {
            const char* v = argv[++i];
            if (a == "-H") host = v;
            else if (a == "-p") port = std::atoi(v);
            else if (a == "-o") out = v;
            else if (a == "--ca-file") caFile = v;
            else post = v;
        } else if (a == "--quickack-every-read") {
            AckEveryRead = true;
        } else if (a == "--starttls") {
            starttls = true;
        } else if (!a.empty() && a[0] == '-') {
            Usage();
        } else {
            commands.push_back(a);
        }
    }
    if (port <= 0 || port > 65535 || (commands.empty() == (post == nullptr))) Usage();
#ifdef RAWREADER_TLS
    if (!caFile || post) Usage();
#else
    if (caFile || starttls) Usage();
#endif

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Dotted addresses only: nothing here looks a name up.
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) Fail("not a dotted address: " + host);
    Sock = socket(AF_INET, SOCK_STREAM, 0);
    if (Sock < 0) Fail(std::string("socket: ") + std::strerror(errno));
    if (connect(Sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        Fail(std::string("connect: ") + std::strerror(errno));
    int one = 1;
    setsockopt(Sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SetQuickAck(1);
#ifdef RAWREADER_TLS
    if (!starttls) StartTls(caFile, host);
#endif
    if (out) {
        OutFd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (OutFd < 0) Fail(std::string(out) + ": " + std::strerror(errno));
    }

    std::string greeting = ReadStatus();
    if (Code(greeting) != 200 && Code(greeting) != 201) Fail("greeting: " + greeting);
#ifdef RAWREADER_TLS
    if (starttls) {
        SendAll("STARTTLS\r\n", 10);
        const std::string reply = ReadStatus();
        if (Code(reply) != 382) Fail("STARTTLS -> " + reply);
        StartTls(caFile, host);
    }
#endif
    bool ok = true;
    if (post) {
        ok = Post(post);
    } else {
        for (const auto& c : commands) {
            if (!Command(c)) {
                ok = false;
                break;
            }
        }
    }
    Command("QUIT");
    if (OutFd >= 0 && close(OutFd) < 0) Fail(std::string("close: ") + std::strerror(errno));
    close(Sock);
    return ok ? 0 : 1;
}
