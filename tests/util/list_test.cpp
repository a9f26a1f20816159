/*
 * Tests the list module: lifecycle messages, the save block, walking, removal during a walk,
 * sorting and misuse. List_AddItem returns the storage of a new item at the end of the list, and
 * the test writes the value into it. Each list has one cursor, which First, Last, Next, Prev and
 * GetNth move and PeekLast leaves alone; much of the testing is about where that cursor stands
 * after a removal. The last test does without the fixture because it needs the module
 * uninitialized.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_save_stream.h"
#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/list.h"
#include "util/src/memory.h"

namespace
{

// Positive when a is the greater, which List_Sort takes to mean that a comes first. The
// subtraction requires values whose difference fits an int.
int list_CompareInts(const void* a, const void* b)
{
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

class ListTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(List_SysInitialize(ts, &desc), 0);
        // The stream is shared by all tests, so bytes left by an earlier one have to go.
        TestSaveStream::Clear();
    }
    ListId Make(const std::vector<int>& values)
    {
        ListId list = List_Create(sizeof(int), 4);
        for (int v : values) *static_cast<int*>(List_AddItem(list)) = v;
        return list;
    }
    // Walks with the list's own cursor, which ends up past the last item; a position set before
    // the call is lost.
    static std::vector<int> Forward(ListId list)
    {
        std::vector<int> out;
        for (void* p = List_First(list); p; p = List_Next(list))
            out.push_back(*static_cast<int*>(p));
        return out;
    }
    TestServices ts;
    ModuleDesc desc{};
};
} // namespace

TEST_F(ListTest, LifecycleTextsAndMisuse)
{
    // Initialization fills in the descriptor that the caller passes.
    EXPECT_EQ(desc.Initialize, List_SysInitialize);
    EXPECT_EQ(desc.Save, List_Save);
    EXPECT_EQ(desc.Restore, List_Restore);
    ASSERT_NE(desc.Pause, nullptr);
    EXPECT_EQ(desc.Pause(), 0);
    // Null is accepted for the descriptor; the call fails because SetUp has already initialized
    // the module.
    EXPECT_EQ(List_SysInitialize(ts, nullptr), 1);
    EXPECT_EQ(List_SysStartup(), 0);
    EXPECT_EQ(List_SysStartup(), 1);
    // Stopping twice has no return value to check. Both calls log the status line, and the second
    // adds an error.
    List_SysShutdown();
    List_SysShutdown();
    List_SysTerminate();
    List_SysTerminate();
    // The first line comes from SetUp, as the log has not been cleared since.
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: List System (Success)\nInitialize: List System (Fail)\n"
              "Startup: List System (Success)\nStartup: List System (Fail)\n"
              "Shutdown: List System.\nShutdown: List System.\n"
              "Terminate: List System.\nTerminate: List System.\n");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "List_SysInitialize: Attempt to reinitialize List system\n"
              "List_SysStartup: Attempt to restart List system\n"
              "List_SysShutdown: Attempt to shutdown stopped List module\n"
              "List_SysTerminate: Attempt to terminate non-initialized List module\n");
    // Starting after termination fails with a text of its own, different from that of a second
    // start.
    EXPECT_EQ(List_SysStartup(), 1);
    EXPECT_EQ(ts.Lines(LogChannel::Error).back(),
              "List_SysStartup: Attempt to Start uninitialized List system");
}

TEST_F(ListTest, SaveWritesEmptyBlock)
{
    ts.ClearLog();
    EXPECT_EQ(List_Save(TestSaveStream::Write), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Saving: List System(Success)\n");
    // Tag, version 1 and length 0, four bytes each: the lists themselves are not saved.
    ASSERT_EQ(TestSaveStream::Bytes().size(), 12u);
    EXPECT_EQ(memcmp(TestSaveStream::Bytes().data(), "LstB", 4), 0);
    EXPECT_EQ(Bytes_GetU32(&TestSaveStream::Bytes()[4]), 1u);
    EXPECT_EQ(Bytes_GetU32(&TestSaveStream::Bytes()[8]), 0u);
}

TEST_F(ListTest, RestoreAcceptsOnlyExactBlock)
{
    struct Case
    {
        const char* tag;
        uint32_t version, length;
        // How much of the block is put in the stream; 8 cuts it off before the length.
        size_t bytes;
        int result;
    };
    // One good block, then one deviation at a time: version, length, tag and a stream that ends
    // early.
    const Case cases[] = {
        {"LstB", 1, 0, 12, 0}, {"LstB", 2, 0, 12, 1}, {"LstB", 1, 4, 12, 1},
        {"TskB", 1, 0, 12, 1}, {"LstB", 1, 0, 8, 1},
    };
    for (const Case& c : cases)
    {
        uint8_t block[12];
        // Copies the four letters without the terminating zero, which has no place in the block.
        memcpy(block, c.tag, 4);
        Bytes_PutU32(block + 4, c.version);
        Bytes_PutU32(block + 8, c.length);
        TestSaveStream::Bytes().assign(block, block + c.bytes);
        // The previous case left the read position further on.
        TestSaveStream::Rewind();
        ts.ClearLog();
        EXPECT_EQ(List_Restore(TestSaveStream::Read), c.result) << c.tag << " " << c.version;
        EXPECT_EQ(ts.Log(LogChannel::Status),
                  std::string("Restoring: List System ") + (c.result ? "(Fail)\n" : "(Success)\n"));
    }
}

TEST_F(ListTest, EmptyListAndNullList)
{
    ListId list = List_Create(sizeof(int), 4);
    // Must differ from 0, since 0 is the id that stands for no list.
    ASSERT_NE(list, 0u);
    EXPECT_EQ(List_First(list), nullptr);
    EXPECT_EQ(List_Last(list), nullptr);
    EXPECT_EQ(List_Next(list), nullptr);
    EXPECT_EQ(List_Prev(list), nullptr);
    EXPECT_EQ(List_PeekLast(list), nullptr);
    EXPECT_EQ(List_GetNth(list, 0), nullptr);
    EXPECT_EQ(List_GetCursor(list), nullptr);
    // Sorting nothing must return without calling the compare function on a missing item.
    List_Sort(list, list_CompareInts);
    List_Destroy(list);

    // Id 0 is tolerated everywhere here: calls give null or do nothing. A non-zero id that belongs
    // to no list is fatal instead, see ForeignIdIsFatal.
    EXPECT_EQ(List_AddItem(0), nullptr);
    EXPECT_EQ(List_First(0), nullptr);
    EXPECT_EQ(List_Last(0), nullptr);
    EXPECT_EQ(List_Next(0), nullptr);
    EXPECT_EQ(List_Prev(0), nullptr);
    EXPECT_EQ(List_PeekLast(0), nullptr);
    EXPECT_EQ(List_GetNth(0, 2), nullptr);
    EXPECT_EQ(List_GetCursor(0), nullptr);
    List_RemoveItem(0, nullptr);
    List_Sort(0, list_CompareInts);
    List_SetCursor(0, nullptr);
    List_Destroy(0);
}

TEST_F(ListTest, WalkAndCursors)
{
    ListId list = Make({10, 20, 30});
    EXPECT_EQ(Forward(list), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(List_Next(list), nullptr); // still at the end
    EXPECT_EQ(*static_cast<int*>(List_PeekLast(list)), 30);
    EXPECT_EQ(*static_cast<int*>(List_Last(list)), 30);
    EXPECT_EQ(*static_cast<int*>(List_Prev(list)), 20);
    EXPECT_EQ(*static_cast<int*>(List_Prev(list)), 10);
    EXPECT_EQ(List_Prev(list), nullptr);
    // Repeated on purpose: a cursor that has left the list at the front stays outside and does not
    // come back in at the other end.
    EXPECT_EQ(List_Prev(list), nullptr);

    // The index counts from 0, and the lookup also moves the cursor, so the Next below continues
    // from 20.
    EXPECT_EQ(*static_cast<int*>(List_GetNth(list, 1)), 20);
    EXPECT_EQ(*static_cast<int*>(List_GetCursor(list)), 20);
    EXPECT_EQ(*static_cast<int*>(List_Next(list)), 30);
    // An index past the end leaves no current item, where the cursor stood on 30 before.
    EXPECT_EQ(List_GetNth(list, 3), nullptr);
    EXPECT_EQ(List_GetCursor(list), nullptr);

    void* first = List_First(list);
    // Moves the cursor to the other end, so that the position found afterwards can come from
    // List_SetCursor alone.
    List_Last(list);
    List_SetCursor(list, first);
    EXPECT_EQ(List_GetCursor(list), first);
    EXPECT_EQ(*static_cast<int*>(List_Next(list)), 20);
    List_Destroy(list);
}

TEST_F(ListTest, RemovingDuringForwardWalkVisitsEveryItem)
{
    ListId list = Make({1, 2, 3, 4});
    std::vector<int> seen;
    for (void* p = List_First(list); p; p = List_Next(list))
    {
        seen.push_back(*static_cast<int*>(p));
        // Takes away the very item the cursor is on. The list has to remember where the walk
        // continues, or List_Next would have nothing to start from.
        List_RemoveItem(list, p);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(List_First(list), nullptr);
    EXPECT_EQ(List_Last(list), nullptr);

    // Items added after the list was emptied are found from the start again.
    *static_cast<int*>(List_AddItem(list)) = 7;
    *static_cast<int*>(List_AddItem(list)) = 8;
    seen.clear();
    for (void* p = List_First(list); p; p = List_Next(list))
    {
        int v = *static_cast<int*>(p);
        seen.push_back(v);
        // After the last item is removed the next step must give null; a cursor that is merely
        // empty could be mistaken for a walk not yet begun and start over at 7.
        if (v == 8) List_RemoveItem(list, p); // the tail
    }
    EXPECT_EQ(seen, (std::vector<int>{7, 8}));
    EXPECT_EQ(Forward(list), (std::vector<int>{7}));
    List_Destroy(list);
}

TEST_F(ListTest, RemovingDuringBackwardWalkVisitsEveryItem)
{
    ListId list = Make({1, 2, 3, 4});
    std::vector<int> seen;
    for (void* p = List_Last(list); p; p = List_Prev(list))
    {
        int v = *static_cast<int*>(p);
        seen.push_back(v);
        // Keeps one item in the middle, so the walk steps back both from removed items and from
        // one that is still linked.
        if (v != 2) List_RemoveItem(list, p);
    }
    EXPECT_EQ(seen, (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(Forward(list), (std::vector<int>{2}));
    List_Destroy(list);
}

TEST_F(ListTest, RemovingOtherItemsKeepsTheWalk)
{
    ListId list = Make({1, 2, 3, 4, 5});
    std::vector<int> seen;
    // Limits the removals to the first pass. The walk comes by 2 and 3 again, and without the flag
    // it would go on removing items.
    bool headRemoved = false;
    for (void* p = List_First(list); p; p = List_Next(list))
    {
        int v = *static_cast<int*>(p);
        seen.push_back(v);
        // Finding the tail through PeekLast leaves the cursor on 2, so the walk continues with 3.
        if (v == 2 && !headRemoved) List_RemoveItem(list, List_PeekLast(list)); // 5, ahead
        if (v == 3 && !headRemoved)
        {
            List_RemoveItem(list, List_GetNth(list, 0)); // 1, behind it; the cursor was put on it
            headRemoved = true;
        }
    }
    // Removing through GetNth moved the cursor to the head; the walk goes on from there.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 2, 3, 4}));
    EXPECT_EQ(Forward(list), (std::vector<int>{2, 3, 4}));
    List_Destroy(list);
}

TEST_F(ListTest, SortIsStableAndDescendingWithDifferenceCompare)
{
    struct Case
    {
        std::vector<int> in, out;
    };
    // The greatest comes first. The inputs cover one, two, an even and an odd number of items,
    // negative values and a duplicate.
    const Case cases[] = {
        {{1, 3, 2}, {3, 2, 1}},
        {{5}, {5}},
        {{1, 2}, {2, 1}},
        {{1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}},
        {{4, -1, 9, 0, 9, 2, -7}, {9, 9, 4, 2, 0, -1, -7}},
    };
    for (const Case& c : cases)
    {
        ListId list = Make(c.in);
        List_Sort(list, list_CompareInts);
        EXPECT_EQ(Forward(list), c.out);
        std::vector<int> back;
        // Inserts at the front while walking backwards, so the result reads in forward order and
        // can be compared with the same expected values.
        for (void* p = List_Last(list); p; p = List_Prev(list))
            back.insert(back.begin(), *static_cast<int*>(p));
        EXPECT_EQ(back, c.out); // prev links follow the new order
        List_Destroy(list);
    }

    // Equal keys keep their order, and every pass runs to its boundary.
    struct Pair
    {
        int key, tag;
    };
    // Static, so that the lambda needs no capture and converts to the compare function's pointer
    // type. It is set to 0 separately because a static keeps its value if the test is repeated.
    static int comparisons;
    comparisons = 0;
    auto byKey = [](const void* a, const void* b)
    {
        comparisons++;
        return static_cast<const Pair*>(a)->key - static_cast<const Pair*>(b)->key;
    };
    ListId list = List_Create(sizeof(Pair), 2);
    const Pair in[] = {{1, 0}, {2, 1}, {1, 2}, {2, 3}, {1, 4}};
    for (const Pair& p : in) *static_cast<Pair*>(List_AddItem(list)) = p;
    // Puts the cursor on the item with tag 2; after the sort it must still be at the same address,
    // although the item's position has changed.
    void* cursor = List_GetNth(list, 2);
    List_Sort(list, byKey);
    // Five items take 4 + 3 + 2 + 1 comparisons, with no early end when a pass changes nothing.
    EXPECT_EQ(comparisons, 10);
    EXPECT_EQ(List_GetCursor(list), cursor);
    std::vector<int> tags;
    for (void* p = List_First(list); p; p = List_Next(list))
        tags.push_back(static_cast<Pair*>(p)->tag);
    // Tags 1 and 3 have key 2 and lead; 0, 2 and 4 have key 1 and follow, both groups in the order
    // they were added.
    EXPECT_EQ(tags, (std::vector<int>{1, 3, 0, 2, 4}));
    List_Destroy(list);
}

TEST_F(ListTest, DestroyReturnsAllMemory)
{
    ListId keep = List_Create(sizeof(int), 4); // the shared record pool exists from here on
    uint32_t before[4];
    Memory_GetMallocStats(before);
    ListId list = Make({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Takes one item out from the middle first, so memory comes back both by removal and by
    // destroying the list.
    List_RemoveItem(list, List_GetNth(list, 4));
    List_Destroy(list);
    uint32_t after[4];
    Memory_GetMallocStats(after);
    // The first two counters are what is allocated at the moment, so both have to be back at their
    // earlier values.
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    List_Destroy(keep);
}

TEST_F(ListTest, ForeignIdIsFatal)
{
    // Zeroed memory large enough to be read as a list header. A real list stores its own id there,
    // and 0 cannot match this address.
    uintptr_t fake[8] = {};
    ListId bogus = reinterpret_cast<ListId>(fake);
    try
    {
        List_First(bogus);
        FAIL() << "no fatal error";
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "idList == pList->id");
    }
    ListId list = Make({1});
    List_Destroy(list);
    EXPECT_THROW(List_AddItem(list), TestFatalError); // a destroyed list's id no longer matches
}

TEST(ListBeforeInit, OperationsStopTheProgram)
{
    // In this style the child process runs the test program anew up to the death test, so it does
    // not inherit the state of earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(List_Create(4, 4), "PHS != NULL");
    EXPECT_DEATH(List_First(0), "PHS != NULL");
    // Unlike the calls above, asking for the cursor of no list works before initialization.
    EXPECT_EQ(List_GetCursor(0), nullptr);
}
