/*
 * Keeps the walls of a sector consistent with their corners, their neighbours and the actors
 * beside them. When a corner moves, the shared path recomputes the cached direction of the walls
 * meeting there, pushes actors and records the change. The portal code runs in two steps: the
 * adjoin type is worked out first, and the part heights then read its bits. The segment test and
 * the blocked-wall search leave their results in module globals, which separate getters read
 * later. Saving and restoring use a single transfer routine, and a restore touches the live wall
 * only once the whole record has been checked.
 */
#include "db/src/wall.h"

#include "util/src/shellstate.h"

#include <cmath>
#include <cstring>

#include "db/src/actor.h"
#include "db/src/dbchanges.h"
#include "db/src/collide.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "eng/src/db/etexture.h"
#include "eng/src/db/polycache.h"
#include "contracts/bytes.h"
#include "util/src/module.h"

namespace
{
constexpr const char* WALL_SOURCE = "c:\\proj\\db\\src\\wall";
// Heights closer than this count as equal when Wall_ComputeAdjoin compares two sectors.
constexpr float WALL_SNAP = 0.0001f;
constexpr uint32_t WALL_EVENT_CODE_SHATTER = 8192;
constexpr uint32_t WALL_SHOT_CODE = 257;

ModuleLife wall_life{"Wall", "Wall"};
// Zero while the module is not started; Wall_AddDeleteCallback then refuses and Wall_Free skips
// the callbacks.
ListId wall_deleteCallbacks = 0;

// Set together by wall_PushActors and held until Wall_ClearBlocked or the next blocked wall. A
// caller that wants the outcome of one particular move must clear them first.
Actor* wall_blockingActor = nullptr;
Wall* wall_blockedWall = nullptr;

// The last successful segment crossing.
float wall_crossS = 0.0f;
// Starts at 1 so that Wall_GetCrossPoint, called before any crossing was found, divides by 1 and
// gives (0, 0).
float wall_crossD = 1.0f;
float wall_crossX1 = 0.0f;
float wall_crossZ1 = 0.0f;
float wall_crossDX = 0.0f;
float wall_crossDZ = 0.0f;

#define WALL_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) wall_life.services->Fatal(#cond, WALL_SOURCE, __LINE__);                      \
    } while (0)
// The id is derived from the wall's own address: a record at an address ending in 0x1234 carries
// 0x11234. A wall copied elsewhere in memory therefore fails this check until its id is set again.
// An id is at least 0x10000, so the 0 left by Wall_Free never matches.
#define WALL_CHECK_ID(wall)                                                                        \
    do {                                                                                           \
        if (Wall_IdentityOf(wall) != (wall)->id)                                                   \
            wall_life.services->Fatal("(((INT)(pWall) & 0xffff) + 0x00010000) == ((pWall)->id)",   \
                                      WALL_SOURCE, __LINE__);                                      \
    } while (0)

// A float whose bits are at most 0x80000000 (zero or positive, -0.0 included) counts as
// non-negative, so the end point is then the larger.
bool wall_NonNegative(float v)
{
    // Compares the raw bits: -1.0f is 0xBF800000, above the limit, while -0.0f is exactly
    // 0x80000000 and passes.
    uint32_t bits;
    memcpy(&bits, &v, sizeof(bits));
    return bits <= 0x80000000u;
}

// Length, direction and angle are cached values derived from the two corners, so this has to run
// after every corner change. A stale length or direction would also be saved, and wall_EdgeFits
// would then reject the record on restore.
void wall_UpdateDirection(Wall* wall)
{
    const float dx = wall->pV2->x - wall->pV1->x;
    const float dz = wall->pV2->z - wall->pV1->z;
    wall->length = Math_Normalize2D(dx, dz, &wall->dirX, &wall->dirZ);
    wall->angle = Math_ArcTan2(dx, dz);
    wall->flags2 |= WALL_FLAG2_CHANGED;
}

// The actors of the wall's sector that the moved wall now touches; the first that blocks is kept.
int wall_PushActors(Wall* wall)
{
    // The filter and the hit function share wall_PushTest, so both sort actors by the same rule;
    // the hit function additionally posts an event to vermin.
    CollideQuery query;
    Collide_InitQuery(&query);
    query.pfnActorFilter = wall_PushTest;
    query.pfnActorHit = wall_CrushTest;
    if (Collide_TestSectorActors(wall, &query) && query.kind == COLLIDE_KIND_ACTOR)
    {
        wall_blockingActor = query.pHitActor;
        wall_blockedWall = wall;
        return 1;
    }
    return 0;
}

void wall_RecordVertices(Wall* wall)
{
    DBChanges_RecordWallVertices(wall);
}

// The chain is closed, so wall 0 is preceded by the last one: with 4 walls, index 0 gives wall 3
// and index 2 gives wall 1. In a sector of a single wall the result is the wall itself, which
// wall_AfterVertexMoved has to exclude. An index outside the array gives null.
Wall* wall_Previous(Wall* wall)
{
    Sector* sector = wall->pSector;
    if (!sector || sector->numWalls <= 0) return nullptr;
    const int32_t i = wall->index > 0 ? wall->index - 1 : sector->numWalls - 1;
    if (i < 0 || i >= sector->numWalls) return nullptr;
    return &sector->paWalls[i];
}

// The vertex moved: the wall and the wall before it in the chain (which ends at that vertex) get
// their direction again and push the actors they now touch.
int wall_AfterVertexMoved(Wall* wall, bool previousShares)
{
    // A blocked result does not undo the move. The corner stays where the caller put it, and both
    // walls are still updated and recorded; the 1 only reports that an actor was in the way.
    int blocked = 0;
    // Bit 0 is SECTOR_CHANGED.
    if (wall->pSector) wall->pSector->flags2 |= 1;
    wall_UpdateDirection(wall);
    blocked |= wall_PushActors(wall);
    wall_RecordVertices(wall);
    Wall* previous = wall_Previous(wall);
    // If the wall before it in the array does not end at the moved corner, its geometry did not
    // change and it is left alone.
    if (previous && previous != wall && previousShares)
    {
        wall_UpdateDirection(previous);
        blocked |= wall_PushActors(previous);
        wall_RecordVertices(previous);
    }
    // The 3D card's cached plane triangulation of the sector is stale.
    if (Shell_3DInUse() && wall->pSector) Planes_InvalidateSector(wall->pSector);
    return blocked;
}

bool wall_IsClass(Actor* actor, uint32_t bits)
{
    return (actor->logicClass & bits) != 0;
}

// The far side a hit at `height` above the own floor reaches.
Wall* wall_FarSide(Wall* wall, float height)
{
    // Only a wall with a second, lower neighbour needs the height. With the own floor at 2 and the
    // upper neighbour's floor at 4, a height of 3 reaches 5 and gives pMirror, while a height of 1
    // reaches 3 and gives pDMirror. A hit exactly at the upper floor counts as the upper side. The
    // result is null for a wall with no mirror.
    if (wall->pDMirror || wall->pDAdjoin)
    {
        const Sector* own = wall->pSector;
        if (wall->pAdjoin && own && own->floorY + height >= wall->pAdjoin->floorY)
            return wall->pMirror;
        return wall->pDMirror;
    }
    return wall->pMirror;
}

// The Texture pointer stored in a wall is really a memory handle and must be locked before its
// fields are read. The size is copied out before the unlock, because the locked pointer should not
// be used afterwards. A null handle, missing services or a failed lock gives 0.
int wall_TextureSize(const Texture* slot, bool width)
{
    SystemServices* services = wall_life.services;
    if (!slot || !services) return 0;
    auto handle = reinterpret_cast<MHANDLE>(const_cast<Texture*>(slot));
    const auto* texture = static_cast<const Texture*>(services->HandleLock(handle));
    if (!texture) return 0;
    const int size = width ? texture->width : texture->height;
    services->HandleUnlock(handle);
    return size;
}
float wall_TextureWidth(const Texture* texture)
{
    return static_cast<float>(wall_TextureSize(texture, true));
}
float wall_TextureHeight(const Texture* texture)
{
    return static_cast<float>(wall_TextureSize(texture, false));
}

// Save-record helpers over the one io function: values go out as little-endian words, and on
// restore come back from them. A failed transfer sticks.
struct WallIo
{
    DbIoFunc io = nullptr;
    bool restoring = false;
    int error = 0;

    void Bytes(uint8_t* b, uint32_t n)
    {
        // After the first failure no further io call is made, so callers can run a whole sequence
        // and test `error` once at the end.
        if (error) return;
        if (io(b, n) != 0) error = 1;
    }
    void U32(uint32_t& v)
    {
        uint8_t b[4];
        Bytes_PutU32(b, v);
        Bytes(b, 4);
        // The value is replaced only after a successful read; on a failure the variable keeps what
        // it held.
        if (restoring && !error) v = Bytes_GetU32(b);
    }
    void F32(float& v)
    {
        uint32_t bits;
        memcpy(&bits, &v, 4);
        U32(bits);
        if (restoring && !error) memcpy(&v, &bits, 4);
    }
    void U16(uint16_t& v)
    {
        uint8_t b[2];
        Bytes_PutU16(b, v);
        Bytes(b, 2);
        if (restoring && !error) v = Bytes_GetU16(b);
    }
    // A presence byte, then the index when present.
    bool Ref(bool present, uint32_t& index)
    {
        // On restore this byte is overwritten by the one read, so the result tells what the record
        // holds, not what the wall had. An absent reference has no index after it, which makes
        // records vary in length.
        uint8_t b = present ? 1 : 0;
        Bytes(&b, 1);
        if (error) return false;
        // A presence byte other than 0 or 1 means the record is out of step or damaged, and the
        // restore fails.
        if (b > 1) error = 1;
        if (b == 1) U32(index);
        return b == 1;
    }
};

// Checks the length and direction that were read against the corners. For corners 3 and 4 apart
// the edge is 5 and the tolerance 0.01 * 6 = 0.06, so a length of 5.05 fits and 5.1 does not.
bool wall_EdgeFits(const SectorVertex& a, const SectorVertex& b, const Wall* wall)
{
    const double dx = double(b.x) - a.x, dz = double(b.z) - a.z;
    const double edge = std::sqrt(dx * dx + dz * dz);
    const double dir = std::sqrt(double(wall->dirX) * wall->dirX + double(wall->dirZ) * wall->dirZ);
    // Needed before the comparison below: a NaN length would make that comparison false and so
    // slip through.
    if (!std::isfinite(wall->length) || !std::isfinite(dir)) return false;
    if (std::fabs(edge - wall->length) > 0.01 * (1.0 + edge)) return false;
    // A wall of no length has no direction to check.
    return edge < 1.0e-6 || std::fabs(dir - 1.0) < 0.01;
}

// Subtracting the pointers gives an element index, provided v points into the sector's own array.
// A null pointer also gives 0, the same as the first corner.
uint32_t wall_VertexIndex(const Sector* sector, const SectorVertex* v)
{
    if (!sector || !v || !sector->paVertices) return 0;
    return static_cast<uint32_t>(v - sector->paVertices);
}
uint32_t wall_ViewVertexIndex(const Sector* sector, const SectorVertex* v)
{
    if (!sector || !v || !sector->paViewVertices) return 0;
    return static_cast<uint32_t>(v - sector->paViewVertices);
}
} // namespace

// ---- lifecycle ----

MODULE_LIFE_INIT_TERM(Wall, wall_life, Wall_SysStartup, Wall_SysShutdown, Wall_SysSave,
                      Wall_SysRestore, Wall_SysPause, Wall_SysResume)

int Wall_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(wall_life)) return 1;
    wall_deleteCallbacks = List_Create(sizeof(WallDeleteCallback), 10);
    // If the list could not be created, the startup is ended as failed.
    return ModuleLife_EndStartup(wall_life, wall_deleteCallbacks != 0);
}

void Wall_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(wall_life)) return;
    if (wall_deleteCallbacks) List_Destroy(wall_deleteCallbacks);
    wall_deleteCallbacks = 0;
}

int Wall_SysSave(SysWriteFunc write)
{
    // The module has no state of its own to save, only an empty tagged block that Wall_SysRestore
    // expects under the same tag. The walls themselves go through Wall_Save.
    wall_life.services->LogStatus("Saving: Wall System");
    ModuleLife_WriteEmptyBlock(write, "WalB");
    wall_life.services->LogStatus("(Success)\n");
    return 0;
}

int Wall_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(wall_life, read, "WalB");
}

int Wall_SysPause(void)
{
    return 0;
}

void Wall_SysResume(void) {}

int Wall_AddDeleteCallback(WallDeleteCallback function)
{
    if (!wall_deleteCallbacks) return 1;
    auto* slot = static_cast<WallDeleteCallback*>(List_AddItem(wall_deleteCallbacks));
    if (!slot) return 1;
    *slot = function;
    return 0;
}

int Wall_Init(Wall* wall)
{
    // Clears everything, including the corner and sector pointers, so the caller fills the wall in
    // after this call, not before.
    memset(wall, 0, sizeof(*wall));
    wall->id = Wall_IdentityOf(wall);
    wall->flags2 = WALL_FLAG2_CHANGED;
    return 0;
}

void Wall_Free(Wall* wall)
{
    // An id of 0 marks a wall already released, so a second call does nothing and the callbacks
    // run once per wall.
    if (!wall || wall->id == 0) return;
    if (wall_deleteCallbacks)
    {
        // The callbacks run while the id is still valid, so they can pass the wall to functions
        // that check it. The memory of the wall stays with its owner.
        for (auto* f = static_cast<WallDeleteCallback*>(List_First(wall_deleteCallbacks)); f;
             f = static_cast<WallDeleteCallback*>(List_Next(wall_deleteCallbacks)))
            (*f)(wall);
    }
    wall->id = 0;
}

// ---- save record ----

namespace
{
// Serves both directions, so the order of the calls below is the record format. Adding, removing
// or moving one makes existing saved records unreadable.
int wall_Transfer(WallIo& io, Sector* sector, Wall* wall, const SectorArray* level)
{
    const bool restoring = io.restoring;
    for (int part = 0; part < 4; ++part)
    {
        io.F32(wall->offsetX[part]);
        io.F32(wall->offsetY[part]);
    }
    io.F32(wall->topHeight);
    io.F32(wall->midHeight);
    io.F32(wall->botHeight);
    io.F32(wall->dirX);
    io.F32(wall->dirZ);
    io.U16(wall->angle);
    io.F32(wall->length);
    uint32_t light = static_cast<uint32_t>(wall->light);
    io.U32(light);
    wall->light = static_cast<int32_t>(light);

    // References are sector indices in the level and wall indices in the named sector.
    uint32_t adjoin = wall->pAdjoin ? static_cast<uint32_t>(wall->pAdjoin->index) : 0;
    // A mirror is stored as a wall index inside the adjoining sector, so it means nothing without
    // the adjoin reference saved just before it.
    const bool hasAdjoin = io.Ref(wall->pAdjoin != nullptr, adjoin);
    uint32_t mirror = wall->pMirror ? static_cast<uint32_t>(wall->pMirror->index) : 0;
    const bool hasMirror = io.Ref(wall->pMirror != nullptr, mirror);
    uint32_t dadjoin = wall->pDAdjoin ? static_cast<uint32_t>(wall->pDAdjoin->index) : 0;
    const bool hasDAdjoin = io.Ref(wall->pDAdjoin != nullptr, dadjoin);
    uint32_t dmirror = wall->pDMirror ? static_cast<uint32_t>(wall->pDMirror->index) : 0;
    const bool hasDMirror = io.Ref(wall->pDMirror != nullptr, dmirror);

    io.U32(wall->adjoinType);
    uint32_t v1 = wall_VertexIndex(sector, wall->pV1);
    uint32_t v2 = wall_VertexIndex(sector, wall->pV2);
    // Kept because the next two calls overwrite v1 and v2 on restore, and the check further down
    // needs the corners the wall had in the loaded level.
    const uint32_t levelV1 = v1, levelV2 = v2;
    io.U32(v1);
    io.U32(v2);
    uint32_t own = wall->pSector ? static_cast<uint32_t>(wall->pSector->index) : 0;
    const bool hasOwn = io.Ref(wall->pSector != nullptr, own);
    io.U32(wall->extra);
    io.F32(wall->origX);
    io.F32(wall->origZ);
    uint32_t vv1 = wall_ViewVertexIndex(sector, wall->pViewV1);
    uint32_t vv2 = wall_ViewVertexIndex(sector, wall->pViewV2);
    io.U32(vv1);
    io.U32(vv2);
    // Nothing read above may be used as an index until the whole transfer is known to have
    // succeeded.
    if (io.error) return 1;
    if (!restoring) return 0;

    // Every index must name something of the loaded level.
    const int32_t sectors = level ? level->count : 0;
    Sector* array = level ? level->sectors : nullptr;
    auto sectorAt = [&](bool present, uint32_t i, Sector** out) -> bool
    {
        *out = nullptr;
        if (!present) return true;
        // With no level given the array is null, so any reference that is present makes the
        // restore fail.
        if (!array || i >= static_cast<uint32_t>(sectors)) return false;
        *out = &array[i];
        return true;
    };
    auto wallAt = [&](bool present, uint32_t i, Sector* in, Wall** out) -> bool
    {
        *out = nullptr;
        if (!present) return true;
        // `in` is the adjoining sector just resolved; a record with a mirror but no adjoin is
        // rejected here.
        if (!in || i >= static_cast<uint32_t>(in->numWalls)) return false;
        *out = &in->paWalls[i];
        return true;
    };
    Sector* pAdjoin;
    Sector* pDAdjoin;
    Sector* pOwn;
    Wall* pMirror;
    Wall* pDMirror;
    if (!sectorAt(hasAdjoin, adjoin, &pAdjoin) || !sectorAt(hasDAdjoin, dadjoin, &pDAdjoin) ||
        !sectorAt(hasOwn, own, &pOwn) || !wallAt(hasMirror, mirror, pAdjoin, &pMirror) ||
        !wallAt(hasDMirror, dmirror, pDAdjoin, &pDMirror))
        return 1;
    const uint32_t vertices = sector ? static_cast<uint32_t>(sector->numVertices) : 0;
    // A null sector counts as having no vertices, so every index fails here and the code below can
    // use the sector without testing it. View corners are held to the same count as the level
    // corners.
    if (v1 >= vertices || v2 >= vertices || vv1 >= vertices || vv2 >= vertices) return 1;
    // Walls move by their corners, never onto others: the edge is the level's wall, and the
    // length and direction read must fit its corners.
    if (wall->pV1 && wall->pV2 && (v1 != levelV1 || v2 != levelV2)) return 1;
    // Compares against the sector's present corners, so the saved corner positions must be back in
    // place before the walls are restored.
    if (!wall_EdgeFits(sector->paVertices[v1], sector->paVertices[v2], wall)) return 1;
    // The references are assigned only after the last check has passed.
    wall->pAdjoin = pAdjoin;
    wall->pMirror = pMirror;
    wall->pDAdjoin = pDAdjoin;
    wall->pDMirror = pDMirror;
    wall->pSector = pOwn;
    wall->pV1 = &sector->paVertices[v1];
    wall->pV2 = &sector->paVertices[v2];
    wall->pViewV1 = sector->paViewVertices ? &sector->paViewVertices[vv1] : nullptr;
    wall->pViewV2 = sector->paViewVertices ? &sector->paViewVertices[vv2] : nullptr;
    wall->flags2 |= WALL_FLAG2_CHANGED;
    return 0;
}
} // namespace

int Wall_Save(DbIoFunc write, Sector* sector, Wall* wall)
{
    WALL_CHECK_ID(wall);
    WallIo io;
    io.io = write;
    return wall_Transfer(io, sector, wall, nullptr);
}

int Wall_Restore(DbIoFunc read, Sector* sector, Wall* wall, const SectorArray* level)
{
    WALL_CHECK_ID(wall);
    // Read into a copy, so a record that does not fit the level changes nothing.
    Wall copy = *wall;
    WallIo io;
    io.io = read;
    io.restoring = true;
    if (wall_Transfer(io, sector, &copy, level) != 0) return 1;
    copy.id = wall->id;
    *wall = copy;
    return 0;
}

// ---- portal opening and part heights ----

void Wall_ComputeAdjoin(Wall* wall)
{
    WALL_CHECK(wall != nullptr);
    WALL_CHECK_ID(wall);
    // A solid wall has no opening, so its type is 0 and no heights are compared.
    if (!wall->pAdjoin && !wall->pDAdjoin)
    {
        wall->adjoinType = 0;
        wall->flags2 |= WALL_FLAG2_CHANGED;
        return;
    }
    // With two neighbours, pMirror leads to the upper sector and pDMirror to the lower one. The
    // ceiling is compared with the upper sector and the floor with the lower.
    const bool isDouble = wall->pDAdjoin != nullptr;
    const char* check = "pMirror != ((void *)0)";
    if (!wall->pMirror) wall_life.services->Fatal(check, WALL_SOURCE, __LINE__);
    if (isDouble && !wall->pDMirror)
        wall_life.services->Fatal("pDMirror != ((void *)0)", WALL_SOURCE, __LINE__);

    Sector* own = wall->pSector;
    Sector* other = wall->pMirror->pSector;
    Sector* low = isDouble ? wall->pDMirror->pSector : nullptr;
    const float lx = wall->pV1->x, lz = wall->pV1->z;
    const float rx = wall->pV2->x, rz = wall->pV2->z;

    // Heights are taken at both ends of the wall because sloped planes can differ along it.
    const float cL = Sector_CeilingAt(own, lx, lz);
    const float cR = Sector_CeilingAt(own, rx, rz);
    const float fL = Sector_FloorAt(own, lx, lz);
    const float fR = Sector_FloorAt(own, rx, rz);
    float cML = Sector_CeilingAt(other, lx, lz);
    float cMR = Sector_CeilingAt(other, rx, rz);
    Sector* floorOther = isDouble ? low : other;
    float fML = Sector_FloorAt(floorOther, lx, lz);
    float fMR = Sector_FloorAt(floorOther, rx, rz);

    // Without this, rounding in the plane heights would create a sliver of a part: 10 against
    // 9.99995 becomes equal and yields no top.
    if (std::fabs(cL - cML) < WALL_SNAP) cML = cL;
    if (std::fabs(cR - cMR) < WALL_SNAP) cMR = cR;
    if (std::fabs(fL - fML) < WALL_SNAP) fML = fL;
    if (std::fabs(fR - fMR) < WALL_SNAP) fMR = fR;

    uint32_t type = isDouble ? WALL_ADJOIN_DOUBLE : 0;
    auto invalid = [&](const char* line, float a, float b, float c, float d)
    {
        // A bad layout is only logged; the type is still stored, without the bit for the part in
        // question.
        wall_life.services->LogError("Wall:  invalid adjoin type on wall %x in sector %x\n",
                                     wall->levelId, own ? own->levelId : 0u);
        wall_life.services->LogError(line, static_cast<double>(a), static_cast<double>(b),
                                     static_cast<double>(c), static_cast<double>(d));
    };
    // A top part exists when the own ceiling is higher at one end and not lower at the other. Own
    // 10 and 10 against 8 and 10 gives a top. Against 8 and 12 the two ceilings cross along the
    // wall, which no single part can show, so it is reported. The floors below follow the same
    // rule with the comparisons reversed.
    if ((cL >= cML && cR > cMR) || (cL > cML && cR >= cMR))
        type |= WALL_ADJOIN_TOP;
    else if ((cL > cML && cR < cMR) || (cL < cML && cR > cMR))
        invalid("       cLeft = %f\tcMirrorLeft = %f\tcRight = %f\tcMirrorRight = %f\n", cL, cML,
                cR, cMR);
    if ((fL <= fML && fR < fMR) || (fL < fML && fR <= fMR))
        type |= WALL_ADJOIN_BOTTOM;
    else if ((fL < fML && fR > fMR) || (fL > fML && fR < fMR))
        invalid("       fLeft = %f\tfMirrorLeft = %f\tfRight = %f\tfMirrorRight = %f\n", fL, fML,
                fR, fMR);
    wall->adjoinType = type;
    wall->flags2 |= WALL_FLAG2_CHANGED;
}

int Wall_TextureWidth(const Texture* texture)
{
    return wall_TextureSize(texture, true);
}

int Wall_TextureHeight(const Texture* texture)
{
    return wall_TextureSize(texture, false);
}

// Reads adjoinType, so Wall_ComputeAdjoin must have run since the last height change. Heights come
// out in texels, 8 to a world unit, and use the flat floor and ceiling values, not the slopes. A
// part whose bit is not set keeps its old height.
void Wall_ComputeTextureHeights(Wall* wall)
{
    WALL_CHECK(wall != nullptr);
    WALL_CHECK_ID(wall);
    const Sector* own = wall->pSector;
    if (!own) return;
    const Sector* adj = wall->pAdjoin;
    const Sector* low = wall->pDAdjoin;
    const uint32_t t = wall->adjoinType;
    if (low && adj)
    {
        if (t & WALL_ADJOIN_TOP) wall->topHeight = (own->ceilingY - adj->ceilingY) * 8.0f;
        if (t & WALL_ADJOIN_BOTTOM) wall->botHeight = (low->floorY - own->floorY) * 8.0f;
        // With two neighbours the middle part is the solid band between the lower sector's ceiling
        // and the upper sector's floor.
        wall->midHeight = (adj->floorY - low->ceilingY) * 8.0f;
    }
    else if (adj)
    {
        if (t & WALL_ADJOIN_TOP) wall->topHeight = (own->ceilingY - adj->ceilingY) * 8.0f;
        if (t & WALL_ADJOIN_BOTTOM) wall->botHeight = (adj->floorY - own->floorY) * 8.0f;
        if (wall->pMid)
        {
            // The middle texture fills the opening, from the lower ceiling to the higher floor.
            // For an own sector from 0 to 20 and a neighbour from 4 to 17, the top is 24, the
            // bottom 32 and the middle (17 - 4) * 8 = 104.
            const float top = (t & WALL_ADJOIN_TOP) ? adj->ceilingY : own->ceilingY;
            const float bottom = (t & WALL_ADJOIN_BOTTOM) ? adj->floorY : own->floorY;
            wall->midHeight = (top - bottom) * 8.0f;
        }
    }
    else
        wall->midHeight = (own->ceilingY - own->floorY) * 8.0f;
    wall->flags2 |= WALL_FLAG2_CHANGED;
}

// ---- segment crossing ----

int Wall_SegmentCross(float x1, float x2, float z1, float z2, Wall* wall)
{
    // Note the parameter order: both x values come first, then both z values. Bounding boxes
    // reject most misses cheaply; the rest are solved as two lines, where s / d is the fraction
    // along the segment and u / d the fraction along the wall.
    const float ax = wall->pV1->x, az = wall->pV1->z;
    const float bx = wall->pV2->x, bz = wall->pV2->z;

    const bool wallXUp = wall_NonNegative(bx - ax);
    const float wallMaxX = wallXUp ? bx : ax, wallMinX = wallXUp ? ax : bx;
    const bool segXUp = wall_NonNegative(x2 - x1);
    const float segMaxX = segXUp ? x2 : x1, segMinX = segXUp ? x1 : x2;
    if (wallMaxX < segMinX || wallMinX > segMaxX) return 0;
    const bool wallZUp = wall_NonNegative(bz - az);
    const float wallMaxZ = wallZUp ? bz : az, wallMinZ = wallZUp ? az : bz;
    const bool segZUp = wall_NonNegative(z2 - z1);
    const float segMaxZ = segZUp ? z2 : z1, segMinZ = segZUp ? z1 : z2;
    if (wallMaxZ < segMinZ || wallMinZ > segMaxZ) return 0;

    const float dx = x2 - x1, dz = z2 - z1;
    const float s = (az - bz) * (x1 - ax) - (z1 - az) * (ax - bx);
    const float u = (z1 - az) * dx - dz * (x1 - ax);
    const float d = dz * (ax - bx) - (az - bz) * dx;
    // Zero means the lines are parallel or one of them has no length. A segment lying along the
    // wall therefore does not count as crossing it.
    if (d == 0.0f) return 0;
    // Both fractions must lie from 0 to 1, ends included. Comparing against d by its sign does
    // this without a division.
    if (d > 0.0f)
    {
        if (s < 0.0f || s > d || u < 0.0f || u > d) return 0;
    }
    else if (s > 0.0f || s < d || u > 0.0f || u < d)
        return 0;
    // Stored only on success, so a later miss leaves the previous crossing readable.
    wall_crossS = s;
    wall_crossD = d;
    wall_crossX1 = x1;
    wall_crossZ1 = z1;
    wall_crossDX = dx;
    wall_crossDZ = dz;
    return 1;
}

// Valid for the last successful Wall_SegmentCross, whichever wall it was for. For the segment (0,
// 0) to (4, 0) and a wall from (1, -1) to (1, 1), s is 2 and d is 8, so x is 0 + 4 * 2 / 8 = 1 and
// z is 0.
void Wall_GetCrossPoint(float* x, float* z)
{
    *x = wall_crossX1 + wall_crossDX * wall_crossS / wall_crossD;
    *z = wall_crossZ1 + wall_crossDZ * wall_crossS / wall_crossD;
}

// Here y is a world height, unlike the height above the own floor that Wall_Hit passes on. The
// upper neighbour wins when y is exactly at its floor, and a solid wall gives null.
Sector* Wall_GetSectorAtHeight(Wall* wall, float y)
{
    if (!wall->pDAdjoin) return wall->pAdjoin;
    if (wall->pAdjoin && y >= wall->pAdjoin->floorY) return wall->pAdjoin;
    return wall->pDAdjoin;
}

// ---- moving walls ----

int Wall_Rotate(Wall* wall, float sine, float cosine, float cx, float cz)
{
    WALL_CHECK_ID(wall);
    // Starts from the stored original corner, not the present one, so the angle is the total turn
    // and repeated calls do not pile up rounding errors. An original (3, 0) about (1, 0) with sine
    // 1 and cosine 0 lands on (1, 2). Only the first corner is moved.
    const float ox = wall->origX - cx, oz = wall->origZ - cz;
    wall->pV1->x = cosine * ox - sine * oz + cx;
    wall->pV1->z = sine * ox + cosine * oz + cz;
    return wall_AfterVertexMoved(wall, true);
}

int Wall_Move(Wall* wall, float dx, float dz)
{
    WALL_CHECK_ID(wall);
    Wall* previous = wall_Previous(wall);
    // Compares positions, so it has to be done before the corner is shifted.
    const bool shares = previous && previous->pV2 && previous->pV2->x == wall->pV1->x &&
                        previous->pV2->z == wall->pV1->z;
    // Adds to the present position and leaves origX and origZ alone, so a later Wall_Rotate starts
    // from the original corner and drops this shift.
    wall->pV1->x += dx;
    wall->pV1->z += dz;
    return wall_AfterVertexMoved(wall, shares);
}

int wall_PushTest(Actor* actor, CollideQuery*)
{
    // Projectiles, items, corpses and actors that do not collide get 1, the others 2.
    if ((actor->flags & ACTOR_NO_COLLIDE) ||
        wall_IsClass(actor, LOGIC_PROJECTILE | LOGIC_ITEM | LOGIC_CORPSE))
        return 1;
    return 2;
}

int wall_CrushTest(Actor* actor, CollideQuery* query)
{
    const int result = wall_PushTest(actor, query);
    // Vermin are sent the event but still return 2, like any other actor that is not exempt.
    if (result == 2 && wall_IsClass(actor, LOGIC_VERMIN))
        DB_PostEvent(actor, nullptr, 102, 0, 0, 0);
    return result;
}

Actor* Wall_GetBlockingActor(void)
{
    return wall_blockingActor;
}

Wall* Wall_GetBlockedWall(void)
{
    return wall_blockedWall;
}

void Wall_ClearBlocked(void)
{
    wall_blockingActor = nullptr;
    wall_blockedWall = nullptr;
}

// ---- hits ----

void Wall_Hit(Wall* wall, void* object, uint32_t code, uint32_t argument, float along, float height)
{
    // The struck side receives the code itself and the far side twice the code, which lets a
    // handler tell which side was hit.
    WALL_CHECK_ID(wall);
    wall_PostHit(wall, object, code, argument, along, height);
    Wall* far = wall_FarSide(wall, height);
    if (far) wall_PostHit(far, object, code * 2, argument, along, height);
}

void wall_PostHit(Wall* wall, void* object, uint32_t code, uint32_t argument, float along,
                  float height)
{
    // A wall with an overlay reports only hits that land on the overlay. A zero `along` or
    // `height` stands for an unknown position and skips that test, which Wall_ShotCallback relies
    // on.
    if (wall->pOverlay && along != 0.0f && height != 0.0f)
    {
        // Texture sizes and offsets are in texels, so a 64 texel overlay is 8 world units wide.
        const float w = wall_TextureWidth(wall->pOverlay) / 8.0f;
        const float h = wall_TextureHeight(wall->pOverlay) / 8.0f;
        const float ox = wall->offsetX[WALL_PART_OVERLAY] / 8.0f;
        const float oy = wall->offsetY[WALL_PART_OVERLAY] / 8.0f;
        float left, top;
        const uint32_t t = wall->adjoinType;
        if (t >= 4)
        {
            left = ox;
            top = h - oy;
        }
        else
        {
            int basePart = WALL_PART_MID;
            float base = wall->pSector ? wall->pSector->floorY : 0.0f;
            if (t == 1)
            {
                basePart = WALL_PART_TOP;
                base = wall->pAdjoin ? wall->pAdjoin->ceilingY : base;
            }
            else if (t == 2 || t == 3)
                basePart = WALL_PART_BOT;
            left = ox - wall->offsetX[basePart] / 8.0f;
            top = base + h - oy;
        }
        if (!(left + 0.5f <= along && along <= left + w + 0.5f && top - h - 0.5f <= height &&
              height <= top + 0.5f))
            return;
    }
    DB_PostEvent(wall, object, WALL_EVENT_HIT, code, 0, argument);
}

int Wall_ShotCallback(Wall* wall)
{
    // Both flags are required: an open wall reports nothing, even when it is marked to report
    // shots. The return value is 1 in either case.
    if ((wall->flags & WALL_FLAG_CLOSED) && (wall->flags & WALL_FLAG_REPORT_SHOTS))
    {
        wall_PostHit(wall, nullptr, WALL_SHOT_CODE, 0, 0.0f, 0.0f);
        Wall* far = wall_FarSide(wall, 0.0f);
        if (far) wall_PostHit(far, nullptr, WALL_SHOT_CODE * 2, 0, 0.0f, 0.0f);
    }
    return 1;
}

void Wall_Shatter(Wall* wall, int post)
{
    WALL_CHECK_ID(wall);
    // The flag is cleared below, so a second call on the same wall, or one on its mirror, does
    // nothing.
    if (!(wall->flags & WALL_FLAG_BREAKABLE)) return;
    // The force setting is global to the event system, so the earlier value is put back once both
    // events are posted.
    const int previous = DB_SetEventForce(1);
    DB_PostEvent(wall, nullptr, WALL_EVENT_SHATTER, WALL_EVENT_CODE_SHATTER, 0, 0);
    if (wall->pMirror)
        DB_PostEvent(wall->pMirror, nullptr, WALL_EVENT_SHATTER, WALL_EVENT_CODE_SHATTER, 0, 0);
    DB_SetEventForce(previous);
    // With the closed flag gone, Wall_IsOpen reports the wall as open.
    wall->flags &= ~(WALL_FLAG_CLOSED | WALL_FLAG_BREAKABLE);
    wall->flags2 |= WALL_FLAG2_FLAGS_CHANGED | WALL_FLAG2_CHANGED;
    if (wall->pMirror)
    {
        // The mirror is the same wall seen from the other sector; leaving it closed would block
        // passage from that side only.
        wall->pMirror->flags &= ~(WALL_FLAG_CLOSED | WALL_FLAG_BREAKABLE);
        wall->pMirror->flags2 |= WALL_FLAG2_FLAGS_CHANGED | WALL_FLAG2_CHANGED;
    }
    if (post) DB_PostWallShatter(wall);
}

int Wall_IsOpen(Wall* wall, CollideQuery*)
{
    return (wall->flags & WALL_FLAG_CLOSED) ? 0 : 1;
}

int Wall_IsNotRail(Wall* wall, CollideQuery*)
{
    return (wall->flags2 & WALL_FLAG2_RAIL) ? 0 : 1;
}
