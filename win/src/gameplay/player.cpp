/*
 * Runs the local player from frame to frame: reads the controls, turns the view, moves the body
 * through sectors, water, slopes and rails, and reports impacts and hazards to the damage code.
 * Main_StartPlayer builds a record, Player_AttachActor ties it to an actor and installs
 * Player_InputFunc as its logic, and Player_DetachActor and Player_Free undo these in turn.
 * Message 118 starts a frame: FrameInput fills the record's PlayerInput, MoveBody runs the
 * BodyMove steps on it, and UpdateStamina charges the effort. The steps share one BodyMove, so
 * their order matters. Pitch, footstep, tint and option state sits in file-level variables that
 * serve a single local player.
 */
#include "win/src/gameplay/player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cmm/src/cmmeng.h"
#include "db/src/db.h"
#include "db/src/physics.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/etexture.h"
#include "eng/src/db/planes.h"
#include "util/src/shellstate.h"
#include "util/src/display.h"
#include "contracts/bytes.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "win/src/content/item.h"
#include "util/src/sound.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/gameplay/weapon.h"
#include "platform/src/platform_settings.h"

namespace
{
// Holds the services pointer and the initialised and started flags that the Sys functions test to
// refuse a repeated start.
ModuleLife player_life{"Player", "Player"};
PlayerLink player_link{};
SystemServices* Services()
{
    return player_life.services;
}

// Skill aim angles, kept here so that a record made later starts with them. 182 units are about 4
// degrees at 45.5112 units a degree.
Angle player_aimYaw = 182;
Angle player_aimPitch = 182;
// Set at each attach from the level name; it turns on the train's sway and the forced downward
// look over a floor with hazard 4.
bool player_train = false;
// Noted before the player actor is replaced and used up by the next attach in a network game of
// class 2, so the role passes to the new actor once.
bool player_tagWasIt = false;
// Both entries are registered anew by every attach and let go by every detach, so the pointers
// hold between those two calls.
DigiSound* player_blips[2] = {nullptr, nullptr};

// Options and their caches.
int opt_movePitchReturn = 0;
// This is the stored option. Whether the view is being levelled at this moment is
// player_autoPitchActive, which changes during play without touching the option.
int opt_autoPitch = 1;
int opt_autoAim = 1;
int opt_headWave = 1;
int opt_crosshair = 0;
// Set by the look-forward control or by half a second of forward walking, cleared by manual
// looking, and read by ViewAngles.
int player_autoPitchActive = 1;
// The preferred mode is 2 to 5 once the options are loaded. Zero means no preference, and the map
// control then steps map_mode instead of toggling it.
int map_preferred = 0;
int map_mode = 0;
uint32_t map_flags = 0;

// Switches.
int sw_fastJump = 0, sw_fly = 0, sw_damageBoost = 0, sw_slot9 = 0, sw_oil = 0, sw_bright = 0;

// Input and movement state kept between frames.
bool player_killed = false;
// Remembers a revive press made before the revive time, so the player need not press again when
// the time comes.
bool player_reviveLatch = false;
bool player_pointerPitch = false;
// Pointer pitch in device counts. ViewInput adds the motion and ViewAngles rewrites it from the
// final pitch, so the two agree at the end of a frame.
int32_t player_pointerAccum = 0;
// Distance walked since the last footstep. It also gives the phase of the head wave and the weapon
// sway.
float player_stepDistance = 0.0f;
// Flips between 1 and 0 at each footstep and picks the sign of the weapon sway.
int player_stepSide = 1;
float player_oilClock = 0.0f;
float player_tiredClock = 0.0f;
// Zero while no jetpack loop is playing; BodyMove::Jetpack starts the loop when it finds zero
// here.
MiscSoundHandle player_jetpack = 0;
// Zero doubles as the mark for not yet under water: the first submerged frame then takes the
// target level at once instead of fading in.
int player_tintLevel = 0;
uint32_t player_tintTime = 0;
uint32_t player_tintColour = PLAYER_WATER_TINT;
// The texture whose average was worked out last. It is compared by address, so repeated calls for
// one surface skip the pixel walk.
Texture* player_tintTexture = nullptr;
bool player_tintCached = false;

// The level's strip rules on the carried inventory, then the weapon to hold.
void StripAndSelect(PlayerRecord* record, int startSlot);

} // namespace

// Can be called with nothing playing. Clearing the handle lets the next flight start a new loop.
void Player_StopJetpack(void)
{
    if (player_jetpack) Misc_StopSound(player_jetpack);
    player_jetpack = 0;
}

namespace
{
// Ordered by map mode: modes 2, 3, 4 and 5 are entries 0, 1, 2 and 3. Player_GetMapPreference
// recognises the same words when it reads them back.
const char* const kMapTexts[] = {"mapoverlay mapaligned", "mapoverlay maporiented",
                                 "mapoffscreen mapaligned", "mapoffscreen maporiented"};

uintptr_t User()
{
    return reinterpret_cast<uintptr_t>(UserName);
}

// Reads a TRUE/FALSE value; missing or unreadable text writes the default. `wroteDefault` tells
// which happened.
int ReadBool(const char* key, int def, bool* wroteDefault)
{
    // An empty buffer and a terminator from the start let a stored but empty value count as
    // missing.
    char value[257] = "";
    *wroteDefault = false;
    const bool found =
        Platform_GetRegValue(User(), "Options", key, value, sizeof value) == 0 && value[0];
    if (found && strcasecmp(value, "TRUE") == 0) return 1;
    if (found && strcasecmp(value, "FALSE") == 0) return 0;
    // Writing the default back makes the setting present for the next read. Text other than TRUE
    // or FALSE, in any letter case, is replaced in the same way.
    Platform_SetRegValue(User(), "Options", key, def ? "TRUE" : "FALSE");
    *wroteDefault = true;
    return def;
}

// Stores the text and brings the cache to exactly 0 or 1, so play sees the change without another
// read of the settings.
void WriteBool(const char* key, int on, int* cache)
{
    Platform_SetRegValue(User(), "Options", key, on ? "TRUE" : "FALSE");
    *cache = on ? 1 : 0;
}

// Returns the stored value but moves the cache only when the default had to be written. Otherwise
// the cache keeps what Player_LoadOptions or a setter put there.
int ReaderOf(const char* key, int def, int* cache)
{
    bool wrote;
    const int v = ReadBool(key, def, &wrote);
    if (wrote) *cache = v;
    return v;
}

// A sound's built-in file and the descriptor key that may replace it. A null key means the file
// cannot be replaced.
struct SoundDefault
{
    const char* file;
    const char* key;
};
// The index is the sound slot used by the record, so entries must keep the order of the slot
// constants.
const SoundDefault kSounds[PLAYER_SOUNDS] = {
    {"uljump.wav", "SND_JUMP"},      {"land.wav", "SND_LAND"},
    {"landlite.wav", "SND_LANDLT"},  {"hithead.wav", "SND_HITHEAD"},
    {"crush.wav", "SND_CRUSH"},      {"splat.wav", "SND_SPLAT"},
    {"crunch.wav", "SND_CRUNCH"},    {"uldie.wav", "SND_DIE"},
    {"choke.wav", "SND_CHOKE"},      {"waterdie.wav", "SND_WATERDIE"},
    {"light.wav", "SND_LIGHTLAMP"},  {"armor1.wav", "SND_ARMOR1HIT"},
    {"armor2.wav", "SND_ARMOR2HIT"}, {"armor3.wav", "SND_ARMOR3HIT"},
    {"tired.wav", "SND_TIRED"},      {"gasp.wav", "SND_GASP"},
    {"jetpack.wav", nullptr},        {"shriek.wav", "SND_SHRIEK"},
    {"smsplash.wav", "SND_SPLASH"},  {"gotshot.wav", "SND_GOTSHOT"}};
// Runs parallel to kChors and to the record's chors array; a key and its default share an index.
const char* const kChorKeys[PLAYER_CHORS] = {
    "STAND_CHOR",       "WALK_CHOR",       "RUN_CHOR",       "SHOOT_CHOR", "PUNCH_CHOR",
    "CROUCHSTAND_CHOR", "CROUCHWALK_CHOR", "CROUCHRUN_CHOR", "HIT_CHOR",   "DIE_CHOR"};
const int16_t kChors[PLAYER_CHORS] = {0, 1, 1, 10, 15, 3, 3, 3, 20, 21};
// Runs parallel to kRates. UpdateStamina uses the first four as rates for rest, movement, jumping
// and turning, and the fifth as the multiplier on effort in very fast movement.
const char* const kRateKeys[5] = {"E_REST", "E_MOVE", "E_JUMP", "E_TURN", "E_CROUCH"};
// With these defaults, full forward movement costs exactly what rest gives back: 4 - 4 = 0 a
// second.
const float kRates[5] = {4.0f, -4.0f, -5.0f, 0.0f, 2.0f};

// Falls back to the default parameters when the named resource is missing. The result is 0 when
// neither loads, and Params then yields an all-zero set.
uintptr_t LoadPhysics(const char* name)
{
    ResHandle h = Res_Alloc(PHYSICS_RESOURCE_TYPE, name);
    if (!h) h = Res_Alloc(PHYSICS_RESOURCE_TYPE, "default.phy");
    return h;
}

// Writes the descriptor's values straight into the locked resource block, so later Params calls
// see them. Fields without a key in the item keep the loaded value.
void OverridePhysics(uintptr_t handle, MHANDLE item, const char* prefix)
{
    if (!handle) return;
    SystemServices* sv = Services();
    auto* p = static_cast<PhysicsParams*>(sv->HandleLock(reinterpret_cast<MHANDLE>(handle)));
    if (p)
    {
        const struct
        {
            const char* key;
            float* field;
        } rows[] = {{"ACCEL_X", &p->accelX},
                    {"ACCEL_Z", &p->accelZ},
                    {"VEL_MAX", &p->maxVel},
                    {"YAWRATE", &p->bodyYawRate}};
        for (const auto& row : rows)
        {
            char key[32];
            // The prefix picks the medium: AIR with VEL_MAX gives the key AIR_VEL_MAX.
            snprintf(key, sizeof key, "%s_%s", prefix, row.key);
            float v;
            if (Item_GetDataFloat(item, key, &v) == 0) *row.field = v;
        }
    }
    sv->HandleUnlock(reinterpret_cast<MHANDLE>(handle));
}

// Lays the character's own values over the defaults. Each lookup leaves its field alone when the
// key is missing, so the record must already hold defaults, its blocks and its physics handles.
void ReadDescriptor(PlayerRecord* r, MHANDLE item)
{
    float v;
    if (Item_GetDataFloat(item, "MASS", &v) == 0) r->mass = v;
    if (Item_GetDataFloat(item, "HEIGHT", &v) == 0) r->height = v;
    if (Item_GetDataFloat(item, "HEAD_HEIGHT", &v) == 0) r->headHeight = v;
    // Must follow HEIGHT, because it divides the height just read. Height 6 with a divisor of 4
    // gives a crouched eye at 1.5; a divisor of zero or less is replaced by 4.
    if (Item_GetDataFloat(item, "CROUCH_DIV", &v) == 0)
        r->crouchEyeHeight = r->height / (v > 0.0f ? v : 4.0f);
    if (Item_GetDataFloat(item, "RADIUS", &v) == 0) r->radius = v;
    if (Item_GetDataFloat(item, "DAMAGE_MULTIPLIER", &v) == 0) r->damageMultiplier = v;
    OverridePhysics(r->airPhysics, item, "AIR");
    OverridePhysics(r->waterPhysics, item, "WATER");
    int32_t i;
    if (Item_GetDataInt(item, "VOL_FEET", &i) == 0) r->footVolume = i;
    for (int s = 0; s < PLAYER_SOUNDS; ++s)
    {
        // Read into a larger buffer first and then cut to 15 characters, so a long descriptor text
        // cannot overrun the name field.
        char text[64];
        if (kSounds[s].key && Item_GetDataStr(item, kSounds[s].key, text, sizeof text) == 0)
            snprintf(r->sounds[s].name, PLAYER_SOUND_NAME, "%.15s", text);
    }
    for (int k = 0; k < 5; ++k)
        if (Item_GetDataFloat(item, kRateKeys[k], &v) == 0) r->staminaRates[k] = v;
    for (int c = 0; c < PLAYER_CHORS; ++c)
        if (Item_GetDataInt(item, kChorKeys[c], &i) == 0) r->chors[c] = static_cast<int16_t>(i);
    char text[64];
    if (Item_GetDataStr(item, "PLAYER_WAX", text, sizeof text) == 0)
        snprintf(r->costumeName, PLAYER_NAME_FIELD, "%.31s", text);
}

// Allocates from the services and clears the bytes. No constructor runs, so T must be a type for
// which all zero bytes are a proper start.
template <typename T> T* Zeroed(uint32_t count = 1)
{
    void* p = Services()->Alloc(static_cast<uint32_t>(sizeof(T) * count));
    if (p) memset(p, 0, sizeof(T) * count);
    return static_cast<T*>(p);
}

// Tests each pointer because Main_StartPlayer also calls it after a partly failed allocation.
// Nulling them afterwards prevents a second free through the same record.
void FreeBlocks(PlayerRecord* r)
{
    SystemServices* sv = Services();
    if (r->railSound) sv->Free(r->railSound);
    if (r->sounds) sv->Free(r->sounds);
    if (r->input) sv->Free(r->input);
    if (r->staminaRates) sv->Free(r->staminaRates);
    r->railSound = nullptr;
    r->sounds = nullptr;
    r->input = nullptr;
    r->staminaRates = nullptr;
}

DigiSound* Register(const char* name, uint8_t priority)
{
    return Sound_RegisterDigi(name, ITEM_TYPE_WAVD, priority);
}

// The records that hold an actor: a deleted actor is taken out of them, so no record keeps
// a freed address (a peer's creation may replace a player actor at any time).
constexpr int PLAYER_ATTACHED = 8;
PlayerRecord* player_attached[PLAYER_ATTACHED] = {};

// Looks for the record first, then for a gap, so attaching the same record twice uses one entry.
// When the table is full, nothing is entered.
void player_Remember(PlayerRecord* record)
{
    for (PlayerRecord* r : player_attached)
        if (r == record) return;
    for (PlayerRecord*& r : player_attached)
        if (!r)
        {
            r = record;
            return;
        }
}

void player_Forget(PlayerRecord* record)
{
    for (PlayerRecord*& r : player_attached)
        if (r == record) r = nullptr;
}

// Runs as the actor module's delete callback. It compares addresses without reading the dying
// actor, and the record itself stays for a later attach.
void player_ActorDeleted(Actor* actor)
{
    for (PlayerRecord* r : player_attached)
        if (r && r->actor == actor) r->actor = nullptr;
}

void UnregisterBlips()
{
    for (DigiSound*& b : player_blips)
    {
        if (b) Sound_UnregisterDigi(b);
        b = nullptr;
    }
}
} // namespace

// Copies the table, so the caller's need not outlive the call. Null empties every callback, which
// is why the callbacks are tested before use.
void Player_SetLink(const PlayerLink* link)
{
    player_link = link ? *link : PlayerLink{};
}

PlayerLink* Player_GetLink(void)
{
    return &player_link;
}

// ---- lifecycle ----------------------------------------------------------------------------------

int Player_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    // A second initialization is refused before the module state is touched, so the running module
    // keeps its services.
    if (player_life.initialised)
    {
        services->LogStatus("Initialize: Player System ");
        services->LogStatus("(Fail)\n");
        services->LogError("Player_SysInitialize: Attempt to reinitialize player system\n");
        return 1;
    }
    const ModuleDesc entries{Player_SysInitialize, Player_SysTerminate, Player_SysStartup,
                             Player_SysShutdown,   Player_SysSave,      Player_SysRestore,
                             Player_SysPause,      Player_SysResume};
    return ModuleLife_Initialize(player_life, services, desc, entries);
}

void Player_SysTerminate(void)
{
    SystemServices* sv = Services();
    if (sv) sv->LogStatus("Terminate: Player System.\n");
    if (!player_life.initialised && sv)
        sv->LogError("Player_SysTerminate: Attempt to terminate non-initialized player module\n");
    player_life.initialised = false;
}

// Needs the services from initialization and returns 1 without them. A second start is refused so
// that the delete callback is not added twice.
int Player_SysStartup(void)
{
    SystemServices* sv = Services();
    if (!sv) return 1;
    sv->LogStatus("Startup: Player System ");
    if (player_life.started)
    {
        sv->LogStatus("(Fail)\n");
        sv->LogError("Player_SysStartup: Attempt to restart player system\n");
        return 1;
    }
    player_life.started = true;
    // The actor module lets its callbacks go when it shuts down: joined at every start.
    Actor_AddDeleteCallback(player_ActorDeleted);
    // Without a script registry yet (tests, early start) the name is registered by the next start.
    CmmEng_AddFunc("Player_InputFunc", Player_InputFunc, 0);
    sv->LogStatus("(Success)\n");
    return 0;
}

void Player_SysShutdown(void)
{
    SystemServices* sv = Services();
    if (!sv) return;
    sv->LogStatus("Shutdown: Player System.\n");
    if (!player_life.started)
        sv->LogError("Player_SysShutdown: Attempt to shutdown stopped player module\n");
    player_life.started = false;
}

int Player_SysPause(void)
{
    return 0;
}

void Player_SysResume(void) {}

// ---- the record ---------------------------------------------------------------------------------

PlayerRecord* Main_StartPlayer(const char* descriptor, uint8_t letter)
{
    // Returns null when the services or an allocation are missing. A missing descriptor is logged,
    // but the record still comes back, usable with its defaults.
    SystemServices* sv = Services();
    if (!sv) return nullptr;
    auto* r = Zeroed<PlayerRecord>();
    if (!r) return nullptr;
    // The defaults go in before the descriptor is read, since that read changes just the values it
    // finds. The zeroed block covers the fields not named here.
    r->height = 6.0f;
    r->headHeight = 0.5f;
    r->crouchEyeHeight = 1.5f;
    r->health = 10.0f;
    r->stamina = 100.0f;
    r->mass = 150.0f;
    r->radius = 1.5f;
    r->damageMultiplier = 1.0f;
    // Player_SetSkillValues may have run before there was a record, so its saved angles are picked
    // up here.
    r->autoAimYaw = player_aimYaw;
    r->autoAimPitch = player_aimPitch;
    r->landingImpactWeight = 1.0f;
    r->impactThreshold = 45.0f;
    r->impactDamage = 0.2f;
    r->drownTime = 30.0f;
    r->drownDamage = 0.22f;
    r->stepStride = 15.0f;
    r->footVolume = 127;
    r->stateFlags = PLAYER_ON_GROUND;
    memcpy(r->chors, kChors, sizeof kChors);
    snprintf(r->costumeName, sizeof r->costumeName, "ulwin.nwx");
    Player_LoadOptions();
    r->railSound = Zeroed<PlayerRailSound>();
    r->sounds = Zeroed<PlayerSound>(PLAYER_SOUNDS);
    r->input = Zeroed<PlayerInput>();
    r->staminaRates = Zeroed<float>(5);
    // The four blocks are checked together, so play can use the input and rates without testing
    // each allocation. Whatever was obtained is given back.
    if (!r->railSound || !r->sounds || !r->input || !r->staminaRates)
    {
        FreeBlocks(r);
        sv->Free(r);
        return nullptr;
    }
    // File names come first because ReadDescriptor may overwrite them. The sounds themselves are
    // registered at attach.
    for (int s = 0; s < PLAYER_SOUNDS; ++s)
        snprintf(r->sounds[s].name, PLAYER_SOUND_NAME, "%s", kSounds[s].file);
    memcpy(r->staminaRates, kRates, sizeof kRates);
    r->identityLetter = letter;
    snprintf(r->descriptorName, sizeof r->descriptorName, "%.31s", descriptor ? descriptor : "");
    // Both sets are loaded before ReadDescriptor, which edits them in place.
    r->airPhysics = LoadPhysics("air.phy");
    r->waterPhysics = LoadPhysics("water.phy");
    r->descriptor = descriptor ? Item_LoadItem(descriptor) : nullptr;
    if (!r->descriptor)
    {
        sv->LogError("Main_StartPlayer: Unable to open character descripter: %s\n",
                     descriptor ? descriptor : "");
        return r;
    }
    ReadDescriptor(r, r->descriptor);
    return r;
}

// Takes over an actor for the record and resets what belongs to one life: movement, health,
// stamina, start items and weapon. Returns 1 when the actor already has a logic function and is
// left with it.
int Player_AttachActor(PlayerRecord* record, Actor* actor)
{
    SystemServices* sv = Services();
    if (!actor || actor->id != Actor_IdentityOf(actor)) sv->Fatal("Bad Actor", "player", __LINE__);
    int result = 0;
    if (record)
    {
        // A null record skips the takeover but still refreshes the train flag and the blip sounds
        // below.
        actor->radius = record->radius;
        if (actor->logicFunc[0])
            result = 1;
        else
            Actor_SetLogic(actor, "Player_InputFunc", reinterpret_cast<uintptr_t>(record));
    }
    // Everything here depends on the logic having been installed, because Player_InputFunc finds
    // the record through the actor's logicData.
    if (record && result == 0)
    {
        record->actor = actor;
        player_Remember(record);
        // Types 4 and 5 are treated as network games throughout this code.
        const uint32_t type = GameType;
        const bool network = type == 4 || type == 5;
        if (network && static_cast<uint32_t>(GameClass) == 2)
        {
            // Both team bits and the role flag are cleared first, so a reused actor cannot keep
            // its old side next to the new one.
            actor->logicClass &= ~(LOGIC_TEAM_MASK | LOGIC_IS_IT);
            actor->logicClass |= player_tagWasIt ? (LOGIC_RED_TEAM | LOGIC_IS_IT) : LOGIC_BLUE_TEAM;
            player_tagWasIt = false;
        }
        // The lowest useful value: BodyMove::Ground takes the higher of the sector floor and
        // lastFloor, so the first frame uses the sector floor alone.
        actor->lastFloor = -2147483648.0f;
        record->stateFlags = PLAYER_ON_GROUND;
        record->headWaveOffset = 0.0f;
        actor->height = record->height;
        actor->eyeHeight = record->height - record->headHeight;
        // Without pointer pitch the view levels itself. With it, pitch and accumulator are zeroed
        // together; otherwise the next frame would read the difference as pointer motion.
        if (!player_pointerPitch)
            player_autoPitchActive = 1;
        else
        {
            actor->pitch = 0;
            player_pointerAccum = 0;
        }
        player_stepDistance = 0.0f;
        record->underwaterTime = 0.0f;
        for (int s = 0; s < PLAYER_SOUNDS; ++s)
        {
            // The jetpack is registered on its own below because it alone also needs play flags.
            if (s == PLAYER_SOUND_JETPACK) continue;
            record->sounds[s].sound = Register(record->sounds[s].name, 107);
        }
        PlayerSound& jet = record->sounds[PLAYER_SOUND_JETPACK];
        jet.sound = Register(jet.name, 107);
        if (jet.sound) Sound_SetDigiPlayFlags(jet.sound, 1);
        record->health = 10.0f;
        record->stamina = 100.0f;
        // The returned slot is the weapon to hold, unless the level's strip rules leave another
        // one in hand.
        const int slot = Player_GiveStartItems(record);
        StripAndSelect(record, slot);
        if (player_link.invalidateStatus) player_link.invalidateStatus();
        Weapon_ResetState();
        record->stateFlags &= ~PLAYER_DEAD;
        if (network)
        {
            // The identity is the costume's first letter in upper case: ulwin.nwx gives U. Other
            // characters pass unchanged.
            char c = record->costumeName[0];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            actor->playerIdentity = c;
        }
        // Client 0 is not announced; for the others the link learns which actor now stands for
        // this client.
        const uint32_t client = static_cast<uint32_t>(NetLocalClient);
        if (client != 0 && player_link.setClientPlayer) player_link.setClientPlayer(client, actor);
        Misc_AddDeadReckoning(actor);
    }
    const char* level = LevelName;
    player_train = level && strcasecmp(level, "train") == 0;
    // The old registrations go before new ones are made, so repeated attaches do not pile up. This
    // runs even when the takeover was refused.
    UnregisterBlips();
    for (DigiSound*& b : player_blips) b = Register("blip.wav", 64);
    return result;
}

// Reverses an attach: ends the lamp, map, jetpack and power-ups, and gives back the sound
// registrations. The record stays and can be attached again; a null record still releases the
// blips and returns 1.
int Player_DetachActor(PlayerRecord* record)
{
    if (record)
    {
        Player_LampOff(record, 0);
        record->stateFlags &= ~PLAYER_LAMP_LIT;
        Player_SetMapMode(0);
        if (player_link.setMapOnScreen) player_link.setMapOnScreen(0);
        Weapon_ResetState();
        Player_StopJetpack();
        record->headWaveOffset = 0.0f;
        // The record lets go of the actor but does not delete it. Leaving the table as well frees
        // the entry for another record.
        record->actor = nullptr;
        player_Forget(record);
        const uint32_t client = static_cast<uint32_t>(NetLocalClient);
        if (client != 0 && player_link.setClientPlayer)
            player_link.setClientPlayer(client, nullptr);
        // The names remain in the record, so the next attach can register the same sounds again.
        if (record->sounds)
            for (int s = 0; s < PLAYER_SOUNDS; ++s)
            {
                if (record->sounds[s].sound) Sound_UnregisterDigi(record->sounds[s].sound);
                record->sounds[s].sound = nullptr;
            }
        // The timers are zeroed before Player_EndPowerUps is called, so it finds no power-up time
        // left in the record.
        record->star = record->starBlink = record->cloak = record->cloakBlink = 0;
        Player_EndPowerUps();
    }
    UnregisterBlips();
    return record ? 0 : 1;
}

// Releases the resources and blocks the record owns. Sound registrations are given back by
// Player_DetachActor, not here, so an attached record is detached first.
int Player_Free(PlayerRecord* record)
{
    if (!record) return 1;
    player_Forget(record);
    if (record->descriptor) Res_Free(reinterpret_cast<ResHandle>(record->descriptor));
    if (record->airPhysics) Res_Free(record->airPhysics);
    if (record->waterPhysics) Res_Free(record->waterPhysics);
    FreeBlocks(record);
    Services()->Free(record);
    return 0;
}

// Takes the vertical angle first. The values reach the current player at once and are kept for
// records made later.
void Player_SetSkillValues(Angle vertical, Angle horizontal)
{
    player_aimPitch = vertical;
    player_aimYaw = horizontal;
    PlayerRecord* p = static_cast<PlayerRecord*>(LocalPlayer);
    if (p)
    {
        p->autoAimPitch = vertical;
        p->autoAimYaw = horizontal;
    }
}

Actor* Player_GetActor(void* player)
{
    return player ? static_cast<PlayerRecord*>(player)->actor : nullptr;
}

Sector* Player_LocalSector(void)
{
    Actor* actor = Player_GetActor(LocalPlayer);
    return actor ? actor->sector : nullptr;
}

int Player_IsTrainLevel(void)
{
    return player_train ? 1 : 0;
}

void Player_SetTagWasIt(int wasIt)
{
    player_tagWasIt = wasIt != 0;
}

// ---- options ------------------------------------------------------------------------------------

int Player_GetMovePitchReturn(void)
{
    return ReaderOf("MovePitchReturn", 0, &opt_movePitchReturn);
}
void Player_SetMovePitchReturn(int on)
{
    WriteBool("MovePitchReturn", on, &opt_movePitchReturn);
}
// Writing the default also starts levelling, so a fresh setting takes effect straight away.
int Player_GetAutoPitch(void)
{
    bool wrote;
    const int v = ReadBool("AutoPitch", 1, &wrote);
    if (wrote)
    {
        opt_autoPitch = v;
        player_autoPitchActive = 1;
    }
    return v;
}
void Player_SetAutoPitch(int on)
{
    WriteBool("AutoPitch", on, &opt_autoPitch);
    // Switching the option off leaves any levelling in progress; ViewAngles ends it when the view
    // reaches its target.
    if (on) player_autoPitchActive = 1;
}
int Player_GetAutoAim(void)
{
    return ReaderOf("AutoAim", 1, &opt_autoAim);
}
void Player_SetAutoAim(int on)
{
    WriteBool("AutoAim", on, &opt_autoAim);
}
int Player_GetHeadWave(void)
{
    return ReaderOf("HeadWave", 1, &opt_headWave);
}
void Player_SetHeadWave(int on)
{
    WriteBool("HeadWave", on, &opt_headWave);
}
int Player_GetCrosshair(void)
{
    return ReaderOf("Crosshair", 0, &opt_crosshair);
}
void Player_SetCrosshair(int on)
{
    WriteBool("Crosshair", on, &opt_crosshair);
}
int Player_IsCrosshairOn(void)
{
    return opt_crosshair;
}
int Player_IsAutoAimOn(void)
{
    return opt_autoAim;
}
int Player_IsHeadWaveOn(void)
{
    return opt_headWave;
}
int Player_IsMovePitchReturnOn(void)
{
    return opt_movePitchReturn;
}
int Player_IsAutoPitchOptionOn(void)
{
    return opt_autoPitch;
}
int Player_GetAutoPitchActive(void)
{
    return player_autoPitchActive;
}
void Player_SetAutoPitchActive(int on)
{
    player_autoPitchActive = on ? 1 : 0;
}

// Turns the stored words into modes: overlay gives 2 aligned and 3 oriented, off-screen gives 4
// and 5. Missing text is replaced by the mode 3 text, and a map already showing is switched to
// match.
int Player_GetMapPreference(void)
{
    char value[257] = "";
    if (Platform_GetRegValue(User(), "Options", "MapPreference", value, sizeof value) != 0 ||
        !value[0])
    {
        Platform_SetRegValue(User(), "Options", "MapPreference", "mapoverlay maporiented");
        if (player_link.mapOnScreen && player_link.mapOnScreen() && player_link.setMapOnScreen)
            player_link.setMapOnScreen(3);
        return 3;
    }
    // Each word is sought separately, so unknown text falls through to overlay and oriented, mode
    // 3.
    const bool aligned = strstr(value, "mapaligned") != nullptr;
    if (strstr(value, "mapoffscreen")) return aligned ? 4 : 5;
    return aligned ? 2 : 3;
}

// A mode outside 2 to 5 becomes 3, which matches the text chosen at the start, so setting and
// cache cannot disagree.
void Player_SetMapPreference(int mode)
{
    const char* text = kMapTexts[1];
    if (mode == 4)
        text = kMapTexts[2];
    else if (mode == 5)
        text = kMapTexts[3];
    else if (mode == 2)
        text = kMapTexts[0];
    else
        mode = 3;
    Platform_SetRegValue(User(), "Options", "MapPreference", text);
    map_preferred = mode;
    // Changes the map only when one is showing; otherwise the preference waits for the next map
    // key.
    if (player_link.mapOnScreen && player_link.mapOnScreen() && player_link.setMapOnScreen)
        player_link.setMapOnScreen(mode);
}

int Player_GetPreferredMapMode(void)
{
    return map_preferred;
}
void Player_SetPreferredMapMode(int mode)
{
    map_preferred = mode;
}
int Player_GetMapMode(void)
{
    return map_mode;
}
void Player_SetMapMode(int mode)
{
    map_mode = mode;
}
uint32_t Player_GetMapFlags(void)
{
    return map_flags;
}
void Player_SetMapFlags(uint32_t flags)
{
    map_flags = flags;
}

// Fills every option cache from the settings. The reads store missing defaults on the way, and the
// flag telling so is not needed because each cache is assigned anyway.
void Player_LoadOptions(void)
{
    map_preferred = Player_GetMapPreference();
    bool wrote;
    opt_autoPitch = ReadBool("AutoPitch", 1, &wrote);
    player_autoPitchActive = opt_autoPitch;
    opt_autoAim = ReadBool("AutoAim", 1, &wrote);
    opt_movePitchReturn = ReadBool("MovePitchReturn", 0, &wrote);
    opt_headWave = ReadBool("HeadWave", 1, &wrote);
    opt_crosshair = ReadBool("Crosshair", 0, &wrote);
}

// ---- switches -----------------------------------------------------------------------------------

#define PLAYER_SWITCH(Name, var)                                                                   \
    int Player_Toggle##Name(void)                                                                  \
    {                                                                                              \
        var = !var;                                                                                \
        return var;                                                                                \
    }                                                                                              \
    int Player_Get##Name(void)                                                                     \
    {                                                                                              \
        return var;                                                                                \
    }                                                                                              \
    void Player_Set##Name(int on)                                                                  \
    {                                                                                              \
        var = on ? 1 : 0;                                                                          \
    }
// Each line makes a toggle, a getter and a setter for one switch. The setter reduces its argument
// to 0 or 1, so the toggle's negation stays within those values.
PLAYER_SWITCH(FastJump, sw_fastJump)
PLAYER_SWITCH(FlyMode, sw_fly)
PLAYER_SWITCH(DamageBoost, sw_damageBoost)
PLAYER_SWITCH(Slot9Move, sw_slot9)
PLAYER_SWITCH(FullBright, sw_bright)
#undef PLAYER_SWITCH

int Player_ToggleInfiniteOil(void)
{
    // While the switch is on, BodyMove::SetUp skips the burning of oil. Switching it on also adds
    // oil, so the lamp has something to start with.
    sw_oil = !sw_oil;
    if (sw_oil)
    {
        Misc_AddOil(100);
        Misc_AddOil(100);
    }
    return sw_oil;
}

int Player_GetInfiniteOil(void)
{
    return sw_oil;
}

void Player_SetInfiniteOil(int on)
{
    sw_oil = on ? 1 : 0;
    if (on) Misc_AddOil(100);
}

void Player_ResetSwitches(void)
{
    sw_fastJump = sw_fly = sw_damageBoost = sw_slot9 = sw_oil = sw_bright = 0;
}

// ---- input, actions and view angles -------------------------------------------------------------

namespace
{
// A full turn is 16384 units, so 90 degrees are 4096 and 180 degrees 8192, the limits used for the
// head and the rail below.
constexpr float kUnits = 45.5112f; // Angle units per degree
constexpr uint32_t kWeapon = FourCC_Code("WEAP");

// Float to integer that tolerates extreme input: not-a-number gives 0 and large values are capped,
// where a plain cast would be undefined. Fractions drop toward zero.
int32_t Trunc(float v)
{
    if (!(v == v)) return 0;
    if (v > 2147483000.0f) return 2147483000;
    if (v < -2147483000.0f) return -2147483000;
    return static_cast<int32_t>(v);
}

// Reads an angle as signed, so that left and down come out negative and can be compared with
// limits.
int16_t Signed(Angle a)
{
    return static_cast<int16_t>(a);
}

// The inverse of the pointer scale in ViewAngles: units to degrees, then 14.403517 counts a
// degree. Pitch 1000 is 21.97 degrees and gives 316 counts.
int32_t PitchToAccum(int32_t pitch)
{
    return static_cast<int32_t>(std::lround(float(pitch) * 0.021972613f * 14.403517f));
}

uint32_t Now()
{
    SystemServices* sv = Services();
    return sv && sv->Now ? sv->Now() : 0;
}

// A slot whose sound is not registered stays silent. The volume is clamped before the cast, which
// would otherwise wrap values above 255.
void Play(PlayerRecord* r, int slot, int volume = 127)
{
    if (r->sounds && r->sounds[slot].sound)
        Misc_PlaySoundAtActor(r->sounds[slot].sound, r->actor, 64,
                              static_cast<uint8_t>(std::clamp(volume, 0, 127)), 0);
}

// The medium's parameters for this frame; `water` chooses the swimming set.
PhysicsParams Params(const PlayerRecord* r, bool water)
{
    PhysicsParams p{};
    const uintptr_t h = water ? r->waterPhysics : r->airPhysics;
    // Without a resource all rates are zero. The caller otherwise gets a copy, so the handle is
    // unlocked again before the values are used.
    if (!h) return p;
    auto* block = static_cast<PhysicsParams*>(Services()->HandleLock(reinterpret_cast<MHANDLE>(h)));
    if (block) p = *block;
    Services()->HandleUnlock(reinterpret_cast<MHANDLE>(h));
    return p;
}

// Turns body, head and pitch for the frame. The pitch has one driver at a time: automatic
// levelling toward slopeTarget, or manual input, or neither, when it holds still.
void ViewAngles(PlayerRecord* r, Actor* actor, float dt, int16_t slopeTarget,
                const PhysicsParams& m, Sector* railSector)
{
    const PlayerInput& in = *r->input;
    const uint32_t gameFlags = GameFlags;
    const bool flag8 = (gameFlags & 8) != 0;
    const bool pointerTurn = (in.flags & PLAYER_IN_POINTER_TURN) != 0;
    const bool onRail = (r->stateFlags & PLAYER_ON_RAIL) != 0;
    float turnRate = m.bodyYawRate;
    // Game flag 8 cuts turning to a tenth. A pointer that drives both turn and pitch is exempt,
    // since its motion is a distance and not a rate.
    if (flag8 && !(pointerTurn && player_pointerPitch)) turnRate *= 0.1f;
    float factor = 1.0f;
    if (in.flags & PLAYER_IN_FAST)
        factor = 1.5f;
    else if (in.flags & PLAYER_IN_SLOW)
        factor = 0.25f;
    const float headRate = m.headYawRate * factor;
    const float backRate = m.headYawLookBackRate * factor;
    const float returnRate = m.headYawReturnRate * factor;
    float pitchRate = m.pitchRate * factor;
    // On a rail the view levels at a fixed 140 degrees a second, elsewhere at half the manual
    // pitch rate.
    const float autoRate = onRail ? 140.0f : pitchRate * 0.5f;
    if (!onRail && flag8) pitchRate *= 0.1f;

    // Body yaw: free, or turned toward the rail's direction.
    if (!onRail)
    {
        // A pointer's turn is already the movement of this frame, so it is not multiplied by time.
        // A key turn is: rate 200, turn 1 and 0.05 seconds give 455 units, about 10 degrees.
        const float t = turnRate * in.turn * (pointerTurn ? 1.0f : dt) * kUnits;
        actor->yaw = static_cast<Angle>(actor->yaw + Trunc(t));
        r->bodyYaw = Signed(actor->yaw);
    }
    else if (Wall* rail = railSector ? Sector_FindFlaggedWall(railSector) : nullptr)
    {
        // A rail can be ridden both ways. When the body is 90 degrees or more off, the opposite
        // direction is the target: rail 0 and yaw 6000 aim for 8192, leaving -2192 to cover.
        Angle want = rail->angle;
        int16_t off = Signed(static_cast<Angle>(actor->yaw - want));
        if (off >= 4096 || off <= -4096)
        {
            want = static_cast<Angle>(want + 8192);
            off = Signed(static_cast<Angle>(actor->yaw - want));
        }
        // At most 220 degrees a second, so the body swings round without snapping. At 0.05 seconds
        // the step is 500, and yaw 6000 in the case above becomes 6500.
        const int32_t step = Trunc(dt * 220.0f * kUnits);
        const int32_t move = std::clamp<int32_t>(-off, -step, step);
        actor->yaw = static_cast<Angle>(actor->yaw + move);
    }
    // Head yaw.
    int32_t head = Signed(actor->eyeYaw);
    // On a rail the body follows the track, so the turn control moves the head instead, at twice
    // the rate and all the way round.
    if (onRail)
        head = Signed(
            static_cast<Angle>((head + Trunc(turnRate * 2.0f * in.turn * dt * kUnits)) & 0x3FFF));
    else
    {
        const bool right = in.flags & PLAYER_IN_LOOK_RIGHT, left = in.flags & PLAYER_IN_LOOK_LEFT,
                   back = in.flags & PLAYER_IN_LOOK_BACK;
        // Looking back counts as a turn to the right. Back with right therefore doubles the speed,
        // and back with left cancels to 0 and holds the head.
        const int d = (right ? 1 : 0) - (left ? 1 : 0) + (back ? 1 : 0);
        if (back)
        {
            // The head stops at 8192, straight behind. Looking to one side stops at 4096, a
            // quarter turn.
            if (head < 8192) head = std::min(8192, head + Trunc(backRate * d * dt * kUnits));
        }
        else if (right)
        {
            if (head < 4096) head = std::min(4096, head + Trunc(headRate * d * dt * kUnits));
        }
        else if (left)
        {
            if (head > -4096) head = std::max(-4096, head + Trunc(headRate * d * dt * kUnits));
        }
        else
        {
            // With no look control held the head returns to the front. The max and min stop it at
            // 0, where a long frame would otherwise swing it past.
            const int32_t step = Trunc(dt * returnRate * kUnits);
            head = head > 0 ? std::max(0, head - step) : std::min(0, head + step);
        }
    }
    actor->eyeYaw = static_cast<Angle>(head);

    // Pitch.
    int32_t pitch = Signed(actor->pitch);
    const float input = in.lookUp - in.lookDown;
    // Manual looking ends levelling. Pointer motion shows as an accumulator that no longer matches
    // the pitch, since the two were made equal at the end of the last frame.
    if (input != 0.0f || (player_pointerPitch && player_pointerAccum != PitchToAccum(pitch)))
        player_autoPitchActive = 0;
    if (in.flags & PLAYER_IN_LOOK_FORWARD) player_autoPitchActive = 1;
    const bool onGround = (r->stateFlags & PLAYER_ON_GROUND) != 0;
    const int32_t target =
        std::clamp<int32_t>(slopeTarget, -PLAYER_PITCH_LIMIT, PLAYER_PITCH_LIMIT);
    // Automatic levelling needs the ground under the feet; the look-forward control works in the
    // air as well.
    if ((onGround && player_autoPitchActive) || (in.flags & PLAYER_IN_LOOK_FORWARD))
    {
        // The pitch moves by at most this step and lands exactly on the target. Once there,
        // levelling switches itself off unless the option keeps it on to follow slopes.
        const int32_t step = Trunc(autoRate * dt * kUnits);
        if (pitch < target)
            pitch = std::min(target, pitch + step);
        else if (pitch > target)
            pitch = std::max(target, pitch - step);
        else if (!opt_autoPitch)
            player_autoPitchActive = 0;
    }
    else if (input != 0.0f || player_pointerPitch)
    {
        // The look keys change the current pitch. A pointer instead sets it outright from the
        // accumulator, about 3.16 units a count, with the key movement added.
        const int32_t delta = Trunc(pitchRate * input * dt * kUnits);
        pitch = player_pointerPitch
                    ? delta + Trunc(float(player_pointerAccum) * 0.069427490234375f * kUnits)
                    : pitch + delta;
        pitch = std::clamp<int32_t>(pitch, -PLAYER_PITCH_LIMIT, PLAYER_PITCH_LIMIT);
        // Looking about on a rail restarts the wait for the automatic return.
        if (onRail) r->pitchReturnTimer = 0.0f;
    }
    else if (onRail && !flag8 && !(r->stateFlags & PLAYER_HEAD_UNDER) && opt_movePitchReturn)
    {
        // On a rail, half a second without pitch input brings the view back, provided the option
        // is on and the head is above water.
        r->pitchReturnTimer += dt;
        if (r->pitchReturnTimer > 0.5f)
        {
            r->pitchReturnTimer = 0.0f;
            player_autoPitchActive = 1;
        }
    }
    actor->pitch = static_cast<Angle>(pitch);
    // Written back after clamping and levelling. Otherwise motion beyond the limit would pile up,
    // and the pointer would have to travel back before the view moved.
    player_pointerAccum = PitchToAccum(pitch);
}

// Does nothing for a lamp that is already out, so it can be called on every submerged frame.
void LampOut(PlayerRecord* r)
{
    if (!(r->stateFlags & PLAYER_LAMP_LIT)) return;
    Player_LampOff(r, 0);
    r->stateFlags &= ~PLAYER_LAMP_LIT;
}

// The sector's floor and ceiling where the body stands, through a slope when there is one.
float FloorOf(const Sector* s, float x, float z)
{
    return Sector_FloorAt(s, x, z);
}
float CeilingOf(const Sector* s, float x, float z)
{
    return Sector_CeilingAt(s, x, z);
}

// The landing sounds: the floor's step, then the hard or the light landing.
void LandingSounds(PlayerRecord* r, Sector* floorSector, float vy, float jumpVel, bool feetWet)
{
    if (floorSector) Misc_PlayStepSound(floorSector, r->actor, r->footVolume);
    // Uses the size of the fall speed against the jump speed. With jump speed 20, over 36 is hard,
    // over 4 is light, and slower landings make just the step sound. Wet feet silence the light
    // one.
    const float speed = std::fabs(vy);
    if (speed > 1.8f * jumpVel)
        Play(r, PLAYER_SND_LAND);
    else if (speed > 0.2f * jumpVel && !feetWet)
        Play(r, PLAYER_SND_LANDLT);
}

// What the motion tells the stamina code: whether a jump really began, and with what strength. A
// held key that started no jump costs nothing.
struct Frame
{
    bool jumped = false;
    float jumpStrength = 0.0f;
};

// One frame of the body's motion through the world, its steps in order (MoveBody runs them);
// what one step works out and a later one needs is kept here.
struct BodyMove
{
    // Borrows the record, actor and input for one frame and owns none of them. The input is a
    // reference, so a step can change what later steps read.
    BodyMove(PlayerRecord* record, Actor* a, float frameTime, bool isDead)
        : r(record), actor(a), dt(frameTime), dead(isDead), in(*record->input)
    {
    }
    PlayerRecord* r;
    Actor* actor;
    float dt;
    bool dead;
    PlayerInput& in;
    Frame out;
    // Initialized from actor, which must therefore stay declared above it: members are initialized
    // in order of declaration.
    Sector* sector = actor->sector;
    uint32_t cheats = 0, gameFlags = 0;
    bool freeMove = false;
    PhysicsLinks* world = nullptr;
    // Sine and cosine of the body yaw, used to turn velocities between world and body axes.
    float sn = 0, cs = 0;
    float x = 0, y = 0, z = 0;
    // Velocity in world axes. lx and lz hold its horizontal part in body axes, sideways and
    // forward, between Ground and the end of Decelerate.
    float vx = 0, vy = 0, vz = 0;
    bool onRail = false;
    float eye = 0, height = 0, headHeight = 0, crouchEye = 0, radius = 0;
    bool crouch = false;
    // The movement mode handed to the physics calls: 0 on foot, 1 free movement, 2 on a rail.
    int mode = 0;
    // In linked water sectors the floor, the ceiling and the medium can each come from a different
    // side of the surface; Medium sorts them out.
    Sector* floorSector = nullptr;
    Sector* ceilingSector = nullptr;
    Sector* medium = nullptr;
    bool swim = false, feetWet = false, headUnder = false;
    float surface = 0.0f;
    int16_t bodySlope = 0, viewSlope = 0;
    float slopeCos = 1.0f;
    PhysicsParams m{};
    // Stamina as a share of 1. Full strength is 1, and with no stamina left the plain speed and
    // jump remain.
    float f = 1.0f;
    float forward = 0, strafe = 0;
    bool jump = false;
    float accel[3] = {}, decel[3] = {};
    float maxSpeed = 0, j = 0, step = 0, e = 0;
    float lx = 0, lz = 0, floor = 0, floorSpeed = 0;
    bool sky = false;
    float ceiling = 0, room = 0, standEye = 0;
    bool cramped = false;
    // Height before the vertical step, which needs to know whether the body began the frame above
    // the floor.
    float startY = 0;
    bool wasOnGround = false, onGround = false, grounded = false;
    // The current in body axes. It stays zero outside a flow, so Decelerate can add it without a
    // test.
    float flow[3] = {};
    bool inFlow = false;
    int32_t hazard = 0;
    float landingImpact = 0.0f;
    bool jetpack = false;
    // Speed before acceleration and after deceleration, then the body height, and the height
    // needed when crushed.
    float before = 0, h = 0, body = 0, needed = 0;
    bool crushed = false;
    // Target and velocity of the move. The collision code works on them through pointers, and
    // later steps read the result.
    float to[3] = {}, vel[3] = {};
    float moveImpact = 0.0f;
    Sector* reached = nullptr;

    void SetUp();
    void Dimensions();
    void Medium();
    void SlopeTarget();
    void Factors();
    void Ground();
    void Look();
    void Vertical();
    void Jetpack();
    void Accelerate();
    void Decelerate();
    void Clamp();
    void Move();
    void AfterMove();
    void Hazards();
    void Rail();
    void Animate();
    void Tint();
};

// One frame of the body's motion through the world.
Frame MoveBody(PlayerRecord* r, Actor* actor, float dt, bool dead)
{
    // A body without a sector has no floor, medium or neighbours, so none of the motion steps can
    // run.
    if (!actor->sector)
    {
        // Outside the world only the view turns.
        ViewAngles(r, actor, dt, 0, Params(r, false), nullptr);
        return Frame{};
    }
    // The order carries data: Ground needs the floor from Medium and the step from Factors, Look
    // needs the input Ground may change, and Clamp must fit the body before Move. Hazards comes
    // after the impacts have been gathered.
    BodyMove b(r, actor, dt, dead);
    b.SetUp();
    b.Dimensions();
    b.Medium();
    b.SlopeTarget();
    b.Factors();
    b.Ground();
    b.Look();
    b.Vertical();
    b.Accelerate();
    b.Decelerate();
    b.Clamp();
    b.Move();
    b.AfterMove();
    // 13. Stamina is the caller's (UpdateStamina), with what this frame returns.
    b.Hazards();
    b.Rail();
    b.Animate();
    b.Tint();
    return b.out;
}

// 1. Set-up.
void BodyMove::SetUp()
{
    cheats = PlayerOptionFlags;
    const uint32_t debug = DebugFlags;
    gameFlags = GameFlags;
    // Debug bit 8 is free movement: no gravity, a tiny body and no wearing down by stamina.
    freeMove = (debug & 8) != 0;
    world = Physics_GetLinks();

    // Yaw 0 gives sine 0 and cosine 1, so forward is then the z axis.
    Math_SinCos(actor->yaw, &sn, &cs);
    x = actor->x, y = actor->y, z = actor->z;
    vx = actor->velX, vy = actor->velY, vz = actor->velZ;
    // The mark is cleared on first entry, so a secret sector is counted and announced once.
    if (sector->flags2 & 0x10000000u)
    {
        sector->flags2 &= ~0x10000000u;
        ++LevelStats[8]; // the level's secrets found
        Misc_PostInfo(19);
    }
    if (!sw_oil)
    {
        // The clock runs whether or not the lamp is lit, and oil is burned in one-second portions.
        // A nonzero result from Player_BurnOil puts the lamp out.
        player_oilClock += dt;
        if (player_oilClock >= 1.0f)
        {
            if ((r->stateFlags & PLAYER_LAMP_LIT) && Player_BurnOil(r) != 0) LampOut(r);
            player_oilClock = 0.0f;
        }
    }
    // Leaving the rail sector or moving freely ends the ride. Later steps test the local onRail,
    // so it is read after the flag has been settled.
    if (!(sector->flags & PHYSICS_SECTOR_RAIL) || freeMove) r->stateFlags &= ~PLAYER_ON_RAIL;
    onRail = (r->stateFlags & PLAYER_ON_RAIL) != 0;
}

// 2. Dimensions.
void BodyMove::Dimensions()
{
    eye = actor->eyeHeight;
    height = r->height, headHeight = r->headHeight, crouchEye = r->crouchEyeHeight;
    // A rail ride uses a fixed radius. The actor's radius may be negative, and its size is what
    // counts.
    radius = onRail ? 2.9f : std::fabs(actor->radius);
    crouch = (in.flags & PLAYER_IN_CROUCH) != 0;
    // Free movement shrinks the body to 0.2 so that it passes through narrow openings.
    if (freeMove)
        height = headHeight = eye = crouchEye = radius = 0.2f;
    else if (dead)
    {
        // A dead body is treated as crouching with the eye at 1, so the normal eye easing lets the
        // view sink to the ground.
        crouch = true;
        crouchEye = 1.0f;
    }
    mode = freeMove ? 1 : (onRail ? 2 : 0);
}

// 3. Medium and water.
void BodyMove::Medium()
{
    floorSector = sector;
    ceilingSector = sector;
    medium = sector;
    // The sector on the other side of a water surface. The body can stand in one of the pair while
    // its eye is in the other.
    Sector* link = sector->pVAdjoin;
    const bool waterSector = (sector->flags & PHYSICS_SECTOR_WATER) != 0;
    if (!link && !waterSector)
    {
        // Out of water without a surface between: the time under water starts again.
        r->stateFlags &= ~PLAYER_HEAD_UNDER;
        r->underwaterTime = 0.0f;
    }
    else if (!link)
    {
        // Water without a linked surface fills the whole sector, so the body is under at any
        // height.
        swim = feetWet = headUnder = true;
        surface = CeilingOf(sector, x, z);
    }
    else
    {
        feetWet = true;
        // In the dry half of a pair the surface is this sector's floor, and the ground to stand on
        // is the floor of the linked water sector.
        if (!waterSector)
        {
            floorSector = link;
            surface = FloorOf(sector, x, z);
            // Swimming starts when the water passes three quarters of the eye height. With feet at
            // 0 and eye at 5.5, that is a surface above 4.125; below it the body wades.
            swim = surface > y + 0.75f * eye;
            medium = swim ? link : sector;
        }
        else
        {
            // In the wet half it is the other way round: the surface is this sector's ceiling and
            // the room above belongs to the link.
            ceilingSector = link;
            surface = CeilingOf(sector, x, z);
            swim = surface > y + 0.75f * eye;
            medium = swim ? sector : link;
        }
        // The eye is at or above the surface. The gasp must be decided before the time is cleared,
        // and is heard after more than 15 seconds under.
        if (surface <= y + eye)
        {
            if (r->underwaterTime > 15.0f) Play(r, PLAYER_SND_GASP);
            r->stateFlags &= ~PLAYER_HEAD_UNDER;
            r->underwaterTime = 0.0f;
        }
        else
            headUnder = true;
    }
    if (headUnder)
    {
        // Water puts the lamp out as soon as the eye is under.
        LampOut(r);
        r->stateFlags |= PLAYER_HEAD_UNDER;
        // A dead body no longer counts time under water, so it reports no further drowning.
        if (!dead) r->underwaterTime += dt;
        float bs, bc;
        Math_SinCos(static_cast<Angle>(actor->yaw + actor->eyeYaw), &bs, &bc);
        // Two units in front of the face, following the head as well as the body.
        const float at[3] = {x + bs * 2.0f, y + eye, z + bc * 2.0f};
        const uint32_t roll = Math_Rand();
        // Multiples of 128 are also multiples of 32, so the rarer case is tested first. A frame
        // has about 1 chance in 128 of the first spawn and 3 in 128 of the second.
        if ((roll & 127) == 0)
            FX_SpawnBubbles(sector, at, 2);
        else if ((roll & 31) == 0)
            FX_SpawnBubbles(sector, at, 1);
    }
}

// 4. Slope target along the body and along the view.
void BodyMove::SlopeTarget()
{
    // Standing in water with the head out leaves all slope values neutral: angle 0 and cosine 1.
    if (!freeMove && floorSector->pFloorSlope && !(feetWet && !headUnder))
    {
        // Two slopes are taken: along the body for speed and climb, and along the head's direction
        // as the pitch that levelling aims for.
        bodySlope = Slope_GetPitch(floorSector->pFloorSlope, sn, cs);
        float vs, vc;
        Math_SinCos(static_cast<Angle>(actor->yaw + actor->eyeYaw), &vs, &vc);
        viewSlope = static_cast<int16_t>(
            std::clamp<int32_t>(Slope_GetPitch(floorSector->pFloorSlope, vs, vc),
                                -PLAYER_PITCH_LIMIT, PLAYER_PITCH_LIMIT));
        slopeCos = Math_Cos(static_cast<Angle>(bodySlope));
    }
}

// 5. Factors and the medium's parameters.
void BodyMove::Factors()
{
    m = Params(r, swim);
    // 50 stamina gives 0.5. The dead, rail riders, free movement and the two cheat bits are not
    // slowed by tiredness.
    f = (!dead && !onRail && !freeMove && !(cheats & 6)) ? r->stamina * 0.01f : 1.0f;
    forward = in.forward, strafe = in.strafe;
    jump = (in.flags & PLAYER_IN_JUMP) != 0;
    // With the weapon in slot 9 in hand the player can neither walk, jump nor crouch, unless the
    // switch allows it.
    const bool slot9 = r->currentWeapon == 9 && !sw_slot9;
    if (slot9) crouch = jump = false;
    // Very fast movement rules out jumping unless the fast-jump switch is on.
    if ((in.flags & PLAYER_IN_VERY_FAST) && !sw_fastJump) jump = false;
    // The wait for the automatic return of the pitch counts unbroken forward walking, so stopping
    // restarts it.
    if (forward == 0.0f) r->pitchReturnTimer = 0.0f;
    accel[0] = std::max(m.accelX * f, m.accelX), accel[1] = std::max(m.accelY * f, m.accelY),
    accel[2] = std::max(m.accelZ * f, m.accelZ);
    if (slot9) accel[0] = accel[1] = accel[2] = 0.0f;
    decel[0] = m.decelX, decel[1] = m.decelY, decel[2] = m.decelZ;
    // The medium and the movement mode may alter the deceleration, so this comes before Vertical
    // and Decelerate use the rates.
    Physics_ScaleAccel(decel, medium, mode);
    // The slope's cosine lowers the speed over the ground on a slope.
    const float v = m.maxVel * slopeCos;
    // Stamina scales the difference from plain speed, not the whole. With v = 30, input 1.5 and f
    // = 0.5 the limit is (45 - 30) * 0.5 + 30 = 37.5. With no stamina it is 30.
    maxSpeed = (std::max(std::fabs(forward), std::fabs(strafe)) * v - v) * f + v;
    maxSpeed = std::min(maxSpeed, 1.5f * v);
    if (crouch) maxSpeed *= 0.5f;
    // The same blend for the jump: strength 1.5, jump speed 20 and half stamina give 25.
    j = (in.jump * m.jumpVel - m.jumpVel) * f + m.jumpVel;
    // A negative step height marks free movement; the tests for climbing steps then do not apply.
    step = freeMove ? -1.0f : m.stepHeight;
    // While rising in a jump the body may step onto anything up to the jump's peak, so it can land
    // on a ledge it would otherwise bump into.
    if ((r->stateFlags & PLAYER_JUMPING) && vy >= 0.0f) step = std::max(step, r->jumpApex - y);
    // The speed at which the eye rises and sinks, and the vertical speed of free movement.
    e = m.stepSpeed;
    if (in.flags & PLAYER_IN_FAST)
        e *= 1.5f;
    else if (in.flags & PLAYER_IN_SLOW)
        e *= 0.25f;
    if (in.flags & PLAYER_IN_VERY_FAST) e *= 6.0f;
}

// 6. Floor, ceiling, ground.
void BodyMove::Ground()
{
    // Turns the world velocity into body axes: lx sideways, lz forward. Decelerate applies the
    // inverse, so the two pairs of formulas must change together.
    lx = cs * vx - sn * vz;
    lz = cs * vz + sn * vx;
    floor = FloorOf(floorSector, x, z);
    floorSpeed = world->FloorSpeed ? world->FloorSpeed(floorSector) : 0.0f;
    // With a still floor, the floor the body last stood over counts too, so a higher floor reached
    // by the last move holds. A moving floor would leave that value stale.
    if (floorSpeed == 0.0f) floor = std::max(floor, actor->lastFloor);
    sky = (ceilingSector->flags & SECTOR_SKY) != 0;
    ceiling = CeilingOf(ceilingSector, x, z);
    // An open sky leaves practically unlimited room, whatever the ceiling value is.
    room = sky ? 1.0e9f : ceiling - floor;
    // The eye height when standing, lowered to fit: height 6 and head 0.5 give 5.5, but a room of
    // 4 gives 3.5.
    standEye = std::min(height - headHeight, room - headHeight);
    cramped = room < height;
    startY = y;
    wasOnGround = (r->stateFlags & PLAYER_ON_GROUND) != 0;
    // The ground flag survives here until the gap test below, so walking down small steps does not
    // count as falling.
    if (freeMove || (r->stateFlags & PLAYER_ON_GROUND) || y <= floor)
    {
        r->stateFlags |= PLAYER_ON_GROUND;
        r->stateFlags &= ~PLAYER_JUMPING;
    }
    // The feet are more than a step above the floor, so the body is now in the air.
    if (!freeMove && y - floor > step) r->stateFlags &= ~PLAYER_ON_GROUND;
    onGround = (r->stateFlags & PLAYER_ON_GROUND) != 0;
    // Stricter than onGround: the floor used must also lie within a step of the sector's own
    // floor. Currents, floor hazards and footsteps ask for this.
    grounded = onGround && floor - FloorOf(floorSector, x, z) < step;
    const bool wetNow = feetWet && surface > y;
    // The splash plays on a change in either direction, and the flag then takes the new state.
    if (wetNow != ((r->stateFlags & PLAYER_FEET_WET) != 0))
    {
        Play(r, PLAYER_SND_SPLASH);
        r->stateFlags ^= PLAYER_FEET_WET;
    }
    // A medium marked as current-only carries just a body that is grounded; the others carry it at
    // any height.
    inFlow = medium->pVelocity2 && (!(medium->flags & PHYSICS_SECTOR_CURRENT_ONLY) || grounded);
    if (inFlow)
    {
        flow[0] = cs * medium->pVelocity2[0] - sn * medium->pVelocity2[2];
        flow[1] = medium->pVelocity2[1];
        flow[2] = cs * medium->pVelocity2[2] + sn * medium->pVelocity2[0];
        // From here the speed is relative to the flow, so acceleration, drag and the limit act as
        // they would in still surroundings. Decelerate adds the flow back.
        lx -= flow[0];
        lz -= flow[2];
    }
    // Above the limit, input along the present motion is dropped while input against it still
    // brakes. This covers one axis at a time; diagonal input passes and is limited later.
    if (std::sqrt(lx * lx + lz * lz) > maxSpeed)
    {
        if (forward != 0.0f && strafe == 0.0f && (forward > 0.0f) == (lz > 0.0f))
            forward = 0.0f;
        else if (strafe != 0.0f && forward == 0.0f && (strafe > 0.0f) == (lx > 0.0f))
            strafe = 0.0f;
    }
    // The medium is tested before the floor, and the highest value first within each. A floor
    // hazard needs the feet on the ground.
    if (medium->flags & 0x100000)
        hazard = 4;
    else if (medium->flags & 0x80000)
        hazard = 2;
    else if (medium->flags & 0x40000)
        hazard = 1;
    else if (grounded && (floorSector->flags & 0x800000))
        hazard = 4;
    else if (grounded && (floorSector->flags & 0x400000))
        hazard = 2;
    else if (grounded && (floorSector->flags & 0x200000))
        hazard = 1;
    // On the train level, hazard 4 underfoot forces the view down. It works by overwriting the
    // input, so it must come before Look.
    if (player_train && hazard == 4 && grounded)
    {
        in.lookUp = 0.0f;
        in.lookDown = 1.0f;
    }
}

// The view angles, once the medium, the ground and the hazard are known.
void BodyMove::Look()
{
    ViewAngles(r, actor, dt, viewSlope, m, medium);
}

// 7. Vertical motion.
void BodyMove::Vertical()
{
    jetpack = false;
    // Free movement changes y directly and keeps no vertical speed, so leaving it does not start a
    // fall at speed.
    if (freeMove)
    {
        if (jump)
            y += e * dt;
        else if (crouch)
            y -= e * dt;
        vy = 0.0f;
    }
    else
    {
        // In deep water a jump is a stroke. Under the surface it is added when sinking faster than
        // 0.2; with the head out it gives a third of a jump.
        if (feetWet && jump && swim)
        {
            if (headUnder && vy < -0.2f)
                vy += j;
            else if (!headUnder && vy < 0.0f)
                vy = j / 3.0f;
            y += vy * dt;
            r->stateFlags &= ~PLAYER_ON_GROUND;
        }
        else if (jump && sw_fly)
            Jetpack();
        else if (feetWet && crouch && swim && !onGround && y - floor > 2.0f && vy >= -3.0f)
        {
            // Swimming down: a push of one jump speed, allowed while more than 2 above the floor
            // and not yet sinking faster than 3.
            vy -= m.jumpVel;
            y += vy * dt;
        }
        else if (!onGround || vy > 0.0f || medium->gravity > 0.0f)
        {
            // Runs in the air, when already moving up, or when gravity pulls upward. The physics
            // call changes height and speed, and its result says whether the body left the ground.
            float pos[3] = {x, y, z};
            if (Physics_ApplyGravity(medium, pos, &vy, 0.0f, floor))
                r->stateFlags &= ~PLAYER_ON_GROUND;
            y = pos[1];
        }
        else if (startY <= floor || vy != 0.0f || jump)
        {
            // Landing bends the knees: the eye sinks with the remaining fall speed while
            // deceleration eats that speed. Reaching the crouched eye height ends it.
            if (onGround && vy < 0.0f)
            {
                if (!wasOnGround) LandingSounds(r, floorSector, vy, m.jumpVel, feetWet);
                vy = std::min(0.0f, vy + decel[1] * dt);
                eye = std::max(crouchEye, eye + vy * dt);
                if (eye == crouchEye) vy = 0.0f;
            }
            if (jump && vy == 0.0f && onGround)
            {
                // A rising floor's speed is added, so a jump from a lift starts relative to the
                // lift.
                vy = j + floorSpeed;
                y += vy * dt;
                r->stateFlags &= ~PLAYER_ON_GROUND;
                r->stateFlags |= PLAYER_JUMPING;
                // The peak comes from the speed squared over twice a gravity of 60. A jump speed
                // of 20 rises 400 / 120 = 3.33 above the height already reached.
                r->jumpApex = j * j * 0.5f * (1.0f / 60.0f) + y;
                if (!headUnder) Play(r, PLAYER_SND_JUMP);
                out.jumped = true;
                out.jumpStrength = in.jump;
            }
        }
        else if (onGround && y > floor)
        {
            // Stepping down puts the feet on the floor at once and raises the eye by the same
            // amount. The view keeps its height and then eases down below.
            if (!onRail) eye += y - floor;
            y = floor;
            r->stateFlags |= PLAYER_ON_GROUND;
            r->stateFlags &= ~PLAYER_JUMPING;
        }
        if (vy == 0.0f)
        {
            // Applies while there is no vertical speed, so crouching and standing up do not
            // compete with the landing bend. The small margin keeps the eye just under its limit.
            const float target = crouch ? crouchEye : standEye - 0.01f;
            if (eye < target)
                eye = std::min(target, eye + e * dt);
            else if (eye > target)
                eye = std::max(target, eye - e * dt);
        }
        actor->eyeHeight = eye;
    }
    // The loop ends in the first frame that did not fly, whatever branch that frame took.
    if (!jetpack) Player_StopJetpack();
    onGround = (r->stateFlags & PLAYER_ON_GROUND) != 0;
}

// 7, with the fly switch: the jetpack lifts, and its loop sound plays where the body is.
void BodyMove::Jetpack()
{
    const float g = medium->gravity;
    // Gravity is not applied in this branch, so this is the whole acceleration. With gravity -60
    // it lifts at 30, at 45 when fast and at 180 when very fast.
    float a = -g * 0.5f;
    int parameter = 30;
    if (in.flags & PLAYER_IN_VERY_FAST)
    {
        a = -g * 0.5f * 6.0f;
        parameter = 100;
    }
    else if (in.flags & PLAYER_IN_FAST)
    {
        a = -g * 0.5f * 1.5f;
        parameter = 50;
    }
    else if (in.flags & PLAYER_IN_SLOW)
    {
        // Slow flight hovers: the acceleration swings between -10 and 10 with the clock. 16384 /
        // 30 gives one swing about every 546 clock ticks.
        a = 10.0f * Math_Cos(static_cast<Angle>(std::lround(float(Now()) * 30.0f)));
        parameter = 10;
    }
    const float at[3] = {x, y, z};
    vy += a * dt;
    y += vy * dt;
    if (vy > 0.0f) r->stateFlags &= ~PLAYER_ON_GROUND;
    jetpack = true;
    PlayerSound& jet = r->sounds[PLAYER_SOUND_JETPACK];
    // One looping instance, moved with the body, its play parameter 1 set.
    if (!player_jetpack && jet.sound)
        player_jetpack = Misc_PlaySoundAtActor(jet.sound, actor, 64, 127, MISC_SOUND_LOOP);
    else if (const SoundHandle instance = Misc_GetSoundInstance(player_jetpack))
    {
        Sound_SetInstPosition(instance, at[0], at[1], at[2]);
        Sound_SetInstParamValue(instance, 1, static_cast<float>(parameter));
    }
}

// 8. Horizontal acceleration.
void BodyMove::Accelerate()
{
    // Kept for the speed limit, which must tell speed gained by this frame's input from speed the
    // body already had.
    before = std::sqrt(lx * lx + lz * lz);
    float ax = 0.0f, az = 0.0f;
    if (onGround && !headUnder && !onRail)
    {
        ax = strafe * accel[0];
        az = forward * accel[2];
        if (forward > 0.0f && opt_movePitchReturn && !(in.flags & PLAYER_IN_LOOK_FORWARD) &&
            !(gameFlags & 8))
        {
            // Half a second of walking forward starts the levelling of the view, as long as
            // look-forward is not held and game flag 8 is off.
            r->pitchReturnTimer += dt;
            if (r->pitchReturnTimer > 0.5f)
            {
                r->pitchReturnTimer = 0.0f;
                player_autoPitchActive = 1;
            }
        }
    }
    else if (onRail)
    {
        if ((medium->flags & PHYSICS_SECTOR_RAIL_SLOPE) && medium->pFloorSlope)
        {
            // The slope call works in world axes, so the velocity is turned out of body axes here
            // and back afterwards. A nonzero result also sounds the pull.
            float wv[3] = {sn * lz + cs * lx, 0.0f, cs * lz - sn * lx};
            if (Physics_SlopeClimb(medium->pFloorSlope, wv, actor->yaw))
            {
                lx = cs * wv[0] - sn * wv[2];
                lz = cs * wv[2] + sn * wv[0];
                if (world->PlayPullSound) world->PlayPullSound(actor);
            }
            else if (world->StopPullSound)
                world->StopPullSound(actor);
        }
        else if (world->StopPullSound)
            world->StopPullSound(actor);
    }
    else
    {
        // Off the ground the input works with the medium's reduced ability.
        ax = strafe * accel[0] * m.offGroundAbility;
        if (swim)
        {
            // Swimming follows the view: the cosine of the pitch goes into forward motion, the
            // sine into rise or dive. The added 455 units are about 10 degrees, so a level view
            // rises slightly.
            const float a = forward * accel[2];
            az = Math_Cos(actor->pitch) * a;
            vy += Math_Sin(static_cast<Angle>(actor->pitch + 455)) * a * dt;
            // Swimming off from the bottom must clear the ground flag, or the next steps would
            // treat the body as walking.
            if (onGround && a != 0.0f)
            {
                y += vy * dt;
                r->stateFlags &= ~PLAYER_ON_GROUND;
            }
        }
        else
            az = forward * accel[2] * m.offGroundAbility;
    }
    lx += ax * dt;
    lz += az * dt;
}

// 9. Deceleration and the speed limit, relative to the flow.
void BodyMove::Decelerate()
{
    // Read again because the swimming branch of Accelerate may have lifted the body off.
    onGround = (r->stateFlags & PLAYER_ON_GROUND) != 0;
    if (onGround || swim)
    {
        // Free movement stops dead when the keys are released.
        if (freeMove && forward == 0.0f && strafe == 0.0f)
            lx = lz = 0.0f;
        else
        {
            // The vertical rate is zero because vertical speed was already handled in Vertical.
            float lv[3] = {lx, 0.0f, lz};
            const float rates[3] = {decel[0], 0.0f, decel[2]};
            Physics_ApplyDecel(nullptr, lv, rates, swim ? 1 : 0);
            lx = lv[0];
            lz = lv[2];
        }
    }
    else if (inFlow && !(medium->flags & PHYSICS_SECTOR_CURRENT_ONLY))
    {
        // Drifting in a flow slows the body toward the flow's own speed, since the velocity is
        // still relative to it.
        float lv[3] = {lx, 0.0f, lz};
        const float rates[3] = {decel[0], 0.0f, decel[2]};
        Physics_ApplyDecel(nullptr, lv, rates, 0);
        lx = lv[0];
        lz = lv[2];
    }
    h = std::sqrt(lx * lx + lz * lz);
    // The limit stops gains and leaves speed from elsewhere alone. With limit 30, 35 before and 40
    // now, the factor 35 / 40 brings it back to 35, not to 30.
    if (!onRail && h > maxSpeed && h > before && h > 0.0f)
    {
        const float k = std::max(maxSpeed, before) / h;
        lx *= k;
        lz *= k;
        h = std::max(maxSpeed, before);
    }
    // Back from flow-relative to ground speed. h was taken before this, so footsteps and animation
    // ignore being carried along.
    lx += flow[0];
    lz += flow[2];
    // Tangent of the slope times the speed over the ground: the rate at which a walking body gains
    // height, and 0 in the air.
    r->slopeClimbRate = onGround ? std::tan(float(bodySlope) * (6.2831853f / 16384.0f)) * h : 0.0f;
    vx = sn * lz + cs * lx;
    vz = cs * lz - sn * lx;
}

// 10. Clamps.
void BodyMove::Clamp()
{
    // The crouched eye height is the lower bound before the body's height is worked out from it.
    eye = std::max(eye, crouchEye);
    body = headHeight + eye;
    if (!sky && y + eye + headHeight > ceiling)
    {
        // The sound needs a hard knock and a body that fits the room. In a low room the ceiling
        // touches constantly and would repeat it.
        if (!freeMove && body <= room && !headUnder && std::fabs(vy) > 1.8f * m.jumpVel)
            Play(r, PLAYER_SND_HITHEAD);
        float vel[3] = {vx, vy, vz};
        // Hitting the ceiling and landing both add to one impact, which Hazards weighs later.
        landingImpact += Physics_BounceCeiling(ceilingSector, vel, mode);
        vx = vel[0];
        vy = vel[1];
        vz = vel[2];
        y = ceiling - eye - headHeight;
    }
    if (y < floor)
    {
        // Just a body that was in the air has landed. One already standing is merely being lifted
        // by a rising floor or a step.
        if (!(r->stateFlags & PLAYER_ON_GROUND))
        {
            landingImpact += std::fabs(vy);
            r->stateFlags |= PLAYER_ON_GROUND;
            r->stateFlags &= ~PLAYER_JUMPING;
            if (!freeMove) LandingSounds(r, floorSector, vy, m.jumpVel, feetWet);
        }
        // The feet rise by this much and the eye drops by the same. With y 0, floor 1 and eye 5.5,
        // the eye becomes 4.5 and the view stays at 5.5.
        const float d = (freeMove || onRail) ? 0.0f : floor - y;
        if (vy > 0.0f) vy = 0.0f;
        y = floor;
        if (body + floor <= ceiling || sky)
            eye = std::max(crouchEye, eye - d);
        else
        {
            // There is no room for the body as it is, so it is pressed together: the eye goes to
            // half the room or lower, and the body is cut to the room.
            eye = std::min(eye - d, room * 0.5f);
            body = std::min(eye + headHeight, room);
        }
    }
    // Crushed means not even the crouched body fits. With head 0.5 and crouched eye 1.5, a room
    // under 2 counts once the body is squeezed below that too.
    if (!freeMove && !sky && std::max(body, room) < headHeight + crouchEye)
    {
        crushed = true;
        needed = headHeight + crouchEye;
    }
    // Steep floors may make the body slide, except those with flag 0x20. The horizontal part is
    // taken back and the vertical speed stays as it was.
    if (!freeMove && onGround && floorSector->pFloorSlope && !(floorSector->flags & 0x20))
    {
        float vel[3] = {vx, vy, vz};
        Physics_SlopeSlide(floorSector->pFloorSlope, vel, maxSpeed, mode);
        vx = vel[0];
        vz = vel[2];
    }
    actor->eyeHeight = eye;
    actor->height = body;
}

// 11. The move.
void BodyMove::Move()
{
    float from[3] = {x, y, z};
    // The height is not advanced by velocity here because Vertical has already done so; adding it
    // again would move the body twice.
    to[0] = x + vx * dt, to[1] = y, to[2] = z + vz * dt;
    vel[0] = vx, vel[1] = vy, vel[2] = vz;
    PhysicsMove move;
    Physics_InitMove(&move);
    move.pStartSector = sector;
    move.pFrom = from;
    move.pTo = to;
    move.pVel = vel;
    move.height = body;
    move.radius = radius;
    // Feet in the water, eye above it and the jump held: the step is doubled so that the swimmer
    // can climb onto the bank.
    const bool climbingOut = feetWet && jump && y < surface && y + eye > surface;
    float moveStep = step;
    if (step > 0.0f && (onRail || climbingOut)) moveStep *= 2.0f;
    // A crouched body may not step higher than it is tall.
    if (crouch && moveStep > body) moveStep = body;
    move.stepHeight = moveStep;
    move.groundMode = mode;
    // The impact with walls and objects comes back through this pointer and is weighed in Hazards.
    move.pImpact = &moveImpact;
    move.pfnHit = Player_TouchActor;
    // A living player's move tells what it runs into (a pickup is taken that way).
    move.notifyTouched = dead ? 0 : 1;
    reached = Physics_MoveWithCollision(actor, &move);
    // Without a sector from the move, the body stays in the actor's present one, or in the one it
    // started from.
    if (!reached) reached = actor->sector ? actor->sector : sector;
    // A step up onto the floor the move reached: the body stands on it and the eye eases up.
    const float reachedFloor = FloorOf(
        reached->pVAdjoin && !(reached->flags & PHYSICS_SECTOR_WATER) ? reached->pVAdjoin : reached,
        to[0], to[2]);
    // Requires a change of sector and a rise within the allowed step. The eye drops by the height
    // gained, so the view does not jerk upward.
    if (!freeMove && reached != sector && reachedFloor > to[1] && reachedFloor - to[1] <= moveStep)
    {
        eye = std::max(crouchEye, eye - (reachedFloor - to[1]));
        to[1] = reachedFloor;
        actor->eyeHeight = eye;
    }
    // The water's sides: the sector the eye is in, the tint of its surface.
    {
        Sector* side = reached->pVAdjoin ? reached : nullptr;
        if (side)
        {
            const bool dry = !(side->flags & PHYSICS_SECTOR_WATER);
            const float top = dry ? FloorOf(side, to[0], to[2]) : CeilingOf(side, to[0], to[2]);
            Player_SetWaterTint(r, dry ? side->pFloorTexture : side->pCeilingTexture);
            // An eye exactly on the surface would belong to neither side. The nudge puts it just
            // below, so the comparisons that follow give one answer.
            if (to[1] + eye == top) to[1] -= 0.001f;
            // The body is placed in the sector that holds its eye, not its feet. Going under this
            // way starts the time under water from zero.
            if (dry && to[1] + eye < top)
            {
                reached = side->pVAdjoin;
                r->underwaterTime = 0.0f;
            }
            else if (!dry && to[1] + eye > top)
                reached = side->pVAdjoin;
        }
    }
    // On a rail the body is set on the new sector's floor directly, so the ride follows the track
    // without falling or stepping.
    if (onRail && reached != sector && onGround) to[1] = FloorOf(reached, to[0], to[2]);
    Actor_SetPosition(actor, to[0], to[1], to[2], reached);
    // Saved for the next frame's Ground. Over water it is the bottom of the linked sector, since
    // that is where the feet would stand.
    actor->lastFloor = FloorOf(
        reached->pVAdjoin && !(reached->flags & PHYSICS_SECTOR_WATER) ? reached->pVAdjoin : reached,
        to[0], to[2]);
}

// 12. Footsteps and the head wave.
void BodyMove::AfterMove()
{
    if (!freeMove)
    {
        // A change of floor height forces a step sound, as on stairs, if at least a quarter stride
        // has passed since the last. The quarter keeps short stairs from rattling.
        if (reached != sector && FloorOf(reached, to[0], to[2]) != floor &&
            player_stepDistance > r->stepStride * 0.25f)
            player_stepDistance = r->stepStride;
        const float d = dt * h;
        // At rest the distance sits at half a stride. The wave phase is then 90 degrees, where the
        // head offset is zero, so standing still leaves the view level.
        if (d == 0.0f)
        {
            player_stepDistance = r->stepStride * 0.5f;
            player_stepSide = 1;
        }
        else if (grounded)
            player_stepDistance += d;
        // The remainder is carried over: with stride 15, a distance of 15.4 plays a step and
        // leaves 0.4, which keeps the rhythm independent of frame length.
        if (player_stepDistance > r->stepStride && r->stepStride > 0.0f)
        {
            player_stepDistance -= r->stepStride;
            player_stepSide ^= 1;
            Sector* fs = reached->pVAdjoin && !(reached->flags & PHYSICS_SECTOR_WATER)
                             ? reached->pVAdjoin
                             : reached;
            Misc_PlayStepSound(fs, actor, r->footVolume);
        }
        // Wading shows no head wave.
        if (floorSector->pVAdjoin)
            r->headWaveOffset = 0.0f;
        else if (opt_headWave && r->stepStride > 0.0f)
        {
            // The wave grows with speed and is full from 20 upward.
            const float k = std::min(h * 0.05f, 1.0f);
            // One stride covers half a turn, 180 degrees, so the offset below completes one dip
            // for each footstep.
            const Angle phase =
                static_cast<Angle>(Trunc(player_stepDistance / r->stepStride * 180.0f * kUnits));
            const float sine = Math_Sin(phase), cosine = Math_Cos(phase);
            // The lowest point is at the footstep, up to 0.35 below the normal height, and the
            // offset is zero in mid-stride.
            r->headWaveOffset = -(1.0f - sine * sine) * k * 0.35f;
            if (player_link.setWeaponSway)
            {
                // The cosine runs from 1 to -1 over a stride, so the sway goes from 10 to -10 at
                // full speed. Changing the sign for the next stride starts it at -10, without a
                // jump.
                int swayX = static_cast<int>(std::lround(cosine * k * 10.0f));
                if (player_stepSide == 0) swayX = -swayX;
                player_link.setWeaponSway(
                    swayX, static_cast<int>(std::lround(std::fabs(cosine * k) * 5.0f)));
            }
        }
    }
    // The horizontal speed comes from the move, which may have lost some of it on a wall. The
    // vertical speed is the one settled by Vertical and Clamp.
    actor->velX = vel[0];
    actor->velY = vy;
    actor->velZ = vel[2];
}

// 14. Hazards.
void BodyMove::Hazards()
{
    const float impact = r->moveImpactWeight * moveImpact + r->landingImpactWeight * landingImpact;
    // The damage code hears of this frame's impacts, hazards, drowning and crushing.
    if (impact > 0.0f || hazard || headUnder || crushed)
    {
        // needed is zero unless the body was crushed this frame, and body is the height it ended
        // with.
        const PlayerHazards report{nullptr, impact, hazard, r->underwaterTime, needed, body};
        Player_ApplyHazards(actor, &report);
    }
}

// 15. The rail's sound and the train's sway.
void BodyMove::Rail()
{
    if (onRail && !freeMove && world->UpdateRailSound)
    {
        const float at[3] = {to[0], to[1], to[2]};
        // Dividing by the cosine turns distance over the ground into distance along the track: on
        // a 60 degree slope it is doubled.
        world->UpdateRailSound(actor, dt * h / slopeCos, h / slopeCos, at);
    }
    if (player_train && onGround) FX_ApplySway(actor);
}

// 16. Animation: each chor is set once, when its latch is not yet set.
void BodyMove::Animate()
{
    // h leaves out the current, so a body that is merely carried along keeps the standing
    // animation.
    const bool moving = h > 0.0f;
    const bool fast = (in.flags & (PLAYER_IN_FAST | PLAYER_IN_VERY_FAST)) != 0;
    constexpr uint32_t kStanding = PLAYER_ANIM_STAND | PLAYER_ANIM_WALK | PLAYER_ANIM_RUN;
    constexpr uint32_t kCrouched =
        PLAYER_ANIM_CROUCH_STAND | PLAYER_ANIM_CROUCH_WALK | PLAYER_ANIM_CROUCH_RUN;
    // The latch bit keeps a running animation from restarting each frame. Setting one clears the
    // rest of its group, so the next change in the group takes effect.
    auto set = [&](uint32_t latch, int chor, uint32_t group)
    {
        if (r->stateFlags & latch) return;
        r->stateFlags = (r->stateFlags & ~group) | latch;
        Actor_SetChor(actor, static_cast<uint32_t>(r->chors[chor]));
    };
    if (dead)
        set(PLAYER_ANIM_DIE, PLAYER_CHOR_DIE, 0);
    else
    {
        r->stateFlags &= ~PLAYER_ANIM_DIE;
        // A body under a low ceiling uses the crouched set even when the crouch control is
        // released.
        if (!crouch && !cramped)
        {
            // Clearing the crouched latches lets the crouched animation start afresh next time.
            // The other branch does the same for the standing ones.
            r->stateFlags &= ~kCrouched;
            if (!moving)
                set(PLAYER_ANIM_STAND, PLAYER_CHOR_STAND, kStanding);
            else if (fast)
                set(PLAYER_ANIM_RUN, PLAYER_CHOR_RUN, kStanding);
            else
                set(PLAYER_ANIM_WALK, PLAYER_CHOR_WALK, kStanding);
        }
        else
        {
            r->stateFlags &= ~kStanding;
            if (!moving)
                set(PLAYER_ANIM_CROUCH_STAND, PLAYER_CHOR_CROUCHSTAND, kCrouched);
            else if (fast)
                set(PLAYER_ANIM_CROUCH_RUN, PLAYER_CHOR_CROUCHRUN, kCrouched);
            else
                set(PLAYER_ANIM_CROUCH_WALK, PLAYER_CHOR_CROUCHWALK, kCrouched);
        }
    }
}

// 17. The underwater tint moves toward its target at 64 units a second.
void BodyMove::Tint()
{
    const uint32_t now = Now();
    if (r->stateFlags & PLAYER_HEAD_UNDER)
    {
        // Darker water gets a stronger tint: ambient 100 gives 60, and from 160 upward there is
        // none.
        const int target = std::max(0, 160 - reached->ambient);
        if (player_tintLevel == 0)
        {
            player_tintLevel = target;
            player_tintTime = now;
        }
        else
        {
            // 20 ms make one unit, while 10 ms make none. The time is then left alone, so very
            // short frames add up instead of being lost.
            const int due = static_cast<int>((now - player_tintTime) * 64u / 1000u);
            if (due >= 1 && player_tintLevel != target)
            {
                player_tintLevel = player_tintLevel < target
                                       ? std::min(target, player_tintLevel + due)
                                       : std::max(target, player_tintLevel - due);
                player_tintTime = now;
            }
            else if (player_tintLevel == target)
                player_tintTime = now;
        }
    }
    else
        player_tintLevel = 0;
    Display_SetOverlayLevel(player_tintLevel);
}

// Stamina: rest restores it, moving, turning and jumping use it (running flat out more so).
void UpdateStamina(PlayerRecord* r, float dt, const Frame& frame)
{
    // A dead player neither tires nor recovers.
    if (r->health <= 0.0f) return;
    const PlayerInput& in = *r->input;
    const uint32_t cheats = PlayerOptionFlags;
    // With either cheat bit this outweighs any loss, and the clamp turns it into a full 100.
    float change = 200.0f;
    if (!(cheats & 6))
    {
        const float fw = std::fabs(in.forward), st = std::fabs(in.strafe);
        // One axis counts at its own size. For both, the double root softens the cost: 1 and 1
        // give about 1.19, not 2.
        const float m =
            (fw == 0.0f || st == 0.0f) ? fw + st : std::sqrt(std::sqrt(fw * fw + st * st));
        const float* e = r->staminaRates;
        // The movement, jump and turn rates are costs and so negative or zero by default. A jump
        // of strength 1.5 costs 7.5 at once and is not multiplied by time.
        float d = e[2] * (frame.jumped ? frame.jumpStrength : 0.0f) + e[1] * m * dt +
                  e[3] * std::fabs(in.turn) * dt;
        // The multiplier applies to effort alone, not to rest. Forward 3 at the default rates
        // costs 4 * 3 * 2 = 24 a second against 4 regained.
        if (in.flags & PLAYER_IN_VERY_FAST) d *= e[4];
        change = e[0] * dt + d;
    }
    r->stamina = std::clamp(r->stamina + change, 0.0f, 100.0f);
    // Below half stamina the tired sound repeats about every 1.5 seconds. Recovering past 50
    // restarts the wait.
    if (r->stamina < 50.0f)
    {
        player_tiredClock += dt;
        if (player_tiredClock > 1.5f)
        {
            Play(r, PLAYER_SND_TIRED);
            player_tiredClock = 0.0f;
        }
    }
    else
        player_tiredClock = 0.0f;
}

// What browsing may stop at: a filled slot whose item is not a weapon and is not marked as hidden.
bool Selectable(const PlayerRecord* r, int slot)
{
    const MHANDLE item = r->slots[slot];
    if (!item) return false;
    return Player_ItemClass(item) != kWeapon && !Player_ItemNoShow(item);
}

int NonWeaponItems(const PlayerRecord* r)
{
    int n = 0;
    // Slot 0 means nothing selected, so the search begins at 1, as in the other loops over slots.
    for (int s = 1; s < PLAYER_SLOTS; ++s)
        if (r->slots[s] && Player_ItemClass(r->slots[s]) != kWeapon) ++n;
    return n;
}

void ItemMessage(MHANDLE item, int32_t message)
{
    if (item) Player_CallItemLogic(static_cast<PlayerRecord*>(LocalPlayer), item, message);
}

// Clears the slot before resetting, so the weapon state starts again with empty hands.
void PutWeaponAway(PlayerRecord* r)
{
    r->currentWeapon = 0;
    Weapon_ResetState();
}

// Ends browsing with the browsed slot as the current item (slot 0 clears it).
void TakeBrowsed(PlayerRecord* r)
{
    if (r->browseSlot == 0)
        r->currentItem = 0;
    else if (r->browseSlot > 0 && r->browseSlot < PLAYER_SLOTS && Selectable(r, r->browseSlot))
        r->currentItem = r->browseSlot;
    r->browsing = 0;
}

bool IsWeapon(MHANDLE item)
{
    return item && Player_ItemClass(item) == kWeapon;
}

// The item hears message 104 while it still exists and is still in its slot. Only then is it
// freed, and the item and weapon selections that named the slot are cleared.
void RemoveSlot(PlayerRecord* r, int slot)
{
    MHANDLE item = r->slots[slot];
    if (!item) return;
    ItemMessage(item, 104);
    Inv_FreeItem(nullptr, item);
    r->slots[slot] = nullptr;
    if (r->currentItem == slot) r->currentItem = 0;
    if (r->currentWeapon == slot) PutWeaponAway(r);
}

// The game settings' first default weapon into slot 1, held when it is a weapon.
void DefaultWeapon(PlayerRecord* r)
{
    // The weapon is held just when slot 1 really contains one afterwards; the pickup can fail, or
    // something else can be there.
    if (WeaponNames[1]) Player_PickupItem(r, WeaponNames[1], 1);
    if (IsWeapon(r->slots[1]))
    {
        r->currentWeapon = 1;
        Weapon_ResetState();
    }
}

void StripAndSelect(PlayerRecord* r, int startSlot)
{
    const uint32_t flags = GameFlags;
    // This flag strips everything and so replaces the rules by class below.
    if (flags & 0x100000)
    {
        for (int s = 1; s < PLAYER_SLOTS; ++s) RemoveSlot(r, s);
        DefaultWeapon(r);
    }
    else
    {
        // Each game flag removes one class of item. Several can be set at once, and they are
        // handled in turn.
        const struct
        {
            uint32_t flag;
            uint32_t cls;
        } rules[] = {{0x10000, FourCC_Code("AMMO")},
                     {0x20000, kWeapon},
                     {0x40000, FourCC_Code("HEAL")},
                     {0x80000, FourCC_Code("FUEL")}};
        for (const auto& rule : rules)
        {
            if (!(flags & rule.flag)) continue;
            for (int s = 1; s < PLAYER_SLOTS; ++s)
                if (r->slots[s] && Player_ItemClass(r->slots[s]) == rule.cls) RemoveSlot(r, s);
            // Losing the weapons still leaves the level's default one, given right after its class
            // has been cleared.
            if (rule.cls == kWeapon) DefaultWeapon(r);
        }
    }
    // A weapon that survived or was just given stays in hand, and the start slot is ignored.
    if (r->currentWeapon != 0 && r->currentWeapon < PLAYER_SLOTS && r->slots[r->currentWeapon])
        return;
    if (startSlot <= 0 || startSlot >= PLAYER_SLOTS)
        PutWeaponAway(r);
    else if (IsWeapon(r->slots[startSlot]))
    {
        if (r->currentWeapon == startSlot)
            ItemMessage(r->slots[startSlot], 113);
        else
        {
            r->currentWeapon = startSlot;
            Weapon_ResetState();
        }
    }
}

// Takes the one selection control. A relative value browses the items, an absolute one picks a
// weapon slot or, with -1, opens and closes browsing.
void Selection(PlayerRecord* r, const PlayerControl& c)
{
    if (!(c.flags & PLAYER_CTL_STARTED)) return;
    if (!(c.flags & PLAYER_CTL_ABSOLUTE))
    {
        // The first press opens the inventory and moves nothing, so the player sees where the
        // selection stands.
        if (!r->browsing)
        {
            if (NonWeaponItems(r) > 0)
            {
                r->browsing = 1;
                if (Services()) Services()->LogStatus("Inventory opened\n");
            }
            return;
        }
        if (c.value < 0)
        {
            // Runs past slots that cannot be selected and stops at the end without wrapping; when
            // nothing is found the browsed slot stays.
            for (int s = r->browseSlot - 1; s > 0; --s)
                if (Selectable(r, s))
                {
                    r->browseSlot = s;
                    break;
                }
        }
        else if (c.value > 0)
        {
            for (int s = r->browseSlot + 1; s < PLAYER_SLOTS; ++s)
                if (Selectable(r, s))
                {
                    r->browseSlot = s;
                    break;
                }
        }
        return;
    }
    // -1 toggles: it opens on the current item, or closes and takes the browsed one. An inventory
    // without items does not open.
    if (c.value == -1)
    {
        if (!r->browsing)
        {
            if (NonWeaponItems(r) > 0)
            {
                r->browsing = 1;
                r->browseSlot = r->currentItem;
                if (Services()) Services()->LogStatus("Inventory opened\n");
            }
        }
        else
            TakeBrowsed(r);
        return;
    }
    const int n = c.value;
    if (n == 0)
    {
        PutWeaponAway(r);
        return;
    }
    // Empty slots and numbers out of range are ignored, so the weapon in hand stays.
    if (n < 0 || n >= PLAYER_SLOTS || !r->slots[n]) return;
    if (Player_ItemClass(r->slots[n]) != kWeapon) return;
    // Choosing the weapon already held sends it message 113 instead of drawing it again.
    if (r->currentWeapon == n)
        ItemMessage(r->slots[n], 113);
    else
    {
        // The old weapon is put away first, so the weapon state is reset once with empty hands and
        // once with the new weapon.
        PutWeaponAway(r);
        r->currentWeapon = n;
        Weapon_ResetState();
    }
}
} // namespace

int32_t Player_GetPointerPitch(void)
{
    return player_pointerAccum;
}

int Player_IsPointerPitchOn(void)
{
    return player_pointerPitch ? 1 : 0;
}

int Player_GetTintLevel(void)
{
    return player_tintLevel;
}

uint32_t Player_GetTintColour(void)
{
    return player_tintColour;
}

namespace
{
// A third of the average colour of an 8-bit texture's pixels through the current palette.
bool AverageColour(Texture* slot, uint32_t* colour)
{
    SystemServices* sv = Services();
    // The texture pointer is itself a handle and must be locked before its fields can be read.
    auto handle = reinterpret_cast<MHANDLE>(slot);
    const auto* t = static_cast<const Texture*>(sv->HandleLock(handle));
    if (!t) return false;
    const int64_t count = int64_t(t->width) * t->height;
    // The pixel count must be positive and within the stored size, so the loop stays inside the
    // block and the division below has a nonzero divisor.
    bool ok = t->bytesPerPixel == 1 && t->pixels && count > 0 && count <= t->size;
    const auto* px = ok ? static_cast<const uint8_t*>(sv->HandleLock(t->pixels)) : nullptr;
    if (px)
    {
        uint32_t palette[256];
        Display_GetPaletteRange(palette, 0, 256);
        uint64_t sum[3] = {0, 0, 0};
        for (int64_t i = 0; i < count; ++i)
            for (int c = 0; c < 3; ++c) sum[c] += (palette[px[i]] >> (8 * c)) & 0xFF;
        *colour = 0;
        // Dividing by three times the count takes the average and the darkening in one step: a
        // channel averaging 150 becomes 50.
        for (int c = 0; c < 3; ++c)
            *colour |= static_cast<uint32_t>(sum[c] / uint64_t(count * 3)) << (8 * c);
        sv->HandleUnlock(t->pixels);
    }
    else
        ok = false;
    sv->HandleUnlock(handle);
    return ok;
}
} // namespace

void Player_SetWaterTint(PlayerRecord* record, Texture* texture)
{
    (void)record;
    uint32_t colour = PLAYER_WATER_TINT;
    // A surface met again keeps its colour, since this is called on each move in linked water and
    // a full pixel walk would be costly.
    if (texture && player_tintCached && texture == player_tintTexture)
        colour = player_tintColour;
    else if (texture && AverageColour(texture, &colour))
    {
        player_tintTexture = texture;
        player_tintCached = true;
    }
    else
        colour = PLAYER_WATER_TINT;
    player_tintColour = colour;
    Display_SetOverlayColor(colour);
}

// The collision code calls this for what the player's move runs into. It matters in game class 2,
// where touching another player passes the role on.
void Player_TouchActor(Actor* actor, CollideQuery* query, Wall* wall)
{
    (void)actor;
    (void)wall;
    if (!query || query->kind != COLLIDE_KIND_ACTOR || !query->pHitActor) return;
    if (GameClass != 2 || !player_link.makeIt) return;
    Actor* touched = query->pHitActor;
    if (!(touched->logicClass & LOGIC_PLAYER)) return;
    PlayerRecord* local = static_cast<PlayerRecord*>(LocalPlayer);
    Actor* mine = local ? local->actor : nullptr;
    if (!mine) return;
    // The local player hands the role to the one touched. When the touched player has it, makeIt
    // gets null instead of an actor.
    if (mine->logicClass & LOGIC_IS_IT)
        player_link.makeIt(touched);
    else if (touched->logicClass & LOGIC_IS_IT)
        player_link.makeIt(nullptr);
}

// Acts on whatever lies straight ahead within the distance: objects get a message, sectors and
// walls get events. A use id of 0 is a plain nudge without an item.
void Player_UseObject(Actor* actor, uint32_t useId, float distance)
{
    if (!actor || !actor->sector) return;
    const uint32_t client = static_cast<uint32_t>(NetLocalClient);
    // Client numbers above 1 pass the request on through the link and do nothing locally; 0 and 1
    // carry it out here.
    if (client > 1)
    {
        if (player_link.postUseObject) player_link.postUseObject(actor, useId, distance);
        return;
    }
    PlayerRecord* local = static_cast<PlayerRecord*>(LocalPlayer);
    Actor* from = local && local->actor ? local->actor : actor;
    // The ray runs level at three quarters of the body height: feet at 0 and height 6 give 4.5. It
    // is not tilted by the view.
    const float h = actor->y + std::fabs(actor->height) * 0.75f;
    float sn, cs;
    Math_SinCos(actor->yaw, &sn, &cs);
    const float x1 = actor->x, z1 = actor->z;
    const float x2 = x1 + sn * distance, z2 = z1 + cs * distance;
    CollideRay ray{x1, x2, h, h, z1, z2, distance, sn, cs};
    // Tests the objects of one sector against the ray and messages each one hit. Objects without
    // one of the two logic flags, and the user itself, are passed over.
    auto nudge = [&](Sector* s)
    {
        for (Actor* a = s->pActors; a; a = a->sectorNext)
        {
            if (a == actor || !(a->logicClass & (LOGIC_LOGIC | LOGIC_NUDGE))) continue;
            CollideQuery q;
            Collide_InitQuery(&q);
            if (Collide_TestActorRay(&ray, a, &q) && q.kind == COLLIDE_KIND_ACTOR)
                Logic_PostObjectMessage(2003, a->nid, from);
        }
    };
    // The walk is made first: what the events set off may walk segments of its own.
    struct Crossing
    {
        Wall* wall;
        float along;
        Sector* behind;
    };
    // The walk ends after 64 walls; those beyond are not reached.
    Crossing crossings[64];
    int count = 0;
    Sector* current = actor->sector;
    for (Wall* w = Sector_FirstWallCrossed(current, x1, z1, x2, z2); w && count < 64;)
    {
        float d, cx, cz;
        // Belongs to the wall just returned and must be read before the next walk call replaces
        // it.
        Sector_GetLastCrossing(&d, &cx, &cz);
        // How far along the wall the ray crosses, measured from its first corner. Wall_Hit
        // receives it.
        const float along = w->pV1 ? Math_Length2D(cx - w->pV1->x, cz - w->pV1->z) : 0.0f;
        Sector* behind = w->pAdjoin;
        // A wall can open to two sectors, one above the other. When the ray is below the floor of
        // the first, it goes on through the second.
        if (w->pDAdjoin && behind && h < Sector_FloorAt(behind, cx, cz)) behind = w->pDAdjoin;
        // The ray meets the solid part under or over the opening. That wall is still recorded and
        // hit, but nothing behind it is.
        if (behind && (h <= Sector_FloorAt(behind, cx, cz) ||
                       (!(behind->flags & SECTOR_SKY) && h >= Sector_CeilingAt(behind, cx, cz))))
            behind = nullptr;
        crossings[count++] = {w, along, behind};
        if (!behind) break;
        current = behind;
        w = Sector_NextWallCrossed(current);
    }
    // A fresh stamp marks the sectors already served, so a ray that enters one twice sends its
    // event once.
    const uint32_t stamp = DB_NextStamp();
    // The user's own sector gets event 16 and the sectors entered get 32, so their logic can tell
    // the two apart.
    Sector_PostEvent(actor->sector, actor, 16, useId);
    nudge(actor->sector);
    actor->sector->stamp = stamp;
    for (int i = 0; i < count; ++i)
    {
        Wall_Hit(crossings[i].wall, actor, 16, useId, crossings[i].along, h);
        Sector* behind = crossings[i].behind;
        // The wall before a sector is hit first, then the sector and its objects. The wall is hit
        // even when the sector has already been served.
        if (!behind || behind->stamp == stamp) continue;
        Sector_PostEvent(behind, actor, 32, useId);
        nudge(behind);
        behind->stamp = stamp;
    }
}

namespace
{
// One frame of the player's handler, its steps in order (Player_ProcessFrame runs them): the
// life state and the controls, the alive player's input and actions, the revival, the view
// input, then the body's motion.
struct FrameInput
{
    FrameInput(Actor* a, PlayerRecord* record) : actor(a), r(record), in(*record->input) {}
    Actor* actor;
    PlayerRecord* r;
    PlayerInput& in;
    bool dead = false;
    float dt = 0.0f;
    // Filled through the link each frame and indexed by control number. Without a reader all stay
    // zero, which means no input.
    PlayerControl c[PLAYER_CONTROLS] = {};
    // Speed in percent: 100 is normal. A dead player keeps this value, so the view can still turn.
    int speed = 100;
    bool started(int i) const { return (c[i].flags & PLAYER_CTL_STARTED) != 0; }
    bool stopped(int i) const { return (c[i].flags & PLAYER_CTL_STOPPED) != 0; }
    bool device(int i) const { return (c[i].flags & PLAYER_CTL_DEVICE) != 0; }

    bool LifeState();
    void AliveInput();
    void Revive();
    void ViewInput();
    void Move();
};
} // namespace

int Player_ProcessFrame(Actor* actor)
{
    auto* r = reinterpret_cast<PlayerRecord*>(actor ? actor->logicData : 0);
    // An actor without a record, or a record without an input block, has nothing to run.
    if (!r || !r->input) return 0;
    FrameInput f(actor, r);
    if (!f.LifeState()) return 0;
    f.AliveInput();
    f.Revive();
    f.ViewInput();
    // Last, because it uses the input completed by the steps above and the health Revive may have
    // changed.
    f.Move();
    return 0;
}

// 1. Life state, and the controls of the frame; false when no time has passed.
bool FrameInput::LifeState()
{
    const uint32_t cheats = PlayerOptionFlags;
    dead = r->health <= 0.0f && !(cheats & 2);
    // A player who dies in the air keeps falling, and Player_Kill waits until the body is on the
    // ground.
    const bool fallingDead = dead && !(r->stateFlags & PLAYER_ON_GROUND) && !player_killed;
    if (dead && !fallingDead)
    {
        // The flag makes this happen once for each death; it is cleared as soon as the player is
        // no longer dead.
        if (!player_killed) Player_Kill(r);
        player_killed = true;
    }
    else
        player_killed = false;
    dt = Actor_GetFrameTime();
    // Without elapsed time the input is left as it was and the controls are not read, so a press
    // is not lost in an empty frame.
    if (dt == 0.0f) return false;
    in = PlayerInput{};
    if (player_link.readControls) player_link.readControls(c);
    const uint32_t type = GameType;
    // Taunts are read here, before the split between living and dead, so the dead can send them
    // too.
    if ((type == 4 || type == 5) && started(28) && player_link.taunt)
        player_link.taunt(c[28].value);
    return true;
}

// 2. Alive: movement input and the instant actions.
void FrameInput::AliveInput()
{
    if (!dead)
    {
        player_reviveLatch = false;
        // 66 sets slow, 150 fast and 300 or more very fast. Without a device value the speed is
        // normal.
        speed = device(23) ? c[23].value : 100;
        if (speed == 66) in.flags |= PLAYER_IN_SLOW;
        if (speed == 150) in.flags |= PLAYER_IN_FAST;
        if (speed >= 300) in.flags |= PLAYER_IN_VERY_FAST;
        // 5120 is full deflection, 1.0. Keys are then scaled by speed, so 66 percent gives 0.66,
        // while a device value already carries its own strength.
        in.forward = float(c[0].value) / 5120.0f;
        if (!device(0)) in.forward = float(speed) * in.forward * 0.01f;
        const uint32_t debug = DebugFlags;
        // On dry ground a jump needs a fresh press. Flying, wet feet and free movement accept a
        // held key, because they rise for as long as it is down.
        if (c[10].value > 0 &&
            (started(10) || sw_fly || (r->stateFlags & PLAYER_FEET_WET) || (debug & 8)))
        {
            // At normal speed or above the jump is one and a half times as strong.
            in.jump = float(c[10].value) / 5120.0f * (speed >= 100 ? 1.5f : 1.0f);
            in.flags |= PLAYER_IN_JUMP;
        }
        if (c[11].value > 0) in.flags |= PLAYER_IN_CROUCH;
        in.strafe = float(c[1].value) / 5120.0f;
        if (!device(1)) in.strafe = float(speed) * in.strafe * 0.01f;
        Selection(r, c[12]);
        if (started(25))
        {
            // Drop mode is on for exactly this one drop and is switched off again even when the
            // slot is empty.
            Inv_SetDropMode(1);
            const int slot = r->browsing ? r->browseSlot : r->currentItem;
            if (slot > 0 && slot < PLAYER_SLOTS && r->slots[slot])
                Player_DropItem(r, r->slots[slot], 0, 0);
            Inv_SetDropMode(0);
        }
        if (started(27))
        {
            int32_t useId = 0;
            // While browsing, the first use takes the item in hand instead of using it. The nudge
            // below is still made, with id 0.
            if (r->browsing)
                TakeBrowsed(r);
            else if (r->currentItem > 0 && r->currentItem < PLAYER_SLOTS &&
                     r->slots[r->currentItem])
            {
                MHANDLE item = r->slots[r->currentItem];
                useId = Player_ItemUseId(item);
                ItemMessage(item, 114);
            }
            Player_UseObject(actor, static_cast<uint32_t>(useId), 5.0f);
        }
        if (started(19)) Player_UseObject(actor, 0, 5.0f);
        if (started(20)) Player_ToggleLamp(r);
        if (r->currentWeapon > 0 && r->currentWeapon < PLAYER_SLOTS && r->slots[r->currentWeapon])
        {
            MHANDLE weapon = r->slots[r->currentWeapon];
            // Each weapon control has a pair of messages: 105 and 106 for the first, up to 111 and
            // 112 for the fourth. Channel 17, at k = 2, sends 109 on start and 110 on stop.
            const int channels[4] = {13, 16, 17, 18};
            for (int k = 0; k < 4; ++k)
            {
                // Stop goes before start, so a key released and pressed again within one frame
                // leaves the weapon firing.
                if (stopped(channels[k])) ItemMessage(weapon, 106 + 2 * k);
                if (started(channels[k])) ItemMessage(weapon, 105 + 2 * k);
            }
        }
        if (started(21)) GameFlags ^= 0x10;
    }
}

// 3. A dead player on the ground revives with Nudge once the revive time has passed.
void FrameInput::Revive()
{
    // The body must have come to rest first. A press that came too early is held in the latch and
    // tried again on each frame.
    if (dead && (r->stateFlags & PLAYER_ON_GROUND) && (started(19) || player_reviveLatch))
    {
        const uint32_t when = Player_GetReviveTime();
        // Subtracting first and reading the result as signed keeps the comparison right when the
        // clock wraps round. A time of 0 means no wait.
        if (static_cast<int32_t>(Now() - when) > 0 || when == 0)
        {
            player_reviveLatch = false;
            Player_Revive(r);
        }
        else
            player_reviveLatch = true;
    }
}

// 5. View input, alive or not.
void FrameInput::ViewInput()
{
    // Full deflection is 8192 here. An absolute value of zero means look straight ahead, not
    // merely no input.
    if (c[3].value > 0)
        in.lookUp = float(c[3].value) / 8192.0f;
    else if (c[3].value < 0)
        in.lookDown = -float(c[3].value) / 8192.0f;
    else if (c[3].flags & PLAYER_CTL_ABSOLUTE)
        in.flags |= PLAYER_IN_LOOK_FORWARD;
    if (device(8))
    {
        player_pointerPitch = true;
        // Motion adds up in device counts, clamped to 16 bits. ViewAngles turns the sum into a
        // pitch.
        player_pointerAccum = std::clamp<int32_t>(player_pointerAccum + c[8].value, -32768, 32767);
    }
    else
        player_pointerPitch = false;
    if (device(2))
    {
        // The pointer's count is scaled down by 32 and flagged, so that ViewAngles does not
        // multiply it by the frame time.
        in.turn = float(c[2].value) / 5120.0f * 0.03125f;
        in.flags |= PLAYER_IN_POINTER_TURN;
    }
    else
        in.turn = float(speed) * float(c[2].value) / 5120.0f * 0.01f;
    // The lowest 16-bit value stands for looking back. It must be tested before the general
    // negative case, which means left.
    if (c[7].value == -32768)
        in.flags |= PLAYER_IN_LOOK_BACK;
    else if (c[7].value < 0)
        in.flags |= PLAYER_IN_LOOK_LEFT;
    else if (c[7].value > 0)
        in.flags |= PLAYER_IN_LOOK_RIGHT;
    if (started(14) && c[14].value == 1)
    {
        const int mapOn = player_link.mapOnScreen ? player_link.mapOnScreen() : map_mode != 0;
        // With a preference of 3, the key switches between 3 and 0. Without one it goes to the
        // next mode.
        const int next = map_preferred == 0 ? map_mode + 1 : (mapOn ? 0 : map_preferred);
        map_mode = next;
        if (player_link.setMapOnScreen) player_link.setMapOnScreen(next);
    }
    if (started(22))
    {
        const uint32_t flags = GameFlags;
        // A two-bit counter in the game flags goes 0, 1, 2 and back to 0; a 3 also returns to 0.
        const uint32_t count = (flags >> 9) & 3;
        const uint32_t next = count >= 2 ? 0 : count + 1;
        // The exclusive or changes just these two bits: from 1 to 2 it flips both, 0x600, and
        // leaves the other flags alone.
        GameFlags ^= ((count ^ next) & 3) << 9;
        if (player_link.invalidateStatus) player_link.invalidateStatus();
    }
}

// The body's motion (medium, ground, hazards and the view angles on the way).
void FrameInput::Move()
{
    // The motion runs first with the stamina of the last frame, then its cost is charged. Frame
    // carries the jump from one to the other.
    UpdateStamina(r, dt, MoveBody(r, actor, dt, dead));
}

// The script entry for the player's actor, installed at attach. Message 118 runs a frame and 120
// delivers an object message; others are logged.
CmmWord Player_InputFunc(int argc, CmmWord* argv)
{
    if (argc < 2 || !argv) return 0;
    Actor* actor = CmmEng_Ptr<Actor>(argv[0]);
    const int32_t message = static_cast<int32_t>(argv[1]);
    auto* r = reinterpret_cast<PlayerRecord*>(actor ? actor->logicData : 0);
    if (!actor || !r) return 0;
    if (message == 118)
    {
        // The cloak timer is mirrored in the actor's class before the frame runs, so other logic
        // sees the present state.
        if (r->cloak)
            actor->logicClass |= LOGIC_CLOAKED;
        else
            actor->logicClass &= ~LOGIC_CLOAKED;
        Player_ProcessFrame(actor);
        return 0;
    }
    if (message == 120)
    {
        // A shot goes to the damage code and the shooter hears whether it killed; a push adds
        // velocity.
        const void* m = argc > 2 ? reinterpret_cast<const void*>(argv[2]) : nullptr;
        const uint32_t type = Logic_MessageType(m);
        float v[3];
        if (type == 2001)
        {
            // Shots that arrive before the start delay is over are dropped without a reply.
            if (player_link.startDelayOver && !player_link.startDelayOver()) return 0;
            // A report with the shot alone: the impact, hazard, drowning and crushing fields are
            // zero, so only the message counts.
            const PlayerHazards report{m, 0.0f, 0, 0.0f, 0.0f, 0.0f};
            Player_ApplyHazards(actor, &report);
            // The health is read after the damage was applied: 2020 tells the shooter that the
            // player lives, 2019 that it died.
            Logic_PostObjectMessage(r->health > 0.0f ? 2020 : 2019, Logic_MessageSource(m), actor);
        }
        else if (type == 2002)
        {
            Logic_ReadAddVelocity(m, v);
            // The push is added to the actor's velocity, which the next frame's SetUp picks up as
            // its starting speed.
            actor->velX += v[0];
            actor->velY += v[1];
            actor->velZ += v[2];
        }
        return 0;
    }
    Services()->LogError("Player_InputFunc: Unknown action specifier\n");
    return 0;
}

SystemServices* Player_GetServices(void)
{
    return Services();
}

DigiSound* Player_GetBlipSound(int which)
{
    // An index outside 0 and 1 gives null, just as a blip that is not registered does.
    return which >= 0 && which < 2 ? player_blips[which] : nullptr;
}
