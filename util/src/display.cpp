/*
 * Stands between the program and one bound display driver. A driver record is chosen from the
 * found or named list, bound on open, and then receives the mode, buffer and flip calls through
 * its class entries. Palette requests are kept apart from what the driver gets: tint, blend, gamma
 * and brightness are applied to the requested entries, and the result is sent in modes of 8 bits
 * or less. In deeper modes callers draw into an 8-bit software buffer instead. Initialise comes
 * before startup and startup before open; shutdown closes the driver before it frees the lists its
 * record lives in.
 */
#include "util/src/display.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/src/platform_timer.h"
#include "util/src/display3d.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "platform/src/platform_settings.h"

namespace
{
constexpr uint32_t DISPLAY_RECORD_SIZE = DriverRecord_Size(DRIVER_DISPLAY_ENTRIES);
// Indexed by gamma level plus 4, so level 0 takes 1.0 and changes nothing. The table builder uses
// the inverse as the power: negative levels brighten and positive ones darken.
constexpr double display_gammaExponents[9] = {2.1, 1.8, 1.5, 1.3, 1.0, 0.9, 0.8, 0.7, 0.6};

// A do-nothing default, so the RestoreFullScreen link can be called without a null test until
// someone replaces it.
void display_NoRestore(void) {}

DisplayLinks display_links{display_NoRestore};

SystemServices* display_services = nullptr;
bool display_initialised = false;
bool display_started = false;
bool display_paused = false;
ListId display_drivers = 0; // every display driver found
ListId display_named = 0;   // the one record of a driver named by setting
// Points into one of the two lists above and outlives a close, so a later open without any name
// can take the same driver again. It must be dropped when its list is freed.
DriverRecord* display_record = nullptr;
// Set only between a successful open and the close. Class entries are looked up through this flag,
// so while it is false they all come back null.
bool display_open = false;
DriverWindow display_window = 0;
DisplayMode display_mode{};
// The two lock marks serve for diagnosis: a call made in the wrong state is logged and then
// carried out all the same.
bool display_frontLocked = false;
bool display_backLocked = false;
uint8_t* display_soft = nullptr; // 8-bit stand-in for the screen in deeper modes
// The file the probe bound, so the open takes the same driver the window was made for.
char display_probed[512] = "";

// Palette state.
uint32_t display_requested[256];
// The requested entries after all effects. It is kept up to date even when no driver takes it.
uint32_t display_driverPalette[256];
// A non-zero byte protects that entry from Display_SetPaletteRangeFrom; the effects still apply to
// it.
uint8_t display_locks[256];
// Rises with each accepted set request, even if every entry in the range was locked, so a change
// of value means "may have changed".
uint32_t display_version = 0;
int display_gamma = 0;
int display_brightness = 256;
uint8_t display_gammaTable[256];
bool display_tinting = true;
// Blend, tint and overlay levels run from 0, which switches the effect off, to 255.
int display_blendLevel = 0;
uint32_t display_blendColor = 0;
int display_tintLevel = 0;
uint32_t display_tintColor = 0;
int display_overlayLevel = 0;
uint32_t display_overlayColor = 0;

// A class entry of the open driver, or null.
template <auto Slot> auto display_Func()
{
    return DriverRecord_Entry<Slot>(display_open ? display_record : nullptr);
}

void display_Error(const char* text)
{
    display_services->LogError("%s", text);
}

void display_BuildGammaTable()
{
    // Clamped here because the gamma level read from the settings is not checked on the way in,
    // and it indexes the exponent table. The initial brightness of 256 becomes 255 here too.
    display_gamma = std::clamp(display_gamma, -4, 4);
    display_brightness = std::clamp(display_brightness, 0, 255);
    const double e = display_gammaExponents[display_gamma + 4];
    for (int i = 0; i < 256; ++i)
    {
        // At level 0 and brightness 255 the table maps each value to itself. At level -4 entry 64
        // becomes 0.25 to the power 1 / 2.1, times 256, which is stored as 132. Brightness scales
        // the result linearly.
        double v = std::pow(i / 256.0, 1.0 / e) * 256.0 * display_brightness / 255.0;
        v = std::min(std::max(v, 0.0), 255.0);
        display_gammaTable[i] = static_cast<uint8_t>(v);
    }
}

// The pipeline over all 256 requested entries, then the whole palette to the driver in modes
// of 8 bits or less.
void display_Send()
{
    // Runs before the checks below, so Display_GetDriverPalette gives current colours with no
    // driver open and in deep modes as well.
    Display_ApplyPaletteEffects(display_requested, display_driverPalette, 256);
    auto set = display_Func<DISPLAY_SETPALETTERANGE>();
    if (!display_open || display_mode.bitsPerPixel > 8) return;
    if (display_frontLocked) display_Error("Display_SetPaletteRange: Front buffer is locked!!!!");
    if (set) set(display_driverPalette, 0, 256);
}

void display_FreeSoft()
{
    if (display_soft) display_services->Free(display_soft);
    // A non-null pointer is what sends locks to the software buffer, so it must not outlive the
    // memory.
    display_soft = nullptr;
}

// Keeps the mode and the software buffer in step with what the driver was asked for.
void display_AfterModeChange(const DisplayMode* mode, bool succeeded)
{
    display_mode = *mode;
    display_FreeSoft();
    if (mode->bitsPerPixel > 8 && mode->width > 0 && mode->height > 0)
    {
        // Computed in 64 bits so that large dimensions cannot wrap. The size follows the mode's
        // full depth: 640 x 480 at 16 bits gives 614400 bytes, although the buffer is handed out
        // with one byte per pixel.
        const uint64_t bytes =
            uint64_t(mode->width) * uint64_t(mode->height) * uint64_t(mode->bitsPerPixel) / 8;
        // If the size does not fit or the allocation fails, the pointer stays null and buffer
        // locks go to the driver instead.
        if (bytes <= 0xFFFFFFFFu)
            display_soft = static_cast<uint8_t*>(display_services->Alloc(uint32_t(bytes)));
    }
    if (succeeded)
    {
        // A new mode starts with no protected entries and, at 8 bits or less, a black screen until
        // the next palette is sent.
        memset(display_locks, 0, sizeof(display_locks));
        if (mode->bitsPerPixel <= 8) Display_SetZeroPalette();
    }
}

// Picks the record to bind; `probe` selects the probe's default name.
// The driver the last choice looked for, for the start-up's message when it does not open.
char display_wanted[512] = "";

// A given name comes first, then the "Display Driver" setting, then the probe's default or the
// file last probed. With none of these, the remembered record or the first one found is used. A
// name that matches nothing also falls back to the first driver, so null comes back only when
// there is nothing to choose from.
DriverRecord* display_Choose(const char* name, bool probe)
{
    // The list from the previous choice goes first, which may leave display_record pointing into
    // freed memory; the search below settles that.
    if (display_named) Drivers_FreeList(display_named);
    display_named = 0;
    if (display_record && !display_open)
    {
        // A record of the freed list is gone; one of the found list stays valid.
        bool found = false;
        // Only compares addresses and never reads through display_record, which may no longer be
        // valid.
        for (void* r = List_First(display_drivers); r; r = List_Next(display_drivers))
            if (r == display_record) found = true;
        if (!found) display_record = nullptr;
    }

    DriverRecord* record = nullptr;
    char* wanted = display_wanted;
    wanted[0] = 0;
    if (name)
    {
        snprintf(wanted, sizeof(display_wanted), "%s", name);
    }
    else
    {
        char value[201] = "";
        if (Platform_GetBaseValue("Display Driver", value, sizeof(value)) != 0) value[0] = 0;
        if (value[0])
        {
            snprintf(wanted, sizeof(display_wanted), "%s", value);
            // The loaded list is kept in display_named because the record returned lives inside
            // it. If the load fails, the same text is looked up among the found drivers below.
            display_named = Drivers_Load(value, DRIVER_CLASS_DISPLAY, DISPLAY_RECORD_SIZE);
            if (display_named) record = static_cast<DriverRecord*>(List_First(display_named));
        }
        else if (probe)
        {
            snprintf(wanted, sizeof(display_wanted), "%s", DISPLAY_DEFAULT_PROBE);
        }
        else if (display_probed[0])
        {
            snprintf(wanted, sizeof(display_wanted), "%s", display_probed);
        }
    }
    if (!record && display_drivers)
    {
        if (wanted[0])
        {
            record = Drivers_FindByName(display_drivers, wanted);
            if (!record) record = static_cast<DriverRecord*>(List_First(display_drivers));
        }
        else
        {
            record = display_record ? display_record
                                    : static_cast<DriverRecord*>(List_First(display_drivers));
        }
    }
    return record;
}

// The file name part of a record's path.
void display_FileName(DriverRecord* record, char* out, size_t size)
{
    char path[512];
    Drivers_GetString(record, DRIVER_PATH, path, sizeof(path));
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    // Both slash styles separate directories, so "drivers/soft.so" gives "soft.so". A name too
    // long for the buffer is cut and still terminated.
    const size_t n = strnlen(base, size - 1);
    memcpy(out, base, n);
    out[n] = 0;
}

void display_WriteGamma()
{
    char text[16];
    snprintf(text, sizeof(text), "%d", display_gamma);
    Platform_SetBaseValue("Gamma", text);
}

// Shared by the blend and tint level setters. When the change is not allowed, the field keeps its
// value and nothing is sent; the old value is returned either way.
int display_Previous(int& field, int value, bool allowed)
{
    const int previous = field;
    if (allowed)
    {
        field = value;
        display_Send();
    }
    return previous;
}

// On the card the palette reaches no pixel: each step of a fade darkens the picture of the
// buffer it draws into by a black screen quad, each of the two buffers by what it still lacks.
void display_FadeStep3D(double* transmission, int buffer, uint32_t brightness)
{
    // The wanted share of the original light. The array remembers how much each buffer still lets
    // through, since a quad darkens what earlier steps left there.
    const double want = double(brightness) / 255.0;
    double& have = transmission[buffer];
    // An untouched buffer at brightness 204 wants 0.8, so alpha is 0.2 and the quad is drawn with
    // 51. A buffer that is already black needs no quad, and testing for it avoids a division by
    // zero.
    const double alpha = have > 0.0 ? std::clamp(1.0 - want / have, 0.0, 1.0) : 0.0;
    if (!(Display3D_IsOpen() && Display3DVertices && Display3DTriangles)) return;
    if (alpha > 0.0)
    {
        Display_DrawScreenQuad3D(0, 0, 0, int(alpha * 255.0 + 0.5));
        // Uses the rounded alpha that was really drawn, so rounding errors do not add up over the
        // steps.
        have *= 1.0 - double(int(alpha * 255.0 + 0.5)) / 255.0;
    }
    // The flip shows this step, and the caller then switches to the other entry of the array for
    // the next one.
    Display3D_Render();
    Display_PageFlip();
}

void display_Fade(uint32_t duration, bool out)
{
    const uint32_t start = Platform_GetTime();
    const bool card = Display3D_IsOpen() && display_mode.bitsPerPixel > 8;
    double transmission[2] = {1.0, 1.0};
    int buffer = 0;
    // Blocks until the duration has passed. The unsigned difference stays right when the clock
    // wraps, and a duration of 0 skips the loop and with it the division by zero.
    for (uint32_t t = start; t - start < duration; t = Platform_GetTime())
    {
        // With a duration of 1000 and 400 elapsed the step is 102, so a fade out is at brightness
        // 153 and a fade in at 102.
        const uint32_t step = (t - start) * 255u / duration;
        const uint32_t v = out ? 255u - step : step;
        if (v <= 255)
        {
            display_brightness = static_cast<int>(v);
            display_BuildGammaTable();
            display_Send();
            // A fade in shows the next frames themselves: only a fade out is drawn here.
            if (card && out) display_FadeStep3D(transmission, buffer ^= 1, v);
        }
    }
    // The last pass of the loop may stop short of the end, so the final brightness is set
    // outright. It stays in force: after a fade out the palette is black until a fade in or
    // Display_SetBrightness.
    display_brightness = out ? 0 : 255;
    display_BuildGammaTable();
    display_Send();
}
} // namespace

DisplayLinks* Display_GetLinks(void)
{
    return &display_links;
}

int Display_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    display_services = services;
    services->LogStatus("Initialize: Display System ");
    if (display_initialised)
    {
        services->LogStatus("(Fail)\n");
        services->LogError("Display_SysInitialize: Attempt to reinitialize Display system\n");
        return 1;
    }
    if (desc)
        *desc = ModuleDesc{Display_SysInitialize,
                           Display_SysTerminate,
                           Display_SysStartup,
                           Display_SysShutdown,
                           nullptr,
                           nullptr,
                           Display_SysPause,
                           Display_SysResume};
    // The default stands when the setting cannot be read, and the value is written back so that it
    // exists afterwards. Only a text starting with N or n turns tinting off.
    char text[16];
    snprintf(text, sizeof(text), "Y");
    if (Platform_GetBaseValue("Palette Tinting", text, 10) != 0) snprintf(text, sizeof(text), "Y");
    Platform_SetBaseValue("Palette Tinting", text);
    display_tinting = toupper(static_cast<unsigned char>(text[0])) != 'N';
    snprintf(text, sizeof(text), "%d", display_gamma);
    if (Platform_GetBaseValue("Gamma", text, 10) != 0)
        snprintf(text, sizeof(text), "%d", display_gamma);
    Platform_SetBaseValue("Gamma", text);
    // Text that is not a number gives level 0. The range is enforced when startup builds the gamma
    // table.
    display_gamma = atoi(text);

    display_initialised = true;
    services->LogStatus("(Success)\n");
    return 0;
}

// The driver's free entry is reached only if a driver is still open, because a shutdown beforehand
// closes it. The software buffer is released in either case.
void Display_SysTerminate(void)
{
    if (!display_services) return;
    display_services->LogStatus("Terminate: Display System.\n");
    if (!display_initialised)
    {
        display_services->LogError(
            "Display_SysTerminate: Attempt to terminate non-initialized Display module\n");
    }
    else if (auto freeDisplay = display_Func<DISPLAY_FREE>())
    {
        freeDisplay();
    }
    display_FreeSoft();
    display_initialised = false;
}

int Display_SysStartup(void)
{
    if (!display_services) return 1;
    SystemServices* s = display_services;
    s->LogStatus("Startup: Display System ");
    if (!display_initialised)
    {
        s->LogStatus("(Fail)\n");
        s->LogError("Display_SysStartup: Attempt to Start uninitialized Display system\n");
        return 1;
    }
    if (display_started)
    {
        s->LogStatus("(Fail)\n");
        s->LogError("Display_SysStartup: Attempt to restart Display system\n");
        return 1;
    }
    display_paused = false;
    // Finding no display driver makes startup fail with display_started still false, so it may be
    // tried again.
    display_drivers = Drivers_Find(DRIVER_CLASS_DISPLAY, DISPLAY_RECORD_SIZE);
    if (!display_drivers)
    {
        s->LogStatus("(Fail)\n");
        return 1;
    }
    display_started = true;
    display_BuildGammaTable();
    // Starts with a grey ramp, entry i holding i in all three channels. It is only computed here,
    // since no driver is open yet to receive it.
    for (uint32_t i = 0; i < 256; ++i) display_requested[i] = i | (i << 8) | (i << 16);
    Display_ApplyPaletteEffects(display_requested, display_driverPalette, 256);
    s->LogStatus("(Success)\n");
    return 0;
}

void Display_SysShutdown(void)
{
    if (!display_services) return;
    display_services->LogStatus("Shutdown: Display System.\n");
    if (!display_started)
    {
        display_services->LogError(
            "Display_SysShutdown: Attempt to shutdown stopped Display module\n");
    }
    else
    {
        display_paused = false;
        // Must come before the lists are freed: closing calls the driver's shutdown entry and
        // unbinds it through its record.
        Display_CloseDriver();
        display_record = nullptr;
        if (display_named) Drivers_FreeList(display_named);
        display_named = 0;
        Drivers_FreeList(display_drivers);
        display_drivers = 0;
    }
    display_started = false;
}

// Without an open driver nothing is marked as paused and the call still reports success.
int Display_SysPause(void)
{
    if (!display_open) return 0;
    display_paused = true;
    if (auto pause = reinterpret_cast<DriverPauseFunc>(display_record->common[DRIVER_PAUSE]))
        pause();
    return 0;
}

void Display_SysResume(void)
{
    if (!display_open) return;
    display_paused = false;
    if (auto resume = reinterpret_cast<DriverResumeFunc>(display_record->common[DRIVER_RESUME]))
        resume();
}

// Binds a driver only to prove that it loads and to note its file name, then lets it go. A later
// open without a name or setting looks for that same file. It is refused while a driver is open.
int Display_ProbeDriver(const char* name)
{
    if (!display_services || display_open) return 1;
    DriverRecord* record = display_Choose(name, true);
    if (!record || Drivers_Bind(record, DisplayDriverNames) != 0) return 1;
    display_FileName(record, display_probed, sizeof(display_probed));
    Drivers_Unbind(record);
    // Forgotten on purpose: the open is to find the driver by the noted file name, not by a
    // remembered record.
    display_record = nullptr;
    return 0;
}

int Display_OpenDriver(const char* name)
{
    if (!display_services || display_open) return 1;
    DriverRecord* record = display_Choose(name, false);
    if (!record) return 1;
    display_record = record;
    if (Drivers_Bind(record, DisplayDriverNames) != 0) return 1;
    if (auto startup = reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP]))
        startup(nullptr);
    // Set after the driver's startup, so no class entry can be reached through display_Func before
    // that has run.
    display_open = true;
    return 0;
}

void Display_CloseDriver(void)
{
    if (!display_open) return;
    // The driver's own shutdown has to run while it is still bound.
    if (auto shutdown =
            reinterpret_cast<DriverShutdownFunc>(display_record->common[DRIVER_SHUTDOWN]))
        shutdown();
    display_open = false;
    Drivers_Unbind(display_record);
    // Cleared so that a buffer left locked does not make the next driver look locked.
    display_frontLocked = display_backLocked = false;
}

const char* Display_GetWantedDriver(void)
{
    return display_wanted;
}

int Display_IsDriverOpen(void)
{
    return display_open ? 1 : 0;
}

int Display_IsPaused(void)
{
    return display_paused ? 1 : 0;
}

void Display_SetMainWindow(DriverWindow window)
{
    display_window = window;
}

// The driver's own window wins and is remembered, so the last one known is still returned after
// the driver closes. Before that it is whatever Display_SetMainWindow stored.
DriverWindow Display_GetMainWindow(void)
{
    if (auto get = display_Func<DISPLAY_GETMAINWINDOW>())
    {
        if (DriverWindow w = get())
        {
            display_window = w;
            return w;
        }
    }
    return display_window;
}

int Display_Allocate(DisplayMode* mode)
{
    auto allocate = display_Func<DISPLAY_ALLOCATE>();
    if (!allocate) return 1;
    const int result = allocate(mode);
    // The mode and the software buffer follow the request even on failure; the palette locks and
    // the black palette are touched only on success.
    display_AfterModeChange(mode, result == 0);
    return result;
}

int Display_SetDisplayMode(DisplayMode* mode)
{
    auto set = display_Func<DISPLAY_SETDISPLAYMODE>();
    if (!set) return 1;
    // Called before the driver is touched, here and in the lock, dirty, blank and flip calls.
    display_links.RestoreFullScreen();
    if (display_frontLocked) display_Error("Display_SetDisplayMode: Front buffer is locked!!!!");
    if (display_backLocked) display_Error("Display_SetDisplayMode: Back buffer is locked!!!!");
    const int result = set(mode);
    display_AfterModeChange(mode, true);
    return result;
}

int Display_GetDisplayMode(DisplayMode** mode)
{
    auto get = display_Func<DISPLAY_GETDISPLAYMODE>();
    return get ? get(mode) : 1;
}

int Display_GetDisplayModeList(int* count, DisplayMode** list)
{
    auto get = display_Func<DISPLAY_GETDISPLAYMODELIST>();
    return get ? get(count, list) : 1;
}

// Front and back selectors get the software picture when there is one, otherwise the driver's
// buffer. The two driver selectors always reach the driver, under its ordinary front or back
// number. Locking twice is logged but not refused.
int Display_LockBuffer(int selector, DisplayBufferDesc* desc)
{
    if (!display_open) return 1;
    display_links.RestoreFullScreen();
    if (selector == DisplayBuffer_Front && display_frontLocked)
        display_Error("Display_LockBuffer: Front buffer already locked!!!!");
    if (selector == DisplayBuffer_Back && display_backLocked)
        display_Error("Display_LockBuffer: Back buffer already locked!!!!");
    const bool driverOwn =
        selector == DisplayBuffer_DriverFront || selector == DisplayBuffer_DriverBack;
    if (selector == DisplayBuffer_DriverFront)
        selector = DisplayBuffer_Front;
    else if (selector == DisplayBuffer_DriverBack)
        selector = DisplayBuffer_Back;
    else if (display_soft && (selector == DisplayBuffer_Front || selector == DisplayBuffer_Back))
    {
        // Front and back share this one picture, so whatever is drawn through either lock is seen
        // through the other. The descriptor says one byte per pixel whatever the mode's depth.
        desc->pixels = display_soft;
        desc->width = display_mode.width;
        desc->height = display_mode.height;
        desc->bytesPerPixel = 1;
        desc->x = desc->y = 0;
        desc->visibleWidth = display_mode.width;
        desc->visibleHeight = display_mode.height;
        (selector == DisplayBuffer_Front ? display_frontLocked : display_backLocked) = true;
        return 0;
    }
    auto lock = display_Func<DISPLAY_LOCKBUFFER>();
    if (!lock) return 1;
    const int result = lock(selector, desc);
    // Over the software picture the driver's own buffers are buffers of their own, locked
    // beside the picture (the dialogs copy from one into the other): the picture's lock marks
    // are not theirs.
    if (result == 0 && !(display_soft && driverOwn))
    {
        if (selector == DisplayBuffer_Front)
            display_frontLocked = true;
        else if (selector == DisplayBuffer_Back)
            display_backLocked = true;
    }
    return result;
}

int Display_UnlockBuffer(int selector, DisplayBufferDesc* desc)
{
    if (!display_open) return 1;
    const bool front = selector == DisplayBuffer_Front || selector == DisplayBuffer_DriverFront;
    const bool back = selector == DisplayBuffer_Back || selector == DisplayBuffer_DriverBack;
    // Mirrors the lock: beside a software picture the driver's own buffers never set the marks, so
    // unlocking them neither checks nor clears any. Negative selectors are the driver's own ones.
    if (display_soft && selector < 0)
    {
        auto unlock = display_Func<DISPLAY_UNLOCKBUFFER>();
        if (!unlock) return 1;
        return unlock(front ? DisplayBuffer_Front : DisplayBuffer_Back, desc);
    }
    if (front && !display_frontLocked)
        display_Error("Display_UnlockBuffer: Front buffer not locked!!!!");
    if (back && !display_backLocked)
        display_Error("Display_UnlockBuffer: Back buffer not locked!!!!");
    const bool driverOwn = selector < 0;
    if (selector == DisplayBuffer_DriverFront)
        selector = DisplayBuffer_Front;
    else if (selector == DisplayBuffer_DriverBack)
        selector = DisplayBuffer_Back;
    // The software picture needs no driver call, so clearing the mark is the whole unlock.
    if (display_soft && !driverOwn && (front || back))
    {
        (front ? display_frontLocked : display_backLocked) = false;
        return 0;
    }
    auto unlock = display_Func<DISPLAY_UNLOCKBUFFER>();
    if (!unlock) return 1;
    const int result = unlock(selector, desc);
    // If the driver fails to unlock, the mark stays and the buffer still counts as locked.
    if (result == 0)
    {
        if (front) display_frontLocked = false;
        if (back) display_backLocked = false;
    }
    return result;
}

// Answers for the plain front and back selectors only; the driver selectors give 0 whatever their
// state.
int Display_IsBufferLocked(int selector)
{
    if (selector == DisplayBuffer_Front) return display_frontLocked ? 1 : 0;
    if (selector == DisplayBuffer_Back) return display_backLocked ? 1 : 0;
    return 0;
}

int Display_DirtyRect(GraphRect* rect)
{
    auto dirty = display_Func<DISPLAY_DIRTYRECT>();
    if (!dirty) return 1;
    display_links.RestoreFullScreen();
    return dirty(rect);
}

int Display_BlankBuffers(int front, int back)
{
    auto blank = display_Func<DISPLAY_BLANKBUFFERS>();
    if (!blank) return 1;
    display_links.RestoreFullScreen();
    if (front && display_frontLocked)
        display_Error("Display_BlankBuffers: Front buffer is locked!!!!");
    if (back && display_backLocked)
        display_Error("Display_BlankBuffers: Back buffer is locked!!!!");
    return blank(front, back);
}

int Display_PageFlip(void)
{
    auto flip = display_Func<DISPLAY_PAGEFLIP>();
    if (!flip) return 1;
    display_links.RestoreFullScreen();
    if (display_frontLocked) display_Error("Display_PageFlip: Front buffer is locked!!!!");
    if (display_backLocked) display_Error("Display_PageFlip: Back buffer is locked!!!!");
    return flip();
}

// A driver without this entry is no failure, so the result is 0 either way; the same holds for the
// resume.
int Display_GDIPause(void)
{
    if (auto pause = display_Func<DISPLAY_GDIPAUSE>()) pause();
    return 0;
}

int Display_GDIResume(void)
{
    if (auto resume = display_Func<DISPLAY_GDIRESUME>()) resume();
    return 0;
}

// Here 1 means that a driver is open, even one without an entry for the callback, and 0 that none
// is.
int Display_SetPauseFunc(DisplayPauseCallback function)
{
    if (!display_open) return 0;
    if (auto set = display_Func<DISPLAY_SETPAUSEFUNC>()) set(function);
    return 1;
}

// A null request only asks whether the driver has a hook: 0 if it does, 1 if not.
int Display_RasterizerHook(RasterizerRequest* request)
{
    auto hook = display_Func<DISPLAY_RASTERIZERHOOK>();
    if (!hook) return 1;
    return request ? hook(request) : 0;
}

// ---- Palette ------------------------------------------------------------------------------

namespace
{
// Cuts a range of palette entries to 0..255; false when nothing of it is left.
bool display_Range(int& first, int& count)
{
    if (first < 0)
    {
        // The part below zero is taken off the count: first -10 with count 30 becomes first 0 with
        // count 20.
        count += first;
        first = 0;
    }
    if (first >= 256 || count <= 0) return false;
    count = std::min(count, 256 - first);
    return true;
}
} // namespace

// Returns the colours as they were requested, without tint, blend or gamma. An unusable range
// copies nothing and still gives 0.
int Display_GetPaletteRange(uint32_t* destination, int first, int count)
{
    if (destination && display_Range(first, count))
        memcpy(destination, display_requested + first, size_t(count) * 4);
    return 0;
}

int Display_SetPaletteRangeFrom(const uint32_t* source, int first, int sourceStart, int count)
{
    if (source && sourceStart >= 0)
    {
        // Has to be taken before display_Range moves first to 0. With first = -10 the source is
        // read from 10 entries further on, so each colour still lands on its intended index.
        const int skipped = first < 0 ? -first : 0;
        if (display_Range(first, count))
        {
            const uint32_t* from = source + sourceStart + skipped;
            for (int i = 0; i < count; ++i)
                if (!display_locks[first + i]) display_requested[first + i] = from[i];
        }
        ++display_version;
    }
    // Sent even when the source is null, which makes such a call a plain resend of the current
    // palette.
    display_Send();
    return 0;
}

int Display_SetPaletteRange(const uint32_t* source, int first, int count)
{
    return Display_SetPaletteRangeFrom(source, first, 0, count);
}

uint32_t Display_GetPaletteVersion(void)
{
    return display_version;
}

// Goes straight to the driver and leaves the requested and computed palettes alone, so the next
// send brings the colours back. It fails in modes deeper than 8 bits.
int Display_SetZeroPalette(void)
{
    auto set = display_Func<DISPLAY_SETPALETTERANGE>();
    if (!set || display_mode.bitsPerPixel > 8) return 1;
    if (display_frontLocked) display_Error("Display_SetZeroPalette: Front buffer is locked!!!!");
    static const uint32_t black[256] = {};
    return set(black, 0, 256);
}

void Display_LockPaletteRange(int first, int count)
{
    if (display_Range(first, count)) memset(display_locks + first, 1, size_t(count));
}

void Display_UnlockPaletteRange(int first, int count)
{
    if (display_Range(first, count)) memset(display_locks + first, 0, size_t(count));
}

void Display_GetPaletteLocks(uint8_t* locks)
{
    if (locks) memcpy(locks, display_locks, sizeof(display_locks));
}

void Display_SetPaletteLocks(const uint8_t* locks)
{
    if (locks) memcpy(display_locks, locks, sizeof(display_locks));
}

// A level outside -4..4 changes nothing. An accepted one is also written to the settings, unlike
// the brightness, which is not stored.
int Display_SetGamma(int level)
{
    const int previous = display_gamma;
    if (level < -4 || level > 4) return previous;
    display_gamma = level;
    display_WriteGamma();
    display_BuildGammaTable();
    display_Send();
    return previous;
}

int Display_SetBrightness(int brightness)
{
    const int previous = display_brightness;
    if (brightness < 0 || brightness > 255) return previous;
    display_brightness = brightness;
    // Brightness is part of the gamma table, so the table must be rebuilt before the palette is
    // sent.
    display_BuildGammaTable();
    display_Send();
    return previous;
}

int Display_SetBlendLevel(int level)
{
    return display_Previous(display_blendLevel, level,
                            display_tinting && level >= 0 && level <= 255);
}

uint32_t Display_SetBlendColor(uint32_t color)
{
    const uint32_t previous = display_blendColor;
    if (!display_tinting) return previous;
    display_blendColor = color;
    display_Send();
    return previous;
}

int Display_SetTintLevel(int level)
{
    return display_Previous(display_tintLevel, level,
                            display_tinting && level >= 0 && level <= 255);
}

uint32_t Display_SetTintColor(uint32_t color)
{
    const uint32_t previous = display_tintColor;
    if (!display_tinting) return previous;
    display_tintColor = color;
    display_Send();
    return previous;
}

// Returns the level now in force, not the previous one as the blend and tint setters do. Nothing
// is sent, because the overlay takes no part in the palette effects and is drawn only by
// Display_DrawOverlays3D.
int Display_SetOverlayLevel(int level)
{
    if (display_tinting && level >= 0 && level <= 255) display_overlayLevel = level;
    return display_overlayLevel;
}

uint32_t Display_SetOverlayColor(uint32_t color)
{
    const uint32_t previous = display_overlayColor;
    if (display_tinting) display_overlayColor = color;
    return previous;
}

void Display_DrawScreenQuad3D(int red, int green, int blue, int alpha)
{
    if (!Display3DVertices || !Display3DTriangles) return;
    // Asks for room for 4 vertices and 2 triangles and gets the index of the first vertex. The
    // counts at the end must grow by the same amounts.
    const int32_t n = Display3D_Reserve(4, 2);
    const float w = float(display_mode.width), h = float(display_mode.height);
    // Alpha is in the top byte and red in bits 16-23, so red and blue sit the other way round from
    // palette colours.
    const uint32_t colour = uint32_t(alpha & 255) << 24 | uint32_t(red & 255) << 16 |
                            uint32_t(green & 255) << 8 | uint32_t(blue & 255);
    const float corners[4][2] = {{0, 0}, {0, h}, {w, h}, {w, 0}};
    for (int i = 0; i < 4; ++i)
        Display3DVertices[n + i] =
            Display3DVertex{corners[i][0], corners[i][1], 0, 1, colour, 0, 0, 0};
    const uint32_t f = uint32_t(n);
    // The two triangles share the diagonal from the top left to the bottom right corner and
    // together cover the whole mode.
    Display3DTriangles[Display3DTriangleCount++] = {{f, f + 1, f + 2}, 0, 0x800};
    Display3DTriangles[Display3DTriangleCount++] = {{f, f + 2, f + 3}, 0, 0x800};
    Display3DVertexCount += 4;
}

void Display_DrawOverlays3D(void)
{
    // Palette colours keep red in the low byte.
    auto quad = [](uint32_t c, int alpha)
    { Display_DrawScreenQuad3D(int(c & 255), int((c >> 8) & 255), int((c >> 16) & 255), alpha); };
    // The order matters, as each quad covers the ones before it: overlay, darkening, blend, then
    // tint.
    if (display_overlayLevel != 0) quad(display_overlayColor, display_overlayLevel);
    // Stands in for the brightness that the gamma table gives in palette modes: brightness 155
    // becomes a black quad with alpha 100.
    if (display_brightness < 255) quad(0, 255 - display_brightness);
    if (display_blendLevel != 0) quad(display_blendColor, display_blendLevel);
    // The tint is drawn at half its level, so 200 gives alpha 100.
    if (display_tintLevel != 0) quad(display_tintColor, display_tintLevel >> 1);
}

void Display_FadeOut(uint32_t duration)
{
    display_Fade(duration, true);
}

void Display_FadeIn(uint32_t duration)
{
    display_Fade(duration, false);
}

int Display_IsTintingEnabled(void)
{
    return display_tinting ? 1 : 0;
}

void Display_EnableTinting(int on)
{
    display_tinting = on != 0;
    Platform_SetBaseValue("Palette Tinting", on ? "Y" : "N");
    if (on)
    {
        // Switching tinting on drops any earlier blend level and sends the palette again; the tint
        // level is left as it is.
        display_blendLevel = 0;
        display_Send();
    }
}

// Each entry is read in full before it is written, so source and destination may be the same
// array. The tint is applied first, then the blend, and gamma with brightness comes last.
void Display_ApplyPaletteEffects(const uint32_t* source, uint32_t* destination, int count)
{
    const uint32_t T = uint32_t(display_tintLevel), B = uint32_t(display_blendLevel);
    const uint32_t tint[3] = {display_tintColor & 0xFF, (display_tintColor >> 8) & 0xFF,
                              (display_tintColor >> 16) & 0xFF};
    const uint32_t blend[3] = {display_blendColor & 0xFF, (display_blendColor >> 8) & 0xFF,
                               (display_blendColor >> 16) & 0xFF};
    // Luminance times ten, with weights 3, 6 and 1. The factor cancels out below because the
    // source is weighted in the same way.
    const uint32_t lt = 3 * tint[0] + 6 * tint[1] + tint[2];
    for (int i = 0; i < count; ++i)
    {
        uint32_t c[3] = {source[i] & 0xFF, (source[i] >> 8) & 0xFF, (source[i] >> 16) & 0xFF};
        if (T != 0)
        {
            const uint32_t l = 3 * c[0] + 6 * c[1] + c[2];
            for (int k = 0; k < 3; ++k)
            {
                // Scales the tint colour to the luminance of the source. For grey 100 and tint red
                // 200, l is 1000 and lt is 600, so red becomes 333; at level 128 the mix gives red
                // 216 and the others 49. A black tint has lt 0 and would otherwise divide by zero.
                const uint32_t tinted = lt ? tint[k] * l / lt : 0;
                c[k] = (T * tinted + c[k] * (255 - T)) / 255;
            }
        }
        // A weighted mean: channel 100 with blend 200 at level 51 gives 120, and level 255
        // replaces the colour completely.
        if (B != 0)
            for (int k = 0; k < 3; ++k) c[k] = (blend[k] * B + c[k] * (255 - B)) / 255;
        // A strong tint can push a channel above 255, as the 333 above shows, and the value is
        // about to index a table of 256 entries.
        for (uint32_t& v : c) v = std::min<uint32_t>(v, 255);
        destination[i] = uint32_t(display_gammaTable[c[0]]) |
                         (uint32_t(display_gammaTable[c[1]]) << 8) |
                         (uint32_t(display_gammaTable[c[2]]) << 16);
    }
}

// Points at the live array, not a copy, so its contents change with the next palette update.
const uint32_t* Display_GetDriverPalette(void)
{
    return display_driverPalette;
}

int Display_GetGamma(void)
{
    return display_gamma;
}

int Display_GetBrightness(void)
{
    return display_brightness;
}
