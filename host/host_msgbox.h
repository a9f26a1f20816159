// Modal message boxes: stands in for the Win32 MessageBox service.
//
// With a real video driver the box is SDL2's. A headless run (SDL_VIDEODRIVER "dummy" or
// "offscreen", no display, or DUSTREL_HEADLESS set to anything but "0") never waits: the box is
// recorded and answered at once with the next scripted answer, or with its default (the first
// button) when no script is left. Every box shown is recorded, so tests can read what appeared.
#pragma once
#include <string>
#include <vector>

enum class HostBoxButtons
{
    Ok,
    OkCancel,
    YesNo
};

enum class HostBoxAnswer
{
    Ok,
    Cancel,
    Yes,
    No
};

struct HostBoxRecord
{
    std::string title;
    std::string text;
    HostBoxButtons buttons;
    HostBoxAnswer answer;
};

// Automatic choice from the environment unless a test forces it: -1 automatic, 0 off, 1 on.
void Host_SetBoxHeadless(int mode);
bool Host_BoxHeadless();

// Shows the box and waits for the answer (headless: answers at once).
HostBoxAnswer Host_MessageBox(const char* title, const char* text, HostBoxButtons buttons);

// Headless answers, taken in order; an answer that the box's buttons cannot give is replaced
// by the box's default.
void Host_BoxScriptPush(HostBoxAnswer answer);
void Host_BoxScriptClear();

// The boxes shown so far (the last 256).
const std::vector<HostBoxRecord>& Host_BoxHistory();
void Host_BoxHistoryClear();

// The system's attention sound before a question or warning.
void Host_Beep();
