// The contract between the game and a level-editor library ("dueditor.dll"): the five entry
// names it exports, the request codes of the game's callback and every record that crosses
// the boundary. Both sides include this header.
//
// The sector and wall records hold no addresses and keep their byte layout. The records that
// hand the other side a buffer carry pointer-sized slots in their original order; objects of
// the world are named by their level ids or numbers, never by address.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr const char* EDITOR_LIBRARY = "dueditor.dll";
constexpr const char* EDITOR_ENTRY_WAKE_UP = "WakeUpDLL";
constexpr const char* EDITOR_ENTRY_UPDATE_POSITION = "UpdatePosition";
constexpr const char* EDITOR_ENTRY_TO_TOP = "EditorToTop";
constexpr const char* EDITOR_ENTRY_KILL_OFF = "KillOffDLL";
constexpr const char* EDITOR_ENTRY_POST_KEY = "PostKey";

// The request callback: the code in the low 16 bits of the first argument, a record's address
// or a value as the second. Results that are addresses need the full width.
typedef uintptr_t (*EditorRequestFunc)(uint32_t code, uintptr_t argument);

enum EditorRequest : uint32_t
{
    EDITOR_REQ_CLOSED = 1000,
    EDITOR_REQ_TEXTURE_LIST = 1010,
    EDITOR_REQ_FREE_TEXTURE_LIST = 1020,
    EDITOR_REQ_GET_SECTOR = 2000,
    EDITOR_REQ_VIEW_SECTOR = 2020,
    EDITOR_REQ_GET_WALL = 2100,
    EDITOR_REQ_SET_WALL = 2110,
    EDITOR_REQ_PALETTE = 2200,
    EDITOR_REQ_SET_SECTOR = 3000,
    EDITOR_REQ_LEVEL_NAME = 3010,
    EDITOR_REQ_RESOURCE_STATS = 4000,
    EDITOR_REQ_GET_OBJECT = 5000,
};

struct EditorPlane
{
    int32_t texture; // index into the level's texture table, -1 for none
    float height;    // not written for an overlay
    float offsetX;
    float offsetZ;
    uint16_t angle;
    uint16_t unused;
};
static_assert(sizeof(EditorPlane) == 20);

struct EditorSlopeRef
{
    uint32_t hingeSectorId;
    uint32_t hingeWallId;
    uint32_t angle; // the signed 16-bit angle, widened
};

struct EditorSectorRecord
{
    uint32_t size; // 296
    uint32_t byIndex;
    uint32_t sectorId; // 0xFFFFFFFF: the sector of the current view (lookups)
    char name[80];
    uint16_t ambient;
    uint16_t unused0;
    float friction;
    float gravity;
    uint32_t flags;
    uint32_t flags2;
    uint32_t zero;
    EditorPlane ceiling;
    EditorPlane ceilingOverlay;
    uint16_t one;
    uint16_t unused1;
    EditorPlane floor;
    EditorPlane floorOverlay;
    EditorSlopeRef floorSlope;
    EditorSlopeRef ceilingSlope;
    char floorSound[40];
    float elasticity;
    uint32_t unused2;
    double velocity[3];
};
static_assert(sizeof(EditorSectorRecord) == 296);
static_assert(offsetof(EditorSectorRecord, ambient) == 92);
static_assert(offsetof(EditorSectorRecord, ceiling) == 116);
static_assert(offsetof(EditorSectorRecord, ceilingOverlay) == 136);
static_assert(offsetof(EditorSectorRecord, one) == 156);
static_assert(offsetof(EditorSectorRecord, floor) == 160);
static_assert(offsetof(EditorSectorRecord, floorOverlay) == 180);
static_assert(offsetof(EditorSectorRecord, floorSlope) == 200);
static_assert(offsetof(EditorSectorRecord, ceilingSlope) == 212);
static_assert(offsetof(EditorSectorRecord, floorSound) == 224);
static_assert(offsetof(EditorSectorRecord, elasticity) == 264);
static_assert(offsetof(EditorSectorRecord, velocity) == 272);

struct EditorWallTexture
{
    int32_t texture; // -1 for none
    uint32_t unused0;
    float offsetX;
    float offsetY;
    uint32_t unused1;
};

// The four texture groups in the order top, middle, bottom, overlay.
constexpr int EDITOR_WALL_TEXTURES = 4;
struct EditorWallRecord
{
    uint32_t size; // 112
    uint32_t wallId;
    uint32_t unused;
    EditorWallTexture textures[EDITOR_WALL_TEXTURES];
    uint32_t flags;
    uint32_t flags2;
    uint32_t adjoined;
    float adjoinFloor; // only when adjoined
    float adjoinCeiling;
};
static_assert(sizeof(EditorWallRecord) == 112);
static_assert(offsetof(EditorWallRecord, flags) == 92);

struct EditorWallQuery
{
    uint32_t byIndex;
    uint32_t sector; // index or id; after a lookup by index the sector's id
    uint32_t wall;   // index within the sector or id
    EditorWallRecord* record;
};

enum EditorPaletteKind : uint32_t
{
    EDITOR_PALETTE = 0,
    EDITOR_COLOUR_MAP_ROW = 1,
    EDITOR_SHADE_ROW = 2,
};
struct EditorPaletteRequest
{
    uint32_t kind;
    uint32_t row;
    uint8_t* rowOut;     // 256 bytes (kinds 1 and 2)
    uint8_t* paletteOut; // 1024 bytes: red, green, blue, 0 per entry (kind 0)
};

// A texture list ends with an entry whose fields are all zero.
struct EditorTextureEntry
{
    uint16_t width;
    uint16_t height;
    char* name; // 80 bytes
};

struct EditorObjectQuery
{
    uint32_t actorNumber; // input: the actor's number
    uint16_t yaw;
    uint16_t unused;
    float x;
    float z;
    uint32_t kind; // 1 sprite, 2 3D object
};
static_assert(sizeof(EditorObjectQuery) == 20);

struct EditorWallSegment
{
    uint32_t wallId;
    float x1, z1;
    float x2, z2;
};
static_assert(sizeof(EditorWallSegment) == 20);

struct EditorObjectEntry
{
    uint16_t yaw;
    uint16_t unused0;
    float x;
    float z;
    uint32_t kind;
    uint32_t unused1;
};
static_assert(sizeof(EditorObjectEntry) == 20);

constexpr uint32_t EDITOR_MAX_WALLS = 200;
constexpr uint32_t EDITOR_MAX_OBJECTS = 100;
constexpr int EDITOR_RENDER_STATS = 9;

struct EditorPosition
{
    float x;
    float z;
    uint16_t yaw; // low 14 bits
    uint32_t sectorId;
    uint16_t sectorIndex;
    uint32_t wallCount;
    EditorWallSegment* walls;
    uint32_t objectCount;
    EditorObjectEntry* objects;
    uint32_t renderStats[EDITOR_RENDER_STATS];
};

// The entries' signatures.
typedef uint32_t (*EditorWakeUpFunc)(EditorRequestFunc request);
typedef void (*EditorUpdatePositionFunc)(const EditorPosition* position);
typedef void (*EditorToTopFunc)(void);
typedef void (*EditorKillOffFunc)(uint32_t* done);
typedef void (*EditorPostKeyFunc)(uint32_t key);
