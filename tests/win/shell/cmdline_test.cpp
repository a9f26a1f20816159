/*
 * Feeds made-up command lines to the parser and checks the globals and log lines it leaves behind.
 * Run turns a list of words into the argc and argv of a program start. The results are
 * process-wide, so the fixture resets them around each test, and a test with several runs must
 * itself clear what an exact comparison could inherit. Option lookup and password masking are also
 * called directly, without a run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "test_services.h"
#include "win/src/shell/cmdline.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/services.h"

namespace
{
class CommandLineTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Main_ResetCommandLineGlobals();
        DebugFlags = 0;
    }
    void TearDown() override
    {
        Main_ResetCommandLineGlobals();
        DebugFlags = 0;
    }
    // The words are taken by value because argv needs writable strings. The program name goes in
    // before the pointers are collected, since an insertion moves the strings and would leave
    // earlier pointers stale. The strings die when Run returns, so nothing read afterwards may
    // point into them.
    void Run(std::vector<std::string> words)
    {
        words.insert(words.begin(), "duwin");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        main_ProcessCommandLine(static_cast<int>(words.size()), argv.data(), nullptr);
    }
    TestServices ts;
};
} // namespace

TEST_F(CommandLineTest, PrefixesSelectTheFirstMatchingOption)
{
    struct Case
    {
        const char* word;
        int option;
    };
    // A word selects the first option whose name begins with it, in either case: "s" gives
    // SOUNDLIST, while "sa" and "sw" are long enough to reach others. The empty word begins any
    // name and so gets DS. A word longer than the name, such as "levels", matches nothing.
    const Case cases[] = {
        {"ds", MAIN_OPT_DS},      {"d", MAIN_OPT_DS},        {"", MAIN_OPT_DS},
        {"DF", MAIN_OPT_DF},      {"s", MAIN_OPT_SOUNDLIST}, {"sa", MAIN_OPT_SAFE},
        {"sw", MAIN_OPT_SW},      {"LEV", MAIN_OPT_LEVEL},   {"?", MAIN_OPT_HELP},
        {"p", MAIN_OPT_PASSWORD}, {"h", MAIN_OPT_HOST},      {"hb", MAIN_OPT_HBADDR},
        {"levels", -1},           {"passwords", -1},         {"zz", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(main_FindOption(c.word), c.option) << c.word;
}

TEST_F(CommandLineTest, LevelByOptionOrBareWordAndUnknownOptionsWarn)
{
    Run({"-LEVEL", "x", "-levels", "y"});
    EXPECT_EQ(CommandLineFlags[MAIN_OPT_LEVEL], 1u);
    EXPECT_STREQ(LevelName, "x");
    EXPECT_EQ(ts.Log(LogChannel::Warning), "main_ProcessCommandLine: Unknown option <-levels>\n");

    Main_ResetCommandLineGlobals();
    // The level is set twice: "castle2" by the option, then "castle" from the bare path, which
    // loses its folder and extension. The later one wins.
    Run({"/lev", "castle2", "c:\\maps\\castle.LVT", "intro.knx", "save.sav", "notes.txt", "plain"});
    EXPECT_STREQ(LevelName, "castle");
    EXPECT_EQ(CommandLineFlags[MAIN_OPT_VIDEO], 1u);
    EXPECT_STREQ(MovieName, "intro.knx");
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "main_ProcessCommandLine: Unknown extension <.txt> argument ignored\n");
}

TEST_F(CommandLineTest, DebugOptionsSetFlagsAndLogFile)
{
    Run({"-d"});
    EXPECT_EQ(DebugFlags, 0x4000u | 0x20000u);
    EXPECT_EQ(CommandLineFlags[MAIN_OPT_DF], 0u);

    // Cleared so that the exact comparison below cannot pick up the 0x20000 set by the run before.
    DebugFlags = 0;
    // The next word starts with a dash, so -df falls back to du.out and -w still counts as an
    // option.
    Run({"-df", "-w"});
    EXPECT_EQ(DebugFlags, 0x8000u | 0x4000u);
    EXPECT_STREQ(LogFileName, "du.out");
    EXPECT_EQ(CommandLineFlags[MAIN_OPT_W], 1u);
    EXPECT_EQ(ts.Log(LogChannel::Status), "\tOption 4 selected \n");

    Run({"-dd", "-df", "mylog.txt"});
    EXPECT_STREQ(LogFileName, "mylog.txt");
    EXPECT_TRUE(DebugFlags & 0x10000u);
}

TEST_F(CommandLineTest, ValuesAreParsedCutAndChecked)
{
    // Options differ in what they take: -join uses two words, a player and a host address, and
    // -memsafety takes the next word even when it looks like an option. The 40 letters of the
    // location are cut to 30, and the driver name is stored in capitals.
    Run({"-vm",        "3",
         "-diff",      "4",
         "-team",      "Green",
         "-netdriver", "zavwsock.dll",
         "-volume",    "70",
         "-heartbeat", "9",
         "-location",  std::string(40, 'L'),
         "-extra",     "e",
         "-user",      "kim",
         "-join",      "ann",
         "10.0.0.2",   "-memsafety",
         "-w",         "-tokenize",
         "a.lvt"});
    EXPECT_EQ(DisplayWidth, 800);
    EXPECT_EQ(DisplayHeight, 600);
    EXPECT_EQ(Difficulty, 0x800000u);
    EXPECT_EQ(Team, 3);
    EXPECT_STREQ(NetDriverName, "ZAVWSOCK.DLL");
    EXPECT_EQ(MasterVolume, 70);
    EXPECT_EQ(HeartBeatPeriod, 9);
    EXPECT_EQ(std::string(LocationText), std::string(30, 'L'));
    EXPECT_STREQ(ExtraText, "e");
    EXPECT_STREQ(UserName, "kim");
    EXPECT_STREQ(PlayerName, "ann");
    EXPECT_STREQ(HostAddress, "10.0.0.2");
    EXPECT_EQ(CommandLineFlags[MAIN_OPT_W], 0u); // eaten by memsafety
    EXPECT_STREQ(TokenizeName, "a.lvt");

    struct TeamCase
    {
        const char* word;
        int32_t team;
    };
    // An unknown colour gives team 2. It comes right after green, so the 2 cannot be left over
    // from the previous run, which set 3.
    for (TeamCase c : {TeamCase{"red", 1}, {"blue", 2}, {"X", 4}, {"green", 3}, {"purple", 2}})
    {
        Run({"-team", c.word});
        EXPECT_EQ(Team, c.team) << c.word;
    }
}

TEST_F(CommandLineTest, IllegalValuesChangeNothing)
{
    Run({"-vm", "6", "-diff", "5", "-vm", "22"});
    EXPECT_EQ(DisplayWidth, 640);
    EXPECT_EQ(DisplayHeight, 480);
    EXPECT_EQ(Difficulty, 0x200000u);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Main_ProcessCommmandLine: Illegal difficulty level 5\n");
}

TEST_F(CommandLineTest, MissingArgumentIsSkippedAndShortLinesDoNothing)
{
    Run({"-w", "-level"});
    EXPECT_EQ(CommandLineFlags[MAIN_OPT_LEVEL], 0u);
    EXPECT_EQ(ts.Log(LogChannel::Warning),
              "main_ProcessCommandLine: Missing argument for <-level>\n");
    // With one of its two words missing, -join is skipped as a whole and its flag stays 0.
    Run({"-join", "ann"});
    EXPECT_EQ(CommandLineFlags[MAIN_OPT_JOIN], 0u);
    main_ProcessCommandLine(1, nullptr, nullptr);
    main_ProcessCommandLine(5, nullptr, nullptr);
}

TEST_F(CommandLineTest, HeartBeatAddressFromWordOrFile)
{
    Run({"-hbaddr", "master.example:27900"});
    ASSERT_NE(HeartBeatAddress, nullptr);
    EXPECT_STREQ(HeartBeatAddress, "master.example:27900");

    std::string path = (std::filesystem::temp_directory_path() /
                        ("dustrel_hb_" + std::to_string(getpid()) + ".txt"))
                           .string();
    std::string content(1000, 'a');
    content += "\nsecond line\n";
    FILE* f = fopen(path.c_str(), "w");
    fputs(content.c_str(), f);
    fclose(f);
    Run({"-hbaddr", "@" + path});
    ASSERT_NE(HeartBeatAddress, nullptr);
    EXPECT_EQ(std::string(HeartBeatAddress), content);
    EXPECT_EQ(HeartBeatAddressLength, content.size());
    std::filesystem::remove(path);

    Run({"-hbaddr", "@" + path}); // the file is gone: no address text
    EXPECT_EQ(HeartBeatAddress, nullptr);
}

TEST_F(CommandLineTest, HeartBeatAddressFileIsReadOnlyUpToItsLimit)
{
    std::string path = (std::filesystem::temp_directory_path() /
                        ("dustrel_hbbig_" + std::to_string(getpid()) + ".txt"))
                           .string();
    for (size_t size : {size_t(65536), size_t(65537), size_t(300000)})
    {
        std::string content(size, 'x');
        content[0] = 'a';
        FILE* f = fopen(path.c_str(), "w");
        fwrite(content.data(), 1, content.size(), f);
        fclose(f);
        Run({"-hbaddr", "@" + path});
        ASSERT_NE(HeartBeatAddress, nullptr) << size;
        EXPECT_EQ(HeartBeatAddressLength, 65536u) << size;
        // Building a string from the pointer stops at the first zero byte, so equality also proves
        // a terminator right behind the 65536 characters.
        EXPECT_EQ(std::string(HeartBeatAddress), content.substr(0, 65536)) << size;
    }
    // The endless device is read as far as the limit, too.
    Run({"-hbaddr", "@/dev/zero"});
    // The device yields zero bytes, so a string comparison would end at once; the length is what
    // shows the limit.
    EXPECT_EQ(HeartBeatAddressLength, 65536u);
    std::filesystem::remove(path);
}

TEST_F(CommandLineTest, PasswordIsStoredTwiceAndMaskedInTheStoredLine)
{
    Run({"-password", std::string(50, 's')});
    EXPECT_EQ(std::string(SessionPassword), std::string(39, 's'));
    EXPECT_EQ(std::string(ServerPassword), std::string(39, 's'));
    EXPECT_EQ(ts.AllLog().find("sss"), std::string::npos);

    struct Case
    {
        const char* line;
        const char* stored;
    };
    // The mask is eight stars whatever the password's length (hunter2 has seven letters), and the
    // space or tab before it is kept.
    const Case cases[] = {
        {"-host me -password hunter2 -w", "-host me -password ******** -w"},
        {"/PASS\thunter2", "/PASS\t********"},
        {"-p hunter2 -p", "-p ******** -p"},
        {"-passwords hunter2", "-passwords hunter2"}, // not the option: nothing to hide
        {"", ""},
    };
    for (const Case& c : cases)
    {
        char out[128];
        EXPECT_STREQ(main_MaskCommandLine(c.line, out, sizeof(out)), c.stored) << c.line;
    }
    char tiny[8];
    // Eight bytes hold seven characters and the terminator.
    EXPECT_STREQ(main_MaskCommandLine("-password secret", tiny, sizeof(tiny)), "-passwo");
}
