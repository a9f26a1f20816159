// The one place where the program's modules are connected to each other: every run-time link
// table (drivers, platform window and boxes, display, movie, network, saved games and the
// settings' item source) is filled here from the real functions, or from the stand-ins of
// modules not written yet. The process entry (Main_WinMain) calls it once, before anything
// else runs.
#pragma once
#include <cstddef>

void Main_WireLinks(void);

// One link table: its type's name, where it is held and its size in bytes.
struct LinkTable
{
    const char* name;
    const void* table;
    size_t bytes;
};
// Every link table of the program, in one list: Main_WireLinks fills each and the wiring test
// checks every slot of each (the link check fails on a table missing here). `count` receives
// the number of tables.
const LinkTable* Main_GetLinkTables(size_t* count);
