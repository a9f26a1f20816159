// The engine module and the World: lifecycle texts, what start-up builds, the tables' limits,
// the processor choice, the save block, the timing readings, the vector library and the scope
// mask.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "eng/src/draw.h"
#include "eng/src/eskar.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "host/host_cpu.h"
#include "test_save_stream.h"
#include "test_services.h"

namespace
{
// Drives the engine module and its World through a fake set of services, whose captured log texts
// and fatal errors the tests compare. Module state is global, so a test initializes the module,
// sets the view size and only then starts it up, because start-up builds the views from that size.
// Start wraps that order, while the lifecycle test walks it by hand. The processor identity is
// pinned first so that results do not depend on the machine. The vector and copy tests call plain
// functions and use no fixture.
class EskarTest : public ::testing::Test
{
  protected:
    void SetUp() override { Host_SetCpuIdentity("GenuineIntel", 1); }
    void TearDown() override
    {
        // Runs even when the test has already terminated the module or did not start it; a surplus
        // call is answered with an error text.
        Eskar_SysShutdown();
        Eskar_SysTerminate();
        Host_SetCpuIdentity(nullptr, 0);
    }
    void Start(int width = 640, int height = 480)
    {
        ModuleDesc desc{};
        ASSERT_EQ(Eskar_SysInitialize(ts, &desc), 0);
        // Must come before Eskar_SysStartup, which makes the main view at this size and takes the
        // scope view's side from the width.
        Eskar_SetViewSize(width, height, 8);
        ASSERT_EQ(Eskar_SysStartup(), 0);
    }
    TestServices ts;
};

TEST_F(EskarTest, LifecycleWritesItsOwnTexts)
{
    ModuleDesc desc{};
    EXPECT_EQ(Eskar_SysStartup(), 1);
    ASSERT_EQ(Eskar_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(desc.Initialize, Eskar_SysInitialize);
    EXPECT_EQ(desc.Resume, Eskar_SysResume);
    EXPECT_EQ(Eskar_SysInitialize(ts, &desc), 1);
    Eskar_SetViewSize(320, 200, 8);
    EXPECT_EQ(Eskar_SysStartup(), 0);
    EXPECT_EQ(Eskar_SysStartup(), 1);
    Eskar_SysShutdown();
    // The second Shutdown still writes its own status line but no longer passes on to the World;
    // the same holds for the second Terminate.
    Eskar_SysShutdown();
    Eskar_SysTerminate();
    Eskar_SysTerminate();
    EXPECT_EQ(Eskar_SysStartup(), 1);
    // The World's line is nested in the engine's: the engine writes its heading, the World writes
    // a complete line, then the engine closes with its own (Success). The order of these calls is
    // therefore part of the expected text.
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: Eskar System Initialize: World System (Success)\n(Success)\n"
              "Initialize: Eskar System (Fail)\n"
              "Startup: Eskar System Startup: World System (Success)\n(Success)\n"
              "Startup: Eskar System (Fail)\n"
              "Shutdown: Eskar System.\nShutdown: World System.\n"
              "Shutdown: Eskar System.\n"
              "Terminate: Eskar System.\nTerminate: World System.\n"
              "Terminate: Eskar System.\n"
              "Startup: Eskar System Eskar_SysStartup:  Attempt to Startup uninitialized module\n");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Eskar_SysInitialize: Attempt to reinitialize Eskar system\n"
              "Eskar_SysStartup: Attempt to restart Eskar system\n"
              "Eskar_SysShutdown: Attempt to shutdown stopped Eskar module\n"
              "Eskar_SysTerminate: Attempt to terminate non-initialized Eskar module\n");
}

TEST_F(EskarTest, StartupMakesTheMainAndScopeViewsWithSixLights)
{
    Start();
    World* world = World_GetWorld();
    EXPECT_EQ(world->id, WorldID(world));
    ASSERT_EQ(world->viewCount, 2);
    EXPECT_EQ(world->views[0]->width, 640);
    EXPECT_EQ(world->views[0]->height, 480);
    EXPECT_EQ(world->views[0]->fieldOfView, 4096);
    EXPECT_EQ(world->views[1]->width, 106);
    // Angles count 16384 to a full turn, so the main view's 4096 is 90 degrees and the scope's 273
    // about 6 degrees.
    EXPECT_EQ(world->views[1]->fieldOfView, 273);
    ASSERT_EQ(world->spotlightCount, 6);
    const float dirs[3][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(world->spotlights[i]->x, dirs[i % 3][0]);
        EXPECT_EQ(world->spotlights[i]->y, dirs[i % 3][1]);
        EXPECT_EQ(world->spotlights[i]->z, dirs[i % 3][2]);
        EXPECT_EQ(world->spotlights[i]->intensity, 1.0f);
    }
    int32_t n = 0, d = 0;
    EXPECT_NE(Eskar_GetScopeMask(&n, &d), nullptr);
    EXPECT_EQ(n, 106);
    EXPECT_EQ(d, 106);
    // The tables were built: the main view's focal length is 320 / tan(45 degrees).
    EXPECT_NEAR(world->views[0]->focal, 320.0f, 0.01f);
    // A second start-up is refused and makes nothing more.
    EXPECT_EQ(Eskar_SysStartup(), 1);
    EXPECT_EQ(world->viewCount, 2);
    EXPECT_EQ(world->spotlightCount, 6);
}

TEST_F(EskarTest, ScopeSizeFollowsTheViewWidth)
{
    Eskar_SetViewSize(640, 480, 8);
    // A sixth of the width, rounded down: 640 / 6 gives 106 and 320 / 6 gives 53. No start-up is
    // needed for this.
    EXPECT_EQ(Eskar_GetScopeSize(), 106);
    Eskar_SetViewSize(320, 200, 8);
    EXPECT_EQ(Eskar_GetScopeSize(), 53);
}

TEST_F(EskarTest, FullTablesDropTheNewEntry)
{
    Start();
    World* world = World_GetWorld();
    // Start-up has already taken six of the ten places, so four more fill the table without an
    // error and the next one is dropped.
    for (int i = 0; i < 4; ++i) World_AddSpotLight(world, Vec_CreateLight(1, 1, 0, 0.5f));
    EXPECT_EQ(world->spotlightCount, 10);
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    World_AddSpotLight(world, Vec_CreateLight(1, 1, 0, 0.5f));
    EXPECT_EQ(world->spotlightCount, 10);
    EXPECT_EQ(ts.Log(LogChannel::Error), "World_AddSpotLight: Max spotlights exceeded\n");
    for (int i = 0; i < 3; ++i) World_AddView(world, View_Create(32, 32, 8, 4096));
    EXPECT_EQ(world->viewCount, 5);
    View* sixth = View_Create(32, 32, 8, 4096);
    World_AddView(world, sixth);
    EXPECT_EQ(world->viewCount, 5);
    // A view is found by its index within the table only.
    EXPECT_EQ(World_GetView(4), world->views[4]);
    EXPECT_NE(World_GetView(0), nullptr);
    EXPECT_EQ(World_GetView(5), nullptr);
    EXPECT_EQ(World_GetView(-1), nullptr);
    // The refused view is not in the world's table, so the test still owns it and destroys it.
    View_Destroy(sixth);
}

TEST_F(EskarTest, ABadWorldIdIsFatal)
{
    Start();
    // A real world's id equals its own address cast to WorldID, which the zeroed id here cannot
    // match. The check comes before the second argument matters, so null will do.
    World fake{};
    EXPECT_THROW(World_AddView(&fake, nullptr), TestFatalError);
    try
    {
        World_AddSpotLight(&fake, nullptr);
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "(WorldID)(world) == (((World*)(world))->id)");
        EXPECT_EQ(e.file, "eworld");
    }
}

TEST_F(EskarTest, OnlyGenuineIntelWithMMXTakesTheMMXPaths)
{
    struct Case
    {
        const char* vendor;
        int mmx, want;
    };
    for (const Case& c : {Case{"GenuineIntel", 1, 1}, Case{"GenuineIntel", 0, 0},
                          Case{"AuthenticAMD", 1, 0}, Case{"", 1, 0}})
    {
        Host_SetCpuIdentity(c.vendor, c.mmx);
        EXPECT_EQ(World_HasMMX(), c.want) << c.vendor;
        // Carries the answer into the World's flag, the drawing code's flag and the copy function.
        // It has to run after each change of identity, or those three keep the earlier choice.
        World_DetectMMX();
        EXPECT_EQ(World_GetMMXFlag(), c.want);
        EXPECT_EQ(Draw_GetMMX(), c.want);
        EXPECT_EQ(World_GetCopyFunc(), c.want ? World_CopyBytesMMX : World_CopyBytes);
    }
}

TEST_F(EskarTest, SaveBlockIsEskBAndRestoreChecksIt)
{
    Start();
    TestSaveStream::Clear();
    ts.ClearLog();
    ASSERT_EQ(Eskar_SysSave(TestSaveStream::Write), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Saving: Eskar System(Success)\n");
    // Three words of four bytes: the tag, version 1 with its low byte first, and a zero.
    const std::vector<uint8_t> want = {'E', 's', 'k', 'B', 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(TestSaveStream::Bytes(), want);
    TestSaveStream::Rewind();
    ts.ClearLog();
    EXPECT_EQ(Eskar_SysRestore(TestSaveStream::Read), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Restoring: Eskar System (Success)\n");
    // Version 2 fails, and nothing past the wrong word is read.
    TestSaveStream::Bytes() = {'E', 's', 'k', 'B', 2, 0, 0, 0, 0, 0, 0, 0};
    TestSaveStream::Rewind();
    EXPECT_EQ(Eskar_SysRestore(TestSaveStream::Read), 1);
    EXPECT_EQ(TestSaveStream::Position(), 8u);
    TestSaveStream::Bytes() = {'W', 'a', 'x', 'B', 1, 0, 0, 0, 0, 0, 0, 0};
    TestSaveStream::Rewind();
    EXPECT_EQ(Eskar_SysRestore(TestSaveStream::Read), 1);
    EXPECT_EQ(TestSaveStream::Position(), 4u);
    EXPECT_EQ(Eskar_SysPause(), 0);
}

TEST_F(EskarTest, TimingReadingsAverageTenFrames)
{
    ModuleDesc desc{};
    ASSERT_EQ(Eskar_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(Perf_GetFramePercent(), 0);
    ts.SetTime(1000);
    Perf_StartFrame();
    Perf_BeginRender();
    ts.SetTime(1030);
    Perf_EndRender();
    ts.SetTime(1100);
    Perf_EndFrame();
    // 30 of 100 ticks: 30 %, averaged with nine zeros.
    EXPECT_EQ(Perf_GetFramePercent(), 3);
    // Reading also stores a sample: the same frame's 30 % is entered a second time, so (30 + 30) /
    // 10 gives 6.
    EXPECT_EQ(Perf_GetFramePercent(), 6);
}

TEST(VecTest, NormalizeAndProducts)
{
    const float zero[3] = {0, 0, 0}, v[3] = {3, 0, 4};
    float out[3];
    // A zero vector has no direction and comes back as zero; (3, 0, 4) has length 5 and becomes
    // (0.6, 0, 0.8).
    Vec_Normalize(zero, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    Vec_Normalize(v, out);
    EXPECT_FLOAT_EQ(out[0], 0.6f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.8f);
    EXPECT_EQ(Vec_Dot(v, v), 25.0f);
    const float x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    Vec_CrossNormal(x, y, out); // unit(y x x) = -z
    EXPECT_EQ(out[2], -1.0f);
    float m[9], id[9];
    Vec_IdentityMatrix(id);
    Math_InitTables();
    Vec_RotationMatrix(m, 0, 4096, 0); // a quarter turn of yaw
    float r[3];
    Vec_RotateVector(x, m, r);
    EXPECT_NEAR(r[2], 1.0f, 1e-6f);
    float p[9];
    Vec_MultiplyMatrix(id, m, p);
    // For a quarter turn of yaw m[2] and m[6] have opposite signs, so a product that did not
    // transpose would fail here.
    EXPECT_NEAR(p[2], m[6], 1e-6f); // transpose(m)
    const float pts[6] = {1, 2, 3, 4, 5, 6}, t[3] = {10, 20, 30};
    float moved[6];
    Vec_TransformPoints(pts, moved, 2, id, t);
    EXPECT_EQ(moved[3], 14.0f);
    EXPECT_EQ(moved[5], 36.0f);
    float unit[3];
    Vec_UnitFrom(zero, zero, unit);
    EXPECT_EQ(unit[0], 0.0f);
}

TEST(CopyTest, CopiesAndFills)
{
    // 37 is no multiple of 4 or 8, so a copy by larger units must also handle the odd bytes at the
    // end.
    std::vector<uint8_t> a(37), b(37, 0);
    for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i + 1);
    World_CopyBytes(b.data(), a.data(), 37);
    EXPECT_EQ(a, b);
    // Three bytes are fewer than an MMX register's eight, and the target is one byte off the
    // start. b[3] held 4 from the copy above and must now hold a[2], which is 3.
    World_CopyBytesMMX(b.data() + 1, a.data(), 3);
    EXPECT_EQ(b[3], 3);
    uint32_t words[5] = {};
    World_FillWords(words, 0xABCD1234u, 5);
    for (uint32_t w : words) EXPECT_EQ(w, 0xABCD1234u);
}

TEST_F(EskarTest, ScopeMaskIsACircleAndStaysInsideItsBlock)
{
    ModuleDesc desc{};
    ASSERT_EQ(Eskar_SysInitialize(ts, &desc), 0);
    Math_InitTables();
    Eskar_BuildScopeMask(8, 8);
    int32_t n = 0, d = 0;
    const uint8_t* m = Eskar_GetScopeMask(&n, &d);
    ASSERT_NE(m, nullptr);
    // r = c = 4: row 0 gets w = 0, row 4 w = 4 (the whole row), the corners stay 1.
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[4 * 8 + 0], 0);
    EXPECT_EQ(m[4 * 8 + 7], 0);
    EXPECT_EQ(m[3 * 8 + 0], 0); // mirrored row of row 4
    EXPECT_EQ(m[1 * 8 + 0], 1);
    // A diameter larger than the block (a main view narrower than the screen) stays inside it.
    std::vector<uint8_t> pixels(20 * 20, 9);
    Eskar_ApplyScopeMask(20, 106, pixels.data());
    // A pixel outside the circle is overwritten with 0, while the centre keeps the 9 it was given.
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[10 * 20 + 10], 9);
    Eskar_SysTerminate();
}
} // namespace
