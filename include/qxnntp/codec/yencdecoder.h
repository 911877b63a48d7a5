#pragma once
/// \file
/// Streaming yEnc decoding of one part, and the check of a file made of parts.
#include <qxnntp/codec/decoderesult.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

/// Receives decoded bytes as they are produced; the bytes are valid only
/// during the call.
using TByteSink = std::function<void(const uint8_t* data, size_t size)>;

/// The keyword lines of a yEnc part as read. A field is empty when its
/// keyword was absent or its value was not a number.
struct TYencHeader {
    bool HaveBegin = false; ///< A "=ybegin" line was seen.
    bool HavePart = false;  ///< A "=ypart" line was seen.
    bool HaveEnd = false;   ///< A "=yend" line was seen.
    std::string Name;       ///< "name=" of =ybegin: the rest of that line, inner spaces kept.
    std::optional<uint64_t> Line;    ///< "line=" of =ybegin, the encoder's line length.
    std::optional<uint64_t> Size;    ///< "size=" of =ybegin: the size of the whole file.
    std::optional<uint32_t> Part;    ///< "part=" of =ybegin; present only in multi-part posts.
    std::optional<uint32_t> Total;   ///< "total=" of =ybegin.
    std::optional<uint64_t> Begin;   ///< "begin=" of =ypart: first byte of the part in the file, from 1.
    std::optional<uint64_t> End;     ///< "end=" of =ypart: last byte of the part in the file, inclusive.
    std::optional<uint64_t> EndSize; ///< "size=" of =yend: the size of this part.
    std::optional<uint32_t> EndPart; ///< "part=" of =yend.
    std::optional<uint32_t> PartCrc32; ///< "pcrc32=" of =yend: CRC-32 of this part.
    std::optional<uint32_t> Crc32;     ///< "crc32=" of =yend: CRC-32 of the whole file.
};

/// Parses one keyword line ("=ybegin ...", "=ypart ...", "=yend ...") into
/// header, without its line end. Keywords may come in any order, except that
/// "name=" takes the rest of the line. Returns false when the line is no
/// known keyword line.
bool ParseYencKeywordLine(std::string_view line, TYencHeader& header);

/// Decodes one yEnc part fed in pieces of any size.
///
/// Lines before "=ybegin" and after "=yend" are passed over. A line starting
/// "=y" is always a keyword line, never data. CR and LF are never data: LF
/// ends a line and CR is dropped wherever it stands. An escape never spans
/// lines in valid data, so a "=" that ends a line is dropped and counted in
/// LoneEscapes(); the size and CRC checks then decide whether a byte is
/// missing. Memory stays bounded whatever the line lengths: data lines are
/// decoded as they pass, and keyword lines keep their first 1024 bytes.
///
/// On processors with AVX2 the inner loop takes 32 characters a step; the
/// result is the same byte for byte.
class TYencDecoder {
public:
    /// Decoded bytes go to sink, in order, at the latest when Feed or Finish returns.
    explicit TYencDecoder(TByteSink sink);
    ~TYencDecoder();
    TYencDecoder(const TYencDecoder&) = delete;
    TYencDecoder& operator=(const TYencDecoder&) = delete;

    /// Decodes the next size bytes of the article body (dot-stuffing undone).
    void Feed(const void* data, size_t size);
    /// Decodes the next piece of the article body.
    void Feed(std::string_view text) { Feed(text.data(), text.size()); }
    /// The input is at its end: reads a last keyword line that had no line
    /// end and checks the part. See TDecodeResult for the verdict; a missing
    /// =yend, a size or CRC that does not match are Damaged with a reason,
    /// a part whose =yend carries no CRC is Unchecked.
    TDecodeResult Finish();
    /// Forgets everything, ready for the next part; the sink stays.
    void Reset();

    /// The keyword lines read so far.
    const TYencHeader& Header() const { return FHeader; }
    /// Bytes decoded so far.
    uint64_t DecodedSize() const { return FDecoded; }
    /// CRC-32 of the bytes decoded so far.
    uint32_t Crc32() const { return FCrc; }
    /// Lines that ended in a lone "=".
    uint64_t LoneEscapes() const { return FLoneEscapes; }

    /// Uses the plain loop even where AVX2 is present (for tests and benchmarks).
    void SetPlainKernel(bool plain) { FPlain = plain; }
    /// Holds the decoded bytes until a large block of them is full, Flush
    /// or Finish, rather than handing them on as each Feed returns: for a
    /// caller that feeds many small pieces and wants few, large writes.
    /// Header() is up to date after every Feed all the same; DecodedSize()
    /// and Crc32() count only the bytes handed on.
    void SetHoldOutput(bool hold);
    /// Hands on the bytes held.
    void Flush();
    /// Leaves the CRC-32 of the bytes handed on to the caller, from the
    /// next byte on: for a caller that computes it where the bytes go (on
    /// a thread of its own, say). Crc32() stays as it is until SetCrc32
    /// gives the CRC of all bytes handed on, which Finish then checks.
    void SetCrcByCaller(bool byCaller) { FCrcByCaller = byCaller; }
    /// The CRC-32 of all bytes handed on, computed by the caller (see
    /// SetCrcByCaller).
    void SetCrc32(uint32_t crc) { FCrc = crc; }

private:
    enum class TState { LineStart, StartEq, Skip, Keyword, Data };

    void KeywordLine();

    TByteSink FSink;
    std::unique_ptr<uint8_t[]> FOut;
    size_t FOutLen = 0;
    size_t FOutBlock; // the bytes FOut holds before they are handed on
    bool FHold = false;
    TState FState = TState::LineStart;
    bool FEscape = false;
    bool FInPart = false; // between =ybegin and =yend
    bool FPlain = false;
    bool FCrcByCaller = false;
    std::string FKeyword;
    std::string FDamage; // the first fault met while reading
    TYencHeader FHeader;
    uint64_t FDecoded = 0;
    uint32_t FCrc = 0;
    uint64_t FLoneEscapes = 0;
};

/// Checks a file put together from yEnc parts: that the parts cover it
/// exactly once and that their CRCs combine into the file's crc32. Parts may
/// be added in any order; only their place, size and CRC are kept.
class TYencFile {
public:
    /// Adds a decoded part: its header, the verdict Finish gave, and the
    /// decoder's size and CRC of what it decoded.
    void Add(const TYencHeader& header, const TDecodeResult& result, uint64_t size, uint32_t crc);
    /// Adds the part the decoder has just finished.
    void Add(const TYencDecoder& decoder, const TDecodeResult& result);
    /// Good when every part is Good, they cover the file without gap or
    /// overlap and the combined CRC equals crc32= of a part; Unchecked when
    /// no part carried the file's crc32; else Damaged with the reason.
    TDecodeResult Check() const;

private:
    struct TPiece {
        uint64_t Begin, Size;
        uint32_t Crc;
    };
    std::vector<TPiece> FPieces;
    std::optional<uint64_t> FSize;
    std::optional<uint32_t> FCrc;
    std::optional<uint32_t> FTotal;
    std::string FDamage;
};

} // namespace qx
