// The enemies' AI state machine: ten states over the logic record's AI state word, a decision
// table over confidence and aggressiveness, and the saved-state stack that lets short
// behaviours (shooting, ducking, walking away from a wall) return to what came before.
#include <cmath>
#include <cstdlib>

#include "db/src/collide.h"
#include "util/src/shellstate.h"
#include "win/src/gameplay/logic_ops.h"
#include "win/src/gameplay/node.h"
#include "win/src/gameplay/player.h"

namespace
{

// Rows: confidence 0..7; columns: aggressiveness 0..7. 1 hide, 2 advance, 4 back off.
constexpr uint8_t kDecide[8][8] = {
    {4, 4, 4, 4, 4, 4, 1, 1}, {4, 4, 4, 4, 4, 1, 1, 1}, {4, 4, 4, 4, 1, 1, 1, 2},
    {4, 4, 4, 1, 1, 1, 2, 2}, {4, 4, 1, 1, 1, 2, 2, 2}, {4, 1, 1, 1, 2, 2, 2, 2},
    {1, 1, 1, 2, 2, 2, 2, 2}, {1, 1, 2, 2, 2, 2, 2, 2},
};

uint32_t Clock()
{
    return Logic_GetClock();
}

// Result is drawn - bias + base, held between 0 and 0x7FFFFFFF so that a time built from it still
// compares correctly by signed difference. In ShootTimer a shootTimerTime of 2000 gives 0..2047 -
// 1024 + 2000, that is 976 to 3023.
uint32_t Draw(uint32_t drawn, int64_t bias, int64_t base)
{
    const int64_t v = int64_t(drawn) - bias + base;
    return v < 0 ? 0u : static_cast<uint32_t>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
}

// Drops the pending bit, so a state that is asked for and one already entered compare equal. Code
// that must tell them apart compares aiState itself.
uint32_t State(const LogicRecord* r)
{
    return r->aiState & ~LOGIC_AI_PENDING;
}

// Only records the request. The entry code of the state runs when Step next sees the pending bit,
// which is the same tick if the request came from ShootTimer or from the duck test in Tick.
void Pend(LogicRecord* r, uint32_t state)
{
    r->aiState = LOGIC_AI_PENDING | state;
}

// Saves the record and asks for the next state; a stack already full keeps the reset the push
// asked for, so the copies cannot pile up without end.
void Push(LogicRecord* r, uint32_t next)
{
    Logic_PushState(r);
    if (r->aiState != LOGIC_AI_PENDING7) Pend(r, next);
}

// Flat distance from the record's position copy; height is ignored. A missing target gives 0,
// which would read as "very close", so callers test the target before they compare.
float TargetDistance(const LogicRecord* r)
{
    const Actor* t = r->target;
    if (!t) return 0.0f;
    return Math_ApproxDist2D(r->position[0], r->position[2], t->x, t->z);
}

// A point exactly at the enemy's position has no direction, so the yaw is then left as it was.
void FacePoint(LogicRecord* r, float x, float z)
{
    const float dx = x - r->position[0], dz = z - r->position[2];
    if (dx != 0.0f || dz != 0.0f) Logic_SetYaw(r, Math_ArcTan2(dx, dz));
}

// Turns the body but leaves aimYaw alone, unlike Logic_FaceTarget. logic_FireWeapon measures its
// movement error from aimYaw, so swapping the two calls changes how accurately the enemy shoots.
void FaceTarget(LogicRecord* r)
{
    if (r->target && r->actor) Logic_SetYaw(r, Logic_AngleToActor(r->actor, r->target));
}

// The move mode for the destination just chosen.
void SetMoveMode(LogicRecord* r)
{
    // Farther than 10 units with a target means running, anything else walking. Clearing arrived
    // and idle is what lets logic_Steer move again and report the next arrival.
    const float d =
        Math_ApproxDist2D(r->position[0], r->position[2], r->moveDest[0], r->moveDest[2]);
    r->moveMode = (d <= 10.0f || !r->target) ? LOGIC_MOVE_WALK : LOGIC_MOVE_RUN;
    r->arrived = r->idle = 0;
}

void SetDestination(LogicRecord* r, float x, float z)
{
    r->moveDest[0] = x;
    r->moveDest[1] = r->position[1];
    r->moveDest[2] = z;
    SetMoveMode(r);
}

// The point is drawn without a test that it can be reached. A bad one shows up later as a blocked
// or no-progress event.
void ChoosePoint(LogicRecord* r, float x, float z, Angle a, Angle b, float lo, float hi)
{
    const LogicPoint p = Logic_PickPointInArc({x, z, a, b, lo, hi});
    SetDestination(r, p.x, p.z);
}

void Advance(LogicRecord* r)
{
    const EnemyStatic* d = r->desc;
    // The exact compare with the pending value marks the first step in the state; later steps only
    // wait for arrival. The same pattern is used by BackOff, Hide, Shoot and Duck.
    if (r->aiState == (LOGIC_AI_PENDING | LOGIC_AI_ADVANCE))
    {
        r->aiState = LOGIC_AI_ADVANCE;
        // Beyond 20 units a reachable step of 5 to 15 towards the target is tried. Nearer, or when
        // none is found, the goal is a point 10 to 20 units from the target, or from the enemy
        // itself without a target.
        bool stepped = false;
        if (r->target && TargetDistance(r) > 20.0f)
            stepped = logic_FindSideStep(r, 5.0f, 15.0f) != 0;
        if (stepped)
            SetMoveMode(r);
        else
        {
            const float x = r->target ? r->target->x : r->position[0];
            const float z = r->target ? r->target->z : r->position[2];
            ChoosePoint(r, x, z, 0, 16156, 10.0f, 20.0f);
        }
        Logic_SetChor(r, d->walkChor);
    }
    else if (r->arrived)
        Pend(r, LOGIC_AI_CHOOSE);
}

void BackOff(LogicRecord* r)
{
    const EnemyStatic* d = r->desc;
    // Tested before the entry code, so an enemy already more than 50 units away goes on to hide
    // without taking a step.
    if (r->target && TargetDistance(r) > 50.0f)
    {
        Pend(r, LOGIC_AI_HIDE);
        return;
    }
    if (r->aiState == (LOGIC_AI_PENDING | LOGIC_AI_BACK_OFF))
    {
        r->aiState = LOGIC_AI_BACK_OFF;
        // Negative distances turn the bearing to the target into a step away from it, 5 to 25
        // units long. On failure logic_FindSideStep has already set moveDest to the current
        // position, so the enemy has nowhere to walk and plays its watch chor.
        if (!logic_FindSideStep(r, -5.0f, -25.0f))
            Logic_SetChor(r, d->watchChor);
        else
        {
            SetMoveMode(r);
            Logic_SetChor(r, d->walkChor);
        }
    }
    else if (r->arrived)
        Pend(r, LOGIC_AI_HIDE);
}

void Hide(LogicRecord* r)
{
    const EnemyStatic* d = r->desc;
    if (r->aiState == (LOGIC_AI_PENDING | LOGIC_AI_HIDE))
    {
        r->aiState = LOGIC_AI_HIDE;
        r->nodeRef = 0;
        // Marks the enemy as arrived for the early returns below; SetDestination clears both flags
        // once a place is found.
        r->idle = r->arrived = 1;
        if (!r->targetVisible)
        {
            Pend(r, LOGIC_AI_FACE);
            return;
        }
        float x = 0.0f, z = 0.0f;
        // A hide node is preferred over a random cover spot. Stamping it with the current time
        // lowers its rank in logic_FindHideNode for a while, which spreads enemies over different
        // nodes.
        if (const LogicNode* node = logic_FindHideNode(r))
        {
            r->nodeRef = static_cast<int32_t>(node->words[0]);
            Node_SetTime(Node_FromRef(node->words[0]), Clock());
            x = node->position[0];
            z = node->position[2];
        }
        else if (!logic_FindCoverSpot(r, &x, &z))
        {
            Logic_SetChor(r, d->watchChor);
            Pend(r, LOGIC_AI_BACK_OFF);
            return;
        }
        SetDestination(r, x, z);
        Logic_SetChor(r, d->walkChor);
    }
    else if (r->arrived)
        Pend(r, LOGIC_AI_FACE);
}

void ShootTimer(Actor* actor, LogicRecord* r)
{
    const EnemyStatic* d = r->desc;
    // The timer is rearmed before the sight test, so a target out of sight uses up this chance and
    // the enemy waits a full interval for the next one.
    if (!Logic_TimerDue(r->shootTimer) || r->mode == LOGIC_MODE_DYING) return;
    const uint32_t now = Clock();
    const uint32_t drawn = Draw(Math_Rand() & 0x7FF, 1024, d->shootTimerTime);
    Actor* player = Player_GetActor(LocalPlayer);
    uint32_t next;
    // Base mode 1 waits four times the drawn interval, a dead player gives a pause of 120000, and
    // close quarters shorten the wait to 1000.
    if (r->baseMode == 1)
        next = now + 4 * drawn;
    else if (player && (player->flags & ACTOR_DEAD))
        next = now + 120000;
    else
        next = r->closeQuarters ? now + 1000 : now + drawn;
    Logic_SetTimer(&r->shootTimer, next);
    Actor* t = r->target;
    if (!t || !actor->sector || !t->sector || !Collide_CanSee(actor, t)) return;
    const uint32_t s = State(r);
    // A facing or ducking enemy stands to shoot. Others do so when idle, when they throw, or on a
    // random bit; otherwise they shoot while walking. An enemy already shooting is not pushed
    // again, which would stack a second copy.
    if (s == LOGIC_AI_FACE || s == LOGIC_AI_DUCK)
        Push(r, LOGIC_AI_SHOOT);
    else if (s != LOGIC_AI_SHOOT && s != LOGIC_AI_WALK_SHOOT)
        Push(r, (r->idle || d->throwMax != 0.0f || (Logic_GetRandomWord() & 0x100))
                    ? LOGIC_AI_SHOOT
                    : LOGIC_AI_WALK_SHOOT);
}

// Shoot: a counted number of SHOOT_CHOR plays (or one aimed throw), then the saved state.
void Shoot(LogicRecord* r)
{
    const EnemyStatic* d = r->desc;
    if (r->aiState == (LOGIC_AI_PENDING | LOGIC_AI_SHOOT))
    {
        r->aiState = LOGIC_AI_SHOOT;
        if (d->shootChor == -1)
        {
            Logic_PopState(r);
            return;
        }
        if (d->throwMax == 0.0f)
        {
            // stateTimer is a count of plays here, not a clock time. The draw 1..4 is capped at 3,
            // so three plays come up half the time. Base mode 1 gets one play, and modes 2 and 3
            // get none and leave the state at once.
            const uint32_t drawn = (Math_Rand() & 3) + 1;
            r->stateTimer = r->baseMode == 1   ? 1
                            : r->baseMode == 2 ? 0
                            : r->baseMode == 3 ? 0
                                               : (drawn < 3 ? drawn : 3);
        }
        else if (!logic_AimThrow(r, &r->throwYaw, &r->throwPitch))
        {
            Logic_PopState(r);
            return;
        }
        else
            r->stateTimer = 1;
        // Pretends the previous chor has ended, so the first play starts in this same step.
        r->chorFinished = 1;
    }
    FaceTarget(r);
    if (!r->chorFinished) return;
    // With a count of 2 the chor plays twice, and the third time through the state ends. The
    // target is updated after the pop because Logic_UpdateTarget tests sight differently depending
    // on the AI state.
    if (r->stateTimer == 0)
    {
        Logic_PopState(r);
        Logic_UpdateTarget(r);
        return;
    }
    r->stateTimer -= 1;
    // A nonzero result means the chor could not start, and waiting for its end would be pointless.
    // On success Logic_FaceTarget stores the aim direction, so the error of the coming shot grows
    // with how far the target moves during the play.
    if (Logic_SetChor(r, d->shootChor))
        Logic_PopState(r);
    else
        Logic_FaceTarget(r);
}

// Duck: crouch behind cover until the timer ends or the target stands clear.
void Duck(LogicRecord* r)
{
    const EnemyStatic* d = r->desc;
    if (r->aiState == (LOGIC_AI_PENDING | LOGIC_AI_DUCK))
    {
        r->aiState = LOGIC_AI_DUCK;
        Logic_SetChor(r, d->duckChor);
        r->idle = 1;
        // The time shrinks with aggressiveness: at 4 it is 0..8191 - 4000 + 7904, or 3904 to
        // 12095. Base modes 1 to 3 have no time limit and wait for the target alone.
        if (r->baseMode == 0 || r->baseMode > 3)
            Logic_SetTimer(&r->stateTimer, Clock() + Draw(Math_Rand() & 0x1FFF,
                                                          1000 * int64_t(d->aggressiveness), 7904));
        else
            r->stateTimer = LOGIC_NEVER;
    }
    // Logic_UpdateTarget leaves targetAngle unchanged during a duck, so the enemy keeps facing
    // where the target was when it went down.
    Logic_SetYaw(r, r->targetAngle);
    // In base mode 3 a target closer than 15 units counts as standing clear, which ends the duck
    // just below.
    if (r->baseMode == 3 && r->target && TargetDistance(r) < 15.0f) r->targetLow = 0;
    if (r->baseMode == 2 || r->baseMode == 3)
    {
        if (!r->targetLow)
        {
            r->baseMode = 0;
            Logic_PopState(r);
        }
    }
    else if (!r->targetLow || Logic_TimerDue(r->stateTimer))
    {
        if (r->baseMode == 1) r->baseMode = 0;
        Logic_PopState(r);
    }
}

// The state step; true while the enemy moves.
bool Step(LogicRecord* r)
{
    const EnemyStatic* d = r->desc;
    const uint32_t now = Clock();
    // A pending case does the entry work once and then falls through or calls the shared step. The
    // result says whether the enemy should move, and Tick turns it into the idle flag.
    switch (r->aiState)
    {
        case LOGIC_AI_PENDING | LOGIC_AI_FACE:
            r->aiState = LOGIC_AI_FACE;
            FaceTarget(r);
            Logic_SetTimer(&r->stateTimer, now + 1000);
            Logic_SetChor(r, 0);
            [[fallthrough]];
        case LOGIC_AI_FACE:
            if (Logic_TimerDue(r->stateTimer)) Pend(r, LOGIC_AI_RESET);
            return false;
        case LOGIC_AI_PENDING | LOGIC_AI_WALK_AWAY:
        {
            r->aiState = LOGIC_AI_WALK_AWAY;
            const Angle a = r->blockWallAngle;
            // ChoosePoint clears arrived, so the fall-through below does not take an old arrival
            // for this one and pop at once.
            ChoosePoint(r, r->position[0], r->position[2], a, static_cast<Angle>(a + 8192), 5.0f,
                        15.0f);
            FacePoint(r, r->moveDest[0], r->moveDest[2]);
            [[fallthrough]];
        }
        case LOGIC_AI_WALK_AWAY:
            if (r->arrived)
            {
                Logic_PopState(r);
                return false;
            }
            return true;
        case LOGIC_AI_PENDING | LOGIC_AI_ADVANCE:
        case LOGIC_AI_ADVANCE:
            Advance(r);
            return true;
        case LOGIC_AI_PENDING | LOGIC_AI_BACK_OFF:
        case LOGIC_AI_BACK_OFF:
            BackOff(r);
            return true;
        case LOGIC_AI_PENDING | LOGIC_AI_SHOOT:
        case LOGIC_AI_SHOOT:
            Shoot(r);
            return false;
        case LOGIC_AI_PENDING | LOGIC_AI_WALK_SHOOT:
            if (d->walkShootChor == -1 || d->runShootChor == -1)
            {
                Logic_PopState(r);
                return false;
            }
            r->aiState = LOGIC_AI_WALK_SHOOT;
            Logic_FaceTarget(r);
            [[fallthrough]];
        case LOGIC_AI_WALK_SHOOT:
        {
            const int32_t c = r->currentChor;
            // No chor is started on entry: the walk or run chor goes on until Animation swaps in
            // its shooting form. Any chor outside these four means the walk was interrupted, so
            // the saved state returns.
            if (r->chorFinished || (c != d->walkChor && c != d->runChor && c != d->walkShootChor &&
                                    c != d->runShootChor))
            {
                Logic_PopState(r);
                return false;
            }
            return true;
        }
        case LOGIC_AI_PENDING | LOGIC_AI_RESET:
            Logic_FreeStack(r);
            r->retry = 0;
            Pend(r, LOGIC_AI_CHOOSE);
            return false;
        case LOGIC_AI_PENDING | LOGIC_AI_HIDE:
        case LOGIC_AI_HIDE:
            Hide(r);
            return true;
        case LOGIC_AI_PENDING | LOGIC_AI_DUCK:
        case LOGIC_AI_DUCK:
            Duck(r);
            return false;
        case LOGIC_AI_PENDING | LOGIC_AI_CHOOSE:
        {
            // Advance reaches this state without passing through the reset, so the stack is
            // emptied here as well.
            Logic_FreeStack(r);
            const int choice = Logic_Decide(r->confidence, d->aggressiveness);
            Pend(r, choice == 1   ? LOGIC_AI_HIDE
                    : choice == 2 ? LOGIC_AI_ADVANCE
                                  : LOGIC_AI_BACK_OFF);
            return false;
        }
        default:
            return false;
    }
}

uint32_t Tick(Actor* actor, LogicRecord* r)
{
    const EnemyStatic* d = r->desc;
    // Entering the active mode throws away whatever AI state was left and starts from the reset.
    if (r->mode == (LOGIC_MODE_PENDING | LOGIC_MODE_ACTIVE))
    {
        r->mode = LOGIC_MODE_ACTIVE;
        r->aiState = LOGIC_AI_PENDING7;
    }
    // An enemy that was only waiting reacts as soon as it sees its target instead of sitting out
    // the timer.
    if (r->targetVisible && r->aiState == LOGIC_AI_FACE) Pend(r, LOGIC_AI_RESET);
    ShootTimer(actor, r);
    const uint32_t s = State(r);
    // Only states already entered can be interrupted by a duck. A shot just pushed by ShootTimer
    // still has its pending bit, so no duck is stacked on top of it.
    if (r->targetLow && !(r->aiState & LOGIC_AI_PENDING) &&
        (s == LOGIC_AI_FACE || s == LOGIC_AI_ADVANCE || s == LOGIC_AI_BACK_OFF ||
         s == LOGIC_AI_HIDE))
        Push(r, LOGIC_AI_DUCK);
    if (Logic_TimerDue(r->tauntTimer))
    {
        Logic_Taunt(r, 0, 0);
        Logic_SetTimer(&r->tauntTimer,
                       Clock() + Draw(Math_Rand() & 0x1FFF, 4096, d->tauntTimerTime));
    }
    const bool moving = Step(r);
    r->idle = moving ? 0 : 1;
    return moving ? 1 : 0;
}

// No progress, or a wall in the way (after a new destination was tried for it).
void NoProgress(LogicRecord* r, bool blocked)
{
    // Half of the blocked cases slide off along the wall angle or its opposite, whichever is
    // within a quarter turn of the yaw. With wall 0 and yaw 6000 the difference exceeds 4095, so
    // 8192 is used; the new goal is 5 to 30 units that way.
    if (blocked && (Logic_GetRandomWord() & 0x1) && r->actor)
    {
        int a = r->blockWallAngle;
        if (std::abs(static_cast<int>(Math_AngleDiff(static_cast<Angle>(a), r->actor->yaw))) > 4095)
            a += 8192;
        float x = r->position[0], z = r->position[2];
        Math_MovePoint2D(&x, &z, static_cast<Angle>(a & MATH_ANGLE_MASK),
                         5.0f + Math_RandFloat(25.0f));
        SetDestination(r, x, z);
        return;
    }
    // Four failures in a row lead to walking away, the fifth to a full reset. An enemy already
    // walking away restarts that state without a push, so the state it will return to stays the
    // original one.
    r->retry += 1;
    if (r->retry < 5)
    {
        if (r->aiState != LOGIC_AI_WALK_AWAY)
            Push(r, LOGIC_AI_WALK_AWAY);
        else
            Pend(r, LOGIC_AI_WALK_AWAY);
    }
    else
        Pend(r, LOGIC_AI_RESET);
}

void Blocked(LogicRecord* r)
{
    Actor* actor = r->actor;
    if (!actor) return;
    const Angle wall = r->blockWallAngle;
    // A yaw within the half circle that starts at the wall angle needs no new goal. With wall
    // 1000, yaw 5000 gives 4000 and returns, while yaw 500 wraps to 15884 and is handled.
    if (((actor->yaw - wall) & 0x3FFF) < 0x2000) return;
    ChoosePoint(r, r->position[0], r->position[2], wall, static_cast<Angle>(wall + 8192), 5.0f,
                20.0f);
    NoProgress(r, true);
}

void Animation(LogicRecord* r)
{
    if (r->aiState != LOGIC_AI_WALK_SHOOT) return;
    const EnemyStatic* d = r->desc;
    const uint32_t m = Logic_GetLastAnimMessage();
    if (m == LOGIC_MSG_ANIM_EVENT || m == LOGIC_MSG_ANIM_EVENT96 || m == LOGIC_MSG_ANIM_LOOPED)
    {
        // Walk and run change to their shooting forms. Any other chor leads to shootChor, which
        // Step does not accept as a moving one unless the kind uses the same number, so the state
        // then ends.
        const int32_t c = r->currentChor;
        const int32_t next = c == d->walkChor ? d->walkShootChor
                                              : (c == d->runChor ? d->runShootChor : d->shootChor);
        if (Logic_SetChor(r, next)) Logic_PopState(r);
    }
    else if (m == LOGIC_MSG_ANIM_ENDED)
        Logic_PopState(r);
}

} // namespace

int Logic_Decide(float confidence, int32_t aggressiveness)
{
    // Aggressiveness is allowed up to 8; the most aggressive reads the last column, not the
    // first.
    const int column = aggressiveness < 0 ? 0 : (aggressiveness > 7 ? 7 : aggressiveness);
    // Confidence is rounded to the nearest row and a value that is not finite counts as 0.
    // Confidence 3.4 with aggressiveness 5 reads row 3, column 5, which is 1: hide.
    const float c = std::isfinite(confidence) ? confidence : 0.0f;
    const int row = static_cast<int>(std::lround(c < 0.0f ? 0.0f : (c > 7.0f ? 7.0f : c))) & 7;
    return kDecide[row][column];
}

uint32_t Logic_Think(Actor* actor, LogicRecord* record, uint32_t event)
{
    // The helpers use desc without testing it, so this check guards them all. Only a tick can
    // return nonzero, meaning that the enemy moves.
    if (!actor || !record || !record->desc) return 0;
    switch (event)
    {
        case LOGIC_EV_TICK:
            return Tick(actor, record);
        case LOGIC_EV_ARRIVED:
        {
            const uint32_t s = record->aiState;
            // Step itself pops this state on arrival; a reset here would lose the saved state.
            if (s == LOGIC_AI_WALK_AWAY) break;
            // These states handle the arrived flag in their own step, so only the failure count is
            // cleared. The compare includes the pending bit, so a state not yet entered falls to
            // the reset.
            if (s == LOGIC_AI_ADVANCE || s == LOGIC_AI_BACK_OFF || s == LOGIC_AI_WALK_SHOOT ||
                s == LOGIC_AI_HIDE)
                record->retry = 0;
            else
                Pend(record, LOGIC_AI_RESET);
            break;
        }
        case LOGIC_EV_NO_PROGRESS:
            NoProgress(record, false);
            break;
        case LOGIC_EV_ANIMATION:
            Animation(record);
            break;
        case LOGIC_EV_BLOCKED:
            Blocked(record);
            break;
        default:
            break;
    }
    return 0;
}
