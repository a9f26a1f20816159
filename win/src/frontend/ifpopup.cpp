// Popup menus: a title and items drawn centred over a darkened copy of the screen, chosen with
// the mouse (by row) or the keyboard; and the popups the menus and the game ask.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "contracts/bytes.h"
#include "util/src/shellstate.h"
#include "util/src/color.h"
#include "util/src/display.h"
#include "util/src/kbd.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/text.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"
#include "win/src/frontend/screen.h"
#include "platform/src/platform_box.h"

namespace
{
constexpr uint32_t KEY_ESC = 0x01, KEY_TAB = 0x0F, KEY_ENTER = 0x1C, KEY_UP = 0x48, KEY_DOWN = 0x50,
                   KEY_LSHIFT = 0x2A, KEY_RSHIFT = 0x36;
constexpr int POPUP_LINE = 100;        // a line holds at most 99 characters
constexpr int POPUP_RAMPS_FIRST = 212; // the popup palette's text ramps, 212..235
constexpr int POPUP_RAMPS = 24;

// Set from Open to Close; IFace_PopupMenu reads it to refuse a second popup, which would share the
// colour tables and capture the first one as its backdrop.
bool popup_open = false;

// The darkened copy of the screen the popup is drawn over, in the popup's palette.
struct Backdrop
{
    // Owned by the backdrop and freed in popup_CloseBackdrop. Rows are packed at width bytes with
    // no padding; null when the screen couldn't be locked or memory ran out.
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
    uint32_t palette[256];
    // The palette and locks as they were before the popup, put back when it closes.
    uint32_t saved[256];
    uint8_t locks[256];
    // The highlight ramp at full strength. Breathe blends from this copy, so the fading doesn't
    // build up from one pass to the next.
    uint32_t highlight[IFACE_RAMP];
};

// The palette is saved before anything changes it, and the screen is copied before the popup's
// palette goes live. The matching popup_CloseBackdrop undoes the palette, the locks and the input
// pause.
void popup_OpenBackdrop(Backdrop& b)
{
    Platform_PauseInput();
    Display_GetPaletteLocks(b.locks);
    Display_GetPaletteRange(b.saved, 0, 256);
    memcpy(b.palette, b.saved, sizeof(b.palette));
    if (const ResHandle pop = IFace_GetPopupPalette())
    {
        const MHANDLE handle = reinterpret_cast<MHANDLE>(pop);
        const auto* entries = static_cast<const uint32_t*>(iface_Services()->HandleLock(handle));
        memcpy(b.palette + POPUP_RAMPS_FIRST, entries + POPUP_RAMPS_FIRST,
               POPUP_RAMPS * sizeof(uint32_t));
        iface_Services()->HandleUnlock(handle);
    }
    memcpy(b.highlight, b.palette + IFACE_HIGHLIGHT_FIRST, sizeof(b.highlight));
    // Darkened: each colour of the screen by the nearest colour at half its brightness, outside
    // the text ramps.
    uint8_t remap[256];
    for (int i = 0; i < 256; ++i)
    {
        const uint32_t c = b.saved[i];
        // One shift halves all three channels, and the mask drops the bit each one hands to its
        // neighbour: 0xFF8040 shifts to 0x7FC020 and masks to 0x7F4020.
        const uint32_t half = ((c >> 1) & 0x7F7F7F);
        remap[i] = Color_FindNearest(b.palette, 1, POPUP_RAMPS_FIRST - 1, half);
    }
    // The front buffer is what the player sees now, so the popup appears over exactly that.
    DisplayBufferDesc front{};
    if (Display_LockBuffer(DisplayBuffer_Front, &front) == 0)
    {
        b.width = front.visibleWidth;
        b.height = front.visibleHeight;
        b.pixels = static_cast<uint8_t*>(malloc(size_t(b.width) * size_t(b.height)));
        // Only a screen of one byte per pixel can go through the remap table; at other depths the
        // copy is filled with index 0. Source rows step by the buffer's full width, not its
        // visible width.
        if (b.pixels && front.bytesPerPixel == 1)
            for (int32_t y = 0; y < b.height; ++y)
                for (int32_t x = 0; x < b.width; ++x)
                    b.pixels[size_t(y) * size_t(b.width) + size_t(x)] =
                        remap[static_cast<const uint8_t*>(
                            front.pixels)[size_t(y) * size_t(front.width) + size_t(x)]];
        else if (b.pixels)
            memset(b.pixels, 0, size_t(b.width) * size_t(b.height));
        Display_UnlockBuffer(DisplayBuffer_Front, &front);
    }
    Display_UnlockPaletteRange(0, 256);
    Display_SetPaletteRange(b.palette, 0, 256);
}

void popup_DrawBackdrop(const Backdrop& b, DisplayBufferDesc& screen)
{
    if (!b.pixels || screen.bytesPerPixel != 1) return;
    // Only the area common to both is copied, in case the back buffer's visible size differs from
    // that of the screen captured.
    const int32_t w = b.width < screen.visibleWidth ? b.width : screen.visibleWidth;
    const int32_t h = b.height < screen.visibleHeight ? b.height : screen.visibleHeight;
    for (int32_t y = 0; y < h; ++y)
        memcpy(static_cast<uint8_t*>(screen.pixels) + size_t(y) * size_t(screen.width),
               b.pixels + size_t(y) * size_t(b.width), size_t(w));
}

void popup_CloseBackdrop(Backdrop& b)
{
    free(b.pixels);
    b.pixels = nullptr;
    // The entries are unlocked for the restore, and the old locks come back only once the colours
    // are in place.
    Display_UnlockPaletteRange(0, 256);
    Display_SetPaletteRange(b.saved, 0, 256);
    Display_SetPaletteLocks(b.locks);
    Platform_ResumeInput();
}

// The text a popup line shows: without its '|', "&n" as message n.
const char* popup_Text(const char* entry, char* buffer, size_t size)
{
    // The mark is dropped before the '&' test, so "|&6056" becomes message 6056. Text too long for
    // the buffer is cut to fit, and the returned pointer is the caller's buffer.
    const char* p = entry[0] == '|' ? entry + 1 : entry;
    if (p[0] == '&')
    {
        char text[256] = "";
        Info_GetText(atoi(p + 1), text, sizeof(text));
        snprintf(buffer, size, "%s", text);
    }
    else
        snprintf(buffer, size, "%s", p);
    return buffer;
}

int32_t popup_Height(int type)
{
    const int32_t h = IFace_GetFontHeight(type);
    // A height of zero or less would collapse the rows onto each other, so 10 stands in for it.
    return h > 0 ? h : 10;
}

int32_t popup_Ascent(MHANDLE font)
{
    const auto* f = static_cast<const NfntFont*>(iface_Services()->HandleLock(font));
    const int32_t ascent = f ? f->ascent : 8;
    iface_Services()->HandleUnlock(font);
    return ascent;
}

// Glyph colours are moved down into the palette by one of two offsets, A for the selected item and
// B for the rest. Index 250 becomes 221 in A and 213 in B, eight entries apart; index 0 stays 0.
uint8_t popup_tableA[256], popup_tableB[256];

// One showing of a popup: its layout, the keyboard and mouse it reads and the choice so far.
struct PopupRun
{
    const char* const* list = nullptr;
    IFaceLinks* L = nullptr;
    // Here n counts the items without the title: list[0] is the title and list[1] to list[n] are
    // the items.
    int n = 0, titleType = 0, itemType = 0;
    int32_t displayWidth = 640, displayHeight = 480;
    int32_t itemH = 0, titleH = 0, pitch = 0, firstRow = 0;
    KbdContext* keys = nullptr;
    Backdrop backdrop;
    int mx = 0, my = 0;
    uint32_t buttons = 0, prevButtons = 0;
    // selected counts items from 0, so its text is list[selected + 1]. sounded starts at -1, which
    // makes the first pass play a sound for item 0, and result stays -1 unless an item is taken.
    int selected = 0, sounded = -1, result = -1;
    bool finished = false;
    uint32_t start = 0;

    void Open();
    void Draw(bool moved, bool click);
    void DrawEntry(TextContext& context, int e, int32_t row) const;
    void Keys();
    void Sound();
    void Breathe() const;
    void Close();
};

// Works out the layout once, from the back buffer's visible size and the font heights; the fields
// hold for the whole showing. If the buffer can't be locked, 640 by 480 is assumed.
void PopupRun::Open()
{
    Display_SetBrightness(255);
    popup_open = true;
    IFace_SetKeyboardMode(1);
    L = IFace_GetLinks();

    DisplayBufferDesc probe{};
    if (Display_LockBuffer(DisplayBuffer_Back, &probe) == 0)
    {
        displayWidth = probe.visibleWidth;
        displayHeight = probe.visibleHeight;
        Display_UnlockBuffer(DisplayBuffer_Back, &probe);
    }
    // A display narrower than 480 pixels gets a different pair of font types.
    titleType = displayWidth < 480 ? 1 : 2;
    itemType = displayWidth < 480 ? 4 : 1;
    while (list[n + 1]) ++n;
    keys = Kbd_CreateContext();
    if (keys)
    {
        Kbd_SetMaskAll(keys, 2);
        Kbd_ClearMaskAll(keys, 3);
        Kbd_ClearMaskAll(keys, 0);
        Kbd_ClearMaskAll(keys, 1);
        for (uint32_t k : {KEY_LSHIFT, KEY_RSHIFT})
        {
            // Done after the clearing above, which covers the shifts too; Keys asks for their
            // state to tell Tab from Shift+Tab.
            Kbd_MaskKeyOn(keys, 0, k);
            Kbd_MaskKeyOn(keys, 1, k);
        }
    }
    itemH = popup_Height(itemType);
    titleH = popup_Height(titleType);
    pitch = itemH * 7 / 6;
    // The last item needs no gap below it. With items 12 high the pitch is 14, so three take 12 +
    // 2 * 14 = 40; a title 18 high adds 21, and on 480 lines the first row starts at (480 - 61) /
    // 2 = 209.
    int32_t total = itemH + (n - 1) * pitch;
    if (list[0][0]) total += titleH * 7 / 6;
    firstRow = (displayHeight - total) / 2;
    for (int i = 0; i < 256; ++i)
    {
        popup_tableA[i] = uint8_t(i == 0 ? 0 : i - 29);
        popup_tableB[i] = uint8_t(i == 0 ? 0 : i - 37);
    }

    IFace_AcquireClickSounds();
    popup_OpenBackdrop(backdrop);
    L->GetMouse(&mx, &my, &buttons);
    // A button still held from whatever opened the popup is recorded as already down, so it
    // doesn't count as a click.
    prevButtons = buttons;
    start = iface_Services()->Now();
    // Said once its keys are read, so that a script can wait for it.
    iface_Services()->LogStatus("Popup menu opened\n");
}

// The backdrop and every line; the mouse picks the item under it as the rows are laid out, so
// the rows above it are drawn with the choice as it stood before.
void PopupRun::Draw(bool moved, bool click)
{
    DisplayBufferDesc screen{};
    if (Display_LockBuffer(DisplayBuffer_Back, &screen) != 0) return;
    popup_DrawBackdrop(backdrop, screen);
    const GraphRect clip{0, 0, screen.visibleWidth, screen.visibleHeight};
    int32_t row = firstRow;
    for (int e = 0; e <= n; ++e)
    {
        // An empty entry takes no row, so a popup with no title starts directly with its items.
        if (!list[e][0]) continue;
        const bool title = e == 0;
        // The test uses only the height, so an item answers across the full width of the screen.
        // The lower edge is excluded, so adjoining rows never both match.
        if (!title && (moved || click) && my >= row && my < row + pitch)
        {
            selected = e - 1;
            IFace_SetKeyboardMode(0);
            if (click)
            {
                result = selected;
                finished = true;
            }
        }
        TextContext context;
        Text_InitContext(&context, &screen, &clip);
        DrawEntry(context, e, row);
        row += pitch;
        // The title's step is widened by the difference in font heights: with a pitch of 14, a
        // title of 18 and items of 12 it comes to 14 + 6 = 20.
        if (title) row += titleH - itemH;
    }
    Display_UnlockBuffer(DisplayBuffer_Back, &screen);
}

void PopupRun::DrawEntry(TextContext& context, int e, int32_t row) const
{
    const bool title = e == 0;
    context.font = IFace_GetFont(title ? titleType : itemType);
    context.penX = displayWidth / 2;
    // The pen sits on the baseline, so the ascent is added to the top of the row.
    context.penY = row + popup_Ascent(context.font);
    context.flags = TEXT_CENTRE;
    context.colourMap = !title && e - 1 == selected ? popup_tableA : popup_tableB;
    char text[POPUP_LINE];
    // The text goes through "%s" so that a percent sign in a message isn't taken as a format.
    Text_Printf(&context, "%s", popup_Text(list[e], text, sizeof(text)));
}

// Runs after Draw, so a selection moved by a key shows on the next pass. Once a click has finished
// the popup no key is read, and the clicked result stands.
void PopupRun::Keys()
{
    const uint32_t event = keys && !finished ? Kbd_GetKeyEvent(keys) : 0;
    const uint32_t key = event & 0xFF;
    const bool shift =
        keys && (Kbd_GetKeyDown(keys, KEY_LSHIFT) || Kbd_GetKeyDown(keys, KEY_RSHIFT));
    // Esc finishes without touching result, so the popup answers -1.
    if (key == KEY_ESC)
        finished = true;
    else if ((key == KEY_TAB && !shift) || key == KEY_DOWN)
    {
        // Both moves wrap and need n to be at least 1, which IFace_PopupMenu ensures. With four
        // items, 3 goes on to 0, and 0 goes back to (0 + 4 - 1) % 4 = 3.
        selected = (selected + 1) % n;
        IFace_SetKeyboardMode(1);
    }
    else if (key == KEY_TAB || key == KEY_UP)
    {
        selected = (selected + n - 1) % n;
        IFace_SetKeyboardMode(1);
    }
    else if (key == KEY_ENTER)
    {
        result = selected;
        finished = true;
        IFace_SetKeyboardMode(1);
    }
    else if (event)
        L->OtherKey(event);
}

void PopupRun::Sound()
{
    if (selected == sounded) return;
    // The '|' that popup_Text hides from the player marks an item that has the other sound.
    if (strchr(list[selected + 1], '|'))
        IFace_PlayAltClickSound();
    else
        IFace_PlayClickSound();
    sounded = selected;
}

// The highlight breathes between 80 and 100 per cent of its ramp, 200 ms a period.
void PopupRun::Breathe() const
{
    const uint32_t t = ((iface_Services()->Now() - start) / 5) % 40;
    // Each step lasts 5 ms. The level falls from 100 at t = 0 to 80 at t = 20, then climbs to 99
    // at t = 39 before starting again.
    const int level = t < 20 ? int(100 - t) : int(t + 60);
    uint32_t ramp[IFACE_RAMP];
    IFace_BlendPalette(backdrop.palette + IFACE_NORMAL_FIRST, backdrop.highlight, ramp, 0,
                       IFACE_RAMP - 1, level);
    Display_SetPaletteRange(ramp, IFACE_HIGHLIGHT_FIRST, IFACE_RAMP);
}

void PopupRun::Close()
{
    iface_Services()->LogStatus("Popup menu closed\n");
    if (keys) Kbd_DestroyContext(keys);
    // Waits for the button to come up, so the click that chose an item isn't seen by the screen
    // underneath.
    IFace_WaitMouseRelease();
    IFace_ReleaseClickSounds();
    popup_CloseBackdrop(backdrop);
    popup_open = false;
}
} // namespace

int IFace_PopupOpen(void)
{
    return popup_open ? 1 : 0;
}

// Shows the list and blocks until it is answered, returning the item's position from 0, or -1 for
// none. The list must end in a null and hold a title, which may be empty, and at least one item.
int IFace_PopupMenu(const char* const* list)
{
    if (!list || !list[0] || !list[1]) return -1;
    // Before the front end has started nothing can be shown: the title goes to the log, with
    // the entries after it.
    if (!IFace_IsStarted())
    {
        if (!iface_Services()) return -1;
        char line[256];
        size_t at = static_cast<size_t>(snprintf(line, sizeof(line), "%s", list[0]));
        // snprintf returns the length it wanted, so a cut line pushes at past the buffer; the
        // check then stops the loop before the remaining size could wrap.
        for (int i = 1; list[i] && at < sizeof(line); ++i)
            at += static_cast<size_t>(snprintf(line + at, sizeof(line) - at, "|%s", list[i]));
        iface_Services()->LogWarning("Popup: %s\n", line);
        return -1;
    }
    // A popup inside a popup is refused, and answers as Esc does: never as a first item.
    if (popup_open) return -1;
    PopupRun run;
    run.list = list;
    run.Open();
    while (!run.finished)
    {
        const int prevX = run.mx, prevY = run.my;
        run.L->GetMouse(&run.mx, &run.my, &run.buttons);
        // Only the pass on which the button goes down is a click; holding it doesn't choose again.
        const bool click = (run.buttons & 1) && !(run.prevButtons & 1);
        run.prevButtons = run.buttons;
        // Draw is told whether the mouse moved, so a resting pointer leaves the keyboard's
        // selection alone.
        run.Draw(run.mx != prevX || run.my != prevY, click);
        IFace_DrawCursor(run.mx, run.my, 0);
        run.Keys();
        run.Sound();
        Display_PageFlip();
        run.Breathe();
        Shell_ProcessMessages();
        Shell_ModalService();
        // A quit request raised while messages are handled ends the popup too; with nothing chosen
        // it answers -1.
        if ((LoopFlags & LOOP_QUIT)) run.finished = true;
        if (!run.finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.Close();
    return run.result;
}

int IFace_QuitPopup(void)
{
    static const char* const kQuit[] = {"&6030", "&6031", "&6032", nullptr};
    // Only the first item sets the quit flag and returns 0. The second item, Esc and a refused
    // popup all give -1.
    if (IFace_PopupMenu(kQuit) == 0)
    {
        LoopFlags |= LOOP_QUIT;
        return 0;
    }
    return -1;
}

int IFace_PausePopup(int skipPopup)
{
    static const char* const kPause[] = {"&6040", "&6041", nullptr};
    IFaceLinks* L = IFace_GetLinks();
    L->PauseGame();
    // The answer is ignored, since either way of leaving the popup resumes the game. With
    // skipPopup the game is still paused and resumed around the redraw request.
    if (!skipPopup) IFace_PopupMenu(kPause);
    Screen_Invalidate();
    L->ResumeGame();
    return 0;
}

int IFace_GameMenuPopup(void)
{
    static const char* const kSingle[] = {"",      "&6050", "&6051",  "&6052", "&6053",
                                          "&6054", "&6055", "|&6056", nullptr};
    static const char* const kHost[] = {"", "&6050", "&6052", "&6053", "|&6056", nullptr};
    static const char* const kClient[] = {"", "&6050", "&6057", "&6053", "|&6056", nullptr};
    static const int kSingleCodes[] = {0, 1, 2, 3, 4, 5, 6};
    // The shorter network menus map onto the codes of the single-player one: their third item,
    // &6053, gives 3 just as the fourth does there. The client's &6057 shares code 2 with &6052.
    static const int kNetCodes[] = {0, 2, 3, 6};
    const int32_t type = static_cast<int32_t>(GameType);
    int code = 0;
    if (type >= 1 && type <= 3)
    {
        const int r = IFace_PopupMenu(kSingle);
        // A cancelled popup gives code 0, the same as its first item.
        code = r >= 0 && r < 7 ? kSingleCodes[r] : 0;
    }
    else if (type == 4 || type == 5)
    {
        const int r = IFace_PopupMenu(type == 5 ? kHost : kClient);
        code = r >= 0 && r < 4 ? kNetCodes[r] : 0;
    }
    else
        return 0;
    Screen_Invalidate();
    return code;
}

void IFace_MessagePopup(const char* text)
{
    // The text takes the title's place, so a leading '|' or '&' is interpreted and anything beyond
    // 99 characters is cut. A null text leaves only the one item.
    const char* const list[] = {text ? text : "", "&6063", nullptr};
    IFace_PopupMenu(list);
}
