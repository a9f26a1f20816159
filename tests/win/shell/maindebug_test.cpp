/*
 * Checks the debug text, the screenshots and the crash dump of the shell against state that each
 * test sets up by hand. The fixture starts the memory, graphics, text and PCX modules over test
 * services, works in a temporary folder and resets the globals that the debug code reads. A test
 * then sets flag bits and looks either at the list of lines from Main_BuildDebugLines or at the
 * 8-bit frame that Main_DrawDebugInfo draws on. Files are read back from the folder. Since the
 * state is global, a test that sets a global outside the fixture's reset list puts it back itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/src/actor.h"
#include "db/src/sector.h"
#include "eng/src/eclip.h"
#include "eng/src/db/etexture.h"
#include "test_paths.h"
#include "test_services.h"
#include "util/src/display3d.h"
#include "util/src/graph.h"
#include "util/src/memory.h"
#include "util/src/network.h"
#include "eng/src/render.h"
#include "util/src/pcx.h"
#include "util/src/text.h"
#include "win/src/content/level.h"
#include "win/src/shell/main_options.h"
#include "win/src/shell/main_save.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/maindebug.h"
#include "win/src/shell/platform.h"
#include "win/src/gameplay/player.h"
#include "win/src/shell/services.h"

namespace
{
constexpr int W = 320, H = 200;

class MainDebugTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = TestFolder("maindebug");
        Platform_SetCurrentDir(dir.c_str());
        pServices = ts.get();
        ASSERT_EQ(Memory_SysInitialize(ts, nullptr), 0);
        MainHandleHeap = ts.EnableHandleHeap(512);
        ASSERT_EQ(Graph_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Graph_SysStartup(), 0);
        ASSERT_EQ(Text_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Text_SysStartup(), 0);
        ASSERT_EQ(Pcx_SysInitialize(ts, nullptr), 0);
        // The statistics are process-wide, so zeroed ones replace whatever an earlier test left
        // behind.
        const NetworkStats quiet{};
        Network_SetStats(&quiet);
        const Display3DStats none{};
        Display3D_SetStats(&none);
        Main_ResetDebugInfo();
        DebugFlags = 0;
        PlayerOptionFlags = 0;
        GameFlags = 0;
        LocalPlayer = nullptr;
        LoadedLevel = nullptr;
        LevelName[0] = 0;
        RecipeName[0] = 0;
        std::fill(std::begin(LevelStats), std::end(LevelStats), 0);
        frame.assign(size_t(W * H), 7);
    }
    void TearDown() override
    {
        if (level) ts->HandleFree(level);
        LoadedLevel = nullptr;
        // Tests point LocalPlayer at a record on their own stack, which is gone by now.
        LocalPlayer = nullptr;
        DebugFlags = 0;
        PlayerOptionFlags = 0;
        GameFlags = 0;
        MainHandleHeap = nullptr;
        Text_SysShutdown();
        Text_SysTerminate();
        pServices = nullptr;
        // The process leaves the folder before it is deleted.
        Platform_SetCurrentDir("/");
        std::filesystem::remove_all(dir);
    }
    // Builds the lines afresh on each call, so one call counts as one frame for the sections that
    // keep counters or timed figures. The 5 is the y of the first line.
    std::vector<std::string> Texts()
    {
        std::vector<MainDebugLine> lines;
        Main_BuildDebugLines(&lines, 5, 6);
        std::vector<std::string> out;
        for (const MainDebugLine& l : lines) out.push_back(l.text);
        return out;
    }
    // Compares whole lines, so an expected text must carry its padding and its trailing newline.
    bool Has(const std::string& text)
    {
        const std::vector<std::string> t = Texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    // Draws onto a frame of colour 7; true when any pixel changed.
    bool Draw(int style = 0)
    {
        frame.assign(size_t(W * H), 7);
        // The bitmap draws straight into the vector's storage, one byte per pixel, so a test can
        // inspect frame after the call.
        GraphBitmap target{frame.data(), W, H, 1};
        const GraphRect clip{0, 0, W, H};
        Main_DrawDebugInfo(&target, &clip, style);
        return std::any_of(frame.begin(), frame.end(), [](uint8_t v) { return v != 7; });
    }
    // Installs a zeroed level, so a test fills in only the fields it needs. The fixture keeps a
    // single handle and frees it in TearDown, which allows one call per test.
    Level* MakeLevel()
    {
        level = ts->HandleAlloc(sizeof(Level));
        Level* l = static_cast<Level*>(ts->HandleLock(level));
        memset(static_cast<void*>(l), 0, sizeof(Level));
        ts->HandleUnlock(level);
        LoadedLevel = level;
        return l;
    }
    // Binary mode keeps newlines and any zero bytes exactly as they were written.
    std::string ReadFile(const std::string& name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TestServices ts;
    std::filesystem::path dir;
    std::vector<uint8_t> frame;
    MHANDLE level = nullptr;
};

// A bit, the game word it lives in, and a line only its section writes.
struct SectionCase
{
    uint32_t debugBits;
    uint32_t optionBits;
    const char* line;
};
// The texture viewer and the level statistics are left out here, as they have tests of their own
// below.
const SectionCase sections[] = {
    {DEBUG_SHOW_SYSTEM, 0, "Handle Heap Compactions: 0\n"},
    {DEBUG_SHOW_NETWORK, 0, "Network Stats:"},
    {DEBUG_SHOW_HARDWARE, 0, "Hardware Stats:"},
    {DEBUG_SHOW_TIMING, 0, "TIMED CODE REL%: 0%\n"},
    {DEBUG_SHOW_BACKGROUND, 0, "CLEAR BACKGROUND: ON\n"},
    {0, OPTION_SHOW_PLAYERS, "Players In Game: 0\n"},
};

TEST_F(MainDebugTest, EachSectionAppearsWithItsBitAndDrawsOntoTheFrame)
{
    EXPECT_TRUE(Texts().empty());
    EXPECT_FALSE(Draw());
    for (const SectionCase& c : sections)
    {
        SCOPED_TRACE(c.line);
        DebugFlags = c.debugBits;
        PlayerOptionFlags = c.optionBits;
        EXPECT_TRUE(Has(c.line));
        EXPECT_TRUE(Draw());
        // Values in colour 15 over boxes of colour 0.
        EXPECT_NE(std::count(frame.begin(), frame.end(), 15), 0);
        EXPECT_NE(std::count(frame.begin(), frame.end(), 0), 0);
        // The lines of the other five sections must be absent, which shows that a bit switches on
        // its own section and no more.
        for (const SectionCase& other : sections)
        {
            // Entries are told apart by address, so the case under test is skipped even if two
            // entries held equal values.
            if (&other == &c) continue;
            EXPECT_FALSE(Has(other.line)) << other.line;
        }
    }
    DebugFlags = 0;
    PlayerOptionFlags = 0;
    EXPECT_FALSE(Draw());
}

TEST_F(MainDebugTest, BitsWithoutASectionDrawNothing)
{
    // 0x100 and 0x800 are among the switches that the timing section reports. Without that
    // section's own bit they must not produce a line.
    DebugFlags = 0x10 | 0x80 | 0x100 | 0x800;
    PlayerOptionFlags = 0x1 | 0x4;
    EXPECT_TRUE(Texts().empty());
    EXPECT_FALSE(Draw());
}

TEST_F(MainDebugTest, HeadersInColourFourAndLinesTenPixelsApart)
{
    DebugFlags = DEBUG_SHOW_NETWORK;
    std::vector<MainDebugLine> lines;
    Main_BuildDebugLines(&lines, 5, 6);
    // One header and 13 values, so y runs from 5 to 5 + 10 * 13 = 135.
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0].colour, MAIN_DEBUG_HEADER_COLOUR);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_EQ(lines[i].x, 10);
        EXPECT_EQ(lines[i].y, 5 + 10 * int32_t(i));
        if (i)
        {
            EXPECT_EQ(lines[i].colour, MAIN_DEBUG_VALUE_COLOUR);
        }
    }
}

TEST_F(MainDebugTest, SystemSectionShowsTheHeapResourcesRenderLimitsAndPlayer)
{
    DebugFlags = DEBUG_SHOW_SYSTEM;
    // The blocks are allocated and one is locked before the lines are built, because the memory
    // figures are then kept for a second.
    MHANDLE a = ts->HandleAlloc(4096);
    MHANDLE b = ts->HandleAlloc(2048);
    ts->HandleLock(a);
    const std::vector<std::string> t = Texts();
    const auto has = [&](const std::string& s)
    { return std::find(t.begin(), t.end(), s) != t.end(); };
    EXPECT_TRUE(has("System:"));
    EXPECT_TRUE(has("Resources:"));
    // Nothing is allocated between building the lines and reading these figures, so both describe
    // the same heap. The expected text comes from the heap's own numbers, which leaves room for
    // blocks held by the modules.
    uintptr_t heap[11];
    Memory_GetHeapStats(MainHandleHeap, heap);
    ASSERT_GE(heap[2], 1u);
    EXPECT_TRUE(has("Handles Locked: " + std::to_string(heap[2]) + " (" + std::to_string(heap[5]) +
                    " max)\n"));
    // The division drops the remainder, and 512K is the size given to EnableHandleHeap in SetUp.
    EXPECT_TRUE(has("Handle Memory: " + std::to_string(heap[0] / 1024) + "K / 512K\n"));
    EXPECT_TRUE(has("Handles Allocated: " + std::to_string(heap[1]) + " / 1024\n"));
    uint32_t pointers[4];
    Memory_GetMallocStats(pointers);
    EXPECT_TRUE(has("Pointers Allocated: " + std::to_string(pointers[1]) + "\n"));
    EXPECT_TRUE(has("Textures: 0 Bytes\n"));
    EXPECT_TRUE(has("TOTAL: 0 Bytes\n"));
    EXPECT_TRUE(has("Render Data:\n"));
    // The renderer's own figures: nothing drawn yet, and its limits.
    uint32_t render[9] = {};
    Render_GetStats(render);
    char line[64];
    // The %4u pads to four characters, so zero appears as three spaces and a 0.
    snprintf(line, sizeof line, "Windows: %4u peak %4u max\n", render[0], render[1]);
    EXPECT_EQ(render[1], uint32_t(MAX_ACTIVEWINDOWS));
    EXPECT_TRUE(has(line)) << line;
    snprintf(line, sizeof line, "Sector Adjoins: %4u peak %4u max\n", render[6], render[7]);
    EXPECT_EQ(render[7], uint32_t(MAX_ADJOINING_SECTORS));
    EXPECT_TRUE(has(line)) << line;
    EXPECT_TRUE(has("Sectors Visited:    0\n"));
    EXPECT_TRUE(has("Executable Path: " + std::string(ProgramPath) + "\n"));
    // The shown path is cut to 128 characters, so a long temporary folder must be cut here as
    // well.
    EXPECT_TRUE(has("Working Directory: " + dir.string().substr(0, 128) + "\n"));
    // SetUp leaves LocalPlayer null, and without a player the position lines are left out
    // altogether.
    EXPECT_FALSE(std::any_of(t.begin(), t.end(),
                             [](const std::string& s) { return s.rfind("Player at:", 0) == 0; }));

    Actor actor{};
    actor.x = 12.5f;
    actor.y = -3.25f;
    actor.z = 1000.0f;
    actor.pitch = 0xF000;         // signed: -4096, a quarter turn down
    actor.yaw = 0x4000 | 0x1000;  // above the low 14 bits only 0x1000 counts: 90 degrees
    actor.roll = 0x8000 | 0x2000; // 180 degrees
    PlayerRecord record{};
    record.actor = &actor;
    LocalPlayer = &record;
    // Numbers are right-aligned in nine characters with two decimals. A full turn is 16384 units,
    // so the roll of 0x2000 = 8192 units comes out as 8192 * 360 / 16384 = 180 degrees.
    EXPECT_TRUE(Has("Player at:  x=    12.50,  y=    -3.25,  z=  1000.00"));
    EXPECT_TRUE(Has("facing:  pch=   -90.00,  yaw=    90.00,  roll=   180.00"));
    ts->HandleUnlock(a);
    ts->HandleFree(a);
    ts->HandleFree(b);
}

TEST_F(MainDebugTest, MemoryFiguresRefreshAtMostOnceASecond)
{
    DebugFlags = DEBUG_SHOW_SYSTEM;
    uintptr_t heap[11];
    Memory_GetHeapStats(MainHandleHeap, heap);
    // Both texts are made before the extra allocation, so the second expects exactly one handle
    // more.
    const std::string before = "Handles Allocated: " + std::to_string(heap[1]) + " / 1024\n";
    const std::string after = "Handles Allocated: " + std::to_string(heap[1] + 1) + " / 1024\n";
    ts.SetTime(5000);
    EXPECT_TRUE(Has(before));
    MHANDLE a = ts->HandleAlloc(64);
    // Exactly 1000 ms after the first reading the old count is still shown. The refresh needs more
    // than a second, so it comes at 6001.
    ts.SetTime(6000);
    EXPECT_TRUE(Has(before));
    ts.SetTime(6001);
    EXPECT_TRUE(Has(after));
    ts->HandleFree(a);
}

// With no frames sampled the totals are divided by one, so they appear unchanged instead of
// causing a division by zero.
TEST_F(MainDebugTest, NetworkAveragesDivideByOneWithoutFrames)
{
    DebugFlags = DEBUG_SHOW_NETWORK;
    NetworkStats net{};
    net.receivedTotal = 300;
    net.sentTotal = 90;
    net.receivedPackets = 4;
    net.receivedThisFrame = 120;
    net.active = 1;
    net.address.bytes[0] = 0x01;
    net.address.bytes[1] = 0x02;
    Network_SetStats(&net);
    EXPECT_TRUE(Has("Frames sampled: 0\n"));
    EXPECT_TRUE(Has("Received bytes average: 300"));
    EXPECT_TRUE(Has("Sent bytes average: 90"));
    EXPECT_TRUE(Has("Received packets last frame: 4"));
    EXPECT_TRUE(Has("Received bytes last frame: 120"));
    EXPECT_TRUE(Has("Network: ACTIVE"));
    EXPECT_TRUE(Has("Router: INACTIVE"));
    EXPECT_TRUE(Has("Server: INACTIVE"));
    // The first two address bytes are read low byte first: 0x01 + 0x02 * 256 = 513.
    EXPECT_TRUE(Has("Network Address: 513"));
    net.frames = 3;
    // The figures are set again after the change. With three frames the averages become 300 / 3 =
    // 100 and 90 / 3 = 30.
    Network_SetStats(&net);
    // Bit 0x2 of GameFlags is what turns the router line to ACTIVE.
    GameFlags = 0x2;
    EXPECT_TRUE(Has("Received bytes average: 100"));
    EXPECT_TRUE(Has("Sent bytes average: 30"));
    EXPECT_TRUE(Has("Router: ACTIVE"));
}

TEST_F(MainDebugTest, CardCountersShowTheFrameAndTheLastCompletedSecond)
{
    DebugFlags = DEBUG_SHOW_HARDWARE;
    // A screen of 10 x 10 has 100 pixels, which makes the overdraw easy to check: 150 drawn pixels
    // are 50% more than the screen holds.
    DisplayWidth = 10;
    DisplayHeight = 10;
    // Shown with one decimal, 29.96 must round up to 30.0.
    FramesPerSecond = 29.96;
    // Every frame the card draws the same: its counters are read and cleared once a frame.
    const Display3DStats card{2, 30, 10, 150, 1, 512};
    // The renderer's triangle counts of the frame.
    Render_SetWallTriCount(11);
    Render_SetPlaneTriCount(12);
    Render_SetSkyTriCount(13);
    const auto value = [&](const char* label, int32_t column)
    {
        std::vector<MainDebugLine> lines;
        Display3D_SetStats(&card);
        Main_BuildDebugLines(&lines, 5, 6);
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].text == label)
                for (size_t j = i + 1; j < lines.size() && lines[j].y == lines[i].y; ++j)
                    if (lines[j].x == column) return lines[j].text;
        return std::string("<none>");
    };
    ts.SetTime(500);
    EXPECT_EQ(value("Render Passes:", 100), "2");
    // No second has been completed yet, so the total is still zero although two frames have been
    // built by now.
    EXPECT_EQ(value("Render Passes:", 150), "0");
    ts.SetTime(1200); // the first second holds the two frames above
    EXPECT_EQ(value("Render Passes:", 100), "2");
    // Two frames of 2 passes make 4, and two of 30 vertices make 60. The frames built at 1200
    // belong to the next second and are not in the sum.
    EXPECT_EQ(value("Render Passes:", 150), "4");
    EXPECT_EQ(value("Vertices:", 150), "60");
    EXPECT_EQ(value("New Texture Size:", 100), "512");
    EXPECT_EQ(value("Overdraw:", 100), "  50.0%");
    EXPECT_EQ(value("Wall Tris:", 100), "11");
    EXPECT_EQ(value("Plane Tris:", 100), "12");
    EXPECT_EQ(value("Sky Tris:", 100), "13");
    EXPECT_TRUE(Has("FRAME RATE: 30.0\n"));
    // SetUp does not reset these three, so they are cleared here for the tests that follow.
    DisplayWidth = 0;
    DisplayHeight = 0;
    FramesPerSecond = 0;
}

TEST_F(MainDebugTest, TimingShowsTheEngineSwitches)
{
    struct Case
    {
        uint32_t bits;
        const char* convex;
        const char* strips;
        const char* z;
        const char* order;
    };
    // The convex switch works the other way round: it reads ON while its bit is clear. The last
    // row sets 0x400 alone to show that only the Z line reacts to it.
    const Case cases[] = {
        {0, "ON\n", "OFF\n", "OFF\n", "BTOF\n"},
        {0x100 | 0x200 | 0x400 | 0x800, "OFF\n", "ON\n", "ON\n", "FTOB\n"},
        {0x400, "ON\n", "OFF\n", "ON\n", "BTOF\n"},
    };
    for (const Case& c : cases)
    {
        DebugFlags = DEBUG_SHOW_TIMING | c.bits;
        std::vector<MainDebugLine> lines;
        Main_BuildDebugLines(&lines, 5, 6);
        std::vector<std::string> pairs;
        // A label and its value are separate entries, the value marked as following the one before
        // it. Writing the bound as i + 1 < size also keeps an empty list from wrapping below zero.
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i + 1].kind == MAIN_DEBUG_FOLLOW)
                pairs.push_back(lines[i].text + lines[i + 1].text);
        const std::vector<std::string> want = {std::string("CONVEX SECTOR OPTS:  ") + c.convex,
                                               std::string("DEBUG ZBUFFER STRIPS:  ") + c.strips,
                                               std::string("DEBUG ZBUFFER Z:  ") + c.z,
                                               std::string("DEBUG ZBUFFER :  ") + c.order};
        // Comparing the whole list also fixes the order of the switches and rules out any further
        // pair.
        EXPECT_EQ(pairs, want) << c.bits;
    }
}

TEST_F(MainDebugTest, LevelSectionNamesTheDifficultiesBadgeAndStatistics)
{
    PlayerOptionFlags = OPTION_SHOW_LEVEL_STATS;
    struct Case
    {
        uint32_t difficulty;
        int32_t badge;
        const char* word;
        const char* badgeWord;
    };
    // The difficulty is matched as a whole value: 0x300000 has the bits of both Novice and Normal
    // and still reads Unknown. A badge of 0 has no name either.
    const Case cases[] = {{0x100000, 1, "Novice", "Assoc Deputy"},
                          {0x200000, 2, "Normal", "Deputy"},
                          {0x400000, 3, "Advanced", "Sheriff"},
                          {0x800000, 4, "Expert", "Marshal"},
                          {0x300000, 0, "Unknown", "Unknown"}};
    // Each statistic holds 100 plus its index, so a number in the text tells which slot it came
    // from. Gold found, for example, shows slots 12 and 13 as 112 / 113.
    for (int i = 0; i < MAIN_STATS; ++i) LevelStats[i] = 100 + i;
    for (const Case& c : cases)
    {
        Difficulty = c.difficulty;
        LastDifficulty = 0x200000;
        BadgeLevel = c.badge;
        const std::vector<std::string> t = Texts();
        // The whole section is a single entry with newlines inside, unlike the other sections with
        // one entry per row.
        ASSERT_EQ(t.size(), 1u);
        const std::string want =
            std::string("Difficulty Level: ") + c.word +
            "\nLast Difficulty Level: Normal\nBadge Level: " + c.badgeWord +
            "\nGold Found: 112 / 113\nShots Fired: 100\nHits on Enemies: "
            "101\nEnemies Killed: 102 / 103 \nHealth Lost: 104\nHealth "
            "Gained: 105\nObjects Found: 106 / 107\nSecrets Found: 108 / 109\n";
        EXPECT_EQ(t[0], want);
    }
    Level* l = MakeLevel();
    l->flags = 0x2;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The level flag 0x2 puts one more row in front of the block.
    EXPECT_EQ(Texts()[0].rfind("Level type is Rank for Difficulty\nDifficulty Level: ", 0), 0u);
    // The drawer breaks the block by the font's own line height.
    EXPECT_TRUE(Draw());
    // These are not in the fixture's reset list, so the test restores them.
    Difficulty = 0;
    BadgeLevel = 0;
    LastDifficulty = 0;
}

TEST_F(MainDebugTest, TextureViewerShowsTheChosenEntryUpright)
{
    DebugFlags = DEBUG_SHOW_TEXTURES;
    EXPECT_TRUE(Texts().empty()); // no level, nothing to view

    // A 3 x 2 texture: columns bottom up, as the texture loader stores them.
    MHANDLE record = ts->HandleAlloc(sizeof(Texture));
    MHANDLE pixels = ts->HandleAlloc(6);
    auto* tex = static_cast<Texture*>(ts->HandleLock(record));
    *tex = Texture{};
    tex->pixels = pixels;
    tex->width = 3;
    tex->height = 2;
    tex->bytesPerPixel = 1;
    tex->size = 6;
    ts->HandleUnlock(record);
    const uint8_t columns[6] = {40, 41, 50, 51, 60, 61}; // column c: bottom, top
    memcpy(ts->HandleLock(pixels), columns, 6);
    ts->HandleUnlock(pixels);
    LevelTexture entries[2] = {};
    // The first two numbers are the ones shown after USED and Vis Use. The second entry has no
    // texture record, so its size must read 0x0.
    entries[0] = LevelTexture{5, 2, LEVEL_TEXTURE_PLAIN, reinterpret_cast<ResHandle>(record)};
    entries[1] = LevelTexture{1, 0, LEVEL_TEXTURE_ANIMATED, 0};
    Level* l = MakeLevel();
    l->textureCount = 2;
    l->textures = entries;

    std::vector<MainDebugLine> lines;
    Main_BuildDebugLines(&lines, 5, 6);
    ASSERT_EQ(lines.size(), 1u);
    // The index counts from 0 but is shown from 1, so entry 0 of two reads 1/2.
    EXPECT_EQ(lines[0].text, "TEXTURE NUMBER: 1/2 SIZE: 3x2 USED:5 Vis Use:2 \n");
    EXPECT_EQ(lines[0].x, 0);
    EXPECT_EQ(lines[0].y, 5);
    ASSERT_TRUE(Draw());
    const auto at = [&](int x, int y) { return int(frame[size_t(y * W + x)]); };
    // The picture starts at x 1, y 10. Its top row takes the second byte of each column, 41, 51
    // and 61, and the row below takes the first. Copying the bytes in stored order would put 40
    // and 41 side by side.
    EXPECT_EQ(at(1, 10), 41);
    EXPECT_EQ(at(2, 10), 51);
    EXPECT_EQ(at(3, 10), 61);
    EXPECT_EQ(at(1, 11), 40);
    EXPECT_EQ(at(3, 11), 60);
    // One pixel to the right of the three columns the frame keeps its background.
    EXPECT_EQ(at(4, 11), 7);

    Main_StepDebugTexture(-1); // wraps to the last entry
    EXPECT_EQ(DebugTextureIndex, 1);
    EXPECT_TRUE(Has("TEXTURE NUMBER: 2/2 SIZE: 0x0 USED:1 Vis Use:0 \n"));
    // A step past the last entry wraps to the first one.
    Main_StepDebugTexture(1);
    EXPECT_EQ(DebugTextureIndex, 0);
    ts->HandleFree(pixels);
    ts->HandleFree(record);
}

TEST(MainDebugNames, ScreenshotNamesKeepLettersDigitsAndUnderscore)
{
    struct Case
    {
        const char* level;
        int32_t counter;
        const char* name;
    };
    // The name is cut to five characters first and filtered afterwards. "a_b-cdef" becomes "a_b-c"
    // and then "a_bc", and "../etc/passwd" becomes "../et" and then "et". Dots and slashes never
    // get through, and a null or empty level leaves just the counter.
    const Case cases[] = {
        {"demo.lvt", 0, "demo0.pcx"},    {"SECBASE.LVT", 12, "SECBA12.pcx"},
        {"a_b-cdef", 1, "a_bc1.pcx"},    {"..\\..\\x.lvt", 3, "3.pcx"},
        {"../etc/passwd", 4, "et4.pcx"}, {"", 7, "7.pcx"},
        {nullptr, 2, "2.pcx"},
    };
    for (const Case& c : cases)
    {
        char name[32];
        Main_MakeScreenshotName(c.level, c.counter, name, sizeof(name));
        EXPECT_STREQ(name, c.name) << (c.level ? c.level : "(null)");
    }
}

TEST(MainDebugNames, RgbWideningRepeatsTheTopBits)
{
    struct Case
    {
        uint16_t pixel;
        uint8_t r, g, b;
    };
    // Five bits widen as v << 3 | v >> 2, so the red of 0x8000 is 16 and gives 128 + 4 = 132. Six
    // bits widen as v << 2 | v >> 4, so the green of 0x0400 is 32 and gives 128 + 2 = 130. Full
    // values reach 255 and zero stays 0.
    const Case cases[] = {{0x0000, 0, 0, 0},   {0xFFFF, 255, 255, 255}, {0xF800, 255, 0, 0},
                          {0x07E0, 0, 255, 0}, {0x001F, 0, 0, 255},     {0x8000, 132, 0, 0},
                          {0x0400, 0, 130, 0}, {0x0001, 0, 0, 8}};
    for (const Case& c : cases)
    {
        uint8_t rgb[3];
        Main_WidenRgb565(c.pixel, rgb);
        EXPECT_EQ(rgb[0], c.r) << c.pixel;
        EXPECT_EQ(rgb[1], c.g) << c.pixel;
        EXPECT_EQ(rgb[2], c.b) << c.pixel;
    }
}

TEST_F(MainDebugTest, ScreenshotWritesAPcxWithTheLevelPaletteOncePerRequest)
{
    snprintf(LevelName, sizeof(LevelName), "%s", "..\\hall.lvt");
    Level* l = MakeLevel();
    MHANDLE palette = ts->HandleAlloc(1024);
    auto* colours = static_cast<uint32_t*>(ts->HandleLock(palette));
    // The three bytes of an entry follow different patterns, so a swapped channel shows up: entry
    // 1 is 0x07FE01. The top byte stays zero because a PCX palette stores only three bytes per
    // colour.
    for (uint32_t i = 0; i < 256; ++i) colours[i] = i | (255 - i) << 8 | (i * 7 & 255) << 16;
    // A copy is kept because the block is unlocked right after.
    std::vector<uint32_t> want(colours, colours + 256);
    ts->HandleUnlock(palette);
    l->palette = reinterpret_cast<ResHandle>(palette);

    DebugFlags = DEBUG_SCREENSHOT;
    frame.assign(size_t(W * H), 7);
    // 320 is not a multiple of 251, so each row starts 69 values further on and a shifted row is
    // noticed. The values also reach past 192, where PCX run-length coding needs an escape.
    for (int i = 0; i < W * H; ++i) frame[size_t(i)] = uint8_t(i % 251);
    const std::vector<uint8_t> picture = frame;
    GraphBitmap target{frame.data(), W, H, 1};
    const GraphRect clip{0, 0, W, H};
    Main_DrawDebugInfo(&target, &clip, 0);
    // The drawer clears the request itself, which is why the second call below writes no file.
    EXPECT_EQ(DebugFlags & DEBUG_SCREENSHOT, 0u);
    EXPECT_STREQ(Main_GetLastScreenshotName(), "ha0.pcx");
    EXPECT_EQ(frame, picture);             // no section bit: the picture is left as drawn
    Main_DrawDebugInfo(&target, &clip, 0); // no request: no file
    EXPECT_FALSE(std::filesystem::exists(dir / "ha1.pcx"));
    DebugFlags = DEBUG_SCREENSHOT;
    Main_DrawDebugInfo(&target, &clip, 0);
    EXPECT_STREQ(Main_GetLastScreenshotName(), "ha1.pcx");

    for (const char* name : {"ha0.pcx", "ha1.pcx"})
    {
        SysFile f = ts->FileOpen((dir / name).c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        PcxImage image{};
        ASSERT_EQ(Pcx_ReadImage(f, &image, 0), 0);
        EXPECT_EQ(image.width, W);
        EXPECT_EQ(image.height, H);
        const auto* p = static_cast<const uint8_t*>(ts->HandleLock(image.pixels));
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), p));
        ts->HandleUnlock(image.pixels);
        ts->HandleFree(image.pixels);
        // A 256-colour PCX ends with a marker byte and 256 * 3 palette bytes, 769 in all.
        ts->FileSeek(f, -769, SEEK_END);
        uint32_t read[256] = {};
        EXPECT_EQ(Pcx_ReadPal(f, read), 0);
        ts->FileClose(f);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), read));
    }
    // The level lets go of the palette before its block is freed.
    l->palette = 0;
    ts->HandleFree(palette);
}

TEST_F(MainDebugTest, ScreenshotThatCannotBeCreatedIsSkipped)
{
    snprintf(LevelName, sizeof(LevelName), "%s", "gone");
    // A directory already bearing the file's name makes creating the screenshot fail.
    std::filesystem::create_directory(dir / "gone0.pcx");
    DebugFlags = DEBUG_SCREENSHOT | DEBUG_SHOW_BACKGROUND;
    EXPECT_TRUE(Draw());
    // The request is dropped even though it failed, so it is not retried every frame, while the
    // section bit stays and its text is still drawn.
    EXPECT_EQ(DebugFlags, DEBUG_SHOW_BACKGROUND);
    // The counter moves on after a failure too, but the last name stays empty as no file was
    // written.
    EXPECT_EQ(Main_GetScreenshotCounter(), 1);
    EXPECT_STREQ(Main_GetLastScreenshotName(), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "gone0.pcx"));
}

TEST_F(MainDebugTest, CrashDumpWritesTheStateAsText)
{
    snprintf(LevelName, sizeof(LevelName), "%s", "demo.lvt");
    memset(RecipeName, 'x', sizeof(RecipeName)); // stale bytes behind the name stay out
    snprintf(RecipeName, 16, "%s", "dudemo.rcp");
    GameState = 1;
    ScenarioState = 2;
    GameType = 3;
    GameClass = 4;
    PrevScenarioState = 5;
    PrevGameState = 6;
    const std::string head = "On level:\ndemo.lvt\nUsing Rcp:\ndudemo.rcp\nGame State: 1\n"
                             "Scenario State: 2\nGame Type: 3\nMulti Game Class: 4\n"
                             "Last Scenario State: 5\nLast Game State: 6\n\n";
    Main_WriteCrashDump();
    EXPECT_EQ(ReadFile("dustrel.dmp"), head + "No selected player!\n");

    PlayerRecord record{};
    LocalPlayer = &record;
    // A record without an actor adds nothing after the header, not even the missing-player line.
    // The equal content also shows that the dump replaces the earlier file instead of growing it.
    Main_WriteCrashDump();
    EXPECT_EQ(ReadFile("dustrel.dmp"), head);

    Actor actor{};
    actor.x = 1.5f;
    actor.y = 2.0f;
    actor.z = -3.0f;
    // The dump prints angles as raw units, not degrees, and takes them as unsigned: 0xFFFF must
    // read 65535, not -1.
    actor.yaw = 4096;
    actor.pitch = 100;
    actor.roll = 0xFFFF;
    record.actor = &actor;
    Main_WriteCrashDump();
    EXPECT_EQ(ReadFile("dustrel.dmp"),
              head + "Player Info:\nX: 1.500000 Y: 2.000000 Z: -3.000000 Yaw: 4096.000000 Pitch: "
                     "100.000000 Roll: 65535.000000\nIsn't in a sector!\n");

    Sector sector{};
    sector.index = 7;
    // The index is printed in decimal but this number in hexadecimal, so 0x2A appears as 2a.
    sector.levelId = 0x2A;
    actor.sector = &sector;
    Main_WriteCrashDump();
    const std::string text = ReadFile("dustrel.dmp");
    // Starting the search at size - 2 skips the final newline and finds the one before it, which
    // leaves the last line of the dump.
    EXPECT_EQ(text.substr(text.rfind("\n", text.size() - 2) + 1),
              "Is in sector: 7 with AcadId: 2a\n");
    EXPECT_EQ(text.find('\0'), std::string::npos);
    // The dump reads these globals and SetUp does not reset them.
    GameState = ScenarioState = GameClass = PrevScenarioState = PrevGameState = 0;
    GameType = 0;
}

TEST_F(MainDebugTest, CrashDumpThatCannotBeCreatedWritesNothing)
{
    // The directory blocks the dump's file name, and the call has to return without touching it.
    std::filesystem::create_directory(dir / "dustrel.dmp");
    Main_WriteCrashDump();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "dustrel.dmp"));
}
} // namespace

namespace
{
TEST_F(MainDebugTest, IdleModulesShowZeroFigures)
{
    DebugFlags = DEBUG_SHOW_SYSTEM | DEBUG_SHOW_NETWORK | DEBUG_SHOW_HARDWARE;
    // The figures are padded to four characters, hence the extra spaces before 0 and 140.
    EXPECT_TRUE(Has("Windows:    0 peak  140 max\n"));
    EXPECT_TRUE(Has("Network: INACTIVE"));
    EXPECT_TRUE(Draw());
}
} // namespace

namespace
{
TEST_F(MainDebugTest, StyledTextGoesToThe3DBatchNotTheBitmap)
{
    DebugFlags = DEBUG_SHOW_TIMING | DEBUG_SHOW_BACKGROUND;
    // The flags are the same for both calls, so the style alone decides whether the bitmap
    // changes.
    EXPECT_TRUE(Draw(0));
    EXPECT_FALSE(Draw(1));
}
} // namespace

namespace
{
TEST_F(MainDebugTest, TheScreenshotHoldsTheSectionsDrawnThisFrame)
{
    snprintf(LevelName, sizeof(LevelName), "%s", "demo.lvt");
    struct Case
    {
        uint32_t bits;
        bool text;
    };
    // No level is loaded here, so the screenshot must also work without a level palette.
    for (const Case& c : {Case{0, false}, Case{DEBUG_SHOW_TIMING, true}})
    {
        DebugFlags = DEBUG_SCREENSHOT | c.bits;
        Draw();
        const std::string name = Main_GetLastScreenshotName();
        SysFile f = ts->FileOpen((dir / name).c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        PcxImage image{};
        ASSERT_EQ(Pcx_ReadImage(f, &image, 0), 0);
        ts->FileClose(f);
        const auto* p = static_cast<const uint8_t*>(ts->HandleLock(image.pixels));
        const std::vector<uint8_t> shot(p, p + size_t(W * H));
        ts->HandleUnlock(image.pixels);
        ts->HandleFree(image.pixels);
        // Draw leaves the finished frame behind, so equality means the file was written after the
        // text had been drawn.
        EXPECT_EQ(shot, frame);
        // The frame starts in colour 7, so pixels of colour 15 can only come from the section's
        // text.
        EXPECT_EQ(std::count(shot.begin(), shot.end(), 15) > 0, c.text) << name;
    }
    EXPECT_STREQ(Main_GetLastScreenshotName(), "demo1.pcx");
}
} // namespace
