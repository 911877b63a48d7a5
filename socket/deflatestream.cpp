// Raw deflate over a lower byte stream (RFC 8054).
#include "deflatestream.h"

#include <zlib.h>

#include <cstring>

namespace qx {

namespace {

// RFC 8054 2.2.2: raw deflate, without the zlib header and checksum.
constexpr int kWindowBits = -15;
// The most bytes asked of the lower stream in one read.
constexpr std::size_t kInChunk = 64 * 1024;
// Compressed output that may wait for the lower stream before Write says
// "would block": bounds what a stalled server makes us hold.
constexpr std::size_t kOutHigh = 256 * 1024;

} // namespace

struct TDeflateStream::TZ {
    z_stream In{};
    z_stream Out{};
    bool InReady = false;
    bool OutReady = false;
    ~TZ()
    {
        if (InReady)
            inflateEnd(&In);
        if (OutReady)
            deflateEnd(&Out);
    }
};

TDeflateStream::TDeflateStream(TByteStream& Lower) : FLower(Lower), FZ(std::make_unique<TZ>())
{
    FZ->InReady = inflateInit2(&FZ->In, kWindowBits) == Z_OK;
    FZ->OutReady = deflateInit2(&FZ->Out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (!FZ->InReady || !FZ->OutReady) {
        SetCorrupt("zlib could not be initialised");
        FDeflateBroken = true;
    }
}

TDeflateStream::~TDeflateStream() = default;

void TDeflateStream::SetCorrupt(const char* Reason)
{
    if (FCorrupt)
        return;
    FCorrupt = true;
    FError = std::string("Compressed stream is corrupt: ") + (Reason && *Reason ? Reason : "invalid data");
}

void TDeflateStream::Preload(const char* Buf, std::size_t Len)
{
    FIn.insert(FIn.end(), Buf, Buf + Len);
    FWireIn += Len;
    FMoreOut = FMoreOut || Len > 0;
}

bool TDeflateStream::HasPending() const
{
    // Inflated bytes may be waiting only when the last inflate ran out of
    // room (or input was preloaded); bytes the lower stream holds (TLS)
    // would not wake a wait on the socket either.
    return FMoreOut || FCorrupt || FLower.HasPending();
}

int TDeflateStream::Read(char* Buf, int Len)
{
    if (FCorrupt)
        return kFailed;
    if (Len <= 0)
        return 0;
    for (;;) {
        const std::size_t avail = FIn.size() - FInStart;
        if (avail > 0 || FMoreOut) {
            if (FEnded) {
                // RFC 8054: compression lasts to the end of the connection;
                // bytes after a final block cannot be read.
                SetCorrupt("data after the end of the stream");
                return kFailed;
            }
            z_stream& z = FZ->In;
            z.next_in = reinterpret_cast<Bytef*>(FIn.data() + FInStart);
            z.avail_in = static_cast<uInt>(avail);
            z.next_out = reinterpret_cast<Bytef*>(Buf);
            z.avail_out = static_cast<uInt>(Len);
            const int r = inflate(&z, Z_SYNC_FLUSH);
            const int produced = Len - static_cast<int>(z.avail_out);
            FInStart += avail - z.avail_in;
            if (FInStart == FIn.size()) {
                FIn.clear();
                FInStart = 0;
            }
            FMoreOut = z.avail_out == 0;
            FPlainIn += static_cast<uint64_t>(produced);
            if (r == Z_STREAM_END) {
                FEnded = true;
                FMoreOut = false;
                if (FInStart < FIn.size() && produced == 0) {
                    SetCorrupt("data after the end of the stream");
                    return kFailed;
                }
            } else if (r != Z_OK && r != Z_BUF_ERROR) {
                SetCorrupt(z.msg);
                // What came before the fault is handed over first.
                return produced > 0 ? produced : kFailed;
            }
            if (produced > 0)
                return produced;
        }
        if (FEnded || FLowerClosed)
            return 0;
        if (FInStart > 0) {
            FIn.erase(FIn.begin(), FIn.begin() + static_cast<std::ptrdiff_t>(FInStart));
            FInStart = 0;
        }
        const std::size_t had = FIn.size();
        FIn.resize(had + kInChunk);
        const int got = FLower.Read(FIn.data() + had, static_cast<int>(kInChunk));
        FIn.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
        if (got == 0) {
            // A close in the middle of a block leaves its bytes unread:
            // the peer is gone either way.
            FLowerClosed = true;
            return 0;
        }
        if (got < 0)
            return got;
        FWireIn += static_cast<uint64_t>(got);
    }
}

bool TDeflateStream::Deflate(const char* Buf, std::size_t Len, int FlushMode)
{
    if (FDeflateBroken)
        return false;
    z_stream& z = FZ->Out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Buf));
    z.avail_in = static_cast<uInt>(Len);
    if (FOutStart > 0 && FOutStart == FOut.size()) {
        FOut.clear();
        FOutStart = 0;
    }
    do {
        const std::size_t had = FOut.size();
        const std::size_t room = deflateBound(&z, z.avail_in) + 64;
        FOut.resize(had + room);
        z.next_out = reinterpret_cast<Bytef*>(FOut.data() + had);
        z.avail_out = static_cast<uInt>(room);
        const int r = deflate(&z, FlushMode);
        FOut.resize(had + (room - z.avail_out));
        if (r == Z_STREAM_ERROR) {
            FDeflateBroken = true;
            return false;
        }
        if (z.avail_out != 0 && z.avail_in == 0)
            break;
    } while (true);
    return true;
}

int TDeflateStream::SendOutput()
{
    FWantsWrite = false;
    while (FOutStart < FOut.size()) {
        const int n = FLower.Write(FOut.data() + FOutStart, static_cast<int>(FOut.size() - FOutStart));
        if (n > 0) {
            FOutStart += static_cast<std::size_t>(n);
            FWireOut += static_cast<uint64_t>(n);
            continue;
        }
        if (n == kWouldBlock) {
            FWantsWrite = FLower.WantsWrite();
            return kWouldBlock;
        }
        return kFailed;
    }
    FOut.clear();
    FOutStart = 0;
    return 1;
}

int TDeflateStream::Write(const char* Buf, int Len)
{
    FWantsWrite = false;
    if (Len <= 0)
        return 0;
    if (FOut.size() - FOutStart > kOutHigh) {
        const int r = SendOutput();
        if (r == kFailed)
            return kFailed;
        if (FOut.size() - FOutStart > kOutHigh)
            return kWouldBlock;
    }
    if (!Deflate(Buf, static_cast<std::size_t>(Len), Z_NO_FLUSH))
        return kFailed;
    FPlainOut += static_cast<uint64_t>(Len);
    FNeedFlush = true;
    // What deflate let out so far may go now; the rest with the flush.
    if (FOut.size() - FOutStart >= kInChunk && SendOutput() == kFailed)
        return kFailed;
    return Len;
}

int TDeflateStream::Flush()
{
    if (FNeedFlush) {
        // RFC 8054 2.2.2: a sync flush ends each write, so that the
        // server can inflate the whole command now.
        if (!Deflate(nullptr, 0, Z_SYNC_FLUSH))
            return kFailed;
        FNeedFlush = false;
    }
    return SendOutput();
}

} // namespace qx
