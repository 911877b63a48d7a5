// A hostile news server. Every answer of a round is made from a seeded PRNG:
// random reply codes and texts, lines from empty to 100 KB, lone CR and LF,
// NUL bytes, "." and ".." lines, missing and doubled terminators, multipart
// articles with hostile file names and base64 garbage, pauses, closes and
// resets. Whatever comes, an operation must return or raise an Exception, in
// bounded time, leave the component usable, keep its lists consistent and
// bounded, and write files only as plain files of the current folder: none
// anywhere else, no temporary file left, and no link followed.
//
// Some answers are well formed and only slow or cut into pieces ("framed"):
// after those the conversation must still be in step, so the next command on
// the same connection gets its own reply and not the rest of an old answer.
//
// QX_HOSTILE_SEED=n runs the one round of that seed; QX_HOSTILE_ROUNDS=n
// changes the number of rounds.
#include "nntptest.h"
#include <qxnntp/nntp/qxnntp.h>
#include "testdata.h"

#include <qxnntp/platform/pump.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qx;

namespace {

using Clock = std::chrono::steady_clock;
using Rng = std::mt19937_64;

constexpr int kTimeOutMs = 500;

int Pick(Rng& r, int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(r);
}

bool Chance(Rng& r, double p)
{
    return std::uniform_real_distribution<double>(0, 1)(r) < p;
}

int64_t MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Text without line ends; now and then a NUL, TAB, lone CR or high byte.
std::string Text(Rng& r, std::size_t n)
{
    static const char kPlain[] = "abcdefghijklmnopqrstuvwxyz ABCXYZ0123456789.-_<>@:;=\"'/\\";
    std::string s(n, 'x');
    for (auto& c : s) {
        int k = Pick(r, 0, 99);
        if (k < 2)
            c = '\0';
        else if (k < 4)
            c = '\t';
        else if (k < 5)
            c = '\r';
        else if (k < 7)
            c = static_cast<char>(Pick(r, 0x80, 0xff));
        else
            c = kPlain[Pick(r, 0, sizeof kPlain - 2)];
    }
    return s;
}

// Any bytes, line ends and dots included.
std::string Junk(Rng& r, std::size_t n)
{
    static const char kBiased[] = "\r\n\r\n..\t\0 =-";
    std::string s(n, 'x');
    for (auto& c : s)
        c = Chance(r, 0.3) ? kBiased[Pick(r, 0, sizeof kBiased - 2)] : static_cast<char>(Pick(r, 0, 255));
    return s;
}

// Mostly short, often across the 255-byte pieces of a read, rarely 100 KB.
std::size_t LineLength(Rng& r)
{
    int k = Pick(r, 0, 999);
    if (k < 600)
        return Pick(r, 0, 80);
    if (k < 900)
        return Pick(r, 240, 520);
    if (k < 990)
        return Pick(r, 1000, 5000);
    return Pick(r, 20000, 100000);
}

// A line as it goes on the wire inside a multi-line answer: dot-stuffed, so
// that it can never be taken for the terminator.
std::string Stuffed(std::string line, Rng& r)
{
    if (!line.empty() && line[0] == '.')
        line.insert(0, 1, '.');
    return line + (Chance(r, 0.1) ? "\n" : "\r\n");
}

// What the server does for one command.
struct TStep {
    enum TKind { Send, Pause, ReadArticle, Close, Reset, Silent } Kind;
    std::string Bytes;
    int Ms = 0;
};

struct TAnswer {
    std::vector<TStep> Steps;
    // Well formed: once it is sent, the conversation is in step.
    bool Framed = true;
};

// Answers of a round; every answer of the hostile phase comes from here.
class TGenerator {
public:
    TGenerator(Rng& R, std::string EscapePath) : FR(R), FEscapePath(std::move(EscapePath)) {}

    TAnswer Greeting()
    {
        TAnswer a;
        if (Chance(FR, 0.5)) {
            static const int kCodes[] = {200, 201, 480, 381};
            Framed(a, std::to_string(kCodes[Pick(FR, 0, 3)]) + " " + Text(FR, LineLength(FR) % 600) + "\r\n");
        } else {
            Broken(a, RandomReply() + (Chance(FR, 0.3) ? Junk(FR, LineLength(FR)) : std::string()));
        }
        return a;
    }

    TAnswer Answer(const std::string& Command)
    {
        const std::string word = Command.substr(0, Command.find(' '));
        TAnswer a;
        const bool framed = Chance(FR, 0.55);
        std::string bytes;
        if (word == "LIST") {
            bytes = framed ? "215 list follows\r\n" + Lines(Pick(FR, 0, 40), false) + ".\r\n" : MultiLine("215");
        } else if (word == "GROUP") {
            bytes = framed ? "211 " + Number() + " " + Number() + " " + Number() + " " + Text(FR, LineLength(FR) % 600)
                                 + "\r\n"
                           : RandomReply() + MaybeJunk();
        } else if (word == "XOVER") {
            if (framed)
                bytes = Chance(FR, 0.2) ? "412 no group\r\n" : "224 overview\r\n" + Lines(Pick(FR, 0, 40), true) + ".\r\n";
            else
                bytes = MultiLine("224");
        } else if (word == "ARTICLE") {
            if (framed)
                bytes = Chance(FR, 0.1) ? "423 no such article\r\n" : "220 " + Number() + " <id@x>\r\n" + Article() + ".\r\n";
            else
                bytes = Chance(FR, 0.5) ? RandomReply() + Article() + Ending() : "220 1 <id>\r\n" + Article() + Ending();
        } else if (word == "NEXT" || word == "LAST") {
            bytes = framed ? (Chance(FR, 0.8) ? "223 " + Number() + " <id@x>\r\n" : "421 none\r\n") : RandomReply() + MaybeJunk();
        } else if (word == "POST") {
            if (framed) {
                Framed(a, "340 send it\r\n");
                a.Steps.push_back({TStep::ReadArticle, {}, 0});
                Framed(a, Chance(FR, 0.8) ? "240 article received\r\n" : "441 refused\r\n");
                return a;
            }
            return BrokenPost();
        } else if (word == "QUIT") {
            if (framed) {
                Framed(a, "205 bye\r\n");
                a.Steps.push_back({TStep::Close, {}, 0});
                return a;
            }
            bytes = RandomReply();
        } else if (word == "AUTHINFO") {
            bytes = framed ? (Chance(FR, 0.5) ? "381 more\r\n" : "281 ok\r\n") : RandomReply();
        } else {
            bytes = framed ? "500 What?\r\n" : RandomReply() + MaybeJunk();
        }
        if (framed)
            Framed(a, bytes);
        else
            Broken(a, bytes);
        return a;
    }

private:
    std::string Number()
    {
        static const char* kOdd[] = {"0", "-1", "2147483647", "2147483648", "99999999999", "x", "", "1e3", " 5"};
        return Chance(FR, 0.7) ? std::to_string(Pick(FR, 0, 100000)) : kOdd[Pick(FR, 0, 8)];
    }

    std::string RandomReply()
    {
        switch (Pick(FR, 0, 9)) {
        case 0: return "\r\n";
        case 1: return "99999 too big\r\n";
        case 2: return "2147483648 not 32 bits\r\n";
        case 3: return Text(FR, LineLength(FR)) + "\r\n";
        case 4: return std::to_string(Pick(FR, 0, 999)) + " " + Text(FR, LineLength(FR)) + "\n";
        case 5: return std::to_string(Pick(FR, 100, 599)); // no line end
        case 6: return std::to_string(Pick(FR, 100, 599)) + " text\r";
        case 7: return "480 login\r\n";
        default: return std::to_string(Pick(FR, 100, 599)) + " " + Text(FR, LineLength(FR) % 300) + "\r\n";
        }
    }

    std::string MaybeJunk() { return Chance(FR, 0.4) ? Junk(FR, LineLength(FR)) : std::string(); }

    // How an unframed multi-line answer ends.
    std::string Ending()
    {
        switch (Pick(FR, 0, 6)) {
        case 0: return "";
        case 1: return ".\r\n.\r\n";
        case 2: return ".\n";
        case 3: return ". \r\n";
        case 4: return ".\r\n" + Junk(FR, LineLength(FR));
        case 5: return ".";
        default: return ".\r\n";
        }
    }

    std::string MultiLine(const std::string& Code)
    {
        std::string s = Chance(FR, 0.6) ? Code + " ok\r\n" : RandomReply();
        for (int n = Pick(FR, 0, 40); n > 0; --n) {
            switch (Pick(FR, 0, 5)) {
            case 0: s += Junk(FR, LineLength(FR)); break;
            case 1: s += ".\r\n"; break;
            case 2: s += "..\r\n"; break;
            default: s += Text(FR, LineLength(FR)) + "\r\n"; break;
            }
        }
        return s + Ending();
    }

    std::string Lines(int n, bool Overview)
    {
        std::string s;
        for (int i = 0; i < n; ++i) {
            std::string line;
            if (Overview) {
                for (int f = Pick(FR, 0, 12); f > 0; --f)
                    line += Text(FR, LineLength(FR) % 5000) + (f > 1 ? "\t" : "");
            } else {
                line = Text(FR, LineLength(FR));
            }
            if (Chance(FR, 0.05))
                line = Chance(FR, 0.5) ? "." : "..";
            s += Stuffed(line, FR);
        }
        return s;
    }

    std::string FileName()
    {
        static const std::vector<std::string> kNames = {
            "../escape.txt", "../../escape2", "sub/dir/file", "C:\\dir\\pic.gif", "d:name", "..", ".", "",
            "Temp.mme", "temp.mim", "a\x01" "b", "bell\x07", "esc\x1b[2J", "tab\tname", "name with spaces",
            "-dash", "x\\", "x/", "\xff\xfe", "attachment-1", "ok.bin", "ok.bin",
        };
        switch (Pick(FR, 0, 9)) {
        case 0: return std::string(Pick(FR, 250, 300), 'n');
        case 1: return std::string(Pick(FR, 1000, 5000), 'L');
        case 2: return FEscapePath;
        case 3: return Text(FR, Pick(FR, 0, 40));
        default: return kNames[Pick(FR, 0, static_cast<int>(kNames.size()) - 1)];
        }
    }

    std::string Base64Garbage()
    {
        static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
        std::string s;
        for (int n = Pick(FR, 0, 30); n > 0; --n) {
            std::string line(Chance(FR, 0.8) ? 76 : LineLength(FR), 'A');
            for (auto& c : line)
                c = Chance(FR, 0.95) ? kB64[Pick(FR, 0, 64)] : static_cast<char>(Pick(FR, 0, 255));
            line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
            s += Stuffed(line, FR);
        }
        return s;
    }

    // An article's text without its terminator; every line stuffed.
    std::string Article()
    {
        std::string boundary = Chance(FR, 0.7) ? "BOUND" + std::to_string(Pick(FR, 0, 99)) : Text(FR, Pick(FR, 0, 80));
        boundary.erase(std::remove(boundary.begin(), boundary.end(), '"'), boundary.end());
        const bool multipart = Chance(FR, 0.6);
        std::string s;
        for (int n = Pick(FR, 0, 6); n > 0; --n) {
            switch (Pick(FR, 0, 4)) {
            case 0: s += Stuffed("Subject: " + Text(FR, LineLength(FR)), FR); break;
            case 1: s += Stuffed("From: " + Text(FR, LineLength(FR) % 300), FR); break;
            case 2: s += Stuffed(" folded " + Text(FR, 30), FR); break;
            default: s += Stuffed("X-" + Text(FR, LineLength(FR)), FR); break;
            }
        }
        if (multipart) {
            switch (Pick(FR, 0, 4)) {
            case 0: s += Stuffed("Content-Type: multipart/mixed; boundary=" + boundary, FR); break;
            case 1: s += Stuffed("Content-Type: multipart/mixed;", FR) + Stuffed(" boundary=\"" + boundary + "\"", FR); break;
            case 2: s += Stuffed("Content-Type: multipart/mixed", FR); break;
            default: s += Stuffed("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"", FR); break;
            }
        }
        s += "\r\n";
        if (!multipart) {
            for (int n = Pick(FR, 0, 20); n > 0; --n)
                s += Stuffed(Chance(FR, 0.1) ? "--" + boundary : Text(FR, LineLength(FR)), FR);
            return s;
        }
        for (int n = Pick(FR, 0, 3); n > 0; --n)
            s += Stuffed(Text(FR, LineLength(FR)), FR); // preamble
        for (int part = Pick(FR, 0, 4); part > 0; --part) {
            s += Stuffed("--" + boundary + (Chance(FR, 0.1) ? Text(FR, 5) : std::string()), FR);
            const bool base64 = Chance(FR, 0.6);
            if (Chance(FR, 0.8))
                s += Stuffed("Content-Type: application/octet-stream", FR);
            if (Chance(FR, 0.85))
                s += Stuffed(std::string("Content-Transfer-Encoding: ") + (base64 ? "base64" : Chance(FR, 0.5) ? "7bit" : "BASE64"), FR);
            if (Chance(FR, 0.85)) {
                std::string name = FileName();
                name.erase(std::remove(name.begin(), name.end(), '\n'), name.end());
                s += Stuffed(Chance(FR, 0.9) ? "Content-Disposition: attachment; filename=\"" + name + "\""
                                             : "Content-Disposition: attachment; filename=" + name,
                             FR);
            }
            if (Chance(FR, 0.95))
                s += "\r\n";
            if (base64)
                s += Base64Garbage();
            else
                for (int n = Pick(FR, 0, 10); n > 0; --n)
                    s += Stuffed(Text(FR, LineLength(FR)), FR);
        }
        if (Chance(FR, 0.8))
            s += Stuffed("--" + boundary + (Chance(FR, 0.9) ? "--" : "--  "), FR);
        for (int n = Pick(FR, 0, 3); n > 0; --n)
            s += Stuffed(Text(FR, LineLength(FR)), FR); // epilogue
        return s;
    }

    TAnswer BrokenPost()
    {
        TAnswer a;
        a.Framed = false;
        switch (Pick(FR, 0, 5)) {
        case 0: // accepts, then closes or resets while the article comes
            a.Steps.push_back({TStep::Send, "340 go\r\n", 0});
            a.Steps.push_back({TStep::Pause, {}, Pick(FR, 0, 30)});
            a.Steps.push_back({Chance(FR, 0.5) ? TStep::Close : TStep::Reset, {}, 0});
            break;
        case 1: // answers the article before it came
            a.Steps.push_back({TStep::Send, "340 go\r\n240 thanks\r\n", 0});
            break;
        case 2: // takes the article and never answers
            a.Steps.push_back({TStep::Send, "340 go\r\n", 0});
            a.Steps.push_back({TStep::ReadArticle, {}, 0});
            a.Steps.push_back({TStep::Silent, {}, 0});
            break;
        case 3:
            a.Steps.push_back({TStep::Send, "340 go\r\n", 0});
            a.Steps.push_back({TStep::ReadArticle, {}, 0});
            Broken(a, RandomReply());
            break;
        default:
            Broken(a, RandomReply() + MaybeJunk());
            break;
        }
        return a;
    }

    // The bytes in pieces with short pauses; rarely one pause longer than
    // the client's time-out.
    void Sliced(TAnswer& a, const std::string& Bytes)
    {
        std::vector<std::size_t> cuts;
        for (int n = Pick(FR, 0, 5); n > 0; --n)
            cuts.push_back(Bytes.empty() ? 0 : Pick(FR, 0, static_cast<int>(Bytes.size())));
        std::sort(cuts.begin(), cuts.end());
        std::size_t at = 0;
        for (std::size_t cut : cuts) {
            a.Steps.push_back({TStep::Send, Bytes.substr(at, cut - at), 0});
            a.Steps.push_back({TStep::Pause, {}, Chance(FR, 0.01) ? kTimeOutMs + 300 : Pick(FR, 0, 15)});
            at = cut;
        }
        a.Steps.push_back({TStep::Send, Bytes.substr(at), 0});
    }

    void Framed(TAnswer& a, const std::string& Bytes) { Sliced(a, Bytes); }

    // Cut at a random point, or sent whole, then maybe a close, a reset or
    // silence.
    void Broken(TAnswer& a, const std::string& Bytes)
    {
        a.Framed = false;
        std::string bytes = Bytes;
        if (Chance(FR, 0.3) && !bytes.empty())
            bytes.resize(Pick(FR, 0, static_cast<int>(bytes.size())));
        Sliced(a, bytes);
        switch (Pick(FR, 0, 5)) {
        case 0: a.Steps.push_back({TStep::Close, {}, 0}); break;
        case 1: a.Steps.push_back({TStep::Reset, {}, 0}); break;
        case 2:
            if (Chance(FR, 0.15))
                a.Steps.push_back({TStep::Silent, {}, 0});
            break;
        default: break;
        }
    }

    Rng& FR;
    std::string FEscapePath;
};

// The server: one thread accepts, one thread serves each connection. Until
// SetSane() every answer is hostile (the greeting too when asked); after it
// the server answers GROUP, QUIT and everything else plainly, so that the
// test can see whether the component still works.
class THostileServer {
public:
    THostileServer(uint64_t Seed, bool HostileGreeting, std::string EscapePath)
        : FSeed(Seed), FHostileGreeting(HostileGreeting), FEscapePath(std::move(EscapePath))
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
            || ::listen(FListen, 16) != 0 || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
        FPort = ntohs(addr.sin_port);
        FAcceptThread = std::thread([this] { AcceptLoop(); });
    }

    ~THostileServer()
    {
        FStop = true;
        FAcceptThread.join();
        for (auto& t : FThreads)
            t.join();
        ::close(FListen);
    }

    uint16_t Port() const { return FPort; }
    void SetSane() { FSane = true; }
    bool AllFramed() const { return FAllFramed; }
    std::size_t BytesSent() const { return FBytesSent; }

private:
    struct TConn {
        int Fd;
        std::string In;
    };

    void AcceptLoop()
    {
        uint64_t n = 0;
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                continue;
            const uint64_t seed = FSeed * 1000003 + n++;
            FThreads.emplace_back([this, fd, seed] { Serve(fd, seed); });
        }
    }

    void Sleep(int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end && !FStop && !FSane)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    // False when the client is gone, or when the answer is given up.
    bool SendAll(TConn& c, const std::string& bytes, bool framed)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        std::size_t at = 0;
        while (at < bytes.size()) {
            // An unframed answer is dropped once the test has moved on; a
            // framed one goes out whole, as a real server would send it.
            if (FStop || (FSane && !framed) || Clock::now() > deadline)
                return false;
            // Counted before the send: the client may take the bytes in
            // before this thread runs again.
            const std::size_t want = bytes.size() - at;
            FBytesSent += want;
            ssize_t n = ::send(c.Fd, bytes.data() + at, want, MSG_NOSIGNAL);
            FBytesSent -= want - (n > 0 ? n : 0);
            if (n > 0) {
                at += n;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            pollfd p{c.Fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
        return true;
    }

    // Waits up to ms for bytes of the client: 1 some came, 0 it has
    // closed, -1 none yet.
    int ReadSome(TConn& c, int ms)
    {
        char buf[65536];
        ssize_t n = ::recv(c.Fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{c.Fd, POLLIN, 0};
            ::poll(&p, 1, ms);
            n = ::recv(c.Fd, buf, sizeof buf, 0);
        }
        if (n > 0) {
            c.In.append(buf, n);
            return 1;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return 0;
        return -1;
    }

    // One more chunk of what the client sends: false when it has closed or
    // nothing came until deadline.
    bool ReadMore(TConn& c, Clock::time_point deadline)
    {
        while (!FStop && Clock::now() < deadline) {
            int got = ReadSome(c, 10);
            if (got >= 0)
                return got == 1;
        }
        return false;
    }

    bool ReadLine(TConn& c, std::string& line, int seconds)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            std::size_t lf = c.In.find('\n');
            if (lf != std::string::npos) {
                line = c.In.substr(0, lf);
                c.In.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return true;
            }
            if (!ReadMore(c, deadline))
                return false;
        }
    }

    void Close(TConn& c, bool reset)
    {
        if (reset) {
            linger l{1, 0};
            ::setsockopt(c.Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(c.Fd);
        c.Fd = -1;
    }

    // False when the connection has ended.
    bool Play(TConn& c, const TAnswer& a)
    {
        if (!a.Framed)
            FAllFramed = false;
        for (const TStep& s : a.Steps) {
            switch (s.Kind) {
            case TStep::Send:
                if (!SendAll(c, s.Bytes, a.Framed)) {
                    // Given up because the test moved on: serve plainly.
                    if (FSane && !a.Framed && !FStop)
                        return true;
                    Close(c, false);
                    return false;
                }
                break;
            case TStep::Pause: Sleep(s.Ms); break;
            case TStep::ReadArticle: {
                std::string line;
                do {
                    if (!ReadLine(c, line, 5)) {
                        Close(c, false);
                        return false;
                    }
                } while (line != ".");
                break;
            }
            case TStep::Close: Close(c, false); return false;
            case TStep::Reset: Close(c, true); return false;
            case TStep::Silent:
                // Reads and drops what comes, until the client closes or
                // the test moves on.
                while (!FStop && !FSane) {
                    if (ReadSome(c, 20) == 0) {
                        Close(c, false);
                        return false;
                    }
                    c.In.clear();
                }
                break;
            }
        }
        return true;
    }

    void Serve(int fd, uint64_t seed)
    {
        TConn c{fd, {}};
        Rng r(seed);
        TGenerator gen(r, FEscapePath);
        bool open = true;
        if (!FSane && FHostileGreeting)
            open = Play(c, gen.Greeting());
        else
            open = SendAll(c, "200 ready\r\n", true);
        std::string line;
        while (open && !FStop && ReadLine(c, line, 10)) {
            if (FSane) {
                const std::string word = line.substr(0, line.find(' '));
                if (word == "GROUP")
                    open = SendAll(c, "211 3 1 3 " + line.substr(6) + "\r\n", true);
                else if (word == "QUIT")
                    open = SendAll(c, "205 bye\r\n", true) && false;
                else
                    open = SendAll(c, "500 What?\r\n", true);
                continue;
            }
            open = Play(c, gen.Answer(line));
        }
        if (c.Fd >= 0)
            ::close(c.Fd);
    }

    const uint64_t FSeed;
    const bool FHostileGreeting;
    const std::string FEscapePath;
    int FListen = -1;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FSane{false};
    std::atomic<bool> FAllFramed{true};
    std::atomic<std::size_t> FBytesSent{0};
    std::thread FAcceptThread;
    std::vector<std::thread> FThreads; // touched by the accept thread only
};

// Ends the test process, naming the seed, when a round takes far longer than
// any of its waits could: a hang cannot be caught on the thread that hangs.
class TWatchdog {
public:
    TWatchdog()
        : FThread([this] {
              std::unique_lock<std::mutex> lock(FMutex);
              while (!FQuit) {
                  if (FArmed && Clock::now() > FDeadline) {
                      std::fprintf(stderr, "hostile round with seed %llu hangs\n",
                                   static_cast<unsigned long long>(FSeed));
                      std::abort();
                  }
                  FCv.wait_for(lock, std::chrono::milliseconds(100));
              }
          })
    {
    }
    ~TWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(FMutex);
            FQuit = true;
        }
        FCv.notify_all();
        FThread.join();
    }
    void Arm(uint64_t Seed, std::chrono::seconds Limit)
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FSeed = Seed;
        FDeadline = Clock::now() + Limit;
        FArmed = true;
    }
    void Disarm()
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FArmed = false;
    }

private:
    std::mutex FMutex;
    std::condition_variable FCv;
    bool FQuit = false;
    bool FArmed = false;
    uint64_t FSeed = 0;
    Clock::time_point FDeadline;
    std::thread FThread; // last: starts once the rest is ready
};

enum class TOp { Connect, List, Group, Xover, Article, Newest, Next, Last, Post, PostAttached, Count };

const char* OpName(TOp op)
{
    static const char* kNames[] = {"Connect", "List",  "Group", "Xover", "Article",     "Newest",
                                   "Next",    "Last",  "Post",  "PostAttached"};
    return kNames[static_cast<int>(op)];
}

// How a call ended: normally, with an Exception (ESockError and the file
// and range failures included), or with anything else, which is a fault.
struct TOutcome {
    bool Ok = false;
    bool Foreign = false;
    std::string Message;
};

template <class F>
TOutcome Outcome(F&& f)
{
    TOutcome o;
    try {
        f();
        o.Ok = true;
    } catch (const Exception& e) {
        o.Message = e.Message();
    } catch (const std::exception& e) {
        o.Foreign = true;
        o.Message = std::string("foreign exception: ") + e.what();
    } catch (...) {
        o.Foreign = true;
        o.Message = "foreign exception of unknown type";
    }
    return o;
}

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

void RemoveTree(const std::string& dir)
{
    for (const auto& n : Entries(dir)) {
        const std::string p = dir + "/" + n;
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            RemoveTree(p);
        else
            ::unlink(p.c_str());
    }
    ::rmdir(dir.c_str());
}

class HostileServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buf[PATH_MAX];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        FHome = buf;
        std::string tmpl = (std::filesystem::temp_directory_path() / "qxhostile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        // Two levels of folders above the round's, so that wherever "../"
        // and "../../" lead, it is in here; TMPDIR here too, so that a
        // temporary file left behind shows.
        FRoot = tmpl;
        FParent = FRoot + "/parent";
        ASSERT_EQ(::mkdir(FParent.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((FRoot + "/tmp").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((FRoot + "/outside").c_str(), 0755), 0);
        std::ofstream(FRoot + "/outside/target") << "outside";
        if (const char* old = std::getenv("TMPDIR"))
            FOldTmpDir = old;
        ::setenv("TMPDIR", (FRoot + "/tmp").c_str(), 1);
    }
    void TearDown() override
    {
        if (FOldTmpDir.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", FOldTmpDir.c_str(), 1);
        ASSERT_EQ(::chdir(FHome.c_str()), 0);
        RemoveTree(FRoot);
    }

    void RunRound(uint64_t seed);

    std::string FHome;
    std::string FRoot;
    std::string FParent;
    std::string FOldTmpDir;
    TWatchdog FWatchdog;
};

// Links where the hostile names and the temporary files' names land: one to
// a file outside, two dangling. None may be written through or replaced.
const std::vector<std::pair<std::string, std::string>> kPlantedLinks = {
    {"ok.bin", "/outside/target"}, {"Temp.mme", "/outside/created"}, {"temp.mim", "/outside/created2"}};

std::string LinkTarget(const std::string& path)
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

std::size_t ListEntries(TQXNNTP& n, std::size_t& chars)
{
    std::size_t count = 0;
    chars = 0;
    for (TStringList* l : {&n.NewsGroups(), &n.HeaderSubject(), &n.HeaderNumber(), &n.HeaderSender(),
                           &n.HeaderDate(), &n.HeaderLines(), &n.HeaderId(), &n.Head(), &n.Body(),
                           &n.Attachments()}) {
        count += l->Count();
        for (const auto& s : *l)
            chars += s.size();
    }
    return count;
}

void HostileServerTest::RunRound(uint64_t seed)
{
    SCOPED_TRACE("hostile round seed " + std::to_string(seed));
    Rng r(seed ^ 0x9e3779b97f4a7c15ull);
    const TOp op = static_cast<TOp>(Pick(r, 0, static_cast<int>(TOp::Count) - 1));
    SCOPED_TRACE(std::string("operation ") + OpName(op));
    const std::string dir = FParent + "/round";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    for (const auto& [name, target] : kPlantedLinks)
        ASSERT_EQ(::symlink((FRoot + target).c_str(), (dir + "/" + name).c_str()), 0);

    std::size_t attachedBytes = 0;
    if (op == TOp::PostAttached) {
        attachedBytes = Pick(r, 0, 5000);
        std::ofstream(dir + "/att.bin", std::ios::binary) << Junk(r, attachedBytes);
    }

    FWatchdog.Arm(seed, std::chrono::seconds(30));
    {
        THostileServer server(seed, op == TOp::Connect, FParent + "/abs-escape");
        TQXNNTP nntp(nullptr);
        nntp.SetHost("127.0.0.1");
        nntp.SetPort(server.Port());
        nntp.SetTimeOut(kTimeOutMs);
        if (Chance(r, 0.3)) {
            nntp.SetUserID("user");
            nntp.SetPassword("secret");
        }
        if (std::getenv("QX_HOSTILE_TRACE")) {
            nntp.SetReportLevel(4);
            nntp.OnStatus = [](TComponent*, const std::string& s) {
                std::fprintf(stderr, "status: %s\n", s.substr(0, 120).c_str());
            };
        }
        int events1 = 0, events2 = 0;
        nntp.OnPacketRecvd = [&](TComponent*, int32_t status) {
            (status == 1 ? events1 : events2)++;
            if (Chance(r, 0.02))
                throw Exception("handler failure");
        };
        nntp.SetFrom("me@example.invalid");
        nntp.SetPostNewsGroups("misc.test");
        nntp.PostMessage().Add("hello");
        nntp.PostMessage().Add(".");
        if (op == TOp::PostAttached)
            nntp.PostAttachments().Add("att.bin");

        const auto t0 = Clock::now();
        TOutcome connect = Outcome([&] { nntp.Connect(); });
        EXPECT_FALSE(connect.Foreign) << connect.Message;
        if (op != TOp::Connect) {
            EXPECT_TRUE(nntp.Connected()) << "a plain greeting must connect: " << connect.Message;
        }

        uint64_t abortTimer = 0;
        if (Chance(r, 0.1))
            abortTimer = EventCore().AddTimer(Pick(r, 0, 150), [&] { nntp.Abort(); });
        TOutcome result = Outcome([&] {
            switch (op) {
            case TOp::Connect: break;
            case TOp::List: nntp.UpdateGroupList(); break;
            case TOp::Group: nntp.SelectGroup("misc.test"); break;
            case TOp::Xover: nntp.RetrieveHeaders(); break;
            case TOp::Article: nntp.RetrieveArticle(Pick(r, 0, 10)); break;
            case TOp::Newest: nntp.RetrieveNewestArticle(); break;
            case TOp::Next: nntp.RetrieveNextArticle(); break;
            case TOp::Last: nntp.RetrievePreviousArticle(); break;
            case TOp::Post:
            case TOp::PostAttached: nntp.PostArticle(); break;
            case TOp::Count: break;
            }
        });
        EventCore().CancelTimer(abortTimer);
        const int64_t took = MsSince(t0);
        EXPECT_FALSE(result.Foreign) << result.Message;
        // Every wait ends by its time-out; a reconnection after an abort
        // adds a few of them.
        EXPECT_LT(took, 8 * kTimeOutMs + 3000);
        if (std::getenv("QX_HOSTILE_TRACE"))
            std::fprintf(stderr, "seed %llu %s took %lld ms: %s\n", static_cast<unsigned long long>(seed), OpName(op),
                         static_cast<long long>(took), result.Ok ? "ok" : result.Message.substr(0, 60).c_str());
        EXPECT_FALSE(nntp.TransInProgress());

        const int headers = nntp.HeaderNumber().Count();
        for (TStringList* l : {&nntp.HeaderSubject(), &nntp.HeaderSender(), &nntp.HeaderDate(), &nntp.HeaderLines(),
                               &nntp.HeaderId()})
            EXPECT_EQ(l->Count(), headers);
        EXPECT_EQ(events2, headers);
        EXPECT_EQ(events1, nntp.NewsGroups().Count());
        // Every entry was made of bytes that came: a closed connection adds
        // none.
        std::size_t chars = 0;
        const std::size_t entries = ListEntries(nntp, chars);
        const std::size_t sent = server.BytesSent();
        EXPECT_LE(entries, sent + 16);
        EXPECT_LE(chars, 2 * sent + 64 * entries + 4096);

        const bool framed = server.AllFramed();
        server.SetSane();
        // The next operation on the same component: when every answer was
        // well formed, the conversation is in step (or the connection
        // closed), so GROUP gets its own reply.
        const bool wasConnected = nntp.Connected();
        TOutcome next = Outcome([&] {
            if (!nntp.Connected())
                nntp.Connect();
            nntp.SelectGroup("misc.test");
        });
        EXPECT_FALSE(next.Foreign) << next.Message;
        EXPECT_FALSE(nntp.TransInProgress());
        if (framed || !wasConnected) {
            EXPECT_TRUE(next.Ok) << next.Message;
            EXPECT_EQ(nntp.CurrentGroup(), "misc.test") << (framed ? "framed answers" : "fresh connection");
            EXPECT_EQ(nntp.CurrentGroupHi(), 3);
        }
        // Whatever happened, a fresh connection works.
        // Its QUIT may fail on a connection the server has dropped; the
        // socket is closed all the same.
        TOutcome quit = Outcome([&] { nntp.Disconnect(); });
        EXPECT_FALSE(quit.Foreign) << quit.Message;
        EXPECT_FALSE(nntp.Connected());
        TOutcome fresh = Outcome([&] {
            nntp.Connect();
            nntp.SelectGroup("misc.test");
        });
        EXPECT_TRUE(fresh.Ok) << fresh.Message;
        EXPECT_EQ(nntp.CurrentGroup(), "misc.test");
        Outcome([&] { nntp.Disconnect(); });
    }
    FWatchdog.Disarm();

    ASSERT_EQ(::chdir(FHome.c_str()), 0);
    // Nothing beside the round's folder; in it only plain files with
    // printable names.
    EXPECT_EQ(Entries(FParent), std::vector<std::string>{"round"});
    std::vector<std::string> root = Entries(FRoot);
    std::sort(root.begin(), root.end());
    EXPECT_EQ(root, (std::vector<std::string>{"outside", "parent", "tmp"}));
    EXPECT_EQ(Entries(FRoot + "/tmp"), std::vector<std::string>{}) << "temporary files left";
    EXPECT_EQ(Entries(FRoot + "/outside"), std::vector<std::string>{"target"});
    EXPECT_EQ(FileText(FRoot + "/outside/target"), "outside");
    for (const auto& [name, target] : kPlantedLinks)
        EXPECT_EQ(LinkTarget(dir + "/" + name), FRoot + target) << name;
    std::size_t fileBytes = 0;
    for (const auto& name : Entries(dir)) {
        if (std::any_of(kPlantedLinks.begin(), kPlantedLinks.end(), [&](const auto& l) { return l.first == name; }))
            continue;
        struct stat st {};
        ASSERT_EQ(::lstat((dir + "/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "not a plain file: " << name;
        fileBytes += st.st_size;
        for (unsigned char c : name)
            EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "control character in file name";
    }
    (void)fileBytes;
    RemoveTree(dir);
    EXPECT_EQ(Entries(FParent), std::vector<std::string>{});
}

TEST_F(HostileServerTest, RandomRounds)
{
    uint64_t first = 1;
    int rounds = 100;
    if (const char* s = std::getenv("QX_HOSTILE_SEED")) {
        first = std::strtoull(s, nullptr, 10);
        rounds = 1;
    }
    if (const char* s = std::getenv("QX_HOSTILE_ROUNDS"))
        rounds = std::atoi(s);
    const auto t0 = Clock::now();
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        RunRound(seed);
        if (HasFailure()) {
            std::fprintf(stderr, "hostile round failed: QX_HOSTILE_SEED=%llu\n", static_cast<unsigned long long>(seed));
            break;
        }
    }
    std::printf("%d hostile rounds in %lld ms\n", rounds, static_cast<long long>(MsSince(t0)));
}


// Faults the rounds found, each as a fixed script.

using namespace std::chrono_literals;

// A reply longer than a read's 255 bytes, or one whose bytes come slowly, is
// one reply: its code is that of the whole line, and no rest of it is left
// for the next command.
TEST_F(NntpTest, ReplyLinesAreReadWhole)
{
    const std::string longText(400, 'g');
    Greet();
    peer.Expect("GROUP a").Send("211 3 1 3 a " + longText + "\r\n");
    peer.Expect("GROUP b").SendPieces({"4", "11 no such group\r\n"}, 300ms);
    peer.Expect("GROUP c").Send("211 3 1 3 c\r\n");
    StartAndConnect();
    nntp.SelectGroup("a");
    EXPECT_EQ(nntp.CurrentGroup(), "a");
    try {
        nntp.SelectGroup("b");
        ADD_FAILURE() << "a slow refusal was taken for an acceptance";
    } catch (const ESockError& e) {
        ADD_FAILURE() << e.Message();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "411 no such group\r\n");
    }
    nntp.SelectGroup("c");
    EXPECT_EQ(nntp.CurrentGroup(), "c");
    EXPECT_EQ(nntp.CurrentGroupHi(), 3);
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(NntpTest, LongGreetingLeavesNothingForTheFirstReply)
{
    peer.Send("200 " + std::string(600, 'w') + "\r\n").Expect("GROUP a").Send("211 3 1 3 a\r\n");
    StartAndConnect();
    nntp.SelectGroup("a");
    EXPECT_EQ(nntp.CurrentGroup(), "a");
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

TEST_F(NntpTest, SlowAnswerToAPostIsReadWhole)
{
    Greet().Expect("POST").Send("340 go\r\n").ReadUntilDotLine().SendPieces({"44", "1 refused\r\n"}, 300ms);
    StartAndConnect();
    nntp.SetPostNewsGroups("misc.test");
    try {
        nntp.PostArticle();
        ADD_FAILURE() << "a refused post looked posted";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "441 refused\r\n");
    }
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

// An answer cut off by a time-out or a failing handler goes on arriving:
// the connection is closed, and the next command, on a fresh connection,
// gets its own reply instead of a late line of the old answer.
struct TCutOffCase {
    const char* Name;
    std::function<void(ScriptedPeer&)> Script;
    std::function<void(TQXNNTP&)> Run;
};

void PrintTo(const TCutOffCase& c, std::ostream* os)
{
    *os << c.Name;
}

class CutOffAnswerTest : public NntpTest, public ::testing::WithParamInterface<TCutOffCase> {};

TEST_P(CutOffAnswerTest, NextCommandGetsItsOwnReply)
{
    Greet();
    GetParam().Script(peer);
    peer.AcceptNext().Send("200 again\r\n").Expect("GROUP misc.test").Send("211 3 1 3 misc.test\r\n");
    nntp.SetTimeOut(300);
    StartAndConnect();
    EXPECT_THROW(GetParam().Run(nntp), Exception);
    EXPECT_FALSE(nntp.Connected());
    nntp.SetTimeOut(4000); // the peer greets once the old answer is out
    nntp.Connect();
    nntp.SelectGroup("misc.test");
    EXPECT_EQ(nntp.CurrentGroup(), "misc.test");
    EXPECT_EQ(nntp.CurrentGroupHi(), 3);
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutOffAnswerTest,
    ::testing::Values(
        TCutOffCase{"GroupReplyLate",
                    [](ScriptedPeer& p) { p.Expect("GROUP x").Pause(600ms).Send("211 9 1 9 x\r\n"); },
                    [](TQXNNTP& n) { n.SelectGroup("x"); }},
        TCutOffCase{"ListPausesMidway",
                    [](ScriptedPeer& p) {
                        p.Expect("LIST").Send("215 list\r\na 1 1 y\r\n").Pause(600ms).Send("211 9 1 9 b\r\n.\r\n");
                    },
                    [](TQXNNTP& n) { n.UpdateGroupList(); }},
        TCutOffCase{"OverviewPausesMidway",
                    [](ScriptedPeer& p) {
                        p.Expect("XOVER 0-0").Send("224 ov\r\n1\ts\n").Pause(600ms).Send("211 9 1 9 b\r\n.\r\n");
                    },
                    [](TQXNNTP& n) { n.RetrieveHeaders(); }},
        TCutOffCase{"ListHandlerFails",
                    [](ScriptedPeer& p) { p.Expect("LIST").Send("215 list\r\na 1 1 y\r\n211 9 1 9 b\r\n.\r\n"); },
                    [](TQXNNTP& n) {
                        n.OnPacketRecvd = [](TComponent*, int32_t) { throw Exception("handler"); };
                        n.UpdateGroupList();
                    }},
        TCutOffCase{"ReplyCodeOutOfRange",
                    [](ScriptedPeer& p) { p.Expect("LIST").Send("99999 list\r\n211 9 1 9 b\r\n.\r\n"); },
                    [](TQXNNTP& n) { n.UpdateGroupList(); }}),
    [](const ::testing::TestParamInfo<TCutOffCase>& i) { return std::string(i.param.Name); });

// Hostile attachment names against a folder that holds links, a folder, a
// FIFO and files at those names: every part becomes a new plain file under
// a free name, and nothing there or outside changes.
TEST_F(NntpTest, AttachmentNamesNeverReachAnExistingEntry)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "qxhostile-names-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::string root = tmpl, dir = root + "/dl";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/outside").c_str(), 0755), 0);
    std::ofstream(root + "/outside/target") << "outside";
    ASSERT_EQ(::symlink((root + "/outside/target").c_str(), (dir + "/ok.bin").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/outside/created").c_str(), (dir + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkdir((dir + "/file").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0644), 0);
    std::ofstream(dir + "/attachment-1") << "old";
    const std::vector<std::string> before = [&] {
        auto e = Entries(dir);
        std::sort(e.begin(), e.end());
        return e;
    }();

    const std::vector<std::pair<std::string, bool>> parts = {
        {"ok.bin", true}, {"../dangling", false}, {"sub/dir/file", true}, {"C:\\x\\pipe", false},
        {"", true},       {"..ok.bin", false},    {"../attachment-1", true}};
    std::string article = "220 1 <a@test>\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n\r\ntext\r\n";
    for (const auto& [name, base64] : parts) {
        article += "--B\r\n";
        if (base64)
            article += "Content-Transfer-Encoding: base64\r\n";
        article += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
        article += base64 ? "bmV3\r\n" : "new\r\n";
    }
    Greet().Expect("ARTICLE 1").Send(article + "--B--\r\n.\r\n").Expect("QUIT").Send("205 bye\r\n");
    StartAndConnect();
    nntp.SetAttachmentFolder(dir);
    nntp.RetrieveArticle(1);
    nntp.Disconnect();
    EXPECT_TRUE(peer.Wait()) << peer.ErrorText();

    const std::vector<std::string> written = {"ok (1).bin", "dangling (1)", "file (1)",        "pipe (1)",
                                              "attachment-2", "ok (2).bin", "attachment-1 (1)"};
    EXPECT_EQ(Items(nntp.Attachments()), written);
    for (std::size_t i = 0; i < written.size(); ++i) {
        struct stat st {};
        ASSERT_EQ(::lstat((dir + "/" + written[i]).c_str(), &st), 0) << written[i];
        EXPECT_TRUE(S_ISREG(st.st_mode)) << written[i];
        EXPECT_EQ(FileText(dir + "/" + written[i]), parts[i].second ? "new" : "new\r\n") << written[i];
    }
    std::vector<std::string> after = Entries(dir);
    for (const auto& w : written)
        after.erase(std::remove(after.begin(), after.end(), w), after.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
    EXPECT_EQ(LinkTarget(dir + "/ok.bin"), root + "/outside/target");
    EXPECT_EQ(LinkTarget(dir + "/dangling"), root + "/outside/created");
    EXPECT_EQ(FileText(dir + "/attachment-1"), "old");
    EXPECT_EQ(Entries(root + "/outside"), std::vector<std::string>{"target"});
    EXPECT_EQ(FileText(root + "/outside/target"), "outside");
    std::vector<std::string> top = Entries(root);
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"dl", "outside"}));
    RemoveTree(root);
}

} // namespace

namespace {

// A news server whose last answer holds a line without end: each command
// before it gets the next of Replies; the last one gets Start, then 'x' in
// large writes until the client closes the connection or Limit bytes went
// out, and then the connection is closed.
class TEndlessLineServer {
public:
    TEndlessLineServer(std::vector<std::string> Replies, std::string Start, std::size_t Limit)
        : FReplies(std::move(Replies)), FStart(std::move(Start)), FLimit(Limit)
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
            || ::listen(FListen, 1) != 0 || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
        FPort = ntohs(addr.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~TEndlessLineServer()
    {
        FStop = true;
        FThread.join();
        ::close(FListen);
    }

    uint16_t Port() const { return FPort; }
    // Bytes of the endless line that went out.
    std::size_t Sent() const { return FSent; }

private:
    // Waits (bounded) until fd is ready for Events; false when the test
    // ends first.
    bool Ready(int fd, short Events)
    {
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (!FStop && Clock::now() < end) {
            pollfd p{fd, Events, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }

    bool SendAll(int fd, const char* p, std::size_t n)
    {
        while (n > 0) {
            if (!Ready(fd, POLLOUT))
                return false;
            ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    bool ReadCommand(int fd, std::string& in)
    {
        while (in.find('\n') == std::string::npos) {
            char buf[512];
            if (!Ready(fd, POLLIN))
                return false;
            ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            in.append(buf, static_cast<std::size_t>(n));
        }
        in.erase(0, in.find('\n') + 1);
        return true;
    }

    void Serve()
    {
        if (!Ready(FListen, POLLIN))
            return;
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::string in;
        const std::string greeting = "200 ready\r\n";
        bool open = SendAll(fd, greeting.data(), greeting.size());
        for (const std::string& reply : FReplies)
            open = open && ReadCommand(fd, in) && SendAll(fd, reply.data(), reply.size());
        open = open && ReadCommand(fd, in) && SendAll(fd, FStart.data(), FStart.size());
        const std::string chunk(1 << 16, 'x');
        while (open && FSent < FLimit) {
            open = SendAll(fd, chunk.data(), chunk.size());
            if (open)
                FSent += chunk.size();
        }
        ::close(fd);
    }

    const std::vector<std::string> FReplies;
    const std::string FStart;
    const std::size_t FLimit;
    int FListen = -1;
    uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<std::size_t> FSent{0};
    std::thread FThread; // last: starts once the rest is ready
};

// A line of /proc/self/status in kB ("VmHWM:", "VmRSS:"); -1 when missing.
long StatusKb(const std::string& key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

// Sets the peak resident size back to the present one; false when the
// system does not let us.
bool ResetPeakMemory()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.close();
    return f.good() && StatusKb("VmHWM:") <= StatusKb("VmRSS:") + 1024;
}

struct TEndlessCase {
    const char* Name;
    std::vector<std::string> Replies; // to the commands before the last
    std::string Start;                // of the last answer, before the endless line
    std::function<void(TQXNNTP&)> Run;
    long MostKb; // the growth of the peak resident size allowed
};

void PrintTo(const TEndlessCase& c, std::ostream* os)
{
    *os << c.Name;
}

class EndlessLineTest : public ::testing::TestWithParam<TEndlessCase> {};

// A line that never ends must not take all memory: past its cap the
// operation fails with "Line too long" and the connection is closed, while
// the server would still send hundreds of megabytes.
TEST_P(EndlessLineTest, EndsWithLineTooLongWithinAMemoryBound)
{
    const TEndlessCase& c = GetParam();
    TEndlessLineServer server(c.Replies, c.Start, std::size_t(768) << 20);
    TQXNNTP nntp(nullptr);
    nntp.SetHost("127.0.0.1");
    nntp.SetPort(server.Port());
    nntp.SetTimeOut(4000);
    nntp.Connect();
    ASSERT_TRUE(ResetPeakMemory()) << "the peak resident size cannot be reset here";
    const long before = StatusKb("VmHWM:");
    try {
        c.Run(nntp);
        ADD_FAILURE() << "no failure";
    } catch (const ESockError& e) {
        EXPECT_EQ(e.Message(), "Line too long");
    } catch (const Exception& e) {
        ADD_FAILURE() << e.Message();
    }
    const long grown = StatusKb("VmHWM:") - before;
    std::printf("%s: peak resident size grew by %ld kB; %zu bytes of the line sent\n", c.Name, grown, server.Sent());
    EXPECT_LT(grown, c.MostKb) << "kB more at the peak; " << server.Sent() << " bytes of the line sent";
    EXPECT_FALSE(nntp.Connected());
    EXPECT_FALSE(nntp.TransInProgress());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EndlessLineTest,
    ::testing::Values(
        TEndlessCase{"Overview", {"211 3 1 3 misc.test\r\n"}, "224 ov\r\n1\tsubject\t",
                     [](TQXNNTP& n) {
                         n.SelectGroup("misc.test");
                         n.RetrieveHeaders();
                     },
                     32 * 1024},
        TEndlessCase{"List", {}, "215 list\r\nmisc.test 3 1 y\r\n", [](TQXNNTP& n) { n.UpdateGroupList(); },
                     32 * 1024},
        TEndlessCase{"HeaderLine", {}, "220 1 <a@x>\r\nSubject: ", [](TQXNNTP& n) { n.RetrieveArticle(1); },
                     32 * 1024},
        // 64 MB of text is what one article may hold.
        TEndlessCase{"ArticleBody", {}, "220 1 <a@x>\r\nSubject: endless\r\n\r\nfirst line\r\n",
                     [](TQXNNTP& n) { n.RetrieveArticle(1); }, 256 * 1024}),
    [](const ::testing::TestParamInfo<TEndlessCase>& i) { return std::string(i.param.Name); });

} // namespace

namespace {

// An Abort on a server that has gone silent, with no time-out (TimeOut 0,
// the component's default): the aborted operation ends at once. It must
// not wait for the reply to a QUIT the silent server never sends; after a
// LIST the reconnection that follows by design ends at the second Abort.
struct TSilentAbortCase {
    const char* Name;
    std::function<void(ScriptedPeer&)> Script; // after the greeting
    std::function<void(TQXNNTP&)> Run;
    int Aborts;                                // at 200 ms, then at 600 ms
};

void PrintTo(const TSilentAbortCase& c, std::ostream* os)
{
    *os << c.Name;
}

class SilentAbortTest : public NntpTest, public ::testing::WithParamInterface<TSilentAbortCase> {};

TEST_P(SilentAbortTest, EndsAtOnce)
{
    const TSilentAbortCase& c = GetParam();
    nntp.SetTimeOut(0);
    nntp.SetPostNewsGroups("misc.test");
    nntp.PostMessage().Add("text");
    Greet();
    c.Script(peer);
    peer.Silent(ScriptedPeer::Ms(6000));
    StartAndConnect();
    ASSERT_TRUE(nntp.Connected());
    const auto t0 = Clock::now();
    During(200, [this] { nntp.Abort(); });
    if (c.Aborts > 1)
        During(600, [this] { nntp.Abort(); });
    // Only a safety net, so that a hang shows as a slow return.
    uint64_t net = EventCore().AddTimer(4000, [this] { nntp.Abort(); });
    EXPECT_THROW(c.Run(nntp), Exception);
    EventCore().CancelTimer(net);
    const int64_t took = MsSince(t0);
    EXPECT_LT(took, (c.Aborts > 1 ? 600 : 200) + 700) << "returned " << took << " ms after the start";
    EXPECT_FALSE(nntp.TransInProgress());
    EXPECT_FALSE(nntp.Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentAbortTest,
    ::testing::Values(
        TSilentAbortCase{"Article", [](ScriptedPeer& p) { p.Expect("ARTICLE 3"); },
                         [](TQXNNTP& n) { n.RetrieveArticle(3); }, 1},
        TSilentAbortCase{"NextThenArticle", [](ScriptedPeer& p) { p.Expect("NEXT"); },
                         [](TQXNNTP& n) { n.RetrieveNextArticle(); }, 1},
        TSilentAbortCase{"MidArticle",
                         [](ScriptedPeer& p) { p.Expect("ARTICLE 3").Send("220 3 <a@b> article\r\nSubject: x\r\n"); },
                         [](TQXNNTP& n) { n.RetrieveArticle(3); }, 1},
        TSilentAbortCase{"Post", [](ScriptedPeer& p) { p.Expect("POST"); }, [](TQXNNTP& n) { n.PostArticle(); }, 1},
        TSilentAbortCase{"PostReplyToTheDot",
                         [](ScriptedPeer& p) { p.Expect("POST").Send("340 go\r\n").ReadUntilDotLine(); },
                         [](TQXNNTP& n) { n.PostArticle(); }, 1},
        TSilentAbortCase{"ListThenTheReconnection", [](ScriptedPeer& p) { p.Expect("LIST"); },
                         [](TQXNNTP& n) { n.UpdateGroupList(); }, 2}),
    [](const ::testing::TestParamInfo<TSilentAbortCase>& i) { return std::string(i.param.Name); });

} // namespace
