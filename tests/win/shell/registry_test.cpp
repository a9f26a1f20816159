/*
 * Exercises the settings store from two sides: the Platform_ calls that game code uses, and the
 * Host_Reg calls beneath them that keep keys and values in a text file. The fixture points the
 * store at a file in its own folder, and the tests then go through the calls, read the raw file,
 * or damage it by hand before reading again. Return codes follow one pattern: 0 for success,
 * nonzero for a missing, refused or unreadable value, with the caller's buffer left as it was. The
 * store path, notice hook and lock wait are set through free functions and outlast a fixture
 * object, so tests put them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

#include "host/host_registry.h"
#include "test_paths.h"
#include "test_services.h"
#include "win/src/shell/platform.h"

namespace
{
class RegistryTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        dir = TestFolder("reg");
        // SetUp does not create "sub", so the first write to the store has to make the folder
        // itself.
        file = dir / "sub" / "registry.txt";
        Host_RegSetStorePath(file.c_str());
    }
    void TearDown() override
    {
        // The path is cleared before the folder goes, so that nothing later writes to a store
        // inside a deleted folder.
        Host_RegSetStorePath(nullptr);
        std::filesystem::remove_all(dir);
    }
    // Reads the file afresh on each call, so a test sees what has reached the disk and not what
    // the store may hold in memory. Zero bytes come through intact, which the raw zero test
    // depends on. A missing or empty file gives an empty string.
    std::string StoreText()
    {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The default convention: default into the buffer, read over it, write it back.
    std::string ReadWithDefault(uintptr_t selector, const char* section, const char* name,
                                const char* def)
    {
        char buffer[64];
        snprintf(buffer, sizeof(buffer), "%s", def);
        // The result is not checked because both outcomes are normal here: 1 leaves the default in
        // the buffer, 0 replaces it with the stored text. Either way the buffer holds what must be
        // written back.
        Platform_GetRegValue(selector, section, name, buffer, sizeof(buffer));
        EXPECT_EQ(Platform_SetRegValue(selector, section, name, buffer), 0);
        return buffer;
    }
    TestServices ts;
    std::filesystem::path dir;
    std::filesystem::path file;
};

// A selector is either one of the PLATFORM_REG constants or the address of a user name, passed in
// the same integer. The name must therefore stay alive during the call; the tests pass string
// literals. An empty name selects the key "Users\Default User".
uintptr_t User(const char* name)
{
    return reinterpret_cast<uintptr_t>(name);
}
} // namespace

TEST_F(RegistryTest, FreshReadCreatesKeyButNotValueAndLeavesBuffer)
{
    char buffer[16] = "default";
    // A read has a side effect: it returns 1 because the value is missing, yet the section's key
    // is written to the file.
    EXPECT_EQ(Platform_GetRegValue(PLATFORM_REG_MACHINE, "RCP", "Module Mode", buffer, 16), 1);
    EXPECT_STREQ(buffer, "default");
    std::string text = StoreText();
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0\\RCP]"),
              std::string::npos);
    EXPECT_EQ(text.find("Module Mode"), std::string::npos);
}

TEST_F(RegistryTest, DefaultConventionRoundTripUnderEachKey)
{
    EXPECT_EQ(ReadWithDefault(PLATFORM_REG_MACHINE, nullptr, "Display Width", "640"), "640");
    EXPECT_EQ(ReadWithDefault(PLATFORM_REG_V11, "Translation Codes", "Local Code #1", "x"), "x");
    EXPECT_EQ(ReadWithDefault(User(""), "SOUND", "Master Volume", "96"), "96");
    EXPECT_EQ(ReadWithDefault(User("kim"), "Options", "AutoAim", "1"), "1");

    std::string text = StoreText();
    // Each expected text joins the key's heading to the value line below it, so a value stored
    // under the wrong key fails even if its own line is right.
    for (const char* key :
         {"[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0]\n\"Display Width\"=\"640\"",
          "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.1\\Translation Codes]\n"
          "\"Local Code #1\"=\"x\"",
          "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\Users\\Default User\\SOUND]\n"
          "\"Master Volume\"=\"96\"",
          "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\Users\\kim\\Options]\n"
          "\"AutoAim\"=\"1\""})
        EXPECT_NE(text.find(key), std::string::npos) << key;

    // An existing value wins over the caller's default and is rewritten unchanged.
    ASSERT_EQ(Platform_SetRegValue(User(""), "Sound", "master volume", "50"), 0);
    // The stored "50" beats the default "96", although it was written as "Sound" and "master
    // volume": sections and value names match without regard to case.
    EXPECT_EQ(ReadWithDefault(User(""), "SOUND", "Master Volume", "96"), "50");
    char buffer[8];
    // The base calls work on the v1.0 key itself, the one PLATFORM_REG_MACHINE addresses with a
    // null section, so this finds the "640" written above.
    ASSERT_EQ(Platform_GetBaseValue("DISPLAY WIDTH", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "640");
    Platform_SetBaseValue("SafeExit", "YUP");
    ASSERT_EQ(Platform_GetBaseValue("SafeExit", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "YUP");
}

TEST_F(RegistryTest, ValueThatDoesNotFitLeavesBufferUntouched)
{
    ASSERT_EQ(Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "DuPath", "abcdefgh"), 0);
    // The text has 8 characters and needs 9 bytes with its terminator. A size of 8 is refused, and
    // 9 is the smallest that works.
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, "DuPath", buffer, 8), 1);
    // Checks each byte, since a truncated copy would also show up as a changed '#'.
    for (char c : buffer) EXPECT_EQ(c, '#');
    char exact[9];
    memset(exact, '#', sizeof(exact));
    EXPECT_EQ(Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, "DuPath", exact, 9), 0);
    EXPECT_STREQ(exact, "abcdefgh");
}

TEST_F(RegistryTest, NullTextDeletesSectionKeyWithValues)
{
    ASSERT_EQ(Platform_SetRegValue(User(""), "Keys", "Fire", "Ctrl"), 0);
    ASSERT_EQ(Platform_SetRegValue(User(""), nullptr, "Keep", "1"), 0);
    // With null text the value name plays no part: the whole section key goes, "Fire" included,
    // and the section is again matched without regard to case.
    EXPECT_EQ(Platform_SetRegValue(User(""), "KEYS", "ignored", nullptr), 0);
    char buffer[16] = "none";
    EXPECT_EQ(Platform_GetRegValue(User(""), "Keys", "Fire", buffer, 16), 1);
    EXPECT_STREQ(buffer, "none");
    // "Keep" lives in the user's own key, one level above the deleted section, and must survive.
    EXPECT_EQ(Platform_GetRegValue(User(""), nullptr, "Keep", buffer, 16), 0);
    // The read above created the key again; a second delete of a missing key fails.
    EXPECT_EQ(Platform_SetRegValue(User(""), "Keys", nullptr, nullptr), 0);
    EXPECT_EQ(Platform_SetRegValue(User(""), "Keys", nullptr, nullptr), 1);
}

TEST_F(RegistryTest, EmptySectionOnWriteAddressesSelectorKey)
{
    // An empty section means the same as a null one, so the value lands in the v1.0 key, where the
    // base call finds it.
    ASSERT_EQ(Platform_SetRegValue(PLATFORM_REG_MACHINE, "", "Gamma", "3"), 0);
    char buffer[8];
    ASSERT_EQ(Platform_GetBaseValue("Gamma", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "3");
}

TEST_F(RegistryTest, PathThatDoesNotFitIsRefused)
{
    // The prefix "Software\Tolvane\Dustrel\v1.0\" takes 30 characters, so this section makes a
    // path of 220. Both reading and writing must refuse it rather than cut it, as a cut path would
    // name a different key.
    std::string longSection(190, 's');
    char buffer[8] = "keep";
    EXPECT_EQ(Platform_GetRegValue(PLATFORM_REG_MACHINE, longSection.c_str(), "v", buffer, 8), 1);
    EXPECT_EQ(Platform_SetRegValue(PLATFORM_REG_MACHINE, longSection.c_str(), "v", "1"), 1);
    EXPECT_STREQ(buffer, "keep");
}

TEST_F(RegistryTest, StoreKeepsAwkwardTextsAndSurvivesDamage)
{
    // Quotes, backslashes and a newline all have a meaning in the line-based file, so this text
    // survives only if the writer escapes them and the reader undoes it.
    const char* awkward = "a \"quoted\" \\path\\ with\ttab\nand line";
    ASSERT_EQ(Platform_SetRegValue(PLATFORM_REG_MACHINE, "Odd", "Text", awkward), 0);
    // Damage the file around the good lines: junk, a bad escape, an unterminated quote.
    {
        // The inner scope closes the stream, which flushes the added lines before the store is
        // read.
        std::ofstream out(file, std::ios::app);
        out << "garbage line\n\"Bad\"=\"\\q\"\n\"Open=\"x\n[HKEY_NOWHERE\\x]\n\"Lost\"=\"1\"\n"
            << "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0\\Odd]\n\"Zero\"=\"\\x00\"\n"
            << std::string(5000, '[') << "\n\"Tail\"=\"";
    }
    char buffer[64];
    ASSERT_EQ(Platform_GetRegValue(PLATFORM_REG_MACHINE, "odd", "TEXT", buffer, 64), 0);
    EXPECT_STREQ(buffer, awkward);
    // "Lost" stands under a root the store does not know; looking for it in "Odd" shows that its
    // value does not slip into the last good key. "Zero" is under the right key but is refused for
    // its encoded zero byte.
    for (const char* name : {"Bad", "Open", "Lost", "Zero", "Tail"})
        EXPECT_EQ(Platform_GetRegValue(PLATFORM_REG_MACHINE, "Odd", name, buffer, 64), 1) << name;
}

TEST_F(RegistryTest, RawZeroEndsTheValueAndIsNeverWrittenBack)
{
    ASSERT_EQ(Platform_SetRegValue(PLATFORM_REG_MACHINE, "Odd", "Other", "x"), 0);
    {
        std::ofstream out(file, std::ios::app);
        // The explicit length of 16 is needed: built from the bare literal, the string would stop
        // at the embedded zero, after "ab". Change the number whenever the text changes.
        out << "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0\\Odd]\n"
            << std::string("\"Key\"=\"ab\0c\\\"d\"\n", 16);
    }
    char buffer[64];
    ASSERT_EQ(Platform_GetRegValue(PLATFORM_REG_MACHINE, "Odd", "Key", buffer, 64), 0);
    EXPECT_STREQ(buffer, "ab");
    // The next write keeps the value as it was read, in a form the reader takes.
    ASSERT_EQ(Platform_SetRegValue(PLATFORM_REG_MACHINE, "Odd", "Other", "y"), 0);
    std::string text = StoreText();
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(text.find("\\x00"), std::string::npos);
    ASSERT_EQ(Platform_GetRegValue(PLATFORM_REG_MACHINE, "Odd", "Key", buffer, 64), 0);
    EXPECT_STREQ(buffer, "ab");
}

TEST_F(RegistryTest, HostKeysEnumerateAndLowerTrioWritesBaseKey)
{
    PlatformKey key = nullptr;
    ASSERT_EQ(Platform_OpenBaseKey(0, &key), 0);
    EXPECT_EQ(Platform_WriteKeyString("Direct", key, "yes"), 0);
    Platform_CloseKey(key);
    char buffer[8];
    ASSERT_EQ(Platform_GetBaseValue("direct", buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "yes");

    ASSERT_EQ(Platform_SetRegValue(PLATFORM_REG_MACHINE, "A", "x", "1"), 0);
    ASSERT_EQ(Platform_SetRegValue(PLATFORM_REG_MACHINE, "B", "x", "1"), 0);
    HostRegKey* base = nullptr;
    // Creating a key that already exists opens it, so this handle reaches the values and subkeys
    // written above.
    ASSERT_EQ(Host_RegCreateKey(HostRegRoot::LocalMachine, "Software\\Tolvane\\Dustrel\\v1.0",
                                "dupreferences", &base),
              0);
    std::string name;
    ASSERT_TRUE(Host_RegEnumKey(base, 0, &name));
    EXPECT_EQ(name, "A");
    ASSERT_TRUE(Host_RegEnumKey(base, 1, &name));
    EXPECT_EQ(name, "B");
    // Enumeration goes by index from 0; with two subkeys, index 2 is past the end and ends a
    // caller's loop.
    EXPECT_FALSE(Host_RegEnumKey(base, 2, &name));
    ASSERT_TRUE(Host_RegEnumValue(base, 0, &name));
    EXPECT_EQ(name, "Direct");
    EXPECT_EQ(Host_RegDeleteValue(base, "DIRECT"), 0);
    EXPECT_EQ(Host_RegDeleteValue(base, "Direct"), 1);
    Host_RegCloseKey(base);
    // An empty path would mean the root itself, and deleting that is refused.
    EXPECT_EQ(Host_RegDeleteKey(HostRegRoot::LocalMachine, ""), 1);
}

TEST_F(RegistryTest, StorePathComesFromEnvironmentWhenNotSet)
{
    Host_RegSetStorePath(nullptr);
    std::string env = (dir / "env.txt").string();
    setenv("DUSTREL_REGISTRY", env.c_str(), 1);
    EXPECT_EQ(Host_RegStorePath(), env);
    unsetenv("DUSTREL_REGISTRY");
    // With the store's own variable gone, the path is built under XDG_CONFIG_HOME instead. The
    // last argument replaces a value already set in the environment.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(Host_RegStorePath(), (dir / "dustrel" / "registry.txt").string());
}

namespace
{
std::vector<std::string> reg_notices;
// The hook takes a plain function with no context argument, so the lines are gathered in a global.
// Tests that use it clear the list first, or they would count each other's notices. Each line is
// copied as it arrives.
void RegNotice(const char* line)
{
    reg_notices.push_back(line);
}
} // namespace

// Another program holding the store's lock makes an operation wait a bounded time, then say so
// once and go on with defaults; later operations do not wait again, and once the lock is free
// the store is read as before.
TEST_F(RegistryTest, ALockHeldElsewhereIsWaitedForABoundedTimeAndSaidOnce)
{
    // This write also leaves the ".lock" file behind, which the open below needs because it does
    // not pass O_CREAT.
    ASSERT_EQ(Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "Display Width", "800"), 0);
    Host_RegSetNoticeFunc(RegNotice);
    Host_RegSetLockWait(100);
    reg_notices.clear();
    // A lock of another open file stands for another program's.
    const std::string lockName = file.string() + ".lock";
    int other = open(lockName.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    // flock locks belong to an open file description, not to a process, so this second descriptor
    // blocks the store even though both are in one program.
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    char text[16] = "640";
    EXPECT_NE(
        Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, "Display Width", text, sizeof(text)),
        0);
    EXPECT_STREQ(text, "640"); // the default stays
    // The second read fails like the first but adds no notice, so the count below stays at 1.
    EXPECT_NE(
        Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, "Display Width", text, sizeof(text)),
        0);
    ASSERT_EQ(reg_notices.size(), 1u);
    EXPECT_EQ(reg_notices[0], "Settings store " + file.string() +
                                  " is locked by another program; gave up after 100 ms, the "
                                  "settings read as defaults.\n");
    flock(other, LOCK_UN);
    close(other);
    EXPECT_EQ(
        Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, "Display Width", text, sizeof(text)),
        0);
    EXPECT_STREQ(text, "800");
    // The wait and the hook are global settings; left as they are here, they would reach into the
    // tests that follow.
    Host_RegSetLockWait(5000);
    Host_RegSetNoticeFunc(nullptr);
}

// A store cut in the middle of a line keeps what stands before the cut, and says once that the
// rest reads as defaults.
TEST_F(RegistryTest, AStoreCutInTheMiddleSaysSoOnce)
{
    ASSERT_EQ(Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "Display Width", "800"), 0);
    ASSERT_EQ(Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "Display Height", "600"), 0);
    std::string whole = StoreText();
    const size_t at = whole.find("\"Display Height\"");
    // Without this stop, npos plus 10 would wrap round to 9 and cut the file near its start.
    ASSERT_NE(at, std::string::npos);
    // Ten characters past the start keep only "Display H with its opening quote, so the last line
    // has neither a closing quote nor a newline. The temporary stream closes at the end of the
    // statement, before the store is read.
    std::ofstream(file, std::ios::trunc) << whole.substr(0, at + 10);
    Host_RegSetNoticeFunc(RegNotice);
    reg_notices.clear();
    char width[16] = "640", height[16] = "480";
    EXPECT_EQ(
        Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, "Display Width", width, sizeof(width)),
        0);
    EXPECT_NE(Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, "Display Height", height,
                                   sizeof(height)),
              0);
    EXPECT_STREQ(width, "800");
    EXPECT_STREQ(height, "480");
    ASSERT_EQ(reg_notices.size(), 1u);
    EXPECT_EQ(reg_notices[0], "Settings store " + file.string() +
                                  " ends in the middle of a line; what it lost reads as "
                                  "defaults.\n");
    Host_RegSetNoticeFunc(nullptr);
}
