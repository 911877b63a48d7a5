#pragma once
/// \file
/// Streaming yEnc encoding of a file, whole or in parts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qx {

/// Receives encoded text as it is produced; the text is valid only during the call.
using TTextSink = std::function<void(const char* text, size_t size)>;

/// Encodes bytes as yEnc lines, with CR LF line ends.
///
/// Escapes NUL, LF, CR and "=" everywhere, TAB and space at a line's start
/// and end, and "." at a line's start, so that a line never starts a dot
/// line nor loses trailing white space on its way. A line holds LineLength()
/// characters, one more when it ends in an escape.
///
/// A part is BeginFile() or BeginPart(), then Feed() as often as needed, then
/// Finish(). Parts encoded one after another by the same encoder, from the
/// file's first byte on, give the last part's =yend the CRC-32 of the whole
/// file; SetFileCrc32() gives it for parts encoded apart.
class TYencEncoder {
public:
    /// Text goes to sink, at the latest when Feed or Finish returns.
    explicit TYencEncoder(TTextSink sink);
    ~TYencEncoder();
    TYencEncoder(const TYencEncoder&) = delete;
    TYencEncoder& operator=(const TYencEncoder&) = delete;

    /// Characters per line (default 128); takes effect at the next Begin. At least 1.
    size_t LineLength() const { return FLineLength; }
    /// Sets the characters per line for the parts begun from now on.
    void SetLineLength(size_t v);

    /// Starts a single-part file of size bytes: writes "=ybegin line= size= name=".
    /// Exception when name holds a line end or NUL, or a part is still open.
    void BeginFile(const std::string& name, uint64_t size);
    /// Starts part part of total of a file of fileSize bytes, holding size
    /// bytes from offset (from 0): writes =ybegin with part= and total=, and
    /// =ypart with begin= and end= (from 1). Exception when the range lies
    /// outside the file, or as BeginFile.
    void BeginPart(const std::string& name, uint64_t fileSize, uint32_t part, uint32_t total, uint64_t offset,
                   uint64_t size);
    /// Encodes the next size bytes of the part. Exception when they go
    /// beyond the size the part was begun with.
    void Feed(const void* data, size_t size);
    /// Ends the part: its last line and "=yend size= [part= pcrc32=] crc32=".
    /// Exception when fewer bytes were fed than the part holds.
    void Finish();

    /// Makes the next last part's =yend carry crc as the file's CRC-32.
    void SetFileCrc32(uint32_t crc) { FGivenFileCrc = crc; }
    /// CRC-32 of the bytes of the current (or just finished) part.
    uint32_t PartCrc32() const { return FPartCrc; }

    /// Uses the plain loop even where AVX2 is present (for tests and benchmarks).
    void SetPlainKernel(bool plain) { FPlain = plain; }

private:
    void Begin(const std::string& name, uint64_t fileSize, std::optional<uint32_t> part, uint32_t total,
               uint64_t offset, uint64_t size);
    void Emit(const char* text, size_t size);
    void Flush();

    TTextSink FSink;
    std::unique_ptr<char[]> FOut;
    size_t FOutLen = 0;
    size_t FLineLength = 128;
    size_t FPartLineLength = 128;
    size_t FColumn = 0;
    bool FOpen = false;
    bool FPlain = false;
    std::optional<uint32_t> FPart;
    uint32_t FTotal = 0;
    uint64_t FFileSize = 0;
    uint64_t FOffset = 0;
    uint64_t FSize = 0;
    uint64_t FFed = 0;
    uint32_t FPartCrc = 0;
    uint32_t FFileCrc = 0;    // of the bytes before the current part, when known
    uint64_t FFileCrcOf = 0;  // how many bytes FFileCrc covers; UINT64_MAX when unknown
    std::optional<uint32_t> FGivenFileCrc;
};

} // namespace qx
