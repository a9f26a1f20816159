// The HUD's overlays: the border's tiling and its pieces around the view, the star and rank
// badges, the crosshair, the inventory selector (opening, browsing, closing by itself, the
// count, an item whose costume cannot show) and the 3D card's panel layout.
#include <gtest/gtest.h>

#include <cstring>

#include "eng/src/db/etexture.h"
#include "screen_fixture.h"
#include "tools/mkdemo/demo_hud.h"
#include "util/src/task.h"
#include "win/src/content/wax.h"
#include "win/src/gameplay/player_damage.h"

namespace
{
using screentest::ScreenEnv;

class ScreenHudTest : public ScreenEnv
{
  protected:
    void TearDown() override
    {
        Screen_SetBorder(0);
        for (MHANDLE h : handles) ts->HandleFree(h);
        ScreenEnv::TearDown();
    }
    // A texture record of `w` x `h` texels, column by column, the picture's bottom row first;
    // the block holds exactly the texels, so a read past them is caught.
    ResHandle Texture(int32_t w, int32_t h, uint8_t (*picture)(int x, int y))
    {
        MHANDLE pixels = ts->HandleAlloc(uint32_t(w * h));
        auto* p = static_cast<uint8_t*>(ts->HandleLock(pixels));
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) p[x * h + (h - 1 - y)] = picture(x, y);
        ts->HandleUnlock(pixels);
        MHANDLE record = ts->HandleAlloc(sizeof(::Texture));
        auto* t = static_cast<::Texture*>(ts->HandleLock(record));
        *t = ::Texture{};
        t->pixels = pixels;
        t->width = w;
        t->height = h;
        t->bytesPerPixel = 1;
        t->size = w * h;
        ts->HandleUnlock(record);
        handles.push_back(pixels);
        handles.push_back(record);
        return reinterpret_cast<ResHandle>(record);
    }
    static uint8_t Plain(int, int) { return 7; }
    // Pixels of `b` inside `r` equal to `v`.
    static long Count(const GraphBitmap* b, GraphRect r, uint8_t lo, uint8_t hi)
    {
        long n = 0;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) n += At(b, x, y) >= lo && At(b, x, y) <= hi;
        return n;
    }
    void Draw(GraphBitmap* frame, const GraphRect* viewRect = nullptr)
    {
        const GraphRect screen{0, 0, 640, 480};
        Screen_DrawCrosshair(&view, frame, &screen, viewRect ? viewRect : &screen);
    }
    void DrawSelector(GraphBitmap* frame, const GraphRect* viewRect = nullptr)
    {
        const GraphRect screen{0, 0, 640, 480};
        Screen_DrawInventory(&view, frame, &screen, viewRect ? viewRect : &screen);
    }
    std::vector<MHANDLE> handles;
};

// The picture is tiled upright from the bitmap's corner, whatever its sides; a picture of
// height 4 or less, or none, fills with colour 0; the rectangle is cut to the bitmap.
TEST_F(ScreenHudTest, TheBorderPictureIsTiledUprightAndNeverReadPastItsEnd)
{
    Open();
    auto picture = [](int x, int y) { return uint8_t(10 + x * 16 + y); };
    const ResHandle odd = Texture(6, 10, picture);
    GraphBitmap* b = Bitmap(0xEE);
    const GraphRect rect{3, 5, 50, 37};
    Screen_TileBorder(b, &rect, odd);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
        {
            const bool inside = x >= 3 && x < 53 && y >= 5 && y < 42;
            ASSERT_EQ(At(b, x, y), inside ? picture(x % 6, y % 10) : 0xEE) << x << "," << y;
        }
    const GraphRect beyond{600, 470, 200, 200};
    Screen_TileBorder(b, &beyond, odd); // cut at the bitmap's edge, nothing written past it
    EXPECT_EQ(At(b, 639, 479), picture(639 % 6, 479 % 10));
    const ResHandle flat = Texture(8, 4, Plain);
    const GraphRect small{0, 100, 20, 20};
    Screen_TileBorder(b, &small, flat);
    EXPECT_EQ(Count(b, small, 0, 0), 400);
    Screen_TileBorder(b, &rect, 0);
    EXPECT_EQ(Count(b, rect, 0, 0), 50 * 37);
}

// The border is repainted only outside the view, and stops at the top of a raised panel.
TEST_F(ScreenHudTest, TheBorderPiecesLieAroundTheView)
{
    Open();
    Screen_SetBorder(Texture(8, 8, Plain));
    const GraphRect area{0, 0, 640, 480}, viewRect{80, 60, 480, 360};
    struct Case
    {
        int32_t mode;
        std::vector<GraphRect> pieces;
    } cases[] = {
        {0, {{0, 0, 640, 60}, {0, 420, 640, 60}, {0, 60, 80, 360}, {560, 60, 80, 360}}},
        {2, {{0, 0, 640, 60}, {0, 420, 640, 21}, {0, 60, 80, 360}, {560, 60, 80, 360}}},
    };
    for (const Case& c : cases)
    {
        Screen_SetStatusMode(c.mode);
        Panel().background->height = 40; // its top at 440
        GraphBitmap* b = Bitmap(0xEE);
        Screen_DrawBorder(b, &area, &viewRect);
        long expected = 0;
        for (const GraphRect& r : c.pieces)
        {
            EXPECT_EQ(Count(b, r, 7, 7), long(r.width) * r.height) << c.mode;
            expected += long(r.width) * r.height;
        }
        EXPECT_EQ(Count(b, area, 7, 7), expected) << c.mode;
    }
    // While the full-screen map is up nothing is repainted.
    GameFlags |= 0x4;
    GraphBitmap* b = Bitmap(0xEE);
    Screen_DrawBorder(b, &area, &viewRect);
    EXPECT_EQ(Count(b, area, 7, 7), 0);
}

// The star badge shows while the star runs; when it ends its place gets the border back on the
// next two software frames.
TEST_F(ScreenHudTest, TheStarBadgeShowsWhileTheStarRunsAndItsPlaceIsRepaintedAfter)
{
    Open();
    Screen_SetBorder(Texture(8, 8, Plain));
    Screen_SetStatusMode(2);
    const GraphRect viewRect{0, 0, 640, 440};
    const GraphRect badge{578, 80, 24, 24};
    record->star = record->starBlink = 1;
    GraphBitmap* frame = Bitmap(0xEE);
    Draw(frame, &viewRect);
    EXPECT_GT(Count(frame, badge, 192, 207), 100); // the gold star
    EXPECT_EQ(Screen_GetBadgeRepaint(), 2);
    record->star = record->starBlink = 0;
    GraphBitmap* after = Bitmap(0xEE);
    Draw(after, &viewRect);
    EXPECT_EQ(Count(after, badge, 192, 207), 0);
    EXPECT_EQ(Screen_GetBadgeRepaint(), 1);
    Draw(after, &viewRect);
    EXPECT_EQ(Screen_GetBadgeRepaint(), 0);
    // The view covers the badge's place here, so the repaint touched only what lies outside it.
    EXPECT_EQ(Count(after, GraphRect{545, 0, 90, 80}, 7, 7), 0);
}

// A star picked up shows its badge for 30 s; then the badge blinks as the power-up runs out
// and goes (frames of 100 ms on the fake clock, the player's tasks run each frame).
TEST_F(ScreenHudTest, TheStarBadgeBlinksAsThePowerUpRunsOut)
{
    Open();
    const GraphRect badge{578, 80, 24, 24};
    Player_StartStarTask();
    std::vector<bool> shown;
    for (int t = 0; t < 40000; t += 100)
    {
        GraphBitmap* frame = Bitmap(0xEE);
        Draw(frame);
        shown.push_back(Count(frame, badge, 192, 207) > 100);
        FreeBitmaps();
        ts.AdvanceTime(100);
        Task_Process();
    }
    for (int i = 0; i < 299; ++i) ASSERT_TRUE(shown[size_t(i)]) << i * 100;
    int changes = 0;
    for (size_t i = 300; i < 360; ++i) changes += shown[i] != shown[i - 1];
    EXPECT_GE(changes, 6);
    for (size_t i = 360; i < shown.size(); ++i) EXPECT_FALSE(shown[i]) << i * 100;
    EXPECT_EQ(record->star, 0);
}

// The rank badge in game type 2, and the crosshair over a weapon that needs ammunition with the
// crosshair option on.
TEST_F(ScreenHudTest, TheRankBadgeAndTheCrosshairShowWhereThePartsSay)
{
    Open();
    Item("tgun.itm", "NAME TGUN\nFUNC Inv_GenericObject\nANIM NULL\n",
         "STR ITEM_CLASS WEAP\nINT MAX_COUNT 1\n");
    const int gun = Player_PickupItem(record, "tgun", 0);
    ASSERT_GT(gun, 0);
    record->currentWeapon = gun;
    const GraphRect cross{310, 230, 20, 20}, rank{40, 90, 40, 40};
    struct Case
    {
        uint32_t gameType;
        int crosshair;
        bool rank, cross;
    } cases[] = {{1, 0, false, false}, {1, 1, false, true}, {2, 0, true, false}};
    for (const Case& c : cases)
    {
        GameType = c.gameType;
        Player_SetCrosshair(c.crosshair);
        GraphBitmap* frame = Bitmap(0xEE);
        Draw(frame);
        EXPECT_EQ(Count(frame, cross, 191, 191) > 5, c.cross) << c.gameType << c.crosshair;
        EXPECT_EQ(Count(frame, rank, 192, 207) > 50, c.rank) << c.gameType << c.crosshair;
    }
    Player_SetCrosshair(0);
}

// The selector opens on the browsed item, closes by itself after five seconds without change,
// stays open while the player browses, and moves off a slot whose item went.
TEST_F(ScreenHudTest, TheSelectorOpensBrowsesAndClosesByItself)
{
    Open();
    Item("ibluekey.itm", "NAME IBLUEKEY\nFUNC Inv_GenericObject\nANIM ikey.nwx\n",
         "STR ITEM_CLASS KEY2\nINT MAX_COUNT 50\nINT COUNT 1\n");
    const int key = Player_PickupItem(record, "ikey", 0);
    const int blue = Player_PickupItem(record, "ibluekey", 0);
    ASSERT_GT(key, 0);
    ASSERT_GT(blue, 0);
    InventorySelector& s = *Screen_GetSelector();
    record->browsing = 1;
    record->browseSlot = key;
    GraphBitmap* frame = Bitmap(0xEE);
    DrawSelector(frame);
    EXPECT_EQ(s.shownSlot, key);
    ASSERT_NE(s.itemInst[2], nullptr);
    EXPECT_EQ(Wax_GetChor(s.itemInst[2]), 2);
    EXPECT_EQ(s.slotRect[2].x, 435);
    EXPECT_EQ(s.slotRect[2].y, Panel().stripScreenRect.y - 30);
    EXPECT_GT(Count(frame, s.area, 192, 207), 100);                        // the key in gold
    EXPECT_TRUE((s.itemInst[0] != nullptr) != (s.itemInst[1] != nullptr)); // the other key

    // Browsing keeps it open past five seconds; left alone it closes.
    for (int i = 0; i < 4; ++i)
    {
        ts.AdvanceTime(2000);
        record->browseSlot = (i % 2) ? key : blue;
        DrawSelector(frame);
        EXPECT_EQ(record->browsing, 1) << i;
    }
    ts.AdvanceTime(4900);
    DrawSelector(frame);
    EXPECT_EQ(record->browsing, 1);

    // Selected (the player's Use while browsing): the key becomes the current item and the
    // status panel shows its icon; browsing again opens on it.
    ASSERT_EQ(record->browseSlot, key);
    record->currentItem = record->browseSlot;
    record->browsing = 0;
    DrawSelector(frame);
    Run(600);
    ASSERT_NE(Panel().itemIcon, nullptr);
    EXPECT_EQ(Panel().itemIcon->costume, Lock(key)->costume);
    Unlock(key);
    EXPECT_TRUE(screen_IsRaised(Panel().itemGroup));
    record->browsing = 1;
    DrawSelector(frame);
    EXPECT_EQ(s.shownSlot, key);
    ts.AdvanceTime(5100);
    DrawSelector(frame);
    EXPECT_EQ(record->browsing, 0);
    EXPECT_EQ(s.itemInst[2], nullptr);
    EXPECT_EQ(s.repaint, 1); // the area gets the border back

    // The browsed item goes: the selector moves to the one left; with none it closes.
    record->browsing = 1;
    record->browseSlot = blue;
    Player_RemoveSlot(record, blue);
    DrawSelector(frame);
    EXPECT_EQ(record->browseSlot, key);
    EXPECT_EQ(s.shownSlot, key);
    Player_RemoveSlot(record, key);
    DrawSelector(frame);
    EXPECT_EQ(record->browsing, 0);
}

// The count shows only above 1, in the "(x%d)" box on background colour 255.
TEST_F(ScreenHudTest, TheSelectorShowsTheCountAboveOne)
{
    Open();
    Item("ibluekey.itm", "NAME IBLUEKEY\nFUNC Inv_GenericObject\nANIM ikey.nwx\n",
         "STR ITEM_CLASS KEY2\nINT MAX_COUNT 50\nINT COUNT 1\n");
    const int slot = Player_PickupItem(record, "ibluekey", 0);
    ASSERT_GT(slot, 0);
    record->browsing = 1;
    record->browseSlot = slot;
    for (int32_t count : {1, 12})
    {
        Player_SetItemCount(record, slot, count);
        GraphBitmap* frame = Bitmap(0xEE);
        DrawSelector(frame);
        const GraphRect& a = Screen_GetSelector()->area;
        const GraphRect band{a.x - 40, a.y + a.height - 16, a.width + 80, 20};
        EXPECT_EQ(Count(frame, band, 255, 255) > 20, count > 1) << count;
    }
}

// An item whose costume lacks the selector's pictures is shown without its icon and logged.
// (An item without any costume is never browsed: the inventory marks it NO_SHOW.)
TEST_F(ScreenHudTest, AnItemWithoutSelectorPicturesIsShownWithoutItsIcon)
{
    Open();
    Item("iplain.itm", "NAME IPLAIN\nFUNC Inv_GenericObject\nANIM gkey.nwx\n",
         "STR ITEM_CLASS THNG\nINT MAX_COUNT 1\n");
    const int slot = Player_PickupItem(record, "iplain", 0);
    ASSERT_GT(slot, 0);
    record->browsing = 1;
    record->browseSlot = slot;
    GraphBitmap* frame = Bitmap(0xEE);
    DrawSelector(frame);
    EXPECT_EQ(Screen_GetSelector()->shownSlot, slot);
    EXPECT_EQ(Screen_GetSelector()->itemInst[2], nullptr);
    EXPECT_EQ(Screen_GetSelector()->laidOut, 0); // laid out by the next item that can show
    EXPECT_EQ(record->browsing, 1);
    EXPECT_NE(ts.Log(LogChannel::Warning).find("<IPLAIN> without its icon (chor 2)"),
              std::string::npos)
        << ts.Log(LogChannel::Warning);
    EXPECT_EQ(ts.Log(LogChannel::Error).find("itemInst"), std::string::npos);
}

// On the 3D card the panel is laid out once per level: its own costume's tree takes the panel's
// place, the widgets move onto the screen and the background a little lower; it is drawn only
// while the 3D-panel switch is on.
TEST_F(ScreenHudTest, TheThreeDCardLaysThePanelOutOnce)
{
    Open();
    Run(300);
    const int32_t heartY = Panel().hearts[0]->y, bgY = Panel().background->y;
    const int32_t move = Panel().background->height + Panel().stripScreenRect.y;
    const GraphRect screen{0, 0, 640, 480};
    Screen_SetStatusMode(1);
    GraphBitmap* frame = Bitmap(0xEE);
    Screen_DrawCrosshair3D(&view, frame, &screen, &screen);
    Screen_DrawCrosshair3D(&view, frame, &screen, &screen);
    EXPECT_EQ(Panel().layout3D, 1);
    EXPECT_EQ(Panel().hearts[0]->y, heartY + move);
    EXPECT_EQ(Panel().background->y, bgY + 10);
    EXPECT_TRUE(screen_IsRaised(Panel().background));
    // The 3D card's own panel costume took the panel's place.
    EXPECT_GT(Count(frame, GraphRect{0, 449, 640, 31}, demohud::kPlate3D, demohud::kPlate3D),
              640 * 20);
    EXPECT_EQ(Count(frame, screen, demohud::kPlate, demohud::kPlate), 0);
    Screen_SetStatusMode(0);
    GraphBitmap* off = Bitmap(0xEE);
    Screen_DrawCrosshair3D(&view, off, &screen, &screen);
    EXPECT_EQ(Count(off, screen, demohud::kPlate3D, demohud::kPlate3D), 0);
}
} // namespace
