/*
 * Splits a server address given as text into host, port and TLS flag. ParseServerAddress takes off
 * a URL scheme first, then separates host from port, and checks both at the end, where PortOf
 * turns the digits into a number. A form it does not accept ends in the refuse lambda, which
 * throws.
 */
#include "serveraddress.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>

namespace {

bool PortOf(std::string_view Text, int32_t& Port)
{
    // At most five digits keep v at 99999 or less, so the sum cannot overflow. Port is written
    // only on success.
    if (Text.empty() || Text.size() > 5 || Text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    int32_t v = 0;
    for (char c : Text)
        v = v * 10 + (c - '0');
    if (v < 1 || v > 65535)
        return false;
    Port = v;
    return true;
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

TServerAddress ParseServerAddress(const std::string& Text)
{
    // Never returns; its return type only lets the callers write "return refuse()".
    const auto refuse = [&Text]() -> TServerAddress { throw std::invalid_argument("not a server address: " + Text); };
    TServerAddress a;
    std::string_view rest = Text;
    if (const std::size_t sep = rest.find("://"); sep != std::string_view::npos) {
        const std::string scheme = Lower(rest.substr(0, sep));
        if (scheme == "nntps" || scheme == "snews")
            a.TLS = true;
        else if (scheme != "news" && scheme != "nntp")
            return refuse();
        rest.remove_prefix(sep + 3);
        // A URL may end in "/"; a group or article after it is not a server.
        if (!rest.empty() && rest.back() == '/')
            rest.remove_suffix(1);
        if (rest.find('/') != std::string_view::npos)
            return refuse();
    }
    std::string_view port;
    // For "[::1]:119" close is 4, which gives host "::1" and port "119".
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return refuse();
        a.Host = std::string(rest.substr(1, close - 1));
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return refuse();
            port = after.substr(1);
            if (port.empty())
                return refuse();
        }
    } else if (const std::size_t colon = rest.find(':');
               colon != std::string_view::npos && rest.find(':', colon + 1) == std::string_view::npos) {
        a.Host = std::string(rest.substr(0, colon));
        port = rest.substr(colon + 1);
        if (port.empty())
            return refuse();
    } else {
        // No colon, or several: a name, or an IPv6 address without a port.
        a.Host = std::string(rest);
    }
    // Also catches "[]", a stray bracket, and a slash in text that had no scheme.
    if (a.Host.empty() || a.Host.find_first_of("[]/ \t") != std::string::npos)
        return refuse();
    // Without a port in the text, Port keeps its 0.
    if (!port.empty() && !PortOf(port, a.Port))
        return refuse();
    return a;
}
