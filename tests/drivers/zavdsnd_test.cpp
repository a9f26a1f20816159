// The DirectSound and A3D drivers, bound through driver discovery as the game binds them, over
// the host's buffered sound device in its instant test mode: nothing plays until the test
// renders frames, so every gain and every finished voice is exact.
#include <gtest/gtest.h>

#include <algorithm>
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

#include "drivers/sound/zavaur3d_values.h"
#include "host/host_clock.h"
#include "host/host_dialog.h"
#include "host/host_drive.h"
#include "host/host_dsound.h"
#include "host/host_wave.h"
#include "sound_driver_test.h"
#include "test_paths.h"
#include "test_services.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"

namespace
{
using settings_store::ConfigGet;
using settings_store::ConfigSet;
using settings_store::settings;

// Sounds of the test: each DigiSound address is an element of `sounds`, its block in `blocks`.
int sounds[32];
// Load hands out a pointer into the vector stored here, so replacing or clearing an entry ends the
// life of any pointer an earlier load gave for that sound.
std::map<const void*, std::vector<uint8_t>> blocks;
int loads = 0, frees = 0;
// Counts the call before looking anything up, so a load that yields null is counted too. A sound
// with no entry and one with an empty block both give null.
void* Load(DigiSound* s)
{
    ++loads;
    auto it = blocks.find(s);
    return it == blocks.end() || it->second.empty() ? nullptr : it->second.data();
}
// Releases nothing, because the bytes belong to `blocks`. The count exists to be compared with
// `loads`, which shows whether the driver gives back what it took.
int Free(DigiSound*)
{
    ++frees;
    return 0;
}
SoundPlayParams* Params(SoundHandle)
{
    return nullptr;
}

// The address serves purely as an identity: what lies behind it is an int, so nothing may read it
// as a DigiSound. The index must stay within 0 to 31.
DigiSound* Sound(int i)
{
    return reinterpret_cast<DigiSound*>(&sounds[i]);
}

// A sound block of `frames` frames of one constant value (16-bit mono unless told otherwise).
std::vector<uint8_t> Block(uint32_t rate, uint32_t frames, int16_t value = 16384,
                           uint16_t channels = 1, uint16_t bits = 16)
{
    // Bytes per frame: mono 16-bit gives 1 * 16 / 8 = 2, so 100 frames take 200 bytes after the
    // header.
    const uint32_t align = channels * bits / 8;
    std::vector<uint8_t> b(sizeof(SoundSampleHeader) + frames * align, 0);
    // Filled by position, so the order of the fields matters. For 22050 Hz mono 16-bit the bytes
    // per second come to 22050 * 2 = 44100.
    SoundSampleHeader h{
        frames * align, channels, 0, rate, rate * align, static_cast<uint16_t>(align), bits};
    std::memcpy(b.data(), &h, sizeof(h));
    // Counts samples, not frames, so stereo fills twice as many. Samples that are not 16-bit are
    // written as unsigned bytes around a middle of 128: the default 16384 becomes 128 + 64 = 192.
    for (uint32_t i = 0; i < frames * channels; ++i)
        if (bits == 16)
            std::memcpy(&b[sizeof(h) + 2 * i], &value, 2);
        else
            b[sizeof(h) + i] = static_cast<uint8_t>(128 + value / 256);
    return b;
}

// Turns an attenuation in hundredths of a decibel into a linear gain: -1000 is -10 dB, 10^(-0.5),
// or about 0.316. From -10000 down the result is exactly zero, not merely very small.
float Amplitude(int32_t hundredths)
{
    return hundredths <= -10000 ? 0.0f : static_cast<float>(std::pow(10.0, hundredths / 2000.0));
}

// Shared fixture for both drivers. A test must get through Bind before it uses any helper, since
// they all go through `record` or `device`. The host switches it sets are process-wide, so
// TearDown puts them back.
class DsDriverTest : public ::testing::Test
{
  protected:
    void Bind(const char* file)
    {
        // The rendering mode and the fake clock are in force before the driver is bound and
        // started, so no real time enters the test. Times are in milliseconds and start at 1000.
        Host_WaveSetTestMode(HOST_WAVE_ALL_FORMATS, true);
        Host_UseFakeClock(true);
        Host_SetFakeTime(1000);
        // The settings, blocks and counters outlive a single test. Without clearing them, a volume
        // stored by one test would be read back as a setting by the next.
        settings.clear();
        blocks.clear();
        loads = frees = 0;
        record = BindSoundDriver(ts, file, &list);
        ASSERT_NE(record, nullptr);
        services.ConfigGet = ConfigGet;
        services.ConfigSet = ConfigSet;
        services.LogError = Log;
        services.LogWarning = Log;
        services.LogStatus = Log;
        auto init = reinterpret_cast<DriverInitializeFunc>(record->common[DRIVER_INITIALIZE]);
        EXPECT_EQ(init(&services), 1); // binding initialised it already
        // Ends the initialisation made during binding, so that the next call is accepted and the
        // driver works with the services filled in above: the test's settings store and its log.
        reinterpret_cast<DriverTerminateFunc>(record->common[DRIVER_TERMINATE])();
        ASSERT_EQ(init(&services), 0);
        Startup();
    }
    // Kept apart from Bind so that Restart can use it as well. It fetches the device again after
    // each startup, so `device` does not go on pointing at the one from before a restart.
    void Startup()
    {
        SoundHostCallbacks host{Load, Free, Params};
        ASSERT_EQ(reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP])(&host), 0);
        device = Host_DsLastDevice();
        ASSERT_NE(device, nullptr);
    }
    // Runs even when Bind stopped half way, hence the null checks. The driver is shut down,
    // terminated and unbound before the list it was found through is freed.
    void TearDown() override
    {
        if (record)
        {
            reinterpret_cast<DriverShutdownFunc>(record->common[DRIVER_SHUTDOWN])();
            reinterpret_cast<DriverTerminateFunc>(record->common[DRIVER_TERMINATE])();
            Drivers_Unbind(record);
        }
        if (list) Drivers_FreeList(list);
        Host_WaveSetTestMode(HOST_WAVE_ALL_FORMATS, false);
        Host_SetTestHardware3D(true);
        Host_SetDriveRoot(nullptr);
        Host_UseFakeClock(false);
    }
    static void Host_SetTestHardware3D(bool on) { Host_DsSetTestHardware3D(on); }
    // Keeps the format text without filling in its arguments, so a test compares against the
    // literal format, line break included.
    static int Log(const char* format, ...)
    {
        logged.push_back(format);
        return 0;
    }
    // Reads the driver's class table at `slot`. Nothing checks that F fits the slot, so the
    // function type and the slot constant must be changed together.
    template <typename F> F Entry(int slot)
    {
        return reinterpret_cast<F>(DriverRecord_Class(record)[slot]);
    }
    template <typename F> F Named(const char* name)
    {
        return reinterpret_cast<F>(DLL_GetProc(record->module, name));
    }
    // Returns the driver's own answer: the tests expect 0 for started, 1 for refused and 123 for a
    // key already in use. With `at` null the position stays at zero; otherwise it must point to as
    // many floats as the position holds.
    int Start(SoundHandle key, int sound, uint32_t flags = 0, uint8_t volume = 127, int8_t pan = 0,
              uint8_t priority = 1, const float* at = nullptr)
    {
        SoundPlayParams p{Sound(sound), flags, volume, pan, priority, 0, 1.0f, {}, {}};
        if (at) std::memcpy(p.position, at, sizeof(p.position));
        return Entry<SoundStartSoundFunc>(SOUND_STARTSOUND)(key, &p);
    }
    // Sends a whole new set of parameters, so whatever the caller leaves out goes back to volume
    // 127, pan 0 and priority 1. Passing flags 0 therefore also takes a paused voice out of pause.
    int Adjust(SoundHandle key, int sound, uint32_t flags, const float* at = nullptr)
    {
        SoundPlayParams p{Sound(sound), flags, 127, 0, 1, 0, 1.0f, {}, {}};
        if (at) std::memcpy(p.position, at, sizeof(p.position));
        return Entry<SoundAdjustSoundFunc>(SOUND_ADJUSTSOUND)(key, &p);
    }
    // The tests expect 0 for a key the driver does not hold, 1 for playing, 2 for paused, and 3
    // for a voice that has played out but has not yet been collected through Messages.
    int Status(SoundHandle key)
    {
        return Entry<SoundGetSoundStatusFunc>(SOUND_GETSOUNDSTATUS)(key);
    }
    // Drains the driver's queue of finished keys, so a second call returns only what ended since.
    // The code starts at 7, a value the driver is not expected to give, so a driver that left it
    // unwritten would fail the checks for 1 and 0.
    std::vector<uint32_t> Messages()
    {
        std::vector<uint32_t> out;
        uint32_t code = 7, value = 0;
        while (Entry<SoundGetSoundMessageFunc>(SOUND_GETSOUNDMESSAGE)(&code, &value) == 0)
        {
            EXPECT_EQ(code, 1u);
            out.push_back(value);
        }
        EXPECT_EQ(code, 0u);
        return out;
    }
    // The left and right level heard from a constant 16384 voice, as gains.
    std::pair<float, float> Heard(uint32_t frames = 64)
    {
        // Two interleaved samples per frame. Rendering also moves the voices on, so listening uses
        // up part of the sound; the callers loop theirs to keep it sounding.
        std::vector<int16_t> out(frames * 2);
        Host_DsRender(device, out.data(), frames);
        // Only the last frame is measured, so `frames` must be at least 1. A full-volume voice
        // gives 16384 / 16383.5, which is 1 within the tolerances used.
        return {out[2 * (frames - 1)] / (0.5f * 32767.0f),
                out[2 * (frames - 1) + 1] / (0.5f * 32767.0f)};
    }
    // Starts the driver again over the settings as they are now.
    void Restart()
    {
        // Unlike Bind this leaves `settings` alone, so a value the test has just stored is what
        // the driver reads when it initialises again.
        reinterpret_cast<DriverShutdownFunc>(record->common[DRIVER_SHUTDOWN])();
        reinterpret_cast<DriverTerminateFunc>(record->common[DRIVER_TERMINATE])();
        auto init = reinterpret_cast<DriverInitializeFunc>(record->common[DRIVER_INITIALIZE]);
        ASSERT_EQ(init(&services), 0);
        Startup();
    }
    // Lets the voices advance by `frames` output frames without keeping the sound.
    void Render(uint32_t frames) { Host_DsRender(device, nullptr, frames); }
    // Sets the place and then updates, because a position alone need not be heard until the
    // update. The yaw is in radians, and 255 is the maximum distance handed to the update.
    void Listener(float x, float y, float z, float yaw = 0.0f)
    {
        Entry<SoundSetViewerPositionFunc>(SOUND_SETVIEWERPOSITION)(x, y, z, 0, 0, 0, yaw);
        Entry<SoundUpdateSoundsFunc>(SOUND_UPDATESOUNDS)(0, 255.0f);
    }

    // Static because the services take Log as a plain function pointer, which has no fixture
    // object to write to.
    static std::vector<std::string> logged;
    TestServices ts;
    uintptr_t list = 0;
    DriverRecord* record = nullptr;
    DriverServices services = DriverServices{};
    // Comes from the host and is not freed here; Startup replaces it on each start.
    HostDsDevice* device = nullptr;
};
std::vector<std::string> DsDriverTest::logged;

// ---- DirectSound driver ----------------------------------------------------------------------

class ZavDsndTest : public DsDriverTest
{
  protected:
    void SetUp() override { Bind("zavdsnd.dll"); }
};

// Bind emptied the settings, so the values found here were written by the driver itself when it
// initialised. Setting a volume must likewise reach the store at once, without waiting for
// shutdown.
TEST_F(ZavDsndTest, DiscoveryStringsAndSettingsWrittenBack)
{
    char buffer[256];
    Drivers_GetString(record, DRIVER_DESCRIPTION, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "DirectSound");
    Drivers_GetString(record, DRIVER_VERSION, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "DirectSound Driver v1.0");
    EXPECT_EQ(settings["DirectSound\\Mixing Buffers"], "8");
    EXPECT_EQ(settings["DirectSound\\Game Sound Quality"], "2");
    EXPECT_EQ(settings["DirectSound\\Voice Audio Volume"], "127");
    EXPECT_EQ(Entry<SoundSetVolumeFunc>(SOUND_SETEFFECTSVOLUME)(50), 0);
    EXPECT_EQ(Entry<SoundGetVolumeFunc>(SOUND_GETEFFECTSVOLUME)(), 50);
    EXPECT_EQ(settings["DirectSound\\Sound Effects Volume"], "50");
    EXPECT_EQ(Entry<SoundSetMaxPlayBuffersFunc>(SOUND_SETMAXPLAYBUFFERS)(4), 1);
    EXPECT_EQ(Entry<SoundFadeParamFunc>(SOUND_FADEPARAM)(), 1);
    auto configure = reinterpret_cast<DriverConfigureFunc>(record->common[DRIVER_CONFIGURE]);
    ASSERT_NE(configure, nullptr);
    // The settings screen, in the host window on the real clock: 16 channels, the speaker test
    // started, then Ok.
    Host_UseFakeClock(false);
    // The script is queued before the configure call, which plays it against the dialog and
    // returns with the choices stored: the mixing buffers go from the default 8 to 16.
    HostWindow* parent = Host_CreateWindow("host", 640, 480, false);
    Host_DlgScriptClear();
    for (const char* step : {"index 1015 2", "index 1014 0", "click 1017", "wait 100", "click 1"})
        Host_DlgScriptPush(step);
    EXPECT_EQ(configure(reinterpret_cast<DriverWindow>(parent)), 0);
    EXPECT_TRUE(Host_DlgScriptFaults().empty());
    EXPECT_EQ(settings["DirectSound\\Mixing Buffers"], "16");
    EXPECT_EQ(settings["DirectSound\\Movie Sound Quality"], "1");
    EXPECT_EQ(settings["DirectSound\\Flags"], "0");
    EXPECT_NE(Named<void*>("ResetSoundBuffers"), nullptr);
    float v = 0;
    // The effects volume was set to 50 above, yet this group still reports 127, so the two are
    // held apart. A group the driver does not answer for gives 1.
    EXPECT_EQ(Entry<SoundGetGroupParamFunc>(SOUND_GETGROUPPARAM)(0x20000, 0, 1, &v), 0);
    EXPECT_EQ(v, 127.0f);
    EXPECT_EQ(Entry<SoundGetGroupParamFunc>(SOUND_GETGROUPPARAM)(0x80000, 0, 1, &v), 1);
}

TEST_F(ZavDsndTest, VolumeAndPanTablesReachTheBuffer)
{
    blocks[Sound(0)] = Block(22050, 4000);
    // Pan lowers only the side the sound moves away from. The two ends differ: fully left leaves
    // the right side at -7000, fully right silences the left at -10000, so both are listed.
    struct Case
    {
        uint8_t volume;
        int8_t pan;
        int32_t left, right; // hundredths of a decibel the buffer is set to
    } cases[] = {
        {127, 0, 0, 0},        // V[127] = 0, centre
        {127, -128, 0, -7000}, // pan clamps to -127: V[1]
        {127, 127, -10000, 0}, // hard right
        {64, 0, -1000, -1000}, // V[64]
        {8, 0, -4000, -4000},  // V[8]
    };
    SoundHandle key = 1;
    for (const Case& c : cases)
    {
        // Looped, so the voice is certain to be sounding in the last frame that Heard measures.
        // Each case uses a fresh key.
        ASSERT_EQ(Start(key, 0, SOUND_PLAY_REPEAT, c.volume, c.pan), 0);
        auto [l, r] = Heard();
        EXPECT_NEAR(l, Amplitude(c.left), 1e-3) << int(c.volume) << " " << int(c.pan);
        EXPECT_NEAR(r, Amplitude(c.right), 1e-3) << int(c.volume) << " " << int(c.pan);
        EXPECT_EQ(Entry<SoundStopSoundFunc>(SOUND_STOPSOUND)(key), 0);
        ++key;
    }
    EXPECT_EQ(Start(key, 0, 0, 0), 1); // volume 0 never starts
    EXPECT_EQ(Status(key), 0);
}

TEST_F(ZavDsndTest, KeysAreUniqueAndFinishedVoicesAreReported)
{
    blocks[Sound(0)] = Block(22050, 100);
    // Zero is not a valid key. Neither this refusal nor the one for a key in use costs a load,
    // which the count of 1 at the end confirms.
    EXPECT_EQ(Start(0, 0), 1);
    EXPECT_EQ(Start(5, 0), 0);
    EXPECT_EQ(Start(5, 0), 123);
    EXPECT_EQ(Status(5), 1);
    EXPECT_TRUE(Messages().empty());
    Render(400); // 100 frames at 22050 Hz last about 200 frames at the output rate
    // The voice has ended but its key is still held. Collecting the message is what lets the key
    // go, so the status falls to 0 only after that.
    EXPECT_EQ(Status(5), 3);
    EXPECT_EQ(Messages(), std::vector<uint32_t>{5});
    EXPECT_EQ(Status(5), 0);
    EXPECT_EQ(loads, frees); // each load given back
    EXPECT_EQ(loads, 1);     // the cached buffer stays
}

TEST_F(ZavDsndTest, PausedVoicesAreNotFinished)
{
    blocks[Sound(0)] = Block(22050, 100);
    // Flag 0x2 starts the voice already paused. A paused voice makes no progress, and the driver
    // must not take that for having ended.
    ASSERT_EQ(Start(1, 0, 0x2), 0); // started paused
    ASSERT_EQ(Start(2, 0), 0);
    EXPECT_EQ(Status(1), 2);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(reinterpret_cast<DriverPauseFunc>(record->common[DRIVER_PAUSE])(), 0);
    EXPECT_EQ(Status(2), 2);
    EXPECT_TRUE(Messages().empty());
    // While the whole driver is paused an update is turned down with 1.
    EXPECT_EQ(Entry<SoundUpdateSoundsFunc>(SOUND_UPDATESOUNDS)(0, 255.0f), 1);
    reinterpret_cast<DriverResumeFunc>(record->common[DRIVER_RESUME])();
    EXPECT_EQ(Status(2), 1);
    EXPECT_EQ(Adjust(1, 0, 0), 0); // leaves pause and plays
    EXPECT_EQ(Status(1), 1);
    Render(400);
    auto m = Messages();
    // Only the number is checked, since both voices end within the same rendering and their order
    // is not the point.
    EXPECT_EQ(m.size(), 2u);
}

TEST_F(ZavDsndTest, AFullRingKeepsEveryFinishedKey)
{
    blocks[Sound(0)] = Block(22050, 100);
    for (SoundHandle k = 1; k <= 150; ++k)
    {
        // Each stop posts one finished key and nothing collects them inside the loop, so the queue
        // is pushed past its size. The keys must still come out complete and in order.
        ASSERT_EQ(Start(k, 0, SOUND_PLAY_REPEAT), 0);
        ASSERT_EQ(Entry<SoundStopSoundFunc>(SOUND_STOPSOUND)(k), 0);
    }
    auto m = Messages();
    ASSERT_EQ(m.size(), 150u);
    for (uint32_t i = 0; i < 150; ++i) EXPECT_EQ(m[i], i + 1);
    bool noted = false;
    // The log holds unexpanded formats, so the whole text has to match, line break included.
    for (const auto& l : logged) noted |= l == "PostSoundMessage: Message queue overflow!\n";
    EXPECT_TRUE(noted);
}

TEST_F(ZavDsndTest, TheSeventhSoundEvictsTheLeastRecentlyUsed)
{
    settings["DirectSound\\Mixing Buffers"] = "16";
    // The test has ten voices alive at once, as nothing is rendered and none can end. With the
    // default of 8 slots some would be stolen, and the check on key 2 would fail.
    Restart();
    for (int i = 0; i < 7; ++i) blocks[Sound(i)] = Block(22050, 100);
    for (int i = 0; i < 6; ++i)
    {
        // Gives each sound its own time of last use; with the clock standing still the oldest
        // could not be told apart.
        Host_AdvanceFakeTime(10);
        ASSERT_EQ(Start(i + 1, i), 0);
    }
    Host_AdvanceFakeTime(10);
    ASSERT_EQ(Start(20, 0), 0); // sound 0 used again: sound 1 is now the oldest
    EXPECT_EQ(loads, 6);
    Host_AdvanceFakeTime(10);
    // A seventh sound in a cache of six pushes out sound 1, last used at the second step, while
    // sound 0 was refreshed by key 20. The next two starts prove it: sound 0 costs no load and
    // sound 1 does.
    ASSERT_EQ(Start(21, 6), 0);
    EXPECT_EQ(loads, 7);
    ASSERT_EQ(Start(22, 0), 0); // still cached
    EXPECT_EQ(loads, 7);
    ASSERT_EQ(Start(23, 1), 0); // evicted: loaded again
    EXPECT_EQ(loads, 8);
    EXPECT_EQ(Status(2), 1); // the evicted sound's voice plays on from its duplicate
    EXPECT_EQ(loads, frees);
}

TEST_F(ZavDsndTest, SlotsAreStolenByPriority)
{
    settings["DirectSound\\Mixing Buffers"] = "99"; // at most 16
    Restart();
    // The limit of 16 applies inside the driver only; the stored setting is not rewritten.
    EXPECT_EQ(settings["DirectSound\\Mixing Buffers"], "99");
    blocks[Sound(0)] = Block(22050, 100);
    for (SoundHandle k = 1; k <= 16; ++k) ASSERT_EQ(Start(k, 0, SOUND_PLAY_REPEAT, 127, 0, 10), 0);
    // All 16 slots hold priority 10, so a request at 5 is refused and no voice is ended for it.
    EXPECT_EQ(Start(17, 0, SOUND_PLAY_REPEAT, 127, 0, 5), 1);
    EXPECT_TRUE(Messages().empty());
    // One slot at priority 5, started earliest among the fives, is the one replaced.
    ASSERT_EQ(Entry<SoundStopSoundFunc>(SOUND_STOPSOUND)(3), 0);
    ASSERT_EQ(Start(30, 0, SOUND_PLAY_REPEAT, 127, 0, 5), 0);
    ASSERT_EQ(Entry<SoundStopSoundFunc>(SOUND_STOPSOUND)(4), 0);
    ASSERT_EQ(Start(31, 0, SOUND_PLAY_REPEAT, 127, 0, 5), 0);
    // Discards the messages of keys 3 and 4, so that the last check sees only the voice that was
    // replaced.
    Messages();
    // Equal priority is enough to take a slot. Keys 30 and 31 both qualify, and the one started
    // first gives way and is reported as finished.
    EXPECT_EQ(Start(32, 0, SOUND_PLAY_REPEAT, 127, 0, 5), 0);
    EXPECT_EQ(Status(30), 0);
    EXPECT_EQ(Status(31), 1);
    EXPECT_EQ(Messages(), std::vector<uint32_t>{30});
}

TEST_F(ZavDsndTest, PositionedVoicesFollowTheListener)
{
    blocks[Sound(0)] = Block(22050, 4000);
    const float far[3] = {200, 0, 0};
    // Too far to be heard at the start, so the voice is refused. The volumes expected below, 63 at
    // 90 units and 95 at 60, lie on a straight fall from 127 at 30 units to 0 at 150.
    EXPECT_EQ(Start(1, 0, SOUND_PLAY_REPEAT | SOUND_PLAY_POSITIONED, 127, 0, 1, far), 1);
    // 90 units ahead: half the base volume, straight ahead so centred.
    const float ahead[3] = {0, 0, 90};
    ASSERT_EQ(Start(2, 0, SOUND_PLAY_REPEAT | SOUND_PLAY_POSITIONED, 127, 0, 1, ahead), 0);
    auto [l, r] = Heard();
    EXPECT_NEAR(l, Amplitude(-1000), 1e-3); // V[63]
    EXPECT_NEAR(r, l, 1e-3);
    ASSERT_EQ(Entry<SoundStopSoundFunc>(SOUND_STOPSOUND)(2), 0);
    // 60 units to the right: volume 95, panned hard right.
    const float right[3] = {60, 0, 0};
    ASSERT_EQ(Start(3, 0, SOUND_PLAY_REPEAT | SOUND_PLAY_POSITIONED, 127, 0, 1, right), 0);
    std::tie(l, r) = Heard();
    EXPECT_NEAR(l, 0.0f, 1e-3);
    // The table runs evenly from -1000 at volume 64 to 0 at 127, and 95 is 31 of those 63 steps
    // up. In whole numbers 31000 / 63 is 492, giving -508, a gain of about 0.56.
    EXPECT_NEAR(r, Amplitude(1000 * 31 / 63 - 1000), 1e-3); // V[95]
    // The listener walks past it: now it is on the left.
    Listener(120, 0, 0);
    // The offset is now 60 - 120 = -60: the same distance and so the same volume, with the sides
    // exchanged.
    std::tie(l, r) = Heard();
    EXPECT_NEAR(l, Amplitude(1000 * 31 / 63 - 1000), 1e-3);
    EXPECT_NEAR(r, 0.0f, 1e-3);
    // Out of hearing: the voice is held at the smallest volume, not dropped.
    Listener(400, 0, 0);
    std::tie(l, r) = Heard();
    EXPECT_NEAR(l, Amplitude(-7000), 1e-4);
    EXPECT_EQ(Status(3), 1);
    // A smaller maximum distance cuts it off the same way.
    Entry<SoundSetViewerPositionFunc>(SOUND_SETVIEWERPOSITION)(0, 0, 0, 0, 0, 0, 0);
    // The sound is 60 units from the listener at the origin, beyond the maximum of 50 given here.
    // The sum of both sides is checked, whichever side carries the remaining level.
    Entry<SoundUpdateSoundsFunc>(SOUND_UPDATESOUNDS)(0, 50.0f);
    std::tie(l, r) = Heard();
    EXPECT_NEAR(l + r, Amplitude(-7000), 1e-3);
}

TEST_F(ZavDsndTest, UnregisteringStopsTheSoundsVoices)
{
    blocks[Sound(0)] = Block(22050, 100);
    blocks[Sound(1)] = Block(22050, 100);
    ASSERT_EQ(Start(1, 0, SOUND_PLAY_REPEAT), 0);
    ASSERT_EQ(Start(2, 1, SOUND_PLAY_REPEAT), 0);
    // Stops the voices of this sound alone and posts their keys as finished. The second call gives
    // 1 because the driver no longer knows the sound.
    EXPECT_EQ(Entry<SoundUnregisterSoundFunc>(SOUND_UNREGISTERSOUND)(Sound(0)), 0);
    EXPECT_EQ(Status(1), 0);
    EXPECT_EQ(Status(2), 1);
    EXPECT_EQ(Messages(), std::vector<uint32_t>{1});
    EXPECT_EQ(Entry<SoundUnregisterSoundFunc>(SOUND_UNREGISTERSOUND)(Sound(0)), 1);
}

TEST_F(ZavDsndTest, HostileBlocksAreRefusedAndGivenBack)
{
    struct Case
    {
        uint32_t rate;
        uint16_t channels, bits;
    } cases[] = {{0, 1, 16}, {22050, 3, 16}, {22050, 1, 12}, {SOUND_SAMPLE_MAX_RATE + 1, 1, 16}};
    SoundHandle key = 1;
    for (const Case& c : cases)
    {
        // Built as 16-bit in every case and only then given the bit depth under test, so the data
        // keeps a regular size and the header alone is wrong. Nothing refused is cached, so each
        // start loads again.
        blocks[Sound(0)] = Block(c.rate, 10, 0, c.channels, 16);
        auto* h = reinterpret_cast<SoundSampleHeader*>(blocks[Sound(0)].data());
        h->bitsPerSample = c.bits;
        EXPECT_EQ(Start(key++, 0), 1);
    }
    blocks[Sound(0)].clear(); // no data at all
    EXPECT_EQ(Start(key++, 0), 1);
    // Four bad headers and one empty block. The load that returned null is matched by a free as
    // well, so the driver calls Free after each load, whatever it got.
    EXPECT_EQ(loads, 5);
    EXPECT_EQ(frees, 5);
}

TEST_F(ZavDsndTest, StreamPrimesThenPlays)
{
    SoundStreamDesc d{};
    d.size = 65536;
    ASSERT_EQ(Entry<SoundStartStreamFunc>(SOUND_STARTSTREAM)(22050, 1, 16, &d), 0);
    ASSERT_NE(d.ring, nullptr);
    // Only one stream may be open at a time; the second start is refused.
    EXPECT_EQ(Entry<SoundStartStreamFunc>(SOUND_STARTSTREAM)(22050, 1, 16, &d), 1);
    // Less than the priming second: the threshold comes back.
    d.writeCount = 20000;
    // The threshold is one second of sound: 22050 frames of 2 bytes make 44100.
    EXPECT_EQ(Entry<SoundStreamFunc>(SOUND_PROCESSSTREAM)(&d), 44100);
    // The data is already taken while priming, except for the last 1024 bytes: 20000 - 18976 =
    // 1024.
    EXPECT_EQ(d.readCount, 18976u);
    // The counts run on from the start of the stream, so this puts 40000 unread bytes in the ring.
    // With what was taken before, that passes the priming second.
    d.writeCount = 18976 + 40000;
    Host_AdvanceFakeTime(5);
    // Once playing, the call answers with the current time, here 1000 + 5 = 1005, in place of the
    // threshold.
    EXPECT_EQ(Entry<SoundStreamFunc>(SOUND_PROCESSSTREAM)(&d), static_cast<int>(Host_GetTime()));
    uint32_t t0 = Entry<SoundGetStreamTimeFunc>(SOUND_GETSTREAMTIME)(&d);
    Render(4410); // 0.1 s
    uint32_t t1 = Entry<SoundGetStreamTimeFunc>(SOUND_GETSTREAMTIME)(&d);
    EXPECT_GE(t1, t0);
    // Stream time is in milliseconds of sound played: 4410 frames at 44100 a second are 100.
    EXPECT_NEAR(static_cast<double>(t1), 100.0, 2.0);
    EXPECT_EQ(Entry<SoundStreamFunc>(SOUND_STOPSTREAM)(&d), 0);
    // The ring belongs to the driver, and stopping takes the pointer back, so it must not be
    // written to afterwards.
    EXPECT_EQ(d.ring, nullptr);
}

// With SDL's disk audio driver the mixed sound goes to a file: it must not be silence.
TEST(ZavDsndDiskTest, TheWrittenAudioIsNotSilence)
{
    const std::filesystem::path out = TestFolder("dsnd-disk") / "audio.raw";
    // Both variables have to be in place before the driver starts, since SDL reads them when it
    // opens its audio.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    // Instant mode would wait for the test to render; with it off the host plays through SDL in
    // real time.
    Host_WaveSetTestMode(HOST_WAVE_ALL_FORMATS, false);
    TestServices ts;
    uintptr_t list = 0;
    DriverRecord* record = BindSoundDriver(ts, "ZAVDSND.DLL", &list);
    ASSERT_NE(record, nullptr);
    // One second of a constant 12000, looped, so the recording stays loud however long the wait
    // lasts.
    blocks[Sound(0)] = Block(22050, 22050, 12000);
    SoundHostCallbacks host{Load, Free, Params};
    ASSERT_EQ(reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP])(&host), 0);
    SoundPlayParams p{Sound(0), SOUND_PLAY_REPEAT, 127, 0, 1, 0, 1.0f, {}, {}};
    auto start =
        reinterpret_cast<SoundStartSoundFunc>(DriverRecord_Class(record)[SOUND_STARTSOUND]);
    ASSERT_EQ(start(1, &p), 0);
    // The disk driver writes as fast as the sound plays: wait for a good part of a second of it
    // (a loaded machine takes longer), at most ten seconds.
    for (int i = 0;
         i < 400 && (!std::filesystem::exists(out) || std::filesystem::file_size(out) < 64000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Shutting down ends the output before the file is read back.
    reinterpret_cast<DriverShutdownFunc>(record->common[DRIVER_SHUTDOWN])();
    reinterpret_cast<DriverTerminateFunc>(record->common[DRIVER_TERMINATE])();
    Drivers_Unbind(record);
    Drivers_FreeList(list);
    std::ifstream f(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4000u);
    size_t loud = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    {
        int16_t s;
        std::memcpy(&s, &bytes[i], 2);
        // The voice plays 12000 at full volume, so 5000 leaves a wide margin while still ruling
        // out silence.
        if (std::abs(s) > 5000) ++loud;
    }
    // The file holds bytes / 2 samples, so an eighth of the bytes means a quarter of the samples
    // must be loud. This allows for silence before the voice begins.
    EXPECT_GT(loud, bytes.size() / 8);
    unsetenv("SDL_DISKAUDIOFILE");
    // Leaves a silent audio driver selected for whatever runs later in the same process.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// ---- A3D driver ------------------------------------------------------------------------------

class ZavAur3dTest : public DsDriverTest
{
  protected:
    // Does not bind, unlike the DirectSound fixture: a test may first write the tuning file or
    // turn off 3D hardware, and must then call Bind itself. The drive root points to the test's
    // folder, where the driver finds VALUES.TXT.
    void SetUp() override
    {
        folder = TestFolder("aur3d");
        Host_SetDriveRoot(folder.c_str());
    }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is complete before the driver can look for it.
    void WriteValues(const std::string& text) { std::ofstream(folder / "VALUES.TXT") << text; }
    std::filesystem::path folder;
};

TEST_F(ZavAur3dTest, DiscoveryAndSettings)
{
    Bind("zavaur3d.dll");
    char buffer[256];
    Drivers_GetString(record, DRIVER_DESCRIPTION, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "Aureal A3D Interactive");
    Drivers_GetString(record, DRIVER_VERSION_NUMBER, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "1.0");
    // Uses count because indexing the map would create the very key whose absence is being
    // checked.
    EXPECT_EQ(settings.count("DirectSound\\Mixing Buffers"), 0u);
    EXPECT_EQ(settings["DirectSound\\Streaming Audio Volume"], "127");
    EXPECT_EQ(record->common[DRIVER_CONFIGURE], nullptr);
    EXPECT_NE(Named<void*>("ResetSoundBuffers"), nullptr);
}

TEST_F(ZavAur3dTest, RatesOutsideTheTwoPoolsNeverPlay)
{
    Bind("zavaur3d.dll");
    blocks[Sound(0)] = Block(44100, 100);
    blocks[Sound(1)] = Block(11025, 100);
    // Only 22050 and 11025 Hz have a pool. At 44100 the start is refused and the block is still
    // given back.
    EXPECT_EQ(Start(1, 0), 1);
    EXPECT_EQ(Status(1), 0);
    EXPECT_EQ(Start(2, 1, SOUND_PLAY_REPEAT), 0);
    EXPECT_EQ(loads, frees);
}

TEST_F(ZavAur3dTest, PoolsAreSeparate)
{
    Bind("zavaur3d.dll");
    blocks[Sound(0)] = Block(22050, 100);
    blocks[Sound(1)] = Block(11025, 100);
    const float at[3] = {0, 0, 5};
    // Keys 100 and 101 are started before the sixteen below on purpose. If the pools were shared
    // by rate, or by positioned and plain voices, one of these older voices would be taken before
    // key 1.
    ASSERT_EQ(Start(100, 1, SOUND_PLAY_REPEAT | SOUND_PLAY_POSITIONED, 127, 0, 1, at), 0);
    ASSERT_EQ(Start(101, 0, SOUND_PLAY_REPEAT), 0);
    for (SoundHandle k = 1; k <= 16; ++k)
        ASSERT_EQ(Start(k, 0, SOUND_PLAY_REPEAT | SOUND_PLAY_POSITIONED, 127, 0, 1, at), 0);
    ASSERT_EQ(Start(17, 0, SOUND_PLAY_REPEAT | SOUND_PLAY_POSITIONED, 127, 0, 1, at), 0);
    EXPECT_EQ(Status(1), 0); // the earliest of the pool
    EXPECT_EQ(Status(2), 1);
    EXPECT_EQ(Status(100), 1);
    EXPECT_EQ(Status(101), 1);
    EXPECT_EQ(Messages(), std::vector<uint32_t>{1});
}

TEST_F(ZavAur3dTest, PositionedVoicesArePlacedByTheListener)
{
    Bind("zavaur3d.dll");
    blocks[Sound(0)] = Block(22050, 4000);
    const float at[3] = {0, 0, 30};
    ASSERT_EQ(Start(1, 0, SOUND_PLAY_REPEAT | SOUND_PLAY_POSITIONED, 127, 0, 1, at), 0);
    // The expected gain is min / (min + rolloff * (distance - min)), here 15 / (15 + 1 * 15) =
    // 0.5.
    Listener(0, 0, 0); // commits the deferred 3D settings
    // 30 units straight ahead with the minimum distance 15 and rolloff 1: half, centred.
    auto [l, r] = Heard();
    EXPECT_NEAR(l, 0.5f, 1e-3);
    EXPECT_NEAR(r, 0.5f, 1e-3);
    // Turned a quarter to the left, the sound is on the right.
    Listener(0, 0, 0, -1.5707963f);
    std::tie(l, r) = Heard();
    EXPECT_NEAR(l, 0.0f, 1e-3);
    EXPECT_NEAR(r, 0.5f, 1e-3);
    // Closer than the minimum distance: full.
    Listener(0, 0, 20);
    // The sound is 30 - 20 = 10 units away, inside the minimum distance of 15, so both sides are
    // at full gain and add up to 2.
    std::tie(l, r) = Heard();
    EXPECT_NEAR(l + r, 2.0f, 0.2f);
    // Deferred: a new position is heard only after the update commits it.
    Entry<SoundSetViewerPositionFunc>(SOUND_SETVIEWERPOSITION)(0, 0, -15, 0, 0, 0, 0);
    std::tie(l, r) = Heard();
    EXPECT_GT(l + r, 1.5f);
    Entry<SoundUpdateSoundsFunc>(SOUND_UPDATESOUNDS)(0, 255.0f);
    std::tie(l, r) = Heard();
    // The sound is now 30 + 15 = 45 units away: 15 / (15 + 30) is a third.
    EXPECT_NEAR(l, 15.0f / 45.0f, 1e-3);
}

TEST_F(ZavAur3dTest, TheTuningFileChangesFactorsAndKeepsMissingValues)
{
    // Written before Bind so that the driver finds it when it starts. It holds two of the four
    // values; the others keep their defaults.
    WriteValues("0.5 3.0");
    Bind("zavaur3d.dll");
    blocks[Sound(0)] = Block(22050, 4000);
    const float at[3] = {0, 0, 30};
    ASSERT_EQ(Start(1, 0, SOUND_PLAY_REPEAT | SOUND_PLAY_POSITIONED, 127, 0, 1, at), 0);
    Listener(0, 0, 0);
    auto [l, r] = Heard();
    // This is 15 / 60 = 0.25. The distance factor of 0.5 does not enter the expected level.
    EXPECT_NEAR(l, 15.0f / (15.0f + 3.0f * 15.0f), 1e-3); // min distance kept at 15
    // Re-read every five seconds.
    WriteValues("0.5 1.0 30.0");
    // Exactly five seconds, which already counts as due; the update that follows does the reading
    // and applies it.
    Host_AdvanceFakeTime(5000);
    Entry<SoundUpdateSoundsFunc>(SOUND_UPDATESOUNDS)(0, 255.0f);
    std::tie(l, r) = Heard();
    // Had the running voice taken the new minimum of 30, it would be at full gain here.
    EXPECT_NEAR(l, 15.0f / 30.0f, 1e-3); // rolloff 1; the voice keeps its own minimum
    ASSERT_EQ(Start(2, 0, SOUND_PLAY_REPEAT | SOUND_PLAY_POSITIONED, 127, 0, 1, at), 0);
}

TEST_F(ZavAur3dTest, PositionedBuffersNeedHardwarePlacement)
{
    // Switched off before Bind so that the driver meets it at startup; TearDown switches it on
    // again for later tests.
    Host_DsSetTestHardware3D(false);
    Bind("zavaur3d.dll");
    blocks[Sound(0)] = Block(22050, 100);
    const float at[3] = {0, 0, 30};
    EXPECT_EQ(Start(1, 0, SOUND_PLAY_POSITIONED, 127, 0, 1, at), 1);
    // Plain voices do not depend on the hardware and still play.
    EXPECT_EQ(Start(2, 0), 0);
    EXPECT_EQ(loads, frees);
}

TEST_F(ZavAur3dTest, FinishedAndUnregisteredVoicesAreReported)
{
    Bind("zavaur3d.dll");
    blocks[Sound(0)] = Block(22050, 100);
    blocks[Sound(1)] = Block(22050, 4000);
    ASSERT_EQ(Start(1, 0), 0);
    ASSERT_EQ(Start(2, 1, SOUND_PLAY_REPEAT), 0);
    ASSERT_EQ(Start(3, 1, SOUND_PLAY_REPEAT), 0); // a duplicate of key 2's buffer
    // Key 1 lasts about 200 output frames and ends, while the two looped voices go on.
    Render(400);
    EXPECT_EQ(Messages(), std::vector<uint32_t>{1}); // without a new sound asking for a slot
    EXPECT_EQ(Entry<SoundUnregisterSoundFunc>(SOUND_UNREGISTERSOUND)(Sound(1)), 0);
    auto m = Messages();
    // The order in which unregistering stops the voices is not part of the contract, so the keys
    // are sorted first.
    std::sort(m.begin(), m.end());
    EXPECT_EQ(m, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(Entry<SoundUnregisterSoundFunc>(SOUND_UNREGISTERSOUND)(Sound(1)), 1);
}

// ---- The tuning file's reader ----------------------------------------------------------------

TEST(A3dValuesTest, ParsesBoundedTerminatedText)
{
    // `taken` counts the values accepted, not the position reached: in the case with 99 the bad
    // second value is passed over and the third and fourth are still used. An empty `want` stands
    // for the defaults.
    struct Case
    {
        std::string text;
        int taken;
        A3dTuning want;
    } cases[] = {
        {"0.3 1.0 15.0 10000.0", 4, {0.3f, 1.0f, 15.0f, 10000.0f}},
        {"0.5 2", 2, {0.5f, 2.0f, 15.0f, 10000.0f}},
        {"", 0, {}},
        {"garbage", 0, {}},
        {"nan inf -5 1e40", 0, {}},
        {"0.7 99 20 30", 3, {0.7f, 1.0f, 20.0f, 30.0f}}, // a rolloff out of range is kept
        {std::string(199, ' ') + "9", 1, {9.0f, 1.0f, 15.0f, 10000.0f}}, // the 200th byte
        {std::string(200, ' ') + "9", 0, {}},                            // past the end
        {std::string(198, ' ') + "0.9", 0, {}}, // cut to "0.", which is no distance factor
    };
    for (const Case& c : cases)
    {
        // A fresh object for each case, so a value the text does not supply shows its default and
        // not a leftover from the case before.
        A3dTuning t;
        const int taken =
            A3d_ParseValues(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), &t);
        EXPECT_EQ(taken, c.taken) << c.text.size();
        EXPECT_FLOAT_EQ(t.distanceFactor, c.want.distanceFactor) << c.text.size();
        EXPECT_FLOAT_EQ(t.rolloff, c.want.rolloff);
        EXPECT_FLOAT_EQ(t.minDistance, c.want.minDistance);
        EXPECT_FLOAT_EQ(t.maxDistance, c.want.maxDistance);
    }
    A3dTuning t;
    // Null text must give 0 even with a length that claims ten bytes.
    EXPECT_EQ(A3d_ParseValues(nullptr, 10, &t), 0);
}
} // namespace
