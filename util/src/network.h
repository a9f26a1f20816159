// The Network module: the game's one door to a network driver library. It chooses and starts a
// driver, keeps the one open session, and wraps every driver call so that the router, the
// host's request server and the multiplayer screens deal only with whole packets, 16-byte
// addresses and error texts. It also holds the local player and game names and counts the
// traffic for the debug overlay.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/list.h"
#include "util/src/sysserv.h"

constexpr uint32_t NETWORK_NAME_BYTES = 80;

// Read and written directly by the router and the multiplayer screens.
extern char NetworkPlayerName[NETWORK_NAME_BYTES];
extern char NetworkGameName[NETWORK_NAME_BYTES];
// Session names of this game begin with it.
extern const char* const NetworkApplicationId;

// What the debug overlay shows, in this order.
struct NetworkStats
{
    uint32_t active;
    NetAddress address;
    uintptr_t boundDriver; // the bound driver record, 0 when none
    uint32_t receivedTotal;
    uint32_t receivedThisFrame;
    uint32_t receivedLastFrame;
    uint32_t receivedPackets;
    uint32_t sentTotal;
    uint32_t sentThisFrame;
    uint32_t sentLastFrame;
    uint32_t sentPackets;
    uint32_t frames;
};

int Network_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Network_SysTerminate(void);
int Network_SysStartup(void);
void Network_SysShutdown(void);
int Network_SysSave(SysWriteFunc write);
int Network_SysRestore(SysReadFunc read);
int Network_SysPause(void);
void Network_SysResume(void);

// Driver choice and life.
void Network_SelectDriver(DriverRecord* record); // also stored as "Network Driver"
int Network_HasDriver(void);
DriverRecord* Network_GetSelectedDriver(void);
ListId Network_GetDriverList(void); // the drivers found at start-up
// 0 when a driver runs (or already ran); 1 when none could be started. Counted.
int Network_StartDriver(const char* name);
void Network_StopDriver(void);

// The session. OpenSession gives 0 when open (own address filled), 1 on failure (own address
// empty).
int Network_OpenSession(int host, const char* sessionName, const char* playerName,
                        NetAddress* ownAddress);
void Network_CloseSession(void);
int Network_IsSessionOpen(void);
// A null or empty destination means every peer; flags NET_SEND_RELIABLE.
void Network_SendBuffer(const void* data, uint16_t length, const NetAddress* destination,
                        uint32_t flags);
// *length: in the room of the buffer, out the bytes received (0: no packet). 0, or 1 when the
// driver reported an error.
int Network_GetBuffer(void* buffer, uint16_t* length, NetAddress* from);
// 0 when listed (NUL-separated names ending with an empty name, always terminated within
// `size`); 1 when the driver returned a text.
int Network_ListSessions(char* buffer, uint32_t size, uint32_t* out);
int Network_PostSessionDesc(const char* description, uint32_t length);
// *size: in the room of the buffer, out what the driver wrote; the text is terminated within
// the room.
int Network_GetSessionDesc(const char* entry, char* buffer, uint32_t* size);
int Network_SetConnectAddress(char* address, char* sessionName);
const char* Network_GetTransportName(int index);
int Network_SetTransportName(const char* name);
const char* Network_DescribeHostAddress(void);
void Network_SendHeartBeat(const void* data, uint32_t length, const char* servers, uintptr_t value);
int Network_IsAddressEmpty(const NetAddress* address);
void Network_SetAddressEmpty(NetAddress* address);

// Traffic counters.
void Network_UpdateStats(void);
void Network_ResetStats(void);
int Network_GetStats(NetworkStats* stats);
// Puts the counters, the active flag and the address as given (a replay or a test of the
// overlay sets the figures it shows); the bound driver stays.
void Network_SetStats(const NetworkStats* stats);
