// The Screen module's panel tree: small sprite panels with an animated openness that slide in
// and out of view, drawn only while something about them changed.
#include <algorithm>

#include "eng/src/sprite.h"
#include "util/src/display3d.h"
#include "util/src/graph.h"
#include "util/src/memory.h"
#include "win/src/content/wax.h"
#include "win/src/frontend/screen.h"
#include "win/src/frontend/screen_state.h"

namespace
{
// The 16.16 product is formed in 64 bits before the shift: 100 with scale 0x18000 gives 150.
int32_t panel_Scale(int32_t value, int32_t scale)
{
    return int32_t((int64_t(value) * scale) >> 16);
}

// Calls f on the panel, then on its descendants, leaving out the root's own siblings. The next
// sibling is read after the child's walk, so f must not unlink or free panels.
template <typename F> void panel_Walk(ScreenPanel* panel, F f)
{
    if (!panel) return;
    f(panel);
    for (ScreenPanel* c = panel->firstChild; c; c = c->nextSibling) panel_Walk(c, f);
}

void panel_Unlink(ScreenPanel* panel)
{
    ScreenPanel* parent = panel->parent;
    if (!parent) return;
    ScreenPanel** at = &parent->firstChild;
    while (*at && *at != panel) at = &(*at)->nextSibling;
    if (*at) *at = panel->nextSibling;
    panel->parent = nullptr;
    panel->nextSibling = nullptr;
}

// The rectangle a panel's frame lands in, moved down by its closed part.
GraphRect panel_Place(const ScreenPanel* p)
{
    GraphRect at{p->x, p->y, p->width, p->height};
    // With shown at 0x8000 below SCREEN_ONE, a panel 40 high lands 20 lower; at SCREEN_ONE it sits
    // at its own y.
    at.y += int32_t((int64_t(SCREEN_ONE - p->shown) * p->height) >> 16);
    return at;
}

// A panel's own clip replaces the caller's, without intersecting the two; a zero width or height
// means it has none.
const GraphRect* panel_Clip(const ScreenPanel* p, const GraphRect* given)
{
    return p->clip.width != 0 && p->clip.height != 0 ? &p->clip : given;
}

// Draws marked panels, parents first so that children land on top, and returns 1 if at least one
// frame was drawn. Unmarked panels are passed over, but their children are still visited.
template <typename Draw>
int panel_DrawWalk(GraphBitmap* bitmap, const GraphRect* clip, ScreenPanel* panel, bool clear,
                   Draw draw)
{
    if (!panel) return 0;
    int drawn = 0;
    if (panel->redraw != 0)
    {
        // The count drops even when the panel has no frame to draw, so a mark of 2 lasts for two
        // passes.
        --panel->redraw;
        // The fill covers the panel's resting rectangle, not the lowered one from panel_Place, so
        // the strip it has slid away from is cleared too.
        if (clear && (panel->flags & SCREEN_PANEL_CLEAR) && bitmap->bytesPerPixel != 2)
            Graph_FillRect(bitmap, clip, panel->x, panel->y, panel->width, panel->height, 0);
        WaxFrame frame{};
        if (panel->costume && panel->instance &&
            Wax_CalcFrame(panel->instance, int16_t(0), &frame) == 0)
        {
            const GraphRect at = panel_Place(panel);
            draw(&frame, panel_Clip(panel, clip), &at);
            drawn = 1;
        }
    }
    for (ScreenPanel* c = panel->firstChild; c; c = c->nextSibling)
        drawn |= panel_DrawWalk(bitmap, clip, c, clear, draw);
    return drawn;
}
} // namespace

// Takes ownership of costume: it is freed here if no panel can be allocated, otherwise later by
// screen_FreePanel.
ScreenPanel* screen_NewPanel(ScreenPanel* parent, ResHandle costume, int32_t chor, uint32_t flags,
                             int panelScale)
{
    auto* p = screen_pool ? static_cast<ScreenPanel*>(Memory_AllocItem(screen_pool)) : nullptr;
    if (!p)
    {
        if (costume) Res_Free(costume);
        return nullptr;
    }
    *p = ScreenPanel{};
    const int32_t sx = panelScale ? screen_status.panelScaleX : screen_status.screenScaleX;
    const int32_t sy = panelScale ? screen_status.panelScaleY : screen_status.screenScaleY;
    if (costume)
    {
        p->costume = costume;
        p->instance = Wax_CreateInstance(costume);
        // A costume without the chor shows nothing: the panel stays a group.
        if (p->instance && Wax_SetChor(p->instance, chor) != 0)
        {
            Wax_FreeInstance(p->instance);
            p->instance = nullptr;
        }
        if (p->instance)
        {
            WaxFrame frame{};
            if (Wax_CalcFrame(p->instance, int16_t(0), &frame) == 0 && frame.views[0].cell)
            {
                const auto* cell =
                    static_cast<const WaxCell*>(screen_services->HandleLock(frame.views[0].cell));
                p->x = panel_Scale(frame.views[0].x, sx);
                p->y = panel_Scale(frame.views[0].y, sy);
                p->width = panel_Scale(int32_t(cell->width), sx);
                p->height = panel_Scale(int32_t(cell->height), sy);
                screen_services->HandleUnlock(frame.views[0].cell);
            }
        }
    }
    p->flags = flags;
    p->maximum = SCREEN_ONE;
    p->last = screen_services->Now();
    p->shownValue = -1;
    p->parent = parent;
    if (parent)
    {
        ScreenPanel** at = &parent->firstChild;
        while (*at) at = &(*at)->nextSibling;
        *at = p;
    }
    return p;
}

// Frees the children first. Each one unlinks itself from this panel, which is what advances the
// loop to the next child.
void screen_FreePanel(ScreenPanel* panel)
{
    if (!panel) return;
    while (panel->firstChild) screen_FreePanel(panel->firstChild);
    panel_Unlink(panel);
    if (panel->instance) Wax_FreeInstance(panel->instance);
    if (panel->costume) Res_Free(panel->costume);
    *panel = ScreenPanel{};
    Memory_FreeItem(panel);
}

// Moves the openness by elapsed time times rate, stops it at the limits, then passes the result
// down the tree. A panel's visible share is its own value times its parent's, so children sink
// with a closing parent.
void screen_UpdatePanel(ScreenPanel* panel, uint32_t parentShown, uint32_t now)
{
    if (!panel) return;
    // In 64 bits: a long pause between two updates must not wrap the value.
    int64_t value = int64_t(panel->value) + int64_t(int32_t(now - panel->last)) * panel->rate;
    if (value < panel->minimum)
    {
        value = panel->minimum;
        panel->rate = 0;
    }
    else if (value > panel->maximum)
    {
        value = panel->maximum;
        panel->rate = 0;
    }
    panel->value = int32_t(value);
    // Both factors lose their low 8 bits so the product stays in 16.16: 0x8000 under a parent at
    // 0x8000 gives 0x80 * 0x80 = 0x4000.
    const int32_t shown = (panel->value >> 8) * int32_t(parentShown >> 8);
    if (shown != panel->shown)
    {
        panel->shown = shown;
        screen_MarkPanel(panel);
    }
    panel->last = now;
    for (ScreenPanel* c = panel->firstChild; c; c = c->nextSibling)
        screen_UpdatePanel(c, uint32_t(shown), now);
}

void screen_InvalidatePanel(ScreenPanel* panel)
{
    panel_Walk(panel, [](ScreenPanel* p) { p->redraw = 2; });
}

// Shifts the whole subtree, since positions are not relative to the parent. No redraw is marked
// here.
void screen_MovePanel(ScreenPanel* panel, int32_t dx, int32_t dy, int alsoClip)
{
    panel_Walk(panel,
               [=](ScreenPanel* p)
               {
                   p->x += dx;
                   p->y += dy;
                   if (alsoClip)
                   {
                       p->clip.x += dx;
                       p->clip.y += dy;
                   }
               });
}

// Marks the parent's whole subtree, because a moving panel can uncover its parent and siblings; a
// root marks only its own tree.
void screen_MarkPanel(ScreenPanel* panel)
{
    if (!panel) return;
    if (panel->parent)
    {
        panel->parent->redraw = 2;
        screen_InvalidatePanel(panel->parent);
    }
    else
        screen_InvalidatePanel(panel);
}

// Changes value only; shown, which placement uses, follows at the next screen_UpdatePanel.
void screen_SnapRaised(ScreenPanel* panel)
{
    if (!panel || panel->value == panel->maximum) return;
    panel->value = panel->maximum;
    screen_MarkPanel(panel);
}

void screen_SnapLowered(ScreenPanel* panel)
{
    if (!panel || panel->value == panel->minimum) return;
    panel->value = panel->minimum;
    screen_MarkPanel(panel);
}

// The step of 1 takes the value off its limit at once, so screen_IsRaised or screen_IsLowered
// turns false before the next update. A zero rate is ignored and does not stop a moving panel.
void screen_StartRate(ScreenPanel* panel, int32_t rate)
{
    if (!panel || rate == 0) return;
    panel->rate = rate;
    panel->value += rate > 0 ? 1 : -1;
}

void screen_OpenPanel(ScreenPanel* panel, int32_t duration)
{
    if (!panel || panel->value == panel->maximum) return;
    if (duration <= 0)
    {
        panel->value = panel->maximum;
        screen_MarkPanel(panel);
        return;
    }
    // A range of 65536 over 500 clock units gives 131 per unit. The floor of 1 keeps a very long
    // duration from rounding to 0, which screen_StartRate would ignore.
    const int32_t rate = std::max<int32_t>(1, (panel->maximum - panel->minimum) / duration);
    screen_StartRate(panel, rate);
}

void screen_ClosePanel(ScreenPanel* panel, int32_t duration)
{
    if (!panel || panel->value == panel->minimum) return;
    if (duration <= 0)
    {
        panel->value = panel->minimum;
        screen_MarkPanel(panel);
        return;
    }
    screen_StartRate(panel, -std::max<int32_t>(1, SCREEN_ONE / duration));
}

// Tests the panel's own value, not shown, so it can be true under a closed parent. Null gives 0
// here and in screen_IsLowered.
int screen_IsRaised(const ScreenPanel* panel)
{
    return panel && panel->value == panel->maximum ? 1 : 0;
}

int screen_IsLowered(const ScreenPanel* panel)
{
    return panel && panel->value == panel->minimum ? 1 : 0;
}

int screen_DrawPanel(GraphBitmap* bitmap, const GraphRect* clip, const uint8_t* shade,
                     ScreenPanel* panel)
{
    if (!bitmap) return 0;
    return panel_DrawWalk(bitmap, clip, panel, true,
                          [&](const WaxFrame* frame, const GraphRect* c, const GraphRect* at)
                          { Sprite_DrawFrame(frame, 0, bitmap, c, at, nullptr, shade, 0); });
}

int screen_DrawPanel3D(GraphBitmap* bitmap, const GraphRect* clip, ScreenPanel* panel)
{
    if (!bitmap) return 0;
    return panel_DrawWalk(bitmap, clip, panel, false,
                          [&](const WaxFrame* frame, const GraphRect* c, const GraphRect* at)
                          { Sprite_DrawFrame3D(frame, 0, bitmap, c, at, 255, 0); });
}

uint32_t screen_PanelsInUse(void)
{
    return screen_pool ? Memory_GetPoolInUse(screen_pool) : 0;
}
