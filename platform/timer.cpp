#include <qxnntp/platform/timer.h>

#include <qxnntp/platform/pump.h>

namespace qx {

namespace {
constexpr int64_t kMs = 1000000;
}

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) { Restart(); }

TTimer::~TTimer()
{
    if (FTimerId)
        EventCore().CancelTimer(FTimerId);
}

void TTimer::SetEnabled(bool v)
{
    FEnabled = v;
    Restart();
}

void TTimer::SetInterval(uint32_t v)
{
    FInterval = v;
    Restart();
}

void TTimer::Restart()
{
    if (!FEnabled || FInterval == 0) {
        // The armed core timer, if any, finds the timer stopped and lapses.
        FDueNs = 0;
        return;
    }
    FDueNs = TEventCore::NowNs() + static_cast<int64_t>(FInterval) * kMs;
    if (FTimerId == 0 || FArmedNs > FDueNs)
        Arm(FDueNs);
}

void TTimer::Arm(int64_t dueNs)
{
    TEventCore& core = EventCore();
    if (FTimerId)
        core.CancelTimer(FTimerId);
    FArmedNs = dueNs;
    FTimerId = core.AddTimerAt(dueNs, [this] { Expired(); });
}

void TTimer::Expired()
{
    FTimerId = 0;
    if (FDueNs == 0)
        return;
    int64_t now = TEventCore::NowNs();
    if (now < FDueNs) {
        // Restarted since this was armed: wait for the rest of the period.
        Arm(FDueNs);
        return;
    }
    // The next period is armed before the handler runs, because the handler
    // may free this timer; after the call no member is touched.
    FDueNs = now + static_cast<int64_t>(FInterval) * kMs;
    Arm(FDueNs);
    if (OnTimer) {
        auto handler = OnTimer;
        handler(this);
    }
}

} // namespace qx
