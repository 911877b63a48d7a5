/*
 * Turns uuencoded text, fed in pieces of any size, back into bytes and judges at the end whether
 * the block was whole. Feed gathers characters in FLine until a LF; Line then tells begin, end and
 * data lines apart, and DataLine hands the bytes of a data line straight to the sink. Damage does
 * not stop the decoding: the first reason stays in FDamage until Finish reports it, so bytes
 * already handed on may belong to a damaged block. Finish comes after the last Feed, and Reset
 * before the next block.
 */
#include <qxnntp/codec/uudecoder.h>

#include <algorithm>
#include <cstring>

namespace qx {

namespace {

constexpr size_t kMaxLine = 1024;

// Space and "`" both stand for 0; the characters "!" to "_" for 1 to 63.
inline bool IsUuChar(uint8_t c) { return c >= ' ' && c <= '`'; }
inline uint8_t UuValue(uint8_t c) { return static_cast<uint8_t>((c - ' ') & 63); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

TUUDecoder::TUUDecoder(TByteSink sink) : FSink(std::move(sink)) {}

// The sink and FNeedBegin are left as they are, so they hold for the next block too.
void TUUDecoder::Reset()
{
    FLine.clear();
    FLineLong = false;
    FHaveBegin = FHaveEnd = FInBlock = FZeroLine = FCutShort = false;
    FMode = 0;
    FName.clear();
    FDecoded = FLines = FDamagedLines = 0;
    FDamage.clear();
}

void TUUDecoder::Feed(const void* data, size_t size)
{
    const char* s = static_cast<const char*>(data);
    while (size > 0) {
        const void* lf = std::memchr(s, '\n', size);
        const size_t len = lf ? static_cast<size_t>(static_cast<const char*>(lf) - s) : size;
        const size_t room = kMaxLine - FLine.size();
        // FLine never grows past kMaxLine, however long the input line is; the rest is dropped,
        // and the flag tells DataLine about it.
        if (len > room)
            FLineLong = true;
        FLine.append(s, std::min(len, room));
        // No LF yet: what was kept waits in FLine for the next Feed, or for Finish if the input
        // ends here.
        if (!lf)
            return;
        Line();
        s += len + 1;
        size -= len + 1;
    }
}

void TUUDecoder::Line()
{
    std::string_view line = FLine;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // Lines outside the block count too, so the number in FDamage is that of the line in the whole
    // input.
    ++FLines;
    if (!FHaveEnd && !FCutShort) {
        // Neither "begin" nor "end" can be a data line: "b" is 98 and "e" is 101, both above 96,
        // the highest length character.
        if (line.substr(0, 6) == "begin " && (!FHaveBegin || FInBlock)) {
            // "begin 644 name": an octal mode, then the name to the line's end.
            size_t i = 6;
            unsigned mode = 0;
            size_t digits = 0;
            // For "644" mode goes 6, 52, 420. Six octal digits at most keep it far from
            // overflowing.
            while (i < line.size() && line[i] >= '0' && line[i] <= '7' && digits < 6)
                mode = mode * 8 + static_cast<unsigned>(line[i++] - '0'), ++digits;
            if (digits > 0 && i < line.size() && IsBlank(line[i]) && FHaveBegin) {
                // The next block begins: this one ends here, without its end line.
                FInBlock = false;
                // From here on lines are only counted, and FHaveEnd stays false, so Finish reports
                // the missing end line.
                FCutShort = true;
            } else if (digits > 0 && i < line.size() && IsBlank(line[i])) {
                FHaveBegin = true;
                FInBlock = true;
                FMode = mode;
                FName = std::string(line.substr(i + 1));
            }
        } else if (line == "end" || (line.substr(0, 3) == "end" && line.find_first_not_of(" \t", 3) == std::string_view::npos)) {
            if (FInBlock || !FNeedBegin) {
                FHaveEnd = true;
                FInBlock = false;
            }
        } else if (FInBlock || (!FNeedBegin && !FHaveBegin)) {
            DataLine(line);
        }
    }
    FLine.clear();
    FLineLong = false;
}

void TUUDecoder::DataLine(std::string_view line)
{
    if (line.empty())
        return; // a blank line carries nothing; some posts have them
    const uint8_t lc = static_cast<uint8_t>(line[0]);
    auto damage = [&](const std::string& why) {
        ++FDamagedLines;
        if (FDamage.empty())
            FDamage = "line " + std::to_string(FLines) + ": " + why;
    };
    if (!IsUuChar(lc)) {
        damage("no uuencode length character");
        return;
    }
    const size_t n = UuValue(lc);
    if (n == 0) {
        FZeroLine = true;
        return;
    }
    if (FZeroLine)
        damage("data after the zero-length line");
    const std::string_view body = line.substr(1);
    // Rounded up, so a last group that lost its padding still passes: 4 bytes need 6 characters,
    // where an encoder writes 8.
    const size_t need = (4 * n + 2) / 3; // characters that fix n bytes
    const size_t full = (n + 2) / 3 * 4; // what an encoder writes
    size_t usable = 0;
    while (usable < body.size() && usable < need && IsUuChar(static_cast<uint8_t>(body[usable])))
        ++usable;
    if (usable < need) {
        damage(std::string("length character says ") + std::to_string(n) + " bytes, the line holds " +
               (usable < body.size() ? "a character outside uuencode" : "only " + std::to_string(body.size()) +
                                                                            " characters"));
    } else if (body.size() > full || FLineLong) {
        // Padding past the groups: spaces and "`", or one check character.
        size_t others = 0;
        for (size_t i = full < body.size() ? full : body.size(); i < body.size(); ++i)
            others += body[i] != ' ' && body[i] != '`';
        if (others > 1 || FLineLong)
            damage("length character says " + std::to_string(n) + " bytes, the line holds " +
                   std::to_string(body.size()) + " characters");
    }
    // Decode what the characters there fix; bytes beyond them are lost.
    uint8_t out[64];
    size_t o = 0;
    const uint8_t* c = reinterpret_cast<const uint8_t*>(body.data());
    // Four characters of 6 bits give three bytes. For the line "#0V%T", n is 3 and the values are
    // 16, 54, 5 and 52, which give 67, 97 and 116: "Cat". A group cut to two or three characters
    // still gives one or two bytes.
    for (size_t i = 0; o < n && i < usable; i += 4) {
        uint8_t v[4] = {0, 0, 0, 0};
        for (size_t k = 0; k < 4 && i + k < usable; ++k)
            v[k] = UuValue(c[i + k]);
        const size_t have = usable - i; // characters of this group present
        if (have >= 2 && o < n)
            out[o++] = static_cast<uint8_t>(v[0] << 2 | v[1] >> 4);
        if (have >= 3 && o < n)
            out[o++] = static_cast<uint8_t>(v[1] << 4 | v[2] >> 2);
        if (have >= 4 && o < n)
            out[o++] = static_cast<uint8_t>(v[2] << 6 | v[3]);
    }
    FDecoded += o;
    if (o > 0 && FSink)
        FSink(out, o);
}

TDecodeResult TUUDecoder::Finish()
{
    // A last line without a LF is still waiting in FLine.
    if (!FLine.empty())
        Line();
    auto damaged = [](std::string why) { return TDecodeResult{TDecodeStatus::Damaged, std::move(why)}; };
    if (FNeedBegin && !FHaveBegin)
        return damaged("no begin line");
    // A missing end usually explains a damaged last line, so it comes first.
    if (!FHaveEnd)
        return damaged("no end line: the block is cut short after " + std::to_string(FDecoded) + " bytes");
    if (!FDamage.empty())
        return damaged(FDamage);
    return {TDecodeStatus::Good, {}};
}

} // namespace qx
