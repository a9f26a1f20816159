/*
 * Changes level sectors over time: heights, sliding and turning walls, scrolling textures, light,
 * slopes, friction and velocity. A record takes one sector and its slaves through a list of stops.
 * Elevator_New or a preset builds it, Elevator_InitAtStop snaps it to a stop, and events arriving
 * in Elevator_HandleMessage then set nextStop and departTime and wake the task. elevator_Task
 * walks the shared pool, steps due records through the mover for their type, and on arrival sets
 * the pause, picks the following stop and sends the stop's messages. Elevator_SysOpen has to run
 * first, since no record can be made without the pool.
 */
#include "win/src/content/elevator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "db/src/actor.h"
#include "db/src/dbchanges.h"
#include "db/src/wall.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "util/src/task.h"

namespace
{
ModuleLife elevator_life{"Elevator", "Elevator"};
bool elevator_open = false;
// Every record made during the level, in the order made (the pool order the task walks); a
// freed record stays in place with id all ones until a new elevator takes it.
std::vector<std::unique_ptr<Elevator>>* elevator_pool = nullptr;
Task* elevator_task = nullptr;
uint32_t elevator_moduleWord = 0;
// Entries 0 to 4 are picked at random as start sounds of swinging doors, and entry 5 is their stop
// sound.
DigiSound* elevator_doorSounds[7] = {};
bool elevator_doorSoundsMade = false;

SystemServices* elevator_Services()
{
    return elevator_life.services;
}

uint32_t elevator_Now()
{
    SystemServices* s = elevator_Services();
    return s && s->Now ? s->Now() : 0;
}

// Gives an empty table when no links are set, so callers need only test the single function
// pointer they want to call.
const TriggerLinks& elevator_Links()
{
    static const TriggerLinks none{};
    const TriggerLinks* l = Trigger_GetLinks();
    return l ? *l : none;
}

// A live record carries its own address as id and a freed one carries all ones, so comparing id
// with this value tells whether a record is in use.
uintptr_t elevator_Identity(const Elevator* e)
{
    return reinterpret_cast<uintptr_t>(e);
}

void elevator_MarkSector(Sector* s)
{
    s->flags2 |= SECTOR_CHANGED;
}

// The sector's velocity block in effect, made (three zeros) when it has none.
float* elevator_Velocity(Sector* s)
{
    // The block is allocated on first use, and the save flag is set with it so that the new block
    // is saved with the sector. A failed allocation gives null, which callers must test.
    if (!s->pVelocity2)
    {
        SystemServices* sv = elevator_Services();
        auto* v = static_cast<float*>(sv->Alloc(3 * sizeof(float)));
        if (!v) return nullptr;
        v[0] = v[1] = v[2] = 0.0f;
        s->pVelocity2 = v;
        s->flags2 |= SECTOR_SAVE_VELOCITY2;
    }
    // The sector is marked even when the block already existed, because callers fetch it in order
    // to write to it.
    elevator_MarkSector(s);
    return s->pVelocity2;
}

void elevator_SoundPosition(const Elevator* e, float p[3])
{
    // For a turning wall, centerX and centerZ are the pivot, so the sound sits at the hinge. Other
    // types use the sector's first vertex and fall back to the centre fields if there are no
    // vertices. The height is the floor in both cases.
    if (e->type == ELEVATOR_ROTATE_WALL || !e->sector->paVertices || e->sector->numVertices <= 0)
    {
        p[0] = e->centerX;
        p[2] = e->centerZ;
    }
    else
    {
        p[0] = e->sector->paVertices[0].x;
        p[2] = e->sector->paVertices[0].z;
    }
    p[1] = e->sector->floorY;
}

uintptr_t elevator_Play(Elevator* e, DigiSound* sound, uint32_t flags)
{
    const TriggerLinks& l = elevator_Links();
    // Returns 0 when there is nothing to play or no way to play it. moveSoundEntry uses the same 0
    // for "no sound running".
    if (!sound || !l.playAtPosition) return 0;
    float p[3];
    elevator_SoundPosition(e, p);
    return l.playAtPosition(sound, e->sector, p, 64, 127, flags);
}

void elevator_StopMoveSound(Elevator* e)
{
    const TriggerLinks& l = elevator_Links();
    if (e->moveSoundEntry && l.stopSound) l.stopSound(e->moveSoundEntry);
    e->moveSoundEntry = 0;
}

int32_t elevator_StopIndex(const Elevator* e, const ElevatorStop* stop)
{
    // Compares addresses, so the pointer must come from the current stops vector. A pointer that
    // matches no element gives -1.
    for (size_t i = 0; i < e->stops.size(); ++i)
        if (&e->stops[i] == stop) return static_cast<int32_t>(i);
    return -1;
}

// The world's time per frame, seconds.
float elevator_FrameTime()
{
    return Actor_GetFrameTime();
}

// ---- movers ----

float elevator_MoveHeights(Elevator* e, float delta)
{
    // A type that leaves one of the two heights alone gets a zero step for it, so one
    // Sector_MoveHeights call serves floor, ceiling and combined movers.
    const float floorStep =
        (e->type == ELEVATOR_MOVE_FLOOR || e->type == ELEVATOR_MOVE_FC) ? delta : 0.0f;
    const float ceilingStep =
        (e->type == ELEVATOR_MOVE_CEILING || e->type == ELEVATOR_MOVE_FC) ? delta : 0.0f;
    auto move = [&](Sector* s)
    {
        if (floorStep != 0.0f)
        {
            Sector_AdjustWallTextures(s, floorStep);
            Sector_AdjustMirrorTextures(s, floorStep);
        }
        Sector_MoveHeights(s, floorStep, ceilingStep);
        elevator_MarkSector(s);
    };
    if (e->type != ELEVATOR_MOVE_OFFSET)
    {
        move(e->sector);
        for (ElevatorSlave& sl : e->slaves) move(sl.sector);
    }
    // Reads the height back from the sector after the move. The caller therefore compares the real
    // height with its target, not a sum kept beside it.
    return *e->valuePtr;
}

// The blocking rule of wall movers: reverse after 2000 ms, push the actor across the wall.
void elevator_Blocked(Elevator* e, float push, Actor* actor, Wall* wall)
{
    // The first blocked step sets a deadline and later ones test it: blocked at 10000 gives 12000,
    // and from 12001 on the elevator turns back to the stop before nextStop. The signed difference
    // keeps the test right when the millisecond clock wraps. All ones means not blocked, and a
    // mover restores it after a free step.
    const uint32_t now = elevator_Now();
    if (e->blockedUntil == 0xFFFFFFFFu)
        e->blockedUntil = now + 2000;
    else if (static_cast<int32_t>(now - e->blockedUntil) > 0)
    {
        e->nextStop = elevator_PickStop(e, -1, 0);
        e->blockedUntil = 0xFFFFFFFFu;
    }
    const TriggerLinks& l = elevator_Links();
    if (actor && wall && l.postAddVelocity)
    {
        // Angles have 16384 units to the circle, as the mask in elevator_MoveSlopes shows, so 4096
        // turns the push a quarter circle from the wall's own angle.
        MoveVector2D v{0.0f, 0.0f, push, static_cast<Angle>(wall->angle + 4096)};
        Math_MoveAlong2D(&v);
        l.postAddVelocity(actor->nid, v.x, v.z);
    }
}

float elevator_SlideWalls(Elevator* e, float delta)
{
    bool blocked = Sector_MoveWalls(e->sector, delta, e->centerX, e->centerZ) != 0;
    // Actor and wall are read before the slaves move, so the pair handed to elevator_Blocked is
    // the one reported after the master's move, even when only a slave was blocked.
    Actor* actor = Wall_GetBlockingActor();
    Wall* wall = Wall_GetBlockedWall();
    // The |= does not short-circuit: every slave is moved even after a block, and the undo below
    // counts on that because it moves every one of them back.
    for (ElevatorSlave& sl : e->slaves)
        blocked |= Sector_MoveWalls(sl.sector, delta, e->centerX, e->centerZ) != 0;
    elevator_MarkSector(e->sector);
    if (!blocked)
    {
        e->blockedUntil = 0xFFFFFFFFu;
        e->value += delta;
        return e->value;
    }
    // One blocked sector cancels the step for the whole group. The opposite move is applied to all
    // of them, and value keeps its old reading.
    Sector_MoveWalls(e->sector, -delta, e->centerX, e->centerZ);
    for (ElevatorSlave& sl : e->slaves) Sector_MoveWalls(sl.sector, -delta, e->centerX, e->centerZ);
    const float ft = elevator_FrameTime();
    // Turns this frame's step back into units per second: a step of 0.5 in 0.05 s pushes with 10.
    // A zero frame time would divide by zero, so it gives no push.
    elevator_Blocked(e, ft != 0.0f ? std::fabs(delta / ft) : 0.0f, actor, wall);
    return e->value;
}

float elevator_RotateWalls(Elevator* e, float delta)
{
    // Rounds to whole angle units with halves away from zero: 2.5 gives 3, -2.5 gives -3, and 0.4
    // or -0.4 gives 0. Turning thus goes in whole units, for example 20 for a delta of 20.48.
    const int32_t step =
        delta > 0.0f ? static_cast<int32_t>(delta + 0.5f) : -static_cast<int32_t>(0.5f - delta);
    const float angle = e->value + static_cast<float>(step);
    // Sector_RotateWalls is given the total angle, not the step, which is why the undo below only
    // has to pass the old value again. A slave adds its own fixed angle to the total.
    const Angle a = static_cast<Angle>(static_cast<int32_t>(angle));
    bool blocked = Sector_RotateWalls(e->sector, a, e->centerX, e->centerZ) != 0;
    Actor* actor = Wall_GetBlockingActor();
    Wall* wall = Wall_GetBlockedWall();
    for (ElevatorSlave& sl : e->slaves)
        blocked |= Sector_RotateWalls(sl.sector, static_cast<Angle>(sl.angle + a), e->centerX,
                                      e->centerZ) != 0;
    elevator_MarkSector(e->sector);
    if (!blocked)
    {
        e->blockedUntil = 0xFFFFFFFFu;
        e->value = angle;
        return e->value;
    }
    const Angle back = static_cast<Angle>(static_cast<int32_t>(e->value));
    Sector_RotateWalls(e->sector, back, e->centerX, e->centerZ);
    for (ElevatorSlave& sl : e->slaves)
        Sector_RotateWalls(sl.sector, static_cast<Angle>(sl.angle + back), e->centerX, e->centerZ);
    elevator_Blocked(e, 10.0f, actor, wall);
    return e->value;
}

float elevator_ScrollWalls(Elevator* e, float delta)
{
    e->value += delta;
    // For scrolling types centerX and centerZ are not a position but a direction, the pair
    // Elevator_SetAngle writes. Each is multiplied by the step to get the shift along its axis.
    Sector_ScrollWallTextures(e->sector, e->centerX * delta, e->centerZ * delta);
    elevator_MarkSector(e->sector);
    for (ElevatorSlave& sl : e->slaves)
    {
        Sector_ScrollWallTextures(sl.sector, e->centerX * delta, e->centerZ * delta);
        elevator_MarkSector(sl.sector);
    }
    return e->value;
}

float elevator_Wrap(float offset, float size)
{
    // Wraps at most once, which is enough while a step is smaller than the texture. With size 64,
    // 65 becomes 1, -65 becomes -1 and exactly 64 stays. A size of zero or less leaves the offset
    // unwrapped.
    if (size <= 0.0f) return offset;
    if (offset > size) offset -= size;
    if (offset < -size) offset += size;
    return offset;
}

float elevator_ScrollFlats(Elevator* e, float delta)
{
    e->value += delta;
    // An eighth of the step goes into the texture offset: direction 1 and a step of 4 shift it by
    // 0.5. The second axis runs the opposite way, hence the minus.
    const float du = e->centerX * delta * 0.125f;
    const float dv = -(e->centerZ * delta * 0.125f);
    // Offsets 0/1 belong to the floor, 2/3 to the ceiling; the extent comes from the texture.
    const int i = e->type == ELEVATOR_SCROLL_FLOOR ? 0 : 1;
    auto scroll = [&](Sector* s)
    {
        // Each sector wraps by the size of its own texture, so a slave may carry a different
        // texture from the master's.
        const Texture* t = i == 0 ? s->pFloorTexture : s->pCeilingTexture;
        const float w = static_cast<float>(Wall_TextureWidth(t));
        const float h = static_cast<float>(Wall_TextureHeight(t));
        s->offsetX[i] = elevator_Wrap(s->offsetX[i] + du, w);
        s->offsetZ[i] = elevator_Wrap(s->offsetZ[i] + dv, h);
        elevator_MarkSector(s);
    };
    scroll(e->sector);
    for (ElevatorSlave& sl : e->slaves) scroll(sl.sector);
    return e->value;
}

int32_t elevator_Nearest(float v)
{
    return static_cast<int32_t>(std::lround(v));
}

float elevator_MoveLight(Elevator* e, float delta)
{
    // value keeps the fraction while ambient gets the nearest whole number, so slow fades still
    // progress: steps of 0.32 from 10 give 10.32 and 10.64, shown as 10 and then 11.
    e->value += delta;
    // Must be read before ambient is overwritten. Slaves are raised by the change from this old
    // level, not set to the master's, so they keep their difference: when the master goes from 10
    // to 11, a slave at 20 goes to 21.
    const int32_t old = e->sector->ambient;
    e->sector->ambient = elevator_Nearest(e->value);
    e->sector->flags2 |= SECTOR_LIGHT_CHANGED;
    elevator_MarkSector(e->sector);
    Sector_PostLightChange(e->sector);
    for (ElevatorSlave& sl : e->slaves)
    {
        sl.sector->ambient += elevator_Nearest(e->value - static_cast<float>(old));
        sl.sector->flags2 |= SECTOR_LIGHT_CHANGED;
        elevator_MarkSector(sl.sector);
        Sector_PostLightChange(sl.sector);
    }
    return e->value;
}

float elevator_MoveSlopes(Elevator* e, float delta)
{
    const int16_t d = static_cast<int16_t>(static_cast<int32_t>(delta));
    auto tilt = [&](Sector* s)
    {
        // A sector without the slope in question is passed over, and so is a step whose whole part
        // is zero.
        Slope* slope = e->type == ELEVATOR_SLOPE_FLOOR ? s->pFloorSlope : s->pCeilingSlope;
        if (slope && d != 0)
        {
            // The mask keeps the angle within 0 to 16383 in both directions: 16380 + 10 becomes 6,
            // and 5 - 10 becomes 16379.
            slope->angle = static_cast<Angle>((slope->angle + d) & 16383);
            // The plane has to follow the new angle before the change is recorded for the other
            // machines.
            Slope_CalcPlane(slope);
            elevator_MarkSector(s);
            // The slopes the sector has go to the other machines.
            if (!s->pCeilingSlope)
                DBChanges_RecordFloorSlope(s);
            else if (!s->pFloorSlope)
                DBChanges_RecordCeilingSlope(s);
            else
                DBChanges_RecordSlopes(s);
        }
    };
    tilt(e->sector);
    for (ElevatorSlave& sl : e->slaves) tilt(sl.sector);
    e->value += delta;
    return e->value;
}

float elevator_MoveFriction(Elevator* e, float delta)
{
    // Master and slaves get the same increment, so differences in friction between them are kept.
    e->sector->friction += delta;
    elevator_MarkSector(e->sector);
    for (ElevatorSlave& sl : e->slaves)
    {
        sl.sector->friction += delta;
        elevator_MarkSector(sl.sector);
    }
    e->value += delta;
    return e->value;
}

float elevator_MoveVelocity(Elevator* e, float delta)
{
    // Gives the component, 0 to 2, to change in the velocity block. This relies on the velocity
    // types having consecutive numbers that start at ELEVATOR_VELOCITY_X.
    const int c = e->type - ELEVATOR_VELOCITY_X;
    // If no block can be made, that sector is skipped, but value still advances, so the elevator
    // reaches its stops all the same.
    if (float* v = elevator_Velocity(e->sector)) v[c] += delta;
    for (ElevatorSlave& sl : e->slaves)
        if (float* v = elevator_Velocity(sl.sector)) v[c] += delta;
    e->value += delta;
    return e->value;
}

// Applies one step and returns the resulting value, which elevator_Step compares with the stop's
// value to detect arrival.
float elevator_Move(Elevator* e, float delta)
{
    switch (e->type)
    {
        case ELEVATOR_MOVE_CEILING:
        case ELEVATOR_MOVE_FLOOR:
        case ELEVATOR_MOVE_OFFSET:
        case ELEVATOR_MOVE_FC:
            return elevator_MoveHeights(e, delta);
        case ELEVATOR_MOVE_WALL:
            return elevator_SlideWalls(e, delta);
        case ELEVATOR_ROTATE_WALL:
            return elevator_RotateWalls(e, delta);
        case ELEVATOR_SCROLL_WALL:
            return elevator_ScrollWalls(e, delta);
        case ELEVATOR_SCROLL_FLOOR:
        case ELEVATOR_SCROLL_CEILING:
            return elevator_ScrollFlats(e, delta);
        case ELEVATOR_CHANGE_LIGHT:
            return elevator_MoveLight(e, delta);
        case ELEVATOR_CHANGE_WALL_LIGHT:
            return e->value;
        case ELEVATOR_SLOPE_FLOOR:
        case ELEVATOR_SLOPE_CEILING:
            return elevator_MoveSlopes(e, delta);
        case ELEVATOR_CHANGE_FRICTION:
            return elevator_MoveFriction(e, delta);
        // Every type without a case of its own is treated as a velocity type. A new type needs its
        // own case, or its number would be used as an index into the velocity block.
        default:
            return elevator_MoveVelocity(e, delta);
    }
}

// The door sounds of swinging doors, registered once for the module.
void elevator_MakeDoorSounds()
{
    // The flag is not cleared when the module closes, so later levels reuse the sounds registered
    // the first time.
    if (elevator_doorSoundsMade) return;
    static const char* const names[7] = {"door1.wav", "door2.wav",   "door3.wav", "door4.wav",
                                         "door5.wav", "doorcls.wav", "locked.wav"};
    for (int i = 0; i < 7; ++i)
        elevator_doorSounds[i] = Sound_RegisterDigi(names[i], FourCC_Code("WAVD"), 12);
    elevator_doorSoundsMade = true;
}

void elevator_SetMasks(Elevator* e, uint32_t classMask, uint32_t eventMask)
{
    if (!e->logic) return;
    e->logic->classMask = classMask;
    e->logic->eventMask = eventMask;
}

// Makes a record and replaces the type's default trigger mode, speed and masks with the preset's.
// Null if Elevator_New refuses, so callers test it before adding stops.
Elevator* elevator_Preset(Sector* s, int32_t type, int32_t mode, float speed, uint32_t classMask,
                          uint32_t eventMask)
{
    Elevator* e = Elevator_New(s, type);
    if (!e) return nullptr;
    e->triggerMode = mode;
    e->speed = speed;
    elevator_SetMasks(e, classMask, eventMask);
    return e;
}

void elevator_Stop(Elevator* e, float value, int32_t pause)
{
    Elevator_SetStopPause(Elevator_AddStop(e, value), pause);
}

} // namespace

// ---- records, stops, slaves ----

void Elevator_Check(const Elevator* elevator)
{
    // Catches use after Elevator_Free: a freed record stays in the pool with all ones as id, so
    // the field can still be read, and the mismatch ends in a fatal error.
    if (!elevator || elevator->id != elevator_Identity(elevator))
        elevator_Services()->Fatal("(((Elevator*)(pElevator))->id) == ((ElevatorId)(pElevator))",
                                   "elevator", __LINE__);
}

// Makes a record with the defaults of its type and hooks it to the sector. Returns null if the
// pool is not open, the sector is null or the type is out of range. The record has no stops yet,
// so callers add them and then call Elevator_InitAtStop.
Elevator* Elevator_New(Sector* sector, int32_t type)
{
    if (!elevator_pool || !sector || type < 0 || type >= ELEVATOR_TYPE_COUNT) return nullptr;
    Elevator* e = nullptr;
    // The first freed slot is reused, so a new elevator may run before older ones in the task's
    // walk. Records are allocated singly, so a growing pool does not move them, and the id, the
    // logic parameter and valuePtr stay valid.
    for (auto& r : *elevator_pool)
        if (r->id == ~uintptr_t(0))
        {
            e = r.get();
            break;
        }
    if (!e)
    {
        elevator_pool->push_back(std::make_unique<Elevator>());
        e = elevator_pool->back().get();
    }
    *e = Elevator{};
    // Set after the whole record is reset, since the reset would wipe it.
    e->id = elevator_Identity(e);
    e->type = type;
    e->sector = sector;
    // Types that set no mode below keep -1, which elevator_Trigger handles in its last branch, the
    // same one mode 2 takes.
    e->triggerMode = -1;
    e->blockedUntil = 0xFFFFFFFFu;
    e->logic = DB_AttachLogic(sector, e, DB_LOGIC_ELEVATOR, Elevator_HandleMessage);
    elevator_SetMasks(e, 16, 0);
    e->state = ELEVATOR_MASTER_ON;
    e->flags = ELEVATOR_DIFFICULTY_ALL;
    // By default the record tracks its own number. The height types redirect this pointer into the
    // sector, so a height changed by other code is what the next step starts from.
    e->valuePtr = &e->value;
    switch (type)
    {
        case ELEVATOR_MOVE_CEILING:
            e->valuePtr = &sector->ceilingY;
            e->speed = 8.0f;
            e->triggerMode = 1;
            break;
        case ELEVATOR_MOVE_FLOOR:
        case ELEVATOR_MOVE_OFFSET:
        case ELEVATOR_MOVE_FC:
            e->valuePtr = &sector->floorY;
            e->speed = 8.0f;
            e->triggerMode = 0;
            break;
        case ELEVATOR_MOVE_WALL:
            e->speed = 15.0f;
            e->triggerMode = 0;
            break;
        case ELEVATOR_ROTATE_WALL:
            e->speed = 1024.0f;
            e->triggerMode = 0;
            break;
        case ELEVATOR_SCROLL_WALL:
            e->speed = 4.0f;
            e->triggerMode = 0;
            break;
        case ELEVATOR_SCROLL_FLOOR:
        case ELEVATOR_SCROLL_CEILING:
            e->speed = 4.0f;
            e->triggerMode = 0;
            e->flags |= type == ELEVATOR_SCROLL_FLOOR ? 0x3u : 0x4u;
            Elevator_SetAngle(e, 0);
            break;
        case ELEVATOR_CHANGE_LIGHT:
            // Starting from the sector's present light makes the first move run from what is on
            // show, not from zero. Slope, friction and velocity types do the same with their own
            // quantity.
            e->value = static_cast<float>(sector->ambient);
            e->speed = 32.0f;
            break;
        case ELEVATOR_CHANGE_WALL_LIGHT:
            e->speed = 32.0f;
            break;
        case ELEVATOR_SLOPE_FLOOR:
        case ELEVATOR_SLOPE_CEILING:
        {
            const Slope* sl =
                type == ELEVATOR_SLOPE_FLOOR ? sector->pFloorSlope : sector->pCeilingSlope;
            e->value = sl ? static_cast<float>(sl->angle) : 0.0f;
            e->speed = 1024.0f;
            break;
        }
        case ELEVATOR_CHANGE_FRICTION:
            e->value = sector->friction;
            e->speed = 0.1f;
            break;
        default:
        {
            // Asking for the block also creates it if the sector has none, so a velocity elevator
            // gives its sector one from the start.
            const float* v = elevator_Velocity(sector);
            e->value = v ? v[type - ELEVATOR_VELOCITY_X] : 0.0f;
            e->speed = 8.0f;
            break;
        }
    }
    // Picks the types whose motion affects walls. The <= depends on the order of the type numbers,
    // so a new type placed before ELEVATOR_SCROLL_WALL is included as well.
    if (type <= ELEVATOR_SCROLL_WALL || type == ELEVATOR_MOVE_FC)
    {
        for (int32_t i = 0; i < sector->numWalls; ++i)
        {
            Wall* w = &sector->paWalls[i];
            w->flags2 |= WALL_FLAG2_ELEVATOR;
            // The mirror is the same wall seen from the adjoining sector and needs the flag too.
            if (w->pMirror) w->pMirror->flags2 |= WALL_FLAG2_ELEVATOR;
        }
    }
    return e;
}

Elevator* Elevator_Create(Sector* sector, int32_t preset)
{
    if (!sector) return nullptr;
    Elevator* e = nullptr;
    // Taken before anything moves. The snap to stop 0 changes the sector's heights, and stops
    // built from them afterwards would be wrong.
    const float floor = sector->floorY, ceiling = sector->ceilingY;
    switch (preset)
    {
        case ELEVATOR_BASIC:
            e = elevator_Preset(sector, ELEVATOR_MOVE_FLOOR, 0, 8.0f, 528, 7220);
            break;
        case ELEVATOR_BASIC_AUTO:
        {
            e = elevator_Preset(sector, ELEVATOR_MOVE_FLOOR, 0, 8.0f, 528, 7220);
            if (!e) break;
            // If no wall has a neighbour, the record keeps no stops and the Elevator_InitAtStop
            // call at the end returns without doing anything.
            bool any = false;
            float hi = -2147483648.0f, lo = 2147483648.0f;
            for (int32_t i = 0; i < sector->numWalls; ++i)
            {
                const Sector* n = sector->paWalls[i].pAdjoin;
                if (!n) continue;
                any = true;
                hi = std::max(hi, n->floorY);
                lo = std::min(lo, n->floorY);
            }
            // Without neighbours there are no heights to move between.
            if (!any) break;
            // Stop 0 is the lowest neighbouring floor if the sector already lies there, otherwise
            // the highest. With neighbours at 0 and 16, a floor at 0 gives stops 0 then 16, while
            // a floor at 16 gives 16 then 0. A floor at 5 also gives 16 then 0 and is snapped up
            // to 16.
            const float a = floor == lo ? lo : hi, b = floor == lo ? hi : lo;
            elevator_Stop(e, a, ELEVATOR_PAUSE_HOLD);
            elevator_Stop(e, b, ELEVATOR_PAUSE_DEFAULT);
            break;
        }
        case ELEVATOR_INV:
            e = elevator_Preset(sector, ELEVATOR_MOVE_CEILING, 0, 8.0f, 528, 7220);
            break;
        case ELEVATOR_DOOR:
            e = elevator_Preset(sector, ELEVATOR_MOVE_CEILING, 1, 30.0f, 528, 7216);
            if (!e) break;
            // Stop 0 is the closed door, so the final snap brings the ceiling down to the floor. A
            // trigger in mode 1 sends it to the last stop, the old ceiling height, and after the
            // default pause the stop list wraps and it closes.
            elevator_Stop(e, floor, ELEVATOR_PAUSE_HOLD);
            elevator_Stop(e, ceiling, ELEVATOR_PAUSE_DEFAULT);
            break;
        case ELEVATOR_SWING:
        {
            e = elevator_Preset(sector, ELEVATOR_ROTATE_WALL, 2, 3185.0f, 528, 7216);
            if (!e) break;
            elevator_Stop(e, 0.0f, ELEVATOR_PAUSE_HOLD);
            // 3868 of 16384 units is about 85 degrees. Sector flag 0x200 makes the door swing the
            // other way. Both stops hold, so the door stays open or closed until it gets another
            // event.
            elevator_Stop(e, (sector->flags & 0x200) ? -3868.0f : 3868.0f, ELEVATOR_PAUSE_HOLD);
            for (int32_t i = 0; i < sector->numWalls; ++i)
            {
                Wall* w = &sector->paWalls[i];
                // Both faces of each wall are flagged, since the door can be met from either side.
                for (Wall* x : {w, w->pMirror})
                {
                    if (!x) continue;
                    x->flags |= WALL_FLAG_MOVABLE;
                    x->flags2 |= WALL_FLAG2_ELEVATOR | WALL_FLAG2_FLAGS_CHANGED;
                }
            }
            if (sector->numWalls > 0 && sector->paWalls[0].pV1)
            {
                // The first vertex of the first wall is the hinge the door turns about.
                e->centerX = sector->paWalls[0].pV1->x;
                e->centerZ = sector->paWalls[0].pV1->z;
            }
            elevator_MakeDoorSounds();
            const int32_t pick = elevator_Nearest(Math_RandFloat(4.9f));
            // The draw is rounded: 2.3 picks entry 2, while 4.5 or more rounds to 5 and leaves the
            // door without a start sound.
            e->startSound = pick >= 0 && pick < 5 ? elevator_doorSounds[pick] : nullptr;
            e->moveSound = nullptr;
            e->stopSound = elevator_doorSounds[5];
            break;
        }
        case ELEVATOR_DOOR_INV:
            e = elevator_Preset(sector, ELEVATOR_MOVE_FLOOR, 1, 15.0f, 528, 7216);
            if (!e) break;
            // The mirror image of the ordinary door: the floor starts raised to the ceiling and
            // drops to its old height to open.
            elevator_Stop(e, ceiling, ELEVATOR_PAUSE_HOLD);
            elevator_Stop(e, floor, ELEVATOR_PAUSE_DEFAULT);
            break;
        case ELEVATOR_DOOR_MID:
        {
            // The two halves meet half way up.
            const float mid = floor + std::fabs((ceiling - floor) * 0.5f);
            Elevator* top = elevator_Preset(sector, ELEVATOR_MOVE_CEILING, 1, 15.0f, 528, 7216);
            if (!top) break;
            elevator_Stop(top, mid, ELEVATOR_PAUSE_HOLD);
            elevator_Stop(top, ceiling, ELEVATOR_PAUSE_DEFAULT);
            // The upper half is snapped here because the call at the end reaches only the lower
            // half, which is also the record the caller gets back.
            Elevator_InitAtStop(top, 0);
            e = elevator_Preset(sector, ELEVATOR_MOVE_FLOOR, 1, 15.0f, 528, 7216);
            if (!e) break;
            elevator_Stop(e, mid, ELEVATOR_PAUSE_HOLD);
            elevator_Stop(e, floor, ELEVATOR_PAUSE_DEFAULT);
            break;
        }
        case ELEVATOR_MORPH_SPIN1:
        case ELEVATOR_MORPH_SPIN2:
            // The morph presets come without stops, so the final snap has no effect. The caller
            // adds stops and slaves afterwards.
            e = elevator_Preset(sector, ELEVATOR_ROTATE_WALL, 0, 1024.0f, 528, 0xFFFFFFFFu);
            if (e && preset == ELEVATOR_MORPH_SPIN2) e->flags |= 0x7;
            break;
        case ELEVATOR_MORPH_MOVE1:
        case ELEVATOR_MORPH_MOVE2:
            e = elevator_Preset(sector, ELEVATOR_MOVE_WALL, 0, 15.0f, 528, 0xFFFFFFFFu);
            if (e && preset == ELEVATOR_MORPH_MOVE2) e->flags |= 0x7;
            break;
        case ELEVATOR_EXPLODE:
            // Speed 0 makes elevator_Step cover the whole distance at once. The first trigger
            // throws the ceiling open in one step, and the terminating stop then frees the record.
            e = elevator_Preset(sector, ELEVATOR_MOVE_CEILING, 1, 0.0f, 0xFFFFFFFFu, 64);
            if (!e) break;
            elevator_Stop(e, floor, ELEVATOR_PAUSE_HOLD);
            elevator_Stop(e, ceiling, ELEVATOR_PAUSE_TERMINATE);
            break;
        default:
            return nullptr;
    }
    if (!e) return nullptr;
    Elevator_InitAtStop(e, 0);
    // A TERMINATE first stop may have freed it.
    return e->id == elevator_Identity(e) ? e : nullptr;
}

// Adding a stop can move the whole vector, so pointers to earlier stops, nextStop included, are
// good only until the next call. Add every stop before choosing nextStop.
ElevatorStop* Elevator_AddStop(Elevator* elevator, float value)
{
    Elevator_Check(elevator);
    elevator->stops.push_back(ElevatorStop{value, ELEVATOR_PAUSE_DEFAULT, {}, nullptr});
    if (elevator->type == ELEVATOR_CHANGE_LIGHT)
    {
        // For light elevators the centre fields hold limits: centerX the first stop's value and
        // centerZ the latest one's. The random flicker in elevator_Step clamps between them, so
        // the first stop has to be the darker one.
        if (elevator->stops.size() == 1)
            elevator->centerX = value;
        else
            elevator->centerZ = value;
    }
    return &elevator->stops.back();
}

void Elevator_SetStopPause(ElevatorStop* stop, int32_t pause)
{
    if (stop) stop->pause = pause;
}

ElevatorStop* Elevator_GetStop(Elevator* elevator, int32_t n)
{
    Elevator_Check(elevator);
    if (n < 0 || static_cast<size_t>(n) >= elevator->stops.size()) return nullptr;
    return &elevator->stops[static_cast<size_t>(n)];
}

TriggerClient* Elevator_NewStopMessage(ElevatorStop* stop)
{
    if (!stop) return nullptr;
    // The returned pointer lasts until another message is added to the same stop, so fill it in
    // first.
    stop->messages.push_back(TriggerClient{});
    return &stop->messages.back();
}

// The angle is a constant offset that elevator_RotateWalls adds to the master's angle. The other
// movers do not read it.
void Elevator_AddSlave(Elevator* elevator, Sector* sector, Angle angle)
{
    Elevator_Check(elevator);
    if (!sector) return;
    elevator->slaves.push_back(ElevatorSlave{sector, angle});
    elevator_MarkSector(sector);
}

void Elevator_SetAngle(Elevator* elevator, Angle angle)
{
    Math_SinCos(angle, &elevator->centerX, &elevator->centerZ);
}

// Puts the elevator at stop n without travel: speed is set to zero for one step, which makes
// elevator_Step take the full distance, and is then put back. A stop that does not exist leaves
// the record alone. The record may be freed on return, so check its id before using it.
void Elevator_InitAtStop(Elevator* elevator, int32_t n)
{
    Elevator_Check(elevator);
    ElevatorStop* stop = Elevator_GetStop(elevator, n);
    if (!stop) return;
    elevator->nextStop = stop;
    const float speed = elevator->speed;
    const uint32_t reserved = elevator->reserved;
    elevator->speed = 0.0f;
    elevator->reserved = 0;
    if (elevator_FrameTime() == 0.0f) Actor_SetFrameTime(1.0f);
    elevator_Step(elevator);
    elevator->speed = speed;
    elevator->reserved = reserved;
    // Handled before the pause is used as a time, since this value is a marker and not a delay.
    if (stop->pause == ELEVATOR_PAUSE_TERMINATE)
    {
        Elevator_Free(elevator);
        return;
    }
    // All ones can never be less than the clock, so the task's departure test fails until an event
    // sets another time. Other pauses are milliseconds from now.
    elevator->departTime = stop->pause == ELEVATOR_PAUSE_HOLD
                               ? 0xFFFFFFFFu
                               : elevator_Now() + static_cast<uint32_t>(stop->pause);
    // While an elevator waits at a stop, nextStop already names the following one. With a single
    // stop it wraps round to the same one.
    elevator->nextStop = elevator_PickStop(elevator, 1, 0);
}

// Releases the stops, slaves, logic record and running sound, but not the memory: the slot stays
// in the pool for Elevator_New. Freeing a record twice ends in the fatal check, because id no
// longer matches.
void Elevator_Free(Elevator* elevator)
{
    Elevator_Check(elevator);
    elevator_StopMoveSound(elevator);
    elevator->slaves.clear();
    elevator->stops.clear();
    elevator->nextStop = nullptr;
    if (elevator->logic) DB_DetachLogic(elevator->sector, elevator->logic);
    elevator->logic = nullptr;
    elevator->id = ~uintptr_t(0);
}

void Elevator_FreeSectorElevators(Sector* sector)
{
    for (;;)
    {
        // Each pass searches from the head again, because freeing or detaching removes the entry
        // the walk stands on.
        DbLogic* l = sector->pLogic;
        while (l && !((l->type & 2) && l->parameter)) l = l->next;
        if (!l) return;
        Elevator* e = static_cast<Elevator*>(l->parameter);
        // The record is freed only if it is live and names this very logic entry as its own.
        // Otherwise only the entry is removed, which also keeps the loop from finding it again.
        if (e->logic == l && e->id == elevator_Identity(e))
            Elevator_Free(e);
        else
            DB_DetachLogic(sector, l);
    }
}

void Elevator_FreeWallElevators(Wall* wall)
{
    // Elevators hang on sectors; a record found on a wall is taken off it and freed.
    for (;;)
    {
        DbLogic* l = wall->pLogic;
        while (l && !((l->type & 2) && l->parameter)) l = l->next;
        if (!l) return;
        Elevator* e = static_cast<Elevator*>(l->parameter);
        DB_DetachLogic(wall, l);
        // Cleared because the entry has just been detached. Elevator_Free would otherwise detach
        // it a second time, from the sector.
        if (e->logic == l) e->logic = nullptr;
        if (e->id == elevator_Identity(e)) Elevator_Free(e);
    }
}

int Elevator_Count(void)
{
    int n = 0;
    if (elevator_pool)
        for (auto& r : *elevator_pool) n += r->id == elevator_Identity(r.get()) ? 1 : 0;
    return n;
}

// ---- motion ----

ElevatorStop* elevator_PickStop(Elevator* e, int32_t direction, int32_t n)
{
    // Direction 0 takes n as an absolute index: negative means the last stop, and too large a
    // number wraps, so 5 of 3 stops gives 2. Any other direction counts that many stops forward or
    // back from nextStop. With no stops the result is null.
    const int32_t count = static_cast<int32_t>(e->stops.size());
    if (count == 0) return nullptr;
    if (direction == 0)
    {
        if (n < 0) return &e->stops.back();
        return &e->stops[static_cast<size_t>(n % count)];
    }
    // With no nextStop, or one that is not in the list, counting starts at stop 0.
    int32_t at = e->nextStop ? elevator_StopIndex(e, e->nextStop) : 0;
    if (at < 0) at = 0;
    const int32_t steps = (direction > 0 ? direction : -direction) % count;
    // Adding count keeps the result from going negative: one back from stop 0 of 3 is (0 - 1 + 3)
    // % 3 = 2.
    at = direction > 0 ? (at + steps) % count : (at - steps + count) % count;
    return &e->stops[static_cast<size_t>(at)];
}

// Moves the record by one frame toward nextStop and returns 1 on arrival, 0 while under way.
// Without a nextStop it moves on at its speed and never arrives.
int elevator_Step(Elevator* e)
{
    const float current = *e->valuePtr;
    float target = 0.0f;
    if (e->nextStop)
    {
        target = e->nextStop->value;
        if (target == current) return 1;
    }
    const float ft = elevator_FrameTime();
    float delta;
    if (!e->nextStop)
        delta = e->speed * ft;
    else if (e->speed == 0.0f)
        delta = target - current;
    else if (e->speed > 0.0f)
    {
        // The step is limited to the distance left. At speed 8 and 0.1 s the limit is 0.8: a
        // distance of 5 gives 0.8, 0.5 gives 0.5, and -5 gives -0.8. The last step is therefore
        // the remaining distance itself, which the equality test at the end needs.
        const float s = e->speed * ft, d = target - current;
        delta = s < d ? s : (-s <= d ? d : -s);
    }
    else
    {
        // A negative speed means random flicker. A draw is a random number up to |speed|, less
        // half of it, times the frame time: at speed -20 and 0.1 s, a random 15 gives (15 - 10) *
        // 0.1 = 0.5. The comparisons with the distance left decide between another random step and
        // landing on the target.
        const float A = std::fabs(e->speed), h = std::fabs(e->speed * 0.5f);
        const float d = target - current;
        auto draw = [&]() { return (Math_RandFloat(A) - h) * ft; };
        float candidate;
        const float u1 = draw();
        if (u1 < d)
            candidate = draw();
        else
        {
            const float u3 = -draw();
            candidate = u3 <= d ? d : -draw();
        }
        // Keeps the value between the two limits in the centre fields: with limits 10 and 20 and a
        // value of 19, a step of 3 is cut to 1.
        delta = std::min(std::max(candidate, e->centerX - current), e->centerZ - current);
    }
    const float now = elevator_Move(e, delta);
    return e->nextStop && now == target ? 1 : 0;
}

// Starts a move and does nothing if one is under way. The sounds are skipped when the elevator
// already stands at its target, but it is still marked as moving, so the task handles the arrival
// with its pause and messages.
void elevator_Depart(Elevator* e)
{
    if (e->state & ELEVATOR_MOVING) return;
    if (e->nextStop && e->nextStop->value != *e->valuePtr)
    {
        elevator_Play(e, e->startSound, 0);
        elevator_StopMoveSound(e);
        e->moveSoundEntry = elevator_Play(e, e->moveSound, 1);
    }
    e->departTime = elevator_Now();
    e->state |= ELEVATOR_MOVING;
}

// One pass over the pool. The result is the wait in milliseconds before the next pass: 0 while
// something moves, at most 2000.
uint32_t elevator_Task(uintptr_t)
{
    uint32_t delay = 2000;
    if (!elevator_pool) return delay;
    const uint32_t now = elevator_Now();
    const TriggerLinks& l = elevator_Links();
    // A terminating record is kept here and freed one round later, or after the loop, when no code
    // below still uses it.
    Elevator* freeing = nullptr;
    // Indexes and reads the size anew each round, because a message may create an elevator and
    // make the pool grow.
    for (size_t i = 0; i < elevator_pool->size(); ++i)
    {
        Elevator* e = (*elevator_pool)[i].get();
        if (freeing)
        {
            Elevator_Free(freeing);
            freeing = nullptr;
        }
        if (e->id == ~uintptr_t(0)) continue;
        Elevator_Check(e);
        if (!(e->state & ELEVATOR_MASTER_ON)) continue;
        // Not due yet. A departure at 5300 seen at 5000 shortens the wait to 300. A held elevator
        // has all ones here, and its huge difference leaves the wait as it is.
        if (!(e->departTime < now))
        {
            delay = std::min(delay, e->departTime - now);
            continue;
        }
        if (!(e->state & ELEVATOR_MOVING)) elevator_Depart(e);
        if (e->state & ELEVATOR_MOVING)
        {
            // Tries again when the move sound has no entry, for instance after a restore, which
            // clears it.
            if (e->moveSoundEntry == 0) e->moveSoundEntry = elevator_Play(e, e->moveSound, 1);
            if (e->moveSoundEntry && l.moveSound)
            {
                float p[3];
                elevator_SoundPosition(e, p);
                l.moveSound(e->moveSoundEntry, p);
            }
        }
        const bool wasMoving = (e->state & ELEVATOR_MOVING) != 0;
        if (!elevator_Step(e))
        {
            // Zero keeps the departure test true on every pass until arrival. It also tells the
            // event handlers that the elevator is under way, since they compare departTime with
            // the clock.
            e->departTime = 0;
            delay = 0;
            continue;
        }
        ElevatorStop* stop = e->nextStop;
        if (!stop) continue;
        if (wasMoving && stop->pause != 0)
        {
            elevator_StopMoveSound(e);
            elevator_Play(e, e->stopSound, 0);
            elevator_Services()->LogStatus("Elevator stopped at stop %d (%.2f)\n",
                                           int(elevator_StopIndex(e, stop)), double(stop->value));
        }
        // A pause of 0 is a waypoint: the elevator stays in motion, plays no stop sound and heads
        // for the following stop on the next pass.
        if (stop->pause == 0)
            e->state |= ELEVATOR_MOVING;
        else
            e->state &= ~ELEVATOR_MOVING;
        if (stop->pause == ELEVATOR_PAUSE_TERMINATE)
        {
            // The continue also passes over the message loop, so a terminating stop sends none.
            freeing = e;
            continue;
        }
        if (stop->pause == ELEVATOR_PAUSE_HOLD)
            e->departTime = 0xFFFFFFFFu;
        else
        {
            e->departTime = now + static_cast<uint32_t>(stop->pause);
            delay = std::min(delay, static_cast<uint32_t>(stop->pause));
        }
        // Messages may free elevators (this one included): copy them first.
        const std::vector<TriggerClient> messages = stop->messages;
        const uintptr_t identity = e->id;
        // Messages may set other elevators going, so the next pass comes at once.
        if (!messages.empty()) delay = 0;
        // nextStop is advanced before the messages go out, so a message that sends this elevator
        // to another stop has the last word.
        if (e->id == identity) e->nextStop = elevator_PickStop(e, 1, 0);
        for (const TriggerClient& m : messages)
        {
            // A message without a target goes to the server as plain numbers. Otherwise it becomes
            // an event for the object it names.
            if (!m.target)
                Trigger_PostToServer(static_cast<uint32_t>(m.message),
                                     static_cast<uint32_t>(m.data1),
                                     static_cast<uint32_t>(m.data2));
            else
                DB_PostEvent(m.target, nullptr, static_cast<uint32_t>(m.message), m.event,
                             static_cast<uint32_t>(m.data1), static_cast<uint32_t>(m.data2));
        }
    }
    if (freeing) Elevator_Free(freeing);
    return std::min(delay, 2000u);
}

// ---- messages and speed queries ----

namespace
{
uint32_t elevator_Difficulty()
{
    return Difficulty;
}

int32_t elevator_Held(int32_t item, bool carriedBit, uint32_t b)
{
    const TriggerLinks& l = elevator_Links();
    // Answers with the item number or 0. The inventory counts only if the elevator's flag allows
    // it, the event's second word is nonzero and the player has the item.
    return carriedBit && b != 0 && l.playerHolds && l.playerHolds(item) ? item : 0;
}

void elevator_ItemSound(uint32_t b, int32_t c, bool fail)
{
    const TriggerLinks& l = elevator_Links();
    if (c == 0 || b == 0 || !l.playerHolds || !l.playerHolds(c)) return;
    DigiSound* s = fail ? (l.itemFailSound ? l.itemFailSound(c) : nullptr)
                        : (l.itemUseSound ? l.itemUseSound(c) : nullptr);
    if (s && l.playAtActor) l.playAtActor(s, nullptr, 64, 127, 4);
}

// Decides whether an event may start the elevator, starts it as triggerMode says, and then settles
// the key. b and c are the event's second and third words, and c is compared with the item
// numbers.
void elevator_Trigger(Elevator* e, uint32_t b, int32_t c)
{
    // The elevator must carry the bit of the current difficulty, or the event is ignored without a
    // sound.
    if (!(elevator_Difficulty() & e->flags & ELEVATOR_DIFFICULTY_ALL)) return;
    bool allowed = true;
    if (e->keyItem != 0)
    {
        const int32_t held = elevator_Held(e->keyItem, e->flags & ELEVATOR_KEY_CARRIED, b);
        // A required key is satisfied in two ways: the event names the item, or the player carries
        // it and the elevator accepts carried keys.
        if ((e->flags & ELEVATOR_KEY_REQUIRED) && c != e->keyItem && held != e->keyItem)
            allowed = false;
    }
    if (e->excludeItem != 0)
    {
        const int32_t held = elevator_Held(e->excludeItem, e->flags & ELEVATOR_EXCLUDE_CARRIED, b);
        // The excluded item works the other way round and blocks even an event that met the key
        // rule.
        if (c == e->excludeItem || held == e->excludeItem) allowed = false;
    }
    if (!allowed)
    {
        elevator_ItemSound(b, c, true);
        return;
    }
    const uintptr_t identity = e->id;
    if (e->triggerMode == 0)
        elevator_Depart(e);
    else if (e->triggerMode == 1)
    {
        // Mode 1 heads for the last stop whatever the position, so triggering a closing door opens
        // it again. At the last stop already, nothing starts.
        e->nextStop = elevator_PickStop(e, 0, -1);
        if (e->nextStop && e->nextStop->value != *e->valuePtr) elevator_Depart(e);
    }
    else
    {
        // While waiting, nextStop is already the following stop, so departing is enough. Under way
        // departTime is 0, so the elevator turns to the stop after its current target, which sends
        // a two-stop door back.
        const uint32_t now = elevator_Now();
        // Waiting at a stop or holding: leave at once; moving or due: turn to the next stop.
        if (!(now > e->departTime))
            elevator_Depart(e);
        else
        {
            e->nextStop = elevator_PickStop(e, 1, 0);
            elevator_Depart(e);
        }
    }
    if (e->id != identity) return;
    elevator_ItemSound(b, c, false);
    if (c == e->keyItem && e->keyItem != 0)
    {
        // Flips the key requirement and then clears itself, so one use of the key can unlock a
        // door for good. If the repeating toggle is set too, the first use flips twice and leaves
        // the requirement as it was.
        if (e->flags & ELEVATOR_KEY_TOGGLE_ONCE)
        {
            e->flags ^= ELEVATOR_KEY_REQUIRED;
            e->flags &= ~ELEVATOR_KEY_TOGGLE_ONCE;
        }
        if (e->flags & ELEVATOR_KEY_TOGGLE) e->flags ^= ELEVATOR_KEY_REQUIRED;
        const TriggerLinks& l = elevator_Links();
        if ((e->flags & ELEVATOR_KEY_CONSUMED) && l.removeCurrentItem) l.removeCurrentItem();
    }
}

// Unlike the overload that returns the velocity block, this reports a mover's speed with its sign.
// The first elevator on the sector that moves the wanted height decides, and one at rest gives 0.
float elevator_Velocity(Sector* sector, bool floor)
{
    for (DbLogic* l = sector ? sector->pLogic : nullptr; l; l = l->next)
    {
        if (!(l->type & 2) || !l->parameter) continue;
        const Elevator* e = static_cast<const Elevator*>(l->parameter);
        const bool match = floor
                               ? (e->type == ELEVATOR_MOVE_FLOOR || e->type == ELEVATOR_MOVE_FC)
                               : (e->type == ELEVATOR_MOVE_CEILING || e->type == ELEVATOR_MOVE_FC);
        if (!match) continue;
        if (!(e->state & ELEVATOR_MOVING)) return 0.0f;
        // The sign follows the way still to go: a floor at 0 bound for 16 at speed 8 gives 8, and
        // bound for -16 it gives -8. With no nextStop it counts as rising.
        const float d = e->nextStop ? e->nextStop->value - *e->valuePtr : 1.0f;
        return d > 0.0f ? e->speed : (d < 0.0f ? -e->speed : 0.0f);
    }
    return 0.0f;
}
} // namespace

void Elevator_HandleMessage(void* parameter, uint32_t message, uint32_t* words)
{
    Elevator* e = static_cast<Elevator*>(parameter);
    Elevator_Check(e);
    // The task may be sleeping for up to 2000 ms, so any event wakes it to act on the new state at
    // once.
    if (elevator_task) Task_SetDelay(elevator_task, 0);
    const uint32_t b = words ? words[1] : 0;
    const int32_t c = words ? static_cast<int32_t>(words[2]) : 0;
    // Deleting and switching on come before the master test, since both must work on an elevator
    // that is switched off.
    if (message == MSG_DELETE)
    {
        Elevator_Free(e);
        return;
    }
    if (message == MSG_MASTER_ON)
    {
        e->state |= ELEVATOR_MASTER_ON;
        return;
    }
    if (!(e->state & ELEVATOR_MASTER_ON)) return;
    switch (message)
    {
        case MSG_TRIGGER:
            elevator_Trigger(e, b, c);
            break;
        case MSG_NEXT_STOP:
            // Waiting, nextStop is already the one wanted. Under way, the target is skipped in
            // favour of the stop after it.
            if (e->departTime < elevator_Now()) e->nextStop = elevator_PickStop(e, 1, 0);
            elevator_Depart(e);
            break;
        case MSG_PREV_STOP:
            // While waiting at stop 1 of 0, 1, 2, nextStop is 2, so two steps back are needed to
            // reach 0. Under way from 1 to 2, a single step back returns to 1.
            if (elevator_Now() < e->departTime) e->nextStop = elevator_PickStop(e, -1, 0);
            e->nextStop = elevator_PickStop(e, -1, 0);
            elevator_Depart(e);
            break;
        case MSG_GOTO_STOP:
        {
            // The index follows elevator_PickStop's absolute rule: too large wraps, and negative
            // when taken as signed means the last stop.
            ElevatorStop* stop = elevator_PickStop(e, 0, static_cast<int32_t>(b));
            if (stop && stop->value != *e->valuePtr)
            {
                e->nextStop = stop;
                elevator_Depart(e);
                elevator_StopMoveSound(e);
                elevator_Play(e, e->stopSound, 0);
                // With the moving flag cleared, the task calls elevator_Depart again on its next
                // due pass and starts the journey there.
                e->state &= ~ELEVATOR_MOVING;
            }
            break;
        }
        case MSG_MASTER_OFF:
            // The moving flag and target are kept, so an elevator switched off half way carries on
            // from there when switched on.
            e->state &= ~ELEVATOR_MASTER_ON;
            break;
        default:
            break;
    }
}

float Elevator_GetFloorVelocity(Sector* sector)
{
    return elevator_Velocity(sector, true);
}

float Elevator_GetCeilingVelocity(Sector* sector)
{
    return elevator_Velocity(sector, false);
}

// ---- saving ----

int elevator_SerializeU32(DbIoFunc io, void* value)
{
    // Goes through a local integer, so any four-byte object can be passed whatever its type or
    // alignment.
    uint32_t v;
    memcpy(&v, value, 4);
    const int error = DB_IoU32(io, &v);
    memcpy(value, &v, 4);
    return error;
}

namespace
{
int32_t elevator_IndexOf(const Sector* s)
{
    // A missing sector is written as -1, which elevator_SectorAt refuses when the record is read
    // back.
    return s ? s->index : -1;
}

Sector* elevator_SectorAt(const SectorArray* level, uint32_t index)
{
    // The unsigned comparison turns away a stored -1 along with indices that are too large.
    if (!level || !level->sectors || index >= static_cast<uint32_t>(level->count)) return nullptr;
    return &level->sectors[index];
}
} // namespace

// Writes the fields with no tags, so Elevator_RestoreElevator must read them in exactly this order
// and with the same sizes. A failed write does not stop the rest, but the result is then 1.
int Elevator_SaveElevator(DbIoFunc io, Elevator* e)
{
    Elevator_Check(e);
    int error = 0;
    uint32_t w[9] = {static_cast<uint32_t>(e->type),
                     static_cast<uint32_t>(e->triggerMode),
                     static_cast<uint32_t>(elevator_IndexOf(e->sector)),
                     static_cast<uint32_t>(e->keyItem),
                     static_cast<uint32_t>(e->excludeItem),
                     e->reserved,
                     e->departTime,
                     e->blockedUntil,
                     static_cast<uint32_t>(e->stops.size())};
    for (uint32_t& x : w) error |= DB_IoU32(io, &x);
    for (ElevatorStop& s : e->stops)
    {
        error |= DB_IoF32(io, &s.value);
        error |= DB_IoI32(io, &s.pause);
        uint32_t m = static_cast<uint32_t>(s.messages.size());
        error |= DB_IoU32(io, &m);
        for (TriggerClient& c : s.messages) error |= Trigger_SaveClient(io, &c);
        error |= Trigger_IoSound(io, &s.pageSound, false);
    }
    uint32_t slaves = static_cast<uint32_t>(e->slaves.size());
    error |= DB_IoU32(io, &slaves);
    for (ElevatorSlave& s : e->slaves)
    {
        uint32_t index = static_cast<uint32_t>(elevator_IndexOf(s.sector));
        uint16_t angle = s.angle;
        error |= DB_IoU32(io, &index);
        error |= DB_IoU16(io, &angle);
    }
    // Pointers mean nothing in a saved game, so nextStop is stored as an index, with -1 for none.
    int32_t next = e->nextStop ? elevator_StopIndex(e, e->nextStop) : -1;
    error |= DB_IoI32(io, &next);
    error |= DB_IoF32(io, &e->speed);
    error |= DB_IoF32(io, &e->value);
    error |= DB_IoF32(io, &e->centerX);
    error |= DB_IoF32(io, &e->centerZ);
    error |= DB_IoU32(io, &e->flags);
    error |= Trigger_IoSound(io, &e->startSound, false);
    error |= Trigger_IoSound(io, &e->moveSound, false);
    error |= Trigger_IoSound(io, &e->stopSound, false);
    // Stores state bits 1, 2 and 4 as one byte each: a state of 5 is written as 1, 0, 1.
    for (uint32_t bit = 1; bit <= 4; bit <<= 1)
    {
        uint8_t v = (e->state & bit) ? 1 : 0;
        error |= DB_IoU8(io, &v);
    }
    return error ? 1 : 0;
}

int Elevator_RestoreElevator(DbIoFunc io, const SectorArray* level)
{
    // Type, mode and sector come first because Elevator_New needs the type and sector before there
    // is a record to hold the rest.
    uint32_t head[3];
    for (uint32_t& x : head)
        if (DB_IoU32(io, &x)) return 1;
    Sector* sector = elevator_SectorAt(level, head[2]);
    if (!sector || head[0] >= ELEVATOR_TYPE_COUNT) return 1;
    Elevator* e = Elevator_New(sector, static_cast<int32_t>(head[0]));
    if (!e) return 1;
    e->triggerMode = static_cast<int32_t>(head[1]);
    // Every later failure goes through here, so a half-read elevator does not stay hooked to its
    // sector.
    auto fail = [&]()
    {
        Elevator_Free(e);
        return 1;
    };
    uint32_t w[6];
    for (uint32_t& x : w)
        if (DB_IoU32(io, &x)) return fail();
    e->keyItem = static_cast<int32_t>(w[0]);
    e->excludeItem = static_cast<int32_t>(w[1]);
    e->reserved = w[2];
    // This and blockedUntil are clock readings, not remaining times, and are taken over unchanged.
    e->departTime = w[3];
    e->blockedUntil = w[4];
    const uint32_t stops = w[5];
    // Each stop takes at least 13 bytes: a count beyond what a level can hold is damage.
    if (stops > 4096) return fail();
    for (uint32_t i = 0; i < stops; ++i)
    {
        float value = 0.0f;
        int32_t pause = 0;
        uint32_t messages = 0;
        if (DB_IoF32(io, &value) || DB_IoI32(io, &pause) || DB_IoU32(io, &messages) ||
            messages > 4096)
            return fail();
        // For a light elevator this also sets the centre fields, which the saved values read
        // further down replace. The pointer is used only within this pass, as the next stop may
        // move the vector.
        ElevatorStop* s = Elevator_AddStop(e, value);
        Elevator_SetStopPause(s, pause);
        for (uint32_t m = 0; m < messages; ++m)
        {
            TriggerClient* c = Elevator_NewStopMessage(s);
            if (!c || Trigger_RestoreClient(io, c, level)) return fail();
        }
        if (Trigger_IoSound(io, &s->pageSound, true)) return fail();
    }
    uint32_t slaves = 0;
    if (DB_IoU32(io, &slaves) || slaves > 4096) return fail();
    for (uint32_t i = 0; i < slaves; ++i)
    {
        uint32_t index = 0;
        uint16_t angle = 0;
        if (DB_IoU32(io, &index) || DB_IoU16(io, &angle)) return fail();
        Sector* s = elevator_SectorAt(level, index);
        if (!s) return fail();
        Elevator_AddSlave(e, s, angle);
    }
    int32_t next = -1;
    if (DB_IoI32(io, &next)) return fail();
    if (next >= 0 && static_cast<uint32_t>(next) >= stops) return fail();
    // A pointer into the stops can be taken only now that all of them have been added.
    e->nextStop = next >= 0 ? &e->stops[static_cast<size_t>(next)] : nullptr;
    if (DB_IoF32(io, &e->speed) || DB_IoF32(io, &e->value) || DB_IoF32(io, &e->centerX) ||
        DB_IoF32(io, &e->centerZ) || DB_IoU32(io, &e->flags))
        return fail();
    if (Trigger_IoSound(io, &e->startSound, true) || Trigger_IoSound(io, &e->moveSound, true) ||
        Trigger_IoSound(io, &e->stopSound, true))
        return fail();
    // Elevator_New switched the record on, so the state is cleared before the saved bits are set.
    e->state = 0;
    for (uint32_t bit = 1; bit <= 4; bit <<= 1)
    {
        uint8_t v = 0;
        if (DB_IoU8(io, &v)) return fail();
        if (v) e->state |= bit;
    }
    // A sound entry belongs to the running session. With 0 here the task starts the move sound
    // again if the elevator is under way.
    e->moveSoundEntry = 0;
    return 0;
}

// Picks the save routine by logic type. Triggers and elevators are the types handled here, and any
// other type, or an entry without a parameter, counts as failure.
int Elevator_SaveLogicOwner(uint32_t type, DbIoFunc io, DbLogic* logic)
{
    if (!logic || !logic->parameter) return 1;
    if (type == DB_LOGIC_TRIGGER) return Trigger_Save(io, static_cast<Trigger*>(logic->parameter));
    if (type == DB_LOGIC_ELEVATOR)
        return Elevator_SaveElevator(io, static_cast<Elevator*>(logic->parameter));
    return 1;
}

int Elevator_RestoreLogicOwner(uint32_t type, DbIoFunc io, void* object, const SectorArray* level)
{
    if (type == DB_LOGIC_TRIGGER) return Trigger_RestoreTrigger(io, object, level);
    // The object is not passed on: an elevator finds its sector from the index in its own saved
    // data.
    if (type == DB_LOGIC_ELEVATOR) return Elevator_RestoreElevator(io, level);
    return 1;
}

int Elevator_FreeLogicOwner(uint32_t type, void*, DbLogic* logic)
{
    if (!logic || !logic->parameter) return 1;
    if (type == DB_LOGIC_TRIGGER)
    {
        Trigger_Free(static_cast<Trigger*>(logic->parameter));
        return 0;
    }
    if (type == DB_LOGIC_ELEVATOR)
    {
        Elevator_Free(static_cast<Elevator*>(logic->parameter));
        return 0;
    }
    return 1;
}

// ---- lifecycle ----

MODULE_LIFE_INIT_TERM(Elevator, elevator_life, Elevator_SysStartup, Elevator_SysShutdown,
                      Elevator_SysSave, Elevator_SysRestore, nullptr, nullptr)

int Elevator_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(elevator_life)) return 1;
    elevator_open = false;
    // The world database's free hooks go with its own shut-down: joined at every start-up.
    Sector_AddDeleteCallback(Elevator_FreeSectorElevators);
    Wall_AddDeleteCallback(Elevator_FreeWallElevators);
    return ModuleLife_EndStartup(elevator_life, true);
}

void Elevator_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(elevator_life)) return;
    // Closes a level still open at shut-down, so the task and pool do not outlive the module.
    if (elevator_open) Elevator_SysClose();
}

int Elevator_SysSave(SysWriteFunc write)
{
    SystemServices* s = elevator_Services();
    s->LogStatus("Saving: Elevator System");
    // The module's block is 16 bytes: the tag, the numbers 1 and 0, and the module word. Elevators
    // are not in it, as Elevator_SaveElevator writes them one by one.
    uint8_t b[16];
    memcpy(b, "ElvB", 4);
    Bytes_PutU32(b + 4, 1);
    Bytes_PutU32(b + 8, 0);
    Bytes_PutU32(b + 12, elevator_moduleWord);
    const int error = write(b, 16);
    s->LogStatus(error ? "(Fail)\n" : "(Success)\n");
    return error ? 1 : 0;
}

int Elevator_SysRestore(SysReadFunc read)
{
    SystemServices* s = elevator_Services();
    s->LogStatus("Restoring: Elevator System ");
    uint8_t b[16];
    // The tests run from left to right, so the buffer is compared only after a successful read,
    // and the last word is read only if the header matches.
    if (read(b, 12) != 0 || memcmp(b, "ElvB", 4) != 0 || Bytes_GetU32(b + 4) != 1 ||
        Bytes_GetU32(b + 8) != 0 || read(b + 12, 4) != 0)
    {
        s->LogStatus("(Fail)\n");
        return 1;
    }
    elevator_moduleWord = Bytes_GetU32(b + 12);
    s->LogStatus("(Success)\n");
    return 0;
}

int Elevator_SysOpen(void)
{
    SystemServices* s = elevator_Services();
    if (!s) return 0;
    s->LogStatus("Open: Elevator System ");
    if (elevator_open)
    {
        s->LogError("Elevator_SysOpen: Attempt to reopen Elevator module\n");
        return 1;
    }
    // From here on elevators can be made. Elevator_New returns null and Elevator_Count returns 0
    // while the pool is null.
    elevator_pool = new std::vector<std::unique_ptr<Elevator>>();
    elevator_pool->reserve(100);
    elevator_task = Task_Create(elevator_Task, 0);
    elevator_open = true;
    s->LogStatus("(Success)\n");
    return 0;
}

int Elevator_SysClose(void)
{
    SystemServices* s = elevator_Services();
    if (!s) return 0;
    if (!elevator_open)
    {
        s->LogError("Elevator_SysClose: Attempt to close non-opened Elevator module\n");
        return 0;
    }
    s->LogStatus("Close: Elevator System ");
    // The task goes before the pool it walks, so it cannot run on freed records.
    if (elevator_task) Task_Delete(elevator_task);
    elevator_task = nullptr;
    // The world database has freed the logic records with the level; what is left is the pool.
    delete elevator_pool;
    elevator_pool = nullptr;
    elevator_open = false;
    s->LogStatus("(Success)\n");
    return 0;
}
