// The game's windows and their message queue: stands in for the Win32 window class, the
// window procedure's messages and the window timers. SDL2 underneath; with SDL's dummy video
// driver every call works without a display.
#pragma once
#include <cstdint>

struct HostWindow;

// Creates a window with an exact client size; not resizable. Full screen where a display
// exists and it is asked for. Null when the window cannot be created.
HostWindow* Host_CreateWindow(const char* title, int width, int height, bool fullScreen);
void Host_DestroyWindow(HostWindow* window);
void Host_SetWindowTitle(HostWindow* window, const char* title);
void Host_ShowWindow(HostWindow* window, bool show);
void Host_MinimiseWindow(HostWindow* window);
void Host_RestoreWindow(HostWindow* window);
void Host_RaiseWindow(HostWindow* window);
void Host_GetClientSize(HostWindow* window, int* width, int* height);
// The SDL_Window behind it, for the rest of the host layer (the GDI stand-in).
void* Host_WindowNative(HostWindow* window);

// The window messages the game handles.
enum class HostMsgType
{
    None,
    KeyDown,     // scanCode: PC set-1 code 0-127; extended: the E0 prefix; repeat: auto-repeat
    KeyUp,
    Char,        // ch: the character typed, in the game's 8-bit character set
    MouseMove,   // x, y in client pixels
    LButtonDown,
    LButtonUp,
    RButtonDown,
    RButtonUp,
    Activate,    // the window gained the focus
    Deactivate,  // the window lost the focus
    Minimise,
    Restore,
    Close,       // the user asked to close the window
    Timer,       // timerId
    Paint,       // the window needs its picture again
};

struct HostMessage
{
    HostMsgType type;
    HostWindow* window;
    uint32_t scanCode;
    bool extended;
    bool repeat;
    uint32_t ch;
    int x;
    int y;
    uint32_t timerId;
    uint32_t time; // host clock milliseconds (host_clock.h) when the event happened
};

// Takes the next message without waiting: posted messages first, then due timers, the
// scripted input of a headless run, and the SDL events. False when none is waiting.
bool Host_PeekMessage(HostMessage* out);
void Host_PostMessage(const HostMessage& message);

// Window timers post Timer messages; they never run game code on a thread of their own.
void Host_SetTimer(HostWindow* window, uint32_t timerId, uint32_t periodMs);
void Host_KillTimer(HostWindow* window, uint32_t timerId);

// True when there is no real display (SDL's dummy video driver or none at all).
bool Host_IsHeadless();
