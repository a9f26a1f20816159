// Generators: their item keys, the timed task making items within the distance band, the wait
// after a pickup, the terminate count, the sight rule, sounds that cannot start, and the saved
// block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shot_fixture.h"
#include "win/src/gameplay/player.h"

namespace
{
using shottest::g_at;
using shottest::g_bytes;
using shottest::ReadBytes;
using shottest::SaveBytes;
using shottest::ShotTest;

// Turns item text into generators and checks what they make as time passes. Place() writes an item
// file and has an object created from it; Gen_New, run as that object's function, leaves a
// generator behind. Gen_StartAll then comes before Run(), which moves the clock and processes the
// tasks, and Things() and AThing() find the results by costume name. The player stands at (90, 90)
// and generators by default at (10, 10), about 113 units apart in one open room, which decides the
// distance and sight tests.
class GenTest : public ShotTest
{
  protected:
    void SetUp() override
    {
        ShotTest::SetUp();
        b.AddBox(0, 0, 100, 100, 0, 40);
        b.Finish();
        Load(b);
        // Has to be registered before Place() is used, since the item file refers to Gen_New by
        // name.
        CmmEng_AddFunc("Gen_New", Gen_New, 0);
        // A thing with a costume and no logic, for generators to make.
        WriteArchived("gammo.nwx", "gthing.nwx");
        Write("gthing.itm", "ITEM 1.0\nNAME GTHING\nFUNC NULL\nANIM NULL\nDATA 0\n");
        player = Body(Room(0), 90, 90, LOGIC_PLAYER);
        record.actor = player;
        LocalPlayer = &record;
    }
    void TearDown() override
    {
        // The record is part of the fixture and dies with it, so the global pointer is cleared
        // first.
        LocalPlayer = nullptr;
        ShotTest::TearDown();
    }
    // A generator object placed from an item of these keys.
    Generator* Place(const std::string& keys, float x = 10, float z = 10)
    {
        int n = 0;
        // The DATA line gives the number of key lines, taken here from the newlines, so each key
        // must end in one: two keys give DATA 2.
        for (char c : keys) n += c == '\n';
        Write("gtest.itm", "ITEM 1.0\nNAME GTEST\nFUNC Gen_New\nANIM NULL\nDATA " +
                               std::to_string(n) + "\n" + keys);
        const int before = Gen_Count();
        EXPECT_EQ(Misc_CreateActorByName("gtest", Room(0), x, 0, z, MISC_KIND_SPRITE, 0), nullptr)
            << "the object goes once it made its generator";
        // The creation returns null whether or not it worked, so success shows only in a higher
        // count, and the newest generator is the last.
        return Gen_Count() > before ? Gen_At(Gen_Count() - 1) : nullptr;
    }
    // Runs the task pass by pass over `ms` milliseconds, 100 at a time.
    void Run(uint32_t ms)
    {
        // Steps of 100 ms let a timer come due several times; one big jump would give a single
        // pass. A length that isn't a multiple is rounded up: 250 runs 300.
        for (uint32_t t = 0; t < ms; t += 100)
        {
            ts.AdvanceTime(100);
            Task_Process();
        }
    }
    static int Things()
    {
        int n = 0;
        for (Actor* a = Actor_First(); a; a = a->worldNext)
        {
            char name[32] = {};
            if (a->repResource) Res_GetName(a->repResource, name, sizeof name);
            n += strcasecmp(name, "gthing.nwx") == 0;
        }
        return n;
    }
    static Actor* AThing()
    {
        for (Actor* a = Actor_First(); a; a = a->worldNext)
        {
            char name[32] = {};
            if (a->repResource) Res_GetName(a->repResource, name, sizeof name);
            if (strcasecmp(name, "gthing.nwx") == 0) return a;
        }
        return nullptr;
    }

    PlayerRecord record{};
    Actor* player = nullptr;
};

TEST_F(GenTest, TimesArePositiveMinutesOrNegativeSecondsAndTypesSetTheirDefaults)
{
    struct Case
    {
        const char* keys;
        // Times are held in milliseconds: 2.0 is two minutes, 120000, and -2.0 is two seconds,
        // 2000. Cases without FREQ show the default of their type, and an unknown type falls back
        // to an item.
        uint32_t type, frequency, random, delay, flags;
        float minimum, maximum;
    } cases[] = {
        {"STR GENERATE gthing\nFLOAT FREQ 2.0\n", GEN_ITEM, 120000, 0, 0, GEN_MASTER, 0.0f,
         2147483648.0f},
        {"STR GENERATE gthing\nFLOAT FREQ -2.0\nFLOAT RAND -0.5\nFLOAT DELAY 0.5\n", GEN_ITEM, 2000,
         500, 30000, GEN_MASTER, 0.0f, 2147483648.0f},
        {"STR TYPE enemy\nSTR GENERATE gthing\n", GEN_ENEMY, 60000, 0, 0, GEN_MASTER | GEN_LOS,
         50.0f, 400.0f},
        {"STR TYPE POINT_SOUND\nSTR GENERATE drip.wav\nSTR LOS FALSE\n", GEN_POINT_SOUND, 20000, 0,
         0, GEN_MASTER, 0.0f, 200.0f},
        {"STR TYPE AMB_SOUND_INDOOR\nSTR GENERATE drip.wav\nSTR MASTER OFF\n", GEN_AMB_SOUND_INDOOR,
         10000, 0, 0, 0, 0.0f, 2147483648.0f},
        {"STR TYPE BOGUS\nSTR GENERATE gthing\n", GEN_ITEM, 120000, 0, 0, GEN_MASTER, 0.0f,
         2147483648.0f},
    };
    for (const Case& c : cases)
    {
        Generator* g = Place(c.keys);
        ASSERT_NE(g, nullptr) << c.keys << ts.AllLog();
        EXPECT_EQ(g->type, c.type) << c.keys;
        EXPECT_EQ(g->frequency, c.frequency) << c.keys;
        EXPECT_EQ(g->random, c.random) << c.keys;
        EXPECT_EQ(g->delay, c.delay) << c.keys;
        EXPECT_EQ(g->flags, c.flags) << c.keys;
        EXPECT_FLOAT_EQ(g->minDistance, c.minimum) << c.keys;
        EXPECT_FLOAT_EQ(g->maxDistance, c.maximum) << c.keys;
        EXPECT_EQ(g->maximum, 1);
        EXPECT_EQ(g->id & 0xFFFF0000u, GEN_TAG);
        EXPECT_NE(g->nid, 0u);
    }
    // Counts from the item file are bounded.
    Generator* big = Place("STR GENERATE gthing\nINT MAX_GENERATEES 2000000000\n");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->maximum, 1000);
}

TEST_F(GenTest, AGeneratorWithoutAGenerateeIsRefused)
{
    EXPECT_EQ(Place("FLOAT FREQ 2.0\n"), nullptr);
    EXPECT_NE(ts.Log(LogChannel::Error).find("Gen_New: No generatee specified in GTEST"),
              std::string::npos);
    EXPECT_NE(ts.Log(LogChannel::Error).find("ERROR: Actor Not Created: gtest"), std::string::npos);
}

TEST_F(GenTest, AnItemComesBackOneWaitAfterItWasTakenAndOnlyWithinTheDistanceBand)
{
    Generator* g = Place("STR GENERATE gthing\nFLOAT FREQ -2.0\n");
    ASSERT_NE(g, nullptr);
    Gen_StartAll();
    // With no DELAY key the first item comes on the first pass, without waiting out FREQ.
    Run(100);
    EXPECT_EQ(Things(), 1);
    EXPECT_EQ(g->alive, 1);
    Run(5000);
    EXPECT_EQ(Things(), 1) << "full: no second one";
    Actor_Delete(AThing()); // taken
    EXPECT_EQ(g->alive, 0);
    // The wait of 2000 ms counts from the pickup, not from the last item made: 1900 is too short,
    // and 200 more reach 2100.
    Run(1900);
    EXPECT_EQ(Things(), 0);
    Run(200);
    EXPECT_EQ(Things(), 1) << "two seconds after the pickup";
    EXPECT_EQ(g->generated, 2);
    // Out of the band (the player too far away): its time comes and nothing is made.
    Generator* near = Place("STR GENERATE gthing\nFLOAT FREQ -1.0\nFLOAT MAX_PLAYER_DIST 20.0\n");
    ASSERT_NE(near, nullptr);
    Gen_StartAll();
    Run(3000);
    EXPECT_EQ(near->generated, 0);
    // Now about 7 units away, inside the limit of 20; before it was about 113.
    Actor_SetPosition(player, 15, 0, 15, Room(0));
    Run(1100);
    EXPECT_EQ(near->generated, 1);
}

TEST_F(GenTest, TheThirdGenerationOfNumTerminateThreeSwitchesTheGeneratorOffForGood)
{
    Generator* g = Place("STR GENERATE gthing\nFLOAT FREQ -1.0\nINT NUM_TERMINATE 3\n");
    ASSERT_NE(g, nullptr);
    Gen_StartAll();
    for (int i = 0; i < 5; ++i)
    {
        Run(1100);
        // Room has to be made each round, since a generator with its one item alive is full. In
        // the last two rounds there is nothing to delete.
        if (Actor* a = AThing()) Actor_Delete(a);
    }
    EXPECT_EQ(g->generated, 3);
    EXPECT_FALSE(g->flags & GEN_MASTER);
    // A message can still make one, and switch it on.
    Gen_HandleMessage(g, GEN_MSG_GENERATE);
    // A message makes one with the master flag off and past the count of three.
    EXPECT_EQ(g->generated, 4);
    Gen_HandleMessage(g, GEN_MSG_MASTER_ON);
    EXPECT_TRUE(g->flags & GEN_MASTER);
}

TEST_F(GenTest, TriggersReachAGeneratorThroughTheWorldDatabase)
{
    // As the wiring connects them: the generator's network id and its object messages.
    *DB_GetGeneratorLink() = DbGeneratorLink{
        .nid = [](const void* g) { return static_cast<const Generator*>(g)->nid; },
        .message = [](void* g, uint32_t type)
        { Gen_HandleMessage(static_cast<Generator*>(g), type); },
    };
    Generator* g = Place("STR GENERATE gthing\nFLOAT FREQ 10.0\n");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(DB_TagOf(g), DB_TAG_GENERATOR);
    EXPECT_EQ(DB_GetObjectNID(g), g->nid);
    DB_PostEvent(g, nullptr, GEN_MSG_MASTER_OFF, 0, 0, 0);
    EXPECT_FALSE(g->flags & GEN_MASTER);
    DB_PostEvent(g, nullptr, GEN_MSG_GENERATE, 0, 0, 0);
    EXPECT_EQ(g->generated, 1);
    EXPECT_EQ(Things(), 1);
    DB_PostEvent(g, nullptr, GEN_MSG_MASTER_ON, 0, 0, 0);
    EXPECT_TRUE(g->flags & GEN_MASTER);
    *DB_GetGeneratorLink() = DbGeneratorLink{};
}

TEST_F(GenTest, AnEnemyGeneratorWithSightOnNeverMakesOneInThePlayersView)
{
    Generator* g = Place("STR TYPE ENEMY\nSTR GENERATE gthing\nFLOAT FREQ -1.0\n"
                         "FLOAT MIN_PLAYER_DIST 0.0\n");
    ASSERT_NE(g, nullptr);
    Gen_StartAll();
    // Five periods pass with the distance band met, 113 being between 0 and the enemy's default of
    // 400, so only sight holds it back.
    Run(5000);
    EXPECT_EQ(g->generated, 0) << "the player in the same room sees the spot";
    EXPECT_EQ(Things(), 0);
    LocalPlayer = nullptr; // nobody to see it
    Run(1100);
    EXPECT_EQ(g->generated, 1);
}

TEST_F(GenTest, ASoundThatCannotStartIsNotCountedSoTheGeneratorNeverJams)
{
    Generator* g = Place("STR TYPE POINT_SOUND\nSTR GENERATE nosuch.wav\nSTR LOS FALSE\n"
                         "FLOAT FREQ -1.0\n");
    ASSERT_NE(g, nullptr);
    Gen_StartAll();
    // Three periods pass, with the player inside the default 200. Were a failed start counted,
    // alive would reach the maximum of 1 with no playing sound whose end could lower it.
    Run(3500);
    EXPECT_EQ(g->generated, 0);
    EXPECT_EQ(g->alive, 0);
    EXPECT_TRUE(g->flags & GEN_MASTER);
}

TEST_F(GenTest, TheSavedBlockBringsBackTheGeneratorsAndAliveCountsTheActorsStillThere)
{
    Generator* g = Place("STR GENERATE gthing\nFLOAT FREQ -1.0\nINT MAX_GENERATEES 2\n", 30, 40);
    ASSERT_NE(g, nullptr);
    // Kept by value, to find the generator again after the system was closed and reopened.
    const uint32_t object = g->objectId;
    Gen_StartAll();
    Run(2200);
    ASSERT_EQ(g->alive, 2);
    g_bytes.clear();
    ASSERT_EQ(Gen_SysSave(SaveBytes), 0);
    ASSERT_EQ(memcmp(g_bytes.data(), "GenB", 4), 0);
    const std::vector<uint8_t> saved = g_bytes;
    // The block was written with two alive, so the count after the restore has to come from the
    // actors that exist.
    Actor_Delete(AThing()); // one is gone by the time the block is read
    ASSERT_EQ(Gen_SysClose(), 0);
    ASSERT_EQ(Gen_SysOpen(), 0);
    g_at = 0;
    ASSERT_EQ(Gen_SysRestore(ReadBytes), 0) << ts.AllLog();
    ASSERT_EQ(Gen_Count(), 1);
    Generator* back = Gen_FindByActor(object);
    ASSERT_NE(back, nullptr);
    EXPECT_FLOAT_EQ(back->x, 30.0f);
    EXPECT_FLOAT_EQ(back->z, 40.0f);
    EXPECT_EQ(back->sector, Room(0));
    EXPECT_EQ(back->maximum, 2);
    EXPECT_EQ(back->generated, 2);
    g_bytes.clear();
    // This save is what makes the restored generator look for its actors, so alive is read only
    // after it.
    ASSERT_EQ(Gen_SysSave(SaveBytes), 0); // the actors are found again on first use
    EXPECT_EQ(back->alive, 1);
    // A block of another form, a cut one and one with a name too long are refused.
    for (size_t cut : {size_t(3), size_t(20), saved.size() - 2})
    {
        // Each try starts with a reopened system, so nothing read by the one before is left over.
        // The cuts fall inside the four-letter tag, after 20 bytes, and two bytes short of the
        // end.
        ASSERT_EQ(Gen_SysClose(), 0);
        ASSERT_EQ(Gen_SysOpen(), 0);
        g_bytes.assign(saved.begin(), saved.begin() + long(cut));
        g_at = 0;
        EXPECT_EQ(Gen_SysRestore(ReadBytes), 1) << cut;
    }
    std::vector<uint8_t> longName = saved;
    // Offset 24: 16 bytes at the head of the block, then 8 into the first generator.
    longName[4 * 4 + 8] = 200; // the first generator's name length
    ASSERT_EQ(Gen_SysClose(), 0);
    ASSERT_EQ(Gen_SysOpen(), 0);
    g_bytes = longName;
    g_at = 0;
    EXPECT_EQ(Gen_SysRestore(ReadBytes), 1);
    // A refused block leaves no generator behind.
    EXPECT_EQ(Gen_Count(), 0);
}
} // namespace
