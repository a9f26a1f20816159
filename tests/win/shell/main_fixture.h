// A temporary settings store and folder for the shell's start-up tests.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/host_registry.h"
#include "test_paths.h"
#include "win/src/shell/platform.h"

// Gives each test its own folder with a registry store inside it, so settings written by a test
// stay out of later ones. Derived fixtures call this SetUp first and this TearDown last.
class MainStoreTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = TestFolder("main");
        Host_RegSetStorePath((dir / "registry.txt").c_str());
    }
    void TearDown() override
    {
        // Detached before the folder holding its file is deleted.
        Host_RegSetStorePath(nullptr);
        std::filesystem::remove_all(dir);
    }
    static std::string Machine(const char* name, uintptr_t selector = PLATFORM_REG_MACHINE,
                               const char* section = nullptr)
    {
        char text[256] = "<missing>";
        Platform_GetRegValue(selector, section, name, text, sizeof(text));
        return text;
    }
    std::filesystem::path dir;
};
