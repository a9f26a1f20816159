/*
 * Checks the symbol table: how names are filed, found and refused, how memory is given back, and
 * how the module's life cycle is logged. SymbolTest gives each test a started module and one empty
 * table, while the SymbolLifecycle tests use their own services because they need to make the
 * first calls themselves. Tables hang on a chain that shutdown walks, and each table holds chains
 * of entries by first letter. HeapCounter shows whether entries are freed, and fatal errors arrive
 * as TestFatalError exceptions.
 */
#include <gtest/gtest.h>

#include "cmm/src/symbol.h"
#include "cmm_fixture.h"

namespace
{
class SymbolTest : public CmmFixture
{
  protected:
    // The module is started before the table is made, because a later start-up would drop the
    // table from the chain. Clearing the log lets tests compare it from empty.
    void SetUp() override
    {
        CmmFixture::SetUp();
        ASSERT_EQ(Symbol_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Symbol_SysStartup(), 0);
        table = Symbol_NewTable();
        ASSERT_NE(table, nullptr);
        ts.ClearLog();
    }
    SymbolTable* table = nullptr;
};

// The source path every fatal error in these tests is expected to carry, with no file extension.
constexpr const char* kSource = "c:\\proj\\cmm\\src\\symbol";
} // namespace

TEST_F(SymbolTest, NewTableCarriesItsOwnAddressAndEmptyBuckets)
{
    // The id is the table's own address, which lets the module recognise a genuine table by
    // comparing the pointer with the id stored behind it.
    EXPECT_EQ(table->id, reinterpret_cast<uintptr_t>(table));
    for (SymbolEntry* head : table->buckets) EXPECT_EQ(head, nullptr);
    SymbolTable* second = Symbol_NewTable();
    EXPECT_EQ(second->next, table); // newest first on the chain
    EXPECT_EQ(Symbol_CheckTable(second), 0);
}

TEST_F(SymbolTest, NamesCompareExactlyWithinTheirLetterBucket)
{
    SymbolEntry* upper = Symbol_AddSymbol(table, "Alpha");
    SymbolEntry* lower = Symbol_AddSymbol(table, "alpha");
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    EXPECT_EQ(upper->type, 0u);
    EXPECT_STREQ(upper->name, "Alpha");

    // Both are filed under A, newest first.
    EXPECT_EQ(table->buckets[0], lower);
    EXPECT_EQ(lower->next, upper);

    struct Case
    {
        const char* name;
        SymbolEntry* expected;
    };
    // Besides case, these cover a shorter name, a longer one and a letter whose bucket is empty.
    // None may match by prefix.
    const Case cases[] = {{"Alpha", upper},  {"alpha", lower},    {"ALPHA", nullptr},
                          {"Alph", nullptr}, {"Alphas", nullptr}, {"Beta", nullptr}};
    for (const Case& c : cases) EXPECT_EQ(Symbol_Fetch(table, c.name), c.expected) << c.name;
    EXPECT_EQ(Errors(), "");
}

TEST_F(SymbolTest, TheNewerOfTwoEqualNamesIsFound)
{
    SymbolEntry* first = Symbol_AddSymbol(table, "Sector");
    SymbolEntry* second = Symbol_AddSymbol(table, "Sector");
    ASSERT_NE(first, second);
    // Adding a duplicate is allowed and puts it at the head of the bucket, so the older entry is
    // hidden rather than replaced.
    EXPECT_EQ(Symbol_Fetch(table, "Sector"), second);
}

TEST_F(SymbolTest, NamesThatDoNotBeginWithALetterAreRefused)
{
    // The last name starts with a byte outside ASCII. The hex escape ends at 'r', which is not a
    // hex digit, so the byte is C4.
    for (const char* name : {"9lives", "_hidden", "#x", "\xC4rger"})
    {
        ts.ClearLog();
        EXPECT_EQ(Symbol_AddSymbol(table, name), nullptr);
        EXPECT_EQ(Errors(), std::string("Symbol_AddSymbol: ") + name + " is an invalid symbol\n");
        ts.ClearLog();
        EXPECT_EQ(Symbol_Fetch(table, name), nullptr);
        EXPECT_EQ(Errors(), std::string("Symbol_Fetch: ") + name + " is an invalid symbol\n");
    }
    ts.ClearLog();
    EXPECT_EQ(Symbol_Fetch(table, ""), nullptr);
    EXPECT_EQ(Errors(), ""); // an empty name is silently absent
    // The log needs no clearing here, since it was just checked to be empty. The two spaces in the
    // message below are the gap left by the empty name.
    EXPECT_EQ(Symbol_AddSymbol(table, ""), nullptr);
    EXPECT_EQ(Errors(), "Symbol_AddSymbol:  is an invalid symbol\n");
}

TEST_F(SymbolTest, AllocationFailureIsLoggedAndLeavesNothingBehind)
{
    int before = HeapCounter::live;
    for (int failAfter : {0, 1}) // the entry, then the name copy
    {
        ts.ClearLog();
        HeapCounter::failAfter = failAfter;
        EXPECT_EQ(Symbol_AddSymbol(table, "Beta"), nullptr);
        EXPECT_EQ(Errors(), "Symbol_AddSymbol: memory allocation failure adding symbol Beta\n");
        // With failAfter at 1 the entry has already been allocated when the name copy fails, so an
        // unchanged live count shows that the entry was released again.
        EXPECT_EQ(HeapCounter::live, before);
    }
    HeapCounter::failAfter = -1;
    EXPECT_EQ(Symbol_Fetch(table, "Beta"), nullptr);
}

TEST_F(SymbolTest, FreeTableEmptiesTheTableButKeepsItUsable)
{
    int before = HeapCounter::live;
    for (const char* name : {"Alpha", "beta", "Zed", "zed"}) Symbol_AddSymbol(table, name);
    // Four names at two allocations each, the entry and its name copy, give 8. "Zed" and "zed"
    // share a bucket, so freeing must follow a chain of two.
    EXPECT_EQ(HeapCounter::live, before + 8);
    EXPECT_EQ(Symbol_FreeTable(table), 0);
    EXPECT_EQ(HeapCounter::live, before);
    for (SymbolEntry* head : table->buckets) EXPECT_EQ(head, nullptr);
    EXPECT_NE(Symbol_AddSymbol(table, "Alpha"), nullptr);
    EXPECT_NE(Symbol_Fetch(table, "Alpha"), nullptr);
}

TEST_F(SymbolTest, ABadTableIdStopsTheProgramNamingTheCheck)
{
    // The fatal message is the text of the failed check, so it varies with the variable named in
    // it: `which` for adding and fetching, `tableID` for checking and freeing.
    const std::string whichText =
        "(SymbolTable*)which == (SymbolTable*)( ((SymbolTable*)which)->id )";
    const std::string tableText =
        "(SymbolTable*)tableID == (SymbolTable*)( ((SymbolTable*)tableID)->id )";
    struct Case
    {
        std::string expected;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*call)(SymbolTable*);
    };
    const Case cases[] = {
        {whichText, [](SymbolTable* t) { Symbol_AddSymbol(t, "Alpha"); }},
        {whichText, [](SymbolTable* t) { Symbol_Fetch(t, "Alpha"); }},
        {tableText, [](SymbolTable* t) { Symbol_CheckTable(t); }},
        {tableText, [](SymbolTable* t) { Symbol_FreeTable(t); }},
    };
    SymbolTable forged = *table;
    forged.id = reinterpret_cast<uintptr_t>(table); // a copy keeps the original's id
    for (const Case& c : cases)
    {
        // The forged copy fails because its address differs from its id. A null table must end in
        // the same fatal error.
        for (SymbolTable* bad : {&forged, static_cast<SymbolTable*>(nullptr)})
        {
            try
            {
                c.call(bad);
                ADD_FAILURE() << "no fatal error for " << c.expected;
            }
            catch (const TestFatalError& e)
            {
                EXPECT_EQ(e.message, c.expected);
                EXPECT_EQ(e.file, kSource);
            }
        }
    }
}

TEST_F(SymbolTest, ShutdownEmptiesEveryTableOnTheChain)
{
    SymbolTable* other = Symbol_NewTable();
    // Counted after the second table exists, so the comparison covers only the entries added
    // below.
    int before = HeapCounter::live;
    Symbol_AddSymbol(table, "Alpha");
    Symbol_AddSymbol(other, "Omega");
    Symbol_SysShutdown();
    EXPECT_EQ(Status(), "Shutdown: Symbol System.\n");
    EXPECT_EQ(HeapCounter::live, before);
    // Shutdown frees the entries but not the tables, so both can still be searched and simply come
    // up empty.
    EXPECT_EQ(Symbol_Fetch(table, "Alpha"), nullptr);
    EXPECT_EQ(Symbol_Fetch(other, "Omega"), nullptr);
}

TEST_F(SymbolTest, ShutdownStopsOnACorruptTable)
{
    // Any value other than the table's own address breaks the check that shutdown makes on each
    // table.
    table->id = 1;
    try
    {
        Symbol_SysShutdown();
        ADD_FAILURE() << "no fatal error";
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message,
                  "(SymbolTable*)pTable == (SymbolTable*)( ((SymbolTable*)pTable)->id )");
        EXPECT_EQ(e.file, kSource);
    }
    // Restores the valid id so that later use of the table does not raise the fatal error again.
    table->id = reinterpret_cast<uintptr_t>(table);
}

TEST_F(SymbolTest, StartupForgetsTablesMadeBeforeIt)
{
    // A table made before the start-up is off the chain: the shut-down leaves its entries.
    Symbol_SysShutdown();
    Symbol_AddSymbol(table, "Alpha");
    ASSERT_EQ(Symbol_SysStartup(), 0);
    Symbol_SysShutdown();
    EXPECT_NE(Symbol_Fetch(table, "Alpha"), nullptr);
    // The second shutdown did not reach this table, so the test frees its entries itself.
    Symbol_FreeTable(table);
}

// Walks the module through its life cycle, repeating initialise, startup, shutdown and terminate.
// A repeated initialise or startup returns 1 and logs "(Fail)", while a repeated shutdown or
// terminate still logs its usual status line and adds an error.
TEST(SymbolLifecycle, LogsTheModuleTexts)
{
    TestServices ts;
    ModuleDesc desc{};
    EXPECT_EQ(Symbol_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(desc.Initialize, Symbol_SysInitialize);
    EXPECT_EQ(desc.Startup, Symbol_SysStartup);
    EXPECT_EQ(desc.Save, Symbol_Save);
    EXPECT_EQ(Symbol_SysInitialize(ts, nullptr), 1);
    EXPECT_EQ(Symbol_SysStartup(), 0);
    EXPECT_EQ(Symbol_SysStartup(), 1);
    EXPECT_EQ(desc.Save(nullptr), 0);
    EXPECT_EQ(desc.Restore(nullptr), 0);
    EXPECT_EQ(desc.Pause(), 0);
    desc.Resume();
    Symbol_SysShutdown();
    Symbol_SysShutdown();
    Symbol_SysTerminate();
    Symbol_SysTerminate();
    EXPECT_EQ(ts.Log(LogChannel::Status), "Initialize: Symbol System (Success)\n"
                                          "Initialize: Symbol System (Fail)\n"
                                          "Startup: Symbol System (Success)\n"
                                          "Startup: Symbol System (Fail)\n"
                                          "Saving: Symbol System (Success)\n"
                                          "Restoring: Symbol System (Success)\n"
                                          "Shutdown: Symbol System.\n"
                                          "Shutdown: Symbol System.\n"
                                          "Terminate: Symbol System.\n"
                                          "Terminate: Symbol System.\n");
    // One error for each repeated call, in the order the calls were made.
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Symbol_SysInitialize: Attempt to reinitialize Symbol system\n"
              "Symbol_SysStartup: Attempt to restart Symbol system\n"
              "Symbol_SysShutdown: Attempt to shutdown stopped Symbol symbol\n"
              "Symbol_SysTerminate: Attempt to terminate non-initialized Symbol symbol\n");
}

TEST(SymbolLifecycle, StartingUninitialisedFails)
{
    TestServices ts;
    // Terminated, so no longer initialised.
    ModuleDesc desc{};
    ASSERT_EQ(Symbol_SysInitialize(ts, &desc), 0);
    Symbol_SysTerminate();
    // Drops the initialise and terminate messages, leaving only the error from the refused start.
    ts.ClearLog();
    EXPECT_EQ(Symbol_SysStartup(), 1);
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Symbol_SysStartup: Attempt to Start uninitialized Symbol system\n");
}
