// The host's request server and the world database's network side over the recording network
// driver: requests and answers, team games, object requests, scores and hostile messages.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "critical_sample.h"
#include "db/src/actor.h"
#include "db/src/collide.h"
#include "db/src/dbm.h"
#include "cmm/src/cmm.h"
#include "cmm/src/cmmeng.h"
#include "cmm/src/symbol.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "demo_fixture.h"
#include "local_player.h"
#include "eng/src/db/planes.h"
#include "eng/src/math/emath.h"
#include "router_fixture.h"
#include "test_modules.h"
#include "util/src/list.h"
#include "win/src/frontend/info.h"
#include "win/src/frontend/standins.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/deadreck.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/content/level.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/player_inv.h"
#include "win/src/multiplayer/server.h"

using namespace routertest;

namespace
{
struct Created
{
    std::string name; // its costume's, without the extension
    float x;
};

class ServerTest : public RouterTest
{
  public:
    static ServerTest* self;
    std::vector<Actor> actors = std::vector<Actor>(64);
    size_t nextActor = 0;
    Sector sectors[4]{};
    // The two teams' scores together when a step began: a win adds to one of them.
    int teamsBefore = 0;
    static int Teams() { return Dbm_GetTeamScore(1) + Dbm_GetTeamScore(2); }
    std::vector<std::string> began;

    void SetUp() override
    {
        RouterTest::SetUp();
        self = this;
        GameClass = 1;
        GameFlags |= GAME_WORLD_LOADED;
        ModuleDesc desc{};
        List_SysInitialize(ts, &desc);
        List_SysStartup();
        ASSERT_EQ(Server_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Server_SysStartup(), 0);
        ASSERT_EQ(Dbm_SysInitialize(ts, nullptr), 0);
        Dbm_SetResetHook(Dbm_ResetNet);
        ASSERT_EQ(Dbm_SysStartup(), 0);
        Server_ResetGame();
        Server_SysOpen();
        // The four sectors are the loaded level's (their ids are their numbers).
        for (uint32_t i = 0; i < 4; ++i)
        {
            Sector_Init(&sectors[i]);
            sectors[i].index = static_cast<int32_t>(i);
            sectors[i].levelId = i;
        }
        static DbLevelLink level{};
        level.sectors = [](int32_t* count) -> Sector*
        {
            *count = 4;
            return self->sectors;
        };
        DB_SetLevelLink(&level);
        ASSERT_EQ(Info_AddTableLine("700 0: \"Text 700\""), INFO_LINE_KEPT);
        ASSERT_EQ(Info_AddTableLine("5120 0: \"Text 5120\""), INFO_LINE_KEPT);
        *Dbm_GetNetLinks() = DbmNetLinks{};
        Dbm_GetNetLinks()->BeginGame = [](const char* name)
        {
            self->began.push_back(name);
            return 0;
        };
    }
    void TearDown() override
    {
        Dbm_SysShutdown();
        Dbm_SysTerminate();
        Server_SysShutdown();
        Server_SysTerminate();
        RouterTest::TearDown();
        self = nullptr;
    }

    // A message as if it arrived here (the router's transport checks are its own tests').
    void Arrive(uint8_t* message, NetId source, NetId origin, NetId destination = 0)
    {
        NetMsgHeader h{};
        NetMsg_ReadHeader(message, &h);
        h.source = source;
        h.origin = origin;
        h.destination = destination;
        NetMsg_WriteHeader(message, h);
        ASSERT_EQ(
            Router_AddMessageToQueues(message, static_cast<uint16_t>(NetMsg_GetLength(message))),
            0);
    }
    void Start(uint32_t n, float x)
    {
        NetStartPosition s{};
        s.sectorId = n % 4;
        s.x = x;
        Arrive(NetMsg_MakeServerAddStartPosition(&s), NetId_Make(NET_CLASS_SERVER, 1, 0), 0,
               NET_DEST_HOST_SERVER);
    }
    // The types of the messages of every sent packet ('G' and klumps).
    std::vector<uint32_t> SentTypes(std::vector<Bytes>* messages = nullptr)
    {
        Router_ProcessMessages();
        now += 200;
        Router_ProcessMessages();
        std::vector<uint32_t> types;
        for (const Sent& s : TakeSent())
        {
            if (s.data.empty()) continue;
            auto take = [&](const uint8_t* m, uint32_t n)
            {
                if (n < 16) return;
                types.push_back(Bytes_GetU32(m + 12) & 0xFFFF);
                if (messages) messages->emplace_back(m, m + n);
            };
            if (s.data[0] == 'G')
                take(s.data.data() + 1, static_cast<uint32_t>(s.data.size() - 1));
            else if (s.data[0] == 'K')
                for (size_t i = 1; i + 2 <= s.data.size();)
                {
                    const uint32_t n = Bytes_GetU16(s.data.data() + i);
                    if (n == 0 || i + 2 + n > s.data.size()) break;
                    take(s.data.data() + i + 2, n);
                    i += 2 + n;
                }
        }
        return types;
    }
    // How many of the message lines show `text`.
    static int Shown(const char* text)
    {
        int n = 0;
        const InfoLine* lines = Info_GetLines();
        for (int i = 0; i < INFO_LINES; ++i) n += strcmp(lines[i].text, text) == 0;
        return n;
    }
    Actor* Player(uint32_t client)
    {
        Actor* a = &actors[32 + client];
        *a = Actor{};
        a->x = float(client);
        a->sector = &sectors[1];
        a->nid = client << 11 | 1;
        Router_GetClient(client)->playerActor = a;
        return a;
    }
};
ServerTest* ServerTest::self = nullptr;

// The host's request server over a world whose actors are the game's own: the world database
// takes over the id tables, and the costumes come from the demo archive.
class ServerItemTest : public ServerTest
{
  public:
    int64_t mark = -1;   // the last actor made before the present step
    int shownBefore = 0; // the lines of text 700 before the present step

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ServerTest::SetUp());
        Dbm_SysShutdown();
        Dbm_SysTerminate();
        Math_InitTables();
        ASSERT_TRUE(StartModules(
            ts, {TEST_MODULE(Symbol), TEST_MODULE(Cmm), TEST_MODULE(Slope), TEST_MODULE(DB)}));
        ASSERT_NO_FATAL_FAILURE(demotest::OpenArchive(ts));
        demotest::StartTextures(ts);
        ASSERT_NO_FATAL_FAILURE(demotest::StartCostumes(ts));
        Misc_ActorStartup(ts);
        ASSERT_EQ(DB_SysOpen(), 0);
        ASSERT_EQ(Actor_SysOpen(), 0);
        Forget();
    }
    void TearDown() override
    {
        Actor_SysClose();
        DB_SysClose();
        DB_SysShutdown();
        DB_SysTerminate();
        Res_SysShutdown();
        ServerTest::TearDown();
    }

    // The actors made since the last Forget, in the order they were made.
    std::vector<Created> Made()
    {
        std::vector<Created> out;
        for (Actor* a = Actor_First(); a; a = a->worldNext)
        {
            if (static_cast<int64_t>(a->acadId) <= mark) continue;
            char name[64] = {};
            Res_GetName(a->repResource, name, sizeof(name));
            std::string n = name;
            for (char& c : n) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            out.push_back({n.substr(0, n.find('.')), a->x});
        }
        return out;
    }
    void Forget()
    {
        for (Actor* a = Actor_First(); a; a = a->worldNext)
            mark = std::max(mark, static_cast<int64_t>(a->acadId));
    }
};

int Count(const std::vector<uint32_t>& types, uint32_t type)
{
    int n = 0;
    for (uint32_t t : types) n += t == type;
    return n;
}

// The level loader's start records reach the host's table field for field, the angles in order:
// each further one is added, and the single-player start replaces the first.
TEST_F(ServerTest, TheLevelsStartRecordsReachTheHostsTable)
{
    Host({3});
    const StartPosition first{2, 1.0f, 2.0f, 3.0f, 10.0f, 20.0f, 30.0f};
    const StartPosition second{3, 4.0f, 5.0f, 6.0f, 0.0f, 90.0f, 0.0f};
    const StartPosition placeholder{1, 9.0f, 9.0f, 9.0f, 0.0f, 0.0f, 0.0f};
    Server_AddLevelStart(&placeholder);
    Server_AddLevelStart(&second);
    Server_SetLevelStart(&first);
    Server_ProcessRequests();
    ASSERT_EQ(Server_GetStartCount(), 2u);
    const NetStartPosition* a = Server_GetStart(0);
    EXPECT_EQ(a->sectorId, 2u);
    EXPECT_EQ(a->z, 3.0f);
    EXPECT_EQ(a->angles[0], 10.0f);
    EXPECT_EQ(a->angles[1], 20.0f);
    EXPECT_EQ(a->angles[2], 30.0f);
    EXPECT_EQ(Server_GetStart(1)->x, 4.0f);
    EXPECT_EQ(Server_GetStart(1)->angles[1], 90.0f);
}

TEST_F(ServerTest, AStartPositionBeyondSixteenIsIgnoredAndOnlyTheLocalLoaderPlacesThem)
{
    Host({3});
    for (uint32_t i = 0; i < 17; i++) Start(i, float(i));
    NetStartPosition s{};
    s.x = 99;
    Arrive(NetMsg_MakeServerSetStartPosition(&s), NetId_Make(NET_CLASS_SERVER, 3, 0), 0,
           NET_DEST_HOST_SERVER);
    Server_ProcessRequests();
    EXPECT_EQ(Server_GetStartCount(), 16u);
    EXPECT_EQ(Server_GetStart(15)->x, 15.0f);
    EXPECT_EQ(Server_GetStart(0)->x, 0.0f); // the peer's SetStartPosition changed nothing
}

TEST_F(ServerItemTest, CaptureTheFlagPlacesBasesAndTheBlueStartAmongTheThreeFarthest)
{
    Host({3});
    for (uint32_t i = 0; i < 8; i++) Start(i, float(i * 10));
    Server_ProcessRequests();
    Arrive(NetMsg_MakeServerRequestStartPosition(2), NetId_Make(NET_CLASS_SERVER, 3, 0),
           NetId_Make(0, 3, 0), NET_DEST_HOST_SERVER);
    Server_ProcessRequests();
    const std::vector<Created> created = Made();
    ASSERT_EQ(created.size(), 4u);
    EXPECT_EQ(created[0].name, "rfbase");
    EXPECT_EQ(created[1].name, "grflag");
    EXPECT_EQ(created[2].name, "bfbase");
    EXPECT_EQ(created[3].name, "gbflag");
    const int32_t red = Server_GetRedIndex(), blue = Server_GetBlueIndex();
    ASSERT_GE(red, 0);
    ASSERT_GE(blue, 0);
    // The blue start is one of the three starts farthest from the red one.
    std::vector<float> d;
    for (uint32_t i = 0; i < 8; i++)
        d.push_back(std::abs(Server_GetStart(i)->x - Server_GetStart(red)->x));
    std::vector<float> sorted = d;
    std::sort(sorted.rbegin(), sorted.rend());
    EXPECT_GE(d[blue], sorted[2]);
    EXPECT_EQ(created[2].x, Server_GetStart(blue)->x);
    EXPECT_TRUE(Server_IsTeamGameRunning());
    std::vector<Bytes> messages;
    std::vector<uint32_t> types = SentTypes(&messages);
    ASSERT_EQ(Count(types, NETMSG_START_HERE), 1);
    for (const Bytes& m : messages)
        if ((Bytes_GetU32(m.data() + 12) & 0xFFFF) == NETMSG_START_HERE)
        {
            NetStartPosition got{};
            ASSERT_EQ(NetMsg_BreakDbmStartHere(m.data(), uint32_t(m.size()), &got), 0);
            EXPECT_EQ(got.x, Server_GetStart(blue)->x);
        }
}

TEST_F(ServerTest, NoStartPositionsAnswerZerosWithoutDividing)
{
    Host({3});
    GameClass = 6;
    Arrive(NetMsg_MakeServerRequestStartPosition(0), NetId_Make(NET_CLASS_SERVER, 3, 0),
           NetId_Make(0, 3, 0), NET_DEST_HOST_SERVER);
    Server_ProcessRequests();
    EXPECT_NE(ts.Log(LogChannel::Error).find("No start positions found!"), std::string::npos);
    EXPECT_EQ(Count(SentTypes(), NETMSG_START_HERE), 1);
    EXPECT_FALSE(Server_IsTeamGameRunning());
}

TEST_F(ServerTest, JoinRefusalsGiveTheirTexts)
{
    Host();
    // The version refusal is a line of the message table.
    ASSERT_EQ(Info_AddTableLine("5133 0: \"Text 5133\""), INFO_LINE_KEPT);
    struct Case
    {
        const char* version;
        const char* password;
        uint32_t most;
        int loaded;
        const char* text; // null: nothing is sent
    } cases[] = {
        {"(1.0) ", "", 0, 1, "Text 5133"},
        {"(1.1) ", "secret", 0, 1, "&5119"},
        {"(1.1) ", "", 1, 1, "&5127"},
        {"(1.1) ", "", 0, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        snprintf(ServerPassword, sizeof ServerPassword, "%s", c.password);
        Server_SetMaxPlayers(c.most);
        GameFlags = c.loaded ? GameFlags | GAME_WORLD_LOADED : GameFlags & ~GAME_WORLD_LOADED;
        const NetAddress joiner = Addr(9);
        uint8_t* m = NetMsg_MakeServerRequestClientID(&joiner, "Zed", c.version);
        Arrive(m, NetId_Make(NET_CLASS_SERVER, 0, 0), NetId_Make(NET_CLASS_SERVER, 0, 0),
               NET_DEST_ALL_SERVERS);
        Server_ProcessRequests();
        std::vector<Sent> sent = TakeSent();
        if (!c.text)
        {
            EXPECT_TRUE(sent.empty()) << c.version;
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.text;
        EXPECT_EQ(sent[0].data[0], 'G');
        char text[64] = {};
        ASSERT_EQ(NetMsg_BreakRouterRejectJoin(sent[0].data.data() + 1,
                                               uint32_t(sent[0].data.size() - 1), text,
                                               sizeof(text)),
                  0);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(memcmp(sent[0].address.bytes, joiner.bytes, 16), 0);
    }
    EXPECT_EQ(Router_GetNumClients(), 1u);
    Info_ClearTable();
    Info_SysTerminate();
}

// The join digest: the host's challenge goes into it, so a captured request does not hold
// again; wrong guesses from one address are limited.
TEST_F(ServerTest, AJoinDigestHoldsForOneChallengeAndWrongGuessesAreLimited)
{
    Host();
    snprintf(ServerPassword, sizeof ServerPassword, "secret");
    const NetAddress joiner = Addr(9);
    // Sends a request with this version text; the text of the host's RejectJoin, or "joined".
    auto ask = [&](const std::string& version)
    {
        uint8_t* m = NetMsg_MakeServerRequestClientID(&joiner, "Zed", version.c_str());
        Arrive(m, NetId_Make(NET_CLASS_SERVER, 0, 0), NetId_Make(NET_CLASS_SERVER, 0, 0),
               NET_DEST_ALL_SERVERS);
        const uint32_t before = Router_GetNumClients();
        Server_ProcessRequests();
        std::vector<Sent> sent = TakeSent();
        if (Router_GetNumClients() > before) return std::string("joined");
        for (const Sent& s : sent)
        {
            char text[64] = {};
            if (s.data[0] == 'G' &&
                NetMsg_BreakRouterRejectJoin(s.data.data() + 1, uint32_t(s.data.size() - 1), text,
                                             sizeof(text)) == 0)
                return std::string(text);
        }
        return std::string();
    };
    auto challenge = [&]()
    {
        const std::string c = ask("(1.1) ?");
        EXPECT_EQ(c.size(), 1 + NETMSG_CHALLENGE_CHARS) << c;
        EXPECT_EQ(c[0], '?');
        return c.size() > 1 ? c.substr(1) : std::string();
    };
    auto version = [&](const char* guess, const std::string& c)
    {
        char text[80];
        NetMsg_MakeJoinVersionText(guess, &joiner, c.c_str(), text, sizeof(text));
        return std::string(text);
    };
    // A digest without a challenge of this host's, or over another one, is refused unchecked.
    EXPECT_EQ(ask("(1.1) "), "&5119");
    EXPECT_EQ(ask(version("secret", "0123456789abcdef")), "&5119");
    // Four wrong guesses, each with a challenge of its own, then the right one.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ask(version("wrong", challenge())), "&5119") << i;
    const std::string right = version("Secret", challenge());
    EXPECT_EQ(ask(right), "joined");
    // The captured request does not hold again.
    router_clearClientAddress(3);
    EXPECT_EQ(ask(right), "&5119");
    // Five wrong guesses in a row lock the address out: even the right password is refused
    // until the lock-out ends.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ask(version("wrong", challenge())), "&5119") << i;
    EXPECT_EQ(ask("(1.1) ?"), "&5119");
    now += 61000;
    EXPECT_EQ(ask(version("secret", challenge())), "joined");
}

TEST_F(ServerItemTest, ADeadFlagHolderDropsTheFlagAndAMissingOneLosesItAtTheSecondUpkeep)
{
    Host({3, 4});
    for (uint32_t i = 0; i < 8; i++) Start(i, float(i * 10));
    Arrive(NetMsg_MakeServerRequestStartPosition(1), NetId_Make(NET_CLASS_SERVER, 3, 0),
           NetId_Make(0, 3, 0), NET_DEST_HOST_SERVER);
    Server_ProcessRequests();
    SentTypes();
    ServerCriticalState* state = Server_GetCritical();
    Actor* carrier = Player(3);
    Player(4);
    // Client 3 takes the red flag (item logic takes the item away and names the holder).
    state->words[SERVER_RED_FLAG] = 0;
    state->words[SERVER_RED_HOLDER] = 3;
    Forget();
    carrier->flags |= ACTOR_DEAD;
    carrier->x = 55;
    Server_ProcessRequests();
    std::vector<Created> created = Made();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].name, "grflag");
    EXPECT_EQ(created[0].x, 55.0f);
    EXPECT_EQ(state->words[SERVER_RED_HOLDER], 0u);
    std::vector<uint32_t> types = SentTypes();
    EXPECT_EQ(Count(types, NETMSG_SERVER_CRITICAL), 1); // one broadcast
    // Client 4 picks it up, then its player actor goes while its entry stays.
    state->words[SERVER_RED_FLAG] = 0;
    state->words[SERVER_RED_HOLDER] = 4;
    Router_GetClient(4)->playerActor = nullptr;
    Forget();
    now += 3000;
    Server_ProcessRequests(); // first pass: missing
    EXPECT_EQ(state->words[SERVER_RED_HOLDER], 4u);
    EXPECT_TRUE(Made().empty());
    now += 1000;
    Server_ProcessRequests(); // within 2500 ms: nothing
    EXPECT_EQ(state->words[SERVER_RED_HOLDER], 4u);
    now += 1600;
    Server_ProcessRequests(); // second pass: lost, back at the red base
    EXPECT_EQ(state->words[SERVER_RED_HOLDER], 0u);
    created = Made();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].name, "grflag");
    EXPECT_EQ(created[0].x, Server_GetStart(Server_GetRedIndex())->x);
    EXPECT_EQ(Count(SentTypes(), NETMSG_SERVER_CRITICAL), 1);
}

TEST_F(ServerTest, WinsAndNewItAreGuardedByTheirTimes)
{
    Host({3});
    Arrive(NetMsg_MakeRouterGeneric(NETMSG_REQUEST_BLUE_WON_LEVEL),
           NetId_Make(NET_CLASS_SERVER, 3, 0), 0, NET_DEST_HOST_SERVER);
    Server_ProcessRequests();
    now += 5000;
    Arrive(NetMsg_MakeRouterGeneric(NETMSG_REQUEST_RED_WON_LEVEL),
           NetId_Make(NET_CLASS_SERVER, 3, 0), 0, NET_DEST_HOST_SERVER);
    Server_ProcessRequests();
    EXPECT_EQ(Dbm_GetTeamScore(2), 1); // only the first win counts
    EXPECT_EQ(Dbm_GetTeamScore(1), 0);
    const auto comments = Comments();
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0].first, "~5120");
    EXPECT_EQ(Shown("Text 5120"), 1); // the win shows here too

    GameClass = 2;
    Player(3);
    Server_RequestNewIt(0);
    Server_ProcessRequests();
    EXPECT_EQ(Server_GetCritical()->words[SERVER_IT], 0u); // client 0 is no one
    Server_RequestNewIt(3);
    Server_ProcessRequests();
    EXPECT_EQ(Server_GetCritical()->words[SERVER_IT], 3u);
    Server_GetCritical()->words[SERVER_IT] = 0;
    now += 1000;
    Server_RequestNewIt(3);
    Server_ProcessRequests();
    EXPECT_EQ(Server_GetCritical()->words[SERVER_IT], 0u); // within 5000 ms of the last
}

// What a machine may make the host do, through the transport as it arrives: one with no client
// entry (it never passed the password) may only ask for a client number; a joined client may
// ask the requests below, and is answered at its own origin whatever origin it writes.
// A peer's InstantActor (an effect costume by index) and CreateCorpse (a costume by name) make
// their actors here, only in a sector of the level and while a world is loaded.
TEST_F(ServerItemTest, InstantActorsAndCorpsesOfPeersAreMadeHere)
{
    Host({3});
    ModuleDesc desc{};
    ASSERT_EQ(Misc_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Misc_SysStartup(), 0);
    const float p[3] = {7, 0, 9};
    auto made = []()
    {
        std::vector<std::string> out;
        for (Actor* a = Actor_First(); a; a = a->worldNext)
        {
            char name[64] = {};
            Res_GetName(a->repResource, name, sizeof(name));
            std::string n = name;
            for (char& c : n) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            out.push_back(n + " " + std::to_string(a->sector - self->sectors) + " " +
                          std::to_string(int(a->x)) + " " + std::to_string(int(a->z)) +
                          ((a->logicClass & LOGIC_FX) ? " fx" : "") +
                          ((a->flags & ACTOR_DEAD) ? " dead" : ""));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    Arrive(NetMsg_MakeDbmInstantActor(1, 1, p), NetId_Make(0, 3, 0), 0);
    Arrive(NetMsg_MakeDbmCreateCorpse("bgy.nwx", 4, 2, p), NetId_Make(0, 3, 0), 0);
    Arrive(NetMsg_MakeDbmInstantActor(1, 9, p), NetId_Make(0, 3, 0), 0); // no such sector
    Arrive(NetMsg_MakeDbmInstantActor(3, 1, p), NetId_Make(0, 3, 0), 0); // no such costume
    Arrive(NetMsg_MakeDbmCreateCorpse("none.nwx", 0, 2, p), NetId_Make(0, 3, 0),
           0); // not in the data
    Dbm_ProcessRequests();
    EXPECT_EQ(made(), (std::vector<std::string>{"bgy.nwx 2 7 9 dead", "dust.nwx 1 7 9 fx"}));
    const size_t before = made().size();
    GameFlags &= ~GAME_WORLD_LOADED;
    Arrive(NetMsg_MakeDbmInstantActor(2, 1, p), NetId_Make(0, 3, 0), 0);
    Arrive(NetMsg_MakeDbmCreateCorpse("bgy.nwx", 4, 2, p), NetId_Make(0, 3, 0), 0);
    Dbm_ProcessRequests();
    EXPECT_EQ(made().size(), before);
    Misc_SysShutdown();
    Misc_SysTerminate();
}

// A peer's item is made here from the item's file in the data (a crate as its model, turned as
// the peer had it); an item named outside the data, or one of another client, is not made.
std::vector<std::string> item_constructed;

CmmWord TestItemConstructor(int argc, CmmWord* argv)
{
    if (argc >= 4 && argv[1] == 101)
        item_constructed.push_back(reinterpret_cast<const char*>(argv[3]));
    return 0;
}

TEST_F(ServerItemTest, APeersItemIsMadeFromItsItemFileAndOnlyItsOwn)
{
    Host({3, 4});
    // The crate's item names its constructor; the logic itself is the gameplay tests' own.
    ASSERT_EQ(CmmEng_AddFunc("Generic_New", TestItemConstructor, 0), 0);
    item_constructed.clear();
    auto snapshot = [](uint32_t client, uint32_t number)
    {
        NetActorCreate s{};
        s.nid = NetId_Make(0, client, number);
        s.flags = ACTOR_LOGIC_ON | ACTOR_VISIBLE;
        s.position[0] = 10;
        s.position[2] = 12;
        s.logicClass = LOGIC_LOGIC;
        s.angles[1] = 1024;
        s.representation = 2;
        return s;
    };
    const struct
    {
        const char* what;
        NetActorCreate snapshot;
        const char* item;
        NetId source;
        bool made;
    } cases[] = {
        {"named outside the data", snapshot(4, 11), "../crate", NetId_Make(0, 4, 0), false},
        {"the host's, from client 3", snapshot(1, 12), "crate", NetId_Make(0, 3, 0), false},
        {"client 4's, from client 3", snapshot(4, 13), "crate", NetId_Make(0, 3, 0), false},
        {"its own", snapshot(4, 10), "crate", NetId_Make(0, 4, 0), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Arrive(NetMsg_MakeDbmActorCreateNew(&c.snapshot, "crate.3do", "", c.item), c.source, 0);
        Dbm_ProcessRequests();
        auto* a = static_cast<Actor*>(Dbm_GetObjectByNID(c.snapshot.nid));
        ASSERT_EQ(a != nullptr, c.made) << ts.Log(LogChannel::Error);
        EXPECT_EQ(item_constructed,
                  c.made ? std::vector<std::string>{"crate"} : std::vector<std::string>{});
        if (!a) continue;
        EXPECT_EQ(a->sector, &sectors[0]);
        EXPECT_EQ(a->x, 10.0f);
        EXPECT_EQ(a->z, 12.0f);
        EXPECT_EQ(a->yaw, 1024);
    }
    int made = 0;
    for (Actor* a = Actor_First(); a; a = a->worldNext) ++made;
    EXPECT_EQ(made, 1);
}

TEST_F(ServerItemTest, WhoMayAskTheHostIsOneTableCheckedCaseByCase)
{
    Host({3, 4});
    GameClass = 2;
    for (uint32_t i = 0; i < 4; i++) Start(i, float(i * 10));
    Server_ProcessRequests();
    SentTypes();
    Player(3);
    Player(4);
    const float at[3] = {1, 2, 3};
    struct Request
    {
        const char* what;
        std::function<uint8_t*()> make;
        std::function<bool(const std::vector<Bytes>&)> happened;
    };
    auto sent = [](uint32_t type)
    {
        return [type](const std::vector<Bytes>& m)
        {
            for (const Bytes& b : m)
                if ((Bytes_GetU32(b.data() + 12) & 0xFFFF) == type) return true;
            return false;
        };
    };
    const Request requests[] = {
        {"RequestEndLevel", [] { return NetMsg_MakeRouterGeneric(NETMSG_REQUEST_END_LEVEL); },
         sent(NETMSG_END_LEVEL)},
        {"RequestRedWonLevel",
         [] { return NetMsg_MakeRouterGeneric(NETMSG_REQUEST_RED_WON_LEVEL); },
         [this](const std::vector<Bytes>&) { return Teams() != teamsBefore; }},
        {"RequestBlueWonLevel",
         [] { return NetMsg_MakeRouterGeneric(NETMSG_REQUEST_BLUE_WON_LEVEL); },
         [this](const std::vector<Bytes>&) { return Teams() != teamsBefore; }},
        {"RequestNewIt", [] { return NetMsg_MakeServerRequestNewIt(4); },
         [](const std::vector<Bytes>&) { return Server_GetCritical()->words[SERVER_IT] != 0; }},
        {"MakeMeACorpse", [&at] { return NetMsg_MakeServerReqMakeMeACorpse("body.wax", 1, 2, at); },
         sent(NETMSG_CREATE_CORPSE)},
        {"HaveServerCreateObject",
         [&at] { return NetMsg_MakeDBMReqMakeObject("rfbase", 2, at, 0); },
         [this](const std::vector<Bytes>&) { return !Made().empty(); }},
        {"2021", [] { return NetMsg_MakeDbmMessage(2021, 0, 700, 0); },
         [this](const std::vector<Bytes>&) { return Shown("Text 700") > shownBefore; }},
        {"RequestStartPosition", [] { return NetMsg_MakeServerRequestStartPosition(0); },
         sent(NETMSG_START_HERE)},
    };
    struct Sender
    {
        const char* who;
        uint32_t client; // the source it writes
        uint8_t address;
        bool answered;
    };
    const Sender senders[] = {
        {"a stranger writing no client", 0, 9, false},
        {"a stranger writing an unknown client", 7, 9, false},
        {"a stranger writing client 3", 3, 9, false},
        {"joined client 3", 3, 3, true},
    };
    for (const Request& r : requests)
        for (const Sender& s : senders)
        {
            now += 20000; // past every guard time
            teamsBefore = Teams();
            Forget();
            shownBefore = Shown("Text 700");
            Server_GetCritical()->words[SERVER_IT] = 0;
            Bytes m = Built(r.make());
            // The origin names client 4: an answer still goes to the asker.
            Bytes_PutU32(m.data(), NET_DEST_HOST_SERVER);
            Bytes_PutU32(m.data() + 4, NetId_Make(NET_CLASS_SERVER, s.client, 0));
            Bytes_PutU32(m.data() + 8, NetId_Make(NET_CLASS_OBJECT, 4, 0));
            Queue(Packet('G', m), Addr(s.address));
            Server_ProcessRequests();
            std::vector<Bytes> messages;
            SentTypes(&messages);
            EXPECT_EQ(r.happened(messages), s.answered) << r.what << " from " << s.who;
            for (const Bytes& b : messages)
            {
                if ((Bytes_GetU32(b.data() + 12) & 0xFFFF) == NETMSG_START_HERE)
                {
                    EXPECT_EQ(NetId_Client(Bytes_GetU32(b.data())), 3u) << s.who;
                }
            }
        }
    // Only the local loader places starts and sets the game; a joined client may not.
    NetStartPosition far{};
    far.x = 999;
    for (Bytes m : {Built(NetMsg_MakeServerSetStartPosition(&far)),
                    Built(NetMsg_MakeServerAddStartPosition(&far))})
    {
        Bytes_PutU32(m.data(), NET_DEST_HOST_SERVER);
        Bytes_PutU32(m.data() + 4, NetId_Make(NET_CLASS_SERVER, 3, 0));
        Queue(Packet('G', m), Addr(3));
        Server_ProcessRequests();
    }
    EXPECT_EQ(Server_GetStartCount(), 4u);
    EXPECT_NE(Server_GetStart(0)->x, 999.0f);
    // A stranger's request for a client number is still heard.
    const NetAddress joiner = Addr(9);
    Bytes join = Built(NetMsg_MakeServerRequestClientID(&joiner, "Zed", "(1.1) "));
    Bytes_PutU32(join.data(), NET_DEST_ALL_SERVERS);
    Bytes_PutU32(join.data() + 4, NetId_Make(NET_CLASS_SERVER, 0, 0));
    Queue(Packet('G', join), joiner);
    Server_ProcessRequests();
    EXPECT_EQ(Router_GetNumClients(), 4u);
}

// A reader gets the length that arrived, not its heap block's (rounded up to 16): a message cut
// short after its first word is refused, whatever an earlier message left behind it.
TEST_F(ServerTest, AReaderSeesOnlyTheBytesThatArrived)
{
    Host({3});
    for (uint32_t cut : {17u, 20u, 27u})
    {
        const int before = Shown("Text 700");
        Bytes whole = Built(NetMsg_MakeDbmMessage(2021, 0, 700, 0));
        Bytes_PutU32(whole.data(), NET_DEST_HOST_SERVER);
        Bytes_PutU32(whole.data() + 4, NetId_Make(NET_CLASS_SERVER, 3, 0));
        Queue(Packet('G', whole), Addr(3)); // leaves its bytes in the heap
        Server_ProcessRequests();
        ASSERT_EQ(Shown("Text 700"), before + 1);
        Queue(Packet('G', Bytes(whole.begin(), whole.begin() + cut)), Addr(3));
        MHANDLE h = Router_GetMessage(NET_CLASS_SERVER);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Router_GetMessageLength(h), cut);
        EXPECT_GE(Memory_GetHandleSize(h), 32u);
        Router_FreeMessage(h);
        Queue(Packet('G', Bytes(whole.begin(), whole.begin() + cut)), Addr(3));
        Server_ProcessRequests();
        EXPECT_EQ(Shown("Text 700"), before + 1) << cut;
    }
}

TEST_F(ServerTest, AMessageForAnUnknownObjectAsksItsSenderOnceWithinTwoSeconds)
{
    Host({3});
    ts.SetTime(10000);
    const NetId target = NetId_Make(0, 3, 7);
    for (int i = 0; i < 2; i++)
        Arrive(NetMsg_MakeDbmActorSetPos(1, 2, 3, 0), NetId_Make(0, 3, 7), target);
    Dbm_ProcessRequests();
    EXPECT_EQ(Count(SentTypes(), NETMSG_OBJECT_REQUEST), 1);
    ts.SetTime(12001);
    Arrive(NetMsg_MakeDbmActorSetPos(1, 2, 3, 0), NetId_Make(0, 3, 7), target);
    Dbm_ProcessRequests();
    EXPECT_EQ(Count(SentTypes(), NETMSG_OBJECT_REQUEST), 1);
    // An ObjectRequest for an unknown object never asks back.
    ts.SetTime(20000);
    Arrive(NetMsg_MakeDbmGeneric(NETMSG_OBJECT_REQUEST), NetId_Make(0, 3, 0), NetId_Make(0, 3, 9));
    Dbm_ProcessRequests();
    EXPECT_EQ(Count(SentTypes(), NETMSG_OBJECT_REQUEST), 0);
}

TEST_F(ServerTest, AFragDeltaChangesTheScoreOrder)
{
    Host({3, 4});
    GameClass = 6;
    Player(3);
    Player(4);
    Player(1);
    snprintf(Router_GetClient(1)->name, ROUTER_NAME_BYTES, "Host");
    Dbm_SortScores();
    uint8_t order[8];
    ASSERT_EQ(Dbm_GetScoreOrder(order, 8), 3u);
    EXPECT_EQ(order[0], 1); // equal frags: by name, "Host" < "Joiner3" < "Joiner4"
    Arrive(NetMsg_MakeDbmFragDelta(4, 0xFFFFFFFFu, 2), NetId_Make(0, 4, 0), 0);
    Arrive(NetMsg_MakeDbmFragDelta(3, 0xFFFFFFFFu, 1), NetId_Make(0, 3, 0), 0);
    Dbm_ProcessRequests();
    ASSERT_EQ(Dbm_GetScoreOrder(order, 8), 3u);
    EXPECT_EQ(order[0], 4);
    EXPECT_EQ(order[1], 3);
    EXPECT_EQ(order[2], 1);
    EXPECT_EQ(Dbm_GetScore(4)->frags, 2);
    EXPECT_GE(Count(SentTypes(), NETMSG_POST_FRAG_UPDATE), 2);
}

TEST_F(ServerTest, AFragLimitEndsTheLevelOnce)
{
    Host({3});
    GameClass = 5;
    Dbm_SetLimits(10, 0);
    Player(3)->logicClass = 1;
    Dbm_PostFragDelta(3, 10); // posted to the host's own queue
    Dbm_ProcessRequests();
    EXPECT_EQ(Dbm_GetTeamScore(1), 10);
    EXPECT_TRUE(Dbm_HasLevelEnded());
    std::vector<uint32_t> types = SentTypes();
    EXPECT_EQ(Count(types, NETMSG_END_LEVEL), 1);
    Dbm_PostFragUpdate();
    types = SentTypes();
    EXPECT_EQ(Count(types, NETMSG_END_LEVEL), 0);
    EXPECT_EQ(Count(types, NETMSG_POST_FRAG_UPDATE), 1);
}

TEST_F(ServerTest, RankingInTagGivesTheShortestHoldFirst)
{
    Host({3, 4});
    GameClass = 2;
    Player(3);
    Player(4);
    Dbm_GetScore(3)->hold = 40;
    Dbm_GetScore(4)->hold = 12;
    Dbm_GetScore(4)->frags = -3;
    dbm_BuildScoreTable();
    char name[ROUTER_NAME_BYTES];
    int32_t frags = 0, hold = 0;
    ASSERT_EQ(Dbm_GetRankedScore(1, name, nullptr, nullptr, &frags, &hold), 1);
    EXPECT_STREQ(name, "Joiner4");
    EXPECT_EQ(frags, -3);
    ASSERT_EQ(Dbm_GetRankedScore(2, name, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(name, "Joiner3");
    EXPECT_EQ(Dbm_GetRankedScore(3, name, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(ServerTest, CommentsFillOnlyTextConversions)
{
    ASSERT_EQ(Info_AddTableLine("801 0: \"%s killed %s\""), INFO_LINE_KEPT);
    // The table keeps no text whose conversions its message cannot take...
    EXPECT_EQ(Info_AddTableLine("802 0: \"%d%n%s%s%s%s%s%s\""), INFO_LINE_CONVERSION);
    char out[100];
    Dbm_ExpandComment("$$801$$Ann$$Bo", out, sizeof(out));
    EXPECT_STREQ(out, "Ann killed Bo");
    Dbm_ExpandComment("$$802$$a$$b$$c$$d$$e$$f", out, sizeof(out));
    EXPECT_STREQ(out, ""); // a number without a text shows nothing
    // ...and the fill itself is never a format: other conversions stay as written.
    const char* const fields[5] = {"a", "b", "c", "d", "e"};
    Dbm_FillFields("%d%n%s%s%s%s%s%s", fields, out, sizeof(out));
    EXPECT_STREQ(out, "%d%nabcde%s");
    Dbm_ExpandComment("plain %s %n", out, sizeof(out));
    EXPECT_STREQ(out, "plain %s %n");
}

// The host's configuration word carries the set-up's switches and the cheat bits; a receiver
// takes the switches and cheat bit 0x200 only.
TEST_F(ServerTest, TheConfigurationCarriesTheSwitchesAndTheCheatBits)
{
    Host({3});
    const struct
    {
        uint32_t switches, cheats, word, appliedCheats;
    } cases[] = {
        {0x00, 0x000, 0x00000, 0x000}, {0x55, 0x000, 0x00055, 0x000},
        {0xFF, 0x007, 0x003FF, 0x000}, // only the seven switches travel
        {0x00, 0x0F0, 0x07800, 0x000}, {0x01, 0x200, 0x20001, 0x200},
        {0x00, 0xFFF, 0x27B80, 0x200}, // bits 0x8, 0x100 and above 0x200 stay at home
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.word);
        IFace_SetGameSwitches(c.switches);
        PlayerOptionFlags = c.cheats;
        Dbm_PostGameConfiguration();
        std::vector<Bytes> messages;
        SentTypes(&messages);
        Bytes sent;
        for (const Bytes& m : messages)
            if ((Bytes_GetU32(m.data() + 12) & 0xFFFF) == NETMSG_SET_GAME_CONFIGURATION) sent = m;
        ASSERT_FALSE(sent.empty());
        uint32_t word = 0;
        ASSERT_EQ(NetMsg_BreakSetGameConfig(sent.data(), uint32_t(sent.size()), &word), 0);
        EXPECT_EQ(word, c.word);
        // As a joiner receives it from the host.
        IFace_SetGameSwitches(0);
        PlayerOptionFlags = 0x1;
        Arrive(NetMsg_MakeSetConfiguration(word), NetId_Make(0, 1, 0), 0);
        Dbm_ProcessRequests();
        EXPECT_EQ(IFace_GetGameSwitches(), c.word & 0x7Fu);
        EXPECT_EQ(PlayerOptionFlags, 0x1u | c.appliedCheats);
    }
}

TEST_F(ServerTest, HostileMessagesChangeNothing)
{
    Host({3});
    GameType = 4; // this machine plays as a joined client of host 1
    Player(3);
    const NetId peer = NetId_Make(0, 3, 0);
    NetActorCreate snapshot{};
    snapshot.nid = NetId_Make(0, 3, 5);
    snapshot.logicClass = LOGIC_PLAYER;
    snapshot.flags = ACTOR_LOGIC_ON;
    uint16_t pairs[1][2] = {{50, 0}};
    uint16_t teamsIn[2] = {9, 9};
    NetCritical critical{};
    critical.gameClass = 1;
    critical.holder[0] = 3;
    struct Case
    {
        const char* what;
        uint8_t* message;
        NetId source;
    } cases[] = {
        {"remote cheat", NetMsg_MakeDbmCheat("god"), peer},
        {"frag delta for client 300", NetMsg_MakeDbmFragDelta(300, 0xFFFFFFFFu, 5), peer},
        {"frag delta for team 9", NetMsg_MakeDbmFragDelta(3, 9, 5), peer},
        {"frag table from a peer", NetMsg_MakeDbmFragUpdate(2, teamsIn, 1, pairs), peer},
        {"team state from a peer", Msg_ServerCritical(&critical), peer},
        {"configuration from a peer", NetMsg_MakeSetConfiguration(0xFFFF), peer},
        {"a recipe outside the data", nullptr, NetId_Make(0, 1, 0)},
        {"any logic by name",
         NetMsg_MakeDbmActorCreateNew(&snapshot, "x.wax", "Player_InputFunc", ""), peer},
        {"a wall beyond the level", NetMsg_MakeDbmWallSetNID(900, 3), NetId_Make(0, 3, 9)},
    };
    NetGameInfo info{};
    snprintf(info.name, sizeof(info.name), "..\\evil.rcp");
    cases[6].message = NetMsg_MakeDbmSetGameInfo(&info);
    // A configuration applied would set the switches and the cheat bit it carries.
    IFace_SetGameSwitches(0);
    PlayerOptionFlags = 0;
    for (const Case& c : cases)
    {
        Arrive(c.message, c.source, 0);
        Dbm_ProcessRequests();
        EXPECT_EQ(Dbm_GetScore(3)->frags, 0) << c.what;
        EXPECT_EQ(Dbm_GetTeamScore(1), 0) << c.what;
        EXPECT_EQ(Dbm_GetScore(0)->frags, 0) << c.what;
        EXPECT_EQ(Dbm_GetCriticalCopy()->words[SERVER_RED_HOLDER], 0u) << c.what;
        EXPECT_EQ(IFace_GetGameSwitches(), 0u) << c.what;
        EXPECT_EQ(PlayerOptionFlags, 0u) << c.what;
        EXPECT_TRUE(began.empty()) << c.what;
        EXPECT_EQ(Dbm_GetObjectByNID(snapshot.nid), nullptr) << c.what;
    }
    EXPECT_NE(ts.Log(LogChannel::Warning).find("remote cheat refused"), std::string::npos);
    // A peer scores only for itself: its delta for the host changes nothing.
    Arrive(NetMsg_MakeDbmFragDelta(1, 0xFFFFFFFFu, -50), peer, 0);
    Dbm_ProcessRequests();
    EXPECT_EQ(Dbm_GetScore(1)->frags, 0);
    Arrive(NetMsg_MakeDbmFragDelta(3, 0xFFFFFFFFu, 2), peer, 0);
    Dbm_ProcessRequests();
    EXPECT_EQ(Dbm_GetScore(3)->frags, 2);
}
} // namespace

namespace
{
TEST_F(ServerTest, TheNetworkUsageDumpListsEveryBoundObjectWithItsKind)
{
    Host({3});
    Actor* a = Player(1);
    a->id = Actor_IdentityOf(a);
    a->logicClass = LOGIC_PLAYER | LOGIC_IS_IT;
    a->x = 2.5f;
    Dbm_SetObjectPtr(NetId_Make(0, 1, 5), a);
    const std::string path = testing::TempDir() + "dunet.dmp";
    SysFile f = ts->FileOpen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    Dbm_DumpNetworkUsage(f, "demo.lvt", "Arena", "Tester");
    ts->FileClose(f);
    FILE* in = fopen(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    std::string text;
    char line[256];
    while (fgets(line, sizeof(line), in)) text += line;
    fclose(in);
    for (const char* want :
         {"Dustrel Network Usage Dump:\n", "Level:demo.lvt\n", "Game Name: Arena\n",
          "Server Client Id: 1\n", "Client Number: 1 - SERVER CLIENTName: ", "\t5)\t",
          "\t\tAt X: 2.500000\tY: 0.000000\tZ: 0.000000\n", "\t\tActor Rep: None\n",
          "\t\tPLAYER IS_IT \n"})
        EXPECT_NE(text.find(want), std::string::npos) << want;
    Dbm_SetObjectPtr(NetId_Make(0, 1, 5), nullptr);
}
} // namespace

namespace
{
TEST_F(ServerTest, OnlyTheOwnerOrTheHostMovesOrDeletesAnActor)
{
    Host({3, 4});
    ASSERT_TRUE(Dbm_HasTable(3)); // the router made the table
    Actor* a = Player(3);
    a->id = Actor_IdentityOf(a);
    a->nid = NetId_Make(0, 3, 6);
    a->x = 1;
    Dbm_SetObjectPtr(a->nid, a);
    Arrive(NetMsg_MakeDbmActorSetPos(50, 0, 0, 1), NetId_Make(0, 4, 0), a->nid);
    Arrive(NetMsg_MakeDbmGeneric(NETMSG_ACTOR_DELETE), NetId_Make(0, 4, 0), a->nid);
    Dbm_ProcessRequests();
    EXPECT_EQ(a->x, 1.0f); // client 4 may not move or delete client 3's actor
    EXPECT_EQ(Dbm_GetObjectByNID(a->nid), a);
    Dbm_SetObjectPtr(a->nid, nullptr);
}
} // namespace

// ---- the world database's network side with a world: one square room ----------------------

#include "cmm/src/cmm.h"
#include "cmm/src/cmmeng.h"
#include "cmm/src/symbol.h"
#include "db/src/db.h"
#include "db/src/wall.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "util/src/res.h"

namespace
{
struct LogicCall
{
    Actor* actor;
    std::vector<CmmWord> words; // from the second on
};
std::vector<LogicCall> logic_calls;
bool logic_grants = false;

CmmWord TestLogic(int argc, CmmWord* argv)
{
    logic_calls.push_back({reinterpret_cast<Actor*>(argv[0]), {argv + 1, argv + argc}});
    if (logic_grants && argc >= 3 && argv[1] == 132) Dbm_GrantLogicPermission(argc, argv);
    return 0;
}

class ServerWorldTest : public ServerTest
{
  public:
    static ServerWorldTest* world;
    Sector room{};
    SectorVertex corners[4] = {{0, 0}, {0, 40}, {40, 40}, {40, 0}};
    SectorVertex view[4]{};
    Wall walls[4]{};
    std::vector<float> spawned;

    void SetUp() override
    {
        ServerTest::SetUp();
        world = this;
        // The world database starts the id tables itself.
        Dbm_SysShutdown();
        Dbm_SysTerminate();
        Math_InitTables();
        ASSERT_TRUE(StartModules(
            ts, {TEST_MODULE(Symbol), TEST_MODULE(Cmm), TEST_MODULE(Slope), TEST_MODULE(DB)}));
        // Resources without an archive: every costume is missing.
        ModuleDesc desc{};
        ASSERT_EQ(Res_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Res_SysStartup(), 0);
        Res_InstallFileServices(ts);
        Sector_Init(&room);
        room.index = 0;
        room.levelId = 0x100;
        room.ceilingY = 20;
        room.paVertices = corners;
        room.paViewVertices = view;
        room.numVertices = 4;
        room.paWalls = walls;
        room.numWalls = 4;
        for (int w = 0; w < 4; ++w)
        {
            Wall_Init(&walls[w]);
            walls[w].index = w;
            walls[w].pSector = &room;
            walls[w].pV1 = &corners[w];
            walls[w].pV2 = &corners[(w + 1) % 4];
            walls[w].length = 40;
        }
        room.maxX = room.maxZ = 40;
        static DbLevelLink level{};
        level.sectors = [](int32_t* count) -> Sector*
        {
            *count = 1;
            return &world->room;
        };
        DB_SetLevelLink(&level);
        ASSERT_EQ(DB_SysOpen(), 0);
        ASSERT_EQ(Actor_SysOpen(), 0);
        ASSERT_EQ(CmmEng_AddFunc("TestLogic", TestLogic, 0), 0);
        logic_calls.clear();
        logic_grants = false;
        // The texts the world's announcements show: each says which message it was.
        for (int id : {5122, 5129, 5130, 809, 811, 813})
        {
            const std::string line = std::to_string(id) + " 0: \"Text " + std::to_string(id) + "\"";
            ASSERT_EQ(Info_AddTableLine(line.c_str()), INFO_LINE_KEPT) << line;
        }
        for (const char* line : {"810 0: \"%s Text 810\"", "812 0: \"%s Text 812\""})
            ASSERT_EQ(Info_AddTableLine(line), INFO_LINE_KEPT) << line;
        DbmNetLinks* l = Dbm_GetNetLinks();
        l->SpawnPlayer = [](const NetStartPosition* p) { world->spawned.push_back(p->x); };
    }
    void TearDown() override
    {
        Actor_SysClose();
        Sector_Free(&room);
        DB_SysClose();
        DB_SetLevelLink(nullptr);
        DB_SysShutdown();
        DB_SysTerminate();
        Res_SysShutdown();
        ServerTest::TearDown();
        world = nullptr;
    }

    NetActorCreate Snapshot(uint32_t client, uint32_t number, uint32_t logicClass)
    {
        NetActorCreate s{};
        s.nid = NetId_Make(0, client, number);
        s.flags = ACTOR_LOGIC_ON | ACTOR_VISIBLE;
        s.position[0] = 10;
        s.position[2] = 10;
        s.logicClass = logicClass;
        s.height = 8;
        s.radius = -2;
        s.angles[1] = 1024;
        s.representation = 2;
        return s;
    }
    void Create(const NetActorCreate& s, const char* costume, const char* logic, const char* item)
    {
        Arrive(NetMsg_MakeDbmActorCreateNew(&s, costume, logic, item), s.nid, 0);
        Dbm_ProcessRequests();
    }
    Actor* Local(uint32_t number, const char* logic = "TestLogic")
    {
        Actor* a = Actor_NewWithNID(NetId_Make(0, 1, number));
        Actor_SetPosition(a, 20, 0, 20, &room);
        if (logic) Actor_SetLogic(a, logic, 0);
        return a;
    }
    int Players(uint32_t client)
    {
        int n = 0;
        for (Actor* a = Actor_FirstPlayer(); a; a = Actor_NextPlayer())
            n += Dbm_ClientOf(a->nid) == client;
        return n;
    }
};
ServerWorldTest* ServerWorldTest::world = nullptr;

// A peer's player arrives with the network logic and takes its place in the router's table; a
// second one of the same client replaces it; projectiles and items are made as their kinds are.
TEST_F(ServerWorldTest, RemoteActorsAreCreatedByKindAndAClientKeepsOnePlayer)
{
    Host({3, 4});
    ASSERT_TRUE(Dbm_HasTable(4)); // the router made the table
    Create(Snapshot(4, 7, LOGIC_PLAYER), "bgy.nwx", "DRECK_PEX", "");
    auto* first = static_cast<Actor*>(Dbm_GetObjectByNID(NetId_Make(0, 4, 7)));
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->logicFunc, "DRECK_PEX");
    EXPECT_EQ(first->repKind, ACTOR_REP_SPRITE);
    EXPECT_EQ(first->radius, 2.0f);
    EXPECT_EQ(first->sector, &room);
    EXPECT_EQ(Router_GetClient(4)->playerActor, first);
    EXPECT_EQ(Router_GetClient(4)->hasPlayer, 1u);
    // No archive is open here: the costume is missing and the actor stays without one.
    EXPECT_EQ(first->repResource, 0u);
    EXPECT_NE(ts.Log(LogChannel::Error).find("dbm_CreateNewActor: unable to load <bgy.nwx>"),
              std::string::npos);

    Create(Snapshot(4, 8, LOGIC_PLAYER), "bgy.nwx", "DRECK_PEX", "");
    EXPECT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 4, 7)), nullptr);
    EXPECT_EQ(Players(4), 1);
    EXPECT_EQ(Router_GetClient(4)->playerActor, Dbm_GetObjectByNID(NetId_Make(0, 4, 8)));

    Create(Snapshot(4, 9, LOGIC_PROJECTILE), "bgy.nwx", "DRECK_PEX", "shot.3do");
    auto* shot = static_cast<Actor*>(Dbm_GetObjectByNID(NetId_Make(0, 4, 9)));
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->repKind, ACTOR_REP_3DO);
    EXPECT_EQ(Players(4), 1);

    // An item is made from its item file (ServerItemTest): here no archive holds the crate's.
    Create(Snapshot(4, 10, LOGIC_LOGIC), "crate.3do", "", "crate");
    EXPECT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 4, 10)), nullptr);

    // Ignored: a critical item, and a sector that is not in the level.
    NetActorCreate critical = Snapshot(4, 11, LOGIC_PLAYER);
    critical.flags |= ACTOR_CRITICAL_ITEM;
    Create(critical, "bgy.nwx", "DRECK_PEX", "");
    NetActorCreate outside = Snapshot(4, 12, LOGIC_PLAYER);
    outside.sector = 5;
    outside.position[0] = 500;
    Create(outside, "bgy.nwx", "DRECK_PEX", "");
    EXPECT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 4, 11)), nullptr);
    EXPECT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 4, 12)), nullptr);
    EXPECT_EQ(Players(4), 1);
}

// A joined peer creates only its own objects: its creation carrying another client's network
// id (a player that would replace theirs, or the host's own) is refused; the host speaks for
// everyone.
TEST_F(ServerWorldTest, APeerCreatesOnlyItsOwnActors)
{
    Host({3, 4});
    ASSERT_TRUE(Dbm_HasTable(3)); // the router made the table
    ASSERT_TRUE(Dbm_HasTable(4)); // the router made the table
    Create(Snapshot(4, 7, LOGIC_PLAYER), "bgy.nwx", "DRECK_PEX", "");
    auto* theirs = static_cast<Actor*>(Dbm_GetObjectByNID(NetId_Make(0, 4, 7)));
    ASSERT_NE(theirs, nullptr);
    Actor* mine = Local(5, nullptr);
    Router_GetClient(1)->playerActor = mine;
    const NetId peer3 = NetId_Make(0, 3, 0);
    struct Case
    {
        const char* what;
        NetActorCreate snapshot;
    } cases[] = {
        {"client 4's player", Snapshot(4, 8, LOGIC_PLAYER)},
        {"client 4's id again", Snapshot(4, 7, LOGIC_PLAYER)},
        {"the host's player", Snapshot(1, 5, LOGIC_PLAYER)},
        {"a projectile of client 4", Snapshot(4, 9, LOGIC_PROJECTILE)},
        {"an item of the host", Snapshot(1, 6, LOGIC_LOGIC)},
    };
    for (const Case& c : cases)
    {
        Arrive(NetMsg_MakeDbmActorCreateNew(&c.snapshot, "bgy.nwx", "DRECK_PEX", "crate"), peer3,
               0);
        Dbm_ProcessRequests();
        EXPECT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 4, 7)), theirs) << c.what;
        EXPECT_EQ(Router_GetClient(4)->playerActor, theirs) << c.what;
        EXPECT_EQ(Router_GetClient(1)->playerActor, mine) << c.what;
        EXPECT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 4, 8)), nullptr) << c.what;
        EXPECT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 4, 9)), nullptr) << c.what;
        EXPECT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 1, 6)), nullptr) << c.what;
        EXPECT_EQ(Players(4), 1) << c.what;
    }
    // Its own player is made, and the host's word about client 4 is taken.
    Arrive(NetMsg_MakeDbmActorCreateNew(&cases[0].snapshot, "bgy.nwx", "DRECK_PEX", ""),
           NetId_Make(0, 1, 0), 0);
    Dbm_ProcessRequests();
    EXPECT_NE(Dbm_GetObjectByNID(NetId_Make(0, 4, 8)), nullptr);
    NetActorCreate own = Snapshot(3, 2, LOGIC_PLAYER);
    Arrive(NetMsg_MakeDbmActorCreateNew(&own, "bgy.nwx", "DRECK_PEX", ""), peer3, 0);
    Dbm_ProcessRequests();
    EXPECT_NE(Dbm_GetObjectByNID(NetId_Make(0, 3, 2)), nullptr);
}

// A client asks the host for leave to act; the host's logic hears message 132 whatever id the
// asker wrote (save and restore take functions), grants with 133 to the asker, and a grant
// reaches the asking actor's logic as 133.
TEST_F(ServerWorldTest, LogicPermissionAsksWith132AndGrantsWith133)
{
    Host({3});
    ASSERT_TRUE(Dbm_HasTable(3)); // the router made the table
    Actor* actor = Local(4);
    const CmmWord ask[] = {CmmEng_Word(actor), 77, 5};
    Dbm_AskLogicPermission(3, ask);
    logic_grants = true;
    Dbm_ProcessRequests();
    // The host's grant goes to client 1, the asker (this machine), and arrives in the same
    // pass; each message is followed by the network message.
    ASSERT_EQ(logic_calls.size(), 4u);
    EXPECT_EQ(logic_calls[0].actor, actor);
    EXPECT_EQ(logic_calls[0].words, (std::vector<CmmWord>{132, 1, 77, 5}));
    EXPECT_EQ(logic_calls[1].words[0], CmmWord(ACTOR_MSG_NETWORK));
    EXPECT_EQ(logic_calls[2].words, (std::vector<CmmWord>{133, 1, 77, 5}));
    EXPECT_EQ(logic_calls[3].words[0], CmmWord(ACTOR_MSG_NETWORK));
    logic_grants = false;

    // A peer's vectors: save (123) and restore (124) become the exchange's own ids (a vector
    // beyond 15 words is the reader's to refuse).
    struct Case
    {
        uint32_t type, id, count;
        std::vector<CmmWord> heard;
    } cases[] = {
        {NETMSG_ASK_FOR_LOGIC_PERMISSION, 123, 4, {132, 3, 9}},
        {NETMSG_GRANT_LOGIC_PERMISSION, 124, 4, {133, 3, 9}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        logic_calls.clear();
        std::vector<NetId> words(c.count, 9);
        words[0] = actor->nid;
        words[1] = c.id;
        words[2] = 3;
        uint8_t* m = c.type == NETMSG_ASK_FOR_LOGIC_PERMISSION
                         ? NetMsg_MakeDbmAskForLogicPermission(c.count, words.data())
                         : NetMsg_MakeDbmGrantLogicPermission(c.count, words.data());
        ASSERT_NE(m, nullptr);
        Arrive(m, NetId_Make(0, 3, 0), actor->nid);
        Dbm_ProcessRequests();
        ASSERT_FALSE(logic_calls.empty());
        std::vector<CmmWord> first(logic_calls[0].words.begin(), logic_calls[0].words.begin() + 3);
        EXPECT_EQ(first, c.heard);
    }
}
} // namespace

namespace
{
// This machine's object list names the numbers bound to its actors, between the two markers of
// a complete list; a peer's list makes this machine ask for what it lacks and drop what the
// peer no longer has.
TEST_F(ServerWorldTest, ObjectListsAreSentWholeAndMendTheReceiversView)
{
    Host({3});
    ASSERT_TRUE(Dbm_HasTable(3)); // the router made the table
    Local(4, nullptr);
    Local(9, nullptr);
    Dbm_PostObjectList();
    std::vector<Bytes> sent;
    const std::vector<uint32_t> types = SentTypes(&sent);
    ASSERT_EQ(Count(types, NETMSG_OBJECT_LIST), 1);
    for (const Bytes& m : sent)
    {
        if ((Bytes_GetU32(m.data() + 12) & 0xFFFF) != NETMSG_OBJECT_LIST) continue;
        uint16_t count = 0, numbers[8] = {};
        ASSERT_EQ(NetMsg_BreakDbmObjectList(m.data(), uint32_t(m.size()), &count, numbers, 8), 0);
        EXPECT_EQ(std::vector<uint16_t>(numbers, numbers + count),
                  (std::vector<uint16_t>{0xFFFF, 4, 9, 0xFFFF}));
        EXPECT_EQ(Bytes_GetU32(m.data() + 4), NetId_Make(0, 1, 0));
        EXPECT_EQ(Bytes_GetU32(m.data() + 8), (1u | 0x200) << 11);
    }

    // Client 3 has an actor here at 5 that its list leaves out, and lists 6 and 8 we lack.
    Actor* gone = Actor_NewWithNID(NetId_Make(0, 3, 5));
    Actor_SetPosition(gone, 5, 0, 5, &room);
    Actor* kept = Actor_NewWithNID(NetId_Make(0, 3, 6));
    Actor_SetPosition(kept, 6, 0, 6, &room);
    const uint16_t listed[] = {0xFFFF, 6, 8, 0xFFFF};
    Arrive(NetMsg_MakeDbmObjectList(4, listed), NetId_Make(0, 3, 0), 0);
    Dbm_ProcessRequests();
    EXPECT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 3, 5)), nullptr);
    EXPECT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 3, 6)), kept);
    sent.clear();
    EXPECT_EQ(Count(SentTypes(&sent), NETMSG_OBJECT_REQUEST), 1);
    for (const Bytes& m : sent)
    {
        if ((Bytes_GetU32(m.data() + 12) & 0xFFFF) != NETMSG_OBJECT_REQUEST) continue;
        EXPECT_EQ(Bytes_GetU32(m.data() + 8), NetId_Make(0, 3, 8));
    }
}

// The end of a level or game, the game to begin and the start position are the host's word: the
// same messages from another client change nothing.
TEST_F(ServerWorldTest, SessionMessagesAreTheHostsOnly)
{
    Host({3});
    GameType = 4;
    NetStartPosition start{};
    start.sectorId = 0x100;
    start.x = 12;
    NetStartPosition invalid{};
    NetGameInfo info{};
    snprintf(info.name, sizeof(info.name), "arena.rcp");
    struct Case
    {
        const char* what;
        uint8_t* (*make)(NetStartPosition*, NetStartPosition*, NetGameInfo*);
        int32_t state;     // the game state afterwards (from 1)
        const char* popup; // shown, or ""
        const char* began; // begun, or ""
        float spawned;     // placed at, or -1
    } cases[] = {
        {"end of level",
         [](NetStartPosition*, NetStartPosition*, NetGameInfo*)
         { return NetMsg_MakeDBMEndLevel("~5122"); },
         2, "Text 5122|&6063", "", -1},
        {"end of game",
         [](NetStartPosition*, NetStartPosition*, NetGameInfo*)
         { return NetMsg_MakeDbmGeneric(NETMSG_END_GAME); },
         8, "", "", -1},
        {"start here",
         [](NetStartPosition* s, NetStartPosition*, NetGameInfo*)
         { return NetMsg_MakeDbmStartHere(s); },
         1, "", "", 12},
        {"an invalid start",
         [](NetStartPosition*, NetStartPosition* s, NetGameInfo*)
         { return NetMsg_MakeDbmStartHere(s); },
         8, "", "", -1},
        {"the game to play",
         [](NetStartPosition*, NetStartPosition*, NetGameInfo* i)
         { return NetMsg_MakeDbmSetGameInfo(i); },
         1, "", "arena.rcp", -1},
    };
    for (const Case& c : cases)
        for (uint32_t from : {3u, 1u})
        {
            SCOPED_TRACE(std::string(c.what) + " from " + std::to_string(from));
            GameState = 1;
            const size_t shown = Popups().size();
            began.clear();
            spawned.clear();
            Arrive(c.make(&start, &invalid, &info), NetId_Make(0, from, 0), 0);
            Dbm_ProcessRequests();
            const bool host = from == 1;
            EXPECT_EQ(GameState, host ? c.state : 1);
            const std::vector<std::string> popups = Popups();
            EXPECT_EQ(popups.size() > shown ? popups[shown] : "", host ? c.popup : "");
            EXPECT_EQ(began.empty() ? "" : began[0], host ? c.began : "");
            EXPECT_EQ(spawned.empty() ? -1.0f : spawned[0], host ? c.spawned : -1.0f);
        }
    EXPECT_NE(ts.Log(LogChannel::Error)
                  .find("Dbm_ProcessRequests: Invalid start position returned from server!"),
              std::string::npos);
    EXPECT_TRUE(Router_IsSessionOver());
    // A game that cannot begin says so and is left.
    static bool left;
    left = false;
    Dbm_GetNetLinks()->BeginGame = [](const char*) { return 1; };
    Dbm_GetNetLinks()->EndGame = []() { left = true; };
    ts.ClearLog();
    Arrive(NetMsg_MakeDbmSetGameInfo(&info), NetId_Make(0, 1, 0), 0);
    Dbm_ProcessRequests();
    EXPECT_EQ(Popups(), (std::vector<std::string>{"&6110|&6111"}));
    EXPECT_TRUE(left);
}

// The host's team-game state tells each machine what changed for it: the flag it took, who is
// "it" and who holds the ball.
TEST_F(ServerWorldTest, TeamStateChangesAreAnnounced)
{
    Host({3});
    GameType = 4;
    snprintf(Router_GetClient(3)->name, sizeof(Router_GetClient(3)->name), "Joiner3");
    struct Case
    {
        int32_t gameClass;
        uint32_t holder, second;
        std::vector<std::string> said;
    } cases[] = {
        {1, 1, 0, {"Text 5129"}},        {1, 0, 1, {"Text 5130"}},        {1, 3, 0, {}},
        {2, 1, 0, {"Text 809"}},         {2, 3, 0, {"Joiner3 Text 810"}}, {3, 1, 0, {"Text 811"}},
        {3, 3, 0, {"Joiner3 Text 812"}},
    };
    // The lines shown since a marker line was posted.
    auto said = []()
    {
        std::vector<std::string> lines;
        const InfoLine* shown = Info_GetLines();
        for (int i = 0; i < INFO_LINES && shown[i].text[0]; ++i)
        {
            if (strcmp(shown[i].text, "--") == 0)
                lines.clear();
            else
                lines.emplace_back(shown[i].text);
        }
        return lines;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.gameClass) + " " + std::to_string(c.holder));
        GameClass = c.gameClass;
        // From nobody holding to the case's holders.
        *Dbm_GetCriticalCopy() = ServerCriticalState{};
        NetCritical critical{};
        critical.gameClass = uint32_t(c.gameClass);
        critical.holder[0] = c.holder;
        critical.holder[1] = c.second;
        Info_PostText("--", 0);
        Arrive(Msg_ServerCritical(&critical), NetId_Make(0, 1, 0), 0);
        Dbm_ProcessRequests();
        EXPECT_EQ(said(), c.said);
    }
    // The ball back to nobody.
    NetCritical none{};
    none.gameClass = 3;
    Info_PostText("--", 0);
    Arrive(Msg_ServerCritical(&none), NetId_Make(0, 1, 0), 0);
    Dbm_ProcessRequests();
    EXPECT_EQ(said(), (std::vector<std::string>{"Text 813"}));
}

// A client that leaves takes its actors with it; walls and sectors bound to its ids stay in the
// level, and another client's actors stay.
TEST_F(ServerWorldTest, RemovingAClientDeletesOnlyItsActors)
{
    Host({3, 4});
    ASSERT_TRUE(Dbm_HasTable(3)); // the router made the table
    ASSERT_TRUE(Dbm_HasTable(4)); // the router made the table
    Actor* mine = Actor_NewWithNID(NetId_Make(0, 3, 2));
    Actor_SetPosition(mine, 5, 0, 5, &room);
    Actor* other = Actor_NewWithNID(NetId_Make(0, 4, 2));
    Actor_SetPosition(other, 6, 0, 6, &room);
    Arrive(NetMsg_MakeDbmWallSetNID(0, 2), NetId_Make(0, 3, 7), 0);
    Arrive(NetMsg_MakeDbmSectorSetNID(0), NetId_Make(0, 3, 8), 0);
    Dbm_ProcessRequests();
    ASSERT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 3, 7)), &walls[2]);
    ASSERT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 3, 8)), &room);
    EXPECT_EQ(Dbm_RemoveClient(3), 0);
    EXPECT_FALSE(Dbm_HasTable(3));
    EXPECT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 4, 2)), other);
    int actors = 0;
    for (Actor* a = Actor_First(); a; a = a->worldNext) ++actors;
    EXPECT_EQ(actors, 1);
    EXPECT_EQ(walls[2].id, Wall_IdentityOf(&walls[2]));
    EXPECT_EQ(room.numWalls, 4);
}
} // namespace

#include "win/src/gameplay/player.h"
#include "win/src/shell/wiring.h"

namespace
{
std::vector<std::string> heard_events;
void HearEvent(void*, uint32_t type, uint32_t* words)
{
    heard_events.push_back(std::to_string(type) + " " + std::to_string(words[0]) +
                           (DB_GetEventForce() ? " forced" : ""));
}

// The shell's own links with the fixture's network links kept, the world database over the room.
void WireShellOverTheRouter()
{
    const ShellLinks shell = *Shell_GetLinks();
    const DbmNetLinks dbm = *Dbm_GetNetLinks();
    Main_WireLinks();
    Shell_GetLinks()->ModalService = shell.ModalService;
    Shell_GetLinks()->UpdateLoadScreen = shell.UpdateLoadScreen;
    *Dbm_GetNetLinks() = dbm;
    static DbLevelLink level{};
    level.sectors = [](int32_t* count) -> Sector*
    {
        *count = 1;
        return &ServerWorldTest::world->room;
    };
    DB_SetLevelLink(&level);
    heard_events.clear();
}

// World events through the shell's own connection of the world database to the router: this
// machine's events are delivered here at once and sent to the others; a repeated one goes only
// to the object's owner; a peer's events reach the object's logic, forced ones with the force
// flag set; a peer's SET_BITS marks the sector.
TEST_F(ServerWorldTest, WorldEventsTravelOverTheRouter)
{
    Host({3});
    ASSERT_TRUE(Dbm_HasTable(3)); // the router made the table
    WireShellOverTheRouter();
    ASSERT_NE(DB_AttachLogic(&room, nullptr, 1, HearEvent), nullptr);
    ASSERT_EQ(Dbm_ClientOf(room.nid), 1u);

    DB_PostEvent(&room, nullptr, 2006, 4, 0, 0);
    EXPECT_EQ(heard_events, (std::vector<std::string>{"2006 4"}));
    std::vector<Bytes> sent;
    EXPECT_EQ(Count(SentTypes(&sent), 2006), 1);
    for (const Bytes& m : sent)
    {
        if ((Bytes_GetU32(m.data() + 12) & 0xFFFF) != 2006) continue;
        EXPECT_EQ(Bytes_GetU32(m.data() + 8), room.nid);
    }

    // A peer's events for the room, plain and forced.
    heard_events.clear();
    Arrive(NetMsg_MakeDbmMessage(2007, 9, 0, 0), NetId_Make(0, 3, 0), room.nid);
    uint8_t* forced = NetMsg_MakeDbmMessage(2008, 5, 0, 0);
    Bytes_PutU32(forced + 12, 2008 | 0x8000);
    Arrive(forced, NetId_Make(0, 3, 0), room.nid);
    Arrive(NetMsg_MakeDbmMessage(2015, 1, 1, 0x10), NetId_Make(0, 3, 0), room.nid);
    // Ids outside the replicated events never reach the logic.
    Arrive(NetMsg_MakeDbmMessage(2019, 1, 0, 0), NetId_Make(0, 3, 0), room.nid);
    Arrive(NetMsg_MakeDbmMessage(123, 1, 0, 0), NetId_Make(0, 3, 0), room.nid);
    Dbm_ProcessRequests();
    EXPECT_EQ(heard_events, (std::vector<std::string>{"2007 9", "2008 5 forced"}));
    EXPECT_EQ(DB_GetEventForce(), 0);
    EXPECT_NE(room.flags & 0x10, 0u);
    EXPECT_NE(room.flags2 & 0x8, 0u);

    // The room now belongs to client 3: a repeated event goes there alone, not delivered here.
    Arrive(NetMsg_MakeDbmSectorSetNID(0), NetId_Make(0, 3, 12), 0);
    Dbm_ProcessRequests();
    ASSERT_EQ(room.nid, NetId_Make(0, 3, 12));
    heard_events.clear();
    SentTypes();
    DB_PostEvent(&room, nullptr, 2006, 6, 0, 0);
    DB_PostEvent(&room, nullptr, 2006, 6, 0, 0);
    EXPECT_EQ(heard_events, (std::vector<std::string>{"2006 6"}));
    const std::vector<uint32_t> types = SentTypes();
    EXPECT_EQ(Count(types, 2006), 1);
    EXPECT_EQ(Count(types, 2006 | 0x8000), 1);

    // A shattered wall is told to the others.
    DB_PostWallShatter(&walls[1]);
    const std::vector<uint32_t> shattered = SentTypes();
    EXPECT_EQ(Count(shattered, NETMSG_SHATTER_WALL), 1) << shattered.size();
    DB_SetNetLink(nullptr);
}
} // namespace

namespace
{
// Hold times count whole seconds across the clock's wrap, and a step within a second adds
// nothing.
TEST_F(ServerWorldTest, HoldTimesCountAcrossTheClocksWrap)
{
    Host({3});
    GameType = 4;
    GameClass = 2;
    ASSERT_TRUE(Dbm_HasTable(3)); // the router made the table
    Actor* mine = Local(1, nullptr);
    Actor* theirs = Actor_NewWithNID(NetId_Make(0, 3, 1));
    Actor_SetPosition(theirs, 5, 0, 5, &room);
    Router_GetClient(1)->playerActor = mine;
    Router_GetClient(3)->playerActor = theirs;
    Dbm_GetCriticalCopy()->words[SERVER_IT] = 3;
    now = 0xFFFFF000u;
    Dbm_UpdateHoldTime(0);
    Dbm_ClearScore(3);
    now = 0x00000BB8u; // 7096 ms later
    Dbm_UpdateHoldTime(0);
    EXPECT_EQ(Dbm_GetScore(3)->hold, 7);
    now += 500;
    Dbm_UpdateHoldTime(0);
    EXPECT_EQ(Dbm_GetScore(3)->hold, 7);
    EXPECT_EQ(Dbm_GetScore(1)->hold, 0);
}

// A peer's messages naming what the level or the data folders do not hold change nothing.
TEST_F(ServerWorldTest, HostileNamesAndIndicesAreRefused)
{
    Host({3});
    GameType = 4;
    ASSERT_TRUE(Dbm_HasTable(3)); // the router made the table
    Actor* known = Actor_NewWithNID(NetId_Make(0, 3, 1));
    Actor_SetPosition(known, 5, 0, 5, &room);
    const NetActorCreate player = Snapshot(3, 2, LOGIC_PLAYER);
    const NetActorCreate item = Snapshot(3, 3, LOGIC_LOGIC);
    const float far[3] = {500, 0, 500};
    struct Case
    {
        const char* what;
        uint8_t* message;
        NetId origin;
    } cases[] = {
        {"a costume outside the data",
         NetMsg_MakeDbmActorCreateNew(&player, "..\\bgy.nwx", "DRECK_PEX", ""), 0},
        {"an item outside the data", NetMsg_MakeDbmActorCreateNew(&item, "c.3do", "", "../crate"),
         0},
        {"a corpse costume outside the data", NetMsg_MakeDbmCreateCorpse("/tmp/x.nwx", 0, 0, far),
         0},
        {"a move into no sector", NetMsg_MakeDbmActorSetPos(500, 0, 500, 900), known->nid},
        {"a wall beyond the sector's", NetMsg_MakeDbmWallSetNID(0, 9), 0},
        {"a sector beyond the level", NetMsg_MakeDbmSectorSetNID(5), 0},
        {"a shattered wall beyond the sector's", NetMsg_MakeDbmShatterWall(0, 9), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.message, nullptr);
        Arrive(c.message, NetId_Make(0, 3, 7), c.origin);
        Dbm_ProcessRequests();
        EXPECT_EQ(Dbm_GetObjectByNID(player.nid), nullptr);
        EXPECT_EQ(Dbm_GetObjectByNID(item.nid), nullptr);
        int actors = 0;
        for (Actor* a = Actor_First(); a; a = a->worldNext) ++actors;
        EXPECT_EQ(actors, 1); // the known one only: no corpse either
        EXPECT_EQ(known->x, 5.0f);
        EXPECT_EQ(known->sector, &room);
        EXPECT_EQ(Dbm_GetObjectByNID(NetId_Make(0, 3, 7)), nullptr);
        EXPECT_EQ(room.nid, 0u);
        for (const Wall& w : walls) EXPECT_EQ(w.nid, 0u);
    }
}
} // namespace

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixture_sound_probe.h"
#include "local_player.h"
#include "platform/src/platform_settings.h"
#include "util/src/dll.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/wav.h"
#include "win/src/gameplay/misc.h"

namespace
{
// The world with the Sound and Misc modules over the recording sound driver, and one sound
// file in a loose folder.
class ServerSoundTest : public ServerWorldTest
{
  public:
    static ServerSoundTest* sounds;
    std::filesystem::path dir;
    DllModule module = 0;
    SoundFixtureProbe* probe = nullptr;

    void SetUp() override
    {
        ServerWorldTest::SetUp();
        sounds = this;
        ts->tickRate = 1000.0f;
        dir = std::filesystem::path(::testing::TempDir()) /
              ("serversound_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::vector<uint8_t> wave(44);
        memcpy(&wave[0], "RIFF", 4);
        Bytes_PutU32(&wave[4], 40);
        memcpy(&wave[8], "WAVEfmt ", 8);
        Bytes_PutU32(&wave[16], 16);
        Bytes_PutU16(&wave[20], 1);
        Bytes_PutU16(&wave[22], 1);
        Bytes_PutU32(&wave[24], 11025);
        Bytes_PutU32(&wave[28], 11025);
        Bytes_PutU16(&wave[32], 1);
        Bytes_PutU16(&wave[34], 8);
        memcpy(&wave[36], "data", 4);
        Bytes_PutU32(&wave[40], 4);
        for (uint8_t x : {0x80, 0x90, 0x70, 0x80}) wave.push_back(x);
        std::ofstream(dir / "beep.wav", std::ios::binary)
            .write(reinterpret_cast<const char*>(wave.data()), std::streamsize(wave.size()));
        ASSERT_NE(res_FileOpen((dir.string() + "/").c_str()), nullptr);
        Res_RegisterType(FourCC_Code("WAVD"), misc_LoadWave);
        ModuleDesc desc{};
        ASSERT_EQ(Wav_SysInitialize(ts, &desc), 0);
        Platform_SetBaseValue("Drivers Directory", DUSTREL_SOUND_FIXTURE_DIR);
        ASSERT_EQ(Sound_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Sound_SysStartup(), 0);
        ASSERT_EQ(Sound_OpenDriver("zavdsnd.dll"), 0);
        module = DLL_Load(DUSTREL_SOUND_FIXTURE_DIR "/zavdsnd.dll");
        probe = reinterpret_cast<SoundFixtureProbeFunc>(DLL_GetProc(module, "SoundProbe"))();
        MiscLinks links{};
        *Misc_GetLinks() = links;
        // The sounds are heard by line of sight through the collision module.
        ASSERT_EQ(Collide_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Collide_SysStartup(), 0);
        ASSERT_EQ(Misc_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Misc_SysStartup(), 0);
        ASSERT_EQ(Misc_SysOpen(), 0);
        probe->logUsed = 0;
    }
    void TearDown() override
    {
        Misc_SysClose();
        Misc_SysShutdown();
        Misc_SysTerminate();
        Sound_SysShutdown();
        if (module) DLL_Free(module);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        ServerWorldTest::TearDown();
    }
    int Calls(const char* call) const
    {
        const std::string log(probe->log, probe->logUsed);
        int n = 0;
        for (size_t at = 0; (at = log.find(call, at)) != std::string::npos; ++at) ++n;
        return n;
    }
};
ServerSoundTest* ServerSoundTest::sounds = nullptr;

// A peer's sounds play here only for a local player in the game: at a point, at an actor, and
// stopped by name; a name outside the data is never looked up.
TEST_F(ServerSoundTest, PeersSoundsPlayOnlyForALocalPlayerInTheGame)
{
    Host({3});
    ASSERT_TRUE(Dbm_HasTable(3)); // the router made the table
    Actor* door = Actor_NewWithNID(NetId_Make(0, 3, 4));
    Actor_SetPosition(door, 8, 0, 8, &room);
    const float at[3] = {5, 0, 5};
    auto play = [&]()
    {
        Arrive(NetMsg_MakeSoundPlayPosition("beep.wav", 64, 127, 0, 0, at), NetId_Make(0, 3, 0), 0);
        Arrive(Msg_SoundPlayActor("beep.wav", 64, 127, 0), NetId_Make(0, 3, 0), door->nid);
        Dbm_ProcessRequests();
    };
    play();
    EXPECT_EQ(Calls("StartSound"), 0); // no local player
    Actor* mine = Local(1, nullptr);
    Actor_SetPosition(mine, 20, 0, 20, &room);
    Test_SetLocalActor(mine);
    mine->logicClass = LOGIC_PLAYER | LOGIC_IN_LOBBY;
    play();
    EXPECT_EQ(Calls("StartSound"), 0); // still in the lobby
    mine->logicClass = LOGIC_PLAYER;
    play();
    EXPECT_EQ(Calls("StartSound"), 2);
    Arrive(NetMsg_MakeSoundStop("beep.wav"), NetId_Make(0, 3, 0), 0);
    Dbm_ProcessRequests();
    EXPECT_GE(Calls("StopSound"), 1);
    Arrive(NetMsg_MakeSoundPlayPosition("..\\beep.wav", 64, 127, 0, 0, at), NetId_Make(0, 3, 0), 0);
    Dbm_ProcessRequests();
    EXPECT_EQ(Calls("StartSound"), 2);
    Test_SetLocalActor(nullptr);
}
} // namespace

namespace
{
// A client's use travels to the host through the shell's player connection and the host
// performs it with the client's player actor: the room hears the use; the same message from
// another client is refused.
TEST_F(ServerWorldTest, AClientsUseIsPerformedByTheHost)
{
    Host({3, 4});
    ASSERT_TRUE(Dbm_HasTable(3)); // the router made the table
    WireShellOverTheRouter();
    ASSERT_NE(DB_AttachLogic(&room, nullptr, 1, HearEvent), nullptr);
    Actor* theirs = Actor_NewWithNID(NetId_Make(0, 3, 2));
    theirs->logicClass = LOGIC_PLAYER;
    Actor_SetPosition(theirs, 20, 0, 20, &room);
    heard_events.clear(); // its entering the room

    // As client 3's machine posts it (here the host's queue is this machine's own).
    Player_GetLink()->postUseObject(theirs, 7, 5.0f);
    Dbm_ProcessRequests();
    EXPECT_EQ(heard_events, (std::vector<std::string>{"2006 16"}));

    heard_events.clear();
    const float five = 5.0f;
    uint32_t bits;
    memcpy(&bits, &five, 4);
    Arrive(NetMsg_MakeDbmActorUseObject(7, bits), NetId_Make(0, 4, 0), theirs->nid);
    const float huge = 1e30f;
    memcpy(&bits, &huge, 4);
    Arrive(NetMsg_MakeDbmActorUseObject(7, bits), theirs->nid, theirs->nid);
    Dbm_ProcessRequests();
    EXPECT_TRUE(heard_events.empty());
    DB_SetNetLink(nullptr);
}
} // namespace

namespace
{
// A logic reads a shot or a push by the message alone: whole ones reach it as the network
// message, ones a peer cut short do not (a received message is a block of 16-byte steps, so the
// cut ones end a step before the whole one would).
TEST_F(ServerWorldTest, AShotOrPushCutShortNeverReachesTheLogic)
{
    Host({3});
    ASSERT_TRUE(Dbm_HasTable(3)); // the router made the table
    Actor* actor = Local(4);
    NetShot shot{};
    struct Case
    {
        bool push;
        uint32_t cut; // bytes taken off the end
        size_t heard;
    } cases[] = {{true, 0, 1}, {true, 12, 0}, {false, 0, 1}, {false, 20, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.push) + " " + std::to_string(c.cut));
        logic_calls.clear();
        uint8_t* m = c.push ? NetMsg_MakeDbmAddVel(1.0f, 0.0f, 2.0f) : NetMsg_MakeDbmShot(&shot);
        ASSERT_NE(m, nullptr);
        NetMsgHeader h{};
        NetMsg_ReadHeader(m, &h);
        h.source = NetId_Make(0, 3, 0);
        h.origin = actor->nid;
        h.destination = actor->nid;
        NetMsg_WriteHeader(m, h);
        const uint32_t length = NetMsg_GetLength(m) - c.cut;
        ASSERT_EQ(Router_AddMessageToQueues(m, static_cast<uint16_t>(length)), 0);
        Dbm_ProcessRequests();
        EXPECT_EQ(logic_calls.size(), c.heard);
    }
}
} // namespace

namespace
{
// A hit result goes to the shooter's object as a header-only message that names it as the
// origin and the object hit as the source.
TEST_F(ServerTest, AnObjectMessageGoesToItsObjectWithItsOriginAndSource)
{
    Host({3});
    const NetId shooter = NetId_Make(0, 3, 7);
    const NetId victim = NetId_Make(0, 1, 5);
    Dbm_PostObjectMessage(shooter, victim, 2020);
    std::vector<Bytes> messages;
    const std::vector<uint32_t> types = SentTypes(&messages);
    ASSERT_EQ(Count(types, 2020), 1);
    for (const Bytes& m : messages)
    {
        if ((Bytes_GetU32(m.data() + 12) & 0xFFFF) != 2020) continue;
        NetMsgHeader h{};
        NetMsg_ReadHeader(m.data(), &h);
        EXPECT_EQ(h.origin, shooter);
        EXPECT_EQ(h.source, victim);
        EXPECT_EQ(m.size(), NETMSG_HEADER_BYTES); // the header alone
    }
}
} // namespace

#include "host/host_clock.h"
#include "platform/src/platform_timer.h"
#include "util/src/task.h"
#include "win/src/multiplayer/heartbeat.h"

namespace
{
// The report is made of the host's game settings (its name from the game's settings message,
// its start time from the first start asked for, its player limit) and the shell's options
// (the password's presence and the master servers' list).
TEST_F(ServerTest, TheHostReportsItsGameWithHeartbeatsOfOneHundredEightyFourBytes)
{
    ModuleDesc desc{};
    ASSERT_EQ(Task_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(Task_SysStartup(), 0);
    static char kServers[] = "127.0.0.1:9999";
    HeartBeatAddress = kServers;
    HeartBeatAddressLength = sizeof(kServers);
    snprintf(ServerPassword, sizeof ServerPassword, "secret");
    Server_SetMaxPlayers(8);
    GameClass = 2;
    snprintf(LocationText, sizeof LocationText, "Lab");
    Host({3});
    NetGameInfo info{};
    snprintf(info.name, sizeof info.name, "Arena");
    const NetId local = NetId_Make(NET_CLASS_SERVER, 1, 0);
    Arrive(NetMsg_MakeServerSetGameInfo(&info), local, local, NET_DEST_HOST_SERVER);
    now = 400;
    Arrive(NetMsg_MakeServerRequestStartPosition(0), local, local, NET_DEST_HOST_SERVER);
    Server_ProcessRequests();
    ASSERT_STREQ(Server_GetGameName(), "Arena");
    ASSERT_EQ(Server_GetGameStartTime(), 400u);
    ts.SetTime(Host_GetTime() + 1000 - Platform_GetTime()); // the platform clock at 1000
    ASSERT_EQ(Platform_GetTime(), 1000u);
    probe->keepHeart = 1;
    GameType = 4; // a joined client never reports
    Server_SetHeartBeat(1);
    EXPECT_EQ(strstr(probe->calls, "SendHeartBeat"), nullptr);
    GameType = 5;
    Server_SetHeartBeat(1);
    EXPECT_NE(strstr(probe->calls, "SendHeartBeat 7,184,127.0.0.1:9999"), nullptr) << probe->calls;
    EXPECT_EQ(probe->heartLength, 184u);
    EXPECT_EQ(probe->heartValue, sizeof(kServers)); // the list with its NUL
    EXPECT_EQ(Bytes_GetU16(probe->heart), 184u);
    EXPECT_EQ(probe->heart[2], 0);
    EXPECT_EQ(Bytes_GetU32(probe->heart + 8), 600u); // ms since the game started
    EXPECT_STREQ(reinterpret_cast<const char*>(probe->heart + 12), "Tag");
    EXPECT_STREQ(reinterpret_cast<const char*>(probe->heart + 44), "Arena");
    EXPECT_STREQ(reinterpret_cast<const char*>(probe->heart + 76), "Tester");
    EXPECT_EQ(probe->heart[140], 2); // clients in the session
    EXPECT_EQ(probe->heart[141], 8);
    EXPECT_EQ(Bytes_GetU32(probe->heart + 144), 1u); // a password is asked for
    std::vector<int> statuses;
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(server_HeartBeatTask(0), 15000u);
        statuses.push_back(probe->heart[2]);
    }
    EXPECT_EQ(statuses, (std::vector<int>{1, 1, 1, 2, 1, 1, 1, 2}));
    Server_SetHeartBeat(0);
    EXPECT_EQ(probe->heart[2], 99);
    // Without a password and a list the report says so and goes to no master server.
    ServerPassword[0] = 0;
    HeartBeatAddress = nullptr;
    HeartBeatAddressLength = 0;
    server_SendHeartBeat(1);
    EXPECT_EQ(probe->heartValue, 0u);
    EXPECT_EQ(Bytes_GetU32(probe->heart + 144), 0u);
    Task_SysShutdown();
}
// The local player's actor goes to a peer that asks for it in the costume of the character the
// shell's record says it plays.
TEST_F(ServerWorldTest, TheLocalPlayersActorIsAnnouncedInItsCharactersCostume)
{
    Host({3});
    Actor* mine = Local(1, nullptr);
    Actor_AddPlayer(mine);
    Test_SetLocalActor(mine);
    snprintf(Test_LocalRecord().costumeName, sizeof(Test_LocalRecord().costumeName), "%s",
             "bgy.nwx");
    Arrive(NetMsg_MakeDbmGeneric(NETMSG_OBJECT_REQUEST), NetId_Make(NET_CLASS_OBJECT, 3, 0),
           mine->nid);
    Dbm_ProcessRequests();
    std::vector<Bytes> messages;
    SentTypes(&messages);
    std::vector<std::string> costumes;
    for (const Bytes& m : messages)
    {
        NetActorCreate a{};
        char costume[64] = {}, logic[64] = {}, item[64] = {};
        if (NetMsg_GetType(m.data()) == NETMSG_ACTOR_CREATE_NEW &&
            NetMsg_BreakDbmActorCreateNew(m.data(), uint32_t(m.size()), &a, costume, logic, item,
                                          sizeof(costume)) == 0 &&
            a.nid == mine->nid)
            costumes.push_back(costume);
    }
    EXPECT_EQ(costumes, std::vector<std::string>{"bgy.nwx"});
    Test_SetLocalActor(nullptr);
}

// The network scheduler over the host's own modules: one task per third of a second, in order,
// each seen by the message it sends; the local player's dead reckoning first whenever it is due.
TEST_F(ServerWorldTest, TheSchedulerSendsOneTaskPerThirdOfASecondInOrder)
{
    Host({3});
    // Each message sent, with the time of the pass that sent it.
    auto run = [&](uint32_t from, uint32_t to)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t t = from; t < to; t += 10)
        {
            now = t;
            NetMsg_SysProcess();
            for (uint32_t type : SentTypes()) out.emplace_back(t - from, type);
        }
        now = to;
        return out;
    };
    using P = std::vector<std::pair<uint32_t, uint32_t>>;
    GameType = 1; // not a network game: nothing
    NetMsg_SysOpen();
    EXPECT_EQ(run(10000, 12000), P{});
    // The host right after a level starts: the announcement, then the host's tasks; the
    // architecture's turn sends nothing while no wall or sector has changed.
    GameType = 5;
    NetMsg_SysOpen();
    EXPECT_EQ(run(20000, 22200), (P{{0, NETMSG_SET_CLIENT_ADDRESS},
                                    {340, NETMSG_SERVER_CRITICAL},
                                    {680, NETMSG_OBJECT_LIST},
                                    {1360, NETMSG_POST_FRAG_UPDATE},
                                    {1700, NETMSG_SET_GAME_CONFIGURATION}}));
    // The local player's dead reckoning comes first, and again once a second.
    ModuleDesc desc{};
    ASSERT_EQ(DeadReck_SysInitialize(ts, &desc), 0);
    ASSERT_EQ(DeadReck_SysStartup(), 0);
    Test_SetLocalActor(Local(1));
    NetMsg_SysOpen();
    const P mixed = run(30000, 31400);
    ASSERT_GE(mixed.size(), 3u);
    EXPECT_EQ(mixed[0], (std::pair<uint32_t, uint32_t>{0, NETMSG_POST_NEW_LINEAR_DEAD_RECK_INFO}));
    EXPECT_EQ(mixed[1].second, uint32_t(NETMSG_SET_CLIENT_ADDRESS));
    int reckoned = 0;
    for (const auto& [at, type] : mixed) reckoned += type == NETMSG_POST_NEW_LINEAR_DEAD_RECK_INFO;
    EXPECT_EQ(reckoned, 2);
    // A world not loaded holds the host's tasks back; a joiner never runs them.
    Test_SetLocalActor(nullptr);
    GameFlags &= ~GAME_WORLD_LOADED;
    NetMsg_SysOpen();
    EXPECT_EQ(run(40000, 42000), (P{{0, NETMSG_SET_CLIENT_ADDRESS}}));
    GameFlags |= GAME_WORLD_LOADED;
    GameType = 4;
    NetMsg_SysOpen();
    EXPECT_EQ(run(50000, 52000), (P{{0, NETMSG_SET_CLIENT_ADDRESS}}));
}

// A joiner's world under the team-game state: the player list's classes, the local player's
// carried flag (the inventory's own item) and the field's item actors made from the demo data.
class ServerCriticalTest : public ServerItemTest
{
  public:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ServerItemTest::SetUp());
        ModuleDesc d{};
        ASSERT_EQ(Player_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Player_SysStartup(), 0);
        ASSERT_EQ(Inv_SysInitialize(ts, &d), 0);
        ASSERT_EQ(Inv_SysStartup(), 0);
    }
    void TearDown() override
    {
        Player_DropAllItems(&Test_LocalRecord(), 0);
        Test_SetLocalActor(nullptr);
        Inv_SysShutdown();
        Inv_SysTerminate();
        Player_SysShutdown();
        Player_SysTerminate();
        ServerItemTest::TearDown();
    }
    Actor* Joined(uint32_t client, uint32_t logicClass)
    {
        Actor* a = Actor_NewWithNID(NetId_Make(0, client, 1));
        Actor_SetPosition(a, 1, 0, 1, &sectors[0]);
        Actor_AddPlayer(a);
        a->logicClass = logicClass;
        return a;
    }
    static std::string Item(uintptr_t word)
    {
        const Actor* a = reinterpret_cast<const Actor*>(word);
        if (!a) return "none";
        char name[64] = {};
        Res_GetName(a->repResource, name, sizeof(name));
        std::string n = name;
        for (char& c : n) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return n.substr(0, n.find('.')) + " " + std::to_string(a->nid) + " " +
               std::to_string(a->sector ? a->sector->index : -1) + " " + std::to_string(int(a->x));
    }
};

TEST_F(ServerCriticalTest, ServerCriticalMovesFlagsTeamsAndItems)
{
    GameType = 4;
    GameClass = 1;
    Actor* mine = Joined(1, 0x20000);
    Actor* third = Joined(3, 0);
    Actor* fourth = Joined(4, 0x10000);
    // The local client is the router's: 1 outside a session, so the local player is client 1's.
    Test_SetLocalActor(mine);
    PlayerRecord* me = &Test_LocalRecord();
    ASSERT_NE(Player_PickupItem(me, "ibflag", 0), 0);
    ServerCriticalState state{};
    // C.T.F.: the local client (1) holds the red flag, nobody the blue one.
    NetCritical c = SampleCritical(1);
    c.holder[0] = 1;
    c.holder[1] = 0;
    c.items[1].nid = 0;
    Bytes m = Built(Msg_ServerCritical(&c));
    ASSERT_EQ(NetMsg_ApplyServerCritical(m.data(), uint32_t(m.size()), &state), 0);
    EXPECT_EQ(mine->logicClass, 0x10000u);
    EXPECT_EQ(fourth->logicClass, 0u);
    EXPECT_NE(Player_FindItem(me, "irflag"), 0);
    EXPECT_EQ(Player_FindItem(me, "ibflag"), 0);
    EXPECT_EQ(state.words[2], 1u);
    EXPECT_EQ(Item(state.words[3]), "grflag 2048 0 0");
    EXPECT_EQ(Item(state.words[4]), "rfbase 2050 2 2");
    EXPECT_EQ(Item(state.words[7]), "bfbase 2051 3 3");
    EXPECT_EQ(state.words[6], 0u); // no blue flag on the field
    // Again: the known items move; one with NID 0 is deleted.
    const uintptr_t redFlag = state.words[3];
    c.items[0].x = 7;
    c.items[0].sector = 1;
    c.items[2].nid = 0;
    m = Built(Msg_ServerCritical(&c));
    ASSERT_EQ(NetMsg_ApplyServerCritical(m.data(), uint32_t(m.size()), &state), 0);
    EXPECT_EQ(state.words[3], redFlag);
    EXPECT_EQ(Item(state.words[3]), "grflag 2048 1 7");
    EXPECT_EQ(state.words[4], 0u);
    int bases = 0;
    for (Actor* a = Actor_First(); a; a = a->worldNext) bases += a->nid == 0x802;
    EXPECT_EQ(bases, 0);
    // Another client takes the red flag: the local player gives it up.
    c.holder[0] = 3;
    m = Built(Msg_ServerCritical(&c));
    ASSERT_EQ(NetMsg_ApplyServerCritical(m.data(), uint32_t(m.size()), &state), 0);
    EXPECT_EQ(Player_FindItem(me, "irflag"), 0);
    EXPECT_EQ(third->logicClass, 0x10000u);
    // Tag: the "it" client's actors are team 1 and "it", the others team 2.
    GameClass = 2;
    NetCritical tag = SampleCritical(2);
    tag.holder[0] = 3;
    m = Built(Msg_ServerCritical(&tag));
    ASSERT_EQ(NetMsg_ApplyServerCritical(m.data(), uint32_t(m.size()), &state), 0);
    EXPECT_EQ(third->logicClass & 0x10000Fu, 0x100000u | 1);
    EXPECT_EQ(mine->logicClass & 0xF, 2u);
    EXPECT_EQ(state.words[11], 3u);
    // A message too short for the class is refused and changes nothing.
    GameClass = 1;
    EXPECT_EQ(NetMsg_ApplyServerCritical(m.data(), uint32_t(m.size()), &state), 1);
    EXPECT_EQ(state.words[2], 3u);
}
} // namespace
