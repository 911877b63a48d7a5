#pragma once
// TTimer: fires OnTimer every Interval ms while Enabled, from the pump.
// Setting Interval or Enabled restarts the period.
#include "component.h"

#include <cstdint>
#include <functional>

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t v);

    std::function<void(TComponent* Sender)> OnTimer;

private:
    void Restart();

    bool FEnabled = true;
    uint32_t FInterval = 1000;
    uint64_t FTimerId = 0;
};
