// The shell's SystemServices table, its pause-aware game clock and its log slots.
#pragma once
#include <cstdarg>
#include "util/src/shellstate.h"
#include "util/src/sysserv.h"

// The one table, shared by the shell's own code.
extern SystemServices* pServices;

// Debug flag bits that gate the log slots (the shell's DebugFlags).
constexpr uint32_t DEBUG_LOG_ON = 0x4000;
constexpr uint32_t DEBUG_LOG_FILE = 0x8000;
constexpr uint32_t DEBUG_LOG_DEBUGGER = 0x10000;

// Fills the 27 slots of `services`, makes it the shared table and logs the tick rate. The
// shell's start-up (Main_InitServices) does this first; tests use it for a plain table.
int Services_FillTable(SystemServices* services);

void Services_PauseClock(int pause);
void Services_SetClock(uint32_t ticks);
uint32_t Services_Now(void);
// The game clock's paused total so far (host milliseconds), for stamping key events.
uint32_t Services_PausedTotal(void);
void Services_DebugPrint(const char* format, const char* text);

// Where log lines go when DEBUG_LOG_ON is set: the log file and console. Until the log module
// installs its sink, lines go to standard output.
typedef void (*ServicesLogSink)(const char* line);
void Services_SetLogSink(ServicesLogSink sink);

// Start-up lines come before the command line says whether there is a log at all: while held,
// the log slots keep every piece; the release hands them to the sink in order when the debug
// flags ask for a log, and drops them otherwise.
void Services_HoldEarlyLines(void);
void Services_ReleaseEarlyLines(void);

// The five log slots share one formatter; exposed for tables built elsewhere.
int Services_LogV(const char* prefix, const char* format, va_list args);

// The main handle heap, which the movable-block slots act on.
struct HandleHeap;
extern HandleHeap* MainHandleHeap;

// The largest "HeapSize" in KB: a handle heap must stay below 0xFFFFFF bytes.
constexpr uint32_t MAIN_HEAP_MIN_KB = 3000;
constexpr uint32_t MAIN_HEAP_MAX_KB = (0x00FFFFFFu - 1) / 1024;

// Creates the main handle heap of `kilobytes` KB (raised to 3000, and cut with a warning to the
// largest size a heap can have) over one block of the tracked heap: 8192 handles, purge
// threshold 0x40000. Fatal "Handle Heap Init Failure" when the block cannot be had.
HandleHeap* Main_CreateMainHeap(uint32_t kilobytes);
// Destroys the main heap and releases its block.
void Main_DestroyMainHeap(void);
