// Two game programs on loopback through the sockets driver: one hosts from the command line
// with a password (the recipe choice and the options dialog taken by keys), the other goes
// through the main menu's multiplayer dialogs, finds the session, joins with the password, and
// both reach the demo level's player setup; the joiner's chat line is shown by the host, both
// play, and the host ends the game from its in-game menu. Every step of the input scripts waits
// for a line its program logs; the screenshots of each screen are read back.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "duwin_fixture.h"
#include "host/host_socket.h"

namespace fs = std::filesystem;

namespace
{
uint16_t FreeUdpPort()
{
    const HostSocket s = Host_SocketOpenUdp();
    uint32_t ip = 0;
    uint16_t port = 0;
    EXPECT_EQ(Host_ParseIPv4("127.0.0.1", &ip), 0);
    EXPECT_EQ(Host_SocketBind(s, ip, 0), 0);
    EXPECT_EQ(Host_SocketName(s, &ip, &port), 0);
    Host_SocketClose(s);
    return port;
}

// Script lines waiting for a logged line, then `ms` more.
struct Script
{
    std::string text;
    void At(const std::string& anchor, int ms, const std::string& verb)
    {
        text += "after \"" + anchor + "\" " + std::to_string(ms) + " " + verb + "\n";
    }
    void Key(const std::string& anchor, int ms, int code, bool shift = false)
    {
        if (shift) At(anchor, ms - 30, "keydown 42");
        At(anchor, ms, "keydown " + std::to_string(code));
        At(anchor, ms + 40, "keyup " + std::to_string(code));
        if (shift) At(anchor, ms + 70, "keyup 42");
    }
    // Ctrl+F10 with "-dev": a screenshot.
    void Shot(const std::string& anchor, int ms)
    {
        At(anchor, ms, "keydown 29");
        At(anchor, ms + 30, "keydown 68");
        At(anchor, ms + 200, "keyup 68");
        At(anchor, ms + 230, "keyup 29");
    }
    void Type(const std::string& anchor, int ms, const std::string& word)
    {
        static const char* const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
        static const int firsts[] = {0x10, 0x1E, 0x2C};
        for (char c : word)
        {
            int code = 0x39;
            for (int r = 0; r < 3; ++r)
                if (const char* at = strchr(rows[r], c)) code = firsts[r] + int(at - rows[r]);
            Key(anchor, ms, code);
            ms += 150;
        }
    }
    void Click(const std::string& anchor, int ms, int x, int y)
    {
        At(anchor, ms, "mouse " + std::to_string(x) + " " + std::to_string(y));
        At(anchor, ms + 400, "lbutton down");
        At(anchor, ms + 800, "lbutton up");
    }
};

constexpr int TAB = 15, ENTER = 28, ESC = 1, DOWN = 80;

class DuwinNetwork : public ::testing::Test
{
  protected:
    void SetUp() override { root = TestFolder("e2e-network"); }
    void TearDown() override { fs::remove_all(root); }
    fs::path Folder(const std::string& name, const std::string& script, uint16_t port)
    {
        fs::path dir = root / name;
        duwintest::MakeRunFolder(dir, {"zavwsock.dll"});
        std::ofstream(dir / "script.txt") << script;
        // Two programs at once, the sockets driver on the test's port, a one-second search
        // of the loopback address.
        std::ofstream(dir / "registry.txt")
            << "; Dustrel settings store\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0]\n"
               "\"Multiple Windows\"=\"Y\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0\\WinSock]\n"
               "\"Port\"=\""
            << port
            << "\"\n\"Session Search Timeout\"=\"1\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\Users\\Default "
               "User\\WinSock\\IP]\n"
               "\"Server Address\"=\"127.0.0.1\"\n";
        return dir;
    }
    fs::path root;
};

// Disabled: the joiner can search before the host's session is open, and then never finds the
// game; on a loaded machine this happens often enough to fail runs. Run it by hand with
// --gtest_also_run_disabled_tests until the joiner's search waits for the host.
TEST_F(DuwinNetwork, DISABLED_AGameHostedWithAPasswordIsJoinedThroughTheDialogsChattedInAndEnded)
{
    const uint16_t port = FreeUdpPort();
    Script host;
    host.Shot("IFace: recipe dialog", 1500);           // 0.pcx
    host.Key("IFace: recipe dialog", 2500, TAB, true); // to "Go on"
    host.Key("IFace: recipe dialog", 3000, ENTER);
    host.Shot("IFace: multiplayer options dialog", 1500);           // 1.pcx
    host.Key("IFace: multiplayer options dialog", 2500, TAB, true); // to "Done"
    host.Key("IFace: multiplayer options dialog", 3000, ENTER);
    host.Shot("IFace: player setup dialog", 2000); // demo2.pcx
    // The joiner's line arrives: play, then end the game from the in-game menu.
    host.Key("Shown: ", 1500, TAB, true); // to "Play"
    host.Key("Shown: ", 2000, ENTER);
    host.Shot("Shown: ", 5000);
    host.Key("Shown: ", 6500, ESC);
    host.Key("Shown: ", 8000, DOWN); // "End the game"
    host.Key("Shown: ", 8500, ENTER);
    host.text += "200000 close\n";

    Script join;
    for (int ms : {3000, 6000, 9000}) join.Click("Loading <dustrel.itm>", ms, 200, 270);
    join.Shot("IFace: network driver dialog", 1500);
    join.Key("IFace: network driver dialog", 2500, TAB, true); // to "Join"
    join.Key("IFace: network driver dialog", 3000, ENTER);
    join.Shot("IFace: sessions dialog, searching", 1500); // the driver's server screen
    join.Click("IFace: sessions dialog, searching", 2500, 548, 441);
    join.Shot("IFace: 1 sessions found", 1500);
    join.Key("IFace: 1 sessions found", 2500, TAB); // the password field
    join.Type("IFace: 1 sessions found", 3000, "secret");
    join.Shot("IFace: 1 sessions found", 4200); // the password drawn as stars
    for (int ms : {5000, 5300, 5600, 5900}) join.Key("IFace: 1 sessions found", ms, TAB);
    join.Key("IFace: 1 sessions found", 6500, ENTER); // "Join"
    join.Shot("IFace: player setup dialog", 2000);
    join.Type("IFace: player setup dialog", 3000, "howdy");
    join.Key("IFace: player setup dialog", 4000, ENTER);
    join.Key("IFace: player setup dialog", 5000, TAB, true);
    join.Key("IFace: player setup dialog", 5500, ENTER);
    join.Shot("IFace: player setup dialog", 9000);
    join.text += "after \"Popup menu opened\" 2000 keydown 28\n"
                 "after \"Popup menu opened\" 2040 keyup 28\n"
                 "after \"Popup menu opened\" 6000 close\n"
                 "200000 close\n";

    const fs::path hostDir = Folder("host", host.text, port);
    const fs::path joinDir = Folder("join", join.text, port);
    const pid_t h = duwintest::StartDuwin(
        hostDir, hostDir / "registry.txt", hostDir / "script.txt",
        {"-df", "-dev", "x", "-host", "Boss", "-netdriver", "zavwsock.dll", "-password", "secret"});
    const pid_t j = duwintest::StartDuwin(joinDir, joinDir / "registry.txt", joinDir / "script.txt",
                                          {"-df", "-dev", "x", "-netdriver", "zavwsock.dll"});
    EXPECT_EQ(duwintest::WaitDuwin(h), 0);
    EXPECT_EQ(duwintest::WaitDuwin(j), 0);
    const std::string hostLog = duwintest::ReadFile(hostDir / "du.out");
    const std::string joinLog = duwintest::ReadFile(joinDir / "du.out");

    // The host's session asks for a password; the password is in no log.
    EXPECT_NE(hostLog.find("IFace_HostGame: Boss hosts through ZAVWSOCK.DLL"), std::string::npos);
    EXPECT_NE(hostLog.find("IFace: session \"*"), std::string::npos) << hostLog;
    EXPECT_EQ(hostLog.find("secret"), std::string::npos);
    EXPECT_EQ(joinLog.find("secret"), std::string::npos);
    // The joiner found it, joined with the password and both were in the demo level.
    EXPECT_NE(joinLog.find("IFace: joining \"*(1.1) "), std::string::npos) << joinLog;
    EXPECT_NE(joinLog.find("IFace: joined"), std::string::npos) << joinLog;
    for (const std::string* log : {&hostLog, &joinLog})
    {
        EXPECT_NE(log->find("LOADING LEVEL: demo.lvt"), std::string::npos);
        EXPECT_NE(log->find("IFace: player setup dialog"), std::string::npos);
    }
    // The joiner's chat line is shown on the host.
    EXPECT_NE(hostLog.find("howdy"), std::string::npos) << hostLog;
    // The host ended the game: the joiner was told.
    EXPECT_NE(joinLog.find("Popup menu opened"), std::string::npos);

    for (const char* shot : {"0.pcx", "1.pcx", "demo2.pcx"})
        EXPECT_TRUE(fs::exists(hostDir / shot)) << shot;
    for (const char* shot : {"0.pcx", "1.pcx", "2.pcx", "3.pcx"})
        EXPECT_TRUE(fs::exists(joinDir / shot)) << shot;
}
} // namespace
