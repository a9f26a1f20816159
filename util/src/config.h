// The Config module: answers the front end's driver screens with plain string lists (which
// drivers of a category are installed, their configuration screens, network transports).
// Every request finds, binds, uses, unbinds and frees its own drivers.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

// A string list: up to 32 entries, the last used one followed by a null; at most 31 strings.
constexpr uint32_t CONFIG_LIST_ENTRIES = 32;

int Config_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Config_SysTerminate(void);
int Config_SysStartup(void);
void Config_SysShutdown(void);
int Config_SysSave(SysWriteFunc write);
int Config_SysRestore(SysReadFunc read);
int Config_SysPause(void);
void Config_SysResume(void);

// The descriptions of every driver of the category, in the order found (0 when the category
// is unknown or has none); with a null category, the four category names.
char** Config_GetDriverList(const char* category);
void Config_FreeStringList(char** list);
int Config_HasDriver(const char* category, const char* description);
void Config_ConfigureDriver(const char* category, const char* description);
char** Config_GetNetTransports(const char* description, int* selected, int* hasConfigure);
void Config_SetNetTransport(const char* description, const char* transport);
