/*
 * Moves and draws the weapon in hand together with its bullet icons and reserve digits. Each is a
 * panel whose 16.16 value runs between a minimum and a maximum, and the shared state `sw` holds
 * them. Screen_OpenWeapon has to run first: it builds the digits and the kick task. After that,
 * Screen_UpdateWeapon locks the current weapon's record once a frame, advances the panels by the
 * elapsed time and decides what sinks, rises or is rebuilt. The draw functions turn those values
 * into positions, and Screen_CloseWeapon gives back the costumes, instances and task.
 */
#include "win/src/frontend/screenweapon.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "db/src/actor.h"
#include "db/src/sector.h"
#include "eng/src/eclip.h"
#include "eng/src/eview.h"
#include "eng/src/render.h"
#include "eng/src/sprite.h"
#include "util/src/display3d.h"
#include "util/src/graph.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "win/src/content/item.h"
#include "win/src/content/wax.h"
#include "win/src/frontend/screen_state.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/gameplay/weapon.h"

namespace
{
ScreenWeaponState sw{};
// The storage behind sw.weaponView. Code tests that pointer, not this object, to learn whether a
// weapon is shown.
ScreenWeaponPanel sw_view{};
Task* sw_kickTask = nullptr;
// Filled by screen_PlaceViewWeapon and read right after it by the software and 3D drawing, so
// placement has to come first.
WaxFrame sw_frame{};
// True just for the rest of the update that built new widgets. Icons and digits then snap into
// place instead of moving, as the ammunition group is still down and hides the change.
bool sw_rebuilt = false;
uint64_t sw_drawnLook = 0; // what the strip last showed of the widgets (0: nothing yet)

SystemServices* Sv()
{
    return Inv_GetServices();
}

constexpr int32_t SWAP_MS = 500;
constexpr int32_t ICON_MS = 150;
constexpr int32_t LOWER_RATE = -131; // about 500 ms
// 65536 / 436 is about 150 ms for a full panel. A bullet icon travels half that way and takes
// about 75 ms.
constexpr int32_t ICON_LOWER_RATE = -436;
// The minimum of a bullet icon: a lowered one still stands half out of the strip.
constexpr int32_t HALF = SCREEN_PANEL_ONE / 2;

bool Raised(const ScreenWeaponPanel& p)
{
    return p.value >= p.maximum;
}
bool Lowered(const ScreenWeaponPanel& p)
{
    return p.value <= p.minimum;
}
void SnapRaised(ScreenWeaponPanel& p)
{
    p.value = p.maximum;
    p.rate = 0;
}
void SnapLowered(ScreenWeaponPanel& p)
{
    p.value = p.minimum;
    p.rate = 0;
}
// Opening over `ms`: the nudge takes it off its minimum at once, so it no longer counts as down.
void Open(ScreenWeaponPanel& p, int32_t ms)
{
    // From 0 to 65536 in 500 ms gives 131 per ms; a bullet icon from 32768 in 150 ms gives 218.
    // The division drops the rest, so the top may be reached a millisecond late. `ms` must not be
    // 0.
    p.rate = (p.maximum - p.minimum) / ms;
    // Without the nudge, an Advance with no time elapsed would find the panel at its minimum and
    // clear the rate, and it would not rise.
    if (p.value <= p.minimum) p.value = p.minimum + 1;
}
void Lower(ScreenWeaponPanel& p, int32_t rate)
{
    p.rate = rate;
}

// One frame of a panel's movement, computed wide and clamped (a long gap cannot overflow).
void Advance(ScreenWeaponPanel& p, uint32_t elapsed)
{
    if (p.rate == 0) return;
    int64_t v = int64_t(p.value) + int64_t(p.rate) * int64_t(elapsed);
    // Reaching a limit also clears the rate, so a rate other than 0 means the panel is still
    // moving. For example 60000 at 131 per ms over 100 ms gives 73100, which becomes 65536 at
    // rest.
    if (v >= p.maximum)
    {
        v = p.maximum;
        p.rate = 0;
    }
    else if (v <= p.minimum)
    {
        v = p.minimum;
        p.rate = 0;
    }
    p.value = static_cast<int32_t>(v);
}

ScreenWeaponPanel NewPanel(int32_t chor, int32_t minimum)
{
    ScreenWeaponPanel p{};
    p.maximum = SCREEN_PANEL_ONE;
    p.minimum = minimum;
    p.chor = chor;
    // No slot or reserve count is -1, so the first comparison finds a change. For the bullets -1
    // is also the result for an empty magazine, which matches icons built lowered.
    p.shownValue = -1;
    return p;
}

uint32_t KickTask(uintptr_t)
{
    // From 100 the blend falls in ten steps; the tenth reaches 0 and suspends the task until
    // Screen_StartWeaponKick gives it a delay again.
    sw.kickBlend -= 10;
    if (sw.kickBlend > 0) return 100;
    sw.kickBlend = 0;
    return TASK_SUSPEND;
}

// Each instance holds a use of the weapon's costume of its own.
void FreeInstance(ScreenWeaponPanel& p)
{
    // A panel without an instance holds no use of the costume, since a failed creation gave it
    // back at once. This has to run while sw.costume is still set.
    if (p.instance)
    {
        Wax_FreeInstance(p.instance);
        Res_Free(sw.costume);
    }
    p = ScreenWeaponPanel{};
}

// Frees the instances before the costume's own use, because FreeInstance still needs the handle.
// The handles are zeroed, so a second call finds nothing to free. The ammunition group and the
// digits are left alone: they outlive a change of weapon.
void FreeWidgets(void)
{
    FreeInstance(sw_view);
    sw.weaponView = nullptr;
    for (ScreenWeaponPanel& b : sw.bullets) FreeInstance(b);
    sw.bulletCount = 0;
    sw.bulletGroup = ScreenWeaponPanel{};
    if (sw.costume) Res_Free(sw.costume);
    sw.costume = 0;
    sw.scopeReady = 0;
    for (ResHandle& h : sw.pinned)
    {
        if (h) Res_Free(h);
        h = 0;
    }
}

void FreeDigits(void)
{
    for (ScreenWeaponPanel& d : sw.digits)
    {
        if (d.instance)
        {
            Wax_FreeInstance(d.instance);
            Res_Free(sw.digitCostume);
        }
        d = ScreenWeaponPanel{};
    }
    if (sw.digitCostume) Res_Free(sw.digitCostume);
    sw.digitCostume = 0;
}

// Bullets or digits laid out right to left from a first position (640-wide units, scaled).
void Layout(ScreenWeaponPanel* items, int n, int32_t x0, int32_t spacing, int32_t w,
            ScreenWeaponPanel& group)
{
    // Item 0 is the rightmost. With x0 196, three items, spacing 12 and w 16, first is 196 + (8 +
    // 24) / 2 = 212 and the others stand at 200 and 188.
    const int32_t first = x0 + (w / 2 + (n - 1) * spacing) / 2;
    for (int i = 0; i < n; ++i) items[i].rect = {first - i * spacing, sw.stripHeight, w, 0};
    if (n > 0)
    {
        // The group's rectangle covers the whole row with a width to spare on the left; the
        // software drawing clears it before redrawing. In the example above it starts at 172 and
        // is 57 wide. With no items it keeps its width of 0 and the clearing is skipped.
        group.rect.x = items[n - 1].rect.x - w;
        group.rect.width = items[0].rect.x - group.rect.x + w + 1;
        group.rect.height = sw.stripHeight;
    }
}

// The display width of the instance's current cell, or 0 when there is no instance, frame or cell.
// Callers ask the next widget as long as they get 0.
int32_t CellWidth(WaxInstance* instance)
{
    WaxFrame f{};
    if (!instance || Wax_CalcFrame(instance, 0, &f) != 0 || !f.viewCount || !f.views[0].cell)
        return 0;
    auto* cell = static_cast<WaxCell*>(Sv()->HandleLock(f.views[0].cell));
    const auto w = static_cast<int32_t>(cell->width);
    Sv()->HandleUnlock(f.views[0].cell);
    return screen_ScaleX(w);
}

// Expects FreeWidgets to have run, as it overwrites the handles and instances. The costume gets
// one use for `sw` and one more for each instance that could be created.
void BuildWidgets(WeaponRecord* r, int slot)
{
    sw.costume = Res_Alloc(WAX_TYPE, r->costume);
    sw_view = NewPanel(0, 0);
    if (sw.costume)
    {
        Res_AddRef(WAX_TYPE, sw.costume);
        sw_view.instance = Wax_CreateInstance(sw.costume);
        if (!sw_view.instance) Res_Free(sw.costume);
    }
    SnapLowered(sw_view);
    // The view panel's shownValue is the inventory slot it was built for; the update compares it
    // to notice a change of weapon.
    sw_view.shownValue = slot;
    if (sw_view.instance) Wax_SetLogic(sw_view.instance, r->ownHandle, r->waxLogicName);
    // Set even if the costume or its instance could not be made: the panel still sinks and rises,
    // and the placement skips a null instance.
    sw.weaponView = &sw_view;
    if (!r->noAmmo)
    {
        sw.bulletGroup = NewPanel(0, 0);
        SnapRaised(sw.bulletGroup);
        // Up to 12 rounds get an icon each, a larger capacity one icon per ten: 12 gives 12 icons,
        // 50 gives 5, and 200 would give 20 and is cut to SCREEN_WEAPON_BULLETS.
        sw.roundsPerBullet = r->capacity > 12 ? 10 : 1;
        int n = r->capacity / sw.roundsPerBullet;
        if (n > SCREEN_WEAPON_BULLETS) n = SCREEN_WEAPON_BULLETS;
        if (n < 0) n = 0;
        sw.bulletCount = n;
        int32_t w = 0;
        for (int i = 0; i < n; ++i)
        {
            sw.bullets[i] = NewPanel(11, HALF);
            if (sw.costume)
            {
                Res_AddRef(WAX_TYPE, sw.costume);
                sw.bullets[i].instance = Wax_CreateInstance(sw.costume);
                if (!sw.bullets[i].instance)
                    Res_Free(sw.costume);
                else
                    Wax_SetChor(sw.bullets[i].instance, 11);
            }
            // NewPanel leaves the value at 0, which is below a bullet's minimum of HALF, so it has
            // to be brought up to that minimum here.
            SnapLowered(sw.bullets[i]);
            if (!w) w = CellWidth(sw.bullets[i].instance);
        }
        // The icons step by three quarters of their width, less if the row would outgrow 128
        // units. On a 640-wide display with w 16, wide is 112 and d is 12; twelve icons allow 112
        // / 11 = 10, so the row spans 11 * 10 + 16 = 126.
        const int32_t wide = screen_ScaleX(128) - w;
        int32_t d = (w * 0xC000) >> 16;
        if (n > 1 && wide / (n - 1) < d) d = wide / (n - 1);
        if (n == 1) d = 0;
        Layout(sw.bullets, n, screen_ScaleX(74), d, w, sw.bulletGroup);
        sw.bulletGroup.shownValue = -1;
    }
    // Holds a use of the weapon's sound resources until FreeWidgets. The loop index goes straight
    // into sw.pinned, so WEAPON_SOUNDS must not exceed its 11 entries.
    for (int i = 0; i < WEAPON_SOUNDS; ++i)
    {
        char name[100] = "";
        if (!r->sounds[i] || Sound_GetDigiName(r->sounds[i], name, sizeof name) != 0 || !name[0])
            continue;
        sw.pinned[i] = Res_Alloc(ITEM_TYPE_WAVD, name);
    }
    sw.scopeReady = 0;
}

// Digit 0 is the rightmost. The leading digit uses chors 1 to 9, those after it the figure plus
// 10: 57 shows chor 17 and then 5 to its left, and 105 shows 15, 10 and 1. A count of 0 leaves the
// three down.
void ShowDigits(int32_t count)
{
    for (ScreenWeaponPanel& d : sw.digits) SnapLowered(d);
    auto show = [](int i, int32_t chor)
    {
        sw.digits[i].chor = chor;
        if (sw.digits[i].instance) Wax_SetChor(sw.digits[i].instance, chor);
        SnapRaised(sw.digits[i]);
    };
    if (count >= 1 && count <= 9)
        show(0, count);
    else if (count >= 10 && count <= 99)
    {
        show(0, count % 10 + 10);
        show(1, count / 10);
    }
    else if (count >= 100 && count <= 999)
    {
        show(0, count % 10 + 10);
        show(1, count / 10 % 10 + 10);
        show(2, count / 100);
    }
}
} // namespace

int Screen_IsWeaponRaised(void)
{
    return sw.weaponView && Raised(*sw.weaponView) ? 1 : 0;
}

// The instance still belongs to the panel and is freed at the next change of weapon, so callers
// must not keep it.
WaxInstance* Screen_GetWeaponWax(void)
{
    return sw.weaponView ? sw.weaponView->instance : nullptr;
}

// Takes offsets in 640 x 480 units. The kick applies in full until the task's delay has run out,
// then gives way to the sway in tenths; a new kick starts this over.
void Screen_StartWeaponKick(int x, int y)
{
    sw.kickX = x;
    sw.kickY = y;
    sw.kickBlend = 100;
    if (sw_kickTask) Task_SetDelay(sw_kickTask, 1000);
}

void Screen_SetWeaponSway(int x, int y)
{
    sw.swayX = x;
    sw.swayY = y;
}

const ScreenWeaponState* Screen_GetWeaponState(void)
{
    return &sw;
}

// screen_status must already hold the strip's rectangle, because Layout stands the digits at its
// height. It frees first, so opening again does not lose what an earlier open made, and an
// existing kick task is kept.
int Screen_OpenWeapon(void)
{
    FreeWidgets();
    sw.ammoGroup = NewPanel(0, 0);
    SnapLowered(sw.ammoGroup);
    FreeDigits();
    sw.stripHeight = screen_status.stripRect.height;
    sw.digitGroup = NewPanel(0, 0);
    SnapRaised(sw.digitGroup);
    sw.digitGroup.shownValue = -1;
    sw.digitCostume = Res_Alloc(WAX_TYPE, "numbers.nwx");
    int32_t w = 0;
    for (ScreenWeaponPanel& d : sw.digits)
    {
        d = NewPanel(0, 0);
        if (sw.digitCostume)
        {
            Res_AddRef(WAX_TYPE, sw.digitCostume);
            d.instance = Wax_CreateInstance(sw.digitCostume);
            if (!d.instance) Res_Free(sw.digitCostume);
        }
        SnapLowered(d);
        if (!w) w = CellWidth(d.instance);
    }
    Layout(sw.digits, SCREEN_WEAPON_DIGITS, screen_ScaleX(196), (w * 0xC000) >> 16, w,
           sw.digitGroup);
    // Makes the next software drawing redraw the strip, whatever it showed before.
    sw_drawnLook = 0;
    sw.kickBlend = 0;
    sw.lastTime = 0;
    if (!sw_kickTask)
    {
        sw_kickTask = Task_Create(KickTask, TASK_SUSPEND);
        if (sw_kickTask) Task_SetDelay(sw_kickTask, TASK_SUSPEND);
    }
    return 0;
}

int Screen_CloseWeapon(void)
{
    FreeWidgets();
    FreeDigits();
    if (sw_kickTask) Task_Delete(sw_kickTask);
    sw_kickTask = nullptr;
    sw.kickBlend = 0;
    return 0;
}

void screen_UpdateWeaponPanel(PlayerRecord* player, int slot, WeaponRecord* r, uint32_t now)
{
    // The first update after opening, and a clock that went back, count as no time passed.
    const uint32_t elapsed = sw.lastTime && now > sw.lastTime ? now - sw.lastTime : 0;
    sw.lastTime = now;
    ScreenWeaponPanel* w = sw.weaponView;
    if (w) Advance(*w, elapsed);
    Advance(sw.ammoGroup, elapsed);
    Advance(sw.digitGroup, elapsed);
    for (int i = 0; i < sw.bulletCount; ++i) Advance(sw.bullets[i], elapsed);
    sw_rebuilt = false;
    // 1. A change of weapon: the old one sinks first, the new one rises once it is down.
    const bool held = r != nullptr;
    // Choosing the same slot again while its weapon sinks still counts as the same: the panel goes
    // on down, and the next update finds it lowered and builds it anew.
    const bool same = held && w && !Lowered(*w) && w->shownValue == slot;
    // With empty hands a weapon that is still rising counts as nothing to do; once it is fully up
    // it is sent down.
    const bool none = !held && (!w || !Raised(*w));
    if (!same && !none)
    {
        if (w && !Lowered(*w))
        {
            // A weapon caught while rising finishes its rise before it sinks. Until it is down
            // each update returns here, so icons and digits keep the old weapon's look.
            if (Raised(*w))
            {
                Lower(*w, LOWER_RATE);
                if (!Lowered(sw.ammoGroup)) Lower(sw.ammoGroup, LOWER_RATE);
            }
            return;
        }
        if (held)
        {
            FreeWidgets();
            BuildWidgets(r, slot);
            w = sw.weaponView;
            Open(*w, SWAP_MS);
            Open(sw.ammoGroup, SWAP_MS);
            sw_rebuilt = true;
        }
    }
    if (!held || !w) return;
    // Icon and digit changes wait until the new weapon is up. The update that built it is
    // excepted, since it sets their first state.
    const bool moving = !sw_rebuilt && w->rate != 0;
    // 2. The bullet icons.
    if (sw.bulletCount > 0 || !r->noAmmo)
    {
        const int32_t per = sw.roundsPerBullet > 0 ? sw.roundsPerBullet : 1;
        // n is the index of the last raised icon, with part of a ten counted as an icon. 25 rounds
        // at ten each give 34 / 10 - 1 = 2: icons 0 to 2 stand up, 0 and 1 on chor 12 and icon 2
        // on chor 11. An empty magazine gives -1 and lowers them all.
        const int32_t n = (r->magazine + per - 1) / per - 1;
        if (n != sw.bulletGroup.shownValue && !moving)
        {
            sw.bulletGroup.shownValue = n;
            for (int i = 0; i < sw.bulletCount; ++i)
            {
                ScreenWeaponPanel& b = sw.bullets[i];
                b.chor = i < n ? 12 : 11;
                if (b.instance) Wax_SetChor(b.instance, b.chor);
                if (i <= n)
                    sw_rebuilt ? SnapRaised(b) : Open(b, ICON_MS);
                else
                    sw_rebuilt ? SnapLowered(b) : Lower(b, ICON_LOWER_RATE);
            }
        }
    }
    // 3. The reserve digits, changed while they are hidden.
    int32_t count = 0;
    if (PlayerOptionFlags & WEAPON_CHEAT_UNLIMITED_AMMO)
        count = 999;
    else if (player && r->ammo[0])
    {
        const int s = Player_FindItem(player, r->ammo);
        count = s ? Player_GetItemCount(player, s) : 0;
    }
    if (count == sw.digitGroup.shownValue || moving || Weapon_IsReloading()) return;
    // The old number sinks first over several updates; the new one is set once the group is down
    // and then rises. After a rebuild the swap is immediate.
    if (!Lowered(sw.digitGroup) && !sw_rebuilt)
    {
        if (Raised(sw.digitGroup)) Lower(sw.digitGroup, ICON_LOWER_RATE);
        return;
    }
    sw.digitGroup.shownValue = count;
    ShowDigits(count);
    if (sw_rebuilt)
        SnapRaised(sw.digitGroup);
    else
        Open(sw.digitGroup, ICON_MS);
}

// Computes the frame, rectangle and redraw mark of the weapon in hand and sets or clears the scope
// flag. redraw stays 0 on an early return, which keeps the draw functions from using an old
// rectangle.
void screen_PlaceViewWeapon(int32_t screenWidth, int32_t screenHeight, int32_t viewWidth)
{
    ScreenWeaponPanel* w = sw.weaponView;
    if (!w || !w->instance) return;
    w->redraw = 0;
    GameFlags &= ~WEAPON_SCOPE_FLAG;
    if (Wax_CalcFrame(w->instance, 0, &sw_frame) != 0 || !sw_frame.viewCount) return;
    PlayerRecord* p = static_cast<PlayerRecord*>(LocalPlayer);
    const bool held = p && p->currentWeapon > 0 && p->currentWeapon <= PLAYER_LAST_SLOT &&
                      p->slots[p->currentWeapon];
    sw.scopeReady = Raised(*w) && Weapon_IsScoped();
    const bool scope = sw.scopeReady && held && !Weapon_IsReloading();
    // The scope's position is worked out from x and y below, so a kick must not move them while
    // the scope is in use.
    if (scope) sw.kickX = sw.kickY = 0;
    const int64_t scaleX = int64_t(screenWidth) * 65536 / 640;
    const int64_t scaleY = int64_t(screenHeight) * 65536 / 480;
    int32_t x = screenWidth / 2;
    // y becomes the weapon's bottom edge: for a 640 x 480 screen and a full-width view, c is 440
    // and y is 20 + 440 = 460.
    const int32_t c = viewWidth * 440 / 640;
    int32_t y = (screenHeight - c) / 2 + c;
    // While the costume has an event, neither kick nor sway moves the weapon. Otherwise they are
    // mixed in hundredths: with a blend of 50, a kick of 10 and a sway of 4 give 7 units, or 14
    // pixels on a 1280-wide screen.
    if (!Wax_HasEvent(w->instance))
    {
        const int32_t b = sw.kickBlend;
        x += static_cast<int32_t>(((b * sw.kickX + (100 - b) * sw.swayX) / 100 * scaleX) >> 16);
        y += static_cast<int32_t>(((b * sw.kickY + (100 - b) * sw.swayY) / 100 * scaleY) >> 16);
    }
    int32_t cw = 0, ch = 0;
    if (sw_frame.views[0].cell)
    {
        auto* cell = static_cast<WaxCell*>(Sv()->HandleLock(sw_frame.views[0].cell));
        cw = static_cast<int32_t>(cell->width);
        ch = static_cast<int32_t>(cell->height);
        Sv()->HandleUnlock(sw_frame.views[0].cell);
    }
    const int32_t width = cw * viewWidth / 640, height = ch * viewWidth / 640;
    // The closed part pushes the weapon down by that share of its height: at a value of 0x4000 a
    // 200-pixel frame sits 150 lower.
    y += static_cast<int32_t>((int64_t(SCREEN_PANEL_ONE - w->value) * height) >> 16);
    w->redraw = (GameFlags & 0x4) ? 0 : 1;
    w->rect = {x - width / 2, y - height, width, height};
    if (scope)
    {
        GameFlags |= WEAPON_SCOPE_FLAG;
        WeaponRecord* r = static_cast<WeaponRecord*>(Sv()->HandleLock(p->slots[p->currentWeapon]));
        // The scope point is an offset from the weapon's bottom middle, scaled across by the
        // screen's width and down by the view's width, as the cell's height is.
        const int32_t sx = x + static_cast<int32_t>((int64_t(r->scopeX) * scaleX) >> 16);
        const int32_t sy = y + r->scopeY * viewWidth / 640;
        Sv()->HandleUnlock(p->slots[p->currentWeapon]);
        View_SetScopePosition(sx, sy);
    }
}

void Screen_UpdateWeapon(uint32_t now)
{
    PlayerRecord* p = static_cast<PlayerRecord*>(LocalPlayer);
    const int slot = p ? p->currentWeapon : 0;
    MHANDLE h = p && slot > 0 && slot <= PLAYER_LAST_SLOT ? p->slots[slot] : nullptr;
    WeaponRecord* r = nullptr;
    if (h)
    {
        auto* it = static_cast<InvItem*>(Sv()->HandleLock(h));
        // An item is read as a weapon record just when its class and its logic name both say so.
        // Otherwise it is unlocked at once and the update treats the hands as empty. A record
        // stays locked until the update is done with it.
        if (it->itemClass == INV_CLASS_WEAP && Weapon_RecordSize(it->logicName))
            r = reinterpret_cast<WeaponRecord*>(it);
        else
            Sv()->HandleUnlock(h);
    }
    screen_UpdateWeaponPanel(p, slot, r, now);
    if (r) Sv()->HandleUnlock(h);
}

namespace
{
// The light the weapon in hand is drawn with: the fixed light, or its sector's made even.
int32_t sw_Light(Sector* sector)
{
    int32_t light = Render_GetFixedLight();
    // Adding a half makes whole values ties, which the default rounding mode sends to the even
    // number: 20 becomes 20.5 and then 20, 21 becomes 21.5 and then 22.
    if (!Render_GetFixedLightMode() && sector)
        light = static_cast<int32_t>(std::nearbyint(static_cast<double>(sector->ambient) + 0.5));
    return light;
}

// The placed weapon frame into the 8-bit frame bitmap, shaded by the view's tables.
void sw_DrawSoftware(View* view, GraphBitmap* frame, const GraphRect* viewRect)
{
    // Needs a weapon panel already placed by screen_PlaceViewWeapon. The tables stay locked until
    // the sprite is drawn, as the shade pointer leads into one of them.
    ScreenWeaponPanel* w = sw.weaponView;
    PlayerRecord* p = static_cast<PlayerRecord*>(LocalPlayer);
    Sector* sector = p && p->actor ? p->actor->sector : nullptr;
    const int32_t light = sw_Light(sector);
    const auto* colourMap =
        view->colourMap ? static_cast<const uint8_t*>(Sv()->HandleLock(view->colourMap)) : nullptr;
    const auto* depthMap =
        view->depthMap ? static_cast<const uint8_t*>(Sv()->HandleLock(view->depthMap)) : nullptr;
    const auto* shade = view->shadeTable
                            ? static_cast<const uint8_t*>(Sv()->HandleLock(view->shadeTable))
                            : nullptr;
    const uint8_t* row = colourMap && depthMap
                             ? Render_GetShadeRow(view, colourMap, depthMap, 0.0f, light)
                             : nullptr;
    int mode = 0;
    if (p && p->cloak) mode = sector && sector->ambient < 25 ? 2 : 1;
    Sprite_DrawFrame(&sw_frame, 0, frame, viewRect, &w->rect, row, shade, mode);
    if (view->shadeTable) Sv()->HandleUnlock(view->shadeTable);
    if (view->depthMap) Sv()->HandleUnlock(view->depthMap);
    if (view->colourMap) Sv()->HandleUnlock(view->colourMap);
}
} // namespace

void Screen_DrawViewWeapon(View* view, GraphBitmap* frame, const GraphRect* screen,
                           const GraphRect* viewRect)
{
    if (!frame || !screen || !viewRect) return;
    // Comes before the check of the view, so the scope flag and position are kept up to date even
    // when nothing is drawn.
    screen_PlaceViewWeapon(screen->width, screen->height, viewRect->width);
    ScreenWeaponPanel* w = sw.weaponView;
    if (!w || !w->redraw || !view) return;
    sw_DrawSoftware(view, frame, viewRect);
}

// With the card's weapon option the weapon is a quad of the batch, lit by the view's depth
// light; without it, it goes into the display buffer as in software.
void Screen_DrawViewWeapon3D(View* view, GraphBitmap* frame, const GraphRect* screen,
                             const GraphRect* viewRect)
{
    if (!frame || !screen || !viewRect) return;
    screen_PlaceViewWeapon(screen->width, screen->height, viewRect->width);
    ScreenWeaponPanel* w = sw.weaponView;
    if (!w || !w->redraw || !view) return;
    if (!Display3D_Options.word[DISPLAY3D_OPT_BATCH_WEAPON])
    {
        sw_DrawSoftware(view, frame, viewRect);
        return;
    }
    PlayerRecord* p = static_cast<PlayerRecord*>(LocalPlayer);
    const int32_t light = sw_Light(p && p->actor ? p->actor->sector : nullptr);
    const auto* depthMap =
        view->depthMap ? static_cast<const uint8_t*>(Sv()->HandleLock(view->depthMap)) : nullptr;
    const int32_t intensity = depthMap ? Render_GetLightLevel(view, depthMap, 0.0f, light) : 255;
    if (view->depthMap) Sv()->HandleUnlock(view->depthMap);
    Sprite_DrawFrame3D(&sw_frame, 0, frame, viewRect, &w->rect, intensity, 0);
}

namespace
{
// A 16.16 openness times another.
int32_t Times(int32_t a, int32_t b)
{
    // The product needs 64 bits, as one times one is already 2^32. Half of half, 0x8000 * 0x8000
    // >> 16, is 0x4000.
    return int32_t((int64_t(a) * b) >> 16);
}

// What the widgets show: each one's chor and openness within its groups.
uint64_t WidgetsLook(void)
{
    // A running hash in which the order of the values counts. Whatever else may change a widget's
    // picture has to be mixed in here too, or the software strip will not show the change.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](int64_t v)
    {
        h ^= uint64_t(v);
        h *= 1099511628211ull;
    };
    mix(sw.ammoGroup.value);
    mix(sw.bulletGroup.value);
    mix(sw.digitGroup.value);
    mix(sw.bulletCount);
    for (int i = 0; i < sw.bulletCount; ++i)
        mix(int64_t(sw.bullets[i].chor) << 32 | uint32_t(sw.bullets[i].value));
    for (const ScreenWeaponPanel& d : sw.digits) mix(int64_t(d.chor) << 32 | uint32_t(d.value));
    return h | 1; // never 0, the "nothing drawn yet" mark
}

// One widget, moved down by its closed part (its openness within its group and the ammunition
// group) as the status panel's widgets are.
int DrawWidget(const ScreenWeaponPanel& p, int32_t group, GraphBitmap* bitmap,
               const GraphRect* clip, const uint8_t* shade, int32_t dy, int card)
{
    WaxFrame frame{};
    if (!p.instance || Wax_CalcFrame(p.instance, 0, &frame) != 0 || !frame.viewCount ||
        !frame.views[0].cell)
        return 0;
    const auto* cell = static_cast<const WaxCell*>(Sv()->HandleLock(frame.views[0].cell));
    const int32_t w = screen_ScaleX(int32_t(cell->width));
    const int32_t h = screen_ScaleY(int32_t(cell->height));
    Sv()->HandleUnlock(frame.views[0].cell);
    if (w <= 0 || h <= 0) return 0;
    // A lowered bullet has 0x8000; with both groups fully open it is shown by half, so an icon 20
    // rows high is moved down 10. Either group at 0 pushes it down by its whole height.
    const int32_t shown = Times(Times(p.value, group), sw.ammoGroup.value);
    GraphRect at{p.rect.x, p.rect.y + dy, w, h};
    at.y += int32_t((int64_t(SCREEN_PANEL_ONE - shown) * h) >> 16);
    if (card && Display3D_Options.word[10] != 0)
        Sprite_DrawFrame3D(&frame, 0, bitmap, clip, &at, 255, 0);
    else
        Sprite_DrawFrame(&frame, 0, bitmap, clip, &at, nullptr, shade, 0);
    return 1;
}
} // namespace

int Screen_DrawWeaponWidgets(GraphBitmap* bitmap, const GraphRect* clip, const uint8_t* shade,
                             int32_t dy, int card)
{
    if (!bitmap) return 0;
    const uint64_t look = WidgetsLook();
    if (!card)
    {
        // The strip keeps its pixels between frames, so an unchanged look needs no drawing. The
        // card path skips this test and draws again at each call.
        if (look == sw_drawnLook) return 0;
        sw_drawnLook = look;
        // What was shown before goes first: the strip's 0 is transparent on the frame.
        for (const ScreenWeaponPanel* g : {&sw.bulletGroup, &sw.digitGroup})
            if (g->rect.width > 0 && g->rect.height > 0)
                Graph_FillRect(bitmap, clip, g->rect.x, 0, g->rect.width, g->rect.height, 0);
    }
    int drawn = 0;
    // With the ammunition group down nothing is drawn, and in software the clearing above is what
    // removes the old widgets.
    if (sw.weaponView && !Lowered(sw.ammoGroup))
    {
        for (int i = 0; i < sw.bulletCount; ++i)
            drawn |= DrawWidget(sw.bullets[i], sw.bulletGroup.value, bitmap, clip, shade, dy, card);
        for (const ScreenWeaponPanel& d : sw.digits)
            if (!Lowered(d))
                drawn |= DrawWidget(d, sw.digitGroup.value, bitmap, clip, shade, dy, card);
    }
    // Software: clearing what went is a change of the strip too.
    return card ? drawn : 1;
}
