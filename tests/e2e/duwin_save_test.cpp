// Saving and loading in play, headless: Esc opens the game menu, its save entry the save screen;
// the script saves the demo level into slot 2 with a description, walks on, ends the game and
// loads slot 2 from the main menu. Each step waits for the line the game logs when it is ready.
// The screens are photographed with the debug key; the view after the load is the view after
// the save.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "duwin_fixture.h"
#include "tools/mkdemo/demo_save.h"

namespace fs = std::filesystem;

namespace
{
using duwintest::ReadPcx;
using duwintest::Screenshots;
using duwintest::Shot;

std::string At(int ms, const std::string& after)
{
    return (after.empty() ? "frame 1 " : "after \"" + after + "\" ") + std::to_string(ms) + " ";
}
// `frames` game frames after the anchor's line, then `ms`: in play, a loaded machine draws the
// same frames later, so what the frames show does not change.
std::string AtFrame(int frames, int ms, const std::string& after)
{
    return "after \"" + after + "\" frame " + std::to_string(frames) + " " + std::to_string(ms) +
           " ";
}
std::string ShotAtFrame(int frames, const std::string& after)
{
    return AtFrame(frames, 0, after) + "keydown 29\n" + AtFrame(frames, 20, after) +
           "keydown 68\n" + AtFrame(frames, 40, after) + "keyup 68\n" + AtFrame(frames, 60, after) +
           "keyup 29\n";
}
std::string KeyAt(int ms, int code, const std::string& after, bool extended = false)
{
    const std::string ext = extended ? " ext" : "";
    return At(ms, after) + "keydown " + std::to_string(code) + ext + "\n" + At(ms + 40, after) +
           "keyup " + std::to_string(code) + ext + "\n";
}
std::string ShotAt(int ms, const std::string& after)
{
    return At(ms, after) + "keydown 29\n" + At(ms + 20, after) + "keydown 68\n" +
           At(ms + 40, after) + "keyup 68\n" + At(ms + 60, after) + "keyup 29\n";
}

constexpr int ESC = 1, ENTER = 28, DOWN = 80, UP_ARROW = 72;
constexpr int KEY_H = 0x23, KEY_A = 0x1E, KEY_L = 0x26;

class DuwinSave : public ::testing::Test
{
  protected:
    void SetUp() override { root = TestFolder("e2e-save"); }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_F(DuwinSave, SavesIntoSlotTwoWalksOnAndLoadsItBackFromTheMainMenu)
{
    const std::string popup = "Popup menu opened", saveScreen = "Save screen opened",
                      saved = "Save Game Succeded", mainMenu = "Menu screen <NMM.PCX> opened",
                      loadScreen = "Load screen opened", restored = "Restore/Pop Game Succeded";
    std::string s = KeyAt(1500, ESC, "");
    for (int i = 0; i < 4; ++i) s += KeyAt(300 + 200 * i, DOWN, popup, true); // "Save"
    s += KeyAt(1200, ENTER, popup);
    s += KeyAt(500, DOWN, saveScreen, true) + KeyAt(700, DOWN, saveScreen, true); // slot 2
    s += KeyAt(900, ENTER, saveScreen);
    s += KeyAt(1100, KEY_H, saveScreen) + KeyAt(1300, KEY_A, saveScreen) +
         KeyAt(1500, KEY_L, saveScreen) + KeyAt(1700, KEY_L, saveScreen);
    s += ShotAt(2200, saveScreen); // 0: the save screen
    s += KeyAt(3000, ENTER, saveScreen);
    // The loaded game's weapon in hand rises for its first 500 ms (20 frames), and the picture
    // key's Ctrl fires a raised one only: both games are photographed once it is up.
    s += ShotAtFrame(30, saved); // 1: the game as it was saved
    s += AtFrame(40, 0, saved) + "keydown " + std::to_string(UP_ARROW) + " ext\n" +
         AtFrame(70, 0, saved) + "keyup " + std::to_string(UP_ARROW) + " ext\n";
    s += ShotAtFrame(90, saved); // 2: walked on
    s += AtFrame(100, 0, saved) + "keydown 1\n" + AtFrame(100, 40, saved) + "keyup 1\n";
    s += AtFrame(100, 1000, saved) + "keydown 80 ext\n" + AtFrame(100, 1040, saved) +
         "keyup 80 ext\n" + AtFrame(100, 1300, saved) + "keydown 80 ext\n" +
         AtFrame(100, 1340, saved) + "keyup 80 ext\n" + AtFrame(100, 1700, saved) + "keydown 28\n" +
         AtFrame(100, 1740, saved) + "keyup 28\n"; // "End"
    s += At(1000, mainMenu) + "mouse 60 427\n" + At(1500, mainMenu) + "lbutton down\n" +
         At(1800, mainMenu) + "lbutton up\n"; // "Load"
    s += KeyAt(800, DOWN, loadScreen, true) + KeyAt(1000, DOWN, loadScreen, true);
    s += ShotAt(1800, loadScreen); // 3: the load screen with slot 2's picture
    s += KeyAt(2600, ENTER, loadScreen);
    s += ShotAtFrame(30, restored); // 4: back in the level
    s += AtFrame(40, 0, restored) + "close\n";

    const fs::path dir = root / "save";
    duwintest::MakeRunFolder(dir, {});
    std::ofstream(dir / "script.txt") << s << "200000 close\n";
    ASSERT_EQ(duwintest::WaitDuwin(duwintest::StartDuwin(
                  dir, root / "registry.txt", dir / "script.txt",
                  {"-df", "-dev", "x", "-level", "demo.lvt"}, nullptr, duwintest::kFrameClockMs)),
              0)
        << duwintest::ReadFile(dir / "stderr.txt");
    const std::string log = duwintest::ReadFile(dir / "du.out");
    ASSERT_NE(log.find("Save game slot 2 chosen"), std::string::npos) << log;
    ASSERT_NE(log.find("Load game slot 2 chosen"), std::string::npos) << log;
    ASSERT_NE(log.find(restored), std::string::npos) << log;

    // The slot file: our head, the description in upper case, a picture of the view in greys.
    std::ifstream in(dir / "SAVE" / "SAVE002.DSG", std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 35u + 276u * 208u);
    auto u32 = [&](size_t at)
    {
        return uint32_t(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                        uint32_t(file[at + 3]) << 24);
    };
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "DUSB");
    EXPECT_EQ(u32(4), 1u);
    EXPECT_EQ(u32(8), 2u);
    EXPECT_STREQ(std::string(file.begin() + 12, file.begin() + 27).c_str(), "hall");
    ASSERT_EQ(u32(27), 276u);
    ASSERT_EQ(u32(31), 208u);
    const uint8_t* picture = file.data() + 35;
    int lowest = 255, highest = 0;
    for (size_t i = 0; i < 276u * 208u; ++i)
    {
        lowest = std::min<int>(lowest, picture[i]);
        highest = std::max<int>(highest, picture[i]);
    }
    EXPECT_LE(highest, 48);
    EXPECT_GT(highest - lowest, 8) << "the picture shows the view, not one grey";

    const std::vector<fs::path> shots = Screenshots(dir);
    ASSERT_EQ(shots.size(), 5u) << log;
    Shot savePic, asSaved, walked, loadPic, back;
    ASSERT_TRUE(ReadPcx(shots[0], &savePic));
    ASSERT_TRUE(ReadPcx(shots[1], &asSaved));
    ASSERT_TRUE(ReadPcx(shots[2], &walked));
    ASSERT_TRUE(ReadPcx(shots[3], &loadPic));
    ASSERT_TRUE(ReadPcx(shots[4], &back));
    // The save screen shows the picture it is making in its greys; the load screen shows the
    // stored picture exactly, at (58, 207).
    int greys = 0, same = 0;
    for (int y = 0; y < 208; ++y)
        for (int x = 0; x < 276; ++x)
        {
            const uint8_t v = savePic.at(58 + x, 207 + y);
            greys += v >= demosave::kGreyFirst && v < demosave::kGreyFirst + demosave::kGreys;
            same += loadPic.at(58 + x, 207 + y) == picture[y * 276 + x] + demosave::kGreyFirst;
        }
    EXPECT_EQ(greys, 276 * 208);
    EXPECT_EQ(same, 276 * 208);
    // The selected row of the save screen is drawn while editing (palette entry 255).
    int edited = 0;
    for (int y = 120; y < 150; ++y)
        for (int x = 410; x < 600; ++x) edited += savePic.at(x, y) == 255;
    EXPECT_GT(edited, 20);
    // Walking changed the view; the loaded game shows what the saved one showed (position,
    // angles, health on the panel, the level's moving parts in view).
    auto differ = [](const Shot& a, const Shot& b)
    {
        int n = 0;
        for (int y = 0; y < a.height && y < b.height; ++y)
            for (int x = 0; x < a.width && x < b.width; ++x) n += a.at(x, y) != b.at(x, y);
        return n;
    };
    EXPECT_GT(differ(asSaved, walked), 2000);
    // Message lines along the top may differ; below them the pictures are the same: on the
    // frame-stepped clock the restored game goes on exactly as the saved one did.
    Shot a = asSaved, b = back;
    for (Shot* shot : {&a, &b}) std::fill(shot->pixels.begin(), shot->pixels.begin() + 60 * 640, 0);
    EXPECT_EQ(differ(a, b), 0);
}
} // namespace

namespace
{
// The demo level as a recipe game ("Other stories"), ended at once by the level-skip cheat:
// the level summary follows with its six figures, photographed while it waits for the key.
TEST_F(DuwinSave, TheEndOfARecipeLevelShowsTheSummaryWithItsFigures)
{
    const std::string mainMenu = "Menu screen <NMM.PCX> opened",
                      difficulty = "Menu screen <MD220c.PCX> opened", inLevel = "Loading inf file",
                      summary = "Level summary";
    std::string s = At(1000, mainMenu) + "mouse 200 350\n" + At(1500, mainMenu) + "lbutton down\n" +
                    At(1800, mainMenu) + "lbutton up\n";
    s += At(1000, difficulty) + "mouse 400 270\n" + At(1500, difficulty) + "lbutton down\n" +
         At(1800, difficulty) + "lbutton up\n";
    const int cheat[] = {24, 38, 32, 44, 31, 37, 23, 25}; // O, L, then "dzskip"
    for (size_t i = 0; i < std::size(cheat); ++i)
        s += KeyAt(4000 + 150 * int(i), cheat[i], inLevel);
    s += ShotAt(8000, summary);    // the figures, waiting for the key
    s += KeyAt(9500, 57, summary); // Space: the summary ends
    s += At(13000, summary) + "close\n";
    const fs::path dir = root / "summary";
    duwintest::MakeRunFolder(dir, {});
    std::ofstream(dir / "script.txt") << s << "200000 close\n";
    ASSERT_EQ(duwintest::WaitDuwin(duwintest::StartDuwin(dir, root / "registry.txt",
                                                         dir / "script.txt", {"-df", "-dev", "x"})),
              0)
        << duwintest::ReadFile(dir / "stderr.txt");
    const std::string log = duwintest::ReadFile(dir / "du.out");
    ASSERT_NE(log.find("Level summary: nobody.pcx enobody.pcx"), std::string::npos) << log;
    // No showdown: no bonus, no level rating; the level's counters as the skip left them.
    size_t figures = 0;
    for (size_t at = 0; (at = log.find("Summary figure ", at)) != std::string::npos; ++at)
        ++figures;
    EXPECT_EQ(figures, 6u) << log;
    const std::vector<fs::path> shots = Screenshots(dir);
    ASSERT_EQ(shots.size(), 1u) << log;
    Shot shot;
    ASSERT_TRUE(ReadPcx(shots[0], &shot));
    // The six labels and the six figures in white (palette entry 255) over the darkened picture.
    int labels = 0, numbers = 0;
    for (int y = 30; y < 450; ++y)
    {
        for (int x = 120; x < 440; ++x) labels += shot.at(x, y) == 255;
        for (int x = 460; x < 610; ++x) numbers += shot.at(x, y) == 255;
    }
    EXPECT_GT(labels, 300);
    EXPECT_GT(numbers, 30);
}
} // namespace
