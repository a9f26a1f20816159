// Files and directory scans: stands in for the Win32 file and FindFirstFile services.
// Names may use '\' or '/' and any letter case; each component is matched
// case-insensitively against the real directory. A drive prefix "X:" is ignored.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// Resolves a game path to a real one. Existing components are matched without regard to
// case; a missing last component keeps the case it was given (so new files are created as named).
std::string Host_ResolvePath(const char* name);

// Opens a file with a C mode string ("r", "rb", "rb+", "w", "wb", "wt", ...).
FILE* Host_FileOpen(const char* name, const char* mode);
bool Host_FileExists(const char* name);
bool Host_IsDirectory(const char* name);
int Host_RemoveFile(const char* name);
int Host_RenameFile(const char* from, const char* to);
// Makes a closed file's bytes and its folder's entry durable (0 on success), so a rename that
// replaces an older file never leaves a cut one behind after a crash.
int Host_SyncFile(const char* name);
int Host_MakeDirectory(const char* name);

// Directory scan in the manner of find-first/next: entries come in sorted, case-insensitive
// order; "*.*" matches every entry, names without a dot and "." and ".." included.
constexpr uint32_t HOST_ATTR_DIRECTORY = 0x10;
struct HostFindData
{
    char name[260];
    uint32_t attributes;
    uint32_t size;
};
struct HostFind;
HostFind* Host_FindFirst(const char* pattern, HostFindData* out);
bool Host_FindNext(HostFind* find, HostFindData* out);
void Host_FindRewind(HostFind* find);
void Host_FindClose(HostFind* find);

// Case-insensitive wildcard match with '*' and '?', with the "*.*" rule above.
bool Host_WildcardMatch(const char* pattern, const char* name);

// The running program's full file name and the process working directory.
std::string Host_ProgramPath();
int Host_SetWorkingDirectory(const char* dir);
std::string Host_GetWorkingDirectory();
