// The automap on the demo level as the program draws it: the renderer marks the walls it shows
// the player, the map draws those white and none of the others, a walk adds the walls seen on
// the way, and the map key brings the map up with the player's yellow arrow at its middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "shell_demo_fixture.h"
#include "util/src/graph.h"
#include "win/src/frontend/map.h"
#include "win/src/frontend/screen.h"

namespace
{
class MapDemoTest : public shelldemo::ShellDemoTest
{
  protected:
    MapDemoTest() { folder = "map-demo"; }
    Level* Lock()
    {
        return static_cast<Level*>(pServices->HandleLock(static_cast<MHANDLE>(LoadedLevel)));
    }
    void Unlock() { pServices->HandleUnlock(static_cast<MHANDLE>(LoadedLevel)); }
    int Seen()
    {
        Level* level = Lock();
        int n = 0;
        for (int32_t s = 0; s < level->sectorCount; ++s)
            for (int32_t w = 0; w < level->sectors[s].numWalls; ++w)
                n += (level->sectors[s].paWalls[w].flags2 & MAP_WALL_SEEN) != 0;
        Unlock();
        return n;
    }
};

TEST_F(MapDemoTest, TheWallsSeenAreDrawnWhiteAndAWalkAddsTheOnesOnTheWay)
{
    for (int i = 0; i < 10; ++i) Pass();
    const int before = Seen();
    EXPECT_GT(before, 0) << "the start room's walls were drawn";
    // Forward up to the closed door, then round (Left held) until facing back: the wall behind
    // the start comes into view.
    Kbd_ProcessScanCode(17, now);
    for (int i = 0; i < 30; ++i) Pass();
    Kbd_ProcessScanCode(17 | 0x80, now);
    const Angle start = Player()->actor->yaw;
    Kbd_ProcessScanCode(75, now);
    for (int i = 0; i < 300 && std::abs(int16_t(Angle(Player()->actor->yaw - start))) < 7000; ++i)
        Pass();
    Kbd_ProcessScanCode(75 | 0x80, now);
    for (int i = 0; i < 3; ++i) Pass();
    const int after = Seen();
    EXPECT_GT(after, before);

    // The map key (Tab) with the full-screen aligned map preferred.
    Player_SetMapPreference(4);
    Key(15);
    EXPECT_EQ(Player_GetMapMode(), 4);
    constexpr int32_t W = 640, H = 480;
    std::vector<uint8_t> pixels(size_t(W) * H, 0);
    GraphBitmap bitmap{pixels.data(), W, H, 1};
    const GraphRect rect{0, 0, W, H};
    View* view = World_GetWorld()->views[0];
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->eyeActor, Player()->actor);
    Screen_DrawMap(view, &bitmap, &rect);
    auto at = [&](int x, int y) { return pixels[size_t(y) * W + size_t(x)]; };
    // The player's arrow at the middle, in yellow.
    int yellow = 0;
    for (int y = H / 2 - 12; y <= H / 2 + 12; ++y)
        for (int x = W / 2 - 12; x <= W / 2 + 12; ++x) yellow += at(x, y) == MAP_COLOUR_PLAYER;
    EXPECT_GT(yellow, 5);

    // Every wall of the shown layer at its middle: white when seen (or when a seen wall lies on
    // the same line, the other side of an opening), never white when not.
    const MapState map = Map_GetState();
    const float scale = float(W) * 0.003125f * map.zoom;
    Level* level = Lock();
    // Lines by their ends' coordinates: the two sides of an opening have vertices of their own.
    typedef std::pair<std::pair<float, float>, std::pair<float, float>> Line;
    std::set<Line> seenLines;
    auto line = [](const Wall& w) { return Line{{w.pV1->x, w.pV1->z}, {w.pV2->x, w.pV2->z}}; };
    auto reversed = [](const Wall& w) { return Line{{w.pV2->x, w.pV2->z}, {w.pV1->x, w.pV1->z}}; };
    for (int32_t s = 0; s < level->sectorCount; ++s)
        for (int32_t w = 0; w < level->sectors[s].numWalls; ++w)
        {
            const Wall& wall = level->sectors[s].paWalls[w];
            if (!(wall.flags2 & MAP_WALL_SEEN)) continue;
            seenLines.insert(line(wall));
            seenLines.insert(reversed(wall));
        }
    int checkedSeen = 0, checkedUnseen = 0;
    for (int32_t s = 0; s < level->sectorCount; ++s)
    {
        const Sector& sector = level->sectors[s];
        if (sector.layer != map.layer || (sector.flags & MAP_SECTOR_NEVER)) continue;
        for (int32_t w = 0; w < sector.numWalls; ++w)
        {
            const Wall& wall = sector.paWalls[w];
            if (wall.flags & MAP_WALL_NEVER) continue;
            const float mx = (wall.pV1->x + wall.pV2->x) / 2, mz = (wall.pV1->z + wall.pV2->z) / 2;
            const int x = int(float(W / 2) + scale * (mx - map.centreX) + 0.5f);
            const int y = int(float(H / 2) - scale * (mz - map.centreZ) + 0.5f);
            if (x < 2 || y < 2 || x >= W - 2 || y >= H - 2) continue;
            const bool seen = (wall.flags2 & MAP_WALL_SEEN) != 0;
            bool white = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) white |= at(x + dx, y + dy) == MAP_COLOUR_SEEN;
            if (seen)
            {
                ++checkedSeen;
                EXPECT_TRUE(white) << "seen wall " << w << " of sector " << s;
            }
            else if (!seenLines.count(line(wall)))
            {
                ++checkedUnseen;
                EXPECT_NE(at(x, y), MAP_COLOUR_SEEN) << "unseen wall " << w << " of sector " << s;
            }
        }
    }
    Unlock();
    EXPECT_GT(checkedSeen, 4);
    EXPECT_GT(checkedUnseen, 4) << "the demo has rooms the walk did not see";
    // The map key again takes it down.
    for (int i = 0; i < 5; ++i) Pass();
    Key(15);
    EXPECT_EQ(Player_GetMapMode(), 0);
}
} // namespace
