// The millisecond clock: stands in for the multimedia timeGetTime service.
// Tests replace it with a fake that only moves when told to.
#pragma once
#include <cstdint>

// Milliseconds since the clock's start (process start, or the last Host_ResetClock).
uint32_t Host_GetTime();
void Host_ResetClock();

// Fake clock for tests: while on, Host_GetTime returns the set value.
void Host_UseFakeClock(bool on);
void Host_SetFakeTime(uint32_t ms);
void Host_AdvanceFakeTime(uint32_t ms);
