// The local player as the shell keeps it, for tests that only need its actor: a record of the
// test's own whose actor the test chooses.
#pragma once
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
