// One whole game, unattended: the program started at its main menu as a player starts it (only
// the log file and the picture key asked for), driven by the run command's game script
// (tools/run/game.txt) on the host's frame-stepped clock, so that what happens in play is the same
// on a loaded machine as on an idle one. Each step is checked by the line the game logs for it
// and photographed; the sound written is not silence; the program ends by itself, with status 0
// and nothing from the sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "duwin_fixture.h"

namespace fs = std::filesystem;

namespace
{
class DuwinGame : public ::testing::Test
{
  protected:
    void SetUp() override { root = TestFolder("e2e-game"); }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

// The steps of the game in the order they come, each by a line of the log.
const char* const kSteps[] = {
    "Menu screen <NMM.PCX> opened",       // the main menu
    "Menu screen <MD220c.PCX> opened",    // a new game: the difficulty pick
    "Loading level file <demo.lvt>",      // the demo level
    "Picked up <IPISTOL>",                // the pistol
    "Picked up <IAMMO>",                  // the ammunition
    "Picked up <IKEY>",                   // the key
    "Elevator stopped at stop 1 (16.00)", // the door, opened by its switch
    "Enemy 22 dies",                      // the fight from the doorway: the first enemy falls
    "Player hurt: health",                // in the hall the other shoots
    "Enemy 6 dies",                       // and is fought to its death
    "Player healed: health",              // the health pickup
    "Inventory opened",                   // the inventory
    "Map mode 3",                         // the map
    "Map mode 0",                         // and closed
    "Elevator stopped at stop 1 (16.00)", // the lift at the ledge
    "Popup menu opened",                  // the game menu
    "Save screen opened",                 // the game menu's save entry
    "Save game slot 2 chosen",            //
    "Save Game Succeded",                 // saved
    "Close: Trigger System",              // the game ended: back at the main menu
    "Load screen opened",                 // the main menu's load entry
    "Load game slot 2 chosen",            //
    "Restore/Pop Game Succeded",          // loaded
    "Playing movie <demo.knx>",           // the exit room reached: its movie
    "Level summary: ",                    // and the level's end: its summary
    "Playing the end credits",            // quit: the end credits
    "The end credits ended",              // and their end
};

// The mix SDL's disk driver wrote (16-bit stereo samples): loud samples, not a silent file.
long LoudSamples(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    long loud = 0;
    for (size_t i = 0; i + 1 < d.size(); i += 2)
    {
        const int v = int16_t(uint16_t(uint8_t(d[i]) | uint8_t(d[i + 1]) << 8));
        loud += v > 500 || v < -500;
    }
    return loud;
}

TEST_F(DuwinGame, PlaysAWholeGameFromTheMainMenuToTheCredits)
{
    const fs::path dir = root / "game";
    duwintest::MakeRunFolder(dir, {"zavmouse.dll", "zavdsnd.dll", "zavkinex.dll"});
    // The movie driver plays the exit's movie and its subtitles as loose files.
    for (const char* file : {"demo.knx", "demo.sub"})
        fs::copy_file(fs::path(DUSTREL_BIN_DIR) / ".." / "demo" / "files" / file, dir / file);
    fs::copy_file(fs::path(DUSTREL_TEST_DATA) / ".." / ".." / "tools" / "run" / "game.txt",
                  dir / "script.txt");
    const fs::path audio = dir / "audio.raw";
    const int status = duwintest::WaitDuwin(
        duwintest::StartDuwin(dir, root / "registry.txt", dir / "script.txt",
                              {"-df", "-dev", "game"}, &audio, duwintest::kFrameClockMs),
        600);
    const std::string log = duwintest::ReadFile(dir / "du.out");
    const std::string err = duwintest::ReadFile(dir / "stderr.txt");
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;

    size_t at = 0;
    for (const char* step : kSteps)
    {
        const size_t found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << "no \"" << step << "\" after the steps before\n"
                                            << log.substr(at);
        at = found;
    }
    // The player lived through the fight.
    EXPECT_EQ(log.find("Player hurt: health 0.00"), std::string::npos) << log;

    // A picture at each step: the main menu, the difficulty pick, the start room, the fight
    // from the doorway (six), the hall, the inventory, the map, the ledge, the save screen, the
    // game as saved, the load screen, the game as loaded, the low passage to the exit, the
    // summary.
    const std::vector<fs::path> shots = duwintest::Screenshots(dir);
    ASSERT_EQ(shots.size(), 19u) << log;
    std::vector<duwintest::Shot> pictures(shots.size());
    for (size_t i = 0; i < shots.size(); ++i)
    {
        ASSERT_TRUE(duwintest::ReadPcx(shots[i], &pictures[i])) << shots[i];
        ASSERT_EQ(pictures[i].width, 640);
        ASSERT_EQ(pictures[i].height, 480);
    }
    for (size_t i : {1u, 2u, 3u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u})
        EXPECT_GT(duwintest::DifferingPixels(pictures[i - 1], pictures[i]), 1000) << i;
    // The loaded game shows what the saved one showed, below the message lines.
    duwintest::Shot saved = pictures[14], loaded = pictures[16];
    for (duwintest::Shot* s : {&saved, &loaded})
        std::fill(s->pixels.begin(), s->pixels.begin() + 60 * 640, 0);
    EXPECT_EQ(duwintest::DifferingPixels(saved, loaded), 0);

    EXPECT_GT(LoudSamples(audio), 2000) << "the written sound is silence";
}
} // namespace
