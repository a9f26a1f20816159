// A team-game state with both holders and four items set, shared by the message and server tests.
#pragma once
#include <cstdint>

#include "win/src/multiplayer/netmsg.h"

inline NetCritical SampleCritical(uint32_t cls)
{
    NetCritical c{};
    c.gameClass = cls;
    c.holder[0] = 3;
    c.holder[1] = 4;
    for (int i = 0; i < 4; ++i)
        c.items[i] = NetCriticalItem{0x800u + i, 1.0f * i, 2, 3, uint16_t(i)};
    return c;
}
