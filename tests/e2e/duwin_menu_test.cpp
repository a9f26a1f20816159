// The built program started without a level opens the main menu over its picture: headless, an
// input script moves over the hot spots, opens the quit popup and declines it, starts a new game
// and the demo level loads; another run accepts the quit popup and the program ends by itself.
// The screenshots (the debug key with "-dev") are read back.
//
// The host's input script is timed in milliseconds after the window opens, not by frames or
// logged events, so the steps are spaced generously (seconds) for loaded machines.
#include <gtest/gtest.h>

#include <chrono>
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

// Ctrl+F10 at `ms`. A click takes effect once the mouse is in use again (keys turn the
// keyboard mode on), so each click below is preceded by a move and held a while.
std::string Screenshot(int ms)
{
    return std::to_string(ms) + " keydown 29\n" + std::to_string(ms + 20) + " keydown 68\n" +
           std::to_string(ms + 60) + " keyup 68\n" + std::to_string(ms + 80) + " keyup 29\n";
}
std::string Click(int ms, int x, int y)
{
    return std::to_string(ms) + " mouse " + std::to_string(x) + " " + std::to_string(y) + "\n" +
           std::to_string(ms + 400) + " lbutton down\n" + std::to_string(ms + 800) +
           " lbutton up\n";
}

TEST_F(DuwinMenu, TheMenuLightsItsHotSpotsAsksBeforeQuittingAndStartsTheDemo)
{
    std::string script;
    // Over each of the six hot spots in turn, ending on Quit.
    const int spots[6][2] = {{200, 180}, {200, 270}, {200, 360}, {60, 427}, {210, 427}, {350, 427}};
    for (int i = 0; i < 6; ++i)
        script += std::to_string(8000 + 500 * i) + " mouse " + std::to_string(spots[i][0]) + " " +
                  std::to_string(spots[i][1]) + "\n";
    script += Screenshot(12000); // 0.pcx: Quit lit
    // A key turns the keyboard mode on: the mouse moves first, so that its click counts.
    script += "13000 mouse 356 432\n14000 lbutton down\n14500 lbutton up\n"; // the quit popup
    script += Screenshot(18000);                                             // 1.pcx: the popup
    script += "20000 keydown 80 ext\n20050 keyup 80 ext\n"; // its second item: stay
    script += "21000 keydown 28\n21050 keyup 28\n";
    script += Screenshot(25000);      // 2.pcx: the menu again
    script += Click(27000, 200, 180); // New game
    script += Click(31000, 400, 270); // Medium: the demo's one story
    script += Screenshot(42000);      // demo3.pcx: in the level
    script += "44000 close\n";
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
    // Enter every few seconds over Quit: the first that comes while the main screen is up opens
    // the popup, the next takes its first item, whenever the program is ready for them.
    std::string script = "8000 mouse 350 427\n";
    for (int ms = 12000; ms <= 80000; ms += 4000)
        script += std::to_string(ms) + " keydown 28\n" + std::to_string(ms + 50) + " keyup 28\n";
    script += "150000 close\n";
    const fs::path dir = Folder("quit", script);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(dir), 0);
    // Well before the scripted close: the popup's first item quit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(130));
    const std::string log = duwintest::ReadFile(dir / "du.out");
    EXPECT_NE(log.find("Shutdown: IFace System.\n"), std::string::npos);
    EXPECT_EQ(log.find("LOADING LEVEL"), std::string::npos);
}
} // namespace
