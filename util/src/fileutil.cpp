/*
 * Lists files by pattern through a small heap-allocated walk object. FileUtil_FindOpen only builds
 * the pattern; the host search begins at the first FileUtil_FindNext, and each later call advances
 * it and copies the result into the caller's record. A walk must end with FileUtil_FindClose,
 * which releases both the host search and the object, while FileUtil_FindFirst does the whole
 * sequence for one result.
 */
#include "util/src/fileutil.h"

#include <cstdio>
#include <cstring>

#include "host/host_file.h"
#include "util/src/memory.h"
#include "util/src/module.h"

struct FileUtilWalk
{
    // Separates "not searched yet" from "searched and found nothing", since search is null in both
    // cases. Without it a failed search would be repeated on each call.
    uint32_t started;
    char pattern[300];
    HostFind* search;
};

namespace
{
ModuleLife fileutil_life{"FileUtil", "FileUtil"};

// Walks are also used by the archive layer before the module is registered, so the tracked
// heap is reached directly when no table is stored yet.
void* fileutil_Alloc(uint32_t bytes)
{
    return fileutil_life.services ? fileutil_life.services->Alloc(bytes) : Memory_Alloc(bytes);
}
void fileutil_Free(void* data)
{
    if (fileutil_life.services)
        fileutil_life.services->Free(data);
    else
        Memory_Free(data);
}

void fileutil_Copy(FindRecord* out, const HostFindData& data)
{
    memset(out, 0, sizeof(*out));
    snprintf(out->name, sizeof(out->name), "%s", data.name);
    // Holds the masked attribute bit, so test it for nonzero and not for equality with 1.
    out->subdirectory = data.attributes & HOST_ATTR_DIRECTORY;
    out->size = data.size;
}
} // namespace

MODULE_LIFE_INIT_TERM(FileUtil, fileutil_life, FileUtil_SysStartup, FileUtil_SysShutdown,
                      FileUtil_SysSave, FileUtil_SysRestore, FileUtil_SysPause, FileUtil_SysResume)

MODULE_LIFE_PLAIN_STARTUP(FileUtil, fileutil_life)

// The save lines of this module carry no space before the result.
int FileUtil_SysSave(SysWriteFunc write)
{
    SystemServices* s = fileutil_life.services;
    s->LogStatus("Saving: FileUtil System");
    ModuleLife_WriteEmptyBlock(write, "FUTB");
    s->LogStatus("(Success)\n");
    return 0;
}

int FileUtil_SysRestore(SysReadFunc read)
{
    SystemServices* s = fileutil_life.services;
    s->LogStatus("Restoring: FileUtil System");
    bool ok = ModuleLife_ReadEmptyBlock(read, "FUTB");
    s->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}

int FileUtil_SysPause(void)
{
    return 0;
}
void FileUtil_SysResume(void) {}

FileUtilWalk* FileUtil_FindOpen(const char* prefix, int mode, const char* extension)
{
    auto* walk = static_cast<FileUtilWalk*>(fileutil_Alloc(sizeof(FileUtilWalk)));
    if (!walk) return nullptr;
    memset(walk, 0, sizeof(*walk));
    if (!prefix) prefix = "";
    // Modes 0 to 2 build the same pattern. A mode outside 0 to 3 leaves it empty, which makes
    // FileUtil_FindNext return 0 at once.
    if (mode >= 0 && mode <= 2)
        snprintf(walk->pattern, sizeof(walk->pattern), "%s*.*", prefix);
    else if (mode == 3)
    {
        if (!extension) extension = "";
        // The dot is optional: prefix "save\" with either "TXT" or ".TXT" gives "save\*.TXT".
        if (*extension == '.') ++extension;
        snprintf(walk->pattern, sizeof(walk->pattern), "%s*.%s", prefix, extension);
    }
    return walk;
}

int FileUtil_FindNext(FileUtilWalk* walk, FindRecord* out)
{
    if (!walk || !out || !walk->pattern[0]) return 0;
    HostFindData data;
    if (!walk->started)
    {
        walk->started = 1;
        walk->search = Host_FindFirst(walk->pattern, &data);
        if (!walk->search) return 0;
    }
    else if (!walk->search || !Host_FindNext(walk->search, &data))
        return 0;
    fileutil_Copy(out, data);
    return 1;
}

// Keeps the pattern, so the next FileUtil_FindNext starts a new search from the first match.
void FileUtil_FindRewind(FileUtilWalk* walk)
{
    if (!walk) return;
    Host_FindClose(walk->search);
    walk->search = nullptr;
    walk->started = 0;
}

void FileUtil_FindClose(FileUtilWalk* walk)
{
    if (!walk) return;
    Host_FindClose(walk->search);
    fileutil_Free(walk);
}

int FileUtil_FindFirst(const char* prefix, int mode, const char* extension, FindRecord* out)
{
    FileUtilWalk* walk = FileUtil_FindOpen(prefix, mode, extension);
    if (!walk) return 0;
    int found = FileUtil_FindNext(walk, out);
    // The result was already copied into the caller's record, so it outlives the walk.
    FileUtil_FindClose(walk);
    return found;
}
