// The host's heartbeat reports.
#include "win/src/multiplayer/heartbeat.h"

#include "platform/src/platform_timer.h"
#include "util/src/network.h"
#include "util/src/shellstate.h"
#include "util/src/task.h"
#include "win/src/multiplayer/netmsg.h"
#include "win/src/multiplayer/router.h"
#include "win/src/multiplayer/server.h"

namespace
{
// Null while no task exists. Server_SetHeartBeat tests it, so turning reports on twice keeps one
// task instead of creating a second.
Task* heartbeat_task = nullptr;
uint32_t heartbeat_calls = 0; // once per run of the program, not per game

bool heartbeat_OnHost()
{
    return GameType == 5;
}

// Milliseconds. An option of zero or less falls back to 15 seconds, so 15000. The task asks again
// after each report, so a changed option takes effect from the next period.
uint32_t heartbeat_Period()
{
    const int32_t seconds = HeartBeatPeriod;
    return static_cast<uint32_t>(seconds > 0 ? seconds : 15) * 1000;
}
} // namespace

void server_SendHeartBeat(uint8_t status)
{
    if (!heartbeat_OnHost()) return;
    NetHeartBeat beat{};
    beat.status = status;
    beat.gameTime = Platform_GetTime() - Server_GetGameStartTime();
    beat.gameClass = GameClass;
    const char* name = Server_GetGameName();
    beat.gameName = name ? name : "";
    beat.hostName = NetworkPlayerName;
    beat.location = LocationText;
    beat.clients = static_cast<uint8_t>(Router_GetNumClients());
    beat.maxPlayers = static_cast<uint8_t>(Server_GetMaxPlayers());
    beat.password = ServerPassword[0] ? 1 : 0;
    beat.extra = ExtraText;
    uint8_t record[NETMSG_HEARTBEAT_BYTES];
    NetMsg_MakeHeartBeat(beat, record);
    // The master servers' list, as the options gave it.
    const char* list = HeartBeatAddress;
    const uint32_t length = list ? HeartBeatAddressLength : 0;
    Network_SendHeartBeat(record, sizeof(record), list, length);
}

uint32_t server_HeartBeatTask(uintptr_t)
{
    // The count is read before it is raised: calls 0, 1 and 2 send status 1, call 3 sends 2, then
    // the cycle repeats.
    server_SendHeartBeat((heartbeat_calls & 3) == 3 ? 2 : 1);
    ++heartbeat_calls;
    return heartbeat_Period();
}

void Server_SetHeartBeat(int on)
{
    // Turning reports off needs GameType still to be 5, because this return also skips deleting
    // the task.
    if (!heartbeat_OnHost()) return;
    if (on)
    {
        if (!heartbeat_task) heartbeat_task = Task_Create(server_HeartBeatTask, heartbeat_Period());
        // Status 0 goes out at once, even when the task already exists, without waiting for the
        // first period.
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
