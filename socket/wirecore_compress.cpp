// TWirecore: compression (RFC 8054) over the connection, plain or TLS.
#include <qxnntp/socket/wirecore.h>

#include <qxnntp/platform/pump.h>
#include "bytestream.h"
#include "deflatestream.h"
#include "tlsstream.h"
#include "wirecore_internal.h"

namespace qx {

bool TWirecore::CompressionActive() const
{
    return FDeflate != nullptr;
}

uint64_t TWirecore::CompressedBytesIn() const
{
    return FDeflate ? FDeflate->WireIn() : 0;
}

uint64_t TWirecore::DecompressedBytesIn() const
{
    return FDeflate ? FDeflate->PlainIn() : 0;
}

void TWirecore::StartCompression()
{
    if (!FConnected)
        throw ESockError("Not connected");
    if (FDeflate)
        throw ESockError("Compression already active");
    // What was written before goes as it was meant: uncompressed.
    if (!FSendGather.empty())
        FlushSend();
    StatusMessage(2, "Starting compression");
    FDeflate = std::make_unique<TDeflateStream>(FTls ? static_cast<TByteStream&>(*FTls) : *FPlain);
    // The server compresses from the byte after its reply: whatever of
    // that arrived with the reply is the compressed stream's start.
    if (FRead->Size() > 0) {
        FDeflate->Preload(FRead->Begin(), FRead->Size());
        FRead->Consume(FRead->Size());
    }
}

void TWirecore::FailCompression()
{
    const std::string text = FDeflate->Error();
    // Nothing read from here on can be trusted, and nothing more is sent.
    FDeflate.reset();
    ResetSocket();
    throw ESockError(text);
}

int TWirecore::SendCompressed(const char* Buffer, int Length)
{
    if (Length <= 0)
        return 0; // an empty Write: nothing to compress
    for (;;) {
        const int n = FDeflate->Write(Buffer, Length);
        if (n > 0)
            return n;
        if (n == TByteStream::kFailed)
            throw ESockError("Write Failed");
        // Much compressed output waits for a server that does not read:
        // the write waits as a plain one does, with its time-out.
        FlushCompressed(true);
    }
}

void TWirecore::FlushCompressed(bool Wait)
{
    for (;;) {
        const int r = FDeflate->Flush();
        if (r == 1)
            return;
        if (r == TByteStream::kFailed)
            throw ESockError("Write Failed");
        if (!Wait)
            return;
        WaitToWriteOn(*FDeflate);
    }
}

bool TWirecore::SendPending() const
{
    return !FSendGather.empty() || (FDeflate && FDeflate->HasOutput());
}

} // namespace qx
