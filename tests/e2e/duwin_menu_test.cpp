// The built program started without a level opens the main menu over its picture: headless, an
// input script moves over the hot spots, opens the quit popup and declines it, starts a new game
// and the demo level loads; another run accepts the quit popup and the program ends by itself.
// The screenshots (the debug key with "-dev") are read back.
//
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "duwin_fixture.h"

namespace fs = std::filesystem;

namespace
{
struct Shot
{
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    bool ok = false;
    uint8_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    // The distinct colours inside a rectangle.
    std::set<uint8_t> Colours(int x0, int y0, int x1, int y1) const
    {
        std::set<uint8_t> seen;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) seen.insert(At(x, y));
        return seen;
    }
    int Count(int x0, int y0, int x1, int y1, int first, int last) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += At(x, y) >= first && At(x, y) <= last;
        return n;
    }
};

// An 8-bit run-length PCX as the screenshot key writes it.
Shot ReadPcx(const fs::path& path)
{
    Shot s;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 128 + 769) return s;
    auto u16 = [&](size_t at) { return int(d[at] | (d[at + 1] << 8)); };
    s.width = u16(8) - u16(4) + 1;
    s.height = u16(10) - u16(6) + 1;
    const int pitch = u16(66);
    size_t at = 128;
    for (int y = 0; y < s.height; ++y)
    {
        std::vector<uint8_t> row;
        while (int(row.size()) < pitch && at < d.size())
        {
            const uint8_t b = d[at++];
            if (b >= 0xC0 && at < d.size())
                row.insert(row.end(), size_t(b & 0x3F), d[at++]);
            else
                row.push_back(b);
        }
        row.resize(size_t(pitch));
        s.pixels.insert(s.pixels.end(), row.begin(), row.begin() + s.width);
    }
    s.ok = s.width == 640 && s.height == 480;
    return s;
}

class DuwinMenu : public ::testing::Test
{
  protected:
    void SetUp() override { root = TestFolder("e2e-menu"); }
    void TearDown() override { fs::remove_all(root); }
    fs::path Folder(const std::string& name, const std::string& script)
    {
        fs::path dir = root / name;
        duwintest::MakeRunFolder(dir, {});
        std::ofstream(dir / "script.txt") << script;
        return dir;
    }
    int Run(const fs::path& dir)
    {
        const pid_t pid = duwintest::StartDuwin(dir, root / "registry.txt", dir / "script.txt",
                                                {"-df", "-dev", "menu"});
        return duwintest::WaitDuwin(pid);
    }
    fs::path root;
};

// Every step waits for the log line of the screen, popup or level it is meant for (the menus
// say when they have read their keys and when a choice leaves them), then a few hundred ms;
// so a slow machine runs the steps as a fast one does. The screens run no game frames.
std::string At(const std::string& after, int ms)
{
    return "after \"" + after + "\" " + std::to_string(ms) + " ";
}

// Ctrl+F10.
std::string Screenshot(const std::string& after, int ms)
{
    return At(after, ms) + "keydown 29\n" + At(after, ms + 20) + "keydown 68\n" +
           At(after, ms + 60) + "keyup 68\n" + At(after, ms + 80) + "keyup 29\n";
}

std::string Key(const std::string& after, int ms, int code, bool extended = false)
{
    const std::string ext = extended ? " ext" : "";
    return At(after, ms) + "keydown " + std::to_string(code) + ext + "\n" + At(after, ms + 50) +
           "keyup " + std::to_string(code) + ext + "\n";
}

// A click on a screen's hot spot: a move first (a key turns the keyboard mode on, and a click
// takes effect once the mouse is in use again), the button held until the screen says the
// choice left it, so that no pass of the screen can miss it.
std::string Click(const std::string& after, int ms, int x, int y, const std::string& chosen)
{
    return At(after, ms) + "mouse " + std::to_string(x) + " " + std::to_string(y) + "\n" +
           At(after, ms + 400) + "lbutton down\n" + At(chosen, 100) + "lbutton up\n";
}

// The log lines the steps wait for.
const std::string kMenu = "Opened screen <NMM.PCX> (hot spot 0)";
const std::string kQuitChosen = "Closed screen <NMM.PCX> (hot spot 5)";
const std::string kPopup = "Popup menu opened";
const std::string kPopupDone = "Popup menu closed";
const std::string kMenuAgain = "Opened screen <NMM.PCX> (hot spot 5)";
const std::string kNewGameChosen = "Closed screen <NMM.PCX> (hot spot 0)";
const std::string kDifficulty = "Opened screen <MD220c.PCX>";
const std::string kMediumChosen = "Closed screen <MD220c.PCX> (hot spot 1)";
const std::string kLevel = "LOADING LEVEL: demo.lvt";

TEST_F(DuwinMenu, TheMenuLightsItsHotSpotsAsksBeforeQuittingAndStartsTheDemo)
{
    std::string script;
    // Over each of the six hot spots in turn, ending on Quit.
    const int spots[6][2] = {{200, 180}, {200, 270}, {200, 360}, {60, 427}, {210, 427}, {350, 427}};
    for (int i = 0; i < 6; ++i)
        script += At(kMenu, 300 + 300 * i) + "mouse " + std::to_string(spots[i][0]) + " " +
                  std::to_string(spots[i][1]) + "\n";
    script += Screenshot(kMenu, 3000);                   // 0.pcx: Quit lit
    script += Click(kMenu, 4000, 356, 432, kQuitChosen); // the quit popup
    script += Screenshot(kPopup, 800);                   // 1.pcx: the popup
    script += Key(kPopup, 1500, 80, true);               // its second item: stay
    script += Key(kPopup, 2000, 28);
    script += Screenshot(kMenuAgain, 800);                       // 2.pcx: the menu again
    script += Click(kMenuAgain, 1500, 200, 180, kNewGameChosen); // New game
    script += Click(kDifficulty, 500, 400, 270, kMediumChosen);  // Medium: the demo's story
    script += "after \"" + kLevel + "\" frame 20 keydown 29\n";  // demo3.pcx: in the level
    script += "after \"" + kLevel + "\" frame 21 keydown 68\n";
    script += "after \"" + kLevel + "\" frame 23 keyup 68\n";
    script += "after \"" + kLevel + "\" frame 24 keyup 29\n";
    script += "after \"" + kLevel + "\" frame 30 close\n";
    // A run that never gets to the level still ends.
    script += "200000 close\n";
    const fs::path dir = Folder("walk", script);
    EXPECT_EQ(Run(dir), 0);
    const std::string log = duwintest::ReadFile(dir / "du.out");
    EXPECT_EQ(log.find("IFACE: Unable to read Main Menu PCX!"), std::string::npos);
    EXPECT_NE(log.find("LOADING LEVEL: demo.lvt"), std::string::npos) << log;
    EXPECT_EQ(log.find("refused"), std::string::npos); // the demo's table is whole
    // Every picture, costume and sound the menus and the level ask for is in the demo.
    EXPECT_EQ(log.find("Error loading resource"), std::string::npos) << log;

    const Shot menu = ReadPcx(dir / "0.pcx");
    ASSERT_TRUE(menu.ok);
    EXPECT_GT(menu.Colours(0, 0, 640, 480).size(), 20u); // the picture, not a blank screen
    // Quit is lit: its text is on the highlight ramp, the others on the normal one.
    EXPECT_GT(menu.Count(310, 408, 391, 447, 228, 235), 50);
    EXPECT_EQ(menu.Count(135, 408, 291, 447, 228, 235), 0);
    EXPECT_GT(menu.Count(135, 408, 291, 447, 220, 227), 50);

    const Shot popup = ReadPcx(dir / "1.pcx");
    ASSERT_TRUE(popup.ok);
    EXPECT_GT(popup.Colours(0, 0, 640, 480).size(), 10u);
    // The popup's lines in the middle of the screen, over the darkened menu.
    EXPECT_GT(popup.Count(150, 190, 490, 290, 220, 235), 200);
    EXPECT_NE(popup.pixels, menu.pixels);

    const Shot again = ReadPcx(dir / "2.pcx");
    ASSERT_TRUE(again.ok);
    EXPECT_EQ(again.Count(150, 225, 490, 240, 228, 235), 0); // no popup any more
    EXPECT_GT(again.Count(0, 0, 640, 480, 220, 235), 1000);  // the menu's texts

    EXPECT_TRUE(fs::exists(dir / "demo3.pcx")) << log;
}

TEST_F(DuwinMenu, AcceptingTheQuitPopupEndsTheProgram)
{
    // Over Quit and Enter once the main screen is up; the popup's first item quits. The close
    // at the end only bounds a run that never gets there.
    std::string script = At(kMenu, 300) + "mouse 350 427\n";
    script += Key(kMenu, 1000, 28);
    script += Key(kPopup, 500, 28);
    script += "200000 close\n";
    const fs::path dir = Folder("quit", script);
    EXPECT_EQ(Run(dir), 0);
    const std::string log = duwintest::ReadFile(dir / "du.out");
    // Quit was chosen, the popup answered, and the program ended by itself before the close.
    const size_t chosen = log.find(kQuitChosen), done = log.find(kPopupDone),
                 shutdown = log.find("Shutdown: IFace System.\n");
    ASSERT_NE(chosen, std::string::npos) << log;
    ASSERT_NE(done, std::string::npos) << log;
    ASSERT_NE(shutdown, std::string::npos) << log;
    EXPECT_LT(chosen, done);
    EXPECT_LT(done, shutdown);
    EXPECT_EQ(log.find(kMenuAgain), std::string::npos) << log; // the menu did not come back
    EXPECT_EQ(log.find("LOADING LEVEL"), std::string::npos);
}
} // namespace
