#pragma once
/// @file
/// TTimer: fires OnTimer every Interval ms while Enabled, from the pump.
/// Setting Interval or Enabled restarts the period. Interval 0 runs no timer.
/// A new timer is enabled with Interval 1000, as the platform's timers are.
///
/// Restarting is cheap (a clock read): the core's one-shot timer stays armed
/// across restarts and, when it fires early for the current period, is re-armed
/// for the rest of it. So a timer armed and disarmed around every line read
/// costs no timer-queue work per line.
#include <qxnntp/platform/component.h>

#include <cstdint>
#include <functional>

namespace qx {

/// A component that calls OnTimer periodically from the pump.
///
/// The calls happen only while the pump runs passes (a wait of a component
/// or ProcessMessages()), on the pump's thread; a period that ends while
/// none runs is served at the next pass, and missed periods are not made
/// up. The timer is used and freed on the pump's thread only.
class TTimer : public TComponent {
public:
    /// A timer owned by AOwner (nullptr: by the caller); it is running at
    /// once, with Interval 1000.
    explicit TTimer(TComponent* AOwner);
    /// Stops the timer; OnTimer is not called again.
    ~TTimer() override;

    /// Whether the timer runs (true for a new timer). Setting it, also to
    /// the value it has, starts the period anew.
    ///@{
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    ///@}
    /// The period in milliseconds (1000 for a new timer); 0 stops the timer
    /// while Enabled stays as it is. Setting it starts the period anew.
    ///@{
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t v);
    ///@}

    /// Called only when set; it may disable, restart or free the timer.
    /// Sender is the timer. The next period has begun when it is called, so
    /// a handler that runs long shortens the wait for the next call.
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
