// The 3D batches over the fixture 3D-card driver, which records every rasterizer request.
#include <cstring>
#include <vector>

#include "display_fixture.h"
#include "stepped_clock.h"
#include "host/host_library.h"
#include "rasterizer_probe.h"
#include "util/src/display3d.h"

namespace
{
const std::string kRasterDir = DUSTREL_RASTER_FIXTURE_DIR;

// Runs each test against the real display module with the fixture driver loaded. The test writes
// answers and options into the probe, calls Display3D functions, then reads back from the probe
// what the driver was sent. The display must be started and the driver open before Up() can start
// the 3D module.
class Display3DTest : public DisplayFixture
{
  protected:
    void SetUp() override
    {
        DisplayFixture::SetUp();
        Platform_SetBaseValue("Drivers Directory", kRasterDir.c_str());
        // The test holds this library handle itself until TearDown, so the probe pointer stays
        // usable while a test closes the driver and opens it again.
        library = Host_LoadLibrary((kRasterDir + "/zav3dfix.dll").c_str(), nullptr);
        ASSERT_NE(library, nullptr);
        probe = reinterpret_cast<RasterizerProbeFunc>(
            Host_GetLibraryEntry(library, "TestRasterizer"))();
        Start();
        ASSERT_EQ(Display_OpenDriver("zav3dfix.dll"), 0);
        // Drops the messages of the display's own start, so that log comparisons begin with the 3D
        // module's first line.
        ts.ClearLog();
    }
    // The display goes down first because it uses the driver; the test's library handle is
    // released after that, and the base fixture last.
    void TearDown() override
    {
        Display_SysShutdown();
        Display_SysTerminate();
        Host_FreeLibrary(library);
        DisplayFixture::TearDown();
    }
    // Initialises and starts the module; clears the request record.
    void Up()
    {
        ModuleDesc desc{};
        ASSERT_EQ(Display3D_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Display3D_SysStartup(), 0);
        Forget();
    }
    void Down()
    {
        Display3D_SysShutdown();
        Display3D_SysTerminate();
    }
    // Sets what the driver will report and then opens, because the limit and the options are read
    // during the open. The open's own requests are forgotten, so a test sees just what it causes
    // afterwards.
    void OpenWith(uintptr_t limit, uintptr_t fullLimit)
    {
        probe->vertexLimit = limit;
        probe->options[DISPLAY3D_OPT_FULL_LIMIT] = fullLimit;
        ASSERT_EQ(Display3D_Open(), 0);
        Forget();
    }
    // Resets the request and removal counts and the log. The probe's batch count, captured batch,
    // results and options stay as they are, so tests must reset those or allow for them.
    void Forget()
    {
        probe->requestCount = 0;
        probe->removedCount = 0;
        ts.ClearLog();
    }
    std::vector<uint32_t> Kinds() const
    {
        return std::vector<uint32_t>(probe->kinds, probe->kinds + probe->requestCount);
    }
    // Appends a quad through the writers' reservation, as the drawing code does.
    void Quad(float x, float y, float size, uint32_t flags)
    {
        // The reservation may send the current batch and empty the counts, so the base index has
        // to come from its return value and the triangle count has to be read after it.
        const int32_t n = Display3D_Reserve(4, 2);
        const float xs[4] = {x, x, x + size, x + size};
        const float ys[4] = {y, y + size, y + size, y};
        for (int i = 0; i < 4; ++i)
            Display3DVertices[n + i] = Display3DVertex{xs[i], ys[i], 0, 1, 0xFF000000u, 0, 0, 0};
        // Indices count from the start of the batch. With n = 4 the corners are 4 to 7 and the
        // triangles are 4,5,6 and 4,6,7, sharing the diagonal from 4 to 6.
        const uint32_t un = uint32_t(n);
        Display3DTriangles[Display3DTriangleCount] = {{un, un + 1, un + 2}, 0, flags};
        Display3DTriangles[Display3DTriangleCount + 1] = {{un, un + 2, un + 3}, 0, flags};
        // Reserving makes room but does not advance the counts; the writer does that once its
        // entries are filled in.
        Display3DVertexCount += 4;
        Display3DTriangleCount += 2;
    }

    HostLibrary* library = nullptr;
    RasterizerProbe* probe = nullptr;
};

TEST_F(Display3DTest, LifecycleSendsStartupAndShutdownWithItsTexts)
{
    ModuleDesc desc{};
    ASSERT_EQ(Display3D_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(desc.Startup, Display3D_SysStartup);
    EXPECT_EQ(desc.Save, nullptr);
    EXPECT_EQ(Display3D_SysInitialize(ts, &desc), 1);
    ASSERT_EQ(Display3D_SysStartup(), 0);
    EXPECT_EQ(Display3D_SysStartup(), 1);
    Display3D_SysShutdown();
    // The repeated shutdown still writes its status line and adds an error, but sends no second
    // request. The request list below therefore holds one start-up and one shutdown.
    Display3D_SysShutdown();
    Display3D_SysTerminate();
    Display3D_SysTerminate();
    // Terminating also undoes the initialization, so a start now fails as on a module that was
    // never initialized.
    EXPECT_EQ(Display3D_SysStartup(), 1);
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{RASTERIZER_STARTUP, RASTERIZER_SHUTDOWN}));
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: Display3D System (Success)\n"
              "Initialize: Display3D System (Fail)\n"
              "Startup: Display3D System (Success)\n"
              "Startup: Display3D System (Fail)\n"
              "Shutdown: Display3D System.\nShutdown: Display3D System.\n"
              "Terminate: Display3D System.\nTerminate: Display3D System.\n"
              "Startup: Display3D System (Fail)\n");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Display3D_SysInitialize: Attempt to reinitialize Display3D system\n"
              "Display3D_SysStartup: Attempt to restart Display3D system\n"
              "Display3D_SysShutdown: Attempt to shutdown stopped Display3D module\n"
              "Display3D_SysTerminate: Attempt to terminate non-initialized Display3D module\n"
              "Display3D_SysStartup: Attempt to Start uninitialized Display3D system\n");
}

TEST_F(Display3DTest, StartupFailsWithoutARasterizer)
{
    Display_CloseDriver(); // no driver, no hook
    ModuleDesc desc{};
    ASSERT_EQ(Display3D_SysInitialize(ts, &desc), 0);
    ts.ClearLog();
    EXPECT_EQ(Display3D_SysStartup(), 1);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Startup: Display3D System (Fail)\n");
    Display3DTexture* t = nullptr;
    EXPECT_NE(Display3D_NewTexture(&t), 0); // no list without a start
    EXPECT_EQ(t, nullptr);

    // A driver refusing the start-up request fails it too.
    ASSERT_EQ(Display_OpenDriver("zav3dfix.dll"), 0);
    probe->results[RASTERIZER_STARTUP] = 1;
    EXPECT_EQ(Display3D_SysStartup(), 1);
    // A result set in the probe stays in force until it is changed, so it is put back before the
    // retry. The retry succeeds without another initialization: a failed start leaves the module
    // initialized.
    probe->results[RASTERIZER_STARTUP] = 0;
    EXPECT_EQ(Display3D_SysStartup(), 0);
    Down();
}

TEST_F(Display3DTest, OpenReadsLimitFormatsAndOptions)
{
    struct Case
    {
        uintptr_t reported;
        uintptr_t fullLimit; // option 9
        int32_t limit;
    };
    // The limit is the reported count, cut to the 7500 entries of the array, less 16; unless
    // option 9 is set it is then capped at 500. So 10000 gives 7500 - 16 = 7484 or 500, and 516
    // gives exactly 500. There is no lower bound: 8 gives -8.
    const Case cases[] = {{10000, 1, 7484}, {10000, 0, 500}, {300, 0, 284}, {300, 1, 284},
                          {516, 0, 500},    {515, 0, 499},   {750, 1, 734}, {8, 1, -8}};
    Up();
    for (const Case& c : cases)
    {
        probe->vertexLimit = c.reported;
        probe->options[DISPLAY3D_OPT_FULL_LIMIT] = c.fullLimit;
        ASSERT_EQ(Display3D_Open(), 0);
        EXPECT_EQ(Display3DVertexLimit, c.limit) << c.reported << " " << c.fullLimit;
        // The limit is worked out on opening, so each case needs its own open and close.
        ASSERT_EQ(Display3D_Close(), 0);
    }

    Forget();
    probe->vertexLimit = 750;
    probe->palettedTextures = 7;
    // Every option gets a different value, so one stored in the wrong place would show in the
    // comparison below.
    for (int i = 0; i < 12; ++i) probe->options[i] = uintptr_t(100 + i);
    ASSERT_EQ(Display3D_Open(), 0);
    EXPECT_EQ(Display3D_IsOpen(), 1);
    EXPECT_EQ(Display3D_HasPaletteTextures(), 1);
    // The expected order is the open, one query for each of the seven colour formats, then the
    // options in a single request.
    std::vector<uint32_t> wanted = {RASTERIZER_OPEN};
    for (int i = 0; i < 7; ++i) wanted.push_back(RASTERIZER_COLOR_FORMAT);
    wanted.push_back(RASTERIZER_OPTIONS);
    EXPECT_EQ(Kinds(), wanted);
    // The probe keeps the last request of each kind, so this sees the seventh query, for format 6.
    EXPECT_EQ(probe->lastOf[RASTERIZER_COLOR_FORMAT].word[1], 6u); // 0..6 in order
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Display3D_Options.word[i], 100 + i);
    ASSERT_NE(Display3DVertices, nullptr);
    ASSERT_NE(Display3DTriangles, nullptr);
    EXPECT_EQ(Display3DVertexCount, 0);
    EXPECT_EQ(Display3DTriangleCount, 0);
    // The last entries of both arrays can be written.
    Display3DVertices[DISPLAY3D_MAX_VERTICES - 1] = Display3DVertex{};
    Display3DTriangles[DISPLAY3D_MAX_TRIANGLES - 1] = Display3DTriangle{};

    uint32_t masks[8];
    // The eight words are pairs of shift and largest value for red, green, blue and alpha. Format
    // 0 has red at bit 11 with maximum 31, green at bit 5 with maximum 63, blue at bit 0 with
    // maximum 31, and no alpha.
    Display3D_GetColorMasks(masks, 0);
    EXPECT_EQ(std::vector<uint32_t>(masks, masks + 8),
              (std::vector<uint32_t>{11, 31, 5, 63, 0, 31, 0, 0}));
    Display3D_GetColorMasks(masks, 4);
    EXPECT_EQ(std::vector<uint32_t>(masks, masks + 8),
              (std::vector<uint32_t>{8, 15, 4, 15, 0, 15, 12, 15}));
    Down();
}

TEST_F(Display3DTest, AFailedOpenReturnsTheDriversResult)
{
    Up();
    probe->results[RASTERIZER_OPEN] = 5;
    // The driver's own number comes back unchanged. The open stops there: no formats or options
    // are asked for and no arrays exist.
    EXPECT_EQ(Display3D_Open(), 5);
    EXPECT_EQ(Display3D_IsOpen(), 0);
    EXPECT_EQ(Display3DVertices, nullptr);
    EXPECT_EQ(Kinds(), std::vector<uint32_t>{RASTERIZER_OPEN});
    EXPECT_EQ(Display3D_Render(), 0); // nothing can be queued
    Down();
}

TEST_F(Display3DTest, RenderHandsOverTheBatchAndEmptiesIt)
{
    Up();
    OpenWith(750, 1);
    // Vertices without triangles: nothing is sent and the vertices stay queued.
    Display3DVertexCount = 3;
    EXPECT_EQ(Display3D_Render(), 0);
    EXPECT_EQ(Display3DVertexCount, 3);
    EXPECT_EQ(probe->requestCount, 0);
    Display3DVertexCount = 0;

    // These flags contain neither 0x100 nor 0x200, the two bits that the filter options can clear,
    // so they must arrive exactly as written.
    Quad(10, 20, 4, 0x4023);
    Quad(0, 0, 2, 0x800);
    probe->results[RASTERIZER_RENDER] = 1;
    EXPECT_EQ(Display3D_Render(), 1); // the driver's result
    // The batch is emptied even though the driver answered with 1; a refused batch is not kept for
    // another try.
    EXPECT_EQ(Display3DVertexCount, 0);
    EXPECT_EQ(Display3DTriangleCount, 0);
    ASSERT_EQ(probe->batches, 1);
    EXPECT_EQ(probe->batchVertexCount, 8u);
    EXPECT_EQ(probe->batchTriangleCount, 4u);
    // The second corner of the first quad lies at y + size, 20 + 4 = 24.
    EXPECT_EQ(probe->vertices[1].y, 24.0f);
    // The second quad starts at vertex 4, so its second triangle is 4,6,7 and ends in 7.
    EXPECT_EQ(probe->triangles[3].vertex[2], 7u);
    EXPECT_EQ(probe->triangles[0].flags, 0x4023u);
    // The driver is given the address of the module's own vertex array, not of a copy.
    EXPECT_EQ(probe->lastOf[RASTERIZER_RENDER].word[2],
              reinterpret_cast<uintptr_t>(Display3DVertices));
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    Down();
}

TEST_F(Display3DTest, FilterFlagsFollowOptionsOneAndTwo)
{
    struct Case
    {
        uintptr_t magnify, minify;
        uint32_t sent;
    };
    // Magnify set to 0 takes 0x100 out of the flags and minify set to 0 takes out 0x200. With
    // magnify off, 0x4300 is sent as 0x4200; bit 0x4000 passes through in all four cases.
    const Case cases[] = {{1, 1, 0x4300}, {0, 1, 0x4200}, {1, 0, 0x4100}, {0, 0, 0x4000}};
    Up();
    for (const Case& c : cases)
    {
        // Options are taken over on opening, so they are set before OpenWith, and the module is
        // closed at the end of each round.
        probe->options[DISPLAY3D_OPT_FILTER_MAGNIFY] = c.magnify;
        probe->options[DISPLAY3D_OPT_FILTER_MINIFY] = c.minify;
        OpenWith(750, 1);
        Quad(0, 0, 1, 0x4300);
        EXPECT_EQ(Display3D_Render(), 0);
        EXPECT_EQ(probe->triangles[1].flags, c.sent) << c.magnify << c.minify;
        Display3D_Close();
    }
    Down();
}

TEST_F(Display3DTest, WritersFlushAtTheLimitAndWhenTrianglesRunOut)
{
    Up();
    // Limit 734: the quad that would reach it goes into the next batch.
    OpenWith(750, 1);
    // After 183 quads the batch holds 732 vertices and 366 triangles. The 184th would make 736,
    // beyond 734, so the reservation sends the batch first and this quad's 4 vertices start the
    // next one.
    for (int i = 0; i < 184; ++i) Quad(0, 0, 1, 0);
    ASSERT_EQ(probe->batches, 1);
    EXPECT_EQ(probe->batchVertexCount, 732u);
    EXPECT_EQ(probe->batchTriangleCount, 366u);
    EXPECT_EQ(Display3DVertexCount, 4);
    // Closing drops the waiting quad without sending it. The batch count, which runs on through
    // the reopening, would otherwise reach 3 below instead of 2.
    Display3D_Close();

    // A large limit: the triangle array fills first and forces the flush.
    OpenWith(10000, 1);
    // The limit is 7484 here, but 1250 quads already use all 2500 triangles with just 5000
    // vertices, so quad 1251 forces the flush.
    for (int i = 0; i < 1251; ++i) Quad(0, 0, 1, 0);
    ASSERT_EQ(probe->batches, 2);
    EXPECT_EQ(probe->batchVertexCount, 5000u);
    EXPECT_EQ(probe->batchTriangleCount, 2500u);
    EXPECT_EQ(ts.Log(LogChannel::Error), "");

    // A request that can never fit stops the game before anything is written.
    EXPECT_THROW(Display3D_Reserve(DISPLAY3D_MAX_VERTICES + 1, 0), TestFatalError);
    EXPECT_THROW(Display3D_Reserve(0, DISPLAY3D_MAX_TRIANGLES + 1), TestFatalError);
    Display3D_Close();
    EXPECT_THROW(Display3D_Reserve(4, 2), TestFatalError); // closed: no arrays
    Down();
}

TEST_F(Display3DTest, OverrunsAreLoggedAndTheBatchStaysInsideTheArrays)
{
    Up();
    OpenWith(750, 1);
    // Writing the counts directly goes round the reservation, which would have flushed before the
    // limit was passed.
    Display3DVertexCount = 740;
    Display3DTriangleCount = 1;
    Display3DTriangles[0] = {{0, 1, 2}, 0, 0};
    EXPECT_EQ(Display3D_Render(), 0);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Overran hardware vertex limit: 740 / 734\n");
    // Passing the hardware limit is logged but does not shorten the batch: all 740 vertices are
    // handed over, since they still fit the array.
    EXPECT_EQ(probe->batchVertexCount, 740u);

    ts.ClearLog();
    // Both counts now exceed their arrays, so besides the limit message each overrun gets its own
    // line, and the driver receives 7500 vertices and 2500 triangles.
    Display3DVertexCount = 7600;
    Display3DTriangleCount = 2600;
    EXPECT_EQ(Display3D_Render(), 0);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Overran hardware vertex limit: 7600 / 734\n"
                                         "Overran vertex array: 7600 / 7500\n"
                                         "Overran triangle array: 2600 / 2500\n");
    EXPECT_EQ(probe->batchVertexCount, 7500u);
    EXPECT_EQ(probe->batchTriangleCount, 2500u);
    EXPECT_EQ(Display3DVertexCount, 0);
    Down();
}

TEST_F(Display3DTest, StatisticsCountRendersAreasAndTextures)
{
    Up();
    OpenWith(750, 1);
    Quad(0, 0, 10, 0); // two triangles of 50 pixels
    Display3D_Render();
    Display3DStats stats{};
    Display3D_GetStats(&stats);
    EXPECT_EQ(stats.renders, 0u); // off: nothing counted

    Display3D_SetStatsEnabled(1);
    Quad(0, 0, 10, 0);
    Quad(0, 0, 3, 0); // 4.5 truncated to 4, twice
    Display3D_Render();
    Display3DTexture* a = nullptr;
    Display3DTexture* b = nullptr;
    ASSERT_EQ(Display3D_NewTexture(&a), 0);
    ASSERT_EQ(Display3D_NewTexture(&b), 0);
    uintptr_t handle = 0;
    Display3DTextureInfo info{};
    // Statistics count a texture when it is allocated; neither of these two is ever added to the
    // card.
    Display3D_AllocateTexture(a, 0, 64, 32, &handle, &info);
    Display3D_AllocateTexture(b, 5, 64, 32, &handle, &info);
    Display3D_GetStats(&stats);
    EXPECT_EQ(stats.renders, 1u);
    EXPECT_EQ(stats.vertices, 8u);
    EXPECT_EQ(stats.triangles, 4u);
    // The large quad gives 2 x 50 and the small one 2 x 4, so 108. Each triangle is truncated
    // before adding; truncating the sum instead would give 109.
    EXPECT_EQ(stats.pixelArea, 108u);
    EXPECT_EQ(stats.textures, 2u);
    // Format 0 takes two bytes a texel and the paletted format 5 takes one: 4096 + 2048 = 6144
    // bytes.
    EXPECT_EQ(stats.textureBytes, 64u * 32u * 2u + 64u * 32u);
    Display3D_GetStats(&stats); // the read cleared them
    EXPECT_EQ(stats.renders, 0u);
    EXPECT_EQ(stats.textureBytes, 0u);

    Quad(0, 0, 10, 0);
    Display3D_Render();
    Display3D_SetStatsEnabled(1); // clears too
    Display3D_GetStats(&stats);
    EXPECT_EQ(stats.renders, 0u);
    Down();
}

TEST_F(Display3DTest, TexturesGoThroughAllocateAddTouchAndRemove)
{
    Up();
    OpenWith(750, 1);
    Display3DTexture* t = nullptr;
    ASSERT_EQ(Display3D_NewTexture(&t), 0);
    ASSERT_NE(t, nullptr);
    // Slot 0 means that the texture is not on the card.
    EXPECT_EQ(t->slot, 0u);

    uintptr_t handle = 0;
    Display3DTextureInfo info{};
    ASSERT_EQ(Display3D_AllocateTexture(t, 3, 32, 16, &handle, &info), 0);
    EXPECT_EQ(info.width, 32);
    EXPECT_EQ(info.height, 16);
    EXPECT_EQ(info.bytesPerTexel, 2);
    ASSERT_NE(info.texels, nullptr);
    // The fixture driver builds its handle from the size, here 32 in the upper half and 16 in the
    // lower, so the test can tell that the size reached it.
    EXPECT_EQ(handle, uintptr_t(32) << 16 | 16u);
    EXPECT_EQ(probe->lastOf[RASTERIZER_ALLOCATE_TEXTURE].word[1], 3u);
    // Fills all 1024 bytes, which shows that the driver's memory can be written for the whole size
    // it reported.
    memset(info.texels, 0xAB, 32 * 16 * 2);

    // A failed download leaves it not resident; the retry succeeds.
    probe->resultOfAddOnce = 1;
    EXPECT_EQ(Display3D_AddTexture(t, 3, handle), 1);
    EXPECT_EQ(t->slot, 0u);
    ASSERT_EQ(Display3D_AddTexture(t, 3, handle), 0);
    EXPECT_NE(t->slot, 0u);
    EXPECT_EQ(probe->lastOf[RASTERIZER_ADD_TEXTURE].word[2], handle);
    EXPECT_EQ(probe->lastOf[RASTERIZER_ADD_TEXTURE].word[3], reinterpret_cast<uintptr_t>(t));

    // Resident: allocate and add do nothing, not even the statistics.
    Display3D_SetStatsEnabled(1);
    Forget();
    // Marker values, and a different size in the call below, show that a resident texture leaves
    // the caller's outputs untouched.
    Display3DTextureInfo untouched{nullptr, 7, 7, 7};
    uintptr_t kept = 99;
    EXPECT_EQ(Display3D_AllocateTexture(t, 3, 64, 64, &kept, &untouched), 0);
    EXPECT_EQ(Display3D_AddTexture(t, 3, handle), 0);
    EXPECT_EQ(probe->requestCount, 0);
    EXPECT_EQ(untouched.width, 7);
    EXPECT_EQ(kept, 99u);
    Display3DStats stats{};
    Display3D_GetStats(&stats);
    EXPECT_EQ(stats.textures, 0u);

    EXPECT_EQ(Display3D_TouchTexture(t), 0);
    EXPECT_EQ(Kinds(), std::vector<uint32_t>{RASTERIZER_TOUCH_TEXTURE});
    EXPECT_EQ(probe->lastOf[RASTERIZER_TOUCH_TEXTURE].word[1], reinterpret_cast<uintptr_t>(t));

    // Removing a resident texture asks the driver; a texture it evicted goes quietly.
    Display3DTexture* evicted = nullptr;
    // A new record has slot 0, just like a texture the driver has thrown out, so it can stand in
    // for one here.
    ASSERT_EQ(Display3D_NewTexture(&evicted), 0);
    Forget();
    EXPECT_EQ(Display3D_RemoveTexture(t), 0);
    EXPECT_EQ(Kinds(), std::vector<uint32_t>{RASTERIZER_REMOVE_TEXTURE});
    EXPECT_EQ(Display3D_RemoveTexture(evicted), 0);
    EXPECT_EQ(probe->requestCount, 1);
    // Both records left the list: closing removes no texture.
    Forget();
    Display3D_Close();
    EXPECT_EQ(Kinds(), std::vector<uint32_t>{RASTERIZER_CLOSE});
    Down();
}

TEST_F(Display3DTest, CloseRemovesEveryListedTextureAndReopenGetsArrays)
{
    Up();
    OpenWith(750, 1);
    // Just the middle texture is put on the card. Closing still sends a removal for all three, in
    // order of creation, whereas Display3D_RemoveTexture sends none for a record with slot 0.
    Display3DTexture* t[3] = {};
    for (Display3DTexture*& p : t) ASSERT_EQ(Display3D_NewTexture(&p), 0);
    uintptr_t handle = 0;
    Display3DTextureInfo info{};
    Display3D_AllocateTexture(t[1], 0, 8, 8, &handle, &info);
    Display3D_AddTexture(t[1], 0, handle);
    ASSERT_NE(t[1]->slot, 0u);
    // Leaves a quad waiting; the request list below has no render, so closing discards it.
    Quad(0, 0, 1, 0);
    Forget();
    EXPECT_EQ(Display3D_Close(), 0);
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{RASTERIZER_REMOVE_TEXTURE, RASTERIZER_REMOVE_TEXTURE,
                                              RASTERIZER_REMOVE_TEXTURE, RASTERIZER_CLOSE}));
    EXPECT_EQ(std::vector<const void*>(probe->removed, probe->removed + 3),
              (std::vector<const void*>{t[0], t[1], t[2]}));
    EXPECT_EQ(t[1]->slot, 0u); // the driver let go of it; the record stays listed
    EXPECT_EQ(Display3D_IsOpen(), 0);
    EXPECT_EQ(Display3DVertices, nullptr);
    EXPECT_EQ(Display3DVertexCount, 0);
    EXPECT_EQ(Display3D_Close(), 0); // closed already: nothing sent
    EXPECT_EQ(probe->requestCount, 4);

    for (int i = 0; i < 3; ++i)
    {
        OpenWith(750, 1);
        EXPECT_NE(Display3DVertices, nullptr);
        Display3D_Close();
    }
    // Shutting down while open lets the driver go of the textures before the list goes.
    OpenWith(750, 1);
    Display3D_SysShutdown();
    // The records outlived every close, so the same three removals are sent again, before the
    // close and the driver's shutdown.
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{RASTERIZER_REMOVE_TEXTURE, RASTERIZER_REMOVE_TEXTURE,
                                              RASTERIZER_REMOVE_TEXTURE, RASTERIZER_CLOSE,
                                              RASTERIZER_SHUTDOWN}));
    EXPECT_EQ(Display3D_IsOpen(), 0);
    // The module is already shut down, so it is terminated directly; Down() would shut it down a
    // second time.
    Display3D_SysTerminate();
}

TEST_F(Display3DTest, ClearsAndPaletteReachTheDriver)
{
    Up();
    OpenWith(750, 1);
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 0x010101u;
    probe->results[RASTERIZER_CLEAR_DISPLAY] = 1;
    EXPECT_EQ(Display3D_ClearZBuffer(), 0);
    EXPECT_EQ(Display3D_ClearDisplay(), 1);
    EXPECT_EQ(Display3D_SetPalette(palette), 0);
    EXPECT_EQ(Kinds(), (std::vector<uint32_t>{RASTERIZER_CLEAR_ZBUFFER, RASTERIZER_CLEAR_DISPLAY,
                                              RASTERIZER_SET_PALETTE}));
    EXPECT_EQ(memcmp(probe->palette, palette, sizeof(palette)), 0);
    Down();
}

TEST_F(Display3DTest, PackedColorsAndThePaletteTable)
{
    Up();
    OpenWith(750, 1);
    struct Case
    {
        uint32_t color;
        int format;
        uint16_t texel;
    };
    // Red is the lowest byte of the colour. For 0x004080FF in format 0, red 255 becomes 31, green
    // 128 becomes 32 and blue 64 becomes 8: 0xF800 + 0x0400 + 0x0008 = 0xFC08. In format 4,
    // 0x12345678 keeps the upper four bits of each channel: alpha 1, red 7, green 5, blue 3.
    const Case cases[] = {
        {0x004080FFu, 0, 0xFC08},                           // 5-6-5
        {0xFF000000u, 0, 0x0000},                           // no alpha bits: alpha adds nothing
        {0xFFFFFFFFu, 0, 0xFFFF}, {0x80FFFFFFu, 3, 0xFFFF}, // 1-5-5-5, the alpha bit set
        {0x7F0000FFu, 3, 0x7C00}, {0xF0F0F0F0u, 4, 0xFFFF}, // 4-4-4-4
        {0x12345678u, 4, 0x1753}, {0xFFFFFFFFu, 5, 0x0000}, // paletted: no channels
    };
    for (const Case& c : cases)
        EXPECT_EQ(Display3D_PackColor(c.color, c.format), c.texel) << std::hex << c.color;
    uint32_t masks[8];
    Display3D_GetColorMasks(masks, 5);
    EXPECT_EQ(std::vector<uint32_t>(masks, masks + 8), std::vector<uint32_t>(8, 0));

    uint32_t palette[256] = {};
    palette[1] = Rgb(255, 0, 0);
    palette[2] = Rgb(0, 0, 255);
    Display_SetPaletteRange(palette, 0, 256);
    const uint16_t* table = Display3D_GetPaletteTable(0);
    EXPECT_EQ(table[1], 0xF800);
    EXPECT_EQ(table[2], 0x001F);
    // Unchanged palette and format: the same table, not rebuilt.
    const_cast<uint16_t*>(table)[3] = 0x1234;
    EXPECT_EQ(Display3D_GetPaletteTable(0), table);
    EXPECT_EQ(table[3], 0x1234);
    // Another format or a new palette rebuilds it.
    EXPECT_EQ(Display3D_GetPaletteTable(3)[1], 0x7C00);
    // The old pointer sees the mark gone, because the table for the other format is built in the
    // same storage.
    EXPECT_EQ(table[3], 0x0000);
    palette[1] = Rgb(0, 255, 0);
    // Changes a single entry, which is enough to have the table built again: full green is 31 << 5
    // = 0x03E0.
    Display_SetPaletteRange(palette + 1, 1, 1);
    EXPECT_EQ(Display3D_GetPaletteTable(3)[1], 0x03E0);
    // Effects do not reach the table: it packs the requested colours.
    Display_SetBrightness(0);
    EXPECT_EQ(Display3D_GetPaletteTable(3)[1], 0x03E0);

    EXPECT_THROW(Display3D_PackColor(0, 7), TestFatalError);
    Down();
}
} // namespace

// On the card the palette effects are screen quads: the red damage flash (blend) and the tint,
// their colours with red in the third byte and blended by their alpha.
TEST_F(Display3DTest, PaletteEffectsBecomeScreenQuadsInTheirOwnColours)
{
    Up();
    DisplayMode mode{640, 480, 16, 0, nullptr, 0, {}};
    // The overlay quads cover the whole display, so a mode must be allocated to give them their
    // 640 x 480 size.
    ASSERT_EQ(Display_Allocate(&mode), 0);
    OpenWith(750, 1);
    Display_SetBlendColor(Rgb(255, 0, 0));
    Display_SetBlendLevel(100);
    Display_SetTintColor(Rgb(0, 0, 255));
    Display_SetTintLevel(200);
    Display_DrawOverlays3D();
    // The overlays are queued, not sent, so the quads can be read from the arrays: the blend takes
    // vertices 0 to 3 and the tint 4 to 7.
    ASSERT_EQ(Display3DVertexCount, 8);
    ASSERT_EQ(Display3DTriangleCount, 4);
    EXPECT_EQ(Display3DVertices[0].color, 0x64FF0000u); // alpha 100, red
    EXPECT_EQ(Display3DVertices[4].color, 0x640000FFu); // alpha 200 / 2, blue
    EXPECT_EQ(Display3DVertices[2].x, 640.0f);
    EXPECT_EQ(Display3DVertices[2].y, 480.0f);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(Display3DTriangles[i].flags, 0x800u);
        EXPECT_EQ(Display3DTriangles[i].texture, 0u);
    }
    // Nothing in force: nothing drawn.
    Display3DVertexCount = Display3DTriangleCount = 0;
    Display_SetBlendLevel(0);
    Display_SetTintLevel(0);
    Display_DrawOverlays3D();
    EXPECT_EQ(Display3DVertexCount, 0);
    Down();
}

// A fade on the card darkens the frames by black quads, each buffer to the fade's level.
TEST_F(Display3DTest, AFadeOutOnTheCardDrawsBlackQuads)
{
    Up();
    DisplayMode mode{640, 480, 16, 0, nullptr, 0, {}};
    ASSERT_EQ(Display_Allocate(&mode), 0);
    OpenWith(750, 1);
    // The batch count is not reset by Forget(), so the fade is measured against its value
    // beforehand.
    const int before = probe->batches;
    {
        // A clock that steps 10 ms a reading: twenty steps.
        const SteppedHostClock clock(10);
        Display_FadeOut(200);
    }
    // 200 ms at 10 ms a reading allow about twenty steps; asking for half of them leaves room for
    // clock readings that draw nothing.
    EXPECT_GE(probe->batches, before + 10);
    EXPECT_EQ(probe->triangles[0].flags, 0x800u);
    // Alpha is masked out because it carries the strength of the fade; the colour itself must be
    // black.
    EXPECT_EQ(probe->vertices[0].color & 0x00FFFFFFu, 0u);
    Display_SetBrightness(255);
    Down();
}
