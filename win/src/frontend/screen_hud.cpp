// The Screen module's overlays: the border around a reduced view, the star and rank badges, the
// crosshair and the inventory selector.
#include <algorithm>
#include <cstdio>

#include "db/src/actor.h"
#include "eng/src/db/etexture.h"
#include "eng/src/eview.h"
#include "eng/src/sprite.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/graph.h"
#include "util/src/shellstate.h"
#include "util/src/text.h"
#include "win/src/content/wax.h"
#include "win/src/frontend/screen.h"
#include "win/src/frontend/screen_state.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/weapon.h"
#include "win/src/gameplay/player_inv.h"

// State kept between frames: the icons built, the slot and count they were built for, the layout
// and the idle timer. The software and 3D paths share it, and shownSlot and shownCount of -1 mean
// that no icons are built.
InventorySelector screen_selector;
// Software frames in which the border under the star badge still has to be repainted. Drawing the
// badge sets it to 2, and Screen_DrawCrosshair counts it down.
int32_t screen_badgeRepaint = 0;

namespace
{
constexpr uint32_t HUD_TYPE_NFNT = FourCC_Code("NFNT");

// Borrowed handle: neither the setter nor screen_CloseOverlays releases it. With 0 the border is
// filled with colour 0.
ResHandle hud_border = 0;

// One overlay sprite of the level: its costume and instance, loaded at open or on first use.
struct HudSprite
{
    ResHandle costume;
    WaxInstance* instance;
};
HudSprite hud_badge{}, hud_rank{}, hud_crosshair{};

void hud_Load(HudSprite& s, const char* name, int32_t chor)
{
    // A loaded sprite returns at once, so callers may ask on every frame. A missing file leaves
    // the sprite empty, and hud_DrawAt then draws nothing.
    if (s.instance || screen_services->FileSize(name) < 0) return;
    s.costume = Res_Alloc(WAX_TYPE, name);
    s.instance = s.costume ? Wax_CreateInstance(s.costume) : nullptr;
    if (s.instance) Wax_SetChor(s.instance, chor);
}

void hud_Free(HudSprite& s)
{
    // The instance goes before the costume it was created from. The reset lets hud_Load fill the
    // sprite again at the next level.
    if (s.instance) Wax_FreeInstance(s.instance);
    if (s.costume) Res_Free(s.costume);
    s = HudSprite{};
}

// The view's colour map and shade table, locked while an overlay draws.
struct ViewTables
{
    // A null view or an absent table leaves its pointer null, and the destructor unlocks only what
    // was locked. It reads the handles from the view again, so they must not change while this
    // object lives.
    explicit ViewTables(View* v) : view(v)
    {
        if (!view) return;
        if (view->colourMap)
            colourMap = static_cast<const uint8_t*>(screen_services->HandleLock(view->colourMap));
        if (view->shadeTable)
            shade = static_cast<const uint8_t*>(screen_services->HandleLock(view->shadeTable));
    }
    ~ViewTables()
    {
        if (colourMap) screen_services->HandleUnlock(view->colourMap);
        if (shade) screen_services->HandleUnlock(view->shadeTable);
    }
    // A copy would unlock the same handles a second time.
    ViewTables(const ViewTables&) = delete;
    ViewTables& operator=(const ViewTables&) = delete;
    View* view;
    const uint8_t* colourMap = nullptr;
    const uint8_t* shade = nullptr;
};

// The frame's cell size, or false when the instance has no frame to show.
bool hud_Frame(WaxInstance* instance, WaxFrame* frame, int32_t* width, int32_t* height)
{
    // Wax_CalcFrame returns 0 on success. The filled frame goes back to the caller, which passes
    // it on to the sprite drawing.
    if (!instance || Wax_CalcFrame(instance, int16_t(0), frame) != 0 || !frame->views[0].cell)
        return false;
    const auto* cell =
        static_cast<const WaxCell*>(screen_services->HandleLock(frame->views[0].cell));
    *width = int32_t(cell->width);
    *height = int32_t(cell->height);
    screen_services->HandleUnlock(frame->views[0].cell);
    return *width > 0 && *height > 0;
}

// Draws an overlay sprite at a 640 x 480 point; false when it has no frame.
bool hud_DrawAt(const HudSprite& s, int32_t x, int32_t y, GraphBitmap* bitmap,
                const GraphRect* screen, const uint8_t* colourMap, bool card)
{
    WaxFrame frame{};
    int32_t w = 0, h = 0;
    if (!hud_Frame(s.instance, &frame, &w, &h)) return false;
    const GraphRect at{screen_ScaleX(x), screen_ScaleY(y), screen_ScaleX(w), screen_ScaleY(h)};
    // Even on the 3D path the sprite goes through the card only when this option is set; otherwise
    // the software routine draws it into the bitmap with the colour map.
    if (card && Display3D_Options.word[10] != 0)
        Sprite_DrawFrame3D(&frame, 0, bitmap, screen, &at, 255, 0);
    else
        Sprite_DrawFrame(&frame, 0, bitmap, screen, &at, colourMap, nullptr, 0);
    return true;
}

// The crosshair shows only over a weapon that needs ammunition, outside the scope.
bool hud_WantsCrosshair(PlayerRecord* r)
{
    if (!r || !LocalPlayer || !Player_IsCrosshairOn() || Weapon_IsScoped()) return false;
    const int slot = r->currentWeapon;
    if (slot <= 0 || slot >= PLAYER_SLOTS || !r->slots[slot]) return false;
    // The lock is held just long enough to read the item class; Weapon_NeedsAmmunition is then
    // given the handle, not the locked pointer.
    const auto* item = static_cast<const InvItem*>(screen_services->HandleLock(r->slots[slot]));
    const bool weapon = item->itemClass == INV_CLASS_WEAP;
    screen_services->HandleUnlock(r->slots[slot]);
    return weapon && Weapon_NeedsAmmunition(r->slots[slot]);
}

void hud_DrawOverlays(PlayerRecord* r, GraphBitmap* bitmap, const GraphRect* screen,
                      const uint8_t* colourMap, bool card)
{
    if (!r) return;
    // The badge is the star's indicator: it blinks as the power-up runs out.
    if (r->star && r->starBlink && hud_DrawAt(hud_badge, 590, 80, bitmap, screen, colourMap, card))
        screen_badgeRepaint = 2;
    // The rank is loaded on first need and its chor is fixed then: levels 0 and 1 give chor 0,
    // level 3 gives chor 2. A later change of BadgeLevel does not show until the sprite has been
    // freed and loaded again.
    if (!hud_rank.instance && GameType == 2 && !(GameFlags & GAME_PUSHED))
        hud_Load(hud_rank, "sheriff.nwx", std::max(0, BadgeLevel - 1));
    if (hud_rank.instance) hud_DrawAt(hud_rank, 50, 100, bitmap, screen, colourMap, card);
    if (!hud_WantsCrosshair(r)) return;
    hud_Load(hud_crosshair, "croshair.nwx", 0);
    hud_DrawAt(hud_crosshair, 320, 240, bitmap, screen, colourMap, card);
}

// Expects a rectangle already clipped to a bitmap with one byte per pixel, because it writes
// without bounds checks.
void hud_Fill(GraphBitmap* bitmap, const GraphRect& r, uint8_t value)
{
    auto* out = static_cast<uint8_t*>(bitmap->pixels);
    for (int32_t y = r.y; y < r.y + r.height; ++y)
        std::fill_n(out + size_t(y) * size_t(bitmap->width) + size_t(r.x), size_t(r.width), value);
}

// Paints one piece and reports it as dirty, so that the display update includes it. Clipping is
// left to Screen_TileBorder.
void hud_Piece(GraphBitmap* bitmap, GraphRect piece)
{
    Screen_TileBorder(bitmap, &piece, hud_border);
    Display_DirtyRect(&piece);
}
} // namespace

void Screen_SetBorder(ResHandle texture)
{
    hud_border = texture;
}

ResHandle Screen_GetBorder(void)
{
    return hud_border;
}

// The picture is tiled from the bitmap's corner so that neighbouring pieces join. Textures keep
// their columns bottom row first; the picture is read upright from them, and sides that are not
// powers of two wrap by division, so no texel past the picture is ever read.
void Screen_TileBorder(GraphBitmap* bitmap, const GraphRect* rect, ResHandle texture)
{
    if (!bitmap || !rect || !bitmap->pixels || bitmap->bytesPerPixel != 1) return;
    // Clips to the bitmap: x = -10 with width 50 becomes columns 0 to 39. A rectangle wholly
    // outside ends here.
    const int32_t x0 = std::max(rect->x, 0), y0 = std::max(rect->y, 0);
    const int32_t x1 = std::min(rect->x + rect->width, bitmap->width);
    const int32_t y1 = std::min(rect->y + rect->height, bitmap->height);
    if (x1 <= x0 || y1 <= y0) return;
    const GraphRect r{x0, y0, x1 - x0, y1 - y0};
    const MHANDLE handle = reinterpret_cast<MHANDLE>(texture);
    const auto* t =
        handle ? static_cast<const Texture*>(screen_services->HandleLock(handle)) : nullptr;
    // A texture that is missing, too small or not 8-bit gives no texels, and the area is then
    // filled with 0 so that old pixels do not stay behind.
    const uint8_t* texels =
        t && t->pixels && t->width > 0 && t->height > 4 && t->bytesPerPixel == 1
            ? static_cast<const uint8_t*>(screen_services->HandleLock(t->pixels))
            : nullptr;
    if (!texels)
        hud_Fill(bitmap, r, 0);
    else
    {
        const int32_t w = t->width, h = t->height;
        auto* out = static_cast<uint8_t*>(bitmap->pixels);
        for (int32_t y = r.y; y < r.y + r.height; ++y)
        {
            // Flips the row: with h = 64, y = 0 reads row 63, y = 63 reads row 0 and y = 64 starts
            // again at 63. As texels are stored by column, x = 65 and y = 0 in a 64 x 64 texture
            // read index 1 * 64 + 63 = 127.
            const int32_t row = h - 1 - y % h;
            uint8_t* line = out + size_t(y) * size_t(bitmap->width);
            for (int32_t x = r.x; x < r.x + r.width; ++x)
                line[x] = texels[size_t(x % w) * size_t(h) + size_t(row)];
        }
        // The pixels are unlocked first, since their handle is read through the texture, which
        // must still be locked.
        screen_services->HandleUnlock(t->pixels);
    }
    if (t) screen_services->HandleUnlock(handle);
}

// Paints up to four pieces of the area around the view (above, below, left, right) and leaves the
// view itself untouched. The pieces do not overlap, and the side pieces cover only the rows the
// view shares with the area.
void Screen_DrawBorder(GraphBitmap* bitmap, const GraphRect* area, const GraphRect* view)
{
    if (!bitmap || !area || !view || (GameFlags & 0x4)) return;
    const int32_t ax = area->x, ay = area->y, aw = area->width, ah = area->height;
    const int32_t vx = view->x, vy = view->y, vw = view->width, vh = view->height;
    int32_t h = ah;
    const ScreenPanel* bg = screen_status.background;
    // A raised status panel shortens the area so the border does not paint over it. The panel's y
    // is its bottom row: with ay = 0, y = 479 and height 64, h becomes 416 and the border ends at
    // row 415.
    if (bg && screen_IsRaised(bg)) h = std::min(h, bg->y - bg->height - ay + 1);
    if (h <= 0) return;
    // With h = 416, an area 640 wide at 0,0 and a 480 x 300 view at 80,60, the pieces are 60 rows
    // on top, 56 rows from y = 360, and 80 columns on either side for 300 rows.
    if (ay < vy) hud_Piece(bitmap, GraphRect{ax, ay, aw, std::min(vy - ay, h)});
    if (vy + vh < ay + h)
    {
        const int32_t y = std::max(vy + vh, ay);
        hud_Piece(bitmap, GraphRect{ax, y, aw, h - y + ay});
    }
    const int32_t y = std::max(vy, ay);
    const int32_t sideHeight = std::min(vh - y + vy, h - y + ay);
    // The view and the visible area share no rows, so there are no sides to paint.
    if (sideHeight <= 0) return;
    if (ax < vx) hud_Piece(bitmap, GraphRect{ax, y, std::min(vx - ax, aw), sideHeight});
    if (vx + vw < ax + aw)
    {
        const int32_t x = std::max(vx + vw, ax);
        hud_Piece(bitmap, GraphRect{x, y, aw - x + ax, sideHeight});
    }
}

void Screen_DrawCrosshair(View* view, GraphBitmap* bitmap, const GraphRect* screen,
                          const GraphRect* viewRect)
{
    if (!bitmap || !screen) return;
    ViewTables tables(view);
    screen_DrawPanelSoftware(view, bitmap, screen, viewRect, tables.shade);
    // The border has to be restored before the overlays are drawn, or it would erase a badge just
    // painted. After the badge's last appearance this runs for two more frames, which wipes it;
    // the counter drops even when there is no view rectangle.
    if (screen_badgeRepaint > 0)
    {
        --screen_badgeRepaint;
        const GraphRect area{screen_ScaleX(545), 0, screen_ScaleX(90), screen_ScaleY(80)};
        if (viewRect) Screen_DrawBorder(bitmap, &area, viewRect);
    }
    hud_DrawOverlays(screen_ViewPlayer(view), bitmap, screen, tables.colourMap, false);
}

// Unlike the software path, this one restores no border and does not count screen_badgeRepaint
// down.
void Screen_DrawCrosshair3D(View* view, GraphBitmap* bitmap, const GraphRect* screen,
                            const GraphRect*)
{
    if (!bitmap || !screen) return;
    screen_DrawPanel3DCard(view, bitmap, screen);
    ViewTables tables(view);
    hud_DrawOverlays(screen_ViewPlayer(view), bitmap, screen, tables.colourMap, true);
}

void screen_OpenOverlays(void)
{
    hud_Load(hud_badge, "hbadge.nwx", 0);
    screen_badgeRepaint = 0;
    // This drops the old pointers without freeing them, so screen_CloseOverlays must have run
    // since the previous open.
    screen_selector = InventorySelector{};
    screen_selector.shownSlot = screen_selector.shownCount = -1;
}

namespace
{
void sel_FreeInstances()
{
    // Iterates by reference so that the null is stored in the array and a second call frees
    // nothing twice.
    for (WaxInstance*& i : screen_selector.itemInst)
    {
        if (i) Wax_FreeInstance(i);
        i = nullptr;
    }
}
} // namespace

void screen_CloseOverlays(void)
{
    hud_Free(hud_badge);
    hud_Free(hud_rank);
    hud_Free(hud_crosshair);
    // Must come before the reset below, which would lose the pointers. The font is released here
    // too, because sel_LayOut carries it over from one layout to the next.
    sel_FreeInstances();
    if (screen_selector.font) Res_Free(screen_selector.font);
    screen_selector = InventorySelector{};
}

InventorySelector* Screen_GetSelector(void)
{
    return &screen_selector;
}

int32_t Screen_GetBadgeRepaint(void)
{
    return screen_badgeRepaint;
}

// ---- the inventory selector ----

namespace
{
// Returns the item locked: a non-null result must be paired with sel_Release on the same slot, and
// null needs no release. Slot 0 counts as no item.
const InvItem* sel_Item(PlayerRecord* r, int slot)
{
    if (slot <= 0 || slot >= PLAYER_SLOTS || !r->slots[slot]) return nullptr;
    return static_cast<const InvItem*>(screen_services->HandleLock(r->slots[slot]));
}
void sel_Release(PlayerRecord* r, int slot)
{
    screen_services->HandleUnlock(r->slots[slot]);
}

// An instance on the slot's item costume playing `chor`; an item whose costume is missing or
// lacks the chor is logged and shown without its icon.
WaxInstance* sel_Instance(PlayerRecord* r, int slot, int32_t chor)
{
    const InvItem* item = sel_Item(r, slot);
    if (!item) return nullptr;
    WaxInstance* inst = item->costume ? Wax_CreateInstance(item->costume) : nullptr;
    if (inst && Wax_SetChor(inst, chor) != 0)
    {
        Wax_FreeInstance(inst);
        inst = nullptr;
    }
    WaxFrame frame{};
    // A chor that can be set may still have no frame to show, so this is tested once here. The
    // item stays locked until after the warning, which prints its name.
    if (inst && Wax_CalcFrame(inst, int16_t(0), &frame) != 0)
    {
        Wax_FreeInstance(inst);
        inst = nullptr;
    }
    if (!inst)
        screen_services->LogWarning("Screen: the selector shows <%s> without its icon (chor %d)\n",
                                    item->name, chor);
    sel_Release(r, slot);
    return inst;
}

void sel_LayOut(PlayerRecord* r, int slot, int32_t screenWidth)
{
    InventorySelector& s = screen_selector;
    const ResHandle font = s.font;
    // Clears everything but the font, so the caller must have freed the icons first. It also
    // zeroes wasOpen and lastChange; the next sel_Update then sees the selector as newly opened
    // and restarts the idle timer.
    s = InventorySelector{};
    s.font = font;
    const int32_t px = screen_ScaleX(435), py = screen_status.stripScreenRect.y - screen_ScaleY(30);
    int32_t left = px, top = py, right = px, bottom = py;
    const int32_t chors[3] = {4, 3, 2};
    for (int i = 0; i < 3; ++i)
    {
        WaxInstance* temp = sel_Instance(r, slot, chors[i]);
        WaxFrame frame{};
        int32_t w = 0, h = 0;
        if (temp && hud_Frame(temp, &frame, &w, &h))
        {
            const int32_t sw = screen_ScaleX(w), sh = screen_ScaleY(h);
            // All three icons share one anchor point, and the offsets inside their frames set them
            // apart. Those offsets are added only for the bounds below, not to the slot rectangle.
            s.slotRect[i] = GraphRect{px, py, sw, sh};
            const int32_t fx = px + screen_ScaleX(frame.views[0].x);
            const int32_t fy = py + screen_ScaleY(frame.views[0].y);
            left = std::min(left, fx);
            top = std::min(top, fy);
            right = std::max(right, fx + sw);
            bottom = std::max(bottom, fy + sh);
        }
        if (temp) Wax_FreeInstance(temp);
    }
    // Adds a margin of 2 pixels on each side: bounds from 400 to 500 give x = 398 and width 104.
    // The border repaint and the dirty rectangle both use this area.
    s.area = GraphRect{left - 2, top - 2, right - left + 4, bottom - top + 4};
    // An item that cannot show its picture leaves the layout to the next one that can.
    s.laidOut = s.slotRect[2].width > 0 ? 1 : 0;
    // Chosen once by screen width and then kept until screen_CloseOverlays.
    if (!s.font) s.font = Res_Alloc(HUD_TYPE_NFNT, screenWidth < 512 ? "infosm.fnx" : "info.fnx");
}

bool sel_Showable(PlayerRecord* r, int slot)
{
    const InvItem* item = sel_Item(r, slot);
    if (!item) return false;
    const bool shown = !item->noShow;
    sel_Release(r, slot);
    return shown;
}

// Runs before each draw: it times out an idle selector, moves off an item that cannot be shown,
// and rebuilds the icons only when the slot or the item count has changed. It may clear
// r->browsing, so callers test that afterwards.
void sel_Update(PlayerRecord* r, int32_t screenWidth)
{
    InventorySelector& s = screen_selector;
    const uint32_t now = screen_services->Now();
    int cur = r->browseSlot;
    const int count = Player_CountItems(r);
    const bool changed = cur != s.shownSlot || count != s.shownCount;
    if (changed || (!s.wasOpen && r->browsing))
        s.lastChange = now;
    else if (now - s.lastChange > 5000)
        r->browsing = 0;
    s.wasOpen = r->browsing ? 1 : 0;
    // Closing forgets the shown slot as well as the icons, so that reopening on the same item
    // counts as a change and builds them again.
    if (!r->browsing || changed)
    {
        sel_FreeInstances();
        s.shownSlot = s.shownCount = -1;
    }
    if (!r->browsing || !changed) return;
    if (!sel_Showable(r, cur))
    {
        // Looks forward first, then back, from a slot forced into the valid range. If neither
        // finds an item, the selector closes.
        const int from = std::clamp(cur, 1, PLAYER_LAST_SLOT);
        cur = Player_NextItemSlot(r, from);
        if (cur < 0) cur = Player_PrevItemSlot(r, from);
        if (cur < 0)
        {
            r->browsing = 0;
            s.wasOpen = 0;
            return;
        }
        r->browseSlot = cur;
    }
    // Searched from the final slot, after any move above. A result that is not positive leaves
    // that side without an icon.
    const int prev = Player_PrevItemSlot(r, cur), next = Player_NextItemSlot(r, cur);
    if (!s.laidOut) sel_LayOut(r, cur, screenWidth);
    s.itemInst[2] = sel_Instance(r, cur, 2);
    if (prev > 0) s.itemInst[1] = sel_Instance(r, prev, 3);
    if (next > 0) s.itemInst[0] = sel_Instance(r, next, 4);
    // Stored after sel_LayOut, which clears both fields. They are set even if an icon failed to
    // load, so the failure is not retried and logged on every frame.
    s.shownSlot = cur;
    s.shownCount = count;
}

void sel_Draw(PlayerRecord* r, GraphBitmap* bitmap, const GraphRect* screen, const uint8_t* shade,
              bool card)
{
    InventorySelector& s = screen_selector;
    const bool toCard = card && Display3D_Options.word[10] != 0;
    for (int i = 0; i < 3; ++i)
    {
        WaxFrame frame{};
        // A missing neighbour or icon is skipped, and the others still draw.
        if (!s.itemInst[i] || Wax_CalcFrame(s.itemInst[i], int16_t(0), &frame) != 0) continue;
        if (toCard)
            Sprite_DrawFrame3D(&frame, 0, bitmap, screen, &s.slotRect[i], 255, 0);
        else
            Sprite_DrawFrame(&frame, 0, bitmap, screen, &s.slotRect[i], nullptr, shade, 0);
    }
    if (!card) Display_DirtyRect(&s.area);
    const InvItem* item = sel_Item(r, r->browseSlot);
    const int32_t count = item ? item->count : 0;
    if (item) sel_Release(r, r->browseSlot);
    // The count is written only for two or more, for example "(x3)"; a single item shows just its
    // picture.
    if (count <= 1 || !s.font) return;
    TextContext context;
    Text_InitContext(&context, bitmap, screen);
    context.font = reinterpret_cast<MHANDLE>(s.font);
    context.flags = toCard ? 25u : 9u;
    context.colour = 0;
    context.background = 255;
    context.penX = s.area.x + s.area.width / 2;
    context.penY = s.area.y + s.area.height - 4;
    Text_Printf(&context, "(x%d)", count);
}
} // namespace

void Screen_DrawInventory(View* view, GraphBitmap* bitmap, const GraphRect* screen,
                          const GraphRect* viewRect)
{
    PlayerRecord* r = screen_ViewPlayer(view);
    if (!r || !bitmap || !screen) return;
    ViewTables tables(view);
    sel_Update(r, screen->width);
    InventorySelector& s = screen_selector;
    // Restores the border before drawing, so the old icons do not show through. Each frame with
    // the selector open sets the counter back to 2, so after it closes two more frames wipe its
    // area.
    if (s.repaint != 0)
    {
        if (viewRect) Screen_DrawBorder(bitmap, &s.area, viewRect);
        Display_DirtyRect(&s.area);
        --s.repaint;
    }
    if (!r->browsing) return;
    s.repaint = 2;
    sel_Draw(r, bitmap, screen, tables.shade, false);
}

// Shares sel_Update with the software path but neither repaints the border nor touches the repaint
// counter.
void Screen_DrawInventory3D(View* view, GraphBitmap* bitmap, const GraphRect* screen)
{
    PlayerRecord* r = screen_ViewPlayer(view);
    if (!r || !bitmap || !screen) return;
    ViewTables tables(view);
    sel_Update(r, screen->width);
    if (r->browsing) sel_Draw(r, bitmap, screen, tables.shade, true);
}
