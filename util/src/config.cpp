/*
 * Serves driver questions by category name and description text. A request maps the category to a
 * driver class, obtains a fresh driver list, finds the record whose description fits and frees the
 * list before it returns. Requests that call into a driver bind the record first and unbind it
 * afterwards. Answers that are string lists are built with the module's allocator and belong to
 * the caller, who gives them back through Config_FreeStringList.
 */
#include "util/src/config.h"

#include <cstring>
#include <strings.h>

#include "util/src/drivers.h"
#include "util/src/module.h"
#include "util/src/platform_focus.h"
#include "util/src/shellstate.h"
#include "platform/src/platform_box.h"
#include "platform/src/platform_timer.h"
#include "platform/src/platform_window.h"

namespace
{
ModuleLife config_life = {"Config", "Config"};

// Ties a category name shown to the user to the driver class searched for it. The table's order is
// also the order in which a null-category request lists the names.
struct ConfigCategory
{
    const char* name;
    const char* driverClass;
};
constexpr ConfigCategory config_categories[] = {
    {"Network", DRIVER_CLASS_NETWORK},
    {"Music", DRIVER_CLASS_MUSIC},
    {"Controls", DRIVER_CLASS_INPUT},
    {"Video Playback", DRIVER_CLASS_MOVIE},
};

// The comparison is exact, including case. A null or unknown category gives null, which callers
// treat as having no drivers.
const char* config_ClassOf(const char* category)
{
    if (!category) return nullptr;
    for (const ConfigCategory& c : config_categories)
    {
        if (strcmp(c.name, category) == 0) return c.driverClass;
    }
    return nullptr;
}

SystemServices* config_Services()
{
    return config_life.services;
}

// Zero filling makes the new list a valid empty one, so it can be freed at once even if nothing is
// ever appended.
char** config_NewList()
{
    void* p = config_Services()->Alloc(CONFIG_LIST_ENTRIES * sizeof(char*));
    if (p) memset(p, 0, CONFIG_LIST_ENTRIES * sizeof(char*));
    return static_cast<char**>(p);
}

// Appends a copy of `text` when the list has room; the list always stays null-terminated.
bool config_Append(char** list, uint32_t* count, const char* text)
{
    // Keeps one slot back for the closing null, so the list refuses a 32nd string. On a refusal or
    // a failed allocation the list and the count stay as they were.
    if (*count >= CONFIG_LIST_ENTRIES - 1) return false;
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(config_Services()->Alloc(static_cast<uint32_t>(n)));
    if (!copy) return false;
    memcpy(copy, text, n);
    list[(*count)++] = copy;
    list[*count] = nullptr;
    return true;
}

void config_Description(DriverRecord* record, char* buffer, uint32_t size)
{
    Drivers_GetString(record, DRIVER_DESCRIPTION, buffer, size);
}

// A text starting with '~' matches a driver whose description occurs nowhere in the rest of
// it; any other text matches a driver whose description equals it ignoring case.
bool config_Matches(const char* text, const char* description)
{
    // For example "~Modem, Serial" rejects a driver described as "Modem" and accepts "IPX". This
    // search minds case, unlike the comparison below, and an empty description never matches
    // because it occurs in any text.
    if (text[0] == '~') return strstr(text + 1, description) == nullptr;
    return strcasecmp(text, description) == 0;
}

// With tilde false, a leading '~' is an ordinary character and the whole text must be equal apart
// from case. The record returned belongs to the list, so callers must finish with it before they
// free the list.
DriverRecord* config_FirstMatch(ListId list, const char* text, bool tilde)
{
    char description[DRIVER_STRING_BYTES];
    for (uint32_t i = 0;; ++i)
    {
        DriverRecord* record = Drivers_GetNth(list, i);
        if (!record) return nullptr;
        config_Description(record, description, sizeof(description));
        if (tilde ? config_Matches(text, description) : strcasecmp(text, description) == 0)
            return record;
    }
}
} // namespace

MODULE_LIFE_INIT_TERM(Config, config_life, Config_SysStartup, Config_SysShutdown, Config_SysSave,
                      Config_SysRestore, Config_SysPause, Config_SysResume)

MODULE_LIFE_PLAIN_STARTUP(Config, config_life)
int Config_SysSave(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(config_life, write, "CFGB");
}
int Config_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(config_life, read, "CFGB");
}
int Config_SysPause(void)
{
    return 0;
}
void Config_SysResume(void) {}

// The caller owns the result and frees it with Config_FreeStringList. Null stands for an unknown
// category, no drivers or no memory.
char** Config_GetDriverList(const char* category)
{
    char** list = config_NewList();
    if (!list) return nullptr;
    uint32_t count = 0;
    if (!category)
    {
        for (const ConfigCategory& c : config_categories) config_Append(list, &count, c.name);
        return list;
    }
    const char* driverClass = config_ClassOf(category);
    // Only the description is read here, so the records are asked for without class entries.
    ListId drivers = driverClass ? Drivers_Find(driverClass, DriverRecord_Size(0)) : 0;
    if (drivers)
    {
        char description[DRIVER_STRING_BYTES];
        for (uint32_t i = 0; DriverRecord* record = Drivers_GetNth(drivers, i); ++i)
        {
            config_Description(record, description, sizeof(description));
            // A full list or a failed allocation ends the walk, and the descriptions gathered so
            // far are still returned.
            if (!config_Append(list, &count, description)) break;
        }
        Drivers_FreeList(drivers);
    }
    if (count == 0)
    {
        Config_FreeStringList(list);
        return nullptr;
    }
    return list;
}

void Config_FreeStringList(char** list)
{
    if (!list) return;
    // The strings go first because the array holds the only pointers to them. The bound of 32 also
    // ends the loop if no null is met.
    for (uint32_t i = 0; i < CONFIG_LIST_ENTRIES && list[i]; ++i) config_Services()->Free(list[i]);
    config_Services()->Free(list);
}

// Uses the same matching as Config_ConfigureDriver, '~' form included, so a description accepted
// here selects the same kind of record there.
int Config_HasDriver(const char* category, const char* description)
{
    const char* driverClass = config_ClassOf(category);
    if (!driverClass || !description) return 0;
    ListId drivers = Drivers_Find(driverClass, DriverRecord_Size(0));
    if (!drivers) return 0;
    int found = config_FirstMatch(drivers, description, true) ? 1 : 0;
    Drivers_FreeList(drivers);
    return found;
}

void Config_ConfigureDriver(const char* category, const char* description)
{
    const char* driverClass = config_ClassOf(category);
    if (!driverClass || !description) return;
    ListId drivers = Drivers_Find(driverClass, DriverRecord_Size(0));
    if (!drivers) return;
    DriverRecord* record = config_FirstMatch(drivers, description, true);
    if (record)
    {
        DriversLinks* links = Drivers_GetLinks();
        // Input stays paused from here until after the unbind, whether or not the bind succeeds,
        // and the resume below balances it.
        Platform_PauseInput();
        // Binding sets the window flags from the driver's answer; this screen must not.
        const int fullScreen = FullScreenFlag;
        const int windowed = WindowedFlag;
        // No class entry names are passed, since only the common configure entry is called. Zero
        // means the bind succeeded; only then is there something to unbind.
        if (Drivers_Bind(record, nullptr) == 0)
        {
            auto configure =
                reinterpret_cast<DriverConfigureFunc>(record->common[DRIVER_CONFIGURE]);
            if (configure)
            {
                // The timer service runs for as long as the driver's screen does, and pending
                // messages are handled before it ends.
                Platform_BeginTimerService();
                configure(Platform_GetMainWindow());
                links->PlatformProcessMessages();
                Platform_EndTimerService();
            }
            Drivers_Unbind(record);
        }
        // Restored on both paths, so a failed bind cannot leave changed flags behind either.
        FullScreenFlag = fullScreen;
        WindowedFlag = windowed;
        Platform_ResumeInput();
        links->ControlResetBindings();
        links->PlatformProcessMessages();
        Shell_ModalService();
        Platform_SetFocus();
    }
    Drivers_FreeList(drivers);
}

// hasConfigure is cleared at the start, but selected is written only when a marked name is found,
// so the caller must preset it.
char** Config_GetNetTransports(const char* description, int* selected, int* hasConfigure)
{
    if (hasConfigure) *hasConfigure = 0;
    if (!description) return nullptr;
    ListId drivers = Drivers_Find(DRIVER_CLASS_NETWORK, DriverRecord_Size(DRIVER_NETWORK_ENTRIES));
    if (!drivers) return nullptr;
    char** list = nullptr;
    uint32_t count = 0;
    DriverRecord* record = config_FirstMatch(drivers, description, false);
    if (record && Drivers_Bind(record, NetworkDriverNames) == 0)
    {
        if (hasConfigure) *hasConfigure = record->common[DRIVER_CONFIGURE] ? 1 : 0;
        auto getName = DriverRecord_Entry<NETWORK_GETTRANSPORTNAME>(record);
        list = getName ? config_NewList() : nullptr;
        if (list)
        {
            // A driver that never ends its list is cut at the list's capacity.
            for (int index = 0; count < CONFIG_LIST_ENTRIES - 1; ++index)
            {
                const char* name = getName(index);
                if (!name) break;
                // The first character is a marker and is dropped: "*TCP" is listed as "TCP" and
                // its index becomes the selected one. An empty name is copied as it is, because
                // skipping a character would step past its terminator.
                if (!config_Append(list, &count, name[0] ? name + 1 : name)) break;
                // The index equals the position in the list, because the loop ends at the first
                // name it cannot append. If several names are marked, the last one wins.
                if (name[0] == '*' && selected) *selected = index;
            }
        }
        // The names were copied above, so the list does not depend on the driver after this.
        Drivers_Unbind(record);
    }
    Drivers_FreeList(drivers);
    if (list && count == 0)
    {
        Config_FreeStringList(list);
        list = nullptr;
    }
    return list;
}

// The transport text is handed to the driver unchanged. An unknown description, a failed bind or a
// driver without the entry makes the call do nothing.
void Config_SetNetTransport(const char* description, const char* transport)
{
    if (!description) return;
    ListId drivers = Drivers_Find(DRIVER_CLASS_NETWORK, DriverRecord_Size(DRIVER_NETWORK_ENTRIES));
    if (!drivers) return;
    DriverRecord* record = config_FirstMatch(drivers, description, false);
    if (record && Drivers_Bind(record, NetworkDriverNames) == 0)
    {
        auto setName = DriverRecord_Entry<NETWORK_SETTRANSPORTNAME>(record);
        if (setName) setName(transport, Drivers_GetServices());
        Drivers_Unbind(record);
    }
    Drivers_FreeList(drivers);
}
