// The HUD's panel tree and the status panel on the fake clock: slides and their timing, marking
// and drawing, the hearts, the death heart, the gauges, the item icons after a pickup and the
// figures after damage, the layout over the view box sizes and the module's lifecycle.
#include <gtest/gtest.h>

#include <cmath>

#include "screen_fixture.h"
#include "tools/mkdemo/demo_hud.h"
#include "test_save_stream.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/player_damage.h"
#include "win/src/shell/mainframe.h"

namespace
{
using screentest::ScreenEnv;

class ScreenPanelTest : public ScreenEnv
{
};

ResHandle Costume(const char* name)
{
    return Res_Alloc(WAX_TYPE, name);
}

TEST_F(ScreenPanelTest, OpeningAndClosingTakeTheirTimeOnTheClockAndStopThere)
{
    Open();
    ScreenPanel* p = screen_NewPanel(nullptr, 0, 0, 0, 0);
    ASSERT_NE(p, nullptr);
    screen_OpenPanel(p, 500);
    uint32_t now = ts->Now();
    // The clock frozen: nothing moves however often the panel is updated.
    for (int i = 0; i < 5; ++i) screen_UpdatePanel(p, SCREEN_ONE, now);
    EXPECT_EQ(p->value, 1);
    screen_UpdatePanel(p, SCREEN_ONE, now + 499);
    EXPECT_LT(p->value, SCREEN_ONE);
    EXPECT_NE(p->rate, 0);
    screen_UpdatePanel(p, SCREEN_ONE, now + 501);
    EXPECT_EQ(p->value, SCREEN_ONE);
    EXPECT_EQ(p->rate, 0);
    EXPECT_TRUE(screen_IsRaised(p));

    // Closing runs at one unit per duration whatever the minimum: -5.0 takes six durations.
    p->minimum = -5 * SCREEN_ONE;
    now += 501;
    screen_ClosePanel(p, 150);
    screen_UpdatePanel(p, SCREEN_ONE, now + 890);
    EXPECT_FALSE(screen_IsLowered(p));
    screen_UpdatePanel(p, SCREEN_ONE, now + 910);
    EXPECT_TRUE(screen_IsLowered(p));
    EXPECT_EQ(p->rate, 0);

    // A long gap (a paused game) cannot wrap the value round.
    screen_StartRate(p, 436);
    screen_UpdatePanel(p, SCREEN_ONE, now + 910 + 0x7FFFFFF0u);
    EXPECT_TRUE(screen_IsRaised(p));
    screen_FreePanel(p);
}

TEST_F(ScreenPanelTest, AChildShowsItsParentsOpennessAndIsDrawnThatMuchLower)
{
    Open();
    const uint32_t before = screen_PanelsInUse();
    ScreenPanel* group = screen_NewPanel(nullptr, 0, 0, SCREEN_PANEL_CLEAR, 0);
    ScreenPanel* child = screen_NewPanel(group, Costume("intheart.nwx"), 1, 0, 0);
    ScreenPanel* other = screen_NewPanel(group, Costume("intheart.nwx"), 0, 0, 0);
    ASSERT_TRUE(group && child && other);
    EXPECT_EQ(group->firstChild, child);
    EXPECT_EQ(child->nextSibling, other);
    child->x = 100;
    child->y = 40;
    group->value = SCREEN_ONE / 2;
    screen_SnapRaised(child);
    screen_SnapRaised(other);
    screen_UpdatePanel(group, SCREEN_ONE, ts->Now());
    EXPECT_EQ(child->shown, SCREEN_ONE / 2);

    // Drawn half its height lower: the same picture drawn whole at that place.
    GraphBitmap* drawn = Bitmap();
    GraphBitmap* expected = Bitmap();
    const GraphRect clip{0, 0, 640, 480};
    screen_InvalidatePanel(group);
    EXPECT_NE(screen_DrawPanel(drawn, &clip, nullptr, group), 0);
    child->y += child->height / 2;
    child->shown = SCREEN_ONE;
    screen_InvalidatePanel(child);
    other->redraw = 0;
    EXPECT_NE(screen_DrawPanel(expected, &clip, nullptr, child), 0);
    long same = 0, ink = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 60; x < 140; ++x)
        {
            ink += At(expected, x, y) != 0;
            same += At(expected, x, y) != 0 && At(expected, x, y) == At(drawn, x, y);
        }
    EXPECT_GT(ink, 20);
    EXPECT_EQ(same, ink);

    // Marking a child redraws the group and all its children for two frames, and no more.
    screen_MarkPanel(child);
    int frames = 0;
    while (screen_DrawPanel(drawn, &clip, nullptr, group) && frames < 10) ++frames;
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(group->redraw, 0);
    EXPECT_EQ(other->redraw, 0);

    // Freeing the group frees its children and gives their costumes back.
    screen_FreePanel(group);
    EXPECT_EQ(screen_PanelsInUse(), before);
}

// The hearts shown for a health: full ones (chor 1), the edge heart (chor 0, open) and the rest
// closed to half.
TEST_F(ScreenPanelTest, TheHeartsFollowTheHealth)
{
    Open();
    struct Case
    {
        float health;
        int full; // hearts 0..full-1 show chor 1
        int edge; // this one shows chor 0 and is open (ties round to even)
    } cases[] = {{10.0f, 9, 9}, {7.0f, 6, 6}, {7.3f, 7, 7},
                 {0.4f, 0, 0},  {4.5f, 4, 4}, {5.5f, 6, 6}};
    for (const Case& c : cases)
    {
        record->health = c.health;
        Run(300);
        for (int i = 0; i < SCREEN_HEARTS; ++i)
        {
            ScreenPanel* h = Panel().hearts[i];
            ASSERT_NE(h, nullptr);
            const bool full = i < c.full;
            EXPECT_EQ(Wax_GetChor(h->instance), full ? 1 : 0) << c.health << " heart " << i;
            if (full || i == c.edge)
                EXPECT_TRUE(screen_IsRaised(h)) << c.health << " heart " << i;
            else
                EXPECT_EQ(h->value, SCREEN_ONE / 2) << c.health << " heart " << i;
        }
    }
}

TEST_F(ScreenPanelTest, DeathOpensTheLargeHeartAndRevivalClosesItAgain)
{
    Open();
    Run(300);
    ScreenPanel* big = Panel().bigHeart;
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(screen_IsLowered(big));
    EXPECT_TRUE(screen_IsRaised(Panel().heartGroup));
    record->health = 0.0f;
    Run(300);
    EXPECT_TRUE(screen_IsRaised(big));
    EXPECT_TRUE(screen_IsLowered(Panel().heartGroup));
    record->health = 4.0f;
    Run(300);
    EXPECT_TRUE(screen_IsLowered(big));
    EXPECT_TRUE(screen_IsRaised(Panel().heartGroup));
}

// Damage and a pickup change what the panel shows, read from its drawn state.
TEST_F(ScreenPanelTest, DamageLowersTheHeartsAndAPickupShowsTheItemsIcon)
{
    Open();
    record->health = 10.0f;
    Run(300);
    EXPECT_EQ(Panel().heartGroup->shownValue, 9);
    Player_Damage(record, 3.0f, 1);
    Run(300);
    EXPECT_EQ(Panel().heartGroup->shownValue, int(std::nearbyint(record->health)) - 1)
        << record->health;
    EXPECT_LT(Panel().heartGroup->shownValue, 9);

    EXPECT_EQ(Panel().itemGroup, nullptr);
    const int slot = Player_PickupItem(record, "ikey", 0);
    ASSERT_GT(slot, 0);
    record->currentItem = slot;
    Frame(10);
    ASSERT_NE(Panel().itemGroup, nullptr);
    ASSERT_NE(Panel().itemIcon, nullptr);
    EXPECT_EQ(Panel().itemIcon->x, 435);
    Run(600);
    EXPECT_TRUE(screen_IsRaised(Panel().itemGroup));
    // The icon is drawn into the strip: gold pixels where the key's icon stands.
    GraphBitmap* frame = Bitmap();
    const GraphRect screen{0, 0, 640, 480};
    Screen_Invalidate();
    Screen_DrawCrosshair(&view, frame, &screen, &screen);
    int gold = 0;
    for (int y = Panel().stripScreenRect.y; y < 440; ++y)
        for (int x = 420; x < 450; ++x) gold += At(frame, x, y) >= 192 && At(frame, x, y) <= 207;
    EXPECT_GT(gold, 10);

    // Dropped again: the group lowers and goes.
    record->currentItem = 0;
    Run(700);
    EXPECT_TRUE(Panel().itemGroup == nullptr || screen_IsLowered(Panel().itemGroup));
}

// The fuel icon shows while the lamp is lit and the armour icon while there is armour, each
// opened in proportion to its count: fuel 50 of 100 opens to 0.75; none lowers and frees it.
TEST_F(ScreenPanelTest, TheFuelAndArmourIconsOpenByTheirCounts)
{
    Open();
    Item("ifuel.itm", "NAME IFUEL\nFUNC Inv_GenericObject\nANIM ikey.nwx\n",
         "STR ITEM_CLASS FUEL\nINT MAX_COUNT 100\nINT COUNT 50\n");
    Item("iarmr.itm", "NAME IARMR\nFUNC Inv_GenericObject\nANIM ikey.nwx\n",
         "STR ITEM_CLASS ARMR\nINT MAX_COUNT 0\nINT COUNT 3\n");
    const int fuel = Player_PickupItem(record, "ifuel", 0);
    ASSERT_GT(fuel, 0);
    Player_SetItemCount(record, fuel, 50);
    Run(1000);
    EXPECT_EQ(Panel().fuelGroup, nullptr); // the lamp is out
    record->stateFlags |= PLAYER_LAMP_LIT;
    Run(1000);
    ASSERT_NE(Panel().fuelGroup, nullptr);
    EXPECT_EQ(Panel().fuelGroup->maximum, SCREEN_ONE * 3 / 4);
    EXPECT_EQ(Panel().fuelGroup->value, SCREEN_ONE * 3 / 4);
    EXPECT_EQ(Panel().fuelIcon->x, 400);
    Player_SetItemCount(record, fuel, 100);
    Run(500);
    EXPECT_EQ(Panel().fuelGroup->value, SCREEN_ONE);
    record->stateFlags &= ~PLAYER_LAMP_LIT;
    Run(1000);
    EXPECT_EQ(Panel().fuelGroup, nullptr);

    // A MAX_COUNT of 0 counts as 1: any armour opens the icon fully.
    const int armour = Player_PickupItem(record, "iarmr", 0);
    ASSERT_GT(armour, 0);
    Player_SetItemCount(record, armour, 3);
    Run(1000);
    ASSERT_NE(Panel().armourGroup, nullptr);
    EXPECT_EQ(Panel().armourGroup->maximum, SCREEN_ONE);
    EXPECT_EQ(Panel().armourIcon->x, 470);
}

// The gauges: the steadiness while the player breathes, the air left while under water; the
// bar's width never below 1, and a limit of zero or less never divides.
TEST_F(ScreenPanelTest, TheGaugesShowSteadinessOrAirLeft)
{
    Open();
    const int32_t G = Panel().gaugeRect.width;
    ASSERT_GT(G, 0);
    struct Case
    {
        float stamina, underwater, limit;
        bool air;
        int32_t width;
    } cases[] = {
        {100.0f, 0.0f, 30.0f, false, (G * 85 / 100) + G * 15 / 100},
        {0.0f, 0.0f, 30.0f, false, std::max(1, G * 15 / 100)},
        {50.0f, 15.0f, 30.0f, true, (G * 85 / 100) * 50 / 100 + G * 15 / 100},
        {50.0f, 40.0f, 30.0f, true, std::max(1, G * 15 / 100)},
        {50.0f, 5.0f, 0.0f, true, std::max(1, G * 15 / 100)},
        {50.0f, 5.0f, -3.0f, true, std::max(1, G * 15 / 100)},
    };
    for (const Case& c : cases)
    {
        record->stamina = c.stamina;
        record->underwaterTime = c.underwater;
        record->drownTime = c.limit;
        Frame(10);
        ScreenPanel* shown = c.air ? Panel().gauge2 : Panel().gauge1;
        ScreenPanel* hidden = c.air ? Panel().gauge1 : Panel().gauge2;
        EXPECT_TRUE(screen_IsRaised(shown)) << c.stamina << " " << c.underwater;
        EXPECT_TRUE(screen_IsLowered(hidden));
        EXPECT_EQ(shown->clip.width, c.width) << c.stamina << " " << c.underwater << " " << c.limit;
    }
    // Dead, the gauges stay as they were.
    record->stateFlags |= PLAYER_DEAD;
    record->underwaterTime = 0.0f;
    record->stamina = 100.0f;
    Frame(10);
    EXPECT_TRUE(screen_IsRaised(Panel().gauge2));
    record->stateFlags &= ~PLAYER_DEAD;
}

// The panel's mode follows the view box: sizes 1-14 show it raised and draw it, 15 half (the
// background not drawn, the strip one panel height lower) and 16 hides both.
TEST_F(ScreenPanelTest, TheViewBoxSizesShowOrHideThePanel)
{
    Open();
    const GraphRect screen{0, 0, 640, 480};
    for (int32_t size = 1; size < MAIN_VIEWBOX_ENTRIES; ++size)
    {
        const ViewBoxEntry& e = ViewBoxTable[size];
        if (!(e.width > 0.0f)) continue;
        Screen_SetStatusMode(e.statusMode);
        Screen_Invalidate();
        Run(200);
        const GraphRect viewRect{
            int32_t(std::lround(640 * e.left)), int32_t(std::lround(480 * e.top)),
            int32_t(std::lround(640 * e.width)), int32_t(std::lround(480 * e.height))};
        GraphBitmap* frame = Bitmap(0xEE);
        Screen_DrawCrosshair(&view, frame, &screen, &viewRect);
        long panel = 0, hearts = 0;
        for (int y = 441; y < 480; ++y)
            for (int x = 0; x < 640; ++x) panel += At(frame, x, y) == demohud::kPlate;
        for (int y = 0; y < 480; ++y)
            for (int x = 480; x < 620; ++x) hearts += At(frame, x, y) == demohud::kHeartFull;
        const int mode = e.statusMode;
        EXPECT_EQ(Screen_SetStatusMode(mode), mode) << size;
        if (mode == 2)
        {
            EXPECT_GT(panel, 640 * 30) << size;
            EXPECT_GT(hearts, 50) << size;
        }
        else
        {
            EXPECT_EQ(panel, 0) << size;
        }
        if (mode == 0)
        {
            EXPECT_EQ(hearts, 0) << size;
        }
        if (mode == 1)
        {
            // The strip lies in the band the background would cover.
            long low = 0;
            for (int y = 441; y < 480; ++y)
                for (int x = 480; x < 620; ++x) low += At(frame, x, y) == demohud::kHeartFull;
            EXPECT_GT(low, 50) << size;
        }
    }
}

// Below 512 pixels the small panel costume is used at twice the screen scale; the widgets keep
// the screen scale.
TEST_F(ScreenPanelTest, ASmallDisplayUsesTheSmallPanelAtTwiceTheScale)
{
    Open(320, 240);
    EXPECT_EQ(Panel().small, 1);
    EXPECT_EQ(Panel().screenScaleX, SCREEN_ONE / 2);
    EXPECT_EQ(Panel().panelScaleX, SCREEN_ONE);
    ASSERT_NE(Panel().background, nullptr);
    char name[32] = "";
    Res_GetName(Panel().background->costume, name, sizeof(name));
    EXPECT_STRCASEEQ(name, "interflr.nwx");
    EXPECT_EQ(Panel().background->width, 320);
    EXPECT_EQ(Panel().background->height, 240 - int(std::lround(240 * 0.9166667f)) + 1);
    EXPECT_EQ(Panel().hearts[0]->width, 18); // the 36-pixel heart cell at half size
}

TEST_F(ScreenPanelTest, TheLifecycleLogsAndRefusesMisuse)
{
    ModuleDesc desc{};
    EXPECT_EQ(Screen_SysInitialize(ts, &desc), 1);
    EXPECT_NE(ts.Log(LogChannel::Error).find("Attempt to reinitialize Screen system"),
              std::string::npos);
    EXPECT_EQ(Screen_SysStartup(), 1);
    EXPECT_NE(ts.Log(LogChannel::Error).find("Attempt to restart Screen system"),
              std::string::npos);
    EXPECT_EQ(Screen_SysClose(), 1);
    Open();
    EXPECT_EQ(Screen_SysOpen(), 1);
    EXPECT_NE(ts.Log(LogChannel::Status).find("Open: Screen System (FAIL)\n"), std::string::npos);

    // The saved block is empty and only that block is taken back.
    TestSaveStream::Clear();
    EXPECT_EQ(Screen_SysSave(TestSaveStream::Write), 0);
    EXPECT_EQ(TestSaveStream::Bytes().size(), 12u);
    TestSaveStream::Rewind();
    EXPECT_EQ(Screen_SysRestore(TestSaveStream::Read), 0);
    TestSaveStream::Bytes()[0] = 'I';
    TestSaveStream::Rewind();
    EXPECT_EQ(Screen_SysRestore(TestSaveStream::Read), 1);
}
} // namespace
