// The weapon in hand and its widgets: bullet icons and reserve digits, the sink and rise at a
// change of weapon, the kick and the sway in the placement, and the scope view's place.
#include <gtest/gtest.h>

#include "../gameplay/weapon_fixture.h"
#include "eng/src/eview.h"
#include "tools/mkdemo/demo_hud.h"
#include "util/src/graph.h"
#include "util/src/shellstate.h"
#include "util/src/text.h"
#include "win/src/frontend/screen.h"
#include "win/src/frontend/screenweapon.h"

namespace
{
class ScreenWeaponTest : public weapontest::WeaponEnv
{
  protected:
    void SetUp() override
    {
        WeaponEnv::SetUp();
        if (HasFatalFailure()) return;
        WeaponLink link{};
        link.isWeaponRaised = Screen_IsWeaponRaised;
        link.getWeaponWax = Screen_GetWeaponWax;
        link.startWeaponKick = Screen_StartWeaponKick;
        Weapon_SetLink(&link);
        Screen_OpenWeapon();
    }
    void TearDown() override
    {
        Screen_CloseWeapon();
        WeaponEnv::TearDown();
    }
    // A held gun of this capacity with this many rounds loaded.
    int Gun(int capacity, int loaded, const std::string& anim = "vgun.nwx")
    {
        const std::string name = "igun" + std::to_string(capacity);
        Weapon(name + ".itm", "Weapon_PistolHandler",
               "STR AMMO iammo\nINT SHOT_CAPACITY " + std::to_string(capacity) +
                   "\nINT FIRE_CHOR_1 1\nINT REST_CHOR 0\nSTR SCOPE_ITEM iscope\nINT SCOPE_X 64\n"
                   "INT SCOPE_Y 32\nINT SCOPE_REST_CHOR 0\n",
               anim);
        const int slot = Player_PickupItem(record, name.c_str(), 2);
        EXPECT_NE(slot, 0);
        Rec(slot)->magazine = loaded;
        Put(slot);
        Player_SelectWeapon(record, slot);
        return slot;
    }
    // Frames of the status screen's weapon step (the clock moving `ms` before each).
    void Step(int n = 1, uint32_t ms = 20)
    {
        for (int i = 0; i < n; ++i)
        {
            ts.AdvanceTime(ms);
            Task_Process();
            Wax_UpdateAll();
            Weapon_Update();
            Screen_UpdateWeapon(ts->Now());
        }
    }
    const ScreenWeaponState& S() { return *Screen_GetWeaponState(); }
};

TEST_F(ScreenWeaponTest, BulletIconsStandForRoundsOrTensOfRounds)
{
    const struct
    {
        int capacity, loaded, icons, perIcon;
        std::vector<int> chors;   // per icon
        std::vector<bool> raised; // per icon
    } cases[] = {
        {6, 4, 6, 1, {12, 12, 12, 11, 11, 11}, {true, true, true, true, false, false}},
        {50, 23, 5, 10, {12, 12, 11, 11, 11}, {true, true, true, false, false}},
        {6, 0, 6, 1, {11, 11, 11, 11, 11, 11}, {false, false, false, false, false, false}},
        {200, 200, 12, 10, std::vector<int>(12, 12), std::vector<bool>(12, true)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.capacity * 1000 + c.loaded);
        const int slot = Gun(c.capacity, c.loaded);
        Step();
        ASSERT_NE(S().weaponView, nullptr);
        EXPECT_EQ(S().bulletCount, c.icons);
        EXPECT_EQ(S().roundsPerBullet, c.perIcon);
        for (int i = 0; i < c.icons; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(S().bullets[i].chor, c.chors[size_t(i)]);
            // Lowered icons stay half visible.
            EXPECT_EQ(S().bullets[i].value, c.raised[size_t(i)] ? SCREEN_PANEL_ONE : 0x8000);
        }
        Player_RemoveSlot(record, slot);
        Step(60); // the rise finishes, then it sinks
    }
}

TEST_F(ScreenWeaponTest, TheReserveShowsUpToThreeDigits)
{
    const struct
    {
        int32_t count;
        int shown; // digits raised
        int32_t chors[3];
    } cases[] = {{7, 1, {7}},           {45, 2, {15, 4}}, {305, 3, {15, 10, 3}},
                 {999, 3, {19, 19, 9}}, {0, 0, {}},       {1200, 0, {}}};
    const int slot = Gun(6, 6);
    Step(40);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.count);
        Player_RemoveItemByName(record, "iammo");
        if (c.count > 0)
        {
            Inv_AddItem(record, "iammo", 0, 1);
            Player_SetItemCount(record, Player_FindItem(record, "iammo"), c.count);
        }
        Step(30); // the digits sink, change while hidden and rise again
        EXPECT_EQ(S().digitGroup.shownValue, c.count);
        for (int i = 0; i < 3; ++i)
        {
            SCOPED_TRACE(i);
            const bool up = i < c.shown;
            EXPECT_EQ(S().digits[i].value == S().digits[i].maximum, up);
            if (up)
            {
                EXPECT_EQ(S().digits[i].chor, c.chors[i]);
            }
        }
    }
    (void)slot;
}

// The widgets reach the status strip's pixels (the demo's pistol costume and digits on the
// panel of a 640 x 480 display), and change there with the rounds loaded and the reserve.
TEST_F(ScreenWeaponTest, TheIconsAndTheReserveAreDrawnIntoTheStatusStrip)
{
    ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Graph), TEST_MODULE(Text)}));
    View_SetServices(ts);
    DisplayWidth = 640;
    DisplayHeight = 480;
    ModuleDesc desc{};
    ASSERT_EQ(Screen_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Screen_SysStartup(), 0);
    ASSERT_EQ(Screen_SysOpen(), 0);
    ::View eye{};
    eye.eyeActor = player;
    LocalPlayer = record;
    const int slot = Gun(6, 4, "vpistol.nwx");
    Inv_AddItem(record, "iammo", 0, 1);
    const GraphRect screen{0, 0, 640, 480};
    GraphBitmap frame{};
    ASSERT_EQ(Graph_CreateBitmap(640, 480, &frame), 0);
    const StatusPanel& panel = *Screen_GetStatusPanel();
    // Frames until everything has risen, then one drawing of the panel; the colours counted in
    // the strip's band from `x0` to `x1`.
    auto draw = [&](int frames)
    {
        for (int i = 0; i < frames; ++i)
        {
            ts.AdvanceTime(20);
            Task_Process();
            Wax_UpdateAll();
            Weapon_Update();
            Screen_DrawStatusPanel(&eye, &screen, &screen);
        }
        memset(frame.pixels, 0, size_t(640) * 480);
        Screen_DrawCrosshair(&eye, &frame, &screen, &screen);
    };
    auto count = [&](uint8_t colour, int x0, int x1)
    {
        int n = 0;
        const GraphRect& band = panel.stripScreenRect;
        for (int y = band.y; y < band.y + band.height; ++y)
            for (int x = x0; x < x1; ++x)
                n += static_cast<const uint8_t*>(frame.pixels)[size_t(y) * 640 + size_t(x)] ==
                     colour;
        return n;
    };
    // The rounds loaded and the reserve, in turn: fewer loaded rounds show fewer gold pixels
    // (none with an empty magazine, whose icons are all spent), and the reserve shows a grey
    // leading digit and gold ones after it, or nothing for none.
    const struct
    {
        int loaded;
        int32_t reserve;
        bool lead, next;
    } cases[] = {{4, 45, true, true}, {3, 7, true, false}, {0, 0, false, false}};
    int before = 1 << 30;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.loaded);
        Rec(slot)->magazine = c.loaded;
        Put(slot);
        Player_SetItemCount(record, Player_FindItem(record, "iammo"), c.reserve);
        draw(40);
        ASSERT_TRUE(Screen_IsWeaponRaised());
        const int gold = count(demohud::kBulletLoaded, 0, 160);
        if (c.loaded > 1)
        {
            EXPECT_GT(gold, 0);
        }
        else
        {
            EXPECT_EQ(gold, 0);
        }
        EXPECT_LT(gold, before);
        before = gold;
        EXPECT_GT(count(demohud::kBulletSpent, 0, 160), 0); // the next round and the spent ones
        EXPECT_EQ(count(demohud::kDigitLead, 160, 260) > 0, c.lead);
        EXPECT_EQ(count(demohud::kDigitNext, 160, 260) > 0, c.next);
        // Nothing of them outside the ammunition's part of the strip.
        EXPECT_EQ(count(demohud::kBulletLoaded, 260, 640), 0);
    }

    Graph_FreeBitmap(&frame);
    LocalPlayer = nullptr;
    Screen_SysClose();
    Screen_SysShutdown();
    Screen_SysTerminate();
}

TEST_F(ScreenWeaponTest, AChangeOfWeaponSinksTheOldOneAndRaisesTheNewOneOver500Ms)
{
    Gun(6, 2);
    Step();
    EXPECT_FALSE(Screen_IsWeaponRaised());
    Step(24); // 480 ms
    EXPECT_FALSE(Screen_IsWeaponRaised());
    Step(2);
    EXPECT_TRUE(Screen_IsWeaponRaised());
    ASSERT_NE(Screen_GetWeaponWax(), nullptr);
    // Put away: it sinks for 500 ms and then is gone.
    Player_PutAwayWeapon(record);
    Step(2);
    EXPECT_FALSE(Screen_IsWeaponRaised());
    Step(30);
    // A new weapon comes up once the old one is down.
    Weapon("iknife.itm", "Weapon_KnifeHandler", "INT REST_CHOR 0\n");
    const int knife = Player_PickupItem(record, "iknife", 5);
    Player_SelectWeapon(record, knife);
    Step();
    EXPECT_EQ(S().weaponView->shownValue, knife);
    EXPECT_EQ(S().bulletCount, 0); // a weapon without ammunition has no icons
    Step(26);
    EXPECT_TRUE(Screen_IsWeaponRaised());
}

TEST_F(ScreenWeaponTest, AKickHoldsForASecondThenReturnsToTheSwayInTenSteps)
{
    Gun(6, 6);
    Step(30);
    ASSERT_TRUE(Screen_IsWeaponRaised());
    Screen_SetWeaponSway(0, 0);
    screen_PlaceViewWeapon(640, 480, 640);
    const GraphRect rest = S().weaponView->rect;
    Screen_StartWeaponKick(10, 20);
    screen_PlaceViewWeapon(640, 480, 640);
    EXPECT_EQ(S().weaponView->rect.x, rest.x + 10);
    EXPECT_EQ(S().weaponView->rect.y, rest.y + 20);
    Step(49); // 980 ms: still the whole kick
    screen_PlaceViewWeapon(640, 480, 640);
    EXPECT_EQ(S().weaponView->rect.x, rest.x + 10);
    Step(1, 120); // the first step of the return
    EXPECT_EQ(S().kickBlend, 90);
    Step(7); // a tenth less each 100 ms
    EXPECT_EQ(S().kickBlend, 80);
    Step(60);
    EXPECT_EQ(S().kickBlend, 0);
    screen_PlaceViewWeapon(640, 480, 640);
    EXPECT_EQ(S().weaponView->rect.x, rest.x);
    EXPECT_EQ(S().weaponView->rect.y, rest.y);
    // The sway moves it while no kick holds.
    Screen_SetWeaponSway(-6, 3);
    screen_PlaceViewWeapon(640, 480, 640);
    EXPECT_EQ(S().weaponView->rect.x, rest.x - 6);
    EXPECT_EQ(S().weaponView->rect.y, rest.y + 3);
}

TEST_F(ScreenWeaponTest, TheScopeViewIsPlacedWhileTheScopedWeaponIsUp)
{
    Item("iscope.itm", "NAME ISCOPE\nFUNC Inv_GenericObject\nANIM NULL\n", "STR ITEM_CLASS MISC\n");
    ASSERT_NE(Player_PickupItem(record, "iscope", 0), 0);
    const int slot = Gun(6, 6);
    Step(30);
    ASSERT_TRUE(Screen_IsWeaponRaised());
    ts.AdvanceTime(300);
    Player_SelectWeapon(record, slot); // selected again: the scope
    Weapon_Update();
    ASSERT_TRUE(Weapon_IsScoped());
    screen_PlaceViewWeapon(640, 480, 640);
    EXPECT_TRUE(GameFlags & WEAPON_SCOPE_FLAG);
    EXPECT_EQ(S().scopeReady, 1);
}
} // namespace
