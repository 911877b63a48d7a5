#pragma once
/// \file
/// Streaming decoding of uuencoded blocks.
#include <qxnntp/codec/decoderesult.h>
#include <qxnntp/codec/yencdecoder.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

/// Decodes one uuencoded block ("begin MODE NAME", data lines, an optional
/// "`" or space line, "end") fed in pieces of any size.
///
/// Lines before "begin" and after "end" are passed over; a second "begin"
/// before "end" ends the block, which then lacks its end. Each data line
/// starts with its length character (space or "`" for 0, up to "M" for 45
/// bytes); characters after the ones it needs are padding and tolerated when
/// they are spaces or "`", or a single other character (some encoders add a
/// check character). A line whose characters do not fit its length
/// character is decoded as far as it goes and makes the block Damaged.
/// uuencode carries no checksum: a block read from begin to end with every
/// line sound is Good. Memory stays bounded: a line keeps its first 1024 bytes.
class TUUDecoder {
public:
    /// Decoded bytes go to sink, in order, at the latest when Feed or Finish returns.
    explicit TUUDecoder(TByteSink sink);

    /// Whether a "begin" line must come first (default true). A body sent
    /// as x-uuencode may lack it; with false, data lines count from the
    /// first line on, and a "begin" line, if one comes, is still read.
    void SetNeedBegin(bool v) { FNeedBegin = v; }

    /// Decodes the next size bytes of the text.
    void Feed(const void* data, size_t size);
    /// Decodes the next piece of the text.
    void Feed(std::string_view text) { Feed(text.data(), text.size()); }
    /// The text is at its end: decodes a last line that had no line end and
    /// says whether the block was whole ("end" seen, every line sound).
    TDecodeResult Finish();
    /// Forgets everything, ready for the next block; the sink and NeedBegin stay.
    void Reset();

    /// The name of the "begin" line (the rest of it, spaces kept).
    const std::string& Name() const { return FName; }
    /// The octal mode of the "begin" line, 0 when none was read.
    unsigned Mode() const { return FMode; }
    /// True once the "begin" line was read.
    bool HaveBegin() const { return FHaveBegin; }
    /// True once the "end" line was read.
    bool HaveEnd() const { return FHaveEnd; }
    /// Bytes decoded so far.
    uint64_t DecodedSize() const { return FDecoded; }
    /// Data lines whose characters did not fit their length character.
    uint64_t DamagedLines() const { return FDamagedLines; }

private:
    void Line();
    void DataLine(std::string_view line);

    TByteSink FSink;
    std::string FLine;
    bool FLineLong = false; // FLine holds only the start of a longer line
    bool FNeedBegin = true;
    bool FHaveBegin = false;
    bool FHaveEnd = false;
    bool FInBlock = false;
    bool FZeroLine = false; // the zero-length line before "end" was seen
    bool FCutShort = false; // a second "begin" came before "end"
    unsigned FMode = 0;
    std::string FName;
    uint64_t FDecoded = 0;
    uint64_t FLines = 0;
    uint64_t FDamagedLines = 0;
    std::string FDamage; // the first fault met
};

} // namespace qx
