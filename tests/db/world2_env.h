// The modules the wall, collision and physics suites run on, started over capturing services,
// with a level open (logic records and actors exist), and a recorder of world events posted
// about walls and sectors.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/collide.h"
#include "db/src/db.h"
#include "db/src/physics.h"
#include "db/src/wall.h"
#include "eng/src/math/emath.h"
#include "eng/src/db/planes.h"
#include "room_builder.h"
#include "test_modules.h"
#include "test_services.h"
#include "util/src/list.h"

struct RecordedEvent
{
    void* object;
    uint32_t type;
    uint32_t words[3];
};

class WorldEnv : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(2048);
        Math_InitTables();
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(List), TEST_MODULE(Symbol), TEST_MODULE(Cmm),
                                      TEST_MODULE(Slope), TEST_MODULE(DB), TEST_MODULE(Collide),
                                      TEST_MODULE(Physics)}));
        ASSERT_EQ(DB_SysOpen(), 0);
        ASSERT_EQ(Actor_SysOpen(), 0);
        Actor_SetFrameTime(0.05f);
        events().clear();
        ts.ClearLog();
    }
    void TearDown() override
    {
        loaded() = nullptr;
        Actor_SysClose();
        DB_SysClose();
    }

    static std::vector<RecordedEvent>& events()
    {
        static std::vector<RecordedEvent> list;
        return list;
    }
    static void Record(void* parameter, uint32_t type, uint32_t* words)
    {
        events().push_back({parameter, type, {words[0], words[1], words[2]}});
    }
    // Events about `object` reach the recorder with the object as parameter.
    void Listen(void* object) { ASSERT_NE(DB_AttachLogic(object, object, 1, Record), nullptr); }
    static int CountEvents(void* object, uint32_t type, uint32_t code)
    {
        int n = 0;
        for (const auto& e : events())
            n += (e.object == object && e.type == type && e.words[0] == code) ? 1 : 0;
        return n;
    }

    // The rooms of `b` become the loaded level's sector array.
    void Load(RoomBuilder& b)
    {
        loaded() = &b;
        static const DbLevelLink link{
            .sectors = [](int32_t* count) -> Sector*
            {
                *count = loaded() ? loaded()->Count() : 0;
                return loaded() ? loaded()->Room(0) : nullptr;
            },
            .saveOwner = nullptr,
            .restoreOwner = nullptr,
            .freeOwner = nullptr,
        };
        DB_SetLevelLink(&link);
    }
    static RoomBuilder*& loaded()
    {
        static RoomBuilder* builder = nullptr;
        return builder;
    }

    Actor* MakeActor(Sector* sector, float x, float y, float z, float radius, float height)
    {
        Actor* a = Actor_New();
        EXPECT_NE(a, nullptr);
        a->radius = radius;
        a->height = height;
        Actor_SetPosition(a, x, y, z, sector);
        return a;
    }

    TestServices ts;
};
