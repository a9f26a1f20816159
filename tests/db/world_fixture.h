// A small world made in code for the world-database suites: rooms as polygons (each wall from
// one corner to the next), portals between them, and an optional sloped floor; the modules
// started as the game starts them, a level opened, and the level's sector array handed to the DB
// module.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/cmmeng.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/dbm.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "test_services.h"
#include "test_modules.h"
#include "util/src/list.h"
#include "util/src/memory.h"

struct WorldRoom
{
    std::vector<SectorVertex> corners;
    float floorY = 0.0f;
    float ceilingY = 20.0f;
};

class WorldFixture : public ::testing::Test
{
  protected:
    static inline WorldFixture* current = nullptr;

    // The level's sector array, as the loaded level hands it to the DB module.
    static Sector* LevelSectors(int32_t* count)
    {
        *count = static_cast<int32_t>(current->sectors.size());
        return current->sectors.empty() ? nullptr : current->sectors.data();
    }

    void SetUp() override
    {
        current = this;
        Math_InitTables();
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Memory), TEST_MODULE(List), TEST_MODULE(Symbol),
                                      TEST_MODULE(Cmm), TEST_MODULE(Slope), TEST_MODULE(DB)}));
        ASSERT_EQ(DB_SysOpen(), 0);
        ASSERT_EQ(Actor_SysOpen(), 0);
        DbLevelLink link{};
        link.sectors = [](int32_t* count) -> Sector*
        {
            *count = static_cast<int32_t>(current->sectors.size());
            return current->sectors.empty() ? nullptr : current->sectors.data();
        };
        DB_SetLevelLink(&link);
        ts.SetTime(1000);
        ts.ClearLog();
    }

    void TearDown() override
    {
        Actor_SysClose();
        for (Sector& s : sectors)
        {
            if (s.pFloorSlope) Slope_Free(s.pFloorSlope);
            Sector_Free(&s);
        }
        DB_SysClose();
        DB_SetLevelLink(nullptr);
        current = nullptr;
    }

    // Builds the rooms: sector i from rooms[i], walls in corner order.
    void Build(const std::vector<WorldRoom>& rooms)
    {
        sectors.resize(rooms.size());
        vertices.resize(rooms.size());
        viewVertices.resize(rooms.size());
        walls.resize(rooms.size());
        for (size_t i = 0; i < rooms.size(); i++)
        {
            Sector& s = sectors[i];
            Sector_Init(&s);
            s.index = static_cast<int32_t>(i);
            s.levelId = static_cast<uint32_t>(0x100 + i);
            s.floorY = rooms[i].floorY;
            s.ceilingY = rooms[i].ceilingY;
            vertices[i] = rooms[i].corners;
            viewVertices[i].assign(vertices[i].size(), SectorVertex{0, 0});
            s.paVertices = vertices[i].data();
            s.paViewVertices = viewVertices[i].data();
            s.numVertices = static_cast<int32_t>(vertices[i].size());
            walls[i].resize(vertices[i].size());
            s.paWalls = walls[i].data();
            s.numWalls = static_cast<int32_t>(walls[i].size());
            for (size_t w = 0; w < walls[i].size(); w++)
            {
                Wall& wall = walls[i][w];
                Wall_Init(&wall);
                wall.index = static_cast<int32_t>(w);
                wall.pSector = &s;
                wall.pV1 = &vertices[i][w];
                wall.pV2 = &vertices[i][(w + 1) % vertices[i].size()];
                const float dx = wall.pV2->x - wall.pV1->x;
                const float dz = wall.pV2->z - wall.pV1->z;
                wall.length = Math_Length2D(dx, dz);
                wall.dirX = dx / wall.length;
                wall.dirZ = dz / wall.length;
                wall.angle = Math_ArcTan2(dx, dz);
            }
            s.minX = s.maxX = vertices[i][0].x;
            s.minZ = s.maxZ = vertices[i][0].z;
            for (const SectorVertex& v : vertices[i])
            {
                s.minX = std::min(s.minX, v.x);
                s.maxX = std::max(s.maxX, v.x);
                s.minZ = std::min(s.minZ, v.z);
                s.maxZ = std::max(s.maxZ, v.z);
            }
        }
        level = SectorArray{sectors.data(), static_cast<int32_t>(sectors.size())};
    }

    // A portal between wall wa of sector a and wall wb of sector b.
    void Portal(int a, int wa, int b, int wb)
    {
        Wall& x = walls[a][wa];
        Wall& y = walls[b][wb];
        x.pAdjoin = &sectors[b];
        x.pMirror = &y;
        y.pAdjoin = &sectors[a];
        y.pMirror = &x;
    }

    // A floor hinged on the wall at the sector's floor height, rising at the angle.
    void SlopeFloor(int s, int w, Angle angle)
    {
        Slope* slope = Slope_Create();
        ASSERT_NE(slope, nullptr);
        slope->sector = &sectors[s];
        slope->angle = angle;
        Slope_SetHingeWall(slope, &walls[s][w]);
        Slope_SetHinge(slope, sectors[s].floorY);
        Slope_CalcPlane(slope);
        Slope_CalcHeightRange(slope, &sectors[s]);
        sectors[s].pFloorSlope = slope;
        sectors[s].flags |= SECTOR_SLOPED_FLOOR;
    }

    // The three rooms: A the square (0,0)-(10,10); B the square east of it, its floor hinged on
    // the wall shared with A and rising at 45 degrees towards +x; C a triangle east of B. A
    // portal joins A and B, another B and C.
    void BuildThreeRooms()
    {
        Build({WorldRoom{{{0, 0}, {0, 10}, {10, 10}, {10, 0}}},
               WorldRoom{{{10, 0}, {10, 10}, {20, 10}, {20, 0}}},
               WorldRoom{{{20, 0}, {20, 10}, {30, 0}}}});
        Portal(0, 2, 1, 0); // A's east wall (10,10)-(10,0) and B's west wall (10,0)-(10,10)
        Portal(1, 2, 2, 0); // B's east wall (20,10)-(20,0) and C's west wall (20,0)-(20,10)
        SlopeFloor(1, 0, 2048);
    }

    char NameAt(float x, float y, float z)
    {
        Sector* s = Sector_FindByPoint(&level, x, y, z);
        return s ? static_cast<char>('A' + s->index) : '.';
    }

    TestServices ts;
    std::vector<Sector> sectors;
    std::vector<std::vector<SectorVertex>> vertices, viewVertices;
    std::vector<std::vector<Wall>> walls;
    SectorArray level{};
};
