// The Gen module (see gen.h): generators and their task.
#include "win/src/gameplay/gen.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "db/src/collide.h"
#include "db/src/db.h"
#include "db/src/dbm.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "util/src/task.h"
#include "win/src/content/item.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/gameplay/player.h"

namespace
{
ModuleLife gen_life{"Gen", "Gen"};
// The list holds the Generator records themselves. It exists from Gen_SysOpen to Gen_SysClose, and
// stays 0 when the module was opened without a start-up, so the functions here test it before
// walking.
ListId gen_list = 0;
// Created by the first Gen_AddDeleteCallback and kept across Gen_SysClose, so a registration lasts
// from level to level until Gen_SysShutdown.
ListId gen_callbacks = 0;
Task* gen_task = nullptr;
DigiSound* gen_getSound = nullptr;
bool gen_open = false;
bool gen_started = false;
// Set back to 0 at the start of each task pass. gen_Generate plays the get sound only while it is
// 0, so several items coming back in one pass make one sound.
int gen_getPlayed = 0;
bool gen_pending = false; // restored generatees not yet found again
// An internal generatee kind: a restored actor's serial number, until it is found again.
constexpr uint32_t GEN_PENDING = 0x100;

// Milliseconds: the longest wait gen_Task asks for between two passes.
constexpr uint32_t GEN_DEFAULT_DELAY = 5000;
constexpr float GEN_FAR = 2147483648.0f;
// The starting terminateCount; generated would have to climb this high before the task switched
// the generator off.
constexpr int32_t GEN_NO_TERMINATE = 0x7fffffff;
// The most generatees alive at once an item file may ask for.
constexpr int32_t GEN_MAX_GENERATEES = 1000;
constexpr uint32_t GEN_AUTO_VELOCITY = 0x10;
constexpr uint32_t GEN_SOUND_FULL = 0x10;

SystemServices* Sv()
{
    return gen_life.services;
}
uint32_t Now()
{
    return Sv() ? Sv()->Now() : 0;
}
Actor* LocalActor()
{
    return LocalPlayer ? Player_GetActor(LocalPlayer) : nullptr;
}

// Sets the type and the values that go with it. The flags are assigned whole, so this has to run
// before the MASTER and LOS keys are read, and a second call replaces what the first one set.
void gen_Defaults(Generator* g, uint32_t type)
{
    g->type = type;
    switch (type)
    {
        case GEN_ENEMY:
            g->frequency = 60000;
            g->minDistance = 50.0f;
            g->maxDistance = 400.0f;
            g->flags = GEN_MASTER | GEN_LOS;
            break;
        case GEN_POINT_SOUND:
            g->frequency = 20000;
            g->minDistance = 0.0f;
            g->maxDistance = 200.0f;
            g->flags = GEN_MASTER | GEN_LOS;
            break;
        case GEN_AMB_SOUND:
        case GEN_AMB_SOUND_INDOOR:
            g->frequency = 10000;
            g->minDistance = 0.0f;
            g->maxDistance = GEN_FAR;
            g->flags = GEN_MASTER;
            break;
        default:
            g->type = GEN_ITEM;
            g->frequency = 120000;
            g->minDistance = 0.0f;
            g->maxDistance = GEN_FAR;
            g->flags = GEN_MASTER;
            break;
    }
    // Relies on the order of the GEN_ values: the sound types come after item and enemy, which get
    // volume 0.
    g->volume = type >= GEN_POINT_SOUND ? 127.0f : 0.0f;
}

// FREQ, RAND and DELAY: a positive value is minutes, a negative one seconds.
uint32_t gen_Milliseconds(float value)
{
    // For example 2 gives 120000 ms, 0.5 gives 30000 ms and -30 also gives 30000 ms.
    const double ms = value >= 0.0f ? double(value) * 60000.0 : -double(value) * 1000.0;
    // Written as a negated test so that a NaN, which fails any comparison, ends up as 0 too.
    if (!(ms >= 0.0)) return 0;
    // Converting a double beyond the range of uint32_t is undefined, so long times stop at the
    // largest value before the cast.
    if (ms >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(ms);
}

// Moves a time by a random amount scaled by the generator's random field. With base 100000 and a
// drawn amount of 1200 the result is 98800 or 101200; with random 0 the base comes back unchanged.
uint32_t gen_Jitter(const Generator* g, uint32_t base)
{
    if (g->random == 0) return base;
    const uint32_t j =
        static_cast<uint32_t>(cvtNear(Math_RandFloat(static_cast<float>(g->random))));
    // The direction is taken from a bit of the clock that flips every 256 ms, not from a second
    // random number.
    return (Now() & 0x100) ? base - j : base + j;
}

bool gen_IsSound(const Generator* g)
{
    return g->type == GEN_POINT_SOUND || g->type == GEN_AMB_SOUND ||
           g->type == GEN_AMB_SOUND_INDOOR;
}

// Makes the list on first use, so a generator that has produced nothing has none and readers test
// g->generatees first. The block size follows maximum, held between 1 and 20: a maximum of 0 gives
// 1, and 1000 gives 20.
ListId gen_Generatees(Generator* g)
{
    if (!g->generatees)
    {
        const int32_t block = g->maximum < 1 ? 1 : (g->maximum > 20 ? 20 : g->maximum);
        g->generatees = List_Create(sizeof(GenGeneratee), static_cast<uint32_t>(block));
    }
    return g->generatees;
}

// The callback gen_Generate puts on a sound instance, with the generator's address as data. It
// lowers alive and drops the matching record, which frees a place under maximum for the next
// sound.
void gen_SoundDone(uintptr_t data, int32_t kind, SoundHandle* handle)
{
    if (kind != 1 || !gen_list) return;
    auto* done = reinterpret_cast<Generator*>(data);
    for (auto* g = static_cast<Generator*>(List_First(gen_list)); g;
         g = static_cast<Generator*>(List_Next(gen_list)))
    {
        // The address is only compared until it matches a listed generator, so a generator that
        // has already gone is not touched.
        if (g != done) continue;
        if (g->alive > 0) --g->alive;
        if (g->generatees && handle)
            for (auto* e = static_cast<GenGeneratee*>(List_First(g->generatees)); e;
                 e = static_cast<GenGeneratee*>(List_Next(g->generatees)))
                if (e->kind == 1 && e->handle == static_cast<uintptr_t>(*handle))
                {
                    List_RemoveItem(g->generatees, e);
                    break;
                }
        return;
    }
}

// Everything a generator holds goes, after the delete callbacks saw it.
void gen_Remove(Generator* g)
{
    // The callbacks run first, while the id, the nid and the generatee list can still be read.
    if (gen_callbacks)
        for (auto* f = static_cast<GenDeleteFunc*>(List_First(gen_callbacks)); f;
             f = static_cast<GenDeleteFunc*>(List_Next(gen_callbacks)))
            (*f)(g);
    if (g->generatees)
    {
        // A sound still playing must not call back into the freed generator.
        for (auto* e = static_cast<GenGeneratee*>(List_First(g->generatees)); e;
             e = static_cast<GenGeneratee*>(List_Next(g->generatees)))
            if (e->kind == 1)
            {
                const auto h = static_cast<SoundHandle>(e->handle);
                Sound_SetInstCallback(h, nullptr, 0);
                Sound_StopInstance(h);
            }
        // Only the records go here. Actors the generator made stay in the level, and
        // gen_GenerateeDeleted later finds no record for them.
        List_Destroy(g->generatees);
        g->generatees = 0;
    }
    if (g->sound) Sound_UnregisterDigi(g->sound);
    g->sound = nullptr;
    if (g->nid) Dbm_FreeNID(g->nid);
    g->nid = 0;
    g->id = 0;
    // This must stay last: the record belongs to the list, so g is invalid from here on.
    List_RemoveItem(gen_list, g);
}

// Generatees restored from a saved game become their actors again, found by serial number;
// alive counts those found.
void gen_Resolve()
{
    if (!gen_pending || !gen_list) return;
    // Cleared before the search, so one restore leads to one search; later calls return at once
    // until Gen_SysRestore sets it again.
    gen_pending = false;
    for (auto* g = static_cast<Generator*>(List_First(gen_list)); g;
         g = static_cast<Generator*>(List_Next(gen_list)))
    {
        if (!g->generatees) continue;
        // A removal ends the walk, and the walk starts over from the first record. With serial 7
        // found and 8 gone, the first round turns 7 into an actor and removes 8, and the second
        // round finds nothing pending and ends.
        for (bool again = true; again;)
        {
            again = false;
            for (auto* e = static_cast<GenGeneratee*>(List_First(g->generatees)); e;
                 e = static_cast<GenGeneratee*>(List_Next(g->generatees)))
            {
                if (e->kind != GEN_PENDING) continue;
                // Up to here handle holds a serial number; once the actor is found it holds the
                // pointer, and kind must change with it.
                Actor* a = Actor_FindByNumber(static_cast<uint32_t>(e->handle));
                if (a)
                {
                    e->kind = 0;
                    e->handle = reinterpret_cast<uintptr_t>(a);
                    ++g->alive;
                    continue;
                }
                List_RemoveItem(g->generatees, e);
                again = true;
                break;
            }
        }
    }
}

// Registered with the actor module at start-up. It removes the record of a deleted actor, so a
// kind 0 handle does not outlive its actor, which gen_SaveOne depends on when it reads the actor's
// number.
void gen_GenerateeDeleted(Actor* actor)
{
    if (!gen_list || !actor) return;
    // Restored records must become pointers first, or an actor deleted soon after a restore would
    // match nothing.
    gen_Resolve();
    for (auto* g = static_cast<Generator*>(List_First(gen_list)); g;
         g = static_cast<Generator*>(List_Next(gen_list)))
    {
        if (!g->generatees) continue;
        for (auto* e = static_cast<GenGeneratee*>(List_First(g->generatees)); e;
             e = static_cast<GenGeneratee*>(List_Next(g->generatees)))
        {
            if (e->kind != 0 || e->handle != reinterpret_cast<uintptr_t>(actor)) continue;
            List_RemoveItem(g->generatees, e);
            // Only an item gets a fresh wait below. An enemy generator keeps the nextTime set at
            // its last attempt, so if that has passed, the next pass may already try again.
            if (g->alive > 0) --g->alive;
            // A picked-up item comes back one wait after it went.
            if (g->type == GEN_ITEM && g->alive < g->maximum)
                g->nextTime = gen_Jitter(g, Now() + g->frequency);
            return;
        }
    }
}

void gen_SectorDeleted(Sector* sector)
{
    if (!gen_list) return;
    // gen_Remove frees the record the walk stands on, so after each removal the search starts
    // again at the head until a full walk finds no generator in the sector.
    for (bool found = true; found;)
    {
        found = false;
        for (auto* g = static_cast<Generator*>(List_First(gen_list)); g;
             g = static_cast<Generator*>(List_Next(gen_list)))
            if (g->sector == sector)
            {
                gen_Remove(g);
                found = true;
                break;
            }
    }
}

// Tests the line from the generator to a point above the player's top: player y plus height plus
// the extra given in above.
bool gen_Visible(const Generator* g, const Actor* player, float above)
{
    return Collide_LineOfSight(g->sector, player->sector, g->x, g->y, g->z, player->x,
                               player->y + player->height + above, player->z) != 0;
}

// One pass over the generators. The result is the wait before the next pass: the shortest time
// left among those switched on, at most GEN_DEFAULT_DELAY. With 1200 ms and 8000 ms left it
// returns 1200.
uint32_t gen_Task(uintptr_t)
{
    uint32_t delay = GEN_DEFAULT_DELAY;
    gen_getPlayed = 0;
    const uint32_t now = Now();
    // Until Gen_StartAll or a restore sets gen_started, the task just idles at the default delay.
    if (!gen_started || !gen_list) return delay;
    gen_Resolve();
    Actor* player = LocalActor();
    for (auto* g = static_cast<Generator*>(List_First(gen_list)); g;)
    {
        if (g->flags & GEN_MASTER)
        {
            // The signed difference keeps working when the clock wraps. With now 5 and nextTime
            // 0xFFFFFFF0 the difference is 21, so the generator is due, where a plain comparison
            // would say it is not.
            if (static_cast<int32_t>(now - g->nextTime) >= 0)
            {
                // A full generator keeps its nextTime and asks for a pass without delay, so it
                // stays due while it waits for a place.
                if (g->alive >= g->maximum)
                    delay = 0;
                else
                {
                    // The next time is set before the distance and sight tests, so a failed
                    // attempt also costs a full period: an enemy generator at 60000 ms that is too
                    // near the player tries again about a minute later.
                    g->nextTime = gen_Jitter(g, now + g->frequency);
                    // Without a local player, or with one in the lobby, the distance stays at the
                    // minimum and so passes the lower limit.
                    float d = g->minDistance;
                    const bool present = player && !(player->logicClass & LOGIC_IN_LOBBY);
                    // Flat distance plus height difference, not a true 3D distance: 30 units away
                    // and 20 up counts as 50.
                    if (present)
                        d = Math_ApproxDist2D(g->x, g->z, player->x, player->z) +
                            std::fabs(player->y - g->y);
                    if (d >= g->minDistance && d <= g->maxDistance)
                    {
                        if (!(g->flags & GEN_LOS) || !present || !player->sector)
                            gen_Generate(g);
                        else if (g->type == GEN_POINT_SOUND)
                        {
                            // A point sound needs the player's sector in the line-of-sight list of
                            // its own sector. The exact line then only sets the loudness, 127 when
                            // clear and 63 when blocked, before the instance is started.
                            if (Collide_InLOSList(g->sector, player->sector))
                            {
                                if (g->sound)
                                    Sound_SetDigiVolume(g->sound,
                                                        gen_Visible(g, player, 0.0f) ? 127 : 63);
                                gen_Generate(g);
                            }
                        }
                        else if (!gen_Visible(g, player, 0.0f) && !gen_Visible(g, player, 3.0f) &&
                                 !gen_Visible(g, player, 6.0f))
                            gen_Generate(g);
                    }
                }
                // Reaching the count switches the generator off instead of removing it. With
                // terminateCount 3 the third generation clears the flag, and generations ordered
                // by message count as well.
                if (g->terminateCount <= g->generated) g->flags &= ~GEN_MASTER;
            }
            const int32_t left = static_cast<int32_t>(g->nextTime - now);
            if (left >= 0 && static_cast<uint32_t>(left) < delay)
                delay = static_cast<uint32_t>(left);
        }
        // What a generation set off may have walked the list: the walk goes on from here.
        List_SetCursor(gen_list, g);
        g = static_cast<Generator*>(List_Next(gen_list));
    }
    return delay;
}

// Makes the task run again without its remaining wait. Otherwise a changed flag or time could go
// unnoticed until the current delay, up to 5000 ms, had run out.
void gen_Schedule()
{
    if (gen_task) Task_SetDelay(gen_task, 0);
}

// ---- save fields ------------------------------------------------------------------------------

SysWriteFunc gen_write = nullptr;
// The save and restore helpers take only data and a size, so the caller's function is kept here
// while a block is processed.
SysReadFunc gen_read = nullptr;
// Once set it stays set for the whole block; Gen_SysSave and Gen_SysRestore clear it at their
// start.
bool gen_failed = false;
int gen_WriteIo(void* data, uint32_t bytes)
{
    if (gen_write(data, bytes)) gen_failed = true;
    return gen_failed ? 1 : 0;
}
int gen_ReadIo(void* data, uint32_t bytes)
{
    // After the first failure nothing more is read and the data comes back as zeros, so a row of
    // fields can be read without testing each one, as long as gen_failed is checked before the
    // values are relied on.
    if (gen_failed || gen_read(data, bytes))
    {
        gen_failed = true;
        memset(data, 0, bytes);
    }
    return gen_failed ? 1 : 0;
}
// The pointer is untyped because signed, unsigned and float fields all pass through here.
void gen_Long(MiscSaveIO io, void* value)
{
    Misc_SaveRestoreLong(io, value);
}
void gen_Byte(MiscSaveIO io, uint8_t* value)
{
    io(value, 1);
}
// Gives the writer the signature Sound_SaveDigi expects; gen_ReadRead does the same for
// Sound_RestoreDigi.
int gen_ReadWrite(const void* data, uint32_t bytes)
{
    return gen_WriteIo(const_cast<void*>(data), bytes);
}
int gen_ReadRead(void* data, uint32_t bytes)
{
    return gen_ReadIo(data, bytes);
}

// The order and size of the fields are the file format: gen_RestoreOne reads them back in the same
// sequence, so a change here needs the same change there. The id and the nid are not written, as a
// restore makes new ones.
void gen_SaveOne(Generator* g)
{
    MiscSaveIO io = gen_WriteIo;
    gen_Long(io, &g->objectId);
    gen_Long(io, &g->type);
    // The name goes out as a length byte and its characters without a terminator: "medkit" takes 7
    // bytes.
    uint8_t length = static_cast<uint8_t>(strnlen(g->generatee, GEN_NAME - 1));
    gen_Byte(io, &length);
    io(g->generatee, length);
    float position[3] = {g->x, g->y, g->z};
    Misc_SaveRestoreVector(io, position);
    // A pointer means nothing in a later run, so the sector is stored as its index, with
    // 0xFFFFFFFF for none.
    uint32_t sector = g->sector ? static_cast<uint32_t>(g->sector->index) : 0xFFFFFFFFu;
    gen_Long(io, &sector);
    // Low byte first: a yaw of 0x1234 is written as 0x34, 0x12.
    uint8_t yaw[2] = {static_cast<uint8_t>(g->yaw), static_cast<uint8_t>(g->yaw >> 8)};
    io(yaw, 2);
    gen_Long(io, &g->frequency);
    gen_Long(io, &g->random);
    gen_Long(io, &g->delay);
    gen_Long(io, &g->generateeFlags);
    gen_Long(io, &g->nextTime);
    gen_Long(io, &g->maximum);
    gen_Long(io, &g->minDistance);
    gen_Long(io, &g->maxDistance);
    gen_Long(io, &g->volume);
    gen_Long(io, &g->terminateCount);
    gen_Long(io, &g->generated);
    gen_Long(io, &g->alive);
    uint8_t master = (g->flags & GEN_MASTER) ? 1 : 0, los = (g->flags & GEN_LOS) ? 1 : 0;
    gen_Byte(io, &master);
    gen_Byte(io, &los);
    uint32_t count = 0;
    if (g->generatees)
        for (void* e = List_First(g->generatees); e; e = List_Next(g->generatees)) ++count;
    gen_Long(io, &count);
    if (g->generatees)
        for (auto* e = static_cast<GenGeneratee*>(List_First(g->generatees)); e;
             e = static_cast<GenGeneratee*>(List_Next(g->generatees)))
        {
            gen_Long(io, &e->kind);
            // An actor is stored as its kind and serial number, a sound as its kind alone, because
            // a playing instance is not resumed after a restore.
            if (e->kind == 0)
            {
                uint32_t number = reinterpret_cast<Actor*>(e->handle)->number;
                gen_Long(io, &number);
            }
            else if (e->kind != 1 && Sv())
                Sv()->LogError("Gen_SaveGenerator: Unknow Generatee type.\n");
        }
    if (Sound_SaveDigi(gen_ReadWrite, g->sound) != 0) gen_failed = true;
}

// Reads one generator into a new list entry. On failure it takes back the entry and what it holds
// and returns false, so no half-filled generator stays in the list.
bool gen_RestoreOne(const SectorArray& level)
{
    MiscSaveIO io = gen_ReadIo;
    auto* g = static_cast<Generator*>(List_AddItem(gen_list));
    if (!g) return false;
    memset(g, 0, sizeof *g);
    g->id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g) & 0xFFFF) | GEN_TAG;
    gen_Long(io, &g->objectId);
    gen_Long(io, &g->type);
    uint8_t length = 0;
    gen_Byte(io, &length);
    // The name's length comes from the file: one longer than the field is refused.
    if (length >= GEN_NAME) gen_failed = true;
    // The terminator comes from the memset above, since the file holds none.
    if (!gen_failed) io(g->generatee, length);
    float position[3] = {};
    Misc_SaveRestoreVector(io, position);
    g->x = position[0];
    g->y = position[1];
    g->z = position[2];
    uint32_t sector = 0;
    gen_Long(io, &sector);
    uint8_t yaw[2] = {};
    io(yaw, 2);
    g->yaw = static_cast<uint16_t>(yaw[0] | (yaw[1] << 8));
    gen_Long(io, &g->frequency);
    gen_Long(io, &g->random);
    gen_Long(io, &g->delay);
    gen_Long(io, &g->generateeFlags);
    gen_Long(io, &g->nextTime);
    gen_Long(io, &g->maximum);
    gen_Long(io, &g->minDistance);
    gen_Long(io, &g->maxDistance);
    gen_Long(io, &g->volume);
    gen_Long(io, &g->terminateCount);
    gen_Long(io, &g->generated);
    gen_Long(io, &g->alive);
    uint8_t master = 0, los = 0;
    gen_Byte(io, &master);
    gen_Byte(io, &los);
    g->flags = (master ? GEN_MASTER : 0) | (los ? GEN_LOS : 0);
    // The type and the sector index come from the file and are checked before the index is used:
    // in a level of 12 sectors, index 12 is refused. The level's sectors therefore have to be
    // loaded before the generators.
    if (g->type > GEN_AMB_SOUND_INDOOR || sector >= static_cast<uint32_t>(level.count) ||
        !level.sectors)
        gen_failed = true;
    else
        g->sector = &level.sectors[sector];
    if (g->maximum > GEN_MAX_GENERATEES) g->maximum = GEN_MAX_GENERATEES;
    uint32_t count = 0;
    gen_Long(io, &count);
    // The saved value was read only to keep the place in the file. Old sounds are gone, and
    // gen_Resolve counts each actor again when it finds it.
    g->alive = 0;
    // A count larger than the data leads to a failed read, which ends the loop.
    for (uint32_t i = 0; i < count && !gen_failed; ++i)
    {
        uint32_t kind = 0;
        gen_Long(io, &kind);
        if (kind == 0)
        {
            uint32_t number = 0;
            gen_Long(io, &number);
            // The actors come back after the generators: found by number on first use.
            if (gen_failed || number == 0) continue;
            if (auto* e = static_cast<GenGeneratee*>(List_AddItem(gen_Generatees(g))))
            {
                e->kind = GEN_PENDING;
                e->handle = number;
            }
        }
        else if (kind != 1 && Sv())
            Sv()->LogError("Gen_RestoreGenerator: Unknow Generatee type.\n");
    }
    if (!gen_failed && Sound_RestoreDigi(gen_ReadRead, &g->sound) != 0) gen_failed = true;
    if (gen_failed)
    {
        if (g->generatees) List_Destroy(g->generatees);
        g->generatees = 0;
        if (g->sound) Sound_UnregisterDigi(g->sound);
        List_RemoveItem(gen_list, g);
        return false;
    }
    // Taken only on success, so the failure path above has no nid to give back.
    g->nid = Dbm_NewLocalNID(g);
    return true;
}
} // namespace

// ---- lifecycle --------------------------------------------------------------------------------

MODULE_LIFE_INIT_TERM(Gen, gen_life, Gen_SysStartup, Gen_SysShutdown, Gen_SysSave, Gen_SysRestore,
                      Gen_SysPause, Gen_SysResume)

int Gen_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(gen_life)) return 1;
    Actor_AddDeleteCallback(gen_GenerateeDeleted);
    Sector_AddDeleteCallback(gen_SectorDeleted);
    return ModuleLife_EndStartup(gen_life, true);
}

void Gen_SysShutdown(void)
{
    ModuleLife_Shutdown(gen_life);
    if (gen_callbacks) List_Destroy(gen_callbacks);
    gen_callbacks = 0;
}

int Gen_SysSave(SysWriteFunc write)
{
    if (!write) return 1;
    // Must come before the records are written: gen_SaveOne stores a number only for kind 0, so
    // pending records have to be actors again or be dropped.
    gen_Resolve();
    gen_write = write;
    gen_failed = false;
    MiscSaveIO io = gen_WriteIo;
    io(const_cast<char*>("GenB"), 4);
    uint32_t version = 1, one = 1, count = 0;
    // Without a list the count stays 0 and a complete, empty block is still written.
    if (gen_list)
        for (void* g = List_First(gen_list); g; g = List_Next(gen_list)) ++count;
    gen_Long(io, &version);
    gen_Long(io, &one);
    gen_Long(io, &count);
    if (gen_list)
        for (auto* g = static_cast<Generator*>(List_First(gen_list)); g;
             g = static_cast<Generator*>(List_Next(gen_list)))
            gen_SaveOne(g);
    uint32_t started = gen_started ? 1 : 0;
    gen_Long(io, &started);
    return gen_failed ? 1 : 0;
}

int Gen_SysRestore(SysReadFunc read)
{
    if (!read) return 1;
    gen_read = read;
    gen_failed = false;
    MiscSaveIO io = gen_ReadIo;
    char tag[4] = {};
    uint32_t version = 0, one = 0, count = 0;
    io(tag, 4);
    gen_Long(io, &version);
    gen_Long(io, &one);
    // The list must exist already, so Gen_SysOpen has to come before a restore.
    if (gen_failed || memcmp(tag, "GenB", 4) != 0 || version != 1 || one != 1 || !gen_list)
    {
        if (Sv()) Sv()->LogStatus("(Fail)\n");
        return 1;
    }
    gen_Long(io, &count);
    SectorArray level{};
    DB_GetLevelSectors(&level);
    // Stops at the first generator refused; those read before it stay in the list.
    for (uint32_t i = 0; i < count && !gen_failed; ++i)
        if (!gen_RestoreOne(level)) break;
    uint32_t started = 0;
    gen_Long(io, &started);
    // A running level carries on with its saved times, without Gen_StartAll. After a failed read
    // the value is 0, so the generators stay idle.
    gen_started = started != 0;
    gen_pending = true;
    if (gen_failed)
    {
        if (Sv()) Sv()->LogError("Gen_SysRestore: bad generator block refused\n");
        return 1;
    }
    return 0;
}

int Gen_SysPause(void)
{
    return 0;
}
void Gen_SysResume(void) {}

int Gen_SysOpen(void)
{
    if (Sv()) Sv()->LogStatus("Open: Gen System ");
    if (gen_open)
    {
        if (Sv()) Sv()->LogStatus("(FAIL)\n");
        return 1;
    }
    // Without a start-up (a shell test's level list) there are no sound, task or list layers.
    if (gen_life.started)
    {
        gen_getSound = Sound_RegisterDigi("get.wav", ITEM_TYPE_WAVD, 1);
        gen_task = Task_Create(gen_Task, 0);
        gen_list = List_Create(sizeof(Generator), 25);
    }
    gen_open = true;
    // Opening does not start generation; Gen_StartAll or a restore does.
    gen_started = false;
    if (Sv()) Sv()->LogStatus("(SUCCESS)\n");
    return 0;
}

int Gen_SysClose(void)
{
    if (Sv()) Sv()->LogStatus("Close: Gen System ");
    if (!gen_open)
    {
        if (Sv()) Sv()->LogStatus("(FAIL)\n");
        return 1;
    }
    if (gen_list)
    {
        while (auto* g = static_cast<Generator*>(List_First(gen_list))) gen_Remove(g);
        List_Destroy(gen_list);
    }
    // Actor and sector deletions that arrive after the close see 0 here and return.
    gen_list = 0;
    if (gen_task) Task_Delete(gen_task);
    gen_task = nullptr;
    if (gen_getSound) Sound_UnregisterDigi(gen_getSound);
    gen_getSound = nullptr;
    gen_started = false;
    gen_open = false;
    if (Sv()) Sv()->LogStatus("(SUCCESS)\n");
    return 0;
}

// ---- the logic and the entries ----------------------------------------------------------------

CmmWord Gen_New(int argc, CmmWord* argv)
{
    Actor* actor = argv && argc > 0 ? CmmEng_Ptr<Actor>(argv[0]) : nullptr;
    if (!actor)
    {
        if (Sv()) Sv()->Fatal("Bad Actor", __FILE__, __LINE__);
        return 1;
    }
    // The object only carries the generator into the level: it goes right after creation.
    actor->flags |= ACTOR_IS_DUMMY | ACTOR_FLAGS_DIRTY;
    // Only the create message carries the item handle in argv[2]; other messages just leave the
    // actor marked as a dummy.
    if (argc < 3 || static_cast<int32_t>(argv[1]) != LOGIC_MSG_CREATE || !gen_list) return 1;
    const auto item = CmmEng_Ptr<void*>(argv[2]);
    auto* g = static_cast<Generator*>(List_AddItem(gen_list));
    if (!g) return 1;
    memset(g, 0, sizeof *g);
    g->id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g) & 0xFFFF) | GEN_TAG;
    // This number is saved, so Gen_FindByActor still works after a restore. The id above comes
    // from the entry's address and is made anew.
    g->objectId = actor->acadId;
    g->x = actor->x;
    g->y = actor->y;
    g->z = actor->z;
    g->sector = actor->sector;
    g->yaw = actor->yaw;
    g->maximum = 1;
    g->terminateCount = GEN_NO_TERMINATE;
    // The item defaults come first, so a missing or unknown TYPE leaves a usable item generator;
    // the keys read further down then override single values.
    gen_Defaults(g, GEN_ITEM);
    char text[64];
    if (Item_GetDataStr(item, "TYPE", text, sizeof text) == 0)
    {
        static const char* const kTypes[] = {"ITEM", "ENEMY", "POINT_SOUND", "AMB_SOUND",
                                             "AMB_SOUND_INDOOR"};
        // The index is used as the type, so the names must stand in the order of the GEN_ values.
        // Case does not matter here.
        for (uint32_t t = 0; t < 5; ++t)
            if (strcasecmp(text, kTypes[t]) == 0) gen_Defaults(g, t);
    }
    if (Item_GetDataStr(item, "GENERATE", text, sizeof text) != 0)
    {
        char name[ITEM_NAME_FIELD] = {};
        SystemServices* sv = Sv();
        if (auto* block = sv ? static_cast<ItemBlock*>(sv->HandleLock(item)) : nullptr)
        {
            snprintf(name, sizeof name, "%s", block->name);
            sv->HandleUnlock(item);
        }
        if (sv) sv->LogError("Gen_New: No generatee specified in %s\n", name);
        // Nothing but the entry is held yet, so it is removed directly, without gen_Remove and its
        // callbacks.
        List_RemoveItem(gen_list, g);
        return 1;
    }
    // At most 14 characters of the name are kept.
    memcpy(g->generatee, text, strnlen(text, GEN_NAME - 2));
    // For the sound types the generatee name is a sound file. It is registered once here, shared
    // by the instances made later, and released in gen_Remove.
    if (gen_IsSound(g)) g->sound = Sound_RegisterDigi(g->generatee, ITEM_TYPE_WAVD, 1);
    int32_t i = 0;
    float f = 0.0f;
    if (Item_GetDataInt(item, "GENERATEE_FLAGS", &i) == 0)
        g->generateeFlags = static_cast<uint32_t>(i);
    if (Item_GetDataFloat(item, "FREQ", &f) == 0) g->frequency = gen_Milliseconds(f);
    if (Item_GetDataFloat(item, "RAND", &f) == 0) g->random = gen_Milliseconds(f);
    if (Item_GetDataFloat(item, "DELAY", &f) == 0) g->delay = gen_Milliseconds(f);
    // -1 becomes 0 and 5000 becomes 1000. With 0 the task finds the generator full from the start,
    // so it produces only on a GEN_MSG_GENERATE message.
    if (Item_GetDataInt(item, "MAX_GENERATEES", &i) == 0)
        g->maximum = i < 0 ? 0 : (i > GEN_MAX_GENERATEES ? GEN_MAX_GENERATEES : i);
    if (Item_GetDataFloat(item, "MIN_PLAYER_DIST", &f) == 0) g->minDistance = f;
    if (Item_GetDataFloat(item, "MAX_PLAYER_DIST", &f) == 0) g->maxDistance = f;
    if (Item_GetDataInt(item, "NUM_TERMINATE", &i) == 0) g->terminateCount = i;
    // Held to 0..127; f == f is false for a NaN, which becomes 0.
    if (Item_GetDataFloat(item, "VOLUME", &f) == 0)
        g->volume = f < 0.0f || !(f == f) ? 0.0f : (f > 127.0f ? 127.0f : f);
    // Only the exact text "OFF" clears the flag and any other text sets it. LOS works the same way
    // with "FALSE".
    if (Item_GetDataStr(item, "MASTER", text, sizeof text) == 0)
        g->flags = strcmp(text, "OFF") == 0 ? g->flags & ~GEN_MASTER : g->flags | GEN_MASTER;
    if (Item_GetDataStr(item, "LOS", text, sizeof text) == 0)
        g->flags = strcmp(text, "FALSE") == 0 ? g->flags & ~GEN_LOS : g->flags | GEN_LOS;
    // The random 0 to 511 ms keep generators with equal delays from all falling due together.
    // Gen_StartAll replaces this time, so it matters for those created after the start.
    g->nextTime = Now() + (Math_Rand() & 0x1ff) + g->delay;
    g->nid = Dbm_NewLocalNID(g);
    return 0;
}

void Gen_HandleMessage(Generator* generator, uint32_t type)
{
    if (!generator) return;
    // Generates at once, without looking at the master flag, the time, the distance, the sight
    // line or maximum; those tests are in gen_Task.
    if (type == GEN_MSG_GENERATE)
        gen_Generate(generator);
    else if (type == GEN_MSG_MASTER_ON)
        generator->flags |= GEN_MASTER;
    else if (type == GEN_MSG_MASTER_OFF)
        generator->flags &= ~GEN_MASTER;
    gen_Schedule();
}

// Walks with the list's own cursor, as the other lookups do, so a caller in the middle of a walk
// over gen_list has to put the cursor back, as gen_Task does.
Generator* Gen_FindByActor(uint32_t acadId)
{
    if (!gen_list) return nullptr;
    for (auto* g = static_cast<Generator*>(List_First(gen_list)); g;
         g = static_cast<Generator*>(List_Next(gen_list)))
        if (g->objectId == acadId) return g;
    return nullptr;
}

Generator* Gen_FindById(uint32_t id)
{
    // 0 is refused because it means no id; gen_Remove sets it on a generator that is going.
    if (!gen_list || id == 0) return nullptr;
    for (auto* g = static_cast<Generator*>(List_First(gen_list)); g;
         g = static_cast<Generator*>(List_Next(gen_list)))
        if (g->id == id) return g;
    return nullptr;
}

int Gen_AddDeleteCallback(GenDeleteFunc function)
{
    if (!function) return 1;
    // Duplicates are not looked for: a function added twice is called twice for each removed
    // generator.
    if (!gen_callbacks) gen_callbacks = List_Create(sizeof(GenDeleteFunc), 4);
    auto* f = gen_callbacks ? static_cast<GenDeleteFunc*>(List_AddItem(gen_callbacks)) : nullptr;
    if (!f) return 1;
    *f = function;
    return 0;
}

void Gen_StartAll(void)
{
    const uint32_t now = Now();
    if (gen_list)
        for (auto* g = static_cast<Generator*>(List_First(gen_list)); g;
             g = static_cast<Generator*>(List_Next(gen_list)))
            g->nextTime = now + g->delay;
    gen_Schedule();
    gen_started = true;
}

// Makes one actor or starts one sound and returns 1, or returns 0 with the counters unchanged. The
// limits are the caller's business.
int gen_Generate(Generator* g)
{
    if (!g) return 0;
    uint32_t kind = 0;
    uintptr_t handle = 0;
    Actor* player = LocalActor();
    if (g->type == GEN_ITEM || g->type == GEN_ENEMY)
    {
        Actor* a = g->sector ? Misc_CreateActorByName(g->generatee, g->sector, g->x, g->y, g->z,
                                                      MISC_KIND_SPRITE, 0)
                             : nullptr;
        if (!a)
        {
            if (Sv())
                Sv()->LogError("gen_Generate: Load Item descriptor <%s> failed\n", g->generatee);
            return 0;
        }
        if (g->type == GEN_ENEMY) Logic_UncountEnemy(a);
        if (g->generateeFlags & GEN_AUTO_VELOCITY)
            a->flags |= ACTOR_AUTO_VELOCITY | ACTOR_FLAGS_DIRTY;
        // The first item appears silently; the sound belongs to items that come back, where
        // generated is already above 0.
        if (g->type == GEN_ITEM && g->generated > 0 && gen_getPlayed == 0 && gen_getSound)
        {
            const float spot[3] = {g->x, g->y, g->z};
            Misc_PlaySoundAtPosition(gen_getSound, g->sector, spot, 32, 127, 0);
            ++gen_getPlayed;
        }
        handle = reinterpret_cast<uintptr_t>(a);
    }
    else
    {
        if (!g->sound) return 0;
        const bool open = player && player->sector && (player->sector->flags & SECTOR_SKY);
        // An indoor sound is skipped while the player stands in a sector with sky. With no player
        // or no sector it still plays.
        if (g->type == GEN_AMB_SOUND_INDOOR && player && player->sector && open) return 0;
        const SoundHandle h = Sound_CreateInstance(g->sound);
        // No instance to be had: nothing is made, so the generator does not fill up for good.
        if (!h) return 0;
        float volume = g->volume;
        float pitch;
        if (g->type == GEN_POINT_SOUND)
        {
            Sound_SetInstPosition(h, g->x, g->y, g->z);
            pitch = 0.9f + Math_RandFloat(0.2f);
            Sound_SetInstPlayFlags(h, Sound_GetInstPlayFlags(h) | GEN_SOUND_FULL);
        }
        else
        {
            pitch = 0.8f + Math_RandFloat(0.4f);
            // An outdoor sound heard from a sector without sky plays at half volume: 127 becomes
            // 63.5.
            if (g->type == GEN_AMB_SOUND && player && player->sector && !open) volume *= 0.5f;
        }
        Sound_SetInstParamValue(h, SOUND_PARAM_VOLUME, volume);
        Sound_SetInstParamValue(h, SOUND_PARAM_FREQUENCY, pitch);
        // Set before the start, so that an instance that ends at once still reports to
        // gen_SoundDone.
        Sound_SetInstCallback(h, gen_SoundDone, reinterpret_cast<uintptr_t>(g));
        if (Sound_StartInstance(h) != 0) return 0;
        kind = 1;
        handle = static_cast<uintptr_t>(h);
    }
    // Reached only after a success. generated keeps growing and is compared with terminateCount,
    // while alive falls again as generatees go and is compared with maximum.
    ++g->generated;
    ++g->alive;
    if (ListId list = gen_Generatees(g))
        if (auto* e = static_cast<GenGeneratee*>(List_AddItem(list)))
        {
            e->kind = kind;
            e->handle = handle;
        }
    return 1;
}

int Gen_Count(void)
{
    int n = 0;
    if (gen_list)
        for (void* g = List_First(gen_list); g; g = List_Next(gen_list)) ++n;
    return n;
}

// Counts along the list from 0; an index past the end gives null. Positions shift when a generator
// is removed, so an index should not be kept.
Generator* Gen_At(int index)
{
    if (!gen_list || index < 0) return nullptr;
    int n = 0;
    for (void* g = List_First(gen_list); g; g = List_Next(gen_list))
        if (n++ == index) return static_cast<Generator*>(g);
    return nullptr;
}

void* Gen_FindRecordByActor(uint32_t acadId)
{
    // This and the functions below pass generators as void*, for callers that do not know the
    // Generator type.
    return Gen_FindByActor(acadId);
}

void* Gen_FindRecordById(uint32_t id)
{
    return Gen_FindById(id);
}

uint32_t Gen_GetRecordId(void* generator)
{
    return generator ? static_cast<Generator*>(generator)->id : 0u;
}

uint32_t Gen_GetRecordNid(const void* generator)
{
    // Needs a real generator, unlike Gen_GetRecordId, which answers 0 for null.
    return static_cast<const Generator*>(generator)->nid;
}

void Gen_HandleRecordMessage(void* generator, uint32_t type)
{
    Gen_HandleMessage(static_cast<Generator*>(generator), type);
}
