/*
 * Turns library files into bound drivers in two stages. Finding reads only a file's string
 * resources and appends a record to a list when the marker and class match; binding later loads
 * the library, fills the record's entry slots and calls its Initialize with the shared services
 * block. That block is static and refilled from the links at each bind, and its flags travel both
 * ways, so a driver's answer ends up in the global full-screen state. A record holds a
 * locked-on-demand string block and perhaps a loaded library, so lists must be released through
 * Drivers_FreeList, which unbinds first.
 */
#include "util/src/drivers.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host_file.h"
#include "util/src/display.h"
#include "util/src/dll.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "platform/src/platform_box.h"
#include "platform/src/platform_settings.h"
#include "platform/src/platform_window.h"

// Position matters: Drivers_Bind stores the export named at index i in common[i], and the code
// then reaches it by constants such as DRIVER_INITIALIZE. Reordering names here would make it call
// the wrong function.
const char* const DriverCommonExports[] = {"Initialize", "SetKeyPath", "Terminate", "Startup",
                                           "Shutdown",   "Pause",      "Resume",    "Save",
                                           "Restore",    "Configure",  nullptr};
// These lists come from the same kind of entry macros, one per driver class. The closing nullptr
// is what stops drivers_CountNames.
const char* const DisplayDriverNames[] = {DISPLAY_DRIVER_ENTRIES(DRIVER_SLOT_NAME) nullptr};
const char* const SoundDriverNames[] = {SOUND_DRIVER_ENTRIES(DRIVER_SLOT_NAME) nullptr};
const char* const NetworkDriverNames[] = {NETWORK_DRIVER_ENTRIES(DRIVER_SLOT_NAME) nullptr};
const char* const MusicDriverNames[] = {MUSIC_DRIVER_ENTRIES(DRIVER_SLOT_NAME) nullptr};
const char* const MovieDriverNames[] = {MOVIE_DRIVER_ENTRIES(DRIVER_SLOT_NAME) nullptr};
const char* const InputDriverNames[] = {INPUT_DRIVER_ENTRIES(DRIVER_SLOT_NAME) nullptr};

namespace
{
constexpr uint32_t DRIVERS_LOG_BYTES = 300;       // at most 299 characters of a driver's text
constexpr uint32_t DRIVERS_DIRECTORY_BYTES = 120; // the setting is read into this many bytes
constexpr const char* DRIVERS_DIRECTORY_KEY = "Drivers Directory";
// The order is shared with drivers_Describe: text[0] must be the marker and text[1] the class. The
// list is one shorter than DRIVER_STRINGS because string 0 of a record is the path, which does not
// come from the file.
const uint32_t drivers_stringIds[DRIVER_STRINGS - 1] = {DRIVER_STR_MARKER, DRIVER_STR_CLASS,
                                                        DRIVER_STR_DESCRIPTION, DRIVER_STR_VERSION,
                                                        DRIVER_STR_VERSION_NUMBER};

ModuleLife drivers_life = {"Drivers", "Drivers"};
// A single block serves every driver, and drivers get its address rather than a copy, so it must
// stay in place for as long as one is bound.
DriverServices drivers_services{};
// Set to 1 when a driver asks for it during a bind and not reset by later binds or unbinds.
int drivers_immediateMinimize = 0;

// The unconnected state, until the shell's wiring point fills the links.

const DriversLinks drivers_unconnected = {
    .ControlResetBindings = []() {},
    .PlatformProcessMessages = []() {},
    .DialogOpen = [](DriverDialogProc, DriverDialogControls, const char*,
                     const char*) -> DriverDialog { return 0; },
    .DialogUpdate = [](DriverDialog) { return 0; },
    .DialogClose = [](DriverDialog) { return 0; },
    .DialogMessage = [](DriverDialog, int, int, intptr_t, intptr_t) -> intptr_t { return 0; },
    .FontHandles = []() -> const uintptr_t* { return nullptr; },
    .FontLineHeights = []() -> const int32_t* { return nullptr; },
};
// Starts as a copy of the stubs, so calls through the links need no null checks before the shell
// connects them.
DriversLinks drivers_links = drivers_unconnected;

SystemServices* drivers_Services()
{
    return drivers_life.services;
}

// Shared body of the three log functions; the member pointer selects which services channel
// receives the text.
int drivers_Log(SysLogFunc SystemServices::*channel, const char* format, va_list args)
{
    char text[DRIVERS_LOG_BYTES];
    vsnprintf(text, sizeof(text), format ? format : "", args);
    SystemServices* s = drivers_Services();
    // The finished text goes through "%s" so that a percent sign in a driver's message is not
    // taken as a format again.
    if (s && s->*channel) (s->*channel)("%s", text);
    return 0;
}

// The file name part of a path: what follows its last '\', '/' or ':'.
const char* drivers_FileName(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
    {
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    }
    return name;
}

// The loop ends at the first terminator, and the last comparison then requires both strings to end
// together: "abc" against "abcd" compares '\0' with 'd' and fails.
bool drivers_EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
    {
        // toupper is undefined for negative values other than EOF, hence the cast for characters
        // above 127.
        if (toupper(static_cast<unsigned char>(*a)) != toupper(static_cast<unsigned char>(*b)))
            return false;
    }
    return *a == *b;
}

// Reads the strings of `path` and, when it is a driver of the class, appends its record.
bool drivers_Describe(ListId list, const char* path, const char* driverClass, uint32_t recordSize)
{
    SystemServices* s = drivers_Services();
    char text[DRIVER_STRINGS - 1][DRIVER_STRING_BYTES];
    DllStringRequest requests[DRIVER_STRINGS - 1];
    // Text i goes into buffer i, which becomes string i + 1 of the record. DLL_ReadStrings empties
    // each buffer first, so a file without strings fails the marker test instead of comparing
    // leftover stack bytes.
    for (int i = 0; i < DRIVER_STRINGS - 1; ++i)
        requests[i] = {drivers_stringIds[i], text[i], DRIVER_STRING_BYTES};
    DLL_ReadStrings(path, DRIVER_STRINGS - 1, requests);
    // The marker comparison includes the terminator: a longer text is not a driver.
    if (strcmp(text[0], DRIVER_MARKER) != 0 || strcmp(text[1], driverClass) != 0) return false;

    uint32_t lengths[DRIVER_STRINGS];
    lengths[0] = static_cast<uint32_t>(strlen(path)) + 1;
    for (int i = 1; i < DRIVER_STRINGS; ++i)
        lengths[i] = static_cast<uint32_t>(strlen(text[i - 1])) + 1;
    // The strings are packed back to back with their terminators. An 8-character path takes 9
    // bytes, so the marker starts at offset 9; a 5-character marker would then put the class at
    // 15.
    uint32_t offsets[DRIVER_STRINGS];
    uint32_t total = 0;
    for (int i = 0; i < DRIVER_STRINGS; ++i)
    {
        offsets[i] = total;
        total += lengths[i];
    }
    // Allocated before the list item, so a failure here leaves the list untouched. If adding the
    // item fails instead, the block is given back.
    MHANDLE block = s->HandleAlloc(total);
    if (!block) return false;
    DriverRecord* record = static_cast<DriverRecord*>(List_AddItem(list));
    if (!record)
    {
        s->HandleFree(block);
        return false;
    }
    // Clears recordSize bytes, not sizeof(DriverRecord), because the class entry slots are part of
    // the caller's larger record. The zero module also marks the record as unbound.
    memset(record, 0, recordSize);
    char* p = static_cast<char*>(s->HandleLock(block));
    memcpy(p, path, lengths[0]);
    for (int i = 1; i < DRIVER_STRINGS; ++i) memcpy(p + offsets[i], text[i - 1], lengths[i]);
    s->HandleUnlock(block);
    // Offsets are kept instead of pointers because the block is addressed only while locked;
    // Drivers_GetString adds them to a fresh lock address.
    memcpy(record->offsets, offsets, sizeof(offsets));
    record->strings = block;
    return true;
}

uint32_t drivers_CountNames(const char* const* names)
{
    uint32_t n = 0;
    if (names)
    {
        while (names[n]) ++n;
    }
    return n;
}

// The names must belong to the class the record was sized for, since their count decides how many
// class slots are written.
void drivers_ClearEntries(DriverRecord* record, const char* const* names)
{
    record->module = 0;
    for (DriverEntry& e : record->common) e = nullptr;
    DriverEntry* cls = DriverRecord_Class(record);
    for (uint32_t i = 0, n = drivers_CountNames(names); i < n; ++i) cls[i] = nullptr;
}

void drivers_FillServices()
{
    drivers_services.LogError = Drivers_LogError;
    drivers_services.LogWarning = Drivers_LogWarning;
    drivers_services.LogStatus = Drivers_LogStatus;
    drivers_services.ConfigGet = Drivers_ConfigGet;
    drivers_services.ConfigSet = Drivers_ConfigSet;
    drivers_services.HostPause = Drivers_HostPause;
    drivers_services.HostResume = Drivers_HostResume;
    drivers_services.instance = Platform_GetInstance();
    // The game's master volume, handed to drivers by address.
    drivers_services.masterVolume = &MasterVolume;
    // These are copies of the link pointers, so a link changed later reaches drivers only at the
    // next fill.
    drivers_services.DialogOpen = drivers_links.DialogOpen;
    drivers_services.DialogRun = Drivers_RunDialog;
    drivers_services.DialogClose = drivers_links.DialogClose;
    drivers_services.DialogMessage = drivers_links.DialogMessage;
    // The font links are called here and their results stored, unlike the dialog links, so drivers
    // see the tables as they were at the last fill.
    drivers_services.fontHandles = drivers_links.FontHandles();
    drivers_services.fontLineHeights = drivers_links.FontLineHeights();
}

// The registry selector of a settings store; false for an unknown store.
bool drivers_Selector(int store, uintptr_t* selector)
{
    // A selector is either a reserved PLATFORM_REG_ value or the address of a user name. The name
    // is static so that its address stays valid after the return.
    static const char defaultUser[] = "Default User";
    switch (store)
    {
        case DRIVER_STORE_USER:
        {
            // The shell's user; empty means "Default User".
            *selector = reinterpret_cast<uintptr_t>(UserName);
            return true;
        }
        case DRIVER_STORE_MACHINE:
            *selector = PLATFORM_REG_MACHINE;
            return true;
        case DRIVER_STORE_DEFAULT_USER:
            *selector = reinterpret_cast<uintptr_t>(defaultUser);
            return true;
        case DRIVER_STORE_MACHINE_V11:
            *selector = PLATFORM_REG_V11;
            return true;
        default:
            return false;
    }
}

// A driver name from a setting or the command line may only name a file of the drivers
// directory: anything that could reach another directory is refused.
bool drivers_PlainName(const char* name)
{
    if (!name || !*name) return false;
    if (strpbrk(name, "\\/:")) return false;
    // Two dots are refused anywhere, so even a harmless name such as "a..dll" is rejected.
    return strstr(name, "..") == nullptr;
}
} // namespace

int Drivers_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    // Only the initialize and terminate entries are supplied; the other slots stay null because
    // this module defines no such steps.
    const ModuleDesc entries{Drivers_SysInitialize,
                             Drivers_SysTerminate,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};
    int result = ModuleLife_Initialize(drivers_life, services, desc, entries);
    // This first fill gives Drivers_GetServices usable contents before any bind. The main window
    // and flags wait for Drivers_Bind.
    if (result == 0 && desc) drivers_FillServices();
    return result;
}

MODULE_LIFE_TERMINATE(Drivers, drivers_life)

DriversLinks* Drivers_GetLinks(void)
{
    // Hands out the live table, not a copy: writes take effect at once for Drivers_RunDialog, but
    // for the block's copied pointers only at the next fill.
    return &drivers_links;
}
DriverServices* Drivers_GetServices(void)
{
    return &drivers_services;
}
int Drivers_GetImmediateMinimize(void)
{
    return drivers_immediateMinimize;
}

namespace
{
// The "Drivers Directory" setting when it names an existing directory, else empty; with its
// trailing separator.
std::string drivers_SettingDirectory()
{
    char setting[DRIVERS_DIRECTORY_BYTES] = "";
    Platform_GetBaseValue(DRIVERS_DIRECTORY_KEY, setting, sizeof(setting));
    // Ensures a terminator inside the buffer even if the value filled it completely.
    setting[sizeof(setting) - 1] = '\0';
    std::string dir;
    if (setting[0])
    {
        // A bad setting is logged and then treated as absent, so Drivers_GetDirectory falls back
        // to the program's directory and Drivers_Load to the bare name.
        if (Host_IsDirectory(setting))
            dir = setting;
        else if (SystemServices* s = drivers_Services())
            s->LogError("Drivers: \"%s\" %s is not a directory\n", DRIVERS_DIRECTORY_KEY, setting);
    }
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    return dir;
}
} // namespace

namespace
{
// Whether the folder part of `path` is the drivers directory itself (compared as the host
// resolves both, so letter case and either separator do not matter).
bool drivers_InDriversDirectory(const char* path)
{
    if (strstr(path, "..")) return false;
    const char* file = drivers_FileName(path);
    // Fails for a bare name, which has no folder to compare, and for a path ending in a separator,
    // which names no file.
    if (file == path || !*file) return false;
    char dir[512];
    Drivers_GetDirectory(dir, sizeof(dir));
    // Both sides lose trailing separators, so "C:\Drv\" and "C:\Drv" compare equal. The size test
    // keeps a lone "/" from becoming empty.
    auto trimmed = [](std::string p)
    {
        while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
        return p;
    };
    const std::string folder(path, size_t(file - path));
    return trimmed(Host_ResolvePath(folder.c_str())) == trimmed(Host_ResolvePath(dir));
}
} // namespace

void Drivers_GetDirectory(char* buffer, uint32_t size)
{
    if (!buffer || !size) return;
    std::string dir = drivers_SettingDirectory();
    if (dir.empty())
    {
        std::string program = Host_ProgramPath();
        // Drops the file name by length: "C:\Game\Game.exe" has 16 characters and its name 8, so
        // the first 8, "C:\Game\", remain.
        dir = program.substr(0, program.size() - strlen(drivers_FileName(program.c_str())));
    }
    if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
    // A directory longer than the buffer is cut but still terminated.
    snprintf(buffer, size, "%s", dir.c_str());
}

ListId Drivers_Find(const char* driverClass, uint32_t recordSize)
{
    return Drivers_FindAll(driverClass, recordSize, nullptr);
}

ListId Drivers_FindAll(const char* driverClass, uint32_t recordSize, const char* filter)
{
    char dir[512];
    Drivers_GetDirectory(dir, sizeof(dir));
    return Drivers_FindIn(dir, driverClass, recordSize, filter);
}

ListId Drivers_FindIn(const char* directory, const char* driverClass, uint32_t recordSize,
                      const char* filter)
{
    SystemServices* s = drivers_Services();
    SYS_ASSERT(s, recordSize >= sizeof(DriverRecord));
    ListId list = List_Create(recordSize, 5);
    if (!list) return 0;
    // The pattern and the file names are appended directly, so a directory without its separator
    // would search for names beginning with its last part.
    std::string pattern = std::string(directory ? directory : "") + "*.DLL";
    HostFindData found;
    HostFind* walk = Host_FindFirst(pattern.c_str(), &found);
    if (!walk)
    {
        List_Destroy(list);
        return 0;
    }
    bool any = false;
    do {
        // In a do-while loop, continue jumps to the condition, so skipped entries still advance
        // the search.
        if (found.attributes & HOST_ATTR_DIRECTORY) continue;
        if (filter)
        {
            char upper[sizeof(found.name)];
            size_t i = 0;
            for (; found.name[i] && i + 1 < sizeof(upper); ++i)
                upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(found.name[i])));
            upper[i] = '\0';
            if (!strstr(upper, filter)) continue;
        }
        std::string path = std::string(directory ? directory : "") + found.name;
        if (drivers_Describe(list, path.c_str(), driverClass, recordSize)) any = true;
    } while (Host_FindNext(walk, &found));
    Host_FindClose(walk);
    // An empty list is destroyed here so that callers can take a nonzero result to mean at least
    // one record.
    if (!any)
    {
        List_Destroy(list);
        return 0;
    }
    return list;
}

ListId Drivers_Load(const char* name, const char* driverClass, uint32_t recordSize)
{
    SystemServices* s = drivers_Services();
    SYS_ASSERT(s, recordSize >= sizeof(DriverRecord));
    // The configuration program stores full paths: one into the drivers directory names a file
    // of it.
    if (name && !drivers_PlainName(name) && drivers_InDriversDirectory(name))
        name = drivers_FileName(name);
    // Checks the name left by the step above. A full path to another folder was not shortened,
    // still has its separators and is refused here, as are null and empty names.
    if (!drivers_PlainName(name))
    {
        s->LogError("Drivers_Load: refusing driver name \"%s\": only a file of the drivers "
                    "directory may be named\n",
                    name ? name : "");
        return 0;
    }
    // Without a setting the name is taken relative to the working directory, which the shell
    // makes the program's directory.
    std::string path = drivers_SettingDirectory() + name;
    // The result is a list even for one driver, so it is used and released just like the result of
    // a search.
    ListId list = List_Create(recordSize, 1);
    if (!list) return 0;
    if (!drivers_Describe(list, path.c_str(), driverClass, recordSize))
    {
        List_Destroy(list);
        return 0;
    }
    return list;
}

// Also unbinds drivers that are still loaded, so callers need not do it first. Records live inside
// the list, which is why it is destroyed last.
void Drivers_FreeList(ListId list)
{
    if (!list) return;
    SystemServices* s = drivers_Services();
    for (void* item = List_First(list); item; item = List_Next(list))
    {
        DriverRecord* record = static_cast<DriverRecord*>(item);
        if (record->module) Drivers_Unbind(record);
        if (record->strings) s->HandleFree(record->strings);
        record->strings = nullptr;
    }
    List_Destroy(list);
}

// The buffer is emptied before the checks, so a bad record or index yields an empty string. The
// lock is held only while the text is copied out.
void Drivers_GetString(DriverRecord* record, int which, char* buffer, uint32_t size)
{
    if (!buffer || !size) return;
    buffer[0] = '\0';
    if (!record || !record->strings || which < 0 || which >= DRIVER_STRINGS) return;
    SystemServices* s = drivers_Services();
    const char* p = static_cast<const char*>(s->HandleLock(record->strings));
    snprintf(buffer, size, "%s", p + record->offsets[which]);
    s->HandleUnlock(record->strings);
}

// Compares just the file part of each record's path, ignoring case, and returns the first match. A
// name that includes a folder cannot match, because the compared part has no separators.
DriverRecord* Drivers_FindByName(ListId list, const char* name)
{
    if (!list || !name) return nullptr;
    char path[512];
    for (void* item = List_First(list); item; item = List_Next(list))
    {
        DriverRecord* record = static_cast<DriverRecord*>(item);
        Drivers_GetString(record, DRIVER_PATH, path, sizeof(path));
        if (drivers_EqualNoCase(drivers_FileName(path), name)) return record;
    }
    return nullptr;
}

DriverRecord* Drivers_GetNth(ListId list, uint32_t index)
{
    if (!list) return nullptr;
    return static_cast<DriverRecord*>(List_GetNth(list, index));
}

// The record must have been created with room for all class slots in names. Entries that the
// library lacks are stored as null, and only a missing Initialize makes the bind fail, so callers
// must test other slots before use.
int Drivers_Bind(DriverRecord* record, const char* const* names)
{
    SystemServices* s = drivers_Services();
    // Every bind sees the links as they are now, not as they were at start-up.
    drivers_FillServices();
    drivers_services.mainWindow = Display_GetMainWindow();
    // Tells the driver the current mode. The driver may change the bits during Initialize, and
    // they are read back below.
    drivers_services.flags = FullScreenFlag ? DRIVER_FLAG_FULLSCREEN : 0;

    char path[512];
    Drivers_GetString(record, DRIVER_PATH, path, sizeof(path));
    s->LogStatus("Drivers_Bind: loading %s\n", path);
    DllModule module = DLL_Load(path);
    if (!module)
    {
        drivers_ClearEntries(record, names);
        return 1;
    }
    record->module = module;
    for (int i = 0; i < DRIVER_COMMON_SLOTS; ++i)
        record->common[i] = DLL_GetProc(module, DriverCommonExports[i]);
    DriverEntry* cls = DriverRecord_Class(record);
    for (uint32_t i = 0, n = drivers_CountNames(names); i < n; ++i)
        cls[i] = DLL_GetProc(module, names[i]);

    // The game calls Initialize unconditionally; a library without one is not a usable driver.
    auto initialize = reinterpret_cast<DriverInitializeFunc>(record->common[DRIVER_INITIALIZE]);
    // Terminate is not called on this path, since the driver was never initialized; the library is
    // simply released and the slots cleared so none points into it.
    if (!initialize)
    {
        s->LogError("Drivers_Bind: %s has no Initialize entry\n", path);
        DLL_Free(module);
        drivers_ClearEntries(record, names);
        return 1;
    }
    initialize(&drivers_services);

    // The driver has the last word on the mode: if full screen was offered and it clears that bit,
    // FullScreenFlag becomes 0 and WindowedFlag 1. The two globals are written together so they
    // stay opposites.
    uintptr_t out = drivers_services.flags;
    if (out & DRIVER_FLAG_IMMEDIATE_MINIMIZE) drivers_immediateMinimize = 1;
    const bool full = (out & DRIVER_FLAG_FULLSCREEN) != 0;
    FullScreenFlag = full ? 1 : 0;
    WindowedFlag = full ? 0 : 1;
    return 0;
}

// Terminate must run before DLL_Free because its code lies in the library. Setting module to 0
// turns a second call into a no-op, which lets Drivers_FreeList follow an explicit unbind.
void Drivers_Unbind(DriverRecord* record)
{
    if (!record || !record->module) return;
    auto terminate = reinterpret_cast<DriverTerminateFunc>(record->common[DRIVER_TERMINATE]);
    if (terminate) terminate();
    DLL_Free(record->module);
    record->module = 0;
    for (DriverEntry& e : record->common) e = nullptr;
}

// The three log functions differ only in the channel they pass on. They return 0 even when no
// services table exists and the text is dropped.
int Drivers_LogError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    drivers_Log(&SystemServices::LogError, format, args);
    va_end(args);
    return 0;
}

int Drivers_LogWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    drivers_Log(&SystemServices::LogWarning, format, args);
    va_end(args);
    return 0;
}

int Drivers_LogStatus(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    drivers_Log(&SystemServices::LogStatus, format, args);
    va_end(args);
    return 0;
}

// An unknown store or an unusable buffer gives 1 before the platform is asked; otherwise the
// platform's own result is passed through. The size check also keeps a negative size from becoming
// a huge unsigned one.
int Drivers_ConfigGet(int store, const char* section, const char* key, char* buffer, int size)
{
    uintptr_t selector;
    if (!drivers_Selector(store, &selector)) return 1;
    if (!buffer || size <= 0) return 1;
    return Platform_GetRegValue(selector, section, key, buffer, static_cast<uint32_t>(size));
}

int Drivers_ConfigSet(int store, const char* section, const char* key, const char* value)
{
    uintptr_t selector;
    if (!drivers_Selector(store, &selector)) return 1;
    return Platform_SetRegValue(selector, section, key, value);
}

// The display pauses before input, and Drivers_HostResume undoes the two in reverse order.
int Drivers_HostPause(void)
{
    Display_SysPause();
    Platform_PauseInput();
    return 0;
}

int Drivers_HostResume(void)
{
    Platform_ResumeInput();
    Display_SysResume();
    return 0;
}

int Drivers_RunDialog(DriverDialog dialog)
{
    // The step's result is saved first because the modal service must run after every step,
    // including the one that reports the dialog closed.
    int result = drivers_links.DialogUpdate(dialog);
    Shell_ModalService();
    return result;
}
