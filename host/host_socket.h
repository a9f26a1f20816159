// UDP sockets: stands in for Windows Sockets 1.1 (socket, bind, sendto, recvfrom, host name
// lookup, readiness). Addresses are IPv4 in network byte order held in a u32 as the bytes lie
// in memory; ports are in host order. Errors are reported with the Windows Sockets codes.
#pragma once
#include <cstdint>

typedef int HostSocket;
constexpr HostSocket HOST_NO_SOCKET = -1;

// Windows Sockets error codes the drivers look at.
constexpr int HOST_WSAEWOULDBLOCK = 10035;
constexpr int HOST_WSAEMSGSIZE = 10040;
constexpr int HOST_WSAEADDRINUSE = 10048;
constexpr int HOST_WSAEADDRNOTAVAIL = 10049;
constexpr int HOST_WSAENETUNREACH = 10051;
constexpr int HOST_WSAEACCES = 10013;
constexpr int HOST_WSAENOBUFS = 10055;
constexpr int HOST_WSAEMFILE = 10024;
constexpr int HOST_WSAENOTSOCK = 10038;
constexpr int HOST_WSAEINVAL = 10022;

constexpr uint32_t HOST_INADDR_BROADCAST = 0xFFFFFFFFu;

// The error of the last failing call on this thread.
int Host_SocketLastError();

// A non-blocking UDP socket, or HOST_NO_SOCKET.
HostSocket Host_SocketOpenUdp();
int Host_SocketSetBroadcast(HostSocket s, bool on); // 0 on success
int Host_SocketBind(HostSocket s, uint32_t address, uint16_t port);
int Host_SocketName(HostSocket s, uint32_t* address, uint16_t* port);
// Bytes sent, or -1. A datagram to HOST_INADDR_BROADCAST goes to the broadcast target below.
int Host_SocketSendTo(HostSocket s, const void* data, uint32_t length, uint32_t address,
                      uint16_t port);
// Bytes received, or -1 (HOST_WSAEWOULDBLOCK when nothing waits, HOST_WSAEMSGSIZE when the
// datagram was longer than the buffer: it is consumed and lost, as Windows Sockets does).
int Host_SocketRecvFrom(HostSocket s, void* buffer, uint32_t capacity, uint32_t* address,
                        uint16_t* port);
// 1 when the socket has data, 0 after the time-out, -1 on error.
int Host_SocketWaitReadable(HostSocket s, uint32_t timeoutMs);
void Host_SocketClose(HostSocket s);

// The machine's host name; 0 on success.
int Host_GetHostName(char* buffer, uint32_t size);
// Dotted address or host name to one IPv4 address; 0 on success.
int Host_ResolveIPv4(const char* name, uint32_t* address);
// Dotted text only (inet_addr); 0 on success.
int Host_ParseIPv4(const char* text, uint32_t* address);
// The machine's own IPv4 addresses (what a lookup of its host name gives), at most `max`;
// the count. A test fixes the list with Host_SetLocalAddresses (comma-separated dotted
// addresses).
int Host_LocalAddresses(uint32_t* addresses, int max);
void Host_SetLocalAddresses(const char* list); // null: back to the lookup
// Where a broadcast goes: HOST_INADDR_BROADCAST itself unless a test sends it elsewhere (the
// loopback broadcast 127.255.255.255, so that a search never leaves the machine) with
// Host_SetBroadcastAddress.
uint32_t Host_BroadcastAddress();
// For tests: the next `count` sends from the socket bound to `port` fail with `error` (a
// Windows Sockets code), as a full or broken network would make them.
void Host_SocketFailSends(uint16_t port, int count, int error);
void Host_SetBroadcastAddress(const char* dotted); // null: back to the real broadcast
