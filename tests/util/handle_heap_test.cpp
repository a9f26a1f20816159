/*
 * Drives a heap of movable blocks through its handles and checks block layout, purge requests,
 * fatal checks and the survival of data. The fixture owns the memory a heap is laid over; NewHeap
 * replaces heap and memory together, so handles from before it are dead. Dump and Stat read the
 * state back through the heap's own report and counters. A handle points to a master entry holding
 * the block's current address, so compaction can move an unlocked block and the tests read *h
 * again afterwards. Purge requests reach the running test's PurgeDouble through a plain function,
 * and fatal checks arrive as TestFatalError.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"
#include "test_services.h"
#include "util/src/memory.h"
#include "win/src/shell/services.h"

namespace
{
// One block as the heap dump shows it.
struct DumpLine
{
    bool free;
    // Stays 0 for a free block, whose dump line shows no handle.
    uintptr_t handle;
    uintptr_t address;
    // Data bytes only, without the 16-byte header in front of them.
    int size;
};

// A file that cannot be opened gives an empty list. A blank last line is kept as an empty string,
// which the dump test relies on.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Purge double: records every call and answers from a script (0 once it runs out).
struct PurgeDouble
{
    // Matched with answers by index: call n is answered by answers[n], so both lists have to be
    // cleared together.
    std::vector<uint32_t> wanted;
    std::vector<uint32_t> answers;
    // Runs in the middle of the allocation that asked for memory, and may free blocks of that same
    // heap.
    std::function<void(uint32_t)> action;
};
// The purge function receives nothing but a byte count, so it finds the double of the running test
// through this global.
PurgeDouble* purge_double = nullptr;
uint32_t Purge(uint32_t bytes)
{
    purge_double->wanted.push_back(bytes);
    // Runs before the answer is looked up, because the stress test's action appends the answer for
    // this very call.
    if (purge_double->action) purge_double->action(bytes);
    size_t n = purge_double->wanted.size() - 1;
    return n < purge_double->answers.size() ? purge_double->answers[n] : 0;
}

// Members are public because the lambdas in the EdgeCases table reach them through a
// HandleHeapTest reference.
class HandleHeapTest : public ::testing::Test
{
  public:
    void SetUp() override
    {
        ModuleDesc d{};
        ASSERT_EQ(Memory_SysInitialize(ts, &d), 0);
        dir = TestFolder("heap");
        purge_double = &purge;
    }
    void TearDown() override
    {
        DestroyHeap();
        std::filesystem::remove_all(dir);
        purge_double = nullptr;
    }
    HandleHeap* NewHeap(uint32_t size = 65536, uint32_t handles = 256)
    {
        // An earlier heap is destroyed first, so a test can call this again to get another size or
        // handle count.
        DestroyHeap();
        block = static_cast<uint8_t*>(Memory_Alloc(size));
        heap = Memory_CreateHeap(block, size, handles);
        return heap;
    }
    void DestroyHeap()
    {
        // heap alone tells whether there is something to release, so a repeated call does nothing.
        if (!heap) return;
        // The heap is laid over block, so it has to go before that memory is released.
        Memory_DestroyHeap(heap);
        Memory_Free(block);
        heap = nullptr;
    }
    // Indexes the tests rely on: 1 is the number of live blocks, 2 the sum of all locks, 6 the
    // heap size, 8 the compactions so far and 9 the purge threshold.
    uintptr_t Stat(int i)
    {
        uintptr_t s[11];
        Memory_GetHeapStats(heap, s);
        return s[i];
    }
    // Blocks come back in address order, lowest first. Each call overwrites heap.txt, so a later
    // ReadLines sees the latest dump.
    std::vector<DumpLine> Dump(int skipFree = 0)
    {
        std::string path = (dir / "heap.txt").string();
        Memory_DumpHeap(heap, skipFree, path.c_str());
        std::vector<DumpLine> out;
        for (const std::string& line : ReadLines(path))
        {
            DumpLine d{};
            // Free lines have their own format. Other lines count as blocks only if a handle, an
            // address and a size all parse, which drops titles and rulers.
            if (sscanf(line.c_str(), "  FREE    %" SCNxPTR "  %d", &d.address, &d.size) == 2)
            {
                d.free = true;
                out.push_back(d);
            }
            else if (line.size() > 20 && line[0] != '-' &&
                     sscanf(line.c_str(), "%" SCNxPTR "  %" SCNxPTR "  %d", &d.handle, &d.address,
                            &d.size) == 3)
            {
                out.push_back(d);
            }
        }
        return out;
    }
    // Distance from the start of the heap's memory. The lowest block has its data at 16, right
    // after its header.
    uintptr_t Offset(void* data) { return static_cast<uint8_t*>(data) - block; }

    TestServices ts;
    std::filesystem::path dir;
    PurgeDouble purge;
    HandleHeap* heap = nullptr;
    uint8_t* block = nullptr;
};
} // namespace

// Each case gets a new 65536-byte heap with 256 handles and an empty purge script, and the heap is
// checked for consistency afterwards. A case that needs other sizes calls NewHeap itself.
TEST_F(HandleHeapTest, EdgeCases)
{
    struct Case
    {
        const char* name;
        std::function<void(HandleHeapTest&)> run;
    };
    const Case cases[] = {
        {"new heap: one free block of size - 32",
         [](HandleHeapTest& t)
         {
             auto d = t.Dump();
             ASSERT_EQ(d.size(), 1u);
             EXPECT_TRUE(d[0].free);
             // 65536 - 32 = 65504. The free total on the next line starts at the full 65536
             // instead, and falls by block sizes without their headers.
             EXPECT_EQ(d[0].size, 65504);
             EXPECT_EQ(Memory_GetHeapFree(t.heap), 65536u);
             EXPECT_EQ(t.Stat(9), 65536u); // purge threshold
         }},
        {"1 byte becomes 16",
         [](HandleHeapTest& t)
         {
             MHANDLE h = Memory_AllocHandle(t.heap, 1);
             EXPECT_EQ(Memory_GetHandleSize(h), 16u);
             EXPECT_EQ(Memory_GetHeapFree(t.heap), 65536u - 16);
         }},
        {"remainder 16 takes the whole block",
         [](HandleHeapTest& t)
         {
             // The 16 bytes left over would hold a header and no data, so nothing is split off and
             // the handle gets all 65504 bytes.
             MHANDLE h = Memory_AllocHandle(t.heap, 65504 - 16);
             EXPECT_EQ(Memory_GetHandleSize(h), 65504u);
             EXPECT_EQ(t.Offset(*h), 16u);
             EXPECT_EQ(t.Dump().size(), 1u);
         }},
        {"remainder 32 splits, allocated part above",
         [](HandleHeapTest& t)
         {
             // The 32 bytes left over become a free block at the bottom, header 16 plus data 16.
             // The new block's header therefore starts at 32 and its data at 48.
             MHANDLE h = Memory_AllocHandle(t.heap, 65504 - 32);
             EXPECT_EQ(Memory_GetHandleSize(h), 65504u - 32);
             EXPECT_EQ(t.Offset(*h), 48u);
             auto d = t.Dump();
             ASSERT_EQ(d.size(), 2u);
             EXPECT_TRUE(d[0].free);
             EXPECT_EQ(d[0].size, 16);
         }},
        {"equal sizes: first on the free list wins",
         [](HandleHeapTest& t)
         {
             MHANDLE h[5];
             // Blocks are cut from the top of the free space downwards, so h[0] is the highest.
             // h[2] lies between h[1] and h[3] and keeps them from merging when they are freed.
             for (auto& x : h) x = Memory_AllocHandle(t.heap, 32);
             void* second = *h[1];
             void* fourth = *h[3];
             Memory_FreeHandle(h[1]);
             Memory_FreeHandle(h[3]); // pushed in front of h[1]
             MHANDLE again = Memory_AllocHandle(t.heap, 32);
             EXPECT_EQ(*again, fourth);
             EXPECT_EQ(*Memory_AllocHandle(t.heap, 32), second);
         }},
        {"free between two free blocks merges all three",
         [](HandleHeapTest& t)
         {
             MHANDLE h[5];
             for (auto& x : h) x = Memory_AllocHandle(t.heap, 32);
             Memory_FreeHandle(h[1]);
             Memory_FreeHandle(h[3]);
             // The joined block also gains the two inner headers: 3 x 32 + 2 x 16 = 128.
             Memory_FreeHandle(h[2]);
             auto d = t.Dump();
             ASSERT_EQ(d.size(), 4u); // big free, h4, merged free, h0 in address order
             EXPECT_TRUE(d[2].free);
             EXPECT_EQ(d[2].size, 32 * 3 + 32);
         }},
        {"compaction moves the unlocked block only",
         [](HandleHeapTest& t)
         {
             // From high to low the heap holds top, b, a, f1 and pad. A 1008-byte block takes 1024
             // with its header and pad takes what is left, so there is no free space until top and
             // f1 are freed.
             MHANDLE top = Memory_AllocHandle(t.heap, 1008);
             MHANDLE b = Memory_AllocHandle(t.heap, 1008);
             MHANDLE a = Memory_AllocHandle(t.heap, 1008);
             MHANDLE f1 = Memory_AllocHandle(t.heap, 1008);
             MHANDLE pad = Memory_AllocHandle(t.heap, 65504 - 4 * (1008 + 16));
             ASSERT_EQ(t.Offset(*pad), 16u);
             memset(*a, 'A', 1008);
             void* f1Data = *f1;
             // b stays locked during compaction and must keep its address. a slides down into f1's
             // place, which leaves a hole of 1008 between a and b; top's space cannot join it
             // across b.
             void* bData = Memory_LockHandle(b);
             Memory_FreeHandle(top);
             Memory_FreeHandle(f1);
             uintptr_t before = t.Stat(8);
             Memory_CompactHeap(t.heap);
             EXPECT_EQ(t.Stat(8), before + 1);
             EXPECT_EQ(*a, f1Data);
             EXPECT_EQ(*b, bData);
             void* aData = Memory_LockHandle(a);
             EXPECT_EQ(aData, f1Data);
             EXPECT_EQ(static_cast<uint8_t*>(aData)[1007], 'A');
             auto d = t.Dump();
             ASSERT_EQ(d.size(), 5u);
             EXPECT_FALSE(d[1].free); // A
             EXPECT_EQ(d[1].handle, reinterpret_cast<uintptr_t>(a));
             EXPECT_TRUE(d[2].free); // F1, same size, between A and B
             EXPECT_EQ(d[2].size, 1008);
             EXPECT_EQ(d[3].address, reinterpret_cast<uintptr_t>(bData));
             EXPECT_TRUE(d[4].free);
             Memory_CheckHeap(t.heap);
         }},
        {"255th lock and unlock at 0 are fatal",
         [](HandleHeapTest& t)
         {
             MHANDLE h = Memory_AllocHandle(t.heap, 16);
             try
             {
                 Memory_UnlockHandle(h);
                 ADD_FAILURE();
             }
             catch (const TestFatalError& e)
             {
                 EXPECT_EQ(e.message, "((pItem)->header.alloc.sizeLock >> 24) != 0");
             }
             // The lock count is the top byte of sizeLock. The refused unlock above left it at 0,
             // so 254 locks fit before the next one is fatal.
             for (int i = 0; i < 254; ++i) Memory_LockHandle(h);
             EXPECT_EQ(t.Stat(2), 254u);
             try
             {
                 Memory_LockHandle(h);
                 ADD_FAILURE();
             }
             catch (const TestFatalError& e)
             {
                 EXPECT_EQ(e.message, "((pItem)->header.alloc.sizeLock >> 24) != 254");
             }
             // Freeing must also take the block's 254 locks out of the heap total.
             Memory_FreeHandle(h); // a locked block may be freed
             EXPECT_EQ(t.Stat(2), 0u);
         }},
        {"all masters used and nothing purged: null",
         [](HandleHeapTest& t)
         {
             t.NewHeap(65536, 2);
             Memory_SetPurgeFunc(t.heap, Purge);
             // The threshold starts at the heap size, so an allocation would also ask for the
             // reserve; 0 keeps those calls out of wanted.
             Memory_SetPurgeThreshold(t.heap, 0);
             ASSERT_TRUE(Memory_AllocHandle(t.heap, 16));
             ASSERT_TRUE(Memory_AllocHandle(t.heap, 16));
             // Memory is plentiful and only the two master entries are used up, so the purge is
             // asked for a token 1 byte.
             EXPECT_EQ(Memory_AllocHandle(t.heap, 16), nullptr);
             EXPECT_EQ(t.purge.wanted, std::vector<uint32_t>{1});
         }},
        {"realloc gives a new handle and clears the old one",
         [](HandleHeapTest& t)
         {
             MHANDLE h = Memory_AllocHandle(t.heap, 20);
             memcpy(*h, "twenty bytes of data", 20);
             // The old master entry is set to null, so the caller has to go on with the returned
             // handle. 100 is rounded up to 112.
             MHANDLE n = Memory_ReallocHandle(h, 100);
             EXPECT_NE(n, h);
             EXPECT_EQ(*h, nullptr);
             EXPECT_EQ(memcmp(*n, "twenty bytes of data", 20), 0);
             EXPECT_EQ(Memory_GetHandleSize(n), 112u);
             EXPECT_EQ(t.Stat(1), 1u);
         }},
        {"handles go round the master array",
         [](HandleHeapTest& t)
         {
             // With three entries a and b take 0 and 1. A freed entry is not reused at once: the
             // next allocation moves on to entry 2 before the array wraps.
             t.NewHeap(65536, 3);
             MHANDLE a = Memory_AllocHandle(t.heap, 16);
             MHANDLE b = Memory_AllocHandle(t.heap, 16);
             Memory_FreeHandle(a);
             MHANDLE c = Memory_AllocHandle(t.heap, 16); // the third entry, not a's
             EXPECT_EQ(c, b + 1);
             EXPECT_EQ(Memory_AllocHandle(t.heap, 16), a); // wraps to entry 0
         }},
        {"oversized and wrapping requests are refused",
         [](HandleHeapTest& t)
         {
             Memory_SetPurgeFunc(t.heap, Purge);
             // 0xFFFFFFFF and 0xFFFFFFF1 would wrap to 0 when rounded up to a multiple of 16, and
             // 65505 rounds to 65520, more than the 65504 available.
             for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF1u, 65536u, 65505u})
                 EXPECT_EQ(Memory_AllocHandle(t.heap, size), nullptr) << size;
             // Checked before the last allocation, because that one takes the free space below the
             // initial threshold and so asks for the reserve.
             EXPECT_TRUE(t.purge.wanted.empty());
             EXPECT_TRUE(Memory_AllocHandle(t.heap, 65504));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NewHeap();
        purge = PurgeDouble{};
        c.run(*this);
        Memory_CheckHeap(heap);
    }
}

TEST_F(HandleHeapTest, PurgeIsAskedForShortfallAndReserve)
{
    NewHeap(4096, 16);
    Memory_SetPurgeThreshold(heap, 0);
    Memory_SetPurgeFunc(heap, Purge);
    // Free blocks of 256 bytes between locked ones: 768 free in all, none of 512.
    MHANDLE h[8];
    // Each block takes 272 bytes with its header, 2176 for all eight, which leaves 1888 of the
    // 4064 for rest.
    for (auto& x : h) x = Memory_AllocHandle(heap, 256);
    MHANDLE rest = Memory_AllocHandle(heap, 4064 - 8 * (256 + 16)); // fills the heap
    ASSERT_TRUE(rest);
    for (int i : {0, 2, 4, 6}) Memory_LockHandle(h[i]);
    Memory_LockHandle(rest);
    for (int i : {1, 3, 5}) Memory_FreeHandle(h[i]);
    // Compaction cannot carry a locked block out of the way, so the request fails although more
    // than 512 bytes are free. The shortfall 512 - 768 is unsigned and becomes 0xFFFFFF00.
    EXPECT_EQ(Memory_AllocHandle(heap, 512), nullptr);
    uint32_t freeSum = 3 * 256;
    ASSERT_EQ(purge.wanted.size(), 1u);
    EXPECT_EQ(purge.wanted[0], uint32_t(512 - freeSum)); // wraps: release all you can
    EXPECT_GT(purge.wanted[0], 0x80000000u);

    // A purge that frees a block makes the retry succeed.
    purge = PurgeDouble{};
    purge.answers = {1};
    purge.action = [&](uint32_t) { Memory_FreeHandle(h[7]); };
    // With h[6] movable and h[7] freed by the purge, compaction can join the spaces of h[5] and
    // h[7]: 256 + 256 and one header no longer needed make 528.
    Memory_UnlockHandle(h[6]);
    MHANDLE got = Memory_AllocHandle(heap, 512);
    EXPECT_TRUE(got);
    Memory_CheckHeap(heap);

    // Reserve: below the threshold after an allocation the purge is asked for the difference.
    purge = PurgeDouble{};
    Memory_SetPurgeThreshold(heap, 4096);
    uint32_t freeBefore = Memory_GetHeapFree(heap);
    // The allocation succeeds although the purge answers 0: the reserve is asked for but not
    // required.
    MHANDLE small = Memory_AllocHandle(heap, 16);
    ASSERT_TRUE(small);
    ASSERT_EQ(purge.wanted.size(), 1u);
    EXPECT_EQ(purge.wanted[0], 4096 - (freeBefore - 16));
}

TEST_F(HandleHeapTest, FreeSpaceEqualToTheRequestIsServedByCompaction)
{
    NewHeap(4096, 16);
    Memory_SetPurgeThreshold(heap, 0);
    Memory_SetPurgeFunc(heap, Purge);
    // Two free blocks of 256 with movable blocks between them and nothing else free.
    MHANDLE h[4];
    for (auto& x : h) x = Memory_AllocHandle(heap, 256);
    ASSERT_TRUE(Memory_AllocHandle(heap, 4064 - 4 * (256 + 16)));
    Memory_FreeHandle(h[0]);
    Memory_FreeHandle(h[2]);
    ASSERT_EQ(Memory_GetHeapFree(heap), 4096u - (4064 - 4 * (256 + 16)) - 2 * 256);
    // The status log is compared as a whole below, so it may hold nothing but the compaction line.
    ts.ClearLog();
    // Moving h[1] down joins the two holes into 2 x 256 + 16 = 528 bytes, enough without any
    // purge.
    MHANDLE got = Memory_AllocHandle(heap, 512);
    EXPECT_TRUE(got);
    EXPECT_TRUE(purge.wanted.empty());
    EXPECT_EQ(Stat(8), 1u);
    // The status line names the heap in eight hex digits.
    char line[80];
    // The address is masked to 32 bits so that the expected text also holds with 64-bit pointers.
    snprintf(line, sizeof(line), "Compacting heap (%08X) for 512 bytes....\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(heap) & 0xFFFFFFFFu));
    EXPECT_EQ(ts.Log(LogChannel::Status), line);
    Memory_CheckHeap(heap);

    // Locked in place, the same space cannot be joined: the purge is asked for all it can give.
    NewHeap(4096, 16);
    purge = PurgeDouble{};
    Memory_SetPurgeThreshold(heap, 0);
    Memory_SetPurgeFunc(heap, Purge);
    for (auto& x : h) x = Memory_AllocHandle(heap, 256);
    ASSERT_TRUE(Memory_AllocHandle(heap, 4064 - 4 * (256 + 16)));
    Memory_FreeHandle(h[0]);
    Memory_FreeHandle(h[2]);
    Memory_LockHandle(h[1]);
    EXPECT_EQ(Memory_AllocHandle(heap, 512), nullptr);
    ASSERT_EQ(purge.wanted.size(), 1u);
    // Free space equals the request here, so the plain difference 512 - 512 would be 0 and ask the
    // purge for nothing.
    EXPECT_NE(purge.wanted[0], 0u);
    Memory_CheckHeap(heap);
}

// Each misuse must stop with its exact message and leave the heap consistent, which the check at
// the end confirms. h itself still points to a master entry; it is the block behind it that is
// gone.
TEST_F(HandleHeapTest, FreedHandlesAreFatal)
{
    NewHeap();
    MHANDLE h = Memory_AllocHandle(heap, 64);
    Memory_FreeHandle(h);
    // The two Memory_CreateHeap calls are given the live heap's own block, which works only
    // because the argument checks stop them first. 0xFFE is one below the lower limit of 0xFFF.
    const std::pair<const char*, std::function<void()>> uses[] = {
        {"Memory_LockHandle: handle already freed", [&] { Memory_LockHandle(h); }},
        {"Memory_UnlockHandle: handle already freed", [&] { Memory_UnlockHandle(h); }},
        {"Memory_GetHandleSize: handle already freed", [&] { Memory_GetHandleSize(h); }},
        {"Memory_FreeHandle: handle already freed", [&] { Memory_FreeHandle(h); }},
        {"Memory_ReallocHandle: handle already freed", [&] { Memory_ReallocHandle(h, 8); }},
        {"hData", [&] { Memory_FreeHandle(nullptr); }},
        {"size > 0", [&] { Memory_AllocHandle(heap, 0); }},
        {"pHeap", [&] { Memory_CompactHeap(nullptr); }},
        {"size >= 0x00000fff && size < 0x00ffffff", [&] { Memory_CreateHeap(block, 0xFFE, 4); }},
        {"heapHandles > 1", [&] { Memory_CreateHeap(block, 4096, 1); }},
    };
    for (const auto& [text, use] : uses)
    {
        try
        {
            use();
            ADD_FAILURE() << text;
        }
        catch (const TestFatalError& e)
        {
            EXPECT_EQ(e.message, text);
        }
    }
    Memory_CheckHeap(heap);
}

TEST_F(HandleHeapTest, LockingTheNullHandleEndsTheProgram)
{
    // This call ends the process with code 1 instead of throwing, so it needs a death test, which
    // runs it in a child process. The empty pattern accepts any output.
    EXPECT_EXIT(Memory_LockHandle(nullptr), ::testing::ExitedWithCode(1), "");
}

TEST_F(HandleHeapTest, CheckAllCoversHeapsAndFindsDamage)
{
    NewHeap();
    // The block lies at the top of the heap: its data fills offsets 65488 to 65519 and its header
    // starts at 65472. Offset 65475, changed below, is the high byte of a little-endian word that
    // has the lock count there and the size in the lower three bytes, so the size still reads 32.
    MHANDLE h = Memory_AllocHandle(heap, 32);
    Memory_CheckAll();
    // Damage the block's lock byte behind the heap's back: the lock total no longer agrees.
    block[16 + 16 + 65504 - 48 - 16 + 3] = 1;
    ASSERT_EQ(Memory_GetHandleSize(h), 32u);
    try
    {
        Memory_CheckAll();
        ADD_FAILURE();
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "pHeap->totalLock == lockCount");
    }
    // Puts the lock count back so that TearDown destroys a consistent heap.
    block[16 + 16 + 65504 - 48 - 16 + 3] = 0;
}

TEST_F(HandleHeapTest, DumpShowsMovedBlocksAndFreeLines)
{
    NewHeap(8192, 16);
    MHANDLE h[6];
    for (int i = 0; i < 6; ++i)
    {
        h[i] = Memory_AllocHandle(heap, 100);
        // Fills 112 bytes, the rounded block size, not the 100 asked for.
        memset(*h[i], 'a' + i, 112);
    }
    for (int i : {1, 3}) Memory_FreeHandle(h[i]);
    std::string path = (dir / "heap.txt").string();
    Memory_DumpHeap(heap, 0, path.c_str());
    auto lines = ReadLines(path);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "===================");
    EXPECT_EQ(lines[1], "Dump of Handle heap");
    EXPECT_EQ(lines[4],
              " Handle   Address     Size      Mark      Pass        Whodunnit       Value");
    EXPECT_EQ(lines[5].substr(0, 10), "--------  ");
    auto before = Dump();
    Memory_CompactHeap(heap);
    auto after = Dump();
    // Before: big free, h5, h4, free, h2, free, h0. After: every block moved down, one free.
    ASSERT_EQ(before.size(), 7u);
    ASSERT_EQ(after.size(), 5u);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FALSE(after[i].free);
        // 112 bytes of data and a 16-byte header give a step of 128. Compaction keeps the order of
        // the blocks, so h[5] stays lowest and h[0] highest.
        EXPECT_EQ(after[i].address, reinterpret_cast<uintptr_t>(block) + 16 + i * 128u);
    }
    EXPECT_EQ(after[0].handle, reinterpret_cast<uintptr_t>(h[5]));
    EXPECT_EQ(after[3].handle, reinterpret_cast<uintptr_t>(h[0]));
    EXPECT_LT(after[3].address, before[6].address);
    EXPECT_TRUE(after[4].free);
    // 8160 - 4 x 128 = 7648 bytes in one piece.
    EXPECT_EQ(after[4].size, 8192 - 32 - 4 * (112 + 16));
    // Allocated lines show the data preview; skip-free leaves the free lines out.
    auto text = ReadLines(path);
    // text comes from the dump made after compaction: six heading lines, then h[5] at index 6,
    // filled with 'a' + 5 = 'f'.
    EXPECT_NE(text[6].find("ffffffffffffffffffffffffffffffff"), std::string::npos);
    EXPECT_EQ(Dump(1).size(), 4u);
    // Dump(1) has rewritten the file, which still has to end in a blank line.
    EXPECT_EQ(ReadLines(path).back(), "");
    Memory_CheckHeap(heap);
}

// Runs random operations on the heap next to a model of the blocks that should exist. After each
// step the heap structure, the block count and the bytes of every live block are compared with the
// model, so a bad move shows at the step that made it. The seed is fixed to make a failure
// repeatable.
TEST_F(HandleHeapTest, SeededStress)
{
    NewHeap(65536, 256);
    struct Live
    {
        MHANDLE h;
        // The size the heap reports after rounding, so the pattern covers the padding too.
        uint32_t size;
        uint32_t seed;
        int locks;
    };
    std::vector<Live> live;
    std::mt19937 rng(20240611);
    uint32_t nextSeed = 1;
    // Byte i of a block is (seed * 7 + i) mod 256: a window into one repeating ramp, so blocks
    // are filled and compared with one copy each.
    static uint8_t ramp[256 + 65536];
    for (size_t i = 0; i < sizeof(ramp); ++i) ramp[i] = uint8_t(i);
    // The start offset is at most 255 and a block is smaller than 65536 bytes, so the window never
    // runs past the end of ramp.
    auto pattern = [](uint32_t seed) { return ramp + ((seed * 7) & 255); };
    auto fill = [&](Live& l) { memcpy(*l.h, pattern(l.seed), l.size); };
    auto intact = [&](const Live& l) { return memcmp(*l.h, pattern(l.seed), l.size) == 0; };
    // The purge frees unlocked blocks picked at random until the wanted bytes are released
    // (a wrapped, huge request just frees every unlocked block).
    auto release = [&](uint32_t wanted)
    {
        uint32_t got = 0;
        // A locked block costs a draw without being freed. The limit of 64 draws ends the loop
        // even when every block is locked, so less than the wanted amount may be released.
        for (int tries = 0; tries < 64 && got < wanted && !live.empty(); ++tries)
        {
            size_t i = rng() % live.size();
            if (live[i].locks) continue;
            got += Memory_GetHandleSize(live[i].h);
            Memory_FreeHandle(live[i].h);
            live.erase(live.begin() + long(i));
        }
        return got;
    };
    // The answer is added while Purge is still running and read straight after, at the index of
    // the current call.
    purge.action = [&](uint32_t wanted) { purge.answers.push_back(release(wanted) ? 1 : 0); };
    Memory_SetPurgeFunc(heap, Purge);
    std::uniform_int_distribution<uint32_t> sizes(1, 1500);
    int allocs = 0, nulls = 0;
    for (int step = 0; step < 100000; ++step)
    {
        // Phases with and without a reserve: without one the heap runs full, and allocations
        // go through compaction and purging.
        if (step % 20000 == 0) Memory_SetPurgeThreshold(heap, step % 40000 ? 2048 : 0);
        uint32_t op = rng() % 100;
        // Points into live and is valid only until the list changes. An allocation may purge and
        // so erase entries, which is why the realloc branch works on a copy.
        Live* pick = live.empty() ? nullptr : &live[rng() % live.size()];
        purge.wanted.clear();
        purge.answers.clear();
        // An empty list forces an allocation, since the other operations work on existing blocks.
        if (op < 40 || !pick)
        {
            Live l{Memory_AllocHandle(heap, sizes(rng)), 0, nextSeed++, 0};
            ++allocs;
            if (!l.h)
            {
                ++nulls;
            }
            else
            {
                l.size = Memory_GetHandleSize(l.h);
                fill(l);
                live.push_back(l);
            }
        }
        else if (op < 50)
        {
            uint32_t size = sizes(rng);
            // Growing must preserve the whole old block, shrinking only the first size bytes.
            uint32_t keep = std::min(size, pick->size);
            Live copy = *pick;
            live.erase(live.begin() + (pick - live.data()));
            MHANDLE n = Memory_ReallocHandle(copy.h, size);
            // Out of the live list while the purge may run, so it cannot free the old block.
            if (n)
            {
                Live l{n, Memory_GetHandleSize(n), nextSeed++, 0};
                ASSERT_EQ(memcmp(*n, pattern(copy.seed), keep), 0) << "step " << step;
                // The new block may be larger than what was copied, so it is filled again under
                // its new seed.
                fill(l);
                live.push_back(l);
            }
            else
            {
                ASSERT_TRUE(intact(copy)); // a refused realloc leaves the old block alone
                live.push_back(copy);
            }
        }
        else if (op < 62)
        {
            // Up to three nested locks per block, far below the fatal limit of 254.
            if (pick->locks < 3)
            {
                EXPECT_EQ(Memory_LockHandle(pick->h), *pick->h);
                pick->locks++;
            }
        }
        else if (op < 78)
        {
            if (pick->locks)
            {
                Memory_UnlockHandle(pick->h);
                pick->locks--;
            }
        }
        else if (op < 94)
        {
            Memory_FreeHandle(pick->h);
            live.erase(live.begin() + (pick - live.data()));
        }
        else if (op < 97)
        {
            Memory_CompactHeap(heap);
        }
        else
        {
            release(uint32_t(rng() % 2048));
        }
        Memory_CheckHeap(heap);
        ASSERT_EQ(Stat(1), live.size()) << "step " << step;
        for (const Live& l : live) ASSERT_TRUE(intact(l)) << "step " << step;
    }
    // Checks the run itself: it must have compacted at least once, and more than 10000 plain
    // allocations must have succeeded.
    EXPECT_GT(Stat(8), 0u);
    EXPECT_GT(allocs - nulls, 10000);
}

// A size of 2000 KB is raised to 3000 KB, 6000 KB is kept, and sizes above MAIN_HEAP_MAX_KB are
// cut to it with a warning. 16384 KB would be 0x1000000 bytes, past the 0x00ffffff limit that
// Memory_CreateHeap enforces.
TEST_F(HandleHeapTest, MainHeapSizeRules)
{
    const struct
    {
        uint32_t kb;
        uint32_t bytes;
        bool warned;
    } rows[] = {
        {2000, 3000 * 1024, false},
        {6000, 6000 * 1024, false},
        {MAIN_HEAP_MAX_KB, MAIN_HEAP_MAX_KB * 1024, false},
        {16384, MAIN_HEAP_MAX_KB * 1024, true},
        {100000, MAIN_HEAP_MAX_KB * 1024, true},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.kb);
        // The warning check searches the whole log, so a line from the previous row would make it
        // wrong.
        ts.ClearLog();
        HandleHeap* main = Main_CreateMainHeap(r.kb);
        ASSERT_EQ(main, MainHandleHeap);
        uintptr_t s[11];
        Memory_GetHeapStats(main, s);
        EXPECT_EQ(s[6], r.bytes);
        EXPECT_EQ(s[7], 8192u);
        // The purge threshold is 256 KB whatever the heap size.
        EXPECT_EQ(s[9], 0x40000u);
        EXPECT_EQ(s[10], 0u);
        EXPECT_EQ(ts.Log(LogChannel::Warning).find("HeapSize of") != std::string::npos, r.warned);
        // The movable-block slots act on it.
        MHANDLE h = ts->HandleAlloc(100);
        ASSERT_TRUE(h);
        auto* p = static_cast<char*>(ts->HandleLock(h));
        strcpy(p, "slot");
        ts->HandleUnlock(h);
        // h is finished after this call; the text is read and the block freed through n.
        MHANDLE n = ts->HandleRealloc(h, 200);
        EXPECT_STREQ(static_cast<char*>(*n), "slot");
        ts->HandleFree(n);
        Memory_CheckHeap(main);
        // Must also reset the global pointer, so the next row starts without a main heap.
        Main_DestroyMainHeap();
        EXPECT_EQ(MainHandleHeap, nullptr);
    }
}

// There is no fixture here: EnableHandleHeap has to make MainHandleHeap ready for the handle slots
// by itself. The request for 10 bytes rounds up to 16.
TEST(TestServicesHeap, EnableHandleHeapFeedsTheSlots)
{
    TestServices ts;
    HandleHeap* heap = ts.EnableHandleHeap(64);
    ASSERT_EQ(MainHandleHeap, heap);
    MHANDLE h = ts->HandleAlloc(10);
    ASSERT_TRUE(h);
    EXPECT_EQ(Memory_GetHandleSize(h), 16u);
    ts->HandleFree(h);
}
