// The software renderer on the project's level files: the demo level and the benchmark level,
// loaded from the demo archive as the game loads them, drawn at 640x480 from random poses with
// the checked drawers. Every pixel of the view window is written and nothing outside it.
#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Levels, LevelRenderTest, ::testing::Values("demo.lvt", "bench.lvt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(0, 5) == "demo." ? "Demo"
                                                                                    : "Bench";
                         });
} // namespace
