// TWirecore: TLS over the connection, and the send gathering it needs.
#include <qxnntp/socket/wirecore.h>

#include <qxnntp/platform/pump.h>
#include "bytestream.h"
#include "deflatestream.h"
#include "tlsstream.h"
#include "wirecore_internal.h"

#include <cstring>

namespace qx {

namespace {

// What the gather buffer holds before it is sent: one full TLS record.
constexpr std::size_t kGatherSize = 16 * 1024;

} // namespace

bool TWirecore::TLSActive() const
{
    return FTls && FTls->Established();
}

bool TWirecore::TLSCertificatePinned() const
{
    return TLSActive() && FTls->AcceptedByPin();
}

std::string TWirecore::TLSProtocol() const
{
    return TLSActive() ? FTls->Protocol() : std::string();
}

TByteStream& TWirecore::Stream()
{
    if (FDeflate)
        return *FDeflate;
    if (FTls)
        return *FTls;
    return *FPlain;
}

void TWirecore::FailTLS(std::string Text)
{
    // Nothing more goes to the server, not even close_notify: after a
    // failed handshake nothing it would read can be trusted.
    FTls.reset();
    WipeGather();
    ResetSocket();
    throw ESockError(Text);
}

void TWirecore::StartTLS()
{
    if (!FConnected)
        throw ESockError("Not connected");
    if (FTls)
        throw ESockError("TLS already active");
    if (FDeflate)
        throw ESockError("TLS after compression");
    StatusMessage(2, "Starting TLS");
    // Bytes that came in clear before the handshake were not sent by the
    // TLS peer (its first bytes answer ours): dropped, so that nothing
    // injected there is read as part of the secured conversation.
    ClearReadBuffer();
    TTlsStream::TSettings settings;
    settings.Verify = FTLSVerify;
    settings.CAFile = FTLSCAFile;
    settings.ServerName = !FTLSServerName.empty() ? FTLSServerName : !FAltHost.empty() ? FAltHost : FHost;
    settings.PinnedSHA256 = FTLSPinnedSHA256;
    FTLSPeerSHA256.clear();
    FTls = std::make_unique<TTlsStream>(*FPlain, settings);
    TimerOn();
    try {
        for (;;) {
            if (FBeenCanceled)
                FailTLS("TLS handshake failed: canceled");
            if (FBeenTimedOut)
                FailTLS("TLS handshake failed: timed out");
            const int r = FTls->Handshake();
            // Kept past the teardown of a failure, for the caller to show.
            FTLSPeerSHA256 = FTls->PeerSHA256();
            if (r == 1)
                break;
            if (r == TByteStream::kFailed)
                FailTLS(FTls->Error());
            if (FTls->WantsWrite()) {
                const bool requested = RequestWaitNotification(ws::FD_WRITE);
                if (requested)
                    PumpUntilSignalled();
                WithdrawNotifications();
                if (!requested)
                    FailTLS("TLS handshake failed: connection broken");
            } else {
                ReadPass(true, kPumpSliceMs);
            }
        }
    } catch (...) {
        TimerOff();
        throw;
    }
    TimerOff();
    const std::string name = settings.ServerName;
    StatusMessage(8, "TLS " + FTls->Protocol() + " established, " +
                         (FTls->AcceptedByPin() ? std::string("certificate pinned")
                          : FTLSVerify          ? "certificate of " + name + " verified"
                                                : "certificate not verified"));
}

int TWirecore::SendBytes(const char* Buffer, int Length)
{
    if (FDeflate)
        return SendCompressed(Buffer, Length);
    if (!FTls) {
        // What a canceled SendStream left gathered goes first.
        if (!FSendGather.empty())
            FlushSend();
        return ws::send(FHandle, Buffer, Length, 0);
    }
    if (!TLSActive())
        throw ESockError("Write Failed");
    if (FSendGather.size() + static_cast<std::size_t>(Length) > kGatherSize)
        FlushSend();
    FSendGather.insert(FSendGather.end(), Buffer, Buffer + Length);
    if (FSendGather.size() >= kGatherSize)
        FlushSend();
    return Length;
}

void TWirecore::FlushSend(bool Wait)
{
    if (FDeflate) {
        FlushCompressed(Wait);
        return;
    }
    std::size_t done = 0;
    struct TWipe {
        TWirecore& W;
        std::size_t& Done;
        ~TWipe()
        {
            // What went is wiped (it may have held a password); the rest
            // stays for the next flush.
            std::vector<char>& g = W.FSendGather;
            const std::size_t n = g.size();
            if (n == 0)
                return;
            std::memmove(g.data(), g.data() + Done, n - Done);
            WipeBytes(g.data() + (n - Done), Done);
            g.resize(n - Done);
        }
    } wipe{*this, done};
    // Gathered over TLS, or by SendStream on the plain socket.
    TByteStream& out = FTls ? static_cast<TByteStream&>(*FTls) : *FPlain;
    while (done < FSendGather.size()) {
        const int n = out.Write(FSendGather.data() + done, static_cast<int>(FSendGather.size() - done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == TByteStream::kFailed) {
            // The connection is broken: what is left would never arrive.
            done = 0;
            WipeGather();
            throw ESockError("Write Failed");
        }
        if (!Wait)
            return;
        WaitToWriteOn(out);
    }
}

void TWirecore::WipeGather()
{
    if (FSendGather.empty())
        return;
    WipeBytes(FSendGather.data(), FSendGather.size());
    FSendGather.clear();
}

void TWirecore::WaitToWriteOn(TByteStream& Blocked)
{
    if (Blocked.WantsWrite()) {
        WaitForWrite();
        return;
    }
    // TLS wants to read before it can write on (a key update).
    TimerOn();
    ReadPass(true, kPumpSliceMs);
    TimerOff();
    if (FBeenCanceled)
        throw ESockError("Write Canceled");
}

} // namespace qx
