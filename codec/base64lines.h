#pragma once
// Internals of TQXUUProcessor, shared with its tests and fuzz target: the
// line encoders and the streaming base64 line decoder. Not part of the
// component's interface.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qx {

namespace qxcodec {

constexpr size_t kBlock = 45;       // source bytes per output line
constexpr size_t kMaxLine = 1 + 60 + 2; // length character, 60 characters, CR LF

// Which inner loops to use: the best this processor runs, or the plain
// table-driven ones (kept selectable so tests and the fuzzer check both).
enum class TKernel { Best, Scalar };

bool HaveAvx2();

// The 64-character alphabet: base64 when uu is false, else uuencode.
const char* Alphabet(bool uu);

// One line for n (at most 45) bytes, written the plain way; returns its length.
size_t EncodeLine(const uint8_t* src, size_t n, char* dst, const char* alphabet, bool uu);

// blocks full 45-byte blocks of src into blocks lines (62 bytes each for
// base64, 63 for uuencode); returns the number of characters written.
size_t EncodeFullLines(const uint8_t* src, size_t blocks, char* dst, bool uu, TKernel kernel = TKernel::Best);

// Value of a character in the decoder's table: 0..63 data, 64 "=", 127 for
// everything else (also outside "+" to "z", which the table does not cover).
inline constexpr uint8_t kPad = 64;
inline constexpr uint8_t kInvalid = 127;
struct TValues {
    uint8_t V[256];
};
inline constexpr TValues kDecodeValues = [] {
    TValues t{};
    for (int c = 0; c < 256; ++c)
        t.V[c] = c >= 'A' && c <= 'Z'   ? static_cast<uint8_t>(c - 'A')
            : c >= 'a' && c <= 'z'      ? static_cast<uint8_t>(c - 'a' + 26)
            : c >= '0' && c <= '9'      ? static_cast<uint8_t>(c - '0' + 52)
            : c == '+'                  ? 62
            : c == '/'                  ? 63
            : c == '='                  ? kPad
                                        : kInvalid;
    return t;
}();
inline uint8_t DecodeValue(uint8_t c) { return kDecodeValues.V[c]; }

// Decodes base64 text fed in arbitrary pieces. Lines end at LF or CR LF, as
// a text file reads them; a lone CR belongs to its line. A line longer than
// the buffer is decoded in pieces, so memory stays bounded whatever the
// input holds.
class TLineDecoder {
public:
    explicit TLineDecoder(size_t capacity = size_t(1) << 20, TKernel kernel = TKernel::Best);

    // Where the next input goes and how many bytes fit there (at least one).
    char* Space(size_t& room);
    // count bytes were placed at Space(). Decodes what it can; false once
    // decoding has ended (the rest of the input is never looked at).
    bool Commit(size_t count);
    // The input is at its end: decodes the last line if it had no line end.
    void Finish();
    bool Ended() const { return FEnded; }

    // Bytes decoded since the last TakeOutput.
    const uint8_t* Output() const { return FOut.get(); }
    size_t OutputSize() const { return FOutLen; }
    void TakeOutput() { FOutLen = 0; }

private:
    enum class TPhase { Fresh, Skip, Scan, Groups };

    void DecodeLines(bool atEnd);
    size_t Step(const uint8_t* s, size_t n, bool final);
    size_t FastGroups(const uint8_t* s, size_t n, uint8_t* out);
    void Reserve(size_t n);

    // Left uninitialised: only bytes read into them are ever looked at.
    std::unique_ptr<char[]> FIn;
    size_t FStart = 0; // first byte not yet decoded
    size_t FEnd = 0;   // end of the bytes read
    size_t FCapacity;
    TKernel FKernel;
    TPhase FPhase = TPhase::Fresh;
    bool FEndFlag = false; // a pad character was met in a group
    bool FEnded = false;
    std::unique_ptr<uint8_t[]> FOut;
    size_t FOutCap = 0;
    size_t FOutLen = 0;
};

// The inner loops. Each decoder takes whole groups of four data characters
// from s[0..n), stops before the first group holding anything else, writes
// three bytes per group taken and returns the number of characters taken.
// The AVX2 ones live in their own file, built for that instruction set and
// called only when the processor has it.
size_t DecodeGroupsScalar(const uint8_t* s, size_t n, uint8_t* out);
size_t DecodeGroupsAvx2(const uint8_t* s, size_t n, uint8_t* out);
size_t EncodeFullLinesScalar(const uint8_t* src, size_t blocks, char* dst, bool uu);
size_t EncodeFullLinesAvx2(const uint8_t* src, size_t blocks, char* dst, bool uu);

} // namespace qxcodec

} // namespace qx
