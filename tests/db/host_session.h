// The shell state of a network host with one joiner and a loaded level, for a test's scope: the
// world's changes are marked and queued as on such a host. Everything is put back, and the
// change queue emptied, when the scope ends.
#pragma once
#include "db/src/dbchanges.h"
#include "util/src/shellstate.h"

struct HostSession
{
    uint32_t type = GameType, flags = GameFlags, clients = NetClientCount;
    int32_t local = NetLocalClient;
    bool open = NetSessionOpen;
    explicit HostSession(uint32_t clientCount = 2)
    {
        GameType = 5;
        GameFlags |= GAME_WORLD_LOADED;
        NetLocalClient = 1;
        NetClientCount = clientCount;
        NetSessionOpen = true;
    }
    ~HostSession()
    {
        DBChanges_Clear();
        GameType = type;
        GameFlags = flags;
        NetClientCount = clients;
        NetLocalClient = local;
        NetSessionOpen = open;
    }
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;
};
