// The Platform module: the game's window, message pump and timers, the registry settings,
// message boxes and the keyboard and mouse of the host.
#pragma once
#include <cstdint>

// Settings access, message boxes and the timer service sit below the utility library.
#include "platform/src/platform_box.h"
#include "platform/src/platform_settings.h"
#include "platform/src/platform_timer.h"
#include "platform/src/platform_window.h"

// Key translation: scan code (bits 16..23 of a key message, without the extended bit) to game
// key code. Filled with the identity at start; Platform_LoadKeyMap then builds it and the
// character tables of the keyboard contexts from the host's layout and "trntable.lst".
extern uint8_t PlatformKeyTable[256];
void Platform_ResetKeyTable(void);
void Platform_LoadKeyMap(void);
// `scanField` is the high word of the key message's second parameter; only its low byte is
// used. 0 when the key has no game key.
uint32_t Platform_TranslateKey(int32_t scanField, uint32_t virtualKey);

// ---- Window, message pump, timers and mouse ----

#include "host/host_window.h"
#include "util/src/sysserv.h"

int Platform_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Platform_SysTerminate(void);
int Platform_SysStartup(void);
void Platform_SysShutdown(void);
int Platform_SysSave(SysWriteFunc write);
int Platform_SysRestore(SysReadFunc read);
int Platform_SysPause(void);
void Platform_SysResume(void);

// The window table and the instance word sit below the utility library
// (platform/src/platform_window.h).
int Platform_CreateMainWindow(const char* title, int x, int y, int width, int height);
int Platform_CreateWindow(const char* className, int x, int y, int width, int height);
void Platform_DestroyWindow(int slot);
void Platform_SetWindowTitle(const char* format, ...);
// The program's own string table, read from its file without running anything: the message
// boxes' string loader. The text's length, 0 (and an empty text) when the number is unknown.
int Platform_ReadProgramString(uint32_t id, char* buffer, int size);

// The window procedures: what a message does, and the result the window gives for it.
intptr_t Platform_WindowProc(const HostMessage* message);
intptr_t Platform_ChildWindowProc(const HostMessage* message);

// The message pump of the core loop and of every modal loop; always 1.
int Platform_ProcessMessages(void);
// What a message box does to the screen before and after it is shown.
void Platform_ReleaseScreen(void);
void Platform_RetakeScreen(void);
void Platform_RestoreFullScreen(void);

// The cursor in display pixels (-1, -1 when outside or not in front) and the buttons: 1
// primary (with the click latched since the last call), 2 middle, 4 secondary.
void Platform_GetMouse(int* x, int* y, uint32_t* buttons);

// The save folder's maker, Platform_MakeSaveDir, is the shell state's (util/src/shellstate.h).
void Platform_GetCurrentDir(char* buffer, uint32_t size);
void Platform_SetCurrentDir(const char* path);
int Platform_GetMemoryStatus(uint32_t* availablePhysical, uint32_t* availableVirtual);
void Platform_AppendDebugFile(const char* format, ...);
void Platform_ClearExceptionFilter(void);

// The end of the fatal slot: pauses input, gives the screen back, reports and ends the process
// with a non-zero status.
[[noreturn]] void Platform_Fatal(const char* message, const char* file, int line);

// The minimise suspend keeps the requested palette, its locks and the display mode aside and
// sets them again on resume (mode first, then the palette unlocked, set and locked again).
void Platform_SaveDisplayState(void);
void Platform_RestoreDisplayState(void);
