#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "drivers/sound/wavemix.h"
#include "host/host_clock.h"
#include "host/host_wave.h"
#include "test_services.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"

namespace
{
// ---- Mixer, block by block -----------------------------------------------------------------

struct Mix
{
    std::vector<WaveMixVoice*> ended;
    WaveMixer* m = nullptr;
    static int Event(void* user, int, WaveMixVoice* v)
    {
        static_cast<Mix*>(user)->ended.push_back(v);
        return 0;
    }
    Mix(int n, uint32_t channels, uint32_t frames, uint32_t bits = 16)
    {
        m = WaveMix_Make(n, 22050, bits, channels, frames, nullptr, Event, this);
    }
    ~Mix() { WaveMix_Free(m); }
    std::vector<int16_t> Fill()
    {
        std::vector<uint8_t> out(WaveMix_BlockBytes(m));
        WaveMix_FillBlock(m, out.data());
        std::vector<int16_t> s(out.size() / 2);
        std::memcpy(s.data(), out.data(), out.size());
        return s;
    }
};

std::vector<int16_t> Constant(int16_t v, size_t n)
{
    return std::vector<int16_t>(n, v);
}

TEST(WaveMixTest, PanGainsFollowTheTable)
{
    struct Case
    {
        int volume, pan, left, right;
    } cases[] = {{127, 0, 128, 0},
                 {127, 64, 128, 128},
                 {127, 127, 0, 128},
                 {0, 64, 17, 17},
                 {8, 64, 17, 17}};
    for (const Case& c : cases)
    {
        int l, r;
        WaveMix_Gains(true, c.volume, c.pan, &l, &r);
        EXPECT_EQ(l, c.left) << c.volume << " " << c.pan;
        EXPECT_EQ(r, c.right) << c.volume << " " << c.pan;
    }
    int l, r;
    WaveMix_Gains(false, 100, 0, &l, &r);
    EXPECT_EQ(l, 101);
    EXPECT_EQ(r, 101);
    EXPECT_EQ(WaveMix_PanGain(15, 8), 11);
}

TEST(WaveMixTest, MonoOutputScalesByVolume)
{
    Mix mix(1, 1, 16);
    auto data = Constant(1000, 16);
    WaveMixSample* s = WaveMix_MakeSample(22050, 16, 1, 32, data.data(), false);
    WaveMixVoice* v = WaveMix_MakeVoice(mix.m, s, 1);
    WaveMix_SetParam(v, WAVEMIX_PARAM_VOLUME, 63);
    auto out = mix.Fill();
    // acc = 2 x 64 x 1000; N = 1 shifts by 8.
    for (int16_t x : out) EXPECT_EQ(x, 2 * 64 * 1000 >> 8);
    mix.Fill();
    ASSERT_EQ(mix.ended.size(), 1u);
    EXPECT_EQ(mix.ended[0], v);
    EXPECT_EQ(WaveMix_SampleUsers(s), 0u);
    EXPECT_EQ(WaveMix_FreeSample(s), 0);
}

TEST(WaveMixTest, PanOnStereoAndStereoReverse)
{
    Mix mix(1, 2, 8);
    auto data = Constant(1000, 8);
    WaveMixSample* s = WaveMix_MakeSample(22050, 16, 1, 16, data.data(), false);
    WaveMixVoice* v = WaveMix_MakeVoice(mix.m, s, 1);
    WaveMix_SetParam(v, WAVEMIX_PARAM_PAN, 0);
    auto out = mix.Fill();
    EXPECT_EQ(out[0], 2 * 128 * 1000 >> 8);
    EXPECT_EQ(out[1], 0);
    WaveMix_StopVoice(v);
    mix.Fill();
    WaveMixVoice* w = WaveMix_MakeVoice(mix.m, s, 1);
    WaveMix_SetParam(w, WAVEMIX_PARAM_PAN, 0);
    WaveMix_SetStereoReverse(mix.m, true);
    out = mix.Fill();
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 2 * 128 * 1000 >> 8);
    WaveMix_Free(mix.m);
    mix.m = nullptr;
    WaveMix_FreeSample(s);
}

TEST(WaveMixTest, TwoVoicesSumAndSaturateInTheTable)
{
    Mix mix(8, 1, 4);
    auto loud = Constant(32767, 4);
    WaveMixSample* s = WaveMix_MakeSample(22050, 16, 1, 8, loud.data(), false);
    for (int i = 0; i < 8; ++i) WaveMix_MakeVoice(mix.m, s, 1);
    auto out = mix.Fill();
    // Eight full voices land on the limiting curve, in range, never wrapped.
    for (int16_t x : out) EXPECT_EQ(x, WaveMix_TableEntry(mix.m, 8 * 2 * 128 * 32767 >> 13));
    EXPECT_GT(out[0], 29000);
    EXPECT_EQ(WaveMix_TableEntry(mix.m, 8 * 2048 - 1), 32767);
    EXPECT_EQ(WaveMix_TableEntry(mix.m, -8 * 2048), -32768);
    EXPECT_EQ(WaveMix_TableEntry(mix.m, 0), 0);
    EXPECT_EQ(WaveMix_TableEntry(mix.m, -1), -1);
    EXPECT_GT(WaveMix_TableEntry(mix.m, 100), 0);
    WaveMix_Free(mix.m);
    mix.m = nullptr;
    WaveMix_FreeSample(s);
}

TEST(WaveMixTest, LoopWrapsInsideTheBlock)
{
    Mix mix(1, 1, 8);
    std::vector<int16_t> data = {100, 200, 300};
    WaveMixSample* s = WaveMix_MakeSample(22050, 16, 1, 6, data.data(), false);
    WaveMixVoice* v = WaveMix_MakeVoice(mix.m, s, 1);
    WaveMix_SetParam(v, WAVEMIX_PARAM_MODE, WAVEMIX_MODE_LOOP);
    WaveMix_SetParam(v, WAVEMIX_PARAM_VOLUME, 127);
    auto out = mix.Fill();
    const int16_t expect[8] = {100, 200, 300, 100, 200, 300, 100, 200};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], 2 * 128 * expect[i] >> 8) << i;
    EXPECT_TRUE(mix.ended.empty());
    WaveMix_Free(mix.m);
    mix.m = nullptr;
    WaveMix_FreeSample(s);
}

TEST(WaveMixTest, NinthVoiceKeepsTimeSilently)
{
    Mix mix(8, 1, 4);
    auto data = Constant(1000, 8);
    WaveMixSample* s = WaveMix_MakeSample(22050, 16, 1, 16, data.data(), false);
    for (int i = 0; i < 8; ++i) WaveMix_MakeVoice(mix.m, s, 10);
    WaveMixVoice* low = WaveMix_MakeVoice(mix.m, s, 1);
    mix.Fill();
    EXPECT_DOUBLE_EQ(WaveMix_VoicePosition(low), 8.0);
    mix.Fill();
    mix.Fill();
    EXPECT_EQ(mix.ended.size(), 9u);
    WaveMix_FreeSample(s);
}

TEST(WaveMixTest, HostileSamplesNeverOverrun)
{
    uint8_t three[3] = {1, 2, 3};
    EXPECT_EQ(WaveMix_MakeSample(0, 16, 1, 3, three, false), nullptr);
    EXPECT_EQ(WaveMix_MakeSample(22050, 12, 1, 3, three, false), nullptr);
    EXPECT_EQ(WaveMix_MakeSample(22050, 16, 3, 3, three, false), nullptr);
    Mix mix(2, 2, 64);
    // An odd size keeps whole frames only; a zero rate factor holds its place.
    WaveMixSample* s = WaveMix_MakeSample(44100, 16, 1, 3, three, true);
    ASSERT_NE(s, nullptr);
    WaveMixVoice* v = WaveMix_MakeVoice(mix.m, s, 1);
    WaveMix_SetRateFactor(v, 0.0);
    mix.Fill();
    WaveMix_SetRateFactor(v, 1e30);
    mix.Fill();
    mix.Fill();
    EXPECT_EQ(mix.ended.size(), 1u);
    WaveMix_FreeSample(s);
}

// ---- The driver, bound as the game binds it ------------------------------------------------

std::map<std::string, std::string> settings;
int ConfigGet(int, const char* section, const char* key, char* buffer, int size)
{
    auto it = settings.find(std::string(section) + "\\" + key);
    if (it == settings.end() || static_cast<int>(it->second.size()) >= size) return 1;
    std::strcpy(buffer, it->second.c_str());
    return 0;
}
int ConfigSet(int, const char* section, const char* key, const char* value)
{
    settings[std::string(section) + "\\" + key] = value ? value : "";
    return 0;
}

std::vector<uint8_t> blockData;
int loads = 0, frees = 0;
void* Load(DigiSound*)
{
    ++loads;
    return blockData.empty() ? nullptr : blockData.data();
}
int Free(DigiSound*)
{
    ++frees;
    return 0;
}
SoundPlayParams* Params(SoundHandle)
{
    return nullptr;
}

std::vector<uint8_t> Block(uint32_t bytes, uint16_t channels, uint32_t rate, uint16_t bits,
                           size_t given)
{
    std::vector<uint8_t> b(sizeof(SoundSampleHeader) + given, 0);
    SoundSampleHeader h{bytes,
                        channels,
                        0,
                        rate,
                        rate * channels * bits / 8,
                        static_cast<uint16_t>(channels * bits / 8),
                        bits};
    std::memcpy(b.data(), &h, sizeof(h));
    return b;
}

class ZavWaveTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Host_WaveSetTestMode(HOST_WAVE_ALL_FORMATS, true);
        // The driver's refill waits on the real clock.
        Host_UseFakeClock(false);
        settings.clear();
        loads = frees = 0;
        ts.EnableHandleHeap(512);
        ModuleDesc desc{};
        List_SysInitialize(ts, &desc);
        List_SysStartup();
        DLL_SysInitialize(ts, &desc);
        ASSERT_EQ(Drivers_SysInitialize(ts, &desc), 0);
        list = Drivers_FindIn(DUSTREL_BIN_DIR "/", DRIVER_CLASS_SOUND,
                              DriverRecord_Size(DRIVER_SOUND_ENTRIES), nullptr);
        ASSERT_NE(list, 0u);
        record = Drivers_FindByName(list, "zavwave.dll");
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(Drivers_Bind(record, SoundDriverNames), 0);
        services.ConfigGet = ConfigGet;
        services.ConfigSet = ConfigSet;
        // Binding initialised it with the game's services: start again with the test's store.
        auto init = reinterpret_cast<DriverInitializeFunc>(record->common[DRIVER_INITIALIZE]);
        EXPECT_EQ(init(&services), 1);
        reinterpret_cast<DriverTerminateFunc>(record->common[DRIVER_TERMINATE])();
        ASSERT_EQ(init(&services), 0);
        EXPECT_EQ(init(&services), 1);
        SoundHostCallbacks host{Load, Free, Params};
        ASSERT_EQ(reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP])(&host), 0);
    }
    void TearDown() override
    {
        reinterpret_cast<DriverShutdownFunc>(record->common[DRIVER_SHUTDOWN])();
        reinterpret_cast<DriverTerminateFunc>(record->common[DRIVER_TERMINATE])();
        Drivers_Unbind(record);
        Drivers_FreeList(list);
        Host_WaveSetTestMode(HOST_WAVE_ALL_FORMATS, false);
    }
    template <typename F> F Entry(int slot)
    {
        return reinterpret_cast<F>(DriverRecord_Class(record)[slot]);
    }
    int Start(SoundHandle key, uint32_t flags = 0)
    {
        SoundPlayParams p{reinterpret_cast<DigiSound*>(&sound), flags, 127, 0, 1, 0, 1.0f, {}, {}};
        return Entry<SoundStartSoundFunc>(SOUND_STARTSOUND)(key, &p);
    }
    std::vector<std::pair<uint32_t, uint32_t>> Messages()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        uint32_t code = 0, value = 0;
        while (Entry<SoundGetSoundMessageFunc>(SOUND_GETSOUNDMESSAGE)(&code, &value) == 0)
            out.push_back({code, value});
        EXPECT_EQ(code, 0u);
        return out;
    }
    TestServices ts;
    uintptr_t list = 0;
    DriverRecord* record = nullptr;
    DriverServices services = DriverServices{};
    int sound = 0;
};

TEST_F(ZavWaveTest, DiscoveryStringsAndSettings)
{
    char buffer[256];
    Drivers_GetString(record, DRIVER_DESCRIPTION, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "Multimedia Sound");
    EXPECT_EQ(settings["Multimedia Sound\\EffectsVol"], "127");
    EXPECT_EQ(settings["Multimedia Sound\\AudioMode"], "128");
    EXPECT_EQ(settings["Multimedia Sound\\Audio Frame Count"], "8");
    SoundDriverConfig c{};
    EXPECT_EQ(Entry<SoundGetConfigurationFunc>(SOUND_GETCONFIGURATION)(&c), 0);
    EXPECT_STREQ(c.name, "Multimedia Sound Driver (10:33:42 May 21 1997)");
    EXPECT_EQ(c.quality, 1u);
    EXPECT_EQ(c.channels, 8u);
    c.channels = 12;
    c.flags = 3;
    EXPECT_EQ(Entry<SoundSetConfigurationFunc>(SOUND_SETCONFIGURATION)(&c), 0);
    EXPECT_EQ(settings["Multimedia Sound\\Mixer Channels"], "12");
    EXPECT_EQ(settings["Multimedia Sound\\Stereo Reverse"], "1");
    EXPECT_EQ(Entry<SoundSetVolumeFunc>(SOUND_SETEFFECTSVOLUME)(50), 0);
    EXPECT_EQ(Entry<SoundGetVolumeFunc>(SOUND_GETEFFECTSVOLUME)(), 50);
    EXPECT_EQ(settings["Multimedia Sound\\EffectsVol"], "50");
}

TEST_F(ZavWaveTest, TheDriverOpensTheBestFormatTheTestsDeviceClaims)
{
    // The driver shares the test's host layer: formats limited by call reach its device.
    Host_WaveSetTestMode(0x21, true); // 22050 Hz 8-bit stereo, 11025 Hz 8-bit mono
    SoundHostCallbacks host{Load, Free, Params};
    ASSERT_EQ(reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP])(&host), 0);
    EXPECT_EQ(settings["Multimedia Sound\\AudioMode"], "32");
    Host_WaveSetTestMode(0x1, true);
    ASSERT_EQ(reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP])(&host), 0);
    EXPECT_EQ(settings["Multimedia Sound\\AudioMode"], "1");
}

TEST_F(ZavWaveTest, SoundPlaysEndsAndIsReported)
{
    blockData = Block(64, 1, 22050, 16, 64);
    EXPECT_EQ(Start(5), 0);
    EXPECT_EQ(Start(5), 1); // the first voice stays
    EXPECT_EQ(Entry<SoundGetSoundStatusFunc>(SOUND_GETSOUNDSTATUS)(5), 1);
    EXPECT_EQ(Start(6, WAVEMIX_MODE_PAUSED | WAVEMIX_MODE_LOOP), 0);
    EXPECT_EQ(Entry<SoundGetSoundStatusFunc>(SOUND_GETSOUNDSTATUS)(6), 2);
    EXPECT_EQ(loads, 1); // shared between the keys
    EXPECT_EQ(Entry<SoundStopSoundFunc>(SOUND_STOPSOUND)(5), 0);
    auto m = Messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], std::make_pair(1u, 5u));
    EXPECT_EQ(Entry<SoundGetSoundStatusFunc>(SOUND_GETSOUNDSTATUS)(5), 0);
    EXPECT_EQ(Entry<SoundStopSoundFunc>(SOUND_STOPSOUND)(5), 1);
    EXPECT_EQ(frees, 0); // key 6 still uses the sample
}

TEST_F(ZavWaveTest, HostileBlocksAreRefused)
{
    struct Case
    {
        uint32_t bytes;
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
    } cases[] = {{64, 1, 0, 16}, {64, 3, 22050, 16}, {64, 1, 22050, 12}, {64, 0, 22050, 8}};
    for (const Case& c : cases)
    {
        blockData = Block(c.bytes, c.channels, c.rate, c.bits, c.bytes);
        int before = frees;
        EXPECT_EQ(Start(9), 1);
        EXPECT_EQ(frees, before + 1);
    }
    blockData.clear();
    EXPECT_EQ(Start(9), 1);                // no data
    blockData = Block(7, 2, 11025, 16, 7); // odd size: whole frames only
    EXPECT_EQ(Start(9), 0);
}

TEST_F(ZavWaveTest, GroupsParamsAndMessagesQueue)
{
    float v = 100.0f, out = 0.0f;
    EXPECT_EQ(Entry<SoundSetGroupParamFunc>(SOUND_SETGROUPPARAM)(0x30000, 0, 1, &v), 2);
    EXPECT_NE(Entry<SoundGetGroupParamFunc>(SOUND_GETGROUPPARAM)(0x20000, 0, 1, &out), 0);
    EXPECT_EQ(out, 100.0f);
    EXPECT_NE(Entry<SoundGetGroupParamFunc>(SOUND_GETGROUPPARAM)(0, 1, 1, &out), 0);
    EXPECT_EQ(out, 2.0f);
    EXPECT_EQ(Entry<SoundGetParamFunc>(SOUND_GETPARAM)(77, 0, 1, &out), 1);
    uint32_t bits;
    std::memcpy(&bits, &out, 4);
    EXPECT_EQ(bits, 0x43DE6C08u);
    EXPECT_TRUE(Messages().empty());
    // More endings than the ring holds: none is lost.
    blockData = Block(64, 1, 22050, 16, 64);
    for (SoundHandle k = 1; k <= 80; ++k) ASSERT_EQ(Start(k), 0);
    EXPECT_EQ(Entry<SoundStopAllSoundsFunc>(SOUND_STOPALLSOUNDS)(), 0);
    std::vector<std::pair<uint32_t, uint32_t>> all;
    for (int round = 0; round < 4 && all.size() < 80; ++round)
    {
        auto m = Messages();
        all.insert(all.end(), m.begin(), m.end());
        Entry<SoundStopAllSoundsFunc>(SOUND_STOPALLSOUNDS)();
    }
    EXPECT_EQ(all.size(), 80u);
    Messages();
    EXPECT_EQ(frees, 1);
}

TEST_F(ZavWaveTest, StreamFeedsAndKeepsTime)
{
    SoundStreamDesc desc{};
    desc.size = 65536;
    EXPECT_EQ(Entry<SoundStartStreamFunc>(SOUND_STARTSTREAM)(22050, 1, 8, &desc), 1 - 1);
    ASSERT_NE(desc.ring, nullptr);
    EXPECT_NE(desc.voice, nullptr);
    auto process = Entry<SoundStreamFunc>(SOUND_PROCESSSTREAM);
    desc.writeCount = 10000;
    EXPECT_EQ(process(&desc), 22050); // still priming: the threshold
    EXPECT_EQ(desc.readCount, 10000u - 1024u);
    uint32_t t0 = Entry<SoundGetStreamTimeFunc>(SOUND_GETSTREAMTIME)(&desc);
    uint32_t t1 = Entry<SoundGetStreamTimeFunc>(SOUND_GETSTREAMTIME)(&desc);
    EXPECT_GE(t1, t0);
    EXPECT_EQ(Entry<SoundStreamFunc>(SOUND_STOPSTREAM)(&desc), 0);
    EXPECT_EQ(desc.ring, nullptr);
    EXPECT_EQ(Entry<SoundStartStreamFunc>(SOUND_STARTSTREAM)(0, 1, 8, &desc), 1);
}
} // namespace
