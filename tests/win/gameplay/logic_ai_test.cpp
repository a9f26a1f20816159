// The enemies' AI in a world built in code: the decision table, damage by hit zone, the
// landing, noticing, the state machine's choices and saved states, blocked moves, hiding at
// HIDE nodes and behind cover.
#include <cmath>
#include <cstring>

#include "local_player.h"
#include "tests/db/world2_env.h"
#include "util/src/res.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/logic_ops.h"
#include "win/src/gameplay/shot.h"
#include "win/src/gameplay/node.h"

namespace
{
Actor* g_player = nullptr;

class LogicAiTest : public WorldEnv
{
  protected:
    void SetUp() override
    {
        WorldEnv::SetUp();
        LogicLink link{};
        Logic_SetLink(&link);
        ModuleDesc desc{};
        ASSERT_EQ(Logic_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Logic_SysStartup(), 0);
        // The level's dust costume is a resource.
        ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        ASSERT_EQ(Logic_SysOpen(), 0);
        savedShot = *Shot_GetLinks();
        // A Shot message here is the shot record itself.
        Shot_GetLinks()->ReadShot = [](const void* m, ShotInfo* out, uint32_t* source)
        {
            *out = *static_cast<const ShotInfo*>(m);
            if (source) *source = 0;
            return 0;
        };
        // Room 0 opens to room 2 through a corridor (room 1) in the middle of its east wall.
        b.AddRoom({{0, 0}, {0, 40}, {40, 40}, {40, 25}, {40, 15}, {40, 0}}, 0, 20);
        b.AddBox(40, 15, 50, 25, 0, 20);
        b.AddRoom({{50, 0}, {50, 15}, {50, 25}, {50, 40}, {90, 40}, {90, 0}}, 0, 20);
        b.Join(0, 3, 1, 0);
        b.Join(1, 2, 2, 1);
        b.Finish();
        Load(b);
        desc_ = *Logic_GetBuiltIn(LOGIC_STATIC_BGY);
        desc_.shootChor = desc_.walkChor = desc_.runChor = desc_.watchChor = desc_.duckChor = -1;
        desc_.walkShootChor = desc_.runShootChor = -1;
        ts.SetTime(10000);
    }
    void TearDown() override
    {
        Node_SysClose();
        Logic_FreeRecord(&record);
        *Shot_GetLinks() = savedShot;
        g_player = nullptr;
        Test_SetLocalActor(nullptr);
        Logic_SysClose();
        Logic_SysShutdown();
        Logic_SysTerminate();
        Logic_SetLink(nullptr);
        WorldEnv::TearDown();
    }
    // The enemy at a spot, active and awake, its target the player.
    Actor* Enemy(int room, float x, float z)
    {
        Actor* a = MakeActor(b.Room(room), x, 0, z, 1.0f, 6.0f);
        a->logicClass = LOGIC_LOGIC | LOGIC_BADGUY;
        record.desc = &desc_;
        Logic_InitRecord(&record);
        record.actor = a;
        record.sector = a->sector;
        record.position[0] = a->x;
        record.position[1] = a->y;
        record.position[2] = a->z;
        record.yaw = a->yaw;
        return a;
    }
    Actor* Player(int room, float x, float z)
    {
        g_player = MakeActor(b.Room(room), x, 0, z, 1.0f, 6.5f);
        g_player->logicClass = LOGIC_PLAYER;
        Test_SetLocalActor(g_player);
        return g_player;
    }
    // One tick of the enemy's logic at `ms`.
    uint32_t Tick(uint32_t ms)
    {
        ts.SetTime(ms);
        CmmWord argv[4] = {CmmEng_Word(record.actor), LOGIC_MSG_TICK, ms, 0};
        return Logic_Dispatch(3, argv, &record);
    }
    // An awake enemy in state `state`, its target seen, the evaluation far off.
    void Awake(uint32_t state)
    {
        record.mode = LOGIC_MODE_ACTIVE;
        record.aiState = state;
        record.target = g_player;
        record.targetVisible = record.targetKnown = 1;
        record.evalTimer = 0x7FFFFFFF;
        record.shootTimer = 0x7FFFFFFF;
        record.tauntTimer = 0x7FFFFFFF;
    }

    RoomBuilder b{3};
    EnemyStatic desc_;
    LogicRecord record{};
    ShotLinks savedShot{};
};

TEST(LogicDecideTest, TheTableChoosesByConfidenceAndAggressiveness)
{
    struct Case
    {
        float confidence;
        int32_t aggressiveness;
        int choice;
    } cases[] = {
        {7.0f, 4, 2}, {0.0f, 4, 4}, {2.0f, 4, 1},  {6.6f, 0, 1},
        {3.4f, 6, 2}, {0.0f, 8, 1}, // the most aggressive reads the last column: hide, not back off
        {7.0f, 8, 2}, {0.0f, 7, 1}, {5.0f, -3, 4}, // below 0 reads the first column
        {NAN, 7, 1},                               // no confidence at all reads row 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(Logic_Decide(c.confidence, c.aggressiveness), c.choice)
            << c.confidence << " / " << c.aggressiveness;
}

TEST_F(LogicAiTest, DamageFollowsTheHitZoneAndDeathComesAtZero)
{
    Actor* a = Enemy(0, 20, 20);
    struct Case
    {
        float lateral, height; // the hit's offsets from the centre line and from the feet
        bool ducking;
        float taken;
    } cases[] = {
        {0.0f, 4.5f, false, 2.0f}, // upper middle: double
        {0.9f, 3.0f, false, 0.5f}, // the edge: half
        {0.6f, 3.0f, false, 1.0f}, // between
        {0.0f, 0.2f, false, 1.0f}, // the legs
        {5.0f, 3.0f, false, 1.0f}, // beyond the body: the clamp
        {0.0f, 4.5f, true, 1.0f},  // ducking halves it
    };
    for (const Case& c : cases)
    {
        record.health = 10.0f;
        record.currentChor = c.ducking ? 5 : 0;
        desc_.duckChor = 5;
        ShotInfo s{};
        s.kind = SHOT_BULLET;
        s.damage = 1.0f;
        s.query.contactA = c.lateral;
        s.query.contactY = c.height;
        EXPECT_EQ(Logic_ApplyShot(&record, &s), 0);
        EXPECT_FLOAT_EQ(10.0f - record.health, c.taken) << c.lateral << ", " << c.height;
    }
    desc_.duckChor = -1;
    record.currentChor = 0;
    // Exactly down to 0 kills; the death chor by where it hit.
    desc_.chestDieChor = 4;
    desc_.legDieChor = 6;
    record.health = 2.0f;
    ShotInfo s{};
    s.kind = SHOT_BULLET;
    s.damage = 1.0f;
    s.query.contactY = 4.5f;
    EXPECT_EQ(Logic_ApplyShot(&record, &s), 4);
    record.health = 0.5f;
    s.query.contactY = 0.2f;
    s.damage = 0.5f;
    EXPECT_EQ(Logic_ApplyShot(&record, &s), 6) << "a leg hit";
    // A shot that leaves 0.5 wounds: death is at 0, not below 1.
    record.health = 1.0f;
    s.damage = 0.5f;
    EXPECT_EQ(Logic_ApplyShot(&record, &s), 0);
    EXPECT_FLOAT_EQ(record.health, 0.5f);
    // A body without width or height: no NaN, a hit in the middle.
    a->radius = 0.0f;
    a->height = 0.0f;
    record.health = 10.0f;
    s.damage = 1.0f;
    s.query.contactA = 0.3f;
    s.query.contactY = 0.0f;
    EXPECT_EQ(Logic_ApplyShot(&record, &s), 0);
    EXPECT_TRUE(std::isfinite(record.health));
    EXPECT_FLOAT_EQ(record.health, 8.0f);
}

TEST_F(LogicAiTest, KnockBackReplacesTheVelocityAndAKillAddsItTwice)
{
    Enemy(0, 20, 20);
    ShotInfo s{};
    s.kind = SHOT_BULLET;
    s.damage = 1.0f;
    s.mass = 1.0f;
    s.rate = 30.0f;
    s.yaw = 4096; // east
    s.query.contactY = 3.0f;
    record.health = 10.0f;
    record.velocity[0] = -7.0f;
    record.velocity[2] = 3.0f;
    Logic_ApplyShot(&record, &s);
    const float push = 1.0f * 30.0f / 150.0f * 5.0f;
    EXPECT_NEAR(record.velocity[0], push, 1e-4);
    EXPECT_NEAR(record.velocity[2], 0.0f, 1e-4);
    record.health = 0.5f;
    EXPECT_NE(Logic_ApplyShot(&record, &s), 0);
    EXPECT_NEAR(record.velocity[0], 2.0f * push, 1e-4);
}

TEST_F(LogicAiTest, AHardLandingCostsHealthAndADeadlyFloorKills)
{
    Enemy(0, 20, 20);
    record.health = 5.0f;
    record.velocity[1] = -60.0f;
    record.position[1] = 0.5f;
    EXPECT_EQ(logic_Steer(&record), 0u);
    EXPECT_NEAR(record.health, 5.0f - 60.0f * 0.02f, 1e-3);
    EXPECT_EQ(record.velocity[1], 0.0f);
    EXPECT_EQ(record.reactionRequest, 1) << "still falling faster than 25";
    // A slow landing is free.
    record.health = 5.0f;
    record.reactionRequest = 0;
    record.velocity[1] = -20.0f;
    record.position[1] = 0.5f;
    logic_Steer(&record);
    EXPECT_EQ(record.health, 5.0f);
    EXPECT_EQ(record.reactionRequest, 0);
    b.Room(0)->flags |= 1u << 20;
    record.position[1] = 0.0f;
    logic_Steer(&record);
    EXPECT_LE(record.health, 0.0f);
}

TEST_F(LogicAiTest, WithoutTheFieldOfViewAnEnemyNoticesAtAnyAngleButNeedsSight)
{
    Actor* a = Enemy(0, 20, 20);
    a->yaw = 0; // north, the player south of it
    Player(0, 20, 5);
    record.target = g_player;
    Logic_UpdateTarget(&record);
    EXPECT_EQ(record.targetVisible, 0) << "behind it, with the field of view";
    record.useFOV = 0;
    Logic_UpdateTarget(&record);
    EXPECT_EQ(record.targetVisible, 1);
    EXPECT_EQ(record.targetKnown, 1);
    // Behind a wall: the player in the far room's corner.
    Actor_SetPosition(g_player, 85, 0, 38, b.Room(2));
    record.targetVisible = 0;
    Logic_UpdateTarget(&record);
    EXPECT_EQ(record.targetVisible, 0);
}

TEST_F(LogicAiTest, TheChoiceFollowsConfidenceThroughResetAndChoose)
{
    struct Case
    {
        float confidence;
        int32_t aggressiveness;
        uint32_t state;
    } cases[] = {
        {7.0f, 4, LOGIC_AI_ADVANCE},
        {0.0f, 4, LOGIC_AI_BACK_OFF},
        {2.0f, 4, LOGIC_AI_HIDE},
    };
    uint32_t now = 10000;
    for (const Case& c : cases)
    {
        Enemy(0, 20, 20);
        Player(0, 5, 35);
        desc_.aggressiveness = c.aggressiveness;
        desc_.confidence = 0.0f;
        Awake(LOGIC_AI_FACE);
        record.confidence = c.confidence;
        record.stateTimer = 0;
        Tick(now += 50); // the target in sight ends the facing: reset, then choose
        EXPECT_EQ(record.aiState, LOGIC_AI_PENDING | LOGIC_AI_CHOOSE);
        Tick(now += 50);
        EXPECT_EQ(record.aiState, LOGIC_AI_PENDING | c.state) << c.confidence;
        Logic_FreeRecord(&record);
    }
}

TEST_F(LogicAiTest, AShotCountOfZeroPopsAtOnceAndADuckReturnsToTheSavedState)
{
    Enemy(0, 20, 20);
    Player(0, 5, 35);
    desc_.shootChor = 2;
    Awake(LOGIC_AI_ADVANCE);
    record.baseMode = 2;
    Logic_PushState(&record);
    record.aiState = LOGIC_AI_PENDING | LOGIC_AI_SHOOT;
    Tick(10050);
    EXPECT_EQ(record.aiState, LOGIC_AI_ADVANCE) << "popped without shooting";
    EXPECT_EQ(Logic_StackDepth(&record), 0);
    // A duck with target-low clear pops back at its first step.
    record.baseMode = 0;
    record.aiState = LOGIC_AI_FACE;
    record.stateTimer = 0x7FFFFFFF;
    record.targetVisible = 0;
    record.targetLow = 1;
    Tick(10100);
    EXPECT_EQ(record.aiState, LOGIC_AI_DUCK);
    EXPECT_EQ(Logic_StackDepth(&record), 1);
    record.targetLow = 0;
    Tick(10150);
    EXPECT_EQ(record.aiState, LOGIC_AI_FACE) << "the saved face state again";
    EXPECT_EQ(Logic_StackDepth(&record), 0);
}

TEST_F(LogicAiTest, FiveBlockedMovesInARowResetAndChooseAgain)
{
    Actor* a = Enemy(0, 20, 20);
    Player(0, 5, 35);
    Awake(LOGIC_AI_ADVANCE);
    for (int i = 1; i <= 4; ++i)
    {
        Logic_Think(a, &record, LOGIC_EV_NO_PROGRESS);
        EXPECT_EQ(record.aiState, LOGIC_AI_PENDING | LOGIC_AI_WALK_AWAY) << i;
        record.aiState = LOGIC_AI_WALK_AWAY;
    }
    EXPECT_EQ(Logic_StackDepth(&record), 1) << "the walk away does not push itself again";
    Logic_Think(a, &record, LOGIC_EV_NO_PROGRESS);
    EXPECT_EQ(record.aiState, LOGIC_AI_PENDING7);
    Tick(10050);
    EXPECT_EQ(Logic_StackDepth(&record), 0);
    EXPECT_EQ(record.retry, 0);
}

TEST_F(LogicAiTest, WithTheLocalPlayerDeadTheShootTimerWaitsTwoMinutes)
{
    Enemy(0, 20, 20);
    Player(0, 5, 35);
    Awake(LOGIC_AI_FACE);
    record.stateTimer = 0x7FFFFFFF;
    record.shootTimer = 0;
    g_player->flags |= ACTOR_DEAD;
    Tick(10050);
    EXPECT_EQ(record.shootTimer, 10050u + 120000u);
}

TEST_F(LogicAiTest, AStackFullOfCopiesEndsInAReset)
{
    Enemy(0, 20, 20);
    Player(0, 5, 35);
    Awake(LOGIC_AI_FACE);
    for (int i = 0; i < LOGIC_STACK_LIMIT; ++i) Logic_PushState(&record);
    record.aiState = LOGIC_AI_FACE;
    record.targetLow = 1;
    record.targetVisible = 0;
    record.stateTimer = 0x7FFFFFFF;
    Tick(10050); // a duck push onto 20 copies keeps the reset, which empties the stack
    EXPECT_EQ(record.aiState, LOGIC_AI_PENDING | LOGIC_AI_CHOOSE);
    EXPECT_EQ(Logic_StackDepth(&record), 0);
}

TEST_F(LogicAiTest, PointsInAnArcLieBetweenTheAnglesAndDistances)
{
    for (int i = 0; i < 50; ++i)
    {
        const LogicPoint p = Logic_PickPointInArc({10.0f, 20.0f, 4096, 0, 5.0f, 15.0f});
        EXPECT_LE(p.angle, 4096);
        const float d = std::sqrt((p.x - 10.0f) * (p.x - 10.0f) + (p.z - 20.0f) * (p.z - 20.0f));
        EXPECT_GE(d, 5.0f - 1e-3f);
        EXPECT_LE(d, 15.0f + 1e-3f);
        EXPECT_GE(p.x, 10.0f - 1e-3f) << "north to east";
        EXPECT_GE(p.z, 20.0f - 1e-3f);
    }
}

TEST_F(LogicAiTest, TheHideNodeIsTheBestOneTheTargetCannotSee)
{
    Enemy(1, 48, 18);
    Player(0, 5, 35);
    record.target = g_player;
    AINode* open = Node_AddPermanent(b.Room(0), 10, 0, 10);
    open->type = 2;
    AINode* nav = Node_AddPermanent(b.Room(2), 52, 0, 20);
    nav->type = 3; // not a HIDE node
    AINode* hidden = Node_AddPermanent(b.Room(2), 60, 0, 35);
    hidden->type = 2;
    const LogicNode* n = logic_FindHideNode(&record);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->position[0], 60.0f);
    EXPECT_EQ(n->words[0], Node_GetRef(hidden));
    // Through the state machine: a timid enemy hides there.
    desc_.aggressiveness = 4;
    Awake(LOGIC_AI_PENDING | LOGIC_AI_HIDE);
    record.confidence = 2.0f;
    Tick(10050);
    EXPECT_EQ(record.aiState, LOGIC_AI_HIDE);
    EXPECT_EQ(record.nodeRef, 3);
    EXPECT_EQ(record.moveDest[0], 60.0f);
    EXPECT_EQ(record.moveDest[2], 35.0f);
    EXPECT_EQ(hidden->timeStamp, 10050u) << "the node remembers its use";
    // With the hidden node just used, the open one is not chosen either: nothing.
    hidden->type = 0;
    EXPECT_EQ(logic_FindHideNode(&record), nullptr);
}

TEST_F(LogicAiTest, ACoverSpotIsOutOfTheTargetsSight)
{
    Enemy(1, 45, 20);
    Player(0, 5, 20);
    record.target = g_player;
    int found = 0;
    for (int i = 0; i < 20; ++i)
    {
        float x = 0, z = 0;
        if (!logic_FindCoverSpot(&record, &x, &z)) continue;
        ++found;
        Sector* s = x >= 50 ? b.Room(2) : (x >= 40 ? b.Room(1) : b.Room(0));
        EXPECT_EQ(Collide_LineOfSight(g_player->sector, s, 5, 5.5f, 20, x, 3.0f, z), 0)
            << x << ", " << z;
    }
    EXPECT_GT(found, 0);
}
} // namespace

namespace
{
TEST_F(LogicAiTest, BehindLowCoverTheEnemyDucksAndComesUpWhenTheTargetStandsClear)
{
    // The corridor's floor becomes a sill three units high between the enemy and the player.
    b.Room(1)->floorY = 3.0f;
    for (int i = 0; i < 3; ++i) b.Room(i)->ambient = 31;
    b.Finish();
    Actor* a = Enemy(0, 39, 20);
    a->yaw = 4096; // east, toward the player
    Player(2, 60, 20);
    Awake(LOGIC_AI_ADVANCE);
    record.targetVisible = 0;
    record.evalTimer = 0;
    Tick(10050);
    EXPECT_EQ(record.targetVisible, 1) << "its eyes see over the sill";
    EXPECT_EQ(record.targetLow, 1) << "its body is covered";
    EXPECT_EQ(record.aiState, LOGIC_AI_DUCK);
    EXPECT_EQ(Logic_StackDepth(&record), 1);
    // The player steps up close to the sill: nothing covers the enemy any more.
    Actor_SetPosition(g_player, 41, 3, 20, b.Room(1));
    record.evalTimer = 0;
    Tick(10100);
    EXPECT_EQ(record.targetLow, 0);
    EXPECT_EQ(record.aiState, LOGIC_AI_ADVANCE) << "the saved advance again";
    EXPECT_EQ(Logic_StackDepth(&record), 0);
}
} // namespace

namespace
{
TEST_F(LogicAiTest, AThrowIsAimedOnlyBetweenItsLimits)
{
    Enemy(0, 5, 20);
    Player(0, 30, 20);
    record.target = g_player;
    Angle yaw = 0, pitch = 0;
    EXPECT_EQ(logic_AimThrow(&record, &yaw, &pitch), 0) << "nothing to throw";
    snprintf(desc_.throwItem, sizeof desc_.throwItem, "pknife.itm");
    desc_.throwMin = 5.0f;
    desc_.throwMax = 30.0f;
    desc_.throwVelocity = 40.0f;
    ASSERT_EQ(logic_AimThrow(&record, &yaw, &pitch), 1);
    EXPECT_LT(std::abs(int(Math_AngleDiff(yaw, 4096))), 50) << "east, at the target";
    desc_.throwMax = 20.0f;
    EXPECT_EQ(logic_AimThrow(&record, &yaw, &pitch), 0) << "beyond THROW_MAX";
    desc_.throwMax = 30.0f;
    desc_.throwMin = 25.0f;
    EXPECT_EQ(logic_AimThrow(&record, &yaw, &pitch), 0) << "within THROW_MIN";
}
} // namespace

namespace
{
TEST_F(LogicAiTest, ADeletedTargetIsLetGoByEveryEnemyThatHuntsIt)
{
    Actor* a = Enemy(0, 20, 20);
    a->logicData = reinterpret_cast<uintptr_t>(&record);
    Player(0, 5, 35);
    Awake(LOGIC_AI_ADVANCE);
    Logic_PushState(&record); // a saved copy names it too
    Actor_Delete(g_player);
    g_player = nullptr;
    EXPECT_EQ(record.target, nullptr);
    EXPECT_EQ(record.stack->target, nullptr);
    EXPECT_EQ(record.mode, LOGIC_MODE_PENDING | LOGIC_MODE_IDLE);
    a->logicData = 0;
}
} // namespace
