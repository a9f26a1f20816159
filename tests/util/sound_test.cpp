/*
 * Runs the sound module against fixture drivers loaded as real libraries and compares the module's
 * own state, its log text and the driver's recorded calls with exact expected values. The fixture
 * sets up services, settings, the resource system and a small wave file in a temporary directory
 * before each test. A test then calls Start for the module alone, Open to bind a driver to it
 * later, or Bind for both at once. Probe reaches the record kept inside the driver library,
 * through which tests read the calls, script start results and queue messages. Settings and a
 * directory must be in place before Start, because drivers are looked for at start-up.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "fixture_sound_probe.h"
#include "host/host_msgbox.h"
#include "host/host_registry.h"
#include "driver_env.h"
#include "test_save_stream.h"
#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/wav.h"
#include "win/src/shell/main_settings.h"
#include "win/src/shell/platform.h"
#include "win/src/shell/services.h"

namespace
{
namespace fs = std::filesystem;
// The module receives this directory through the settings, and Probe builds its path from it too,
// so both load the same library file.
const std::string kSoundDir = DUSTREL_SOUND_FIXTURE_DIR;
// The first letter sits in the highest byte: the usage report prints this value as 57415644, and a
// save, low byte first, holds the letters as DVAW.
const uint32_t WAVD = FourCC_Code("WAVD");

// The 'WAVD' loader as the game registers it: the file read into a sample block.
int32_t sound_TestLoader(ResRequest* r)
{
    SystemServices* s = TestServices_Current()->get();
    switch (r->op)
    {
        case RES_OP_LOAD:
        {
            // A file that cannot be opened and a wave that cannot be read both answer 0, and then
            // no handle is registered.
            SysFile f = s->FileOpen(r->name, "rb");
            if (!f) return 0;
            MHANDLE h = Wav_ReadWave(f);
            // Closing comes before the handle is tested, so the failure path does not leave the
            // file open.
            s->FileClose(f);
            if (!h) return 0;
            // The block travels back through this registration under the request's type and name;
            // the return value only tells success from failure.
            Res_RegisterHandle(r->type, r->name, reinterpret_cast<ResHandle>(h));
            return 1;
        }
        case RES_OP_FREE:
            // The handle is the one registered by the load case, so it is cast back to the type
            // the heap gave out.
            s->HandleFree(reinterpret_cast<MHANDLE>(r->handle));
            return 1;
        default:
            return 0;
    }
}

// Builds a 44-byte PCM wave header followed by the samples. For 2 channels, 11025 Hz, 8 bits and 4
// sample bytes it stores a byte rate of 22050, a frame size of 2 and a data size of 4.
std::vector<uint8_t> Wave(uint16_t channels, uint32_t rate, uint16_t bits,
                          const std::vector<uint8_t>& samples)
{
    std::vector<uint8_t> b(44);
    memcpy(&b[0], "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so it is 44 - 8 = 36 plus the samples: 40
    // for 4 sample bytes.
    Bytes_PutU32(&b[4], uint32_t(36 + samples.size()));
    memcpy(&b[8], "WAVEfmt ", 8);
    Bytes_PutU32(&b[16], 16);
    Bytes_PutU16(&b[20], 1);
    Bytes_PutU16(&b[22], channels);
    Bytes_PutU32(&b[24], rate);
    Bytes_PutU32(&b[28], rate * channels * bits / 8);
    Bytes_PutU16(&b[32], uint16_t(channels * bits / 8));
    Bytes_PutU16(&b[34], bits);
    memcpy(&b[36], "data", 4);
    Bytes_PutU32(&b[40], uint32_t(samples.size()));
    for (uint8_t x : samples) b.push_back(x);
    return b;
}

// One recorded callback. The handle is kept by value because the callback may set the module's
// copy to 0 straight afterwards.
struct CallbackCall
{
    uintptr_t data;
    int32_t kind;
    SoundHandle handle;
};
// The callback is a plain function without access to the fixture, so its record lives at namespace
// scope and SetUp empties it for each test.
std::vector<CallbackCall> callback_calls;
bool callback_takes = false; // the callback releases the instance itself
// Records the call before acting on it. When it takes over a finished instance it also clears the
// caller's handle, which tells the module that nothing is left to release.
void Callback(uintptr_t data, int32_t kind, SoundHandle* handle)
{
    callback_calls.push_back({data, kind, *handle});
    if (callback_takes && kind == SOUND_CB_FINISHED)
    {
        Sound_ReleaseInstance(*handle);
        *handle = 0;
    }
}

// Members are destroyed in reverse order, so the driver modules go before the services they run
// over. The libraries in modules are references taken by Probe and given back in TearDown.
class SoundTest : public ::testing::Test
{
  protected:
    // The order matters: services first, then the resource system and its loader, then the sound
    // settings. The log is cleared last so that a test sees only lines it caused.
    void SetUp() override
    {
        ts.EnableHandleHeap(256);
        // One tick is a millisecond, so a delay of 0.5 seconds asked at tick 1000 falls due at
        // tick 1500.
        ts->tickRate = 1000.0f;
        // The process id in the directory name keeps test processes running at the same time out
        // of each other's files.
        const std::string id = std::to_string(getpid());
        dir = fs::path(::testing::TempDir()) / ("sound_" + id);
        fs::create_directories(dir);
        registry = (dir / "registry.txt").string();
        const std::vector<uint8_t> wave = Wave(2, 11025, 8, {0x80, 0x81, 0x7F, 0x80});
        // The temporary stream closes at the end of this statement, so the four sample bytes, two
        // stereo frames, are on disk before a test registers the sound.
        std::ofstream(dir / "beep.wav", std::ios::binary)
            .write(reinterpret_cast<const char*>(wave.data()), std::streamsize(wave.size()));

        ModuleDesc desc{};
        ASSERT_TRUE(drivers.Start(ts, registry));
        ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        Res_InstallFileServices(ts);
        // The directory itself is opened, with its closing slash, because the tests name their
        // sounds without a path.
        ASSERT_NE(res_FileOpen((dir.string() + "/").c_str()), nullptr);
        Res_RegisterType(WAVD, sound_TestLoader);
        ASSERT_EQ(Wav_SysInitialize(ts, &desc), 0);
        Platform_SetBaseValue("Drivers Directory", kSoundDir.c_str());
        callback_calls.clear();
        callback_takes = false;
        // The save stream is shared by the whole process, so bytes of an earlier test would
        // otherwise remain in it.
        TestSaveStream::Clear();
        ts.ClearLog();
    }
    void TearDown() override
    {
        // After this the probe records must not be touched, as they live inside the libraries.
        for (DllModule m : modules) DLL_Free(m);
        // With an error code passed in, a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Initialises and starts the module without a driver. A failed ASSERT here returns only from
    // this helper, not from the test that called it. Clearing the log drops the two success lines.
    void Start()
    {
        ModuleDesc desc{};
        ASSERT_EQ(Sound_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Sound_SysStartup(), 0);
        ts.ClearLog();
    }
    // Starts the module and binds the recording driver.
    SoundFixtureProbe* Bind(const char* name = nullptr)
    {
        Start();
        return Open(name);
    }
    // Binds the recording driver to the started module.
    SoundFixtureProbe* Open(const char* name = nullptr)
    {
        EXPECT_EQ(Sound_OpenDriver(name), 0);
        // With no name given the module takes the driver from its settings, which for a fresh
        // registry is zavdsnd.dll, so that record is looked up.
        SoundFixtureProbe* p = Probe(name ? name : "zavdsnd.dll");
        // Drops the calls made while opening, so expected texts in the tests start with the test's
        // own first call.
        if (p) ClearCalls(p);
        ts.ClearLog();
        return p;
    }
    // The record of a fixture driver the module has loaded (the library stays loaded while
    // the test holds it).
    SoundFixtureProbe* Probe(const char* file)
    {
        // Loading a library that is already in the process yields the same instance, so the record
        // returned is the one the module's driver writes to.
        DllModule module = DLL_Load((kSoundDir + "/" + file).c_str());
        if (!module) return nullptr;
        // Stored before the entry is looked up, so TearDown frees the library even when the lookup
        // fails.
        modules.push_back(module);
        auto get = reinterpret_cast<SoundFixtureProbeFunc>(DLL_GetProc(module, "SoundProbe"));
        EXPECT_NE(get, nullptr);
        return get ? get() : nullptr;
    }
    static void ClearCalls(SoundFixtureProbe* p)
    {
        // Length and terminator are reset together, because Calls reads by length while the buffer
        // is also kept as a C string.
        p->logUsed = 0;
        p->log[0] = 0;
    }
    static std::string Calls(SoundFixtureProbe* p) { return std::string(p->log, p->logUsed); }
    // Queues a message that the driver hands to the module at the next Sound_SysProcess, in the
    // order posted. Kind 2 notifies and kind 1 finishes the instance.
    void Post(SoundFixtureProbe* p, uint32_t kind, uint32_t handle)
    {
        p->messages[p->messageCount][0] = kind;
        p->messages[p->messageCount][1] = handle;
        ++p->messageCount;
    }

    TestServices ts;
    fs::path dir;
    std::string registry;
    DriverModulesEnv drivers; // declared after the services it starts the modules over
    std::vector<DllModule> modules;
};

// Walks the module through its life cycle with each step also done once too often. Shutdown and
// terminate return nothing, so for them the log is the only evidence of a refusal.
TEST_F(SoundTest, LifecycleWritesOnlyTheResultWordsAndRefusesMisuse)
{
    ModuleDesc desc{};
    EXPECT_EQ(Sound_SysStartup(), 1); // before any initialise: no services to log to
    ASSERT_EQ(Sound_SysInitialize(ts, &desc), 0);
    EXPECT_EQ(desc.Save, Sound_SysSave);
    EXPECT_EQ(desc.Resume, Sound_SysResume);
    EXPECT_EQ(Sound_SysInitialize(ts, &desc), 1);
    ASSERT_EQ(Sound_SysStartup(), 0);
    EXPECT_EQ(Sound_SysStartup(), 1);
    EXPECT_EQ(Sound_GetMaxPlayBuffers(), 8);
    EXPECT_TRUE(std::isinf(Sound_GetHearingDistance()));
    EXPECT_EQ(Sound_GetDistanceScale(), 1.0f);

    // With no sounds in use the save is 12 bytes: the letters SndB, a 1 and seven zeros.
    EXPECT_EQ(Sound_SysSave(TestSaveStream::Write), 0);
    EXPECT_EQ(TestSaveStream::Bytes(),
              (std::vector<uint8_t>{'S', 'n', 'd', 'B', 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Sound_SysRestore(TestSaveStream::Read), 0);
    // Damaging the first letter shows that the tag is checked. The rewind is needed because the
    // successful restore has already read past it.
    TestSaveStream::Bytes()[0] = 'X';
    TestSaveStream::Rewind();
    EXPECT_EQ(Sound_SysRestore(TestSaveStream::Read), 1);

    Sound_SysShutdown();
    Sound_SysShutdown();
    Sound_SysTerminate();
    Sound_SysTerminate();
    // The four leading result words belong to initialise, initialise again, start and start again.
    // The start before any initialise leaves no line.
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "(Success)\n(Fail)\n(Success)\n(Fail)\nSaving: Sound System(Success)\n"
              "Restoring: Sound System (Success)\nRestoring: Sound System (Fail)\n"
              "Shutdown: Sound System.\nShutdown: Sound System.\nTerminate: Sound System.\n"
              "Terminate: Sound System.\n");
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Sound_SysInitialize: Attempt to reinitialize Sound system\n"
              "Sound_SysStartup: Attempt to restart Sound system\n"
              "Sound_SysShutdown: Attempt to shutdown stopped Sound module\n"
              "Sound_SysTerminate: Attempt to terminate non-initialized Sound module\n");
}

// One record serves all registrations of a name, and the first registration decides its priority.
TEST_F(SoundTest, RegistrationIsSharedByNameIgnoringCase)
{
    Start();
    ts.SetTime(4321);
    DigiSound* a = Sound_RegisterDigi("beep.wav", WAVD, 64);
    ASSERT_NE(a, nullptr);
    // A record's id is its own address; the module compares the two to tell a real sound from a
    // bad pointer.
    EXPECT_EQ(a->id, reinterpret_cast<uintptr_t>(a));
    EXPECT_EQ(a->playFlags, 0x10000u);
    EXPECT_EQ(a->volume, 127);
    EXPECT_EQ(a->priority, 64);
    EXPECT_EQ(a->lastUse, 4321u);
    EXPECT_EQ(a->fileExists, 1u);
    // The second registration only raises the use count: its priority of 1 is dropped and 64
    // stays.
    EXPECT_EQ(Sound_RegisterDigi("BEEP.WAV", WAVD, 1), a);
    EXPECT_EQ(a->useCount, 2);
    EXPECT_EQ(a->priority, 64);
    // A missing file still gets a record, only marked as absent; the failure shows when an
    // instance is started.
    DigiSound* missing = Sound_RegisterDigi("gone.wav", WAVD, 1);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->fileExists, 0u);

    // The setters answer differently: this one gives 1 for a real sound and for null alike, while
    // the volume setter gives 0 on success and 1 for null.
    EXPECT_EQ(Sound_SetDigiPlayFlags(a, 0x20001), 1);
    EXPECT_EQ(Sound_GetDigiPlayFlags(a), 0x20001u);
    EXPECT_EQ(Sound_SetDigiVolume(a, 90), 0);
    EXPECT_EQ(Sound_GetDigiVolume(a), 90);
    EXPECT_EQ(Sound_GetDigiPriority(a), 64);
    EXPECT_EQ(Sound_ValidateDigi(a), 0);
    // Null sounds are tolerated everywhere.
    EXPECT_EQ(Sound_ValidateDigi(nullptr), 1);
    EXPECT_EQ(Sound_SetDigiPlayFlags(nullptr, 1), 1);
    EXPECT_EQ(Sound_GetDigiPlayFlags(nullptr), 0u);
    EXPECT_EQ(Sound_SetDigiVolume(nullptr, 1), 1);
    EXPECT_EQ(Sound_CreateInstance(nullptr), 0);
    Sound_UnregisterDigi(nullptr);

    // The name is always terminated, cut to the buffer.
    char name[20] = "xxxxxxxxxxxxxxxxxxx";
    // A size of 5 leaves room for four letters and the terminator, so beep.wav is cut to beep; the
    // call still reports 1.
    EXPECT_EQ(Sound_GetDigiName(a, name, 5), 1);
    EXPECT_STREQ(name, "beep");
    EXPECT_EQ(Sound_GetDigiName(a, name, sizeof(name)), 1);
    EXPECT_STREQ(name, "beep.wav");
    // Without a sound the buffer is emptied, so the previous name cannot be mistaken for an
    // answer.
    EXPECT_EQ(Sound_GetDigiName(nullptr, name, sizeof(name)), 0);
    EXPECT_STREQ(name, "");

    Sound_UnregisterDigi(a);
    EXPECT_EQ(a->id, reinterpret_cast<uintptr_t>(a)); // one registration is left
    Sound_UnregisterDigi(a);
    // Priority 5 proves that the old record is gone, since a surviving one would have kept 64.
    EXPECT_EQ(Sound_RegisterDigi("beep.wav", WAVD, 5)->priority, 5); // a new record
}

// Registering needs a started module, not just an initialised one. Handing over a record whose id
// is not its own address stops the program through the fatal error service, except when asking for
// a name.
TEST_F(SoundTest, RegistrationFailsBeforeStartUpAndBadIdsAreFatal)
{
    ModuleDesc desc{};
    ASSERT_EQ(Sound_SysInitialize(ts, &desc), 0);
    ts.ClearLog();
    // The refusal returns null and is logged as status, not as an error.
    EXPECT_EQ(Sound_RegisterDigi("beep.wav", WAVD, 1), nullptr);
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Sound_RegisterDigi: Registration of <beep.wav> failed...\n");
    ASSERT_EQ(Sound_SysStartup(), 0);

    DigiSound fake{};
    fake.id = 1234;
    // Caught by hand, not with EXPECT_THROW, so that the message and the source name can be
    // compared as well.
    try
    {
        Sound_CreateInstance(&fake);
        FAIL() << "no fatal error";
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "(ULONG)(idSound) == ((DigiSound*)idSound)->id");
        EXPECT_EQ(e.file, "util/src/sound");
    }
    EXPECT_THROW(Sound_LoadDigiData(&fake), TestFatalError);
    EXPECT_THROW(Sound_SaveDigi(TestSaveStream::Write, &fake), TestFatalError);
    char name[8] = "x";
    EXPECT_EQ(Sound_GetDigiName(&fake, name, sizeof(name)), 0); // not fatal here
    EXPECT_STREQ(name, "");
}

// Handles run from 1 to 199, and 0 means that none was available. The search starts one past the
// last handle given out and wraps, so a released handle is not reused at once.
TEST_F(SoundTest, HandlesGoRoundTheTableFromTheLastOneHandedOut)
{
    Start();
    DigiSound* d = Sound_RegisterDigi("beep.wav", WAVD, 1);
    EXPECT_EQ(Sound_CreateInstance(d), 1);
    Sound_ReleaseInstance(1);
    EXPECT_EQ(Sound_CreateInstance(d), 2); // the search starts after the last one
    // Handle 2 is in use and 1 is free again, so this takes 3 to 199 and leaves only slot 1 for
    // the next call.
    for (SoundHandle h = 3; h < SOUND_INSTANCES; ++h) ASSERT_EQ(Sound_CreateInstance(d), h);
    EXPECT_EQ(Sound_CreateInstance(d), 1); // after 199 the search goes on at 1
    EXPECT_EQ(d->instanceCount, 199);
    EXPECT_EQ(Sound_CreateInstance(d), 0);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Sound_CreateInstance: No instances available\n");

    // With only the most recently handed-out slot free, that slot is found too.
    Sound_ReleaseInstance(1);
    // The last handle given out was 1, so the search starts at 2 and must come all the way round
    // to slot 1 itself.
    EXPECT_EQ(Sound_CreateInstance(d), 1);
    // Handle 0 and a handle beyond the table are ignored, which the unchanged count of 199
    // confirms.
    Sound_StopInstance(0);
    Sound_ReleaseInstance(250);
    EXPECT_EQ(d->instanceCount, 199);

    // A new instance begins with its sound's own settings: volume 127, play flags 0x10000 and a
    // frequency factor of 1.
    SoundPlayParams* p = Sound_GetInstPlayParams(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sound, d);
    EXPECT_EQ(p->playFlags, 0x10000u);
    EXPECT_EQ(p->volume, 127);
    EXPECT_EQ(p->frequency, 1.0f);
    EXPECT_EQ(Sound_GetInstFlags(1), SOUND_INST_USED | SOUND_INST_ADJUST);
    EXPECT_EQ(Sound_GetInstDigi(1), d);
    EXPECT_EQ(Sound_GetInstPlayParams(0), nullptr);
    EXPECT_EQ(Sound_GetInstPlayParams(200), nullptr);
}

// A start that fails also releases the instance, so a caller must not use the handle again after a
// nonzero result.
TEST_F(SoundTest, StartsWithoutADriverOrFileFailAndReleaseTheInstance)
{
    Start();
    DigiSound* d = Sound_RegisterDigi("beep.wav", WAVD, 1);
    DigiSound* gone = Sound_RegisterDigi("gone.wav", WAVD, 1);
    EXPECT_EQ(Sound_StartInstance(0), 1);
    SoundHandle h = Sound_CreateInstance(d);
    EXPECT_EQ(Sound_StartInstance(h), 1);
    EXPECT_EQ(Sound_GetInstFlags(h), 0);
    EXPECT_EQ(d->instanceCount, 0);
    // Parameter calls keep the table and answer 0.
    h = Sound_CreateInstance(d);
    // Without a driver the value is still stored in the instance, so it is in place if a driver is
    // bound before the start.
    EXPECT_EQ(Sound_SetInstParamValue(h, SOUND_PARAM_VOLUME, 50.0f), 0);
    EXPECT_EQ(Sound_GetInstPlayParams(h)->volume, 50);
    // A group volume is refused without a driver, and the default of 64 stays as it was.
    EXPECT_EQ(Sound_SetGroupVolume(0, 10), 1);
    EXPECT_EQ(Sound_GetGroupVolume(0), 64);
    EXPECT_EQ(Sound_SetEffectsVolume(3), 1);
    EXPECT_EQ(Sound_GetEffectsVolume(), 0);
    SoundStreamFuncs funcs;
    // Filling the structure with 0xFF first means that the null pointers checked below must have
    // been written by the call.
    memset(&funcs, 0xFF, sizeof(funcs));
    Sound_GetStreamInterface(&funcs);
    EXPECT_EQ(funcs.StartStream, nullptr);
    EXPECT_EQ(funcs.GetStreamTime, nullptr);

    SoundFixtureProbe* p = Open();
    ASSERT_NE(p, nullptr);
    h = Sound_CreateInstance(gone);
    EXPECT_EQ(Sound_StartInstance(h), 1); // a missing file never reaches the driver
    EXPECT_EQ(Calls(p), "");
    EXPECT_EQ(gone->instanceCount, 0);
}

// The probe's startResults script what successive StartSound calls answer. A first failure with 5
// makes the module stop that key and try exactly once more.
TEST_F(SoundTest, StartRetriesOnceAfterStoppingTheKey)
{
    SoundFixtureProbe* p = Bind();
    ASSERT_NE(p, nullptr);
    DigiSound* d = Sound_RegisterDigi("beep.wav", WAVD, 33);
    SoundHandle h = Sound_CreateInstance(d);
    Sound_SetInstParamValue(h, SOUND_PARAM_PAN, -20.0f);
    ClearCalls(p);
    EXPECT_EQ(Sound_StartInstance(h), 0);
    EXPECT_EQ(Calls(p), "StartSound 1\n");
    EXPECT_EQ(p->lastParams.sound, d);
    EXPECT_EQ(p->lastParams.pan, -20);
    // The priority was not set on the instance; it came from the sound's registration.
    EXPECT_EQ(p->lastParams.priority, 33);
    EXPECT_EQ(Sound_GetInstFlags(h) & SOUND_INST_PLAYING, SOUND_INST_PLAYING);

    h = Sound_CreateInstance(d);
    p->startResults[0] = 5;
    // Only the first answer is scripted, so the repeated start succeeds.
    p->startResultCount = 1;
    ClearCalls(p);
    EXPECT_EQ(Sound_StartInstance(h), 0);
    EXPECT_EQ(Calls(p), "StartSound 2\nStopSound 2\nStartSound 2\n");

    h = Sound_CreateInstance(d);
    p->startResults[0] = 5;
    p->startResults[1] = 123;
    p->startResultCount = 2;
    // The second failure is final: its code, 123, reaches the caller and the instance is released,
    // leaving the two earlier ones counted.
    EXPECT_EQ(Sound_StartInstance(h), 123);
    EXPECT_EQ(Sound_GetInstFlags(h), 0);
    EXPECT_EQ(d->instanceCount, 2);
    EXPECT_EQ(Sound_GetInstStatus(1), 1);
    EXPECT_EQ(Sound_GetInstStatus(h), 0);
    float out = 0;
    EXPECT_EQ(Sound_GetInstParam(1, 4, 3, &out), 7);
    EXPECT_EQ(out, 2.5f);
}

// Each change is kept in the instance and also passed on to the driver, followed by AdjustSound.
TEST_F(SoundTest, ParametersChangeTheInstanceAndReachTheDriver)
{
    SoundFixtureProbe* p = Bind();
    ASSERT_NE(p, nullptr);
    DigiSound* d = Sound_RegisterDigi("beep.wav", WAVD, 1);
    SoundHandle h = Sound_CreateInstance(d);
    SoundPlayParams* pp = Sound_GetInstPlayParams(h);
    struct Case
    {
        int32_t code;
        float value;
        const char* calls;
    };
    // The recorded text is handle, code, value count and values. Unknown codes such as 3 and 42
    // are still forwarded, but with a count of 0, and each one logs an error.
    const Case cases[] = {
        {SOUND_PARAM_VOLUME, 200.0f, "SetParam 1 1 1 200\nAdjustSound 1\n"},
        {SOUND_PARAM_PRIORITY, 7.9f, "SetParam 1 0 1 7.9\nAdjustSound 1\n"},
        {SOUND_PARAM_PAN, 127.0f, "SetParam 1 2 1 127\nAdjustSound 1\n"},
        {SOUND_PARAM_GROUP, float(0x20000 | 0x1234), "SetParam 1 7 1 135732\nAdjustSound 1\n"},
        {SOUND_PARAM_FREQUENCY, 0.75f, "SetParam 1 8 1 0.75\nAdjustSound 1\n"},
        {3, 1.0f, "SetParam 1 3 0\nAdjustSound 1\n"},
        {42, 1.0f, "SetParam 1 42 0\nAdjustSound 1\n"},
    };
    for (const Case& c : cases)
    {
        ClearCalls(p);
        EXPECT_EQ(Sound_SetInstParam(h, c.code, 1, &c.value), 0);
        EXPECT_EQ(Calls(p), c.calls) << c.code;
    }
    EXPECT_EQ(pp->volume, 200);
    // The fraction is cut off, not rounded: 7.9 is stored as 7 although the driver was sent 7.9.
    EXPECT_EQ(pp->priority, 7);
    EXPECT_EQ(pp->pan, 127);
    // The value sent was 0x21234, printed as 135732; its upper half 0x20000 joins the existing
    // 0x10000 to make 0x30000.
    EXPECT_EQ(pp->playFlags, 0x30000u); // only the upper half is ORed in
    EXPECT_EQ(pp->frequency, 0.75f);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Sound_SetInstParam: Unrecognized parameter 3\n"
                                         "Sound_SetInstParam: Unrecognized parameter 42\n");
    Sound_SetInstParamValue(h, SOUND_PARAM_VOLUME, -1.0f);
    // The stored volume is a byte, so -1 wraps to 255; a value that is not a number becomes 0.
    EXPECT_EQ(pp->volume, 255);
    Sound_SetInstParamValue(h, SOUND_PARAM_VOLUME, NAN);
    EXPECT_EQ(pp->volume, 0);

    // Positions are scaled locally; the driver gets the values as given.
    Sound_SetDistanceScale(2.0f);
    ClearCalls(p);
    Sound_SetInstPosition(h, 1.0f, 2.0f, 3.0f);
    // The driver sees 3 for the last coordinate while the instance holds 3 x 2 = 6.
    EXPECT_EQ(Calls(p), "SetParam 1 4 3 1 2 3\nAdjustSound 1\nAdjustSound 1\n");
    EXPECT_EQ(pp->position[2], 6.0f);
    EXPECT_EQ(pp->playFlags & SOUND_PLAY_POSITIONED, SOUND_PLAY_POSITIONED);
    Sound_SetInstVelocity(h, -1.0f, 0.0f, 0.5f);
    EXPECT_EQ(pp->velocity[0], -2.0f);
    ClearCalls(p);
    Sound_SetInstPosVel(h, 1, 1, 1, 4, 4, 4);
    // Setting both vectors together sends no SetParam, only a single adjust; the scaled values are
    // 1 x 2 = 2 and 4 x 2 = 8.
    EXPECT_EQ(Calls(p), "AdjustSound 1\n");
    EXPECT_EQ(pp->position[0], 2.0f);
    EXPECT_EQ(pp->velocity[1], 8.0f);
    EXPECT_EQ(Sound_SetInstPlayFlags(h, 0x10001), 0);
    // This setter replaces the whole word, unlike the group parameter, so the positioned bit set
    // above is gone.
    EXPECT_EQ(Sound_GetInstPlayFlags(h), 0x10001u);
    EXPECT_EQ(Sound_GetInstPlayFlags(h + 1), 0u);

    // A delayed start asked of a playing instance changes nothing here.
    ASSERT_EQ(Sound_StartInstance(h), 0);
    Sound_SetInstParamValue(h, SOUND_PARAM_DELAY, 2.0f);
    EXPECT_EQ(Sound_GetInstFlags(h) & SOUND_INST_DELAY_ASKED, 0);
    // Nothing happens for an instance not in use.
    ClearCalls(p);
    // The call answers 0 even for an unused instance, so the result cannot show whether the value
    // was taken.
    EXPECT_EQ(Sound_SetInstParamValue(h + 1, SOUND_PARAM_VOLUME, 3.0f), 0);
    EXPECT_EQ(Calls(p), "");
}

// Position and velocity are three values to the driver, so missing ones are filled with zeros: 5
// and 6 arrive as 5, 6, 0.
TEST_F(SoundTest, AVectorCodeGivenFewerValuesReachesTheDriverPadded)
{
    SoundFixtureProbe* p = Bind();
    ASSERT_NE(p, nullptr);
    DigiSound* d = Sound_RegisterDigi("beep.wav", WAVD, 1);
    SoundHandle h = Sound_CreateInstance(d);
    struct Case
    {
        int32_t code;
        int32_t count;
        const char* calls;
    };
    const Case cases[] = {
        {SOUND_PARAM_POSITION, 1, "SetParam 1 4 3 5 0 0\nAdjustSound 1\n"},
        {SOUND_PARAM_VELOCITY, 2, "SetParam 1 5 3 5 6 0\nAdjustSound 1\n"},
        {SOUND_PARAM_POSITION, 0, "SetParam 1 4 3 0 0 0\nAdjustSound 1\n"},
    };
    const float values[2] = {5.0f, 6.0f};
    for (const Case& c : cases)
    {
        // Exactly the caller's values on the heap, so a read past them is caught.
        std::vector<float> given(values, values + c.count);
        ClearCalls(p);
        EXPECT_EQ(Sound_SetInstParam(h, c.code, c.count, given.data()), 0);
        EXPECT_EQ(Calls(p), c.calls) << c.code << " " << c.count;
    }
    ClearCalls(p);
    // The single-value form counts as one value, so only the first coordinate is set and the
    // others become 0.
    EXPECT_EQ(Sound_SetInstParamValue(h, SOUND_PARAM_POSITION, 2.0f), 0);
    EXPECT_EQ(Calls(p), "SetParam 1 4 3 2 0 0\nAdjustSound 1\n");
    EXPECT_EQ(Sound_GetInstPlayParams(h)->position[0], 2.0f);
}

// Delays and time limits are checked only inside Sound_Update, so nothing starts or stops between
// updates.
TEST_F(SoundTest, UpdateFiresDelayedStartsAndTimedStops)
{
    SoundFixtureProbe* p = Bind();
    ASSERT_NE(p, nullptr);
    DigiSound* d = Sound_RegisterDigi("beep.wav", WAVD, 1);
    ts.SetTime(1000);
    SoundHandle h = Sound_CreateInstance(d);
    Sound_SetInstCallback(h, Callback, 77);
    Sound_SetInstParamValue(h, SOUND_PARAM_DELAY, 0.5f);
    EXPECT_EQ(Sound_GetInstFlags(h) & SOUND_INST_DELAY_ASKED, SOUND_INST_DELAY_ASKED);
    ClearCalls(p);
    // Success here means only that the start is pending; the driver has not been called yet.
    EXPECT_EQ(Sound_StartInstance(h), 0);
    EXPECT_EQ(Sound_GetInstFlags(h) & SOUND_INST_START_PENDING, SOUND_INST_START_PENDING);
    EXPECT_EQ(Calls(p), "");

    SoundHandle timed = Sound_CreateInstance(d);
    // Started at tick 1000 with one second to run, this instance is due to stop at tick 2000.
    Sound_SetInstParamValue(timed, SOUND_PARAM_STOP_AFTER, 1.0f);
    ASSERT_EQ(Sound_StartInstance(timed), 0);

    ClearCalls(p);
    // One tick before the delay ends nothing may start.
    Sound_Update(1499);
    EXPECT_EQ(Calls(p), "UpdateSounds 1499 255\n");
    EXPECT_TRUE(callback_calls.empty());
    ClearCalls(p);
    Sound_Update(1500);
    // The pending start is carried out before the driver's own update, so the driver already knows
    // the sound when it updates.
    EXPECT_EQ(Calls(p), "StartSound 1\nUpdateSounds 1500 255\n");
    ASSERT_EQ(callback_calls.size(), 1u);
    EXPECT_EQ(callback_calls[0].data, 77u);
    EXPECT_EQ(callback_calls[0].kind, SOUND_CB_STARTED);
    EXPECT_EQ(callback_calls[0].handle, h);
    // Once it has fired, the pending and delay marks are cleared, so a later update does not start
    // the instance again.
    EXPECT_EQ(Sound_GetInstFlags(h), SOUND_INST_USED | SOUND_INST_ADJUST | SOUND_INST_PLAYING);

    ClearCalls(p);
    Sound_Update(2000);
    EXPECT_EQ(Calls(p), "StopSound 2\nUpdateSounds 2000 255\n");
    // Running out of time releases the instance as well as stopping it.
    EXPECT_EQ(Sound_GetInstFlags(timed), 0);
    EXPECT_EQ(d->instanceCount, 1);
}

// Messages queued in the driver are turned into callbacks, and a finish message releases the
// instance whether or not it has a callback.
TEST_F(SoundTest, DriverMessagesReachTheCallbacks)
{
    SoundFixtureProbe* p = Bind();
    ASSERT_NE(p, nullptr);
    DigiSound* d = Sound_RegisterDigi("beep.wav", WAVD, 1);
    SoundHandle a = Sound_CreateInstance(d);
    SoundHandle b = Sound_CreateInstance(d);
    SoundHandle c = Sound_CreateInstance(d);
    Sound_SetInstCallback(a, Callback, 1);
    Sound_SetInstCallback(b, Callback, 2);
    // An instance that is not in use cannot take a callback and answers 1.
    EXPECT_EQ(Sound_SetInstCallback(150, Callback, 3), 1);
    Post(p, 2, uint32_t(a));
    Post(p, 1, uint32_t(a));
    Post(p, 1, 0);
    Post(p, 1, 5000); // not one of ours
    Post(p, 3, uint32_t(c));
    Post(p, 9, uint32_t(c));
    Post(p, 1, uint32_t(c));
    Sound_SysProcess();
    ASSERT_EQ(callback_calls.size(), 2u);
    EXPECT_EQ(callback_calls[0].kind, SOUND_CB_NOTIFY);
    EXPECT_EQ(callback_calls[1].kind, SOUND_CB_FINISHED);
    EXPECT_EQ(callback_calls[1].data, 1u);
    // The numbers are the handles of a and c: both finished, and c was freed although it has no
    // callback.
    EXPECT_EQ(ts.Log(LogChannel::Debug), "FREE: 1\nFREE: 3\n");
    EXPECT_EQ(ts.Log(LogChannel::Warning),
              "Sound_SysProcess: Received unrecongnized message (9) from driver\n");
    EXPECT_EQ(Sound_GetInstFlags(a), 0);
    EXPECT_EQ(Sound_GetInstFlags(c), 0);
    EXPECT_NE(Sound_GetInstFlags(b), 0);

    // A callback that releases the instance itself leaves nothing more to do.
    callback_takes = true;
    ts.ClearLog();
    Post(p, 1, uint32_t(b));
    Sound_SysProcess();
    EXPECT_EQ(ts.Log(LogChannel::Debug), "");
    EXPECT_EQ(Sound_GetInstFlags(b), 0);
    EXPECT_EQ(d->instanceCount, 0);
}

// Stopping everything must bring each sound's instance count back to 0, because a sound with
// counted instances is not freed when it is unregistered.
TEST_F(SoundTest, StopAllKeepsInstanceCountsTrue)
{
    SoundFixtureProbe* p = Bind();
    ASSERT_NE(p, nullptr);
    DigiSound* d = Sound_RegisterDigi("beep.wav", WAVD, 1);
    for (int i = 0; i < 3; ++i) Sound_StartInstance(Sound_CreateInstance(d));
    EXPECT_EQ(d->instanceCount, 3);
    ClearCalls(p);
    Sound_StopAll();
    EXPECT_EQ(Calls(p), "StopAllSounds\nUpdateSounds 0 255\n");
    EXPECT_EQ(d->instanceCount, 0);
    for (SoundHandle h = 1; h < 4; ++h) EXPECT_EQ(Sound_GetInstFlags(h), 0);
    // So the last unregistration frees the sound (and tells the driver).
    Sound_UnregisterDigi(d);
    EXPECT_EQ(Calls(p), "StopAllSounds\nUpdateSounds 0 255\nUnregisterSound\n");
    // Only the address is compared; the record has been freed by now and must not be read.
    EXPECT_EQ(p->lastUnregistered, d);
}

// Opening a driver writes the chosen name to the settings, hands over the host callbacks and sends
// the volumes, including a master volume set while no driver was bound.
TEST_F(SoundTest, OpeningTheConfiguredDriverSendsVolumesAndCallbacks)
{
    Start();
    Sound_SetMasterVolume(100);
    ASSERT_EQ(Sound_OpenDriver(nullptr), 0);
    char value[64] = "";
    ASSERT_EQ(Platform_GetBaseValue("Sound Driver", value, sizeof(value)), 0);
    EXPECT_STREQ(value, "ZAVDSND.DLL");
    // The volume settings are read (default 64) but not written.
    EXPECT_EQ(Sound_GetGroupVolume(0), 64);
    EXPECT_EQ(Sound_GetGroupVolume(1), 64);
    EXPECT_EQ(Sound_GetGroupVolume(2), 0);
    // A nonzero answer means that the setting is absent, so the default of 64 was used without
    // being stored.
    EXPECT_NE(Platform_GetRegValue(reinterpret_cast<uintptr_t>(""), "Sound", "Effects Volume",
                                   value, sizeof(value)),
              0);

    SoundFixtureProbe* p = Probe("zavdsnd.dll");
    ASSERT_NE(p, nullptr);
    // Group 0 of the driver is the master volume, here 100. The module's groups 0 and 1 are the
    // driver's 10000 and 20000, each at 64.
    EXPECT_EQ(Calls(p), "Initialize\nStartup\nSetMaxPlayBuffers 8\nSetGroupParam 0 0 1 100\n"
                        "SetGroupParam 10000 0 1 64\nSetGroupParam 20000 0 1 64\n");
    ASSERT_NE(p->callbacks, nullptr);
    EXPECT_EQ(p->callbacks->LoadDigiData, Sound_LoadDigiData);
    EXPECT_EQ(p->callbacks->FreeDigiData, Sound_FreeDigiData);
    EXPECT_EQ(p->callbacks->GetInstPlayParams, Sound_GetInstPlayParams);
    EXPECT_EQ(Sound_OpenDriver(nullptr), 1); // already bound

    ClearCalls(p);
    // Asking for 8 ends as 64, both in the getter below and in the call the driver receives.
    EXPECT_EQ(Sound_SetMaxPlayBuffers(8), 0);
    EXPECT_EQ(Sound_GetMaxPlayBuffers(), 64);
    EXPECT_EQ(Sound_SetGroupVolume(1, 90), 0);
    EXPECT_EQ(Sound_SetGroupVolume(2, 90), 1);
    EXPECT_EQ(Sound_GetGroupVolume(1), 90);
    // The section is spelled in capitals here, so this also relies on the settings lookup ignoring
    // case.
    ASSERT_EQ(Platform_GetRegValue(reinterpret_cast<uintptr_t>(""), "SOUND", "Taunts Volume", value,
                                   sizeof(value)),
              0);
    EXPECT_STREQ(value, "90");
    Sound_SetMasterVolume(20);
    Sound_SetDistanceScale(0.5f);
    // The scale of 0.5 halves the six coordinates to 1 through 6 before they reach the driver; the
    // last argument, 1.5, goes through unscaled.
    Sound_SetViewerPosition(2, 4, 6, 8, 10, 12, 1.5f);
    EXPECT_EQ(Sound_SetEffectsVolume(40), 0);
    EXPECT_EQ(Sound_GetEffectsVolume(), 40);
    EXPECT_EQ(Sound_SetStreamVolume(41), 0);
    EXPECT_EQ(Sound_GetStreamVolume(), 41);
    Sound_SysPause();
    Sound_SysResume();
    EXPECT_EQ(Calls(p), "SetMaxPlayBuffers 64\nSetGroupParam 20000 0 1 90\n"
                        "SetGroupParam 0 0 1 20\nSetViewerPosition 1 2 3 4 5 6 1.5\n"
                        "SetEffectsVolume 40\nSetStreamVolume 41\nPause\nResume\n");
    SoundStreamFuncs funcs{};
    Sound_GetStreamInterface(&funcs);
    EXPECT_NE(funcs.StartStream, nullptr);
    EXPECT_NE(funcs.GetStreamTime, nullptr);

    ClearCalls(p);
    // The module lets go of the library here, but the reference taken by Probe keeps it loaded, so
    // p can still be read.
    Sound_CloseDriver();
    EXPECT_EQ(Calls(p), "Shutdown\nTerminate\n");
    EXPECT_EQ(Sound_IsDriverBound(), 0);
    Sound_GetStreamInterface(&funcs);
    EXPECT_EQ(funcs.StartStream, nullptr);
}

// The settings name a single driver and a miss is an error, while a name passed in is matched
// without regard to case and falls back to the first driver found.
TEST_F(SoundTest, SettingsPickTheDriverAndNamesPickFromTheFoundOnes)
{
    // Stored volumes are used; a driver named in the settings that is missing binds nothing.
    Platform_SetRegValue(reinterpret_cast<uintptr_t>(""), "Sound", "Effects Volume", "30");
    Platform_SetBaseValue("Sound Driver", "zavnone.dll");
    Start();
    EXPECT_EQ(Sound_OpenDriver(nullptr), 1);
    // The stored volume was read even though binding the driver failed.
    EXPECT_EQ(Sound_GetGroupVolume(0), 30);
    EXPECT_EQ(Sound_IsDriverBound(), 0);
    // The module must be taken down completely first, since Start expects both of its calls to
    // succeed.
    Sound_SysShutdown();
    Sound_SysTerminate();

    // A name picks from the drivers found at start-up; an unknown one takes the first found.
    Start();
    EXPECT_EQ(Sound_OpenDriver("ZAVBARE.DLL"), 0);
    SoundFixtureProbe* p = Probe("zavbare.dll");
    ASSERT_NE(p, nullptr);
    // This driver leaves out the volume and buffer entries, so none of the calls that normally
    // follow start-up are recorded.
    EXPECT_EQ(Calls(p), "Initialize\nStartup\n");
    // Absent entries are not called.
    EXPECT_EQ(Sound_SetEffectsVolume(1), 1);
    EXPECT_EQ(Sound_GetStreamVolume(), 0);
    SoundStreamFuncs funcs{};
    Sound_GetStreamInterface(&funcs);
    EXPECT_EQ(funcs.ProcessStream, nullptr);
    DigiSound* d = Sound_RegisterDigi("beep.wav", WAVD, 1);
    EXPECT_EQ(Sound_StartInstance(Sound_CreateInstance(d)), 0);
    Sound_CloseDriver();
    EXPECT_EQ(Sound_OpenDriver("nothing.dll"), 0);
    Sound_CloseDriver();
}

// Loads are counted: two loads share one block, and only the free that matches the last load gives
// it up.
TEST_F(SoundTest, HostCallbacksLoadEachSoundOnceAndFreeItWithTheLastUser)
{
    SoundFixtureProbe* p = Bind();
    ASSERT_NE(p, nullptr);
    DigiSound* d = Sound_RegisterDigi("beep.wav", WAVD, 1);
    EXPECT_EQ(Sound_LoadDigiData(nullptr), nullptr);
    uint8_t* first = static_cast<uint8_t*>(Sound_LoadDigiData(d));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Sound_LoadDigiData(d), first);
    EXPECT_EQ(d->allocCount, 2);
    // The header a driver reads: the channel count also reads right as a 32-bit word.
    const SoundSampleHeader* h = reinterpret_cast<const SoundSampleHeader*>(first);
    EXPECT_EQ(h->bytes, 4u);
    EXPECT_EQ(h->channels, 2);
    EXPECT_EQ(h->reserved, 0);
    // The 16-bit channel count is followed by a zero 16-bit word, so reading both together also
    // gives 2.
    EXPECT_EQ(Bytes_GetU32(first + 4), 2u);
    EXPECT_EQ(h->samplesPerSecond, 11025u);
    EXPECT_EQ(h->bitsPerSample, 8);
    // Samples follow the header directly, so the second byte is the wave's second sample, 0x81.
    EXPECT_EQ(first[WAV_BLOCK_HEADER_BYTES + 1], 0x81);

    Sound_UnregisterDigi(d); // the driver still holds the data: the record stays
    EXPECT_EQ(d->id, reinterpret_cast<uintptr_t>(d));
    // The count drops from 2 to 1 here, so the samples stay; the next free releases them.
    EXPECT_EQ(Sound_FreeDigiData(d), 0);
    EXPECT_NE(d->dataHandle, 0u);
    EXPECT_EQ(Sound_FreeDigiData(d), 0);
    EXPECT_EQ(d->dataHandle, 0u);
    EXPECT_EQ(d->data, nullptr);
    EXPECT_EQ(Sound_FreeDigiData(d), 0); // one free too many changes nothing
    EXPECT_EQ(d->allocCount, 0);

    // A sound whose resource cannot be had gives the driver nothing.
    DigiSound* gone = Sound_RegisterDigi("gone.wav", WAVD, 1);
    EXPECT_EQ(Sound_LoadDigiData(gone), nullptr);
    EXPECT_EQ(gone->allocCount, 0);

    // Through the driver: a start takes the samples, a stop gives them back.
    d = Sound_RegisterDigi("beep.wav", WAVD, 1);
    // Makes the fixture ask for the samples when a sound starts, as a real driver would.
    p->loadOnStart = 1;
    SoundHandle inst = Sound_CreateInstance(d);
    ASSERT_EQ(Sound_StartInstance(inst), 0);
    EXPECT_EQ(d->allocCount, 1);
    Sound_StopInstance(inst);
    EXPECT_EQ(d->allocCount, 0);
    EXPECT_EQ(d->dataHandle, 0u);
}

// A reference saves what is needed to register the sound again instead of its address, which would
// mean nothing after a reload.
TEST_F(SoundTest, SavedReferencesRegisterTheSoundAgain)
{
    Start();
    ts.SetTime(77);
    DigiSound* d = Sound_RegisterDigi("beep.wav", WAVD, 12);
    Sound_SetDigiPlayFlags(d, 0x10001);
    Sound_SetDigiVolume(d, 100);
    EXPECT_EQ(Sound_SaveDigi(TestSaveStream::Write, nullptr), 0);
    EXPECT_EQ(Sound_SaveDigi(TestSaveStream::Write, d), 0);
    // The first 0 is the null sound. Then come a 1, the name length 8 and the name, the type,
    // priority 12, flags 0x10001, last use 77 and volume 100, with numbers low byte first.
    const std::vector<uint8_t> expected = {0,   1,   8,   'b', 'e', 'e', 'p', '.', 'w',
                                           'a', 'v', 'D', 'V', 'A', 'W', 12,  1,   0,
                                           1,   0,   77,  0,   0,   0,   100};
    EXPECT_EQ(TestSaveStream::Bytes(), expected);

    Sound_UnregisterDigi(d); // freed
    // Starts as a non-null value, so the null found afterwards must have been written by the call.
    DigiSound* back = reinterpret_cast<DigiSound*>(1);
    EXPECT_EQ(Sound_RestoreDigi(TestSaveStream::Read, &back), 0);
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(TestSaveStream::Position(), 1u); // nothing more is read
    EXPECT_EQ(Sound_RestoreDigi(TestSaveStream::Read, &back), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->name, "beep.wav");
    EXPECT_EQ(back->resType, WAVD);
    EXPECT_EQ(back->priority, 12);
    EXPECT_EQ(back->playFlags, 0x10001u);
    EXPECT_EQ(back->lastUse, 77u);
    EXPECT_EQ(back->volume, 100);
    EXPECT_EQ(TestSaveStream::Position(), TestSaveStream::Bytes().size());
}

// Each case cuts the data at a different field or gives a name that is too long; the restore must
// answer 1 and not use what it has not read.
TEST_F(SoundTest, DamagedReferencesAreRefused)
{
    Start();
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> longName = {1, 200};
    // The 14 extra bytes cover the type and tail of a full reference, so this case is refused for
    // its name length and not for missing data.
    longName.resize(2 + 200 + 14, 'a');
    const Case cases[] = {
        {"empty", {}},
        {"no length", {1}},
        {"name cut short", {1, 8, 'b', 'e'}},
        {"long name", longName},
        {"no type", {1, 1, 'x'}},
        {"no tail", {1, 1, 'x', 'D', 'V', 'A', 'W', 1, 0}},
    };
    for (const Case& c : cases)
    {
        TestSaveStream::Bytes() = c.bytes;
        TestSaveStream::Rewind();
        DigiSound* out = reinterpret_cast<DigiSound*>(1);
        EXPECT_EQ(Sound_RestoreDigi(TestSaveStream::Read, &out), 1) << c.what;
        // In this case name and type are complete and only the tail is short, so the output
        // pointer is left unchecked.
        if (strcmp(c.what, "no tail") != 0)
        {
            EXPECT_EQ(out, nullptr) << c.what;
        }
    }
    EXPECT_EQ(ts.Log(LogChannel::Error),
              "Sound_RestoreDigi: sound name of 200 characters refused\n");
}

// The report is compared byte for byte at its start, then searched for single lines, since the
// full text holds more than is checked here.
TEST_F(SoundTest, UsageReportListsSoundsAndInstances)
{
    SoundFixtureProbe* p = Bind();
    ASSERT_NE(p, nullptr);
    DigiSound* d = Sound_RegisterDigi("beep.wav", WAVD, 9);
    SoundHandle h = Sound_CreateInstance(d);
    // The report cuts coordinates towards zero, so 3.7 is printed as 3 and -2.5 as -2.
    Sound_SetInstPosition(h, 3.7f, -2.5f, 0);
    const std::string path = (dir / "sound.log").string();
    SysFile f = ts->FileOpen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Sound_DumpUsage(f);
    ts->FileClose(f);
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char id[32];
    snprintf(id, sizeof(id), "%016" PRIXPTR, reinterpret_cast<uintptr_t>(d));
    // Each piece of the report is written with its terminating zero, so the zeros are added here
    // one at a time; inside a literal they would end the string early.
    std::string expectedStart =
        std::string("Dustrel Sound Usage Dump:\n\n") + '\0' + "Sound Engine State: On \n" + '\0' +
        "\tSelected Driver: Fixture Sound\n" + '\0' + "\tDriver Sound Quality: 2\n" + '\0' +
        "\tDriver Flags: 1a\n" + '\0' + "\tDriver Channels: 8\n\n" + '\0' + "Sound Id List:\n" +
        '\0' + "beep.wav" + '\0' + "\tSound Id: " + id + "\n" + '\0' + "\tRes Type: 57415644\n" +
        '\0';
    EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
    for (const char* piece :
         {"\tDefault Priority: 9\n", "\tInstance Count: 1\n", "Sound Instance List:\n",
          "Instance: 1\n", "\tFlags: 201\n", "\tPlay Flags: 10004\n", "\tVol: 127\n", "\tFreq: 1\n",
          "\tX Pos: 3\n", "\tY Pos: -2\n", "\tZ Vel: 0\n"})
        EXPECT_NE(text.find(std::string(piece) + '\0'), std::string::npos) << piece;
}

// One sound is loaded and playing and the other is registered twice, so shutdown has to free
// records that still have users.
TEST_F(SoundTest, ShutdownUnbindsAndFreesEverySound)
{
    SoundFixtureProbe* p = Bind();
    ASSERT_NE(p, nullptr);
    DigiSound* once = Sound_RegisterDigi("beep.wav", WAVD, 1);
    Sound_RegisterDigi("gone.wav", WAVD, 1);
    Sound_RegisterDigi("gone.wav", WAVD, 1);
    ASSERT_NE(Sound_LoadDigiData(once), nullptr);
    Sound_StartInstance(Sound_CreateInstance(once));
    ClearCalls(p);
    Sound_SysShutdown();
    // The driver is closed before the sounds are freed, so it gets no stop or unregister call for
    // any of them.
    EXPECT_EQ(Calls(p), "Shutdown\nTerminate\n");
    EXPECT_EQ(Sound_GetInstFlags(1), 0);
    // A fresh start has an empty table again.
    ASSERT_EQ(Sound_SysStartup(), 0);
    // Handle 1 shows that the search position has been reset along with the table.
    EXPECT_EQ(Sound_CreateInstance(Sound_RegisterDigi("beep.wav", WAVD, 1)), 1);
}
// List lines hold an index, a class letter and a name, and the index, not the line order, decides
// the slot.
TEST_F(SoundTest, ListedSoundsAreRegisteredWithTheirClassPriority)
{
    Start();
    // The settings code reaches its services through this global. It is reset at the end because
    // ts is destroyed with the fixture.
    pServices = ts;
    std::ofstream(dir / "sounds.lst")
        << "NUM SOUNDS: 3\n0 H beep.wav\n2 M BEEP.WAV\n1 L gone.wav\n";
    SysFile f = ts->FileOpen((dir / "sounds.lst").c_str(), "rt");
    ASSERT_NE(f, nullptr);
    Main_ReadSoundList(f);
    ts->FileClose(f);
    ASSERT_EQ(ListedSoundCount, 3);
    DigiSound* beep = reinterpret_cast<DigiSound*>(ListedSounds[0]);
    ASSERT_NE(beep, nullptr);
    EXPECT_EQ(ListedSounds[2], ListedSounds[0]);
    EXPECT_EQ(beep->resType, WAVD);
    // The H line came first and gives 107; the later M line only raises the use count to 2.
    EXPECT_EQ(beep->priority, 107);
    EXPECT_EQ(beep->useCount, 2);
    EXPECT_EQ(reinterpret_cast<DigiSound*>(ListedSounds[1])->priority, 1);
    Main_FreeSettings();
    pServices = nullptr;
}
} // namespace
