// Objects in the software frame: every visited sector lists its visible actors; after the walk
// the sprites are drawn far to near against the column-strip z-buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/src/actor.h"
#include "db/src/sector.h"
#include "eng/src/cel.h"
#include "eng/src/draw.h"
#include "eng/src/eclip.h"
#include "eng/src/ecvt.h"
#include "eng/src/eview.h"
#include "eng/src/render.h"
#include "eng/src/render_obj3d.h"
#include "eng/src/render_objects.h"
#include "eng/src/sprite.h"
#include "util/src/display3d.h"
#include "util/src/color.h"
#include "util/src/display.h"

namespace
{
// Callbacks for costume lookups, reached by other code through Render_GetLinks. Both may be null:
// without CalcFrame no sprite gets a frame and none is drawn, and without GetUserData the remap is
// 0 and the view's own colour map is used.
RenderLinks render_links{};
// The frame's list. Collection appends each sector's run behind the last one; the passes after the
// walk then sort the array in place, so the grouping by sector is gone from then on. The actor
// pointers are borrowed.
RenderObject render_objects[RENDER_MAX_OBJECTS];
int32_t render_objectCount = 0;

// One unpacked sprite column; the tail stays zero (transparent) so rounding at the top of a
// column reads nothing.
uint8_t render_column[RENDER_COLUMN_BYTES * 2];

inline SystemServices* render_Services()
{
    return View_GetServices();
}

// The model of a 3D-object actor, locked; null when it has none.
const Object3D* render_LockModel(const Actor* a)
{
    SystemServices* sv = render_Services();
    if (!sv || !a->repResource) return nullptr;
    return static_cast<const Object3D*>(sv->HandleLock(reinterpret_cast<MHANDLE>(a->repResource)));
}

// Call this after render_LockModel gave a non-null model and at no other time: the services and
// the resource are used here without a test, and that success is what shows both exist.
void render_UnlockModel(const Actor* a)
{
    render_Services()->HandleUnlock(reinterpret_cast<MHANDLE>(a->repResource));
}

// Decides whether an actor is worth listing between two screen columns. It reads viewX and viewZ,
// so Render_CarryActors must have run for the sector in this frame. Sprites pass on depth alone,
// as sprite_Draw does their column test; models are tested by their radius.
bool render_ListedObject(const View* view, const Actor* a, int32_t left, int32_t right)
{
    if (!(a->flags & ACTOR_VISIBLE)) return false;
    if (a->repKind == 1) return a->viewZ >= 1.0f;
    if (a->repKind == 2)
    {
        const Object3D* m = render_LockModel(a);
        if (!m) return false;
        const float r = std::fabs(m->radius);
        render_UnlockModel(a);
        const float x = a->viewX, z = a->viewZ;
        // Keeps a model whose radius may reach past z = 1 and between the sides |x| <= z. With z =
        // 5 and r = 2, x = 10 is dropped because 8 > 7, while x = 8 stays because 6 <= 7.
        if (z + r < 1.0f || x + r < -(z + r) || x - r > z + r) return false;
        // The column test divides by z, so it is made just for models wholly in front of the eye.
        // One that surrounds or touches the eye plane is kept without it.
        if (z - r > 0.0f)
        {
            auto sx = [&](float v)
            { return view->centreX + cvtTruncSat(view->focal / z * v + 0.5f); };
            if (sx(x - r) > right || sx(x + r) < left) return false;
        }
        return true;
    }
    return false;
}

// Far to near, stable, in place: the comparison truncates depth differences, so it is no
// strict order a library sort could rely on, and a library stable sort may allocate.
void render_SortObjects(RenderObject* list, int32_t n)
{
    for (int32_t i = 1; i < n; ++i)
    {
        const RenderObject key = list[i];
        int32_t j = i - 1;
        // Strictly greater than 0 keeps ties in list order. Depth 10 before a key at depth 20
        // compares as 10 and moves back; depth 10.0 before 10.9 truncates to 0 and stays.
        while (j >= 0 && Render_CompareObjectEntries(&list[j], &key) > 0)
        {
            list[j + 1] = list[j];
            --j;
        }
        list[j + 1] = key;
    }
}
} // namespace

namespace
{
// One world sprite, both variants: per cell the placement, the steps, the shade row and the
// drawer; `inSector` draws against the current clip window and its column-depth row (during
// the walk), otherwise against the view window and the strips (after it).
int sprite_Draw(View* view, const WaxFrame* frame, uintptr_t remap, Actor* actor, bool inSector)
{
    SystemServices* sv = render_Services();
    if (!sv || !frame) return 0;
    int drew = 0;
    const uint8_t* remapRows =
        remap ? static_cast<const uint8_t*>(sv->HandleLock(reinterpret_cast<MHANDLE>(remap)))
              : nullptr;
    // A remap block that locks stands in for the whole colour map, so the shade rows below are
    // taken from it as well. Its lock is held until after the last cell.
    const uint8_t* cmap = remapRows ? remapRows : view->colourMapPtr;
    const uint32_t cells = std::min<uint32_t>(frame->viewCount, 2);
    Sector* as = actor->sector;
    const ClipWindow& win = RenderWindow;
    // During the walk the clip window is narrowed to the view, since these columns index the
    // window's rows and the frame buffer alike.
    const int32_t left = inSector ? std::max(win.left, view->left) : view->left;
    const int32_t right = inSector ? std::min(win.right, view->right) : view->right;
    for (uint32_t ci = 0; ci < cells; ++ci)
    {
        const WaxView& wv = frame->views[ci];
        if (!wv.cell) continue;
        const WaxCell* cell = static_cast<const WaxCell*>(sv->HandleLock(wv.cell));
        if (!cell) continue;
        const bool mirrored = (wv.flags & WAXVIEW_MIRRORED) != 0;
        const float H = wv.height * actor->repScaleY;
        // A mirrored cell measures its anchor from the other side: with width 40 and left 10 the
        // offset is 30 instead of 10.
        const float cellLeft = (mirrored ? wv.width - wv.left : wv.left) + frame->x;
        const float X = actor->viewX - cellLeft;
        // Height of the picture's top edge relative to the eye, growing upwards; the bottom edge
        // is Y - H. The projection subtracts both from the horizon row because screen rows grow
        // downwards.
        const float Y = H - (wv.top + frame->y) + actor->viewY;
        const float Z = actor->viewZ;
        // The negated comparison also rejects a NaN depth. The height limit makes a column fit
        // render_column, and the width limit keeps w << 16 inside 32 bits. From here on, each
        // early exit must unlock the cell first.
        if (!(Z >= 1.0f) || !(cell->flags & CELL_COLUMNS) || cell->height == 0 ||
            cell->height > RENDER_COLUMN_BYTES || cell->width == 0 || cell->width > 4096 ||
            !cell->data)
        {
            sv->HandleUnlock(wv.cell);
            continue;
        }
        const float s = view->focal / Z;
        const int32_t sl = cvtTruncSat(s * X + view->centreXf + 0.5f);
        const int32_t st = cvtTruncSat(view->horizonRowf - s * Y + 0.5f);
        const int32_t sr =
            cvtTruncSat((wv.width * actor->repScaleX + X) * s + view->centreXf + 0.5f);
        const int32_t sb = cvtTruncSat(view->horizonRowf - (Y - H) * s + 0.5f);
        if (sl > right || st > view->bottom || sr < left || sb < view->top || sr <= sl || sb < st)
        {
            sv->HandleUnlock(wv.cell);
            continue;
        }
        // A sprite in a sector stacked with another (water) is cut at its sector's floor and
        // ceiling as seen at its place; the texture keeps its start at the picture's bottom.
        int32_t cutTop = st, cutBottom = sb;
        if (as && ((as->flags & RENDER_LINKED_OWN) || as->pVAdjoin))
        {
            const Sector* hs = as;
            const Sector* eye = view->eyeSector;
            // When the actor's sector carries the flag and the eye's sector does not, the
            // partner's floor and ceiling make the cut instead of the sector's own.
            if (as->pVAdjoin && (as->flags & RENDER_LINKED_OWN) && eye &&
                !(eye->flags & RENDER_LINKED_OWN))
                hs = as->pVAdjoin;
            const float floor = Sector_FloorAt(hs, actor->x, actor->z);
            const float ceiling = Sector_CeilingAt(hs, actor->x, actor->z);
            cutTop =
                std::max(st, cvtTruncSat(view->horizonRowf - (ceiling - view->eyeY) * s + 0.5f));
            cutBottom =
                std::min(sb, cvtTruncSat(view->horizonRowf - (floor - view->eyeY) * s + 0.5f));
        }
        const int32_t w = int32_t(cell->width), h = int32_t(cell->height);
        // Texels per screen row in 16.16. The extra 65536 counts the last row too and keeps the
        // divisor above zero. With h = 64 and sb - st = 31 the step is 64 / 32 = 2.0, so the
        // bottom-to-top walk ends at texel 62, still inside the column.
        const int32_t vstep =
            Math_FixedDiv(h << 16, cvtTruncSat(float(sb - st) * 65536.0f) + 65536);
        const int32_t hstep =
            Math_FixedDiv(w << 16, cvtTruncSat(float(sr - sl) * 65536.0f) + 65536);
        const int32_t x0 = std::max(sl, left), x1 = std::min(sr, right);
        // Starts the texture walk as if the columns cut off at the left had been stepped through:
        // with sl = -10 and left = 0 it begins at 10 * hstep.
        int32_t hpos = (x0 - sl) * hstep;
        const int16_t z16 = Render_StripDepth(Z);
        bool any = false;
        // Looks for one column where the sprite could show and stops there. If none is found, the
        // cell's data is neither checked nor unpacked.
        for (int32_t x = x0; x <= x1 && !any; ++x)
            any = inSector ? z16 < win.columnDepthRow[x]
                           : (z16 < view->columnDepth[x] || view->columnCount[x] == 0);
        // A null row means unshaded drawing and selects a different drawer below. In the walk the
        // light comes from the sector's shade row, afterwards from the sector's ambient, or 31 for
        // an actor without a sector.
        const uint8_t* shade = cmap;
        if (actor->flags & ACTOR_SHADE)
            shade = inSector ? Render_GetSectorShadeRow(view, cmap, view->depthMapPtr, Z)
                             : Render_GetShadeRow(view, cmap, view->depthMapPtr, Z,
                                                  as ? as->ambient : 31);
        // Some actors keep the colour map's first row where the distance light gives none.
        if (!shade && (actor->logicClass & 3)) shade = cmap;
        const uint8_t* data = static_cast<const uint8_t*>(sv->HandleLock(cell->data));
        // The run lambda reads a 32-bit offset per column from the start of the data and unpacks
        // from there with no test of its own, so it relies on this check having passed for all w
        // columns.
        if (any && data && Cel_CheckLines(data, cell->dataSize, uint32_t(w)))
        {
            // The actor's vertical extent, held within its sector's floor and ceiling at its
            // place. The strip loop compares it with the sector each strip belongs to.
            const float actorFloor =
                as ? std::max(actor->y, Sector_FloorAt(as, actor->x, actor->z)) : actor->y;
            const float actorCeil =
                as ? std::min(actorFloor + actor->height, Sector_CeilingAt(as, actor->x, actor->z))
                   : actorFloor + actor->height;
            const float secFloor = as ? as->floorY : actorFloor;
            const float secCeil = as ? as->ceilingY : actorCeil;
            // Remembers which column render_column holds, so that a magnified sprite unpacks a
            // repeated column once. It must restart for each cell, as the buffer is shared between
            // them.
            int32_t lastColumn = -1;
            DrawParams& d = DrawParam;
            d.shade = shade;
            d.trans = view->shadeTablePtr;
            d.step = uint32_t(vstep);
            d.mask = 0xFFFFFFFFu;
            DrawFunc drawer = shade ? DrawSlot[11] : Draw_SpriteColumn;
            // The see-through drawers need the shade table; without it cloaked and translucent
            // sprites are drawn as ordinary ones. Cloaking is tested first and so wins over the
            // cell's own translucency.
            if (view->shadeTablePtr)
            {
                if (actor->logicClass & LOGIC_CLOAKED)
                {
                    // Glass darkens through map 5 in dim sectors, map 1 in bright ones.
                    const int32_t light = inSector                     ? win.light
                                          : Render_GetFixedLightMode() ? Render_GetFixedLight()
                                                                       : (as ? as->ambient : 31);
                    drawer = light < 25 ? Draw_SpriteColumnGlass5 : Draw_SpriteColumnGlass1;
                }
                else if (cell->flags & CELL_TRANSLUCENT)
                    drawer =
                        shade ? Draw_SpriteColumnTranslucentShaded : Draw_SpriteColumnTranslucent;
            }
            Draw_SetCheckTexture(render_column, sizeof render_column);
            uint8_t* buffer = static_cast<uint8_t*>(view->target->pixels);
            auto run = [&](int32_t x, int32_t col, int32_t a, int32_t b)
            {
                if (col != lastColumn)
                {
                    uint32_t off;
                    // Copied bytewise because the offset table need not be aligned for a 32-bit
                    // read.
                    memcpy(&off, data + size_t(col) * 4, 4);
                    memset(render_column, 0, sizeof render_column);
                    Draw_UnpackRLE(render_column, data + off, h, int32_t(cell->dataSize - off));
                    lastColumn = col;
                }
                d.dest = buffer + size_t(view->width) * size_t(a) + size_t(x);
                d.count = b - a + 1;
                d.texels = render_column;
                // The texture position is counted from the uncut bottom row sb, so trimming rows
                // does not shift the picture. With sb = 100, b = 90 and a step of 0.5, the run
                // begins at texel 5. The destination, by contrast, is the top row a.
                d.pos = uint32_t((sb - b) * vstep);
                drawer();
                drew = 1;
            };
            // hpos advances in the loop header so that columns skipped by continue still move the
            // texture on.
            for (int32_t x = x0; x <= x1; ++x, hpos += hstep)
            {
                int32_t col = hpos >> 16;
                // Guards the last column against rounding, and must come before mirroring, which
                // would otherwise turn an overshoot into a negative index.
                if (col >= w) col = w - 1;
                if (mirrored) col = w - 1 - col;
                if (inSector)
                {
                    // In the walk one strict depth test settles the whole column, and the window's
                    // top and bottom for that column bound the run.
                    if (!(z16 < win.columnDepthRow[x])) continue;
                    const int32_t a =
                        std::max<int32_t>(win.columnTops[x], std::max(cutTop, view->top));
                    const int32_t b =
                        std::min<int32_t>(win.columnBottoms[x], std::min(cutBottom, view->bottom));
                    if (a <= b) run(x, col, a, b);
                    continue;
                }
                const uint8_t n = view->columnCount[x];
                const ZBufElement* strips = view->pColStripZBuf + size_t(x) * VIEW_STRIPS;
                for (uint8_t k = 0; k < n; ++k)
                {
                    const ZBufElement& e = strips[k];
                    // Here equal depth still draws, unlike the walk's test. A column may hold
                    // several strips, and the sprite is painted into each that is not nearer than
                    // itself.
                    if (z16 > e.depth) continue;
                    const int32_t a = std::max<int32_t>(e.top, std::max(cutTop, view->top));
                    const int32_t b =
                        std::min<int32_t>(e.bottom, std::min(cutBottom, view->bottom));
                    if (a > b) continue;
                    if (e.sector)
                    {
                        const float f = e.sector->floorY, c = e.sector->ceilingY;
                        // Keeps a sprite out of strips from sectors at another height. A strip
                        // sector spanning 0 to 10 is skipped for an actor at 20 to 26 in a sector
                        // spanning 20 to 30: the actor does not fit inside, and the two sectors do
                        // not overlap.
                        if (!(f <= actorFloor && actorCeil <= c) && !(f < secCeil && secFloor < c))
                            continue;
                    }
                    run(x, col, a, b);
                }
            }
        }
        if (data) sv->HandleUnlock(cell->data);
        sv->HandleUnlock(wv.cell);
    }
    if (remapRows) sv->HandleUnlock(reinterpret_cast<MHANDLE>(remap));
    return drew;
}

// Sprites drawn during the walk this frame: the pass after the walk leaves them alone.
Actor* render_inWalk[RENDER_MAX_OBJECTS];
int32_t render_inWalkCount = 0;

bool render_DrawnInWalk(const Actor* a)
{
    for (int32_t i = 0; i < render_inWalkCount; ++i)
        if (render_inWalk[i] == a) return true;
    return false;
}

// The frame of a sprite actor for the current view angle; false when it has none.
bool render_SpriteFrame(View* view, Actor* a, WaxFrame* frame)
{
    if (!render_links.CalcFrame || !a->repInstance) return false;
    // Direction from the actor to the eye, relative to the actor's yaw. The mask wraps a negative
    // difference into the 14-bit circle: 0x0100 - 0x0200 becomes 0x3F00.
    const Angle angle =
        Angle((Math_ArcTan2(-view->negEyeX - a->x, -view->negEyeZ - a->z) - a->yaw) & 0x3FFF);
    *frame = WaxFrame{};
    // The costumes answer 0 whether or not they had a frame: a frame without cells is none.
    render_links.CalcFrame(a->repInstance, int16_t(angle), frame);
    return frame->viewCount != 0;
}
} // namespace

RenderLinks* Render_GetLinks(void)
{
    return &render_links;
}

// Run this before collecting a new frame: collection appends, and the in-walk list suppresses
// sprites already drawn, so leftovers would repeat old actors and hide current ones.
void Render_ResetObjects(void)
{
    render_objectCount = 0;
    render_inWalkCount = 0;
}

const RenderObject* Render_GetObjects(int32_t* count)
{
    *count = render_objectCount;
    return render_objects;
}

void Render_ForgetActor(Actor* actor)
{
    // The lists live on until the next frame is drawn; a deleted actor leaves them in order.
    int32_t kept = 0;
    // Compacts in place, keeping order and hidden marks. It must run while the actor still exists,
    // because sorting and drawing read through these pointers.
    for (int32_t i = 0; i < render_objectCount; ++i)
        if (render_objects[i].actor != actor) render_objects[kept++] = render_objects[i];
    render_objectCount = kept;
    kept = 0;
    for (int32_t i = 0; i < render_inWalkCount; ++i)
        if (render_inWalk[i] != actor) render_inWalk[kept++] = render_inWalk[i];
    render_inWalkCount = kept;
}

void Render_CarryActors(View* view, Sector* sector)
{
    // Turns world positions into view space: a rotation about the vertical axis, then a
    // translation. viewY is just the height above the eye. Invisible actors keep old values, which
    // is harmless to listing because it tests the same flag first.
    const float c = view->cosNegYaw, s = view->sinNegYaw;
    for (Actor* a = sector->pActors; a; a = a->sectorNext)
    {
        if (!(a->flags & ACTOR_VISIBLE)) continue;
        a->viewX = a->z * s + a->x * c + view->translateX;
        a->viewY = a->y - view->eyeY;
        a->viewZ = a->z * c - a->x * s + view->translateZ;
    }
}

// Writes from the given position and returns how many were added, leaving the frame's count to the
// caller. Once the sector's or the frame's limit is reached, the remaining actors are left out.
int32_t Render_CollectSectorObjects(View* view, Sector* sector, int32_t position, int32_t count)
{
    int32_t added = 0;
    for (Actor* a = sector->pActors; a; a = a->sectorNext)
    {
        if (added >= RENDER_MAX_SECTOR_OBJECTS || position + added >= RENDER_MAX_OBJECTS) break;
        if (!render_ListedObject(view, a, view->left, view->right)) continue;
        render_objects[position + added] = RenderObject{a, 0};
        ++added;
    }
    (void)count;
    return added;
}

int Render_CollectFrameObjects(View* view, Sector* sector)
{
    const int32_t first = render_objectCount;
    render_objectCount +=
        Render_CollectSectorObjects(view, sector, render_objectCount, render_objectCount);
    int any3D = 0;
    // Scans just the entries this sector added, so the result says whether this sector, not the
    // frame, has a listed model.
    for (int32_t i = first; i < render_objectCount; ++i)
        if (render_objects[i].actor->repKind == 2) any3D = 1;
    return any3D;
}

// The caller's array needs room for RENDER_MAX_SECTOR_OBJECTS entries. Models are tested against
// the current clip window's columns here, not the whole view's.
int32_t Render_CollectWindowObjects(View* view, Sector* sector, RenderObject* out)
{
    int32_t n = 0;
    const ClipWindow& w = RenderWindow;
    for (Actor* a = sector->pActors; a && n < RENDER_MAX_SECTOR_OBJECTS; a = a->sectorNext)
        if (render_ListedObject(view, a, w.left, w.right)) out[n++] = RenderObject{a, 0};
    return n;
}

void Render_DrawSectorObjects(View* view, Sector* sector)
{
    RenderObject list[2 * RENDER_MAX_SECTOR_OBJECTS];
    int32_t n = Render_CollectWindowObjects(view, sector, list);
    Sector* linked = sector->pVAdjoin;
    // A sector without the flag also draws its partner's objects, sorted together with its own.
    // The list has room for both, and the self test avoids listing the same actors twice.
    if (linked && !(sector->flags & RENDER_LINKED_OWN) && linked != sector)
        n += Render_CollectWindowObjects(view, linked, list + n);
    render_SortObjects(list, n);
    for (int32_t i = 0; i < n; ++i)
    {
        Actor* a = list[i].actor;
        if (a->repKind == 1)
        {
            WaxFrame frame{};
            // A sprite is tried in each window until one draws some of it; then it is recorded and
            // skipped from there on. With the record full, no more are drawn here, as they could
            // not be kept out of the later pass.
            if (render_inWalkCount >= RENDER_MAX_OBJECTS || render_DrawnInWalk(a) ||
                !render_SpriteFrame(view, a, &frame))
                continue;
            const uintptr_t user =
                render_links.GetUserData ? render_links.GetUserData(a->repInstance) : 0;
            if (Sprite_DrawInSector(view, &frame, user, a)) render_inWalk[render_inWalkCount++] = a;
            continue;
        }
        if (a->repKind != 2) continue;
        Object3D* m = const_cast<Object3D*>(render_LockModel(a));
        if (!m) continue;
        Obj3D_DrawObject(view, a, m);
        render_UnlockModel(a);
    }
}

// Positive when b is farther, so b belongs first. Two models compare by distance from the eye,
// which also counts sideways and vertical offset; a pair with a sprite in it compares by view
// depth.
int Render_CompareObjects(const Actor* a, const Actor* b)
{
    if (a->repKind == 2 && b->repKind == 2)
    {
        const float da = std::sqrt(a->viewX * a->viewX + a->viewY * a->viewY + a->viewZ * a->viewZ);
        const float db = std::sqrt(b->viewX * b->viewX + b->viewY * b->viewY + b->viewZ * b->viewZ);
        return cvtTruncSat(db - da);
    }
    return cvtTruncSat(b->viewZ - a->viewZ);
}

int Render_CompareObjectEntries(const RenderObject* a, const RenderObject* b)
{
    return Render_CompareObjects(a->actor, b->actor);
}

int Sprite_DrawZBuffered(View* view, const WaxFrame* frame, uintptr_t remap, Actor* actor)
{
    return sprite_Draw(view, frame, remap, actor, false);
}

int Sprite_DrawInSector(View* view, const WaxFrame* frame, uintptr_t remap, Actor* actor)
{
    return sprite_Draw(view, frame, remap, actor, true);
}

const Actor* const* Render_GetInWalkSprites(int32_t* count)
{
    *count = render_inWalkCount;
    return render_inWalk;
}

void Render_PostWalkSprites(View* view)
{
    render_SortObjects(render_objects, render_objectCount);
    // Strip depths are in sixteenths of a view unit: 800 stands for 50.0. A sprite at or beyond
    // the deepest strip is marked hidden before its frame is looked up.
    const float deepest = float(Render_GetDeepestStrip()) / 16.0f;
    for (int32_t i = 0; i < render_objectCount; ++i)
    {
        RenderObject& o = render_objects[i];
        Actor* a = o.actor;
        if (o.hidden || a->repKind != 1 || render_DrawnInWalk(a)) continue;
        WaxFrame frame{};
        if (a->viewZ >= deepest || !render_SpriteFrame(view, a, &frame))
        {
            o.hidden = 1;
            continue;
        }
        const uintptr_t user =
            render_links.GetUserData ? render_links.GetUserData(a->repInstance) : 0;
        if (!Sprite_DrawZBuffered(view, &frame, user, a)) o.hidden = 1;
    }
}

// ---- The triangle path's objects --------------------------------------------------------------

namespace
{
// The vertex colour of a sprite: white, or the remap's team colour as strong and weak
// channels; lit by distance when the actor asks for it.
uint32_t sprite_Colour3D(View* view, uintptr_t remap, const Actor* actor, float Z, int32_t light)
{
    SystemServices* sv = render_Services();
    uint32_t r = 255, g = 255, b = 255;
    if (remap && sv)
    {
        const auto* block =
            static_cast<const uint8_t*>(sv->HandleLock(reinterpret_cast<MHANDLE>(remap)));
        if (block)
        {
            uint32_t e = 0;
            Display_GetPaletteRange(&e, block[20], 1);
            sv->HandleUnlock(reinterpret_cast<MHANDLE>(remap));
            // Each channel becomes strong or weak: a palette entry of 220, 90, 40 turns into 255,
            // 64, 64.
            r = (e & 0xFF) < 201 ? 64 : 255;
            g = ((e >> 8) & 0xFF) < 201 ? 64 : 255;
            b = ((e >> 16) & 0xFF) < 201 ? 64 : 255;
        }
    }
    if (actor->flags & ACTOR_SHADE)
    {
        int32_t level = Render_GetLightLevel(view, view->depthMapPtr, Z, light);
        // A colour strong in blue alone gets a little more light. Level 128 becomes 128 + 127 / 16
        // = 135, and the addition cannot pass 255.
        if (b == 255 && r != 255 && g != 255) level += (255 - level) / 16;
        r = r * uint32_t(level) / 256;
        g = g * uint32_t(level) / 256;
        b = b * uint32_t(level) / 256;
    }
    const uint32_t alpha = (actor->logicClass & LOGIC_CLOAKED) ? 48u : 255u;
    return (alpha << 24) | (r << 16) | (g << 8) | b;
}
} // namespace

int Sprite_DrawWorld3D(View* view, const WaxFrame* frame, uintptr_t remap, Actor* actor)
{
    SystemServices* sv = render_Services();
    if (!sv || !frame || !Display3DVertices) return 1;
    const int32_t light = Render_GetFixedLightMode()
                              ? Render_GetFixedLight()
                              : (actor->sector ? actor->sector->ambient : 31);
    float ox = 0.0f, oy = 0.0f;
    View_GetScreenOffset(&ox, &oy);
    const float W = float(view->width), Hs = float(view->height);
    const uint32_t cells = std::min<uint32_t>(frame->viewCount, 2);
    SpriteLinks* links = Sprite_GetLinks();
    for (uint32_t ci = 0; ci < cells; ++ci)
    {
        const WaxView& wv = frame->views[ci];
        if (!wv.cell) continue;
        auto* cell = static_cast<WaxCell*>(sv->HandleLock(wv.cell));
        if (!cell) continue;
        const bool mirrored = (wv.flags & WAXVIEW_MIRRORED) != 0;
        const float H = wv.height * actor->repScaleY;
        const float X = actor->viewX - ((mirrored ? wv.width - wv.left : wv.left) + frame->x);
        const float Y = H - (wv.top + frame->y) + actor->viewY;
        const float Z = actor->viewZ;
        if (!(Z >= 1.0f) || cell->width == 0 || cell->height == 0)
        {
            sv->HandleUnlock(wv.cell);
            continue;
        }
        // The placement matches sprite_Draw but stays in fractions of a pixel, with no rounding to
        // rows and columns.
        const float s = view->focal / Z;
        const float l = s * X + view->centreXf, t = view->horizonRowf - s * Y;
        const float r = (wv.width * actor->repScaleX + X) * s + view->centreXf;
        const float b = view->horizonRowf - (Y - H) * s;
        if (r <= 0.0f || l >= W || b <= 0.0f || t >= Hs || r <= l || b <= t)
        {
            sv->HandleUnlock(wv.cell);
            continue;
        }
        const uint32_t slot = links->GetCelTexture ? links->GetCelTexture(cell) : 0;
        // Coordinates clipped in proportion to the view: horizontal 0..1 left to right (mirrored
        // right to left), vertical 1 at the top.
        auto across = [&](float x) { return (x - l) / (r - l); };
        auto down = [&](float y) { return (y - t) / (b - t); };
        const float cl = std::clamp(l, 0.0f, W), cr = std::clamp(r, 0.0f, W);
        const float ct = std::clamp(t, 0.0f, Hs), cb = std::clamp(b, 0.0f, Hs);
        // Cutting at the view's edge moves the texture coordinates along. With l = -50, r = 150
        // and W = 100 the visible part runs from 0.25 to 0.75, or from 0.75 to 0.25 when mirrored.
        float h0 = across(cl), h1 = across(cr);
        if (mirrored) h0 = 1.0f - h0, h1 = 1.0f - h1;
        const float v0 = 1.0f - down(ct), v1 = 1.0f - down(cb);
        // The picture may reach below the floor it stands on (its anchor at its top); the
        // software path paints sprites over the floor, so here the quad's depth is that of the
        // floor under its lowest row, when that is nearer, and the floor does not hide it.
        float depth = Z;
        if (actor->sector)
        {
            const float below = view->eyeY - Sector_FloorAt(actor->sector, actor->x, actor->z);
            const float rows = b - view->horizonRowf;
            // The floor is seen at row b at depth below * focal / rows. With 6 units below the
            // eye, focal 300 and 40 rows under the horizon that is 45, so a sprite at Z = 50 gets
            // 44.95. It applies when the eye is above the floor and b lies under the horizon.
            if (below > 0.0f && rows > 0.0f)
                depth = std::max(1.0f, std::min(Z, below * view->focal / rows - 0.05f));
        }
        // q keeps the sprite's true distance while z takes the adjusted depth, so the floor
        // correction affects depth ordering without changing q. z rises with depth and stays below
        // 1: about 0.52 at depth 1 and 0.99 at 100.
        const float q = std::clamp(1.0f / Z, 0.0f, 1.0f), z = 1.0f - 1.0f / (depth + 1.1f);
        const uint32_t colour = sprite_Colour3D(view, remap, actor, Z, light);
        const float eu = cell->textureU, ev = cell->textureV;
        // Room for the quad must be reserved before its vertices are written and the indices
        // formed. Afterwards both counters have to move on, by four vertices and two triangles, or
        // the next quad would overwrite this one.
        const int32_t first = Display3D_Reserve(4, 2);
        Display3DVertices[first + 0] = {cl + ox, ct + oy, z, q, colour, 0, v0 * ev, h0 * eu};
        Display3DVertices[first + 1] = {cr + ox, ct + oy, z, q, colour, 0, v0 * ev, h1 * eu};
        Display3DVertices[first + 2] = {cr + ox, cb + oy, z, q, colour, 0, v1 * ev, h1 * eu};
        Display3DVertices[first + 3] = {cl + ox, cb + oy, z, q, colour, 0, v1 * ev, h0 * eu};
        const uint32_t f = uint32_t(first);
        Display3DTriangles[Display3DTriangleCount++] = {{f, f + 1, f + 2}, slot, 0x7B23};
        Display3DTriangles[Display3DTriangleCount++] = {{f, f + 2, f + 3}, slot, 0x7B23};
        Display3DVertexCount += 4;
        sv->HandleUnlock(wv.cell);
    }
    return 1;
}

void Render_DrawObjects3D(View* view)
{
    // Models and sprites share one far-to-near pass here, whereas the software path draws models
    // during the walk and leaves remaining sprites for later.
    render_SortObjects(render_objects, render_objectCount);
    for (int32_t i = 0; i < render_objectCount; ++i)
    {
        RenderObject& o = render_objects[i];
        Actor* a = o.actor;
        if (o.hidden) continue;
        if (a->repKind == 1)
        {
            WaxFrame frame{};
            if (!render_SpriteFrame(view, a, &frame))
            {
                o.hidden = 1;
                continue;
            }
            const uintptr_t user =
                render_links.GetUserData ? render_links.GetUserData(a->repInstance) : 0;
            if (!Sprite_DrawWorld3D(view, &frame, user, a)) o.hidden = 1;
        }
        else if (a->repKind == 2)
        {
            Object3D* m = const_cast<Object3D*>(render_LockModel(a));
            if (!m) continue;
            Obj3D_DrawObject3D(view, a, m);
            render_UnlockModel(a);
        }
    }
}

int Render_CompareStripDepth(const ZBufElement* a, const ZBufElement* b)
{
    return int(a->depth) - int(b->depth);
}

void Render_ClearColumnCounts(View* view)
{
    // Clearing the counts is enough to empty every column, since the strip loops here read no
    // further than the count.
    if (view->columnCount) memset(view->columnCount, 0, size_t(view->width));
}

void Render_DrawStripOverlay(View* view, int32_t mode, int farthestFirst)
{
    if ((mode != 1 && mode != 2) || !view->target || !view->pColStripZBuf) return;
    // Filled for mode 2 alone, the one mode that reads it: index 0 is matched to white, and higher
    // indices to darker greys.
    uint8_t ramp[256];
    if (mode == 2)
    {
        uint32_t palette[256] = {};
        Display_GetPaletteRange(palette, 0, 256);
        for (int i = 0; i < 256; ++i)
        {
            const uint32_t g = uint32_t(255 - i);
            ramp[i] = Color_FindNearest(palette, 1, 255, g | (g << 8) | (g << 16));
        }
    }
    uint8_t* buffer = static_cast<uint8_t*>(view->target->pixels);
    const size_t pitch = size_t(view->width);
    auto line = [&](int32_t x, int32_t top, int32_t bottom, uint8_t colour)
    {
        top = std::max(top, view->top);
        bottom = std::min(bottom, view->bottom);
        for (int32_t y = top; y <= bottom; ++y) buffer[pitch * size_t(y) + size_t(x)] = colour;
    };
    for (int32_t x = view->left; x <= view->right; ++x)
    {
        // Sorting works on a copy, so the order of the strips in the view's own buffer is not
        // disturbed.
        ZBufElement strips[VIEW_STRIPS];
        const int32_t n = std::min<int32_t>(view->columnCount[x], VIEW_STRIPS);
        memcpy(strips, view->pColStripZBuf + size_t(x) * VIEW_STRIPS,
               size_t(n) * sizeof(ZBufElement));
        // Insertion sort: nearest first, or farthest first.
        for (int32_t i = 1; i < n; ++i)
        {
            const ZBufElement key = strips[i];
            int32_t j = i - 1;
            // Swapping the arguments reverses the order while the comparison stays strict, so
            // equal depths keep their places either way. With the farthest first, nearer strips
            // are painted last and win where strips overlap.
            while (j >= 0 && (farthestFirst ? Render_CompareStripDepth(&key, &strips[j])
                                            : Render_CompareStripDepth(&strips[j], &key)) > 0)
            {
                strips[j + 1] = strips[j];
                --j;
            }
            strips[j + 1] = key;
        }
        // Paints the whole column first, so rows that no strip covers stand out in this colour.
        line(x, view->top, view->bottom, 4);
        for (int32_t i = 0; i < n; ++i)
        {
            // Mode 1 alternates two colours by sorted position to show the strip borders. Mode 2
            // shows depth: 100 picks ramp entry 200, and from 128 on the result stays at the
            // darkest entry.
            const uint8_t colour = mode == 1
                                       ? ((i & 1) ? 15 : 1)
                                       : ramp[std::clamp(2 * int32_t(strips[i].depth), 0, 255)];
            line(x, strips[i].top, strips[i].bottom, colour);
        }
    }
    // Resets the row range of every strip slot, used or not. The sprite pass clips its runs to
    // these ranges, so the overlay has to come after it within a frame.
    const size_t all = size_t(view->width) * VIEW_STRIPS;
    for (size_t i = 0; i < all; ++i) view->pColStripZBuf[i].top = view->pColStripZBuf[i].bottom = 0;
}
