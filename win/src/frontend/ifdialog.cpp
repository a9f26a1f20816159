// The IFDialog module: opening, running, drawing and closing dialogs, the global keyboard focus,
// the modal stack, the directional focus search, the backdrop, the palette fade and the single
// dialog pictures.
#include "win/src/frontend/ifdialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "contracts/bytes.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/text.h"
#include "win/src/frontend/iface.h"
#include "win/src/gameplay/misc.h"
#include "platform/src/platform_box.h"

namespace
{
// Both resource types are loaded under the same picture name. A 'PCXP' block is copied out as 256
// palette words, while a 'PBMP' block is a GraphBitmap header whose pixels field holds a second
// memory handle, not an address.
constexpr uint32_t DLG_TYPE_PCXP = FourCC_Code("PCXP");
constexpr uint32_t DLG_TYPE_PBMP = FourCC_Code("PBMP");
// Stands in for a missing palette and for a missing main bitmap, each tested separately. The
// alternative bitmap has no such replacement and is simply left out.
constexpr const char* DLG_FALLBACK = "PARCH1.PCX";
constexpr uint32_t KEY_TAB = 0x0F, KEY_LSHIFT = 0x2A, KEY_RSHIFT = 0x36;
// Start value for the nearest-distance search. It lies far above any distance between controls on
// a screen, so the first candidate that qualifies beats it.
constexpr int64_t DLG_FAR = 3000000;

// One focus is shared by all dialogs, so this item may belong to another dialog than the one being
// drawn or read. Each dialog saves the item and its procedure when it opens and gives them back in
// dlg_End, so dialogs have to close in the reverse order of opening.
DialogItem* dlg_focusItem = nullptr;
ControlProc dlg_focusProc = nullptr;
int dlg_hoverLock = 0;
// Holds the dialogs run by IFDialog_RunModal, outermost first; those opened with IFDialog_Open do
// not enter it. The top index is -1 while it is empty.
DialogState* dlg_modal[IFDIALOG_MODAL_LIMIT] = {};
int dlg_modalTop = -1;

SystemServices* dlg_Services()
{
    return iface_Services();
}

uint32_t dlg_Now()
{
    SystemServices* s = dlg_Services();
    return s ? s->Now() : 0;
}

bool dlg_3D()
{
    return (GameFlags & GAME_3D_WANTED) && (GameFlags & GAME_3D_ACTIVE);
}

// The display's visible size (640 x 480 when there is no display to ask).
void dlg_VisibleSize(int32_t* width, int32_t* height)
{
    *width = 640;
    *height = 480;
    // The lock serves just to read the visible size and is given back at once. Zero means the lock
    // succeeded, here as in the other Display_LockBuffer calls.
    DisplayBufferDesc probe{};
    if (Display_LockBuffer(DisplayBuffer_Back, &probe) == 0)
    {
        *width = probe.visibleWidth;
        *height = probe.visibleHeight;
        Display_UnlockBuffer(DisplayBuffer_Back, &probe);
    }
}

// A 'PBMP' resource's header into the four words and the locked bitmap; false when missing.
bool dlg_HoldBitmap(const char* name, uintptr_t* res, uintptr_t header[4], GraphBitmap* bitmap)
{
    *res = name && *name ? Res_Alloc(DLG_TYPE_PBMP, name) : 0;
    if (!*res) return false;
    SystemServices* s = dlg_Services();
    const MHANDLE handle = reinterpret_cast<MHANDLE>(*res);
    const auto* head = static_cast<const GraphBitmap*>(s->HandleLock(handle));
    // The header is copied out so that its block can be unlocked straight away. Word 0 is the
    // handle of the pixels, which needs a lock of its own.
    header[0] = reinterpret_cast<uintptr_t>(head->pixels);
    header[1] = uintptr_t(head->width);
    header[2] = uintptr_t(head->height);
    header[3] = uintptr_t(head->bytesPerPixel);
    s->HandleUnlock(handle);
    // This lock stays on until dlg_ReleaseBitmap, which keeps the pixel address valid from one
    // frame to the next. A successful load must therefore be paired with a release.
    bitmap->pixels = header[0] ? s->HandleLock(reinterpret_cast<MHANDLE>(header[0])) : nullptr;
    bitmap->width = int32_t(header[1]);
    bitmap->height = int32_t(header[2]);
    bitmap->bytesPerPixel = int32_t(header[3]);
    return true;
}

// A zero resource means nothing is held, so calling this again for the same picture does nothing.
// The pixel lock is undone before the resource that owns it is freed, and the cleared resource
// word is what dlg_Reload looks for. The caller's picture name is left alone for that reload.
void dlg_ReleaseBitmap(uintptr_t* res, uintptr_t header[4], GraphBitmap* bitmap)
{
    if (!*res) return;
    SystemServices* s = dlg_Services();
    if (header[0] && bitmap->pixels) s->HandleUnlock(reinterpret_cast<MHANDLE>(header[0]));
    Res_Free(*res);
    *res = 0;
    *bitmap = GraphBitmap{};
}

void dlg_Name(char* out, size_t size, const char* name)
{
    snprintf(out, size, "%s", name ? name : "");
}

// Step 1 of opening, shared by the two ways of running a dialog.
void dlg_InitState(DialogState* st, DialogProc proc, DialogControl* controls)
{
    // The focus of the moment is stored here but not cleared, so until a new control takes it the
    // old item stays current. `self` points back at the state as the mark that IFDialog_Close
    // tests, and a capture of -1 means no control holds the mouse.
    st->controls = controls;
    st->paletteDirty = 1;
    st->running = 1;
    st->result = 0;
    st->self = st;
    st->savedFocusItem = dlg_focusItem;
    st->savedFocusProc = dlg_focusProc;
    st->lastButtons = 0;
    st->capture = -1;
    st->dialogProc = proc;
    st->pictureRes = st->altPictureRes = 0;
    dlg_hoverLock = 0;
}

// The picture's palette (with the fallback) and the two bitmaps.
void dlg_LoadPictures(DialogState* st, const char* picture, const char* alt)
{
    SystemServices* s = dlg_Services();
    dlg_Name(st->pictureName, sizeof(st->pictureName), picture);
    // Without a name of its own the alternative picture is the main one, so the focused area then
    // looks the same as the rest.
    dlg_Name(st->altPictureName, sizeof(st->altPictureName), alt ? alt : picture);
    // A dialog without a picture stops here with both resource words at 0. The rest of the module
    // reads that as: no mouse handling, no cursor, no page flip and no input pause.
    if (!picture) return;
    ResHandle pal = Res_Alloc(DLG_TYPE_PCXP, picture);
    if (!pal) pal = Res_Alloc(DLG_TYPE_PCXP, DLG_FALLBACK);
    if (pal)
    {
        memcpy(st->dialogPalette, s->HandleLock(reinterpret_cast<MHANDLE>(pal)),
               sizeof(st->dialogPalette));
        s->HandleUnlock(reinterpret_cast<MHANDLE>(pal));
        // Entries 218 and 219 become mid grey and white whatever the picture holds there, so they
        // can be relied on with every picture palette.
        st->dialogPalette[218] = 0x7F7F7F;
        st->dialogPalette[219] = 0xFFFFFF;
        Display_UnlockPaletteRange(0, 256);
        // Keeps the picture's own highlight ramp, entries 228 to 235, because dlg_Mouse writes the
        // animated ramp over them in dialogPalette.
        memcpy(st->savedHighlight, st->dialogPalette + IFACE_HIGHLIGHT_FIRST,
               sizeof(st->savedHighlight));
        Res_Free(pal);
    }
    // The fallback is tried only when the named bitmap is missing, as || stops at the first
    // success. If both fail the dialog still opens, but behaves as one without a picture.
    if (!dlg_HoldBitmap(picture, &st->pictureRes, st->pictureHeader, &st->pictureBitmap) &&
        !dlg_HoldBitmap(DLG_FALLBACK, &st->pictureRes, st->pictureHeader, &st->pictureBitmap))
    {
        s->LogError("IFACE: Unable to read Dialog PCX!\n");
        st->pictureBitmap = GraphBitmap{};
        // An empty name tells dlg_Reload that there is nothing to bring back; otherwise it would
        // try the load again on each pass of the modal loop.
        st->pictureName[0] = 0;
    }
    if (!dlg_HoldBitmap(st->altPictureName, &st->altPictureRes, st->altPictureHeader,
                        &st->altBitmap))
    {
        s->LogError("IFACE: Unable to read Dialog PCX!\n");
        st->altPictureName[0] = 0;
    }
}

// Every key buffered, none passed on, only the two Shift keys recorded and passed down.
KbdContext* dlg_KeyContext()
{
    // The masks for all keys are set first and the two Shift keys switched on afterwards; the
    // other way round, the clearing calls would wipe them out again. A null context is allowed:
    // the dialog then runs without keys, since dlg_Key and dlg_End both test for it.
    KbdContext* context = Kbd_CreateContext();
    if (!context) return nullptr;
    Kbd_SetMaskAll(context, KBD_MASK_BUFFER);
    Kbd_ClearMaskAll(context, BUFFER_OUT);
    Kbd_ClearMaskAll(context, KBD_MASK_STATE);
    Kbd_ClearMaskAll(context, KBD_MASK_STATE_OUT);
    for (uint32_t key : {KEY_LSHIFT, KEY_RSHIFT})
    {
        Kbd_MaskKeyOn(context, KBD_MASK_STATE, key);
        Kbd_MaskKeyOn(context, KBD_MASK_STATE_OUT, key);
    }
    return context;
}

void dlg_ReadMouse(DialogState* st, uint32_t* buttons)
{
    int x = 0, y = 0;
    *buttons = 0;
    IFace_GetLinks()->GetMouse(&x, &y, buttons);
    int32_t w, h;
    dlg_VisibleSize(&w, &h);
    // The position is held inside the visible picture. The -1 reported outside becomes 0, and with
    // a width of 640 an x of 700 becomes 639, so a captured control still gets usable coordinates.
    st->mouseX = x < 0 ? 0 : x >= w ? w - 1 : x;
    st->mouseY = y < 0 ? 0 : y >= h ? h - 1 : y;
}

// Opening steps 4 to 8: keys, items, the procedure's create, the first focus, the mouse.
void dlg_Populate(DialogState* st, bool extraClick)
{
    // The order matters. All items exist before the dialog procedure gets its create note, so it
    // can already send messages to any control, and the focus is offered only after that, when the
    // procedure has had the chance to change the controls.
    SystemServices* s = dlg_Services();
    st->keyContext = dlg_KeyContext();
    const MHANDLE font = IFace_GetFont(3);
    const int32_t lineHeight = IFace_GetFontHeight(3);
    for (DialogControl* c = st->controls; c && c->type; ++c)
    {
        // One item is made per table entry up to the entry with type 0. The item's address is
        // written into the caller's table, so one table cannot serve two open dialogs at once.
        auto* item = static_cast<DialogItem*>(s->Alloc(sizeof(DialogItem)));
        if (!item) s->Fatal("dialog item", __FILE__, __LINE__);
        *item = DialogItem{};
        item->type = c->type;
        item->id = c->id;
        item->state = 1;
        item->font = reinterpret_cast<uintptr_t>(font);
        item->lineHeight = lineHeight;
        item->y = c->y;
        item->x = c->x;
        item->height = c->height;
        item->width = c->width;
        item->focusY = c->focusY;
        item->focusX = c->focusX;
        item->focusHeight = c->focusHeight;
        item->focusWidth = c->focusWidth;
        item->dialog = st;
        item->dialogProc = st->dialogProc;
        c->item = item;
        if (ControlProc proc = IFDialog_ControlProcOf(c->type)) proc(item, DialogMsg_Create, 0, 0);
    }
    if (st->dialogProc) st->dialogProc(st, DialogNote_Create, 0, 0);
    for (DialogControl* c = st->controls; c && c->type; ++c)
    {
        ControlProc proc = IFDialog_ControlProcOf(c->type);
        // Controls are asked in table order and the first that accepts gets the focus, so the
        // order of the table decides where the keyboard starts.
        if (proc && proc(c->item, DialogMsg_TakeFocus, 0, 0))
        {
            if (extraClick) IFace_PlayClickSound();
            break;
        }
    }
    uint32_t buttons = 0;
    dlg_ReadMouse(st, &buttons);
    // The buttons already down are recorded as old. A button still held from the click that opened
    // this dialog is thus not taken for a new press, which dlg_Mouse recognises by the change from
    // up to down.
    st->lastButtons = int32_t(buttons);
}

// The controls destroyed, the pictures released, the keys and the focus given back.
void dlg_End(DialogState* st)
{
    SystemServices* s = dlg_Services();
    // The procedure hears of the end while the items are still alive, so it can read the controls'
    // contents for the last time here.
    if (st->dialogProc) st->dialogProc(st, DialogNote_Destroy, 0, 0);
    for (DialogControl* c = st->controls; c && c->type; ++c)
    {
        if (!c->item) continue;
        if (ControlProc proc = IFDialog_ControlProcOf(c->type))
            proc(c->item, DialogMsg_Destroy, 0, 0);
        // The global focus must not keep pointing at an item that is about to be freed. The saved
        // focus is put back further down, after the whole table is done.
        if (dlg_focusItem == c->item) dlg_focusItem = nullptr;
        s->Free(c->item);
        c->item = nullptr;
    }
    dlg_ReleaseBitmap(&st->pictureRes, st->pictureHeader, &st->pictureBitmap);
    dlg_ReleaseBitmap(&st->altPictureRes, st->altPictureHeader, &st->altBitmap);
    // The flag was set only where the input was paused, so pauses and resumes stay in balance for
    // dialogs without a picture too.
    if (st->inputPaused) Platform_ResumeInput();
    st->inputPaused = 0;
    if (st->keyContext) Kbd_DestroyContext(static_cast<KbdContext*>(st->keyContext));
    st->keyContext = nullptr;
    IFace_WaitMouseRelease();
    dlg_focusItem = st->savedFocusItem;
    dlg_focusProc = st->savedFocusProc;
}

// Tab: the next (with Shift the previous) control of this dialog that takes the focus.
void dlg_Tab(DialogState* st, bool shift)
{
    // Finds the position of the focused item in this table and counts the entries on the way. If
    // the focus is nowhere in this dialog, Tab does nothing.
    int count = 0, at = -1;
    for (DialogControl* c = st->controls; c->type; ++c, ++count)
        if (at < 0 && dlg_focusItem && c->item && c->id == dlg_focusItem->id &&
            c->item == dlg_focusItem)
            at = count;
    if (at < 0) return;
    for (int n = 1; n < count; ++n)
    {
        // Steps round the table in either direction. The added count keeps the index from going
        // negative: with 5 controls, position 1, Shift and n = 3, (1 - 3) % 5 is -2, plus 5 is 3.
        // As n stops at count - 1, each other control is asked once and the present one not at
        // all.
        const int i = ((at + (shift ? -n : n)) % count + count) % count;
        DialogControl& c = st->controls[i];
        ControlProc proc = IFDialog_ControlProcOf(c.type);
        if (proc && proc(c.item, DialogMsg_TakeFocus, 0, 0)) return;
    }
}

void dlg_Key(DialogState* st)
{
    auto* keys = static_cast<KbdContext*>(st->keyContext);
    if (!keys) return;
    // At most one key event is handled per call, so fast typing waits in the buffer and is worked
    // off over the following frames.
    const uint32_t event = Kbd_GetKeyEvent(keys);
    if (!event) return;
    // No control uses Ctrl or Alt: such keys go on to the shell's own keys (the screenshot),
    // as the menu screens pass the keys they do not use.
    if (event & (KBD_MOD_CTRL | KBD_MOD_ALT))
    {
        IFace_GetLinks()->OtherKey(event);
        return;
    }
    // Without a focused control the key is dropped, Tab included. It has been taken out of the
    // buffer by then.
    if (!dlg_focusProc) return;
    const uint32_t key = event & 0xFF;
    // The Shift of the moment the key was pressed, which the buffered event carries: on a slow
    // frame Shift may be up again before the dialog reads the key.
    const bool held = Kbd_GetKeyDown(keys, KEY_LSHIFT) || Kbd_GetKeyDown(keys, KEY_RSHIFT);
    const bool shift = (event & (KBD_MOD_LSHIFT | KBD_MOD_RSHIFT)) != 0 || held;
    if (key == KEY_TAB)
        dlg_Tab(st, shift);
    else
        dlg_focusProc(dlg_focusItem, DialogMsg_Key, intptr_t(key), shift ? 1 : 0);
}

// The left and top edges belong to the control, the right and bottom ones do not: x = 10 with a
// width of 20 covers 10 to 29, so two controls side by side do not share a column.
bool dlg_Inside(const DialogControl& c, int32_t x, int32_t y)
{
    return x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
}

// Gives the percentage for the pulsing highlight, one step every 5 ticks. Step 0 gives 100, step
// 19 gives 81, step 20 gives 80 and step 39 gives 99, so it sinks to 80 and climbs back once in
// 200 ticks.
int dlg_HighlightLevel()
{
    const uint32_t t = (dlg_Now() / 5) % 40;
    return t < 20 ? int(100 - t) : int(t + 60);
}

// Update step 3: the palette animation and the mouse.
void dlg_Mouse(DialogState* st)
{
    // The ramp is mixed afresh from the normal ramp and the untouched savedHighlight. Starting
    // from the last result instead would let the colours drift towards the normal ramp.
    uint32_t ramp[IFACE_RAMP];
    IFace_BlendPalette(st->dialogPalette + IFACE_NORMAL_FIRST, st->savedHighlight, ramp, 0,
                       IFACE_RAMP - 1, dlg_HighlightLevel());
    memcpy(st->dialogPalette + IFACE_HIGHLIGHT_FIRST, ramp, sizeof(ramp));
    Display_SetPaletteRange(st->dialogPalette, 0, 256);
    const int32_t oldX = st->mouseX, oldY = st->mouseY;
    uint32_t buttons = 0;
    dlg_ReadMouse(st, &buttons);
    const int32_t x = st->mouseX, y = st->mouseY;
    DialogControl* controls = st->controls;
    // Moves are also sent while a button is held without motion, so a control can repeat its
    // action. The loop tests `running` because a control's answer may end the dialog.
    if (x != oldX || y != oldY || buttons)
        for (int i = 0; controls[i].type && st->running; ++i)
        {
            // While a control has captured the mouse, it alone gets the moves, even with the
            // pointer outside it; that lets a drag go on past its edge. Otherwise every control
            // under the pointer gets them.
            if (st->capture >= 0 ? i != st->capture : !dlg_Inside(controls[i], x, y)) continue;
            const int32_t ox = x - controls[i].x - 2, oy = y - controls[i].y - 2;
            // Both offsets, counted from 2 pixels inside the corner, travel in one value with y in
            // the upper 16 bits. A negative offset is raised to 0 so that it cannot spill into the
            // other half. For a control at (100, 50) and the pointer at (110, 60) both are 8,
            // giving 0x80008.
            const intptr_t packed =
                intptr_t((uint32_t(oy < 0 ? 0 : oy) << 16) | (uint32_t(ox < 0 ? 0 : ox) & 0xFFFF));
            if (ControlProc p = IFDialog_ControlProcOf(controls[i].type))
                p(controls[i].item, DialogMsg_MouseMove, packed, intptr_t(buttons));
        }
    if (!(buttons & 1))
    {
        // The captured control learns of the release first, wherever the pointer is, and before
        // any click is worked out.
        if ((st->lastButtons & 1) && st->capture >= 0)
            if (ControlProc p = IFDialog_ControlProcOf(controls[st->capture].type))
                p(controls[st->capture].item, DialogMsg_Release, 0, 0);
        for (int i = 0; controls[i].type; ++i)
        {
            if (!dlg_Inside(controls[i], x, y)) continue;
            ControlProc p = IFDialog_ControlProcOf(controls[i].type);
            // With the button up, the press message carries -1, -1. A click follows only when the
            // control under the pointer accepts that and is also the one that took the press:
            // pressing on one control and letting go over another clicks nothing. This pass runs
            // on every frame with the button up, not just on the release.
            if (!p || !p(controls[i].item, DialogMsg_Press, -1, -1) || i != st->capture) continue;
            if (p(controls[i].item, DialogMsg_Click, x - controls[i].x - 2, y - controls[i].y - 2))
                break;
        }
        st->capture = -1;
    }
    else if (!(st->lastButtons & 1))
    {
        for (int i = 0; controls[i].type; ++i)
        {
            if (!dlg_Inside(controls[i], x, y)) continue;
            ControlProc p = IFDialog_ControlProcOf(controls[i].type);
            // Reached only on the change from up to down. The first control in table order that
            // accepts the press becomes the captured one, and controls later in the table are not
            // asked.
            if (p &&
                p(controls[i].item, DialogMsg_Press, x - controls[i].x - 2, y - controls[i].y - 2))
            {
                st->capture = i;
                break;
            }
        }
    }
    st->lastButtons = int32_t(buttons);
}

// A 16-bit pixel of the card's first colour format for a palette word (0x00BBGGRR).
uint16_t dlg_Pixel16(uint32_t word, const Display3DColorFormat& f)
{
    const uint32_t r = word & 0xFF, g = (word >> 8) & 0xFF, b = (word >> 16) & 0xFF;
    // Keeps the upper bits of an 8-bit channel and moves them into place: with 5 bits and a shift
    // of 11, 255 becomes 31 and then 0xF800. A channel without bits adds nothing, and more than 8
    // bits count as 8, which avoids a negative shift.
    auto channel = [](uint32_t v, uint32_t bits, uint32_t shift)
    { return bits ? ((v >> (8 - (bits > 8 ? 8 : bits))) << shift) : 0u; };
    return uint16_t(channel(r, f.redBits, f.redShift) | channel(g, f.greenBits, f.greenShift) |
                    channel(b, f.blueBits, f.blueShift));
}

bool dlg_ColorFormat(Display3DColorFormat* format)
{
    *format = Display3DColorFormat{5, 6, 5, 0, 11, 5, 0, 0};
    // The values set above remain in place if the hook does not fill the format in. Callers here
    // ignore the result and work with whatever the structure then holds.
    RasterizerRequest request{};
    request.word[0] = RASTERIZER_COLOR_FORMAT;
    request.word[1] = 0;
    request.word[2] = reinterpret_cast<uintptr_t>(format);
    return Display_RasterizerHook(&request) == 0;
}

// Draw step 5: the area of the controls copied into the card's 16-bit back buffer.
void dlg_CopyTo3D(DialogState* st)
{
    // Collects the smallest rectangle around all controls. The start values are inside out, so an
    // empty table leaves right below left and the function ends before anything is locked.
    int32_t left = 10000, top = 10000, right = 0, bottom = 0;
    for (DialogControl* c = st->controls; c->type; ++c)
    {
        left = c->x < left ? c->x : left;
        top = c->y < top ? c->y : top;
        right = c->x + c->width > right ? c->x + c->width : right;
        bottom = c->y + c->height > bottom ? c->y + c->height : bottom;
    }
    if (right <= left || bottom <= top) return;
    Display3DColorFormat format;
    dlg_ColorFormat(&format);
    uint32_t palette[256];
    Display_GetPaletteRange(palette, 0, 256);
    uint16_t table[256];
    // Converting the 256 palette entries once makes each pixel a plain lookup.
    for (int i = 0; i < 256; ++i) table[i] = dlg_Pixel16(palette[i], format);
    DisplayBufferDesc src{}, dst{};
    if (Display_LockBuffer(DisplayBuffer_Back, &src) != 0) return;
    if (Display_LockBuffer(DisplayBuffer_DriverBack, &dst) == 0)
    {
        // Only an 8-bit source and a 16-bit target are handled; with other depths nothing is
        // copied. The width serves as the row length of both buffers, and the loops stop at the
        // smaller of the two sizes.
        if (src.bytesPerPixel == 1 && dst.bytesPerPixel == 2)
            for (int32_t y = top < 0 ? 0 : top; y < bottom && y < src.height && y < dst.height; ++y)
                for (int32_t x = left < 0 ? 0 : left; x < right && x < src.width && x < dst.width;
                     ++x)
                {
                    const uint8_t p =
                        static_cast<const uint8_t*>(src.pixels)[size_t(y) * size_t(src.width) + x];
                    static_cast<uint16_t*>(dst.pixels)[size_t(y) * size_t(dst.width) + x] =
                        table[p];
                }
        Display_UnlockBuffer(DisplayBuffer_DriverBack, &dst);
    }
    Display_UnlockBuffer(DisplayBuffer_Back, &src);
}

// The modal run's reload of pictures a nested dialog released.
void dlg_Reload(DialogState* st)
{
    // Runs on every pass of the modal loop, but acts only when the resource word is 0 and the name
    // is still there, the state in which a nested dialog leaves the one below. The palette needs
    // no reload: it stayed in dialogPalette.
    if (!st->pictureRes && st->pictureName[0])
        dlg_HoldBitmap(st->pictureName, &st->pictureRes, st->pictureHeader, &st->pictureBitmap);
    if (!st->altPictureRes && st->altPictureName[0])
        dlg_HoldBitmap(st->altPictureName, &st->altPictureRes, st->altPictureHeader,
                       &st->altBitmap);
}
} // namespace

// ---- focus ---------------------------------------------------------------------------------

DialogItem* IFDialog_GetFocusItem(void)
{
    return dlg_focusItem;
}

ControlProc IFDialog_GetFocusProc(void)
{
    return dlg_focusProc;
}

void IFDialog_SetHoverLock(int on)
{
    dlg_hoverLock = on;
}

int IFDialog_GetHoverLock(void)
{
    return dlg_hoverLock;
}

void IFDialog_TransferFocus(DialogItem* item, ControlProc proc)
{
    // The old control is told before the new one. The global item already names the new control
    // when its own note arrives, while the procedure changes last, so during both notes
    // IFDialog_GetFocusProc still gives the old one. `item` must not be null; passing the item
    // that already has the focus sends it both notes.
    if (DialogItem* old = dlg_focusItem)
    {
        old->focused = 0;
        if (old->dialogProc) old->dialogProc(old->dialog, DialogNote_Focus, old->id, 0);
    }
    item->focused = 1;
    dlg_focusItem = item;
    if (item->dialogProc) item->dialogProc(item->dialog, DialogNote_Focus, item->id, 1);
    dlg_focusProc = proc;
}

ControlProc IFDialog_ControlProcOf(int32_t type)
{
    // The position in the table is the control type, so the order is fixed by the type numbers.
    // Types 3 and 7 share one procedure, and type 0 has none because it ends a control table.
    static const ControlProc kProcs[DIALOG_TYPES] = {nullptr,
                                                     IFDialog_ListProc,
                                                     IFDialog_ToggleProc,
                                                     IFDialog_TextProc,
                                                     IFDialog_EditLineProc,
                                                     IFDialog_ButtonProc,
                                                     IFDialog_EditFieldProc,
                                                     IFDialog_TextProc,
                                                     IFDialog_SliderProc,
                                                     IFDialog_TextLogProc,
                                                     IFDialog_BoxProc};
    // An unknown type gives null instead of reading past the table, which is why callers test the
    // result before using it.
    return type > 0 && type < DIALOG_TYPES ? kProcs[type] : nullptr;
}

// ---- running -------------------------------------------------------------------------------

DialogState* IFDialog_Open(DialogProc dialogProc, DialogControl* controls, const char* pictureName,
                           const char* altPictureName)
{
    // Opens a dialog that the caller drives itself: IFDialog_Update once per frame until it gives
    // 0, then IFDialog_Close for the result. Both early exits come before any change to the
    // display or the sounds, so null leaves nothing to undo.
    SystemServices* s = dlg_Services();
    if (!s || !controls || !IFace_IsStarted()) return nullptr;
    auto* st = static_cast<DialogState*>(s->Alloc(sizeof(DialogState)));
    if (!st) return nullptr;
    memset(st, 0, sizeof(*st));
    Display_SetBrightness(255);
    IFace_AcquireClickSounds();
    dlg_InitState(st, dialogProc, controls);
    // savedPalette is what IFDialog_Close puts back. Its copy in dialogPalette gives the dialog
    // valid colours even if no picture palette is loaded afterwards.
    Display_GetPaletteRange(st->savedPalette, 0, 256);
    memcpy(st->dialogPalette, st->savedPalette, sizeof(st->dialogPalette));
    memcpy(st->savedHighlight, st->dialogPalette + IFACE_HIGHLIGHT_FIRST,
           sizeof(st->savedHighlight));
    dlg_LoadPictures(st, pictureName, pictureName ? altPictureName : nullptr);
    // Only a dialog with a picture takes over the screen and the mouse, so only then is the input
    // paused.
    if (st->pictureRes)
    {
        Platform_PauseInput();
        st->inputPaused = 1;
    }
    dlg_Populate(st, true);
    return st;
}

int IFDialog_Update(DialogState* st)
{
    // The result 0 tells the caller to close the dialog. On the frame in which a key or click ends
    // it, the picture is still drawn once, without the controls.
    if (!st || !st->running) return 0;
    dlg_Key(st);
    // `running` is tested again because the key handled just before may have ended the dialog.
    if (st->pictureRes && st->running) dlg_Mouse(st);
    IFDialog_Draw(st, 1);
    return st->running;
}

void IFDialog_Draw(DialogState* st, int showCursor)
{
    if (!st) return;
    DisplayBufferDesc screen{};
    if (Display_LockBuffer(DisplayBuffer_Back, &screen) == 0)
    {
        const GraphRect clip{0, 0, screen.visibleWidth, screen.visibleHeight};
        if (st->pictureRes) Graph_Blit(&screen, &clip, 0, 0, &st->pictureBitmap);
        if (st->running)
        {
            DialogItem* f = dlg_focusItem;
            // The alternative bitmap is blitted at the same origin but clipped to the focus
            // rectangle, so just that part of the picture changes its look. The item's dialog is
            // compared because the focus may lie in another dialog. A width or height of 0 means
            // the control has no such area.
            if (st->altPictureRes && f && f->dialog == st && f->focusWidth && f->focusHeight)
            {
                const GraphRect focus{f->focusX, f->focusY, f->focusWidth, f->focusHeight};
                Graph_Blit(&screen, &focus, 0, 0, &st->altBitmap);
            }
            for (DialogControl* c = st->controls; c->type; ++c)
                if (ControlProc p = IFDialog_ControlProcOf(c->type))
                    p(c->item, DialogMsg_Draw, reinterpret_cast<intptr_t>(&screen), 0);
        }
        Display_UnlockBuffer(DisplayBuffer_Back, &screen);
        // The cursor comes after the controls so that it lies on top, and after the unlock, as the
        // back buffer is no longer held at this point.
        if (showCursor && st->pictureRes) IFace_DrawCursor(st->mouseX, st->mouseY, 0);
    }
    // With a picture the dialog owns the screen and shows the page itself. Without one it is an
    // overlay: the flip is left to the caller, and in 3D mode the area of the controls is carried
    // over to the card's buffer.
    if (st->pictureRes)
    {
        Display_PageFlip();
        if (st->paletteDirty)
        {
            Display_SetPaletteRange(st->dialogPalette, 0, 256);
            st->paletteDirty = 0;
        }
    }
    else if (dlg_3D())
        dlg_CopyTo3D(st);
}

int IFDialog_Close(DialogState* st)
{
    // A state whose `self` does not match is refused with 0, which is also a possible result of a
    // dialog that ran normally.
    if (!st || st->self != st) return 0;
    dlg_End(st);
    // The buffers are blanked before the old palette returns; otherwise the dialog's pixels could
    // be seen in the wrong colours.
    Display_BlankBuffers(1, 1);
    Display_SetPaletteRange(st->savedPalette, 0, 256);
    const int result = st->result;
    st->self = nullptr;
    dlg_Services()->Free(st);
    IFace_ReleaseClickSounds();
    return result;
}

// The top is an index, so the depth is one more: 0 with no modal dialog running, 1 for the
// outermost.
int IFDialog_ModalDepth(void)
{
    return dlg_modalTop + 1;
}

int IFDialog_RunModal(DialogProc dialogProc, DialogControl* controls, const char* pictureName,
                      const char* altPictureName)
{
    // Runs a dialog to its end and gives its result. The value -1 also stands for a refusal, for
    // lack of memory and for a quit during the run, so a dialog procedure should not use it with a
    // meaning of its own. The palette is not put back here, unlike in IFDialog_Close.
    SystemServices* s = dlg_Services();
    if (!s || !controls || !IFace_IsStarted()) return -1;
    // A thirteenth dialog would overrun the stack: it is refused and said so.
    if (dlg_modalTop + 1 >= IFDIALOG_MODAL_LIMIT)
    {
        s->LogError("IFACE: Too many nested dialogs, dialog not opened!\n");
        return -1;
    }
    Display_SetBrightness(255);
    IFace_AcquireClickSounds();
    if (dlg_modalTop >= 0)
    {
        // The dialog below gives up its bitmaps while this one runs. Its names remain, and its own
        // loop fetches the bitmaps again through dlg_Reload.
        DialogState* below = dlg_modal[dlg_modalTop];
        dlg_ReleaseBitmap(&below->pictureRes, below->pictureHeader, &below->pictureBitmap);
        dlg_ReleaseBitmap(&below->altPictureRes, below->altPictureHeader, &below->altBitmap);
    }
    auto* st = static_cast<DialogState*>(s->Alloc(sizeof(DialogState)));
    if (!st)
    {
        IFace_ReleaseClickSounds();
        return -1;
    }
    memset(st, 0, sizeof(*st));
    // The state goes on the stack before the controls are created, so a create handler that asks
    // for the depth or runs a further dialog finds this one counted.
    dlg_modal[++dlg_modalTop] = st;
    dlg_InitState(st, dialogProc, controls);
    dlg_LoadPictures(st, pictureName, pictureName ? altPictureName : nullptr);
    if (!st->pictureRes)
    {
        // Without a picture palette the colours now on the screen are taken over, so that
        // dialogPalette does not stay all zero.
        Display_GetPaletteRange(st->dialogPalette, 0, 256);
        memcpy(st->savedHighlight, st->dialogPalette + IFACE_HIGHLIGHT_FIRST,
               sizeof(st->savedHighlight));
    }
    else
    {
        Platform_PauseInput();
        st->inputPaused = 1;
    }
    dlg_Populate(st, false);
    // Said once its keys are read, so that a script can wait for it.
    s->LogStatus("Opened dialog <%s>\n", pictureName ? pictureName : "");
    bool quit = false;
    while (st->running)
    {
        IFDialog_Update(st);
        // A handler inside the update may have run another modal dialog, which released this one's
        // bitmaps; they are fetched again before the next pass.
        dlg_Reload(st);
        Sound_Update(dlg_Now());
        Shell_ProcessMessages();
        Shell_ModalService();
        // A quit ends the loop even though the dialog is still running. Each nested loop sees the
        // same flag, so the whole stack unwinds with -1.
        if ((LoopFlags & LOOP_QUIT))
        {
            quit = true;
            break;
        }
    }
    dlg_End(st);
    s->LogStatus("Closed dialog <%s>\n", pictureName ? pictureName : "");
    // The result is taken before the state is freed. dlg_End has run by then, so a result set
    // while the procedure handles its destroy note still counts.
    const int result = quit ? -1 : st->result;
    dlg_modal[dlg_modalTop--] = nullptr;
    st->self = nullptr;
    s->Free(st);
    IFace_ReleaseClickSounds();
    return result;
}

intptr_t IFDialog_SendMessage(DialogState* st, int id, int message, intptr_t a, intptr_t b)
{
    // The first control with this number gets the message, so numbers should be unique within a
    // table. A missing control, one without an item and a control that itself answers 0 all look
    // alike to the caller.
    if (!st || !st->controls) return 0;
    for (DialogControl* c = st->controls; c->type; ++c)
        if (c->id == id && c->item)
        {
            ControlProc p = IFDialog_ControlProcOf(c->type);
            return p ? p(c->item, message, a, b) : 0;
        }
    return 0;
}

// ---- the directional focus search ----------------------------------------------------------

namespace
{
// A snapshot of one control for the search: edges, centre and whether it would take the focus.
// With it each control is asked once, even if the search runs twice.
struct FocusCandidate
{
    int32_t left, right, top, bottom, cx, cy;
    bool usable;
};

int dlg_Search(const DialogControl* controls, const FocusCandidate* work, int count, int skip,
               int32_t ox, int32_t oy, int direction)
{
    // Looks along the straight line through the origin. A control counts if its centre lies on the
    // wanted side and its extent crosses the line; the nearest centre wins. Going up from (100,
    // 200), a control spanning x 80 to 140 with its centre at y 150 has distance 50 and beats one
    // at y 120 with 80. Equal distances go to the earlier table entry.
    int best = -1;
    int64_t bestDistance = DLG_FAR;
    for (int i = 0; i < count; ++i)
    {
        const FocusCandidate& c = work[i];
        if (i == skip || !c.usable) continue;
        int64_t d = -1;
        if (direction == 1 && c.cy < oy && c.left <= ox && ox <= c.right) d = oy - c.cy;
        if (direction == 2 && c.cx > ox && c.top <= oy && oy <= c.bottom) d = c.cx - ox;
        if (direction == 4 && c.cy > oy && c.left <= ox && ox <= c.right) d = c.cy - oy;
        if (direction == 8 && c.cx < ox && c.top <= oy && oy <= c.bottom) d = ox - c.cx;
        if (d >= 0 && d < bestDistance)
        {
            bestDistance = d;
            best = i;
        }
    }
    return best >= 0 ? controls[best].id : -1;
}
} // namespace

int IFDialog_FindFocus(const DialogControl* controls, int id, int direction)
{
    if (!controls) return -1;
    int count = 0;
    while (controls[count].type) ++count;
    SystemServices* s = dlg_Services();
    // An empty table still asks for one element, so that the request is not for 0 bytes.
    auto* work = static_cast<FocusCandidate*>(
        s->Alloc(uint32_t(sizeof(FocusCandidate)) * uint32_t(count > 0 ? count : 1)));
    if (!work) s->Fatal("dcs", "win/src/ifdialog", 3574);
    int from = -1;
    for (int i = 0; i < count; ++i)
    {
        const DialogControl& c = controls[i];
        if (from < 0 && c.id == id) from = i;
        ControlProc p = IFDialog_ControlProcOf(c.type);
        // CanFocus asks without moving the focus. Controls with no procedure or no item yet are
        // marked unusable and cannot be found.
        work[i] = {c.x,
                   c.x + c.width,
                   c.y,
                   c.y + c.height,
                   c.x + c.width / 2,
                   c.y + c.height / 2,
                   p && c.item && p(c.item, DialogMsg_CanFocus, 0, 0) != 0};
    }
    int found = -1;
    // A number that is not in the table leaves the result at -1, as there is no place to start
    // from.
    if (from >= 0)
    {
        const int32_t ox = work[from].cx, oy = work[from].cy;
        found = dlg_Search(controls, work, count, from, ox, oy, direction);
        if (found < 0)
        {
            // Nothing further that way, so the search starts again from the opposite edge on the
            // same line. On a 640-wide screen, going right from a centre at (600, 100) continues
            // from (0, 100) and finds the leftmost control of that row. The start control is no
            // longer skipped, so a lone control finds itself.
            int32_t w, h;
            dlg_VisibleSize(&w, &h);
            const int32_t fx = direction == 2 ? 0 : direction == 8 ? w : ox;
            const int32_t fy = direction == 1 ? h : direction == 4 ? 0 : oy;
            found = dlg_Search(controls, work, count, -1, fx, fy, direction);
        }
    }
    s->Free(work);
    return found;
}

// ---- the backdrop --------------------------------------------------------------------------

namespace
{
// There is one backdrop for the whole program. `nesting` counts the begins, and `active` tells
// whether the screen copy is held. The two text tables are handed out by address, which works
// because this object outlives every text context using them.
struct BackdropState
{
    int nesting = 0;
    bool active = false;
    uint32_t gamePalette[256];
    uint32_t popup[256];
    uint8_t locks[256];
    int tint = 0, blend = 0;
    GraphBitmap copy{};
    int32_t pitch = 0;
    uint32_t highlight[IFACE_RAMP];
    uint8_t remap[256];
    int32_t visibleWidth = 0;
    uint8_t tableE[256], tableF[256];
} dlg_backdrop;

int dlg_BeginBackdrop(intptr_t percent, intptr_t colour)
{
    BackdropState& b = dlg_backdrop;
    SystemServices* s = dlg_Services();
    // An inner begin just counts: its percentage and colour have no effect, and the picture taken
    // by the outermost one stays.
    if (b.nesting > 0)
    {
        ++b.nesting;
        return 0;
    }
    Display_GetPaletteLocks(b.locks);
    int32_t h;
    dlg_VisibleSize(&b.visibleWidth, &h);
    b.tint = Display_SetTintLevel(-1);
    b.blend = Display_SetBlendLevel(-1);
    memset(b.popup, 0, sizeof(b.popup));
    if (const ResHandle pop = IFace_GetPopupPalette())
    {
        memcpy(b.popup, s->HandleLock(reinterpret_cast<MHANDLE>(pop)), sizeof(b.popup));
        s->HandleUnlock(reinterpret_cast<MHANDLE>(pop));
        // Pulls entries 0 to 219 towards one colour by the given percentage. The text ramps from
        // 220 on are left out and stay readable.
        if (percent)
        {
            uint32_t target[220];
            for (uint32_t& t : target) t = uint32_t(colour);
            IFace_BlendPalette(b.popup, target, b.popup, 0, 219, int(percent));
        }
        memcpy(b.highlight, b.popup + IFACE_HIGHLIGHT_FIRST, sizeof(b.highlight));
    }
    else
        memset(b.popup + 1, 0, 49 * sizeof(uint32_t));
    Display_GetPaletteRange(b.gamePalette, 0, 256);
    // The screen's pixels are to be shown under the popup palette, where entries 1 to 49 serve
    // them. The table gives the new index for each old one.
    IFace_BuildRemapTable(b.gamePalette, b.remap, 1, 49, b.popup);
    for (int i = 1; i < 256; ++i)
    {
        // Moves each index down by 45 or 29, wrapping within a byte: 50 becomes 5 and 21, while 10
        // becomes 221 and 237. Index 0 is set apart below and stays 0.
        b.tableE[i] = uint8_t((i - 45) & 0xFF);
        b.tableF[i] = uint8_t((i - 29) & 0xFF);
    }
    b.tableE[0] = b.tableF[0] = 0;
    const bool card = dlg_3D();
    DisplayBufferDesc screen{};
    // A failure returns 1 with the nesting still at 0, so a later end does nothing.
    if (Display_LockBuffer(card ? DisplayBuffer_DriverBack : DisplayBuffer_Back, &screen) != 0)
        return 1;
    const int32_t bpp = screen.bytesPerPixel, pitch = screen.width * bpp;
    // Whole rows are kept, including any part to the right of the visible width, so that one
    // memcpy can put the picture back.
    const size_t bytes = size_t(pitch) * size_t(screen.visibleHeight);
    auto* copy = static_cast<uint8_t*>(s->Alloc(uint32_t(bytes ? bytes : 1)));
    if (!copy)
    {
        Display_UnlockBuffer(card ? DisplayBuffer_DriverBack : DisplayBuffer_Back, &screen);
        return 1;
    }
    memcpy(copy, screen.pixels, bytes);
    b.copy = GraphBitmap{copy, screen.width, screen.visibleHeight, bpp};
    b.pitch = pitch;
    if (card && bpp == 2)
    {
        Display3DColorFormat f;
        dlg_ColorFormat(&f);
        auto mask = [](uint32_t bits, uint32_t shift) { return ((1u << bits) - 1u) << shift; };
        // Used to halve each channel within a 16-bit pixel. After the shift by one, a channel's
        // lowest bit falls into its neighbour's top place, and this mask removes it. For 5, 6 and
        // 5 bits at shifts 11, 5 and 0 it is 0x7BEF, so white 0xFFFF becomes 0x7FFF and then
        // 0x7BEF.
        const uint32_t m =
            ((mask(f.redBits, f.redShift) >> 1) & mask(f.redBits, f.redShift)) |
            ((mask(f.greenBits, f.greenShift) >> 1) & mask(f.greenBits, f.greenShift)) |
            ((mask(f.blueBits, f.blueShift) >> 1) & mask(f.blueBits, f.blueShift)) |
            mask(f.alphaBits, f.alphaShift);
        auto* p = reinterpret_cast<uint16_t*>(copy);
        for (size_t i = 0; i < bytes / 2; ++i) p[i] = uint16_t((p[i] >> 1) & m);
        memcpy(screen.pixels, copy, bytes);
        Display_UnlockBuffer(DisplayBuffer_DriverBack, &screen);
        Display_PageFlip();
    }
    else
    {
        // In the 8-bit mode the copy is translated in place, so it later matches the popup palette
        // and not the game's.
        for (size_t i = 0; i < bytes; ++i) copy[i] = b.remap[copy[i]];
        Display_UnlockPaletteRange(0, 256);
        Display_UnlockBuffer(DisplayBuffer_Back, &screen);
        Misc_ClearScreens();
        if (Display_LockBuffer(DisplayBuffer_Back, &screen) == 0)
        {
            memcpy(screen.pixels, copy, bytes);
            Display_UnlockBuffer(DisplayBuffer_Back, &screen);
        }
        // The page flip happens under the zero palette and the popup colours follow it. Otherwise
        // the translated pixels could flash up in the game's colours.
        Display_SetZeroPalette();
        Display_PageFlip();
        Display_SetPaletteRange(b.popup, 0, 256);
    }
    Display_SetTintLevel(0);
    Display_SetBlendLevel(0);
    b.active = true;
    Platform_PauseInput();
    // Set last, so that only a backdrop that was fully built counts as open.
    b.nesting = 1;
    return 0;
}

int dlg_EndBackdrop(intptr_t keepPalette)
{
    BackdropState& b = dlg_backdrop;
    if (b.nesting == 0) return 0;
    // Inner ends merely count down; the real work is done by the last one.
    if (--b.nesting > 0 || !b.active) return 0;
    // With a non-zero argument the palette, locks, tint and blend stay as the backdrop left them,
    // and restoring them becomes the caller's task. The copy is freed and the input resumed either
    // way.
    if (!keepPalette)
    {
        Display_UnlockPaletteRange(0, 256);
        Misc_ClearScreens();
        Display_SetTintLevel(b.tint);
        Display_SetBlendLevel(b.blend);
        Display_SetPaletteRange(b.gamePalette, 0, 256);
        Display_SetPaletteLocks(b.locks);
    }
    // A bitmap handed out by operation 5 shares these pixels and is invalid from here on.
    dlg_Services()->Free(b.copy.pixels);
    b.copy = GraphBitmap{};
    Platform_ResumeInput();
    b.active = false;
    return 0;
}
} // namespace

int IFDialog_Backdrop(int op, intptr_t a, intptr_t b)
{
    // One entry point whose arguments change their meaning with the operation; `b` may be a colour
    // or an address. The result is 1 for an unknown operation, a failed begin or a redraw without
    // a backdrop, and 0 otherwise.
    BackdropState& d = dlg_backdrop;
    switch (op)
    {
        case 0:
            return dlg_BeginBackdrop(a, b);
        case 1:
        {
            if (!d.active) return 1;
            DisplayBufferDesc screen{};
            const int selector = dlg_3D() ? DisplayBuffer_DriverBack : DisplayBuffer_Back;
            if (Display_LockBuffer(selector, &screen) == 0)
            {
                // The kept rows fit only a buffer of the same depth and row width. If the mode has
                // changed since, nothing is drawn, yet the result is still 0.
                if (screen.bytesPerPixel == d.copy.bytesPerPixel && screen.width == d.copy.width)
                    memcpy(screen.pixels, d.copy.pixels,
                           size_t(d.pitch) * size_t(d.copy.height < screen.height ? d.copy.height
                                                                                  : screen.height));
                Display_UnlockBuffer(selector, &screen);
            }
            return 0;
        }
        case 2:
            return dlg_EndBackdrop(a);
        case 3:
        {
            uint32_t ramp[IFACE_RAMP];
            // The pulse of the popups mixes from entries 212 to 219, not from the ramp at 220 that
            // the dialogs use. The stored highlight is the fixed end of the mix, so the ramp does
            // not drift.
            IFace_BlendPalette(d.popup + 212, d.highlight, ramp, 0, IFACE_RAMP - 1,
                               dlg_HighlightLevel());
            memcpy(d.popup + IFACE_HIGHLIGHT_FIRST, ramp, sizeof(ramp));
            Display_SetPaletteRange(d.popup, 0, 256);
            return 0;
        }
        case 4:
            if (auto* context = reinterpret_cast<TextContext*>(b))
            {
                if (a == 0) context->colourMap = d.tableE;
                if (a == 1) context->colourMap = d.tableF;
            }
            return 0;
        case 5:
            // The structure is copied but its pixels are shared. The receiver must not free them
            // or use them after the backdrop ends.
            if (a == 1)
                if (auto* out = reinterpret_cast<GraphBitmap*>(b)) *out = d.copy;
            return 0;
        case 6:
            if (d.nesting == 0) return 0;
            // Ends the backdrop whatever the depth: with the count forced to 1, the next step down
            // reaches 0. Ends that still arrive from inner levels then do nothing.
            d.nesting = 1;
            return dlg_EndBackdrop(a);
        case 7:
            if (auto* out = reinterpret_cast<uint32_t*>(b))
            {
                // The target must have room for 256 palette words.
                if (a == 0) memcpy(out, d.gamePalette, sizeof(d.gamePalette));
                if (a == 1) memcpy(out, d.popup, sizeof(d.popup));
            }
            return 0;
        default:
            return 1;
    }
}

int32_t IFDialog_BackdropWidth(void)
{
    return dlg_backdrop.active ? dlg_backdrop.visibleWidth : 0;
}

void IFDialog_FadePalette(uint32_t duration, uint32_t colour)
{
    uint32_t start[256], target[256], out[256];
    Display_GetPaletteRange(start, 0, 256);
    for (uint32_t& t : target) t = colour;
    const uint32_t begin = dlg_Now();
    // Blocks until the time is over or the program quits. The unsigned difference stays right when
    // the tick count wraps. As elapsed is below the duration, the percentage stays under 100, and
    // a duration of 0 skips the loop and with it the division. With a duration of 60, tick 15
    // gives 25 percent.
    for (uint32_t elapsed; (elapsed = dlg_Now() - begin) < duration && !(LoopFlags & LOOP_QUIT);)
    {
        IFace_BlendPalette(start, target, out, 0, 255, int(elapsed * 100 / duration));
        Display_SetPaletteRange(out, 0, 256);
        Shell_ProcessMessages();
    }
    // The end colour is set in full even after a quit or a skipped loop, so the final state does
    // not depend on timing.
    Display_SetPaletteRange(target, 0, 256);
    if (colour == 0) Misc_ClearScreens();
}

// ---- single pictures -----------------------------------------------------------------------

DialogPicture* IFDialog_LoadPicture(const char* name)
{
    // The bitmap is required and its absence gives null; the palette is optional and its word is 0
    // when missing. The caller owns the result and frees it with IFDialog_FreePicture.
    SystemServices* s = dlg_Services();
    if (!s || !name) return nullptr;
    auto* p = static_cast<DialogPicture*>(s->Alloc(sizeof(DialogPicture)));
    if (!p) return nullptr;
    *p = DialogPicture{};
    p->bitmapRes = Res_Alloc(DLG_TYPE_PBMP, name);
    if (!p->bitmapRes)
    {
        s->Free(p);
        return nullptr;
    }
    const auto* head =
        static_cast<const GraphBitmap*>(s->HandleLock(reinterpret_cast<MHANDLE>(p->bitmapRes)));
    p->header[0] = reinterpret_cast<uintptr_t>(head->pixels);
    p->header[1] = uintptr_t(head->width);
    p->header[2] = uintptr_t(head->height);
    p->header[3] = uintptr_t(head->bytesPerPixel);
    s->HandleUnlock(reinterpret_cast<MHANDLE>(p->bitmapRes));
    p->bitmap = GraphBitmap{nullptr, head->width, head->height, head->bytesPerPixel};
    p->paletteRes = Res_Alloc(DLG_TYPE_PCXP, name);
    return p;
}

int IFDialog_DrawPicture(GraphBitmap* bitmap, const GraphRect* clip, DialogPicture* picture)
{
    if (!bitmap || !picture || !picture->header[0]) return 0;
    SystemServices* s = dlg_Services();
    const MHANDLE pixels = reinterpret_cast<MHANDLE>(picture->header[0]);
    // The pixels are locked just for the blit and the address is cleared afterwards, so the memory
    // is not pinned between drawings. The result is 0 whether or not anything was drawn.
    picture->bitmap.pixels = s->HandleLock(pixels);
    Graph_Blit(bitmap, clip, 0, 0, &picture->bitmap);
    s->HandleUnlock(pixels);
    picture->bitmap.pixels = nullptr;
    return 0;
}

int IFDialog_FreePicture(DialogPicture* picture)
{
    if (!picture) return 1;
    // Noted before the words are used up. The result 0 means that both palette and bitmap were
    // present; 1 means one was missing or the argument was null, although the picture is freed in
    // the first of these cases.
    const bool both = picture->bitmapRes && picture->paletteRes;
    if (picture->paletteRes) Res_Free(picture->paletteRes);
    if (picture->bitmapRes) Res_Free(picture->bitmapRes);
    dlg_Services()->Free(picture);
    return both ? 0 : 1;
}

DriverDialog IFDialog_DriverOpen(DriverDialogProc proc, DriverDialogControls controls,
                                 const char* picture, const char* palette)
{
    // The driver's handle is the DialogState pointer under another type, so the other driver calls
    // just cast it back. The last argument arrives as the alternative picture for the focused
    // area, not as a palette.
    return reinterpret_cast<DriverDialog>(IFDialog_Open(reinterpret_cast<DialogProc>(proc),
                                                        static_cast<DialogControl*>(controls),
                                                        picture, palette));
}

int IFDialog_DriverUpdate(DriverDialog dialog)
{
    return IFDialog_Update(reinterpret_cast<DialogState*>(dialog));
}

int IFDialog_DriverClose(DriverDialog dialog)
{
    return IFDialog_Close(reinterpret_cast<DialogState*>(dialog));
}

intptr_t IFDialog_DriverMessage(DriverDialog dialog, int control, int message, intptr_t a,
                                intptr_t b)
{
    return IFDialog_SendMessage(reinterpret_cast<DialogState*>(dialog), control, message, a, b);
}
