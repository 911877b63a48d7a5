#pragma once
// Test data helpers shared by the test executables: a base64 reference
// written independently of the codec under test, and whole-file reads.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Base64 (RFC 2045 6.8) in lines of lineChars characters (a multiple of 4),
// each ended by CR LF; pads only in the last line.
inline std::string Base64Lines(const std::string& bytes, std::size_t lineChars = 76)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out, line;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 2]);
        line += abc[v >> 18 & 63];
        line += abc[v >> 12 & 63];
        line += i + 1 < bytes.size() ? abc[v >> 6 & 63] : '=';
        line += i + 2 < bytes.size() ? abc[v & 63] : '=';
        if (line.size() == lineChars) {
            out += line + "\r\n";
            line.clear();
        }
    }
    if (!line.empty())
        out += line + "\r\n";
    return out;
}

inline std::string FileText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
