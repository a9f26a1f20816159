// The router over the recording network driver, in one process: the driver serves packets a
// test queues and keeps what the router sends; the router's clock and shell links are the
// test's own.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver_env.h"
#include "fixture_network.h"
#include "host/host_clock.h"
#include "host/host_msgbox.h"
#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/memory.h"
#include "util/src/network.h"
#include "win/src/multiplayer/netmsg.h"
#include "platform/src/platform_settings.h"
#include "platform/src/platform_timer.h"
#include "util/src/shellstate.h"
#include "win/src/multiplayer/router.h"

namespace routertest
{
using Bytes = std::vector<uint8_t>;

inline NetAddress Addr(uint8_t n)
{
    NetAddress a;
    memset(a.bytes, 0, sizeof(a.bytes));
    a.bytes[1] = 2;
    a.bytes[7] = n;
    return a;
}

// A message with the header fields given and a payload.
inline Bytes Msg(NetId destination, NetId source, NetId origin, uint32_t type,
                 const Bytes& payload = {})
{
    Bytes m(16);
    Bytes_PutU32(m.data(), destination);
    Bytes_PutU32(m.data() + 4, source);
    Bytes_PutU32(m.data() + 8, origin);
    Bytes_PutU32(m.data() + 12, type);
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

inline Bytes Built(const uint8_t* message)
{
    return Bytes(message, message + NetMsg_GetLength(message));
}

inline Bytes Packet(char kind, const Bytes& message)
{
    Bytes p{static_cast<uint8_t>(kind)};
    p.insert(p.end(), message.begin(), message.end());
    return p;
}

// A SetClientAddress record as a peer writes it.
inline Bytes ClientRecord(uint32_t client, const NetAddress& address, const char* name,
                          uint32_t sourceClient, NetId destination = NET_DEST_HOST_ROUTER)
{
    Bytes payload(20);
    Bytes_PutU32(payload.data(), client);
    memcpy(payload.data() + 4, address.bytes, 16);
    payload.insert(payload.end(), name, name + strlen(name) + 1);
    return Msg(destination, NetId_Make(NET_CLASS_ROUTER, sourceClient, 0), destination,
               NETMSG_SET_CLIENT_ADDRESS, payload);
}

struct Sent
{
    Bytes data;
    bool broadcast;
    NetAddress address;
    uint32_t flags;
};

// The platform clock as a test sets it: the host's fake time, read back through the platform.
struct FixtureClock
{
    FixtureClock& operator=(uint32_t ms)
    {
        Host_SetFakeTime(ms + Platform_GetStartTime());
        return *this;
    }
    FixtureClock& operator+=(uint32_t ms) { return *this = Platform_GetTime() + ms; }
    operator uint32_t() const { return Platform_GetTime(); }
};

class RouterTest : public ::testing::Test
{
  public:
    static RouterTest* current;
    FixtureClock now;
    std::vector<std::string> popups;
    std::vector<std::string> events;
    std::function<void()> onModal;
    std::vector<std::pair<std::string, NetId>> comments;
    uint32_t escapeAfter = 0; // modal passes until escape is pressed; 0 never

    void SetUp() override
    {
        current = this;
        now = 1000;
        // The shell's state of a host in play.
        GameState = 1;
        PrevGameState = 0;
        GameType = 5;
        ts.EnableHandleHeap(512);
        Host_BoxHistoryClear();
        ASSERT_TRUE(drivers.Start(ts, TestStorePath("router")));
        Platform_SetBaseValue("Drivers Directory", DUSTREL_NET_FIXTURE_DIR "/");
        ModuleDesc desc{};
        ASSERT_EQ(Network_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Network_SysStartup(), 0);
        ASSERT_EQ(Network_StartDriver("zavnetq.dll"), 0);
        probe = NetProbe();
        ASSERT_NE(probe, nullptr);
        probe->handle = 7;
        *Router_GetLinks() = RouterLinks{
            .SetGameState =
                [](int32_t s)
            {
                PrevGameState = GameState;
                GameState = s;
            },
            .CheckEscape = []()
            { return current->escapeAfter && --current->escapeAfter == 0 ? 1 : 0; },
            .ModalService =
                []()
            {
                // The clock moves on every pass, so no wait of a failing test spins forever.
                current->now += 10;
                if (current->onModal) current->onModal();
            },
            .UpdateLoadScreen = [](int32_t id, int32_t, int32_t, int32_t)
            { current->events.push_back("load " + std::to_string(id)); },
            .NetSessionStart = []() { current->events.push_back("session start"); },
            .NetSessionStop = []() { current->events.push_back("session stop"); },
            .PopupMenu =
                [](const char* const* texts)
            {
                std::string line;
                for (int i = 0; texts[i]; ++i) line += (i ? "|" : "") + std::string(texts[i]);
                current->popups.push_back(line);
                return 0;
            },
            .GetText =
                [](int32_t id, char* buffer, uint32_t size)
            {
                if (id == 5123)
                    snprintf(buffer, size, "%%s has left the game");
                else
                    snprintf(buffer, size, "Text %d", int(id));
                return 1;
            },
            .PostSessionDescription = []() { current->events.push_back("description"); },
            .DbmPostFragUpdate = []() { current->events.push_back("frag update"); },
            .DbmSortScores = []() {},
            .DbmAddClient = [](uint32_t c)
            { current->events.push_back("add client " + std::to_string(c)); },
            .DbmRemoveClient = [](uint32_t c)
            { current->events.push_back("remove client " + std::to_string(c)); },
            .DbmClearScore = [](uint32_t) {},
            .DbmClearTeamScores = []() {},
            .DbmSendComment = [](const char* text, NetId destination)
            { current->comments.emplace_back(text, destination); },
            .ActorFlags = [](void* actor)
            { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(actor) >> 8); },
            .ActorTeam = [](void* actor)
            { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(actor) & 0xF); },
            .ServerClearHolder = [](uint32_t c)
            { current->events.push_back("clear holder " + std::to_string(c)); },
        };
        ASSERT_EQ(NetMsg_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Router_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Router_SysStartup(), 0);
        ASSERT_EQ(Router_StartNetwork(), 0);
        snprintf(NetworkPlayerName, NETWORK_NAME_BYTES, "Tester");
        ts.ClearLog();
    }
    void TearDown() override
    {
        Router_SysShutdown();
        Router_SysTerminate();
        NetMsg_SysTerminate();
        Network_SysShutdown();
        current = nullptr;
    }

    FixtureNetProbe* NetProbe()
    {
        NetworkStats stats{};
        Network_GetStats(&stats);
        auto* r = reinterpret_cast<DriverRecord*>(stats.boundDriver);
        auto get = r ? reinterpret_cast<FixtureNetProbeFunc>(DLL_GetProc(r->module, "TestNetProbe"))
                     : nullptr;
        return get ? get() : nullptr;
    }

    // A host with the given joiners (client numbers 3, 4 ... in order of the addresses).
    void Host(std::initializer_list<uint8_t> joiners = {})
    {
        probe->own = Addr(1);
        ASSERT_EQ(Router_OpenSession(1, " Arena"), 1);
        for (uint8_t j : joiners)
        {
            NetAddress a = Addr(j);
            Router_AddClient(&a, nullptr, ("Joiner" + std::to_string(j)).c_str());
        }
        ClearSent();
    }

    void Queue(const Bytes& packet, const NetAddress& from)
    {
        ASSERT_LT(probe->queueCount, FIXTURE_NET_QUEUE);
        FixtureNetPacket& p =
            probe->queue[(probe->queueHead + probe->queueCount++) % FIXTURE_NET_QUEUE];
        if (!packet.empty()) memcpy(p.data, packet.data(), packet.size());
        p.length = static_cast<uint32_t>(packet.size());
        p.claimed = 0;
        p.address = from;
    }

    std::vector<Sent> TakeSent()
    {
        std::vector<Sent> out;
        for (uint32_t i = 0; i < probe->sentCount; ++i)
        {
            const FixtureNetPacket& p = probe->sent[i];
            out.push_back({Bytes(p.data, p.data + p.length), p.broadcast != 0, p.address, p.flags});
        }
        ClearSent();
        return out;
    }
    void ClearSent()
    {
        probe->sentCount = 0;
        probe->calls[0] = 0;
    }
    // Every message queued for a class, in order, freed.
    std::vector<Bytes> Drain(uint32_t cls)
    {
        std::vector<Bytes> out;
        MHANDLE h;
        while ((h = Router_GetMessage(cls)) != nullptr)
        {
            const uint32_t n = Router_GetMessageLength(h);
            auto* m = static_cast<const uint8_t*>(ts->HandleLock(h));
            out.emplace_back(m, m + n);
            ts->HandleUnlock(h);
            Router_FreeMessage(h);
        }
        return out;
    }

    TestServices ts;
    DriverModulesEnv drivers;
    FixtureNetProbe* probe = nullptr;
};
inline RouterTest* RouterTest::current = nullptr;
} // namespace routertest
