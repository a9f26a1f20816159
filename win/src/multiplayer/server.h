// The host's request server: it admits joiners, keeps the game settings, hands out start
// positions and referees the team games (flag and ball holders, "it"), whose state it
// broadcasts to every machine. Any machine reaches it through the small request functions.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"
#include "win/src/multiplayer/netmsg.h"

struct Actor;
struct Sector;
struct DigiSound;

constexpr uint32_t SERVER_START_POSITIONS = 16;
constexpr uint32_t SERVER_END_GUARD_MS = 10000;
constexpr uint32_t SERVER_NEW_IT_GUARD_MS = 5000;
constexpr uint32_t SERVER_UPKEEP_MS = 2500;
constexpr uint32_t SERVER_REJECT_TEXT = 60;

// Words of the team-game state.
enum ServerCriticalWord : uint32_t
{
    SERVER_BALL_HOLDER = 0,
    SERVER_BALL = 1,
    SERVER_RED_HOLDER = 2,
    SERVER_RED_FLAG = 3,
    SERVER_RED_BASE = 4,
    SERVER_BLUE_HOLDER = 5,
    SERVER_BLUE_FLAG = 6,
    SERVER_BLUE_BASE = 7,
    SERVER_DOC_HOLDER = 8,
    SERVER_DOC = 9,
    SERVER_IT = 11,
};

enum ServerCue : uint32_t
{
    SERVER_CUE_BLUE_WIN = 0,
    SERVER_CUE_RED_WIN = 1,
    SERVER_CUE_IT = 2,
};

int Server_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Server_SysTerminate(void);
int Server_SysStartup(void);
void Server_SysShutdown(void);
int Server_SysSave(SysWriteFunc write);
int Server_SysRestore(SysReadFunc read);
int Server_SysPause(void);
void Server_SysResume(void);
int Server_SysOpen(void);
int Server_SysClose(void);

void Server_ResetGame(void);
void Server_ClearGameState(void);
void Server_ClearGameInfo(NetGameInfo* record);
NetGameInfo* Server_GetGameInfo(void);
uint32_t Server_GetGameStartTime(void);
const char* Server_GetGameName(void);
uint32_t Server_GetMaxPlayers(void);
// The game's player limit (the front end's setting; 0 = none).
void Server_SetMaxPlayers(uint32_t most);
// The host's game: the request server active with the recipe file, class and flag word, this
// machine the host; 0 when the server took it.
int Server_StartHostGame(const char* recipeFile, int32_t gameClass, uint32_t flags);
// The end-of-game limits (0: none) and the player limit (0: none).
void Server_SetLimits(uint32_t kills, uint32_t minutes, uint32_t maxPlayers);
int Server_Activate(const char* text);
int Server_IsActive(void);
void server_ActorFreed(Actor* actor);

// Requests (0 when posted).
int Server_RequestGameInfo(void);
int Server_SetGameInfo(const NetGameInfo* record);
int Server_RequestStartPosition(int team);
int Server_SetStartPosition(const NetStartPosition* record);
int Server_AddStartPosition(const NetStartPosition* record);
// The level loader's start records (its first one, then each further one) as the host keeps them.
struct StartPosition;
void Server_SetLevelStart(const StartPosition* start);
void Server_AddLevelStart(const StartPosition* start);
int Server_RequestEndLevel(void);
int Server_RequestWonLevel(int team);
int Server_RequestNewIt(uint32_t client);

void Server_ProcessRequests(void);
void Server_FlushRequests(void);

// Team games.
void Server_PostCritical(void);
void Server_ChooseNewIt(uint32_t client);
void Server_DropFlags(uint32_t client);
// A client that left: no holder word names it any more.
void Server_ClearHolder(uint32_t client);
ServerCriticalState* Server_GetCritical(void);
// The team-game state as the inventory reads it, word for word: the host's copy (0) or the one
// every machine applies (1).
struct InvCritical* Server_GetInvCritical(int received);
// Tag games: the host makes the toucher's client (or this one, when null) it.
void Server_MakeIt(Actor* actor);
uint32_t Server_GetStartCount(void);
const NetStartPosition* Server_GetStart(uint32_t index);
int32_t Server_GetRedIndex(void);
int32_t Server_GetBlueIndex(void);
int Server_IsTeamGameRunning(void);
