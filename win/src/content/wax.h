// Sprite costumes ('WAXF', ".nwx"): the cells (run-length packed pictures), the frames that
// place one or two cells in the world, and the chors (animations: per view direction a list of
// frame entries interleaved with opcodes); and the costume instances that play chors, call
// their owner's logic at the frames the chors name, and pick the frame for a view angle.
// Costume files are outside input: every count, index and offset is checked at load.
#pragma once
#include <cstdint>

#include "eng/src/cel.h"
#include "contracts/bytes.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"

struct Actor;

constexpr uint32_t WAX_TYPE = FourCC_Code("WAXF");
// The largest cell side the sprite drawers accept.
constexpr int32_t WAX_MAX_CELL_SIDE = 1024;
constexpr float WAX_MAX_SCALE = 256.0f; // a costume's scale, world units per 14 cell pixels
// The most entries one chor may hold over all its directions.
constexpr int32_t WAX_MAX_CHOR_ENTRIES = 1 << 20;
constexpr uint32_t WAX_MAX_FILE_BYTES = 64u << 20;
// One advance takes at most this many steps, however long the instance waited.
constexpr uint32_t WAX_MAX_STEPS = 65536;

constexpr uint32_t WAX_CELL_COLUMNS = CELL_COLUMNS;
constexpr uint32_t WAX_CELL_TRANSPARENT = CELL_TRANSPARENT;
constexpr uint32_t WAX_CELL_TRANSLUCENT = CELL_TRANSLUCENT;
constexpr uint32_t WAX_VIEW_MIRROR = WAXVIEW_MIRRORED;

// The cell, view and frame records are the drawers' (eng/src/cel.h).
struct WaxChor
{
    uint32_t value0;
    uint32_t value1;
    uint32_t rate; // frame entries per second
    uint32_t value3;
    uint32_t directions;
    uint32_t entries; // per direction
    int16_t* list;    // directions x entries
};

struct WaxCostume
{
    float scale;
    uint32_t spare;
    uint32_t chorCount;
    MHANDLE chors; // WaxChor[chorCount]
    uint32_t cellCount;
    MHANDLE cells; // MHANDLE[cellCount], each a WaxCell block
    uint32_t frameCount;
    MHANDLE frames; // WaxFrame[frameCount]
};

// Chor opcodes.
enum WaxOpcode : int16_t
{
    WAX_OP_STOP = -1,
    WAX_OP_RESTART = -2,
    WAX_OP_MESSAGE = -3,
    WAX_OP_CHOR = -4,
    WAX_OP_CALL = -5,
    WAX_OP_GOTO = -6,
    WAX_OP_EVENT = -7,
    WAX_OP_TERMINATE = -8,
    WAX_OP_INFO = -9,
    WAX_OP_OWNER_OFF = -10,
    WAX_OP_OWNER_ON = -11,
};

// Logic messages an instance sends its owner.
constexpr int32_t WAX_MSG_MESSAGE = 2;
constexpr int32_t WAX_MSG_TERMINATE = 94;
constexpr int32_t WAX_MSG_CHOR = 95;
constexpr int32_t WAX_MSG_EVENT = 97;
constexpr int32_t WAX_MSG_RESTART = 98;
constexpr int32_t WAX_MSG_STOP = 99;

constexpr uint32_t WAX_RUNNING = 1;
constexpr uint32_t WAX_EVENT = 2;
constexpr uint32_t WAX_RESTARTED = 4;
constexpr int WAX_LOGIC_NAME = 32;

struct WaxInstance
{
    WaxInstance* ID;
    ResHandle costume;
    uint32_t lastTick;
    int16_t baseAngle;
    int32_t direction;
    int32_t chor;
    int32_t position;
    int32_t currentFrame;
    uint32_t flags;
    uint8_t freePending;
    void* owner;
    char logicName[WAX_LOGIC_NAME + 1];
    uintptr_t userWord;
    WaxInstance* next;
};

int Wax_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Wax_SysTerminate(void);
int Wax_SysStartup(void);
void Wax_SysShutdown(void);
int Wax_SysSave(SysWriteFunc write);
int Wax_SysRestore(SysReadFunc read);

int32_t Wax_ResHandler(ResRequest* request);
void Wax_RegisterType(void);
MHANDLE wax_LoadCostume(SysFile file);
void wax_FreeCostume(MHANDLE costume);

WaxInstance* Wax_CreateInstance(ResHandle costume);
void Wax_FreeInstance(WaxInstance* instance);
int Wax_SetLogic(WaxInstance* instance, void* owner, const char* name);
int Wax_SetLogicFunc(WaxInstance* instance, void* owner);
int Wax_SetChor(WaxInstance* instance, int32_t chor);
int32_t Wax_GetChor(WaxInstance* instance);
uint32_t Wax_HasEvent(WaxInstance* instance);
int Wax_ClearEvent(WaxInstance* instance);
uint8_t wax_NextFrame(WaxInstance* instance, uint32_t steps, uint32_t now);
void Wax_UpdateAll(void);
int Wax_CalcFrame(WaxInstance* instance, int16_t viewAngle, WaxFrame* out);
// The same frame as the collision pixel test reads it: the frame's and each view's offsets in
// world units and the cells' handles (a cell's record is what the test locks); 0 on success,
// 1 for no instance.
struct CollideFrame;
int Wax_CalcFrame(void* instance, uint32_t viewAngle, CollideFrame* out);
int32_t Wax_FindChorFrame(ResHandle costume, int32_t chor, int32_t n);
int Wax_GetExtent(WaxInstance* instance, float* halfWidth, float* height);
void Wax_SetUserData(WaxInstance* instance, uintptr_t value);
uintptr_t Wax_GetUserData(WaxInstance* instance);
// The same for an actor's sprite instance as the engine and the world records hold it.
int Wax_CalcSpriteFrame(void* instance, int16_t viewAngle, WaxFrame* out);
uintptr_t Wax_GetSpriteUser(void* instance);
void Wax_SetSpriteUser(void* instance, uint32_t value);

// Saved-game transfer: moves `bytes` bytes to or from the saved game; 0 on success.
typedef int (*WaxIoFunc)(void* data, uint32_t bytes);
int Wax_SaveInstance(WaxIoFunc io, WaxInstance* instance);
int Wax_RestoreInstance(WaxIoFunc io, WaxInstance** out);

// An actor's costume instance of either kind (a sprite, or a 3D object for ACTOR_REP_3DO) as
// the actor module frees, saves and restores it; a restored sprite runs its owner's logic.
void Wax_FreeActorInstance(uint32_t kind, void* instance);
int Wax_SaveActorInstance(uint32_t kind, void* instance, SysWriteFunc write);
void* Wax_RestoreActorInstance(uint32_t kind, uintptr_t resource, Actor* owner, SysReadFunc read);
