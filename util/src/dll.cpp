/*
 * Wraps the host's library calls behind integer handles: DLL_Load casts the host's library pointer
 * to a DllModule, and the lookup and free calls cast it back, so 0 serves as "no library"
 * throughout. String reading is a separate path that starts from a file name and needs no loaded
 * handle. Saving and restoring handle only an empty block, so loaded libraries are not part of a
 * save.
 */
#include "util/src/dll.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/host_library.h"
#include "util/src/module.h"
#include "platform/src/platform_box.h"

namespace
{
ModuleLife dll_life = {"DLL", "DLL"};
}

MODULE_LIFE_INIT_TERM(DLL, dll_life, DLL_SysStartup, DLL_SysShutdown, DLL_SysSave, DLL_SysRestore,
                      DLL_SysPause, DLL_SysResume)

MODULE_LIFE_PLAIN_STARTUP(DLL, dll_life)
int DLL_SysSave(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(dll_life, write, "DllB");
}
int DLL_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(dll_life, read, "DllB");
}
int DLL_SysPause(void)
{
    return 0;
}
void DLL_SysResume(void) {}

DllModule DLL_Load(const char* name)
{
    std::string why;
    HostLibrary* library = Host_LoadLibrary(name, &why);
    // Clearing the process's unhandled-exception filter after a load has no counterpart here:
    // no library can install one.
    if (!library)
    {
        // The services table can still be null if a load comes before the module is initialized;
        // the message box is shown either way.
        if (dll_life.services) dll_life.services->LogError("DLL_Load: %s\n", why.c_str());
        Platform_MessageBox("Unable to load %s!", name ? name : "");
        return 0;
    }
    return reinterpret_cast<DllModule>(library);
}

void DLL_Free(DllModule module)
{
    if (module) Host_FreeLibrary(reinterpret_cast<HostLibrary*>(module));
}

DllProc DLL_GetProc(DllModule module, const char* name)
{
    if (!module) return nullptr;
    void* entry = Host_GetLibraryEntry(reinterpret_cast<HostLibrary*>(module), name);
    return reinterpret_cast<DllProc>(entry);
}

int DLL_ReadStrings(const char* name, uint32_t count, DllStringRequest* requests)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        if (requests[i].buffer && requests[i].size) requests[i].buffer[0] = '\0';
    }
    HostStringTable table;
    if (Host_ReadStringTable(name, &table) != HostStringsResult::Ok) return 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        DllStringRequest& r = requests[i];
        // Ids are 16 bits wide in the table, so the cast below would turn 0x10001 into 1 and fetch
        // the wrong string.
        if (!r.buffer || !r.size || r.id > 0xFFFF) continue;
        auto found = table.find(static_cast<uint16_t>(r.id));
        if (found == table.end()) continue;
        // A size of 8 with a 10-character string copies 7 characters and puts the terminator at
        // index 7.
        size_t n = std::min<size_t>(found->second.size(), r.size - 1);
        memcpy(r.buffer, found->second.data(), n);
        r.buffer[n] = '\0';
    }
    return 0;
}
