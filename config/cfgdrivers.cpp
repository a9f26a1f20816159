// Driver discovery, display modes and the drivers' own screens of the configuration program.
// Driver libraries are recognised by their string tables, read from the files without running
// any of their code; a library is loaded with its code only to list modes, to describe it or to
// run its screen, and freed again within the same command.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/cfg.h"
#include "host/host_file.h"
#include "host/host_library.h"

namespace
{
// A path longer than this is skipped: no driver stands that deep.
constexpr size_t CFG_MAX_PATH = 259;

// Copies string `id` of the table into `out` (room for `size` bytes, cut to fit); empty when
// the table lacks it.
void cfg_String(const HostStringTable& table, uint16_t id, char* out, size_t size)
{
    auto it = table.find(id);
    snprintf(out, size, "%s", it == table.end() ? "" : it->second.c_str());
}

// Shows "version\r\rlong description" of the library in a description control; both parts
// empty when the file has no strings.
void cfg_Describe(HostDlgWindow dialog, uint32_t control, const char* path)
{
    HostStringTable table;
    char version[100] = "", description[400] = "";
    if (Host_ReadStringTable(path, &table) == HostStringsResult::Ok)
    {
        cfg_String(table, uint16_t(DRIVER_STR_VERSION), version, sizeof(version));
        cfg_String(table, uint16_t(DRIVER_STR_LONG_DESCRIPTION), description, sizeof(description));
    }
    const std::string text = std::string(version) + "\r\r" + description;
    Host_DlgSetItemText(dialog, control, text.c_str());
}

template <typename F> F cfg_Entry(HostLibrary* library, const char* name)
{
    return reinterpret_cast<F>(Host_GetLibraryEntry(library, name));
}
} // namespace

void Cfg_FindDrivers(HostDlgWindow list, const char* driverClass, const char* wanted)
{
    char folder[121];
    snprintf(folder, sizeof(folder), "%s", Cfg_ProgramFolder());
    Cfg_ReadValue(nullptr, nullptr, "Drivers Directory", folder, sizeof(folder));
    folder[sizeof(folder) - 1] = 0;
    const std::string pattern = std::string(folder) + "*.dll";
    HostFindData found;
    HostFind* find = Host_FindFirst(pattern.c_str(), &found);
    bool selected = false;
    for (bool more = find != nullptr; more; more = Host_FindNext(find, &found))
    {
        if (found.attributes & HOST_ATTR_DIRECTORY) continue;
        std::string path = std::string(folder) + found.name;
        if (path.size() > CFG_MAX_PATH) continue;
        HostStringTable table;
        if (Host_ReadStringTable(path.c_str(), &table) != HostStringsResult::Ok) continue;
        char marker[DRIVER_STRING_BYTES], cls[DRIVER_STRING_BYTES],
            description[DRIVER_STRING_BYTES];
        cfg_String(table, uint16_t(DRIVER_STR_MARKER), marker, sizeof(marker));
        cfg_String(table, uint16_t(DRIVER_STR_CLASS), cls, sizeof(cls));
        cfg_String(table, uint16_t(DRIVER_STR_DESCRIPTION), description, sizeof(description));
        if (strcmp(marker, DRIVER_MARKER) != 0 || !driverClass || strcmp(cls, driverClass) != 0)
            continue;
        char* copy = strdup(path.c_str());
        if (!copy) continue;
        Cfg_UpperCase(copy);
        const int index = Host_DlgListAdd(list, description);
        if (index < 0)
        {
            free(copy);
            continue;
        }
        Host_DlgListSetData(list, index, reinterpret_cast<uintptr_t>(copy));
        if (wanted && *wanted && strstr(copy, wanted))
        {
            Host_DlgListSetSel(list, index);
            selected = true;
        }
    }
    if (find) Host_FindClose(find);
    if (!selected && Host_DlgListCount(list) > 0) Host_DlgListSetSel(list, 0);
}

int Cfg_ListModes(HostDlgWindow modeList, const char* path, uint32_t width, uint32_t height)
{
    const HostDlgWindow focus = Host_DlgGetFocus();
    Host_DlgListReset(modeList);
    int result = 0;
    if (!path) return result;
    const HostDlgWindow dialog = Host_DlgOf(modeList);
    HostLibrary* library = Host_LoadLibrary(path, nullptr);
    if (library)
        cfg_Describe(dialog, CFG_DISPLAY_DESC, path);
    else
        Host_DlgSetItemText(dialog, CFG_DISPLAY_DESC, "\r\r");
    Cfg_ClearModes();
    if (!library)
    {
        Cfg_ErrorBox("Unable to load DLL %s!", path);
        Host_DlgSetFocus(focus);
        return result;
    }
    int32_t depth = 8;
    result = Host_GetLibraryEntry(library, "Configure") != nullptr;
    auto initialize = cfg_Entry<DriverInitializeFunc>(library, "Initialize");
    auto terminate = cfg_Entry<DriverTerminateFunc>(library, "Terminate");
    auto listModes = cfg_Entry<int (*)(int*, DisplayMode**)>(library, "GetDisplayModeList");
    if (Host_GetLibraryEntry(library, "RasterizerHook")) depth = 16;

    DriverServices block = Cfg_Services(reinterpret_cast<DriverWindow>(Cfg_HostWindow()));
    if (initialize) initialize(&block);
    int count = 0;
    DisplayMode* modes = nullptr;
    if (listModes && listModes(&count, &modes) != 0) count = 0;
    if (!modes || count < 0) count = 0;

    CfgMode* table = Cfg_ModeTable();
    int used = 0;
    int64_t best = 10000;
    for (int i = 0; i < count; ++i)
    {
        const DisplayMode& m = modes[i];
        if (m.bitsPerPixel != depth) continue;
        // Further modes than the table holds are not listed.
        if (used >= CFG_MODES) break;
        char text[32];
        const uint32_t w = uint32_t(m.width), h = uint32_t(m.height);
        snprintf(text, sizeof(text), "%4u x %4u", w, h);
        const int index = Host_DlgListAdd(modeList, text);
        if (index < 0) continue;
        CfgMode& record = table[used++];
        record.width = w;
        record.height = h;
        record.notice = m.note ? strdup(m.note) : nullptr;
        Host_DlgListSetData(modeList, index, reinterpret_cast<uintptr_t>(&record));
        const int64_t d = llabs(int64_t(w) - int64_t(width)) + llabs(int64_t(h) - int64_t(height));
        if (d < best)
        {
            Host_DlgListSetSel(modeList, index);
            best = d;
        }
    }
    if (terminate) terminate();
    Host_FreeLibrary(library);
    Host_DlgSetFocus(focus);
    return result;
}

int Cfg_DescribeSoundDriver(HostDlgWindow dialog, const char* path)
{
    if (!path) return 0;
    HostLibrary* library = Host_LoadLibrary(path, nullptr);
    if (!library) return 0;
    const int result = Host_GetLibraryEntry(library, "Configure") != nullptr;
    cfg_Describe(dialog, CFG_SOUND_DESC, path);
    Host_FreeLibrary(library);
    return result;
}

int Cfg_ListTransports(HostDlgWindow list, const char* path)
{
    Host_DlgListReset(list);
    if (!path) return -1;
    HostLibrary* library = Host_LoadLibrary(path, nullptr);
    if (!library) return -1;
    auto initialize = cfg_Entry<DriverInitializeFunc>(library, "Initialize");
    auto terminate = cfg_Entry<DriverTerminateFunc>(library, "Terminate");
    auto name = cfg_Entry<NetGetTransportNameFunc>(library, "GetTransportName");
    DriverServices block = Cfg_Services(reinterpret_cast<DriverWindow>(Cfg_HostWindow()));
    if (initialize) initialize(&block);
    int count = 0;
    // A driver's list ends with a null name; a bound keeps a list without one finite.
    for (int i = 0; name && i < 64; ++i)
    {
        const char* text = name(i);
        if (!text) break;
        const bool current = text[0] == '*';
        const int index = Host_DlgListAdd(list, text[0] ? text + 1 : text);
        if (index < 0) continue;
        if (current) Host_DlgListSetSel(list, index);
        ++count;
    }
    if (terminate) terminate();
    Host_FreeLibrary(library);
    return count;
}

void Cfg_RunDriverScreen(HostDlgWindow, HostDlgWindow list)
{
    const int sel = Host_DlgListGetSel(list);
    if (sel < 0) return;
    const char* path = reinterpret_cast<const char*>(Host_DlgListGetData(list, sel));
    if (!path) return;
    HostLibrary* library = Host_LoadLibrary(path, nullptr);
    if (!library)
    {
        Cfg_ErrorBox("Unable to load DLL %s!", path);
        return;
    }
    HostWindow* host = Cfg_HostWindow();
    Cfg_SizeClientArea(host, 640, 480);
    char title[400];
    snprintf(title, sizeof(title), Cfg_CaptionFormat(), Host_DlgListGetText(list, sel).c_str());
    if (host) Host_SetWindowTitle(host, title);
    // The driver's main window is the host window: a driver draws into and parents its screen
    // on a window, which a dialog's handle is not here.
    DriverServices block = Cfg_Services(reinterpret_cast<DriverWindow>(host));
    auto initialize = cfg_Entry<DriverInitializeFunc>(library, "Initialize");
    auto terminate = cfg_Entry<DriverTerminateFunc>(library, "Terminate");
    auto configure = cfg_Entry<DriverConfigureFunc>(library, "Configure");
    if (host) Host_ShowWindow(host, true);
    if (initialize) initialize(&block);
    if (configure) configure(reinterpret_cast<DriverWindow>(host));
    if (terminate) terminate();
    if (host) Host_ShowWindow(host, false);
    Host_FreeLibrary(library);
}
