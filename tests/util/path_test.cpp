/*
 * Pins down path splitting, formatted scanning and directory walking with literal inputs and
 * expected results. The path tests run tables of cases, first for positions within the string,
 * then for text copied into a caller's buffer. The scan tests write bytes to a temporary file and
 * scan it through a service handle, or scan a string directly. The walk tests build a small
 * directory and list it by mode and extension. The lifecycle tests compare the complete status
 * log, so the order of their calls matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_save_stream.h"
#include "test_services.h"
#include "util/src/fileutil.h"
#include "util/src/path.h"
#include "util/src/scan.h"

namespace fs = std::filesystem;

TEST(PathTest, Finds)
{
    struct Case
    {
        const char* path;
        int fileName, extension, dir1, dir2;
    };
    // Positions count from 0 and -1 means the part is absent. The extension starts after the first
    // dot of the file name, so "a.b.c" gives 2, and a dot with nothing behind it gives -1. Doubled
    // separators count as one: in c:\\one\\two\file.txt the directories start at 4 and 9. A drive
    // colon also ends the directory part, so the name in "d:file" starts at 2.
    const Case cases[] = {
        {"c:\\game\\prog.exe", 8, 13, 3, -1},
        {"prog.exe", 0, 5, -1, -1},
        {"c:\\game\\", -1, -1, 3, -1},
        {"", -1, -1, -1, -1},
        {"a.b.c", 0, 2, -1, -1},
        {"name.", 0, -1, -1, -1},
        {"c:\\\\one\\\\two\\file.txt", 13, 18, 4, 9},
        {"d:file", 2, -1, -1, -1},
        {"/opt/game/duwin", 10, -1, 1, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Path_FindFileName(c.path), c.fileName);
        EXPECT_EQ(Path_FindExtension(c.path), c.extension);
        EXPECT_EQ(Path_FindDirComponent(c.path, 1), c.dir1);
        EXPECT_EQ(Path_FindDirComponent(c.path, 2), c.dir2);
        // Directory components are numbered from 1, so 0 finds nothing whatever the path.
        EXPECT_EQ(Path_FindDirComponent(c.path, 0), -1);
    }
}

TEST(PathTest, Gets)
{
    struct Case
    {
        const char* path;
        const char *fileName, *extension, *base, *dir2, *directory, *full;
    };
    // The directory leaves out the drive and the leading separator, while the full directory keeps
    // both and raises the drive letter to upper case. The separators stay as they were written.
    const Case cases[] = {
        {"c:\\game\\prog.exe", "prog.exe", "exe", "prog", "", "game\\", "C:\\game\\"},
        {"prog.exe", "prog.exe", "exe", "prog", "", "", ""},
        {"a.b.c", "a.b.c", "b.c", "a", "", "", ""},
        {"c:\\one\\two\\file.txt", "file.txt", "txt", "file", "two", "one\\two\\",
         "C:\\one\\two\\"},
        {"c:\\game\\", "", "", "", "", "game\\", "C:\\game\\"},
        {"/opt/game/duwin", "duwin", "", "duwin", "game", "opt/game/", "/opt/game/"},
        {"\\data\\x.vlt", "x.vlt", "vlt", "x", "", "data\\", "\\data\\"},
    };
    char b[256];
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // The buffer is refilled before each call, so a getter that leaves it untouched for an
        // absent part fails instead of passing on an earlier result.
        strcpy(b, "junk");
        EXPECT_STREQ(Path_GetFileName(c.path, b), c.fileName);
        strcpy(b, "junk");
        EXPECT_STREQ(Path_GetExtension(c.path, b), c.extension);
        strcpy(b, "junk");
        EXPECT_STREQ(Path_GetBaseName(c.path, b), c.base);
        strcpy(b, "junk");
        EXPECT_STREQ(Path_GetDirComponent(c.path, 2, b), c.dir2);
        strcpy(b, "junk");
        EXPECT_STREQ(Path_GetDirectory(c.path, b), c.directory);
        strcpy(b, "junk");
        EXPECT_STREQ(Path_GetFullDirectory(c.path, b), c.full);
    }
}

TEST(PathTest, Lifecycle)
{
    TestServices ts;
    ModuleDesc d{};
    EXPECT_EQ(Path_SysInitialize(ts, &d), 0);
    EXPECT_EQ(d.Pause, Path_SysPause);
    // The path module has no state to save and leaves this entry null.
    EXPECT_EQ(d.Save, nullptr);
    EXPECT_EQ(Path_SysStartup(), 0);
    Path_SysShutdown();
    Path_SysTerminate();
    EXPECT_EQ(ts.Log(LogChannel::Status), "Initialize: Path System (Success)\n"
                                          "Startup: Path System (Success)\n"
                                          "Shutdown: Path System.\nTerminate: Path System.\n");
}

// Gives each scan test its own services and one temporary file. The process id in the name keeps
// parallel test processes apart. Open rewrites the same file on a second call, so a test closes
// its first handle before opening again.
class ScanTest : public ::testing::Test
{
  protected:
    void SetUp() override { Scan_SetServices(ts); }
    SysFile Open(const std::string& bytes)
    {
        path = fs::temp_directory_path() / ("scan_" + std::to_string(getpid()) + ".txt");
        std::ofstream(path, std::ios::binary) << bytes;
        return ts->FileOpen(path.string().c_str(), "rb");
    }
    // A test that only scans strings leaves path empty, and remove then simply returns false.
    void TearDown() override { fs::remove(path); }
    TestServices ts;
    fs::path path;
};

TEST_F(ScanTest, FileNumbersAndPutBack)
{
    int32_t a = 0, b = 0;
    SysFile f = Open("12,-5x");
    EXPECT_EQ(Scan_FScanf(f, "%d,%d", &a, &b), 2);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, -5);
    char c = 0;
    EXPECT_EQ(Scan_FScanf(f, "%c", &c), 1); // the byte that ended the number was put back
    EXPECT_EQ(c, 'x');
    ts->FileClose(f);

    f = Open("12;5");
    a = b = 0;
    // The ';' does not match the ',' of the format, so scanning stops with one value stored and b
    // keeps its 0.
    EXPECT_EQ(Scan_FScanf(f, "%d,%d", &a, &b), 1);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 0);
    ts->FileClose(f);

    f = Open("\r\n  ff\r\n -1A name\r:rest of it");
    int32_t h = 0, n = 0;
    char word[256], rest[256];
    // The result counts stored values: %g takes no argument and is not counted, which leaves four.
    // The carriage return before ':' stays out of word, and the last %s keeps its blanks.
    EXPECT_EQ(Scan_FScanf(f, "\n %x\n %g%X %s:%s", &h, &n, word, rest), 4);
    EXPECT_EQ(h, 0xff);
    EXPECT_EQ(n, -0x1A);
    EXPECT_STREQ(word, "name");
    EXPECT_STREQ(rest, "rest of it");
    ts->FileClose(f);
}

TEST_F(ScanTest, StringsAreBoundedByTheirDestination)
{
    char small[5];
    int32_t v = 0;
    // Four characters and the terminator fill small exactly. The unread "efgh" is skipped, or the
    // ',' would not match and v would stay 0.
    Scan_SScanf("abcdefgh,42", "%4s,%d", small, &v);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(v, 42);
    std::string longWord(1000, 'q');
    // The 16 extra bytes are a guard zone: the terminator belongs at SCAN_STRING_MAX, and the byte
    // after it must still be 'Z'.
    std::vector<char> big(SCAN_STRING_MAX + 1 + 16, 'Z');
    Scan_SScanf((longWord + ";").c_str(), "%s;", big.data());
    EXPECT_EQ(strlen(big.data()), SCAN_STRING_MAX);
    EXPECT_EQ(big[SCAN_STRING_MAX + 1], 'Z');
    int32_t u = 7;
    EXPECT_EQ(Scan_SScanf("x", "%u", &u), 0);
    EXPECT_EQ(u, 7);
}

TEST(FileUtilTest, WalksAndRewinds)
{
    TestServices ts;
    fs::path dir = fs::temp_directory_path() / ("futest_" + std::to_string(getpid()));
    fs::create_directories(dir / "Sub");
    std::ofstream(dir / "b.DLL") << "12345";
    std::ofstream(dir / "a.dll") << "1";
    std::ofstream(dir / "c.txt") << "";
    std::string prefix = dir.string() + "\\";
    // Lists a whole walk as "name:size", with '/' after a directory's name, then rewinds and
    // checks that a record comes back exactly when the first pass found one.
    auto walk = [&](int mode, const char* ext)
    {
        std::vector<std::string> out;
        FileUtilWalk* w = FileUtil_FindOpen(prefix.c_str(), mode, ext);
        FindRecord r;
        while (FileUtil_FindNext(w, &r))
            out.push_back(std::string(r.name) + (r.subdirectory ? "/" : "") + ":" +
                          std::to_string(r.size));
        FileUtil_FindRewind(w);
        EXPECT_EQ(FileUtil_FindNext(w, &r), out.empty() ? 0 : 1);
        FileUtil_FindClose(w);
        return out;
    };
    // The extension is matched without regard to case and may carry its dot or not. The result is
    // sorted, since b.DLL was created first.
    EXPECT_EQ(walk(3, ".dll"), (std::vector<std::string>{"a.dll:1", "b.DLL:5"}));
    std::vector<std::string> all = walk(0, nullptr);
    // Three files, Sub and the two dot entries. Case-sensitive order would put "Sub" before
    // "a.dll", at index 2 and not 5. Directory sizes depend on the file system, so only the start
    // of those strings is compared.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].substr(0, 3), "./:");
    EXPECT_EQ(all[1].substr(0, 4), "../:");
    EXPECT_EQ(all[5].substr(0, 4), "Sub/");
    EXPECT_TRUE(walk(7, "").empty());
    FindRecord r;
    EXPECT_EQ(FileUtil_FindFirst(prefix.c_str(), 3, "txt", &r), 1);
    EXPECT_STREQ(r.name, "c.txt");
    EXPECT_EQ(FileUtil_FindFirst(prefix.c_str(), 3, "zzz", &r), 0);
    fs::remove_all(dir);
}

TEST(FileUtilTest, LifecycleAndSaveBlock)
{
    TestServices ts;
    ModuleDesc d{};
    ASSERT_EQ(FileUtil_SysInitialize(ts, &d), 0);
    EXPECT_EQ(d.Save, FileUtil_SysSave);
    EXPECT_EQ(FileUtil_SysStartup(), 0);
    EXPECT_EQ(FileUtil_SysSave(TestSaveStream::Write), 0);
    EXPECT_EQ(TestSaveStream::Bytes(),
              (std::vector<uint8_t>{'F', 'U', 'T', 'B', 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(FileUtil_SysRestore(TestSaveStream::Read), 0);
    // Byte 4 holds the 1 written after the four-character tag. Changing it must make the restore
    // fail, and the rewind is needed because the first restore has already read the block.
    TestSaveStream::Bytes()[4] = 2;
    TestSaveStream::Rewind();
    EXPECT_EQ(FileUtil_SysRestore(TestSaveStream::Read), 1);
    FileUtil_SysShutdown();
    FileUtil_SysTerminate();
    EXPECT_EQ(ts.Log(LogChannel::Status),
              "Initialize: FileUtil System (Success)\nStartup: FileUtil System (Success)\n"
              "Saving: FileUtil System(Success)\nRestoring: FileUtil System(Success)\n"
              "Restoring: FileUtil System(Fail)\nShutdown: FileUtil System.\n"
              "Terminate: FileUtil System.\n");
}
