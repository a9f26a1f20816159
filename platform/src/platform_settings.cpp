// The Platform module's settings access over the host's registry store.
#include "platform/src/platform_settings.h"

#include <cstdio>

#include "host/host_registry.h"
#include "host/host_process.h"

namespace
{
// The size counts the terminating null, so the longest path that fits has 199 characters.
constexpr int PLATFORM_PATH = 200; // the key path, ending in a backslash, must fit
constexpr const char* PLATFORM_KEY_CLASS = "dupreferences";

// Builds the key path of a selector and section; false when it would not fit.
bool platform_BuildPath(uintptr_t selector, const char* section, bool skipEmptySection, char* path)
{
    // Counts the characters written so far, so that the section can be appended at path + n.
    int n;
    if (selector == PLATFORM_REG_MACHINE)
        n = snprintf(path, PLATFORM_PATH, "Software\\Tolvane\\Dustrel\\v1.0\\");
    else if (selector == PLATFORM_REG_V11)
        n = snprintf(path, PLATFORM_PATH, "Software\\Tolvane\\Dustrel\\v1.1\\");
    else
    {
        // A selector other than 0 or 1 is turned back into a pointer, so it must be the address of
        // a live, null-terminated name.
        const char* user = reinterpret_cast<const char*>(selector);
        n = snprintf(path, PLATFORM_PATH, "Software\\Tolvane\\Dustrel\\Users\\%s\\",
                     user[0] ? user : "Default User");
    }
    // snprintf returns the length it wanted, not what it wrote: a result of 200 already means one
    // character was cut. Leaving here also keeps the append below inside the array.
    if (n < 0 || n >= PLATFORM_PATH) return false;
    // A null section adds nothing. An empty one is dropped only when the flag is set, which the
    // writer does and the reader does not.
    if (section && !(skipEmptySection && section[0] == 0))
    {
        int m = snprintf(path + n, static_cast<size_t>(PLATFORM_PATH - n), "%s\\", section);
        if (m < 0 || m >= PLATFORM_PATH - n) return false;
    }
    return true;
}
} // namespace

int Platform_GetRegValue(uintptr_t selector, const char* section, const char* name, char* buffer,
                         uint32_t size)
{
    char path[PLATFORM_PATH];
    if (!buffer || !platform_BuildPath(selector, section, false, path)) return 1;
    HostRegKey* key = nullptr;
    if (Host_RegCreateKey(HostRegRoot::LocalMachine, path, PLATFORM_KEY_CLASS, &key) != 0) return 1;
    int result = Host_RegQueryValue(key, name, buffer, size);
    Host_RegCloseKey(key);
    return result;
}

int Platform_SetRegValue(uintptr_t selector, const char* section, const char* name,
                         const char* text)
{
    char path[PLATFORM_PATH];
    if (!platform_BuildPath(selector, section, true, path)) return 1;
    // Null text deletes the key at the built path, with whatever it holds; `name` plays no part in
    // this branch.
    if (!text) return Host_RegDeleteKey(HostRegRoot::LocalMachine, path);
    HostRegKey* key = nullptr;
    if (Host_RegCreateKey(HostRegRoot::LocalMachine, path, PLATFORM_KEY_CLASS, &key) != 0) return 1;
    int result = Host_RegSetValue(key, name, text);
    Host_RegCloseKey(key);
    return result;
}

int Platform_GetBaseValue(const char* name, char* buffer, uint32_t size)
{
    return Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, name, buffer, size);
}

void Platform_SetBaseValue(const char* name, const char* text)
{
    // The guard matters: null text with no section would take the delete branch on the "v1.0"
    // product key itself.
    if (text) Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, name, text);
}

int Platform_OpenBaseKey(int root, PlatformKey* key)
{
    if (!key) return 1;
    HostRegKey* k = nullptr;
    // The handle is stored whatever the outcome, so a caller must go by the returned status.
    int result = Host_RegCreateKey(root == 0 ? HostRegRoot::LocalMachine : HostRegRoot::CurrentUser,
                                   "Software\\Tolvane\\Dustrel\\v1.0\\", PLATFORM_KEY_CLASS, &k);
    *key = k;
    return result;
}

int Platform_WriteKeyString(const char* name, PlatformKey key, const char* text)
{
    // Null text is refused here, where Platform_SetRegValue would take it as a request to delete.
    if (!key || !text) return 1;
    return Host_RegSetValue(static_cast<HostRegKey*>(key), name, text);
}

void Platform_CloseKey(PlatformKey key)
{
    Host_RegCloseKey(static_cast<HostRegKey*>(key));
}

int Platform_GetComputerName(char* buffer, uint32_t size)
{
    return Host_GetComputerName(buffer, size);
}
