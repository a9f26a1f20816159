// Plays the demo level with the built game program, headless, each run in a folder of its own:
// the scripted keys drive the game and its debug key takes screenshots, which are read back to
// see what the player saw (the view of the level in the view box, the border around it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "duwin_fixture.h"
#include "tools/mkdemo/demo_border.h"
#include "tools/mkdemo/demo_hud.h"
#include "tools/mkdemo/demo_level.h"

namespace fs = std::filesystem;

namespace
{
using duwintest::ReadPcx;
using duwintest::Shot;

// The border picture's pixel at a screen point (the demo's BORDER.PCX tiled from the corner).
uint8_t BorderPixel(int x, int y)
{
    return demoborder::ScreenPixel(x, y);
}

// The fraction of the pixels of a screen band that are the border's.
double BorderShare(const Shot& s, int top, int bottom)
{
    long match = 0, all = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < s.width; ++x, ++all) match += s.at(x, y) == BorderPixel(x, y);
    return all ? double(match) / double(all) : 0.0;
}

// The fraction of the pixels of a screen band that are the status panel's plate.
double PanelShare(const Shot& s, int top, int bottom)
{
    long match = 0, all = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < s.width; ++x, ++all) match += s.at(x, y) == demohud::kPlate;
    return all ? double(match) / double(all) : 0.0;
}

// The hearts shown full and empty in the strip above the panel (the row's columns 480-600).
int Hearts(const Shot& s, uint8_t fill)
{
    int n = 0;
    for (int y = 420; y < 440; ++y)
        for (int x = 480; x < 600; ++x) n += s.at(x, y) == fill;
    return n;
}

class DuwinPlay : public ::testing::Test
{
  protected:
    void SetUp() override { root = TestFolder("play"); }
    void TearDown() override { fs::remove_all(root); }

    fs::path Folder(const std::string& name, const std::string& script)
    {
        fs::path dir = root / name;
        // The mouse comes through its input driver, found in the working folder.
        duwintest::MakeRunFolder(dir, {"zavmouse.dll"});
        // A run whose game never gets to play still ends, long before the test's time is up.
        std::ofstream(dir / "script.txt") << script << "120000 close\n";
        return dir;
    }

    // With `frameClock` the game's clock steps with its frames (the host's frame-stepped clock).
    int Run(const fs::path& dir, const std::vector<std::string>& args, bool frameClock = false)
    {
        return duwintest::WaitDuwin(
            duwintest::StartDuwin(dir, root / "registry.txt", dir / "script.txt", args, nullptr,
                                  frameClock ? duwintest::kFrameClockMs : 0));
    }

    static std::string Read(const fs::path& path) { return duwintest::ReadFile(path); }

    std::string Setting(const std::string& name)
    {
        const std::string all = Read(root / "registry.txt");
        const std::string key = "\"" + name + "\"=\"";
        const size_t at = all.find(key);
        if (at == std::string::npos) return "<missing>";
        const size_t from = at + key.size();
        return all.substr(from, all.find('"', from) - from);
    }

    fs::path root;
};

// The key of a script line `ms` milliseconds after the game's first frame: however long the
// start takes on a loaded machine, the player is in the level by then.
// With `after`, the frame is the first one after the first log line holding that text.
std::string At(int ms, const std::string& after = "")
{
    return (after.empty() ? "" : "after \"" + after + "\" ") + "frame 1 " + std::to_string(ms) +
           " ";
}

// The screenshot key (Ctrl+F10 with "dev") at a time, as lines of an input script.
std::string ShotAt(int ms, const std::string& after = "")
{
    return At(ms, after) + "keydown 29\n" + At(ms + 20, after) + "keydown 68\n" +
           At(ms + 40, after) + "keyup 68\n" + At(ms + 60, after) + "keyup 29\n";
}

std::string CloseAt(int ms, const std::string& after = "")
{
    return At(ms, after) + "close\n";
}

// The same keyed to the level's frames alone, for taps that must each be seen: a key goes down
// in one frame and up two frames later, whatever the machine's speed.
std::string KeyAtFrame(int frame, int code)
{
    return "frame " + std::to_string(frame) + " keydown " + std::to_string(code) + "\nframe " +
           std::to_string(frame + 2) + " keyup " + std::to_string(code) + "\n";
}

std::string ShotAtFrame(int frame)
{
    std::string out;
    const char* steps[] = {"keydown 29", "keydown 68", "keyup 68", "keyup 29"};
    for (int i = 0; i < 4; ++i) out += "frame " + std::to_string(frame + i) + " " + steps[i] + "\n";
    return out;
}

const std::vector<std::string> kPlay = {"-df", "-dev", "x", "-level", "demo.lvt"};

// The level starts through the local host, the player is placed at the start and every frame
// draws its view: the load screen came and went, and the picture holds the room's walls,
// floor and ceiling in many colours over the view box, with the status panel below it.
TEST_F(DuwinPlay, TheViewOfTheStartRoomIsDrawnInTheViewBox)
{
    fs::path dir = Folder("view", ShotAt(2000) + CloseAt(3000));
    ASSERT_EQ(Run(dir, kPlay), 0) << Read(dir / "stderr.txt");
    const std::string log = Read(dir / "du.out");
    EXPECT_NE(log.find("Loading level file <demo.lvt>\n"), std::string::npos);
    EXPECT_NE(log.find("Loading inf file <demo.inf>\n"), std::string::npos);
    EXPECT_EQ(log.find("Unable to open the load screen!"), std::string::npos);
    Shot s;
    ASSERT_TRUE(ReadPcx(dir / "demo0.pcx", &s)) << log;
    ASSERT_EQ(s.width, 640);
    ASSERT_EQ(s.height, 480);
    // View box 14: the whole width, 440 rows from the top; the border below.
    std::set<uint8_t> view, ceiling, floor;
    for (int y = 0; y < 440; ++y)
        for (int x = 0; x < 640; ++x) view.insert(s.at(x, y));
    for (int x = 0; x < 640; ++x)
    {
        ceiling.insert(s.at(x, 5));
        floor.insert(s.at(x, 430));
    }
    EXPECT_GT(view.size(), 12u);
    EXPECT_GT(ceiling.size(), 3u);
    EXPECT_GT(floor.size(), 3u);
    EXPECT_LT(BorderShare(s, 0, 440), 0.05);
    // Below it the status panel, and above the panel the hearts of the full health: nine full
    // and the last one empty.
    EXPECT_GT(PanelShare(s, 441, 480), 0.7);
    EXPECT_EQ(BorderShare(s, 441, 480), 0.0);
    const int full = Hearts(s, demohud::kHeartFull), empty = Hearts(s, demohud::kHeartEmpty);
    EXPECT_GT(full, 8 * empty) << full << " " << empty;
    EXPECT_GT(empty, 0);
    // The ceiling's and the floor's colours are not the same surface.
    int differ = 0;
    for (int x = 0; x < 640; ++x) differ += s.at(x, 5) != s.at(x, 430);
    EXPECT_GT(differ, 500);
    // The key on the floor ahead to the right is a sprite in the gold ramp of the level palette
    // (entries 192-207), which nothing else in the room below the horizon uses (the panel's
    // gold edge lies over the view's last row).
    int gold = 0, goldRight = 0;
    for (int y = 300; y < 439; ++y)
        for (int x = 0; x < 640; ++x)
            if (s.at(x, y) >= 192 && s.at(x, y) <= 207)
            {
                ++gold;
                goldRight += x > 320;
            }
    EXPECT_GT(gold, 50);
    EXPECT_EQ(goldRight, gold);
}

// The map key (Tab) shows the automap over the view: the start room's walls in white, the
// player's arrow in yellow at the middle of the view; a second press takes it down.
TEST_F(DuwinPlay, TheMapKeyShowsTheAutomapOfTheWallsSeen)
{
    fs::path dir = Folder("map", KeyAtFrame(45, 15) + ShotAtFrame(75) + KeyAtFrame(105, 15) +
                                     ShotAtFrame(135) + "frame 165 close\n");
    ASSERT_EQ(Run(dir, kPlay), 0) << Read(dir / "stderr.txt");
    const std::string log = Read(dir / "du.out");
    Shot map, after;
    ASSERT_TRUE(ReadPcx(dir / "demo0.pcx", &map)) << log;
    ASSERT_TRUE(ReadPcx(dir / "demo1.pcx", &after)) << log;
    auto count = [](const Shot& s, uint8_t colour, int x0, int y0, int x1, int y1)
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += s.at(x, y) == colour;
        return n;
    };
    // The fixed colours 15 (white) and 14 (yellow) are no texture's: only the map draws them
    // (and the message lines at the top, the map's secrets line among them).
    EXPECT_GT(count(map, 15, 0, 40, 640, 440), 100);
    EXPECT_GT(count(map, 14, 280, 180, 360, 260), 5);
    EXPECT_EQ(count(after, 15, 0, 40, 640, 440), 0);
    EXPECT_EQ(count(after, 14, 280, 180, 360, 260), 0);
}

// The minus key shrinks the view box a size at a time and the plus key grows it, the border
// filling what the view and the status panel leave; the full-screen size hides the panel; the
// size is kept in the settings and the next run starts with it.
TEST_F(DuwinPlay, ViewBoxKeysShrinkAndGrowTheViewAndTheSizeIsKept)
{
    // Counted in frames, so that each press is seen on its own however slow the frames come.
    std::string script = ShotAtFrame(60);
    for (int i = 0; i < 4; ++i) script += KeyAtFrame(90 + 8 * i, 12); // 14 -> 10
    script += ShotAtFrame(150);
    for (int i = 0; i < 9; ++i) script += KeyAtFrame(180 + 8 * i, 13); // 10 -> 16, then no more
    script += ShotAtFrame(270) + "frame 300 close\n";
    fs::path dir = Folder("box", script);
    ASSERT_EQ(Run(dir, kPlay), 0) << Read(dir / "stderr.txt");
    Shot start, small, full;
    ASSERT_TRUE(ReadPcx(dir / "demo0.pcx", &start)) << Read(dir / "du.out");
    ASSERT_TRUE(ReadPcx(dir / "demo1.pcx", &small));
    ASSERT_TRUE(ReadPcx(dir / "demo2.pcx", &full));
    // Size 10: rows 80 to 359 of the whole width (0.1666667 and 0.5833333 of 480).
    // The border stops at the strip above the panel, which both sizes show.
    EXPECT_EQ(BorderShare(small, 0, 80), 1.0);
    EXPECT_LT(BorderShare(small, 80, 360), 0.05);
    EXPECT_EQ(BorderShare(small, 360, 420), 1.0);
    EXPECT_GT(PanelShare(small, 441, 480), 0.7);
    EXPECT_GT(PanelShare(start, 441, 480), 0.7);
    // Size 16: the view covers the screen, the panel is hidden.
    EXPECT_LT(BorderShare(full, 0, 480), 0.05);
    EXPECT_LT(PanelShare(full, 441, 480), 0.05);
    EXPECT_EQ(Hearts(full, demohud::kHeartFull), 0);
    EXPECT_EQ(Setting("View Box"), "16");

    // The next start keeps it: no border at all from the first frame on.
    fs::path again = Folder("again", ShotAt(2000) + CloseAt(3000));
    ASSERT_EQ(Run(again, kPlay), 0);
    Shot kept;
    ASSERT_TRUE(ReadPcx(again / "demo0.pcx", &kept));
    EXPECT_LT(BorderShare(kept, 0, 480), 0.05);
}
// Under an open sky the view shows the sky above the walls: a level of one courtyard (low walls,
// a sky ceiling) written into the run folder, where the game finds loose files, with the demo
// archive's textures and palette.
TEST_F(DuwinPlay, TheSkyIsDrawnAboveTheWallsOfASkySector)
{
    demolevel::Builder b;
    b.name = "skyroom";
    const int wall = b.Texture("wall.pcx"), floor = b.Texture("floor.pcx"),
              sky = b.Texture("sky.pcx");
    demolevel::Sector& yard = b.Add(1, "yard", {{0, 0}, {0, 60}, {60, 60}, {60, 0}}, wall);
    yard.floorTex = floor;
    yard.ceilingTex = sky;
    yard.ceilingY = 10;
    yard.flags = demolevel::SKY;
    b.objects = {{"player", 1, 1, 30, 0, 30, 0, 0, 0xFFC00000u}};
    const demolevel::Files files = b.Write();
    fs::path dir = Folder("sky", ShotAt(2000) + CloseAt(3000));
    std::ofstream(dir / "skyroom.lvt") << files.lvt;
    std::ofstream(dir / "skyroom.obt") << files.obt;
    ASSERT_EQ(Run(dir, {"-df", "-dev", "x", "-level", "skyroom.lvt"}), 0)
        << Read(dir / "stderr.txt");
    Shot s;
    ASSERT_TRUE(ReadPcx(dir / "skyro0.pcx", &s)) << Read(dir / "du.out");
    // The top rows are the sky's blues (the sky ramp, entries 208-223) with a few grey clouds; the
    // rows just above the border are the floor's.
    long blue = 0, all = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 640; ++x, ++all) blue += s.at(x, y) >= 208 && s.at(x, y) <= 223;
    EXPECT_GT(double(blue) / double(all), 0.6);
    long floorSky = 0;
    for (int x = 0; x < 640; ++x) floorSky += s.at(x, 430) >= 208 && s.at(x, 430) <= 223;
    EXPECT_EQ(floorSky, 0);
}

// A story of the same level twice: walking into the exit room ends the first, which unloads it,
// and the story starts it again with the player back at the start. The sanitizer build of the
// program ends with its leak check, so a start after an unload that left anything behind fails
// the run's exit status.
TEST_F(DuwinPlay, AnEndedLevelIsUnloadedAndTheNextStartDrawsItAgain)
{
    demolevel::Builder b;
    b.name = "tworoom";
    const int wall = b.Texture("wall.pcx"), floor = b.Texture("floor.pcx"),
              ceil = b.Texture("ceil.pcx"), door = b.Texture("door.pcx");
    demolevel::Sector& start = b.Add(1, "start", {{0, 0}, {0, 20}, {20, 20}, {20, 0}}, wall);
    start.floorTex = floor;
    start.ceilingTex = ceil;
    demolevel::Sector& exit = b.Add(2, "exit", {{0, 20}, {0, 30}, {20, 30}, {20, 20}}, door);
    exit.floorTex = floor;
    exit.ceilingTex = ceil;
    b.Join();
    b.objects = {{"player", 1, 1, 10, 0, 5, 0, 0, 0xFFC00000u}};
    const demolevel::Files files = b.Write();
    // The second start's picture is keyed to the first level's end (its triggers close), so its
    // load takes what time it takes.
    const std::string ended = "Close: Trigger System";
    std::string script = ShotAt(2000) + At(2500) + "keydown 72 ext\n" + At(4500) +
                         "keyup 72 ext\n" + ShotAt(2000, ended) + CloseAt(3000, ended);
    fs::path dir = Folder("twice", script);
    std::ofstream(dir / "tworoom.lvt") << files.lvt;
    std::ofstream(dir / "tworoom.obt") << files.obt;
    std::ofstream(dir / "tworoom.inf") << "INF 1.0\nITEMS 1\nITEM: SECTOR NAME: exit\nSEQ\n"
                                          "  CLASS: TRIGGER\n    EVENT_MASK: 4\n"
                                          "    MESSAGE: END_LEVEL\nSEQEND\n";
    std::ofstream(dir / "twice.rcp")
        << "RCP 1.0\nNAME: Twice\nSTORY:\nBEGIN\n LEVEL: tworoom 1\n LEVEL: tworoom 1\nEND\n";
    ASSERT_EQ(Run(dir, {"-df", "-dev", "x", "-rcp", "twice.rcp"}), 0) << Read(dir / "stderr.txt");
    const std::string log = Read(dir / "du.out");
    const size_t first = log.find("Loading level file <tworoom.lvt>\n");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("Loading level file <tworoom.lvt>\n", first + 1), std::string::npos);
    Shot before, after;
    std::string names;
    for (const auto& e : fs::directory_iterator(dir)) names += e.path().filename().string() + " ";
    ASSERT_TRUE(ReadPcx(dir / "tworo0.pcx", &before)) << names << log;
    ASSERT_TRUE(ReadPcx(dir / "tworo1.pcx", &after));
    // Back at the start, looking at the same room (the door of the exit ahead).
    long differ = 0;
    for (size_t i = 0; i < before.pixels.size(); ++i) differ += before.pixels[i] != after.pixels[i];
    EXPECT_LT(double(differ) / double(before.pixels.size()), 0.05);
}

// The run command's headless walk (tools/run/walk.txt): through the main menu into the level,
// through the door into the hall and a
// turn towards the lift; its screenshot shows the level in many colours of several surfaces, not
// one texture filling the view.
TEST_F(DuwinPlay, TheRunCommandsWalkEndsLookingAlongTheHall)
{
    std::ifstream in(std::string(DUSTREL_TEST_DATA) + "/../../tools/run/walk.txt");
    std::stringstream script;
    script << in.rdbuf();
    ASSERT_FALSE(script.str().empty());
    fs::path dir = Folder("walk", script.str());
    // The walk starts at the main menu (two screenshots there) and starts the demo from it.
    ASSERT_EQ(Run(dir, {"-df", "-dev", "walk"}), 0) << Read(dir / "stderr.txt");
    Shot s;
    ASSERT_TRUE(ReadPcx(dir / "demo2.pcx", &s)) << Read(dir / "du.out");
    std::set<int> ramps;
    std::vector<long> counts(256, 0);
    for (int y = 0; y < 440; ++y)
        for (int x = 0; x < 640; ++x)
        {
            const uint8_t c = s.at(x, y);
            ++counts[c];
            if (c >= 16) ramps.insert((c - 16) / 16);
        }
    EXPECT_GE(ramps.size(), 4u); // bricks, the grey floor, the lift's steel and its gold stripes
    for (long n : counts) EXPECT_LT(double(n) / (640.0 * 440.0), 0.3);
    EXPECT_GT(PanelShare(s, 441, 480), 0.7);
}

// Moving the mouse sideways turns the player through the mouse input driver and the control
// record: the start room seen after the move is another picture, and moving it back turns back.
TEST_F(DuwinPlay, TheMouseTurnsTheView)
{
    std::string script = At(2000) + "mouse 320 240\n" + ShotAt(3000);
    for (int i = 1; i <= 8; ++i)
        script += At(3500 + 100 * i) + "mouse " + std::to_string(320 + 20 * i) + " 240\n";
    script += ShotAt(6000);
    for (int i = 1; i <= 8; ++i)
        script += At(6500 + 100 * i) + "mouse " + std::to_string(480 - 20 * i) + " 240\n";
    script += ShotAt(9000) + CloseAt(10000);
    fs::path dir = Folder("mouse", script);
    ASSERT_EQ(Run(dir, kPlay), 0) << Read(dir / "stderr.txt");
    Shot ahead, turned, back;
    ASSERT_TRUE(ReadPcx(dir / "demo0.pcx", &ahead)) << Read(dir / "du.out");
    ASSERT_TRUE(ReadPcx(dir / "demo1.pcx", &turned));
    ASSERT_TRUE(ReadPcx(dir / "demo2.pcx", &back));
    auto differ = [](const Shot& a, const Shot& b)
    {
        long n = 0;
        for (size_t i = 0; i < a.pixels.size(); ++i) n += a.pixels[i] != b.pixels[i];
        return double(n) / double(a.pixels.size());
    };
    EXPECT_GT(differ(ahead, turned), 0.3);
    EXPECT_LT(differ(ahead, back), differ(ahead, turned));
}
} // namespace

// A cheat code typed in play (O, L, then the code) shows its message line at the top of the
// screen: the rows of the first line change between a screenshot before and one after it.
TEST_F(DuwinPlay, ATypedCheatCodeShowsItsMessageLine)
{
    // Counted in frames: each key of the code goes down and up in frames of its own, so the
    // entry sees every one however slow the frames come.
    std::string script = ShotAtFrame(30);
    // O, L, then "dzrail": not on a rail, so its only effect is the line "Off the rail".
    const int keys[] = {24, 38, 32, 44, 19, 30, 23, 38};
    for (size_t i = 0; i < std::size(keys); ++i) script += KeyAtFrame(40 + 4 * int(i), keys[i]);
    script += ShotAtFrame(80) + "frame 90 close\n";
    fs::path dir = Folder("cheat", script);
    // On the frame-stepped clock the hall's enemies move as far between the two pictures in
    // every build, however fast its frames come.
    ASSERT_EQ(Run(dir, kPlay, true), 0) << Read(dir / "stderr.txt");
    Shot before, after;
    ASSERT_TRUE(ReadPcx(dir / "demo0.pcx", &before)) << Read(dir / "du.out");
    ASSERT_TRUE(ReadPcx(dir / "demo1.pcx", &after));
    ASSERT_EQ(before.width, after.width);
    // What is drawn at the bottom centre of the view (rows 420 to 439, columns 256 to 383) goes
    // on by the clock, so which of its pictures each shot shows depends on the time between them.
    auto animated = [](int x, int y) { return y >= 420 && y < 440 && x >= 256 && x < 384; };
    auto changed = [&](int top, int bottom)
    {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < before.width; ++x)
                n += !animated(x, y) && before.at(x, y) != after.at(x, y);
        return n;
    };
    EXPECT_GT(changed(4, 16), 40) << Read(dir / "du.out");
    // Below the message lines the picture is the same.
    EXPECT_EQ(changed(200, 480), 0) << "rows 200-299 " << changed(200, 300) << ", 300-439 "
                                    << changed(300, 440) << ", the panel " << changed(440, 480);
}

namespace
{
// The palette ramp of a level colour (the demo's ramps of 16 shades from entry 16), -1 below.
int Ramp(uint8_t c)
{
    return c >= 16 ? (c - 16) / 16 : -1;
}

// Pixels of one ramp in the weapon's column at the bottom of the view.
int WeaponPixels(const Shot& s, int ramp)
{
    int n = 0;
    for (int y = 390; y < 440; ++y)
        for (int x = 290; x < 350; ++x) n += Ramp(s.at(x, y)) == ramp;
    return n;
}
} // namespace

// The player walks forward over the pistol on the start room's floor and takes it, selects it
// with "2", and the weapon in hand is the pistol's steel and wood where the fist's skin was.
TEST_F(DuwinPlay, WalkingOverThePistolTakesItAndTheWeaponInHandIsThePistol)
{
    // The pistol's item is loaded at start for the enemies' weapons, so no line marks the
    // pickup: the steps after the walk are timed from the level's line.
    const std::string level = "Loading inf file <demo.inf>";
    const std::string script = ShotAt(1000, level) + At(1500, level) + "keydown 72 ext\n" +
                               At(2300, level) + "keyup 72 ext\n" + At(2600, level) +
                               "keydown 3\n" + At(2650, level) + "keyup 3\n" + ShotAt(4200, level) +
                               CloseAt(5200, level) + CloseAt(20000);
    fs::path dir = Folder("pistol", script);
    ASSERT_EQ(Run(dir, kPlay), 0) << Read(dir / "stderr.txt");
    const std::string log = Read(dir / "du.out");
    Shot fist, gun;
    ASSERT_TRUE(ReadPcx(dir / "demo0.pcx", &fist)) << log;
    ASSERT_TRUE(ReadPcx(dir / "demo1.pcx", &gun)) << log;
    constexpr int kWood = 8, kSkin = 9, kSteel = 13; // the demo palette's ramps
    EXPECT_GT(WeaponPixels(fist, kSkin), 100);       // (the pistol lies ahead on the floor there)
    EXPECT_GT(WeaponPixels(gun, kSteel), 100);
    EXPECT_GT(WeaponPixels(gun, kWood) + WeaponPixels(gun, kSteel), 300);
    EXPECT_LT(WeaponPixels(gun, kSkin), 20);
}
