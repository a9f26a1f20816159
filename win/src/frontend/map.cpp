// The Map module: the automap.
#include "win/src/frontend/map.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "db/src/actor.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/eview.h"
#include "eng/src/math/emath.h"
#include "util/src/color.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "util/src/text.h"
#include "win/src/content/level.h"
#include "win/src/frontend/info.h"
#include "win/src/gameplay/enemy.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/player.h"

namespace
{
// Limits that commands 6 and 7 hold the zoom to.
constexpr float MAP_ZOOM_MIN = 0.025f;
constexpr float MAP_ZOOM_MAX = 32.0f;
// World units scrolled per unit of frame time, so the speed does not depend on the frame rate.
constexpr float MAP_SCROLL = 60.0f;
constexpr uint32_t MAP_SECRET_SECTOR = 0x10000000; // second flags word, until found
constexpr uint32_t MAP_EASIEST = 0x100000;
// Added to a heading, this gives the direction at right angles to it, which map_Triangle needs for
// its corners.
constexpr Angle MAP_QUARTER = 4096;

// Keys of the map's own context.
constexpr uint32_t KEY_TAB = 0x0F, KEY_LSHIFT = 0x2A, KEY_SEMICOLON = 0x27, KEY_QUOTE = 0x28;
constexpr uint32_t KEY_GRAVE = 0x29, KEY_MINUS = 0x0C, KEY_EQUALS = 0x0D;
constexpr uint32_t KEY_UP = 0x48, KEY_DOWN = 0x50, KEY_LEFT = 0x4B, KEY_RIGHT = 0x4D;
constexpr uint32_t kArrows[] = {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT};

ModuleLife map_life{"Map", "Map"};
bool map_open = false;
KbdContext* map_keys = nullptr;
void* map_background = nullptr;

float map_zoom = 0.75f;
// Pixels per world unit, derived from the zoom and the rectangle's width by map_ComputeWindow.
float map_scale = 1.0f;
// World position shown in the middle of the map.
float map_centreX = 0.0f, map_centreZ = 0.0f;
float map_layer = 0.0f;
// While set, each draw moves the centre to the player and the scroll commands do nothing.
bool map_following = true;
bool map_allLayers = false;
int map_reveal = 0;
bool map_probe = false, map_labels = false;
bool map_oriented = false;
// Turn applied to the map. The values 0 and 1 mean no turn, which lets the scroll commands use the
// same formulas in both cases.
float map_sin = 0.0f, map_cos = 1.0f;
int32_t map_screenX = 0, map_screenY = 0;
// Visible window in world units. It describes an unturned map, so walls are clipped against it
// only in that case.
float map_left = 0, map_right = 0, map_top = 0, map_bottom = 0;
// Set by mode 1 and cleared by mode 0; while it is clear, the next Map_Draw treats itself as the
// first one.
bool map_armed = false;
// The mode last passed to Map_SetMode, which can be 1, whereas the player's own map mode is left
// alone by that value.
int map_activeMode = 0;
int map_lastMode = 0;
float map_lastPlayerLayer = 0.0f;
// False until the first draw has recorded a real layer in map_lastPlayerLayer.
bool map_haveLayer = false;
float map_lastX = 0.0f, map_lastZ = 0.0f;
// Starts at a value that no count of found secrets equals.
int32_t map_postedSecrets = -1;
uint32_t map_palette[256];
uint8_t map_nearBlack = 0;

// The rectangle being drawn into, and the bitmap.
GraphBitmap* map_bitmap = nullptr;
// Set just for the length of Map_Draw and null outside it, which Map_DoCommand tests before it
// recomputes the window.
const GraphRect* map_rect = nullptr;

SystemServices* S()
{
    return map_life.services;
}

// The factor is 1/320, so a 320 wide rectangle at zoom 1 shows one pixel per world unit; 640 wide
// at zoom 0.75 gives 1.5. World z grows up the screen, which is why the top bound is the larger
// one.
void map_ComputeWindow(const GraphRect* rect)
{
    map_scale = float(rect->width) * 0.003125f * map_zoom;
    const int32_t w = rect->width, h = rect->height;
    // One side takes w / 2 and the other the remainder, so that an odd width is still fully
    // covered.
    map_left = map_centreX - float(w / 2) / map_scale;
    map_right = map_centreX + float(w - w / 2) / map_scale;
    map_top = map_centreZ + float(h / 2) / map_scale;
    map_bottom = map_centreZ - float(h - h / 2) / map_scale;
}

// Converts in place: on return `x` and `z` hold the screen column and row, relative to the
// rectangle's corner. map_DrawLine adds the corner itself.
void map_ToScreen(float& x, float& z)
{
    const float dx = x - map_centreX, dz = z - map_centreZ;
    float rx = dx, rz = dz;
    if (map_oriented)
    {
        rx = map_cos * dx + map_sin * dz;
        rz = map_cos * dz - map_sin * dx;
    }
    x = float(map_screenX) + map_scale * rx;
    // Subtracted because rows grow downwards while world z grows upwards.
    z = float(map_screenY) - map_scale * rz;
}

// A 16-bit bitmap needs a packed colour made from the palette; other bitmaps take the palette
// index itself.
uint32_t map_Colour(uint8_t index)
{
    if (map_bitmap->bytesPerPixel == 2) return Display3D_PackColor(map_palette[index], 0);
    return index;
}

// A line between two screen points of the target rectangle.
void map_DrawLine(float x1, float y1, float x2, float y2, uint8_t colour, GraphBitmap* bitmap,
                  const GraphRect* rect)
{
    // Clamped before rounding so that the conversion to 32 bits cannot overflow. This matters for
    // the turned map, whose walls arrive unclipped and may lie far outside.
    auto round = [](float v) { return int32_t(std::lround(std::clamp(v, -1e6f, 1e6f))); };
    Graph_DrawLine(bitmap, rect, rect->x + round(x1), rect->y + round(y1), rect->x + round(x2),
                   rect->y + round(y2), map_Colour(colour));
}

// A line between two world points.
void map_WorldLine(float x1, float z1, float x2, float z2, uint8_t colour)
{
    map_ToScreen(x1, z1);
    map_ToScreen(x2, z2);
    map_DrawLine(x1, z1, x2, z2, colour, map_bitmap, map_rect);
}

// Sine and cosine of a heading, which are also its steps along world x and z.
struct Dir
{
    float s, c;
};
Dir map_Dir(Angle a)
{
    Dir d{};
    Math_SinCos(a, &d.s, &d.c);
    return d;
}

// The base lies `back` units behind the point, the tip `size` ahead of the base, and the two
// corners `size` to either side of it. With 0.5 and 2 the tip ends up 1.5 units ahead of the actor
// and the corners half a unit behind.
void map_Triangle(float x, float z, Angle angle, uint8_t colour, float back, float size)
{
    const Dir d = map_Dir(angle), p = map_Dir(Angle(angle + MAP_QUARTER));
    const float bx = x - back * d.s, bz = z - back * d.c;
    const float tx = bx + size * d.s, tz = bz + size * d.c;
    const float lx = bx + size * p.s, lz = bz + size * p.c;
    const float rx = bx - size * p.s, rz = bz - size * p.c;
    map_WorldLine(tx, tz, lx, lz, colour);
    map_WorldLine(tx, tz, rx, rz, colour);
    map_WorldLine(lx, lz, rx, rz, colour);
}

void map_DrawPointer(float x, float z, Angle angle, uint8_t colour)
{
    map_Triangle(x, z, angle, colour, 0.5f, 2.0f);
}

void map_DrawSmallPointer(float x, float z, Angle angle, uint8_t colour)
{
    map_Triangle(x, z, angle, colour, 0.25f, 1.0f);
}

// Three lines leave a point 4 units ahead: one runs to 4 units behind, the others to 4 units on
// either side. At heading 0 they go from (x, z + 4) to (x, z - 4), (x + 4, z) and (x - 4, z).
void map_DrawSpear(float x, float z, Angle angle, uint8_t colour)
{
    const Dir d = map_Dir(angle);
    const float fx = x + 4 * d.s, fz = z + 4 * d.c;
    map_WorldLine(fx, fz, x - 4 * d.s, z - 4 * d.c, colour);
    map_WorldLine(fx, fz, x + 4 * d.c, z - 4 * d.s, colour);
    map_WorldLine(fx, fz, x - 4 * d.c, z + 4 * d.s, colour);
}

// The table holds one half of the outline as distance along the heading and distance to the side.
// It is drawn twice, the second time mirrored, and the factor 0.04 turns the 100 of the tip into 4
// world units.
void map_DrawArrowGlyph(float x, float z, Angle angle, uint8_t colour)
{
    static const float kPoints[19][2] = {{100, 0},  {74, 14},  {80, 2},  {72, 2},  {70, 4},
                                         {62, 2},   {4, 2},    {0, 4},   {-4, 2},  {-62, 2},
                                         {-72, 14}, {-92, 14}, {-84, 2}, {-90, 2}, {-90, 4},
                                         {-100, 4}, {-100, 2}, {-96, 2}, {-96, 0}};
    const Dir d = map_Dir(angle);
    auto world = [&](int i, float side, float& wx, float& wz)
    {
        const float a = kPoints[i][0], b = kPoints[i][1] * side;
        wx = x + 0.04f * (a * d.s + b * d.c);
        wz = z + 0.04f * (a * d.c - b * d.s);
    };
    for (float side : {1.0f, -1.0f})
        for (int i = 0; i + 1 < 19; ++i)
        {
            float x1, z1, x2, z2;
            world(i, side, x1, z1);
            world(i + 1, side, x2, z2);
            map_WorldLine(x1, z1, x2, z2, colour);
        }
}

// One bit per side of the window. The comparisons are strict, so a point lying on an edge counts
// as inside; clipping depends on this, as it moves points exactly onto the edges.
uint32_t map_Outcode(float x, float z)
{
    uint32_t code = 0;
    if (x < map_left) code |= 0x1;
    if (x > map_right) code |= 0x10;
    if (z > map_top) code |= 0x100;
    if (z < map_bottom) code |= 0x1000;
    return code;
}

// Cuts the wall to the visible window; false when nothing of it is inside.
bool map_ClipToWindow(float& x1, float& z1, float& x2, float& z2)
{
    uint32_t c1 = map_Outcode(x1, z1), c2 = map_Outcode(x2, z2);
    // Each pass moves one end onto one edge. The limit guarantees an end even if rounding leaves a
    // moved point slightly outside.
    for (int pass = 0; pass < 8; ++pass)
    {
        if (!(c1 | c2)) return true;
        // Both ends lie beyond the same edge, so no part of the line can cross the window.
        if (c1 & c2) return false;
        const uint32_t out = c1 ? c1 : c2;
        float x = 0, z = 0;
        // The division cannot be by zero, because the test above has shown that the other end is
        // not beyond this edge. For a left edge at -100, a wall from (-300, 0) to (100, 50) is cut
        // at z = 0 + 50 * 200 / 400 = 25.
        if (out & 0x1)
            x = map_left, z = z1 + (z2 - z1) * (map_left - x1) / (x2 - x1);
        else if (out & 0x10)
            x = map_right, z = z1 + (z2 - z1) * (map_right - x1) / (x2 - x1);
        else if (out & 0x100)
            z = map_top, x = x1 + (x2 - x1) * (map_top - z1) / (z2 - z1);
        else
            z = map_bottom, x = x1 + (x2 - x1) * (map_bottom - z1) / (z2 - z1);
        if (out == c1)
            x1 = x, z1 = z, c1 = map_Outcode(x1, z1);
        else
            x2 = x, z2 = z, c2 = map_Outcode(x2, z2);
    }
    return !(c1 | c2);
}

void map_Print(int32_t x, int32_t y, const char* format, ...) __attribute__((format(printf, 3, 4)));
void map_Print(int32_t x, int32_t y, const char* format, ...)
{
    // Longer output is cut to 127 characters.
    char text[128];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    TextContext context{};
    Text_InitContext(&context, map_bitmap, map_rect);
    context.font = Text_GetSystemFont();
    if (!context.font) return;
    context.colour = map_Colour(MAP_COLOUR_RED);
    context.penX = x;
    context.penY = y;
    // The finished text goes through "%s" so that a percent sign in it is not formatted a second
    // time.
    Text_Printf(&context, "%s", text);
}

// Gives 0 when there is no system font, in which case map_Print draws nothing either. The value is
// read before the handle is unlocked.
int32_t map_FontAscent(void)
{
    const MHANDLE font = Text_GetSystemFont();
    if (!font) return 0;
    const int32_t ascent = static_cast<NfntFont*>(S()->HandleLock(font))->ascent;
    S()->HandleUnlock(font);
    return ascent;
}

// The first matching class decides, so a projectile that also carries another class keeps the
// near-black colour.
uint8_t map_DefaultColour(const Actor* actor)
{
    const uint32_t c = actor->logicClass;
    if (c & LOGIC_PROJECTILE) return map_nearBlack;
    if (c & LOGIC_CORPSE) return MAP_COLOUR_BAD;
    if (c & LOGIC_BADGUY) return MAP_COLOUR_BAD;
    if (c & (LOGIC_GOODGUY | LOGIC_ITEM)) return MAP_COLOUR_GOOD;
    return 0;
}

// A colour of 0 asks for the default of the actor's class. The unnamed bitmap and rectangle are
// not used, since the drawing goes through map_bitmap and map_rect.
void map_DrawActor(Actor* actor, GraphBitmap*, const GraphRect*, uint8_t colour)
{
    if (!(actor->flags & ACTOR_VISIBLE)) return;
    if (colour == 0) colour = map_DefaultColour(actor);
    if (actor->repKind == ACTOR_REP_NONE)
    {
        // The spear follows the body's yaw and the pointer adds the eye's, so both directions can
        // be read when they differ.
        map_DrawSpear(actor->x, actor->z, actor->yaw, colour);
        map_DrawPointer(actor->x, actor->z, Angle(actor->yaw + actor->eyeYaw), colour);
    }
    else if (actor->repKind == ACTOR_REP_SPRITE || actor->repKind == ACTOR_REP_3DO)
    {
        map_DrawPointer(actor->x, actor->z, actor->yaw, colour);
        // The points of a logic's own path, for whoever has revealed the map.
        if (map_reveal && (actor->logicClass & LOGIC_LOGIC) && actor->logicData)
        {
            // The data is read as a logic record only after the class bit has confirmed that it is
            // one.
            const auto* record = reinterpret_cast<const LogicRecord*>(actor->logicData);
            for (const LogicNodeEntry* e = record->nodeHead; e; e = e->next)
                map_DrawSmallPointer(e->node.position[0], e->node.position[2], 0, map_nearBlack);
        }
    }
}

// A null actor gives 0, the same as an actor without a team.
uint32_t map_Team(const Actor* actor)
{
    return actor ? actor->logicClass & LOGIC_TEAM_MASK : 0;
}

// Whatever is not red comes out blue, so callers check for one of the two teams first.
uint8_t map_TeamColour(uint32_t team)
{
    return team == LOGIC_RED_TEAM ? MAP_COLOUR_RED : MAP_COLOUR_BLUE;
}

// The team game's item actors as every machine received them (the flags, their bases, the
// ball); none without the inventory's link or while the host is still creating one.
const Actor* map_TeamItem(int word)
{
    InvLink* link = Inv_GetLink();
    const InvCritical* critical = link && link->critical ? link->critical(1) : nullptr;
    if (!critical) return nullptr;
    const uintptr_t w = critical->words[word];
    // The placing value is a marker and not an address, so it must be sorted out before the cast.
    return w && w != INV_CRITICAL_PLACING ? reinterpret_cast<const Actor*>(w) : nullptr;
}

// The flag game's bases (a spear and the actor) and flags (an arrow glyph) of a team, in its
// colour; the ball of the ball game as a red arrow glyph. True when `a` is one of them.
bool map_DrawTeamItem(Actor* a, uint32_t myTeam)
{
    if (GameClass == 3)
    {
        // `a` comes from a sector's actor list and is not null, so a missing ball, returned as
        // null, matches nothing.
        if (a != map_TeamItem(INV_CW_BALL)) return false;
        map_DrawArrowGlyph(a->x, a->z, a->yaw, MAP_COLOUR_RED);
        return true;
    }
    if (GameClass != 1) return false;
    const struct
    {
        uint32_t team;
        int base, flag;
    } teams[] = {{LOGIC_RED_TEAM, INV_CW_RED_BASE, INV_CW_RED_FLAG},
                 {LOGIC_BLUE_TEAM, INV_CW_BLUE_BASE, INV_CW_BLUE_FLAG}};
    for (const auto& t : teams)
    {
        // Without the reveal switch a player sees just the items of the own team.
        if (!map_reveal && t.team != myTeam) continue;
        const uint8_t colour = map_TeamColour(t.team);
        if (a == map_TeamItem(t.base))
        {
            map_DrawSpear(a->x, a->z, a->yaw, colour);
            map_DrawActor(a, map_bitmap, map_rect, colour);
            return true;
        }
        if (a == map_TeamItem(t.flag))
        {
            map_DrawArrowGlyph(a->x, a->z, a->yaw, colour);
            return true;
        }
    }
    return false;
}

// Team mates in normal play; everyone with the reveal switch on.
void map_DrawSectorActors(Sector* sector)
{
    // The tests run from the special cases to the general one, and `drawn` keeps the last of them
    // from drawing an actor that already has a mark.
    const Actor* me = Player_GetActor(LocalPlayer);
    const uint32_t myTeam = map_Team(me);
    for (Actor* a = sector->pActors; a; a = a->sectorNext)
    {
        const uint32_t team = map_Team(a);
        const bool teamGame = GameClass == 1 || GameClass == 5;
        bool drawn = map_DrawTeamItem(a, myTeam);
        if (!drawn && teamGame && (team == LOGIC_RED_TEAM || team == LOGIC_BLUE_TEAM) &&
            (map_reveal || team == myTeam))
        {
            map_DrawActor(a, map_bitmap, map_rect, map_TeamColour(team));
            drawn = true;
        }
        // A carrier gets the arrow in the colour of the flag it holds, on top of the pointer in
        // its own team's colour. Without the reveal switch this is limited to the viewer's team.
        if (GameClass == 1 && (map_reveal || team == myTeam))
        {
            if (a->logicClass & LOGIC_HAS_RED_FLAG)
                map_DrawArrowGlyph(a->x, a->z, a->yaw, MAP_COLOUR_RED), drawn = true;
            else if (a->logicClass & LOGIC_HAS_BLUE_FLAG)
                map_DrawArrowGlyph(a->x, a->z, a->yaw, MAP_COLOUR_BLUE), drawn = true;
        }
        if (GameClass == 3 && map_reveal && (a->logicClass & LOGIC_HAS_BALL))
        {
            map_DrawActor(a, map_bitmap, map_rect, MAP_COLOUR_RED);
            map_DrawArrowGlyph(a->x, a->z, a->yaw, MAP_COLOUR_RED);
            drawn = true;
        }
        // Everyone left over, in the default colour that 0 stands for, except actors marked as not
        // to be shown.
        if (map_reveal && !drawn && !(a->flags & ACTOR_MAPNOSHOW))
            map_DrawActor(a, map_bitmap, map_rect, 0);
    }
}

void map_DrawSector(Sector* sector, GraphBitmap* bitmap, const GraphRect* rect)
{
    const int32_t ascent = map_labels ? map_FontAscent() : 0;
    for (int32_t i = 0; i < sector->numWalls; ++i)
    {
        const Wall& wall = sector->paWalls[i];
        if (wall.flags & MAP_WALL_NEVER) continue;
        // A wall the player has seen keeps its own colour even when the map is revealed; an unseen
        // one appears with the reveal switch unless its flag forbids it.
        uint8_t colour = 0;
        if (wall.flags2 & MAP_WALL_SEEN)
            colour = MAP_COLOUR_SEEN;
        else if (map_reveal && !(wall.flags & MAP_WALL_NO_REVEAL))
            colour = MAP_COLOUR_REVEALED;
        else
            continue;
        if (!wall.pV1 || !wall.pV2) continue;
        float x1 = wall.pV1->x, z1 = wall.pV1->z, x2 = wall.pV2->x, z2 = wall.pV2->z;
        // The window's edges follow the world axes and do not fit a turned map, so those walls go
        // on unclipped. Clipping has to come before the conversion, as it works on world
        // coordinates.
        if (!map_oriented && !map_ClipToWindow(x1, z1, x2, z2)) continue;
        map_ToScreen(x1, z1);
        map_ToScreen(x2, z2);
        map_DrawLine(x1, z1, x2, z2, colour, bitmap, rect);
        // The label is the wall's index within its sector, in hexadecimal, placed at the middle of
        // the part that is drawn.
        if (map_labels)
            map_Print(rect->x + int32_t((x1 + x2) / 2), rect->y + int32_t((z1 + z2) / 2) + ascent,
                      "%X", static_cast<unsigned>(i));
    }
    // In game class 0 other actors stay hidden unless the map is revealed.
    if (GameClass != 0 || map_reveal) map_DrawSectorActors(sector);
}

// Message 650 stands for layer 0, so layer -3 gives 647. The clamp keeps extreme layers away from
// 671 and 672, which say other things.
int32_t map_LayerMessage(float layer)
{
    return std::clamp(650 + int32_t(layer), 630, 670);
}

float map_SectorLayer(const Sector* sector)
{
    return sector ? sector->layer : 0.0f;
}

// The sector under the centre on the shown layer (all layers: any), or null.
Sector* map_PlaceAtCentre(Level* level)
{
    // Sectors may lie above one another, so the flat search can return one on another layer. In
    // that case the heights around its floor are tried in steps of 10, first above and then below,
    // up to 200 away, until a sector of the shown layer turns up.
    SectorArray array{level->sectors, level->sectorCount};
    Sector* found = Sector_FindByPoint2D(&array, map_centreX, map_centreZ);
    if (!found || map_allLayers || found->layer == map_layer) return found;
    const float floor = Sector_FloorAt(found, map_centreX, map_centreZ);
    for (int step = 10; step <= 200; step += 10)
        for (float y : {floor + float(step), floor - float(step)})
        {
            Sector* s = Sector_FindByPoint(&array, map_centreX, y, map_centreZ);
            if (s && s->layer == map_layer) return s;
        }
    return nullptr;
}

// Moves the actor to the map's centre on the shown layer. When no sector is found there, message
// 672 is posted and the actor stays where it is.
void map_MovePlayer(Level* level, Actor* actor)
{
    Sector* place = level && actor ? map_PlaceAtCentre(level) : nullptr;
    if (!place)
    {
        Info_PostMessage(672);
        return;
    }
    Actor_SetSector(actor, place);
    actor->x = map_centreX;
    actor->z = map_centreZ;
    // Height and last floor are set together, so the old floor height does not linger after the
    // move.
    actor->y = actor->lastFloor = Sector_FloorAt(place, map_centreX, map_centreZ);
}

// Clears the arrow keys' bits in both masks while the map uses them and sets them again
// afterwards, which is the state Map_SysOpen starts from.
void map_Arrows(bool taken)
{
    if (!map_keys) return;
    for (uint32_t key : kArrows)
        for (uint32_t mask : {KBD_MASK_STATE_OUT, BUFFER_OUT})
        {
            if (taken)
                Kbd_MaskKeyOff(map_keys, mask, key);
            else
                Kbd_MaskKeyOn(map_keys, mask, key);
        }
}

// Single presses come from the key buffer and act once for each event, while scrolling and zooming
// look at keys held down and act on every draw.
void map_HandleKeys(View* view, Level* level)
{
    if (!map_keys) return;
    Actor* actor = view ? view->eyeActor : nullptr;
    // The buffer is emptied completely, so keys without a map command are discarded here.
    for (uint32_t event; (event = Kbd_GetKeyEvent(map_keys)) != 0;)
    {
        const uint32_t key = event & 0x7F;
        if (key == KEY_TAB && Kbd_GetKeyDown(map_keys, KEY_LSHIFT))
            Map_DoCommand(view, level, actor, 13);
        else if (key == KEY_SEMICOLON)
            Map_DoCommand(view, level, actor, 9);
        else if (key == KEY_QUOTE)
            Map_DoCommand(view, level, actor, 8);
    }
    const bool grave = Kbd_GetKeyDown(map_keys, KEY_GRAVE) != 0;
    // Called on every draw with the current state, so the arrows are given back on the first draw
    // after the key is released.
    map_Arrows(grave);
    if (grave)
    {
        const struct
        {
            uint32_t key;
            int command;
        } held[] = {{KEY_RIGHT, 5}, {KEY_LEFT, 4}, {KEY_UP, 2}, {KEY_DOWN, 3}};
        for (const auto& h : held)
            if (Kbd_GetKeyDown(map_keys, h.key))
            {
                // Scrolling comes before command 11, so the first arrow found while the map still
                // follows the player does not move it; it just ends the following.
                Map_DoCommand(view, level, actor, h.command);
                Map_DoCommand(view, level, actor, 11);
            }
    }
    if (Kbd_GetKeyDown(map_keys, KEY_MINUS)) Map_DoCommand(view, level, actor, 7);
    if (Kbd_GetKeyDown(map_keys, KEY_EQUALS)) Map_DoCommand(view, level, actor, 6);
}

// A secret sector loses its flag when found, so the found count and the flags still set add up to
// the total: 3 found and 2 flagged make 5.
int32_t map_TotalSecrets(const Level* level)
{
    int32_t left = 0;
    for (int32_t i = 0; i < level->sectorCount; ++i)
        if (level->sectors[i].flags2 & MAP_SECRET_SECTOR) ++left;
    return LevelStats[8] + left;
}

// The secrets line, formatted into a buffer that holds any message line.
void map_PostSecrets(const Level* level)
{
    char format[INFO_LINE_TEXT] = "";
    if (!Info_GetText(673, format, sizeof(format))) return;
    const int32_t found = LevelStats[8], total = map_TotalSecrets(level);
    // Two numbers, matching the "dd" that the message catalogue demands of 673.
    const InfoArgKind kinds[2] = {InfoArgKind::Number, InfoArgKind::Number};
    const int32_t numbers[2] = {found, total};
    const char* texts[2] = {nullptr, nullptr};
    char line[INFO_LINE_TEXT] = "";
    // One byte less than the buffer, kept for the newline. At most 254 characters are written, the
    // newline then goes to index 254 and the terminator to 255.
    const int n = Info_Format(format, kinds, numbers, texts, 2, line, sizeof(line) - 1);
    line[n] = '\n';
    line[n + 1] = 0;
    // Posted as ready text because the numbers are already filled in.
    Info_PostText(line, 1);
}

// The position is that of the map's centre, which differs from the player's while scrolling; the
// angles are the actor's own.
void map_DrawProbe(Level* level, const Actor* actor)
{
    const int32_t y = 10 + map_FontAscent();
    const int32_t x = map_rect->x + 10;
    SectorArray array{level->sectors, level->sectorCount};
    Sector* under = Sector_FindByPoint2D(&array, map_centreX, map_centreZ);
    map_Print(x, y, "X: %f", double(map_centreX));
    if (under)
        map_Print(x, y + 10, "Y: %f", double(Sector_FloorAt(under, map_centreX, map_centreZ)));
    else
        map_Print(x, y + 10, "Y: n/a");
    map_Print(x, y + 20, "Z: %f", double(map_centreZ));
    map_Print(x, y + 30, "Yaw: %d", int(actor->yaw));
    map_Print(x, y + 40, "Pitch: %d", int(actor->pitch));
}
} // namespace

MODULE_LIFE_INIT_TERM(Map, map_life, Map_SysStartup, Map_SysShutdown, Map_SysSave, Map_SysRestore,
                      nullptr, nullptr)

int Map_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(map_life)) return 1;
    map_open = false;
    return ModuleLife_EndStartup(map_life, true);
}

void Map_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(map_life)) return;
    // Releases the keyboard context if the map is still open when the module stops.
    if (map_open) Map_SysClose();
}

int Map_SysSave(SysWriteFunc)
{
    // Nothing is written, not even an empty block, so Map_SysRestore must not read anything
    // either.
    S()->LogStatus("Saving: Map System (Success)\n");
    return 0;
}

int Map_SysRestore(SysReadFunc)
{
    S()->LogStatus("Restoring: Map System (Success)\n");
    return 0;
}

// Opening twice is harmless, as the second call keeps the existing keyboard context. Without
// services it also returns 0, but stays closed.
int Map_SysOpen(void)
{
    if (map_open || !S()) return 0;
    map_keys = Kbd_CreateContext();
    for (uint32_t mask = 0; mask < 4; ++mask) Kbd_SetMaskAll(map_keys, mask);
    map_open = true;
    return 0;
}

int Map_SysClose(void)
{
    if (!map_open) return 0;
    if (map_keys) Kbd_DestroyContext(map_keys);
    // Cleared because the key functions here take a null context to mean that the map is closed.
    map_keys = nullptr;
    map_open = false;
    return 0;
}

// Mode 1 only arms the map and leaves the player's settings alone. Modes 2 to 5 select overlay or
// full screen, each plain or turned with the player, and 0 switches the map off.
void Map_SetMode(int mode)
{
    if (mode != map_activeMode && S()) S()->LogStatus("Map mode %d\n", mode);
    map_activeMode = mode;
    // These flags survive every change of mode; the others are replaced.
    const uint32_t kept = Player_GetMapFlags() & MAP_FLAG_KEPT;
    switch (mode)
    {
        case 1:
            // Keys pressed before the map came up must not act as map commands.
            if (map_keys) Kbd_FlushBuffer(map_keys);
            map_armed = true;
            return;
        case 2:
            Player_SetMapMode(2), Player_SetMapFlags(kept | MAP_FLAG_OVERLAY);
            return;
        case 3:
            Player_SetMapMode(3), Player_SetMapFlags(kept | MAP_FLAG_OVERLAY | MAP_FLAG_ORIENTED);
            return;
        case 4:
            Player_SetMapMode(4), Player_SetMapFlags(kept | MAP_FLAG_FULLSCREEN);
            return;
        case 5:
            Player_SetMapMode(5),
                Player_SetMapFlags(kept | MAP_FLAG_FULLSCREEN | MAP_FLAG_ORIENTED);
            return;
        default:
            Player_SetMapMode(0);
            Player_SetMapFlags(kept);
            // An unknown mode hides the map like 0 does but leaves it armed.
            if (mode != 0) return;
            // Needed in case the map goes away while the arrows are taken, since key handling runs
            // only as part of a draw.
            map_Arrows(false);
            map_armed = false;
            return;
    }
}

int Map_GetMode(void)
{
    return Player_GetMapMode();
}

void Map_Close(void)
{
    Map_SetMode(0);
}

// Runs one map command, from the keys or from outside. `level` and `actor` may be null: the
// commands that need them then do nothing or, like 15, post a refusal.
void Map_DoCommand(View*, Level* level, Actor* actor, int command)
{
    const float dt = Actor_GetFrameTime();
    const float step = MAP_SCROLL * dt;
    switch (command)
    {
        case 1:
            if (!actor) return;
            // Recentring also selects the player's layer, not just the position.
            map_layer = map_SectorLayer(actor->sector);
            map_centreX = actor->x;
            map_centreZ = actor->z;
            return;
        case 2:
            // Moves towards the top of the screen. On a turned map that is the direction the
            // player faces, and otherwise, with sine 0 and cosine 1, plain +z.
            if (!map_following) map_centreZ += map_cos * step, map_centreX -= map_sin * step;
            return;
        case 3:
            if (!map_following) map_centreZ -= map_cos * step, map_centreX += map_sin * step;
            return;
        case 4:
            if (!map_following) map_centreX -= map_cos * step, map_centreZ -= map_sin * step;
            return;
        case 5:
            if (!map_following) map_centreX += map_cos * step, map_centreZ += map_sin * step;
            return;
        case 6:
        case 7:
            // The zoom changes by a share of itself, so it feels even at every scale: at a frame
            // time of 0.05, 0.75 becomes 0.7875.
            map_zoom = command == 6 ? std::min(map_zoom * (1 + dt), MAP_ZOOM_MAX)
                                    : std::max(map_zoom * (1 - dt), MAP_ZOOM_MIN);
            // Inside a draw the rest of the picture must use the new scale; outside one, the next
            // Map_Draw works it out.
            if (map_rect) map_ComputeWindow(map_rect);
            return;
        case 8:
        case 9:
            // Choosing a layer has no effect while all are shown, so the message says that
            // instead.
            if (map_allLayers)
            {
                Info_PostMessage(671);
                return;
            }
            if (level)
                map_layer = command == 8 ? std::min(map_layer + 1, float(level->highestLayer))
                                         : std::max(map_layer - 1, float(level->lowestLayer));
            Info_PostMessage(map_LayerMessage(map_layer));
            return;
        case 10:
            map_following = true;
            return;
        case 11:
            map_following = false;
            return;
        case 12:
            map_following = !map_following;
            return;
        case 13:
            map_allLayers = !map_allLayers;
            Info_PostMessage(map_allLayers ? 671 : map_LayerMessage(map_layer));
            return;
        case 14:
            // Switches between 0 and 1.
            map_reveal = map_reveal + 1 > 1 ? 0 : map_reveal + 1;
            return;
        case 15:
            map_MovePlayer(level, actor);
            return;
        default:
            return;
    }
}

void Map_Draw(View* view, Level* level, GraphBitmap* bitmap, const GraphRect* rect)
{
    Actor* actor = view ? view->eyeActor : nullptr;
    // Leaves before map_bitmap and map_rect are set, so they stay null on this path.
    if (!actor || !actor->logicData || !level || !bitmap || !rect) return;
    Actor* boss = Enemy_GetBoss();
    // Fetched anew for each draw, since 16-bit colours and the near-black index are both taken
    // from it.
    Display_GetPaletteRange(map_palette, 0, 256);
    map_nearBlack = Color_FindNearest(map_palette, 1, 255, 0);
    map_bitmap = bitmap;
    map_rect = rect;

    // The secrets line appears on the first draw after the map was switched off and again whenever
    // another secret is found. Arming has to wait until after this test.
    if (!map_armed || map_postedSecrets != LevelStats[8])
    {
        map_PostSecrets(level);
        map_postedSecrets = LevelStats[8];
    }
    if (!map_armed) Map_SetMode(1);
    map_screenX = rect->width / 2;
    map_screenY = rect->height / 2;
    const int mode = Player_GetMapMode();
    if (mode != map_lastMode)
    {
        // Done only when the map was off before, so changing between overlay and full screen keeps
        // a scrolled view.
        if (map_lastMode == 0) Map_DoCommand(view, level, actor, 1);
        map_lastMode = mode;
    }
    const float actorLayer = map_SectorLayer(actor->sector);
    // Going to another layer brings the map back to the player, even if a different layer had been
    // chosen by key.
    if (!map_haveLayer || actorLayer != map_lastPlayerLayer)
    {
        Map_DoCommand(view, level, actor, 1);
        map_lastPlayerLayer = actorLayer;
        map_haveLayer = true;
    }
    map_oriented = (Player_GetMapFlags() & MAP_FLAG_ORIENTED) != 0;
    map_sin = 0.0f, map_cos = 1.0f;
    // Turning by the negative heading makes the view direction point up. Facing +x gives sine -1
    // and cosine 0, so a point 10 units ahead lands 10 units above the centre.
    if (map_oriented) Math_SinCos(Angle(-(actor->yaw + actor->eyeYaw)), &map_sin, &map_cos);
    // The centre must be final before the window is computed from it.
    if (map_following) map_centreX = actor->x, map_centreZ = actor->z;
    map_ComputeWindow(rect);
    map_HandleKeys(view, level);

    // Taken after the keys are handled, because they may have changed the shown layer.
    const bool onLayer = actorLayer == map_layer;
    if (!map_following || !onLayer)
    {
        float x = map_centreX, z = map_centreZ;
        map_ToScreen(x, z);
        // A line of no length marks the centre, which the player's own symbol does not when the
        // view is scrolled or on another layer.
        map_DrawLine(x, z, x, z, MAP_COLOUR_PLAYER, bitmap, rect);
    }
    if (onLayer)
    {
        map_DrawArrowGlyph(actor->x, actor->z, actor->yaw, MAP_COLOUR_PLAYER);
        map_DrawPointer(actor->x, actor->z, Angle(actor->yaw + actor->eyeYaw), MAP_COLOUR_PLAYER);
    }
    for (int32_t i = 0; i < level->sectorCount; ++i)
    {
        Sector* sector = &level->sectors[i];
        if ((map_allLayers || sector->layer == map_layer) && !(sector->flags & MAP_SECTOR_NEVER))
            map_DrawSector(sector, bitmap, rect);
    }
    // At this one difficulty a visible boss is marked on every layer with a small pointer, and a
    // larger red one is added when its layer is the one shown.
    if (Difficulty == MAP_EASIEST && boss && (boss->flags & ACTOR_VISIBLE))
    {
        map_DrawSmallPointer(boss->x, boss->z, boss->yaw, MAP_COLOUR_PLAYER);
        if (map_SectorLayer(boss->sector) == map_layer)
            map_DrawPointer(boss->x, boss->z, boss->yaw, MAP_COLOUR_RED);
    }
    if (!map_following)
    {
        // Any movement of the player ends the scrolling. The last position is kept up to date only
        // while following is off, as nothing else needs it.
        if (actor->x != map_lastX || actor->z != map_lastZ) map_following = true;
        map_lastX = actor->x;
        map_lastZ = actor->z;
    }
    if (map_probe) map_DrawProbe(level, actor);
    // Both belong to the caller and may not outlast the draw.
    map_bitmap = nullptr;
    map_rect = nullptr;
}

void Map_ClearReveal(void)
{
    map_reveal = 0;
}

void Map_ToggleProbe(void)
{
    map_probe = !map_probe;
}

void Map_ToggleLabels(void)
{
    map_labels = !map_labels;
}

void Map_SetBackground(void* picture)
{
    // Only the pointer is kept; the picture is neither copied nor released here.
    map_background = picture;
}

void* Map_GetBackground(void)
{
    return map_background;
}

// Returns a copy, so later changes to the map do not show in it. Switches are given as 0 or 1.
MapState Map_GetState(void)
{
    return MapState{map_zoom,   map_centreX,           map_centreZ,
                    map_layer,  map_following ? 1 : 0, map_allLayers ? 1 : 0,
                    map_reveal, map_armed ? 1 : 0,     map_activeMode};
}
