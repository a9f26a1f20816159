/*
 * Tests the module registry and its shared lifecycle helpers by registering fake modules whose
 * entries append their names to one call list. A fake's Init fills a descriptor through
 * ModuleLife_Initialize, RegisterWith passes that descriptor to the registry, and the tests then
 * drive the registry and compare the recorded order, return codes and log text. The fixture
 * initializes and starts the registry before each test body, because modules are registered only
 * after that. The last test works without the registry and checks the empty save block directly
 * against an in-memory stream.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_services.h"
#include "util/src/module.h"

namespace
{
// Shared by all the fakes, since their entries are plain functions with no object to record into.
// Tests also clear it between phases so that a comparison covers one phase only.
std::vector<std::string> calls;

// Three modules built on the shared lifecycle, each recording its entries.
#define FAKE_MODULE(Name, startResult)                                                             \
    ModuleLife Name##_life = {#Name, #Name};                                                       \
    int Name##_Init(SystemServices*, ModuleDesc*);                                                 \
    int Name##_Startup()                                                                           \
    {                                                                                              \
        calls.push_back(#Name ".Startup");                                                         \
        if (!ModuleLife_BeginStartup(Name##_life)) return 1;                                       \
        return ModuleLife_EndStartup(Name##_life, (startResult) == 0);                             \
    }                                                                                              \
    void Name##_Shutdown()                                                                         \
    {                                                                                              \
        calls.push_back(#Name ".Shutdown");                                                        \
        ModuleLife_Shutdown(Name##_life);                                                          \
    }                                                                                              \
    void Name##_Terminate()                                                                        \
    {                                                                                              \
        calls.push_back(#Name ".Terminate");                                                       \
        ModuleLife_Terminate(Name##_life);                                                         \
    }                                                                                              \
    int Name##_Save(SysWriteFunc)                                                                  \
    {                                                                                              \
        calls.push_back(#Name ".Save");                                                            \
        return 0;                                                                                  \
    }                                                                                              \
    int Name##_Restore(SysReadFunc)                                                                \
    {                                                                                              \
        calls.push_back(#Name ".Restore");                                                         \
        return 0;                                                                                  \
    }                                                                                              \
    int Name##_Init(SystemServices* s, ModuleDesc* d)                                              \
    {                                                                                              \
        ModuleDesc e{Name##_Init, Name##_Terminate, Name##_Startup, Name##_Shutdown,               \
                     Name##_Save, Name##_Restore,   nullptr,        nullptr};                      \
        return ModuleLife_Initialize(Name##_life, s, d, e);                                        \
    }

// The second argument is the startup outcome: 0 makes (startResult) == 0 true and reports success
// to ModuleLife_EndStartup, while the 1 given to Faulty reports failure. Each entry records itself
// before the lifecycle check, so a refused call still shows up in the list.
FAKE_MODULE(Alpha, 0)
FAKE_MODULE(Beta, 0)
FAKE_MODULE(Gamma, 0)
FAKE_MODULE(Faulty, 1)

ModuleId RegisterWith(SystemServices* s, ModuleInitFunc init)
{
    // Declared without an initializer, so it must be cleared before init sees it; an entry that
    // init leaves alone would otherwise hold an indeterminate pointer.
    ModuleDesc desc;
    Module_ClearDesc(&desc);
    // EXPECT is needed here because the fatal ASSERT macros work only in functions returning void.
    // A failed init is therefore reported, but registration still goes ahead.
    EXPECT_EQ(init(s, &desc), 0);
    return Module_Register(&desc);
}

class ModuleTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The list is a global and outlives a single test, so entries from an earlier test in the
        // same process would break the exact comparisons.
        calls.clear();
        ASSERT_EQ(Module_SysInitialize(ts), 0);
        ASSERT_EQ(Module_SysStartup(), 0);
    }
    TestServices ts;
};
} // namespace

TEST_F(ModuleTest, StartsInOrderAndShutsDownInReverse)
{
    RegisterWith(ts, Alpha_Init);
    RegisterWith(ts, Beta_Init);
    RegisterWith(ts, Gamma_Init);
    // Index 2 is the third status line. Alpha is the first module registered, so the two lines
    // before it come from bringing up the registry in SetUp.
    EXPECT_EQ(ts.Lines(LogChannel::Status)[2], "Initialize: Alpha System (Success)");
    ts.ClearLog();
    EXPECT_EQ(Module_Startup(0), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Startup: Alpha System (Success)\n"
                                          "Startup: Beta System (Success)\n"
                                          "Startup: Gamma System (Success)\n");
    EXPECT_EQ(Module_Startup(0), 0); // already started: nobody is called again
    EXPECT_EQ(Module_Shutdown(0), 0);
    EXPECT_EQ(ts.Lines(LogChannel::Status).back(), "Shutdown: Alpha System.");
    // Each Startup appears once although Module_Startup(0) ran twice, and the shutdown half is the
    // exact mirror of the startup half.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"Alpha.Startup", "Beta.Startup", "Gamma.Startup",
                                        "Gamma.Shutdown", "Beta.Shutdown", "Alpha.Shutdown"}));
    calls.clear();
    // Terminate entries are not called by Module_Shutdown; they run, again in reverse registration
    // order, when the registry itself is taken down.
    Module_SysShutdown();
    Module_SysTerminate();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"Gamma.Terminate", "Beta.Terminate", "Alpha.Terminate"}));
}

TEST_F(ModuleTest, FailingMiddleStartupIsLoggedAndStaysUnstarted)
{
    RegisterWith(ts, Alpha_Init);
    // Registered between two good modules to show that a failure does not stop the walk: Beta
    // still starts after it, and its 0 replaces Faulty's 1 as the result.
    ModuleId faulty = RegisterWith(ts, Faulty_Init);
    RegisterWith(ts, Beta_Init);
    EXPECT_EQ(Module_Startup(0), 0); // only the last result is returned
    EXPECT_NE(ts.Log(LogChannel::Error).find("Module_Startup: Startup of module"),
              std::string::npos);
    // Drops the startup records, including Faulty's own attempt, so the next comparison holds
    // shutdown calls only.
    calls.clear();
    Module_Shutdown(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"Beta.Shutdown", "Alpha.Shutdown"}));
    // The id is registered but not started, and shutting it down by id is an error. The sweep with
    // id 0 simply passes over it.
    EXPECT_EQ(Module_Shutdown(faulty), 1);
}

TEST_F(ModuleTest, SaveAndRestoreIgnoreFlagsAndFollowRegistration)
{
    // Neither module is started here, yet both are saved and restored. Restore runs in the same
    // order as Save, not reversed, so blocks are read back in the order they were written.
    RegisterWith(ts, Alpha_Init);
    RegisterWith(ts, Beta_Init);
    auto write = [](const void*, uint32_t) { return 0; };
    auto read = [](void*, uint32_t) { return 0; };
    EXPECT_EQ(Module_Save(0, write), 0);
    EXPECT_EQ(Module_Restore(0, read), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"Alpha.Save", "Beta.Save", "Alpha.Restore",
                                               "Beta.Restore"}));
}

TEST_F(ModuleTest, RestoreSkipsModuleWithoutSave)
{
    // Value-initialization leaves every entry but Restore null. A module without Save has written
    // nothing to the stream, so calling its Restore would consume another module's data; the skip
    // still counts as success.
    ModuleDesc d{};
    d.Restore = Alpha_Restore;
    Module_Register(&d);
    EXPECT_EQ(Module_Restore(0, [](void*, uint32_t) { return 0; }), 0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ModuleTest, EmptyRegistryAndUnknownIds)
{
    // Id 0 addresses the whole registry, so an empty one gives success. It also serves as the "not
    // found" answer of Module_FindByInit.
    EXPECT_EQ(Module_Startup(0), 0);
    EXPECT_EQ(Module_Shutdown(0), 0);
    EXPECT_EQ(Module_Terminate(0), 0);
    EXPECT_EQ(Module_Resume(0), 0);
    EXPECT_EQ(Module_FindByInit(Alpha_Init), 0u);
    EXPECT_EQ(Module_Shutdown(12345), 1);
    EXPECT_EQ(Module_Unregister(12345), 1);
    // Startup differs from the two calls above: an unknown id matches nothing and still returns 0.
    EXPECT_EQ(Module_Startup(12345), 0);
}

TEST_F(ModuleTest, FindByInitAndUnregister)
{
    ModuleId a = RegisterWith(ts, Alpha_Init);
    ModuleId b = RegisterWith(ts, Beta_Init);
    EXPECT_EQ(Module_FindByInit(Beta_Init), b);
    EXPECT_EQ(Module_Unregister(a), 0);
    EXPECT_EQ(Module_FindByInit(Alpha_Init), 0u);
    // The id of b stays valid after a is removed, and a nonzero id starts just that one module.
    EXPECT_EQ(Module_Startup(b), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"Beta.Startup"}));
}

TEST_F(ModuleTest, NoStartupEntryMeansNeverShutDown)
{
    // With a null Startup the module does not become started, so the shutdown sweep leaves its
    // Shutdown entry alone.
    ModuleDesc d{};
    d.Shutdown = Alpha_Shutdown;
    Module_Register(&d);
    Module_Startup(0);
    Module_Shutdown(0);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ModuleTest, LifecycleMisuseTexts)
{
    ts.ClearLog();
    EXPECT_EQ(Module_SysInitialize(ts), 1);
    EXPECT_EQ(Module_SysStartup(), 1);
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Module_SysInitialize: Attempt to reinitialize Module system\n"
              "Module_SysStartup: Attempt to restart Module system\n");
    // A null descriptor is accepted: the lifecycle state is still set up, but there is nothing to
    // register. That is why the entries below are called directly.
    EXPECT_EQ(Alpha_Init(ts, nullptr), 0);
    ts.ClearLog();
    EXPECT_EQ(Alpha_Init(ts, nullptr), 1);
    // In each pair the first call is valid and adds no error, while the second is refused. With
    // the repeated Init this makes four error lines.
    Alpha_Startup();
    Alpha_Startup();
    Alpha_Shutdown();
    Alpha_Shutdown();
    Alpha_Terminate();
    Alpha_Terminate();
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Alpha_SysInitialize: Attempt to reinitialize Alpha system\n"
              "Alpha_SysStartup: Attempt to restart Alpha system\n"
              "Alpha_SysShutdown: Attempt to shutdown stopped Alpha module\n"
              "Alpha_SysTerminate: Attempt to terminate non-initialized Alpha module\n");
}

TEST(ModuleLifeTest, EmptyBlockRoundTripAndRejects)
{
    TestServices ts;
    // Static storage lets the lambdas below use the stream and position without capturing them,
    // and only a captureless lambda converts to a plain function pointer.
    static std::vector<uint8_t> stream;
    static size_t pos;
    stream.clear();
    pos = 0;
    auto write = [](const void* p, uint32_t n)
    {
        auto* b = static_cast<const uint8_t*>(p);
        stream.insert(stream.end(), b, b + n);
        return 0;
    };
    auto read = [](void* p, uint32_t n)
    {
        // A short read fails before copying and leaves pos unchanged. With 12 bytes stored and pos
        // at 12, a request for 4 gives 16 > 12 and returns 1.
        if (pos + n > stream.size()) return 1;
        memcpy(p, stream.data() + pos, n);
        pos += n;
        return 0;
    };
    // Services and both flags are set by hand, in place of the usual initialize and startup calls.
    ModuleLife life{"List", "List", ts.get(), true, true};
    ModuleLife_WriteEmptyBlock(write, "LstB");
    // The block is 12 bytes: the four tag characters without a terminator, then a 1 and seven zero
    // bytes.
    EXPECT_EQ(stream, (std::vector<uint8_t>{'L', 's', 't', 'B', 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ModuleLife_RestoreEmpty(life, read, "LstB"), 0);
    // Changes the first byte after the tag from 1 to 2. The tag still matches, so the rejection
    // comes from that value.
    stream[4] = 2;
    pos = 0;
    EXPECT_EQ(ModuleLife_RestoreEmpty(life, read, "LstB"), 1);
    // pos is not rewound, so this call continues from where the rejected restore stopped.
    EXPECT_EQ(ModuleLife_RestoreEmpty(life, read, "LstB"), 1); // truncated stream
}
