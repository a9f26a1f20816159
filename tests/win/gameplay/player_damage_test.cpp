// The player's damage and life: hazards (impact, harmful floors, drowning, crushing, shots),
// the flash, healing, armour, death and revival by game type, obituaries and frags, and the
// star and cloak power-ups on the clock.
#include <cmath>

#include "inv_fixture.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/misc.h"
#include "util/src/shellstate.h"

namespace
{
using invtest::InvEnv;
using invtest::rec;

class PlayerDamageTest : public InvEnv
{
  protected:
    float Hazard(float impact, int level = 0, float underwater = 0, float needed = 0,
                 float body = 0)
    {
        const PlayerHazards h{nullptr, impact, level, underwater, needed, body};
        return Player_ApplyHazards(player, &h);
    }
    // The world's actors that run a logic.
    static int CountLogic(const char* name)
    {
        int n = 0;
        for (Actor* a = Actor_First(); a; a = a->worldNext)
            n += a->id && !strcmp(a->logicFunc, name);
        return n;
    }
    int Heard(const char* name) { return ear.Heard(name); }
};

TEST_F(PlayerDamageTest, AHardLandingHurtsAsTheFormulaSays)
{
    EXPECT_FLOAT_EQ(record->impactThreshold, 45.0f);
    EXPECT_FLOAT_EQ(record->impactDamage, 0.2f);
    EXPECT_FLOAT_EQ(Hazard(45.0f), 10.0f); // at the threshold: nothing
    EXPECT_NEAR(Hazard(55.0f), 8.0f, 1e-5);
    EXPECT_EQ(Heard("crunch.wav"), 1);
    EXPECT_EQ(LevelStats[4], 2);
    // The Invincibility setting does not cover a forced impact.
    PlayerOptionFlags = 4;
    EXPECT_NEAR(Hazard(55.0f), 6.0f, 1e-5);
    // With the star, a 4.0 hit takes 1.0.
    PlayerOptionFlags = 0;
    record->star = 1;
    EXPECT_NEAR(Hazard(65.0f), 5.0f, 1e-5);
    // The no-damage switch takes nothing at all.
    record->star = 0;
    PlayerOptionFlags = 2;
    EXPECT_NEAR(Hazard(100.0f), 5.0f, 1e-5);
}

TEST_F(PlayerDamageTest, FloorsDrowningAndCrushing)
{
    Actor_SetFrameTime(0.1f);
    EXPECT_NEAR(Hazard(0, 1), 9.9f, 1e-5);
    EXPECT_NEAR(Hazard(0, 2), 9.7f, 1e-5);
    EXPECT_FLOAT_EQ(record->drownTime, 30.0f);
    EXPECT_NEAR(Hazard(0, 0, 29.9f), 9.7f, 1e-5); // not yet drowning
    EXPECT_NEAR(Hazard(0, 0, 30.5f), 9.7f - record->drownDamage * 0.1f, 1e-5);
    EXPECT_NEAR(Hazard(0, 0, 0, 4.0f, 2.0f), 9.7f - record->drownDamage * 0.1f - 2.5f, 1e-4);
    // A level-4 floor kills at once: cause 46, the obituary, a frag off the local client.
    EXPECT_FLOAT_EQ(Hazard(0, 4), 0.0f);
    ASSERT_EQ(rec().comments.size(), 1u);
    EXPECT_EQ(rec().comments[0], "text 46 Player");
    ASSERT_EQ(rec().frags.size(), 1u);
    EXPECT_EQ(rec().frags[0], (std::pair<uint32_t, int32_t>(1u, -1)));
    EXPECT_EQ(Heard("uldie.wav"), 1);
    // A dead player takes no more damage.
    EXPECT_FLOAT_EQ(Player_Damage(record, 1.0f, 1), 0.0f);
}

TEST_F(PlayerDamageTest, TheFlashFadesOnTheClock)
{
    EXPECT_FLOAT_EQ(Player_Damage(record, 1.0f, 0), 1.0f);
    EXPECT_EQ(Player_GetFlashStrength(), 100); // (1 + 1) x 50
    ts.SetTime(1200);
    Task_Process();
    EXPECT_EQ(Player_GetFlashStrength(), 100 - 51); // 200 ticks x 255000 / 1000000
    EXPECT_NEAR(Player_Damage(record, 0.2f, 0), 0.2f, 1e-5);
    EXPECT_EQ(Player_GetFlashStrength(), 60); // the 35 .. 255 range's round((0.2 + 1) x 50)
    EXPECT_NEAR(Player_Damage(record, 50.0f, 0), 8.8f, 1e-5);
    EXPECT_EQ(Player_GetFlashStrength(), 382); // dead: clamped at 382
}

TEST_F(PlayerDamageTest, ArmourAbsorbsShotsFromTheFront)
{
    Item("iarmor.itm", "NAME IARMOR\nFUNC Inv_GenericObject\nANIM NULL\n",
         "STR ITEM_CLASS ARMR\nINT MAX_COUNT 100\n");
    const int slot = Inv_AddItem(record, "iarmor", 0, 30);
    ASSERT_NE(slot, 0);
    record->bodyYaw = 0;
    PlayerShot behind{};
    behind.damage = 5.0f;
    behind.direction = 100; // within 4096 of the body yaw: the armour does not cover it
    EXPECT_EQ(Player_AbsorbShot(player, &behind), 0);
    EXPECT_FLOAT_EQ(behind.damage, 5.0f);
    PlayerShot shot{};
    shot.damage = 5.0f;
    shot.direction = 8192;
    EXPECT_EQ(Player_AbsorbShot(player, &shot), 0);
    EXPECT_NEAR(shot.damage, 2.0f, 1e-5);
    EXPECT_EQ(Player_FindItem(record, "iarmor"), 0); // used up
    EXPECT_EQ(Heard("armor1.wav"), 1);
    Inv_AddItem(record, "iarmor", 0, 80);
    shot.damage = 5.0f;
    EXPECT_EQ(Player_AbsorbShot(player, &shot), 1);
    EXPECT_FLOAT_EQ(shot.damage, 0.0f);
    EXPECT_EQ(Count("iarmor"), 30);
    EXPECT_EQ(Heard("armor2.wav"), 1);
}

TEST_F(PlayerDamageTest, DeathAndRevivalInSinglePlay)
{
    Player_PickupItem(record, "ikey", 0);
    Inv_AddItem(record, "iammo", 0, 10);
    ASSERT_EQ(Player_CountItems(record), 2);
    record->stateFlags |= PLAYER_LAMP_LIT;
    EXPECT_FLOAT_EQ(Hazard(0, 4), 0.0f);
    // The movement kills the player once it has landed.
    EXPECT_EQ(Player_Kill(record), 0);
    EXPECT_TRUE(record->stateFlags & PLAYER_DEAD);
    EXPECT_FALSE(record->stateFlags & PLAYER_LAMP_LIT);
    EXPECT_TRUE(player->flags & ACTOR_DEAD);
    EXPECT_TRUE(player->flags & ACTOR_NO_COLLIDE);
    EXPECT_EQ(Player_CountItems(record), 0); // single play: every item goes
    EXPECT_EQ(record->currentItem, 0);
    EXPECT_EQ(Player_GetReviveTime(), 0u); // the first nudge after landing revives
    EXPECT_EQ(Player_PickupItem(record, "ikey", 0), 0);
    EXPECT_EQ(Player_Revive(record), 0);
    EXPECT_EQ(rec().revives, 1);
    // The shell's revive state attaches the record to a new actor: alive and whole again.
    Player_DetachActor(record);
    Actor* again = MakeActor(b.Room(0), 20, 0, 20, 1.5f, 6.0f);
    again->logicClass = LOGIC_PLAYER;
    ASSERT_EQ(Player_AttachActor(record, again), 0);
    EXPECT_FALSE(record->stateFlags & PLAYER_DEAD);
    EXPECT_FLOAT_EQ(record->health, 10.0f);
    player = again;
}

TEST_F(PlayerDamageTest, DeathInANetworkGameDropsAndWaits)
{
    GameType = 4;
    Item("ifuel.itm", "NAME IFUEL\nFUNC Inv_GenericObject\nANIM NULL\n", "STR ITEM_CLASS FUEL\n");
    Player_PickupItem(record, "ifuel", 0);
    Player_PickupItem(record, "ikey", 0);
    ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Misc)})); // makes the dropped key's ground actor
    ts.SetTime(5000);
    Player_Kill(record);
    EXPECT_EQ(CountLogic("Inv_GroundObject"), 1); // the key is dropped, the fuel is not
    EXPECT_EQ(Player_CountItems(record), 0);
    EXPECT_EQ(Player_GetReviveTime(), 8000u);
    GameType = 9;
    Player_Revive(record);
    EXPECT_NE(ts.Log(LogChannel::Error).find("Player_Revive: Unknown game type: 9\n"),
              std::string::npos);
    EXPECT_EQ(rec().revives, 1); // the revive state all the same
}

TEST_F(PlayerDamageTest, HealingIsHeldAtItsCap)
{
    record->health = 4.0f;
    EXPECT_FLOAT_EQ(Player_AddHealth(player, 3.0f), 3.0f);
    EXPECT_FLOAT_EQ(Player_AddHealth(player, 5.0f), 3.0f);
    EXPECT_FLOAT_EQ(record->health, 10.0f);
    EXPECT_EQ(LevelStats[5], 6);
    // A carried health object: used below full health, refused at it.
    Item("ihealth.itm", "NAME IHEALTH\nFUNC Inv_HealthObject\nANIM NULL\n",
         "STR ITEM_CLASS HEAL\nINT COUNT 5\nINT MAX_COUNT 9\nSTR SND_USE_S used\n"
         "STR SND_USE_F refused\n");
    const int slot = Player_PickupItem(record, "ihealth", 0);
    ASSERT_NE(slot, 0);
    Player_CallItemLogic(record, record->slots[slot], 114);
    EXPECT_EQ(Heard("refused.wav"), 1);
    EXPECT_EQ(Count("ihealth"), 5);
    record->health = 7.0f;
    Player_CallItemLogic(record, record->slots[slot], 114);
    EXPECT_EQ(Heard("used.wav"), 1);
    EXPECT_EQ(Count("ihealth"), 2);
    record->health = 5.0f;
    Player_CallItemLogic(record, record->slots[slot], 114);
    EXPECT_EQ(Player_FindItem(record, "ihealth"), 0); // used up
    EXPECT_FLOAT_EQ(record->health, 7.0f);
}

TEST_F(PlayerDamageTest, APowerUpRunsOutOnTheClock)
{
    Item("gstar.itm", "NAME GSTAR\nFUNC Inv_GSheriffStar\nANIM gkey.nwx\n", "INT FLAGS 0\n");
    Actor* star = Ground("gstar.itm", 20, 20);
    ASSERT_NE(star, nullptr);
    Touch(star);
    EXPECT_FALSE(Alive(star));
    EXPECT_EQ(record->star, 1);
    EXPECT_EQ(record->starBlink, 1);
    EXPECT_NE(Player_GetStarTask(), nullptr);
    // A second star 20 s in gives 30 s more from then.
    ts.SetTime(21000);
    Task_Process();
    Player_StartStarTask();
    ts.SetTime(50999);
    Task_Process();
    EXPECT_EQ(Player_GetStarBlinks(), 6);
    uint32_t t = 51001;
    int flips = 0;
    for (int i = 0; i < 6; ++i, t += 801)
    {
        const uint8_t before = record->starBlink;
        ts.SetTime(t);
        Task_Process();
        flips += record->starBlink != before;
        EXPECT_EQ(record->star, 1);
    }
    EXPECT_EQ(flips, 6);
    EXPECT_EQ(Player_GetStarBlinks(), 0);
    ts.SetTime(t);
    Task_Process();
    EXPECT_EQ(record->star, 0);
    EXPECT_EQ(record->starBlink, 0);
    EXPECT_EQ(Player_GetStarTask(), nullptr);
}

TEST_F(PlayerDamageTest, TheLampNeedsOilAndAirAndTheRailARailSector)
{
    Player_ToggleLamp(record);
    EXPECT_FALSE(record->stateFlags & PLAYER_LAMP_LIT);
    Item("ifuel.itm", "NAME IFUEL\nFUNC Inv_GenericObject\nANIM NULL\n", "STR ITEM_CLASS FUEL\n");
    Player_PickupItem(record, "ifuel", 0);
    record->stateFlags |= PLAYER_HEAD_UNDER;
    Player_ToggleLamp(record);
    EXPECT_FALSE(record->stateFlags & PLAYER_LAMP_LIT);
    record->stateFlags &= ~PLAYER_HEAD_UNDER;
    Player_ToggleLamp(record);
    EXPECT_TRUE(record->stateFlags & PLAYER_LAMP_LIT);
    EXPECT_TRUE(player->flags & ACTOR_LIGHTSRC);
    EXPECT_EQ(Heard("light.wav"), 1);
    Player_ToggleLamp(record);
    EXPECT_FALSE(record->stateFlags & PLAYER_LAMP_LIT);
    EXPECT_TRUE(player->flags & ACTOR_SHADE);
    EXPECT_EQ(Player_ToggleRailRide(record), 0);
    b.Room(0)->flags |= PLAYER_RAIL_SECTOR;
    EXPECT_EQ(Player_ToggleRailRide(record), 1);
    EXPECT_TRUE(record->stateFlags & PLAYER_ON_RAIL);
}

TEST_F(PlayerDamageTest, ObituaryTextsAreFilledWithoutFormats)
{
    Shell_GetLinks()->GetMessageText = [](int32_t, char* buffer, uint32_t size)
    {
        snprintf(buffer, size, "%s", "%n%x %s died %s");
        return 1;
    };
    GameType = 2;
    Hazard(0, 4);
    ASSERT_EQ(rec().comments.size(), 1u);
    EXPECT_EQ(rec().comments[0], "%n%x Player died ");
}

TEST_F(PlayerDamageTest, ShotsHurtByWhereTheyHitAndCountFrags)
{
    static PlayerShot next{};
    Player_GetDamageLink()->readShot = [](const void*, PlayerShot* out)
    {
        *out = next;
        return 0;
    };
    Misc_GetLinks()->GetClientName = [](uint32_t) -> const char* { return "Ann"; };
    // The effects make the blood drops.
    ASSERT_TRUE(StartModules(ts, {TEST_MODULE(FX)}));
    FX_RegisterLogics();
    ASSERT_EQ(FX_SysOpen(), 0);
    const int message = 0;
    const PlayerHazards hit{&message, 0, 0, 0, 0, 0};
    struct Case
    {
        float offset, hitY, expected;
    };
    // Radius 1.5: a third is 0.5. Centre and high: x 1.5; at the edge: x 0.5; else x 1.
    const Case cases[] = {{0.1f, 5.0f, 1.5f}, {0.1f, 1.0f, 1.0f}, {1.2f, 5.0f, 0.5f}};
    for (const Case& c : cases)
    {
        record->health = 10.0f;
        next = PlayerShot{};
        next.damage = 1.0f;
        next.offset = c.offset;
        next.hitY = c.hitY;
        EXPECT_NEAR(10.0f - Player_ApplyHazards(player, &hit), c.expected, 1e-5) << c.offset;
    }
    EXPECT_EQ(CountLogic("fx_BloodLogic"), 3); // single play, kind 0: cause 53
    EXPECT_EQ(Heard("gotshot.wav"), 3);
    // A network kill by a team mate takes a frag off the shooter.
    GameType = 4;
    player->logicClass |= LOGIC_RED_TEAM;
    record->health = 1.0f;
    next = PlayerShot{};
    next.damage = 5.0f;
    next.sourceClient = 3;
    next.sourceTeam = LOGIC_RED_TEAM;
    EXPECT_FLOAT_EQ(Player_ApplyHazards(player, &hit), 0.0f);
    ASSERT_EQ(rec().frags.size(), 1u);
    EXPECT_EQ(rec().frags[0], (std::pair<uint32_t, int32_t>(3u, -1)));
    ASSERT_EQ(rec().comments.size(), 1u);
    EXPECT_EQ(rec().comments[0], "text 42 Ann"); // the killer's name first
    FX_SysClose();
}
} // namespace
