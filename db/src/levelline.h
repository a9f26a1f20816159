// The line reader every line-oriented data file is read with (animated textures, items, 3D
// objects, level scripts, physics, recipes): the next significant line of an open file, and a
// test for a keyword at a line's start. Files are read through the services' file slots, so
// they may lie in an archive or on disk.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

// The services the reader reads and logs through; every module that reads with it binds its
// own table at initialisation (the same table in the game).
void Level_BindLineServices(SystemServices* services);

// 1 when a line was delivered into `line` (its line end cut, leading blanks kept, always
// terminated), 0 at the end of the file. Blank lines and lines whose first non-blank is '#'
// are skipped; an over-long line is cut to size - 1 characters with a warning and the rest of
// it thrown away. With `upper` set the line is turned to upper case.
int Level_ParseLine(SysFile file, char* line, int size, int upper);

// 1 when `line`, after its leading blanks and tabs, begins with `keyword` (compared exactly).
int Level_MatchKeyword(const char* line, const char* keyword);

// 1 when the file's first significant line is "`magic` 1.0"; otherwise warnings through `s`
// naming `who` (the missing header and the line got, or the version found) and 0.
int Level_ReadVersion(SystemServices* s, SysFile file, char* line, int size, const char* magic,
                      const char* who);
