/*
 * Runs the local player: it builds the player's record, ties it to an actor and turns controls
 * into movement and view each frame. Main_StartPlayer fills a record with defaults and lets the
 * character descriptor replace them, then Player_AttachActor makes Player_InputFunc the actor's
 * logic with the record as its data. Each frame message goes on to Player_ProcessFrame, which
 * reads the controls, moves the body and then turns the view. The rest of the game is reached
 * through the optional callbacks in `player_link`, and options are kept in the registry with
 * cached copies for per-frame use. Player_SysInitialize must come first, as allocation and logging
 * use the services it stores.
 */
#include "win/src/player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "cmm/src/cmmeng.h"
#include "db/src/physics.h"
#include "db/src/sector.h"
#include "util/src/bytes.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "win/src/item.h"
#include "win/src/player_damage.h"
#include "platform/src/platform_settings.h"

namespace
{
ModuleLife player_life{"Player", "Player"};
// Callbacks into the other modules, each tested for null before it is called, so tests or an early
// start can leave some of them out.
PlayerLink player_link{};
SystemServices* Services()
{
    return player_life.services;
}

// The aim angles that new records start with. 182 units are about 4 degrees (182 / 45.5112).
Angle player_aimYaw = 182;
Angle player_aimPitch = 182;
bool player_train = false;
// Remembers across a respawn that the player was "it". Player_AttachActor uses it up in a network
// game of class 2 and clears it there.
bool player_tagWasIt = false;
DigiSound* player_blips[2] = {nullptr, nullptr};

// Options and their caches.
int opt_movePitchReturn = 0;
// These caches are what the Player_Is...On functions return, while the Player_Get... functions for
// the same options go to the registry.
int opt_autoPitch = 1;
int opt_autoAim = 1;
int opt_headWave = 1;
int opt_crosshair = 0;
// Whether the view is levelling itself right now. ViewAngles switches it on and off during play,
// whereas `opt_autoPitch` is the user's lasting choice.
int player_autoPitchActive = 1;
int map_preferred = 0;
int map_mode = 0;
uint32_t map_flags = 0;

// Switches.
int sw_fastJump = 0, sw_fly = 0, sw_damageBoost = 0, sw_slot9 = 0, sw_oil = 0, sw_bright = 0;

// Ordered by map mode: entry 0 belongs to mode 2 and entry 3 to mode 5.
const char* const kMapTexts[] = {"mapoverlay mapaligned", "mapoverlay maporiented",
                                 "mapoffscreen mapaligned", "mapoffscreen maporiented"};

uintptr_t User()
{
    // Static because its address is handed out as the registry selector and must outlive the call.
    // An empty name selects the default user's settings.
    static const char empty[] = "";
    return player_link.userSelector ? player_link.userSelector()
                                    : reinterpret_cast<uintptr_t>(empty);
}

// Reads a TRUE/FALSE value; missing or unreadable text writes the default. `wroteDefault` tells
// which happened.
int ReadBool(const char* key, int def, bool* wroteDefault)
{
    char value[257] = "";
    *wroteDefault = false;
    // An empty value counts as missing.
    const bool found =
        Platform_GetRegValue(User(), "Options", key, value, sizeof value) == 0 && value[0];
    if (found && strcasecmp(value, "TRUE") == 0) return 1;
    if (found && strcasecmp(value, "FALSE") == 0) return 0;
    // Reached for a missing value and for text that is neither TRUE nor FALSE, so damaged text is
    // replaced by the default as well.
    Platform_SetRegValue(User(), "Options", key, def ? "TRUE" : "FALSE");
    *wroteDefault = true;
    return def;
}

// Writes the registry and the cache together, so a changed option takes effect in the running game
// without Player_LoadOptions.
void WriteBool(const char* key, int on, int* cache)
{
    Platform_SetRegValue(User(), "Options", key, on ? "TRUE" : "FALSE");
    *cache = on ? 1 : 0;
}

int ReaderOf(const char* key, int def, int* cache)
{
    bool wrote;
    const int v = ReadBool(key, def, &wrote);
    // The cache follows only when the default had to be written. A value changed in the registry
    // from outside is returned here, but the per-frame code keeps the old one until
    // Player_LoadOptions runs.
    if (wrote) *cache = v;
    return v;
}

struct SoundDefault
{
    const char* file;
    // Descriptor key that can replace the file, or null when the sound is fixed, as for the
    // jetpack.
    const char* key;
};
// The position in this table is the index into a record's `sounds`, so entries must not be
// reordered on their own.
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
const char* const kChorKeys[PLAYER_CHORS] = {
    "STAND_CHOR",       "WALK_CHOR",       "RUN_CHOR",       "SHOOT_CHOR", "PUNCH_CHOR",
    "CROUCHSTAND_CHOR", "CROUCHWALK_CHOR", "CROUCHRUN_CHOR", "HIT_CHOR",   "DIE_CHOR"};
// Parallel to kChorKeys. Walking and running share chor 1 and the three crouched ones share chor
// 3, so a descriptor without RUN_CHOR shows the walk while running.
const int16_t kChors[PLAYER_CHORS] = {0, 1, 1, 10, 15, 3, 3, 3, 20, 21};
const char* const kRateKeys[5] = {"E_REST", "E_MOVE", "E_JUMP", "E_TURN", "E_CROUCH"};
// Parallel to kRateKeys and used by index in UpdateStamina: positive values restore stamina,
// negative ones use it, and the last is a multiplier.
const float kRates[5] = {4.0f, -4.0f, -5.0f, 0.0f, 2.0f};

uintptr_t LoadPhysics(const char* name)
{
    ResHandle h = Res_Alloc(PHYSICS_RESOURCE_TYPE, name);
    // The shared default stands in for a missing file. If that is missing too, the handle is 0 and
    // Medium returns parameters that are all zero.
    if (!h) h = Res_Alloc(PHYSICS_RESOURCE_TYPE, "default.phy");
    return h;
}

// Replaces four of the physics values with those the descriptor holds, written straight into the
// locked block. The key is the prefix joined to the row's name, so "AIR" and "ACCEL_X" read
// AIR_ACCEL_X. Keys that are absent leave the loaded value.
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
            snprintf(key, sizeof key, "%s_%s", prefix, row.key);
            float v;
            if (Item_GetDataFloat(item, key, &v) == 0) *row.field = v;
        }
    }
    sv->HandleUnlock(reinterpret_cast<MHANDLE>(handle));
}

// Lets the character's item file replace defaults one key at a time; a failed read keeps what the
// record already has. The record's sounds and stamina rates must be allocated before this runs.
void ReadDescriptor(PlayerRecord* r, MHANDLE item)
{
    float v;
    if (Item_GetDataFloat(item, "MASS", &v) == 0) r->mass = v;
    if (Item_GetDataFloat(item, "HEIGHT", &v) == 0) r->height = v;
    if (Item_GetDataFloat(item, "HEAD_HEIGHT", &v) == 0) r->headHeight = v;
    // Uses the height read just above, so the order matters. A height of 6 divided by 4 gives 1.5,
    // and a zero or negative divisor counts as 4. Without this key the eye height stays at its
    // default even if HEIGHT changed.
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
        char text[64];
        // Sounds without a key are skipped, and names are cut to 15 characters.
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

template <typename T> T* Zeroed(uint32_t count = 1)
{
    // Returns null when the allocation fails, and callers must test for that.
    void* p = Services()->Alloc(static_cast<uint32_t>(sizeof(T) * count));
    if (p) memset(p, 0, sizeof(T) * count);
    return static_cast<T*>(p);
}

// Frees the record's four blocks but not the record. Null pointers are skipped and each one is
// cleared afterwards, so it also suits a half-built record and may be called twice.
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
    return player_link.registerSound ? player_link.registerSound(name, priority) : nullptr;
}

void UnregisterBlips()
{
    // Taken by reference so that the slot itself is cleared and a second call finds nothing to
    // release.
    for (DigiSound*& b : player_blips)
    {
        if (b && player_link.unregisterSound) player_link.unregisterSound(b);
        b = nullptr;
    }
}
} // namespace

void Player_SetLink(const PlayerLink* link)
{
    // The callbacks are copied, and null removes them all.
    player_link = link ? *link : PlayerLink{};
}

PlayerLink* Player_GetLink(void)
{
    // Hands out the live structure, so a callback set through it takes effect at once.
    return &player_link;
}

// ---- lifecycle ----------------------------------------------------------------------------------

int Player_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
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
    // Only the flag is cleared. The services pointer stays, so later calls can still log.
    player_life.initialised = false;
}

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
    SystemServices* sv = Services();
    if (!sv) return nullptr;
    // The record is built in stages: plain defaults, the four blocks, physics and at last the
    // descriptor, which may overwrite the earlier values.
    auto* r = Zeroed<PlayerRecord>();
    if (!r) return nullptr;
    r->height = 6.0f;
    r->headHeight = 0.5f;
    r->crouchEyeHeight = 1.5f;
    r->health = 10.0f;
    r->stamina = 100.0f;
    r->mass = 150.0f;
    r->radius = 1.5f;
    r->damageMultiplier = 1.0f;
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
    // Refreshes the option caches for this player. It may also write to the registry, as missing
    // options are stored with their defaults.
    Player_LoadOptions();
    r->railSound = Zeroed<PlayerRailSound>();
    r->sounds = Zeroed<PlayerSound>(PLAYER_SOUNDS);
    r->input = Zeroed<PlayerInput>();
    r->staminaRates = Zeroed<float>(5);
    // All four blocks or none: later code such as ReadDescriptor uses them without a test, so a
    // partly allocated record is released again.
    if (!r->railSound || !r->sounds || !r->input || !r->staminaRates)
    {
        FreeBlocks(r);
        sv->Free(r);
        return nullptr;
    }
    for (int s = 0; s < PLAYER_SOUNDS; ++s)
        snprintf(r->sounds[s].name, PLAYER_SOUND_NAME, "%s", kSounds[s].file);
    memcpy(r->staminaRates, kRates, sizeof kRates);
    r->identityLetter = letter;
    snprintf(r->descriptorName, sizeof r->descriptorName, "%.31s", descriptor ? descriptor : "");
    r->airPhysics = LoadPhysics("air.phy");
    r->waterPhysics = LoadPhysics("water.phy");
    r->descriptor = descriptor ? Item_LoadItem(descriptor) : nullptr;
    // A missing descriptor is logged but does not stop the start; the caller receives a usable
    // record with the default values.
    if (!r->descriptor)
    {
        sv->LogError("Main_StartPlayer: Unable to open character descripter: %s\n",
                     descriptor ? descriptor : "");
        return r;
    }
    ReadDescriptor(r, r->descriptor);
    return r;
}

int Player_AttachActor(PlayerRecord* record, Actor* actor)
{
    SystemServices* sv = Services();
    // An actor whose stored id does not match its identity is treated as a stale or wrong pointer,
    // which is a fatal error.
    if (!actor || actor->id != Actor_IdentityOf(actor)) sv->Fatal("Bad Actor", "player", __LINE__);
    int result = 0;
    if (record)
    {
        // Set before the check below, so the radius changes even when the attachment is refused.
        actor->radius = record->radius;
        // An actor that already has logic is refused with result 1. Otherwise the name given to
        // Actor_SetLogic must match the one Player_SysStartup registers, and the record's address
        // becomes the `logicData` that the frame code reads back.
        if (actor->logicFunc[0])
            result = 1;
        else
            Actor_SetLogic(actor, "Player_InputFunc", reinterpret_cast<uintptr_t>(record));
    }
    if (record && result == 0)
    {
        record->actor = actor;
        const uint32_t type = player_link.gameType ? player_link.gameType() : 0;
        const bool network = type == 4 || type == 5;
        if (network && player_link.gameClass && player_link.gameClass() == 2)
        {
            actor->logicClass &= ~(LOGIC_TEAM_MASK | LOGIC_IS_IT);
            // In this class the player who was "it" returns on the red team with the "it" mark,
            // and the others return as blue. The old bits are removed first, so an actor does not
            // end up on two teams.
            actor->logicClass |= player_tagWasIt ? (LOGIC_RED_TEAM | LOGIC_IS_IT) : LOGIC_BLUE_TEAM;
            player_tagWasIt = false;
        }
        // So low that the first MoveBody takes the sector's own floor instead of a height left
        // from an earlier life.
        actor->lastFloor = -2147483648.0f;
        record->stateFlags = PLAYER_ON_GROUND;
        record->headWaveOffset = 0.0f;
        actor->height = record->height;
        actor->eyeHeight = record->height - record->headHeight;
        player_autoPitchActive = 1;
        record->underwaterTime = 0.0f;
        for (int s = 0; s < PLAYER_SOUNDS; ++s)
        {
            // The jetpack is registered separately below because its sound also gets a play flag.
            if (s == PLAYER_SOUND_JETPACK) continue;
            record->sounds[s].sound = Register(record->sounds[s].name, 107);
        }
        PlayerSound& jet = record->sounds[PLAYER_SOUND_JETPACK];
        jet.sound = Register(jet.name, 107);
        if (jet.sound && player_link.setPlayFlags) player_link.setPlayFlags(jet.sound, 1);
        // Attaching also serves as the respawn, so health and stamina are refilled each time.
        record->health = 10.0f;
        record->stamina = 100.0f;
        const int slot = player_link.giveStartItems ? player_link.giveStartItems(record) : 0;
        // A current weapon that is still in its slot is kept. Otherwise the slot returned with the
        // start items is used, provided it is in range and filled, and failing that slot 0.
        if (record->currentWeapon == 0 || !record->slots[record->currentWeapon])
        {
            record->currentWeapon =
                slot > 0 && slot < PLAYER_SLOTS && record->slots[slot] ? slot : 0;
            if (player_link.resetWeapon) player_link.resetWeapon();
        }
        if (player_link.invalidateStatus) player_link.invalidateStatus();
        if (player_link.resetWeapon) player_link.resetWeapon();
        record->stateFlags &= ~PLAYER_DEAD;
        if (network)
        {
            // The identity is the first letter of the costume name in upper case, so "ulwin.nwx"
            // gives 'U'.
            char c = record->costumeName[0];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            actor->playerIdentity = c;
        }
        const uint32_t client = player_link.localClient ? player_link.localClient() : 0;
        if (client != 0 && player_link.setClientPlayer) player_link.setClientPlayer(client, actor);
        if (player_link.addDeadReckoning) player_link.addDeadReckoning(actor);
    }
    // From here on the code also runs without a record or after a refusal, as the level check and
    // the blip sounds do not depend on the actor.
    const char* level = player_link.levelName ? player_link.levelName() : "";
    player_train = level && strcasecmp(level, "train") == 0;
    // The old blips are released before new ones are registered, since overwriting the slots would
    // lose their handles.
    UnregisterBlips();
    for (DigiSound*& b : player_blips) b = Register("blip.wav", 64);
    return result;
}

int Player_DetachActor(PlayerRecord* record)
{
    if (record)
    {
        // Runs while the record still names its actor, which is cleared only further down.
        if (player_link.lampOff) player_link.lampOff(record);
        record->stateFlags &= ~PLAYER_LAMP_LIT;
        Player_SetMapMode(0);
        if (player_link.setMapOnScreen) player_link.setMapOnScreen(0);
        if (player_link.resetWeapon) player_link.resetWeapon();
        record->headWaveOffset = 0.0f;
        record->actor = nullptr;
        const uint32_t client = player_link.localClient ? player_link.localClient() : 0;
        if (client != 0 && player_link.setClientPlayer)
            player_link.setClientPlayer(client, nullptr);
        if (record->sounds)
            for (int s = 0; s < PLAYER_SOUNDS; ++s)
            {
                if (record->sounds[s].sound && player_link.unregisterSound)
                    player_link.unregisterSound(record->sounds[s].sound);
                record->sounds[s].sound = nullptr;
            }
        // The timed effects end with the actor, so nothing carries over into the next attachment.
        record->star = record->starBlink = record->cloak = record->cloakBlink = 0;
        Player_EndPowerUps();
    }
    UnregisterBlips();
    // Without a record the result is 1, although the blip sounds have been released even then.
    return record ? 0 : 1;
}

// Releases the resources, the blocks and then the record itself. Registered sounds are not
// released here: Player_DetachActor does that through the `sounds` block, so it has to run before
// this frees the block.
int Player_Free(PlayerRecord* record)
{
    if (!record) return 1;
    if (record->descriptor) Res_Free(reinterpret_cast<ResHandle>(record->descriptor));
    if (record->airPhysics) Res_Free(record->airPhysics);
    if (record->waterPhysics) Res_Free(record->waterPhysics);
    FreeBlocks(record);
    Services()->Free(record);
    return 0;
}

// Keeps the angles for records created later and also applies them to the current local player.
// The vertical angle comes first.
void Player_SetSkillValues(Angle vertical, Angle horizontal)
{
    player_aimPitch = vertical;
    player_aimYaw = horizontal;
    PlayerRecord* p = player_link.localPlayer ? player_link.localPlayer() : nullptr;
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
int Player_GetAutoPitch(void)
{
    bool wrote;
    const int v = ReadBool("AutoPitch", 1, &wrote);
    // Like ReaderOf, but falling back to the default also starts the levelling of the view.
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
    // Switching the option on starts levelling at once. Switching it off lets a levelling in
    // progress finish, and ViewAngles stops it when the pitch reaches its target.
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
// This and the following Is functions return the cached value without a registry read, which makes
// them cheap enough for each frame.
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

// Returns the stored map mode, 2 to 5. A missing value is written as overlay and oriented, which
// is mode 3, and a map that is already on screen is switched to it.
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
    // Only the two words are looked for: "mapoffscreen mapaligned" gives 4, and text with neither
    // word gives 3.
    const bool aligned = strstr(value, "mapaligned") != nullptr;
    if (strstr(value, "mapoffscreen")) return aligned ? 4 : 5;
    return aligned ? 2 : 3;
}

// Stores the mode and switches a visible map to it. Modes other than 2, 4 and 5 become 3, so a
// call with 7 saves and shows mode 3.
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
    if (player_link.mapOnScreen && player_link.mapOnScreen() && player_link.setMapOnScreen)
        player_link.setMapOnScreen(mode);
}

int Player_GetPreferredMapMode(void)
{
    return map_preferred;
}
void Player_SetPreferredMapMode(int mode)
{
    // Stored as given, without the registry or a range check. A value of 0 makes the map key in
    // Player_ProcessFrame step through the modes instead of toggling.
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

void Player_LoadOptions(void)
{
    map_preferred = Player_GetMapPreference();
    bool wrote;
    opt_autoPitch = ReadBool("AutoPitch", 1, &wrote);
    // Levelling starts out in line with the option; from then on play changes it independently.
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
// Each use creates a Toggle, a Get and a Set function around one variable. Toggle returns the new
// state, and Set reduces its argument to 0 or 1.
PLAYER_SWITCH(FastJump, sw_fastJump)
PLAYER_SWITCH(FlyMode, sw_fly)
PLAYER_SWITCH(DamageBoost, sw_damageBoost)
PLAYER_SWITCH(Slot9Move, sw_slot9)
PLAYER_SWITCH(FullBright, sw_bright)
#undef PLAYER_SWITCH

int Player_ToggleInfiniteOil(void)
{
    sw_oil = !sw_oil;
    if (sw_oil && player_link.addOil)
    {
        player_link.addOil(100);
        player_link.addOil(100);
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
    // Oil is added on each call with a non-zero argument, even if the switch was already on.
    if (on && player_link.addOil) player_link.addOil(100);
}

void Player_ResetSwitches(void)
{
    sw_fastJump = sw_fly = sw_damageBoost = sw_slot9 = sw_oil = sw_bright = 0;
}

// ---- input, actions and view angles -------------------------------------------------------------

namespace
{
// Set once the kill callback has had its turn, so a death is reported once and not in each frame
// that the body lies there.
bool player_killed = false;
bool player_pointerPitch = false;
// Pointer pitch in pointer counts. It is an absolute position, kept in step with the actor's pitch
// at the end of ViewAngles.
int32_t player_pointerAccum = 0;

constexpr float kUnits = 45.5112f; // Angle units per degree

// Cuts toward zero. NaN becomes 0 and huge values are limited first, because converting a float
// outside the integer range is undefined in C++.
int32_t Trunc(float v)
{
    if (!(v == v)) return 0;
    if (v > 2147483000.0f) return 2147483000;
    if (v < -2147483000.0f) return -2147483000;
    return static_cast<int32_t>(v);
}

int16_t Signed(Angle a)
{
    // Reads the angle as a signed offset, so 65535 becomes -1 and can be compared with limits on
    // both sides of zero.
    return static_cast<int16_t>(a);
}

// The inverse of the pointer scaling in ViewAngles. A pitch of 1000 gives 316 counts, and 316
// counts give 998 back, so the round trip may lose a few units.
int32_t PitchToAccum(int32_t pitch)
{
    return static_cast<int32_t>(std::lround(float(pitch) * 0.021972613f * 14.403517f));
}

// Returns a copy of the water or air parameters, chosen by the head-under flag, so that flag must
// be current before the call. Being a copy, it stays valid after the block is unlocked. Without a
// handle it is all zeros.
PhysicsParams Medium(const PlayerRecord* r)
{
    PhysicsParams p{};
    const uintptr_t h = (r->stateFlags & PLAYER_HEAD_UNDER) ? r->waterPhysics : r->airPhysics;
    if (!h) return p;
    auto* block = static_cast<PhysicsParams*>(Services()->HandleLock(reinterpret_cast<MHANDLE>(h)));
    if (block) p = *block;
    Services()->HandleUnlock(reinterpret_cast<MHANDLE>(h));
    return p;
}

// Turns the frame's input into body yaw, head yaw and pitch. `slopeTarget` is the pitch that the
// view settles at while automatic pitch is active.
void ViewAngles(PlayerRecord* r, Actor* actor, float dt, int16_t slopeTarget)
{
    const PlayerInput& in = *r->input;
    const PhysicsParams m = Medium(r);
    const uint32_t gameFlags = player_link.gameFlags ? player_link.gameFlags() : 0;
    const bool flag8 = (gameFlags & 8) != 0;
    const bool pointerTurn = (in.flags & PLAYER_IN_POINTER_TURN) != 0;
    const bool onRail = (r->stateFlags & PLAYER_ON_RAIL) != 0;
    float turnRate = m.bodyYawRate;
    // Game flag 8 cuts turning to a tenth, except when the pointer controls both the turn and the
    // pitch.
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
    // Worked out before flag 8 reduces the pitch rate, so automatic levelling keeps its speed. On
    // a rail it has a fixed rate.
    const float autoRate = onRail ? 140.0f : pitchRate * 0.5f;
    if (!onRail && flag8) pitchRate *= 0.1f;

    // Body yaw (the rail's own turning belongs to the rail code).
    if (!onRail)
    {
        // Pointer input is already a distance moved, so it is not multiplied by the frame time.
        // Other input is a rate: a full turn at 90 degrees per second for 0.1 seconds is 9
        // degrees, or 409 units.
        const float t = turnRate * in.turn * (pointerTurn ? 1.0f : dt) * kUnits;
        actor->yaw = static_cast<Angle>(actor->yaw + Trunc(t));
        r->bodyYaw = Signed(actor->yaw);
    }
    // Head yaw.
    int32_t head = Signed(actor->eyeYaw);
    // A full turn is about 16384 units, so the mask wraps the head around freely on a rail.
    if (onRail)
        head = (head + Trunc(turnRate * 2.0f * in.turn * dt * kUnits)) & 0x3FFF;
    else
    {
        const bool right = in.flags & PLAYER_IN_LOOK_RIGHT, left = in.flags & PLAYER_IN_LOOK_LEFT,
                   back = in.flags & PLAYER_IN_LOOK_BACK;
        // Looking back counts as turning right. Held together with the right key it doubles the
        // rate, and with the left key the two cancel and the head stays where it is.
        const int d = (right ? 1 : 0) - (left ? 1 : 0) + (back ? 1 : 0);
        if (back)
        {
            // 8192 units are half a turn, the view straight back; the sideways limits of 4096 are
            // a quarter turn.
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
            // With no look key held the head returns to the middle, and the limits at 0 keep it
            // from swinging past.
            const int32_t step = Trunc(dt * returnRate * kUnits);
            head = head > 0 ? std::max(0, head - step) : std::min(0, head + step);
        }
    }
    actor->eyeYaw = static_cast<Angle>(head);

    // Pitch.
    int32_t pitch = Signed(actor->pitch);
    const float input = in.lookUp - in.lookDown;
    // Looking up or down by hand ends the levelling. Pointer movement shows as a difference from
    // the count stored at the end of the last frame.
    if (input != 0.0f || (player_pointerPitch && player_pointerAccum != PitchToAccum(pitch)))
        player_autoPitchActive = 0;
    if (in.flags & PLAYER_IN_LOOK_FORWARD) player_autoPitchActive = 1;
    const bool onGround = (r->stateFlags & PLAYER_ON_GROUND) != 0;
    const int32_t target =
        std::clamp<int32_t>(slopeTarget, -PLAYER_PITCH_LIMIT, PLAYER_PITCH_LIMIT);
    if ((onGround && player_autoPitchActive) || (in.flags & PLAYER_IN_LOOK_FORWARD))
    {
        // Moves toward the target by at most one step, so the view does not overshoot. Once there,
        // levelling switches itself off if the option is off, which makes the look-forward key a
        // single recentring.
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
        const int32_t delta = Trunc(pitchRate * input * dt * kUnits);
        // The pointer sets the pitch outright from its count, while keys and other controls add to
        // the present pitch.
        pitch = player_pointerPitch
                    ? delta + Trunc(float(player_pointerAccum) * 0.069427490234375f * kUnits)
                    : pitch + delta;
        pitch = std::clamp<int32_t>(pitch, -PLAYER_PITCH_LIMIT, PLAYER_PITCH_LIMIT);
        if (onRail) r->pitchReturnTimer = 0.0f;
    }
    else if (onRail && !flag8 && !(r->stateFlags & PLAYER_HEAD_UNDER) && opt_movePitchReturn)
    {
        // After more than half a second on a rail without pitch input, levelling starts again.
        // MoveBody zeroes the timer while there is no forward input, so it builds up only during
        // travel.
        r->pitchReturnTimer += dt;
        if (r->pitchReturnTimer > 0.5f)
        {
            r->pitchReturnTimer = 0.0f;
            player_autoPitchActive = 1;
        }
    }
    actor->pitch = static_cast<Angle>(pitch);
    // Brings the pointer count back in line after limiting or levelling. Otherwise the next
    // pointer movement would jump from an outdated position and always look like manual input.
    player_pointerAccum = PitchToAccum(pitch);
}

// One frame of the body's motion: the medium, floor and ceiling, the ground state, jumping,
// gravity and landing, stepping and the eye height, acceleration, deceleration and the speed
// limit, the clamps, and the move through the world's collision. Flows, hazards, rails, sounds,
// stamina and the head wave come with the parts that own them.
float player_stepDistance = 0.0f;
int player_stepSide = 1;

bool MoveBody(PlayerRecord* r, Actor* actor, float dt)
{
    Sector* sector = actor->sector;
    // An actor outside any sector has no floor or medium to move in, so it stays put and no jump
    // is reported.
    if (!sector) return false;
    bool jumped = false;
    PlayerInput& in = *r->input;
    const bool dead = r->health <= 0.0f;
    // A dead body is handled as crouching, with the eye sinking lower than in a live crouch.
    const bool crouch = (in.flags & PLAYER_IN_CROUCH) != 0 || dead;
    const float crouchEye = dead ? 1.0f : r->crouchEyeHeight;
    const float radius = std::fabs(actor->radius);
    float eye = actor->eyeHeight;
    // Medium: a water sector is swum in, with the head under.
    const bool swimming = (sector->flags & PHYSICS_SECTOR_WATER) != 0;
    if (swimming)
        r->stateFlags |= PLAYER_HEAD_UNDER | PLAYER_FEET_WET;
    else
        r->stateFlags &= ~(PLAYER_HEAD_UNDER | PLAYER_FEET_WET);
    // Time under water stands still for a dead player and is reset only by leaving the water.
    if (swimming && !dead)
        r->underwaterTime += dt;
    else if (!swimming)
        r->underwaterTime = 0.0f;
    const PhysicsParams m = Medium(r);
    // Parameters of the frame (stamina never lowers the accelerations).
    const float f = dead ? 1.0f : r->stamina * 0.01f;
    bool jump = (in.flags & PLAYER_IN_JUMP) != 0;
    // Jumping is refused at the very fast speed unless the fast-jump switch is on.
    if ((in.flags & PLAYER_IN_VERY_FAST) && !sw_fastJump) jump = false;
    if (in.forward == 0.0f) r->pitchReturnTimer = 0.0f;
    const float v = m.maxVel;
    // Stamina scales only the part that differs from the base speed. With a base of 20 and forward
    // input of 1.5, full stamina allows 30 and half stamina 25. The cap of 1.5 times the base
    // comes next, then crouching halves the result.
    float maxSpeed = (std::max(std::fabs(in.forward), std::fabs(in.strafe)) * v - v) * f + v;
    maxSpeed = std::min(maxSpeed, 1.5f * v);
    if (crouch) maxSpeed *= 0.5f;
    const float j = (in.jump * m.jumpVel - m.jumpVel) * f + m.jumpVel;
    float x = actor->x, y = actor->y, z = actor->z;
    float vy = actor->velY;
    float step = m.stepHeight;
    // While a jump rises, the step height reaches up to its apex, so the body can get onto a ledge
    // the jump would clear. With an apex of 10 and feet at 6, a step of 4 is possible.
    if ((r->stateFlags & PLAYER_JUMPING) && vy >= 0.0f) step = std::max(step, r->jumpApex - y);
    float e = m.stepSpeed;
    if (in.flags & PLAYER_IN_FAST)
        e *= 1.5f;
    else if (in.flags & PLAYER_IN_SLOW)
        e *= 0.25f;
    if (in.flags & PLAYER_IN_VERY_FAST) e *= 6.0f;
    float sn, cs;
    Math_SinCos(actor->yaw, &sn, &cs);
    // Turns the world velocity into the body's own axes, sideways and forward, because
    // acceleration and deceleration differ between the two. It is turned back before the move.
    float lx = cs * actor->velX - sn * actor->velZ;
    float lz = cs * actor->velZ + sn * actor->velX;
    // Floor, ceiling, ground.
    float floor = sector->floorY;
    // If the floor has dropped since the last frame, the earlier height still counts for this one.
    if (actor->lastFloor > floor) floor = actor->lastFloor;
    const float ceiling = sector->ceilingY;
    const float room = ceiling - floor;
    // In a low room the eye stays under the ceiling: with a room of 5, a height of 6 and a head of
    // 0.5 it stands at 4.5 instead of 5.5.
    const float standEye = std::min(r->height - r->headHeight, room - r->headHeight);
    const float startY = y;
    if ((r->stateFlags & PLAYER_ON_GROUND) || y <= floor)
    {
        r->stateFlags |= PLAYER_ON_GROUND;
        r->stateFlags &= ~PLAYER_JUMPING;
    }
    // A drop within the step height keeps the ground flag, so walking down stairs does not turn
    // into falling.
    if (y - floor > step) r->stateFlags &= ~PLAYER_ON_GROUND;
    bool onGround = (r->stateFlags & PLAYER_ON_GROUND) != 0;
    // Vertical motion.
    if (swimming && jump)
    {
        // The upward push is given only while sinking faster than 0.2, so holding jump does not
        // pile up speed.
        if (vy < -0.2f) vy += j;
        y += vy * dt;
        r->stateFlags &= ~PLAYER_ON_GROUND;
    }
    else if (jump && sw_fly)
    {
        // Gravity is negative when it pulls down, so this accelerates upward at half its strength.
        vy += -sector->gravity * 0.5f * dt;
        y += vy * dt;
        if (vy > 0.0f) r->stateFlags &= ~PLAYER_ON_GROUND;
    }
    else if (swimming && crouch && !onGround && y - floor > 2.0f && vy >= -3.0f)
    {
        // Crouching in water pushes the swimmer down, but only when more than 2 units above the
        // floor and not already sinking faster than 3.
        vy -= m.jumpVel;
        y += vy * dt;
    }
    else if (!onGround || vy > 0.0f || sector->gravity > 0.0f)
    {
        float pos[3] = {x, y, z};
        if (Physics_ApplyGravity(sector, pos, &vy, 0.0f, floor)) r->stateFlags &= ~PLAYER_ON_GROUND;
        y = pos[1];
    }
    else if (startY <= floor || vy != 0.0f || jump)
    {
        if (onGround && vy < 0.0f)
        {
            vy = std::min(0.0f, vy + m.decelY * dt);
            eye = std::max(crouchEye, eye - vy * dt);
            if (eye == crouchEye) vy = 0.0f;
        }
        // Only a body at rest on the ground can jump. This is the one branch that reports a jump,
        // which UpdateStamina then charges for.
        if (jump && vy == 0.0f && onGround)
        {
            vy = j;
            y += vy * dt;
            r->stateFlags &= ~PLAYER_ON_GROUND;
            r->stateFlags |= PLAYER_JUMPING;
            // Remembered for the step height of later frames. A jump speed of 30 gives 7.5 above
            // the present height.
            r->jumpApex = j * j * 0.5f * (1.0f / 60.0f) + y;
            jumped = true;
        }
    }
    else if (onGround && y > floor)
    {
        // The feet drop to the lower floor at once while the eye is raised by the same amount, so
        // the view does not jerk. The easing below then lowers it gradually.
        eye += y - floor;
        y = floor;
        r->stateFlags |= PLAYER_ON_GROUND;
        r->stateFlags &= ~PLAYER_JUMPING;
    }
    if (vy == 0.0f)
    {
        // The eye glides to its standing or crouched height only while there is no vertical speed.
        const float target = crouch ? crouchEye : standEye - 0.01f;
        if (eye < target)
            eye = std::min(target, eye + e * dt);
        else if (eye > target)
            eye = std::max(target, eye - e * dt);
    }
    onGround = (r->stateFlags & PLAYER_ON_GROUND) != 0;
    // Horizontal acceleration.
    const float before = std::sqrt(lx * lx + lz * lz);
    float ax, az;
    if (onGround && !swimming)
    {
        ax = in.strafe * m.accelX;
        az = in.forward * m.accelZ;
    }
    else
    {
        ax = in.strafe * m.accelX * m.offGroundAbility;
        if (swimming && in.forward != 0.0f)
        {
            const float a = in.forward * m.accelZ;
            az = Math_Cos(actor->pitch) * a;
            // Swimming follows the view. The 455 units are about 10 degrees, so swimming forward
            // with a level view also rises slightly.
            vy += Math_Sin(static_cast<Angle>(actor->pitch + 455)) * a * dt;
        }
        else
            az = in.forward * m.accelZ * m.offGroundAbility;
    }
    lx += ax * dt;
    lz += az * dt;
    // Deceleration and the speed limit.
    if (onGround || swimming)
    {
        float lv[3] = {lx, 0.0f, lz};
        const float rates[3] = {m.decelX * Physics_GetFriction(sector, 0), 0.0f,
                                m.decelZ * Physics_GetFriction(sector, 0)};
        Physics_ApplyDecel(nullptr, lv, rates, swimming ? 1 : 0);
        lx = lv[0];
        lz = lv[2];
    }
    const float h = std::sqrt(lx * lx + lz * lz);
    // Only an increase in speed is cut. With a limit of 20, a body that had 26 and now has 28 goes
    // back to 26, so speed gained by a push is not lost at once.
    if (h > maxSpeed && h > before && h > 0.0f)
    {
        const float k = std::max(maxSpeed, before) / h;
        lx *= k;
        lz *= k;
    }
    float vx = sn * lz + cs * lx;
    float vz = cs * lz - sn * lx;
    // Clamps.
    eye = std::max(eye, crouchEye);
    float body = r->headHeight + eye;
    // The head is kept below the ceiling by moving the body down. The floor test comes after it
    // and therefore has the last word in a tight space.
    if (!(sector->flags & 0x1) && y + eye + r->headHeight > ceiling)
    {
        if (vy > 0.0f) vy = 0.0f;
        y = ceiling - eye - r->headHeight;
    }
    if (y < floor)
    {
        r->stateFlags |= PLAYER_ON_GROUND;
        r->stateFlags &= ~PLAYER_JUMPING;
        const float d = floor - y;
        if (vy < 0.0f) vy = 0.0f;
        y = floor;
        if (body + floor <= ceiling)
            eye = std::max(crouchEye, eye - d);
        else
        {
            // The body no longer fits upright. With floor 0, ceiling 4, eye 5.5 and head 0.5, the
            // ceiling test put the feet at -2, so the eye becomes the smaller of 3.5 and 2, and
            // the body 2.5 high.
            eye = std::min(eye - d, room * 0.5f);
            body = std::min(eye + r->headHeight, room);
        }
    }
    // The move.
    float from[3] = {x, y, z};
    // The vertical motion is already in `y`, so only the horizontal part is left to the collision
    // code.
    float to[3] = {x + vx * dt, y, z + vz * dt};
    float vel[3] = {vx, vy, vz};
    PhysicsMove move;
    Physics_InitMove(&move);
    move.pStartSector = sector;
    move.pFrom = from;
    move.pTo = to;
    move.pVel = vel;
    move.height = body;
    move.radius = radius;
    // A crouched body cannot climb a step higher than itself.
    move.stepHeight = crouch ? std::min(step, body) : step;
    Sector* reached = Physics_MoveWithCollision(actor, &move);
    // Without a sector from the collision code, the body stays in the one it started in.
    if (!reached) reached = sector;
    if (reached != sector && reached->floorY > to[1] && reached->floorY - to[1] <= step)
    {
        // A step up: the body stands on it and the eye eases up from where it was.
        eye = std::max(crouchEye, eye - (reached->floorY - to[1]));
        to[1] = reached->floorY;
    }
    actor->eyeHeight = eye;
    actor->height = r->headHeight + eye;
    Actor_SetPosition(actor, to[0], to[1], to[2], reached);
    // Horizontal speed is taken from the move's own array, which the collision code can reach
    // through pVel, while vertical speed is the value worked out here.
    actor->velX = vel[0];
    actor->velY = vy;
    actor->velZ = vel[2];
    // Used at the start of the next frame as the previous floor.
    actor->lastFloor = reached->floorY;
    // Footstep distance and the head wave that follows it.
    const float d = dt * h;
    if (d == 0.0f)
    {
        // At rest the distance is set to half a stride, 7.5 of 15. That is 90 degrees in the head
        // wave, where its offset is 0, so the wave starts smoothly, and the first footstep comes
        // after half a stride.
        player_stepDistance = r->stepStride * 0.5f;
        player_stepSide = 1;
    }
    else if (onGround)
    {
        player_stepDistance += d;
        if (player_stepDistance > r->stepStride)
        {
            // The remainder is carried over, so the stride length stays even at any frame rate.
            player_stepDistance -= r->stepStride;
            player_stepSide ^= 1;
        }
    }
    if (reached->pVAdjoin)
        r->headWaveOffset = 0.0f;
    else if (opt_headWave && r->stepStride > 0.0f)
    {
        // The wave reaches full size at a speed of 20 and is smaller below that.
        const float k = std::min(h * 0.05f, 1.0f);
        const Angle phase =
            static_cast<Angle>(Trunc(player_stepDistance / r->stepStride * 180.0f * kUnits));
        const float sine = Math_Sin(phase);
        // Runs from 0 in the middle of a stride to -0.35 at its ends, so the head only dips below
        // its normal height.
        r->headWaveOffset = -(1.0f - sine * sine) * k * 0.35f;
    }
    // Animation: each chor is set once, when its latch is not yet set.
    const bool moving = vel[0] != 0.0f || vel[2] != 0.0f;
    const bool fast = (in.flags & (PLAYER_IN_FAST | PLAYER_IN_VERY_FAST)) != 0;
    constexpr uint32_t kStanding = PLAYER_ANIM_STAND | PLAYER_ANIM_WALK | PLAYER_ANIM_RUN;
    constexpr uint32_t kCrouched =
        PLAYER_ANIM_CROUCH_STAND | PLAYER_ANIM_CROUCH_WALK | PLAYER_ANIM_CROUCH_RUN;
    auto set = [&](uint32_t latch, int chor, uint32_t group)
    {
        // A latch that is already set means the animation is running, and setting the chor again
        // each frame would be redundant.
        if (r->stateFlags & latch) return;
        r->stateFlags = (r->stateFlags & ~group) | latch;
        Actor_SetChor(actor, static_cast<uint32_t>(r->chors[chor]));
    };
    if (dead)
        set(PLAYER_ANIM_DIE, PLAYER_CHOR_DIE, 0);
    else
    {
        r->stateFlags &= ~PLAYER_ANIM_DIE;
        // A room lower than the player's full height gives the crouched animations even without
        // the crouch key.
        if (!crouch && room >= r->height)
        {
            // Clearing the other group lets its animations be set afresh when the player crouches
            // again.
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
    return jumped;
}

float player_tiredClock = 0.0f;

// Stamina: rest restores it, moving, turning and jumping use it (running flat out more so).
void UpdateStamina(PlayerRecord* r, float dt, bool jumped)
{
    if (r->health <= 0.0f) return;
    const PlayerInput& in = *r->input;
    const uint32_t cheats = player_link.cheatFlags ? player_link.cheatFlags() : 0;
    // More than the full range, so with either of the cheat bits 2 and 4 the limit below refills
    // stamina at once.
    float change = 200.0f;
    if (!(cheats & 6))
    {
        const float fw = std::fabs(in.forward), st = std::fabs(in.strafe);
        const float m =
            (fw == 0.0f || st == 0.0f) ? fw + st : std::sqrt(std::sqrt(fw * fw + st * st));
        const float* e = r->staminaRates;
        // With the default rates, forward input of 1 costs 4 a second, just what rest gives back,
        // while input of 1.5 loses 2 a second. A jump is charged once and is therefore not
        // multiplied by the frame time.
        float d = e[2] * (jumped ? in.jump : 0.0f) + e[1] * m * dt + e[3] * std::fabs(in.turn) * dt;
        // Only the cost is multiplied at the very fast speed, not the recovery.
        if (in.flags & PLAYER_IN_VERY_FAST) d *= e[4];
        change = e[0] * dt + d;
    }
    r->stamina = std::clamp(r->stamina + change, 0.0f, 100.0f);
    if (r->stamina < 50.0f)
    {
        // Runs only while stamina is under 50 and starts over after 1.5 seconds.
        player_tiredClock += dt;
        if (player_tiredClock > 1.5f) player_tiredClock = 0.0f; // the tired sound's moment
    }
    else
        player_tiredClock = 0.0f;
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

// Runs one frame in fixed order: life state, controls, body, view. It relies on `logicData`
// holding the record that Player_AttachActor stored, and does nothing without a record or its
// input block.
int Player_ProcessFrame(Actor* actor)
{
    auto* r = reinterpret_cast<PlayerRecord*>(actor ? actor->logicData : 0);
    if (!r || !r->input) return 0;
    // 1. Life state.
    const uint32_t cheats = player_link.cheatFlags ? player_link.cheatFlags() : 0;
    const bool dead = r->health <= 0.0f && !(cheats & 2);
    // A player who dies in the air is not reported as killed until the body has landed, which the
    // ground flag from the last move shows.
    const bool fallingDead = dead && !(r->stateFlags & PLAYER_ON_GROUND) && !player_killed;
    if (dead && !fallingDead)
    {
        if (!player_killed && player_link.kill) player_link.kill(r);
        player_killed = true;
    }
    else
        player_killed = false;
    const float dt = Actor_GetFrameTime();
    // With no time passed there is nothing to move, and the input of the last frame is left as it
    // is.
    if (dt == 0.0f) return 0;
    PlayerInput& in = *r->input;
    in = PlayerInput{};
    // Starts zeroed, so without a readControls callback the player simply stands still.
    PlayerControl c[PLAYER_CONTROLS] = {};
    if (player_link.readControls) player_link.readControls(c);
    auto started = [&](int i) { return (c[i].flags & PLAYER_CTL_STARTED) != 0; };
    auto device = [&](int i) { return (c[i].flags & PLAYER_CTL_DEVICE) != 0; };
    // Speed in percent. It stays at 100 for a dead player, who can still turn the view.
    int speed = 100;
    // 2. Alive: movement input and the instant actions.
    if (!dead)
    {
        speed = device(23) ? c[23].value : 100;
        if (speed == 66) in.flags |= PLAYER_IN_SLOW;
        if (speed == 150) in.flags |= PLAYER_IN_FAST;
        if (speed >= 300) in.flags |= PLAYER_IN_VERY_FAST;
        // 5120 stands for full input, so it gives 1.0, or 1.5 at a speed of 150. Device input is
        // not scaled by the speed setting.
        in.forward = float(c[0].value) / 5120.0f;
        if (!device(0)) in.forward = float(speed) * in.forward * 0.01f;
        // On the ground each jump needs a new press. When flying or in water, holding the control
        // is enough.
        if (c[10].value > 0 && (started(10) || sw_fly || (r->stateFlags & PLAYER_FEET_WET)))
        {
            in.jump = float(c[10].value) / 5120.0f * (speed >= 100 ? 1.5f : 1.0f);
            in.flags |= PLAYER_IN_JUMP;
        }
        if (c[11].value > 0) in.flags |= PLAYER_IN_CROUCH;
        in.strafe = float(c[1].value) / 5120.0f;
        if (!device(1)) in.strafe = float(speed) * in.strafe * 0.01f;
        if (started(27) && player_link.useObject) player_link.useObject(actor, 0, 5.0f);
        if (started(19) && player_link.useObject) player_link.useObject(actor, 0, 5.0f);
    }
    // 5. View input, alive or not.
    if (c[3].value > 0)
        in.lookUp = float(c[3].value) / 8192.0f;
    else if (c[3].value < 0)
        in.lookDown = -float(c[3].value) / 8192.0f;
    else if (c[3].flags & PLAYER_CTL_ABSOLUTE)
        in.flags |= PLAYER_IN_LOOK_FORWARD;
    if (device(8))
    {
        player_pointerPitch = true;
        // Counts are added to the running position, and the limits keep it within 16 bits.
        player_pointerAccum = std::clamp<int32_t>(player_pointerAccum + c[8].value, -32768, 32767);
    }
    else
        player_pointerPitch = false;
    if (device(2))
    {
        // A pointer turn is scaled down by 32 here and, unlike the other branch, ignores the speed
        // setting and later the frame time.
        in.turn = float(c[2].value) / 5120.0f * 0.03125f;
        in.flags |= PLAYER_IN_POINTER_TURN;
    }
    else
        in.turn = float(speed) * float(c[2].value) / 5120.0f * 0.01f;
    // The exact value means looking back and must be tested first, since it would also pass the
    // test for looking left.
    if (c[7].value == -32768)
        in.flags |= PLAYER_IN_LOOK_BACK;
    else if (c[7].value < 0)
        in.flags |= PLAYER_IN_LOOK_LEFT;
    else if (c[7].value > 0)
        in.flags |= PLAYER_IN_LOOK_RIGHT;
    if (started(14) && c[14].value == 1)
    {
        // With a preferred mode the key switches between it and off, so with 3 the mode goes 0, 3,
        // 0. Without one, each press moves to the next mode.
        const int next = map_preferred == 0 ? map_mode + 1 : (map_mode != 0 ? 0 : map_preferred);
        map_mode = next;
        if (player_link.setMapOnScreen) player_link.setMapOnScreen(next);
    }
    // The body's motion (medium, ground, hazards), then the view angles.
    int16_t slope = 0;
    // An installed moveBody callback replaces both the built-in motion and its stamina, and
    // returns the pitch for the slope. Without it the target stays 0, a level view.
    if (player_link.moveBody)
        slope = player_link.moveBody(r, actor, dt);
    else
        UpdateStamina(r, dt, MoveBody(r, actor, dt));
    // Comes after the motion because it reads the ground and water flags that the motion has just
    // updated.
    ViewAngles(r, actor, dt, slope);
    return 0;
}

// The actor's logic function, with the actor in argv[0] and the message number in argv[1]. Message
// 118 runs a frame, 120 delivers a message block from argv[2], and other numbers are logged as
// errors. It returns 0 in each case.
CmmWord Player_InputFunc(int argc, CmmWord* argv)
{
    if (argc < 2 || !argv) return 0;
    Actor* actor = CmmEng_Ptr<Actor>(argv[0]);
    const int32_t message = static_cast<int32_t>(argv[1]);
    auto* r = reinterpret_cast<PlayerRecord*>(actor ? actor->logicData : 0);
    if (!actor || !r) return 0;
    if (message == 118)
    {
        // The actor's cloak bit is refreshed from the record before the frame runs, so it follows
        // the record with no other code having to clear it.
        if (r->cloak)
            actor->logicClass |= LOGIC_CLOAKED;
        else
            actor->logicClass &= ~LOGIC_CLOAKED;
        Player_ProcessFrame(actor);
        return 0;
    }
    if (message == 120)
    {
        // Shots belong to the damage code, which comes later; pushes add velocity.
        const void* m = argc > 2 ? reinterpret_cast<const void*>(argv[2]) : nullptr;
        // Filled by readPush, and used only when that call returns 0.
        float v[3];
        if (m && player_link.messageType && player_link.messageType(m) == 2002 &&
            player_link.readPush && player_link.readPush(m, v) == 0)
        {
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
    // An index other than 0 or 1 gives null, as does a blip that could not be registered.
    return which >= 0 && which < 2 ? player_blips[which] : nullptr;
}
