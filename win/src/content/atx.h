// Animated textures ('ATXF', ".atx"): small programs that a level's texture table names in
// place of a picture. Every sector surface or wall slot that uses one gets its own running
// instance, which steps through the program at its own rate, puts each TEXTURE instruction's
// texture into its slot, plays sounds, and can stop until a world event moves it on.
#pragma once
#include <cstdint>

#include "db/src/db.h"
#include "contracts/bytes.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/sysserv.h"

struct Sector;
struct Wall;

constexpr uint32_t ATX_TYPE = FourCC_Code("ATXF");
constexpr uint32_t ATX_NO_ELEMENT = 1000;
constexpr uint16_t ATX_KIND_SECTOR = 1;
constexpr uint16_t ATX_KIND_WALL = 2;
constexpr uint16_t ATX_STOPPED = 0x100;
constexpr uint32_t ATX_EVENT_MASK = 0x2000;
// A message resynchronises at most this many instances.
constexpr uint32_t ATX_STATE_VALUES = 100;

enum AtxOpcode : uint32_t
{
    ATX_GOTO = 0,
    ATX_STOP = 1,
    ATX_RATE = 2,
    ATX_TEXTURE = 3,
    ATX_START_SOUND = 4,
};

struct AtxInstruction
{
    uint32_t opcode;
    uintptr_t argument; // index, rate, texture handle or registered sound
};

struct AtxScript
{
    MHANDLE self;
    uint32_t zero;
    ResHandle defaultTexture;
    int16_t count;
    AtxInstruction* instructions; // count entries (room for the INST count + 1)
    uint32_t zero2;
};

struct AtxInstance
{
    AtxInstance* ID;
    uint32_t rate;
    uint32_t pc;
    uint32_t currentElement;
    uint32_t lastTick;
    uint16_t flags; // kind in the low byte, ATX_STOPPED
    void* owner;    // the Sector or Wall
    uint32_t slot;
    DbLogic* logic;
    ResHandle script;
    AtxInstance* next;
};

int Atx_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Atx_SysTerminate(void);
int Atx_SysStartup(void);
void Atx_SysShutdown(void);
int Atx_SysSave(SysWriteFunc write);
int Atx_SysRestore(SysReadFunc read);

int32_t Atx_ResHandler(ResRequest* request);
void Atx_RegisterType(void);
MHANDLE atx_LoadAtxFile(SysFile file, const char* name);
void atx_FreeScript(MHANDLE script);

AtxInstance* Atx_AddSectorAtx(ResHandle script, Sector* sector, uint32_t slot, uint32_t rate);
AtxInstance* Atx_AddWallAtx(ResHandle script, Wall* wall, uint32_t slot, uint32_t rate);
void Atx_UpdateAll(void);
void atx_UpdateAtx(AtxInstance* instance, int32_t n);
void Atx_FreeSectorAtx(Sector* sector);
void Atx_FreeWallAtx(Wall* wall);
void Atx_FreeAtx(AtxInstance* instance);
// The event handler of an instance's logic record.
void atx_HandleEvent(void* parameter, uint32_t type, uint32_t* words);

// SetAtxState100: first instance number, count, then one 16-bit value per instance, as the
// message's bytes (little-endian); `size` is what the message holds.
int Atx_SetFramesFromMessage(const uint8_t* message, uint32_t size);

int Atx_SaveAtx(DbIoFunc io, AtxInstance* instance);
int Atx_RestoreAtx(DbIoFunc io, void* owner);
