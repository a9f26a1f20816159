// The IFace module: lifecycle and start-up, the picture-screen runner, hot-spot drawing and
// searching, the graph walker and the small routines the other screens share.
#include "win/src/frontend/iface.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "contracts/bytes.h"
#include "eng/src/cel.h"
#include "eng/src/sprite.h"
#include "platform/src/platform_settings.h"
#include "util/src/shellstate.h"
#include "util/src/color.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/module.h"
#include "util/src/sound.h"
#include "util/src/text.h"
#include "win/src/content/wax.h"
#include "win/src/frontend/info.h"
#include "win/src/gameplay/misc.h"
#include "platform/src/platform_box.h"

namespace
{
constexpr uint32_t IFACE_TYPE_NFNT = FourCC_Code("NFNT");
constexpr uint32_t IFACE_TYPE_PCXP = FourCC_Code("PCXP");
constexpr uint32_t IFACE_TYPE_PBMP = FourCC_Code("PBMP");
constexpr uint32_t IFACE_TYPE_WAVD = FourCC_Code("WAVD");
constexpr int IFACE_TEXT_STEPS = 8; // "&n" replacements before a text is taken as it stands

// PC keyboard scan codes, compared with the low byte of a keyboard event in ScreenRun::Key.
constexpr uint32_t KEY_ESC = 0x01, KEY_TAB = 0x0F, KEY_ENTER = 0x1C, KEY_UP = 0x48,
                   KEY_RIGHT = 0x4D, KEY_DOWN = 0x50, KEY_LEFT = 0x4B, KEY_LSHIFT = 0x2A,
                   KEY_RSHIFT = 0x36;

// Set by IFace_SysInitialize and kept after IFace_SysTerminate, so that a later start-up can still
// log why it fails.
SystemServices* iface_services = nullptr;
bool iface_initialised = false;
// True between a successful IFace_SysStartup and IFace_SysShutdown. Menu screens and graphs refuse
// to run while it is false.
bool iface_started = false;

// Fonts by hot-spot type: 0 "fl3x.fnx", 1 "sf3.fnx", 2 "mf3x.fnx", 3 "info.fnx", 4 "f24.fnx".
const char* const kFontNames[IFACE_FONTS] = {"fl3x.fnx", "sf3.fnx", "mf3x.fnx", "info.fnx",
                                             "f24.fnx"};
// Owned from start-up to shutdown. A zero entry is a font that did not load; iface_FontHandle then
// puts the system font in its place.
ResHandle iface_fonts[IFACE_FONTS] = {};
int32_t iface_fontHeights[IFACE_FONTS] = {};
ResHandle iface_popupPalette = 0;
ResHandle iface_cursorCostume = 0;
WaxInstance* iface_cursor = nullptr;
DigiSound* iface_clickSound = nullptr;
DigiSound* iface_altClickSound = nullptr;
// Users of the two click sounds: the sounds are registered when this leaves 0 and unregistered
// when it comes back to 0.
int iface_clickUses = 0;

// In order: master, effects, taunts, cutscenes, music. Entry 0 is replaced by MasterVolume when
// the settings are read; the other values are the defaults for settings not yet stored.
int32_t iface_volumes[IFACE_VOLUMES] = {127, 58, 58, 127, 28};
char iface_taunts[10][200] = {};
IFaceMultiplayer iface_mp{};
// Strings allocated at start-up and freed at shutdown, each a text with ')' put in front.
char* iface_masterTypeMenu[6] = {};
int32_t iface_startOptions[7] = {};
uint8_t iface_tableC[256], iface_tableD[256];
// Colour maps for menu text: A for the highlighted hot spot, B for the others. C and D above are
// handed out by IFace_GetTextTable.
uint8_t iface_tableA[256], iface_tableB[256];
char iface_playerLabel[104] = "";
// While this is 1 the keyboard owns the highlight and a resting mouse is ignored; ScreenRun::Mouse
// clears it once the mouse is moved or pressed.
int iface_keyboardMode = 1;
// A one-shot request: the next screen to start takes the fade and clears this.
int iface_fadeRequested = 0;
uint32_t iface_fadeLength = 0;
// While non-zero, Esc does not close a screen.
int iface_mainScreenShown = 0;
int32_t iface_savedGameCount = 9;

// Start clamps -1 to 0, which is within the 5 pixels of play that Mouse allows, so without a real
// mouse the screen stays in keyboard mode.
void iface_NoMouse(int* x, int* y, uint32_t* buttons)
{
    *x = *y = -1;
    *buttons = 0;
}
void iface_Nothing(void) {}
// The settings key of the current user (an empty name: the default user's).
uintptr_t iface_UserKey(void)
{
    return reinterpret_cast<uintptr_t>(UserName);
}
void iface_NoKeyEvent(uint32_t) {}
void iface_KeepViewBox(int32_t size)
{
    ViewBoxSize = size;
}
// The first four loaded fonts in load order, types 3, 0, 2, 1, so an index here is not a hot-spot
// type. Both tables are zeroed at shutdown, when the handles stop being valid.
uintptr_t iface_fontTable[4] = {};
int32_t iface_fontHeightTable[4] = {};
int iface_NoStart(const char*, int32_t)
{
    return 1;
}
IFaceLinks iface_links{.GetMouse = iface_NoMouse,
                       .ResetGameSession = iface_Nothing,
                       .PauseGame = iface_Nothing,
                       .ResumeGame = iface_Nothing,
                       .StartLocalGame = iface_NoStart,
                       .OtherKey = iface_NoKeyEvent,
                       .SetViewBox = iface_KeepViewBox,
                       // Without the shell: no statistics or network.
                       .RequestRestore = nullptr,
                       .SendChat = nullptr,
                       .OpenDialog = nullptr};

uint32_t iface_Now()
{
    return iface_services ? iface_services->Now() : 0;
}

MHANDLE iface_FontHandle(ResHandle r)
{
    return r ? reinterpret_cast<MHANDLE>(r) : Text_GetSystemFont();
}

// The buffer holds the default on entry and the result on return. Whatever it holds after the read
// is written back, so a setting that was absent is stored with its default.
void iface_ReadSetting(const char* section, const char* name, char* buffer, uint32_t size)
{
    Platform_GetRegValue(iface_UserKey(), section, name, buffer, size);
    Platform_SetRegValue(iface_UserKey(), section, name, buffer);
}

// The number travels as decimal text. Stored text that does not begin with a number gives 0, not
// the default.
int32_t iface_ReadNumber(const char* section, const char* name, int32_t value)
{
    char text[256];
    snprintf(text, sizeof(text), "%d", value);
    iface_ReadSetting(section, name, text, sizeof(text));
    return int32_t(strtol(text, nullptr, 10));
}

// The first letter alone decides, in either case: "yes" gives 1, and anything else, an empty text
// included, gives 0. The text is written back as it was read, not turned into Y or N.
int32_t iface_ReadFlag(const char* section, const char* name, int32_t flag)
{
    char text[256];
    snprintf(text, sizeof(text), "%c", flag ? 'Y' : 'N');
    iface_ReadSetting(section, name, text, sizeof(text));
    return toupper(static_cast<unsigned char>(text[0])) == 'Y' ? 1 : 0;
}

// The values already in memory serve as the defaults, so start-up must load the standard taunt
// texts before this runs.
void iface_ReadSettings()
{
    for (int i = 0; i < 10; ++i)
    {
        // The stored names count from 1 and the array from 0: "Taunt 1" is iface_taunts[0].
        char name[16];
        snprintf(name, sizeof(name), "Taunt %d", i + 1);
        iface_ReadSetting("Taunts", name, iface_taunts[i], sizeof(iface_taunts[i]));
    }
    // The value read is not kept. The call makes sure the setting exists; IFace_GetInvincibility
    // reads it again when asked.
    char invincible[256] = "N";
    iface_ReadSetting("Cheats", "Invincibility", invincible, sizeof(invincible));
    iface_volumes[0] = MasterVolume;
    iface_volumes[1] = iface_ReadNumber("SOUND", "Unscaled FX Volume", iface_volumes[1]);
    iface_volumes[2] = iface_ReadNumber("SOUND", "Unscaled Taunts Volume", iface_volumes[2]);
    iface_volumes[3] = iface_ReadNumber("SOUND", "Unscaled Cutscene Volume", iface_volumes[3]);
    iface_volumes[4] = iface_ReadNumber("SOUND", "Unscaled Music Volume", iface_volumes[4]);
    iface_mp.endAfterMinutes =
        iface_ReadFlag("Multiplayer", "End Game After N Minutes", iface_mp.endAfterMinutes);
    iface_mp.minutes = iface_ReadNumber("Multiplayer", "Minutes To End Game", iface_mp.minutes);
    // The limit is 0 while the option is off, and the chosen minutes are kept apart so that they
    // survive switching it off. The kills below work the same way.
    iface_mp.minutesLimit = iface_mp.endAfterMinutes ? iface_mp.minutes : 0;
    iface_mp.endAfterKills =
        iface_ReadFlag("Multiplayer", "End Game After N Kills", iface_mp.endAfterKills);
    iface_mp.kills = iface_ReadNumber("Multiplayer", "Kills To End Game", iface_mp.kills);
    iface_mp.killsLimit = iface_mp.endAfterKills ? iface_mp.kills : 0;
    iface_mp.maxPlayers = iface_ReadNumber("Multiplayer", "Maximum Players", 8);
    // Read without a user key or section, unlike the settings above. The rounded count is written
    // back, so a stored 10 becomes 18.
    char count[256] = "0";
    Platform_GetRegValue(0, nullptr, "Saved Game Count", count, sizeof(count));
    iface_savedGameCount = IFace_RoundSavedGameCount(int32_t(strtol(count, nullptr, 10)));
    snprintf(count, sizeof(count), "%d", iface_savedGameCount);
    Platform_SetRegValue(0, nullptr, "Saved Game Count", count);
    // Blanks stand for options that are off, so by default all of them are.
    char options[256] = "     ";
    iface_ReadSetting("Multiplayer", "Start Options", options, sizeof(options));
    IFace_ParseStartOptions(options, iface_startOptions);
    // The game-option word's bit 0 follows start option 1.
    if (iface_startOptions[1])
        GameOptions |= 1u;
    else
        GameOptions &= ~1u;
}

// The hot spots' palette: the normal ramp copied over the highlight ramp, the highlight ramp
// kept aside for the animation.
struct ScreenPalette
{
    uint32_t entries[256];
    // Left alone once Open has filled it, so each blend starts from the same two sets of colours
    // and rounding does not build up.
    uint32_t highlight[IFACE_RAMP];
};

// Level 0 shows the normal ramp and 100 the full highlight. Higher levels overshoot: 150 goes half
// the difference further, with each channel held to 0..255. The result goes into both the palette
// copy and the display.
void iface_BlendRamp(ScreenPalette& p, int level)
{
    uint32_t out[IFACE_RAMP];
    IFace_BlendPalette(p.entries + IFACE_NORMAL_FIRST, p.highlight, out, 0, IFACE_RAMP - 1, level);
    memcpy(p.entries + IFACE_HIGHLIGHT_FIRST, out, sizeof(out));
    Display_SetPaletteRange(p.entries + IFACE_HIGHLIGHT_FIRST, IFACE_HIGHLIGHT_FIRST, IFACE_RAMP);
}

// The level climbs from 0 to 100 over the first 500 ticks, then swings between 100 and 80 every
// 200 ticks. At 600 ticks t is 120 and r is 0, giving 100; at 700, t is 140 and r is 20, giving
// 80; at 795, r is 39, giving 99.
int iface_HighlightLevel(uint32_t elapsed)
{
    const uint32_t t = elapsed / 5;
    if (t <= 100) return int(t);
    const uint32_t r = t % 40;
    return r < 20 ? int(100 - r) : int(r + 60);
}

// The picture's header and its pixels sit behind separate handles, the header's pixels field being
// the second one. Both stay locked while drawing, and a local bitmap carries the real pixel
// address so that the resource itself is not altered.
void iface_Draw(const MenuHotSpot* hotSpots, int count, ResHandle picture, int highlighted)
{
    const MHANDLE handle = reinterpret_cast<MHANDLE>(picture);
    auto* head = static_cast<GraphBitmap*>(iface_services->HandleLock(handle));
    const MHANDLE pixels = static_cast<MHANDLE>(head->pixels);
    GraphBitmap bitmap{iface_services->HandleLock(pixels), head->width, head->height,
                       head->bytesPerPixel};
    iface_DrawScreen(hotSpots, count, &bitmap, highlighted);
    iface_services->HandleUnlock(pixels);
    iface_services->HandleUnlock(handle);
}

// Sound and window messages are served with each flip, so a loop that presents frames through here
// keeps both going.
void iface_Flip()
{
    Display_PageFlip();
    Sound_Update(iface_Now());
    Shell_ProcessMessages();
}

// The pace of the menus' loops where the display does not wait for the screen.
void iface_Pace()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void iface_PlayLocal(DigiSound* sound)
{
    // A click sound that failed to register, or has been released, is null and simply stays
    // silent.
    if (sound) Misc_PlaySoundAtActor(sound, nullptr, 64, 127, MISC_SOUND_LOCAL);
}

// The caller owns the context and must destroy it. Null means none could be made; ScreenRun::Keys
// then reads nothing and the screen goes by the mouse alone.
KbdContext* iface_KeyContext()
{
    KbdContext* context = Kbd_CreateContext();
    if (!context) return nullptr;
    Kbd_SetMaskAll(context, 2);
    Kbd_ClearMaskAll(context, 3);
    Kbd_ClearMaskAll(context, 0);
    Kbd_ClearMaskAll(context, 1);
    // The shift keys are switched on after masks 0 and 1 are cleared; done earlier, the clearing
    // would wipe them out.
    for (uint32_t key : {KEY_LSHIFT, KEY_RSHIFT})
    {
        Kbd_MaskKeyOn(context, 0, key);
        Kbd_MaskKeyOn(context, 1, key);
    }
    return context;
}

void iface_Centre(const MenuHotSpot& h, int32_t* x, int32_t* y)
{
    *x = (h.x1 + h.x2) / 2;
    *y = (h.y1 + h.y2) / 2;
}
} // namespace

// This is the live table, not a copy: an entry replaced through it is used from the next call on.
IFaceLinks* IFace_GetLinks(void)
{
    return &iface_links;
}

int IFace_IsStarted(void)
{
    return iface_started ? 1 : 0;
}

SystemServices* iface_Services(void)
{
    return iface_services;
}

// Rounds up to a multiple of 9, at least 9: 0 and negative counts give 9, 10 gives 10 + 9 - 1 =
// 18, and 18 stays 18.
int32_t IFace_RoundSavedGameCount(int32_t count)
{
    if (count < 9) return 9;
    if (count % 9) return count + 9 - count % 9;
    return count;
}

// One character per option; any character but a space switches it on. A short or null text leaves
// the rest off, and option 0 ends up off whatever its character: "X Y" sets option 2 alone.
void IFace_ParseStartOptions(const char* text, int32_t flags[7])
{
    for (int i = 0; i < 7; ++i) flags[i] = 0;
    for (int i = 0; i < 7 && text && text[i]; ++i) flags[i] = text[i] != ' ' ? 1 : 0;
    flags[0] = 0;
}

// Leading '~' marks a text that cannot be chosen, and "&n" stands for text n of the Info module. A
// fetched text is examined again because it may begin with either mark; once a '~' is met the text
// stays unselectable. The result points into the caller's buffer, past the marks, so it lives no
// longer than that buffer.
const char* iface_HotSpotText(const char* name, char* buffer, uint32_t size, int* selectable)
{
    int canChoose = 1;
    snprintf(buffer, size, "%s", name ? name : "");
    const char* p = buffer;
    for (int step = 0;; ++step)
    {
        while (*p == '~')
        {
            canChoose = 0;
            ++p;
        }
        // The step limit ends the loop for texts that refer to themselves or to each other.
        if (*p != '&' || step >= IFACE_TEXT_STEPS) break;
        const int id = atoi(p + 1);
        char text[256];
        // An unknown text becomes empty, which ends the loop on the next turn; the hot spot then
        // has no words but can still be chosen unless a '~' came first.
        if (!Info_GetText(id, text, sizeof(text))) text[0] = 0;
        snprintf(buffer, size, "%s", text);
        p = buffer;
    }
    if (selectable) *selectable = canChoose;
    return p;
}

// Coordinates are in picture pixels and the edges count as inside. Where hot spots overlap the
// first in the array wins. The flags must already be worked out, as ScreenRun::Open does.
int iface_HitTest(const MenuHotSpot* hotSpots, int count, int32_t x, int32_t y)
{
    for (int i = 0; i < count; ++i)
    {
        const MenuHotSpot& h = hotSpots[i];
        if (h.flag && x >= h.x1 && x <= h.x2 && y >= h.y1 && y <= h.y2) return i;
    }
    return -1;
}

// Direction bits are 1 up, 2 right, 4 down, 8 left. A valid "from" replaces x and y with its
// centre and is left out of the search; pass -1 to search from a bare point. Returns -1 when no
// selectable hot spot lies that way.
int iface_FindDirection(const MenuHotSpot* hotSpots, int count, int from, int32_t x, int32_t y,
                        int direction)
{
    if (from >= 0 && from < count) iface_Centre(hotSpots[from], &x, &y);
    int best = -1;
    // Distances are squared, so this is a reach of 1000 pixels, more than the 800-pixel diagonal
    // of a 640 by 480 picture.
    int64_t bestDistance = 1000000;
    for (int i = 0; i < count; ++i)
    {
        if (i == from || !hotSpots[i].flag) continue;
        int32_t cx, cy;
        iface_Centre(hotSpots[i], &cx, &cy);
        // A centre must be more than 20 pixels away along an axis to count, so hot spots roughly
        // in line are not "above" or "beside". From (100,100), one at (110,160) is down only, at
        // squared distance 3700. A diagonal neighbour gets two bits and answers either arrow.
        int mask = 0;
        if (y - 20 > cy) mask |= 1;
        if (cy > y + 20) mask |= 4;
        if (cx > x + 20) mask |= 2;
        if (x - 20 > cx) mask |= 8;
        if (!(mask & direction)) continue;
        const int64_t d = int64_t(cx - x) * (cx - x) + int64_t(cy - y) * (cy - y);
        // On equal distances the earlier hot spot is kept.
        if (d < bestDistance)
        {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// Also refreshes each hot spot's flag, writing through the const pointer, so the array must be in
// writable memory. A null picture draws the texts alone, and -1 highlights none. If the back
// buffer cannot be locked, nothing is drawn and the flags stay as they were.
void iface_DrawScreen(const MenuHotSpot* hotSpots, int count, const GraphBitmap* picture,
                      int highlighted)
{
    DisplayBufferDesc screen{};
    if (Display_LockBuffer(DisplayBuffer_Back, &screen) != 0) return;
    const GraphRect clip{0, 0, screen.visibleWidth, screen.visibleHeight};
    if (picture) Graph_Blit(&screen, &clip, 0, 0, picture);
    for (int i = 0; i < count; ++i)
    {
        auto& h = const_cast<MenuHotSpot&>(hotSpots[i]);
        // An unknown type falls back to font 0.
        const int type = h.type >= 0 && h.type < IFACE_FONTS ? h.type : 0;
        TextContext context;
        Text_InitContext(&context, &screen, &clip);
        context.font = IFace_GetFont(type);
        const auto* font = static_cast<const NfntFont*>(iface_services->HandleLock(context.font));
        const int32_t ascent = font->ascent, lineHeight = font->lineHeight;
        iface_services->HandleUnlock(context.font);
        char buffer[120];
        int selectable = 1;
        const char* text = iface_HotSpotText(h.szName, buffer, sizeof(buffer), &selectable);
        h.flag = selectable;
        context.penX = (h.x1 + h.x2) / 2;
        // Places the baseline so that the line is centred in the box. With y from 100 to 140, line
        // height 20 and ascent 15 the pen is at 15 + 120 - 10 = 125, and the line covers 110 to
        // 130.
        context.penY = ascent + (h.y1 + h.y2) / 2 - lineHeight / 2;
        context.flags = TEXT_CENTRE;
        context.colourMap = i == highlighted ? iface_tableA : iface_tableB;
        // Menu texts are drawn as they stand: a '%' in one is a character.
        Text_Printf(&context, "%s", text);
    }
    Display_UnlockBuffer(DisplayBuffer_Back, &screen);
}

namespace
{
// One run of a menu screen: its picture and palette, the mouse and keyboard it reads and the
// hot spot highlighted or chosen so far.
struct ScreenRun
{
    MenuScreen* screen = nullptr;
    // Hot spots before the entry with a null name, which ends the array.
    int count = 0;
    ScreenPalette palette{};
    ResHandle picture = 0;
    KbdContext* keys = nullptr;
    // Used if the back buffer cannot be locked to ask for the real size.
    int32_t displayWidth = 640, displayHeight = 480;
    int32_t pictureWidth = 0, pictureHeight = 0;
    int mx = 0, my = 0;
    uint32_t buttons = 0, lastButtons = 0;
    // Where the mouse stood when it last had a say; movement is measured from here.
    int32_t lastX = 0, lastY = 0;
    // A zero deadline means no fade is waiting.
    uint32_t fadeStart = 0, fadeDeadline = 0;
    int highlighted = -1;
    // When the present highlight began; its pulse is timed from here.
    uint32_t highlightTime = 0;
    // Stays -1 when the screen is left without a choice.
    int chosen = -1;
    // On the first pass nothing is drawn and no click is heard.
    bool done = false, first = true;

    bool Open();
    void Start();
    void Keys();
    void Key(uint32_t event);
    void Tab(bool shift);
    void Move(uint32_t key);
    void Show();
    bool Mouse();
    void Track(int before);
    void Present();
    void Abandon();
    void Leave();
};

// The hot spots, the palette and the picture; false, with the set-up undone, when the picture
// cannot be read.
bool ScreenRun::Open()
{
    // The click sounds and the input pause taken here must be given back on each way out: the
    // failure below, Abandon or Leave.
    IFace_AcquireClickSounds();
    Display_SetBrightness(255);
    iface_keyboardMode = 1;
    Platform_PauseInput();
    while (screen->hotSpots[count].szName) ++count;
    // The flags follow the texts: work them out before the first hit test.
    for (int i = 0; i < count; ++i)
    {
        char buffer[120];
        int selectable = 1;
        iface_HotSpotText(screen->hotSpots[i].szName, buffer, sizeof(buffer), &selectable);
        screen->hotSpots[i].flag = selectable;
    }

    // The palette is copied out, so its resource can go at once. Without one the picture is not
    // tried and the screen counts as unreadable.
    const ResHandle pal = Res_Alloc(IFACE_TYPE_PCXP, screen->picture);
    if (pal)
    {
        memcpy(palette.entries, iface_services->HandleLock(reinterpret_cast<MHANDLE>(pal)),
               sizeof(palette.entries));
        iface_services->HandleUnlock(reinterpret_cast<MHANDLE>(pal));
        Res_Free(pal);
    }
    // The highlight ramp must be saved before the next copy overwrites it. Afterwards both ramps
    // show the normal colours until a blend brings the highlight in.
    memcpy(palette.highlight, palette.entries + IFACE_HIGHLIGHT_FIRST, sizeof(palette.highlight));
    memcpy(palette.entries + IFACE_HIGHLIGHT_FIRST, palette.entries + IFACE_NORMAL_FIRST,
           sizeof(palette.highlight));
    Display_UnlockPaletteRange(0, 256);

    picture = pal ? Res_Alloc(IFACE_TYPE_PBMP, screen->picture) : 0;
    if (!picture)
    {
        iface_services->LogError("IFACE: Unable to read Main Menu PCX!\n");
        IFace_ReleaseClickSounds();
        Platform_ResumeInput();
        return false;
    }
    return true;
}

// The keyboard, the sizes, the mouse where it stands, the fade and the first highlight.
void ScreenRun::Start()
{
    iface_services->LogStatus("Menu screen <%s> opened\n", screen->picture);
    keys = iface_KeyContext();
    DisplayBufferDesc probe{};
    if (Display_LockBuffer(DisplayBuffer_Back, &probe) == 0)
    {
        displayWidth = probe.visibleWidth;
        displayHeight = probe.visibleHeight;
        Display_UnlockBuffer(DisplayBuffer_Back, &probe);
    }
    {
        const auto* head = static_cast<const GraphBitmap*>(
            iface_services->HandleLock(reinterpret_cast<MHANDLE>(picture)));
        pictureWidth = head->width;
        pictureHeight = head->height;
        iface_services->HandleUnlock(reinterpret_cast<MHANDLE>(picture));
    }
    // Taking the mouse's position and buttons now means a pointer at rest does not steal the
    // highlight set below. The position is clamped to the display: 700 on a 640-wide one becomes
    // 639.
    iface_links.GetMouse(&mx, &my, &buttons);
    lastX = mx < 0 ? 0 : mx >= displayWidth ? displayWidth - 1 : mx;
    lastY = my < 0 ? 0 : my >= displayHeight ? displayHeight - 1 : my;
    lastButtons = buttons;

    if (iface_fadeRequested == 1)
    {
        fadeStart = iface_Now();
        fadeDeadline = fadeStart + iface_fadeLength;
        iface_fadeRequested = 0;
    }
    // Blanking comes before the new palette so that the previous picture is not seen in the wrong
    // colours.
    Display_BlankBuffers(1, 1);
    Display_SetPaletteRange(palette.entries, 0, 256);

    // The screen remembers its last hot spot between runs; one that is out of range or can no
    // longer be chosen is dropped.
    highlighted = screen->current >= 0 && screen->current < count ? screen->current : -1;
    if (highlighted >= 0 && !screen->hotSpots[highlighted].flag) highlighted = -1;
    highlightTime = highlighted >= 0 ? iface_Now() : 0;
    // Said once its keys are read, so that a script can wait for it.
    iface_services->LogStatus("Opened screen <%s> (hot spot %d)\n", screen->picture,
                              static_cast<int>(highlighted));
}

void ScreenRun::Keys()
{
    // Reads the events that are waiting, but stops once a key ends the screen, leaving later ones
    // unread.
    for (uint32_t event; !done && keys && (event = Kbd_GetKeyEvent(keys)) != 0;) Key(event);
}

void ScreenRun::Key(uint32_t event)
{
    const uint32_t key = event & 0xFF;
    iface_keyboardMode = 1;
    const bool shift = Kbd_GetKeyDown(keys, KEY_LSHIFT) || Kbd_GetKeyDown(keys, KEY_RSHIFT);
    switch (key)
    {
        case KEY_ESC:
            if (!iface_mainScreenShown)
            {
                chosen = -1;
                done = true;
            }
            break;
        case KEY_TAB:
            Tab(shift);
            break;
        case KEY_ENTER:
            if (highlighted >= 0)
            {
                chosen = highlighted;
                done = true;
            }
            break;
        case KEY_UP:
        case KEY_RIGHT:
        case KEY_DOWN:
        case KEY_LEFT:
            Move(key);
            break;
        default:
            iface_links.OtherKey(event);
            break;
    }
}

// The next (with shift the previous) hot spot that can be chosen.
void ScreenRun::Tab(bool shift)
{
    // Tries each hot spot once, the present one last, so a lone choice keeps the highlight. Of 4,
    // going on from 3 gives 0, and going back from 0 gives 3; adding count mends the negative
    // remainder C++ yields there.
    for (int n = 1; n <= count; ++n)
    {
        // With nothing highlighted the start is chosen so that the first one tried is hot spot 0,
        // or the last one with shift.
        const int start = highlighted < 0 ? (shift ? 0 : count - 1) : highlighted;
        const int i = ((start + (shift ? -n : n)) % count + count) % count;
        if (screen->hotSpots[i].flag)
        {
            highlighted = i;
            break;
        }
    }
}

// The nearest hot spot in the arrow's direction; failing one, the nearest from the far edge.
void ScreenRun::Move(uint32_t key)
{
    // The bits are those iface_FindDirection expects. With nothing highlighted the search starts
    // at the top left corner.
    const int bit = key == KEY_UP ? 1 : key == KEY_RIGHT ? 2 : key == KEY_DOWN ? 4 : 8;
    int found = iface_FindDirection(screen->hotSpots, count, highlighted, 0, 0, bit);
    if (found < 0 && highlighted >= 0)
    {
        int32_t cx, cy;
        iface_Centre(screen->hotSpots[highlighted], &cx, &cy);
        // Wraps round by searching from the opposite edge of a 640 by 480 picture, on the same row
        // or column: the right arrow starts at x = 0, the up arrow at y = 480. The present hot
        // spot is a candidate here too, so it may be found again and keep the highlight.
        const int32_t px = bit == 1 || bit == 4 ? cx : bit == 2 ? 0 : 640;
        const int32_t py = bit == 1 ? 480 : bit == 4 ? 0 : cy;
        found = iface_FindDirection(screen->hotSpots, count, -1, px, py, bit);
    }
    if (found >= 0) highlighted = found;
}

void ScreenRun::Show()
{
    if (highlighted >= 0)
        iface_BlendRamp(palette, iface_HighlightLevel(iface_Now() - highlightTime));
    iface_Draw(screen->hotSpots, count, picture, highlighted);
    // The picture just drawn is faded in from black for the full length asked for. If the deadline
    // has passed, the fade is dropped.
    if (fadeDeadline > iface_Now())
    {
        Display_SetBrightness(0);
        Display_SetPaletteRange(palette.entries, 0, 256);
        Display_FadeIn(fadeDeadline - fadeStart);
    }
    // Cleared either way, so a fade happens once and the cursor may be drawn from now on.
    fadeDeadline = 0;
}

// True when a click chooses the highlighted hot spot; otherwise the mouse, once it has moved,
// highlights the hot spot under it.
bool ScreenRun::Mouse()
{
    iface_links.GetMouse(&mx, &my, &buttons);
    // A press counts only once the mouse is in charge; in keyboard mode it must first move the
    // highlight to the pointer, or it would choose whatever the arrows had left highlighted.
    if ((buttons & 1) && !iface_keyboardMode && highlighted >= 0)
    {
        chosen = highlighted;
        return true;
    }
    // A move of 5 pixels is still ignored and 6 hands over to the mouse; any button does so at
    // once.
    if (iface_keyboardMode && (buttons || abs(mx - lastX) > 5 || abs(my - lastY) > 5))
        iface_keyboardMode = 0;
    if (!iface_keyboardMode)
    {
        lastX = mx;
        lastY = my;
        // Hot spots are in picture pixels, so the mouse is scaled: on a 1280-wide display with a
        // 640-wide picture, 800 becomes 400. A pointer outside the display highlights nothing.
        if (mx >= 0 && my >= 0 && mx < displayWidth && my < displayHeight)
            highlighted = iface_HitTest(screen->hotSpots, count, mx * pictureWidth / displayWidth,
                                        my * pictureHeight / displayHeight);
        else
            highlighted = -1;
    }
    return false;
}

void ScreenRun::Track(int before)
{
    // "before" is the highlight from the start of the pass, so keys and mouse together cause at
    // most one click per pass.
    if (highlighted == before) return;
    if (highlighted >= 0)
    {
        if (!first) IFace_PlayClickSound();
        // Restarting the clock makes the new hot spot brighten from the normal colours.
        highlightTime = iface_Now();
    }
    else
        highlightTime = 0;
    screen->current = highlighted;
}

void ScreenRun::Present()
{
    // A press or release of the left button returns to keyboard mode. After a release the
    // highlight therefore stays put until the mouse moves far enough or is pressed again.
    if ((buttons & 1) != (lastButtons & 1)) iface_keyboardMode = 1;
    lastButtons = buttons;
    // The cursor goes on last, over the picture and texts, and is held back while a fade is
    // waiting.
    if (!fadeDeadline) IFace_DrawCursor(mx, my, 0);
    if (first)
    {
        // The first flip is made with a zero palette, and the screen's colours are set once it is
        // done.
        Display_SetZeroPalette();
        iface_Flip();
        Display_SetPaletteRange(palette.entries, 0, 256);
    }
    else
        iface_Flip();
    first = false;
}

// The way out when the program is quitting: it releases what Open and Start took, without the
// closing frames or the wait for the mouse.
void ScreenRun::Abandon()
{
    if (keys) Kbd_DestroyContext(keys);
    Res_Free(picture);
    Platform_ResumeInput();
    IFace_ReleaseClickSounds();
}

// The choice shown at full highlight for a moment before the screen is left.
void ScreenRun::Leave()
{
    iface_services->LogStatus("Closed screen <%s> (hot spot %d)\n", screen->picture,
                              static_cast<int>(chosen));
    // The next run of this screen starts on the choice made; when none was made, the highlight
    // Track stored is kept.
    if (chosen >= 0) screen->current = chosen;
    IFace_ReleaseClickSounds();
    // Level 150 goes past the normal full highlight, so the choice stands out from the pulse.
    iface_BlendRamp(palette, 150);
    iface_Draw(screen->hotSpots, count, picture, chosen);
    iface_Flip();
    // Holds the picture for 100 ticks, cut short if the program is to quit.
    for (const uint32_t until = iface_Now() + 100; iface_Now() < until && !(LoopFlags & LOOP_QUIT);)
    {
        Shell_ProcessMessages();
        iface_Pace();
    }
    iface_Draw(screen->hotSpots, count, picture, chosen);
    iface_Flip();
    if (keys) Kbd_DestroyContext(keys);
    // Without this wait a button still held would be seen by the next screen as well.
    IFace_WaitMouseRelease();
    Res_Free(picture);
    Platform_ResumeInput();
}
} // namespace

// Runs one screen to its end: Open, Start, then passes of Keys, Show, Mouse, Track and Present,
// and finally Leave. Returns the chosen hot spot's index, or -1 for Esc, quitting or a stopped
// module. Track must follow both Keys and Mouse, since it reacts to their combined effect.
int32_t iface_RunScreen(MenuScreen* screen)
{
    if (!iface_started) return -1; // screens run only while the module is started
    ScreenRun run;
    run.screen = screen;
    // When the picture cannot be read, the screen's fallback, if it has one, answers in its place.
    if (!run.Open()) return screen->fallback ? screen->fallback() : -1;
    run.Start();
    while (!run.done)
    {
        const int before = run.highlighted;
        run.Keys();
        if (run.done) break;
        if (!run.first) run.Show();
        if (run.Mouse()) break;
        run.Track(before);
        run.Present();
        if ((LoopFlags & LOOP_QUIT))
        {
            run.Abandon();
            return -1;
        }
        iface_Pace();
    }
    run.Leave();
    return run.chosen;
}

// Walks from node to node until one leads to an end, giving 1, or the player backs out of the
// root, giving 0. A node's function returns the index of the next link, -3 to leave the graph, -2
// to pass on in the direction of travel, or another negative number to go back.
int IFace_RunGraph(const MenuNode* root)
{
    // The nodes passed through on the way here, which is where backing out leads; a path deeper
    // than 30 ends the walk with 0.
    const MenuNode* stack[30];
    int depth = 0;
    const MenuNode* node = root;
    // The last step taken, which gives -2 its meaning. If A leads to B, B to C, and C returns -1,
    // then a -2 from B keeps the -1 and goes on back to A. At the start it is 0, so a -2 from the
    // root takes link 0.
    int32_t step = 0;
    while (node)
    {
        const int32_t r = node->function();
        if ((LoopFlags & LOOP_QUIT)) return 0;
        if (r == -3) return 0;
        // Passing on: forward after a forward step, back while backing out.
        if (r == -2)
            step = step >= 0 ? 0 : step;
        else
            step = r;
        if (step < 0)
        {
            if (depth == 0) return 0;
            node = stack[--depth];
            continue;
        }
        if (step >= IFACE_NEXT_MAX) return 0;
        const MenuNext& next = node->next[step];
        if (next.end) return 1;
        if (!next.node || depth >= 30) return 0;
        stack[depth++] = node;
        node = next.node;
    }
    return 0;
}

// Returns 1 when the graph reached an end, and 0 when the player backed out, the program is
// quitting or the module is stopped.
int IFace_RunMainMenu(void)
{
    if (!iface_started) return 0;
    iface_links.ResetGameSession();
    Display_BlankBuffers(1, 1);
    Platform_PauseInput();
    iface_ResetMainMenu();
    // Asked for before the graph runs, so the first screen that opens fades in over 500 ticks.
    iface_RequestFade(500);
    for (const char* name :
         {"savemenu.pcx", "l2d216.pcx", "l1d216.pcx", "nc1.pcx", "nc2.pcx", "smd216.pcx",
          "jmd216.pcx", "mcd216.pcx", "mod216.pcx", "mm220.pcx", "mc220.pcx", "md220c.pcx"})
        Res_GetHandle(IFACE_TYPE_PBMP, name);
    const int result = IFace_RunGraph(&iface_mainNode);
    Platform_ResumeInput();
    return result;
}

namespace
{
// Each screen replaces all 256 colours, so the caller's palette is saved and put back. The buffers
// are blanked first, or the last menu picture would show in the restored colours.
int iface_RunSubGraph(const MenuNode* root)
{
    if (!IFace_IsStarted()) return 0;
    uint32_t saved[256];
    Display_GetPaletteRange(saved, 0, 256);
    const int result = IFace_RunGraph(root);
    Display_BlankBuffers(1, 1);
    Display_SetPaletteRange(saved, 0, 256);
    return result;
}
} // namespace

int IFace_RunOptionsMenu(void)
{
    return iface_RunSubGraph(&iface_controlsNode);
}

int iface_RunHostMenu(void)
{
    return iface_RunSubGraph(&iface_hostRecipeNode);
}

void iface_SetMainScreen(int on)
{
    iface_mainScreenShown = on;
}

void iface_RequestFade(uint32_t ticks)
{
    iface_fadeRequested = 1;
    iface_fadeLength = ticks;
}

// Each call needs one IFace_ReleaseClickSounds. Uses may nest, and the sounds stay registered
// until the last is released.
void IFace_AcquireClickSounds(void)
{
    if (iface_clickUses++ == 0)
    {
        iface_clickSound = Sound_RegisterDigi("riflout.wav", IFACE_TYPE_WAVD, 107);
        iface_altClickSound = Sound_RegisterDigi("chicken1.wav", IFACE_TYPE_WAVD, 107);
    }
}

void IFace_PlayClickSound(void)
{
    iface_PlayLocal(iface_clickSound);
}

void IFace_PlayAltClickSound(void)
{
    iface_PlayLocal(iface_altClickSound);
}

void IFace_ReleaseClickSounds(void)
{
    // A release without a matching acquire is ignored, which keeps the count from going negative.
    if (iface_clickUses <= 0) return;
    if (--iface_clickUses == 0)
    {
        if (iface_clickSound) Sound_UnregisterDigi(iface_clickSound);
        if (iface_altClickSound) Sound_UnregisterDigi(iface_altClickSound);
        // Cleared so that a later play request finds null and does nothing.
        iface_clickSound = iface_altClickSound = nullptr;
    }
}

void IFace_DrawCursor(int32_t x, int32_t y, int readMouse)
{
    // With readMouse set, the x and y passed in are replaced. A position with 0 in either
    // coordinate draws no cursor.
    if (readMouse)
    {
        uint32_t buttons = 0;
        int mx = 0, my = 0;
        iface_links.GetMouse(&mx, &my, &buttons);
        x = mx;
        y = my;
    }
    // The window shows the system's cursor; the game draws its own only in full screen.
    if (!iface_cursor || !x || !y || !FullScreenFlag) return;
    DisplayBufferDesc screen{};
    if (Display_LockBuffer(DisplayBuffer_Back, &screen) != 0) return;
    // Clamped so that the cursor's anchor stays on the screen; the image itself is cut by the clip
    // rectangle.
    x = x < 0 ? 0 : x >= screen.visibleWidth ? screen.visibleWidth - 1 : x;
    y = y < 0 ? 0 : y >= screen.visibleHeight ? screen.visibleHeight - 1 : y;
    WaxFrame frame{};
    if (Wax_CalcFrame(iface_cursor, int16_t(0), &frame) == 0)
    {
        const GraphRect clip{0, 0, screen.visibleWidth, screen.visibleHeight};
        const GraphRect at{x, y, 0, 0};
        Sprite_DrawFrame(&frame, 0, &screen, &clip, &at, nullptr, nullptr, 0);
    }
    Display_UnlockBuffer(DisplayBuffer_Back, &screen);
}

// Returns at once if no button is down. Messages are served while waiting, and quitting ends the
// wait even if a button is held.
void IFace_WaitMouseRelease(void)
{
    for (;;)
    {
        int x, y;
        uint32_t buttons = 0;
        iface_links.GetMouse(&x, &y, &buttons);
        if (!buttons || (LoopFlags & LOOP_QUIT)) return;
        Shell_ProcessMessages();
        iface_Pace();
    }
}

// Blends the three low bytes of each entry separately and leaves the top byte 0. The percentage
// may exceed 100: from 100 to 200 at 150 gives 250, while from 100 to 220 gives 280, held to 255.
// The same index is used in all three arrays.
void IFace_BlendPalette(const uint32_t* from, const uint32_t* to, uint32_t* out, int first,
                        int last, int percent)
{
    for (int i = first; i <= last; ++i)
    {
        uint32_t entry = 0;
        for (int c = 0; c < 3; ++c)
        {
            const int a = int((from[i] >> (8 * c)) & 0xFF), b = int((to[i] >> (8 * c)) & 0xFF);
            int v = a + (b - a) * percent / 100;
            v = v < 0 ? 0 : v > 255 ? 255 : v;
            entry |= uint32_t(v) << (8 * c);
        }
        out[i] = entry;
    }
}

// Gives each of the 256 colours of "palette" the index of its nearest match within first..last of
// "target". A first below 1 is raised to 1, so entry 0 is kept out of the search.
void IFace_BuildRemapTable(const uint32_t* palette, uint8_t* table, int first, int last,
                           const uint32_t* target)
{
    for (int i = 0; i < 256; ++i)
        table[i] =
            Color_FindNearest(target, uint8_t(first < 1 ? 1 : first), uint8_t(last), palette[i]);
}

// Breaks the text in place by turning spaces into string ends and returns the number of lines,
// which then lie one after another in the same memory. "one two three", where "one two" just fits,
// becomes "one two" and "three" and gives 2.
int IFace_WrapText(char* text, int32_t width, void* context)
{
    auto* c = static_cast<TextContext*>(context);
    if (!text || Text_GetStringWidth(c, text) <= width) return 1;
    int lines = 1;
    char* rest = text;
    for (;;)
    {
        char copy[200];
        snprintf(copy, sizeof(copy), "%s", rest);
        if (Text_GetStringWidth(c, copy) <= width) return lines;
        char* space = nullptr;
        // Cuts at the spaces from the end backwards, so the first piece that fits is the longest.
        // The cuts are made in the copy; the text itself changes once the right space is known.
        for (char* p = copy + strlen(copy); p > copy; --p)
            if (*(p - 1) == ' ')
            {
                *(p - 1) = 0;
                if (Text_GetStringWidth(c, copy) <= width)
                {
                    space = p - 1;
                    break;
                }
            }
        // A first word too wide for the line has nowhere to break, so the rest stays as one line.
        if (!space) return lines;
        // The copy starts where "rest" does, so the offset of the space is the same in both.
        const size_t at = size_t(space - copy);
        rest[at] = 0;
        rest += at + 1;
        ++lines;
    }
}

// A type out of range gets the system font, as does one whose font did not load.
MHANDLE IFace_GetFont(int type)
{
    return type >= 0 && type < IFACE_FONTS ? iface_FontHandle(iface_fonts[type])
                                           : Text_GetSystemFont();
}

int32_t IFace_GetFontHeight(int type)
{
    return type >= 0 && type < IFACE_FONTS ? iface_fontHeights[type] : 0;
}

ResHandle IFace_GetPopupPalette(void)
{
    return iface_popupPalette;
}

int IFace_GetKeyboardMode(void)
{
    return iface_keyboardMode;
}

void IFace_SetKeyboardMode(int on)
{
    iface_keyboardMode = on;
}

const int32_t* IFace_GetVolumes(void)
{
    return iface_volumes;
}

void IFace_SetVolumes(const int32_t* record)
{
    if (record) memcpy(iface_volumes, record, sizeof(iface_volumes));
}

uint8_t* IFace_GetTextTable(char which)
{
    return which == 'C' ? iface_tableC : iface_tableD;
}

const uintptr_t* IFace_GetFontHandles(void)
{
    return iface_fontTable;
}

const int32_t* IFace_GetFontLineHeights(void)
{
    return iface_fontHeightTable;
}

const char* IFace_GetPlayerLabel(void)
{
    return iface_playerLabel;
}

// Out of range gives an empty text rather than null.
const char* IFace_GetTaunt(int n)
{
    return n >= 0 && n < 10 ? iface_taunts[n] : "";
}

// Hands out the record itself, so changes show at once everywhere; nothing is written to the
// settings here.
IFaceMultiplayer* IFace_GetMultiplayer(void)
{
    return &iface_mp;
}

const char* IFace_GetGameTypeText(int k)
{
    return k >= 0 && k < 6 && iface_masterTypeMenu[k] ? iface_masterTypeMenu[k] : "";
}

// Gives the writable string itself, or null for an index out of range or before start-up, where
// IFace_GetGameTypeText gives an empty text.
char* iface_GameTypeEntry(int k)
{
    return k >= 0 && k < 6 ? iface_masterTypeMenu[k] : nullptr;
}

// Null clears the taunt, and longer texts are cut to 199 characters. This changes memory only, not
// the stored setting.
void IFace_SetTaunt(int n, const char* text)
{
    if (n >= 0 && n < 10)
        snprintf(iface_taunts[n], sizeof(iface_taunts[n]), "%s", text ? text : "");
}

const int32_t* IFace_GetStartOptions(void)
{
    return iface_startOptions;
}

void IFace_SetStartOption(int index, int on)
{
    if (index >= 0 && index < 7) iface_startOptions[index] = on ? 1 : 0;
}

int32_t IFace_GetSavedGameCount(void)
{
    return iface_savedGameCount;
}

int IFace_NoOp(void)
{
    return 0;
}

// Read from the settings on each call, so a change is seen without a restart. Only a capital Y
// counts as on.
int IFace_GetInvincibility(void)
{
    char value[8] = "N";
    Platform_GetRegValue(iface_UserKey(), "Cheats", "Invincibility", value, sizeof(value));
    return value[0] == 'Y' ? 1 : 0;
}

int IFace_SetInvincibility(int on)
{
    Platform_SetRegValue(iface_UserKey(), "Cheats", "Invincibility", on ? "Y" : "N");
    return on ? 1 : 0;
}

// Comes before start-up and returns 0 on success, 1 if already initialised. The services are used
// at once and must not be null; desc may be null when the caller does not want the function table.
int IFace_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    services->LogStatus("Initialize: IFace System ");
    if (iface_initialised)
    {
        services->LogStatus("(Fail)\n");
        services->LogError("IFace_SysInitialize: Attempt to reinitialize IFace system\n");
        return 1;
    }
    iface_services = services;
    if (desc)
        *desc =
            ModuleDesc{IFace_SysInitialize, IFace_SysTerminate, IFace_SysStartup, IFace_SysShutdown,
                       IFace_SysSave,       IFace_SysRestore,   IFace_SysPause,   IFace_SysResume};
    iface_initialised = true;
    services->LogStatus("(Success)\n");
    return 0;
}

void IFace_SysTerminate(void)
{
    if (!iface_services) return;
    iface_services->LogStatus("Terminate: IFace System.\n");
    if (!iface_initialised)
        iface_services->LogError(
            "IFace_SysTerminate: Attempt to terminate non-initialized IFace module\n");
    iface_initialised = false;
}

// Returns 0 on success and 1 when it is called too early or twice. A missing font, palette or
// cursor does not stop it, since each has a fallback or is done without.
int IFace_SysStartup(void)
{
    if (!iface_services) return 1;
    iface_services->LogStatus("Startup: IFace System ");
    if (!iface_initialised || iface_started)
    {
        iface_services->LogStatus("(Fail)\n");
        iface_services->LogError(
            iface_started ? "IFace_SysStartup: Attempt to restart IFace system\n"
                          : "IFace_SysStartup: Attempt to Start uninitialized IFace system\n");
        return 1;
    }
    // Standard taunts, loaded before iface_ReadSettings, which uses them as defaults.
    for (int i = 0; i < 10; ++i)
        if (!Info_GetText(5000 + i, iface_taunts[i], sizeof(iface_taunts[i])))
            iface_taunts[i][0] = 0;
    for (int i = 0; i < 6; ++i)
    {
        char text[256] = "";
        Info_GetText(5060 + i, text, sizeof(text));
        // Two more than the text: one for the ')' in front and one for the closing zero, so "abc"
        // takes 5 bytes.
        const size_t n = strlen(text) + 2;
        iface_masterTypeMenu[i] = static_cast<char*>(iface_services->Alloc(uint32_t(n)));
        if (!iface_masterTypeMenu[i])
            iface_services->Fatal("szMasterTypeMenu[i]", __FILE__, __LINE__);
        snprintf(iface_masterTypeMenu[i], n, ")%s", text);
    }
    iface_popupPalette = Res_Alloc(IFACE_TYPE_PCXP, "POP_PAL.PCX");
    for (int type : {3, 0, 2, 1, 4}) // the order the fonts are loaded in
    {
        iface_fonts[type] = Res_Alloc(IFACE_TYPE_NFNT, kFontNames[type]);
        const MHANDLE font = iface_FontHandle(iface_fonts[type]);
        // Kept when there is not even a system font to measure.
        iface_fontHeights[type] = 10;
        if (font)
        {
            iface_fontHeights[type] =
                static_cast<const NfntFont*>(iface_services->HandleLock(font))->lineHeight;
            iface_services->HandleUnlock(font);
        }
    }
    // The drivers' table: the first four fonts in the order they were loaded.
    static const int kDriverFonts[4] = {3, 0, 2, 1};
    for (int i = 0; i < 4; ++i)
    {
        const int type = kDriverFonts[i];
        iface_fontTable[i] = reinterpret_cast<uintptr_t>(IFace_GetFont(type));
        iface_fontHeightTable[i] = iface_fontHeights[type];
    }
    iface_cursorCostume = Res_Alloc(WAX_TYPE, "CURSOR.NWX");
    if (iface_cursorCostume)
    {
        iface_cursor = Wax_CreateInstance(iface_cursorCostume);
        if (iface_cursor) Wax_SetChor(iface_cursor, 0);
    }
    // Must follow the loading of the taunt texts above and precede the first screen, which may use
    // these values.
    iface_ReadSettings();
    // Shifts the colour numbers down by 29 or 37, wrapping within a byte: in table A 40 becomes 11
    // and 10 becomes 237. Entry 0 maps to itself throughout, and C and D keep 255 as well.
    for (int i = 0; i < 256; ++i)
    {
        iface_tableA[i] = uint8_t(i == 0 ? 0 : i - 29);
        iface_tableB[i] = uint8_t(i == 0 ? 0 : i - 37);
        iface_tableC[i] = uint8_t(i == 0 || i == 255 ? i : i - 29);
        iface_tableD[i] = uint8_t(i == 0 || i == 255 ? i : i - 37);
    }
    char label[100] = "";
    Info_GetText(5124, label, sizeof(label));
    snprintf(iface_playerLabel, sizeof(iface_playerLabel), "%s ", label);
    // Set last, so that no screen can run before the fonts and tables are ready.
    iface_started = true;
    iface_services->LogStatus("(Success)\n");
    return 0;
}

void IFace_SysShutdown(void)
{
    if (!iface_services) return;
    iface_services->LogStatus("Shutdown: IFace System.\n");
    if (!iface_started)
    {
        iface_services->LogError("IFace_SysShutdown: Attempt to shutdown stopped IFace module\n");
        return;
    }
    if (iface_popupPalette) Res_Free(iface_popupPalette);
    iface_popupPalette = 0;
    // The table holds copies of the handles freed just below, so it is emptied first.
    memset(iface_fontTable, 0, sizeof(iface_fontTable));
    memset(iface_fontHeightTable, 0, sizeof(iface_fontHeightTable));
    for (ResHandle& font : iface_fonts)
    {
        if (font) Res_Free(font);
        font = 0;
    }
    // The instance was made from the costume, so it goes before it.
    if (iface_cursor) Wax_FreeInstance(iface_cursor);
    iface_cursor = nullptr;
    if (iface_cursorCostume) Res_Free(iface_cursorCostume);
    iface_cursorCostume = 0;
    for (char*& text : iface_masterTypeMenu)
    {
        if (text) iface_services->Free(text);
        text = nullptr;
    }
    iface_started = false;
}

int IFace_SysSave(SysWriteFunc write)
{
    iface_services->LogStatus("Saving: Iface System");
    // The module has no state to save, but its empty tagged block must be written because
    // IFace_SysRestore reads one with the same tag.
    if (ModuleLife_WriteEmptyBlock(write, "IfcB") != 0)
    {
        iface_services->LogStatus("(Fail)\n");
        return 1;
    }
    iface_services->LogStatus("(Success)\n");
    return 0;
}

int IFace_SysRestore(SysReadFunc read)
{
    iface_services->LogStatus("Restoring: Iface System ");
    // Success here is non-zero, the opposite of ModuleLife_WriteEmptyBlock, where it is 0.
    if (!ModuleLife_ReadEmptyBlock(read, "IfcB"))
    {
        iface_services->LogStatus("(Fail)\n");
        return 1;
    }
    iface_services->LogStatus("(Success)\n");
    return 0;
}

int IFace_SysPause(void)
{
    return 0;
}
void IFace_SysResume(void) {}
