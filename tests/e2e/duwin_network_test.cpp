// Two game programs on loopback: one hosts (through the main menu's multiplayer dialogs, from the
// command line, or by a lobby launch), the other finds and joins it; both reach the demo level's
// player setup, the joiner's chat line is shown by the host, both play, the joiner's chat line
// from play is shown by the host, and the host ends the game from its in-game menu. Every step of
// the input scripts waits for lines its program logs, and a step that needs the other program
// waits for a line that shows the other has come so far; the screenshots are read back.
#include <gtest/gtest.h>

#include <algorithm>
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

// The lines a step waits for: one, or several that must all have been logged (in any order).
struct Anchor
{
    std::string words; // `after "<text>"` clauses
    Anchor(const char* text) : words("after \"" + std::string(text) + "\"") {}
    Anchor(const std::string& text) : Anchor(text.c_str()) {}
    Anchor(std::initializer_list<const char*> texts)
    {
        for (const char* t : texts) words += (words.empty() ? "" : " ") + Anchor(t).words;
    }
};

// Script lines waiting for logged lines, then `ms` more. A dialog's keys are sent after its
// "Opened dialog" line, which comes once the dialog reads them; a step that needs the other
// program waits for a line that shows it has come so far.
struct Script
{
    std::string text;
    void At(const Anchor& anchor, int ms, const std::string& verb)
    {
        text += anchor.words + " " + std::to_string(ms) + " " + verb + "\n";
    }
    void Key(const Anchor& anchor, int ms, int code, bool shift = false)
    {
        if (shift) At(anchor, ms - 30, "keydown 42");
        At(anchor, ms, "keydown " + std::to_string(code));
        At(anchor, ms + 40, "keyup " + std::to_string(code));
        if (shift) At(anchor, ms + 70, "keyup 42");
    }
    // Ctrl+F10 with "-dev": a screenshot.
    void Shot(const Anchor& anchor, int ms)
    {
        At(anchor, ms, "keydown 29");
        At(anchor, ms + 30, "keydown 68");
        At(anchor, ms + 200, "keyup 68");
        At(anchor, ms + 230, "keyup 29");
    }
    void Type(const Anchor& anchor, int ms, const std::string& word)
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
    // In play the game reads the keys' state once a frame: a key (and the one held with it) is
    // held down over frames the game has counted from the anchor.
    void PlayKey(const Anchor& anchor, int frame, int code, int held = 0)
    {
        auto at = [&](int f, const char* verb, int c)
        {
            text += anchor.words + " frame " + std::to_string(f) + " " + verb + " " +
                    std::to_string(c) + "\n";
        };
        if (held) at(frame, "keydown", held);
        at(frame + 2, "keydown", code);
        at(frame + 4, "keyup", code);
        if (held) at(frame + 6, "keyup", held);
    }
    void Click(const Anchor& anchor, int ms, int x, int y)
    {
        At(anchor, ms, "mouse " + std::to_string(x) + " " + std::to_string(y));
        At(anchor, ms + 400, "lbutton down");
        At(anchor, ms + 800, "lbutton up");
    }
};

constexpr int TAB = 15, ENTER = 28, ESC = 1, DOWN = 80;

// The game's lines the two programs' steps wait for.
const char* const kSetup = "IFace: player setup dialog";
const char* const kInPlay = "Main_SpawnPlayer: the player is in play";
const char* const kPeerInPlay = "'s player in play"; // the other machine's player, here
const char* const kPopup = "Popup menu opened";
const char* const kResults = "Multiplayer results: ";

// The settings of a run through the sockets driver on the test's port, with a one-second search
// of the loopback address; and of one through the DirectPlay driver on its two ports. Two
// programs run at once.
std::string SocketsSettings(uint16_t port)
{
    return "; Dustrel settings store\n\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0]\n"
           "\"Multiple Windows\"=\"Y\"\n\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0\\WinSock]\n"
           "\"Port\"=\"" +
           std::to_string(port) +
           "\"\n\"Session Search Timeout\"=\"1\"\n\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\Users\\Default "
           "User\\WinSock\\IP]\n"
           "\"Server Address\"=\"127.0.0.1\"\n";
}

std::string DirectPlaySettings(uint16_t service, uint16_t side)
{
    return "; Dustrel settings store\n\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0]\n"
           "\"Multiple Windows\"=\"Y\"\n\n"
           "[HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Dustrel\\v1.0\\DirectPlay 3]\n"
           "\"Port\"=\"" +
           std::to_string(service) + "\"\n\"Side Port\"=\"" + std::to_string(side) + "\"\n";
}

// One of the two programs: its folder's name, its script and settings, its network driver, its
// arguments, and the lobby launch it finds in its environment (none when empty).
struct Side
{
    std::string name;
    Script script;
    std::string settings;
    const char* driver;
    std::vector<std::string> args;
    std::string lobby;
};

class DuwinNetwork : public ::testing::Test
{
  protected:
    void SetUp() override { root = TestFolder("e2e-network"); }
    void TearDown() override { fs::remove_all(root); }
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
    fs::path Start(const Side& side, pid_t* pid)
    {
        const fs::path dir = root / side.name;
        duwintest::MakeRunFolder(dir, {side.driver});
        std::ofstream(dir / "script.txt") << side.script.text;
        std::ofstream(dir / "registry.txt") << side.settings;
        // The launch is read from the environment the program starts with.
        if (!side.lobby.empty()) setenv("DUSTREL_LOBBY", side.lobby.c_str(), 1);
        *pid = duwintest::StartDuwin(dir, dir / "registry.txt", dir / "script.txt", side.args);
        unsetenv("DUSTREL_LOBBY");
        return dir;
    }
    // The host is started; the joiner once the host's session can be found; both must end by
    // themselves, and their logs are read back.
    void RunHostAndJoiner(const Side& host, const Side& join)
    {
        pid_t h = -1, j = -1;
        hostDir = Start(host, &h);
        const bool open = WaitForLine(hostDir, "IFace: session \"", h);
        EXPECT_TRUE(open) << duwintest::ReadFile(hostDir / "du.out");
        if (open) joinDir = Start(join, &j);
        EXPECT_EQ(duwintest::WaitDuwin(h), 0) << duwintest::ReadFile(hostDir / "stderr.txt");
        if (j > 0)
        {
            EXPECT_EQ(duwintest::WaitDuwin(j), 0) << duwintest::ReadFile(joinDir / "stderr.txt");
        }
        hostLog = duwintest::ReadFile(hostDir / "du.out");
        joinLog = open ? duwintest::ReadFile(joinDir / "du.out") : std::string();
    }
    fs::path root, hostDir, joinDir;
    std::string hostLog, joinLog;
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

// The recipe dialog, then the options dialog taken as they open ("Go on", then "Done"), with a
// picture of each when asked.
void TakeTheHostsDialogs(Script& host, bool pictures)
{
    for (const char* dialog : {"Opened dialog <SMD216.PCX>", "Opened dialog <MOD216.PCX>"})
    {
        if (pictures) host.Shot(dialog, 1500);
        host.Key(dialog, 2500, TAB, true);
        host.Key(dialog, 3000, ENTER);
    }
}

// The results of the ended game: a picture, a key, then the program is closed (and at the
// latest after a bound, so that a run that never gets there ends by itself).
void EndAtTheResults(Script& s)
{
    s.Shot(kResults, 1500);
    s.Key(kResults, 2500, ENTER);
    s.At(kResults, 6000, "close");
    s.text += "200000 close\n";
}

// The host's player setup, with a picture: "Play" once the joiner's line from its setup has come.
// In play, once the joiner's player is in play here and its line from play ("hello") has come
// (which it sends once it sees the host's player in play), a picture and the game ended from the
// in-game menu.
void HostPlaysAndEnds(Script& host, bool playPicture)
{
    host.Shot(kSetup, 2000);
    const Anchor play{kSetup, ": howdy"};
    host.Key(play, 1500, TAB, true); // to "Play"
    host.Key(play, 2000, ENTER);
    const Anchor end{kInPlay, kPeerInPlay, ": hello"};
    if (playPicture) host.PlayKey(end, 10, 68, 29); // Ctrl+F10
    host.PlayKey(end, 30, ESC);
    host.Key(kPopup, 1500, DOWN); // "End the game"
    host.Key(kPopup, 2000, ENTER);
    EndAtTheResults(host);
}

// The joiner's player setup, with a picture: a chat line ("howdy") and "Play". In play, once the
// host's player is too, the chat key (Alt+Y) opens the chat line for a second one ("hello"). Told
// that the host ended the game, it answers that popup, then the results.
void JoinerChatsAndPlays(Script& join)
{
    join.Shot(kSetup, 2000);
    join.Type(kSetup, 3000, "howdy");
    join.Key(kSetup, 4000, ENTER);
    join.Key(kSetup, 5000, TAB, true); // to "Play"
    join.Key(kSetup, 5500, ENTER);
    join.PlayKey({kInPlay, kPeerInPlay}, 20, 0x15, 56); // Alt+Y: the chat line
    join.Type("IFace: chat line opened", 500, "hello");
    join.Key("IFace: chat line opened", 1500, ENTER);
    join.Key(kPopup, 2000, ENTER);
    EndAtTheResults(join);
}

// Both programs' logs: both were in the demo level's player setup, then in play, each seeing the
// other's player; the joiner's two chat lines (from the player setup and from play) are shown by
// the host; the host ended the game and both showed the results of both players; no password in
// either log.
void ExpectChattedPlayedAndEnded(const std::string& hostLog, const std::string& joinLog)
{
    for (const std::string* log : {&hostLog, &joinLog})
    {
        EXPECT_EQ(log->find("secret"), std::string::npos);
        EXPECT_NE(log->find("LOADING LEVEL: demo.lvt"), std::string::npos) << *log;
        EXPECT_NE(log->find(kSetup), std::string::npos);
        EXPECT_NE(log->find(kInPlay), std::string::npos);
        EXPECT_NE(log->find(kPeerInPlay), std::string::npos);
        EXPECT_NE(log->find("Multiplayer results: 2 players"), std::string::npos) << *log;
    }
    EXPECT_NE(hostLog.find(": howdy"), std::string::npos) << hostLog;
    EXPECT_NE(joinLog.find("IFace: chat line sent"), std::string::npos) << joinLog;
    EXPECT_NE(hostLog.find(": hello"), std::string::npos) << hostLog;
}

uint16_t FreePortBut(std::initializer_list<uint16_t> taken)
{
    uint16_t port = FreeUdpPort();
    for (int i = 0; i < 10 && std::find(taken.begin(), taken.end(), port) != taken.end(); ++i)
        port = FreeUdpPort();
    return port;
}

// One program hosts through the main menu's multiplayer dialogs, the password typed into the
// options dialog; the other is started once the host's session is open, finds it through the
// same dialogs, joins with the password, and both play.
TEST_F(DuwinNetwork, AGameHostedThroughTheDialogsWithAPasswordIsJoinedChattedInAndEnded)
{
    const uint16_t port = FreeUdpPort();
    // The driver list holds the sockets driver alone.
    const std::vector<std::string> kDialogArgs{"-df", "-dev", "x", "-netdriver", "zavwsock.dll"};
    Side host{"host", {}, SocketsSettings(port), "zavwsock.dll", kDialogArgs, ""};
    Script& h = host.script;
    ToDriverDialog(h);
    h.Key("Opened dialog <mcd216.PCX>", 2500, TAB, true); // to "Join", then "Host"
    h.Key("Opened dialog <mcd216.PCX>", 3000, TAB, true);
    h.Key("Opened dialog <mcd216.PCX>", 3500, ENTER);
    h.Shot("Opened dialog <SMD216.PCX>", 1500);
    h.Key("Opened dialog <SMD216.PCX>", 2500, TAB, true); // to "Go on"
    h.Key("Opened dialog <SMD216.PCX>", 3000, ENTER);
    // "Done", "Cancel", then the password field.
    for (int ms : {2500, 2800, 3100}) h.Key("Opened dialog <MOD216.PCX>", ms, TAB, true);
    h.Type("Opened dialog <MOD216.PCX>", 3600, "secret");
    h.Shot("Opened dialog <MOD216.PCX>", 4700);     // the password drawn as stars
    h.Key("Opened dialog <MOD216.PCX>", 5500, TAB); // "Cancel", then "Done"
    h.Key("Opened dialog <MOD216.PCX>", 5800, TAB);
    h.Key("Opened dialog <MOD216.PCX>", 6300, ENTER);
    HostPlaysAndEnds(h, true);
    // The driver's server screen accepted, the session found and joined with the password typed.
    Side join{"join", {}, SocketsSettings(port), "zavwsock.dll", kDialogArgs, ""};
    Script& j = join.script;
    ToDriverDialog(j);
    j.Key("Opened dialog <mcd216.PCX>", 2500, TAB, true); // to "Join"
    j.Key("Opened dialog <mcd216.PCX>", 3000, ENTER);
    j.Shot("IFace: sessions dialog, searching", 1500); // the driver's server screen
    j.Click("IFace: sessions dialog, searching", 2500, 548, 441);
    j.Shot("Opened dialog <JMD216.PCX>", 1500);
    j.Key("Opened dialog <JMD216.PCX>", 2500, TAB); // the password field
    j.Type("Opened dialog <JMD216.PCX>", 3000, "secret");
    j.Shot("Opened dialog <JMD216.PCX>", 4200); // the password drawn as stars
    for (int ms : {5000, 5300, 5600, 5900}) j.Key("Opened dialog <JMD216.PCX>", ms, TAB);
    j.Key("Opened dialog <JMD216.PCX>", 6500, ENTER); // "Join"
    JoinerChatsAndPlays(j);

    RunHostAndJoiner(host, join);
    EXPECT_NE(hostLog.find("IFace: options accepted, 8 players, with a password"),
              std::string::npos)
        << hostLog;
    EXPECT_NE(hostLog.find("IFace: session \"*"), std::string::npos) << hostLog;
    EXPECT_NE(joinLog.find("IFace: joined"), std::string::npos) << joinLog;
    ExpectChattedPlayedAndEnded(hostLog, joinLog);
    // Driver, recipe and options dialogs, player setup, play, results; driver dialog, server
    // screen, sessions found, the password typed, player setup, results.
    for (const char* shot : {"0.pcx", "1.pcx", "2.pcx", "demo3.pcx", "demo4.pcx", "demo5.pcx"})
        EXPECT_TRUE(fs::exists(hostDir / shot)) << shot << Listing(hostDir);
    for (const char* shot : {"0.pcx", "1.pcx", "2.pcx", "3.pcx", "demo4.pcx", "demo5.pcx"})
        EXPECT_TRUE(fs::exists(joinDir / shot)) << shot << Listing(joinDir);
}

// The same game started from the command line: the host hosts with a password (the recipe
// choice and the options dialog taken by keys, the password field hidden there), the joiner
// joins the host's address with the password, without a dialog.
TEST_F(DuwinNetwork, AGameHostedAndJoinedFromTheCommandLineIsChattedInAndEnded)
{
    const uint16_t port = FreeUdpPort();
    Side host{
        "host",
        {},
        SocketsSettings(port),
        "zavwsock.dll",
        {"-df", "-dev", "x", "-host", "Boss", "-netdriver", "zavwsock.dll", "-password", "secret"},
        ""};
    Script& h = host.script;
    TakeTheHostsDialogs(h, true); // 0.pcx, 1.pcx
    HostPlaysAndEnds(h, false);   // demo2.pcx
    Side join{"join",
              {},
              SocketsSettings(port),
              "zavwsock.dll",
              {"-df", "-dev", "x", "-join", "Pal", "127.0.0.1", "-netdriver", "zavwsock.dll",
               "-password", "secret"},
              ""};
    JoinerChatsAndPlays(join.script); // demo0.pcx

    RunHostAndJoiner(host, join);
    EXPECT_NE(hostLog.find("IFace_HostGame: Boss hosts through ZAVWSOCK.DLL"), std::string::npos);
    EXPECT_NE(hostLog.find("IFace: session \"*"), std::string::npos) << hostLog;
    EXPECT_NE(joinLog.find("IFace_JoinGame: Pal joins through ZAVWSOCK.DLL"), std::string::npos)
        << joinLog;
    EXPECT_EQ(joinLog.find("Incorrect game"), std::string::npos) << joinLog;
    ExpectChattedPlayedAndEnded(hostLog, joinLog);
    EXPECT_NE(hostLog.find("Shown: Pal : howdy"), std::string::npos) << hostLog;
    // The results' pictures are not asked for here: the screenshot key is acted on at the next
    // frame drawn, which a loaded machine may not draw before the program is closed.
    for (const char* shot : {"0.pcx", "1.pcx", "demo2.pcx"})
        EXPECT_TRUE(fs::exists(hostDir / shot)) << shot << Listing(hostDir);
    EXPECT_TRUE(fs::exists(joinDir / "demo0.pcx")) << Listing(joinDir);
}

// A game started by a lobby launch: the DirectPlay driver reads the launch the lobby left (here
// the settings' stand-in, DUSTREL_LOBBY), one program is made the host of "Arena" and runs the
// host's dialogs, the other is told to join it and does so without a dialog; both play, and the
// host ends the game.
TEST_F(DuwinNetwork, ALobbyLaunchHostsOneProgramAndJoinsTheOther)
{
    const uint16_t port = FreeUdpPort();
    const uint16_t service = FreePortBut({port});
    const uint16_t side = FreePortBut({port, service});
    const std::vector<std::string> args{"-df", "-dev", "x", "-lobby", "-netdriver", "zavdp3.dll"};
    Side host{"host", {}, DirectPlaySettings(service, side), "zavdp3.dll", args, "create Arena"};
    TakeTheHostsDialogs(host.script, false);
    HostPlaysAndEnds(host.script, false); // demo0.pcx
    Side join{"join",       {},   DirectPlaySettings(service, side),
              "zavdp3.dll", args, "join 127.0.0.1 Arena"};
    JoinerChatsAndPlays(join.script);

    RunHostAndJoiner(host, join);
    EXPECT_NE(hostLog.find("IFace_StartFromLobby: the lobby makes this machine the host"),
              std::string::npos)
        << hostLog;
    EXPECT_NE(hostLog.find("IFace: session \" Arena\" open"), std::string::npos) << hostLog;
    EXPECT_NE(joinLog.find("IFace_StartFromLobby: the lobby asks this machine to join"),
              std::string::npos)
        << joinLog;
    ExpectChattedPlayedAndEnded(hostLog, joinLog);
    EXPECT_TRUE(fs::exists(hostDir / "demo0.pcx")) << Listing(hostDir);
}
} // namespace
