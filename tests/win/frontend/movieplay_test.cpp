// The movie player over the real movie driver on the host's fake clock: a movie plays to its
// end with its subtitles (the colour group of a text taken off, a missing text named), Escape
// ends it at once, and what it cannot play is reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_fixture.h"
#include "sound_ear.h"
#include "driver_env.h"
#include "host/host_clock.h"
#include "platform/src/platform_settings.h"
#include "test_paths.h"
#include "test_services.h"
#include "tools/mkdemo/demo_movie.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/movie.h"
#include "util/src/text.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"
#include "win/src/frontend/movieplay.h"
#include "util/src/shellstate.h"

namespace fs = std::filesystem;

namespace
{
int passes = 0;
uint32_t pressAt = 0; // the pass that presses Escape, 0 for none

class MoviePlayTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(8192);
        ts.SetTime(1000);
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Memory), TEST_MODULE(List)}));
        ASSERT_TRUE(drivers.Start(ts, TestStorePath("movieplay")));
        Platform_SetBaseValue("Drivers Directory", DUSTREL_BIN_DIR "/");
        ASSERT_NO_FATAL_FAILURE(demotest::OpenArchive(ts));
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Kbd), TEST_MODULE(Graph), TEST_MODULE(Text),
                                      TEST_MODULE(Info), TEST_MODULE(Sound), TEST_MODULE(Movie)}));
        ASSERT_EQ(IFace_SysInitialize(ts, nullptr), 0);
        Host_UseFakeClock(true);
        Host_SetFakeTime(0);
        passes = 0;
        pressAt = 0;
        // Each pass of the loop lets 20 ms go by; a runaway loop is stopped as a quit.
        Shell_GetLinks()->ProcessMessages = []()
        {
            ++passes;
            Host_AdvanceFakeTime(20);
            if (pressAt && uint32_t(passes) == pressAt) Kbd_ProcessScanCode(1, 0);
            if (passes > 5000) LoopFlags |= LOOP_QUIT;
        };
        dir = TestFolder("movieplay");
        ts.ClearLog();
    }
    void TearDown() override
    {
        Host_UseFakeClock(false);
        fs::remove_all(dir);
    }
    // A small movie of `frames` frames of 100 ms with the given subtitle lines.
    std::string Movie(int frames, const std::string& subtitles)
    {
        uint8_t palette[768] = {};
        for (int i = 0; i < 256; ++i) palette[3 * i] = uint8_t(i);
        const auto bytes =
            demomovie::Knx(64, 48, frames, 100, palette,
                           [](int f, int x, int) { return uint8_t(16 + (x + f) % 8); });
        const std::string path = (dir / "m.knx").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::ofstream(dir / "m.sub") << subtitles;
        return path;
    }

    TestServices ts;
    DriverModulesEnv drivers;
    fs::path dir;
};

TEST_F(MoviePlayTest, TheDemoMoviePlaysToItsEndWithItsSubtitles)
{
    const std::string movie = std::string(DUSTREL_BIN_DIR) + "/../demo/files/demo.knx";
    EXPECT_EQ(Movie_Play(movie.c_str(), MOVIE_FLAG_SUBTITLES), 0) << ts.Log(LogChannel::Error);
    const MovieSubtitleState* s = Movie_GetSubtitleState();
    // The second text's "<255,0,0>" group is taken off; the white subtitle stays.
    EXPECT_STREQ(s->text, "The way out is open, and the road leads on.");
    EXPECT_EQ(s->renderedId, 1101);
    EXPECT_GE(s->framesWithSubtitle, 20);
    // Three seconds of movie at 20 ms a pass, and not much more.
    EXPECT_GE(passes, 150);
    EXPECT_LE(passes, 160);
    EXPECT_EQ(Movie_IsDriverOpen(), 0); // nothing of the driver stays bound
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
}

// The demo movie's tune goes to the sound driver's stream from its first frame, whole and in
// order; a movie without a sound track (the first version of the format) starts no stream, and
// a silent movie none either.
TEST_F(MoviePlayTest, TheSoundTrackGoesToTheSoundDriversStream)
{
    SoundEar ear;
    ASSERT_TRUE(ear.Open());
    Platform_SetBaseValue("Drivers Directory", DUSTREL_BIN_DIR "/");
    const SoundFixtureProbe& stream = *ear.Probe();
    const std::string demo = std::string(DUSTREL_BIN_DIR) + "/../demo/files/demo.knx";
    std::ifstream in(demo, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 28u);
    ASSERT_EQ(std::string(file.begin(), file.begin() + 4), "KNX2");
    uint32_t bytes = 0;
    memcpy(&bytes, &file[24], 4);
    ASSERT_LE(bytes, sizeof(stream.streamHeard)) << "the driver's record is too short";
    EXPECT_EQ(Movie_Play(demo.c_str(), MOVIE_FLAG_SUBTITLES), 0) << ts.Log(LogChannel::Error);
    EXPECT_EQ(stream.streamStarts, 1);
    EXPECT_EQ(stream.streamStops, 1);
    EXPECT_EQ(stream.streamRate, 11025);
    EXPECT_EQ(stream.streamChannels, 1);
    EXPECT_EQ(stream.streamBits, 8);
    ASSERT_EQ(stream.streamHeardUsed, bytes);
    EXPECT_TRUE(std::equal(stream.streamHeard, stream.streamHeard + bytes, file.begin() + 28));
    int loud = 0;
    for (size_t i = 0; i < stream.streamHeardUsed; ++i)
        loud += std::abs(int(stream.streamHeard[i]) - 128) > 40;
    EXPECT_GT(loud, 1000) << "the track is silence";

    const int starts = stream.streamStarts;
    EXPECT_EQ(Movie_Play(Movie(5, "").c_str(), 0), 0);
    EXPECT_EQ(Movie_Play(demo.c_str(), MOVIE_FLAG_SILENT), 0);
    EXPECT_EQ(stream.streamStarts, starts);
    EXPECT_EQ(ts.Log(LogChannel::Error), "");
    ear.Close();
}

TEST_F(MoviePlayTest, ATextIdMissingFromTheTableIsNamedAndSubtitlesFollowTheTextMode)
{
    const std::string movie = Movie(10, "0 9 1199\n");
    EXPECT_EQ(Movie_Play(movie.c_str(), MOVIE_FLAG_SUBTITLES), 0);
    EXPECT_STREQ(Movie_GetSubtitleState()->text, "Unknown text ID: 1199");
    // Without the flag and with the text mode off, no subtitle is drawn.
    EXPECT_EQ(Movie_Play(movie.c_str(), 0), 0);
    EXPECT_EQ(Movie_GetSubtitleState()->framesWithSubtitle, 0);
}

TEST_F(MoviePlayTest, EscapeEndsTheMovieAtOnce)
{
    const std::string movie = Movie(100, "");
    pressAt = 10;
    EXPECT_EQ(Movie_Play(movie.c_str(), 0), 0);
    EXPECT_EQ(passes, 10); // the pass whose pump brought the key was the last
}

TEST_F(MoviePlayTest, WhatCannotBePlayedIsReported)
{
    struct Case
    {
        std::string name;
        bool positive;
    };
    const Case cases[] = {{(dir / "none.knx").string(), true}, {"movie.avi", true}};
    for (const Case& c : cases)
    {
        ts.ClearLog();
        EXPECT_NE(Movie_Play(c.name.c_str(), 0), 0) << c.name;
        EXPECT_EQ(ts.Log(LogChannel::Error).find("Movie_Play: Error playing <" + c.name + ">\n") ==
                      std::string::npos,
                  false)
            << ts.Log(LogChannel::Error);
    }
    EXPECT_EQ(Movie_IsDriverOpen(), 0);
}
} // namespace
