#pragma once
// A plain, line-at-a-time base64 decoder written straight from the rules,
// with nothing fast about it: what the real decoder must match byte for
// byte. Used by the unit tests and the fuzz target.
#include <string>

inline std::string ReferenceDecode(const std::string& text)
{
    // The 80-entry table from "+" to "z"; everything else counts as invalid.
    int table[80];
    for (int& v : table)
        v = 127;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c - '+'] = c - 'A';
    for (int c = 'a'; c <= 'z'; ++c)
        table[c - '+'] = c - 'a' + 26;
    for (int c = '0'; c <= '9'; ++c)
        table[c - '+'] = c - '0' + 52;
    table['+' - '+'] = 62;
    table['/' - '+'] = 63;
    table['=' - '+'] = 64;
    auto value = [&](unsigned char c) { return c >= '+' && c <= 'z' ? table[c - '+'] : 127; };

    std::string out;
    bool endFlag = false;
    size_t pos = 0;
    while (pos < text.size() && !endFlag) {
        // A line ends at LF, and a CR just before the LF (or before the end
        // of the file) is not part of it.
        size_t lf = text.find('\n', pos);
        std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
        pos = lf == std::string::npos ? text.size() : lf + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

        const size_t len = line.size();
        if (len <= 2 || line.compare(0, 4, "====") == 0)
            continue;
        // 1-based positions, as the rules count them.
        auto ch = [&](size_t i) { return static_cast<unsigned char>(line[i - 1]); };
        size_t i = 1;
        while (value(ch(i)) > 63 && i < len) {
            if (ch(i) == '\r' || ch(i) == '\n' || ch(i) == '=')
                return out;
            ++i;
        }
        if (i == len)
            continue;
        while (i < len) {
            int c1 = value(ch(i));
            if (c1 == 127) {
                ++i;
                continue;
            }
            int c2 = value(ch(i + 1));
            out += static_cast<char>((c1 << 2 | c2 >> 4) & 0xFF);
            if (i + 2 > len)
                break; // the line ends inside the group
            if (ch(i + 2) == '=') {
                endFlag = true;
                i += 3;
                continue;
            }
            int c3 = value(ch(i + 2));
            out += static_cast<char>((c2 << 4 | c3 >> 2) & 0xFF);
            if (i + 3 > len)
                break;
            if (ch(i + 3) == '=') {
                endFlag = true;
                i += 3;
                continue;
            }
            int c4 = value(ch(i + 3));
            out += static_cast<char>((c3 << 6 | c4) & 0xFF);
            i += 4;
        }
    }
    return out;
}
