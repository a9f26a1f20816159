/*
 * Checks the table of system services: its log slots, its clock and its file slots. Each test
 * fills its own table, but the clock, the log sink and DebugFlags behind it are shared by the
 * whole process, so the fixture sets the clock and sink before a test and clears the sink and
 * flags after it. Time comes from the host's fake clock, and log lines go through CaptureSink into
 * one string that the tests compare.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/host_clock.h"
#include "test_services.h"
#include "win/src/shell/services.h"

namespace
{
// At namespace scope because the sink is a plain function pointer and cannot carry the fixture
// with it.
std::string captured;
void CaptureSink(const char* line)
{
    captured += line;
}

class ServicesTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        Host_UseFakeClock(true);
        Host_SetFakeTime(1000);
        Services_FillTable(&table);
        // Makes the host time of 1000 count as service time 0, so advancing by 100 makes Now()
        // return 100.
        Services_SetClock(0);
        captured.clear();
        Services_SetLogSink(CaptureSink);
    }
    void TearDown() override
    {
        Services_SetLogSink(nullptr);
        DebugFlags = 0;
    }
    SystemServices table{};
};
} // namespace

TEST_F(ServicesTest, LogSlotsAreSilentWithoutDebugFlags)
{
    DebugFlags = 0;
    EXPECT_EQ(table.LogStatus("hello %d\n", 1), 0);
    EXPECT_EQ(table.LogError("x\n"), 0);
    EXPECT_TRUE(captured.empty());
}

TEST_F(ServicesTest, LogSlotsPrefixAndCut)
{
    DebugFlags = DEBUG_LOG_ON;
    // The result counts the prefix: four characters for "(S) ", two for "a1" and the line break
    // make 7.
    EXPECT_EQ(table.LogStatus("a%d\n", 1), 7);
    table.LogMessage("m");
    table.LogWarning("w");
    table.LogError("e");
    table.LogDebug("d");
    EXPECT_EQ(captured, "(S) a1\n(M) m(W) w(E) e(D) d");
    captured.clear();
    std::string big(2000, 'x');
    table.LogStatus("%s", big.c_str());
    EXPECT_EQ(captured.size(), 511u);
}

TEST_F(ServicesTest, ClockPausesNestAndSetClockHolds)
{
    Host_AdvanceFakeTime(100);
    EXPECT_EQ(table.Now(), 100u);
    // Pauses are counted: two need two resumes. The 100 ms that pass in between are dropped, so 10
    // ms after the second resume the clock reads 110.
    Services_PauseClock(1);
    Services_PauseClock(1);
    Host_AdvanceFakeTime(50);
    Services_PauseClock(0);
    Host_AdvanceFakeTime(50);
    EXPECT_EQ(table.Now(), 100u); // still paused after the first resume
    Services_PauseClock(0);
    Host_AdvanceFakeTime(10);
    EXPECT_EQ(table.Now(), 110u);

    Services_PauseClock(1);
    // A time set during a pause replaces the held one and stays put until the resume, after which
    // 7 ms give 5007.
    Services_SetClock(5000);
    Host_AdvanceFakeTime(300);
    EXPECT_EQ(table.Now(), 5000u);
    Services_PauseClock(0);
    Host_AdvanceFakeTime(7);
    EXPECT_EQ(table.Now(), 5007u);
}

TEST_F(ServicesTest, FileSlotsOverHostFiles)
{
    auto dir = std::filesystem::temp_directory_path() / ("du_services_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "Sub");
    std::string base = dir.string();

    EXPECT_EQ(table.FileSize((base + "\\missing.txt").c_str()), -1);
    // The separators and letter case differ from the folder made above; the file slots must still
    // find the same place.
    SysFile f = table.FileOpen((base + "\\SUB\\Empty.TXT").c_str(), "wb");
    ASSERT_TRUE(f);
    EXPECT_EQ(table.FilePrintf(f, "%s", ""), 0);
    table.FileClose(f);
    EXPECT_EQ(table.FileSize((base + "/sub/EMPTY.txt").c_str()), 0);

    f = table.FileOpen((base + "/sub/big.txt").c_str(), "w");
    std::string big(1500, 'y');
    EXPECT_EQ(table.FilePrintf(f, "%s", big.c_str()), 1500); // formatted length, text is cut
    table.FileClose(f);
    EXPECT_EQ(table.FileSize((base + "/SUB/BIG.TXT").c_str()), 1023);

    f = table.FileOpen((base + "\\sub\\BIG.txt").c_str(), "rb");
    char line[16];
    EXPECT_EQ(table.FileSeek(f, 1020, 0), 0);
    EXPECT_EQ(table.FileTell(f), 1020);
    // From offset 1020 of 1023 bytes only 3 are left. The end-of-file check comes after this read
    // because running past the end is what sets it.
    EXPECT_EQ(table.FileRead(f, line, 16), 3u);
    EXPECT_NE(table.FileEof(f), 0);
    table.FileClose(f);
    std::filesystem::remove_all(dir);
}

// A close flushes the stream's last bytes; when they do not reach the file (a full disk, here
// the device that is always full) the close says so, and a file that took them says 0.
TEST_F(ServicesTest, FileCloseReportsWhetherTheLastBytesWereWritten)
{
    auto dir = std::filesystem::temp_directory_path() / ("du_close_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    struct Case
    {
        const char* name;
        std::string path;
        int result;
    };
    const Case cases[] = {
        {"a plain file", (dir / "ok.bin").string(), 0},
        {"a full device", "/dev/full", 1},
    };
    const std::string bytes(100, 'x');
    for (const Case& c : cases)
    {
        SysFile f = table.FileOpen(c.path.c_str(), "wb");
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(table.FileWrite(f, bytes.data(), 100), 100u) << c.name; // still buffered
        EXPECT_EQ(table.FileClose(f), c.result) << c.name;
    }
    // Closing a null file counts as success.
    EXPECT_EQ(table.FileClose(nullptr), 0);
    std::filesystem::remove_all(dir);
}
