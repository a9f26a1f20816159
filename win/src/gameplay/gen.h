// The Gen module: generators, invisible level objects that keep producing items, enemies,
// point sounds or ambient sounds at their spot, within a distance band to the player and out
// of (or in) the player's sight. One list per level, driven by one timed task.
#pragma once
#include <cstdint>

#include "cmm/src/cmmeng.h"
#include "db/src/actor.h"
#include "db/src/sector.h"
#include "util/src/list.h"
#include "util/src/sound.h"
#include "util/src/sysserv.h"

constexpr uint32_t GEN_TAG = 0x100000;
enum GenType : uint32_t
{
    GEN_ITEM = 0,
    GEN_ENEMY = 1,
    GEN_POINT_SOUND = 2,
    GEN_AMB_SOUND = 3,
    GEN_AMB_SOUND_INDOOR = 4,
};
constexpr uint32_t GEN_MASTER = 0x1;
constexpr uint32_t GEN_LOS = 0x2;
constexpr int GEN_NAME = 16;
// Object messages to a generator.
constexpr uint32_t GEN_MSG_GENERATE = 2006;
constexpr uint32_t GEN_MSG_MASTER_ON = 2013;
constexpr uint32_t GEN_MSG_MASTER_OFF = 2014;

struct GenGeneratee
{
    uint32_t kind; // 0 actor, 1 sound instance
    uintptr_t handle;
};

struct Generator
{
    uint32_t id;
    uint32_t objectId;
    uint32_t nid;
    uint32_t type;
    char generatee[GEN_NAME];
    float x, y, z;
    Sector* sector;
    uint16_t yaw;
    uint32_t frequency;
    uint32_t random;
    uint32_t delay;
    uint32_t nextTime;
    uint32_t generateeFlags;
    int32_t maximum;
    float minDistance;
    float maxDistance;
    float volume;
    int32_t terminateCount;
    int32_t generated;
    int32_t alive;
    uint32_t flags;
    ListId generatees; // GenGeneratee items, 0 until the first generation
    DigiSound* sound;
};

typedef void (*GenDeleteFunc)(Generator* generator);

int Gen_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Gen_SysTerminate(void);
int Gen_SysStartup(void);
void Gen_SysShutdown(void);
int Gen_SysSave(SysWriteFunc write);
int Gen_SysRestore(SysReadFunc read);
int Gen_SysPause(void);
void Gen_SysResume(void);
int Gen_SysOpen(void);
int Gen_SysClose(void);

// The logic type of generator objects.
CmmWord Gen_New(int argc, CmmWord* argv);
void Gen_HandleMessage(Generator* generator, uint32_t type);
Generator* Gen_FindByActor(uint32_t acadId);
int Gen_AddDeleteCallback(GenDeleteFunc function);
void Gen_StartAll(void);
int gen_Generate(Generator* generator);
// The generator whose id is `id` (triggers keep ids), null for none.
Generator* Gen_FindById(uint32_t id);
// The same for a generator as the world records and the triggers hold it.
void* Gen_FindRecordByActor(uint32_t acadId);
void* Gen_FindRecordById(uint32_t id);
uint32_t Gen_GetRecordId(void* generator); // 0 for none
uint32_t Gen_GetRecordNid(const void* generator);
void Gen_HandleRecordMessage(void* generator, uint32_t type);
// The generators of the open level in list order (tests and the debug dump).
int Gen_Count(void);
Generator* Gen_At(int index);
