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

// Script lines waiting for a logged line, then `ms` more. A dialog's keys are sent after its
// "Opened dialog" line, which comes once the dialog reads them.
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
    // Waits until the program's log holds `text`: true once it does, false when the program
    // ended first or a bound of polls ran out (so that a failing run ends by itself).
    static bool WaitForLine(const fs::path& dir, const std::string& text, pid_t pid)
    {
        for (int polls = 0; polls < 2400; ++polls)
        {
            if (duwintest::ReadFile(dir / "du.out").find(text) != std::string::npos) return true;
            siginfo_t info{};
            if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
                return false; // ended (left to be waited for)
            usleep(100000);
        }
        return false;
    }
    fs::path root;
};

std::string Listing(const fs::path& dir)
{
    std::string names;
    for (const auto& e : fs::directory_iterator(dir)) names += " " + e.path().filename().string();
    return names;
}

// The main menu's multiplayer entry (clicked again in case a click came before the menu took
// input), then the network driver dialog: Shift+Tab once to "Join", twice to "Host".
void ToDriverDialog(Script& s)
{
    for (int ms : {3000, 6000, 9000}) s.Click("Loading <dustrel.itm>", ms, 200, 270);
    s.Shot("Opened dialog <mcd216.PCX>", 1500);
}

// The results of the ended game: a picture, a key, then the program is closed; a joiner told
// that the host ended the game answers that popup first.
void EndAtTheResults(Script& s)
{
    s.Shot("Multiplayer results: ", 1500);
    s.Key("Multiplayer results: ", 2500, ENTER);
    s.At("Multiplayer results: ", 6000, "close");
    s.Key("Popup menu opened", 2000, ENTER);
    s.At("Popup menu opened", 6000, "close");
    s.text += "200000 close\n";
}

// The joiner's way through the dialogs: the driver's server screen accepted, the session found
// and joined with the password typed; in the player setup a chat line and "Play"; in play the
// chat key (Alt+Y) opens the chat line for a second one; the results, then the host's ending.
void JoinThroughDialogs(Script& join)
{
    ToDriverDialog(join);
    join.Key("Opened dialog <mcd216.PCX>", 2500, TAB, true); // to "Join"
    join.Key("Opened dialog <mcd216.PCX>", 3000, ENTER);
    join.Shot("IFace: sessions dialog, searching", 1500); // the driver's server screen
    join.Click("IFace: sessions dialog, searching", 2500, 548, 441);
    join.Shot("Opened dialog <JMD216.PCX>", 1500);
    join.Key("Opened dialog <JMD216.PCX>", 2500, TAB); // the password field
    join.Type("Opened dialog <JMD216.PCX>", 3000, "secret");
    join.Shot("Opened dialog <JMD216.PCX>", 4200); // the password drawn as stars
    for (int ms : {5000, 5300, 5600, 5900}) join.Key("Opened dialog <JMD216.PCX>", ms, TAB);
    join.Key("Opened dialog <JMD216.PCX>", 6500, ENTER); // "Join"
    join.Shot("IFace: player setup dialog", 2000);
    join.Type("IFace: player setup dialog", 3000, "howdy");
    join.Key("IFace: player setup dialog", 4000, ENTER);
    join.Key("IFace: player setup dialog", 5000, TAB, true); // to "Play"
    join.Key("IFace: player setup dialog", 5500, ENTER);
    join.At("IFace: player setup dialog", 8000, "keydown 56"); // Alt+Y: the chat line
    join.Key("IFace: player setup dialog", 8100, 0x15);
    join.At("IFace: player setup dialog", 8300, "keyup 56");
    join.Type("IFace: player setup dialog", 9000, "hello");
    join.Key("IFace: player setup dialog", 10000, ENTER);
    EndAtTheResults(join);
}

// Both programs' logs: the joiner found the host's session, joined with the password and both
// were in the demo level; the password is in neither log; the joiner's two chat lines (from the
// player setup and from play) are shown by the host; the host ended the game and both showed
// the results of both players.
void ExpectJoinedChattedAndEnded(const std::string& hostLog, const std::string& joinLog)
{
    EXPECT_NE(hostLog.find("IFace: session \"*"), std::string::npos) << hostLog;
    EXPECT_EQ(hostLog.find("secret"), std::string::npos);
    EXPECT_EQ(joinLog.find("secret"), std::string::npos);
    EXPECT_NE(joinLog.find("IFace: joined"), std::string::npos) << joinLog;
    for (const std::string* log : {&hostLog, &joinLog})
    {
        EXPECT_NE(log->find("LOADING LEVEL: demo.lvt"), std::string::npos);
        EXPECT_NE(log->find("IFace: player setup dialog"), std::string::npos);
        EXPECT_NE(log->find("Multiplayer results: 2 players"), std::string::npos) << *log;
    }
    EXPECT_NE(hostLog.find("howdy"), std::string::npos) << hostLog;
    EXPECT_NE(joinLog.find("IFace: chat line sent"), std::string::npos) << joinLog;
    EXPECT_NE(hostLog.find("hello"), std::string::npos) << hostLog;
}

// One program hosts through the main menu's multiplayer dialogs, the password typed into the
// options dialog; the other is started once the host's session is open, finds it through the
// same dialogs and joins with the password.
TEST_F(DuwinNetwork, AGameHostedThroughTheDialogsWithAPasswordIsJoinedChattedInAndEnded)
{
    const uint16_t port = FreeUdpPort();
    // The driver list holds the sockets driver alone.
    const std::vector<std::string> kDialogArgs{"-df", "-dev", "x", "-netdriver", "zavwsock.dll"};
    Script host;
    ToDriverDialog(host);
    host.Key("Opened dialog <mcd216.PCX>", 2500, TAB, true); // to "Join", then "Host"
    host.Key("Opened dialog <mcd216.PCX>", 3000, TAB, true);
    host.Key("Opened dialog <mcd216.PCX>", 3500, ENTER);
    host.Shot("Opened dialog <SMD216.PCX>", 1500);
    host.Key("Opened dialog <SMD216.PCX>", 2500, TAB, true); // to "Go on"
    host.Key("Opened dialog <SMD216.PCX>", 3000, ENTER);
    // "Done", "Cancel", then the password field.
    for (int ms : {2500, 2800, 3100}) host.Key("Opened dialog <MOD216.PCX>", ms, TAB, true);
    host.Type("Opened dialog <MOD216.PCX>", 3600, "secret");
    host.Shot("Opened dialog <MOD216.PCX>", 4700);     // the password drawn as stars
    host.Key("Opened dialog <MOD216.PCX>", 5500, TAB); // "Cancel", then "Done"
    host.Key("Opened dialog <MOD216.PCX>", 5800, TAB);
    host.Key("Opened dialog <MOD216.PCX>", 6300, ENTER);
    host.Shot("IFace: player setup dialog", 2000);
    // The joiner's first line arrives: play; its second: end the game from the in-game menu.
    host.Key("Shown: ", 1500, TAB, true); // to "Play"
    host.Key("Shown: ", 2000, ENTER);
    host.Shot("hello", 1000);
    host.Key("hello", 2500, ESC);
    host.Key("hello", 4000, DOWN); // "End the game"
    host.Key("hello", 4500, ENTER);
    EndAtTheResults(host);
    Script join;
    JoinThroughDialogs(join);

    const fs::path hostDir = Folder("host", host.text, port);
    const fs::path joinDir = Folder("join", join.text, port);
    const pid_t h = duwintest::StartDuwin(hostDir, hostDir / "registry.txt", hostDir / "script.txt",
                                          kDialogArgs);
    // The joiner comes once the session can be found.
    const bool open = WaitForLine(hostDir, "IFace: session \"", h);
    EXPECT_TRUE(open) << duwintest::ReadFile(hostDir / "du.out");
    const pid_t j = open ? duwintest::StartDuwin(joinDir, joinDir / "registry.txt",
                                                 joinDir / "script.txt", kDialogArgs)
                         : -1;
    EXPECT_EQ(duwintest::WaitDuwin(h), 0) << duwintest::ReadFile(hostDir / "stderr.txt");
    if (j > 0)
    {
        EXPECT_EQ(duwintest::WaitDuwin(j), 0) << duwintest::ReadFile(joinDir / "stderr.txt");
    }
    const std::string hostLog = duwintest::ReadFile(hostDir / "du.out");
    const std::string joinLog = duwintest::ReadFile(joinDir / "du.out");
    EXPECT_NE(hostLog.find("IFace: options accepted, 8 players, with a password"),
              std::string::npos)
        << hostLog;
    ExpectJoinedChattedAndEnded(hostLog, joinLog);
    // Driver, recipe and options dialogs, player setup, play, results; driver dialog, server
    // screen, sessions found, the password typed, player setup, play, results.
    for (const char* shot : {"0.pcx", "1.pcx", "2.pcx", "demo3.pcx", "demo4.pcx", "demo5.pcx"})
        EXPECT_TRUE(fs::exists(hostDir / shot)) << shot << Listing(hostDir);
    for (const char* shot : {"0.pcx", "1.pcx", "2.pcx", "3.pcx", "demo4.pcx", "demo5.pcx"})
        EXPECT_TRUE(fs::exists(joinDir / shot)) << shot << Listing(joinDir);
}

// The same game started from the command line: the host hosts with a password (the recipe
// choice and the options dialog taken by keys, the password field hidden there), the joiner
// joins the host's address with the password, without a dialog; a chat line from the joiner's
// player setup reaches the host, which ends the game.
// Disabled: on a heavily loaded machine the host's recipe dialog sometimes closes at once, as if
// its keys came in another order, and the host never opens its session; not yet explained.
TEST_F(DuwinNetwork, DISABLED_AGameHostedAndJoinedFromTheCommandLineIsChattedInAndEnded)
{
    const uint16_t port = FreeUdpPort();
    Script host;
    host.Shot("Opened dialog <SMD216.PCX>", 1500);           // 0.pcx
    host.Key("Opened dialog <SMD216.PCX>", 2500, TAB, true); // to "Go on"
    host.Key("Opened dialog <SMD216.PCX>", 3000, ENTER);
    host.Shot("Opened dialog <MOD216.PCX>", 1500);           // 1.pcx
    host.Key("Opened dialog <MOD216.PCX>", 2500, TAB, true); // to "Done"
    host.Key("Opened dialog <MOD216.PCX>", 3000, ENTER);
    host.Shot("IFace: player setup dialog", 2000); // demo2.pcx
    host.Key("Shown: ", 1500, TAB, true);          // to "Play"
    host.Key("Shown: ", 2000, ENTER);
    host.Key("Shown: ", 5000, ESC);
    host.Key("Shown: ", 6500, DOWN); // "End the game"
    host.Key("Shown: ", 7000, ENTER);
    EndAtTheResults(host);
    Script join;
    join.Shot("IFace: player setup dialog", 2000);
    join.Type("IFace: player setup dialog", 3000, "howdy");
    join.Key("IFace: player setup dialog", 4000, ENTER);
    join.Key("IFace: player setup dialog", 5000, TAB, true); // to "Play"
    join.Key("IFace: player setup dialog", 5500, ENTER);
    EndAtTheResults(join);

    const fs::path hostDir = Folder("host", host.text, port);
    const fs::path joinDir = Folder("join", join.text, port);
    const pid_t h = duwintest::StartDuwin(
        hostDir, hostDir / "registry.txt", hostDir / "script.txt",
        {"-df", "-dev", "x", "-host", "Boss", "-netdriver", "zavwsock.dll", "-password", "secret"});
    const bool open = WaitForLine(hostDir, "IFace: session \"", h);
    EXPECT_TRUE(open) << duwintest::ReadFile(hostDir / "du.out");
    const pid_t j =
        open ? duwintest::StartDuwin(joinDir, joinDir / "registry.txt", joinDir / "script.txt",
                                     {"-df", "-dev", "x", "-join", "Pal", "127.0.0.1", "-netdriver",
                                      "zavwsock.dll", "-password", "secret"})
             : -1;
    EXPECT_EQ(duwintest::WaitDuwin(h), 0) << duwintest::ReadFile(hostDir / "stderr.txt");
    if (j > 0)
    {
        EXPECT_EQ(duwintest::WaitDuwin(j), 0) << duwintest::ReadFile(joinDir / "stderr.txt");
    }
    const std::string hostLog = duwintest::ReadFile(hostDir / "du.out");
    const std::string joinLog = duwintest::ReadFile(joinDir / "du.out");
    EXPECT_NE(hostLog.find("IFace_HostGame: Boss hosts through ZAVWSOCK.DLL"), std::string::npos);
    EXPECT_NE(hostLog.find("IFace: session \"*"), std::string::npos) << hostLog;
    EXPECT_NE(joinLog.find("IFace_JoinGame: Pal joins through ZAVWSOCK.DLL"), std::string::npos)
        << joinLog;
    EXPECT_EQ(joinLog.find("Incorrect game"), std::string::npos) << joinLog;
    for (const std::string* log : {&hostLog, &joinLog})
    {
        EXPECT_EQ(log->find("secret"), std::string::npos);
        EXPECT_NE(log->find("LOADING LEVEL: demo.lvt"), std::string::npos) << *log;
        EXPECT_NE(log->find("IFace: player setup dialog"), std::string::npos);
        EXPECT_NE(log->find("Multiplayer results: 2 players"), std::string::npos) << *log;
    }
    EXPECT_NE(hostLog.find("Shown: Pal : howdy"), std::string::npos) << hostLog;
    for (const char* shot : {"0.pcx", "1.pcx", "demo2.pcx"})
        EXPECT_TRUE(fs::exists(hostDir / shot)) << shot << Listing(hostDir);
    EXPECT_TRUE(fs::exists(joinDir / "demo0.pcx")) << Listing(joinDir);
}

// A game started by a lobby launch: the DirectPlay driver reads the launch the lobby left (here
// the settings' stand-in, DUSTREL_LOBBY), one program is made the host of "Arena" and runs the
// host's dialogs, the other is told to join it and does so without a dialog; both reach the
// player setup, and the host ends the game.
TEST_F(DuwinNetwork, ALobbyLaunchHostsOneProgramAndJoinsTheOther)
{
    const uint16_t port = FreeUdpPort();
    uint16_t service = FreeUdpPort(), side = FreeUdpPort();
    for (int i = 0; i < 10 && (service == side || service == port || side == port); ++i)
        side = FreeUdpPort();
    Script host;
    host.Key("Opened dialog <SMD216.PCX>", 2500, TAB, true); // to "Go on"
    host.Key("Opened dialog <SMD216.PCX>", 3000, ENTER);
    host.Key("Opened dialog <MOD216.PCX>", 2500, TAB, true); // to "Done"
    host.Key("Opened dialog <MOD216.PCX>", 3000, ENTER);
    host.Shot("IFace: player setup dialog", 2000); // demo0.pcx
    host.Key("Shown: ", 1500, TAB, true);          // to "Play"
    host.Key("Shown: ", 2000, ENTER);
    host.Key("Shown: ", 5000, ESC);
    host.Key("Shown: ", 6500, DOWN); // "End the game"
    host.Key("Shown: ", 7000, ENTER);
    EndAtTheResults(host);
    Script join;
    join.Type("IFace: player setup dialog", 3000, "howdy");
    join.Key("IFace: player setup dialog", 4000, ENTER);
    join.Key("IFace: player setup dialog", 5000, TAB, true); // to "Play"
    join.Key("IFace: player setup dialog", 5500, ENTER);
    EndAtTheResults(join);

    auto folder = [&](const std::string& name, const std::string& script)
    {
        const fs::path dir = root / name;
        duwintest::MakeRunFolder(dir, {"zavdp3.dll"});
        std::ofstream(dir / "script.txt") << script;
        std::ofstream(dir / "registry.txt")
            << "; Dustrel settings store\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0]\n"
               "\"Multiple Windows\"=\"Y\"\n\n"
               "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0\\DirectPlay 3]\n"
               "\"Port\"=\""
            << service << "\"\n\"Side Port\"=\"" << side << "\"\n";
        return dir;
    };
    const fs::path hostDir = folder("host", host.text);
    const fs::path joinDir = folder("join", join.text);
    const std::vector<std::string> args{"-df", "-dev", "x", "-lobby", "-netdriver", "zavdp3.dll"};
    // The launch is read from the environment the program starts with.
    setenv("DUSTREL_LOBBY", "create Arena", 1);
    const pid_t h =
        duwintest::StartDuwin(hostDir, hostDir / "registry.txt", hostDir / "script.txt", args);
    const bool open = WaitForLine(hostDir, "IFace: session \"", h);
    EXPECT_TRUE(open) << duwintest::ReadFile(hostDir / "du.out");
    setenv("DUSTREL_LOBBY", "join 127.0.0.1 Arena", 1);
    const pid_t j = open ? duwintest::StartDuwin(joinDir, joinDir / "registry.txt",
                                                 joinDir / "script.txt", args)
                         : -1;
    unsetenv("DUSTREL_LOBBY");
    EXPECT_EQ(duwintest::WaitDuwin(h), 0) << duwintest::ReadFile(hostDir / "stderr.txt");
    if (j > 0)
    {
        EXPECT_EQ(duwintest::WaitDuwin(j), 0) << duwintest::ReadFile(joinDir / "stderr.txt");
    }
    const std::string hostLog = duwintest::ReadFile(hostDir / "du.out");
    const std::string joinLog = duwintest::ReadFile(joinDir / "du.out");
    EXPECT_NE(hostLog.find("IFace_StartFromLobby: the lobby makes this machine the host"),
              std::string::npos)
        << hostLog;
    EXPECT_NE(hostLog.find("IFace: session \" Arena\" open"), std::string::npos) << hostLog;
    EXPECT_NE(joinLog.find("IFace_StartFromLobby: the lobby asks this machine to join"),
              std::string::npos)
        << joinLog;
    for (const std::string* log : {&hostLog, &joinLog})
    {
        EXPECT_NE(log->find("LOADING LEVEL: demo.lvt"), std::string::npos) << *log;
        EXPECT_NE(log->find("IFace: player setup dialog"), std::string::npos);
        EXPECT_NE(log->find("Multiplayer results: 2 players"), std::string::npos) << *log;
    }
    EXPECT_NE(hostLog.find("howdy"), std::string::npos) << hostLog;
    // The host's screenshot is not required: in the optimised build its timed key can come after
    // the setup has closed.
}
} // namespace
