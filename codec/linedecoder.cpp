// The base64 line decoder. Per line: lines of two characters or fewer and
// lines starting "====" are skipped; a leading scan passes over characters
// that are not data, and a CR, LF or "=" met there ends decoding at once;
// then groups of four characters give up to three bytes, a "=" in a group's
// third or fourth place sets the end flag, and decoding stops after the line
// on which the flag was set.
//
// Runs of whole data groups go through the fast kernels; every other
// position takes one step of the plain algorithm, so each line gives exactly
// what the plain algorithm gives.
//
// A line may arrive in several pieces. A piece that is not known to be the
// end of its line is decoded only where the result cannot depend on where
// the line ends: a step at position i is taken only while four known
// characters remain from i.
#include "base64lines.h"

#include <algorithm>
#include <cstring>

namespace qx {

namespace qxcodec {

namespace {
constexpr size_t kMinCapacity = 16;
}

TLineDecoder::TLineDecoder(size_t capacity, TKernel kernel)
    : FCapacity(std::max(capacity, kMinCapacity)),
      FKernel(kernel == TKernel::Best && HaveAvx2() ? TKernel::Best : TKernel::Scalar)
{
    FIn.reset(new char[FCapacity]);
    FOutCap = FCapacity - FCapacity / 4 + 64;
    FOut.reset(new uint8_t[FOutCap]);
}

char* TLineDecoder::Space(size_t& room)
{
    room = FCapacity - FEnd;
    return FIn.get() + FEnd;
}

bool TLineDecoder::Commit(size_t count)
{
    if (FEnded)
        return false;
    FEnd += std::min(count, FCapacity - FEnd);
    DecodeLines(false);
    return !FEnded;
}

void TLineDecoder::Finish()
{
    if (!FEnded)
        DecodeLines(true);
    FEnded = true;
}

void TLineDecoder::Reserve(size_t n)
{
    if (FOutCap - FOutLen >= n)
        return;
    size_t cap = std::max(FOutLen + n, 2 * FOutCap);
    std::unique_ptr<uint8_t[]> grown(new uint8_t[cap]);
    std::memcpy(grown.get(), FOut.get(), FOutLen);
    FOut = std::move(grown);
    FOutCap = cap;
}

void TLineDecoder::DecodeLines(bool atEnd)
{
    const uint8_t* buf = reinterpret_cast<const uint8_t*>(FIn.get());
    while (!FEnded) {
        const uint8_t* p = buf + FStart;
        size_t avail = FEnd - FStart;
        const void* lf = std::memchr(p, '\n', avail);
        if (lf) {
            size_t len = static_cast<size_t>(static_cast<const uint8_t*>(lf) - p);
            size_t lineLen = len > 0 && p[len - 1] == '\r' ? len - 1 : len;
            Step(p, lineLen, true);
            FStart += len + 1;
            FPhase = TPhase::Fresh;
            if (FEndFlag)
                FEnded = true;
            continue;
        }
        if (atEnd) {
            // The last line had no line end; a CR before the end of the file
            // is dropped as if a line end followed it.
            if (avail > 0)
                Step(p, p[avail - 1] == '\r' ? avail - 1 : avail, true);
            FStart = FEnd;
            FEnded = true;
            break;
        }
        // The line goes on beyond the buffer. Once it fills half of it,
        // decode what is safe now, so that the buffer never has to grow. A
        // CR at the very end may still turn out to be part of a line end.
        if (avail > FCapacity / 2)
            FStart += Step(p, p[avail - 1] == '\r' ? avail - 1 : avail, false);
        break;
    }
    if (FEnded) {
        FStart = FEnd = 0;
    } else if (FStart > 0) {
        std::memmove(FIn.get(), FIn.get() + FStart, FEnd - FStart);
        FEnd -= FStart;
        FStart = 0;
    }
}

size_t TLineDecoder::FastGroups(const uint8_t* s, size_t n, uint8_t* out)
{
#if defined(QX_CODEC_AVX2)
    if (FKernel == TKernel::Best)
        return DecodeGroupsAvx2(s, n, out);
#endif
    return DecodeGroupsScalar(s, n, out);
}

// Decodes s[0..n), the not yet decoded characters of the current line. When
// final is false the line holds at least these n characters and maybe more.
// Returns how many characters were used; the caller hands the rest in again.
size_t TLineDecoder::Step(const uint8_t* s, size_t n, bool final)
{
    if (FPhase == TPhase::Fresh) {
        if (!final && n < 4)
            return 0;
        bool skip = (final && n <= 2) || (n >= 4 && std::memcmp(s, "====", 4) == 0);
        FPhase = skip ? TPhase::Skip : TPhase::Scan;
    }
    if (FPhase == TPhase::Skip)
        return n;

    // "Before the line's last character" when the end is known; otherwise
    // four known characters ahead, which is at least as strict.
    auto more = [&](size_t i) { return final ? i + 1 < n : i + 4 <= n; };

    size_t i = 0;
    if (FPhase == TPhase::Scan) {
        for (;;) {
            if (!more(i))
                return final ? n : i;
            uint8_t c = s[i];
            if (DecodeValue(c) < 64)
                break;
            if (c == '\r' || c == '\n' || c == '=') {
                FEnded = true;
                return i;
            }
            ++i;
        }
        FPhase = TPhase::Groups;
    }

    Reserve(n - n / 4 + 8);
    uint8_t* o = FOut.get() + FOutLen;
    while (more(i)) {
        size_t took = FastGroups(s + i, n - i, o);
        i += took;
        o += took / 4 * 3;
        if (!more(i))
            break;
        uint8_t c1 = DecodeValue(s[i]);
        if (c1 == kInvalid) {
            ++i;
            continue;
        }
        // Values are used as they stand, pad and invalid ones included.
        uint8_t c2 = DecodeValue(s[i + 1]);
        *o++ = static_cast<uint8_t>(c1 << 2 | c2 >> 4);
        // A group cut short by the line's end gives only the bytes that its
        // characters fully determine.
        if (i + 2 >= n) {
            i = n;
            break;
        }
        if (s[i + 2] == '=') {
            FEndFlag = true;
            i += 3;
            continue;
        }
        uint8_t c3 = DecodeValue(s[i + 2]);
        *o++ = static_cast<uint8_t>(c2 << 4 | c3 >> 2);
        if (i + 3 >= n) {
            i = n;
            break;
        }
        if (s[i + 3] == '=') {
            FEndFlag = true;
            i += 3;
            continue;
        }
        *o++ = static_cast<uint8_t>(c3 << 6 | DecodeValue(s[i + 3]));
        i += 4;
    }
    FOutLen = static_cast<size_t>(o - FOut.get());
    return final ? n : i;
}

} // namespace qxcodec

} // namespace qx
