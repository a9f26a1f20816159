/*
 * Tests loading recipe files and playing their stories, from parsing and search paths to saving
 * and module startup. The fixture writes a recipe into a scratch folder and loads it through the
 * resource manager, which runs the parser; tests then read the record back through its handles or
 * step the story and compare the shell calls it made. Those calls go to a table of fakes that
 * append text to a shared log and return results the test has chosen. SetUp resets the call log,
 * the chosen results and the game globals, but not the save buffer and its read cursor, so tests
 * that use those must set them first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_registry.h"
#include "test_paths.h"
#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/platform.h"
#include "win/src/shell/rcp.h"

namespace
{
namespace fs = std::filesystem;

// What the story asked of the shell, one line per call.
std::vector<std::string> calls;
// What the fake level start returns. Zero is success; -12345 and 1 are both failures, but they
// lead to different popups.
int startResult = 0;
// What the fake archive open returns. Here 1 means opened and 0 means failed, the reverse of
// startResult.
int openResult = 1;

// The table is filled by position, so the order of these lambdas must follow the members of
// RcpShellCalls. They are plain function pointers and cannot capture, which is why the log and the
// chosen results live at namespace scope.
const RcpShellCalls kFakeShell = {
    [](int disc)
    {
        calls.push_back("open " + std::to_string(disc));
        return openResult;
    },
    [](const char* name, int fresh)
    {
        calls.push_back(std::string("start ") + name + " " + std::to_string(fresh));
        return startResult;
    },
    []() { calls.push_back("unload"); },
    []() { calls.push_back("end"); },
    [](const char* const* texts)
    {
        // Two texts are logged, so a failure's popup can be recognised by its pair of string ids.
        calls.push_back(std::string("popup ") + texts[0] + " " + texts[1]);
        return 0;
    },
    [](const char* name, uint32_t flags)
    {
        calls.push_back(std::string("movie ") + name + " " + std::to_string(flags));
        return 0;
    },
    [](const char* name, uint32_t flags, const char* credits, uint32_t time)
    {
        calls.push_back(std::string("credits ") + name + " " + std::to_string(flags) + " " +
                        credits + " " + std::to_string(time));
        return 0;
    },
    [](const char* text, const char* picture)
    { calls.push_back(std::string("text ") + text + " " + picture); },
};

// A 31-character name, more than fits.
const std::string kLongName(40, 'N');

class RcpTest : public ::testing::Test
{
  protected:
    // The order matters: the handle heap and resource manager must be up before the recipe type is
    // registered, and the file services before Write opens the folder as a search directory. The
    // service log is cleared last so that a test sees messages from its own actions and not from
    // setup.
    void SetUp() override
    {
        dir = TestFolder("rcp");
        // Registry values go to a file in the scratch folder, so a test starts without settings
        // left by another one.
        Host_RegSetStorePath((dir / "registry.txt").c_str());
        ts.EnableHandleHeap(256);
        ModuleDesc desc{};
        ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        Res_InstallFileServices(ts);
        ASSERT_EQ(Rcp_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_RegisterType(RCP_RESOURCE_TYPE, Rcp_ResourceHandler), 1);
        Write("keep.txt", "x"); // a search directory needs a file to open
        Rcp_SetShellCalls(&kFakeShell);
        calls.clear();
        startResult = 0;
        openResult = 1;
        GameType = 1;
        // State 1 is the baseline: tests expect it unchanged when no level was started.
        ScenarioState = PrevScenarioState = 1;
        ts.ClearLog();
    }
    // The fakes and the store path are global, so both are detached before the folder behind the
    // store is deleted.
    void TearDown() override
    {
        Rcp_SetShellCalls(nullptr);
        Host_RegSetStorePath(nullptr);
        fs::remove_all(dir);
    }
    // The directory's entries are read when it is opened, so it is opened again after a write.
    void Write(const char* name, const std::string& text)
    {
        // The temporary stream is destroyed at the end of this statement, so the text is on disk
        // before the directory is read again.
        std::ofstream(dir / name) << text;
        std::string place = dir.string() + "/";
        res_FileClose(place.c_str());
        res_FileOpen(place.c_str());
    }
    // Runs the whole load path, handler included, and gives null when the recipe is refused. A
    // name that is still loaded yields the existing handle, so a test that needs a fresh parse
    // must use a new name or free the old one.
    MHANDLE Load(const char* name, const std::string& text)
    {
        Write(name, text);
        return reinterpret_cast<MHANDLE>(Res_Alloc(RCP_RESOURCE_TYPE, name));
    }
    // Copies the record so that the handle can be unlocked before returning. The copy is shallow:
    // its entry handles and path pointers still belong to the loaded recipe and die with it.
    RecipeRecord Record(MHANDLE h)
    {
        RecipeRecord copy = *static_cast<RecipeRecord*>(ts->HandleLock(h));
        ts->HandleUnlock(h);
        return copy;
    }
    // The story as "kind name disc" words, in order.
    std::vector<std::string> Story(MHANDLE h)
    {
        std::vector<std::string> out;
        for (MHANDLE e = Record(h).first; e;)
        {
            StoryEntry* entry = static_cast<StoryEntry*>(ts->HandleLock(e));
            out.push_back(std::to_string(entry->kind) + " " + StoryEntry_Name(entry) + " " +
                          std::to_string(entry->disc));
            // The next handle is read while the entry is locked, because the pointer may not be
            // used after the unlock.
            MHANDLE next = entry->next;
            ts->HandleUnlock(e);
            e = next;
        }
        return out;
    }
    // Unlike story entries, path nodes are linked by plain pointers and need no locking.
    std::vector<std::string> Paths(MHANDLE h)
    {
        std::vector<std::string> out;
        for (RecipePath* p = Record(h).paths; p; p = p->next) out.push_back(p->path);
        return out;
    }

    TestServices ts;
    fs::path dir;
};

// Shared by the stepping tests: a level on disc 1, a movie without a disc number, which reads as
// disc 0, and a level on disc 2.
const char* kThree =
    "RCP 1.0\nNAME: Three\nSTORY:\nBEGIN\n LEVEL: a 1\n MOVIE: b\n LEVEL: c 2\nEND\n";

TEST_F(RcpTest, HeaderAndVersionAreChecked)
{
    // For refused files, warnings holds the start of the expected log, since the resource manager
    // adds its own line after it.
    struct Case
    {
        const char* text;
        bool loads;
        std::string warnings;
    } cases[] = {
        {"RCP 1.0\n", true, ""},
        {"# a comment first\n\nRCP 1.0\r\n", true, ""},
        {"RCP 1.1\n", false,
         "rcp_LoadRcpFile: Invalid version# <1,1> supported version is: <1.0>\n"},
        {"RCP 2.0\n", false,
         "rcp_LoadRcpFile: Invalid version# <2,0> supported version is: <1.0>\n"},
        {"RCM 1.0\n", false, "rcp_LoadRcpFile: Expecting 'RCP (major#).(minor#)'\ngot <RCM 1.0>\n"},
        {"RCP one\n", false, "rcp_LoadRcpFile: Expecting 'RCP (major#).(minor#)'\ngot <RCP one>\n"},
        {"", false, "rcp_LoadRcpFile: Expecting 'RCP (major#).(minor#)'\ngot <>\n"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        ts.ClearLog();
        // A separate name per case forces a new parse instead of returning a recipe loaded by an
        // earlier one.
        std::string name = "v" + std::to_string(n++) + ".rcp";
        MHANDLE h = Load(name.c_str(), c.text);
        EXPECT_EQ(h != nullptr, c.loads) << c.text;
        std::string warnings = ts.Log(LogChannel::Warning);
        if (!c.loads)
        {
            // rfind with position 0 finds a match at the very start or not at all, so this is a
            // "starts with" test.
            EXPECT_EQ(warnings.rfind(c.warnings, 0), 0u) << warnings;
            EXPECT_NE(warnings.find("Error loading resource <" + name + ">\n"), std::string::npos);
        }
        else
            EXPECT_EQ(warnings, "");
    }
}

TEST_F(RcpTest, HeaderFieldsAndStoryInFileOrder)
{
    // Mixes valid and odd input: an unknown mode letter, an unknown header, an indented BEGIN, a
    // lower-case directive, a line that is no directive, and a second STORY block that must extend
    // the first.
    MHANDLE h = Load("full.rcp", "RCP 1.0\n"
                                 "MODES: ctx\n"
                                 "UNKNOWN: whatever\n"
                                 "NAME:   " +
                                     kLongName +
                                     "\n"
                                     "STORY:\n"
                                     "  BEGIN\n"
                                     " LEVEL: a 1\n"
                                     " MOVIE: b\n"
                                     " level: lower 3\n"
                                     " something else\n"
                                     " CREDITS: cr 300\n"
                                     " TEXT: t -1\n"
                                     "END\n"
                                     "STORY:\n"
                                     "BEGIN\n"
                                     " LEVEL: c 2\n"
                                     "END\n");
    ASSERT_NE(h, nullptr) << ts.AllLog();
    RecipeRecord r = Record(h);
    // Forty letters go in and 31 come out, which leaves room for the terminator in a 32-byte name.
    EXPECT_EQ(std::string(r.name), kLongName.substr(0, 31));
    EXPECT_EQ(r.flags, RCP_MODE_C | RCP_MODE_T);
    EXPECT_EQ(r.current, nullptr);
    // The disc number keeps its low eight bits: 300 becomes 300 - 256 = 44, and -1 becomes 255. An
    // entry without a number gets 0.
    EXPECT_EQ(Story(h),
              (std::vector<std::string>{"1 a 1", "2 b 0", "3 cr 44", "4 t 255", "1 c 2"}));
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
}

TEST_F(RcpTest, HostileFilesGiveClearErrorsAndNoOverrun)
{
    // A line far over 255 characters is cut, and the next line still reads as a line.
    std::string longWord(600, 'w');
    MHANDLE h = Load("long.rcp", "RCP 1.0\nSTORY:\nBEGIN\n LEVEL: " + longWord +
                                     " 4\n LEVEL: ok 1\n"
                                     "NOT BEGIN\n");
    ASSERT_NE(h, nullptr);
    std::vector<std::string> story = Story(h);
    ASSERT_EQ(story.size(), 2u);
    // The line is cut to 255 characters, 8 of them " LEVEL: ", so 247 letters of the name remain.
    // The disc number 4 lay beyond the cut and reads as 0. As story text that is 2 + 247 + 2 = 251
    // characters.
    EXPECT_EQ(story[0].size(), std::string("1 ").size() + 255 - std::string(" LEVEL: ").size() +
                                   std::string(" 0").size());
    EXPECT_EQ(story[1], "1 ok 1");
    // The file ended inside the block: what was read is kept, and it is said.
    EXPECT_NE(
        ts.Log(LogChannel::Warning).find("rcp_LoadRcpFile: STORY block of <long.rcp> has no END\n"),
        std::string::npos);

    ts.ClearLog();
    // The line after STORY: is not BEGIN, so the block is refused, yet that same line must still
    // be handled as the PATHS directive it is. The bogus line inside the block is reported without
    // costing the second PATH line its place.
    MHANDLE bad =
        Load("bad.rcp", "RCP 1.0\nSTORY:\nPATHS: 2\n PATH: one\\\n BOGUS\n PATH: two\\\n");
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(Story(bad).empty());
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "rcp_LoadRcpFile: Expecting BEGIN, got <PATHS: 2>\n"
              "rcp_LoadRcpFile: Unknow directive in PATHS block < BOGUS>\n");
    // New paths are put at the front, so the list is in reverse file order.
    EXPECT_EQ(Paths(bad), (std::vector<std::string>{"two\\", "one\\"}));

    // PATHS asking for more lines than the file has, and a truncated STORY: header.
    EXPECT_NE(Load("short.rcp", "RCP 1.0\nPATHS: 1000000\n PATH: p\\\n"), nullptr);
    EXPECT_NE(Load("cut.rcp", "RCP 1.0\nNAME: x\nSTORY:"), nullptr);
    // A negative path count and a disc number too large for 32 bits must not stop the load.
    EXPECT_NE(Load("neg.rcp", "RCP 1.0\nPATHS: -5\nSTORY:\nBEGIN\n LEVEL: z 99999999999\nEND\n"),
              nullptr);
}

TEST_F(RcpTest, PathPiecesAreSplitCheckedAndKeptFirstSearchedLast)
{
    RecipePath* list = nullptr;
    const std::string p63(63, 'p'), p64(64, 'q');
    // Pieces are separated by semicolons. The first two and the 63-character one are kept, the
    // empty one is skipped, the 64-character one is too long, and the last four are refused
    // because they climb up, start at a root or name a drive.
    const std::string text =
        "first\\;second.vlt;;" + p63 + ";" + p64 + ";..\\up\\;\\abs\\;c:\\x\\;a\\..\\b;";
    EXPECT_EQ(rcp_AddPath(text.c_str(), &list, "RCP"), 0);
    std::vector<std::string> kept;
    for (RecipePath* p = list; p; p = p->next) kept.push_back(p->path);
    EXPECT_EQ(kept, (std::vector<std::string>{p63, "second.vlt", "first\\"}));
    EXPECT_NE(ts.Log(LogChannel::Status).find("Adding <first\\> to RCP path\n"), std::string::npos);
    const std::string& w = ts.Log(LogChannel::Warning);
    // The length warning quotes the whole path string, while the refusals below quote the single
    // piece.
    EXPECT_NE(w.find("rcp_LoadRcpFile: max path exceeded by path: <" + text + ">\n"),
              std::string::npos);
    for (const char* refused : {"..\\up\\", "\\abs\\", "c:\\x\\", "a\\..\\b"})
        EXPECT_NE(w.find(std::string("path <") + refused + "> leaves the game folders"),
                  std::string::npos)
            << refused;
    // No recipe owns this list, so the test frees it, reading each link before its node is gone.
    for (RecipePath* p = list; p;)
    {
        RecipePath* next = p->next;
        ts->Free(p);
        p = next;
    }

    // Opened in list order, the first written path is the first searched.
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    std::ofstream(dir / "one" / "same.txt") << "1";
    std::ofstream(dir / "two" / "same.txt") << "22";
    fs::path old = fs::current_path();
    // The pieces are relative, so they resolve against the working directory; it is put back once
    // the paths are closed.
    fs::current_path(dir);
    list = nullptr;
    rcp_AddPath("one\\;two\\", &list, "RCP");
    Rcp_OpenPaths(list);
    // The list is two, one, and the directory opened last is searched first, so the one-byte file
    // from "one" wins over the two-byte file.
    EXPECT_EQ(Res_FSize("same.txt"), 1);
    Rcp_ClosePaths(list);
    EXPECT_EQ(Res_FSize("same.txt"), -1);
    fs::current_path(old);
    for (RecipePath* p = list; p;)
    {
        RecipePath* next = p->next;
        ts->Free(p);
        p = next;
    }
}

TEST_F(RcpTest, RegistryPathsJoinTheListAndOverlongValuesCountAsMissing)
{
    MHANDLE h = Load("reg.rcp", "RCP 1.0\n");
    ASSERT_NE(h, nullptr);
    Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "DuPath", "cd\\;cd\\data.vlt");
    // At 255 characters the value is treated as absent, so the list below holds the two DuPath
    // pieces and nothing from here.
    Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "DuDebugPath",
                         std::string(255, 'd').c_str());
    EXPECT_EQ(Rcp_AddRegistryPaths(h), 1);
    EXPECT_EQ(Paths(h), (std::vector<std::string>{"cd\\data.vlt", "cd\\"}));
    EXPECT_NE(ts.Log(LogChannel::Status).find("Adding <cd\\> to DUSTREL path\n"),
              std::string::npos);

    // One character fewer is the longest value that is still read.
    Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "DuDebugPath",
                         std::string(254, 'd').c_str());
    Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "DuPath", "");
    ts.ClearLog();
    Rcp_AddRegistryPaths(h);
    // 254 characters: read, then refused as a path piece.
    EXPECT_NE(ts.Log(LogChannel::Warning).find("max path exceeded"), std::string::npos);
    EXPECT_EQ(Rcp_AddRegistryPaths(nullptr), 1);
}

TEST_F(RcpTest, StoryStepsInOrderAndTheFourthEndsTheGame)
{
    MHANDLE h = Load("three.rcp", kThree);
    ASSERT_NE(h, nullptr);
    // Minus one means no disc has been chosen yet.
    EXPECT_EQ(Rcp_GetCurrentDisc(), -1);
    EXPECT_EQ(Rcp_StepStory(h), 1);
    // A step opens the archives for the entry's disc first and then runs the entry.
    EXPECT_EQ(calls, (std::vector<std::string>{"open 1", "start a 1"}));
    EXPECT_STREQ(LevelName, "a");
    // A successful start moves the state to 5 and keeps the old one in PrevScenarioState.
    EXPECT_EQ(ScenarioState, 5);
    EXPECT_EQ(PrevScenarioState, 1);
    EXPECT_EQ(Rcp_GetCurrentDisc(), 1);
    calls.clear();
    Rcp_StepStory(h);
    EXPECT_EQ(calls, (std::vector<std::string>{"open 0", "movie b 1"}));
    EXPECT_STREQ(MovieName, "b");
    calls.clear();
    Rcp_StepStory(h);
    EXPECT_EQ(calls, (std::vector<std::string>{"open 2", "start c 1"}));
    calls.clear();
    Rcp_StepStory(h);
    // Past the last entry there is no disc to open: the step ends the game and sets the flag that
    // later steps obey.
    EXPECT_EQ(calls, (std::vector<std::string>{"end"}));
    EXPECT_TRUE(Record(h).flags & RCP_STORY_ENDED);
    calls.clear();
    Rcp_StepStory(h); // an ended story stays ended
    EXPECT_EQ(calls, (std::vector<std::string>{"end"}));
}

TEST_F(RcpTest, EntriesByModuleModeAndGameType)
{
    MHANDLE h = Load("all.rcp", "RCP 1.0\nSTORY:\nBEGIN\n LEVEL: lv\n MOVIE: mv\n CREDITS: cr\n"
                                " TEXT: tx\nEND\n");
    ASSERT_NE(h, nullptr);
    // An empty step text means that the entry's archives are opened but the entry itself is
    // skipped. Mode 2 silences movies and credits, yet levels and texts still run. The game type
    // decides whether a level starts, the second argument of the start call and the state that
    // follows: types 1 and 3 give state 5, types 4 to 6 give 7, and types 0 and 2 start nothing
    // and leave 1.
    struct Case
    {
        int32_t mode;
        uint32_t type;
        std::vector<std::string> steps; // what each of the four steps called after the open
        int32_t scenario;               // after the level step
    } cases[] = {
        {0,
         1,
         {"start lv 1", "movie mv 1", "credits cr 1 CREDITS.TXT 80000", "text tx hintro.pcx"},
         5},
        {1, 2, {"", "movie mv 1", "credits cr 1 CREDITS.TXT 80000", "text tx hintro.pcx"}, 1},
        {2, 3, {"start lv 1", "", "", "text tx hintro.pcx"}, 5},
        {2, 4, {"start lv 0", "", "", "text tx hintro.pcx"}, 7},
        {1,
         5,
         {"start lv 1", "movie mv 1", "credits cr 1 CREDITS.TXT 80000", "text tx hintro.pcx"},
         7},
        {0,
         6,
         {"start lv 1", "movie mv 1", "credits cr 1 CREDITS.TXT 80000", "text tx hintro.pcx"},
         7},
        {0, 0, {"", "movie mv 1", "credits cr 1 CREDITS.TXT 80000", "text tx hintro.pcx"}, 1},
    };
    for (const Case& c : cases)
    {
        Rcp_SetModuleMode(c.mode);
        GameType = c.type;
        ScenarioState = 1;
        // Rewinds the one loaded recipe in place: with no current entry, the next step takes the
        // first.
        RecipeRecord* r = static_cast<RecipeRecord*>(ts->HandleLock(h));
        r->current = nullptr;
        r->flags = 0;
        ts->HandleUnlock(h);
        for (size_t i = 0; i < 4; ++i)
        {
            calls.clear();
            Rcp_StepStory(h);
            // The open is expected even when the mode or the game type skips the entry.
            std::vector<std::string> want{"open 0"};
            if (!c.steps[i].empty()) want.push_back(c.steps[i]);
            EXPECT_EQ(calls, want) << "mode " << c.mode << " type " << c.type << " step " << i;
            if (i == 0)
            {
                EXPECT_EQ(ScenarioState, c.scenario) << c.type;
            }
        }
    }
    // The mode is module state, not part of the recipe, so it is put back for later tests.
    Rcp_SetModuleMode(0);
}

TEST_F(RcpTest, FailedStartsShowThePopupAndEndTheStory)
{
    MHANDLE h = Load("three.rcp", kThree);
    ASSERT_NE(h, nullptr);
    startResult = -12345;
    Rcp_StepStory(h);
    // The result -12345 has its own popup; other failures, such as the 1 used below, show &6110
    // and &6111.
    EXPECT_EQ(calls, (std::vector<std::string>{"open 1", "start a 1", "popup &6140 &6141", "end"}));
    EXPECT_TRUE(Record(h).flags & RCP_STORY_ENDED);
    EXPECT_EQ(ScenarioState, 1);

    RecipeRecord* r = static_cast<RecipeRecord*>(ts->HandleLock(h));
    // Both fields need resetting: an ended story would otherwise go straight to "end" without
    // trying the level.
    r->current = nullptr;
    r->flags = 0;
    ts->HandleUnlock(h);
    calls.clear();
    startResult = 1;
    Rcp_StepStory(h);
    EXPECT_EQ(calls, (std::vector<std::string>{"open 1", "start a 1", "popup &6110 &6111", "end"}));

    // Archives that do not open end the story before the entry runs.
    r = static_cast<RecipeRecord*>(ts->HandleLock(h));
    r->current = nullptr;
    r->flags = 0;
    ts->HandleUnlock(h);
    calls.clear();
    openResult = 0;
    Rcp_StepStory(h);
    EXPECT_EQ(calls, (std::vector<std::string>{"open 1", "end"}));
}

TEST_F(RcpTest, JumpToLevelFindsTheExactNameOnly)
{
    MHANDLE h = Load("three.rcp", kThree);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Rcp_JumpToLevel(nullptr, "c"), 1);
    // Names are compared with case, so "C" does not match the level "c".
    EXPECT_EQ(Rcp_JumpToLevel(h, "C"), 1);
    EXPECT_EQ(Rcp_JumpToLevel(h, "b"), 1); // a movie, not a level
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Record(h).current, Record(h).first); // no current entry: the first became current

    EXPECT_EQ(Rcp_JumpToLevel(h, "c"), 0);
    // A jump unloads the running level after the new archives are open and before the new level
    // starts.
    EXPECT_EQ(calls, (std::vector<std::string>{"open 2", "unload", "start c 1"}));
    EXPECT_EQ(ScenarioState, 5);
    EXPECT_STREQ(LevelName, "c");
    calls.clear();
    Rcp_StepStory(h); // c was the last entry
    EXPECT_EQ(calls, (std::vector<std::string>{"end"}));

    calls.clear();
    startResult = -12345;
    EXPECT_EQ(Rcp_JumpToLevel(h, "a"), -12345);
    // The ended story does not block a jump. The failing start shows its own popup, then the jump
    // adds the general one and ends the game, and the start's result is passed back.
    EXPECT_EQ(calls, (std::vector<std::string>{"open 1", "unload", "start a 1", "popup &6140 &6141",
                                               "popup &6110 &6111", "end"}));
    calls.clear();
    GameType = 4;
    // Game type 4 cannot be jumped into: the archives are opened, but nothing is unloaded or
    // started.
    EXPECT_EQ(Rcp_JumpToLevel(h, "a"), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"open 1", "popup &6110 &6111", "end"}));
}

// Stands in for the save file. Writer appends here, and Reader copies from readAt, failing where
// readLimit or the end of the data would be passed.
std::vector<uint8_t> saved;
size_t readAt = 0;
size_t readLimit = SIZE_MAX;
int Writer(const void* data, uint32_t bytes)
{
    const uint8_t* b = static_cast<const uint8_t*>(data);
    saved.insert(saved.end(), b, b + bytes);
    return 0;
}
// Once some bytes have been read, a failure sticks: a later, smaller request may still fit and be
// copied, but the result stays 1. Setting readAt to 0 starts a new pass and clears it.
int Reader(void* data, uint32_t bytes)
{
    static int failed = 0;
    if (readAt == 0) failed = 0;
    if (readAt + bytes > saved.size() || readAt + bytes > readLimit)
    {
        failed = 1;
        return failed;
    }
    memcpy(data, saved.data() + readAt, bytes);
    readAt += bytes;
    return failed;
}

TEST_F(RcpTest, SavedPositionRestoresTheStory)
{
    MHANDLE h = Load("three.rcp", kThree);
    ASSERT_NE(h, nullptr);
    Rcp_StepStory(h);
    Rcp_StepStory(h);
    saved.clear();
    EXPECT_EQ(Rcp_SaveRecipe(Writer, h), 0);
    // The record is the disc in four bytes, a length byte, the name in upper case without
    // terminator, and the position in four bytes, low byte first. The disc is 0 because the last
    // step was the movie, and the position is 2 because two entries have been played.
    const std::vector<uint8_t> want = {0,   0,   0,   0,   9,   'T', 'H', 'R', 'E',
                                       'E', '.', 'R', 'C', 'P', 2,   0,   0,   0};
    EXPECT_EQ(saved, want);
    EXPECT_NE(ts.Log(LogChannel::Status).find("Saving: Rcp file THREE.RCP (Success)\n"),
              std::string::npos);

    // A fresh load of the same recipe, as after a restart.
    Res_Free(reinterpret_cast<ResHandle>(h));
    ts.ClearLog();
    // The value 7 occurs nowhere in the recipe, so finding it later proves that it came from the
    // record.
    saved[0] = 7; // the disc travels with it
    readAt = 0;
    readLimit = SIZE_MAX;
    MHANDLE restored = nullptr;
    EXPECT_EQ(Rcp_RestoreRecipe(Reader, &restored), 0);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(Rcp_GetCurrentDisc(), 7);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Restoring: Rcp file THREE.RCP(Success)\n");
    calls.clear();
    Rcp_StepStory(restored);
    // Position 2 makes the second entry current, so the next step plays the third.
    EXPECT_EQ(calls, (std::vector<std::string>{"open 2", "start c 1"}));

    // Positions past the end stop at the last entry; 0 entries save position 0.
    Bytes_PutU32(&saved[14], 1000);
    readAt = 0;
    MHANDLE again = nullptr;
    EXPECT_EQ(Rcp_RestoreRecipe(Reader, &again), 0);
    // The recipe is still loaded from the first restore, so the same handle comes back with its
    // position changed.
    EXPECT_EQ(again, restored);
    calls.clear();
    Rcp_StepStory(again);
    EXPECT_EQ(calls, (std::vector<std::string>{"end"}));
    // An ended story saves its entry count.
    saved.clear();
    Rcp_SaveRecipe(Writer, again);
    EXPECT_EQ(Bytes_GetU32(&saved[14]), 3u);

    MHANDLE empty = Load("empty.rcp", "RCP 1.0\n");
    saved.clear();
    Rcp_SaveRecipe(Writer, empty);
    // Counting back from the end finds the position whatever the length of the name.
    EXPECT_EQ(Bytes_GetU32(&saved[saved.size() - 4]), 0u);
}

TEST_F(RcpTest, TruncatedSaveRecordLoadsNothing)
{
    MHANDLE h = Load("three.rcp", kThree);
    saved.clear();
    Rcp_SaveRecipe(Writer, h);
    // The whole record is 18 bytes. Limits 0 and 3 cut the disc, 5 stops right after the length
    // byte, 10 falls inside the name and 16 inside the position.
    for (size_t limit : {size_t(0), size_t(3), size_t(5), size_t(10), size_t(16)})
    {
        readAt = 0;
        readLimit = limit;
        // A non-null start value shows that the restore itself clears the handle.
        MHANDLE out = reinterpret_cast<MHANDLE>(1);
        EXPECT_EQ(Rcp_RestoreRecipe(Reader, &out), 1) << limit;
        // From 14 bytes on the name is complete, so the handle is left unchecked for limit 16
        // although the call reports failure.
        if (limit < 14)
        {
            EXPECT_EQ(out, nullptr) << limit;
        }
    }
    readLimit = SIZE_MAX;
    // A name that is no resource name is refused by the resource manager.
    saved = {0, 0, 0, 0, 6, '.', '.', '/', 'x', '.', 'r', 1, 0, 0, 0};
    readAt = 0;
    MHANDLE out = reinterpret_cast<MHANDLE>(1);
    // Every byte was read, so the result is 0 even though no recipe was loaded; a caller has to
    // look at the handle as well.
    EXPECT_EQ(Rcp_RestoreRecipe(Reader, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST_F(RcpTest, ResourceFreeReleasesRecordPathsAndEntries)
{
    // The two path pieces and one entry give the free something to release besides the record.
    MHANDLE h =
        Load("three.rcp", "RCP 1.0\nPATHS: 1\n PATH: a\\;b\\\nSTORY:\nBEGIN\n LEVEL: x\nEND\n");
    ASSERT_NE(h, nullptr);
    uint32_t zero1, zero2, count = 0, bytes = 0;
    Res_GetTypeStats(RCP_RESOURCE_TYPE, &zero1, &zero2, &count, &bytes);
    EXPECT_EQ(count, 1u);
    EXPECT_GE(bytes, sizeof(RecipeRecord));
    // The loaded recipe is released at its last free (the leak checker sees what stays).
    EXPECT_EQ(Res_Free(reinterpret_cast<ResHandle>(h)), 1);
    Res_GetTypeStats(RCP_RESOURCE_TYPE, &zero1, &zero2, &count, &bytes);
    EXPECT_EQ(count, 0u);
    ResRequest page{RES_OP_PAGEOUT, "x", RCP_RESOURCE_TYPE, 0, 0};
    EXPECT_EQ(Rcp_ResourceHandler(&page), 0);
}

TEST_F(RcpTest, ModuleModeSettingAndLifecycle)
{
    struct Case
    {
        const char* stored;
        int32_t mode;
    } cases[] = {{nullptr, 0}, {"2", 2}, {"1", 1}, {"9", 0}, {"junk", 0}};
    for (const Case& c : cases)
    {
        // This must come before the value is stored, because setting the mode also writes the
        // registry.
        Rcp_SetModuleMode(0);
        Platform_SetRegValue(PLATFORM_REG_MACHINE, "RCP", "Module Mode", c.stored);
        ts.ClearLog();
        ASSERT_EQ(Rcp_SysStartup(), 0);
        // Values outside the known modes and text that is no number fall back to 0.
        EXPECT_EQ(Rcp_GetModuleMode(), c.mode) << (c.stored ? c.stored : "none");
        EXPECT_EQ(ts.Log(LogChannel::Status), "Startup: Rcp System (Success)\n");
        char text[16] = "";
        Platform_GetRegValue(PLATFORM_REG_MACHINE, "RCP", "Module Mode", text, sizeof(text));
        // Startup leaves a setting behind even when none was stored before.
        EXPECT_STRNE(text, "");
        Rcp_SysShutdown();
    }
    EXPECT_EQ(Rcp_SetModuleMode(1), 0);
    char text[16] = "";
    Platform_GetRegValue(PLATFORM_REG_MACHINE, "RCP", "Module Mode", text, sizeof(text));
    EXPECT_STREQ(text, "1");

    ts.ClearLog();
    // The loop has already shut the module down, so another shutdown is reported as an error.
    Rcp_SysShutdown();
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Rcp_SysShutdown: Attempt to shutdown stopped Rcp module\n");
    saved.clear();
    EXPECT_EQ(Rcp_SysSave(Writer), 0);
    EXPECT_EQ(saved, (std::vector<uint8_t>{'R', 'c', 'p', 'B', 1, 0, 0, 0, 0, 0, 0, 0}));
    readAt = 0;
    readLimit = SIZE_MAX;
    EXPECT_EQ(Rcp_SysRestore(Reader), 0);
    // Changes the number that follows the four-letter tag from 1 to 2, which must make the restore
    // refuse the block.
    saved[4] = 2;
    readAt = 0;
    EXPECT_EQ(Rcp_SysRestore(Reader), 1);
    ts.ClearLog();
    Rcp_SysTerminate();
    EXPECT_EQ(ts.Log(LogChannel::Status), "Terminate: Rcp System.\n");
}

TEST_F(RcpTest, ShellStepsTheLoadedRecipeAndAppliesTheDebugRecipe)
{
    MHANDLE h = Load("three.rcp", kThree);
    LoadedRecipe = h;
    // The flag is cleared so that the shell's next command steps the recipe.
    GameFlags &= ~GAME_PUSHED;
    main_ProcessNextCommand();
    EXPECT_EQ(calls, (std::vector<std::string>{"open 1", "start a 1"}));
    // The global would otherwise keep a handle to this test's recipe after it ends.
    LoadedRecipe = nullptr;

    // The debug recipe's paths are searched while the archives are open, and closed with them.
    Rcp_SetShellCalls(nullptr);
    fs::path old = fs::current_path();
    // The debug recipe's "dbg\" path is relative and resolves against the working directory.
    fs::current_path(dir);
    fs::create_directories(dir / "dbg");
    std::ofstream(dir / "dbg" / "only.txt") << "abc";
    Write("dudebug.rcp", "RCP 1.0\nPATHS: 1\n PATH: dbg\\\n");
    snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s/", dir.c_str());
    EXPECT_EQ(Main_OpenArchives(0), 1);
    EXPECT_EQ(Res_FSize("only.txt"), 3) << ts.AllLog();
    // With the recipe file gone, reopening has nothing to add, so the lookup below shows whether
    // the earlier paths were closed.
    fs::remove(dir / "dudebug.rcp");
    EXPECT_EQ(Main_OpenArchives(3), 1);
    EXPECT_EQ(Res_FSize("only.txt"), -1);
    fs::current_path(old);
}
} // namespace
