#include "win/src/gameplay/player_save.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "contracts/bytes.h"
#include "util/src/shellstate.h"
#include "util/src/task.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/player_inv.h"

namespace
{
SystemServices* Sv()
{
    return Player_GetServices();
}

// One field through the stream by way of a local copy, both directions alike.
template <typename T> int IoField(DbIoFunc io, T* value)
{
    uint8_t b[sizeof(T)];
    memcpy(b, value, sizeof(T)); // little-endian host: the bytes are the file's
    const int error = io(b, sizeof(T));
    memcpy(value, b, sizeof(T));
    return error;
}
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "saved fields are little-endian");

int IoBool(DbIoFunc io, uint8_t* value)
{
    uint8_t b = *value ? 1 : 0;
    const int error = io(&b, 1);
    *value = b ? 1 : 0;
    return error;
}

// Fields 3 to 21 of the stream.
int IoBody(DbIoFunc io, PlayerRecord* r)
{
    int e = 0;
    e |= IoField(io, &r->jumpApex);
    e |= IoField(io, &r->health);
    e |= IoField(io, &r->stamina);
    e |= IoField(io, &r->autoAimYaw);
    e |= IoField(io, &r->autoAimPitch);
    e |= IoField(io, &r->pitchReturnTimer);
    e |= IoField(io, &r->underwaterTime);
    e |= IoField(io, &r->slopeClimbRate);
    e |= IoField(io, &r->stateFlags);
    e |= IoField(io, &r->bodyYaw);
    return e;
}

int IoSelection(DbIoFunc io, PlayerRecord* r)
{
    int e = 0;
    e |= IoBool(io, &r->cloak);
    e |= IoBool(io, &r->cloakBlink);
    e |= IoBool(io, &r->star);
    e |= IoBool(io, &r->starBlink);
    e |= IoField(io, &r->currentItem);
    e |= IoField(io, &r->currentWeapon);
    e |= IoField(io, &r->browseSlot);
    e |= IoBool(io, &r->browsing);
    // A selection outside the slot table would index past it.
    for (int32_t* s : {&r->currentItem, &r->currentWeapon, &r->browseSlot})
        if (*s < 0 || *s > PLAYER_LAST_SLOT) *s = 0;
    return e;
}
} // namespace

int Player_SysSave(SysWriteFunc write)
{
    Sv()->LogStatus("Saving: Player System");
    uint8_t head[12];
    memcpy(head, "PlyB", 4);
    Bytes_PutU32(head + 4, 1);
    Bytes_PutU32(head + 8, 0);
    int error = write(head, sizeof head);
    for (Task* task : {Player_GetStarTask(), Player_GetCloakTask()})
    {
        const uint8_t present = task ? 1 : 0;
        error |= write(&present, 1);
        if (task) error |= Task_SaveTask(write, task);
    }
    uint8_t blinks[8];
    Bytes_PutU32(blinks, static_cast<uint32_t>(Player_GetStarBlinks()));
    Bytes_PutU32(blinks + 4, static_cast<uint32_t>(Player_GetCloakBlinks()));
    error |= write(blinks, sizeof blinks);
    // A write that failed is reported, so the save is not taken for a good one.
    Sv()->LogStatus(error ? "(Fail)\n" : "(Success)\n");
    return error ? 1 : 0;
}

int Player_SysRestore(SysReadFunc read)
{
    Sv()->LogStatus("Restoring: Player System ");
    uint8_t head[12] = {};
    bool ok = read(head, sizeof head) == 0;
    const bool match = ok && memcmp(head, "PlyB", 4) == 0 && Bytes_GetU32(head + 4) == 1 &&
                       Bytes_GetU32(head + 8) == 0;
    if (Player_GetStarTask() || Player_GetCloakTask())
        Sv()->Fatal("(idStarTask == 0) && (idCloakTask == 0)", "player", __LINE__);
    Task* tasks[2] = {nullptr, nullptr};
    const TaskFunc ticks[2] = {Player_StarTick, Player_CloakTick};
    for (int i = 0; i < 2 && ok; ++i)
    {
        uint8_t present = 0;
        ok = read(&present, 1) == 0;
        if (ok && present == 1) ok = Task_RestoreTask(read, &tasks[i], ticks[i]) == 0;
    }
    uint8_t blinks[8] = {};
    ok = ok && read(blinks, sizeof blinks) == 0;
    if (!ok)
    {
        // A cut block leaves no half-restored timers.
        for (Task* t : tasks)
            if (t) Task_Delete(t);
        tasks[0] = tasks[1] = nullptr;
    }
    else
        Player_SetBlinks(static_cast<int32_t>(Bytes_GetU32(blinks)),
                         static_cast<int32_t>(Bytes_GetU32(blinks + 4)));
    Player_SetPowerUpTasks(tasks[0], tasks[1]);
    const bool success = ok && match;
    Sv()->LogStatus(success ? "(Success)\n" : "(Fail)\n");
    return success ? 0 : 1;
}

int Player_SavePlayer(DbIoFunc io, PlayerRecord* r)
{
    if (!io || !r) return 1;
    int e = IoField(io, &r->identityLetter);
    e |= DB_IoString(io, r->descriptorName, sizeof r->descriptorName);
    e |= IoBody(io, r);
    e |= IoSelection(io, r);
    for (int s = 1; s <= PLAYER_LAST_SLOT; ++s)
    {
        uint8_t present = r->slots[s] ? 1 : 0;
        e |= io(&present, 1);
        if (present) e |= Inv_SaveItem(io, r->slots[s]);
    }
    e |= DB_IoString(io, r->costumeName, sizeof r->costumeName);
    return e ? 1 : 0;
}

int Player_RestorePlayer(DbIoFunc io, Actor* actor, PlayerRecord** out)
{
    if (out) *out = nullptr;
    if (!io || !actor || !out) return 1;
    uint8_t letter = 0;
    char name[PLAYER_NAME_FIELD] = "";
    if (IoField(io, &letter) || DB_IoString(io, name, sizeof name)) return 1;
    if (PlayerRecord* old = static_cast<PlayerRecord*>(LocalPlayer))
    {
        // The old record's items go with it (its actor is gone with the old world).
        old->actor = nullptr;
        Player_DropAllItems(old, 0);
        Player_Free(old);
        LocalPlayer = nullptr;
    }
    PlayerRecord* r = Main_StartPlayer(name, letter);
    if (!r) return 1;
    *out = r;
    LocalPlayer = r; // the restored player is the local one
    Actor_ClearLogic(actor);
    Player_AttachActor(r, actor);
    Player_DropAllItems(r, 0);
    int e = IoBody(io, r);
    // The numbers come from the file: one that is not finite, or beyond what play can reach,
    // would reach the movement and the screen as undefined conversions, so the record is refused.
    for (float v : {r->jumpApex, r->health, r->stamina, r->pitchReturnTimer, r->underwaterTime,
                    r->slopeClimbRate})
        if (!std::isfinite(v) || std::fabs(v) > 1.0e6f) e = 1;
    if (e)
        Sv()->LogError("Player_RestorePlayer: a saved number is out of range, record refused.\n");
    if (!e && (r->stateFlags & PLAYER_ON_RAIL)) Player_RailSounds(r, 1);
    e |= IoSelection(io, r);
    for (int s = 1; !e && s <= PLAYER_LAST_SLOT; ++s)
    {
        r->slots[s] = nullptr;
        uint8_t present = 0;
        e |= io(&present, 1);
        if (!e && present == 1) e |= Inv_RestoreItem(io, &r->slots[s]);
    }
    // What was selected must still be held.
    if (r->currentItem && !r->slots[r->currentItem]) r->currentItem = 0;
    if (r->currentWeapon && !r->slots[r->currentWeapon]) r->currentWeapon = 0;
    if (!e) e |= DB_IoString(io, r->costumeName, sizeof r->costumeName);
    if (r->stateFlags & PLAYER_LAMP_LIT)
    {
        r->stateFlags &= ~PLAYER_LAMP_LIT;
        Player_ToggleLamp(r);
    }
    return e ? 1 : 0;
}

// The record stream takes one function both ways over the actor module's writer or reader.
int Player_SaveEyeActor(Actor* actor, SysWriteFunc write)
{
    return Player_SavePlayer(DB_WriterIo(write), reinterpret_cast<PlayerRecord*>(actor->logicData));
}

int Player_RestoreEyeActor(Actor* actor, SysReadFunc read)
{
    PlayerRecord* record = nullptr;
    return Player_RestorePlayer(DB_ReaderIo(read), actor, &record);
}
