// The weapon record: built from a weapon item's keys (the character's own variant of the item
// and of its costume when there is one), destroyed with its loaded rounds given back, and
// written and read in the saved game.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "win/src/content/item.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/gameplay/shot.h"
#include "win/src/gameplay/weapon.h"
#include "win/src/gameplay/weapon_kinds.h"

namespace
{
// Builds weapon records from item keys, checks them, tears them down and moves them through a save
// stream. weapon_CreateRecord chooses between the item and the character's variant, fills a
// default record through small readers that keep the old value when a key is missing, and refuses
// it if wrec_Fault objects. Saving and restoring share wrec_IoFields, which works on a copy while
// the handle is unlocked. The sound callbacks take no context, so they reach the stream through
// the file-wide wrec_io. The record's memory stays the caller's to free after
// weapon_DestroyRecord.
SystemServices* Sv()
{
    return Inv_GetServices();
}

// A string key kept to the record's field; the field is untouched when the key is missing.
bool wrec_Str(MHANDLE item, const char* key, char* field)
{
    // Read into a local buffer first, so a failed read cannot leave a half-written field. A key
    // that is present but empty still counts as found.
    char text[WEAPON_NAME_FIELD];
    if (Item_GetDataStr(item, key, text, sizeof text) != 0) return false;
    snprintf(field, WEAPON_NAME_FIELD, "%s", text);
    return true;
}

void wrec_Int(MHANDLE item, const char* key, int32_t* out)
{
    // The local value is what lets callers set a default first: MAX_COUNT stays 1 when the item
    // has no such key.
    int32_t v = 0;
    if (Item_GetDataInt(item, key, &v) == 0) *out = v;
}

void wrec_Chor(MHANDLE item, const char* key, int16_t* out)
{
    int32_t v = 0;
    if (Item_GetDataInt(item, key, &v) == 0) *out = static_cast<int16_t>(v);
}

void wrec_Float(MHANDLE item, const char* key, float* out)
{
    float v = 0.0f;
    if (Item_GetDataFloat(item, key, &v) == 0) *out = v;
}

// The key with the mode number in place of %d.
void wrec_Key(char* out, size_t size, const char* format, int n)
{
    snprintf(out, size, format, n);
}

DigiSound* wrec_Sound(MHANDLE item, const char* key)
{
    char name[WEAPON_NAME_FIELD];
    // A missing key and an empty name both mean no sound. Each sound registered here is released
    // by weapon_DestroyRecord.
    if (Item_GetDataStr(item, key, name, sizeof name) != 0 || !name[0]) return nullptr;
    char file[WEAPON_NAME_FIELD + 8];
    snprintf(file, sizeof file, "%s.wav", name);
    return Sound_RegisterDigi(file, ITEM_TYPE_WAVD, 0);
}

// The name kept to the field (a longer one is cut), without its extension.
void wrec_BaseName(char* out, size_t size, const char* name)
{
    const size_t n = strnlen(name, size - 1);
    memcpy(out, name, n);
    out[n] = '\0';
    // Only the last extension goes: "a.b.nwx" becomes "a.b".
    if (char* dot = strrchr(out, '.')) *dot = '\0';
}

// The item's costume: the character's variant ("<first><letter><rest>.nwx") when such a file
// can be opened, else "<base>.nwx".
void wrec_Costume(WeaponRecord* r, const char* animation, uint8_t letter)
{
    char base[WEAPON_NAME_FIELD];
    wrec_BaseName(base, sizeof base, animation);
    if (!base[0]) return;
    if (letter)
    {
        char variant[WEAPON_NAME_FIELD + 8];
        // The letter goes in after the first character: base "pistol" with letter 'm' gives
        // "pmistol.nwx". The file is opened only to learn that it exists and is closed at once.
        snprintf(variant, sizeof variant, "%c%c%s.nwx", base[0], letter, base + 1);
        if (SysFile f = Res_FOpen(variant, "r"))
        {
            Res_FClose(f);
            snprintf(r->costume, sizeof r->costume, "%.31s", variant);
            return;
        }
    }
    // The base is cut to 26 characters so that a long name loses its own end and not the
    // extension.
    snprintf(r->costume, sizeof r->costume, "%.26s.nwx", base);
}

void wrec_ReadKeys(WeaponRecord* r, MHANDLE src)
{
    char key[32];
    wrec_Int(src, "FLASH_INTENSITY", &r->flashIntensity);
    r->kickAmount = 0.2f;
    wrec_Float(src, "KICK_AMOUNT", &r->kickAmount);
    wrec_Chor(src, "REST_CHOR", &r->restChor);
    wrec_Chor(src, "RELOAD_CHOR", &r->reloadChor);
    wrec_Chor(src, "EXTRA_CHOR", &r->extraChor);
    for (int n = 1; n <= WEAPON_MODES; ++n)
    {
        wrec_Key(key, sizeof key, "FIRE_CHOR_%d", n);
        wrec_Chor(src, key, &r->fireChor[n - 1]);
        wrec_Key(key, sizeof key, "NO_AMMO_CHOR_%d", n);
        wrec_Chor(src, key, &r->emptyChor[n - 1]);
    }
    // The scope's chors and position are read only when the item names a scope; otherwise they
    // keep their defaults and hasScope stays unset.
    if (wrec_Str(src, "SCOPE_ITEM", r->scopeItem))
    {
        r->hasScope = 1;
        wrec_Chor(src, "SCOPE_REST_CHOR", &r->scopeRestChor);
        for (int n = 1; n <= WEAPON_MODES; ++n)
        {
            wrec_Key(key, sizeof key, "SCOPE_FIRE_CHOR_%d", n);
            wrec_Chor(src, key, &r->scopeFireChor[n - 1]);
            wrec_Key(key, sizeof key, "SCOPE_NO_AMMO_CHOR_%d", n);
            wrec_Chor(src, key, &r->scopeEmptyChor[n - 1]);
        }
        wrec_Int(src, "SCOPE_X", &r->scopeX);
        wrec_Int(src, "SCOPE_Y", &r->scopeY);
    }
    static const char* const sounds[3] = {"FIRE_SOUND_%d", "NO_AMMO_SOUND_%d", "ACTION_SOUND_%d"};
    for (int n = 1; n <= WEAPON_MODES; ++n)
        for (int s = 0; s < 3; ++s)
        {
            wrec_Key(key, sizeof key, sounds[s], n);
            // The slots go by group, then by mode: fire sounds at 0..2, empty ones at 3..5, action
            // ones at 6..8. So NO_AMMO_SOUND_2 lands at 1 * 3 + 2 - 1 = 4. The firing code adds
            // the mode to a group's first slot, so this order must match the WEAPON_SND_
            // constants.
            r->sounds[s * 3 + n - 1] = wrec_Sound(src, key);
        }
    r->sounds[WEAPON_SND_RELOAD] = wrec_Sound(src, "RELOAD_SOUND");
    r->sounds[WEAPON_SND_EXTRA] = wrec_Sound(src, "EXTRA_SOUND");
    for (int n = 1; n <= WEAPON_MODES; ++n) weapon_ReadDescriptor(src, n, &r->modes[n - 1]);
    wrec_Int(src, "SHOT_CAPACITY", &r->capacity);
    wrec_Int(src, "SHOT_MULTIPLES", &r->multiples);
    int32_t autoReload = 0;
    wrec_Int(src, "AUTO_RELOAD", &autoReload);
    r->autoReload = autoReload ? 1 : 0;
    wrec_Str(src, "AMMO", r->ammo);
    // The result is not kept. The projectile is asked for already at creation, and BuildPlayerShot
    // looks it up again by name for each shot.
    if (wrec_Str(src, "PROJECTILE", r->projectile) && r->projectile[0])
        Shot_GetProjectile(r->projectile);
}

// What a weapon cannot work with: counts the firing loops run over and numbers the aim and the
// damage are made from. Null when the record is sound, else the reason.
const char* wrec_Fault(const WeaponRecord* r)
{
    constexpr float kLimit = 1.0e6f;
    if (r->item.maxCount < 1) return "MAX_COUNT below 1";
    if (r->capacity < 0) return "SHOT_CAPACITY below 0";
    if (r->multiples < 0 || r->multiples > WEAPON_MAX_MULTIPLES)
        return "SHOT_MULTIPLES outside 0..64";
    if (!std::isfinite(r->kickAmount)) return "KICK_AMOUNT is not a number";
    // Every mode is checked, whether or not the item has keys for it. The finite test is needed
    // beside the limits because comparisons with a NaN are false, so a NaN would pass both of
    // them.
    for (const WeaponDescriptor& d : r->modes)
        for (float v : {d.range, d.effectiveRange, d.spread, d.variance, d.rate, d.mass, d.damage})
            if (!std::isfinite(v) || v > kLimit || v < -kLimit)
                return "a firing mode's value is not a number within 1000000";
    return nullptr;
}

// A block's name field, terminated within the item's field.
void wrec_BlockField(MHANDLE item, int which, char* out, size_t size)
{
    auto* block = static_cast<ItemBlock*>(Sv()->HandleLock(item));
    const char* field = !block       ? ""
                        : which == 0 ? block->name
                        : which == 1 ? block->function
                                     : block->animation;
    // The precision bounds the read as well as the copy, so a field that fills its whole width
    // without a terminator is not read past its end.
    snprintf(out, size, "%.*s", ITEM_NAME_FIELD - 1, field);
    Sv()->HandleUnlock(item);
}

int wrec_IoI16(DbIoFunc io, int16_t* value)
{
    // Carried as unsigned bits and cast back, so negative values survive: -1 travels as 65535 and
    // returns as -1.
    uint16_t u = static_cast<uint16_t>(*value);
    const int e = DB_IoU16(io, &u);
    *value = static_cast<int16_t>(u);
    return e;
}

// The stream function for the two callbacks below, which have no parameter for it. wrec_IoFields
// must set it before the first sound is saved or restored.
DbIoFunc wrec_io = nullptr;
int wrec_Write(const void* data, uint32_t bytes)
{
    return wrec_io(const_cast<void*>(data), bytes);
}
int wrec_Read(void* data, uint32_t bytes)
{
    return wrec_io(data, bytes);
}

// The saved fields in order; the same code writes and reads. Strings longer than their field
// are cut to it.
int wrec_IoFields(DbIoFunc io, WeaponRecord* r, bool saving)
{
    // The order of the calls is the layout of the saved data, so a field added, dropped or moved
    // here makes existing saves unreadable. The inventory part of the record and ownHandle are not
    // in the stream.
    int e = 0;
    for (char* s : {r->handlerName, r->costume, r->waxLogicName, r->scopeItem})
        e |= DB_IoString(io, s, WEAPON_NAME_FIELD);
    e |= DB_IoU8(io, &r->hasScope);
    e |= DB_IoI32(io, &r->scopeX);
    e |= DB_IoI32(io, &r->scopeY);
    int16_t* chors[16] = {
        &r->restChor,         &r->fireChor[0],       &r->fireChor[1],       &r->fireChor[2],
        &r->emptyChor[0],     &r->emptyChor[1],      &r->emptyChor[2],      &r->reloadChor,
        &r->extraChor,        &r->scopeRestChor,     &r->scopeFireChor[0],  &r->scopeFireChor[1],
        &r->scopeFireChor[2], &r->scopeEmptyChor[0], &r->scopeEmptyChor[1], &r->scopeEmptyChor[2]};
    for (int16_t* c : chors) e |= wrec_IoI16(io, c);
    // Errors are gathered up to here, but the sounds are not started on a stream that has already
    // failed.
    if (e) return 1;
    wrec_io = io;
    for (DigiSound*& s : r->sounds)
    {
        if (saving)
            e |= Sound_SaveDigi(wrec_Write, s);
        else
        {
            // Cleared first, so that a failed restore does not leave a stale pointer for the
            // caller's cleanup to unregister.
            s = nullptr;
            e |= Sound_RestoreDigi(wrec_Read, &s);
        }
        if (e) return 1;
    }
    for (WeaponDescriptor& d : r->modes)
        for (float* f :
             {&d.range, &d.effectiveRange, &d.spread, &d.variance, &d.rate, &d.mass, &d.damage})
            e |= DB_IoF32(io, f);
    e |= DB_IoI32(io, &r->flashIntensity);
    e |= DB_IoF32(io, &r->kickAmount);
    e |= DB_IoU8(io, &r->noAmmo);
    e |= DB_IoU8(io, &r->autoReload);
    e |= DB_IoI32(io, &r->magazine);
    e |= DB_IoI32(io, &r->capacity);
    e |= DB_IoI32(io, &r->multiples);
    e |= DB_IoString(io, r->projectile, WEAPON_NAME_FIELD);
    e |= DB_IoString(io, r->ammo, WEAPON_NAME_FIELD);
    return e ? 1 : 0;
}
} // namespace

void weapon_ReadDescriptor(MHANDLE item, int n, WeaponDescriptor* d)
{
    static const char* const keys[7] = {"RANGE_%d", "EFFRANGE_%d", "SPREAD_%d", "VARIANCE_%d",
                                        "RATE_%d",  "MASS_%d",     "DAMAGE_%d"};
    // Runs in step with the key list above: entry k of one belongs to entry k of the other, so a
    // change of order has to be made in both.
    float* fields[7] = {&d->range, &d->effectiveRange, &d->spread, &d->variance,
                        &d->rate,  &d->mass,           &d->damage};
    for (int k = 0; k < 7; ++k)
    {
        char key[24];
        wrec_Key(key, sizeof key, keys[k], n);
        wrec_Float(item, key, fields[k]);
    }
}

uint32_t Weapon_RecordSize(const char* logicName)
{
    if (!logicName) return 0;
    static const char* const handlers[WEAPON_KINDS] = {
        "Weapon_FistHandler",    "Weapon_PistolHandler",    "Weapon_RifleHandler",
        "Weapon_ShotgunHandler", "Weapon_DBShotgunHandler", "Weapon_SawedShotgunHandler",
        "Weapon_GatlingHandler", "Weapon_TNTHandler",       "Weapon_KnifeHandler"};
    // All kinds use the same record, so the name only decides between that size and 0. Case does
    // not matter.
    for (const char* h : handlers)
        if (strcasecmp(h, logicName) == 0) return sizeof(WeaponRecord);
    return 0;
}

MHANDLE weapon_CreateRecord(MHANDLE item, PlayerRecord* player, const char* waxLogic,
                            const char* handler)
{
    if (!item) return nullptr;
    const uint8_t letter = player ? player->identityLetter : 0;
    // The character's own variant of the item, read instead of it when it exists.
    MHANDLE src = item, variant = nullptr;
    char name[40] = "";
    Res_GetName(reinterpret_cast<ResHandle>(item), name, 39);
    if (letter && name[0])
    {
        char other[48];
        snprintf(other, sizeof other, "%c%c%s", name[0], letter, name + 1);
        // Looked for first: most characters have no variant, and a failed load logs an error.
        if (SysFile f = Res_FOpen(other, "r"))
        {
            Res_FClose(f);
            variant = Item_LoadItem(other);
        }
        // If the variant is found but does not load, the plain item is read instead.
        if (variant) src = variant;
    }
    MHANDLE h = Sv()->HandleAlloc(sizeof(WeaponRecord));
    if (!h)
    {
        if (variant) Res_Free(reinterpret_cast<ResHandle>(variant));
        return nullptr;
    }
    auto* r = static_cast<WeaponRecord*>(Sv()->HandleLock(h));
    *r = WeaponRecord{};
    // The name comes from the item itself even when a variant supplies the rest, so the inventory
    // knows the weapon by one name for all characters.
    wrec_BlockField(item, 0, r->item.name, sizeof r->item.name);
    wrec_BlockField(src, 1, r->item.logicName, sizeof r->item.logicName);
    Item_GetDataStr(src, "GROUND_ITEM", r->item.groundItem, sizeof r->item.groundItem);
    if (char* dot = strrchr(r->item.groundItem, '.')) *dot = '\0';
    r->item.maxCount = 1;
    wrec_Int(src, "MAX_COUNT", &r->item.maxCount);
    char animation[ITEM_NAME_FIELD];
    wrec_BlockField(src, 2, animation, sizeof animation);
    wrec_Costume(r, animation, letter);
    r->item.itemClass = INV_CLASS_WEAP;
    r->item.count = 1;
    wrec_ReadKeys(r, src);
    r->magazine = 0;
    snprintf(r->handlerName, sizeof r->handlerName, "%s", handler ? handler : "");
    snprintf(r->waxLogicName, sizeof r->waxLogicName, "%s", waxLogic ? waxLogic : "");
    r->ownHandle = h;
    const char* fault = wrec_Fault(r);
    // The reason is a string literal and not part of the record, so it can still be logged after
    // the unlock and the free.
    Sv()->HandleUnlock(h);
    if (variant) Res_Free(reinterpret_cast<ResHandle>(variant));
    if (fault)
    {
        Sv()->LogError("weapon_CreateRecord: <%s> refused: %s\n", name, fault);
        // Releases the sounds registered while the keys were read. Without a player no rounds are
        // given back, and the memory is freed separately.
        weapon_DestroyRecord(nullptr, h);
        Sv()->HandleFree(h);
        return nullptr;
    }
    return h;
}

void weapon_DestroyRecord(PlayerRecord* player, MHANDLE h)
{
    if (!h) return;
    auto* r = static_cast<WeaponRecord*>(Sv()->HandleLock(h));
    for (DigiSound*& s : r->sounds)
    {
        if (s) Sound_UnregisterDigi(s);
        // Cleared so that a second call on the same record does not unregister a sound twice.
        s = nullptr;
    }
    // A kind marked noAmmo may still have a filled magazine, as the fist does; those are not real
    // rounds and are not given back.
    const int32_t rounds = r->noAmmo ? 0 : r->magazine;
    char ammo[WEAPON_NAME_FIELD];
    snprintf(ammo, sizeof ammo, "%s", r->ammo);
    // Emptied before the rounds go to the player, so that they cannot be given back twice. The
    // ammunition name was copied because it is used after the unlock.
    r->magazine = 0;
    Sv()->HandleUnlock(h);
    if (rounds > 0 && ammo[0] && player) Inv_AddItem(player, ammo, 0, rounds);
}

int weapon_SaveRecord(DbIoFunc io, MHANDLE h)
{
    if (!io || !h) return 1;
    auto* r = static_cast<WeaponRecord*>(Sv()->HandleLock(h));
    WeaponRecord copy = *r;
    Sv()->HandleUnlock(h);
    return wrec_IoFields(io, &copy, true);
}

int weapon_RestoreRecord(DbIoFunc io, MHANDLE h)
{
    if (!io || !h) return 1;
    auto* r = static_cast<WeaponRecord*>(Sv()->HandleLock(h));
    WeaponRecord copy = *r;
    Sv()->HandleUnlock(h);
    // Clears the copy's old pointers, so that the cleanup below unregisters just the sounds this
    // read has registered.
    for (DigiSound*& s : copy.sounds) s = nullptr;
    const int e = wrec_IoFields(io, &copy, false);
    // A cut or damaged stream leaves no sound registered behind it.
    if (e)
        for (DigiSound*& s : copy.sounds)
        {
            if (s) Sound_UnregisterDigi(s);
            s = nullptr;
        }
    // The handle is not in the stream and has to be that of the record being filled. The copy is
    // written back even after an error, with its sounds cleared, so the caller must look at the
    // result.
    copy.ownHandle = h;
    r = static_cast<WeaponRecord*>(Sv()->HandleLock(h));
    // The inventory fields are the inventory's, read before this.
    copy.item = r->item;
    *r = copy;
    Sv()->HandleUnlock(h);
    return e;
}
