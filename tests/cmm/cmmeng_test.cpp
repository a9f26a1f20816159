/*
 * Checks the registration of native functions by name, the calls made to them and the counting of
 * compile errors. Most tests call a recording native, which leaves its arguments in file-level
 * variables, and then compare those with what was passed. Calls go in three ways: with variadic
 * arguments, with a word array and a supplied count, or with the caller's own vector. The fixture
 * starts the modules and registers the recorder first, because a registration needs the root table
 * that Cmm's startup makes.
 */
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/cmmeng.h"
#include "cmm/src/symbol.h"
#include "cmm_fixture.h"

namespace
{
// What the recording native last received.
int seenArgc = -1;
std::vector<CmmWord> seenArgs;
CmmWord* seenArgv = nullptr;
int calls = 0;

// Copies the arguments as well as keeping the pointer, since the array may not outlive the call.
// The returned sum lets a test check the way back too.
CmmWord Record(int argc, CmmWord* argv)
{
    ++calls;
    seenArgc = argc;
    seenArgv = argv;
    seenArgs.assign(argv, argv + argc);
    CmmWord sum = 0;
    for (int i = 0; i < argc; ++i) sum += argv[i];
    return sum;
}

CmmWord ReturnsOne(int, CmmWord*)
{
    return 1;
}
CmmWord ReturnsTwo(int, CmmWord*)
{
    return 2;
}
// Hands back its first argument: a handle or pointer travels out as well as in.
CmmWord Identity(int, CmmWord* argv)
{
    return argv[0];
}

class CmmEngTest : public CmmFixture
{
  protected:
    void SetUp() override
    {
        // The base set-up goes first, so the counting allocator is in place before the modules
        // take memory.
        CmmFixture::SetUp();
        calls = 0;
        seenArgc = -1;
        seenArgs.clear();
        ASSERT_EQ(Symbol_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Cmm_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Cmm_SysStartup(), 0);
        ASSERT_EQ(Symbol_SysStartup(), 0);
        // Has to follow Cmm_SysStartup: without a root table CmmEng_AddFunc returns 1.
        ASSERT_EQ(CmmEng_AddFunc("Record", Record, 0), 0);
        ts.ClearLog();
    }
};

// Expands the indices 0 to N-1 into arguments of 100, 200 and so on. For N = 3 the call becomes
// CmmEng_CallFunc("Record", 3, 100, 200, 300).
template <size_t... I> CmmWord CallWithCount(std::index_sequence<I...>)
{
    return CmmEng_CallFunc("Record", static_cast<int>(sizeof...(I)), (I + 1) * 100 ...);
}

template <size_t N> void ExpectCallWith()
{
    seenArgs.clear();
    CmmWord sum = CallWithCount(std::make_index_sequence<N>{});
    ASSERT_EQ(seenArgc, static_cast<int>(N));
    ASSERT_NE(seenArgv, nullptr); // even with no arguments
    for (size_t i = 0; i < N; ++i) EXPECT_EQ(seenArgs[i], static_cast<CmmWord>((i + 1) * 100));
    // The sum of 100 to 100N is 50 * N * (N + 1); for N = 3 that is 600.
    EXPECT_EQ(sum, static_cast<CmmWord>(50 * N * (N + 1)));
}
} // namespace

TEST_F(CmmEngTest, CallsByNameWithZeroToTenArguments)
{
    ExpectCallWith<0>();
    ExpectCallWith<1>();
    ExpectCallWith<2>();
    ExpectCallWith<3>();
    ExpectCallWith<4>();
    ExpectCallWith<5>();
    ExpectCallWith<6>();
    ExpectCallWith<7>();
    ExpectCallWith<8>();
    ExpectCallWith<9>();
    ExpectCallWith<10>();
    // Eleven calls, as the counts run from 0 to 10 inclusive.
    EXPECT_EQ(calls, 11);
    EXPECT_EQ(Errors(), "");
}

TEST_F(CmmEngTest, PointerArgumentsAndResultsKeepTheirFullWidth)
{
    ASSERT_EQ(CmmEng_AddFunc("Identity", Identity, 0), 0);
    int actor = 7;
    SysWriteFunc writer = [](const void*, uint32_t) { return 0; };
    // Needs more than 32 bits, so a word narrowed on the way in or out would not compare equal.
    void* high = reinterpret_cast<void*>(uintptr_t(0x7FFF12345678ull));

    CmmEng_CallFunc("Record", 4, &actor, 123, writer, high);
    ASSERT_EQ(seenArgc, 4);
    EXPECT_EQ(CmmEng_Ptr<int>(seenArgs[0]), &actor);
    EXPECT_EQ(*CmmEng_Ptr<int>(seenArgs[0]), 7);
    EXPECT_EQ(seenArgs[1], 123);
    EXPECT_EQ(reinterpret_cast<SysWriteFunc>(seenArgs[2]), writer);
    EXPECT_EQ(CmmEng_Ptr<void>(seenArgs[3]), high);

    EXPECT_EQ(CmmEng_Ptr<void>(CmmEng_CallFunc("Identity", 1, high)), high);
    // A negative int must keep its sign in the wider word, a null pointer must become 0, and an
    // unsigned byte of 200 must not turn into -56.
    CmmEng_CallFunc("Record", 3, -1, nullptr, uint8_t(200));
    EXPECT_EQ(seenArgs, (std::vector<CmmWord>{-1, 0, 200}));
}

TEST_F(CmmEngTest, ArgumentCountsOutsideTheArrayAreRefused)
{
    std::array<CmmWord, 12> words{};
    struct Case
    {
        int argc;
        int supplied;
    };
    // 11 and 12 are above the limit of ten and -1 is below zero. The last case is within the limit
    // but claims three arguments where two were supplied.
    for (Case c : {Case{11, 11}, Case{12, 12}, Case{-1, 0}, Case{3, 2}})
    {
        ts.ClearLog();
        EXPECT_EQ(CmmEng_CallFuncWords("Record", c.argc, words.data(), c.supplied), 0);
        EXPECT_EQ(Errors(), "CmmEng_CallFunc: Function Record, bad argument count " +
                                std::to_string(c.argc) + "\n");
    }
    ts.ClearLog();
    EXPECT_EQ(CmmEng_CallFunc("Record", 11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), 0);
    EXPECT_EQ(CmmEng_CallFunc("Record", 2, 1), 0); // more than were given
    EXPECT_EQ(ts.Lines(LogChannel::Error),
              (std::vector<std::string>{"CmmEng_CallFunc: Function Record, bad argument count 11",
                                        "CmmEng_CallFunc: Function Record, bad argument count 2"}));
    // The refusals came before the native was reached.
    EXPECT_EQ(calls, 0);
}

TEST_F(CmmEngTest, ArgvCallsUseTheCallersVectorWithoutALimit)
{
    std::array<CmmWord, 15> words{};
    for (size_t i = 0; i < words.size(); ++i) words[i] = CmmWord(i);
    // 0 + 1 + ... + 14 = 105, with more arguments than the ten the other calls allow.
    EXPECT_EQ(CmmEng_CallFuncArgv("Record", 15, words.data()), 105);
    // The same address shows that the vector is passed through and not copied.
    EXPECT_EQ(seenArgv, words.data());
    EXPECT_EQ(seenArgc, 15);
}

TEST_F(CmmEngTest, FailedCallsLogTheirReasonAndReturnZero)
{
    SymbolEntry* sector = Symbol_AddSymbol(CmmEng_GetRootTable(), "Sector1");
    ASSERT_NE(sector, nullptr);
    // Gives the symbol a value but never registers it as a function, so the lookup succeeds and
    // the call must still be refused.
    sector->value = 5;
    struct Case
    {
        const char* name;
        std::string expected;
    };
    // The second name differs from the registered one only in case. The last breaks the rules for
    // names, so the lookup adds a line of its own before the call's.
    const Case cases[] = {
        {"Nope", "CmmEng_CallFunc: Function Nope, symbol not found\n"},
        {"record", "CmmEng_CallFunc: Function record, symbol not found\n"},
        {"Sector1", "CmmEng_CallFunc: Symbol Sector1 is not a function\n"},
        {"_x",
         "Symbol_Fetch: _x is an invalid symbol\nCmmEng_CallFunc: Function _x, symbol not found\n"},
    };
    CmmWord words[1] = {1};
    for (const Case& c : cases)
    {
        ts.ClearLog();
        EXPECT_EQ(CmmEng_CallFunc(c.name, 1, 1), 0);
        EXPECT_EQ(Errors(), c.expected) << c.name;
        ts.ClearLog();
        EXPECT_EQ(CmmEng_CallFuncArgv(c.name, 1, words), 0);
        EXPECT_EQ(Errors(), c.expected) << c.name;
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(CmmEngTest, ASecondRegistrationIsRefusedAndTheFirstStays)
{
    ASSERT_EQ(CmmEng_AddFunc("Alpha", ReturnsOne, 0), 0);
    // The refusal must leave the first function in place; the call below still returns 1.
    EXPECT_EQ(CmmEng_AddFunc("Alpha", ReturnsTwo, 0), 1);
    EXPECT_EQ(Errors(), "CmmEng_AddFunc: Can't add func Alpha, symbol conflict\n");
    EXPECT_EQ(CmmEng_CallFunc("Alpha", 0), 1);

    // The same name in small letters is another name.
    EXPECT_EQ(CmmEng_AddFunc("alpha", ReturnsTwo, 0), 0);
    EXPECT_EQ(CmmEng_CallFunc("alpha", 0), 2);
    EXPECT_EQ(CmmEng_CallFunc("Alpha", 0), 1);
    EXPECT_EQ(CmmEng_FindSymbol("alpha")->type, SYMBOL_TYPE_NATIVE);
    EXPECT_EQ(CmmEng_FindSymbol("ALPHA"), nullptr);
}

TEST_F(CmmEngTest, InvalidNamesCannotBeRegistered)
{
    EXPECT_EQ(CmmEng_AddFunc("2Fast", ReturnsOne, 0), 1);
    // Two lines because a registration first looks the name up and then adds it, and both steps
    // check it.
    EXPECT_EQ(Errors(), "Symbol_Fetch: 2Fast is an invalid symbol\n"
                        "Symbol_AddSymbol: 2Fast is an invalid symbol\n");
    ts.ClearLog();
    // The name is valid and new, so the lookup passes silently and the failing allocation is the
    // only thing reported.
    HeapCounter::failAfter = 0;
    EXPECT_EQ(CmmEng_AddFunc("Late", ReturnsOne, 0), 1);
    EXPECT_EQ(Errors(), "Symbol_AddSymbol: memory allocation failure adding symbol Late\n");
}

TEST_F(CmmEngTest, CompileErrorsAreCountedUntilTheCompileAborts)
{
    CmmEng_ResetErrors();
    // Exactly CMMENG_MAX_ERRORS errors are tolerated; it is the next one that sets the abort flag.
    for (int i = 1; i <= CMMENG_MAX_ERRORS; ++i)
    {
        CmmEng_Error(0, "Oops.\n");
        EXPECT_EQ(CmmEng_GetErrorCount(), i);
        EXPECT_EQ(CmmEng_GetAbort(), 0);
    }
    EXPECT_EQ(Errors().find("Max error count"), std::string::npos);
    ts.ClearLog();
    CmmEng_Error(3, "Last.\n");
    EXPECT_EQ(CmmEng_GetAbort(), 1);
    EXPECT_EQ(Errors(), "CmmEng_Error: Type 3 occured: 'Last.\n'.\n"
                        "\t line: 0 - ''\n"
                        "CmmEng_Error: Max error count exceeded... Compile Aborted.\n");
    CmmEng_ResetErrors();
    EXPECT_EQ(CmmEng_GetErrorCount(), 0);
    EXPECT_EQ(CmmEng_GetAbort(), 0);
}

// A plain TEST, as the fixture would start Cmm. Here the modules are initialised but not started,
// so there is no root table: adding and finding fail without a word, while both kinds of call log
// the reason.
TEST(CmmEngBeforeStartup, RegistrationFailsSilentlyAndCallsLogNoRoot)
{
    TestServices ts;
    ASSERT_EQ(Symbol_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(Cmm_SysInitialize(ts, nullptr), 0);
    ts.ClearLog();
    EXPECT_EQ(CmmEng_GetRootTable(), nullptr);
    EXPECT_EQ(CmmEng_AddFunc("Record", Record, 0), 1);
    EXPECT_EQ(CmmEng_FindSymbol("Record"), nullptr);
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    EXPECT_EQ(CmmEng_CallFunc("Record", 1, 5), 0);
    CmmWord word = 5;
    EXPECT_EQ(CmmEng_CallFuncArgv("Record", 1, &word), 0);
    EXPECT_EQ(ts.Log(LogChannel::Error), "CmmEng_CallFunc: No root symbol table set\n"
                                         "CmmEng_CallFunc: No root symbol table set\n");
}
