/*
 * Wraps non-blocking IPv4 UDP sockets so that callers see Windows Sockets error codes instead of
 * errno. Failing system calls on a socket go through sock_FromErrno and sock_Fail, which leave the
 * code in a per-thread slot for Host_SocketLastError. Tests can replace the local address list,
 * redirect broadcasts and make chosen sends fail. The two address overrides are shared by all
 * threads under one mutex, while the send failures use atomics.
 */
#include "host/host_socket.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// A success does not clear it, so it means something only right after a failure. Host_ParseIPv4
// and Host_ResolveIPv4 return -1 without setting it.
thread_local int sock_lastError = 0;
std::mutex sock_localMutex;
// Kept apart from the text because a forced empty list means no addresses, while an unforced one
// means a host name lookup.
bool sock_localForced = false;
std::string sock_localList;
bool sock_broadcastForced = false;
std::string sock_broadcast;
// Sends a test makes fail: from the socket bound to this port, this many, with this error.
std::atomic<int> sock_failCount{0};
std::atomic<uint16_t> sock_failPort{0};
std::atomic<int> sock_failError{0};

// Uses up one planned failure when the socket is bound to the chosen port. Sends from other ports
// leave the count alone.
bool sock_FailThisSend(int s)
{
    if (sock_failCount.load() <= 0) return false;
    sockaddr_in own{};
    socklen_t len = sizeof(own);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&own), &len) != 0) return false;
    if (ntohs(own.sin_port) != sock_failPort.load()) return false;
    // fetch_sub returns the count before the decrement, so when two threads race for the last
    // failure only the one that saw 1 fails.
    return sock_failCount.fetch_sub(1) > 0;
}

// The -1 returned here also equals HOST_NO_SOCKET, which lets Host_SocketOpenUdp return it
// directly.
int sock_Fail(int code)
{
    sock_lastError = code;
    return -1;
}

int sock_FromErrno(int e)
{
    switch (e)
    {
        case EAGAIN:
            return HOST_WSAEWOULDBLOCK;
        case EMSGSIZE:
            return HOST_WSAEMSGSIZE;
        case EADDRINUSE:
            return HOST_WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return HOST_WSAEADDRNOTAVAIL;
        case ENETUNREACH:
        case EHOSTUNREACH:
            return HOST_WSAENETUNREACH;
        case EACCES:
            return HOST_WSAEACCES;
        case ENOBUFS:
        case ENOMEM:
            return HOST_WSAENOBUFS;
        case EMFILE:
        case ENFILE:
            return HOST_WSAEMFILE;
        case EBADF:
        case ENOTSOCK:
            return HOST_WSAENOTSOCK;
        // Unlisted errors, such as ECONNREFUSED or EINTR, end up here too, so this code does not
        // prove that an argument was bad.
        default:
            return HOST_WSAEINVAL;
    }
}

// The address is already in network order and is stored as it is; only the port needs swapping.
sockaddr_in sock_Make(uint32_t address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    return sa;
}

int sock_ParseList(const char* list, uint32_t* out, int max)
{
    int count = 0;
    std::string text(list);
    size_t at = 0;
    while (at <= text.size() && count < max)
    {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(at, end - at);
        uint32_t a = 0;
        if (!item.empty() && Host_ParseIPv4(item.c_str(), &a) == 0) out[count++] = a;
        // After the last item `end` is the text's size, so this steps past it and ends the loop.
        at = end + 1;
    }
    return count;
}
} // namespace

int Host_SocketLastError()
{
    return sock_lastError;
}

HostSocket Host_SocketOpenUdp()
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return sock_Fail(sock_FromErrno(errno));
    return s;
}

int Host_SocketSetBroadcast(HostSocket s, bool on)
{
    const int v = on ? 1 : 0;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &v, sizeof(v)) != 0)
        return sock_Fail(sock_FromErrno(errno));
    return 0;
}

int Host_SocketBind(HostSocket s, uint32_t address, uint16_t port)
{
    const sockaddr_in sa = sock_Make(address, port);
    if (bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0)
        return sock_Fail(sock_FromErrno(errno));
    return 0;
}

int Host_SocketName(HostSocket s, uint32_t* address, uint16_t* port)
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return sock_Fail(sock_FromErrno(errno));
    *address = sa.sin_addr.s_addr;
    *port = ntohs(sa.sin_port);
    return 0;
}

int Host_SocketSendTo(HostSocket s, const void* data, uint32_t length, uint32_t address,
                      uint16_t port)
{
    // Swapped before the address is built, so a test's redirection covers every broadcast sent
    // through here.
    if (address == HOST_INADDR_BROADCAST) address = Host_BroadcastAddress();
    if (sock_FailThisSend(s)) return sock_Fail(sock_failError.load());
    const sockaddr_in sa = sock_Make(address, port);
    const ssize_t n =
        sendto(s, data, length, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
    if (n < 0) return sock_Fail(sock_FromErrno(errno));
    return static_cast<int>(n);
}

int Host_SocketRecvFrom(HostSocket s, void* buffer, uint32_t capacity, uint32_t* address,
                        uint16_t* port)
{
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    // MSG_TRUNC reports the datagram's real length, so a longer one is seen and refused.
    const ssize_t n =
        recvfrom(s, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &len);
    if (n < 0) return sock_Fail(sock_FromErrno(errno));
    *address = sa.sin_addr.s_addr;
    *port = ntohs(sa.sin_port);
    // With MSG_TRUNC, `n` may exceed what was copied: a 3000-byte datagram read into 2048 bytes
    // gives 3000 and is refused here. The sender's address and port are already filled in by then.
    if (static_cast<size_t>(n) > capacity) return sock_Fail(HOST_WSAEMSGSIZE);
    return static_cast<int>(n);
}

int Host_SocketWaitReadable(HostSocket s, uint32_t timeoutMs)
{
    pollfd p{s, POLLIN, 0};
    // A time-out above 0x7FFFFFFF turns negative, which poll takes as no limit.
    const int r = poll(&p, 1, static_cast<int>(timeoutMs));
    // A signal counts as a time-out, so 0 can come back before the time is up.
    if (r < 0) return errno == EINTR ? 0 : sock_Fail(sock_FromErrno(errno));
    return r > 0 ? 1 : 0;
}

void Host_SocketClose(HostSocket s)
{
    if (s >= 0) close(s);
}

int Host_GetHostName(char* buffer, uint32_t size)
{
    if (!buffer || size == 0) return -1;
    if (gethostname(buffer, size) != 0) return sock_Fail(sock_FromErrno(errno));
    // gethostname need not terminate a name it had to cut short.
    buffer[size - 1] = 0;
    return 0;
}

int Host_ParseIPv4(const char* text, uint32_t* address)
{
    in_addr a{};
    if (!text || inet_pton(AF_INET, text, &a) != 1) return -1;
    *address = a.s_addr;
    return 0;
}

int Host_ResolveIPv4(const char* name, uint32_t* address)
{
    if (!name || !name[0]) return -1;
    // Dotted text is settled here without a resolver lookup, which could block.
    if (Host_ParseIPv4(name, address) == 0) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return -1;
    *address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(list);
    return 0;
}

void Host_SetLocalAddresses(const char* list)
{
    std::lock_guard<std::mutex> lock(sock_localMutex);
    sock_localForced = list != nullptr;
    sock_localList = list ? list : "";
}

int Host_LocalAddresses(uint32_t* addresses, int max)
{
    {
        std::lock_guard<std::mutex> lock(sock_localMutex);
        // Parsed while the lock is held, since another thread may replace the string. The lookup
        // below runs without the lock because it may take long.
        if (sock_localForced) return sock_ParseList(sock_localList.c_str(), addresses, max);
    }
    char name[256] = {};
    if (Host_GetHostName(name, sizeof(name)) != 0) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Asking for one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return 0;
    int count = 0;
    for (addrinfo* i = list; i && count < max; i = i->ai_next)
    {
        const uint32_t a = reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr.s_addr;
        bool seen = false;
        // The resolver may still repeat an address, and callers should get each one once.
        for (int k = 0; k < count; ++k) seen = seen || addresses[k] == a;
        if (!seen) addresses[count++] = a;
    }
    freeaddrinfo(list);
    return count;
}

void Host_SetBroadcastAddress(const char* dotted)
{
    std::lock_guard<std::mutex> lock(sock_localMutex);
    sock_broadcastForced = dotted != nullptr;
    sock_broadcast = dotted ? dotted : "";
}

uint32_t Host_BroadcastAddress()
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(sock_localMutex);
        if (sock_broadcastForced) text = sock_broadcast;
    }
    uint32_t a = HOST_INADDR_BROADCAST;
    // Empty or unreadable text falls back to the real broadcast address.
    if (!text.empty() && Host_ParseIPv4(text.c_str(), &a) != 0) a = HOST_INADDR_BROADCAST;
    return a;
}

void Host_SocketFailSends(uint16_t port, int count, int error)
{
    sock_failPort = port;
    sock_failError = error;
    // Stored last: a sender that sees the new count also sees the port and error that belong to
    // it.
    sock_failCount = count;
}
