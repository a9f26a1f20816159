// The demo level through the full-screen display drivers, headless: the 3D-card driver in its
// 16-bit mode with the overlay drawn through the frame-buffer lock, and the full-screen 8-bit
// driver whose presented pictures are the frames the software renderer drew. What was shown
// comes from the hosts' present log, one line per presented picture.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "duwin_fixture.h"

namespace fs = std::filesystem;

namespace
{
struct Present
{
    std::string kind; // "card" or "present"
    int width = 0, height = 0;
    std::string hash;
    std::string rest;
};

std::vector<Present> ReadPresents(const fs::path& path)
{
    std::vector<Present> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream s(line);
        Present p;
        std::string number, size;
        s >> p.kind >> number >> size >> p.hash >> p.rest;
        if (sscanf(size.c_str(), "%dx%d", &p.width, &p.height) == 2) out.push_back(p);
    }
    return out;
}

std::string Fnv(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(h));
    return text;
}

class DuwinDisplay : public ::testing::Test
{
  protected:
    void SetUp() override { root = TestFolder("display"); }
    void TearDown() override { fs::remove_all(root); }

    fs::path Folder(const std::string& name, const std::string& script, const std::string& patch)
    {
        fs::path dir = root / name;
        duwintest::MakeRunFolder(dir, {});
        std::ofstream(dir / "script.txt") << script;
        std::ofstream(dir / "regpatch.lst") << patch;
        return dir;
    }
    // Runs the program until `seen` holds (looked at as the present log grows) and then asks
    // it to end as the system would; the script's own close ends a run that never gets there.
    // With `frameClockMs` the game's clock steps with its frames.
    int RunUntil(const fs::path& dir, const std::vector<std::string>& args,
                 const std::function<bool()>& seen, int frameClockMs = 0)
    {
        const std::string log = (dir / "present.txt").string();
        setenv("DUSTREL_PRESENT_LOG", log.c_str(), 1);
        const pid_t pid = duwintest::StartDuwin(dir, root / "registry.txt", dir / "script.txt",
                                                args, nullptr, frameClockMs);
        unsetenv("DUSTREL_PRESENT_LOG");
        int status = 0;
        bool ended = false;
        // A run that neither ends nor gets there is killed after 280 s, and says so.
        for (int tenths = 0; !ended; ++tenths)
        {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended && (seen() || tenths >= 2800))
            {
                if (tenths >= 2800) ADD_FAILURE() << "duwin did not get there within 280 s";
                kill(pid, tenths >= 2800 ? SIGKILL : SIGTERM);
                waitpid(pid, &status, 0);
                ended = true;
            }
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    static std::string Read(const fs::path& path) { return duwintest::ReadFile(path); }

    fs::path root;
};

// Ctrl with a function key every 15 frames of the level from its second frame on (a key pressed
// before the level runs is not seen), then the close; counted in frames, so a slow start or a
// loaded machine runs the same keys. The close at 240 s ends a run whose level never runs.
std::string CtrlKeyEveryFifteenFrames(int code)
{
    std::string script;
    for (int frame = 2; frame < 1800; frame += 15)
        script += "frame " + std::to_string(frame) + " keydown 29\nframe " +
                  std::to_string(frame + 1) + " keydown " + std::to_string(code) + "\nframe " +
                  std::to_string(frame + 3) + " keyup " + std::to_string(code) + "\nframe " +
                  std::to_string(frame + 4) + " keyup 29\n";
    return script + "frame 1810 close\n240000 close\n";
}

// The pictures the card showed with something drawn in them.
int LitCardFrames(const fs::path& log)
{
    int lit = 0;
    for (const Present& p : ReadPresents(log)) lit += p.kind == "card" && atoi(p.rest.c_str()) > 0;
    return lit;
}

TEST_F(DuwinDisplay, TheThreeDCardDriverShowsTheOverlayThroughTheFrameBufferLock)
{
    // The settings choose the 3D-card driver; the debug overlay (Ctrl+F2 toggles it) is drawn
    // on the card (its text as glyph quads), lit even where the view would be dark.
    fs::path dir = Folder("card", CtrlKeyEveryFifteenFrames(60),
                          "card-1\n'A' 'Display Driver' 'zavglide.dll'\n");
    ASSERT_EQ(RunUntil(dir, {"-df", "-dev", "x", "-level", "demo.lvt"},
                       [&] { return LitCardFrames(dir / "present.txt") > 0; }),
              0)
        << Read(dir / "stderr.txt");
    const std::string log = Read(dir / "du.out");
    EXPECT_NE(log.find("zavglide.dll\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Startup: Display3D System (S) (Success)\n"), std::string::npos);
    EXPECT_EQ(log.find("3D failed"), std::string::npos);
    int card = 0, lit = 0;
    for (const Present& p : ReadPresents(dir / "present.txt"))
    {
        if (p.kind != "card") continue;
        ++card;
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 480);
        lit += atoi(p.rest.c_str()) > 0;
    }
    EXPECT_GT(card, 0) << Read(dir / "present.txt");
    EXPECT_GT(lit, 0) << Read(dir / "present.txt");
}

TEST_F(DuwinDisplay, TheFullScreenDriverPresentsTheFramesTheRendererDrew)
{
    // The full-screen driver is found in the run folder, named by the full-screen option.
    fs::path dir = Folder("full", CtrlKeyEveryFifteenFrames(68),
                          "full-1\n'A' 'Drivers Directory' '" + (root / "full").string() + "/'\n");
    fs::create_symlink(fs::path(DUSTREL_BIN_DIR) / "fullscreen" / "zavddraw.dll",
                       dir / "zavddraw.dll");
    // Until a second screenshot is written: the first one's frame was presented by then.
    auto shotShown = [&] { return fs::exists(dir / "demo1.pcx"); };
    ASSERT_EQ(RunUntil(dir, {"-df", "-dev", "x", "-fs", "-level", "demo.lvt"}, shotShown), 0)
        << Read(dir / "stderr.txt");
    const std::string log = Read(dir / "du.out");
    EXPECT_NE(log.find("Display driver: zavddraw.dll\n"), std::string::npos) << log;
    EXPECT_NE(log.find("zavddraw.dll\n"), std::string::npos);
    EXPECT_NE(log.find("Loading level file <demo.lvt>\n"), std::string::npos);
    EXPECT_EQ(log.find("refused"), std::string::npos);
    // The screenshot is the frame as the renderer drew it; the flip of that frame showed the
    // same pixels.
    duwintest::Shot shot;
    ASSERT_TRUE(duwintest::ReadPcx(dir / "demo0.pcx", &shot)) << log;
    ASSERT_EQ(shot.width, 640);
    ASSERT_EQ(shot.height, 480);
    const std::string frame = Fnv(shot.pixels);
    int shown = 0, presents = 0;
    for (const Present& p : ReadPresents(dir / "present.txt"))
    {
        if (p.kind != "present") continue;
        ++presents;
        EXPECT_EQ(p.width, 640);
        shown += p.hash == frame;
    }
    EXPECT_GT(presents, 0);
    EXPECT_GT(shown, 0) << frame << "\n" << Read(dir / "present.txt");
}

// Screenshots on the 3D card (bare rows of red, green and blue bytes): the start room drawn
// with its textures, and a message line (a typed cheat code's) drawn on the card as glyph
// quads over the view, in the rows of the first line.
TEST_F(DuwinDisplay, TheCardsScreenshotsShowTheRoomAndAMessageLineOfGlyphQuads)
{
    // Every wait counts frames of the level and the game's clock steps with them, so the entry
    // fade is over (by frame 60) and the hall's enemies have come as far at each picture in
    // every build, however fast the frames come; the second picture follows the code's last key
    // by a few frames, well within the five seconds its line stays.
    auto at = [](int frame)
    { return "after \"Loading level file <demo.lvt>\" frame " + std::to_string(frame) + " "; };
    auto shot = [&](int frame)
    {
        return at(frame) + "keydown 29\n" + at(frame + 1) + "keydown 68\n" + at(frame + 2) +
               "keyup 68\n" + at(frame + 3) + "keyup 29\n";
    };
    std::string script = shot(70);
    // O, L, then "dzrail": not on a rail, so its only effect is the line "Off the rail".
    const int keys[] = {24, 38, 32, 44, 19, 30, 23, 38};
    for (size_t i = 0; i < std::size(keys); ++i)
        script += at(80 + 2 * int(i)) + "keydown " + std::to_string(keys[i]) + "\n" +
                  at(81 + 2 * int(i)) + "keyup " + std::to_string(keys[i]) + "\n";
    script += shot(96) + "120000 close\n";
    fs::path dir = Folder("cardshot", script, "card-1\n'A' 'Display Driver' 'zavglide.dll'\n");
    // Until the second picture is written whole.
    auto written = [&]
    {
        std::error_code e;
        return fs::file_size(dir / "demo1.pcx", e) == size_t(640 * 480 * 3);
    };
    ASSERT_EQ(RunUntil(dir, {"-df", "-dev", "x", "-level", "demo.lvt"}, written,
                       duwintest::kFrameClockMs),
              0)
        << Read(dir / "stderr.txt");
    const std::string log = Read(dir / "du.out");
    ASSERT_EQ(log.find("3D failed"), std::string::npos) << log;
    const std::string before = Read(dir / "demo0.pcx"), after = Read(dir / "demo1.pcx");
    ASSERT_EQ(before.size(), size_t(640 * 480 * 3)) << log;
    ASSERT_EQ(after.size(), before.size());
    auto pixel = [](const std::string& rgb, int x, int y)
    {
        const size_t at = (size_t(y) * 640 + size_t(x)) * 3;
        return uint32_t(uint8_t(rgb[at])) << 16 | uint32_t(uint8_t(rgb[at + 1])) << 8 |
               uint32_t(uint8_t(rgb[at + 2]));
    };
    // The room: lit nearly everywhere, in many colours (textured walls, floor and ceiling).
    int lit = 0;
    std::set<uint32_t> colours;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
        {
            const uint32_t p = pixel(before, x, y);
            lit += p != 0;
            colours.insert(p);
        }
    EXPECT_GT(lit, 640 * 480 * 8 / 10);
    EXPECT_GT(colours.size(), 30u);
    auto changed = [&](int top, int bottom)
    {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 640; ++x) n += pixel(before, x, y) != pixel(after, x, y);
        return n;
    };
    const int line = changed(4, 16);
    EXPECT_GT(line, 40) << log;
    EXPECT_GT(line, 4 * changed(200, 212)); // the view itself stands still
}
} // namespace

namespace
{
// The card's screenshot of the demo level on each backend: turned by the mouse until the cursor
// meets the window's right edge (so the turn is the same however the frames come), the start
// room's crate stands at the right of the picture, its boards there and nowhere else. Every
// wait counts frames of the level, and the picture comes before the hall's enemies come by.
class DuwinCardShots : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override { root = TestFolder((std::string("cardshots_") + GetParam()).c_str()); }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

TEST_P(DuwinCardShots, TheCrateStandsInTheStartRoom)
{
    const bool gl = std::string(GetParam()) == "gl";
    auto at = [](int frame)
    { return "after \"Loading level file <demo.lvt>\" frame " + std::to_string(frame) + " "; };
    std::string script = at(4) + "mouse 320 240\n";
    for (int i = 1; i <= 8; ++i)
        script += at(4 + 2 * i) + "mouse " + std::to_string(320 + 40 * i) + " 240\n";
    script += at(24) + "keydown 29\n" + at(25) + "keydown 68\n" + at(26) + "keyup 68\n" + at(27) +
              "keyup 29\n120000 close\n";
    fs::path dir = root / "run";
    duwintest::MakeRunFolder(dir, {"zavmouse.dll"});
    std::ofstream(dir / "script.txt") << script;
    std::ofstream(dir / "regpatch.lst")
        << "card-1\n'A' 'Display Driver' 'zavglide.dll'\n'AGlide' 'Card Backend' '"
        << (gl ? "OpenGL" : "Software") << "'\n";
    if (gl)
    {
        setenv("DUWINTEST_VIDEODRIVER", "offscreen", 1);
        // The system's OpenGL driver keeps allocations until the process ends.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    }
    // On the frame-stepped clock, so that however slow the frames are, no more of the game's
    // time passes before the picture than 27 frames' worth (the hall's enemies stay away).
    const pid_t pid = duwintest::StartDuwin(dir, root / "registry.txt", dir / "script.txt",
                                            {"-df", "-dev", "x", "-level", "demo.lvt"}, nullptr,
                                            duwintest::kFrameClockMs);
    unsetenv("DUWINTEST_VIDEODRIVER");
    if (gl) unsetenv("ASAN_OPTIONS");
    // Until the picture is written whole, then the program is asked to end; the script's close
    // ends a run that never gets there, and the wait a run that hangs.
    duwintest::WaitForCardPicture(pid, dir / "demo0.pcx", 240);
    const std::string log = duwintest::ReadFile(dir / "du.out");
    const std::string err = duwintest::ReadFile(dir / "stderr.txt");
    ASSERT_EQ(log.find("3D failed"), std::string::npos) << log;
    // The backend the settings chose drew: no fall-back to the software one.
    EXPECT_EQ(err.find("no OpenGL 3.3 context"), std::string::npos) << err;
    const std::string rgb = duwintest::ReadFile(dir / "demo0.pcx");
    ASSERT_EQ(rgb.size(), size_t(640 * 480 * 3)) << log << err;
    // The crate's boards: the wood's hue, whatever the light (green and blue in the wood's
    // proportions to red); the bricks of the wall beside it have another one.
    auto wood = [&](int x0, int y0, int x1, int y1)
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
            {
                const size_t i = (size_t(y) * 640 + size_t(x)) * 3;
                const double r = uint8_t(rgb[i]), g = uint8_t(rgb[i + 1]), b = uint8_t(rgb[i + 2]);
                n += r > 30 && g > 0.70 * r && g < 0.92 * r && b > 0.45 * r && b < 0.68 * r;
            }
        return double(n) / double((x1 - x0) * (y1 - y0));
    };
    const double crate = wood(605, 300, 635, 420), wall = wood(200, 100, 540, 280);
    EXPECT_GT(crate, 0.7) << GetParam();
    // The filtered edges of bricks and mortar come near the hue here and there.
    EXPECT_GT(crate, 10 * wall) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Backends, DuwinCardShots, ::testing::Values("soft", "gl"));
} // namespace

namespace
{
// A measured hit on the card and a death: a game started from the menus (whose cheats include
// the small hurts) on the card's OpenGL backend (the software one draws the same quads, and
// takes minutes for this many frames in the sanitizer build), on the frame-stepped clock. The
// hurt's red flash covers the card's picture; the death ends in the level's restart, after which
// the card (not the 8-bit mode of the load screen between) shows the level again, unflashed.
class DuwinCardHurt : public ::testing::Test
{
  protected:
    void SetUp() override { root = TestFolder("cardhurt"); }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

// The mean red, green and blue of the rows 20 to 380 of a card's picture (bare RGB rows).
std::array<double, 3> MeanColour(const std::string& rgb)
{
    std::array<double, 3> sum{};
    for (size_t i = 20 * 640 * 3; i < 380 * 640 * 3; i += 3)
        for (int k = 0; k < 3; ++k) sum[size_t(k)] += uint8_t(rgb[i + size_t(k)]);
    for (double& v : sum) v /= 360.0 * 640.0;
    return sum;
}

TEST_F(DuwinCardHurt, TheHurtFlashReddensTheCardWhichStaysThroughDeathAndRestart)
{
    // The menus as the whole game takes them: the demo's recipe game, the middle difficulty.
    std::string script;
    for (const char* screen : {"NMM", "MD220c"})
    {
        const std::string at = std::string("after \"Menu screen <") + screen + ".PCX> opened\" ";
        const char* click = screen[1] == 'M' ? "mouse 200 350" : "mouse 400 270";
        script +=
            at + "1000 " + click + "\n" + at + "1500 lbutton down\n" + at + "1800 lbutton up\n";
    }
    auto at = [](const char* anchor, int frame)
    { return std::string("after \"") + anchor + "\" frame " + std::to_string(frame) + " "; };
    auto shot = [&](const char* anchor, int frame)
    {
        return at(anchor, frame) + "keydown 29\n" + at(anchor, frame + 1) + "keydown 68\n" +
               at(anchor, frame + 2) + "keyup 68\n" + at(anchor, frame + 3) + "keyup 29\n";
    };
    // O, L, then the code's letters, a key every two frames.
    auto code = [&](const char* anchor, int frame, std::initializer_list<int> letters)
    {
        std::vector<int> keys{24, 38};
        keys.insert(keys.end(), letters);
        std::string typed;
        for (size_t i = 0; i < keys.size(); ++i)
        {
            const int f = frame + 2 * int(i);
            typed += at(anchor, f) + "keydown " + std::to_string(keys[i]) + "\n" +
                     at(anchor, f + 1) + "keyup " + std::to_string(keys[i]) + "\n";
        }
        return typed;
    };
    const char* level = "Loading inf file <demo.inf>";
    const char* dead = "Player hurt: health 0.00";
    // The first picture once the level's entry fade is over; the second one the frame after
    // the hurt's (the code's last key), while the flash is strong.
    script += shot(level, 60);
    script += code(level, 70, {32, 44, 48, 19, 22, 23, 31, 18}); // "dzbruise": 3 of 10
    script += shot(level, 89);
    script += code(level, 110, {32, 44, 17, 24, 22, 49, 32}); // "dzwound": 10, the rest
    // Space (nudge) revives the dead player once on the ground: the level starts again.
    for (int i = 0; i < 8; ++i)
        script += at(dead, 20 + 10 * i) + "keydown 57\n" + at(dead, 21 + 10 * i) + "keyup 57\n";
    script += shot(dead, 100) + "240000 close\n";
    fs::path dir = root / "run";
    duwintest::MakeRunFolder(dir, {"zavmouse.dll"});
    std::ofstream(dir / "script.txt") << script;
    std::ofstream(dir / "regpatch.lst")
        << "card-1\n'A' 'Display Driver' 'zavglide.dll'\n'AGlide' 'Card Backend' 'OpenGL'\n";
    setenv("DUWINTEST_VIDEODRIVER", "offscreen", 1);
    // The system's OpenGL driver keeps allocations until the process ends.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const pid_t pid =
        duwintest::StartDuwin(dir, root / "registry.txt", dir / "script.txt", {"-df", "-dev", "x"},
                              nullptr, duwintest::kFrameClockMs);
    unsetenv("DUWINTEST_VIDEODRIVER");
    unsetenv("ASAN_OPTIONS");
    // Until the third picture is written whole, then the program is asked to end; the script's
    // close ends a run that never gets there, and the wait a run that hangs.
    duwintest::WaitForCardPicture(pid, dir / "demo2.pcx", 280);
    const std::string log = duwintest::ReadFile(dir / "du.out");
    const std::string err = duwintest::ReadFile(dir / "stderr.txt");
    ASSERT_EQ(log.find("3D failed"), std::string::npos) << log;
    EXPECT_EQ(err.find("no OpenGL 3.3 context"), std::string::npos) << err;
    const size_t hurt = log.find("Player hurt: health 7.00\n");
    ASSERT_NE(hurt, std::string::npos) << log;
    const size_t death = log.find(dead, hurt);
    ASSERT_NE(death, std::string::npos) << log;
    EXPECT_NE(log.find("Loading level file <demo.lvt>", death), std::string::npos) << log;
    // Every picture is the card's (bare RGB rows; the 8-bit mode writes a PCX file).
    std::string rgb[3];
    for (int i = 0; i < 3; ++i)
    {
        rgb[i] = duwintest::ReadFile(dir / ("demo" + std::to_string(i) + ".pcx"));
        ASSERT_EQ(rgb[i].size(), size_t(640 * 480 * 3)) << i << "\n" << log << err;
    }
    const auto before = MeanColour(rgb[0]), flash = MeanColour(rgb[1]), again = MeanColour(rgb[2]);
    // The flash: red over the whole view, green and blue pushed down to a fraction.
    EXPECT_GT(flash[0], before[0] + 40);
    EXPECT_LT(flash[1], 0.6 * before[1]);
    EXPECT_LT(flash[2], 0.6 * before[2]);
    EXPECT_GT(flash[0], 3 * flash[1]);
    // After the restart: the start room as it was, no flash left and no fade to black.
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_GT(again[size_t(k)], 0.8 * before[size_t(k)]) << k;
        EXPECT_LT(again[size_t(k)], 1.2 * before[size_t(k)] + 4) << k;
    }
}
} // namespace
