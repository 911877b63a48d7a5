#pragma once
// Compression (RFC 8054 COMPRESS DEFLATE) over a lower byte stream, the
// plain socket or TLS: raw deflate (no zlib header, window bits -15) both
// ways. What is written is compressed as it comes and goes out with a sync
// flush when the caller says a write is complete (Flush), so that every
// command reaches the server whole; what is read is inflated as it comes.
#include "bytestream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qx {

class TDeflateStream : public TByteStream {
public:
    explicit TDeflateStream(TByteStream& Lower);
    ~TDeflateStream() override;
    TDeflateStream(const TDeflateStream&) = delete;
    TDeflateStream& operator=(const TDeflateStream&) = delete;

    // Bytes that came from the lower stream before this one was made, but
    // belong to the compressed stream: inflated first.
    void Preload(const char* Buf, std::size_t Len);

    // Inflated bytes: >0, 0 when the peer has closed (or ended its stream),
    // kWouldBlock, or kFailed (the lower stream failed, or the compressed
    // stream is corrupt: see Corrupt and Error).
    int Read(char* Buf, int Len) override;
    // Compresses all of Buf and sends what the lower stream takes now.
    // kWouldBlock only when much compressed output is waiting already.
    int Write(const char* Buf, int Len) override;
    // Ends the compressed block with a sync flush and sends everything
    // compressed: 1 when all is sent, or kWouldBlock / kFailed.
    int Flush();
    // Bytes written that have not all gone to the lower stream (a sync
    // flush is due, or compressed bytes wait).
    bool HasOutput() const { return FNeedFlush || FOutStart < FOut.size(); }
    bool HasPending() const override;
    bool WantsWrite() const override { return FWantsWrite; }

    bool Corrupt() const { return FCorrupt; }
    // "Compressed stream is corrupt: REASON" once Corrupt.
    const std::string& Error() const { return FError; }
    // Byte counts on both sides of the compression, for status reports.
    uint64_t PlainIn() const { return FPlainIn; }
    uint64_t WireIn() const { return FWireIn; }
    uint64_t PlainOut() const { return FPlainOut; }
    uint64_t WireOut() const { return FWireOut; }

private:
    struct TZ;
    // Runs deflate over the input with Flush, appending to FOut.
    bool Deflate(const char* Buf, std::size_t Len, int FlushMode);
    int SendOutput();
    void SetCorrupt(const char* Reason);

    TByteStream& FLower;
    std::unique_ptr<TZ> FZ;
    std::vector<char> FIn; // compressed bytes received, FInStart.. not inflated yet
    std::size_t FInStart = 0;
    std::vector<char> FOut; // compressed bytes to send, FOutStart.. not sent yet
    std::size_t FOutStart = 0;
    bool FMoreOut = false;     // the last inflate filled its output: more may be there
    bool FNeedFlush = false;   // written since the last sync flush
    bool FWantsWrite = false;
    bool FEnded = false;       // the peer's stream had its final block
    bool FLowerClosed = false;
    bool FCorrupt = false;
    bool FDeflateBroken = false;
    std::string FError;
    uint64_t FPlainIn = 0, FWireIn = 0, FPlainOut = 0, FWireOut = 0;
};

} // namespace qx
