// Modules whose real source has not been written yet. Each keeps its name in the module tables
// and the per-level lists: its lifecycle entries log the usual lines and do nothing else, and
// its per-level open and close entries succeed without doing anything. Each is replaced by its
// real module as that is written.
#pragma once
#include "util/src/sysserv.h"

namespace MinimalModules
{
#define MINIMAL_MODULE(name)                                                                       \
    int name##_SysInitialize(SystemServices* services, ModuleDesc* desc);                          \
    void name##_SysTerminate(void);                                                                \
    int name##_SysStartup(void);                                                                   \
    void name##_SysShutdown(void);
#define MINIMAL_LEVEL_ENTRIES(name)                                                                \
    int name##_SysOpen(void);                                                                      \
    int name##_SysClose(void);
#include "win/src/minimal_modules.def"
#undef MINIMAL_MODULE
#undef MINIMAL_LEVEL_ENTRIES
} // namespace MinimalModules
