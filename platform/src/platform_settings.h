// The Platform module's settings access: the game's registry area, read and written by value,
// and the machine's name. Below the utility library, so the device layers reach their settings
// without the shell.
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

// The lower-level key trio: opens (creating it) the "v1.0" product key under the machine tree
// when `root` is 0, under the current user's tree otherwise. 0 on success.
typedef void* PlatformKey;
int Platform_OpenBaseKey(int root, PlatformKey* key);
int Platform_WriteKeyString(const char* name, PlatformKey key, const char* text);
void Platform_CloseKey(PlatformKey key);

// The computer's name (the network layer's default player name).
int Platform_GetComputerName(char* buffer, uint32_t size);
