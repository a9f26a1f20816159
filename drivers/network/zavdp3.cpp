// The DirectPlay network driver: sessions of the host's session service, one player per
// machine, and a framing of its own on top of plain sends (reliable packets with resends and
// duplicate removal, fragments of large packets, the join check). A receive thread drains the
// service into the session's packet queue; the game thread reads it, and answers the small UDP
// side channel that lets a machine find a host's session by address.
//
// Every message is outside input: it is read by Dp3Proto_Parse, acknowledgements count only
// from the player a copy went to, and the side channel's replies are taken only from the
// address asked and copied within bounds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "contracts/bytes.h"
#include "contracts/dialog_abi.h"
#include "contracts/driver_abi.h"
#include "drivers/common/drvutil.h"
#include "drivers/network/dp3proto.h"
#include "drivers/network/netdriver.h"
#include "drivers/network/netfifo.h"
#include "drivers/network/wsproto.h"
#include "host/host_clock.h"
#include "host/host_dialog.h"
#include "host/host_msgbox.h"
#include "host/host_session.h"
#include "host/host_socket.h"
#include "host/host_window.h"

// Declared ahead because code above their definitions needs them: dp3_CloseAll calls CloseSession,
// and SetConnectAddress hands the wait dialog its procedure.
DRIVER_EXPORT NetResult CloseSession(NetSessionHandle handle);
DRIVER_EXPORT intptr_t ConnectWaitDlgProc(HostDlgWindow dialog, uint32_t message, uintptr_t wParam,
                                          intptr_t lParam);
// The session service's enumeration callbacks.
DRIVER_EXPORT bool EnumDPCallback(const HostDpProvider* provider, void* user);
DRIVER_EXPORT bool EnumSessionsToFind(const HostDpSessionDesc* desc, void* user);
DRIVER_EXPORT bool EnumSessionsForAPP(const HostDpSessionDesc* desc, void* user);
DRIVER_EXPORT bool EnumGroups(uint32_t id, uint32_t kind, const char* name, void* user);

namespace
{
constexpr uint32_t DP3_FIFO_SLOTS = 128;
// A slot holds the sender's id in 4 bytes and then the packet, as dp3_Queue writes it and
// GetBuffer takes it apart.
constexpr uint32_t DP3_FIFO_SLOT_BYTES = 4 + 2048;
// Room for a 4-byte length word, the 11-byte reply tag and up to 1013 bytes of posted text.
constexpr uint32_t DP3_DESC_BYTES = 1028;
constexpr uint32_t DP3_SESSIONS = 10;
constexpr uint32_t DP3_RECENT_PAIRS = 1024;
constexpr uint32_t DP3_RESEND_MS = 2000;
constexpr int DP3_RESEND_TRIES = 4;
// Once this many copies wait for an acknowledgement, further reliable packets are still sent but
// get no resends of their own.
constexpr uint32_t DP3_MAX_KEPT = 1024;
constexpr uint32_t DP3_ENUM_MS = 5000;
constexpr uint32_t DP3_SIDE_PORT = 5310;
constexpr uint32_t DP3_TEXT_BYTES = 120;
constexpr uint32_t DP3_MAX_PROVIDERS = 16;
constexpr uint32_t DP3_CONNECT_NAME_BYTES = 120; // what the game's command-line join passes
constexpr int DP3_ATTEMPTS = 5;

// {BAD0DE20-A4FF-11CF-867C-444553540000}, its digits in reading order.
const HostDpGuid DP3_APPLICATION = {{0xBA, 0xD0, 0xDE, 0x20, 0xA4, 0xFF, 0x11, 0xCF, 0x86, 0x7C,
                                     0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

// Network entries return null for success and otherwise one of these texts or another message. The
// texts are static, so the caller does not free them.
const char DP3_LIBRARY[] = "ZAVDP3.DLL";
const char DP3_BAD_HANDLE[] = "Bad Handle!";
const char DP3_NO_SLOTS[] = "No Free Network Slots!";
const char DP3_THREAD_FAILURE[] = "Network Thread Failure!";
const char DP3_NO_LONGER[] = "Session no longer available!";
const char DP3_CANNOT_LOCATE[] = "ZAVDP3: Cannot Locate Game to Join!";
const char DP3_ESCAPE[] = "Escape Pressed!";
constexpr uint32_t DP3_KEY_ESCAPE = 0x01; // set-1 scan code

// Reading this can use up a key press, so OpenSession discards one reading before a join and later
// code keeps a result it needs twice.
bool dp3_Escaped()
{
    return (Host_GetKeyState(DP3_KEY_ESCAPE) & HOST_KEY_PRESSED) != 0;
}
const char DP3_NO_SYNC[] = "ZAVDP3: Unable to Sync with Host!";
const char DP3_OPEN_ERROR[] = "ZAVDP3: Server Open Error!";
const char DP3_COM_ERROR[] = "ZAVDP3: Unable to open Com Port!";
// Prefix of the names used by players that join only to ask for something. dp3_Handle keeps their
// arrival from the game.
const char DP3_REQ[] = "@@@REQ-";
const char DP3_REQ_DESC[] = "@@@REQ-DESC";
// Eleven characters; that length is written out as 11 where descriptions are stored, sent and
// read.
const char DP3_REP_DESC[] = "@@@REP-DESC";
const char DP3_GROUP[] = "MASTER_GROUP";

// An entry's name starts with '*' when it is the current provider and a space otherwise, so
// comparisons begin at name + 1. The object belongs to this table and is kept for reuse while
// inUse is set.
struct Dp3Provider
{
    char name[DP3_TEXT_BYTES]; // marker first
    HostDpGuid guid;
    bool inUse;
    HostDp* dp;
    int kind;
};

// Built by OpenSession on the game thread and entered in the table only once the join has
// succeeded. From then on the receive thread works on it too, until CloseSession has joined that
// thread.
struct Dp3NetSession
{
    NetSessionHandle self;
    bool escaped = false; // Escape ended the join
    HostDp* dp;
    uint32_t startTime;
    uint32_t ownId;
    // Stays 0 when a joiner finds no group; the player is then added to none.
    uint32_t groupId;
    uintptr_t word;
    bool host;
    bool succeeded;
    const char* result;
    char* fullName;
    char* playerName;
    uint32_t ownAddressId;
    // A 32-bit length that counts the tag, then the tag, then the posted text without a NUL.
    uint8_t* desc;
    // Given to the service with the own player and waited on by the receive thread; CloseSession
    // sets it to cut a wait short.
    HostEvent* event;
    std::thread thread;
    std::atomic<bool> run{false};
    std::atomic<bool> alive{false};
    // The receive thread puts and the game thread gets, through GetBuffer. A second thread on
    // either side would break the queue's rule of one writer per index.
    PacketFifo* fifo;
    bool lobbyObject; // the object came from the lobby and is this session's own
};

// One copy of a reliable packet that one player has not acknowledged yet. A broadcast makes an
// entry for each receiver, with the same sequence.
struct Dp3Kept
{
    uint32_t destination;
    uint32_t sequence;
    uint32_t due;
    int tries;
    std::vector<uint8_t> packet;
};

// A copy of the game's block, used for settings, logging and dialogs, so it must be filled before
// those calls.
DriverServices dp3_services = DrvUtil_DefaultServices();
DriverServices* dp3_liveBlock = nullptr;
Dp3Provider dp3_providers[DP3_MAX_PROVIDERS];
int dp3_providerCount = 0;
char dp3_current[DP3_TEXT_BYTES] = "";
// 1 is IPX, 2 TCP/IP, 3 modem, 4 serial and 0 anything else. dp3_SetCurrent derives it from the
// name together with dp3_direct, so neither should be set alone.
int dp3_kind = 0;
bool dp3_direct = false;
HostDpLobby* dp3_lobby = nullptr;
// Once set, sessions are opened through the lobby's connection, and listing or describing sessions
// gives a fixed answer without a search.
bool dp3_lobbyMode = false;
HostSocket dp3_side = HOST_NO_SOCKET;
char dp3_serverAddress[DP3_TEXT_BYTES] = "";
char dp3_phone[DP3_TEXT_BYTES] = "";
int dp3_serial[5] = {0, 5, 0, 0, 1};
int dp3_searchTimeout = 3;
uint16_t dp3_sidePort = DP3_SIDE_PORT;

// Guards the table, the open count and the handle counter. It does not guard what a session
// contains.
std::mutex dp3_sessionsMutex;
Dp3NetSession* dp3_sessions[DP3_SESSIONS] = {};
int dp3_open = 0;
// Raised by 0x10 before use, so the first handle is 0x20 and 0 is not an early handle.
uint32_t dp3_nextHandle = 0x10;

// Guards dp3_kept, which the game thread fills and the receive thread empties and resends from.
// dp3_recent and dp3_reasm have no lock: the receive thread works on them, and Startup may clear
// them only while that thread is not running.
std::mutex dp3_keptMutex;
std::vector<Dp3Kept> dp3_kept;
std::deque<NetRecent<uint32_t>> dp3_recent;
// Raised before use, so the first reliable packet carries 1.
std::atomic<uint32_t> dp3_sequence{0};
std::atomic<uint16_t> dp3_message{0};
Dp3Reassembler dp3_reasm;
// Set before the receive thread starts and from then on touched by that thread alone, so it needs
// no lock.
uint32_t dp3_nextEnum = 0;
std::atomic<uint32_t> dp3_dropped{0};

void dp3_Drop()
{
    // Just a count that orders no other data, so relaxed is enough.
    dp3_dropped.fetch_add(1, std::memory_order_relaxed);
}

// Provider kind by the upper-cased name; first match wins.
int dp3_KindOf(const char* name)
{
    // Only ASCII letters are raised, and at most 119 characters are looked at.
    char upper[DP3_TEXT_BYTES];
    size_t i = 0;
    for (; name[i] && i + 1 < sizeof(upper); ++i)
        upper[i] = static_cast<char>(name[i] >= 'a' && name[i] <= 'z' ? name[i] - 32 : name[i]);
    upper[i] = 0;
    if (strstr(upper, "IPX")) return 1;
    if (strstr(upper, "TCP")) return 2;
    if (strstr(upper, "MODEM")) return 3;
    if (strstr(upper, "SERIAL")) return 4;
    return 0;
}

// Changes the name, the kind, the direct flag and the list markers in one go, so that they agree.
// The name must come without its marker character. An unknown name is kept as given and simply
// marks no entry.
void dp3_SetCurrent(const char* name)
{
    snprintf(dp3_current, sizeof(dp3_current), "%s", name ? name : "");
    dp3_kind = dp3_KindOf(dp3_current);
    dp3_direct = dp3_kind == 3 || dp3_kind == 4;
    for (int i = 0; i < dp3_providerCount; ++i)
        dp3_providers[i].name[0] = strcmp(dp3_providers[i].name + 1, dp3_current) == 0 ? '*' : ' ';
}

// Tells the game through flag 2 whether the current provider is a modem or serial line, leaving
// the other flags alone.
void dp3_SetBlockFlags(DriverServices* block)
{
    if (!block) return;
    if (dp3_direct)
        block->flags |= 2;
    else
        block->flags &= ~uintptr_t(2);
}

// Provider enumeration: " " + description, cut at " Connection For DirectPlay", the network
// kinds renamed.
void dp3_EnumProviders()
{
    // The callback appends at this count, so it starts again from 0.
    dp3_providerCount = 0;
    Host_DpEnumerate(EnumDPCallback, nullptr);
}

// An entry without an object passes through unchanged, so callers can run this over the whole
// table.
void dp3_ReleaseProvider(Dp3Provider& e)
{
    if (e.dp) Host_DpRelease(e.dp);
    e.dp = nullptr;
    e.inUse = false;
}

const char* dp3_ProviderText()
{
    switch (dp3_kind)
    {
        case 3:
            return "Error Opening Modem!\r\rIs your computer properly configured to support modem "
                   "play on this com port?";
        case 4:
            return "Error Opening Com Port!\r\rIs your computer properly configured to support "
                   "this com port?";
        default:
            return "Error Opening Network Provider!\r\rIs your computer properly configured in the "
                   "control panel to support the network protocol you have chosen?";
    }
}

// The object for a session or a search; with a lobby connection the lobby's own.
HostDp* dp3_CreateObject(bool* lobbyObject)
{
    *lobbyObject = false;
    // The lobby path makes a new object that the caller must release, which the output flag tells
    // it. The path below lends an object the provider table keeps.
    if (dp3_lobby && dp3_lobbyMode)
    {
        // A launch that names no application is for this game.
        HostDpConnection c{};
        const HostDpGuid none{};
        if (Host_DpLobbyGetConnectionSettings(dp3_lobby, &c) == HOST_DP_OK &&
            HostDp_GuidEqual(c.session.application, none))
        {
            c.session.application = DP3_APPLICATION;
            c.session.flags = 0x40;
            // Written back before the connect, which works from the lobby's stored settings.
            Host_DpLobbySetConnectionSettings(dp3_lobby, &c);
        }
        HostDp* dp = nullptr;
        if (const uint32_t r = Host_DpLobbyConnect(dp3_lobby, &dp))
        {
            NetDrv_Box(DP3_LIBRARY, "LobbyConnect: %s",
                       DrvNet_Dp3ErrorText(r) ? DrvNet_Dp3ErrorText(r) : "");
            return nullptr;
        }
        *lobbyObject = true;
        return dp;
    }
    for (int i = 0; i < dp3_providerCount; ++i)
    {
        Dp3Provider& e = dp3_providers[i];
        if (strcmp(e.name + 1, dp3_current) != 0) continue;
        // A modem or serial object is made afresh for each use, while a network provider's object
        // is created once and handed out again.
        if (dp3_direct) dp3_ReleaseProvider(e);
        if (!e.inUse)
        {
            if (Host_DpCreate(e.guid, &e.dp) != HOST_DP_OK)
            {
                NetDrv_Box(DP3_LIBRARY, "Unable to Create DP3 Object!");
                return nullptr;
            }
            e.inUse = true;
        }
        return e.dp;
    }
    return nullptr;
}

// ---- sessions ------------------------------------------------------------------------------

Dp3NetSession* dp3_Find(NetSessionHandle handle)
{
    // The caller must hold dp3_sessionsMutex while it searches.
    for (Dp3NetSession* s : dp3_sessions)
        if (s && s->self == handle) return s;
    return nullptr;
}

// Returns null when the handle is good and the error text otherwise, so an entry can pass the
// result straight on. The lock covers the lookup alone: the session is used after it is released,
// so CloseSession must not run during another entry.
const char* dp3_Check(NetSessionHandle handle, Dp3NetSession** out)
{
    std::lock_guard<std::mutex> lock(dp3_sessionsMutex);
    Dp3NetSession* s = dp3_Find(handle);
    if (!s || handle == 0) return DP3_BAD_HANDLE;
    *out = s;
    return nullptr;
}

// Frees the session's own memory, queue and event but neither closes nor releases the service
// object. A running receive thread must be joined first, since destroying a joinable std::thread
// ends the program.
void dp3_FreeSession(Dp3NetSession* s)
{
    if (!s) return;
    s->self = 0;
    Fifo_Destroy(s->fifo);
    free(s->fullName);
    free(s->playerName);
    free(s->desc);
    if (s->event) Host_EventClose(s->event);
    delete s;
}

bool dp3_SeenBefore(uint32_t sequence, uint32_t sender)
{
    // The sender is part of the key because each machine counts its sequences from 1, so equal
    // numbers from two players are different packets.
    return NetDrv_SeenBefore(dp3_recent, sequence, sender, DP3_RECENT_PAIRS,
                             [](uint32_t a, uint32_t b) { return a == b; });
}

// Puts the sender's id in front of the packet. A packet the queue refuses, being full or too long
// for a slot, is counted as dropped.
void dp3_Queue(Dp3NetSession* s, uint32_t sender, const uint8_t* data, uint32_t length)
{
    uint8_t head[4];
    Bytes_PutU32(head, sender);
    if (Fifo_Put2(s->fifo, head, 4, data, length) != FIFO_PUT_STORED) dp3_Drop();
}

void dp3_AnswerDescription(Dp3NetSession* s, uint32_t to)
{
    uint32_t word = 0;
    memcpy(&word, s->desc, 4);
    // The stored length counts the tag: a text of 20 bytes is stored as 31 and comes out as 20
    // here.
    const uint32_t textLength = word > 11 ? word - 11 : 0;
    const uint32_t seconds = (Host_GetTime() - s->startTime) / 1000;
    char out[DP3_DESC_BYTES + 64];
    const int n = snprintf(out, sizeof(out), "%s%.*s\nGame Time: %02u:%02u:%02u", DP3_REP_DESC,
                           static_cast<int>(textLength), reinterpret_cast<char*>(s->desc + 4 + 11),
                           seconds / 3600, (seconds / 60) % 60, seconds % 60);
    // snprintf returns the length it wanted, so the size sent is limited to the buffer; otherwise
    // one is added for the NUL.
    if (n > 0)
        Host_DpSend(s->dp, s->ownId, to, 0, out,
                    static_cast<uint32_t>(n < int(sizeof(out)) ? n + 1 : sizeof(out)));
}

// Compares how many players the host sees with how many the joiner listed. Only the counts are
// compared, not the ids. The answer goes guaranteed because the joiner waits for it.
void dp3_AnswerJoinCheck(Dp3NetSession* s, uint32_t to, uint32_t count)
{
    uint32_t mine = 0;
    Host_DpEnumPlayers(
        s->dp, 0,
        [](uint32_t, uint32_t, const char*, void* user)
        {
            ++*static_cast<uint32_t*>(user);
            return true;
        },
        &mine);
    const uint8_t answer = mine == count ? 'G' : 'B';
    Host_DpSend(s->dp, s->ownId, to, HOST_DPSEND_GUARANTEED, &answer, 1);
}

// One message addressed to the own player.
void dp3_Handle(Dp3NetSession* s, uint32_t from, const uint8_t* bytes, uint32_t length)
{
    // A creation message has its type at 0, the kind of player at 4, the id at 8 and the name from
    // 12. The search for a NUL comes before the comparisons so that they stay inside the message.
    if (from == HOST_DPID_SYSMSG)
    {
        if (length >= 12 && Bytes_GetU32(bytes) == HOST_DPSYS_CREATEPLAYERORGROUP && length > 12 &&
            memchr(bytes + 12, 0, length - 12) &&
            strncmp(reinterpret_cast<const char*>(bytes + 12), DP3_REQ, strlen(DP3_REQ)) == 0)
        {
            if (s->host && strncmp(reinterpret_cast<const char*>(bytes + 12), DP3_REQ_DESC,
                                   strlen(DP3_REQ_DESC)) == 0)
                dp3_AnswerDescription(s, Bytes_GetU32(bytes + 8));
            // Puts the next scan two seconds ahead. On a host that scan answers once more if the
            // asker is still there, which covers a lost reply.
            dp3_nextEnum = Host_GetTime() + 2000;
            return;
        }
        // Queued under sender 0, which GetBuffer compares with HOST_DPID_SYSMSG to know a system
        // message from a player's packet.
        dp3_Queue(s, 0, bytes, length);
        return;
    }
    Dp3Message m;
    if (Dp3Proto_Parse(bytes, length, &m) != Dp3Drop::None)
    {
        dp3_Drop();
        return;
    }
    switch (m.kind)
    {
        case Dp3Kind::Ack:
        {
            // Only the player a copy went to may acknowledge it.
            std::lock_guard<std::mutex> lock(dp3_keptMutex);
            const size_t before = dp3_kept.size();
            std::erase_if(dp3_kept, [&](const Dp3Kept& k)
                          { return k.sequence == m.sequence && k.destination == from; });
            // Nothing erased means a repeated, late or foreign acknowledgement, which is counted
            // and otherwise ignored.
            if (dp3_kept.size() == before) dp3_Drop();
            return;
        }
        // dp3_JoinCheck reads these answers itself before the receive thread exists; one that
        // turns up here is too late to matter.
        case Dp3Kind::JoinGood:
        case Dp3Kind::JoinBad:
            return;
        case Dp3Kind::JoinList:
            if (s->host) dp3_AnswerJoinCheck(s, from, m.idCount);
            return;
        case Dp3Kind::Reliable:
        {
            uint8_t ack[5];
            // Acknowledged even when it is a repeat: a resend means the earlier acknowledgement
            // may have been lost, and without a new one the sender would go on resending.
            Host_DpSend(s->dp, s->ownId, from, 0, ack, Dp3Proto_Ack(ack, sizeof(ack), m.sequence));
            if (dp3_SeenBefore(m.sequence, from)) return;
            dp3_Queue(s, from, m.data, m.dataLength);
            return;
        }
        case Dp3Kind::Data:
            dp3_Queue(s, from, m.data, m.dataLength);
            return;
        case Dp3Kind::Fragment:
        {
            uint8_t packet[DP3_MAX_PACKET];
            uint32_t n = 0;
            // Stored means that more pieces are awaited and nothing is passed on yet. Results
            // other than Stored and Complete count as a drop.
            const Dp3Piece piece = Dp3Reasm_Add(&dp3_reasm, from, m, Host_GetTime(), packet, &n);
            if (piece == Dp3Piece::Complete)
                dp3_Queue(s, from, packet, n);
            else if (piece != Dp3Piece::Stored)
                dp3_Drop();
            return;
        }
    }
}

void dp3_Resend(Dp3NetSession* s)
{
    const uint32_t now = Host_GetTime();
    // Held during the sends as well, so an acknowledgement or a new reliable packet waits until
    // the pass is over.
    std::lock_guard<std::mutex> lock(dp3_keptMutex);
    NetDrv_Resend(dp3_kept, now, DP3_RESEND_MS,
                  [s](const Dp3Kept& k) {
                      // Goes to the one player that has not answered, even when the first copy was
                      // a broadcast.
                      Host_DpSend(s->dp, s->ownId, k.destination, 0, k.packet.data(),
                                  uint32_t(k.packet.size()));
                  });
}

// Each turn waits, empties the service into the queue, resends what is due and now and then scans
// the players. The thread writes the queue and GetBuffer reads it, so neither needs a lock for
// that.
void dp3_ReceiveThread(Dp3NetSession* s)
{
    s->alive = true;
    static thread_local uint8_t buffer[HOST_DP_MAX_MESSAGE];
    while (s->run.load())
    {
        // The limit of 500 ms lets resends, scans and the stop flag be looked at even when nothing
        // arrives.
        Host_EventWait(s->event, 500);
        for (;;)
        {
            uint32_t room = DP3_FIFO_SLOT_BYTES;
            // Null data only asks whether a largest packet would fit. Stopping here leaves
            // messages with the service until GetBuffer frees a slot; received first, a reliable
            // packet would be acknowledged and then lost to the full queue.
            if (Fifo_Put(s->fifo, nullptr, &room) != FIFO_PUT_STORED) break;
            uint32_t from = 0, to = s->ownId, size = sizeof(buffer);
            const uint32_t r =
                Host_DpReceive(s->dp, &from, &to, HOST_DPRECEIVE_TOPLAYER, buffer, &size);
            if (r == HOST_DPERR_NOMESSAGES) break;
            // An error ends this round of receiving but not the thread, which tries again after
            // its next wait.
            if (r != HOST_DP_OK)
            {
                if (dp3_services.LogError)
                    dp3_services.LogError("ZAVDP3.DLL: Error receiving Packet!\n   %s\n",
                                          DrvNet_Dp3ErrorText(r) ? DrvNet_Dp3ErrorText(r) : "");
                break;
            }
            dp3_Handle(s, from, buffer, size);
        }
        dp3_Resend(s);
        const uint32_t now = Host_GetTime();
        // The signed difference keeps working when the clock wraps: a time of 5 against a due time
        // of 0xFFFFFFF0 gives 21, so the scan is due.
        if (static_cast<int32_t>(now - dp3_nextEnum) >= 0)
        {
            dp3_nextEnum = now + DP3_ENUM_MS;
            if (s->host)
            {
                // The ids are gathered first and answered after the enumeration, so nothing is
                // sent from inside the callback.
                std::vector<uint32_t> askers;
                Host_DpEnumPlayers(
                    s->dp, HOST_DPENUMPLAYERS_REMOTE,
                    [](uint32_t id, uint32_t, const char* name, void* user)
                    {
                        if (strncmp(name, DP3_REQ_DESC, strlen(DP3_REQ_DESC)) == 0)
                            static_cast<std::vector<uint32_t>*>(user)->push_back(id);
                        return true;
                    },
                    &askers);
                for (uint32_t id : askers) dp3_AnswerDescription(s, id);
            }
        }
    }
    s->alive = false;
}

// The description is meaningful only when got is set, which EnumSessionsToFind does as it stops
// the search.
struct Dp3Find
{
    const char* fullName; // null: the first session
    HostDpSessionDesc found;
    bool got;
};

// What a listing gathers: the names of the application's sessions without its id.
struct Dp3Names
{
    const char* id;
    size_t idLength;
    char* buffer;
    uint32_t size, at;
};

// Searches as a join does: four times on the network providers, once on the others.
bool dp3_Locate(HostDp* dp, const char* fullName, HostDpSessionDesc* out)
{
    // On a modem or serial line the wanted name is dropped and the first session found is taken.
    Dp3Find f{dp3_direct ? nullptr : fullName, {}, false};
    // A search ends as soon as the session turns up. With a timeout of 3, a network provider is
    // asked for up to four times 3000 ms.
    const int tries = dp3_kind == 1 || dp3_kind == 2 ? 4 : 1;
    for (int i = 0; i < tries && !f.got; ++i)
        Host_DpEnumSessions(dp, DP3_APPLICATION, uint32_t(dp3_searchTimeout) * 1000,
                            EnumSessionsToFind, &f);
    if (f.got) *out = f.found;
    return f.got;
}

// Replaces the list's contents and returns its size. Ids past DP3_MAX_JOIN_IDS are not stored or
// counted, so the result fits the buffer dp3_JoinCheck builds from it.
uint32_t dp3_CountPlayers(HostDp* dp, uint32_t flags, std::vector<uint32_t>* ids)
{
    ids->clear();
    Host_DpEnumPlayers(
        dp, flags,
        [](uint32_t id, uint32_t, const char*, void* user)
        {
            auto* v = static_cast<std::vector<uint32_t>*>(user);
            if (v->size() < DP3_MAX_JOIN_IDS) v->push_back(id);
            return true;
        },
        ids);
    return static_cast<uint32_t>(ids->size());
}

// The joiner's check that its player list is the host's: true when the host says so.
bool dp3_JoinCheck(Dp3NetSession* s)
{
    static uint8_t buffer[HOST_DP_MAX_MESSAGE];
    // Up to five rounds of 3 seconds. The list is taken anew in each, as players may have come or
    // gone since the last one.
    for (int round = 0; round < 5; ++round)
    {
        std::vector<uint32_t> ids;
        dp3_CountPlayers(s->dp, 0, &ids);
        uint8_t list[5 + 4 * DP3_MAX_JOIN_IDS];
        const uint32_t n = Dp3Proto_JoinList(list, sizeof(list), ids.data(), uint32_t(ids.size()));
        // Sent to all players because the joiner does not know which one is the host; dp3_Handle
        // lets only the host answer.
        Host_DpSend(s->dp, s->ownId, HOST_DPID_ALLPLAYERS, HOST_DPSEND_GUARANTEED, list, n);
        const uint32_t start = Host_GetTime();
        while (Host_GetTime() - start < 3000)
        {
            if (dp3_Escaped())
            {
                // Kept in the session because the key reading may be used up, and dp3_OpenAttempts
                // has to tell an Escape from a refusal.
                s->escaped = true;
                return false;
            }
            uint32_t from = 0, to = 0, size = sizeof(buffer);
            // The joiner receives here itself, as its receive thread has not started yet. Messages
            // other than a one-byte answer from a player are thrown away.
            const uint32_t r = Host_DpReceive(s->dp, &from, &to, HOST_DPRECEIVE_ALL, buffer, &size);
            if (r == HOST_DPERR_NOMESSAGES)
            {
                Host_EventWait(s->event, 10);
                continue;
            }
            if (r != HOST_DP_OK) return false;
            if (from == HOST_DPID_SYSMSG || size != 1) continue;
            if (buffer[0] == 'G') return true;
            if (buffer[0] == 'B') return false;
        }
    }
    return false;
}

struct Dp3GroupFind
{
    uint32_t id;
};

// Returns null once the player is in the session, otherwise the error text. Each attempt opens,
// creates a player, checks the player list and looks for an id clash. A failed check or a clash
// leaves the session and tries again, while failures to open or to create the player end at once.
const char* dp3_OpenAttempts(Dp3NetSession* s, HostDpSessionDesc* desc)
{
    // Static because the pointer is returned to the game after this function has ended.
    static char text[512];
    for (int attempt = 0; attempt < DP3_ATTEMPTS; ++attempt)
    {
        // A lobby object comes already connected, so its first attempt skips the opening. Later
        // ones need a new connection because the failed attempt closed the old one.
        if (!s->lobbyObject || attempt > 0)
        {
            if (s->lobbyObject)
            {
                Host_DpRelease(s->dp);
                bool lobby = false;
                s->dp = dp3_CreateObject(&lobby);
                if (!s->dp) return DP3_THREAD_FAILURE;
            }
            else
            {
                const uint32_t r =
                    Host_DpOpen(s->dp, desc, s->host ? HOST_DPOPEN_CREATE : HOST_DPOPEN_JOIN);
                if (r != HOST_DP_OK)
                {
                    const char* error = DrvNet_Dp3ErrorText(r) ? DrvNet_Dp3ErrorText(r) : "";
                    if (dp3_services.LogError)
                        dp3_services.LogError("ZAVDP3.DLL: Unable to Open Network!\n   %s\n",
                                              error);
                    return dp3_kind == 4 && r == HOST_DPERR_NOCONNECTION ? DP3_COM_ERROR
                                                                         : DP3_OPEN_ERROR;
                }
            }
            if (dp3_Escaped())
            {
                Host_DpClose(s->dp);
                return DP3_ESCAPE;
            }
        }
        const uint32_t r = Host_DpCreatePlayer(s->dp, &s->ownId, "", "", s->event);
        if (r != HOST_DP_OK)
        {
            const char* error = DrvNet_Dp3ErrorText(r) ? DrvNet_Dp3ErrorText(r) : "";
            snprintf(text, sizeof(text),
                     "ZAVDP3.DLL: Unable to Create Player!\n   %s\nPass: %d\nName: %s\nID: "
                     "%X\nEvent: %X",
                     error, attempt == 0 ? 1 : 2, s->playerName, s->ownId, 1u);
            if (dp3_services.LogError)
                dp3_services.LogError("ZAVDP3.DLL: Unable to Create Player!\n   %s\n", error);
            Host_DpClose(s->dp);
            return text;
        }
        // Read once into a variable, as a second reading below might no longer report the press. A
        // host is stopped by it too.
        const bool escaped = dp3_Escaped();
        if (escaped || (!s->host && !dp3_JoinCheck(s)))
        {
            Host_DpDestroyPlayer(s->dp, s->ownId);
            Host_DpClose(s->dp);
            if (escaped || s->escaped) return DP3_ESCAPE;
            // Waits between 0 and 2999 ms, taken from the clock, so joiners that failed together
            // do not all return together. After the last attempt there is no wait.
            if (attempt + 1 < DP3_ATTEMPTS) NetDrv_SleepMs(Host_GetTime() % 3000);
            continue;
        }
        std::vector<uint32_t> remote;
        // Remote players and groups share the id space checked here; finding the own new id among
        // them means it is not unique.
        dp3_CountPlayers(s->dp, HOST_DPENUMPLAYERS_REMOTE | HOST_DPENUMPLAYERS_GROUP, &remote);
        bool clash = false;
        for (uint32_t id : remote) clash = clash || id == s->ownId;
        if (clash)
        {
            Host_DpDestroyPlayer(s->dp, s->ownId);
            Host_DpClose(s->dp);
            continue;
        }
        if (s->host)
            Host_DpCreateGroup(s->dp, &s->groupId, DP3_GROUP);
        else
        {
            // The host has already made the group, so a joiner looks it up by name. The id stays 0
            // when it is not there.
            Dp3GroupFind g{0};
            Host_DpEnumGroups(s->dp, EnumGroups, &g);
            s->groupId = g.id;
        }
        uint32_t largest = 0;
        // A failure here is logged and the join goes on.
        if (const uint32_t c = Host_DpGetCaps(s->dp, &largest))
            if (dp3_services.LogError)
                dp3_services.LogError("ZAVDP3.DLL: Unable to get network capabilities!\n   %s\n",
                                      DrvNet_Dp3ErrorText(c) ? DrvNet_Dp3ErrorText(c) : "");
        if (s->groupId) Host_DpAddPlayerToGroup(s->dp, s->groupId, s->ownId);
        s->ownAddressId = s->ownId;
        // From the moment the session is in the table, this is what lets dp3_AnswerSide speak for
        // it.
        s->succeeded = true;
        return nullptr;
    }
    return DP3_NO_SYNC;
}

// ---- the side channel ----------------------------------------------------------------------

void dp3_AnswerSide()
{
    // Called from GetBuffer, so queries are answered as often as the game asks for packets.
    if (dp3_side == HOST_NO_SOCKET) return;
    Dp3NetSession* s = nullptr;
    {
        std::lock_guard<std::mutex> lock(dp3_sessionsMutex);
        for (Dp3NetSession* k : dp3_sessions)
            if (k && k->succeeded) s = k;
    }
    uint8_t in[256];
    // At most 64 datagrams for each call, so a busy port cannot hold up the game thread.
    for (int i = 0; i < 64; ++i)
    {
        uint32_t ip = 0;
        uint16_t port = 0;
        const int n = Host_SocketRecvFrom(dp3_side, in, sizeof(in), &ip, &port);
        if (n < 0)
        {
            // A datagram too large for the buffer costs just that one turn. Another error, such as
            // nothing waiting, ends the reading.
            if (Host_SocketLastError() == HOST_WSAEMSGSIZE) continue;
            return;
        }
        if (n < 1 || in[0] != '#' || !s) continue;
        HostDpSessionDesc desc{};
        if (Host_DpGetSessionDesc(s->dp, &desc) != HOST_DP_OK) continue;
        // The reply is '$', 16 bytes of session id and the full name with its NUL, 18 bytes plus
        // the name: a name of 20 gives 38. SetConnectAddress reads it at the same offsets.
        uint8_t out[1 + 16 + HOST_DP_NAME_BYTES] = {'$'};
        memcpy(out + 1, desc.instance.bytes, 16);
        const size_t len = strnlen(s->fullName, HOST_DP_NAME_BYTES - 1);
        memcpy(out + 17, s->fullName, len);
        out[17 + len] = 0;
        Host_SocketSendTo(dp3_side, out, static_cast<uint32_t>(18 + len), ip, port);
    }
}

// Queries that came while no session was open asked about none: read and not answered.
void dp3_DrainSide()
{
    uint8_t in[256];
    uint32_t ip = 0;
    uint16_t port = 0;
    // Stops at the first error other than an oversized datagram, and after 256 datagrams in any
    // case.
    for (int i = 0; i < 256 && dp3_side != HOST_NO_SOCKET; ++i)
        if (Host_SocketRecvFrom(dp3_side, in, sizeof(in), &ip, &port) < 0 &&
            Host_SocketLastError() != HOST_WSAEMSGSIZE)
            break;
}

void dp3_OpenSide()
{
    // An open socket is kept, so a second call changes nothing.
    if (dp3_side != HOST_NO_SOCKET) return;
    dp3_side = Host_SocketOpenUdp();
    if (dp3_side == HOST_NO_SOCKET) return;
    // A second game on this machine finds the port taken and takes any free one.
    if (Host_SocketBind(dp3_side, 0, dp3_sidePort) != 0 && Host_SocketBind(dp3_side, 0, 0) != 0)
    {
        Host_SocketClose(dp3_side);
        dp3_side = HOST_NO_SOCKET;
    }
}

void dp3_CloseAll()
{
    // The handles are copied out first because CloseSession locks the same mutex, and a std::mutex
    // locked twice by one thread can hang.
    std::vector<NetSessionHandle> open;
    {
        std::lock_guard<std::mutex> lock(dp3_sessionsMutex);
        for (Dp3NetSession* s : dp3_sessions)
            if (s) open.push_back(s->self);
    }
    for (NetSessionHandle h : open) CloseSession(h);
}

// Runs when the library is unloaded, for a game that did not call Terminate. After Terminate the
// sessions and provider objects are already gone, which leaves the lobby to release.
__attribute__((destructor)) void dp3_Detach()
{
    dp3_CloseAll();
    for (int i = 0; i < dp3_providerCount; ++i) dp3_ReleaseProvider(dp3_providers[i]);
    if (dp3_lobby) Host_DpLobbyRelease(dp3_lobby);
    dp3_lobby = nullptr;
}
} // namespace

// ---- common entries ------------------------------------------------------------------------

DRIVER_EXPORT int Initialize(DriverServices* services)
{
    if (!services) return 0;
    // The copy comes first because the settings calls below read through it.
    dp3_services = *services;
    dp3_liveBlock = services;
    // The side channel's port and the service port are settings, so that separate
    // installations (and tests) can share one machine.
    Host_DpSetServicePort(NetDrv_ConfigPort(dp3_services, "DirectPlay 3", "Port", 0));
    dp3_sidePort = NetDrv_ConfigPort(dp3_services, "DirectPlay 3", "Side Port", DP3_SIDE_PORT);
    dp3_OpenSide();
    static const char* const keys[5] = {"Port", "Rate", "Stop Bits", "Parity", "Flow Control"};
    static const int defaults[5] = {0, 5, 0, 0, 1};
    for (int i = 0; i < 5; ++i)
    {
        char text[16];
        // The buffer goes in holding the default and is ended by hand afterwards, so atoi has a
        // bounded text to read.
        snprintf(text, sizeof(text), "%d", defaults[i]);
        NetDrv_Config(dp3_services, 1, "DirectPlay 3\\Serial", keys[i], text, sizeof(text));
        text[sizeof(text) - 1] = 0;
        dp3_serial[i] = atoi(text);
    }
    NetDrv_Config(dp3_services, 1, "DirectPlay 3\\IP", "Server Address", dp3_serverAddress,
                  DP3_TEXT_BYTES);
    dp3_serverAddress[DP3_TEXT_BYTES - 1] = 0;
    NetDrv_Config(dp3_services, 1, "DirectPlay 3\\Modem", "Phone Number", dp3_phone,
                  DP3_TEXT_BYTES);
    dp3_phone[DP3_TEXT_BYTES - 1] = 0;
    char provider[DP3_TEXT_BYTES] = "";
    NetDrv_Config(dp3_services, 1, "DirectPlay 3", "Provider", provider, sizeof(provider));
    provider[sizeof(provider) - 1] = 0;
    // The stored name is needed before the enumeration, where the callback compares with it to set
    // the marker. dp3_SetCurrent follows because it goes over the filled table.
    snprintf(dp3_current, sizeof(dp3_current), "%s", provider);
    dp3_EnumProviders();
    dp3_SetCurrent(provider);
    dp3_SetBlockFlags(services);
    dp3_searchTimeout = NetDrv_SearchTimeout(dp3_services, "DirectPlay 3");
    return 0;
}

// Sessions are closed before the provider objects are released, since closing one still calls its
// object.
DRIVER_EXPORT void Terminate(void)
{
    if (dp3_side != HOST_NO_SOCKET) Host_SocketClose(dp3_side);
    dp3_side = HOST_NO_SOCKET;
    dp3_CloseAll();
    for (int i = 0; i < dp3_providerCount; ++i) dp3_ReleaseProvider(dp3_providers[i]);
    dp3_liveBlock = nullptr;
}

DRIVER_EXPORT int Startup(void*)
{
    // Sequences and half-built fragments remembered from earlier play could make new packets look
    // like repeats or mix with old pieces.
    dp3_recent.clear();
    Dp3Reasm_Clear(&dp3_reasm);
    return 0;
}

DRIVER_EXPORT void Shutdown(void) {}

// Messages dropped since the library was loaded (for diagnostics and tests).
DRIVER_EXPORT uint32_t Dp3Net_DroppedMessages(void)
{
    return dp3_dropped.load();
}

// ---- network entries -----------------------------------------------------------------------

DRIVER_EXPORT NetResult OpenSession(NetSessionHandle* handle, const char* applicationId,
                                    const char* sessionName, const char* playerName,
                                    NetAddress* ownAddress, int host, uintptr_t word)
{
    if (!handle || !applicationId || !sessionName) return DP3_THREAD_FAILURE;
    {
        std::lock_guard<std::mutex> lock(dp3_sessionsMutex);
        // One session at a time, although the table has more slots. The lock is let go again
        // because the join that follows can take many seconds.
        if (dp3_open > 0) return DP3_NO_SLOTS;
    }
    // Stays private until everything has succeeded, so each failure below only has to free it.
    auto* s = new Dp3NetSession;
    s->fifo = Fifo_Create(DP3_FIFO_SLOT_BYTES, DP3_FIFO_SLOTS);
    s->desc = static_cast<uint8_t*>(calloc(1, DP3_DESC_BYTES));
    const size_t full = strlen(applicationId) + strlen(sessionName) + 1;
    s->fullName = static_cast<char*>(malloc(full));
    s->playerName = strdup(playerName ? playerName : "");
    s->event = Host_EventCreate();
    // The allocations are tested together, and a session with some of them missing goes to
    // dp3_FreeSession as it is.
    if (!s->fifo || !s->desc || !s->fullName || !s->playerName || !s->event)
    {
        dp3_FreeSession(s);
        return DP3_THREAD_FAILURE;
    }
    snprintf(s->fullName, full, "%s%s", applicationId, sessionName);
    memcpy(s->desc + 4, DP3_REP_DESC, 11);
    // A length of 11 stands for the tag alone: until PostSessionDesc is called, askers get an
    // empty description and the time.
    const uint32_t tagOnly = 11;
    memcpy(s->desc, &tagOnly, 4);
    s->host = host != 0;
    s->word = word;
    s->startTime = Host_GetTime();
    dp3_Escaped(); // read once: a press from before the join does not end it
    s->dp = dp3_CreateObject(&s->lobbyObject);
    if (!s->dp)
    {
        const char* text = dp3_ProviderText();
        dp3_FreeSession(s);
        return text;
    }
    HostDpSessionDesc desc{};
    desc.flags = 0x40;
    desc.application = DP3_APPLICATION;
    snprintf(desc.name, sizeof(desc.name), "%s", s->fullName);
    // Joining by name needs the id of the running session, which only a search gives. A host
    // creates its own, and a lobby object is connected already.
    if (!s->host && !s->lobbyObject)
    {
        HostDpSessionDesc found{};
        const bool located = dp3_Locate(s->dp, s->fullName, &found);
        // Read whether or not the search succeeded, so that an Escape is reported as such and not
        // as a missing game.
        const bool escaped = dp3_Escaped();
        if (escaped || !located)
        {
            dp3_FreeSession(s);
            return escaped ? DP3_ESCAPE : DP3_CANNOT_LOCATE;
        }
        desc.instance = found.instance;
        desc.maxPlayers = 32;
        desc.currentPlayers = 1;
    }
    const char* failed = dp3_OpenAttempts(s, &desc);
    if (failed)
    {
        // The session owns a lobby object, while a provider's object stays in the table for the
        // next attempt.
        if (s->lobbyObject) Host_DpRelease(s->dp);
        dp3_FreeSession(s);
        return failed;
    }
    // Held to the end, so the slot, the handle and the count change together.
    std::lock_guard<std::mutex> lock(dp3_sessionsMutex);
    int slot = -1;
    for (uint32_t i = 0; i < DP3_SESSIONS && slot < 0; ++i)
        if (!dp3_sessions[i]) slot = static_cast<int>(i);
    if (slot < 0)
    {
        Host_DpClose(s->dp);
        dp3_FreeSession(s);
        return DP3_NO_SLOTS;
    }
    dp3_DrainSide();
    s->self = static_cast<NetSessionHandle>(dp3_nextHandle += 0x10);
    dp3_sessions[slot] = s;
    ++dp3_open;
    // Set before the thread starts, as are the flags and time below: a thread that found run still
    // false would leave at once.
    s->run = true;
    s->alive = false;
    dp3_nextEnum = Host_GetTime() + DP3_ENUM_MS;
    s->thread = std::thread(dp3_ReceiveThread, s);
    *handle = s->self;
    if (ownAddress)
    {
        // An address is the player id in the first four bytes and zeros after it, the form
        // SendBuffer reads back.
        memset(ownAddress->bytes, 0, NET_ADDRESS_BYTES);
        Bytes_PutU32(ownAddress->bytes, s->ownId);
    }
    return nullptr;
}

DRIVER_EXPORT NetResult CloseSession(NetSessionHandle handle)
{
    Dp3NetSession* s = nullptr;
    {
        std::lock_guard<std::mutex> lock(dp3_sessionsMutex);
        s = dp3_Find(handle);
        if (!s || handle == 0) return DP3_BAD_HANDLE;
        // Taken out of the table first, so a lookup by handle fails from here on. The lock is
        // released before the wait for the thread.
        for (Dp3NetSession*& k : dp3_sessions)
            if (k == s) k = nullptr;
        --dp3_open;
    }
    // Cleared before the event is set, so the woken thread sees it and leaves instead of waiting
    // again.
    s->run = false;
    Host_EventSet(s->event);
    // The thread uses the object, the queue and the event, so it has to end before any of them is
    // closed or freed.
    if (s->thread.joinable()) s->thread.join();
    Host_DpDestroyPlayer(s->dp, s->ownId);
    Host_DpClose(s->dp);
    if (s->lobbyObject)
        Host_DpRelease(s->dp);
    else if (dp3_direct)
        for (int i = 0; i < dp3_providerCount; ++i) dp3_ReleaseProvider(dp3_providers[i]);
    {
        std::lock_guard<std::mutex> lock(dp3_keptMutex);
        // Just one session can be open, so what is left waiting was its own.
        dp3_kept.clear();
    }
    dp3_FreeSession(s);
    return nullptr;
}

DRIVER_EXPORT NetResult SendBuffer(NetSessionHandle handle, const void* data, uint16_t length,
                                   const NetAddress* destination, uint32_t flags)
{
    Dp3NetSession* s = nullptr;
    if (NetResult bad = dp3_Check(handle, &s)) return bad;
    // Missing data or an oversized packet is left unsent, and the caller still gets the answer for
    // success.
    if ((!data && length) || length > DP3_MAX_PACKET) return nullptr;
    const uint32_t to = destination ? Bytes_GetU32(destination->bytes) : HOST_DPID_ALLPLAYERS;
    const bool reliable = (flags & NET_SEND_RELIABLE) != 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    uint8_t out[DP3_LARGEST + 8];
    // Shorter packets go out whole in one message; from this length on they are split into
    // fragments.
    if (length < DP3_LARGEST - 1)
    {
        if (!reliable)
        {
            const uint32_t n = Dp3Proto_Data(out, sizeof(out), bytes, length);
            Host_DpSend(s->dp, s->ownId, to, 0, out, n);
            return nullptr;
        }
        // All copies of a broadcast share this number, and an acknowledgement is matched by number
        // and player together.
        const uint32_t sequence = ++dp3_sequence;
        const uint32_t n = Dp3Proto_Reliable(out, sizeof(out), sequence, bytes, length);
        // A copy to every player is kept for each of them, so that every one acknowledges it.
        std::vector<uint32_t> destinations;
        // Lists the remote players alone, as the own player would not acknowledge its own packet.
        if (to == HOST_DPID_ALLPLAYERS)
            dp3_CountPlayers(s->dp, HOST_DPENUMPLAYERS_REMOTE, &destinations);
        else
            destinations.push_back(to);
        {
            // The copies are recorded before the send below. The other way round, a quick
            // acknowledgement could find no entry and the packet would be resent for nothing.
            std::lock_guard<std::mutex> lock(dp3_keptMutex);
            for (uint32_t d : destinations)
                if (dp3_kept.size() < DP3_MAX_KEPT)
                    dp3_kept.push_back(Dp3Kept{d, sequence, Host_GetTime() + DP3_RESEND_MS,
                                               DP3_RESEND_TRIES,
                                               std::vector<uint8_t>(out, out + n)});
        }
        Host_DpSend(s->dp, s->ownId, to, 0, out, n);
        return nullptr;
    }
    // Fragments; those of a reliable packet go guaranteed, so the packet arrives whole.
    const uint16_t number = ++dp3_message;
    const uint8_t count = Dp3Proto_FragmentCount(length);
    // Fragments are not added to dp3_kept; for a reliable packet the service's guaranteed delivery
    // takes the place of resends.
    for (uint8_t i = 0; i < count; ++i)
    {
        const uint32_t n = Dp3Proto_Fragment(out, sizeof(out), s->ownId, number, bytes, length, i);
        Host_DpSend(s->dp, s->ownId, to, reliable ? HOST_DPSEND_GUARANTEED : 0, out, n);
    }
    return nullptr;
}

// Hands over one packet for each call; a length of 0 with a null result means that there is
// nothing to read. System messages are turned into short records that start with 'S', so the game
// sees joins and losses in the same stream as packets.
DRIVER_EXPORT NetResult GetBuffer(NetSessionHandle handle, void* buffer, uint32_t* length,
                                  NetAddress* from)
{
    Dp3NetSession* s = nullptr;
    if (NetResult bad = dp3_Check(handle, &s)) return bad;
    dp3_AnswerSide();
    if (!length) return nullptr;
    // Without a buffer the capacity is 0, so a waiting packet with contents is discarded as too
    // long.
    const uint32_t capacity = buffer ? (*length < DP3_MAX_PACKET ? *length : DP3_MAX_PACKET) : 0;
    *length = 0;
    uint8_t slot[DP3_FIFO_SLOT_BYTES];
    // The room asked for includes the four bytes of sender in front of the packet.
    uint32_t n = capacity + 4;
    const int got = Fifo_Get(s->fifo, slot, &n);
    if (got == FIFO_GET_SHORT)
    {
        // Longer than the caller's room: dropped, so that it cannot block the queue for good.
        Fifo_Skip(s->fifo);
        dp3_Drop();
        return nullptr;
    }
    if (got != FIFO_GET_COPIED || n < 4) return nullptr;
    uint32_t sender = Bytes_GetU32(slot);
    const uint8_t* packet = slot + 4;
    uint32_t size = n - 4;
    uint8_t record[2 + HOST_DP_NAME_BYTES];
    if (sender == HOST_DPID_SYSMSG)
    {
        const uint32_t type = size >= 4 ? Bytes_GetU32(packet) : 0;
        // Zero stands for nothing to report. A system message that fits none of the cases below is
        // consumed and gives an empty result.
        size = 0;
        if (type == HOST_DPSYS_CREATEPLAYERORGROUP && n - 4 > 12 &&
            Bytes_GetU32(packet + 4) == HOST_DPPLAYERTYPE_PLAYER)
        {
            sender = Bytes_GetU32(packet + 8);
            // Three bytes go to 'S', 'N' and the closing NUL. With a capacity of 10 and a name of
            // 12 characters, 7 are kept and the record fills all 10 bytes.
            const uint32_t nameRoom = capacity > 3 ? capacity - 3 : 0;
            const size_t name = strnlen(reinterpret_cast<const char*>(packet + 12), n - 4 - 12);
            const uint32_t keep = name < nameRoom ? uint32_t(name) : nameRoom;
            if (capacity >= 3)
            {
                record[0] = 'S';
                record[1] = 'N';
                memcpy(record + 2, packet + 12, keep);
                record[2 + keep] = 0;
                size = 3 + keep;
            }
        }
        else if (type == HOST_DPSYS_DESTROYPLAYERORGROUP && n - 4 >= 12 &&
                 Bytes_GetU32(packet + 4) == HOST_DPPLAYERTYPE_PLAYER)
        {
            sender = Bytes_GetU32(packet + 8);
            std::vector<uint32_t> ids;
            dp3_CountPlayers(s->dp, 0, &ids);
            // The departure is reported only if the player is really missing from the current
            // list, so a stale message does not remove one who is present.
            if (std::find(ids.begin(), ids.end(), sender) == ids.end() && capacity >= 2)
            {
                record[0] = 'S';
                record[1] = 'D';
                size = 2;
                std::lock_guard<std::mutex> lock(dp3_keptMutex);
                // A player who has left cannot acknowledge anything, so the copies waiting for it
                // are dropped instead of resent.
                std::erase_if(dp3_kept, [&](const Dp3Kept& k) { return k.destination == sender; });
            }
        }
        else if (type == HOST_DPSYS_SESSIONLOST && capacity >= 2)
        {
            sender = 0;
            record[0] = 'S';
            record[1] = 'E';
            size = 2;
        }
        if (size == 0) return nullptr;
        packet = record;
    }
    memcpy(buffer, packet, size);
    *length = size;
    if (from)
    {
        memset(from->bytes, 0, NET_ADDRESS_BYTES);
        Bytes_PutU32(from->bytes, sender);
    }
    return nullptr;
}

DRIVER_EXPORT NetResult ListSessions(const char* applicationId, char* buffer, uint32_t size,
                                     uint32_t* flags)
{
    // An empty list needs two bytes, both NUL, as written below.
    if (!buffer || size < 2) return nullptr;
    if (dp3_lobbyMode || dp3_direct)
    {
        // A first byte of 1 takes the place of a list: on a lobby, modem or serial connection
        // there is nothing to choose from and no search is made.
        buffer[0] = 1;
        return nullptr;
    }
    buffer[0] = 0;
    buffer[1] = 0;
    if (flags) *flags = dp3_kind == 3 || dp3_kind == 4 ? 1 : 0;
    bool lobby = false;
    HostDp* dp = dp3_CreateObject(&lobby);
    if (!dp) return dp3_ProviderText();
    Dp3Names names{applicationId ? applicationId : "", strlen(applicationId ? applicationId : ""),
                   buffer, size, 0};
    const uint32_t r = Host_DpEnumSessions(dp, DP3_APPLICATION, uint32_t(dp3_searchTimeout) * 1000,
                                           EnumSessionsForAPP, &names);
    // Only a lobby object is the caller's to release; another belongs to the provider table.
    if (lobby) Host_DpRelease(dp);
    // Finding no session counts as success with an empty list.
    if (r != HOST_DP_OK && r != HOST_DPERR_NOSESSIONS) return DrvNet_Dp3ErrorText(r);
    return nullptr;
}

DRIVER_EXPORT NetResult DeletePlayer(NetSessionHandle handle, const uint32_t* player)
{
    Dp3NetSession* s = nullptr;
    if (NetResult bad = dp3_Check(handle, &s)) return bad;
    if (player) Host_DpDestroyPlayer(s->dp, *player);
    return nullptr;
}

DRIVER_EXPORT NetResult PostSessionDesc(NetSessionHandle handle, const char* description,
                                        uint32_t length)
{
    Dp3NetSession* s = nullptr;
    if (NetResult bad = dp3_Check(handle, &s)) return bad;
    if (!description) length = 0;
    // Longer text is cut to 1013 bytes, what the block holds after the length word and the tag.
    if (length > DP3_DESC_BYTES - 4 - 11) length = DP3_DESC_BYTES - 4 - 11;
    memcpy(s->desc + 4 + 11, description, length);
    // The length counts the tag, which dp3_AnswerDescription takes off again.
    const uint32_t word = length + 11;
    memcpy(s->desc, &word, 4);
    return nullptr;
}

DRIVER_EXPORT NetResult GetSessionDesc(const char* applicationId, const char* sessionName,
                                       char* buffer, uint32_t* length)
{
    const uint32_t room = length && *length ? *length : DP3_DESC_BYTES;
    // Cuts the text to the caller's room and reports the length written, NUL included.
    auto put = [&](const char* text)
    {
        if (!buffer || room == 0) return;
        snprintf(buffer, room, "%s", text);
        if (length) *length = static_cast<uint32_t>(strlen(buffer)) + 1;
    };
    if (dp3_lobbyMode || dp3_direct)
    {
        put("< Direct Connect >");
        return nullptr;
    }
    // Written before anything is tried, so the failures below leave a readable text in the buffer.
    put("< Not Found! >");
    if (!applicationId || !sessionName) return DP3_NO_LONGER;
    HostDp* dp = nullptr;
    const HostDpGuid* guid = nullptr;
    for (int i = 0; i < dp3_providerCount; ++i)
        if (strcmp(dp3_providers[i].name + 1, dp3_current) == 0) guid = &dp3_providers[i].guid;
    // A separate object is made for the question and released at the end, so the one in the
    // provider table is left alone.
    if (!guid || Host_DpCreate(*guid, &dp) != HOST_DP_OK) return DP3_NO_LONGER;
    char full[HOST_DP_NAME_BYTES];
    snprintf(full, sizeof(full), "%s%s", applicationId, sessionName);
    HostDpSessionDesc found{};
    const char* result = DP3_NO_LONGER;
    if (dp3_Locate(dp, full, &found) && Host_DpOpen(dp, &found, HOST_DPOPEN_JOIN) == HOST_DP_OK)
    {
        HostEvent* event = Host_EventCreate();
        uint32_t asker = 0;
        // The name is the whole request: the host notices a player called this, in the creation
        // message or in its scan, and sends it the description.
        if (Host_DpCreatePlayer(dp, &asker, DP3_REQ_DESC, DP3_REQ_DESC, event) == HOST_DP_OK)
        {
            // Joining already counts as success. If no answer comes within 5 seconds, the buffer
            // still holds the text for not found.
            result = nullptr;
            static uint8_t in[HOST_DP_MAX_MESSAGE];
            const uint32_t start = Host_GetTime();
            while (Host_GetTime() - start < 5000)
            {
                // One byte is held back so that a NUL can be put after the longest message.
                uint32_t from = 0, to = asker, size = sizeof(in) - 1;
                if (Host_DpReceive(dp, &from, &to, HOST_DPRECEIVE_TOPLAYER, in, &size) !=
                    HOST_DP_OK)
                {
                    Host_EventWait(event, 20);
                    continue;
                }
                // Shorter messages are passed over before the comparison, which reads 11 bytes.
                // The description starts right behind them.
                if (from == HOST_DPID_SYSMSG || size < 11 || memcmp(in, DP3_REP_DESC, 11) != 0)
                    continue;
                in[size] = 0;
                put(reinterpret_cast<const char*>(in + 11));
                break;
            }
            Host_DpDestroyPlayer(dp, asker);
        }
        Host_EventClose(event);
        Host_DpClose(dp);
    }
    Host_DpRelease(dp);
    return result;
}

DRIVER_EXPORT const char* GetTransportName(int index)
{
    // The text includes the marker in front and lies in the table, so a later change of provider
    // alters it in place. Null tells the caller that the list has ended.
    return index >= 0 && index < dp3_providerCount ? dp3_providers[index].name : nullptr;
}

DRIVER_EXPORT int SetTransportName(const char* name, const DriverServices* services)
{
    dp3_SetCurrent(name);
    NetDrv_ConfigSet(dp3_services, 1, "DirectPlay 3", "Provider", dp3_current);
    // The game hands a scratch copy of its block for this answer.
    dp3_SetBlockFlags(const_cast<DriverServices*>(services));
    return 0;
}

// Takes either '?', for a start from a lobby, or a kind and an address split by a colon. Returns 0
// when a step failed. An address that names no known kind returns 1 and changes nothing; a known
// kind becomes the current provider.
DRIVER_EXPORT int SetConnectAddress(char* address, char* sessionName)
{
    if (!address) return 0;
    if (address[0] == '?')
    {
        // The lobby is created once and kept for later calls.
        if (!dp3_lobby)
        {
            if (const uint32_t r = Host_DpLobbyCreate(&dp3_lobby))
            {
                NetDrv_Box(DP3_LIBRARY, "LobbyCreate: %s",
                           DrvNet_Dp3ErrorText(r) ? DrvNet_Dp3ErrorText(r) : "");
                return 0;
            }
        }
        HostDpConnection c{};
        if (const uint32_t r = Host_DpLobbyGetConnectionSettings(dp3_lobby, &c))
        {
            NetDrv_Box(DP3_LIBRARY, "GetConnectionSettings: %s",
                       DrvNet_Dp3ErrorText(r) ? DrvNet_Dp3ErrorText(r) : "");
            return 0;
        }
        if (c.flags == HOST_DPLCONNECTION_CREATE)
        {
            // The game's buffer holds 120 bytes: the name is cut to fit.
            if (sessionName)
            {
                memcpy(sessionName, c.session.name, DP3_CONNECT_NAME_BYTES - 1);
                sessionName[DP3_CONNECT_NAME_BYTES - 1] = 0;
            }
            // The '?' is overwritten with 'H' for a host or 'C' for a joiner, so the caller's text
            // must be writable.
            address[0] = 'H';
        }
        else
            address[0] = 'C';
        dp3_lobbyMode = true;
        return 1;
    }
    char text[81];
    snprintf(text, sizeof(text), "%s", address);
    char* colon = strchr(text, ':');
    if (!colon) return 1;
    *colon = 0;
    const int kind = dp3_KindOf(text);
    if (kind == 0) return 1;
    int entry = -1;
    for (int i = 0; i < dp3_providerCount && entry < 0; ++i)
        if (dp3_providers[i].kind == kind) entry = i;
    if (entry < 0) return 0;
    // Current for this run only: not written to the settings.
    dp3_SetCurrent(dp3_providers[entry].name + 1);
    const char* where = colon + 1;
    // Only TCP/IP with an address goes on to ask a host; for the other kinds choosing the provider
    // was all there was to do.
    if (kind != 2 || !*where) return 1;
    if (!dp3_lobby)
        if (const uint32_t r = Host_DpLobbyCreate(&dp3_lobby))
        {
            NetDrv_Box(DP3_LIBRARY, "LobbyCreate: %s",
                       DrvNet_Dp3ErrorText(r) ? DrvNet_Dp3ErrorText(r) : "");
            return 0;
        }
    uint32_t ip = 0;
    if (Host_DpLobbyCreateAddress(where, &ip) != HOST_DP_OK)
    {
        NetDrv_Box(DP3_LIBRARY, "CreateAddress (%d): %s", 0, where);
        // Released on failure, so that a later call starts with a new lobby instead of half-made
        // settings.
        Host_DpLobbyRelease(dp3_lobby);
        dp3_lobby = nullptr;
        return 0;
    }
    // Ask the address for its session; only its answer counts.
    bool got = false;
    HostDpGuid instance{};
    char name[DP3_CONNECT_NAME_BYTES] = "";
    if (dp3_side != HOST_NO_SOCKET)
    {
        static const HostDlgItemTemplate items[] = {
            {HostCtlKind::Label, 0xFFFF, "Waiting for an Dustrel game to start...", 10, 10, 160, 12,
             0},
            {HostCtlKind::DefButton, HOST_IDCANCEL, "CANCEL", 65, 30, 50, 14, 0},
        };
        static const HostDlgTemplate wait = {"CONNECT_WAIT", "Tolvane Dustrel", 180, 52, items, 2};
        const HostDlgWindow dialog = Host_DlgCreate(&wait, nullptr, ConnectWaitDlgProc, 0);
        const uint8_t query = '#';
        // Asks again every 2 seconds, with no limit, until an answer arrives or the player closes
        // the dialog.
        while (!got && Host_DlgExists(dialog))
        {
            Host_SocketSendTo(dp3_side, &query, 1, ip, dp3_sidePort);
            const uint32_t start = Host_GetTime();
            while (!got && Host_DlgExists(dialog) && Host_GetTime() - start < 2000)
            {
                HostMessage message;
                // Without handling its messages here the dialog could not react to CANCEL, since
                // this loop holds the game thread.
                while (Host_DlgExists(dialog) && Host_DlgGetMessage(&message, 0))
                    Host_DlgIsDialogMessage(dialog, message);
                if (Host_SocketWaitReadable(dp3_side, 20) <= 0) continue;
                uint8_t in[256];
                uint32_t fromIp = 0;
                uint16_t fromPort = 0;
                const int n = Host_SocketRecvFrom(dp3_side, in, sizeof(in), &fromIp, &fromPort);
                // The shortest reply is 18 bytes: '$', 16 of session id and the NUL of an empty
                // name. The NUL must lie inside the datagram because the name is read up to it.
                if (n < 18 || in[0] != '$' || fromIp != ip || !memchr(in + 17, 0, size_t(n) - 17))
                    continue;
                memcpy(instance.bytes, in + 1, 16);
                // The reply's name is cut to the 120 bytes the game's buffer holds.
                const size_t len =
                    strnlen(reinterpret_cast<const char*>(in + 17), sizeof(name) - 1);
                memcpy(name, in + 17, len);
                name[len] = 0;
                got = true;
            }
        }
        // A cancelled dialog has destroyed itself already; after an answer it is still open and
        // has to be removed.
        if (Host_DlgExists(dialog)) Host_DlgDestroy(dialog);
    }
    if (!got)
    {
        NetDrv_Box(DP3_LIBRARY, "Unable to get GUID!");
        Host_DpLobbyRelease(dp3_lobby);
        dp3_lobby = nullptr;
        return 0;
    }
    HostDpConnection c{};
    // Describes the join to the lobby. dp3_CreateObject later connects from these settings, so the
    // session's id and the address have to be in them.
    c.flags = HOST_DPLCONNECTION_JOIN;
    c.provider = dp3_providers[entry].guid;
    c.address = ip;
    c.session.instance = instance;
    c.session.application = DP3_APPLICATION;
    c.session.maxPlayers = 32;
    snprintf(c.session.name, sizeof(c.session.name), "%s", name);
    snprintf(c.playerName, sizeof(c.playerName), "Temp");
    if (const uint32_t r = Host_DpLobbySetConnectionSettings(dp3_lobby, &c))
    {
        NetDrv_Box(DP3_LIBRARY, "SetConnectionSettings: %s",
                   DrvNet_Dp3ErrorText(r) ? DrvNet_Dp3ErrorText(r) : "");
        Host_DpLobbyRelease(dp3_lobby);
        dp3_lobby = nullptr;
        return 0;
    }
    if (sessionName) snprintf(sessionName, DP3_CONNECT_NAME_BYTES, "%s", name);
    // Set only after the settings were accepted, as from here on opening a session goes through
    // the lobby.
    dp3_lobbyMode = true;
    return 1;
}

DRIVER_EXPORT const char* DescribeHostAddress(NetSessionHandle handle)
{
    Dp3NetSession* s = nullptr;
    if (NetResult bad = dp3_Check(handle, &s)) return bad;
    // There is an address to show only for a host on TCP/IP.
    if (dp3_kind != 2 || !s->host) return nullptr;
    static char text[160];
    uint32_t local[8];
    const int count = Host_LocalAddresses(local, 8);
    size_t at = 0;
    for (int i = 0; i < count; ++i)
    {
        // The addresses are in network order, so their bytes in memory are already the four
        // numbers in reading order.
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&local[i]);
        at += static_cast<size_t>(snprintf(text + at, sizeof(text) - at,
                                           i == 0 ? "Host IP: %u.%u.%u.%u" : ", %u.%u.%u.%u", b[0],
                                           b[1], b[2], b[3]));
        // snprintf returns the length it wanted, so the position can pass the end; going on would
        // make the remaining size wrap around.
        if (at >= sizeof(text)) break;
    }
    return count > 0 ? text : nullptr;
}

DRIVER_EXPORT void SendHeartBeat(NetSessionHandle, const void* record, uint32_t length,
                                 const char* servers, uintptr_t)
{
    // The highest byte read below is at 172, so the required 177 covers both forms.
    if (!record || length < 177 || !servers) return;
    const uint8_t* r = static_cast<const uint8_t*>(record);
    // The long form fills this exactly: 3 + 4 + 128 + 3 + 32 = 170. The short one takes 6 bytes.
    uint8_t out[170];
    uint32_t n = 0;
    // Numbers are read from the record with Bytes_GetU32 and sent high byte first.
    auto big = [&](uint32_t v)
    {
        out[n++] = uint8_t(v >> 24);
        out[n++] = uint8_t(v >> 16);
        out[n++] = uint8_t(v >> 8);
        out[n++] = uint8_t(v);
    };
    if (r[0] == 0 || r[0] == 2)
    {
        out[n++] = r[3], out[n++] = r[4], out[n++] = r[5];
        big(Bytes_GetU32(r + 6));
        // Four fields of 32 bytes that lie side by side in the record, copied whole whatever they
        // hold.
        for (uint32_t at : {10u, 42u, 74u, 106u})
        {
            memcpy(out + n, r + at, 32);
            n += 32;
        }
        out[n++] = r[138], out[n++] = r[139], out[n++] = r[140];
        memcpy(out + n, r + 141, 32);
        n += 32;
    }
    else if (r[0] == 1 || r[0] == 99)
    {
        out[n++] = r[3];
        big(Bytes_GetU32(r + 6));
        out[n++] = r[138];
    }
    else
        return;
    if (dp3_side == HOST_NO_SOCKET) return;
    // The walk moves this local cursor, and each address is used before the next one replaces it.
    const char* cursor = servers;
    while (const NetAddress* to = DrvNet_NextHeartBeatAddress(&cursor))
    {
        // The sockets driver's address form: port and IPv4 in network order at bytes 2 and 4.
        uint32_t ip = 0;
        memcpy(&ip, to->bytes + 4, 4);
        const uint16_t port = uint16_t(to->bytes[2] << 8 | to->bytes[3]);
        Host_SocketSendTo(dp3_side, out, n, ip, port);
    }
    // The same bytes also go to the lobby when there is one.
    if (dp3_lobby) Host_DpLobbySendMessage(dp3_lobby, out, n);
}

// ---- configuration screens -----------------------------------------------------------------

// The provider choice dialog (combo box 1000, buttons 1 and 2) of a template the caller gives.
DRIVER_EXPORT intptr_t ConfigDlgProc(HostDlgWindow dialog, uint32_t message, uintptr_t wParam,
                                     intptr_t)
{
    constexpr uint32_t combo = 1000;
    switch (message)
    {
        case HOST_DLG_INIT:
        {
            // The setting is read again when the dialog opens, so the list starts from what is
            // stored and not from a choice made for this run alone.
            char provider[DP3_TEXT_BYTES] = "";
            NetDrv_Config(dp3_services, 1, "DirectPlay 3", "Provider", provider, sizeof(provider));
            provider[sizeof(provider) - 1] = 0;
            dp3_SetCurrent(provider);
            const HostDlgWindow list = Host_DlgItem(dialog, combo);
            Host_DlgListReset(list);
            for (int i = 0; i < dp3_providerCount; ++i)
            {
                // The entry goes in without its marker. The returned position is used for the
                // selection, as it need not be the table's index.
                const int at = Host_DlgListAdd(list, dp3_providers[i].name + 1);
                if (strcmp(dp3_providers[i].name + 1, dp3_current) == 0)
                    Host_DlgListSetSel(list, at);
            }
            // Stretched over the parent's client area; the font made for it goes with it.
            if (const HostDlgWindow parent = Host_DlgParent(dialog))
            {
                HostDlgRect r{};
                Host_DlgGetClientRect(parent, &r);
                Host_DlgSetUserData(
                    dialog, DrvUtil_ScaleDialog(dialog, 0, 0, r.right - r.left, r.bottom - r.top));
            }
            return 1;
        }
        case HOST_DLG_COMMAND:
            // The control's id is in the low 16 bits.
            if ((wParam & 0xFFFF) == HOST_IDOK)
            {
                const HostDlgWindow list = Host_DlgItem(dialog, combo);
                const int sel = Host_DlgListGetSel(list);
                // With nothing selected the dialog closes and the provider stays as it was.
                if (sel >= 0)
                {
                    dp3_SetCurrent(Host_DlgListGetText(list, sel).c_str());
                    NetDrv_ConfigSet(dp3_services, 1, "DirectPlay 3", "Provider", dp3_current);
                }
                Host_DlgDestroy(dialog);
                return 1;
            }
            if ((wParam & 0xFFFF) == HOST_IDCANCEL)
            {
                Host_DlgDestroy(dialog);
                return 1;
            }
            return 0;
        case HOST_DLG_CLOSE:
            Host_DlgDestroy(dialog);
            return 1;
        case HOST_DLG_DESTROY:
            // The font was kept as the dialog's user data at the start. Clearing that after the
            // deletion keeps it from being deleted twice.
            if (const uintptr_t font = Host_DlgGetUserData(dialog)) Host_DlgDeleteFont(font);
            Host_DlgSetUserData(dialog, 0);
            return 1;
        default:
            return 0;
    }
}

// "CONNECT_WAIT": closes on close, and its cancel button closes it.
DRIVER_EXPORT intptr_t ConnectWaitDlgProc(HostDlgWindow dialog, uint32_t message, uintptr_t wParam,
                                          intptr_t)
{
    if (message == HOST_DLG_INIT) return 1;
    if (message == HOST_DLG_CLOSE ||
        (message == HOST_DLG_COMMAND && (wParam & 0xFFFF) == HOST_IDCANCEL))
    {
        Host_DlgDestroy(dialog);
        return 1;
    }
    return 0;
}

// ---- the old configuration screen (a dialog of the game's own engine) --------------------

constexpr uint32_t DP3_WHITE = 0xFFFFFF, DP3_GREY = 0x7F7F7F, DP3_BLACK = 0;

// The settings store positions in these lists, not texts, so changing the order would change the
// meaning of stored values. The null ends a list for the count in dp3_OldCreate.
const char* const kDp3Ports[] = {"COM 1", "COM 2", "COM 3", "COM 4", nullptr};
// The default rate setting of 5 selects "38400" here.
const char* const kDp3Rates[] = {"2400",  "4800",  "9600",   "14400",  "19200",  "38400",
                                 "56000", "57600", "115200", "128000", "256000", nullptr};
const char* const kDp3StopBits[] = {"1", "1.5", "2", nullptr};
const char* const kDp3Parity[] = {"None", "Odd", "Even", "Mark", nullptr};
const char* const kDp3Flow[] = {
    "None", "Hardware: DTR", "Hardware: RTS", "Hardware: RTS / DTR", "Software: xon / xoff",
    nullptr};
// The serial settings in their stored order, each with its caption, frame and list ids.
struct Dp3SerialList
{
    const char* const* options;
    int caption, frame, list;
};
// The row order must match the key lists in Initialize and Old_Configure and the captions in
// dp3_OldCreate, which share one index. The ids are those of the controls in dp3_oldControls.
const Dp3SerialList kDp3Serial[5] = {{kDp3Ports, 11, 12, 13},
                                     {kDp3Rates, 8, 9, 10},
                                     {kDp3StopBits, 14, 15, 16},
                                     {kDp3Parity, 17, 18, 19},
                                     {kDp3Flow, 20, 21, 22}};

// clang-format off
DialogControl dp3_oldControls[] = {
    {DIALOG_TEXT, 0, 10, 0, 100, 640, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 3, 215, 20, 30, 600, 0, 0, 0, 0, nullptr},
    {DIALOG_EDIT_LINE, 4, 245, 20, 20, 600, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 5, 210, 20, 60, 600, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 6, 215, 20, 30, 600, 0, 0, 0, 0, nullptr},
    {DIALOG_EDIT_LINE, 7, 245, 20, 20, 600, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 11, 120, 20, 30, 186, 0, 0, 0, 0, nullptr},
    {DIALOG_BOX, 12, 150, 20, 100, 186, 0, 0, 0, 0, nullptr},
    {DIALOG_LIST, 13, 152, 22, 96, 182, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 8, 120, 227, 30, 186, 0, 0, 0, 0, nullptr},
    {DIALOG_BOX, 9, 150, 227, 100, 186, 0, 0, 0, 0, nullptr},
    {DIALOG_LIST, 10, 152, 229, 96, 182, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 14, 120, 434, 30, 186, 0, 0, 0, 0, nullptr},
    {DIALOG_BOX, 15, 150, 434, 100, 186, 0, 0, 0, 0, nullptr},
    {DIALOG_LIST, 16, 152, 436, 96, 182, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 17, 270, 20, 30, 186, 0, 0, 0, 0, nullptr},
    {DIALOG_BOX, 18, 300, 20, 100, 186, 0, 0, 0, 0, nullptr},
    {DIALOG_LIST, 19, 302, 22, 96, 182, 0, 0, 0, 0, nullptr},
    {DIALOG_TEXT, 20, 270, 227, 30, 186, 0, 0, 0, 0, nullptr},
    {DIALOG_BOX, 21, 300, 227, 100, 186, 0, 0, 0, 0, nullptr},
    {DIALOG_LIST, 22, 302, 229, 96, 182, 0, 0, 0, 0, nullptr},
    {DIALOG_TOGGLE, 1, 430, 360, 30, 120, 0, 0, 0, 0, nullptr},
    {DIALOG_TOGGLE, 2, 430, 500, 30, 120, 0, 0, 0, 0, nullptr},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
};
// clang-format on

struct Dp3OldScreen
{
    // A working copy for the screen; the live settings change only after it was accepted.
    char address[DP3_TEXT_BYTES];
    char phone[DP3_TEXT_BYTES];
    int serial[5];
    bool accepted;
};
Dp3OldScreen dp3_old;

// Only the controls of the current provider's kind are shown; the title and buttons always.
bool dp3_OldShown(int id)
{
    // The ids 0 to 2 are the title and the two buttons.
    if (id <= 2) return true;
    switch (dp3_kind)
    {
        case 1:
            return id == 5;
        case 2:
            return id == 3 || id == 4;
        case 3:
            return id == 6 || id == 7;
        case 4:
            return id >= 8 && id <= 22;
        default:
            return false;
    }
}

void dp3_OldCreate(DialogState* st)
{
    static const char* const kTitles[5] = {"", "CONFIGURING IPX", "CONFIGURING TCP/IP (Internet)",
                                           "CONFIGURING MODEM CONNECTION",
                                           "CONFIGURING SERIAL CONNECTION"};
    static const char* const kCaptions[5] = {
        "Serial Port:", "Connection Rate (BPS):", "Stop Bits:", "Parity:", "Flow Control:"};
    // The list ends at a control of type 0, and a control without an item is passed over.
    for (DialogControl* c = st->controls; c->type; ++c)
        if (c->item) c->item->state = dp3_OldShown(c->id) ? 1 : 0;
    // A kind outside 1 to 4 gets the empty title, so the index stays inside the table.
    NetDrv_DialogSend(dp3_services, st, 0, DialogMsg_SetValue,
                      NetDrv_Text(kTitles[dp3_kind >= 1 && dp3_kind <= 4 ? dp3_kind : 0]), -1);
    NetDrv_DialogSend(dp3_services, st, 3, DialogMsg_SetValue,
                      NetDrv_Text("Game Server Address (Leave blank to search): "), -1);
    NetDrv_DialogSend(dp3_services, st, 5, DialogMsg_SetValue,
                      NetDrv_Text("IPX REQUIRES NO CONFIGURATION."), -1);
    NetDrv_DialogSend(dp3_services, st, 6, DialogMsg_SetValue,
                      NetDrv_Text("Phone Number to Dial: "), -1);
    for (int id : {3, 6})
        NetDrv_DialogSend(dp3_services, st, id, DialogMsg_SetStyle, DP3_BLACK, -1);
    // The edit line is given the working copy's own buffer and its size. No notice copies the text
    // back; Old_Configure simply reads the buffer afterwards.
    NetDrv_DialogSend(dp3_services, st, 4, DialogMsg_SetValue, NetDrv_Text(dp3_old.address),
                      DP3_TEXT_BYTES);
    NetDrv_DialogSend(dp3_services, st, 7, DialogMsg_SetValue, NetDrv_Text(dp3_old.phone),
                      DP3_TEXT_BYTES);
    if (const uintptr_t* fonts = dp3_services.fontHandles)
    {
        NetDrv_DialogSend(dp3_services, st, 0, DialogMsg_SetFont, intptr_t(fonts[1]), 0);
        NetDrv_DialogSend(dp3_services, st, 5, DialogMsg_SetFont, intptr_t(fonts[2]), 0);
    }
    for (int i = 0; i < 5; ++i)
    {
        const Dp3SerialList& l = kDp3Serial[i];
        int count = 0;
        while (l.options[count]) ++count;
        NetDrv_DialogSend(dp3_services, st, l.caption, DialogMsg_SetValue,
                          NetDrv_Text(kCaptions[i]), -1);
        NetDrv_DialogSend(dp3_services, st, l.caption, DialogMsg_SetStyle, DP3_BLACK, -1);
        NetDrv_DialogSend(dp3_services, st, l.frame, DialogMsg_SetValue, DP3_GREY, DP3_GREY);
        // Setting the items reports selection 0: the stored index is taken first.
        const int stored = dp3_old.serial[i];
        // A stored value outside the list falls back to the first option: 7 for the parity, which
        // has four, becomes 0.
        const int index = stored >= 0 && stored < count ? stored : 0;
        NetDrv_DialogSend(dp3_services, st, l.list, DialogMsg_SetValue,
                          reinterpret_cast<intptr_t>(l.options), 0);
        NetDrv_DialogSend(dp3_services, st, l.list, DialogMsg_SetSelection, index, 0);
        // Written back because the report of selection 0 has passed through the change handler and
        // overwritten the value.
        dp3_old.serial[i] = index;
    }
    // Shown without the '&': the toggles would read "&..." as a message number.
    NetDrv_DialogSend(dp3_services, st, 1, DialogMsg_SetValue, NetDrv_Text("CANCEL"), 0);
    NetDrv_DialogSend(dp3_services, st, 2, DialogMsg_SetValue, NetDrv_Text("ACCEPT"), 0);
}

intptr_t dp3_OldConfigProc(DialogState* st, int note, intptr_t a, intptr_t b)
{
    switch (note)
    {
        case DialogNote_Create:
            dp3_OldCreate(st);
            break;
        case DialogNote_Focus:
            // Focus turns the caption white and its loss turns it black again; b tells which of
            // the two happened. The lists below also change their frame.
            if (a == 4)
                NetDrv_DialogSend(dp3_services, st, 3, DialogMsg_SetStyle,
                                  b ? DP3_WHITE : DP3_BLACK, -1);
            if (a == 7)
                NetDrv_DialogSend(dp3_services, st, 6, DialogMsg_SetStyle,
                                  b ? DP3_WHITE : DP3_BLACK, -1);
            for (const Dp3SerialList& l : kDp3Serial)
                if (a == l.list)
                {
                    NetDrv_DialogSend(dp3_services, st, l.frame, DialogMsg_SetValue, DP3_GREY,
                                      b ? DP3_WHITE : DP3_GREY);
                    NetDrv_DialogSend(dp3_services, st, l.caption, DialogMsg_SetStyle,
                                      b ? DP3_WHITE : DP3_BLACK, -1);
                }
            break;
        case DialogNote_Changed:
            for (int i = 0; i < 5; ++i)
                if (a == kDp3Serial[i].list) dp3_old.serial[i] = int(b);
            break;
        case DialogNote_Command:
            if (a == 1 || a == 2 || a == DialogId_Cancel)
            {
                // Only button 2 accepts. The other ways out end the dialog as well but leave the
                // working copy unused.
                dp3_old.accepted = a == 2;
                st->running = 0;
                st->result = -1;
            }
            break;
        default:
            break;
    }
    return 0;
}

// The screen on "PARCH1.PCX": the current provider's settings, stored on accept.
DRIVER_EXPORT int Old_Configure(void)
{
    if (!NetDrv_HasDialogs(dp3_services))
    {
        if (dp3_services.LogWarning)
            dp3_services.LogWarning("ZAVDP3.DLL: no dialog engine for the configuration screen\n");
        return 0;
    }
    // A fresh copy clears the accepted flag, so an earlier ACCEPT cannot count for this run.
    dp3_old = Dp3OldScreen{};
    snprintf(dp3_old.address, sizeof(dp3_old.address), "%s", dp3_serverAddress);
    snprintf(dp3_old.phone, sizeof(dp3_old.phone), "%s", dp3_phone);
    memcpy(dp3_old.serial, dp3_serial, sizeof(dp3_old.serial));
    if (!NetDrv_RunDialog(dp3_services, dp3_OldConfigProc, dp3_oldControls, "PARCH1.PCX")) return 0;
    if (!dp3_old.accepted) return 0;
    // Only the settings of the current kind are stored, the ones the player could see and change.
    if (dp3_kind == 2)
    {
        memcpy(dp3_serverAddress, dp3_old.address, sizeof(dp3_serverAddress));
        NetDrv_ConfigSet(dp3_services, 1, "DirectPlay 3\\IP", "Server Address", dp3_serverAddress);
    }
    if (dp3_kind == 3)
    {
        memcpy(dp3_phone, dp3_old.phone, sizeof(dp3_phone));
        NetDrv_ConfigSet(dp3_services, 1, "DirectPlay 3\\Modem", "Phone Number", dp3_phone);
    }
    if (dp3_kind == 4)
    {
        static const char* const keys[5] = {"Port", "Rate", "Stop Bits", "Parity", "Flow Control"};
        for (int i = 0; i < 5; ++i)
        {
            dp3_serial[i] = dp3_old.serial[i];
            char text[16];
            // Stored as the position in the option list, in decimal, which Initialize turns back
            // with atoi.
            snprintf(text, sizeof(text), "%d", dp3_serial[i]);
            NetDrv_ConfigSet(dp3_services, 1, "DirectPlay 3\\Serial", keys[i], text);
        }
    }
    return 0;
}

// ---- enumeration callbacks -----------------------------------------------------------------

// One provider: " " + description, cut at " Connection For DirectPlay", the network kinds
// renamed, marked when it is the stored one.
DRIVER_EXPORT bool EnumDPCallback(const HostDpProvider* provider, void*)
{
    // Returning false ends the enumeration once the table is full.
    if (!provider || dp3_providerCount >= int(DP3_MAX_PROVIDERS)) return false;
    Dp3Provider& e = dp3_providers[dp3_providerCount++];
    char name[DP3_TEXT_BYTES];
    snprintf(name, sizeof(name), " %s", provider->description);
    // "Internet TCP/IP Connection For DirectPlay" becomes " Internet TCP/IP", which is kind 2 and
    // is then renamed " TCP/IP (Internet/LAN)".
    if (char* cut = strstr(name, " Connection For DirectPlay")) *cut = 0;
    e.kind = dp3_KindOf(name);
    if (e.kind == 1) snprintf(name, sizeof(name), " IPX (LAN)");
    if (e.kind == 2) snprintf(name, sizeof(name), " TCP/IP (Internet/LAN)");
    // Compared after the renaming, because the stored setting holds the renamed form.
    if (strcmp(name + 1, dp3_current) == 0) name[0] = '*';
    memcpy(e.name, name, sizeof(e.name));
    e.guid = provider->guid;
    e.inUse = false;
    e.dp = nullptr;
    return true;
}

// Stops at the session of the wanted full name (any, for a direct connection).
DRIVER_EXPORT bool EnumSessionsToFind(const HostDpSessionDesc* desc, void* user)
{
    auto* f = static_cast<Dp3Find*>(user);
    // True asks for the next session. The names must match in full, application id included.
    if (f->fullName && strcmp(desc->name, f->fullName) != 0) return true;
    f->found = *desc;
    f->got = true;
    return false;
}

// Adds each session of the application while the names fit.
DRIVER_EXPORT bool EnumSessionsForAPP(const HostDpSessionDesc* desc, void* user)
{
    auto* n = static_cast<Dp3Names*>(user);
    // A session whose name does not start with the id belongs to something else and is passed
    // over; the rest are listed without the id.
    if (strncmp(desc->name, n->id, n->idLength) != 0) return true;
    // A name that does not fit is passed over; a shorter one after it may.
    NetDrv_AddName(n->buffer, n->size, &n->at, desc->name + n->idLength);
    return true;
}

// Keeps the id of the group "MASTER_GROUP".
DRIVER_EXPORT bool EnumGroups(uint32_t id, uint32_t, const char* name, void* user)
{
    // The enumeration goes on after a match, so if several groups had this name the last one would
    // count.
    if (strcmp(name, DP3_GROUP) == 0) static_cast<Dp3GroupFind*>(user)->id = id;
    return true;
}
