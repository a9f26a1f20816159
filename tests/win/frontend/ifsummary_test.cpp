// The level summary's figures, pictures, promotions and count steps from a level's statistics,
// and the results screen's rows; the player-setup lines and the taunts.
#include <string>
#include <vector>

#include "db/src/actor.h"
#include "dialog_fixture.h"
#include "local_player.h"
#include "platform/src/platform_settings.h"
#include "util/src/shellstate.h"
#include "win/src/frontend/screen.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/misc.h"

namespace
{
std::vector<std::string> g_chat;

class SummaryTest : public DialogTest
{
  protected:
    void SetUp() override
    {
        firstLines = {"5124 0: \"Watching:\""};
        DialogTest::SetUp();
        memset(LevelStats, 0, sizeof(int32_t) * MAIN_STATS);
        memset(GameStats, 0, sizeof(GameStats));
        BadgeLevel = 1;
        g_chat.clear();
        // The badge goes to the local player's inventory; no item files are loadable here, so
        // each badge handed over shows as the inventory's failure to load it.
        ASSERT_EQ(Inv_SysInitialize(ts, nullptr), 0);
        Test_SetLocalActor(&actor);
        IFaceLinks* L = IFace_GetLinks();
        L->SendChat = [](const char* text) { g_chat.push_back(text); };
    }
    void TearDown() override
    {
        IFaceLinks* L = IFace_GetLinks();
        L->SendChat = nullptr;
        Test_SetLocalActor(nullptr);
        Inv_SysTerminate();
        *Screen_GetLinks() = ScreenLinks{};
        GameClass = 0;
        GameType = 0;
        DialogTest::TearDown();
        firstLines.clear();
    }
    // The badge items handed to the local player since the log was last cleared.
    std::vector<std::string> Given() { return Test_GivenItems(ts); }
    Actor actor{};
};

TEST_F(SummaryTest, TheSixFiguresComeFromTheLevelsStatistics)
{
    struct Case
    {
        uint32_t outcome;
        int32_t figures[6];
        int32_t totals2; // counter 2 of the game totals afterwards
    };
    // Level: 3 outlaws (12), 40 bounty (2), 7 shots wasted (4); totals hold 100 bounty before.
    const Case cases[] = {
        {1, {3, 40, 7, 1000, ((40 + 12) * 5 - 7) * 5 + 1000, ((140 + 12) * 5 - 7) * 5 + 1000}, 140},
        {2, {3, 40, 7, 500, ((40 + 12) * 5 - 7) * 5 + 500, ((140 + 12) * 5 - 7) * 5 + 500}, 140},
        // Any other outcome: no bonus set, no level rating, the totals left as they were.
        {0, {3, 40, 7, 0, 0, (100 * 5) * 5}, 100},
    };
    for (const Case& c : cases)
    {
        memset(GameStats, 0, sizeof(GameStats));
        GameStats[2] = 100;
        memset(LevelStats, 0, sizeof(int32_t) * MAIN_STATS);
        LevelStats[12] = 3;
        LevelStats[2] = 40;
        LevelStats[4] = 7;
        int32_t figures[6];
        iface_SummaryFigures(c.outcome, figures);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(figures[k], c.figures[k]) << c.outcome << " " << k;
        EXPECT_EQ(GameStats[2], c.totals2) << c.outcome;
    }
}

TEST_F(SummaryTest, PortraitsByShowdownAndOutcome)
{
    struct Case
    {
        uint32_t showdown, outcome;
        const char *first, *second;
    };
    const Case cases[] = {{1, 1, "orla.pcx", "corla.pcx"},    {2, 2, "whip.pcx", "kwhip.pcx"},
                          {3, 0, "korva.pcx", "ekorva.pcx"},  {4, 7, "webbe.pcx", "ewebbe.pcx"},
                          {5, 1, "tavi.pcx", "ctavi.pcx"},    {0, 2, "nobody.pcx", "knobody.pcx"},
                          {6, 1, "nobody.pcx", "cnobody.pcx"}};
    for (const Case& c : cases)
    {
        char first[16], second[16];
        iface_SummaryPictures(c.showdown, c.outcome, first, second, sizeof(first));
        EXPECT_STREQ(first, c.first);
        EXPECT_STREQ(second, c.second);
    }
}

TEST_F(SummaryTest, PromotionsByRatingAndBadgeLevel)
{
    struct Case
    {
        int32_t rating, badge;
        const char* picture; // null: none
        int32_t badgeAfter;
        const char* item;
    };
    const Case cases[] = {
        {9299, 1, nullptr, 1, nullptr},       {9300, 1, "summd.pcx", 2, "idep"},
        {9300, 2, nullptr, 2, nullptr},       {12400, 2, "summs.pcx", 3, "isher"},
        {12400, 1, "summs.pcx", 3, "isher"}, // the first row that applies, skipping a level
        {15500, 3, "summm.pcx", 4, "imarsh"}, {15500, 4, nullptr, 4, nullptr},
        {20000, 0, "summm.pcx", 4, "imarsh"},
    };
    for (const Case& c : cases)
    {
        memset(GameStats, 0, sizeof(GameStats));
        GameStats[14] = c.rating; // the rating of a record holding only the bonus
        BadgeLevel = c.badge;
        ts.ClearLog();
        const char* picture = iface_Promote();
        if (c.picture)
            EXPECT_STREQ(picture, c.picture) << c.rating;
        else
            EXPECT_EQ(picture, nullptr) << c.rating << " " << c.badge;
        EXPECT_EQ(BadgeLevel, c.badgeAfter);
        EXPECT_EQ(Given(), c.item ? std::vector<std::string>{c.item} : std::vector<std::string>{});
    }
    // Without a local player, or one without a body, the badge level rises but nobody is given
    // the item.
    for (Actor* body : {static_cast<Actor*>(nullptr), static_cast<Actor*>(&actor)})
    {
        Test_SetLocalActor(body);
        if (body) Test_LocalRecord().actor = nullptr;
        GameStats[14] = 9300;
        BadgeLevel = 1;
        ts.ClearLog();
        EXPECT_STREQ(iface_Promote(), "summd.pcx");
        EXPECT_EQ(BadgeLevel, 2);
        EXPECT_TRUE(Given().empty());
    }
}

TEST(SummaryCount, StepsAndTheFiguresShownOnTheWay)
{
    struct Case
    {
        int32_t value, step;
    };
    const Case steps[] = {
        {0, 1},       {1, 1},        {2, 10},       {10, 10},          {11, 100}, {350, 1000},
        {1000, 1000}, {1001, 10000}, {9999, 10000}, {100001, 1000000}, {-5, 1}};
    for (const Case& c : steps) EXPECT_EQ(iface_CountUpStep(c.value), c.step) << c.value;
    struct Sequence
    {
        int32_t value;
        std::vector<int32_t> shown; // before the final value
    };
    const Sequence sequences[] = {
        {0, {}},
        {1, {0}},
        {350, {0, 100, 200, 300, 310, 320, 330, 340}},
        {9999, {0,    1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 9100, 9200,
                9300, 9400, 9500, 9600, 9700, 9800, 9900, 9910, 9920, 9930, 9940, 9950,
                9960, 9970, 9980, 9990, 9991, 9992, 9993, 9994, 9995, 9996, 9997, 9998}},
    };
    for (const Sequence& s : sequences)
    {
        int32_t out[64];
        const int n = iface_CountUpSequence(s.value, out, 64);
        EXPECT_EQ(std::vector<int32_t>(out, out + n), s.shown) << s.value;
    }
}

// Three clients: 1 on red with an actor, 2 on blue, 3 without an actor.
Actor g_actors[3];
const char* const kNames[] = {"", "Ann", "Bob", "Cy"};
void FakeClients(int32_t score2)
{
    static int32_t s2;
    s2 = score2;
    memset(g_actors, 0, sizeof(g_actors));
    g_actors[1].logicClass = 1;
    g_actors[2].logicClass = 2;
    ScreenLinks* links = Screen_GetLinks();
    links->RankingOrder = [](uint8_t order[SCREEN_SCORE_PLACES])
    {
        memset(order, 0, SCREEN_SCORE_PLACES);
        order[0] = 2;
        order[1] = 1;
        order[3] = 3; // an empty place between
    };
    Misc_GetLinks()->GetClientName = [](uint32_t c) -> const char*
    { return c < 4 ? kNames[c] : nullptr; };
    links->ClientActor = [](uint32_t c) -> Actor*
    { return c == 1 || c == 2 ? &g_actors[c] : nullptr; };
    links->ClientScore = [](uint32_t c, int32_t* score, int32_t* seconds)
    {
        *score = c == 2 ? s2 : int32_t(c);
        *seconds = int32_t(c) * 61;
    };
    links->TeamTotal = [](int team) { return team == 1 ? int32_t(5) : int32_t(9); };
}

TEST_F(SummaryTest, ResultRowsByRankWithTeamColoursAndTimes)
{
    FakeClients(12);
    struct Case
    {
        int32_t gameClass;
        std::vector<std::string> values;
        std::vector<int> colours;
    };
    const Case cases[] = {
        {1, {"12\n", "1\n", "3\n"}, {2, 1, 2}},                         // team game
        {2, {"2:02  (12)\n", "1:01  (1)\n", "3:03  (3)\n"}, {0, 0, 0}}, // timed
        {6, {"12\n", "1\n", "3\n"}, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        GameClass = c.gameClass;
        IFaceResultRow rows[8];
        int16_t teams[2];
        ASSERT_EQ(iface_ResultRows(rows, 8, teams), 3);
        EXPECT_STREQ(rows[0].name, "Bob");
        EXPECT_STREQ(rows[2].name, "Cy");
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(rows[i].value, c.values[size_t(i)]) << c.gameClass << " " << i;
            EXPECT_EQ(rows[i].colour, c.colours[size_t(i)]) << c.gameClass << " " << i;
        }
        EXPECT_EQ(teams[0], 5);
        EXPECT_EQ(teams[1], 9);
    }
    IFaceResultRow rows[8];
    int16_t teams[2];
    EXPECT_EQ(iface_ResultRows(rows, 2, teams), 2); // no more than there is room for
}

TEST_F(SummaryTest, PlayerLines)
{
    GameType = 5;
    struct Case
    {
        int32_t gameClass, score2;
        uint32_t client;
        const char* line;
    };
    const Case cases[] = {
        {1, 7, 1, "R  1 : Ann-U"},          {1, 7, 2, "B  7 : Bob-U"},
        {1, 7, 3, "W  3 : Watching: Cy-?"}, // no player actor: the label and '?'
        {2, 7, 2, "W  7 : Bob-U"},          // bit 1 only: team 2 does not count
        {2, 7, 1, "R  1 : Ann-U"},          {6, 7, 1, "W  1 : Ann-U"},
        {1, 1234, 2, "B1234 : Bob-U"}, // the score widens the line
        {1, -3, 2, "B -3 : Bob-U"},
    };
    for (const Case& c : cases)
    {
        FakeClients(c.score2);
        GameClass = c.gameClass;
        char line[80];
        iface_PlayerLine(c.client, line, sizeof(line));
        EXPECT_STREQ(line, c.line) << c.gameClass << " " << c.client;
    }
    // A player out of play is marked; a long name is cut and the character letter kept.
    FakeClients(0);
    GameClass = 1;
    g_actors[1].logicClass = 1 | LOGIC_IN_LOBBY;
    char line[80];
    iface_PlayerLine(1, line, sizeof(line));
    EXPECT_STREQ(line, "R  1 : Watching: Ann-U");
    static const std::string longName(120, 'x');
    Misc_GetLinks()->GetClientName = [](uint32_t) -> const char* { return longName.c_str(); };
    iface_PlayerLine(1, line, sizeof(line));
    EXPECT_EQ(strlen(line), 79u);
    EXPECT_EQ(std::string(line).substr(77), "-U");
}

TEST_F(SummaryTest, TauntsAreSentByNumberFromTheStoredTexts)
{
    const uintptr_t user = reinterpret_cast<uintptr_t>(UserName);
    for (int i = 1; i <= 10; ++i)
        Platform_SetRegValue(user, "Taunts", ("Taunt " + std::to_string(i)).c_str(),
                             ("taunt number " + std::to_string(i)).c_str());
    IFace_SysShutdown();
    ASSERT_EQ(IFace_SysStartup(), 0);
    for (int n : {-1, -10, -5, -11, 11}) IFace_Taunt(n);
    EXPECT_EQ(g_chat,
              (std::vector<std::string>{"taunt number 1", "taunt number 10", "taunt number 5"}));
}

TEST_F(SummaryTest, CharacterNamesByNumber)
{
    const int32_t expected[] = {5053, 5059, 5057, 5056, 5055, 5054, 5058};
    for (int32_t c = 0; c < 7; ++c) EXPECT_EQ(iface_CharacterMessage(c), expected[c]);
    EXPECT_EQ(iface_CharacterMessage(7), 5053);
    EXPECT_EQ(iface_CharacterMessage(-1), 5053);
}
} // namespace

namespace
{
// The whole summary without a display: a key at every pump ends each wait, so the six figures
// are each shown at once; the promotion the totals earned gives its badge.
TEST_F(SummaryTest, TheSummaryRunsThroughItsFiguresToTheLastKey)
{
    LevelStats[12] = 4;
    LevelStats[2] = 350;
    LevelStats[4] = 9;
    GameStats[2] = 2000;
    for (int i = 0; i < 64; ++i) script.push_back(0x39); // Space, one per pump
    // The fades run by the clock: every pump moves it on.
    static void (*pump)(void) = Shell_GetLinks()->ProcessMessages;
    Shell_GetLinks()->ProcessMessages = []()
    {
        TestServices_Current()->AdvanceTime(20);
        pump();
    };
    IFace_LevelSummary(2, 1);
    Shell_GetLinks()->ProcessMessages = pump;
    std::vector<std::string> figures;
    for (const std::string& line : ts.Lines(LogChannel::Status))
        if (line.rfind("Summary figure ", 0) == 0) figures.push_back(line.substr(15));
    const int32_t level = ((350 + 16) * 5 - 9) * 5 + 1000;
    const int32_t career = ((2350 + 16) * 5 - 9) * 5 + 1000;
    EXPECT_EQ(figures, (std::vector<std::string>{"4", "350", "9", "1000", std::to_string(level),
                                                 std::to_string(career)}));
    EXPECT_NE(ts.AllLog().find("Level summary: whip.pcx cwhip.pcx"), std::string::npos);
    EXPECT_EQ(BadgeLevel, 4); // a career rating above 15500
    EXPECT_EQ(Given(), std::vector<std::string>{"imarsh"});
    EXPECT_EQ(LevelStats[14], 1000);
}
} // namespace

namespace
{
std::vector<std::string> Lines(DialogState* st, int id)
{
    std::vector<std::string> out;
    for (auto* line = reinterpret_cast<TextListItem*>(
             IFDialog_SendMessage(st, id, DialogMsg_GetValue, 0, 0));
         line; line = line->next)
        out.push_back(line->szText);
    return out;
}

// The setup dialog's lists: the players rebuilt on each fill (the control frees the old list),
// the message lines newest first; the dialog's end frees them all (a sanitizer build sees any
// line freed twice or kept).
TEST_F(SummaryTest, ThePlayerListIsRebuiltAndTheNewestMessageComesFirst)
{
    GameType = 5;
    GameClass = 1;
    FakeClients(7);
    std::vector<DialogControl> t = {
        {DIALOG_TEXT_LOG, 1, 181, 49, 154, 336, 0, 0, 0, 0, nullptr},
        {DIALOG_TEXT_LOG, 2, 181, 441, 153, 160, 0, 0, 0, 0, nullptr},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    DialogState* st = IFDialog_Open(Record, t.data(), nullptr, nullptr);
    ASSERT_NE(st, nullptr);
    IFace_FillPlayerList(st);
    IFace_FillPlayerList(st);
    EXPECT_EQ(Lines(st, 2),
              (std::vector<std::string>{"B  7 : Bob-U", "R  1 : Ann-U", "W  3 : Watching: Cy-?"}));
    IFace_AddPlayerListLine(st, "first");
    IFace_AddPlayerListLine(st, "second");
    IFace_AddPlayerListLine(st, "third");
    EXPECT_EQ(Lines(st, 1), (std::vector<std::string>{"Wthird", "Wsecond", "Wfirst"}));
    IFace_FillPlayerList(st);
    EXPECT_EQ(Lines(st, 2).size(), 3u);
    IFDialog_Close(st);
}
} // namespace
