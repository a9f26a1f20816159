/*
 * Tests the tracked allocator and the fixed-size item pools on top of the memory module, through
 * its counters, its own consistency checks and a text dump. The fixture notes the counters once
 * the module is up, and Stat subtracts them, so a test sees just what it allocated itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_services.h"
#include "util/src/memory.h"

namespace
{
class MemoryTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ModuleDesc d{};
        ASSERT_EQ(Memory_SysInitialize(ts, &d), 0);
        EXPECT_EQ(d.Initialize, Memory_SysInitialize);
        EXPECT_EQ(d.Save, nullptr);
        // Taken after initialization, so memory the module allocates while starting is not charged
        // to the test.
        Memory_GetMallocStats(base);
    }
    uint32_t Stat(int i)
    {
        uint32_t s[4];
        Memory_GetMallocStats(s);
        // Entries 0 and 1 fall again when memory is freed and are given relative to the start; the
        // others are passed through unchanged.
        return s[i] - (i < 2 ? base[i] : 0);
    }
    TestServices ts;
    uint32_t base[4];
};
} // namespace

TEST_F(MemoryTest, TrackedAllocCountsAndReallocKeepsList)
{
    void* one = Memory_Alloc(1);
    // The size asked for is reported, without rounding.
    EXPECT_EQ(Memory_GetSize(one), 1u);
    EXPECT_EQ(Stat(0), 1u);
    EXPECT_EQ(Stat(1), 1u);
    void* other = Memory_Alloc(64);
    void* first = Memory_Alloc(16); // newest: the head of the live list
    memset(first, 0x5A, 16);
    // Growing 16 bytes to 1 MiB may move the block, and its neighbours in the live list must then
    // point to the new address.
    first = Memory_Realloc(first, 1 << 20);
    EXPECT_EQ(static_cast<uint8_t*>(first)[15], 0x5A);
    Memory_CheckMallocHeap();
    void* more = Memory_Alloc(8);
    // Frees from the middle of the list first and the oldest block last, so unlinking is tried at
    // different positions.
    Memory_Free(other);
    Memory_CheckMallocHeap();
    Memory_Free(first);
    Memory_Free(more);
    Memory_Free(one);
    Memory_CheckMallocHeap();
    EXPECT_EQ(Stat(0), 0u);
    EXPECT_EQ(Stat(1), 0u);
    // The peak: 1 MiB plus 64 + 8 + 1 bytes were live together. It may be higher from earlier use,
    // hence no exact comparison.
    EXPECT_GE(Stat(2), (1u << 20) + 73);
}

TEST_F(MemoryTest, LargeAllocationIsWarned)
{
    // One byte above 1 MiB draws the warning, but the allocation still succeeds.
    void* p = Memory_Alloc(1048577);
    EXPECT_EQ(ts.Log(LogChannel::Warning),
              "Memory_Alloc: attempting to alloc a pointer of size 1048577\n");
    Memory_Free(p);
}

TEST_F(MemoryTest, PreconditionsAreFatalWithTheirText)
{
    try
    {
        Memory_Alloc(0);
        FAIL();
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "size > 0");
    }
    EXPECT_THROW(Memory_Free(nullptr), TestFatalError);
}

TEST_F(MemoryTest, PoolRoundsSizesAndGrowsOnDemand)
{
    struct Case
    {
        uint32_t request, size;
    };
    // Item sizes go up to the next multiple of 8: 12 becomes 16 and 17 becomes 24.
    for (Case c : {Case{1, 8}, Case{8, 8}, Case{12, 16}, Case{17, 24}})
    {
        // Created with no items and a growth step of 4, so capacity goes from 0 to 4 at the first
        // allocation.
        ItemPool* pool = Memory_CreatePool(c.request, 0, 4);
        EXPECT_EQ(Memory_GetPoolItemSize(pool), c.size);
        EXPECT_EQ(Memory_GetPoolCapacity(pool), 0u);
        void* item = Memory_AllocItem(pool);
        EXPECT_EQ(Memory_GetPoolCapacity(pool), 4u);
        Memory_CheckPool(pool);
        Memory_FreeItem(item);
        Memory_DestroyPool(pool);
    }
}

TEST_F(MemoryTest, PoolIsLastInFirstOutAndChecks)
{
    ItemPool* pool = Memory_CreatePool(24, 3, 2);
    void* a = Memory_AllocItem(pool);
    void* b = Memory_AllocItem(pool);
    void* c = Memory_AllocItem(pool);
    void* d = Memory_AllocItem(pool); // grows by 2
    EXPECT_EQ(Memory_GetPoolCapacity(pool), 5u);
    Memory_CheckAll();
    // b is freed last and therefore handed out first.
    Memory_FreeItem(a);
    Memory_FreeItem(b);
    EXPECT_EQ(Memory_AllocItem(pool), b);
    EXPECT_EQ(Memory_AllocItem(pool), a);
    Memory_CheckPool(pool);
    Memory_FreeItem(c);
    Memory_FreeItem(d);
    Memory_CheckPool(pool);
    // c and d are back in the pool while a and b are still out; the pool is destroyed with them.
    EXPECT_EQ(Memory_GetPoolInUse(pool), 2u);
    Memory_DestroyPool(pool);
    // The check over all pools must no longer reach the destroyed one.
    Memory_CheckAll();
}

TEST_F(MemoryTest, DumpOfTrackedHeap)
{
    // The process id keeps test runs that share the temporary folder from using the same file.
    auto path = std::filesystem::temp_directory_path() / ("du_dump_" + std::to_string(getpid()));
    char* p = static_cast<char*>(Memory_Alloc(5));
    // An octal escape ends after three digits, so the c is a byte of its own; five bytes in all.
    memcpy(p, "ab\001c\377", 5);
    Memory_DumpMallocHeap(0, path.string().c_str());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    // Searching backwards from position 0 can match just there, which makes this a test for the
    // beginning of the text.
    EXPECT_EQ(s.rfind("===================\nDump of Malloc heap\n===================\n\n"
                      "Address     Size      Mark      Pass        Whodunnit       Value\n",
                      0),
              0u);
    // Bytes that cannot be printed, 1 and 255 here, appear as dots.
    EXPECT_NE(s.find("       5                                          ab.c.  "),
              std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 3), "\n\n\n");
    Memory_Free(p);
    std::filesystem::remove(path);
}
