#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "term_fixture.h"
#include "test_services.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/text.h"
#include "win/src/shell/services.h"
#include "win/src/shell/term.h"

namespace
{
// The console over a 32 x 21 display: three rows of 7 pixels in the 6-pixel system font.
class TermDrawTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartConsoleModules(ts));
        const TermRect screen{0, 0, 32, 21};
        Term_SetScreenArea(&screen);
    }
    void TearDown() override
    {
        DebugFlags = 0;
        Term_SysTerminate();
    }
    // Draws the console onto a frame of colour 3 and returns its rows: '.' for the picture,
    // 'r' 12, 'g' 10, 'w' 15, '0' for 0.
    std::vector<std::string> Frame()
    {
        frame.assign(32 * 21, 3);
        GraphBitmap target{frame.data(), 32, 21, 1};
        Term_Draw(&target);
        std::vector<std::string> rows;
        for (int y = 0; y < 21; ++y)
        {
            std::string row;
            for (int x = 0; x < 12; ++x)
            {
                const uint8_t v = frame[size_t(y * 32 + x)];
                row += v == 3 ? '.' : v == 12 ? 'r' : v == 10 ? 'g' : v == 15 ? 'w' : '0';
            }
            rows.push_back(row);
        }
        return rows;
    }
    // The rows that hold ink: the '-' row (2) and the '_' row (4) of each console row.
    std::vector<std::string> Ink()
    {
        std::vector<std::string> f = Frame(), out;
        for (int r = 0; r < 3; ++r)
        {
            out.push_back(f[size_t(7 * r + 2)]);
            out.push_back(f[size_t(7 * r + 4)]);
        }
        return out;
    }
    TestServices ts;
    std::vector<uint8_t> frame;
};

TEST_F(TermDrawTest, NoLayerDrawsNothing)
{
    frame.assign(32 * 21, 3);
    GraphBitmap target{frame.data(), 32, 21, 1};
    Term_Draw(&target);
    Term_Draw(nullptr);
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 3), 32 * 21);
}

TEST_F(TermDrawTest, LinesInTheirColoursWithTheCursorBelow)
{
    TermRect area{0, 0, 32, 21};
    ASSERT_EQ(Term_OpenLogFile(nullptr, 1, &area), 0);
    EXPECT_EQ(Term_GetRows(), 3);
    Term_Print("(E) -\n");
    EXPECT_EQ(Ink(), (std::vector<std::string>{"rrr.........", "............", "............",
                                               "www.........", "............", "............"}));
    // More lines than rows: the newest fill the console, the cursor takes the last row.
    Term_Print("(D) --\n");
    Term_Print("---\n");
    Term_Print("----\n");
    EXPECT_EQ(Ink(), (std::vector<std::string>{"www.www.www.", "............", "www.www.www.",
                                               "............", "............", "www........."}));
    // An open line carries the cursor on its own row.
    Term_Print("(S) -");
    EXPECT_EQ(Ink(), (std::vector<std::string>{"www.........", "....www.....", "............",
                                               "............", "............", "............"}));
}

TEST_F(TermDrawTest, OpaqueConsoleHidesThePicture)
{
    TermRect area{0, 0, 32, 21};
    ASSERT_EQ(Term_OpenLogFile(nullptr, 1, &area), 0);
    Term_Print("(D) -\n");
    DebugFlags |= 0x40000;
    std::vector<std::string> f = Frame();
    EXPECT_EQ(f[0], "000000000000");
    EXPECT_EQ(f[2], "ggg000000000");
    // Hidden again, the layer stays until it is freed; freed, nothing more is drawn.
    Term_FreeLayers();
    f = Frame();
    EXPECT_EQ(f[2], "............");
}

TEST_F(TermDrawTest, AreaBeyondTheDisplayIsCut)
{
    TermRect area{-4, -4, 4000, 4000};
    ASSERT_EQ(Term_OpenLogFile(nullptr, 1, &area), 0);
    EXPECT_EQ(Term_GetRows(), 3);
    Term_Print("(E) ----------\n");
    std::vector<std::string> f = Frame();
    EXPECT_EQ(f[2], "rrr.rrr.rrr.");
}
} // namespace
