// Compression of the conversation (RFC 8054 COMPRESS DEFLATE), negotiated
// at the end of the opening: after TLS and the login, as RFC 8054 2.2.2
// orders it, so that no credentials go through a compressor whose output
// length an attacker could watch.
#include <qxnntp/nntp/qxnntp.h>

#include <qxnntp/socket/nthword.h>

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

namespace qx {

namespace {

// The most a CAPABILITIES line may hold; the answer is a few short lines.
constexpr std::size_t kCapabilityLineMax = 4096;

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// RFC 8054 2.1: the capability line "COMPRESS" lists the algorithms, e.g.
// "COMPRESS DEFLATE". Capability names are not case-sensitive (RFC 3977
// 3.3.1).
bool ListsDeflate(const TStringList& Lines)
{
    for (const std::string& raw : Lines) {
        std::string_view line(raw);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        std::size_t at = 0;
        auto word = [&]() {
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
                ++at;
            const std::size_t start = at;
            while (at < line.size() && line[at] != ' ' && line[at] != '\t')
                ++at;
            return line.substr(start, at - start);
        };
        if (!EqualsIgnoringCase(word(), "COMPRESS"))
            continue;
        for (std::string_view w = word(); !w.empty(); w = word())
            if (EqualsIgnoringCase(w, "DEFLATE"))
                return true;
    }
    return false;
}

} // namespace

bool TQXNNTP::IsLocalAddress(const std::string& Address)
{
    in6_addr six{};
    in_addr four{};
    const bool isFour = inet_pton(AF_INET, Address.c_str(), &four) == 1;
    const bool isSix = !isFour && inet_pton(AF_INET6, Address.c_str(), &six) == 1;
    if (!isFour && !isSix)
        return false;
    if (isFour && (ntohl(four.s_addr) >> 24) == 127)
        return true;
    if (isSix && IN6_IS_ADDR_LOOPBACK(&six))
        return true;
    if (isSix && IN6_IS_ADDR_V4MAPPED(&six) && six.s6_addr[12] == 127)
        return true;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr)
            continue;
        if (isFour && i->ifa_addr->sa_family == AF_INET)
            found = std::memcmp(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, &four, sizeof four) == 0;
        else if (isSix && i->ifa_addr->sa_family == AF_INET6)
            found = std::memcmp(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, &six, sizeof six) == 0;
    }
    freeifaddrs(list);
    return found;
}

void TQXNNTP::NegotiateCompression(const TStringList* Capabilities, bool DropWaitFailures)
{
    if (FCompress == TCompressMode::cmOff || !Connected() || CompressionActive())
        return;
    // On this machine the bytes cost nothing to move; compressing them only
    // costs time on both ends.
    if (FCompress == TCompressMode::cmAuto && IsLocalAddress(RemoteAddressText()))
        return;
    try {
        if (FCompress == TCompressMode::cmAuto) {
            TStringList asked;
            if (!Capabilities) {
                // RFC 3977 5.2: 101, then the capability lines up to ".".
                Exchange("CAPABILITIES");
                if (ReplyNumber() != 101)
                    return; // no list: nothing says the server compresses
                Reader.Begin();
                std::string_view line;
                try {
                    while (Reader.NextLine(line, kCapabilityLineMax))
                        asked.Add(std::string(line));
                } catch (...) {
                    CloseAfterFailure(*this);
                    throw;
                }
                Capabilities = &asked;
            }
            if (!ListsDeflate(*Capabilities))
                return;
        }
        std::string reply = Exchange("COMPRESS DEFLATE");
        // RFC 8054 2.2.1: a server that wants a login first says 480.
        if (ReplyNumber() == 480 && !FUserID.empty() && Login().empty())
            reply = Exchange("COMPRESS DEFLATE");
        if (ReplyNumber() != 206) {
            // The conversation goes on uncompressed: the server has said so.
            StatusMessage(1, "Compression refused: " + reply);
            return;
        }
        StartCompression();
        StatusMessage(8, "Compression active");
    } catch (const std::exception& e) {
        // A line that is no reply is the server's answer (WholeReply has
        // closed the socket); a wait that failed closes the connection, as
        // the rest of the opening does.
        if (IsInvalidReply(e))
            throw;
        QuitWithoutWaiting();
        if (DropWaitFailures)
            return;
        throw;
    }
}

} // namespace qx
