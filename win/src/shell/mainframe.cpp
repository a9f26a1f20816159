// The play frame, the view box, the display switches, the fades and the shell's keys.
#include "win/src/shell/mainframe.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/db/planes.h"
#include "eng/src/render.h"
#include "host/host_clock.h"
#include "host/host_window.h"
#include "util/src/display.h"
#include "util/src/display3d.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/task.h"
#include "win/src/content/atx.h"
#include "win/src/content/level.h"
#include "win/src/shell/cheats.h"
#include "win/src/shell/editor.h"
#include "win/src/shell/main_startup.h"
#include "win/src/shell/main_state.h"
#include "win/src/shell/maindebug.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/weapon.h"
#include "win/src/frontend/screenweapon.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/gen.h"
#include "win/src/gameplay/shot.h"
#include "win/src/shell/platform.h"
#include "win/src/gameplay/player.h"
#include "win/src/multiplayer/deadreck.h"
#include "win/src/shell/services.h"
#include "win/src/shell/standins.h"
#include "win/src/shell/term.h"
#include "win/src/content/wax.h"

// A ring of frame durations in milliseconds, the oldest overwritten first. Slots not yet written
// are 0 and still count in the average, so the figures settle once ten frames have been measured.
double FrameTimes[MAIN_FRAME_RING];
double AverageFrameTime = 0.0;
double FramesPerSecond = 0.0;
// The fade's own level, which may run outside the 0 to 255 the tint takes: Main_FadeTask clamps
// what it hands to the display, not this value. The entry fade uses the room above 255 as a
// holding time.
int32_t FadeLevel = 0;
// Nonzero while the local player was dead at the last frame, so the fade into the tint starts once
// per death and not again on each frame.
int32_t DeathFade = 0;

namespace
{
constexpr uint32_t FRAME_TINT_COLOUR = 0x4E8CA8;
constexpr int FRAME_DIALOGS = 16;

// Null outside a run; frame_WakeFade tests it, so a fade may be asked for before the task exists.
Task* frame_fadeTask = nullptr;
bool frame_fadingOut = false; // out of the tint (the entry fade) or into it (death)
bool frame_fadeRunning = false;
uint32_t frame_fadeLast = 0;
double frame_lastClock = 0.0;
int frame_ring = 0;
KbdContext* frame_levelKeys = nullptr;
DialogState* frame_dialogs[FRAME_DIALOGS];
// Index of the top open dialog, -1 when none is open. The slots above it are null.
int frame_dialogTop = -1;

int32_t frame_Round(float value)
{
    return int32_t(std::lround(value));
}

// The first view of the world, or null when there is no world or it has no views; the callers have
// to test it.
View* frame_MainView()
{
    World* world = World_GetWorld();
    return world && world->viewCount > 0 ? world->views[0] : nullptr;
}

// The local player's actor. Main_DrawFrame draws no view and no overlays while this is null, but
// still ticks, flips and counts the frame.
Actor* frame_EyeActor()
{
    return LocalPlayer ? Player_GetActor(LocalPlayer) : nullptr;
}

bool frame_Dev()
{
    return CommandLineFlags[MAIN_OPT_DEV] != 0;
}

// The fade task suspends itself at the end of a fade, so a new fade has to give it a delay of 0 to
// make it run again.
void frame_WakeFade()
{
    frame_fadeRunning = true;
    if (frame_fadeTask) Task_SetDelay(frame_fadeTask, 0);
}

// The automap flags of the player: bit 0 puts the map over the whole screen.
void frame_TakeMapFlags()
{
    const bool was = (GameFlags & 0x4) != 0;
    if (Player_GetMapFlags() & 0x1)
        GameFlags |= 0x4;
    else
        GameFlags &= ~0x4u;
    // The full-screen map covered the border as well as the view. When it goes away the screen is
    // invalidated so that the border is drawn again.
    if (was && !(GameFlags & 0x4)) Screen_Invalidate();
}

// Only the top dialog is updated, so those under it stand still until it ends. A result of 0 means
// it has ended: it is closed and popped, and the one below goes on with the next frame.
void frame_UpdateDialogs()
{
    if (frame_dialogTop < 0) return;
    DialogState* top = frame_dialogs[frame_dialogTop];
    if (IFDialog_Update(top) == 0)
    {
        IFDialog_Close(top);
        frame_dialogs[frame_dialogTop--] = nullptr;
    }
}

} // namespace

// Stores the time since the last call, so the first reading after a pause in measuring holds the
// whole pause and distorts the average until ten more calls have pushed it out of the ring.
void Main_MeasureFrameRate(void)
{
    const double now = double(pServices->Now());
    FrameTimes[frame_ring] = now - frame_lastClock;
    frame_lastClock = now;
    frame_ring = (frame_ring + 1) % MAIN_FRAME_RING;
    double sum = 0.0;
    for (double t : FrameTimes) sum += t;
    // The factor 0.1 is one over the ring's ten slots and must change with MAIN_FRAME_RING. Ten
    // frames of 20 ms add up to 200, which gives an average of 20 ms and 50 frames per second.
    AverageFrameTime = sum * 0.1;
    FramesPerSecond = AverageFrameTime > 0.0 ? 1000.0 / AverageFrameTime : 0.0;
}

namespace
{

// Compares the player's dead bit with DeathFade to catch the moment of death, then starts a fade
// from a clear picture into the tint. A running entry fade keeps the task and its direction. When
// the player lives again DeathFade falls back to 0, which arms the next death.
void frame_DeathFade()
{
    const PlayerRecord* player = static_cast<const PlayerRecord*>(LocalPlayer);
    const bool dead = player && (player->stateFlags & PLAYER_DEAD);
    const bool entryRunning = frame_fadeRunning && frame_fadingOut;
    if (dead && !DeathFade && !entryRunning)
    {
        Display_SetTintColor((GameFlags & GAME_3D_ACTIVE) ? 0 : FRAME_TINT_COLOUR);
        Display_SetTintLevel(0);
        FadeLevel = 0;
        frame_fadingOut = false;
        frame_fadeLast = pServices->Now();
        frame_WakeFade();
    }
    DeathFade = dead ? 1 : 0;
}

// Sets the play or front-end mode. An 8-bit mode goes through the game utilities' switch (the
// fixed palette entries, cleared screens; a refusal is fatal there); a 16-bit one may be refused.
// Without a display driver there is no mode to set.
bool frame_SetMode(int32_t width, int32_t height, int32_t bits)
{
    if (!Display_IsDriverOpen()) return true;
    DisplayMode mode{width, height, bits, 0, nullptr, 0, {}};
    // Only a mode that is not 8-bit can give false here. Main_RestoreGameDisplay relies on that:
    // its retry in 8 bits cannot be refused, so its loop ends.
    if (bits != 8) return Display_SetDisplayMode(&mode) == 0;
    Misc_SetDisplayMode(&mode);
    return true;
}
} // namespace

void Main_TickWorld(void)
{
    Host_NoteFrameStart(); // a slow frame lasts one step on a headless run's frame clock
    if (!(DebugFlags & 0x10))
    {
        // In this game type the wall updates are held back until the frame counter, which a level
        // start sets to 0, has passed 10.
        if (GameType == 4 && FrameCounter > 10) DeadReck_FlushWallUpdates();
        Atx_UpdateAll();
        Wax_UpdateAll();
    }
    Actor_UpdateAll();
    Misc_UpdateSounds();
    Shot_Update();
    Weapon_Update();
}

// Counts the frame before the tasks run, so a task sees the new number. Main_DrawFrame calls this
// after the flip, which means that what the tasks change is seen in the next picture.
void Main_TickTasks(void)
{
    ++FrameCounter;
    Host_NoteScriptFrame(); // a headless input script may count frames
    Task_Process();
    if (LoadedLevel) Level_UpdatePtSounds(reinterpret_cast<ResHandle>(LoadedLevel));
}

// One whole frame: the world is ticked, the picture is drawn by the 3D card or in software, the
// dialogs are updated, the page is flipped, and then the tasks run. The tick comes first so that
// the picture shows this frame's positions.
void Main_DrawFrame(void)
{
    Main_TickWorld();
    {
        const GraphRect display{0, 0, DisplayWidth, DisplayHeight};
        const GraphRect view{ViewRect[0], ViewRect[1], ViewRect[2], ViewRect[3]};
        Screen_DrawStatusPanel(frame_MainView(), &display, &view);
    }
    if (frame_EyeActor())
    {
        if (GameFlags & GAME_3D_WANTED)
        {
            // Bit 0x20 works in opposite ways on the two paths: here it leaves out the clear,
            // while the software path below fills the view with colour 0 for it.
            if (!(DebugFlags & 0x20)) Display3D_ClearDisplay();
            Main_DrawFrame3D();
        }
        else
        {
            DisplayBufferDesc screen{};
            if (Display_LockBuffer(DisplayBuffer_Back, &screen) == 0)
            {
                GraphRect rect{ViewRect[0], ViewRect[1], ViewRect[2], ViewRect[3]};
                GraphRect whole{0, 0, screen.visibleWidth, screen.visibleHeight};
                if (DebugFlags & 0x20)
                    Graph_FillRect(&screen, nullptr, rect.x, rect.y, rect.width, rect.height, 0);
                // FullRedrawCount is counted down once per frame near the end of this function, so
                // an invalidated border is drawn on several frames in a row and then left alone.
                if (FullRedrawCount) Screen_DrawBorder(&screen, &whole, &rect);
                World* world = World_GetWorld();
                View* main = frame_MainView();
                // The scope needs a second view in the world and bit 0x8; without a scope buffer
                // it is not rendered either.
                View* scope = world->viewCount > 1 && (GameFlags & 0x8) ? world->views[1] : nullptr;
                MHANDLE level = static_cast<MHANDLE>(LoadedLevel);
                if (level) pServices->HandleLock(level);
                if (!(DebugFlags & 0x40000) && main)
                {
                    View_Render(main, &screen);
                    // The scope box is copied into this frame's buffer, inside the view.
                    View_SetScopeScreen(&screen, &rect);
                    if (scope && ScopeBuffer)
                        View_RenderScope(scope, ScopeBuffer, rect.x + rect.width / 2,
                                         rect.y + rect.height / 2);
                    // The scope's target is the buffer locked above, which is unlocked at the end
                    // of this block. Forgetting it here keeps a later scope rendering from writing
                    // through an old pointer.
                    View_SetScopeScreen(nullptr, nullptr);
                }
                if ((GameFlags & 0x4) && Map_GetBackground())
                {
                    Screen_TileBorder(&screen, &whole,
                                      reinterpret_cast<ResHandle>(Map_GetBackground()));
                    Display_DirtyRect(&whole);
                }
                // Comes before the map is drawn, so the map's rectangle and the choice of overlays
                // below follow the player's flags as they are now.
                if (main && main->eyeActor) frame_TakeMapFlags();
                Screen_DrawMap(main, &screen, (GameFlags & 0x4) ? &whole : &rect);
                if (!(GameFlags & 0x4))
                {
                    Screen_DrawViewWeapon(main, &screen, &whole, &rect);
                    Screen_DrawCrosshair(main, &screen, &whole, &rect);
                    Screen_DrawInventory(main, &screen, &whole, &rect);
                }
                Info_DrawMessages(&screen, &whole, &rect);
                if (GameType == 4 || GameType == 5) Screen_DrawScores(&screen, &whole);
                if (DebugFlags & 0x80000) Term_Draw(&screen);
                Display_DirtyRect(&rect);
                if (level) pServices->HandleUnlock(level);
                // Drawn after the other overlays and before the unlock: a screenshot reads this
                // buffer and should hold the finished picture.
                Main_DrawDebugInfo(&screen, &whole, 0);
                Display_UnlockBuffer(DisplayBuffer_Back, &screen);
            }
        }
    }
    // The buffer is unlocked by now and the page not yet flipped, so a dialog can lock the buffer
    // itself and still appear in this frame.
    frame_UpdateDialogs();
    // With the 3D card active the frames drawn at counts 0, 1 and 2 are not shown. The counter
    // goes up in Main_TickTasks below, so the fourth frame of a level is the first one flipped.
    if (!((GameFlags & GAME_3D_ACTIVE) && FrameCounter < 3)) Display_PageFlip();
    Main_TickTasks();
    if (FullRedrawCount > 0) --FullRedrawCount;
    if (DebugFlags & EDITOR_LINK_OPEN) Editor_SendPosition();
    // Cleared at the end of each frame, so the key's effect lasts for one frame at most.
    GameFlags &= ~GAME_HOTKEY_B;
    if (DebugFlags & (0x4 | 0x40)) Main_MeasureFrameRate();
    frame_DeathFade();
}

void Main_DrawFrame3D(void)
{
    View* main = frame_MainView();
    if (!Render_GetSkyTexture()) Display3D_ClearZBuffer();
    if (main) View_Render3D(main, 0.0f, 0.0f);
    if (main && main->eyeActor) frame_TakeMapFlags();
    // The card's weapon option makes the view weapon a quad of the batch, under the overlays.
    const GraphRect rect{ViewRect[0], ViewRect[1], ViewRect[2], ViewRect[3]};
    const bool weaponQuads = Display3D_Options.word[DISPLAY3D_OPT_BATCH_WEAPON] != 0;
    if (weaponQuads && !(GameFlags & 0x4))
    {
        // The bitmap has no pixels; it only tells the weapon's drawing how large the display is,
        // at two bytes a pixel.
        GraphBitmap size{nullptr, DisplayWidth, DisplayHeight, 2};
        const GraphRect whole{0, 0, DisplayWidth, DisplayHeight};
        Screen_DrawViewWeapon3D(main, &size, &whole, &rect);
    }
    // Flashes, tints and fades reach the card as screen quads over the view.
    if (Display3D_Options.word[DISPLAY3D_OPT_PALETTE_QUADS]) Display_DrawOverlays3D();
    // With the card's text option the crosshair, the inventory, the messages, the scores and
    // the overlay go out on the batch (glyph quads and sprites) over the view; the display
    // buffer only lends them its size and clip (nothing is drawn into it, and it is not held
    // locked while the batch may be drawn).
    const bool batchText = Display3D_Options.word[DISPLAY3D_OPT_BATCH_TEXT] != 0;
    DisplayBufferDesc picture{};
    const bool measured = batchText && Display_LockBuffer(DisplayBuffer_DriverBack, &picture) == 0;
    if (measured) Display_UnlockBuffer(DisplayBuffer_DriverBack, &picture);
    if (measured)
    {
        const GraphRect whole{0, 0, picture.visibleWidth, picture.visibleHeight};
        if (!(GameFlags & 0x4))
        {
            Screen_DrawCrosshair3D(main, &picture, &whole, &rect);
            Screen_DrawInventory3D(main, &picture, &whole);
        }
        Info_DrawMessages3D(&picture, &whole, &rect);
        if (GameType == 4 || GameType == 5) Screen_DrawScores3D(&picture, &whole);
    }
    // The batch is sent before the buffer is locked, so that what is drawn into the buffer below
    // lies over the view and not under it.
    Display3D_Render();
    // What the batch did not take goes into the display buffer.
    DisplayBufferDesc screen{};
    if (Display_LockBuffer(DisplayBuffer_DriverBack, &screen) == 0)
    {
        const GraphRect whole{0, 0, screen.visibleWidth, screen.visibleHeight};
        if (!(GameFlags & 0x4))
        {
            if (!weaponQuads) Screen_DrawViewWeapon3D(main, &screen, &whole, &rect);
            if (!batchText) Screen_DrawCrosshair3D(main, &screen, &whole, &rect);
            if (!batchText) Screen_DrawInventory3D(main, &screen, &whole);
        }
        if (!batchText)
        {
            Info_DrawMessages3D(&screen, &whole, &rect);
            if (GameType == 4 || GameType == 5) Screen_DrawScores3D(&screen, &whole);
            Main_DrawDebugInfo(&screen, &whole, 0);
        }
        if (Player_GetMapMode()) Screen_DrawMap(main, &screen, &whole);
        Display_UnlockBuffer(DisplayBuffer_DriverBack, &screen);
    }
    // The overlay comes last, so a screenshot it takes has the whole frame.
    if (measured)
    {
        const GraphRect whole{0, 0, picture.visibleWidth, picture.visibleHeight};
        Main_DrawDebugInfo(&picture, &whole, 1);
        // The overlay's pieces were added after the first batch went out, so a second rendering is
        // needed to send them.
        Display3D_Render();
    }
    DisplayBufferDesc touch{};
    if (Display_LockBuffer(DisplayBuffer_Back, &touch) == 0)
        Display_UnlockBuffer(DisplayBuffer_Back, &touch);
}

// Frames the view by an entry of the table and stores the choice in the registry. A size outside
// the table, or an entry without a width, changes nothing, so stepping past either end with the
// keys has no effect.
void Main_SetViewBox(int32_t size)
{
    // With the 3D card active only sizes 15 and 16 are used; a smaller one becomes 15 and a larger
    // one 16.
    if (GameFlags & GAME_3D_ACTIVE) size = size < 15 ? 15 : size > 16 ? 16 : size;
    if (size < 0 || size >= MAIN_VIEWBOX_ENTRIES) return;
    const ViewBoxEntry& e = ViewBoxTable[size];
    if (!(e.width > 0.0f)) return;
    ViewBoxSize = size;
    const float w = float(DisplayWidth), h = float(DisplayHeight);
    // The table holds fractions of the display, which lets one entry serve different resolutions:
    // a left of 0.125 on a display 640 wide gives 80.
    ViewRect[0] = frame_Round(w * e.left);
    ViewRect[1] = frame_Round(h * e.top);
    ViewRect[2] = frame_Round(w * e.width);
    ViewRect[3] = frame_Round(h * e.height);
    if (View* main = frame_MainView())
        View_SetWindow(main, ViewRect[0], ViewRect[1], ViewRect[2], ViewRect[3]);
    Screen_SetStatusMode(e.statusMode);
    Screen_Invalidate();
    char text[16];
    snprintf(text, sizeof(text), "%d", size);
    Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, "View Box", text);
}

// Switches to the front end's 640 x 480 in 8 bits. DisplaySetting 2 says that this mode is already
// set, so a second call skips the switch and just clears the tint, the blend and the 3D flag.
void Main_ResetDisplay(void)
{
    if (DisplaySetting != 2)
    {
        if (Display3D_IsOpen())
        {
            // The card is closed while its own mode is still set; the mode changes after that.
            Display_BlankBuffers(1, 1);
            Display3D_Close();
        }
        frame_SetMode(640, 480, 8);
        Main_RefreshDisplay();
        Display_BlankBuffers(1, 1);
        DisplaySetting = 2;
        DisplayMode* current = nullptr;
        if (Display_GetDisplayMode(&current) == 0 && current)
            pServices->LogStatus("Display mode: %d x %d x %d\n", current->width, current->height,
                                 current->bitsPerPixel);
    }
    Display_SetTintLevel(0);
    FadeLevel = 0;
    Display_SetBlendLevel(0);
    Main_RefreshDisplay();
    // GAME_3D_WANTED is left as it is, and from it Main_RestoreGameDisplay knows to open the card
    // again.
    GameFlags &= ~GAME_3D_ACTIVE;
}

// Goes back to the play mode, with the 3D card when it is wanted. A refused 16-bit mode or a card
// that does not open clears both 3D flags and goes round once more in 8 bits.
void Main_RestoreGameDisplay(void)
{
    if (DisplaySetting != 1)
    {
        for (;;)
        {
            const bool want3D = (GameFlags & GAME_3D_WANTED) != 0;
            if (!frame_SetMode(DisplayWidth, DisplayHeight, want3D ? 16 : 8))
            {
                GameFlags &= ~(GAME_3D_WANTED | GAME_3D_ACTIVE);
                Display3DFailed = 1;
                continue;
            }
            if (!want3D) break;
            if (Display3D_Open() == 0)
            {
                GameFlags |= GAME_3D_ACTIVE;
                break;
            }
            Display3DFailed = 1;
            GameFlags &= ~(GAME_3D_WANTED | GAME_3D_ACTIVE);
        }
        // The switch of mode loses the level's colours, so they are sent again before the picture
        // is refreshed.
        Main_ResendLevelPalette();
    }
    Main_RefreshDisplay();
    // Has to follow the loop: the limits on the view box depend on whether the 3D card became
    // active.
    Main_SetViewBox(ViewBoxSize);
    DisplaySetting = 1;
}

void Main_PlayLevelMovie(const char* movie)
{
    Main_PlayMovieInGame(movie, 1);
}

void Main_PlayMovieInGame(const char* movie, uint32_t flags)
{
    Main_ResetDisplay();
    Movie_Play(movie, flags);
    Main_RestoreGameDisplay();
    Screen_Invalidate();
}

void Main_StartFade(void)
{
    if (Main_EntryFadeDone()) return;
    DeathFade = 0;
    Display_SetTintColor((GameFlags & GAME_3D_ACTIVE) ? 0 : FRAME_TINT_COLOUR);
    Display_SetTintLevel(255);
    // The tint stays full until the level has fallen from 637 to 255, about 750 ms at 0.51 a
    // millisecond, and then clears in another 500 ms.
    FadeLevel = 637;
    // Without this the first step would count the whole time since the previous fade and could end
    // the new one at once.
    frame_fadeLast = pServices->Now();
    frame_fadingOut = true;
    frame_WakeFade();
}

// Moves the level by the time passed, not by calls, so the fade lasts equally long at different
// frame rates. A step of 16 ms gives 8, as 8.16 loses its fraction. Two calls within the same
// millisecond leave the level alone.
uint32_t Main_FadeTask(uintptr_t)
{
    const uint32_t now = pServices->Now();
    const uint32_t elapsed = now - frame_fadeLast;
    bool done = false;
    if (elapsed != 0)
    {
        const int32_t step = int32_t(0.51 * double(elapsed));
        if (frame_fadingOut)
        {
            FadeLevel -= step;
            done = FadeLevel <= 0;
        }
        else
        {
            FadeLevel += step;
            done = FadeLevel >= 255;
        }
        frame_fadeLast = now;
    }
    Display_SetTintLevel(FadeLevel < 0 ? 0 : FadeLevel > 255 ? 255 : FadeLevel);
    if (done) frame_fadeRunning = false;
    return done ? TASK_SUSPEND : 0;
}

void Main_SetFadeTask(void* task)
{
    frame_fadeTask = static_cast<Task*>(task);
    frame_fadeRunning = false;
}

// Main_FadeTask clears the running flag on the step that reaches 0, so this is 1 when other code,
// such as Main_ResetDisplay, has set FadeLevel to 0 under a running entry fade.
int Main_EntryFadeDone(void)
{
    return frame_fadeRunning && frame_fadingOut && FadeLevel < 1 ? 1 : 0;
}

void Main_HandleKeys(void)
{
    Cheats_CheckCodes();
    if (!Kbd_GetTopContext()) return; // no keyboard yet: nothing was pressed
    if (frame_levelKeys)
    {
        // The first key read from this context ends it, whichever key it is; key 38 starts the
        // cheat capture as well. The main loop below handles the same pair, 24 and then 38.
        const uint32_t key = Kbd_GetKey(frame_levelKeys);
        if (key)
        {
            Kbd_DestroyContext(frame_levelKeys);
            frame_levelKeys = nullptr;
            if (key == 38) Cheats_BeginCapture();
        }
    }
    View* main = frame_MainView();
    const bool canResize = main && main->eyeActor && Player_GetMapMode() == 0;
    // Guards the texture keys and each branch after the "!dev" test in the loop. A key meant for
    // ordinary players must be handled above that test.
    const bool dev = frame_Dev();
    uint32_t event;
    // Takes events until none is left. The low 7 bits are the key and the upper 16 the modifiers:
    // 0x8003B is key 0x3B with modifier bits 0x80000. An event that matches no branch is dropped.
    while ((event = Kbd_GetKeyEvent(nullptr)) != 0)
    {
        const uint32_t key = event & 0x7F;
        const uint32_t mods = event & 0xFFFF0000u;
        if (event == 0x4000D)
            Display_SetGamma(Display_GetGamma() - 1);
        else if (event == 0x4000C)
            Display_SetGamma(Display_GetGamma() + 1);
        else if (mods == 0 && int32_t(key) == PlusScanCode)
        {
            if (canResize) Main_SetViewBox(ViewBoxSize + 1);
        }
        else if (mods == 0 && int32_t(key) == MinusScanCode)
        {
            if (canResize) Main_SetViewBox(ViewBoxSize - 1);
        }
        else if (mods == 0 && key == 1)
        {
            if (LocalPlayer) LoopFlags |= LOOP_GAME_MENU;
        }
        else if (mods == 0 && key == 24)
        {
            if (!frame_levelKeys)
            {
                frame_levelKeys = Kbd_CreateContext();
                if (frame_levelKeys)
                {
                    Kbd_MaskKeyOff(frame_levelKeys, BUFFER_OUT, 38);
                    Kbd_MaskKeyOff(frame_levelKeys, KBD_MASK_STATE_OUT, 38);
                }
            }
        }
        else if (mods == 0 && key == 38)
        {
            if (frame_levelKeys)
            {
                Kbd_DestroyContext(frame_levelKeys);
                frame_levelKeys = nullptr;
                Cheats_BeginCapture();
            }
        }
        else if (mods == 0 && (key == 75 || key == 77))
        {
            if (dev && (DebugFlags & 0x1000)) Main_StepDebugTexture(key == 75 ? -1 : 1);
        }
        else if (!dev)
            continue;
        else if (event == 0x8003B)
            DebugFlags ^= 0x40;
        else if (event == 0x8003C)
            DebugFlags ^= 0x1;
        else if (event == 0x8003D)
            DebugFlags ^= 0x1000;
        else if (event == 0x8003E)
            DebugFlags ^= 0x2;
        else if (event == 0x80040)
        {
            // One key steps through three states: the log closed, the log over the picture, and
            // the log with 0x40000 set, which stops the software path from rendering the view. The
            // next press closes it.
            if (!(DebugFlags & 0x80000))
                Main_OpenLog(1);
            else if (!(DebugFlags & 0x40000))
                DebugFlags |= 0x40000;
            else
            {
                DebugFlags &= ~0x40000u;
                Main_OpenLog(0);
                DebugFlags &= ~0x80000u;
            }
        }
        else if (event == 0x80041)
        {
            // This switch can be changed only while the timing section, which shows its state, is
            // on.
            if (DebugFlags & 0x40) DebugFlags ^= 0x100;
        }
        else if (event == 0x80044)
            DebugFlags |= 0x2000;
        else if (event == 0x50041)
        {
            // The two bits form one setting that goes from 0 to 0x200, to 0x400 and back to 0, so
            // the key never leaves both set.
            const uint32_t zbuffer = DebugFlags & 0x600;
            DebugFlags &= ~0x600u;
            DebugFlags |= zbuffer == 0 ? 0x200u : zbuffer == 0x200 ? 0x400u : 0u;
        }
        else if (event == 0x50042)
            DebugFlags ^= 0x800;
    }
}

// Null when sixteen dialogs are open already or the dialog does not open. The new one goes on top
// and is the one updated from then on.
DialogState* Main_OpenDialog(DialogProc dialogProc, DialogControl* controls)
{
    if (frame_dialogTop + 1 >= FRAME_DIALOGS) return nullptr;
    DialogState* dialog = IFDialog_Open(dialogProc, controls, nullptr, nullptr);
    if (dialog) frame_dialogs[++frame_dialogTop] = dialog;
    return dialog;
}

// Closes from the top down, the reverse of the order of opening.
void Main_CloseAllDialogs(void)
{
    while (frame_dialogTop >= 0)
    {
        IFDialog_Close(frame_dialogs[frame_dialogTop]);
        frame_dialogs[frame_dialogTop--] = nullptr;
    }
}

void Main_DestroyLevelKeys(void)
{
    if (frame_levelKeys) Kbd_DestroyContext(frame_levelKeys);
    frame_levelKeys = nullptr;
}
