/*
 * Runs the host's side of a multiplayer game through a message queue. The public request functions
 * build a message, stamp it with this machine's server id and post it to the host's server queue,
 * even when this machine is the host. Server_ProcessRequests then empties the queue, tests each
 * sender against a rule table, hands the message to its handler and finally runs the upkeep of
 * carried items. Handlers and upkeep share server_state, whose words hold either item addresses or
 * client numbers, and Server_PostCritical broadcasts it after a change. Settings must be handled
 * before the level adds its starts, because new settings empty the start list.
 */
#include "win/src/multiplayer/server.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <initializer_list>
#include <cstring>

#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/dbm.h"
#include "db/src/sector.h"
#include "eng/src/math/emath.h"
#include "platform/src/platform_timer.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "util/src/shellstate.h"
#include "win/src/content/level.h"
#include "win/src/content/standins.h"
#include "win/src/frontend/info.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/misc_actor.h"
#include "win/src/multiplayer/dbmnet.h"
#include "win/src/multiplayer/router.h"

namespace
{
ModuleLife server_life = {"Server", "Server"};

NetGameInfo server_info{};
uint32_t server_active = 0;
// Slot 0 has two uses: a set request writes it without touching the count, and the first add
// request writes it too. Game types 1 to 3 read slot 0 whatever the count is.
NetStartPosition server_starts[SERVER_START_POSITIONS];
uint32_t server_startCount = 0;
// Index into server_starts, or -1 until the first start request of a class 1 or 4 game draws it.
// It then stays fixed, so a team's later start requests get the same place.
int32_t server_redIndex = -1;
int32_t server_blueIndex = -1;
uint32_t server_gameStart = 0;
uint32_t server_lastEnd = 0;
// Tells a real end time from the initial zero, so that the first end or win is never held back by
// the guard.
bool server_endStamped = false;
// Item words hold an actor address, 0 for none, or NETMSG_CREATING during creation; holder words
// and SERVER_IT hold a client number, 0 for nobody. Read them through server_Item and
// server_Holder, which keep the two kinds apart.
ServerCriticalState server_state{};
uint32_t server_lastNewIt = 0;
bool server_newItStamped = false;
uint32_t server_nextUpkeep = 0;
// Set when an upkeep round finds an item or its holder missing; a second such round in a row acts
// on it. Slot 1 serves only the blue flag, while slot 0 is shared by the red flag, the ball and
// the "it" player, one game class at a time.
bool server_missing[2] = {false, false};
// Set once any start request has been answered, whatever the game class. Until then the upkeep
// does nothing, so it cannot place items before a player has asked to start.
bool server_teamGameRunning = false;
// Zero means no limit. Server_ResetGame leaves it alone, so it carries over from one game to the
// next.
uint32_t server_maxPlayers = 0;

SystemServices* S()
{
    return server_life.services;
}

uint32_t server_Now()
{
    return Platform_GetTime();
}

int32_t server_Class()
{
    return GameClass;
}

bool server_WorldLoaded()
{
    return (GameFlags & GAME_WORLD_LOADED) != 0;
}

// A negative local client number becomes 0, the number that the client checks below treat as
// nobody.
uint32_t server_Local()
{
    const int32_t local = Router_GetLocalClient();
    return local < 0 ? 0u : static_cast<uint32_t>(local);
}

NetId server_Source()
{
    return NetId_Make(NET_CLASS_SERVER, server_Local(), 0);
}

// Every guard against the last time is wrap-safe: the clock is a u32 of milliseconds.
bool server_Elapsed(uint32_t since, bool stamped, uint32_t ms)
{
    // Unsigned subtraction gives the true gap even when the clock has wrapped: since 0xFFFFFFFB
    // and now 5 give 10. The gap must exceed ms, so exactly ms still counts as too soon.
    return !stamped || server_Now() - since > ms;
}

int server_Request(uint8_t* message, NetId origin, uint32_t flags = 0)
{
    if (!message) return 1;
    // The source is this machine's server id. The handler's permission test looks at the client in
    // that source, not at the origin, so requests made here pass the rules reserved for the local
    // machine.
    NetMsg_Address(message, server_Source(), origin);
    return NetMsg_Post(NET_DEST_HOST_SERVER, flags, message);
}

NetId server_LocalOrigin()
{
    return NetId_Make(NET_CLASS_OBJECT, server_Local(), 0);
}

// Null for client 0, for a number out of range, for an empty entry and for a client without a
// player. Callers can therefore pass a holder word straight in, even when it is 0.
Actor* server_PlayerOf(uint32_t client)
{
    if (client == 0 || client >= NET_CLIENTS) return nullptr;
    RouterClient* entry = Router_GetClient(client);
    return entry ? static_cast<Actor*>(entry->playerActor) : nullptr;
}

// An entry whose address is all 0xFF bytes is a free one; a single differing byte makes the client
// known. A known client may still have no player actor, which is why the upkeep tests both.
bool server_Known(uint32_t client)
{
    if (client == 0 || client >= NET_CLIENTS) return false;
    RouterClient* entry = Router_GetClient(client);
    if (!entry) return false;
    for (uint8_t b : entry->address.bytes)
        if (b != 0xFF) return true;
    return false;
}

Actor* server_Item(uint32_t word)
{
    const uintptr_t w = server_state.words[word];
    // The creating mark must be filtered out here, since it is not an address and following it
    // would crash.
    return (w == 0 || w == NETMSG_CREATING) ? nullptr : reinterpret_cast<Actor*>(w);
}

uint32_t server_Holder(uint32_t word)
{
    return static_cast<uint32_t>(server_state.words[word]);
}

// Creates an item actor by name for a word of the state; the word (and the applied copy's)
// holds -1 meanwhile so item logic can tell an item the server is placing.
Actor* server_CreateItem(uint32_t word, const char* name, Sector* sector, const float position[3])
{
    ServerCriticalState* copy = Dbm_GetCriticalCopy();
    // Words from 12 up are outside the kept state: the actor is still created, but nothing
    // remembers it. The blue team's "safe" is made this way.
    if (word < 12) server_state.words[word] = NETMSG_CREATING;
    if (copy && word < 12) copy->words[word] = NETMSG_CREATING;
    Actor* actor =
        sector ? Misc_CreateActorByName(name, sector, position[0], position[1], position[2], 0, 0)
               : nullptr;
    // The applied copy goes back to 0, not to the new actor; only the server's own word gets the
    // address. Without a sector nothing is created and both words end at 0.
    if (copy && word < 12) copy->words[word] = 0;
    if (word < 12) server_state.words[word] = reinterpret_cast<uintptr_t>(actor);
    return actor;
}

// Places the item where the given actor stands, in its sector. The actor must not be null; callers
// test it first.
Actor* server_CreateAtActor(uint32_t word, const char* name, const Actor* at)
{
    const float p[3] = {at->x, at->y, at->z};
    return server_CreateItem(word, name, at->sector, p);
}

Sector* server_StartSector(const NetStartPosition& start)
{
    SectorArray level{};
    // A null result is allowed: server_CreateItem then creates nothing and leaves the word at 0.
    return DB_GetLevelSectors(&level) ? Sector_FindById(&level, start.sectorId) : nullptr;
}

Actor* server_CreateAtStart(uint32_t word, const char* name, uint32_t index)
{
    const NetStartPosition& s = server_starts[index];
    const float p[3] = {s.x, s.y, s.z};
    return server_CreateItem(word, name, server_StartSector(s), p);
}

void server_Cue(uint32_t cue)
{
    DigiSound* sound = Level_GetCueSound(cue);
    if (sound) Misc_PlaySoundAtActor(sound, nullptr, 64, 127, 0);
}

void server_PostFragUpdate()
{
    Dbm_PostFragUpdate();
}

void server_Reject(const NetAddress& address, NetId requester, const char* text)
{
    uint8_t* m = NetMsg_MakeRouterRejectJoin(text);
    NetMsgHeader h{};
    NetMsg_ReadHeader(m, &h);
    // Destination and origin both become the requester's own id, and the message goes straight to
    // the network address, because a refused joiner has not been given a client entry here.
    h.source = server_Source();
    h.destination = requester;
    h.origin = requester;
    NetMsg_WriteHeader(m, h);
    NetMsg_SendRaw('G', &address, NET_SEND_RELIABLE, m);
}

// The challenges given to joiners, one per address: a challenge holds for a while and for one
// join, and an address that guesses wrong too often is refused for a time without a check.
constexpr uint32_t SERVER_JOINERS = 16;
// A challenge is still good at exactly 30000 ms and stale after that. Asking again within that
// time returns the same one, so a repeated request does not spoil an answer already on its way.
constexpr uint32_t SERVER_CHALLENGE_MS = 30000;
// The fifth wrong answer locks the address. Only an answer to a current challenge counts, so stale
// or unknown ones are refused without adding to the number.
constexpr uint32_t SERVER_GUESSES = 5;
constexpr uint32_t SERVER_LOCKOUT_MS = 60000;
struct ServerJoiner
{
    NetAddress address;
    // Empty in a new slot, which makes the first ask generate one.
    char challenge[NETMSG_CHALLENGE_CHARS + 1];
    uint32_t given; // when the challenge was given
    uint32_t wrong; // wrong guesses since the last lock-out
    uint32_t lockedAt;
    bool locked;
    // True once an answer to this challenge has been checked, right or wrong. The next ask then
    // gets a new challenge.
    bool used;
};
ServerJoiner server_joiners[SERVER_JOINERS];

// Finds the slot of an address, or reuses the one with the oldest challenge. The slot taken over
// loses its count of wrong answers and its lock along with the challenge. The reference stays
// valid only until that slot is reused, so it is not to be kept between requests.
ServerJoiner& server_Joiner(const NetAddress& address)
{
    ServerJoiner* oldest = &server_joiners[0];
    for (ServerJoiner& j : server_joiners)
    {
        if (memcmp(j.address.bytes, address.bytes, NET_ADDRESS_BYTES) == 0) return j;
        // The signed difference orders times across the clock's wrap: 0xFFFFFFF0 against 0x10
        // gives -32, so the first is the older.
        if (static_cast<int32_t>(j.given - oldest->given) < 0) oldest = &j;
    }
    *oldest = ServerJoiner{};
    oldest->address = address;
    // Stamped at once, although there is no challenge yet, so that the new slot is not the first
    // to be reused when the next address arrives.
    oldest->given = server_Now();
    return *oldest;
}

void server_NewChallenge(ServerJoiner& j)
{
    // One generator is seeded on the first call and kept, so later challenges continue its
    // sequence.
    static std::mt19937_64 random{std::random_device{}()};
    snprintf(j.challenge, sizeof(j.challenge), "%016llx",
             static_cast<unsigned long long>(random()));
    j.given = server_Now();
    j.used = false;
}

// Whether a joiner's password check may run at all: not while its address is locked out.
bool server_Locked(ServerJoiner& j)
{
    if (j.locked && server_Now() - j.lockedAt > SERVER_LOCKOUT_MS)
    {
        j.locked = false;
        j.wrong = 0;
    }
    return j.locked;
}

// Takes a joiner through version, password, player limit and world state in that order, and adds
// the client only when all have passed. With a password set, joining takes two requests: the first
// asks for a challenge and gets it back in a reject message, the second carries the digest made
// with it.
void server_HandleJoin(const uint8_t* m, uint32_t length, const NetMsgHeader& h)
{
    NetAddress address{};
    char name[ROUTER_NAME_BYTES] = {};
    char version[64] = {};
    if (NetMsg_BreakServerRequestClientID(m, length, &address, name, sizeof(name), version,
                                          sizeof(version)))
        return;
    // Only the first six characters of the tag are compared; what follows the whole tag is the
    // challenge request or the password digest, read further down.
    if (strncmp(version, NETMSG_VERSION_TAG, 6) != 0)
    {
        char text[SERVER_REJECT_TEXT + 1] = {};
        Info_GetText(5133, text, sizeof(text));
        server_Reject(address, h.source, text);
        return;
    }
    const char* password = ServerPassword;
    // Without a password the challenge steps are skipped entirely and no joiner slot is used.
    if (password && password[0])
    {
        // The joiner sends a digest of the password, its own address and this host's
        // challenge, never the password itself.
        ServerJoiner& j = server_Joiner(address);
        if (server_Locked(j))
        {
            server_Reject(address, h.source, "&5119");
            return;
        }
        const size_t tag = strlen(NETMSG_VERSION_TAG);
        // The ask mark must be the last character after the tag. The six-character match above
        // does not prove that the whole tag is there, but version is zero-filled at its full size.
        if (version[tag] == NETMSG_CHALLENGE_ASK && version[tag + 1] == 0)
        {
            if (!j.challenge[0] || j.used || server_Now() - j.given > SERVER_CHALLENGE_MS)
                server_NewChallenge(j);
            char text[SERVER_REJECT_TEXT + 1];
            snprintf(text, sizeof(text), "%c%s", NETMSG_CHALLENGE_ASK, j.challenge);
            server_Reject(address, h.source, text);
            return;
        }
        char named[NETMSG_CHALLENGE_CHARS + 1] = {};
        const bool fresh =
            j.challenge[0] && !j.used && server_Now() - j.given <= SERVER_CHALLENGE_MS;
        // Called with an empty password only to pull out the challenge the joiner named; the
        // result is ignored. The real check comes after that name is known to be ours.
        NetMsg_CheckJoinVersionText(version, "", &address, named);
        // Our challenges are printed in lower-case hex, so the name is lowered before the exact
        // comparison.
        for (char& c : named) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        // A request naming no challenge of ours (or one used already) is not checked at all.
        const bool ours = fresh && strcmp(named, j.challenge) == 0;
        if (!ours || !NetMsg_CheckJoinVersionText(version, password, &address, named))
        {
            // The challenge is spent before the refusal goes out, so another attempt has to ask
            // for a new one. An answer that was not ours changes nothing in the slot.
            if (ours) j.used = true; // one guess per challenge
            if (ours && ++j.wrong >= SERVER_GUESSES)
            {
                j.locked = true;
                j.lockedAt = server_Now();
            }
            server_Reject(address, h.source, "&5119");
            return;
        }
        // A right answer spends the challenge too and forgives earlier mistakes. This happens
        // before the player limit is tested, so a joiner turned away by a full game needs a new
        // challenge to try again.
        j.used = true;
        j.wrong = 0;
    }
    // The number of clients must be below the limit before the new one is added: with a limit of
    // 8, the request arriving at 8 clients is refused.
    if (server_maxPlayers && Router_GetNumClients() >= server_maxPlayers)
    {
        server_Reject(address, h.source, "&5127");
        return;
    }
    if (!server_WorldLoaded()) return; // the joiner asks again
    Router_AddClient(&address, nullptr, name);
}

void server_HandleGameInfo(const NetMsgHeader& h)
{
    const bool fromHost = NetId_Client(h.source) == NET_CLIENT_HOST;
    const bool noCheck = CommandLineFlags[MAIN_OPT_NOCHECK] != 0;
    // Until a checksum has been announced, only the host itself gets an answer, unless the
    // no-check option is on. Others get silence rather than a reject.
    if (!noCheck && server_info.announcedChecksum == 0 && !fromHost) return;
    if (server_info.checksum != server_info.announcedChecksum && S())
        S()->Fatal("Corrupted checksum value!", __FILE__, __LINE__);
    uint8_t* m = NetMsg_MakeDbmSetGameInfo(&server_info);
    // The reply goes to the object queue of the client that sent the request, worked out from the
    // source and not from the origin field.
    const NetId asker = NetId_Make(NET_CLASS_OBJECT, NetId_Client(h.source), 0);
    NetMsg_Address(m, server_Source(), asker);
    NetMsg_Post(asker, 0, m);
}

void server_EndLevel()
{
    // Shares its time stamp with server_Won, so an end and a win close together, or the same
    // report from several clients, take effect once.
    if (!server_Elapsed(server_lastEnd, server_endStamped, SERVER_END_GUARD_MS)) return;
    const bool host = GameType == 5;
    uint8_t* m = NetMsg_MakeDBMEndLevel(host && !Router_IsSessionOver() ? "~5122" : "");
    NetMsg_Address(m, server_Source(), 0);
    NetMsg_Post(NET_DEST_ALL_OBJECTS, 0, m);
    m = NetMsg_MakeDBMEndLevel("");
    NetMsg_Address(m, server_Source(), 0);
    // This machine gets a message of its own with an empty text, after the one for all object
    // queues.
    NetMsg_Post(NetId_Make(NET_CLASS_OBJECT, server_Local(), 0), 0, m);
    server_lastEnd = server_Now();
    server_endStamped = true;
}

// Scores the win, announces it, then clears the flags and holders and broadcasts the empty state.
// Team 2 is blue; both callers pass 1 or 2. The bases stay, and the upkeep puts new flags on them
// once the end guard has run out.
void server_Won(uint32_t team)
{
    if (!server_Elapsed(server_lastEnd, server_endStamped, SERVER_END_GUARD_MS)) return;
    Dbm_AddTeamScore(team, 1);
    const bool blue = team == 2;
    Dbm_SendComment(blue ? "~5120" : "~5121", 0);
    Info_PostMessageStyled(blue ? 5120 : 5121, 14);
    server_Cue(blue ? SERVER_CUE_BLUE_WIN : SERVER_CUE_RED_WIN);
    // The scores are sorted after the point is added and before they are posted, so the update
    // carries the new standing.
    Dbm_SortScores();
    server_PostFragUpdate();
    for (uint32_t word : {SERVER_RED_FLAG, SERVER_BLUE_FLAG})
    {
        Actor* item = server_Item(word);
        // The word is cleared before the actor is deleted, so the state never names an actor that
        // is going away.
        server_state.words[word] = 0;
        if (item) Actor_DeleteQuiet(item);
    }
    server_state.words[SERVER_RED_HOLDER] = 0;
    server_state.words[SERVER_BLUE_HOLDER] = 0;
    Server_PostCritical();
    server_lastEnd = server_Now();
    server_endStamped = true;
}

float server_Distance2(const NetStartPosition& a, const NetStartPosition& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Picks a start far from the red one, with some chance in it. The candidates are the farthest
// quarter of the starts, at least 3 and at most all of them. With 16 starts k is 4; if r is 2, the
// loop runs three times and the third farthest start wins. The red index must already be set and
// there must be at least one start.
void server_ChooseBlue()
{
    float distance[SERVER_START_POSITIONS];
    for (uint32_t i = 0; i < server_startCount; i++)
        distance[i] = server_Distance2(server_starts[server_redIndex], server_starts[i]);
    uint32_t k = server_startCount / 4;
    if (k < 3) k = 3;
    if (k > server_startCount) k = server_startCount;
    const uint32_t r = Math_Rand() % k;
    for (uint32_t n = 0; n <= r; n++)
    {
        int32_t best = -1;
        for (uint32_t i = 0; i < server_startCount; i++)
            if (distance[i] > 0 && (best < 0 || distance[i] > distance[best]))
                best = static_cast<int32_t>(i);
        // Fewer usable starts than rounds is fine: the last one chosen stands.
        if (best < 0) break;
        server_blueIndex = best;
        distance[best] = 0;
    }
    // Every start at the red one: the blue team starts there too.
    if (server_blueIndex < 0) server_blueIndex = server_redIndex;
}

// Answers with the place where the sender should start. The first request in a class 1 or 4 game
// also fixes both team places and creates their items there, so these items appear only when
// somebody asks to start.
void server_HandleStartPosition(const uint8_t* m, uint32_t length, const NetMsgHeader& h)
{
    uint8_t team = 0;
    if (NetMsg_BreakServerRequestStartPosition(m, length, &team)) return;
    const uint32_t now = server_Now();
    // Only the first request sets the game's start time; later ones leave it until the reset puts
    // it back to 0.
    if (server_gameStart == 0) server_gameStart = now;
    std::srand(now);
    const uint32_t client = NetId_Client(h.source);
    // A client asking for a new start may still be carrying something. It is dropped now, while
    // its old player actor still tells where.
    if (server_PlayerOf(client)) Server_DropFlags(client);

    NetStartPosition answer{};
    bool answered = false;
    const uint32_t gameType = GameType;
    const int32_t gameClass = server_Class();
    if (gameType >= 1 && gameType <= 3)
    {
        answer = server_starts[0];
        answered = true;
    }
    else if (server_startCount == 0)
    {
        if (S()) S()->LogError("Server_ProcessRequests: No start positions found!\n");
    }
    else if (gameClass == 1 || gameClass == 4)
    {
        if (server_redIndex == -1)
        {
            server_redIndex =
                static_cast<int32_t>(static_cast<uint32_t>(std::rand()) % server_startCount);
            if (gameClass == 1)
            {
                server_CreateAtStart(SERVER_RED_BASE, "rfbase", server_redIndex);
                server_CreateAtStart(SERVER_RED_FLAG, "grflag", server_redIndex);
            }
            else
                server_CreateAtStart(SERVER_DOC, "gdoc", server_redIndex);
        }
        // Chosen after red, because the choice measures distance from the red start.
        if (server_blueIndex == -1)
        {
            server_ChooseBlue();
            if (gameClass == 1)
            {
                server_CreateAtStart(SERVER_BLUE_BASE, "bfbase", server_blueIndex);
                server_CreateAtStart(SERVER_BLUE_FLAG, "gbflag", server_blueIndex);
            }
            else
                server_CreateAtStart(12, "safe", server_blueIndex); // not kept
        }
        if (team == 1)
            answer = server_starts[server_redIndex];
        else if (team == 2)
            answer = server_starts[server_blueIndex];
        else
            answer = server_starts[static_cast<uint32_t>(std::rand()) % server_startCount];
        answered = true;
    }
    else
    {
        answer = server_starts[static_cast<uint32_t>(std::rand()) % server_startCount];
        answered = true;
    }
    if (answered) server_teamGameRunning = true;
    uint8_t* out = NetMsg_MakeDbmStartHere(&answer);
    // The sender's own queue: an origin written into the request could name another client.
    const NetId asker = NetId_Make(NET_CLASS_OBJECT, client, 0);
    NetMsg_Address(out, server_Source(), asker);
    NetMsg_Post(asker, 0, out);
}

void server_HandleCorpse(const uint8_t* m, uint32_t length)
{
    char costume[64] = {};
    uint16_t chor = 0, sector = 0;
    float p[3] = {};
    if (NetMsg_BreakServerReqMakeMeACorpse(m, length, costume, sizeof(costume), &chor, &sector, p))
        return;
    // The sector must hold the given point in this machine's level before the corpse is announced
    // to everyone; otherwise the request is dropped silently.
    if (!Sector_FindInLevel(sector, p)) return;
    uint8_t* out = NetMsg_MakeDbmCreateCorpse(costume, chor, sector, p);
    NetMsg_Address(out, server_Source(), 0);
    NetMsg_PostAndMirror(NET_DEST_ALL_OBJECTS, 0, out);
}

// Creates the object on this machine only if the level is loaded and the sector and point agree.
// The result is not stored in server_state.
void server_HandleCreateObject(const uint8_t* m, uint32_t length)
{
    if (!server_WorldLoaded()) return;
    char item[64] = {};
    uint16_t sector = 0;
    float p[3] = {};
    uint32_t kind = 0;
    if (NetMsg_BreakDBMReqMakeObject(m, length, item, sizeof(item), &sector, p, &kind)) return;
    if (Sector* at = Sector_FindInLevel(sector, p))
        Misc_CreateActorByName(item, at, p[0], p[1], p[2], static_cast<int>(kind), 0);
}

bool server_FromLocal(const NetMsgHeader& h)
{
    return NetId_Client(h.source) == server_Local();
}

// Who may ask the server for what. The router has already matched a known source's entry with
// the address the message came from; a machine with no entry may only ask for a client number.
enum class ServerAsker
{
    Anyone, // a machine that has not joined yet
    Joined, // a client with an entry (or this machine)
    Local   // this machine only
};

struct ServerRequestRule
{
    uint32_t type;
    ServerAsker asker;
};

// A new request type needs a row here as well as a case in server_Handle; without a row its sender
// is not checked.
constexpr ServerRequestRule SERVER_RULES[] = {
    {NETMSG_REQUEST_CLIENT_ID, ServerAsker::Anyone},
    {NETMSG_REQUEST_GAME_INFO, ServerAsker::Joined},
    {NETMSG_SET_GAME_INFO, ServerAsker::Local},
    {NETMSG_REQUEST_RED_WON_LEVEL, ServerAsker::Joined},
    {NETMSG_REQUEST_BLUE_WON_LEVEL, ServerAsker::Joined},
    {NETMSG_REQUEST_END_LEVEL, ServerAsker::Joined},
    {NETMSG_REQUEST_START_POSITION, ServerAsker::Joined},
    {NETMSG_SET_START_POSITION, ServerAsker::Local},
    {NETMSG_ADD_START_POSITION, ServerAsker::Local},
    {NETMSG_REQUEST_NEW_IT, ServerAsker::Joined},
    {NETMSG_MAKE_ME_A_CORPSE, ServerAsker::Joined},
    {NETMSG_HAVE_SERVER_CREATE_OBJECT, ServerAsker::Joined},
    {2021, ServerAsker::Joined},
};

// Whether the sender of a request may ask it; a type with no rule is not refused here (it is
// unhandled and reported as such).
bool server_MayAsk(const NetMsgHeader& h, uint32_t type)
{
    const uint32_t client = NetId_Client(h.source);
    for (const ServerRequestRule& rule : SERVER_RULES)
    {
        if (rule.type != type) continue;
        switch (rule.asker)
        {
            case ServerAsker::Anyone:
                return true;
            case ServerAsker::Joined:
                // This machine counts as joined even without an entry. Client 0 is otherwise never
                // known, so a sender without a number fails unless it is this machine.
                return client == server_Local() || server_Known(client);
            case ServerAsker::Local:
                return client == server_Local();
        }
    }
    return true;
}

void server_Handle(const uint8_t* m, uint32_t length)
{
    NetMsgHeader h{};
    NetMsg_ReadHeader(m, &h);
    // The type field also carries flag bits, which must be masked off before it is compared with
    // the rules or the cases.
    const uint32_t type = h.type & NETMSG_TYPE_MASK;
    if (!server_MayAsk(h, type)) return;
    switch (type)
    {
        case NETMSG_REQUEST_CLIENT_ID:
            server_HandleJoin(m, length, h);
            break;
        case NETMSG_REQUEST_GAME_INFO:
            server_HandleGameInfo(h);
            break;
        case NETMSG_SET_GAME_INFO:
        {
            // The game settings are the host's own: a peer may not rewrite them.
            if (!server_FromLocal(h)) break;
            NetGameInfo info{};
            if (NetMsg_BreakServerSetGameInfo(m, length, &info)) break;
            // Our own checksum outlives the new record, since server_HandleGameInfo compares it
            // with the announced one that the record brings.
            const uint32_t checksum = server_info.checksum;
            server_info = info;
            server_info.checksum = checksum;
            // New settings make the old level's starts and team places meaningless. Any start
            // added before this message is lost, so the level must send its starts afterwards.
            server_startCount = 0;
            server_redIndex = server_blueIndex = -1;
            break;
        }
        case NETMSG_REQUEST_RED_WON_LEVEL:
            server_Won(1);
            break;
        case NETMSG_REQUEST_BLUE_WON_LEVEL:
            server_Won(2);
            break;
        case NETMSG_REQUEST_END_LEVEL:
            server_EndLevel();
            break;
        case NETMSG_REQUEST_START_POSITION:
            server_HandleStartPosition(m, length, h);
            break;
        case NETMSG_SET_START_POSITION:
        case NETMSG_ADD_START_POSITION:
        {
            // Only this machine's level loader places starts.
            if (!server_FromLocal(h)) break;
            NetStartPosition record{};
            if (NetMsg_BreakServerSetStartPosition(m, length, &record)) break;
            if (type == NETMSG_SET_START_POSITION)
                server_starts[0] = record;
            else if (server_startCount < SERVER_START_POSITIONS)
                server_starts[server_startCount++] = record;
            break;
        }
        case NETMSG_REQUEST_NEW_IT:
        {
            uint32_t client = 0;
            if (NetMsg_BreakServerRequestNewIt(m, length, &client)) break;
            // Client 0 is refused here because Server_ChooseNewIt would take it as a wish for a
            // random player.
            if (client == 0 || client >= NET_CLIENTS) break;
            if (!server_Elapsed(server_lastNewIt, server_newItStamped, SERVER_NEW_IT_GUARD_MS))
                break;
            // Stamped before the choice, so that several reports of the same tag move the role
            // only once within the guard time.
            server_lastNewIt = server_Now();
            server_newItStamped = true;
            Server_ChooseNewIt(client);
            break;
        }
        case NETMSG_MAKE_ME_A_CORPSE:
            server_HandleCorpse(m, length);
            break;
        case NETMSG_HAVE_SERVER_CREATE_OBJECT:
            server_HandleCreateObject(m, length);
            break;
        case 2021:
        {
            uint32_t a = 0, b = 0, c = 0;
            if (NetMsg_BreakDbmMessage(m, length, &a, &b, &c)) break;
            Info_PostMessage(static_cast<int32_t>(b));
            break;
        }
        default:
            if (S())
                NetMsg_LogFromPeer(S()->LogMessage,
                                   "Server_ProcessRequests: Unhandled message %s\n", m);
            break;
    }
}

// The holder's player actor is dead: it drops what it holds.
void server_DropIfDead(uint32_t word)
{
    const uint32_t holder = server_Holder(word);
    Actor* player = server_PlayerOf(holder);
    if (holder && player && (player->flags & ACTOR_DEAD)) Server_DropFlags(holder);
}

bool server_HolderMissing(uint32_t holder)
{
    return holder == 0 || !server_Known(holder) || !server_PlayerOf(holder);
}

// Steps a to c of a carried item's upkeep; missing twice in a row loses the holder.
void server_UpkeepCarried(uint32_t holderWord, uint32_t itemWord, const char* name, bool& missing)
{
    const uint32_t holder = server_Holder(holderWord);
    Actor* player = server_PlayerOf(holder);
    if (!server_Item(itemWord) && player && (player->flags & ACTOR_DEAD))
        server_CreateAtActor(itemWord, name, player);
    const bool gone = !server_Item(itemWord) && server_HolderMissing(holder);
    if (!gone)
        missing = false;
    else if (!missing)
        missing = true;
    else
    {
        server_state.words[holderWord] = 0;
        missing = false;
    }
}

void server_Upkeep()
{
    if (!server_teamGameRunning || !server_WorldLoaded()) return;
    const int32_t gameClass = server_Class();
    if (gameClass == 1)
    {
        server_DropIfDead(SERVER_RED_HOLDER);
        server_DropIfDead(SERVER_BLUE_HOLDER);
    }
    else if (gameClass == 3)
        server_DropIfDead(SERVER_BALL_HOLDER);
    const uint32_t now = server_Now();
    // The signed difference keeps the test right across the clock's wrap: with the next round at
    // 1000 and now at 900 it is -100, so the round waits.
    if (static_cast<int32_t>(now - server_nextUpkeep) < 0) return;
    server_nextUpkeep = now + SERVER_UPKEEP_MS;
    if (gameClass == 1)
    {
        // Without this wait the flags cleared by a win would be back on their bases at once.
        if (!server_Elapsed(server_lastEnd, server_endStamped, SERVER_END_GUARD_MS)) return;
        server_UpkeepCarried(SERVER_RED_HOLDER, SERVER_RED_FLAG, "grflag", server_missing[0]);
        server_UpkeepCarried(SERVER_BLUE_HOLDER, SERVER_BLUE_FLAG, "gbflag", server_missing[1]);
        // A flag returns to its base only when it neither lies in the level nor is carried. This
        // covers the first round after a win and a holder that vanished.
        if (!server_Item(SERVER_RED_FLAG) && !server_Holder(SERVER_RED_HOLDER) &&
            server_Item(SERVER_RED_BASE))
        {
            server_CreateAtActor(SERVER_RED_FLAG, "grflag", server_Item(SERVER_RED_BASE));
            Server_PostCritical();
        }
        if (!server_Item(SERVER_BLUE_FLAG) && !server_Holder(SERVER_BLUE_HOLDER) &&
            server_Item(SERVER_BLUE_BASE))
        {
            server_CreateAtActor(SERVER_BLUE_FLAG, "gbflag", server_Item(SERVER_BLUE_BASE));
            Server_PostCritical();
        }
    }
    else if (gameClass == 3)
    {
        server_UpkeepCarried(SERVER_BALL_HOLDER, SERVER_BALL, "gball", server_missing[0]);
        // The ball has no base, so a lost one comes back at a random start. The start count is
        // tested first because it is the divisor.
        if (!server_Item(SERVER_BALL) && !server_Holder(SERVER_BALL_HOLDER) && server_startCount)
        {
            server_CreateAtStart(SERVER_BALL, "gball",
                                 static_cast<uint32_t>(std::rand()) % server_startCount);
            Server_PostCritical();
        }
    }
    else if (gameClass == 2)
    {
        const uint32_t it = server_Holder(SERVER_IT);
        if (!server_HolderMissing(it))
            server_missing[0] = false;
        else if (!server_missing[0])
            server_missing[0] = true;
        else
        {
            server_state.words[SERVER_IT] = 0;
            server_missing[0] = false;
        }
        // Covers both a role just taken away and one never given, so a new game gets its first
        // "it" player here. If nobody qualifies the word stays 0 and the next round tries again.
        if (server_Holder(SERVER_IT) == 0) Server_ChooseNewIt(0);
    }
}

// Empties the server queue. With handle false the messages are only thrown away, as a flush needs.
// Handling uses the services without a test, so callers must have checked them.
void server_Drain(bool handle)
{
    for (;;)
    {
        MHANDLE message = Router_GetMessage(NET_CLASS_SERVER);
        if (!message) break;
        if (handle)
        {
            const uint32_t length = Router_GetMessageLength(message);
            const uint8_t* m = static_cast<const uint8_t*>(S()->HandleLock(message));
            // A message shorter than its header is skipped, since server_Handle reads the header
            // first. It is still unlocked and freed like the others.
            if (m && length >= NETMSG_HEADER_BYTES) server_Handle(m, length);
            S()->HandleUnlock(message);
        }
        Router_FreeMessage(message);
    }
}
} // namespace

MODULE_LIFE_INIT_TERM(Server, server_life, Server_SysStartup, Server_SysShutdown, Server_SysSave,
                      Server_SysRestore, Server_SysPause, Server_SysResume)

int Server_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(server_life)) return 1;
    server_active = 0;
    // The actor module lets its callbacks go when it shuts down: register on every start (a
    // second registration only clears the same words twice).
    Actor_AddDeleteCallback(server_ActorFreed);
    return ModuleLife_EndStartup(server_life, true);
}

void Server_SysShutdown(void)
{
    ModuleLife_Shutdown(server_life);
}

// Writes 13 bytes: a four-letter tag, a 1, seven zeros and the active flag. Of the server's state
// only that flag is saved; the game, its starts and its holders are not.
int Server_SysSave(SysWriteFunc write)
{
    if (!S()) return 1;
    S()->LogStatus("Saving: Server System ");
    const uint8_t block[13] = {
        'S', 'v', 'r', 'B', 1, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(server_active ? 1 : 0)};
    const int failed = write(block, sizeof(block)) != 0;
    S()->LogStatus(failed ? "(Fail)\n" : "(Success)\n");
    return failed;
}

int Server_SysRestore(SysReadFunc read)
{
    if (!S()) return 1;
    S()->LogStatus("Restoring: Server System ");
    uint8_t block[13] = {};
    // All twelve leading bytes must match what the save wrote. On a mismatch or a failed read the
    // active flag keeps its present value.
    const bool ok = read(block, sizeof(block)) == 0 && memcmp(block, "SvrB", 4) == 0 &&
                    block[4] == 1 && !block[5] && !block[6] && !block[7] && !block[8] &&
                    !block[9] && !block[10] && !block[11];
    if (ok) server_active = block[12];
    S()->LogStatus(ok ? "(Success)\n" : "(Fail)\n");
    return ok ? 0 : 1;
}

int Server_SysPause(void)
{
    return 0;
}

void Server_SysResume(void) {}

// Forgets the starts and team places, which belong to a level. The game's own state is left to
// Server_ResetGame, which in turn leaves the starts alone, so a full clean start takes both.
int Server_SysOpen(void)
{
    memset(server_starts, 0, sizeof(server_starts));
    server_startCount = 0;
    server_redIndex = server_blueIndex = -1;
    return 0;
}

int Server_SysClose(void)
{
    return 0;
}

void Server_ResetGame(void)
{
    server_info = NetGameInfo{};
    server_lastEnd = server_gameStart = 0;
    server_endStamped = false;
    server_state = ServerCriticalState{};
    server_lastNewIt = 0;
    server_newItStamped = false;
    server_nextUpkeep = 0;
    server_missing[0] = server_missing[1] = false;
    server_teamGameRunning = false;
}

// Lighter than Server_ResetGame: the guard stamps, the upkeep time, the game's start time and the
// running mark stay as they are. Words are zeroed without deleting the actors they name.
void Server_ClearGameState(void)
{
    server_info = NetGameInfo{};
    server_state = ServerCriticalState{};
}

void Server_ClearGameInfo(NetGameInfo* record)
{
    if (record) *record = NetGameInfo{};
}

// Gives out the live record, not a copy: a write through the pointer changes the next reply to a
// game info request.
NetGameInfo* Server_GetGameInfo(void)
{
    return &server_info;
}

uint32_t Server_GetGameStartTime(void)
{
    return server_gameStart;
}

const char* Server_GetGameName(void)
{
    return server_info.name;
}

uint32_t Server_GetMaxPlayers(void)
{
    return server_maxPlayers;
}

void Server_SetMaxPlayers(uint32_t most)
{
    server_maxPlayers = most;
}

// Queues the settings for a hosted game and returns the result of posting them. GameType changes
// at once, but server_info changes only when Server_ProcessRequests handles the message.
int Server_StartHostGame(const char* recipeFile, int32_t gameClass, uint32_t flags)
{
    // The host's request server runs the game it is asked for, as a joiner asks.
    Server_Activate("HOST");
    NetGameInfo info{};
    Server_ClearGameInfo(&info);
    // A null recipe becomes an empty name, and a name too long for the field is cut, still ending
    // in a zero.
    snprintf(info.name, sizeof(info.name), "%s", recipeFile ? recipeFile : "");
    info.gameType = 5;
    info.gameClass = static_cast<uint16_t>(gameClass);
    info.flags = flags;
    GameType = 5;
    return Server_SetGameInfo(&info);
}

void Server_SetLimits(uint32_t kills, uint32_t minutes, uint32_t maxPlayers)
{
    Dbm_SetLimits(kills, minutes);
    Server_SetMaxPlayers(maxPlayers);
}

int Server_Activate(const char*)
{
    server_active = 1;
    return 0;
}

int Server_IsActive(void)
{
    return server_active ? 1 : 0;
}

// Registered as the actor delete callback at startup. It clears the player actor of any client
// that had this actor and any state word naming it, so the upkeep sees a missing player or item
// instead of following a dead address.
void server_ActorFreed(Actor* actor)
{
    for (uint32_t c = 1; c < NET_CLIENTS; c++)
    {
        RouterClient* entry = Router_GetClient(c);
        if (entry && entry->playerActor == actor) entry->playerActor = nullptr;
    }
    // An item the state names is gone: the word must not keep its address.
    for (uintptr_t& word : server_state.words)
        if (word == reinterpret_cast<uintptr_t>(actor)) word = 0;
}

int Server_RequestGameInfo(void)
{
    return server_Request(NetMsg_MakeRouterGeneric(NETMSG_REQUEST_GAME_INFO), server_LocalOrigin());
}

int Server_SetGameInfo(const NetGameInfo* record)
{
    if (!record) return 1;
    return server_Request(NetMsg_MakeServerSetGameInfo(record), server_LocalOrigin());
}

int Server_RequestStartPosition(int team)
{
    return server_Request(NetMsg_MakeServerRequestStartPosition(static_cast<uint8_t>(team)),
                          server_LocalOrigin());
}

int Server_SetStartPosition(const NetStartPosition* record)
{
    if (!record) return 1;
    return server_Request(NetMsg_MakeServerSetStartPosition(record), server_LocalOrigin());
}

int Server_AddStartPosition(const NetStartPosition* record)
{
    if (!record) return 1;
    return server_Request(NetMsg_MakeServerAddStartPosition(record), server_Source());
}

namespace
{
NetStartPosition server_FromLevel(const StartPosition* start)
{
    return NetStartPosition{
        start->sectorId, start->x, start->y, start->z, {start->pitch, start->yaw, start->roll}};
}
} // namespace

// The start must not be null, as its fields are copied before the request function makes its own
// null test. The same holds for Server_AddLevelStart.
void Server_SetLevelStart(const StartPosition* start)
{
    const NetStartPosition record = server_FromLevel(start);
    Server_SetStartPosition(&record);
}

void Server_AddLevelStart(const StartPosition* start)
{
    const NetStartPosition record = server_FromLevel(start);
    Server_AddStartPosition(&record);
}

int Server_RequestEndLevel(void)
{
    return server_Request(NetMsg_MakeRouterGeneric(NETMSG_REQUEST_END_LEVEL), server_LocalOrigin());
}

// Any team other than 1 or 2 asks for a plain end of level, with no score.
int Server_RequestWonLevel(int team)
{
    const uint32_t type = team == 1   ? NETMSG_REQUEST_RED_WON_LEVEL
                          : team == 2 ? NETMSG_REQUEST_BLUE_WON_LEVEL
                                      : NETMSG_REQUEST_END_LEVEL;
    return server_Request(NetMsg_MakeRouterGeneric(type), server_LocalOrigin());
}

int Server_RequestNewIt(uint32_t client)
{
    return server_Request(NetMsg_MakeServerRequestNewIt(client), server_Source(),
                          NETMSG_FLAG_RELIABLE);
}

// Requests come first, so the upkeep works on the state they leave behind, such as a holder
// cleared by a start request.
void Server_ProcessRequests(void)
{
    if (!S()) return;
    server_Drain(true);
    server_Upkeep();
}

void Server_FlushRequests(void)
{
    if (!S()) return;
    server_Drain(false);
}

// Broadcasts the holders and items that matter to the current game class. Actor addresses mean
// nothing on another machine, so an item travels as its net id, position and sector index. A class
// other than 1 to 3 sends only its number. Call it after changing server_state, as the changes do
// not spread by themselves.
void Server_PostCritical(void)
{
    NetCritical wire{};
    wire.gameClass = static_cast<uint32_t>(server_Class());
    auto item = [](uint32_t word, NetCriticalItem& out)
    {
        Actor* a = server_Item(word);
        // A missing item leaves its slot as it was initialised.
        if (!a) return;
        out.nid = a->nid;
        out.x = a->x;
        out.y = a->y;
        out.z = a->z;
        const int32_t index = DB_GetLevelSectorIndex(a->sector);
        out.sector = index < 0 ? NETMSG_NO_SECTOR : static_cast<uint16_t>(index);
    };
    switch (wire.gameClass)
    {
        case 1:
            wire.holder[0] = server_Holder(SERVER_RED_HOLDER);
            wire.holder[1] = server_Holder(SERVER_BLUE_HOLDER);
            item(SERVER_RED_FLAG, wire.items[0]);
            item(SERVER_BLUE_FLAG, wire.items[1]);
            item(SERVER_RED_BASE, wire.items[2]);
            item(SERVER_BLUE_BASE, wire.items[3]);
            break;
        case 2:
            wire.holder[0] = server_Holder(SERVER_IT);
            break;
        case 3:
            wire.holder[0] = server_Holder(SERVER_BALL_HOLDER);
            item(SERVER_BALL, wire.items[0]);
            break;
        default:
            break;
    }
    uint8_t* m = Msg_ServerCritical(&wire);
    if (!m) return;
    NetMsg_Address(m, server_Source(), 0);
    NetMsg_PostAndMirror(NET_DEST_ALL_OBJECTS, 0, m);
}

// Gives the role to the named client, or with 0 to a random one. Only the host decides; elsewhere
// the call does nothing.
void Server_ChooseNewIt(uint32_t client)
{
    if (server_Local() != NET_CLIENT_HOST) return;
    if (client == 0)
    {
        uint32_t live[NET_CLIENTS];
        uint32_t count = 0;
        for (uint32_t c = 1; c < NET_CLIENTS; c++)
        {
            if (c == NET_CLIENT_RESERVED || !server_Known(c)) continue;
            Actor* player = server_PlayerOf(c);
            // Only known clients with a player actor outside the lobby can be drawn. With none,
            // the function leaves the current holder in place.
            if (player && !(player->logicClass & LOGIC_IN_LOBBY)) live[count++] = c;
        }
        if (count == 0) return;
        client = live[static_cast<uint32_t>(std::rand()) % count];
    }
    server_PostFragUpdate();
    server_state.words[SERVER_IT] = client;
    Server_PostCritical();
    // Puts off the next timed round, so that the new player gets a full interval before being
    // tested as missing.
    server_nextUpkeep = server_Now() + SERVER_UPKEEP_MS;
    server_Cue(SERVER_CUE_IT);
}

// Makes a client let go of whatever the current game class lets it carry: either flag, or the
// ball. It needs the client's player actor still in place to know where the item falls.
void Server_DropFlags(uint32_t client)
{
    if (client == 0) return;
    Actor* player = server_PlayerOf(client);
    auto drop = [&](uint32_t holderWord, uint32_t itemWord, const char* name)
    {
        if (server_Holder(holderWord) != client) return;
        server_state.words[holderWord] = 0;
        // Without a player there is no place to drop the item, so it is simply gone for now. The
        // holder is already cleared, and the upkeep later brings a flag back to its base, or the
        // ball to a random start.
        if (player) server_CreateAtActor(itemWord, name, player);
        Server_PostCritical();
    };
    const int32_t gameClass = server_Class();
    if (gameClass == 1)
    {
        drop(SERVER_RED_HOLDER, SERVER_RED_FLAG, "grflag");
        drop(SERVER_BLUE_HOLDER, SERVER_BLUE_FLAG, "gbflag");
    }
    else if (gameClass == 3)
        drop(SERVER_BALL_HOLDER, SERVER_BALL, "gball");
}

// Takes a client out of all holder words without creating an item or telling anyone; a caller that
// wants other machines to know must post the state itself.
void Server_ClearHolder(uint32_t client)
{
    if (client == 0) return;
    for (uint32_t word :
         {SERVER_BALL_HOLDER, SERVER_RED_HOLDER, SERVER_BLUE_HOLDER, SERVER_DOC_HOLDER, SERVER_IT})
        if (server_Holder(word) == client) server_state.words[word] = 0;
}

ServerCriticalState* Server_GetCritical(void)
{
    return &server_state;
}

uint32_t Server_GetStartCount(void)
{
    return server_startCount;
}

const NetStartPosition* Server_GetStart(uint32_t index)
{
    // Bounded by the array and not by the count, so slot 0 can be read when it was set without any
    // start being added. Slots past the count may hold old or empty records.
    return index < SERVER_START_POSITIONS ? &server_starts[index] : nullptr;
}

int32_t Server_GetRedIndex(void)
{
    return server_redIndex;
}

int32_t Server_GetBlueIndex(void)
{
    return server_blueIndex;
}

int Server_IsTeamGameRunning(void)
{
    return server_teamGameRunning ? 1 : 0;
}

// The cast below treats one struct as the other. This checks only the size, so a change in the
// order of the words must be made in both.
static_assert(sizeof(InvCritical) == sizeof(ServerCriticalState));
InvCritical* Server_GetInvCritical(int received)
{
    // A nonzero argument selects the state received from the server, otherwise the server's own.
    // The received copy may be null, as server_CreateItem allows for.
    return reinterpret_cast<InvCritical*>(received ? Dbm_GetCriticalCopy() : Server_GetCritical());
}

// A null actor stands for this machine's own player, and a machine without a client number asks
// for client 1. The role changes only when the host handles the request.
void Server_MakeIt(Actor* actor)
{
    const int32_t local = Router_GetLocalClient();
    Server_RequestNewIt(actor ? Dbm_ClientOf(actor->nid)
                              : static_cast<uint32_t>(local < 0 ? 1 : local));
}
