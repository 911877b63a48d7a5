#pragma once
// TTimer: fires OnTimer every Interval ms while Enabled, from the pump.
// Setting Interval or Enabled restarts the period. Interval 0 runs no timer.
// A new timer is enabled with Interval 1000, as the platform's timers are.
//
// Restarting is cheap (a clock read): the core's one-shot timer stays armed
// across restarts and, when it fires early for the current period, is re-armed
// for the rest of it. So a timer armed and disarmed around every line read
// costs no timer-queue work per line.
#include <qxnntp/platform/component.h>

#include <cstdint>
#include <functional>

namespace qx {

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t v);

    // Called only when set; it may disable, restart or free the timer.
    std::function<void(TComponent* Sender)> OnTimer;

private:
    void Restart();
    void Arm(int64_t dueNs);
    void Expired();

    bool FEnabled = true;
    uint32_t FInterval = 1000;
    uint64_t FTimerId = 0;   // the core's one-shot timer, 0 when none
    int64_t FArmedNs = 0;    // when that one fires
    int64_t FDueNs = 0;      // end of the current period, 0 when stopped
};

} // namespace qx
