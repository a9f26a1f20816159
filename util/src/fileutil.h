// The FileUtil module: walks a directory in the manner of find-first/next.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

// One entry of a walk; the archive layer's entry walks fill the same shape.
struct FindRecord
{
    char name[260];
    uint32_t subdirectory; // the directory attribute bit 0x10, 0 for files
    uint32_t size;
};

int FileUtil_SysInitialize(SystemServices* services, ModuleDesc* desc);
void FileUtil_SysTerminate(void);
int FileUtil_SysStartup(void);
void FileUtil_SysShutdown(void);
int FileUtil_SysSave(SysWriteFunc write);
int FileUtil_SysRestore(SysReadFunc read);
int FileUtil_SysPause(void);
void FileUtil_SysResume(void);

struct FileUtilWalk;
// Modes 0 to 2 walk every entry of the prefix ("%s*.*"); mode 3 those with the extension
// ("%s*.%s", a leading period skipped); other modes find nothing.
FileUtilWalk* FileUtil_FindOpen(const char* prefix, int mode, const char* extension);
int FileUtil_FindNext(FileUtilWalk* walk, FindRecord* out);
void FileUtil_FindRewind(FileUtilWalk* walk);
void FileUtil_FindClose(FileUtilWalk* walk);
int FileUtil_FindFirst(const char* prefix, int mode, const char* extension, FindRecord* out);
