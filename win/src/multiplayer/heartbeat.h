// The host's reports to listing servers: the 184-byte heartbeat record sent through the
// network driver when a networked game starts (status 0), every period (1, or 2 every fourth
// report) and when it stops (99). Only a host reports.
#pragma once
#include <cstdint>

void Server_SetHeartBeat(int on);
uint32_t server_HeartBeatTask(uintptr_t data);
void server_SendHeartBeat(uint8_t status);

// What a report is made of: the shell's options and the host's game settings.
struct HeartBeatLinks
{
    uint32_t (*Now)(void);
    uint32_t (*GameStartTime)(void);
    const char* (*GameName)(void);
    uint32_t (*MaxPlayers)(void); // 0 = no limit
    int (*HasPassword)(void);
    const char* (*Addresses)(uint32_t* length); // null and 0 when none
};
HeartBeatLinks* Server_GetHeartBeatLinks(void);
