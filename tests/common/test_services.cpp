/*
 * Gives tests a working services table whose log calls are recorded and whose fatal errors become
 * exceptions. The constructor switches to the fake clock at 0, fills the table and swaps in its
 * own slots. Those slots are plain functions with no object argument, so they find their instance
 * through a file-wide pointer to the latest one constructed. The destructor undoes a global
 * pointer only where it still refers to this instance.
 */
#include "test_services.h"

#include <cstdarg>
#include <cstdio>

#include "host/host_clock.h"
#include "host/host_fatal.h"
#include "util/src/memory.h"
#include "win/src/shell/services.h"

namespace
{
TestServices* test_current = nullptr;

// Text beyond 4095 characters is cut from the capture, yet the return value is the full length
// vsnprintf reports. With no current instance the text is dropped.
#define TEST_LOG_SLOT(fn, channel, prefix)                                                         \
    int fn(const char* format, ...)                                                                \
    {                                                                                              \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        char line[4096];                                                                           \
        int n = vsnprintf(line, sizeof(line), format, args);                                       \
        va_end(args);                                                                              \
        if (test_current) test_current->Capture(channel, prefix, line);                            \
        return n;                                                                                  \
    }
TEST_LOG_SLOT(test_LogStatus, LogChannel::Status, "(S) ")
TEST_LOG_SLOT(test_LogMessage, LogChannel::Message, "(M) ")
TEST_LOG_SLOT(test_LogWarning, LogChannel::Warning, "(W) ")
TEST_LOG_SLOT(test_LogError, LogChannel::Error, "(E) ")
TEST_LOG_SLOT(test_LogDebug, LogChannel::Debug, "(D) ")

[[noreturn]] void test_Fatal(const char* message, const char* file, int line)
{
    // Null texts become empty ones, since building a std::string from null is undefined.
    throw TestFatalError(message ? message : "", file ? file : "", line);
}

void test_FatalHook(const char* message, const char* file, int line)
{
    test_Fatal(message, file, line);
}
} // namespace

TestServices* TestServices_Current()
{
    return test_current;
}

TestServices::TestServices()
{
    Host_UseFakeClock(true);
    Host_SetFakeTime(0);
    // The fill comes first, because it would otherwise overwrite the slots replaced below.
    Services_FillTable(&table_);
    table_.LogStatus = test_LogStatus;
    table_.LogMessage = test_LogMessage;
    table_.LogWarning = test_LogWarning;
    table_.LogError = test_LogError;
    table_.LogDebug = test_LogDebug;
    table_.Fatal = test_Fatal;
    Host_SetFatalHook(test_FatalHook);
    test_current = this;
}

TestServices::~TestServices()
{
    if (heap_)
    {
        if (MainHandleHeap == heap_) MainHandleHeap = nullptr;
        // The heap lies over heapBlock_, so it is destroyed before the block is freed.
        Memory_DestroyHeap(heap_);
        Memory_Free(heapBlock_);
    }
    if (test_current == this) test_current = nullptr;
    if (pServices == &table_) pServices = nullptr;
    Host_SetFatalHook(nullptr);
}

const std::string& TestServices::Log(LogChannel channel) const
{
    return logs_[static_cast<int>(channel)];
}

std::vector<std::string> TestServices::Lines(LogChannel channel) const
{
    std::vector<std::string> out;
    const std::string& text = Log(channel);
    size_t start = 0;
    while (start < text.size())
    {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
        {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, nl - start));
        // A final '\n' adds no empty line: "a\n" yields just "a", while "a\n\nb" yields "a", ""
        // and "b".
        start = nl + 1;
    }
    return out;
}

void TestServices::ClearLog()
{
    for (auto& l : logs_) l.clear();
    all_.clear();
}

void TestServices::SetTime(uint32_t ms)
{
    Host_SetFakeTime(ms);
}
void TestServices::AdvanceTime(uint32_t ms)
{
    Host_AdvanceFakeTime(ms);
}

void TestServices::Capture(LogChannel channel, const char* prefix, const char* text)
{
    // The channel log takes the bare piece; the joint log repeats the prefix for each piece, even
    // in mid-line.
    logs_[static_cast<int>(channel)] += text;
    all_ += prefix;
    all_ += text;
}

HandleHeap* TestServices::EnableHandleHeap(uint32_t kilobytes, uint32_t handles)
{
    // A second call returns the existing heap and ignores the new sizes.
    if (heap_) return heap_;
    uint32_t bytes = kilobytes * 1024;
    heapBlock_ = Memory_Alloc(bytes);
    heap_ = Memory_CreateHeap(heapBlock_, bytes, handles);
    MainHandleHeap = heap_;
    return heap_;
}
