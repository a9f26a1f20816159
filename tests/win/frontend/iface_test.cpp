// The menu layer's rules that need no display: the graph walker's steps, hot-spot hits and the
// directional search on the main menu's tables, hot-spot texts (labels, message numbers, a text
// that names itself), the file menu's short cases and the settings rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_modules.h"
#include "test_services.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/list.h"
#include "util/src/memory.h"
#include "util/src/res.h"
#include "util/src/text.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"
#include "util/src/shellstate.h"

namespace
{
// A graph of four nodes whose functions answer from a script and record the visits.
std::vector<int32_t> g_script;
size_t g_at = 0;
std::string g_visits;
int32_t Answer(char name)
{
    g_visits += name;
    return g_at < g_script.size() ? g_script[g_at++] : -3;
}
int32_t NodeA()
{
    return Answer('A');
}
int32_t NodeB()
{
    return Answer('B');
}
int32_t NodeC()
{
    return Answer('C');
}
int32_t NodeD()
{
    return Answer('D');
}
// A: next B, D; B (passes on): next C; C: next end; D: next end.
const MenuNode kC{NodeC, {IFACE_END}};
const MenuNode kD{NodeD, {IFACE_END}};
const MenuNode kB{NodeB, {{&kC, false}}};
const MenuNode kA{NodeA, {{&kB, false}, {&kD, false}}};

TEST(IFaceGraph, StepsFollowTheResults)
{
    struct Case
    {
        std::vector<int32_t> answers;
        const char* visits;
        int result;
    };
    const Case cases[] = {
        {{0, -2, 0}, "ABC", 1},            // forward, B passes on, C ends with success
        {{1, 0}, "AD", 1},                 // A's second choice
        {{-1}, "A", 0},                    // back from the root: nothing set up
        {{0, -2, -1, -2, -1}, "ABCBA", 0}, // back from C: B passes the backing out on to A
        {{0, -2, -1, -2, 1, 0}, "ABCBAD", 1},
        {{0, -3}, "AB", 0}, // leave the menu
        {{0, -2, -3}, "ABC", 0},
        {{7}, "A", 0}, // a result with no next entry
    };
    for (const Case& c : cases)
    {
        g_script = c.answers;
        g_at = 0;
        g_visits.clear();
        EXPECT_EQ(IFace_RunGraph(&kA), c.result) << c.visits;
        EXPECT_EQ(g_visits, c.visits);
    }
}

// The main screen's rectangles, corners inclusive; where they overlap the first one wins, and
// the labels (title and window title) are never hit.
TEST(IFaceHotSpots, HitsAtTheMainScreensRectangles)
{
    MenuHotSpot* spots = iface_mainScreen.hotSpots;
    int count = 0;
    while (spots[count].szName) ++count;
    ASSERT_EQ(count, 8);
    spots[6].flag = spots[7].flag = 0; // labels, as drawing marks them
    struct Case
    {
        int32_t x, y;
        int hit;
    };
    const Case cases[] = {
        {4, 147, 0},    {394, 247, 0}, {200, 230, 0}, // 0 over 1 where they overlap
        {200, 248, 1},  {398, 328, 1}, {200, 320, 1}, // 1 over 2
        {200, 329, 2},  {395, 401, 2}, {396, 401, -1}, {10, 408, 3},  {115, 446, 3},
        {116, 430, -1}, {135, 408, 4}, {290, 446, 4},  {310, 408, 5}, {390, 446, 5},
        {391, 446, -1}, {100, 60, -1}, {100, 470, -1}, {3, 200, -1},  {0, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(iface_HitTest(spots, count, c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST(IFaceHotSpots, DirectionalSearchOnTheDifficultyScreen)
{
    MenuHotSpot* spots = iface_difficultyScreen.hotSpots;
    int count = 0;
    while (spots[count].szName) ++count;
    ASSERT_EQ(count, 5);
    spots[4].flag = 0;
    struct Case
    {
        int from;
        int32_t x, y;
        int direction;
        int found;
    };
    const Case cases[] = {
        {0, 0, 0, 4, 1},      // Easy, down: Medium
        {1, 0, 0, 4, 2},      // Medium, down: Hard
        {2, 0, 0, 4, 3},      // Hard, down: Back (right and below)
        {3, 0, 0, 1, 2},      // Back, up: Hard
        {0, 0, 0, 1, -1},     // nothing above Easy
        {-1, 415, 480, 1, 2}, // the wrap: from the bottom edge under Easy, up: the nearest
        {-1, 0, 0, 4, 0},     // nothing highlighted: from the top-left corner, down
        {1, 0, 0, 2, 3},      // Medium, right: Back (the only one more than 20 to the right)
        {1, 0, 0, 8, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(iface_FindDirection(spots, count, c.from, c.x, c.y, c.direction), c.found)
            << c.from << " " << c.direction;
}

class IFaceTextTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(1024);
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Memory), TEST_MODULE(List)}));
        ASSERT_EQ(Info_SysInitialize(ts, nullptr), 0);
        for (const char* line : {"6030 0: \"Quit?\"", "6031 0: \"~&6030\"", "6050 0: \"&6051\"",
                                 "6051 0: \"&6050\"", "6040 0: \"Paused\""})
            ASSERT_EQ(Info_AddTableLine(line), INFO_LINE_KEPT) << line;
    }
    TestServices ts;
};

TEST_F(IFaceTextTest, LabelsNumbersAndTextsThatNameThemselves)
{
    struct Case
    {
        const char* name;
        const char* shown;
        int selectable;
    };
    const Case cases[] = {
        {"&6030", "Quit?", 1},   {"~&6030", "Quit?", 0},
        {"~~Plain", "Plain", 0}, {"&6031", "Quit?", 0}, // a message that is a label of another
        {"&6050", "&6050", 1}, // two messages naming each other: the walk stops
        {"&6040", "Paused", 1},  {"50% off", "50% off", 1}, // a percent sign is a character
        {"&4321", "", 1},                                   // an unknown number shows nothing
        {"Text", "Text", 1},     {"", "", 1},
    };
    for (const Case& c : cases)
    {
        char buffer[120];
        int selectable = -1;
        EXPECT_STREQ(iface_HotSpotText(c.name, buffer, sizeof(buffer), &selectable), c.shown)
            << c.name;
        EXPECT_EQ(selectable, c.selectable) << c.name;
    }
}

TEST(IFaceFileMenu, NoNameOrOneNameNeedsNoScreen)
{
    char none[1][8] = {};
    char* empty[] = {nullptr};
    char* one[] = {none[0], nullptr};
    EXPECT_EQ(iface_RunFileMenu(&iface_recipeScreen, empty), -1);
    EXPECT_EQ(iface_RunFileMenu(&iface_recipeScreen, nullptr), -1);
    EXPECT_EQ(iface_RunFileMenu(&iface_recipeScreen, one), 0);
}

TEST(IFaceSettings, SavedGameCountAndStartOptions)
{
    for (auto [in, out] : {std::pair{0, 9}, {10, 18}, {27, 27}, {-4, 9}, {9, 9}, {19, 27}})
        EXPECT_EQ(IFace_RoundSavedGameCount(in), out) << in;
    struct Case
    {
        const char* text;
        int32_t flags[7];
    };
    const Case cases[] = {
        {"  x", {0, 0, 1, 0, 0, 0, 0}},   {"abcdefghi", {0, 1, 1, 1, 1, 1, 1}},
        {"     ", {0, 0, 0, 0, 0, 0, 0}}, {"y", {0, 0, 0, 0, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        int32_t flags[7] = {9, 9, 9, 9, 9, 9, 9};
        IFace_ParseStartOptions(c.text, flags);
        EXPECT_EQ(std::vector<int32_t>(flags, flags + 7),
                  std::vector<int32_t>(c.flags, c.flags + 7))
            << c.text;
    }
}

TEST(IFaceSettings, PaletteBlendExtrapolatesAndClamps)
{
    const uint32_t from[2] = {0x00102030, 0x00FFFFFF}, to[2] = {0x00203040, 0x00000000};
    uint32_t out[2];
    IFace_BlendPalette(from, to, out, 0, 1, 50);
    EXPECT_EQ(out[0], 0x00182838u);
    EXPECT_EQ(out[1], 0x00808080u);
    IFace_BlendPalette(from, to, out, 0, 1, 150);
    EXPECT_EQ(out[0], 0x00283848u);
    EXPECT_EQ(out[1], 0x00000000u); // clamped at 0
}

// Popups and screens run only while the module is started; a graph then sets nothing up.
TEST(IFacePopup, NothingRunsBeforeStartUp)
{
    const char* const list[] = {"&6030", "&6031", "&6032", nullptr};
    EXPECT_EQ(IFace_PopupMenu(list), -1);
    EXPECT_EQ(IFace_QuitPopup(), -1);
    EXPECT_EQ(IFace_RunMainMenu(), 0);
    EXPECT_EQ(iface_RunScreen(&iface_mainScreen), -1);
}

// Popups over no display: the keys come in through the message pump of the links, and a popup
// asked for inside one (as a network message handled in its background service would) is
// refused with the answer Esc gives, never with the first item.
std::vector<uint32_t> g_keys; // set-1 codes fed one per pump
size_t g_key = 0;
std::vector<int> g_nested; // what nested popups answered

class IFacePopupTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(2048);
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Memory), TEST_MODULE(List), TEST_MODULE(Res),
                                      TEST_MODULE(Kbd), TEST_MODULE(Graph), TEST_MODULE(Text)}));
        ASSERT_EQ(Info_SysInitialize(ts, nullptr), 0);
        for (const char* line : {"6030 0: \"Quit?\"", "6031 0: \"Yes\"", "6032 0: \"No\""})
            ASSERT_EQ(Info_AddTableLine(line), INFO_LINE_KEPT);
        Shell_GetLinks()->ProcessMessages = []()
        {
            if (g_key < g_keys.size())
            {
                Kbd_ProcessScanCode(g_keys[g_key], 0);
                Kbd_ProcessScanCode(g_keys[g_key] | 0x80, 0);
                ++g_key;
            }
            else
                Kbd_ProcessScanCode(0x01, 0); // Esc once the script is done
        };
        Shell_GetLinks()->ModalService = []()
        {
            const char* const inner[] = {"&6030", "&6031", "&6032", nullptr};
            g_nested.push_back(IFace_PopupMenu(inner));
        };
        ASSERT_EQ(IFace_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(IFace_SysStartup(), 0) << ts.AllLog();
    }
    void TearDown() override { IFace_SysShutdown(); }
    int Run(std::vector<uint32_t> keys)
    {
        g_keys = std::move(keys);
        g_key = 0;
        const char* const list[] = {"&6030", "&6031", "|&6032", nullptr};
        return IFace_PopupMenu(list);
    }
    TestServices ts;
};

TEST_F(IFacePopupTest, AnswersByKeysAndRefusesANestedPopup)
{
    struct Case
    {
        std::vector<uint32_t> keys;
        int answer;
    };
    const Case cases[] = {
        {{0x1C}, 0},              // Enter on the first item
        {{0x50, 0x1C}, 1},        // Down, Enter
        {{0x50, 0x50, 0x1C}, 0},  // Down past the last comes the first
        {{0x48, 0x1C}, 1},        // Up before the first comes the last
        {{0x0F, 0x1C}, 1},        // Tab
        {{0x01}, -1},             // Esc
        {{0x1E, 0x30, 0x01}, -1}, // other keys do nothing
    };
    for (const Case& c : cases)
    {
        g_nested.clear();
        EXPECT_EQ(Run(c.keys), c.answer);
        ASSERT_FALSE(g_nested.empty());
        for (int nested : g_nested) EXPECT_EQ(nested, -1);
        EXPECT_EQ(IFace_PopupOpen(), 0);
    }
}

TEST_F(IFacePopupTest, TheQuitPopupQuitsOnlyOnItsFirstItem)
{
    LoopFlags = 0;
    g_keys = {0x50, 0x1C};
    g_key = 0;
    EXPECT_EQ(IFace_QuitPopup(), -1);
    EXPECT_EQ(LoopFlags & LOOP_QUIT, 0u);
    g_keys = {0x01};
    g_key = 0;
    EXPECT_EQ(IFace_QuitPopup(), -1);
    EXPECT_EQ(LoopFlags & LOOP_QUIT, 0u);
    g_keys = {0x1C};
    g_key = 0;
    EXPECT_EQ(IFace_QuitPopup(), 0);
    EXPECT_EQ(LoopFlags & LOOP_QUIT, LOOP_QUIT);
}
} // namespace
