/*
 * Stamps out the lifecycle functions of the modules listed in minimal_modules.def. The header
 * expands that list into declarations; here the two macros are defined with bodies and the list is
 * included again, so a name added to it gets both. Each lifecycle entry works on the ModuleLife
 * record of its own name, so modules share no state. The macros are undefined at the end, which
 * leaves their names free for another expansion.
 */
#include "win/src/minimal_modules.h"

#include "util/src/module.h"

namespace MinimalModules
{
// The name must be a plain identifier, since it is pasted into function names and also quoted for
// the ModuleLife strings: X gives X_life, X_SysInitialize and so on. The unnamed namespace keeps
// X_life from clashing with one in another source file. Startup returns 1 when
// ModuleLife_BeginStartup refuses; otherwise it reports success straight away, as no work lies
// between that could fail. Lines are joined by backslashes, so a // comment inside the body would
// swallow the rest of it.
#define MINIMAL_MODULE(name)                                                                       \
    namespace                                                                                      \
    {                                                                                              \
    ModuleLife name##_life{#name, #name};                                                          \
    }                                                                                              \
    int name##_SysInitialize(SystemServices* services, ModuleDesc* desc)                           \
    {                                                                                              \
        static const ModuleDesc entries = {name##_SysInitialize,                                   \
                                           name##_SysTerminate,                                    \
                                           name##_SysStartup,                                      \
                                           name##_SysShutdown,                                     \
                                           nullptr,                                                \
                                           nullptr,                                                \
                                           nullptr,                                                \
                                           nullptr};                                               \
        return ModuleLife_Initialize(name##_life, services, desc, entries);                        \
    }                                                                                              \
    void name##_SysTerminate(void)                                                                 \
    {                                                                                              \
        ModuleLife_Terminate(name##_life);                                                         \
    }                                                                                              \
    int name##_SysStartup(void)                                                                    \
    {                                                                                              \
        if (!ModuleLife_BeginStartup(name##_life)) return 1;                                       \
        return ModuleLife_EndStartup(name##_life, true);                                           \
    }                                                                                              \
    void name##_SysShutdown(void)                                                                  \
    {                                                                                              \
        ModuleLife_Shutdown(name##_life);                                                          \
    }
// Separate from MINIMAL_MODULE, so the list can give a name these entries or leave them out.
// Neither entry looks at the module's ModuleLife record, so the result is 0 whether or not startup
// has run.
#define MINIMAL_LEVEL_ENTRIES(name)                                                                \
    int name##_SysOpen(void)                                                                       \
    {                                                                                              \
        return 0;                                                                                  \
    }                                                                                              \
    int name##_SysClose(void)                                                                      \
    {                                                                                              \
        return 0;                                                                                  \
    }
#include "win/src/minimal_modules.def"
#undef MINIMAL_MODULE
#undef MINIMAL_LEVEL_ENTRIES
} // namespace MinimalModules
