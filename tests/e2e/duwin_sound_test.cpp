// Plays the demo level with the built game program, headless, with SDL's disk audio driver in
// place of a sound card and the default sound driver beside the program, and reads back what
// the game wrote as its audio output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "duwin_fixture.h"

namespace fs = std::filesystem;

namespace
{
class DuwinSound : public ::testing::Test
{
  protected:
    void SetUp() override { root = TestFolder("e2e-sound"); }
    void TearDown() override { fs::remove_all(root); }

    // Runs the demo level for `ms` milliseconds from its first frame with the sound driver the
    // settings name (none: the default); the written audio goes to audio.raw.
    int Play(int ms, const char* driver = nullptr)
    {
        dir = root / "run";
        duwintest::MakeRunFolder(dir, {"zavdsnd.dll", "zavaur3d.dll"});
        if (driver)
            std::ofstream(root / "registry.txt")
                << "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0]\n\"Sound Driver\"=\""
                << driver << "\"\n";
        // The player walks forward (W) for most of the run: steps on the start room's floor. A
        // run whose game never gets to play still ends, long before the test's time is up.
        std::ofstream(dir / "script.txt") << "frame 1 0 keydown 17\n"
                                          << "frame 1 " << ms - 1000 << " keyup 17\n"
                                          << "frame 1 " << ms << " close\n"
                                          << "120000 close\n";
        const fs::path audio = dir / "audio.raw";
        return duwintest::WaitDuwin(duwintest::StartDuwin(
            dir, root / "registry.txt", dir / "script.txt", {"-df", "-level", "demo.lvt"}, &audio));
    }

    static std::string Read(const fs::path& path) { return duwintest::ReadFile(path); }

    // How much of the written audio is heard: samples louder than 500 of 32767, and the peak.
    size_t Heard(int* peak)
    {
        std::ifstream in(dir / "audio.raw", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        EXPECT_GT(samples.size(), 44100u * 2); // more than a second of 44.1 kHz stereo
        size_t heard = 0;
        *peak = 0;
        for (int16_t s : samples)
        {
            *peak = std::max(*peak, std::abs(int(s)));
            if (std::abs(int(s)) > 500) ++heard;
        }
        return heard;
    }

    fs::path root, dir;
};

// The player's steps, and the lift in the hall by the start room, which leaves its first stop
// three seconds into the level: the output holds them.
TEST_F(DuwinSound, TheDemoLevelIsHeardInTheWrittenAudio)
{
    ASSERT_EQ(Play(6000), 0) << Read(dir / "stderr.txt");
    const std::string log = Read(dir / "du.out");
    EXPECT_NE(log.find("Drivers_Bind: loading ZAVDSND.DLL\n"), std::string::npos);
    EXPECT_NE(log.find("LOADING LEVEL: demo.lvt"), std::string::npos);
    int peak = 0;
    EXPECT_GT(Heard(&peak), 2000u) << "the written audio is silence (peak " << peak << ")";
}

// The same with the A3D driver named in the settings.
TEST_F(DuwinSound, TheDemoLevelIsHeardThroughTheA3dDriver)
{
    ASSERT_EQ(Play(6000, "ZAVAUR3D.DLL"), 0) << Read(dir / "stderr.txt");
    EXPECT_NE(Read(dir / "du.out").find("Drivers_Bind: loading ZAVAUR3D.DLL\n"), std::string::npos);
    int peak = 0;
    EXPECT_GT(Heard(&peak), 2000u) << "the written audio is silence (peak " << peak << ")";
}
} // namespace
