// The named logic functions of inventory objects: the carried forms that live in a player's
// slots, the ground forms taken by touching them, the team-game items and the two power-ups.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "cmm/src/cmmeng.h"
#include "db/src/db.h"
#include "contracts/bytes.h"
#include "util/src/shellstate.h"
#include "win/src/gameplay/inv.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/content/wax.h"

namespace
{
// The event posted to a sector when a scenery object's animation raises an event or the object
// gets LOGIC_MSG_SCENERY5.
constexpr uint32_t INV_WORLD_EVENT_SCENERY = 0x4000;

SystemServices* Sv()
{
    return Inv_GetServices();
}
// The link pointer is dereferenced unchecked, so Inv_GetLink has to give a valid block even before
// anything is wired. The slots inside may be null, and callers test each one before calling it.
InvLink& L()
{
    return *Inv_GetLink();
}

MHANDLE AsHandle(CmmWord word)
{
    return reinterpret_cast<MHANDLE>(word);
}

// This reader and the three below give null or zero for a word past argc. A short call such as the
// two-word delete sent by SelfRemove therefore goes through the same switches as a full one.
Actor* ArgActor(int argc, CmmWord* argv)
{
    return argc > LOGIC_ARG_ACTOR ? CmmEng_Ptr<Actor>(argv[LOGIC_ARG_ACTOR]) : nullptr;
}
int32_t ArgMessage(int argc, CmmWord* argv)
{
    return argc > LOGIC_ARG_MESSAGE ? static_cast<int32_t>(argv[LOGIC_ARG_MESSAGE]) : 0;
}
CmmWord ArgData(int argc, CmmWord* argv)
{
    return argc > LOGIC_ARG_DATA ? argv[LOGIC_ARG_DATA] : 0;
}
CmmWord ArgExtra(int argc, CmmWord* argv)
{
    return argc > LOGIC_ARG_EXTRA ? argv[LOGIC_ARG_EXTRA] : 0;
}

// Client number 1 is the host; the literal 1 passed to Actor_Claim in HostClaim and to TeamTouch
// is the same number.
bool IsHost()
{
    return NetLocalClient == 1;
}
uint32_t CurrentGameClass()
{
    return static_cast<uint32_t>(GameClass);
}
PlayerRecord* LocalRecord()
{
    return static_cast<PlayerRecord*>(LocalPlayer);
}
bool IsLocalPlayer(PlayerRecord* r)
{
    return r && r == LocalPlayer;
}
void PostInfo(int32_t id, int32_t argument, int has)
{
    if (L().postInfo) L().postInfo(id, argument, has);
}

// The streams the actor module passes: a writer while saving, a reader while restoring.
SysWriteFunc logic_write = nullptr;
SysReadFunc logic_read = nullptr;
// The record code takes a callback with no context argument, so the stream travels through
// logic_write. It must be set before Inv_SavePickup is given this function, and just one stream
// can be in use at a time.
int WriteIo(void* data, uint32_t bytes)
{
    return logic_write(data, bytes);
}
int ReadIo(void* data, uint32_t bytes)
{
    return logic_read(data, bytes);
}

// A touch on the host acts only when the actor can be claimed for the host's own client.
bool HostClaim(Actor* actor)
{
    // Actor_Claim returns 0 when the claim succeeds. Off the host no claim is made and the touch
    // goes ahead.
    return !IsHost() || Actor_Claim(1, actor) == 0;
}

// Sends the delete message through the function's registered name, so the form's own delete case
// releases its record. That record is gone afterwards: callers do this last and read nothing from
// it again.
void SelfRemove(const char* name, Actor* actor)
{
    CmmEng_CallFunc(name, 2, actor, LOGIC_MSG_DELETE);
}

// A null sound falls back to the system's default pickup sound. No actor is passed, so the sound
// plays without a position.
void PlayPickupSound(DigiSound* sound)
{
    if (!sound) sound = SysDef_GetPickupSound();
    Inv_PlaySound(sound, nullptr, 127, 64, MISC_SOUND_LOCAL);
}

// ---- the shared steps of the ground forms ----

CmmWord GroundCreate(const char* name, Actor* actor, MHANDLE item, bool autoVelocity,
                     uint32_t extraFlags)
{
    // The costume and the record both come before any change of logic, so a failure returns 1 with
    // the actor's old logic still in place.
    if (!actor || Inv_LoadGroundCostume(actor, item) != 0) return 1;
    GroundPickup* p = nullptr;
    const int result = Inv_MakePickup(item, actor, &p);
    if (result != 0 || !p) return 1;
    // Inv_MakePickup leaves its decision about ticking in this flag. It is copied before the logic
    // is cleared and set, and put back afterwards, so that neither call can change the decision.
    const uint32_t logicOn = actor->flags & ACTOR_LOGIC_ON;
    Actor_ClearLogic(actor);
    // From here the actor owns the record through logicData; GroundDestroy or TeamTouch frees it
    // later.
    Actor_SetLogic(actor, name, reinterpret_cast<uintptr_t>(p));
    // Only a dropped pickup ticks, as the record decided.
    actor->flags = (actor->flags & ~ACTOR_LOGIC_ON) | logicOn | ACTOR_FLAGS_DIRTY | extraFlags;
    if (autoVelocity) actor->flags |= ACTOR_AUTO_VELOCITY;
    return result;
}

// The record pointer is read before the logic is cleared, since logicData is the one place that
// holds it. The record is freed once the actor no longer refers to it, and the actor goes last.
void GroundDestroy(Actor* actor)
{
    if (!actor) return;
    auto* p = reinterpret_cast<GroundPickup*>(actor->logicData);
    Actor_ClearLogic(actor);
    Inv_FreePickup(p);
    Actor_Delete(actor);
}

// Serves both directions: the stream word is a writer for LOGIC_MSG_SAVE and is taken as a reader
// otherwise. Returns 0 on success.
CmmWord GroundSave(Actor* actor, int32_t message, CmmWord stream)
{
    if (!actor || !stream) return 1;
    if (message == LOGIC_MSG_SAVE)
    {
        logic_write = reinterpret_cast<SysWriteFunc>(stream);
        return Inv_SavePickup(WriteIo, reinterpret_cast<GroundPickup*>(actor->logicData));
    }
    logic_read = reinterpret_cast<SysReadFunc>(stream);
    GroundPickup* p = nullptr;
    if (Inv_RestorePickup(ReadIo, &p) != 0)
    {
        // A failed restore must not leave an old word in logicData, because the other cases would
        // follow it as a record pointer.
        actor->logicData = 0;
        return 1;
    }
    actor->logicData = reinterpret_cast<uintptr_t>(p);
    return 0;
}

// 132 on the host: a touch asked for by a client is granted when the client can claim it.
CmmWord PermissionAsk(Actor* actor, int argc, CmmWord* argv)
{
    if (!IsHost() || !actor) return 1;
    const uint32_t client = static_cast<uint32_t>(ArgData(argc, argv));
    const int32_t carried = static_cast<int32_t>(ArgExtra(argc, argv));
    // Only the two touch messages can be asked for. The message sent back with the grant is
    // replayed on the client, so another one would run a different case there.
    if (carried != LOGIC_MSG_TOUCHED && carried != LOGIC_MSG_TOUCHED_MOVING) return 1;
    // The claim is made in the asking client's name, so when two clients ask for one actor the
    // grant follows whichever claim succeeds.
    if (Actor_Claim(client, actor) != 0) return 1;
    if (L().grantPermission) L().grantPermission(actor, client, carried);
    return 0;
}

// 133: the two leading words dropped, the asking client and the carried message follow. The
// count comes from the network: one that leaves no client and message is refused. The grant
// answers this machine's own request, so the carried touch is the local player's on this
// actor; no word from the network is taken as an address.
CmmWord PermissionGranted(const char* name, int argc, CmmWord* argv)
{
    if (argc < 4 || !argv)
    {
        Sv()->LogError("%s: permission with %d arguments refused\n", name, argc);
        return 1;
    }
    const int32_t carried = static_cast<int32_t>(argv[3]);
    if (carried != LOGIC_MSG_TOUCHED && carried != LOGIC_MSG_TOUCHED_MOVING) return 1;
    // Rebuilds the call as an ordinary touch. Words of actor, granted, client 2, touched become
    // actor, touched, 0, local player record, and the call by name then runs the form's own touch
    // case.
    CmmWord touch[4] = {argv[LOGIC_ARG_ACTOR], static_cast<CmmWord>(carried), 0,
                        CmmEng_Word(LocalRecord())};
    return CmmEng_CallFuncArgv(name, 4, touch);
}

// The ground forms that take their entries through the player's inventory.
CmmWord GroundObject(const char* name, int argc, CmmWord* argv)
{
    // Returns 0 for a message that was handled, even if nothing came of it, and 1 for a failure or
    // a message this form does not know.
    Actor* actor = ArgActor(argc, argv);
    switch (ArgMessage(argc, argv))
    {
        case LOGIC_MSG_CREATE:
            return GroundCreate(name, actor, AsHandle(ArgData(argc, argv)), true, 0);
        case LOGIC_MSG_DELETE:
            GroundDestroy(actor);
            return 0;
        case LOGIC_MSG_TOUCHED:
        case LOGIC_MSG_TOUCHED_MOVING:
        {
            if (!actor || !HostClaim(actor)) return 0;
            auto* p = reinterpret_cast<GroundPickup*>(actor->logicData);
            auto* toucher = CmmEng_Ptr<PlayerRecord>(ArgExtra(argc, argv));
            // A nonzero result means the pickup was used up and the actor goes away. Otherwise it
            // stays on the ground with its record and can be touched again.
            if (Inv_GivePickup(toucher, p, 1)) SelfRemove(name, actor);
            return 0;
        }
        case LOGIC_MSG_TICK:
            // Ticks reach this case for a pickup the local player dropped: it starts unarmed and
            // is armed again once the player has walked away.
            if (actor) Inv_RearmPickup(actor, reinterpret_cast<GroundPickup*>(actor->logicData));
            return 0;
        case LOGIC_MSG_SAVE:
        case LOGIC_MSG_RESTORE:
            return GroundSave(actor, ArgMessage(argc, argv), ArgExtra(argc, argv));
        case LOGIC_MSG_PERMISSION_ASK:
            return PermissionAsk(actor, argc, argv);
        case LOGIC_MSG_PERMISSION_GRANTED:
            return PermissionGranted(name, argc, argv);
        default:
            return 1;
    }
}

// The power-ups: taken by any touch, armed or not.
CmmWord PowerUp(const char* name, int argc, CmmWord* argv, void (*start)(void))
{
    // Only the touch differs from GroundObject; create, delete, save and the permission messages
    // are passed on to it. The touch puts nothing in the inventory: the entries serve just for
    // their messages, and the effect comes from the start function.
    Actor* actor = ArgActor(argc, argv);
    const int32_t m = ArgMessage(argc, argv);
    if (m != LOGIC_MSG_TOUCHED && m != LOGIC_MSG_TOUCHED_MOVING)
        return GroundObject(name, argc, argv);
    if (!actor || !HostClaim(actor)) return 0;
    auto* p = reinterpret_cast<GroundPickup*>(actor->logicData);
    // A record can be absent here, for example after a failed restore, which leaves logicData at
    // zero.
    if (!p) return 0;
    for (int k = 0; k < p->n; ++k)
        if (p->entries[k].message != -1) PostInfo(p->entries[k].message, 0, 0);
    ++LevelStats[6];
    if (start) start();
    PlayPickupSound(p->sound);
    // Comes last because it frees p, whose entries and sound are used above.
    SelfRemove(name, actor);
    return 0;
}

// The name passed on must match this function's entry in kLogics. It is stored in the actor as its
// logic, used for the calls by name, and compared in Inv_GetPickup.
CmmWord GroundObjectFn(int argc, CmmWord* argv)
{
    return GroundObject("Inv_GroundObject", argc, argv);
}
CmmWord SheriffStar(int argc, CmmWord* argv)
{
    return PowerUp("Inv_GSheriffStar", argc, argv, Player_StartStarTask);
}
CmmWord VanishingCream(int argc, CmmWord* argv)
{
    return PowerUp("Inv_GVanishingCream", argc, argv, Player_StartCloakTask);
}

// ---- health taken at once ----

CmmWord InstantGroundObject(int argc, CmmWord* argv)
{
    static const char* const name = "Inv_InstantGroundObject";
    Actor* actor = ArgActor(argc, argv);
    // At create and restore the actor does not yet hold a record of this kind, so those cases
    // leave rec alone and build their own.
    auto* rec = actor ? reinterpret_cast<InstantPickup*>(actor->logicData) : nullptr;
    switch (ArgMessage(argc, argv))
    {
        case LOGIC_MSG_CREATE:
        {
            MHANDLE item = AsHandle(ArgData(argc, argv));
            if (!actor || Inv_LoadGroundCostume(actor, item) != 0) return 1;
            auto* r = static_cast<InstantPickup*>(Sv()->Alloc(sizeof(InstantPickup)));
            if (!r) return 1;
            *r = InstantPickup{};
            // The file buffer has room for the extension: 32 characters of name, 4 for ".wav" and
            // the terminator make 37 of its 41 bytes.
            char sound[INV_NAME_FIELD], file[INV_NAME_FIELD + 8];
            if (Item_GetDataStr(item, "PICKUP_SOUND", sound, sizeof sound) == 0 && sound[0])
            {
                snprintf(file, sizeof file, "%s.wav", sound);
                r->sound = Sound_RegisterDigi(file, ITEM_TYPE_WAVD, 0x40);
            }
            int32_t v = 0;
            // HEALTH_B is preferred, and FLAGS is read only when it is missing. With neither, the
            // amount stays 0. The value is in tenths of a health unit, so 25 stands for 2.5.
            if (Item_GetDataInt(item, "HEALTH_B", &v) == 0 ||
                Item_GetDataInt(item, "FLAGS", &v) == 0)
                r->amount = static_cast<uint8_t>(v);
            // v is written only by a successful read, so a missing PICKUP_MSG gives -1, which the
            // touch case takes as no message.
            r->message = Item_GetDataInt(item, "PICKUP_MSG", &v) == 0 ? v : -1;
            Actor_ClearLogic(actor);
            Actor_SetLogic(actor, name, reinterpret_cast<uintptr_t>(r));
            // Ticking is switched off after the logic is set: this form has no armed state, so it
            // has nothing to do on a tick.
            actor->flags &= ~ACTOR_LOGIC_ON;
            actor->logicClass = LOGIC_ITEM;
            actor->flags |= ACTOR_FLAGS_DIRTY | ACTOR_AUTO_VELOCITY;
            return 0;
        }
        case LOGIC_MSG_DELETE:
            if (!actor) return 0;
            // rec was read from logicData at the top of the function, so clearing the logic here
            // does not lose the record that is freed next.
            Actor_ClearLogic(actor);
            if (rec)
            {
                if (rec->sound) Sound_UnregisterDigi(rec->sound);
                Sv()->Free(rec);
            }
            Actor_Delete(actor);
            return 0;
        case LOGIC_MSG_TOUCHED:
        case LOGIC_MSG_TOUCHED_MOVING:
        {
            auto* toucher = CmmEng_Ptr<PlayerRecord>(ArgExtra(argc, argv));
            if (!actor || !rec || !HostClaim(actor) || !IsLocalPlayer(toucher)) return 0;
            // Full health is 10. At 10 or above the object is left on the ground for later, with
            // no sound or message.
            if (!(toucher->health < 10.0f)) return 0;
            // Converts tenths to health units: an amount of 25 adds 2.5.
            Player_AddHealth(toucher->actor, float(rec->amount) * 0.1f);
            PlayPickupSound(rec->sound);
            if (rec->message != -1) PostInfo(rec->message, 0, 0);
            // Must follow the sound and the message, since the delete case frees rec.
            SelfRemove(name, actor);
            return 0;
        }
        case LOGIC_MSG_TICK:
            return 0;
        case LOGIC_MSG_SAVE:
        {
            if (!rec) return 1;
            // The saved form is the sound followed by five bytes: the amount, then the message as
            // 32 bits. A message of -1 passes through the unsigned form unchanged. Restore reads
            // in the same order.
            logic_write = reinterpret_cast<SysWriteFunc>(ArgExtra(argc, argv));
            int error = Sound_SaveDigi(logic_write, rec->sound);
            uint8_t b[5];
            b[0] = rec->amount;
            Bytes_PutU32(b + 1, static_cast<uint32_t>(rec->message));
            error |= logic_write(b, 5);
            return error ? 1 : 0;
        }
        case LOGIC_MSG_RESTORE:
        {
            if (!actor) return 1;
            logic_read = reinterpret_cast<SysReadFunc>(ArgExtra(argc, argv));
            // Cleared before anything is read, so each failing return below leaves the actor
            // without a record.
            actor->logicData = 0;
            DigiSound* sound = nullptr;
            if (Sound_RestoreDigi(logic_read, &sound)) return 1;
            uint8_t b[5];
            auto* r = static_cast<InstantPickup*>(Sv()->Alloc(sizeof(InstantPickup)));
            // When there is no memory the five bytes are not read. Either failure gives back what
            // was already obtained, the registered sound and the block, before reporting the
            // error.
            if (!r || logic_read(b, 5))
            {
                if (sound) Sound_UnregisterDigi(sound);
                if (r) Sv()->Free(r);
                return 1;
            }
            *r = InstantPickup{sound, b[0], static_cast<int32_t>(Bytes_GetU32(b + 1))};
            actor->logicData = reinterpret_cast<uintptr_t>(r);
            return 0;
        }
        case LOGIC_MSG_PERMISSION_ASK:
            return PermissionAsk(actor, argc, argv);
        case LOGIC_MSG_PERMISSION_GRANTED:
            return PermissionGranted(name, argc, argv);
        default:
            return 1;
    }
}

// ---- carried forms ----

MHANDLE NewItem(MHANDLE item)
{
    // Makes the movable block of a carried object from an ITEM and hands its handle to the caller,
    // who then owns it. Null means there was no memory or the ITEM could not be read into the
    // record.
    MHANDLE h = Sv()->HandleAlloc(sizeof(InvItem));
    if (!h) return nullptr;
    auto* it = static_cast<InvItem*>(Sv()->HandleLock(h));
    *it = InvItem{};
    const int error = Inv_InitItem(item, it);
    // The block is unlocked before the error is looked at, so that the failure path frees a handle
    // that is no longer locked.
    Sv()->HandleUnlock(h);
    if (error)
    {
        Sv()->HandleFree(h);
        return nullptr;
    }
    return h;
}

// Create returns the new handle as a word, so here 0 means failure, the reverse of the ground
// forms, where 0 is success. The other listed messages need no work, because this form keeps
// nothing beyond the InvItem itself.
CmmWord GenericObject(int argc, CmmWord* argv)
{
    switch (ArgMessage(argc, argv))
    {
        case LOGIC_MSG_CREATE:
            return CmmEng_Word(NewItem(AsHandle(ArgData(argc, argv))));
        case LOGIC_MSG_TICK:
        case LOGIC_MSG_DELETE:
        case LOGIC_MSG_INV_REMOVED:
        case LOGIC_MSG_SAVE:
        case LOGIC_MSG_RESTORE:
            return 0;
        default:
            return 1;
    }
}

// The data word is the ITEM at create and the carried object's own handle in the other cases. As
// in GenericObject, create answers with a handle, or 0 on failure.
CmmWord HealthObject(int argc, CmmWord* argv)
{
    MHANDLE h = AsHandle(ArgData(argc, argv));
    switch (ArgMessage(argc, argv))
    {
        case LOGIC_MSG_CREATE:
        {
            MHANDLE made = NewItem(h);
            if (!made) return 0;
            char sound[INV_NAME_FIELD], file[INV_NAME_FIELD + 8];
            if (Item_GetDataStr(h, "SOUND_0", sound, sizeof sound) == 0 && sound[0])
            {
                snprintf(file, sizeof file, "%s.wav", sound);
                auto* it = static_cast<InvItem*>(Sv()->HandleLock(made));
                // This second sound belongs to the health form alone, so its delete, save and
                // restore cases look after it and the shared item code does not have to.
                it->useSound2 = Sound_RegisterDigi(file, ITEM_TYPE_WAVD, 0);
                Sv()->HandleUnlock(made);
            }
            return CmmEng_Word(made);
        }
        case LOGIC_MSG_INV_USE:
        {
            // For a use message the first word is the player's record, not an Actor as in the
            // ground forms.
            auto* r = CmmEng_Ptr<PlayerRecord>(argv[LOGIC_ARG_ACTOR]);
            if (!r || !h) return 1;
            Sv()->LogMessage("Use health object!!!\n");
            auto* it = static_cast<InvItem*>(Sv()->HandleLock(h));
            // What is needed is copied out and the block unlocked before the sound and health
            // calls, because the block can move while unlocked and a pointer into it must not be
            // kept across them.
            const int32_t count = it->count;
            DigiSound* use = it->useSound;
            DigiSound* fail = it->failSound;
            Sv()->HandleUnlock(h);
            if (!(r->health < 10.0f))
            {
                Inv_PlaySound(fail, r->actor, 127, 64, MISC_SOUND_LOCAL);
                return 0;
            }
            // The count is the health still held in the object, in whole units. All of it is
            // offered, and the return value tells how much was really added.
            const float added = Player_AddHealth(r->actor, float(count));
            it = static_cast<InvItem*>(Sv()->HandleLock(h));
            // The used part is rounded to the nearest unit: if 1.6 was added, 1.6 + 0.5 = 2.1 is
            // cut to 2, and a count of 5 becomes 3. What remains can be used another time.
            it->count -= static_cast<int32_t>(added + 0.5f);
            const int32_t left = it->count;
            Sv()->HandleUnlock(h);
            Inv_PlaySound(use, r->actor, 127, 64, MISC_SOUND_LOCAL);
            // Done last and decided from the copied value, since the handle may no longer be valid
            // once the item is removed.
            if (left < 1) Player_RemoveItem(r, h);
            return 0;
        }
        case LOGIC_MSG_DELETE:
        {
            if (!h) return 0;
            auto* it = static_cast<InvItem*>(Sv()->HandleLock(h));
            if (it->useSound2) Sound_UnregisterDigi(it->useSound2);
            // Cleared so that a second delete message does not unregister the sound twice. The
            // block itself is not freed here.
            it->useSound2 = nullptr;
            Sv()->HandleUnlock(h);
            return 0;
        }
        case LOGIC_MSG_SAVE:
        case LOGIC_MSG_RESTORE:
        {
            if (!h || argc < 4) return 1;
            // Here the stream word is a single function type for both directions, unlike the
            // ground forms, which get a separate writer or reader.
            auto* io = reinterpret_cast<DbIoFunc>(argv[LOGIC_ARG_EXTRA]);
            auto* it = static_cast<InvItem*>(Sv()->HandleLock(h));
            DigiSound* s = it->useSound2;
            Sv()->HandleUnlock(h);
            // The sound functions take plain function pointers, so the lambdas below cannot
            // capture anything. They reach the stream through this static, which has to be set
            // before either is called.
            static DbIoFunc stream = nullptr;
            stream = io;
            int error;
            if (ArgMessage(argc, argv) == LOGIC_MSG_SAVE)
                error = Sound_SaveDigi(
                    [](const void* d, uint32_t n) { return stream(const_cast<void*>(d), n); }, s);
            else
            {
                error = Sound_RestoreDigi([](void* d, uint32_t n) { return stream(d, n); }, &s);
                it = static_cast<InvItem*>(Sv()->HandleLock(h));
                it->useSound2 = s;
                Sv()->HandleUnlock(h);
            }
            return error ? 1 : 0;
        }
        case LOGIC_MSG_TICK:
        case LOGIC_MSG_INV_REMOVED:
            return 0;
        default:
            return 1;
    }
}

// ---- scenery that can be shot or nudged ----

// A sound-list entry at the object's place, positioned (priority 64, full volume); an entry the
// list does not hold, or holds empty, plays nothing.
void PlayListedSound(int32_t entry, Actor* actor)
{
    if (!actor || !ListedSounds || entry < 0 || entry >= ListedSoundCount) return;
    DigiSound* sound = reinterpret_cast<DigiSound*>(ListedSounds[entry]);
    const float point[3] = {actor->x, actor->y, actor->z};
    if (sound) Misc_PlaySoundAtPosition(sound, actor->sector, point, 64, 127, 0);
}

// The meaning of the data word changes with the message: the ITEM at create, an index into the
// listed sounds for an animation value, and a pointer to a message for LOGIC_MSG_OBJECT.
CmmWord SceneryObject(int argc, CmmWord* argv)
{
    Actor* actor = ArgActor(argc, argv);
    const CmmWord data = ArgData(argc, argv);
    switch (ArgMessage(argc, argv))
    {
        case LOGIC_MSG_CREATE:
        {
            MHANDLE item = AsHandle(data);
            if (!actor || Inv_LoadGroundCostume(actor, item) != 0) return 1;
            char type[INV_NAME_FIELD];
            // Any TYPE other than SHOOT, in either case of letters, makes a nudge object. Without
            // a TYPE the actor's class is left as it was.
            if (Item_GetDataStr(item, "TYPE", type, sizeof type) == 0)
                actor->logicClass = strcasecmp(type, "SHOOT") == 0 ? LOGIC_SHOOT : LOGIC_NUDGE;
            Actor_ClearLogic(actor);
            // The logic data is 0 because scenery keeps no record, so its delete case has nothing
            // to free.
            Actor_SetLogic(actor, "Inv_Object", 0);
            // repInstance is a WaxInstance only for a sprite, so the kind is tested before the
            // cast. The sprite gets the same logic name as the actor.
            if (actor->repKind == ACTOR_REP_SPRITE && actor->repInstance)
                Wax_SetLogic(static_cast<WaxInstance*>(actor->repInstance), actor, "Inv_Object");
            return 0;
        }
        case LOGIC_MSG_ANIM_VALUE:
            PlayListedSound(static_cast<int32_t>(data), actor);
            return 0;
        case LOGIC_MSG_ANIM_EVENT:
            if (actor && actor->sector)
                DB_PostSectorEvent(actor->sector, actor, INV_WORLD_EVENT_SCENERY);
            return 0;
        case LOGIC_MSG_SCENERY4:
            // The object stays in the world but no longer collides.
            if (actor) actor->flags |= ACTOR_FLAGS_DIRTY | ACTOR_NO_COLLIDE;
            return 0;
        case LOGIC_MSG_SCENERY5:
            if (!actor) return 0;
            if (actor->sector)
            {
                const float at[3] = {actor->x, actor->y, actor->z};
                FX_SpawnExplosionFragments(actor->sector, at);
            }
            if (actor->sector) DB_PostSectorEvent(actor->sector, actor, INV_WORLD_EVENT_SCENERY);
            return 0;
        case LOGIC_MSG_DELETE_REQUEST:
        case LOGIC_MSG_DELETE:
            if (actor)
            {
                Actor_ClearLogic(actor);
                Actor_Delete(actor);
            }
            return 0;
        case LOGIC_MSG_TICK:
            // Scenery does nothing on a tick, so the timer is set to the largest 32-bit value.
            if (actor) actor->timer = 0xFFFFFFFFu;
            return 0;
        case LOGIC_MSG_OBJECT:
        {
            if (!actor || actor->repKind != ACTOR_REP_SPRITE || !actor->repInstance) return 0;
            const uint32_t type = Logic_MessageType(CmmEng_Ptr<const void>(data));
            auto* w = static_cast<WaxInstance*>(actor->repInstance);
            // Moves the sprite on to its next chor: one showing 0 goes to 1.
            auto advance = [&]() { Actor_SetChor(actor, uint32_t(Wax_GetChor(w) + 1)); };
            if (type == LOGIC_NET_SHOT && (actor->logicClass & LOGIC_SHOOT)) advance();
            // A shoot object advances both when shot and when used, a nudge object only when used.
            // Create gives an object one of the two classes, so a single message advances it one
            // step.
            if (type == LOGIC_NET_USED)
            {
                if (actor->logicClass & LOGIC_NUDGE) advance();
                if (actor->logicClass & LOGIC_SHOOT) advance();
            }
            return 0;
        }
        default:
            return 1;
    }
}

// ---- team-game items ----

struct TeamItem
{
    // Must be the item's name in kLogics, since it is stored in the actor and used for calls by
    // name.
    const char* name;
    uint32_t gameClass;
    int holder, item; // words of the team-game state
};
// An item can be created only in its own game class: the two flags in 1, the ball in 3 and the
// document in 4.
constexpr TeamItem kRedFlag{"Inv_GRFlagObject", 1, INV_CW_RED_HOLDER, INV_CW_RED_FLAG};
constexpr TeamItem kBlueFlag{"Inv_GBFlagObject", 1, INV_CW_BLUE_HOLDER, INV_CW_BLUE_FLAG};
constexpr TeamItem kBall{"Inv_GBallObject", 3, INV_CW_BALL_HOLDER, INV_CW_BALL};
constexpr TeamItem kDocument{"Inv_GDocObject", 4, INV_CW_DOC_HOLDER, INV_CW_DOC};

// Pass 0 for the host's own copy, which TeamTouch changes, or 1 for the copy received by every
// machine, which the create and base checks read. Null when the link does not supply the state.
InvCritical* Critical(int received)
{
    return L().critical ? L().critical(received) : nullptr;
}

// Zero means there is no such actor, and the placing mark is not an address, so both come back as
// null.
Actor* WordActor(const InvCritical* c, int word)
{
    const uintptr_t w = c->words[word];
    return w && w != INV_CRITICAL_PLACING ? reinterpret_cast<Actor*>(w) : nullptr;
}

Actor* ClientActor(uint32_t client)
{
    if (client == static_cast<uint32_t>(NetLocalClient))
    {
        PlayerRecord* r = LocalRecord();
        return r ? r->actor : nullptr;
    }
    return Misc_GetClientPlayer(client);
}

// Settles a touch on the host, for its own player as client 1 or for a client that asked. A flag
// touched by the other team is taken; touched by its own team it goes back to its base. The ball
// and the document can be taken by either team.
void TeamTouch(const TeamItem& t, Actor* actor, uint32_t client)
{
    InvCritical* c = Critical(0);
    // The state must still name this actor. Taking an item zeroes its word, so a later request for
    // the same actor stops here. The claim is tried last, so a request that does not match the
    // state claims nothing.
    if (!c || WordActor(c, t.item) != actor || Actor_Claim(client, actor) != 0) return;
    Actor* player = ClientActor(client);
    if (!player) return;
    const uint32_t team = player->logicClass & LOGIC_TEAM_MASK;
    bool take = true;
    Actor* base = nullptr;
    if (t.item == INV_CW_RED_FLAG)
    {
        take = team == LOGIC_BLUE_TEAM;
        base = WordActor(c, INV_CW_RED_BASE);
    }
    else if (t.item == INV_CW_BLUE_FLAG)
    {
        take = team == LOGIC_RED_TEAM;
        base = WordActor(c, INV_CW_BLUE_BASE);
    }
    if (take)
    {
        // The item passes from the ground to a holder: client 2 taking the red flag leaves 2 in
        // its holder word and 0 in its flag word.
        c->words[t.holder] = client;
        c->words[t.item] = 0;
        // The record is freed here by hand, following the same order as GroundDestroy, but the
        // actor is removed with Actor_DeleteQuiet.
        auto* p = reinterpret_cast<GroundPickup*>(actor->logicData);
        Actor_ClearLogic(actor);
        Inv_FreePickup(p);
        Actor_DeleteQuiet(actor);
    }
    else if (base && base->sector)
        Actor_SetPosition(actor, base->x, base->y, base->z, base->sector);
    // Sent after a return to base as well as after a taking, though only a taking changes the
    // words.
    if (L().broadcastCritical) L().broadcastCritical();
}

CmmWord TeamItemLogic(const TeamItem& t, int argc, CmmWord* argv, bool granted)
{
    Actor* actor = ArgActor(argc, argv);
    const int32_t m = ArgMessage(argc, argv);
    switch (m)
    {
        case LOGIC_MSG_CREATE:
        {
            InvCritical* c = Critical(1);
            // The item is made only while the host has marked its word as being placed. In another
            // game class, or without that mark, create fails and no such object appears.
            if (CurrentGameClass() != t.gameClass || !c || c->words[t.item] != INV_CRITICAL_PLACING)
                return 1;
            return GroundCreate(t.name, actor, AsHandle(ArgData(argc, argv)), true,
                                ACTOR_CRITICAL_ITEM);
        }
        case LOGIC_MSG_TOUCHED:
        case LOGIC_MSG_TOUCHED_MOVING:
        {
            auto* p = actor ? reinterpret_cast<GroundPickup*>(actor->logicData) : nullptr;
            // An item the local player has just dropped is unarmed, so it is not picked up again
            // at once.
            if (!p || !p->armed) return 0;
            if (!IsHost())
            {
                // A client never changes the team state itself; it asks the host. A touch that
                // comes back as a grant stops here, or it would send the same request again.
                if (granted) return 0;
                auto* toucher = CmmEng_Ptr<PlayerRecord>(ArgExtra(argc, argv));
                if (IsLocalPlayer(toucher) && L().askPermission) L().askPermission(actor, m);
                return 0;
            }
            TeamTouch(t, actor, 1);
            return 0;
        }
        case LOGIC_MSG_PERMISSION_ASK:
        {
            const int32_t carried = static_cast<int32_t>(ArgExtra(argc, argv));
            auto* p = actor ? reinterpret_cast<GroundPickup*>(actor->logicData) : nullptr;
            if (!IsHost() || !p || !p->armed ||
                (carried != LOGIC_MSG_TOUCHED && carried != LOGIC_MSG_TOUCHED_MOVING))
                return 1;
            TeamTouch(t, actor, static_cast<uint32_t>(ArgData(argc, argv)));
            return 0;
        }
        case LOGIC_MSG_PERMISSION_GRANTED:
        {
            if (argc < 4)
            {
                Sv()->LogError("%s: permission with %d arguments refused\n", t.name, argc);
                return 1;
            }
            // A touch granted to this machine does nothing more here: the host has acted.
            CmmWord touch[4] = {argv[LOGIC_ARG_ACTOR], argv[3], 0, 0};
            return TeamItemLogic(t, 4, touch, true);
        }
        default:
            // Delete, tick, save and restore are the same as for any other pickup.
            return GroundObject(t.name, argc, argv);
    }
}

CmmWord RedFlag(int argc, CmmWord* argv)
{
    return TeamItemLogic(kRedFlag, argc, argv, false);
}
CmmWord BlueFlag(int argc, CmmWord* argv)
{
    return TeamItemLogic(kBlueFlag, argc, argv, false);
}
CmmWord Ball(int argc, CmmWord* argv)
{
    return TeamItemLogic(kBall, argc, argv, false);
}
CmmWord Document(int argc, CmmWord* argv)
{
    return TeamItemLogic(kDocument, argc, argv, false);
}

struct TeamBase
{
    const char* name;
    uint32_t gameClass;
    int word;      // the base's word of the team-game state
    uint32_t team; // the toucher's team
    // The enemy item the player must be carrying: for the red base this is the holder word of the
    // blue flag.
    int heldBy;    // the holder word its client must be in
    // For the flag bases this is the team's own flag, so no win is asked for while the other team
    // has it.
    int home;      // the item that must lie at the base (-1 none)
    int winner;    // the team whose win is asked for
    bool onFloor;
};
// A red player scores here by arriving with the blue flag while the red flag lies at this base;
// team 1 is then asked for as winner. The blue base below is the mirror image, with team 2.
constexpr TeamBase kRedBase{"Inv_GRFlagBaseObject",
                            1,
                            INV_CW_RED_BASE,
                            LOGIC_RED_TEAM,
                            INV_CW_BLUE_HOLDER,
                            INV_CW_RED_FLAG,
                            1,
                            true};
constexpr TeamBase kBlueBase{"Inv_GBFlagBaseObject",
                             1,
                             INV_CW_BLUE_BASE,
                             LOGIC_BLUE_TEAM,
                             INV_CW_RED_HOLDER,
                             INV_CW_BLUE_FLAG,
                             2,
                             true};
// The safe needs only a red player holding the document: no item has to lie at it, and it keeps
// the height it was created with.
constexpr TeamBase kSafe{"Inv_GSafeObject", 4,  INV_CW_SAFE, LOGIC_RED_TEAM,
                         INV_CW_DOC_HOLDER, -1, 1,           false};

CmmWord TeamBaseLogic(const TeamBase& b, int argc, CmmWord* argv)
{
    Actor* actor = ArgActor(argc, argv);
    switch (ArgMessage(argc, argv))
    {
        case LOGIC_MSG_CREATE:
        {
            InvCritical* c = Critical(1);
            if (CurrentGameClass() != b.gameClass || !c || c->words[b.word] != INV_CRITICAL_PLACING)
                return 1;
            const CmmWord r = GroundCreate(b.name, actor, AsHandle(ArgData(argc, argv)), false,
                                           ACTOR_CRITICAL_ITEM);
            // The height is set only after a successful create, and puts the base on the floor of
            // its sector.
            if (r == 0 && b.onFloor && actor && actor->sector) actor->y = actor->sector->floorY;
            return r;
        }
        case LOGIC_MSG_TOUCHED:
        case LOGIC_MSG_TOUCHED_MOVING:
        {
            auto* toucher = CmmEng_Ptr<PlayerRecord>(ArgExtra(argc, argv));
            InvCritical* c = Critical(1);
            // Each machine judges only its own player, so a win is asked for once, by the machine
            // of the player who carries the item.
            if (!actor || !c || !IsLocalPlayer(toucher) || !toucher->actor) return 0;
            const uint32_t client = static_cast<uint32_t>(NetLocalClient);
            if ((toucher->actor->logicClass & LOGIC_TEAM_MASK) != b.team ||
                c->words[b.heldBy] != client)
                return 0;
            if (b.home >= 0)
            {
                // The word is 0 while someone carries the home item, which gives null here and no
                // win.
                Actor* item = WordActor(c, b.home);
                if (!item) return 0;
                const float dx = item->x - actor->x, dy = item->y - actor->y,
                            dz = item->z - actor->z;
                // The item counts as home when the two radii reach across the distance between the
                // centres. An offset of 3, 0, 4 is a distance of 5: radii of 2 and 3 are enough, 2
                // and 2 are not. The sign of a radius does not matter.
                if (!(std::sqrt(dx * dx + dy * dy + dz * dz) <=
                      std::fabs(item->radius) + std::fabs(actor->radius)))
                    return 0;
            }
            // Only a request; the team state is left unchanged here.
            if (L().requestWin) L().requestWin(b.winner);
            return 0;
        }
        case LOGIC_MSG_PERMISSION_GRANTED:
            return PermissionGranted(b.name, argc, argv);
        default:
            return GroundObject(b.name, argc, argv);
    }
}

CmmWord RedBase(int argc, CmmWord* argv)
{
    return TeamBaseLogic(kRedBase, argc, argv);
}
CmmWord BlueBase(int argc, CmmWord* argv)
{
    return TeamBaseLogic(kBlueBase, argc, argv);
}
CmmWord Safe(int argc, CmmWord* argv)
{
    return TeamBaseLogic(kSafe, argc, argv);
}

// The order here is the registration order and the index used by Inv_LogicName. The table must
// fill all INV_LOGICS entries, because a missing one would leave a null name for the string
// comparisons below. The four team items' carried forms share GenericObject.
const struct
{
    const char* name;
    CmmFunc function;
    // Set only for forms whose create goes through GroundCreate. Inv_InstantGroundObject also
    // keeps a record, but of another layout, so marking it would make Inv_GetPickup return the
    // wrong type.
    bool pickup; // the actor's logic data is a GroundPickup
} kLogics[INV_LOGICS] = {
    {"Inv_GroundObject", GroundObjectFn, true},
    {"Inv_InstantGroundObject", InstantGroundObject, false},
    {"Inv_GenericObject", GenericObject, false},
    {"Inv_HealthObject", HealthObject, false},
    {"Inv_Object", SceneryObject, false},
    {"Inv_GRFlagObject", RedFlag, true},
    {"Inv_IRFlagObject", GenericObject, false},
    {"Inv_GBFlagObject", BlueFlag, true},
    {"Inv_IBFlagObject", GenericObject, false},
    {"Inv_GBallObject", Ball, true},
    {"Inv_IBallObject", GenericObject, false},
    {"Inv_GDocObject", Document, true},
    {"Inv_IDocObject", GenericObject, false},
    {"Inv_GRFlagBaseObject", RedBase, true},
    {"Inv_GBFlagBaseObject", BlueBase, true},
    {"Inv_GSafeObject", Safe, true},
    {"Inv_GSheriffStar", SheriffStar, true},
    {"Inv_GVanishingCream", VanishingCream, true},
};
} // namespace

// Returns how many functions were accepted, so INV_LOGICS means that all are in place. One refusal
// does not stop the rest from being registered.
int Inv_RegisterLogics(void)
{
    int n = 0;
    for (const auto& l : kLogics)
        if (CmmEng_AddFunc(l.name, l.function, 0) == 0) ++n;
    return n;
}

const char* Inv_LogicName(int index)
{
    return index >= 0 && index < INV_LOGICS ? kLogics[index].name : nullptr;
}

// Decided by the function behind the name and not by its spelling, so a new carried form is
// recognised only if it uses one of these two functions. The comparison respects case, and a null
// name gives 0.
int Inv_IsCarriedLogic(const char* name)
{
    for (const auto& l : kLogics)
        if ((l.function == GenericObject || l.function == HealthObject) && name &&
            strcmp(name, l.name) == 0)
            return 1;
    return 0;
}

// logicData is an untyped word, so the actor's logic name is what tells whether it points to a
// GroundPickup. Scenery, instant health and actors of other modules give null.
GroundPickup* Inv_GetPickup(Actor* actor)
{
    if (!actor || !actor->logicData) return nullptr;
    for (const auto& l : kLogics)
        if (l.pickup && strcmp(actor->logicFunc, l.name) == 0)
            return reinterpret_cast<GroundPickup*>(actor->logicData);
    return nullptr;
}
