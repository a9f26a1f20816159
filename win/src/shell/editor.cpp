// The editor link. The editor is a library loaded on demand; it asks for textures, sectors,
// walls, palettes and objects through one callback, hands back changed walls and sectors
// (applied at the start of the next frame) and is told the view position every frame.
// Everything the editor hands in is checked before the level is touched: it is outside input.
#include "win/src/shell/editor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/src/actor.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "eng/src/db/etexture.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/render.h"
#include "host/host_file.h"
#include "host/host_library.h"
#include "host/host_msgbox.h"
#include "platform/src/platform_box.h"
#include "util/src/kbd.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "win/src/content/level.h"
#include "win/src/shell/main_options.h"
#include "win/src/shell/services.h"

namespace
{
// One queued wall change. It names its sector and wall by level id rather than by pointer, because
// it is applied in a later frame and is looked up afresh then. The record is a full copy, so the
// editor may reuse its own buffer as soon as the request returns.
struct ChangeSlot
{
    uint32_t sectorId;
    uint32_t wallId;
    EditorWallRecord record;
};

// The functions found in the library by name. The link needs wakeUp and updatePosition, and
// Editor_Open refuses a library without them. toTop and postKey may be null and are tested before
// each call.
struct EditorEntries
{
    EditorWakeUpFunc wakeUp;
    EditorUpdatePositionFunc updatePosition;
    EditorToTopFunc toTop;
    EditorKillOffFunc killOff;
    EditorPostKeyFunc postKey;
};

constexpr uint32_t EDITOR_CTRL = 0x1D;
constexpr uint32_t EDITOR_LSHIFT = 0x2A;
constexpr uint32_t EDITOR_RSHIFT = 0x36;
constexpr int EDITOR_TEXT_BYTES = 200;
constexpr int EDITOR_NAME_BYTES = 80;

// State of the single link. The wall, object and change arrays are allocated on the first
// successful open and kept for later ones, while the library, its entries and the key context are
// dropped when the editor closes.
struct EditorState
{
    HostLibrary* library = nullptr;
    EditorEntries entries{};
    KbdContext* keys = nullptr;
    // True while the forwarded keys are routed to the editor, so the masks are switched only when
    // Ctrl goes down or up and not on each frame.
    bool keysTaken = false;
    EditorWallSegment* walls = nullptr;
    EditorObjectEntry* objects = nullptr;
    ChangeSlot* ring = nullptr;
    // head is the next slot to write and tail the next to apply. Both stay below EDITOR_RING, and
    // equal values mean that nothing waits.
    uint16_t head = 0, tail = 0;
    // One mark per ring slot, set when the slot is filled and cleared once it is applied.
    // Editor_ApplyChanges stops at an unmarked slot.
    uint32_t pending[EDITOR_RING] = {};
    // Sector changes have one slot and no queue: a second request before the next frame replaces
    // the first.
    EditorSectorRecord sectorUpdate{};
    bool sectorPending = false;
    // Depth of Editor_ApplyChanges calls. While it is not zero, sectorUpdate may be in use by
    // reference, so new sector records are turned away.
    int nesting = 0;
    char* text = nullptr;
    // The texture lists handed out, the only ones request 1020 frees.
    std::vector<EditorTextureEntry*> lists;
    // Libraries whose editor closed the link: they stay loaded for the rest of the run, so the
    // list is never destroyed.
    std::vector<HostLibrary*>* kept = new std::vector<HostLibrary*>;
};
EditorState editor_state;

// A box under the editor's caption, with the screen released around it as every box does.
void editor_Box(const char* text)
{
    const PlatformBoxHooks* hooks = Platform_GetBoxHooks();
    if (hooks && hooks->releaseScreen) hooks->releaseScreen();
    Host_MessageBox("DU.EXE", text, HostBoxButtons::Ok);
    if (hooks && hooks->retakeScreen) hooks->retakeScreen();
}

// Holds the level locked for one scope, and unlocks on every way out, early returns included. With
// no level loaded, both members stay null and nothing is unlocked, so users must test level before
// reading through it. Copying is ruled out because two copies would unlock one lock twice.
struct LockedLevel
{
    MHANDLE handle = nullptr;
    Level* level = nullptr;
    LockedLevel()
    {
        handle = static_cast<MHANDLE>(LoadedLevel);
        if (handle) level = static_cast<Level*>(pServices->HandleLock(handle));
    }
    ~LockedLevel()
    {
        if (handle) pServices->HandleUnlock(handle);
    }
    LockedLevel(const LockedLevel&) = delete;
    LockedLevel& operator=(const LockedLevel&) = delete;
};

// The first view of the world, or null when there is no world or it has no views yet; callers have
// to expect null.
View* editor_View()
{
    World* world = World_GetWorld();
    return world && world->viewCount > 0 ? world->views[0] : nullptr;
}

Sector* editor_ViewSector()
{
    View* view = editor_View();
    return view ? view->eyeSector : nullptr;
}

// Linear search by level id, which is separate from the place in the array. A null level gives
// null, and editor_WallById takes a null sector the same way, so the two can be chained with one
// test at the end.
Sector* editor_SectorById(Level* level, uint32_t id)
{
    if (!level) return nullptr;
    for (int32_t i = 0; i < level->sectorCount; ++i)
        if (level->sectors[i].levelId == id) return &level->sectors[i];
    return nullptr;
}

Wall* editor_WallById(Sector* sector, uint32_t id)
{
    if (!sector) return nullptr;
    for (int32_t i = 0; i < sector->numWalls; ++i)
        if (sector->paWalls[i].levelId == id) return &sector->paWalls[i];
    return nullptr;
}

// The texture's place in the level's texture table, -1 when it is not there.
int32_t editor_TextureIndex(const Level* level, const Texture* texture)
{
    if (!level || !texture) return -1;
    for (int32_t i = 0; i < level->textureCount; ++i)
        if (reinterpret_cast<const Texture*>(level->textures[i].handle) == texture) return i;
    return -1;
}

// The plain texture that an index from the editor selects; null leaves a texture as it was
// (no index, an index outside the table, or an animated entry that is no texture itself).
Texture* editor_TextureAt(const Level* level, int32_t index)
{
    if (!level || index < 0 || index >= level->textureCount) return nullptr;
    const LevelTexture& t = level->textures[index];
    if (t.kind == LEVEL_TEXTURE_ANIMATED) return nullptr;
    return reinterpret_cast<Texture*>(t.handle);
}

// Because a refused index leaves the slot alone, the -1 that editor_TextureIndex reports for an
// unlisted texture can come back unchanged without wiping that texture.
void editor_SetTexture(Texture** slot, const Level* level, int32_t index)
{
    if (Texture* t = editor_TextureAt(level, index)) *slot = t;
}

// Values from the editor that the renderer and physics divide or step by must be numbers.
void editor_SetFloat(float* field, double value)
{
    if (std::isfinite(value) && std::fabs(value) < 1.0e7) *field = static_cast<float>(value);
}

// Copies one of a sector's four planes; slot indexes the offset and angle arrays. Overlays pass
// withHeight as false and keep the zero height of the cleared record, as only the floor and the
// ceiling have a height of their own.
void editor_FillPlane(EditorPlane* out, const Level* level, const Sector* s, int slot,
                      const Texture* texture, bool withHeight)
{
    out->texture = editor_TextureIndex(level, texture);
    if (withHeight) out->height = slot == SECTOR_PLANE_FLOOR ? s->floorY : s->ceilingY;
    out->offsetX = s->offsetX[slot];
    out->offsetZ = s->offsetZ[slot];
    out->angle = s->texAngle[slot];
}

// Describes a slope by the ids of its hinge wall and that wall's sector, which editor_BuildSlope
// later resolves again. No slope, or one without a hinge wall, gives an all-zero reference.
void editor_FillSlope(EditorSlopeRef* out, const Slope* slope)
{
    *out = EditorSlopeRef{};
    if (!slope || !slope->hingeWall) return;
    out->hingeSectorId = slope->hingeWall->pSector ? slope->hingeWall->pSector->levelId : 0;
    out->hingeWallId = slope->hingeWall->levelId;
    // The angle is sign-extended from 16 to 32 bits: 0xFFF0 goes out as 0xFFFFFFF0.
    // editor_BuildSlope cuts it back to 16 bits, so the round trip gives 0xFFF0 again.
    out->angle = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(slope->angle)));
}

void editor_FillSector(EditorSectorRecord* r, const Level* level, const Sector* s)
{
    // byIndex belongs to the caller's request and is saved across the clearing of the record.
    // sectorId is not: it leaves here as the level id, even if it came in as an index.
    const uint32_t byIndex = r->byIndex;
    *r = EditorSectorRecord{};
    r->size = sizeof(EditorSectorRecord);
    r->byIndex = byIndex;
    r->sectorId = s->levelId;
    r->ambient = static_cast<uint16_t>(s->ambient);
    r->friction = s->friction;
    r->gravity = s->gravity;
    r->flags = s->flags;
    r->flags2 = s->flags2;
    editor_FillPlane(&r->ceiling, level, s, SECTOR_PLANE_CEILING, s->pCeilingTexture, true);
    editor_FillPlane(&r->ceilingOverlay, level, s, SECTOR_PLANE_CEILING_OVERLAY, s->pCeilingOverlay,
                     false);
    r->one = 1;
    editor_FillPlane(&r->floor, level, s, SECTOR_PLANE_FLOOR, s->pFloorTexture, true);
    editor_FillPlane(&r->floorOverlay, level, s, SECTOR_PLANE_FLOOR_OVERLAY, s->pFloorOverlay,
                     false);
    editor_FillSlope(&r->floorSlope, s->pFloorSlope);
    editor_FillSlope(&r->ceilingSlope, s->pCeilingSlope);
    if (s->pFloorSound) Sound_GetDigiName(s->pFloorSound, r->floorSound, sizeof(r->floorSound));
    // Ends the name whatever the call above wrote. Without a floor sound the cleared record
    // already holds an empty name.
    r->floorSound[sizeof(r->floorSound) - 1] = 0;
    r->elasticity = s->elasticity;
    if (s->pVelocity)
        for (int i = 0; i < 3; ++i) r->velocity[i] = s->pVelocity[i];
}

void editor_FillWall(EditorWallRecord* r, const Level* level, const Wall* w)
{
    *r = EditorWallRecord{};
    r->size = sizeof(EditorWallRecord);
    r->wallId = w->levelId;
    // This order of top, middle, bottom and overlay is also the index into the wall's offset
    // arrays, and editor_ApplyWall must use the same one.
    const Texture* textures[EDITOR_WALL_TEXTURES] = {w->pTop, w->pMid, w->pBot, w->pOverlay};
    for (int k = 0; k < EDITOR_WALL_TEXTURES; ++k)
    {
        r->textures[k].texture = editor_TextureIndex(level, textures[k]);
        r->textures[k].offsetX = w->offsetX[k];
        r->textures[k].offsetY = w->offsetY[k];
    }
    r->flags = w->flags;
    r->flags2 = w->flags2;
    r->adjoined = w->pAdjoin ? 1 : 0;
    // The adjoining heights mean something only when adjoined is 1; otherwise they stay zero.
    if (w->pAdjoin)
    {
        r->adjoinFloor = w->pAdjoin->floorY;
        r->adjoinCeiling = w->pAdjoin->ceilingY;
    }
}

// Builds a new list for each request and returns its address, or 0 when memory runs out. The list
// is recorded in editor_state.lists, and the editor gives it back through editor_FreeTextureList.
uintptr_t editor_TextureList()
{
    LockedLevel l;
    const int32_t count = l.level ? l.level->textureCount : 0;
    // The extra entry stays zero and ends the list. It also means that a level without textures,
    // or no level at all, gives a valid empty list.
    auto* list =
        static_cast<EditorTextureEntry*>(calloc(size_t(count) + 1, sizeof(EditorTextureEntry)));
    if (!list) return 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const LevelTexture& t = l.level->textures[i];
        char* name = static_cast<char*>(calloc(EDITOR_NAME_BYTES, 1));
        if (name) Res_GetName(t.handle, name, EDITOR_NAME_BYTES);
        list[i].name = name;
        // Only a plain entry's handle can be read as a texture. Animated entries keep a zero size
        // and are listed by name alone.
        if (t.kind != LEVEL_TEXTURE_ANIMATED && t.handle)
        {
            const auto* texture = reinterpret_cast<const Texture*>(t.handle);
            list[i].width = static_cast<uint16_t>(texture->width);
            list[i].height = static_cast<uint16_t>(texture->height);
        }
        // A zero entry ends the list, so a nameless texture still carries something.
        if (!list[i].name && !list[i].width && !list[i].height) list[i].width = 1;
    }
    editor_state.lists.push_back(list);
    return reinterpret_cast<uintptr_t>(list);
}

// Looks the pointer up among the lists handed out before reading through it, so an unknown
// address, or one already freed, is only logged.
void editor_FreeTextureList(uintptr_t argument)
{
    auto* list = reinterpret_cast<EditorTextureEntry*>(argument);
    for (auto it = editor_state.lists.begin(); it != editor_state.lists.end(); ++it)
    {
        if (*it != list) continue;
        // Uses the same end test that editor_TextureList builds for: the walk stops at the first
        // entry with no name, width or height. An entry whose name is null is harmless, as free
        // accepts null.
        for (EditorTextureEntry* e = list; e->name || e->width || e->height; ++e) free(e->name);
        free(list);
        editor_state.lists.erase(it);
        return;
    }
    // Only what this side allocated is freed here.
    pServices->LogWarning("Editor_HandleRequest: texture list %p was not handed out; ignored\n",
                          reinterpret_cast<void*>(argument));
}

// Fills the caller's record and returns 0, or returns 1 with the record untouched. The id
// 0xFFFFFFFF asks for the sector the view is in, the same value EDITOR_REQ_VIEW_SECTOR returns
// when there is none.
uintptr_t editor_GetSector(EditorSectorRecord* r)
{
    if (!r) return 1;
    LockedLevel l;
    Sector* s = nullptr;
    if (r->sectorId == 0xFFFFFFFFu)
        s = editor_ViewSector();
    else if (r->byIndex && l.level && r->sectorId < uint32_t(l.level->sectorCount))
        s = &l.level->sectors[r->sectorId];
    else
        s = editor_SectorById(l.level, r->sectorId);
    if (!s || !l.level) return 1;
    editor_FillSector(r, l.level, s);
    return 0;
}

// Finds a wall by index or by level id and fills the record the query points to. It returns 0 on
// success and 1 when the query, level, sector or wall is missing.
uintptr_t editor_GetWall(EditorWallQuery* q)
{
    if (!q || !q->record) return 1;
    LockedLevel l;
    if (!l.level) return 1;
    Sector* s = nullptr;
    if (q->byIndex)
    {
        if (q->sector < uint32_t(l.level->sectorCount)) s = &l.level->sectors[q->sector];
        // The index is replaced by the sector's level id, since editor_QueueWall takes ids only.
        // The wall field stays an index; the wall's id is found in the filled record.
        if (s) q->sector = s->levelId;
    }
    else
        s = editor_SectorById(l.level, q->sector);
    if (!s) return 1;
    Wall* w = nullptr;
    if (q->byIndex)
        w = q->wall < uint32_t(s->numWalls) ? &s->paWalls[q->wall] : nullptr;
    else
        w = editor_WallById(s, q->wall);
    if (!w) return 1;
    editor_FillWall(q->record, l.level, w);
    return 0;
}

// Stores the change and leaves the level alone; Editor_ApplyChanges looks up the ids and writes
// the wall. byIndex is not consulted, so sector and wall must be level ids. The result is 0
// whether or not the change was taken.
uintptr_t editor_QueueWall(const EditorWallQuery* q)
{
    if (!q || !q->record || !editor_state.ring) return 0;
    ChangeSlot& slot = editor_state.ring[editor_state.head % EDITOR_RING];
    slot.sectorId = q->sector;
    slot.wallId = q->wall;
    slot.record = *q->record;
    editor_state.pending[editor_state.head % EDITOR_RING] = 1;
    editor_state.head = static_cast<uint16_t>((editor_state.head + 1) % EDITOR_RING);
    return 0;
}

uintptr_t editor_Palette(const EditorPaletteRequest* p)
{
    if (!p) return 0;
    if (p->kind == EDITOR_PALETTE)
    {
        LockedLevel l;
        if (!l.level || !l.level->palette || !p->paletteOut) return 0;
        // The palette sits behind a handle of its own, so it is locked separately from the level
        // around it.
        const MHANDLE h = reinterpret_cast<MHANDLE>(l.level->palette);
        const auto* entries = static_cast<const uint8_t*>(pServices->HandleLock(h));
        if (entries)
            for (int i = 0; i < 256; ++i)
            {
                p->paletteOut[i * 4 + 0] = entries[i * 4 + 0];
                p->paletteOut[i * 4 + 1] = entries[i * 4 + 1];
                p->paletteOut[i * 4 + 2] = entries[i * 4 + 2];
                // Each entry takes four bytes on both sides. Three are copied and the fourth is
                // always written as 0, whatever the level holds there.
                p->paletteOut[i * 4 + 3] = 0;
            }
        pServices->HandleUnlock(h);
        return 0;
    }
    if (p->kind != EDITOR_COLOUR_MAP_ROW && p->kind != EDITOR_SHADE_ROW) return 0;
    const bool map = p->kind == EDITOR_COLOUR_MAP_ROW;
    View* view = editor_View();
    const MHANDLE table = view ? (map ? view->colourMap : view->shadeTable) : nullptr;
    if (!table) return 0;
    // The row count is returned even when nothing is copied, so a request with a null rowOut can
    // be used to ask for it. Asking for shade row 20 copies nothing and returns 16.
    const uint32_t rows = map ? 32 : 16;
    if (p->row < rows && p->rowOut)
    {
        const auto* bytes = static_cast<const uint8_t*>(pServices->HandleLock(table));
        // A row is 256 bytes, so row 3 starts at byte 768.
        if (bytes) memcpy(p->rowOut, bytes + size_t(p->row) * 256, 256);
        pServices->HandleUnlock(table);
    }
    return rows;
}

// Writes the counts as text into one buffer that is allocated once and reused. The returned
// pointer stays valid, but the next such request overwrites what it shows.
uintptr_t editor_ResourceStats(uint32_t type)
{
    if (!editor_state.text) editor_state.text = static_cast<char*>(calloc(EDITOR_TEXT_BYTES, 1));
    if (!editor_state.text) return 0;
    uint32_t locked = 0, lockedBytes = 0, count = 0, bytes = 0;
    Res_GetTypeStats(type, &locked, &lockedBytes, &count, &bytes);
    if (count == 0)
        snprintf(editor_state.text, EDITOR_TEXT_BYTES, "None Found!");
    else
        snprintf(editor_state.text, EDITOR_TEXT_BYTES,
                 "Locked: %lu (%lu Bytes)  Total: %lu (%lu Bytes)",
                 static_cast<unsigned long>(locked), static_cast<unsigned long>(lockedBytes),
                 static_cast<unsigned long>(count), static_cast<unsigned long>(bytes));
    return reinterpret_cast<uintptr_t>(editor_state.text);
}

// Returns 0 with the placement of the first actor bearing the number, or 1 with the query
// unchanged when there is none.
uintptr_t editor_GetObject(EditorObjectQuery* q)
{
    if (!q) return 1;
    for (Actor* a = Actor_First(); a; a = a->worldNext)
    {
        if (a->number != q->actorNumber) continue;
        q->yaw = a->yaw;
        q->x = a->x;
        q->z = a->z;
        q->kind = a->repKind;
        return 0;
    }
    return 1;
}

// Runs inside a call made by the editor, so the library's code must still be there to return to;
// that is why it is set aside in kept and not freed. With library null again, Editor_Open can
// start a new link.
void editor_Closed()
{
    DebugFlags &= ~EDITOR_LINK_OPEN;
    if (editor_state.keys) Kbd_DestroyContext(editor_state.keys);
    editor_state.keys = nullptr;
    editor_state.keysTaken = false;
    // The library stays loaded; only the link to it is forgotten.
    if (editor_state.library) editor_state.kept->push_back(editor_state.library);
    editor_state.library = nullptr;
    editor_state.entries = EditorEntries{};
}

// Writes a queued record into a wall. Textures and offsets pass through the checking setters, so
// an unusable value leaves that one field alone while the rest is still applied.
void editor_ApplyWall(Level* level, Wall* w, const EditorWallRecord& r)
{
    Texture** slots[EDITOR_WALL_TEXTURES] = {&w->pTop, &w->pMid, &w->pBot, &w->pOverlay};
    for (int k = 0; k < EDITOR_WALL_TEXTURES; ++k)
    {
        editor_SetTexture(slots[k], level, r.textures[k].texture);
        editor_SetFloat(&w->offsetX[k], r.textures[k].offsetX);
        editor_SetFloat(&w->offsetY[k], r.textures[k].offsetY);
        w->flags2 |= WALL_FLAG2_CHANGED;
    }
    w->flags = r.flags;
    w->flags2 |= 0x4;
    // The second flag word is copied last and replaces the change marks whole.
    w->flags2 = r.flags2;
}

// Builds the slope the record asks for; without its hinge wall the plane is left off.
void editor_BuildSlope(Level* level, Sector* s, const EditorSlopeRef& ref, bool floor)
{
    // The caller has already freed and cleared this field, so returning early leaves it null. Each
    // early return also clears the flag bit, which keeps the sector from claiming a slope it does
    // not have.
    Slope*& field = floor ? s->pFloorSlope : s->pCeilingSlope;
    const uint32_t bit = floor ? SECTOR_SLOPED_FLOOR : SECTOR_SLOPED_CEILING;
    Sector* hingeSector = editor_SectorById(level, ref.hingeSectorId);
    Wall* hinge = editor_WallById(hingeSector, ref.hingeWallId);
    if (!hinge)
    {
        // The message is shown only when the sector exists and the wall does not. An unknown hinge
        // sector turns the slope off silently.
        if (hingeSector)
            Platform_MessageBox(floor ? "Invalid Floor Hinge Wall!"
                                      : "Invalid Ceiling Hinge Wall!");
        s->flags &= ~bit;
        return;
    }
    Slope* slope = Slope_Create();
    if (!slope)
    {
        s->flags &= ~bit;
        return;
    }
    field = slope;
    slope->sector = s;
    Slope_SetHingeWall(slope, hinge);
    slope->angle = static_cast<Angle>(static_cast<int16_t>(ref.angle));
    // The hinge takes its height from the sector, so editor_ApplySector must have stored the new
    // floor and ceiling first. Hinge wall, angle and height are all set before the plane and its
    // height range are worked out from them.
    Slope_SetHinge(slope, floor ? s->floorY : s->ceilingY);
    Slope_CalcPlane(slope);
    Slope_CalcHeightRange(slope, s);
}

void editor_ApplyPlane(Level* level, Sector* s, int slot, Texture** texture, const EditorPlane& p)
{
    editor_SetFloat(&s->offsetX[slot], p.offsetX);
    editor_SetFloat(&s->offsetZ[slot], p.offsetZ);
    s->texAngle[slot] = static_cast<Angle>(p.angle);
    editor_SetTexture(texture, level, p.texture);
}

// Applies a whole sector record: velocity, flags, heights and planes first, then the slopes that
// depend on them, and the walls last. An unknown id shows a box and changes nothing.
void editor_ApplySector(Level* level, const EditorSectorRecord& r)
{
    Sector* s = editor_SectorById(level, r.sectorId);
    if (!s)
    {
        char text[64];
        snprintf(text, sizeof(text), "Sector %lX Not Found!",
                 static_cast<unsigned long>(r.sectorId));
        editor_Box(text);
        return;
    }
    // A sector may have no velocity arrays, so they are created on demand. If an allocation fails,
    // that array is skipped and the rest of the record still applies.
    if (!s->pVelocity) s->pVelocity = static_cast<float*>(pServices->Alloc(3 * sizeof(float)));
    if (!s->pVelocity2) s->pVelocity2 = static_cast<float*>(pServices->Alloc(3 * sizeof(float)));
    for (int i = 0; i < 3; ++i)
    {
        if (s->pVelocity) editor_SetFloat(&s->pVelocity[i], r.velocity[i]);
        if (s->pVelocity2) editor_SetFloat(&s->pVelocity2[i], r.velocity[i]);
    }
    s->flags = r.flags;
    s->flags2 = r.flags2;
    s->ambient = r.ambient;
    editor_SetFloat(&s->friction, r.friction);
    editor_SetFloat(&s->gravity, r.gravity);
    editor_SetFloat(&s->ceilingY, r.ceiling.height);
    editor_SetFloat(&s->floorY, r.floor.height);
    editor_ApplyPlane(level, s, SECTOR_PLANE_CEILING, &s->pCeilingTexture, r.ceiling);
    editor_ApplyPlane(level, s, SECTOR_PLANE_CEILING_OVERLAY, &s->pCeilingOverlay,
                      r.ceilingOverlay);
    editor_ApplyPlane(level, s, SECTOR_PLANE_FLOOR, &s->pFloorTexture, r.floor);
    editor_ApplyPlane(level, s, SECTOR_PLANE_FLOOR_OVERLAY, &s->pFloorOverlay, r.floorOverlay);
    editor_SetFloat(&s->elasticity, r.elasticity);
    // Every field written after the flag words marks the sector changed again.
    s->flags2 |= SECTOR_CHANGED;
    // Both slopes are freed and rebuilt even if only one changed. The pointers are cleared before
    // the rebuild because editor_BuildSlope may return without setting them.
    if (s->pCeilingSlope) Slope_Free(s->pCeilingSlope);
    if (s->pFloorSlope) Slope_Free(s->pFloorSlope);
    s->pCeilingSlope = s->pFloorSlope = nullptr;
    // The flag bits just taken from the record decide which slopes are built; a slope reference
    // without its bit is ignored.
    if (s->flags & SECTOR_SLOPED_CEILING) editor_BuildSlope(level, s, r.ceilingSlope, false);
    if (s->flags & SECTOR_SLOPED_FLOOR) editor_BuildSlope(level, s, r.floorSlope, true);
    // Comes last so that the walls are updated against the final heights and slopes.
    Sector_UpdateWalls(s);
}

// Tells which keys go to the editor while Ctrl is held. Ctrl and the two shifts are left out
// because they are polled as modifiers and must not arrive as typed keys.
bool editor_Forwarded(uint32_t key)
{
    return key >= 0x01 && key <= 0x54 && key != EDITOR_CTRL && key != EDITOR_LSHIFT &&
           key != EDITOR_RSHIFT && key != 0x61;
}

// Switches the key context between the editor (take true) and the game. Each mask set for the
// forwarded keys in one branch is reversed in the other, so a mask added to one side needs its
// opposite on the other.
void editor_RouteKeys(bool take)
{
    KbdContext* k = editor_state.keys;
    for (uint32_t key = 0x01; key <= 0x54; ++key)
    {
        if (!editor_Forwarded(key)) continue;
        if (take)
        {
            Kbd_MaskKeyOn(k, KBD_MASK_BUFFER, key);
            Kbd_MaskKeyOff(k, BUFFER_OUT, key);
            Kbd_MaskKeyOff(k, KBD_MASK_STATE, key);
            Kbd_MaskKeyOff(k, KBD_MASK_STATE_OUT, key);
        }
        else
        {
            Kbd_MaskKeyOff(k, KBD_MASK_BUFFER, key);
            Kbd_MaskKeyOn(k, BUFFER_OUT, key);
            Kbd_MaskKeyOn(k, KBD_MASK_STATE, key);
            Kbd_MaskKeyOn(k, KBD_MASK_STATE_OUT, key);
        }
    }
    for (uint32_t shift : {EDITOR_LSHIFT, EDITOR_RSHIFT})
    {
        // Shifts stay out of the buffer in both directions, so Kbd_GetKey does not return them.
        // While the keys are taken, their state is tracked instead, and Editor_ForwardKeys reads
        // it with Kbd_GetKeyDown.
        Kbd_MaskKeyOff(k, KBD_MASK_BUFFER, shift);
        if (take)
        {
            Kbd_MaskKeyOff(k, BUFFER_OUT, shift);
            Kbd_MaskKeyOff(k, KBD_MASK_STATE_OUT, shift);
            Kbd_MaskKeyOn(k, KBD_MASK_STATE, shift);
        }
        else
        {
            Kbd_MaskKeyOff(k, KBD_MASK_STATE, shift);
            Kbd_MaskKeyOn(k, BUFFER_OUT, shift);
            Kbd_MaskKeyOn(k, KBD_MASK_STATE_OUT, shift);
        }
    }
}

// Frees the library outright, unlike editor_Closed. It is called from Editor_Open after wakeUp has
// returned or was not called, when control is back on this side.
void editor_Unload()
{
    if (editor_state.library) Host_FreeLibrary(editor_state.library);
    editor_state.library = nullptr;
    editor_state.entries = EditorEntries{};
}
} // namespace

// Brings a running editor to the front, or loads the library and starts the link. The link counts
// as open only after wakeUp returns non-zero; a refusal unloads the library without a message.
void Editor_Open(void)
{
    if (editor_state.library)
    {
        if (editor_state.entries.toTop) editor_state.entries.toTop();
        return;
    }
    // A library runs with the game's rights: it is loaded only when asked for at the start,
    // and only from the program's own directory.
    if (!CommandLineFlags[MAIN_OPT_EDITOR])
    {
        pServices->LogWarning("Editor_Open: the editor link is off (start with -editor)\n");
        return;
    }
    // The two parts are joined as they are, so ProgramDirectory must already end with a separator.
    std::string path = ProgramDirectory;
    path += EDITOR_LIBRARY;
    HostLibrary* library =
        Host_FileExists(path.c_str()) ? Host_LoadLibrary(path.c_str(), nullptr) : nullptr;
    if (!library)
    {
        editor_Box("DUEDITOR.DLL Not Found!");
        Host_Beep();
        return;
    }
    EditorEntries e{};
    e.wakeUp =
        reinterpret_cast<EditorWakeUpFunc>(Host_GetLibraryEntry(library, EDITOR_ENTRY_WAKE_UP));
    e.updatePosition = reinterpret_cast<EditorUpdatePositionFunc>(
        Host_GetLibraryEntry(library, EDITOR_ENTRY_UPDATE_POSITION));
    e.toTop = reinterpret_cast<EditorToTopFunc>(Host_GetLibraryEntry(library, EDITOR_ENTRY_TO_TOP));
    e.killOff =
        reinterpret_cast<EditorKillOffFunc>(Host_GetLibraryEntry(library, EDITOR_ENTRY_KILL_OFF));
    e.postKey =
        reinterpret_cast<EditorPostKeyFunc>(Host_GetLibraryEntry(library, EDITOR_ENTRY_POST_KEY));
    // Stored before wakeUp is called, because the editor may send requests from inside it, and a
    // close request there has to find the library to set aside.
    editor_state.library = library;
    editor_state.entries = e;
    // A library without the two entries the link runs on is refused like a refusing editor.
    if (!e.wakeUp || !e.updatePosition || e.wakeUp(Editor_HandleRequest) == 0)
    {
        editor_Unload();
        return;
    }
    if (!editor_state.walls)
        editor_state.walls =
            static_cast<EditorWallSegment*>(calloc(EDITOR_MAX_WALLS, sizeof(EditorWallSegment)));
    if (!editor_state.objects)
        editor_state.objects =
            static_cast<EditorObjectEntry*>(calloc(EDITOR_MAX_OBJECTS, sizeof(EditorObjectEntry)));
    if (!editor_state.ring)
        editor_state.ring = static_cast<ChangeSlot*>(calloc(EDITOR_RING, sizeof(ChangeSlot)));
    // Empties the ring, so wall changes left from an earlier link are not applied under this one.
    memset(editor_state.pending, 0, sizeof(editor_state.pending));
    editor_state.head = editor_state.tail = 0;
    DebugFlags |= EDITOR_LINK_OPEN;
    editor_state.keys = Kbd_CreateContext();
    editor_state.keysTaken = false;
    // Ctrl is tracked by state only, which is what Editor_ForwardKeys polls, and it is kept out of
    // the buffer. If no context could be created, the link runs without key forwarding.
    if (editor_state.keys)
    {
        Kbd_MaskKeyOff(editor_state.keys, KBD_MASK_BUFFER, EDITOR_CTRL);
        Kbd_MaskKeyOff(editor_state.keys, BUFFER_OUT, EDITOR_CTRL);
        Kbd_MaskKeyOn(editor_state.keys, KBD_MASK_STATE, EDITOR_CTRL);
        Kbd_MaskKeyOff(editor_state.keys, KBD_MASK_STATE_OUT, EDITOR_CTRL);
    }
}

// The callback given to wakeUp. Only the low 16 bits of code select the request. The meaning of
// argument and result depends on the request: a pointer, a number or a status. Unknown requests
// return 0.
uintptr_t Editor_HandleRequest(uint32_t code, uintptr_t argument)
{
    switch (code & 0xFFFF)
    {
        case EDITOR_REQ_CLOSED:
            editor_Closed();
            return 0;
        case EDITOR_REQ_TEXTURE_LIST:
            return editor_TextureList();
        case EDITOR_REQ_FREE_TEXTURE_LIST:
            editor_FreeTextureList(argument);
            return 0;
        case EDITOR_REQ_GET_SECTOR:
            return editor_GetSector(reinterpret_cast<EditorSectorRecord*>(argument));
        case EDITOR_REQ_VIEW_SECTOR:
        {
            const Sector* s = editor_ViewSector();
            return s ? s->levelId : 0xFFFFFFFFu;
        }
        case EDITOR_REQ_GET_WALL:
            return editor_GetWall(reinterpret_cast<EditorWallQuery*>(argument));
        case EDITOR_REQ_SET_WALL:
            return editor_QueueWall(reinterpret_cast<const EditorWallQuery*>(argument));
        case EDITOR_REQ_PALETTE:
            return editor_Palette(reinterpret_cast<const EditorPaletteRequest*>(argument));
        case EDITOR_REQ_SET_SECTOR:
            // Refused while Editor_ApplyChanges is running: editor_ApplySector reads sectorUpdate
            // by reference and can open a message box, and a record stored meanwhile would change
            // under it.
            if (argument && editor_state.nesting == 0)
            {
                editor_state.sectorUpdate = *reinterpret_cast<const EditorSectorRecord*>(argument);
                editor_state.sectorPending = true;
            }
            return 0;
        case EDITOR_REQ_LEVEL_NAME:
            // This is the address of the game's own name, not a copy, so the editor must not free
            // it.
            return reinterpret_cast<uintptr_t>(LevelName);
        case EDITOR_REQ_RESOURCE_STATS:
            return editor_ResourceStats(static_cast<uint32_t>(argument));
        case EDITOR_REQ_GET_OBJECT:
            return editor_GetObject(reinterpret_cast<EditorObjectQuery*>(argument));
        default:
            return 0;
    }
}

// Applies the waiting walls in the order they were queued, then the waiting sector. A wall whose
// ids are not found, or any change with no level loaded, is dropped and its slot released.
void Editor_ApplyChanges(void)
{
    LockedLevel l;
    while (editor_state.ring && editor_state.tail != editor_state.head &&
           editor_state.pending[editor_state.tail])
    {
        const ChangeSlot& slot = editor_state.ring[editor_state.tail];
        Sector* s = editor_SectorById(l.level, slot.sectorId);
        if (Wall* w = editor_WallById(s, slot.wallId)) editor_ApplyWall(l.level, w, slot.record);
        editor_state.pending[editor_state.tail] = 0;
        editor_state.tail = static_cast<uint16_t>((editor_state.tail + 1) % EDITOR_RING);
    }
    // Only the outermost call applies the sector. If a message box shown on the way leads back
    // here, the inner call counts 2 and leaves the record to the outer one.
    if (++editor_state.nesting == 1 && editor_state.sectorPending)
    {
        if (l.level) editor_ApplySector(l.level, editor_state.sectorUpdate);
        editor_state.sectorPending = false;
    }
    --editor_state.nesting;
}

// Runs once per frame and acts on Ctrl. The frame that first sees it down takes the keys, later
// frames pass on what was typed, and the frame that sees it up gives the keys back.
void Editor_ForwardKeys(void)
{
    KbdContext* k = editor_state.keys;
    if (!k) return;
    const bool ctrl = Kbd_GetKeyDown(k, EDITOR_CTRL) != 0;
    if (!editor_state.keysTaken && ctrl)
    {
        editor_RouteKeys(true);
        editor_state.keysTaken = true;
    }
    else if (editor_state.keysTaken && ctrl)
    {
        uint32_t key;
        while ((key = Kbd_GetKey(k)) != 0)
        {
            const char c = Kbd_ScanToAscii(key);
            // A key with a character is sent as that character, any other as its code times 256,
            // and bit 31 marks shift. Code 0x3B without a character gives 0x3B00, or 0x80003B00
            // with shift. The cast through unsigned char keeps characters above 0x7F from
            // spreading into the high bits.
            uint32_t value =
                c ? static_cast<uint32_t>(static_cast<unsigned char>(c)) : (key & 0x7F) * 256u;
            if (Kbd_GetKeyDown(k, EDITOR_LSHIFT) || Kbd_GetKeyDown(k, EDITOR_RSHIFT))
                value |= 0x80000000u;
            // The buffer is emptied even when the editor has no postKey entry; the keys are then
            // discarded.
            if (editor_state.entries.postKey) editor_state.entries.postKey(value);
        }
    }
    else if (editor_state.keysTaken && !ctrl)
    {
        editor_RouteKeys(false);
        editor_state.keysTaken = false;
    }
}

// The per-frame step of the link. Changes are applied before anything is read, so the editor is
// sent the level as it stands after its own edits. Changes and keys are handled even when there is
// no view, but the position is sent only with a view sector and both arrays.
void Editor_SendPosition(void)
{
    LockedLevel l;
    Editor_ApplyChanges();
    Editor_ForwardKeys();
    View* view = editor_View();
    Sector* s = view ? view->eyeSector : nullptr;
    if (s && editor_state.entries.updatePosition && editor_state.walls && editor_state.objects)
    {
        uint32_t objects = 0;
        // Objects beyond EDITOR_MAX_OBJECTS are left out, as are walls beyond EDITOR_MAX_WALLS
        // below, so the counts sent always fit the arrays.
        for (Actor* a = s->pActors; a && objects < EDITOR_MAX_OBJECTS; a = a->sectorNext)
        {
            EditorObjectEntry& o = editor_state.objects[objects++];
            o = EditorObjectEntry{};
            o.yaw = a->yaw;
            o.x = a->x;
            o.z = a->z;
            o.kind = a->repKind;
        }
        const uint32_t walls =
            s->numWalls > 0 ? (uint32_t(s->numWalls) < EDITOR_MAX_WALLS ? uint32_t(s->numWalls)
                                                                        : EDITOR_MAX_WALLS)
                            : 0;
        for (uint32_t i = 0; i < walls; ++i)
        {
            const Wall& w = s->paWalls[i];
            EditorWallSegment& g = editor_state.walls[i];
            g.wallId = w.levelId;
            g.x1 = w.pV1 ? w.pV1->x : 0.0f;
            g.z1 = w.pV1 ? w.pV1->z : 0.0f;
            g.x2 = w.pV2 ? w.pV2->x : 0.0f;
            g.z2 = w.pV2 ? w.pV2->z : 0.0f;
        }
        EditorPosition p{};
        p.x = view->eyeX;
        p.z = view->eyeZ;
        // Keeps the low 14 bits, so a yaw of 0x4010 is sent as 0x0010.
        p.yaw = static_cast<uint16_t>(view->yaw & 0x3FFF);
        p.sectorId = s->levelId;
        p.sectorIndex = static_cast<uint16_t>(s->index);
        p.wallCount = walls;
        // These arrays are reused on each frame, so the editor must copy whatever it wants to keep
        // after updatePosition returns.
        p.walls = editor_state.walls;
        p.objectCount = objects;
        p.objects = editor_state.objects;
        Render_GetStats(p.renderStats);
        editor_state.entries.updatePosition(&p);
    }
}

int Editor_IsLoaded(void)
{
    return editor_state.library ? 1 : 0;
}
