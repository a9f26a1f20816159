/*
 * Checks how a physical key becomes a game key and then a character. A press goes from SDL
 * scancode to scan field and virtual key, through Platform_TranslateKey to the game key, and into
 * the keyboard module's event buffer. The layout and an optional correction file shape the tables
 * used on the way. Those tables are global, so they are reset before each load and after each
 * test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "host/host_keyboard.h"
#include "test_services.h"
#include "util/src/kbd.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/platform.h"

namespace
{
// SDL scancodes (USB usage ids) of the keys the tests press.
constexpr int SC_P = 19, SC_Y = 28, SC_Z = 29, SC_SEMICOLON = 51, SC_UP = 82, SC_KP_ENTER = 88,
              SC_KP_5 = 93, SC_LALT = 226, SC_RSHIFT = 229, SC_RCTRL = 228;

class KeyTranslationTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() / ("dustrel_keys_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s/", dir.c_str());
        ASSERT_EQ(Kbd_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Kbd_SysStartup(), 0);
    }
    void TearDown() override
    {
        Kbd_SysShutdown();
        Kbd_SysTerminate();
        Kbd_ResetCharTables();
        Platform_ResetKeyTable();
        ProgramDirectory[0] = 0;
        std::filesystem::remove_all(dir);
    }
    void Load(const char* layout)
    {
        ASSERT_TRUE(Host_KeyboardSetLayout(layout));
        // Both tables go back to their defaults first, so nothing from the previous layout or
        // correction file carries over.
        Kbd_ResetCharTables();
        Platform_ResetKeyTable();
        Platform_LoadKeyMap();
    }
    // What the message pump does with a key event.
    uint32_t Press(int sdlScancode, bool numLock = true, bool release = false)
    {
        uint32_t scanField, vk;
        Host_KeyFromSdl(sdlScancode, numLock, &scanField, &vk);
        uint32_t key = Platform_TranslateKey(static_cast<int32_t>(scanField), vk);
        // The low seven bits are the key and 0x80 marks a release. A key pressed here stays down
        // until it is sent again with `release`.
        Kbd_ProcessScanCode((key & 0x7F) | (release ? 0x80 : 0), 1);
        return key;
    }
    // Read by Platform_LoadKeyMap, so write it before calling Load.
    void WriteTable(const std::string& text) { std::ofstream(dir / "trntable.lst") << text; }
    TestServices ts;
    std::filesystem::path dir;
};
} // namespace

TEST_F(KeyTranslationTest, SameGameKeysAndModifiersUnderBothLayouts)
{
    struct Case
    {
        const char* layout;
        int zKey; // the physical key labelled Z on that layout
    };
    for (Case c : {Case{"us", SC_Z}, {"de", SC_Y}})
    {
        Load(c.layout);
        Kbd_FlushBuffer(nullptr);
        EXPECT_EQ(Press(c.zKey), 0x2Cu) << c.layout;
        Press(c.zKey, true, true);
        Press(SC_LALT);
        EXPECT_EQ(Press(SC_P), 0x19u);
        Press(SC_P, true, true);
        Press(c.zKey);
        Press(SC_LALT, true, true);
        // Only presses are queued, in order: Z, Alt, P, Z. Those made with Alt down carry 0x40000,
        // the Alt press itself included, so P's 0x19 becomes 0x40019.
        EXPECT_EQ(Kbd_GetKeyEvent(nullptr), 0x2Cu) << c.layout;
        EXPECT_EQ(Kbd_GetKeyEvent(nullptr), 0x40038u);
        EXPECT_EQ(Kbd_GetKeyEvent(nullptr), 0x40019u);
        EXPECT_EQ(Kbd_GetKeyEvent(nullptr), 0x4002Cu);
        EXPECT_EQ(Kbd_ScanToAscii(0x2C), 'z') << c.layout;
        EXPECT_EQ(Kbd_ScanToAscii(0x2C | KBD_MOD_LSHIFT), 'Z');
    }
}

TEST_F(KeyTranslationTest, CharacterTablesFollowTheLayout)
{
    Load("us");
    uint32_t key = Press(SC_SEMICOLON);
    EXPECT_EQ(key, 0x27u);
    EXPECT_EQ(KbdUnshifted[key], ';');
    EXPECT_EQ(KbdShifted[0x02], '!');
    EXPECT_EQ(KbdUnshifted[0x75], '5'); // keypad entries are kept

    Load("de");
    key = Press(SC_SEMICOLON); // the key right of L types o-umlaut
    // The tables hold single Latin-1 bytes; the cast is needed where `char` is signed, or 0xF6
    // would not compare equal.
    EXPECT_EQ(KbdUnshifted[key], static_cast<char>(0xF6));
    EXPECT_EQ(KbdShifted[key], static_cast<char>(0xD6));
    EXPECT_EQ(KbdShifted[0x03], '"');
    EXPECT_EQ(Kbd_AsciiToScan('y'), Press(SC_Z)); // the German Y sits where US Z is
}

TEST_F(KeyTranslationTest, CorrectionFileSetsSingleEntries)
{
    // Each line gives a name, a game key and the table entry to set: the first puts 28 in entry
    // 156. An entry of 256 is out of range.
    WriteTable("Keypad Enter, 28, 156\r\nToo big, 28, 256\nBad line\n" + std::string(85, 'x') +
               ", 1, 157\nUmlaut,39,39\nLast, 5, 158");
    Load("de");
    EXPECT_EQ(PlatformKeyTable[156], 28u);
    EXPECT_EQ(PlatformKeyTable[157], 157u); // the long line is not used
    EXPECT_EQ(PlatformKeyTable[158], 158u); // the cut-off last line is not used
    EXPECT_EQ(Press(SC_SEMICOLON), 0x27u);  // corrected: the o-umlaut key is game key 0x27
    std::filesystem::remove(dir / "trntable.lst");
    Load("de");
    // Without the file the German layout gives 0x29 again, so the 0x27 above came from the line
    // that sets entry 39 to 39.
    EXPECT_EQ(Press(SC_SEMICOLON), 0x29u);
}

TEST_F(KeyTranslationTest, ShiftAndKeypadRules)
{
    Load("us");
    EXPECT_EQ(Press(SC_RSHIFT), 0x2Au);
    // Scan code 0x36 decides alone; the virtual key of A passed with it is ignored.
    EXPECT_EQ(Platform_TranslateKey(0x36, 0x41), 0x2Au);
    EXPECT_EQ(Kbd_GetDefaultContext()->modifiers, KBD_MOD_LSHIFT);
    // Only the low byte of a sign-extended scan field counts.
    EXPECT_EQ(Platform_TranslateKey(static_cast<int32_t>(0xFFFFFF1Cu), 0x0D), 0x1Cu);
    EXPECT_EQ(Press(SC_KP_5, true), 0x06u);                 // Num Lock on: the key that types 5
    EXPECT_EQ(Press(SC_KP_5, false), 0x4Cu);                // Num Lock off: the keypad key itself
    // With no digit left unshifted on the top row, the search for 5 moves on to the keypad entry
    // 0x75.
    for (int k = 0x02; k <= 0x0B; ++k) KbdUnshifted[k] = 0; // digits only with Shift
    EXPECT_EQ(Press(SC_KP_5, true), 0x75u);
    EXPECT_EQ(Platform_TranslateKey(0, 0x6F), 0x35u); // keypad divide finds "/"
    // Both keys that could give "/" are cleared, so the search fails and the answer is 0.
    KbdUnshifted[0x35] = 0;
    KbdUnshifted[0x7C] = 0;
    EXPECT_EQ(Platform_TranslateKey(0, 0x6F), 0u);
}

TEST(HostKeyboardTest, ScancodesGiveSet1CodesAndExtendedFlag)
{
    struct Case
    {
        int sdl;
        uint8_t set1;
        bool extended;
    };
    for (Case c : {Case{SC_P, 0x19, false},
                   {SC_UP, 0x48, true},
                   {SC_KP_ENTER, 0x1C, true},
                   {SC_RCTRL, 0x1D, true},
                   {SC_KP_5, 0x4C, false},
                   {500, 0, false},
                   {-1, 0, false}})
    {
        // Starts as the opposite of the expected value, so the call must write the flag, even for
        // codes it does not know.
        bool ext = !c.extended;
        EXPECT_EQ(Host_SdlScancodeToSet1(c.sdl, &ext), c.set1) << c.sdl;
        EXPECT_EQ(ext, c.extended) << c.sdl;
    }
    EXPECT_FALSE(Host_KeyboardSetLayout("klingon"));
    ASSERT_TRUE(Host_KeyboardSetLayout("system")); // no video: the US layout
    EXPECT_EQ(Host_MapVirtualKey('Z'), 0x2Cu);
    EXPECT_EQ(Host_MapVirtualKey(0x26), 0x48u);
    EXPECT_EQ(Host_MapVirtualKey(0xFE), 0u);
    // The low word is the scan code 0x1E and the 1 above it means Shift; a character the layout
    // lacks gives all ones.
    EXPECT_EQ(Host_OemKeyScan('A'), 0x1001Eu);
    EXPECT_EQ(Host_OemKeyScan(0xF6), 0xFFFFFFFFu);
}
