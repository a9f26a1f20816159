// The host's clock made a fake one that moves a fixed step at every reading, as a busy loop sees
// a real clock move; the real clock is back when it goes out of scope.
#pragma once
#include <cstdint>

#include "host/host_clock.h"

class SteppedHostClock
{
  public:
    explicit SteppedHostClock(uint32_t step) : step_(step)
    {
        Host_SetFakeTime(0);
        Host_SetFakeTimeStep(step);
        Host_UseFakeClock(true);
    }
    ~SteppedHostClock()
    {
        Host_UseFakeClock(false);
        Host_SetFakeTimeStep(0);
    }
    SteppedHostClock(const SteppedHostClock&) = delete;
    SteppedHostClock& operator=(const SteppedHostClock&) = delete;
    // How often the clock was read since it was made.
    uint32_t Readings() const
    {
        Host_SetFakeTimeStep(0);
        const uint32_t now = Host_GetTime();
        Host_SetFakeTimeStep(step_);
        return step_ ? now / step_ : 0;
    }

  private:
    uint32_t step_;
};
