// The Player module: the local player's record built from a character descriptor and bound to
// a world actor, the player's options in the user's "Options" settings, the automap mode and
// the cheat switches.
#pragma once
#include <cstdint>

#include "db/src/actor.h"
#include "db/src/collide.h"
#include "eng/src/math/emath.h"
#include "util/src/sound.h"
#include "util/src/sysserv.h"

constexpr int PLAYER_SOUNDS = 20;
constexpr int PLAYER_SLOTS = 26; // slot 0 is never used
constexpr int PLAYER_CHORS = 10;
constexpr int PLAYER_NAME_FIELD = 32;
constexpr int PLAYER_SOUND_NAME = 16;
constexpr int PLAYER_SOUND_JETPACK = 16;
enum PlayerSoundSlot
{
    PLAYER_SND_JUMP = 0,
    PLAYER_SND_LAND = 1,
    PLAYER_SND_LANDLT = 2,
    PLAYER_SND_HITHEAD = 3,
    PLAYER_SND_TIRED = 14,
    PLAYER_SND_GASP = 15,
    PLAYER_SND_SPLASH = 18,
};

// stateFlags bits.
constexpr uint32_t PLAYER_ON_GROUND = 0x4;
constexpr uint32_t PLAYER_ON_RAIL = 0x8;
constexpr uint32_t PLAYER_ANIM_STAND = 0x10;
constexpr uint32_t PLAYER_ANIM_WALK = 0x20;
constexpr uint32_t PLAYER_ANIM_RUN = 0x40;
constexpr uint32_t PLAYER_ANIM_CROUCH_STAND = 0x80;
constexpr uint32_t PLAYER_ANIM_CROUCH_WALK = 0x100;
constexpr uint32_t PLAYER_ANIM_CROUCH_RUN = 0x200;
constexpr uint32_t PLAYER_ANIM_DIE = 0x1000;
constexpr uint32_t PLAYER_JUMPING = 0x2000;
constexpr uint32_t PLAYER_FEET_WET = 0x4000;
constexpr uint32_t PLAYER_HEAD_UNDER = 0x8000;
constexpr uint32_t PLAYER_DEAD = 0x10000000;
constexpr uint32_t PLAYER_LAMP_LIT = 0x20000000;

enum PlayerChor
{
    PLAYER_CHOR_STAND,
    PLAYER_CHOR_WALK,
    PLAYER_CHOR_RUN,
    PLAYER_CHOR_SHOOT,
    PLAYER_CHOR_PUNCH,
    PLAYER_CHOR_CROUCHSTAND,
    PLAYER_CHOR_CROUCHWALK,
    PLAYER_CHOR_CROUCHRUN,
    PLAYER_CHOR_HIT,
    PLAYER_CHOR_DIE
};

struct PlayerSound
{
    char name[PLAYER_SOUND_NAME]; // at most 15 characters
    DigiSound* sound;             // null when not registered
};

// This frame's control input, cleared at the start of every frame.
struct Texture;
struct PlayerInput
{
    float forward, strafe, turn, jump, lookUp, lookDown;
    uint32_t flags;
};

// The rail and pull sound state of the effects module: this module only holds it.
struct PlayerRailSound
{
    uintptr_t words[9];
};

struct PlayerRecord
{
    Actor* actor;
    uintptr_t airPhysics; // PHYS resource handles
    uintptr_t waterPhysics;
    float height;
    float headHeight;
    float crouchEyeHeight;
    float headWaveOffset;
    float jumpApex;
    float health;
    float stamina;
    float mass;
    float radius;
    float damageMultiplier;
    float* staminaRates; // E_REST, E_MOVE, E_JUMP, E_TURN, E_CROUCH
    PlayerSound* sounds;
    uint8_t identityLetter;
    char descriptorName[PLAYER_NAME_FIELD];
    MHANDLE descriptor;
    Angle autoAimYaw;
    Angle autoAimPitch;
    float moveImpactWeight;
    float landingImpactWeight;
    float impactThreshold;
    float impactDamage;
    float drownTime;
    float drownDamage;
    float stepStride;
    int32_t footVolume;
    PlayerInput* input;
    float pitchReturnTimer;
    float underwaterTime;
    float slopeClimbRate;
    uint32_t stateFlags;
    int16_t bodyYaw;
    PlayerRailSound* railSound;
    uint8_t cloak, cloakBlink, star, starBlink;
    int32_t currentItem;
    int32_t currentWeapon;
    int32_t browseSlot;
    uint8_t browsing;
    MHANDLE slots[PLAYER_SLOTS];
    int16_t chors[PLAYER_CHORS];
    int16_t chor; // the sprite's chor, last set through Actor_SetChor
    char costumeName[PLAYER_NAME_FIELD];
};

// This frame's controls as the shell's control reader gives them: per channel a signed value and
// the flag word (0x2 absolute, 0x8 started this frame, 0x10 stopped, 0x20 from a device).
constexpr int PLAYER_CONTROLS = 30;
struct PlayerControl
{
    int16_t value;
    uint16_t flags;
};
constexpr uint16_t PLAYER_CTL_ABSOLUTE = 0x2;
constexpr uint16_t PLAYER_CTL_STARTED = 0x8;
constexpr uint16_t PLAYER_CTL_STOPPED = 0x10;
constexpr uint16_t PLAYER_CTL_DEVICE = 0x20;

// PlayerInput flags.
constexpr uint32_t PLAYER_IN_SLOW = 0x1;
constexpr uint32_t PLAYER_IN_FAST = 0x2;
constexpr uint32_t PLAYER_IN_VERY_FAST = 0x4;
constexpr uint32_t PLAYER_IN_JUMP = 0x8;
constexpr uint32_t PLAYER_IN_CROUCH = 0x10;
constexpr uint32_t PLAYER_IN_LOOK_FORWARD = 0x20;
constexpr uint32_t PLAYER_IN_LOOK_RIGHT = 0x40;
constexpr uint32_t PLAYER_IN_LOOK_LEFT = 0x80;
constexpr uint32_t PLAYER_IN_LOOK_BACK = 0x100;
constexpr uint32_t PLAYER_IN_POINTER_TURN = 0x40000;

constexpr Angle PLAYER_PITCH_LIMIT = 2275;

// The overlay tint of the view under water when the surface has no texture.
constexpr uint32_t PLAYER_WATER_TINT = 0x604020;

// What the module needs of the shell and of later gameplay parts, connected by the wiring point;
// null slots do nothing.
struct PlayerLink
{
    void (*setClientPlayer)(uint32_t client, Actor* actor);
    void (*invalidateStatus)(void);
    void (*setMapOnScreen)(int mode); // the front end's map, when it is on screen
    int (*mapOnScreen)(void);
    // Input and the parts of a frame that belong to later gameplay code.
    void (*readControls)(PlayerControl controls[PLAYER_CONTROLS]);
    void (*setWeaponSway)(int x, int y);
    // A use made on a network client, which the host carries out.
    void (*postUseObject)(Actor* actor, uint32_t useId, float distance);
    // Tag games: ask the host to make the client of this player actor (null: the local one) it.
    void (*makeIt)(Actor* actor);
    void (*taunt)(int value);
    // Shots: whether the world's start delay is over.
    int (*startDelayOver)(void);
};
void Player_SetLink(const PlayerLink* link);
PlayerLink* Player_GetLink(void);

int Player_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Player_SysTerminate(void);
int Player_SysStartup(void);
void Player_SysShutdown(void);
int Player_SysSave(SysWriteFunc write);
int Player_SysRestore(SysReadFunc read);
int Player_SysPause(void);
SystemServices* Player_GetServices(void);
DigiSound* Player_GetBlipSound(int which); // the two blip sounds of the power-ups' ends
void Player_SysResume(void);

PlayerRecord* Main_StartPlayer(const char* descriptor, uint8_t letter);
int Player_AttachActor(PlayerRecord* record, Actor* actor);
int Player_DetachActor(PlayerRecord* record);
int Player_Free(PlayerRecord* record);
void Player_SetSkillValues(Angle vertical, Angle horizontal);
// The player's actor (null for no player, `player` being the shell's local player record).
Actor* Player_GetActor(void* player);
// The sector of the local player's actor; null when there is none.
Sector* Player_LocalSector(void);
// Stops the jetpack's looping sound (death and detaching).
void Player_StopJetpack(void);
int Player_IsTrainLevel(void);
void Player_SetTagWasIt(int wasIt);

// The player's logic function (messages 118 and 120) and one frame of it.
CmmWord Player_InputFunc(int argc, CmmWord* argv);
int Player_ProcessFrame(Actor* actor);
// Use: the walls, sectors and actors `distance` ahead of the actor at three quarters of its
// height hear of it (world events 16 and 32, wall hits, nudges 2003).
void Player_UseObject(Actor* actor, uint32_t useId, float distance);
// The per-hit callback of the player's move (tag games pass "it" on by touch).
void Player_TouchActor(Actor* actor, CollideQuery* query, Wall* wall);
// The underwater tint's colour from the surface texture (null: the plain water colour).
void Player_SetWaterTint(PlayerRecord* record, Texture* texture);
// The underwater tint's strength now (0..160) and the colour last set.
int Player_GetTintLevel(void);
uint32_t Player_GetTintColour(void);
// The pointer-pitch accumulator (-32768..32767) and whether the pointer pitch is in use.
int32_t Player_GetPointerPitch(void);
int Player_IsPointerPitchOn(void);

// Options (registry readers and writers, and the cached values).
int Player_GetMovePitchReturn(void);
void Player_SetMovePitchReturn(int on);
int Player_GetAutoPitch(void);
void Player_SetAutoPitch(int on);
int Player_GetAutoAim(void);
void Player_SetAutoAim(int on);
int Player_GetHeadWave(void);
void Player_SetHeadWave(int on);
int Player_GetCrosshair(void);
void Player_SetCrosshair(int on);
int Player_IsCrosshairOn(void);
int Player_IsAutoAimOn(void);
int Player_IsHeadWaveOn(void);
int Player_IsMovePitchReturnOn(void);
int Player_IsAutoPitchOptionOn(void);
// The auto-pitch in force (switched on by the option and by the attach).
int Player_GetAutoPitchActive(void);
void Player_SetAutoPitchActive(int on);
int Player_GetMapPreference(void);
void Player_SetMapPreference(int mode);
int Player_GetPreferredMapMode(void);
void Player_SetPreferredMapMode(int mode);
int Player_GetMapMode(void);
void Player_SetMapMode(int mode);
uint32_t Player_GetMapFlags(void);
void Player_SetMapFlags(uint32_t flags);
// Reads all six options into the caches (each created with its default when missing).
void Player_LoadOptions(void);

// Switches.
int Player_ToggleFastJump(void);
int Player_GetFastJump(void);
void Player_SetFastJump(int on);
int Player_ToggleFlyMode(void);
int Player_GetFlyMode(void);
void Player_SetFlyMode(int on);
int Player_ToggleDamageBoost(void);
int Player_GetDamageBoost(void);
void Player_SetDamageBoost(int on);
int Player_ToggleSlot9Move(void);
int Player_GetSlot9Move(void);
void Player_SetSlot9Move(int on);
int Player_ToggleInfiniteOil(void);
int Player_GetInfiniteOil(void);
void Player_SetInfiniteOil(int on);
int Player_ToggleFullBright(void);
int Player_GetFullBright(void);
void Player_SetFullBright(int on);
// Every switch off (a new player's options).
void Player_ResetSwitches(void);
