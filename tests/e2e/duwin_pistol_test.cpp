// The built game program, headless, with the pistol: the player takes it on the way to the door,
// selects it, opens the door, walks into the hall and fires at the enemy there; the game's log
// reports the hit. The typed keys are counted in frames, the walk is timed from the frame after
// them and the run ends on the logged hit. The game runs on the frame-stepped clock, so the
// walk's milliseconds are game time and the enemy moves as far whatever the machine's load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "duwin_fixture.h"

namespace fs = std::filesystem;

namespace
{
class DuwinPistol : public ::testing::Test
{
  protected:
    void SetUp() override { root = TestFolder("pistol"); }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
};

const std::string kLevel = "after \"Loading inf file <demo.inf>\" ";

// A key down and up again two frames later, `frame` frames after the level's line.
std::string KeyAtFrame(int frame, int code)
{
    return kLevel + "frame " + std::to_string(frame) + " keydown " + std::to_string(code) + "\n" +
           kLevel + "frame " + std::to_string(frame + 2) + " keyup " + std::to_string(code) + "\n";
}

// A key held from `from` to `to` milliseconds after the 80th frame from the level's line.
std::string HoldAfterEntry(int from, int to, const std::string& key)
{
    return kLevel + "frame 80 " + std::to_string(from) + " keydown " + key + "\n" + kLevel +
           "frame 80 " + std::to_string(to) + " keyup " + key + "\n";
}

TEST_F(DuwinPistol, ThePistolFiredAtTheHallsEnemyHitsItAndTheLogSaysSo)
{
    const fs::path dir = root / "run";
    duwintest::MakeRunFolder(dir, {});
    // The start room keeps the pistol's rounds off the straight way to the door, so the player
    // types the unlimited-rounds code first ("o", "l", then "dzammo", each key in frames of its
    // own), which the start options of a game begun from the menu allow.
    std::ofstream(root / "registry.txt")
        << "; Dustrel settings store\n\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\Users\\Default User\\Multiplayer]\n"
           "\"Start Options\"=\"  Y  \"\n";
    std::string script;
    const int code[] = {24, 38, 32, 44, 30, 50, 50, 24};
    for (size_t i = 0; i < std::size(code); ++i) script += KeyAtFrame(40 + 4 * int(i), code[i]);
    // Once it is in: forward over the pistol up to the closed door, a strafe right to its
    // switch, Use, the pistol's key (2), its reload (R), back left in front of the opened door
    // and on into the hall, where the enemy stands ahead; the fire key (Control) tapped.
    script += HoldAfterEntry(500, 2000, "72 ext") + HoldAfterEntry(2100, 2700, "32") +
              HoldAfterEntry(2900, 3000, "57") + HoldAfterEntry(3200, 3300, "3") +
              HoldAfterEntry(3600, 3700, "19") + HoldAfterEntry(4000, 4600, "30") +
              HoldAfterEntry(4800, 6000, "72 ext");
    for (int t = 5000; t < 15000; t += 400) script += HoldAfterEntry(t, t + 150, "29");
    // Should the enemy have left the line of fire, a slow turn to the left sweeps the hall.
    script += HoldAfterEntry(9000, 14000, "75 ext");
    // The run ends once the hit is in the log, or at the latest 16 s into the level.
    script += "after \"Hit on enemy\" frame 5 close\n" + kLevel + "frame 80 16000 close\n" +
              "120000 close\n";
    std::ofstream(dir / "script.txt") << script;
    const int status = duwintest::WaitDuwin(duwintest::StartDuwin(
        dir, root / "registry.txt", dir / "script.txt", {"-df", "-dev", "x", "-level", "demo.lvt"},
        nullptr, duwintest::kFrameClockMs));
    ASSERT_EQ(status, 0) << duwintest::ReadFile(dir / "stderr.txt");
    const std::string log = duwintest::ReadFile(dir / "du.out");
    const size_t hit = log.find("Hit on enemy <");
    ASSERT_NE(hit, std::string::npos) << log;
    const std::string line = log.substr(hit, log.find('\n', hit) - hit);
    EXPECT_TRUE(line.find(">: wounded") != std::string::npos ||
                line.find(">: killed") != std::string::npos)
        << line;
}
} // namespace
