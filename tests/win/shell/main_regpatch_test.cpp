/*
 * Feeds patch text to Main_ApplyRegPatch through memory streams and reads the stored values back
 * with Machine, then checks how Main_SplitCommandLine cuts a command line into argv. A patch
 * starts with a version line, and each line after it has three quoted fields: key, value name and
 * value. The lines are applied when the version differs from the stored RegPatchVersion, which
 * then takes the new one.
 */
#include <cstdio>
#include <string>

#include "main_fixture.h"
#include "win/src/shell/main.h"

namespace
{
class RegPatchTest : public MainStoreTest
{
  protected:
    void Apply(const std::string& bytes)
    {
        // The stream is opened for reading, so the const_cast leads to no write into the string.
        FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
        ASSERT_NE(f, nullptr);
        Main_ApplyRegPatch(f);
        fclose(f);
    }
};

TEST_F(RegPatchTest, NewVersionAppliesEveryLineToItsKeyAndIsRecorded)
{
    // The first letter of the key field picks the root and the rest names the subkey: 'A' is the
    // base key, 'USOUND' the user's SOUND key and '1Net' the Net key under PLATFORM_REG_V11. Lines
    // may end in \r\n or \n.
    Apply("test-1\n'A' 'Multiple Windows' 'Y'\r\n'USOUND' 'Master Volume' '64'\n"
          "'1Net' 'Port' '9000'\n");
    static char defaultUser[1] = {0};
    EXPECT_EQ(Machine("RegPatchVersion"), "test-1");
    EXPECT_EQ(Machine("Multiple Windows"), "Y");
    EXPECT_EQ(Machine("Master Volume", reinterpret_cast<uintptr_t>(defaultUser), "SOUND"), "64");
    EXPECT_EQ(Machine("Port", PLATFORM_REG_V11, "Net"), "9000");
}

TEST_F(RegPatchTest, SameVersionChangesNothing)
{
    Platform_SetBaseValue("RegPatchVersion", "test-1");
    Apply("test-1\n'A' 'HeapSize' '4000'\n");
    EXPECT_EQ(Machine("HeapSize"), "<missing>");
    Apply("test-2\n'A' 'HeapSize' '4000'\n");
    EXPECT_EQ(Machine("HeapSize"), "4000");
    EXPECT_EQ(Machine("RegPatchVersion"), "test-2");
}

TEST_F(RegPatchTest, MalformedAndHostileLinesAreSkipped)
{
    std::string longLine = "'A' 'Long' '" + std::string(400, 'x') + "'\n";
    // A bad line is dropped alone: the well-formed 'Good' line behind them is still stored.
    std::string bytes = "v\n\n\x01\x02'A' 'Two' \n'X' 'Bad' 'key'\n'A' 'Open 'quote\n" + longLine +
                        std::string("'A' 'Bin\xff' '\x80'\n") + "'A' 'Good' 'yes'\n" +
                        "'A' 'Last' 'unterminated'";
    Apply(bytes);
    EXPECT_EQ(Machine("Two"), "<missing>");
    EXPECT_EQ(Machine("Bad"), "<missing>");
    EXPECT_EQ(Machine("Long"), "<missing>");
    EXPECT_EQ(Machine("Good"), "yes");
    EXPECT_EQ(Machine("Last"), "<missing>"); // a last line nothing ends is not applied
}

TEST_F(RegPatchTest, EmptyOrVersionOnlyFilesAreHarmless)
{
    Apply("");
    EXPECT_EQ(Machine("RegPatchVersion"), "<missing>");
    // A version that no newline ends is not recorded.
    Apply("only-version");
    EXPECT_EQ(Machine("RegPatchVersion"), "<missing>");
    Apply(std::string(500, 'v') + "\n'A' 'X' 'y'\n");
    EXPECT_EQ(Machine("X"), "<missing>");
}

TEST(SplitCommandLine, WordsAtSpacesAndTabsWithoutQuoting)
{
    struct Case
    {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  -w\t-df  ", {"-w", "-df"}},
        {"-level \"my level.lvt\"", {"-level", "\"my", "level.lvt\""}},
        {"a\t\tb c", {"a", "b", "c"}},
    };
    for (const Case& c : cases)
    {
        char storage[256];
        char* argv[16];
        int argc = Main_SplitCommandLine("/p/duwin", c.line, storage, sizeof(storage), argv, 16);
        ASSERT_EQ(argc, static_cast<int>(c.words.size()) + 1) << c.line;
        EXPECT_STREQ(argv[0], "/p/duwin");
        for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(argv[i + 1], c.words[i]) << c.line;
    }
    // The program name needs 9 bytes with its terminator, which leaves 3 of the 12; "abcdef" needs
    // 7, so the count stays at the program name alone.
    char small[12];
    char* argv[16];
    EXPECT_EQ(Main_SplitCommandLine("/p/duwin", "abcdef ghi", small, sizeof(small), argv, 16), 1);
}
} // namespace
