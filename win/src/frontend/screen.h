// The Screen module: what lies over the 3D view during play. The status panel across the bottom
// of the screen (two gauges, and above it a strip of hearts and item icons), the border around
// a reduced view, the crosshair and badges, the inventory selector and the score lists of a
// network game. Every widget is a small animated sprite panel in a tree (ScreenPanel).
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "eng/src/cel.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/sysserv.h"

struct Actor;
struct PlayerRecord;
struct View;
struct WaxInstance;

constexpr int32_t SCREEN_ONE = 0x10000;      // 1.0 in 16.16
constexpr uint32_t SCREEN_PANEL_CLEAR = 0x1; // flags: clear the rectangle before drawing
constexpr int32_t SCREEN_HEARTS = 10;
constexpr uint32_t SCREEN_TEXT_BYTES = 100;
constexpr int SCREEN_SCORE_PLACES = 255;

// One panel: a frame of a costume at a position with an animated openness, or a pure group.
struct ScreenPanel
{
    ResHandle costume; // one counted use, released with the panel; 0 = a group
    WaxInstance* instance;
    int32_t x, y, width, height;
    GraphRect clip; // used only when its width and height are both non-zero
    uint32_t flags;
    int32_t redraw; // software frames in which the panel must still be drawn
    int32_t shown;  // 16.16: own value x the parent's shown value
    int32_t value;  // 16.16, within [minimum, maximum]
    int32_t minimum;
    int32_t maximum;
    int32_t rate; // 16.16 per clock tick; 0 = at rest
    uint32_t last;
    int32_t shownValue; // what the panel displays (a count, a slot); -1 = none
    ScreenPanel* parent;
    ScreenPanel* firstChild;
    ScreenPanel* nextSibling;
};

constexpr int32_t SCREEN_BULLETS = 12;
constexpr int32_t SCREEN_DIGITS = 3;

struct Task;

// The status panel (cleared whole at every level open). The weapon widgets (the ammunition
// group with its bullets and digits under widgetRoot, the weapon in hand as a root of its own)
// and their kick task belong to the weapon panel, which builds, drives and draws them; the
// panel frees what they hold at level close.
struct StatusPanel
{
    int32_t small;
    int32_t layout3D;
    int32_t screenScaleX, screenScaleY;
    int32_t panelScaleX, panelScaleY;
    DigiSound* openSound;
    DigiSound* closeSound;
    GraphBitmap strip;
    GraphRect stripRect;
    GraphRect stripScreenRect;
    GraphRect gaugeRect;
    int32_t scopeReady;
    WaxFrame weaponFrame;
    ScreenPanel *background, *gaugeFrame, *gauge1, *gauge2;
    ScreenPanel *background3D, *gaugeFrame3D, *gauge1_3D, *gauge2_3D;
    ScreenPanel* widgetRoot;
    ScreenPanel *ammoGroup, *bulletGroup, *digitGroup;
    ScreenPanel *itemGroup, *fuelGroup, *armourGroup;
    ScreenPanel* heartGroup;
    ScreenPanel* bullets[SCREEN_BULLETS];
    ScreenPanel* digits[SCREEN_DIGITS];
    ScreenPanel *itemIcon, *fuelIcon, *armourIcon;
    ScreenPanel* hearts[SCREEN_HEARTS];
    ScreenPanel* bigHeart;
    ScreenPanel* weaponView;
    int32_t roundsPerBullet;
    Task* kickTask;
};

// The inventory selector: the current item flanked by the previous and the next.
struct InventorySelector
{
    int32_t laidOut;
    int32_t repaint;
    uint32_t lastChange;
    int32_t wasOpen;
    WaxInstance* itemInst[3]; // next (chor 4), previous (chor 3), current (chor 2)
    GraphRect slotRect[3];
    GraphRect area;
    int32_t shownSlot, shownCount;
    ResHandle font;
};

// What the module asks of the layers above it (the shell's counters and view, the router's
// clients and the match statistics), filled by the wiring point.
struct ScreenLinks
{
    // Match statistics: clients in play, the ranking order (client numbers, 0 = empty place),
    // a client's score and time in seconds, a team's total (1 red, 2 blue).
    uint32_t (*ClientCount)(void);
    void (*RankingOrder)(uint8_t order[SCREEN_SCORE_PLACES]);
    void (*ClientScore)(uint32_t client, int32_t* score, int32_t* seconds);
    int32_t (*TeamTotal)(int team);
    // The router's client table: a client's player actor (its name is Misc_GetClientName).
    Actor* (*ClientActor)(uint32_t client);
};
ScreenLinks* Screen_GetLinks(void);

int Screen_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Screen_SysTerminate(void);
int Screen_SysStartup(void);
void Screen_SysShutdown(void);
int Screen_SysSave(SysWriteFunc write);
int Screen_SysRestore(SysReadFunc read);
int Screen_SysPause(void);
void Screen_SysResume(void);
int Screen_SysOpen(void);
int Screen_SysClose(void);

void Screen_DrawStatusPanel(View* view, const GraphRect* screen, const GraphRect* viewRect);
void Screen_Invalidate(void);
int32_t Screen_SetStatusMode(int32_t mode);

void Screen_SetBorder(ResHandle texture);
ResHandle Screen_GetBorder(void);
void Screen_TileBorder(GraphBitmap* bitmap, const GraphRect* rect, ResHandle texture);
void Screen_DrawBorder(GraphBitmap* bitmap, const GraphRect* area, const GraphRect* view);
void Screen_DrawCrosshair(View* view, GraphBitmap* bitmap, const GraphRect* screen,
                          const GraphRect* viewRect);
void Screen_DrawCrosshair3D(View* view, GraphBitmap* bitmap, const GraphRect* screen,
                            const GraphRect* viewRect);
void Screen_DrawInventory(View* view, GraphBitmap* bitmap, const GraphRect* screen,
                          const GraphRect* viewRect);
void Screen_DrawInventory3D(View* view, GraphBitmap* bitmap, const GraphRect* screen);
void Screen_DrawScores(GraphBitmap* bitmap, const GraphRect* screen);
void Screen_DrawScores3D(GraphBitmap* bitmap, const GraphRect* screen);
// The automap while the player's map mode is on, drawn for the view's eye actor over the loaded
// level into `rect` (the whole screen for the full-screen map, else the view box).
void Screen_DrawMap(View* view, GraphBitmap* bitmap, const GraphRect* rect);

// The panel tree.
ScreenPanel* screen_NewPanel(ScreenPanel* parent, ResHandle costume, int32_t chor, uint32_t flags,
                             int panelScale);
void screen_FreePanel(ScreenPanel* panel);
void screen_UpdatePanel(ScreenPanel* panel, uint32_t parentShown, uint32_t now);
void screen_InvalidatePanel(ScreenPanel* panel);
void screen_MovePanel(ScreenPanel* panel, int32_t dx, int32_t dy, int alsoClip);
void screen_OpenPanel(ScreenPanel* panel, int32_t duration);
void screen_ClosePanel(ScreenPanel* panel, int32_t duration);
// Marks the panel (its parent's subtree, or its own for a root) for two software frames.
void screen_MarkPanel(ScreenPanel* panel);
void screen_SnapRaised(ScreenPanel* panel);
void screen_SnapLowered(ScreenPanel* panel);
// Starts a slide by hand at a fixed rate (with the nudge off the end it leaves).
void screen_StartRate(ScreenPanel* panel, int32_t rate);
int screen_IsRaised(const ScreenPanel* panel);
int screen_IsLowered(const ScreenPanel* panel);
int screen_DrawPanel(GraphBitmap* bitmap, const GraphRect* clip, const uint8_t* shade,
                     ScreenPanel* panel);
int screen_DrawPanel3D(GraphBitmap* bitmap, const GraphRect* clip, ScreenPanel* panel);
// Panels taken from the pool and not yet freed.
uint32_t screen_PanelsInUse(void);

// The row of a score list: label right-aligned at x, score left-aligned from x.
struct TextContext;
void screen_DrawScoreRow(TextContext* context, int32_t x, int32_t y, int32_t width,
                         const char* name, int letter, int32_t score);
void screen_DrawTimedScoreRow(TextContext* context, int32_t x, int32_t y, int32_t width,
                              const char* name, int letter, int32_t score, int32_t seconds);
// The label a row shows for a name within `width` pixels ("name-L: " shortened with "...").
void screen_ScoreLabel(TextContext* context, const char* name, int letter, int32_t width, char* out,
                       uint32_t size);

// For tests and the shell: the module's records and counters.
StatusPanel* Screen_GetStatusPanel(void);
InventorySelector* Screen_GetSelector(void);
int32_t Screen_GetRedrawCount(void);
int32_t Screen_GetBadgeRepaint(void);
