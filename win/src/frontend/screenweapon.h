// The weapon in the player's hands and the weapon widgets of the status strip: the view weapon
// sinks and rises at a change of weapon, sways while walking, kicks when firing, shows the scope
// view's place; one bullet icon per round (or per ten) and up to three digits of reserve.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/res.h"

struct PlayerRecord;
struct View;
struct WaxInstance;
struct WeaponRecord;

constexpr int SCREEN_WEAPON_BULLETS = 12;
constexpr int SCREEN_WEAPON_DIGITS = 3;
constexpr int32_t SCREEN_PANEL_ONE = 0x10000; // a panel's value when fully raised (16.16)

// One widget: a costume instance on a chor and its raise value, moving at `rate` per ms toward
// its minimum or maximum (16.16 units).
struct ScreenWeaponPanel
{
    int32_t value, minimum, maximum;
    int32_t rate;
    int32_t shownValue;
    int32_t chor;
    WaxInstance* instance;
    int32_t redraw;
    GraphRect rect;
};

struct ScreenWeaponState
{
    ScreenWeaponPanel* weaponView; // W, null when no weapon is shown
    ResHandle costume;             // one use held while the weapon is shown
    ScreenWeaponPanel ammoGroup;
    ScreenWeaponPanel bulletGroup;
    int32_t bulletCount;
    ScreenWeaponPanel bullets[SCREEN_WEAPON_BULLETS];
    ScreenWeaponPanel digitGroup;
    ScreenWeaponPanel digits[SCREEN_WEAPON_DIGITS];
    ResHandle digitCostume; // "numbers.nwx", one use per digit besides this one
    int32_t stripHeight;    // S: the widgets stand on the strip's bottom row
    int32_t roundsPerBullet;
    int32_t scopeReady;
    ResHandle pinned[11];
    int32_t swayX, swayY, kickX, kickY, kickBlend;
    uint32_t lastTime;
};

int Screen_IsWeaponRaised(void);
WaxInstance* Screen_GetWeaponWax(void);
void Screen_StartWeaponKick(int x, int y);
void Screen_SetWeaponSway(int x, int y);
void Screen_DrawViewWeapon(View* view, GraphBitmap* frame, const GraphRect* screen,
                           const GraphRect* viewRect);
void Screen_DrawViewWeapon3D(View* view, GraphBitmap* frame, const GraphRect* screen,
                             const GraphRect* viewRect);

// Level open and close of the weapon's part of the status screen (the kick task lives between).
int Screen_OpenWeapon(void);
int Screen_CloseWeapon(void);
// The weapon's step of the status screen's per-frame update, at the clock time.
void Screen_UpdateWeapon(uint32_t now);
// The widgets for a player's current weapon slot and its record (locked, or null).
void screen_UpdateWeaponPanel(PlayerRecord* player, int slot, WeaponRecord* record, uint32_t now);
// The placement of the weapon in hand for a screen of this size and a view this wide.
void screen_PlaceViewWeapon(int32_t screenWidth, int32_t screenHeight, int32_t viewWidth);
const ScreenWeaponState* Screen_GetWeaponState(void);
// Draws the bullet icons and the reserve digits into the status strip (software: only when they
// changed since the last drawing, their area cleared to the strip's transparent 0 first) or, on
// the 3D card, every frame straight onto the screen `dy` rows lower. Returns 1 when it drew.
int Screen_DrawWeaponWidgets(GraphBitmap* bitmap, const GraphRect* clip, const uint8_t* shade,
                             int32_t dy, int card);
