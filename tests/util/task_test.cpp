/*
 * Drives the task scheduler with a clock the tests set by hand: tasks are created, the clock is
 * moved, Task_Process makes one pass, and the probes show which callbacks ran and in what order. A
 * callback is a plain function that gets only its data word, so the probes and the order list live
 * at file level and SetUp resets them. A task needs its data set before the first pass, because
 * task_ProbeFunc uses it as an index. The other tests cover the module's lifecycle and its save
 * and restore formats.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "test_save_stream.h"
#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/list.h"
#include "util/src/task.h"

namespace
{
// Each probe task carries its index as data; the callback counts, runs the probe's action and
// returns the probe's result.
struct Probe
{
    // What the scheduler does next with the task: a delay in milliseconds until the next call, or
    // TASK_DELETE or TASK_SUSPEND.
    uint32_t result = 0;
    int calls = 0;
    // Runs inside the callback, before result is read for the return.
    std::function<void()> action;
    Task* task = nullptr;
};
std::array<Probe, 8> probes;
std::vector<int> order;

uint32_t task_ProbeFunc(uintptr_t data)
{
    Probe& p = probes[data];
    p.calls++;
    // Logged before the action runs, so a callback that deletes or creates tasks still stands at
    // its own place in the order.
    order.push_back(int(data));
    if (p.action) p.action();
    return p.result;
}

uintptr_t task_seenData = 0;
// For a restored task whose data is no probe index. The -1 keeps it apart from the probes, and
// TASK_DELETE makes it run once.
uint32_t task_RecordData(uintptr_t data)
{
    task_seenData = data;
    order.push_back(-1);
    return TASK_DELETE;
}

class TaskTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        probes = {};
        order.clear();
        TestSaveStream::Clear();
        ASSERT_EQ(List_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Task_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Task_SysStartup(), 0);
        ts.SetTime(1000);
    }
    void TearDown() override { Task_SysShutdown(); }
    Task* Add(int index, uint32_t delay, uint32_t result)
    {
        Task* t = Task_Create(task_ProbeFunc, delay);
        Task_SetData(t, uintptr_t(index));
        probes[index].task = t;
        probes[index].result = result;
        return t;
    }
    // One pass at an absolute clock value, which may also lie before the previous one.
    void RunAt(uint32_t ms)
    {
        ts.SetTime(ms);
        Task_Process();
    }
    TestServices ts;
    ModuleDesc desc{};
};
} // namespace

TEST_F(TaskTest, LifecycleTextsAndBlock)
{
    EXPECT_EQ(desc.Initialize, Task_SysInitialize);
    EXPECT_EQ(desc.Startup, Task_SysStartup);
    ASSERT_NE(desc.Pause, nullptr);
    EXPECT_EQ(desc.Pause(), 0);
    EXPECT_EQ(Task_SysStartup(), 1);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Task_SysStartup: Attempt to restart Task system\n");
    ts.ClearLog();
    EXPECT_EQ(Task_Save(TestSaveStream::Write), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Saving: Task System (Success)\n");
    // Four tag bytes, a 32-bit version with its low byte first, and a 32-bit zero: the layout the
    // cases below rebuild.
    const uint8_t expected[12] = {0x54, 0x73, 0x6B, 0x42, 1, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(TestSaveStream::Bytes().size(), 12u);
    EXPECT_EQ(memcmp(TestSaveStream::Bytes().data(), expected, 12), 0);

    struct Case
    {
        const char* tag;
        uint32_t version;
        int result;
    };
    for (const Case& c : {Case{"TskB", 1, 0}, Case{"TskB", 2, 1}, Case{"LstB", 1, 1}})
    {
        uint8_t block[12];
        memcpy(block, c.tag, 4);
        Bytes_PutU32(block + 4, c.version);
        Bytes_PutU32(block + 8, 0);
        TestSaveStream::Bytes().assign(block, block + 12);
        TestSaveStream::Rewind();
        ts.ClearLog();
        EXPECT_EQ(Task_Restore(TestSaveStream::Read), c.result) << c.tag << " " << c.version;
        EXPECT_EQ(ts.Log(LogChannel::Status),
                  std::string("Restoring: Task System ") + (c.result ? "(Fail)\n" : "(Success)\n"));
    }

    Task_SysShutdown();
    EXPECT_EQ(Task_Create(task_ProbeFunc, 0), nullptr); // no list once shut down
    Task_Process();
    Task_SysShutdown();
    Task_SysTerminate();
    Task_SysTerminate();
    // The log was last cleared before the final restore, so this exact text also proves that a
    // refused restore, and creating or processing without a list, report no error.
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Task_SysShutdown: Attempt to shutdown stopped Task module\n"
              "Task_SysTerminate: Attempt to terminate non-initialized Task module\n");
    EXPECT_EQ(Task_SysStartup(), 1);
}

TEST_F(TaskTest, DueOnlyAfterTheWakeMillisecond)
{
    // A task is due once the clock has passed its wake time, not when it reaches it. Created at
    // 1000 with delay 0 it runs at 1001; the returned 50 sets the wake time to 1051, so the next
    // call comes at 1052.
    Add(0, 0, 50);
    RunAt(1000);
    EXPECT_EQ(probes[0].calls, 0); // same millisecond
    RunAt(1001);
    EXPECT_EQ(probes[0].calls, 1);
    RunAt(1051);
    EXPECT_EQ(probes[0].calls, 1);
    // The delay counts from the clock read after the callback.
    probes[0].action = [this] { ts.AdvanceTime(10); };
    probes[0].result = 5;
    // The action moves the clock from 1052 to 1062, and the result 5 then gives 1067: still asleep
    // at 1067, called at 1068.
    RunAt(1052);
    EXPECT_EQ(probes[0].calls, 2);
    RunAt(1067);
    EXPECT_EQ(probes[0].calls, 2);
    RunAt(1068);
    EXPECT_EQ(probes[0].calls, 3);
}

TEST_F(TaskTest, DeleteAndSuspendResults)
{
    Add(0, 0, TASK_DELETE);
    Task* sleeper = Add(1, 0, TASK_SUSPEND);
    Add(2, TASK_SUSPEND, 0);
    for (uint32_t t = 1001; t < 1010; ++t) RunAt(t);
    EXPECT_EQ(probes[0].calls, 1);
    EXPECT_EQ(probes[1].calls, 1);
    EXPECT_EQ(probes[2].calls, 0); // created suspended
    RunAt(0xFFFFFFFFu); // suspended tasks stay asleep even at the clock's last millisecond
    EXPECT_EQ(probes[1].calls, 1);
    EXPECT_EQ(probes[2].calls, 0);

    // The new delay counts from the current clock, so the clock goes back to 2000 first; delay 0
    // then means due at 2001.
    ts.SetTime(2000);
    Task_SetDelay(sleeper, 0);
    RunAt(2000);
    EXPECT_EQ(probes[1].calls, 1);
    RunAt(2001);
    EXPECT_EQ(probes[1].calls, 2);
    EXPECT_EQ(probes[0].calls, 1);
}

TEST_F(TaskTest, CallbacksChangingTheListDuringTheWalk)
{
    // 0 deletes itself by its result, 1 deletes 2, 3 creates 4 with delay 0 (not run now).
    Add(0, 0, TASK_DELETE);
    Add(1, 0, 100);
    Add(2, 0, 100);
    Add(3, 0, 100);
    probes[1].action = [] { Task_Delete(probes[2].task); };
    probes[3].action = []
    {
        // Task 3 runs again at 1102 and must not create a second task then.
        static bool done = false;
        if (done) return;
        done = true;
        probes[4].task = Task_Create(task_ProbeFunc, 0);
        Task_SetData(probes[4].task, 4);
        probes[4].result = TASK_DELETE;
    };
    // Task 2 was due in this same pass, but task 1 deleted it before the walk got there. Task 4
    // wakes at 1001 and so waits for 1002.
    RunAt(1001);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3}));
    RunAt(1002);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
    // Tasks 1 and 3 returned 100 at 1001, so they wake at 1101 and run here.
    RunAt(1102);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4, 1, 3}));
}

TEST_F(TaskTest, CallbackDeletingItsOwnTask)
{
    struct Case
    {
        uint32_t result;
    };
    for (const Case& c : {Case{20}, Case{TASK_DELETE}, Case{TASK_SUSPEND}})
    {
        probes = {};
        order.clear();
        ts.SetTime(5000);
        Add(0, 0, c.result);
        // Comes after the self-deleting task, so its call shows that the walk goes on from an item
        // that was freed and reused.
        Add(1, 0, TASK_DELETE);
        // The freed item is handed out again at once; the new task must keep its own wake time.
        probes[0].action = []
        {
            Task_Delete(probes[0].task);
            probes[2].task = Task_Create(task_ProbeFunc, 500);
            Task_SetData(probes[2].task, 2);
            probes[2].result = TASK_DELETE;
        };
        RunAt(5001);
        EXPECT_EQ(order, (std::vector<int>{0, 1}));
        // Task 2 is created at 5001 and wakes at 5501. If the old callback's result 20 reached the
        // reused item, it would wake at 5021 and run here; TASK_DELETE or TASK_SUSPEND would keep
        // it from running at 5502.
        RunAt(5030);
        RunAt(5500);
        EXPECT_EQ(order, (std::vector<int>{0, 1}));
        RunAt(5502);
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    }
}

TEST_F(TaskTest, SaveAndRestoreTask)
{
    Task* t = Add(0, 234, 0);
    // Where pointers are wider than 32 bits, a bit above the low word is set to show that saving
    // drops it.
    Task_SetData(t, uintptr_t(0xCAFEF00Du) | (sizeof(uintptr_t) > 4 ? uintptr_t(1) << 32 : 0));
    EXPECT_EQ(Task_SaveTask(TestSaveStream::Write, nullptr), 1);
    EXPECT_EQ(Task_SaveTask(TestSaveStream::Write, t), 0);
    const uint8_t expected[8] = {0xD2, 0x04, 0, 0, 0x0D, 0xF0, 0xFE, 0xCA}; // 1234, then the data
    ASSERT_EQ(TestSaveStream::Bytes().size(), 8u);
    EXPECT_EQ(memcmp(TestSaveStream::Bytes().data(), expected, 8), 0);
    Task_Delete(t);

    // The stream holds the absolute wake time 1234, not the remaining delay, so restoring at 1200
    // still makes the task due at 1235. The callback is not saved, and the caller passes it in.
    ts.SetTime(1200);
    Task* back = nullptr;
    EXPECT_EQ(Task_RestoreTask(TestSaveStream::Read, &back, task_RecordData), 0);
    ASSERT_NE(back, nullptr);
    RunAt(1234);
    EXPECT_TRUE(order.empty());
    RunAt(1235);
    EXPECT_EQ(order, (std::vector<int>{-1}));
    EXPECT_EQ(task_seenData, 0xCAFEF00Du); // saved files carry the low 32 bits
}

TEST_F(TaskTest, RestoreTaskFailsWithoutList)
{
    Task_SysShutdown();
    // Starts as a non-null value, so the null check below proves that the failed call cleared it.
    Task* back = reinterpret_cast<Task*>(&back);
    EXPECT_EQ(Task_RestoreTask(TestSaveStream::Read, &back, task_ProbeFunc), 1);
    EXPECT_EQ(back, nullptr);
    // Leaves a running module for TearDown to shut down.
    ASSERT_EQ(Task_SysStartup(), 0);
}
