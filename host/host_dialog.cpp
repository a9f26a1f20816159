#include "host/host_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <strings.h>

#include "host/host_clock.h"
#include "host/host_msgbox.h"

#ifdef DUSTREL_HAVE_SDL2
#include <SDL.h>
#endif

namespace
{
// The built-in font's cell: its base units, so four dialog units across are one cell width
// and eight down one cell height.
constexpr int32_t DLG_CELL_W = 6;
constexpr int32_t DLG_CELL_H = 12;
constexpr int32_t DLG_LINE_H = 12; // one list entry

constexpr uint32_t DLG_FACE = 0xC0C0C0;
constexpr uint32_t DLG_TEXT = 0x000000;
constexpr uint32_t DLG_GREY_TEXT = 0x808080;
constexpr uint32_t DLG_WHITE = 0xFFFFFF;
constexpr uint32_t DLG_SHADOW = 0x808080;
constexpr uint32_t DLG_SELECTED = 0x000080;

// 5 x 7 glyphs of the printable characters 0x20-0x7E, five columns each, bit 0 the top row.
constexpr uint8_t dlg_font[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x00, 0x08, 0x14, 0x22, 0x41}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x41, 0x22, 0x14, 0x08, 0x00}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x00, 0x7F, 0x41, 0x41},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x41, 0x41, 0x7F, 0x00, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x08, 0x14, 0x54, 0x54, 0x3C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x00, 0x7F, 0x10, 0x28, 0x44}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x02, 0x01, 0x02, 0x04, 0x02}};

struct DlgFont
{
    int32_t height, width, weight;
};

struct DlgItem
{
    std::string text;
    uintptr_t data = 0;
};

struct DlgWin
{
    HostDlgWindow handle = 0;
    HostCtlKind kind = HostCtlKind::Dialog;
    uint32_t id = 0;
    uint32_t style = 0;
    std::string text;
    HostDlgWindow parent = 0;            // the dialog of a control; 0 for a dialog
    std::vector<HostDlgWindow> children; // a dialog's controls, in template order
    int32_t x = 0, y = 0, w = 0, h = 0;  // in the parent's client (a dialog: its window's)
    bool visible = true, enabled = true, checked = false;
    uintptr_t font = 0;
    std::vector<DlgItem> items;
    int sel = -1, top = 0;
    int low = 0, high = 100, pos = 0;
    uint32_t icon = 0;
    int32_t iconW = 0, iconH = 0;
    std::vector<uint32_t> iconPixels; // the icon's picture, 0x00RRGGBB; 0xFF000000 transparent
    uintptr_t user = 0;
    // Dialogs only.
    HostDlgProc proc = nullptr;
    HostWindow* window = nullptr;
    bool ownWindow = false;
    bool destroying = false;
};

std::map<HostDlgWindow, std::unique_ptr<DlgWin>> dlg_windows;
std::vector<HostDlgWindow> dlg_dialogs; // live dialogs, oldest first
HostDlgWindow dlg_next = 0x10000;
HostDlgWindow dlg_focus = 0;
HostDlgWindow dlg_dropped = 0; // the combo box whose list is open
std::map<uintptr_t, DlgFont> dlg_fonts;
uintptr_t dlg_nextFont = 0x100;

struct DlgPicture
{
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool shown = true; // false while the screen shows an older picture
};
std::map<HostWindow*, DlgPicture> dlg_pictures;

std::deque<std::string> dlg_script;
bool dlg_scriptChecked = false;
uint32_t dlg_waitUntil = 0;
bool dlg_waiting = false;
std::vector<std::string> dlg_faults;

DlgWin* dlg_Get(HostDlgWindow h)
{
    auto it = dlg_windows.find(h);
    return it == dlg_windows.end() ? nullptr : it->second.get();
}

DlgWin* dlg_DialogOf(DlgWin* w)
{
    if (!w) return nullptr;
    return w->kind == HostCtlKind::Dialog ? w : dlg_Get(w->parent);
}

int32_t dlg_DuX(int32_t v)
{
    return v * DLG_CELL_W / 4;
}
int32_t dlg_DuY(int32_t v)
{
    return v * DLG_CELL_H / 8;
}

// ---- drawing ------------------------------------------------------------------------------

struct DlgCanvas
{
    DlgPicture* picture;
    int32_t ox, oy; // the dialog's origin in the window
    int32_t clipW, clipH;

    void Fill(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t c) const
    {
        x += ox;
        y += oy;
        const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
        const int32_t x1 = std::min(x + w, picture->width), y1 = std::min(y + h, picture->height);
        for (int32_t yy = y0; yy < y1; ++yy)
            for (int32_t xx = x0; xx < x1; ++xx)
                picture->pixels[size_t(yy) * size_t(picture->width) + size_t(xx)] = c;
    }
    void Box(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t light, uint32_t dark) const
    {
        Fill(x, y, w, 1, light);
        Fill(x, y, 1, h, light);
        Fill(x, y + h - 1, w, 1, dark);
        Fill(x + w - 1, y, 1, h, dark);
    }
    // One line of text from (x, y), cut at `maxW` pixels; '&' marks a mnemonic and is dropped.
    void Text(int32_t x, int32_t y, const std::string& s, uint32_t c, bool bold, int32_t maxW) const
    {
        int32_t cx = 0;
        for (size_t i = 0; i < s.size(); ++i)
        {
            unsigned char ch = static_cast<unsigned char>(s[i]);
            if (ch == '&' && i + 1 < s.size() && s[i + 1] != '&') continue;
            if (cx + DLG_CELL_W > maxW) break;
            if (ch >= 0x20 && ch < 0x7F)
            {
                const uint8_t* g = dlg_font[ch - 0x20];
                for (int col = 0; col < 5; ++col)
                    for (int row = 0; row < 7; ++row)
                        if (g[col] & (1 << row))
                        {
                            Fill(x + cx + col, y + 2 + row, 1, 1, c);
                            if (bold) Fill(x + cx + col + 1, y + 2 + row, 1, 1, c);
                        }
            }
            cx += DLG_CELL_W;
        }
    }
    // Text broken into lines at '\r', '\n' and where words no longer fit.
    void Wrapped(int32_t x, int32_t y, int32_t w, int32_t h, const std::string& s, uint32_t c) const
    {
        const int32_t perLine = std::max(1, w / DLG_CELL_W);
        int32_t line = 0;
        std::string cur;
        auto flush = [&]()
        {
            if ((line + 1) * DLG_CELL_H <= h) Text(x, y + line * DLG_CELL_H, cur, c, false, w);
            ++line;
            cur.clear();
        };
        std::string word;
        auto place = [&]()
        {
            if (word.empty()) return;
            if (!cur.empty() && int32_t(cur.size() + 1 + word.size()) > perLine) flush();
            if (!cur.empty()) cur += ' ';
            cur += word;
            word.clear();
        };
        for (size_t i = 0; i < s.size(); ++i)
        {
            const char ch = s[i];
            if (ch == '\r' || ch == '\n')
            {
                place();
                flush();
                if (ch == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            }
            else if (ch == ' ')
                place();
            else
                word += ch;
        }
        place();
        if (!cur.empty()) flush();
    }
};

bool dlg_Bold(const DlgWin* w)
{
    auto it = dlg_fonts.find(w->font);
    return it != dlg_fonts.end() && it->second.weight >= 600;
}

// A list's rows, and whether it shows its scroll bar.
int dlg_Rows(const DlgWin* c)
{
    return std::max(1, (c->h - 4) / DLG_LINE_H);
}
bool dlg_ScrollBar(const DlgWin* c)
{
    return (c->style & HOST_CTL_VSCROLL) && int(c->items.size()) > dlg_Rows(c);
}
// A combo box's field, and the list that drops below it (the rest of its template height).
int32_t dlg_FieldHeight(const DlgWin* c)
{
    return std::min(c->h, DLG_LINE_H + 4);
}
int dlg_DropRows(const DlgWin* c)
{
    const int fit = std::max(1, (c->h - dlg_FieldHeight(c) - 2) / DLG_LINE_H);
    return std::max(1, std::min(fit, int(c->items.size())));
}

void dlg_DrawDropped(const DlgCanvas& cv, const DlgWin* c)
{
    const int rows = dlg_DropRows(c);
    const int32_t y0 = c->y + dlg_FieldHeight(c);
    cv.Fill(c->x, y0, c->w, rows * DLG_LINE_H + 2, DLG_WHITE);
    cv.Box(c->x, y0, c->w, rows * DLG_LINE_H + 2, DLG_TEXT, DLG_TEXT);
    for (int r = 0; r < rows && c->top + r < int(c->items.size()); ++r)
    {
        const int i = c->top + r;
        const int32_t ry = y0 + 1 + r * DLG_LINE_H;
        const bool s = i == c->sel;
        if (s) cv.Fill(c->x + 1, ry, c->w - 2, DLG_LINE_H, DLG_SELECTED);
        cv.Text(c->x + 3, ry, c->items[size_t(i)].text, s ? DLG_WHITE : DLG_TEXT, false, c->w - 6);
    }
}

void dlg_DrawControl(const DlgCanvas& cv, const DlgWin* c)
{
    const uint32_t ink = c->enabled ? DLG_TEXT : DLG_GREY_TEXT;
    const bool bold = dlg_Bold(c);
    switch (c->kind)
    {
        case HostCtlKind::Label:
            cv.Wrapped(c->x, c->y, c->w, c->h, c->text, ink);
            break;
        case HostCtlKind::Frame:
            if (c->style & HOST_CTL_BLACK)
                cv.Box(c->x, c->y, c->w, c->h, DLG_TEXT, DLG_TEXT);
            else if (c->style & HOST_CTL_GROUP)
            {
                cv.Box(c->x, c->y + 5, c->w, c->h - 5, DLG_SHADOW, DLG_SHADOW);
                if (!c->text.empty())
                {
                    cv.Fill(c->x + 6, c->y, int32_t(c->text.size()) * DLG_CELL_W + 2, DLG_CELL_H,
                            DLG_FACE);
                    cv.Text(c->x + 7, c->y - 2, c->text, ink, false, c->w - 8);
                }
            }
            else
            {
                cv.Box(c->x, c->y, c->w, c->h, DLG_SHADOW, DLG_WHITE);
                cv.Wrapped(c->x + 2, c->y + 2, c->w - 4, c->h - 4, c->text, ink);
            }
            break;
        case HostCtlKind::Button:
        case HostCtlKind::DefButton:
        {
            cv.Fill(c->x, c->y, c->w, c->h, DLG_FACE);
            cv.Box(c->x, c->y, c->w, c->h, DLG_WHITE, DLG_TEXT);
            if (c->kind == HostCtlKind::DefButton || dlg_focus == c->handle)
                cv.Box(c->x + 1, c->y + 1, c->w - 2, c->h - 2, DLG_TEXT, DLG_TEXT);
            std::string t = c->text;
            t.erase(std::remove(t.begin(), t.end(), '&'), t.end());
            const int32_t tw = int32_t(t.size()) * DLG_CELL_W;
            cv.Text(c->x + std::max(2, (c->w - tw) / 2), c->y + (c->h - DLG_CELL_H) / 2, t, ink,
                    bold, c->w - 4);
            break;
        }
        case HostCtlKind::CheckBox:
        case HostCtlKind::RadioButton:
        {
            const int32_t by = c->y + (c->h - 10) / 2;
            cv.Fill(c->x, by, 10, 10, DLG_WHITE);
            cv.Box(c->x, by, 10, 10, DLG_SHADOW, DLG_TEXT);
            if (c->checked) cv.Fill(c->x + 3, by + 3, 4, 4, ink);
            cv.Text(c->x + 14, c->y + (c->h - DLG_CELL_H) / 2, c->text, ink, bold, c->w - 14);
            break;
        }
        case HostCtlKind::ListBox:
        {
            cv.Fill(c->x, c->y, c->w, c->h, DLG_WHITE);
            cv.Box(c->x, c->y, c->w, c->h, DLG_SHADOW, DLG_FACE);
            const int rows = dlg_Rows(c);
            const int32_t bar = dlg_ScrollBar(c) ? 10 : 0;
            for (int r = 0; r < rows && c->top + r < int(c->items.size()); ++r)
            {
                const int i = c->top + r;
                const int32_t ry = c->y + 2 + r * DLG_LINE_H;
                const bool s = i == c->sel;
                if (s) cv.Fill(c->x + 2, ry, c->w - 4 - bar, DLG_LINE_H, DLG_SELECTED);
                cv.Text(c->x + 3, ry, c->items[size_t(i)].text, s ? DLG_WHITE : ink, bold,
                        c->w - 6 - bar);
            }
            if (bar)
            {
                // The bar and a thumb where the shown rows stand in the whole list.
                const int32_t bx = c->x + c->w - 2 - bar, by = c->y + 2, bh = c->h - 4;
                cv.Fill(bx, by, bar, bh, DLG_FACE);
                const int n = int(c->items.size());
                const int32_t th = std::max(6, bh * rows / n),
                              ty = by + (bh - th) * c->top / std::max(1, n - rows);
                cv.Fill(bx + 1, ty, bar - 2, th, DLG_SHADOW);
            }
            break;
        }
        case HostCtlKind::ComboBox:
        {
            const int32_t h = dlg_FieldHeight(c);
            cv.Fill(c->x, c->y, c->w, h, DLG_WHITE);
            cv.Box(c->x, c->y, c->w, h, DLG_SHADOW, DLG_FACE);
            cv.Fill(c->x + c->w - 12, c->y + 2, 10, h - 4, DLG_FACE);
            cv.Fill(c->x + c->w - 9, c->y + h / 2 - 1, 4, 2, DLG_TEXT);
            if (c->sel >= 0 && c->sel < int(c->items.size()))
                cv.Text(c->x + 3, c->y + 2, c->items[size_t(c->sel)].text, ink, bold, c->w - 16);
            break;
        }
        case HostCtlKind::Edit:
            cv.Fill(c->x, c->y, c->w, c->h, DLG_WHITE);
            cv.Box(c->x, c->y, c->w, c->h, DLG_SHADOW, DLG_FACE);
            cv.Text(c->x + 2, c->y + (c->h - DLG_CELL_H) / 2, c->text, ink, bold, c->w - 4);
            break;
        case HostCtlKind::Slider:
        {
            cv.Fill(c->x, c->y + c->h / 2 - 1, c->w, 2, DLG_SHADOW);
            const int span = std::max(1, c->high - c->low);
            const int32_t kx = c->x + (c->w - 6) * (c->pos - c->low) / span;
            cv.Fill(kx, c->y, 6, c->h, DLG_FACE);
            cv.Box(kx, c->y, 6, c->h, DLG_WHITE, DLG_TEXT);
            break;
        }
        case HostCtlKind::IconBox:
            if (c->icon && !c->iconPixels.empty())
            {
                // The picture scaled to the box by whole steps, centred.
                const int32_t scale = std::max(
                    1, std::min(c->w / std::max(1, c->iconW), c->h / std::max(1, c->iconH)));
                const int32_t ox = c->x + (c->w - c->iconW * scale) / 2;
                const int32_t oy = c->y + (c->h - c->iconH * scale) / 2;
                for (int32_t y = 0; y < c->iconH; ++y)
                    for (int32_t x = 0; x < c->iconW; ++x)
                    {
                        const uint32_t p = c->iconPixels[size_t(y) * size_t(c->iconW) + size_t(x)];
                        if (!(p & 0xFF000000u))
                            cv.Fill(ox + x * scale, oy + y * scale, scale, scale, p);
                    }
            }
            else if (c->icon)
            {
                // An icon without a picture: a square whose colour comes from its id.
                const uint32_t colour = (c->icon * 0x3F61A7u) & 0xFFFFFF;
                const int32_t s = std::min(c->w, c->h);
                cv.Fill(c->x, c->y, s, s, colour);
                cv.Box(c->x, c->y, s, s, DLG_TEXT, DLG_TEXT);
            }
            break;
        case HostCtlKind::Dialog:
            break;
    }
}

void dlg_Present(HostWindow* window, const DlgPicture& picture)
{
#ifdef DUSTREL_HAVE_SDL2
    if (Host_IsHeadless()) return;
    SDL_Window* native = static_cast<SDL_Window*>(Host_WindowNative(window));
    if (!native) return;
    SDL_Surface* surface = SDL_GetWindowSurface(native);
    if (!surface) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const int32_t w = std::min(surface->w, picture.width), h = std::min(surface->h, picture.height);
    for (int32_t y = 0; y < h; ++y)
    {
        uint8_t* row = static_cast<uint8_t*>(surface->pixels) + size_t(y) * size_t(surface->pitch);
        for (int32_t x = 0; x < w; ++x)
        {
            const uint32_t c = picture.pixels[size_t(y) * size_t(picture.width) + size_t(x)];
            const Uint32 v =
                SDL_MapRGB(surface->format, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
            memcpy(row + size_t(x) * surface->format->BytesPerPixel, &v,
                   surface->format->BytesPerPixel);
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(native);
#else
    (void)window;
    (void)picture;
#endif
}

void dlg_Draw(DlgWin* d)
{
    if (!d || d->kind != HostCtlKind::Dialog || !d->window) return;
    int cw = 0, ch = 0;
    Host_GetClientSize(d->window, &cw, &ch);
    DlgPicture& p = dlg_pictures[d->window];
    if (p.width != cw || p.height != ch)
    {
        p.width = std::max(0, cw);
        p.height = std::max(0, ch);
        p.pixels.assign(size_t(p.width) * size_t(p.height), 0);
    }
    DlgCanvas cv{&p, d->x, d->y, d->w, d->h};
    if (d->visible)
    {
        cv.Fill(0, 0, d->w, d->h, DLG_FACE);
        for (HostDlgWindow h : d->children)
            if (const DlgWin* c = dlg_Get(h); c && c->visible) dlg_DrawControl(cv, c);
        // An open drop-down list lies over everything else.
        if (const DlgWin* c = dlg_Get(dlg_dropped); c && c->parent == d->handle && c->visible)
            dlg_DrawDropped(cv, c);
    }
    // Shown on the screen when the message loop next finds nothing to do, as a paint would be.
    p.shown = false;
    if (d->proc && !d->destroying) d->proc(d->handle, HOST_DLG_PAINT, 0, 0);
}

void dlg_Redraw(DlgWin* w)
{
    dlg_Draw(dlg_DialogOf(w));
}

// ---- behaviour ----------------------------------------------------------------------------

intptr_t dlg_Send(DlgWin* d, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (!d || !d->proc) return 0;
    return d->proc(d->handle, message, wParam, lParam);
}

void dlg_Command(DlgWin* control, uint32_t notification)
{
    DlgWin* d = dlg_DialogOf(control);
    if (!d) return;
    dlg_Send(d, HOST_DLG_COMMAND, uintptr_t(control->id) | (uintptr_t(notification) << 16),
             intptr_t(control->handle));
}

void dlg_CommandId(DlgWin* d, uint32_t id)
{
    DlgWin* c = dlg_Get(Host_DlgItem(d->handle, id));
    dlg_Send(d, HOST_DLG_COMMAND, uintptr_t(id) | (uintptr_t(HOST_BN_CLICKED) << 16),
             intptr_t(c ? c->handle : 0));
}

// Checks a radio button and clears the others of the run of radio buttons it stands in.
void dlg_CheckRadioRun(DlgWin* c)
{
    DlgWin* d = dlg_DialogOf(c);
    if (!d) return;
    auto it = std::find(d->children.begin(), d->children.end(), c->handle);
    if (it == d->children.end()) return;
    auto first = it, last = it;
    while (first != d->children.begin() && dlg_Get(*(first - 1)) &&
           dlg_Get(*(first - 1))->kind == HostCtlKind::RadioButton)
        --first;
    while (last + 1 != d->children.end() && dlg_Get(*(last + 1)) &&
           dlg_Get(*(last + 1))->kind == HostCtlKind::RadioButton)
        ++last;
    for (auto p = first; p <= last; ++p) dlg_Get(*p)->checked = *p == c->handle;
}

// What a click (or the space bar) does to a control.
void dlg_Press(DlgWin* c)
{
    if (!c || !c->enabled || !c->visible) return;
    const HostDlgWindow handle = c->handle;
    switch (c->kind)
    {
        case HostCtlKind::Button:
        case HostCtlKind::DefButton:
            dlg_Command(c, HOST_BN_CLICKED);
            break;
        case HostCtlKind::CheckBox:
            c->checked = !c->checked;
            dlg_Redraw(c);
            dlg_Command(c, HOST_BN_CLICKED);
            break;
        case HostCtlKind::RadioButton:
            dlg_CheckRadioRun(c);
            dlg_Redraw(c);
            dlg_Command(c, HOST_BN_CLICKED);
            break;
        default:
            break;
    }
    if (dlg_Get(handle)) dlg_Redraw(dlg_Get(handle));
}

void dlg_Select(DlgWin* c, int index, bool notify)
{
    if (index < -1 || index >= int(c->items.size())) return;
    c->sel = index;
    const int rows = c->kind == HostCtlKind::ComboBox ? dlg_DropRows(c) : dlg_Rows(c);
    if (index >= 0 && index < c->top) c->top = index;
    if (index >= c->top + rows) c->top = index - rows + 1;
    dlg_Redraw(c);
    if (!notify) return;
    if (c->kind == HostCtlKind::ListBox && (c->style & HOST_CTL_NOTIFY))
        dlg_Command(c, HOST_LBN_SELCHANGE);
    else if (c->kind == HostCtlKind::ComboBox)
        dlg_Command(c, HOST_CBN_SELCHANGE);
}

DlgWin* dlg_HitTest(DlgWin* d, int32_t x, int32_t y)
{
    x -= d->x;
    y -= d->y;
    for (auto it = d->children.rbegin(); it != d->children.rend(); ++it)
    {
        DlgWin* c = dlg_Get(*it);
        if (!c || !c->visible || c->kind == HostCtlKind::Label || c->kind == HostCtlKind::Frame ||
            c->kind == HostCtlKind::IconBox)
            continue;
        // A closed combo box is only its field.
        const int32_t h = c->kind == HostCtlKind::ComboBox ? dlg_FieldHeight(c) : c->h;
        if (x >= c->x && x < c->x + c->w && y >= c->y && y < c->y + h) return c;
    }
    return nullptr;
}

bool dlg_Tabbable(const DlgWin* c)
{
    return c && c->visible && c->enabled && c->kind != HostCtlKind::Label &&
           c->kind != HostCtlKind::Frame && c->kind != HostCtlKind::IconBox;
}

void dlg_CloseDrop()
{
    DlgWin* c = dlg_Get(dlg_dropped);
    dlg_dropped = 0;
    if (c) dlg_Redraw(c);
}

// A click while a drop-down list is open: on an entry it chooses it; anywhere it closes the
// list. True when the click was the list's.
bool dlg_ClickDropped(DlgWin* d, int32_t x, int32_t y)
{
    DlgWin* c = dlg_Get(dlg_dropped);
    if (!c || c->parent != d->handle) return false;
    const int32_t lx = x - d->x - c->x, ly = y - d->y - c->y - dlg_FieldHeight(c);
    const int rows = dlg_DropRows(c);
    dlg_CloseDrop();
    if (lx >= 0 && lx < c->w && ly >= 1 && ly < 1 + rows * DLG_LINE_H)
    {
        const int index = c->top + (ly - 1) / DLG_LINE_H;
        if (index < int(c->items.size()) && index != c->sel) dlg_Select(c, index, true);
        return true;
    }
    // A click on the field itself only closes the list.
    return lx >= 0 && lx < c->w && ly < 0 && ly >= -dlg_FieldHeight(c);
}

void dlg_Click(DlgWin* d, int32_t x, int32_t y)
{
    if (dlg_ClickDropped(d, x, y)) return;
    DlgWin* c = dlg_HitTest(d, x, y);
    if (!c || !c->enabled) return;
    dlg_focus = c->handle;
    const int32_t ly = y - d->y - c->y, lx = x - d->x - c->x;
    switch (c->kind)
    {
        case HostCtlKind::ListBox:
        {
            if (dlg_ScrollBar(c) && lx >= c->w - 12)
            {
                // The scroll bar: its upper half pages up, its lower half down.
                const int rows = dlg_Rows(c), n = int(c->items.size());
                c->top = std::clamp(c->top + (ly < c->h / 2 ? -rows : rows), 0, n - rows);
                dlg_Redraw(c);
                break;
            }
            const int index = c->top + (ly - 2) / DLG_LINE_H;
            if (ly >= 2 && index < int(c->items.size()) && index != c->sel)
                dlg_Select(c, index, true);
            break;
        }
        case HostCtlKind::ComboBox:
            if (ly < dlg_FieldHeight(c) && !c->items.empty())
            {
                dlg_dropped = c->handle;
                const int rows = dlg_DropRows(c);
                c->top = std::clamp(c->sel - rows + 1, 0, std::max(0, c->sel));
                c->top = std::min(c->top, std::max(0, int(c->items.size()) - rows));
                dlg_Redraw(c);
            }
            break;
        case HostCtlKind::Slider:
        {
            const int span = c->high - c->low;
            c->pos = c->low + int(int64_t(span) * std::clamp(lx, 0, c->w) / std::max(1, c->w));
            dlg_Redraw(c);
            dlg_Command(c, HOST_SLIDER_MOVED);
            break;
        }
        default:
            dlg_Press(c);
            break;
    }
}

void dlg_Key(DlgWin* d, const HostMessage& m)
{
    DlgWin* f = dlg_Get(dlg_focus);
    if (f && dlg_DialogOf(f) != d) f = nullptr;
    const uint32_t sc = m.scanCode;
    if ((sc == 0x1C || sc == 0x01) && dlg_Get(dlg_dropped) &&
        dlg_Get(dlg_dropped)->parent == d->handle)
    {
        // Enter or Escape closes an open drop-down list first.
        dlg_CloseDrop();
        return;
    }
    if (sc == 0x1C) // Enter: the default button
    {
        uint32_t id = HOST_IDOK;
        for (HostDlgWindow h : d->children)
            if (DlgWin* c = dlg_Get(h); c && c->kind == HostCtlKind::DefButton) id = c->id;
        dlg_CommandId(d, id);
    }
    else if (sc == 0x01) // Escape
        dlg_CommandId(d, HOST_IDCANCEL);
    else if (sc == 0x0F) // Tab: the next control that takes the focus
    {
        if (d->children.empty()) return;
        size_t start = 0;
        if (f)
            start = size_t(std::find(d->children.begin(), d->children.end(), f->handle) -
                           d->children.begin()) +
                    1;
        for (size_t n = 0; n < d->children.size(); ++n)
        {
            DlgWin* c = dlg_Get(d->children[(start + n) % d->children.size()]);
            if (dlg_Tabbable(c))
            {
                dlg_focus = c->handle;
                dlg_Draw(d);
                return;
            }
        }
    }
    else if (sc == 0x39 && f) // Space
        dlg_Press(f);
    else if ((sc == 0x48 || sc == 0x50) && f &&
             (f->kind == HostCtlKind::ListBox || f->kind == HostCtlKind::ComboBox))
    {
        const int next = std::clamp(f->sel + (sc == 0x48 ? -1 : 1), 0, int(f->items.size()) - 1);
        if (next != f->sel && !f->items.empty()) dlg_Select(f, next, true);
    }
    else if (sc == 0x0E && f && f->kind == HostCtlKind::Edit && !f->text.empty()) // Backspace
    {
        f->text.pop_back();
        dlg_Redraw(f);
        dlg_Command(f, HOST_EN_CHANGE);
    }
}

void dlg_Char(DlgWin* d, uint32_t ch)
{
    DlgWin* f = dlg_Get(dlg_focus);
    if (!f || dlg_DialogOf(f) != d || f->kind != HostCtlKind::Edit) return;
    if (ch < 0x20 || ch > 0xFF) return;
    f->text += char(ch);
    dlg_Redraw(f);
    dlg_Command(f, HOST_EN_CHANGE);
}

void dlg_Close(DlgWin* d)
{
    const HostDlgWindow h = d->handle;
    if (dlg_Send(d, HOST_DLG_CLOSE, 0, 0) == 0 && dlg_Get(h)) dlg_CommandId(d, HOST_IDCANCEL);
}

DlgWin* dlg_Topmost()
{
    for (auto it = dlg_dialogs.rbegin(); it != dlg_dialogs.rend(); ++it)
        if (DlgWin* d = dlg_Get(*it); d && !d->destroying) return d;
    return nullptr;
}

// ---- script -------------------------------------------------------------------------------

void dlg_Fault(const std::string& text)
{
    fprintf(stderr, "dialog script: %s\n", text.c_str());
    dlg_faults.push_back(text);
}

void dlg_LoadEnvironmentScript()
{
    if (dlg_scriptChecked) return;
    dlg_scriptChecked = true;
    const char* path = getenv("DUSTREL_DIALOG_SCRIPT");
    if (path && *path && !Host_DlgScriptLoad(path)) dlg_Fault(std::string("cannot read ") + path);
}

// Carries out one step; false when it had to wait instead.
void dlg_Step(const std::string& line)
{
    char verb[16] = {};
    int used = 0;
    if (sscanf(line.c_str(), " %15s %n", verb, &used) < 1) return;
    const char* rest = line.c_str() + used;
    const std::string v = verb;
    if (v == "answer")
    {
        if (!strcasecmp(rest, "yes"))
            Host_BoxScriptPush(HostBoxAnswer::Yes);
        else if (!strcasecmp(rest, "no"))
            Host_BoxScriptPush(HostBoxAnswer::No);
        else if (!strcasecmp(rest, "ok"))
            Host_BoxScriptPush(HostBoxAnswer::Ok);
        else if (!strcasecmp(rest, "cancel"))
            Host_BoxScriptPush(HostBoxAnswer::Cancel);
        else
            dlg_Fault("no such answer: " + line);
        return;
    }
    if (v == "wait")
    {
        char* end = nullptr;
        const unsigned long ms = strtoul(rest, &end, 10);
        if (end == rest || ms > 600000)
        {
            dlg_Fault("bad wait: " + line);
            return;
        }
        dlg_waitUntil = Host_GetTime() + uint32_t(ms);
        dlg_waiting = true;
        return;
    }
    DlgWin* d = dlg_Topmost();
    if (!d)
    {
        dlg_Fault("no dialog for: " + line);
        return;
    }
    if (v == "dump")
    {
        fprintf(stderr, "%s", Host_DlgDescribe(d->handle).c_str());
        return;
    }
    if (v == "close")
    {
        dlg_Close(d);
        return;
    }
    char* end = nullptr;
    const unsigned long id = strtoul(rest, &end, 10);
    if (end == rest || id > 0xFFFF)
    {
        dlg_Fault("no control in: " + line);
        return;
    }
    // One blank separates the id from the argument, which may itself start with blanks.
    if (*end == ' ' || *end == '\t') ++end;
    const std::string arg = end;
    DlgWin* c = dlg_Get(Host_DlgItem(d->handle, uint32_t(id)));
    if (!c)
    {
        dlg_Fault("no control " + std::to_string(id) + " in \"" + d->text + "\": " + line);
        return;
    }
    const bool list = c->kind == HostCtlKind::ListBox || c->kind == HostCtlKind::ComboBox;
    if (v == "click")
    {
        if (!c->enabled || !c->visible)
            dlg_Fault("control " + std::to_string(id) + " cannot be pressed now: " + line);
        else
            dlg_Press(c);
    }
    else if (v == "select" && list)
    {
        const int index = Host_DlgListFind(c->handle, arg.c_str());
        if (index < 0)
            dlg_Fault("no entry \"" + arg + "\" in control " + std::to_string(id));
        else
            dlg_Select(c, index, true);
    }
    else if (v == "index" && list)
    {
        const long index = strtol(arg.c_str(), nullptr, 10);
        if (index < 0 || index >= long(c->items.size()))
            dlg_Fault("no entry " + arg + " in control " + std::to_string(id));
        else
            dlg_Select(c, int(index), true);
    }
    else if (v == "check" &&
             (c->kind == HostCtlKind::CheckBox || c->kind == HostCtlKind::RadioButton))
    {
        c->checked = arg == "1";
        dlg_Redraw(c);
    }
    else if (v == "text" && c->kind == HostCtlKind::Edit)
    {
        c->text = arg;
        dlg_Redraw(c);
        dlg_Command(c, HOST_EN_CHANGE);
    }
    else
        dlg_Fault("cannot do: " + line);
}

// Runs due steps; true when something happened.
bool dlg_RunScript()
{
    if (dlg_waiting)
    {
        if (int32_t(Host_GetTime() - dlg_waitUntil) < 0) return false;
        dlg_waiting = false;
    }
    if (dlg_script.empty()) return false;
    const std::string line = dlg_script.front();
    dlg_script.pop_front();
    dlg_Step(line);
    return true;
}

const char* dlg_KindName(HostCtlKind k)
{
    switch (k)
    {
        case HostCtlKind::Dialog:
            return "dialog";
        case HostCtlKind::Label:
            return "label";
        case HostCtlKind::Frame:
            return "frame";
        case HostCtlKind::Button:
            return "button";
        case HostCtlKind::DefButton:
            return "defbutton";
        case HostCtlKind::CheckBox:
            return "checkbox";
        case HostCtlKind::RadioButton:
            return "radio";
        case HostCtlKind::ListBox:
            return "list";
        case HostCtlKind::ComboBox:
            return "combo";
        case HostCtlKind::Edit:
            return "edit";
        case HostCtlKind::Slider:
            return "slider";
        case HostCtlKind::IconBox:
            return "icon";
    }
    return "?";
}

// Texts shown on one line: line breaks as "\r" and "\n".
std::string dlg_Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s)
    {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            (out += '\\') += c;
        else
            out += c;
    }
    return out + "\"";
}
} // namespace

// ---- dialogs ------------------------------------------------------------------------------

HostDlgWindow Host_DlgCreate(const HostDlgTemplate* tmpl, HostWindow* parent, HostDlgProc proc,
                             intptr_t param)
{
    if (!tmpl || tmpl->width <= 0 || tmpl->height <= 0 || tmpl->count < 0 ||
        (tmpl->count > 0 && !tmpl->items))
        return 0;
    dlg_LoadEnvironmentScript();
    auto d = std::make_unique<DlgWin>();
    d->handle = dlg_next++;
    d->kind = HostCtlKind::Dialog;
    d->text = tmpl->caption ? tmpl->caption : "";
    d->w = dlg_DuX(tmpl->width);
    d->h = dlg_DuY(tmpl->height);
    d->proc = proc;
    if (parent)
        d->window = parent;
    else
    {
        d->window = Host_CreateWindow(d->text.c_str(), d->w, d->h, false);
        if (!d->window) return 0;
        d->ownWindow = true;
    }
    for (int i = 0; i < tmpl->count; ++i)
    {
        const HostDlgItemTemplate& it = tmpl->items[i];
        auto c = std::make_unique<DlgWin>();
        c->handle = dlg_next++;
        c->kind = it.kind == HostCtlKind::Dialog ? HostCtlKind::Label : it.kind;
        c->id = it.id;
        c->style = it.style;
        c->text = it.text ? it.text : "";
        c->parent = d->handle;
        c->x = dlg_DuX(it.x);
        c->y = dlg_DuY(it.y);
        c->w = dlg_DuX(it.width);
        c->h = dlg_DuY(it.height);
        c->visible = !(it.style & HOST_CTL_HIDDEN);
        d->children.push_back(c->handle);
        dlg_windows[c->handle] = std::move(c);
    }
    const HostDlgWindow handle = d->handle;
    dlg_dialogs.push_back(handle);
    DlgWin* raw = d.get();
    dlg_windows[handle] = std::move(d);
    for (HostDlgWindow h : raw->children)
        if (dlg_Tabbable(dlg_Get(h)))
        {
            dlg_focus = h;
            break;
        }
    dlg_Send(raw, HOST_DLG_INIT, 0, param);
    if (DlgWin* alive = dlg_Get(handle)) dlg_Draw(alive);
    return dlg_Get(handle) ? handle : 0;
}

void Host_DlgDestroy(HostDlgWindow dialog)
{
    DlgWin* d = dlg_DialogOf(dlg_Get(dialog));
    if (!d || d->destroying) return;
    d->destroying = true;
    dlg_Send(d, HOST_DLG_DESTROY, 0, 0);
    const HostDlgWindow handle = d->handle;
    d = dlg_Get(handle);
    for (HostDlgWindow h : d->children)
    {
        if (dlg_focus == h) dlg_focus = 0;
        if (dlg_dropped == h) dlg_dropped = 0;
        dlg_windows.erase(h);
    }
    HostWindow* window = d->window;
    const bool own = d->ownWindow;
    dlg_windows.erase(handle);
    if (dlg_focus == handle) dlg_focus = 0;
    dlg_dialogs.erase(std::remove(dlg_dialogs.begin(), dlg_dialogs.end(), handle),
                      dlg_dialogs.end());
    if (own)
    {
        dlg_pictures.erase(window);
        Host_DestroyWindow(window);
    }
    else
    {
        // The parent window shows what is left: the other dialogs drawn in it, or its face.
        DlgPicture& p = dlg_pictures[window];
        std::fill(p.pixels.begin(), p.pixels.end(), 0);
        for (HostDlgWindow h : dlg_dialogs)
            if (DlgWin* o = dlg_Get(h); o && o->window == window) dlg_Draw(o);
    }
}

bool Host_DlgExists(HostDlgWindow window)
{
    DlgWin* w = dlg_Get(window);
    return w && !(w->kind == HostCtlKind::Dialog && w->destroying);
}

HostWindow* Host_DlgHostWindow(HostDlgWindow dialog)
{
    DlgWin* d = dlg_DialogOf(dlg_Get(dialog));
    return d ? d->window : nullptr;
}

HostDlgWindow Host_DlgOf(HostDlgWindow window)
{
    DlgWin* d = dlg_DialogOf(dlg_Get(window));
    return d ? d->handle : 0;
}

intptr_t Host_DlgSend(HostDlgWindow dialog, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return dlg_Send(dlg_DialogOf(dlg_Get(dialog)), message, wParam, lParam);
}

void Host_DlgSetUserData(HostDlgWindow window, uintptr_t data)
{
    if (DlgWin* w = dlg_Get(window)) w->user = data;
}
uintptr_t Host_DlgGetUserData(HostDlgWindow window)
{
    DlgWin* w = dlg_Get(window);
    return w ? w->user : 0;
}

bool Host_DlgGetMessage(HostMessage* out, uint32_t waitMs)
{
    dlg_LoadEnvironmentScript();
    if (Host_PeekMessage(out)) return true;
    for (auto& [window, picture] : dlg_pictures)
        if (!picture.shown)
        {
            dlg_Present(window, picture);
            picture.shown = true;
        }
    // Idle: the dialogs that poll get their turn, then the script.
    std::vector<HostDlgWindow> live = dlg_dialogs;
    for (HostDlgWindow h : live)
        if (DlgWin* d = dlg_Get(h); d && !d->destroying) dlg_Send(d, HOST_DLG_IDLE, 0, 0);
    if (dlg_RunScript()) return false;
    if (!dlg_waiting && dlg_script.empty() && Host_BoxHeadless())
    {
        // Nobody can answer a headless dialog: it is closed as its close button would, and one
        // that stays open through that is destroyed at the next turn.
        static HostDlgWindow closing = 0;
        if (DlgWin* d = dlg_Topmost())
        {
            if (d->handle == closing)
                Host_DlgDestroy(d->handle);
            else
            {
                closing = d->handle;
                dlg_Close(d);
            }
            return false;
        }
    }
    if (dlg_waiting)
    {
        const uint32_t left = dlg_waitUntil - Host_GetTime();
        if (int32_t(left) > 0) waitMs = std::min(waitMs, left);
    }
    Host_WaitMessage(waitMs);
    return false;
}

bool Host_DlgIsDialogMessage(HostDlgWindow dialog, const HostMessage& m)
{
    DlgWin* d = dlg_DialogOf(dlg_Get(dialog));
    if (!d || d->destroying || m.window != d->window) return false;
    switch (m.type)
    {
        case HostMsgType::LButtonDown:
            if (d->visible) dlg_Click(d, m.x, m.y);
            return true;
        case HostMsgType::KeyDown:
            if (d->visible) dlg_Key(d, m);
            return true;
        case HostMsgType::Char:
            if (d->visible) dlg_Char(d, m.ch);
            return true;
        case HostMsgType::Close:
            dlg_Close(d);
            return true;
        case HostMsgType::Paint:
        case HostMsgType::Restore:
        case HostMsgType::Activate:
            dlg_Draw(d);
            return true;
        default:
            return true;
    }
}

// ---- controls -----------------------------------------------------------------------------

HostDlgWindow Host_DlgItem(HostDlgWindow dialog, uint32_t id)
{
    DlgWin* d = dlg_Get(dialog);
    if (!d || d->kind != HostCtlKind::Dialog) return 0;
    for (HostDlgWindow h : d->children)
        if (DlgWin* c = dlg_Get(h); c && c->id == id) return h;
    return 0;
}

uint32_t Host_DlgItemId(HostDlgWindow control)
{
    DlgWin* c = dlg_Get(control);
    return c ? c->id : 0;
}

HostCtlKind Host_DlgKind(HostDlgWindow window)
{
    DlgWin* w = dlg_Get(window);
    return w ? w->kind : HostCtlKind::Dialog;
}

bool Host_DlgSetText(HostDlgWindow window, const char* text)
{
    DlgWin* w = dlg_Get(window);
    if (!w) return false;
    w->text = text ? text : "";
    if (w->kind == HostCtlKind::Dialog && w->ownWindow) Host_SetWindowTitle(w->window, text);
    dlg_Redraw(w);
    return true;
}

std::string Host_DlgGetText(HostDlgWindow window)
{
    DlgWin* w = dlg_Get(window);
    return w ? w->text : std::string();
}

bool Host_DlgSetItemText(HostDlgWindow dialog, uint32_t id, const char* text)
{
    return Host_DlgSetText(Host_DlgItem(dialog, id), text);
}

int Host_DlgGetItemText(HostDlgWindow dialog, uint32_t id, char* buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    const std::string t = Host_DlgGetText(Host_DlgItem(dialog, id));
    const size_t n = std::min(t.size(), size_t(size - 1));
    memcpy(buffer, t.data(), n);
    buffer[n] = 0;
    return int(n);
}

void Host_DlgEnable(HostDlgWindow window, bool enable)
{
    if (DlgWin* w = dlg_Get(window); w && w->enabled != enable)
    {
        w->enabled = enable;
        if (!enable && dlg_focus == window) dlg_focus = 0;
        dlg_Redraw(w);
    }
}
bool Host_DlgIsEnabled(HostDlgWindow window)
{
    DlgWin* w = dlg_Get(window);
    return w && w->enabled;
}

void Host_DlgShow(HostDlgWindow window, bool show)
{
    if (DlgWin* w = dlg_Get(window); w && w->visible != show)
    {
        w->visible = show;
        if (!show && dlg_dropped == window) dlg_dropped = 0;
        dlg_Redraw(w);
    }
}
bool Host_DlgIsVisible(HostDlgWindow window)
{
    DlgWin* w = dlg_Get(window);
    return w && w->visible;
}

void Host_DlgSetFocus(HostDlgWindow window)
{
    const HostDlgWindow old = dlg_focus;
    dlg_focus = dlg_Get(window) ? window : 0;
    if (old != dlg_focus)
    {
        if (DlgWin* o = dlg_Get(old)) dlg_Redraw(o);
        if (DlgWin* n = dlg_Get(dlg_focus)) dlg_Redraw(n);
    }
}
HostDlgWindow Host_DlgGetFocus(void)
{
    return dlg_Get(dlg_focus) ? dlg_focus : 0;
}

void Host_DlgCheck(HostDlgWindow dialog, uint32_t id, bool checked)
{
    if (DlgWin* c = dlg_Get(Host_DlgItem(dialog, id)))
    {
        c->checked = checked;
        dlg_Redraw(c);
    }
}
bool Host_DlgIsChecked(HostDlgWindow dialog, uint32_t id)
{
    DlgWin* c = dlg_Get(Host_DlgItem(dialog, id));
    return c && c->checked;
}

void Host_DlgCheckRadio(HostDlgWindow dialog, uint32_t first, uint32_t last, uint32_t id)
{
    DlgWin* d = dlg_Get(dialog);
    if (!d || d->kind != HostCtlKind::Dialog) return;
    for (HostDlgWindow h : d->children)
        if (DlgWin* c = dlg_Get(h); c && c->id >= first && c->id <= last) c->checked = c->id == id;
    dlg_Draw(d);
}

namespace
{
DlgWin* dlg_List(HostDlgWindow control)
{
    DlgWin* c = dlg_Get(control);
    return c && (c->kind == HostCtlKind::ListBox || c->kind == HostCtlKind::ComboBox) ? c : nullptr;
}
} // namespace

int Host_DlgListAdd(HostDlgWindow control, const char* text)
{
    DlgWin* c = dlg_List(control);
    if (!c) return -1;
    DlgItem item{text ? text : "", 0};
    size_t at = c->items.size();
    if (c->style & HOST_CTL_SORTED)
    {
        // After every entry that does not sort behind it, so equal texts keep their order.
        at = 0;
        while (at < c->items.size() &&
               strcasecmp(c->items[at].text.c_str(), item.text.c_str()) <= 0)
            ++at;
    }
    c->items.insert(c->items.begin() + std::ptrdiff_t(at), item);
    if (c->sel >= int(at)) ++c->sel;
    dlg_Redraw(c);
    return int(at);
}

int Host_DlgListCount(HostDlgWindow control)
{
    DlgWin* c = dlg_List(control);
    return c ? int(c->items.size()) : -1;
}

void Host_DlgListReset(HostDlgWindow control)
{
    if (DlgWin* c = dlg_List(control))
    {
        c->items.clear();
        c->sel = -1;
        c->top = 0;
        dlg_Redraw(c);
    }
}

bool Host_DlgListSetData(HostDlgWindow control, int index, uintptr_t data)
{
    DlgWin* c = dlg_List(control);
    if (!c || index < 0 || index >= int(c->items.size())) return false;
    c->items[size_t(index)].data = data;
    return true;
}

uintptr_t Host_DlgListGetData(HostDlgWindow control, int index)
{
    DlgWin* c = dlg_List(control);
    if (!c || index < 0 || index >= int(c->items.size())) return 0;
    return c->items[size_t(index)].data;
}

bool Host_DlgListSetSel(HostDlgWindow control, int index)
{
    DlgWin* c = dlg_List(control);
    if (!c || index < -1 || index >= int(c->items.size())) return false;
    dlg_Select(c, index, false);
    return true;
}

int Host_DlgListGetSel(HostDlgWindow control)
{
    DlgWin* c = dlg_List(control);
    return c ? c->sel : -1;
}

std::string Host_DlgListGetText(HostDlgWindow control, int index)
{
    DlgWin* c = dlg_List(control);
    if (!c || index < 0 || index >= int(c->items.size())) return std::string();
    return c->items[size_t(index)].text;
}

int Host_DlgListFind(HostDlgWindow control, const char* text)
{
    DlgWin* c = dlg_List(control);
    if (!c || !text) return -1;
    for (size_t i = 0; i < c->items.size(); ++i)
        if (c->items[i].text == text) return int(i);
    return -1;
}

void Host_DlgSliderSetRange(HostDlgWindow control, int low, int high)
{
    DlgWin* c = dlg_Get(control);
    if (!c || c->kind != HostCtlKind::Slider || high < low) return;
    c->low = low;
    c->high = high;
    c->pos = std::clamp(c->pos, low, high);
    dlg_Redraw(c);
}
void Host_DlgSliderSetPos(HostDlgWindow control, int pos)
{
    DlgWin* c = dlg_Get(control);
    if (!c || c->kind != HostCtlKind::Slider) return;
    c->pos = std::clamp(pos, c->low, c->high);
    dlg_Redraw(c);
}
int Host_DlgSliderGetPos(HostDlgWindow control)
{
    DlgWin* c = dlg_Get(control);
    return c && c->kind == HostCtlKind::Slider ? c->pos : 0;
}

void Host_DlgSetIcon(HostDlgWindow control, uint32_t icon)
{
    DlgWin* c = dlg_Get(control);
    if (!c || c->kind != HostCtlKind::IconBox) return;
    if (c->icon != icon) c->iconPixels.clear();
    c->icon = icon;
    dlg_Redraw(c);
}

void Host_DlgSetIconPicture(HostDlgWindow control, uint32_t icon, int32_t width, int32_t height,
                            const uint32_t* pixels)
{
    DlgWin* c = dlg_Get(control);
    if (!c || c->kind != HostCtlKind::IconBox || width <= 0 || height <= 0 || width > 256 ||
        height > 256 || !pixels)
        return;
    c->icon = icon;
    c->iconW = width;
    c->iconH = height;
    c->iconPixels.assign(pixels, pixels + size_t(width) * size_t(height));
    dlg_Redraw(c);
}
uint32_t Host_DlgGetIcon(HostDlgWindow control)
{
    DlgWin* c = dlg_Get(control);
    return c && c->kind == HostCtlKind::IconBox ? c->icon : 0;
}

// ---- geometry -----------------------------------------------------------------------------

HostDlgWindow Host_DlgFirstChild(HostDlgWindow window)
{
    DlgWin* w = dlg_Get(window);
    return w && !w->children.empty() ? w->children.front() : 0;
}

HostDlgWindow Host_DlgNextSibling(HostDlgWindow window)
{
    DlgWin* w = dlg_Get(window);
    DlgWin* p = w ? dlg_Get(w->parent) : nullptr;
    if (!p) return 0;
    auto it = std::find(p->children.begin(), p->children.end(), window);
    return it == p->children.end() || it + 1 == p->children.end() ? 0 : *(it + 1);
}

HostDlgWindow Host_DlgParent(HostDlgWindow window)
{
    DlgWin* w = dlg_Get(window);
    return w ? w->parent : 0;
}

namespace
{
// The window's top left corner in screen coordinates: a dialog's window is taken to stand at
// the screen's origin.
void dlg_Origin(DlgWin* w, int32_t* x, int32_t* y)
{
    *x = w->x;
    *y = w->y;
    if (DlgWin* p = dlg_Get(w->parent))
    {
        *x += p->x;
        *y += p->y;
    }
}
} // namespace

void Host_DlgGetWindowRect(HostDlgWindow window, HostDlgRect* rect)
{
    DlgWin* w = dlg_Get(window);
    if (!rect) return;
    *rect = HostDlgRect{0, 0, 0, 0};
    if (!w) return;
    int32_t x, y;
    dlg_Origin(w, &x, &y);
    *rect = HostDlgRect{x, y, x + w->w, y + w->h};
}

void Host_DlgGetClientRect(HostDlgWindow window, HostDlgRect* rect)
{
    DlgWin* w = dlg_Get(window);
    if (!rect) return;
    *rect = HostDlgRect{0, 0, w ? w->w : 0, w ? w->h : 0};
}

void Host_DlgScreenToClient(HostDlgWindow window, int32_t* x, int32_t* y)
{
    DlgWin* w = dlg_Get(window);
    if (!w || !x || !y) return;
    int32_t ox, oy;
    dlg_Origin(w, &ox, &oy);
    *x -= ox;
    *y -= oy;
}

void Host_DlgMove(HostDlgWindow window, int32_t x, int32_t y, int32_t width, int32_t height,
                  bool repaint)
{
    DlgWin* w = dlg_Get(window);
    if (!w) return;
    w->x = x;
    w->y = y;
    w->w = std::max(0, width);
    w->h = std::max(0, height);
    if (w->kind == HostCtlKind::Dialog && w->ownWindow)
    {
        // A dialog with a window of its own is that window: it stays at the window's origin, and
        // what lies beyond the window's fixed client size is cut off.
        w->x = 0;
        w->y = 0;
    }
    if (repaint) dlg_Redraw(w);
}

void Host_DlgUnitsToPixels(int32_t* x, int32_t* y)
{
    if (x) *x = dlg_DuX(*x);
    if (y) *y = dlg_DuY(*y);
}

struct HostDlgDefer
{
    struct Move
    {
        HostDlgWindow window;
        int32_t x, y, w, h;
        uint32_t flags;
    };
    std::vector<Move> moves;
};

HostDlgDefer* Host_DlgBeginDefer(int room)
{
    if (room < 0) return nullptr;
    auto* batch = new HostDlgDefer;
    batch->moves.reserve(size_t(room));
    return batch;
}

bool Host_DlgDefer(HostDlgDefer* batch, HostDlgWindow window, int32_t x, int32_t y, int32_t width,
                   int32_t height, uint32_t flags)
{
    if (!batch) return false;
    if (!dlg_Get(window))
    {
        delete batch;
        return false;
    }
    batch->moves.push_back({window, x, y, width, height, flags});
    return true;
}

bool Host_DlgEndDefer(HostDlgDefer* batch)
{
    if (!batch) return false;
    std::vector<DlgWin*> dialogs;
    for (const HostDlgDefer::Move& m : batch->moves)
    {
        DlgWin* w = dlg_Get(m.window);
        if (!w) continue;
        if (!(m.flags & HOST_DEFER_NOMOVE))
        {
            w->x = m.x;
            w->y = m.y;
        }
        if (!(m.flags & HOST_DEFER_NOSIZE))
        {
            w->w = std::max(0, m.w);
            w->h = std::max(0, m.h);
        }
        if (m.flags & HOST_DEFER_SHOW) w->visible = true;
        if (m.flags & HOST_DEFER_HIDE)
        {
            w->visible = false;
            if (dlg_focus == m.window) dlg_focus = 0;
        }
        if (DlgWin* d = dlg_DialogOf(w);
            d && std::find(dialogs.begin(), dialogs.end(), d) == dialogs.end())
            dialogs.push_back(d);
    }
    delete batch;
    for (DlgWin* d : dialogs) dlg_Draw(d);
    return true;
}

// ---- fonts --------------------------------------------------------------------------------

uintptr_t Host_DlgCreateFont(int32_t height, int32_t width, int32_t weight, const char*)
{
    const uintptr_t handle = dlg_nextFont++;
    dlg_fonts[handle] = DlgFont{height < 0 ? -height : height, width, weight};
    return handle;
}

void Host_DlgDeleteFont(uintptr_t font)
{
    dlg_fonts.erase(font);
}

uint32_t Host_DlgLiveFonts(void)
{
    return uint32_t(dlg_fonts.size());
}

void Host_DlgSetFont(HostDlgWindow window, uintptr_t font, bool redraw)
{
    if (DlgWin* w = dlg_Get(window))
    {
        w->font = font;
        if (redraw) dlg_Redraw(w);
    }
}

uintptr_t Host_DlgGetFont(HostDlgWindow window)
{
    DlgWin* w = dlg_Get(window);
    return w ? w->font : 0;
}

void Host_DlgGetTextMetrics(HostDlgWindow window, HostDlgFontMetrics* metrics)
{
    if (!metrics) return;
    *metrics = HostDlgFontMetrics{DLG_CELL_H, DLG_CELL_W, 400, 0, 0, 0, 0, 0};
    DlgWin* w = dlg_Get(window);
    if (!w) return;
    auto it = dlg_fonts.find(w->font);
    if (it == dlg_fonts.end()) return;
    if (it->second.height) metrics->height = it->second.height;
    if (it->second.width) metrics->aveCharWidth = it->second.width;
    if (it->second.weight) metrics->weight = it->second.weight;
}

// ---- pictures and script ------------------------------------------------------------------

void Host_DlgRedraw(HostDlgWindow dialog)
{
    dlg_Redraw(dlg_Get(dialog));
}

bool Host_DlgReadPicture(HostWindow* window, int32_t* width, int32_t* height,
                         std::vector<uint32_t>* pixels)
{
    auto it = dlg_pictures.find(window);
    if (it == dlg_pictures.end()) return false;
    if (width) *width = it->second.width;
    if (height) *height = it->second.height;
    if (pixels) *pixels = it->second.pixels;
    return true;
}

void Host_DlgScriptPush(const char* line)
{
    if (line) dlg_script.emplace_back(line);
}

void Host_DlgScriptClear(void)
{
    dlg_script.clear();
    dlg_faults.clear();
    dlg_waiting = false;
    dlg_scriptChecked = true;
}

bool Host_DlgScriptLoad(const char* path)
{
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f) return false;
    char line[512];
    while (fgets(line, sizeof(line), f))
    {
        std::string s = line;
        const size_t hash = s.find('#');
        if (hash != std::string::npos) s.erase(hash);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
            s.pop_back();
        const size_t start = s.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        dlg_script.push_back(s.substr(start));
    }
    fclose(f);
    return true;
}

size_t Host_DlgScriptPending(void)
{
    return dlg_script.size();
}

const std::vector<std::string>& Host_DlgScriptFaults(void)
{
    return dlg_faults;
}

std::string Host_DlgDescribe(HostDlgWindow dialog)
{
    DlgWin* d = dlg_DialogOf(dlg_Get(dialog));
    if (!d) return std::string();
    std::string out = "[dialog] " + dlg_Quote(d->text) + "\n";
    for (HostDlgWindow h : d->children)
    {
        DlgWin* c = dlg_Get(h);
        if (!c) continue;
        char head[96];
        snprintf(head, sizeof(head), "[dialog] %u %s%s%s%s ", c->id, dlg_KindName(c->kind),
                 c->visible ? "" : " hidden", c->enabled ? "" : " disabled",
                 c->checked ? " checked" : "");
        out += head + dlg_Quote(c->text) + "\n";
        for (size_t i = 0; i < c->items.size(); ++i)
            out += "[dialog]   " + std::string(int(i) == c->sel ? "* " : "- ") +
                   dlg_Quote(c->items[i].text) + "\n";
    }
    return out;
}
