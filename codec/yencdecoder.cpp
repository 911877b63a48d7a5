/*
 * Decodes yEnc parts from input cut at arbitrary places, and checks the parts of a file against
 * each other. Feed runs a state machine over the characters: keyword lines go through KeywordLine
 * into FHeader, data lines through the scalar or AVX2 loop into FOut, and Flush counts and
 * checksums that buffer before the sink gets it. Finish must follow the last Feed; it flushes the
 * rest and compares the totals with the header. TYencFile collects the range, size and CRC of each
 * finished part, and Check joins them into a verdict on the whole file without seeing the bytes
 * again.
 */
#include <qxnntp/codec/yencdecoder.h>

#include "crc32.h"
#include "yenckernels.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace qx {

namespace {

// Decoded bytes are handed on in blocks of this size; the input is decoded
// in place, so this buffer and a keyword line are all the memory used.
constexpr size_t kOutBlock = size_t(1) << 14;
// The block of a decoder that holds its output: large enough that a file's
// bytes go out in few writes, small enough to stay in the cache.
constexpr size_t kHeldBlock = size_t(1) << 17;
// The vector loop stores whole groups and then advances by the bytes it keeps, so a store can
// reach past the counted output. This is room behind the block for that.
constexpr size_t kOutSlack = 64;
constexpr size_t kMaxKeywordLine = 1024;

// Gives nothing for an empty value, a character that is no digit of the base, or a number too
// large for T; callers then treat the field as absent.
template <typename T>
std::optional<T> Number(std::string_view v, int base)
{
    // The largest uint64_t, 18446744073709551615, has 20 digits.
    if (v.empty() || v.size() > 20)
        return std::nullopt;
    uint64_t x = 0;
    for (char c : v) {
        int d = c >= '0' && c <= '9' ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (d < 0)
            return std::nullopt;
        // Tested before multiplying, since a wrapped result could look valid. With x =
        // 1844674407370955161 in base 10, a next digit 5 still fits and a 6 does not.
        if (x > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
            return std::nullopt;
        x = x * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (x > static_cast<uint64_t>(static_cast<T>(~T(0))))
        return std::nullopt;
    return static_cast<T>(x);
}

// CRCs are written as up to eight hex digits, sometimes with "0x" before.
std::optional<uint32_t> Crc(std::string_view v)
{
    // A bare "0x" keeps its prefix and then fails in Number at the "x".
    if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X'))
        v.remove_prefix(2);
    if (v.size() > 8)
        return std::nullopt;
    return Number<uint32_t>(v, 16);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Hex8(uint32_t v)
{
    char b[9];
    for (int i = 7; i >= 0; --i, v >>= 4)
        b[i] = "0123456789abcdef"[v & 15];
    b[8] = 0;
    return b;
}

} // namespace

// Fills in only the fields the line names and leaves the others of h alone, so the lines of one
// part can be parsed into the same header one after another. Returns false, with h untouched, for
// a line that is none of the three kinds.
bool ParseYencKeywordLine(std::string_view line, TYencHeader& h)
{
    while (!line.empty() && (line.back() == '\r' || IsBlank(line.back())))
        line.remove_suffix(1);
    enum { Begin, Part, End } kind;
    std::string_view rest;
    auto starts = [&](std::string_view kw) {
        // The keyword must end at a blank or the line's end, so "=ypartial" is not taken for
        // "=ypart".
        if (line.substr(0, kw.size()) != kw || (line.size() > kw.size() && !IsBlank(line[kw.size()])))
            return false;
        rest = line.substr(kw.size());
        return true;
    };
    if (starts("=ybegin"))
        kind = Begin;
    else if (starts("=ypart"))
        kind = Part;
    else if (starts("=yend"))
        kind = End;
    else
        return false;
    (kind == Begin ? h.HaveBegin : kind == Part ? h.HavePart : h.HaveEnd) = true;

    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsBlank(rest[i]))
            ++i;
        size_t end = i;
        while (end < rest.size() && !IsBlank(rest[end]))
            ++end;
        std::string_view word = rest.substr(i, end - i);
        i = end;
        const size_t eq = word.find('=');
        if (eq == std::string_view::npos)
            continue; // a word without a value says nothing
        std::string_view key = word.substr(0, eq), v = word.substr(eq + 1);
        if (kind == Begin && key == "name") {
            // A name may hold blanks and "=", so it runs to the end of the line and ends the
            // parsing; a key written after it would be part of the name.
            h.Name = std::string(rest.substr(static_cast<size_t>(word.data() - rest.data()) + eq + 1));
            break;
        }
        if (kind == Begin) {
            if (key == "line")
                h.Line = Number<uint64_t>(v, 10);
            else if (key == "size")
                h.Size = Number<uint64_t>(v, 10);
            else if (key == "part")
                h.Part = Number<uint32_t>(v, 10);
            else if (key == "total")
                h.Total = Number<uint32_t>(v, 10);
        } else if (kind == Part) {
            if (key == "begin")
                h.Begin = Number<uint64_t>(v, 10);
            else if (key == "end")
                h.End = Number<uint64_t>(v, 10);
        } else {
            if (key == "size")
                h.EndSize = Number<uint64_t>(v, 10);
            else if (key == "part")
                h.EndPart = Number<uint32_t>(v, 10);
            else if (key == "pcrc32")
                h.PartCrc32 = Crc(v);
            else if (key == "crc32")
                h.Crc32 = Crc(v);
        }
    }
    return true;
}

TYencDecoder::TYencDecoder(TByteSink sink)
    : FSink(std::move(sink)), FOut(new uint8_t[kOutBlock + kOutSlack]), FOutBlock(kOutBlock)
{
}

// The flush comes first because replacing FOut would lose the bytes still held in it.
void TYencDecoder::SetHoldOutput(bool hold)
{
    Flush();
    FHold = hold;
    const size_t block = hold ? kHeldBlock : kOutBlock;
    if (block != FOutBlock) {
        FOut.reset(new uint8_t[block + kOutSlack]);
        FOutBlock = block;
    }
}

TYencDecoder::~TYencDecoder() = default;

// Output not yet flushed is dropped, not handed to the sink. The hold, plain and caller's CRC
// settings stay as they are.
void TYencDecoder::Reset()
{
    FOutLen = 0;
    FState = TState::LineStart;
    FEscape = false;
    FInPart = false;
    FKeyword.clear();
    FDamage.clear();
    FHeader = TYencHeader{};
    FDecoded = 0;
    FCrc = 0;
    FLoneEscapes = 0;
}

void TYencDecoder::Flush()
{
    if (FOutLen == 0)
        return;
    // With FCrcByCaller set, FCrc is not touched here, and Finish compares whatever it holds by
    // then.
    if (!FCrcByCaller)
        FCrc = detail::Crc32(FCrc, FOut.get(), FOutLen);
    FDecoded += FOutLen;
    if (FSink)
        FSink(FOut.get(), FOutLen);
    FOutLen = 0;
}

void TYencDecoder::KeywordLine()
{
    // Read before parsing, which sets these same flags for the current line.
    const bool hadBegin = FHeader.HaveBegin, hadEnd = FHeader.HaveEnd;
    if (!FInPart && hadEnd)
        return; // the part is over; nothing after its =yend counts
    std::string_view line = FKeyword;
    const bool isBegin = line.substr(0, 7) == "=ybegin";
    if (isBegin && hadBegin) {
        // The first header is kept, and Finish reports the part as damaged whatever else matches.
        if (FDamage.empty())
            FDamage = "a second =ybegin line before =yend";
        return;
    }
    if (!isBegin && !FInPart)
        return; // =ypart or =yend before =ybegin
    if (!ParseYencKeywordLine(line, FHeader))
        return;
    if (isBegin)
        FInPart = true;
    else if (FHeader.HaveEnd)
        FInPart = false;
}

void TYencDecoder::Feed(const void* data, size_t size)
{
    const uint8_t* s = static_cast<const uint8_t*>(data);
    size_t i = 0;
    while (i < size) {
        // The state lives in FState, so a Feed may end anywhere, even between "=" and "y" or
        // inside a keyword line. A case that changes state without moving i leaves the character
        // to the next state.
        switch (FState) {
        case TState::LineStart: {
            const uint8_t c = s[i];
            if (c == '=') {
                FState = TState::StartEq;
                ++i;
            } else if (c == '\n' || c == '\r') {
                ++i;
            } else {
                FState = FInPart ? TState::Data : TState::Skip;
            }
            break;
        }
        case TState::StartEq: {
            const uint8_t c = s[i];
            if (c == 'y') {
                FKeyword.assign("=y");
                FState = TState::Keyword;
                ++i;
            } else if (c == '\r') {
                // The state stays, so "=", CR, LF counts as one lone escape, just as "=", LF does.
                ++i;
            } else if (c == '\n') {
                if (FInPart)
                    ++FLoneEscapes;
                FState = TState::LineStart;
                ++i;
            } else if (FInPart) {
                // The "=" is already consumed, so the flag carries it into the data loop. In "=}"
                // the "}" is 125, and 125 - 64 - 42 gives byte 19.
                FEscape = true;
                FState = TState::Data;
            } else {
                FState = TState::Skip;
            }
            break;
        }
        case TState::Skip: {
            const void* lf = std::memchr(s + i, '\n', size - i);
            if (!lf) {
                i = size;
            } else {
                i = static_cast<size_t>(static_cast<const uint8_t*>(lf) - s) + 1;
                FState = TState::LineStart;
            }
            break;
        }
        case TState::Keyword: {
            const void* lf = std::memchr(s + i, '\n', size - i);
            const size_t end = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - s) : size;
            // A keyword line may arrive over several Feeds. Characters past the limit are dropped,
            // but the line is still followed to its LF.
            if (FKeyword.size() < kMaxKeywordLine)
                FKeyword.append(reinterpret_cast<const char*>(s + i),
                                std::min(end - i, kMaxKeywordLine - FKeyword.size()));
            i = end;
            if (lf) {
                ++i;
                KeywordLine();
                FKeyword.clear();
                FState = TState::LineStart;
            }
            break;
        }
        case TState::Data: {
            // Decoding never yields more bytes than it reads, so taking no more input than the
            // block has room for keeps the output inside it. The flush below empties a full block,
            // so n is never 0.
            const size_t n = std::min(size - i, FOutBlock - FOutLen);
            size_t wrote = 0;
            const size_t took = FPlain || !detail::YencHaveAvx2()
                ? detail::YencDecodeScalar(s + i, n, FOut.get() + FOutLen, wrote, FEscape, FLoneEscapes)
                : detail::YencDecodeAvx2(s + i, n, FOut.get() + FOutLen, wrote, FEscape, FLoneEscapes);
            FOutLen += wrote;
            i += took;
            if (took < n) { // stopped at a line end
                // An "=" right before the line end has nothing to escape; without clearing the
                // flag it would alter the first character of the next line.
                if (FEscape) {
                    ++FLoneEscapes;
                    FEscape = false;
                }
                FState = TState::LineStart;
                ++i;
            }
            if (FOutLen >= FOutBlock)
                Flush();
            break;
        }
        }
    }
    // Without hold, the sink has every decoded byte by the time Feed returns. With it, bytes wait
    // for a full block, SetHoldOutput or Finish.
    if (!FHold)
        Flush();
}

TDecodeResult TYencDecoder::Finish()
{
    // The input may end without a LF after =yend; the line has to be read now or the part would
    // seem cut short.
    if (FState == TState::Keyword) {
        KeywordLine();
        FKeyword.clear();
    }
    if (FState == TState::Data && FEscape)
        ++FLoneEscapes;
    FState = TState::LineStart;
    FEscape = false;
    // FDecoded and FCrc cover flushed bytes only, so this has to come before the checks below.
    Flush();

    const TYencHeader& h = FHeader;
    auto damaged = [](std::string why) { return TDecodeResult{TDecodeStatus::Damaged, std::move(why)}; };
    if (!h.HaveBegin)
        return damaged("no =ybegin line");
    if (!FDamage.empty())
        return damaged(FDamage);
    if (!h.HaveEnd)
        return damaged("no =yend line: the part is cut short after " + std::to_string(FDecoded) + " bytes");
    if (!h.Size)
        return damaged("=ybegin gives no size");
    uint64_t expect = *h.Size;
    const bool multi = h.Part.has_value();
    if (multi) {
        if (!h.HavePart)
            return damaged("part " + std::to_string(*h.Part) + " has no =ypart line");
        // Both ends are counted from 1 and included: begin=101 end=200 is 100 bytes. The order
        // tested here also keeps the subtraction below from wrapping.
        if (!h.Begin || !h.End || *h.Begin < 1 || *h.End < *h.Begin || *h.End > *h.Size)
            return damaged("=ypart gives no valid range of the file");
        expect = *h.End - *h.Begin + 1;
    }
    if (FDecoded != expect)
        return damaged(std::to_string(FDecoded) + " bytes decoded where " + (multi ? "=ypart" : "=ybegin") + " says " +
                       std::to_string(expect));
    if (h.EndSize && *h.EndSize != FDecoded)
        return damaged(std::to_string(FDecoded) + " bytes decoded where =yend says " + std::to_string(*h.EndSize));
    if (h.EndPart && h.Part && *h.EndPart != *h.Part)
        return damaged("=yend is of part " + std::to_string(*h.EndPart) + ", =ybegin of part " + std::to_string(*h.Part));
    if (h.PartCrc32 && *h.PartCrc32 != FCrc)
        return damaged("CRC-32 of the part is " + Hex8(FCrc) + ", pcrc32 says " + Hex8(*h.PartCrc32));
    // A single part is the whole file, so crc32 checks it too.
    const bool whole = !multi || (*h.Begin == 1 && expect == *h.Size);
    // For a part that covers only some of the file, crc32 is about bytes not seen here;
    // TYencFile::Check compares it instead.
    if (whole && h.Crc32 && *h.Crc32 != FCrc)
        return damaged("CRC-32 of the file is " + Hex8(FCrc) + ", crc32 says " + Hex8(*h.Crc32));
    // Sizes that agree are not proof enough for Good, so the result says that no checksum was
    // compared.
    if (!h.PartCrc32 && !(whole && h.Crc32))
        return {TDecodeStatus::Unchecked, "=yend gives no CRC-32 of the part"};
    return {TDecodeStatus::Good, {}};
}

// Parts may be added in any order. The first damage found is kept and decides Check, even if a
// sound copy of the same part is added later.
void TYencFile::Add(const TYencHeader& h, const TDecodeResult& result, uint64_t size, uint32_t crc)
{
    const uint32_t part = h.Part.value_or(1);
    if (result.Status == TDecodeStatus::Damaged && FDamage.empty())
        FDamage = "part " + std::to_string(part) + ": " + result.Reason;
    if (h.Size) {
        if (FSize && *FSize != *h.Size && FDamage.empty())
            FDamage = "part " + std::to_string(part) + " gives another file size";
        FSize = h.Size;
    }
    if (h.Total)
        FTotal = h.Total;
    if (h.Crc32)
        FCrc = h.Crc32;
    // A numbered part without a begin gets 0, which Check can never accept since bytes count from
    // 1. A part without a number starts at byte 1.
    FPieces.push_back({h.Part ? h.Begin.value_or(0) : 1, size, crc});
}

void TYencFile::Add(const TYencDecoder& d, const TDecodeResult& result)
{
    Add(d.Header(), result, d.DecodedSize(), d.Crc32());
}

TDecodeResult TYencFile::Check() const
{
    auto damaged = [](std::string why) { return TDecodeResult{TDecodeStatus::Damaged, std::move(why)}; };
    if (!FDamage.empty())
        return damaged(FDamage);
    if (FPieces.empty() || !FSize)
        return damaged("no part with a file size");
    std::vector<TPiece> pieces = FPieces;
    std::sort(pieces.begin(), pieces.end(), [](const TPiece& a, const TPiece& b) { return a.Begin < b.Begin; });
    // next is the first byte not yet covered. After a part of 100 bytes it is 101; a part
    // beginning at 201 then leaves bytes 101 to 200 missing, and one beginning at 1 again is an
    // overlap.
    uint64_t next = 1;
    uLong crc = crc32(0, nullptr, 0);
    for (const TPiece& p : pieces) {
        if (p.Begin != next)
            return damaged(p.Begin > next ? "bytes " + std::to_string(next) + " to " + std::to_string(p.Begin - 1) +
                                                " are in no part"
                                          : "parts overlap at byte " + std::to_string(p.Begin));
        // Gives the CRC of the joined bytes from the two CRCs and the length of the second piece.
        // The order matters, which is one reason for sorting first.
        crc = crc32_combine(crc, p.Crc, static_cast<z_off_t>(p.Size));
        next += p.Size;
    }
    if (next - 1 != *FSize)
        return damaged("the parts end at byte " + std::to_string(next - 1) + " of " + std::to_string(*FSize));
    // Still needed after the size check: the ranges can cover the file while the number of parts
    // differs from the total.
    if (FTotal && pieces.size() != *FTotal)
        return damaged(std::to_string(pieces.size()) + " parts of " + std::to_string(*FTotal));
    if (!FCrc)
        return {TDecodeStatus::Unchecked, "no part gives the CRC-32 of the file"};
    if (*FCrc != static_cast<uint32_t>(crc))
        return damaged("CRC-32 of the file is " + Hex8(static_cast<uint32_t>(crc)) + ", crc32 says " + Hex8(*FCrc));
    return {TDecodeStatus::Good, {}};
}

} // namespace qx
