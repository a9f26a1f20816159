// What the sound drivers' tests share: a settings store in memory ("section\key" -> value,
// reached through the services' settings slots) and the binding of a driver as the game binds it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "test_services.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/list.h"

namespace settings_store
{
inline std::map<std::string, std::string> settings;

inline int ConfigGet(int, const char* section, const char* key, char* buffer, int size)
{
    auto it = settings.find(std::string(section) + "\\" + key);
    if (it == settings.end() || static_cast<int>(it->second.size()) >= size) return 1;
    std::strcpy(buffer, it->second.c_str());
    return 0;
}

inline int ConfigSet(int, const char* section, const char* key, const char* value)
{
    settings[std::string(section) + "\\" + key] = value ? value : "";
    return 0;
}
} // namespace settings_store

// Starts the List, DLL and Drivers modules over `ts` and binds the sound driver `file` of the
// build's folder; null, with the step that failed reported, when it does not bind.
inline DriverRecord* BindSoundDriver(TestServices& ts, const char* file, uintptr_t* list)
{
    ts.EnableHandleHeap(512);
    ModuleDesc desc{};
    List_SysInitialize(ts, &desc);
    List_SysStartup();
    DLL_SysInitialize(ts, &desc);
    if (Drivers_SysInitialize(ts, &desc) != 0)
    {
        ADD_FAILURE() << "the Drivers module does not initialise";
        return nullptr;
    }
    *list = Drivers_FindIn(DUSTREL_BIN_DIR "/", DRIVER_CLASS_SOUND,
                           DriverRecord_Size(DRIVER_SOUND_ENTRIES), nullptr);
    DriverRecord* record = *list ? Drivers_FindByName(*list, file) : nullptr;
    if (!record)
    {
        ADD_FAILURE() << file << " is not among the sound drivers";
        return nullptr;
    }
    if (Drivers_Bind(record, SoundDriverNames) != 0)
    {
        ADD_FAILURE() << file << " does not bind";
        return nullptr;
    }
    return record;
}
