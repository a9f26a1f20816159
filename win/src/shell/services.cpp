/*
 * Fills a service table with logging, file, memory and clock functions and publishes it through
 * the shared pointer that the shell's own code calls. Log calls gain a severity prefix and meet in
 * one formatter, which either holds the text or sends it to the sink and the debugger as the debug
 * flags direct. The game clock is host time minus an accumulated paused total, so it stands still
 * while pauses are open. The table must be filled before the main heap is created, because heap
 * creation reports through it and the handle allocation slot reads the heap pointer at call time.
 */
#include "win/src/shell/services.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_clock.h"
#include "host/host_fatal.h"
#include "host/host_file.h"
#include "host/host_window.h"
#include "util/src/memory.h"
#include "win/src/shell/platform.h"

SystemServices* pServices = nullptr;
HandleHeap* MainHandleHeap = nullptr;

namespace
{
uint32_t services_pausedTotal = 0;
// Meaningful only while the pause count is above zero: the host time at which the outermost pause
// began, or at which the clock was last set during it.
uint32_t services_pauseStart = 0;
int services_pauseCount = 0;
ServicesLogSink services_sink = nullptr;
bool services_holding = false;
std::vector<std::string> services_held; // log pieces kept until the command line is read
size_t services_heldBytes = 0;
constexpr size_t SERVICES_HELD_LIMIT = 256 * 1024;

constexpr int SERVICES_LINE = 512;
constexpr int SERVICES_PRINTF_BUFFER = 1024;

void services_StdoutSink(const char* line)
{
    // Adds no newline, so a caller can build one output line from several log pieces.
    fputs(line, stdout);
}

// Headless message boxes leave their text on the warning channel of the table in use.
void services_BoxLog(const char* line)
{
    if (pServices) pServices->LogWarning("%s", line);
}

// Variable arguments cannot be passed straight on, so each log slot wraps them in a va_list for
// the shared formatter. The result counts the prefix: "x=%d\n" with 5 becomes "(S) x=5\n" and
// returns 8, or 0 when logging is off.
int services_LogStatus(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = Services_LogV("(S) ", format, args);
    va_end(args);
    return n;
}
int services_LogMessage(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = Services_LogV("(M) ", format, args);
    va_end(args);
    return n;
}
int services_LogWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = Services_LogV("(W) ", format, args);
    va_end(args);
    return n;
}
int services_LogError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = Services_LogV("(E) ", format, args);
    va_end(args);
    return n;
}
int services_LogDebug(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = Services_LogV("(D) ", format, args);
    va_end(args);
    return n;
}

// The fatal slot ends in the platform layer, which gives the screen back before the report.
void services_Fatal(const char* message, const char* file, int line)
{
    Platform_Fatal(message, file, line);
}

int services_AtExit(void (*function)(void))
{
    return atexit(function);
}

FILE* services_Stream(SysFile file)
{
    return static_cast<FILE*>(file);
}

SysFile services_FileOpen(const char* name, const char* mode)
{
    return Host_FileOpen(name, mode);
}
// A close flushes what the stream still holds, so its result is the last word on whether the
// writes reached the file.
int services_FileClose(SysFile file)
{
    if (!file) return 0;
    return fclose(services_Stream(file)) == 0 ? 0 : 1;
}
uint32_t services_FileRead(SysFile file, void* buffer, uint32_t bytes)
{
    // An element size of 1 makes the result a byte count, so a short read at the end of the file
    // reports what arrived.
    return static_cast<uint32_t>(fread(buffer, 1, bytes, services_Stream(file)));
}
char* services_FileGets(SysFile file, char* buffer, int size)
{
    return fgets(buffer, size, services_Stream(file));
}
uint32_t services_FileWrite(SysFile file, const void* buffer, uint32_t bytes)
{
    return static_cast<uint32_t>(fwrite(buffer, 1, bytes, services_Stream(file)));
}
int services_FileEof(SysFile file)
{
    return feof(services_Stream(file));
}
int32_t services_FileTell(SysFile file)
{
    return static_cast<int32_t>(ftell(services_Stream(file)));
}
int services_FileSeek(SysFile file, int32_t offset, int origin)
{
    static const int whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // The range check guards the array index; origins 0, 1 and 2 mean start, current position and
    // end. Zero reports success and 1 failure.
    if (origin < 0 || origin > 2) return 1;
    return fseek(services_Stream(file), offset, whence[origin]) == 0 ? 0 : 1;
}
int32_t services_FileSize(const char* name)
{
    FILE* f = Host_FileOpen(name, "rb");
    if (!f) return -1;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fclose(f);
    return static_cast<int32_t>(size);
}
int services_FilePrintf(SysFile file, const char* format, ...)
{
    char buffer[SERVICES_PRINTF_BUFFER];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0) return n;
    size_t len = strlen(buffer);
    // Writes the formatted text, at most 1023 bytes, while the return value is the full length the
    // format called for.
    if (len) fwrite(buffer, 1, len, services_Stream(file));
    return n;
}

MHANDLE services_HandleAlloc(uint32_t bytes)
{
    return Memory_AllocHandle(MainHandleHeap, bytes);
}

// The memory under the main handle heap, kept separately so it can be freed once the heap built on
// it is gone.
void* services_mainHeapBlock = nullptr;

} // namespace

int Services_LogV(const char* prefix, const char* format, va_list args)
{
    // While lines are held the flags are ignored, since they are not final until the command line
    // has been read.
    if (!services_holding && !(DebugFlags & (DEBUG_LOG_ON | DEBUG_LOG_DEBUGGER))) return 0;
    char fmt[SERVICES_LINE];
    // The prefix becomes part of the format string, so a percent sign in it would be read as a
    // conversion.
    snprintf(fmt, sizeof(fmt), "%s%s", prefix, format);
    char line[SERVICES_LINE];
    int n = vsnprintf(line, sizeof(line), fmt, args);
    if (services_holding)
    {
        size_t length = strlen(line);
        // A piece that would pass the limit is dropped whole, but a later, shorter one can still
        // fit: with 262000 bytes held, 200 more are refused and 100 are accepted.
        if (services_heldBytes + length <= SERVICES_HELD_LIMIT)
        {
            services_held.emplace_back(line, length);
            services_heldBytes += length;
        }
        return n;
    }
    if (DebugFlags & DEBUG_LOG_ON) (services_sink ? services_sink : services_StdoutSink)(line);
    if (DebugFlags & DEBUG_LOG_DEBUGGER) Services_DebugPrint("%s", line);
    // A headless input script may wait for this line.
    Host_NoteLogLine(line);
    return n;
}

void Services_SetLogSink(ServicesLogSink sink)
{
    services_sink = sink;
}

void Services_HoldEarlyLines(void)
{
    services_holding = true;
}

void Services_ReleaseEarlyLines(void)
{
    // Holding ends and the list is emptied before any output, so a sink that itself logs goes
    // straight through and cannot change the list being walked.
    services_holding = false;
    std::vector<std::string> held;
    held.swap(services_held);
    services_heldBytes = 0;
    for (const std::string& piece : held)
    {
        if (DebugFlags & DEBUG_LOG_ON)
            (services_sink ? services_sink : services_StdoutSink)(piece.c_str());
        if (DebugFlags & DEBUG_LOG_DEBUGGER) Services_DebugPrint("%s", piece.c_str());
    }
}

void Services_DebugPrint(const char* format, const char* text)
{
    // The format must take exactly one string. Callers pass log text as that argument, not as the
    // format, so percent signs in it stay literal.
    char line[SERVICES_LINE];
    snprintf(line, sizeof(line), format, text);
    Host_DebugOutput(line);
}

uint32_t Services_Now(void)
{
    if (services_pauseCount == 0) return Host_GetTime() - services_pausedTotal;
    // During a pause the reading is fixed at the moment the pause began.
    return services_pauseStart - services_pausedTotal;
}

uint32_t Services_PausedTotal(void)
{
    return services_pausedTotal;
}

void Services_PauseClock(int pause)
{
    if (pause)
    {
        // Pauses nest, and only the outermost one records a start. Pausing at host time 5000 and
        // resuming at 7000 adds 2000 to the total, so a clock that read 4000 at the pause still
        // reads 4000 at the resume.
        if (services_pauseCount == 0) services_pauseStart = Host_GetTime();
        ++services_pauseCount;
        return;
    }
    if (services_pauseCount == 0) return; // an unpaired resume would wrap the count
    if (--services_pauseCount == 0) services_pausedTotal += Host_GetTime() - services_pauseStart;
}

void Services_SetClock(uint32_t ticks)
{
    uint32_t now = Host_GetTime();
    // Unsigned wraparound lets the clock be set ahead of host time: at host time 1000, setting
    // 5000 stores a total of 2^32 - 4000, and subtracting that from 1000 gives 5000 again.
    services_pausedTotal = now - ticks;
    // Restarting an open pause here makes the frozen clock read the new value, and the resume then
    // adds only the time since this call.
    if (services_pauseCount) services_pauseStart = now;
}

int Services_FillTable(SystemServices* services)
{
    services->tickRate = 1000.0f;
    services->LogStatus = services_LogStatus;
    services->LogMessage = services_LogMessage;
    services->LogWarning = services_LogWarning;
    services->LogError = services_LogError;
    services->LogDebug = services_LogDebug;
    services->Fatal = services_Fatal;
    services->AtExit = services_AtExit;
    services->Alloc = Memory_Alloc;
    services->Free = Memory_Free;
    services->Realloc = Memory_Realloc;
    services->Now = Services_Now;
    services->FileOpen = services_FileOpen;
    services->FileClose = services_FileClose;
    services->FileRead = services_FileRead;
    services->FileGets = services_FileGets;
    services->FileWrite = services_FileWrite;
    services->FileEof = services_FileEof;
    services->FileTell = services_FileTell;
    services->FileSeek = services_FileSeek;
    services->FileSize = services_FileSize;
    services->FilePrintf = services_FilePrintf;
    // The movable-block slots act on the main handle heap, which start-up creates next; the
    // others find their heap through the block.
    services->HandleAlloc = services_HandleAlloc;
    services->HandleFree = Memory_FreeHandle;
    services->HandleRealloc = Memory_ReallocHandle;
    services->HandleLock = Memory_LockHandle;
    services->HandleUnlock = Memory_UnlockHandle;
    // Only the pointer is kept, so the caller's table must outlive its use by the shell.
    pServices = services;
    Platform_SetBoxLog(services_BoxLog);
    services->LogStatus("Timer Rate set at %f ticks/sec\n",
                        static_cast<double>(services->tickRate));
    return 1;
}

HandleHeap* Main_CreateMainHeap(uint32_t kilobytes)
{
    if (kilobytes < MAIN_HEAP_MIN_KB) kilobytes = MAIN_HEAP_MIN_KB;
    // The ceiling works out at 16383 KB, or 16776192 bytes, just below the 0xFFFFFF limit.
    if (kilobytes > MAIN_HEAP_MAX_KB)
    {
        pServices->LogWarning("HeapSize of %u KB is above the largest handle heap; using %u KB\n",
                              kilobytes, MAIN_HEAP_MAX_KB);
        kilobytes = MAIN_HEAP_MAX_KB;
    }
    uint32_t bytes = kilobytes * 1024;
    services_mainHeapBlock = Memory_Alloc(bytes);
    if (!services_mainHeapBlock) pServices->Fatal("Handle Heap Init Failure", __FILE__, __LINE__);
    MainHandleHeap = Memory_CreateHeap(services_mainHeapBlock, bytes, 8192);
    // The purge function (the shell's out-of-memory handler) is set by the shell's start-up.
    Memory_SetPurgeThreshold(MainHandleHeap, 0x40000);
    return MainHandleHeap;
}

void Main_DestroyMainHeap(void)
{
    // The heap goes before the block it was built on. Clearing both pointers makes a second call
    // do nothing.
    if (MainHandleHeap) Memory_DestroyHeap(MainHandleHeap);
    MainHandleHeap = nullptr;
    if (services_mainHeapBlock) Memory_Free(services_mainHeapBlock);
    services_mainHeapBlock = nullptr;
}
