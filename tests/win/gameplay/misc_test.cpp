// The Misc module over the real Sound module and the recording sound driver, in a small world of
// the real world database: tracked sounds that follow actors, are heard by line of sight, have
// network copies and end with their actor; the 'WAVD' loader; the mode
// settings, save fields and the autoplay reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../util/display_fixture.h"
#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/collide.h"
#include "db/src/db.h"
#include "../db/room_builder.h"
#include "driver_env.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "fixture_sound_probe.h"
#include "test_save_stream.h"
#include "test_modules.h"
#include "test_services.h"
#include "contracts/bytes.h"
#include "host/host_dsound.h"
#include "host/host_wave.h"
#include "local_player.h"
#include "util/src/dll.h"
#include "util/src/graph.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/memvirt.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/wav.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/misc_actor.h"
#include "platform/src/platform_settings.h"

namespace
{
namespace fs = std::filesystem;
// Has no trailing slash. It is used as it stands for the driver directory setting, while the
// direct library load in SetUp adds the slash itself.
const std::string kSoundDir = DUSTREL_SOUND_FIXTURE_DIR;

// Builds a complete 8-bit mono PCM file in memory: a 44-byte header, then the samples. One channel
// of one byte makes a frame one byte long, so the byte rate equals the sample rate and the block
// size is 1.
std::vector<uint8_t> Wave(uint32_t rate, const std::vector<uint8_t>& samples)
{
    std::vector<uint8_t> b(44);
    memcpy(&b[0], "RIFF", 4);
    // The RIFF size counts what follows its own 8 bytes: the other 36 header bytes and the
    // samples. Four samples give 40 here, for a file of 48 bytes.
    Bytes_PutU32(&b[4], uint32_t(36 + samples.size()));
    memcpy(&b[8], "WAVEfmt ", 8);
    Bytes_PutU32(&b[16], 16);
    Bytes_PutU16(&b[20], 1);
    Bytes_PutU16(&b[22], 1);
    Bytes_PutU32(&b[24], rate);
    Bytes_PutU32(&b[28], rate);
    Bytes_PutU16(&b[32], 1);
    Bytes_PutU16(&b[34], 8);
    memcpy(&b[36], "data", 4);
    Bytes_PutU32(&b[40], uint32_t(samples.size()));
    for (uint8_t x : samples) b.push_back(x);
    return b;
}

// What the test's network looks like to the module.
Actor* clientPlayers[8] = {};
// One network message the module asked to send, as noted by the two posting hooks. Volume and
// priority are not kept, so tests can check only who gets which sound, from whom and with what
// flags.
struct Posted
{
    // The destination is the client number shifted left by 11, so client 3 is 6144, and 0
    // addresses everybody. A sound posted for a position has no actor, and its hook stores origin
    // 0.
    uint32_t destination, origin;
    std::string name;
    uint32_t flags;
};
// These records are globals because the hooks that fill them are lambdas without captures. They
// outlive a single test, so SetUp must empty them.
std::vector<Posted> posted;
std::vector<int32_t> infos;
int volumesApplied = 0;

// Starts the sound modules over the recording driver, then the world, then Misc on top of both. A
// test therefore sees two outputs: the driver's log through the probe and the messages in the
// records above.
class MiscTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(512);
        ts->tickRate = 1000.0f;
        // The process id keeps test programs running side by side out of each other's files. Tests
        // within one process share the name, which is why TearDown removes the directory.
        dir = fs::path(::testing::TempDir()) / ("misc_" + std::to_string(getpid()));
        fs::create_directories(dir);
        // Both files hold the same four samples, so only the name tells one sound from the other.
        const std::vector<uint8_t> wave = Wave(11025, {0x80, 0x90, 0x70, 0x80});
        for (const char* name : {"beep.wav", "door.wav"})
            std::ofstream(dir / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(wave.data()), std::streamsize(wave.size()));
        ModuleDesc desc{};
        ASSERT_TRUE(drivers.Start(ts, (dir / "registry.txt").string()));
        ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        Res_InstallFileServices(ts);
        // Opening the directory as a resource source lets the tests name "beep.wav" without a
        // path.
        ASSERT_NE(res_FileOpen((dir.string() + "/").c_str()), nullptr);
        // Ties the loader under test to the type that Register() asks for, so this must come
        // before the first sound is registered.
        Res_RegisterType(FourCC_Code("WAVD"), misc_LoadWave);
        ASSERT_EQ(Wav_SysInitialize(ts, &desc), 0);
        // Must be set before the driver is opened, because Sound_OpenDriver gets a bare file name.
        Platform_SetBaseValue("Drivers Directory", kSoundDir.c_str());
        ASSERT_EQ(Sound_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Sound_SysStartup(), 0);
        ASSERT_EQ(Sound_OpenDriver("zavdsnd.dll"), 0);
        // Loads the driver library again by its full path to reach SoundProbe. The probe then
        // shows what the Sound module does with its own driver, and the extra reference is given
        // back in TearDown.
        module = DLL_Load((kSoundDir + "/zavdsnd.dll").c_str());
        probe = reinterpret_cast<SoundFixtureProbeFunc>(DLL_GetProc(module, "SoundProbe"))();
        // Fixes the range that the network test relies on: a player 300 units away is within it
        // and one 2000 away is not.
        Sound_SetHearingDistance(MISC_HEARING_DEFAULT);

        // The world: the hall (0) opens into the room (1), which opens into the far room (2);
        // the cellar (3) is joined to nothing.
        Math_InitTables();
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Memory), TEST_MODULE(Symbol), TEST_MODULE(Cmm),
                                      TEST_MODULE(Slope), TEST_MODULE(DB), TEST_MODULE(Collide)}));
        ASSERT_EQ(DB_SysOpen(), 0);
        ASSERT_EQ(Actor_SysOpen(), 0);
        // The first three boxes share edges at x = 10 and x = 20, where the joins below open them.
        // The fourth starts at x = 100 and so touches none of them.
        world.AddBox(0, 0, 10, 10, 0, 10);
        world.AddBox(10, 0, 20, 10, 0, 10);
        world.AddBox(20, 0, 30, 10, 0, 10);
        world.AddBox(100, 0, 110, 10, 0, 10);
        world.Join(0, 2, 1, 0);
        world.Join(1, 2, 2, 0);
        world.Finish();
        // By default there is no listener and only one client, so sounds are placed and nothing is
        // posted. A test that needs a player or a network sets them itself.
        Test_SetLocalActor(nullptr);
        NetClientCount = 1;
        // Tests store the addresses of actors on their own stack here. Without this reset the next
        // test would reach actors that no longer exist.
        for (Actor*& a : clientPlayers) a = nullptr;
        posted.clear();
        infos.clear();
        volumesApplied = 0;
        *Misc_GetLinks() = MiscLinks{
            .GetClientPlayer = [](uint32_t c) { return c < 8 ? clientPlayers[c] : nullptr; },
            .GetClientName = nullptr,
            .AddDeadReckoning = nullptr,
            .PostSoundActor =
                [](uint32_t destination, uint32_t origin, const char* name, uint8_t, uint8_t,
                   uint32_t flags) {
                    // The name is copied into a string, so the record does not depend on how long
                    // the module keeps its pointer.
                    posted.push_back({destination, origin, name, flags});
                },
            .PostSoundPosition =
                [](uint32_t destination, const char* name, uint8_t, uint8_t, uint32_t flags,
                   Sector*, const float*) {
                    posted.push_back({destination, 0, name, flags});
                },
            .ApplyVolumes = [](const int32_t*) { ++volumesApplied; },
            .RefreshScreenBuffer = []() { return 0; },
        };
        Shell_GetLinks()->PostInfo = [](int32_t id) { infos.push_back(id); };
        Shell_GetLinks()->ProcessMessages = []() {};
        // Misc starts last because its start-up registers a deletion callback with the actor
        // module, which must already be open.
        ASSERT_EQ(Misc_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Misc_SysStartup(), 0);
        ASSERT_EQ(Misc_SysOpen(), 0);
        // Drops what starting up has logged, so that each test finds only its own driver calls.
        probe->logUsed = 0;
        ts.ClearLog();
    }
    // Google Test runs this even when an assertion in SetUp has failed, so members may still hold
    // their initial values. Misc goes down before the actor module it is registered with.
    void TearDown() override
    {
        NetClientCount = 0;
        Misc_SysClose();
        Misc_SysShutdown();
        Misc_SysTerminate();
        Actor_SysClose();
        Actor_SysShutdown(); // forgets the deletion callbacks
        DB_SysClose();
        // Still 0 when SetUp stopped before loading the library.
        if (module) DLL_Free(module);
        std::error_code ec;
        // The overload with an error code does not throw, so a failed removal cannot end the test
        // program.
        fs::remove_all(dir, ec);
    }
    // Reads only the first logUsed characters. Setting logUsed to 0 is therefore enough to empty
    // the log, and the tests do that before a step they want to see alone.
    std::string Calls() const { return std::string(probe->log, probe->logUsed); }
    DigiSound* Register(const char* name = "beep.wav")
    {
        return Sound_RegisterDigi(name, FourCC_Code("WAVD"), 64);
    }
    // Returns a plain value that the actor module knows nothing about, so its deletion callback
    // never runs for it. The nid is the origin expected in network messages. Heights stay 0 unless
    // a test sets them.
    static Actor MakeActor(float x, float y, float z, Sector* sector)
    {
        Actor a{};
        a.x = x;
        a.y = y;
        a.z = z;
        a.sector = sector;
        a.nid = 0x1234;
        return a;
    }

    // Declared first, so it is destroyed after the other members that were started with it.
    TestServices ts;
    fs::path dir;
    DriverModulesEnv drivers;
    DllModule module = 0;
    SoundFixtureProbe* probe = nullptr;
    // Must stand before the two references below, which bind during construction in declaration
    // order. They are bound before SetUp adds the boxes, so the four rooms need fixed addresses
    // from the start.
    RoomBuilder world{4};
    Sector& hall = *world.Room(0);
    Sector& room = *world.Room(1);
    // A member rather than a local of the test, because the address given to Test_SetLocalActor is
    // still set while TearDown closes the modules.
    Actor me{}; // the local player's actor when a test has one
};

// Follows one handle through its life: start, move, stop, and use after the stop. The actor is on
// the stack, so the stop is requested directly instead of through a deletion.
TEST_F(MiscTest, ATrackedSoundFollowsItsActorAndStopsWhenTheActorIsDeleted)
{
    Actor door = MakeActor(10, 0, 20, &room);
    door.velX = 1;
    MiscSoundHandle h = Misc_PlaySoundAtActor(Register(), &door, 64, 127, MISC_SOUND_LOOP);
    ASSERT_NE(h, 0u);
    // The module's handle and the Sound module's instance are separate numbers. The driver log
    // shows the instance, so it is fetched while the handle is still valid.
    const SoundHandle instance = Misc_GetSoundInstance(h);
    EXPECT_NE(instance, 0);
    EXPECT_NE(Calls().find("StartSound " + std::to_string(instance)), std::string::npos);
    // World units are multiplied by this factor on the way to the driver, velocity as well as
    // position.
    const float scale = Sound_GetDistanceScale();
    EXPECT_FLOAT_EQ(probe->lastParams.position[0], 10 * scale);
    EXPECT_TRUE(probe->lastParams.playFlags & SOUND_PLAY_POSITIONED);
    EXPECT_TRUE(probe->lastParams.playFlags & SOUND_PLAY_REPEAT);
    door.x = 50;
    door.z = -5;
    // The new place is read from the actor itself, with no call to announce the move. A tracked
    // actor must therefore stay in memory as long as its sound.
    Misc_UpdateSounds();
    EXPECT_NE(Calls().find("AdjustSound " + std::to_string(instance)), std::string::npos);
    EXPECT_FLOAT_EQ(probe->lastParams.position[0], 50 * scale);
    EXPECT_FLOAT_EQ(probe->lastParams.position[2], -5 * scale);
    EXPECT_FLOAT_EQ(probe->lastParams.velocity[0], 1 * scale);
    // A second looping sound on the same actor; the deletion stops both.
    ASSERT_NE(Misc_PlaySoundAtActor(Register("door.wav"), &door, 64, 127, MISC_SOUND_LOOP), 0u);
    EXPECT_EQ(Misc_TrackedSoundCount(), 2);
    probe->logUsed = 0;
    Misc_StopActorSounds(&door);
    EXPECT_EQ(Misc_TrackedSoundCount(), 0);
    EXPECT_NE(Calls().find("StopSound " + std::to_string(instance)), std::string::npos);
    // A handle whose sound has ended gives 0 rather than an old instance number.
    EXPECT_EQ(Misc_GetSoundInstance(h), 0);
    Misc_StopSound(h); // no longer in the list: nothing happens
    EXPECT_EQ(Misc_TrackedSoundCount(), 0);
}

// The same through the world database: the module's start-up registered with the actor
// module, which stops the sounds when the actor is deleted.
TEST_F(MiscTest, DeletingARealActorStopsItsSounds)
{
    Actor* a = Actor_New();
    ASSERT_NE(a, nullptr);
    a->x = 4;
    ASSERT_NE(Misc_PlaySoundAtActor(Register(), a, 64, 127, MISC_SOUND_LOOP), 0u);
    a->x = 8;
    Misc_UpdateSounds();
    EXPECT_FLOAT_EQ(probe->lastParams.position[0], 8 * Sound_GetDistanceScale());
    EXPECT_EQ(Misc_TrackedSoundCount(), 1);
    // The test makes no call to Misc here, so the count can fall to 0 only through the callback
    // registered at start-up.
    EXPECT_EQ(Actor_Delete(a), 0);
    EXPECT_EQ(Misc_TrackedSoundCount(), 0);
}

TEST_F(MiscTest, TheLocalPlayersOwnSoundIsUnplacedAndNotMoved)
{
    me = MakeActor(5, 0, 5, &room);
    Test_SetLocalActor(&me);
    ASSERT_NE(Misc_PlaySoundAtActor(Register(), &me, 64, 127, 0), 0u);
    // With the listener as the source there is no direction to compute, so the sound starts
    // without a position and later updates leave it alone.
    EXPECT_FALSE(probe->lastParams.playFlags & SOUND_PLAY_POSITIONED);
    probe->logUsed = 0;
    me.x = 99;
    Misc_UpdateSounds();
    EXPECT_EQ(Calls().find("AdjustSound"), std::string::npos);
}

// Each case plays one sound at full volume 127 and reads back what the module chose. Without a
// clear line the volume is halved in whole numbers, 127 / 2 = 63, unless MISC_SOUND_FULL is given.
TEST_F(MiscTest, SoundsOutOfSightPlayAtHalfVolume)
{
    me = MakeActor(5, 0, 5, &hall);
    me.height = 5;
    me.eyeHeight = 4;
    Test_SetLocalActor(&me);
    struct Case
    {
        int sector;  // where the sound is
        // Raised means a floor at 9 under a ceiling at 10. The listener's eye is at 4, the other
        // actor reaches up to 5 and the point lies at 2, so a line between them cannot clear the
        // middle room.
        bool raised; // the room's floor raised above every eye between hall and far room
        bool actor;  // at an actor there, or at a point
        uint32_t flags;
        uint8_t volume;
    } cases[] = {
        {1, false, true, 0, 127},
        {2, false, true, 0, 127}, // two portals away, nothing between
        {2, true, true, 0, 63},   // behind the raised floor
        {3, false, true, 0, 63},  // not in the line-of-sight list
        {3, false, true, MISC_SOUND_FULL, 127},
        {2, true, false, 0, 63}, // a point with no clear line
        {2, false, false, 0, 127},
        {3, false, false, 0, 63},
    };
    for (const Case& c : cases)
    {
        // Odd milliseconds: the sight line walks the geometry rather than the sight list.
        ts.SetTime(1001);
        room.floorY = c.raised ? 9.0f : 0.0f;
        Sector* at = world.Room(c.sector);
        // Five units in from the low x edge is the middle of the box, for example x = 25 in the
        // far room. The point itself is 2 above the floor level.
        const float point[3] = {at->minX + 5, 2, 5};
        Actor other = MakeActor(point[0], 0, point[2], at);
        other.height = 5;
        MiscSoundHandle h = c.actor
                                ? Misc_PlaySoundAtActor(Register(), &other, 64, 127, c.flags)
                                : Misc_PlaySoundAtPosition(Register(), at, point, 64, 127, c.flags);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(Sound_GetInstPlayParams(Misc_GetSoundInstance(h))->volume, c.volume)
            << c.sector << c.raised << c.actor;
        // The actor lives only for this pass of the loop, so its sound must leave the list before
        // the pass ends.
        Misc_StopSound(h);
    }
    room.floorY = 0.0f;
}

TEST_F(MiscTest, StepsPlayTheFloorSoundLocallyAtTheWalker)
{
    Actor walker = MakeActor(12, 0, 7, &room);
    NetClientCount = 3; // a network game: a step is still never sent
    Actor nearPlayer = MakeActor(20, 0, 7, &room);
    // This player is 8 units from the walker, well within hearing. An ordinary sound would be sent
    // to client 3, so an empty record shows that steps are kept local.
    clientPlayers[3] = &nearPlayer;
    // The result is 0 whether or not a sound was started, so only the tracked count tells the two
    // apart.
    EXPECT_EQ(Misc_PlayStepSound(&room, &walker, 25), 0); // a floor without a sound
    EXPECT_EQ(Misc_TrackedSoundCount(), 0);
    EXPECT_EQ(Misc_PlayStepSound(nullptr, &walker, 25), 0);
    room.pFloorSound = Register();
    EXPECT_EQ(Misc_PlayStepSound(&room, &walker, 25), 0);
    ASSERT_EQ(Misc_TrackedSoundCount(), 1);
    EXPECT_TRUE(posted.empty());
    // The volume passed in reaches the driver unchanged, and the step sound gets priority 32.
    EXPECT_EQ(probe->lastParams.volume, 25);
    EXPECT_EQ(probe->lastParams.priority, 32);
    EXPECT_TRUE(probe->lastParams.playFlags & SOUND_PLAY_POSITIONED);
    EXPECT_FLOAT_EQ(probe->lastParams.position[0], 12 * Sound_GetDistanceScale());
    room.pFloorSound = nullptr;
}

// The index in clientPlayers is the client number. Client 1 is 1 unit away yet gets no copy,
// client 3 at 300 gets one, and client 4 at 2000 is out of range.
TEST_F(MiscTest, NetworkCopiesGoToPlayersWithinHearing)
{
    Actor door = MakeActor(0, 0, 0, &room);
    Actor nearPlayer = MakeActor(300, 0, 0, &room), farPlayer = MakeActor(2000, 0, 0, &room);
    Actor ownPlayer = MakeActor(1, 0, 0, &room);
    clientPlayers[1] = &ownPlayer;
    clientPlayers[3] = &nearPlayer;
    clientPlayers[4] = &farPlayer;
    // One client: no message at all.
    ASSERT_NE(Misc_PlaySoundAtActor(Register(), &door, 64, 127, 0), 0u);
    EXPECT_TRUE(posted.empty());
    NetClientCount = 3;
    // An actor's looping sound is sent to others, unlike a looping sound at a point, which is
    // checked further down.
    ASSERT_NE(Misc_PlaySoundAtActor(Register(), &door, 64, 127, MISC_SOUND_LOOP), 0u);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].destination, 3u << 11);
    EXPECT_EQ(posted[0].origin, 0x1234u);
    EXPECT_EQ(posted[0].name, "beep.wav");
    posted.clear();
    // Without an actor there is no place to measure from, so one message goes to everybody instead
    // of one to each player in range.
    ASSERT_NE(Misc_PlaySoundAtActor(Register(), nullptr, 64, 127, 0), 0u);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].destination, 0u); // everybody
    posted.clear();
    const float point[3] = {0, 0, 0};
    ASSERT_NE(Misc_PlaySoundAtPosition(Register(), &room, point, 64, 127, MISC_SOUND_LOOP), 0u);
    ASSERT_NE(Misc_PlaySoundAtPosition(Register(), &room, point, 64, 127, MISC_SOUND_LOCAL), 0u);
    EXPECT_TRUE(posted.empty()); // a looping or local point sound stays here
    ASSERT_NE(Misc_PlaySoundAtPosition(Register(), &room, point, 64, 127, 0), 0u);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].destination, 3u << 11);
}

// A step plays the floor's sound at the walker on this machine only.
TEST_F(MiscTest, AStepPlaysTheFloorSoundHereOnly)
{
    Actor walker = MakeActor(3, 0, 4, &room);
    Actor other = MakeActor(10, 0, 0, &room);
    clientPlayers[3] = &other;
    NetClientCount = 3;
    EXPECT_EQ(Misc_PlayStepSound(&room, &walker, 25), 0); // a floor without a sound
    EXPECT_EQ(Misc_TrackedSoundCount(), 0);
    room.pFloorSound = Register("door.wav");
    EXPECT_EQ(Misc_PlayStepSound(&room, &walker, 25), 0);
    EXPECT_EQ(Misc_TrackedSoundCount(), 1);
    EXPECT_TRUE(posted.empty());
    EXPECT_NE(Calls().find("StartSound"), std::string::npos);
    room.pFloorSound = nullptr;
}

// Playing by file name makes the module register the file itself, so it must also give up that
// registration when the sound ends.
TEST_F(MiscTest, FinishedSoundsLeaveTheListAndTheirRegistration)
{
    Actor door = MakeActor(0, 0, 0, &room);
    MiscSoundHandle h = Misc_PlaySoundFileAtActor("door.wav", &door, 64, 127, 0);
    ASSERT_NE(h, 0u);
    const SoundHandle instance = Misc_GetSoundInstance(h);
    // Taken while the sound still plays, because the instance is released when it finishes and
    // could not lead back to its registration.
    DigiSound* digi = Sound_GetInstDigi(instance);
    EXPECT_EQ(Misc_TrackedSoundCount(), 1);
    // Queues a message as the driver would: code 1 with the instance number reports that this
    // sound has finished. The next Sound_SysProcess picks it up and passes the end on to Misc.
    probe->messages[probe->messageCount][0] = 1;
    probe->messages[probe->messageCount][1] = static_cast<uint32_t>(instance);
    ++probe->messageCount;
    Sound_SysProcess();
    EXPECT_EQ(Misc_TrackedSoundCount(), 0);
    EXPECT_EQ(Sound_GetInstFlags(instance) & SOUND_INST_USED, 0);
    EXPECT_EQ(probe->lastUnregistered, digi); // the file's registration ended with it
    Misc_StopSound(h);                        // already finished: nothing
    EXPECT_EQ(Misc_TrackedSoundCount(), 0);
}

// A name with a path separator, a drive colon or a control character is refused with handle 0, and
// nothing is tracked.
TEST_F(MiscTest, PeerNamedFilesAreOnlyPlainNames)
{
    Actor door = MakeActor(0, 0, 0, &room);
    for (const char* name : {"..\\..\\secret.wav", "a/b.wav", "c:boot.wav", "", "x\ny.wav"})
        EXPECT_EQ(Misc_PlaySoundFileAtActor(name, &door, 64, 127, 0), 0u) << name;
    EXPECT_EQ(Misc_PlaySoundFileAtActor(nullptr, &door, 64, 127, 0), 0u);
    // A plain name passes the check, but without a file behind it the result is 0 as well.
    EXPECT_EQ(Misc_PlaySoundFileAtActor("missing.wav", &door, 64, 127, 0), 0u);
    EXPECT_EQ(Misc_TrackedSoundCount(), 0);
    // The file on disk is in lower case, so the lookup does not depend on case.
    EXPECT_NE(Misc_PlaySoundFileAtActor("BEEP.WAV", &door, 64, 127, 0), 0u);
}

TEST_F(MiscTest, StopByNameMatchesWithoutRegardToCase)
{
    const float point[3] = {1, 2, 3};
    ASSERT_NE(Misc_PlaySoundAtPosition(Register(), &room, point, 64, 127, 0), 0u);
    ASSERT_NE(Misc_PlaySoundAtPosition(Register("door.wav"), &room, point, 64, 127, 0), 0u);
    Misc_StopSoundsByName("Beep.Wav");
    EXPECT_EQ(Misc_TrackedSoundCount(), 1);
}

// Calls the loader directly with one request per operation. It returns 1 for a request it carried
// out and 0 for a foreign type or an unknown operation, and hands results back in the request
// itself.
TEST_F(MiscTest, TheWaveLoaderLoadsPagesAndRefusesOtherTypes)
{
    ResRequest other{RES_OP_LOAD, "beep.wav", FourCC_Code("WAXF"), 0, 0};
    EXPECT_EQ(misc_LoadWave(&other), 0);
    ResHandle h = Res_Alloc(FourCC_Code("WAVD"), "beep.wav");
    ASSERT_NE(h, 0u);
    ResRequest size{RES_OP_SIZE, "beep.wav", FourCC_Code("WAVD"), h, 0};
    EXPECT_EQ(misc_LoadWave(&size), 1);
    EXPECT_GT(size.result, 0u);
    ModuleDesc desc{};
    MemVirt_SysInitialize(ts, &desc);
    VirtualHeap* heap = MemVirt_Create((dir / "vheap.dat").c_str(), 0x10000, 16);
    ASSERT_NE(heap, nullptr);
    // Page a copy out and in again: the bytes come back.
    const uint32_t bytes = size.result;
    // Paging works on this separate copy, so the handle that the resource module owns for
    // "beep.wav" is left alone.
    MHANDLE copy = ts->HandleAlloc(bytes);
    std::memcpy(ts->HandleLock(copy), ts->HandleLock(reinterpret_cast<MHANDLE>(h)), bytes);
    std::vector<uint8_t> before(static_cast<uint8_t*>(ts->HandleLock(copy)),
                                static_cast<uint8_t*>(ts->HandleLock(copy)) + bytes);
    ResRequest out{RES_OP_PAGEOUT, "beep.wav", FourCC_Code("WAVD"),
                   reinterpret_cast<ResHandle>(copy), 0};
    ASSERT_EQ(misc_LoadWave(&out), 1);
    // Page-out replaces the handle in its request, so page-in must be given out.handle and not the
    // old copy. Page-in replaces it again, and in.handle is the one to lock and free.
    ResRequest in{RES_OP_PAGEIN, "beep.wav", FourCC_Code("WAVD"), out.handle, 0};
    ASSERT_EQ(misc_LoadWave(&in), 1);
    auto* back = static_cast<uint8_t*>(ts->HandleLock(reinterpret_cast<MHANDLE>(in.handle)));
    EXPECT_EQ(std::vector<uint8_t>(back, back + bytes), before);
    ResRequest free{RES_OP_FREE, "beep.wav", FourCC_Code("WAVD"), in.handle, 0};
    EXPECT_EQ(misc_LoadWave(&free), 1);
    ResRequest bad{99, "beep.wav", FourCC_Code("WAVD"), 0, 0};
    EXPECT_EQ(misc_LoadWave(&bad), 0);
    // Destroyed only after the paged block has come back into memory and been freed.
    MemVirt_Destroy(heap);
}

std::vector<uint8_t> saved;
size_t readAt = 0;
// Has the same signature as RestoreIO, so one field function serves both directions: it passes the
// address of the value, and the callback decides which way the bytes go.
int SaveIO(void* data, uint32_t bytes)
{
    auto* p = static_cast<uint8_t*>(data);
    saved.insert(saved.end(), p, p + bytes);
    return 0;
}
int RestoreIO(void* data, uint32_t bytes)
{
    // A read past the end fails before copying anything and leaves the position where it was.
    if (readAt + bytes > saved.size()) return 1;
    std::memcpy(data, saved.data() + readAt, bytes);
    readAt += bytes;
    return 0;
}

TEST_F(MiscTest, SaveFieldsRoundTripByteExactly)
{
    saved.clear();
    readAt = 0;
    int32_t word = -2;
    float vector[3] = {1.5f, -2.0f, 1e-3f};
    float matrix[9];
    for (int i = 0; i < 9; ++i) matrix[i] = static_cast<float>(i + 1);
    EXPECT_EQ(Misc_SaveRestoreLong(SaveIO, &word), 0);
    EXPECT_EQ(Misc_SaveRestoreVector(SaveIO, vector), 0);
    EXPECT_EQ(Misc_SaveRestoreMatrix(SaveIO, matrix), 0);
    // One long, three vector words and nine matrix words make 13 words, or 52 bytes, with no
    // padding or tags between them.
    ASSERT_EQ(saved.size(), 4u * (1 + 3 + 9));
    EXPECT_EQ(Bytes_GetU32(&saved[0]), 0xFFFFFFFEu); // little-endian words
    EXPECT_EQ(saved[0], 0xFE);
    EXPECT_EQ(Bytes_GetF32(&saved[4]), 1.5f);
    // Column by column: m00, m10, m20, m01 ...
    const float order[9] = {1, 4, 7, 2, 5, 8, 3, 6, 9};
    // The matrix starts at byte 16, after 4 bytes of long and 12 of vector. For i = 1 the word at
    // byte 20 is 4, which is matrix[3], the first element of the second row.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(Bytes_GetF32(&saved[16 + 4 * i]), order[i]);
    int32_t word2 = 0;
    float vector2[3] = {}, matrix2[9] = {};
    Misc_SaveRestoreLong(RestoreIO, &word2);
    Misc_SaveRestoreVector(RestoreIO, vector2);
    Misc_SaveRestoreMatrix(RestoreIO, matrix2);
    EXPECT_EQ(word2, -2);
    // Compared as bytes, so a float that changed in a single bit would be noticed.
    EXPECT_EQ(std::memcmp(vector, vector2, sizeof(vector)), 0);
    EXPECT_EQ(std::memcmp(matrix, matrix2, sizeof(matrix)), 0);
    // Saving what was restored gives the same bytes.
    const std::vector<uint8_t> first = saved;
    saved.clear();
    Misc_SaveRestoreLong(SaveIO, &word2);
    Misc_SaveRestoreVector(SaveIO, vector2);
    Misc_SaveRestoreMatrix(SaveIO, matrix2);
    EXPECT_EQ(saved, first);
}

TEST_F(MiscTest, TheModuleBlockAndTheLevelEntries)
{
    TestSaveStream::Clear();
    // The block is a four-letter tag, the word 1 and the word 0, twelve bytes in all. Changing the
    // first word to 2, as below, makes the restore fail.
    EXPECT_EQ(Misc_SysSave(TestSaveStream::Write), 0);
    EXPECT_EQ(TestSaveStream::Bytes(),
              (std::vector<uint8_t>{'M', 's', 'c', 'B', 1, 0, 0, 0, 0, 0, 0, 0}));
    ts.ClearLog();
    EXPECT_EQ(Misc_SysRestore(TestSaveStream::Read), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Restoring: Misc System (Success)\n");
    TestSaveStream::Clear();
    const uint8_t wrong[12] = {'M', 's', 'c', 'B', 2, 0, 0, 0, 0, 0, 0, 0};
    TestSaveStream::Write(wrong, sizeof(wrong));
    EXPECT_EQ(Misc_SysRestore(TestSaveStream::Read), 1);
    EXPECT_EQ(Misc_SysOpen(), 1); // already open
    EXPECT_EQ(Misc_SysClose(), 0);
    EXPECT_EQ(Misc_SysClose(), 1);
    // Opened again so that the close in TearDown finds the module in the state it expects.
    EXPECT_EQ(Misc_SysOpen(), 0);
}

TEST_F(MiscTest, ModeTogglesWriteTheirOwnValueAndPostTheirMessages)
{
    // Set beforehand so that a voice toggle writing to the wrong value would show up when the text
    // mode is read later.
    Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "TextMode", "1");
    // VoiceMode has not been set, which counts as off. The first toggle therefore gives 1 and
    // posts 12, and the second gives 0 and posts 13.
    EXPECT_EQ(Misc_ToggleVoiceMode(), 1);
    EXPECT_EQ(Misc_ToggleVoiceMode(), 0);
    EXPECT_EQ(infos, (std::vector<int32_t>{12, 13}));
    char text[16] = {};
    Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, "VoiceMode", text, sizeof(text));
    EXPECT_STREQ(text, "0");
    EXPECT_EQ(Misc_GetTextMode(), 1);
    EXPECT_EQ(Misc_ToggleTextMode(), 0);
    EXPECT_EQ(Misc_ToggleSfxMode(), 1);
    EXPECT_EQ(infos, (std::vector<int32_t>{12, 13, 11, 16}));
    // Music: the getter creates its defaults; "n" makes the toggle only post 20.
    EXPECT_EQ(Misc_GetMusicMode(), 1);
    Platform_GetRegValue(PLATFORM_REG_MACHINE, "MUSIC", "Active", text, sizeof(text));
    EXPECT_STREQ(text, "Y");
    // The default just created is on, so this switches music off, posts 15 and applies the volumes
    // once.
    EXPECT_EQ(Misc_ToggleMusicMode(), 0);
    EXPECT_EQ(infos.back(), 15);
    EXPECT_EQ(volumesApplied, 1);
    Platform_SetRegValue(PLATFORM_REG_MACHINE, "MUSIC", "Active", "n");
    // The result is 0 here too, so the message and the unchanged volume count are what tell this
    // case from a real switch-off.
    EXPECT_EQ(Misc_ToggleMusicMode(), 0);
    EXPECT_EQ(infos.back(), 20);
    EXPECT_EQ(Misc_GetMusicMode(), -1);
    EXPECT_EQ(volumesApplied, 1);
}

// The first case fills in the fields and the later ones give fewer lines, so a value left over
// from an earlier load would show. Names keep their inner spaces and lose the line ending, whether
// LF or CRLF.
TEST_F(MiscTest, TheAutoplayFileIsReadLineByLine)
{
    struct Case
    {
        std::string text;
        // "Tag" gives 2 and the single letter "d" gives 6, while an unknown word gives 0, the same
        // as having no such line.
        int gameClass;
        const char* gameName;
        const char* playerName;
        // A bit is set only by a value other than 0. In the first case the limit of 10 sets its
        // bit, while ALLOW_CHEATS_MSG and TIME_LIMIT, both 0, leave theirs clear.
        uint32_t options;
    } cases[] = {
        {"HOST: 1\nGAME_CLASS: Tag\nGAME_NAME: Big Room\nLEVEL_NAME: c:\\levels\\demo.rcp\n"
         "PLAYER_NAME: Ann Lee\nALLOW_CHEATS: 1\nALLOW_CHEATS_MSG: 0\nALLOW_CHEATS_ALL: 1\n"
         "KILL_LIMIT: 10\nTIME_LIMIT: 0\nFRIENDLY_FIRE: 1\n",
         2, "Big Room", "Ann Lee",
         MISC_AUTO_CHEATS | MISC_AUTO_CHEATS_ALL | MISC_AUTO_KILL_LIMIT | MISC_AUTO_FRIENDLY_FIRE},
        {"HOST: 0\r\nGAME_CLASS: d\r\nGAME_NAME: Night\r\nLEVEL_NAME: x\r\nNAME: Bob\r\n", 6,
         "Night", "PLAYER", 0},
        {"HOST: 0\nGAME_CLASS: xyz\n", 0, "DUSTREL GAME", "PLAYER", 0},
        {"", 0, "DUSTREL GAME", "PLAYER", 0},
    };
    for (const Case& c : cases)
    {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before it is loaded.
        std::ofstream(dir / "auto.txt", std::ios::binary) << c.text;
        EXPECT_EQ(Misc_LoadAutoplayFile((dir / "auto.txt").c_str()), 1);
        const MiscAutoplay* a = Misc_GetAutoplay();
        EXPECT_EQ(a->gameClass, c.gameClass) << c.text;
        EXPECT_STREQ(a->gameName, c.gameName);
        EXPECT_STREQ(a->playerName, c.playerName);
        EXPECT_EQ(a->options, c.options);
    }
    // A single line of 2000 characters with no key must be read without failing.
    std::ofstream(dir / "auto.txt", std::ios::binary) << std::string(2000, 'A') << "\n";
    EXPECT_EQ(Misc_LoadAutoplayFile((dir / "auto.txt").c_str()), 1);
    // A missing file returns 1 just as a good one does, so the error log is the only sign of it.
    EXPECT_EQ(Misc_LoadAutoplayFile((dir / "none.txt").c_str()), 1);
    EXPECT_NE(ts.Log(LogChannel::Error).find("Misc_LoadAutoplayFile: Unable to open <"),
              std::string::npos);
}
} // namespace

// ---- The display switch, over the windowed display driver and the DirectSound driver ------

namespace
{
class MiscDisplayTest : public DisplayFixture
{
  protected:
    void TearDown() override
    {
        Sound_CloseDriver();
        Display_SysShutdown();
        Display_SysTerminate();
        // The test mode belongs to the host layer and would otherwise carry over into later tests.
        Host_WaveSetTestMode(HOST_WAVE_ALL_FORMATS, false);
    }
};

TEST_F(MiscDisplayTest, AModeSwitchInTheSameWindowSetsTheFixedColoursAndKeepsTheSoundDriver)
{
    // Must be on before the sound driver is opened further down.
    Host_WaveSetTestMode(HOST_WAVE_ALL_FORMATS, true);
    Platform_SetBaseValue("Drivers Directory", DUSTREL_BIN_DIR "/");
    Start();
    ASSERT_EQ(Display_ProbeDriver(nullptr), 0);
    Display_SetMainWindow(0);
    ASSERT_EQ(Display_OpenDriver(nullptr), 0);
    ModuleDesc desc{};
    ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Res_SysStartup(), 0);
    ASSERT_EQ(Graph_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Sound_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Sound_SysStartup(), 0);
    ASSERT_EQ(Sound_OpenDriver(nullptr), 0); // the default driver, ZAVDSND.DLL
    // Kept for comparison after the switches: the same device pointer means the driver stayed open
    // throughout.
    HostDsDevice* device = Host_DsLastDevice();
    ASSERT_NE(device, nullptr);
    int pumps = 0;
    // The hook is a lambda without captures and cannot reach the local counter, but it can use a
    // static pointer to it.
    static int* pumpsAt = nullptr;
    pumpsAt = &pumps;
    *Misc_GetLinks() = MiscLinks{};
    // Starts at a value other than 1, so the check below proves that the switch set it. The links
    // are empty at this point, so the switch must also manage without its hooks.
    WindowReady = -1;
    Shell_GetLinks()->ProcessMessages = []() { ++*pumpsAt; };
    DisplayMode mode{640, 480, 8, 0, nullptr, 0, {}};
    Misc_SetDisplayMode(&mode);
    DisplayMode other{320, 200, 8, 0, nullptr, 0, {}};
    Misc_SetDisplayMode(&other);
    EXPECT_EQ(WindowReady, 1);
    // The count covers both switches together.
    EXPECT_EQ(pumps, 6);
    EXPECT_EQ(Sound_IsDriverBound(), 1);
    EXPECT_EQ(Host_DsLastDevice(), device); // never closed and opened again
    // Starts as zeros, so an entry that was not read back cannot pass for one of the colours
    // below.
    uint32_t palette[256] = {};
    Display_GetPaletteRange(palette, 0, 256);
    EXPECT_EQ(palette[1], Rgb(0, 0, 0xAA));
    EXPECT_EQ(palette[6], Rgb(0xAA, 0x55, 0));
    EXPECT_EQ(palette[9], Rgb(0x55, 0x55, 0xFF));
    EXPECT_EQ(palette[15], Rgb(0xFF, 0xFF, 0xFF));
    EXPECT_EQ(palette[255], Rgb(0xFF, 0xFF, 0xFF));
}
} // namespace
