// The calls upward that the wiring point connects, followed through the program's own modules:
// what the lift, the actors, the sounds, the shots and the tag and capture games post reaches the
// router's queues addressed as the world database's network side reads it, and what comes back
// reaches the logic, the player record and the router's client table.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "db/src/actor.h"
#include "eng/src/math/emath.h"
#include "test_services.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "platform/src/platform_box.h"
#include "win/src/content/trigger.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/gameplay/shot.h"
#include "win/src/frontend/screen.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"
#include "win/src/multiplayer/server.h"
#include "win/src/shell/control.h"
#include "win/src/shell/wiring.h"

namespace
{
// One message taken from a router queue: its bytes and its header.
struct Taken
{
    std::string bytes;
    NetMsgHeader header{};
    const void* data() const { return bytes.data(); }
    uint32_t length() const { return static_cast<uint32_t>(bytes.size()); }
};

class LinksTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(512);
        ModuleDesc desc{};
        ASSERT_EQ(List_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(List_SysStartup(), 0);
        ASSERT_EQ(Router_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Router_SysStartup(), 0);
        ASSERT_EQ(Server_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Server_SysStartup(), 0);
        Main_WireLinks();
        GameType = 1;
        actor.id = Actor_IdentityOf(&actor);
        actor.nid = NetId_Make(NET_CLASS_OBJECT, 1, 9);
    }
    void TearDown() override
    {
        Server_SysShutdown();
        Server_SysTerminate();
        Router_SysShutdown();
        Router_SysTerminate();
        List_SysShutdown();
        List_SysTerminate();
    }
    // The next message of a class on this machine's queues; fails when there is none.
    static Taken Take(uint32_t netClass)
    {
        Taken t;
        MHANDLE h = Router_GetMessage(netClass);
        EXPECT_NE(h, nullptr) << "no message of class " << netClass;
        if (!h) return t;
        const auto* m = static_cast<const char*>(Memory_LockHandle(h));
        t.bytes.assign(m, Memory_GetHandleSize(h));
        Memory_UnlockHandle(h);
        Router_FreeMessage(h);
        NetMsg_ReadHeader(t.bytes.data(), &t.header);
        return t;
    }

    TestServices ts;
    Actor actor{};
};

// A lift blocked by an actor pushes it: the push is addressed to the actor (the world
// database's network side hands a message to the object its origin names), and the actor's
// logic reads the velocity from it.
TEST_F(LinksTest, ALiftsPushReachesTheLogicOfTheActorItBlocks)
{
    ModuleDesc desc{};
    ASSERT_EQ(Logic_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Logic_SysStartup(), 0);
    Trigger_GetLinks()->postAddVelocity(actor.nid, 2.5f, -4.0f);
    const Taken push = Take(NET_CLASS_OBJECT);
    EXPECT_EQ(NetMsg_GetType(push.data()), static_cast<uint32_t>(LOGIC_NET_ADD_VELOCITY));
    EXPECT_EQ(push.header.origin, actor.nid);
    EXPECT_EQ(push.header.destination, actor.nid);

    LogicRecord record{};
    record.actor = &actor;
    actor.timer = 500;
    CmmWord argv[3] = {CmmEng_Word(&actor), LOGIC_MSG_OBJECT,
                       reinterpret_cast<CmmWord>(push.data())};
    Logic_Dispatch(3, argv, &record);
    EXPECT_FLOAT_EQ(record.velocity[0], 2.5f);
    EXPECT_FLOAT_EQ(record.velocity[1], 0.0f);
    EXPECT_FLOAT_EQ(record.velocity[2], -4.0f);
    EXPECT_EQ(actor.timer, 0u); // it thinks again at once
    Logic_SysShutdown();
    Logic_SysTerminate();
}

// A chor set on a player's eye actor is kept in its record and comes back to this machine (as
// to every other) as ActorSetChor from the actor, which changes the sprite there.
TEST_F(LinksTest, AChorSetOnAnActorIsKeptAndPostedToEveryMachine)
{
    PlayerRecord record{};
    View* const anyView = reinterpret_cast<View*>(&record);
    actor.eyeView = anyView;
    actor.logicData = reinterpret_cast<uintptr_t>(&record);
    Actor_GetLink()->setChor(&actor, 7);
    EXPECT_EQ(record.chor, 7);
    const Taken back = Take(NET_CLASS_OBJECT);
    EXPECT_EQ(NetMsg_GetType(back.data()), static_cast<uint32_t>(NETMSG_ACTOR_SET_CHOR));
    EXPECT_EQ(back.header.origin, actor.nid);
    uint16_t chor = 0;
    ASSERT_EQ(NetMsg_BreakDbmActorSetChor(back.data(), back.length(), &chor), 0);
    EXPECT_EQ(chor, 7);
}

// A sound at an actor is posted for each listening machine as PlaySoundActor from that actor,
// which the machine plays at its copy of the actor; a sound at a point carries the point.
TEST_F(LinksTest, ASoundIsPostedToBeHeardAtTheActorOnAnotherMachine)
{
    const uint32_t here = NetId_Make(NET_CLASS_OBJECT, 1, 0);
    Misc_GetLinks()->PostSoundActor(here, actor.nid, "drip.wav", 64, 100, 0);
    const Taken atActor = Take(NET_CLASS_OBJECT);
    EXPECT_EQ(NetMsg_GetType(atActor.data()), static_cast<uint32_t>(NETMSG_PLAY_SOUND_ACTOR));
    EXPECT_EQ(atActor.header.origin, actor.nid);
    char name[32] = {};
    uint8_t priority = 0, volume = 0;
    uint32_t flags = 1;
    ASSERT_EQ(NetMsg_BreakSoundPlayActor(atActor.data(), atActor.length(), name, sizeof(name),
                                         &priority, &volume, &flags),
              0);
    EXPECT_STREQ(name, "drip.wav");
    EXPECT_EQ(priority, 64);
    EXPECT_EQ(volume, 100);
    EXPECT_EQ(flags, 0u);

    const float point[3] = {1.0f, 2.0f, 3.0f};
    Misc_GetLinks()->PostSoundPosition(here, "door.wav", 32, 90, 0, nullptr, point);
    const Taken atPoint = Take(NET_CLASS_OBJECT);
    uint16_t sector = 0;
    float where[3] = {};
    ASSERT_EQ(NetMsg_BreakSoundPlayPosition(atPoint.data(), atPoint.length(), name, sizeof(name),
                                            &priority, &volume, &flags, &sector, where),
              0);
    EXPECT_STREQ(name, "door.wav");
    EXPECT_EQ(sector, NETMSG_NO_SECTOR);
    EXPECT_FLOAT_EQ(where[2], 3.0f);
}

// Every layer pauses the input through the one slot, the platform's: the input layer counts the
// nested pauses.
TEST_F(LinksTest, EveryLayersInputPauseIsTheInputLayersNestedPause)
{
    const int before = Control_GetPauseCount();
    Platform_PauseInput(); // a menu's
    Platform_PauseInput(); // a driver screen's inside it
    EXPECT_EQ(Control_GetPauseCount(), before + 2);
    Platform_ResumeInput();
    EXPECT_EQ(Control_GetPauseCount(), before + 1);
    Platform_ResumeInput();
    EXPECT_EQ(Control_GetPauseCount(), before);
}

// The player module records its actor in the router's client table, where the sounds' listeners
// and the team games find it.
TEST_F(LinksTest, TheRoutersClientTableHoldsThePlayersActor)
{
    EXPECT_EQ(Misc_GetLinks()->GetClientPlayer(1), nullptr);
    Player_GetLink()->setClientPlayer(1, &actor);
    EXPECT_EQ(Misc_GetLinks()->GetClientPlayer(1), &actor);
    EXPECT_EQ(Misc_GetClientPlayer(1), &actor); // what the inventory and the sounds ask
    Player_GetLink()->setClientPlayer(1, nullptr);
    EXPECT_EQ(Misc_GetLinks()->GetClientPlayer(1), nullptr);
    EXPECT_EQ(Misc_GetLinks()->GetClientPlayer(-1), nullptr);
}

// A shot message as the player's damage reads it: kind, damage, direction, height and the
// shooter's client.
TEST_F(LinksTest, AShotIsReadForThePlayersDamage)
{
    Math_InitTables();
    NetShot shot{};
    shot.kind = 3;
    shot.damage = 1.5f;
    shot.yaw = 4096; // a quarter turn
    shot.hit[1] = 12.0f;
    uint8_t* m = NetMsg_MakeDbmShot(&shot);
    ASSERT_NE(m, nullptr);
    NetMsgHeader h{};
    NetMsg_ReadHeader(m, &h);
    h.source = NetId_Make(NET_CLASS_OBJECT, 3, 4);
    NetMsg_WriteHeader(m, h);
    PlayerShot read{};
    ASSERT_EQ(Player_GetDamageLink()->readShot(m, &read), 0);
    EXPECT_EQ(read.kind, 3);
    EXPECT_FLOAT_EQ(read.damage, 1.5f);
    EXPECT_EQ(read.direction, 4096);
    EXPECT_FLOAT_EQ(read.hitY, 12.0f);
    EXPECT_NEAR(read.dirX * read.dirX + read.dirZ * read.dirZ, 1.0f, 1e-4f);
    EXPECT_EQ(read.sourceClient, 3u);
}

// A frame's hits posted to a target come back, at the target's machine, as the same shot record
// from the same source (the hit details bit for bit); no other message reads as a shot, and a
// peer's mass that is no number pushes nobody.
TEST_F(LinksTest, AShotPostedToATargetIsReadBackWholeFromItsSource)
{
    Math_InitTables();
    ShotInfo shot{};
    shot.kind = 2;
    shot.damage = 7.5f;
    shot.mass = 3.0f;
    shot.rate = 40.0f;
    shot.yaw = 1234;
    shot.pitch = 16000;
    shot.query.hitX = 1.0f;
    shot.query.hitY = -2.0f;
    shot.query.hitZ = 3.5f;
    shot.query.contactA = 0.25f;
    shot.query.contactY = -9.0f;
    const uint32_t target = NetId_Make(NET_CLASS_OBJECT, 1, 5);
    const uint32_t source = NetId_Make(NET_CLASS_OBJECT, 2, 7);
    Shot_GetLinks()->PostShot(target, source, &shot);
    const Taken hit = Take(NET_CLASS_OBJECT);
    EXPECT_EQ(NetMsg_GetType(hit.data()), static_cast<uint32_t>(NETMSG_SHOT));
    EXPECT_EQ(hit.header.origin, target);
    EXPECT_EQ(hit.header.source, source);
    ShotInfo read{};
    uint32_t from = 0;
    ASSERT_EQ(Shot_GetLinks()->ReadShot(hit.data(), &read, &from), 0);
    EXPECT_EQ(from, source);
    EXPECT_EQ(read.kind, 2);
    EXPECT_FLOAT_EQ(read.damage, 7.5f);
    EXPECT_FLOAT_EQ(read.mass, 3.0f);
    EXPECT_FLOAT_EQ(read.rate, 40.0f);
    EXPECT_EQ(read.yaw, 1234);
    EXPECT_EQ(read.pitch, 16000);
    EXPECT_FLOAT_EQ(read.query.hitZ, 3.5f);
    EXPECT_EQ(read.query.contactA, 0.25f);
    EXPECT_EQ(read.query.contactY, -9.0f);
    PlayerShot player{};
    ASSERT_EQ(Player_GetDamageLink()->readShot(hit.data(), &player), 0);
    EXPECT_EQ(player.sourceClient, 2u);
    EXPECT_NE(player.push[0] * player.push[0] + player.push[2] * player.push[2], 0.0f);

    Trigger_GetLinks()->postAddVelocity(actor.nid, 1.0f, 1.0f);
    const Taken push = Take(NET_CLASS_OBJECT);
    EXPECT_EQ(Shot_GetLinks()->ReadShot(push.data(), &read, &from), 1);
    EXPECT_EQ(Player_GetDamageLink()->readShot(push.data(), &player), 1);
    EXPECT_EQ(Shot_GetLinks()->ReadShot(nullptr, &read, &from), 1);

    shot.mass = std::numeric_limits<float>::quiet_NaN();
    Shot_GetLinks()->PostShot(target, source, &shot);
    const Taken odd = Take(NET_CLASS_OBJECT);
    ASSERT_EQ(Player_GetDamageLink()->readShot(odd.data(), &player), 0);
    EXPECT_EQ(player.push[0], 0.0f);
    EXPECT_EQ(player.push[1], 0.0f);
    EXPECT_EQ(player.push[2], 0.0f);
}

// What this machine asks of the host goes to its queues addressed from this machine: a
// trigger's request to the server queue, a use (its distance as the float's bits) from the
// user, and a network player's corpse from this client's player slot.
TEST_F(LinksTest, RequestsForTheHostAreAddressedFromThisMachine)
{
    Trigger_GetLinks()->postToServer(NETMSG_REQUEST_END_LEVEL, 5, 6);
    const Taken request = Take(NET_CLASS_SERVER);
    EXPECT_EQ(NetMsg_GetType(request.data()), static_cast<uint32_t>(NETMSG_REQUEST_END_LEVEL));
    EXPECT_EQ(request.header.origin, TRIGGER_SERVER_QUEUE);
    EXPECT_EQ(request.header.source, (256u + 1u) * 2048u);

    Player_GetLink()->postUseObject(&actor, 12, 2.5f);
    const Taken use = Take(NET_CLASS_OBJECT);
    EXPECT_EQ(use.header.source, actor.nid);
    EXPECT_EQ(use.header.origin, actor.nid);
    uint32_t useId = 0, bits = 0;
    ASSERT_EQ(NetMsg_BreakDbmActorUseObject(use.data(), use.length(), &useId, &bits), 0);
    float distance = 0.0f;
    memcpy(&distance, &bits, sizeof distance);
    EXPECT_EQ(useId, 12u);
    EXPECT_EQ(distance, 2.5f);

    PlayerRecord record{};
    snprintf(record.costumeName, sizeof record.costumeName, "%s", "body.wax");
    record.chors[PLAYER_CHOR_DIE] = 4;
    Player_GetDamageLink()->postCorpse(&record); // no actor: no corpse
    actor.x = 1.0f;
    actor.y = 2.0f;
    actor.z = 3.0f;
    record.actor = &actor;
    Player_GetDamageLink()->postCorpse(&record);
    const Taken corpse = Take(NET_CLASS_SERVER);
    EXPECT_EQ(NetMsg_GetType(corpse.data()), static_cast<uint32_t>(NETMSG_MAKE_ME_A_CORPSE));
    EXPECT_EQ(corpse.header.source, 1u << 11);
    EXPECT_EQ(corpse.header.origin, actor.nid);
    char costume[32] = {};
    uint16_t chor = 0, sector = 0;
    float where[3] = {};
    ASSERT_EQ(NetMsg_BreakServerReqMakeMeACorpse(corpse.data(), corpse.length(), costume,
                                                 sizeof costume, &chor, &sector, where),
              0);
    EXPECT_STREQ(costume, "body.wax");
    EXPECT_EQ(chor, 4);
    EXPECT_EQ(sector, NETMSG_NO_SECTOR);
    EXPECT_FLOAT_EQ(where[1], 2.0f);
    EXPECT_EQ(Router_GetMessage(NET_CLASS_SERVER), nullptr) << "one corpse only";
}

// The status screen and the obituaries read the router's names and the match's scores: a
// client without a name has none, a client beyond the tables scores nothing.
TEST_F(LinksTest, TheScoresAndNamesAreReadFromTheRouterAndTheMatch)
{
    snprintf(Router_GetClient(2)->name, sizeof Router_GetClient(2)->name, "%s", "Ann");
    EXPECT_STREQ(Misc_GetClientName(2), "Ann");
    Router_GetClient(2)->name[0] = 0;
    EXPECT_EQ(Misc_GetClientName(2), nullptr);
    EXPECT_EQ(Misc_GetClientName(100000), nullptr);
    EXPECT_EQ(Screen_GetLinks()->ClientActor(100000), nullptr);

    Dbm_GetScore(2)->frags = 5;
    Dbm_GetScore(2)->hold = 9;
    int32_t score = -1, seconds = -1;
    Screen_GetLinks()->ClientScore(2, &score, &seconds);
    EXPECT_EQ(score, 5);
    EXPECT_EQ(seconds, 9);
    Screen_GetLinks()->ClientScore(100000, &score, &seconds);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(seconds, 0);
    Dbm_ClearScore(2);
    Dbm_ClearTeamScores();
    Dbm_AddTeamScore(1, 4);
    EXPECT_EQ(Screen_GetLinks()->TeamTotal(1), 4);
    Dbm_ClearTeamScores();
    EXPECT_EQ(Screen_GetLinks()->TeamTotal(1), 0);
}

// Tag and capture games ask the host's request server: a new "it" for the toucher's client, and
// the red team's win.
TEST_F(LinksTest, TagAndCaptureWinsAreAskedOfTheHost)
{
    Actor toucher{};
    toucher.nid = NetId_Make(NET_CLASS_OBJECT, 4, 2);
    Player_GetLink()->makeIt(&toucher);
    const Taken it = Take(NET_CLASS_SERVER);
    EXPECT_EQ(NetMsg_GetType(it.data()), static_cast<uint32_t>(NETMSG_REQUEST_NEW_IT));
    Inv_GetLink()->requestWin(1);
    const Taken won = Take(NET_CLASS_SERVER);
    EXPECT_EQ(NetMsg_GetType(won.data()), static_cast<uint32_t>(NETMSG_REQUEST_RED_WON_LEVEL));
}
} // namespace
