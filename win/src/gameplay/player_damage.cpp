/*
 * Works out what a frame's hazards and shots do to the local player's health and plays out the
 * results: flash, sounds, obituaries, frags, death and revival. Player_ApplyHazards adds up the
 * damage and hands one scaled sum to Player_Damage, whose return value, the health really lost,
 * decides whether sounds and messages follow. Health at zero does not mark the player dead here;
 * Player_Kill sets PLAYER_DEAD, after which Player_Damage takes nothing more. The screen flash and
 * the star and cloak power-ups run on tasks that share the dmg_ variables with the functions that
 * start them. The rest switches the lamp and the rail ride.
 */
#include "win/src/gameplay/player_damage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/src/shellstate.h"
#include "util/src/display.h"
#include "eng/src/render.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/gameplay/weapon.h"

namespace
{
// A copy of the connected functions. A slot may be null, so each call tests its slot first.
PlayerDamageLink dmg_link{};
// May exceed the level that can be shown; the surplus holds the screen at its cap for a while
// before the fade becomes visible.
int32_t dmg_flash = 0;
uint32_t dmg_flashTime = 0;
Task* dmg_flashTask = nullptr;
Task* dmg_starTask = nullptr;
Task* dmg_cloakTask = nullptr;
// Toggles still to come before the power-up ends; refilled to 6 whenever it is started or renewed.
int32_t dmg_starBlinks = 0;
int32_t dmg_cloakBlinks = 0;
uint32_t dmg_reviveTime = 0;

// Indices into the record's sounds array, which has PLAYER_SOUNDS entries, so 19 is the highest
// possible.
enum Sound
{
    SND_CRUSH = 4,
    SND_SPLAT = 5,
    SND_CRUNCH = 6,
    SND_DIE = 7,
    SND_CHOKE = 8,
    SND_WATERDIE = 9,
    SND_LIGHTLAMP = 10,
    SND_ARMOR1HIT = 11,
    SND_ARMOR2HIT = 12,
    SND_ARMOR3HIT = 13,
    SND_SHRIEK = 17,
    SND_GOTSHOT = 19,
};

constexpr int STAT_HEALTH_LOST = 4;
constexpr int STAT_HEALTH_GAINED = 5;

SystemServices* Sv()
{
    return Player_GetServices();
}
uint32_t CurrentGameType()
{
    return GameType;
}
uint32_t LocalClient()
{
    return static_cast<uint32_t>(NetLocalClient);
}
PlayerRecord* Local()
{
    return static_cast<PlayerRecord*>(LocalPlayer);
}
// Types 1 to 3 count as single and 4 and 5 as network. Any other value is neither, which
// Player_Kill and Player_Revive log as an error.
bool Single(uint32_t type)
{
    return type >= 1 && type <= 3;
}
bool Network(uint32_t type)
{
    return type == 4 || type == 5;
}
// The actor keeps its record's address as an integer in logicData; an actor without one yields
// null, which the callers test for.
PlayerRecord* RecordOf(Actor* actor)
{
    return actor ? reinterpret_cast<PlayerRecord*>(actor->logicData) : nullptr;
}
uint32_t Now()
{
    return Sv() ? Sv()->Now() : 0;
}

void Play(PlayerRecord* r, int which)
{
    if (!r || !r->sounds || !r->sounds[which].sound) return;
    Inv_PlaySound(r->sounds[which].sound, r->actor, 107, 127, 0);
}

// Bubbles from the mouth, the distance ahead of the eyes.
void Bubbles(Actor* actor, int count, float distance)
{
    float s, c;
    // The eye yaw is added to the body's yaw so that the bubbles appear where the player looks,
    // not where the body points.
    Math_SinCos(static_cast<Angle>(actor->yaw + actor->eyeYaw), &s, &c);
    const float at[3] = {actor->x + s * distance, actor->y + actor->eyeHeight,
                         actor->z + c * distance};
    if (actor->sector) FX_SpawnBubbles(actor->sector, at, count);
}

void Stat(int index, float amount)
{
    // Each amount is rounded on its own before it is added: 0.4 counts nothing, 0.5 counts 1.
    if (index >= 0 && index < MAIN_STATS)
        LevelStats[index] += static_cast<int32_t>(std::lround(amount));
}

// A message-table text with each "%s" replaced by the next argument; nothing else in the text
// is read as a format, whatever the table holds.
std::string Fill(const char* text, const char* first, const char* second)
{
    std::string out;
    const char* args[2] = {first, second};
    int next = 0;
    for (const char* p = text; *p; ++p)
    {
        if (p[0] == '%' && p[1] == 's')
        {
            // A third "%s", or one whose argument is null, vanishes from the text, but it still
            // uses up its place in the order.
            if (next < 2 && args[next]) out += args[next];
            ++next;
            ++p;
        }
        else
            out += *p;
    }
    return out;
}

// The cause doubles as a message number: the text at cause goes to everyone and the one at cause +
// 1 to the local player, so 42 uses 42 and 43. For 42 and 61 the killer's name fills the first
// "%s" and "Player" the second.
void Obituary(int cause, uint32_t killer)
{
    const bool named = cause == 42 || cause == 61;
    const char* name = named || cause == 55 ? Misc_GetClientName(killer) : "";
    if (!name) name = "";
    // The three causes that come from another client say nothing at all when that client has no
    // name.
    if ((cause == 42 || cause == 55 || cause == 61) && !name[0]) return;
    char text[256];
    if (Shell_GetMessageText(cause, text, sizeof text) && dmg_link.commentAll)
        dmg_link.commentAll(
            (named ? Fill(text, name, "Player") : Fill(text, "Player", nullptr)).c_str());
    if (Shell_GetMessageText(cause + 1, text, sizeof text) && dmg_link.commentLocal)
        dmg_link.commentLocal(
            (named ? Fill(text, name, "Player") : Fill(text, "Player", nullptr)).c_str());
}

void Frag(int cause, uint32_t killer, uint32_t killerTeam, uint32_t victimTeam)
{
    if (!dmg_link.postFrag) return;
    const uint32_t gameClass = static_cast<uint32_t>(GameClass);
    switch (cause)
    {
        case 42:
        case 55:
        case 61:
            // Killing a member of one's own team costs a point, except in game class 6, where
            // equal team values still earn one.
            dmg_link.postFrag(killer, killerTeam == victimTeam && gameClass != 6 ? -1 : 1);
            break;
        case 57:
            dmg_link.postFrag(LocalClient(), 1);
            break;
        case 44:
        case 46:
        case 48:
        case 50:
        case 53:
        case 59:
            dmg_link.postFrag(LocalClient(), -1);
            break;
        default:
            break;
    }
}

// A living player's flash is capped at 127, a dead one's at 229. A strength of 255 therefore stays
// at 127 for about 500 ticks, until the fade has used up the surplus.
void FlashLevel()
{
    PlayerRecord* r = Local();
    const bool dead = r && (r->stateFlags & PLAYER_DEAD);
    const int level = dmg_flash < 0 ? 0 : std::min(dmg_flash, dead ? 229 : 127);
    Display_SetBlendLevel(level);
}

// The first run comes when the power-up's time is over. With blinks at 6, six runs toggle the
// indicator and ask for another run after PLAYER_BLINK_MS; the seventh switches the power-up off.
// The member pointers let star and cloak share this code.
uint32_t PowerUpTick(uint8_t PlayerRecord::*on, uint8_t PlayerRecord::*indicator, int32_t& blinks,
                     Task*& task)
{
    PlayerRecord* r = Local();
    if (blinks != 0)
    {
        --blinks;
        if (r) r->*indicator ^= 1;
        if (DigiSound* blip = Player_GetBlipSound(0))
            Inv_PlaySound(blip, nullptr, 127, 64, MISC_SOUND_LOCAL);
        return PLAYER_BLINK_MS;
    }
    if (r)
    {
        r->*on = 0;
        r->*indicator = 0;
    }
    // The task ends with this return, so the pointer must be cleared; left set, it would trip the
    // Fatal check the next time StartPowerUp begins afresh.
    task = nullptr;
    return TASK_DELETE;
}

// Starting a power-up that is already on renews it: the delay goes back to the full time and the
// blinks to 6, even if it had begun to blink.
void StartPowerUp(uint8_t PlayerRecord::*on, uint8_t PlayerRecord::*indicator, int32_t& blinks,
                  Task*& task, TaskFunc tick, const char* assertion)
{
    PlayerRecord* r = Local();
    if (!r) return;
    if (!(r->*on))
    {
        if (task) Sv()->Fatal(assertion, "player", __LINE__);
        task = Task_Create(tick, PLAYER_POWERUP_MS);
        // Without a task nothing would ever switch the power-up off, so it is not switched on.
        if (!task) return;
        r->*on = 1;
    }
    if (task) Task_SetDelay(task, PLAYER_POWERUP_MS);
    r->*indicator = 1;
    blinks = 6;
}
} // namespace

void Player_SetDamageLink(const PlayerDamageLink* link)
{
    // The table is copied, so the caller's need not outlive the call; null empties every slot.
    dmg_link = link ? *link : PlayerDamageLink{};
}

PlayerDamageLink* Player_GetDamageLink(void)
{
    return &dmg_link;
}

// Returns the health left. When several hazards strike in one frame their damage is summed, but
// the last one added names the cause for messages, sounds and frags.
float Player_ApplyHazards(Actor* actor, const PlayerHazards* h)
{
    PlayerRecord* r = RecordOf(actor);
    if (!r || !h) return 0.0f;
    const float dt = Actor_GetFrameTime();
    const float armour = r->star ? 0.25f : 1.0f;
    const uint32_t type = CurrentGameType();
    float total = 0.0f;
    int cause = 0;
    uint32_t killer = 0, killerTeam = 0;
    bool forced = false;
    float hit[3] = {actor->x, actor->y + actor->height, actor->z};
    // Damage by cause, before armour and multiplier. 51 entries suffice because 50 is the highest
    // cause passed to add; shots are not entered.
    float own[51] = {};
    PlayerShot shot{};
    // Player_AbsorbShot may lower shot.damage and still return 0, so the code below works with
    // what the armour let through. A fully absorbed shot skips the whole block, push and turn
    // included.
    if (h->shot && dmg_link.readShot && dmg_link.readShot(h->shot, &shot) == 0 &&
        !Player_AbsorbShot(actor, &shot))
    {
        // The body is split by distance from its middle. With radius 0.9, a shot of 20 does 30 at
        // offset 0.2 if it is above half the eye height, 20 at 0.4 and 10 at 0.7.
        const float third = std::fabs(actor->radius) / 3.0f;
        const float lateral = std::fabs(shot.offset);
        float damage = shot.damage;
        if (lateral < third && shot.hitY > actor->y + actor->eyeHeight * 0.5f)
            damage *= 1.5f;
        else if (lateral >= 2.0f * third)
            damage *= 0.5f;
        total = damage;
        // A rider on a rail is not pushed. The mass test guards the divisions.
        if (!(r->stateFlags & PLAYER_ON_RAIL) && r->mass > 0.0f)
        {
            actor->velX += shot.push[0] * 10.0f / r->mass;
            actor->velY += shot.push[1] * 10.0f / r->mass;
            actor->velZ += shot.push[2] * 10.0f / r->mass;
        }
        // Turns the body by four degrees per unit of offset, at 16384 angle units to a full turn:
        // offset 0.5 gives 2 degrees, or 91 units.
        r->bodyYaw =
            static_cast<int16_t>(r->bodyYaw - static_cast<int32_t>(shot.offset * 4.0f * 45.5112f));
        // Moves the blood a quarter unit back along the shot's path, towards where it came from.
        hit[0] = actor->x - shot.dirX * 0.25f;
        hit[2] = actor->z - shot.dirZ * 0.25f;
        killer = shot.sourceClient;
        killerTeam = shot.sourceTeam;
        // A kind with no case leaves cause at 0: its damage still counts, but no sound, message or
        // frag follows.
        if (Single(type))
            cause = shot.kind <= 1 ? 53 : (shot.kind == 3 || shot.kind == 4 ? 57 : 0);
        else if (Network(type))
        {
            if (shot.kind <= 1)
                cause = 42;
            else if (shot.kind == 5)
                cause = 55;
            else if (shot.kind == 3 || shot.kind == 4)
                cause = shot.sourceClient == LocalClient() ? 59 : 61;
        }
    }
    auto add = [&](int c, float amount)
    {
        total += amount;
        own[c] += amount;
        cause = c;
        killer = LocalClient();
    };
    // Only the part above the threshold hurts: impact 13, threshold 10 and impactDamage 2 give 6.
    // Setting forced carries the frame's whole sum past the small-damage exemption in
    // Player_Damage.
    if (h->impact > r->impactThreshold)
    {
        add(44, (h->impact - r->impactThreshold) * r->impactDamage);
        forced = true;
    }
    // Level 4 strikes at once, the others in proportion to frame time. With a multiplier of 1, its
    // 500 is above the 200 that cheat bit 4 lets a single player ignore, but the star's quarter
    // brings it down to 125.
    if (h->level == 4)
        add(46, 500.0f);
    else if (h->level == 2)
        add(46, dt * 2.0f);
    else if (h->level == 1)
        add(46, dt);
    if (h->underwater > r->drownTime) add(48, r->drownDamage * dt);
    if (h->body < h->needed && h->needed > 0.0f)
        add(50, std::max(0.0f, dt * 5.0f / h->needed * h->body * 10.0f));
    const float taken = Player_Damage(r, armour * total * r->damageMultiplier, forced ? 1 : 0);
    // Nothing lost means no reaction, as when a cheat or PLAYER_DEAD blocked the damage.
    if (cause && taken != 0.0f)
    {
        // The exact comparison works because Player_Damage clamps health to 0.0f.
        if (r->health == 0.0f)
        {
            Obituary(cause, killer);
            if (cause == 44) Play(r, SND_CRUNCH);
            if (cause == 48) Play(r, SND_WATERDIE);
            if (cause == 50) Play(r, SND_SPLAT);
            Frag(cause, killer, killerTeam, actor->logicClass & LOGIC_TEAM_MASK);
            Play(r, SND_DIE);
        }
        else
        {
            // Keeps lasting hazards from sounding every frame: true only if taking own[c] once
            // more would change the rounded health. At health 40.6 and 0.2 a frame, 41 becomes 40
            // and it sounds; at 40.3 both round to 40 and it stays silent.
            const auto crossed = [&](int c)
            { return std::lround(r->health) != std::lround(r->health - own[c]); };
            if (cause == 42 || cause == 53)
            {
                FX_SpawnBlood(actor->sector, hit, 1);
                Play(r, SND_GOTSHOT);
            }
            else if (cause == 44)
                Play(r, SND_CRUNCH);
            else if (cause == 46 && crossed(46))
                Play(r, SND_SHRIEK);
            else if (cause == 48 && crossed(48))
            {
                Play(r, SND_CHOKE);
                Bubbles(actor, 1 + rand() % 8, 2.0f);
            }
            else if (cause == 50 && crossed(50))
                Play(r, SND_CRUSH);
        }
    }
    return r->health;
}

// Returns the loss after clamping, not the amount asked for: 20 against a health of 5 returns 5.
// Cheat bit 2 and PLAYER_DEAD block everything, forced or not.
float Player_Damage(PlayerRecord* r, float amount, int forced)
{
    if (!r) return 0.0f;
    const uint32_t cheats = PlayerOptionFlags;
    if ((cheats & 2) || (r->stateFlags & PLAYER_DEAD)) return 0.0f;
    if ((cheats & 4) && Single(CurrentGameType()) && amount < 200.0f && !forced) amount = 0.0f;
    const float old = r->health;
    r->health = std::max(0.0f, r->health - amount);
    const float taken = old - r->health;
    Stat(STAT_HEALTH_LOST, taken);
    if (taken > 0.0f)
    {
        if (Sv()) Sv()->LogStatus("Player hurt: health %.2f\n", double(r->health));
        Display_SetBlendColor(255);
        // A new hit replaces the flash strength instead of adding to it. A loss of 2 gives 150, or
        // 300 if it kills; the caps are 255 and 382.
        if (r->health == 0.0f)
            dmg_flash =
                std::clamp(static_cast<int32_t>(std::lround((taken + 1.0f) * 100.0f)), 50, 382);
        else
            dmg_flash =
                std::clamp(static_cast<int32_t>(std::lround((taken + 1.0f) * 50.0f)), 35, 255);
        // Must be set before Player_FadeFlash runs, or all the time since the last flash would be
        // taken off the new one at once.
        dmg_flashTime = Now();
        Player_FadeFlash(0);
        // The task is kept between hits, since the fade only suspends it; setting the delay to 0
        // gets it going again.
        if (!dmg_flashTask) dmg_flashTask = Task_Create(Player_FadeFlash, 0);
        if (dmg_flashTask) Task_SetDelay(dmg_flashTask, 0);
    }
    return taken;
}

// Takes 255 off the strength per 1000 ticks, so 20 ticks take 5. The unsigned difference stays
// right when the clock wraps, and the 64-bit product cannot overflow. Once the strength is below 1
// the task suspends itself.
uint32_t Player_FadeFlash(uintptr_t)
{
    const uint32_t now = Now();
    const uint32_t elapsed = now - dmg_flashTime;
    dmg_flashTime = now;
    dmg_flash -= static_cast<int32_t>(uint64_t(elapsed) * 255000u / 1000000u);
    FlashLevel();
    return dmg_flash < 1 ? TASK_SUSPEND : 0;
}

// The unclamped value: it can exceed the level on screen, and can be negative after the last fade
// step.
int32_t Player_GetFlashStrength(void)
{
    return dmg_flash;
}

// Returns the health really gained, which is less than amount when PLAYER_FULL_HEALTH cuts it
// short; the statistics count that gain too.
float Player_AddHealth(Actor* actor, float amount)
{
    PlayerRecord* r = RecordOf(actor);
    if (!r) return 0.0f;
    const float old = r->health;
    r->health = std::min(r->health + amount, PLAYER_FULL_HEALTH);
    const float gain = r->health - old;
    Stat(STAT_HEALTH_GAINED, gain);
    if (gain > 0.0f && Sv()) Sv()->LogStatus("Player healed: health %.2f\n", double(r->health));
    return gain;
}

// Returns 1 only when the armour takes the whole shot; otherwise shot->damage may have been
// reduced on the way.
int Player_AbsorbShot(Actor* actor, PlayerShot* shot)
{
    PlayerRecord* r = RecordOf(actor);
    if (!r || !shot) return 0;
    const int slot = Player_FindItemOfClass(r, INV_CLASS_ARMR, 1);
    if (!slot) return 0;
    // The mask wraps the difference into one turn of 16384: direction 100 against yaw 16000 gives
    // 484. Up to 4096, a quarter turn, the armour does not help.
    if (((shot->direction - static_cast<uint16_t>(r->bodyYaw)) & 0x3FFF) <= 4096) return 0;
    // The item count holds tenths of strength. A count of 60 is strength 6: a shot of 4 is
    // absorbed and leaves a count of 20, while a shot of 10 goes on with 4 and uses the armour up.
    float strength = float(Player_GetItemCount(r, slot)) * 0.1f;
    Play(r, strength < 5.0f ? SND_ARMOR1HIT : strength < 10.0f ? SND_ARMOR2HIT : SND_ARMOR3HIT);
    const bool absorbed = shot->damage <= strength;
    if (strength < shot->damage)
    {
        shot->damage -= strength;
        strength = 0.0f;
    }
    else
    {
        strength -= shot->damage;
        shot->damage = 0.0f;
    }
    // Armour with less than 1 left is removed, even if it has just absorbed the shot.
    if (strength < 1.0f)
        Player_RemoveSlot(r, slot);
    else
        Player_SetItemCount(r, slot, static_cast<int32_t>(std::lround(strength * 10.0f)));
    return absorbed ? 1 : 0;
}

int Player_Kill(PlayerRecord* r)
{
    if (!r) return 0;
    // From here on Player_Damage ignores this record and the flash may reach its higher cap.
    r->stateFlags |= PLAYER_DEAD;
    if (r->actor) r->actor->flags |= ACTOR_DEAD | ACTOR_FLAGS_DIRTY;
    if (dmg_link.closeMap) dmg_link.closeMap();
    Player_LampOff(r, 0);
    r->headWaveOffset = 0.0f;
    Player_StopJetpack();
    Weapon_ResetState();
    r->currentItem = r->currentWeapon = r->browseSlot = 0;
    r->browsing = 0;
    if (r->actor) r->actor->flags |= ACTOR_NO_COLLIDE;
    const uint32_t type = CurrentGameType();
    if (Single(type))
        Player_DropAllItems(r, 0);
    else if (Network(type))
    {
        // Fuel and weapons go first so that Player_DropAllItems no longer finds them to drop.
        Player_RemoveItemsOfClass(r, INV_CLASS_FUEL);
        Player_RemoveItemsOfClass(r, INV_CLASS_WEAP);
        Player_DropAllItems(r, 1);
        dmg_reviveTime = Now() + PLAYER_REVIVE_TICKS;
        if (dmg_link.deadReckoning && r->actor) dmg_link.deadReckoning(r->actor);
    }
    else
        Sv()->LogError("Player_Kill: Unknown game type: %d\n", static_cast<int>(type));
    return 0;
}

// Clears the flash and reports the corpse in network games before entering the revive state.
// Neither health nor PLAYER_DEAD is changed here.
int Player_Revive(PlayerRecord* r)
{
    Display_SetBlendColor(0);
    // With the strength at 0, a fade task still running suspends itself on its next run.
    dmg_flash = 0;
    Display_SetBlendLevel(0);
    const uint32_t type = CurrentGameType();
    if (Network(type))
    {
        if (dmg_link.postCorpse && r) dmg_link.postCorpse(r);
        // In game class 2, records whether this actor was "it" before the revive state is entered.
        if (static_cast<uint32_t>(GameClass) == 2 && r && r->actor)
            Player_SetTagWasIt((r->actor->logicClass & LOGIC_IS_IT) ? 1 : 0);
    }
    else if (!Single(type))
        Sv()->LogError("Player_Revive: Unknown game type: %d\n", static_cast<int>(type));
    if (dmg_link.enterReviveState) dmg_link.enterReviveState();
    return 0;
}

// Without fade the light goes out at once, as death needs. The actor swaps ACTOR_LIGHTSRC for
// ACTOR_SHADE; Player_ToggleLamp makes the opposite swap.
void Player_LampOff(PlayerRecord* r, int fade)
{
    if (!r) return;
    if (fade)
        Render_ViewLightFadeOut();
    else
        Render_ViewLightOff();
    r->stateFlags &= ~PLAYER_LAMP_LIT;
    if (r->actor)
        r->actor->flags = (r->actor->flags & ~ACTOR_LIGHTSRC) | ACTOR_SHADE | ACTOR_FLAGS_DIRTY;
}

void Player_ToggleLamp(PlayerRecord* r)
{
    if (!r) return;
    if (r->stateFlags & PLAYER_LAMP_LIT)
    {
        Player_LampOff(r, 1);
        return;
    }
    // Lighting needs fuel and the head above water; putting the lamp out, handled above, needs
    // neither. Slot 0 is never used, so a result of 0 means no fuel.
    if (!Player_FindItemOfClass(r, INV_CLASS_FUEL, 1) || (r->stateFlags & PLAYER_HEAD_UNDER))
        return;
    Play(r, SND_LIGHTLAMP);
    Render_ViewLightOn();
    r->stateFlags |= PLAYER_LAMP_LIT;
    if (r->actor)
        r->actor->flags = (r->actor->flags & ~ACTOR_SHADE) | ACTOR_LIGHTSRC | ACTOR_FLAGS_DIRTY;
}

uint32_t Player_StarTick(uintptr_t)
{
    return PowerUpTick(&PlayerRecord::star, &PlayerRecord::starBlink, dmg_starBlinks, dmg_starTask);
}

uint32_t Player_CloakTick(uintptr_t)
{
    return PowerUpTick(&PlayerRecord::cloak, &PlayerRecord::cloakBlink, dmg_cloakBlinks,
                       dmg_cloakTask);
}

void Player_StartStarTask(void)
{
    StartPowerUp(&PlayerRecord::star, &PlayerRecord::starBlink, dmg_starBlinks, dmg_starTask,
                 Player_StarTick, "idStarTask == 0");
}

void Player_StartCloakTask(void)
{
    StartPowerUp(&PlayerRecord::cloak, &PlayerRecord::cloakBlink, dmg_cloakBlinks, dmg_cloakTask,
                 Player_CloakTick, "idCloakTask == 0");
}

void Player_RailSounds(PlayerRecord* r, int on)
{
    // The record only stores this state as plain words; the effects module's type gives them
    // meaning, so the storage must be large enough for it.
    auto* set = reinterpret_cast<RailSoundSet*>(r->railSound);
    if (on)
        FX_StartRailSounds(set, r->actor);
    else
        FX_StopRailSounds(set);
}

// Returns 0 and changes nothing outside a rail sector. This holds for getting off as well as on,
// since one call does both.
int Player_ToggleRailRide(PlayerRecord* r)
{
    if (!r || !r->actor || !r->actor->sector || !(r->actor->sector->flags & PLAYER_RAIL_SECTOR))
        return 0;
    r->stateFlags ^= PLAYER_ON_RAIL;
    Player_RailSounds(r, (r->stateFlags & PLAYER_ON_RAIL) ? 1 : 0);
    return 1;
}

Task* Player_GetStarTask(void)
{
    return dmg_starTask;
}

Task* Player_GetCloakTask(void)
{
    return dmg_cloakTask;
}

// Only replaces the pointers: the tasks held before are not deleted, nor their delays changed.
void Player_SetPowerUpTasks(Task* star, Task* cloak)
{
    dmg_starTask = star;
    dmg_cloakTask = cloak;
}

int32_t Player_GetStarBlinks(void)
{
    return dmg_starBlinks;
}

int32_t Player_GetCloakBlinks(void)
{
    return dmg_cloakBlinks;
}

void Player_SetBlinks(int32_t star, int32_t cloak)
{
    dmg_starBlinks = star;
    dmg_cloakBlinks = cloak;
}

// Deletes the tasks but leaves the record's star and cloak flags and the blink counts as they are.
// Clearing the pointers keeps later calls from using deleted tasks.
void Player_EndPowerUps(void)
{
    if (dmg_starTask) Task_Delete(dmg_starTask);
    if (dmg_cloakTask) Task_Delete(dmg_cloakTask);
    if (dmg_flashTask) Task_Delete(dmg_flashTask);
    dmg_starTask = dmg_cloakTask = dmg_flashTask = nullptr;
}

uint32_t Player_GetReviveTime(void)
{
    return dmg_reviveTime;
}

void Player_SetReviveTime(uint32_t ticks)
{
    dmg_reviveTime = ticks;
}
