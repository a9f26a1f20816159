// The Platform module's timer service: the counted 100 ms timer on the main window that runs
// the background service during blocking calls. Below the utility library, whose network
// layer holds it around every blocking driver call.
#pragma once
#include <cstdint>

struct HostWindow;

// The timer's id among the main window's timers.
constexpr uint32_t PLATFORM_TIMER_SERVICE = 1;

void Platform_BeginTimerService(void);
void Platform_EndTimerService(void);
int Platform_GetTimerServiceCount(void);

// The window the timer runs on: the shell's main window, set when it is made and cleared when
// it goes.
void Platform_SetTimerWindow(HostWindow* window);

// Milliseconds since the start time (wraps); the game clock is built on it. The host clock
// already counts from process start, so the start time is 0 until set.
uint32_t Platform_GetTime(void);
void Platform_SetStartTime(uint32_t hostTime);
uint32_t Platform_GetStartTime(void);
