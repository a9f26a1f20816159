// Music cue scripts over the fixture music driver: reading (header and body faults), playing
// cue by cue on the driver's messages, jumps (a jump to itself ends), saving and restoring the
// level script's cue, and the volume setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver_env.h"
#include "fixture_probe.h"
#include "test_save_stream.h"
#include "test_services.h"
#include "util/src/dll.h"
#include "util/src/music.h"
#include "util/src/res.h"
#include "win/src/frontend/muscript.h"
#include "platform/src/platform_settings.h"

namespace fs = std::filesystem;

namespace
{
// Each test runs the script, music and resource modules against one loaded driver library. Tests
// queue messages through `probe`, then compare the calls the driver recorded with the text built
// by `Play` and `kStop`.
class MuScriptTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(256);
        dir = TestFolder("muscript");
        ASSERT_TRUE(drivers.Start(ts, (dir / "registry.txt").string()));
        // One music driver only, so a piece it refuses goes nowhere.
        const std::string source = std::string(DUSTREL_FIXTURE_DIR) + "/zavmusa.dll";
        const std::string folder = DriverFolder("muscript", {{source, "zavmusa.dll"}});
        // Set before Music_OpenDrivers below, so that the drivers are opened from this folder and
        // not from another one.
        Platform_SetBaseValue("Drivers Directory", folder.c_str());
        // The test holds the library itself as well, because `probe` points at the driver's own
        // record and settings inside it.
        probe = LoadFixtureProbe(folder + "zavmusa.dll", &library);
        ASSERT_NE(probe, nullptr);
        ModuleDesc desc{};
        ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        Res_InstallFileServices(ts);
        ASSERT_EQ(Music_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Music_SysStartup(), 0);
        ASSERT_EQ(Music_OpenDrivers(), 0);
        ASSERT_EQ(MuScript_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(MuScript_SysStartup(), 0);
        MuScript_RegisterType();
        // The driver answers an open with handle 5. `Play`, `kStop` and the default of `Advance`
        // are all written for that number, so they must change together.
        probe->openHandle = 5;
        probe->result = 0;
        Write("keep.txt", "x");
        // Throws away what opening the driver recorded, so the first Calls() of a test shows only
        // that test's own calls.
        Calls();
        ts.ClearLog();
    }
    // Modules go down in the reverse of their starting order. The library is freed last, and
    // `probe` must not be used after that.
    void TearDown() override
    {
        MuScript_SysShutdown();
        MuScript_SysTerminate();
        Music_SysShutdown();
        Music_SysTerminate();
        Res_SysShutdown();
        Res_SysTerminate();
        DLL_Free(library);
    }
    void Write(const char* name, const std::string& text)
    {
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before the folder is closed and opened again as a resource place.
        std::ofstream(dir / name) << text;
        const std::string place = dir.string() + "/";
        res_FileClose(place.c_str());
        res_FileOpen(place.c_str());
    }
    // Gives 0 when the header is refused. Faults in the body still give a handle. Loads without a
    // name overwrite the same a.msc, so a test that loads in a loop frees the earlier script
    // first.
    ResHandle Load(const std::string& text, const char* name = "a.msc")
    {
        Write(name, text);
        return Res_Alloc(MUSCRIPT_TYPE, name);
    }
    // The driver's calls since the last look, without the polls for messages.
    std::string Calls()
    {
        // The string stream takes a copy of the record, which is why the record can be emptied
        // before the lines are read.
        std::istringstream in(probe->calls);
        probe->calls[0] = 0;
        std::string line, out;
        // A result of 0 from rfind with start position 0 means the line begins with the word, so
        // only the polls are dropped.
        while (std::getline(in, line))
            if (line.rfind("MusicGetMessage", 0) != 0) out += line + "\n";
        return out;
    }
    // The driver reports that its piece `handle` advanced.
    int Advance(int32_t handle = 5, int32_t kind = 1)
    {
        // Queues exactly one message and lets the music module read it for `current`. The tests
        // get 0 when the message made the script play something, and 1 when it was dropped or
        // nothing followed.
        probe->messageCount = 1;
        probe->messages[0][0] = handle;
        probe->messages[0][1] = kind;
        probe->messages[0][2] = 0;
        return Music_SysProcess(current);
    }
    // Returns a snapshot copied under the lock. It does not follow later changes, so take a new
    // one after each Advance or MuScript_Start.
    MusicScript Script(ResHandle h)
    {
        auto* s = static_cast<MusicScript*>(ts->HandleLock(reinterpret_cast<MHANDLE>(h)));
        MusicScript copy = *s;
        ts->HandleUnlock(reinterpret_cast<MHANDLE>(h));
        return copy;
    }
    // The record of one track that starts well. Play("theme", 2) gives MusicOpen(0,0,theme,2),
    // then MusicSetParam(5,1,1,26), then MusicPlay(5). The 26 is the default volume, so a test
    // that changes the volume cannot use this text.
    static std::string Play(const char* name, int track)
    {
        return std::string("MusicOpen(0,0,") + name + "," + std::to_string(track) +
               ")\nMusicSetParam(5,1,1,26)\nMusicPlay(5)\n";
    }

    // Declared before `drivers`, which is started on it, so it is destroyed after `drivers`.
    TestServices ts;
    fs::path dir;
    DriverModulesEnv drivers;
    DllModule library = 0;
    FixtureProbe* probe = nullptr;
    // The script that Advance hands to the music module; 0 stands for no script.
    ResHandle current = 0;
};

// Three cues, starting at the first. Files count cues from 1 while the loaded script counts from
// 0, so START_CUE: 1 is index 0. Cues a test leaves out stay without commands.
const std::string kHead = "MSC 1.0\nFLAGS: 0\nSTART_CUE: 1\nCUES: 3\n";
// What the driver sees when an open piece is given up. On a change of track this comes before the
// calls of the next `Play`.
constexpr const char* kStop = "MusicStop(5)\nMusicClose(5)\n";

// The header lines are expected in a fixed order. A missing one is reported with the line found in
// its place, or with <> when the text has ended.
TEST_F(MuScriptTest, HeaderFaultsRefuseTheWholeFile)
{
    struct Case
    {
        const char* name;
        std::string text;
        const char* warning;
    };
    // The empty warning of the last case is found in any log, so that case rests on the handle
    // being 0.
    const Case cases[] = {
        {"version 1.1", "MSC 1.1\nFLAGS: 0\nSTART_CUE: 1\nCUES: 1\n",
         "muScript_Load: Invalid version # <1,1> supported version is: <1.0>\n"},
        {"one number", "MSC 1\nFLAGS: 0\nSTART_CUE: 1\nCUES: 1\n",
         "muScript_Load: Expecting 'MSC (major#).(minor#)'\ngot <MSC 1>\n"},
        {"no flags", "MSC 1.0\nSTART_CUE: 1\nCUES: 1\n",
         "muScript_Load: Expecting 'FLAGS: FLAGS'\ngot <START_CUE: 1>\n"},
        {"no cues", "MSC 1.0\nFLAGS: 0\nSTART_CUE: 1\n",
         "muScript_Load: Expecting 'CUES: CUE_COUNT'\ngot <>\n"},
        {"negative cues", "MSC 1.0\nFLAGS: 0\nSTART_CUE: 1\nCUES: -4\n", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ts.ClearLog();
        EXPECT_EQ(Load(c.text), 0u);
        EXPECT_NE(ts.Log(LogChannel::Warning).find(c.warning), std::string::npos)
            << ts.Log(LogChannel::Warning);
    }
    EXPECT_EQ(Calls(), "");
}

TEST_F(MuScriptTest, CuesPlayInTurnOnTheDriversMessagesAndStopAfterTheLast)
{
    // The text also covers what the reader tolerates: words after the track number, comment and
    // blank lines, BEGIN and END in lower case, and indents of spaces or a tab.
    current = Load(kHead + " CUE 1\nBEGIN\n CD_TRACK theme 2 extra words\n CD_TRACK theme 3\nEND\n"
                           "# a comment\n\n CUE 2\nbegin\nend\n CUE 3\n  BEGIN\n\tCD_TRACK "
                           "fight 1\nEND\n");
    ASSERT_NE(current, 0u) << ts.AllLog();
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    EXPECT_EQ(MuScript_Start(current), 0);
    EXPECT_EQ(Calls(), Play("theme", 2));
    // The stored id is the driver's handle 5 with 0x01000000 added, so it is not the number the
    // driver itself uses.
    EXPECT_EQ(Script(current).openPiece, 0x01000005u);
    EXPECT_EQ(Advance(), 0);
    EXPECT_EQ(Calls(), kStop + Play("theme", 3));
    // Cue 2 has no commands: the script waits there.
    EXPECT_EQ(Advance(), 1);
    EXPECT_EQ(Calls(), "");
    // Index 1 is cue 2: the script has moved into the empty cue although nothing was played from
    // it.
    EXPECT_EQ(Script(current).currentCue, 1);
    // The piece stays open, so its next message moves on into cue 3.
    EXPECT_EQ(Advance(5, 2), 0);
    EXPECT_EQ(Calls(), kStop + Play("fight", 1));
    EXPECT_EQ(Advance(), 1); // after the last cue: stopped, the last piece still open
    EXPECT_EQ(Script(current).flags & MUSCRIPT_RUNNING, 0u);
    EXPECT_EQ(Advance(), 1);
    EXPECT_EQ(Calls(), "");
    // The end of the last cue only cleared the running flag. The stop and close of the last piece
    // come from this call.
    EXPECT_EQ(MuScript_Stop(current), 0);
    EXPECT_EQ(Calls(), kStop);
    EXPECT_EQ(MuScript_Stop(0), 0);
    Res_Free(current);
}

TEST_F(MuScriptTest, MessagesForOtherPiecesAndOtherKinds)
{
    current = Load(kHead + " CUE 1\nBEGIN\n CD_TRACK theme 2\n CD_TRACK theme 3\nEND\n");
    ASSERT_NE(current, 0u);
    MuScript_Start(current);
    Calls();
    // Handle 6 becomes id 0x01000006, which is the 16777222 in the log. It does not match the open
    // piece, so the script stays on its command.
    EXPECT_EQ(Advance(6), 1);
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Music_SysProcess: Unrecognized music piece id <16777222>.\n");
    EXPECT_EQ(Advance(5, 3), 1); // kind 3 does nothing
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(Advance(5, 4), 0); // kind 4 plays the current command again
    EXPECT_EQ(Calls(), kStop + Play("theme", 2));
    ts.ClearLog();
    EXPECT_EQ(Advance(5, 9), 1);
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Music_SysProcess: Unrecognized music message from the dll <9>.\n");
    // Without a script every message is read and dropped.
    current = 0;
    EXPECT_EQ(Advance(), 1);
    EXPECT_EQ(probe->messageCount, 0);
}

TEST_F(MuScriptTest, BodyFaultsSkipTheirLinesAndReadingGoesOn)
{
    // CUE 9 is index 8, outside two cues, so its BEGIN is then read where a CUE line is due. The
    // bad lines inside CUE 2 are passed over one by one, and the track after them is kept.
    current = Load("MSC 1.0\nFLAGS: 7\nSTART_CUE: 2\nCUES: 2\n CUE 9\nBEGIN\n CUE 1\nNOBEGIN\n"
                   " CUE 2\nBEGIN\n CD_TRACK lonely\n PLAY x\n CD_TRACK second 4\nEND\n"
                   " CUE 2\nBEGIN\n CD_TRACK first 1\nEND\n");
    ASSERT_NE(current, 0u);
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "muScript_LoadMuScriptFile: Cue index 8 out of range.\n"
              "muScript_LoadMuScriptFile: Expecting CUE #, got <BEGIN>\n"
              "muScript_LoadMuScriptFile: Expecting BEGIN, got <NOBEGIN>\n"
              "muScript_Load: Unrecognized command: < CD_TRACK lonely>\n"
              "muScript_Load: Unrecognized command: < PLAY x>\n");
    const MusicScript s = Script(current);
    EXPECT_EQ(s.flags, 7u);
    EXPECT_EQ(s.startCue, 1);
    EXPECT_EQ(s.cueCount, 2);
    // A cue given twice plays the later block first.
    MuScript_Start(current);
    EXPECT_EQ(Calls(), Play("first", 1));
    Advance();
    EXPECT_EQ(Calls(), kStop + Play("second", 4));
    Res_Free(current);
    EXPECT_EQ(Calls(), kStop); // freeing closes the open piece
}

// None of these scripts is refused at loading, and MuScript_Start returns 0 for each of them. Only
// the running flag and the driver's calls tell whether anything plays.
TEST_F(MuScriptTest, StartCuesOutsideTheCuesAndJumpsThatLeadNowhere)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string calls;
        bool running;
    };
    const std::string two = "MSC 1.0\nFLAGS: 0\nSTART_CUE: 1\nCUES: 2\n";
    const Case cases[] = {
        {"start cue 0",
         "MSC 1.0\nFLAGS: 0\nSTART_CUE: 0\nCUES: 1\n CUE 1\nBEGIN\n CD_TRACK a 1\nEND\n", "",
         false},
        {"start beyond",
         "MSC 1.0\nFLAGS: 0\nSTART_CUE: 3\nCUES: 1\n CUE 1\nBEGIN\n CD_TRACK a 1\nEND\n", "",
         false},
        {"goto 0", two + " CUE 1\nBEGIN\n GOTO_CUE 0\nEND\n", "", false},
        {"goto beyond", two + " CUE 1\nBEGIN\n GOTO_CUE 3\nEND\n", "", false},
        {"goto next",
         two + " CUE 1\nBEGIN\n GOTO_CUE 2 x\nEND\n CUE 2\nBEGIN\n CD_TRACK b 7\nEND\n",
         Play("b", 7), true},
        // A cue that jumps to itself, and two that jump to each other, end silent.
        {"goto itself", two + " CUE 1\nBEGIN\n GOTO_CUE 1\nEND\n", "", false},
        {"goto loop", two + " CUE 1\nBEGIN\n GOTO_CUE 2\nEND\n CUE 2\nBEGIN\n GOTO_CUE 1\nEND\n",
         "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        current = Load(c.text);
        ASSERT_NE(current, 0u) << ts.AllLog();
        EXPECT_EQ(MuScript_Start(current), 0);
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ((Script(current).flags & MUSCRIPT_RUNNING) != 0, c.running);
        Res_Free(current);
        // Freeing the "goto next" script stops and closes its piece; those calls are dropped here
        // so they do not count for the following case.
        Calls();
    }
}

TEST_F(MuScriptTest, ARefusedPieceLeavesTheScriptSilentOnItsCommand)
{
    current = Load(kHead + " CUE 1\nBEGIN\n CD_TRACK theme 2\n CD_TRACK theme 3\nEND\n");
    // The one driver turns the piece down, so no id is stored, and the script does not go on to
    // theme 3 by itself.
    probe->openHandle = MUSIC_NOT_TAKEN;
    MuScript_Start(current);
    EXPECT_EQ(Calls(), "MusicOpen(0,0,theme,2)\n");
    EXPECT_EQ(Script(current).openPiece, 0u);
    probe->openHandle = 5;
    probe->result = 3; // play fails: the piece is closed again
    // No piece is open, so this stop reaches the driver with no call, and the expected text below
    // begins with MusicOpen.
    MuScript_Stop(current);
    MuScript_Start(current);
    EXPECT_EQ(Calls(), "MusicOpen(0,0,theme,2)\nMusicSetParam(5,1,1,26)\nMusicPlay(5)\n"
                       "MusicClose(5)\n");
    EXPECT_EQ(Script(current).openPiece, 0u);
    Res_Free(current);
}

TEST_F(MuScriptTest, ARestoredScriptResumesAtTheFirstCommandOfItsSavedCue)
{
    current = Load(kHead + " CUE 1\nBEGIN\n CD_TRACK a 1\nEND\n CUE 2\nBEGIN\n CD_TRACK b 1\nEND\n"
                           " CUE 3\nBEGIN\n CD_TRACK c 1\n CD_TRACK c 2\nEND\n",
                   "lvl.msc");
    // The start plays a 1, and the three messages lead to b 1, c 1 and c 2. The script is saved on
    // the second command of index 2, yet it resumes with c 1.
    MuScript_Start(current);
    Advance();
    Advance();
    Advance();
    EXPECT_EQ(Script(current).currentCue, 2);
    Calls();
    TestSaveStream::Clear();
    ts.ClearLog();
    ASSERT_EQ(MuScript_SaveFile(TestSaveStream::Write, current), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Saving: MuScript file LVL.MSC(Success)\n");
    // The first script is gone before the restore, which has to load it again by the saved name.
    MuScript_Stop(current);
    Res_Free(current);
    Calls();

    ResHandle slot = 0;
    TestSaveStream::Rewind();
    ASSERT_EQ(MuScript_RestoreFile(TestSaveStream::Read, &slot), 0);
    ASSERT_NE(slot, 0u);
    // The restored handle is handed out once; a second call gets 0. Restoring plays nothing until
    // MuScript_Start is called.
    EXPECT_EQ(MuScript_TakeRestored(), slot);
    EXPECT_EQ(MuScript_TakeRestored(), 0u);
    EXPECT_EQ(Calls(), "");
    current = slot;
    MuScript_Start(current);
    EXPECT_EQ(Calls(), Play("c", 1));
    // A later start begins at the start cue again.
    MuScript_Stop(current);
    MuScript_Start(current);
    EXPECT_EQ(Calls(), kStop + Play("a", 1));
    Res_Free(current);
}

TEST_F(MuScriptTest, RestoredNamesThatAreNotPlainFileNamesAreNotLookedUp)
{
    Write("lvl.msc", kHead);
    for (const std::string name : {"../lvl.msc", "a/b.msc", ""})
    {
        TestSaveStream::Clear();
        // The saved form is a length byte, the name without a closing zero, then the cue in four
        // bytes, low byte first. The empty name writes only its length of 0.
        const uint8_t length = static_cast<uint8_t>(name.size());
        TestSaveStream::Write(&length, 1);
        TestSaveStream::Write(name.data(), length);
        const uint8_t cue[4] = {2, 0, 0, 0};
        TestSaveStream::Write(cue, 4);
        // Starts at a value other than 0, to show that the restore itself clears the slot. A
        // refused name still counts as a successful restore, with return value 0.
        ResHandle slot = 7;
        EXPECT_EQ(MuScript_RestoreFile(TestSaveStream::Read, &slot), 0) << name;
        EXPECT_EQ(slot, 0u) << name;
    }
    // A stream that ends early is a failed restore.
    TestSaveStream::Clear();
    ResHandle slot = 7;
    EXPECT_EQ(MuScript_RestoreFile(TestSaveStream::Read, &slot), 1);
    EXPECT_EQ(slot, 0u);
}

TEST_F(MuScriptTest, TheModuleBlockAndTheVolumeSetting)
{
    TestSaveStream::Clear();
    ASSERT_EQ(MuScript_SysSave(TestSaveStream::Write), 0);
    const std::vector<uint8_t> block = TestSaveStream::Bytes();
    ASSERT_EQ(block.size(), 12u);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "MscB");
    EXPECT_EQ(MuScript_SysRestore(TestSaveStream::Read), 0);
    TestSaveStream::Clear();
    // The first word is "MscB" read as a little-endian number (0x4D is M), so the tag matches and
    // the refusal comes from the words after it.
    const uint32_t words[3] = {0x4263734D, 2, 0};
    TestSaveStream::Write(words, sizeof(words));
    EXPECT_EQ(MuScript_SysRestore(TestSaveStream::Read), 1);

    EXPECT_EQ(MuScript_GetVolume(), 26);
    char text[20] = "";
    ASSERT_EQ(Platform_GetRegValue(reinterpret_cast<uintptr_t>(""), "Music", "Volume", text,
                                   sizeof(text)),
              0);
    EXPECT_STREQ(text, "26"); // a missing value is created with the default
    MuScript_SetVolume(90);
    EXPECT_EQ(MuScript_GetVolume(), 90);
    Platform_GetRegValue(reinterpret_cast<uintptr_t>(""), "Music", "Volume", text, sizeof(text));
    EXPECT_STREQ(text, "90");
    // A new startup has to read the volume back from the stored setting, so 90 here shows that it
    // outlives the module. It also leaves the module running for TearDown to shut down.
    MuScript_SysShutdown();
    ASSERT_EQ(MuScript_SysStartup(), 0);
    EXPECT_EQ(MuScript_GetVolume(), 90);
}
} // namespace
