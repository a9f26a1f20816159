// Level and object files made by code: a small builder that writes the ".lvt" and ".obt" text
// forms, joins every pair of walls that share an edge (in opposite directions) as a portal with
// mirrors that point at each other, and the two levels of the project: the demo level and the
// generated benchmark level. Header-only and free of the game's code, shared by the demo
// generator, the tests and the fuzz seeds.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace demolevel
{
struct Wall
{
    int v1, v2;
    int mid = 0, top = 0, bot = 0, overlay = -1;
    uint32_t flags = 0;
    int light = 0;
    int adjoin = -1, mirror = -1; // filled by Join
};

struct Sector
{
    uint32_t id = 0;
    std::string name;
    int ambient = 28;
    float floorY = 0, ceilingY = 16;
    int floorTex = 1, ceilingTex = 2;
    uint32_t flags = 0;
    float layer = 0;
    int vadjoin = -1;       // index of the sector stacked with this one (a water surface)
    bool join = true;       // false: the walls stay solid (the water under a surface)
    std::string floorSound; // empty: none
    bool slopedFloor = false, slopedCeiling = false;
    int floorHingeWall = 0, ceilingHingeWall = 0;
    float floorSlope = 0, ceilingSlope = 0;        // in angle units, 16384 a turn
    std::vector<std::pair<float, float>> vertices; // clockwise seen from above
    std::vector<Wall> walls;
};

struct Object
{
    std::string name;
    uint32_t id;
    uint32_t sectorId;
    float x, y, z, yaw = 0;
    uint32_t flags = 0;
    uint32_t mask = 0xFFC00000u; // every game
};

struct Files
{
    std::string lvt;
    std::string obt;
};

// Angle units of a slope rising `rise` over `run`.
inline float SlopeAngle(float rise, float run)
{
    return std::floor(std::atan2(rise, run) * 16384.0f / 6.2831853f);
}

class Builder
{
  public:
    std::string name;
    std::string music; // the level's music script, or none
    std::vector<std::string> textures;
    std::vector<Sector> sectors;
    std::vector<Object> objects;

    int Texture(const std::string& file)
    {
        for (size_t i = 0; i < textures.size(); ++i)
            if (textures[i] == file) return int(i);
        textures.push_back(file);
        return int(textures.size() - 1);
    }
    // A sector whose walls run along its corners in order, all solid with texture `wall`.
    Sector& Add(uint32_t id, const std::string& sectorName,
                std::vector<std::pair<float, float>> corners, int wall = 0)
    {
        Sector s;
        s.id = id;
        s.name = sectorName;
        s.vertices = std::move(corners);
        for (int i = 0; i < int(s.vertices.size()); ++i)
        {
            Wall w;
            w.v1 = i;
            w.v2 = (i + 1) % int(s.vertices.size());
            w.mid = w.top = w.bot = wall;
            s.walls.push_back(w);
        }
        sectors.push_back(s);
        return sectors.back();
    }
    // The wall of `sector` from corner (x1, z1) to (x2, z2).
    Wall& WallAt(Sector& s, float x1, float z1, float x2, float z2)
    {
        for (Wall& w : s.walls)
            if (s.vertices[w.v1] == std::make_pair(x1, z1) &&
                s.vertices[w.v2] == std::make_pair(x2, z2))
                return w;
        static Wall none{0, 0};
        return none;
    }
    // Every wall whose edge another sector has the other way round becomes a portal.
    void Join()
    {
        std::map<std::pair<std::pair<float, float>, std::pair<float, float>>, std::pair<int, int>>
            edges;
        for (int s = 0; s < int(sectors.size()); ++s)
            for (int w = 0; w < int(sectors[s].walls.size()) && sectors[s].join; ++w)
            {
                const Wall& wall = sectors[s].walls[w];
                edges[{sectors[s].vertices[wall.v1], sectors[s].vertices[wall.v2]}] = {s, w};
            }
        for (int s = 0; s < int(sectors.size()); ++s)
            for (Wall& wall : sectors[s].walls)
            {
                if (!sectors[s].join) continue;
                auto it = edges.find({sectors[s].vertices[wall.v2], sectors[s].vertices[wall.v1]});
                if (it == edges.end()) continue;
                wall.adjoin = it->second.first;
                wall.mirror = it->second.second;
            }
    }

    Files Write() const
    {
        Files f;
        std::string& o = f.lvt;
        char line[512];
        auto put = [&](const char* fmt, auto... args)
        {
            if constexpr (sizeof...(args) == 0)
                o += fmt;
            else
            {
                snprintf(line, sizeof(line), fmt, args...);
                o += line;
            }
        };
        put("LVT 1.1\nLEVELNAME %s\nVERSION 1.0\nPALETTES 1\nPALETTE: demo.pcx\nCMAPS 1\n"
            "CMAP: demo.cmp\n",
            name.c_str());
        if (!music.empty()) put("MUSIC %s\n", music.c_str());
        put("PARALLAX 256.0 256.0\nLIGHT SOURCE 0.0 0.0 0.0 0.0\n");
        put("SHADES 1\nSHADE: 1 255 80 0 40 L\n");
        put("TEXTURES %d\n", int(textures.size()));
        for (const std::string& t : textures) put("TEXTURE: %s\n", t.c_str());
        put("NUMSECTORS %d\n", int(sectors.size()));
        for (const Sector& s : sectors)
        {
            put("SECTOR %x\nNAME %s\nAMBIENT %d\n", s.id, s.name.c_str(), s.ambient);
            if (s.vadjoin >= 0) put("VADJOIN %d\n", s.vadjoin);
            if (!s.floorSound.empty()) put("FLOOR SOUND %s\n", s.floorSound.c_str());
            put("FLOOR Y %.2f %d 0.0 0.0 0.0\n", double(s.floorY), s.floorTex);
            put("CEILING Y %.2f %d 0.0 0.0 0.0\n", double(s.ceilingY), s.ceilingTex);
            put("F_OVERLAY -1 0.0 0.0 0.0\nC_OVERLAY -1 0.0 0.0 0.0\nFLOOR OFFSETS 0\n");
            uint32_t flags =
                s.flags | (s.slopedFloor ? 0x40000000u : 0) | (s.slopedCeiling ? 0x80000000u : 0);
            put("FLAGS %u 0\n", flags);
            const int self = int(&s - sectors.data());
            if (s.slopedFloor)
                put("SLOPEDFLOOR %d %d %.1f\n", self, s.floorHingeWall, double(s.floorSlope));
            if (s.slopedCeiling)
                put("SLOPEDCEILING %d %d %.1f\n", self, s.ceilingHingeWall, double(s.ceilingSlope));
            put("LAYER %.1f\nVERTICES %d\n", double(s.layer), int(s.vertices.size()));
            for (const auto& v : s.vertices)
                put("X: %.2f Z: %.2f\n", double(v.first), double(v.second));
            put("WALLS %d\n", int(s.walls.size()));
            for (size_t i = 0; i < s.walls.size(); ++i)
            {
                const Wall& w = s.walls[i];
                put("WALL: %x V1: %d V2: %d MID: %d 0.0 0.0 TOP: %d 0.0 0.0 BOT: %d 0.0 0.0 "
                    "OVERLAY: %d 0.0 0.0 ADJOIN: %d MIRROR: %d DADJOIN: -1 DMIRROR: -1 FLAGS: %u 0 "
                    "LIGHT: %d\n",
                    unsigned(i + 1), w.v1, w.v2, w.mid, w.top, w.bot, w.overlay, w.adjoin, w.mirror,
                    w.flags, w.light);
            }
        }
        std::string& b = f.obt;
        snprintf(line, sizeof(line), "OBT 1.0\nLEVELNAME %s\nOBJECTS %d\n", name.c_str(),
                 int(objects.size()));
        b += line;
        for (const Object& x : objects)
        {
            snprintf(line, sizeof(line),
                     "NAME: %s ID: %x SECTOR: %x X: %.2f Y: %.2f Z: %.2f PCH: 0.0 YAW: %.1f ROL: "
                     "0.0 FLAGS: %u %u\n",
                     x.name.c_str(), x.id, x.sectorId, double(x.x), double(x.y), double(x.z),
                     double(x.yaw), x.flags, x.mask);
            b += line;
        }
        return f;
    }
};

// Sector flag bits the levels use.
constexpr uint32_t SKY = 0x1;
constexpr uint32_t WATER = 0x80;
// Wall flag bit 0: the middle texture is painted across the opening (bars).
constexpr uint32_t MASKED = 0x1;

} // namespace demolevel
#include "demo_ai.h"
namespace demolevel
{

// The demo level: a start room with a switch by the door (whose sill is a step), a hall with a
// lift up to a raised ledge, a ramp (floor and ceiling sloped) up to a sky courtyard with a
// water pool (a surface level with the courtyard over ten units of water) and a window of bars,
// a low passage to crouch through, the exit room, and a vault behind a key door.
inline Builder DemoLevel()
{
    Builder b;
    b.name = "demo";
    b.music = "demo.msc";
    const int wall = b.Texture("wall.pcx"), floor = b.Texture("floor.pcx"),
              ceil = b.Texture("ceil.pcx"), door = b.Texture("door.pcx"),
              sw = b.Texture("switch.atx"), lift = b.Texture("lift.pcx"),
              sky = b.Texture("sky.pcx"), grate = b.Texture("grate.pcx"),
              water = b.Texture("water.pcx");
    (void)floor;
    (void)ceil;
    Sector& start = b.Add(1, "start", {{0, 0}, {0, 40}, {15, 40}, {25, 40}, {40, 40}, {40, 0}});
    start.ceilingY = 16;
    b.WallAt(start, 25, 40, 40, 40).mid = sw; // wall index 3: the switch of door1
    Sector& d = b.Add(2, "door1", {{15, 40}, {15, 44}, {25, 44}, {25, 40}}, door);
    d.floorY = 2; // the sill: a step up from the start room and down into the hall
    d.ceilingY = 16;
    Sector& hall = b.Add(3, "hall",
                         {{0, 44},
                          {0, 60},
                          {0, 68},
                          {0, 84},
                          {40, 84},
                          {40, 64},
                          {40, 54},
                          {40, 44},
                          {25, 44},
                          {15, 44}});
    hall.ceilingY = 24;
    b.WallAt(hall, 40, 64, 40, 54).bot = lift;
    Sector& l = b.Add(4, "lift", {{40, 54}, {40, 64}, {50, 64}, {50, 54}}, lift);
    l.ceilingY = 40;
    Sector& ledge = b.Add(5, "ledge", {{50, 54}, {50, 64}, {70, 64}, {70, 54}});
    ledge.floorY = 16;
    ledge.ceilingY = 40;
    Sector& ramp = b.Add(6, "ramp", {{70, 54}, {70, 64}, {90, 64}, {90, 54}});
    ramp.floorY = 16;
    ramp.ceilingY = 40;
    ramp.slopedFloor = ramp.slopedCeiling = true;
    ramp.floorHingeWall = ramp.ceilingHingeWall = 0; // the west wall, on the ledge's side
    ramp.floorSlope = ramp.ceilingSlope = SlopeAngle(8, 20);
    Sector& yard = b.Add(7, "courtyard",
                         {{90, 44},
                          {90, 54},
                          {90, 64},
                          {90, 84},
                          {105, 84},
                          {120, 84},
                          {130, 84},
                          {130, 74},
                          {130, 54},
                          {130, 44},
                          {115, 44},
                          {105, 44}});
    yard.floorY = 24;
    yard.ceilingY = 80;
    yard.ceilingTex = sky;
    yard.flags = SKY;
    b.WallAt(yard, 130, 74, 130, 54).mid = grate;
    b.WallAt(yard, 130, 74, 130, 54).flags = MASKED;
    Sector& pool = b.Add(8, "pool", {{105, 84}, {105, 96}, {120, 96}, {120, 84}});
    pool.floorY = 24; // the water's surface
    pool.ceilingY = 80;
    pool.floorTex = water;
    pool.ceilingTex = sky;
    pool.flags = SKY;
    pool.vadjoin = 11;
    Sector& cage = b.Add(9, "garden", {{130, 54}, {130, 74}, {140, 74}, {140, 54}});
    cage.floorY = 24;
    cage.ceilingY = 80;
    cage.ceilingTex = sky;
    cage.flags = SKY;
    b.WallAt(cage, 130, 54, 130, 74).mid = grate;
    b.WallAt(cage, 130, 54, 130, 74).flags = MASKED;
    Sector& low = b.Add(10, "crawl", {{105, 32}, {105, 44}, {115, 44}, {115, 32}});
    low.floorY = 24;
    low.ceilingY = 28; // four units: the player crouches
    Sector& exitRoom =
        b.Add(11, "exit", {{100, 12}, {100, 32}, {105, 32}, {115, 32}, {120, 32}, {120, 12}});
    exitRoom.floorY = 24;
    exitRoom.ceilingY = 40;
    Sector& under = b.Add(12, "poolwater", {{105, 84}, {105, 96}, {120, 96}, {120, 84}}, wall);
    under.floorY = 14;
    under.ceilingY = 24;
    under.ceilingTex = water;
    under.flags = WATER;
    under.vadjoin = 7; // the pool above
    under.join = false;
    // West of the hall, a door that opens only for the key (USE_ID 7), and the vault behind it.
    Sector& door2 = b.Add(0x20, "door2", {{-4, 60}, {-4, 68}, {0, 68}, {0, 60}}, door);
    door2.ceilingY = 16;
    Sector& vault = b.Add(0x21, "vault", {{-14, 60}, {-14, 68}, {-4, 68}, {-4, 60}});
    vault.ceilingY = 16;
    (void)wall;
    // Every dry floor answers the player's steps (a water surface is not a floor).
    for (Sector& s : b.sectors)
        if (!(s.flags & WATER) && s.vadjoin < 0) s.floorSound = "step";
    b.Join();
    b.objects = {
        {"player", 1, 1, 20, 0, 10, 0, 0, 0xFFC00000u},
        {"gkey", 2, 1, 32, 0, 30},
        {"gammo", 3, 1, 8, 0, 30},
        {"crate", 4, 1, 34, 0, 6, 30, 8},
        {"ghealth", 5, 3, 5, 0, 78},
        {"bgy1", 6, 3, 20, 0, 72, 180, 0, 0xF0000000u},
        {"drip", 7, 8, 112, 30, 90, 0, 1},
        {"gammo", 8, 11, 110, 24, 20},
        // A pistol and a shotgun in the start room, shells for the shotgun beside them.
        {"gpistol", 12, 1, 20, 0, 16},
        {"gshotgun", 13, 1, 26, 0, 16},
        {"gshells", 14, 1, 30, 0, 18},
        // A crate of dynamite in the hall, a generator that puts the start room's ammunition
        // back once taken, and a dripping sound in the courtyard.
        {"tntcrate", 9, 3, 34, 0, 80, 0, 8},
        {"genammo", 10, 1, 8, 0, 30},
        {"gendrip", 11, 7, 110, 30, 60},
        // Where the players of a network game start, in the start room.
        {"startpos", 15, 1, 12, 0, 10},
        {"startpos", 16, 1, 28, 0, 12},
    };
    for (const Object& o : DemoAiObjects()) b.objects.push_back(o);
    return b;
}

// The benchmark level: a 16 x 16 grid of rooms (256 sectors) with steps, ramps, a sky courtyard
// in the middle, bars between some rooms, signs on walls, 40 sprites and some 3D objects.
inline Builder BenchLevel()
{
    Builder b;
    b.name = "bench";
    const int wall = b.Texture("wall.pcx"), floor = b.Texture("floor.pcx"),
              ceil = b.Texture("ceil.pcx"), sky = b.Texture("sky.pcx"),
              grate = b.Texture("grate.pcx"), sign = b.Texture("swon.pcx"),
              lift = b.Texture("lift.pcx");
    const float size = 16;
    const int n = 16;
    auto idOf = [](int i, int j) { return uint32_t(j * 16 + i + 1); };
    auto height = [](int i, int j) { return float(((i + j) % 4) * 2); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const float x0 = i * size, x1 = x0 + size, z0 = j * size, z1 = z0 + size;
            char name[32];
            snprintf(name, sizeof(name), "room%02d%02d", i, j);
            Sector& s = b.Add(idOf(i, j), name, {{x0, z0}, {x0, z1}, {x1, z1}, {x1, z0}}, wall);
            s.floorY = height(i, j);
            s.ceilingY = s.floorY + 20;
            s.floorTex = floor;
            s.ceilingTex = ceil;
            s.ambient = 20 + (i * 7 + j * 3) % 12;
            if (i >= 6 && i < 10 && j >= 6 && j < 10)
            {
                s.flags |= SKY;
                s.ceilingTex = sky;
                s.ceilingY = 80;
            }
            else if ((i * 5 + j) % 7 == 3)
            {
                // A ramp rising away from its west wall, floor and ceiling alike.
                s.slopedFloor = s.slopedCeiling = true;
                s.floorSlope = s.ceilingSlope = SlopeAngle(2, size);
                s.floorTex = lift;
            }
            if ((i + j * 3) % 11 == 5) s.walls[1].overlay = sign; // a sign on the north wall
        }
    b.Join();
    // Rooms, not one hall: walls between neighbours except on some sides. A room opens east
    // unless it ends a run of three, and north on every fourth room; the courtyard is open.
    auto open = [&](int a, int c)
    {
        const int lo = std::min(a, c), hi = std::max(a, c), i = lo % n, j = lo / n;
        auto court = [](int k) { return k % 16 >= 6 && k % 16 < 10 && k / 16 >= 6 && k / 16 < 10; };
        if (court(lo) && court(hi)) return true;
        if (hi == lo + 1) return (i + j) % 3 != 2;
        return (i * 3 + j) % 4 == 0;
    };
    for (int k = 0; k < int(b.sectors.size()); ++k)
        for (Wall& w : b.sectors[size_t(k)].walls)
            if (w.adjoin >= 0 && !open(k, w.adjoin)) w.adjoin = w.mirror = -1;
    // Bars on some portals between rooms, both sides.
    for (Sector& s : b.sectors)
        for (Wall& w : s.walls)
            if (w.adjoin >= 0 && (s.id * 13 + uint32_t(&w - s.walls.data())) % 17 == 0)
            {
                w.mid = grate;
                w.flags |= MASKED;
                Wall& m = b.sectors[size_t(w.adjoin)].walls[size_t(w.mirror)];
                m.mid = grate;
                m.flags |= MASKED;
            }
    b.objects.push_back({"player", 1, idOf(1, 1), 24, height(1, 1), 24, 45, 0, 0xFFC00000u});
    const char* sprites[4] = {"gkey", "gammo", "ghealth", "bgy1"};
    uint32_t id = 2;
    for (int k = 0; k < 40; ++k)
    {
        const int i = (k * 7) % n, j = (k * 11 + 3) % n;
        b.objects.push_back({sprites[k % 4], id++, idOf(i, j), i * size + 8, height(i, j),
                             j * size + 8, float(k * 30 % 360)});
    }
    for (int k = 0; k < 8; ++k)
    {
        const int i = (k * 5 + 2) % n, j = (k * 3 + 9) % n;
        b.objects.push_back(
            {"crate", id++, idOf(i, j), i * size + 4, height(i, j), j * size + 4, 15, 8});
    }
    return b;
}
} // namespace demolevel
