// Two game processes on loopback, each with its own router over a network driver (the sockets
// driver and the DirectPlay driver in turn): the joiner finds the host's session, joins through
// the handshake and trades game messages with it; two game machines with a world each play a
// round of capture the flag; joiners are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_socket.h"
#include "win/src/multiplayer/deadreck.h"
#include "test_paths.h"
#include "win/src/multiplayer/netmsg.h"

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

std::string ReadAll(FILE* f)
{
    std::string out;
    char line[128];
    while (fgets(line, sizeof(line), f)) out += line;
    return out;
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix = "")
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

// The driver of the running test; both machines use it.
std::string peer_driver = "zavwsock.dll";

std::string PeerCommand()
{
    return "ROUTER_PEER_DRIVER=" + peer_driver + " " DUSTREL_BIN_DIR "/router_peer";
}

class RouterLoopback : public ::testing::TestWithParam<const char*>
{
  protected:
    void SetUp() override { peer_driver = GetParam(); }
};

std::string DriverName(const ::testing::TestParamInfo<const char*>& info)
{
    return std::string(info.param).substr(0, std::string(info.param).find('.'));
}

// A host started with the options; its first line is READY.
FILE* StartHost(const std::string& port, const std::string& store, const std::string& options,
                const std::string& role = "ghost")
{
    FILE* host = popen((PeerCommand() + " " + role + " " + port + " " +
                        TestStorePath(store.c_str()) + " 150 " + options)
                           .c_str(),
                       "r");
    if (!host) return nullptr;
    char line[64] = {};
    if (!fgets(line, sizeof(line), host) || std::string(line) != "READY\n")
    {
        pclose(host);
        return nullptr;
    }
    return host;
}

std::string RunPeer(const std::string& command, int* status)
{
    FILE* f = popen(command.c_str(), "r");
    if (!f) return "";
    std::string out = ReadAll(f);
    *status = pclose(f);
    return out;
}

TEST_P(RouterLoopback, TwoProcessesJoinAndTradeMessagesThroughTheirRouters)
{
    const std::string peer = PeerCommand();
    const std::string port = std::to_string(FreeUdpPort());
    FILE* host =
        popen((peer + " host " + port + " " + TestStorePath("loophost") + " 60").c_str(), "r");
    ASSERT_NE(host, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof(line), host), nullptr);
    ASSERT_STREQ(line, "READY\n");
    FILE* joiner =
        popen((peer + " join " + port + " " + TestStorePath("loopjoin") + " 30 8").c_str(), "r");
    ASSERT_NE(joiner, nullptr);
    EXPECT_EQ(ReadAll(joiner), "JOINED 3 PONGS 8\n");
    EXPECT_EQ(pclose(joiner), 0);
    EXPECT_EQ(ReadAll(host), "DONE 8\n");
    EXPECT_EQ(pclose(host), 0);
}
} // namespace

namespace
{
// The joiner's own view of a two-machine game: the host's player arrives with the network logic
// and the host's costume; five moves of a player the host does not know bring one object
// request back within the 2000 ms a request is held; a frag delta reorders the scores; the
// host's flag state is broadcast at each step of a capture-the-flag round; the host's explosion
// and its fragments are shown here.
TEST_P(RouterLoopback, TwoGameMachinesShareActorsScoresAndTheFlags)
{
    const std::string port = std::to_string(FreeUdpPort());
    FILE* host = StartHost(port, "gamehost", "");
    ASSERT_NE(host, nullptr);
    const std::string dump = TestStorePath("gamedump.txt");
    int status = -1;
    const std::string out = RunPeer(PeerCommand() + " gjoin " + port + " " +
                                        TestStorePath("gamejoin") + " 140 dump=" + dump,
                                    &status);
    EXPECT_EQ(status, 0) << out;
    const std::string hostOut = ReadAll(host);
    EXPECT_EQ(pclose(host), 0) << hostOut;
    // The host's own start is the red base's; the bases lie at starts chosen at random.
    char red[16] = {}, blue[16] = {}, start[16] = {};
    ASSERT_EQ(sscanf(hostOut.c_str(), "KNOWS 3\nSTART %15s\nBASES %15s %15s", start, red, blue), 3)
        << hostOut;
    EXPECT_STREQ(start, red);
    EXPECT_STRNE(red, blue);
    const std::string r = red, b = blue;

    const std::vector<std::string> lines = Lines(out);
    ASSERT_GE(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0], "JOINED 3");
    EXPECT_EQ(lines[1], "DUMPED");
    EXPECT_EQ(lines[2], "OBJECT REQUESTS 1");

    // The scores as they changed: the host's frag first, then the joiner's two.
    const std::vector<std::string> scores = Lines(out, "SCORES");
    ASSERT_GE(scores.size(), 2u) << out;
    EXPECT_EQ(scores[scores.size() - 2], "SCORES 1:1 3:0");
    EXPECT_EQ(scores.back(), "SCORES 3:2 1:1");
    // The joiner's score list shows both players in that order, each time the scores change.
    const std::vector<std::string> lists = Lines(out, "LIST");
    ASSERT_GE(lists.size(), 2u) << out;
    EXPECT_EQ(lists[lists.size() - 2], "LIST 1 3 drawn");
    EXPECT_EQ(lists.back(), "LIST 3 1 drawn");

    // Bases placed (red at the first start, blue at the farthest), the flag taken by client 3,
    // dropped where its killed holder lies, taken again, and back at its base once the holder's
    // actor was lost for two upkeeps. Taking the flag tells its taker.
    std::vector<std::string> critical = Lines(out, "CRITICAL");
    critical.erase(std::remove(critical.begin(), critical.end(),
                               "CRITICAL red 0 flag none base none blue 0 flag none base none"),
                   critical.end());
    const std::string blueSide = " blue 0 flag " + b + " base " + b;
    const std::vector<std::string> expected{
        "CRITICAL red 0 flag " + r + " base " + r + blueSide,
        "CRITICAL red 3 flag none base " + r + blueSide,
        "CRITICAL red 0 flag 30,20 base " + r + blueSide,
        "CRITICAL red 3 flag none base " + r + blueSide,
        "CRITICAL red 0 flag " + r + " base " + r + blueSide,
    };
    EXPECT_EQ(critical, expected) << out;
    EXPECT_EQ(Lines(out, "MESSAGE"), (std::vector<std::string>{"MESSAGE 5129", "MESSAGE 5129"}));
    // The host's explosion seen here: its sprite from the Explosion message (the damage would
    // come as Shot messages), and its fragments from one FXSpawn, an even number of them.
    std::vector<std::string> effects = Lines(out, "EFFECTS");
    std::sort(effects.begin(), effects.end()); // the two messages may come in either order
    ASSERT_EQ(effects.size(), 2u) << out;
    EXPECT_EQ(effects[1], "EFFECTS tntboom.nwx 1");
    int made = -1;
    ASSERT_EQ(sscanf(effects[0].c_str(), "EFFECTS fire01.nwx %d", &made), 1) << effects[0];
    EXPECT_TRUE(made == 2 || made == 4 || made == 6 || made == 8) << made;
    // The host ends the level: the joiner shows the host's text and leaves the game.
    EXPECT_EQ(lines.back(), "ENDED Text 5122");

    // The joiner's actor dump: its own player, then the host's with the network logic, the
    // costume the host's character wears and the identity letter it gives.
    std::ifstream in(dump);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const size_t at = all.find("NID:             00000801 (client 1, object 1)");
    ASSERT_NE(at, std::string::npos) << all;
    const std::string hostActor = all.substr(at);
    EXPECT_NE(hostActor.find("Representation:  BGY.NWX (WAX)"), std::string::npos) << hostActor;
    EXPECT_NE(hostActor.find("Logic Class:     PLAYER"), std::string::npos) << hostActor;
    EXPECT_NE(hostActor.find("Logic Func:      DRECK_PEX (00000000)"), std::string::npos);
    EXPECT_NE(hostActor.find("Player identity: B"), std::string::npos);
    EXPECT_NE(all.find("NID:             00001801 (client 3, object 1)"), std::string::npos);

    // At the end the host's bases and flags lie here too, made from their items with their
    // costumes: the red flag back at the red base.
    std::ifstream endIn(dump + ".end");
    std::stringstream endText;
    endText << endIn.rdbuf();
    std::vector<std::string> blocks;
    const std::string end = endText.str();
    for (size_t from = 0; (from = end.find("Actor:", from)) != std::string::npos; ++from)
        blocks.push_back(end.substr(from, end.find("Actor:", from + 1) - from));
    auto block = [&](const std::string& costume)
    {
        for (const std::string& b : blocks)
            if (b.find("Representation:  " + costume + " (WAX)") != std::string::npos) return b;
        return std::string();
    };
    for (const char* costume : {"RFBASE.NWX", "BFBASE.NWX", "GRFLAG.NWX", "GBFLAG.NWX"})
    {
        SCOPED_TRACE(costume);
        const std::string b = block(costume);
        ASSERT_FALSE(b.empty()) << end;
        EXPECT_NE(b.find("(client 1, object"), std::string::npos) << b;
    }
    char redAt[64];
    snprintf(redAt, sizeof(redAt), "Position:        X=%8.3f", atof(r.c_str()));
    EXPECT_NE(block("GRFLAG.NWX").find(redAt), std::string::npos) << block("GRFLAG.NWX");
}

// Join refusals, each over the wire with the text the joiner shows: an older game's version,
// a wrong password, and a game already full (one player, the host).
TEST_P(RouterLoopback, JoinersAreRefusedForVersionPasswordAndAFullGame)
{
    const std::string port = std::to_string(FreeUdpPort());
    FILE* host = StartHost(port, "refusehost", "admit=3 password=secret max=1");
    ASSERT_NE(host, nullptr);
    const struct
    {
        const char* role;
        const char* options;
        const char* answer;
    } cases[] = {
        {"elder", "", "REFUSED This game needs version (1.1)\n"},
        {"gjoin", "password=wrong", "REFUSED &5119\n"},
        {"gjoin", "password=secret", "REFUSED &5127\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.role) + " " + c.options);
        int status = -1;
        EXPECT_EQ(RunPeer(PeerCommand() + " " + c.role + " " + port + " " +
                              TestStorePath("refusejoin") + " 20 " + c.options,
                          &status),
                  c.answer);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(ReadAll(host), "");
    EXPECT_EQ(pclose(host), 0);
}

// Who may make the host do what, across two processes: a machine that joined only the network
// driver's session (never the router, so it never passed the password) sends each request of
// the host's request server, as from no client, as from the host and as from a joined client;
// none reaches the request server, each is counted as dropped, and only its asks for a challenge
// are answered. Then a joined peer asks each one and each is taken, with its effect.
TEST(RouterLoopbackSockets, AStrangersRequestsAreRefusedAndAJoinedPeersAreTakenCaseByCase)
{
    peer_driver = "zavwsock.dll";
    const std::string port = std::to_string(FreeUdpPort());
    FILE* host = StartHost(port, "guardhost", "password=secret", "guard");
    ASSERT_NE(host, nullptr);
    int status = -1;
    const std::string stranger = RunPeer(
        PeerCommand() + " stranger " + port + " " + TestStorePath("stranger") + " 60", &status);
    EXPECT_EQ(status, 0) << stranger;
    EXPECT_EQ(Lines(stranger, "CHALLENGES"), std::vector<std::string>{"CHALLENGES 24"});
    // What else it heard is what the host sends every member of the session: the scores and
    // the game's configuration.
    for (const std::string& l : Lines(stranger, "ANSWERED"))
    {
        const uint32_t type = uint32_t(atoi(l.c_str() + 9));
        EXPECT_TRUE(type == NETMSG_POST_FRAG_UPDATE || type == NETMSG_SET_GAME_CONFIGURATION) << l;
    }
    const std::string joiner = RunPeer(PeerCommand() + " gjoin " + port + " " +
                                           TestStorePath("askjoin") + " 60 password=secret ask=1",
                                       &status);
    EXPECT_EQ(status, 0) << joiner;
    const std::string out = ReadAll(host);
    EXPECT_EQ(pclose(host), 0) << out;

    // The stranger's part: nothing reached the request server (the two lines from client 1 are
    // the host's own starts), nothing changed, and each request was counted as dropped by the
    // time the probe after it came: refused from no client and from client 3, forged from the
    // host's number.
    const std::vector<std::string> all = Lines(out);
    std::vector<std::string> probes;
    size_t at = 0, actorLines = 0;
    for (; at < all.size(); ++at)
    {
        if (all[at].rfind("ACTORS", 0) == 0)
            ++actorLines;
        else if (all[at] != "ACCEPTED other FROM 1")
            probes.push_back(all[at]);
        if (all[at].rfind("PROBE 24 ", 0) == 0) break;
    }
    ASSERT_LT(at, all.size()) << out;
    EXPECT_EQ(actorLines, 1u) << out; // the count as it started
    for (const std::string& p : probes)
    {
        int probe = 0, refused = 0, forged = 0;
        ASSERT_EQ(sscanf(p.c_str(), "PROBE %d REFUSED %d FORGED %d", &probe, &refused, &forged), 3)
            << out;
        EXPECT_EQ(refused + forged, probe) << p;
        EXPECT_EQ(forged, (probe + 1) / 3) << p;
    }
    EXPECT_EQ(probes.back(), "PROBE 24 REFUSED 16 FORGED 8");

    // The joined peer's part: each request reached the request server from client 3 and did
    // what it asks; the start position was answered to the asker, not to the origin it wrote.
    // (A tag game: the host's own upkeep passes "it" about and says so between the steps.)
    std::vector<std::string> joinedPart(all.begin() + long(at) + 1, all.end());
    std::vector<std::string> steps;
    for (const std::string& l : joinedPart)
    {
        if (l.rfind("ACCEPTED ", 0) == 0)
            steps.push_back(l);
        else if (!steps.empty())
            steps.back() += " | " + l;
    }
    const struct
    {
        const char* request;
        std::vector<std::string> effects;
    } expected[] = {
        {"RequestRedWonLevel", {"TEAM 1", "MESSAGE 5121"}},
        {"RequestBlueWonLevel", {"TEAM 2", "MESSAGE 5120"}},
        {"RequestStartPosition", {}}, // answered at the joiner: its START line
        {"RequestNewIt", {"IT 3"}},
        {"MakeMeACorpse", {"ACTORS 2"}},
        {"HaveServerCreateObject", {"ACTORS 3"}}, // the base it asked for
        {"2021", {"MESSAGE 700"}},
        {"RequestEndLevel", {"STATE 2"}},
    };
    ASSERT_EQ(steps.size(), std::size(expected)) << out;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const std::string head = std::string("ACCEPTED ") + expected[i].request + " FROM 3";
        EXPECT_EQ(steps[i].substr(0, head.size()), head) << steps[i];
        for (const std::string& effect : expected[i].effects)
            EXPECT_NE((steps[i] + " |").find("| " + effect + " |"), std::string::npos)
                << effect << " in " << steps[i];
    }
    EXPECT_EQ(Lines(joiner, "START").size(), 1u) << joiner;
    EXPECT_EQ(Lines(joiner, "SEEN").size(), 7u) << joiner;
    EXPECT_EQ(Lines(joiner).back(), "ENDED") << joiner;
}

// The DirectPlay driver given the host's address instead of searching: its side channel asks
// the address for its session, the lobby settings name it, and the join goes through them.
TEST(RouterLoopbackDirectPlay, AJoinerConnectsByAddressAndTradesMessages)
{
    peer_driver = "zavdp3.dll";
    const uint16_t service = FreeUdpPort();
    uint16_t side = FreeUdpPort();
    for (int i = 0; i < 10 && side == service; ++i) side = FreeUdpPort();
    // The side channel on a port of this test's own, so that no other test's host answers.
    const std::string peer = "ROUTER_PEER_SIDE_PORT=" + std::to_string(side) + " " + PeerCommand();
    const std::string port = std::to_string(service);
    FILE* host =
        popen((peer + " host " + port + " " + TestStorePath("addrhost") + " 60").c_str(), "r");
    ASSERT_NE(host, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof(line), host), nullptr);
    ASSERT_STREQ(line, "READY\n");
    int status = -1;
    const std::string out = RunPeer("ROUTER_PEER_CONNECT=TCP:127.0.0.1 " + peer + " join " + port +
                                        " " + TestStorePath("addrjoin") + " 30 8",
                                    &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(Lines(out, "JOINED"), std::vector<std::string>{"JOINED 3 PONGS 8"}) << out;
    const std::vector<std::string> connected = Lines(out, "CONNECTED");
    ASSERT_EQ(connected.size(), 1u) << out;
    EXPECT_NE(connected[0].find("Loop"), std::string::npos) << connected[0];
    EXPECT_EQ(ReadAll(host), "DONE 8\n");
    EXPECT_EQ(pclose(host), 0);
}

// Dead reckoning between two processes, frame by frame in step: the joiner's copy of the host's
// walking player stays within the bound at every frame; a glass wall the host shatters is
// shattered on the joiner, and a light the host changes comes through the replicated
// architecture changes within their 100 ms batching.
TEST_P(RouterLoopback, TheJoinersCopyOfAWalkingPlayerStaysWithinTheBoundAndTheWorldFollows)
{
    const std::string port = std::to_string(FreeUdpPort());
    FILE* host = StartHost(port, "reckonhost", "", "rhost");
    ASSERT_NE(host, nullptr);
    int status = -1;
    const std::string out = RunPeer(
        PeerCommand() + " rjoin " + port + " " + TestStorePath("reckonjoin") + " 120", &status);
    EXPECT_EQ(status, 0) << out;
    const std::string hostOut = ReadAll(host);
    EXPECT_EQ(pclose(host), 0) << hostOut;
    EXPECT_EQ(Lines(out, "COPY"), std::vector<std::string>{"COPY reckoned"}) << out;
    // The host reported its player now and then (at the start and the turn at the first corner),
    // not every frame.
    int reports = -1;
    ASSERT_EQ(sscanf(hostOut.c_str(), "REPORTS %d", &reports), 1) << hostOut;
    EXPECT_GE(reports, 2);
    EXPECT_LT(reports, 150 / 4);
    const std::vector<std::string> worst = Lines(out, "WORST");
    ASSERT_EQ(worst.size(), 1u) << out;
    float error = -1, bound = -1;
    int frame = -1;
    ASSERT_EQ(sscanf(worst[0].c_str(), "WORST %f AT %d BOUND %f", &error, &frame, &bound), 3);
    EXPECT_GT(error, 0.0f) << worst[0]; // the copy was reckoned, not sent every frame
    EXPECT_LE(error, bound) << worst[0];
    int shattered = -1, lit = -1;
    ASSERT_EQ(Lines(out, "SHATTERED").size(), 1u) << out;
    ASSERT_EQ(sscanf(Lines(out, "SHATTERED")[0].c_str(), "SHATTERED %d", &shattered), 1);
    ASSERT_EQ(sscanf(Lines(out, "LIT")[0].c_str(), "LIT %d", &lit), 1) << out;
    // The wall goes with the frame it was shattered in; the light within a batch or two.
    EXPECT_EQ(shattered, 60) << out;
    EXPECT_GE(lit, 80) << out;
    EXPECT_LE(lit, 80 + 8) << out;
}

// The same on the demo level, both machines loading it from the archive: the host's player walks
// from the start room over the door's sill into the hall, its copy on the joiner within the
// bound at every frame and in the hall at the end; a projectile flying across the hall is
// followed as closely; the lift and the door the host moves stand at the host's heights on the
// joiner after the last batch, never more than the batching behind; a hall wall shattered and
// the hall's light changed come through. Then a shot fired on the host pushes the player the
// joiner owns, seen on both machines.
TEST_P(RouterLoopback,
       OnTheDemoLevelTheJoinersCopiesFollowTheHostAndTheHostsShotPushesTheJoinersPlayer)
{
    const std::string port = std::to_string(FreeUdpPort());
    FILE* host = StartHost(port, "demohost", "level=demo.lvt", "rhost");
    ASSERT_NE(host, nullptr);
    int status = -1;
    const std::string out = RunPeer(PeerCommand() + " rjoin " + port + " " +
                                        TestStorePath("demojoin") + " 120 level=demo.lvt",
                                    &status);
    EXPECT_EQ(status, 0) << out;
    const std::string hostOut = ReadAll(host);
    EXPECT_EQ(pclose(host), 0) << hostOut;
    EXPECT_EQ(Lines(out, "COPY"), std::vector<std::string>{"COPY reckoned"}) << out;
    float error = -1, bound = -1;
    int frame = -1;
    ASSERT_EQ(Lines(out, "WORST").size(), 1u) << out;
    ASSERT_EQ(
        sscanf(Lines(out, "WORST")[0].c_str(), "WORST %f AT %d BOUND %f", &error, &frame, &bound),
        3);
    EXPECT_GT(error, 0.0f) << out;
    EXPECT_LE(error, bound) << out;
    // The walk ends in the hall, the level's third sector.
    EXPECT_EQ(Lines(out, "SECTOR"), std::vector<std::string>{"SECTOR 2"}) << out;
    float shotError = -1, shotBound = -1, shotX = -1;
    ASSERT_EQ(Lines(out, "SHOT").size(), 1u) << out;
    ASSERT_EQ(sscanf(Lines(out, "SHOT")[0].c_str(), "SHOT %f BOUND %f AT %f", &shotError,
                     &shotBound, &shotX),
              3);
    EXPECT_LE(shotError, shotBound) << out;
    EXPECT_GT(shotX, 30.0f) << out; // it flew the whole way: 150 frames at 6 units a second
    // A batch goes every 100 ms: at most four frames of movement, and one more in delivery.
    float liftLag = -1, doorLag = -1;
    ASSERT_EQ(Lines(out, "LAG").size(), 1u) << out;
    ASSERT_EQ(sscanf(Lines(out, "LAG")[0].c_str(), "LAG %f %f", &liftLag, &doorLag), 2) << out;
    EXPECT_LE(liftLag, 0.2f * 5 + 1e-3f) << out;
    EXPECT_LE(doorLag, 0.25f * 5 + 1e-3f) << out;
    // After the last batch both machines hold the same heights: the lift up 6, the door up 5.
    EXPECT_EQ(Lines(out, "HEIGHTS"), std::vector<std::string>{"HEIGHTS 6.0000 21.0000"}) << out;
    EXPECT_NE(hostOut.find("HEIGHTS 6.0000 21.0000"), std::string::npos) << hostOut;
    int shattered = -1, lit = -1;
    ASSERT_EQ(Lines(out, "SHATTERED").size(), 1u) << out;
    ASSERT_EQ(Lines(out, "LIT").size(), 1u) << out;
    ASSERT_EQ(sscanf(Lines(out, "SHATTERED")[0].c_str(), "SHATTERED %d", &shattered), 1) << out;
    ASSERT_EQ(sscanf(Lines(out, "LIT")[0].c_str(), "LIT %d", &lit), 1) << out;
    EXPECT_EQ(shattered, 60) << out;
    EXPECT_GE(lit, 80) << out;
    EXPECT_LE(lit, 80 + 8) << out;

    // Knock-back on the other machine: the host's hit-scan shot reaches the joiner's player as a
    // Shot message, its logic hurts it and pushes it along the shot (the push over its mass,
    // ten times), it moves, and the host's copy of it follows within the bound.
    float ex = 0, ez = 0;
    ASSERT_EQ(Lines(hostOut, "EXPECT").size(), 1u) << hostOut;
    ASSERT_EQ(sscanf(Lines(hostOut, "EXPECT")[0].c_str(), "EXPECT %f %f", &ex, &ez), 2);
    float vx = 0, vz = 0, mass = 0;
    int at = -1, hurt = -1;
    ASSERT_EQ(Lines(out, "PUSHED").size(), 1u) << out;
    ASSERT_EQ(sscanf(Lines(out, "PUSHED")[0].c_str(), "PUSHED %f %f MASS %f AT %d HURT %d", &vx,
                     &vz, &mass, &at, &hurt),
              5);
    ASSERT_GT(mass, 0.0f);
    EXPECT_NEAR(vx, ex / mass, 0.01f * std::fabs(ex / mass) + 1e-3f) << out;
    EXPECT_NEAR(vz, ez / mass, 0.01f * std::fabs(ez / mass) + 1e-3f) << out;
    EXPECT_EQ(hurt, 1) << out;
    EXPECT_GE(at, 160) << out; // the frame the host fired, or the next
    EXPECT_LE(at, 162) << out;
    float followed = -1, mx = 0, mz = 0;
    ASSERT_EQ(Lines(hostOut, "FOLLOWED").size(), 1u) << hostOut;
    ASSERT_EQ(sscanf(Lines(hostOut, "FOLLOWED")[0].c_str(), "FOLLOWED %f MOVED %f %f", &followed,
                     &mx, &mz),
              3);
    const float speed = std::hypot(vx, vz);
    const float pushBound = DEADRECK_POSITION_TOLERANCE +
                            2.0f * speed * (DEADRECK_POST_GAP * 0.001f + 0.033f) + speed * 0.033f;
    EXPECT_LE(followed, pushBound) << hostOut;
    // The copy went the way of the push, some way: away from the shooter.
    EXPECT_GT(mx * ex + mz * ez, 0.0f) << hostOut;
    EXPECT_GT(std::hypot(mx, mz), 5.0f) << hostOut;
}

INSTANTIATE_TEST_SUITE_P(Drivers, RouterLoopback, ::testing::Values("zavwsock.dll", "zavdp3.dll"),
                         DriverName);
} // namespace
