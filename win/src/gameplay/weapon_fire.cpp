// The nine weapon kinds at their firing frames: the player's shot record with its damage roll,
// aim error and automatic aiming; rounds and pellets of the firearms; blows of the Fist and the
// knife; lit and thrown dynamite and thrown knives with their wind-up; the noise shooting makes.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/render_objects.h"
#include "util/src/shellstate.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/gameplay/shot.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/weapon_kinds.h"

namespace
{
// Turns a weapon's firing frame into traces, projectiles, bubbles, sound and noise.
// weapon_FiringFrame branches on the kind and the current mode: firearms go to FireRounds, blows
// to Melee, and throws make a projectile in the hand that Throw lets go. A ShotInfo is filled from
// the mode's descriptor and the player's pose, then fired through FireClear. The mode, the held
// projectile and the throw strength live in the shared WeaponState, so a wound-up throw needs
// weapon_AfterStart, weapon_BeforeRelease and the firing frame in that order. Angles count 16384
// units to the circle.
constexpr float kUnitsPerDegree = 16384.0f / 360.0f;
constexpr uint32_t FRIENDLY_FIRE = 0x80000000u; // top bit of the game-option word

// Degrees as an angle offset: truncated, wrapped to 14 bits.
Angle Degrees(float degrees)
{
    // One degree is about 45.5 units, so 1 gives 45. The cast is to a signed integer because -1
    // gives -45, which the mask wraps to 16339.
    return static_cast<Angle>(static_cast<int32_t>(degrees * kUnitsPerDegree) & 0x3FFF);
}

Angle AddAngle(Angle a, Angle b)
{
    return static_cast<Angle>((a + b) & 0x3FFF);
}

// A random offset in (-half, half) degrees, from the skip generator.
Angle Jitter(float half)
{
    return Degrees(Math_RandFloatSkip(2.0f * half) - half);
}

Actor* PlayerActor(void)
{
    PlayerRecord* p = weapon_Player();
    return p ? p->actor : nullptr;
}

// Fires a copy of the shot with the player's actor out of the way of its own trace.
int FireClear(ShotInfo* shot, Actor** out, int first)
{
    Actor* a = PlayerActor();
    // Only the one flag is remembered, not the whole word, so other flags that change while the
    // shot runs survive the restore. An actor that was already out of collision stays so.
    const uint32_t was = a ? (a->flags & ACTOR_NO_COLLIDE) : 0;
    if (a) a->flags |= ACTOR_NO_COLLIDE | ACTOR_FLAGS_DIRTY;
    const int hit = Shot_Fire(shot, out, first);
    if (a) a->flags = (a->flags & ~ACTOR_NO_COLLIDE) | was | ACTOR_FLAGS_DIRTY;
    return hit;
}

// The reach of one trace: with one chance in eight between half the effective range and it,
// else between the effective range and the range.
float RandomReach(const WeaponDescriptor& d)
{
    if ((Math_Rand() & 7) == 0)
        return d.effectiveRange / 2.0f + Math_RandFloat(d.effectiveRange / 2.0f);
    return d.effectiveRange + Math_RandFloat(d.range - d.effectiveRange);
}

float SteadinessTerm(const WeaponDescriptor& d)
{
    PlayerRecord* p = weapon_Player();
    const float steadiness = p ? p->stamina : 100.0f;
    // The result is the half-angle in degrees for Jitter. Stamina 100 leaves the mode's variance
    // alone; stamina 40 adds 60 * 0.05, or 3 degrees.
    return (100.0f - steadiness) * 0.05f + d.variance;
}

void AttackChor(bool hand)
{
    PlayerRecord* p = weapon_Player();
    if (!p || !p->actor) return;
    const int16_t gun = p->chors[PLAYER_CHOR_SHOOT], fist = p->chors[PLAYER_CHOR_PUNCH];
    WeaponState& ws = weapon_State();
    // On a second shot in a row p->chor still holds the first attack. Saving that one would lose
    // the chor the player had before the firing began.
    if (p->chor != gun && p->chor != fist) ws.savedPlayerChor = p->chor;
    const int16_t attack = hand ? fist : gun;
    Actor_SetChor(p->actor, static_cast<uint32_t>(attack));
    p->chor = attack;
}

// Automatic aiming: the nearest enemy or other team's player the last frame drew inside the
// aim cone pulls the shot toward it by a random fraction of the error.
int AutoAim(ShotInfo* shot, PlayerRecord* p, bool sway)
{
    if (!Player_IsAutoAimOn() || !p)
    {
        weapon_Kick(0, 0);
        return 0;
    }
    // The cone is tested with tangents in view space. Its vertical window is centred on the shot's
    // pitch, so the pitch must be filled in before this runs.
    const float tH = Math_Tan(p->autoAimYaw);
    const float tUp = Math_Tan(AddAngle(shot->pitch, p->autoAimPitch));
    const float tDown = Math_Tan(static_cast<Angle>((shot->pitch - p->autoAimPitch) & 0x3FFF));
    const uint32_t team = p->actor ? (p->actor->logicClass & 0xF) : 0;
    const bool friendly = (GameOptions & FRIENDLY_FIRE) != 0;
    int32_t count = 0;
    const RenderObject* objects = Render_GetObjects(&count);
    const Actor* best = nullptr;
    float bestAim = 0.0f;
    for (int32_t i = 0; objects && i < count; ++i)
    {
        const Actor* a = objects[i].actor;
        if (!a || objects[i].hidden || a == p->actor) continue;
        const bool player = (a->logicClass & LOGIC_PLAYER) != 0;
        if (!player && !(a->logicClass & LOGIC_BADGUY)) continue;
        if (player && !friendly && (a->logicClass & 0xF) == team) continue;
        if (std::fabs(a->viewX) > std::fabs(a->viewZ * tH)) continue;
        // The aim point is at 85 percent of the target's height. Behind the view viewZ is
        // negative, which swaps the two bounds while tDown is below tUp, so the next test rejects
        // a target that the sideways test, working on absolute values, lets through.
        const float aim = 0.85f * a->height + a->viewY;
        if (aim < a->viewZ * tDown || aim > a->viewZ * tUp) continue;
        if (!best || a->viewZ < best->viewZ)
        {
            best = a;
            bestAim = aim;
        }
    }
    if (!best)
    {
        weapon_Kick(0, 0);
        return 0;
    }
    auto signedError = [](int32_t e)
    {
        // Brings the angle to -8191..8192 so that the shorter way round is taken: 16000 becomes
        // -384.
        e &= 0x3FFF;
        return e > 8192 ? e - 16384 : e;
    };
    const int32_t yawError = signedError(Math_ArcTan2(best->viewX, best->viewZ));
    const int32_t pitchError = signedError(Math_ArcTan2(bestAim, best->viewZ) - shot->pitch);
    const int32_t r1 = static_cast<int32_t>(Math_RandSkip() & 0xFFFF);
    const int32_t r2 = static_cast<int32_t>(Math_RandSkip() & 0xFFFF);
    // Each cut takes a random part off its error. With a yaw error of 400 and r1 at 32768 the cut
    // is -200, so the shot turns by 200. The largest product, 65535 * 8192, still fits in 32 bits.
    const auto cut1 = static_cast<int16_t>(-((r1 * yawError) >> 16));
    const auto cut2 = static_cast<int16_t>(-((r2 * pitchError) >> 16));
    shot->yaw = static_cast<Angle>((shot->yaw + yawError + cut1) & 0x3FFF);
    shot->pitch = static_cast<Angle>((shot->pitch + pitchError + cut2) & 0x3FFF);
    if (!sway)
    {
        weapon_Kick(0, 0);
        return 1;
    }
    // The kick takes off only a third of the cut, so it follows more of the error than the shot
    // does: 400 with a cut of -200 leaves 334 units, whose sine times 300 rounds to 38.
    const auto kx = static_cast<int>(
        std::lround(Math_Sin(static_cast<Angle>((yawError + cut1 / 3) & 0x3FFF)) * 300.0f));
    const auto ky = static_cast<int>(
        -std::lround(Math_Sin(static_cast<Angle>((pitchError + cut2 / 3) & 0x3FFF)) * 300.0f));
    weapon_Kick(kx, ky);
    return 1;
}

void BuildPlayerShot(ShotInfo* shot, WeaponRecord* r, int32_t kind, int action, bool sway)
{
    PlayerRecord* p = weapon_Player();
    Actor* a = p ? p->actor : nullptr;
    // Weapon_InitShot clears the whole record, so it has to come before the pose and the
    // projectile are set.
    Weapon_InitShot(shot, &r->modes[action], kind);
    if (a)
    {
        shot->x = a->x;
        shot->y = a->y + 0.92f * a->height;
        shot->z = a->z;
        shot->pitch = a->pitch;
        shot->yaw = AddAngle(a->yaw, a->eyeYaw);
        shot->sector = a->sector;
        shot->shooter = a;
    }
    shot->projectile = r->projectile[0] ? Shot_GetProjectile(r->projectile) : nullptr;
    if (!weapon_State().scoped && p) AutoAim(shot, p, sway);
    if (p && p->star)
    {
        shot->damage *= 4.0f;
        shot->mass *= 2.0f;
    }
    if (Player_GetDamageBoost()) shot->mass *= 4.0f;
    // Counted for each shot built, not for each trace: a round of many pellets adds one, and so
    // does a shot under water.
    ++LevelStats[0];
    if (weapon_UnderWater()) return;
    if (World* w = World_GetWorld())
        for (int32_t i = 0; i < w->viewCount; ++i)
            if (w->views[i]) w->views[i]->flashLevel = r->flashIntensity;
}

void MuzzlePoint(const ShotInfo& shot, float point[3])
{
    Actor* a = shot.shooter;
    const float d = 2.0f * (a ? std::fabs(a->radius) : 0.0f);
    point[0] = shot.x + d * Math_Sin(shot.yaw);
    point[1] = shot.y;
    point[2] = shot.z + d * Math_Cos(shot.yaw);
}

void Bubbles(const ShotInfo& shot, int count)
{
    if (count <= 0 || !shot.sector) return;
    float point[3];
    MuzzlePoint(shot, point);
    FX_SpawnBubbles(shot.sector, point, count);
}

void FireRounds(WeaponRecord* r, int rounds, int flag)
{
    WeaponState& ws = weapon_State();
    const int c = ws.current;
    const WeaponDescriptor& d = r->modes[c];
    const float s = SteadinessTerm(d);
    const bool unlimited = (PlayerOptionFlags & WEAPON_CHEAT_UNLIMITED_AMMO) != 0;
    const bool autoCheat = (PlayerOptionFlags & WEAPON_CHEAT_AUTO_RELOAD) != 0;
    // Under water no trace is fired and no round is spent. The shot is built for its muzzle point,
    // and the pellets that would have left become the bubble count: two rounds of 8 ask for 16.
    if (weapon_UnderWater())
    {
        ShotInfo shot{};
        BuildPlayerShot(&shot, r, SHOT_BULLET, c, !ws.scoped);
        Bubbles(shot, r->multiples * rounds);
        weapon_PlayAtPlayer(r->sounds[WEAPON_SND_EMPTY + c]);
        return;
    }
    if (autoCheat && r->magazine == 0) Weapon_Reload(r, 1);
    int fired = 0;
    // The magazine is tested before each round, so asking for two with one loaded fires one unless
    // a reload comes between. The unlimited cheat spares the rounds but not this test.
    for (int n = 0; n < rounds && r->magazine != 0; ++n)
    {
        ShotInfo shot{};
        BuildPlayerShot(&shot, r, SHOT_BULLET, c, !ws.scoped);
        shot.effects = flag;
        // The steadiness error and the reach are drawn once a round and shared by its pellets; the
        // spread below is drawn for each pellet. The scope removes the first error and gives the
        // full range, but the spread stays.
        if (!ws.scoped)
        {
            shot.pitch = AddAngle(shot.pitch, Jitter(s));
            shot.yaw = AddAngle(shot.yaw, Jitter(s));
            shot.reach = RandomReach(d);
        }
        else
            shot.reach = d.range;
        for (int m = 0; m < r->multiples; ++m)
        {
            ShotInfo pellet = shot;
            pellet.pitch = AddAngle(pellet.pitch, Jitter(d.spread));
            pellet.yaw = AddAngle(pellet.yaw, Jitter(d.spread));
            FireClear(&pellet, nullptr, m == 0 ? 1 : 0);
        }
        if (!unlimited) --r->magazine;
        ++fired;
        if (autoCheat && r->magazine == 0) Weapon_Reload(r, 1);
    }
    if (fired == 0)
    {
        weapon_PlayAtPlayer(r->sounds[WEAPON_SND_EMPTY + c]);
        Weapon_NotifyNearbyActors(50.0f, 128);
        return;
    }
    if (DigiSound* fire = r->sounds[WEAPON_SND_FIRE + c])
    {
        weapon_PlayAtPlayer(fire);
        const uint32_t now = weapon_Services()->Now();
        // The signed difference keeps the test right when the 32-bit clock wraps. Noise made at
        // 1000 sets the next time to 1300, so a shot at 1200 plays its sound without another
        // notice to nearby actors.
        if (static_cast<int32_t>(now - ws.nextNoiseTime) > 0)
        {
            Weapon_NotifyNearbyActors(150.0f, 130);
            ws.nextNoiseTime = now + 300;
        }
    }
}

// A blow: three traces at -w, 0 and +w (a spread of 0 makes three at the same aim).
void Melee(WeaponRecord* r)
{
    WeaponState& ws = weapon_State();
    const int c = ws.current;
    const WeaponDescriptor& d = r->modes[c];
    const float s = SteadinessTerm(d);
    ShotInfo shot{};
    BuildPlayerShot(&shot, r, SHOT_HITSCAN, c, false);
    if (weapon_UnderWater())
    {
        Bubbles(shot, static_cast<int>(Math_Rand() & 3));
        shot.damage *= 0.5f;
    }
    // The aim error is drawn once, so the three copies below keep one direction and differ only in
    // their reach.
    shot.pitch = AddAngle(shot.pitch, Jitter(s));
    shot.yaw = AddAngle(shot.yaw, Jitter(s));
    int hit = 0;
    for (int pass = 0; pass < 3; ++pass)
    {
        ShotInfo copy = shot;
        copy.reach = RandomReach(d);
        hit = FireClear(&copy, nullptr, 0);
    }
    if (hit && r->sounds[WEAPON_SND_FIRE + c])
    {
        weapon_PlayAtPlayer(r->sounds[WEAPON_SND_FIRE + c]);
        Weapon_NotifyNearbyActors(100.0f, 130);
    }
}

// A projectile made in the player's hand from the shot of mode `action`; null when none was.
Actor* MakeInHand(WeaponRecord* r, int32_t kind, int action)
{
    ShotInfo shot{};
    BuildPlayerShot(&shot, r, kind, action, false);
    Actor* made = nullptr;
    FireClear(&shot, &made, 0);
    return made;
}

// Lets the held projectile go at the throw strength (half of it under water). Only a throw that
// had something to throw takes one from the count.
void Throw(WeaponRecord* r, int fireSound)
{
    WeaponState& ws = weapon_State();
    if (weapon_UnderWater())
    {
        ShotInfo shot{};
        Weapon_InitShotFromActor(&shot, PlayerActor(), &r->modes[0], SHOT_PROJECTILE);
        Bubbles(shot, static_cast<int>(Math_Rand() & 3));
        // The halving is done in the shared state and stays there until weapon_BeforeRelease
        // writes a new strength.
        ws.throwStrength *= 0.5f;
    }
    Actor* held = ws.heldProjectile;
    if (held) Shot_ThrowHeld(held, PlayerActor(), ws.throwStrength);
    ws.heldProjectile = nullptr;
    weapon_PlayAtPlayer(r->sounds[WEAPON_SND_FIRE + fireSound]);
    if (held && !(PlayerOptionFlags & WEAPON_CHEAT_UNLIMITED_AMMO) && r->item.count > 0)
        --r->item.count;
}

// The last stick or knife gone: the first slot is held and this item leaves.
bool LastOneGone(MHANDLE h)
{
    WeaponRecord* r = weapon_Lock(h);
    const int32_t count = r->item.count;
    char name[INV_NAME_FIELD];
    // Copied while the record is locked, because the name is still needed after the unlock, to
    // remove the very item it came from.
    snprintf(name, sizeof name, "%s", r->item.name);
    weapon_Unlock(h);
    if (count != 0) return false;
    PlayerRecord* p = weapon_Player();
    Player_SelectWeapon(p, 1);
    Player_RemoveItemByName(p, name);
    return true;
}

// The pause marker of a throw chor: at most the chor's length in frames (a chor without the
// marker stops at its end).
void RunToPause(WaxInstance* wax)
{
    int32_t limit = 1;
    if (wax && wax->costume)
    {
        auto* c = static_cast<WaxCostume*>(
            weapon_Services()->HandleLock(reinterpret_cast<MHANDLE>(wax->costume)));
        if (wax->chor >= 0 && uint32_t(wax->chor) < c->chorCount)
        {
            auto* chors = static_cast<WaxChor*>(weapon_Services()->HandleLock(c->chors));
            // One more than the chor's entries, so a chor without a marker cannot hold the loop.
            // With no costume or a chor number out of range at most one frame is run.
            limit = static_cast<int32_t>(chors[wax->chor].entries) + 1;
            weapon_Services()->HandleUnlock(c->chors);
        }
        weapon_Services()->HandleUnlock(reinterpret_cast<MHANDLE>(wax->costume));
    }
    const uint32_t now = weapon_Services()->Now();
    for (int32_t i = 0; wax && i < limit && !Wax_HasEvent(wax); ++i) wax_NextFrame(wax, 1, now);
    if (wax) Wax_ClearEvent(wax);
}
} // namespace

int weapon_AutoAim(ShotInfo* shot, int sway)
{
    return shot ? AutoAim(shot, weapon_Player(), sway != 0) : 0;
}

void Weapon_InitShot(ShotInfo* shot, const WeaponDescriptor* d, int32_t kind)
{
    if (!shot || !d) return;
    *shot = ShotInfo{};
    shot->kind = kind;
    // A roll of 90 to 110 percent: a damage of 50 gives 45 to 55. Copies made of the shot share
    // the roll.
    shot->damage = d->damage * (0.9f + Math_RandFloat(0.2f));
    shot->mass = d->mass;
    shot->rate = d->rate;
    shot->reach = d->effectiveRange;
}

void Weapon_InitShotFromActor(ShotInfo* shot, Actor* a, const WeaponDescriptor* d, int32_t kind)
{
    Weapon_InitShot(shot, d, kind);
    if (!shot || !a) return;
    shot->x = a->x;
    shot->y = a->y + 0.92f * a->height;
    shot->z = a->z;
    shot->pitch = a->pitch;
    shot->yaw = AddAngle(a->yaw, a->eyeYaw);
    shot->sector = a->sector;
    shot->shooter = a;
}

void Weapon_OnHeldExplosion(Actor* actor)
{
    PlayerRecord* p = weapon_Player();
    WeaponState& ws = weapon_State();
    if (!actor || !p || p->actor != actor || !ws.heldProjectile || !p->slots[7]) return;
    // The pointer is dropped so that neither Throw nor weapon_DropHeld uses a projectile that is
    // gone. The count is lowered here because no throw will do it; at 0 the item stays until
    // weapon_KindCycleEnd finds it used up.
    ws.heldProjectile = nullptr;
    if (PlayerOptionFlags & WEAPON_CHEAT_UNLIMITED_AMMO) return;
    auto* it = static_cast<InvItem*>(weapon_Services()->HandleLock(p->slots[7]));
    if (it->itemClass == INV_CLASS_WEAP && it->count > 0) --it->count;
    weapon_Services()->HandleUnlock(p->slots[7]);
}

void weapon_CreationRules(int kind, MHANDLE h)
{
    WeaponRecord* r = weapon_Lock(h);
    // Has to follow weapon_CreateRecord, which leaves the magazine at 0. noAmmo keeps
    // weapon_DestroyRecord from giving the fist's magazine back as ammunition.
    if (kind == WEAPON_FIST)
    {
        r->noAmmo = 1;
        r->magazine = WEAPON_FIST_MAGAZINE;
    }
    if (kind == WEAPON_TNT || kind == WEAPON_KNIFE) r->noAmmo = 1;
    // The damage is changed in place, so a second call on the same record would make it four times
    // the item's value. The doubled value is what a saved game stores.
    if (kind == WEAPON_RIFLE && (GameType == 4 || GameType == 5))
        for (WeaponDescriptor& d : r->modes) d.damage *= 2.0f;
    weapon_Unlock(h);
}

void weapon_FiringFrame(int kind, WeaponRecord* r, MHANDLE)
{
    WeaponState& ws = weapon_State();
    const int c = ws.current;
    switch (kind)
    {
        case WEAPON_FIST:
            if (c == 0 || c == 1)
            {
                AttackChor(true);
                Melee(r);
            }
            return;
        case WEAPON_KNIFE:
            if (c == 0)
            {
                AttackChor(true);
                // The knife is made and let go within one frame, at the strength the wind-up left
                // in the state.
                ws.heldProjectile = MakeInHand(r, SHOT_PROJECTILE, 0);
                Throw(r, 0);
            }
            else if (c == 1)
            {
                AttackChor(true);
                Melee(r);
            }
            return;
        case WEAPON_TNT:
            // Mode 0 puts an exploding projectile in the hand, where it stays across frames; a
            // second is refused while one is held. Mode 1 throws that one, or a plain projectile
            // made on the spot when the hand is empty.
            if (c == 0 && !ws.heldProjectile && !weapon_UnderWater())
                ws.heldProjectile = MakeInHand(r, SHOT_EXPLODING, 0);
            else if (c == 1)
            {
                AttackChor(true);
                if (!ws.heldProjectile) ws.heldProjectile = MakeInHand(r, SHOT_PROJECTILE, 0);
                Throw(r, 1);
            }
            return;
        default:
            break;
    }
    if (c == 0 || c == 1)
    {
        AttackChor(false);
        const bool twin = kind == WEAPON_DBSHOTGUN || kind == WEAPON_SAWED;
        // Mode 0 of these two kinds fires two rounds at once when at least two are loaded; with
        // one left it fires that one.
        FireRounds(r, twin && c == 0 && r->magazine >= 2 ? 2 : 1, 1);
    }
    else if (c == WEAPON_RELOAD && kind != WEAPON_GATLING)
        weapon_ReloadStep(r);
}

bool weapon_KindCycleEnd(int kind, MHANDLE h)
{
    WeaponState& ws = weapon_State();
    if (kind == WEAPON_TNT)
    {
        // When the last one has left, another weapon has been selected, so ws.finish is not set
        // for it.
        if (!LastOneGone(h)) ws.finish = true;
        return true;
    }
    if (kind == WEAPON_KNIFE)
    {
        if (LastOneGone(h)) return true;
        if (ws.current == 1) return false;
        ws.finish = true;
        return true;
    }
    return false;
}

void weapon_AfterStart(int kind, int32_t action)
{
    WeaponState& ws = weapon_State();
    const bool tnt = kind == WEAPON_TNT && action == 1;
    const bool knife = kind == WEAPON_KNIFE && action == 0;
    if (!tnt && !knife) return;
    // Only a throw that began its animation winds up.
    if (ws.current != action) return;
    // The wind-up value stands in for the throw's mode until weapon_BeforeRelease turns it back,
    // so a firing frame in between does not throw.
    ws.current = tnt ? WEAPON_TNT_WINDUP : WEAPON_KNIFE_WINDUP;
    ws.windupStart = weapon_Services()->Now();
}

void weapon_BeforeRelease(int kind)
{
    WeaponState& ws = weapon_State();
    const int32_t windup = kind == WEAPON_TNT ? WEAPON_TNT_WINDUP : WEAPON_KNIFE_WINDUP;
    if ((kind != WEAPON_TNT && kind != WEAPON_KNIFE) || ws.current != windup) return;
    WaxInstance* wax = weapon_ViewWax();
    if (!wax) return;
    ws.current = kind == WEAPON_TNT ? 1 : 0;
    const float t = static_cast<float>(weapon_Services()->Now() - ws.windupStart) * 0.001f;
    // The strength is the time held in seconds, kept to 0.5..1: 300 ms gives 0.5, 700 ms gives 0.7
    // and two seconds give 1.
    ws.throwStrength = t < 0.5f ? 0.5f : (t < 1.0f ? t : 1.0f);
    RunToPause(wax);
}

void weapon_DropHeld(void)
{
    WeaponState& ws = weapon_State();
    // Unlike Throw, this plays no sound and takes nothing from the item's count.
    if (ws.heldProjectile) Shot_ThrowHeld(ws.heldProjectile, PlayerActor(), 0.0f);
    ws.heldProjectile = nullptr;
}

void weapon_MuzzleBubbles(WeaponRecord* r, int count)
{
    ShotInfo shot{};
    // Bubbles needs only the pose, so the descriptor of mode 0 serves whatever mode is current.
    // Without a player actor there is no sector and nothing is spawned.
    Weapon_InitShotFromActor(&shot, PlayerActor(), &r->modes[0], SHOT_BULLET);
    Bubbles(shot, count);
}
