// Network object ids: every replicated object (actors, and the sectors and walls that carry
// logic) is named by the client that made it and an object number that client chose. The Dbm
// module keeps one table per client mapping numbers to local objects, hands numbers out (the
// free one freed longest ago) and takes them back.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

constexpr uint32_t DBM_MAX_CLIENTS = 256;
constexpr uint32_t DBM_ENTRIES = 2048;
constexpr uint32_t DBM_CLIENT_SERVER = 1;
constexpr uint32_t DBM_CLIENT_STATIC = 2;

// NID = client << 11 | object number.
inline uint32_t Dbm_ClientOf(uint32_t nid)
{
    return (nid >> 11) & 0xFF;
}
inline uint32_t Dbm_NumberOf(uint32_t nid)
{
    return nid & 0x7FF;
}

int Dbm_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Dbm_SysTerminate(void);
int Dbm_SysStartup(void);
void Dbm_SysShutdown(void);
int Dbm_SysSave(SysWriteFunc write);
int Dbm_SysRestore(SysReadFunc read);
int Dbm_SysPause(void);
void Dbm_SysResume(void);
// Per level: the chat cue sound "riflout.wav" is registered and let go.
int Dbm_SysOpen(void);
int Dbm_SysClose(void);
struct DigiSound;
DigiSound* Dbm_GetChatSound(void);

void Dbm_Reset(void);
void Dbm_FreeAll(void);
int Dbm_AddClient(uint32_t client);
int Dbm_RemoveClient(uint32_t client);
int dbm_NewClientNIDList(uint32_t client);

int32_t Dbm_NewObjectID(uint32_t client);
void Dbm_FreeObjectID(uint32_t client, int32_t number);
uint32_t Dbm_NewLocalNID(void* object);
void Dbm_FreeNID(uint32_t nid);
void Dbm_SetObjectPtr(uint32_t nid, void* object);
void* Dbm_GetObjectPtr(uint32_t client, int32_t number);
// The object a whole NID names, or 0.
void* Dbm_GetObjectByNID(uint32_t nid);
// The local client number (1 alone), from the world database's network link.
uint32_t Dbm_LocalClient(void);
