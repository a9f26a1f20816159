// The enemies' shared operations and their think function: gravity and steering of the logic
// record's position copy, target search and sight, damage from shots, firing and throwing,
// taunts, places to hide, corpses and the small accessors the kind code uses; and the AI state
// machine that `Logic_Think` runs over the record's AI state word. Every operation works on the
// record; its actor is the record's own.
#pragma once
#include <cstdint>

#include "db/src/actor.h"
#include "eng/src/math/emath.h"
#include "win/src/gameplay/logic.h"

// AI states (the low bits of the AI state word; LOGIC_AI_PENDING marks one to enter).
constexpr uint32_t LOGIC_AI_PENDING = 0x80000000u;
enum LogicAiState : uint32_t
{
    LOGIC_AI_FACE = 1,
    LOGIC_AI_WALK_AWAY = 2,
    LOGIC_AI_ADVANCE = 3,
    LOGIC_AI_BACK_OFF = 4,
    LOGIC_AI_SHOOT = 5,
    LOGIC_AI_WALK_SHOOT = 6,
    LOGIC_AI_RESET = 7,
    LOGIC_AI_HIDE = 8,
    LOGIC_AI_DUCK = 9,
    LOGIC_AI_CHOOSE = 10,
};
// Move modes.
constexpr uint32_t LOGIC_MOVE_RUN = 1;
constexpr uint32_t LOGIC_MOVE_WALK = 2;
// A timer that never comes due.
constexpr uint32_t LOGIC_NEVER = 0xFFFFFFFFu;

// The think function of every enemy kind but the stationary shooter: 1 while the enemy moves.
uint32_t Logic_Think(Actor* actor, LogicRecord* record, uint32_t event);
// The decision table: 1 hide, 2 advance, 4 back off.
int Logic_Decide(float confidence, int32_t aggressiveness);

// Movement of the position copy.
int logic_ApplyGravity(LogicRecord* record);
uint32_t logic_Steer(LogicRecord* record);
uint32_t logic_TryMove(LogicRecord* record);
void logic_CommitMove(LogicRecord* record);

struct LogicArc
{
    float x, z;
    Angle a, b;
    float minimum, maximum;
};
struct LogicPoint
{
    float x, z;
    Angle angle;
};
LogicPoint Logic_PickPointInArc(const LogicArc& request);

// Shots, targets and attacks.
int32_t Logic_ApplyShot(LogicRecord* record, const void* message);
void Logic_UpdateTarget(LogicRecord* record);
void Logic_SetTarget(LogicRecord* record, Actor* target);
int Logic_SetChor(LogicRecord* record, int32_t chor);
Angle logic_CanNotice(LogicRecord* record, Actor* target, Angle yaw);
int logic_FireWeapon(LogicRecord* record);
Actor* logic_ThrowItem(LogicRecord* record);
int logic_AimThrow(LogicRecord* record, Angle* yaw, Angle* pitch);
int logic_FindSideStep(LogicRecord* record, float minimum, float maximum);
const LogicNode* logic_FindHideNode(LogicRecord* record);
int logic_FindCoverSpot(LogicRecord* record, float* x, float* z);
Angle logic_FindFallDirection(LogicRecord* record);
void Logic_Taunt(LogicRecord* record, int kind, int force);
void logic_NoticePlayer(LogicRecord* record, Actor* player);
void logic_ResightLoss(LogicRecord* record);
void logic_BecomeCorpse(LogicRecord* record);
void Logic_BossKilled(void);
// A civilian shot by a player shoots back: the received shot, damage 1.0, at the shooter.
void Logic_ShootBack(Actor* victim, Actor* shooter, const void* message);
// A hit by a shooter with a logic class in the level's statistics.
void Logic_CountShot(int killed);
// An actor being deleted: every logic record that targets it lets it go.
void Logic_ForgetTarget(Actor* deleted);

// Accessors for the kind code.
void Logic_FaceTarget(LogicRecord* record);
Angle Logic_AngleToActor(const Actor* from, const Actor* to);
void Logic_SetYaw(LogicRecord* record, Angle yaw);
int Logic_TimerDue(uint32_t time);
void Logic_SetTimer(uint32_t* timer, uint32_t time);
void Logic_SetWord(uint32_t* word, uint32_t value);
void Logic_ClearStateStack(LogicRecord* record);

// The per-level cache of the enemies' firing modes (emptied at level open and close).
void logic_ForgetWeapons(void);
