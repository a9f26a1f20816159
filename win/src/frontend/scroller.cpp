// Scrolling text screens and credits.
#include "win/src/frontend/scroller.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "contracts/bytes.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/music.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/shellstate.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/muscript.h"

namespace
{
constexpr uint32_t SCROLLER_TYPE_NFNT = FourCC_Code("NFNT");
constexpr uint32_t SCROLLER_TYPE_PCXP = FourCC_Code("PCXP");
constexpr uint32_t SCROLLER_TYPE_PBMP = FourCC_Code("PBMP");
constexpr int SCROLLER_READ = 256;
constexpr uint32_t KEY_ESCAPE = 1;
constexpr int32_t SCREEN_W = 640, SCREEN_H = 480;

SystemServices* S()
{
    return iface_Services();
}

// The font's memory is valid just while it is locked, so the number is copied out before the
// unlock.
int32_t scroller_Ascent(MHANDLE font)
{
    const int32_t ascent = static_cast<NfntFont*>(S()->HandleLock(font))->ascent;
    S()->HandleUnlock(font);
    return ascent;
}

int32_t scroller_LineHeight(MHANDLE font)
{
    const int32_t height = static_cast<NfntFont*>(S()->HandleLock(font))->lineHeight;
    S()->HandleUnlock(font);
    return height;
}

// Reads every line of the file (line end included), each into its own allocation.
bool scroller_ReadLines(const char* name, TextScroller* s)
{
    // Two passes, one to count and one to copy. Both use the same buffer size, so they cut the
    // file into the same pieces. On failure the lines made so far stay in the scroller for
    // Misc_FreeScroller.
    SysFile file = S()->FileOpen(name, "rt");
    if (!file) return false;
    char buffer[SCROLLER_READ];
    int32_t count = 0;
    while (S()->FileGets(file, buffer, sizeof(buffer))) ++count;
    bool ok = S()->FileSeek(file, 0, SEEK_SET) == 0;
    s->lines = ok && count > 0
                   ? static_cast<char**>(S()->Alloc(uint32_t(sizeof(char*)) * uint32_t(count)))
                   : nullptr;
    // An empty file is no failure: it gives a null list and a count of 0.
    ok = ok && (count == 0 || s->lines);
    for (int32_t i = 0; ok && i < count; ++i)
    {
        if (!S()->FileGets(file, buffer, sizeof(buffer))) buffer[0] = 0;
        buffer[sizeof(buffer) - 1] = 0;
        const size_t length = strlen(buffer);
        s->lines[i] = static_cast<char*>(S()->Alloc(uint32_t(length + 1)));
        if (!s->lines[i])
        {
            ok = false;
            break;
        }
        memcpy(s->lines[i], buffer, length + 1);
        // Raised line by line, so after a failed allocation it counts exactly the entries that
        // have to be freed.
        s->lineCount = i + 1;
    }
    S()->FileClose(file);
    return ok;
}

uint8_t* scroller_Row(const GraphBitmap& b, int32_t row)
{
    // Takes one byte per pixel and rows without padding.
    return static_cast<uint8_t*>(b.pixels) + size_t(row) * size_t(b.width);
}

// The span of one ring row: from the first to one past the last 4-pixel group holding text.
uint32_t scroller_Span(const TextScroller* s, int32_t row)
{
    // Packs the left edge into the high half and the right edge into the low half. Text on pixels
    // 101 to 110 touches the groups from 100 to 112 and gives 0x00640070. A row with text has a
    // right edge above 0, so 0 can stand for an empty row. Gaps between the letters are part of
    // the span.
    const uint8_t* p = scroller_Row(s->ring, row);
    int32_t left = -1, right = -1;
    for (int32_t x = 0; x < s->width; x += 4)
    {
        const int32_t end = std::min(x + 4, s->width);
        bool any = false;
        for (int32_t i = x; i < end && !any; ++i) any = p[i] != SCROLLER_BACKGROUND;
        if (!any) continue;
        if (left < 0) left = x;
        right = end;
    }
    return left < 0 ? 0 : uint32_t(left) << 16 | uint32_t(right);
}

// Draws one line centred into a ring slot that the caller has cleared. A leading '~' selects the
// second colour and is not printed.
void scroller_DrawLine(TextScroller* s, int32_t slot, const char* line)
{
    char text[SCROLLER_READ];
    uint32_t colour = s->lineColour;
    if (line[0] == '~')
    {
        colour = s->tildeColour;
        ++line;
    }
    snprintf(text, sizeof(text), "%s", line);
    text[strcspn(text, "\r\n")] = 0;
    const int32_t top = slot * s->lineHeight + scroller_Ascent(s->text.font);
    // The shadow goes first, two pixels right and down, so that the text covers it.
    // Misc_CreateScroller adds two rows to the line height to make room for it.
    if (s->flags & SCROLLER_SHADOW)
    {
        s->text.colour = s->shadowColour;
        s->text.penX = s->width / 2 + 2;
        s->text.penY = top + 2;
        Text_Printf(&s->text, "%s", text);
    }
    s->text.colour = colour;
    s->text.penX = s->width / 2;
    s->text.penY = top;
    Text_Printf(&s->text, "%s", text);
}

// The save bitmap or the destination, clipped: false when nothing of the box is inside.
bool scroller_Clip(const GraphBitmap* b, int32_t& x, int32_t& y, int32_t& w, int32_t& h,
                   int32_t& sx, int32_t& sy)
{
    // x is reset last, because the other two still need the negative value: x -10, w 50 and sx 5
    // become x 0, w 40 and sx 15. Just the target's edges are tested; the source box has to lie
    // inside its bitmap already.
    if (x < 0) sx -= x, w += x, x = 0;
    if (y < 0) sy -= y, h += y, y = 0;
    w = std::min(w, b->width - x);
    h = std::min(h, b->height - y);
    return w > 0 && h > 0;
}

void scroller_Copy(GraphBitmap* to, const GraphBitmap* from, int32_t x, int32_t y, int32_t w,
                   int32_t h, int32_t sx, int32_t sy, bool transparent)
{
    // Does no clipping of its own, so the box has to come from scroller_Clip.
    for (int32_t r = 0; r < h; ++r)
    {
        uint8_t* d = scroller_Row(*to, y + r) + x;
        const uint8_t* src = scroller_Row(*from, sy + r) + sx;
        if (!transparent)
            memcpy(d, src, size_t(w));
        else
            for (int32_t i = 0; i < w; ++i)
                if (src[i] != SCROLLER_BACKGROUND) d[i] = src[i];
    }
}

int32_t scroller_MusicVolume(void)
{
    int32_t volume = 0;
    Music_GetVolume(&volume);
    return volume;
}

void scroller_SetPicturePalette(const char* picture)
{
    const ResHandle pal = Res_Alloc(SCROLLER_TYPE_PCXP, picture);
    if (!pal) return;
    // The palette goes black and the buffers are blanked before the picture's colours are set, so
    // what was on the screen does not appear in the wrong colours. Without the resource the
    // palette stays as it was.
    uint32_t black[256] = {};
    Display_UnlockPaletteRange(0, 256);
    Display_SetPaletteRange(black, 0, 256);
    Display_BlankBuffers(1, 1);
    Display_SetPaletteRange(
        static_cast<const uint32_t*>(S()->HandleLock(reinterpret_cast<MHANDLE>(pal))), 0, 256);
    S()->HandleUnlock(reinterpret_cast<MHANDLE>(pal));
    Display_LockPaletteRange(0, 256);
    Res_Free(pal);
}

void scroller_SetEntry(int index, uint32_t red, uint32_t green, uint32_t blue)
{
    // Red is the lowest byte: 245, 215, 0 becomes 0x00D7F5.
    const uint32_t entry = red | green << 8 | blue << 16;
    Display_UnlockPaletteRange(index, 1);
    Display_SetPaletteRange(&entry, index, 1);
    Display_LockPaletteRange(index, 1);
}

void scroller_ShowOnFront(const GraphBitmap& picture)
{
    DisplayBufferDesc front{};
    if (Display_LockBuffer(DisplayBuffer_Front, &front) != 0) return;
    Graph_Blit(&front, nullptr, 0, 0, &picture);
    Display_UnlockBuffer(DisplayBuffer_Front, &front);
}

// May return null; the loop then runs without its Escape key.
KbdContext* scroller_Keys(void)
{
    KbdContext* keys = Kbd_CreateContext();
    if (!keys) return nullptr;
    Kbd_SetMaskAll(keys, KBD_MASK_BUFFER);
    Kbd_ClearMaskAll(keys, KBD_MASK_STATE_OUT);
    Kbd_ClearMaskAll(keys, BUFFER_OUT);
    return keys;
}

// One sequence's picture, scroller and loop. `fadeRate` > 0 fades picture and music out once
// the last lines are on their way out.
struct Sequence
{
    const char* musicName;
    const char* fontName;
    const char* picture;
    const char* textFile;
    // In pixels per second, see Misc_StepScroller.
    int32_t speed;
    uint32_t lineColour[3]; // lines, '~' lines, shadow
    uint32_t entries[2][3]; // the colours of palette entries 254 and 255
    double fadeRate;        // per millisecond; 0 for none
    int32_t musicVolume;    // the volume the fade scales
    bool fadeIn;
};

// Runs until the text has gone by, Escape is pressed, the fade has reached 0 or the program is
// quitting. Each pass steps the scroller, shows the picture with its text and takes the text off
// again.
void scroller_Loop(TextScroller* scroller, GraphBitmap& picture, GraphBitmap& save, ResHandle music,
                   const Sequence& seq)
{
    KbdContext* keys = scroller_Keys();
    bool done = false;
    uint32_t fadeStart = 0;
    bool fading = false;
    while (!done && !(LoopFlags & LOOP_QUIT))
    {
        int finished = 0, drawn = 0;
        Misc_StepScroller(scroller, &picture, &save, 0, 0, &finished, &drawn);
        if (drawn)
        {
            scroller_ShowOnFront(picture);
            // Restores the picture from the save bitmap at once, while the scroller's position is
            // still the one just drawn. The next step needs a picture without text to save from.
            Misc_UndrawScroller(scroller, &picture, &save, 0, 0);
        }
        done = finished != 0;
        Shell_ProcessMessages();
        const uint32_t event = keys ? Kbd_GetKeyEvent(keys) : 0;
        // Just the low seven bits of the event are compared with the key's code.
        if ((event & 0x7F) == KEY_ESCAPE) done = true;
        if (music) Music_SysProcess(music);
        if (seq.fadeRate > 0)
        {
            // nextLine goes on counting blank lines after the last one. With 100 lines and 23
            // slots the threshold is 100 + 17 = 117, so the fade starts at 118, before the
            // scroller would finish at 123.
            const int32_t threshold = scroller->lineCount + scroller->slots * 3 / 4;
            if (!fading && threshold < scroller->nextLine)
            {
                fading = true;
                fadeStart = S()->Now();
            }
            if (fading)
            {
                // At a rate of 0.00021668473 the factor reaches 0 after about 4615 ms, which ends
                // the loop even if text is left.
                double f = 1.0 - double(S()->Now() - fadeStart) * seq.fadeRate;
                if (f < 0) f = 0, done = true;
                Display_SetBrightness(int(f * 255));
                Music_SetVolume(int32_t(f * seq.musicVolume));
            }
        }
    }
    if (keys) Kbd_DestroyContext(keys);
}

// Both sequences: the music started first, then the font, picture and scroller; whatever of it
// was made is given back on every way out, music and volume included.
void scroller_Run(const Sequence& seq)
{
    const ResHandle music = Res_Alloc(MUSCRIPT_TYPE, seq.musicName);
    // Missing music does not stop the sequence; it runs in silence.
    if (music) MuScript_Start(music);
    const ResHandle font = Res_Alloc(SCROLLER_TYPE_NFNT, seq.fontName);
    if (font)
    {
        scroller_SetPicturePalette(seq.picture);
        // Has to follow the picture's palette, which overwrites all 256 entries, these two
        // included.
        for (int i = 0; i < 2; ++i)
            scroller_SetEntry(254 + i, seq.entries[i][0], seq.entries[i][1], seq.entries[i][2]);
        const ResHandle pixels = Res_Alloc(SCROLLER_TYPE_PBMP, seq.picture);
        TextScroller* scroller =
            pixels ? Misc_CreateScroller(seq.textFile, reinterpret_cast<MHANDLE>(font), SCREEN_W,
                                         SCREEN_H, seq.speed, SCROLLER_SHADOW)
                   : nullptr;
        // Zeroed so that the check before Graph_FreeBitmap finds null pixels when the bitmap was
        // not created.
        GraphBitmap save{};
        if (scroller && Graph_CreateBitmap(SCREEN_W, SCREEN_H, &save) == 0)
        {
            scroller->lineColour = seq.lineColour[0];
            scroller->tildeColour = seq.lineColour[1];
            scroller->shadowColour = seq.lineColour[2];
            auto* head =
                static_cast<GraphBitmap*>(S()->HandleLock(reinterpret_cast<MHANDLE>(pixels)));
            // The resource's head holds a handle in its pixels field, which needs a lock of its
            // own. `picture` is a local head with the locked address, so the text is drawn into
            // the resource's own pixels and taken out again by the loop.
            const MHANDLE block = static_cast<MHANDLE>(head->pixels);
            GraphBitmap picture{S()->HandleLock(block), head->width, head->height, 1};
            // A smaller picture is not shown at all; the unlocks and frees below still run.
            if (picture.width >= SCREEN_W && picture.height >= SCREEN_H)
            {
                scroller_ShowOnFront(picture);
                if (seq.fadeIn) Display_FadeIn(500);
                scroller_Loop(scroller, picture, save, music, seq);
            }
            S()->HandleUnlock(block);
            S()->HandleUnlock(reinterpret_cast<MHANDLE>(pixels));
        }
        if (save.pixels) Graph_FreeBitmap(&save);
        // The scroller's text context uses the font, so the scroller goes before the font.
        if (scroller) Misc_FreeScroller(scroller);
        if (pixels) Res_Free(pixels);
        Res_Free(font);
    }
    if (music)
    {
        MuScript_Stop(music);
        Res_Free(music);
    }
}
} // namespace

// Returns null if an argument is unusable or a step fails, after freeing what was made. The font
// stays the caller's and must outlive the scroller.
TextScroller* Misc_CreateScroller(const char* textFile, MHANDLE font, int32_t width, int32_t height,
                                  int32_t speed, uint32_t flags)
{
    if (!S() || !textFile || !font || width <= 0 || height <= 0) return nullptr;
    auto* s = static_cast<TextScroller*>(S()->Alloc(sizeof(TextScroller)));
    if (!s) return nullptr;
    *s = TextScroller{};
    bool ok = scroller_ReadLines(textFile, s);
    s->lineHeight = scroller_LineHeight(font) + ((flags & SCROLLER_SHADOW) ? 2 : 0);
    ok = ok && s->lineHeight > 0;
    if (ok)
    {
        s->width = width;
        s->height = height;
        // The ring has to hold the visible rows plus a line partly scrolled out. For a height of
        // 480 and lines of 22 that is up to 480 + 21 = 501 rows; 21 + 2 slots give 506, while one
        // slot fewer would give 484.
        s->slots = height / s->lineHeight + 2;
        ok = Graph_CreateBitmap(width, s->slots * s->lineHeight, &s->ring) == 0;
    }
    if (ok)
    {
        Graph_ClearBitmap(&s->ring, nullptr, SCROLLER_BACKGROUND);
        s->ringRect = GraphRect{0, 0, width, s->slots * s->lineHeight};
        const uint32_t rows = uint32_t(s->ringRect.height);
        s->spans = static_cast<uint32_t*>(S()->Alloc(rows * uint32_t(sizeof(uint32_t))));
        ok = s->spans != nullptr;
        if (ok) memset(s->spans, 0, rows * sizeof(uint32_t));
    }
    if (!ok)
    {
        Misc_FreeScroller(s);
        return nullptr;
    }
    Text_InitContext(&s->text, &s->ring, &s->ringRect);
    s->text.font = font;
    s->text.flags = TEXT_CENTRE;
    // A full line height makes the first step that moves draw the first text line straight away.
    s->offset = s->lineHeight;
    s->speed = speed;
    // topSlot and writeSlot name the same place in the ring, -1 and slots - 1. The slot that is
    // filled is therefore the one that has just left the window at the top, and the step turns it
    // into the lowest one.
    s->topSlot = -1;
    s->writeSlot = s->slots - 1;
    s->nextLine = 0;
    s->lastStep = S()->Now();
    s->flags = flags;
    s->lineColour = 255;
    s->tildeColour = 253;
    s->shadowColour = 0;
    return s;
}

void Misc_StepScroller(TextScroller* s, GraphBitmap* destination, GraphBitmap* saveBitmap,
                       int32_t x, int32_t y, int* done, int* drawn)
{
    if (done) *done = 0;
    if (drawn) *drawn = 0;
    if (!s || !destination) return;
    const uint32_t now = S()->Now();
    // At speed 26, 38 ms give 988 / 1000 = 0. The step then returns without touching lastStep, so
    // the time adds up, and at 39 ms the text moves one pixel. The unsigned difference also holds
    // when the clock wraps around.
    const int32_t pixels = int32_t(uint64_t(now - s->lastStep) * uint64_t(s->speed) / 1000);
    if (pixels <= 0) return;
    s->offset += pixels;
    s->lastStep = now;
    // A long gap may bring in several lines in one step. After the last text line the slots are
    // just cleared, so blank lines push the text out.
    while (s->offset >= s->lineHeight)
    {
        const int32_t first = s->writeSlot * s->lineHeight;
        GraphRect slot{0, first, s->width, s->lineHeight};
        Graph_ClearBitmap(&s->ring, &slot, SCROLLER_BACKGROUND);
        if (s->nextLine < s->lineCount) scroller_DrawLine(s, s->writeSlot, s->lines[s->nextLine]);
        // The blit goes by the spans, so they have to be measured again whenever a slot's pixels
        // change.
        for (int32_t r = first; r < first + s->lineHeight; ++r) s->spans[r] = scroller_Span(s, r);
        s->offset -= s->lineHeight;
        s->topSlot = (s->topSlot + 1) % s->slots;
        s->writeSlot = (s->writeSlot + 1) % s->slots;
        ++s->nextLine;
        // Finished once a whole ring of blank lines has followed the text: 100 lines and 23 slots
        // end at nextLine 123.
        if (s->nextLine - s->slots >= s->lineCount && done) *done = 1;
    }
    const int32_t ringRows = s->ringRect.height;
    const int32_t start = (s->topSlot * s->lineHeight + s->offset) % ringRows;
    // The window may run over the ring's end and is then drawn in two parts: with 506 rows and a
    // start at 100, 406 rows come from there and the other 74 from row 0.
    const int32_t firstPart = std::min(s->height, ringRows - start);
    const GraphRect top{0, start, s->width, firstPart};
    misc_BlitScrollerRows(destination, saveBitmap, &top, x, y, firstPart, &s->ring, s->spans);
    if (firstPart < s->height)
    {
        const GraphRect rest{0, 0, s->width, s->height - firstPart};
        misc_BlitScrollerRows(destination, saveBitmap, &rest, x, y + firstPart, rest.height,
                              &s->ring, s->spans);
    }
    if (drawn) *drawn = 1;
}

// Works out the same window and spans as the last step, so it has to be called before the next
// one. Passing no source makes the blit restore from the save bitmap.
void Misc_UndrawScroller(TextScroller* s, GraphBitmap* destination, GraphBitmap* saveBitmap,
                         int32_t x, int32_t y)
{
    if (!s || !destination || !saveBitmap) return;
    const int32_t ringRows = s->ringRect.height;
    const int32_t start = (s->topSlot * s->lineHeight + s->offset) % ringRows;
    const int32_t firstPart = std::min(s->height, ringRows - start);
    const GraphRect top{0, start, s->width, firstPart};
    misc_BlitScrollerRows(destination, saveBitmap, &top, x, y, firstPart, nullptr, s->spans);
    if (firstPart < s->height)
    {
        const GraphRect rest{0, 0, s->width, s->height - firstPart};
        misc_BlitScrollerRows(destination, saveBitmap, &rest, x, y + firstPart, rest.height,
                              nullptr, s->spans);
    }
}

// Draws or, with a null source, restores the rows holding text. Neighbouring rows are joined into
// one box as wide as their spans together: 100 to 200 and 90 to 180 give 90 to 200. It works on
// 8-bit destinations alone.
void misc_BlitScrollerRows(GraphBitmap* destination, GraphBitmap* saveBitmap, const GraphRect* rect,
                           int32_t x, int32_t y, int32_t rows, const GraphBitmap* source,
                           const uint32_t* spans)
{
    if (!destination || !rect || !spans || destination->bytesPerPixel != 1) return;
    rows = std::min(rows, rect->height);
    for (int32_t r = 0; r < rows;)
    {
        if (!spans[rect->y + r])
        {
            ++r;
            continue;
        }
        // A text start beyond 1000 would merely widen the box to the left.
        int32_t left = 1000, right = 0;
        const int32_t runStart = r;
        for (; r < rows && spans[rect->y + r]; ++r)
        {
            left = std::min(left, int32_t(spans[rect->y + r] >> 16));
            right = std::max(right, int32_t(spans[rect->y + r] & 0xFFFF));
        }
        left = std::max(left, rect->x);
        right = std::min(right, rect->x + rect->width);
        int32_t dx = x + left, dy = y + runStart, w = right - left, h = r - runStart;
        int32_t sx = left, sy = rect->y + runStart;
        // r already stands behind this run, so skipping a box outside the destination cannot
        // repeat it.
        if (!scroller_Clip(destination, dx, dy, w, h, sx, sy)) continue;
        if (source)
        {
            // The background is saved before the text covers it, at the same position as in the
            // destination. The box is clipped to the destination alone, so the save bitmap has to
            // reach as far.
            if (saveBitmap) scroller_Copy(saveBitmap, destination, dx, dy, w, h, dx, dy, false);
            scroller_Copy(destination, source, dx, dy, w, h, sx, sy, true);
        }
        else if (saveBitmap)
            scroller_Copy(destination, saveBitmap, dx, dy, w, h, dx, dy, false);
    }
}

// Also takes a scroller that was only partly built: fields not reached are null or 0. The font is
// not freed here.
void Misc_FreeScroller(TextScroller* s)
{
    if (!s) return;
    for (int32_t i = 0; i < s->lineCount; ++i) S()->Free(s->lines[i]);
    if (s->lines) S()->Free(s->lines);
    if (s->ring.pixels) Graph_FreeBitmap(&s->ring);
    if (s->spans) S()->Free(s->spans);
    S()->Free(s);
}

void Misc_ShowTextScreen(const char* textFile, const char* picture)
{
    if (!S() || !textFile || !picture) return;
    const int32_t kept = scroller_MusicVolume();
    // Six tenths of the stream volume, so 200 gives 120. The fade scales this value, and the
    // volume read beforehand is put back at the end.
    const int32_t lowered = Sound_GetStreamVolume() * 6 / 10;
    Music_SetVolume(lowered);
    // The picture's colours for the text: gold lines, white '~' lines.
    const Sequence seq{"intro.msc",
                       "text.fnx",
                       picture,
                       textFile,
                       26,
                       {254, 255, 251},
                       {{245, 215, 0}, {225, 225, 225}},
                       0.00021668473,
                       lowered,
                       false};
    scroller_Run(seq);
    Music_SetVolume(kept);
    // The buffers are blanked before the brightness returns to 255; otherwise the picture just
    // faded out would light up again.
    Display_BlankBuffers(1, 1);
    Display_SetBrightness(255);
}

void Misc_PlayCredits(void)
{
    if (!S()) return;
    S()->LogStatus("Playing the end credits\n");
    // The picture is put up in the dark and brought out by the sequence's fade-in.
    Display_SetBrightness(0);
    Display_SetBlendLevel(0);
    Display_SetTintLevel(0);
    // Without a fade rate the credits run until the text is through or the player leaves, and the
    // music volume here is not used. The two text colours are swapped against the text screens:
    // light lines and gold '~' lines.
    const Sequence seq{"xcredits.msc",
                       "credits.fnx",
                       "hintro.pcx",
                       "xcredits.txt",
                       40,
                       {254, 255, 251},
                       {{225, 225, 225}, {245, 215, 0}},
                       0.0,
                       0,
                       true};
    scroller_Run(seq);
    Display_FadeOut(500);
    S()->LogStatus("The end credits ended\n");
}
