// The game's windows and their message queue: stands in for the Win32 window class, the
// window procedure's messages and the window timers. SDL2 underneath; with SDL's dummy video
// driver every call works without a display.
//
// Headless input script: when the environment variable DUSTREL_INPUT_SCRIPT names a file, the
// first window created reads it, and its events arrive as messages to that window when their
// time has come. One event per line, `<when> <verb> [words]`; numbers are decimal or 0x hex;
// '#' starts a comment (outside a quoted text). <when> is `[after "<text>"]... [frame <n>] [<ms>]`
// with at least one of the two waits:
//     <ms>                      milliseconds after the window's creation on the host clock
//                               (host_clock.h)
//     frame <n>                 the game's n-th frame after the window's creation
//     frame <n> <ms>            milliseconds after that frame
//     after "<text>" ...        the same waits, counted from the first log line the game writes
//                               that holds <text> (of the lines written once the script is read)
//     after "<a>" after "<b>" ...  up to four texts, each waiting for its own first line: the
//                               waits count from the line that brings the last of them, in
//                               whatever order they come (a step that needs several things done,
//                               here and on another machine)
// Frame counts and times run from 0 to 2^31 - 1. Lines may come in any order: the events of one
// anchor (the same texts, or none) are sorted by their frames, then their milliseconds, lines of
// equal waits keeping their order; of the events due at once, those of the anchor that appears
// first in the file come first. The game reports its frames and log lines (Host_NoteScriptFrame,
// Host_NoteLogLine), so a run keyed to them does the same on a slow or loaded machine as on a
// fast one. The verbs:
//     keydown <set-1 code> [ext]   a key press (ext: the E0-prefixed key)
//     keyup <set-1 code> [ext]
//     char <code>                  a typed character (8-bit)
//     mouse <x> <y>                the cursor moves to client pixel x, y
//     lbutton down|up              the left (primary) button
//     rbutton down|up              the right (secondary) button
//     activate | deactivate | minimise | restore | paint | close
// A line that does not parse is reported on standard error with its number and skipped.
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
    KeyDown, // scanCode: PC set-1 code 0-127; extended: the E0 prefix; repeat: auto-repeat
    KeyUp,
    Char,      // ch: the character typed, in the game's 8-bit character set
    MouseMove, // x, y in client pixels
    LButtonDown,
    LButtonUp,
    RButtonDown,
    RButtonUp,
    Activate,   // the window gained the focus
    Deactivate, // the window lost the focus
    Minimise,
    Restore,
    Close, // the user asked to close the window
    Timer, // timerId
    Paint, // the window needs its picture again
    Quit,  // posted when the main window has gone: the message loop should end
    MButtonDown,
    MButtonUp,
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
    uint32_t time;       // host clock milliseconds (host_clock.h) when the event happened
    uint32_t virtualKey; // KeyDown/KeyUp: the key's Windows-style virtual-key number, 0 if none
    bool keyNoted;       // KeyDown/KeyUp: already counted by Host_GetKeyState while waiting
};

// Takes the next message without waiting: posted messages first, then due timers, the
// scripted input of a headless run, and the SDL events. False when none is waiting.
bool Host_PeekMessage(HostMessage* out);
void Host_PostMessage(const HostMessage& message);

constexpr uint32_t HOST_KEY_DOWN = 0x8000; // Host_GetKeyState: the key is down
constexpr uint32_t HOST_KEY_PRESSED = 0x1; // and it was pressed since the last call for it
// The state of a key by its set-1 scan code, for code that waits without a message loop of its
// own (a driver's join): key messages still waiting (posted, scripted and due, or from the
// window system) count without being taken, so the game still receives them.
uint32_t Host_GetKeyState(uint32_t scanCode);

// Window timers post Timer messages; they never run game code on a thread of their own.
void Host_SetTimer(HostWindow* window, uint32_t timerId, uint32_t periodMs);
void Host_KillTimer(HostWindow* window, uint32_t timerId);

// True when there is no real display (SDL's dummy video driver or none at all).
bool Host_IsHeadless();

// Places a window's top left corner (screen pixels).
void Host_MoveWindow(HostWindow* window, int x, int y);
// The size of the screen the window shows on (its client size when there is no screen).
void Host_GetScreenSize(HostWindow* window, int* width, int* height);
// Whether the window has the keyboard focus (is the foreground window of this program).
bool Host_IsForeground(HostWindow* window);
bool Host_IsMinimised(HostWindow* window);
// The cursor in the window's client pixels and the buttons down (1 primary, 2 middle,
// 4 secondary); false when the cursor is not over the window.
bool Host_GetMouse(HostWindow* window, int* x, int* y, uint32_t* buttons);
// Keeps the screen saver from starting while the window shows full screen.
void Host_InhibitScreenSaver(bool inhibit);

// Modal loops on the game thread call this: each window timer that is due is handed to the
// timer handler at once, without going through the queue.
typedef void (*HostTimerHandler)(HostWindow* window, uint32_t timerId);
void Host_SetTimerHandler(HostTimerHandler handler);
void Host_PumpTimers();
// Waits at most `ms` milliseconds for a message (or a timer or scripted event falling due).
void Host_WaitMessage(uint32_t ms);

// Reads a headless input script (format above) for `window`, times counted from now; false
// when the file cannot be read. Lines that do not parse are skipped.
bool Host_LoadInputScript(HostWindow* window, const char* path);
// Scripted events not delivered yet.
uint32_t Host_PendingScriptEvents();
// The game counts a frame of its loop, and a line it writes to its log: the input script's
// `frame` and `after` events wait for them; a frame also steps the frame-stepped clock of
// headless runs (host_clock.h).
void Host_NoteScriptFrame();
void Host_NoteLogLine(const char* line);
