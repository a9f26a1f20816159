// The IFace module: the menu layer. Picture screens whose hot spots are chosen with the mouse or
// the keyboard, chained into menu graphs (iface.cpp); the main menu's graph, screens and node
// functions (ifmenu.cpp); popup menus (ifpopup.cpp).
#pragma once
#include <cstdint>

#include "contracts/dialog_abi.h"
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

// What the menus need of the shell and of the network side, filled at the wiring point. The
// window's pump and the modal loops' background service are the shell state's plain calls
// (Shell_ProcessMessages, Shell_ModalService), the input pause the platform's.
struct IFaceLinks
{
    void (*GetMouse)(int* x, int* y, uint32_t* buttons); // game pixels, -1 outside
    void (*ResetGameSession)(void);
    void (*PauseGame)(void);
    void (*ResumeGame)(void);
    // Starting a game from the menu.
    int (*StartLocalGame)(const char* recipeFile, int32_t gameType); // 0 when set up
    // A key the menus do not use, with its modifier bits: the shell's debug keys (the
    // screenshot) work over the menus too.
    void (*OtherKey)(uint32_t event);
    // The view box applied (and stored) on the play screen; its count and scaling, the master
    // volume's store and the story's module mode are the shell's state (util/src/shellstate.h).
    void (*SetViewBox)(int32_t size);
    // The saved games (a slot's file path is the shell state's Main_MakeSlotName): the main
    // menu's load, which the shell restores.
    void (*RequestRestore)(const char* path);
    // The network game: a chat line sent and an in-game dialog opened on the shell's stack.
    void (*SendChat)(const char* text);
    DialogState* (*OpenDialog)(DialogProc dialogProc, DialogControl* controls);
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
const char* IFace_GetTaunt(int n); // 0..9
// Message 5124 and a space: what marks a player who is not in play.
const char* IFace_GetPlayerLabel(void);
void IFace_SetTaunt(int n, const char* text);
const int32_t* IFace_GetStartOptions(void);
void IFace_SetStartOption(int index, int on);
int32_t IFace_GetSavedGameCount(void);
// "Saved Game Count" as stored: at least 9, a multiple of 9.
int32_t IFace_RoundSavedGameCount(int32_t count);
// "Start Options" into the seven flags (flag 0 always clear).
void IFace_ParseStartOptions(const char* text, int32_t flags[7]);

// The multiplayer settings of the set-up dialogs (read from "Multiplayer" at start-up).
constexpr int IFACE_PASSWORD_BYTES = 40;
struct IFaceMultiplayer
{
    int32_t endAfterMinutes = 0, minutes = 0, endAfterKills = 0, kills = 0;
    int32_t minutesLimit = 0, killsLimit = 0; // the effective limits: 0 while switched off
    int32_t maxPlayers = 8;
    int32_t firstGameType = 0; // the recipe choice's first game type is chosen
    char sessionPassword[IFACE_PASSWORD_BYTES] = "";
    char joinPassword[IFACE_PASSWORD_BYTES] = "";
};
IFaceMultiplayer* IFace_GetMultiplayer(void);
// Game-type text k (0..5) as the lists show it: ')' or '~' first, then message 5060 + k.
const char* IFace_GetGameTypeText(int k);
char* iface_GameTypeEntry(int k);

// What the network starts and the multiplayer dialogs need of the router, the request server
// and the shell, filled at the wiring point. Unconnected, no session opens.
struct IFaceNetLinks
{
    int (*OpenSession)(int host, const char* sessionName); // 1 when open (joined)
    void (*SetJoinPassword)(const char* password);         // the password of the session to join
    // The host's request server: active, with the game's recipe file, class and flag word.
    int (*StartHostGame)(const char* recipeFile, int32_t gameClass, uint32_t flags);
    // The end-of-game limits (0: none) and the player limit (0: none).
    void (*SetLimits)(uint32_t kills, uint32_t minutes, uint32_t maxPlayers);
    void (*SetScenario)(int32_t scenario); // the current one becomes the previous
    void (*BeginLoadScreen)(int32_t steps);
    void (*EndLoadScreen)(void); // its steps are Shell_UpdateLoadScreen's
    // A recipe resource's MODES word (-1 when it does not load) and its name text.
    int32_t (*RecipeInfo)(const char* resource, char* title, uint32_t size);
};
IFaceNetLinks* IFace_GetNetLinks(void);
// The user's Multiplayer\Character setting into the shell's character (1-6; 2 when the setting
// holds no such number), written back.
void IFace_ReadCharacter(void);

// The network starts of the command line and the lobby, and the session description.
constexpr const char* IFACE_VERSION_TAG = "(1.1) ";
int IFace_HostGame(const char* playerName);
int IFace_JoinGame(const char* hostAddress, const char* playerName);
int IFace_StartFromLobby(void);
// The host tells the driver the session's new description (players, recipe, game type).
void IFace_PostSessionDescription(void);
// Builds the description: the class byte, the text and its NUL; the length, or 0 when it
// does not fit. A class outside 1..6 names no game type.
uint32_t IFace_BuildSessionDescription(char* out, uint32_t size, int32_t gameClass);
// The text a received description shows (behind its class byte), always terminated within
// `size`; 0 when the bytes hold no description.
int IFace_ReadSessionDescription(const void* bytes, uint32_t length, int32_t* gameClass, char* text,
                                 uint32_t size);
const char* IFace_GetDriverName(void);
const char* IFace_GetChosenSession(void);

// The multiplayer set-up dialogs and their tables (picture names with each table).
intptr_t IFace_NetDriverDlgProc(struct DialogState* dialog, int message, intptr_t a, intptr_t b);
intptr_t IFace_RecipeDlgProc(struct DialogState* dialog, int message, intptr_t a, intptr_t b);
intptr_t IFace_MultiplayerOptionsDlgProc(struct DialogState* dialog, int message, intptr_t a,
                                         intptr_t b);
intptr_t IFace_SessionsDlgProc(struct DialogState* dialog, int message, intptr_t a, intptr_t b);
extern DialogControl iface_netDriverTable[]; // "mcd216.PCX"
extern DialogControl iface_recipeTable[];    // "SMD216.PCX"
extern DialogControl iface_mpOptionsTable[]; // "MOD216.PCX"
extern DialogControl iface_sessionsTable[];  // "JMD216.PCX"
int IFace_RunNetDriverDialog(void);
int IFace_RunRecipeDialog(void);
int IFace_RunMultiplayerOptionsDialog(void);
int IFace_RunSessionsDialog(void);
// The in-game dialogs: the chat line (taunt 0 for a chat message, 1..10 to edit that taunt)
// and the player setup.
intptr_t IFace_TauntDlgProc(struct DialogState* dialog, int message, intptr_t a, intptr_t b);
intptr_t IFace_PlayerSetupDlgProc(struct DialogState* dialog, int message, intptr_t a, intptr_t b);
DialogControl* IFace_GetChatLineTable(void);
DialogControl* IFace_GetPlayerSetupTable(void);
void IFace_SetChatTaunt(int n);
// The player setup's team-game choice: buttons 1000, 6 and 7, else 1001 and 5.
int IFace_IsTeamGame(int32_t gameClass);

// The main menu (ifmenu.cpp).
extern MenuScreen iface_mainScreen;
extern MenuScreen iface_difficultyScreen;
extern MenuScreen iface_recipeScreen;
extern const MenuNode iface_mainNode;
extern const MenuNode iface_controlsNode;
extern const MenuNode iface_hostRecipeNode;
void iface_ResetMainMenu(void); // the recipe name emptied, at each main-menu run
const char* iface_GetRecipeName(void);
void iface_SetRecipeName(const char* name);
void iface_SetConnectAddress(const char* address); // null outside the command-line host start
void iface_MarkJoinedRecipe(void);                 // the recipe name's first character becomes '!'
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

// The save and load screens (ifsave.cpp). Slot files "%sSAVE%03u.DSG" begin with "DUSB", 1, 2,
// a 15-byte description and the picture's width and height, then its pixels (index - 158).
constexpr int IFACE_SAVE_SLOTS = 9;
constexpr int IFACE_SAVE_FIELD = 15; // the description in the file
constexpr int IFACE_SAVE_TEXT = 14;  // characters the player may type
constexpr int32_t IFACE_THUMB_WIDTH = 276, IFACE_THUMB_HEIGHT = 208;
constexpr uint8_t IFACE_THUMB_FIRST = 158, IFACE_THUMB_LAST = 206; // the greys of the picture
constexpr size_t IFACE_SLOT_HEAD = 35;
struct IFaceSlotHead
{
    char description[IFACE_SAVE_FIELD + 1]; // upper case, ended at a control character
    int32_t width, height;
    bool listed;      // "DUSB", version 1, kind 2
    bool pictureFits; // 276 x 208
};
// The head's first `size` bytes (at most IFACE_SLOT_HEAD are read): false for a foreign file.
bool iface_ParseSlotHead(const uint8_t* bytes, size_t size, IFaceSlotHead* head);
// The slot row under a screen point, or -1 (beside the rows, above the first, below the last).
int iface_SlotRowAt(int32_t x, int32_t y);
// `szGameMenu`: `count` description buffers (empty for a missing or foreign slot) and a null.
char** iface_BuildGameMenu(int count);
void iface_FreeGameMenu(char** list);
// A slot's stored picture (276 x 208) in the screen's greys (158..206); cleared to 0 when the
// file is missing, foreign, cut short or holds a picture of another size.
void iface_LoadSlotPicture(int slot, GraphBitmap* picture);
// The grey level 0..31 of a 16-bit pixel for the slot picture: its first three channels (shift
// and width mask in pairs, as Display3D_GetColorMasks gives them) in 5 bits, weighted.
uint32_t iface_GreyLevel(uint32_t pixel, const uint32_t masks[6]);
// The path of the slot file to write (the description and the picture, values 0..48, handed
// out; the caller frees the picture), or null. Runs over the in-game menu's backdrop.
const char* IFace_SaveGameMenu(const char** description, GraphBitmap* picture);
const char* IFace_LoadGameMenu(void);

// The level summary and the multiplayer results (ifsummary.cpp). The summary's figures: level
// counters 12, 2 and 4, the bonus (counter 14, set by the outcome), the level's rating and the
// game totals' rating; outcomes 1 and 2 add the level into the totals.
void IFace_LevelSummary(uint32_t showdown, uint32_t outcome);
void IFace_MultiplayerResults(void);
void iface_SummaryFigures(uint32_t outcome, int32_t figures[6]);
void iface_SummaryPictures(uint32_t showdown, uint32_t outcome, char* first, char* second,
                           size_t size);
// The promotion the game totals' rating earns (the badge level raised and its item given): its
// picture, or null.
const char* iface_Promote(void);
// The count's first step for a value (1, 10, 100 ... 1000000).
int32_t iface_CountUpStep(int32_t value);
// The figures a count shows before its final value (at most `room`): their number.
int iface_CountUpSequence(int32_t value, int32_t* out, int room);
int iface_CountUp(void* context, GraphBitmap* background, int32_t x, int32_t y, int32_t width,
                  int32_t height, int32_t value, int skip);
struct IFaceResultRow
{
    char name[64];
    char value[32];
    int colour; // 0 plain, 1 red, 2 blue
};
// The ranked players (at most `room`) as the results screen shows them, and the team scores.
int iface_ResultRows(IFaceResultRow* rows, int room, int16_t teamScores[2]);

// The player-setup dialog's content and the taunts (ifsetup.cpp).
void* IFace_OpenPlayerSetupDialog(void);
void IFace_SetPlayerCharacterText(void* dialog);
void IFace_FillPlayerList(void* dialog);
void IFace_AddPlayerListLine(void* dialog, const char* text);
// The open player-setup dialog, null while none is open (the network dispatcher adds the lines
// it shows to it); its procedure forgets it when it is destroyed.
void* IFace_GetPlayerSetupDialog(void);
void iface_ForgetPlayerSetupDialog(void* dialog);
// n >= 0: the chat line (0 a chat message, 1..10 that taunt edited); -1..-10 sends taunt 1..10.
void IFace_Taunt(int n);
int IFace_GetTauntNumber(void); // the chat line's n
// A player's line: team letter, score, the out-of-play mark, name and character letter.
void iface_PlayerLine(uint32_t client, char* line, size_t size);
int32_t iface_CharacterMessage(int32_t character); // the name's message, characters 0..6
// The in-game multiplayer dialogs: the player setup and the chat line, their procedures and
// control tables.
intptr_t IFace_PlayerSetupDlgProc(DialogState* dialog, int message, intptr_t a, intptr_t b);
intptr_t IFace_TauntDlgProc(DialogState* dialog, int message, intptr_t a, intptr_t b);
