// The one place where the program's modules are connected to each other: every run-time link
// table (drivers, platform window and boxes, display, movie, network, saved games and the
// settings' item source) is filled here from the real functions, or from the stand-ins of
// modules not written yet. The process entry (Main_WinMain) calls it once, before anything
// else runs.
#pragma once

void Main_WireLinks(void);
