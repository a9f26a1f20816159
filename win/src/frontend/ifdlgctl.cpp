// The dialog engine's ten control types: list, toggle, text, edit line, button, edit field,
// slider, text log and box. Each is one procedure answering the engine's messages for one item;
// colours are looked up in the display's palette at every draw.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/src/color.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/text.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/ifdialog.h"
#include "win/src/frontend/info.h"

namespace
{
// Keys are compared as scan codes, with shift passed separately. Only ctl_EditKey translates one
// into a character.
constexpr uint32_t KEY_ESC = 1, KEY_TAB = 15, KEY_ENTER = 28, KEY_SPACE = 57, KEY_HOME = 71,
                   KEY_UP = 72, KEY_PGUP = 73, KEY_LEFT = 75, KEY_RIGHT = 77, KEY_END = 79,
                   KEY_DOWN = 80, KEY_PGDN = 81;
// Colours are written 0xBBGGRR, so 0xFF0000 is blue and 0x0000FF is red. They must go through
// ctl_Colour before drawing, because the drawing calls here take palette indexes.
constexpr uint32_t WHITE = 0xFFFFFF, GREY = 0x7F7F7F, BLACK = 0, DARK = 0x404040, BLUE = 0xFF0000,
                   FACE = 0xC0C0C0, KNOB = 0x5C9ACE;
constexpr int LOG_LINE = 400; // characters of a text-log line that are wrapped and drawn

// The heap used here belongs to these services, so a block allocated through them has to be
// released through them too (see ctl_Free).
SystemServices* ctl_Services()
{
    return iface_Services();
}

// The heap takes no null block.
void ctl_Free(void* data)
{
    if (data) ctl_Services()->Free(data);
}

// Turns a 0xBBGGRR colour into the index of the nearest palette entry, searching with the bounds 1
// and 219 instead of the whole palette. The palette is read afresh on each call, so a returned
// index must not be kept across a palette change.
uint32_t ctl_Colour(uint32_t rgb)
{
    uint32_t palette[256];
    Display_GetPaletteRange(palette, 0, 256);
    return Color_FindNearest(palette, 1, 219, rgb);
}

// Reports to the dialog's own procedure, which runs before this returns. Callers therefore store
// the new value or selection first and send the note afterwards. A note without a procedure is
// dropped.
void ctl_Note(DialogItem* item, int note, intptr_t a, intptr_t b)
{
    if (item->dialogProc) item->dialogProc(item->dialog, note, a, b);
}

// The line height comes from the value ctl_SetFont stored in the item, the ascent from the font
// itself. Without a font the ascent is 0.
void ctl_Metrics(const DialogItem* item, int32_t* ascent, int32_t* lineHeight)
{
    *ascent = 0;
    *lineHeight = item->lineHeight;
    const MHANDLE font = reinterpret_cast<MHANDLE>(item->font);
    if (!font) return;
    const auto* f = static_cast<const NfntFont*>(ctl_Services()->HandleLock(font));
    *ascent = f->ascent;
    // The ascent has been copied out by now; the font pointer must not be used once the handle is
    // unlocked.
    ctl_Services()->HandleUnlock(font);
}

// A text context on the locked screen for this item's font.
void ctl_Context(TextContext* c, const DialogItem* item, GraphBitmap* screen, const GraphRect* clip)
{
    Text_InitContext(c, screen, clip);
    c->font = reinterpret_cast<MHANDLE>(item->font);
    c->flags = 0;
}

// Builds a map from glyph pixel values to one colour: 0 stays 0 and 1 to 255 become the colour.
// The colour must already be a palette index, since memset keeps only its low byte.
void ctl_SolidTable(uint8_t* table, uint32_t colour)
{
    table[0] = 0;
    memset(table + 1, int(colour), 255);
}

// The pen y that centres one line vertically in an area.
int32_t ctl_CentreY(const DialogItem* item, int32_t top, int32_t height)
{
    int32_t ascent, lineHeight;
    ctl_Metrics(item, &ascent, &lineHeight);
    // The pen sits one ascent below the top of the line. With top 10, height 20, ascent 9 and line
    // height 12 the line starts at 14 and the pen is at 10 + 10 + 9 - 6 = 23.
    return top + height / 2 + ascent - lineHeight / 2;
}

// A message text of a "&n" text, n read as the digits after the '&'.
void ctl_MessageOf(const char* text, char* out, uint32_t size)
{
    // Reading starts behind the '&' and stops at the first character that is no digit, so "&512"
    // gives 512. When no text is found the output becomes an empty string, so callers can print it
    // either way.
    const int id = atoi(text + 1);
    if (!Info_GetText(id, out, size)) out[0] = 0;
}

// The caller owns the copy and must release it with ctl_Free. Null comes back when the heap has no
// room; the text itself must not be null.
char* ctl_Copy(const char* text)
{
    const size_t n = strlen(text) + 1;
    auto* copy = static_cast<char*>(ctl_Services()->Alloc(uint32_t(n)));
    if (copy) memcpy(copy, text, n);
    return copy;
}

// The common focus behaviour of the focusable types.
intptr_t ctl_TakeFocus(DialogItem* item, bool usable, ControlProc proc)
{
    // The result tells the sender whether the focus was taken; an unusable control refuses
    // silently, without the click sound.
    if (!usable) return 0;
    IFace_PlayClickSound();
    // Clearing the lock lets mouse movement take the focus again. Pressing a list, an edit control
    // or a slider does the opposite and sets it, so that the pointer passing over another control
    // does not steal the focus.
    IFDialog_SetHoverLock(0);
    IFDialog_TransferFocus(item, proc);
    return 1;
}

// Moves the focus to the neighbour in a direction. The neighbour is asked by message, so its own
// procedure decides whether it accepts. A negative search result means there is no neighbour, and
// the focus stays where it is.
void ctl_Search(DialogItem* item, int direction)
{
    const int found = IFDialog_FindFocus(item->dialog->controls, item->id, direction);
    if (found >= 0) IFDialog_SendMessage(item->dialog, found, DialogMsg_TakeFocus, 0, 0);
}

// One bit per direction: up 1, right 2, down 4, left 8. The result 0 means the key is no arrow,
// which the callers use as their test.
int ctl_Direction(uint32_t key)
{
    return key == KEY_UP ? 1 : key == KEY_RIGHT ? 2 : key == KEY_DOWN ? 4 : key == KEY_LEFT ? 8 : 0;
}

// Esc and Tab, which every focusable type answers alike; true when the key was one of them.
bool ctl_CommonKey(DialogItem* item, uint32_t key, intptr_t shift)
{
    if (key == KEY_ESC)
    {
        // Esc is reported as a command from the cancel id; the control itself closes nothing and
        // leaves the decision to the dialog's procedure.
        ctl_Note(item, DialogNote_Command, DialogId_Cancel, 0);
        return true;
    }
    if (key == KEY_TAB)
    {
        // The focus is not moved here. The note carries the step, -1 with shift and 1 without, and
        // the dialog's procedure acts on it.
        ctl_Note(item, DialogNote_Tab, item->id, shift ? -1 : 1);
        return true;
    }
    return false;
}

// Stores the font and caches its line height, which layout and hit testing then read from the
// item. Font 0 gives line height 0. The handle is only borrowed: none of the destroy answers in
// these procedures releases it.
void ctl_SetFont(DialogItem* item, intptr_t font)
{
    item->font = uintptr_t(font);
    item->lineHeight = 0;
    if (const MHANDLE f = reinterpret_cast<MHANDLE>(font))
    {
        item->lineHeight = static_cast<const NfntFont*>(ctl_Services()->HandleLock(f))->lineHeight;
        ctl_Services()->HandleUnlock(f);
    }
}

// ---- list ----------------------------------------------------------------------------------

struct ListData
{
    // Counted by DialogMsg_SetValue up to the null entry that ends the array; hidden items are
    // included.
    int32_t count;
    // Borrowed from the caller: the array and its strings must stay valid until another list is
    // set or the control is destroyed.
    const char* const* items;
    // Also borrowed; null means the list has no title bar.
    const char* title;
    // An index into items with the hidden ones counted, so it is not a row number.
    int32_t selected;
    // The index of the item at which drawing starts, which may itself be a hidden one.
    int32_t top;
    // Draws the list in its active colours even while another control has the focus.
    int32_t alwaysActive;
};

// Only a '~' in first place hides an item. Behind a ')' it merely greys the text: "~Easy" takes no
// row, while ")~Easy" is drawn as a grey "Easy".
bool ctl_Hidden(const char* const* items, int32_t i)
{
    return items[i][0] == '~';
}

// Hidden items take no row, so a selection can lie below the last row even though the step
// below moves the first row on: the first row then moves on until the selection is shown.
void ctl_ListShowSelection(ListData* d, int32_t rows)
{
    // At least one row is assumed, so that the selected item itself stays in view when the area is
    // very low.
    if (rows < 1) rows = 1;
    int32_t shown = 0;
    for (int32_t i = d->top; i <= d->selected && i < d->count; ++i)
        shown += !ctl_Hidden(d->items, i);
    // Passing a visible item frees a row, passing a hidden one does not. With top 0, selection 4,
    // item 2 hidden and 3 rows, four items are counted (0, 1, 3, 4); top moves to 1 and items 1, 3
    // and 4 fit.
    for (; shown > rows && d->top < d->selected; ++d->top)
        if (!ctl_Hidden(d->items, d->top)) --shown;
}

// Drawing also changes the list's state: the first row and the selection are brought into
// agreement here, because DialogMsg_SetSelection only stores an index.
void ctl_ListDraw(DialogItem* item, ListData* d, GraphBitmap* screen)
{
    int32_t x = item->x, y = item->y, w = item->width, h = item->height;
    int32_t ascent, lineHeight;
    ctl_Metrics(item, &ascent, &lineHeight);
    const bool active = item->focused || d->alwaysActive;
    const uint32_t ink = ctl_Colour(active ? WHITE : GREY);
    const uint32_t titleBack = ctl_Colour(active ? BLUE : GREY);
    const uint32_t black = ctl_Colour(BLACK);
    Graph_FillRect(screen, nullptr, x, y, w, h, black);
    uint8_t* tableC = IFace_GetTextTable('C');
    TextContext c;
    if (d->title)
    {
        const GraphRect clip{x, y, w, h};
        ctl_Context(&c, item, screen, &clip);
        c.flags = TEXT_CENTRE | TEXT_BOX;
        // Entry 0 of the table is the colour behind the letters and entry 255 the letters' own.
        // The 'C' table is fetched by several controls, so both entries are set again before
        // printing.
        tableC[0] = uint8_t(titleBack);
        tableC[255] = uint8_t(ctl_Colour(WHITE));
        c.colourMap = tableC;
        c.penX = x + w / 2;
        c.penY = y + 1 + ascent;
        // The 40 blanks on either side stretch the boxed background beyond the title, so the bar
        // fills the width of the list; the clip rectangle cuts off what sticks out.
        Text_Printf(&c, "%40s%s%40s", "", d->title, "");
        y += lineHeight + 1;
        Graph_DrawHLine(screen, nullptr, x, y, w, ink);
        y += 3;
        h -= lineHeight + 3;
    }
    y += 2;
    const GraphRect clip{x + 2, y, w - 4, h - 4};
    ctl_Context(&c, item, screen, &clip);
    c.flags = TEXT_BOX;
    // An empty list still shows its background and title, but must leave before the code below
    // reads any item.
    if (!d->items || d->count <= 0) return;
    // A selection above the first row pulls the view up to it; the opposite case is handled by
    // ctl_ListShowSelection further down.
    if (d->top > d->selected) d->top = d->selected;
    // A hidden item cannot stay selected, so the first visible one takes its place, or index 0
    // when all are hidden. No note is sent about this change.
    if (d->selected < d->count && ctl_Hidden(d->items, d->selected))
    {
        int32_t first = 0;
        while (first < d->count && ctl_Hidden(d->items, first)) ++first;
        d->selected = first < d->count ? first : 0;
    }
    int32_t row = y;
    const int32_t bottom = y + h - 4;
    // Rounds up, because the loop below also draws a last row that only partly fits. With 50
    // pixels and line height 12 this is 62 / 13 = 4 rows, starting at 0, 13, 26 and 39; the next
    // would start at 52.
    ctl_ListShowSelection(d, (bottom - y + lineHeight) / (lineHeight + 1));
    for (int32_t i = d->top; i < d->count; ++i)
    {
        if (ctl_Hidden(d->items, i)) continue;
        const bool selected = i == d->selected;
        uint32_t fore = ink;
        const char* text = d->items[i];
        // Strips leading ')' and '~' marks in any order until neither is left. Items starting with
        // '~' were skipped above, so a '~' met here stands behind a ')' and turns the text grey.
        for (;;)
        {
            bool moved = false;
            while (*text == ')')
            {
                ++text;
                moved = true;
            }
            if (*text == '~')
            {
                ++text;
                fore = ctl_Colour(GREY);
                moved = true;
            }
            if (!moved) break;
        }
        // The selected row is drawn inverted: its text colour becomes the background, so a greyed
        // item shows a grey bar when selected.
        tableC[255] = uint8_t(selected ? black : fore);
        tableC[0] = uint8_t(selected ? fore : black);
        c.colourMap = tableC;
        c.penX = x + 2;
        c.penY = row + ascent;
        Text_Printf(&c, "%s", text);
        row += lineHeight + 1;
        if (row >= bottom)
        {
            // The selection is on the last row that fits, so the next draw starts one item later
            // and leaves room for what follows it.
            if (selected) d->top += 1;
            break;
        }
    }
}

// Finds the next visible item in steps of 1 or -1. The list does not wrap: with item 2 of 0 to 3
// hidden, stepping down from 1 gives 3, and from 3 gives 3 again.
int32_t ctl_ListStep(const ListData* d, int32_t from, int32_t step)
{
    for (int32_t i = from + step; i >= 0 && i < d->count; i += step)
        if (!ctl_Hidden(d->items, i)) return i;
    return from;
}

void ctl_ListPress(DialogItem* item, ListData* d, int32_t y)
{
    // Focus and hover lock are taken before the items are looked at, so pressing an empty list
    // still focuses it.
    IFDialog_TransferFocus(item, IFDialog_ListProc);
    IFDialog_SetHoverLock(1);
    if (!d->items) return;
    // Removes the top margin and, with a title, the title bar, so that y counts from the rows.
    y -= 2;
    if (d->title) y -= item->lineHeight + 3;
    int32_t k = d->top;
    while (k < d->count && ctl_Hidden(d->items, k)) ++k;
    // Walks down one visible item per row of line height + 1. With line height 12 and y 30 it
    // passes two rows (30, 17, 4) and stops at the third visible item from the top.
    while (item->lineHeight + 1 < y && k < d->count)
    {
        ++k;
        while (k < d->count && ctl_Hidden(d->items, k)) ++k;
        y -= item->lineHeight + 1;
    }
    // A press below the last item runs k up to count; the selection then stays and no note is
    // sent.
    if (k < d->count && !ctl_Hidden(d->items, k))
    {
        d->selected = k;
        ctl_Note(item, DialogNote_Changed, item->id, k);
    }
}

// ---- toggle and button ---------------------------------------------------------------------

struct ToggleData
{
    // Either the caller's string or a block of our own, as ownsText tells; only the latter may be
    // freed.
    const char* text;
    int32_t ownsText;
    int32_t value; // 0 plain, 1 on, 2 off
    // Set by a press and cleared by a click or a release; it affects only how the toggle is drawn.
    int32_t pressed;
};

// Clearing both fields makes a second call harmless and leaves a state the draw code shows as an
// empty label.
void ctl_FreeOwned(ToggleData* d)
{
    if (d->ownsText && d->text) ctl_Free(const_cast<char*>(d->text));
    d->text = nullptr;
    d->ownsText = 0;
}

// A "&n" text is looked up now and kept in a block of our own, cut to 80 bytes. Any other text is
// kept by pointer, so the caller must keep that string alive. If the allocation fails the label
// stays empty.
void ctl_ToggleSet(ToggleData* d, const char* text)
{
    ctl_FreeOwned(d);
    if (text[0] == '&')
    {
        auto* copy = static_cast<char*>(ctl_Services()->Alloc(80));
        if (!copy) return;
        ctl_MessageOf(text, copy, 80);
        d->text = copy;
        d->ownsText = 1;
    }
    else
        d->text = text;
}

// Values 1 and 2 swap, while 0 stays 0, so a plain button only reports that it was used. The note
// carries the new value, joined with the mouse flag for a click: from 1 the keyboard sends 2, the
// mouse 2 | DIALOG_FROM_MOUSE.
void ctl_Flip(DialogItem* item, ToggleData* d, uint32_t fromMouse)
{
    if (d->value == 1)
        d->value = 2;
    else if (d->value == 2)
        d->value = 1;
    ctl_Note(item, DialogNote_Command, item->id, intptr_t(uint32_t(d->value) | fromMouse));
}

void ctl_ToggleDraw(DialogItem* item, ToggleData* d, GraphBitmap* screen)
{
    int32_t x = item->x, y = item->y, w = item->width, h = item->height;
    const uint32_t black = ctl_Colour(BLACK), white = ctl_Colour(WHITE), grey = ctl_Colour(GREY);
    // The focus outline takes the outer pixel on each side and the toggle shrinks to fit inside: x
    // 10 with width 60 becomes x 11 with width 58.
    if (item->focused)
    {
        Graph_DrawBox(screen, nullptr, x, y, w, h, black);
        x += 1;
        y += 1;
        w -= 2;
        h -= 2;
    }
    // Swapping the light and dark edges makes the pressed toggle look sunken.
    const uint32_t light = d->pressed ? grey : white, dark = d->pressed ? white : grey;
    Graph_DrawHLine(screen, nullptr, x, y, w, light);
    Graph_DrawHLine(screen, nullptr, x, y + h - 1, w, dark);
    Graph_DrawVLine(screen, nullptr, x, y, h, light);
    Graph_DrawVLine(screen, nullptr, x + w - 1, y, h, dark);
    const uint32_t face = ctl_Colour(FACE);
    Graph_FillRect(screen, nullptr, x + 1, y + 1, w - 2, h - 2, face);
    uint8_t* tableC = IFace_GetTextTable('C');
    tableC[0] = uint8_t(face);
    tableC[255] = uint8_t(black);
    // The two areas have centres one pixel apart, so the label moves right and down while pressed:
    // for width 60 the centre is at 3 + 28 = 31 instead of 1 + 29 = 30.
    const GraphRect area =
        d->pressed ? GraphRect{x + 3, y + 3, w - 4, h - 4} : GraphRect{x + 1, y + 1, w - 2, h - 2};
    TextContext c;
    ctl_Context(&c, item, screen, &area);
    c.colourMap = tableC;
    c.flags = TEXT_CENTRE;
    c.penX = area.x + area.width / 2;
    c.penY = ctl_CentreY(item, area.y, area.height);
    const char* text = d->text ? d->text : "";
    // A toggle with a state shows it behind its label, as "label: state". If the state's message
    // is not found, nothing follows the colon.
    if (d->value == 1 || d->value == 2)
    {
        char state[100];
        if (!Info_GetText(d->value == 1 ? 5114 : 5115, state, sizeof(state))) state[0] = 0;
        Text_Printf(&c, "%s: %s", text, state);
    }
    else
        Text_Printf(&c, "%s", text);
}

// Draws only text, with no face or edges, over whatever is already on the screen. State 2 is
// greyed, and the focus shows as white instead of black text.
void ctl_ButtonDraw(DialogItem* item, ToggleData* d, GraphBitmap* screen)
{
    const uint32_t colour = ctl_Colour(item->state == 2 ? GREY : item->focused ? WHITE : BLACK);
    uint8_t table[256];
    ctl_SolidTable(table, colour);
    const GraphRect area{item->x + 2, item->y + 2, item->width - 4, item->height - 4};
    TextContext c;
    ctl_Context(&c, item, screen, &area);
    c.colourMap = table;
    c.penY = ctl_CentreY(item, area.y, area.height) - 2;
    char text[100];
    snprintf(text, sizeof(text), "%s", d->text ? d->text : "");
    const int32_t lineHeight = item->lineHeight;
    // Value 1 is marked with an "X", centred when there is no label. With a label the text is
    // indented by one line height, and value 2 uses the same indent without the mark, so the label
    // does not jump when the value flips.
    if (d->value == 1 && !text[0])
    {
        c.flags = TEXT_CENTRE;
        c.penX = area.x + area.width / 2;
        Text_Printf(&c, "X");
    }
    else if (d->value == 1)
    {
        c.flags = 0;
        c.penX = area.x;
        Text_Printf(&c, "X");
        c.penX = area.x + lineHeight;
        Text_Printf(&c, "%s", text);
    }
    else if (d->value == 2)
    {
        c.flags = 0;
        c.penX = area.x + lineHeight;
        if (text[0]) Text_Printf(&c, "%s", text);
    }
    else
    {
        c.flags = TEXT_CENTRE;
        c.penX = area.x + area.width / 2;
        Text_Printf(&c, "%s", text);
    }
}

// The toggle's answers, shared by the button (usable: shown, or for buttons state 1 only).
intptr_t ctl_Toggle(DialogItem* item, int message, intptr_t a, intptr_t b, bool usable, bool button)
{
    auto* d = static_cast<ToggleData*>(item->data);
    switch (message)
    {
        // Create and Destroy are answered before the null check, since Create runs when there is
        // no data yet and Destroy must also cope with a Create that failed.
        case DialogMsg_Create:
            item->data = ctl_Services()->Alloc(sizeof(ToggleData));
            if (item->data) *static_cast<ToggleData*>(item->data) = ToggleData{};
            return 0;
        case DialogMsg_Destroy:
            if (d) ctl_FreeOwned(d);
            ctl_Free(d);
            item->data = nullptr;
            return 0;
        default:
            break;
    }
    // When the allocation in Create failed, the control stays inert and answers 0 to everything
    // else.
    if (!d) return 0;
    switch (message)
    {
        case DialogMsg_Draw:
            if (item->state == 0) return 0;
            if (button)
                ctl_ButtonDraw(item, d, reinterpret_cast<GraphBitmap*>(a));
            else
                ctl_ToggleDraw(item, d, reinterpret_cast<GraphBitmap*>(a));
            return 0;
        case DialogMsg_Press:
            if (!usable) return 0;
            // A press with a not above 0 changes nothing and only asks whether the control would
            // accept one; the answer is 1 in both cases.
            if (a > 0)
            {
                IFDialog_TransferFocus(item, IFDialog_ToggleProc);
                d->pressed = 1;
            }
            return 1;
        // A click completes the press and acts. DialogMsg_Release below only lets the control up
        // again, without a command.
        case DialogMsg_Click:
            d->pressed = 0;
            ctl_Flip(item, d, DIALOG_FROM_MOUSE);
            return 0;
        case DialogMsg_Release:
            d->pressed = 0;
            return 0;
        case DialogMsg_SetValue:
            // A null text keeps the present label, so the value can be changed alone; b is stored
            // every time.
            if (a) ctl_ToggleSet(d, reinterpret_cast<const char*>(a));
            d->value = int32_t(b);
            return 0;
        case DialogMsg_GetValue:
            return d->value;
        case DialogMsg_SetFont:
            ctl_SetFont(item, a);
            return 0;
        case DialogMsg_TakeFocus:
            return ctl_TakeFocus(item, usable, IFDialog_ToggleProc);
        case DialogMsg_CanFocus:
            return usable ? 1 : 0;
        case DialogMsg_MouseMove:
            // The pointer takes the focus just by passing over, unless the control already has it
            // or a pressed control holds the hover lock.
            if (!item->focused && !IFDialog_GetHoverLock())
                ctl_TakeFocus(item, usable, IFDialog_ToggleProc);
            return 0;
        case DialogMsg_Key:
        {
            const uint32_t key = uint32_t(a);
            if (ctl_CommonKey(item, key, b)) return 0;
            if (key == KEY_ENTER || key == KEY_SPACE)
                ctl_Flip(item, d, 0);
            else if (const int dir = ctl_Direction(key))
                ctl_Search(item, dir);
            return 0;
        }
        default:
            return 0;
    }
}

// ---- text ----------------------------------------------------------------------------------

struct TextData
{
    // The control's own copy in every case, unlike a toggle's label; it is freed when replaced and
    // on destroy.
    char* text;
    int32_t reserved;
    // Chooses between the text tables 'C' (nonzero) and 'D' (zero), and matters only while colour
    // is -1.
    int32_t scheme;
    int32_t colour; // -1: the scheme's colours
    // Passed on as the text context's flags; its low two bits also choose the pen position in
    // ctl_TextDraw.
    int32_t align;
    int32_t vcentre;
};

void ctl_TextDraw(DialogItem* item, TextData* d, GraphBitmap* screen)
{
    uint8_t local[256];
    uint8_t* table;
    if (d->colour == -1)
    {
        table = IFace_GetTextTable(d->scheme ? 'C' : 'D');
        table[0] = uint8_t(ctl_Colour(BLACK));
        table[255] = uint8_t(ctl_Colour(WHITE));
    }
    else
    {
        ctl_SolidTable(local, ctl_Colour(uint32_t(d->colour)));
        table = local;
    }
    if (!d->text) return;
    const GraphRect clip{item->x, item->y, item->width, item->height};
    TextContext c;
    ctl_Context(&c, item, screen, &clip);
    c.colourMap = table;
    int32_t ascent, lineHeight;
    ctl_Metrics(item, &ascent, &lineHeight);
    const int32_t top = d->vcentre ? item->y + item->height / 2 - lineHeight / 2 : item->y;
    c.flags = uint32_t(d->align);
    // Low bits 0 start at the left edge, 2 at the right edge, the others at the middle. With x 100
    // and width 80 the pen is at 100, 180 or 140.
    c.penX = (d->align & 3) == 0   ? item->x
             : (d->align & 3) == 2 ? item->x + item->width
                                   : item->x + item->width / 2;
    c.penY = top + ascent;
    Text_Printf(&c, "%s", d->text);
}

// ---- edit line and edit field --------------------------------------------------------------

struct EditData
{
    // The buffer's size including the terminator: a capacity of 8 takes 7 characters.
    int32_t capacity;
    // The caller's own buffer, edited in place; it must hold a terminated string and outlive its
    // use by the control.
    char* buffer;
    int32_t masked; // a password: drawn as one '*' per character
};

// Shared by both edit types. The framed one paints its border and background, with the focus shown
// in the border; the unframed one draws only text over the screen and shows the focus in the text
// colour.
void ctl_EditDraw(DialogItem* item, EditData* d, GraphBitmap* screen, bool framed)
{
    const int32_t x = item->x, y = item->y, w = item->width, h = item->height;
    const int inset = framed ? 4 : 2;
    uint8_t local[256];
    uint8_t* table = local;
    if (framed)
    {
        const uint32_t frame = ctl_Colour(item->focused ? WHITE : DARK);
        // Filling the whole area and then a smaller one inside it leaves a border two pixels wide.
        Graph_FillRect(screen, nullptr, x, y, w, h, frame);
        Graph_FillRect(screen, nullptr, x + 2, y + 2, w - 4, h - 4, ctl_Colour(BLACK));
        table = IFace_GetTextTable('C');
        table[255] = uint8_t(ctl_Colour(WHITE));
        table[0] = uint8_t(ctl_Colour(BLACK));
    }
    else
        ctl_SolidTable(local, ctl_Colour(item->focused ? WHITE : BLACK));
    const GraphRect clip{x + inset, y + inset, w - 2 * inset, h - 2 * inset};
    if (!d->buffer) return;
    TextContext c;
    ctl_Context(&c, item, screen, &clip);
    c.colourMap = table;
    c.flags = 0;
    c.penX = x + inset;
    c.penY = ctl_CentreY(item, clip.y, clip.height);
    // The caller's text stays whole: the view shows its end, with the cursor.
    if (d->masked)
    {
        // The stars are built separately so the caller's text is untouched; at most 255 are drawn.
        // The trailing '_' in the format is the cursor, for which IFDialog_EditVisible keeps room.
        char stars[256];
        const size_t n = strlen(d->buffer) < sizeof(stars) ? strlen(d->buffer) : sizeof(stars) - 1;
        memset(stars, '*', n);
        stars[n] = 0;
        Text_Printf(&c, "%s_", IFDialog_EditVisible(stars, clip.width, &c));
    }
    else
        Text_Printf(&c, "%s_", IFDialog_EditVisible(d->buffer, clip.width, &c));
}

void ctl_EditKey(DialogItem* item, EditData* d, uint32_t key, intptr_t shift)
{
    // Shift arrives apart from the scan code, while the translation expects it as modifier bits in
    // the key.
    if (shift) key += KBD_MOD_LSHIFT | KBD_MOD_RSHIFT;
    const char ch = Kbd_ScanToAscii(key);
    if (d->buffer)
    {
        const size_t n = strlen(d->buffer);
        if (ch == 8)
        {
            // Backspace removes the last character; there is no cursor inside the text, so editing
            // happens only at its end.
            if (n) d->buffer[n - 1] = 0;
        }
        else if (static_cast<unsigned char>(ch) > 31 && int32_t(n) < d->capacity - 1)
        {
            // Reached only while a character and the terminator still fit. The unsigned comparison
            // above also admits character codes over 127, which would be negative in a signed
            // char.
            d->buffer[n] = ch;
            d->buffer[n + 1] = 0;
        }
    }
    // Sent for each key that gets here, even when the text did not change, as with a full buffer.
    ctl_Note(item, DialogNote_Changed, item->id, reinterpret_cast<intptr_t>(d->buffer));
}

// The shared body of both edit types. The procedure passed as self is the one registered with the
// focus, so later keys come back with the right framing.
intptr_t ctl_Edit(DialogItem* item, int message, intptr_t a, intptr_t b, bool framed,
                  ControlProc self)
{
    auto* d = static_cast<EditData*>(item->data);
    const bool usable = item->state != 0;
    if (message == DialogMsg_Create)
    {
        item->data = ctl_Services()->Alloc(sizeof(EditData));
        if (item->data) *static_cast<EditData*>(item->data) = EditData{};
        return 0;
    }
    if (message == DialogMsg_Destroy)
    {
        ctl_Free(d);
        item->data = nullptr;
        return 0;
    }
    if (!d) return 0;
    switch (message)
    {
        case DialogMsg_Draw:
            if (usable) ctl_EditDraw(item, d, reinterpret_cast<GraphBitmap*>(a), framed);
            return 0;
        case DialogMsg_Press:
            if (!usable) return 0;
            // Here only -1 in both arguments marks a mere question. A real press sends a command
            // with 1, while Enter sends one with 0, so the dialog's procedure can tell starting to
            // edit from finishing.
            if (a != -1 || b != -1)
            {
                IFDialog_TransferFocus(item, self);
                IFDialog_SetHoverLock(1);
                ctl_Note(item, DialogNote_Command, item->id, 1);
            }
            return 1;
        case DialogMsg_SetValue:
            d->buffer = reinterpret_cast<char*>(a);
            d->capacity = int32_t(b);
            return 0;
        case DialogMsg_GetValue:
            return reinterpret_cast<intptr_t>(d->buffer);
        case DialogMsg_SetStyle:
            // A negative style leaves the masking as it was; otherwise the one flag switches it on
            // or off.
            if (b >= 0) d->masked = (b & IFDIALOG_EDIT_MASKED) ? 1 : 0;
            return 0;
        case DialogMsg_SetFont:
            ctl_SetFont(item, a);
            return 0;
        case DialogMsg_TakeFocus:
            return ctl_TakeFocus(item, usable, self);
        case DialogMsg_CanFocus:
            return usable ? 1 : 0;
        case DialogMsg_MouseMove:
            if (!item->focused && !IFDialog_GetHoverLock()) ctl_TakeFocus(item, usable, self);
            return 0;
        case DialogMsg_Key:
        {
            const uint32_t key = uint32_t(a);
            if (ctl_CommonKey(item, key, b)) return 0;
            if (key == KEY_ENTER)
            {
                ctl_Note(item, DialogNote_Command, item->id, 0);
                // Finishing the text releases the lock set by the press, so the mouse can move the
                // focus again.
                IFDialog_SetHoverLock(0);
            }
            else if (const int dir = ctl_Direction(key))
                ctl_Search(item, dir);
            else
                ctl_EditKey(item, d, key, b);
            return 0;
        }
        default:
            return 0;
    }
}

// ---- slider --------------------------------------------------------------------------------

struct SliderData
{
    // Packed as by IFDialog_Range; ctl_Min and ctl_Max take it apart.
    int32_t range;
    int32_t value; // an i16 kept in a word
    int32_t dragging;
};

// The cast to 16 bits restores the sign: IFDialog_Range(-10, 10) is 0x000AFFF6, whose low half
// 0xFFF6 reads as -10 and whose high half reads as 10.
int32_t ctl_Min(const SliderData* d)
{
    return int16_t(uint32_t(d->range) & 0xFFFF);
}
int32_t ctl_Max(const SliderData* d)
{
    return int16_t(uint32_t(d->range) >> 16);
}

void ctl_SliderDraw(DialogItem* item, SliderData* d, GraphBitmap* screen)
{
    const int32_t lo = ctl_Min(d), hi = ctl_Max(d);
    const int32_t cy = item->y + item->height / 2;
    // The 16 pixels of the knob are taken off the travel. With range 0 to 10, width 116 and value
    // 5 the offset is 5 * 100 / 10 = 50. Equal bounds would divide by zero, so the knob then rests
    // at the left.
    const int32_t offset = hi != lo ? (d->value - lo) * (item->width - 16) / (hi - lo) : 0;
    const int32_t kx = item->x + offset;
    const uint32_t white = ctl_Colour(WHITE), black = ctl_Colour(BLACK);
    Graph_FillRect(screen, nullptr, kx + 1, cy - 4, 15, 8, ctl_Colour(KNOB));
    Graph_DrawHLine(screen, nullptr, kx, cy - 5, 16, white);
    Graph_DrawHLine(screen, nullptr, kx, cy + 4, 16, black);
    Graph_DrawVLine(screen, nullptr, kx, cy - 5, 10, white);
    Graph_DrawVLine(screen, nullptr, kx + 16, cy - 5, 10, black);
    Graph_DrawHLine(screen, nullptr, kx + 4, cy - 1, 9, item->focused ? white : black);
}

void ctl_SliderDrag(DialogItem* item, SliderData* d, intptr_t packed)
{
    // The low 16 bits hold the pointer's x, which is used as an offset from the slider's left
    // edge.
    const int32_t x = int32_t(uint32_t(packed) & 0xFFFF);
    const int32_t lo = ctl_Min(d), range = ctl_Max(d) - lo, track = item->width - 16;
    // Equal bounds (or no track) leave nothing to drag.
    if (range == 0 || track <= 0) return;
    // Taking off 8 centres the knob under the pointer, and adding half a step rounds to the
    // nearest value. With range 0 to 10 and track 100, x 63 gives 55 + 5 = 60 and so 6, while x 62
    // gives 59 and so 5.
    int32_t pos = (x - 8) + (track / range) / 2;
    pos = pos < 0 ? 0 : pos > track ? track : pos;
    d->value = int16_t(range * pos / track + lo);
    ctl_Note(item, DialogNote_Changed, item->id, d->value);
}

void ctl_SliderKey(DialogItem* item, SliderData* d, uint32_t key, intptr_t shift)
{
    const int32_t lo = ctl_Min(d), hi = ctl_Max(d);
    int32_t v = d->value;
    if (!ctl_CommonKey(item, key, shift))
    {
        if (key == KEY_HOME) v = lo;
        if (key == KEY_END) v = hi;
        if (key == KEY_LEFT) v -= 1;
        if (key == KEY_PGUP) v -= 5;
        if (key == KEY_RIGHT) v += 1;
        if (key == KEY_PGDN) v += 5;
        // Left and right change the value, so only up and down are free to move the focus to
        // another control.
        if (key == KEY_UP || key == KEY_DOWN) ctl_Search(item, ctl_Direction(key));
    }
    // Steps may overshoot and are cut back to the bounds: PgUp from 3 in a range starting at 0
    // gives -2 and ends at 0. The note that follows goes out even when the value is unchanged.
    v = v < lo ? lo : v > hi ? hi : v;
    d->value = int16_t(v);
    ctl_Note(item, DialogNote_Changed, item->id, d->value);
}

// ---- text log ------------------------------------------------------------------------------

struct TextLogData
{
    // The list belongs to the control once set: it is freed when replaced or destroyed, and
    // drawing may split lines and drop the ones at the end.
    TextListItem* head;
    // 0 draws the head at the top and goes down; any other value draws the head at the bottom and
    // goes up.
    int32_t direction;
};

void ctl_FreeLines(TextListItem* line)
{
    while (line)
    {
        // The link must be read before its node is freed.
        TextListItem* next = line->next;
        ctl_Free(line->szText);
        ctl_Free(line);
        line = next;
    }
}

TextListItem* ctl_NewLine(char code, const char* text)
{
    SystemServices* s = ctl_Services();
    auto* line = static_cast<TextListItem*>(s->Alloc(sizeof(TextListItem)));
    if (!line) return nullptr;
    const size_t n = strlen(text);
    // Room for the colour code, the text and the terminator: "abc" takes 5 bytes. If this fails
    // the node is given back, so callers never receive a line without text.
    line->szText = static_cast<char*>(s->Alloc(uint32_t(n + 2)));
    if (!line->szText)
    {
        s->Free(line);
        return nullptr;
    }
    line->szText[0] = code;
    memcpy(line->szText + 1, text, n + 1);
    line->next = nullptr;
    return line;
}

uint32_t ctl_LogColour(char code)
{
    switch (code)
    {
        case 'R':
        case 'r':
            return 0x0000FF;
        case 'G':
        case 'g':
            return 0x00FF00;
        case 'B':
        case 'b':
            return 0xFF0000;
        default:
            return WHITE; // white for 'W' and for codes it does not know
    }
}

// A line wider than the area becomes one line per piece (in reading order from its row).
void ctl_SplitLine(TextListItem* line, int32_t width, TextContext* c, bool bottomUp)
{
    char copy[LOG_LINE];
    // The wrapping cuts its input into strings lying one behind the other, so it works on a copy,
    // which holds at most 399 characters of the line.
    snprintf(copy, sizeof(copy), "%s", line->szText + 1);
    // A line that fits stays as it is, so pieces made by an earlier draw are not split again while
    // they fit the width.
    if (Text_GetStringWidth(c, copy) <= width) return;
    const int pieces = IFace_WrapText(copy, width, c);
    if (pieces <= 1) return;
    const char* piece[LOG_LINE / 2];
    const char* p = copy;
    for (int i = 0; i < pieces && i < LOG_LINE / 2; ++i)
    {
        piece[i] = p;
        p += strlen(p) + 1;
    }
    const char code = line->szText[0];
    const int n = pieces < LOG_LINE / 2 ? pieces : LOG_LINE / 2;
    // The existing node keeps the piece nearest the head's side. Of three pieces, top-down order
    // is 0, 1, 2; bottom-up the node keeps piece 2 and is followed by 1 and 0, so they still read
    // downwards on the screen.
    const int kept = bottomUp ? n - 1 : 0;
    TextListItem* at = line;
    for (int k = 1; k < n; ++k)
    {
        const int i = bottomUp ? n - 1 - k : k;
        TextListItem* added = ctl_NewLine(code, piece[i]);
        // Out of memory ends the split early; the pieces linked so far stay in the list.
        if (!added) break;
        added->next = at->next;
        at->next = added;
        at = added;
    }
    // The new text is put into the old node, so pointers to that node, such as the list's head,
    // stay valid. Only the spare node is freed, as its text now belongs to the line. If the
    // allocation fails the line keeps its full text.
    TextListItem* replaced = ctl_NewLine(code, piece[kept]);
    if (replaced)
    {
        ctl_Free(line->szText);
        line->szText = replaced->szText;
        ctl_Free(replaced);
    }
}

// Drawing also maintains the log: long lines are split into several nodes, and nodes that no
// longer fit are freed. Pointers into the list behind its head therefore do not last across a
// draw.
void ctl_TextLogDraw(DialogItem* item, TextLogData* d, GraphBitmap* screen)
{
    const int32_t x = item->x, y = item->y, w = item->width, h = item->height;
    Graph_FillRect(screen, nullptr, x, y, w, h, ctl_Colour(item->focused ? WHITE : DARK));
    Graph_FillRect(screen, nullptr, x + 2, y + 2, w - 4, h - 4, ctl_Colour(BLACK));
    const GraphRect inner{x + 4, y + 4, w - 8, h - 8};
    TextContext c;
    ctl_Context(&c, item, screen, &inner);
    uint8_t* table = IFace_GetTextTable('C');
    table[0] = uint8_t(ctl_Colour(BLACK));
    c.colourMap = table;
    int32_t ascent, lineHeight;
    ctl_Metrics(item, &ascent, &lineHeight);
    const bool bottomUp = d->direction != 0;
    int32_t row = bottomUp ? inner.y + inner.height - lineHeight : inner.y;
    for (TextListItem* line = d->head; line; line = line->next)
    {
        // A line without text or colour code takes no row.
        if (!line->szText || !line->szText[0]) continue;
        // Splitting comes before drawing, so this node already holds its own piece and the loop
        // meets the others as the next lines.
        ctl_SplitLine(line, inner.width, &c, bottomUp);
        table[255] = uint8_t(ctl_Colour(ctl_LogColour(line->szText[0])));
        c.flags = 0;
        c.penX = inner.x;
        c.penY = row + ascent;
        Text_Printf(&c, "%s", line->szText + 1);
        row += bottomUp ? -lineHeight : lineHeight;
        // Ends when the next row would start outside the area and frees the rest, which bounds the
        // log's length. With 48 pixels and line height 12 four lines remain: rows 0 to 36 going
        // down, or 36 to 0 going up.
        if (row >= inner.y + inner.height || row < inner.y)
        {
            ctl_FreeLines(line->next);
            line->next = nullptr;
            break;
        }
    }
}

// Both colours are kept as 0xBBGGRR and turned into palette indexes at each draw, so they follow
// palette changes.
struct BoxData
{
    uint32_t fill;
    uint32_t border;
};

// Allocates a control's data and gives it its first values. On failure the item's data is null,
// which the procedures check before use. The type must be plain data, since no destructor runs
// when it is freed.
template <typename T> intptr_t ctl_MakeData(DialogItem* item, const T& initial)
{
    auto* d = static_cast<T*>(ctl_Services()->Alloc(sizeof(T)));
    if (d) *d = initial;
    item->data = d;
    return 0;
}

// Frees only the data block itself. Controls whose data owns more, the text and the text log, must
// release that first.
intptr_t ctl_FreeData(DialogItem* item)
{
    ctl_Free(item->data);
    item->data = nullptr;
    return 0;
}
} // namespace

// ---- the procedures ------------------------------------------------------------------------

const char* IFDialog_EditVisible(const char* text, int32_t width, void* context)
{
    auto* c = static_cast<TextContext*>(context);
    const char* p = text;
    // Characters are dropped from the front until the rest and the cursor fit. At 8 pixels per
    // character and width 50, "ABCDEFGH" gives "DEFGH", as 40 + 8 fits and 48 + 8 does not. The
    // result points into the given text and is its empty end when nothing fits.
    const int32_t cursor = Text_GetCharWidth(c, '_');
    while (*p && Text_GetStringWidth(c, p) + cursor > width) ++p;
    return p;
}

intptr_t IFDialog_ListProc(DialogItem* item, int message, intptr_t a, intptr_t b)
{
    if (message == DialogMsg_Create) return ctl_MakeData(item, ListData{});
    if (message == DialogMsg_Destroy) return ctl_FreeData(item);
    auto* d = static_cast<ListData*>(item->data);
    const bool usable = item->state != 0;
    if (!d) return 0;
    switch (message)
    {
        case DialogMsg_Draw:
            if (usable) ctl_ListDraw(item, d, reinterpret_cast<GraphBitmap*>(a));
            return 0;
        case DialogMsg_Press:
            if (!usable) return 0;
            if (a > 0) ctl_ListPress(item, d, int32_t(b));
            return 1;
        case DialogMsg_SetValue:
            d->items = reinterpret_cast<const char* const*>(a);
            d->title = reinterpret_cast<const char*>(b);
            // A new list starts at its first item. The array must end with a null entry, which is
            // what stops the count.
            d->selected = d->top = d->count = 0;
            while (d->items && d->items[d->count]) ++d->count;
            ctl_Note(item, DialogNote_Changed, item->id, 0);
            return 0;
        case DialogMsg_GetValue:
            // With a buffer in a and its size in b the selected item's text is copied, cut to fit
            // and with any leading marks still in it. The index is returned either way.
            if (a && b > 0 && d->items && d->selected < d->count)
                snprintf(reinterpret_cast<char*>(a), size_t(b), "%s", d->items[d->selected]);
            return d->selected;
        case DialogMsg_SetSelection:
            // Stored without a note, unlike a selection made by key or mouse; the next draw moves
            // the view.
            d->selected = int32_t(a);
            return 0;
        case DialogMsg_SetHighlight:
            d->alwaysActive = int32_t(a & 1);
            return 0;
        case DialogMsg_SetFont:
            ctl_SetFont(item, a);
            return 0;
        case DialogMsg_TakeFocus:
            return ctl_TakeFocus(item, usable, IFDialog_ListProc);
        case DialogMsg_CanFocus:
            return usable ? 1 : 0;
        case DialogMsg_MouseMove:
            if (!item->focused && !IFDialog_GetHoverLock())
                ctl_TakeFocus(item, usable, IFDialog_ListProc);
            return 0;
        case DialogMsg_Key:
        {
            const uint32_t key = uint32_t(a);
            if (ctl_CommonKey(item, key, b)) return 0;
            if (key == KEY_UP || key == KEY_DOWN)
            {
                if (!d->items) return 0;
                d->selected = ctl_ListStep(d, d->selected, key == KEY_UP ? -1 : 1);
                ctl_Note(item, DialogNote_Changed, item->id, d->selected);
            }
            else if (key == KEY_LEFT || key == KEY_RIGHT)
                ctl_Search(item, ctl_Direction(key));
            return 0;
        }
        default:
            return 0;
    }
}

intptr_t IFDialog_ToggleProc(DialogItem* item, int message, intptr_t a, intptr_t b)
{
    // Buttons arrive here too, because ctl_Toggle registers this procedure for the focus of both
    // types. The item's type therefore decides how it looks and whether state 1 is required or any
    // state but 0 will do.
    const bool button = item->type == DIALOG_BUTTON;
    return ctl_Toggle(item, message, a, b, button ? item->state == 1 : item->state != 0, button);
}

intptr_t IFDialog_ButtonProc(DialogItem* item, int message, intptr_t a, intptr_t b)
{
    return ctl_Toggle(item, message, a, b, item->state == 1, true);
}

intptr_t IFDialog_TextProc(DialogItem* item, int message, intptr_t a, intptr_t b)
{
    // A new text uses the scheme's colours and is centred both ways until a style is set.
    if (message == DialogMsg_Create) return ctl_MakeData(item, TextData{nullptr, 0, 0, -1, 1, 1});
    auto* d = static_cast<TextData*>(item->data);
    if (message == DialogMsg_Destroy)
    {
        if (d) ctl_Free(d->text);
        return ctl_FreeData(item);
    }
    if (!d) return 0;
    switch (message)
    {
        case DialogMsg_Draw:
            if (item->state != 0) ctl_TextDraw(item, d, reinterpret_cast<GraphBitmap*>(a));
            return 0;
        case DialogMsg_SetValue:
            // A null text or a scheme of -1 leaves that part unchanged, so either can be set
            // alone.
            if (a)
            {
                const auto* text = reinterpret_cast<const char*>(a);
                char* copy;
                if (text[0] == '&')
                {
                    copy = static_cast<char*>(ctl_Services()->Alloc(80));
                    if (copy) ctl_MessageOf(text, copy, 80);
                }
                else
                    copy = ctl_Copy(text);
                // The copy is made before the old text is freed, so a caller may pass back the
                // pointer it got from DialogMsg_GetValue. If the copy failed the control has no
                // text and draws nothing.
                ctl_Free(d->text);
                d->text = copy;
            }
            if (b != -1) d->scheme = int32_t(b);
            return 0;
        case DialogMsg_GetValue:
            return reinterpret_cast<intptr_t>(d->text);
        case DialogMsg_SetStyle:
            // Negative arguments leave the colour or the alignment as it was, so this message
            // cannot bring back the scheme's colours once a colour is set.
            if (a >= 0) d->colour = int32_t(a);
            if (b >= 0)
            {
                // One bit asks for vertical centring and the low 28 bits are the text flags:
                // 0x40000002 is right-aligned and centred vertically, 2 alone is right-aligned at
                // the top.
                d->vcentre = (b & 0x40000000) ? 1 : 0;
                d->align = int32_t(b & 0x0FFFFFFF);
            }
            return 0;
        case DialogMsg_SetFont:
            if (a) ctl_SetFont(item, a);
            return 0;
        case DialogMsg_Key:
            // A text does not answer DialogMsg_CanFocus with 1, but it still passes Tab on if a
            // key reaches it.
            if (uint32_t(a) == KEY_TAB) ctl_Note(item, DialogNote_Tab, item->id, b ? -1 : 1);
            return 0;
        default:
            return 0;
    }
}

intptr_t IFDialog_EditLineProc(DialogItem* item, int message, intptr_t a, intptr_t b)
{
    return ctl_Edit(item, message, a, b, true, IFDialog_EditLineProc);
}

intptr_t IFDialog_EditFieldProc(DialogItem* item, int message, intptr_t a, intptr_t b)
{
    return ctl_Edit(item, message, a, b, false, IFDialog_EditFieldProc);
}

intptr_t IFDialog_SliderProc(DialogItem* item, int message, intptr_t a, intptr_t b)
{
    if (message == DialogMsg_Create) return ctl_MakeData(item, SliderData{});
    if (message == DialogMsg_Destroy) return ctl_FreeData(item);
    auto* d = static_cast<SliderData*>(item->data);
    const bool usable = item->state != 0;
    if (!d) return 0;
    switch (message)
    {
        case DialogMsg_Draw:
            if (usable) ctl_SliderDraw(item, d, reinterpret_cast<GraphBitmap*>(a));
            return 0;
        case DialogMsg_Press:
            if (!usable) return 0;
            if (a > 0)
            {
                IFDialog_TransferFocus(item, IFDialog_SliderProc);
                IFDialog_SetHoverLock(1);
                // From here until the release, mouse movement sets the value instead of taking the
                // focus.
                d->dragging = 1;
            }
            return 1;
        case DialogMsg_Release:
            d->dragging = 0;
            return 0;
        case DialogMsg_SetValue:
            d->range = int32_t(a);
            // Stored as given, without clamping to the range; the note goes out even when the
            // program itself sets the value.
            d->value = int16_t(b);
            ctl_Note(item, DialogNote_Changed, item->id, d->value);
            return 0;
        case DialogMsg_GetValue:
            return d->value;
        case DialogMsg_SetFont:
            ctl_SetFont(item, a);
            return 0;
        case DialogMsg_TakeFocus:
            return ctl_TakeFocus(item, usable, IFDialog_SliderProc);
        case DialogMsg_CanFocus:
            return usable ? 1 : 0;
        case DialogMsg_MouseMove:
            if (d->dragging)
                ctl_SliderDrag(item, d, a);
            else if (!item->focused && !IFDialog_GetHoverLock())
                ctl_TakeFocus(item, usable, IFDialog_SliderProc);
            return 0;
        case DialogMsg_Key:
            ctl_SliderKey(item, d, uint32_t(a), b);
            return 0;
        default:
            return 0;
    }
}

intptr_t IFDialog_TextLogProc(DialogItem* item, int message, intptr_t a, intptr_t b)
{
    if (message == DialogMsg_Create) return ctl_MakeData(item, TextLogData{});
    auto* d = static_cast<TextLogData*>(item->data);
    if (message == DialogMsg_Destroy)
    {
        if (d) ctl_FreeLines(d->head);
        return ctl_FreeData(item);
    }
    if (!d) return 0;
    switch (message)
    {
        case DialogMsg_Draw:
            if (item->state != 0) ctl_TextLogDraw(item, d, reinterpret_cast<GraphBitmap*>(a));
            return 0;
        case DialogMsg_SetValue:
        {
            auto* head = reinterpret_cast<TextListItem*>(a);
            // Setting the same head again keeps the list, so lines can be added behind it or the
            // direction changed. A different head frees the whole old list, so the new one must
            // not share nodes with it.
            if (head != d->head) ctl_FreeLines(d->head);
            d->head = head;
            d->direction = int32_t(b);
            return 0;
        }
        case DialogMsg_GetValue:
            return reinterpret_cast<intptr_t>(d->head);
        case DialogMsg_SetFont:
            ctl_SetFont(item, a);
            return 0;
        default:
            return 0;
    }
}

intptr_t IFDialog_BoxProc(DialogItem* item, int message, intptr_t a, intptr_t b)
{
    if (message == DialogMsg_Create) return ctl_MakeData(item, BoxData{0, WHITE});
    if (message == DialogMsg_Destroy) return ctl_FreeData(item);
    auto* d = static_cast<BoxData*>(item->data);
    if (!d) return 0;
    if (message == DialogMsg_SetValue)
    {
        d->fill = uint32_t(a);
        d->border = uint32_t(b);
    }
    else if (message == DialogMsg_Draw && item->state != 0)
    {
        auto* screen = reinterpret_cast<GraphBitmap*>(a);
        const int32_t x = item->x, y = item->y, w = item->width, h = item->height;
        const uint32_t f = ctl_Colour(d->fill), bc = ctl_Colour(d->border);
        // Two overlapping fills, one a pixel narrower on each side and one a pixel lower, leave
        // the four corner pixels untouched and so round the box. The two fills below do the same
        // for the inside.
        Graph_FillRect(screen, nullptr, x + 1, y, w - 2, h, bc);
        Graph_FillRect(screen, nullptr, x, y + 1, w, h - 2, bc);
        Graph_FillRect(screen, nullptr, x + 3, y + 2, w - 6, h - 4, f);
        Graph_FillRect(screen, nullptr, x + 2, y + 3, w - 4, h - 6, f);
    }
    return 0;
}
