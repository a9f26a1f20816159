/*
 * Tests a heap whose contents are kept in a file: callers hold item handles, and data goes in and
 * out through MemVirt_Write and MemVirt_Read. A null heap argument means the current heap. The
 * fixture gives a test its own folder and reads free ranges back out of the text dump, which shows
 * how space is split and merged. Many tests set the threshold to 0, because by default an
 * allocation that leaves less than 65536 bytes free calls the out-of-space function. The last test
 * joins this heap with the handle heap by paging a block out and in again.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "test_paths.h"
#include "test_services.h"
#include "util/src/memory.h"
#include "util/src/memvirt.h"

namespace
{
// One free range as the dump prints it, offset in hexadecimal and size in decimal; the field types
// match the sscanf formats in Free.
struct FreeLine
{
    uint32_t offset;
    int size;
};

// Lines come without their newline. A file that cannot be opened gives an empty result, which the
// callers notice by the count.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The services table holds plain function pointers, so the recorder keeps its state here. It
// passes each write on to the real function, as the file must really be made.
uint32_t (*real_write)(SysFile, const void*, uint32_t) = nullptr;
std::vector<uint32_t> write_sizes;
uint32_t RecordingWrite(SysFile f, const void* data, uint32_t bytes)
{
    write_sizes.push_back(bytes);
    return real_write(f, data, bytes);
}

std::vector<uint32_t> space_calls;
// Returning 0 says that no room was made, so the heap does not try the allocation again.
uint32_t RecordingOutOfSpace(uint32_t bytes)
{
    space_calls.push_back(bytes);
    return 0;
}

class MemVirtTest : public ::testing::Test
{
  public:
    void SetUp() override
    {
        // The same descriptor goes through both calls, so the entries checked are those left by
        // the second one.
        ModuleDesc d{};
        ASSERT_EQ(Memory_SysInitialize(ts, &d), 0);
        ASSERT_EQ(MemVirt_SysInitialize(ts, &d), 0);
        EXPECT_EQ(d.Initialize, MemVirt_SysInitialize);
        EXPECT_EQ(d.Terminate, MemVirt_SysTerminate);
        EXPECT_EQ(d.Startup, nullptr);
        EXPECT_EQ(d.Save, nullptr);
        dir = TestFolder("vheap");
        file = (dir / "VHEAP.DAT").string();
    }
    // Destroying a heap leaves its file on disk, so the folder is removed with everything in it.
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Dumps the heap and returns its free ranges in the order the dump lists them. Callers use it
    // repeatedly in one test, and the file is written anew for each dump.
    std::vector<FreeLine> Free(VirtualHeap* heap = nullptr)
    {
        std::string path = (dir / "dump.txt").string();
        MemVirt_Dump(heap, 0, path.c_str());
        std::vector<FreeLine> out;
        for (const std::string& line : ReadLines(path))
        {
            // Both numbers have to be read for a line to count, which filters out the headings and
            // the lines of allocated items.
            FreeLine f{};
            if (sscanf(line.c_str(), "  FREE    %x  %d", &f.offset, &f.size) == 2) out.push_back(f);
        }
        return out;
    }
    // As the tests below use it: 0 is bytes in use, 1 items in use, 3 the peak of items, 4 the
    // heap size, 5 the item count given at creation, 6 the threshold. Entry 7 is a function
    // address, which is why the values are pointer-sized.
    uintptr_t Stat(int i, VirtualHeap* heap = nullptr)
    {
        uintptr_t s[8];
        MemVirt_GetStats(heap, s);
        return s[i];
    }
    TestServices ts;
    std::filesystem::path dir;
    std::string file;
};
} // namespace

TEST_F(MemVirtTest, LifecycleTexts)
{
    // Removes the messages of SetUp, where the first initialization succeeded.
    ts.ClearLog();
    ModuleDesc d{};
    EXPECT_EQ(MemVirt_SysInitialize(ts, &d), 1);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Initialize: MemVirt System (Fail)\n");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "MemVirt_SysInitialize: Attempt to reinitialize MemVirt system\n");
    MemVirt_SysTerminate();
    MemVirt_SysTerminate();
    // The second call still logs its status line; the error beside it is what tells the two apart.
    EXPECT_EQ(ts.Lines(LogChannel::Status).back(), "Terminate: MemVirt System.");
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "MemVirt_SysTerminate: Attempt to terminate non-initialized MemVirt module");
}

TEST_F(MemVirtTest, CreateMakesTheFileInPiecesOnce)
{
    // Kept for the recorder to call and for putting the table back at the end.
    real_write = ts->FileWrite;
    ts->FileWrite = RecordingWrite;
    VirtualHeap* heap = MemVirt_Create(file.c_str(), 40000, 8);
    ASSERT_TRUE(heap);
    EXPECT_EQ(std::filesystem::file_size(file), 40000u);
    // The file is filled in pieces of at most 16384 bytes: 40000 = 2 * 16384 + 7232.
    EXPECT_EQ(write_sizes, (std::vector<uint32_t>{16384, 16384, 7232}));
    // Null asks for the current heap without changing it; the Stat calls that follow still find
    // it.
    EXPECT_EQ(MemVirt_SetCurrent(nullptr), heap); // the first heap became current
    EXPECT_EQ(Stat(4), 40000u);
    EXPECT_EQ(Stat(5), 8u);
    EXPECT_EQ(Stat(6), 65536u);
    MemVirt_Destroy(heap);
    EXPECT_TRUE(std::filesystem::exists(file)); // the file stays

    // A file of the right size is used as it is.
    {
        // Opened for reading and writing, so the contents survive. The inner block closes the file
        // before the heap opens it.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(123);
        f.put('S');
    }
    write_sizes.clear();
    heap = MemVirt_Create(file.c_str(), 40000, 8);
    ASSERT_TRUE(heap);
    // No write at all, and the mark still in place, show that the file was not filled again.
    EXPECT_TRUE(write_sizes.empty());
    std::ifstream in(file, std::ios::binary);
    in.seekg(123);
    EXPECT_EQ(in.get(), 'S');
    MemVirt_Destroy(heap);

    // A file of another size is made again.
    heap = MemVirt_Create(file.c_str(), 4096, 8);
    ASSERT_TRUE(heap);
    EXPECT_EQ(std::filesystem::file_size(file), 4096u);
    MemVirt_Destroy(heap);
    // Later code using these services gets the real write function again.
    ts->FileWrite = real_write;
}

TEST_F(MemVirtTest, CreateFailureLeavesNothingBehind)
{
    uint32_t before[4];
    Memory_GetMallocStats(before);
    // The folders on the way do not exist, so the file cannot be created. That is an ordinary
    // failure with a null result, not a fatal error.
    std::string missing = (dir / "no" / "such" / "VHEAP.DAT").string();
    EXPECT_EQ(MemVirt_Create(missing.c_str(), 4096, 4), nullptr);
    uint32_t after[4];
    Memory_GetMallocStats(after);
    // What was allocated before the file failed has been given back.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    // One below the smallest size, one above the largest, and an item count of 1 where at least 2
    // are needed.
    const std::pair<uint32_t, uint32_t> bad[] = {{0xFFF, 4}, {0x1000000, 4}, {4096, 1}};
    const char* texts[] = {"size > 0x00000fff && size <= 0x00ffffff",
                           "size > 0x00000fff && size <= 0x00ffffff", "maxItems > 1"};
    for (int i = 0; i < 3; ++i)
    {
        try
        {
            MemVirt_Create(file.c_str(), bad[i].first, bad[i].second);
            ADD_FAILURE() << i;
        }
        catch (const TestFatalError& e)
        {
            EXPECT_EQ(e.message, texts[i]);
        }
    }
}

TEST_F(MemVirtTest, AllocFreeAndMerge)
{
    struct Case
    {
        const char* name;
        std::function<void(MemVirtTest&)> run;
    };
    const Case cases[] = {
        {"new heap: one free item",
         [](MemVirtTest& t)
         {
             // A heap of 65536 bytes starts as a single free range that covers all of it.
             auto f = t.Free();
             ASSERT_EQ(f.size(), 1u);
             EXPECT_EQ(f[0].offset, 0u);
             EXPECT_EQ(f[0].size, 65536);
         }},
        {"1 byte takes 8 at offset 0",
         [](MemVirtTest& t)
         {
             VirtualItem* a = MemVirt_Alloc(nullptr, 1);
             EXPECT_EQ(MemVirt_GetSize(a), 8u);
             auto f = t.Free();
             ASSERT_EQ(f.size(), 1u);
             // The request is rounded up to 8 bytes, which are taken from the front of the range:
             // 65536 - 8 = 65528 remain.
             EXPECT_EQ(f[0].offset, 8u);
             EXPECT_EQ(f[0].size, 65528);
             EXPECT_EQ(t.Stat(0), 8u);
             EXPECT_EQ(t.Stat(1), 1u);
         }},
        {"first, third, second freed: one free item",
         [](MemVirtTest& t)
         {
             VirtualItem* a = MemVirt_Alloc(nullptr, 16);
             VirtualItem* b = MemVirt_Alloc(nullptr, 16);
             VirtualItem* c = MemVirt_Alloc(nullptr, 16);
             VirtualItem* d = MemVirt_Alloc(nullptr, 65536 - 48); // exact fit of the rest
             EXPECT_TRUE(t.Free().empty());
             MemVirt_Free(a);
             MemVirt_Free(c);
             // a at 0 and c at 32 are kept apart by b, and c cannot join what follows because d is
             // still in use.
             EXPECT_EQ(t.Free().size(), 2u);
             // Touches a free range on both sides, so three ranges of 16 become one of 48.
             MemVirt_Free(b);
             auto f = t.Free();
             ASSERT_EQ(f.size(), 1u);
             EXPECT_EQ(f[0].offset, 0u);
             EXPECT_EQ(f[0].size, 48);
             MemVirt_Free(d);
             // d was the rest of the heap and joins the 48 bytes before it.
             EXPECT_EQ(t.Free().size(), 1u);
             EXPECT_EQ(t.Stat(0), 0u);
             EXPECT_EQ(t.Stat(3), 4u); // peak items
         }},
        {"best fit, lowest offset among equals",
         [](MemVirtTest& t)
         {
             VirtualItem* v[6];
             for (auto& x : v) x = MemVirt_Alloc(nullptr, 64);
             // Opens two holes of 64 bytes, at 192 and at 64; the large rest begins at 384.
             MemVirt_Free(v[3]);
             MemVirt_Free(v[1]);
             VirtualItem* got = MemVirt_Alloc(nullptr, 64);
             auto f = t.Free();
             ASSERT_EQ(f.size(), 2u);
             // The request went to the hole at 64, not to the equal one at 192 or to the larger
             // rest.
             EXPECT_EQ(f[0].offset, 3 * 64u); // v[1]'s place was taken
             (void)got;
         }},
        {"oversized and wrapping requests are refused",
         [](MemVirtTest& t)
         {
             MemVirt_SetOutOfSpaceFunc(nullptr, RecordingOutOfSpace);
             space_calls.clear();
             // Rounding the first two up to a multiple of 8 would wrap around to 0 and look like a
             // tiny request. The third is one byte more than the whole heap.
             for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF9u, 65537u})
                 EXPECT_EQ(MemVirt_Alloc(nullptr, size), nullptr) << size;
             // The function is not even asked, since no amount of freeing could make these fit.
             EXPECT_TRUE(space_calls.empty());
             MemVirt_SetOutOfSpaceFunc(nullptr, nullptr);
             (void)t;
         }},
        {"freeing twice is fatal",
         [](MemVirtTest&)
         {
             VirtualItem* a = MemVirt_Alloc(nullptr, 64);
             // Keeps the freed item from merging with the rest of the heap behind it.
             MemVirt_Alloc(nullptr, 64);
             MemVirt_Free(a);
             EXPECT_THROW(MemVirt_Free(a), TestFatalError);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The file is reused between cases, but a newly created heap has all of it free again.
        VirtualHeap* heap = MemVirt_Create(file.c_str(), 65536, 16);
        ASSERT_TRUE(heap);
        // Otherwise the first allocation in a heap this small would already fall below the default
        // reserve.
        MemVirt_SetThreshold(heap, 0);
        // A failed ASSERT inside a case leaves just its lambda, so the check and the cleanup below
        // still run.
        c.run(*this);
        MemVirt_Check(heap);
        MemVirt_Destroy(heap);
    }
}

TEST_F(MemVirtTest, ReadAndWriteStayInsideTheItem)
{
    VirtualHeap* heap = MemVirt_Create(file.c_str(), 4096, 4);
    MemVirt_SetThreshold(heap, 0);
    // The three items lie next to each other, so a write that runs past the middle one at either
    // end changes a fence.
    VirtualItem* before = MemVirt_Alloc(heap, 16);
    VirtualItem* item = MemVirt_Alloc(heap, 16);
    VirtualItem* after = MemVirt_Alloc(heap, 16);
    const uint8_t fence[16] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                               0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    // Offset 0 with count 0 means the whole item, hence the result 16.
    ASSERT_EQ(MemVirt_Write(before, fence, 0, 0), 16u);
    ASSERT_EQ(MemVirt_Write(after, fence, 0, 0), 16u);
    const char* text = "0123456789abcdef";
    ASSERT_EQ(MemVirt_Write(item, text, 0, 0), 16u);
    const struct
    {
        int32_t offset;
        uint32_t count;
        uint32_t result;
    } rows[] = {
        {4, 0, 12},  // count 0: the rest of the item from the offset
        {0, 0, 16},  // the whole item
        {10, 4, 4},  // inside
        {10, 12, 6}, // cut at the item's end
        {16, 0, 0},  // at the end: nothing
        {17, 0, 0},  // past the end: refused
        {100, 4, 0}, // refused
        {0, 17, 0},  // larger than the item: refused
        {0, 0xFFFFFFFFu, 0},
    };
    for (const auto& r : rows)
    {
        // Packs the row into one number: 10012 is offset 10 with count 12.
        SCOPED_TRACE(r.offset * 1000 + int(r.count));
        char buffer[64];
        memset(buffer, 0, sizeof(buffer));
        EXPECT_EQ(MemVirt_Read(item, buffer, r.offset, r.count), r.result);
        if (r.result)
        {
            EXPECT_EQ(memcmp(buffer, text + r.offset, r.result), 0);
        }
        // Writing must clip and refuse exactly as reading does. The buffer is larger than the
        // item, so even a whole-item write has enough to read.
        uint8_t junk[64];
        memset(junk, 0x55, sizeof(junk));
        EXPECT_EQ(MemVirt_Write(item, junk, r.offset, r.count), r.result);
        // Puts the text back, because the next row compares what it reads with it.
        ASSERT_EQ(MemVirt_Write(item, text, 0, 0), 16u);
    }
    uint8_t check[16];
    // After all the rows, both neighbours still hold their fence bytes.
    ASSERT_EQ(MemVirt_Read(before, check, 0, 0), 16u);
    EXPECT_EQ(memcmp(check, fence, 16), 0);
    ASSERT_EQ(MemVirt_Read(after, check, 0, 0), 16u);
    EXPECT_EQ(memcmp(check, fence, 16), 0);
    try
    {
        // A negative offset is a programming error and fatal, while one past the end merely gives
        // 0.
        MemVirt_Read(item, check, -1, 4);
        ADD_FAILURE();
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "offset >= 0");
    }
    MemVirt_Destroy(heap);
}

TEST_F(MemVirtTest, OutOfSpaceAndThreshold)
{
    VirtualHeap* heap = MemVirt_Create(file.c_str(), 0x20000, 4);
    // With the default function and threshold, an allocation that leaves 65,535 bytes free
    // succeeds and the program goes on.
    VirtualItem* big = MemVirt_Alloc(heap, 0x20000 - 65535);
    ASSERT_TRUE(big);
    // 65537 is rounded up to 65544, so 65528 bytes are left, less than the default reserve.
    EXPECT_EQ(MemVirt_GetSize(big), uint32_t(0x20000 - 65535 + 7) & ~7u);
    // When nothing fits, the default function ends the program.
    try
    {
        // More than the 65528 bytes left but less than the whole heap, so the out-of-space
        // function is called and not skipped as for an impossible size.
        MemVirt_Alloc(heap, 65536);
        ADD_FAILURE();
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "Out of virtual heap space! (MemVirt.c)");
    }
    // An owner's function is asked for the shortfall and for the reserve.
    space_calls.clear();
    MemVirtOutOfSpaceFunc old = MemVirt_SetOutOfSpaceFunc(heap, RecordingOutOfSpace);
    // The default is a real function, so a caller can keep it and set it again later.
    EXPECT_NE(old, nullptr);
    EXPECT_EQ(MemVirt_SetOutOfSpaceFunc(heap, RecordingOutOfSpace), RecordingOutOfSpace);
    EXPECT_EQ(MemVirt_Alloc(heap, 65536), nullptr);
    // Called once with the full request; its 0 makes the allocation give null.
    EXPECT_EQ(space_calls, std::vector<uint32_t>{65536});
    space_calls.clear();
    uint32_t left = 0x20000 - MemVirt_GetSize(big);
    ASSERT_TRUE(MemVirt_Alloc(heap, 8));
    // The allocation leaves 65528 - 8 = 65520 bytes, and the function is asked for the 16 missing
    // from the reserve. It returns 0, and the allocation succeeds all the same.
    EXPECT_EQ(space_calls, std::vector<uint32_t>{65536 - (left - 8)});
    // Setting the threshold returns the previous one, here the default.
    EXPECT_EQ(MemVirt_SetThreshold(heap, 0), 65536u);
    uintptr_t s[8];
    MemVirt_GetStats(heap, s);
    EXPECT_EQ(s[7], reinterpret_cast<uintptr_t>(RecordingOutOfSpace));
    MemVirt_Destroy(heap);
}

TEST_F(MemVirtTest, CheckHoldsPastTheStartingItemCount)
{
    // Room for 2 items at first; the 40 below force the item table to grow.
    VirtualHeap* heap = MemVirt_Create(file.c_str(), 65536, 2);
    MemVirt_SetThreshold(heap, 0);
    std::vector<VirtualItem*> items;
    for (int i = 0; i < 40; ++i) items.push_back(MemVirt_Alloc(heap, 32));
    EXPECT_EQ(Stat(1), 40u);
    MemVirt_Check(heap);
    // Frees every second item, so each hole has a used item after it and cannot merge with the
    // next.
    for (size_t i = 0; i < items.size(); i += 2) MemVirt_Free(items[i]);
    MemVirt_Check(heap);
    // 20 holes and the unused rest of the heap.
    EXPECT_EQ(Free().size(), 21u);
}

TEST_F(MemVirtTest, DestroyingTheCurrentHeapMakesTheNewestCurrent)
{
    std::string second = (dir / "SECOND.DAT").string();
    VirtualHeap* a = MemVirt_Create(file.c_str(), 4096, 4);
    VirtualHeap* b = MemVirt_Create(second.c_str(), 8192, 4);
    // Creating b did not make it current; a was, until this call.
    EXPECT_EQ(MemVirt_SetCurrent(b), a);
    EXPECT_EQ(Stat(4), 8192u);
    // Null destroys the current heap, b. The size then shows which one took over: 4096 is a.
    MemVirt_Destroy(nullptr);
    EXPECT_EQ(Stat(4), 4096u);
    MemVirt_Destroy(a);
    // With no heap left, null stands for nothing and the call is fatal.
    EXPECT_THROW(MemVirt_Alloc(nullptr, 8), TestFatalError);
}

TEST_F(MemVirtTest, DumpLayout)
{
    VirtualHeap* heap = MemVirt_Create(file.c_str(), 4096, 4);
    MemVirt_SetThreshold(heap, 0);
    VirtualItem* a = MemVirt_Alloc(heap, 40);
    // 15 characters and the terminating zero make 16 bytes; the rest of the 40 is not written.
    MemVirt_Write(a, "virtual\x01\xff bytes", 0, 16);
    VirtualItem* b = MemVirt_Alloc(heap, 8);
    std::string path = (dir / "dump.txt").string();
    MemVirt_Dump(heap, 0, path.c_str());
    auto lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "====================");
    EXPECT_EQ(lines[1], "Dump of Virtual heap");
    EXPECT_EQ(lines[4],
              "VHandle    Offset     Size      Mark      Pass        Whodunnit       Value");
    char expectB[200];
    // An item is shown by its address as 16 hexadecimal digits. b begins at 40, printed as
    // 00000028, right behind a.
    snprintf(expectB, sizeof(expectB), "%016" PRIXPTR "  %08X  %8d", reinterpret_cast<uintptr_t>(b),
             40u, 8);
    // Compares the beginning of the line, as the later columns are not fixed by this test.
    EXPECT_EQ(lines[6].substr(0, strlen(expectB)), expectB); // newest first
    EXPECT_NE(lines[7].find("virtual.. bytes"), std::string::npos);
    EXPECT_EQ(lines[8], "");
    // Free space starts at 40 + 8 = 48, hexadecimal 30, and 4096 - 48 = 4048 bytes remain.
    EXPECT_EQ(lines[9], "  FREE    00000030      4048");
    MemVirt_Dump(heap, 1, path.c_str());
    EXPECT_EQ(ReadLines(path).size(), 12u);
    MemVirt_Destroy(heap);
}

// A block paged out of the handle heap by its purge function and paged back in comes back
// byte for byte.
namespace
{
// Shared by the test and the purge function. While handle is set the block is in memory; once it
// is paged out, handle is null and item holds the contents.
struct PageOut
{
    MHANDLE handle;
    VirtualItem* item = nullptr;
    uint32_t size = 0;
};
// Null switches paging off. It points to a local variable of the test, so it has to be cleared
// before that goes away.
PageOut* paged = nullptr;
// Called by the handle heap when it needs room. Returns 1 if the block was paged out and 0 if
// nothing was freed; the requested amount is ignored because there is just one block to give.
uint32_t PageOutPurge(uint32_t)
{
    // A cleared handle also makes a second call harmless, since the block is already out.
    if (!paged || !paged->handle) return 0;
    paged->size = Memory_GetHandleSize(paged->handle);
    paged->item = MemVirt_Alloc(nullptr, paged->size);
    void* data = Memory_LockHandle(paged->handle);
    uint32_t written = MemVirt_Write(paged->item, data, 0, 0);
    Memory_UnlockHandle(paged->handle);
    // Count 0 writes the whole item, whose size is rounded up to 8, so this holds for handle sizes
    // that are multiples of 8. The handle is freed after this test, so an incomplete write leaves
    // the block in memory.
    if (written != paged->size) return 0;
    Memory_FreeHandle(paged->handle);
    paged->handle = nullptr;
    return 1;
}
} // namespace

TEST_F(MemVirtTest, PurgedBlockPagesOutAndBackIn)
{
    // Becomes the current heap, which the purge function uses through null.
    ASSERT_TRUE(MemVirt_Create(file.c_str(), 65536, 16));
    MemVirt_SetThreshold(nullptr, 0);
    HandleHeap* heap = ts.EnableHandleHeap(16, 16);
    Memory_SetPurgeThreshold(heap, 0);
    Memory_SetPurgeFunc(heap, PageOutPurge);
    PageOut page;
    page.handle = ts->HandleAlloc(9000);
    ASSERT_TRUE(page.handle);
    // Uses the size the heap reports, not 9000, because that is how much the purge function
    // copies.
    std::vector<uint8_t> original(Memory_GetHandleSize(page.handle));
    // i * 131 alone repeats after 256 bytes; adding i >> 8 changes the pattern from one stretch to
    // the next, so misplaced data is noticed.
    for (size_t i = 0; i < original.size(); ++i) original[i] = uint8_t(i * 131 + (i >> 8));
    memcpy(ts->HandleLock(page.handle), original.data(), original.size());
    ts->HandleUnlock(page.handle);
    // Set after the block is filled, so no earlier purge can write it out unfinished.
    paged = &page;
    // No room for a second large block: the purge pages the first one out.
    MHANDLE other = ts->HandleAlloc(9000);
    ASSERT_TRUE(other);
    EXPECT_EQ(page.handle, nullptr);
    ASSERT_TRUE(page.item);
    // Overwrites the memory, so that old contents left in place cannot pass for data read back
    // from the file.
    memset(ts->HandleLock(other), 0, 9000);
    ts->HandleUnlock(other);
    // Makes room for the block to come back.
    ts->HandleFree(other);

    paged = nullptr;
    MHANDLE back = ts->HandleAlloc(page.size);
    ASSERT_TRUE(back);
    EXPECT_EQ(MemVirt_Read(page.item, ts->HandleLock(back), 0, 0), page.size);
    // The handle points to the block's address, which is used here while the lock is still held.
    EXPECT_EQ(memcmp(*back, original.data(), original.size()), 0);
    ts->HandleUnlock(back);
    MemVirt_Free(page.item);
    // Both heaps are checked, as paging changed the two of them.
    MemVirt_Check(nullptr);
    Memory_CheckHeap(heap);
    ts->HandleFree(back);
    MemVirt_Destroy(nullptr);
}
