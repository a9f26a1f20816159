// The player's body movement in rooms built in code, with scripted controls and a fixed frame
// time: walking into a wall and sliding along it, the jump's apex, the step up, crouching under
// a low opening and swimming.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "host/host_registry.h"
#include "tests/db/world2_env.h"
#include "sound_ear.h"
#include "test_modules.h"
#include "util/src/drivers.h"
#include "util/src/sound.h"
#include "win/src/content/item.h"
#include "win/src/gameplay/misc.h"
#include "util/src/res.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/player_inv.h"
#include "contracts/bytes.h"
#include "db/src/db.h"
#include "eng/src/db/etexture.h"
#include "util/src/display.h"
#include "util/src/shellstate.h"

namespace
{
PlayerControl g_in[PLAYER_CONTROLS];

class PlayerMoveTest : public WorldEnv
{
  protected:
    void SetUp() override
    {
        WorldEnv::SetUp();
        dir = std::filesystem::path(::testing::TempDir()) / ("pmove_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        Host_RegSetStorePath((dir / "registry.txt").c_str());
        ModuleDesc desc{};
        ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        ASSERT_EQ(Player_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Player_SysStartup(), 0);
        PlayerLink link{};
        link.readControls = [](PlayerControl c[PLAYER_CONTROLS]) { memcpy(c, g_in, sizeof g_in); };
        Player_SetLink(&link);
        memset(g_in, 0, sizeof g_in);
        record = Main_StartPlayer("none.itm", 'U');
        ASSERT_NE(record, nullptr);
        params = ts->HandleAlloc(sizeof(PhysicsParams));
        auto* p = static_cast<PhysicsParams*>(ts->HandleLock(params));
        *p = PhysicsParams{60, 0, 60, 30, 0, 30, 20, 30, 3, 10, 200, 120, 360, 180, 100, 0.25f};
        ts->HandleUnlock(params);
        record->airPhysics = record->waterPhysics = reinterpret_cast<uintptr_t>(params);
        Actor_SetFrameTime(0.05f);
    }
    void TearDown() override
    {
        NetLocalClient = 1;
        Player_DetachActor(record);
        record->airPhysics = record->waterPhysics = 0;
        Player_Free(record);
        ts->HandleFree(params);
        Player_SetLink(nullptr);
        Player_SysShutdown();
        Player_SysTerminate();
        Host_RegSetStorePath(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        WorldEnv::TearDown();
    }
    Actor* Spawn(Sector* s, float x, float z, Angle yaw = 0)
    {
        Actor* a = MakeActor(s, x, s->floorY, z, 1.5f, 6.0f);
        a->yaw = yaw;
        EXPECT_EQ(Player_AttachActor(record, a), 0);
        return a;
    }
    void Frames(Actor* a, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            Player_ProcessFrame(a);
            for (PlayerControl& c : g_in) c.flags &= ~PLAYER_CTL_STARTED;
        }
    }
    RoomBuilder b{4};
    PlayerRecord* record = nullptr;
    MHANDLE params = nullptr;
    std::filesystem::path dir;
};

TEST_F(PlayerMoveTest, WalkingStopsAtAWallAndSlidesAlongIt)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    g_in[0].value = 5120; // forward, along +z at yaw 0
    Frames(a, 60);
    EXPECT_NEAR(a->z, 18.5f, 0.2f); // the radius from the wall
    EXPECT_NEAR(a->x, 10.0f, 0.01f);
    EXPECT_EQ(a->sector, b.Room(0));
    EXPECT_LE(record->headWaveOffset, 0.0f);
    EXPECT_GE(record->headWaveOffset, -0.35f);
    // Facing the wall at 45 degrees, the body slides along it toward +x.
    a->yaw = 2048;
    Frames(a, 30);
    EXPECT_GT(a->x, 12.0f);
    EXPECT_NEAR(a->z, 18.5f, 0.2f);
}

TEST_F(PlayerMoveTest, AJumpReachesItsApex)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    Frames(a, 5); // settle the eye height
    g_in[10] = {5120, PLAYER_CTL_STARTED};
    Frames(a, 1);
    const float j = 45.0f; // (1.5 x 30 - 30) x 1 + 30
    ASSERT_TRUE(record->stateFlags & PLAYER_JUMPING);
    EXPECT_FLOAT_EQ(record->jumpApex, j * j / 120.0f + a->y);
    float top = a->y;
    for (int i = 0; i < 60; ++i)
    {
        Frames(a, 1);
        top = std::max(top, a->y);
    }
    EXPECT_NEAR(top, record->jumpApex, 1.5f);
    EXPECT_FLOAT_EQ(a->y, 0.0f); // landed
    EXPECT_TRUE(record->stateFlags & PLAYER_ON_GROUND);
}

TEST_F(PlayerMoveTest, TheStepIsClimbedAndTheLowOpeningNeedsACrouch)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.AddBox(0, 20, 20, 40, 2, 40); // a step of 2 (the step height is 3)
    b.AddBox(-20, 0, 0, 20, 0, 4);  // a crawl space 4 high
    b.Join(0, 1, 1, 3);
    b.Join(0, 0, 2, 2);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    g_in[0].value = 5120;
    Frames(a, 40);
    EXPECT_EQ(a->sector, b.Room(1));
    EXPECT_FLOAT_EQ(a->y, 2.0f);
    // Into the crawl space (-x at yaw 12288): standing it blocks, crouched it lets the body in.
    Actor_SetPosition(a, 5, 0, 10, b.Room(0));
    a->yaw = 12288;
    Frames(a, 40);
    EXPECT_EQ(a->sector, b.Room(0));
    g_in[11].value = 5120;
    Frames(a, 60);
    EXPECT_EQ(a->sector, b.Room(2));
    EXPECT_LE(a->y + a->height, 4.0f);
    EXPECT_TRUE(record->stateFlags & PLAYER_ANIM_CROUCH_WALK);
    EXPECT_FALSE(record->stateFlags & (PLAYER_ANIM_STAND | PLAYER_ANIM_WALK | PLAYER_ANIM_RUN));
    // Running crouched gives the crouched run.
    g_in[23] = {150, PLAYER_CTL_DEVICE};
    Frames(a, 1);
    EXPECT_TRUE(record->stateFlags & PLAYER_ANIM_CROUCH_RUN);
    EXPECT_FALSE(record->stateFlags & PLAYER_ANIM_CROUCH_WALK);
}

TEST_F(PlayerMoveTest, SwimmingInThePool)
{
    b.AddBox(0, 0, 20, 40, -20, 0);
    b.Finish();
    Load(b);
    Sector* pool = b.Room(0);
    pool->flags |= PHYSICS_SECTOR_WATER;
    pool->gravity = -2.0f;
    Actor* a = Spawn(pool, 10, 5);
    Actor_SetPosition(a, 10, -10, 5, pool);
    g_in[0].value = 5120;
    Frames(a, 20);
    EXPECT_TRUE(record->stateFlags & PLAYER_HEAD_UNDER);
    EXPECT_NEAR(record->underwaterTime, 1.0f, 0.01f);
    EXPECT_GT(a->z, 10.0f);
    EXPECT_GT(a->y, -20.0f); // level swimming rises a little against the pool's weak pull
    // A kick with the jump key while sinking.
    g_in[0].value = 0;
    Actor_SetPosition(a, 10, -15, 10, pool);
    a->velY = -3.0f;
    g_in[10].value = 5120;
    Frames(a, 1);
    EXPECT_GT(a->velY, 0.0f);
}

TEST_F(PlayerMoveTest, ARisingFloorCarriesThePlayerAndRunningTiresIt)
{
    b.AddBox(0, 0, 20, 20, 0, 60);
    b.Finish();
    Load(b);
    Sector* lift = b.Room(0);
    Actor* a = Spawn(lift, 10, 10);
    Frames(a, 5);
    for (int i = 0; i < 40; ++i)
    {
        lift->floorY += 0.25f; // the lift moves up to the ledge at 10
        Frames(a, 1);
    }
    EXPECT_FLOAT_EQ(a->y, 10.0f);
    EXPECT_TRUE(record->stateFlags & PLAYER_ON_GROUND);
    // Forward at full speed costs E_MOVE (-4) per second against E_REST (+4): no change; a jump
    // costs E_JUMP (-5) x its strength.
    record->stamina = 80.0f;
    g_in[0].value = 5120;
    Frames(a, 20);
    EXPECT_NEAR(record->stamina, 80.0f, 0.01f);
    g_in[10] = {5120, PLAYER_CTL_STARTED};
    Frames(a, 1);
    EXPECT_NEAR(record->stamina, 80.0f - 5.0f * 1.5f, 0.01f);
}

TEST_F(PlayerMoveTest, TheHeadWaveFollowsTheStride)
{
    b.AddBox(0, 0, 200, 200, 0, 40);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 100, 10);
    g_in[0].value = 5120;
    float lowest = 0.0f;
    for (int i = 0; i < 40; ++i)
    {
        Frames(a, 1);
        lowest = std::min(lowest, record->headWaveOffset);
    }
    EXPECT_LT(lowest, -0.1f);  // the eye dips between steps
    EXPECT_GE(lowest, -0.35f); // at most 0.35 at full speed
    Player_SetHeadWave(0);     // off: the offset keeps its last value
    const float kept = record->headWaveOffset;
    Frames(a, 5);
    EXPECT_FLOAT_EQ(record->headWaveOffset, kept);
}

// What the player's links were asked in the tests below.
struct Asked
{
    std::vector<uint32_t> nudged; // network ids given message 2003
    int remoteUses = 0;
    std::vector<const void*> shots; // the shot messages the damage code read
    std::vector<std::pair<uintptr_t, int32_t>> itemMessages;
    int revived = 0;
    std::vector<std::pair<uint32_t, uint32_t>> replies; // type, to
    int startDelayOver = 1;
    std::vector<Actor*> madeIt;
    std::vector<int32_t> infos;
    uint32_t gameFlags = 0, debugFlags = 0;
    std::vector<uintptr_t> freed;
    int startSlot = 0;
};
Asked g_asked;
// The test's items by the number a test gives them (its use id too): 100s weapons, 200s
// ammunition, 300s health, 400s oil; 7 is not shown. Their logic records what it is sent.
std::map<MHANDLE, uintptr_t> g_items;
CmmWord ItemLogic(int argc, CmmWord* argv)
{
    if (argc < 3) return 0;
    const auto found = g_items.find(reinterpret_cast<MHANDLE>(argv[2]));
    if (found == g_items.end()) return 0;
    // The weapon module resets the weapon in hand at every change: its own suite covers that.
    if (argv[1] == LOGIC_MSG_WEAPON_RESET) return 0;
    if (argv[1] == LOGIC_MSG_DELETE)
    {
        g_asked.freed.push_back(found->second);
        g_items.erase(found);
    }
    else
        g_asked.itemMessages.push_back({found->second, int32_t(argv[1])});
    return 0;
}
// The display's overlay strength as the player last set it (an out-of-range level only reads it).
int OverlayLevel()
{
    return Display_SetOverlayLevel(-1);
}

class PlayerLinkTest : public PlayerMoveTest
{
  protected:
    void SetUp() override
    {
        PlayerMoveTest::SetUp();
        g_asked = Asked{};
        PlayerLink* l = Player_GetLink();
        LogicLink* logic = Logic_GetLink();
        logic->postObjectMessage = [](uint32_t type, uint32_t nid, Actor*)
        {
            if (type == 2003)
                g_asked.nudged.push_back(nid);
            else
                g_asked.replies.push_back({type, nid});
        };
        logic->messageType = [](const void* m) { return static_cast<const uint32_t*>(m)[0]; };
        logic->messageSource = [](const void* m) { return static_cast<const uint32_t*>(m)[1]; };
        l->startDelayOver = []() { return g_asked.startDelayOver; };
        l->postUseObject = [](Actor*, uint32_t, float) { ++g_asked.remoteUses; };
        Display_EnableTinting(1);
        Display_SetOverlayLevel(0);
        ModuleDesc desc{};
        // The player's sounds play through the Misc module into the recording sound driver.
        for (int i = 0; i < PLAYER_SOUNDS; ++i) SoundEar::WriteWave((dir / SoundName(i)).string());
        Res_InstallFileServices(ts);
        ASSERT_NE(res_FileOpen((dir.string() + "/").c_str()), nullptr);
        ASSERT_EQ(Drivers_SysInitialize(ts, &desc), 0);
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Sound), TEST_MODULE(Misc)}));
        ASSERT_EQ(Misc_SysOpen(), 0);
        ASSERT_TRUE(ear.Open()) << ts.AllLog();
        ASSERT_EQ(Inv_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Inv_SysStartup(), 0);
        ASSERT_EQ(CmmEng_AddFunc("TestItem", ItemLogic, 0), 0);
        g_items.clear();
        *Player_GetDamageLink() = PlayerDamageLink{};
        Player_GetDamageLink()->enterReviveState = []() { ++g_asked.revived; };
        Shell_GetLinks()->PostInfo = [](int32_t id) { g_asked.infos.push_back(id); };
        Player_SetReviveTime(0);
        g_record = record;
        LocalPlayer = record;
    }
    void TearDown() override
    {
        for (int s = 0; s < PLAYER_SOUNDS; ++s) record->sounds[s].sound = nullptr;
        for (MHANDLE& slot : record->slots)
            if (slot) Inv_FreeItem(nullptr, std::exchange(slot, nullptr));
        Player_SetReviveTime(0);
        Logic_SetLink(nullptr);
        Player_SetDamageLink(nullptr);
        *Misc_GetLinks() = MiscLinks{};
        Inv_SysShutdown();
        Inv_SysTerminate();
        Misc_SysClose();
        ear.Close();
        g_record = nullptr;
        LocalPlayer = nullptr;
        *Physics_GetLinks() = PhysicsLinks{};
        PlayerMoveTest::TearDown();
    }
    Actor* Spawn(Sector* s, float x, float z, Angle yaw = 0)
    {
        Actor* a = PlayerMoveTest::Spawn(s, x, z, yaw);
        // A sound of its own per slot, told apart by name.
        for (int i = 0; i < PLAYER_SOUNDS; ++i)
            record->sounds[i].sound =
                Sound_RegisterDigi(SoundName(i).c_str(), FourCC_Code("WAVD"), 64);
        return a;
    }
    static std::string SoundName(int slot) { return "s" + std::to_string(slot) + ".wav"; }
    bool Played(int slot) { return ear.Heard(SoundName(slot).c_str()) > 0; }

    SoundEar ear; // the sounds the player starts

  public:
    // A test item (see g_items) in the inventory's record form.
    MHANDLE Item(uintptr_t id, int32_t count = 1)
    {
        MHANDLE h = ts->HandleAlloc(sizeof(InvItem));
        auto* it = static_cast<InvItem*>(ts->HandleLock(h));
        *it = InvItem{};
        it->itemClass = id >= 400   ? INV_CLASS_FUEL
                        : id >= 300 ? FourCC_Code("HEAL")
                        : id >= 200 ? FourCC_Code("AMMO")
                        : id >= 100 ? INV_CLASS_WEAP
                                    : 0u;
        it->noShow = id == 7 ? 1 : 0;
        it->useId = static_cast<int32_t>(id);
        it->count = count;
        it->maxCount = 100;
        snprintf(it->logicName, sizeof it->logicName, "TestItem");
        ts->HandleUnlock(h);
        g_items[h] = id;
        return h;
    }
    static PlayerRecord* g_record;
};
PlayerRecord* PlayerLinkTest::g_record = nullptr;

TEST_F(PlayerLinkTest, UseReachesTheSectorTheWallAndWhatLiesBehindIt)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.AddBox(0, 20, 20, 40, 0, 40);
    b.Join(0, 1, 1, 3);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 18); // 2 from the opening, facing it
    Actor* box = MakeActor(b.Room(1), 10, 0, 21.5f, 1.0f, 6.0f);
    box->logicClass |= LOGIC_NUDGE;
    box->nid = 77;
    Actor* far = MakeActor(b.Room(1), 10, 0, 30.0f, 1.0f, 6.0f); // beyond the reach
    far->logicClass |= LOGIC_NUDGE;
    far->nid = 78;
    Listen(b.Room(0));
    Listen(b.Room(1));
    Listen(b.WallOf(0, 1));
    Listen(b.WallOf(1, 3));
    g_in[27] = {5120, PLAYER_CTL_STARTED}; // Use
    Frames(a, 1);
    EXPECT_EQ(CountEvents(b.Room(0), DB_EVENT_MESSAGE, 16), 1);
    EXPECT_EQ(CountEvents(b.WallOf(0, 1), DB_EVENT_MESSAGE, 16), 1);
    EXPECT_EQ(CountEvents(b.WallOf(1, 3), DB_EVENT_MESSAGE, 32), 1); // the far side
    EXPECT_EQ(CountEvents(b.Room(1), DB_EVENT_MESSAGE, 32), 1);
    EXPECT_EQ(g_asked.nudged, std::vector<uint32_t>{77});
    // Nudge does the same with use id 0; on a network client the host is asked instead.
    events().clear();
    NetLocalClient = 3;
    g_in[19] = {5120, PLAYER_CTL_STARTED};
    Frames(a, 1);
    EXPECT_EQ(g_asked.remoteUses, 1);
    EXPECT_TRUE(events().empty());
}

TEST_F(PlayerLinkTest, HazardLevelsComeFromTheMediumOrTheFloorUnderfoot)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    const struct
    {
        uint32_t flags;
        int32_t level;
    } cases[] = {{0x200000, 1}, {0x400000, 2}, {0x800000, 4},
                 {0x40000, 1},  {0x80000, 2},  {0x100000, 4}};
    // A frame (0.05 s) of level 1 takes 0.05 of health, of level 2 twice that; level 4 kills.
    auto lost = [](int32_t level) { return level == 4 ? 10.0f : level * 0.05f; };
    auto alive = [&]()
    {
        record->health = 10.0f;
        record->stateFlags &= ~PLAYER_DEAD;
    };
    for (const auto& c : cases)
    {
        b.Room(0)->flags = c.flags;
        alive();
        Frames(a, 1);
        EXPECT_NEAR(10.0f - record->health, lost(c.level), 1e-5f) << c.flags;
    }
    // In the air a floor's hazard does not reach the body; the medium's still does.
    Actor_SetPosition(a, 10, 20, 10, b.Room(0));
    b.Room(0)->flags = 0x800000;
    alive();
    Frames(a, 1);
    EXPECT_FLOAT_EQ(record->health, 10.0f);
    b.Room(0)->flags = 0x100000;
    Frames(a, 1);
    EXPECT_FLOAT_EQ(record->health, 0.0f);
    alive();
}

TEST_F(PlayerLinkTest, LandingsSoundByTheirSpeedAndAJumpTakesTheFloorsSpeed)
{
    b.AddBox(0, 0, 20, 20, 0, 200);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    // JUMP_VEL is 30 here: a drop of 5 lands at 24 (light), a drop of 40 at 69 (hard). (A drop
    // of up to the step height 3 is a step down, without a landing.)
    Actor_SetPosition(a, 10, 5, 10, b.Room(0));
    Frames(a, 30);
    EXPECT_TRUE(Played(PLAYER_SND_LANDLT));
    EXPECT_FALSE(Played(PLAYER_SND_LAND));
    EXPECT_FLOAT_EQ(record->health, 10.0f); // under the impact threshold of 45
    ear.Clear();
    Actor_SetPosition(a, 10, 40, 10, b.Room(0));
    Frames(a, 60);
    EXPECT_TRUE(Played(PLAYER_SND_LAND));
    // The landing speed goes to the damage code: over 54, so more than (54 - 45) x 0.2 is lost.
    EXPECT_GT(10.0f - record->health, (54.0f - 45.0f) * 0.2f);
    record->health = 10.0f;
    // A floor rising at 5 units a second adds its speed to the jump.
    Frames(a, 10);
    Physics_GetLinks()->FloorSpeed = [](Sector*) { return 5.0f; };
    g_in[10] = {5120, PLAYER_CTL_STARTED};
    Frames(a, 1);
    EXPECT_NEAR(a->velY, 45.0f + 5.0f - 60.0f * 0.0f, 1e-3);
    EXPECT_TRUE(Played(PLAYER_SND_JUMP));
}

TEST_F(PlayerLinkTest, UnderWaterTheTintJumpsToItsTargetThenFollowsTheLight)
{
    b.AddBox(0, 0, 20, 20, -20, 0);
    b.Finish();
    Load(b);
    Sector* pool = b.Room(0);
    pool->flags |= PHYSICS_SECTOR_WATER;
    pool->gravity = 0.0f;
    Actor* a = Spawn(pool, 10, 10);
    Actor_SetPosition(a, 10, -10, 10, pool);
    Player_SetWaterTint(record, nullptr);
    EXPECT_EQ(Player_GetTintColour(), PLAYER_WATER_TINT);
    Frames(a, 1);
    EXPECT_EQ(OverlayLevel(), 160 - pool->ambient);
    pool->ambient = 11; // darker: the target rises to 149
    const int from = OverlayLevel();
    for (int i = 0; i < 5; ++i)
    {
        ts.AdvanceTime(50); // 50 ms: trunc(50 x 64 / 1000) = 3 units
        Frames(a, 1);
    }
    EXPECT_EQ(OverlayLevel(), from + 15);
    ts.AdvanceTime(2000);
    Frames(a, 1);
    EXPECT_EQ(OverlayLevel(), 149);
}

TEST_F(PlayerLinkTest, SelectionBrowsesItemsAndSelectsWeapons)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    // Items in slots 2, 4 (not shown) and 5, weapons in 1 and 3.
    record->slots[1] = Item(101);
    record->slots[2] = Item(2);
    record->slots[3] = Item(103);
    record->slots[4] = Item(7);
    record->slots[5] = Item(5);
    g_in[12] = {1, PLAYER_CTL_STARTED}; // Next Bigger: starts browsing
    Frames(a, 1);
    EXPECT_EQ(record->browsing, 1);
    g_in[12] = {1, PLAYER_CTL_STARTED}; // to slot 2, then past 3 and 4 to 5
    Frames(a, 1);
    EXPECT_EQ(record->browseSlot, 2);
    g_in[12] = {1, PLAYER_CTL_STARTED};
    Frames(a, 1);
    EXPECT_EQ(record->browseSlot, 5);
    g_in[12] = {1, PLAYER_CTL_STARTED}; // none further: it stays
    Frames(a, 1);
    EXPECT_EQ(record->browseSlot, 5);
    g_in[12] = {0, 0};
    g_in[27] = {5120, PLAYER_CTL_STARTED}; // Use takes it
    Frames(a, 1);
    EXPECT_EQ(record->currentItem, 5);
    EXPECT_EQ(record->browsing, 0);
    g_in[27] = {5120, PLAYER_CTL_STARTED}; // Use again uses it: message 114
    Frames(a, 1);
    ASSERT_EQ(g_asked.itemMessages.size(), 1u);
    EXPECT_EQ(g_asked.itemMessages[0], (std::pair<uintptr_t, int32_t>{5, 114}));
    // Weapon 3, then 3 again (reselect 113); slot 2 is no weapon; 0 puts it away.
    g_asked.itemMessages.clear();
    g_in[12] = {3, PLAYER_CTL_STARTED | PLAYER_CTL_ABSOLUTE};
    Frames(a, 1);
    EXPECT_EQ(record->currentWeapon, 3);
    g_in[12] = {3, PLAYER_CTL_STARTED | PLAYER_CTL_ABSOLUTE};
    Frames(a, 1);
    g_in[12] = {2, PLAYER_CTL_STARTED | PLAYER_CTL_ABSOLUTE};
    Frames(a, 1);
    EXPECT_EQ(record->currentWeapon, 3);
    // Fire small pressed and released: 105 then 106 to the weapon.
    g_in[12] = {0, 0};
    g_in[13] = {1, PLAYER_CTL_STARTED};
    Frames(a, 1);
    g_in[13] = {0, PLAYER_CTL_STOPPED};
    Frames(a, 1);
    const std::vector<std::pair<uintptr_t, int32_t>> want = {{103, 113}, {103, 105}, {103, 106}};
    EXPECT_EQ(g_asked.itemMessages, want);
    g_in[13] = {0, 0};
    g_in[12] = {0, PLAYER_CTL_STARTED | PLAYER_CTL_ABSOLUTE};
    Frames(a, 1);
    EXPECT_EQ(record->currentWeapon, 0);
}

TEST_F(PlayerLinkTest, NudgeBeforeTheReviveTimeRevivesAtTheFirstFrameAfter)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    ts.SetTime(1000);
    Player_SetReviveTime(4000);
    record->health = 0.0f;
    Frames(a, 2);
    g_in[19] = {5120, PLAYER_CTL_STARTED};
    Frames(a, 1);
    EXPECT_EQ(g_asked.revived, 0);
    ts.SetTime(3999);
    Frames(a, 1);
    EXPECT_EQ(g_asked.revived, 0);
    ts.SetTime(4001);
    Frames(a, 1);
    EXPECT_EQ(g_asked.revived, 1);
    EXPECT_TRUE(record->stateFlags & PLAYER_ANIM_DIE);
    Frames(a, 20);
    EXPECT_FLOAT_EQ(a->eyeHeight, 1.0f); // the dead body lies with its eyes at 1.0
    record->health = 10.0f;
}

TEST_F(PlayerLinkTest, AFallingCeilingReportsACrush)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    b.Room(0)->ceilingY = 1.5f; // below head height + crouched eyes (0.5 + 1.5)
    Frames(a, 1);
    // A frame's crush takes 0.05 x 5 / needed x body x 10: the body needs 2.0 and has 1.25.
    EXPECT_NEAR(10.0f - record->health, 0.05f * 5.0f / 2.0f * 1.25f * 10.0f, 1e-5f);
}

TEST_F(PlayerLinkTest, AShotGoesToTheDamageCodeAndTheShooterHearsTheOutcome)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    // Each shot does 6 at the middle of the body.
    Player_GetDamageLink()->readShot = [](const void* m, PlayerShot* out)
    {
        g_asked.shots.push_back(m);
        *out = PlayerShot{};
        out->damage = 6.0f;
        return 0;
    };
    const uint32_t shot[2] = {2001, 0x812};
    auto deliver = [&]()
    {
        CmmWord argv[3] = {CmmEng_Word(a), 120, CmmEng_Word(shot)};
        Player_InputFunc(3, argv);
    };
    g_asked.startDelayOver = 0; // too early: ignored
    deliver();
    EXPECT_TRUE(g_asked.shots.empty());
    EXPECT_TRUE(g_asked.replies.empty());
    g_asked.startDelayOver = 1;
    deliver(); // 10 -> 4: wounded
    deliver(); // 4 -> 0: killed
    ASSERT_EQ(g_asked.shots.size(), 2u);
    EXPECT_EQ(g_asked.shots[0], shot);
    EXPECT_FLOAT_EQ(record->health, 0.0f);
    const std::vector<std::pair<uint32_t, uint32_t>> want = {{2020, 0x812}, {2019, 0x812}};
    EXPECT_EQ(g_asked.replies, want);
    record->health = 10.0f;
}

TEST_F(PlayerLinkTest, InTagTheOneWhoIsItPassesItOnByTouch)
{
    b.AddBox(0, 0, 20, 40, 0, 40);
    b.Finish();
    Load(b);
    GameClass = 2;
    Player_GetLink()->makeIt = [](Actor* actor) { g_asked.madeIt.push_back(actor); };
    Actor* a = Spawn(b.Room(0), 10, 10);
    a->logicClass |= LOGIC_PLAYER | LOGIC_IS_IT;
    Actor* other = MakeActor(b.Room(0), 10, 0, 16, 1.5f, 6.0f);
    Actor* crate = MakeActor(b.Room(0), 16, 0, 10, 1.5f, 6.0f); // not a player: no tag
    (void)crate;
    other->logicClass |= LOGIC_PLAYER;
    g_in[0].value = 5120;
    Frames(a, 20);
    ASSERT_FALSE(g_asked.madeIt.empty());
    EXPECT_EQ(g_asked.madeIt[0], other);
    // The other way round, the local client becomes it.
    g_asked.madeIt.clear();
    a->logicClass &= ~LOGIC_IS_IT;
    other->logicClass |= LOGIC_IS_IT;
    Frames(a, 5);
    ASSERT_FALSE(g_asked.madeIt.empty());
    EXPECT_EQ(g_asked.madeIt[0], nullptr);
}

TEST_F(PlayerLinkTest, TheTintIsAThirdOfTheSurfaceTexturesAverageColour)
{
    uint32_t palette[256] = {};
    palette[1] = 0x000030; // red 0x30
    palette[2] = 0x603000; // green 0x30, blue 0x60
    Display_SetPaletteRange(palette, 0, 256);
    MHANDLE pixels = ts->HandleAlloc(4);
    memcpy(ts->HandleLock(pixels), "\x01\x01\x02\x02", 4);
    ts->HandleUnlock(pixels);
    MHANDLE texture = ts->HandleAlloc(sizeof(Texture));
    *static_cast<Texture*>(ts->HandleLock(texture)) =
        Texture{pixels, 2, 2, 1, 4, 1, nullptr, 0, {}, 0};
    ts->HandleUnlock(texture);
    Player_SetWaterTint(record, reinterpret_cast<Texture*>(texture));
    // Each channel's sum over 4 pixels x 3: red 96 / 12, green 96 / 12, blue 192 / 12.
    EXPECT_EQ(Player_GetTintColour(), 0x100808u);
    Player_SetWaterTint(record, nullptr);
    EXPECT_EQ(Player_GetTintColour(), PLAYER_WATER_TINT);
    ts->HandleFree(texture);
    ts->HandleFree(pixels);
}

TEST_F(PlayerLinkTest, ACurrentCarriesTheStandingPlayer)
{
    b.AddBox(0, 0, 100, 20, 0, 40);
    b.Finish();
    Load(b);
    float current[3] = {5.0f, 0.0f, 0.0f};
    b.Room(0)->pVelocity2 = current;
    Actor* a = Spawn(b.Room(0), 10, 10);
    Frames(a, 40);
    EXPECT_NEAR(a->velX, 5.0f, 0.01f);
    EXPECT_GT(a->x, 18.0f);
    EXPECT_NEAR(a->z, 10.0f, 0.01f);
    // A current for the ground only does not take a body in the air.
    b.Room(0)->flags |= PHYSICS_SECTOR_CURRENT_ONLY;
    Actor_SetPosition(a, 50, 30, 10, b.Room(0));
    a->velX = 0.0f;
    Frames(a, 5);
    EXPECT_FLOAT_EQ(a->x, 50.0f);
    b.Room(0)->pVelocity2 = nullptr;
}

TEST_F(PlayerLinkTest, SecretsTheLampsOilDropAndTheStatusKeys)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    b.Room(0)->flags2 |= 0x10000000; // a secret: counted once, announced and cleared
    memset(LevelStats, 0, sizeof LevelStats);
    Frames(a, 3);
    EXPECT_EQ(LevelStats[8], 1);
    EXPECT_EQ(g_asked.infos, std::vector<int32_t>{19});
    EXPECT_FALSE(b.Room(0)->flags2 & 0x10000000);
    g_asked.infos.clear();
    // The lit lamp burns a unit of oil a second (20 frames of 0.05 s); the last unit takes the
    // oil out of the inventory and the lamp goes out.
    record->slots[6] = Item(401, 3);
    record->stateFlags |= PLAYER_LAMP_LIT;
    a->flags |= ACTOR_LIGHTSRC;
    Frames(a, 40);
    EXPECT_EQ(Player_GetItemCount(record, 6), 1);
    EXPECT_TRUE(record->stateFlags & PLAYER_LAMP_LIT);
    Frames(a, 20);
    EXPECT_EQ(record->slots[6], nullptr);
    EXPECT_EQ(g_asked.freed, std::vector<uintptr_t>{401});
    EXPECT_FALSE(record->stateFlags & PLAYER_LAMP_LIT);
    EXPECT_FALSE(a->flags & ACTOR_LIGHTSRC);
    EXPECT_TRUE(a->flags & ACTOR_SHADE);
    // No inventory runs here: the oil the switch adds is counted in the inventory suite. With
    // no clock at all the lamp burns on without oil.
    LocalPlayer = nullptr;
    Player_SetInfiniteOil(1);
    LocalPlayer = record;
    record->stateFlags |= PLAYER_LAMP_LIT;
    Frames(a, 40);
    EXPECT_TRUE(record->stateFlags & PLAYER_LAMP_LIT);
    Player_SetInfiniteOil(0);
    Frames(a, 20); // the clock again: no oil, so the lamp goes out
    EXPECT_FALSE(record->stateFlags & PLAYER_LAMP_LIT);
    // Drop takes the current item (one that may not be dropped says so); Hud Toggle flips game
    // flag 0x10; the frag table counts 0, 1, 2, 0 in bits 9-10.
    record->slots[4] = Item(4);
    {
        auto* it = static_cast<InvItem*>(ts->HandleLock(record->slots[4]));
        it->noDrop = 1;
        ts->HandleUnlock(record->slots[4]);
    }
    record->slots[5] = Item(5);
    record->currentItem = 4;
    g_in[25] = {1, PLAYER_CTL_STARTED};
    Frames(a, 1);
    EXPECT_EQ(g_asked.infos, std::vector<int32_t>{1098});
    EXPECT_NE(record->slots[4], nullptr);
    g_in[21] = {1, PLAYER_CTL_STARTED};
    Frames(a, 1);
    EXPECT_EQ(GameFlags, 0x10u);
    const uint32_t counts[] = {1, 2, 0};
    for (uint32_t count : counts)
    {
        g_in[22] = {1, PLAYER_CTL_STARTED};
        Frames(a, 1);
        EXPECT_EQ((GameFlags >> 9) & 3, count);
    }
    record->currentItem = 0;
}

TEST_F(PlayerLinkTest, TheJetpackLiftsWithItsLoopAndFreeMovementFlies)
{
    b.AddBox(0, 0, 20, 20, 0, 100);
    b.Finish();
    Load(b);
    Actor* a = Spawn(b.Room(0), 10, 10);
    Player_SetFlyMode(1);
    g_in[10] = {5120, PLAYER_CTL_STARTED}; // held: the fly switch keeps the request
    Frames(a, 20);
    // The jetpack replaces gravity: half of it upward (30), for 1 s.
    EXPECT_NEAR(a->y, 0.5f * 30.0f * 1.0f, 1.0f);
    EXPECT_EQ(ear.Heard(SoundName(PLAYER_SOUND_JETPACK).c_str()), 1); // one looping instance
    EXPECT_EQ(ear.Count("StopSound"), 0);
    g_in[10] = {0, 0};
    Frames(a, 1);
    EXPECT_EQ(ear.Count("StopSound"), 1);
    Player_SetFlyMode(0);
    // Free movement: no gravity, Jump rises and Crouch sinks at the step speed (10 here).
    DebugFlags = 8;
    Actor_SetPosition(a, 10, 50, 10, b.Room(0));
    Frames(a, 10);
    EXPECT_FLOAT_EQ(a->y, 50.0f);
    g_in[10] = {5120, PLAYER_CTL_STARTED};
    Frames(a, 10);
    EXPECT_NEAR(a->y, 55.0f, 1e-3);
    g_in[10] = {0, 0};
    g_in[11] = {5120, 0};
    Frames(a, 10);
    EXPECT_NEAR(a->y, 50.0f, 1e-3);
    DebugFlags = 0;
}

TEST_F(PlayerLinkTest, TheLevelsStripRulesEmptyTheInventoryAtTheAttach)
{
    b.AddBox(0, 0, 20, 20, 0, 40);
    b.Finish();
    Load(b);
    // The game settings' first default weapon, an item file of the generic item logic.
    ModuleDesc desc{};
    ASSERT_EQ(Item_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Item_SysStartup(), 0);
    Item_RegisterType();
    std::ofstream(dir / "tweap.itm") << "ITEM 1.0\nNAME TWEAP\nFUNC Inv_GenericObject\nANIM NULL\n"
                                        "DATA 2\nSTR ITEM_CLASS WEAPON\nINT SLOT 1\n";
    res_FileClose((dir.string() + "/").c_str());
    ASSERT_NE(res_FileOpen((dir.string() + "/").c_str()), nullptr);
    static char tweap[] = "tweap";
    WeaponNames[1] = tweap;
    // A player without a character record starts with slot 2's weapon in hand.
    auto fill = [&]()
    {
        const uintptr_t items[] = {0, 201, 101, 301, 401, 5};
        for (int s = 1; s <= 5; ++s)
        {
            if (record->slots[s]) Inv_FreeItem(nullptr, record->slots[s]);
            record->slots[s] = Item(items[s]);
        }
        record->currentWeapon = 0;
        record->currentItem = 3;
    };
    // Ammunition and health go (message 104, freed); the start slot's weapon is held, and the
    // default weapon is not handed out while slot 1 is taken.
    fill();
    GameFlags = 0x10000 | 0x40000;
    Actor* a = Spawn(b.Room(0), 10, 10);
    EXPECT_EQ(record->slots[1], nullptr);
    EXPECT_EQ(record->slots[3], nullptr);
    EXPECT_NE(record->slots[4], nullptr);
    EXPECT_EQ(g_asked.freed, (std::vector<uintptr_t>{201, 301}));
    EXPECT_EQ(g_asked.itemMessages,
              (std::vector<std::pair<uintptr_t, int32_t>>{{201, 104}, {301, 104}}));
    EXPECT_EQ(record->currentItem, 0);
    EXPECT_EQ(record->currentWeapon, 2);
    EXPECT_EQ(Player_FindItem(record, "tweap"), 0);
    // Everything goes: the default weapon comes into slot 1 and is held.
    Player_DetachActor(record);
    Actor_Delete(a);
    fill();
    g_asked.freed.clear();
    GameFlags = 0x100000;
    Spawn(b.Room(0), 10, 10);
    EXPECT_EQ(g_asked.freed.size(), 5u);
    EXPECT_EQ(Player_FindItem(record, "tweap"), 1);
    EXPECT_EQ(Player_ItemClass(record->slots[1]), INV_CLASS_WEAP);
    EXPECT_EQ(record->currentWeapon, 1);
    GameFlags = 0;
    WeaponNames[1] = nullptr;
}

TEST_F(PlayerLinkTest, OnARailTheBodyTurnsToItsWallAndTheTurnGoesToTheHead)
{
    b.AddBox(0, 0, 40, 20, 0, 40);
    b.Finish();
    Load(b);
    b.Room(0)->flags |= PHYSICS_SECTOR_RAIL;
    b.WallOf(0, 1)->flags2 |= WALL_FLAG2_RAIL; // the north wall runs along +x: angle 4096
    Actor* a = Spawn(b.Room(0), 20, 10, 1000);
    record->stateFlags |= PLAYER_ON_RAIL;
    Frames(a, 6); // 500 units a frame (220 degrees a second), stopping on the rail's angle
    EXPECT_EQ(a->yaw, 4000);
    Frames(a, 1);
    EXPECT_EQ(a->yaw, 4096);
    EXPECT_FLOAT_EQ(a->radius, 1.5f);
    g_in[2].value = 5120; // Right turns the head on a rail, not the body
    Frames(a, 2);
    EXPECT_EQ(a->yaw, 4096);
    EXPECT_EQ(a->eyeYaw, 2 * 910);
    // A sector without the rail flag ends the ride.
    g_in[2].value = 0;
    b.Room(0)->flags &= ~PHYSICS_SECTOR_RAIL;
    Frames(a, 1);
    EXPECT_FALSE(record->stateFlags & PLAYER_ON_RAIL);
}
} // namespace
