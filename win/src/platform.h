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
