/*
 * Owns the actors of the open level. Each one comes from a pool, sits on a doubly linked world
 * list and, once it has a sector, on that sector's own list too. Startup and then Actor_SysOpen
 * have to come first, because creation fails without the pool. Actor_UpdateAll walks the world
 * list once per tick, calling logic functions by name, and shares its walk state with creation and
 * deletion so that either may happen during a tick. The same list is written and read back as the
 * "ActB" block and printed by the debug dump. Calls towards the rest of the game go through a
 * table of optional hooks.
 */
#include "db/src/actor.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "db/src/db.h"
#include "db/src/collide.h"
#include "db/src/dbm.h"
#include "db/src/physics.h"
#include "db/src/sector.h"
#include "host/host_clock.h"
#include "util/src/shellstate.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "util/src/sound.h"

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
// A deleted record stays poisoned until the pool hands it out again, so that a read of a
// deleted actor is caught even though the pool keeps its memory.
#define ACTOR_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ACTOR_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without the sanitizer the macros only evaluate their arguments, which keeps the call sites free
// of unused-value warnings.
#define ACTOR_POISON(p, n) ((void)(p), (void)(n))
#define ACTOR_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace
{
constexpr const char* ACTOR_SOURCE = "c:\\proj\\db\\src\\actor";
// How long a claim lasts after Actor_Claim last granted or renewed it, in milliseconds.
constexpr uint32_t ACTOR_CLAIM_MS = 2000;

ModuleLife actor_life = {"Actor", "Actor"};
bool actor_open = false;
ItemPool* actor_pool = nullptr;
Actor* actor_head = nullptr;
Actor* actor_tail = nullptr;
ListId actor_players = 0;
// The last number handed out. Actor_New increments it before use, so the first actor of a level
// gets 1 and 0 stays free to mark a deletion under way.
uint32_t actor_serial = 0;
// Created by the first registration and kept when a level closes. It goes in Actor_SysShutdown, so
// callbacks do not have to be registered again for each level.
ListId actor_deleteCallbacks = 0;
uint32_t actor_lastUpdate = 0;
float actor_frameTime = 0.0f;
// The scale that present actors already carry. New actors start with it, and Actor_SetGlobalScale
// works out its ratio against it.
float actor_globalScale = 1.0f;
ActorLink actor_link{};

// The per-tick walk: the actor being ticked, whether it went during its call, and the one after
// it, moved on when that one is deleted.
bool actor_walking = false;
Actor* actor_walkCurrent = nullptr;
// Once this is set the record must not be read again in this tick. The walk then goes on from
// actor_walkNext instead of the record's own link.
bool actor_walkCurrentDeleted = false;
Actor* actor_walkNext = nullptr;

SystemServices* actor_Services()
{
    return actor_life.services;
}

bool actor_NetworkGame()
{
    const uint32_t type = GameType; // 4 and 5 are network games
    return type == 4 || type == 5;
}

bool actor_IsLocal(const Actor* actor)
{
    return Dbm_ClientOf(actor->nid) == (Dbm_LocalClient() & 0xFF);
}

// Takes the complete new flag word, not just the bits to add, so callers combine it with the
// present flags themselves. The dirty bit is added on each call.
void actor_SetFlags(Actor* actor, uint32_t flags)
{
    actor->flags = flags | ACTOR_FLAGS_DIRTY;
}

// Takes the actor out of its sector's list but leaves actor->sector as it is, so the caller must
// clear or replace it. The list head moves only when it really is this actor, so a second call
// does not disturb the other entries.
void actor_UnlinkSector(Actor* actor)
{
    Sector* sector = actor->sector;
    if (!sector) return;
    if (actor->sectorPrev)
        actor->sectorPrev->sectorNext = actor->sectorNext;
    else if (sector->pActors == actor)
        sector->pActors = actor->sectorNext;
    if (actor->sectorNext) actor->sectorNext->sectorPrev = actor->sectorPrev;
    actor->sectorPrev = actor->sectorNext = nullptr;
}

// Off the world list; nothing for a record already taken off.
void actor_UnlinkWorld(Actor* actor)
{
    // The sole actor on the list also has two null links. Comparing with the head tells it apart
    // from a record that was already removed.
    if (!actor->worldPrev && !actor->worldNext && actor_head != actor) return;
    if (actor->worldPrev)
        actor->worldPrev->worldNext = actor->worldNext;
    else
        actor_head = actor->worldNext;
    if (actor->worldNext)
        actor->worldNext->worldPrev = actor->worldPrev;
    else
        actor_tail = actor->worldPrev;
    actor->worldPrev = actor->worldNext = nullptr;
}

// Off every list, for a record whose deletion cannot run.
void actor_Unlink(Actor* actor)
{
    actor_UnlinkSector(actor);
    actor->sector = nullptr;
    actor->id = 0;
    actor_UnlinkWorld(actor);
}

// The list stores pointers, so p is the address of a list item and *p the actor. The search ends
// right after the removal and does not step on from an item that is gone.
void actor_RemovePlayer(Actor* actor)
{
    if (!actor_players) return;
    for (Actor** p = static_cast<Actor**>(List_First(actor_players)); p;
         p = static_cast<Actor**>(List_Next(actor_players)))
    {
        if (*p == actor)
        {
            List_RemoveItem(actor_players, p);
            return;
        }
    }
}

// The function is looked up by the name stored in the actor. What the last argument means depends
// on the message: the current time for a tick, the actor's logicData for a deletion.
CmmWord actor_CallLogic(Actor* actor, uint32_t message, CmmWord argument)
{
    return CmmEng_CallFunc(actor->logicFunc, 3, actor, message, argument);
}
} // namespace

// Copies the table, so the caller's struct need not outlive the call. Null clears all the hooks,
// which is why each one is tested before it is used.
void Actor_SetLink(const ActorLink* link)
{
    actor_link = link ? *link : ActorLink{};
}

// Hands out the live table, not a copy. A hook changed through this pointer takes effect at once.
ActorLink* Actor_GetLink(void)
{
    return &actor_link;
}

// Compares the stored id with the one computed for this record. Deletion sets the id to 0, so a
// pointer kept too long is reported here as a bad actor, like a null one.
void Actor_Check(const Actor* actor)
{
    if (!actor || Actor_IdentityOf(actor) != actor->id)
        actor_Services()->Fatal("Bad Actor", ACTOR_SOURCE, __LINE__);
}

// ---- lifecycle ----

int Actor_SysInitialize(SystemServices* services, ModuleDesc*)
{
    return ModuleLife_Initialize(actor_life, services, nullptr, ModuleDesc{});
}

void Actor_SysTerminate(void)
{
    ModuleLife_Terminate(actor_life);
}

int Actor_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(actor_life)) return 1;
    CmmEng_AddFunc("Actor_Dispatch", Actor_Dispatch, 0);
    // Lets a sector take its actors with it when it is deleted, so that no actor keeps a pointer
    // to a sector that has gone.
    Sector_AddDeleteCallback(actor_OnSectorDelete);
    actor_open = false;
    return ModuleLife_EndStartup(actor_life, true);
}

void Actor_SysShutdown(void)
{
    ModuleLife_Shutdown(actor_life);
    if (actor_deleteCallbacks) List_Destroy(actor_deleteCallbacks);
    actor_deleteCallbacks = 0;
}

int Actor_SysPause(void)
{
    return 0;
}

void Actor_SysResume(void) {}

// A module that has not started (a shell without the world database) has no level to open.
int Actor_SysOpen(void)
{
    if (!actor_life.started) return 0;
    actor_Services()->LogStatus("Open: Actor System ");
    if (actor_open)
    {
        actor_Services()->LogError("Actor_SysOpen: Attempt to reopen Actor module\n");
        return 1;
    }
    actor_players = List_Create(sizeof(Actor*), 8);
    actor_pool = Memory_CreatePool(sizeof(Actor), 256, 64);
    actor_head = actor_tail = nullptr;
    // Numbering starts again with each level. After a successful restore the saved counter
    // replaces this one.
    actor_serial = 0;
    actor_open = true;
    actor_Services()->LogStatus("(Success)\n");
    return 0;
}

int Actor_SysClose(void)
{
    if (!actor_life.started) return 0;
    if (!actor_open)
    {
        actor_Services()->LogError("Actor_SysClose: Attempt to close non-opened Actor module\n");
        return 1;
    }
    // Starts again from the head each round. A delete callback or logic function may remove
    // further actors, which would leave a remembered next pointer stale.
    while (actor_head)
    {
        Actor* head = actor_head;
        Actor_DeleteQuiet(head);
        // A deletion already under way (Number 0) leaves the record linked: unlink it here, so
        // no sector keeps a record of the pool that goes next.
        if (actor_head == head) actor_Unlink(head);
    }
    if (actor_pool) Memory_DestroyPool(actor_pool);
    actor_pool = nullptr;
    if (actor_players) List_Destroy(actor_players);
    actor_players = 0;
    actor_head = actor_tail = nullptr;
    actor_open = false;
    return 0;
}

// ---- actors ----

Actor* Actor_New(void)
{
    // The pool exists only between Actor_SysOpen and Actor_SysClose, so a null pool also means
    // that no level is open.
    if (!actor_pool) return nullptr;
    Actor* actor = static_cast<Actor*>(Memory_AllocItem(actor_pool));
    if (!actor) return nullptr;
    // Must come before the first write, since a reused record is still poisoned from its last
    // deletion.
    ACTOR_UNPOISON(actor, sizeof(Actor));
    *actor = Actor{};
    actor->id = Actor_IdentityOf(actor);
    // The new actor has a number but no sector and no network id yet. Callers supply those through
    // Actor_SetSector and Actor_NewWithNID or a direct assignment.
    actor->number = ++actor_serial;
    actor->flags = ACTOR_MASTER | ACTOR_MOBILE | ACTOR_VISIBLE | ACTOR_SHADE | ACTOR_FLAGS_DIRTY;
    actor->repScaleX = actor->repScaleY = actor_globalScale;
    actor->lastFloor = -2147483648.0f;
    // Appending at the tail keeps the world list in creation order. The tick, the save and the
    // searches go through the actors in that order.
    actor->worldPrev = actor_tail;
    if (actor_tail)
        actor_tail->worldNext = actor;
    else
        actor_head = actor;
    actor_tail = actor;
    // A walk at the end of the list reaches the new actor too.
    if (actor_walking && !actor_walkNext && actor_walkCurrent && !actor_walkCurrentDeleted &&
        actor_walkCurrent->worldNext == actor)
        actor_walkNext = actor;
    return actor;
}

// A nonzero nid is one already assigned, and the new record is bound to it. With 0 the actor gets
// a fresh id of the local client.
Actor* Actor_NewWithNID(uint32_t nid)
{
    Actor* actor = Actor_New();
    if (!actor) return nullptr;
    if (nid)
    {
        actor->nid = nid;
        Dbm_SetObjectPtr(nid, actor);
    }
    else
        actor->nid = Dbm_NewLocalNID(actor);
    return actor;
}

// There is no check for duplicates, so a function registered twice is called twice for each
// deleted actor.
int Actor_AddDeleteCallback(ActorDeleteFunc function)
{
    if (!actor_deleteCallbacks) actor_deleteCallbacks = List_Create(sizeof(ActorDeleteFunc), 5);
    if (!actor_deleteCallbacks) return 0;
    ActorDeleteFunc* item = static_cast<ActorDeleteFunc*>(List_AddItem(actor_deleteCallbacks));
    if (item) *item = function;
    return 0;
}

// Tears an actor down while its callbacks and logic function can still run. They are called first,
// when the sector, the representation and any network id are still in place, and the lists and the
// memory follow. The record is invalid after the call.
int Actor_Delete(Actor* actor)
{
    Actor_Check(actor);
    if (actor->number == 0) return 0;
    // Marks the deletion as under way. If a callback or the logic function deletes the same actor
    // again, the test above returns at once and nothing is freed twice.
    actor->number = 0;
    if (actor_deleteCallbacks)
    {
        for (ActorDeleteFunc* f = static_cast<ActorDeleteFunc*>(List_First(actor_deleteCallbacks));
             f; f = static_cast<ActorDeleteFunc*>(List_Next(actor_deleteCallbacks)))
            (*f)(actor);
    }
    if (actor->logicFunc[0])
        actor_CallLogic(actor, ACTOR_MSG_DELETE, static_cast<CmmWord>(actor->logicData));
    // The instance is freed before the resource it was made from.
    if (actor->repInstance && actor_link.freeInstance)
        actor_link.freeInstance(actor->repKind, actor->repInstance);
    actor->repInstance = nullptr;
    if (actor->repResource) Res_Free(actor->repResource);
    actor->repResource = 0;
    if (actor->nid)
    {
        // A network id still present here means that the deletion is also announced through the
        // hook. Actor_DeleteQuiet clears the id beforehand to avoid that.
        Dbm_FreeNID(actor->nid);
        if (actor_link.postActorDelete) actor_link.postActorDelete(actor->nid);
        actor->nid = 0;
    }
    actor_UnlinkSector(actor);
    actor->sector = nullptr;
    actor->id = 0;
    // The per-tick walk steps over what goes.
    if (actor == actor_walkNext) actor_walkNext = actor->worldNext;
    if (actor == actor_walkCurrent) actor_walkCurrentDeleted = true;
    // Has to follow the two walk updates, because it clears worldNext. With a list A, B, C and A
    // being ticked, deleting B first moves actor_walkNext from B to C, and only then is B
    // unlinked.
    actor_UnlinkWorld(actor);
    // Reads logicClass, so it must run before the record goes back to the pool.
    if (actor->logicClass & LOGIC_PLAYER) actor_RemovePlayer(actor);
    Memory_FreeItem(actor);
    ACTOR_POISON(actor, sizeof(Actor));
    return 0;
}

// Deletes without announcing it to the network: the id is released here, so Actor_Delete finds 0
// and skips the post. Delete callbacks and the logic function still run, but they see an nid of 0.
int Actor_DeleteQuiet(Actor* actor)
{
    Actor_Check(actor);
    if (actor->nid)
    {
        Dbm_FreeNID(actor->nid);
        actor->nid = 0;
    }
    return Actor_Delete(actor);
}

// Returns 1 and changes nothing if the actor already has a logic function, so Actor_ClearLogic
// must come first to replace one. A longer name is cut to ACTOR_LOGIC_NAME - 1 characters.
int Actor_SetLogic(Actor* actor, const char* name, uintptr_t data)
{
    Actor_Check(actor);
    if (actor->logicFunc[0]) return 1;
    strncpy(actor->logicFunc, name ? name : "", ACTOR_LOGIC_NAME - 1);
    actor->logicFunc[ACTOR_LOGIC_NAME - 1] = 0;
    actor->logicData = data;
    actor_SetFlags(actor, actor->flags | ACTOR_LOGIC_ON);
    return 0;
}

// Drops the function without sending it a delete message. Whatever logicData refers to remains the
// caller's business.
void Actor_ClearLogic(Actor* actor)
{
    Actor_Check(actor);
    memset(actor->logicFunc, 0, sizeof(actor->logicFunc));
    actor->logicData = 0;
    actor_SetFlags(actor, actor->flags & ~ACTOR_LOGIC_ON);
}

void Actor_SetSector(Actor* actor, Sector* sector)
{
    Actor_Check(actor);
    if (!sector) actor_Services()->Fatal("pSector", ACTOR_SOURCE, __LINE__);
    Sector_Check(sector);
    // Staying in the same sector posts no events and keeps the actor's place in the list.
    if (actor->sector == sector) return;
    const bool host = Dbm_LocalClient() == DBM_CLIENT_SERVER;
    // The leave event is posted when the actor is off the old list but actor->sector still names
    // the old sector. The enter event follows once it is linked into the new one. Only the server
    // posts either of them.
    if (Sector* old = actor->sector)
    {
        actor_UnlinkSector(actor);
        if (host) DB_PostSectorEvent(old, actor, DB_CODE_LEAVE);
    }
    actor->sector = sector;
    actor->sectorPrev = nullptr;
    actor->sectorNext = sector->pActors;
    if (sector->pActors) sector->pActors->sectorPrev = actor;
    sector->pActors = actor;
    if (host) DB_PostSectorEvent(sector, actor, DB_CODE_ENTER);
    // The palette follows the local player from sector to sector. Other actors and remote players
    // do not affect it.
    if (actor_IsLocal(actor) && (actor->logicClass & LOGIC_PLAYER) && actor_link.changePalette)
        actor_link.changePalette(sector->palette);
}

void Actor_SetPosition(Actor* actor, float x, float y, float z, Sector* sector)
{
    Actor_Check(actor);
    // The coordinates are set before the sector, so whatever handles the leave and enter events
    // finds the actor at its new position.
    actor->x = x;
    actor->y = y;
    actor->z = z;
    Actor_SetSector(actor, sector);
}

// Returns 0 when the client holds the actor and 1 when another client's claim is still running. A
// client that claims again renews its own time. Client 0 stands for unclaimed, and outside a
// network game the answer is 0 with nothing recorded.
int Actor_Claim(uint32_t client, Actor* actor)
{
    Actor_Check(actor);
    if (!actor_NetworkGame()) return 0;
    const uint32_t now = Host_GetTime();
    // The signed difference keeps working when the clock wraps. A claim made at 0xFFFFFF00 expires
    // at 0x000006D0. At 0xFFFFFFF0 the difference is 0x6E0, or 1760 ms still to run.
    if (actor->claimedBy != client && actor->claimedBy != 0 &&
        static_cast<int32_t>(actor->claimExpiry - now) > 0)
        return 1;
    actor->claimedBy = client;
    actor->claimExpiry = now + ACTOR_CLAIM_MS;
    return 0;
}

// Has an effect only on local actors that are not 3D objects. For the others the call is silently
// ignored.
void Actor_SetChor(Actor* actor, uint32_t chor)
{
    Actor_Check(actor);
    if (actor->repKind == ACTOR_REP_3DO || !actor_IsLocal(actor)) return;
    if (actor_link.setChor) actor_link.setChor(actor, chor);
}

// Passes a position on to the hook and leaves the actor's own fields alone. A null sector is sent
// as index -1.
void Actor_PostPosition(Actor* actor, float x, float y, float z, Sector* sector)
{
    Actor_Check(actor);
    if (actor_link.postPosition)
        actor_link.postPosition(actor, x, y, z, sector ? sector->index : -1);
}

// Asks the collision code about a move without making it. Returns 1 if the way is free, and 0 if
// it is blocked or the actor is in no sector.
int Actor_CanMoveTo(Actor* actor, float x, float y, float z, float step)
{
    Actor_Check(actor);
    if (!actor->sector) return 0;
    CollideQuery query;
    Collide_InitQuery(&query);
    CollideBody body{};
    // The body is placed at the target, and moveX and moveZ hold the way from the present position
    // to it. Going from x = 10 to x = 13 gives body.x = 13 and moveX = 3.
    body.x = x;
    body.z = z;
    // A negative radius marks an item-like actor (see Actor_IsItemLike), so the collision test
    // takes its absolute value.
    body.radius = actor->radius < 0.0f ? -actor->radius : actor->radius;
    body.y = y;
    body.height = actor->height;
    body.pSector = actor->sector;
    body.moveX = x - actor->x;
    body.moveZ = z - actor->z;
    body.step = step;
    body.dropLimit = COLLIDE_FAR;
    return Collide_MoveQuery(&body, &query) ? 0 : 1;
}

// The entry registered with the script engine at startup. argv[0] is the actor and argv[1] the
// message. Messages other than the dispatched delete are ignored.
CmmWord Actor_Dispatch(int argc, CmmWord* argv)
{
    if (argc >= 2 && argv[1] == ACTOR_MSG_DISPATCH_DELETE) Actor_Delete(CmmEng_Ptr<Actor>(argv[0]));
    return 0;
}

// ---- small operations ----

Actor* Actor_First(void)
{
    return actor_head;
}

// Call this once per actor. Duplicates are not checked, and actor_RemovePlayer takes out just the
// first match when the actor is deleted.
void Actor_AddPlayer(Actor* actor)
{
    Actor_Check(actor);
    if (!actor_players) return;
    Actor** item = static_cast<Actor**>(List_AddItem(actor_players));
    if (item) *item = actor;
    actor->logicClass |= LOGIC_PLAYER | LOGIC_GOODGUY;
}

Actor* Actor_FirstPlayer(void)
{
    if (!actor_open || !actor_players) return nullptr;
    Actor** p = static_cast<Actor**>(List_First(actor_players));
    return p ? *p : nullptr;
}

// Continues from a position kept in the list itself, not by the caller. A nested walk over the
// players, or the deletion of a player, moves that position for the outer loop as well.
Actor* Actor_NextPlayer(void)
{
    if (!actor_open || !actor_players) return nullptr;
    Actor** p = static_cast<Actor**>(List_Next(actor_players));
    return p ? *p : nullptr;
}

// Searches the whole world list. Do not pass 0, which would match an actor whose deletion is under
// way.
Actor* Actor_FindByNumber(uint32_t number)
{
    for (Actor* a = actor_head; a; a = a->worldNext)
        if (a->number == number) return a;
    return nullptr;
}

Actor* Actor_FindByAcadId(uint32_t acadId)
{
    for (Actor* a = actor_head; a; a = a->worldNext)
        if (a->acadId == acadId) return a;
    return nullptr;
}

// For an actor with ACTOR_ISEYE, logicData is its player data. For others the field belongs to
// their own logic, so the result is 0.
uintptr_t Actor_GetPlayerData(const Actor* actor)
{
    Actor_Check(actor);
    return (actor->flags & ACTOR_ISEYE) ? actor->logicData : 0;
}

int Actor_IsNotItem(const Actor* actor)
{
    return (actor->logicClass & LOGIC_ITEM) ? 0 : 1;
}

int Actor_IsItemLike(const Actor* actor)
{
    return ((actor->logicClass & LOGIC_ITEM) || actor->radius < 0.0f) ? 1 : 0;
}

// Rescales by the ratio to the present scale, so sizes set per actor keep their proportions. Going
// from 1 to 2 doubles them, and going back to 1 multiplies by 0.5. The scale must not be 0,
// because the next call divides by it.
void Actor_SetGlobalScale(float scale)
{
    const float ratio = scale / actor_globalScale;
    for (Actor* a = actor_head; a; a = a->worldNext)
    {
        a->repScaleX *= ratio;
        a->repScaleY *= ratio;
        a->height *= ratio;
        a->radius = (a->radius < 0.0f ? -a->radius : a->radius) * ratio;
    }
    actor_globalScale = scale;
}

float Actor_GetGlobalScale(void)
{
    return actor_globalScale;
}

int Actor_ToggleCloak(Actor* actor)
{
    Actor_Check(actor);
    actor->logicClass ^= LOGIC_CLOAKED;
    return (actor->logicClass & LOGIC_CLOAKED) ? 1 : 0;
}

void actor_OnSectorDelete(Sector* sector)
{
    // Takes the first entry anew each round, since a deletion changes the list and may remove
    // other actors of the sector as well.
    while (sector->pActors)
    {
        Actor* first = sector->pActors;
        Actor_DeleteQuiet(first);
        if (sector->pActors == first) actor_Unlink(first); // already being deleted further up
    }
}

float Actor_GetFrameTime(void)
{
    return actor_frameTime;
}

void Actor_SetFrameTime(float seconds)
{
    actor_frameTime = seconds;
}

// ---- the per-tick update ----

namespace
{
// Moves an actor with ACTOR_AUTO_VELOCITY along with its sector. The sector's velocity replaces
// the actor's own, but with SECTOR_AUTO_VEL_BELOW only at or under the floor. An actor above the
// floor that does not get it still moves, with the velocity it has.
void actor_RideFloor(Actor* actor)
{
    Sector* sector = actor->sector;
    if (!(actor->flags & ACTOR_AUTO_VELOCITY) || !sector) return;
    const float floor = Sector_FloorAt(sector, actor->x, actor->z);
    if (sector->pVelocity2 && (!(sector->flags & SECTOR_AUTO_VEL_BELOW) || actor->y <= floor))
    {
        actor->velX = sector->pVelocity2[0];
        actor->velY = sector->pVelocity2[1];
        actor->velZ = sector->pVelocity2[2];
        Physics_MoveActor(actor, 1, nullptr);
    }
    else if (actor->y > floor)
        Physics_MoveActor(actor, 1, nullptr);
}

// Picks a player sprite's colour, at most about twice a second. The display marks remember what
// was shown last, so that successive passes can alternate between colours.
void actor_Colours(Actor* actor, uint32_t now)
{
    if (!(actor->logicClass & LOGIC_PLAYER) || actor->repKind != ACTOR_REP_SPRITE ||
        !actor->repInstance)
        return;
    const uint32_t gameFlags = GameFlags; // bit 0x20: a world is loaded
    if (!(gameFlags & 0x20) || !(actor->colorCheckTime < now)) return;
    // The hook fills in red, blue and cheater, in that order. Without it all three stay 0.
    uint32_t values[3] = {0, 0, 0};
    if (actor_link.colorValues) actor_link.colorValues(values);
    const uint32_t red = values[0], blue = values[1], cheater = values[2];
    auto set = [&](uint32_t value)
    {
        if (actor_link.setSpriteUser) actor_link.setSpriteUser(actor->repInstance, value);
    };
    uint8_t& marks = actor->displayMarks;
    const bool isCheater = (actor->flags & ACTOR_CHEATER) != 0;
    // A player with the ball, or who is "it", is red. With the cheater flag the sprite alternates
    // between the cheater colour and red.
    if (actor->logicClass & (LOGIC_HAS_BALL | LOGIC_IS_IT))
    {
        if (isCheater && !(marks & ACTOR_SHOWING_CHEATER))
        {
            set(cheater);
            marks |= ACTOR_SHOWING_CHEATER;
        }
        else
        {
            set(red);
            marks &= static_cast<uint8_t>(~ACTOR_SHOWING_CHEATER);
        }
    }
    else
    {
        const uint32_t mode = static_cast<uint32_t>(GameClass);
        if (mode == 1 || mode == 4 || mode == 5)
        {
            const uint32_t carried = LOGIC_HAS_RED_FLAG | LOGIC_HAS_BLUE_FLAG | LOGIC_HAS_DOCUMENT;
            // A carrier blinks between its team colour and 0. With the cheater flag as well, and
            // no marks set at first, the passes show cheater, 0, team, 0 and then cheater again,
            // because this branch clears only the team mark.
            if ((marks & ACTOR_SHOWING_TEAM) && (actor->logicClass & carried))
            {
                set(0);
                marks &= static_cast<uint8_t>(~ACTOR_SHOWING_TEAM);
            }
            else if (isCheater && !(marks & ACTOR_SHOWING_CHEATER))
            {
                set(cheater);
                marks |= ACTOR_SHOWING_CHEATER | ACTOR_SHOWING_TEAM;
            }
            else
            {
                const uint32_t team = actor->logicClass & LOGIC_TEAM_MASK;
                set(team == LOGIC_RED_TEAM ? red : team == LOGIC_BLUE_TEAM ? blue : 0);
                marks &= static_cast<uint8_t>(~ACTOR_SHOWING_CHEATER);
                marks |= ACTOR_SHOWING_TEAM;
            }
        }
        else if (mode == 2 || mode == 3 || mode == 6)
        {
            // No team colours in these modes: the sprite shows 0, and a cheater alternates between
            // the cheater colour and 0.
            if (isCheater && !(marks & ACTOR_SHOWING_CHEATER))
            {
                set(cheater);
                marks |= ACTOR_SHOWING_CHEATER;
            }
            else
            {
                set(0);
                marks &= static_cast<uint8_t>(~ACTOR_SHOWING_CHEATER);
            }
        }
    }
    // Set even when the game mode chose no colour, so the next look is still half a second away.
    actor->colorCheckTime = now + 500;
}

void actor_AfterTick(Actor* actor)
{
    actor_SetFlags(actor, actor->flags | ACTOR_PROCESSED);
    // Dead reckoning is checked just for local actors of a network game: a player with data who is
    // not in the lobby, or a projectile.
    if (actor_NetworkGame() && actor_IsLocal(actor) && actor_link.checkDeadReckoning &&
        (((actor->flags & ACTOR_ISEYE) && actor->logicData &&
          !(actor->logicClass & LOGIC_IN_LOBBY)) ||
         (actor->logicClass & LOGIC_PROJECTILE)))
        actor_link.checkDeadReckoning(actor);
    if (actor->flags & ACTOR_ISEYE)
    {
        if (actor->eyeView && actor_link.setEyeActor) actor_link.setEyeActor(actor->eyeView, actor);
        // Makes this actor the sound listener. Yaw counts 16384 units to a full turn and is
        // converted to radians, so 4096 becomes about 1.571, a quarter turn.
        Sound_SetViewerPosition(actor->x, actor->y, actor->z, actor->velX, actor->velY, actor->velZ,
                                static_cast<float>(actor->yaw) * 6.2831853f / 16384.0f);
    }
}
} // namespace

// Runs one tick over the actors. Each may move, change colour, call its logic and be removed by
// its sector. Any of these steps can delete it, so the deleted flag is tested before the record is
// used again.
void Actor_UpdateAll(void)
{
    const uint32_t now = actor_Services()->Now();
    const float elapsed = static_cast<float>(now - actor_lastUpdate) * 0.001f;
    // Caps the step at a quarter of a second. A gap of 100 ms gives 0.1, while one of 2000 ms
    // gives 0.25, so a long pause does not turn into one huge movement.
    actor_frameTime = elapsed >= 0.25f ? 0.25f : elapsed;
    actor_lastUpdate = now;
    const uint32_t debugFlags = DebugFlags; // bit 0x80: only players and projectiles run

    actor_walking = true;
    Actor* actor = actor_head;
    while (actor)
    {
        Actor_Check(actor);
        actor_walkCurrent = actor;
        actor_walkCurrentDeleted = false;
        // Taken before anything can delete the actor. Actor_Delete and Actor_New keep it up to
        // date during the calls below.
        actor_walkNext = actor->worldNext;
        if (actor->flags & ACTOR_MASTER)
        {
            actor_RideFloor(actor);
            if (!actor_walkCurrentDeleted) actor_Colours(actor, now);
            // The logic runs once its timer is due. The signed difference copes with a wrapping
            // clock: a timer of now + 50 gives 50 and waits, and one equal to now gives 0 and
            // runs.
            const bool runs =
                !actor_walkCurrentDeleted && (actor->flags & ACTOR_LOGIC_ON) &&
                !(actor->logicClass & LOGIC_IN_LOBBY) &&
                static_cast<int32_t>(actor->timer - now) <= 0 && actor->logicFunc[0] &&
                (!(debugFlags & 0x80) || (actor->logicClass & (LOGIC_PLAYER | LOGIC_PROJECTILE)));
            if (runs)
            {
                // Result 0 means carry on, 1 asks for the actor to be deleted, and 2 leaves it
                // alone without the work of actor_AfterTick. Any other value is fatal.
                const CmmWord result = actor_CallLogic(actor, ACTOR_MSG_TICK, now);
                if (result == 0)
                {
                    if (!actor_walkCurrentDeleted) actor_AfterTick(actor);
                }
                else if (result == 1)
                {
                    if (!actor_walkCurrentDeleted) Actor_Delete(actor);
                }
                else if (result != 2)
                    actor_Services()->Fatal("Bad logic result", ACTOR_SOURCE, __LINE__);
            }
        }
        // Also reached by actors without ACTOR_MASTER, which skip the block above. Players and
        // projectiles may stay in such a sector.
        if (!actor_walkCurrentDeleted && actor->sector &&
            (actor->sector->flags & SECTOR_REMOVE_ACTORS) &&
            !(actor->logicClass & (LOGIC_PLAYER | LOGIC_PROJECTILE)))
            Actor_Delete(actor);
        // A surviving actor's link is read afresh, so actors appended during its tick are visited
        // too. A deleted one's link is no longer valid, so the remembered successor is used.
        actor = actor_walkCurrentDeleted ? actor_walkNext : actor->worldNext;
    }
    actor_walking = false;
    actor_walkCurrent = actor_walkNext = nullptr;
}

// ---- the "ActB" block ----

namespace
{
// Set at the start of a save and a restore. The small helpers below use them, so they must not be
// called before that.
SysWriteFunc actor_write = nullptr;
SysReadFunc actor_read = nullptr;

// A nonzero result is an error. Callers join results with | and not ||, so the later fields are
// still written after a failure and one value reports them all.
int actor_Put(const void* data, uint32_t bytes)
{
    return actor_write(data, bytes);
}

int actor_PutU32(uint32_t value)
{
    uint8_t b[4];
    Bytes_PutU32(b, value);
    return actor_Put(b, 4);
}

int actor_PutF32(float value)
{
    uint8_t b[4];
    Bytes_PutF32(b, value);
    return actor_Put(b, 4);
}

int actor_PutU16(uint16_t value)
{
    uint8_t b[2];
    Bytes_PutU16(b, value);
    return actor_Put(b, 2);
}

// Writes a length byte and then the characters, without a terminator. "WAX" becomes 3 and three
// bytes, an empty name a single 0. Anything past 255 characters is cut.
int actor_PutName(const char* name)
{
    const size_t n = strnlen(name, 255);
    const uint8_t length = static_cast<uint8_t>(n);
    return actor_Put(&length, 1) | (n ? actor_Put(name, static_cast<uint32_t>(n)) : 0);
}

// The field list must stay in step with actor_RestoreRecord, since nothing in the data marks where
// a field begins. A change on one side shifts everything read after it.
int actor_SaveRecord(Actor* a)
{
    int error = actor_PutU32(a->number) | actor_PutU32(a->acadId) | actor_PutU32(a->flags);
    error |= actor_PutF32(a->x) | actor_PutF32(a->y) | actor_PutF32(a->z);
    error |= actor_PutU16(a->pitch) | actor_PutU16(a->yaw) | actor_PutU16(a->roll);
    error |= actor_PutU32(static_cast<uint32_t>(a->sector ? a->sector->index : -1));
    error |= actor_PutF32(a->height);
    for (uint32_t e : a->extra) error |= actor_PutU32(e);
    error |= actor_PutU32(a->colorCheckTime) | actor_PutU32(a->repKind);
    const uint8_t attached = a->attached ? 1 : 0;
    error |= actor_Put(&attached, 1);
    // The attached actor's complete record is nested here, in the middle of its owner's.
    if (a->attached) error |= actor_SaveRecord(a->attached);
    char name[256] = "";
    // The resource is saved by name, because its handle means nothing in a later run.
    if (a->repResource) Res_GetName(a->repResource, name, sizeof(name));
    error |= actor_PutName(name);
    if (a->repInstance && actor_link.saveInstance)
        error |= actor_link.saveInstance(a->repKind, a->repInstance, actor_write);
    error |= actor_PutF32(a->repScaleX) | actor_PutF32(a->repScaleY);
    error |= actor_PutU16(a->eyePitch) | actor_PutU16(a->eyeYaw) | actor_PutF32(a->eyeHeight);
    error |= actor_PutU32(a->logicClass);
    error |= actor_PutF32(a->velX) | actor_PutF32(a->velY) | actor_PutF32(a->velZ);
    error |= actor_PutF32(a->accX) | actor_PutF32(a->accY) | actor_PutF32(a->accZ);
    error |= actor_PutF32(a->radius) | actor_PutU32(a->timer);
    error |= actor_PutName(a->logicFunc);
    return error;
}

// The reader side. Every read is checked; a failed or out-of-range one ends the restore.
struct ActorReader
{
    // Once false it stays false. Callers can therefore read a run of fields and test it once at
    // the end.
    bool ok = true;
    void Get(void* data, uint32_t bytes)
    {
        if (ok && actor_read(data, bytes)) ok = false;
        // After a failure the buffer is zeroed, so the getters return 0 instead of uninitialised
        // bytes.
        if (!ok) memset(data, 0, bytes);
    }
    uint32_t U32()
    {
        uint8_t b[4];
        Get(b, 4);
        return Bytes_GetU32(b);
    }
    float F32()
    {
        uint8_t b[4];
        Get(b, 4);
        return Bytes_GetF32(b);
    }
    uint16_t U16()
    {
        uint8_t b[2];
        Get(b, 2);
        return Bytes_GetU16(b);
    }
    uint8_t U8()
    {
        uint8_t b = 0;
        Get(&b, 1);
        return b;
    }
    // A length byte and the characters, into a buffer of `size`; longer names are refused.
    void Name(char* out, size_t size)
    {
        const uint8_t n = U8();
        // Leaves room for the terminator: a buffer of 256 accepts up to 255 characters.
        if (n >= size)
        {
            ok = false;
            out[0] = 0;
            return;
        }
        Get(out, n);
        out[n] = 0;
    }
};

// Fills an actor that is already on the world list. On false it may be half filled and stays
// linked, and Actor_SysRestore clears it away by closing the module.
bool actor_RestoreRecord(ActorReader& r, Actor* a, const SectorArray& level, int depth)
{
    a->number = r.U32();
    // Serial numbers start at 1: a 0 would read as a deletion under way.
    if (a->number == 0) r.ok = false;
    a->acadId = r.U32();
    a->flags = r.U32();
    a->x = r.F32();
    a->y = r.F32();
    a->z = r.F32();
    a->pitch = r.U16();
    a->yaw = r.U16();
    a->roll = r.U16();
    const int32_t sectorIndex = static_cast<int32_t>(r.U32());
    a->height = r.F32();
    for (uint32_t& e : a->extra) e = r.U32();
    a->colorCheckTime = r.U32();
    a->repKind = r.U32();
    // Stops here on a failed read, before the sector index is used or anything is allocated.
    if (!r.ok) return false;
    if (sectorIndex != -1)
    {
        // The index comes from the file, so it is checked against the loaded level before it
        // selects a sector. The level's sectors must therefore be in place before the actors are
        // restored.
        if (sectorIndex < 0 || sectorIndex >= level.count) return false;
        Actor_SetSector(a, &level.sectors[sectorIndex]);
    }
    if (r.U8() && r.ok)
    {
        // Attached actors nest; a chain deeper than any the game makes is a damaged file.
        if (depth >= 8) return false;
        Actor* attached = Actor_New();
        if (!attached) return false;
        a->attached = attached;
        if (!actor_RestoreRecord(r, attached, level, depth + 1)) return false;
        attached->nid = Dbm_NewLocalNID(attached);
    }
    char name[256];
    r.Name(name, sizeof(name));
    if (!r.ok) return false;
    if (name[0])
        a->repResource =
            Res_Alloc(FourCC_Code(a->repKind == ACTOR_REP_3DO ? "3DOF" : "WAXF"), name);
    // The hook reads its own data straight from the stream, at the point where saveInstance wrote
    // it.
    if (a->repResource && actor_link.restoreInstance)
        a->repInstance = actor_link.restoreInstance(a->repKind, a->repResource, a, actor_read);
    a->repScaleX = r.F32();
    a->repScaleY = r.F32();
    a->eyePitch = r.U16();
    a->eyeYaw = r.U16();
    a->eyeHeight = r.F32();
    a->logicClass = r.U32();
    a->velX = r.F32();
    a->velY = r.F32();
    a->velZ = r.F32();
    a->accX = r.F32();
    a->accY = r.F32();
    a->accZ = r.F32();
    a->radius = r.F32();
    a->timer = r.U32();
    r.Name(a->logicFunc, sizeof(a->logicFunc));
    // The numbers come from the file: one that is not finite or lies beyond any world would reach
    // the movement and the renderer as undefined conversions, so the record is refused.
    for (float v : {a->x, a->y, a->z, a->height, a->repScaleX, a->repScaleY, a->eyeHeight, a->velX,
                    a->velY, a->velZ, a->accX, a->accY, a->accZ, a->radius})
        if (!std::isfinite(v) || std::fabs(v) > 1.0e6f) r.ok = false;
    // Written as a negated test so that a NaN would be refused along with a negative scale.
    if (!(a->repScaleX >= 0.0f && a->repScaleY >= 0.0f)) r.ok = false;
    if ((a->flags & ACTOR_ISEYE) && actor_link.worldView) a->eyeView = actor_link.worldView(0);
    return r.ok;
}
} // namespace

// Writes a 16-byte header, the records with any player data behind them, the serial counter and
// finally what the logic functions add. Actors of class LOGIC_FX are left out of every part.
int Actor_SysSave(SysWriteFunc write)
{
    actor_Services()->LogStatus("Saving: Actor System");
    actor_write = write;
    // Counted in advance, because the number stands in front of the records. The test must match
    // the one in the loops below.
    uint32_t count = 0;
    for (Actor* a = actor_head; a; a = a->worldNext)
        if (!(a->logicClass & LOGIC_FX)) count++;
    uint8_t head[16];
    Bytes_PutU32(head, FourCC_Tag("ActB"));
    Bytes_PutU32(head + 4, 1);
    Bytes_PutU32(head + 8, 0);
    Bytes_PutU32(head + 12, count);
    int error = write(head, 16);
    for (Actor* a = actor_head; a; a = a->worldNext)
    {
        if (a->logicClass & LOGIC_FX) continue;
        error |= actor_SaveRecord(a);
        if ((a->logicClass & LOGIC_PLAYER) && (a->flags & ACTOR_ISEYE) && actor_link.savePlayer)
            error |= actor_link.savePlayer(a, write);
    }
    error |= actor_PutU32(actor_serial);
    for (Actor* a = actor_head; a; a = a->worldNext)
    {
        if ((a->logicClass & LOGIC_FX) || !a->logicFunc[0]) continue;
        // The logic functions write after all the records, in list order. Actor_SysRestore calls
        // them in the same place and order.
        CmmEng_CallFunc(a->logicFunc, 4, a, ACTOR_MSG_SAVE, a->logicData, write);
    }
    actor_Services()->LogStatus(error ? "(Fail)\n" : "(Success)\n");
    return error ? 1 : 0;
}

int Actor_SysRestore(SysReadFunc read)
{
    actor_Services()->LogStatus("Restoring: Actor System ");
    actor_read = read;
    ActorReader r;
    const uint32_t tag = r.U32();
    const uint32_t version = r.U32();
    const uint32_t reserved = r.U32();
    // Checked before the present actors are touched, so a block with the wrong tag or version
    // leaves the running level as it was.
    if (!r.ok || tag != FourCC_Tag("ActB") || version != 1 || reserved != 0)
    {
        actor_Services()->LogStatus("(Fail)\n");
        return 1;
    }
    if (actor_open) Actor_SysClose();
    if (Actor_SysOpen()) return 1;
    SectorArray level{};
    DB_GetLevelSectors(&level);
    const uint32_t count = r.U32();
    if (count && actor_link.loadBegin) actor_link.loadBegin();
    for (uint32_t i = 0; r.ok && i < count; i++)
    {
        if (i % 4 == 0 && actor_link.loadProgress) actor_link.loadProgress(count, i);
        Actor* a = Actor_New();
        if (!a || !actor_RestoreRecord(r, a, level, 0))
        {
            r.ok = false;
            break;
        }
        // Network ids are not saved, so each restored actor gets a new local one.
        a->nid = Dbm_NewLocalNID(a);
        if (a->logicClass & LOGIC_PLAYER)
        {
            Actor_AddPlayer(a);
            if ((a->flags & ACTOR_ISEYE) && actor_link.restorePlayer &&
                actor_link.restorePlayer(a, read))
                r.ok = false;
            // Points each existing view at the restored player and ends when worldView returns
            // null for the next number.
            for (int v = 0; actor_link.worldView && actor_link.setEyeActor; v++)
            {
                View* view = actor_link.worldView(v);
                if (!view) break;
                actor_link.setEyeActor(view, a);
            }
        }
    }
    const uint32_t serial = r.U32();
    if (!r.ok)
    {
        // No half-restored level: what was read goes again.
        Actor_SysClose();
        // Opens again after the close, so that a failed restore leaves a usable but empty actor
        // system.
        Actor_SysOpen();
        actor_Services()->LogStatus("(Fail)\n");
        return 1;
    }
    // Set only now, because Actor_New advanced the counter while the records were read. With a
    // saved value of 20 the next new actor becomes 21 and cannot repeat a restored number.
    actor_serial = serial;
    // A pass of its own after all the records, so a logic function can already find the other
    // actors, for example by number.
    for (Actor* a = actor_head; a; a = a->worldNext)
        if (a->logicFunc[0])
            CmmEng_CallFunc(a->logicFunc, 4, a, ACTOR_MSG_RESTORE, a->logicData, read);
    actor_Services()->LogStatus("(Success)\n");
    return 0;
}

// ---- the debug dump ----

namespace
{
// Indexed by bit position. A null entry is a bit without a name, which the dump passes over.
const char* const ACTOR_FLAG_NAMES[32] = {
    "MASTER",    "MOBILE",        "VISIBLE",  "SHADE",         "LIGHTSRC", "ISEYE", "LOGIC_ON",
    "PROCESSED", "NO_COLLIDE",    "IS_DUMMY", "AUTO_VELOCITY", "CHEATER",  nullptr, "MAPNOSHOW",
    "DEAD",      "CRITICAL_ITEM", nullptr,    nullptr,         nullptr,    nullptr, nullptr,
    nullptr,     nullptr,         nullptr,    nullptr,         nullptr,    nullptr, nullptr,
    nullptr,     nullptr,         nullptr,    "FLAGS_DIRTY"};
// The four lowest entries are null because those bits hold the team as a number, which is printed
// from the table below.
const char* const ACTOR_CLASS_NAMES[32] = {
    nullptr,   nullptr,     nullptr,        nullptr,         "PLAYER",       "PROJECTILE", "LOGIC",
    "GOODGUY", "BADGUY",    "SMART",        "ITEM",          "CORPSE",       "NUDGE",      "SHOOT",
    "VERMIN",  "GENERATEE", "HAS_RED_FLAG", "HAS_BLUE_FLAG", "HAS_DOCUMENT", "HAS_BALL",   "IS_IT",
    "BOSS",    "EXPLODE",   "FX",           "IN_LOBBY",      "CLOAKED",      "CIVILIAN",   nullptr,
    nullptr,   nullptr,     nullptr,        "PIXEL_TEST"};
const char* const ACTOR_TEAM_NAMES[5] = {"", "RED_TEAM", "BLUE_TEAM", "GREEN_TEAM", "BLACK_TEAM"};

// Keeps the low 14 bits and turns them into degrees, so 4096 gives 90 and 16384 wraps to 0.
float actor_Degrees(Angle a)
{
    return static_cast<float>(a & 0x3FFF) * 360.0f / 16384.0f;
}
} // namespace

void Actor_DumpAll(SysFile file)
{
    SystemServices* s = actor_Services();
    const uint32_t now = s->Now();
    for (Actor* a = actor_head; a; a = a->worldNext)
    {
        auto* p = s->FilePrintf;
        p(file, "\n\n--------------------------------------------------------\n\n");
        p(file, "Actor:           %016" PRIXPTR " (ID = %08X)\n", reinterpret_cast<uintptr_t>(a),
          a->id);
        p(file, "Number:          %08X\n", a->number);
        p(file, "AcadId:          %08X\n", a->acadId);
        p(file, "NID:             %08X (client %d, object %d)\n\n", a->nid,
          static_cast<int>(Dbm_ClientOf(a->nid)), static_cast<int>(Dbm_NumberOf(a->nid)));
        p(file, "Flags:          ");
        for (int b = 0; b < 32; b++)
            if ((a->flags & (1u << b)) && ACTOR_FLAG_NAMES[b]) p(file, " %s", ACTOR_FLAG_NAMES[b]);
        p(file, "\n\n");
        p(file, "World Links:     prev = %016" PRIXPTR ", next = %016" PRIXPTR "\n",
          reinterpret_cast<uintptr_t>(a->worldPrev), reinterpret_cast<uintptr_t>(a->worldNext));
        p(file, "Sector Links:    prev = %016" PRIXPTR ", next = %016" PRIXPTR "\n\n",
          reinterpret_cast<uintptr_t>(a->sectorPrev), reinterpret_cast<uintptr_t>(a->sectorNext));
        if (a->sector)
            p(file, "Sector:          %016" PRIXPTR " (index = %d)\n",
              reinterpret_cast<uintptr_t>(a->sector), static_cast<int>(a->sector->index));
        else
            p(file, "Sector:          None\n");
        p(file, "Position:        X=%8.3f  Y=%8.3f  Z=%8.3f\n", a->x, a->y, a->z);
        p(file, "Velocity:        X=%8.3f  Y=%8.3f  Z=%8.3f\n", a->velX, a->velY, a->velZ);
        p(file, "Acceleration:    X=%8.3f  Y=%8.3f  Z=%8.3f\n", a->accX, a->accY, a->accZ);
        p(file, "Pitch/Yaw/Roll:  P=%8.3f  Y=%8.3f  R=%8.3f\n", actor_Degrees(a->pitch),
          actor_Degrees(a->yaw), actor_Degrees(a->roll));
        p(file, "Height:          %8.3f\n", a->height);
        p(file, "Radius:          %8.3f\n", a->radius);
        p(file, "Last Floor:      %8.3f\n\n", a->lastFloor);
        p(file, "Eye Pitch/Yaw:   P=%8.3f  Y=%8.3f\n", actor_Degrees(a->eyePitch),
          actor_Degrees(a->eyeYaw));
        p(file, "Eye Height:      %8.3f\n", a->eyeHeight);
        p(file, "Showing team?    %s\n", (a->displayMarks & ACTOR_SHOWING_TEAM) ? "Yes" : "No");
        p(file, "Showing cheater? %s\n", (a->displayMarks & ACTOR_SHOWING_CHEATER) ? "Yes" : "No");
        char name[256] = "";
        if (a->repResource && Res_GetName(a->repResource, name, sizeof(name)))
            p(file, "Representation:  %s (%s)\n", name,
              a->repKind == ACTOR_REP_SPRITE ? "WAX" : "3DO");
        else
            p(file, "Representation:  None\n");
        p(file, "Rep Scale:       %.2f x %.2f\n\n", a->repScaleX, a->repScaleY);
        p(file, "Logic Class:    ");
        // The team is a value, not a set of bits, so it selects one name. 0 and values above 4
        // print nothing.
        const uint32_t team = a->logicClass & LOGIC_TEAM_MASK;
        if (team >= 1 && team <= 4) p(file, " %s", ACTOR_TEAM_NAMES[team]);
        for (int b = 4; b < 32; b++)
            if ((a->logicClass & (1u << b)) && ACTOR_CLASS_NAMES[b])
                p(file, " %s", ACTOR_CLASS_NAMES[b]);
        p(file, "\n\n");
        p(file, "Timer:           %08X (Current = %08X)\n", a->timer, now);
        // The cast fits logicData to the %08X format, so where it is wider than an unsigned only
        // the low part is shown.
        p(file, "Logic Func:      %s (%08X)\n", a->logicFunc, static_cast<unsigned>(a->logicData));
        p(file, "Item Name:       %s\n", a->itemName[0] ? a->itemName : "None");
        p(file, "Claimed by:      %d (expires at %08X, currently %08X)\n",
          static_cast<int>(a->claimedBy), a->claimExpiry, Host_GetTime());
        p(file, "Player identity: %c\n\n", a->playerIdentity ? a->playerIdentity : '?');
    }
}
