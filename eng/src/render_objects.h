// Objects of the software frame: the frame's object list, filled by the walk from every
// visited sector, and the sprite pass after the walk against the column-strip z-buffer.
#pragma once
#include <cstdint>

#include "eng/src/cel.h"

struct Actor;
struct Sector;
struct View;

constexpr int RENDER_MAX_OBJECTS = 256;
constexpr int RENDER_MAX_SECTOR_OBJECTS = 128;
constexpr uint32_t RENDER_COLUMN_BYTES = 1024; // tallest sprite column

struct RenderObject
{
    Actor* actor;
    int32_t hidden;
};

// What the sprite pass needs of the costumes (a module above the engine): the frame of an
// instance for a view angle (a frame without cells when it has none; the result is not
// read), and the instance's user word (a colour-remap handle, or 0). Unconnected, no sprite
// is drawn.
struct Texture;
struct RenderLinks
{
    int (*CalcFrame)(void* instance, int16_t viewAngle, WaxFrame* out);
    uintptr_t (*GetUserData)(void* instance);
    // The card texture slot word of a texture (its handle) for the triangle path; 0 for none.
    uint32_t (*GetTexture)(const Texture* texture, int translucent);
    // Removes a texture's card copy (the warp makes it again from warped texels).
    void (*FreeTexture)(const Texture* texture);
};
RenderLinks* Render_GetLinks(void);

void Render_ResetObjects(void);
const RenderObject* Render_GetObjects(int32_t* count);
// Takes a deleted actor out of the last frame's lists (an actor-delete callback), so that what
// reads them before the next frame never meets it.
void Render_ForgetActor(Actor* actor);
// Fills the view-space position of the sector's visible actors.
void Render_CarryActors(View* view, Sector* sector);
// Lists the sector's visible actors from `position` on (at most 128 per sector, 256 a frame).
int32_t Render_CollectSectorObjects(View* view, Sector* sector, int32_t position, int32_t count);
// Lists the sector's objects into the frame list; 1 when one of them is a 3D object.
int Render_CollectFrameObjects(View* view, Sector* sector);
// The sector's visible objects overlapping the current clip window's columns (at most 128).
int32_t Render_CollectWindowObjects(View* view, Sector* sector, RenderObject* out);
// The walk's object pass of one sector: its sprites and 3D objects (and its linked sector's),
// far to near, against the current clip window and column-depth row.
void Render_DrawSectorObjects(View* view, Sector* sector);
// Negative when a is drawn before b (the farther first).
int Render_CompareObjects(const Actor* a, const Actor* b);
int Render_CompareObjectEntries(const RenderObject* a, const RenderObject* b);
// A world sprite against the strip z-buffer (after the walk); 1 when it drew anything.
int Sprite_DrawZBuffered(View* view, const WaxFrame* frame, uintptr_t remap, Actor* actor);
// A world sprite during the walk, against the current clip window and its column-depth row.
int Sprite_DrawInSector(View* view, const WaxFrame* frame, uintptr_t remap, Actor* actor);
// The same sprite as quads in the 3D display's batch (the triangle path); always 1.
int Sprite_DrawWorld3D(View* view, const WaxFrame* frame, uintptr_t remap, Actor* actor);
// The sprites drawn during the walk this frame (targets on screen, with the frame list's
// entries not hidden).
const Actor* const* Render_GetInWalkSprites(int32_t* count);
void Render_PostWalkSprites(View* view);
// The triangle path's object pass after the walk: sprites and 3D objects into the batch.
void Render_DrawObjects3D(View* view);

struct ZBufElement;
// Negative when a is nearer.
int Render_CompareStripDepth(const ZBufElement* a, const ZBufElement* b);
void Render_ClearColumnCounts(View* view);
// The strip z-buffer drawn over the frame for debugging: per column a line of colour 4, then
// each strip, nearest first (farthest first when asked); mode 1 alternates colours 1 and 15,
// mode 2 shades by depth with the palette's greys. Every strip's rows are 0 afterwards.
void Render_DrawStripOverlay(View* view, int32_t mode, int farthestFirst);
