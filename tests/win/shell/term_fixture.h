// The modules the console stands on, started over a test's services: it draws with the system
// font onto layers from the services' handle heap and reads keys from its own context.
#pragma once
#include <gtest/gtest.h>

#include "test_services.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/text.h"
#include "win/src/shell/term.h"

inline void StartConsoleModules(TestServices& ts)
{
    ASSERT_EQ(Memory_SysInitialize(ts, nullptr), 0);
    ts.EnableHandleHeap(256);
    ASSERT_EQ(Graph_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(Graph_SysStartup(), 0);
    ASSERT_EQ(Text_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(Text_SysStartup(), 0);
    ASSERT_EQ(List_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(Kbd_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(Kbd_SysStartup(), 0);
    ASSERT_EQ(Term_SysInitialize(ts, nullptr), 0);
}
