/*
 * Turns item resources into carried inventory objects and ground pickups, hands pickups to the
 * local player, and writes and reads both for saves. A carried object is an InvItem behind a
 * memory handle. It is filled from the item's data keys, capped by its maximum count, and given up
 * through its own logic before its resources are released. A ground pickup is a block of entries
 * that tops up objects already held or creates new ones through the player code. Saving and
 * restoring share one field order, and the stream function is parked in inv_io because the costume
 * and sound callbacks have no parameter for it. Handles are locked only around each access, so
 * strings needed later are copied out first.
 */
#include "win/src/gameplay/inv.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmm/src/cmmeng.h"
#include "contracts/bytes.h"
#include "util/src/shellstate.h"
#include "util/src/module.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/misc.h"
#include "win/src/content/obj3do.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/content/trigger.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/weapon.h"

namespace
{
ModuleLife inv_life{"Inv", "Inv"};
InvLink inv_link{};
// While non-zero, Inv_MakePickup puts new pickups at the local player's position and leaves them
// disarmed.
int inv_dropMode = 0;

SystemServices* Sv()
{
    return inv_life.services;
}

// The pointer is used only until the matching Unlock, so each path out of a function has to
// release what it locked.
template <typename T> T* Lock(MHANDLE h)
{
    return static_cast<T*>(Sv()->HandleLock(h));
}
void Unlock(MHANDLE h)
{
    Sv()->HandleUnlock(h);
}

// The stream of the save in progress, for the readers and writers that take the one-way forms.
DbIoFunc inv_io = nullptr;
// Valid only after inv_io has been set by the save or restore in progress. The const is dropped
// because the one stream function serves both directions.
int inv_Write(const void* data, uint32_t bytes)
{
    return inv_io(const_cast<void*>(data), bytes);
}
int inv_Read(void* data, uint32_t bytes)
{
    return inv_io(data, bytes);
}
int inv_WaxIo(void* data, uint32_t bytes)
{
    return inv_io(data, bytes);
}

// Works both ways: the value goes out through an unsigned copy and is stored back afterwards,
// which changes nothing on a save. For example -1 travels as 65535 and comes back as -1.
int inv_IoI16(DbIoFunc io, int16_t* value)
{
    uint16_t u = static_cast<uint16_t>(*value);
    const int error = DB_IoU16(io, &u);
    *value = static_cast<int16_t>(u);
    return error;
}

// "<name>" with its extension replaced by `extension` (the name is cut to fit).
void inv_WithExtension(char* out, size_t size, const char* name, const char* extension)
{
    char base[INV_NAME_FIELD];
    snprintf(base, sizeof base, "%s", name);
    char* dot = strrchr(base, '.');
    if (dot) *dot = '\0';
    snprintf(out, size, "%s%s", base, extension);
}

// Gives null when the key is absent or its value is empty, which callers treat as having no sound.
// The extension in the data is replaced, so "ding.voc" registers "ding.wav".
DigiSound* inv_RegisterSound(MHANDLE item, const char* key, uint8_t soundClass)
{
    char name[INV_NAME_FIELD];
    if (Item_GetDataStr(item, key, name, sizeof name) != 0 || !name[0]) return nullptr;
    char file[INV_NAME_FIELD + 8];
    inv_WithExtension(file, sizeof file, name, ".wav");
    return Sound_RegisterDigi(file, ITEM_TYPE_WAVD, soundClass);
}

// A missing key leaves *out alone, so a default set beforehand survives.
void inv_ReadInt(MHANDLE item, const char* key, int32_t* out)
{
    int32_t v = 0;
    if (Item_GetDataInt(item, key, &v) == 0) *out = v;
}

bool inv_IsLocal(PlayerRecord* player)
{
    return player == LocalPlayer;
}

void inv_Stat(int index, int32_t amount)
{
    // An index outside the table is dropped silently.
    if (index >= 0 && index < MAIN_STATS) LevelStats[index] += amount;
}

constexpr int INV_STAT_OBJECTS = 6;
constexpr int INV_STAT_GOLD = 12;
} // namespace

void Inv_SetLink(const InvLink* link)
{
    // The link is copied, so the caller's structure need not outlive the call. Null clears every
    // callback, and users test a callback before calling it.
    inv_link = link ? *link : InvLink{};
}

InvLink* Inv_GetLink(void)
{
    return &inv_link;
}

SystemServices* Inv_GetServices(void)
{
    return inv_life.services;
}

void Inv_PlaySound(DigiSound* sound, Actor* actor, uint8_t priority, uint8_t volume, uint32_t flags)
{
    if (!sound) return;
    Misc_PlaySoundAtActor(sound, actor, priority, volume, flags);
}

// ---- lifecycle ----------------------------------------------------------------------------------

int Inv_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    // A second initialization is refused before the module record is touched, so the first one
    // stays in force.
    if (inv_life.initialised)
    {
        services->LogStatus("Initialize: Inv System ");
        services->LogStatus("(Fail)\n");
        services->LogError("Inv_SysInitialize: Attempt to reinitialize Inv system\n");
        return 1;
    }
    const ModuleDesc entries{Inv_SysInitialize, Inv_SysTerminate, Inv_SysStartup, Inv_SysShutdown,
                             Inv_SysSave,       Inv_SysRestore,   nullptr,        nullptr};
    return ModuleLife_Initialize(inv_life, services, desc, entries);
}

void Inv_SysTerminate(void)
{
    ModuleLife_Terminate(inv_life);
}

int Inv_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(inv_life)) return 1;
    // A drop mode left on by an earlier session would disarm the pickups made from now on.
    inv_dropMode = 0;
    Inv_RegisterLogics();
    return ModuleLife_EndStartup(inv_life, true);
}

void Inv_SysShutdown(void)
{
    ModuleLife_Shutdown(inv_life);
}

// Writes only a 12-byte block: the tag and two words of 1. The objects themselves go through
// Inv_SaveItem and Inv_SavePickup.
int Inv_SysSave(SysWriteFunc write)
{
    Sv()->LogStatus("Saving: Inv System");
    uint8_t b[12];
    memcpy(b, "InvB", 4);
    Bytes_PutU32(b + 4, 1);
    Bytes_PutU32(b + 8, 1);
    const int error = write(b, sizeof b);
    Sv()->LogStatus(error ? "(Fail)\n" : "(Success)\n");
    return error ? 1 : 0;
}

int Inv_SysRestore(SysReadFunc read)
{
    Sv()->LogStatus("Restoring: Inv System ");
    uint8_t b[12];
    // The tag and both words must match exactly what Inv_SysSave wrote. The short-circuit keeps
    // the buffer from being examined when the read failed.
    const bool ok = read(b, sizeof b) == 0 && memcmp(b, "InvB", 4) == 0 &&
                    Bytes_GetU32(b + 4) == 1 && Bytes_GetU32(b + 8) == 1;
    Sv()->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}

// ---- objects ------------------------------------------------------------------------------------

uint32_t Inv_ClassCode(const char* text)
{
    // The first character ends up in the highest byte and short text is padded with zeros: "GBAR"
    // gives 0x47424152, "AB" gives 0x41420000. Null or empty text gives 0. Case is kept, so "gbar"
    // is a different class.
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i)
    {
        const uint8_t c = text && text[0] ? static_cast<uint8_t>(*text++) : 0;
        code = (code << 8) | c;
        if (!c) text = nullptr;
    }
    return code;
}

int Inv_SameName(const char* a, const char* b)
{
    // Case is ignored and only the first INV_NAME_FIELD - 1 characters count, which is as much as
    // a name field can hold. A null never matches, not even another null.
    return a && b && strncasecmp(a, b, INV_NAME_FIELD - 1) == 0 ? 1 : 0;
}

// Fills a record from the item's resource, setting defaults first and letting data keys override
// them. The record must come in cleared, because the instance is tested even when no costume could
// be loaded and absent keys leave their fields as they were.
int Inv_InitItem(MHANDLE item, InvItem* r)
{
    if (!item || !r) return 1;
    auto* block = Lock<ItemBlock>(item);
    if (!block)
    {
        Unlock(item);
        return 1;
    }
    snprintf(r->name, sizeof r->name, "%s", block->name);
    // The animation name is copied because it is needed after the block is unlocked.
    char anim[INV_NAME_FIELD];
    snprintf(anim, sizeof anim, "%s", block->animation);
    snprintf(r->logicName, sizeof r->logicName, "%s", block->function);
    Unlock(item);
    // Stands unless MAX_COUNT is given, so an item without that key is held one at a time.
    r->maxCount = 1;
    if (anim[0])
    {
        char file[INV_NAME_FIELD + 8];
        inv_WithExtension(file, sizeof file, anim, ".nwx");
        r->costume = Res_Alloc(WAX_TYPE, file);
        if (r->costume) r->instance = Wax_CreateInstance(r->costume);
        // A costume that fails to load is logged and released, but does not fail the item: it
        // carries on without an instance and is hidden by the next step.
        if (!r->instance)
        {
            Sv()->LogError("Player_PickupItem: Can't load item's costume <%s>.\n", file);
            if (r->costume) Res_Free(r->costume);
            r->costume = 0;
        }
    }
    // The default follows from the costume: nothing to draw means not shown. A NO_SHOW key read
    // further down has the last word.
    r->noShow = r->instance ? 0 : 1;
    if (r->instance) Wax_SetLogic(r->instance, item, r->logicName);
    Item_GetDataStr(item, "GROUND_ITEM", r->groundItem, sizeof r->groundItem);
    // The ground item is kept without its extension, cut at the last dot.
    char* dot = strrchr(r->groundItem, '.');
    if (dot) *dot = '\0';
    char cls[INV_NAME_FIELD];
    if (Item_GetDataStr(item, "ITEM_CLASS", cls, sizeof cls) == 0)
        r->itemClass = Inv_ClassCode(cls);
    r->useSound = inv_RegisterSound(item, "SND_USE_S", 0);
    r->failSound = inv_RegisterSound(item, "SND_USE_F", 0);
    inv_ReadInt(item, "USE_ID", &r->useId);
    inv_ReadInt(item, "COUNT", &r->count);
    inv_ReadInt(item, "MAX_COUNT", &r->maxCount);
    int32_t v = 0;
    // Only the low 16 bits are kept, and the sign is extended: 0x8000 in the data becomes -32768
    // in the record.
    if (Item_GetDataInt(item, "FLAGS", &v) == 0) r->flags = static_cast<int16_t>(v);
    if (Item_GetDataInt(item, "NO_SHOW", &v) == 0) r->noShow = v ? 1 : 0;
    if (Item_GetDataInt(item, "NO_DROP", &v) == 0) r->noDrop = v ? 1 : 0;
    return 0;
}

// Returns the slot used, or 0 when the player code gave none, in which case no count is changed.
int Inv_AddItem(PlayerRecord* player, const char* name, int slot, int32_t count)
{
    const int at = Player_PickupItem(player, name, slot);
    if (at == 0) return 0;
    MHANDLE h = player->slots[at];
    auto* it = Lock<InvItem>(h);
    // The sum is made in 64 bits so that two large counts cannot overflow before the cap applies.
    // With 40 held, 30 added and a maximum of 50, the result is 50.
    const int64_t sum = int64_t(it->count) + count;
    it->count = static_cast<int32_t>(sum < it->maxCount ? sum : it->maxCount);
    Unlock(h);
    return at;
}

// A null object counts as already freed and returns 0. The handle is invalid after this call, so
// the caller must clear the slot or pointer that held it.
int Inv_FreeItem(Actor* actor, MHANDLE object)
{
    if (!object) return 0;
    char logic[INV_NAME_FIELD];
    {
        // The name is copied so that the object is not locked here while its logic runs and takes
        // the same handle.
        auto* it = Lock<InvItem>(object);
        snprintf(logic, sizeof logic, "%s", it->logicName);
        Unlock(object);
    }
    // The logic is told first, while costume, instance and sounds still exist. Releasing them
    // earlier would hand it a gutted object.
    if (logic[0]) CmmEng_CallFunc(logic, 3, actor, LOGIC_MSG_DELETE, object);
    auto* it = Lock<InvItem>(object);
    // The instance goes before the costume resource it was created from.
    if (it->instance) Wax_FreeInstance(it->instance);
    if (it->costume) Res_Free(it->costume);
    if (it->useSound) Sound_UnregisterDigi(it->useSound);
    if (it->failSound) Sound_UnregisterDigi(it->failSound);
    *it = InvItem{};
    it->maxCount = 1;
    Unlock(object);
    Sv()->HandleFree(object);
    return 0;
}

namespace
{
// The object's fields in stream order; the same code reads and writes.
// The size of an object's block: the weapon record's for a weapon, an item's for the others.
uint32_t inv_BlockSize(const char* logic)
{
    // A record size of 0 is the answer for a logic that is not a weapon.
    const uint32_t weapon = Weapon_RecordSize(logic);
    return weapon ? weapon : uint32_t(sizeof(InvItem));
}

// One routine for both directions, so the field order cannot drift between save and restore. The
// handle is a reference because restoring a weapon may replace the block; the caller must use the
// handle it holds afterwards.
int inv_IoItem(DbIoFunc io, MHANDLE& h, bool saving)
{
    auto* it = Lock<InvItem>(h);
    // Fields are moved through a local copy, so the handle is not locked during stream calls.
    InvItem copy = *it;
    Unlock(h);
    int error = 0;
    uint32_t size = saving ? inv_BlockSize(copy.logicName) : 0;
    error |= DB_IoU32(io, &size);
    error |= DB_IoU32(io, &copy.itemClass);
    error |= DB_IoString(io, copy.name, sizeof copy.name);
    error |= DB_IoString(io, copy.groundItem, sizeof copy.groundItem);
    error |= DB_IoString(io, copy.logicName, sizeof copy.logicName);
    error |= DB_IoU8(io, &copy.noShow);
    error |= DB_IoU8(io, &copy.noDrop);
    char costume[260] = "";
    // A resource handle means nothing in a later session, so the costume travels by name. An empty
    // name stands for no costume.
    if (saving && copy.costume) Res_GetName(copy.costume, costume, sizeof costume);
    char name[256];
    snprintf(name, sizeof name, "%.255s", costume);
    error |= DB_IoString(io, name, sizeof name);
    if (error) return 1;
    // The record names the logic its object is called through. Another form (a ground form, an
    // actor's logic) would take the holder's actor and its data for its own: refused. A name
    // nothing answers to is kept, as calls to it do nothing.
    if (!saving && copy.logicName[0] && !Inv_IsCarriedLogic(copy.logicName) &&
        !Weapon_RecordSize(copy.logicName) && CmmEng_FindSymbol(copy.logicName))
    {
        Sv()->LogError("Inv_RestoreItem: an object with the logic <%s> refused\n", copy.logicName);
        return 1;
    }
    // A weapon keeps its record in the object's block: it gets a weapon record's block, and a
    // saved size that is not that record's is refused.
    if (!saving)
    {
        // For a plain item the need equals sizeof(InvItem), so the saved size is not checked and
        // the first block is kept.
        const uint32_t need = inv_BlockSize(copy.logicName);
        if (need > sizeof(InvItem) && size != need)
        {
            Sv()->LogError("Inv_RestoreItem: an object of %u bytes for <%s> refused\n", size,
                           copy.logicName);
            return 1;
        }
        if (need > sizeof(InvItem))
        {
            // The allocation comes before the old block is given up, so on failure h is still the
            // caller's to free.
            MHANDLE bigger = Sv()->HandleAlloc(need);
            if (!bigger) return 1;
            // The weapon's fields beyond the InvItem part start at zero; the copy below covers
            // only the common part.
            memset(Sv()->HandleLock(bigger), 0, need);
            Sv()->HandleUnlock(bigger);
            auto* fresh = Lock<InvItem>(bigger);
            *fresh = *Lock<InvItem>(h);
            Unlock(h);
            Unlock(bigger);
            Sv()->HandleFree(h);
            h = bigger;
        }
    }
    // Must be set before the costume and sound calls, whose callbacks reach the stream only
    // through this variable.
    inv_io = io;
    if (saving)
        error |= Wax_SaveInstance(inv_WaxIo, copy.instance);
    else
    {
        copy.costume = name[0] ? Res_Alloc(WAX_TYPE, name) : 0;
        copy.instance = nullptr;
        copy.useSound = copy.failSound = copy.useSound2 = nullptr;
        // Kept in the record at once, so a failure further on frees what was made.
        it = Lock<InvItem>(h);
        it->costume = copy.costume;
        Unlock(h);
        WaxInstance* instance = nullptr;
        error |= Wax_RestoreInstance(inv_WaxIo, &instance);
        // Done after any change of block, so the instance is given the final handle and not one
        // already freed.
        if (instance) Wax_SetLogic(instance, h, copy.logicName);
        copy.instance = instance;
        it = Lock<InvItem>(h);
        it->instance = instance;
        Unlock(h);
    }
    if (error) return 1;
    if (saving)
    {
        error |= Sound_SaveDigi(inv_Write, copy.useSound);
        error |= Sound_SaveDigi(inv_Write, copy.failSound);
    }
    else
    {
        error |= Sound_RestoreDigi(inv_Read, &copy.useSound);
        // Skipped after a failure, since the stream position can no longer be relied on.
        if (!error) error |= Sound_RestoreDigi(inv_Read, &copy.failSound);
    }
    // The signed fields pass through unsigned words for the stream and are converted back below.
    // On a save this restores the same values.
    uint32_t words[4] = {uint32_t(copy.flags), uint32_t(copy.count), uint32_t(copy.maxCount),
                         uint32_t(copy.useId)};
    for (uint32_t& w : words) error |= DB_IoU32(io, &w);
    copy.flags = int32_t(words[0]);
    copy.count = int32_t(words[1]);
    copy.maxCount = int32_t(words[2]);
    copy.useId = int32_t(words[3]);
    // The copy is stored before the error is tested, so sounds registered by a failed restore
    // reach the record and Inv_RestoreItem can unregister them.
    it = Lock<InvItem>(h);
    if (!saving) *it = copy;
    Unlock(h);
    if (error) return 1;
    // The logic adds its own fields; logics without any answer "not handled".
    // A weapon's record that cannot be written or read fails the object.
    if (copy.logicName[0])
    {
        // Called last, because on a restore the logic needs the common fields already in the
        // block. A non-zero answer is fatal only for a weapon.
        const CmmWord r = CmmEng_CallFunc(copy.logicName, 4, 0,
                                          saving ? LOGIC_MSG_SAVE : LOGIC_MSG_RESTORE, h, io);
        if (r != 0 && Weapon_RecordSize(copy.logicName)) return 1;
    }
    return 0;
}
} // namespace

int Inv_SaveItem(DbIoFunc io, MHANDLE object)
{
    if (!io || !object) return 1;
    return inv_IoItem(io, object, true);
}

int Inv_RestoreItem(DbIoFunc io, MHANDLE* out)
{
    if (out) *out = nullptr;
    if (!io || !out) return 1;
    // Starts with a plain item's block, as the logic name that decides the real size is still in
    // the stream. inv_IoItem swaps it for a larger one if needed.
    MHANDLE h = Sv()->HandleAlloc(sizeof(InvItem));
    if (!h) return 1;
    auto* it = Lock<InvItem>(h);
    *it = InvItem{};
    it->maxCount = 1;
    Unlock(h);
    if (inv_IoItem(io, h, false) != 0)
    {
        // A logic-less free: the object's logic never saw it made.
        it = Lock<InvItem>(h);
        if (it->instance) Wax_FreeInstance(it->instance);
        if (it->costume) Res_Free(it->costume);
        if (it->useSound) Sound_UnregisterDigi(it->useSound);
        if (it->failSound) Sound_UnregisterDigi(it->failSound);
        if (it->useSound2) Sound_UnregisterDigi(it->useSound2);
        Unlock(h);
        // h may be the replacement block by now; the original was freed during the swap.
        Sv()->HandleFree(h);
        return 1;
    }
    *out = h;
    return 0;
}

// ---- ground actors and pickups -----------------------------------------------------------------

int Inv_LoadGroundCostume(Actor* actor, MHANDLE item)
{
    if (!actor || !item) return 1;
    auto* block = Lock<ItemBlock>(item);
    char anim[ITEM_NAME_FIELD];
    snprintf(anim, sizeof anim, "%s", block ? block->animation : "");
    Unlock(item);
    // An item without an animation is valid: it succeeds and leaves the actor's representation
    // untouched.
    if (!anim[0]) return 0;
    const size_t n = strlen(anim);
    // Compares the last three characters, so "crate.3do" loads as an object and "crate.nwx" as a
    // sprite. At least four characters are required, so a bare "3do" is treated as a sprite name.
    const bool object = n >= 4 && strcasecmp(anim + n - 3, "3do") == 0;
    const ResHandle res = Res_Alloc(object ? OBJ3DO_TYPE : WAX_TYPE, anim);
    if (!res)
    {
        Sv()->LogError("Logic: unable to load costume: <%s>\n", anim);
        return 1;
    }
    void* instance = object ? static_cast<void*>(Obj3DO_CreateInstance(res))
                            : static_cast<void*>(Wax_CreateInstance(res));
    if (!instance)
    {
        Res_Free(res);
        Sv()->LogError("Logic: unable to load costume: <%s>\n", anim);
        return 1;
    }
    // The actor is changed only once both resource and instance exist, so a failed load leaves it
    // as it was.
    actor->repResource = res;
    actor->repInstance = instance;
    actor->logicClass = LOGIC_ITEM;
    if (object)
    {
        actor->repKind = ACTOR_REP_3DO;
        // An object is stood on the sector's floor; a sprite keeps its height.
        if (actor->sector) actor->y = actor->sector->floorY;
    }
    else
    {
        actor->repKind = ACTOR_REP_SPRITE;
        float halfWidth = 0.0f, height = 0.0f;
        // The sprite's extent becomes the actor's size. If it cannot be had, the existing radius
        // and height stay.
        if (Wax_GetExtent(static_cast<WaxInstance*>(instance), &halfWidth, &height) == 0)
        {
            actor->radius = halfWidth;
            actor->height = height;
        }
    }
    return 0;
}

namespace
{
GroundPickup* inv_AllocPickup(int n)
{
    // The structure already contains one entry, so only n - 1 are added: 3 entries add room for 2,
    // while 0 and 1 both take the plain size.
    const size_t size = sizeof(GroundPickup) + sizeof(InvPickupEntry) * size_t(n > 1 ? n - 1 : 0);
    auto* p = static_cast<GroundPickup*>(Sv()->Alloc(static_cast<uint32_t>(size)));
    if (!p) return nullptr;
    memset(p, 0, size);
    p->n = static_cast<int16_t>(n);
    // Armed is the normal state; only drop mode clears it.
    p->armed = 1;
    return p;
}

// The first entry uses the bare key and later ones add their index: "COUNT", "COUNT1", "COUNT2".
void inv_EntryKey(char* out, size_t size, const char* key, int k)
{
    if (k == 0)
        snprintf(out, size, "%s", key);
    else
        snprintf(out, size, "%s%d", key, k);
}
} // namespace

int Inv_MakePickup(MHANDLE item, Actor* actor, GroundPickup** out)
{
    if (out) *out = nullptr;
    if (!item || !out) return 1;
    int32_t n = 0;
    char text[INV_NAME_FIELD];
    // Without a count, a lone PICKUP key means one entry and its absence means none. An empty
    // pickup is still built.
    if (Item_GetDataInt(item, "PICKUP_COUNT", &n) != 0)
        n = Item_GetDataStr(item, "PICKUP", text, sizeof text) == 0 ? 1 : 0;
    // The count sizes the block: a value no item file can mean is damage.
    if (n < 0 || n > INV_MAX_PICKUPS)
    {
        Sv()->LogError("Inv_MakePickup: bad PICKUP_COUNT %d\n", n);
        return 1;
    }
    GroundPickup* p = inv_AllocPickup(n);
    if (!p) return 1;
    const uint32_t type = GameType;
    const bool single = type != 4 && type != 5 && type != 6;
    const int difficulty = Shell_DifficultyLevel();
    for (int k = 0; k < n; ++k)
    {
        InvPickupEntry& e = p->entries[k];
        char key[32];
        inv_EntryKey(key, sizeof key, "PICKUP", k);
        Item_GetDataStr(item, key, text, sizeof text);
        snprintf(e.name, sizeof e.name, "%s", text);
        int32_t v = 0;
        inv_EntryKey(key, sizeof key, "COUNT", k);
        Item_GetDataInt(item, key, &v);
        // A missing or zero count means one.
        if (v == 0) v = 1;
        // Halved outside game types 4, 5 and 6 at difficulty 2, but never down to nothing: 25
        // becomes 12, and 1 stays 1.
        if (single && difficulty == 2 && strcasecmp(e.name, "icart") == 0)
        {
            v /= 2;
            if (v == 0) v = 1;
        }
        e.count = static_cast<int16_t>(v);
        inv_EntryKey(key, sizeof key, "PICKUP_MSG", k);
        // No message key means no message (message 0 is a real text).
        e.message = Item_GetDataInt(item, key, &v) == 0 ? static_cast<int16_t>(v) : int16_t(-1);
        inv_EntryKey(key, sizeof key, "SLOT", k);
        // v still holds the message number here. Clearing it makes a missing SLOT key read as 0.
        v = 0;
        Item_GetDataInt(item, key, &v);
        e.slot = static_cast<int16_t>(v);
    }
    p->sound = inv_RegisterSound(item, "PICKUP_SOUND", 0x40);
    int32_t flags = 0;
    Item_GetDataInt(item, "FLAGS", &flags);
    p->flags = static_cast<int16_t>(flags);
    PlayerRecord* local = static_cast<PlayerRecord*>(LocalPlayer);
    // A dropped pickup lies where the player stands and would be taken back at once if armed. Its
    // position is recorded so that Inv_RearmPickup can tell when the player has moved off.
    if (inv_dropMode && local && local->actor)
    {
        p->x = local->actor->x;
        p->y = local->actor->y;
        p->z = local->actor->z;
        p->armed = 0;
    }
    else if (actor)
    {
        p->x = actor->x;
        p->y = actor->y;
        p->z = actor->z;
    }
    if (actor)
    {
        actor->logicClass |= LOGIC_ITEM;
        // The logic flag is on exactly while the pickup is disarmed. Inv_RearmPickup keeps the
        // same rule.
        if (p->armed)
            actor->flags &= ~ACTOR_LOGIC_ON;
        else
            actor->flags |= ACTOR_LOGIC_ON;
        actor->flags |= ACTOR_FLAGS_DIRTY;
    }
    *out = p;
    return 0;
}

// Returns 1 if at least one entry was taken, otherwise 0. The pickup is neither freed nor disarmed
// here, so that is left to the caller.
int Inv_GivePickup(PlayerRecord* player, GroundPickup* pickup, int flag)
{
    if (!player || !pickup || !flag || !pickup->armed || !inv_IsLocal(player)) return 0;
    const uint32_t type = GameType;
    const bool network = type == 4 || type == 5;
    bool anything = false;
    for (int k = 0; k < pickup->n; ++k)
    {
        const InvPickupEntry& e = pickup->entries[k];
        // Indexed directly by slot 1 to 9; index 0 is unused, as slot 0 means none.
        bool reload[10] = {};
        bool taken = false;
        int slot = Player_FindItem(player, e.name);
        if (slot == 0)
        {
            slot = Player_PickupItem(player, e.name, e.slot);
            if (slot != 0)
            {
                if (slot <= 9) reload[slot] = true;
                auto* it = Lock<InvItem>(player->slots[slot]);
                // A newly made object has its count set, not added to, so the count it was created
                // with is replaced.
                it->count = e.count < it->maxCount ? e.count : it->maxCount;
                Unlock(player->slots[slot]);
                taken = true;
            }
        }
        else
        {
            auto* it = Lock<InvItem>(player->slots[slot]);
            // Armour is raised to the better value rather than summed: 50 held and 100 found gives
            // 100, while 80 held and 50 found stays 80. It counts as taken either way.
            if (it->itemClass == INV_CLASS_ARMR)
            {
                if (it->count < e.count)
                    it->count = e.count < it->maxCount ? e.count : it->maxCount;
                taken = true;
            }
            else if (it->count < it->maxCount)
            {
                const int32_t sum = it->count + e.count;
                // Other items add up to the maximum: 45 held and 10 found with a maximum of 50
                // gives 50. An object already full is not taken.
                it->count = sum < it->maxCount ? sum : it->maxCount;
                taken = true;
            }
            Unlock(player->slots[slot]);
        }
        // In game types 4 and 5 an entry meant for slots 1 to 9 counts as taken even if the player
        // is full or got no slot.
        if (network && e.slot >= 1 && e.slot <= 9) taken = true;
        // The slot is tested again because the rule above can mark an entry taken with slot 0, and
        // the code below looks into the slot.
        if (taken && slot != 0)
        {
            // Bit 0 of the flags keeps this pickup out of the level statistics.
            if (!(pickup->flags & 1))
            {
                auto* it = Lock<InvItem>(player->slots[slot]);
                const uint32_t cls = it->itemClass;
                Unlock(player->slots[slot]);
                // A GBAR adds 1 to gold and a GSAK adds 5, yet each is a single object. The three
                // classes excluded at the end add to neither figure.
                if (cls == INV_CLASS_GBAR)
                {
                    inv_Stat(INV_STAT_GOLD, 1);
                    inv_Stat(INV_STAT_OBJECTS, 1);
                }
                else if (cls == INV_CLASS_GSAK)
                {
                    inv_Stat(INV_STAT_GOLD, 5);
                    inv_Stat(INV_STAT_OBJECTS, 1);
                }
                else if (cls != INV_CLASS_DOCU && cls != INV_CLASS_BALL && cls != INV_CLASS_FLAG)
                    inv_Stat(INV_STAT_OBJECTS, 1);
            }
            if (e.message != -1 && inv_link.postInfo) inv_link.postInfo(e.message, e.count, 1);
            Sv()->LogStatus("Picked up <%s>\n", e.name);
        }
        anything |= taken;
        // Reloading waits until the count is set and the handle unlocked, so the weapon code sees
        // the final amount.
        for (int s = 1; s <= 9; ++s)
            if (reload[s] && player->slots[s]) Weapon_ReloadSlot(player, s);
    }
    // Message 18 is posted only for a pickup with no entries, not for one whose entries were all
    // refused.
    if (!anything && pickup->n == 0 && inv_link.postInfo) inv_link.postInfo(18, 0, 0);
    if (anything)
    {
        // One sound covers the whole pickup, however many entries were taken, with the system
        // default when it has none of its own.
        DigiSound* s = pickup->sound;
        if (!s) s = SysDef_GetPickupSound();
        Inv_PlaySound(s, nullptr, 127, 64, MISC_SOUND_LOCAL);
    }
    return anything ? 1 : 0;
}

void Inv_FreePickup(GroundPickup* pickup)
{
    if (!pickup) return;
    if (pickup->sound) Sound_UnregisterDigi(pickup->sound);
    Sv()->Free(pickup);
}

// Writes the entry count, sound, flags and entries in that order. Position and armed state are not
// written, so a restored pickup comes back armed and at zero coordinates.
int Inv_SavePickup(DbIoFunc io, GroundPickup* p)
{
    if (!io || !p) return 1;
    inv_io = io;
    int error = inv_IoI16(io, &p->n);
    error |= Sound_SaveDigi(inv_Write, p->sound);
    error |= inv_IoI16(io, &p->flags);
    for (int k = 0; k < p->n; ++k)
    {
        InvPickupEntry e = p->entries[k];
        char name[INV_NAME_FIELD];
        snprintf(name, sizeof name, "%.32s", e.name);
        error |= DB_IoString(io, name, sizeof name);
        error |= inv_IoI16(io, &e.count);
        error |= inv_IoI16(io, &e.message);
        error |= inv_IoI16(io, &e.slot);
    }
    return error ? 1 : 0;
}

int Inv_RestorePickup(DbIoFunc io, GroundPickup** out)
{
    if (out) *out = nullptr;
    if (!io || !out) return 1;
    inv_io = io;
    int16_t n = 0;
    // The count is checked before it sizes the allocation and drives the loop.
    if (inv_IoI16(io, &n) || n < 0 || n > INV_MAX_PICKUPS) return 1;
    DigiSound* sound = nullptr;
    if (Sound_RestoreDigi(inv_Read, &sound)) return 1;
    GroundPickup* p = inv_AllocPickup(n);
    if (!p)
    {
        // The pickup does not own the sound yet, so it has to be released separately here. Once
        // assigned, Inv_FreePickup takes care of it.
        if (sound) Sound_UnregisterDigi(sound);
        return 1;
    }
    p->sound = sound;
    int error = inv_IoI16(io, &p->flags);
    for (int k = 0; !error && k < n; ++k)
    {
        InvPickupEntry& e = p->entries[k];
        char name[INV_NAME_FIELD] = "";
        error |= DB_IoString(io, name, sizeof name);
        snprintf(e.name, sizeof e.name, "%s", name);
        error |= inv_IoI16(io, &e.count);
        error |= inv_IoI16(io, &e.message);
        error |= inv_IoI16(io, &e.slot);
    }
    if (error)
    {
        Inv_FreePickup(p);
        return 1;
    }
    *out = p;
    return 0;
}

void Inv_RearmPickup(Actor* actor, GroundPickup* p)
{
    if (!p) return;
    PlayerRecord* local = static_cast<PlayerRecord*>(LocalPlayer);
    // Distance is the sum of the x and z offsets, ignoring height: 6 and 5 make 11 and arm it, 6
    // and 4 make exactly 10 and do not. Once armed, a pickup is not disarmed here.
    if (!p->armed && local && local->actor)
        p->armed = std::fabs(local->actor->x - p->x) + std::fabs(local->actor->z - p->z) > 10.0f;
    if (!actor) return;
    if (p->armed)
        actor->flags &= ~ACTOR_LOGIC_ON;
    else
        actor->flags |= ACTOR_LOGIC_ON;
}

void Inv_SetDropMode(int on)
{
    inv_dropMode = on;
}

int Inv_GetDropMode(void)
{
    return inv_dropMode;
}

// Finds what a target name refers to and returns 0 on success. All outputs are cleared first and
// at most one is set, so the caller learns the kind of target from which is non-null.
int Inv_ResolveTarget(const SectorArray* level, const char* name, Sector** sector, Wall** wall,
                      Actor** actor)
{
    if (sector) *sector = nullptr;
    if (wall) *wall = nullptr;
    if (actor) *actor = nullptr;
    if (!name || !name[0] || strcasecmp(name, "SYSTEM") == 0) return 1;
    if (name[0] == '!')
    {
        unsigned id = 0;
        // An actor is written as "!#" and a hexadecimal id, so "!#1F" looks up 31. This form does
        // not need the level.
        if (sscanf(name, "!#%X", &id) != 1) return 1;
        Actor* a = Actor_FindByAcadId(id);
        if (actor) *actor = a;
        return a ? 0 : 1;
    }
    char text[64];
    snprintf(text, sizeof text, "%.63s", name);
    long wallId = -1;
    if (char* at = strstr(text, "(#"))
    {
        // A wall is given in brackets, in hexadecimal after '#' and in decimal without it:
        // "1A(#1F)" and "1A(31)" both name wall 31. The text is cut at the bracket, leaving the
        // sector id.
        wallId = strtol(at + 2, nullptr, 16);
        *at = '\0';
    }
    else if (char* at = strchr(text, '('))
    {
        wallId = strtol(at + 1, nullptr, 10);
        *at = '\0';
    }
    char* end = nullptr;
    // The sector id is read as hexadecimal in both forms, so "1A" is 26 and "10" is 16.
    const unsigned long id = strtoul(text, &end, 16);
    if (end == text || !level) return 1;
    Sector* s = Sector_FindById(level, static_cast<uint32_t>(id));
    if (!s) return 1;
    // Walls are matched by their level id, not their index. If none matches, the sector is
    // returned as a success, so a caller that needs a wall must test the wall output.
    if (wallId >= 0)
        for (int32_t i = 0; i < s->numWalls; ++i)
            if (s->paWalls[i].levelId == static_cast<uint32_t>(wallId))
            {
                if (wall) *wall = &s->paWalls[i];
                return 0;
            }
    if (sector) *sector = s;
    return 0;
}
