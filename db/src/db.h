// The DB module: the world database's face to the rest of the game. It drives the Wall, Sector,
// Actor and Dbm modules' lifecycles, keeps the logic lists hung on sectors and walls, turns a
// happening at a sector, wall or actor into a world event (with the 250 ms repeat rule) and owns
// the traversal stamp of sector and collision walks.
#pragma once
#include <cstdint>
#include <cstring>

#include "contracts/bytes.h"
#include "util/src/sysserv.h"

// The one-function stream of per-object save records: the same function both ways, each field
// passed through it in the same order; 0 while every transfer so far was complete.
typedef int (*DbIoFunc)(void* data, uint32_t bytes);
// The saved-game block's writer or reader as the one stream function the records take (the
// last one handed in serves until the next).
DbIoFunc DB_WriterIo(SysWriteFunc write);
DbIoFunc DB_ReaderIo(SysReadFunc read);
// One field through such a stream, little-endian whichever way it runs; the stream's result.
inline int DB_IoU8(DbIoFunc io, uint8_t* value)
{
    return io(value, 1);
}
inline int DB_IoU16(DbIoFunc io, uint16_t* value)
{
    uint8_t b[2];
    Bytes_PutU16(b, *value);
    const int error = io(b, 2);
    *value = Bytes_GetU16(b);
    return error;
}
inline int DB_IoU32(DbIoFunc io, uint32_t* value)
{
    uint8_t b[4];
    Bytes_PutU32(b, *value);
    const int error = io(b, 4);
    *value = Bytes_GetU32(b);
    return error;
}
inline int DB_IoI32(DbIoFunc io, int32_t* value)
{
    uint32_t u = static_cast<uint32_t>(*value);
    const int error = DB_IoU32(io, &u);
    *value = static_cast<int32_t>(u);
    return error;
}
inline int DB_IoF32(DbIoFunc io, float* value)
{
    uint8_t b[4];
    Bytes_PutF32(b, *value);
    const int error = io(b, 4);
    *value = Bytes_GetF32(b);
    return error;
}
// A name as one length byte and its characters; a longer stored name is cut to the field of
// `size` bytes, which stays terminated.
inline int DB_IoString(DbIoFunc io, char* field, int size)
{
    uint8_t length = static_cast<uint8_t>(strnlen(field, size_t(size - 1)));
    if (io(&length, 1)) return 1;
    char buffer[256] = {};
    memcpy(buffer, field, strnlen(field, length));
    if (io(buffer, length)) return 1;
    const int kept = length < size - 1 ? length : size - 1;
    memcpy(field, buffer, size_t(kept));
    field[kept] = '\0';
    return 0;
}

// Type tags in the identity word of world objects.
constexpr uint32_t DB_TAG_MASK = 0xFFFF0000u;
constexpr uint32_t DB_TAG_WALL = 0x10000;
constexpr uint32_t DB_TAG_SECTOR = 0x20000;
constexpr uint32_t DB_TAG_ACTOR = 0x40000;
constexpr uint32_t DB_TAG_ATX = 0x80000;
constexpr uint32_t DB_TAG_GENERATOR = 0x100000;

// Logic record types.
constexpr uint32_t DB_LOGIC_TRIGGER = 1;
constexpr uint32_t DB_LOGIC_ELEVATOR = 2;
constexpr uint32_t DB_LOGIC_ATX = 8;

// World event types and codes the world database posts itself.
constexpr uint32_t DB_EVENT_MESSAGE = 2006;  // carries an event code
constexpr uint32_t DB_EVENT_SHATTER = 2023;  // with code 8192
constexpr uint32_t DB_EVENT_FORCED = 0x8000; // bit of the type: owner only
constexpr uint32_t DB_CODE_ENTER = 4;
constexpr uint32_t DB_CODE_LEAVE = 8;
constexpr uint32_t DB_CODE_SHATTER = 8192;
constexpr uint32_t DB_REPEAT_MS = 250;

// A handler's event words come off the wire: three 32-bit words.
typedef void (*DbLogicFunc)(void* parameter, uint32_t type, uint32_t* words);

struct DbLogic
{
    uint32_t type; // 1 trigger, 2 elevator, 8 animated texture
    DbLogicFunc function;
    void* parameter;    // the owner's record: Trigger, Elevator or AtxInstance
    uint32_t eventMask; // codes accepted; all ones when attached
    uint32_t classMask; // sender logic-class bits accepted; all ones when attached
    DbLogic* next;
};

// The network message of a world event, 28 bytes on the wire.
struct WorldEvent
{
    uint32_t destination; // written by the router
    uint32_t source;      // the other object's NID, else the local client << 11
    uint32_t origin;      // the NID of the object the event is about
    uint32_t type;        // bit 0x8000 = forced
    uint32_t code;        // matched against the event mask; 0 matches every mask
    uint32_t b;
    uint32_t c;
};
constexpr uint32_t WORLD_EVENT_BYTES = 28;

// What the world database needs of the network side, connected by the wiring point. Alone (the
// values it starts with) this machine is client 1 and owns every object, so both posts deliver
// the event here at once.
struct Sector;
struct Wall;
struct DbNetLink
{
    // Queued on this machine and sent to every other client, reliable.
    void (*postAndMirror)(const WorldEvent* event);
    // Sent only to the client owning the target NID (the local queue when that is this one).
    void (*post)(const WorldEvent* event);
    // ShatterWall (1058) for the wall (its sector's index and its own) to every other client,
    // reliable.
    void (*postShatterWall)(int32_t sectorIndex, int32_t wallIndex);
};
void DB_SetNetLink(const DbNetLink* link);
const DbNetLink* DB_GetNetLink(void);

int DB_SysInitialize(SystemServices* services, ModuleDesc* desc);
void DB_SysTerminate(void);
int DB_SysStartup(void);
void DB_SysShutdown(void);
int DB_SysSave(SysWriteFunc write);
int DB_SysRestore(SysReadFunc read);
int DB_SysPause(void);
void DB_SysResume(void);
int DB_SysOpen(void);
int DB_SysClose(void);

// Logic lists of walls and sectors.
DbLogic* DB_AttachLogic(void* object, void* parameter, uint32_t type, DbLogicFunc function);
void DB_DetachLogic(void* object, DbLogic* logic);
void db_FreeLogics(void* object, uint32_t type);
void DB_DeliverEvent(void* object, uint32_t type, uint32_t* args, uint32_t code,
                     uint32_t senderClass);

// World events.
int DB_PostEvent(void* object, void* other, uint32_t type, uint32_t a, uint32_t b, uint32_t c);
void DB_PostSectorEvent(void* sector, void* actor, uint32_t code);
// A world event arriving at this machine for a wall, sector or actor: a forced type has its bit
// cleared and the force flag set while it is delivered.
void DB_ReceiveEvent(const WorldEvent* event);
int DB_SetEventForce(int value);
// Tells the other machines that the wall shattered; nothing while the force flag is set.
struct Wall;
void DB_PostWallShatter(Wall* wall);
int DB_GetEventForce(void);

// The NID of a wall, sector or actor (0 for none or for any other object). Event words that
// name an object carry its NID: an address does not fit a 32-bit word or mean anything to
// another machine.
uint32_t DB_GetObjectNID(const void* object);

// The traversal stamp.
uint32_t DB_NextStamp(void);
uint32_t DB_GetStamp(void);
void DB_ResetStamp(void);

// The identity word of any world object: its first word.
inline uint32_t DB_TagOf(const void* object)
{
    uint32_t id;
    memcpy(&id, object, 4);
    return id & DB_TAG_MASK;
}

// What the "Db B" block needs of the loaded level and of the logic owners (triggers, elevators,
// animated textures), connected by the wiring point. Without them the block holds no entries.
struct Sector;
struct DbLevelLink
{
    // The loaded level's sector array (null and 0 when none is loaded).
    Sector* (*sectors)(int32_t* count);
    // The owner of a logic record of type 1, 2 or 8: writes its record, reads one back and
    // attaches it again to `object` (through DB_AttachLogic), or frees it with its record.
    // Each returns 1 for a type it does not know.
    int (*saveOwner)(uint32_t type, DbIoFunc io, DbLogic* logic);
    int (*restoreOwner)(uint32_t type, DbIoFunc io, void* object);
    int (*freeOwner)(uint32_t type, void* object, DbLogic* logic);
};
void DB_SetLevelLink(const DbLevelLink* link);
const DbLevelLink* DB_GetLevelLink(void);

// The generators' owner (objects tagged DB_TAG_GENERATOR), connected by the wiring point:
// a generator's network id, and an object message addressed to one. Without it no event
// reaches a generator.
struct DbGeneratorLink
{
    uint32_t (*nid)(const void* generator);
    void (*message)(void* generator, uint32_t type);
};
DbGeneratorLink* DB_GetGeneratorLink(void);
// The loaded level's sector array through that link; false (and an empty array) when none.
struct SectorArray;
bool DB_GetLevelSectors(SectorArray* out);
// A sector's index in the loaded level's array; -1 for none, no level, or a sector of no level.
int32_t DB_GetLevelSectorIndex(const Sector* sector);
