// The Platform module: key translation, then the window, its message pump and timers, the mouse
// and the end of the fatal slot. Its settings access, message boxes and timer service live in
// platform_settings, platform_box and platform_timer, below the utility library.
#include "win/src/shell/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host_clock.h"
#include "host/host_fatal.h"
#include "host/host_file.h"
#include "host/host_keyboard.h"
#include "host/host_library.h"
#include "host/host_msgbox.h"
#include "host/host_process.h"
#include "host/host_registry.h"
#include "host/host_sysinfo.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/kbd.h"
#include "util/src/module.h"
#include "util/src/music.h"
#include "util/src/platform_focus.h"
#include "win/src/content/level.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/screen.h"
#include "win/src/gameplay/misc.h"
#include "win/src/multiplayer/router.h"
#include "win/src/shell/control.h"
#include "win/src/shell/main_options.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/services.h"
#include "win/src/shell/term.h"

// ---- Key translation ----------------------------------------------------------------------

uint8_t PlatformKeyTable[256] = {
#define PLATFORM_ROW(n) n, n + 1, n + 2, n + 3, n + 4, n + 5, n + 6, n + 7
    PLATFORM_ROW(0),   PLATFORM_ROW(8),   PLATFORM_ROW(16),  PLATFORM_ROW(24),  PLATFORM_ROW(32),
    PLATFORM_ROW(40),  PLATFORM_ROW(48),  PLATFORM_ROW(56),  PLATFORM_ROW(64),  PLATFORM_ROW(72),
    PLATFORM_ROW(80),  PLATFORM_ROW(88),  PLATFORM_ROW(96),  PLATFORM_ROW(104), PLATFORM_ROW(112),
    PLATFORM_ROW(120), PLATFORM_ROW(128), PLATFORM_ROW(136), PLATFORM_ROW(144), PLATFORM_ROW(152),
    PLATFORM_ROW(160), PLATFORM_ROW(168), PLATFORM_ROW(176), PLATFORM_ROW(184), PLATFORM_ROW(192),
    PLATFORM_ROW(200), PLATFORM_ROW(208), PLATFORM_ROW(216), PLATFORM_ROW(224), PLATFORM_ROW(232),
    PLATFORM_ROW(240), PLATFORM_ROW(248)};
#undef PLATFORM_ROW

namespace
{
// {virtual key, game key}, in the order later pairs may overwrite earlier ones.
constexpr uint8_t platform_vkPairs[][2] = {
    {0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06},
    {0x36, 0x07}, {0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A}, {0x41, 0x1E}, {0x42, 0x30},
    {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21}, {0x47, 0x22}, {0x48, 0x23},
    {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26}, {0x4D, 0x32}, {0x4E, 0x31},
    {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13}, {0x53, 0x1F}, {0x54, 0x14},
    {0x55, 0x16}, {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D}, {0x59, 0x15}, {0x5A, 0x2C},
    {0x5B, 0x5B}, {0x5C, 0x5C}, {0x5D, 0x5D}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50},
    {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48},
    {0x69, 0x49}, {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53}, {0x70, 0x3B},
    {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41},
    {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58}, {0x90, 0x45},
    {0x91, 0x46}, {0xBA, 0x27}, {0xBB, 0x0D}, {0xBC, 0x33}, {0xBD, 0x0C}, {0xBE, 0x34},
    {0xBF, 0x35}, {0xC0, 0x29}, {0xDB, 0x1A}, {0xDC, 0x2B}, {0xDD, 0x1B}, {0xDE, 0x28},
    {0xDF, 0x7F}, {0xE2, 0x56}, {0x08, 0x0E}, {0x09, 0x0F}, {0x0C, 0x4C}, {0x0D, 0x1C},
    {0x10, 0x2A}, {0x11, 0x1D}, {0x12, 0x38}, {0x14, 0x3A}, {0x20, 0x39}, {0x21, 0x49},
    {0x22, 0x51}, {0x23, 0x4F}, {0x24, 0x47}, {0x25, 0x4B}, {0x26, 0x48}, {0x27, 0x4D},
    {0x28, 0x50}, {0x2D, 0x52}, {0x2E, 0x53}, {0x1B, 0x01}};
// Pins the table at 100 pairs, so a row lost or doubled in an edit stops the build; adding a key
// means changing this number too.
static_assert(sizeof(platform_vkPairs) / sizeof(platform_vkPairs[0]) == 100);

// Reads an unsigned decimal number; false without a digit or past 65535.
bool platform_ReadNumber(const char*& p, uint32_t& value)
{
    while (*p == ' ') ++p;
    // No sign is accepted, and an empty field fails here before value is written.
    if (*p < '0' || *p > '9') return false;
    value = 0;
    while (*p >= '0' && *p <= '9')
    {
        value = value * 10 + static_cast<uint32_t>(*p++ - '0');
        // Testing after each digit also keeps the arithmetic in range: the largest intermediate
        // value is 65535 * 10 + 9 = 655359, far below the 32-bit limit.
        if (value > 65535) return false;
    }
    // p now stands on the first character after the digits, where the caller looks for the next
    // comma.
    return true;
}

// One "name, game key, scan code" line; the name is not used.
void platform_KeyCorrection(const char* line)
{
    const char* p = strchr(line, ',');
    // A line without a comma, or with nothing before the first one, is ignored.
    if (!p || p == line) return;
    ++p;
    uint32_t game, scan;
    if (!platform_ReadNumber(p, game)) return;
    while (*p == ' ') ++p;
    if (*p++ != ',') return;
    if (!platform_ReadNumber(p, scan)) return;
    // For example "A, 30, 16" makes entry 16 give game key 30. Numbers from 256 to 65535 parse but
    // are dropped here, since both must fit the byte table; text after the second number is
    // ignored.
    if (game < 256 && scan < 256) PlatformKeyTable[scan] = static_cast<uint8_t>(game);
}

// Reads trntable.lst from the program's directory and applies each complete line to
// PlatformKeyTable. The file is optional: without it the table stays as the caller built it.
void platform_ReadKeyCorrections()
{
    char name[300];
    const char* dir = ProgramDirectory;
    std::string derived;
    if (!dir[0])
    {
        // The program file name cut after its last separator.
        derived = Host_ProgramPath();
        size_t cut = derived.find_last_of("\\/");
        // The separator is kept, because the file name is appended without one. A path with no
        // separator gives an empty directory, so the name is then relative to the working
        // directory.
        derived = cut == std::string::npos ? std::string() : derived.substr(0, cut + 1);
        // dir points into derived, which is why derived is declared outside this block and must
        // not change before the name is built.
        dir = derived.c_str();
    }
    snprintf(name, sizeof(name), "%strntable.lst", dir);
    FILE* f = Host_FileOpen(name, "rt");
    if (!f) return;
    char line[80];
    size_t length = 0;
    bool tooLong = false;
    int c;
    while ((c = fgetc(f)) != EOF)
    {
        // A carriage return and line feed pair ends the line twice; the second time length is 0,
        // so nothing is processed. A tab is below 32 as well and also ends a line.
        if (c < 32)
        {
            // A control character ends the line; lines over 79 characters are not the format.
            if (length > 0 && !tooLong)
            {
                line[length] = 0;
                platform_KeyCorrection(line);
            }
            length = 0;
            tooLong = false;
            continue;
        }
        // Up to 79 characters are stored, leaving the last byte for the terminating zero. The 80th
        // sets tooLong, and the whole line is then dropped rather than used in part.
        if (length < sizeof(line) - 1)
            line[length++] = static_cast<char>(c);
        else
            tooLong = true;
    }
    fclose(f); // a last line the end of the file cut off is not used
}
} // namespace

void Platform_ResetKeyTable(void)
{
    for (int i = 0; i < 256; ++i) PlatformKeyTable[i] = static_cast<uint8_t>(i);
}

// Works in three steps whose order matters: the pairs fill the scan code table, the character
// tables are built through that table, and the corrections from the file come last so that they
// win. Entries that no pair reaches keep what they held before, since the table is not reset here.
void Platform_LoadKeyMap(void)
{
    // The host turns each virtual key into a scan code, and that scan code's entry receives the
    // game key. The mask keeps the index within 256 entries. Keypad and navigation keys may share
    // a scan code, but their pairs agree: 0x60 and 0x2D both give 0x52.
    for (const auto& pair : platform_vkPairs)
        PlatformKeyTable[Host_MapVirtualKey(pair[0]) & 0xFF] = pair[1];
    memset(KbdUnshifted, 0, 112); // the keypad characters above stay
    memset(KbdShifted, 0, sizeof(KbdShifted));
    for (uint32_t c = 0; c < 256; ++c)
    {
        // The result packs the scan code in the low 16 bits and the shift state above them; all
        // ones means no key types the character. 0x0001001E, for example, is scan code 0x1E with
        // shift state 1 and fills the shifted table.
        uint32_t found = Host_OemKeyScan(c);
        if (found == 0xFFFFFFFFu) continue;
        uint32_t scan = found & 0xFFFF;
        uint32_t shift = found >> 16;
        if (scan >= 256) continue;
        uint32_t k = PlatformKeyTable[scan];
        // Entries still holding an identity value of 128 or more have no place in the character
        // tables, so they are skipped before k is used as an index.
        if (k >= 128) continue;
        char ch = static_cast<char>(Host_OemToChar(static_cast<uint8_t>(c)));
        // Characters that need a shift state other than 0 or 1 are left out. If two characters
        // land on the same key and state, the one with the higher code stays.
        if (shift == 0)
            KbdUnshifted[k] = ch;
        else if (shift == 1)
            KbdShifted[k] = ch;
    }
    // Corrections change only PlatformKeyTable. The character tables were filled from the table as
    // it stood before, and they are not rebuilt.
    platform_ReadKeyCorrections();
}

// Looks the scan code up in PlatformKeyTable, with two exceptions decided by the virtual key:
// Shift has a fixed result, and keypad characters are found by searching KbdUnshifted. It
// therefore depends on Platform_LoadKeyMap having filled both tables.
uint32_t Platform_TranslateKey(int32_t scanField, uint32_t virtualKey)
{
    uint32_t key;
    if (virtualKey == 0x10 || virtualKey == 0xA0 || virtualKey == 0xA1)
        key = 0x2A;
    else
        key = PlatformKeyTable[static_cast<uint32_t>(scanField) & 0xFF];
    if (key == 0x36) key = 0x2A; // both Shift keys arrive as the left one
    char want = 0;
    if (virtualKey >= 0x60 && virtualKey <= 0x69)
        want = static_cast<char>('0' + (virtualKey - 0x60));
    else if (virtualKey == 0x6A)
        want = '*';
    else if (virtualKey == 0x6B)
        want = '+';
    else if (virtualKey == 0x6D)
        want = '-';
    else if (virtualKey == 0x6E)
        want = '.';
    else if (virtualKey == 0x6F)
        want = '/';
    // Set only for virtual keys 0x60 to 0x6B and 0x6D to 0x6F; 0x65, for example, wants '5'. The
    // result of the table lookup above is then discarded.
    if (want)
    {
        // Keypad keys with Num Lock on type their character: the key that types it unshifted.
        key = 0;
        // The lowest matching key wins. Where the top row types 5 unshifted, keypad 5 gives 0x06
        // and not 0x4C. Where it does not, the search can go on to the entries from 112 up, which
        // Platform_LoadKeyMap leaves alone.
        for (uint32_t k = 0; k < KBD_KEYS; ++k)
        {
            if (KbdUnshifted[k] == want)
            {
                key = k;
                break;
            }
        }
    }
    // Callers must test for 0, which also results when no key types the wanted keypad character.
    return key;
}

// The window, the message pump, the two window timers, the suspend and resume around a
// minimise, the mouse, the small system services and the end of the fatal slot.
namespace
{
constexpr uint32_t PLATFORM_TIMER_HOOK = 2; // 500 ms, the hook upkeep
constexpr int PLATFORM_TEXT = 300;

ModuleLife platform_life = {"Platform", "Platform"};
// The context the hot keys are read from. It is null until Platform_SysStartup creates it, and
// platform_HotKeys does nothing until then.
KbdContext* platform_keys = nullptr;
bool platform_pauseHookGiven = false;
// Follows the Minimise and Restore messages and holds Platform_ProcessMessages in its waiting
// loop. It is separate from platform_suspended, which the display's pause hook can change without
// any such message.
bool platform_minimised = false;
bool platform_suspended = false;
// Set when the display was already paused at the time of a suspend, so that the resume puts the
// pause back.
bool platform_rePause = false;
bool platform_displayReleased = false;
// Window and application activation are tracked separately, because the two handlers both run for
// the same message and each needs to know whether its own state really changed.
bool platform_windowActive = false;
bool platform_appActive = false;
// The window that last lost the focus, raised again if activation comes back to a different one.
// platform_appFocus does the same for the application handler.
HostWindow* platform_windowFocus = nullptr;
HostWindow* platform_appFocus = nullptr;
bool platform_inputPaused = false;
// True while an activation handler runs. Raising a window or draining the queue inside a handler
// can lead to further activation messages, which then return early instead of nesting.
bool platform_activationGuard = false;
// Remembers a left click until the next Platform_GetMouse, so a press and release that both fall
// between two calls is still seen.
bool platform_clickLatch = false;
HostLibrary* platform_hookLibrary = nullptr;
// True after HookOff was due and until HookOn is due. It keeps the upkeep from repeating a call
// every 500 ms.
bool platform_hookReleased = false;

PlatformWindow platform_Handle(HostWindow* w)
{
    return reinterpret_cast<PlatformWindow>(w);
}

// Both flags must be set: wanting 3D without its being active, or the reverse, does not count.
bool platform_3DInUse()
{
    return (GameFlags & (GAME_3D_WANTED | GAME_3D_ACTIVE)) == (GAME_3D_WANTED | GAME_3D_ACTIVE);
}

// The rasterizer opens again with the level's palette in its colour tables.
void platform_Reopen3DNow()
{
    Display3D_Open();
    Level_ChangePalette(reinterpret_cast<ResHandle>(LoadedLevel),
                        static_cast<int>(Level_GetPalette(LoadedLevel)), 1);
}

// Without a loaded level there is no palette to hand over, so the rasterizer stays closed in that
// case.
void platform_Reopen3D()
{
    if (platform_3DInUse() && LoadedLevel) platform_Reopen3DNow();
}

// Gives 1 for the main window, 2 or 3 for a child, and 0 for null or an unknown window. The null
// test matters because empty slots hold null and would otherwise match.
int platform_SlotOf(HostWindow* w)
{
    for (int i = 1; i < 4; ++i)
        if (w && PlatformWindows[i] == w) return i;
    return 0;
}

// Both activation handlers call this for one Deactivate message. The flag makes that a single
// Control_SysPause, matched by a single Control_SysResume in platform_InputResume.
void platform_InputPause()
{
    if (platform_inputPaused) return;
    Control_SysPause();
    platform_inputPaused = true;
}

void platform_InputResume()
{
    if (!platform_inputPaused) return;
    Control_SysResume();
    platform_inputPaused = false;
}

void platform_Dispatch(const HostMessage& m)
{
    // Only slots 2 and 3 go to the child procedure. Messages without a window or for an unknown
    // one are handled as the main window's.
    if (m.window && platform_SlotOf(m.window) > 1)
        Platform_ChildWindowProc(&m);
    else
        Platform_WindowProc(&m);
}

// Takes every waiting message and dispatches it (the activation handlers drain the queue).
void platform_DrainQueue(bool dropActivations)
{
    HostMessage m;
    while (Host_PeekMessage(&m))
    {
        if (m.type == HostMsgType::Quit)
        {
            // Quit is never dispatched. It becomes loop flags that the core loop can see, and the
            // rest of the queue is still worked through.
            LoopFlags |= LOOP_QUIT | LOOP_HOST_QUIT;
            continue;
        }
        if (dropActivations &&
            (m.type == HostMsgType::Activate || m.type == HostMsgType::Deactivate))
            continue;
        platform_Dispatch(m);
    }
}

void platform_PostQuit()
{
    HostMessage m{};
    m.type = HostMsgType::Quit;
    m.time = Host_GetTime();
    Host_PostMessage(m);
}

// ---- suspend and resume around a minimise ----

void platform_SuspendForMinimise(int suspend);

void platform_Suspend()
{
    // A suspend can come from the Minimise message and from the display's pause hook; the second
    // one must not save the state of a display already given up.
    if (platform_suspended) return;
    platform_suspended = true;
    // Lifts a pause already in force, such as the one Platform_ReleaseScreen makes for a message
    // box, so the state saved below is that of a running display.
    while (Display_IsPaused())
    {
        Display_SysResume();
        platform_Reopen3D();
        platform_rePause = true;
    }
    // Must come before the rasterizer closes and the display is handed over, as it reads the
    // current palette, locks and mode.
    Platform_SaveDisplayState();
    Music_SysPause();
    if (platform_3DInUse()) Display3D_Close();
    platform_displayReleased = true;
    Display_GDIPause();
    Main_PauseGame();
}

void platform_ResumeFromMinimise()
{
    // Does nothing unless a suspend went before, so the Close handler and the pause hook can call
    // it freely.
    if (!platform_suspended) return;
    platform_suspended = false;
    Main_ResumeGame();
    platform_displayReleased = false;
    Display_GDIResume();
    Display_BlankBuffers(1, 1);
    Main_RefreshDisplay();
    // A key held at the minimise may have been released while another program had the focus, so
    // its release would not have arrived here.
    Kbd_ResetAll();
    Screen_Invalidate();
    Music_SysResume();
    Platform_RestoreDisplayState(); // the mode first; the palette after the rasterizer
    platform_Reopen3D();
    // Puts back the pause that the suspend lifted, closing the rasterizer first, in the same order
    // as Platform_ReleaseScreen.
    if (platform_rePause)
    {
        if (platform_3DInUse()) Display3D_Close();
        Display_SysPause();
        platform_rePause = false;
    }
}

void platform_SuspendForMinimise(int suspend)
{
    if (suspend)
        platform_Suspend();
    else
        platform_ResumeFromMinimise();
}

// ---- activation ----

void platform_Activate(bool active, HostWindow* window)
{
    // Runs before the guard test, so key states are cleared even for an activation that is
    // otherwise ignored.
    Kbd_ResetAll();
    if (platform_activationGuard) return;
    platform_activationGuard = true;
    if (!active)
    {
        platform_InputPause();
        // A second Deactivate in a row still makes sure input is paused but leaves the remembered
        // focus window alone. Each early return here has to release the guard itself.
        if (!platform_windowActive)
        {
            platform_activationGuard = false;
            return;
        }
        platform_windowActive = false;
        platform_windowFocus = window;
    }
    else
    {
        platform_InputResume();
        if (platform_windowActive)
        {
            platform_activationGuard = false;
            return;
        }
        platform_windowActive = true;
        if (platform_windowFocus && platform_windowFocus != window)
            Host_RaiseWindow(platform_windowFocus);
    }
    // The host does not say which window the focus went to or came from: as far as this
    // program can tell it is always another program's, so the display stays as it is.
    platform_activationGuard = false;
}

void platform_ActivateApp(bool active, HostWindow* window)
{
    // Before the game runs only the state is noted; input is not paused and no window is raised,
    // restored or minimised.
    if (!GameRunning)
    {
        platform_appActive = active;
        return;
    }
    if (platform_activationGuard) return;
    platform_activationGuard = true;
    HostWindow* main = PlatformWindows[1];
    if (active)
    {
        platform_InputResume();
        if (!platform_appActive)
        {
            platform_appActive = true;
            if (platform_appFocus && platform_appFocus != window)
                Host_RaiseWindow(platform_appFocus);
            if (FullScreenFlag) Host_RestoreWindow(main);
        }
    }
    else
    {
        platform_InputPause();
        if (platform_appActive)
        {
            platform_appActive = false;
            platform_appFocus = window;
            // Only a full-screen game gets out of the way when it loses the focus. While quitting
            // it stays, as a minimise would suspend a game that is about to end.
            if (FullScreenFlag && !(LoopFlags & LOOP_QUIT))
            {
                Host_MinimiseWindow(main);
                // Handles the messages waiting after the minimise now and not at the next pump.
                // The guard is still set, so activation messages among them do not re-enter these
                // handlers.
                if (Drivers_GetImmediateMinimize()) platform_DrainQueue(false);
            }
        }
    }
    platform_activationGuard = false;
}

// ---- the hook library (every 500 ms) ----

void platform_HookCall(const char* entry)
{
    // The library is loaded on the first call that needs it and then kept until
    // Platform_SysTerminate. If it is absent, later calls look for it again.
    if (!platform_hookLibrary)
    {
        // Only the program's own directory: a library found along a search path could be
        // anyone's.
        std::string path = ProgramDirectory[0] ? ProgramDirectory : "";
        if (path.empty())
        {
            std::string program = Host_ProgramPath();
            path = program.substr(0, program.find_last_of("/\\") + 1);
        }
        path += "duhook.dll";
        if (Host_FileExists(path.c_str()))
            platform_hookLibrary = Host_LoadLibrary(path.c_str(), nullptr);
    }
    if (!platform_hookLibrary) return;
    auto fn = reinterpret_cast<void (*)(void)>(Host_GetLibraryEntry(platform_hookLibrary, entry));
    // A library without the named entry is accepted, and the call is skipped.
    if (fn) fn();
}

// Acts only on a change between front and background. The released flag starts false, so HookOn is
// called only after a HookOff was due.
void platform_HookUpkeep()
{
    bool front = Host_IsForeground(Platform_GetDisplayWindow());
    if (!front && !platform_hookReleased)
    {
        platform_HookCall("HookOff");
        platform_hookReleased = true;
    }
    else if (front && platform_hookReleased)
    {
        platform_HookCall("HookOn");
        platform_hookReleased = false;
    }
}

// Wraps a host timer tick in a message and dispatches it at once, without going through the queue,
// so both window timers end in the Timer case of Platform_WindowProc.
void platform_TimerHandler(HostWindow* window, uint32_t id)
{
    HostMessage m{};
    m.type = HostMsgType::Timer;
    m.window = window;
    m.timerId = id;
    m.time = Host_GetTime();
    platform_Dispatch(m);
}

void platform_OnCreate(HostWindow* w)
{
    Host_SetTimer(w, PLATFORM_TIMER_HOOK, 500);
    platform_windowActive = platform_appActive = false;
    platform_windowFocus = platform_appFocus = nullptr;
}

void platform_Destroy(int slot)
{
    HostWindow* w = PlatformWindows[slot];
    // An empty slot is no error: a window closed by the user is already gone when
    // Platform_SysTerminate goes through the slots.
    if (!w) return;
    if (slot == 1)
    {
        // The timers are stopped and the timer service loses its window before the window itself
        // is destroyed, so no tick refers to a dead window.
        Host_KillTimer(w, PLATFORM_TIMER_HOOK);
        Host_KillTimer(w, PLATFORM_TIMER_SERVICE);
        Platform_SetTimerWindow(nullptr);
        platform_PostQuit(); // the destroy and the final destroy each post it
        platform_PostQuit();
    }
    else
    {
        if (Term_OwnsWindow(platform_Handle(w)))
        {
            Term_FreeLayers();
            DebugFlags &= ~0x80000u;
        }
    }
    // The table is cleared before the host destroys the window, so from here on a lookup by this
    // window gives slot 0.
    for (int i = 1; i < 4; ++i)
        if (PlatformWindows[i] == w) PlatformWindows[i] = nullptr;
    Host_DestroyWindow(w);
}

// The key message's scan field as the key translation reads it: the scan code, the
// extended bit, the previous-state bit and (for a release) the transition bit, so a release
// sign-extends negative.
int32_t platform_ScanField(const HostMessage& m)
{
    // The release of extended scan code 0x4D gives 0x14D | 0xC000 = 0xC14D, which becomes -16051
    // as a signed 16-bit value; its first press gives 0x014D = 333.
    uint32_t field = (m.scanCode & 0xFF) | (m.extended ? 0x100u : 0u);
    if (m.repeat) field |= 0x4000;
    if (m.type == HostMsgType::KeyUp) field |= 0xC000;
    return static_cast<int16_t>(field);
}

void platform_HotKeys()
{
    if (!platform_keys) return;
    // Events are read until the context returns 0, so the ones not listed below are used up as
    // well.
    for (uint32_t e = Kbd_GetKeyEvent(platform_keys); e; e = Kbd_GetKeyEvent(platform_keys))
    {
        switch (e)
        {
            // The low byte of these values matches the game keys in platform_vkPairs: 0x19 is P,
            // 0x14 is T, 0x2F is V, 0x32 is M and 0x30 is B.
            case 0x40019:
                IFace_PausePopup(0);
                break;
            case 0x40014:
                Misc_ToggleTextMode();
                break;
            case 0x4002F:
                Misc_ToggleVoiceMode();
                break;
            case 0x40032:
                // In game types 4 and 5 the event is taken but has no effect.
                if (GameType != 4 && GameType != 5) Misc_ToggleMusicMode();
                break;
            case 0xC0030:
                GameFlags |= GAME_HOTKEY_B;
                break;
            default:
                break;
        }
    }
}

// Step 3 of the pump: every waiting message, fed to the keyboard contexts and dispatched.
void platform_PumpQueue()
{
    HostWindow* display = Platform_GetDisplayWindow();
    HostMessage m;
    while (Host_PeekMessage(&m))
    {
        bool dispatch = true;
        // Latched as the message is taken, before any handler runs, for every window and not just
        // the display's.
        if (m.type == HostMsgType::LButtonDown) platform_clickLatch = true;
        if (m.type == HostMsgType::KeyDown)
        {
            // Key repeats arrive one per message, so every key message counts as one press.
            uint32_t key = Platform_TranslateKey(platform_ScanField(m), m.virtualKey);
            if (key)
            {
                // Bit 0x80 tells a release from a press: key 0x1E goes in as 0x1E when pressed and
                // as 0x9E when released. The time is counted from the program's start less the
                // paused time, on the same scale for both.
                Kbd_ProcessScanCode(key & 0x7F,
                                    m.time - Platform_GetStartTime() - Services_PausedTotal());
                if (!WindowedFlag) Term_HandleKey();
                // A plain key press to the display's window goes no further; the window
                // procedure would only answer it with 0.
                if (m.window == display) dispatch = false;
            }
        }
        else if (m.type == HostMsgType::KeyUp)
        {
            uint32_t key = Platform_TranslateKey(platform_ScanField(m), m.virtualKey);
            if (key)
                Kbd_ProcessScanCode(key | 0x80,
                                    m.time - Platform_GetStartTime() - Services_PausedTotal());
        }
        if (m.type == HostMsgType::Quit)
        {
            LoopFlags |= LOOP_QUIT | LOOP_HOST_QUIT;
            // The loop goes on to empty the queue, so the two Quit messages posted by
            // platform_Destroy just set the same flags twice.
            continue;
        }
        if (dispatch) platform_Dispatch(m);
    }
}
} // namespace

// ---- lifecycle ----

int Platform_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    ModuleDesc entries = {Platform_SysInitialize, Platform_SysTerminate, Platform_SysStartup,
                          Platform_SysShutdown,   Platform_SysSave,      Platform_SysRestore,
                          Platform_SysPause,      Platform_SysResume};
    int result = ModuleLife_Initialize(platform_life, services, desc, entries);
    if (result != 0) return result;
    // Installed only once the module's initialisation has succeeded; Platform_SysTerminate removes
    // it again.
    Host_SetTimerHandler(platform_TimerHandler);
    return 0;
}

void Platform_SysTerminate(void)
{
    if (!platform_life.initialised)
    {
        ModuleLife_Terminate(platform_life);
        return;
    }
    // Children go first and the main window last, since destroying slot 1 also stops the timers
    // and posts Quit.
    for (int slot = 3; slot >= 1; --slot) platform_Destroy(slot);
    if (platform_hookLibrary) Host_FreeLibrary(platform_hookLibrary);
    platform_hookLibrary = nullptr;
    // Removed after the windows, whose timers are stopped in platform_Destroy.
    Host_SetTimerHandler(nullptr);
    ModuleLife_Terminate(platform_life);
}

int Platform_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(platform_life)) return 1;
    platform_keys = Kbd_CreateContext();
    // Enables every key for each of the four mask values 0 to 3. If the context could not be
    // created, the startup is reported as failed below.
    if (platform_keys)
        for (uint32_t mask = 0; mask < 4; ++mask) Kbd_SetMaskAll(platform_keys, mask);
    return ModuleLife_EndStartup(platform_life, platform_keys != nullptr);
}

void Platform_SysShutdown(void)
{
    ModuleLife_Shutdown(platform_life);
}

int Platform_SysSave(SysWriteFunc write)
{
    // The module has no state of its own to save. The tag must stay the same here and in
    // Platform_SysRestore, or the two would not match.
    return ModuleLife_SaveEmpty(platform_life, write, "PltB");
}

int Platform_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(platform_life, read, "PltB");
}

int Platform_SysPause(void)
{
    return 0;
}
void Platform_SysResume(void) {}

// ---- windows ----

int Platform_CreateMainWindow(const char*, int x, int y, int width, int height)
{
    // A second call succeeds and leaves the existing window as it is.
    if (PlatformWindows[1]) return 1;
    char title[PLATFORM_TEXT];
    // The title comes from string 1000 of the program, not from the argument, with a fixed name
    // when that string cannot be loaded.
    if (Platform_LoadString(1000, title, sizeof(title)) == 0)
        snprintf(title, sizeof(title), "Dustrel");
    // The host window's client area is exactly the size asked for, and it cannot be resized.
    HostWindow* w = Host_CreateWindow(title, width, height, FullScreenFlag != 0);
    if (!w) return 0;
    if (!FullScreenFlag) Host_MoveWindow(w, x, y);
    // The slot, the timer window and the activation state are all set before the window is shown
    // and raised, so messages caused by that find them ready.
    PlatformWindows[1] = w;
    Platform_SetTimerWindow(w);
    platform_OnCreate(w);
    Host_InhibitScreenSaver(FullScreenFlag != 0);
    Host_ShowWindow(w, true);
    Host_RaiseWindow(w);
    return 1;
}

int Platform_CreateWindow(const char*, int x, int y, int width, int height)
{
    // Returns the slot used, 2 or 3. The result 0 means that both are taken or the host refused
    // the window.
    for (int slot = 2; slot < 4; ++slot)
    {
        if (PlatformWindows[slot]) continue;
        HostWindow* w = Host_CreateWindow("", width, height, FullScreenFlag != 0);
        if (!w) return 0;
        Host_MoveWindow(w, x, y);
        PlatformWindows[slot] = w;
        return slot;
    }
    return 0;
}

void Platform_DestroyWindow(int slot)
{
    if (slot >= 1 && slot <= 3) platform_Destroy(slot);
}

void Platform_SetWindowTitle(const char* format, ...)
{
    char text[PLATFORM_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format ? format : "", args);
    va_end(args);
    Host_SetWindowTitle(PlatformWindows[1], text);
}

intptr_t Platform_WindowProc(const HostMessage* message)
{
    if (!message) return 0;
    const HostMessage& m = *message;
    switch (m.type)
    {
        case HostMsgType::Minimise:
            if (!GameRunning) return 0;
            // The flag holds the pump in its waiting loop until a Restore or Close message clears
            // it.
            platform_minimised = true;
            platform_SuspendForMinimise(1);
            return 0;
        case HostMsgType::Restore:
            if (!GameRunning) return 0;
            platform_minimised = false;
            platform_ResumeFromMinimise();
            return 0;
        case HostMsgType::Activate:
            // The application handler goes first on activation and last on deactivation, so the
            // two nest around each other.
            platform_ActivateApp(true, m.window);
            platform_Activate(true, m.window);
            return 0;
        case HostMsgType::Deactivate:
            platform_Activate(false, m.window);
            platform_ActivateApp(false, m.window);
            return 0;
        case HostMsgType::Paint:
            Screen_Invalidate();
            return 0;
        case HostMsgType::Close:
            // Closing while minimised also ends in order: the game is resumed first, so the
            // shut-down saves the settings and removes its files as after any other close.
            if (platform_minimised)
            {
                platform_minimised = false;
                platform_ResumeFromMinimise();
            }
            LoopFlags |= LOOP_QUIT | LOOP_HOST_QUIT;
            // Empties slot 1, which also lets the waiting loop in Platform_ProcessMessages end.
            platform_Destroy(1);
            return 0;
        case HostMsgType::Timer:
            if (m.timerId == PLATFORM_TIMER_SERVICE && Platform_GetTimerServiceCount() != 0)
                Main_BackgroundService();
            else if (m.timerId == PLATFORM_TIMER_HOOK)
                platform_HookUpkeep();
            return 0;
        default:
            return 0; // keys never reach a system menu
    }
}

intptr_t Platform_ChildWindowProc(const HostMessage* message)
{
    if (!message) return 0;
    switch (message->type)
    {
        case HostMsgType::Activate:
            // An activation that reaches a still minimised window counts as inactive.
            Term_Activate(Host_IsMinimised(message->window) ? 0 : 1);
            return 0;
        case HostMsgType::Deactivate:
            Term_Activate(0);
            return 0;
        case HostMsgType::Close:
            Platform_DestroyWindow(platform_SlotOf(message->window));
            return 0;
        default:
            return 0;
    }
}

// ---- messages and time ----

// A message box's hold on the screen: the rasterizer closes while the box is up and opens again
// with the level's palette after it.
void Platform_ReleaseScreen(void)
{
    // The rasterizer is closed before the display pauses, and Platform_RetakeScreen undoes the two
    // in reverse order.
    if (platform_3DInUse()) Display3D_Close();
    Display_SysPause();
}

void Platform_RetakeScreen(void)
{
    Display_SysResume();
    platform_Reopen3D();
}

int Platform_ProcessMessages(void)
{
    // The hook is registered once, at the first pump, and lets the display request the same
    // suspend and resume as a minimise.
    if (!platform_pauseHookGiven)
    {
        Display_SetPauseFunc(platform_SuspendForMinimise);
        platform_pauseHookGiven = true;
    }
    // Activating the main window is implied: the host gives this program no way to take the
    // foreground from another one, and within it the main window is already active.
    for (;;)
    {
        platform_PumpQueue();
        platform_HotKeys();
        // While the game is minimised this function does not return. It keeps pumping, serves the
        // background work and waits up to 10 ms per round, until the window is restored or slot 1
        // is empty.
        if (!platform_minimised || !PlatformWindows[1]) break;
        Main_BackgroundService();
        Router_PurgeSoundMessages();
        Host_WaitMessage(10);
    }
    return 1;
}

void Platform_RestoreFullScreen(void)
{
    if (!platform_minimised || !FullScreenFlag) return;
    Host_RestoreWindow(PlatformWindows[1]);
    // Works through the queue at once, so a Restore message waiting there resumes the game before
    // this returns.
    platform_DrainQueue(false);
}

void Platform_GetMouse(int* x, int* y, uint32_t* buttons)
{
    // These values are reported when the window is not in front. The click latch is then left
    // untouched and is delivered by the first call made in front.
    int px = -1, py = -1;
    uint32_t b = 0;
    HostWindow* w = Platform_GetDisplayWindow();
    if (Host_IsForeground(w))
    {
        // The host reports buttons as the user's settings arrange them (primary first).
        int cx = 0, cy = 0;
        bool inside = Host_GetMouse(w, &cx, &cy, &b);
        // Adds the primary button for a click already over. Clearing the latch right after means
        // each one is reported in a single call.
        if (platform_clickLatch) b |= 1;
        platform_clickLatch = false;
        int dw = 0, dh = 0, clientW = 0, clientH = 0;
        Main_GetDisplaySize(&dw, &dh);
        Host_GetClientSize(w, &clientW, &clientH);
        if (inside)
        {
            // Scales from client to display pixels: with a client 1280 wide and a display of 640,
            // 1000 becomes 500. The product is taken in 64 bits so it cannot overflow, and a zero
            // client size skips the division.
            if (clientW) cx = static_cast<int>(static_cast<int64_t>(cx) * dw / clientW);
            if (clientH) cy = static_cast<int>(static_cast<int64_t>(cy) * dh / clientH);
            // A point outside the display is reported as -1, -1, not clamped to the edge. The
            // buttons are still given.
            if (cx >= 0 && cx < dw && cy >= 0 && cy < dh)
            {
                px = cx;
                py = cy;
            }
        }
    }
    if (x) *x = px;
    if (y) *y = py;
    if (buttons) *buttons = b;
}

// ---- small services ----

void Platform_GetCurrentDir(char* buffer, uint32_t size)
{
    // A path longer than the buffer is cut and still ends in a zero.
    if (buffer && size) snprintf(buffer, size, "%s", Host_GetWorkingDirectory().c_str());
}

void Platform_SetCurrentDir(const char* path)
{
    if (path) Host_SetWorkingDirectory(path);
}

int Platform_GetMemoryStatus(uint32_t* availablePhysical, uint32_t* availableVirtual)
{
    uint64_t physical = 0, virt = 0;
    Host_GetMemoryStatus(&physical, &virt);
    // A 32-bit word each: more than 4 GB reads as the largest value.
    if (availablePhysical)
        *availablePhysical = physical > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(physical);
    if (availableVirtual)
        *availableVirtual = virt > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(virt);
    return 0;
}

void Platform_AppendDebugFile(const char* format, ...)
{
    char text[PLATFORM_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format ? format : "", args);
    va_end(args);
    // The file is opened and closed for each text, so what was written before a crash is not left
    // in a buffer. If it cannot be opened the text is dropped.
    FILE* f = Host_FileOpen("c:\\du.dbg", "a");
    if (!f) return;
    fputs(text, f);
    fclose(f);
}

void Platform_ClearExceptionFilter(void) {}

void Platform_Fatal(const char* message, const char* file, int line)
{
    // Input is paused and the display driver closed before the box appears, as a full-screen
    // display could hide it.
    Control_SysPause();
    Display_CloseDriver();
    char text[PLATFORM_TEXT * 2];
    // The expression comes last, so it is the part cut when the text exceeds 599 characters. Null
    // strings are shown as empty.
    snprintf(text, sizeof(text), "Assertion failed!\n\nFile: %s\nLine: %d\n\nExpression: %s",
             file ? file : "", line, message ? message : "");
    char title[64];
    if (Platform_LoadString(1000, title, sizeof(title)) == 0)
        snprintf(title, sizeof(title), "Dustrel");
    Host_MessageBox(title, text, HostBoxButtons::Ok);
    Host_Fatal(message, file, line);
}

namespace
{
uint32_t platform_savedPalette[256];
uint8_t platform_savedLocks[256];
DisplayMode platform_savedMode{};
// False until a mode has been read successfully; a restore then leaves the display mode alone but
// still sets the palette.
bool platform_modeSaved = false;
} // namespace

void Platform_SaveDisplayState(void)
{
    Display_GetPaletteRange(platform_savedPalette, 0, 256);
    Display_GetPaletteLocks(platform_savedLocks);
    DisplayMode* mode = nullptr;
    platform_modeSaved = Display_GetDisplayMode(&mode) == 0 && mode;
    // The mode is copied by value, as the pointer refers to the display's own data, which may
    // change before the resume.
    if (platform_modeSaved) platform_savedMode = *mode;
}

void Platform_RestoreDisplayState(void)
{
    if (platform_modeSaved) Display_SetDisplayMode(&platform_savedMode);
    // Every entry is unlocked first so that the whole palette can be set; the saved locks are put
    // back last.
    Display_UnlockPaletteRange(0, 256);
    Display_SetPaletteRange(platform_savedPalette, 0, 256);
    Display_SetPaletteLocks(platform_savedLocks);
}

int Platform_ReadProgramString(uint32_t id, char* buffer, int size)
{
    DllStringRequest request{id, buffer, static_cast<uint32_t>(size)};
    DLL_ReadStrings(ProgramPath, 1, &request);
    // The length is measured in the buffer after the read, so buffer must not be null. The size is
    // converted to unsigned above and therefore must be positive.
    return static_cast<int>(strlen(buffer));
}
