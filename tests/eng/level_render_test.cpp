// The software renderer on the project's level files: the demo level and the benchmark level,
// loaded from the demo archive as the game loads them, drawn at 640x480 from random poses with
// the checked drawers. Every pixel of the view window is written and nothing outside it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "render_coverage.h"
#include "test_services.h"
#include "tools/levelshot/levelshot.h"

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
