// The main menu: its graph, its three picture screens, the node functions, the paged file menu
// and the builder of its name list.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/src/platform_box.h"
#include "util/src/shellstate.h"
#include "util/src/fileutil.h"
#include "util/src/network.h"
#include "util/src/res.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"

namespace
{
// Caps the names iface_BuildFileMenu collects. The pointer array is allocated with one entry more,
// so the list still ends with a null pointer when all 100 places are taken.
constexpr int IFACE_FILE_NAMES = 100;

// The state that carries a local start from node to node. ifm_ChooseRecipes sets pattern,
// extension and game type, iface_RecipeFileNode lists by the pattern and stores the chosen name,
// and iface_StartLocalNode joins name and extension. The name is kept bare, so "maze" with ".rcs"
// gives "maze.rcs".
char ifm_recipeName[512] = "";
char ifm_recipePattern[16] = "*.rcs";
char ifm_recipeExtension[8] = ".rcs";
int32_t ifm_gameType = 1;
char* ifm_titleText = nullptr; // "~" and the window title, made on the main screen's first run
const char* ifm_connectAddress = nullptr; // only while the command-line host start runs
} // namespace

// The main screen; hot spot 7 gets the window title on first use.
MenuHotSpot ifm_mainHotSpots[] = {
    {"&6000", 4, 147, 394, 247, 2, 1},   {"&6001", 8, 218, 398, 328, 2, 1},
    {"&6002", 5, 301, 395, 401, 2, 1},   {"&6003", 10, 408, 115, 446, 1, 1},
    {"&6004", 135, 408, 290, 446, 1, 1}, {"&6005", 310, 408, 390, 446, 1, 1},
    {"~&6006", 6, 21, 386, 121, 0, 1},   {"~", 0, 460, 320, 480, 3, 1},
    {nullptr, 0, 0, 0, 0, 0, 0}};
// The first three entries match kDifficulty by position and the fourth is the way back, because
// iface_DifficultyNode reads the screen's result as an index into this table.
MenuHotSpot ifm_difficultyHotSpots[] = {
    {"&6010", 355, 155, 475, 240, 2, 1}, {"&6011", 322, 252, 512, 305, 2, 1},
    {"&6012", 310, 311, 545, 406, 2, 1}, {"&6013", 466, 405, 636, 480, 1, 1},
    {"~&6014", 240, 31, 610, 111, 0, 1}, {nullptr, 0, 0, 0, 0, 0, 0}};
// The name slots must stay first: iface_RunFileMenu takes a hot spot's index as the index of the
// name on the page. Six plain slots and two name-or-blank slots hold eight names; the "more" slot
// overlaps the last two rows, which are therefore blanked when the list is paged.
MenuHotSpot ifm_recipeHotSpots[] = {
    {IFace_Slot(IFACE_SLOT_NAME), 246, 165, 640, 200, 1, 1},
    {IFace_Slot(IFACE_SLOT_NAME), 246, 200, 640, 235, 1, 1},
    {IFace_Slot(IFACE_SLOT_NAME), 246, 235, 640, 270, 1, 1},
    {IFace_Slot(IFACE_SLOT_NAME), 246, 270, 640, 305, 1, 1},
    {IFace_Slot(IFACE_SLOT_NAME), 246, 305, 640, 340, 1, 1},
    {IFace_Slot(IFACE_SLOT_NAME), 246, 340, 640, 375, 1, 1},
    {IFace_Slot(IFACE_SLOT_NAME_OR_BLANK), 246, 375, 640, 410, 1, 1},
    {IFace_Slot(IFACE_SLOT_NAME_OR_BLANK), 246, 410, 640, 445, 1, 1},
    {IFace_Slot(IFACE_SLOT_MORE), 246, 383, 640, 463, 2, 1},
    {"~&6020", 366, 41, 506, 121, 0, 1},
    {nullptr, 0, 0, 0, 0, 0, 0}};

namespace
{
int32_t iface_MainMenuPictureMissing(void)
{
    char text[256] = "";
    Info_GetText(5900, text, sizeof(text));
    Platform_FatalExit("%s", text);
}
} // namespace

MenuScreen iface_mainScreen{0, iface_MainMenuPictureMissing, "NMM.PCX", ifm_mainHotSpots};
MenuScreen iface_difficultyScreen{0, nullptr, "MD220c.PCX", ifm_difficultyHotSpots};
MenuScreen iface_recipeScreen{0, nullptr, "MC220.PCX", ifm_recipeHotSpots};

namespace
{
int32_t iface_MainScreenNode(void)
{
    // The flag bit is brought in line with the setting each time the main screen is entered.
    // iface_HostRecipeNode clears the same bit again before a game is hosted.
    if (IFace_GetInvincibility())
        PlayerOptionFlags |= 0x4;
    else
        PlayerOptionFlags &= ~0x4u;
    if (!ifm_titleText)
    {
        const char* title = VersionText;
        // Two bytes more than the title: the leading "~" and the closing NUL, so a title of 10
        // characters takes 12 bytes. The buffer is kept for good, since hot spot 7 goes on
        // pointing at it.
        const size_t n = strlen(title) + 2;
        ifm_titleText = static_cast<char*>(malloc(n));
        if (!ifm_titleText) iface_Services()->Fatal("mhsMain[7].szName", __FILE__, __LINE__);
        snprintf(ifm_titleText, n, "~%s", title);
        ifm_mainHotSpots[7].szName = ifm_titleText;
    }
    // The main-screen mark is set just for the time the screen runs and is taken back whatever the
    // player chose.
    iface_SetMainScreen(1);
    const int32_t result = iface_RunScreen(&iface_mainScreen);
    iface_SetMainScreen(0);
    return result;
}

void ifm_ChooseRecipes(int32_t gameType, const char* extension)
{
    ifm_gameType = gameType;
    snprintf(ifm_recipePattern, sizeof(ifm_recipePattern), "*%s", extension);
    snprintf(ifm_recipeExtension, sizeof(ifm_recipeExtension), "%s", extension);
}

int32_t iface_RcsRecipesNode(void)
{
    ifm_ChooseRecipes(1, ".rcs");
    return -2;
}

int32_t iface_RcaRecipesNode(void)
{
    ifm_ChooseRecipes(2, ".rca");
    return -2;
}

int32_t iface_DifficultyNode(void)
{
    const int32_t r = iface_RunScreen(&iface_difficultyScreen);
    // Hot spot 3 and a cancelled screen both go back. Results 0 to 2 index kDifficulty, so hot
    // spot 1 stores 0x200000; another result would leave Difficulty as it was.
    if (r == -1 || r == 3) return -1;
    static const uint32_t kDifficulty[3] = {0x100000, 0x200000, 0x800000};
    if (r >= 0 && r < 3) Difficulty = kDifficulty[r];
    return 0;
}

int32_t iface_RecipeFileNode(void)
{
    char** names = iface_BuildFileMenu(ifm_recipePattern);
    // The result is an index into names, so the name is copied out before the list is freed. A
    // cancel also empties the stored name, so that no earlier choice stays behind.
    const int32_t chosen = iface_RunFileMenu(&iface_recipeScreen, names);
    int32_t result = -1;
    if (chosen >= 0)
    {
        snprintf(ifm_recipeName, sizeof(ifm_recipeName), "%s", names[chosen]);
        result = 0;
    }
    else
        ifm_recipeName[0] = 0;
    iface_FreeFileMenu(names);
    return result;
}

int32_t iface_StartLocalNode(void)
{
    char file[600];
    snprintf(file, sizeof(file), "%s%s", ifm_recipeName, ifm_recipeExtension);
    IFaceLinks* L = IFace_GetLinks();
    if (L->StartLocalGame(file, ifm_gameType) != 0) return -1;
    IFace_SetStartOption(2, 1);
    return 0;
}

// A chosen saved game leaves the menu for the shell's restore.
int32_t iface_LoadGameNode(void)
{
    const char* name = IFace_LoadGameMenu();
    IFaceLinks* L = IFace_GetLinks();
    if (!name || !L->RequestRestore) return -1;
    IFace_SetStartOption(2, 1);
    L->RequestRestore(name);
    return -3;
}

// The controls dialog ends with -1 on accept and cancel alike, so the walk goes back.
int32_t iface_ControlsNode(void)
{
    return IFace_RunControlsDialog();
}

int32_t iface_MultiplayerNode(void)
{
    // The game class is cleared here and set again by the recipe dialog when a host accepts. The
    // driver dialog's result, 0 for hosting and 1 for joining, matches the order of this node's
    // children; -1 means back.
    GameClass = 0;
    IFace_ReadCharacter();
    return IFace_RunNetDriverDialog();
}

int32_t iface_HostRecipeNode(void)
{
    char** names = iface_BuildFileMenu("*.RCM");
    // Looks for recipes before the dialog is opened, because a host without a recipe could choose
    // nothing there. An empty list shows a popup and goes back.
    const bool none = !names || !names[0];
    iface_FreeFileMenu(names);
    if (none)
    {
        iface_Services()->LogStatus("IFace: no multiplayer recipes\n");
        const char* const list[] = {"&6090", "&6091", nullptr};
        IFace_PopupMenu(list);
        return -1;
    }
    IFace_GetLinks()->ResetGameSession();
    PlayerOptionFlags &= ~0x4u;
    return IFace_RunRecipeDialog() != 0 ? 0 : -1;
}

// The driver named by a command-line start, or the one the driver dialog selected.
int ifm_StartDriver()
{
    return Network_StartDriver(ifm_connectAddress ? IFace_GetDriverName() : nullptr);
}

int32_t iface_OpenHostSessionNode(void)
{
    IFaceNetLinks* N = IFace_GetNetLinks();
    if (ifm_StartDriver() != 0) return -3;
    // The password typed in the set-up dialogs guards the session unless the command line
    // gave one.
    if (!CommandLineFlags[MAIN_OPT_PASSWORD])
        snprintf(ServerPassword, sizeof(ServerPassword), "%s",
                 IFace_GetMultiplayer()->sessionPassword);
    char name[NETWORK_NAME_BYTES + 2];
    // The first character marks a session with a password: the game name "Arena" becomes "*Arena"
    // with one and " Arena" without. The sessions dialog reads this mark to decide whether to show
    // its password field, so ServerPassword must be settled before this line.
    snprintf(name, sizeof(name), "%c%s", ServerPassword[0] ? '*' : ' ', NetworkGameName);
    if (ifm_connectAddress)
    {
        char address[64];
        snprintf(address, sizeof(address), "%s", ifm_connectAddress);
        Network_SetConnectAddress(address, name);
    }
    // Hosting accepts just the result 1. The driver is already running at this point, so a failure
    // has to stop it before the node returns.
    if (N->OpenSession(1, name) != 1)
    {
        iface_Services()->LogError("IFace: the session could not be opened\n");
        Network_StopDriver();
        return -3;
    }
    iface_Services()->LogStatus("IFace: session \"%s\" open\n", name);
    IFace_PostSessionDescription();
    return 0;
}

int32_t iface_StartHostNode(void)
{
    IFaceNetLinks* N = IFace_GetNetLinks();
    const IFaceMultiplayer* mp = IFace_GetMultiplayer();
    N->SetLimits(uint32_t(mp->killsLimit), uint32_t(mp->minutesLimit), uint32_t(mp->maxPlayers));
    char file[600];
    snprintf(file, sizeof(file), "%s.RCM", ifm_recipeName);
    const uint32_t teams =
        uint32_t(GameClass) < MAIN_GAME_CLASSES ? GameClassFlags[GameClass] & 3u : 0u;
    // The top bit is passed when option bit 0 is on or when the game class has neither of its two
    // low flag bits. Option bit 0 comes from start option 1 in the multiplayer options dialog. A
    // class outside the table counts as having no flags.
    const uint32_t flags = (GameOptions & 1u) || teams == 0 ? 0x80000000u : 0u;
    if (N->StartHostGame(file, GameClass, flags) != 0) return -3;
    N->SetScenario(3);
    return 0;
}

int32_t iface_JoinSessionNode(void)
{
    IFaceNetLinks* N = IFace_GetNetLinks();
    IFace_GetLinks()->ResetGameSession();
    if (ifm_StartDriver() != 0) return -1;
    if (IFace_RunSessionsDialog() == 0)
    {
        Network_StopDriver();
        return -1;
    }
    // The password is handed over before the session is opened, as opening is the step that uses
    // it. The load screen also starts first, so a refusal has to end it as well as stop the
    // driver; after a successful join it stays up.
    N->SetJoinPassword(IFace_GetMultiplayer()->joinPassword);
    N->BeginLoadScreen(100);
    Shell_UpdateLoadScreen(905, 0, 1, 0);
    if (N->OpenSession(0, IFace_GetChosenSession()) == 0)
    {
        iface_Services()->LogStatus("IFace: the join was refused\n");
        N->EndLoadScreen();
        Network_StopDriver();
        return -1;
    }
    iface_Services()->LogStatus("IFace: joined\n");
    Shell_UpdateLoadScreen(908, 0, 1, 0);
    iface_MarkJoinedRecipe();
    return 0;
}

int32_t iface_StartJoinNode(void)
{
    GameType = 4; // a client of the host's game
    IFace_GetNetLinks()->SetScenario(3);
    return 0;
}

} // namespace

// clang-format off
const MenuNode iface_startLocalNode{iface_StartLocalNode, {IFACE_END}};
// The graph is written from its leaves upwards, since a node must be declared before a parent can
// take its address.
const MenuNode iface_recipeFileNode{iface_RecipeFileNode, {{&iface_startLocalNode, false}}};
const MenuNode iface_difficultyANode{iface_DifficultyNode, {{&iface_recipeFileNode, false}}};
const MenuNode iface_difficultyBNode{iface_DifficultyNode, {{&iface_recipeFileNode, false}}};
const MenuNode iface_recipesNode{iface_RcsRecipesNode, {{&iface_difficultyANode, false}}};
const MenuNode iface_altRecipesNode{iface_RcaRecipesNode, {{&iface_difficultyBNode, false}}};
const MenuNode iface_loadNode{iface_LoadGameNode, {IFACE_END}};
const MenuNode iface_controlsNode{iface_ControlsNode, {IFACE_END}};
const MenuNode iface_quitNode{IFace_QuitPopup, {IFACE_END}};
const MenuNode iface_startHostNode{iface_StartHostNode, {IFACE_END}};
const MenuNode iface_openHostNode{iface_OpenHostSessionNode, {{&iface_startHostNode, false}}};
const MenuNode iface_hostRecipeNode{iface_HostRecipeNode, {{&iface_openHostNode, false}}};
const MenuNode iface_startJoinNode{iface_StartJoinNode, {IFACE_END}};
const MenuNode iface_joinNode{iface_JoinSessionNode, {{&iface_startJoinNode, false}}};
// Child 0 hosts and child 1 joins, in step with the 0 and 1 that net_DriverCommand gives as the
// driver dialog's result.
const MenuNode iface_multiplayerNode{iface_MultiplayerNode,
                                     {{&iface_hostRecipeNode, false}, {&iface_joinNode, false}}};
// The six children stand in the order of the main screen's first six hot spots, whose index
// iface_MainScreenNode returns. A change to one list needs the same change in the other.
const MenuNode iface_mainNode{iface_MainScreenNode,
                              {{&iface_recipesNode, false}, {&iface_multiplayerNode, false},
                               {&iface_altRecipesNode, false}, {&iface_loadNode, false},
                               {&iface_controlsNode, false}, {&iface_quitNode, false}}};
// clang-format on

void iface_ResetMainMenu(void)
{
    ifm_recipeName[0] = 0;
}

const char* iface_GetRecipeName(void)
{
    return ifm_recipeName;
}

void iface_SetRecipeName(const char* name)
{
    snprintf(ifm_recipeName, sizeof(ifm_recipeName), "%s", name ? name : "");
}

void iface_SetConnectAddress(const char* address)
{
    // Keeps the pointer and not a copy, so the string must live until the address is set back to
    // null. IFace_HostGame passes a literal and clears it as soon as the host menu returns.
    ifm_connectAddress = address;
}

void iface_MarkJoinedRecipe(void)
{
    // Changes the first character and leaves the rest, so "maze" becomes "!aze". What follows the
    // mark has no meaning.
    ifm_recipeName[0] = '!';
}

int32_t iface_RunFileMenu(const MenuScreen* templ, char** names)
{
    int n = 0;
    while (names && names[n]) ++n;
    // An empty or null list counts as a cancel, and a single name is chosen without showing the
    // screen.
    if (n == 0) return -1;
    if (n == 1) return 0;
    int entries = 0, slots = 0, items = 0;
    while (templ->hotSpots[entries].szName) ++entries;
    for (int i = 0; i < entries; ++i)
    {
        const uintptr_t v = reinterpret_cast<uintptr_t>(templ->hotSpots[i].szName);
        if (v == IFACE_SLOT_NAME || v == IFACE_SLOT_NAME_OR_BLANK) ++slots;
        if (v == IFACE_SLOT_NAME) ++items;
    }
    auto* spots = static_cast<MenuHotSpot*>(calloc(size_t(entries + 1), sizeof(MenuHotSpot)));
    if (!spots) iface_Services()->Fatal("mhs", __FILE__, __LINE__);
    MenuScreen copy{templ->current, templ->fallback, templ->picture, spots};
    // Copies the template's hot spots, end entry included, and puts real texts in place of the
    // slot markers, starting at name number start. Name slots past the end of the list get "~".
    // The template keeps its markers, which are needed again for the next page and for recognising
    // the "more" slot.
    auto fill = [&](int start, bool paging)
    {
        int next = start;
        for (int i = 0; i <= entries; ++i)
        {
            spots[i] = templ->hotSpots[i];
            if (i == entries) break;
            const uintptr_t v = reinterpret_cast<uintptr_t>(templ->hotSpots[i].szName);
            if (v == IFACE_SLOT_NAME || (v == IFACE_SLOT_NAME_OR_BLANK && !paging))
                spots[i].szName = next < n ? names[next++] : "~";
            else if (v == IFACE_SLOT_NAME_OR_BLANK)
                spots[i].szName = "~";
            else if (v == IFACE_SLOT_MORE)
                spots[i].szName = paging ? "&6080" : "~";
        }
    };
    int32_t result = -1;
    if (slots >= n)
    {
        fill(0, false);
        result = iface_RunScreen(&copy);
    }
    else
        for (int page = 0;;)
        {
            fill(page, true);
            const int32_t r = iface_RunScreen(&copy);
            // The markers are looked up in the template, as the copy holds texts by now. With 9
            // names and 6 plain slots the first page shows 0 to 5, "more" moves to 6 to 8, and
            // another "more" gives 12, which is past the end and wraps to 0. Choosing row 2 on the
            // second page returns 2 + 6 = 8.
            if (r >= 0 && reinterpret_cast<uintptr_t>(templ->hotSpots[r].szName) == IFACE_SLOT_MORE)
            {
                page += items;
                if (page >= n) page = 0;
                continue;
            }
            result = r < 0 ? -1 : r + page;
            break;
        }
    free(spots);
    return result;
}

char** iface_BuildFileMenu(const char* pattern)
{
    // The zeroed array ends itself at whatever name is stored last. The caller owns the result and
    // gives it back through iface_FreeFileMenu.
    auto** names = static_cast<char**>(calloc(IFACE_FILE_NAMES + 1, sizeof(char*)));
    if (!names) iface_Services()->Fatal("szFileMenu", __FILE__, __LINE__);
    while (*pattern == '*' || *pattern == '.') ++pattern;
    // The search takes the bare extension, so "*.rcs" has been cut to "rcs" by the loop above.
    ResFindWalk* walk = Res_FindOpen(3, pattern);
    int n = 0;
    FindRecord found{};
    while (walk && n < IFACE_FILE_NAMES && Res_FindNext(walk, &found))
    {
        names[n] = strdup(found.name);
        if (!names[n]) iface_Services()->Fatal("szFileMenu[p]", __FILE__, __LINE__);
        // Cuts at the last dot, so "a.b.rcs" is listed as "a.b". Callers add the extension again
        // when they need the file.
        if (char* dot = strrchr(names[n], '.')) *dot = 0;
        ++n;
    }
    if (walk) Res_FindClose(walk);
    // Each gap's pass is repeated until it exchanges nothing: one pass alone leaves some
    // orders unsorted.
    for (int gap = n / 2; gap >= 1; --gap)
        for (bool exchanged = true; exchanged;)
        {
            exchanged = false;
            for (int j = 0; j + gap < n; ++j)
                if (strcasecmp(names[j], names[j + gap]) > 0)
                {
                    char* t = names[j];
                    names[j] = names[j + gap];
                    names[j + gap] = t;
                    exchanged = true;
                }
        }
    return names;
}

void iface_FreeFileMenu(char** names)
{
    // Uses free because the list comes from calloc and strdup. Lists made with the services'
    // allocator, such as those of net_Strdup, must not be passed here.
    if (!names) return;
    for (int i = 0; names[i]; ++i) free(names[i]);
    free(names);
}
