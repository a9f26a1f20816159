// Shared set-up of the script-registry suites: capturing services, sources held in memory,
// and counting of the heap blocks the modules hold.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_services.h"

// A script source in memory, read through the services' line reader as a file would be.
struct MemorySource
{
    std::string text;
    size_t pos = 0;
};

inline char* memorySource_Gets(SysFile file, char* buffer, int size)
{
    auto* source = static_cast<MemorySource*>(file);
    if (source->pos >= source->text.size() || size < 2) return nullptr;
    size_t n = 0;
    while (n < static_cast<size_t>(size - 1) && source->pos < source->text.size())
    {
        char c = source->text[source->pos++];
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = 0;
    return buffer;
}

// Live heap blocks through the services, and an allocation that fails after a given number.
struct HeapCounter
{
    static inline int live = 0;
    static inline int failAfter = -1; // -1: never fail
    static inline void* (*realAlloc)(uint32_t) = nullptr;
    static inline void (*realFree)(void*) = nullptr;

    static void* Alloc(uint32_t bytes)
    {
        if (failAfter == 0) return nullptr;
        if (failAfter > 0) --failAfter;
        void* p = realAlloc(bytes);
        if (p) ++live;
        return p;
    }
    static void Free(void* p)
    {
        if (p) --live;
        realFree(p);
    }
    static void Install(SystemServices* s)
    {
        realAlloc = s->Alloc;
        realFree = s->Free;
        live = 0;
        failAfter = -1;
        s->Alloc = Alloc;
        s->Free = Free;
    }
};

class CmmFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        HeapCounter::Install(ts);
        ts->FileGets = memorySource_Gets;
    }
    std::string Errors() const { return ts.Log(LogChannel::Error); }
    std::string Status() const { return ts.Log(LogChannel::Status); }

    TestServices ts;
};
