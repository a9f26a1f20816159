// The Elevator module: small machines hung on a sector that drive one value of the world (floor
// or ceiling height, wall slide or rotation, texture scroll, light, friction, current, slope
// angle) toward a list of stops, moved by one timed task, told what to do by world events, and
// saved with the world database's logic block.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "db/src/db.h"
#include "db/src/sector.h"
#include "util/src/sound.h"
#include "util/src/sysserv.h"
#include "win/src/content/trigger.h"

struct Wall;

enum ElevatorType : int32_t
{
    ELEVATOR_MOVE_CEILING = 0,
    ELEVATOR_MOVE_FLOOR = 1,
    ELEVATOR_MOVE_OFFSET = 2,
    ELEVATOR_MOVE_WALL = 3,
    ELEVATOR_ROTATE_WALL = 4,
    ELEVATOR_SCROLL_WALL = 5,
    ELEVATOR_SCROLL_FLOOR = 6,
    ELEVATOR_SCROLL_CEILING = 7,
    ELEVATOR_CHANGE_LIGHT = 8,
    ELEVATOR_MOVE_FC = 9,
    ELEVATOR_CHANGE_WALL_LIGHT = 10,
    ELEVATOR_SLOPE_FLOOR = 11,
    ELEVATOR_SLOPE_CEILING = 12,
    ELEVATOR_CHANGE_FRICTION = 13,
    ELEVATOR_VELOCITY_X = 14,
    ELEVATOR_VELOCITY_Y = 15,
    ELEVATOR_VELOCITY_Z = 16,
    ELEVATOR_TYPE_COUNT = 17
};

enum ElevatorPreset : int32_t
{
    ELEVATOR_BASIC = 0,
    ELEVATOR_BASIC_AUTO = 1,
    ELEVATOR_MID = 3,
    ELEVATOR_INV = 4,
    ELEVATOR_DOOR = 5,
    ELEVATOR_SWING = 6,
    ELEVATOR_DOOR_INV = 7,
    ELEVATOR_DOOR_MID = 8,
    ELEVATOR_MORPH_SPIN1 = 9,
    ELEVATOR_MORPH_SPIN2 = 10,
    ELEVATOR_MORPH_MOVE1 = 11,
    ELEVATOR_MORPH_MOVE2 = 12,
    ELEVATOR_EXPLODE = 13
};

constexpr int32_t ELEVATOR_PAUSE_DEFAULT = 4000;
constexpr int32_t ELEVATOR_PAUSE_HOLD = -1;
constexpr int32_t ELEVATOR_PAUSE_TERMINATE = -2;
constexpr int32_t ELEVATOR_PAUSE_COMPLETE = -3;

constexpr uint32_t ELEVATOR_MOVING = 0x1;
constexpr uint32_t ELEVATOR_MASTER_ON = 0x2;

constexpr uint32_t ELEVATOR_KEY_REQUIRED = 0x10000;
constexpr uint32_t ELEVATOR_KEY_TOGGLE_ONCE = 0x20000;
constexpr uint32_t ELEVATOR_KEY_TOGGLE = 0x40000;
constexpr uint32_t ELEVATOR_KEY_CONSUMED = 0x80000;
constexpr uint32_t ELEVATOR_DIFFICULTY_ALL = 0x00F00000;
constexpr uint32_t ELEVATOR_KEY_CARRIED = 0x1000000;
constexpr uint32_t ELEVATOR_EXCLUDE_CARRIED = 0x2000000;

struct ElevatorStop
{
    float value;
    int32_t pause; // ms, or HOLD, TERMINATE, COMPLETE
    std::vector<TriggerClient> messages;
    DigiSound* pageSound;
};

struct ElevatorSlave
{
    Sector* sector;
    Angle angle;
};

struct Elevator
{
    uintptr_t id; // own address while alive, all ones after the free
    int32_t type;
    int32_t triggerMode;
    Sector* sector;
    int32_t keyItem;
    int32_t excludeItem;
    uint32_t reserved;
    uint32_t departTime;            // ticks; all ones holds
    uint32_t blockedUntil;          // ticks; all ones when not blocked
    std::deque<ElevatorStop> stops; // a deque: stop pointers stay valid as stops are added
    std::vector<ElevatorSlave> slaves;
    ElevatorStop* nextStop;
    float speed;
    float* valuePtr;
    float value;
    float centerX;
    float centerZ;
    uint32_t flags;
    DigiSound* startSound;
    DigiSound* moveSound;
    DigiSound* stopSound;
    uintptr_t moveSoundEntry;
    DbLogic* logic;
    uint32_t state;
};

int Elevator_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Elevator_SysTerminate(void);
int Elevator_SysStartup(void);
void Elevator_SysShutdown(void);
int Elevator_SysSave(SysWriteFunc write);
int Elevator_SysRestore(SysReadFunc read);
int Elevator_SysOpen(void);
int Elevator_SysClose(void);

// Stops the program through the fatal slot when the record was freed.
void Elevator_Check(const Elevator* elevator);

Elevator* Elevator_New(Sector* sector, int32_t type);
Elevator* Elevator_Create(Sector* sector, int32_t preset);
ElevatorStop* Elevator_AddStop(Elevator* elevator, float value);
void Elevator_SetStopPause(ElevatorStop* stop, int32_t pause);
ElevatorStop* Elevator_GetStop(Elevator* elevator, int32_t n);
TriggerClient* Elevator_NewStopMessage(ElevatorStop* stop);
void Elevator_AddSlave(Elevator* elevator, Sector* sector, Angle angle);
void Elevator_SetAngle(Elevator* elevator, Angle angle);
void Elevator_InitAtStop(Elevator* elevator, int32_t n);
void Elevator_Free(Elevator* elevator);
void Elevator_FreeSectorElevators(Sector* sector);
void Elevator_FreeWallElevators(Wall* wall);
// The number of live elevators of the level (for tests and dumps).
int Elevator_Count(void);

void Elevator_HandleMessage(void* elevator, uint32_t message, uint32_t* words);
// Value units per second of the moving floor or ceiling of a sector; 0 when still.
float Elevator_GetFloorVelocity(Sector* sector);
float Elevator_GetCeilingVelocity(Sector* sector);

int Elevator_SaveElevator(DbIoFunc io, Elevator* elevator);
int Elevator_RestoreElevator(DbIoFunc io, const SectorArray* level);
int elevator_SerializeU32(DbIoFunc io, void* value);

// Motion.
uint32_t elevator_Task(uintptr_t data);
int elevator_Step(Elevator* elevator);
void elevator_Depart(Elevator* elevator);
// direction 0: stop n from the first (n < 0: the last); else |direction| steps from the cursor,
// which is the elevator's next stop.
ElevatorStop* elevator_PickStop(Elevator* elevator, int32_t direction, int32_t n);

// The owners of logic records of types 1 (triggers) and 2 (elevators) for the world database's
// logic block; each returns 1 for another type.
int Elevator_SaveLogicOwner(uint32_t type, DbIoFunc io, DbLogic* logic);
int Elevator_RestoreLogicOwner(uint32_t type, DbIoFunc io, void* object, const SectorArray* level);
int Elevator_FreeLogicOwner(uint32_t type, void* object, DbLogic* logic);
