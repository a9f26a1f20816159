// Stand-ins of the gameplay modules not written yet (see standins.h).
#include "win/src/gameplay/standins.h"

#include "db/src/actor.h"
#include "util/src/shellstate.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/player.h"

// Stand-ins are kept short, one line where they only answer: clang-format leaves them so.
// clang-format off

// ---- the enemies' AI: an enemy only runs the outer mode machine; it does not think, move, aim
// or shoot, and a shot wounds it without killing ----

uint32_t Logic_Think(Actor*, LogicRecord*, uint32_t) { return 0; }
int Logic_GravityStep(LogicRecord*) { return 0; }
uint32_t Logic_SteerStep(LogicRecord*) { return 0; }
void Logic_CommitPosition(LogicRecord*) {}
void Logic_Fire(LogicRecord*) {}
void Logic_ThrowItem(LogicRecord*) {}
int32_t Logic_ApplyShot(LogicRecord*, const void*) { return 0; }
void Logic_UpdateTarget(LogicRecord*) {}
void Logic_NoticePlayer(LogicRecord*) {}
void Logic_ResightLoss(LogicRecord*) {}
int Logic_FallDirection(LogicRecord*, Angle*) { return 0; }
void Logic_SetTarget(LogicRecord*, Actor*) {}
void Logic_ShootBack(Actor*, Actor*, const void*) {}
void Logic_CountShot(int) {}
void Logic_ShowdownTexts(int, int) {}

// clang-format on

// ---- operations the enemy kinds call, answered until the AI is written ----

int Logic_SetChor(Actor* actor, int32_t chor, LogicRecord* record)
{
    if (!record) return 1;
    record->chorFinished = 1;
    if (chor < 0 || !actor || actor->repKind != ACTOR_REP_SPRITE || !actor->repInstance) return 1;
    Actor_SetChor(actor, static_cast<uint32_t>(chor));
    record->chorFinished = 0;
    record->currentChor = static_cast<int8_t>(chor);
    return 0;
}

Angle Logic_AngleToActor(Actor* from, Actor* to)
{
    if (!from || !to) return 0;
    return Math_ArcTan2(to->x - from->x, to->z - from->z);
}

void Logic_SetYaw(Actor* actor, LogicRecord* record, Angle angle)
{
    angle = static_cast<Angle>(angle & MATH_ANGLE_MASK);
    if (actor) actor->yaw = angle;
    if (record) record->yaw = angle;
}

void Logic_FaceTarget(Actor* actor, LogicRecord* record)
{
    if (!actor || !record || !record->target) return;
    const Angle a = Logic_AngleToActor(actor, record->target);
    record->aimYaw = a;
    Logic_SetYaw(actor, record, a);
}

void Logic_Taunt(LogicRecord*, uint32_t, int) {}

void Logic_BossKilled(void)
{
    LogicLink* link = Logic_GetLink();
    Actor* player = Player_GetActor(LocalPlayer);
    if (player && (player->flags & ACTOR_DEAD)) return;
    if (link->requestEndLevel) link->requestEndLevel();
}

void Logic_PickPointInArc(float x, float z, Angle a, Angle b, float minimum, float maximum,
                          float* outX, float* outZ, Angle* outAngle)
{
    a = static_cast<Angle>(a & MATH_ANGLE_MASK);
    b = static_cast<Angle>(b & MATH_ANGLE_MASK);
    const Angle start = a < b ? a : b;
    const uint32_t spread = static_cast<uint32_t>(a < b ? b - a : a - b);
    const Angle angle =
        static_cast<Angle>((start + (spread ? Math_Rand() % (spread + 1) : 0)) & MATH_ANGLE_MASK);
    const float d = minimum + (maximum > minimum ? Math_RandFloat(maximum - minimum) : 0.0f);
    float px = x, pz = z;
    Math_MovePoint2D(&px, &pz, angle, d);
    if (outX) *outX = px;
    if (outZ) *outZ = pz;
    if (outAngle) *outAngle = angle;
}
