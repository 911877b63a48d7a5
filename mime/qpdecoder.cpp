// Quoted-printable (RFC 2045 6.7), decoded line by line as the lines come.
#include <qxnntp/mime/qpdecoder.h>

#include "base64lines.h"
#include "qpkernels.h"

#include <algorithm>
#include <cstring>


namespace qx {

namespace mime {

namespace {

// A line without its LF longer than this is decoded in pieces, so that a
// hostile part cannot make us hold it whole.
constexpr std::size_t kLineMax = std::size_t(1) << 16;
// Room past the decoded text for the vector loop's last store.
constexpr std::size_t kSlack = 16;

// Value of a hex digit of either case; -1 for any other byte.
struct THexTable {
    signed char V[256];
};
constexpr THexTable kHex = [] {
    THexTable t{};
    for (int c = 0; c < 256; ++c)
        t.V[c] = c >= '0' && c <= '9' ? static_cast<signed char>(c - '0')
               : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
               : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                                      : -1;
    return t;
}();

inline int HexValue(unsigned char c) { return kHex.V[c]; }

} // namespace

namespace detail {

std::size_t QPDecodeScalar(const uint8_t* s, std::size_t n, uint8_t* out)
{
    uint8_t* o = out;
    for (std::size_t i = 0; i < n;) {
        if (s[i] != '=') {
            *o++ = s[i++];
            continue;
        }
        int hi, lo;
        if (i + 2 < n && (hi = HexValue(s[i + 1])) >= 0 && (lo = HexValue(s[i + 2])) >= 0) {
            *o++ = static_cast<uint8_t>(hi * 16 + lo);
            i += 3;
        } else {
            *o++ = '='; // not a valid sequence: kept as it is
            ++i;
        }
    }
    return static_cast<std::size_t>(o - out);
}

bool QPHaveAvx2() { return qxcodec::HaveAvx2(); }

} // namespace detail

void TQPDecoder::Feed(std::string_view Piece, std::string& Out)
{
    // Decoded text is never longer than the text it comes from: room for
    // all of it, made once, and cut to what was written at the end.
    const std::size_t start = Out.size();
    Out.resize(start + Room(Piece.size()));
    char* o = Feed(Piece, Out.data() + start);
    Out.resize(static_cast<std::size_t>(o - Out.data()));
}

std::size_t TQPDecoder::Room(std::size_t PieceSize) const { return FLine.size() + PieceSize + kSlack; }

char* TQPDecoder::Feed(std::string_view Piece, char* o)
{
#if defined(QX_MIME_AVX2)
    // The whole lines of a piece go through the vector loop together, but
    // for the ones it leaves: those go a line at a time.
    if (FLine.empty() && detail::QPHaveAvx2()) {
        if (const void* last = ::memrchr(Piece.data(), '\n', Piece.size())) {
            const std::size_t whole = static_cast<std::size_t>(static_cast<const char*>(last) - Piece.data()) + 1;
            const auto* in = reinterpret_cast<const uint8_t*>(Piece.data());
            std::size_t at = 0;
            while (at < whole) {
                std::size_t wrote = 0;
                at += detail::QPDecodeLinesAvx2(in + at, whole - at, reinterpret_cast<uint8_t*>(o), wrote);
                o += wrote;
                if (at < whole) {
                    const std::size_t len =
                        static_cast<std::size_t>(static_cast<const char*>(std::memchr(in + at, '\n', whole - at))
                                                 - Piece.data())
                        + 1 - at;
                    o = DecodeLine(Piece.substr(at, len), true, o, Piece.size() - at);
                    at += len;
                }
            }
            Piece.remove_prefix(whole);
        }
    }
#endif
    while (!Piece.empty()) {
        const void* lf = std::memchr(Piece.data(), '\n', Piece.size());
        if (!lf) {
            FLine.append(Piece);
            if (FLine.size() > kLineMax) {
                // Decode all but a tail that may still be "=X" or blanks at
                // the line's end.
                std::size_t keep = FLine.size();
                const std::size_t eq = FLine.find('=', keep - 3);
                if (eq != std::string::npos)
                    keep = eq;
                while (keep > 0 && (FLine[keep - 1] == ' ' || FLine[keep - 1] == '\t'))
                    --keep;
                if (keep > 0) {
                    o = DecodeLine(std::string_view(FLine).substr(0, keep), false, o);
                    FLine.erase(0, keep);
                }
            }
            break;
        }
        const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(lf) - Piece.data()) + 1;
        if (FLine.empty()) {
            o = DecodeLine(Piece.substr(0, len), true, o, Piece.size());
        } else {
            FLine.append(Piece.substr(0, len));
            o = DecodeLine(FLine, true, o);
            FLine.clear();
        }
        Piece.remove_prefix(len);
    }
    return o;
}

void TQPDecoder::Finish(std::string& Out)
{
    if (!FLine.empty()) {
        const std::size_t start = Out.size();
        Out.resize(start + FLine.size() + kSlack);
        char* o = DecodeLine(FLine, true, Out.data() + start);
        Out.resize(static_cast<std::size_t>(o - Out.data()));
    }
    FLine.clear();
}

char* TQPDecoder::DecodeLine(std::string_view Line, bool Ended, char* Out, std::size_t Readable)
{
    Readable = std::max(Readable, Line.size());
    std::string_view end;
    if (Ended) {
        if (!Line.empty() && Line.back() == '\n') {
            const std::size_t n = Line.size() >= 2 && Line[Line.size() - 2] == '\r' ? 2 : 1;
            end = Line.substr(Line.size() - n);
            Line.remove_suffix(n);
        }
        // Rule 3: blanks at the end of an encoded line are padding.
        while (!Line.empty() && (Line.back() == ' ' || Line.back() == '\t'))
            Line.remove_suffix(1);
    }
    bool soft = false;
    if (Ended && !Line.empty() && Line.back() == '=') {
        soft = true; // rule 5: a soft line break
        Line.remove_suffix(1);
    }
    const auto* in = reinterpret_cast<const uint8_t*>(Line.data());
    auto* o = reinterpret_cast<uint8_t*>(Out);
#if defined(QX_MIME_AVX2)
    if (detail::QPHaveAvx2())
        o += detail::QPDecodeAvx2(in, Line.size(), Readable, o);
    else
#endif
        o += detail::QPDecodeScalar(in, Line.size(), o);
    if (!soft)
        for (char c : end)
            *o++ = static_cast<uint8_t>(c);
    return reinterpret_cast<char*>(o);
}

} // namespace mime

} // namespace qx
