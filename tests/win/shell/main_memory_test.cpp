/*
 * Runs the resource cache against a deliberately small handle heap to show both outcomes of a full
 * heap: a request that purging can satisfy and one it cannot. The fixture installs
 * Main_OutOfMemory as the heap's purge function, so an allocation that finds too little room ends
 * up in the shell's own purge code. A file loaded with Res_Alloc and given back with Res_Free
 * stays cached and may be purged, while one still held may not.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_paths.h"
#include "test_services.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "win/src/shell/main.h"
#include "win/src/shell/services.h"

namespace
{
namespace fs = std::filesystem;

constexpr uint32_t TYPE_RAW = 0x52415721; // a type without a loader of its own

// A small main heap whose purge is the shell's own, over cached files of the default loader.
class MainHeapTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = TestFolder("mainheap");
        ModuleDesc d{};
        ASSERT_EQ(Memory_SysInitialize(ts, &d), 0);
        heap = ts.EnableHandleHeap(64, 64);
        Memory_SetPurgeThreshold(heap, 4096);
        Memory_SetPurgeFunc(heap, Main_OutOfMemory);
        pServices = ts.get();
        snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s/", dir.c_str()); // for the dumps
        ASSERT_EQ(Res_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        Res_InstallFileServices(ts);
        for (int i = 0; i < 10; ++i)
            std::ofstream(dir / ("FILE" + std::to_string(i) + ".DAT"))
                << std::string(6000, 'a' + i);
        // The folder is opened after its files are written, because a search folder lists its
        // files when it opens.
        ASSERT_NE(res_FileOpen((dir.string() + "/").c_str()), nullptr);
    }
    void TearDown() override { fs::remove_all(dir); }

    TestServices ts;
    fs::path dir;
    HandleHeap* heap = nullptr;
};
} // namespace

TEST_F(MainHeapTest, AFullHeapOfCachedFilesMakesRoomByPurging)
{
    // Ten files of 6000 bytes put about 60000 bytes in the cache, so the request for 30000 below
    // cannot be met without a purge.
    for (int i = 0; i < 10; ++i)
    {
        std::string name = "FILE" + std::to_string(i) + ".DAT";
        ResHandle h = Res_Alloc(TYPE_RAW, name.c_str());
        ASSERT_NE(h, 0u) << name;
        Res_Free(h); // cached, free to purge
    }
    ASSERT_LT(Memory_GetHeapFree(heap), 30000u);
    MHANDLE big = nullptr;
    ASSERT_NO_THROW(big = Memory_AllocHandle(heap, 30000));
    EXPECT_NE(big, nullptr);
    // Only as many files as the room needed were released.
    uint32_t cached = 0;
    Res_GetTypeStats(TYPE_RAW, nullptr, nullptr, &cached, nullptr);
    EXPECT_GT(cached, 0u);
    EXPECT_LT(cached, 10u);
    Memory_CheckHeap(heap);
}

TEST_F(MainHeapTest, NothingToPurgeIsStillFatal)
{
    // This handle is not given back, so the purge has nothing to release.
    ResHandle held = Res_Alloc(TYPE_RAW, "FILE0.DAT");
    ASSERT_NE(held, 0u);
    try
    {
        Memory_AllocHandle(heap, 62000);
        ADD_FAILURE() << "no room was made and nothing stopped";
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "Ran out of heap space!");
    }
}
