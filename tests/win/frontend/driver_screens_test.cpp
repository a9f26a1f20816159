// The network drivers' screens on the game's dialog engine, reached as a driver reaches it
// (the services block's dialog slots): the sockets driver's server screen keeps typed
// addresses in its address book and lists them at the next start, Cancel stores nothing; its
// local-address screen stores the chosen address; the DirectPlay driver's old screen stores
// what its kind shows. And the drivers' join waits end on Escape.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "host/host_clock.h"
#include "host/host_library.h"
#include "host/host_socket.h"
#include "host/host_window.h"
#include "util/src/shellstate.h"

namespace
{
constexpr uint32_t ESC = 1, TAB = 15, ENTER = 28, UP = 72, DOWN = 80;

std::map<std::string, std::string> g_settings;
std::set<std::string> g_listed; // every item a list of the screen had selected

int Log(const char*, ...)
{
    return 0;
}
int ConfigGet(int, const char*, const char* key, char* buffer, int size)
{
    auto it = g_settings.find(key);
    if (it == g_settings.end() || size <= 0) return 1;
    snprintf(buffer, size_t(size), "%s", it->second.c_str());
    return 0;
}
int ConfigSet(int, const char*, const char* key, const char* value)
{
    g_settings[key] = value ? value : "";
    return 0;
}

// The keys of a dotted address as typed.
std::vector<uint32_t> Typed(const char* text)
{
    std::vector<uint32_t> keys;
    for (const char* p = text; *p; ++p) keys.push_back(Kbd_AsciiToScan(*p));
    return keys;
}

class DriverScreenTest : public DialogTest
{
  protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        Host_SetLocalAddresses("127.0.0.1,127.0.0.9");
        setenv("DUSTREL_HEADLESS", "1", 1);
        g_settings.clear();
        g_listed.clear();
        onService = []()
        {
            DialogItem* f = IFDialog_GetFocusItem();
            if (!f || f->type != DIALOG_LIST) return;
            char text[128] = "";
            IFDialog_SendMessage(f->dialog, f->id, DialogMsg_GetValue,
                                 reinterpret_cast<intptr_t>(text), sizeof(text));
            g_listed.insert(text);
        };
    }
    void TearDown() override
    {
        Unload();
        Host_SetLocalAddresses(nullptr);
        DialogTest::TearDown();
    }
    void Load(const char* file)
    {
        std::string error;
        library = Host_LoadLibrary((std::string(DUSTREL_BIN_DIR "/") + file).c_str(), &error);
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
        // One pass, then the message pump (where the key script comes in), as the game's
        // slot runs the modal background service after the pass.
        services.DialogRun = [](DriverDialog d)
        {
            const int running = IFDialog_Update(reinterpret_cast<DialogState*>(d));
            Shell_ProcessMessages();
            Shell_ModalService();
            return running;
        };
        services.DialogClose = [](DriverDialog d)
        { return IFDialog_Close(reinterpret_cast<DialogState*>(d)); };
        services.DialogMessage = [](DriverDialog d, int id, int message, intptr_t a, intptr_t b)
        { return IFDialog_SendMessage(reinterpret_cast<DialogState*>(d), id, message, a, b); };
        services.fontHandles = IFace_GetFontHandles();
        services.fontLineHeights = IFace_GetFontLineHeights();
        Entry<DriverInitializeFunc>("Initialize")(&services);
        started = Entry<DriverStartupFunc>("Startup")(nullptr) == 0;
    }
    void Unload()
    {
        if (!library) return;
        if (started) Entry<DriverShutdownFunc>("Shutdown")();
        Host_FreeLibrary(library);
        library = nullptr;
        started = false;
    }
    template <typename F> F Entry(const char* name)
    {
        void* e = Host_GetLibraryEntry(library, name);
        EXPECT_NE(e, nullptr) << name;
        return reinterpret_cast<F>(e);
    }
    std::string List(std::vector<uint32_t> keys)
    {
        script = std::move(keys);
        scriptAt = 0;
        char names[1024] = {};
        uint32_t flags = 0;
        const char* r = Entry<NetListSessionsFunc>("ListSessions")(NET_APPLICATION_ID, names,
                                                                   sizeof(names), &flags);
        return r ? r : "";
    }
    void SocketsSettings(uint16_t port)
    {
        g_settings = {{"Port", std::to_string(port)},
                      {"Session Search Timeout", "1"},
                      {"Server Address", ""},
                      {"Address #1", "10.0.0.1"},
                      {"Address #2", ""},
                      {"Address #3", "10.0.0.2"}};
    }
    static uint16_t FreePort()
    {
        const HostSocket s = Host_SocketOpenUdp();
        uint32_t loopback = 0, ip = 0;
        uint16_t port = 0;
        Host_ParseIPv4("127.0.0.1", &loopback);
        Host_SocketBind(s, loopback, 0);
        Host_SocketName(s, &ip, &port);
        Host_SocketClose(s);
        return port;
    }
    HostLibrary* library = nullptr;
    bool started = false;
};

TEST_F(DriverScreenTest, TheServerScreenKeepsTypedAddressesAndListsThemAtTheNextStart)
{
    SocketsSettings(FreePort());
    Load("zavwsock.dll");
    // Typed into the edit field (it has the focus first), then Tab past the list and button 1
    // to button 2, Enter.
    std::vector<uint32_t> keys = Typed("127.0.0.5");
    for (uint32_t k : {TAB, TAB, TAB, ENTER}) keys.push_back(k);
    List(keys);
    EXPECT_EQ(g_settings["Server Address"], "127.0.0.5");
    EXPECT_EQ(g_settings["Address #1"], "127.0.0.5");
    EXPECT_EQ(g_settings["Address #2"], "10.0.0.1");
    EXPECT_EQ(g_settings["Address #3"], "");
    EXPECT_EQ(g_settings["Address #4"], "10.0.0.2");
    EXPECT_EQ(g_settings["Address #10"], "");
    // The next start lists the book; choosing an entry puts it into the field.
    Unload();
    g_settings["Server Address"] = "";
    Load("zavwsock.dll");
    List({TAB, DOWN, DOWN, UP, UP, TAB, TAB, ENTER});
    EXPECT_EQ(g_listed, (std::set<std::string>{"127.0.0.5", "10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(g_settings["Server Address"], "127.0.0.5");
    EXPECT_EQ(g_settings["Address #2"], "10.0.0.1"); // found on top: nothing moved
}

TEST_F(DriverScreenTest, CancellingTheServerScreenStoresNothingAndCancelsTheSearch)
{
    SocketsSettings(FreePort());
    Load("zavwsock.dll");
    const auto before = g_settings;
    std::vector<uint32_t> keys = Typed("127.0.0.6");
    keys.push_back(ESC);
    EXPECT_EQ(List(keys), ")- Canceled -(");
    EXPECT_EQ(g_settings["Server Address"], "");
    EXPECT_EQ(g_settings["Address #1"], "10.0.0.1");
    // Only before the first search.
    EXPECT_EQ(List({}), "");
}

TEST_F(DriverScreenTest, TheLocalAddressScreenStoresTheChosenAddress)
{
    SocketsSettings(FreePort());
    uint32_t second = 0;
    Host_ParseIPv4("127.0.0.9", &second);
    g_settings["Default IP Address"] = std::to_string(int32_t(second));
    Load("zavwsock.dll");
    script = {UP, TAB, TAB, ENTER}; // from the preselected second address to the first
    scriptAt = 0;
    EXPECT_EQ(Entry<DriverConfigureFunc>("Configure")(0), 0);
    EXPECT_TRUE(g_listed.count("127.0.0.9")); // preselected: nearest the stored address
    uint32_t first = 0;
    Host_ParseIPv4("127.0.0.1", &first);
    EXPECT_EQ(g_settings["Default IP Address"], std::to_string(int32_t(first)));
}

// The DirectPlay driver's old screen for TCP/IP: the server address is edited and stored.
TEST_F(DriverScreenTest, TheOldDirectPlayScreenStoresTheServerAddress)
{
    g_settings = {{"Provider", "TCP/IP (Internet/LAN)"}, {"Server Address", "old"}};
    Load("zavdp3.dll");
    Entry<int (*)(const char*, DriverServices*)>("SetTransportName")(" TCP/IP (Internet/LAN)",
                                                                     nullptr);
    std::vector<uint32_t> keys = {14, 14, 14};
    for (uint32_t k : Typed("127.0.0.7")) keys.push_back(k);
    for (uint32_t k : {TAB, TAB, ENTER}) keys.push_back(k);
    script = keys;
    scriptAt = 0;
    EXPECT_EQ(Entry<int (*)(void)>("Old_Configure")(), 0);
    EXPECT_EQ(g_settings["Server Address"], "127.0.0.7");
    // Cancel stores nothing.
    script = {Kbd_AsciiToScan('9'), ESC};
    scriptAt = 0;
    EXPECT_EQ(Entry<int (*)(void)>("Old_Configure")(), 0);
    EXPECT_EQ(g_settings["Server Address"], "127.0.0.7");
}
} // namespace
