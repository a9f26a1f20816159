// The Platform module's settings and message-box services. The window, pump and timer part of
// the module lives beside this file and shares nothing with it but the header.
#include "win/src/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/host_msgbox.h"
#include "host/host_process.h"
#include "host/host_registry.h"
#include "win/src/services.h"

namespace
{
constexpr int PLATFORM_PATH = 200; // the key path, ending in a backslash, must fit
constexpr int PLATFORM_BOX_TEXT = 300;
constexpr const char* PLATFORM_KEY_CLASS = "dupreferences";

PlatformBoxHooks platform_hooks{};
PlatformStringLoader platform_loader = nullptr;

void platform_Call(void (*hook)(void))
{
    if (hook) hook();
}

// Builds the key path of a selector and section; false when it would not fit.
bool platform_BuildPath(uintptr_t selector, const char* section, bool skipEmptySection,
                        char* path)
{
    int n;
    if (selector == PLATFORM_REG_MACHINE)
        n = snprintf(path, PLATFORM_PATH, "Software\\Tolvane\\Dustrel\\v1.0\\");
    else if (selector == PLATFORM_REG_V11)
        n = snprintf(path, PLATFORM_PATH, "Software\\Tolvane\\Dustrel\\v1.1\\");
    else
    {
        const char* user = reinterpret_cast<const char*>(selector);
        n = snprintf(path, PLATFORM_PATH, "Software\\Tolvane\\Dustrel\\Users\\%s\\",
                     user[0] ? user : "Default User");
    }
    if (n < 0 || n >= PLATFORM_PATH) return false;
    if (section && !(skipEmptySection && section[0] == 0))
    {
        int m = snprintf(path + n, static_cast<size_t>(PLATFORM_PATH - n), "%s\\", section);
        if (m < 0 || m >= PLATFORM_PATH - n) return false;
    }
    return true;
}

int platform_BuiltinStrings(uint32_t id, char* buffer, int size)
{
    // The program's own string table until the resource reader supplies it.
    if (id != 1000 || size <= 0) return 0;
    snprintf(buffer, static_cast<size_t>(size), "%s", "Dustrel");
    return static_cast<int>(strlen(buffer));
}

void platform_Title(char* title, int size)
{
    if (Platform_LoadString(1000, title, size) == 0) snprintf(title, size, "%s", "Dustrel");
}

// Headless runs leave every box's text in the log, where an unattended run can be read.
HostBoxAnswer platform_Show(const char* text, HostBoxButtons buttons)
{
    char title[41];
    platform_Title(title, sizeof(title));
    if (Host_BoxHeadless() && pServices) pServices->LogWarning("MessageBox: %s\n", text);
    return Host_MessageBox(title, text, buttons);
}
} // namespace

int Platform_GetRegValue(uintptr_t selector, const char* section, const char* name, char* buffer,
                         uint32_t size)
{
    char path[PLATFORM_PATH];
    if (!buffer || !platform_BuildPath(selector, section, false, path)) return 1;
    HostRegKey* key = nullptr;
    if (Host_RegCreateKey(HostRegRoot::LocalMachine, path, PLATFORM_KEY_CLASS, &key) != 0)
        return 1;
    int result = Host_RegQueryValue(key, name, buffer, size);
    Host_RegCloseKey(key);
    return result;
}

int Platform_SetRegValue(uintptr_t selector, const char* section, const char* name,
                         const char* text)
{
    char path[PLATFORM_PATH];
    if (!platform_BuildPath(selector, section, true, path)) return 1;
    if (!text) return Host_RegDeleteKey(HostRegRoot::LocalMachine, path);
    HostRegKey* key = nullptr;
    if (Host_RegCreateKey(HostRegRoot::LocalMachine, path, PLATFORM_KEY_CLASS, &key) != 0)
        return 1;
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
    if (text) Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, name, text);
}

int Platform_OpenBaseKey(int root, PlatformKey* key)
{
    if (!key) return 1;
    HostRegKey* k = nullptr;
    int result = Host_RegCreateKey(root == 0 ? HostRegRoot::LocalMachine : HostRegRoot::CurrentUser,
                                   "Software\\Tolvane\\Dustrel\\v1.0\\", PLATFORM_KEY_CLASS, &k);
    *key = k;
    return result;
}

int Platform_WriteKeyString(const char* name, PlatformKey key, const char* text)
{
    if (!key || !text) return 1;
    return Host_RegSetValue(static_cast<HostRegKey*>(key), name, text);
}

void Platform_CloseKey(PlatformKey key) { Host_RegCloseKey(static_cast<HostRegKey*>(key)); }

void Platform_SetBoxHooks(const PlatformBoxHooks* hooks)
{
    platform_hooks = hooks ? *hooks : PlatformBoxHooks{};
}

void Platform_SetStringLoader(PlatformStringLoader loader) { platform_loader = loader; }

int Platform_LoadString(uint32_t id, char* buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    return (platform_loader ? platform_loader : platform_BuiltinStrings)(id, buffer, size);
}

int Platform_GetComputerName(char* buffer, uint32_t size)
{
    return Host_GetComputerName(buffer, size);
}

void Platform_MessageBox(const char* format, ...)
{
    platform_Call(platform_hooks.releaseScreen);
    char text[PLATFORM_BOX_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    platform_Show(text, HostBoxButtons::Ok);
    platform_Call(platform_hooks.retakeScreen);
}

int Platform_ConfirmBox(const char* format, ...)
{
    platform_Call(platform_hooks.pauseInput);
    platform_Call(platform_hooks.releaseScreen);
    Host_Beep();
    char text[PLATFORM_BOX_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (text[0] == '&')
    {
        // A text id: the program's string, unless the translation settings replace it. A
        // missing string leaves the id text itself, so the box is never blank.
        uint32_t id = 0;
        for (const char* p = text + 1; *p >= '0' && *p <= '9'; ++p)
            id = id * 10 + static_cast<uint32_t>(*p - '0');
        char loaded[PLATFORM_BOX_TEXT];
        if (Platform_LoadString(id, loaded, sizeof(loaded)) > 0) memcpy(text, loaded, sizeof(text));
        char name[32];
        snprintf(name, sizeof(name), "Local Code #%d", static_cast<int>(id));
        Platform_GetRegValue(PLATFORM_REG_V11, "Translation Codes", name, text, sizeof(text));
    }
    HostBoxAnswer answer = platform_Show(text, HostBoxButtons::OkCancel);
    platform_Call(platform_hooks.retakeScreen);
    platform_Call(platform_hooks.resumeInput);
    return answer == HostBoxAnswer::Cancel ? 1 : 0;
}

int Platform_AskSafeMode(void)
{
    platform_Call(platform_hooks.releaseScreen);
    HostBoxAnswer answer = platform_Show("Dustrel has detected that the last execution didn't exit "
                                         "cleanly.\n\nDo you wish to start Dustrel in 'safe' mode?",
                                         HostBoxButtons::YesNo);
    platform_Call(platform_hooks.retakeScreen);
    return answer == HostBoxAnswer::Yes ? 0 : 1;
}

void Platform_FatalExit(const char* format, ...)
{
    platform_Call(platform_hooks.pauseInput);
    platform_Call(platform_hooks.closeDisplay);
    Host_Beep();
    char text[PLATFORM_BOX_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    platform_Show(text, HostBoxButtons::Ok);
    Host_ExitNow(PLATFORM_FATAL_EXIT_STATUS);
}
