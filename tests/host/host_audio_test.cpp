// The process's one audio output: the buffered mixer's devices and the wave outputs all join the
// same audio device, which opens with the first of them and closes with the last; through SDL's
// disk driver the one written stream holds the sound of every source.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "host/host_audio.h"
#include "host/host_dsound.h"
#include "host/host_wave.h"
#include "test_paths.h"

namespace
{
class HostAudioTest : public ::testing::Test
{
  protected:
    void SetUp() override { Host_WaveSetTestMode(HOST_WAVE_ALL_FORMATS, false); }
    void TearDown() override { unsetenv("SDL_DISKAUDIOFILE"); }
};

// A one-second looping tone in a buffer of its own, at this frequency and amplitude (16-bit mono
// at 22050 Hz).
HostDsBuffer* Tone(HostDsDevice* device, double hertz, double amplitude)
{
    const HostDsFormat format{22050, 1, 16};
    std::vector<uint8_t> bytes(22050 * 2);
    for (size_t i = 0; i < 22050; ++i)
    {
        const auto v = int16_t(amplitude * 32767 * std::sin(2 * M_PI * hertz * double(i) / 22050));
        memcpy(&bytes[i * 2], &v, 2);
    }
    HostDsBuffer* b = nullptr;
    EXPECT_EQ(Host_DsCreateBuffer(device, HOST_DSB_VOLUME, uint32_t(bytes.size()), &format, &b), 0);
    if (b)
    {
        EXPECT_EQ(Host_DsWrite(b, 0, bytes.data(), uint32_t(bytes.size())), 0);
    }
    return b;
}

TEST_F(HostAudioTest, EverySourceJoinsTheOneDeviceThatClosesWithTheLast)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(Host_AudioDevicesOpen(), 0);
    HostDsDevice* sound = Host_DsCreate(true);
    ASSERT_NE(sound, nullptr);
    HostDsDevice* music = Host_DsCreate(false);
    ASSERT_NE(music, nullptr);
    HostWave* wave = Host_WaveOpen(11025, 8, 1);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(Host_AudioDevicesOpen(), 1);
    EXPECT_EQ(Host_AudioSources(), 3);
    Host_DsRelease(music);
    Host_WaveClose(wave);
    EXPECT_EQ(Host_AudioDevicesOpen(), 1); // the sound still plays
    EXPECT_EQ(Host_AudioSources(), 1);
    Host_DsRelease(sound);
    EXPECT_EQ(Host_AudioDevicesOpen(), 0);
    EXPECT_EQ(Host_AudioSources(), 0);
    // Opened again for a later source.
    HostWave* again = Host_WaveOpen(22050, 16, 2);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Host_AudioDevicesOpen(), 1);
    Host_WaveClose(again);
    EXPECT_EQ(Host_AudioDevicesOpen(), 0);
    // Formats no output plays are refused.
    EXPECT_EQ(Host_WaveOpen(0, 8, 1), nullptr);
    EXPECT_EQ(Host_WaveOpen(1000000, 16, 2), nullptr);
}

// Two devices (a game's sound and its music) each play a tone; the one written stream is the sum
// of both: louder than either alone, and as long as the time it played, not twice that.
TEST_F(HostAudioTest, TheDiskDriverWritesOneStreamWithEverySourceInIt)
{
    const std::filesystem::path out = TestFolder("host-audio") / "audio.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    HostDsDevice* sound = Host_DsCreate(false);
    ASSERT_NE(sound, nullptr);
    HostDsDevice* music = Host_DsCreate(false);
    ASSERT_NE(music, nullptr);
    HostDsBuffer* a = Tone(sound, 441, 0.25);
    HostDsBuffer* b = Tone(music, 441, 0.25); // in phase: the sum peaks at half scale
    ASSERT_TRUE(a && b);
    ASSERT_EQ(Host_DsPlay(a, true), 0);
    ASSERT_EQ(Host_DsPlay(b, true), 0);
    // The disk driver writes as fast as the sound plays: a good part of a second (at most ten
    // seconds on a loaded machine).
    for (int i = 0;
         i < 400 && (!std::filesystem::exists(out) || std::filesystem::file_size(out) < 64000); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    Host_DsRelease(music);
    Host_DsRelease(sound);
    EXPECT_EQ(Host_AudioDevicesOpen(), 0);
    std::ifstream f(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4000u);
    int peak = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    {
        int16_t s;
        memcpy(&s, &bytes[i], 2);
        peak = std::max(peak, std::abs(int(s)));
    }
    // One tone alone peaks near 8192; two mixed near 16384.
    EXPECT_GT(peak, 14000);
    EXPECT_LT(peak, 18000);
    std::filesystem::remove_all(out.parent_path());
}
} // namespace
