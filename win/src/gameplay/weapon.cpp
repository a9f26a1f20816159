/*
 * Runs the local player's weapons as a message-driven state machine held in one shared state, ws.
 * Key messages reach a weapon's handler and mostly just queue an action in ws.pending;
 * Weapon_Update calls weapon_Step each frame, which ends the running action and sends the handler
 * a start, repeat or scope message. Starting an action sets an animation on the view weapon, and
 * that animation's events come back through weapon_WaxLogic, which lets weapon_Step repeat or
 * finish it. The nine kinds share this code and differ by their row in kKinds and by hooks keyed
 * on the kind index. Handlers are called by name, so Weapon_RegisterHandlers must run before
 * messages can arrive.
 */
#include "win/src/gameplay/weapon.h"

#include <cstdio>
#include <cstring>

#include "db/src/collide.h"
#include "db/src/sector.h"
#include "eng/src/render_objects.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "win/src/content/item.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/gameplay/weapon_kinds.h"

namespace
{
ModuleLife weapon_life{"Weapon", "Weapon"};
WeaponLink weapon_link{};
// The one action state for the whole module; the kinds' code changes this same object through
// weapon_State().
WeaponState ws{};

SystemServices* Sv()
{
    // Until this module has services of its own, the inventory's are used, so the result can still
    // be null when neither has been set up.
    return weapon_life.services ? weapon_life.services : Inv_GetServices();
}

uint32_t Now()
{
    return Sv() ? Sv()->Now() : 0;
}

// Capability bits of the handlers.
constexpr uint32_t CAP_START[4] = {0x1, 0x4, 0x10, 0x40};
// Action n owns bits 2n (start) and 2n+1 (end): reload, action 3, has 0x40 to start and 0x80 to
// end.
constexpr uint32_t CAP_END[4] = {0x2, 0x8, 0x20, 0x80};
constexpr uint32_t CAP_SCOPE = 0x100;
constexpr uint32_t CAP_RESET = 0x200;
// Measured from the last accepted press; a refused one does not restart the gap.
constexpr uint32_t PRESS_GAP = 250; // ticks between accepted presses

// Row order is the kind index, and the two tables in Weapon_RegisterHandlers must follow it. The
// columns are handler, view-weapon logic, trigger style, capability bits and key actions. For
// example 0x3CF allows start and end of modes 0 and 1, reload, scope and reset, but not mode 2;
// 0x30F drops reload, 0x3C7 ignores the end of mode 1, and 0x3CD ignores the end of mode 0.
const WeaponKind kKinds[WEAPON_KINDS] = {
    {"Weapon_FistHandler", "Weapon_FistWaxLogic", 2, 0x3CF, {0, 1, -1}},
    {"Weapon_PistolHandler", "Weapon_PistolWaxLogic", 1, 0x3CF, {0, 1, -1}},
    {"Weapon_RifleHandler", "Weapon_RifleWaxLogic", 2, 0x3CF, {0, 0, -1}},
    {"Weapon_ShotgunHandler", "Weapon_ShotgunWaxLogic", 2, 0x3CF, {0, 0, -1}},
    {"Weapon_DBShotgunHandler", "Weapon_DBShotgunWaxLogic", 2, 0x3CF, {0, 1, -1}},
    {"Weapon_SawedShotgunHandler", "Weapon_SawedShotgunWaxLogic", 2, 0x3CF, {0, 1, -1}},
    {"Weapon_GatlingHandler", "Weapon_GatlingWaxLogic", 1, 0x30F, {0, 1, -1}},
    {"Weapon_TNTHandler", "Weapon_TNTWaxLogic", 2, 0x3C7, {1, 0, -1}},
    {"Weapon_KnifeHandler", "Weapon_KnifeWaxLogic", 2, 0x3CD, {0, 1, -1}},
};

// Calls the record's own handler by name. The name is copied out and the lock released before the
// call, because the handler locks the same record for itself. An empty name sends nothing.
void weapon_Send(MHANDLE item, int32_t message, int32_t extra)
{
    if (!item) return;
    char handler[WEAPON_NAME_FIELD];
    auto* r = weapon_Lock(item);
    snprintf(handler, sizeof handler, "%s", r->handlerName);
    weapon_Unlock(item);
    if (handler[0]) CmmEng_CallFunc(handler, 4, weapon_Player(), message, item, extra);
}

// Goes by the inventory item's logicName instead of the record's handlerName, so it reads nothing
// beyond the InvItem part and works for an item that is not a WeaponRecord. A null item is
// accepted, which Weapon_Update relies on when no weapon is in hand.
void weapon_SendLogic(MHANDLE item, int32_t message)
{
    if (!item || !Sv()) return;
    char logic[INV_NAME_FIELD];
    auto* it = static_cast<InvItem*>(Sv()->HandleLock(item));
    snprintf(logic, sizeof logic, "%s", it->logicName);
    Sv()->HandleUnlock(item);
    if (logic[0]) CmmEng_CallFunc(logic, 4, weapon_Player(), message, item, 0);
}

// Slots count from 1, so a currentWeapon of 0 gives no item.
MHANDLE weapon_CurrentItem(PlayerRecord* p)
{
    if (!p || p->currentWeapon < 1 || p->currentWeapon > PLAYER_LAST_SLOT) return nullptr;
    return p->slots[p->currentWeapon];
}

// Whether the slot holds one of the weapon handlers' records.
WeaponRecord* weapon_LockSlot(PlayerRecord* p, int slot)
{
    if (!p || slot < 1 || slot > PLAYER_LAST_SLOT || !p->slots[slot]) return nullptr;
    auto* it = static_cast<InvItem*>(Sv()->HandleLock(p->slots[slot]));
    // On success the slot's item stays locked and the caller must unlock it. The class alone is
    // not enough: a weapon-class item with another logic has no WeaponRecord behind it, so the
    // cast waits for the size test.
    if (it->itemClass == INV_CLASS_WEAP && Weapon_RecordSize(it->logicName))
        return reinterpret_cast<WeaponRecord*>(it);
    Sv()->HandleUnlock(p->slots[slot]);
    return nullptr;
}

// Ends a firing or reload action's handling: the view weapon rests, the cycle counts as done.
void weapon_EndFlags(void)
{
    // With both flags set, weapon_Step's repeat test passes for trigger style 1 as well as 2.
    ws.cycleDone = true;
    ws.fireFrameSeen = true;
}

// Beginning firing action n: the fire or the empty chor and the action's sound.
void weapon_BeginAction(WeaponRecord* r, int n)
{
    WaxInstance* wax = weapon_ViewWax();
    if (!wax) return;
    ws.current = n;
    ws.finish = ws.stop = false;
    ws.pending = WEAPON_IDLE;
    // The automatic reload comes before the empty test, so a magazine filled here plays the firing
    // animation at once.
    if (((PlayerOptionFlags & WEAPON_CHEAT_AUTO_RELOAD) || r->autoReload) && r->magazine == 0)
        Weapon_Reload(r, 1);
    // Under water a loaded weapon acts as empty, but a weapon that uses no ammunition is never
    // empty, whether the magazine is at 0 or the player is under water.
    bool empty = r->magazine == 0 || weapon_UnderWater();
    if (r->noAmmo) empty = false;
    const int16_t chor = ws.scoped ? (empty ? r->scopeEmptyChor[n] : r->scopeFireChor[n])
                                   : (empty ? r->emptyChor[n] : r->fireChor[n]);
    Wax_SetChor(wax, chor);
    weapon_PlayAtPlayer(r->sounds[WEAPON_SND_ACTION + n]);
}

// Starts the reload animation only; the rounds are added one at a time by weapon_ReloadStep.
// Nothing starts if the weapon uses no ammunition, has no reload animation or is full, or if the
// player carries no matching rounds without the unlimited cheat.
void weapon_BeginReload(WeaponRecord* r)
{
    if (r->noAmmo) return;
    if (weapon_UnderWater()) weapon_MuzzleBubbles(r, static_cast<int>(Math_Rand() & 3));
    const bool unlimited = (PlayerOptionFlags & WEAPON_CHEAT_UNLIMITED_AMMO) != 0;
    WaxInstance* wax = weapon_ViewWax();
    if (!unlimited)
    {
        PlayerRecord* p = weapon_Player();
        const int slot = p ? Player_FindItem(p, r->ammo) : 0;
        if (!wax || slot == 0 || Player_GetItemCount(p, slot) < 1) return;
    }
    if (r->reloadChor == 0 || r->magazine >= r->capacity) return;
    ws.finish = ws.stop = false;
    ws.current = WEAPON_RELOAD;
    ws.pending = WEAPON_IDLE;
    // With unlimited ammunition the check above is skipped, so the view weapon can still be null
    // here.
    if (wax) Wax_SetChor(wax, r->reloadChor);
    weapon_Kick(0, 0);
    // Enemies within 150 units are sent message 129 when a reload starts.
    Weapon_NotifyNearbyActors(150.0f, 129);
}

void weapon_ToggleScope(WeaponRecord* r)
{
    WaxInstance* wax = weapon_ViewWax();
    PlayerRecord* p = weapon_Player();
    if (!r->hasScope || !wax) return;
    // An empty scopeItem means the scope needs no separate item; otherwise the player must carry
    // the named one.
    if (r->scopeItem[0] && (!p || Player_FindItem(p, r->scopeItem) == 0)) return;
    ws.scoped = !ws.scoped;
    // At rest the picture changes at once. During an action only a stop is requested, and
    // weapon_Rest picks the matching rest animation when the action ends.
    if (ws.current == WEAPON_IDLE)
        Wax_SetChor(wax, ws.scoped ? r->scopeRestChor : r->restChor);
    else
        ws.stop = true;
    GameFlags = ws.scoped ? (GameFlags | WEAPON_SCOPE_FLAG) : (GameFlags & ~WEAPON_SCOPE_FLAG);
}

// The fire keys' held flags; true when a press is refused (within the gap of the last one).
bool weapon_TrackFireKeys(int32_t message)
{
    // Messages 105 to 112 are press and release pairs for keys A, B, C and reload: 108 gives k = 1
    // and an odd remainder, so key B is released.
    bool* held[4] = {&ws.keyA, &ws.keyB, &ws.keyC, &ws.reloadKey};
    const int k = (message - 105) / 2;
    const bool press = (message - 105) % 2 == 0;
    *held[k] = press;
    // The held flag is already set when a press is refused, so the key still counts as down in
    // Weapon_Update. Releases are never refused.
    if (!press) return false;
    const uint32_t now = Now();
    // The unsigned difference stays right when the tick counter wraps.
    if (now - ws.lastPress < PRESS_GAP) return true;
    ws.lastPress = now;
    return false;
}

void weapon_KeyRelease(int32_t action)
{
    // A key with no action maps to -1, which equals WEAPON_IDLE; without this test its release
    // would match an idle weapon and set stop.
    if (action < 0) return;
    // A running action is only marked to stop and plays out its cycle, while one still waiting to
    // start is cancelled outright.
    if (ws.current == action)
        ws.stop = true;
    else if (ws.pending == action)
        ws.pending = WEAPON_IDLE;
}

// The handling every handler shares; `argv` {player, message, data, extra}.
CmmWord weapon_Common(const WeaponKind& k, int32_t message, MHANDLE data, CmmWord extra)
{
    // Messages that need no locked record are answered in the first switch; the second works on
    // the record and requires a non-null handle.
    const int32_t keys[3] = {k.keys.keyA, k.keys.keyB, k.keys.keyC};
    switch (message)
    {
        case LOGIC_MSG_CREATE:
            return 0; // the kind's handler builds the record
        case LOGIC_MSG_DELETE:
            weapon_DestroyRecord(weapon_Player(), data);
            return 0;
        // A record that cannot be written or read says so: the saved game then fails instead
        // of going on with a record cut short.
        case LOGIC_MSG_SAVE:
            return weapon_SaveRecord(reinterpret_cast<DbIoFunc>(extra), data);
        case LOGIC_MSG_RESTORE:
            return weapon_RestoreRecord(reinterpret_cast<DbIoFunc>(extra), data);
        case 105:
        case 107:
        case 109:
            // Only queues the action, which weapon_Step starts once the weapon is raised and any
            // running action allows it. A later press replaces an earlier one still waiting.
            if (keys[(message - 105) / 2] >= 0) ws.pending = keys[(message - 105) / 2];
            return 0;
        case 106:
        case 108:
        case 110:
            weapon_KeyRelease(keys[(message - 106) / 2]);
            return 0;
        case LOGIC_MSG_INV_RESELECT:
            // Selecting the weapon already in hand toggles the scope, queued like an action so
            // that it waits its turn behind a running shot.
            ws.pending = WEAPON_SCOPE;
            return 0;
        default:
            break;
    }
    if (!data) return 0;
    WeaponRecord* r = weapon_Lock(data);
    const int32_t action = static_cast<int32_t>(extra);
    switch (message)
    {
        case 111:
            if (!r->noAmmo) ws.pending = WEAPON_RELOAD;
            break;
        case 112:
            if (!r->noAmmo) weapon_KeyRelease(WEAPON_RELOAD);
            break;
        case WEAPON_MSG_RESET:
            if (k.caps & CAP_RESET)
            {
                weapon_Rest(r);
                ws.current = WEAPON_IDLE;
                weapon_EndFlags();
            }
            break;
        case WEAPON_MSG_START:
        case WEAPON_MSG_REPEAT:
            // The range test must come first, because action indexes the four-entry capability
            // table.
            if (action >= 0 && action <= 3 && (k.caps & CAP_START[action]))
            {
                if (action == WEAPON_RELOAD)
                    weapon_BeginReload(r);
                else
                    weapon_BeginAction(r, action);
                // Cleared after the action begins, so that weapon_Step waits for this animation's
                // own firing frame or cycle end.
                ws.cycleDone = ws.fireFrameSeen = false;
            }
            break;
        case WEAPON_MSG_END:
            if (action >= 0 && action <= 3 && (k.caps & CAP_END[action]))
            {
                weapon_Rest(r);
                weapon_EndFlags();
            }
            break;
        case WEAPON_MSG_SCOPE:
            if (k.caps & CAP_SCOPE) weapon_ToggleScope(r);
            break;
        default:
            break;
    }
    weapon_Unlock(data);
    return 0;
}

// Entry for every message to a kind's handler. The item handle and the extra word are optional and
// count as null and 0 when argc is too small.
CmmWord weapon_Handler(int kind, int argc, CmmWord* argv)
{
    if (argc < 2) return 0;
    const WeaponKind& k = kKinds[kind];
    auto* player = CmmEng_Ptr<PlayerRecord>(argv[0]);
    const auto message = static_cast<int32_t>(argv[1]);
    MHANDLE data = argc > 2 ? CmmEng_Ptr<void*>(argv[2]) : nullptr;
    const CmmWord extra = argc > 3 ? argv[3] : 0;
    ws.triggerStyle = k.style;
    // A press inside the gap ends here, before any action is queued.
    if (message >= 105 && message <= 112 && weapon_TrackFireKeys(message)) return 0;
    if (message == LOGIC_MSG_CREATE)
    {
        // Creation returns the new record's handle as the result word, and the kind's rules run
        // only when a record was made.
        MHANDLE h = weapon_CreateRecord(data, player, k.waxLogic, k.handler);
        if (h) weapon_CreationRules(kind, h);
        return CmmEng_Word(h);
    }
    // Runs before the shared release handling, while ws.current and ws.pending still show what key
    // A was doing.
    if (message == 106) weapon_BeforeRelease(kind);
    const CmmWord result = weapon_Common(k, message, data, extra);
    // Follows a fresh start only; a repeat does not come here.
    if (message == WEAPON_MSG_START) weapon_AfterStart(kind, static_cast<int32_t>(extra));
    return result;
}

// The cycle-end rule shared by the firearms and the Fist.
void weapon_CycleEnd(MHANDLE h)
{
    // An action goes round again when nothing else waits and no stop was asked, or when the same
    // action was pressed again. With mode 0 running and its key held, pending becomes 0 and
    // weapon_Step sends a repeat. If the key was released, or reload is waiting, finish is set and
    // the next weapon_Step ends the action.
    if ((!ws.stop && ws.pending == WEAPON_IDLE) || ws.pending == ws.current)
    {
        ws.pending = ws.current;
        weapon_Step(h);
    }
    else
        ws.finish = true;
}

// Receives the view weapon's animation events as {record handle, event}.
CmmWord weapon_WaxLogic(int kind, int argc, CmmWord* argv)
{
    if (argc < 2) return 0;
    MHANDLE h = CmmEng_Ptr<void*>(argv[0]);
    const auto event = static_cast<int32_t>(argv[1]);
    PlayerRecord* p = weapon_Player();
    // An event for a record no longer in the player's inventory is dropped before the handle is
    // locked.
    if (!h || !p || Player_FindItemSlot(p, h) == 0) return 0;
    if (event == 1)
    {
        WeaponRecord* r = weapon_Lock(h);
        weapon_FiringFrame(kind, r, h);
        weapon_Unlock(h);
        // Lets a weapon of trigger style 1 repeat from the next weapon_Step without waiting for
        // the cycle to end.
        ws.fireFrameSeen = true;
    }
    else if (event == LOGIC_MSG_ANIM_LOOPED || event == LOGIC_MSG_ANIM_ENDED)
    {
        ws.cycleDone = true;
        // A kind that returns true has dealt with the cycle end itself, and the shared rule is
        // skipped.
        if (!weapon_KindCycleEnd(kind, h)) weapon_CycleEnd(h);
    }
    return 0;
}

void weapon_NotifyOne(Actor* a, void* data)
{
    // Stops the game on an actor whose id does not match its identity, before any other field is
    // used.
    if (a->id != Actor_IdentityOf(a)) Sv()->Fatal("Bad Actor", __FILE__, __LINE__);
    if (!(a->logicClass & LOGIC_BADGUY) || !a->logicFunc[0]) return;
    char logic[ACTOR_LOGIC_NAME + 1];
    // The precision limits the read to the field's length, so a name that fills it with no
    // terminator is still copied whole and terminated.
    snprintf(logic, sizeof logic, "%.*s", ACTOR_LOGIC_NAME, a->logicFunc);
    CmmEng_CallFunc(logic, 2, a, *static_cast<int32_t*>(data));
}
} // namespace

// ---- shared with the kinds
// -----------------------------------------------------------------------

SystemServices* weapon_Services(void)
{
    return Sv();
}

WeaponState& weapon_State(void)
{
    return ws;
}

const WeaponKind& weapon_Kind(int kind)
{
    return kKinds[kind];
}

// Every lock needs a matching weapon_Unlock, and the pointer should not be used after it.
WeaponRecord* weapon_Lock(MHANDLE h)
{
    return static_cast<WeaponRecord*>(Sv()->HandleLock(h));
}

void weapon_Unlock(MHANDLE h)
{
    Sv()->HandleUnlock(h);
}

PlayerRecord* weapon_Player(void)
{
    return static_cast<PlayerRecord*>(LocalPlayer);
}

// Null when the link is unconnected, so callers must test it.
WaxInstance* weapon_ViewWax(void)
{
    return weapon_link.getWeaponWax ? weapon_link.getWeaponWax() : nullptr;
}

void weapon_Kick(int x, int y)
{
    if (weapon_link.startWeaponKick) weapon_link.startWeaponKick(x, y);
}

bool weapon_UnderWater(void)
{
    PlayerRecord* p = weapon_Player();
    return p && p->actor && p->actor->sector && (p->actor->sector->flags & 0x80);
}

void weapon_PlayAtPlayer(DigiSound* sound)
{
    PlayerRecord* p = weapon_Player();
    if (sound && p && p->actor) Misc_PlaySoundAtActor(sound, p->actor, 64, 127, 0);
}

// Puts the view weapon back to rest and the machine to idle, even when there is no view weapon or
// record to change.
void weapon_Rest(WeaponRecord* r)
{
    WaxInstance* wax = weapon_ViewWax();
    if (wax && r)
    {
        const int32_t chor = Wax_GetChor(wax);
        // If the weapon is idle and already shows either rest animation, it is left alone, so
        // repeated calls do not restart it.
        if (ws.current != WEAPON_IDLE || (chor != r->restChor && chor != r->scopeRestChor))
        {
            Wax_SetChor(wax, ws.scoped ? r->scopeRestChor : r->restChor);
            PlayerRecord* p = weapon_Player();
            // Here -1 means no player animation was saved; clearing it after use keeps a later
            // rest from restoring it again.
            if (ws.savedPlayerChor != -1 && p && p->actor)
            {
                Actor_SetChor(p->actor, static_cast<uint32_t>(ws.savedPlayerChor));
                p->chor = static_cast<int16_t>(ws.savedPlayerChor);
                ws.savedPlayerChor = -1;
            }
        }
    }
    ws.current = WEAPON_IDLE;
}

// Moves the machine one step: ends the running action if it may end, then starts whatever is
// pending. Called each frame and again at a cycle end. For example, with style 2, mode 0 running
// and reload pending, nothing happens until cycleDone; then an end for 0 and a start for 3 are
// sent.
void weapon_Step(MHANDLE item)
{
    int32_t p = ws.pending;
    const int32_t c = ws.current;
    // A finishing action is not repeated, so the same action waiting again counts as nothing
    // pending.
    if (ws.finish && p == c) p = WEAPON_IDLE;
    const bool raised = weapon_link.isWeaponRaised && weapon_link.isWeaponRaised();
    // Nothing moves while the weapon is not raised. With nothing pending, there is work only if a
    // running action is finishing.
    if (!item || !raised || (p == WEAPON_IDLE && (c == WEAPON_IDLE || !ws.finish))) return;
    bool repeat = false;
    if (c != WEAPON_IDLE)
    {
        // Bit 0 of the style frees the weapon at the firing frame, bit 1 at the end of the cycle.
        // A finish skips this wait.
        const bool allow =
            ((ws.triggerStyle & 1) && ws.fireFrameSeen) || ((ws.triggerStyle & 2) && ws.cycleDone);
        if (!ws.finish && !allow) return;
        // A repeat sends no end message, and neither do the wind-up actions, whose numbers lie
        // above 3.
        if (!ws.finish && p == c)
            repeat = true;
        else if (c >= 0 && c <= 3)
            weapon_Send(item, WEAPON_MSG_END, c);
    }
    WeaponRecord* r = weapon_Lock(item);
    weapon_Rest(r);
    weapon_Unlock(item);
    weapon_EndFlags();
    ws.current = WEAPON_IDLE;
    // The state is cleared before the message goes out, because the handler sets ws.current itself
    // when the action really begins. If it refuses, the machine simply stays idle.
    ws.pending = WEAPON_IDLE;
    ws.finish = ws.stop = false;
    if (p >= 0 && p <= 3)
        weapon_Send(item, repeat ? WEAPON_MSG_REPEAT : WEAPON_MSG_START, p);
    else if (p == WEAPON_SCOPE)
        weapon_Send(item, WEAPON_MSG_SCOPE, 0);
}

// Adds one round per call and rests the weapon when the magazine is full, the supply runs out or a
// stop was asked.
void weapon_ReloadStep(WeaponRecord* r)
{
    auto rest = [r]()
    {
        weapon_Rest(r);
        weapon_EndFlags();
    };
    if (PlayerOptionFlags & WEAPON_CHEAT_UNLIMITED_AMMO)
    {
        r->magazine = r->magazine + 1 < r->capacity ? r->magazine + 1 : r->capacity;
        if (r->magazine >= r->capacity) rest();
    }
    else
    {
        PlayerRecord* p = weapon_Player();
        const int slot = p ? Player_FindItem(p, r->ammo) : 0;
        const int32_t count = slot ? Player_GetItemCount(p, slot) : 0;
        if (slot && count >= 1)
        {
            ++r->magazine;
            // The last round removes the ammunition item instead of leaving it at 0. With 3 in a
            // magazine of 6 and one round carried, the magazine becomes 4, the item goes and the
            // reload ends.
            if (count == 1)
            {
                Player_RemoveItemByName(p, r->ammo);
                rest();
            }
            else
            {
                Player_SetItemCount(p, slot, count - 1);
                if (r->magazine >= r->capacity) rest();
            }
            weapon_PlayAtPlayer(r->sounds[WEAPON_SND_RELOAD]);
        }
    }
    // Checked after the round is added, so letting go of the key still keeps this round.
    if (ws.stop) rest();
}

// ---- module entries
// -------------------------------------------------------------------------------

void Weapon_SetLink(const WeaponLink* link)
{
    // A null link empties every callback: there is then no view weapon, and weapon_Step never
    // counts the weapon as raised.
    weapon_link = link ? *link : WeaponLink{};
}

WeaponLink* Weapon_GetLink(void)
{
    return &weapon_link;
}

MODULE_LIFE_INIT_TERM(Weapon, weapon_life, Weapon_SysStartup, Weapon_SysShutdown, Weapon_SysSave,
                      Weapon_SysRestore, nullptr, nullptr)

int Weapon_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(weapon_life)) return 1;
    ws = WeaponState{};
    // Zero is a valid action (mode A) and a valid animation number, so idle and "nothing saved"
    // need their -1 set explicitly after the clear.
    ws.current = ws.pending = WEAPON_IDLE;
    ws.savedPlayerChor = -1;
    ws.fireFrameSeen = ws.cycleDone = true;
    // The automatic aim picks among the last frame's actors: those deleted since must go.
    Actor_AddDeleteCallback(Render_ForgetActor);
    return ModuleLife_EndStartup(weapon_life, true);
}

void Weapon_SysShutdown(void)
{
    ModuleLife_Shutdown(weapon_life);
}

// The action state is not saved; only an empty block tagged "WpnB" is written, and restoring
// expects the same tag.
int Weapon_SysSave(SysWriteFunc write)
{
    Sv()->LogStatus("Saving: Weapon System");
    const int error = ModuleLife_WriteEmptyBlock(write, "WpnB");
    Sv()->LogStatus(error ? "(Fail)\n" : "(Success)\n");
    return error ? 1 : 0;
}

int Weapon_SysRestore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(weapon_life, read, "WpnB");
}

int Weapon_SysOpen(void)
{
    Weapon_ResetState();
    ws.scoped = false;
    // Counts as a press at opening time, so fire keys are refused for the first 250 ticks.
    ws.lastPress = Now();
    return 0;
}

int Weapon_SysClose(void)
{
    Weapon_ResetState();
    return 0;
}

int Weapon_RegisterHandlers(void)
{
    static const CmmFunc handlers[WEAPON_KINDS] = {
        Weapon_FistHandler,    Weapon_PistolHandler,    Weapon_RifleHandler,
        Weapon_ShotgunHandler, Weapon_DBShotgunHandler, Weapon_SawedShotgunHandler,
        Weapon_GatlingHandler, Weapon_TNTHandler,       Weapon_KnifeHandler};
    static const CmmFunc logics[WEAPON_KINDS] = {
        Weapon_FistWaxLogic,    Weapon_PistolWaxLogic,    Weapon_RifleWaxLogic,
        Weapon_ShotgunWaxLogic, Weapon_DBShotgunWaxLogic, Weapon_SawedShotgunWaxLogic,
        Weapon_GatlingWaxLogic, Weapon_TNTWaxLogic,       Weapon_KnifeWaxLogic};
    int failed = 0;
    // A failure does not stop the loop; the remaining names are still registered and the result is
    // nonzero if any failed.
    for (int k = 0; k < WEAPON_KINDS; ++k)
        failed |= CmmEng_AddFunc(kKinds[k].handler, handlers[k], 0) != 0;
    for (int k = 0; k < WEAPON_KINDS; ++k)
        failed |= CmmEng_AddFunc(kKinds[k].waxLogic, logics[k], 0) != 0;
    return failed;
}

void Weapon_Update(void)
{
    PlayerRecord* p = weapon_Player();
    if (!p) return;
    MHANDLE item = weapon_CurrentItem(p);
    // Also true when the weapon in hand changes to none. The machine is reset before weapon_Step,
    // so an action begun with the old weapon never continues on the new one.
    if (item != ws.lastWeapon)
    {
        weapon_ResetMachine();
        weapon_SendLogic(item, WEAPON_MSG_RESET);
        ws.scoped = false;
        ws.lastWeapon = item;
    }
    // With no fire or reload key down, a stop is asked every frame, so an action does not repeat
    // unless the same one was queued again.
    if (!ws.keyA && !ws.keyB && !ws.keyC && !ws.reloadKey) ws.stop = true;
    weapon_Step(item);
}

void weapon_ResetMachine(void)
{
    ws.current = ws.pending = WEAPON_IDLE;
    ws.fireFrameSeen = ws.cycleDone = true;
    ws.finish = ws.stop = false;
    ws.windupStart = 0;
    ws.throwStrength = 0.0f;
    weapon_DropHeld();
}

// Besides resetting the machine, tells the current weapon's handler, which puts the view weapon
// back to rest.
void Weapon_ResetState(void)
{
    weapon_ResetMachine();
    weapon_SendLogic(weapon_CurrentItem(weapon_Player()), WEAPON_MSG_RESET);
}

int Weapon_IsReloading(void)
{
    return ws.current == WEAPON_RELOAD ? 1 : 0;
}

int Weapon_IsScoped(void)
{
    return ws.scoped ? 1 : 0;
}

int Weapon_NeedsAmmunition(MHANDLE item)
{
    if (!item) return 0;
    // Only a block made by a weapon handler is a weapon record; another weapon-class item is
    // taken as one that shoots.
    const auto* it = static_cast<const InvItem*>(Sv()->HandleLock(item));
    // Anything outside the weapon class needs no ammunition.
    int needs = it && it->itemClass == INV_CLASS_WEAP ? 1 : 0;
    if (needs && Weapon_RecordSize(it->logicName))
        needs = reinterpret_cast<const WeaponRecord*>(it)->noAmmo ? 0 : 1;
    Sv()->HandleUnlock(item);
    return needs;
}

const WeaponState* Weapon_GetState(void)
{
    return &ws;
}

const WeaponKeyMap* Weapon_GetKeyMap(int kind)
{
    return kind >= 0 && kind < WEAPON_KINDS ? &kKinds[kind].keys : nullptr;
}

// Fills the magazine in one go, unlike weapon_ReloadStep. Under the unlimited cheat it spends
// nothing and plays no sound.
void Weapon_Reload(WeaponRecord* r, int sound)
{
    if (!r) return;
    if (PlayerOptionFlags & WEAPON_CHEAT_UNLIMITED_AMMO)
    {
        r->magazine = r->capacity;
        return;
    }
    PlayerRecord* p = weapon_Player();
    const int slot = p && r->ammo[0] ? Player_FindItem(p, r->ammo) : 0;
    if (!slot || r->magazine >= r->capacity) return;
    const int32_t count = Player_GetItemCount(p, slot);
    if (count < 1) return;
    const int32_t room = r->capacity - r->magazine;
    // With capacity 6, 2 loaded and 3 carried, room is 4 and take is 3: the magazine becomes 5 and
    // the item is removed. With 10 carried, take is 4 and 6 remain.
    const int32_t take = count < room ? count : room;
    r->magazine += take;
    // A weapon flagged noAmmo fills its magazine without using up the item.
    if (!r->noAmmo)
    {
        if (take == count)
            Player_RemoveItemByName(p, r->ammo);
        else
            Player_SetItemCount(p, slot, count - take);
    }
    if (sound) weapon_PlayAtPlayer(r->sounds[WEAPON_SND_RELOAD]);
}

void Weapon_ReloadSlot(PlayerRecord* p, int slot)
{
    WeaponRecord* r = weapon_LockSlot(p, slot);
    if (!r) return;
    Weapon_Reload(r, 0);
    weapon_Unlock(p->slots[slot]);
}

int32_t Weapon_LoadedRounds(PlayerRecord* p, int slot, const char* ammo)
{
    WeaponRecord* r = weapon_LockSlot(p, slot);
    if (!r) return 0;
    // Rounds of another ammunition type count as 0, as does a weapon that uses none.
    const int32_t rounds = !r->noAmmo && Inv_SameName(r->ammo, ammo) ? r->magazine : 0;
    weapon_Unlock(p->slots[slot]);
    return rounds;
}

int Weapon_LoadDescriptor(const char* itemName, int index, WeaponDescriptor* out)
{
    if (!out) return 1;
    *out = WeaponDescriptor{};
    if (!itemName || index < 0 || index >= WEAPON_MODES) return 1;
    char base[WEAPON_NAME_FIELD], file[WEAPON_NAME_FIELD + 8];
    snprintf(base, sizeof base, "%s", itemName);
    // Any extension is replaced, so a name such as "gun.abc" loads "gun.itm".
    if (char* dot = strrchr(base, '.')) *dot = '\0';
    snprintf(file, sizeof file, "%s.itm", base);
    MHANDLE item = Item_LoadItem(file);
    if (!item) return 1;
    // Modes are counted from 0 by callers but from 1 in this call.
    weapon_ReadDescriptor(item, index + 1, out);
    Res_Free(reinterpret_cast<ResHandle>(item));
    return 0;
}

void Weapon_NotifyNearbyActors(float radius, int32_t message)
{
    PlayerRecord* p = weapon_Player();
    Actor* a = p ? p->actor : nullptr;
    if (!a || !a->sector) return;
    // The message travels by address, and weapon_NotifyOne reads it back as an int32_t, so the two
    // types must stay the same.
    Collide_ForEachActorInRadius(a->sector, a->x, a->z, radius, a->y + a->height, 0,
                                 weapon_NotifyOne, &message);
}

// ---- the handlers and the view-weapon logics by kind
// ---------------------------------------------

#define WEAPON_KIND_ENTRIES(Name, index)                                                           \
    CmmWord Weapon_##Name##Handler(int argc, CmmWord* argv)                                        \
    {                                                                                              \
        return weapon_Handler(index, argc, argv);                                                  \
    }                                                                                              \
    CmmWord Weapon_##Name##WaxLogic(int argc, CmmWord* argv)                                       \
    {                                                                                              \
        return weapon_WaxLogic(index, argc, argv);                                                 \
    }
// Each line defines a handler and a view-weapon logic that only add the kind index, which picks
// the row of kKinds.
WEAPON_KIND_ENTRIES(Fist, WEAPON_FIST)
WEAPON_KIND_ENTRIES(Pistol, WEAPON_PISTOL)
WEAPON_KIND_ENTRIES(Rifle, WEAPON_RIFLE)
WEAPON_KIND_ENTRIES(Shotgun, WEAPON_SHOTGUN)
WEAPON_KIND_ENTRIES(DBShotgun, WEAPON_DBSHOTGUN)
WEAPON_KIND_ENTRIES(SawedShotgun, WEAPON_SAWED)
WEAPON_KIND_ENTRIES(Gatling, WEAPON_GATLING)
WEAPON_KIND_ENTRIES(TNT, WEAPON_TNT)
WEAPON_KIND_ENTRIES(Knife, WEAPON_KNIFE)
