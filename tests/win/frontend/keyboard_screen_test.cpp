// The keyboard driver's screen on the game's dialog engine, reached as the controls dialog's
// Keyboard button reaches it (the driver's Configure entry with the services block's dialog
// slots): an action chosen in the list gets the key pressed next, other actions give that key
// up, Done stores only what changed in "Keys", Cancel and Esc store nothing.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "contracts/control_actions.h"
#include "dialog_fixture.h"
#include "host/host_library.h"
#include "host/host_window.h"
#include "win/src/shell/control.h"
#include "util/src/shellstate.h"

namespace fs = std::filesystem;

namespace
{
constexpr uint32_t ESC = 1, TAB = 15, ENTER = 28, DOWN = 80, ALT = 0x38, SHIFT = 0x2A, H = 35,
                   Y = 21, U = 22, F7 = 0x41;
// Script entries: a key pressed and let go, only pressed (HOLD) or only let go (LET_GO).
constexpr uint32_t HOLD = 0x100, LET_GO = 0x200;

std::map<std::string, std::string> g_keys;
std::set<std::string> g_written;

int Log(const char*, ...)
{
    return 0;
}
int ConfigGet(int store, const char* section, const char* key, char* buffer, int size)
{
    auto it = g_keys.find(key);
    if (store != DRIVER_STORE_USER || strcmp(section, "Keys") != 0 || it == g_keys.end()) return 1;
    snprintf(buffer, size_t(size), "%s", it->second.c_str());
    return 0;
}
int ConfigSet(int store, const char* section, const char* key, const char* value)
{
    if (store != DRIVER_STORE_USER || strcmp(section, "Keys") != 0) return 1;
    g_keys[key] = value ? value : "";
    g_written.insert(key);
    return 0;
}

void Post(uint32_t code, bool down)
{
    HostMessage m{};
    m.type = down ? HostMsgType::KeyDown : HostMsgType::KeyUp;
    m.scanCode = code;
    Host_PostMessage(m);
    Kbd_ProcessScanCode(code | (down ? 0 : 0x80), 0);
}

class KeyboardScreenTest : public DialogTest
{
  protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        g_keys.clear();
        g_written.clear();
        for (int a = 0; a < CONTROL_ACTION_COUNT; ++a)
            g_keys[CONTROL_ACTION_NAMES[a]] = ControlDefaultKeys[a];
        // The keys reach both the dialog's keyboard context and the host's key states, as the
        // game's message pump takes them; one script entry a pump.
        Shell_GetLinks()->ProcessMessages = []()
        {
            if (scriptAt < script.size())
            {
                const uint32_t key = script[scriptAt++];
                if (!(key & LET_GO)) Post(key & 0x7F, true);
                if (!(key & HOLD)) Post(key & 0x7F, false);
            }
            else
                Post(ESC, true), Post(ESC, false); // Esc once the script is done
            HostMessage taken;
            while (Host_PeekMessage(&taken))
            {
            }
        };
        folder = fs::temp_directory_path() / ("dustrel-keys-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::create_symlink(fs::path(DUSTREL_BIN_DIR) / "zavkeys.dll", folder / "zavkeys.dll");
        std::ofstream(folder / "keytable.lst")
            << "Esc, 1\nY, 21\nU, 22\nTab, 15\nEnter, 28\nControl, 29\nH, 35\nJ, 36\nShift, 42\n"
               "Alt, 56\nF7, 65\nUp, 72\nDown, 80\n";
        std::string error;
        library = Host_LoadLibrary((folder / "zavkeys.dll").c_str(), &error);
        ASSERT_NE(library, nullptr) << error;
        DriverServices services{};
        services.LogError = services.LogWarning = services.LogStatus = Log;
        services.ConfigGet = ConfigGet;
        services.ConfigSet = ConfigSet;
        services.DialogOpen = [](DriverDialogProc proc, DriverDialogControls controls,
                                 const char* picture, const char* alt) -> DriverDialog
        {
            return reinterpret_cast<DriverDialog>(
                IFDialog_Open(reinterpret_cast<DialogProc>(proc),
                              static_cast<DialogControl*>(controls), picture, alt));
        };
        services.DialogRun = [](DriverDialog d)
        {
            const int running = IFDialog_Update(reinterpret_cast<DialogState*>(d));
            Shell_ProcessMessages();
            return running;
        };
        services.DialogClose = [](DriverDialog d)
        { return IFDialog_Close(reinterpret_cast<DialogState*>(d)); };
        services.DialogMessage = [](DriverDialog d, int id, int message, intptr_t a, intptr_t b)
        { return IFDialog_SendMessage(reinterpret_cast<DialogState*>(d), id, message, a, b); };
        services.fontHandles = IFace_GetFontHandles();
        services.fontLineHeights = IFace_GetFontLineHeights();
        reinterpret_cast<DriverInitializeFunc>(Host_GetLibraryEntry(library, "Initialize"))(
            &services);
    }
    void TearDown() override
    {
        if (library) Host_FreeLibrary(library);
        fs::remove_all(folder);
        DialogTest::TearDown();
    }
    // Runs the screen with the keys given; the list starts on its first action.
    int Configure(std::vector<uint32_t> keys)
    {
        script = std::move(keys);
        scriptAt = 0;
        auto configure =
            reinterpret_cast<DriverConfigureFunc>(Host_GetLibraryEntry(library, "Configure"));
        return configure ? configure(0) : -1;
    }
    // Down to the action, Tab to Change, Enter: the key screen is up.
    static std::vector<uint32_t> Choose(int action, std::vector<uint32_t> keys)
    {
        std::vector<uint32_t> out(size_t(action), DOWN);
        out.push_back(TAB);
        out.push_back(ENTER);
        out.insert(out.end(), keys.begin(), keys.end());
        return out;
    }
    static int Action(const char* name)
    {
        for (int a = 0; a < CONTROL_ACTION_COUNT; ++a)
            if (strcmp(CONTROL_ACTION_NAMES[a], name) == 0) return a;
        return -1;
    }
    fs::path folder;
    HostLibrary* library = nullptr;
};

TEST_F(KeyboardScreenTest, ANewKeyReplacesTheFirstKeyAndIsTakenFromOtherActionsOnDone)
{
    struct Case
    {
        const char* action;
        std::vector<uint32_t> press;
        std::map<std::string, std::string> expected; // everything written
    };
    const Case cases[] = {
        // "Use" had Enter; H was "Hud Toggle"'s only key.
        {"Use", {H}, {{"Use", "H"}, {"Hud Toggle", ""}}},
        // The first of two alternatives goes, the second stays.
        {"Move Forward", {U}, {{"Move Forward", "U;W"}}},
        {"Move Forward", {F7}, {{"Move Forward", "F7;W"}, {"Quick Taunt 7", ""}}},
        // Keys held make a combination ("Chat" had "Alt-Y").
        {"Jump", {ALT | HOLD, Y, ALT | LET_GO}, {{"Jump", "Alt-Y;E"}, {"Chat", ""}}},
        // A modifier pressed and let go alone is a key of its own ("Fast" had "Shift").
        {"Crouch", {SHIFT | HOLD, SHIFT | LET_GO}, {{"Crouch", "Shift"}, {"Fast", ""}}},
        // Enter and Tab are keys like any other on the key screen.
        {"Kick", {ENTER}, {{"Kick", "Enter"}, {"Use", ""}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.action);
        g_written.clear();
        for (int a = 0; a < CONTROL_ACTION_COUNT; ++a)
            g_keys[CONTROL_ACTION_NAMES[a]] = ControlDefaultKeys[a];
        // Back in the list: Tab past Change and Cancel to Done.
        std::vector<uint32_t> keys = Choose(Action(c.action), c.press);
        for (uint32_t k : {TAB, TAB, TAB, ENTER}) keys.push_back(k);
        ASSERT_EQ(Configure(keys), 0);
        std::map<std::string, std::string> written;
        for (const std::string& key : g_written) written[key] = g_keys[key];
        EXPECT_EQ(written, c.expected);
    }
}

TEST_F(KeyboardScreenTest, CancelEscapeAndKeepStoreNothing)
{
    // Cancel after a change; Esc on the list after a change; Esc on the key screen, then Done.
    const std::vector<uint32_t> runs[] = {
        []
        {
            auto k = Choose(Action("Use"), {H});
            for (uint32_t x : {TAB, TAB, ENTER}) k.push_back(x);
            return k;
        }(),
        Choose(Action("Use"), {H, ESC}),
        []
        {
            auto k = Choose(Action("Use"), {ESC});
            for (uint32_t x : {TAB, TAB, TAB, ENTER}) k.push_back(x);
            return k;
        }(),
    };
    for (const auto& keys : runs)
    {
        EXPECT_EQ(Configure(keys), 0);
        EXPECT_TRUE(g_written.empty());
        EXPECT_EQ(g_keys["Use"], "Enter");
    }
}
} // namespace
