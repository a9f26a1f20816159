// The shell's display stack started through the module manager, as the tests of the display
// start-up over a fixture card need it.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/module.h"
#include "win/src/shell/platform.h"

// A module registered with the module manager as the registry does it, started when `start`;
// its id, or 0 when it did not initialise, register or start.
inline ModuleId RegisterTestModule(SystemServices* services, ModuleInitFunc init, bool start)
{
    ModuleDesc desc;
    Module_ClearDesc(&desc);
    if (init(services, &desc) != 0) return 0;
    ModuleId id = Module_Register(&desc);
    if (id && start && Module_Startup(id) != 0) return 0;
    return id;
}

// The module manager with lists, keys, the platform, libraries and drivers started, and the
// display and 3D display registered to look for their drivers in `driversDir`.
inline void StartDisplayModules(SystemServices* services, const std::string& driversDir)
{
    ASSERT_EQ(Module_SysInitialize(services), 0);
    ASSERT_EQ(Module_SysStartup(), 0);
    for (ModuleInitFunc init : {List_SysInitialize, Kbd_SysInitialize, Platform_SysInitialize,
                                DLL_SysInitialize, Drivers_SysInitialize})
        ASSERT_NE(RegisterTestModule(services, init, true), 0u);
    Platform_SetBaseValue("Drivers Directory", driversDir.c_str());
    ASSERT_NE(RegisterTestModule(services, Display_SysInitialize, false), 0u);
    ASSERT_NE(RegisterTestModule(services, Display3D_SysInitialize, false), 0u);
}
