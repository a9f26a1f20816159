// The Trigger module: rules hung on a sector or a wall that turn world events into messages to
// their clients (elevators, sectors, walls, actors, generators, the host), with a sound, a movie,
// a sub-level, the end of the level and the switch picture's state. Also the client record that
// elevator stops send their arrival messages with, the path of a request to the host, and what
// both modules need of gameplay and the network (TriggerLinks).
#pragma once
#include <cstdint>
#include <vector>

#include "db/src/db.h"
#include "db/src/sector.h"
#include "util/src/sound.h"
#include "util/src/sysserv.h"

struct Actor;
struct Wall;

// Kinds, as the kind bit of the flag word.
constexpr uint32_t TRIGGER_KIND_STANDARD = 0x04000000;
constexpr uint32_t TRIGGER_KIND_SECTOR = 0x08000000;
constexpr uint32_t TRIGGER_KIND_SWITCH1 = 0x10000000;
constexpr uint32_t TRIGGER_KIND_TOGGLE = 0x20000000;
constexpr uint32_t TRIGGER_KIND_SINGLE = 0x40000000;
constexpr uint32_t TRIGGER_KIND_SHATTER = 0x80000000;

constexpr uint32_t TRIGGER_ARMED = 0x1;
constexpr uint32_t TRIGGER_END_LEVEL = 0x2;
constexpr uint32_t TRIGGER_KEY_CARRIED = 0x1000;
constexpr uint32_t TRIGGER_EXCLUDE_CARRIED = 0x2000;
constexpr uint32_t TRIGGER_KEY_REQUIRED = 0x10000;
constexpr uint32_t TRIGGER_KEY_TOGGLE_ONCE = 0x20000;
constexpr uint32_t TRIGGER_KEY_TOGGLE = 0x40000;
constexpr uint32_t TRIGGER_KEY_CONSUMED = 0x80000;
constexpr uint32_t TRIGGER_DIFFICULTY_ALL = 0x00F00000;

// Message ids of the level machinery.
constexpr uint32_t MSG_DELETE = 102;
constexpr uint32_t MSG_SWITCH_RESET = 122;
constexpr uint32_t MSG_TRIGGER = 2006;
constexpr uint32_t MSG_NEXT_STOP = 2007;
constexpr uint32_t MSG_PREV_STOP = 2008;
constexpr uint32_t MSG_GOTO_STOP = 2010;
constexpr uint32_t MSG_DONE = 2012;
constexpr uint32_t MSG_MASTER_ON = 2013;
constexpr uint32_t MSG_MASTER_OFF = 2014;
constexpr uint32_t MSG_SET_BITS = 2015;
constexpr uint32_t MSG_CLEAR_BITS = 2016;
constexpr uint32_t MSG_COMPLETE = 2017;
constexpr uint32_t MSG_WAKEUP = 2018;
constexpr uint32_t MSG_USER = 2021;
constexpr uint32_t MSG_SWITCH_TOGGLE = 2023;
constexpr uint32_t MSG_SWITCH_OFF = 2026;
constexpr uint32_t TRIGGER_SWITCH_EVENT = 8192;
constexpr uint32_t TRIGGER_SERVER_QUEUE = 1050624; // the host's server queue (class 2, client 1)

// A receiver of a message: a trigger's client (event = the mask tested against the firing
// event's bits) or an elevator stop's arrival message (message, event bits and arguments sent).
struct TriggerClient
{
    void* target; // Sector, Wall, Actor or generator; null = the host
    int32_t message;
    uint32_t event;
    int32_t data1;
    int32_t data2;
};

struct Trigger
{
    uintptr_t id; // own address while alive, 0 after the free
    void* owner;  // Sector or Wall
    uint32_t flags;
    DbLogic* logic;
    std::vector<TriggerClient> clients;
    int32_t message;
    uint32_t event;
    int32_t data1;
    int32_t data2;
    uint32_t reservedA;
    uint32_t reservedB;
    int32_t keyItem;
    int32_t excludeItem;
    DigiSound* sound;
    char* levelName;
    void* levelTarget;
    char* movieName;
};

// What triggers and elevators need of gameplay, the shell and the network, connected by the
// wiring point. A null slot means that owner is absent: no sound plays, the player holds nothing,
// every difficulty passes, the host request, movie, sub-level and end of level are not made.
struct TriggerLinks
{
    // Sounds (tracked by the Misc module); entries are 0 when none played.
    uintptr_t (*playAtActor)(DigiSound* sound, Actor* actor, uint8_t priority, uint8_t volume,
                             uint32_t flags);
    uintptr_t (*playAtPosition)(DigiSound* sound, Sector* sector, const float point[3],
                                uint8_t priority, uint8_t volume, uint32_t flags);
    void (*stopSound)(uintptr_t entry);
    void (*moveSound)(uintptr_t entry, const float point[3]);
    // The local player: whether it holds an item with this USE_ID; that item's fail and use
    // sounds (null when none); removes its current item.
    int (*playerHolds)(int32_t useId);
    DigiSound* (*itemFailSound)(int32_t useId);
    DigiSound* (*itemUseSound)(int32_t useId);
    void (*removeCurrentItem)(void);
    // A request to the host's server queue: message type and its words 0, data1, data2.
    void (*postToServer)(uint32_t message, uint32_t data1, uint32_t data2);
    // A push of an actor (by network id) with an added velocity (x, 0, z).
    void (*postAddVelocity)(uint32_t nid, float x, float z);
    void (*requestEndLevel)(void);
    void (*playMovie)(const char* name);
    // Generators: the one registered under a level-file object id, and a generator's id.
    void* (*findGenerator)(uint32_t acadId);
    uint32_t (*generatorId)(void* generator);
    void* (*generatorById)(uint32_t id);
};
void Trigger_SetLinks(const TriggerLinks* links);
const TriggerLinks* Trigger_GetLinks(void);

int Trigger_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Trigger_SysTerminate(void);
int Trigger_SysStartup(void);
void Trigger_SysShutdown(void);
int Trigger_SysSave(SysWriteFunc write);
int Trigger_SysRestore(SysReadFunc read);
int Trigger_SysOpen(void);
int Trigger_SysClose(void);

Trigger* Trigger_Create(uint32_t kind, void* owner);
TriggerClient* Trigger_AddClient(Trigger* trigger, void* target, uint32_t eventMask);
void Trigger_PostToServer(uint32_t message, uint32_t data1, uint32_t data2);
// The slots above for every content and gameplay module: the request to end the level (posted
// to the host) and a sound played at a point (0 when not played); nothing while not wired.
void Trigger_RequestEndLevel(void);
uintptr_t Trigger_PlaySoundAtPosition(DigiSound* sound, Sector* sector, const float point[3],
                                      uint8_t priority, uint8_t volume, uint32_t flags);
void Trigger_HandleMessage(void* trigger, uint32_t message, uint32_t* words);
void Trigger_Free(Trigger* trigger);
void Trigger_FreeSectorTriggers(Sector* sector);
void Trigger_FreeWallTriggers(Wall* wall);
void Trigger_ForgetActor(Actor* actor);
void Trigger_ForgetGenerator(void* generator);
// The number of triggers of the level (for tests and dumps).
int Trigger_Count(void);

// Saved-game records inside the world database's logic block; 0 ok, 1 failure.
int Trigger_Save(DbIoFunc io, Trigger* trigger);
int Trigger_RestoreTrigger(DbIoFunc io, void* owner, const SectorArray* level);
int Trigger_SaveClient(DbIoFunc io, const TriggerClient* client);
int Trigger_RestoreClient(DbIoFunc io, TriggerClient* client, const SectorArray* level);

// Names stored with a trigger are saved with a one-byte length.
constexpr uint32_t TRIGGER_NAME_MAX = 255;

// A sound reference through a one-function stream (the sound module's own form).
int Trigger_IoSound(DbIoFunc io, DigiSound** sound, bool restoring);
