/*
 * Checks the Cmm module as a whole: its life cycle, its answers to calls out of order, a failed
 * start and its place in the module registry. The tests drive the real modules through the
 * fixture's services and compare return values with the captured log, whose line order shows how
 * Cmm nests the lexer inside its own steps. The module state is global, so each test begins by
 * initialising what it needs.
 */
#include <gtest/gtest.h>

#include "cmm/src/cmm.h"
#include "cmm/src/cmmeng.h"
#include "cmm/src/symbol.h"
#include "cmm_fixture.h"
#include "util/src/module.h"

namespace
{
// Ignores its arguments and returns a fixed 42, which cannot be mistaken for the 0 of a failed
// call.
CmmWord Native(int, CmmWord*)
{
    return 42;
}

using CmmTest = CmmFixture;
} // namespace

TEST_F(CmmTest, LifecycleStartsTheLexerAndOwnsTheRootTable)
{
    ModuleDesc desc{};
    ASSERT_EQ(Symbol_SysInitialize(ts, nullptr), 0);
    // Drops what Symbol's initialisation logged, so the expected status text can begin with the
    // lexer's line.
    ts.ClearLog();
    ASSERT_EQ(Cmm_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(desc.Initialize, Cmm_SysInitialize);
    EXPECT_EQ(desc.Terminate, Cmm_SysTerminate);
    EXPECT_EQ(desc.Startup, Cmm_SysStartup);
    EXPECT_EQ(desc.Shutdown, Cmm_SysShutdown);
    EXPECT_EQ(desc.Save, Cmm_Save);
    EXPECT_EQ(desc.Restore, Cmm_Restore);
    ASSERT_EQ(Cmm_SysStartup(), 0);
    SymbolTable* root = CmmEng_GetRootTable();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Symbol_CheckTable(root), 0);

    ASSERT_EQ(CmmEng_AddFunc("Player_InputFunc", Native, 0), 0);
    EXPECT_EQ(CmmEng_CallFunc("Player_InputFunc", 0), 42);
    EXPECT_EQ(desc.Save(nullptr), 0);
    EXPECT_EQ(desc.Restore(nullptr), 0);
    // Pause and resume leave no status line; the expected text below goes straight from restoring
    // to shutting down.
    EXPECT_EQ(desc.Pause(), 0);
    desc.Resume();

    Cmm_SysShutdown();
    EXPECT_EQ(CmmEng_FindSymbol("Player_InputFunc"), nullptr); // emptied
    Cmm_SysTerminate();
    // The lexer goes first on the way up and in saving and restoring, and last on the way down.
    EXPECT_EQ(Status(), "Initialize: CmmLex System (Success)\n"
                        "Initialize: Cmm System (Success)\n"
                        "Startup: CmmLex System (Success)\n"
                        "Startup: Cmm System (Success)\n"
                        "Saving: CmmLex System (Success)\n"
                        "Saving: Cmm System (Success)\n"
                        "Restoring: CmmLex System (Success)\n"
                        "Restoring: Cmm System (Success)\n"
                        "Shutdown: Cmm System.\n"
                        "Shutdown: CmmLex System.\n"
                        "Terminate: Cmm System.\n"
                        "Terminate: CmmLex System.\n");
    EXPECT_EQ(Errors(), "");
}

TEST_F(CmmTest, MisuseIsRefusedByTheLexerFirst)
{
    ASSERT_EQ(Symbol_SysInitialize(ts, nullptr), 0);
    ts.ClearLog();
    // The expected log has no line for this refusal.
    EXPECT_EQ(Cmm_SysStartup(), 1); // nothing initialised yet
    ASSERT_EQ(Cmm_SysInitialize(ts, nullptr), 0);
    EXPECT_EQ(Cmm_SysInitialize(ts, nullptr), 1);
    ASSERT_EQ(Cmm_SysStartup(), 0);
    EXPECT_EQ(Cmm_SysStartup(), 1);
    Cmm_SysShutdown();
    // A second shutdown or terminate is refused by Cmm itself, before the lexer is reached: the
    // log names Cmm for these two and CmmLex for the repeated initialise and startup.
    Cmm_SysShutdown();
    Cmm_SysTerminate();
    Cmm_SysTerminate();
    EXPECT_EQ(Errors(), "CmmLex_SysInitialize: Attempt to reinitialize CmmLex system\n"
                        "CmmLex_SysStartup: Attempt to restart CmmLex system\n"
                        "Cmm_SysShutdown: Attempt to shutdown stopped Cmm module\n"
                        "Cmm_SysTerminate: Attempt to terminate non-initialized Cmm module\n");
}

TEST_F(CmmTest, AFailedRootTableFailsTheStartup)
{
    ASSERT_EQ(Symbol_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(Cmm_SysInitialize(ts, nullptr), 0);
    ts.ClearLog();
    // Set after both initialisations, so the first allocation of the startup is the one that
    // fails. The lexer's start still succeeds; Cmm's does not.
    HeapCounter::failAfter = 0;
    EXPECT_EQ(Cmm_SysStartup(), 1);
    EXPECT_EQ(CmmEng_GetRootTable(), nullptr);
    EXPECT_EQ(Status(), "Startup: CmmLex System (Success)\nStartup: Cmm System (Fail)\n");
}

TEST_F(CmmTest, RunsThroughTheModuleRegistryInTheGamesOrder)
{
    // The game registers Cmm before Symbol; names registered afterwards are callable and the
    // shut-down leaves the root table empty.
    ASSERT_EQ(Module_SysInitialize(ts), 0);
    ASSERT_EQ(Module_SysStartup(), 0);
    for (ModuleInitFunc init : {static_cast<ModuleInitFunc>(Cmm_SysInitialize),
                                static_cast<ModuleInitFunc>(Symbol_SysInitialize)})
    {
        ModuleDesc desc;
        Module_ClearDesc(&desc);
        ASSERT_EQ(init(ts, &desc), 0);
        ASSERT_NE(Module_Register(&desc), 0u);
    }
    ASSERT_EQ(Module_Startup(0), 0);
    // Taken after startup, so the root table is already counted and only what the registration
    // adds has to be gone after the shutdown.
    int before = HeapCounter::live;
    ASSERT_EQ(CmmEng_AddFunc("DRECK_PEX", Native, 0), 0);
    EXPECT_EQ(CmmEng_CallFunc("DRECK_PEX", 4, 1, 118, 0, 0), 42);
    EXPECT_EQ(Module_Save(0, nullptr), 0);
    Module_Shutdown(0);
    EXPECT_EQ(HeapCounter::live, before);
    // The message is "symbol not found", not the one for a missing root table: the table outlives
    // the shutdown and is merely empty.
    EXPECT_EQ(CmmEng_CallFunc("DRECK_PEX", 0), 0);
    EXPECT_EQ(Errors(), "CmmEng_CallFunc: Function DRECK_PEX, symbol not found\n");
}
