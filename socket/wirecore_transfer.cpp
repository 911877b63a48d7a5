// TWirecore: the readiness waits, sending, line reading and transactions.
#include <qxnntp/socket/wirecore.h>

#include "bytestream.h"
#include "deflatestream.h"
#include "socketcork.h"
#include "tlsstream.h"

#include <qxnntp/platform/pump.h>
#include <qxnntp/platform/shorttext.h>
#include "wirecore_internal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace qx {

namespace {

// Sends go out, and lines come in, in pieces of at most this many bytes.
constexpr int kChunk = 255;
constexpr int kMaxPeeks = 100;
// SendStream reads its stream this many bytes at a time, and on a plain
// socket sends what its steps gathered once this many bytes are together.
constexpr int64_t kReadAhead = 256 * 1024;
constexpr std::size_t kPlainGatherSize = 64 * 1024;

// SendStream's steps that skip the full write wait: fewer than this many in
// a row. The quick ways of SendStream and ReadLn read the coarse clock (a few
// ms a tick) for every kClockEvery-th step or line.
constexpr uint32_t kQuickStepsMax = 64;
constexpr uint32_t kClockEvery = 8;

int64_t CoarseNowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A command line may carry a password ("AUTHINFO PASS ..."), and a shorter
// line sent later would overwrite only its start: its bytes in the send
// buffer are cleared once it is sent, or has failed to go.
class TWipeWhenSent {
public:
    TWipeWhenSent(char* Bytes, std::size_t Count) : FBytes(Bytes), FCount(Count) {}
    ~TWipeWhenSent() { WipeBytes(FBytes, FCount); }
    TWipeWhenSent(const TWipeWhenSent&) = delete;
    TWipeWhenSent& operator=(const TWipeWhenSent&) = delete;

private:
    char* FBytes;
    std::size_t FCount;
};

} // namespace

void TWirecore::WaitForWrite()
{
    // A socket that takes no request never reports writable: the wait
    // would only end by time-out or cancel, so it fails at once.
    const bool requested = RequestWaitNotification(ws::FD_WRITE);
    WaitForNotification(requested);
    if (FBeenTimedOut)
        throw ESockError("Write Timed Out");
    if (FBeenCanceled)
        throw ESockError("Write Canceled");
    if (!requested || !FNoError)
        throw ESockError("Write Failed");
}

void TWirecore::Write(const std::string& Text)
{
    StatusMessage(2, "Sending");
    // The text goes straight into the send buffer: a temporary copy would
    // leave it in freed memory.
    const std::size_t n = std::min(Text.size(), kShortTextMax);
    std::memcpy(FSendBuffer.data(), Text.data(), n);
    FSendBuffer[n] = '\0';
    const TWipeWhenSent wipe(FSendBuffer.data(), n);
    SendBuffer(FSendBuffer.data(), 0);
}

void TWirecore::WriteLn(const std::string& Text)
{
    StatusMessage(2, "WriteLn");
    // The buffer is sent up to its first zero byte; a text with one is cut
    // there before the line end is added, so that the line still ends and
    // the next command cannot run on into it.
    std::size_t n = std::min({Text.find('\0'), Text.size(), kShortTextMax});
    std::memcpy(FSendBuffer.data(), Text.data(), n);
    if (n < kShortTextMax)
        FSendBuffer[n++] = '\r';
    if (n < kShortTextMax)
        FSendBuffer[n++] = '\n';
    FSendBuffer[n] = '\0';
    const TWipeWhenSent wipe(FSendBuffer.data(), n);
    SendBuffer(FSendBuffer.data(), 0);
}

void TWirecore::SendBuffer(const char* Buffer, uint16_t Length)
{
    StatusMessage(4, "Sending Buffer");
    std::size_t remaining = Length != 0 ? Length : std::strlen(Buffer);
    const char* p = Buffer;
    do {
        WaitForWrite();
        const int n = static_cast<int>(std::min<std::size_t>(remaining, kChunk));
        const int sent = SendBytes(p, n);
        if (sent == ws::SOCKET_ERROR) {
            // Raises unless the socket only would block; then the same bytes
            // go again in the next step.
            CheckSocketError(ws::WSAEWOULDBLOCK);
            continue;
        }
        p += sent;
        remaining -= static_cast<std::size_t>(sent);
    } while (remaining > 0);
    FlushSend();
}

void TWirecore::SendFile(const std::string& FileName)
{
    // The whole name: a path cut to 255 bytes could name another file.
    TFileStream file(FileName, fmOpenRead);
    SendStream(file);
}

void TWirecore::SendStream(TStream& Stream)
{
    Stream.SetPosition(0);
    StatusMessage(2, "Send File");
    FBytesRecvd = 0;
    const int64_t size = Stream.Size();
    if (size > INT32_MAX)
        throw ERangeError();
    FBytesTotal = static_cast<int32_t>(size);
    int64_t pos = 0;
    // The stream is read ahead in large blocks; each step takes its bytes
    // from there. On every way out the stream stands just past what was
    // sent, as if each step had read only its own bytes.
    const std::size_t aheadSize = static_cast<std::size_t>(std::min<int64_t>(std::max<int64_t>(size, 1), kReadAhead));
    std::unique_ptr<char[]> ahead(new char[aheadSize]);
    std::size_t aheadStart = 0, aheadEnd = 0;
    struct TPlaceStream {
        TStream& S;
        const int64_t& Pos;
        const bool& Active;
        ~TPlaceStream()
        {
            if (Active)
                S.SetPosition(Pos);
        }
    };
    bool readAhead = false;
    const TPlaceStream place{Stream, pos, readAhead};
    // On a plain socket the steps are gathered and go out in large sends:
    // a system call per 255 bytes costs far more than the bytes.
    const bool gather = !FTls && !FDeflate;
    const TSocketCork corked(ws::SocketFd(FHandle));
    bool complete = false;
    bool tookAll = false; // the last step went whole: the socket was writable
    uint32_t quickSteps = 0;
    int64_t fullWaitAt = 0;
    do {
        // A step after one that went whole need not wait to learn that the
        // socket takes bytes. The full wait still runs often enough for
        // handlers, Abort, timers and the GUI: for at least every
        // kQuickStepsMax-th step, and whenever the coarse clock has moved on
        // since it last ran. Only what cannot be seen is left out: below
        // ReportLevel 8 the timer's statuses are not reported, and a wait
        // that ends at once cannot time out.
        if (tookAll && !FBeenCanceled && FReportLevel < 8 && FTimeOut >= 0 && ++quickSteps < kQuickStepsMax
            && (quickSteps % kClockEvery != 0 || CoarseNowNs() == fullWaitAt)) {
            FBeenTimedOut = false; // as TimerOn leaves it
        } else {
            WaitForWrite();
            quickSteps = 0;
            fullWaitAt = CoarseNowNs();
        }
        const bool last = !(size > pos + kChunk);
        const int n = last ? static_cast<int>(size - pos) : kChunk;
        if (aheadEnd - aheadStart < static_cast<std::size_t>(n)) {
            const std::size_t kept = aheadEnd - aheadStart;
            std::memmove(ahead.get(), ahead.get() + aheadStart, kept);
            const int64_t want = std::min<int64_t>(static_cast<int64_t>(aheadSize - kept), size - pos - static_cast<int64_t>(kept));
            readAhead = true;
            Stream.ReadBuffer(ahead.get() + kept, want);
            aheadStart = 0;
            aheadEnd = kept + static_cast<std::size_t>(want);
        }
        const char* chunk = ahead.get() + aheadStart;
        int sent = gather ? GatherBytes(chunk, n) : SendBytes(chunk, n);
        if (sent == ws::SOCKET_ERROR)
            sent = 0;
        tookAll = sent == n;
        if (tookAll && last)
            complete = true;
        aheadStart += static_cast<std::size_t>(sent); // the rest goes in a later step
        pos += sent;
        FBytesRecvd += sent;
        if (OnPacketRecvd)
            OnPacketRecvd(this);
    } while (!complete && !FBeenCanceled && !FBeenTimedOut);
    // What is gathered goes now; after a cancel only what goes at once, the
    // rest before the next read or write.
    if (SendPending())
        FlushSend(complete);
}

int TWirecore::GatherBytes(const char* Buffer, int Length)
{
    const std::size_t n = static_cast<std::size_t>(Length);
    if (FSendGather.size() + n > kPlainGatherSize) {
        // Full: what the socket takes now goes; a step that still finds no
        // room sent nothing, and the next step waits for the socket.
        FlushSend(false);
        if (FSendGather.size() + n > kPlainGatherSize)
            return 0;
    }
    if (FSendGather.capacity() < kPlainGatherSize)
        FSendGather.reserve(kPlainGatherSize);
    FSendGather.insert(FSendGather.end(), Buffer, Buffer + n);
    return Length;
}

int TWirecore::FillReadBuffer()
{
    TReadBuffer& b = *FRead;
    if (b.Eof)
        return 0;
    if (b.Start > 0 && b.Data.size() - b.End < 4096) {
        // Only the start of a line is ever left over; move it to the front.
        std::memmove(b.Data.data(), b.Data.data() + b.Start, b.Size());
        b.End -= b.Start;
        b.Start = 0;
    }
    const int room = static_cast<int>(b.Data.size() - b.End);
    if (room == 0)
        return -1; // a full buffer: nothing to take now
    const int got = Stream().Read(b.Data.data() + b.End, room);
    if (got > 0) {
        // The socket layer decides when our ACKs go out at once.
        b.End += static_cast<std::size_t>(got);
        return got;
    }
    if (got == 0) {
        b.Eof = true;
        return 0;
    }
    if (got == TByteStream::kFailed && FDeflate && FDeflate->Corrupt())
        FailCompression();
    return got == TByteStream::kWouldBlock ? -1 : -2;
}

void TWirecore::SendWithoutWaiting(std::string_view Text)
{
    if (!FConnected || Text.empty() || (FTls && !FTls->Established()))
        return;
    const int n = static_cast<int>(std::min<std::size_t>(Text.size(), INT_MAX));
    try {
        if (FDeflate) {
            // Write compresses all of it, or refuses when much output
            // waits already; the flush sends what goes now.
            if (FDeflate->Write(Text.data(), n) > 0)
                FlushCompressed(false);
        } else if (FTls) {
            // Behind whatever is gathered, so that the order holds.
            FSendGather.insert(FSendGather.end(), Text.data(), Text.data() + n);
            FlushSend(false);
        } else {
            [[maybe_unused]] const ssize_t sent =
                ::send(ws::SocketFd(FHandle), Text.data(), static_cast<std::size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
    } catch (const ESockError&) {
        // A broken connection: the line was only ever sent if it could be.
    }
}

int TWirecore::PeekUnread(char* Buf, int Len)
{
    if (FRead->Size() == 0) {
        int got;
        try {
            got = FillReadBuffer();
        } catch (const ESockError&) {
            return -2; // a corrupt compressed stream: the socket is closed already
        }
        if (got <= 0)
            return got;
    }
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(Len, 0)), FRead->Size());
    std::memcpy(Buf, FRead->Begin(), n);
    return static_cast<int>(n);
}

void TWirecore::ReadPass(bool WaitForData, int MaxWaitMs)
{
    // Bytes that TLS holds already would never wake a wait on the socket.
    if (WaitForData && FTls && FTls->HasPending())
        WaitForData = false;
    // Nor would bytes that zlib holds inflated or ready to inflate.
    if (WaitForData && FDeflate && FDeflate->HasPending())
        WaitForData = false;
    if (WaitForData)
        ProcessMessages(ws::SocketFd(FHandle), MaxWaitMs);
    else
        ProcessMessages(-1, 0);
}

void TWirecore::WaitForRead()
{
    // What a cancelled SendStream left gathered goes before we wait for
    // the answer to it.
    if (SendPending())
        FlushSend();
    TimerOn();
    try {
        bool ready = false;
        do {
            // The 1-byte peek: bytes in the buffer, or a read that brings
            // some or finds the peer closed.
            int got = 1;
            if (FRead->Size() == 0)
                got = FillReadBuffer();
            if (got == -2) {
                // The read that follows reports the failure as an empty line.
                TimerOff();
                return;
            }
            ready = got >= 0;
            ReadPass(!ready, kPumpSliceMs);
        } while (!ready && !FBeenCanceled && !FBeenTimedOut);
    } catch (...) {
        TimerOff();
        throw;
    }
    TimerOff();
    if (FBeenTimedOut)
        throw ESockError("Read Timed Out");
    if (FBeenCanceled)
        throw ESockError("Read Canceled");
}

namespace {

// A whole line that is already in the receive buffer is handed over without
// the wait (no timer, no pump pass), which costs far more than the line. The
// full path still runs often enough for handlers, Abort, timers and the GUI:
// for at least every kQuickLinesMax-th line, and as soon as the coarse clock
// (a few ms a tick) has moved on since it last ran; the clock is read for
// every kClockEvery-th line only.
constexpr uint32_t kQuickLinesMax = 64;

} // namespace

std::string TWirecore::ReadLn()
{
    return std::string(ReadLnView());
}

std::string_view TWirecore::ReadLnView()
{
    TReadBuffer& b = *FRead;
    // The quick way leaves out only what cannot be seen: below ReportLevel 8
    // the timer's statuses are not reported, and a wait that ends at once
    // cannot time out. A set cancel flag ("Read Canceled" even with data
    // waiting), a negative TimeOut (which TimerOn refuses) and a line that
    // is not whole yet take the full path.
    if (!FBeenCanceled && FReportLevel < 8 && FTimeOut >= 0 && b.Size() > 0 && ++FQuickLines < kQuickLinesMax
        && (FQuickLines % kClockEvery != 0 || CoarseNowNs() == FFullReadAt)) {
        const std::size_t n = std::min<std::size_t>(b.Size(), kChunk);
        if (const void* lf = std::memchr(b.Begin(), '\n', n)) {
            const std::size_t take = static_cast<std::size_t>(static_cast<const char*>(lf) - b.Begin()) + 1;
            const std::string_view line(b.Begin(), take);
            b.Consume(take);
            FBeenTimedOut = false; // as TimerOn leaves it
            return line;
        }
    }
    FQuickLines = 0;
    FFullReadAt = CoarseNowNs();

    WaitForRead();
    std::size_t n = 0; // bytes peeked
    std::size_t p = 0; // 1-based position of the first LF among them
    for (int peek = 1;; ++peek) {
        // The peek of up to 255 bytes, served from the buffer; the kernel is
        // asked only when the buffer cannot answer.
        n = std::min<std::size_t>(b.Size(), kChunk);
        const void* lf = std::memchr(b.Begin(), '\n', n);
        bool fresh = false;
        if (!lf && n < kChunk && !b.Eof) {
            fresh = FillReadBuffer() > 0;
            if (b.Size() == 0 && !b.Eof)
                return {}; // the peek failed
            n = std::min<std::size_t>(b.Size(), kChunk);
            lf = fresh ? std::memchr(b.Begin(), '\n', n) : nullptr;
        }
        p = lf ? static_cast<const char*>(lf) - b.Begin() + 1 : 0;
        // Wait for more bytes only when they are what the next peek needs.
        const bool needMore = p == 0 && n < kChunk && !b.Eof;
        ReadPass(needMore && !fresh, kReadPeekWaitMs);
        if (n == kChunk || p > 0 || FBeenCanceled || peek == kMaxPeeks)
            break;
    }
    std::size_t take = p;
    if (p == 0) {
        // Whatever is there now, up to 255 bytes; but never past a line end
        // that arrived meanwhile, so that the next line stays whole.
        if (b.Size() < kChunk && !b.Eof)
            FillReadBuffer();
        take = std::min<std::size_t>(b.Size(), kChunk);
        if (const void* lf = std::memchr(b.Begin(), '\n', take))
            take = static_cast<const char*>(lf) - b.Begin() + 1;
    }
    const std::string_view line(b.Begin(), take);
    b.Consume(take);
    return line;
}

std::string_view TWirecore::ReadLinesView(std::size_t Max, char Stop)
{
    TReadBuffer& b = *FRead;
    // The quick path's conditions. A run counts as one step of the quick
    // path: it takes only what the receive buffer holds, and the buffer is
    // filled by the full path alone, so at most a buffer's bytes go by
    // between two full paths, however short their lines.
    if (FBeenCanceled || FReportLevel >= 8 || FTimeOut < 0 || b.Size() == 0 || FQuickLines + 1 >= kQuickLinesMax)
        return {};
    if (CoarseNowNs() != FFullReadAt) {
        FQuickLines = kQuickLinesMax - 1; // the next ReadLnView takes the full path
        return {};
    }
    const char* p = b.Begin();
    const std::size_t n = std::min(b.Size(), Max);
    std::size_t at = 0;
    while (at < n && p[at] != Stop) {
        const void* lf = std::memchr(p + at, '\n', std::min<std::size_t>(n - at, kChunk));
        if (!lf)
            break;
        at = static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1;
    }
    if (at == 0)
        return {};
    ++FQuickLines;
    FBeenTimedOut = false; // as TimerOn leaves it
    const std::string_view run(p, at);
    b.Consume(at);
    return run;
}

std::string TWirecore::Transaction(const std::string& Command)
{
    FReplyNumber = 0;
    WriteLn(Command);
    const std::string reply = ReadLn();
    FTransactionReply = ShortText(reply);
    if (!reply.empty()) {
        StatusMessage(1, reply);
        // The leading decimal digits, at most 10 of them.
        int64_t value = 0;
        int digits = 0;
        while (digits < 10 && digits < static_cast<int>(reply.size()) && reply[digits] >= '0' &&
               reply[digits] <= '9') {
            value = value * 10 + (reply[digits] - '0');
            ++digits;
        }
        if (digits > 0) {
            if (value > INT32_MAX)
                value = 0; // not a valid 32-bit number
            if (value > INT16_MAX)
                throw ERangeError();
            FReplyNumber = static_cast<int16_t>(value);
        }
    }
    return reply;
}

} // namespace qx
