// The network side of the front end: the starts of the command line and of a lobby, the session
// description a host publishes, the four set-up dialogs that lead into a network game (network
// driver, recipe choice, multiplayer options, sessions) and the two dialogs inside one (the chat
// line and the player setup).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/src/platform_box.h"
#include "platform/src/platform_settings.h"
#include "util/src/config.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/network.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/ifdialog.h"
#include "win/src/frontend/info.h"
#include "win/src/frontend/screen.h"

namespace
{
constexpr uint32_t WHITE = 0xFFFFFF, BLACK = 0;
constexpr intptr_t STYLE_RIGHT_CENTRED = 0x40000002; // right-aligned, centred vertically
constexpr intptr_t STYLE_CENTRED = 0x40000000;       // left-aligned, centred vertically
constexpr intptr_t STYLE_LEFT_TOP = 0;               // left-aligned, from the top
// SessionsData has one pointer more than this for the null that ends the list.
constexpr int SESSION_NAMES = 29;
// A search that finds no game yet is made again, so that a game opened while the player waits
// appears by itself; each search takes the driver's own search time.
constexpr int SESSION_SEARCHES = 5;
constexpr uint32_t SESSION_LIST_BYTES = 1024;
constexpr uint32_t DESCRIPTION_BYTES = 1024;

int32_t net_NoRecipe(const char*, char* title, uint32_t size)
{
    if (title && size) title[0] = 0;
    return -1;
}
int net_NoOpen(int, const char*)
{
    return 0;
}
void net_NoText(const char*) {}
int net_NoHost(const char*, int32_t, uint32_t)
{
    return 1;
}
void net_NoLimits(uint32_t, uint32_t, uint32_t) {}
void net_NoScenario(int32_t) {}
void net_Nothing(void) {}
void net_NoSteps(int32_t) {}
// The links are called without a null test, so each entry must always hold a function. These
// defaults make that true until real ones are stored through IFace_GetNetLinks.
IFaceNetLinks net_links{.OpenSession = net_NoOpen,
                        .SetJoinPassword = net_NoText,
                        .StartHostGame = net_NoHost,
                        .SetLimits = net_NoLimits,
                        .SetScenario = net_NoScenario,
                        .BeginLoadScreen = net_NoSteps,
                        .EndLoadScreen = net_Nothing,
                        .RecipeInfo = net_NoRecipe};

// The chosen driver's name and the connect address of the command-line host start.
const char* net_driverName = "";
char net_sessionName[128] = ""; // the session to join (the sessions dialog's choice)
char net_recipeTitle[128] = ""; // the recipe the host chose, for its description
int net_chatTaunt = 0;          // the chat line's taunt (0: a chat message)
char net_chatBuffer[80] = "";   // the chat line's text
char net_setupChat[80] = "";    // the player setup's chat field
char net_hostAddress[84] = "";  // the player setup's host address line

// The configured driver name wins; the fixed name serves when none is set.
const char* net_Driver()
{
    return NetDriverName[0] ? NetDriverName : "ZAVDP3.DLL";
}

// What the network screens did, for the log (never a password).
#define net_Log(...) iface_Services()->LogStatus(__VA_ARGS__)

// The registry calls take the user as an integer, so the address of the name is passed in that
// form.
uintptr_t net_User()
{
    return reinterpret_cast<uintptr_t>(UserName);
}

// ---- dialog helpers ------------------------------------------------------------------------

DialogItem* net_Item(DialogState* st, int id)
{
    // A control table ends with an entry of type 0. The result is null for an unknown id, and also
    // for a control whose item has not been made, so callers test it.
    for (DialogControl* c = st->controls; c->type; ++c)
        if (c->id == id) return c->item;
    return nullptr;
}

// A text's scheme, or a button's value, stays as it is.
void net_Text(DialogState* st, int id, const char* text)
{
    const DialogItem* item = net_Item(st, id);
    const bool button = item && (item->type == DIALOG_BUTTON || item->type == DIALOG_TOGGLE);
    // Setting a button's text also sets its value. The current value is read first and sent back
    // with the text, so that relabelling a switch does not flip it. Other controls get -1.
    const intptr_t keep = button ? IFDialog_SendMessage(st, id, DialogMsg_GetValue, 0, 0) : -1;
    IFDialog_SendMessage(st, id, DialogMsg_SetValue, reinterpret_cast<intptr_t>(text), keep);
}

void net_Style(DialogState* st, int id, intptr_t colour, intptr_t flags = -1)
{
    IFDialog_SendMessage(st, id, DialogMsg_SetStyle, colour, flags);
}

void net_Show(DialogState* st, int id, bool shown)
{
    // State 0 hides a control and 1 shows it. net_Grey writes the same field, so the later call
    // wins: showing a greyed control makes it active again.
    if (DialogItem* item = net_Item(st, id)) item->state = shown ? 1 : 0;
}

void net_Grey(DialogState* st, int id, bool greyed)
{
    if (DialogItem* item = net_Item(st, id)) item->state = greyed ? 2 : 1;
}

// Fonts: the title's, and "sf3.fnx" for the ids listed, "f24.fnx" for the rest; `keep` ids keep
// the engine's default.
void net_Fonts(DialogState* st, std::initializer_list<int> sf3, std::initializer_list<int> keep)
{
    const intptr_t title = reinterpret_cast<intptr_t>(IFace_GetFont(0));
    const intptr_t small = reinterpret_cast<intptr_t>(IFace_GetFont(1));
    const intptr_t other = reinterpret_cast<intptr_t>(IFace_GetFont(4));
    for (DialogControl* c = st->controls; c->type; ++c)
    {
        bool skip = false;
        for (int k : keep) skip |= k == c->id;
        if (skip) continue;
        // Id 0 takes the title font, but the sf3 list is looked at afterwards and overrides it.
        // Ids in keep were skipped before this point and get no font message at all.
        intptr_t font = c->id == 0 ? title : other;
        for (int s : sf3)
            if (s == c->id) font = small;
        IFDialog_SendMessage(st, c->id, DialogMsg_SetFont, font, 0);
    }
}

void net_End(DialogState* st, int32_t result)
{
    // Ending just clears the running flag and records the result. The handler that called this
    // carries on, and the dialog's data lives until the Destroy note, so callers return right
    // after it.
    st->running = 0;
    st->result = result;
}

// Tab from a control: the next entry of the table (wrapping at both ends) that takes the focus.
void net_Tab(DialogState* st, intptr_t id, intptr_t step)
{
    int count = 0, at = -1;
    for (DialogControl* c = st->controls; c->type; ++c, ++count)
        if (c->id == id) at = count;
    // A control that is not in the table moves nothing.
    if (at < 0 || count == 0) return;
    const int dir = step < 0 ? -1 : 1;
    for (int i = 1; i <= count; ++i)
    {
        // The second "+ count" makes a negative remainder positive: in a table of 4, stepping back
        // from 0 gives -1, then 3. Since i runs up to count, the last control asked is the one the
        // step started from, and the loop ends even if none takes the focus.
        const int k = ((at + dir * i) % count + count) % count;
        if (IFDialog_SendMessage(st, st->controls[k].id, DialogMsg_TakeFocus, 0, 0)) return;
    }
}

// The label's scheme follows the control's focus.
void net_FocusScheme(DialogState* st, const int (*pairs)[2], int n, intptr_t id, intptr_t on)
{
    // Each pair holds a control's id and then its label's id. The focus state is sent in the place
    // where net_Text sends the scheme to keep.
    for (int i = 0; i < n; ++i)
        if (pairs[i][0] == id) IFDialog_SendMessage(st, pairs[i][1], DialogMsg_SetValue, 0, on);
}

// The label turns white while the control has the focus, black otherwise.
void net_FocusWhite(DialogState* st, const int (*pairs)[2], int n, intptr_t id, intptr_t on,
                    intptr_t flags)
{
    for (int i = 0; i < n; ++i)
        if (pairs[i][0] == id) net_Style(st, pairs[i][1], on ? WHITE : BLACK, flags);
}

const char* net_FieldText(DialogState* st, int id)
{
    const char* text =
        reinterpret_cast<const char*>(IFDialog_SendMessage(st, id, DialogMsg_GetValue, 0, 0));
    return text ? text : "";
}

uint32_t net_FieldNumber(DialogState* st, int id)
{
    // An empty field or one that does not begin with a number reads as 0.
    return uint32_t(strtoul(net_FieldText(st, id), nullptr, 10));
}

void net_SetRegistry(const char* key, const char* value)
{
    Platform_SetRegValue(net_User(), "Multiplayer", key, value);
}

char* net_Strdup(const char* text, const char* what, int line)
{
    // The copy comes from the services' allocator and must go back to it, as net_FreeStrings does.
    // The name and line number are used for the fatal message when memory runs out.
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(iface_Services()->Alloc(uint32_t(n)));
    if (!copy) iface_Services()->Fatal(what, "win/src/iface", line);
    memcpy(copy, text, n);
    return copy;
}

void net_FreeStrings(char**& list)
{
    // The list is taken by reference and set to null at the end, so a second call does nothing.
    // The recipe dialog needs that: it frees its lists when a command ends it and again on the
    // Destroy note.
    if (!list) return;
    for (int i = 0; list[i]; ++i) iface_Services()->Free(list[i]);
    iface_Services()->Free(list);
    list = nullptr;
}

// ---- the network driver dialog -------------------------------------------------------------

struct DriverData
{
    // The two string lists have different owners: descriptions is built here with the services'
    // allocator, while transports comes from the Config functions and goes back through
    // Config_FreeStringList. The driver list's row numbers index descriptions.
    char** descriptions;
    int32_t selectedAtOpen; // -1 when none was selected
    char** transports;
    int32_t transportSelected;
    int32_t hasConfigure;
    char name[80];
    bool created;
};

} // namespace

// clang-format off
DialogControl iface_netDriverTable[] = {
    {DIALOG_TEXT, 0, 23, 0, 100, 640, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 1, 153, 20, 43, 300, 0, 0, 0, 0, nullptr},
    {DIALOG_EDIT_FIELD, 2, 168, 331, 23, 234, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 5, 213, 37, 43, 246, 0, 0, 0, 0, nullptr},
    {DIALOG_LIST, 6, 290, 37, 112, 246, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 8, 213, 357, 43, 245, 0, 0, 0, 0, nullptr},
    {DIALOG_LIST, 9, 289, 357, 112, 245, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, DialogId_Cancel, 431, 24, 22, 130, 427, 19, 29, 140, nullptr},
    {DIALOG_BUTTON, 7, 431, 176, 22, 131, 427, 171, 29, 140, nullptr},
    {DIALOG_BUTTON, 10, 431, 333, 22, 130, 427, 328, 29, 140, nullptr},
    {DIALOG_BUTTON, 11, 430, 484, 24, 132, 427, 480, 29, 140, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};
// clang-format on

namespace
{

// Turns a row of the driver list into its record. The row equals the record's place in the list,
// because net_DriverCreate fills the descriptions in that order.
DriverRecord* net_DriverAt(int index)
{
    ListId list = Network_GetDriverList();
    if (!list || index < 0) return nullptr;
    return static_cast<DriverRecord*>(List_GetNth(list, uint32_t(index)));
}

// Rebuilds the transport list for one driver row. The old list is dropped and all the fields are
// reset first, so a row without a driver leaves no transports and a greyed configure button.
void net_Transports(DialogState* st, DriverData* d, int driver)
{
    Config_FreeStringList(d->transports);
    d->transports = nullptr;
    d->transportSelected = 0;
    d->hasConfigure = 0;
    if (d->descriptions && driver >= 0)
    {
        int n = 0;
        while (d->descriptions[n]) ++n;
        // The row comes from a control, so it is held against the number of descriptions before it
        // is used as an index.
        if (driver < n)
        {
            int selected = 0;
            d->transports =
                Config_GetNetTransports(d->descriptions[driver], &selected, &d->hasConfigure);
            d->transportSelected = selected;
        }
    }
    IFDialog_SendMessage(st, 9, DialogMsg_SetValue, reinterpret_cast<intptr_t>(d->transports), 0);
    if (d->transports)
    {
        net_Text(st, 8, "&7004");
        IFDialog_SendMessage(st, 9, DialogMsg_SetSelection, d->transportSelected, 0);
    }
    net_Grey(st, 7, !d->hasConfigure);
}

// Stores the selected transport under the driver's description. It runs before the driver is
// configured and when the dialog is accepted, and does nothing for a driver without transports or
// a row outside the list.
void net_ApplyTransport(DialogState* st, DriverData* d)
{
    if (!d->transports || !d->descriptions) return;
    const int driver = int(IFDialog_SendMessage(st, 6, DialogMsg_GetValue, 0, 0));
    const int transport = int(IFDialog_SendMessage(st, 9, DialogMsg_GetValue, 0, 0));
    int n = 0;
    while (d->transports[n]) ++n;
    if (d->descriptions[driver] && transport >= 0 && transport < n)
        Config_SetNetTransport(d->descriptions[driver], d->transports[transport]);
}

void net_DriverCreate(DialogState* st)
{
    ListId list = Network_GetDriverList();
    // Without a driver the dialog has nothing to offer. It tells the player, ends with -1 and
    // hides its controls. No data has been allocated yet, so vpData stays null and the command and
    // Destroy handlers have to allow for that.
    if (!list || !List_GetNth(list, 0))
    {
        char text[256] = "";
        Info_GetText(7009, text, sizeof(text));
        Platform_MessageBox("%s", text);
        net_End(st, -1);
        for (DialogControl* c = st->controls; c->type; ++c)
            if (c->item) c->item->state = 0;
        return;
    }
    auto* d = static_cast<DriverData*>(iface_Services()->Alloc(sizeof(DriverData)));
    if (!d) iface_Services()->Fatal("id->vpData", "win/src/iface", 6720);
    *d = DriverData{};
    st->vpData = d;
    uint32_t count = 0;
    while (List_GetNth(list, count)) ++count;
    d->descriptions =
        static_cast<char**>(iface_Services()->Alloc(uint32_t((count + 1) * sizeof(char*))));
    if (!d->descriptions) iface_Services()->Fatal("szNetDriverNames", "win/src/iface", 6735);
    // Stays at -1 when none of the records is the selected driver. net_DriverCommand compares the
    // accepted row with this value.
    d->selectedAtOpen = -1;
    DriverRecord* chosen = Network_GetSelectedDriver();
    for (uint32_t i = 0; i < count; ++i)
    {
        auto* record = static_cast<DriverRecord*>(List_GetNth(list, i));
        char text[DRIVER_STRING_BYTES] = "";
        Drivers_GetString(record, DRIVER_STR_DESCRIPTION, text, sizeof(text));
        d->descriptions[i] = net_Strdup(text, "szNetDriverNames[i]", 6740);
        if (record == chosen) d->selectedAtOpen = int32_t(i);
    }
    d->descriptions[count] = nullptr;
    net_Log("IFace: network driver dialog, %u drivers\n", unsigned(count));
    // The name is edited in a copy, so a cancel leaves NetworkPlayerName unchanged.
    snprintf(d->name, sizeof(d->name), "%s", NetworkPlayerName);
    net_Fonts(st, {1, 5, 8}, {});
    net_Text(st, 0, "&7000");
    net_Text(st, 1, "&7001");
    net_Text(st, 5, "&7002");
    net_Text(st, DialogId_Cancel, "&7602");
    net_Text(st, 7, "&7003");
    net_Text(st, 10, "&7007");
    net_Text(st, 11, "&7006");
    IFDialog_SendMessage(st, 2, DialogMsg_SetValue, reinterpret_cast<intptr_t>(d->name), 20);
    IFDialog_SendMessage(st, 6, DialogMsg_SetValue, reinterpret_cast<intptr_t>(d->descriptions), 0);
    const int first = d->selectedAtOpen >= 0 ? d->selectedAtOpen : 0;
    IFDialog_SendMessage(st, 6, DialogMsg_SetSelection, first, 0);
    // Changed notes for the driver list are ignored until this is set, so filling and selecting
    // above cannot load transports halfway through. The next line then loads them once for the
    // first row shown.
    d->created = true;
    net_Transports(st, d, first);
}

void net_DriverCommand(DialogState* st, intptr_t id)
{
    auto* d = static_cast<DriverData*>(st->vpData);
    if (id == DialogId_Cancel)
    {
        net_End(st, -1);
        return;
    }
    if (!d) return;
    const int driver = int(IFDialog_SendMessage(st, 6, DialogMsg_GetValue, 0, 0));
    if (id == 7)
    {
        // The transport is saved before the configuration opens, so that both concern what the
        // player sees selected. The driver is named by the text of its row, which this form of the
        // message copies into the buffer.
        net_ApplyTransport(st, d);
        char description[100] = "";
        IFDialog_SendMessage(st, 6, DialogMsg_GetValue, reinterpret_cast<intptr_t>(description),
                             sizeof(description));
        Config_ConfigureDriver("Network", description);
        st->paletteDirty = 1;
        return;
    }
    // Host (10), join (11) and accept all save the name, transport and driver. Accept still ends
    // with -1 further down, so it stores the choices and goes back.
    if (id != 10 && id != 11 && id != DialogId_Accept) return;
    // An empty name is replaced by the default text 7008, or stays empty when that text is not
    // found.
    if (d->name[0])
        snprintf(NetworkPlayerName, sizeof(NetworkPlayerName), "%s", d->name);
    else if (!Info_GetText(7008, NetworkPlayerName, sizeof(NetworkPlayerName)))
        NetworkPlayerName[0] = 0;
    net_SetRegistry("Network Name", NetworkPlayerName);
    net_ApplyTransport(st, d);
    // Selects a driver just when the row changed. If none was selected at opening the stored row
    // is -1, so accepting row 0 counts as a change and selects it.
    if (driver != d->selectedAtOpen)
        if (DriverRecord* record = net_DriverAt(driver)) Network_SelectDriver(record);
    net_End(st, id == 10 ? 0 : id == 11 ? 1 : -1);
}

// ---- the recipe choice dialog --------------------------------------------------------------

struct RecipeData
{
    // files and titles run in parallel: row i of the list shows titles[i] and stands for files[i].
    // They come from different allocators, which is why net_RecipeFree releases them in two ways.
    int32_t team[2];
    char** files;  // names without extension
    char** titles; // szRCPNameMenu
    char gameName[14];
};

} // namespace

// clang-format off
DialogControl iface_recipeTable[] = {
    {DIALOG_TEXT, 0, 22, 0, 100, 640, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 1, 142, 38, 43, 249, 0, 0, 0, 0, nullptr},
    {DIALOG_LIST, 2, 216, 38, 139, 249, 202, 18, 167, 288, nullptr},
    {DIALOG_TEXT, 3, 142, 358, 43, 247, 0, 0, 0, 0, nullptr},
    {DIALOG_LIST, 4, 216, 358, 138, 247, 202, 339, 167, 284, nullptr},
    {DIALOG_TEXT, 15, 384, 20, 29, 164, 0, 0, 0, 0, nullptr},
    {DIALOG_EDIT_FIELD, 16, 385, 196, 22, 356, 384, 189, 29, 370, nullptr},
    {DIALOG_BUTTON, DialogId_Accept, 431, 56, 22, 130, 427, 51, 29, 140, nullptr},
    {DIALOG_BUTTON, 17, 431, 446, 22, 130, 427, 440, 29, 140, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};
// clang-format on

namespace
{

// The recipe's game-type word, or -1 when it does not load; its title, or the file name.
int32_t net_RecipeModes(const char* file, char* title, uint32_t titleSize)
{
    char name[600];
    snprintf(name, sizeof(name), "%s.RCM", file);
    char text[64] = "";
    const int32_t modes = net_links.RecipeInfo(name, text, sizeof(text));
    if (title) snprintf(title, titleSize, "%s", modes >= 0 && text[0] ? text : file);
    // Keeps the six game-type bits, so 0x45 gives 0x05, which allows types 0 and 2. A result of 0
    // means that the recipe loads but allows no type, which is different from -1.
    return modes < 0 ? -1 : modes & 0x3F;
}

// Marks the game types by rewriting the first character of the shared entries: ')' for an allowed
// one and '~' for the rest. With modes 0x05 entries 0 and 2 get ')'. net_RecipeCommand later tests
// this character, and a negative value marks all six as not allowed.
void net_RecipeGameTypes(int32_t modes)
{
    for (int k = 0; k < 6; ++k)
        if (char* entry = iface_GameTypeEntry(k))
            entry[0] = modes >= 0 && (modes & (1 << k)) ? ')' : '~';
}

// Frees the lists but not the structure, which the Destroy note releases. Both pointers end as
// null, so the second call from there is harmless.
void net_RecipeFree(RecipeData* d)
{
    if (!d) return;
    iface_FreeFileMenu(d->files);
    d->files = nullptr;
    net_FreeStrings(d->titles);
}

void net_RecipeCreate(DialogState* st)
{
    auto* d = static_cast<RecipeData*>(iface_Services()->Alloc(sizeof(RecipeData)));
    if (!d) iface_Services()->Fatal("id->vpData", "win/src/iface", 7507);
    *d = RecipeData{};
    st->vpData = d;
    const int32_t team = Team;
    // A team of 0 is taken as team 1.
    d->team[0] = d->team[1] = team ? team : 1;
    // Thirteen characters and the NUL fill the 14-byte field; a longer game name is cut.
    snprintf(d->gameName, sizeof(d->gameName), "%.13s", NetworkGameName);
    d->files = iface_BuildFileMenu("*.RCM");
    int n = 0;
    while (d->files && d->files[n]) ++n;
    d->titles = static_cast<char**>(iface_Services()->Alloc(uint32_t((n + 1) * sizeof(char*))));
    if (!d->titles) iface_Services()->Fatal("szRCPNameMenu", "win/src/iface", 7530);
    for (int i = 0; i < n; ++i)
    {
        char title[128] = "";
        // A recipe that does not load stays in the list under its file name, so that rows and
        // files keep the same numbering.
        if (net_RecipeModes(d->files[i], title, sizeof(title)) < 0)
            d->titles[i] = net_Strdup(d->files[i], "szRCPNameMenu[i]", 7558);
        else
            d->titles[i] = net_Strdup(title, "szRCPNameMenu[i]", 7550);
    }
    d->titles[n] = nullptr;
    net_Log("IFace: recipe dialog, %d recipes\n", n);
    // Static, because the list control is given this array's address and goes on being used after
    // this function returns. It points at the shared entries, so the marks written by
    // net_RecipeGameTypes show up in the list.
    static const char* types[7];
    for (int k = 0; k < 6; ++k) types[k] = iface_GameTypeEntry(k);
    types[6] = nullptr;
    net_Fonts(st, {1, 3}, {});
    net_Text(st, 0, "&7200");
    net_Text(st, 1, "&7201");
    net_Text(st, 3, "&7202");
    net_Text(st, 15, "&7203");
    net_Text(st, DialogId_Accept, "&7205");
    net_Text(st, 17, "&7204");
    IFDialog_SendMessage(st, 4, DialogMsg_SetValue, reinterpret_cast<intptr_t>(types), 0);
    IFDialog_SendMessage(st, 2, DialogMsg_SetValue, reinterpret_cast<intptr_t>(d->titles), 0);
    IFDialog_SendMessage(st, 2, DialogMsg_SetHighlight, 1, 0);
    IFDialog_SendMessage(st, 4, DialogMsg_SetHighlight, 1, 0);
    IFDialog_SendMessage(st, 16, DialogMsg_SetValue, reinterpret_cast<intptr_t>(d->gameName), 14);
    net_Style(st, 15, BLACK, STYLE_RIGHT_CENTRED);
}

void net_RecipeChanged(DialogState* st, intptr_t id, intptr_t n)
{
    auto* d = static_cast<RecipeData*>(st->vpData);
    if (id != 2 || !d || !d->files) return;
    int count = 0;
    while (d->files[count]) ++count;
    // A row outside the list counts as a recipe that does not load, which marks all the types as
    // not allowed. After a command has freed the lists, the test above returns before this is
    // reached.
    const int32_t modes = n >= 0 && n < count ? net_RecipeModes(d->files[n], nullptr, 0) : -1;
    net_RecipeGameTypes(modes);
    // The game-type list's choice moves to the first type the recipe allows.
    for (int k = 0; k < 6; ++k)
        if (modes >= 0 && (modes & (1 << k)))
        {
            IFDialog_SendMessage(st, 4, DialogMsg_SetSelection, k, 0);
            break;
        }
}

void net_RecipeCommand(DialogState* st, intptr_t id)
{
    auto* d = static_cast<RecipeData*>(st->vpData);
    // The accept id belongs to the button that leaves here, so it ends the dialog with 0 just as a
    // cancel does. Hosting goes through id 17.
    if (id == DialogId_Accept || id == DialogId_Cancel)
    {
        net_RecipeFree(d);
        net_End(st, 0);
        return;
    }
    if (id != 17 || !d) return;
    const int type = int(IFDialog_SendMessage(st, 4, DialogMsg_GetValue, 0, 0));
    const int recipe = int(IFDialog_SendMessage(st, 2, DialogMsg_GetValue, 0, 0));
    int count = 0;
    while (d->files && d->files[count]) ++count;
    // A recipe that allows no game type cannot be hosted.
    const char* entry = iface_GameTypeEntry(type);
    if (recipe < 0 || recipe >= count || !entry || entry[0] != ')') return;
    // Set before the options dialog opens, because that dialog picks two of its labels by it.
    IFace_GetMultiplayer()->firstGameType = type == 0 ? 1 : 0;
    // The options run as a second dialog on top of this one. Unless they are accepted the player
    // stays here, and the game name, team, recipe and class are still as they were.
    if (IFace_RunMultiplayerOptionsDialog() != 1) return;
    if (d->gameName[0]) snprintf(NetworkGameName, sizeof(NetworkGameName), "%s", d->gameName);
    Team = d->team[0];
    iface_SetRecipeName(d->files[recipe]);
    snprintf(net_recipeTitle, sizeof(net_recipeTitle), "%s", d->titles[recipe]);
    // List rows count from 0 and game classes from 1, so row 2 becomes class 3. Class 0 is left
    // for "no game chosen", as iface_MultiplayerNode sets it.
    GameClass = type + 1;
    net_SetRegistry("Default Game", NetworkGameName);
    net_Log("IFace: hosting \"%s\", game class %d\n", d->files[recipe], int(GameClass));
    // Comes last because the recipe name, the title and the log line above are read from these
    // lists.
    net_RecipeFree(d);
    net_End(st, 1);
}

// ---- the multiplayer options dialog --------------------------------------------------------

struct OptionsData
{
    // A working copy of the settings. The edit fields and cross buttons change these values, and
    // the shared ones are written when button 20 accepts, so leaving another way discards the
    // edits.
    int32_t startOptions[7];
    char minutes[8], kills[8], players[8];
    char password[IFACE_PASSWORD_BYTES];
};

} // namespace

// clang-format off
DialogControl iface_mpOptionsTable[] = {
    {DIALOG_TEXT, 0, 28, 0, 90, 640, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 6, 163, 20, 21, 309, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 7, 165, 344, 23, 21, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 8, 163, 350, 21, 130, 0, 0, 0, 0, nullptr},
    {DIALOG_EDIT_FIELD, 9, 164, 500, 21, 57, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 10, 232, 20, 21, 309, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 11, 234, 344, 23, 21, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 12, 232, 350, 21, 130, 0, 0, 0, 0, nullptr},
    {DIALOG_EDIT_FIELD, 13, 233, 500, 21, 57, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 18, 300, 20, 21, 139, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 19, 301, 174, 23, 21, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 1, 300, 198, 21, 182, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 3, 301, 395, 23, 21, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 14, 369, 20, 21, 139, 0, 0, 0, 0, nullptr},
    {DIALOG_EDIT_FIELD, 15, 368, 177, 21, 57, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 16, 369, 244, 21, 134, 0, 0, 0, 0, nullptr},
    {DIALOG_EDIT_FIELD, 17, 368, 398, 21, 116, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 21, 435, 324, 22, 130, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 20, 435, 476, 22, 130, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};
// clang-format on

namespace
{

// Pairs of control and label: the label on the right changes colour while the control on the left
// has the focus.
constexpr int kOptionLabels[8][2] = {{3, 1},   {7, 6},   {9, 8},   {11, 10},
                                     {13, 12}, {15, 14}, {17, 16}, {19, 18}};

void net_Switch(DialogState* st, int id, bool on)
{
    // A switch keeps its own state in the control, as value 1 for on and 2 for off, so it has to
    // be read back with "== 1" and not as a truth value.
    IFDialog_SendMessage(st, id, DialogMsg_SetValue, reinterpret_cast<intptr_t>(""), on ? 1 : 2);
}

void net_Cross(DialogState* st, int id, bool on)
{
    // A cross is nothing but the button's text. The state itself is held in startOptions, unlike
    // that of the switches.
    IFDialog_SendMessage(st, id, DialogMsg_SetValue, reinterpret_cast<intptr_t>(on ? "X" : ""), 0);
}

void net_OptionsCreate(DialogState* st)
{
    auto* d = static_cast<OptionsData*>(iface_Services()->Alloc(sizeof(OptionsData)));
    if (!d) iface_Services()->Fatal("id->vpData", "win/src/iface", 7640);
    *d = OptionsData{};
    st->vpData = d;
    const IFaceMultiplayer* mp = IFace_GetMultiplayer();
    memcpy(d->startOptions, IFace_GetStartOptions(), sizeof(d->startOptions));
    snprintf(d->minutes, sizeof(d->minutes), "%u", unsigned(mp->minutes));
    snprintf(d->kills, sizeof(d->kills), "%u", unsigned(mp->kills));
    snprintf(d->players, sizeof(d->players), "%u", unsigned(mp->maxPlayers));
    snprintf(d->password, sizeof(d->password), "%s", mp->sessionPassword);
    net_Log("IFace: multiplayer options dialog\n");
    net_Fonts(st, {}, {});
    net_Text(st, 0, "&7100");
    net_Text(st, 6, "&7112");
    net_Text(st, 8, "&7113");
    // The first game type has its own wording for the count that ends a game; net_RecipeCommand
    // sets the flag before this dialog runs.
    net_Text(st, 10, mp->firstGameType ? "&7114" : "&7102");
    net_Text(st, 12, mp->firstGameType ? "&7115" : "&7111");
    net_Text(st, 18, "&7101");
    net_Text(st, 1, "&7105");
    net_Text(st, 14, "&7103");
    net_Text(st, 16, "&7104");
    net_Text(st, 21, "&7110");
    net_Text(st, 20, "&7109");
    for (int label : {6, 8, 10, 12, 18, 14, 16}) net_Style(st, label, BLACK, STYLE_RIGHT_CENTRED);
    net_Style(st, 1, -1, STYLE_RIGHT_CENTRED);
    net_Switch(st, 7, mp->endAfterMinutes != 0);
    net_Switch(st, 11, mp->endAfterKills != 0);
    net_Cross(st, 19, d->startOptions[1] != 0);
    net_Cross(st, 3, d->startOptions[2] != 0);
    IFDialog_SendMessage(st, 9, DialogMsg_SetValue, reinterpret_cast<intptr_t>(d->minutes), 8);
    IFDialog_SendMessage(st, 13, DialogMsg_SetValue, reinterpret_cast<intptr_t>(d->kills), 8);
    IFDialog_SendMessage(st, 15, DialogMsg_SetValue, reinterpret_cast<intptr_t>(d->players), 8);
    IFDialog_SendMessage(st, 17, DialogMsg_SetValue, reinterpret_cast<intptr_t>(d->password),
                         IFACE_PASSWORD_BYTES);
    // The password is never shown as typed.
    IFDialog_SendMessage(st, 17, DialogMsg_SetStyle, -1, IFDIALOG_EDIT_MASKED);
    // A host start from the command line does not offer the password field.
    if (CommandLineFlags[MAIN_OPT_HOST])
    {
        net_Show(st, 16, false);
        net_Show(st, 17, false);
    }
    // With this service flag the fields for player count and password and the start option 1 cross
    // are hidden together with their labels. They have been filled all the same, so accepting
    // works with the values loaded above.
    if (Drivers_GetServices()->flags & 2)
        for (int id : {14, 15, 16, 17, 18, 19}) net_Show(st, id, false);
    // Each limit's number and label are visible just while its switch is on. net_OptionsCommand
    // keeps this up when a switch is pressed.
    net_Show(st, 8, mp->endAfterMinutes != 0);
    net_Show(st, 9, mp->endAfterMinutes != 0);
    net_Show(st, 12, mp->endAfterKills != 0);
    net_Show(st, 13, mp->endAfterKills != 0);
}

// Rewrites the text as a plain number no larger than most. With 254 as the limit "300" becomes
// "254", "007" becomes "7" and an empty text becomes "0".
void net_Clamp(char* text, size_t size, uint32_t most)
{
    // The field holds at most seven digits, so the number cannot overflow.
    uint32_t n = uint32_t(strtoul(text, nullptr, 10));
    if (n > most) n = most;
    snprintf(text, size, "%u", n);
}

void net_OptionsChanged(DialogState* st, intptr_t id)
{
    auto* d = static_cast<OptionsData*>(st->vpData);
    if (!d) return;
    // Runs on each change, so the buffer is already within its limit when the command handler
    // reads the fields.
    if (id == 13) net_Clamp(d->kills, sizeof(d->kills), 100);
    if (id == 15) net_Clamp(d->players, sizeof(d->players), 254);
}

void net_OptionsCommand(DialogState* st, intptr_t id)
{
    auto* d = static_cast<OptionsData*>(st->vpData);
    if (id == 21 || id == DialogId_Cancel)
    {
        net_End(st, 0);
        return;
    }
    if (!d) return;
    if (id == 7 || id == 11)
    {
        // Reads the switch's value and shows or hides the number that belongs to it: 7 governs
        // label 8 and field 9, and 11 governs label 12 and field 13.
        const bool on = IFDialog_SendMessage(st, int(id), DialogMsg_GetValue, 0, 0) == 1;
        net_Show(st, id == 7 ? 8 : 12, on);
        net_Show(st, id == 7 ? 9 : 13, on);
        return;
    }
    if (id == 19 || id == 3)
    {
        // Buttons 19 and 3 stand for start options 1 and 2. The flag is turned over in the working
        // copy and the cross is redrawn from it.
        int32_t& flag = d->startOptions[id == 19 ? 1 : 2];
        flag = !flag;
        net_Cross(st, int(id), flag != 0);
        return;
    }
    if (id != 20) return;
    IFaceMultiplayer* mp = IFace_GetMultiplayer();
    snprintf(mp->sessionPassword, sizeof(mp->sessionPassword), "%s", d->password);
    char options[8];
    for (int i = 0; i < 7; ++i)
    {
        IFace_SetStartOption(i, d->startOptions[i]);
        // The stored string has one character for each option, read back after setting so that it
        // shows what was really taken. Options 1 and 2 alone give a space, "XX" and four spaces.
        options[i] = IFace_GetStartOptions()[i] ? 'X' : ' ';
    }
    options[7] = 0;
    net_SetRegistry("Start Options", options);
    mp->endAfterKills = IFDialog_SendMessage(st, 11, DialogMsg_GetValue, 0, 0) == 1;
    mp->endAfterMinutes = IFDialog_SendMessage(st, 7, DialogMsg_GetValue, 0, 0) == 1;
    char flag[4];
    snprintf(flag, sizeof(flag), "%c", mp->endAfterMinutes ? 'Y' : 'N');
    net_SetRegistry("End Game After N Minutes", flag);
    snprintf(flag, sizeof(flag), "%c", mp->endAfterKills ? 'Y' : 'N');
    net_SetRegistry("End Game After N Kills", flag);
    mp->kills = int32_t(net_FieldNumber(st, 13));
    net_SetRegistry("Kills To End Game", net_FieldText(st, 13));
    mp->minutes = int32_t(net_FieldNumber(st, 9));
    net_SetRegistry("Minutes To End Game", net_FieldText(st, 9));
    // The typed number is remembered even when its switch is off, while the limit used by the game
    // becomes 0. With 20 minutes typed and the switch off, minutes is 20 and minutesLimit is 0.
    // iface_StartHostNode passes on the limits, not the numbers.
    mp->minutesLimit = mp->endAfterMinutes ? mp->minutes : 0;
    mp->killsLimit = mp->endAfterKills ? mp->kills : 0;
    mp->maxPlayers = int32_t(net_FieldNumber(st, 15));
    net_SetRegistry("Maximum Players", net_FieldText(st, 15));
    // Start option 1 is repeated in bit 0 of GameOptions, where iface_StartHostNode looks for it
    // when it works out the host flags.
    if (IFace_GetStartOptions()[1])
        GameOptions |= 1u;
    else
        GameOptions &= ~1u;
    net_Log("IFace: options accepted, %d players, %s\n", int(mp->maxPlayers),
            mp->sessionPassword[0] ? "with a password" : "no password");
    net_End(st, 1);
}

// ---- the sessions dialog -------------------------------------------------------------------

struct SessionsData
{
    int32_t team[2];
    // names points into this buffer, so the names are valid just as long as the buffer is. A name
    // that is needed later has to be copied out first, as the join does with net_sessionName.
    char* sessions; // bpSessions
    const char* names[SESSION_NAMES + 1];
    int count;
    char none[80];
    char password[30];
    char description[DESCRIPTION_BYTES];
};

} // namespace

// clang-format off
DialogControl iface_sessionsTable[] = {
    {DIALOG_TEXT, 0, 25, 7, 90, 477, 0, 0, 0, 0, nullptr},
    {DIALOG_LIST, 1, 226, 28, 111, 174, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 2, 160, 5, 40, 221, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT2, 3, 227, 254, 111, 174, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 4, 160, 230, 40, 220, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 10, 367, 77, 24, 116, 0, 0, 0, 0, nullptr},
    {DIALOG_EDIT_FIELD, 11, 392, 77, 23, 116, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 13, 392, 213, 23, 116, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, DialogId_Cancel, 438, 9, 23, 116, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 14, 438, 145, 23, 116, 0, 0, 0, 0, nullptr},
    {DIALOG_BUTTON, 12, 438, 281, 23, 116, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};
// clang-format on

namespace
{

void net_FreeSessions(SessionsData* d)
{
    // Accepts null and may be repeated. It leaves names and count alone, so the callers either set
    // the count to 0 or end the dialog.
    if (d && d->sessions) iface_Services()->Free(d->sessions);
    if (d) d->sessions = nullptr;
}

// Lists the sessions: 1 listed, 0 failed, 2 "joins without a choice".
int net_ListSessions(SessionsData* d)
{
    // Each search starts from an empty list and a fresh buffer, so a failed one cannot show the
    // results of the search before it.
    net_FreeSessions(d);
    d->count = 0;
    d->names[0] = nullptr;
    d->sessions = static_cast<char*>(iface_Services()->Alloc(SESSION_LIST_BYTES));
    if (!d->sessions) iface_Services()->Fatal("bpSessions", "win/src/iface", 7847);
    memset(d->sessions, 0, SESSION_LIST_BYTES);
    uint32_t flags = 0;
    if (Network_ListSessions(d->sessions, SESSION_LIST_BYTES, &flags) != 0) return 0;
    // A first byte of 1 is no name but the driver's sign that there is nothing to choose from.
    // net_SessionsCreate then ends the dialog as if a choice had been made.
    if (d->sessions[0] == 1) return 2;
    // The list ends with an empty name; the buffer's last byte always ends the last one.
    d->sessions[SESSION_LIST_BYTES - 1] = 0;
    // The names lie one after another, each ended by a NUL. With "*Ab", " Cd" and an empty name,
    // the entries start at 0 and 4 and the walk stops at 8. The count limit keeps room for the
    // null pointer that follows.
    for (uint32_t at = 0; at < SESSION_LIST_BYTES && d->sessions[at] && d->count < SESSION_NAMES;)
    {
        d->names[d->count++] = d->sessions + at;
        at += uint32_t(strlen(d->sessions + at)) + 1;
    }
    d->names[d->count] = nullptr;
    net_Log("IFace: %d sessions found\n", d->count);
    return 1;
}

// Searches until a session appears, a search fails or the searches run out; as
// net_ListSessions.
int net_SearchSessions(SessionsData* d)
{
    int listed = net_ListSessions(d);
    // The first search counts, so at most five are made. Results 0 and 2 end the loop at once,
    // since another search is of use just when the list was read and was empty.
    for (int again = 1; listed == 1 && d->count == 0 && again < SESSION_SEARCHES; ++again)
    {
        net_Log("IFace: no session yet, searching again\n");
        listed = net_ListSessions(d);
    }
    return listed;
}

void net_SessionsShow(DialogState* st, SessionsData* d)
{
    // Static for the same reason as the game-type array: the list control holds on to its address.
    // The text it points at lies in the dialog's own data.
    static const char* noneList[2];
    if (d->count == 0)
    {
        noneList[0] = d->none;
        noneList[1] = nullptr;
        IFDialog_SendMessage(st, 1, DialogMsg_SetValue, reinterpret_cast<intptr_t>(noneList), 0);
        net_Show(st, 3, false);
        net_Show(st, 10, false);
        net_Show(st, 11, false);
        // Describe (14) and join (12) need a session, so they are greyed while the list shows just
        // the "none" line. A later search that finds one makes them active again.
        net_Grey(st, 12, true);
        net_Grey(st, 14, true);
        return;
    }
    IFDialog_SendMessage(st, 1, DialogMsg_SetValue, reinterpret_cast<intptr_t>(d->names), 0);
    net_Show(st, 3, true);
    net_Text(st, 3, "&7306");
    net_Grey(st, 12, false);
    net_Grey(st, 14, false);
    // The password field follows the first row when a list is put up; net_SessionsChanged takes
    // over when the selection moves.
    const bool password = d->names[0][0] == '*';
    net_Show(st, 10, password);
    net_Show(st, 11, password);
}

void net_SessionsCreate(DialogState* st)
{
    auto* d = static_cast<SessionsData*>(iface_Services()->Alloc(sizeof(SessionsData)));
    if (!d) iface_Services()->Fatal("id->vpData", "win/src/iface", 7831);
    *d = SessionsData{};
    st->vpData = d;
    const int32_t team = Team;
    d->team[0] = d->team[1] = team ? team : 1;
    if (!Info_GetText(7309, d->none, sizeof(d->none))) d->none[0] = 0;
    net_Log("IFace: sessions dialog, searching\n");
    const int listed = net_SearchSessions(d);
    // An empty session name with an empty password stands for joining without a choice. The result
    // is 1, as after a normal join, so the caller goes straight on to open the session.
    if (listed == 2)
    {
        net_sessionName[0] = 0;
        IFace_GetMultiplayer()->joinPassword[0] = 0;
        net_FreeSessions(d);
        net_End(st, 1);
        return;
    }
    // A failed search ends the dialog with 0, the same result as a cancel, and
    // iface_JoinSessionNode then stops the driver.
    if (listed == 0)
    {
        net_FreeSessions(d);
        net_End(st, 0);
        return;
    }
    if (d->count == 0) net_FreeSessions(d);
    net_Fonts(st, {2, 4}, {});
    net_Text(st, 0, "&7300");
    net_Text(st, 2, "&7301");
    net_Text(st, 4, "&7302");
    net_Text(st, 10, "&7303");
    net_Text(st, 13, "&7307");
    net_Text(st, DialogId_Cancel, "&7602");
    net_Text(st, 14, "&7308");
    net_Text(st, 12, "&7304");
    net_Style(st, 3, -1, STYLE_LEFT_TOP);
    IFDialog_SendMessage(st, 11, DialogMsg_SetValue, reinterpret_cast<intptr_t>(d->password),
                         sizeof(d->password));
    IFDialog_SendMessage(st, 11, DialogMsg_SetStyle, -1, IFDIALOG_EDIT_MASKED);
    net_SessionsShow(st, d);
}

void net_SessionsChanged(DialogState* st, intptr_t id, intptr_t n)
{
    auto* d = static_cast<SessionsData*>(st->vpData);
    if (id != 1 || !d || d->count == 0 || n < 0 || n >= d->count) return;
    // Puts the prompt back, because a description fetched earlier belongs to the session selected
    // before.
    net_Text(st, 3, "&7306");
    const bool password = d->names[n][0] == '*';
    net_Show(st, 10, password);
    net_Show(st, 11, password);
}

void net_SessionsCommand(DialogState* st, intptr_t id)
{
    auto* d = static_cast<SessionsData*>(st->vpData);
    // Handled ahead of the null test, so the dialog can be left even without data;
    // net_FreeSessions allows null.
    if (id == DialogId_Cancel)
    {
        net_FreeSessions(d);
        net_End(st, 0);
        return;
    }
    if (!d) return;
    const int chosen = int(IFDialog_SendMessage(st, 1, DialogMsg_GetValue, 0, 0));
    if (id == 13)
    {
        // When the player searches again, a failure and "joins without a choice" are both shown as
        // no sessions, and the dialog stays open.
        if (net_SearchSessions(d) != 1) d->count = 0;
        if (d->count == 0) net_FreeSessions(d);
        net_SessionsShow(st, d);
        return;
    }
    // Rejects the "none" line, which is row 0 of a list without any session behind it.
    if (d->count == 0 || chosen < 0 || chosen >= d->count) return;
    if (id == 14)
    {
        // Goes in as the room in raw and is then passed on as the length of what arrived. A failed
        // request or unusable data shows the text 7305 in place of a description.
        uint32_t size = sizeof(d->description);
        char raw[DESCRIPTION_BYTES];
        memset(raw, 0, sizeof(raw));
        int32_t gameClass = 0;
        if (Network_GetSessionDesc(d->names[chosen], raw, &size) == 0 &&
            IFace_ReadSessionDescription(raw, size, &gameClass, d->description,
                                         sizeof(d->description)))
            net_Text(st, 3, d->description);
        else
            net_Text(st, 3, "&7305");
        return;
    }
    if (id != 12) return;
    snprintf(net_sessionName, sizeof(net_sessionName), "%s", d->names[chosen]);
    // A session's name has the password mark in its first character and the version tag right
    // behind it. With a tag of 3 characters the name needs at least 4. A session with another tag
    // gets a popup, and the dialog stays open for another choice.
    const size_t tag = strlen(IFACE_VERSION_TAG);
    if (strlen(net_sessionName) < tag + 1 ||
        strncmp(net_sessionName + 1, IFACE_VERSION_TAG, tag) != 0)
    {
        const char* const popup[] = {"&5134", "&6063", nullptr};
        IFace_PopupMenu(popup);
        return;
    }
    // Can be freed now because the chosen name was copied into net_sessionName above.
    net_FreeSessions(d);
    snprintf(IFace_GetMultiplayer()->joinPassword, IFACE_PASSWORD_BYTES, "%s", d->password);
    net_Log("IFace: joining \"%s\"\n", net_sessionName);
    net_End(st, 1);
}

// ---- the chat line and the player setup ----------------------------------------------------

// clang-format off
DialogControl net_chatTable[] = {
    {DIALOG_EDIT_LINE, 3, 225, 0, 25, 640, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};

DialogControl net_setupTable[] = {
    {DIALOG_TEXT, 0, 25, 0, 100, 640, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT_LOG, 1, 181, 49, 154, 336, 164, 27, 190, 378, nullptr},
    {DIALOG_TEXT_LOG, 2, 181, 441, 153, 160, 163, 427, 188, 186, nullptr},
    {DIALOG_TEXT, 4, 365, 68, 22, 75, 365, 63, 28, 139, nullptr},
    {DIALOG_EDIT_FIELD, 3, 365, 143, 22, 431, 364, 208, 29, 371, nullptr},
    {DIALOG_BUTTON, 8, 400, 68, 22, 130, 396, 63, 29, 140, nullptr},
    {DIALOG_TEXT, 9, 398, 214, 22, 360, 396, 209, 29, 370, nullptr},
    {DIALOG_BUTTON, 1000, 437, 46, 22, 130, 433, 41, 29, 140, nullptr},
    {DIALOG_BUTTON, 1001, 437, 152, 22, 130, 433, 147, 29, 140, nullptr},
    {DIALOG_BUTTON, 6, 437, 253, 22, 130, 433, 248, 29, 140, nullptr},
    {DIALOG_BUTTON, 7, 437, 455, 22, 130, 433, 450, 29, 140, nullptr},
    {DIALOG_BUTTON, 5, 437, 354, 22, 130, 433, 349, 29, 140, nullptr},
    {DIALOG_TEXT, 10, 5, 5, 15, 630, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};
// clang-format on

void net_ChatEnd(DialogState* st)
{
    // Ends the chat line and has the screen drawn anew, as the line was shown over the running
    // game.
    net_End(st, 0);
    Screen_Invalidate();
}

void net_SetupCreate(DialogState* st)
{
    const char* address = Network_DescribeHostAddress();
    // Text beyond 80 characters is cut, and a missing address gives an empty line.
    snprintf(net_hostAddress, sizeof(net_hostAddress), "%.80s", address ? address : "");
    net_setupChat[0] = 0;
    net_Fonts(st, {}, {1, 2, 10});
    const intptr_t title = reinterpret_cast<intptr_t>(IFace_GetFont(0));
    IFDialog_SendMessage(st, 0, DialogMsg_SetFont, title, 0);
    net_Text(st, 10, net_hostAddress);
    net_Style(st, 10, WHITE, STYLE_LEFT_TOP);
    IFDialog_SendMessage(st, 3, DialogMsg_SetValue, reinterpret_cast<intptr_t>(net_setupChat), 80);
    net_Text(st, 0, "&7400");
    net_Text(st, 4, "&7401");
    net_Style(st, 4, BLACK, STYLE_CENTRED);
    net_Text(st, 8, "&7403");
    net_Text(st, 9, "&7403");
    for (int id : {1000, 1001}) net_Text(st, id, "&7402");
    net_Text(st, 6, "&7405");
    net_Text(st, 7, "&7406");
    net_Text(st, 5, "&7404");
    const bool team = IFace_IsTeamGame(GameClass) != 0;
    net_Log("IFace: player setup dialog\n");
    // The setup has two sets of buttons: 1000, 6 and 7 for a team game, 1001 and 5 for the others.
    // Both sets are in the table, and exactly one is shown.
    for (int id : {1000, 6, 7}) net_Show(st, id, team);
    for (int id : {1001, 5}) net_Show(st, id, !team);
}
} // namespace

// ---- entries ---------------------------------------------------------------------------------

IFaceNetLinks* IFace_GetNetLinks(void)
{
    // Hands out the live table, so what a caller stores here is used by the dialogs and by the
    // menu's network nodes from then on.
    return &net_links;
}

const char* IFace_GetDriverName(void)
{
    return net_driverName;
}

const char* IFace_GetChosenSession(void)
{
    return net_sessionName;
}

int IFace_IsTeamGame(int32_t gameClass)
{
    // Bit 0 of the class flags marks a team game. A negative class or one past the table answers
    // 0, so the function can be called with any GameClass.
    return gameClass >= 0 && uint32_t(gameClass) < MAIN_GAME_CLASSES &&
                   (GameClassFlags[gameClass] & 1)
               ? 1
               : 0;
}

intptr_t IFace_NetDriverDlgProc(DialogState* st, int message, intptr_t a, intptr_t b)
{
    static const int kPairs[3][2] = {{6, 5}, {9, 8}, {2, 1}};
    auto* d = static_cast<DriverData*>(st->vpData);
    switch (message)
    {
        case DialogNote_Create:
            net_DriverCreate(st);
            break;
        case DialogNote_Destroy:
            // Null when the dialog ended for lack of drivers, as nothing was allocated then.
            if (d)
            {
                Config_FreeStringList(d->transports);
                net_FreeStrings(d->descriptions);
                iface_Services()->Free(d);
                st->vpData = nullptr;
            }
            break;
        case DialogNote_Changed:
            // Ignores changes while the dialog is being filled and after it has ended. The created
            // flag and the running flag cover the two cases.
            if (a == 6 && d && d->created && st->running) net_Transports(st, d, int(b));
            break;
        case DialogNote_Tab:
            net_Tab(st, a, b);
            break;
        case DialogNote_Focus:
            net_FocusScheme(st, kPairs, 3, a, b);
            break;
        case DialogNote_Command:
            net_DriverCommand(st, a);
            break;
        default:
            break;
    }
    return 0;
}

intptr_t IFace_RecipeDlgProc(DialogState* st, int message, intptr_t a, intptr_t b)
{
    // These two lists change their label's scheme with the focus, while the game name field turns
    // its label white; both are called for each focus note, and the one without a matching pair
    // does nothing.
    static const int kPairs[2][2] = {{2, 1}, {4, 3}};
    static const int kName[1][2] = {{16, 15}};
    switch (message)
    {
        case DialogNote_Create:
            net_RecipeCreate(st);
            break;
        case DialogNote_Destroy:
            if (st->vpData)
            {
                // The lists may have been freed by the command that ended the dialog;
                // net_RecipeFree then finds null pointers and does nothing.
                net_RecipeFree(static_cast<RecipeData*>(st->vpData));
                iface_Services()->Free(st->vpData);
                st->vpData = nullptr;
            }
            break;
        case DialogNote_Changed:
            net_RecipeChanged(st, a, b);
            break;
        case DialogNote_Tab:
            net_Tab(st, a, b);
            break;
        case DialogNote_Focus:
            net_FocusScheme(st, kPairs, 2, a, b);
            net_FocusWhite(st, kName, 1, a, b, STYLE_RIGHT_CENTRED);
            break;
        case DialogNote_Command:
            net_RecipeCommand(st, a);
            break;
        default:
            break;
    }
    return 0;
}

intptr_t IFace_MultiplayerOptionsDlgProc(DialogState* st, int message, intptr_t a, intptr_t b)
{
    switch (message)
    {
        case DialogNote_Create:
            net_OptionsCreate(st);
            break;
        case DialogNote_Destroy:
            if (st->vpData)
            {
                // The typed password does not stay behind in freed memory.
                auto* d = static_cast<OptionsData*>(st->vpData);
                memset(d->password, 0, sizeof(d->password));
                iface_Services()->Free(st->vpData);
                st->vpData = nullptr;
            }
            break;
        case DialogNote_Changed:
            net_OptionsChanged(st, a);
            break;
        case DialogNote_Tab:
            net_Tab(st, a, b);
            break;
        case DialogNote_Focus:
            net_FocusWhite(st, kOptionLabels, 8, a, b, STYLE_RIGHT_CENTRED);
            break;
        case DialogNote_Command:
            net_OptionsCommand(st, a);
            break;
        default:
            break;
    }
    return 0;
}

intptr_t IFace_SessionsDlgProc(DialogState* st, int message, intptr_t a, intptr_t b)
{
    static const int kPairs[2][2] = {{1, 2}, {3, 4}};
    switch (message)
    {
        case DialogNote_Create:
            net_SessionsCreate(st);
            break;
        case DialogNote_Destroy:
            if (st->vpData)
            {
                auto* d = static_cast<SessionsData*>(st->vpData);
                net_FreeSessions(d);
                // The typed password is wiped before the memory goes back. A join has already
                // copied it to joinPassword.
                memset(d->password, 0, sizeof(d->password));
                iface_Services()->Free(d);
                st->vpData = nullptr;
            }
            break;
        case DialogNote_Changed:
            // Joining and cancelling free the session buffer but leave count and names as they
            // were. A change note that came after that would read freed names, and this test keeps
            // it out.
            if (st->running) net_SessionsChanged(st, a, b);
            break;
        case DialogNote_Tab:
            net_Tab(st, a, b);
            break;
        case DialogNote_Focus:
            net_FocusScheme(st, kPairs, 2, a, b);
            break;
        case DialogNote_Command:
            net_SessionsCommand(st, a);
            break;
        default:
            break;
    }
    return 0;
}

int IFace_RunNetDriverDialog(void)
{
    // Ends with 0 to host, 1 to join or -1 to go back, as set by net_DriverCommand.
    return IFDialog_RunModal(IFace_NetDriverDlgProc, iface_netDriverTable, "mcd216.PCX", nullptr);
}

int IFace_RunRecipeDialog(void)
{
    return IFDialog_RunModal(IFace_RecipeDlgProc, iface_recipeTable, "SMD216.PCX", nullptr);
}

int IFace_RunMultiplayerOptionsDialog(void)
{
    return IFDialog_RunModal(IFace_MultiplayerOptionsDlgProc, iface_mpOptionsTable, "MOD216.PCX",
                             nullptr);
}

int IFace_RunSessionsDialog(void)
{
    // Ends with 1 when there is a session to open, its name then in net_sessionName, and with 0 on
    // a cancel or a failed search.
    return IFDialog_RunModal(IFace_SessionsDlgProc, iface_sessionsTable, "JMD216.PCX", nullptr);
}

DialogControl* IFace_GetChatLineTable(void)
{
    return net_chatTable;
}

DialogControl* IFace_GetPlayerSetupTable(void)
{
    return net_setupTable;
}

void IFace_SetChatTaunt(int n)
{
    // Numbers 1 to 10 edit that taunt; anything else opens the line for an ordinary message.
    net_chatTaunt = n >= 0 && n <= 10 ? n : 0;
}

intptr_t IFace_TauntDlgProc(DialogState* st, int message, intptr_t a, intptr_t b)
{
    switch (message)
    {
        case DialogNote_Create:
            net_Log("IFace: chat line opened\n");
            // Taunts are numbered from 1 here and in the registry, but from 0 in IFace_GetTaunt
            // and IFace_SetTaunt, so taunt 1 is entry 0 and is stored as "Taunt 1".
            if (net_chatTaunt)
                snprintf(net_chatBuffer, sizeof(net_chatBuffer), "%.79s",
                         IFace_GetTaunt(net_chatTaunt - 1));
            else
                net_chatBuffer[0] = 0;
            IFDialog_SendMessage(st, 3, DialogMsg_SetValue,
                                 reinterpret_cast<intptr_t>(net_chatBuffer), 80);
            break;
        case DialogNote_Command:
            if (a == 3 && b == 0)
            {
                net_Log("IFace: chat line sent\n");
                // The chat link may be null; the text is then not sent, but an edited taunt is
                // still saved.
                if (IFace_GetLinks()->SendChat) IFace_GetLinks()->SendChat(net_chatBuffer);
                if (net_chatTaunt)
                {
                    IFace_SetTaunt(net_chatTaunt - 1, net_chatBuffer);
                    char key[16];
                    snprintf(key, sizeof(key), "Taunt %d", net_chatTaunt);
                    Platform_SetRegValue(net_User(), "Taunts", key, net_chatBuffer);
                }
                net_chatBuffer[0] = 0;
            }
            // Any command from the line closes it, while the text is sent just when b is 0.
            if (a == 3 || a == DialogId_Cancel) net_ChatEnd(st);
            break;
        default:
            break;
    }
    return 0;
}

intptr_t IFace_PlayerSetupDlgProc(DialogState* st, int message, intptr_t a, intptr_t b)
{
    static const int kLabel[1][2] = {{3, 4}};
    switch (message)
    {
        case DialogNote_Create:
            net_SetupCreate(st);
            break;
        case DialogNote_Destroy:
            // The dialog's owner holds a pointer to this state, which must be dropped before the
            // state goes away.
            iface_ForgetPlayerSetupDialog(st);
            break;
        case DialogNote_Tab:
            net_Tab(st, a, b);
            break;
        case DialogNote_Focus:
            net_FocusWhite(st, kLabel, 1, a, b, STYLE_CENTRED);
            break;
        case DialogNote_Command:
            if (a == 3 && b == 0)
            {
                // Unlike the chat line, this field stays open after sending, so its buffer is
                // emptied for the next message.
                if (IFace_GetLinks()->SendChat) IFace_GetLinks()->SendChat(net_setupChat);
                net_setupChat[0] = 0;
            }
            else if (a == 8)
                net_links.SetScenario(9);
            else if (a == 1000 || a == 1001)
                net_End(st, 0);
            else if (a == 5 || a == 6 || a == 7)
                net_End(st, a == 5 ? 1 : a == 6 ? 2 : 3);
            else if (a == DialogId_Cancel)
            {
                // A cancel does not end the setup: it draws the dialog once more and asks the main
                // loop for the game menu. The buttons end it, with 0 for 1000 and 1001, and 1, 2
                // and 3 for buttons 5, 6 and 7.
                IFDialog_Draw(st, 0);
                LoopFlags |= LOOP_GAME_MENU;
            }
            break;
        default:
            break;
    }
    return 0;
}

// ---- the session description -----------------------------------------------------------------

uint32_t IFace_BuildSessionDescription(char* out, uint32_t size, int32_t gameClass)
{
    // The smallest description is the class byte and a NUL.
    if (!out || size < 2) return 0;
    char label[24] = "", host[24] = "", players[24] = "", type[84] = "";
    if (!Info_GetText(5107, label, 21)) label[0] = 0;
    if (!Info_GetText(5074, host, 21)) host[0] = 0;
    if (!Info_GetText(7310, players, 21)) snprintf(players, sizeof(players), "Players:");
    // Only the six game types have names: another class (0 between sessions) names none.
    if (gameClass == 3)
    {
        if (!Info_GetText(5135, type, 81)) type[0] = 0;
    }
    else if (gameClass >= 1 && gameClass <= 6)
    {
        const char* entry = IFace_GetGameTypeText(gameClass - 1);
        // Skips the first character of the entry, which is the ')' or '~' mark written by
        // net_RecipeGameTypes and not part of the name.
        snprintf(type, sizeof(type), "%s", entry[0] ? entry + 1 : "");
    }
    const uint32_t clients = NetClientCount;
    const uint32_t most = uint32_t(IFace_GetMultiplayer()->maxPlayers);
    out[0] = char(uint8_t(gameClass));
    int n;
    // Gives "clients / most" when there is a maximum and the client count alone when it is 0. The
    // text starts at byte 1, behind the class.
    if (most)
        n = snprintf(out + 1, size - 1, "%s\n   %s\n%s\n%s (%d / %d)\n%s\n   %s", label,
                     net_recipeTitle, type, players, int(clients), int(most), host,
                     NetworkPlayerName);
    else
        n = snprintf(out + 1, size - 1, "%s\n   %s\n%s\n%s %d\n%s\n   %s", label, net_recipeTitle,
                     type, players, int(clients), host, NetworkPlayerName);
    // The length counts the class byte, the text and its NUL, so 60 characters make 62 bytes. A
    // text that does not fit gives 0, and nothing is sent in place of a cut description.
    if (n < 0 || uint32_t(n) + 2 > size) return 0;
    return uint32_t(n) + 2;
}

void IFace_PostSessionDescription(void)
{
    char text[512];
    const uint32_t length = IFace_BuildSessionDescription(text, sizeof(text), GameClass);
    // A length of 0 means that no description could be built, and the one posted before is left
    // standing.
    if (length) Network_PostSessionDesc(text, length);
}

int IFace_ReadSessionDescription(const void* bytes, uint32_t length, int32_t* gameClass, char* text,
                                 uint32_t size)
{
    if (text && size) text[0] = 0;
    // The output is emptied before this test, so a caller that ignores the result still finds a
    // valid string if it gave any room.
    if (!bytes || length < 1 || !text || size == 0) return 0;
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (gameClass) *gameClass = p[0];
    // The text runs to its NUL or to the end of what arrived, whichever is first, and is cut
    // to the room given.
    uint32_t n = 0;
    while (1 + n < length && p[1 + n] && n + 1 < size) ++n;
    // With a length of 5 and no NUL among the bytes, n stops at 4, the last byte that arrived. A
    // length of 1 carries just the class and gives an empty text, which still counts as success.
    memcpy(text, p + 1, n);
    text[n] = 0;
    return 1;
}

// ---- the network starts ----------------------------------------------------------------------

namespace
{
// Comes first in each network start. net_driverName is empty until then, and the log lines and the
// driver start that follow use it.
void net_CommonStart()
{
    IFace_ReadCharacter();
    net_driverName = net_Driver();
}

// Steps 4 to 6 of the join start: open the session named in the buffer.
int net_Join()
{
    // Expects a running driver and the session's name in net_sessionName. The order is the one
    // iface_JoinSessionNode uses: password, load screen, then opening.
    net_links.SetJoinPassword(IFace_GetMultiplayer()->joinPassword);
    net_links.BeginLoadScreen(100);
    Shell_UpdateLoadScreen(905, 0, 1, 0);
    const int result = net_links.OpenSession(0, net_sessionName);
    // A refusal undoes both steps, the load screen and the driver, so the callers return 0 without
    // cleaning up.
    if (result == 0)
    {
        net_links.EndLoadScreen();
        Network_StopDriver();
        return 0;
    }
    // Result 2 also counts as joined, but its load screen ends here and the recipe is not marked.
    // Any other success keeps the load screen up for the loading that follows.
    if (result == 2)
        net_links.EndLoadScreen();
    else
    {
        Shell_UpdateLoadScreen(908, 0, 1, 0);
        iface_MarkJoinedRecipe();
    }
    GameType = 4; // a client of the host's game
    net_links.SetScenario(3);
    return 1;
}
} // namespace

int IFace_HostGame(const char* playerName)
{
    net_CommonStart();
    net_Log("IFace_HostGame: %s hosts through %s\n", playerName ? playerName : "", net_driverName);
    snprintf(NetworkPlayerName, sizeof(NetworkPlayerName), "%s", playerName ? playerName : "");
    // While this address is set, the host nodes use the driver named by net_driverName and not the
    // dialog's choice, and they pass the address on. It must be cleared after the menu, or a later
    // host start from the main menu would do the same.
    iface_SetConnectAddress("TCP");
    const int result = iface_RunHostMenu();
    iface_SetConnectAddress(nullptr);
    return result;
}

int IFace_JoinGame(const char* hostAddress, const char* playerName)
{
    net_CommonStart();
    net_Log("IFace_JoinGame: %s joins through %s\n", playerName ? playerName : "", net_driverName);
    char connect[128];
    snprintf(connect, sizeof(connect), "TCP:%s", hostAddress ? hostAddress : "");
    snprintf(NetworkPlayerName, sizeof(NetworkPlayerName), "%s", playerName ? playerName : "");
    IFace_GetLinks()->ResetGameSession();
    if (Network_StartDriver(net_driverName) != 0) return 0;
    // Without an address there is no host to ask, so the two checks are left out and the session
    // name built below is used as it is.
    if (hostAddress && hostAddress[0])
    {
        char found[120];
        snprintf(found, sizeof(found), "%s", NetworkGameName);
        // The buffer goes in with the game name and comes back with the name of what was found,
        // which the checks below take apart. A result of 0 means that the address could not be
        // set.
        if (Network_SetConnectAddress(connect, found) == 0)
        {
            Network_StopDriver();
            return 0;
        }
        Shell_ProcessMessages();
        found[sizeof(found) - 1] = 0;
        const size_t id = strlen(NetworkApplicationId);
        const size_t tag = strlen(IFACE_VERSION_TAG);
        // The driver's name: the application id, the marker character, then the tag.
        if (strncmp(found, NetworkApplicationId, id) != 0)
        {
            Platform_ConfirmBox("Incorrect game type!");
            Network_StopDriver();
            return 0;
        }
        // The length is tested before the tag is compared. With an application id of 5 characters
        // and a tag of 3, the name must have at least 5 + 1 + 3 = 9, and the tag starts at
        // position 6.
        if (strlen(found) < id + 1 + tag || strncmp(found + id + 1, IFACE_VERSION_TAG, tag) != 0)
        {
            Platform_ConfirmBox("Incorrect game version!");
            Network_StopDriver();
            return 0;
        }
    }
    // Built like the names in the sessions list: a blank where the password mark would be, then
    // the version tag.
    snprintf(net_sessionName, sizeof(net_sessionName), " %s", IFACE_VERSION_TAG);
    return net_Join();
}

int IFace_StartFromLobby(void)
{
    net_CommonStart();
    if (Network_StartDriver(net_driverName) != 0) return 0;
    // The driver replaces the "?" with its answer: 'C' to join or 'H' to host. Any other letter,
    // the untouched "?" included, falls through to the end, where the driver is stopped and the
    // start fails.
    char connect[8] = "?";
    // The driver writes a session name of up to 120 bytes here, as for a join by address.
    char name[120] = {};
    if (Network_SetConnectAddress(connect, name) == 0)
    {
        Network_StopDriver();
        return 0;
    }
    name[sizeof(name) - 1] = 0;
    if (connect[0] == 'C')
    {
        net_Log("IFace_StartFromLobby: the lobby asks this machine to join\n");
        IFace_GetLinks()->ResetGameSession();
        Shell_ProcessMessages();
        // An empty name asks for a join without a choice of session, as the sessions dialog does
        // for its result 2.
        net_sessionName[0] = 0;
        return net_Join();
    }
    if (connect[0] == 'H')
    {
        net_Log("IFace_StartFromLobby: the lobby makes this machine the host\n");
        // The lobby's name becomes the game name, cut to 79 characters, before the host menu runs
        // and opens its session under it.
        snprintf(NetworkGameName, sizeof(NetworkGameName), "%.79s", name);
        const int result = iface_RunHostMenu();
        // Hosting from the lobby stops the driver once the menu returns, whatever its result. A
        // successful join leaves it running.
        Network_StopDriver();
        return result;
    }
    Network_StopDriver();
    return 0;
}
