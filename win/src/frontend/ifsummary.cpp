// The level summary after a single-player mission (the boss's portraits, six figures that count
// up, a promotion with its badge) and the results screen after a network game (team scores and
// the ranked players). Both wait for keys; neither takes choices.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "contracts/bytes.h"
#include "db/src/actor.h"
#include "util/src/color.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/text.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/ifdialog.h"
#include "win/src/frontend/info.h"
#include "win/src/frontend/screen.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/player_inv.h"

namespace
{
constexpr uint32_t SUM_TYPE_NFNT = FourCC_Code("NFNT");
constexpr uint32_t SUM_TYPE_WAVD = FourCC_Code("WAVD");
// In the ticks of sum_Now, like the limits given to sum_Wait.
constexpr uint32_t SUM_FADE = 300;

DigiSound* sum_blip = nullptr; // the count's tick, kept for iface_CountUp
uint8_t sum_shadow[256], sum_white[256];
KbdContext* sum_keys = nullptr;

SystemServices* S()
{
    return iface_Services();
}

uint32_t sum_Now()
{
    return S()->Now();
}

// A null sound is skipped, so callers can pass on a failed registration unchecked.
void sum_Play(DigiSound* sound)
{
    if (sound) Misc_PlaySoundAtActor(sound, nullptr, 64, 127, MISC_SOUND_LOCAL);
}

// Colour maps from font pixel value to palette entry: the shadow sends all to 0, white sends all
// but 0 to 255. Until this has run sum_white is all zero, and text would take the shadow's colour.
void sum_Tables()
{
    memset(sum_shadow, 0, sizeof(sum_shadow));
    memset(sum_white, 255, sizeof(sum_white));
    sum_white[0] = 0;
}

// A key pressed since the last look; the modifier keys alone are none, and the shell's debug
// keys (Ctrl held) go to the shell, so a screenshot does not end a wait.
bool sum_KeyPressed()
{
    if (!sum_keys) return false;
    // Takes events off the buffer until one counts as a key or a zero says that it is empty;
    // passed-over events are used up.
    for (uint32_t event; (event = Kbd_GetKeyEvent(sum_keys)) != 0;)
    {
        const uint32_t key = event & 0x7F;
        if (event & KBD_MOD_CTRL)
        {
            IFace_GetLinks()->OtherKey(event);
            continue;
        }
        if (key == 0x1D || key == 0x2A || key == 0x36 || key == 0x38) continue;
        return true;
    }
    return false;
}

// Waits `ticks` (0: without a time limit) or until a key; true when a key ended it.
bool sum_Wait(uint32_t ticks)
{
    // Keys pressed before the wait are dropped, so that one key press does not end several waits
    // in a row.
    if (sum_keys) Kbd_FlushBuffer(sum_keys);
    const uint32_t start = sum_Now();
    while (!(LoopFlags & LOOP_QUIT))
    {
        Shell_ProcessMessages();
        if (sum_KeyPressed()) return true;
        // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32
        // ticks.
        if (ticks && sum_Now() - start >= ticks) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true; // quitting ends every wait as a key would
}

// Has to run before the first wait that a key should end. If no context can be made,
// sum_KeyPressed reports no key and timed waits run their full length.
void sum_OpenKeys()
{
    sum_keys = Kbd_CreateContext();
    if (!sum_keys) return;
    // All keys go into the buffer that sum_KeyPressed reads, and the other masks are cleared for
    // them.
    Kbd_SetMaskAll(sum_keys, KBD_MASK_BUFFER);
    for (uint32_t mask : {KBD_MASK_STATE, KBD_MASK_STATE_OUT, BUFFER_OUT})
        Kbd_ClearMaskAll(sum_keys, mask);
}

void sum_CloseKeys()
{
    if (sum_keys) Kbd_DestroyContext(sum_keys);
    // Cleared so that a later wait does not read from the destroyed context.
    sum_keys = nullptr;
}

// From black to `palette` over the ticks.
void sum_FadeIn(const uint32_t* palette, uint32_t duration)
{
    uint32_t black[256] = {}, out[256];
    const uint32_t begin = sum_Now();
    for (uint32_t elapsed; (elapsed = sum_Now() - begin) < duration && !(LoopFlags & LOOP_QUIT);)
    {
        // The last argument is a percentage: 150 of 300 ticks gives 50. A duration of 0 never
        // enters the loop, so nothing is divided by zero.
        IFace_BlendPalette(black, palette, out, 0, 255, int(elapsed * 100 / duration));
        Display_SetPaletteRange(out, 0, 256);
        Shell_ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The loop stops short of the full colours, at 99 percent for 299 of 300 ticks, or earlier on
    // quitting; this sets the exact palette.
    Display_SetPaletteRange(palette, 0, 256);
}

// A picture's palette on the display: faded through black; a picture without one resets the
// fixed entries instead.
void sum_ShowPalette(const DialogPicture* picture)
{
    if (!picture || !picture->paletteRes)
    {
        Misc_ResetPalette();
        return;
    }
    uint32_t palette[256];
    const MHANDLE handle = reinterpret_cast<MHANDLE>(picture->paletteRes);
    // Copied out, so that the resource need not stay locked during the fades.
    memcpy(palette, S()->HandleLock(handle), sizeof(palette));
    S()->HandleUnlock(handle);
    // The screens are cleared while the display is dark, so the old image is not seen in the new
    // picture's colours.
    IFDialog_FadePalette(SUM_FADE, 0);
    Misc_ClearScreens();
    Display_SetZeroPalette();
    sum_FadeIn(palette, SUM_FADE);
    // The entries stay locked from here on; the callers unlock them before setting any themselves.
    Display_LockPaletteRange(0, 256);
}

// Leaves a palette of zeros when the picture has none, so callers can use the entries without a
// check of their own.
void sum_PictureEntries(const DialogPicture* picture, uint32_t* palette)
{
    memset(palette, 0, 256 * sizeof(uint32_t));
    if (!picture || !picture->paletteRes) return;
    const MHANDLE handle = reinterpret_cast<MHANDLE>(picture->paletteRes);
    memcpy(palette, S()->HandleLock(handle), 256 * sizeof(uint32_t));
    S()->HandleUnlock(handle);
}

// Draws a picture into a buffer of the display (the front one is presented as it is unlocked).
void sum_DrawPicture(DialogPicture* picture, int selector)
{
    DisplayBufferDesc screen{};
    if (!picture || Display_LockBuffer(selector, &screen) != 0) return;
    const GraphRect clip{0, 0, screen.visibleWidth, screen.visibleHeight};
    IFDialog_DrawPicture(&screen, &clip, picture);
    Display_UnlockBuffer(selector, &screen);
}

int32_t sum_Ascent(MHANDLE font)
{
    const auto* f = static_cast<const NfntFont*>(S()->HandleLock(font));
    // A font that gives no data counts as 8 pixels high above the baseline.
    const int32_t ascent = f ? f->ascent : 8;
    S()->HandleUnlock(font);
    return ascent;
}

// A text twice: the shadow 3 pixels down and right, then the text through `colours`.
void sum_Print(TextContext* text, int32_t x, int32_t y, const uint8_t* colours, const char* line)
{
    const int32_t ascent = sum_Ascent(text->font);
    text->flags = 0;
    text->colourMap = sum_shadow;
    text->penX = x + 3;
    text->penY = ascent + y + 3;
    Text_Printf(text, "%s", line);
    text->colourMap = const_cast<uint8_t*>(colours);
    text->penX = x;
    text->penY = ascent + y;
    Text_Printf(text, "%s", line);
}

// A font that failed to load is replaced by the system font, so the screens still show their
// texts.
MHANDLE sum_FontHandle(ResHandle font)
{
    return font ? reinterpret_cast<MHANDLE>(font) : Text_GetSystemFont();
}

// One step up: the least total rating, the highest level that may still take it, and the level it
// gives, with the picture to show and the item to hand over.
struct Promotion
{
    int32_t rating, levelBefore, levelAfter;
    const char* picture;
    const char* item;
};
// Highest rating first, because iface_Promote takes the first entry that fits.
const Promotion kPromotions[] = {{15500, 3, 4, "summm.pcx", "imarsh"},
                                 {12400, 2, 3, "summs.pcx", "isher"},
                                 {9300, 1, 2, "summd.pcx", "idep"}};
} // namespace

// Showdown 1 with outcome 2 gives "orla.pcx" and "korla.pcx". A showdown outside 1 to 5 uses
// "nobody", an outcome other than 1 or 2 the prefix 'e'.
void iface_SummaryPictures(uint32_t showdown, uint32_t outcome, char* first, char* second,
                           size_t size)
{
    static const char* const kBosses[] = {"nobody", "orla", "whip", "korva", "webbe", "tavi"};
    const char* boss = kBosses[showdown >= 1 && showdown <= 5 ? showdown : 0];
    const char prefix = outcome == 1 ? 'c' : outcome == 2 ? 'k' : 'e';
    snprintf(first, size, "%s.pcx", boss);
    snprintf(second, size, "%c%s.pcx", prefix, boss);
}

// Fills the six figures in display order. It also changes the running totals, so it may run only
// once for a mission.
void iface_SummaryFigures(uint32_t outcome, int32_t figures[6])
{
    // Entry 14 is set before the totals and ratings are worked out, so that they include it. Other
    // outcomes leave it as it is, add nothing to the totals and show a level rating of 0.
    if (outcome == 1) LevelStats[14] = 1000;
    if (outcome == 2) LevelStats[14] = 500;
    const bool counted = outcome == 1 || outcome == 2;
    if (counted) Shell_AccumulateLevelStats();
    const int32_t* totals = GameStats;
    figures[0] = LevelStats[12];
    figures[1] = LevelStats[2];
    figures[2] = LevelStats[4];
    figures[3] = LevelStats[14];
    figures[4] = counted ? Shell_ComputeRating(LevelStats) : 0;
    figures[5] = Shell_ComputeRating(totals);
}

// Relies on iface_SummaryFigures having brought GameStats up to date. Returns the picture's name,
// or null when no new level is reached.
const char* iface_Promote(void)
{
    const int32_t rating = Shell_ComputeRating(GameStats);
    for (const Promotion& p : kPromotions)
    {
        // A rating of 16000 at level 0 goes straight to level 4 with one badge. A rating of 13000
        // at level 3 fits no entry: the first asks for more, the other two are for lower levels.
        if (rating < p.rating || BadgeLevel > p.levelBefore) continue;
        BadgeLevel = p.levelAfter; // the level only rises: a badge held already is not given again
        // The badge goes to the local player's inventory while it has a body to carry it.
        if (LocalPlayer && Player_GetActor(LocalPlayer))
            Player_PickupItem(static_cast<PlayerRecord*>(LocalPlayer), p.item, 0);
        S()->LogStatus("Promoted to badge level %d\n", p.levelAfter);
        return p.picture;
    }
    return nullptr;
}

// The smallest power of ten not below the value, at least 10 and at most 1000000: 7 gives 10, 250
// gives 1000. Values up to 1 give 1. The upper limit also keeps `top` from overflowing.
int32_t iface_CountUpStep(int32_t value)
{
    if (value <= 1) return 1;
    int32_t m = 10;
    for (int32_t top = 10; value > top && m < 1000000; top *= 10) m *= 10;
    return m;
}

// Lists the numbers shown on the way to the value, which is itself left out. 250 gives 0, 100,
// 200, 210, 220, 230, 240. A value of 0 or less gives none.
int iface_CountUpSequence(int32_t value, int32_t* out, int room)
{
    int count = 0;
    int32_t m = iface_CountUpStep(value);
    for (int32_t n = 0; n < value && count < room;)
    {
        out[count++] = n;
        // The step shrinks by one decimal place at most per number. If it still passes the value
        // the list ends there: 205 gives 0, 100, 200, since the next would be 210.
        if (value < m + n && m > 1) m /= 10;
        n += m;
    }
    return count;
}

// Counts one figure up on the front buffer. `context` is a TextContext whose font is already set.
// The result is the skip state for the next figure: once a key has set it, later figures appear at
// once.
int iface_CountUp(void* context, GraphBitmap* background, int32_t x, int32_t y, int32_t width,
                  int32_t height, int32_t value, int skip)
{
    auto* text = static_cast<TextContext*>(context);
    char line[16];
    int32_t shown[64]; // 1 + 9 per decimal place at most
    const int steps = iface_CountUpSequence(value, shown, 64);
    auto present = [&](int32_t n)
    {
        DisplayBufferDesc front{};
        if (Display_LockBuffer(DisplayBuffer_Front, &front) != 0) return false;
        const GraphRect clip{0, 0, front.visibleWidth, front.visibleHeight};
        text->bitmap = &front;
        text->clip = &clip;
        snprintf(line, sizeof(line), "%i\n", n);
        sum_Print(text, x, y, sum_white, line);
        // Bitmap and clip point at locals of this lambda and must not outlive it.
        text->bitmap = nullptr;
        text->clip = nullptr;
        Display_UnlockBuffer(DisplayBuffer_Front, &front); // presents what was drawn
        return true;
    };
    for (int i = 0; i < steps && !skip; ++i)
    {
        present(shown[i]);
        sum_Play(sum_blip);
        if (sum_Wait(100)) skip = 1;
        DisplayBufferDesc front{};
        // Wipes the number just shown before the next is drawn, also after a key, since `skip` is
        // tested only at the top of the loop. Without a background the numbers are drawn over each
        // other.
        if (background && Display_LockBuffer(DisplayBuffer_Front, &front) == 0)
        {
            const GraphRect box{x, y, width, height};
            Graph_Blit(&front, &box, 0, 0, background);
            Display_UnlockBuffer(DisplayBuffer_Front, &front);
        }
    }
    // Outside the loop, so the exact figure appears even when the count is skipped or empty, and
    // is not wiped.
    present(value);
    S()->LogStatus("Summary figure %d\n", value);
    return skip;
}

// Runs the whole summary and returns when the player is through: portraits, labels, count-ups,
// then a promotion if there is one. It holds the keyboard context, sounds, font and pictures until
// the end and puts the palette it found back.
void IFace_LevelSummary(uint32_t showdown, uint32_t outcome)
{
    if (S()) S()->LogMessage("Level summary\n");
    if (!IFace_IsStarted()) return;
    DigiSound* gatling = Sound_RegisterDigi("gatlshot.wav", SUM_TYPE_WAVD, 107);
    sum_blip = Sound_RegisterDigi("blip1.wav", SUM_TYPE_WAVD, 107);
    DigiSound* chaching = Sound_RegisterDigi("chaching.wav", SUM_TYPE_WAVD, 107);
    DigiSound* cool = Sound_RegisterDigi("cool2.wav", SUM_TYPE_WAVD, 107);
    const ResHandle font = Res_Alloc(SUM_TYPE_NFNT, "mf3s.fnx");
    uint32_t saved[256];
    Display_UnlockPaletteRange(0, 256);
    // Kept for the fade at the end, which brings back the colours from before the summary.
    Display_GetPaletteRange(saved, 0, 256);
    Display_LockPaletteRange(0, 256);
    sum_Tables();
    sum_OpenKeys();

    int32_t figures[6];
    // Has to come before iface_Promote, which rates the totals updated here.
    iface_SummaryFigures(outcome, figures);
    char firstName[16], secondName[16];
    iface_SummaryPictures(showdown, outcome, firstName, secondName, sizeof(firstName));
    const char* promotionName = iface_Promote();
    S()->LogStatus("Level summary: %s %s\n", firstName, secondName);

    DialogPicture* first = IFDialog_LoadPicture(firstName);
    DialogPicture* second = IFDialog_LoadPicture(secondName);
    DialogPicture* promotion = promotionName ? IFDialog_LoadPicture(promotionName) : nullptr;
    // The second portrait gets no palette of its own here; it is shown under the first one's.
    sum_ShowPalette(first);
    int skip = 0;
    if (first)
    {
        sum_DrawPicture(first, DisplayBuffer_Back);
        Display_PageFlip();
        // A key here skips the later timed waits and the counting, but not the waits without a
        // limit.
        if (sum_Wait(500)) skip = 1;
    }
    if (second)
    {
        sum_Play(gatling);
        sum_DrawPicture(second, DisplayBuffer_Back);
        Display_PageFlip();
        // Drawn once more after the flip, so that the back buffer holds the same picture as the
        // one on show.
        sum_DrawPicture(second, DisplayBuffer_Back);
        // The result is dropped: a key ends this wait only, and the figures still count up.
        if (!skip) sum_Wait(2000);
    }
    IFDialog_Backdrop(0, 50, 0);
    uint32_t entries[256];
    sum_PictureEntries(first, entries);
    Display_UnlockPaletteRange(0, 256);
    // Entries 0 and 255 are the ones the shadow and white maps draw with, so they are set to the
    // picture's own colours before any text is printed.
    Display_SetPaletteRange(entries, 0, 1);
    Display_SetPaletteRange(entries + 255, 255, 1);
    Display_LockPaletteRange(0, 256);

    TextContext text;
    // Gives the context a valid state even if the front buffer cannot be locked below.
    Text_InitContext(&text, nullptr, nullptr);
    text.font = sum_FontHandle(font);
    DisplayBufferDesc front{};
    if (Display_LockBuffer(DisplayBuffer_Front, &front) == 0)
    {
        const GraphRect clip{0, 0, front.visibleWidth, front.visibleHeight};
        Text_InitContext(&text, &front, &clip);
        text.font = sum_FontHandle(font);
        for (int k = 0; k < 6; ++k)
        {
            char label[256] = "";
            // A label without text is left out; its figure is still shown in the same row.
            if (!Info_GetText(2000 + k, label, sizeof(label))) continue;
            const int32_t ascent = sum_Ascent(text.font);
            text.colourMap = sum_shadow;
            text.penX = 123;
            // Rows are 70 pixels apart, from 30 for the first to 380 for the sixth. The shadow is
            // offset by 3 as in sum_Print.
            text.penY = ascent + 33 + 70 * k;
            Text_Printf(&text, "%s", label);
            text.colourMap = sum_white;
            text.penX = 120;
            text.penY = ascent + 30 + 70 * k;
            Text_Printf(&text, "%s", label);
        }
        Display_UnlockBuffer(DisplayBuffer_Front, &front);
    }
    sum_Play(chaching);
    if (!skip && sum_Wait(800)) skip = 1;

    // The figures' column as it is before any figure, to wipe each count step.
    GraphBitmap column{};
    if (Display_LockBuffer(DisplayBuffer_Front, &front) == 0)
    {
        if (Graph_CreateBitmap(front.visibleWidth, front.visibleHeight, &column) == 0)
        {
            // The box spans the six count-up boxes: 150 wide from 460, and 6 * 70 = 420 high from
            // 30.
            const GraphRect box{460, 30, 150, 420};
            Graph_Blit(&column, &box, 0, 0, reinterpret_cast<GraphBitmap*>(&front));
        }
        Display_UnlockBuffer(DisplayBuffer_Front, &front);
    }
    Text_InitContext(&text, nullptr, nullptr);
    text.font = sum_FontHandle(font);
    for (int k = 0; k < 6; ++k)
    {
        // Without a saved column the count runs with no wiping. The returned state carries a skip
        // on to the remaining figures.
        skip = iface_CountUp(&text, column.pixels ? &column : nullptr, 460, 30 + 70 * k, 150, 70,
                             figures[k], skip);
        // No pause after the last figure, where the wait for a key follows, nor once the player is
        // skipping.
        if (k == 5 || skip) continue;
        sum_Play(chaching);
        const bool key = sum_Wait(200);
        if (key && k > 0) skip = 1; // the first of these waits only ends early
    }
    sum_Play(chaching);
    Graph_FreeBitmap(&column);
    sum_Wait(0);

    if (promotion)
    {
        // The promotion picture brings its own palette, so it goes through the fade again.
        sum_ShowPalette(promotion);
        sum_Play(cool);
        sum_DrawPicture(promotion, DisplayBuffer_Back);
        Display_PageFlip();
        sum_Wait(0);
    }
    sum_CloseKeys();
    if (font) Res_Free(font);
    for (DialogPicture* p : {first, second, promotion})
        if (p) IFDialog_FreePicture(p);
    IFDialog_Backdrop(2, 1, 0);
    for (DigiSound* sound : {gatling, sum_blip, chaching, cool})
        if (sound) Sound_UnregisterDigi(sound);
    // The pointer outlives this function, and iface_CountUp would otherwise play a sound that is
    // no longer registered.
    sum_blip = nullptr;
    Display_UnlockPaletteRange(0, 256);
    IFDialog_FadePalette(SUM_FADE, 0);
    // Cleared between the two fades, so that the last picture does not reappear in the restored
    // colours.
    Misc_ClearScreens();
    sum_FadeIn(saved, SUM_FADE);
}

// Fills up to `room` rows in ranking order and returns how many; empty places leave no gaps. Both
// team scores are written in any case, as 0 without a TeamTotal link.
int iface_ResultRows(IFaceResultRow* rows, int room, int16_t teamScores[2])
{
    ScreenLinks* links = Screen_GetLinks();
    const uint32_t flags =
        uint32_t(GameClass) < MAIN_GAME_CLASSES ? GameClassFlags[uint32_t(GameClass)] : 0;
    teamScores[0] = links->TeamTotal ? int16_t(links->TeamTotal(1)) : 0;
    teamScores[1] = links->TeamTotal ? int16_t(links->TeamTotal(2)) : 0;
    uint8_t order[SCREEN_SCORE_PLACES] = {};
    if (links->RankingOrder) links->RankingOrder(order);
    int n = 0;
    for (int rank = 0; rank < SCREEN_SCORE_PLACES && n < room; ++rank)
    {
        const uint32_t client = order[rank];
        if (!client) continue;
        IFaceResultRow& row = rows[n++];
        const char* name = Misc_GetClientName(client);
        snprintf(row.name, sizeof(row.name), "%s", name ? name : "");
        int32_t score = 0, seconds = 0;
        if (links->ClientScore) links->ClientScore(client, &score, &seconds);
        // Under flag 2 the time comes first: 125 seconds and score 3 give "2:05  (3)".
        if (flags & 2)
            snprintf(row.value, sizeof(row.value), "%i:%02i  (%i)\n", seconds / 60, seconds % 60,
                     score);
        else
            snprintf(row.value, sizeof(row.value), "%i\n", score);
        const Actor* actor = links->ClientActor ? links->ClientActor(client) : nullptr;
        const uint32_t team = actor ? actor->logicClass & 0xF : 0;
        // 0 without flag 1; with it 1 for team 1 and 2 for everyone else, a client without an
        // actor included.
        row.colour = !(flags & 1) ? 0 : team == 1 ? 1 : 2;
    }
    return n;
}

// Draws the complete screen into the back buffer, shows it with one flip and waits for a key. Then
// it frees what it loaded and fades back to the palette it found.
void IFace_MultiplayerResults(void)
{
    if (S()) S()->LogMessage("Multiplayer results\n");
    if (!IFace_IsStarted()) return;
    IFaceResultRow rows[8];
    int16_t teams[2];
    const int count = iface_ResultRows(rows, 8, teams);
    // Left before anything is loaded or the palette touched, so there is nothing to undo.
    if (count == 0) return; // nobody ranked: nothing to show
    S()->LogStatus("Multiplayer results: %d players\n", count);
    DigiSound* chaching = Sound_RegisterDigi("chaching.wav", SUM_TYPE_WAVD, 107);
    const ResHandle font = Res_Alloc(SUM_TYPE_NFNT, "sf3.fnx");
    uint32_t saved[256];
    Display_UnlockPaletteRange(0, 256);
    Display_GetPaletteRange(saved, 0, 256);
    Display_LockPaletteRange(0, 256);
    sum_Tables();
    sum_OpenKeys();
    DialogPicture* picture = IFDialog_LoadPicture("duwon.pcx");
    sum_ShowPalette(picture);
    uint32_t palette[256];
    sum_PictureEntries(picture, palette);
    uint8_t red[256], blue[256];
    // The nearest match is taken from the picture's own entries, leaving out 0 and 255. As in
    // sum_white, font pixel 0 keeps mapping to 0.
    memset(red, Color_FindNearest(palette, 1, 254, 0x0000FF), sizeof(red));
    memset(blue, Color_FindNearest(palette, 1, 254, 0xFF0000), sizeof(blue));
    red[0] = blue[0] = 0;
    DisplayBufferDesc back{};
    if (Display_LockBuffer(DisplayBuffer_Back, &back) == 0)
    {
        const GraphRect clip{0, 0, back.visibleWidth, back.visibleHeight};
        if (picture) IFDialog_DrawPicture(&back, &clip, picture);
        TextContext text;
        Text_InitContext(&text, &back, &clip);
        text.font = sum_FontHandle(font);
        const uint32_t flags =
            uint32_t(GameClass) < MAIN_GAME_CLASSES ? GameClassFlags[uint32_t(GameClass)] : 0;
        int32_t y = 30;
        if (flags & 1)
        {
            char names[2][104] = {"", ""};
            Info_GetText(1096, names[0], 101);
            Info_GetText(1097, names[1], 101);
            // The leading team goes first: scores 3 and 5 put side 1 on top. A tie keeps side 0
            // there. The colour follows the side, not the position.
            const int top = teams[1] > teams[0] ? 1 : 0;
            for (int side : {top, 1 - top})
            {
                char score[16];
                snprintf(score, sizeof(score), "%i\n", teams[side]);
                sum_Print(&text, 120, y, side == 0 ? red : blue, names[side]);
                sum_Print(&text, 430, y, side == 0 ? red : blue, score);
                y += 40;
            }
            // The team lines stand at 30 and 70, so the players begin below them; without teams
            // they start at 30. Eight players from 130 end with a row at 410.
            y = 130;
        }
        for (int i = 0; i < count; ++i, y += 40)
        {
            const uint8_t* colours = rows[i].colour == 1   ? red
                                     : rows[i].colour == 2 ? blue
                                                           : sum_white;
            sum_Print(&text, 120, y, colours, rows[i].name);
            sum_Print(&text, 430, y, colours, rows[i].value);
        }
        Display_UnlockBuffer(DisplayBuffer_Back, &back);
    }
    Display_UnlockPaletteRange(0, 256);
    // The flip comes after the buffer is unlocked, and shows all lines at once.
    Display_PageFlip();
    sum_Play(chaching);
    sum_Wait(0);
    sum_CloseKeys();
    if (chaching) Sound_UnregisterDigi(chaching);
    if (font) Res_Free(font);
    if (picture) IFDialog_FreePicture(picture);
    Display_UnlockPaletteRange(0, 256);
    IFDialog_FadePalette(SUM_FADE, 0);
    Misc_ClearScreens();
    sum_FadeIn(saved, SUM_FADE);
}
