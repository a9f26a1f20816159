// The DLL module: loads libraries, resolves their entries by name, and reads the string
// resources of a library file without running any of its code.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

typedef uintptr_t DllModule;   // a loaded library; 0 is none
typedef void (*DllProc)(void); // an entry, cast to its own signature by the caller

// One string wanted from a library file: its id (16 bits), and where to put it.
struct DllStringRequest
{
    uint32_t id;
    char* buffer;
    uint32_t size;
};

int DLL_SysInitialize(SystemServices* services, ModuleDesc* desc);
void DLL_SysTerminate(void);
int DLL_SysStartup(void);
void DLL_SysShutdown(void);
int DLL_SysSave(SysWriteFunc write);
int DLL_SysRestore(SysReadFunc read);
int DLL_SysPause(void);
void DLL_SysResume(void);

// Loads the library; 0 after showing "Unable to load %s!" when it cannot be loaded.
DllModule DLL_Load(const char* name);
void DLL_Free(DllModule module);
// The library's own entry of that name, or null.
DllProc DLL_GetProc(DllModule module, const char* name);
// Fills every request's buffer with the string of its id, at most size - 1 characters and a
// terminator. Every buffer is emptied first, so a missing string or a file that is not a
// library with strings leaves empty strings. Runs none of the library's code. Result 0.
int DLL_ReadStrings(const char* name, uint32_t count, DllStringRequest* requests);
