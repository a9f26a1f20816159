// The hall's enemy fights through the shell itself, on the fake clock: it wakes when the player
// steps into its sight and faces him, chooses by its confidence, advances, shoots on its kind's
// timer and hurts him, warns a neighbour that then wakes, dies from the player's shots into a
// corpse, and a game saved mid-fight comes back with the enemy in the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host_clock.h"
#include "shell_demo_fixture.h"
#include "util/src/graph.h"
#include "util/src/shellstate.h"
#include "win/src/content/trigger.h"
#include "win/src/multiplayer/router.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/logic_ops.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/gameplay/node.h"
#include "win/src/gameplay/shot.h"
#include "win/src/gameplay/weapon.h"

namespace
{
namespace fs = std::filesystem;
typedef std::vector<uint8_t> Bytes;

class AiDemoTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = TestFolder("ai-demo");
        ASSERT_NO_FATAL_FAILURE(shelldemo::StartProgram(dir));
        Weapon_RegisterHandlers();
        Shot_RegisterDispatchers();
        FX_RegisterLogics();
        // The platform's clock stands still between passes too: the world database stamps each
        // freed object number with it, and a restore hands out numbers by those stamps, so a
        // real clock would let the machine's speed choose the restored actors' numbers.
        Host_UseFakeClock(true);
        Host_SetFakeTime(100000);
        Services_PauseClock(1);
        now = 100000;
        Services_SetClock(now);
        Main_ResetGameSession();
        Router_NetSessionStart();
        Server_Activate("LOCAL");
        ASSERT_EQ(Main_BeginGame(nullptr), 0);
        snprintf(LevelName, sizeof(LevelName), "demo.lvt");
        ASSERT_EQ(Main_StartLevel("demo", 1), 0);
        GameType = 3;
        Main_SetScenario(5);
        GameState = 1;
        for (int i = 0; i < 20 && !(Player() && Player()->actor); ++i) Pass();
        ASSERT_NE(Player(), nullptr);
        ASSERT_NE(Player()->actor, nullptr);
        enemy = Actor_FindByAcadId(6);
        ASSERT_NE(enemy, nullptr);
        record = reinterpret_cast<LogicRecord*>(enemy->logicData);
        ASSERT_NE(record, nullptr);
        // These tests follow the hall enemy's fight alone: the hall's second enemy goes.
        if (Actor* other = Actor_FindByAcadId(22)) Actor_Delete(other);
        // The player ignores shots for two seconds of the platform's clock after the level's
        // start; these tests run on the game's clock alone, so that wait is over at once.
        Player_GetLink()->startDelayOver = []() { return 1; };
    }
    void TearDown() override
    {
        Main_CloseGame();
        Host_UseFakeClock(false);
        Host_RegSetStorePath(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static PlayerRecord* Player() { return static_cast<PlayerRecord*>(LocalPlayer); }
    void Pass()
    {
        now += 33;
        Host_AdvanceFakeTime(33);
        Services_SetClock(now);
        Actor_SetFrameTime(0.033f);
        Task_Process();
        main_CorePass();
    }
    // Passes until `done` holds, at most `limit`; whether it came.
    template <typename F> bool PassUntil(F done, int limit)
    {
        for (int i = 0; i < limit; ++i)
        {
            if (done()) return true;
            Pass();
        }
        return done();
    }
    static Sector* ById(uint32_t id)
    {
        const SectorArray a = Level_GetSectorArray(reinterpret_cast<ResHandle>(LoadedLevel));
        return Sector_FindById(&a, id);
    }
    Actor* Stand(uint32_t sector, float x, float z, Angle yaw)
    {
        Actor* a = Player()->actor;
        Actor_SetPosition(a, x, ById(sector)->floorY, z, ById(sector));
        a->lastFloor = ById(sector)->floorY;
        a->yaw = yaw;
        a->velX = a->velY = a->velZ = 0.0f;
        return a;
    }
    // A hit-scan from the player's eyes straight at the enemy.
    void ShootEnemy(float damage)
    {
        Actor* p = Player()->actor;
        ShotInfo s{};
        s.kind = SHOT_HITSCAN;
        s.damage = damage;
        s.mass = 1.0f;
        s.rate = 2.0f;
        s.reach = 200.0f;
        s.x = p->x;
        s.y = enemy->y + enemy->height * 0.6f;
        s.z = p->z;
        s.yaw = Logic_AngleToActor(p, enemy);
        s.sector = p->sector;
        s.shooter = p;
        Shot_Fire(&s, nullptr, 1);
    }
    std::string SaveSlot(uint32_t slot)
    {
        char path[MAIN_NAME_FIELD];
        Main_MakeSlotName(slot, path, sizeof(path));
        GraphBitmap thumb{};
        EXPECT_EQ(Graph_CreateBitmap(4, 3, &thumb), 0);
        EXPECT_EQ(Main_SaveGame(path, "fight", &thumb), 0);
        return path;
    }
    static Bytes Load(std::string path)
    {
        for (char& c : path)
            if (c == '\\') c = '/';
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    float DistanceToPlayer() const
    {
        const Actor* p = Player()->actor;
        return std::hypot(enemy->x - p->x, enemy->z - p->z);
    }

    fs::path dir;
    uint32_t now = 0;
    Actor* enemy = nullptr;
    LogicRecord* record = nullptr;
};

TEST_F(AiDemoTest, TheEnemyWakesFacesAdvancesAndShootsOnItsTimerUntilThePlayerIsHurt)
{
    // Out of its sight in the start room it sleeps.
    for (int i = 0; i < 30; ++i) Pass();
    EXPECT_EQ(record->mode, LOGIC_MODE_IDLE);
    record->desc->aggressiveness = 7;
    // A steady hand: every shot that leaves goes where it is aimed, so the test does not hang
    // on the draws of the aim errors.
    record->desc->moveInaccuracy = record->desc->weaponInaccuracy = 0.0f;
    record->desc->panicInaccuracy = 0.0f;
    // In the hall before it, it wakes and turns to him.
    Actor* player = Stand(3, 20, 48, 0);
    ASSERT_TRUE(PassUntil([&] { return record->mode == LOGIC_MODE_ACTIVE; }, 120));
    EXPECT_EQ(record->target, player);
    ASSERT_TRUE(PassUntil([&] { return record->aiState == LOGIC_AI_ADVANCE; }, 60))
        << "the most aggressive advances even after the first sighting's fright";
    const int turn = std::abs(int(Math_AngleDiff(enemy->yaw, Logic_AngleToActor(enemy, player))));
    EXPECT_LT(turn, 2048) << "it faces him";
    const float start = DistanceToPlayer();
    const uint32_t due = record->shootTimer;
    const float health = Player()->health;
    // It comes closer and shoots: no shot before its timer, each new timer within its range.
    bool closer = false, shot = false;
    int deepest = 0;
    uint32_t lastTimer = due;
    for (int i = 0; i < 900 && !(shot && closer); ++i)
    {
        Pass();
        closer = closer || DistanceToPlayer() < start - 2.0f;
        if (record->shootTimer != lastTimer)
        {
            EXPECT_GE(now, lastTimer) << "the timer moved only once due";
            EXPECT_LE(record->shootTimer, now + record->desc->shootTimerTime + 1024);
            lastTimer = record->shootTimer;
        }
        shot = Player()->health < health;
        deepest = std::max(deepest, Logic_StackDepth(record));
    }
    EXPECT_TRUE(closer);
    EXPECT_TRUE(shot) << "the enemy's pistol hurt him";
    EXPECT_GE(deepest, 1) << "shooting pushed the advance";
    // The burst ends and the saved advance comes back off the stack.
    ASSERT_TRUE(PassUntil(
        [&]
        {
            return Logic_StackDepth(record) == 0 &&
                   (record->aiState & ~LOGIC_AI_PENDING) != LOGIC_AI_SHOOT;
        },
        300));
}

TEST_F(AiDemoTest, ConfidenceAndAggressivenessChooseAdvanceBackOffOrHide)
{
    Stand(3, 20, 48, 0);
    ASSERT_TRUE(PassUntil([&] { return record->mode == LOGIC_MODE_ACTIVE; }, 120));
    record->desc->confidence = 0.0f;
    record->checkLowCover = 0; // no duck in between
    // A table over confidence and aggressiveness: the choice, and the state it leads to at
    // the next tick (a hide without a covered spot backs off instead).
    struct Case
    {
        float confidence;
        int32_t aggressiveness;
        uint32_t state, otherwise;
    } cases[] = {
        {7.0f, 4, LOGIC_AI_ADVANCE, LOGIC_AI_ADVANCE},
        {0.0f, 4, LOGIC_AI_BACK_OFF, LOGIC_AI_BACK_OFF},
        {0.0f, 7, LOGIC_AI_HIDE, LOGIC_AI_PENDING | LOGIC_AI_BACK_OFF},
        {2.0f, 4, LOGIC_AI_HIDE, LOGIC_AI_PENDING | LOGIC_AI_BACK_OFF},
        {3.0f, 8, LOGIC_AI_ADVANCE, LOGIC_AI_ADVANCE},
    };
    for (const Case& c : cases)
    {
        record->desc->aggressiveness = c.aggressiveness;
        Logic_FreeStack(record);
        record->aiState = LOGIC_AI_PENDING | LOGIC_AI_CHOOSE;
        record->confidence = c.confidence;
        record->shootTimer = now + 100000;
        record->tauntTimer = now + 100000;
        record->targetLow = 0;
        enemy->timer = 0;
        ASSERT_TRUE(
            PassUntil([&] { return record->aiState != (LOGIC_AI_PENDING | LOGIC_AI_CHOOSE); }, 20));
        enemy->timer = 0;
        ASSERT_TRUE(PassUntil(
            [&]
            { return (record->aiState & LOGIC_AI_PENDING) == 0 || record->aiState == c.otherwise; },
            20));
        EXPECT_TRUE(record->aiState == c.state || record->aiState == c.otherwise)
            << c.confidence << " / " << c.aggressiveness << " gave " << std::hex << record->aiState;
    }
}

TEST_F(AiDemoTest, UnsureOfItselfTheEnemyRunsToTheCoverNodeThePlayerCannotSee)
{
    // The hall's cover nodes as the level made them, and the start room's.
    std::vector<AINode*> hides;
    for (AINode* n = Node_First(); n; n = Node_Next(n))
        if (n->type == NODE_TYPE_HIDE) hides.push_back(n);
    ASSERT_EQ(hides.size(), 3u);
    auto nodeAt = [&](float x, float z) -> AINode*
    {
        for (AINode* n : hides)
            if (n->x == x && n->z == z) return n;
        return nullptr;
    };
    AINode* crate = nodeAt(29, 80);
    ASSERT_NE(crate, nullptr);
    // The switch opens the door; from the start room's east side the player sees the enemy
    // through it, while the wall east of the door hides the cover beside the hall's crate.
    DB_PostEvent(&ById(1)->paWalls[3], nullptr, MSG_TRIGGER, 16, 0, 0);
    ASSERT_TRUE(PassUntil([&] { return ById(2)->ceilingY >= 15.0f; }, 200));
    Actor* player = Stand(1, 28, 5, 0);
    ASSERT_TRUE(PassUntil([&] { return record->mode == LOGIC_MODE_ACTIVE; }, 120));
    ASSERT_EQ(record->target, player);
    ASSERT_TRUE(PassUntil([&] { return record->targetVisible != 0; }, 60));
    // Frightened and aggressive: the decision table's hide.
    record->desc->confidence = 0.0f;
    record->desc->aggressiveness = 7;
    record->checkLowCover = 0;
    Logic_FreeStack(record);
    record->confidence = 0.0f;
    record->shootTimer = record->tauntTimer = now + 100000;
    record->aiState = LOGIC_AI_PENDING | LOGIC_AI_CHOOSE;
    enemy->timer = 0;
    ASSERT_TRUE(PassUntil([&] { return record->aiState == LOGIC_AI_HIDE; }, 30))
        << std::hex << record->aiState;
    EXPECT_EQ(uint32_t(record->nodeRef), Node_GetRef(crate)) << "the nearest hidden cover";
    EXPECT_FLOAT_EQ(record->moveDest[0], crate->x);
    EXPECT_FLOAT_EQ(record->moveDest[2], crate->z);
    EXPECT_NE(crate->timeStamp, 0u) << "the node remembers it was taken";
    EXPECT_EQ(record->moveMode, LOGIC_MOVE_RUN) << "a run to a place more than ten units off";
    // It runs there, and once there turns to face the player again.
    ASSERT_TRUE(PassUntil(
        [&] { return record->arrived || (record->aiState & ~LOGIC_AI_PENDING) != LOGIC_AI_HIDE; },
        300));
    EXPECT_LT(std::hypot(enemy->x - crate->x, enemy->z - crate->z), 1.0f);
    ASSERT_TRUE(PassUntil([&] { return record->aiState == LOGIC_AI_FACE; }, 30))
        << std::hex << record->aiState;
}

TEST_F(AiDemoTest, AWokenEnemyWarnsANeighbourThatThenWakes)
{
    // A second one of the kind behind the first, looking away from the door.
    const float at[3] = {10.0f, 0.0f, 80.0f};
    Actor* second = Misc_CreateActorFromItem("bgy1.itm", ById(3), at, MISC_KIND_SPRITE, 0, 0);
    ASSERT_NE(second, nullptr);
    second->yaw = 0;
    auto* other = reinterpret_cast<LogicRecord*>(second->logicData);
    ASSERT_NE(other, nullptr);
    for (int i = 0; i < 10; ++i) Pass();
    EXPECT_EQ(other->mode, LOGIC_MODE_IDLE);
    Actor* player = Stand(3, 20, 48, 0);
    ASSERT_TRUE(PassUntil([&] { return record->mode == LOGIC_MODE_ACTIVE; }, 120));
    EXPECT_EQ(other->target, player) << "the alert handed over the target";
    ASSERT_TRUE(PassUntil([&] { return other->mode == LOGIC_MODE_ACTIVE; }, 200));
}

// The status lines of the log that report the player's hits.
std::vector<std::string> hitLines;
SysLogFunc keptStatus = nullptr;
int NoteHits(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (strstr(line, "Hit on enemy")) hitLines.push_back(line);
    return keptStatus("%s", line);
}

TEST_F(AiDemoTest, ThePlayersShotsKillTheEnemyIntoACorpse)
{
    Stand(3, 20, 56, 0);
    const float killed = Logic_GetEnemyKilled();
    ASSERT_TRUE(PassUntil([&] { return record->mode == LOGIC_MODE_ACTIVE; }, 120));
    const int32_t wounds = LevelStats[10], kills = LevelStats[2];
    hitLines.clear();
    keptStatus = pServices->LogStatus;
    pServices->LogStatus = NoteHits;
    // Wounded first: it stays, hurt.
    ShootEnemy(0.25f);
    Pass();
    Pass();
    EXPECT_EQ(LevelStats[10], wounds + 1) << "a wounding hit counted";
    ASSERT_EQ(hitLines.size(), 1u);
    EXPECT_EQ(hitLines[0], std::string("Hit on enemy <") + record->desc->name + ">: wounded\n");
    ASSERT_NE(Actor_FindByAcadId(6), nullptr);
    EXPECT_LT(record->health, 2.0f);
    EXPECT_GT(record->health, 0.0f);
    for (int i = 0; i < 10 && record->mode != LOGIC_MODE_DYING; ++i)
    {
        ShootEnemy(1.0f);
        Pass();
        Pass();
    }
    ASSERT_EQ(record->mode, LOGIC_MODE_DYING);
    pServices->LogStatus = keptStatus;
    ASSERT_GE(hitLines.size(), 2u);
    EXPECT_NE(hitLines.back().find(">: killed\n"), std::string::npos) << hitLines.back();
    // It falls, comes to rest and lies as a corpse; its actor is gone.
    ASSERT_TRUE(PassUntil([&] { return Actor_FindByAcadId(6) == nullptr; }, 400));
    EXPECT_FLOAT_EQ(Logic_GetEnemyKilled(), killed + 1.0f);
    EXPECT_EQ(LevelStats[2], kills + 1) << "the killing hit counted";
    bool corpse = false;
    for (int s = 0; s < MISC_CORPSE_SLOTS; ++s) corpse = corpse || Misc_GetCorpse(s) != nullptr;
    EXPECT_TRUE(corpse);
}

TEST_F(AiDemoTest, AllEnemiesShareOneShotClockAndACivilianShootsBack)
{
    const float at[3] = {10.0f, 0.0f, 80.0f};
    Actor* second = Misc_CreateActorFromItem("bgy1.itm", ById(3), at, MISC_KIND_SPRITE, 0, 0);
    ASSERT_NE(second, nullptr);
    auto* other = reinterpret_cast<LogicRecord*>(second->logicData);
    Actor* player = Stand(3, 20, 56, 0);
    ASSERT_TRUE(PassUntil([&] { return record->mode == LOGIC_MODE_ACTIVE; }, 120));
    record->shootTimer = other->shootTimer = now + 100000;
    other->target = player;
    Pass();
    // In the same 50 ms only the first shot leaves.
    EXPECT_EQ(logic_FireWeapon(record), 1);
    EXPECT_EQ(logic_FireWeapon(other), 0);
    for (int i = 0; i < 3; ++i)
    {
        enemy->timer = 0; // a tick moves the logic clock on
        Pass();
    }
    EXPECT_EQ(logic_FireWeapon(other), 1);
    // A civilian shot by the player shoots back: a Shot of damage 1.0 from it to him.
    for (int i = 0; i < 10; ++i) Pass();
    enemy->logicClass |= LOGIC_CIVILIAN;
    record->health = 100.0f;
    static std::vector<std::pair<uint32_t, float>> posts;
    static ShotLinks kept;
    posts.clear();
    kept = *Shot_GetLinks();
    Shot_GetLinks()->PostShot = [](uint32_t target, uint32_t source, const ShotInfo* shot)
    {
        posts.push_back({target, shot->damage});
        kept.PostShot(target, source, shot);
    };
    const float health = Player()->health;
    ShootEnemy(0.25f);
    ASSERT_TRUE(PassUntil([&] { return posts.size() >= 2; }, 10));
    *Shot_GetLinks() = kept;
    EXPECT_EQ(posts[0].first, enemy->nid);
    EXPECT_EQ(posts[1].first, player->nid);
    EXPECT_FLOAT_EQ(posts[1].second, 1.0f);
    EXPECT_TRUE(PassUntil([&] { return Player()->health < health; }, 10)) << "it hurt him";
}

TEST_F(AiDemoTest, AGameSavedMidFightComesBackWithTheEnemyInTheSameState)
{
    Stand(3, 20, 48, 0);
    ASSERT_TRUE(PassUntil([&] { return record->mode == LOGIC_MODE_ACTIVE; }, 120));
    record->shootTimer = now + 60000; // the player stays unhurt: only the enemy's side is looked at
    ASSERT_TRUE(PassUntil(
        [&] { return Logic_StackDepth(record) > 0 || record->aiState == LOGIC_AI_ADVANCE; }, 300));
    const uint32_t mode = record->mode, state = record->aiState;
    const int depth = Logic_StackDepth(record);
    const float health = record->health, x = enemy->x, z = enemy->z;
    auto restore = [&](const std::string& slot)
    {
        Main_UnloadLevel();
        ASSERT_EQ(Main_RequestRestore(slot.c_str()), 0);
        main_CorePass();
        ASSERT_NE(LoadedLevel, nullptr);
        enemy = Actor_FindByAcadId(6);
        ASSERT_NE(enemy, nullptr);
        record = reinterpret_cast<LogicRecord*>(enemy->logicData);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->mode, mode);
        EXPECT_EQ(record->aiState, state);
        EXPECT_EQ(Logic_StackDepth(record), depth);
        EXPECT_FLOAT_EQ(record->health, health);
        EXPECT_FLOAT_EQ(enemy->x, x);
        EXPECT_FLOAT_EQ(enemy->z, z);
        EXPECT_EQ(record->target, Player()->actor);
    };
    ASSERT_NO_FATAL_FAILURE(restore(SaveSlot(1)));
    // Saved again from the restored game, and that restored once more: the same bytes. (The
    // first save's ground items settle by a hundredth on their first restore, which is theirs.)
    const std::string slot = SaveSlot(2);
    const Bytes saved = Load(slot);
    ASSERT_GT(saved.size(), 100u);
    ASSERT_NO_FATAL_FAILURE(restore(slot));
    EXPECT_EQ(Load(SaveSlot(3)), saved);
    // And it fights on.
    ASSERT_TRUE(
        PassUntil([&] { return record->aiState != state || enemy->x != x || enemy->z != z; }, 300));
}
} // namespace

namespace
{
TEST_F(AiDemoTest, AShowdownEndsWithItsResultKept)
{
    LogicLink* link = Logic_GetLink();
    ASSERT_NE(link->showdownTexts, nullptr);
    ASSERT_NE(Trigger_GetLinks()->requestEndLevel, nullptr);
    link->showdownTexts(5, 1);
    EXPECT_EQ(ShowdownResult, 1u) << "a clean kill";
    link->showdownTexts(0, 0);
    EXPECT_EQ(ShowdownResult, 2u);
}
} // namespace
