// Actors made by name, from items, costumes and 3D objects, in a running world with the demo
// archive's content; the network client's request to the host; the corpse ring.
#include "local_player.h"
#include "misc_actor_fixture.h"

namespace
{
using actortest::kAt;
using actortest::MiscActorTest;
using actortest::net;

CmmWord g_lastArgv[4];
std::string g_lastBase;
int g_spots = 0;

// Constructors of the test's own logic types.
CmmWord Plain_New(int argc, CmmWord* argv)
{
    for (int i = 0; i < 4 && i < argc; ++i) g_lastArgv[i] = argv[i];
    g_lastBase = argc > 3 ? reinterpret_cast<const char*>(argv[3]) : "";
    return 0;
}
CmmWord Failing_New(int, CmmWord*)
{
    return 1;
}
// Leaves data behind and asks to be deleted, as generators and boss spots do.
CmmWord Spot_New(int, CmmWord* argv)
{
    ++g_spots;
    reinterpret_cast<Actor*>(argv[0])->flags |= ACTOR_IS_DUMMY | ACTOR_FLAGS_DIRTY;
    return 0;
}

class CreationTest : public MiscActorTest
{
  protected:
    void SetUp() override
    {
        MiscActorTest::SetUp();
        BuildRooms();
        ASSERT_EQ(CmmEng_AddFunc("Plain_New", Plain_New, 0), 0);
        ASSERT_EQ(CmmEng_AddFunc("Failing_New", Failing_New, 0), 0);
        ASSERT_EQ(CmmEng_AddFunc("Spot_New", Spot_New, 0), 0);
        Write("plain.itm", "ITEM 1.0\nNAME PLAIN\nFUNC Plain_New\n");
        Write("sized.itm",
              "ITEM 1.0\nNAME SIZED\nFUNC Plain_New\nDATA 2\nFLOAT HEIGHT 9.0\nFLOAT RADIUS 1.5\n");
        Write("fails.itm", "ITEM 1.0\nNAME FAILS\nFUNC Failing_New\n");
        Write("spot.itm", "ITEM 1.0\nNAME SPOT\nFUNC Spot_New\n");
        Write("nobody.itm", "ITEM 1.0\nNAME NOBODY\nFUNC Nobody_New\n");
        Write("bare.itm", "ITEM 1.0\nNAME BARE\nFUNC NULL\n");
        // An item without a logic whose costume has its base name.
        Write("deco.itm", "ITEM 1.0\nNAME DECO\nFUNC NULL\n");
        WriteArchived("bgy.nwx", "deco.nwx");
        g_spots = 0;
        ts.ClearLog();
    }
};

TEST_F(CreationTest, TheNameNullCreatesNothingAndLogsNothing)
{
    for (const char* name : {"NULL", "null", "Null"})
    {
        EXPECT_EQ(Misc_CreateActorByName(name, Room(0), 5, 0, 5, 0, 9), nullptr);
    }
    EXPECT_EQ(CountActors(), 0);
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    EXPECT_EQ(ts.Log(LogChannel::Warning), "");
}

TEST_F(CreationTest, AnItemsLogicTypeIsCalledWithTheActorTheItemAndTheBaseName)
{
    Actor* a = Misc_CreateActorByName("objects/PLAIN.ITM", Room(0), 5, 1, 6, 0, 77);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(g_lastArgv[0], reinterpret_cast<CmmWord>(a));
    EXPECT_EQ(g_lastArgv[1], 101);
    EXPECT_NE(g_lastArgv[2], 0);
    EXPECT_EQ(g_lastBase, "PLAIN");
    EXPECT_EQ(a->acadId, 77u);
    EXPECT_EQ(a->sector, Room(0));
    EXPECT_FLOAT_EQ(a->x, 5.0f);
    EXPECT_FLOAT_EQ(a->y, 1.0f);
    EXPECT_FLOAT_EQ(a->z, 6.0f);
    EXPECT_EQ(a->pitch, 0);
    EXPECT_EQ(a->yaw, 0);
    EXPECT_NE(a->nid, 0u); // a new local object id
    EXPECT_STREQ(a->itemName, "");
}

TEST_F(CreationTest, SizesComeFromTheCostumeOrTheDefaultsOrTheKeysTimesTheActorScale)
{
    struct Case
    {
        const char* name;
        float scale;
        float height, radius;
    } cases[] = {
        {"plain", 1.0f, 6.0f, 3.0f}, // neither keys nor a costume
        {"plain", 2.0f, 12.0f, 6.0f},
        {"sized", 1.0f, 9.0f, 1.5f},
        {"sized", 2.0f, 18.0f, 3.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string(c.scale));
        Actor_SetGlobalScale(c.scale);
        Actor* a = Misc_CreateActorByName(c.name, Room(0), 5, 0, 5, 0, 1);
        ASSERT_NE(a, nullptr);
        EXPECT_FLOAT_EQ(a->height, c.height);
        EXPECT_FLOAT_EQ(a->radius, c.radius);
        Actor_Delete(a);
    }
    Actor_SetGlobalScale(1.0f);
    // Without a logic type the costume of the base name is the representation.
    Actor* deco = Misc_CreateActorByName("deco", Room(0), 5, 0, 5, 0, 1);
    ASSERT_NE(deco, nullptr);
    EXPECT_EQ(deco->repKind, ACTOR_REP_SPRITE);
    ASSERT_NE(deco->repInstance, nullptr);
    float halfWidth = 0, height = 0;
    Wax_GetExtent(static_cast<WaxInstance*>(deco->repInstance), &halfWidth, &height);
    EXPECT_GT(height, 0.0f);
    EXPECT_FLOAT_EQ(deco->height, height);
    EXPECT_FLOAT_EQ(deco->radius, halfWidth);
    EXPECT_EQ(deco->logicClass & LOGIC_LOGIC, 0u);
}

TEST_F(CreationTest, FailuresLeaveNoActorAndSayWhy)
{
    struct Case
    {
        const char* name;
        int kind;
        const char* error;
    } cases[] = {
        {"fails", 0, "ERROR: Actor Not Created: fails\n"},
        {"bare", 0, "ERROR: Actor Not Created: bare\n"}, // no FUNC and no bare.nwx
        {"nobody", 0, "ERROR: Actor Not Created: nobody\n"},
        {"lonely", 0, "Misc_CreateActorFromItem: unable to load costume: <lonely.nwx>\n"},
        {"lonely", 1, "Misc_CreateActorFromItem: unable to load costume: <lonely.3do>\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ts.ClearLog();
        EXPECT_EQ(Misc_CreateActorByName(c.name, Room(0), 5, 0, 5, c.kind, 1), nullptr);
        EXPECT_NE(ts.Log(LogChannel::Error).find(c.error), std::string::npos)
            << ts.Log(LogChannel::Error);
        EXPECT_EQ(CountActors(), 0);
    }
    EXPECT_NE(ts.Log(LogChannel::Error)
                  .find("Misc_CreateActorFromItem: Can't find Item descriptor lonely! Static "
                        "object...\n"),
              std::string::npos);
}

TEST_F(CreationTest, ALogicThatOnlyLeavesDataBehindYieldsNoActor)
{
    EXPECT_EQ(Misc_CreateActorByName("spot", Room(0), 5, 0, 5, 0, 1), nullptr);
    EXPECT_EQ(g_spots, 1);
    EXPECT_EQ(CountActors(), 0);
    EXPECT_EQ(ts.Log(LogChannel::Error).find("Not Created"), std::string::npos);
}

TEST_F(CreationTest, CostumesWithoutAnItemMakeStaticActorsWithSyntheticIds)
{
    Actor* sprite = Misc_CreateActorByName("bgy", Room(0), 5, 0, 5, 0, 42);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->repKind, ACTOR_REP_SPRITE);
    EXPECT_GT(sprite->height, 0.0f);
    WriteArchived("crate.3do", "box.3do");
    Actor* model = Misc_CreateActorByName("box", Room(0), 5, 0, 5, 1, 43);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->repKind, ACTOR_REP_3DO);
    Actor* plain3d = Misc_Create3DActor(Res_Alloc(OBJ3DO_TYPE, "crate.3do"), Room(0), kAt);
    ASSERT_NE(plain3d, nullptr);
    Res_Free(plain3d->repResource); // the lookup's own use
    EXPECT_EQ(plain3d->repKind, ACTOR_REP_3DO);
    EXPECT_FLOAT_EQ(plain3d->height, 6.0f);
    EXPECT_FLOAT_EQ(plain3d->radius, 3.0f);
    EXPECT_NE(plain3d->nid, 0u);
    // Synthetic ids count up by one for the whole run; an item's actor takes the given one.
    EXPECT_GE(sprite->acadId, MISC_FIRST_SYNTHETIC_ID);
    EXPECT_EQ(model->acadId, sprite->acadId + 1);
    EXPECT_EQ(plain3d->acadId, sprite->acadId + 2);
}

TEST_F(CreationTest, ScaledDecorationSpritesRunTheGenericActorLogic)
{
    const ResHandle costume = Res_Alloc(WAX_TYPE, "bgy.nwx");
    Actor* one = Misc_CreateWaxActor(costume, Room(0), kAt);
    Actor* two = Misc_CreateWaxActorScaled(costume, Room(0), kAt, 2.0f);
    Res_Free(costume);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(one->nid, 0u); // local decoration: no network id
    EXPECT_FLOAT_EQ(two->height, one->height * 2.0f);
    EXPECT_FLOAT_EQ(two->radius, one->radius * 2.0f);
    EXPECT_FLOAT_EQ(two->repScaleX, one->repScaleX * 2.0f);
    EXPECT_TRUE(two->flags & ACTOR_NO_COLLIDE);
    auto* instance = static_cast<WaxInstance*>(two->repInstance);
    EXPECT_STREQ(instance->logicName, "Actor_Dispatch");
    EXPECT_EQ(instance->owner, two);
    EXPECT_EQ(Misc_CreateWaxActor(0, Room(0), kAt), nullptr);
    EXPECT_EQ(Misc_GetCostume(3), 0u);
}

TEST_F(CreationTest, ANetworkClientAsksTheHostOnceAndMakesNothing)
{
    NetClientCount = 2;
    NetLocalClient = 3;
    EXPECT_EQ(Misc_CreateActorByName("plain", Room(1), 1, 2, 3, 1, 5), nullptr);
    ASSERT_EQ(net.requests.size(), 1u);
    EXPECT_EQ(net.requests[0].name, "plain");
    EXPECT_EQ(net.requests[0].sector, 1);
    EXPECT_FLOAT_EQ(net.requests[0].point[2], 3.0f);
    EXPECT_EQ(net.requests[0].kind, 1u);
    EXPECT_EQ(CountActors(), 0);
    EXPECT_TRUE(net.announced.empty());
}

TEST_F(CreationTest, TheHostMakesTheActorAndAnnouncesIt)
{
    NetClientCount = 2;
    NetLocalClient = 1;
    GameType = 5;
    Actor* a = Misc_CreateActorByName("plain", Room(0), 5, 0, 5, 0, 5);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(net.requests.empty());
    ASSERT_EQ(net.announced.size(), 1u);
    EXPECT_EQ(net.announced[0], a);
    EXPECT_STREQ(a->itemName, "plain"); // peers create it from this name
    // Alone there is nobody to tell.
    NetClientCount = 1;
    ASSERT_NE(Misc_CreateActorByName("plain", Room(0), 5, 0, 5, 0, 6), nullptr);
    EXPECT_EQ(net.announced.size(), 1u);
}

TEST_F(CreationTest, AnActorMadeForAPeerTakesItsNid)
{
    const uint32_t nid = (2u << 11) | 17u;
    Actor* a = Misc_CreateActorFromItem("plain", Room(0), kAt, 0, nid, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->nid, nid);
    EXPECT_EQ(Dbm_GetObjectByNID(nid), a);
}
} // namespace

namespace
{
using actortest::MiscActorTest;
using actortest::net;

class CorpseTest : public MiscActorTest
{
  protected:
    void SetUp() override
    {
        MiscActorTest::SetUp();
        BuildRooms();
        Test_SetLocalActor(Actor_New());
        Actor_SetPosition(Player_GetActor(LocalPlayer), 50, 0, 10, Room(2));
    }
    // The new corpse, or null when none was made.
    Actor* Make(float x)
    {
        // Serial numbers, since a new actor may take a deleted one's place in the pool.
        std::set<uint32_t> before;
        for (Actor* a = Actor_First(); a; a = a->worldNext) before.insert(a->number);
        const float p[3] = {x, 0, 5};
        Misc_CreateCorpse("bgy.nwx", 4, Room(0), p);
        for (Actor* a = Actor_First(); a; a = a->worldNext)
            if (!before.count(a->number)) return a;
        return nullptr;
    }
    static int Corpses()
    {
        int n = 0;
        for (int i = 0; i < MISC_CORPSE_SLOTS; ++i) n += Misc_GetCorpse(i) ? 1 : 0;
        return n;
    }
};

TEST_F(CorpseTest, ACorpseIsADeadSpriteAtTheEndOfItsChorInASlot)
{
    Actor* c = Make(3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Misc_GetCorpse(0), c);
    EXPECT_TRUE(ts.Log(LogChannel::Status).find("Creating corpse in slot 0\n") !=
                std::string::npos);
    EXPECT_STREQ(c->logicFunc, MISC_CORPSE_LOGIC);
    EXPECT_EQ(c->logicData, 0u);
    EXPECT_EQ(c->logicClass, LOGIC_CORPSE);
    const uint32_t flags = ACTOR_DEAD | ACTOR_NO_COLLIDE | ACTOR_AUTO_VELOCITY | ACTOR_VISIBLE;
    EXPECT_EQ(c->flags & flags, flags);
    EXPECT_EQ(c->nid, 0u); // this machine's only
    EXPECT_FLOAT_EQ(c->height, 1.0f);
    EXPECT_FLOAT_EQ(c->radius, 1.0f);
    ASSERT_EQ(c->repKind, ACTOR_REP_SPRITE);
    EXPECT_EQ(Wax_GetChor(static_cast<WaxInstance*>(c->repInstance)), 4);
    // Its deletion empties its slot; a missing costume makes nothing.
    EXPECT_EQ(Actor_Delete(c), 0);
    EXPECT_EQ(Misc_GetCorpse(0), nullptr);
    const float p[3] = {1, 0, 1};
    Misc_CreateCorpse("nobody.nwx", 0, Room(0), p);
    EXPECT_EQ(Corpses(), 0);
    // A costume a peer names with a folder in it is not searched for.
    for (const char* name : {"../bgy.nwx", "a/bgy.nwx", "a\\bgy.nwx", "c:bgy.nwx"})
        Misc_CreateCorpse(name, 0, Room(0), p);
    EXPECT_EQ(Corpses(), 0);
    EXPECT_EQ(CountActors(), 1); // the player
}

TEST_F(CorpseTest, The31stCorpseReplacesTheFirstOneThePlayerCannotSee)
{
    std::vector<Actor*> made;
    for (int i = 0; i < MISC_CORPSE_SLOTS; ++i) made.push_back(Make(float(i % 18 + 1)));
    ASSERT_EQ(Corpses(), 30);
    EXPECT_EQ(Misc_GetCorpse(29), made[29]);
    // Slot 0 is next after the last used (29), but the player sees it (it lies in the player's
    // room, walled off from the others): slot 1 goes.
    Actor_SetPosition(made[0], 45, 0, 10, Room(2));
    Actor* next = Make(2);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Misc_GetCorpse(0), made[0]);
    EXPECT_EQ(Misc_GetCorpse(1), next);
    EXPECT_EQ(Corpses(), 30);
    EXPECT_EQ(CountActors(), 31); // the old one was deleted
    // With every corpse in sight (the player among them) no corpse is made.
    Actor_SetPosition(made[0], 5, 0, 5, Room(0));
    Actor_SetPosition(Player_GetActor(LocalPlayer), 10, 0, 15, Room(0));
    EXPECT_EQ(Make(4), nullptr);
    EXPECT_EQ(CountActors(), 31);
    // Without a player nothing is in sight: the slot after the last used goes.
    Test_SetLocalActor(nullptr);
    Actor* free = Make(5);
    EXPECT_EQ(Misc_GetCorpse(2), free);
}

TEST_F(CorpseTest, ANetworkGameKeepsFifteenAndARestoredCorpseTakesASlot)
{
    GameType = 4;
    Test_SetLocalActor(nullptr);
    std::vector<Actor*> made;
    for (int i = 0; i < 16; ++i) made.push_back(Make(float(i + 1)));
    EXPECT_EQ(Corpses(), 15);
    EXPECT_EQ(Misc_GetCorpse(0), made[15]);
    EXPECT_EQ(Misc_GetCorpse(15), nullptr);
    // A restored corpse asks its logic for a slot again.
    Actor* restored = Misc_GetCorpse(3);
    CmmWord argv[3] = {reinterpret_cast<CmmWord>(restored), ACTOR_MSG_DELETE,
                       static_cast<CmmWord>(restored->logicData)};
    EXPECT_EQ(misc_CorpseDispatch(3, argv), 0);
    EXPECT_EQ(Misc_GetCorpse(3), nullptr);
    EXPECT_STREQ(restored->logicFunc, "");
    argv[1] = ACTOR_MSG_RESTORE;
    EXPECT_EQ(misc_CorpseDispatch(3, argv), 0);
    EXPECT_EQ(Misc_GetCorpse(3), restored);
    EXPECT_EQ(restored->logicData, 3u);
}

TEST_F(CorpseTest, ADyingActorLeavesACorpseOfItsCostumeAndChor)
{
    Write("dead.itm", "ITEM 1.0\nNAME DEAD\nFUNC NULL\n");
    WriteArchived("bgy.nwx", "dead.nwx");
    Actor* a = Misc_CreateActorByName("dead", Room(1), 25, 0, 5, 0, 1);
    ASSERT_NE(a, nullptr);
    Wax_SetChor(static_cast<WaxInstance*>(a->repInstance), 3);
    Misc_CreateCorpseFromActor(a);
    Actor* c = Misc_GetCorpse(0);
    ASSERT_NE(c, nullptr);
    char name[64];
    ASSERT_NE(Res_GetName(c->repResource, name, sizeof name), nullptr);
    EXPECT_STRCASEEQ(name, "dead.nwx");
    EXPECT_EQ(Wax_GetChor(static_cast<WaxInstance*>(c->repInstance)), 3);
    EXPECT_EQ(c->sector, Room(1));
    EXPECT_FLOAT_EQ(c->x, 25.0f);
}
} // namespace

namespace
{
using actortest::MiscActorTest;

class SlopedFloorTest : public MiscActorTest
{
  protected:
    void SetUp() override
    {
        MiscActorTest::SetUp();
        b.AddBox(0, 0, 20, 20, 0, 40);
        b.SlopeFloor(0, 0, 1024); // rising toward +x
        b.Finish();
        Load(b);
        WriteArchived("crate.3do", "box.3do");
    }
};

// A 3D object made by name lies on the floor's slope; a sprite stays upright.
TEST_F(SlopedFloorTest, AThreeDObjectIsAlignedToTheFloor)
{
    Actor* box = Misc_CreateActorByName("box", Room(0), 10, 0, 10, 1, 1);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->pitch != 0 || box->roll != 0);
    Actor* sprite = Misc_CreateActorByName("bgy", Room(0), 10, 0, 10, 0, 2);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->pitch, 0);
    EXPECT_EQ(sprite->roll, 0);
}
} // namespace
