/*
 * Checks the shell's way up: settings read with defaults and written back, the module tables, and
 * the order in which archives are searched. The settings tests plant a value in the registry
 * store, run the reader, and compare both the global it fills and the value left in the store. The
 * module tests walk MainSystemModules and MainGameModules, calling each init function and looking
 * for its line in the log. The archive test builds real folders and archives, then reads the order
 * back with Main_GetSearchOrder after calls to Main_OpenArchives.
 */
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_file.h"
#include "main_fixture.h"
#include "test_services.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "win/src/frontend/iface.h"
#include "win/src/shell/main.h"
#include "win/src/shell/services.h"

namespace
{
class StartupTest : public MainStoreTest
{
};

TEST_F(StartupTest, ViewBoxOutsideTheUsableSizesBecomes14)
{
    // Usable sizes run from 1 to 16. Text that is not a number gives 14 just as 0, 17 and 18 do,
    // and the corrected size replaces the bad one in the store.
    struct Case
    {
        const char* stored;
        int32_t size;
    } cases[] = {{"0", 14}, {"18", 14}, {"17", 14}, {"1", 1}, {"16", 16}, {"junk", 14}};
    Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "View Box", nullptr);
    EXPECT_EQ(Main_ReadViewBoxSetting(), 14); // missing: the default, written back
    EXPECT_EQ(Machine("View Box"), "14");
    for (const Case& c : cases)
    {
        Platform_SetBaseValue("View Box", c.stored);
        EXPECT_EQ(Main_ReadViewBoxSetting(), c.size) << c.stored;
        EXPECT_EQ(ViewBoxSize, c.size) << c.stored;
        EXPECT_EQ(Machine("View Box"), std::to_string(c.size)) << c.stored;
    }
}

TEST_F(StartupTest, SettingsAreReadWithTheirDefaultsAndWrittenBack)
{
    // None of these values has been stored yet, so what Machine finds afterwards was written by
    // Main_InitServices.
    Main_InitServices();
    EXPECT_EQ(Machine("Display Width"), "640");
    EXPECT_EQ(Machine("Display Height"), "480");
    static char user[1] = {0};
    EXPECT_EQ(Machine("Master Volume", reinterpret_cast<uintptr_t>(user), "SOUND"), "96");
    EXPECT_EQ(DisplayWidth, 640);
    EXPECT_EQ(MasterVolume, 96);
    EXPECT_EQ(Difficulty, 0x200000u);
    EXPECT_EQ(CharacterId, 2);
    EXPECT_EQ(GameFlags & 0x210u, 0x210u);
    EXPECT_NE(MainHandleHeap, nullptr);
    // The first three letters of __DATE__ are the month. Comparing no more than that lets the two
    // sources be compiled on different days of a month.
    EXPECT_EQ(strncmp(VersionText, __DATE__, 3), 0);
}

// The character setting and the pick agree: what the pick stored is the character a network
// game starts with; a value that names no character gives the default, which is stored.
TEST_F(StartupTest, TheCharacterSettingGivesTheCharacter)
{
    const uintptr_t user = reinterpret_cast<uintptr_t>(UserName);
    struct Case
    {
        const char* stored; // null: missing
        int32_t character;
    };
    // Characters run from 1 to 6. The whole text must be a number, so "3x" is refused and gives 2,
    // not 3.
    const Case cases[] = {{"5", 5}, {"1", 1}, {"6", 6}, {nullptr, 2},
                          {"0", 2}, {"7", 2}, {"x", 2}, {"3x", 2}};
    for (const Case& c : cases)
    {
        Platform_SetRegValue(user, "Multiplayer", "Character", c.stored);
        // 4 is the result of none of the cases, so a match proves that the call assigned
        // CharacterId.
        CharacterId = 4;
        IFace_ReadCharacter();
        EXPECT_EQ(CharacterId, c.character) << (c.stored ? c.stored : "(missing)");
        EXPECT_EQ(Machine("Character", user, "Multiplayer"), std::to_string(c.character));
    }
}

TEST_F(StartupTest, TablesHoldTheModulesInTheirOrder)
{
    TestServices ts;
    int count = 0;
    // An entry with a null init function ends the table and is not counted.
    for (ModuleTableEntry* e = MainSystemModules; e->init; ++e) ++count;
    EXPECT_EQ(count, MAIN_SYSTEM_MODULES);
    count = 0;
    for (ModuleTableEntry* e = MainGameModules; e->init; ++e) ++count;
    EXPECT_EQ(count, MAIN_GAME_MODULES);

    // Names are matched to table entries by index, so a module that is added, removed or moved in
    // a table needs the same change here.
    const char* system[] = {"List", "FileUtil", "Resource", "Kbd",    "Platform",
                            "Text", "Term",     "DLL",      "Drivers"};
    const char* game[] = {"Display", "Display3D", "Sound",    "Music",     "Movie",    "MemVirt",
                          "Cmm",     "Symbol",    "Graph",    "PCX",       "Wav",      "Wax",
                          "Obj3DO",  "Info",      "Player",   "Eskar",     "Item",     "Network",
                          "Physics", "Router",    "Collide",  "IFace",     "Enemy",    "Shot",
                          "Inf",     "Control",   "Inv",      "Weapon",    "DeadReck", "Screen",
                          "Map",     "Server",    "Slope",    "Config",    "Misc",     "FX",
                          "NetMsg",  "MuScript",  "Tokenize", "Texture3D", "Rcp",      "Level",
                          "Task",    "Gen",       "DB",       "Elevator",  "Trigger",  "Atx",
                          "Logic",   "Node"};
    auto expect = [&](ModuleTableEntry* table, const char* const* names, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            // The log is emptied before each module, so a line from an earlier one cannot satisfy
            // the check. For the fourth system entry the text looked for is "Initialize: Kbd
            // System ".
            ts.ClearLog();
            ModuleDesc desc;
            // Clearing the descriptor first means the Initialize pointer compared below can only
            // have been set by the init call.
            Module_ClearDesc(&desc);
            ASSERT_EQ(table[i].init(ts, &desc), 0) << names[i];
            // The Sound module writes only its result word.
            std::string wanted = strcmp(names[i], "Sound") == 0
                                     ? std::string("(Success)\n")
                                     : std::string("Initialize: ") + names[i] + " System ";
            EXPECT_NE(ts.Log(LogChannel::Status).find(wanted), std::string::npos) << names[i];
            EXPECT_EQ(desc.Initialize, table[i].init);
        }
    };
    expect(MainSystemModules, system, MAIN_SYSTEM_MODULES);
    expect(MainGameModules, game, MAIN_GAME_MODULES);
}

TEST_F(StartupTest, StartLevelSystemFindsOneModuleOfATable)
{
    TestServices ts;
    // Both ways of not finding a module return 1: no table at all, and a function the table does
    // not hold. The stranger would itself return 0, so the 1 comes from the failed search.
    EXPECT_EQ(Main_StartLevelSystem(MainGameModules[0].init, nullptr), 1);
    ModuleInitFunc stranger = [](SystemServices*, ModuleDesc*) { return 0; };
    EXPECT_EQ(Main_StartLevelSystem(stranger, MainGameModules), 1);
}

TEST_F(StartupTest, ArchiveSearchOrder)
{
    TestServices ts;
    ts.EnableHandleHeap(512);
    ModuleDesc desc{};
    ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Res_SysStartup(), 0);
    ASSERT_EQ(FileUtil_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(FileUtil_SysStartup(), 0);
    std::filesystem::path old = std::filesystem::current_path();
    // The search order contains relative names such as "dustrel\\", so the test works from inside
    // its own folder and goes back at the end.
    std::filesystem::current_path(dir);
    std::filesystem::create_directories(dir / "prog");
    std::filesystem::create_directories(dir / "dustrel");
    // The resource manager opens only search directories that hold files.
    for (const char* f : {"prog/a.txt", "dustrel/b.txt", "c.txt"}) std::ofstream(dir / f) << "x";
    std::string prog = (dir / "prog").string() + "/";
    snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s", prog.c_str());
    auto order = []()
    {
        char names[40][MAIN_PLACE_NAME];
        int n = Main_GetSearchOrder(names, 40);
        std::vector<std::string> out;
        // The loop stops at the returned count or at the 40 slots, whichever is smaller, so a
        // larger count cannot read past the array.
        for (int i = 0; i < n && i < 40; ++i) out.push_back(names[i]);
        return out;
    };
    // No archive exists yet, so the order holds just the current folder, the program folder and
    // the game folder.
    EXPECT_EQ(Main_OpenArchives(0), 1);
    EXPECT_EQ(order(), (std::vector<std::string>{".\\", prog, "dustrel\\"})) << ts.AllLog();

    for (const char* name :
         {"dustrel.vlt", "dutex.vlt", "dupatch1.vlt", "duiptch1.vlt", "dupatch2.vlt", "duintl.vlt"})
    {
        std::ofstream(dir / "member.txt") << "x";
        std::string cmd = std::string(DUSTREL_BIN_DIR) + "/vltpack -o " + (dir / name).string() +
                          " " + (dir / "member.txt").string() + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    EXPECT_EQ(Main_OpenArchives(0), 1); // the same disc: nothing changes
    EXPECT_EQ(order().size(), 3u);
    // Changing from disc 0 to disc 1 builds the order again, and now the new archives are found.
    // Patches stand before the base archives and dupatch2 before dupatch1, so a patched file is
    // met before the one it replaces; the loose dustrel folder comes last.
    EXPECT_EQ(Main_OpenArchives(1), 1);
    EXPECT_EQ(order(),
              (std::vector<std::string>{".\\", prog, "dupatch2.vlt", "duiptch1.vlt", "dupatch1.vlt",
                                        "duintl.vlt", "dutex.vlt", "dustrel.vlt", "dustrel\\"}));
    std::filesystem::current_path(old);
}
} // namespace
