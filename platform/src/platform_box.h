// The Platform module's message boxes and the program's string resources they take their
// titles and text ids from. Below the utility library, which asks its questions through them.
#pragma once
#include <cstdint>

// Message boxes; headless runs log the text and take the default (or scripted) answer.
void Platform_MessageBox(const char* format, ...);
int Platform_ConfirmBox(const char* format, ...); // 1 when Cancel was pressed
int Platform_AskSafeMode(void);                   // 0 when the answer is Yes
[[noreturn]] void Platform_FatalExit(const char* format, ...);

// What a box does to the screen and the input around itself. The shell's wiring point installs
// them; until then a box touches neither.
struct PlatformBoxHooks
{
    void (*releaseScreen)(void); // close the 3D rasterizer when in use, pause the display
    void (*retakeScreen)(void);  // resume the display, reopen the rasterizer and its palette
    void (*pauseInput)(void);
    void (*resumeInput)(void);
    void (*closeDisplay)(void); // before the last notice of Platform_FatalExit
};
void Platform_SetBoxHooks(const PlatformBoxHooks* hooks);
// The input pause the boxes use, for every layer above: nested, each pause matched by a resume.
void Platform_PauseInput(void);
void Platform_ResumeInput(void);
const PlatformBoxHooks* Platform_GetBoxHooks(void);

// Where a headless box leaves its line ("MessageBox: <text>\n"): the shell's warning channel,
// set when it builds its services table. Null drops the line.
typedef void (*PlatformBoxLog)(const char* line);
void Platform_SetBoxLog(PlatformBoxLog log);

// The program's string resources (string 1000 is the application name, every box's title).
// Copies string `id` into `buffer`, cut and terminated; returns its length, 0 when there is none.
typedef int (*PlatformStringLoader)(uint32_t id, char* buffer, int size);
void Platform_SetStringLoader(PlatformStringLoader loader);
int Platform_LoadString(uint32_t id, char* buffer, int size);

// The exit status of Platform_FatalExit: a fatal stop is never reported as success.
constexpr int PLATFORM_FATAL_EXIT_STATUS = 3;
