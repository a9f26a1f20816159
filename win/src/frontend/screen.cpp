// The Screen module: its lifecycle and the status panel (the gauges, the hearts and the item
// icons, rebuilt from the player's state every frame).
#include "win/src/frontend/screen.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "contracts/bytes.h"
#include "db/src/actor.h"
#include "eng/src/eview.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/graph.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "util/src/task.h"
#include "util/src/text.h"
#include "win/src/content/texture.h"
#include "win/src/content/wax.h"
#include "win/src/frontend/info.h"
#include "win/src/frontend/map.h"
#include "win/src/frontend/screen_state.h"
#include "win/src/frontend/screenweapon.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_inv.h"

// Keeps the in-game status panel: gauges, hearts and item icons held as trees of ScreenPanel in
// the shared screen_status. Screen_SysOpen builds the trees for the current display size and
// Screen_SysClose frees them, both between startup, which creates the panel pool, and shutdown,
// which destroys it. For each frame Screen_DrawStatusPanel compares the viewed player's record
// with what is shown, starts panels opening or closing and then moves them to the present time.
// The pixels come from screen_DrawPanelSoftware or screen_DrawPanel3DCard, and redraw marks let
// unchanged parts be skipped.
SystemServices* screen_services = nullptr;
ItemPool* screen_pool = nullptr;
StatusPanel screen_status;
int32_t screen_redraw = 0;
uint32_t screen_scoreRefresh = 0;
ResHandle screen_hudFont = 0;
// Used as they stand until open_LoadFont has measured a font, and also when none can be loaded.
int32_t screen_lineSpacing = 8, screen_digitWidth = 8, screen_fontAscent = 8;
char screen_texts[3][SCREEN_TEXT_BYTES];
ResHandle screen_mapBack = 0;

namespace
{
constexpr uint32_t SCREEN_TYPE_NFNT = FourCC_Code("NFNT");
constexpr uint32_t SCREEN_TYPE_WAVD = FourCC_Code("WAVD");
constexpr int32_t SCREEN_CLOSE_SLOW = -131; // about 1.0 in 500 ms

bool screen_initialised = false;
bool screen_started = false;
bool screen_open = false;
int32_t screen_panel3D = 0; // the 3D-panel switch

} // namespace

// Filled by the shell's wiring point.
ScreenLinks screen_links{};

namespace
{
// ---- building the panel ----

ResHandle panel_Costume(const char* name)
{
    // A negative size means there is no such file. The result is then 0, and panels can still be
    // created with no costume.
    return screen_services->FileSize(name) >= 0 ? Res_Alloc(WAX_TYPE, name) : 0;
}

ResHandle panel_Share(ResHandle costume)
{
    // Each panel that shows a costume holds a reference of its own, so panels sharing one can be
    // freed in any order.
    return costume ? Res_AddRef(WAX_TYPE, costume) : 0;
}

// The panel tree on one costume: background, gauge frame and the two gauges.
void panel_BuildTree(ResHandle costume, int32_t W, int32_t H, ScreenPanel** tree, GraphRect* gauges)
{
    // The caller's reference goes to the background, since neither this method nor panel_Build
    // releases it. Frame and gauges add their own through panel_Share.
    ScreenPanel* bg = screen_NewPanel(nullptr, costume, 0, SCREEN_PANEL_CLEAR, 1);
    if (!bg) return;
    screen_SnapRaised(bg);
    bg->x = W / 2;
    bg->y = H;
    // The panel takes about the lowest twelfth of the screen: with H at 480, 480 - 440 + 1 gives
    // 41 rows.
    bg->height = H - int32_t(std::lround(float(H) * 0.9166667f)) + 1;
    ScreenPanel* frame = screen_NewPanel(bg, panel_Share(bg->costume), 2, 0, 1);
    GraphRect rect{};
    if (frame)
    {
        screen_SnapRaised(frame);
        // Taken before x and y are overwritten with the bottom centre of the screen, because until
        // then they hold the frame's offset from that point.
        rect = GraphRect{frame->x + W / 2, frame->y + H, frame->width, frame->height};
        frame->x = W / 2;
        frame->y = H;
    }
    ScreenPanel* gauge[2] = {};
    for (int i = 0; i < 2 && frame; ++i)
    {
        gauge[i] = screen_NewPanel(frame, panel_Share(bg->costume), i == 0 ? 1 : 3, 0, 1);
        if (!gauge[i]) continue;
        gauge[i]->minimum = -5 * SCREEN_ONE;
        if (i == 0)
            screen_SnapRaised(gauge[i]);
        else
            screen_SnapLowered(gauge[i]);
        gauge[i]->x = W / 2;
        gauge[i]->y = H;
        // Each gauge gets its own copy of the rectangle. panel_UpdateGauges narrows the copy,
        // while gaugeRect keeps the full width to measure against.
        gauge[i]->clip = rect;
    }
    tree[0] = bg;
    tree[1] = frame;
    tree[2] = gauge[0];
    tree[3] = gauge[1];
    if (gauges) *gauges = rect;
}

// Lays out the row of hearts and the single big heart, and derives the height of the strip that
// all widgets above the panel are drawn in. panel_Build and the item icons rely on that height, so
// this runs before them.
void panel_BuildHearts(int32_t W)
{
    StatusPanel& s = screen_status;
    s.widgetRoot = screen_NewPanel(nullptr, 0, 0, 0, 0);
    if (!s.widgetRoot) return;
    screen_SnapRaised(s.widgetRoot);
    s.heartGroup = screen_NewPanel(s.widgetRoot, 0, 0, SCREEN_PANEL_CLEAR, 0);
    screen_SnapLowered(s.heartGroup);
    const ResHandle heart = panel_Costume("intheart.nwx");
    for (ScreenPanel*& h : s.hearts)
    {
        h = screen_NewPanel(s.heartGroup, panel_Share(heart), 0, 0, 0);
        if (!h) continue;
        h->minimum = SCREEN_ONE / 2;
        screen_SnapRaised(h);
    }
    s.bigHeart = screen_NewPanel(s.widgetRoot, panel_Share(heart), 2, 0, 0);
    // The panels have taken their own references, so the one from panel_Costume is released.
    if (heart) Res_Free(heart);
    ScreenPanel* first = s.hearts[0];
    // The heart's y is its offset above the anchor: -28 gives a strip 30 rows high. Without a
    // heart the strip is 2 rows.
    const int32_t S = first ? 2 - first->y : 2;
    s.stripRect = GraphRect{0, 0, W, S};
    if (!first || !s.hearts[9]) return;
    const int32_t width = first->width;
    // Positions are written for a screen 640 wide and scaled in 16.16 fixed point: 546 stays 546
    // at 640 and becomes 273 at 320.
    const int32_t x0 = int32_t((int64_t(s.screenScaleX) * 546) >> 16);
    const int32_t d = width / 4;
    // Neighbouring hearts are a quarter of a heart apart, so they overlap. At 640 with hearts 32
    // wide, d is 8 and x1 is 546 + (16 + 72) / 2 = 590; heart 0 stands there and heart 9 at 518.
    const int32_t x1 = x0 + (width / 2 + 9 * d) / 2;
    for (int i = 0; i < SCREEN_HEARTS; ++i)
        if (s.hearts[i])
        {
            s.hearts[i]->x = x1 - i * d;
            s.hearts[i]->y = S;
        }
    if (s.bigHeart)
    {
        s.bigHeart->x = int32_t((int64_t(s.screenScaleX) * 558) >> 16);
        s.bigHeart->y = S;
    }
    ScreenPanel* g = s.heartGroup;
    if (!g) return;
    // The group encloses the whole row with a small margin. With the numbers above it starts at
    // 518 - 16 - 1 = 501 and is 16 - 501 + 590 + 2 = 107 wide.
    g->x = s.hearts[9]->x - width / 2 - 1;
    g->y = 0;
    g->width = width / 2 - g->x + first->x + 2;
    g->height = S;
}

// Starts from an empty StatusPanel, so an older panel must have gone through panel_FreeAll first
// or its resources are lost. Hearts come before the strip bitmap, which needs their height.
void panel_Build(int32_t W, int32_t H)
{
    StatusPanel& s = screen_status;
    s = StatusPanel{};
    s.small = W < 512 ? 1 : 0;
    s.screenScaleX = int32_t((int64_t(W) << 16) / 640);
    s.screenScaleY = int32_t((int64_t(H) << 16) / 480);
    // Below 512 pixels the panel scale is doubled: at a width of 320 screenScaleX is 32768 (one
    // half) and panelScaleX 65536 (one).
    s.panelScaleX = s.small ? s.screenScaleX * 2 : s.screenScaleX;
    s.panelScaleY = s.small ? s.screenScaleY * 2 : s.screenScaleY;
    s.openSound = Sound_RegisterDigi("cashopen.wav", SCREEN_TYPE_WAVD, 30);
    s.closeSound = Sound_RegisterDigi("cashcls.wav", SCREEN_TYPE_WAVD, 30);
    ResHandle costume = s.small ? panel_Costume("interflr.nwx") : 0;
    if (!costume) costume = panel_Costume("interfac.nwx");
    ScreenPanel* tree[4] = {};
    panel_BuildTree(costume, W, H, tree, &s.gaugeRect);
    s.background = tree[0];
    s.gaugeFrame = tree[1];
    s.gauge1 = tree[2];
    s.gauge2 = tree[3];
    // An optional second tree for 3D drawing. It waits in the *3D members until
    // screen_DrawPanel3DCard exchanges it with the first.
    if (ResHandle card = panel_Costume("thermom.nwx"))
    {
        panel_BuildTree(card, W, H, tree, nullptr);
        s.background3D = tree[0];
        s.gaugeFrame3D = tree[1];
        s.gauge1_3D = tree[2];
        s.gauge2_3D = tree[3];
    }
    panel_BuildHearts(W);
    // The weapon panel adds its widgets (the ammunition group under widgetRoot, the weapon in
    // hand) and its kick task here.
    const int32_t S = s.stripRect.height;
    // If the bitmap cannot be made, pixels stays null and the software path leaves out the strip
    // but still draws the background.
    if (S > 0 && Graph_CreateBitmap(W, S, &s.strip) == 0)
        Graph_FillRect(&s.strip, nullptr, 0, 0, W, S, 0);
    const int32_t bgTop = s.background ? s.background->y - s.background->height : H;
    // With H at 480, a background of 41 rows and a strip of 30, bgTop is 439 and the strip starts
    // at 410, so its last row shares row 439 with the panel.
    s.stripScreenRect = GraphRect{0, bgTop - S + 1, W, S};
}

// Frees the roots, and their children go with them. Both background members are freed, so it does
// not matter whether the 3D exchange took place. The final reset leaves no stale pointer or handle
// behind.
void panel_FreeAll()
{
    StatusPanel& s = screen_status;
    screen_FreePanel(s.background);
    screen_FreePanel(s.background3D);
    screen_FreePanel(s.widgetRoot); // the ammunition group with it
    screen_FreePanel(s.weaponView);
    if (s.kickTask) Task_Delete(s.kickTask);
    if (s.strip.pixels) Graph_FreeBitmap(&s.strip);
    if (s.openSound) Sound_UnregisterDigi(s.openSound);
    if (s.closeSound) Sound_UnregisterDigi(s.closeSound);
    s = StatusPanel{};
}

// ---- the per-frame update ----

// Hearts shown full: the health rounded to nearest (ties to even), one less when whole.
int32_t panel_HeartCount(float health)
{
    // Taking one off a whole number makes room for the extra open heart that panel_UpdateHearts
    // adds. Health 7.0 gives 6, 7.2 gives 7, 6.5 gives 6 and 7.5 gives 8.
    int32_t n = int32_t(std::nearbyint(health));
    if (health == std::floor(health)) --n;
    return n;
}

void panel_UpdateHearts(const PlayerRecord* r)
{
    StatusPanel& s = screen_status;
    ScreenPanel* g = s.heartGroup;
    if (!g) return;
    const int32_t n = panel_HeartCount(r->health);
    // The group remembers the last count, so hearts are touched just when it changes.
    if (n != g->shownValue)
    {
        g->shownValue = n;
        for (int i = 0; i < SCREEN_HEARTS; ++i)
        {
            ScreenPanel* h = s.hearts[i];
            if (!h || !h->instance) continue;
            const bool full = i < n && i < 9;
            // One heart beyond the full ones is open but not full. With n at 6, hearts 0 to 5 are
            // full and heart 6 is the edge; with n above 9, heart 9 takes that part. At health 0 n
            // is -1 and all hearts close.
            const bool edge = i == n || (i == 9 && n > 9);
            Wax_SetChor(h->instance, full ? 1 : 0);
            screen_MarkPanel(h);
            if (full || edge)
                screen_OpenPanel(h, 150);
            else
                screen_ClosePanel(h, 150);
        }
    }
    ScreenPanel* big = s.bigHeart;
    const auto play = [](DigiSound* sound)
    {
        if (sound) Misc_PlaySoundAtActor(sound, nullptr, 64, 127, 4);
    };
    // Written as a negation so that a health that is not a number also counts as dead.
    if (!(r->health > 0.0f))
    {
        // Testing that the big heart is still lowered makes the exchange, and its sound, happen
        // once and not on each frame of being dead.
        if (big && screen_IsLowered(big))
        {
            screen_OpenPanel(big, 150);
            screen_ClosePanel(g, 150);
            play(s.openSound);
        }
        else
            screen_ClosePanel(g, 150);
    }
    else if (big && screen_IsRaised(big))
    {
        screen_ClosePanel(big, 150);
        screen_OpenPanel(g, 150);
        play(s.closeSound);
    }
    else
        screen_OpenPanel(g, 150);
}

void panel_ShowGauge(ScreenPanel* on, ScreenPanel* off)
{
    StatusPanel& s = screen_status;
    // Tested before the panel is opened, so the frame behind the gauges is redrawn on a change of
    // gauge and not on each frame.
    if (!screen_IsRaised(on)) screen_InvalidatePanel(s.gaugeFrame);
    screen_ClosePanel(off, 0);
    screen_OpenPanel(on, 0);
}

void panel_UpdateGauges(const PlayerRecord* r)
{
    StatusPanel& s = screen_status;
    // A dead player's gauges stay as they were last shown.
    if ((r->stateFlags & PLAYER_DEAD) || !s.gauge1 || !s.gauge2) return;
    // The steadiness while the player breathes; the air left while the head is under water.
    const float counter = r->underwaterTime, limit = r->drownTime;
    float value;
    ScreenPanel* shown;
    if (counter == 0.0f)
    {
        value = r->stamina;
        panel_ShowGauge(s.gauge1, s.gauge2);
        shown = s.gauge1;
    }
    else
    {
        // With 5 of 20 used up, 75 is left. A limit of zero or less gives 0 instead of a division
        // by zero.
        value = limit > 0.0f ? 100.0f - 100.0f * counter / limit : 0.0f;
        // The negated test also turns a value that is not a number into 0, before it is rounded.
        if (!(value >= 0.0f)) value = 0.0f;
        panel_ShowGauge(s.gauge2, s.gauge1);
        shown = s.gauge2;
    }
    value = value > 100.0f ? 100.0f : value < 0.0f ? 0.0f : value;
    const int32_t G = s.gaugeRect.width;
    // The first 15 percent of the gauge stays visible at value 0 and the value fills the other 85.
    // With G at 200, a value of 50 gives 170 * 50 / 100 + 30 = 115 and a value of 100 gives 200.
    int32_t width = (G * 85 / 100) * int32_t(std::lround(value)) / 100 + G * 15 / 100;
    if (width <= 1) width = 1;
    if (width != shown->clip.width)
    {
        shown->clip.width = width;
        // The frame behind is marked too, so that a shrinking gauge does not leave its old end on
        // the screen.
        screen_InvalidatePanel(s.gaugeFrame);
    }
}

// An icon group for an item: the group and its icon on the item's costume, chor 1.
void panel_BuildIcon(ScreenPanel** group, ScreenPanel** icon, ResHandle costume, int32_t X)
{
    StatusPanel& s = screen_status;
    *group = screen_NewPanel(s.widgetRoot, 0, 0, SCREEN_PANEL_CLEAR, 0);
    if (!*group) return;
    // The group starts lowered with the icon raised inside it, so the caller shows the icon by
    // opening the group.
    screen_SnapLowered(*group);
    *icon = screen_NewPanel(*group, panel_Share(costume), 1, 0, 0);
    if (!*icon) return;
    screen_SnapRaised(*icon);
    // Saved before x is replaced by the screen position. The group starts at that position plus
    // the offset: X 435 at a width of 320 becomes 217, and an offset of -12 puts the group at 205.
    const int32_t offset = (*icon)->x;
    (*icon)->x = int32_t((int64_t(s.screenScaleX) * X) >> 16);
    (*icon)->y = s.stripRect.height;
    (*group)->x = (*icon)->x + offset;
    (*group)->y = 0;
    (*group)->width = (*icon)->width + 1;
    (*group)->height = s.stripRect.height;
}

void panel_FreeIcon(ScreenPanel** group, ScreenPanel** icon)
{
    // The icon is a child and goes with its group, so its pointer is just cleared.
    screen_FreePanel(*group);
    *group = nullptr;
    *icon = nullptr;
}

void panel_UpdateCurrentItem(const InvItem* item)
{
    StatusPanel& s = screen_status;
    // A reference to the member, not a copy: after panel_BuildIcon it names the new group, which
    // the last line opens.
    ScreenPanel*& g = s.itemGroup;
    // Compares costumes, not items, so changing to another item with the same picture leaves the
    // icon where it is.
    if (item && g && !screen_IsLowered(g) && s.itemIcon && s.itemIcon->costume == item->costume)
        return;
    // An item change takes several frames: the old group closes first, and the new icon is built
    // once it is fully lowered. With no item selected the lowered group stays allocated until one
    // is.
    if (g && !screen_IsLowered(g))
    {
        if (screen_IsRaised(g)) screen_StartRate(g, SCREEN_CLOSE_SLOW);
        return; // a moving group finishes its movement first
    }
    if (!item) return;
    panel_FreeIcon(&s.itemGroup, &s.itemIcon);
    panel_BuildIcon(&s.itemGroup, &s.itemIcon, item->costume, 435);
    if (g) screen_OpenPanel(g, 500);
}

// Shows an icon while the player has items of a class, raised higher the more there are. The group
// is built at the first count above zero, closed when the count is zero or the icon is not
// allowed, and freed by a later call once it is lowered.
void panel_UpdateCountIcon(PlayerRecord* r, uint32_t itemClass, bool allowed, ScreenPanel** group,
                           ScreenPanel** icon, int32_t X)
{
    const int slot = Player_FindItemOfClass(r, itemClass, 1);
    const MHANDLE handle = slot > 0 ? r->slots[slot] : nullptr;
    const int32_t count = allowed && handle ? Player_GetItemCount(r, slot) : 0;
    if (!*group)
    {
        if (count <= 0 || !handle) return;
        const auto* item = static_cast<const InvItem*>(screen_services->HandleLock(handle));
        panel_BuildIcon(group, icon, item->costume, X);
        screen_services->HandleUnlock(handle);
        screen_OpenPanel(*group, 500);
        return;
    }
    ScreenPanel* g = *group;
    if (count <= 0)
    {
        if (screen_IsLowered(g))
            panel_FreeIcon(group, icon);
        else if (g->rate >= 0)
        {
            g->rate = 0;
            screen_StartRate(g, SCREEN_CLOSE_SLOW);
        }
        return;
    }
    if (g->shownValue == count) return;
    const auto* item = static_cast<const InvItem*>(screen_services->HandleLock(handle));
    // Keeps the division below from dividing by zero when an item gives no maximum.
    const int32_t most = item->maxCount > 0 ? item->maxCount : 1;
    screen_services->HandleUnlock(handle);
    // The count sets up to 32768 on top of half of SCREEN_ONE: 5 of 10 adds 16384, and 10 or more
    // add the full 32768. Even one item therefore stands higher than half.
    const int64_t part = (int64_t(count < most ? count : most) << 15) / most;
    g->maximum = int32_t(part) + SCREEN_ONE / 2;
    // A smaller count lowers the icon at once, while a larger one lets it rise over time.
    if (g->value > g->maximum) g->value = g->maximum;
    if (g->value < g->maximum)
    {
        g->rate = 0;
        // At least 1, because a span below 150 would divide to 0 and the icon would not move.
        screen_StartRate(g, std::max<int32_t>(1, (g->maximum - g->minimum) / 150));
    }
    screen_MarkPanel(g);
    g->shownValue = count;
}

// When an item is returned its slot is locked and the caller must unlock it; when null is returned
// nothing is left locked. Slot 0 counts as no item.
const InvItem* panel_LockItem(PlayerRecord* r, int slot, bool skipHidden)
{
    if (slot <= 0 || slot >= PLAYER_SLOTS || !r->slots[slot]) return nullptr;
    const auto* item = static_cast<const InvItem*>(screen_services->HandleLock(r->slots[slot]));
    if (skipHidden && item->noShow)
    {
        screen_services->HandleUnlock(r->slots[slot]);
        return nullptr;
    }
    return item;
}
} // namespace

PlayerRecord* screen_ViewPlayer(View* view)
{
    // Outside a level nothing of the HUD is shown (its resources are the level's).
    Actor* eye = view && screen_open ? view->eyeActor : nullptr;
    auto* record = eye ? reinterpret_cast<PlayerRecord*>(eye->logicData) : nullptr;
    // The record must point back to the same actor. This keeps data belonging to another kind of
    // actor from being used as a player record.
    return record && record->actor == eye ? record : nullptr;
}

int32_t screen_ScaleX(int32_t value)
{
    // Widened to 64 bits so the product cannot overflow before the shift. At a width of 800 the
    // scale is 81920, and 10 becomes 12 as the fraction is dropped.
    return int32_t((int64_t(value) * screen_status.screenScaleX) >> 16);
}
int32_t screen_ScaleY(int32_t value)
{
    return int32_t((int64_t(value) * screen_status.screenScaleY) >> 16);
}

// The first calls set where the panels should go, and the three updates at the end move each tree
// to one common time. The background must exist before it is drawn, but a missing player record
// simply leaves everything as it was.
void Screen_DrawStatusPanel(View* view, const GraphRect*, const GraphRect*)
{
    PlayerRecord* r = screen_ViewPlayer(view);
    if (!r) return;
    StatusPanel& s = screen_status;
    const InvItem* item = panel_LockItem(r, r->currentItem, true);
    panel_UpdateHearts(r);
    panel_UpdateGauges(r);
    // The weapon panel updates its widgets and the weapon in hand here.
    Screen_UpdateWeapon(screen_services->Now());
    panel_UpdateCurrentItem(item);
    panel_UpdateCountIcon(r, INV_CLASS_FUEL, (r->stateFlags & PLAYER_LAMP_LIT) != 0, &s.fuelGroup,
                          &s.fuelIcon, 400);
    panel_UpdateCountIcon(r, INV_CLASS_ARMR, true, &s.armourGroup, &s.armourIcon, 470);
    const uint32_t now = screen_services->Now();
    screen_UpdatePanel(s.background, SCREEN_ONE, now);
    screen_UpdatePanel(s.widgetRoot, SCREEN_ONE, now);
    screen_UpdatePanel(s.weaponView, SCREEN_ONE, now);
    // Unlocks through currentItem, so that must still be the slot locked at the top; nothing
    // called in between may change it.
    if (item) screen_services->HandleUnlock(r->slots[r->currentItem]);
}

// Draws the widgets into the strip bitmap first and then copies the strip onto the screen, above
// the background panel. With the background fully lowered, neither is drawn.
void screen_DrawPanelSoftware(View*, GraphBitmap* bitmap, const GraphRect* screen,
                              const GraphRect* viewRect, const uint8_t* shade)
{
    StatusPanel& s = screen_status;
    if (!bitmap || !s.background) return;
    const bool showing = !screen_IsLowered(s.background);
    int drawn = showing && s.strip.pixels
                    ? screen_DrawPanel(&s.strip, &s.stripRect, shade, s.widgetRoot)
                    : 0;
    if (showing && s.strip.pixels)
        drawn |= Screen_DrawWeaponWidgets(&s.strip, &s.stripRect, shade, 0, 0);
    const GraphRect& strip = s.stripScreenRect;
    // The strip is copied when something in it changed, when a full redraw is due, or when the
    // view reaches down into its rows and has painted over it.
    if (drawn || FullRedrawCount != 0 || (viewRect && viewRect->y + viewRect->height >= strip.y))
    {
        if (drawn && viewRect) Screen_DrawBorder(bitmap, &strip, viewRect);
        if (showing && s.strip.pixels)
        {
            // The strip follows the background down. At value SCREEN_ONE the drop is 0; at half of
            // it the strip sits lower by the background's full height.
            const int32_t drop = int32_t(
                (int64_t(s.background->height) * (SCREEN_ONE - s.background->value) * 2) >> 16);
            Graph_BlitTransparent(bitmap, screen, strip.x, strip.y + drop, &s.strip, 0);
        }
    }
    // True in game types 4, 5 and 6 when bit 0x200 is set and bit 0x400 is clear; the background
    // is then not drawn here.
    const bool netPanelScores =
        (GameType == 4 || GameType == 5 || GameType == 6) && (GameFlags & 0x600) == 0x200;
    if (screen_IsRaised(s.background) && !netPanelScores)
    {
        screen_redraw = 2;
        if (screen_DrawPanel(bitmap, screen, shade, s.background))
        {
            // The band of the strip and the panel below it both changed.
            const int32_t H = DisplayHeight;
            GraphRect band{0, strip.y, strip.width, H - strip.y};
            Display_DirtyRect(&band);
        }
    }
}

void screen_DrawPanel3DCard(View* view, GraphBitmap* bitmap, const GraphRect* screen)
{
    StatusPanel& s = screen_status;
    if (!bitmap || !s.background) return;
    // Done once for each opened panel. The replaced tree is kept in the *3D members, so
    // panel_FreeAll still finds it, and layout3D goes back to zero when the panel is built anew.
    if (!s.layout3D)
    {
        if (s.background3D)
        {
            std::swap(s.background, s.background3D);
            std::swap(s.gaugeFrame, s.gaugeFrame3D);
            std::swap(s.gauge1, s.gauge1_3D);
            std::swap(s.gauge2, s.gauge2_3D);
            // Brought up to date at once, so the first 3D frame shows it in place.
            screen_UpdatePanel(s.background, SCREEN_ONE, screen_services->Now());
        }
        screen_MovePanel(s.background, 0, screen_ScaleY(10), 1);
        screen_MovePanel(s.widgetRoot, 0, s.background->height + s.stripScreenRect.y, 0);
        s.layout3D = 1;
    }
    screen_SnapRaised(s.background);
    if (!screen_panel3D) return;
    // The weapon widgets go where the widget tree was moved to.
    const int32_t widgetShift = s.widgetRoot ? s.widgetRoot->y : 0;
    // Both trees are marked on each call, so they are drawn in full even when no value has
    // changed.
    screen_InvalidatePanel(s.widgetRoot);
    screen_InvalidatePanel(s.background);
    if (Display3D_Options.word[10] != 0)
    {
        screen_DrawPanel3D(bitmap, screen, s.widgetRoot);
        Screen_DrawWeaponWidgets(bitmap, screen, nullptr, widgetShift, 1);
        screen_DrawPanel3D(bitmap, screen, s.background);
        return;
    }
    // The shade table is locked just for the three software draws below; a view without one draws
    // with a null table.
    const uint8_t* shade =
        view && view->shadeTable
            ? static_cast<const uint8_t*>(screen_services->HandleLock(view->shadeTable))
            : nullptr;
    screen_DrawPanel(bitmap, screen, shade, s.widgetRoot);
    Screen_DrawWeaponWidgets(bitmap, screen, shade, widgetShift, 1);
    screen_DrawPanel(bitmap, screen, shade, s.background);
    if (shade) screen_services->HandleUnlock(view->shadeTable);
}

void Screen_Invalidate(void)
{
    screen_redraw = 3;
    // While this count is not zero, screen_DrawPanelSoftware copies the strip even if no widget
    // changed.
    FullRedrawCount = 3;
    screen_InvalidatePanel(screen_status.background);
    screen_InvalidatePanel(screen_status.widgetRoot);
}

// Mode 1 puts the background at half height, mode 2 at full and other modes at zero. The result is
// the previous mode read back from the same values, so a background caught between them reports 0.
// Without a background the 3D switch is still set and 0 returned.
int32_t Screen_SetStatusMode(int32_t mode)
{
    screen_panel3D = mode != 0 ? 1 : 0;
    ScreenPanel* bg = screen_status.background;
    if (!bg)
    {
        Screen_Invalidate();
        return 0;
    }
    const int32_t previous = bg->value == SCREEN_ONE / 2 ? 1 : bg->value == SCREEN_ONE ? 2 : 0;
    const int32_t value = mode == 1 ? SCREEN_ONE / 2 : mode == 2 ? SCREEN_ONE : 0;
    if (bg->value != value)
    {
        bg->value = value;
        // Stops a movement in progress, which would otherwise carry the panel away from the value
        // just set.
        bg->rate = 0;
        screen_MarkPanel(bg);
    }
    return previous;
}

StatusPanel* Screen_GetStatusPanel(void)
{
    return &screen_status;
}

int32_t Screen_GetRedrawCount(void)
{
    return screen_redraw;
}

ScreenLinks* Screen_GetLinks(void)
{
    return &screen_links;
}

// ---- lifecycle ----

int Screen_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    services->LogStatus("Initialize: Screen System ");
    if (screen_initialised)
    {
        services->LogStatus("(Fail)\n");
        services->LogError("Screen_SysInitialize: Attempt to reinitialize Screen system\n");
        return 1;
    }
    screen_services = services;
    if (desc)
        *desc = ModuleDesc{Screen_SysInitialize, Screen_SysTerminate, Screen_SysStartup,
                           Screen_SysShutdown,   Screen_SysSave,      Screen_SysRestore,
                           Screen_SysPause,      Screen_SysResume};
    screen_initialised = true;
    services->LogStatus("(Success)\n");
    return 0;
}

void Screen_SysTerminate(void)
{
    if (!screen_services) return;
    screen_services->LogStatus("Terminate: Screen System.\n");
    if (!screen_initialised)
        screen_services->LogError(
            "Screen_SysTerminate: Attempt to terminate non-initialized Screen module\n");
    screen_initialised = false;
}

int Screen_SysStartup(void)
{
    if (!screen_services) return 1;
    screen_services->LogStatus("Startup: Screen System ");
    if (!screen_initialised || screen_started)
    {
        screen_services->LogStatus("(Fail)\n");
        screen_services->LogError(
            screen_started ? "Screen_SysStartup: Attempt to restart Screen system\n"
                           : "Screen_SysStartup: Attempt to Start uninitialized Screen system\n");
        return 1;
    }
    screen_pool = Memory_CreatePool(sizeof(ScreenPanel), 50, 5);
    screen_started = true;
    screen_open = false;
    screen_services->LogStatus("(Success)\n");
    return 0;
}

void Screen_SysShutdown(void)
{
    if (!screen_services) return;
    screen_services->LogStatus("Shutdown: Screen System.\n");
    if (!screen_started)
    {
        screen_services->LogError(
            "Screen_SysShutdown: Attempt to shutdown stopped Screen module\n");
        return;
    }
    // An open panel is closed first, because its panels must be released before the pool is
    // destroyed below.
    if (screen_open) Screen_SysClose();
    if (screen_hudFont) Res_Free(screen_hudFont);
    screen_hudFont = 0;
    if (screen_pool) Memory_DestroyPool(screen_pool);
    screen_pool = nullptr;
    screen_started = false;
}

int Screen_SysSave(SysWriteFunc write)
{
    screen_services->LogStatus("Saving: Screen System");
    // The block is empty: what the panel shows is worked out again from the player's state.
    if (ModuleLife_WriteEmptyBlock(write, "ScrB") != 0)
    {
        screen_services->LogStatus("(Fail)\n");
        return 1;
    }
    screen_services->LogStatus("(Success)\n");
    return 0;
}

int Screen_SysRestore(SysReadFunc read)
{
    screen_services->LogStatus("Restoring: Screen System ");
    if (!ModuleLife_ReadEmptyBlock(read, "ScrB"))
    {
        screen_services->LogStatus("(Fail)\n");
        return 1;
    }
    screen_services->LogStatus("(Success)\n");
    return 0;
}

int Screen_SysPause(void)
{
    return 0;
}
void Screen_SysResume(void) {}

namespace
{
void open_LoadFont(int32_t W)
{
    // The font depends on the screen width and is kept if already loaded. Screen_SysClose releases
    // it, so an open at another size chooses again.
    if (!screen_hudFont)
        screen_hudFont = Res_Alloc(SCREEN_TYPE_NFNT, W < 512 ? "infosm.fnx" : "info.fnx");
    if (!screen_hudFont) return;
    const auto* f = static_cast<const NfntFont*>(
        screen_services->HandleLock(reinterpret_cast<MHANDLE>(screen_hudFont)));
    screen_lineSpacing = f->lineHeight - 2;
    screen_fontAscent = f->ascent;
    screen_services->HandleUnlock(reinterpret_cast<MHANDLE>(screen_hudFont));
    TextContext context;
    // A bitmap without pixels is enough here, as the context serves to measure a digit and nothing
    // is drawn.
    GraphBitmap none{nullptr, 0, 0, 1};
    Text_InitContext(&context, &none, nullptr);
    context.font = reinterpret_cast<MHANDLE>(screen_hudFont);
    screen_digitWidth = Text_GetCharWidth(&context, '0');
}

void open_FetchTexts()
{
    const int32_t ids[3] = {1096, 1097, 5124};
    for (int i = 0; i < 3; ++i)
        if (!Info_GetText(ids[i], screen_texts[i], SCREEN_TEXT_BYTES)) screen_texts[i][0] = 0;
    const size_t n = strlen(screen_texts[2]);
    // The space is added if both it and the terminator fit. A text that is missing has become
    // empty above, so it ends up as a single space.
    if (n + 1 < SCREEN_TEXT_BYTES)
    {
        screen_texts[2][n] = ' ';
        screen_texts[2][n + 1] = 0;
    }
}
} // namespace

int Screen_SysOpen(void)
{
    if (!screen_services) return 0; // never initialised: nothing to show
    screen_services->LogStatus("Open: Screen System ");
    if (screen_open)
    {
        screen_services->LogStatus("(FAIL)\n");
        return 1;
    }
    const int32_t W = DisplayWidth, H = DisplayHeight;
    // Comes before Screen_OpenWeapon, whose widgets hang under the widget root built here.
    panel_Build(W, H);
    open_LoadFont(W);
    if (!screen_mapBack && screen_services->FileSize("MAPBACK.PCX") >= 0)
        screen_mapBack = Res_Alloc(TEXTURE_TYPE_TXTM, "MAPBACK.PCX");
    open_FetchTexts();
    screen_OpenOverlays();
    screen_ResetScores();
    screen_scoreRefresh = screen_services->Now() + 5000;
    Screen_OpenWeapon();
    screen_services->LogStatus("(SUCCESS)\n");
    // Set last: until then screen_ViewPlayer returns null, so nothing is updated from a half-built
    // panel.
    screen_open = true;
    return 0;
}

int Screen_SysClose(void)
{
    if (!screen_services) return 0;
    screen_services->LogStatus("Close: Screen System ");
    if (!screen_open)
    {
        screen_services->LogStatus("(FAIL)\n");
        return 1;
    }
    // Overlays and weapon are closed while the panel still exists, since the weapon's widgets and
    // task are held in it; panel_FreeAll then clears what is left.
    screen_CloseOverlays();
    Screen_CloseWeapon();
    if (screen_hudFont) Res_Free(screen_hudFont);
    screen_hudFont = 0;
    if (screen_mapBack) Res_Free(screen_mapBack);
    screen_mapBack = 0;
    panel_FreeAll();
    screen_open = false;
    screen_services->LogStatus("(SUCCESS)\n");
    return 0;
}

// Draws nothing without a loaded level, a view with an eye actor or a map mode other than 0. The
// level stays locked just while the map is drawn.
void Screen_DrawMap(View* view, GraphBitmap* bitmap, const GraphRect* rect)
{
    const MHANDLE handle = static_cast<MHANDLE>(LoadedLevel);
    if (!screen_services || !view || !view->eyeActor || Player_GetMapMode() == 0 || !handle) return;
    Map_Draw(view, static_cast<Level*>(screen_services->HandleLock(handle)), bitmap, rect);
    screen_services->HandleUnlock(handle);
}
