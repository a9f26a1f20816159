// The modules elevators, triggers and level scripts run on, started over capturing services with
// a level open and the fake clock, rooms built in code, a recorder of the links to gameplay and
// the host, and a memory stream for save records.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../db/host_session.h"
#include "../db/room_builder.h"
#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "test_modules.h"
#include "test_services.h"
#include "util/src/drivers.h"
#include "util/src/list.h"
#include "util/src/res.h"
#include "util/src/shellstate.h"
#include "util/src/sound.h"
#include "util/src/task.h"
#include "win/src/content/elevator.h"
#include "win/src/content/inf.h"
#include "win/src/content/trigger.h"

// What the links were asked.
struct LinkRecord
{
    std::vector<std::vector<uint32_t>> server; // message, data1, data2
    int endLevel = 0;
    std::vector<std::string> movies;
    std::vector<std::string> sounds; // names played
    std::vector<int32_t> held;       // USE_IDs the local player holds
    int removed = 0;
    // Handed out by the item sound callbacks below, whatever item is asked for; null until a test
    // sets them.
    DigiSound* failSound = nullptr;
    DigiSound* useSound = nullptr;
    std::vector<uint32_t> pushes; // actor NIDs pushed
};

// The callbacks below are plain function pointers and cannot capture a fixture, so they and the
// tests share this one record. SetUp replaces it with an empty one before each test.
inline LinkRecord& Links()
{
    static LinkRecord r;
    return r;
}

// A null sound gives an empty string, and the zeroed buffer gives the same if no name is written.
inline std::string SoundName(DigiSound* s)
{
    char name[64] = {};
    if (s) Sound_GetDigiName(s, name, sizeof name);
    return name;
}

inline const TriggerLinks kRecordingLinks{
    .playAtActor = [](DigiSound* s, Actor*, uint8_t, uint8_t, uint32_t) -> uintptr_t
    {
        Links().sounds.push_back(SoundName(s));
        // The count after the push serves as the sound's handle: the first sound gets 1, so a
        // handle is never 0.
        return Links().sounds.size();
    },
    .playAtPosition = [](DigiSound* s, Sector*, const float*, uint8_t, uint8_t,
                         uint32_t) -> uintptr_t
    {
        Links().sounds.push_back(SoundName(s));
        return Links().sounds.size();
    },
    .stopSound = [](uintptr_t) {},
    .moveSound = [](uintptr_t, const float*) {},
    .playerHolds =
        [](int32_t id)
    {
        // Answers from the held list, so a test decides what the player carries by filling it in.
        for (int32_t h : Links().held)
            if (h == id) return 1;
        return 0;
    },
    .itemFailSound = [](int32_t) { return Links().failSound; },
    .itemUseSound = [](int32_t) { return Links().useSound; },
    .removeCurrentItem = []() { ++Links().removed; },
    .postToServer =
        [](uint32_t m, uint32_t a, uint32_t b) {
            Links().server.push_back({m, a, b});
        },
    .postAddVelocity = [](uint32_t nid, float, float) { Links().pushes.push_back(nid); },
    .requestEndLevel = []() { ++Links().endLevel; },
    .playMovie = [](const char* n) { Links().movies.push_back(n); },
    .findGenerator = nullptr,
    .generatorId = nullptr,
    .generatorById = nullptr,
};

// A growing byte stream through the one-function save form.
struct MemoryStream
{
    std::vector<uint8_t> bytes;
    // The read position; writing ignores it and appends to the end.
    size_t at = 0;
    bool reading = false;
};
// Returns the pointer by reference so that a test can assign to it. It must point to a live stream
// before MemoryIo is called.
inline MemoryStream*& CurrentStream()
{
    static MemoryStream* s = nullptr;
    return s;
}
// Saving and restoring go through this same function, and the stream's reading flag picks the
// direction. It returns 0 on success and 1 when a read asks for more than is left.
inline int MemoryIo(void* data, uint32_t n)
{
    MemoryStream* s = CurrentStream();
    if (!s->reading)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        for (uint32_t i = 0; i < n; ++i) s->bytes.push_back(p[i]);
        return 0;
    }
    // Tested before the copy, so a short read changes neither the data nor the position. With 10
    // bytes, position 8 and n = 4, 12 > 10 and the read fails.
    if (s->at + n > s->bytes.size()) return 1;
    memcpy(data, s->bytes.data() + s->at, n);
    s->at += n;
    return 0;
}

class ElevatorEnv : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(2048);
        ts.SetTime(1000);
        Math_InitTables();
        ASSERT_TRUE(StartModules(
            ts, {TEST_MODULE(List), TEST_MODULE(Symbol), TEST_MODULE(Cmm), TEST_MODULE(Task),
                 TestModule{"Drivers", Drivers_SysInitialize, nullptr}, TEST_MODULE(Res),
                 TEST_MODULE(Sound), TEST_MODULE(Slope), TEST_MODULE(DB), TEST_MODULE(Elevator),
                 TEST_MODULE(Trigger), TEST_MODULE(Inf)}));
        ASSERT_EQ(Elevator_SysOpen(), 0);
        ASSERT_EQ(DB_SysOpen(), 0);
        ASSERT_EQ(Actor_SysOpen(), 0);
        ASSERT_EQ(Trigger_SysOpen(), 0);
        // Movement per tick follows this fixed frame time and not the clock step: at 30 units per
        // second a tick moves 1 unit, even if the clock jumps by seconds. The clock decides when
        // pauses end.
        Actor_SetFrameTime(1.0f / 30.0f);
        Links() = LinkRecord{};
        Trigger_SetLinks(&kRecordingLinks);
        // Cleared last, so that a test finds only its own messages in the log and not those of the
        // start-up.
        ts.ClearLog();
    }
    void TearDown() override
    {
        // Closes in the reverse of the order in which SetUp opened. The room pointer is dropped
        // last, since the level link still reads it while the modules close.
        Trigger_SysClose();
        Actor_SysClose();
        DB_SysClose();
        Elevator_SysClose();
        loaded() = nullptr;
    }
    static RoomBuilder*& loaded()
    {
        static RoomBuilder* b = nullptr;
        return b;
    }
    // The rooms of `b` become the loaded level, with the elevator and trigger owners.
    void Load(RoomBuilder& b)
    {
        loaded() = &b;
        // The link is built once and outlives the test. Its lambdas look up loaded() on each call,
        // so a later test's rooms are found without a new link.
        static const DbLevelLink link{
            .sectors = [](int32_t* count) -> Sector*
            {
                *count = loaded() ? loaded()->Count() : 0;
                return loaded() ? loaded()->Room(0) : nullptr;
            },
            .saveOwner = Elevator_SaveLogicOwner,
            .restoreOwner =
                [](uint32_t type, DbIoFunc io, void* object)
            {
                // The array is a local, so its address holds for this call alone. Rooms must be
                // loaded by then, as the pointer is used directly.
                SectorArray level = loaded()->Array();
                return Elevator_RestoreLogicOwner(type, io, object, &level);
            },
            .freeOwner = Elevator_FreeLogicOwner,
        };
        DB_SetLevelLink(&link);
    }
    // One task run at the clock advanced by `ms`.
    void Tick(uint32_t ms = 33)
    {
        // The clock moves first, so the tasks see the new time. However large ms is, the tasks are
        // processed once.
        ts.AdvanceTime(ms);
        Task_Process();
    }
    // Ticks until `done` or `limit` ticks; the number of ticks taken.
    template <typename F> int TickUntil(F done, int limit, uint32_t ms = 33)
    {
        // The condition is tested after each tick, never before the first, so success gives at
        // least 1. A result of -1 means the limit ran out.
        for (int i = 1; i <= limit; ++i)
        {
            Tick(ms);
            if (done()) return i;
        }
        return -1;
    }

    TestServices ts;
};
