// The multiplayer dialogs over the recording network driver: every dialog's fields and their
// limits, what the options dialog stores on accept and drops on cancel, the password fields
// drawn masked, the sessions dialog's list, password field, version check and description, the
// session description's two forms, the join start's checks, the chat line and the player setup.
#include <map>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "driver_env.h"
#include "fixture_network.h"
#include "host/host_msgbox.h"
#include "platform/src/platform_settings.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/network.h"
#include "util/src/shellstate.h"
#include "db/src/dbm.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"

namespace
{
// Keyboard scan codes in the same numbering that Scan returns, so a key list can mix them with
// Scan results.
constexpr uint32_t ENTER = 28, ESC = 1, BACKSPACE = 14;

// What the replaced link functions were called with, in call order. It has to be reachable from a
// global because those hooks are plain function pointers, and a lambda that captured the fixture
// could not be converted to one.
struct NetSeen
{
    std::vector<std::string> chats, joinPasswords, opened;
    std::vector<int32_t> scenarios;
    // The answer the replaced OpenSession gives; a test sets it to 0 to play a session that could
    // not be opened.
    int openResult = 1;
};
NetSeen g_net;

// The scan code of a digit or a lower-case letter.
uint32_t Scan(char c)
{
    // On the keyboard the 0 key follows 9, so it comes after the run 0x02 to 0x0A instead of
    // before it.
    if (c == '0') return 0x0B;
    if (c >= '1' && c <= '9') return uint32_t(0x02 + (c - '1'));
    static const char* const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const uint32_t firsts[] = {0x10, 0x1E, 0x2C};
    // The letters of a keyboard row have consecutive codes, so a letter's place in its row is
    // added to the row's first code: 'h' is at index 5 of the second row, giving 0x1E + 5 = 0x23.
    for (int r = 0; r < 3; ++r)
        if (const char* at = strchr(rows[r], c)) return firsts[r] + uint32_t(at - rows[r]);
    // The space bar stands in for whatever was not found above, upper-case letters included, so
    // texts given to Type are kept to digits and lower-case letters.
    return 0x39;
}

// Reads a stored value back from the settings of the current user name, past the dialogs' own
// copies in memory. The buffer starts empty, so a lookup that writes nothing gives "".
std::string Setting(const char* section, const char* key)
{
    char text[128] = "";
    Platform_GetRegValue(reinterpret_cast<uintptr_t>(UserName), section, key, text, sizeof(text));
    return text;
}

// Runs each test with the network layer up, the link functions replaced by recorders and known
// player data. A test that needs sessions calls StartDriver and fills the returned probe before it
// opens a dialog.
class NetDialogTest : public DialogTest
{
  protected:
    void SetUp() override
    {
        // Put in place ahead of the base SetUp and cleared after the base TearDown. Several tests
        // compare against these words: class 3 in the session description, for example, must give
        // "Chicken chase" of 5135 and not "Chicken" of 5062.
        firstLines = {"5060 0: \"Capture the flag\"",
                      "5061 0: \"Tag\"",
                      "5062 0: \"Chicken\"",
                      "5063 0: \"Document\"",
                      "5064 0: \"Teams\"",
                      "5065 0: \"Free for all\"",
                      "5107 0: \"Story:\"",
                      "5074 0: \"Hosted by\"",
                      "5135 0: \"Chicken chase\"",
                      "7008 0: \"Stranger\"",
                      "7309 0: \"No games found\"",
                      "7306 0: \"Choose Describe\"",
                      "7305 0: \"No description\"",
                      "7114 0: \"Captures\"",
                      "7102 0: \"Frags\""};
        DialogTest::SetUp();
        // The join test looks at the last message box shown, so boxes left by an earlier test must
        // be gone.
        Host_BoxHistoryClear();
        ASSERT_TRUE(drivers.Start(ts, TestStorePath("ifnet")));
        // Set before the network layer is started and before StartDriver asks for a driver by its
        // bare file name.
        Platform_SetBaseValue("Drivers Directory", DUSTREL_NET_FIXTURE_DIR "/");
        ModuleDesc desc{};
        ASSERT_EQ(Network_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Network_SysStartup(), 0);
        // The recorder is global and outlives the fixture object, so calls and a changed
        // openResult from the previous test are wiped here.
        g_net = NetSeen{};
        *IFace_GetMultiplayer() = IFaceMultiplayer{};
        IFaceNetLinks* N = IFace_GetNetLinks();
        // The whole table is copied before its first entry is replaced; TearDown puts the copy
        // back, which undoes all the hooks set through N at once.
        saved = *N;
        IFace_GetLinks()->SendChat = [](const char* text) { g_net.chats.emplace_back(text); };
        N->SetJoinPassword = [](const char* p) { g_net.joinPasswords.emplace_back(p); };
        // One list takes both kinds of opening, told apart by the prefix: joining " (1.1) " is
        // recorded as "join: (1.1) ".
        N->OpenSession = [](int host, const char* name)
        {
            g_net.opened.push_back(std::string(host ? "host:" : "join:") + name);
            return g_net.openResult;
        };
        // The session description takes its player count from this; the test of that text raises
        // it to 2.
        NetClientCount = 1;
        N->SetScenario = [](int32_t s) { g_net.scenarios.push_back(s); };
        LoopFlags = 0;
        IFace_GetLinks()->ResetGameSession = []() {};
        // The name that appears under "Hosted by" in the expected session descriptions.
        snprintf(NetworkPlayerName, sizeof(NetworkPlayerName), "Boss");
        GameClass = 0;
    }
    // Takes things down from the inside out: the hooks first, then open sessions, then the
    // drivers, then the network layer, and the base fixture last.
    void TearDown() override
    {
        *IFace_GetNetLinks() = saved;
        NetClientCount = 0;
        IFace_GetLinks()->SendChat = nullptr;
        while (Network_IsSessionOpen()) Network_CloseSession();
        // Starts are counted, and a test may start the driver itself and again through
        // IFace_JoinGame, so one stop may not be enough. The same four stops are made whether or
        // not a test started a driver.
        for (int i = 0; i < 4; ++i) Network_StopDriver();
        Network_SysShutdown();
        DialogTest::TearDown();
        firstLines.clear();
    }
    // Starts the fixture driver, takes the record of the bound driver from the network statistics
    // and looks up the TestNetProbe export in that driver's module. The result points to data
    // shared with the driver and is usable only while the driver stays loaded. It is null when no
    // driver is bound or the export is absent, so callers assert on it.
    FixtureNetProbe* StartDriver()
    {
        // EXPECT and not ASSERT, because gtest's fatal assertions can only be used in functions
        // that return void.
        EXPECT_EQ(Network_StartDriver("zavnetq.dll"), 0);
        NetworkStats stats{};
        Network_GetStats(&stats);
        auto* r = reinterpret_cast<DriverRecord*>(stats.boundDriver);
        auto get = r ? reinterpret_cast<FixtureNetProbeFunc>(DLL_GetProc(r->module, "TestNetProbe"))
                     : nullptr;
        return get ? get() : nullptr;
    }
    // Writes the list as the driver hands it over: each name with its NUL, then one more NUL as
    // the end. "*(1.1) Alpha" has 12 characters, so alone it gives a length of 12 + 1 + 1 = 14; an
    // empty list is a single zero byte of length 1.
    static void Sessions(FixtureNetProbe* probe, const std::vector<std::string>& names)
    {
        uint32_t at = 0;
        for (const std::string& n : names)
        {
            memcpy(probe->sessions + at, n.c_str(), n.size() + 1);
            at += uint32_t(n.size()) + 1;
        }
        probe->sessions[at++] = 0;
        probe->sessionsLength = at;
    }
    static void Type(DialogState* st, const std::string& text)
    {
        for (char c : text) Key(st, Scan(c));
    }
    // Asks the control for its text through the dialog's messages; a null answer is turned into ""
    // so that it can be compared and measured.
    static std::string Field(DialogState* st, int id)
    {
        const char* text =
            reinterpret_cast<const char*>(IFDialog_SendMessage(st, id, DialogMsg_GetValue, 0, 0));
        return text ? text : "";
    }
    // The states the tests look for are 0 for hidden, 1 for shown and usable, and 2 for greyed. An
    // id that is missing or has no item gives -1, which matches none of them, so a wrong id fails
    // the check. The control table ends at the entry whose type is 0.
    static int State(DialogState* st, int id)
    {
        for (DialogControl* c = st->controls; c->type; ++c)
            if (c->id == id && c->item) return c->item->state;
        return -1;
    }
    static DialogItem* Item(DialogState* st, int id)
    {
        for (DialogControl* c = st->controls; c->type; ++c)
            if (c->id == id) return c->item;
        return nullptr;
    }

    DriverModulesEnv drivers;
    IFaceNetLinks saved{};
};

// One field of one dialog, the keys typed into it after it was emptied, and the text it must then
// hold.
struct FieldCase
{
    const char* dialog;
    int field;
    std::string typed;
    std::string shown;
};

TEST_F(NetDialogTest, EveryFieldKeepsItsLimit)
{
    IFaceMultiplayer* mp = IFace_GetMultiplayer();
    // Both limits are switched on because their number fields, 9 and 13, are hidden while the
    // limit is off, and this test has to put the focus on them.
    mp->endAfterKills = mp->endAfterMinutes = 1;
    FixtureNetProbe* probe = StartDriver();
    ASSERT_NE(probe, nullptr);
    // The leading star marks a game with a password, which is what brings up field 11 of the
    // sessions dialog.
    Sessions(probe, {"*(1.1) Alpha"});
    GameClass = 6;
    // Longer than the largest capacity in the table, so each field has to cut it. The capacity
    // counts the closing NUL, which is why a capacity of 40 leaves 39 digits.
    const std::string digits(100, '7');
    const std::vector<FieldCase> cases = {
        {"options", 13, "250", "100"},                  // kills: 0..100 at once
        {"options", 13, "100", "100"},                  //
        {"options", 13, "0", "0"},                      //
        {"options", 15, "300", "254"},                  // the player limit: 0..254
        {"options", 15, "254", "254"},                  //
        {"options", 9, "99999", "99999"},               // the minutes are not checked
        {"options", 9, "123456789", "1234567"},         // capacity 8
        {"options", 17, digits, std::string(39, '7')},  // the host's password, capacity 40
        {"sessions", 11, digits, std::string(29, '7')}, // the joiner's password, capacity 30
        {"driver", 2, digits, std::string(19, '7')},    // the player name, capacity 20
        {"recipe", 16, digits, std::string(13, '7')},   // the game name, capacity 14
        {"setup", 3, digits, std::string(79, '7')},     // the setup's chat line, capacity 80
        {"chat", 3, digits, std::string(79, '7')},      // the chat line, capacity 80
    };
    for (const FieldCase& c : cases)
    {
        // Held as a std::string so that the comparisons below compare the text and not the
        // pointers.
        const std::string dialog = c.dialog;
        DialogState* st = nullptr;
        // The names and the taunt choice are globals that outlive a dialog; they are reset for
        // each case so that no dialog opens with what an earlier one left.
        NetworkPlayerName[0] = 0;
        NetworkGameName[0] = 0;
        IFace_SetChatTaunt(0);
        if (dialog == "options")
            st = IFDialog_Open(IFace_MultiplayerOptionsDlgProc, iface_mpOptionsTable, "TEST.PCX",
                               nullptr);
        else if (dialog == "sessions")
            st = IFDialog_Open(IFace_SessionsDlgProc, iface_sessionsTable, "TEST.PCX", nullptr);
        else if (dialog == "driver")
            st = IFDialog_Open(IFace_NetDriverDlgProc, iface_netDriverTable, "TEST.PCX", nullptr);
        else if (dialog == "recipe")
            st = IFDialog_Open(IFace_RecipeDlgProc, iface_recipeTable, "TEST.PCX", nullptr);
        else if (dialog == "setup")
            st = IFDialog_Open(IFace_PlayerSetupDlgProc, IFace_GetPlayerSetupTable(), "TEST.PCX",
                               nullptr);
        else
            st = IFDialog_Open(IFace_TauntDlgProc, IFace_GetChatLineTable(), "TEST.PCX", nullptr);
        ASSERT_NE(st, nullptr) << dialog;
        // Keys go to the focused control, so a field that refused the focus would make the rest of
        // the case meaningless.
        ASSERT_TRUE(IFDialog_SendMessage(st, c.field, DialogMsg_TakeFocus, 0, 0))
            << dialog << " " << c.field;
        // Some fields open with a value, and typing adds to it. One Backspace for each character
        // empties the field first; the length is taken beforehand because the text shrinks during
        // the loop.
        const std::string before = Field(st, c.field);
        for (size_t i = 0; i < before.size(); ++i) Key(st, BACKSPACE);
        Type(st, c.typed);
        EXPECT_EQ(Field(st, c.field), c.shown) << dialog << " field " << c.field << ": " << c.typed;
        IFDialog_Close(st);
    }
}

// Drives the dialog by setting a control's value and then giving its procedure the command note by
// hand. Command 20 accepts and 21 cancels; the second half reopens the dialog to show that a
// cancel leaves the accepted rules alone.
TEST_F(NetDialogTest, OptionsAcceptStoresTheRulesAndCancelDropsThem)
{
    IFaceMultiplayer* mp = IFace_GetMultiplayer();
    // The time limit starts on and the kill limit off, the reverse of what is accepted later, so
    // both switches are seen to change.
    mp->endAfterMinutes = 1;
    mp->minutes = 15;
    mp->kills = 20;
    mp->maxPlayers = 8;
    mp->firstGameType = 1;
    DialogState* st =
        IFDialog_Open(IFace_MultiplayerOptionsDlgProc, iface_mpOptionsTable, "TEST.PCX", nullptr);
    ASSERT_NE(st, nullptr);
    // The kill labels are worded for the first game type; the kills are hidden while off.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                  IFDialog_SendMessage(st, 10, DialogMsg_GetValue, 0, 0))),
              "Captures");
    EXPECT_EQ(State(st, 9), 1);
    EXPECT_EQ(State(st, 13), 0);
    // The time limit switched off hides the minutes; the kill limit switched on shows the kills.
    IFDialog_SendMessage(st, 7, DialogMsg_SetValue, 0, 2);
    // This note is what makes the dialog react to the new switch value: 2 is off and hides 8 and
    // 9, while 1 on the switch below shows 12 and 13.
    IFace_MultiplayerOptionsDlgProc(st, DialogNote_Command, 7, 0);
    IFDialog_SendMessage(st, 11, DialogMsg_SetValue, 0, 1);
    IFace_MultiplayerOptionsDlgProc(st, DialogNote_Command, 11, 0);
    EXPECT_EQ(State(st, 8), 0);
    EXPECT_EQ(State(st, 9), 0);
    EXPECT_EQ(State(st, 12), 1);
    EXPECT_EQ(State(st, 13), 1);
    IFDialog_SendMessage(st, 17, DialogMsg_TakeFocus, 0, 0);
    Type(st, "secret");
    IFace_MultiplayerOptionsDlgProc(st, DialogNote_Command, 19, 0); // start option 1 on
    IFace_MultiplayerOptionsDlgProc(st, DialogNote_Command, 20, 0);
    EXPECT_FALSE(st->running);
    EXPECT_EQ(st->result, 1);
    IFDialog_Close(st);
    // Switching a limit off keeps its number: 15 minutes stay stored for the next time, while the
    // limit in force, minutesLimit, becomes 0. The kill limit is on, so its 20 is both stored and
    // in force.
    EXPECT_EQ(Setting("Multiplayer", "End Game After N Minutes"), "N");
    EXPECT_EQ(Setting("Multiplayer", "Minutes To End Game"), "15");
    EXPECT_EQ(mp->minutesLimit, 0);
    EXPECT_EQ(Setting("Multiplayer", "End Game After N Kills"), "Y");
    EXPECT_EQ(Setting("Multiplayer", "Kills To End Game"), "20");
    EXPECT_EQ(mp->killsLimit, 20);
    EXPECT_EQ(Setting("Multiplayer", "Maximum Players"), "8");
    // One place for each start option, with an X where it is on. Option 1 is the second place,
    // counting from 0, yet it sets the lowest bit of GameOptions.
    EXPECT_EQ(Setting("Multiplayer", "Start Options"), " X     ");
    EXPECT_EQ(GameOptions & 1u, 1u);
    EXPECT_STREQ(mp->sessionPassword, "secret");
    // The password is neither logged nor stored.
    EXPECT_EQ(ts.AllLog().find("secret"), std::string::npos);
    for (const char* key : {"Start Options", "Maximum Players", "Kills To End Game"})
        EXPECT_EQ(Setting("Multiplayer", key).find("secret"), std::string::npos);

    // Cancel leaves everything as accepted.
    st = IFDialog_Open(IFace_MultiplayerOptionsDlgProc, iface_mpOptionsTable, "TEST.PCX", nullptr);
    // The field is not emptied, so the 4 is added to the 8 already there and makes 84, which lies
    // inside the limit; only the cancel can keep the stored 8.
    IFDialog_SendMessage(st, 15, DialogMsg_TakeFocus, 0, 0);
    Type(st, "4");
    // Switches start option 1 back off in the dialog, so the check for 1 after the cancel shows
    // that this change was dropped too.
    IFace_MultiplayerOptionsDlgProc(st, DialogNote_Command, 19, 0);
    IFace_MultiplayerOptionsDlgProc(st, DialogNote_Command, 21, 0);
    EXPECT_EQ(st->result, 0);
    IFDialog_Close(st);
    EXPECT_EQ(mp->maxPlayers, 8);
    EXPECT_EQ(IFace_GetStartOptions()[1], 1);
    EXPECT_EQ(Setting("Multiplayer", "Maximum Players"), "8");
}

// Compares pictures instead of looking for star shapes: two different texts of equal length must
// draw the same pixels in a masked field and different ones in a plain field.
TEST_F(NetDialogTest, PasswordFieldsShowStarsAndOtherFieldsTheirText)
{
    FixtureNetProbe* probe = StartDriver();
    ASSERT_NE(probe, nullptr);
    Sessions(probe, {"*(1.1) Alpha"});
    struct Case
    {
        bool sessions;
        int field;
        bool masked;
    };
    for (const Case& c : {Case{false, 17, true}, Case{false, 15, false}, Case{true, 11, true}})
    {
        DialogState* st = c.sessions ? IFDialog_Open(IFace_SessionsDlgProc, iface_sessionsTable,
                                                     "TEST.PCX", nullptr)
                                     : IFDialog_Open(IFace_MultiplayerOptionsDlgProc,
                                                     iface_mpOptionsTable, "TEST.PCX", nullptr);
        ASSERT_NE(st, nullptr);
        DialogItem* item = Item(st, c.field);
        ASSERT_NE(item, nullptr);
        // Replaces the field's text and draws it alone into a fresh, zeroed 640 by 480 picture of
        // one byte per pixel, so two results can differ only through the field itself.
        auto draw = [&](const std::string& text)
        {
            IFDialog_SendMessage(st, c.field, DialogMsg_TakeFocus, 0, 0);
            const std::string before = Field(st, c.field);
            for (size_t i = 0; i < before.size(); ++i) Key(st, BACKSPACE);
            Type(st, text);
            std::vector<uint8_t> pixels(640 * 480, 0);
            GraphBitmap screen{pixels.data(), 640, 480, 1};
            IFDialog_EditFieldProc(item, DialogMsg_Draw, reinterpret_cast<intptr_t>(&screen), 0);
            return pixels;
        };
        // Equal lengths matter, since stars still give away how many characters there are. Both
        // numbers also lie within 0 to 254, so the player limit field does not change them.
        const std::vector<uint8_t> a = draw("12"), b = draw("34");
        EXPECT_EQ(a == b, c.masked) << c.field;
        EXPECT_EQ(Field(st, c.field), "34"); // the text itself is kept as typed
        IFDialog_Close(st);
    }
}

// In a list entry the first character is a star for a game with a password or a space for one
// without, followed by the version in brackets. The three entries cover a password, another
// version and a game open to all.
TEST_F(NetDialogTest, TheSessionsDialogListsAsksForPasswordsAndChecksTheVersion)
{
    FixtureNetProbe* probe = StartDriver();
    ASSERT_NE(probe, nullptr);
    Sessions(probe, {"*(1.1) Alpha", " (1.0) Old", " (1.1) Open"});
    DialogState* st =
        IFDialog_Open(IFace_SessionsDlgProc, iface_sessionsTable, "TEST.PCX", nullptr);
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(st->running);
    EXPECT_EQ(State(st, 11), 1); // the first session asks for a password
    // The list is moved by message and the procedure is told by hand. Entry 2 starts with a space,
    // so the password field and its neighbour, 10, are hidden.
    IFDialog_SendMessage(st, 1, DialogMsg_SetSelection, 2, 0);
    IFace_SessionsDlgProc(st, DialogNote_Changed, 1, 2);
    EXPECT_EQ(State(st, 10), 0);
    EXPECT_EQ(State(st, 11), 0);
    // Describe: the text after the class byte, as long as what arrived.
    memcpy(probe->description,
           "\x06"
           "Free for all\nPlayers: 2",
           24);
    // One class byte and 23 characters of text, without a closing NUL, so the dialog has to go by
    // this length. The literal is split after \x06 because the F that follows would otherwise be
    // read as another hex digit.
    probe->descriptionLength = 24;
    IFace_SessionsDlgProc(st, DialogNote_Command, 14, 0);
    EXPECT_STREQ(
        reinterpret_cast<const char*>(IFDialog_SendMessage(st, 3, DialogMsg_GetValue, 0, 0)),
        "Free for all\nPlayers: 2");
    // Another version is refused with a popup (Esc closes it) and the dialog stays.
    IFDialog_SendMessage(st, 1, DialogMsg_SetSelection, 1, 0);
    // The popup runs its own loop inside the command call below, so the key that closes it must be
    // waiting before that call.
    script = {ESC};
    scriptAt = 0;
    IFace_SessionsDlgProc(st, DialogNote_Command, 12, 0);
    EXPECT_TRUE(st->running);
    // The first, with its password.
    IFDialog_SendMessage(st, 1, DialogMsg_SetSelection, 0, 0);
    // Needed to bring the password field back: it was hidden for entry 2, and the move to entry 1
    // gave the procedure no note.
    IFace_SessionsDlgProc(st, DialogNote_Changed, 1, 0);
    IFDialog_SendMessage(st, 11, DialogMsg_TakeFocus, 0, 0);
    // The dialog does not judge the password. It ends with result 1 and passes on what was typed.
    Type(st, "wrong");
    IFace_SessionsDlgProc(st, DialogNote_Command, 12, 0);
    EXPECT_FALSE(st->running);
    EXPECT_EQ(st->result, 1);
    IFDialog_Close(st);
    // The choice is kept as the whole list entry, star and version included.
    EXPECT_STREQ(IFace_GetChosenSession(), "*(1.1) Alpha");
    EXPECT_STREQ(IFace_GetMultiplayer()->joinPassword, "wrong");

    // No sessions: the message alone, join and describe greyed.
    Sessions(probe, {});
    st = IFDialog_Open(IFace_SessionsDlgProc, iface_sessionsTable, "TEST.PCX", nullptr);
    EXPECT_TRUE(st->running);
    EXPECT_EQ(State(st, 12), 2);
    EXPECT_EQ(State(st, 14), 2);
    EXPECT_EQ(State(st, 3), 0);
    EXPECT_EQ(State(st, 11), 0);
    IFDialog_Close(st);

    // A list beginning with byte 1: joined without a choice, before anything is drawn.
    probe->sessions[0] = 1;
    probe->sessionsLength = 2;
    st = IFDialog_Open(IFace_SessionsDlgProc, iface_sessionsTable, "TEST.PCX", nullptr);
    EXPECT_FALSE(st->running);
    EXPECT_EQ(st->result, 1);
    IFDialog_Close(st);
    // Both still held the values of the earlier join, so finding them empty shows that this path
    // clears them.
    EXPECT_STREQ(IFace_GetChosenSession(), "");
    EXPECT_STREQ(IFace_GetMultiplayer()->joinPassword, "");
}

// A game opened while the sessions dialog searches: the dialog searches again until it
// appears; with none it stops after five searches and shows the message alone, and "search
// again" makes another five.
FixtureNetProbe* g_lateProbe = nullptr;
// Counts the driver's ListSessions calls only; a test sets it to 0 before each dialog it measures.
int g_searches = 0;
// Called by the fixture driver with the name of the entry being used. On the third search it puts
// a game into the probe, early enough for that same search to return it.
void CountSearches(const char* entry)
{
    // The order of the tests matters: other entries leave before the counter moves, and the
    // counter moves before g_lateProbe is looked at, so searches are counted even when no late
    // game is to appear.
    if (strcmp(entry, "ListSessions") != 0 || ++g_searches != 3 || !g_lateProbe) return;
    const char late[] = "*(1.1) Late";
    // sizeof takes in the NUL, so 12 bytes are copied for the 11 characters; the extra NUL that
    // ends the list makes the length 13.
    memcpy(g_lateProbe->sessions, late, sizeof(late));
    g_lateProbe->sessions[sizeof(late)] = 0;
    g_lateProbe->sessionsLength = sizeof(late) + 1;
}

TEST_F(NetDialogTest, TheSessionsDialogSearchesAgainUntilAGameAppearsWithinABound)
{
    FixtureNetProbe* probe = StartDriver();
    ASSERT_NE(probe, nullptr);
    Sessions(probe, {});
    g_lateProbe = probe;
    g_searches = 0;
    // Installed only after the globals it uses are set, since the dialog begins searching while it
    // is being opened.
    probe->observe = CountSearches;
    DialogState* st =
        IFDialog_Open(IFace_SessionsDlgProc, iface_sessionsTable, "TEST.PCX", nullptr);
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(st->running);
    EXPECT_EQ(g_searches, 3);
    EXPECT_EQ(State(st, 12), 1); // join usable
    EXPECT_EQ(State(st, 11), 1); // the late game asks for a password
    IFDialog_Close(st);

    g_lateProbe = nullptr;
    Sessions(probe, {});
    g_searches = 0;
    st = IFDialog_Open(IFace_SessionsDlgProc, iface_sessionsTable, "TEST.PCX", nullptr);
    EXPECT_TRUE(st->running);
    EXPECT_EQ(g_searches, 5);
    EXPECT_EQ(State(st, 12), 2);
    IFace_SessionsDlgProc(st, DialogNote_Command, 13, 0);
    // The counter was not reset, so ten means five more searches for the command.
    EXPECT_EQ(g_searches, 10);
    EXPECT_EQ(State(st, 12), 2);
    probe->observe = nullptr;
    IFDialog_Close(st);
}

// With a player limit the count reads "(2 / 8)"; with 0, meaning no limit to show, it is the bare
// number. Each text is also read back through the joiner's function.
TEST_F(NetDialogTest, TheSessionDescriptionNamesTheGameAndItsPlayers)
{
    NetClientCount = 2;
    struct Case
    {
        int32_t gameClass;
        int32_t most;
        const char* text;
    };
    const Case cases[] = {
        {6, 8, "Story:\n   \nFree for all\nPlayers: (2 / 8)\nHosted by\n   Boss"},
        {6, 0, "Story:\n   \nFree for all\nPlayers: 2\nHosted by\n   Boss"},
        {1, 0, "Story:\n   \nCapture the flag\nPlayers: 2\nHosted by\n   Boss"},
        {3, 0, "Story:\n   \nChicken chase\nPlayers: 2\nHosted by\n   Boss"},
        // Between sessions the class is 0: no game type is named.
        {0, 0, "Story:\n   \n\nPlayers: 2\nHosted by\n   Boss"},
        {7, 0, "Story:\n   \n\nPlayers: 2\nHosted by\n   Boss"},
    };
    for (const Case& c : cases)
    {
        IFace_GetMultiplayer()->maxPlayers = c.most;
        char out[512];
        const uint32_t n = IFace_BuildSessionDescription(out, sizeof(out), c.gameClass);
        // The class byte in front and the NUL at the end are counted. The second case has 52
        // characters of text and so gives 54.
        ASSERT_EQ(n, strlen(c.text) + 2) << c.gameClass;
        EXPECT_EQ(uint8_t(out[0]), uint8_t(c.gameClass));
        EXPECT_STREQ(out + 1, c.text);
        // What the joiner reads back is the same text.
        char back[512];
        // Starts at a value that no case uses, so a reader that never sets the class is noticed.
        int32_t gameClass = -1;
        ASSERT_TRUE(IFace_ReadSessionDescription(out, n, &gameClass, back, sizeof(back)));
        EXPECT_EQ(gameClass, c.gameClass);
        EXPECT_STREQ(back, c.text);
    }
    char small[8];
    EXPECT_EQ(IFace_BuildSessionDescription(small, sizeof(small), 6), 0u); // does not fit
    // A description without its NUL, and one cut by the room.
    char back[6];
    int32_t gameClass = 0;
    // Five bytes are the class and "abcd", and the reader adds the NUL itself. The next call
    // offers all eight letters, but room for 6 holds five and the NUL. The literals are split
    // because the letters a to f would be taken as hex digits of \x02.
    ASSERT_TRUE(IFace_ReadSessionDescription("\x02"
                                             "abcdefgh",
                                             5, &gameClass, back, 6));
    EXPECT_STREQ(back, "abcd");
    ASSERT_TRUE(IFace_ReadSessionDescription("\x02"
                                             "abcdefgh",
                                             9, &gameClass, back, 6));
    EXPECT_STREQ(back, "abcde");
    // With no bytes there is not even a class to read, so the reader refuses.
    EXPECT_FALSE(IFace_ReadSessionDescription("", 0, &gameClass, back, 6));
}

TEST_F(NetDialogTest, TheJoinStartChecksTheFoundSessionAndJoinsWithoutAnAddress)
{
    // Names the driver for the join start, which makes a start of its own; it is emptied again at
    // the end because this global outlives the test.
    snprintf(NetDriverName, sizeof(NetDriverName), "ZAVNETQ.DLL");
    // The driver answers with a name of this game but another version.
    FixtureNetProbe* probe = StartDriver();
    ASSERT_NE(probe, nullptr);
    probe->connectResult = 1; // the driver stays loaded: the join start's own start counts
    EXPECT_EQ(IFace_JoinGame("127.0.0.1", "Visitor"), 0);
    ASSERT_FALSE(Host_BoxHistory().empty());
    EXPECT_EQ(Host_BoxHistory().back().text, "Incorrect game version!");
    // The version is refused before OpenSession is reached, although the player's name has already
    // been taken over, as the next check shows.
    EXPECT_TRUE(g_net.opened.empty());
    EXPECT_STREQ(NetworkPlayerName, "Visitor");
    // Without an address: the name of a space and the tag, no check, scenario 3.
    IFace_GetMultiplayer()->joinPassword[0] = 0;
    EXPECT_EQ(IFace_JoinGame("", "Visitor"), 1);
    ASSERT_EQ(g_net.opened.size(), 1u);
    // After the recorder's "join:" comes the session name itself, whose leading space is the mark
    // of a game without a password.
    EXPECT_EQ(g_net.opened[0], "join: (1.1) ");
    ASSERT_FALSE(g_net.scenarios.empty());
    EXPECT_EQ(g_net.scenarios.back(), 3);
    // A refused join stops the driver and says 0.
    g_net.openResult = 0;
    EXPECT_EQ(IFace_JoinGame("", "Visitor"), 0);
    NetDriverName[0] = 0;
}

// SetChatTaunt counts from 1, with 0 for a plain chat line, while SetTaunt and GetTaunt count from
// 0: taunt 2 is index 1 and is stored as "Taunt 2".
TEST_F(NetDialogTest, TheChatLineSendsOrStoresATauntAndEscSendsNothing)
{
    Platform_SetRegValue(reinterpret_cast<uintptr_t>(UserName), "Taunts", "Taunt 2", "");
    IFace_SetTaunt(1, "Howdy");
    struct Case
    {
        int taunt;
        std::vector<uint32_t> keys;
        std::vector<std::string> sent;
        std::string taunt2;
    };
    // The cases build on each other: the third leaves "Howdyx" as the taunt, and the fourth
    // expects to find it unchanged.
    const Case cases[] = {
        {0, {ENTER}, {""}, "Howdy"},                         // empty still goes to the router
        {0, {Scan('h'), Scan('i'), ENTER}, {"hi"}, "Howdy"}, //
        {2, {Scan('x'), ENTER}, {"Howdyx"}, "Howdyx"},       // taunt 2 edited and sent
        {2, {Scan('z'), ESC}, {}, "Howdyx"},                 // Esc: nothing sent, nothing kept
    };
    for (const Case& c : cases)
    {
        g_net.chats.clear();
        IFace_SetChatTaunt(c.taunt);
        DialogState* st =
            IFDialog_Open(IFace_TauntDlgProc, IFace_GetChatLineTable(), nullptr, nullptr);
        ASSERT_NE(st, nullptr);
        // The taunt's text is left in the line, so x is added to "Howdy" instead of replacing it.
        IFDialog_SendMessage(st, 3, DialogMsg_TakeFocus, 0, 0);
        for (uint32_t k : c.keys) Key(st, k);
        EXPECT_FALSE(st->running);
        // Enter and Esc end with the same result, so only the recorded chat lines and the taunt
        // tell them apart.
        EXPECT_EQ(st->result, 0);
        IFDialog_Close(st);
        EXPECT_EQ(g_net.chats, c.sent) << c.taunt;
        EXPECT_EQ(std::string(IFace_GetTaunt(1)), c.taunt2);
    }
    // If Esc had stored the edited line, this would read "Howdyxz".
    EXPECT_EQ(Setting("Taunts", "Taunt 2"), "Howdyx");
}

// Also checks which commands end the dialog and with what result: 1001 gives 0, 5 gives 1, 6 gives
// 2 and 7 gives 3, while chat, command 8 and Cancel leave it open.
TEST_F(NetDialogTest, ThePlayerSetupShowsTheButtonsOfItsGameAndStaysForChat)
{
    struct Case
    {
        int32_t gameClass;
        std::vector<int> shown, hidden;
    };
    for (const Case& c : {Case{6, {1001, 5}, {1000, 6, 7}}, Case{1, {1000, 6, 7}, {1001, 5}}})
    {
        GameClass = c.gameClass;
        DialogState* st =
            IFDialog_Open(IFace_PlayerSetupDlgProc, IFace_GetPlayerSetupTable(), nullptr, nullptr);
        ASSERT_NE(st, nullptr);
        for (int id : c.shown) EXPECT_EQ(State(st, id), 1) << c.gameClass << " " << id;
        for (int id : c.hidden) EXPECT_EQ(State(st, id), 0) << c.gameClass << " " << id;
        IFDialog_Close(st);
    }
    GameClass = 6;
    DialogState* st =
        IFDialog_Open(IFace_PlayerSetupDlgProc, IFace_GetPlayerSetupTable(), nullptr, nullptr);
    IFDialog_SendMessage(st, 3, DialogMsg_TakeFocus, 0, 0);
    Type(st, "go");
    Key(st, ENTER);
    EXPECT_TRUE(st->running); // Enter sends the line and the dialog stays
    EXPECT_EQ(g_net.chats, std::vector<std::string>{"go"});
    // The line is emptied once sent, ready for the next one.
    EXPECT_EQ(Field(st, 3), "");
    IFace_PlayerSetupDlgProc(st, DialogNote_Command, 8, 0);
    EXPECT_EQ(g_net.scenarios, std::vector<int32_t>{9});
    EXPECT_TRUE(st->running);
    IFace_PlayerSetupDlgProc(st, DialogNote_Command, DialogId_Cancel, 0);
    // Cancel does not close the setup; it sets the flag that asks the main loop for the game menu.
    EXPECT_EQ(LoopFlags & LOOP_GAME_MENU, LOOP_GAME_MENU);
    EXPECT_TRUE(st->running);
    IFace_PlayerSetupDlgProc(st, DialogNote_Command, 5, 0);
    EXPECT_FALSE(st->running);
    EXPECT_EQ(IFDialog_Close(st), 1);
    // The dialog is opened anew for each command because each one ends it. Buttons 6 and 7 are
    // hidden for class 6, but the procedure is called directly and still answers them.
    for (auto [id, result] : {std::pair{1001, 0}, std::pair{6, 2}, std::pair{7, 3}})
    {
        st = IFDialog_Open(IFace_PlayerSetupDlgProc, IFace_GetPlayerSetupTable(), nullptr, nullptr);
        IFace_PlayerSetupDlgProc(st, DialogNote_Command, id, 0);
        EXPECT_EQ(IFDialog_Close(st), result) << id;
    }
}

// The name goes to both the global and the settings whichever button ends the dialog, even with
// result 0. An empty field is replaced by the text of message 7008.
TEST_F(NetDialogTest, TheDriverDialogStoresTheNameOrTheDefault)
{
    struct Case
    {
        std::string typed;
        int button;
        int result;
        std::string stored;
    };
    for (const Case& c : {Case{"", 10, 0, "Stranger"}, Case{"kid", 11, 1, "kid"}})
    {
        NetworkPlayerName[0] = 0;
        DialogState* st =
            IFDialog_Open(IFace_NetDriverDlgProc, iface_netDriverTable, "TEST.PCX", nullptr);
        ASSERT_NE(st, nullptr);
        ASSERT_TRUE(st->running);
        IFDialog_SendMessage(st, 2, DialogMsg_TakeFocus, 0, 0);
        Type(st, c.typed);
        IFace_NetDriverDlgProc(st, DialogNote_Command, c.button, 0);
        EXPECT_EQ(IFDialog_Close(st), c.result);
        EXPECT_EQ(std::string(NetworkPlayerName), c.stored);
        EXPECT_EQ(Setting("Multiplayer", "Network Name"), c.stored);
    }
}
// A comment that the network dispatcher handles while the player setup is open joins the
// setup's message lines, newest first; with the dialog closed the dispatcher adds it nowhere.
TEST_F(NetDialogTest, ACommentFromTheNetworkJoinsTheOpenPlayerSetupsMessageLines)
{
    ModuleDesc desc{};
    // These parts are started in the order message, router, dispatcher and stopped in the reverse
    // order at the end of the test.
    ASSERT_EQ(NetMsg_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Router_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Router_SysStartup(), 0);
    ASSERT_EQ(Dbm_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(Dbm_SysStartup(), 0);
    // Posts and then dispatches at once, so the effect of a comment can be checked right after the
    // call. The lambda returns nothing, as ASSERT_EQ requires, and a failure there leaves only the
    // lambda.
    auto comment = [](const char* text)
    {
        // To this machine's own client: queued for the dispatcher, never sent.
        ASSERT_EQ(NetMsg_Post(NetId_Make(0, 1, 0), 0, NetMsg_MakeDbmComment(text)), 0);
        Dbm_ProcessRequests();
    };
    // Follows the list control's linked items from the first one on, so the result is in display
    // order; an empty list gives an empty vector.
    auto lines = [](DialogState* st)
    {
        std::vector<std::string> out;
        for (auto* line = reinterpret_cast<TextListItem*>(
                 IFDialog_SendMessage(st, 1, DialogMsg_GetValue, 0, 0));
             line; line = line->next)
            out.push_back(line->szText);
        return out;
    };
    GameClass = 6;
    comment("before"); // no dialog yet
    // Opened through the game's own function and not IFDialog_Open, because the dispatcher finds
    // the dialog by the pointer that IFace_GetPlayerSetupDialog returns.
    auto* st = static_cast<DialogState*>(IFace_OpenPlayerSetupDialog());
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(IFace_GetPlayerSetupDialog(), st);
    comment("Pal joined");
    comment("Pal: howdy");
    // Each line carries a leading W in front of the comment's text. The exact comparison also
    // shows that "before" was not saved up for the dialog.
    EXPECT_EQ(lines(st), (std::vector<std::string>{"WPal: howdy", "WPal joined"}));
    IFDialog_Close(st);
    // Closing must clear this pointer, or the next comment would be added to a dialog that is
    // gone.
    EXPECT_EQ(IFace_GetPlayerSetupDialog(), nullptr);
    comment("after"); // handled with no dialog to add it to
    Dbm_SysShutdown();
    Router_SysShutdown();
    Router_SysTerminate();
    NetMsg_SysTerminate();
}
} // namespace
