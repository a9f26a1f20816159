/*
 * Keeps at most one driver library bound and one session handle, and passes calls on through the
 * bound record's entries. Startup builds the driver list and looks up the saved choice;
 * Network_StartDriver binds a record, Network_OpenSession lets the driver fill in the handle, and
 * the send and receive functions hand it back until the session is closed and Network_StopDriver
 * undoes the last start. Driver errors arrive as texts, null meaning success, and are logged or
 * shown before they become a return value of 1. Byte counts gather per frame and reach the totals
 * in Network_UpdateStats.
 */
#include "util/src/network.h"

#include <cstdio>
#include <cstring>

#include "util/src/display.h"
#include "util/src/drivers.h"
#include "util/src/module.h"
#include "util/src/path.h"
#include "platform/src/platform_box.h"
#include "platform/src/platform_settings.h"
#include "platform/src/platform_timer.h"
#include "util/src/shellstate.h"

char NetworkPlayerName[NETWORK_NAME_BYTES] = "Player";
char NetworkGameName[NETWORK_NAME_BYTES] = "Dustrel";
const char* const NetworkApplicationId = NET_APPLICATION_ID;

namespace
{
constexpr const char* NETWORK_SOURCE = "util/src/network";
// The value under this key is a bare file name: Network_SelectDriver strips the directory before
// storing it, and startup strips it again after reading.
constexpr const char* NETWORK_DRIVER_KEY = "Network Driver";
constexpr uint32_t NETWORK_DRIVER_KEY_BYTES = 512;
// Message numbers of the names used when the computer has no name to offer.
constexpr int32_t NETWORK_TEXT_GAME_NAME = 6006;
constexpr int32_t NETWORK_TEXT_PLAYER_NAME = 7008;

ModuleLife network_life = {"Network", "Network"};

ListId network_drivers = 0;
// Not owned: cleared when shutdown frees the driver list. Null leaves the choice to
// Network_StartDriver, which then takes the first driver in the list.
DriverRecord* network_selected = nullptr;
DriverRecord* network_bound = nullptr;
// Starts not yet matched by a stop. Only the step from 0 to 1 binds a driver and only the step
// back to 0 unbinds it.
int network_startCount = 0;
// Means something only to the library in network_bound, so it is reset whenever that library is
// unbound.
NetSessionHandle network_session = NET_NO_SESSION;
// What SetTransportName may write into: a copy of the services block, never the live one.
DriverServices network_scratch{};

// The active flag and the address are only reported: startup clears them and Network_SetStats sets
// them, while driver and session calls leave them alone.
uint32_t network_active = 0;
NetAddress network_address;

// The "ThisFrame" and "Packets" counters cover the frame in progress; the totals lag behind by
// that frame until Network_UpdateStats adds it.
uint32_t network_receivedTotal = 0;
uint32_t network_receivedThisFrame = 0;
uint32_t network_receivedLastFrame = 0;
uint32_t network_receivedPackets = 0;
uint32_t network_sentTotal = 0;
uint32_t network_sentThisFrame = 0;
uint32_t network_sentLastFrame = 0;
uint32_t network_sentPackets = 0;
uint32_t network_frames = 0;

SystemServices* network_Services()
{
    return network_life.services;
}

// Looks the entry up at each call, so a pointer from an earlier driver is not kept. Callers fetch
// it before they test network_bound, so DriverRecord_Entry has to accept a null record.
template <auto Slot> auto network_Entry()
{
    return DriverRecord_Entry<Slot>(network_bound);
}

bool network_SessionOpen()
{
    return network_bound && network_session != NET_NO_SESSION;
}

// A driver call while the display buffers are locked would let the driver's own screens or
// waits run over a picture half drawn: a programming error.
void network_CheckDisplay(int line)
{
    // The caller passes its own __LINE__, so the fatal report points at the driver call and not at
    // this helper.
    if (Display_IsBufferLocked(DisplayBuffer_Front) || Display_IsBufferLocked(DisplayBuffer_Back))
        network_Services()->Fatal("!Display_IsBufferLocked (DisplayBuffer_Front) && "
                                  "!Display_IsBufferLocked (DisplayBuffer_Back)",
                                  NETWORK_SOURCE, line);
}

// The text goes in as an argument, not as the format, because a driver's message may contain
// percent signs.
void network_LogError(const char* text)
{
    network_Services()->LogError("%s\n", text);
}

// `field` must hold NETWORK_NAME_BYTES; a longer text is cut to 79 characters and the terminator.
void network_CopyName(char* field, const char* text)
{
    snprintf(field, NETWORK_NAME_BYTES, "%s", text);
}

// A missing value leaves the default in place; nothing is written.
void network_ReadUserName(const char* key, char* field)
{
    char value[NETWORK_NAME_BYTES];
    if (Platform_GetRegValue(reinterpret_cast<uintptr_t>(UserName), "Multiplayer", key, value,
                             sizeof(value)) == 0)
    {
        // The stored value may fill the buffer without a terminator, so one is forced before it is
        // read as a string.
        value[sizeof(value) - 1] = 0;
        network_CopyName(field, value);
    }
}

// Gives both names a value before the saved ones are read: the computer's name when there is one,
// otherwise two texts from the message table.
void network_DefaultNames()
{
    char name[NETWORK_NAME_BYTES + 1] = "";
    // A failed call counts as an empty name, whatever it left in the buffer.
    if (Platform_GetComputerName(name, sizeof(name)) != 0) name[0] = 0;
    name[sizeof(name) - 1] = 0;
    if (!name[0])
    {
        char text[NETWORK_NAME_BYTES] = "";
        Shell_GetMessageText(NETWORK_TEXT_GAME_NAME, text, sizeof(text));
        text[sizeof(text) - 1] = 0;
        network_CopyName(NetworkGameName, text);
        // Emptied so that a second lookup that writes nothing cannot leave the game name behind as
        // the player name.
        text[0] = 0;
        Shell_GetMessageText(NETWORK_TEXT_PLAYER_NAME, text, sizeof(text));
        text[sizeof(text) - 1] = 0;
        network_CopyName(NetworkPlayerName, text);
        return;
    }
    // Underscores become blanks for display: "MY_PC" turns into "MY PC".
    for (char* p = name; *p; ++p)
        if (*p == '_') *p = ' ';
    network_CopyName(NetworkGameName, name);
    network_CopyName(NetworkPlayerName, name);
}

// The file-name part of `name`, cut to the buffer.
void network_FileName(const char* name, char* buffer, uint32_t size)
{
    // Works through two local buffers of equal size, so the file part always fits. A name that is
    // empty or ends in a separator gives an empty result.
    char path[NETWORK_DRIVER_KEY_BYTES];
    snprintf(path, sizeof(path), "%s", name);
    char file[NETWORK_DRIVER_KEY_BYTES];
    Path_GetFileName(path, file);
    snprintf(buffer, size, "%s", file);
}

// Binding sets the window flags from the driver's answer; only a display driver may decide the
// window style, so a network driver's answer is undone.
int network_Bind(DriverRecord* record)
{
    // Both flags are put back whether or not the binding succeeded.
    const int fullScreen = FullScreenFlag;
    const int windowed = WindowedFlag;
    const int result = Drivers_Bind(record, NetworkDriverNames);
    FullScreenFlag = fullScreen;
    WindowedFlag = windowed;
    return result;
}

// Does nothing when no driver is bound. It drops the session handle without calling the driver's
// close entry, so a session that should be closed properly must be closed first, as
// Network_SysShutdown does.
void network_Unbind()
{
    if (!network_bound) return;
    // The driver's own shutdown has to run before Drivers_Unbind, while its library is still
    // bound.
    auto shutdown = reinterpret_cast<DriverShutdownFunc>(network_bound->common[DRIVER_SHUTDOWN]);
    if (shutdown) shutdown();
    Drivers_Unbind(network_bound);
    network_bound = nullptr;
    // The library that knew the session is gone; its handle means nothing to the next one.
    network_session = NET_NO_SESSION;
}

// The handle is given up even when the driver has no close entry or reports an error; the error is
// only logged, so closing cannot be retried.
void network_CloseBoundSession(int line)
{
    if (!network_SessionOpen()) return;
    auto close = network_Entry<NETWORK_CLOSESESSION>();
    if (close)
    {
        network_CheckDisplay(line);
        // Begin and End must stay paired around the driver call; a return between them would leave
        // the timer service running.
        Platform_BeginTimerService();
        NetResult error = close(network_session);
        Platform_EndTimerService();
        if (error) network_LogError(error);
    }
    network_session = NET_NO_SESSION;
}
} // namespace

MODULE_LIFE_INIT_TERM(Network, network_life, Network_SysStartup, Network_SysShutdown,
                      Network_SysSave, Network_SysRestore, Network_SysPause, Network_SysResume)

int Network_SysStartup(void)
{
    // Refused by the module's life record: nothing below is touched.
    if (!ModuleLife_BeginStartup(network_life)) return 1;
    network_active = 0;
    Network_SetAddressEmpty(&network_address);
    network_bound = nullptr;
    network_session = NET_NO_SESSION;

    // The defaults come first because a saved name that is missing leaves its field as it was.
    network_DefaultNames();
    network_ReadUserName("Network Name", NetworkPlayerName);
    network_ReadUserName("Default Game", NetworkGameName);

    // The record size follows from the number of network entries, so each record found has room
    // for the slots that network_Entry reads.
    const uint32_t recordSize = DriverRecord_Size(DRIVER_NETWORK_ENTRIES);
    const char* only = NetDriverName;
    if (only && only[0])
        network_drivers = Drivers_FindAll(DRIVER_CLASS_NETWORK, recordSize, only);
    else
        network_drivers = Drivers_Find(DRIVER_CLASS_NETWORK, recordSize);

    // A missing value is treated as an empty one, which selects no driver.
    char value[NETWORK_DRIVER_KEY_BYTES] = "";
    if (Platform_GetBaseValue(NETWORK_DRIVER_KEY, value, sizeof(value)) != 0) value[0] = 0;
    value[sizeof(value) - 1] = 0;
    char file[NETWORK_DRIVER_KEY_BYTES];
    network_FileName(value, file, sizeof(file));
    network_selected = file[0] ? Drivers_FindByName(network_drivers, file) : nullptr;
    network_startCount = 0;
    return ModuleLife_EndStartup(network_life, true);
}

// Takes things down in the order of dependence: the session needs the driver, and the bound record
// must be released before the list is freed. The start count is ignored, so a driver goes even if
// stops are still owed.
void Network_SysShutdown(void)
{
    if (!ModuleLife_Shutdown(network_life)) return;
    if (network_bound)
    {
        network_CloseBoundSession(__LINE__);
        network_Unbind();
    }
    Drivers_FreeList(network_drivers);
    network_drivers = 0;
    network_selected = nullptr;
    network_startCount = 0;
}

// Writes an empty block under the tag "NetB"; neither driver nor session is saved.
// Network_SysRestore expects the same tag, so both must change together.
int Network_SysSave(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(network_life, write, "NetB");
}

// Only steps over the empty block and checks it; the running driver, session and counters stay as
// they are.
int Network_SysRestore(SysReadFunc read)
{
    SystemServices* s = network_Services();
    s->LogStatus("Restoring: Network System \n");
    if (!ModuleLife_ReadEmptyBlock(read, "NetB"))
    {
        s->LogStatus("(Fail)\n");
        return 1;
    }
    s->LogStatus("(Success)\n");
    return 0;
}

// A pause does not reach the driver or the session.
int Network_SysPause(void)
{
    return 0;
}

void Network_SysResume(void) {}

// Changes the choice for the next Network_StartDriver without a name; a driver already running
// stays bound. Null clears the choice in memory but leaves the stored value, so the next startup
// may select that driver again.
void Network_SelectDriver(DriverRecord* record)
{
    network_selected = record;
    if (!record) return;
    char path[NETWORK_DRIVER_KEY_BYTES];
    Drivers_GetString(record, DRIVER_PATH, path, sizeof(path));
    char file[NETWORK_DRIVER_KEY_BYTES];
    network_FileName(path, file, sizeof(file));
    Platform_SetBaseValue(NETWORK_DRIVER_KEY, file);
}

int Network_HasDriver(void)
{
    return network_selected ? 1 : 0;
}

DriverRecord* Network_GetSelectedDriver(void)
{
    return network_selected;
}

// The list stays the module's: Network_SysShutdown frees it, and its id must not be used after
// that.
ListId Network_GetDriverList(void)
{
    return network_drivers;
}

// Picks the record by `name` if given, else the selected one, else the first in the list. A name
// that is not found fails; it does not fall back to the other two.
int Network_StartDriver(const char* name)
{
    // While a driver runs, a further start only counts and its name is ignored. After start,
    // start, stop the count is 1 and the driver still runs. The failing paths below take their
    // count back.
    if (++network_startCount > 1) return 0;
    network_CheckDisplay(__LINE__);

    DriverRecord* record = nullptr;
    if (name)
    {
        char file[NETWORK_DRIVER_KEY_BYTES];
        network_FileName(name, file, sizeof(file));
        record = Drivers_FindByName(network_drivers, file);
    }
    else if (network_selected)
        record = network_selected;
    else
        record = Drivers_GetNth(network_drivers, 0);
    if (!record)
    {
        --network_startCount;
        return 1;
    }

    network_Unbind();
    if (network_Bind(record) != 0)
    {
        --network_startCount;
        return 1;
    }
    // A driver that cannot open a session is of no use here. network_bound is not set yet and the
    // driver's startup has not run, so the record is unbound directly, without its shutdown.
    if (!DriverRecord_Entry<NETWORK_OPENSESSION>(record))
    {
        Drivers_Unbind(record);
        --network_startCount;
        return 1;
    }
    // Set before the driver's startup runs so that network_Unbind can undo the binding if that
    // fails; the driver's shutdown is then called as well.
    network_bound = record;
    auto startup = reinterpret_cast<DriverStartupFunc>(record->common[DRIVER_STARTUP]);
    if (startup && startup(nullptr) != 0)
    {
        --network_startCount;
        network_Unbind();
        return 1;
    }
    return 0;
}

void Network_StopDriver(void)
{
    // A stop without a matching start is ignored, which keeps the count from going below 0.
    if (network_startCount == 0) return;
    if (--network_startCount > 0 || !network_bound) return;
    network_CheckDisplay(__LINE__);
    network_Unbind();
}

// The driver overwrites the only copy of the session handle, so an open session should be closed
// before this is called.
int Network_OpenSession(int host, const char* sessionName, const char* playerName,
                        NetAddress* ownAddress)
{
    auto open = network_Entry<NETWORK_OPENSESSION>();
    if (!open)
    {
        Platform_MessageBox("Network_OpenSession: Driver has no Open Command!");
        if (ownAddress) Network_SetAddressEmpty(ownAddress);
        return 1;
    }
    network_CheckDisplay(__LINE__);
    // Stands in when the caller does not want the address, so the driver gets a valid place to
    // write to.
    NetAddress own;
    Network_SetAddressEmpty(&own);
    NetAddress* address = ownAddress ? ownAddress : &own;
    // The driver writes the handle in place: the background service may already poll the new
    // session while the driver still waits for its peers.
    Platform_BeginTimerService();
    NetResult error =
        open(&network_session, NET_APPLICATION_ID, sessionName, playerName, address, host, 0);
    Platform_EndTimerService();
    if (!error) return 0;
    // The driver may have written a handle before it failed; it is dropped before the box is
    // shown, so Network_IsSessionOpen gives 0 from here on.
    network_session = NET_NO_SESSION;
    Platform_ConfirmBox("%s", error);
    Network_SetAddressEmpty(address);
    network_LogError(error);
    return 1;
}

void Network_CloseSession(void)
{
    network_CloseBoundSession(__LINE__);
    network_session = NET_NO_SESSION;
}

int Network_IsSessionOpen(void)
{
    return network_SessionOpen() ? 1 : 0;
}

// Without a session the packet is dropped silently. The counters tell what was handed over: a
// packet meant for several peers counts once, and the driver's result is not looked at.
void Network_SendBuffer(const void* data, uint16_t length, const NetAddress* destination,
                        uint32_t flags)
{
    network_CheckDisplay(__LINE__);
    if (!network_SessionOpen()) return;
    ++network_sentPackets;
    network_sentThisFrame += length;
    auto send = network_Entry<NETWORK_SENDBUFFER>();
    if (send) send(network_session, data, length, destination, flags);
}

// Locked display buffers are no fatal error here as they are in the other calls: the driver is
// simply not asked, and the caller sees no packet.
int Network_GetBuffer(void* buffer, uint16_t* length, NetAddress* from)
{
    if (!length) return 0;
    auto get = network_Entry<NETWORK_GETBUFFER>();
    if (!get || !network_SessionOpen() || Display_IsBufferLocked(DisplayBuffer_Front) ||
        Display_IsBufferLocked(DisplayBuffer_Back))
    {
        *length = 0;
        return 0;
    }
    // The driver counts in 32 bits, the caller in 16. Comparing before narrowing matters: with
    // room for 1024, a count of 66000 is refused, while cut to 16 bits it would pass as 464.
    const uint32_t room = *length;
    uint32_t received = room;
    NetAddress sender;
    Network_SetAddressEmpty(&sender);
    NetResult error = get(network_session, buffer, &received, &sender);
    if (error)
    {
        network_LogError(error);
        *length = 0;
        return 1;
    }
    // The driver's count is outside input like the packet: more than the room given means the
    // packet did not fit and is not handed on.
    if (received > room)
    {
        network_Services()->LogError(
            "Network_GetBuffer: Packet of %u bytes does not fit in %u bytes\n",
            static_cast<unsigned>(received), static_cast<unsigned>(room));
        *length = 0;
        return 1;
    }
    *length = static_cast<uint16_t>(received);
    if (from) *from = sender;
    // An empty answer is success without a packet and is not counted.
    if (received == 0) return 0;
    network_receivedThisFrame += received;
    ++network_receivedPackets;
    return 0;
}

// When the driver has no list entry this gives 0 and leaves `buffer` and `out` as they were, so
// the caller should set them beforehand.
int Network_ListSessions(char* buffer, uint32_t size, uint32_t* out)
{
    auto list = network_Entry<NETWORK_LISTSESSIONS>();
    if (!list) return 0;
    network_CheckDisplay(__LINE__);
    Platform_BeginTimerService();
    NetResult error = list(NET_APPLICATION_ID, buffer, size, out);
    Platform_EndTimerService();
    // The names come from the network: the list always ends within the buffer.
    if (buffer && size >= 2)
        buffer[size - 2] = buffer[size - 1] = 0;
    else if (buffer && size == 1)
        buffer[0] = 0;
    if (!error) return 0;
    // A text that begins with ')' is not shown to the player, yet the caller still gets 1.
    if (error[0] != ')') Platform_ConfirmBox("Network_ListSessions: %s", error);
    return 1;
}

int Network_PostSessionDesc(const char* description, uint32_t length)
{
    auto post = network_Entry<NETWORK_POSTSESSIONDESC>();
    if (!post) return 0;
    network_CheckDisplay(__LINE__);
    NetResult error = post(network_session, description, length);
    if (!error) return 0;
    Platform_MessageBox("Network_PostSessionDesc: %s", error);
    return 1;
}

// Without a list of its own to consult, it passes `entry` on to the driver; a driver lacking the
// call gives 0 and leaves the buffer untouched.
int Network_GetSessionDesc(const char* entry, char* buffer, uint32_t* size)
{
    auto get = network_Entry<NETWORK_GETSESSIONDESC>();
    if (!get) return 0;
    network_CheckDisplay(__LINE__);
    // A null `size` is taken as no room at all, so the buffer's end is not written either.
    uint32_t none = 0;
    uint32_t* word = size ? size : &none;
    // Kept apart because the driver overwrites the word. With room for 256 and an answer of 300,
    // the word becomes 256 and byte 255 the terminator.
    const uint32_t room = *word;
    Platform_BeginTimerService();
    NetResult error = get(NET_APPLICATION_ID, entry, buffer, word);
    Platform_EndTimerService();
    // The description comes from the network: it ends within the room the caller gave.
    if (buffer && room)
    {
        if (*word > room) *word = room;
        buffer[room - 1] = 0;
    }
    if (!error) return 0;
    Platform_MessageBox("Getting Session Description: %s", error);
    return 1;
}

// Gives the driver's own result, and 0 when no driver is bound or it lacks the entry.
int Network_SetConnectAddress(char* address, char* sessionName)
{
    auto connect = network_Entry<NETWORK_SETCONNECTADDRESS>();
    if (!network_bound) return 0;
    network_CheckDisplay(__LINE__);
    if (!connect) return 0;
    Platform_BeginTimerService();
    const int result = connect(address, sessionName);
    Platform_EndTimerService();
    return result;
}

const char* Network_GetTransportName(int index)
{
    network_CheckDisplay(__LINE__);
    if (!network_bound) return nullptr;
    auto get = network_Entry<NETWORK_GETTRANSPORTNAME>();
    return get ? get(index) : nullptr;
}

// Gives 0 with no driver bound, 1 when the driver lacks the entry, and otherwise the driver's own
// result. The scratch block is filled afresh for each call, so what one driver wrote does not
// reach the next.
int Network_SetTransportName(const char* name)
{
    network_CheckDisplay(__LINE__);
    if (!network_bound) return 0;
    auto set = network_Entry<NETWORK_SETTRANSPORTNAME>();
    if (!set) return 1;
    // Drivers that take a second argument read it as a services block and may write to it.
    network_scratch = *Drivers_GetServices();
    return set(name, &network_scratch);
}

const char* Network_DescribeHostAddress(void)
{
    auto describe = network_Entry<NETWORK_DESCRIBEHOSTADDRESS>();
    if (!describe || !network_SessionOpen()) return nullptr;
    return describe(network_session);
}

// Silently skipped without a session; these bytes do not enter the traffic counters.
void Network_SendHeartBeat(const void* data, uint32_t length, const char* servers, uintptr_t value)
{
    auto send = network_Entry<NETWORK_SENDHEARTBEAT>();
    if (!send || !network_SessionOpen()) return;
    send(network_session, data, length, servers, value);
}

// Empty means that each byte is 0xFF, the pattern Network_SetAddressEmpty writes; an address of
// zeros counts as a real one.
int Network_IsAddressEmpty(const NetAddress* address)
{
    for (uint8_t byte : address->bytes)
        if (byte != 0xFF) return 0;
    return 1;
}

void Network_SetAddressEmpty(NetAddress* address)
{
    memset(address->bytes, 0xFF, sizeof(address->bytes));
}

// Meant to run once per frame. With a total of 1000 and 300 bytes received, the total becomes
// 1300, the last frame 300 and the current one 0; the figures must be passed on before they are
// cleared.
void Network_UpdateStats(void)
{
    network_receivedTotal += network_receivedThisFrame;
    network_receivedLastFrame = network_receivedThisFrame;
    network_receivedThisFrame = 0;
    network_receivedPackets = 0;
    network_sentTotal += network_sentThisFrame;
    network_sentLastFrame = network_sentThisFrame;
    network_sentThisFrame = 0;
    network_sentPackets = 0;
    ++network_frames;
}

// The last-frame figures and packet counts stay until the next Network_UpdateStats.
void Network_ResetStats(void)
{
    network_receivedTotal = network_receivedThisFrame = 0;
    network_sentTotal = network_sentThisFrame = 0;
    network_frames = 0;
}

// The bound record is given as a plain number for display; Network_SetStats does not take it back.
int Network_GetStats(NetworkStats* stats)
{
    stats->active = network_active;
    stats->address = network_address;
    stats->boundDriver = reinterpret_cast<uintptr_t>(network_bound);
    stats->receivedTotal = network_receivedTotal;
    stats->receivedThisFrame = network_receivedThisFrame;
    stats->receivedLastFrame = network_receivedLastFrame;
    stats->receivedPackets = network_receivedPackets;
    stats->sentTotal = network_sentTotal;
    stats->sentThisFrame = network_sentThisFrame;
    stats->sentLastFrame = network_sentLastFrame;
    stats->sentPackets = network_sentPackets;
    stats->frames = network_frames;
    return 0;
}

void Network_SetStats(const NetworkStats* stats)
{
    if (!stats) return;
    network_active = stats->active;
    network_address = stats->address;
    network_receivedTotal = stats->receivedTotal;
    network_receivedThisFrame = stats->receivedThisFrame;
    network_receivedLastFrame = stats->receivedLastFrame;
    network_receivedPackets = stats->receivedPackets;
    network_sentTotal = stats->sentTotal;
    network_sentThisFrame = stats->sentThisFrame;
    network_sentLastFrame = stats->sentLastFrame;
    network_sentPackets = stats->sentPackets;
    network_frames = stats->frames;
}
