// The cheat codes typed in play on the demo level, through the shell itself.
#include "shell_demo_fixture.h"

namespace
{
using shelldemo::ShellDemoTest;
namespace fs = std::filesystem;

// Adds nothing to the shared shell fixture; it only gives these tests a suite name of their own.
// The table test below is a plain TEST, since looking up codes needs no running game.
class CheatsDemoTest : public ShellDemoTest
{
};

// Works on the code table alone, by number from 1 to CHEATS_CODES. Going from number to text and
// back must return the same number, so two codes sharing one text would fail here as well.
TEST(CheatsTable, SixtySixLowerCaseCodesNoneThePrefixOfAnother)
{
    for (int a = 1; a <= CHEATS_CODES; ++a)
    {
        char text[CHEATS_TYPED_MAX + 1];
        ASSERT_NE(Cheats_CodeText(a, text, sizeof(text)), nullptr);
        const std::string one = text;
        ASSERT_FALSE(one.empty());
        for (char c : one) EXPECT_TRUE(c >= 'a' && c <= 'z') << one;
        EXPECT_EQ(Cheats_FindCode(text), a) << one;
        for (int b = 1; b <= CHEATS_CODES; ++b)
        {
            char other[CHEATS_TYPED_MAX + 1];
            Cheats_CodeText(b, other, sizeof(other));
            // Each text begins with itself, so a code is not compared with itself. The two loops
            // still meet every other pair both ways round, which covers the shorter text being
            // either one.
            if (a != b)
            {
                // rfind with position 0 looks at the start only: "ab" against "abc" gives 0 and
                // fails, while "ab" against "cab" gives npos and passes.
                EXPECT_NE(std::string(other).rfind(one, 0), 0u) << one << " / " << other;
            }
        }
    }
    // Numbering starts at 1, so 0 has no text; it is also what Cheats_FindCode answers when
    // nothing matches.
    EXPECT_EQ(Cheats_CodeText(0, nullptr, 0), nullptr);
    EXPECT_EQ(Cheats_FindCode("dz"), 0);
    EXPECT_EQ(Cheats_FindCode("DZGOD"), 0); // typed letters are lowered before matching
}

// All the cases run in one game, one after another, so each starts from what the earlier ones left
// behind. Reordering or inserting a case can break later ones: the health cases come in hurt and
// heal pairs, and the last case must first clear flag 0x2, which code 5 set.
TEST_F(CheatsDemoTest, EachCodeTypedInPlayDoesWhatItSays)
{
    PlayerRecord* p = Player();
    struct Case
    {
        int code;
        // Runs just before the code is typed, to set up a state in which the effect will show,
        // such as health 1 before a full heal.
        std::function<void()> before;
        std::function<bool()> done;
        int32_t message; // 0: none checked
    };
    // The lambdas hold this by reference, and as it is const it stays the health at the start of
    // the test. Code 31 must leave it 1 lower and code 28 bring it back; 32 and 29 do the same
    // with 3.
    const float health = p->health;
    // Where the check is just true, the message is the only evidence that the code ran. Code 62
    // shows two messages, so its check looks for 728 and the message field for 729.
    const Case cases[] = {
        // Hurt and healed again while damage still counts.
        {31, [] {}, [&] { return p->health == health - 1.0f; }, 0},
        {28, [] {}, [&] { return p->health == health; }, 0},
        {32, [] {}, [&] { return p->health == health - 3.0f; }, 0},
        {29, [] {}, [&] { return p->health == health; }, 0},
        {30, [&] { p->health = 1.0f; }, [&] { return p->health == PLAYER_FULL_HEALTH; }, 0},
        {3, [] {}, [] { return (DebugFlags & 0x8) != 0; }, 700},
        {5, [] {}, [] { return (PlayerOptionFlags & 0x2) != 0; }, 702},
        {8, [] {}, [] { return Player_GetFastJump() != 0; }, 713},
        {9, [] {}, [] { return (DebugFlags & 0x80) != 0; }, 706},
        {25, [] {}, [] { return (PlayerOptionFlags & 0x8) != 0; }, 708},
        {26, [] {}, [&] { return Player_FindItem(p, "ikey") != 0; }, 709},
        {27, [] {}, [] { return (PlayerOptionFlags & 0x10) != 0; }, 710},
        {38, [] {}, [] { return Player_GetFlyMode() != 0; }, 718},
        {40, [] {}, [] { return (PlayerOptionFlags & 0x20) != 0; }, 715},
        {41, [] {}, [] { return (PlayerOptionFlags & 0x40) != 0; }, 717},
        {42, [] {}, [] { return (PlayerOptionFlags & 0x80) != 0; }, 716},
        {43, [] {}, [] { return true; }, 720}, // not on a rail
        {44, [] {}, [] { return true; }, 721},
        {47, [] {}, [] { return Player_GetInfiniteOil() != 0; }, 722},
        {48, [] {}, [] { return Player_GetStarTask() != nullptr; }, 723},
        {49, [] {}, [] { return Player_GetFullBright() != 0; }, 725},
        {50, [] {}, [] { return (DebugFlags & 0x40) != 0; }, 0},
        {51, [] {}, [] { return (DebugFlags & 0x1) != 0; }, 0},
        {52, [] {}, [] { return (DebugFlags & 0x1000) != 0; }, 0},
        {53, [] {}, [] { return (DebugFlags & 0x2) != 0; }, 0},
        {56, [] {}, [] { return Player_GetCloakTask() != nullptr; }, 724},
        {60, [] {}, [] { return Player_GetDamageBoost() != 0; }, 727},
        {61, [] {}, [] { return (PlayerOptionFlags & 0x200) != 0 && Shown("No Users Enabled!\n"); },
         0},
        {62, [] {}, [] { return GameStats[2] == 200 && ShownMessage(728); }, 729},
        {63, [] {}, [] { return Player_GetSlot9Move() != 0; }, 733},
        {66, [] {}, [] { return (DebugFlags & 0x4) != 0; }, 0},
        {34, [] {}, [] { return true; }, 714},
        {4, [] {}, [] { return true; }, 711},
        {1, [] {}, [] { return true; }, 707},
        // Nothing at all, and a level jump without a recipe goes nowhere.
        {45, [] {}, [] { return GameState == 1 && !Cheats_IsCapturing(); }, 0},
        {10, [] {}, [] { return GameState == 1 && LoadedLevel != nullptr; }, 0},
        // Without "-editor" the link stays closed.
        {55, [] {}, [] { return !Editor_IsLoaded() && !(DebugFlags & EDITOR_LINK_OPEN); }, 0},
        // Last, as it leaves the player dead.
        {33, [] { PlayerOptionFlags &= ~0x2u; }, [&] { return p->health == 0.0f; }, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " " << Text(c.code));
        // Cleared for each case, so that a line shown by an earlier code cannot pass for this
        // one's.
        ClearLines();
        c.before();
        Type(Text(c.code).c_str());
        // A finished code closes the entry by itself; the next case relies on that to start a
        // fresh one.
        EXPECT_FALSE(Cheats_IsCapturing());
        EXPECT_TRUE(c.done());
        if (c.message)
        {
            EXPECT_TRUE(ShownMessage(c.message));
        }
        // Every code of the first group marks the player as a cheater.
        if (c.code == 3)
        {
            EXPECT_TRUE(p->actor->flags & ACTOR_CHEATER);
        }
    }
    // A second time toggles back; the "switched on" messages are not shown for switching off.
    ClearLines();
    // The table left flag 0x20 set, so this typing has to clear it.
    Type(Text(40).c_str());
    EXPECT_FALSE(PlayerOptionFlags & 0x20);
    EXPECT_FALSE(ShownMessage(715));
    // The joining switch is turned off only by the host.
    Type(Text(61).c_str());
    // Set by code 61 in the table and still set after the second typing, unlike 0x20 above.
    EXPECT_TRUE(PlayerOptionFlags & 0x200);
}

TEST_F(CheatsDemoTest, TheMirrorAndTheBogusTexturesChangeTheLevel)
{
    const SectorArray a = Level_GetSectorArray(reinterpret_cast<ResHandle>(LoadedLevel));
    ASSERT_GT(a.count, 0);
    Sector* s = &a.sectors[0];
    // Must not be zero: the code flips the sign, and a flipped zero would compare equal to the old
    // value.
    s->offsetX[0] = 2.0f;
    Type(Text(7).c_str());
    EXPECT_EQ(s->offsetX[0], -2.0f);
    EXPECT_TRUE(ShownMessage(712));
    Type(Text(46).c_str());
    const InfoLine* lines = Info_GetLines();
    bool found = false;
    // Looks for part of the text in every line, so neither the line's position nor what stands
    // before these words matters.
    for (int i = 0; i < INFO_LINES; ++i)
        found = found || strstr(lines[i].text, " bogus textures cleared") != nullptr;
    EXPECT_TRUE(found);
}

// Code 58 writes three files and so has three cases, each typing it again and checking one file. A
// null text means that line is not checked.
TEST_F(CheatsDemoTest, EachDumpWritesItsFileWithItsTexts)
{
    struct Case
    {
        int code;
        const char* file;
        const char* attempting;
        const char* activated;
        const char* holds;
    };
    const Case cases[] = {
        {57, "duearwax.txt", "Attempting SOUND DUMP\n", "SOUND DUMP ACTIVATED\n", ""},
        {59, "dunet.dmp", "Attempting NET DUMP \n", "NET DUMP ACTIVATED\n",
         "Dustrel Network Usage Dump:"},
        {64, "duactor.dmp", "Attempting ACTOR DUMP \n", "ACTOR DUMP ACTIVATED\n", "Actor:"},
        {58, "malloc.log", nullptr, "MEMORY DUMP ACTIVATED\n", ""},
        {58, "heap.log", nullptr, "MEMORY DUMP ACTIVATED\n", ""},
        {58, "res.log", nullptr, "MEMORY DUMP ACTIVATED\n", ""},
        {37, "dustrel.dmp", nullptr, nullptr, "On level:"},
        {65, "checksum.err", nullptr, "Checksum data saved\n", "Level="},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        ClearLines();
        // Removed first, so that a file left by an earlier case does not count. The first typing
        // of 58, for instance, already leaves heap.log behind.
        fs::remove(dir / c.file);
        Type(Text(c.code).c_str());
        ASSERT_TRUE(fs::exists(dir / c.file));
        EXPECT_NE(Read(dir / c.file).find(c.holds), std::string::npos);
        if (c.attempting)
        {
            EXPECT_TRUE(Shown(c.attempting));
        }
        if (c.activated)
        {
            EXPECT_TRUE(Shown(c.activated));
        }
    }
    // The report's one line: the level's two checksums, their exclusive or and the host's.
    const auto* level =
        static_cast<const Level*>(pServices->HandleLock(static_cast<MHANDLE>(LoadedLevel)));
    // The line takes 66 characters: 33 of labels and separators, four numbers of 8 digits and the
    // newline.
    char line[120];
    // The third number is the first two combined bit by bit, so 0F and 05 would give 0A. The last
    // is 0 when there is no game info.
    snprintf(line, sizeof(line), "Level=%08X / Data=%08X / Final=%08X / Server=%08X\n",
             level->levelChecksum, level->dataChecksum, level->levelChecksum ^ level->dataChecksum,
             Server_GetGameInfo() ? Server_GetGameInfo()->announcedChecksum : 0u);
    pServices->HandleUnlock(static_cast<MHANDLE>(LoadedLevel));
    // Compares the whole file, written by the table's last case, so an extra line would fail too.
    EXPECT_EQ(Read(dir / "checksum.err"), line);
}

// A folder of the same name makes opening the file for writing fail, which brings out the error
// path of both codes.
TEST_F(CheatsDemoTest, ADumpThatCannotBeCreatedSaysSoAndTheChecksumIsNotClaimedSaved)
{
    // Folders in the way of the files.
    for (const char* name : {"duactor.dmp", "checksum.err"}) fs::create_directory(dir / name);
    Type(Text(64).c_str());
    EXPECT_TRUE(Shown("Attempting ACTOR DUMP \n"));
    EXPECT_TRUE(
        Shown("Failed to open file for ACTOR DUMP on path " + std::string(ProgramPath) + "\n"));
    EXPECT_FALSE(Shown("ACTOR DUMP ACTIVATED\n"));
    Type(Text(65).c_str());
    EXPECT_FALSE(Shown("Checksum data saved\n"));
    EXPECT_TRUE(Shown("Checksum data not saved\n"));
}

TEST_F(CheatsDemoTest, ACharacterThatBeginsNoCodeEndsEntryAndTheNextKeyIsTheGames)
{
    // These two keys, in this order, open code entry.
    Key(24);
    Key(38);
    EXPECT_TRUE(Cheats_IsCapturing());
    Key(Kbd_AsciiToScan('d'));
    EXPECT_TRUE(Cheats_IsCapturing());
    Key(Kbd_AsciiToScan('q')); // no code begins "dq"
    EXPECT_FALSE(Cheats_IsCapturing());
    // Cleared beforehand, so that finding it set below can only come from the Esc press.
    LoopFlags &= ~LOOP_GAME_MENU;
    Kbd_ProcessScanCode(1, now); // Esc: the game's again
    // The same key with the top bit set is its release.
    Kbd_ProcessScanCode(1 | 0x80, now + 5);
    Main_HandleKeys();
    EXPECT_TRUE(LoopFlags & LOOP_GAME_MENU);
    LoopFlags &= ~LOOP_GAME_MENU;
}

TEST_F(CheatsDemoTest, TheGroupsTakeEffectOnlyWhereTheyMay)
{
    // The first group needs start option 2 or 4.
    IFace_SetStartOption(2, 0);
    Type(Text(5).c_str());
    // A refused code must leave no trace: neither its flag nor the cheater mark.
    EXPECT_FALSE(PlayerOptionFlags & 0x2);
    EXPECT_FALSE(Player()->actor->flags & ACTOR_CHEATER);
    IFace_SetStartOption(4, 1);
    // Option 2 is still off here, so option 4 alone is enough.
    Type(Text(5).c_str());
    EXPECT_TRUE(PlayerOptionFlags & 0x2);
    EXPECT_TRUE(Player()->actor->flags & ACTOR_CHEATER);
    // The second group never runs in a network game; the third always does.
    GameType = 4;
    // Run directly by number, without typing, so only the game type decides the outcome. The same
    // call after GameType returns to 3 sets the flag, which shows that the type was what held it
    // back.
    Cheats_RunCode(9, 0);
    EXPECT_FALSE(DebugFlags & 0x80);
    Cheats_RunCode(50, 0);
    EXPECT_TRUE(DebugFlags & 0x40);
    GameType = 3;
    Cheats_RunCode(9, 0);
    EXPECT_TRUE(DebugFlags & 0x80);
}

TEST_F(CheatsDemoTest, AQueuedTextRunsAsIfTypedAndTheBadgeStillCountsAtTheTop)
{
    // Queueing opens the entry at once, but the text is only worked through during the next pass.
    Cheats_QueueString(Text(3).c_str());
    EXPECT_TRUE(Cheats_IsCapturing());
    Pass();
    EXPECT_FALSE(Cheats_IsCapturing());
    EXPECT_TRUE(DebugFlags & 0x8);
    // A text no code matches is dropped the same way.
    Cheats_QueueString("zzz");
    Pass();
    EXPECT_FALSE(Cheats_IsCapturing());
    // At the top badge the kills are still added, with messages 728 and 729.
    BadgeLevel = 4;
    GameStats[2] = 10000;
    ClearLines();
    Type(Text(62).c_str());
    // 10000 and the 200 that the code adds.
    EXPECT_EQ(GameStats[2], 10200);
    EXPECT_EQ(BadgeLevel, 4);
    EXPECT_TRUE(ShownMessage(728));
    EXPECT_TRUE(ShownMessage(729));
    // From the bottom, enough kills raise the badge and hand over its item.
    BadgeLevel = 1;
    // With the 200 added this makes 500 kills, enough to go from badge 1 straight to 3.
    GameStats[2] = 300;
    ClearLines();
    Type(Text(62).c_str());
    EXPECT_EQ(BadgeLevel, 3); // a rating of 500 * 5 * 5 = 12500: the first rule that applies
    EXPECT_TRUE(ShownMessage(731));
}

TEST_F(CheatsDemoTest, ClosingTheGameEndsAnEntry)
{
    Key(24);
    Key(38);
    ASSERT_TRUE(Cheats_IsCapturing());
    // Taken while entry is open, so this is the context in place during entry. Closing the game
    // must take it off the top; the pointer is only compared afterwards, not followed.
    KbdContext* top = Kbd_GetTopContext();
    Main_CloseGame();
    EXPECT_FALSE(Cheats_IsCapturing());
    EXPECT_NE(Kbd_GetTopContext(), top);
}
} // namespace
