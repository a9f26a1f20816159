/*
 * Finds the parts of a path as indexes into it and copies the slice between two of them; the file
 * system is not asked. The "get" functions rest on the "find" functions and on path_DirStart. They
 * empty the buffer before they read the path, so the two must not overlap, and they take no buffer
 * size, so the room is the caller's duty.
 */
#include "util/src/path.h"

#include <cstring>

#include "util/src/module.h"

namespace
{
ModuleLife path_life{"Path", "Path"};

bool path_IsSeparator(char c)
{
    return c == '\\' || c == ':' || c == '/';
}
bool path_IsSlash(char c)
{
    return c == '\\' || c == '/';
}
// Testing the first character keeps an empty path from being read past its end.
bool path_HasDrive(const char* path)
{
    return path[0] && path[1] == ':';
}

// Where the directory part starts: after a drive "X:" and any leading backslashes.
int path_DirStart(const char* path)
{
    int i = path_HasDrive(path) ? 2 : 0;
    while (path_IsSlash(path[i])) ++i;
    return i;
}

char* path_Copy(char* buffer, const char* from, int length)
{
    memcpy(buffer, from, static_cast<size_t>(length));
    buffer[length] = 0;
    return buffer;
}
} // namespace

// The two null arguments stand where a module with saved state names its save and restore
// functions.
MODULE_LIFE_INIT_TERM(Path, path_life, Path_SysStartup, Path_SysShutdown, nullptr, nullptr,
                      Path_SysPause, Path_SysResume)

MODULE_LIFE_PLAIN_STARTUP(Path, path_life)
int Path_SysPause(void)
{
    return 0;
}
void Path_SysResume(void) {}

// A colon separates too, so "C:a.txt" gives 2. An empty path or one ending in a separator gives
// -1.
int Path_FindFileName(const char* path)
{
    int len = static_cast<int>(strlen(path));
    if (len == 0 || path_IsSeparator(path[len - 1])) return -1;
    int i = len;
    while (i > 0 && !path_IsSeparator(path[i - 1])) --i;
    return i;
}

// Counts from the first dot of the file name: "a.tar.gz" gives 2, the index of "tar.gz". A name
// such as "a." gives -1.
int Path_FindExtension(const char* path)
{
    int name = Path_FindFileName(path);
    if (name < 0) return -1;
    const char* dot = strchr(path + name, '.');
    if (!dot || !dot[1]) return -1;
    return static_cast<int>(dot - path) + 1;
}

// Counts from 1. In "C:\one\two\f.txt", 2 gives index 7, and 3 gives -1 because the file name is
// no directory. Repeated slashes count as one.
int Path_FindDirComponent(const char* path, int n)
{
    if (n < 1) return -1;
    int i = path_DirStart(path);
    int count = 0;
    while (path[i])
    {
        int start = i;
        while (path[i] && !path_IsSlash(path[i])) ++i;
        if (!path[i]) return -1; // the file name: not followed by a backslash
        if (++count == n) return start;
        while (path_IsSlash(path[i])) ++i;
    }
    return -1;
}

char* Path_GetFileName(const char* path, char* buffer)
{
    buffer[0] = 0;
    int i = Path_FindFileName(path);
    if (i >= 0) strcpy(buffer, path + i);
    return buffer;
}

char* Path_GetExtension(const char* path, char* buffer)
{
    buffer[0] = 0;
    int i = Path_FindExtension(path);
    if (i >= 0) strcpy(buffer, path + i);
    return buffer;
}

char* Path_GetBaseName(const char* path, char* buffer)
{
    buffer[0] = 0;
    int name = Path_FindFileName(path);
    if (name < 0) return buffer;
    int ext = Path_FindExtension(path);
    // One less than the extension's index drops the dot; without an extension the name runs to the
    // end, so "a." keeps its dot.
    int end = ext >= 0 ? ext - 1 : static_cast<int>(strlen(path));
    return path_Copy(buffer, path + name, end - name);
}

char* Path_GetDirComponent(const char* path, int n, char* buffer)
{
    buffer[0] = 0;
    int i = Path_FindDirComponent(path, n);
    if (i < 0) return buffer;
    int end = i;
    while (path[end] && !path_IsSlash(path[end])) ++end;
    return path_Copy(buffer, path + i, end - i);
}

// Keeps the closing slash but not the drive or root: "C:\one\f.txt" gives "one\".
char* Path_GetDirectory(const char* path, char* buffer)
{
    buffer[0] = 0;
    int start = path_DirStart(path);
    int name = Path_FindFileName(path);
    int end = name >= 0 ? name : static_cast<int>(strlen(path));
    if (end <= start) return buffer;
    return path_Copy(buffer, path + start, end - start);
}

char* Path_GetFullDirectory(const char* path, char* buffer)
{
    buffer[0] = 0;
    char* out = buffer;
    if (path_HasDrive(path))
    {
        // The drive letter is put in upper case: "c:\one\f.txt" gives "C:\one\". For "c:" alone
        // the added backslash makes four bytes with the terminator.
        char drive = path[0];
        *out++ = (drive >= 'a' && drive <= 'z') ? char(drive - 'a' + 'A') : drive;
        *out++ = ':';
        *out++ = '\\';
        *out = 0;
    }
    else if (path_IsSlash(path[0]))
    {
        // A rooted path keeps its root, or "/opt/game/duwin" would become relative.
        *out++ = path[0];
        *out = 0;
    }
    // Writes behind the root already stored, so emptying its buffer does not erase that prefix.
    Path_GetDirectory(path, out);
    return buffer;
}
