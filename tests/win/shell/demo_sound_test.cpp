// The demo level heard through the game's own wiring: the level from the archive, its script,
// the Misc module's tracked sounds and the default sound driver found by driver discovery over
// the host's mixer. The dripping water starts when the level plays and is written to SDL's disk
// audio file; the door, the lift and the steps start, move and end their sounds.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/physics.h"
#include "db/src/wall.h"
#include "demo_fixture.h"
#include "driver_env.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "host/host_dsound.h"
#include "host/host_wave.h"
#include "platform/src/platform_settings.h"
#include "test_paths.h"
#include "test_services.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/memvirt.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "util/src/tokenize.h"
#include "util/src/wav.h"
#include "win/src/content/atx.h"
#include "win/src/content/elevator.h"
#include "win/src/content/inf.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "win/src/gameplay/player.h"
#include "win/src/multiplayer/deadreck.h"
#include "win/src/shell/main_options.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/content/texture.h"
#include "win/src/content/trigger.h"
#include "win/src/shell/wiring.h"

namespace
{
namespace fs = std::filesystem;

// What one playing instance of the Sound module is: its sound's name and where it plays.
struct Voice
{
    SoundHandle handle;
    std::string name;
    float position[3];
};

class DemoSoundTest : public ::testing::Test
{
  protected:
    // `instant`: the host mixes only when the test renders; otherwise the audio device (SDL's
    // disk driver) plays in real time.
    void Start(bool instant)
    {
        ts.EnableHandleHeap(8192, 8192);
        ts->tickRate = 1000.0f;
        ts.SetTime(100000);
        Math_InitTables();
        ModuleDesc d{};
        ASSERT_TRUE(drivers.Start(ts, (TestFolder("demo-sound-store") / "registry.txt").string()));
        ASSERT_EQ(Memory_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Memory_SysStartup(), 0);
        ASSERT_EQ(Symbol_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Cmm_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Cmm_SysStartup(), 0);
        ASSERT_EQ(Symbol_SysStartup(), 0);
        ASSERT_EQ(Task_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Task_SysStartup(), 0);
        ASSERT_EQ(Slope_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Slope_SysStartup(), 0);
        ASSERT_EQ(DB_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(DB_SysStartup(), 0);
        ASSERT_NO_FATAL_FAILURE(demotest::OpenArchive(ts));
        // The shell's loader of the sounds.
        Res_RegisterType(FourCC_Code("WAVD"), misc_LoadWave);
        demotest::StartTextures(ts);
        ASSERT_NE(SysDef_CreateDefaultTexture(), nullptr);
        ASSERT_EQ(Tokenize_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Item_SysInitialize(ts, &d), 0);
        Item_RegisterType();
        ASSERT_EQ(Atx_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Atx_SysStartup(), 0);
        Atx_RegisterType();
        ASSERT_EQ(Wav_SysInitialize(ts, &d), 0);
        // Sounds are paged out to the virtual heap when resources are purged.
        MemVirt_SysInitialize(ts, &d);
        heap = MemVirt_Create((TestFolder("demo-sound-heap") / "vheap.dat").c_str(), 0x100000, 256);
        ASSERT_NE(heap, nullptr);

        // The program's settings name no driver: the default one is looked for in the drivers
        // folder, as the game does out of the box.
        Host_WaveSetTestMode(HOST_WAVE_ALL_FORMATS, instant);
        Platform_SetBaseValue(
            "Drivers Directory",
            DriverFolder("demo-sound",
                         {{std::string(DUSTREL_BIN_DIR) + "/zavdsnd.dll", "ZAVDSND.DLL"}})
                .c_str());
        ASSERT_EQ(Sound_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Sound_SysStartup(), 0);
        ASSERT_EQ(Sound_OpenDriver(nullptr), 0) << ts.AllLog();
        char bound[64] = "";
        Platform_GetBaseValue("Sound Driver", bound, sizeof(bound));
        EXPECT_STREQ(bound, "ZAVDSND.DLL");
        device = Host_DsLastDevice();
        ASSERT_NE(device, nullptr);
        Sound_SetDistanceScale(1.0f);
        Sound_SetHearingDistance(145.0f);

        ASSERT_EQ(Level_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Level_SysStartup(), 0);
        Level_RegisterTypes();
        ASSERT_EQ(Elevator_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Elevator_SysStartup(), 0);
        ASSERT_EQ(Trigger_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Trigger_SysStartup(), 0);
        ASSERT_EQ(Inf_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Inf_SysStartup(), 0);
        Main_WireLinks();
        ASSERT_EQ(Misc_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Misc_SysStartup(), 0);
        ASSERT_NO_FATAL_FAILURE(demotest::OpenLevelWorld());
        ASSERT_EQ(Misc_SysOpen(), 0);
        Actor_SetFrameTime(1.0f / 30.0f);
        LoadDemo();
    }
    void TearDown() override
    {
        Misc_SysClose();
        if (LoadedLevel) Res_Free(reinterpret_cast<ResHandle>(LoadedLevel));
        LoadedLevel = nullptr;
        Res_PurgeAll();
        demotest::CloseLevelWorld();
        Misc_SysShutdown();
        Level_SysShutdown();
        Sound_CloseDriver();
        Sound_SysShutdown();
        Atx_SysShutdown();
        if (heap) MemVirt_Destroy(heap);
        Host_WaveSetTestMode(HOST_WAVE_ALL_FORMATS, false);
    }
    void LoadDemo()
    {
        ResHandle level = 0;
        demotest::LoadLevelAndScript(ts, &level, &array);
        // Set even when the script failed, so that the level is freed.
        LoadedLevel = reinterpret_cast<void*>(level);
        if (HasFatalFailure()) return;
        // The object file places the level's sound emitters.
        ASSERT_EQ(Res_Alloc(LEVEL_TYPE_OBTF, "demo.obt"), 1u) << ts.AllLog();
    }
    Sector* ById(uint32_t id) { return Sector_FindById(&array, id); }
    // One frame of play, as the shell's core loop and tick run it; in instant mode the host
    // mixes the frame's sound.
    void Tick(uint32_t ms = 33)
    {
        ts.AdvanceTime(ms);
        if (Host_WaveTestInstant())
        {
            std::vector<int16_t> out(size_t(44100 * ms / 1000) * 2);
            Host_DsRender(device, out.data(), uint32_t(out.size() / 2));
            for (int16_t s : out) peak = std::max(peak, std::abs(int(s)));
        }
        Sound_Update(ts->Now());
        Misc_UpdateSounds();
        Task_Process();
        Level_UpdatePtSounds(reinterpret_cast<ResHandle>(LoadedLevel));
    }
    // The listener where the player's eye would be.
    void Listen(float x, float y, float z)
    {
        Sound_SetViewerPosition(x, y, z, 0, 0, 0, 0);
        Sound_Update(ts->Now());
    }
    std::vector<Voice> Playing()
    {
        std::vector<Voice> out;
        for (SoundHandle h = 1; h < SOUND_INSTANCES; ++h)
        {
            if (!(Sound_GetInstFlags(h) & SOUND_INST_PLAYING) || Sound_GetInstStatus(h) == 0)
                continue;
            char name[32] = "";
            Sound_GetDigiName(Sound_GetInstDigi(h), name, sizeof(name));
            Voice v{h, name, {}};
            std::memcpy(v.position, Sound_GetInstPlayParams(h)->position, sizeof(v.position));
            out.push_back(v);
        }
        return out;
    }
    const Voice* Find(const std::string& name)
    {
        voices = Playing();
        for (const Voice& v : voices)
            if (v.name == name) return &v;
        return nullptr;
    }
    template <typename F> int TickUntil(F done, int limit)
    {
        for (int i = 1; i <= limit; ++i)
        {
            Tick();
            if (done()) return i;
        }
        return -1;
    }

    TestServices ts;
    DriverModulesEnv drivers;
    HostDsDevice* device = nullptr;
    VirtualHeap* heap = nullptr;
    SectorArray array{};
    std::vector<Voice> voices;
    int peak = 0;
};

// The written audio of a run: 16-bit stereo frames at 44.1 kHz.
std::vector<int16_t> ReadSamples(const fs::path& file)
{
    std::ifstream f(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

TEST_F(DemoSoundTest, TheDripIsWrittenToTheDiskAudioWhenTheLevelPlays)
{
    const fs::path out = TestFolder("demo-sound-disk") / "audio.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    Start(false);
    if (HasFatalFailure()) return;
    // The player stands by the pool; the level's first frame starts its point sound.
    Sector* pool = ById(8);
    ASSERT_NE(pool, nullptr);
    Listen(112, pool->floorY + 5, 88);
    Tick();
    const Voice* drip = Find("drip.wav");
    ASSERT_NE(drip, nullptr);
    EXPECT_FLOAT_EQ(drip->position[0], 112.0f);
    EXPECT_FLOAT_EQ(drip->position[2], 90.0f);
    // The drip repeats about once a second: two seconds of written audio hold drops.
    const uintmax_t wanted = 2 * 44100 * 4;
    for (int i = 0; i < 400 && (!fs::exists(out) || fs::file_size(out) < wanted); ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        Tick(25);
    }
    ASSERT_GE(fs::file_size(out), wanted);
    EXPECT_NE(Find("drip.wav"), nullptr); // it loops
    Sound_CloseDriver();
    const std::vector<int16_t> samples = ReadSamples(out);
    size_t loud = 0;
    for (int16_t s : samples)
        if (std::abs(int(s)) > 2000) ++loud;
    EXPECT_GT(loud, 1000u) << "the written audio is silence";
    // Between the drops the pool is quiet.
    EXPECT_LT(loud, samples.size() / 4);
    unsetenv("SDL_DISKAUDIOFILE");
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

TEST_F(DemoSoundTest, ThePointSoundIsQuietFarAwayAndStopsOffItsLayer)
{
    Start(true);
    if (HasFatalFailure()) return;
    Listen(112, 30, 88);
    Tick();
    ASSERT_NE(Find("drip.wav"), nullptr);
    // Each span of 35 frames holds a whole drop; both spans end before the lift first moves.
    const int span = 35;
    peak = 0;
    TickUntil([] { return false; }, span);
    const int nearPeak = peak;
    EXPECT_GT(nearPeak, 2000);
    // Ninety units away it is fainter; beyond 150 units, outside the level, the driver keeps
    // the voice at its lowest volume.
    Listen(112, 30, 0);
    peak = 0;
    TickUntil([] { return false; }, span);
    const int midPeak = peak;
    EXPECT_GT(midPeak, nearPeak / 8);
    EXPECT_LT(midPeak, nearPeak * 3 / 4);
    Listen(112, 30, 250);
    peak = 0;
    TickUntil([] { return false; }, span);
    EXPECT_LT(peak, nearPeak / 100);
    // A player on another layer hears none of this one's point sounds.
    Sector upstairs{};
    upstairs.layer = 2;
    static Sector* here = nullptr;
    here = &upstairs;
    Level_GetLinks()->localPlayerSector = []() { return here; };
    TickUntil([&] { return Find("drip.wav") == nullptr; }, 20);
    EXPECT_EQ(Find("drip.wav"), nullptr);
}

// The driver has eight voices. Eight louder, more important loops take the drip's voice; when
// they are gone the drip starts again, and nothing else is stopped in its name.
TEST_F(DemoSoundTest, ADripWhoseVoiceWasTakenStartsAgain)
{
    Start(true);
    if (HasFatalFailure()) return;
    Sector* pool = ById(8);
    ASSERT_NE(pool, nullptr);
    Listen(112, 30, 88);
    Tick();
    ASSERT_NE(Find("drip.wav"), nullptr);
    DigiSound* hum = Sound_RegisterDigi("liftmove.wav", FourCC_Code("WAVD"), 100);
    ASSERT_NE(hum, nullptr);
    const float at[3] = {112, 30, 88};
    std::vector<MiscSoundHandle> loops;
    for (int i = 0; i < 8; ++i)
        loops.push_back(Misc_PlaySoundAtPosition(hum, pool, at, 100, 127, MISC_SOUND_LOOP));
    TickUntil([&] { return Find("drip.wav") == nullptr; }, 5);
    ASSERT_EQ(Find("drip.wav"), nullptr);
    for (size_t i = 1; i < loops.size(); ++i) Misc_StopSound(loops[i]);
    // The next point-sound updates: the drip plays again beside the one loop left.
    EXPECT_GT(TickUntil([&] { return Find("drip.wav") != nullptr; }, 40), 0);
    EXPECT_NE(Misc_GetSoundInstance(loops[0]), 0);
    EXPECT_NE(Find("liftmove.wav"), nullptr);
    // A player leaving the layer stops the drip and only the drip.
    static Sector upstairs{};
    upstairs.layer = 2;
    Level_GetLinks()->localPlayerSector = []() { return &upstairs; };
    TickUntil([&] { return Find("drip.wav") == nullptr; }, 20);
    EXPECT_EQ(Find("drip.wav"), nullptr);
    EXPECT_NE(Find("liftmove.wav"), nullptr);
    Misc_StopSound(loops[0]);
    Sound_UnregisterDigi(hum);
}

TEST_F(DemoSoundTest, TheDoorAndTheLiftSoundWhereTheyMove)
{
    Start(true);
    if (HasFatalFailure()) return;
    Sector* start = ById(1);
    Sector* lift = ById(4);
    ASSERT_TRUE(start && lift);
    Listen(20, 5, 38);
    // The switch by the door: its own click and the door's opening sound, at the door.
    DB_PostEvent(&start->paWalls[3], nullptr, MSG_TRIGGER, 16, 0, 0);
    EXPECT_NE(Find("switch.wav"), nullptr);
    const Voice* door = Find("door1.wav");
    ASSERT_NE(door, nullptr);
    EXPECT_GE(door->position[0], 15.0f);
    EXPECT_LE(door->position[0], 25.0f);
    EXPECT_GE(door->position[2], 40.0f);
    EXPECT_LE(door->position[2], 44.0f);
    peak = 0;
    Tick();
    EXPECT_GT(peak, 2000); // heard
    // The opening sound ends by itself and leaves no tracked sound behind.
    EXPECT_GT(TickUntil([&] { return Find("door1.wav") == nullptr; }, 60), 0);
    // Four seconds later the door closes with its closing sound.
    EXPECT_GT(TickUntil([&] { return Find("doorcls.wav") != nullptr; }, 200), 0);
    EXPECT_GT(TickUntil([&] { return Find("doorcls.wav") == nullptr; }, 60), 0);

    // The lift: its start, its moving sound carried up with the floor, its stop.
    Listen(45, 5, 59);
    ASSERT_GT(TickUntil([&] { return Find("liftmove.wav") != nullptr; }, 400), 0);
    const float low = Find("liftmove.wav")->position[1];
    const SoundHandle moving = Find("liftmove.wav")->handle;
    TickUntil([&] { return lift->floorY > 8.0f; }, 200);
    const Voice* higher = Find("liftmove.wav");
    ASSERT_NE(higher, nullptr);
    EXPECT_EQ(higher->handle, moving);
    EXPECT_GT(higher->position[1], low + 4.0f);
    EXPECT_GT(TickUntil([&] { return Find("liftstop.wav") != nullptr; }, 200), 0);
    EXPECT_EQ(Find("liftmove.wav"), nullptr);
}

TEST_F(DemoSoundTest, StepsOnTheDemoFloorsAreHeard)
{
    Start(true);
    if (HasFatalFailure()) return;
    Sector* start = ById(1);
    ASSERT_NE(start, nullptr);
    ASSERT_NE(start->pFloorSound, nullptr);
    Actor* walker = Actor_New();
    ASSERT_NE(walker, nullptr);
    walker->x = 30;
    walker->z = 20;
    Actor_SetSector(walker, start);
    Listen(20, 5, 20);
    Misc_PlayStepSound(start, walker, 25);
    const Voice* step = Find("step.wav");
    ASSERT_NE(step, nullptr);
    EXPECT_FLOAT_EQ(step->position[0], 30.0f);
    EXPECT_EQ(Sound_GetInstPlayParams(step->handle)->volume, 25);
    peak = 0;
    Tick();
    EXPECT_GT(peak, 200);
    EXPECT_GT(TickUntil([&] { return Find("step.wav") == nullptr; }, 30), 0);
    EXPECT_EQ(Misc_TrackedSoundCount(), 0);
    // The pool's water has no step sound.
    Sector* pool = ById(8);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->pFloorSound, nullptr);
}

// In single play the player's actor gets its dead-reckoning record when it is attached, and the
// physics step counts the walked floor distance in it: a step sound every 15 units.
TEST_F(DemoSoundTest, APlayerWalkingThroughThePhysicsStepIsHeardInSinglePlay)
{
    Start(true);
    if (HasFatalFailure()) return;
    ModuleDesc d{};
    ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Collide), TEST_MODULE(Physics)}));
    ASSERT_EQ(DeadReck_SysInitialize(ts, &d), 0);
    ASSERT_EQ(DeadReck_SysStartup(), 0);
    GameType = 0;
    Sector* start = ById(1);
    ASSERT_NE(start, nullptr);
    Actor* walker = Actor_New();
    ASSERT_NE(walker, nullptr);
    walker->logicClass = LOGIC_PLAYER;
    walker->height = 5;
    walker->radius = 1;
    Actor_SetPosition(walker, 35, start->floorY, 5, start);
    // What Player_AttachActor asks of dead reckoning, as the wiring connects it.
    ASSERT_NE(Misc_GetLinks()->AddDeadReckoning, nullptr);
    Misc_AddDeadReckoning(walker);
    ASSERT_NE(DeadReck_GetTravelled(walker), nullptr);
    Listen(35, start->floorY + 5, 5);
    int steps = 0;
    for (int frame = 0; frame < 30; ++frame)
    {
        walker->velZ = 20.0f; // 20 units a second north, 20 units in all
        walker->velX = 0.0f;
        Physics_MoveActor(walker, 0, nullptr);
        if (Find("step.wav")) ++steps;
        Tick();
    }
    EXPECT_GT(walker->z, 20.0f);
    EXPECT_GE(steps, 1);
    EXPECT_LT(*DeadReck_GetTravelled(walker), 15.0f);
}
} // namespace
