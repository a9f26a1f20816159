/*
 * Drives the console through its Term_ calls and compares the scroll-back, the log file on disk
 * and the messages in the test services with exact expected text. Text goes in through Term_Print,
 * Term_ExecuteLine or raw scan codes, and comes back through Term_GetLine, ReadFile or ts.Log. The
 * fixture starts the modules in a scratch working directory, because the log and help files are
 * named without a path. Console state carries over from step to step within a test, so the order
 * of the calls is part of what is checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "term_fixture.h"
#include "test_services.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/text.h"
#include "win/src/shell/services.h"
#include "win/src/shell/term.h"

namespace
{
// A file that can't be opened reads as an empty string, so a missing log shows up as a failed
// comparison with the header and not as an error here.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::string kHeader = "Dustrel Log File\n" + std::string(77, '-') + "\n";

// Gives each test a freshly started console with empty service logs, in a directory of its own.
class TermTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's files.
        dir = std::filesystem::temp_directory_path() / ("dustrel_term_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        ASSERT_NO_FATAL_FAILURE(StartConsoleModules(ts));
        // Startup itself logs the tokens it adds; clearing here lets a test compare a channel with
        // just the lines it caused.
        ts.ClearLog();
    }
    void TearDown() override
    {
        Term_SysTerminate();
        Kbd_SysShutdown();
        Kbd_SysTerminate();
        // Leave the scratch directory before deleting it, so the process doesn't stand in a
        // removed directory and the next SetUp can read a valid current path.
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
    // Lists the scroll-back from the oldest line, marking a finished line with "|" and one still
    // open with "~": "abc" without a newline would give "abc~".
    std::vector<std::string> Lines()
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < Term_GetLineCount(); ++i)
            out.push_back(std::string(Term_GetLine(i)->text) +
                          (Term_GetLine(i)->complete ? "|" : "~"));
        return out;
    }
    // Sends a press and a release for each key, the release being the same code with bit 7 set
    // (0x2D, then 0xAD). Term_HandleKey runs once at the end, so that one call has to work through
    // all the waiting keys.
    void Type(const std::vector<uint32_t>& keys)
    {
        for (uint32_t k : keys)
        {
            Kbd_ProcessScanCode(k, 1);
            Kbd_ProcessScanCode(k | 0x80, 2);
        }
        Term_HandleKey();
    }
    TestServices ts;
    std::filesystem::path dir, old;
};
} // namespace

TEST_F(TermTest, LifecycleTokensAndSaveBlock)
{
    // SetUp has already started the console, so it is stopped first; otherwise the next call would
    // be refused as a second start.
    Term_SysTerminate();
    ts.ClearLog();
    ASSERT_EQ(Term_SysInitialize(ts, nullptr), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Initialize: Term System (Success)\n"
                                          "Term_AddToken: Adding Token - \"help\"\n"
                                          "Term_AddToken: Adding Token - \"?\"\n"
                                          "Term_AddToken: Adding Token - \"exit\"\n");
    EXPECT_EQ(Term_SysInitialize(ts, nullptr), 1);
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Term_SysInitialize: Attempt to reinitialize Term system\n");
    // Static so that the lambda can reach it without a capture, which it needs to convert to a
    // plain function pointer. It is cleared because a static outlives a repeated run of the test.
    static std::vector<uint8_t> block;
    block.clear();
    ASSERT_EQ(Term_Save(
                  [](const void* d, uint32_t n)
                  {
                      block.insert(block.end(), static_cast<const uint8_t*>(d),
                                   static_cast<const uint8_t*>(d) + n);
                      return 0;
                  }),
              0);
    ASSERT_EQ(block.size(), 12u);
    // The block holds zero bytes, so it is compared by length and memcmp; a string comparison
    // would stop after the fifth byte.
    EXPECT_EQ(memcmp(block.data(), "TrmB\1\0\0\0\0\0\0\0", 12), 0);
}

// A newline closes the open line, and a run of them inside a text adds no blank lines. A text that
// starts with a newline while no line is open does add one, stored as a single space. Percent
// signs stay as they are, since Term_Print takes finished text and not a format.
TEST_F(TermTest, ScrollBackAssemblesPiecesIntoLines)
{
    struct Case
    {
        std::vector<const char*> texts;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"abc", "def\n"}, {"abcdef|"}},
        {{"done\n", "\nrest"}, {"done|", " |", "rest~"}},
        {{"x\n", "a\n\n\nb\n"}, {"x|", "a|", "b|"}},
        {{"Startup: Kbd System ", "(Success)\n", "next\n"},
         {"Startup: Kbd System (Success)|", "next|"}},
        {{"open", "\n", "more\n"}, {"open|", "more|"}},
        {{"100% sure %s\n"}, {"100% sure %s|"}},
    };
    for (const Case& c : cases)
    {
        // One case leaves "rest" open; without clearing, the next case's first text would be
        // joined to it.
        Term_Clear();
        for (const char* t : c.texts) Term_Print(t);
        EXPECT_EQ(Lines(), c.lines) << c.texts[0];
    }
}

TEST_F(TermTest, PrefixesAreCutAndColouredButKeptInTheFile)
{
    Term_OpenLogFile("du.out", 0, nullptr);
    Term_Print("(E) broken\n");
    Term_Print("(D) detail\n");
    Term_Print("(W) careful\n");
    Term_Print("bare\n");
    ASSERT_EQ(Term_GetLineCount(), 4u);
    const uint32_t colours[] = {12, 10, 15, 15};
    const char* texts[] = {"broken", "detail", "careful", "bare"};
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_STREQ(Term_GetLine(i)->text, texts[i]);
        EXPECT_EQ(Term_GetLine(i)->colour, colours[i]);
    }
    EXPECT_EQ(ReadFile(dir / "du.out"), kHeader + "(E) broken\n(D) detail\n(W) careful\nbare\n");
}

TEST_F(TermTest, EveryChannelReachesDuOutThroughTheServices)
{
    SystemServices real{};
    Services_FillTable(&real); // the shell's own slots, which hand lines to the installed sink
    Services_SetLogSink(Term_Print);
    DebugFlags = DEBUG_LOG_ON;
    real.LogStatus("early %d\n", 1); // before the file opens: kept for it
    Term_OpenLogFile("du.out", 0, nullptr);
    real.LogStatus("s\n");
    real.LogMessage("m\n");
    real.LogWarning("w\n");
    real.LogError("e\n");
    real.LogDebug("d\n");
    // DebugFlags is global and this fixture's TearDown doesn't reset it.
    DebugFlags = 0;
    EXPECT_EQ(ReadFile(dir / "du.out"),
              kHeader + "(S) early 1\n(S) s\n(M) m\n(W) w\n(E) e\n(D) d\n");
}

TEST_F(TermTest, ShowingOrHidingTheConsoleKeepsTheLog)
{
    Term_OpenLogFile("du.out", 0, nullptr);
    Term_Print("(S) one\n");
    TermRect area{-5, 0, 4000, 90};
    EXPECT_EQ(Term_OpenLogFile("du.out", 1, &area), 0);
    EXPECT_TRUE(Term_ConsoleShown());
    EXPECT_NE(Term_GetKeyContext(), nullptr);
    EXPECT_EQ(Term_GetRows(), 12); // 90 / (6 + 1)
    Term_Print("(S) two\n");
    Term_OpenLogFile("du.out", 0, nullptr);
    EXPECT_FALSE(Term_ConsoleShown());
    EXPECT_EQ(Term_GetKeyContext(), nullptr);
    // The header appears once and "one" is still there, so opening the same name again neither
    // restarts the file nor writes a second header.
    EXPECT_EQ(ReadFile(dir / "du.out"), kHeader + "(S) one\n(S) two\n");
    // A new name starts its file; null stops writing to any file.
    Term_OpenLogFile("other.log", 0, nullptr);
    Term_Print("(S) three\n");
    Term_OpenLogFile(nullptr, 0, nullptr);
    Term_Print("(S) four\n");
    EXPECT_EQ(ReadFile(dir / "other.log"), kHeader + "(S) three\n");
    // The scroll-back doesn't depend on a file: "four" went to none and still counts.
    EXPECT_EQ(Term_GetLineCount(), 4u);
}

TEST_F(TermTest, FirstShownLineIncludesTheOldest)
{
    TermRect area{0, 0, 640, 35}; // five rows
    Term_OpenLogFile(nullptr, 1, &area);
    for (const char* t : {"a\n", "b\n", "c\n"}) Term_Print(t);
    // Three lines and the cursor row fit in five rows, so nothing has scrolled off.
    EXPECT_EQ(Term_FirstShownLine(), 0);
    for (const char* t : {"d\n", "e\n", "f\n", "g\n"}) Term_Print(t);
    EXPECT_EQ(Term_FirstShownLine(), 3); // four lines and the cursor row
    Term_Print("open");
    EXPECT_EQ(Term_FirstShownLine(), 5);
}

// A token holds the address of its variable or function as an integer, and the value type decides
// how text after "=" is read and printed. Names match in any case, as "GOD" shows.
TEST_F(TermTest, VariablesCommandsAndFunctions)
{
    static int32_t fixedValue = 0;
    static uint32_t flag = 0;
    static char text[6];
    static int calls = 0;
    ASSERT_EQ(Term_AddToken("speed", TERM_VARIABLE, 0, reinterpret_cast<uintptr_t>(&fixedValue),
                            TERM_FIXED, 0),
              0);
    Term_AddToken("god", TERM_VARIABLE, 0, reinterpret_cast<uintptr_t>(&flag), TERM_BOOL, 0);
    Term_AddToken("name", TERM_VARIABLE, 0, reinterpret_cast<uintptr_t>(text), TERM_STRING,
                  sizeof(text));
    Term_AddToken("go", TERM_FUNCTION, 0, reinterpret_cast<uintptr_t>(+[] { ++calls; }), 0, 0);
    ts.ClearLog();

    Term_ExecuteLine("speed = 1.5");
    // Fixed values carry 16 fraction bits: 1.5 * 65536 = 98304.
    EXPECT_EQ(fixedValue, 98304);
    Term_ExecuteLine("GOD=On");
    EXPECT_EQ(flag, 1u);
    // Neither form changes the flag: both just print the current value, and a word that is no
    // boolean isn't reported as an error.
    Term_ExecuteLine("god maybe");
    Term_ExecuteLine("god=maybe");
    EXPECT_EQ(flag, 1u);
    Term_ExecuteLine("name=%s%s%n-toolong");
    // The six-byte buffer takes five characters and the closing zero; the rest of the value is
    // cut.
    EXPECT_STREQ(text, "%s%s%");
    Term_ExecuteLine("go");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ts.Log(LogChannel::Status), "speed=(fixed)1.500000\n"
                                          "god=TRUE\n"
                                          "god=TRUE\n"
                                          "god=TRUE\n"
                                          "name=(CHAR *)%s%s%\n"
                                          "Calling \"go\"...\nDone.\n");
    EXPECT_EQ(ts.Log(LogChannel::Error), "");

    Term_ExecuteLine("speed=fast");
    Term_ExecuteLine("warp 9");
    // The scratch directory has no help file here, so the command is found but reports that it
    // can't open it.
    Term_ExecuteLine("HELP");
    Term_ExecuteLine("");
    Term_FreeToken("go");
    // The first call removed the token, so the second one has to report it as not found.
    Term_FreeToken("go");
    EXPECT_EQ(ts.Log(LogChannel::Error), "Error Value: \"fast\"\n"
                                         "Unknown command \"warp\"\n"
                                         "Could not open help file \"duhelp.txt\"\n"
                                         "Term_FreeToken: Could not find token \"go\"\n");
}

TEST_F(TermTest, HelpFileIsPrintedAsPlainText)
{
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // command reads it. The "!" after the newline adds no second line.
    std::ofstream(dir / "duhelp.txt") << "Use %s and %d freely\n!";
    Term_ExecuteLine("?");
    ASSERT_EQ(Term_GetLineCount(), 1u);
    EXPECT_STREQ(Term_GetLine(0)->text, "Use %s and %d freely");
}

TEST_F(TermTest, TypedKeysEditAndRunTheInputLine)
{
    static int32_t x = 0;
    Term_AddToken("x", TERM_VARIABLE, 0, reinterpret_cast<uintptr_t>(&x), TERM_INT, 0);
    Term_HandleKey(); // no console: nothing happens
    TermRect area{0, 0, 640, 90};
    Term_OpenLogFile(nullptr, 1, &area);
    // The line grows to "x=6", shrinks to "x=" and ends as "x=5".
    Type({0x2D, 0x0D, 0x07, 0x0E, 0x06}); // x = 6, backspace, 5
    EXPECT_STREQ(Term_GetInputLine(), "x=5");
    Type({0x48, 0x3B, 0x0E}); // arrows and F-keys do nothing; backspace takes back the echo
    EXPECT_STREQ(Term_GetInputLine(), "x=");
    // 0x1C is Enter: it runs the line and empties the input.
    Type({0x06, 0x1C});
    EXPECT_EQ(x, 5);
    EXPECT_STREQ(Term_GetInputLine(), "");
    // Searched for and not compared whole, because adding the token may have logged to this
    // channel too.
    EXPECT_NE(ts.Log(LogChannel::Status).find("x=(INT)5\n"), std::string::npos);
    ASSERT_GE(Term_GetLineCount(), 1u);
    // The echo shares the scroll-back with printed text; had a backspace left its character there,
    // this line would hold the deleted digits as well.
    EXPECT_STREQ(Term_GetLine(0)->text, "x=5");
    EXPECT_EQ(Term_GetLine(0)->complete, 1u);
}
