// Modules started for a test as the registry would start them: each initialised over the
// test's services and started, in the order given.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>

#include "util/src/sysserv.h"

struct TestModule
{
    const char* name;
    ModuleInitFunc initialize;
    int (*startup)(void); // null for modules that only initialise
};
#define TEST_MODULE(prefix)                                                                        \
    TestModule                                                                                     \
    {                                                                                              \
#prefix, prefix##_SysInitialize, prefix##_SysStartup                                       \
    }

// Success, or the name of the first module that did not initialise or start.
::testing::AssertionResult StartModules(SystemServices* services,
                                        std::initializer_list<TestModule> modules);
