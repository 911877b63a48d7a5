/*
 * Runs raw deflate over zlib streams and places it between two loopback sockets. The relay's
 * constructor already listens, so its port is known before Start() launches the thread. Run() then
 * accepts a client and hands it to Serve(), which pumps both directions until one side closes, an
 * error occurs or the stop pipe becomes readable. Counters and captured text are shared with the
 * calling thread under FMutex. FCommand and FReply are read without that lock, so CompressOn() has
 * to come before Start().
 */
#include "deflatepeer.h"

#include <zlib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

z_stream* Z(void* p)
{
    return static_cast<z_stream*>(p);
}

std::string Deflate(z_stream* z, const char* data, std::size_t n)
{
    std::string out;
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z->avail_in = static_cast<uInt>(n);
    char buf[16384];
    // A full buffer may mean that more output is pending, so the loop runs until a pass leaves
    // room. 40000 compressed bytes take three passes: 16384, 16384 and 7232.
    do {
        z->next_out = reinterpret_cast<Bytef*>(buf);
        z->avail_out = sizeof buf;
        deflate(z, Z_SYNC_FLUSH);
        out.append(buf, sizeof buf - z->avail_out);
    } while (z->avail_out == 0);
    return out;
}

bool Inflate(z_stream* z, const char* data, std::size_t n, std::string& out)
{
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z->avail_in = static_cast<uInt>(n);
    char buf[16384];
    do {
        z->next_out = reinterpret_cast<Bytef*>(buf);
        z->avail_out = sizeof buf;
        const int r = inflate(z, Z_SYNC_FLUSH);
        out.append(buf, sizeof buf - z->avail_out);
        // Z_BUF_ERROR only says that no progress was possible, as on the extra pass after output
        // that exactly filled buf. Z_STREAM_END also gives false: a sender has to keep its stream
        // open with sync flushes and not end it with a final block.
        if (r != Z_OK && r != Z_BUF_ERROR)
            return false;
    } while (z->avail_out == 0 || z->avail_in > 0);
    return true;
}

bool SendAll(int fd, const std::string& bytes, int stopFd)
{
    // send() may take only part of the bytes, so off advances by what was accepted. An empty
    // string returns true without a call.
    for (std::size_t off = 0; off < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
            if (::poll(p, 2, 5000) <= 0 || p[1].revents)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

DeflateWriter::DeflateWriter() : FState(new z_stream{})
{
    deflateInit2(Z(FState), Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
}

DeflateWriter::~DeflateWriter()
{
    deflateEnd(Z(FState));
    delete Z(FState);
}

// The stream's history carries over between calls, so the results must reach one reader complete
// and in order.
std::string DeflateWriter::operator()(const std::string& text)
{
    return Deflate(Z(FState), text.data(), text.size());
}

DeflateReader::DeflateReader() : FState(new z_stream{})
{
    inflateInit2(Z(FState), -15);
}

DeflateReader::~DeflateReader()
{
    inflateEnd(Z(FState));
    delete Z(FState);
}

bool DeflateReader::operator()(const std::string& bytes, std::string& out)
{
    return Inflate(Z(FState), bytes.data(), bytes.size(), out);
}

// Port 0 lets the kernel pick a free port, which getsockname() reads back. Clients may connect
// before Start(): they wait in the listen backlog.
DeflateRelay::DeflateRelay(uint16_t target) : FTarget(target)
{
    FListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListenFd, 8) != 0 ||
        ::getsockname(FListenFd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("DeflateRelay: cannot listen");
    FPort = ntohs(a.sin_port);
    if (::pipe2(FStopPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("DeflateRelay: pipe");
}

DeflateRelay::~DeflateRelay()
{
    // Nothing reads this byte, so the pipe stays readable: it ends the loop in Serve() first and
    // then the one in Run().
    if (FStopPipe[1] >= 0)
        (void)::write(FStopPipe[1], "x", 1);
    // Not joinable if Start() was never called. The descriptors are closed after the join because
    // the thread polls them until then.
    if (FThread.joinable())
        FThread.join();
    ::close(FListenFd);
    ::close(FStopPipe[0]);
    ::close(FStopPipe[1]);
}

void DeflateRelay::Start()
{
    FThread = std::thread([this] { Run(); });
}

uint64_t DeflateRelay::WireBytes() const
{
    std::lock_guard lock(FMutex);
    return FWire;
}

std::string DeflateRelay::ClientText() const
{
    std::lock_guard lock(FMutex);
    return FClientText;
}

bool DeflateRelay::ClientStreamCorrupt() const
{
    std::lock_guard lock(FMutex);
    return FCorrupt;
}

void DeflateRelay::Run()
{
    for (;;) {
        pollfd p[2] = {{FListenFd, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        if (p[1].revents)
            return;
        if (p[0].revents & POLLIN) {
            const int c = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            // Runs on this same thread, so a second client waits in the backlog until the first is
            // finished.
            if (c >= 0)
                Serve(c);
        }
    }
}

void DeflateRelay::Serve(int client)
{
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(FTarget);
    if (::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(peer);
        return;
    }
    // in inflates what the client sends, out deflates what the target answers. Both start fresh
    // for each connection, since deflate data refers back to earlier bytes of its own stream.
    z_stream in{}, out{};
    inflateInit2(&in, -15);
    deflateInit2(&out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // In clear until the COMPRESS command has been answered; the peer's
    // greeting and the command's own reply pass as they are.
    bool compressing = FCommand.empty();
    // Holds an unfinished line between reads, so a command split over two reads is still
    // recognised. A line in clear is forwarded only once its line feed has come.
    std::string clientLine;
    char buf[65536];
    for (bool open = true; open;) {
        pollfd p[3] = {{client, POLLIN, 0}, {peer, POLLIN, 0}, {FStopPipe[0], POLLIN, 0}};
        if (::poll(p, 3, -1) < 0 && errno != EINTR)
            break;
        if (p[2].revents)
            break;
        if (p[0].revents) {
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n < 0 && errno == ECONNRESET) {
                // Lingering for zero seconds makes the close() at the end send a reset, so the
                // target sees the same abrupt end as the relay did.
                linger l{1, 0};
                ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            if (n <= 0)
                break;
            std::string plain;
            bool ok = true;
            {
                std::lock_guard lock(FMutex);
                FWire += static_cast<uint64_t>(n);
            }
            if (compressing) {
                ok = Inflate(&in, buf, static_cast<std::size_t>(n), plain);
            } else {
                // Line by line in clear: after the COMPRESS line the rest
                // of what came is compressed.
                std::size_t i = 0;
                for (; i < static_cast<std::size_t>(n) && !compressing; ++i) {
                    clientLine += buf[i];
                    if (buf[i] != '\n')
                        continue;
                    // The target never sees this line: the relay answers it itself and only
                    // records it.
                    if (clientLine == FCommand + "\r\n") {
                        SendAll(client, FReply, FStopPipe[0]);
                        compressing = true;
                        std::lock_guard lock(FMutex);
                        FClientText += clientLine;
                    } else {
                        plain += clientLine;
                    }
                    clientLine.clear();
                }
                // With FCommand "COMPRESS DEFLATE", a read of that line plus 10 more bytes leaves
                // the loop at i = 18, and the 10 are inflated here.
                if (i < static_cast<std::size_t>(n))
                    ok = Inflate(&in, buf + i, static_cast<std::size_t>(n) - i, plain);
            }
            {
                // What was inflated before a corrupt spot is still recorded, though the check
                // below keeps it from the target.
                std::lock_guard lock(FMutex);
                FClientText += plain;
                if (!ok)
                    FCorrupt = true;
            }
            if (!ok || !SendAll(peer, plain, FStopPipe[0]))
                break;
        }
        if (p[1].revents) {
            const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
            // The relay must not hold the peer's next write with a delayed
            // ACK: the client's own acknowledging is what is tested.
            ::setsockopt(peer, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            if (n < 0 && errno == ECONNRESET) {
                // A reset is passed on as a reset.
                linger l{1, 0};
                ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            if (n <= 0)
                break;
            // Each read becomes one flushed piece, so the client can inflate it in full without
            // waiting for more.
            const std::string bytes =
                compressing ? Deflate(&out, buf, static_cast<std::size_t>(n)) : std::string(buf, static_cast<std::size_t>(n));
            {
                std::lock_guard lock(FMutex);
                FWire += bytes.size();
            }
            if (!SendAll(client, bytes, FStopPipe[0]))
                open = false;
        }
    }
    inflateEnd(&in);
    deflateEnd(&out);
    ::close(client);
    ::close(peer);
}
