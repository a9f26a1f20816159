// The software renderer on the project's level files: the demo level and the benchmark level,
// loaded from the demo archive as the game loads them, drawn at 640x480 from random poses with
// the checked drawers. Every pixel of the view window is written and nothing outside it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "render_coverage.h"
#include "test_services.h"
#include "tools/levelshot/levelshot.h"
#include "tools/mkdemo/demo_level.h"

namespace
{
constexpr uint8_t kSentinel = 0;
constexpr int32_t kWidth = 640, kHeight = 480;

class LevelRenderTest : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(16000, 8192);
        ASSERT_TRUE(levelshot::StartModules(ts, kWidth, kHeight));
        const std::string archive = std::string(DUSTREL_BIN_DIR) + "/../demo/dustrel.vlt";
        ASSERT_NE(res_FileOpen(archive.c_str()), nullptr) << archive;
        view = levelshot::MainView();
        pixels.assign(size_t(kWidth) * kHeight, kSentinel);
        bitmap = GraphBitmap{pixels.data(), kWidth, kHeight, 1};
        view->target = &bitmap;
        Draw_SelectDrawers(view);
        Draw_SetCheckTarget(pixels.data(), pixels.size());
    }
    void TearDown() override
    {
        if (level) Res_Free(level);
        levelshot::StopModules();
    }

    // A random pose inside a random sector of the level, clear of its walls, floor and ceiling.
    struct Pose
    {
        Sector* sector;
        float x, y, z;
        uint16_t yaw, pitch;
    };
    Pose RandomPose(std::mt19937& rng)
    {
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const SectorArray a = Level_GetSectorArray(level);
        for (;;)
        {
            Sector* s = &a.sectors[rng() % uint32_t(a.count)];
            const float x = s->minX + 0.5f + unit(rng) * (s->maxX - s->minX - 1.0f);
            const float z = s->minZ + 0.5f + unit(rng) * (s->maxZ - s->minZ - 1.0f);
            if (Sector_FindByPoint2D(&a, x, z) != s) continue;
            const float floor = Sector_FloorAt(s, x, z), ceiling = Sector_CeilingAt(s, x, z);
            if (ceiling - floor < 1.0f) continue;
            const float y = floor + 0.3f + unit(rng) * (ceiling - floor - 0.6f);
            return {s,
                    x,
                    y,
                    z,
                    uint16_t(rng() & 0x3FFF),
                    uint16_t(int16_t(int(unit(rng) * 1200.0f) - 600))};
        }
    }
    void Draw(const Pose& p)
    {
        std::fill(pixels.begin(), pixels.end(), kSentinel);
        levelshot::DrawFrame(view, &bitmap, p.sector, p.x, p.y, p.z, p.yaw, p.pitch);
    }

    TestServices ts;
    View* view = nullptr;
    ResHandle level = 0;
    std::vector<uint8_t> pixels;
    GraphBitmap bitmap{};
};

TEST_P(LevelRenderTest, EveryWindowPixelIsDrawnFromRandomPosesAndNothingOutside)
{
    level = levelshot::LoadLevel(ts, GetParam());
    ASSERT_NE(level, 0u) << ts.Log(LogChannel::Error);
    ASSERT_NE(view->colourMap, nullptr);
    ASSERT_NE(view->depthMap, nullptr);
    std::mt19937 rng(2026);
    int failures = 0;
    for (int i = 0; i < 300 && failures < 5; ++i)
    {
        // The last poses draw into a smaller window, whose outside must stay untouched.
        if (i == 240) View_SetWindow(view, 24, 16, kWidth - 48, kHeight - 40);
        const Pose p = RandomPose(rng);
        Draw(p);
        const int holes = rendercheck::HolesInWindow(view, pixels, kWidth, kSentinel);
        const int outside = rendercheck::ChangedOutsideWindow(view, pixels, kWidth, kSentinel);
        if (holes || outside)
        {
            ++failures;
            const RenderFrameStats* st = Render_GetFrameStats();
            ADD_FAILURE() << GetParam() << " pose " << i << " sector " << p.sector->index << " at "
                          << p.x << "," << p.y << "," << p.z << " yaw " << p.yaw << " pitch "
                          << int16_t(p.pitch) << ": " << holes << " holes, " << outside
                          << " outside; visited " << st->sectorsVisited;
        }
    }
}

// The picture tool writes what the renderer draws in process at the same pose.
TEST_P(LevelRenderTest, TheLevelshotToolWritesTheFrameOfAPose)
{
    level = levelshot::LoadLevel(ts, GetParam());
    ASSERT_NE(level, 0u);
    const float x = 20, y = 6, z = 10;
    Sector* s = levelshot::SectorAt(level, x, y, z);
    ASSERT_NE(s, nullptr);
    levelshot::DrawFrame(view, &bitmap, s, x, y, z, 1500, uint16_t(-150));
    EXPECT_EQ(rendercheck::HolesInWindow(view, pixels, kWidth, kSentinel), 0);
    const std::string out =
        ::testing::TempDir() + "/levelshot_" + std::to_string(getpid()) + ".pcx";
    const std::string command = std::string(DUSTREL_BIN_DIR) +
                                "/levelshot -a " DUSTREL_BIN_DIR "/../demo/dustrel.vlt " +
                                GetParam() + " 20 6 10 1500 -150 " + out + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string said;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), p)) said += buffer;
    ASSERT_EQ(pclose(p), 0) << said;
    EXPECT_NE(said.find("640x480"), std::string::npos) << said;
    SysFile f = ts->FileOpen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr) << said;
    PcxImage image{};
    ASSERT_EQ(Pcx_ReadImage(f, &image, 0), 0);
    ts->FileClose(f);
    std::filesystem::remove(out);
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    const auto* got = static_cast<const uint8_t*>(ts->HandleLock(image.pixels));
    size_t differ = 0;
    for (size_t i = 0; i < pixels.size(); ++i) differ += pixels[i] != got[i];
    ts->HandleUnlock(image.pixels);
    ts->HandleFree(image.pixels);
    EXPECT_EQ(differ, 0u);
    // A pose in no sector and a wrong argument list are refused.
    p = popen((std::string(DUSTREL_BIN_DIR) +
               "/levelshot -a " DUSTREL_BIN_DIR "/../demo/dustrel.vlt " + GetParam() +
               " -500 6 -500 0 0 " + out + " 2>&1")
                  .c_str(),
              "r");
    ASSERT_NE(p, nullptr);
    said.clear();
    while (fgets(buffer, sizeof(buffer), p)) said += buffer;
    EXPECT_NE(pclose(p), 0);
    EXPECT_NE(said.find("is in no sector"), std::string::npos) << said;
    EXPECT_NE(
        system((std::string(DUSTREL_BIN_DIR) + "/levelshot demo.lvt 1 2 >/dev/null 2>&1").c_str()),
        0);
}

// The level's objects file places its actors: a crate (a textured 3D object) stands in view
// of a pose in each level and goes when 3D objects are hidden (detail 4); the demo level's
// pickups (sprites) show too and go without the costume link.
TEST_P(LevelRenderTest, TheLevelsCratesAndSpritesAreDrawn)
{
    level = levelshot::LoadLevel(ts, GetParam());
    ASSERT_NE(level, 0u);
    const bool demo = std::string(GetParam()) == "demo.lvt";
    struct Shot
    {
        float x, y, z;
        uint16_t yaw, pitch;
    } crate =
        demo ? Shot{20, 6, 10, 4820, uint16_t(-200)} : Shot{44, 8, 156, 10240, uint16_t(-300)};
    auto draw = [&](const Shot& p)
    {
        Sector* s = levelshot::SectorAt(level, p.x, p.y, p.z);
        EXPECT_NE(s, nullptr);
        std::fill(pixels.begin(), pixels.end(), kSentinel);
        levelshot::DrawFrame(view, &bitmap, s, p.x, p.y, p.z, p.yaw, p.pitch);
        EXPECT_EQ(rendercheck::HolesInWindow(view, pixels, kWidth, kSentinel), 0);
        return pixels;
    };
    const std::vector<uint8_t> with = draw(crate);
    Render_SetObjectDetail(view, 4);
    const std::vector<uint8_t> without = draw(crate);
    Render_SetObjectDetail(view, 0);
    size_t differ = 0;
    for (size_t i = 0; i < with.size(); ++i) differ += with[i] != without[i];
    EXPECT_GT(differ, 5000u) << GetParam();
    if (!demo) return;
    const Shot pickups{20, 6, 10, 1000, uint16_t(-200)};
    const std::vector<uint8_t> sprites = draw(pickups);
    const RenderLinks links = *Render_GetLinks();
    Render_GetLinks()->CalcFrame = nullptr;
    const std::vector<uint8_t> none = draw(pickups);
    *Render_GetLinks() = links;
    differ = 0;
    for (size_t i = 0; i < sprites.size(); ++i) differ += sprites[i] != none[i];
    EXPECT_GT(differ, 50u);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelRenderTest, ::testing::Values("demo.lvt", "bench.lvt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(0, 5) == "demo." ? "Demo"
                                                                                    : "Bench";
                         });
} // namespace

// ---- The 3D card's picture beside the software one ------------------------------------------

namespace
{
// An 8-bit PCX picture with its palette (the 768-byte trailer); false when unreadable.
bool ReadPicture(TestServices& ts, const std::string& path, std::vector<uint8_t>* pixels,
                 std::vector<uint32_t>* palette, int32_t* width, int32_t* height)
{
    SysFile f = ts->FileOpen(path.c_str(), "rb");
    if (!f) return false;
    PcxImage image{};
    const int read = Pcx_ReadImage(f, &image, 0);
    ts->FileClose(f);
    if (read != 0) return false;
    *width = image.width;
    *height = image.height;
    const auto* p = static_cast<const uint8_t*>(ts->HandleLock(image.pixels));
    pixels->assign(p, p + size_t(image.width) * size_t(image.height));
    ts->HandleUnlock(image.pixels);
    ts->HandleFree(image.pixels);
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 769) return false;
    palette->assign(256, 0);
    const size_t at = bytes.size() - 768;
    for (int i = 0; i < 256; ++i)
        (*palette)[size_t(i)] = uint32_t(uint8_t(bytes[at + size_t(3 * i)])) |
                                uint32_t(uint8_t(bytes[at + size_t(3 * i) + 1])) << 8 |
                                uint32_t(uint8_t(bytes[at + size_t(3 * i) + 2])) << 16;
    return true;
}

// A level of one flat colour per surface, lit fully: a hall, a room beyond a step and a lower
// passage, written with its textures into `folder`.
void WriteFlatLevel(TestServices& ts, const std::filesystem::path& folder)
{
    demolevel::Builder b;
    b.name = "flat";
    const int wall = b.Texture("fwall.pcx"), floor = b.Texture("ffloor.pcx"),
              ceiling = b.Texture("fceil.pcx"), step = b.Texture("fstep.pcx");
    auto add = [&](uint32_t id, float x0, float z0, float x1, float z1, float f, float c)
    {
        demolevel::Sector& s =
            b.Add(id, "room" + std::to_string(id), {{x0, z0}, {x0, z1}, {x1, z1}, {x1, z0}}, wall);
        s.floorY = f;
        s.ceilingY = c;
        s.floorTex = floor;
        s.ceilingTex = ceiling;
        s.ambient = 31;
        for (demolevel::Wall& w : s.walls) w.bot = w.top = step;
    };
    add(1, 0, 0, 32, 32, 0, 16);
    add(2, 32, 8, 56, 24, 2, 12);
    add(3, 8, 32, 24, 56, -1, 10);
    b.Join();
    const demolevel::Files files = b.Write();
    std::ofstream(folder / "flat.lvt", std::ios::binary) << files.lvt;
    std::ofstream(folder / "flat.obt", std::ios::binary) << files.obt;
    std::vector<uint32_t> palette(256, 0);
    const std::pair<const char*, uint8_t> textures[] = {
        {"fwall.pcx", 40}, {"ffloor.pcx", 100}, {"fceil.pcx", 160}, {"fstep.pcx", 220}};
    for (const auto& [name, index] : textures)
    {
        std::vector<uint8_t> texels(64 * 64, index);
        GraphBitmap bm{texels.data(), 64, 64, 1};
        SysFile f = ts->FileOpen((folder / name).string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(Pcx_WriteImage(f, &bm, palette.data()), 0);
        ts->FileClose(f);
    }
}

// Runs the picture tool on the card and says what it printed; its status in `status`.
std::string RunCardShot(const std::string& level, const std::string& pose, const std::string& out,
                        const char* backend, int* status)
{
    // The system's OpenGL driver keeps allocations until the process ends.
    const std::string env = std::string(backend) == "gl"
                                ? "SDL_VIDEODRIVER=offscreen ASAN_OPTIONS=detect_leaks=0 "
                                : "SDL_VIDEODRIVER=dummy ";
    const std::string command = env +
                                DUSTREL_BIN_DIR "/levelshot -a " DUSTREL_BIN_DIR
                                                "/../demo/dustrel.vlt -card -backend " +
                                backend + " " + level + " " + pose + " " + out + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string said;
    if (!p) return said;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), p)) said += buffer;
    *status = pclose(p);
    return said;
}

// The share of pixels whose colours agree within a few steps of each channel.
double Agreement(const std::vector<uint8_t>& a, const std::vector<uint32_t>& pa,
                 const std::vector<uint8_t>& b, const std::vector<uint32_t>& pb)
{
    size_t same = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const uint32_t x = pa[a[i]], y = pb[b[i]];
        bool close = true;
        for (int k = 0; k < 24; k += 8)
            close &= std::abs(int((x >> k) & 255) - int((y >> k) & 255)) <= 24;
        same += close;
    }
    return double(same) / double(a.size());
}
} // namespace

class CardShotTest : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(4000, 8192);
        ModuleDesc d{};
        ASSERT_EQ(Pcx_SysInitialize(ts, &d), 0);
        ASSERT_EQ(PCX_SysStartup(), 0);
        folder = std::filesystem::path(::testing::TempDir()) /
                 ("cardshot_" + std::to_string(getpid()) + "_" + GetParam());
        std::filesystem::create_directories(folder);
        WriteFlatLevel(ts, folder);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(folder);
        Pcx_SysShutDown();
        Pcx_SysTerminate();
    }
    TestServices ts;
    std::filesystem::path folder;
};

// On a level of flat colours the card's picture and the software one differ only along edges.
TEST_P(CardShotTest, TheCardAndTheSoftwarePicturesAgreeOnAFlatLevel)
{
    const struct
    {
        const char* pose;
    } poses[] = {{"16 6 4 0 0"}, {"16 6 4 2600 -400"}, {"28 8 14 4096 200"}, {"12 5 20 9000 0"}};
    for (const auto& p : poses)
    {
        const std::string out = (folder / "shot.pcx").string();
        int status = -1;
        const std::string said =
            RunCardShot((folder / "flat.lvt").string(), p.pose, out, GetParam(), &status);
        ASSERT_EQ(status, 0) << said;
        EXPECT_NE(said.find("triangles (walls "), std::string::npos) << said;
        std::vector<uint8_t> soft, card;
        std::vector<uint32_t> softPalette, cardPalette;
        int32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        ASSERT_TRUE(ReadPicture(ts, out, &soft, &softPalette, &w1, &h1));
        ASSERT_TRUE(
            ReadPicture(ts, (folder / "shot-card.pcx").string(), &card, &cardPalette, &w2, &h2));
        ASSERT_EQ(w1, w2);
        ASSERT_EQ(h1, h2);
        const double agree = Agreement(soft, softPalette, card, cardPalette);
        EXPECT_GE(agree, 0.98) << GetParam() << " pose " << p.pose << ": " << agree;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, CardShotTest, ::testing::Values("soft", "gl"));

// The demo level's start room on the card beside the software picture: the pickups stand where
// the software picture shows them (their pictures reach below the floor they stand on, which
// the card's depth test once hid), and a lit wall is as bright as the software path draws it.
TEST_P(CardShotTest, TheDemoRoomsPickupsAndWallsMatchTheSoftwarePicture)
{
    const std::string demo = std::string(DUSTREL_BIN_DIR) + "/../demo/files/demo.lvt";
    const std::string out = (folder / "demo.pcx").string();
    int status = -1;
    const std::string said = RunCardShot(demo, "20 6 10 1000 -200", out, GetParam(), &status);
    ASSERT_EQ(status, 0) << said;
    std::vector<uint8_t> soft, card;
    std::vector<uint32_t> softPalette, cardPalette;
    int32_t w = 0, h = 0, w2 = 0, h2 = 0;
    ASSERT_TRUE(ReadPicture(ts, out, &soft, &softPalette, &w, &h));
    ASSERT_TRUE(
        ReadPicture(ts, (folder / "demo-card.pcx").string(), &card, &cardPalette, &w2, &h2));
    ASSERT_EQ(w, 640);
    ASSERT_EQ(w2, w);
    ASSERT_EQ(h2, h);
    auto box = [&](const std::vector<uint8_t>& p, int x0, int y0, int x1, int y1)
    {
        std::vector<uint8_t> b;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) b.push_back(p[size_t(y) * size_t(w) + size_t(x)]);
        return b;
    };
    // The key far off and the shells near by: around each, the pixels of the colour at the
    // middle of its software picture make a patch of the same size at the same place (within
    // the pixel the two paths round differently).
    const struct
    {
        int x0, y0, x1, y1;
    } pickups[] = {{358, 294, 384, 320}, {478, 382, 522, 426}};
    for (const auto& p : pickups)
    {
        const uint32_t middle =
            softPalette[soft[size_t((p.y0 + p.y1) / 2) * size_t(w) + size_t((p.x0 + p.x1) / 2)]];
        auto patch = [&](const std::vector<uint8_t>& pic, const std::vector<uint32_t>& palette,
                         double* cx, double* cy)
        {
            int n = 0;
            double sx = 0, sy = 0;
            for (int y = p.y0; y < p.y1; ++y)
                for (int x = p.x0; x < p.x1; ++x)
                {
                    const uint32_t c = palette[pic[size_t(y) * size_t(w) + size_t(x)]];
                    bool close = true;
                    for (int k = 0; k < 24; k += 8)
                        close &= std::abs(int((c >> k) & 255) - int((middle >> k) & 255)) <= 24;
                    if (close) ++n, sx += x, sy += y;
                }
            *cx = n ? sx / n : 0;
            *cy = n ? sy / n : 0;
            return n;
        };
        double sx = 0, sy = 0, cx = 0, cy = 0;
        const int inSoft = patch(soft, softPalette, &sx, &sy);
        const int onCard = patch(card, cardPalette, &cx, &cy);
        ASSERT_GT(inSoft, 40) << "pickup at " << p.x0 << "," << p.y0;
        EXPECT_GT(onCard, inSoft * 2 / 3) << GetParam() << " pickup at " << p.x0 << "," << p.y0;
        EXPECT_LT(onCard, inSoft * 3 / 2) << GetParam() << " pickup at " << p.x0 << "," << p.y0;
        EXPECT_NEAR(cx, sx, 1.5) << GetParam() << " pickup at " << p.x0 << "," << p.y0;
        EXPECT_NEAR(cy, sy, 1.5) << GetParam() << " pickup at " << p.x0 << "," << p.y0;
    }
    // The right-hand wall: its mean brightness within a few per cent of the software one's.
    auto brightness = [&](const std::vector<uint8_t>& p, const std::vector<uint32_t>& palette)
    {
        double sum = 0;
        const std::vector<uint8_t> b = box(p, 420, 120, 620, 300);
        for (uint8_t i : b)
            for (int k = 0; k < 24; k += 8) sum += double((palette[i] >> k) & 255);
        return sum / double(3 * b.size());
    };
    const double ratio = brightness(card, cardPalette) / brightness(soft, softPalette);
    EXPECT_GT(ratio, 0.93) << GetParam();
    EXPECT_LT(ratio, 1.07) << GetParam();
}
