// What changes the player's health or life: the frame's hazards (shots, hard impacts, harmful
// floors, drowning, crushing), the damage and its screen flash, healing, armour, death and
// revival by game type, obituaries and frags, the timed star and cloak power-ups, the lamp and
// the rail ride switch.
#pragma once
#include <cstdint>

#include "db/src/actor.h"
#include "util/src/task.h"

struct PlayerRecord;

// A shot as the shot module reads it from its message.
struct PlayerShot
{
    int32_t kind; // 0..5
    float damage;
    uint16_t direction; // angle units, 14 bits a turn
    float hitY;         // height of the hit
    float offset;       // signed horizontal offset of the shot's line from the body's centre
    float dirX, dirY, dirZ;
    uint32_t sourceClient; // the shooter's client number
    uint32_t sourceTeam;   // the shooter's team bits
    float push[3];         // the knock-back before mass and the factor 10
};

// One frame's hazards, built by the movement or from a shot message.
struct PlayerHazards
{
    const void* shot; // the shot message, null none
    float impact;
    int32_t level; // 0, 1, 2 or 4
    float underwater;
    float needed;
    float body;
};

// What damage and death need of the shell, the front end and the network, filled by the
// wiring; null slots do nothing.
struct PlayerDamageLink
{
    int (*readShot)(const void* message, PlayerShot* out); // 0 when read
    // Obituaries: a comment to every client, one to the local client.
    void (*commentAll)(const char* text);
    void (*commentLocal)(const char* text);
    void (*postFrag)(uint32_t client, int32_t delta);
    // Death and revival.
    void (*closeMap)(void);
    void (*deadReckoning)(Actor* actor);
    void (*postCorpse)(PlayerRecord* record);
    void (*enterReviveState)(void);
};
void Player_SetDamageLink(const PlayerDamageLink* link);
PlayerDamageLink* Player_GetDamageLink(void);

constexpr float PLAYER_FULL_HEALTH = 10.0f;
constexpr uint32_t PLAYER_POWERUP_MS = 30000;
constexpr uint32_t PLAYER_BLINK_MS = 800;
constexpr uint32_t PLAYER_REVIVE_TICKS = 3000;
constexpr uint32_t PLAYER_RAIL_SECTOR = 0x10000000;

float Player_ApplyHazards(Actor* actor, const PlayerHazards* report);
float Player_Damage(PlayerRecord* record, float amount, int forced);
float Player_AddHealth(Actor* actor, float amount);
int Player_AbsorbShot(Actor* actor, PlayerShot* shot);
int Player_Kill(PlayerRecord* record);
int Player_Revive(PlayerRecord* record);
void Player_ToggleLamp(PlayerRecord* record);
void Player_LampOff(PlayerRecord* record, int fade);
void Player_StartStarTask(void);
void Player_StartCloakTask(void);
uint32_t Player_StarTick(uintptr_t data);
uint32_t Player_CloakTick(uintptr_t data);
int Player_ToggleRailRide(PlayerRecord* record);
// Starts (on) or stops the rail ride's sounds at the player's actor.
void Player_RailSounds(PlayerRecord* record, int on);
uint32_t Player_FadeFlash(uintptr_t data);

// The flash strength and the power-up state, for the status screen, saves and tests.
int32_t Player_GetFlashStrength(void);
Task* Player_GetStarTask(void);
Task* Player_GetCloakTask(void);
void Player_SetPowerUpTasks(Task* star, Task* cloak);
int32_t Player_GetStarBlinks(void);
int32_t Player_GetCloakBlinks(void);
void Player_SetBlinks(int32_t star, int32_t cloak);
// Deletes both power-up tasks (detach, shut-down).
void Player_EndPowerUps(void);
// The time (ticks) before which a dead player cannot revive; 0 in single play.
uint32_t Player_GetReviveTime(void);
void Player_SetReviveTime(uint32_t ticks);
