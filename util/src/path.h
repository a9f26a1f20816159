// The Path functions: split Windows-style path names. Separators are '\', ':' and, for the
// host's own paths, '/'. Each "find" gives an index into the path or -1; each "get" empties the
// caller's buffer first and writes nothing more when the part is missing. A buffer of
// strlen(path) + 2 bytes holds any part.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

int Path_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Path_SysTerminate(void);
int Path_SysStartup(void);
void Path_SysShutdown(void);
int Path_SysPause(void);
void Path_SysResume(void);

int Path_FindFileName(const char* path);
int Path_FindExtension(const char* path);
int Path_FindDirComponent(const char* path, int n);
char* Path_GetFileName(const char* path, char* buffer);
char* Path_GetExtension(const char* path, char* buffer);
char* Path_GetBaseName(const char* path, char* buffer);
char* Path_GetDirComponent(const char* path, int n, char* buffer);
char* Path_GetDirectory(const char* path, char* buffer);
char* Path_GetFullDirectory(const char* path, char* buffer);
