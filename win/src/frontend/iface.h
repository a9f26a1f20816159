// The IFace module: the menu layer. Picture screens whose hot spots are chosen with the mouse or
// the keyboard, chained into menu graphs (iface.cpp); the main menu's graph, screens and node
// functions (ifmenu.cpp); popup menus (ifpopup.cpp).
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"

// A hot spot of a picture screen; tables end with an entry whose name is null. In a list
// screen's template the name may hold one of the small IFACE_SLOT_* values instead of a text,
// which the file menu replaces before the screen is shown.
struct MenuHotSpot
{
    const char* szName;     // leading '~' makes a label; "&n" is message n
    int32_t x1, y1, x2, y2; // picture pixels, corners inclusive
    int32_t type;           // the font, 0..4
    int32_t flag;           // 1 when it can be highlighted and chosen
};

// Slot placeholders of list-screen templates (never seen by the screen runner).
constexpr uintptr_t IFACE_SLOT_NAME = 1;
constexpr uintptr_t IFACE_SLOT_NAME_OR_BLANK = 2;
constexpr uintptr_t IFACE_SLOT_MORE = 3;
inline const char* IFace_Slot(uintptr_t n)
{
    return reinterpret_cast<const char*>(n);
}
inline bool IFace_IsSlot(const char* name)
{
    return reinterpret_cast<uintptr_t>(name) >= 1 && reinterpret_cast<uintptr_t>(name) <= 3;
}

struct MenuScreen
{
    int32_t current;           // the hot spot highlighted when last shown
    int32_t (*fallback)(void); // run when the picture cannot be loaded, or null
    const char* picture;       // resource name of the palette and the bitmap
    MenuHotSpot* hotSpots;
};

// A node of a menu graph: the function's result n >= 0 goes on to next[n]; IFACE_END ends the
// walk with success. Results: -1 back, -2 pass on, -3 leave the menu.
struct MenuNode;
constexpr int IFACE_NEXT_MAX = 6;
struct MenuNext
{
    const MenuNode* node; // null with `end`
    bool end;
};
struct MenuNode
{
    int32_t (*function)(void);
    MenuNext next[IFACE_NEXT_MAX];
};
constexpr MenuNext IFACE_END{nullptr, true};

constexpr int IFACE_FONTS = 5;
constexpr int IFACE_HIGHLIGHT_FIRST = 228; // the highlight ramp
constexpr int IFACE_NORMAL_FIRST = 220;    // the normal text ramp
constexpr int IFACE_RAMP = 8;
constexpr int IFACE_VOLUMES = 5;

// What the menus need of the shell and of the network side, filled at the wiring point.
struct IFaceLinks
{
    void (*GetMouse)(int* x, int* y, uint32_t* buttons); // game pixels, -1 outside
    void (*ProcessMessages)(void);                       // the window's message pump
    int (*Quitting)(void);                               // the program's quit flag
    void (*SetQuit)(void);
    void (*ModalService)(void); // the background service of modal loops
    void (*PauseInput)(void);   // nested pause of the input drivers
    void (*ResumeInput)(void);
    void (*ResetGameSession)(void);
    void (*PauseGame)(void);
    void (*ResumeGame)(void);
    // Starting a game from the menu.
    int (*StartLocalGame)(const char* recipeFile, int32_t gameType); // 0 when set up
    void (*InvalidateStatus)(void); // the status panel is drawn again
    // A key the menus do not use, with its modifier bits: the shell's debug keys (the
    // screenshot) work over the menus too.
    void (*OtherKey)(uint32_t event);
    // The view box: applied (and stored), its number read and set back without applying it,
    // the count of entries, and a rectangle scaled by an entry's fractions.
    void (*SetViewBox)(int32_t size);
    int32_t (*GetViewBoxCount)(void);
    void (*ScaleViewBox)(int32_t size, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
    // The master volume: set (and stored) by the shell, which answers the value it keeps.
    int32_t (*SetMasterVolume)(int32_t volume);
    int32_t (*GetMasterVolume)(void);
    // The shell's option word (bit 1 clear: internal backswitching on; bit 3: the option is
    // offered) and its stored two-character value for on and for off.
    const char* (*BackswitchingValue)(int on);
    // The story's module mode (2: levels only).
    int32_t (*GetModuleMode)(void);
    void (*SetModuleMode)(int32_t mode);
};
IFaceLinks* IFace_GetLinks(void);
SystemServices* iface_Services(void);
int IFace_IsStarted(void); // menus, popups and dialogs run only while it is

int IFace_SysInitialize(SystemServices* services, ModuleDesc* desc);
void IFace_SysTerminate(void);
int IFace_SysStartup(void);
void IFace_SysShutdown(void);
int IFace_SysSave(SysWriteFunc write);
int IFace_SysRestore(SysReadFunc read);
int IFace_SysPause(void);
void IFace_SysResume(void);

int IFace_NoOp(void);
int IFace_GetInvincibility(void);
int IFace_SetInvincibility(int on);

// Menu graphs: 1 when a game was set up, 0 otherwise.
int IFace_RunMainMenu(void);
int IFace_RunOptionsMenu(void);
int iface_RunHostMenu(void);
int IFace_RunGraph(const MenuNode* root);

// One picture screen: the chosen hot spot, or -1 after Esc or when the program quits.
int32_t iface_RunScreen(MenuScreen* screen);
// One drawing pass over the display's back buffer.
void iface_DrawScreen(const MenuHotSpot* hotSpots, int count, const GraphBitmap* picture,
                      int highlighted);
// The hot spot in direction bit 1 up, 2 right, 4 down, 8 left of `from` (or of the point when
// `from` is -1), or -1.
int iface_FindDirection(const MenuHotSpot* hotSpots, int count, int from, int32_t x, int32_t y,
                        int direction);
// The first selectable hot spot containing the picture point, or -1.
int iface_HitTest(const MenuHotSpot* hotSpots, int count, int32_t x, int32_t y);
// The hot spot's text as drawn: labels' '~' taken off and "&n" replaced (a bounded number of
// times, so a text that names itself ends); `selectable` tells whether it can be chosen.
const char* iface_HotSpotText(const char* name, char* buffer, uint32_t size, int* selectable);
void iface_SetMainScreen(int on);
void iface_RequestFade(uint32_t ticks);

void IFace_AcquireClickSounds(void);
void IFace_PlayClickSound(void);
void IFace_PlayAltClickSound(void);
void IFace_ReleaseClickSounds(void);
void IFace_DrawCursor(int32_t x, int32_t y, int readMouse);
void IFace_WaitMouseRelease(void);
void IFace_BlendPalette(const uint32_t* from, const uint32_t* to, uint32_t* out, int first,
                        int last, int percent);
void IFace_BuildRemapTable(const uint32_t* palette, uint8_t* table, int first, int last,
                           const uint32_t* target);
int IFace_WrapText(char* text, int32_t width, void* context);

// Fonts by hot-spot type, and their line heights.
MHANDLE IFace_GetFont(int type);
int32_t IFace_GetFontHeight(int type);
ResHandle IFace_GetPopupPalette(void);
int IFace_GetKeyboardMode(void);
void IFace_SetKeyboardMode(int on);
// The volume record: master, effects, taunts, cut-scene, music (each 0..127).
const int32_t* IFace_GetVolumes(void);
void IFace_SetVolumes(const int32_t* record);
// Applies a volume record (null: the module's own) to the shell, the sound groups, the stream
// and the music.
void IFace_ApplyVolumes(const int32_t* record);
// The shared colour translation tables of the dialog controls ('C' onto the highlight ramp,
// 'D' onto the normal ramp); callers overwrite entries 0 and 255 before drawing.
uint8_t* IFace_GetTextTable(char which);
// The four font handles and line heights that driver screens use (slots 15 and 16).
const uintptr_t* IFace_GetFontHandles(void);
const int32_t* IFace_GetFontLineHeights(void);
// The settings dialogs.
intptr_t IFace_ControlsDlgProc(struct DialogState* dialog, int message, intptr_t a, intptr_t b);
intptr_t IFace_VolumesDlgProc(struct DialogState* dialog, int message, intptr_t a, intptr_t b);
intptr_t IFace_GameOptionsDlgProc(struct DialogState* dialog, int message, intptr_t a, intptr_t b);
int IFace_RunControlsDialog(void);
const char* IFace_GetTaunt(int n);
const int32_t* IFace_GetStartOptions(void);
void IFace_SetStartOption(int index, int on);
int32_t IFace_GetSavedGameCount(void);
// "Saved Game Count" as stored: at least 9, a multiple of 9.
int32_t IFace_RoundSavedGameCount(int32_t count);
// "Start Options" into the seven flags (flag 0 always clear).
void IFace_ParseStartOptions(const char* text, int32_t flags[7]);

// The main menu (ifmenu.cpp).
extern MenuScreen iface_mainScreen;
extern MenuScreen iface_difficultyScreen;
extern MenuScreen iface_recipeScreen;
extern const MenuNode iface_mainNode;
extern const MenuNode iface_controlsNode;
extern const MenuNode iface_hostRecipeNode;
void iface_ResetMainMenu(void); // the recipe name emptied, at each main-menu run
const char* iface_GetRecipeName(void);
int32_t iface_RunFileMenu(const MenuScreen* templ, char** names);
char** iface_BuildFileMenu(const char* pattern);
void iface_FreeFileMenu(char** names);

// The character pick screen (ifpick.cpp), run one frame at a time by the shell: Begin, Run
// while it gives non-zero, End gives the chosen character (0..5) or -1 when none was chosen.
void* IFace_BeginCharacterPick(void);
int IFace_RunCharacterPick(void* pick);
int iface_CharacterPickFrame(void* pick);
int IFace_EndCharacterPick(void* pick);

// Popups (ifpopup.cpp): the chosen item (0 the first after the title) or -1 after Esc; a
// popup asked for while another is open is refused with -1.
int IFace_PopupMenu(const char* const* list);
int IFace_QuitPopup(void);
int IFace_PausePopup(int skipPopup);
int IFace_GameMenuPopup(void);
void IFace_MessagePopup(const char* text);
int IFace_PopupOpen(void);
