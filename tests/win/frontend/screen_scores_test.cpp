// The score lists of a network game over a fake match (clients, ranking, scores, teams): the
// rows and their shortened labels, the overlay's order and team rows, the panel list's refresh
// and the place kept for the local player.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "screen_fixture.h"
#include "win/src/gameplay/misc.h"

namespace
{
using screentest::ScreenEnv;

struct Match
{
    std::vector<uint8_t> order; // ranking order
    int32_t score[256] = {}, time[256] = {};
    int32_t team[3] = {};
    std::vector<Actor> actors = std::vector<Actor>(256);
    bool present[256] = {};
    std::vector<uint32_t> named; // the clients whose rows were drawn, in order
};
Match& M()
{
    static Match m;
    return m;
}

class ScreenScoresTest : public ScreenEnv
{
  protected:
    void SetUp() override
    {
        ScreenEnv::SetUp();
        if (HasFatalFailure()) return;
        M() = Match{};
        ScreenLinks* l = Screen_GetLinks();
        l->ClientCount = []() { return uint32_t(M().order.size()); };
        l->RankingOrder = [](uint8_t order[SCREEN_SCORE_PLACES])
        {
            memset(order, 0, SCREEN_SCORE_PLACES);
            for (size_t i = 0; i < M().order.size(); ++i) order[i] = M().order[i];
        };
        l->ClientScore = [](uint32_t c, int32_t* s, int32_t* t)
        {
            *s = M().score[c & 0xFF];
            *t = M().time[c & 0xFF];
        };
        l->TeamTotal = [](int team) { return team >= 0 && team < 3 ? M().team[team] : 0; };
        Misc_GetLinks()->GetClientName = [](uint32_t c) -> const char*
        {
            M().named.push_back(c);
            static char names[256][16];
            snprintf(names[c & 0xFF], sizeof(names[0]), "P%u", c);
            return names[c & 0xFF];
        };
        l->ClientActor = [](uint32_t c) -> Actor*
        { return M().present[c & 0xFF] ? &M().actors[c & 0xFF] : nullptr; };
        NetLocalClient = 1;
        Open();
        GameType = 5;
    }
    // Clients 1..n in play, ranked in order, of team `team` (0 none).
    void Players(int n, uint32_t team = 0)
    {
        for (int c = 1; c <= n; ++c)
        {
            M().order.push_back(uint8_t(c));
            M().present[c] = true;
            M().actors[size_t(c)].logicClass = team;
            M().actors[size_t(c)].playerIdentity = 'U';
        }
    }
    TextContext Context(GraphBitmap* b)
    {
        static const GraphRect screen{0, 0, 640, 480};
        TextContext c;
        Text_InitContext(&c, b, &screen);
        c.font = Font();
        return c;
    }
    MHANDLE Font()
    {
        if (!font) font = Res_Alloc(FourCC_Code("NFNT"), "info.fnx");
        return reinterpret_cast<MHANDLE>(font);
    }
    void TearDown() override
    {
        if (font) Res_Free(font);
        NetLocalClient = 1;
        ScreenEnv::TearDown();
    }
    static long Colour(const GraphBitmap* b, int y0, int y1, uint8_t colour)
    {
        long n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 640; ++x) n += At(b, x, y) == colour;
        return n;
    }
    ResHandle font = 0;
};

TEST_F(ScreenScoresTest, ALongNameLosesOneCharacterAtATimeBehindThreeDots)
{
    GraphBitmap* b = Bitmap();
    TextContext c = Context(b);
    auto width = [&](const char* s) { return Text_GetStringWidth(&c, s); };
    struct Case
    {
        int32_t width;
        const char* label;
    } cases[] = {
        {10000, "ABCDEFGHIJKL-U: "},
        {width("ABCDEFGHIJKL-U: ") - 1, "ABCDEFGH...-U: "},
        {width("ABCDEFGH...-U: "), "ABCDEFGH...-U: "},
        {width("ABCDEFGH...-U: ") - 1, "ABCDEFG...-U: "},
        {width("ABCD...-U: "), "ABCD...-U: "},
        {0, "...-U: "},
    };
    for (const Case& k : cases)
    {
        char out[128];
        screen_ScoreLabel(&c, "ABCDEFGHIJKL", 'U', k.width, out, sizeof(out));
        EXPECT_STREQ(out, k.label) << k.width;
    }
    char out[128];
    screen_ScoreLabel(&c, "Red Team", 0, 10000, out, sizeof(out));
    EXPECT_STREQ(out, "Red Team: ");
}

// A timed row ends in score/minutes:seconds; the label stands right of the pen, the figures
// left of it, and the caller's flags are kept.
TEST_F(ScreenScoresTest, ATimedRowShowsScoreAndTime)
{
    GraphBitmap* drawn = Bitmap();
    GraphBitmap* expected = Bitmap();
    TextContext c = Context(drawn);
    c.flags = TEXT_BOX;
    c.colour = 15;
    screen_DrawTimedScoreRow(&c, 300, 100, 200, "Ann", 'U', 3, 125);
    EXPECT_EQ(c.flags, uint32_t(TEXT_BOX));
    TextContext e = Context(expected);
    e.colour = 15;
    NfntFont* f = static_cast<NfntFont*>(ts->HandleLock(Font()));
    const int32_t ascent = f->ascent;
    ts->HandleUnlock(Font());
    e.flags = TEXT_BOX | TEXT_RIGHT;
    e.penX = 300;
    e.penY = 100 + ascent;
    Text_Printf(&e, "%s", "Ann-U: ");
    e.flags = TEXT_BOX;
    e.penX = 300;
    e.penY = 100 + ascent;
    Text_Printf(&e, "%s", "3/2:05");
    EXPECT_EQ(memcmp(drawn->pixels, expected->pixels, 640 * 480), 0);
}

// The overlay: in team play the team with the higher total first, red on a tie; then the players
// in ranking order, as many as fit in the top two thirds.
TEST_F(ScreenScoresTest, TheOverlayListsTheTeamsAndThePlayersInOrder)
{
    GameFlags = 0x400;
    GameClass = 1;
    Players(3, 1);
    M().order = {3, 1, 2};
    const GraphRect screen{0, 0, 640, 480};
    struct Case
    {
        int32_t red, blue;
        uint8_t first, second;
    } cases[] = {{5, 5, 4, 1}, {3, 7, 1, 4}, {9, 2, 4, 1}};
    const int L = 16;
    for (const Case& k : cases)
    {
        M().team[1] = k.red;
        M().team[2] = k.blue;
        M().named.clear();
        GraphBitmap* b = Bitmap(0xEE);
        Screen_DrawScores(b, &screen);
        EXPECT_GT(Colour(b, L + 2, 2 * L + 2, k.first), 20) << k.red << ":" << k.blue;
        EXPECT_EQ(Colour(b, L + 2, 2 * L + 2, k.second), 0) << k.red << ":" << k.blue;
        EXPECT_GT(Colour(b, 2 * L + 4, 3 * L + 4, k.second), 20) << k.red << ":" << k.blue;
        EXPECT_EQ(M().named, (std::vector<uint32_t>{3, 1, 2}));
    }

    // Many players: the rows stop where the top two thirds end.
    GameClass = 0;
    Players(40);
    M().named.clear();
    GraphBitmap* b = Bitmap(0xEE);
    Screen_DrawScores(b, &screen);
    const size_t fit = M().named.size();
    EXPECT_GT(fit, 5u);
    EXPECT_LT(fit, 40u);
    EXPECT_EQ(Colour(b, 320, 480, 15), 0);
}

// The local player's row is inverted: dark text on a box of its colour.
TEST_F(ScreenScoresTest, TheLocalPlayersRowIsInverted)
{
    GameFlags = 0x400;
    Players(2);
    NetLocalClient = 2;
    const GraphRect screen{0, 0, 640, 480};
    GraphBitmap* b = Bitmap(0xEE);
    Screen_DrawScores(b, &screen);
    const int L = 16;
    // Row 1 (client 1): white text on black; row 2 (the local client): black on white.
    const long firstWhite = Colour(b, L + 2, 2 * L + 2, 15);
    const long secondWhite = Colour(b, 2 * L + 4, 3 * L + 4, 15);
    EXPECT_GT(secondWhite, firstWhite * 2);
}

// The panel list is drawn again when something changed, at least every five seconds, and at
// once when a player changes team; with more players than places the last shows the local one.
TEST_F(ScreenScoresTest, ThePanelListRefreshesAndKeepsAPlaceForTheLocalPlayer)
{
    GameFlags = 0x200;
    Players(10);
    NetLocalClient = 10;
    const GraphRect screen{0, 0, 640, 480};
    auto painted = [&]()
    {
        GraphBitmap* b = Bitmap(0xEE);
        M().named.clear();
        Screen_DrawScores(b, &screen);
        return Colour(b, 440, 480, 0xEE) < 640 * 40 / 2;
    };
    EXPECT_TRUE(painted());
    // Six places (two rows of three columns): five players, then the local one.
    EXPECT_EQ(M().named, (std::vector<uint32_t>{1, 2, 3, 4, 5, 10}));
    EXPECT_TRUE(painted()); // the second of its two frames
    EXPECT_FALSE(painted());
    ts.AdvanceTime(4000);
    EXPECT_FALSE(painted());
    ts.AdvanceTime(1001);
    EXPECT_TRUE(painted());
    EXPECT_TRUE(painted());
    EXPECT_FALSE(painted());
    M().actors[4].logicClass = 2; // a team change
    EXPECT_TRUE(painted());
    EXPECT_TRUE(painted());
    EXPECT_FALSE(painted());
    M().score[7] = 3; // a score change
    EXPECT_TRUE(painted());

    // Outside network games, or while the full-screen map is up, nothing is listed.
    GameType = 1;
    EXPECT_FALSE(painted());
    GameType = 5;
    GameFlags |= 0x4;
    M().score[7] = 4;
    EXPECT_FALSE(painted());
}
} // namespace
