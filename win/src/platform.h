// The Platform module: the game's window, message pump and timers, the registry settings,
// message boxes and the keyboard and mouse of the host.
#pragma once
#include <cstdint>

// Registry selectors: 0 machine settings ("v1.0"), 1 version-1.1 settings; any other value is
// the address of a user name (empty = "Default User").
constexpr uintptr_t PLATFORM_REG_MACHINE = 0;
constexpr uintptr_t PLATFORM_REG_V11 = 1;

int Platform_GetRegValue(uintptr_t selector, const char* section, const char* name, char* buffer,
                         uint32_t size);
int Platform_SetRegValue(uintptr_t selector, const char* section, const char* name,
                         const char* text);
int Platform_GetBaseValue(const char* name, char* buffer, uint32_t size);
void Platform_SetBaseValue(const char* name, const char* text);

// Message boxes; headless runs log the text and take the default (or scripted) answer.
void Platform_MessageBox(const char* format, ...);
int Platform_ConfirmBox(const char* format, ...); // 1 when Cancel was pressed
int Platform_AskSafeMode(void);                   // 0 when the answer is Yes
[[noreturn]] void Platform_FatalExit(const char* format, ...);

// The lower-level key trio: opens (creating it) the "v1.0" product key under the machine tree
// when `root` is 0, under the current user's tree otherwise. 0 on success.
typedef void* PlatformKey;
int Platform_OpenBaseKey(int root, PlatformKey* key);
int Platform_WriteKeyString(const char* name, PlatformKey key, const char* text);
void Platform_CloseKey(PlatformKey key);

// What a box does to the screen and the input around itself. The display layer and the input
// layer install these when they start; until then a box touches neither.
struct PlatformBoxHooks
{
    void (*releaseScreen)(void); // close the 3D rasterizer when in use, pause the display
    void (*retakeScreen)(void);  // resume the display, reopen the rasterizer and its palette
    void (*pauseInput)(void);
    void (*resumeInput)(void);
    void (*closeDisplay)(void); // before the last notice of Platform_FatalExit
};
void Platform_SetBoxHooks(const PlatformBoxHooks* hooks);

// The program's string resources (string 1000 is the application name, every box's title).
// Copies string `id` into `buffer`, cut and terminated; returns its length, 0 when there is none.
typedef int (*PlatformStringLoader)(uint32_t id, char* buffer, int size);
void Platform_SetStringLoader(PlatformStringLoader loader);
int Platform_LoadString(uint32_t id, char* buffer, int size);

// The exit status of Platform_FatalExit: a fatal stop is never reported as success.
constexpr int PLATFORM_FATAL_EXIT_STATUS = 3;

// The computer's name (the network layer's default player name).
int Platform_GetComputerName(char* buffer, uint32_t size);

// Key translation: scan code (bits 16..23 of a key message, without the extended bit) to game
// key code. Filled with the identity at start; Platform_LoadKeyMap then builds it and the
// character tables of the keyboard contexts from the host's layout and "trntable.lst".
extern uint8_t PlatformKeyTable[256];
void Platform_ResetKeyTable(void);
void Platform_LoadKeyMap(void);
// `scanField` is the high word of the key message's second parameter; only its low byte is
// used. 0 when the key has no game key.
uint32_t Platform_TranslateKey(int32_t scanField, uint32_t virtualKey);
