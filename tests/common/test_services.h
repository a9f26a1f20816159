// A SystemServices table for tests: the same 27 slots as the shell's, with every log channel
// captured and fatal errors turned into TestFatalError exceptions. The game clock is the
// host's fake clock, moved only by the test.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/src/sysserv.h"

struct TestFatalError : std::runtime_error
{
    TestFatalError(const std::string& message, const std::string& file, int line)
        : std::runtime_error(message), message(message), file(file), line(line)
    {
    }
    std::string message;
    std::string file;
    int line;
};

enum class LogChannel
{
    Status,
    Message,
    Warning,
    Error,
    Debug
};

class TestServices
{
  public:
    TestServices();
    ~TestServices();
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    SystemServices* get() { return &table_; }
    operator SystemServices*() { return &table_; }
    SystemServices* operator->() { return &table_; }

    // Everything written on one channel, pieces joined as written.
    const std::string& Log(LogChannel channel) const;
    // The same, split into lines at '\n' (an unfinished last piece is a line of its own).
    std::vector<std::string> Lines(LogChannel channel) const;
    // Every channel in order of writing, each piece behind its "(S) " ... "(D) " prefix.
    const std::string& AllLog() const { return all_; }
    void ClearLog();

    // The fake game clock.
    void SetTime(uint32_t ms);
    void AdvanceTime(uint32_t ms);

    // Gives the movable-block slots a main handle heap of `kilobytes` KB over a block of the
    // tracked heap (below the shell's 3000 KB minimum, so tests stay small); it is destroyed
    // with this table. The Memory module's fatal checks throw only once the test has
    // initialised it with this table.
    struct HandleHeap* EnableHandleHeap(uint32_t kilobytes, uint32_t handles = 1024);

    // Called by the capturing log slots.
    void Capture(LogChannel channel, const char* prefix, const char* text);

  private:
    SystemServices table_{};
    std::string logs_[5];
    std::string all_;
    struct HandleHeap* heap_ = nullptr;
    void* heapBlock_ = nullptr;
};

// The instance the slots write to (the most recently constructed one).
TestServices* TestServices_Current();
