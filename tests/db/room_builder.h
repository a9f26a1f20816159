// A world built in code for the wall, collision and physics suites: rectangular (or polygonal)
// rooms whose walls run with the room's inside on their right-hand side, joined by portals, with
// an optional sloped floor or ceiling and a vertical adjoin. The builder owns every array.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"

class RoomBuilder
{
  public:
    explicit RoomBuilder(int capacity) : sectors_(new Sector[capacity]), capacity_(capacity) {}
    ~RoomBuilder()
    {
        for (auto& s : slopes_) Slope_Free(s);
    }
    RoomBuilder(const RoomBuilder&) = delete;
    RoomBuilder& operator=(const RoomBuilder&) = delete;

    // A room with corners in wall order; wall i runs from corner i to corner i+1.
    int AddRoom(const std::vector<SectorVertex>& corners, float floor, float ceiling)
    {
        EXPECT_LT(count_, capacity_);
        const int index = count_++;
        Sector* s = &sectors_[index];
        Sector_Init(s);
        s->index = index;
        s->levelId = static_cast<uint32_t>(index);
        s->floorY = floor;
        s->ceilingY = ceiling;
        const int n = static_cast<int>(corners.size());
        vertices_.emplace_back(new SectorVertex[n]);
        viewVertices_.emplace_back(new SectorVertex[n]);
        walls_.emplace_back(new Wall[n]);
        s->paVertices = vertices_.back().get();
        s->paViewVertices = viewVertices_.back().get();
        s->paWalls = walls_.back().get();
        s->numVertices = n;
        s->numWalls = n;
        s->minX = s->maxX = corners[0].x;
        s->minZ = s->maxZ = corners[0].z;
        for (int i = 0; i < n; ++i)
        {
            s->paVertices[i] = corners[i];
            s->paViewVertices[i] = corners[i];
            s->minX = std::min(s->minX, corners[i].x);
            s->maxX = std::max(s->maxX, corners[i].x);
            s->minZ = std::min(s->minZ, corners[i].z);
            s->maxZ = std::max(s->maxZ, corners[i].z);
        }
        for (int i = 0; i < n; ++i)
        {
            Wall* w = &s->paWalls[i];
            Wall_Init(w);
            w->index = i;
            w->levelId = static_cast<uint32_t>(i);
            w->pSector = s;
            w->pV1 = &s->paVertices[i];
            w->pV2 = &s->paVertices[(i + 1) % n];
            w->pViewV1 = &s->paViewVertices[i];
            w->pViewV2 = &s->paViewVertices[(i + 1) % n];
            w->origX = w->pV1->x;
            w->origZ = w->pV1->z;
            const float dx = w->pV2->x - w->pV1->x, dz = w->pV2->z - w->pV1->z;
            w->length = Math_Normalize2D(dx, dz, &w->dirX, &w->dirZ);
            w->angle = Math_ArcTan2(dx, dz);
        }
        return index;
    }

    // An axis-aligned room: walls 0 west (x0), 1 north (z1), 2 east (x1), 3 south (z0).
    int AddBox(float x0, float z0, float x1, float z1, float floor, float ceiling)
    {
        return AddRoom({{x0, z0}, {x0, z1}, {x1, z1}, {x1, z0}}, floor, ceiling);
    }

    // Two walls become each other's mirror across a portal.
    void Join(int a, int wallA, int b, int wallB)
    {
        Wall* wa = WallOf(a, wallA);
        Wall* wb = WallOf(b, wallB);
        wa->pAdjoin = Room(b);
        wa->pMirror = wb;
        wb->pAdjoin = Room(a);
        wb->pMirror = wa;
    }

    // A lower adjoin on `wallA` of room a into room b through b's `wallB`.
    void JoinLower(int a, int wallA, int b, int wallB)
    {
        Wall* wa = WallOf(a, wallA);
        Wall* wb = WallOf(b, wallB);
        wa->pDAdjoin = Room(b);
        wa->pDMirror = wb;
        wb->pAdjoin = Room(a);
        wb->pMirror = wa;
    }

    // A sloped floor hinged on `wall` at the room's floor height, rising at `angle`.
    Slope* SlopeFloor(int room, int wall, Angle angle)
    {
        Sector* s = Room(room);
        Slope* slope = Slope_Create();
        EXPECT_NE(slope, nullptr);
        slopes_.push_back(slope);
        slope->sector = s;
        slope->angle = angle;
        Slope_SetHingeWall(slope, WallOf(room, wall));
        Slope_SetHinge(slope, s->floorY);
        Slope_CalcPlane(slope);
        Slope_CalcHeightRange(slope, s);
        s->pFloorSlope = slope;
        s->flags |= SECTOR_SLOPED_FLOOR;
        WallOf(room, wall)->flags2 |= WALL_FLAG2_HINGE;
        return slope;
    }

    // Openings and part heights of every wall.
    void Finish()
    {
        for (int i = 0; i < count_; ++i) Sector_UpdateWalls(&sectors_[i]);
    }

    Sector* Room(int i) { return &sectors_[i]; }
    Wall* WallOf(int room, int wall) { return &sectors_[room].paWalls[wall]; }
    SectorArray Array() { return SectorArray{sectors_.get(), count_}; }
    int Count() const { return count_; }

  private:
    std::unique_ptr<Sector[]> sectors_;
    int capacity_;
    int count_ = 0;
    std::vector<std::unique_ptr<SectorVertex[]>> vertices_;
    std::vector<std::unique_ptr<SectorVertex[]>> viewVertices_;
    std::vector<std::unique_ptr<Wall[]>> walls_;
    std::vector<Slope*> slopes_;
};
