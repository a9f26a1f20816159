/*
 * Initialises and starts modules one by one, stopping at the first failure and leaving the earlier
 * ones running.
 */
#include "test_modules.h"

::testing::AssertionResult StartModules(SystemServices* services,
                                        std::initializer_list<TestModule> modules)
{
    for (const TestModule& m : modules)
    {
        // Each module gets a zeroed descriptor, so nothing carries over from the previous one.
        ModuleDesc desc{};
        if (m.initialize(services, &desc) != 0)
            return ::testing::AssertionFailure() << m.name << " did not initialise";
        if (m.startup && m.startup() != 0)
            return ::testing::AssertionFailure() << m.name << " did not start";
    }
    return ::testing::AssertionSuccess();
}
