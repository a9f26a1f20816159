// The router over the recording network driver, in one process: the driver serves packets a
// test queues and keeps what the router sends; the router's clock and shell links are the
// test's own.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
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
#include "util/src/kbd.h"
#include "util/src/drivers.h"
#include "util/src/memory.h"
#include "util/src/network.h"
#include "win/src/multiplayer/netmsg.h"
#include "platform/src/platform_settings.h"
#include "platform/src/platform_timer.h"
#include "util/src/shellstate.h"
#include "win/src/multiplayer/router.h"
#include "db/src/dbm.h"
#include "win/src/frontend/iface.h"
#include "win/src/frontend/info.h"
#include "win/src/multiplayer/dbmnet.h"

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
    std::vector<std::string> events;
    std::function<void()> onModal;
    uint32_t escapeAfter = 0; // modal passes until escape is pressed; 0 never
    ShellLinks shell{};       // the shell's links before the test, put back after it

    void SetUp() override
    {
        current = this;
        shell = *Shell_GetLinks();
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
        // A join that fails stops the network driver, as in the game: the test holds the driver
        // loaded, so its record of the calls outlives the binding.
        held = DLL_Load(DUSTREL_NET_FIXTURE_DIR "/zavnetq.dll");
        ASSERT_NE(held, DllModule(0));
        Shell_GetLinks()->ModalService = []()
        {
            // The clock moves on every pass, so no wait of a failing test spins forever.
            current->now += 10;
            // Escape pressed after the given number of passes.
            if (current->escapeAfter && --current->escapeAfter == 0)
                Kbd_ProcessScanCode(1, current->now);
            if (current->onModal) current->onModal();
        };
        Shell_GetLinks()->UpdateLoadScreen = [](int32_t id, int32_t, int32_t, int32_t)
        { current->events.push_back("load " + std::to_string(id)); };
        // The keyboard the join wait reads Escape from.
        ASSERT_EQ(Kbd_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Kbd_SysStartup(), 0);
        // The message table's texts and the front end's popups (which log their title while no
        // menu runs) are the real modules'.
        ASSERT_EQ(Info_SysInitialize(ts, &desc), 0);
        Info_AddTableLine("5123 0: \"%s has left the game\"");
        Info_AddTableLine("5127 0: \"Text 5127\"");
        ASSERT_EQ(IFace_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(NetMsg_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Router_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Router_SysStartup(), 0);
        ASSERT_EQ(Router_StartNetwork(), 0);
        snprintf(NetworkPlayerName, NETWORK_NAME_BYTES, "Tester");
        ts.ClearLog();
    }
    void TearDown() override
    {
        Kbd_SysShutdown();
        Kbd_SysTerminate();
        Router_SysShutdown();
        Router_SysTerminate();
        NetMsg_SysTerminate();
        IFace_SysTerminate();
        Info_ClearTable();
        Info_SysTerminate();
        Network_SysShutdown();
        if (held) DLL_Free(held);
        *Shell_GetLinks() = shell;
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
    // The titles of the popups shown since the log was cleared, in order.
    std::vector<std::string> Popups()
    {
        std::vector<std::string> titles;
        const std::string log = ts.Log(LogChannel::Warning);
        for (size_t at = 0; (at = log.find("Popup: ", at)) != std::string::npos;)
        {
            const size_t end = log.find('\n', at);
            titles.push_back(log.substr(at + 7, end - at - 7));
            at = end;
        }
        return titles;
    }

    // The chat lines and comments this machine posted since the last look, each text with its
    // destination once, in order: those sent (klumps go out once they are old enough), then
    // those it queued for itself.
    std::vector<std::pair<std::string, NetId>> Comments()
    {
        std::vector<std::pair<std::string, NetId>> out;
        auto take = [&](const uint8_t* m, uint32_t n)
        {
            char text[256];
            if (n < NETMSG_HEADER_BYTES || NetMsg_GetType(m) != NETMSG_POST_COMMENT ||
                NetMsg_BreakDbmComment(m, n, text, sizeof(text)) != 0)
                return;
            const std::pair<std::string, NetId> c{text, Bytes_GetU32(m)};
            if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
        };
        // The klumps go out at a later pass; the test's clock is set back after it.
        const uint32_t at = now;
        now += 200;
        Router_ProcessMessages();
        now = at;
        for (const Sent& s : TakeSent())
        {
            if (s.data.empty()) continue;
            if (s.data[0] == 'G') take(s.data.data() + 1, uint32_t(s.data.size() - 1));
            if (s.data[0] != 'K') continue;
            for (size_t at = 1; at + 2 <= s.data.size();)
            {
                const uint32_t n = Bytes_GetU16(s.data.data() + at);
                if (n == 0 || at + 2 + n > s.data.size()) break;
                take(s.data.data() + at + 2, n);
                at += 2 + n;
            }
        }
        for (const Bytes& m : Drain(NET_CLASS_OBJECT)) take(m.data(), uint32_t(m.size()));
        return out;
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

    // The recording driver bound again, after a failed join stopped it.
    void RestartDriver()
    {
        ASSERT_EQ(Network_StartDriver("zavnetq.dll"), 0);
        probe = NetProbe();
        ASSERT_NE(probe, nullptr);
        probe->handle = 7;
    }

    TestServices ts;
    DriverModulesEnv drivers;
    FixtureNetProbe* probe = nullptr;
    DllModule held = 0;
};
inline RouterTest* RouterTest::current = nullptr;
} // namespace routertest
