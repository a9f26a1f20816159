// The movie player.
#include "win/src/frontend/movieplay.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "contracts/bytes.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/movie.h"
#include "util/src/music.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/text.h"
#include "util/src/shellstate.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"
#include "win/src/frontend/muscript.h"
#include "win/src/frontend/scroller.h"
#include "win/src/gameplay/misc.h"

namespace
{
constexpr uint32_t MOVIE_TYPE_NFNT = FourCC_Code("NFNT");
constexpr const char* MOVIE_DRIVER = "zavkinex.dll";
constexpr int32_t FRAME_W = 640, FRAME_H = 480;
constexpr uint32_t KEY_ESCAPE = 1, KEY_SPACE = 0x39;
constexpr uint32_t KEY_ALT_P = 0x40019, KEY_ALT_T = 0x40014, KEY_ALT_V = 0x4002F;
constexpr uint32_t KEY_ALT_M = 0x40032;

// Written by movie_Render and the playing loop and read through Movie_GetSubtitleState. The loop
// resets it when a movie starts, not when it ends, so the last movie's values stay readable.
MovieSubtitleState movie_state{};

SystemServices* S()
{
    return iface_Services();
}

// Sets one palette entry and leaves it locked. The unlock comes first because the entry may still
// be locked from an earlier call, and whoever wants to change it later has to unlock it again.
void movie_SetEntry(int index, uint32_t colour)
{
    Display_UnlockPaletteRange(index, 1);
    Display_SetPaletteRange(&colour, index, 1);
    Display_LockPaletteRange(index, 1);
}

// The subtitle band under the frame: the rendered text and what lay under it.
struct Subtitles
{
    TextContext text{};
    MHANDLE font = nullptr;
    ResHandle fontResource = 0;
    GraphBitmap band{};
    // Frame rows as they were before the text went over them, copied back once the frame has been
    // shown.
    GraphBitmap under{};
    GraphRect box{};
    // The id last passed to movie_Render. At -1 it matches neither 0 (no text) nor a real id, so
    // the first frame with subtitles renders.
    int32_t lastId = -1;
    // False while the current id is 0, in which case the band is not copied to the frame.
    bool on = false;
    int32_t height = 0;
};

// Reads one measure from the font, locking the handle only for the read. A null font gives 0.
int32_t movie_FontValue(MHANDLE font, bool ascent)
{
    if (!font) return 0;
    const auto* f = static_cast<NfntFont*>(S()->HandleLock(font));
    const int32_t v = ascent ? f->ascent : f->lineHeight;
    S()->HandleUnlock(font);
    return v;
}

// Lays the text out in the band: a box 100 pixels in from each side, widened 50 pixels at a
// time while the wrapped text is taller than the band; outlined in colour 0, drawn in 255.
void movie_Render(Subtitles& sub, int32_t id)
{
    movie_state.renderedId = id;
    sub.on = id != 0;
    // The whole band is filled with the colour that movie_BandRows skips, so only the glyph pixels
    // drawn afterwards reach the frame.
    Graph_ClearBitmap(&sub.band, nullptr, SCROLLER_BACKGROUND);
    if (!sub.on) return;
    char text[256];
    const InfoMessage* message = Info_FindMessage(id);
    if (message && message->text)
        snprintf(text, sizeof(text), "%s", message->text);
    else
        snprintf(text, sizeof(text), "<255,0,0>Unknown text ID: %d", id);
    const char* shown = text;
    // Drops a leading tag up to the first '>': "<255,0,0>Unknown text ID: 7" is shown as "Unknown
    // text ID: 7". A '<' with no closing '>' leaves the text whole.
    if (shown[0] == '<')
        if (const char* close = strchr(shown, '>')) shown = close + 1;
    snprintf(movie_state.text, sizeof(movie_state.text), "%s", shown);
    sub.box = GraphRect{100, 0, sub.band.width - 200, sub.height};
    sub.text.clip = &sub.box;
    int32_t measured = Text_GetStringHeight(&sub.text, shown);
    S()->LogStatus("currentTextHeight vs textHeight = %d vs. %d\n", measured, sub.height);
    // In a band 640 wide the box goes from x 100, width 440 through widths 490, 540 and 590 to the
    // full 640 at x 0. Reaching x 0 ends the loop even if the text is still too tall.
    while (measured > sub.height && sub.box.x != 0)
    {
        sub.box.x -= 25;
        sub.box.width += 50;
        if (sub.box.x < 1 || sub.box.x + sub.box.width > sub.band.width)
            sub.box = GraphRect{0, 0, sub.band.width, sub.height};
        measured = Text_GetStringHeight(&sub.text, shown);
    }
    movie_state.boxX = sub.box.x;
    movie_state.boxWidth = sub.box.width;
    // Centres the text block vertically, then adds the ascent to get the pen position of the first
    // line. With height 50, measured 20 and ascent 16, that is 15 + 16 = 31.
    const int32_t top = (sub.height - measured) / 2 + movie_FontValue(sub.text.font, true);
    const GraphRect box = sub.box;
    static const int kOutline[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                       {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    GraphRect shifted{};
    auto draw = [&](int dx, int dy, uint32_t colour)
    {
        // The clip box moves along with the pen, so each outline copy wraps exactly like the
        // middle one.
        shifted = GraphRect{box.x + dx, box.y + dy, box.width, box.height};
        sub.text.clip = &shifted;
        sub.text.colour = colour;
        sub.text.penX = shifted.x + shifted.width / 2;
        sub.text.penY = top + dy;
        Text_Printf(&sub.text, "%s", shown);
    };
    // The eight offset copies go first, so the one in colour 255 ends up on top of them.
    for (const auto& o : kOutline) draw(o[0], o[1], 0);
    draw(0, 0, 255);
    // The context holds a pointer to its clip box. It must leave here pointing at sub.box, since
    // the local it used while drawing is gone after the return.
    sub.text.clip = &sub.box;
}

// Prepares font, band bitmaps and text context. On false the caller plays on without subtitles,
// and movie_FreeSubtitles still releases whatever was made before the failure.
bool movie_SetUpSubtitles(Subtitles& sub)
{
    sub.fontResource = Res_Alloc(MOVIE_TYPE_NFNT, "subtitle.fnx");
    // With the system font as fallback, fontResource stays 0, so that font is not released
    // afterwards.
    sub.font =
        sub.fontResource ? reinterpret_cast<MHANDLE>(sub.fontResource) : Text_GetSystemFont();
    // Room for two lines plus 10 pixels: a line height of 20 gives a band of 50.
    sub.height = 2 * movie_FontValue(sub.font, false) + 10;
    if (Graph_CreateBitmap(FRAME_W, sub.height, &sub.band) != 0) return false;
    if (Graph_CreateBitmap(FRAME_W, sub.height, &sub.under) != 0) return false;
    Text_InitContext(&sub.text, &sub.band, nullptr);
    sub.text.font = sub.font;
    sub.text.colour = 255;
    sub.text.background = 0;
    sub.text.flags = TEXT_CENTRE | TEXT_WRAP;
    sub.lastId = -1;
    return true;
}

// Can be called after a partial set-up, as each part is checked before it is released.
void movie_FreeSubtitles(Subtitles& sub)
{
    if (sub.band.pixels) Graph_FreeBitmap(&sub.band);
    if (sub.under.pixels) Graph_FreeBitmap(&sub.under);
    if (sub.fontResource) Res_Free(sub.fontResource);
}

// Copies `rows` rows between the frame's bottom band and a band bitmap.
void movie_BandRows(GraphBitmap& frame, GraphBitmap& band, bool toFrame, bool transparent)
{
    const int32_t rows = std::min(band.height, frame.height);
    const int32_t w = std::min(band.width, frame.width);
    for (int32_t r = 0; r < rows; ++r)
    {
        // Row r of the band belongs to the frame row that many below its last `rows` rows' start:
        // with 480 frame rows and 50 in the band, row 0 maps to 430. Rows are taken to be packed,
        // one byte per pixel, with no padding.
        uint8_t* f = static_cast<uint8_t*>(frame.pixels) +
                     size_t(frame.height - rows + r) * size_t(frame.width);
        uint8_t* b = static_cast<uint8_t*>(band.pixels) + size_t(r) * size_t(band.width);
        if (!toFrame)
            memcpy(b, f, size_t(w));
        else if (!transparent)
            memcpy(f, b, size_t(w));
        else
            for (int32_t i = 0; i < w; ++i)
                if (b[i] != SCROLLER_BACKGROUND) f[i] = b[i];
    }
}

KbdContext* movie_Keys(void)
{
    KbdContext* keys = Kbd_CreateContext();
    if (!keys) return nullptr;
    Kbd_SetMaskAll(keys, KBD_MASK_BUFFER);
    Kbd_ClearMaskAll(keys, KBD_MASK_STATE_OUT);
    Kbd_ClearMaskAll(keys, BUFFER_OUT);
    return keys;
}

// The bind, allocate, open, loop, close, free and unbind of one movie.
int movie_Run(const char* name, uint32_t flags, TextScroller* scroller, uint32_t delay,
              bool quietAround)
{
    const char* given = name ? name : "";
    char path[512];
    if (!Res_FindFilePath(given, path, sizeof(path))) snprintf(path, sizeof(path), "%s", given);
    MovieStartupBlock block;
    Movie_FillStartupBlock(&block, (flags & MOVIE_FLAG_SILENT) != 0);
    const char* dot = strrchr(path, '.');
    int result = 1;
    // The extension is tested first, so the driver is opened only for a .knx file, in upper or
    // lower case. Otherwise result stays 1 and the error is logged.
    if (dot && strcasecmp(dot + 1, "knx") == 0 && Movie_OpenDriver(MOVIE_DRIVER, &block) == 0)
    {
        result = 0;
        // Nonzero means success here, whereas Movie_OpenDriver and Movie_Open report success with
        // 0.
        if (Movie_Allocate(0x100000, FRAME_W, FRAME_H) != 0)
        {
            if (quietAround)
            {
                Sound_StopAll();
                Music_SysPause();
            }
            // Must be saved before entries 0 and 255 are overwritten, since this copy is what gets
            // restored at the end.
            uint32_t kept[256];
            Display_GetPaletteRange(kept, 0, 256);
            movie_SetEntry(0, 0x000000);
            movie_SetEntry(255, 0xFFFFFF);
            Display_BlankBuffers(1, 1);
            Shell_ProcessMessages();
            // Bit 8 is added for the open only; the loop below receives the caller's flags
            // unchanged.
            result = Movie_Open(path, scroller ? flags | 8 : flags);
            if (result == 0)
            {
                if (S()) S()->LogStatus("Playing movie <%s>\n", given);
                misc_PlayMovieLoop(flags, scroller, delay);
                Movie_Close();
            }
            Display_BlankBuffers(1, 1);
            // The loop leaves entries locked, so the whole range is unlocked before the saved
            // colours go back.
            Display_UnlockPaletteRange(0, 256);
            Display_SetPaletteRange(kept, 0, 256);
            Movie_Free();
            if (quietAround) Music_SysResume();
        }
        Movie_CloseDriver();
    }
    if (result != 0 && S()) S()->LogError("Movie_Play: Error playing <%s>\n", given);
    return result;
}

// Acts on one key event. Pausing goes straight to the driver, while leaving is only reported
// through `leave` for the loop to act on; other events do nothing.
void movie_Key(uint32_t event, bool& paused, bool& leave)
{
    switch (event)
    {
        case KEY_ESCAPE:
            leave = true;
            return;
        case KEY_SPACE:
        case KEY_ALT_P:
            paused = !paused;
            if (paused)
                Movie_SysPause();
            else
                Movie_SysResume();
            return;
        case KEY_ALT_T:
            Misc_ToggleTextMode();
            return;
        case KEY_ALT_V:
            Misc_ToggleVoiceMode();
            return;
        case KEY_ALT_M:
            Misc_ToggleMusicMode();
            return;
        default:
            return;
    }
}
} // namespace

int Movie_Play(const char* name, uint32_t flags)
{
    return movie_Run(name, flags, nullptr, 0, true);
}

// Returns 1 before playing anything if the credits font is not found. Unlike Movie_Play it does
// not have movie_Run stop the sounds or pause the music. Without a scroller the movie plays as an
// ordinary one.
int Movie_PlayWithCredits(const char* name, uint32_t flags, const char* creditsFile,
                          uint32_t creditsDelay)
{
    const ResHandle font = Res_Alloc(MOVIE_TYPE_NFNT, "credits.fnx");
    if (!font) return 1;
    TextScroller* scroller = Misc_CreateScroller(creditsFile, reinterpret_cast<MHANDLE>(font),
                                                 FRAME_W, FRAME_H, 37, SCROLLER_SHADOW);
    const int result = movie_Run(name, flags, scroller, creditsDelay, false);
    // The scroller was created with this font, so it goes before the font does.
    if (scroller) Misc_FreeScroller(scroller);
    Res_Free(font);
    Display_FadeOut(2000);
    Display_SetZeroPalette();
    Display_SetBrightness(255);
    return result;
}

// Runs between Movie_Open and Movie_Close. Without a scroller it ends with the movie; with one it
// goes on until the credits are done or faded out. Escape or LOOP_QUIT ends either kind.
int misc_PlayMovieLoop(uint32_t flags, TextScroller* scroller, uint32_t creditsDelay)
{
    int32_t keptVolume = 0;
    Music_GetVolume(&keptVolume);
    // Music plays at 60 percent of the stream volume, so 200 gives 120. The closing fade starts
    // from this same value.
    const int32_t lowered = Sound_GetStreamVolume() * 6 / 10;
    Music_SetVolume(lowered);
    const uint32_t start = S()->Now();
    GraphBitmap save{};
    if (scroller) Graph_CreateBitmap(FRAME_W, FRAME_H, &save);
    // Leaves 1 to 254 open to the movie's palettes and holds 0 and 255, the colours the subtitles
    // are drawn in.
    Display_UnlockPaletteRange(1, 255);
    Display_LockPaletteRange(0, 1);
    Display_LockPaletteRange(255, 1);
    KbdContext* keys = movie_Keys();
    Display_BlankBuffers(1, 1);
    Subtitles sub;
    const bool subtitlesReady = movie_SetUpSubtitles(sub);
    movie_state = MovieSubtitleState{};
    movie_state.renderedId = -1;

    bool done = false, paused = false, finished = false, creditsBegun = false, fading = false;
    uint32_t fadeStart = 0;
    ResHandle music = 0;
    while (!done && !(LoopFlags & LOOP_QUIT))
    {
        GraphBitmap frame{};
        if (!finished)
        {
            int32_t ready = 0, ended = 0, textId = 0, change = 0;
            const uint32_t* palette = nullptr;
            // A failing call counts as the end of the movie, so an error cannot keep the loop
            // running.
            if (Movie_ProcessFrame(&ready, &ended, &textId, &change, &palette) != 0) ended = 1;
            finished = ended != 0;
            if (ready && !finished)
            {
                if (change == MOVIE_PALETTE_CLEAR)
                {
                    Display_BlankBuffers(0, 1);
                    Display_PageFlip();
                }
                if (change != MOVIE_PALETTE_NONE && palette)
                    Display_SetPaletteRange(palette, 0, 256);
                Movie_GetFrameBitmap(&frame);
                // Pausing turns subtitles on even when they are switched off, so that the pause
                // text can appear.
                const bool subtitles =
                    subtitlesReady && frame.pixels &&
                    ((flags & MOVIE_FLAG_SUBTITLES) || Misc_GetTextMode() || paused);
                if (subtitles)
                {
                    // Taken before the text is drawn; the copy back after the update removes the
                    // text from the movie's bitmap.
                    movie_BandRows(frame, sub.under, false, false);
                    const int32_t wanted = paused ? MOVIE_PAUSE_TEXT : textId;
                    // Text is laid out again only when the id changes; other frames reuse the
                    // rendered band.
                    if (wanted != sub.lastId)
                    {
                        movie_Render(sub, wanted);
                        sub.lastId = wanted;
                    }
                    if (sub.on)
                    {
                        movie_BandRows(frame, sub.band, true, true);
                        ++movie_state.framesWithSubtitle;
                    }
                }
                // Once the credits are due, the frame is not sent to the screen here. The credits
                // step below draws its text into it and blits the result.
                if (!scroller || S()->Now() - start < creditsDelay)
                {
                    DisplayBufferDesc front{};
                    if (Display_LockBuffer(DisplayBuffer_Front, &front) == 0)
                    {
                        Movie_UpdateFrame(&front);
                        Display_UnlockBuffer(DisplayBuffer_Front, &front);
                    }
                }
                else
                    Movie_UpdateFrame(nullptr);
                if (subtitles) movie_BandRows(frame, sub.under, true, false);
            }
        }
        if (scroller && S()->Now() - start >= creditsDelay)
        {
            if (!creditsBegun)
            {
                creditsBegun = true;
                // Scrolling is timed from this moment, so the wait before the credits does not
                // count as scroll time.
                scroller->lastStep = S()->Now();
                movie_SetEntry(167, 0xE1E1E1);
                movie_SetEntry(168, 0x00C3E1);
                scroller->lineColour = 167;
                scroller->tildeColour = 168;
                scroller->shadowColour = 0;
            }
            Movie_GetFrameBitmap(&frame);
            int credited = 0, drawn = 0;
            if (frame.pixels && save.pixels)
            {
                // The rows are centred in the frame: a scroller 400 high starts at row 40.
                Misc_StepScroller(scroller, &frame, &save, 0, (FRAME_H - scroller->height) / 2,
                                  &credited, &drawn);
                if (drawn)
                {
                    DisplayBufferDesc front{};
                    if (Display_LockBuffer(DisplayBuffer_Front, &front) == 0)
                    {
                        Graph_Blit(&front, nullptr, 0, 0, &frame);
                        Display_UnlockBuffer(DisplayBuffer_Front, &front);
                    }
                    // Takes the credits out of the frame again after the blit, using what was kept
                    // in `save`.
                    Misc_UndrawScroller(scroller, &frame, &save, 0,
                                        (FRAME_H - scroller->height) / 2);
                }
            }
            if (music) Music_SysProcess(music);
            // With 100 lines and 20 slots the fade begins once nextLine passes 115.
            if (!fading && scroller->lineCount + scroller->slots * 3 / 4 < scroller->nextLine)
            {
                fading = true;
                fadeStart = S()->Now();
            }
            if (fading)
            {
                // Falls from 1 to 0 in about 3243 ticks of Now(), taking brightness and music
                // volume down together; below 0 it is clamped and the loop ends.
                double f = 1.0 - double(S()->Now() - fadeStart) * 0.00030835645;
                if (f < 0) f = 0, done = true;
                Display_SetBrightness(int(f * 255));
                Music_SetVolume(int32_t(f * lowered));
            }
            if (credited) done = true;
        }
        else if (!scroller && finished)
            done = true;
        Shell_ProcessMessages();
        bool leave = false;
        if (keys) movie_Key(Kbd_GetKeyEvent(keys), paused, leave);
        if (leave) done = true;
        // Starts the credits music once the movie itself has ended. While `music` is 0 the load is
        // tried again on each pass.
        if (scroller && finished && !music)
        {
            music = Res_Alloc(MUSCRIPT_TYPE, "credits.msc");
            if (music) MuScript_Start(music);
        }
    }
    movie_FreeSubtitles(sub);
    if (save.pixels) Graph_FreeBitmap(&save);
    if (keys) Kbd_DestroyContext(keys);
    if (music)
    {
        // The script is stopped before the resource it plays from is freed.
        MuScript_Stop(music);
        Res_Free(music);
    }
    Music_SetVolume(keptVolume);
    Display_BlankBuffers(1, 1);
    // Undoes the credits fade, which may have left the screen dark.
    Display_SetBrightness(255);
    return 0;
}

// Points at the one shared state, so the next movie played changes what the caller sees.
const MovieSubtitleState* Movie_GetSubtitleState(void)
{
    return &movie_state;
}
