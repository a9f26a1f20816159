// Shared set-up of the display-layer tests: a settings store of their own, the modules the
// display layer binds drivers through, and the display layer itself.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "host/host_gdi.h"
#include "host/host_msgbox.h"
#include "host/host_registry.h"
#include "driver_env.h"
#include "test_services.h"
#include "util/src/display.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "win/src/shell/platform.h"

class DisplayFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(1024);
        registry = TestStorePath("display");
        Host_GdiReset();
        ASSERT_TRUE(drivers.Start(ts, registry));
    }
    // Initialise and start the display layer; drivers come from the program's folder unless a
    // test named another one.
    void Start()
    {
        ModuleDesc desc{};
        ASSERT_EQ(Display_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Display_SysStartup(), 0);
        ts.ClearLog();
    }
    std::string Reg(const char* name)
    {
        char buffer[64] = "";
        Platform_GetBaseValue(name, buffer, sizeof(buffer));
        return buffer;
    }
    static uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | g << 8 | b << 16; }

    TestServices ts;
    std::string registry;
    DriverModulesEnv drivers; // declared after the services it starts the modules over
};
