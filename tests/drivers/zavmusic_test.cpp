// The music driver, found and bound as the game binds music drivers, over the host's buffered
// sound device in its instant test mode: a piece plays only as far as the test renders frames,
// so its end and its message come exactly when its samples have been mixed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_dsound.h"
#include "host/host_wave.h"
#include "test_paths.h"
#include "test_services.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/list.h"

namespace fs = std::filesystem;

namespace
{
// A wave file of `frames` frames of one value (8-bit mono, 11025 Hz).
std::vector<uint8_t> Wave(uint32_t frames, uint8_t value = 200)
{
    std::vector<uint8_t> w;
    auto put32 = [&](uint32_t v)
    {
        for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i)));
    };
    auto put16 = [&](uint32_t v)
    {
        w.push_back(uint8_t(v));
        w.push_back(uint8_t(v >> 8));
    };
    w.insert(w.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after its own field: 4 bytes of WAVE, 24 of the fmt chunk
    // and 8 of the data header make 36, so 2205 frames give 2241.
    put32(36 + frames);
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // In order: chunk length 16, PCM, one channel, the rate, bytes per second, bytes per frame and
    // bits. One byte per frame makes the byte rate equal the sample rate.
    put32(16), put16(1), put16(1), put32(11025), put32(11025), put16(1), put16(8);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    put32(frames);
    w.insert(w.end(), frames, value);
    return w;
}

// Each test gets its own music folder and a freshly bound, started driver. Calls go through the
// record's entry tables, so they are valid only between Drivers_Bind and Drivers_Unbind.
class ZavMusicTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Host_WaveSetTestMode(HOST_WAVE_ALL_FORMATS, true);
        dir = TestFolder("zavmusic");
        fs::create_directories(dir / "music");
        // 2205 frames at 11025 Hz last 0.2 s. The value 200 lies 72 above the 8-bit midpoint of
        // 128, so the piece is a constant level and not silence.
        Write("theme_02.wav", Wave(2205));
        Write("fight_01.wav", Wave(100));
        // Starts like a wave file but has no fmt or data chunk, so a refusal has to come from
        // reading the contents, not from a missing file.
        std::ofstream(dir / "music" / "bad_01.wav") << "RIFF....WAVEnothing";
        ts.EnableHandleHeap(256);
        ModuleDesc desc{};
        List_SysInitialize(ts, &desc);
        List_SysStartup();
        DLL_SysInitialize(ts, &desc);
        ASSERT_EQ(Drivers_SysInitialize(ts, &desc), 0);
        list = Drivers_FindIn(DUSTREL_BIN_DIR "/", DRIVER_CLASS_MUSIC,
                              DriverRecord_Size(DRIVER_MUSIC_ENTRIES), nullptr);
        record = list ? Drivers_FindByName(list, "zavmusic.dll") : nullptr;
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(Drivers_Bind(record, MusicDriverNames), 0);
        auto startup = reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP]);
        int32_t word = 0;
        ASSERT_EQ(startup(&word), 0);
        // The driver reads the music folder of the working folder, as the game runs it.
        kept = fs::current_path();
        // Relative lookups now land in the test folder; TearDown goes back before deleting it.
        fs::current_path(dir);
    }
    void TearDown() override
    {
        fs::current_path(kept);
        // SetUp can stop at a failed assertion before the driver is bound, and then there are no
        // entries to call. Shutdown lives in the module, so it must run before the unbind.
        if (record && record->module)
        {
            reinterpret_cast<DriverShutdownFunc>(record->common[DRIVER_SHUTDOWN])();
            Drivers_Unbind(record);
        }
        if (list) Drivers_FreeList(list);
        Host_WaveSetTestMode(HOST_WAVE_ALL_FORMATS, false);
        fs::remove_all(dir);
    }
    void Write(const char* name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream out(dir / "music" / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    MusicDriverHandle Open(const char* name, int32_t track)
    {
        MusicOpenRequest request{0, 0, name, track};
        return DriverRecord_Entry<MUSIC_OPEN>(record)(&request);
    }
    // Renders `frames` output frames; the loudest sample.
    int Render(uint32_t frames)
    {
        HostDsDevice* device = Host_DsLastDevice();
        // With no device the result is 0, the same as for silence.
        if (!device) return 0;
        // Two interleaved samples per output frame.
        std::vector<int16_t> out(size_t(frames) * 2);
        Host_DsRender(device, out.data(), frames);
        int peak = 0;
        for (int16_t v : out) peak = std::max(peak, std::abs(int(v)));
        return peak;
    }
    // Gives the message kind, or 0 when the driver has none. The handle is preset to -5, which no
    // opened piece has, so a value left from an earlier call can't pass for a reported one.
    int Message(MusicDriverHandle* handle)
    {
        int32_t kind = 0, extra = 0;
        *handle = -5;
        return DriverRecord_Entry<MUSIC_GETMESSAGE>(record)(handle, &kind, &extra) == 0 ? kind : 0;
    }

    TestServices ts;
    fs::path dir, kept;
    uintptr_t list = 0;
    DriverRecord* record = nullptr;
};

TEST_F(ZavMusicTest, APiecePlaysToItsEndAndIsReportedOnce)
{
    const MusicDriverHandle piece = Open("theme", 2);
    ASSERT_GE(piece, 0) << ts.AllLog();
    const float volume = 127.0f;
    EXPECT_EQ(DriverRecord_Entry<MUSIC_SETPARAM>(record)(piece, 1, 1, &volume), 0);
    EXPECT_EQ(DriverRecord_Entry<MUSIC_PLAY>(record)(piece), 0);
    MusicDriverHandle which = 0;
    EXPECT_EQ(Message(&which), 0); // still playing
    const uint32_t rate = Host_DsOutputRate(Host_DsLastDevice());
    // Takes a twentieth of a second, leaving about 0.15 s of the piece for the next call to run
    // out.
    EXPECT_GT(Render(rate / 20), 1000); // not silence
    Render(rate);                       // more than the piece's 0.2 s
    EXPECT_EQ(Message(&which), 1);
    EXPECT_EQ(which, piece);
    EXPECT_EQ(Message(&which), 0); // once
    EXPECT_EQ(Render(rate / 20), 0);
    // An ended piece still holds its handle: the first close succeeds and the second finds nothing
    // to close.
    EXPECT_EQ(DriverRecord_Entry<MUSIC_CLOSE>(record)(piece), 0);
    EXPECT_EQ(DriverRecord_Entry<MUSIC_CLOSE>(record)(piece), 1);
}

TEST_F(ZavMusicTest, VolumesScaleThePieceAndStopAndPauseSilenceIt)
{
    const MusicDriverHandle piece = Open("theme", 2);
    ASSERT_GE(piece, 0);
    DriverRecord_Entry<MUSIC_PLAY>(record)(piece);
    // The wave is constant, so peaks from different stretches can be compared. The stretches are
    // kept short so that the piece doesn't run out before the stop.
    const int full = Render(100);
    const float half = 26.0f;
    DriverRecord_Entry<MUSIC_SETPARAM>(record)(piece, 1, 1, &half);
    const int quieter = Render(100);
    EXPECT_LT(quieter, full);
    EXPECT_GT(quieter, 0);
    DriverRecord_Entry<MUSIC_SETVOLUME>(record)(0);
    EXPECT_EQ(DriverRecord_Entry<MUSIC_GETVOLUME>(record)(), 0);
    EXPECT_EQ(Render(100), 0);
    // Full volume again, so that the silence checked next can only come from the pause.
    DriverRecord_Entry<MUSIC_SETVOLUME>(record)(127);
    reinterpret_cast<DriverPauseFunc>(record->common[DRIVER_PAUSE])();
    EXPECT_EQ(Render(100), 0);
    MusicDriverHandle which = 0;
    EXPECT_EQ(Message(&which), 0); // a paused piece has not ended
    reinterpret_cast<DriverResumeFunc>(record->common[DRIVER_RESUME])();
    EXPECT_GT(Render(100), 0);
    EXPECT_EQ(DriverRecord_Entry<MUSIC_STOP>(record)(piece), 0);
    EXPECT_EQ(Render(100), 0);
    EXPECT_EQ(Message(&which), 0); // a stopped piece is not reported
}

TEST_F(ZavMusicTest, PiecesItCannotPlayAreNotTaken)
{
    struct Case
    {
        const char* name;
        int32_t track;
    };
    // "../music/theme" with track 2 would lead to the existing theme_02.wav, so it must be refused
    // for the path in its name. "seventeen_chars_" is 16 characters, 17 bytes with its terminator.
    const Case cases[] = {{"theme", 3}, {"bad", 1},    {"../music/theme", 2},  {"a/b", 1}, {"", 1},
                          {nullptr, 1}, {"THEME", 99}, {"seventeen_chars_", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(Open(c.name, c.track), MUSIC_NOT_TAKEN) << (c.name ? c.name : "(null)");
    // Name and track are those of a piece that opens, which leaves the type as the only ground for
    // refusal.
    MusicOpenRequest cd{0, 1, "theme", 2}; // type 1 is not this driver's
    EXPECT_EQ(DriverRecord_Entry<MUSIC_OPEN>(record)(&cd), MUSIC_NOT_TAKEN);
    // No piece is open here: -1 is below the handle range, 8 just past the eight slots, and 3
    // inside it but unused.
    for (MusicDriverHandle bad : {-1, 8, 3})
    {
        EXPECT_EQ(DriverRecord_Entry<MUSIC_PLAY>(record)(bad), 1);
        EXPECT_EQ(DriverRecord_Entry<MUSIC_STOP>(record)(bad), 1);
    }
    // Eight pieces at once at most.
    for (int i = 0; i < 8; ++i) EXPECT_GE(Open("fight", 1), 0);
    // None of the eight was closed, so the ninth finds no room. That all eight fitted also shows
    // that the refused opens above kept no slot.
    EXPECT_EQ(Open("fight", 1), MUSIC_NOT_TAKEN);
}
} // namespace
