/*
 * Turns bytes into yEnc text for a sink, one part at a time: BeginFile or BeginPart writes the
 * header lines, Feed encodes the data and Finish writes the trailer. Exactly the announced number
 * of bytes must be fed, and a part must be finished before the next begins. Text gathers in one
 * block that Flush hands on. A running CRC of the file is carried from part to part, which works
 * only when they come in file order from offset 0.
 */
#include <qxnntp/codec/yencencoder.h>

#include "crc32.h"
#include "yenckernels.h"
#include <qxnntp/platform/exceptions.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace qx {

namespace {

// Input is encoded in pieces small enough that the text of the worst case
// (every byte escaped, a line end after every one) fits the output block.
constexpr size_t kOutBlock = size_t(1) << 17;
constexpr size_t kOutSlack = 256;
// A line length of 1 with every byte escaped gives 4 characters a byte, so a piece of 32704 bytes
// needs at most 130816 of the block's 131072.
constexpr size_t kPiece = kOutBlock / 4 - 64;

std::string Hex8(uint32_t v)
{
    char b[9];
    for (int i = 7; i >= 0; --i, v >>= 4)
        b[i] = "0123456789abcdef"[v & 15];
    b[8] = 0;
    return b;
}

} // namespace

TYencEncoder::TYencEncoder(TTextSink sink) : FSink(std::move(sink)), FOut(new char[kOutBlock + kOutSlack]) {}

TYencEncoder::~TYencEncoder() = default;

void TYencEncoder::SetLineLength(size_t v)
{
    if (v < 1)
        throw ERangeError("yEnc line length must be at least 1");
    FLineLength = v;
}

void TYencEncoder::Flush()
{
    if (FOutLen > 0 && FSink)
        FSink(FOut.get(), FOutLen);
    FOutLen = 0;
}

void TYencEncoder::Emit(const char* text, size_t size)
{
    if (FOutLen + size > kOutBlock)
        Flush();
    // Text too large for the block goes straight to the sink; the flush above has sent what came
    // before, so the order holds.
    if (size > kOutBlock) {
        if (FSink)
            FSink(text, size);
        return;
    }
    std::memcpy(FOut.get() + FOutLen, text, size);
    FOutLen += size;
}

void TYencEncoder::BeginFile(const std::string& name, uint64_t size) { Begin(name, size, std::nullopt, 0, 0, size); }

void TYencEncoder::BeginPart(const std::string& name, uint64_t fileSize, uint32_t part, uint32_t total,
                             uint64_t offset, uint64_t size)
{
    // Subtracting rather than adding offset and size keeps huge values from wrapping past the
    // check.
    if (offset > fileSize || size > fileSize - offset || size == 0)
        throw ERangeError("yEnc part outside its file");
    Begin(name, fileSize, part, total, offset, size);
}

void TYencEncoder::Begin(const std::string& name, uint64_t fileSize, std::optional<uint32_t> part, uint32_t total,
                         uint64_t offset, uint64_t size)
{
    if (FOpen)
        throw Exception("yEnc part begun before the last one was finished");
    if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw Exception("yEnc file name holds a line end");
    FOpen = true;
    FPart = part;
    FTotal = total;
    FFileSize = fileSize;
    FOffset = offset;
    FSize = size;
    FFed = 0;
    FColumn = 0;
    // Fixed for the whole part, so that a later SetLineLength cannot contradict the line= already
    // written.
    FPartLineLength = FLineLength;
    FPartCrc = 0;
    if (offset == 0) {
        FFileCrc = 0;
        FFileCrcOf = 0;
    } else if (offset != FFileCrcOf) {
        // No part can start at this value, so the file CRC stays unknown until a part at offset 0
        // starts it anew.
        FFileCrcOf = UINT64_MAX;
    }
    std::string head = "=ybegin ";
    if (part)
        head += "part=" + std::to_string(*part) + " total=" + std::to_string(total) + " ";
    head += "line=" + std::to_string(FPartLineLength) + " size=" + std::to_string(fileSize) + " name=" + name + "\r\n";
    // Offset 0 and size 100 give begin=1 end=100.
    if (part)
        head += "=ypart begin=" + std::to_string(offset + 1) + " end=" + std::to_string(offset + size) + "\r\n";
    Emit(head.data(), head.size());
}

void TYencEncoder::Feed(const void* data, size_t size)
{
    if (!FOpen)
        throw Exception("yEnc data fed outside a part");
    if (size > FSize - FFed)
        throw ERangeError("more bytes fed than the yEnc part holds");
    const uint8_t* s = static_cast<const uint8_t*>(data);
    const bool avx2 = !FPlain && detail::YencHaveAvx2();
    while (size > 0) {
        const size_t n = std::min(size, kPiece);
        const bool last = FFed + n == FSize;
        if (kOutBlock - FOutLen < 4 * n + 64)
            Flush();
        char* d = FOut.get() + FOutLen;
        FOutLen += avx2 ? detail::YencEncodeAvx2(s, n, d, FPartLineLength, FColumn, last)
                        : detail::YencEncodeScalar(s, n, d, FPartLineLength, FColumn, last);
        FPartCrc = detail::Crc32(FPartCrc, s, n);
        FFed += n;
        s += n;
        size -= n;
    }
    Flush();
}

void TYencEncoder::Finish()
{
    if (!FOpen)
        throw Exception("yEnc part finished that was not begun");
    if (FFed != FSize)
        throw ERangeError("yEnc part finished after " + std::to_string(FFed) + " of " + std::to_string(FSize) +
                          " bytes");
    FOpen = false;
    // Parts of 100 bytes at offsets 0 and 100 move FFileCrcOf from 0 to 100 to 200; a part out of
    // order leaves the CRC alone.
    if (FFileCrcOf == FOffset) {
        FFileCrc = static_cast<uint32_t>(crc32_combine(FFileCrc, FPartCrc, static_cast<z_off_t>(FSize)));
        FFileCrcOf += FSize;
    }
    std::optional<uint32_t> fileCrc;
    if (FOffset + FSize == FFileSize) {
        // FGivenFileCrc wins over the computed CRC and is cleared below, so it serves one file
        // only.
        if (FGivenFileCrc)
            fileCrc = FGivenFileCrc;
        else if (FFileCrcOf == FFileSize)
            fileCrc = FFileCrc;
        FGivenFileCrc.reset();
    }
    // The kernels leave the part's last line open; an empty part has column 0 and needs no line
    // end.
    std::string tail = FColumn > 0 ? "\r\n" : "";
    tail += "=yend size=" + std::to_string(FSize);
    if (FPart)
        tail += " part=" + std::to_string(*FPart) + " pcrc32=" + Hex8(FPartCrc);
    if (fileCrc)
        tail += " crc32=" + Hex8(*fileCrc);
    tail += "\r\n";
    Emit(tail.data(), tail.size());
    Flush();
}

} // namespace qx
