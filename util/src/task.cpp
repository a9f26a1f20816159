#include "util/src/task.h"

#include "contracts/bytes.h"
#include "util/src/list.h"
#include "util/src/module.h"

struct Task
{
    TaskFunc function;
    uint32_t wake; // game-clock ms after which the task is due; TASK_SUSPEND while suspended
    uintptr_t data;
};

namespace
{
constexpr uint32_t TASK_NONE_DUE = 0x7FFFFFFFu;

ModuleLife task_life = {"Task", "Task"};
ListId task_list = 0;
uint32_t task_earliest = TASK_NONE_DUE;
// The task whose callback is running, and whether that callback deleted it: its item is then
// back in the pool and must not be touched again.
Task* task_current = nullptr;
bool task_currentDeleted = false;

void task_Lower(uint32_t wake)
{
    if (wake < task_earliest) task_earliest = wake;
}

uint32_t task_WakeTime(uint32_t delay)
{
    return delay == TASK_SUSPEND ? TASK_SUSPEND : task_life.services->Now() + delay;
}
} // namespace

MODULE_LIFE_INIT_TERM(
    Task, task_life, Task_SysStartup, Task_SysShutdown, Task_Save, Task_Restore, []() { return 0; },
    []() {})

int Task_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(task_life)) return 1;
    task_list = List_Create(sizeof(Task), 10);
    task_earliest = TASK_NONE_DUE;
    return ModuleLife_EndStartup(task_life, task_list != 0);
}

void Task_SysShutdown(void)
{
    ModuleLife_Shutdown(task_life);
    if (task_list)
    {
        List_Destroy(task_list);
        task_list = 0;
    }
}

int Task_Save(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(task_life, write, "TskB");
}

int Task_Restore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(task_life, read, "TskB");
}

Task* Task_Create(TaskFunc function, uint32_t delay)
{
    if (!task_list) return nullptr;
    auto* task = static_cast<Task*>(List_AddItem(task_list));
    if (!task) return nullptr;
    task->function = function;
    task->data = 0;
    task->wake = task_WakeTime(delay);
    task_Lower(task->wake);
    return task;
}

void Task_Delete(Task* task)
{
    if (task == task_current) task_currentDeleted = true;
    List_RemoveItem(task_list, task);
}

void Task_SetData(Task* task, uintptr_t data)
{
    task->data = data;
}

void Task_SetDelay(Task* task, uint32_t delay)
{
    task->wake = task_WakeTime(delay);
    task_Lower(task->wake);
}

void Task_Process(void)
{
    if (!task_list) return;
    uint32_t now = task_life.services->Now();
    if (!(task_earliest < now)) return;
    task_earliest = TASK_NONE_DUE;
    for (auto* task = static_cast<Task*>(List_First(task_list)); task;
         task = static_cast<Task*>(List_Next(task_list)))
    {
        // Suspended tasks are skipped by name: at the clock's last millisecond their wake time
        // would be below it.
        if (task->wake == TASK_SUSPEND || !(task->wake < now)) continue;
        task_current = task;
        task_currentDeleted = false;
        uint32_t result = task->function(task->data);
        task_current = nullptr;
        if (task_currentDeleted) continue;
        if (result == TASK_DELETE)
        {
            List_RemoveItem(task_list, task);
            continue;
        }
        task->wake = result == TASK_SUSPEND ? TASK_SUSPEND : task_life.services->Now() + result;
        task_Lower(task->wake);
    }
    for (auto* task = static_cast<Task*>(List_First(task_list)); task;
         task = static_cast<Task*>(List_Next(task_list)))
        task_Lower(task->wake);
}

int Task_SaveTask(SysWriteFunc stream, Task* task)
{
    if (!task) return 1;
    // Saved files carry 32-bit words: owners keep numbers, not addresses, in the data word.
    uint8_t word[4];
    Bytes_PutU32(word, task->wake);
    stream(word, 4);
    Bytes_PutU32(word, static_cast<uint32_t>(task->data));
    stream(word, 4);
    return 0;
}

int Task_RestoreTask(SysReadFunc stream, Task** task, TaskFunc function)
{
    Task* made = Task_Create(function, 0);
    if (task) *task = made;
    if (!made) return 1;
    // A short read leaves the fresh values in place.
    uint8_t word[4];
    Bytes_PutU32(word, made->wake);
    stream(word, 4);
    made->wake = Bytes_GetU32(word);
    Bytes_PutU32(word, static_cast<uint32_t>(made->data));
    stream(word, 4);
    made->data = Bytes_GetU32(word);
    return 0;
}
