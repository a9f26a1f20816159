// The local player as the shell keeps it, for tests that only need its actor: a record of the
// test's own whose actor the test chooses.
#pragma once
#include <string>
#include <vector>

#include "test_services.h"
#include "util/src/shellstate.h"
#include "win/src/gameplay/player.h"

inline PlayerRecord& Test_LocalRecord()
{
    static PlayerRecord record{};
    return record;
}

// Makes `actor` the local player's actor; null leaves no local player.
inline void Test_SetLocalActor(Actor* actor)
{
    Test_LocalRecord().actor = actor;
    LocalPlayer = actor ? &Test_LocalRecord() : nullptr;
}

// The items handed to the local player since `services`' log was last cleared: the test data
// holds no item files, so each hand-over logs the item it could not load.
inline std::vector<std::string> Test_GivenItems(const TestServices& services)
{
    std::vector<std::string> out;
    const std::string prefix = "Player_PickupItem: Can't load item <";
    for (const std::string& line : services.Lines(LogChannel::Error))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line.substr(prefix.size(), line.find(".itm>") - prefix.size()));
    return out;
}
