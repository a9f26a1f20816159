// The Res module: resources by type code and name, the archive search list (.vlt archives and
// search directories) and the archive-aware file services that replace the table's file slots.
#pragma once
#include <cstdint>

#include "util/src/fileutil.h"
#include "util/src/sysserv.h"

// A loader's handle of a loaded object: opaque to the manager (a MHANDLE or a virtual-heap
// item), unique across types because records are found by handle alone.
typedef uintptr_t ResHandle;

enum ResOp : int32_t
{
    RES_OP_LOAD = 1,
    RES_OP_FREE = 2,
    RES_OP_SIZE = 3,
    RES_OP_PAGEOUT = 4,
    RES_OP_PAGEIN = 5,
    RES_OP_FREEVIRTUAL = 6,
};

struct ResRequest
{
    int32_t op;
    const char* name;
    uint32_t type;
    ResHandle handle; // in: the object (ops 2-6); out: the new handle after a page out or in
    uint32_t result;  // out: the size in bytes (op 3); preset to 0
};
typedef int32_t (*ResLoader)(ResRequest* request);

// Registering a loader for this code replaces the default loader.
constexpr uint32_t RES_TYPE_DEFAULT = 0x44454648; // 'DEFH'

int Res_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Res_SysTerminate(void);
int Res_SysStartup(void);
void Res_SysShutdown(void);

int Res_RegisterType(uint32_t type, ResLoader loader);
int Res_RegisterHandle(uint32_t type, const char* name, ResHandle handle);
ResHandle Res_Alloc(uint32_t type, const char* name);
ResHandle Res_AddRef(uint32_t type, ResHandle handle);
int Res_Free(ResHandle handle);
ResHandle Res_GetHandle(uint32_t type, const char* name);
int Res_SetDiscard(ResHandle handle, int on);
int Res_SetHidden(ResHandle handle, int on);
int Res_IsHidden(ResHandle handle);
char* Res_GetName(ResHandle handle, char* buffer, uint32_t size);
// The manager's answer to a short handle heap: releases cached resources from the least
// recently used end.
int Res_Purge(uint32_t bytesWanted, uint32_t* released);
int Res_PurgeAll(void);
void Res_FreeVirtual(void);
void Res_GetTypeStats(uint32_t type, uint32_t* zero1, uint32_t* zero2, uint32_t* count,
                      uint32_t* bytes);
void Res_Dump(const char* fileName, uint32_t type);
void Res_SetLoadLog(const char* fileName);
void Res_StartTracking(void);
void Res_StopTracking(const char* fileName);

// The name key: upper case, hash seeded with the length in all four bytes, then rotate left
// by one and XOR each upper-cased byte.
uint32_t Res_HashName(const char* name);
// The name check run before every lookup: 8.3 names of letters, digits and '_'.
int res_CheckISO(const char* name);
int32_t res_DefaultLoader(ResRequest* request);

// Archives and search directories. A name that is empty or ends in a separator opens a
// search directory; anything else an archive.
struct ResFile;
ResFile* res_FileOpen(const char* name);
int res_FileClose(const char* name);
int Res_RaiseFile(const char* name);

void Res_InstallFileServices(SystemServices* services);
SysFile Res_FOpen(const char* name, const char* mode);
int Res_FClose(SysFile file);
uint32_t Res_FRead(SysFile file, void* buffer, uint32_t count);
char* Res_FGets(SysFile file, char* buffer, int count);
uint32_t Res_FWrite(SysFile file, const void* buffer, uint32_t count);
int Res_FEof(SysFile file);
int32_t Res_FTell(SysFile file);
int Res_FSeek(SysFile file, int32_t offset, int origin); // 0 on success
int32_t Res_FSize(const char* name);
int Res_FPrintf(SysFile file, const char* format, ...) __attribute__((format(printf, 2, 3)));

int Res_FindFilePath(const char* name, char* out, uint32_t size);

// Entry walks over every archive and directory in search order; one at a time.
struct ResFindWalk;
ResFindWalk* Res_FindOpen(int mode, const char* pattern);
int Res_FindNext(ResFindWalk* walk, FindRecord* out);
void Res_FindRewind(ResFindWalk* walk);
void Res_FindClose(ResFindWalk* walk);
int Res_FindFirst(int mode, const char* pattern, FindRecord* out);
