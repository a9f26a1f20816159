// The module registry: one record per registered module, driven in registration order
// (start-up, save, restore) or in reverse (shut-down, termination, resume).
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

typedef uintptr_t ModuleId; // the record's own address

int Module_SysInitialize(SystemServices* services);
int Module_SysStartup(void);
void Module_SysShutdown(void);
void Module_SysTerminate(void);

void Module_ClearDesc(ModuleDesc* desc);
ModuleId Module_Register(const ModuleDesc* desc);
int Module_Unregister(ModuleId id);
// An id of 0 means every registered module.
int Module_Startup(ModuleId id);
int Module_Shutdown(ModuleId id);
int Module_Terminate(ModuleId id);
int Module_Save(ModuleId id, SysWriteFunc write);
int Module_Restore(ModuleId id, SysReadFunc read);
int Module_Pause(ModuleId id);
int Module_Resume(ModuleId id);
ModuleId Module_FindByInit(ModuleInitFunc initialize);

// The lifecycle every module follows, with its log texts built from the module's name:
// "Initialize: <name> System ", "<prefix>_SysInitialize: Attempt to reinitialize <name> system\n"
// and so on. Modules whose texts differ write their own.
struct ModuleLife
{
    const char* prefix; // function prefix, as in "Task_SysStartup"
    const char* name;   // name in the lifecycle lines, as in "Startup: Task System "
    SystemServices* services = nullptr;
    bool initialised = false;
    bool started = false;
};

// Stores the services, logs, fills `desc` (when not null) from `entries`; 0, or 1 when already
// initialised.
int ModuleLife_Initialize(ModuleLife& life, SystemServices* services, ModuleDesc* desc,
                          const ModuleDesc& entries);
// Logs "Startup: <name> System " and refuses misuse (logging "(Fail)\n" and the error):
// true when the module may create its run-time state.
bool ModuleLife_BeginStartup(ModuleLife& life);
// Ends a start-up begun above: marks started and logs "(Success)\n" when ok, else "(Fail)\n".
// Returns 0 or 1.
int ModuleLife_EndStartup(ModuleLife& life, bool ok);
// Logs the shut-down line (and the error when not started); returns whether it was started,
// and marks it not started.
bool ModuleLife_Shutdown(ModuleLife& life);
// Logs the termination line (and the error when not initialised); marks not initialised.
void ModuleLife_Terminate(ModuleLife& life);

// The Initialize entry of a module with the common lifecycle: `life` is its ModuleLife and the
// remaining arguments are the other six ModuleDesc entries (Startup, Shutdown, Save, Restore,
// Pause, Resume; nullptr where there is none).
#define MODULE_LIFE_INITIALIZE(prefix, life, ...)                                                  \
    int prefix##_SysInitialize(SystemServices* services, ModuleDesc* desc)                         \
    {                                                                                              \
        const ModuleDesc entries{prefix##_SysInitialize, prefix##_SysTerminate, __VA_ARGS__};      \
        return ModuleLife_Initialize(life, services, desc, entries);                               \
    }
// The Terminate entry of a module with nothing to release at termination.
#define MODULE_LIFE_TERMINATE(prefix, life)                                                        \
    void prefix##_SysTerminate(void)                                                               \
    {                                                                                              \
        ModuleLife_Terminate(life);                                                                \
    }
// Both of the above.
#define MODULE_LIFE_INIT_TERM(prefix, life, ...)                                                   \
    MODULE_LIFE_INITIALIZE(prefix, life, __VA_ARGS__)                                              \
    MODULE_LIFE_TERMINATE(prefix, life)
// Startup and Shutdown entries of a module with no run-time state of its own.
#define MODULE_LIFE_PLAIN_STARTUP(prefix, life)                                                    \
    int prefix##_SysStartup(void)                                                                  \
    {                                                                                              \
        if (!ModuleLife_BeginStartup(life)) return 1;                                              \
        return ModuleLife_EndStartup(life, true);                                                  \
    }                                                                                              \
    void prefix##_SysShutdown(void)                                                                \
    {                                                                                              \
        ModuleLife_Shutdown(life);                                                                 \
    }

// A module that exists only by name, as a stand-in of one not written yet: its lifecycle entries
// log the usual lines and do nothing else; its per-level open and close succeed.
#define MODULE_STANDIN_DECLARE(name)                                                               \
    int name##_SysInitialize(SystemServices* services, ModuleDesc* desc);                          \
    void name##_SysTerminate(void);                                                                \
    int name##_SysStartup(void);                                                                   \
    void name##_SysShutdown(void);
#define MODULE_STANDIN_DECLARE_LEVEL(name)                                                         \
    int name##_SysOpen(void);                                                                      \
    int name##_SysClose(void);
#define MODULE_STANDIN_DEFINE(name)                                                                \
    namespace                                                                                      \
    {                                                                                              \
    ModuleLife name##_life{#name, #name};                                                          \
    }                                                                                              \
    MODULE_LIFE_INIT_TERM(name, name##_life, name##_SysStartup, name##_SysShutdown, nullptr,       \
                          nullptr, nullptr, nullptr)                                               \
    MODULE_LIFE_PLAIN_STARTUP(name, name##_life)
#define MODULE_STANDIN_DEFINE_LEVEL(name)                                                          \
    int name##_SysOpen(void)                                                                       \
    {                                                                                              \
        return 0;                                                                                  \
    }                                                                                              \
    int name##_SysClose(void)                                                                      \
    {                                                                                              \
        return 0;                                                                                  \
    }

// The three-word block of modules with nothing to save: the tag, version 1, length 0.
int ModuleLife_WriteEmptyBlock(SysWriteFunc write, const char* tag);
// True only when the three words read are exactly the tag, 1 and 0.
bool ModuleLife_ReadEmptyBlock(SysReadFunc read, const char* tag);
// The Save and Restore entries of such modules, with the usual "Saving: <name> System " and
// "Restoring: <name> System " lines.
int ModuleLife_SaveEmpty(ModuleLife& life, SysWriteFunc write, const char* tag);
int ModuleLife_RestoreEmpty(ModuleLife& life, SysReadFunc read, const char* tag);
