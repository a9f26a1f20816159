// The Drivers module: finds driver libraries by their string resources, keeps a DriverRecord
// per accepted library, binds a chosen one (load, resolve entries by name, Initialize with the
// game's DriverServices block) and unbinds it again. The contract itself is in
// contracts/driver_abi.h.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/list.h"
#include "util/src/sysserv.h"

// Entry lists, null-terminated; slot k of a list is class slot k of a record.
extern const char* const DriverCommonExports[];
extern const char* const DisplayDriverNames[];
extern const char* const SoundDriverNames[];
extern const char* const NetworkDriverNames[];
extern const char* const MusicDriverNames[];
extern const char* const MovieDriverNames[];
extern const char* const InputDriverNames[];

int Drivers_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Drivers_SysTerminate(void);

// Every accepted library of the class in the drivers directory, in directory order; 0 when
// none. `filter` (upper case) keeps only files whose upper-cased name contains it.
ListId Drivers_Find(const char* driverClass, uint32_t recordSize);
ListId Drivers_FindAll(const char* driverClass, uint32_t recordSize, const char* filter);
// The same walk over a given directory (ending in a separator).
ListId Drivers_FindIn(const char* directory, const char* driverClass, uint32_t recordSize,
                      const char* filter);
// A list holding the record of one named driver file of the drivers directory; 0 when the
// file is not a driver of that class. Only plain file names are accepted.
ListId Drivers_Load(const char* name, const char* driverClass, uint32_t recordSize);
void Drivers_FreeList(ListId list);
DriverRecord* Drivers_FindByName(ListId list, const char* name);
DriverRecord* Drivers_GetNth(ListId list, uint32_t index);
// 0 when bound; 1 when the library does not load (every entry slot is then cleared).
int Drivers_Bind(DriverRecord* record, const char* const* names);
void Drivers_Unbind(DriverRecord* record);

// Copies one of the record's strings (DriverString) into the buffer, cut to its size.
void Drivers_GetString(DriverRecord* record, int which, char* buffer, uint32_t size);
// The drivers directory with its trailing separator: the "Drivers Directory" setting when it
// names an existing directory, else the program's own directory.
void Drivers_GetDirectory(char* buffer, uint32_t size);

// The services block drivers receive, and the sticky immediate-minimise request.
DriverServices* Drivers_GetServices(void);
int Drivers_GetImmediateMinimize(void);

// Functions of DriverServices.
int Drivers_LogError(const char* format, ...);
int Drivers_LogWarning(const char* format, ...);
int Drivers_LogStatus(const char* format, ...);
int Drivers_ConfigGet(int store, const char* section, const char* key, char* buffer, int size);
int Drivers_ConfigSet(int store, const char* section, const char* key, const char* value);
int Drivers_HostPause(void);
int Drivers_HostResume(void);
int Drivers_RunDialog(DriverDialog dialog);

// What binding and the driver screens need of modules above this layer (the input layer's
// bindings, the platform window's pump, the front end's dialogs and fonts); the input pause and
// the modal service are the platform's and the shell state's plain calls. The shell's wiring
// point fills every slot; until then they hold the unconnected state: no window, no dialogs (an
// open gives 0 and a step reports the dialog closed).
struct DriversLinks
{
    void (*ControlResetBindings)(void);
    void (*PlatformProcessMessages)(void);
    DriverDialog (*DialogOpen)(DriverDialogProc proc, DriverDialogControls controls,
                               const char* picture, const char* palette);
    int (*DialogUpdate)(DriverDialog dialog);
    int (*DialogClose)(DriverDialog dialog);
    intptr_t (*DialogMessage)(DriverDialog dialog, int control, int message, intptr_t a,
                              intptr_t b);
    const uintptr_t* (*FontHandles)(void);
    const int32_t* (*FontLineHeights)(void);
};
// The links in use. The services block is refilled from them at every bind.
DriversLinks* Drivers_GetLinks(void);
