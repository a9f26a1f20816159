// Actor creation by name, from items, costumes and 3D objects; the corpse ring and its logic;
// step sounds.
#include "win/src/gameplay/misc_actor.h"

#include <strings.h>

#include <cmath>
#include <cstring>
#include <string>

#include "db/src/collide.h"
#include "db/src/physics.h"
#include "cmm/src/symbol.h"
#include "util/src/path.h"
#include "util/src/shellstate.h"
#include "win/src/content/item.h"
#include "win/src/gameplay/misc.h"
#include "win/src/content/obj3do.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/player.h"

namespace
{
// Creates actors from names, item descriptors, sprite costumes and 3D models, and keeps corpses in
// a bounded ring. A by-name request goes to the host on a client and otherwise runs through the
// item path, which lets the item's logic constructor or a plain costume furnish the actor. The
// creators hold their own use of a resource and undo a half-made actor on failure. Slot choice,
// corpse creation and the corpse logic share misc_corpses and misc_lastCorpse. Misc_ActorStartup
// must run before corpses are made, because their logic is attached by name.
MiscActorLinks misc_actorLinks{};
SystemServices* misc_actorServices = nullptr;
uint32_t misc_nextSyntheticId = MISC_FIRST_SYNTHETIC_ID; // never reset: ids stay unique per run
// Entries are handed to Collide_CanSee and Actor_Delete without further checks, so a slot must be
// emptied when its actor goes.
Actor* misc_corpses[MISC_CORPSE_SLOTS] = {};
// The slot handed out last, where the next search starts.
int misc_lastCorpse = 0;

// Names longer than this are nobody's file: refused before any lookup.
constexpr size_t MISC_NAME_LIMIT = 255;

// Null until Misc_ActorStartup has run, so callers test it before use.
SystemServices* S()
{
    return misc_actorServices;
}

bool misc_NetworkGame()
{
    const uint32_t type = GameType;
    return type == 4 || type == 5;
}

int misc_NumClients()
{
    return static_cast<int>(NetClientCount);
}

// This machine's client number; 1 (the host) when there is no session.
int misc_OwnClient()
{
    return NetLocalClient;
}

float misc_Scale()
{
    return Actor_GetGlobalScale();
}

// The name without directories or extension, plus `extension`; empty when the name is too long.
std::string misc_BaseName(const char* name)
{
    // Misc_CreateActorFromItem treats the empty result as a refusal.
    if (!name || strlen(name) > MISC_NAME_LIMIT) return std::string();
    // The base name is written into the raw buffer, which has room for the whole name and its
    // terminator. The resize then cuts at the first NUL, so an appended ".itm" does not land
    // behind padding zeros.
    std::string buffer(strlen(name) + 1, '\0');
    Path_GetBaseName(name, buffer.data());
    buffer.resize(strlen(buffer.c_str()));
    return buffer;
}

void misc_Place(Actor* actor, Sector* sector, const float position[3])
{
    Actor_SetSector(actor, sector);
    actor->x = position[0];
    actor->y = position[1];
    actor->z = position[2];
    actor->pitch = actor->yaw = actor->roll = 0;
}

// The first frame's size in world units as the costume shows it from the front.
void misc_SpriteSize(Actor* actor, float* height, float* radius)
{
    float halfWidth = 0.0f, h = 0.0f;
    // Needs a sprite instance already attached, as the cast is unchecked. Half the width serves as
    // the radius: a half width of 2 at a global scale of 0.5 gives 1.
    Wax_GetExtent(static_cast<WaxInstance*>(actor->repInstance), &halfWidth, &h);
    *height = h * misc_Scale();
    *radius = halfWidth * misc_Scale();
}

void misc_Delete(Actor* actor, uint32_t nid)
{
    // An actor made for a peer goes without telling the peers again.
    if (nid == 0)
        Actor_Delete(actor);
    else
        Actor_DeleteQuiet(actor);
}

// A sprite representation on a costume the caller holds one use of; false when no instance.
bool misc_AttachSprite(Actor* actor, ResHandle costume)
{
    WaxInstance* instance = Wax_CreateInstance(costume);
    if (!instance)
    {
        // The caller's use is consumed on both outcomes, so callers must not free the costume
        // again after a failure.
        Res_Free(costume);
        return false;
    }
    actor->repResource = costume;
    actor->repInstance = instance;
    actor->repKind = ACTOR_REP_SPRITE;
    return true;
}

int misc_SlotCount()
{
    return misc_NetworkGame() ? MISC_CORPSE_SLOTS_NET : MISC_CORPSE_SLOTS;
}

int misc_TakeSlot(int slot)
{
    // Recorded before a corpse is in the slot. If creation then fails, the slot is still empty and
    // the next search tries it first.
    misc_lastCorpse = slot;
    if (S()) S()->LogStatus("Creating corpse in slot %d\n", slot);
    return slot;
}
} // namespace

MiscActorLinks* Misc_GetActorLinks(void)
{
    return &misc_actorLinks;
}

void Misc_ActorStartup(SystemServices* services)
{
    misc_actorServices = services;
    CmmEng_AddFunc(MISC_CORPSE_LOGIC, misc_CorpseDispatch, 0);
}

// ---- by name and from items ---------------------------------------------------------------------

Actor* Misc_CreateActorByName(const char* name, Sector* sector, float x, float y, float z, int kind,
                              uint32_t acadId)
{
    // The name "NULL", in any letter case, means no actor.
    if (!name || strcasecmp(name, "NULL") == 0 || !sector) return nullptr;
    const float position[3] = {x, y, z};
    const int clients = misc_NumClients();
    const int own = misc_OwnClient();
    // Null is returned here even when the request was sent, so a client cannot read it as a
    // failure.
    if (own != 1 && clients > 1)
    {
        // The host makes it and announces it to everyone, this machine included.
        if (misc_actorLinks.RequestServerCreate)
            misc_actorLinks.RequestServerCreate(name, static_cast<uint16_t>(sector->index),
                                                position, static_cast<uint32_t>(kind));
        return nullptr;
    }
    Actor* actor = Misc_CreateActorFromItem(name, sector, position, kind, 0, acadId);
    if (!actor) return nullptr;
    if (clients > 1 && misc_actorLinks.AnnounceActor) misc_actorLinks.AnnounceActor(actor);
    if (kind == MISC_KIND_3D) Physics_AlignToFloor(actor);
    return actor;
}

// Works in stages: load the item or fall back to a static costume, let the item's function or a
// default sprite furnish the actor, then settle its size. The item is held to the end because
// HEIGHT and RADIUS are read last, so an exit after its allocation must free it.
Actor* Misc_CreateActorFromItem(const char* name, Sector* sector, const float position[3], int kind,
                                uint32_t nid, uint32_t acadId)
{
    const std::string base = misc_BaseName(name);
    if (base.empty() || !sector || !position) return nullptr;
    const ResHandle itemRes = Res_Alloc(ITEM_TYPE, (base + ".itm").c_str());
    if (!itemRes)
    {
        if (S())
            S()->LogError("Misc_CreateActorFromItem: Can't find Item descriptor %s! Static "
                          "object...\n",
                          base.c_str());
        // Without an item the kind picks the costume file: for "crate", MISC_KIND_3D tries
        // crate.3do and any other kind crate.nwx.
        const bool model = kind == MISC_KIND_3D;
        const std::string file = base + (model ? ".3do" : ".nwx");
        const ResHandle costume = Res_Alloc(model ? OBJ3DO_TYPE : WAX_TYPE, file.c_str());
        if (!costume)
        {
            if (S())
                S()->LogError("Misc_CreateActorFromItem: unable to load costume: <%s>\n",
                              file.c_str());
            return nullptr;
        }
        Actor* actor = model ? Misc_Create3DActorWithNID(costume, sector, position, nid)
                             : Misc_CreateWaxActorWithNID(costume, sector, position, nid);
        Res_Free(costume); // the actor holds its own use
        return actor;
    }
    const MHANDLE item = reinterpret_cast<MHANDLE>(itemRes);
    Actor* actor = Actor_NewWithNID(nid);
    if (!actor)
    {
        Res_Free(itemRes);
        if (S()) S()->LogError("ERROR: Actor Not Created: %s\n", base.c_str());
        return nullptr;
    }
    actor->acadId = acadId;
    misc_Place(actor, sector, position);
    if (misc_NetworkGame())
    {
        // Keeps the name as the caller gave it, not the base name. strncpy does not terminate a
        // name that fills the field, hence the explicit zero.
        strncpy(actor->itemName, name, ACTOR_ITEM_NAME - 1);
        actor->itemName[ACTOR_ITEM_NAME - 1] = 0;
    }
    actor->height = -1.0f; // unset until a costume or a key sets them
    actor->radius = -1.0f;

    char function[ITEM_NAME_FIELD] = {};
    // The function name is copied out under the lock, so nothing below relies on the block after
    // HandleUnlock. Without services or a block it stays empty, and the item counts as having no
    // logic.
    if (S())
    {
        const auto* block = static_cast<const ItemBlock*>(S()->HandleLock(item));
        if (block) memcpy(function, block->function, sizeof function);
        S()->HandleUnlock(item);
    }
    function[ITEM_NAME_FIELD - 1] = 0;
    bool ok = false;
    if (!function[0])
    {
        const ResHandle costume = Res_Alloc(WAX_TYPE, (base + ".nwx").c_str());
        ok = costume && misc_AttachSprite(actor, costume);
        // This also keeps a plain sprite out of the line-of-sight build near the end.
        actor->logicClass &= ~LOGIC_LOGIC;
    }
    else if (SymbolEntry* entry = CmmEng_FindSymbol(function);
             entry && entry->type == SYMBOL_TYPE_NATIVE)
        ok = CmmEng_CallFunc(function, 4, actor, 101, item, base.c_str()) == 0;
    else if (S())
        // A constructor nobody registered would leave a bare actor behind as if it had worked.
        S()->LogError("Misc_CreateActorFromItem: no logic type named <%s>\n", function);

    // A constructor can succeed and still want no actor: Node_New returns 0 and sets
    // ACTOR_IS_DUMMY once its node exists. Such an actor is deleted without an error message, and
    // the caller gets null.
    if (!ok || (actor->flags & ACTOR_IS_DUMMY))
    {
        misc_Delete(actor, nid);
        Res_Free(itemRes);
        if (!ok && S()) S()->LogError("ERROR: Actor Not Created: %s\n", base.c_str());
        return nullptr;
    }
    const float scale = misc_Scale();
    const bool sprite = actor->repKind == ACTOR_REP_SPRITE && actor->repInstance;
    // Finite HEIGHT and RADIUS keys win, then a size the constructor set, then the sprite's
    // extent, and last these defaults. At a scale of 0.5 an actor with none of those gets height 3
    // and radius 1.5, while a HEIGHT of 4 gives 2.
    float costumeHeight = 6.0f * scale, costumeRadius = 3.0f * scale;
    if (sprite) misc_SpriteSize(actor, &costumeHeight, &costumeRadius);
    if (actor->height == -1.0f) actor->height = costumeHeight;
    if (actor->radius == -1.0f) actor->radius = costumeRadius;
    float value = 0.0f;
    if (Item_GetDataFloat(item, "HEIGHT", &value) == 0 && std::isfinite(value))
        actor->height = value * scale;
    if (Item_GetDataFloat(item, "RADIUS", &value) == 0 && std::isfinite(value))
        actor->radius = value * scale;
    // Builds the sector's line-of-sight data only if it has none yet.
    if ((actor->logicClass & LOGIC_LOGIC) && actor->sector && !actor->sector->paLOS)
        Sector_BuildLOS(actor->sector);
    Res_Free(itemRes);
    return actor;
}

// ---- from costumes and 3D objects ---------------------------------------------------------------

Actor* Misc_CreateWaxActorWithNID(ResHandle costume, Sector* sector, const float position[3],
                                  uint32_t nid)
{
    if (!costume || !sector || !position) return nullptr;
    // The two special values differ: MISC_NO_NID gives an actor without a network id, 0 one with a
    // new local id.
    Actor* actor = nid == MISC_NO_NID ? Actor_New() : Actor_NewWithNID(nid);
    if (!actor) return nullptr;
    actor->acadId = misc_nextSyntheticId++;
    misc_Place(actor, sector, position);
    // The added use belongs to the actor, and misc_AttachSprite gives it back on failure. The
    // caller's own use is untouched.
    if (!misc_AttachSprite(actor, Res_AddRef(WAX_TYPE, costume)))
    {
        // misc_Delete takes only 0 as local, so MISC_NO_NID is mapped to it to avoid the quiet
        // delete.
        misc_Delete(actor, nid == MISC_NO_NID ? 0 : nid);
        return nullptr;
    }
    misc_SpriteSize(actor, &actor->height, &actor->radius);
    return actor;
}

Actor* Misc_CreateWaxActorScaled(ResHandle costume, Sector* sector, const float position[3],
                                 float scale)
{
    Actor* actor = Misc_CreateWaxActorWithNID(costume, sector, position, MISC_NO_NID);
    if (!actor) return nullptr;
    // Scales picture and extent together: a height of 6 at scale 0.5 becomes 3.
    if (scale != 1.0f)
    {
        actor->repScaleX *= scale;
        actor->repScaleY *= scale;
        actor->height *= scale;
        actor->radius = std::fabs(actor->radius) * scale;
    }
    actor->flags |= ACTOR_NO_COLLIDE | ACTOR_FLAGS_DIRTY;
    if (actor->repInstance)
    {
        Actor_SetChor(actor, 0);
        Wax_SetLogic(static_cast<WaxInstance*>(actor->repInstance), actor, "Actor_Dispatch");
    }
    return actor;
}

Actor* Misc_CreateWaxActor(ResHandle costume, Sector* sector, const float position[3])
{
    return Misc_CreateWaxActorScaled(costume, sector, position, 1.0f);
}

Actor* Misc_Create3DActorWithNID(ResHandle model, Sector* sector, const float position[3],
                                 uint32_t nid)
{
    if (!model || !sector || !position) return nullptr;
    Actor* actor = Actor_NewWithNID(nid);
    if (!actor) return nullptr;
    actor->acadId = misc_nextSyntheticId++;
    misc_Place(actor, sector, position);
    // The model is not measured; it gets the same 6 by 3 default as the item path.
    actor->height = 6.0f * misc_Scale();
    actor->radius = 3.0f * misc_Scale();
    const ResHandle own = Res_AddRef(OBJ3DO_TYPE, model);
    Obj3DOInstance* instance = own ? Obj3DO_CreateInstance(own) : nullptr;
    if (!instance)
    {
        if (own) Res_Free(own);
        misc_Delete(actor, nid);
        return nullptr;
    }
    actor->repResource = own;
    actor->repInstance = instance;
    actor->repKind = ACTOR_REP_3DO;
    return actor;
}

Actor* Misc_Create3DActor(ResHandle model, Sector* sector, const float position[3])
{
    return Misc_Create3DActorWithNID(model, sector, position, 0);
}

// ---- corpses ------------------------------------------------------------------------------------

int Misc_NextCorpseSlot(void)
{
    // An empty slot is preferred; otherwise a corpse out of the local player's sight is deleted to
    // make room. A slot returned from here is empty, so the caller can simply store its actor in
    // it.
    const int n = misc_SlotCount();
    // The last slot may lie beyond the smaller network ring: 22 with 15 slots becomes 7.
    const int last = misc_lastCorpse % n;
    for (int i = 0; i < n; ++i)
    {
        const int slot = (last + i) % n;
        if (!misc_corpses[slot]) return misc_TakeSlot(slot);
    }
    Actor* player = Player_GetActor(LocalPlayer);
    // Starting at 1 spares the slot handed out last. With 30 slots and last at 12, the order is 13
    // to 29, then 0 to 11.
    for (int i = 1; i < n; ++i)
    {
        const int slot = (last + i) % n;
        Actor* corpse = misc_corpses[slot];
        // Without a local player nothing counts as seen, and the first candidate goes.
        const bool seen = player && Collide_CanSee(corpse, player);
        if (seen) continue;
        // Emptied before the delete, so the ring does not keep a pointer to a deleted actor.
        misc_corpses[slot] = nullptr;
        Actor_ClearLogic(corpse);
        Actor_Delete(corpse);
        return misc_TakeSlot(slot);
    }
    return -1;
}

void Misc_CreateCorpse(const char* costume, uint32_t chor, Sector* sector, const float position[3])
{
    if (!costume || !sector || !position || strlen(costume) > MISC_NAME_LIMIT) return;
    // A peer names the costume (CreateCorpse): only a plain file name reaches the resource search.
    if (strpbrk(costume, "/\\:") || strstr(costume, "..")) return;
    const int slot = Misc_NextCorpseSlot();
    if (slot < 0) return;
    const ResHandle resource = Res_Alloc(WAX_TYPE, costume);
    if (!resource) return;
    Actor* actor = Actor_New();
    if (!actor)
    {
        Res_Free(resource);
        return;
    }
    Actor_SetSector(actor, sector);
    actor->x = position[0];
    actor->y = position[1];
    actor->z = position[2];
    actor->height = 1.0f;
    actor->radius = 1.0f;
    actor->flags |= ACTOR_DEAD | ACTOR_FLAGS_DIRTY;
    // The actor takes over the use from Res_Alloc. If no sprite instance can be made, the corpse
    // still fills its slot but lacks ACTOR_VISIBLE.
    actor->repResource = resource;
    if (WaxInstance* instance = Wax_CreateInstance(resource))
    {
        actor->repInstance = instance;
        actor->repKind = ACTOR_REP_SPRITE;
        actor->flags |= ACTOR_VISIBLE;
        Wax_SetChor(instance, static_cast<int32_t>(chor));
        // The corpse shows the end of its death animation at once.
        wax_NextFrame(instance, 20, S() ? S()->Now() : 0);
    }
    misc_corpses[slot] = actor;
    // The slot number goes along as logic data, which misc_CorpseDispatch uses to find the entry
    // to clear.
    Actor_SetLogic(actor, MISC_CORPSE_LOGIC, static_cast<uintptr_t>(slot));
    // Assigned rather than or-ed, and after Actor_SetLogic, so LOGIC_CORPSE is the whole class.
    actor->logicClass = LOGIC_CORPSE;
    actor->flags |= ACTOR_NO_COLLIDE | ACTOR_AUTO_VELOCITY | ACTOR_FLAGS_DIRTY;
}

void Misc_CreateCorpseFromActor(Actor* actor)
{
    if (!actor || !actor->repResource || !actor->sector) return;
    char name[MISC_CORPSE_NAME + 1] = {};
    if (!Res_GetName(actor->repResource, name, sizeof name)) return;
    int32_t chor = 0;
    // Anything but a sprite falls back to chor 0, and so does a negative value, since the
    // parameter is unsigned.
    if (actor->repKind == ACTOR_REP_SPRITE && actor->repInstance)
        chor = Wax_GetChor(static_cast<WaxInstance*>(actor->repInstance));
    const float position[3] = {actor->x, actor->y, actor->z};
    // The costume is passed by name, so the corpse acquires its own use and does not depend on the
    // original actor's.
    Misc_CreateCorpse(name, static_cast<uint32_t>(chor < 0 ? 0 : chor), actor->sector, position);
}

CmmWord misc_CorpseDispatch(int argc, CmmWord* argv)
{
    if (argc < 2 || !argv) return 0;
    Actor* actor = reinterpret_cast<Actor*>(argv[0]);
    if (!actor) return 0;
    switch (argv[1])
    {
        case ACTOR_MSG_DELETE:
        {
            // Only the slot that still holds this corpse is emptied.
            const uintptr_t slot = actor->logicData;
            if (slot < MISC_CORPSE_SLOTS && misc_corpses[slot] == actor)
                misc_corpses[slot] = nullptr;
            Actor_ClearLogic(actor);
            break;
        }
        case ACTOR_MSG_RESTORE:
        {
            const int slot = Misc_NextCorpseSlot();
            // With no slot to be had, the restored corpse stays outside the ring. Its old
            // logicData may then name another corpse's slot, which the comparison in the delete
            // case guards against.
            if (slot >= 0)
            {
                actor->logicData = static_cast<uintptr_t>(slot);
                misc_corpses[slot] = actor;
            }
            break;
        }
        default:
            break;
    }
    return 0;
}

Actor* Misc_GetCorpse(int slot)
{
    // Tests against the full array, even when a network game fills only the first 15 slots.
    return slot >= 0 && slot < MISC_CORPSE_SLOTS ? misc_corpses[slot] : nullptr;
}

// ---- step sounds --------------------------------------------------------------------------------

int Misc_PlayStepSound(Sector* sector, Actor* actor, int volume)
{
    // A sector without a floor sound stays silent. The volume is clamped before it is narrowed to
    // a byte, where 300 would wrap to 44; it becomes 127, and -5 becomes 0.
    if (sector && sector->pFloorSound)
        Misc_PlaySoundAtActor(sector->pFloorSound, actor, 32,
                              static_cast<uint8_t>(volume < 0     ? 0
                                                   : volume > 127 ? 127
                                                                  : volume),
                              MISC_SOUND_LOCAL);
    return 0;
}
