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
// The fake clock moves on by `ms` at every reading (0: only when told), as a busy loop sees a
// real clock move.
void Host_SetFakeTimeStep(uint32_t ms);

// Frame-stepped clock of headless runs: with DUSTREL_HEADLESS set and DUSTREL_FRAME_CLOCK giving
// milliseconds per frame (1 to 1000), the clock moves on by that step at each frame of the game
// (Host_StepFrameClock), so play goes the same on a loaded machine as on an idle one. Where the
// game counts no frames (its menus, movies and loads) each picture presented steps it instead
// (Host_NotePresent), so a level's load takes no time on it however slow the machine is; where
// nothing is presented either, it stands for HOST_FRAME_CLOCK_IDLE ms after the last step, then
// runs with the real time until the next step; it never does so inside a frame of the game (from
// its start to its picture or its step), however long the frame takes. The setting is read at
// the clock's first use and at each Host_ResetClock; the fake clock of tests comes first.
constexpr uint32_t HOST_FRAME_CLOCK_IDLE = 2000;
void Host_StepFrameClock();
// A frame of the game begins: until its picture or its step the clock stands still, however long
// the frame takes (the first frame after a load follows the load's pictures, not a step).
void Host_NoteFrameStart();
// A picture presented; it steps the frame-stepped clock unless a frame of the game did since the
// last one.
void Host_NotePresent();
// The step in milliseconds, 0 when the clock follows the real time.
uint32_t Host_FrameClockStep();
