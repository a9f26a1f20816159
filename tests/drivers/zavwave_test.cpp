#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "drivers/sound/wavemix.h"
#include "host/host_clock.h"
#include "host/host_wave.h"
#include "sound_driver_test.h"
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

// ---- Mixer formulas, case by case ---------------------------------------------------------

std::vector<uint8_t> S16(std::initializer_list<int> values)
{
    std::vector<uint8_t> b;
    for (int v : values)
    {
        b.push_back(static_cast<uint8_t>(v & 0xFF));
        b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    return b;
}

// The soft limit of N channels at index j >= 0 (j < 0 mirrors it as -c - 1, or 127 - c).
int32_t Limit16(int64_t n, int64_t j)
{
    return static_cast<int32_t>(((j * n * 65534) / (n * 2047 + j * (n - 1)) + 1) / 2);
}
int32_t Limit8(int64_t n, int64_t j)
{
    return static_cast<int32_t>(((j * n * 254) / (n * 2047 + j * (n - 1)) + 1) / 2);
}

int formula_volume = 0, formula_pan = 64;
void FormulaPosition(void*, WaveMixVoice*, int* volume, int* pan)
{
    *volume = formula_volume;
    *pan = formula_pan;
}

struct FormulaCase
{
    const char* name;
    int n; // channels mixed
    uint32_t outBits, outChannels;
    uint32_t rate, bits, channels; // of the sample; the device runs at 22050
    double factor;
    int volume, pan;
    bool positioned; // volume and pan then come from the position callback
    uint32_t frames;
    std::vector<uint8_t> data;
    std::vector<int32_t> expect; // output words in order (left, right for stereo)
};

TEST(WaveMixTest, OneBlockFollowsTheFormulas)
{
    // Gains: volume 127 gives 128; a 16-bit voice adds 2 x g x s, an 8-bit one g x (u - 128) x
    // 512; one channel shifts by 8 (16-bit out) or 16 (8-bit out, + 128), more go through the
    // limit at acc >> 13.
    // clang-format off
    const FormulaCase cases[] = {
        //                              N  out   sample         factor vol pan pos   frames
        // Steps of 2.0, 0.5 and 1.5 source frames per output frame (16.16 with a fraction).
        {"TwiceTheRate",                1, 16, 1, 44100, 16, 1, 1.0, 127, 64, false, 4,
         S16({100, 200, 300, 400, 500, 600, 700, 800}), {100, 300, 500, 700}},
        {"HalfTheRate",                 1, 16, 1, 11025, 16, 1, 1.0, 127, 64, false, 4,
         S16({100, 200, 300, 400}), {100, 100, 200, 200}},
        {"FactorOneAndAHalf",           1, 16, 1, 22050, 16, 1, 1.5, 127, 64, false, 4,
         S16({100, 200, 300, 400, 500, 600, 700, 800}), {100, 200, 400, 500}},
        // A step of 0 moves a 16-bit voice by one frame each time, an 8-bit one not at all.
        {"StepZeroSixteenBit",          1, 16, 1, 22050, 16, 1, 0.0, 127, 64, false, 4,
         S16({100, 200, 300, 400}), {100, 200, 300, 400}},
        {"StepZeroEightBit",            1, 16, 1, 22050,  8, 1, 0.0, 127, 64, false, 4,
         {0x90, 0xA0, 0xB0, 0xC0}, {4096, 4096, 4096, 4096}},
        {"EightBitMono",                1, 16, 1, 22050,  8, 1, 1.0, 127, 64, false, 4,
         {0x8A, 0x6C, 0xFF, 0x00}, {2560, -5120, 32512, -32768}},
        // g x (l + r - 256) x 256 and g x (l + r) on one channel.
        {"EightBitStereoOnMono",        1, 16, 1, 22050,  8, 2, 1.0, 127, 64, false, 2,
         {0x90, 0x70, 0xA0, 0xA0}, {0, 8192}},
        {"SixteenBitStereoOnMono",      1, 16, 1, 22050, 16, 2, 1.0, 127, 64, false, 2,
         S16({1000, 3000, -1000, -500}), {2000, -750}},
        // Stereo samples keep their sides under one gain (volume 63 gives 64).
        {"SixteenBitStereoOnStereo",    1, 16, 2, 22050, 16, 2, 1.0,  63, 64, false, 1,
         S16({1000, 3000}), {500, 1500}},
        {"EightBitStereoOnStereo",      1, 16, 2, 22050,  8, 2, 1.0, 127,  0, false, 1,
         {0x90, 0x70}, {4096, -4096}},
        // Mono on stereo through the pan table: pan 0 is all left; pan 96 at volume 80 is row
        // 10, index 5: left 3 x 16 + 1 = 49, right 11 x 16 held at 127, + 1 = 128.
        {"EightBitMonoPannedLeft",      1, 16, 2, 22050,  8, 1, 1.0, 127,  0, false, 1,
         {0xA0}, {8192, 0}},
        {"SixteenBitMonoPan96Volume80", 1, 16, 2, 22050, 16, 1, 1.0,  80, 96, false, 1,
         S16({1000}), {2 * 49 * 1000 >> 8, 1000}},
        // 8-bit output of one channel: (acc >> 16) - 128 as a byte.
        {"EightBitOutput",              1,  8, 1, 22050, 16, 1, 1.0, 127, 64, false, 2,
         S16({1000, -1000}), {128 + (256000 >> 16), 128 + (-256000 >> 16)}},
        // The limiter: linear with gain N near zero, saturating towards full scale.
        {"LimiterEightChannels",        8, 16, 1, 22050, 16, 1, 1.0, 127, 64, false, 4,
         S16({32767, -32768, 0, 100}),
         {Limit16(8, 8388352 >> 13), -Limit16(8, 1023) - 1, 0, Limit16(8, 25600 >> 13)}},
        {"LimiterEightBitOutput",       4,  8, 1, 22050, 16, 1, 1.0, 127, 64, false, 2,
         S16({1000, -1000}), {128 + Limit8(4, 31), 127 - Limit8(4, 31)}},
        // A positioned voice takes volume and pan from the callback (here 127, all left), not
        // from its own words (volume 0).
        {"PositionedVoice",             1, 16, 2, 22050, 16, 1, 1.0,   0, 127, true, 1,
         S16({1000}), {1000, 0}},
    };
    // clang-format on
    for (const FormulaCase& c : cases)
    {
        formula_volume = 127;
        formula_pan = 0;
        WaveMixer* m = WaveMix_Make(c.n, 22050, c.outBits, c.outChannels, c.frames, FormulaPosition,
                                    nullptr, nullptr);
        ASSERT_NE(m, nullptr) << c.name;
        WaveMixSample* s = WaveMix_MakeSample(c.rate, c.bits, c.channels, uint32_t(c.data.size()),
                                              c.data.data(), false);
        ASSERT_NE(s, nullptr) << c.name;
        WaveMixVoice* v = WaveMix_MakeVoice(m, s, 1);
        ASSERT_NE(v, nullptr) << c.name;
        WaveMix_SetRateFactor(v, c.factor);
        WaveMix_SetParam(v, WAVEMIX_PARAM_VOLUME, c.volume);
        WaveMix_SetParam(v, WAVEMIX_PARAM_PAN, c.pan);
        if (c.positioned) WaveMix_SetParam(v, WAVEMIX_PARAM_MODE, WAVEMIX_MODE_POSITIONED);
        std::vector<uint8_t> out(WaveMix_BlockBytes(m));
        WaveMix_FillBlock(m, out.data());
        std::vector<int32_t> got;
        for (size_t i = 0; i < out.size(); i += c.outBits / 8)
            got.push_back(c.outBits == 8 ? int32_t(out[i])
                                         : int32_t(int16_t(uint16_t(out[i] | out[i + 1] << 8))));
        EXPECT_EQ(got, c.expect) << c.name;
        WaveMix_Free(m);
        EXPECT_EQ(WaveMix_FreeSample(s), 0) << c.name;
    }
}

TEST(WaveMixTest, HostileSamplesNeverOverrun)
{
    uint8_t three[3] = {1, 2, 3};
    EXPECT_EQ(WaveMix_MakeSample(0, 16, 1, 3, three, false), nullptr);
    EXPECT_EQ(WaveMix_MakeSample(22050, 12, 1, 3, three, false), nullptr);
    EXPECT_EQ(WaveMix_MakeSample(22050, 16, 3, 3, three, false), nullptr);
    EXPECT_EQ(WaveMix_MakeSample(SOUND_SAMPLE_MAX_RATE + 1, 16, 1, 3, three, false), nullptr);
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

using settings_store::ConfigGet;
using settings_store::ConfigSet;
using settings_store::settings;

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
        record = BindSoundDriver(ts, "zavwave.dll", &list);
        ASSERT_NE(record, nullptr);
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
        if (!record) return;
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
    } cases[] = {{64, 1, 0, 16},         {64, 3, 22050, 16},  {64, 1, 22050, 12},
                 {64, 0, 22050, 8},      {64, 1, 192001, 16}, {64, 2, 0xFFFFFFFF, 8},
                 {64, 1, 0x80000000, 16}};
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
    blockData = Block(64, 1, 192000, 8, 64); // the highest rate plays
    EXPECT_EQ(Start(10), 0);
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

TEST_F(ZavWaveTest, PositionedVoicesFollowDistanceAndAngle)
{
    // d = |dy| + max(|dx|, |dz|) + min(|dx|, |dz|) / 2; full base volume below 10, none from
    // 100 or the maximum distance on, else base x a x a with a = (90 - (d - 10)) / 90. Quiet
    // voices off the axes are panned by cos(atan2(dz, dx) + yaw).
    struct Case
    {
        float source[3], listener[3];
        float yaw, maxDistance, base;
        int volume, pan;
    } const cases[] = {
        {{5, 0, 0}, {0, 0, 0}, 0, 255, 127, 127, 64},
        {{9, 0, 9}, {0, 0, 0}, 0, 255, 127, 117, 64}, // d = 13.5, loud: centred
        {{30, 0, 40}, {0, 0, 0}, 0, 255, 127, 31, 64 + 38},
        {{30, 0, 40}, {0, 0, 0}, 1.5707964f, 255, 127, 31, 64 - 51},
        {{-30, 0, 40}, {0, 0, 0}, 0, 255, 127, 31, 64 - 38},
        {{40, 5, 50}, {10, 5, 10}, 0, 255, 127, 31, 64 + 38},
        {{0, 0, 40}, {0, 0, 0}, 0, 255, 127, 56, 64}, // on an axis: centred
        {{0, 20, 0}, {0, 0, 0}, 0, 255, 127, 100, 64},
        {{0, 0, 100}, {0, 0, 0}, 0, 255, 127, 0, 64},
        {{30, 0, 40}, {0, 0, 0}, 0, 50, 127, 0, 64},
        {{5, 0, 0}, {0, 0, 0}, 0, 255, 100, 100, 64},
    };
    blockData = Block(64, 1, 22050, 16, 64);
    auto position = reinterpret_cast<int (*)(SoundHandle, int*, int*)>(
        DLL_GetProc(record->module, "Wave_PositionMix"));
    ASSERT_NE(position, nullptr);
    auto setParam = Entry<SoundSetParamFunc>(SOUND_SETPARAM);
    int key = 20;
    for (const Case& c : cases)
    {
        ASSERT_EQ(Start(++key, WAVEMIX_MODE_POSITIONED | WAVEMIX_MODE_LOOP), 0);
        EXPECT_EQ(setParam(key, 4, 3, c.source), 0);
        Entry<SoundSetViewerPositionFunc>(SOUND_SETVIEWERPOSITION)(c.listener[0], c.listener[1],
                                                                   c.listener[2], 0, 0, 0, c.yaw);
        Entry<SoundUpdateSoundsFunc>(SOUND_UPDATESOUNDS)(0, c.maxDistance);
        Entry<SoundSetGroupParamFunc>(SOUND_SETGROUPPARAM)(0, 0, 1, &c.base);
        int volume = -1, pan = -1;
        ASSERT_EQ(position(key, &volume, &pan), 0);
        EXPECT_EQ(volume, c.volume) << key;
        EXPECT_EQ(pan, c.pan) << key;
    }
    int volume, pan;
    EXPECT_EQ(position(99, &volume, &pan), 1);
}

// A program may leave (a fatal stop included) with the driver still started and its timer
// running: the driver's clean-up must not crash it on the way out.
DriverRecord* lateRecord = nullptr;
// The game's own clean-up at exit, registered before its drivers were loaded, so it runs after
// their statics are gone.
void LateUnbind()
{
    reinterpret_cast<DriverShutdownFunc>(lateRecord->common[DRIVER_SHUTDOWN])();
    reinterpret_cast<DriverTerminateFunc>(lateRecord->common[DRIVER_TERMINATE])();
    Drivers_Unbind(lateRecord);
}

TEST_F(ZavWaveTest, ExitWhileStartedEndsCleanly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    blockData = Block(64, 1, 22050, 16, 64);
    EXPECT_EXIT(
        {
            Start(5, WAVEMIX_MODE_LOOP);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // The same with the game shutting the driver down last, as its module clean-up does.
    auto lateGame = [this]
    {
        reinterpret_cast<DriverShutdownFunc>(record->common[DRIVER_SHUTDOWN])();
        reinterpret_cast<DriverTerminateFunc>(record->common[DRIVER_TERMINATE])();
        Drivers_Unbind(record);
        lateRecord = record;
        std::atexit(LateUnbind);
        if (Drivers_Bind(record, SoundDriverNames) != 0) std::exit(2);
        SoundHostCallbacks host{Load, Free, Params};
        if (reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP])(&host) != 0)
            std::exit(3);
        Start(5, WAVEMIX_MODE_LOOP);
        std::exit(0);
    };
    EXPECT_EXIT(lateGame(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ZavWaveTest, ProcessStreamRefillsAFrameEachCall)
{
    SoundStreamDesc desc{};
    desc.size = 1u << 18;
    ASSERT_EQ(Entry<SoundStartStreamFunc>(SOUND_STARTSTREAM)(22050, 1, 8, &desc), 0);
    auto process = Entry<SoundStreamFunc>(SOUND_PROCESSSTREAM);
    // One second fed ends the priming; then the loop buffer is filled up to its room.
    desc.writeCount = 30000 + 1024;
    process(&desc);
    desc.writeCount = desc.size;
    process(&desc);
    // From here each call may take only what the voice has played since: one device frame
    // of 1024 sample frames, a byte each at this rate, when the call mixes a frame.
    for (int i = 0; i < 4; ++i)
    {
        const uint32_t before = desc.readCount;
        EXPECT_EQ(process(&desc), 1024) << i;
        EXPECT_EQ(desc.readCount - before, 1024u) << i;
    }
    EXPECT_EQ(Entry<SoundStreamFunc>(SOUND_STOPSTREAM)(&desc), 0);
}
} // namespace
