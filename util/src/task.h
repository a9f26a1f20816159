// The Task module: callbacks run again after a delay on the game clock.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

// Callback results: TASK_DELETE, TASK_SUSPEND, or the delay in milliseconds to the next call.
constexpr uint32_t TASK_DELETE = 0xFFFFFFFFu;
constexpr uint32_t TASK_SUSPEND = 0xFFFFFFFEu;

typedef uint32_t (*TaskFunc)(uintptr_t data);
struct Task;

int Task_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Task_SysTerminate(void);
int Task_SysStartup(void);
void Task_SysShutdown(void);
int Task_Save(SysWriteFunc write);
int Task_Restore(SysReadFunc read);

Task* Task_Create(TaskFunc function, uint32_t delay);
void Task_Delete(Task* task);
void Task_SetData(Task* task, uintptr_t data);
void Task_SetDelay(Task* task, uint32_t delay);
void Task_Process(void);
int Task_SaveTask(SysWriteFunc stream, Task* task);
int Task_RestoreTask(SysReadFunc stream, Task** task, TaskFunc function);
