// The Screen module's state shared by its source files (the module, the panel tree, the
// overlays and the score lists); nothing outside the module includes this.
#pragma once
#include <cstdint>

#include "util/src/memory.h"
#include "util/src/sysserv.h"
#include "win/src/frontend/screen.h"

extern SystemServices* screen_services;
extern ItemPool* screen_pool;
extern StatusPanel screen_status;
extern ScreenLinks screen_links;
extern InventorySelector screen_selector;
extern int32_t screen_redraw; // the Screen redraw counter
extern int32_t screen_badgeRepaint;
extern uint32_t screen_scoreRefresh; // the panel list's next forced refresh
extern ResHandle screen_hudFont;
extern int32_t screen_lineSpacing, screen_digitWidth, screen_fontAscent;
extern char screen_texts[3][SCREEN_TEXT_BYTES]; // 1096 red, 1097 blue, 5124 + blank
extern ResHandle screen_mapBack;

// The overlays' resources of the level (badges, crosshair, the selector), released at close.
void screen_OpenOverlays(void);
void screen_CloseOverlays(void);
void screen_ResetScores(void);
// Scales a 640 x 480 coordinate to the display.
int32_t screen_ScaleX(int32_t value);
int32_t screen_ScaleY(int32_t value);
// The player record of a view's eye actor, or null.
PlayerRecord* screen_ViewPlayer(View* view);
// The software and 3D panel drawing at the head of the crosshair overlays.
void screen_DrawPanelSoftware(View* view, GraphBitmap* bitmap, const GraphRect* screen,
                              const GraphRect* viewRect, const uint8_t* shade);
void screen_DrawPanel3DCard(View* view, GraphBitmap* bitmap, const GraphRect* screen);
