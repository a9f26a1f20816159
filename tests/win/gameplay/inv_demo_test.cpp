// The inventory in the demo level from the archive, with its script and its placed objects: the
// key, the ammunition and the health picked up, the vault's door refusing without the key and
// opening with it, and a saved game brought back byte-exactly after the level was closed.
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/levelline.h"
#include "db/src/physics.h"
#include "db/src/collide.h"
#include "db/src/wall.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "host/host_registry.h"
#include "demo_fixture.h"
#include "sound_ear.h"
#include "test_modules.h"
#include "test_services.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "util/src/tokenize.h"
#include "win/src/content/atx.h"
#include "win/src/content/elevator.h"
#include "win/src/content/inf.h"
#include "win/src/gameplay/inv.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/content/obj3do.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/gameplay/player_save.h"
#include "win/src/content/texture.h"
#include "win/src/content/trigger.h"
#include "win/src/content/wax.h"

namespace
{
struct Seen
{
    ResHandle level = 0, objects = 0;
    std::vector<StartPosition> starts;
    PlayerRecord* local = nullptr;
    std::vector<int32_t> infos; // the message lines posted, by number
};
PlayerControl g_in[PLAYER_CONTROLS];
Seen seen;

std::vector<uint8_t> g_bytes;
size_t g_at = 0;
int Write(const void* d, uint32_t n)
{
    auto* p = static_cast<const uint8_t*>(d);
    g_bytes.insert(g_bytes.end(), p, p + n);
    return 0;
}
int Read(void* d, uint32_t n)
{
    if (g_at + n > g_bytes.size()) return 1;
    memcpy(d, g_bytes.data() + g_at, n);
    g_at += n;
    return 0;
}

class InvDemoTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(12288, 16384);
        ModuleDesc d{};
        ASSERT_NO_FATAL_FAILURE(demotest::StartDemoWorld(ts, true));
        ASSERT_NO_FATAL_FAILURE(demotest::StartCostumes(ts));
        ASSERT_NO_FATAL_FAILURE(demotest::StartLevelModules(ts));
        ASSERT_TRUE(
            StartModules(ts, {TEST_MODULE(Elevator), TEST_MODULE(Trigger), TEST_MODULE(Inf)}));
        ASSERT_EQ(Player_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Player_SysStartup(), 0);
        ASSERT_EQ(Inv_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Inv_SysStartup(), 0);
        Misc_ActorStartup(ts);
        ASSERT_TRUE(ear.Open()) << ts.AllLog();
        seen = Seen{};
        WireLinks();
        Open();
        Actor_SetFrameTime(1.0f / 30.0f);
    }
    void TearDown() override
    {
        if (seen.local)
        {
            Player_DropAllItems(seen.local, 0);
            Player_DetachActor(seen.local);
            Player_Free(seen.local);
            seen.local = nullptr;
        }
        Close();
        ear.Close();
        *Physics_GetLinks() = PhysicsLinks{};
        demotest::StopLevelModules();
    }
    void WireLinks()
    {
        LevelLinks level = demotest::QuietLevelLinks();
        level.createActorByName = Misc_CreateActorByName;
        level.setStartPosition = [](const StartPosition* p) { seen.starts.push_back(*p); };
        level.localPlayerSector = []() -> Sector*
        {
            auto* local = static_cast<PlayerRecord*>(LocalPlayer);
            return local && local->actor ? local->actor->sector : nullptr;
        };
        *Level_GetLinks() = level;
        static TriggerLinks triggers{};
        triggers.playerHolds = [](int32_t useId)
        { return Player_FindItemByUseId(static_cast<PlayerRecord*>(LocalPlayer), useId) ? 1 : 0; };
        Trigger_SetLinks(&triggers);
        DB_SetLevelLink(demotest::LevelDbLink());
        static ActorLink actor{};
        actor = demotest::CostumeActorLink();
        actor.savePlayer = Player_SaveEyeActor;
        actor.restorePlayer = Player_RestoreEyeActor;
        Actor_SetLink(&actor);
        Physics_GetLinks()->FloorSpeed = Elevator_GetFloorVelocity;
        Physics_GetLinks()->CeilingSpeed = Elevator_GetCeilingVelocity;
        memset(g_in, 0, sizeof g_in);
        PlayerLink pl{};
        pl.readControls = [](PlayerControl c[PLAYER_CONTROLS]) { memcpy(c, g_in, sizeof g_in); };
        Player_SetLink(&pl);
        GameType = 1;
        InvLink inv{};
        inv.postInfo = [](int32_t id, int32_t, int) { seen.infos.push_back(id); };
        Inv_SetLink(&inv);
        Player_SetDamageLink(nullptr);
    }
    void Open() { ASSERT_NO_FATAL_FAILURE(demotest::OpenLevelWorld()); }
    void Close()
    {
        if (seen.objects) Res_Free(seen.objects);
        if (seen.level) Res_Free(seen.level);
        LoadedLevel = nullptr;
        seen.level = seen.objects = 0;
        Res_PurgeAll();
        demotest::CloseLevelWorld();
    }
    // The demo level, its script and its objects, as the shell loads them.
    void LoadDemo()
    {
        ASSERT_NO_FATAL_FAILURE(demotest::LoadLevelAndScript(ts, &seen.level, &array));
        seen.objects = Res_Alloc(LEVEL_TYPE_OBTF, "demo.obt");
        ASSERT_EQ(seen.objects, 1u) << ts.AllLog();
    }
    // The player made at the level's start from the character's item file.
    void Spawn()
    {
        ASSERT_FALSE(seen.starts.empty());
        const StartPosition& p = seen.starts.back();
        Sector* s = Sector_FindById(&array, p.sectorId);
        ASSERT_NE(s, nullptr);
        Actor* a = Actor_New();
        a->radius = 1.5f;
        a->height = 6.0f;
        a->logicClass = LOGIC_PLAYER;
        a->flags |= ACTOR_ISEYE | ACTOR_MASTER;
        Actor_SetPosition(a, p.x, s->floorY, p.z, s);
        Actor_AddPlayer(a);
        seen.local = Main_StartPlayer("cidulwin.itm", 'U');
        LocalPlayer = seen.local;
        ASSERT_NE(seen.local, nullptr);
        ASSERT_EQ(Player_AttachActor(seen.local, a), 0);
    }
    Sector* ById(uint32_t id) { return Sector_FindById(&array, id); }
    // The player somewhere else of the level, standing, facing `yaw`.
    Actor* SpawnAt(uint32_t sector, float x, float z, Angle yaw)
    {
        Spawn();
        Actor* a = seen.local->actor;
        demotest::StandOn(a, ById(sector), x, z, yaw);
        return a;
    }
    // One frame of 33 ms: the clock, the tasks and the world's update (the player's logic).
    void Frame(int n = 1) { demotest::RunFrames(ts, g_in, n); }
    Actor* Placed(uint32_t acadId) { return Actor_FindByAcadId(acadId); }
    void Touch(Actor* a) { CmmEng_CallFunc(a->logicFunc, 4, a, 116, 0, seen.local); }
    int32_t Count(const char* name)
    {
        const int s = Player_FindItem(seen.local, name);
        return s ? Player_GetItemCount(seen.local, s) : -1;
    }
    int Heard(const char* name) { return ear.Heard(name); }
    void Tick(uint32_t ms = 33)
    {
        ts.AdvanceTime(ms);
        Task_Process();
    }
    std::vector<uint8_t> SaveGame()
    {
        g_bytes.clear();
        EXPECT_EQ(Level_SysSave(Write), 0);
        EXPECT_EQ(DB_SysSave(Write), 0);
        EXPECT_EQ(Player_SysSave(Write), 0);
        EXPECT_EQ(Inv_SysSave(Write), 0);
        return g_bytes;
    }

    TestServices ts;
    SoundEar ear; // the sounds the modules start
    SectorArray array{};
    demotest::ScratchDir dir{"invdemo_"};
};

TEST_F(InvDemoTest, TheKeyTheAmmunitionAndTheHealthArePickedUp)
{
    LoadDemo();
    Spawn();
    Actor* key = Placed(2);
    Actor* ammo = Placed(3);
    Actor* health = Placed(5);
    ASSERT_TRUE(key && ammo && health) << ts.AllLog();
    EXPECT_STREQ(key->logicFunc, "Inv_GroundObject");
    EXPECT_STREQ(health->logicFunc, "Inv_InstantGroundObject");
    EXPECT_EQ(Player_CountItems(seen.local), 0);
    Touch(key);
    EXPECT_EQ(Placed(2), nullptr);
    EXPECT_EQ(Count("ikey"), 1);
    EXPECT_EQ(Heard("pickup.wav"), 1);
    EXPECT_EQ(seen.local->currentItem, Player_FindItem(seen.local, "ikey"));
    EXPECT_EQ(seen.infos, std::vector<int32_t>{303}); // the demo's "You picked up a brass key"
    Touch(ammo);
    EXPECT_EQ(Placed(3), nullptr);
    EXPECT_EQ(Count("iammo"), 10);
    EXPECT_EQ(Heard("pickup.wav"), 2);
    EXPECT_EQ(seen.infos, (std::vector<int32_t>{303, 301}));
    // The second box of rounds lies in the exit room.
    Actor* more = Placed(8);
    ASSERT_NE(more, nullptr);
    Touch(more);
    EXPECT_EQ(Count("iammo"), 20);
    // Health: left lying at full health, taken below it, and held at 10.0.
    Touch(health);
    EXPECT_NE(Placed(5), nullptr);
    EXPECT_EQ(Heard("pickup.wav"), 3);
    seen.local->health = 8.0f;
    Touch(health);
    EXPECT_EQ(Placed(5), nullptr);
    EXPECT_FLOAT_EQ(seen.local->health, 10.0f);
    EXPECT_EQ(Heard("pickup.wav"), 4);
    EXPECT_EQ(seen.infos.back(), 302);
}

TEST_F(InvDemoTest, TheVaultDoorRefusesWithoutTheKeyAndOpensWithIt)
{
    LoadDemo();
    Spawn();
    Sector* door = ById(0x20);
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->ceilingY, door->floorY); // closed at creation
    Actor* player = seen.local->actor;
    // Use in front of the door (the event Use sends to the sector behind the crossed wall).
    auto use = [&]()
    {
        const int slot = seen.local->currentItem;
        int32_t useId = 0;
        if (slot)
        {
            auto* it = static_cast<InvItem*>(ts->HandleLock(seen.local->slots[slot]));
            useId = it->useId;
            ts->HandleUnlock(seen.local->slots[slot]);
        }
        Sector_PostEvent(door, player, 32, static_cast<uint32_t>(useId));
    };
    use();
    for (int i = 0; i < 60; ++i) Tick();
    EXPECT_EQ(door->ceilingY, door->floorY);
    Touch(Placed(2)); // the key, now the current item
    use();
    int frames = 0;
    while (door->ceilingY < 16.0f && frames < 100)
    {
        Tick();
        ++frames;
    }
    EXPECT_EQ(door->ceilingY, 16.0f);
    EXPECT_NEAR(frames, 16, 2); // 16 units at 30 per second
}

TEST_F(InvDemoTest, ASavedGameComesBackAfterTheLevelIsClosedWithTheSameBytes)
{
    LoadDemo();
    Spawn();
    Actor* player = seen.local->actor;
    Touch(Placed(2));
    Touch(Placed(3));
    seen.local->health = 7.5f;
    Actor_SetPosition(player, 12.0f, 0.0f, 22.0f, player->sector);
    player->yaw = 4096;
    // The vault's door part-way open.
    const int key = Player_FindItem(seen.local, "ikey");
    Sector_PostEvent(ById(0x20), player, 32, 7);
    for (int i = 0; i < 8; ++i) Tick();
    const float opening = ById(0x20)->ceilingY;
    ASSERT_GT(opening, 0.0f);
    ASSERT_LT(opening, 16.0f);
    const std::vector<uint8_t> saved = SaveGame();
    ASSERT_FALSE(saved.empty());

    // Quit: the level and its world go; the player's actor with them.
    Player_DetachActor(seen.local);
    Close();
    Open();
    LoadDemo();
    EXPECT_NE(Placed(2), nullptr); // a fresh level has its key again
    g_at = 0;
    ASSERT_EQ(Level_SysRestore(Read), 0) << ts.AllLog();
    ASSERT_EQ(DB_SysRestore(Read), 0) << ts.AllLog();
    seen.local = static_cast<PlayerRecord*>(LocalPlayer); // the restored player is the local one
    ASSERT_EQ(Player_SysRestore(Read), 0);
    ASSERT_EQ(Inv_SysRestore(Read), 0);
    EXPECT_EQ(g_at, saved.size());
    ASSERT_NE(seen.local, nullptr);
    ASSERT_NE(seen.local->actor, nullptr);
    player = seen.local->actor;
    EXPECT_FLOAT_EQ(player->x, 12.0f);
    EXPECT_FLOAT_EQ(player->z, 22.0f);
    EXPECT_EQ(player->yaw, 4096);
    EXPECT_FLOAT_EQ(seen.local->health, 7.5f);
    EXPECT_EQ(Player_CountItems(seen.local), 2);
    EXPECT_EQ(Player_FindItem(seen.local, "ikey"), key);
    EXPECT_EQ(Count("iammo"), 10);
    EXPECT_EQ(Placed(2), nullptr); // taken before the save
    EXPECT_EQ(Placed(3), nullptr);
    EXPECT_NE(Placed(5), nullptr);
    EXPECT_FLOAT_EQ(ById(0x20)->ceilingY, opening);
    EXPECT_EQ(Elevator_Count(), 4);
    // Read back and written again: the same bytes.
    EXPECT_EQ(SaveGame(), saved);
    // And the game goes on: the door opens the rest of the way, the health can be taken.
    for (int i = 0; i < 40; ++i) Tick();
    EXPECT_EQ(ById(0x20)->ceilingY, 16.0f);
    Touch(Placed(5));
    EXPECT_FLOAT_EQ(seen.local->health, 10.0f);
}

TEST_F(InvDemoTest, DeathAndRevivalInSinglePlayAndAPowerUpOnTheClock)
{
    static int revives = 0;
    revives = 0;
    PlayerDamageLink damage{};
    damage.enterReviveState = []() { ++revives; };
    Player_SetDamageLink(&damage);
    LoadDemo();
    Spawn();
    Touch(Placed(2));
    Touch(Placed(3));
    ASSERT_EQ(Player_CountItems(seen.local), 2);
    // A star taken in the level runs 30 s and blinks six times before it ends.
    Player_StartStarTask();
    EXPECT_EQ(seen.local->star, 1);
    int ticks = 0;
    while (seen.local->star && ticks < 5000)
    {
        Tick(10);
        ++ticks;
    }
    EXPECT_NEAR(ticks * 10, 30000 + 6 * 800, 100);
    // The harmful floor of level 4 kills at once; the movement's kill empties the inventory.
    const PlayerHazards lava{nullptr, 0.0f, 4, 0.0f, 0.0f, 0.0f};
    EXPECT_FLOAT_EQ(Player_ApplyHazards(seen.local->actor, &lava), 0.0f);
    Player_Kill(seen.local);
    EXPECT_EQ(Player_CountItems(seen.local), 0);
    EXPECT_TRUE(seen.local->actor->flags & ACTOR_DEAD);
    EXPECT_EQ(Player_GetReviveTime(), 0u); // the first nudge revives
    Player_Revive(seen.local);
    EXPECT_EQ(revives, 1);
    // The revive state spawns the player again at the start, alive and whole.
    Actor* old = seen.local->actor;
    Player_DetachActor(seen.local);
    Actor_Delete(old);
    PlayerRecord* record = seen.local;
    seen.local = nullptr;
    Player_Free(record);
    Spawn();
    EXPECT_FLOAT_EQ(seen.local->health, 10.0f);
    EXPECT_FALSE(seen.local->stateFlags & PLAYER_DEAD);
    // The level's own key is gone: it was taken before the death.
    EXPECT_EQ(Placed(2), nullptr);
}

TEST_F(InvDemoTest, AFallFromTheLedgeHurtsAsTheFormulaSays)
{
    LoadDemo();
    // On the ledge's edge facing west, the lift down below: a jump off, and 16 units down from
    // the ledge (a plain step off lands at about 43.6, under the threshold of 45).
    Actor* a = SpawnAt(5, 51.0f, 59.0f, 12288);
    PlayerRecord* r = seen.local;
    Frame(3);
    g_in[0] = {5120, PLAYER_CTL_STARTED};
    g_in[10] = {5120, PLAYER_CTL_STARTED};
    Frame();
    g_in[10] = {0, 0};
    int frames = 0;
    float fall = 0.0f; // the fastest fall seen between frames
    while (!(a->sector == ById(4) && (r->stateFlags & PLAYER_ON_GROUND) && a->y == 0.0f) &&
           frames < 200)
    {
        fall = std::max(fall, -a->velY);
        Frame();
        ++frames;
    }
    g_in[0] = {0, 0};
    Frame(3);
    ASSERT_EQ(a->y, 0.0f) << frames;
    // The landing's impact is the speed of the fall.
    EXPECT_GT(fall, r->impactThreshold);
    EXPECT_NEAR(r->health, 10.0f - (fall - r->impactThreshold) * r->impactDamage, 1e-4f);
    EXPECT_LT(r->health, 10.0f);
}

TEST_F(InvDemoTest, DrowningComesAfterItsTimeInThePool)
{
    LoadDemo();
    Sector* water = ById(12);
    ASSERT_NE(water, nullptr);
    Actor* a = SpawnAt(12, 112.0f, 90.0f, 0);
    PlayerRecord* r = seen.local;
    // Still at the bottom of the pool, the head under: 30 s without harm.
    int frames = 0;
    while (r->underwaterTime < 29.5f && frames < 2000)
    {
        Frame();
        ++frames;
    }
    EXPECT_TRUE(r->stateFlags & PLAYER_HEAD_UNDER);
    EXPECT_EQ(a->sector, water);
    EXPECT_FLOAT_EQ(r->health, 10.0f);
    // Then the drowning damage: 0.22 a second.
    while (r->underwaterTime < 35.0f && frames < 3000)
    {
        Frame();
        ++frames;
    }
    EXPECT_NEAR(r->health, 10.0f - 0.22f * (r->underwaterTime - 30.0f), 0.05f);
    EXPECT_LT(r->health, 10.0f);
}
} // namespace
