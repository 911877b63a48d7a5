#include "messageids.h"

namespace qx {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

void ParseMessageIds(std::string_view Header, std::vector<std::string_view>& Ids)
{
    Ids.clear();
    size_t lt = Header.find('<');
    if (lt == std::string_view::npos) {
        size_t i = 0;
        while (i < Header.size()) {
            while (i < Header.size() && IsSpace(Header[i]))
                ++i;
            size_t start = i;
            while (i < Header.size() && !IsSpace(Header[i]))
                ++i;
            if (i > start)
                Ids.push_back(Header.substr(start, i - start));
        }
        return;
    }
    while (lt != std::string_view::npos) {
        size_t gt = Header.find('>', lt + 1);
        if (gt == std::string_view::npos)
            return;
        // A "<" inside means the identifier before it was broken off.
        size_t inner = Header.find('<', lt + 1);
        if (inner != std::string_view::npos && inner < gt) {
            lt = inner;
            continue;
        }
        if (gt > lt + 1)
            Ids.push_back(Header.substr(lt, gt - lt + 1));
        // The first "<" after lt lies past gt, so it is the next one: a
        // References header names every ancestor, and each search counts.
        lt = inner;
    }
}

std::string_view OwnMessageId(std::string_view Header)
{
    size_t lt = Header.find('<');
    if (lt != std::string_view::npos) {
        size_t gt = Header.find('>', lt + 1);
        if (gt != std::string_view::npos)
            return Header.substr(lt, gt - lt + 1);
    }
    return Trim(Header);
}

} // namespace qx
