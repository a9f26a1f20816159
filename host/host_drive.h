// The root folder of the current drive (a path like "\VALUES.TXT"): there are no drives here,
// so it is a folder of its own, "/" unless the environment variable DUSTREL_DRIVE_ROOT or a
// test names another.
#pragma once
#include <string>

// The full path of `name` (backslashes or slashes, no drive) below the drive root.
std::string Host_DriveRootPath(const char* name);
// For tests: the folder that stands for the drive root from now on (null: back to the default).
void Host_SetDriveRoot(const char* folder);
