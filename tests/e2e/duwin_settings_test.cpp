// The settings dialogs in play, headless: Esc opens the game menu, its options entry the
// controls dialog; an input script makes the view one size smaller, lowers the master volume
// in the volumes dialog, looks at the game options and leaves with "done"; each dialog is
// photographed with the debug key. The next start has the new settings and uses them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "duwin_fixture.h"
#include "tools/mkdemo/demo_border.h"

namespace fs = std::filesystem;

namespace
{
using duwintest::ReadPcx;
using duwintest::Shot;

// Pixels of a band whose palette colour is nearest to `rgb` (0xRRGGBB) of all the palette's.
int NearestCount(const Shot& s, uint32_t rgb, int x0, int y0, int x1, int y1)
{
    int best = 0;
    long bestDistance = -1;
    for (int i = 1; i < 220; ++i)
    {
        const long dr = long(s.palette[i * 3]) - long((rgb >> 16) & 0xFF);
        const long dg = long(s.palette[i * 3 + 1]) - long((rgb >> 8) & 0xFF);
        const long db = long(s.palette[i * 3 + 2]) - long(rgb & 0xFF);
        const long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance)
        {
            bestDistance = d;
            best = i;
        }
    }
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += s.at(x, y) == best;
    return n;
}

double BorderShare(const Shot& s, int top, int bottom)
{
    long match = 0, all = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < s.width; ++x, ++all)
            match += s.at(x, y) == demoborder::ScreenPixel(x, y);
    return all ? double(match) / double(all) : 0.0;
}

// A script line's anchor: `ms` after the game's first frame, or after the first log line that
// holds `after` (the popup and the dialogs say when they read their keys).
std::string At(int ms, const std::string& after = "")
{
    return (after.empty() ? "frame 1 " : "after \"" + after + "\" ") + std::to_string(ms) + " ";
}

std::string KeyAt(int ms, int code, const std::string& after = "", bool extended = false)
{
    const std::string ext = extended ? " ext" : "";
    return At(ms, after) + "keydown " + std::to_string(code) + ext + "\n" + At(ms + 40, after) +
           "keyup " + std::to_string(code) + ext + "\n";
}

std::string ShotAt(int ms, const std::string& after = "")
{
    return At(ms, after) + "keydown 29\n" + At(ms + 20, after) + "keydown 68\n" +
           At(ms + 40, after) + "keyup 68\n" + At(ms + 60, after) + "keyup 29\n";
}

constexpr int ESC = 1, TAB = 15, ENTER = 28, LEFT = 75, DOWN = 80, PGUP = 73;

class DuwinSettings : public ::testing::Test
{
  protected:
    void SetUp() override { root = TestFolder("settings"); }
    void TearDown() override { fs::remove_all(root); }
    fs::path Folder(const std::string& name, const std::string& script)
    {
        fs::path dir = root / name;
        duwintest::MakeRunFolder(dir, {"zavmouse.dll"});
        std::ofstream(dir / "script.txt") << script << "120000 close\n";
        return dir;
    }
    int Run(const fs::path& dir)
    {
        return duwintest::WaitDuwin(
            duwintest::StartDuwin(dir, root / "registry.txt", dir / "script.txt",
                                  {"-df", "-dev", "x", "-level", "demo.lvt"}));
    }
    std::string Setting(const std::string& name)
    {
        const std::string all = duwintest::ReadFile(root / "registry.txt");
        const std::string key = "\"" + name + "\"=\"";
        const size_t at = all.find(key);
        if (at == std::string::npos) return "<missing>";
        const size_t from = at + key.size();
        return all.substr(from, all.find('"', from) - from);
    }
    fs::path root;
};

TEST_F(DuwinSettings, TheInGameMenusSettingsAreChangedKeptAndUsedAtTheNextStart)
{
    const std::string popup = "Popup menu opened", inControls = "Opened dialog <NC1.PCX>",
                      inVolumes = "Opened dialog <VOLUMES.PCX>",
                      volumesDone = "Closed dialog <VOLUMES.PCX>",
                      inOptions = "Opened dialog <nc2.PCX>",
                      optionsDone = "Closed dialog <nc2.PCX>", done = "Closed dialog <NC1.PCX>";
    std::string s = KeyAt(1000, ESC); // the game menu
    s += KeyAt(100, DOWN, popup, true) + KeyAt(300, DOWN, popup, true) +
         KeyAt(500, DOWN, popup, true) + KeyAt(700, ENTER, popup); // "Options"
    s += ShotAt(500, inControls);                                  // demo0: controls
    s += KeyAt(800, LEFT, inControls, true);                       // view size 14 -> 13
    // Tab past the mouse's and the keyboard's buttons and brightness to "volumes".
    s += KeyAt(1000, TAB, inControls) + KeyAt(1200, TAB, inControls) +
         KeyAt(1400, TAB, inControls) + KeyAt(1600, TAB, inControls) +
         KeyAt(1800, ENTER, inControls);
    s += ShotAt(500, inVolumes);                                                 // demo1: volumes
    s += KeyAt(800, PGUP, inVolumes, true) + KeyAt(1000, PGUP, inVolumes, true); // master 96 -> 86
    for (int i = 0; i < 6; ++i) s += KeyAt(1200 + 200 * i, TAB, inVolumes);      // to "accept"
    s += KeyAt(2600, ENTER, inVolumes);
    s += KeyAt(100, TAB, volumesDone) + KeyAt(300, ENTER, volumesDone); // "game options"
    s += ShotAt(500, inOptions);                                        // demo2: options
    s += KeyAt(800, ESC, inOptions);                                    // cancel
    s += KeyAt(100, TAB, optionsDone) + KeyAt(300, TAB, optionsDone) +
         KeyAt(500, ENTER, optionsDone);                  // "done"
    s += ShotAt(1500, done) + At(2500, done) + "close\n"; // demo3: the game
    fs::path dir = Folder("change", s);
    ASSERT_EQ(Run(dir), 0) << duwintest::ReadFile(dir / "stderr.txt");
    const std::string log = duwintest::ReadFile(dir / "du.out");
    EXPECT_EQ(log.find("IFACE: Unable to read Dialog PCX!"), std::string::npos) << log;
    Shot controls, volumes, options;
    ASSERT_TRUE(ReadPcx(dir / "demo0.pcx", &controls)) << log;
    ASSERT_TRUE(ReadPcx(dir / "demo1.pcx", &volumes)) << log;
    ASSERT_TRUE(ReadPcx(dir / "demo2.pcx", &options)) << log;
    // The sliders' knobs are drawn over the pictures' tracks; the options show their marks.
    EXPECT_GT(NearestCount(controls, 0xCE9A5C, 220, 212, 500, 252), 60);
    EXPECT_GT(NearestCount(controls, 0xCE9A5C, 252, 373, 574, 413), 60);
    EXPECT_GT(NearestCount(volumes, 0xCE9A5C, 241, 169, 598, 209), 60);
    int differ = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) differ += options.at(x, y) != volumes.at(x, y);
    EXPECT_GT(differ, 1000); // a picture and controls of its own
    EXPECT_EQ(Setting("View Box"), "13");
    EXPECT_EQ(Setting("Master Volume"), "86");

    // The next start: view box 13 from the first frame (rows 20 to 419), the volume kept.
    fs::path again = Folder("again", ShotAt(2000) + At(3000) + "close\n");
    ASSERT_EQ(Run(again), 0);
    Shot kept;
    ASSERT_TRUE(ReadPcx(again / "demo0.pcx", &kept));
    EXPECT_EQ(BorderShare(kept, 0, 20), 1.0);
    EXPECT_LT(BorderShare(kept, 20, 420), 0.05);
    // Below the view the strip (the border round the hearts), then the status panel.
    EXPECT_GT(BorderShare(kept, 420, 440), 0.8);
    EXPECT_EQ(BorderShare(kept, 441, 480), 0.0);
    EXPECT_EQ(Setting("Master Volume"), "86");
}

// The controls dialog's Keyboard button opens the keyboard driver's screen: "Move Forward"
// gets U in place of Up, the screen's Done stores it, and at the next start U walks forward.
TEST_F(DuwinSettings, TheKeyboardButtonRebindsAKeyThatTheNextStartUses)
{
    const std::string popup = "Popup menu opened", inControls = "Opened dialog <NC1.PCX>",
                      inKeys = "Keyboard: choose an action",
                      waiting = "Keyboard: waiting for the key of Move Forward",
                      changed = "Keyboard: Move Forward is now", done = "Closed dialog <NC1.PCX>";
    constexpr int U = 22;
    std::string s = KeyAt(1000, ESC);
    s += KeyAt(100, DOWN, popup, true) + KeyAt(300, DOWN, popup, true) +
         KeyAt(500, DOWN, popup, true) + KeyAt(700, ENTER, popup); // "Options"
    // From the view size past the mouse's button to the keyboard's.
    s +=
        KeyAt(800, TAB, inControls) + KeyAt(1000, TAB, inControls) + KeyAt(1200, ENTER, inControls);
    s += KeyAt(500, TAB, inKeys) + KeyAt(700, ENTER, inKeys); // the first action, "Change"
    s += KeyAt(500, U, waiting);
    // Back in the list: past Change and Cancel to Done; then the controls dialog's Cancel.
    s += KeyAt(500, TAB, changed) + KeyAt(700, TAB, changed) + KeyAt(900, TAB, changed) +
         KeyAt(1100, ENTER, changed) + KeyAt(2000, ESC, changed);
    s += At(1000, done) + "close\n";
    fs::path dir = Folder("rebind", s);
    ASSERT_EQ(Run(dir), 0) << duwintest::ReadFile(dir / "stderr.txt");
    const std::string log = duwintest::ReadFile(dir / "du.out");
    ASSERT_NE(log.find(changed + " U;W"), std::string::npos) << log;
    EXPECT_NE(log.find(done), std::string::npos) << log;
    EXPECT_EQ(Setting("Move Forward"), "U;W");

    // The next start: standing still changes next to nothing, holding U walks.
    std::string walk = ShotAt(2000) + ShotAt(3000) + At(3200) + "keydown 22\n" + At(4200) +
                       "keyup 22\n" + ShotAt(5000) + At(6000) + "close\n";
    fs::path again = Folder("walk", walk);
    ASSERT_EQ(Run(again), 0);
    Shot before, still, walked;
    ASSERT_TRUE(ReadPcx(again / "demo0.pcx", &before));
    ASSERT_TRUE(ReadPcx(again / "demo1.pcx", &still));
    ASSERT_TRUE(ReadPcx(again / "demo2.pcx", &walked));
    auto differ = [](const Shot& a, const Shot& b)
    {
        long n = 0;
        for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
        return double(n) / double(a.pixels.size());
    };
    EXPECT_GT(differ(still, walked), 0.05);
    EXPECT_GT(differ(still, walked), 5 * differ(before, still));
    EXPECT_EQ(Setting("Move Forward"), "U;W");
}
} // namespace
