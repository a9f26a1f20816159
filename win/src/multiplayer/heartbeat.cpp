// The host's heartbeat reports.
#include "win/src/multiplayer/heartbeat.h"

#include "util/src/network.h"
#include "util/src/shellstate.h"
#include "util/src/task.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"

namespace
{
HeartBeatLinks heartbeat_links{};
Task* heartbeat_task = nullptr;
uint32_t heartbeat_calls = 0; // once per run of the program, not per game

bool heartbeat_OnHost()
{
    return GameType == 5;
}

uint32_t heartbeat_Period()
{
    const int32_t seconds = HeartBeatPeriod;
    return static_cast<uint32_t>(seconds > 0 ? seconds : 15) * 1000;
}

const char* heartbeat_Text(const char* (*get)(void))
{
    const char* text = get ? get() : nullptr;
    return text ? text : "";
}
} // namespace

HeartBeatLinks* Server_GetHeartBeatLinks(void)
{
    return &heartbeat_links;
}

void server_SendHeartBeat(uint8_t status)
{
    if (!heartbeat_OnHost()) return;
    const HeartBeatLinks& l = heartbeat_links;
    NetHeartBeat beat{};
    beat.status = status;
    const uint32_t now = l.Now ? l.Now() : 0;
    beat.gameTime = now - (l.GameStartTime ? l.GameStartTime() : now);
    beat.gameClass = GameClass;
    beat.gameName = heartbeat_Text(l.GameName);
    beat.hostName = NetworkPlayerName;
    beat.location = LocationText;
    beat.clients = static_cast<uint8_t>(Router_GetNumClients());
    beat.maxPlayers = static_cast<uint8_t>(l.MaxPlayers ? l.MaxPlayers() : 0);
    beat.password = l.HasPassword && l.HasPassword() ? 1 : 0;
    beat.extra = ExtraText;
    uint8_t record[NETMSG_HEARTBEAT_BYTES];
    NetMsg_MakeHeartBeat(beat, record);
    uint32_t length = 0;
    const char* list = l.Addresses ? l.Addresses(&length) : nullptr;
    Network_SendHeartBeat(record, sizeof(record), list, list ? length : 0);
}

uint32_t server_HeartBeatTask(uintptr_t)
{
    server_SendHeartBeat((heartbeat_calls & 3) == 3 ? 2 : 1);
    ++heartbeat_calls;
    return heartbeat_Period();
}

void Server_SetHeartBeat(int on)
{
    if (!heartbeat_OnHost()) return;
    if (on)
    {
        if (!heartbeat_task) heartbeat_task = Task_Create(server_HeartBeatTask, heartbeat_Period());
        server_SendHeartBeat(0);
        return;
    }
    if (heartbeat_task)
    {
        Task_Delete(heartbeat_task);
        heartbeat_task = nullptr;
    }
    server_SendHeartBeat(99);
}
