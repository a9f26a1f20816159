// The Shot, FX and Gen modules running over the demo archive's content in a world of rooms:
// sound started (no driver), the modules' links recording what would go to other machines.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "misc_actor_fixture.h"
#include "util/src/drivers.h"
#include "util/src/shellstate.h"
#include "util/src/task.h"
#include "win/src/gameplay/fx.h"
#include "win/src/gameplay/gen.h"
#include "win/src/gameplay/shot.h"

namespace shottest
{
// A saved block's bytes, written and read through the save stream's two calls.
inline std::vector<uint8_t> g_bytes;
// The read position in g_bytes. Set it to 0 before reading a block back, and clear g_bytes before
// saving a new one, since SaveBytes appends.
inline size_t g_at = 0;
inline int SaveBytes(const void* d, uint32_t n)
{
    auto* p = static_cast<const uint8_t*>(d);
    g_bytes.insert(g_bytes.end(), p, p + n);
    return 0;
}
inline int ReadBytes(void* d, uint32_t n)
{
    // A read past the end returns 1 and leaves both the destination and the position alone, so a
    // shortened g_bytes behaves like a cut file.
    if (g_at + n > g_bytes.size()) return 1;
    memcpy(d, g_bytes.data() + g_at, n);
    g_at += n;
    return 0;
}

// The shot is held by value, so a test can inspect it after the caller's ShotInfo is gone.
struct PostedShot
{
    uint32_t target, source;
    ShotInfo shot;
};
// The name and position are copied, but the sector is a plain pointer and is good while the test's
// world stands.
struct PostedExplosion
{
    std::string name;
    Sector* sector;
    float position[3];
};
struct PostedSpawn
{
    uint16_t kind;
    Sector* sector;
    uint16_t count;
};
// Each vector is filled by one of the link callbacks, in the order of the calls. SetUp empties all
// three.
struct Wire
{
    std::vector<PostedShot> shots;
    std::vector<PostedExplosion> explosions;
    std::vector<PostedSpawn> spawns;
};
inline Wire wire;

// Sound and tasks start before the Shot, FX and Gen modules, which are then opened over the base
// fixture's world. TearDown closes those three first and stops the rest afterwards. The link
// callbacks write to wire instead of sending anything.
class ShotTest : public actortest::MiscActorTest
{
  protected:
    void SetUp() override
    {
        actortest::MiscActorTest::SetUp();
        ModuleDesc desc{};
        ASSERT_EQ(Drivers_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Sound_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Sound_SysStartup(), 0);
        ASSERT_EQ(Task_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Task_SysStartup(), 0);
        wire = Wire{};
        *Shot_GetLinks() = ShotLinks{
            .PostShot =
                [](uint32_t target, uint32_t source, const ShotInfo* shot) {
                    wire.shots.push_back({target, source, *shot});
                },
            .PostExplosion =
                [](const char* name, Sector* sector, const float p[3]) {
                    wire.explosions.push_back({name, sector, {p[0], p[1], p[2]}});
                },
            .ReadShot =
                [](const void* m, ShotInfo* out, uint32_t* source)
            {
                *out = *static_cast<const ShotInfo*>(m);
                *source = 0x801;
                // A message here is simply a ShotInfo in memory, copied without decoding, and its
                // source is reported as 0x801 whatever the message holds.
                return 0;
            },
        };
        *FX_GetLinks() = FXLinks{
            .PostSpawn =
                [](uint16_t kind, Sector* sector, const float*, uint16_t count) {
                    // The spawn's position is not recorded, so tests can check its kind, sector
                    // and count.
                    wire.spawns.push_back({kind, sector, count});
                },
        };
        ASSERT_EQ(Shot_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Shot_SysStartup(), 0);
        ASSERT_EQ(FX_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(FX_SysStartup(), 0);
        ASSERT_EQ(Gen_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Gen_SysStartup(), 0);
        // The dispatchers and logics are registered after startup and before the modules are
        // opened.
        Shot_RegisterDispatchers();
        FX_RegisterLogics();
        ASSERT_EQ(Shot_SysOpen(), 0);
        ASSERT_EQ(FX_SysOpen(), 0);
        ASSERT_EQ(Gen_SysOpen(), 0);
        // These globals outlive a test, so each one begins with no local player and with the game
        // type and options at 0.
        LocalPlayer = nullptr;
        GameType = 0;
        GameOptions = 0;
        ts.ClearLog();
    }
    void TearDown() override
    {
        Gen_SysClose();
        FX_SysClose();
        Shot_SysClose();
        // The actors are closed after Gen, FX and Shot have closed, but before those modules shut
        // down.
        Actor_SysClose();
        Gen_SysShutdown();
        Gen_SysTerminate();
        FX_SysShutdown();
        FX_SysTerminate();
        Shot_SysShutdown();
        Shot_SysTerminate();
        *Shot_GetLinks() = ShotLinks{};
        *FX_GetLinks() = FXLinks{};
        Task_SysShutdown();
        Task_SysTerminate();
        Sound_SysShutdown();
        Sound_SysTerminate();
        GameType = 0;
        GameOptions = 0;
        actortest::MiscActorTest::TearDown();
    }

    // A body with a network id standing in a room.
    Actor* Body(Sector* s, float x, float z, uint32_t logicClass, float radius = 1.5f,
                float height = 6.0f)
    {
        Actor* a = Actor_NewWithNID(0);
        EXPECT_NE(a, nullptr);
        a->radius = radius;
        a->height = height;
        a->logicClass = logicClass;
        Actor_SetPosition(a, x, s->floorY, z, s);
        // The last floor equals the height just given to the body, so it begins at rest on the
        // floor and not in a fall.
        a->lastFloor = s->floorY;
        return a;
    }
    // Frames of 33 ms: the clock, the tasks, the actors and the shots.
    void Frames(int n)
    {
        // The clock moves first, so tasks, actors and shots all see the new time. Frames(30)
        // covers 990 ms, just under a second.
        for (int i = 0; i < n; ++i)
        {
            ts.AdvanceTime(33);
            Task_Process();
            Actor_UpdateAll();
            Shot_Update();
        }
    }
    // Walks the world's actor list and compares the whole logic name, case included.
    static int CountLogic(const char* logic)
    {
        int n = 0;
        for (Actor* a = Actor_First(); a; a = a->worldNext)
            n += strcmp(a->logicFunc, logic) == 0 ? 1 : 0;
        return n;
    }
    // An actor counts if it has at least one of the bits, so a mask of two classes counts members
    // of either, and an actor in both counts once.
    static int CountClass(uint32_t bits)
    {
        int n = 0;
        for (Actor* a = Actor_First(); a; a = a->worldNext) n += (a->logicClass & bits) ? 1 : 0;
        return n;
    }
    // Fields not set here stay zero, and mass and rate are fixed at 1 and 2; a test can change the
    // returned copy. The sector is not looked up from the position, so the caller must pass the
    // one that holds it.
    static ShotInfo Shot(int32_t kind, float damage, Sector* s, float x, float y, float z,
                         Angle yaw, float reach = 100.0f)
    {
        ShotInfo shot{};
        shot.kind = kind;
        shot.damage = damage;
        shot.mass = 1.0f;
        shot.rate = 2.0f;
        shot.reach = reach;
        shot.x = x;
        shot.y = y;
        shot.z = z;
        shot.yaw = yaw;
        shot.sector = s;
        return shot;
    }
};
} // namespace shottest
