// The player-setup dialog's content in a network game (the players with team, score and
// character, the message lines, the character's name) and the taunts: stored texts sent as
// chat, or the chat line opened to type one.
#include <cstdio>
#include <cstring>

#include "db/src/actor.h"
#include "util/src/display.h"
#include "util/src/shellstate.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/ifdialog.h"
#include "win/src/frontend/info.h"
#include "win/src/frontend/screen.h"
#include "win/src/gameplay/player.h"
#include "win/src/gameplay/misc.h"

namespace
{
// The control ids through which IFDialog_SendMessage reaches the message lines, the player list
// and the character text.
constexpr int SETUP_MESSAGES = 1, SETUP_PLAYERS = 2, SETUP_CHARACTER = 9;
constexpr size_t SETUP_LINE = 80;
constexpr int32_t CHAT_HEIGHT = 25;

// Static storage keeps the pointer that is handed to the dialog's control valid after the function
// that filled the buffer has returned.
char setup_characterText[64] = "";
int setup_tauntNumber = 0;
DialogState* setup_open = nullptr; // the player-setup dialog while it is open

SystemServices* S()
{
    return iface_Services();
}

// Node and text are two separate allocations. They belong to the list control once the
// DialogMsg_SetValue call has handed it the chain.
TextListItem* setup_NewEntry(const char* text)
{
    auto* entry = static_cast<TextListItem*>(S()->Alloc(sizeof(TextListItem)));
    if (!entry) S()->Fatal("tl", __FILE__, __LINE__);
    const size_t n = strlen(text) + 1;
    entry->szText = static_cast<char*>(S()->Alloc(uint32_t(n)));
    if (!entry->szText) S()->Fatal("tl->szText", __FILE__, __LINE__);
    memcpy(entry->szText, text, n);
    entry->next = nullptr;
    return entry;
}

uint32_t setup_ClassFlags()
{
    // The unsigned cast lets one comparison turn away negative classes too: -1 becomes 4294967295
    // and yields no flags.
    return uint32_t(GameClass) < MAIN_GAME_CLASSES ? GameClassFlags[uint32_t(GameClass)] : 0;
}
} // namespace

// Joins team letter, score, lobby label, name and character. A team 1 client outside the lobby
// with score 7, name Ann and character U gives "R  7 : Ann-U". Without an actor the line still
// forms, with W, the label and '?'.
void iface_PlayerLine(uint32_t client, char* line, size_t size)
{
    ScreenLinks* links = Screen_GetLinks();
    const Actor* actor = links->ClientActor ? links->ClientActor(client) : nullptr;
    const uint32_t flags = setup_ClassFlags();
    uint32_t team = 0;
    if (actor && (flags & 1)) team = actor->logicClass & 0xF;
    // Under flag 2 without flag 1, just the value 1 is marked, as R; the other clients stay at 0
    // and show W.
    if (actor && !(flags & 1) && (flags & 2)) team = (actor->logicClass & 0xF) == 1 ? 1 : 0;
    const char letter = team == 1 ? 'R' : team == 2 ? 'B' : team == 3 ? 'G' : 'W';
    int32_t score = 0, seconds = 0;
    if (links->ClientScore) links->ClientScore(client, &score, &seconds);
    const bool out = !actor || (actor->logicClass & LOGIC_IN_LOBBY);
    const char* name = Misc_GetClientName(client);
    char character = '?';
    if (actor && (GameType == 4 || GameType == 5))
    {
        // logicData is read as a player record only under ACTOR_ISEYE; without that flag, or with
        // a zero letter, the character is 'U'.
        const auto* record = (actor->flags & ACTOR_ISEYE)
                                 ? reinterpret_cast<const PlayerRecord*>(actor->logicData)
                                 : nullptr;
        character = record && record->identityLetter ? char(record->identityLetter) : 'U';
    }
    else if (actor)
        character = 'U';
    // A long name is cut so that the character letter still ends the line.
    char head[40];
    snprintf(head, sizeof(head), "%c%3d : %s", letter, int(int16_t(score)),
             out ? IFace_GetPlayerLabel() : "");
    // The 3 stands for the dash, the character and the terminator: size 80 and a head of 7 leave
    // 70 for the name. The comparison comes first because the unsigned subtraction would wrap
    // below zero.
    const size_t room = size > strlen(head) + 3 ? size - strlen(head) - 3 : 0;
    snprintf(line, size, "%s%.*s-%c", head, int(room), name ? name : "", character);
}

void IFace_FillPlayerList(void* dialog)
{
    auto* state = static_cast<DialogState*>(dialog);
    if (!state) return;
    ScreenLinks* links = Screen_GetLinks();
    uint8_t order[SCREEN_SCORE_PLACES] = {};
    if (links->RankingOrder) links->RankingOrder(order);
    TextListItem *head = nullptr, *tail = nullptr;
    // The places come in ranking order and appending at the tail keeps it. A zero place is empty;
    // without a RankingOrder link all are, and the control gets a null list.
    for (uint8_t client : order)
    {
        if (!client) continue;
        char line[SETUP_LINE];
        iface_PlayerLine(client, line, sizeof(line));
        TextListItem* entry = setup_NewEntry(line);
        (tail ? tail->next : head) = entry;
        tail = entry;
    }
    // The list control owns its lines: handing it the new list frees the previous one.
    IFDialog_SendMessage(state, SETUP_PLAYERS, DialogMsg_SetValue, reinterpret_cast<intptr_t>(head),
                         0);
}

// Puts a new line at the top of the message list. It starts with the W that iface_PlayerLine gives
// a client without a team; text beyond 318 characters is cut.
void IFace_AddPlayerListLine(void* dialog, const char* text)
{
    auto* state = static_cast<DialogState*>(dialog);
    if (!state || !text) return;
    char line[SETUP_LINE * 4];
    snprintf(line, sizeof(line), "W%s", text);
    TextListItem* entry = setup_NewEntry(line);
    auto* head = reinterpret_cast<TextListItem*>(
        IFDialog_SendMessage(state, SETUP_MESSAGES, DialogMsg_GetValue, 0, 0));
    if (head)
    {
        // The control frees a list it is handed in place of its own, so the new line goes in
        // at the head of the list it holds: the head takes the new text, the entry its old one.
        char* old = head->szText;
        head->szText = entry->szText;
        entry->szText = old;
        // With A, B in the list and N new, the old head node now holds N, the new node holds A and
        // points to B, so the order is N, A, B under an unchanged head pointer.
        entry->next = head->next;
        head->next = entry;
        entry = head;
    }
    IFDialog_SendMessage(state, SETUP_MESSAGES, DialogMsg_SetValue,
                         reinterpret_cast<intptr_t>(entry), 1);
}

int32_t iface_CharacterMessage(int32_t character)
{
    static const int32_t kNames[7] = {5053, 5059, 5057, 5056, 5055, 5054, 5058};
    return character >= 0 && character < 7 ? kNames[character] : kNames[0];
}

void IFace_SetPlayerCharacterText(void* dialog)
{
    auto* state = static_cast<DialogState*>(dialog);
    if (!state) return;
    const int32_t character = CharacterId;
    // Emptied first, so that the previous character's text does not remain if the lookup writes
    // nothing.
    setup_characterText[0] = 0;
    Info_GetText(iface_CharacterMessage(character), setup_characterText, 61);
    IFDialog_SendMessage(state, SETUP_CHARACTER, DialogMsg_SetValue,
                         reinterpret_cast<intptr_t>(setup_characterText), 0);
}

void* IFace_OpenPlayerSetupDialog(void)
{
    const char* picture = (setup_ClassFlags() & 1) ? "L2D216.PCX" : "L1D216.PCX";
    DialogState* dialog =
        IFDialog_Open(IFace_PlayerSetupDlgProc, IFace_GetPlayerSetupTable(), picture, nullptr);
    if (dialog) IFace_SetPlayerCharacterText(dialog);
    // Also stored when opening failed, so that the getter then returns null and not an earlier
    // dialog.
    setup_open = dialog;
    return dialog;
}

void* IFace_GetPlayerSetupDialog(void)
{
    return setup_open;
}

// Has to be called when the dialog goes away, or the getter would return a dead pointer. Another
// dialog's pointer leaves the stored one alone.
void iface_ForgetPlayerSetupDialog(void* dialog)
{
    if (dialog == setup_open) setup_open = nullptr;
}

int IFace_GetTauntNumber(void)
{
    return setup_tauntNumber;
}

// Negative numbers send a stored text at once, -1 the entry at index 0 and -10 the one at index 9.
// Numbers 0 to 10 open the chat line instead.
void IFace_Taunt(int n)
{
    IFaceLinks* L = IFace_GetLinks();
    if (n < 0)
    {
        const char* text = n >= -10 ? IFace_GetTaunt(-n - 1) : nullptr; // taunts 1..10
        if (text && L->SendChat) L->SendChat(text);
        return;
    }
    if (n > 10 || !L->OpenDialog) return;
    setup_tauntNumber = n;
    IFace_SetChatTaunt(n);
    DialogControl* line = IFace_GetChatLineTable();
    // Used when the back buffer cannot be locked.
    int32_t width = 640, height = 480;
    DisplayBufferDesc probe{};
    if (Display_LockBuffer(DisplayBuffer_Back, &probe) == 0)
    {
        width = probe.visibleWidth;
        height = probe.visibleHeight;
        Display_UnlockBuffer(DisplayBuffer_Back, &probe);
    }
    // The shared table is fitted to the current screen before each opening: at height 480 the line
    // starts at 455.
    line[0].y = height - CHAT_HEIGHT;
    line[0].height = CHAT_HEIGHT;
    line[0].x = 0;
    line[0].width = width;
    L->OpenDialog(IFace_TauntDlgProc, line);
}
