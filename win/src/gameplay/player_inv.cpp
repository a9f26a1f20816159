/*
 * Keeps a player's belongings as item handles in the record's slot table and moves them in and out
 * of it. An item enters when its item file is loaded and the logic function named there returns a
 * handle for a slot; it leaves when the slot's logic is told and the handle is freed. The lookups,
 * counts and selection rules between these two ends lock a handle just long enough to read or
 * change its record. The current item and current weapon are slot numbers that must not outlive
 * their slot's contents, so removal clears them first. Weapons share the table with other items
 * but are told apart by class and selected separately.
 */
#include "win/src/gameplay/player_inv.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "util/src/shellstate.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/misc.h"
#include "win/src/content/item.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/weapon.h"
#include "win/src/content/trigger.h"

namespace
{

SystemServices* Sv()
{
    return Inv_GetServices();
}

// The slot's object, locked; null for an empty slot. Every call is paired with pinv_Put.
InvItem* pinv_Get(PlayerRecord* r, int slot)
{
    // Rejecting slot 0, out-of-range numbers and a null record here lets callers pass a failed
    // search result straight in and just test for null. A null result took no lock, so it needs no
    // matching pinv_Put.
    if (!r || slot < 1 || slot > PLAYER_LAST_SLOT || !r->slots[slot]) return nullptr;
    return static_cast<InvItem*>(Sv()->HandleLock(r->slots[slot]));
}
void pinv_Put(PlayerRecord* r, int slot)
{
    Sv()->HandleUnlock(r->slots[slot]);
}

// Weapons are refused because they are chosen through Player_SelectWeapon, and items flagged
// noShow because the player is not meant to land on them. An empty or invalid slot is refused too.
bool pinv_Selectable(PlayerRecord* r, int slot)
{
    InvItem* it = pinv_Get(r, slot);
    if (!it) return false;
    const bool ok = it->itemClass != INV_CLASS_WEAP && !it->noShow;
    pinv_Put(r, slot);
    return ok;
}

// Gives 0 for an empty or invalid slot, so a caller can compare the result with a class without
// checking the slot first.
uint32_t pinv_Class(PlayerRecord* r, int slot)
{
    InvItem* it = pinv_Get(r, slot);
    if (!it) return 0;
    const uint32_t c = it->itemClass;
    pinv_Put(r, slot);
    return c;
}

// The record goes unused: the weapon state being reset is not kept per player.
void pinv_ResetWeapon(PlayerRecord*)
{
    Weapon_ResetState();
}

// The level message of an item file's P_MSG_TO and P_MSG keys.
void pinv_LevelMessage(MHANDLE item, const char* name)
{
    char to[64];
    // An item without P_MSG_TO sends nothing, and that is not an error. Once the key exists, a
    // missing or unknown P_MSG ends in the log line below.
    if (Item_GetDataStr(item, "P_MSG_TO", to, sizeof to) != 0) return;
    SectorArray level{};
    Sector* sector = nullptr;
    Wall* wall = nullptr;
    Actor* actor = nullptr;
    if (DB_GetLevelSectors(&level))
        Inv_ResolveTarget(&level, to, &sector, &wall, &actor);
    else
        Inv_ResolveTarget(nullptr, to, &sector, &wall, &actor);
    char word[32] = "";
    Item_GetDataStr(item, "P_MSG", word, sizeof word);
    int32_t d1 = 0, d2 = 0;
    Item_GetDataInt(item, "P_DATA1", &d1);
    Item_GetDataInt(item, "P_DATA2", &d2);
    // The third column decides how many data words are passed on; the others go out as 0. With
    // P_DATA1 = 3 and P_DATA2 = 7, GOTO_STOP posts 2010 with 3 and 0, while SET_BITS posts 2015
    // with 3 and 7.
    static const struct
    {
        const char* word;
        uint32_t message;
        int data; // 0 none, 1 the first word, 2 both
    } table[] = {{"NEXT_STOP", 2007, 0}, {"PREV_STOP", 2008, 0},  {"GOTO_STOP", 2010, 1},
                 {"USER_MSG", 2021, 1},  {"MASTER_ON", 2013, 0},  {"MASTER_OFF", 2014, 0},
                 {"SET_BITS", 2015, 2},  {"CLEAR_BITS", 2016, 2}, {"TRIGGER", 2006, 0}};
    for (const auto& row : table)
    {
        if (strcasecmp(word, row.word) != 0) continue;
        const uint32_t a = row.data >= 1 ? uint32_t(d1) : 0;
        const uint32_t b = row.data >= 2 ? uint32_t(d2) : 0;
        // The most specific target wins: an actor before a wall, a wall before a sector.
        void* target = actor ? static_cast<void*>(actor)
                             : (wall ? static_cast<void*>(wall) : static_cast<void*>(sector));
        if (target)
            DB_PostEvent(target, nullptr, row.message, 0, a, b);
        else
            Trigger_PostToServer(row.message, a, b); // no target: the host's server queue
        return;
    }
    Sv()->LogError("Player_PickupItem: invalid 'P_MSG' field in itm file for %s.\n", name);
}
} // namespace

int Player_FindItem(PlayerRecord* r, const char* name)
{
    if (!r || !name) return 0;
    for (int s = 1; s <= PLAYER_LAST_SLOT; ++s)
    {
        InvItem* it = pinv_Get(r, s);
        if (!it) continue;
        const bool same = Inv_SameName(it->name, name);
        pinv_Put(r, s);
        if (same) return s;
    }
    return 0;
}

// Returns the slot that holds the item, or 0 on failure. Slot 0 asks for automatic placement, and
// a SLOT key in the item file overrides either choice.
int Player_PickupItem(PlayerRecord* r, const char* name, int slot)
{
    if (!r || !name || !name[0] || (r->stateFlags & PLAYER_DEAD)) return 0;
    // An item already held is not taken twice: its slot is returned, with no level message and no
    // change to its count.
    if (const int held = Player_FindItem(r, name)) return held;
    if (slot < 0 || slot > PLAYER_LAST_SLOT) return 0;
    if (slot == 0)
    {
        // The search takes the lowest empty slot from 11 to 25. Slots 1 to 10 are filled here only
        // through an explicit argument or a SLOT key.
        for (int s = PLAYER_FIRST_FREE_SLOT; s <= PLAYER_LAST_SLOT && slot == 0; ++s)
            if (!r->slots[s]) slot = s;
        if (slot == 0) return 0;
    }
    char file[INV_NAME_FIELD + 8];
    snprintf(file, sizeof file, "%.32s.itm", name);
    MHANDLE item = Item_LoadItem(file);
    if (!item)
    {
        Sv()->LogError("Player_PickupItem: Can't load item <%s>.\n", file);
        return 0;
    }
    int32_t fixed = 0;
    // Item_GetDataInt returns 0 when the key was read, so an item without SLOT keeps the slot
    // chosen above.
    if (Item_GetDataInt(item, "SLOT", &fixed) == 0)
    {
        // A slot outside the table has no place to go.
        if (fixed < 1 || fixed > PLAYER_LAST_SLOT)
        {
            Sv()->LogError("Player_PickupItem: SLOT %d of %s is outside the inventory.\n", fixed,
                           name);
            // From the successful load onwards the item file is held by this function, so each way
            // out has to free it.
            Res_Free(reinterpret_cast<ResHandle>(item));
            return 0;
        }
        slot = fixed;
    }
    pinv_LevelMessage(item, name);
    // The slot's previous occupant goes the ordinary way, told and freed.
    if (r->slots[slot]) Player_RemoveSlot(r, slot);
    char logic[ITEM_NAME_FIELD];
    {
        // The logic name is copied out so that the file's handle is unlocked again before the
        // logic function runs with that same handle.
        auto* block = static_cast<ItemBlock*>(Sv()->HandleLock(item));
        snprintf(logic, sizeof logic, "%s", block ? block->function : "");
        Sv()->HandleUnlock(item);
    }
    // The slot stays empty when the file names no logic or the logic returns 0, and the pickup
    // then reports 0. Otherwise the slot owns the returned handle until Player_RemoveSlot frees
    // it.
    r->slots[slot] = nullptr;
    if (logic[0])
        r->slots[slot] =
            reinterpret_cast<MHANDLE>(CmmEng_CallFunc(logic, 4, r, LOGIC_MSG_CREATE, item, name));
    // The new item becomes current only if nothing valid is selected, so a pickup never changes
    // the player's existing choice.
    if (r->slots[slot] && (r->currentItem == 0 || !r->slots[r->currentItem]) &&
        pinv_Selectable(r, slot))
        r->currentItem = slot;
    Res_Free(reinterpret_cast<ResHandle>(item));
    return r->slots[slot] ? slot : 0;
}

// Returns the slot number of the weapon to start with, but does not select it; a null record gives
// 0. Without a descriptor the fixed set below is given and the answer is 2. With one, the START_
// keys decide.
int Player_GiveStartItems(PlayerRecord* r)
{
    if (!r) return 0;
    // The game settings' default weapons (kind 0) and ammunition (kind 1), null when missing.
    auto item = [](int kind, int n) -> const char*
    { return n >= 1 && n <= 9 ? (kind == 0 ? WeaponNames[n] : AmmoNames[n]) : nullptr; };
    int weapon = 2;
    if (!r->slots[1] && item(0, 1)) Player_PickupItem(r, item(0, 1), 1);
    if (!r->descriptor)
    {
        // The old ammunition stacks go first, so the 30 and 16 units given next are not added on
        // top of what was carried.
        for (int n = 2; n <= 3; ++n)
            if (item(1, n)) Player_RemoveItemByName(r, item(1, n));
        if (item(1, 2)) Inv_AddItem(r, item(1, 2), 0, 30);
        if (item(1, 3)) Inv_AddItem(r, item(1, 3), 0, 16);
        if (!r->slots[2] && item(0, 2)) Player_PickupItem(r, item(0, 2), 2);
        if (!r->slots[3] && item(0, 3)) Player_PickupItem(r, item(0, 3), 3);
    }
    else
    {
        for (int n = 1; n <= 19; ++n)
        {
            char key[32], name[32];
            snprintf(key, sizeof key, "START_ITEM_%d", n);
            // The list ends at the first missing number: with START_ITEM_1, START_ITEM_2 and
            // START_ITEM_4 present, the fourth is not read.
            if (Item_GetDataStr(r->descriptor, key, name, sizeof name) != 0) break;
            snprintf(key, sizeof key, "START_COUNT_%d", n);
            int32_t wanted = 1;
            if (Item_GetDataInt(r->descriptor, key, &wanted) != 0) wanted = 1;
            const int at = Player_FindItem(r, name);
            const int32_t held = at ? Player_GetItemCount(r, at) : 0;
            int32_t loaded = 0;
            // Rounds already loaded in the weapons of slots 1 to 9 count towards the wanted
            // amount, so a full magazine is not handed out a second time.
            for (int s = 1; s <= 9; ++s)
                if (r->slots[s]) loaded += Weapon_LoadedRounds(r, s, name);
            // Items are topped up, never reduced. Wanting 30 with 10 held and 6 loaded, the total
            // of 16 is short, so the old stack is removed and 30 - 6 = 24 are added. With 40 held
            // nothing changes.
            if (held + loaded < wanted)
            {
                if (at)
                {
                    if (r->currentItem == at) Player_DeselectItem(r);
                    if (r->currentWeapon == at) Player_PutAwayWeapon(r);
                    Player_RemoveSlot(r, at);
                }
                Inv_AddItem(r, name, 0, wanted - loaded);
            }
        }
        int32_t w = 1;
        if (Item_GetDataInt(r->descriptor, "START_WEAPON", &w) != 0) w = 1;
        weapon = w;
    }
    // Reloading comes last because the ammunition has to be in the inventory before the weapons
    // can draw on it.
    for (int s = 1; s <= 9; ++s)
        if (r->slots[s]) Weapon_ReloadSlot(r, s);
    return weapon;
}

// Use id 0 means the item has none, so it matches nothing, even though stored items may carry a 0.
int Player_FindItemByUseId(PlayerRecord* r, int32_t useId)
{
    if (!r || useId == 0) return 0;
    for (int s = 1; s <= PLAYER_LAST_SLOT; ++s)
    {
        InvItem* it = pinv_Get(r, s);
        if (!it) continue;
        const bool same = it->useId == useId;
        pinv_Put(r, s);
        if (same) return s;
    }
    return 0;
}

int Player_FindItemSlot(PlayerRecord* r, MHANDLE item)
{
    if (!r || !item) return 0;
    for (int s = 1; s <= PLAYER_LAST_SLOT; ++s)
        if (r->slots[s] == item) return s;
    return 0;
}

// Finds the n-th item of a class in slot order. The countdown happens only on a match, so n = 2
// skips the first one found; an n of 1 or less gives the first.
int Player_FindItemOfClass(PlayerRecord* r, uint32_t itemClass, int n)
{
    if (!r) return 0;
    for (int s = 1; s <= PLAYER_LAST_SLOT; ++s)
        if (r->slots[s] && pinv_Class(r, s) == itemClass && --n <= 0) return s;
    return 0;
}

int32_t Player_GetItemCount(PlayerRecord* r, int slot)
{
    InvItem* it = pinv_Get(r, slot);
    if (!it) return 0;
    const int32_t c = it->count;
    pinv_Put(r, slot);
    return c;
}

// Stores the count as given, without the limit that Player_AddItemCount applies. The result is 1
// even when the slot is empty.
int Player_SetItemCount(PlayerRecord* r, int slot, int32_t count)
{
    InvItem* it = pinv_Get(r, slot);
    if (it)
    {
        it->count = count;
        pinv_Put(r, slot);
    }
    return 1;
}

void Player_AddItemCount(PlayerRecord* r, int slot, int32_t amount)
{
    InvItem* it = pinv_Get(r, slot);
    if (!it) return;
    // The sum is taken in 64 bits so that a large count plus a large amount cannot wrap before it
    // is compared with the maximum. With 90 held, 30 added and a maximum of 100, the count becomes
    // 100.
    const int64_t sum = int64_t(it->count) + amount;
    it->count = static_cast<int32_t>(sum < it->maxCount ? sum : it->maxCount);
    pinv_Put(r, slot);
}

// The logic name is copied and the handle unlocked before the call, so no lock is held while the
// logic runs. A null item or an empty logic name gives 0.
CmmWord Player_CallItemLogic(PlayerRecord* r, MHANDLE item, int32_t message)
{
    if (!item) return 0;
    char logic[INV_NAME_FIELD];
    auto* it = static_cast<InvItem*>(Sv()->HandleLock(item));
    snprintf(logic, sizeof logic, "%s", it->logicName);
    Sv()->HandleUnlock(item);
    if (!logic[0]) return 0;
    return CmmEng_CallFunc(logic, 4, r, message, item, 0);
}

// Order matters here. The selections are cleared first, then the item's logic is told while the
// handle is still valid and still in its slot, and only then is the item freed and the slot
// emptied. Telling the logic after the free would hand it a dead handle.
void Player_RemoveSlot(PlayerRecord* r, int slot)
{
    if (!r || slot < 1 || slot > PLAYER_LAST_SLOT || !r->slots[slot]) return;
    if (r->currentItem == slot) r->currentItem = 0;
    if (r->currentWeapon == slot)
    {
        pinv_ResetWeapon(r);
        r->currentWeapon = 0;
    }
    MHANDLE h = r->slots[slot];
    Player_CallItemLogic(r, h, LOGIC_MSG_INV_REMOVED);
    Inv_FreeItem(r->actor, h);
    r->slots[slot] = nullptr;
}

// Returns 0 when the item was removed and 1 when it was not held, the reverse of the find
// functions, where 0 means nothing was found.
int Player_RemoveItemByName(PlayerRecord* r, const char* name)
{
    const int s = Player_FindItem(r, name);
    if (!s) return 1;
    Player_RemoveSlot(r, s);
    return 0;
}

int Player_RemoveItem(PlayerRecord* r, MHANDLE item)
{
    const int s = Player_FindItemSlot(r, item);
    if (!s) return 1;
    Player_RemoveSlot(r, s);
    return 0;
}

int Player_RemoveItemsOfClass(PlayerRecord* r, uint32_t itemClass)
{
    for (int s = 1; r && s <= PLAYER_LAST_SLOT; ++s)
        if (r->slots[s] && pinv_Class(r, s) == itemClass) Player_RemoveSlot(r, s);
    return 0;
}

void Player_RemoveCurrentItem(PlayerRecord* r)
{
    if (r && r->currentItem) Player_RemoveSlot(r, r->currentItem);
}

int Player_LocalHolds(int32_t useId)
{
    return Player_FindItemByUseId(static_cast<PlayerRecord*>(LocalPlayer), useId) ? 1 : 0;
}

// Needs no check for a missing key: the search then gives slot 0, which the sound lookup answers
// with null. A null local player ends the same way.
DigiSound* Player_LocalItemFailSound(int32_t useId)
{
    auto* player = static_cast<PlayerRecord*>(LocalPlayer);
    return Player_GetItemFailSound(player, Player_FindItemByUseId(player, useId));
}

DigiSound* Player_LocalItemUseSound(int32_t useId)
{
    auto* player = static_cast<PlayerRecord*>(LocalPlayer);
    return Player_GetItemUseSound(player, Player_FindItemByUseId(player, useId));
}

void Player_LocalRemoveCurrentItem(void)
{
    Player_RemoveCurrentItem(static_cast<PlayerRecord*>(LocalPlayer));
}

DigiSound* Player_GetItemUseSound(PlayerRecord* r, int slot)
{
    InvItem* it = pinv_Get(r, slot);
    if (!it) return nullptr;
    DigiSound* s = it->useSound;
    pinv_Put(r, slot);
    return s;
}

DigiSound* Player_GetItemFailSound(PlayerRecord* r, int slot)
{
    InvItem* it = pinv_Get(r, slot);
    if (!it) return nullptr;
    DigiSound* s = it->failSound;
    pinv_Put(r, slot);
    return s;
}

// Returns 0 when a pickup now lies in the world. A NO_DROP item or one without a ground item gives
// 1 and stays in its slot.
int Player_DropItem(PlayerRecord* r, MHANDLE item, int forced, int spread)
{
    const int slot = Player_FindItemSlot(r, item);
    if (!slot) return 1;
    InvItem* it = pinv_Get(r, slot);
    const bool noDrop = it->noDrop != 0;
    // The ground item's name and the count are copied now because the inventory record is freed at
    // the end.
    char ground[INV_NAME_FIELD];
    snprintf(ground, sizeof ground, "%s", it->groundItem);
    const int32_t count = it->count;
    pinv_Put(r, slot);
    if (noDrop)
    {
        // A forced drop, such as the one from Player_DropAllItems, skips the message to the
        // player.
        if (!forced) Misc_PostInfo(1098);
        return 1;
    }
    if (!ground[0]) return 1;
    Actor* made = nullptr;
    if (r->actor && r->actor->sector)
    {
        Sector* s = r->actor->sector;
        float p[3] = {r->actor->x, r->actor->y, r->actor->z};
        // The drop height is pulled 0.1 inside the sector, so the pickup does not start below the
        // floor or above the ceiling. With the floor at 0 and the player at -0.4, it starts at
        // 0.1.
        if (p[1] < s->floorY) p[1] = s->floorY + 0.1f;
        if (p[1] > s->ceilingY) p[1] = s->ceilingY - 0.1f;
        // The sideways shift along x applies only if a sector is found at the shifted point;
        // otherwise the item falls at the player's own position, which is known to have a sector.
        if (spread != 0)
            if (Sector* near = Sector_FindNear(s, p[0] + float(spread), p[1], p[2]))
            {
                p[0] += float(spread);
                s = near;
            }
        made = Misc_CreateActorFromItem(ground, s, p, 0, 0, 0);
    }
    if (made)
        if (GroundPickup* pickup = Inv_GetPickup(made); pickup && pickup->n > 0)
        {
            // The carried count is added to whatever the new pickup's first entry already holds,
            // and the sum is stored in 16 bits.
            pickup->entries[0].count = static_cast<int16_t>(pickup->entries[0].count + count);
            pickup->flags |= 1;
        }
    // From here the item leaves the inventory whether or not an actor was made, so a result of 1
    // does not by itself mean that it is still held.
    Player_RemoveSlot(r, slot);
    return made ? 0 : 1;
}

void Player_DropAllItems(PlayerRecord* r, int drop)
{
    // Offsets that keep items dropped together from landing on one spot. They repeat after seven,
    // so the eighth item gets offset 0 again.
    static const int spreads[] = {0, 1, 2, 3, -3, -2, -1};
    int k = 0;
    for (int s = 1; r && s <= PLAYER_LAST_SLOT; ++s)
    {
        if (!r->slots[s]) continue;
        if (drop)
        {
            MHANDLE h = r->slots[s];
            Player_DropItem(r, h, 1, spreads[k++ % 7]);
            // A kept NO_DROP item stays in its slot.
        }
        else
            Player_RemoveSlot(r, s);
    }
}

int Player_CountItems(PlayerRecord* r)
{
    int n = 0;
    for (int s = 1; r && s <= PLAYER_LAST_SLOT; ++s)
        if (r->slots[s] && pinv_Class(r, s) != INV_CLASS_WEAP) ++n;
    return n;
}

int Player_CountWeapons(PlayerRecord* r)
{
    int n = 0;
    for (int s = 1; r && s <= PLAYER_LAST_SLOT; ++s)
        if (r->slots[s] && pinv_Class(r, s) == INV_CLASS_WEAP) ++n;
    return n;
}

// The search does not wrap round: it gives -1 when no selectable slot lies below, and
// Player_NextItemSlot does the same above. The -1 differs from the 0 that the find functions use
// for nothing.
int Player_PrevItemSlot(PlayerRecord* r, int slot)
{
    for (int s = slot - 1; s >= 1; --s)
        if (pinv_Selectable(r, s)) return s;
    return -1;
}

int Player_NextItemSlot(PlayerRecord* r, int slot)
{
    for (int s = slot + 1; s <= PLAYER_LAST_SLOT; ++s)
        if (s >= 1 && pinv_Selectable(r, s)) return s;
    return -1;
}

int Player_NextWeaponSlot(PlayerRecord* r, int slot)
{
    for (int s = slot + 1; s <= PLAYER_LAST_SLOT; ++s)
        if (s >= 1 && r->slots[s] && pinv_Class(r, s) == INV_CLASS_WEAP) return s;
    return -1;
}

// Moves only the browse position and leaves the current item alone. At the last selectable item it
// returns 1 and stays where it is.
int Player_BrowseNext(PlayerRecord* r)
{
    if (!r) return 1;
    const int next = Player_NextItemSlot(r, r->browseSlot);
    if (next < 0) return 1;
    r->browseSlot = next;
    return 0;
}

// Returns 0 only when an item became current. Slot 0 clears the selection and still returns 1; a
// refused slot leaves the old selection in place.
int Player_SelectItem(PlayerRecord* r, int slot)
{
    if (!r) return 1;
    if (slot == 0)
    {
        r->currentItem = 0;
        return 1;
    }
    if (!pinv_Selectable(r, slot)) return 1;
    r->currentItem = slot;
    return 0;
}

int Player_DeselectItem(PlayerRecord* r)
{
    if (!r || r->currentItem == 0) return 1;
    r->currentItem = 0;
    return 0;
}

int Player_PutAwayWeapon(PlayerRecord* r)
{
    if (!r || r->currentWeapon == 0) return 1;
    pinv_ResetWeapon(r);
    r->currentWeapon = 0;
    return 0;
}

// Slot 0 puts the weapon away and returns 1. An empty slot or one holding something else also
// returns 1, but keeps the weapon in hand.
int Player_SelectWeapon(PlayerRecord* r, int slot)
{
    if (!r) return 1;
    if (slot == 0)
    {
        Player_PutAwayWeapon(r);
        return 1;
    }
    if (slot < 1 || slot > PLAYER_LAST_SLOT || pinv_Class(r, slot) != INV_CLASS_WEAP) return 1;
    // Choosing the weapon already in hand does not reset it; its logic gets a reselect message and
    // decides what that means.
    if (r->currentWeapon == slot)
        Player_CallItemLogic(r, r->slots[slot], LOGIC_MSG_INV_RESELECT);
    else
    {
        // The old weapon's state is cleared while it is put away, and the state is reset again
        // once the new slot is current, so the new weapon starts fresh even when none was held
        // before.
        Player_PutAwayWeapon(r);
        r->currentWeapon = slot;
        pinv_ResetWeapon(r);
    }
    return 0;
}

namespace
{
// A copy of an item's record; an empty one for no item.
InvItem pinv_Copy(MHANDLE item)
{
    // The zeroed record is what makes the three getters below answer 0 for a null item. Copying
    // the whole record lets the lock be released before a field is read.
    InvItem copy{};
    if (!item) return copy;
    copy = *static_cast<InvItem*>(Sv()->HandleLock(item));
    Sv()->HandleUnlock(item);
    return copy;
}
} // namespace

uint32_t Player_ItemClass(MHANDLE item)
{
    return pinv_Copy(item).itemClass;
}

int Player_ItemNoShow(MHANDLE item)
{
    return pinv_Copy(item).noShow;
}

int32_t Player_ItemUseId(MHANDLE item)
{
    return pinv_Copy(item).useId;
}

// With 2 units left, one call leaves 1 and returns 0. The next call reaches 0, removes the item
// and returns 1, so the lamp goes out with the last unit even if another fuel item is carried.
int Player_BurnOil(PlayerRecord* r)
{
    const int slot = Player_FindItemOfClass(r, INV_CLASS_FUEL, 1);
    if (!slot) return 1;
    const int32_t left = Player_GetItemCount(r, slot) - 1;
    Player_SetItemCount(r, slot, left);
    if (left > 0) return 0;
    Player_RemoveSlot(r, slot);
    return 1;
}
