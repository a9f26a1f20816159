// The host's reports to listing servers: the 184-byte heartbeat record sent through the
// network driver when a networked game starts (status 0), every period (1, or 2 every fourth
// report) and when it stops (99). Only a host reports. A report is made of the shell's options
// (the game class, names, the password's presence, the master servers' list) and the host's game
// settings (its name, start time and player limit).
#pragma once
#include <cstdint>

void Server_SetHeartBeat(int on);
uint32_t server_HeartBeatTask(uintptr_t data);
void server_SendHeartBeat(uint8_t status);
