// The automap over a small level made in memory: which walls are drawn (seen, revealed, never),
// the player's arrow and the colours, the modes and their flags, zoom and layer limits with
// their messages, and the secrets line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "db/src/actor.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "demo_fixture.h"
#include "eng/src/eview.h"
#include "eng/src/math/emath.h"
#include "test_services.h"
#include "util/src/color.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/shellstate.h"
#include "util/src/text.h"
#include "win/src/content/level.h"
#include "win/src/frontend/info.h"
#include "win/src/frontend/map.h"
#include "win/src/gameplay/inv.h"
#include "win/src/gameplay/logic.h"
#include "win/src/gameplay/player.h"

namespace
{
constexpr int32_t W = 320, H = 200;

class MapTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(4096);
        ts.SetTime(1000);
        Math_InitTables();
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Memory), TEST_MODULE(List)}));
        ASSERT_NO_FATAL_FAILURE(demotest::OpenArchive(ts));
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Kbd), TEST_MODULE(Graph), TEST_MODULE(Text),
                                      TEST_MODULE(Info), TEST_MODULE(Map)}));
        ASSERT_EQ(Map_SysOpen(), 0);
        GameClass = 0;
        LevelStats[8] = 0;
        Difficulty = 0x200000;
        Actor_SetFrameTime(0.25f);
        BuildLevel();
        pixels.assign(size_t(W) * H, 0);
        bitmap = GraphBitmap{pixels.data(), W, H, 1};
        Map_SetMode(2);
    }
    void TearDown() override
    {
        Map_SetMode(0);
        Map_ClearReveal();
        Map_SysClose();
        Map_SysShutdown();
        Map_SysTerminate();
        Info_SysShutdown();
        Info_SysTerminate();
    }
    // One square room of 100 units on layer 0 and one wall on layer 1.
    void BuildLevel()
    {
        const float corners[4][2] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
        for (int i = 0; i < 4; ++i) vertices[i] = SectorVertex{corners[i][0], corners[i][1]};
        vertices[4] = SectorVertex{10, 80};
        vertices[5] = SectorVertex{90, 80};
        for (int i = 0; i < 4; ++i)
        {
            walls[i] = Wall{};
            walls[i].pV1 = &vertices[i];
            walls[i].pV2 = &vertices[(i + 1) % 4];
        }
        walls[0].flags2 = MAP_WALL_SEEN;                          // bottom: seen
        walls[2].flags = MAP_WALL_NEVER;                          // top: never, though seen
        walls[2].flags2 = MAP_WALL_SEEN;                          //
        walls[3].flags = MAP_WALL_NO_REVEAL;                      // left: hidden from reveal
        walls[4] = Wall{};                                        // right (walls[1]): unseen
        walls[4].pV1 = &vertices[4], walls[4].pV2 = &vertices[5]; // layer 1
        walls[4].flags2 = MAP_WALL_SEEN;
        sectors[0] = Sector{};
        sectors[0].numWalls = 4, sectors[0].paWalls = walls;
        sectors[1] = Sector{};
        sectors[1].layer = 1, sectors[1].numWalls = 1, sectors[1].paWalls = &walls[4];
        level.sectorCount = 2;
        level.sectors = sectors;
        level.highestLayer = 1;
        level.lowestLayer = 0;
        actor = Actor{};
        actor.x = 50, actor.z = 50;
        actor.sector = &sectors[0];
        actor.logicData = 1;
        actor.flags = ACTOR_VISIBLE;
        view.eyeActor = &actor;
    }
    void Draw()
    {
        std::fill(pixels.begin(), pixels.end(), 0);
        const GraphRect rect{0, 0, W, H};
        Map_Draw(&view, &level, &bitmap, &rect);
    }
    uint8_t At(int x, int y) const { return pixels[size_t(y) * W + size_t(x)]; }
    std::vector<std::string> Lines()
    {
        std::vector<std::string> out;
        for (int i = 0; i < INFO_LINES; ++i)
            if (Info_GetLines()[i].text[0]) out.push_back(Info_GetLines()[i].text);
        return out;
    }
    void ClearLines()
    {
        for (int i = 0; i < INFO_LINES; ++i) const_cast<InfoLine*>(Info_GetLines())[i].text[0] = 0;
    }

    TestServices ts;
    SectorVertex vertices[6];
    Wall walls[5];
    Sector sectors[2];
    Level level{};
    Actor actor{};
    View view{};
    std::vector<uint8_t> pixels;
    GraphBitmap bitmap{};
};

// At zoom 0.75 on 320 pixels a unit is 0.75 pixels, with the player (50, 50) at (160, 100):
// the bottom wall is row 138, the right wall column 198, the left 123, the top row 63 (and the
// other layer's wall row 78).
TEST_F(MapTest, SeenWallsAreWhiteAndTheRevealShowsTheOthersInGrey)
{
    struct Case
    {
        const char* name;
        int reveal;
        uint8_t bottom, right, top, left;
    };
    const Case cases[] = {
        {"normal play", 0, MAP_COLOUR_SEEN, 0, 0, 0},
        {"revealed", 1, MAP_COLOUR_SEEN, MAP_COLOUR_REVEALED, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.reveal) Map_DoCommand(&view, &level, &actor, 14);
        Draw();
        EXPECT_EQ(At(140, 138), c.bottom);
        EXPECT_EQ(At(198, 80), c.right);
        EXPECT_EQ(At(140, 63), c.top);
        EXPECT_EQ(At(123, 80), c.left);
        EXPECT_EQ(At(140, 78), 0); // the other layer's wall is not drawn
    }
    // A wall hidden from the reveal shows once it has been seen.
    walls[3].flags2 |= MAP_WALL_SEEN;
    Draw();
    EXPECT_EQ(At(123, 80), MAP_COLOUR_SEEN);
    // The reveal switch counts 0, 1, 0.
    Map_DoCommand(&view, &level, &actor, 14);
    EXPECT_EQ(Map_GetState().reveal, 0);
}

TEST_F(MapTest, ThePlayersArrowIsYellowAndPointsUpInTheOrientedStyle)
{
    for (int i = 0; i < 40; ++i) Map_DoCommand(&view, &level, &actor, 6);
    EXPECT_FLOAT_EQ(Map_GetState().zoom, 32.0f); // zoom stops at 32: 32 pixels a unit
    // The view pointer's base lies half a unit behind the player, 2 units to each side: 16
    // pixels behind the centre, from 64 pixels left to 64 right.
    for (Angle yaw : {Angle(0), Angle(5000), Angle(12000)})
    {
        SCOPED_TRACE(yaw);
        actor.yaw = yaw;
        Map_SetMode(3);
        Draw();
        EXPECT_EQ(At(160 + 40, 100 + 16), MAP_COLOUR_PLAYER);
        EXPECT_EQ(At(160 - 40, 100 + 16), MAP_COLOUR_PLAYER);
        EXPECT_EQ(At(160 + 40, 100 - 16), 0);
    }
    // Aligned, a player facing east (a quarter turn) points right.
    actor.yaw = 4096;
    Map_SetMode(2);
    Draw();
    EXPECT_EQ(At(160 - 16, 100 + 40), MAP_COLOUR_PLAYER);
    EXPECT_EQ(At(160 + 16, 100 + 40), 0);
    for (int i = 0; i < 200; ++i) Map_DoCommand(&view, &level, &actor, 7);
    EXPECT_FLOAT_EQ(Map_GetState().zoom, 0.025f);
}

// The team games' items as the network's critical state names them: in the flag game my team's
// flag (an arrow) and base (a spear and its pointer) in the team's colour, both teams' with the
// reveal switch; in the ball game the ball as a red arrow; in other games none of them.
TEST_F(MapTest, TheFlagsTheirBasesAndTheBallAreMarkedInTheirTeamsColours)
{
    // Red flag, blue flag, red base, blue base, ball: four corners of the room and its middle
    // bottom, a unit 0.75 pixels with the player at the middle.
    const float at[5][2] = {{20, 20}, {80, 20}, {20, 80}, {80, 80}, {50, 10}};
    Actor items[5];
    for (int i = 0; i < 5; ++i)
    {
        items[i] = Actor{};
        items[i].x = at[i][0], items[i].z = at[i][1];
        items[i].flags = ACTOR_VISIBLE;
        items[i].logicClass = LOGIC_ITEM;
        items[i].repKind = ACTOR_REP_SPRITE;
        items[i].sector = &sectors[0];
        items[i].sectorNext = i < 4 ? &items[i + 1] : nullptr;
    }
    sectors[0].pActors = &items[0];
    static InvCritical critical{};
    critical = InvCritical{};
    critical.words[INV_CW_RED_FLAG] = reinterpret_cast<uintptr_t>(&items[0]);
    critical.words[INV_CW_BLUE_FLAG] = reinterpret_cast<uintptr_t>(&items[1]);
    critical.words[INV_CW_RED_BASE] = reinterpret_cast<uintptr_t>(&items[2]);
    critical.words[INV_CW_BLUE_BASE] = reinterpret_cast<uintptr_t>(&items[3]);
    critical.words[INV_CW_BALL] = reinterpret_cast<uintptr_t>(&items[4]);
    InvLink* link = Inv_GetLink();
    const auto kept = link->critical;
    link->critical = [](int) { return &critical; };
    PlayerRecord me{};
    me.actor = &actor;
    LocalPlayer = &me;
    // The pixels of a colour within 6 pixels of an item's place on the screen.
    auto near = [&](int item, uint8_t colour)
    {
        const int cx = int(160 + 0.75f * (at[item][0] - 50)),
                  cy = int(100 - 0.75f * (at[item][1] - 50));
        int n = 0;
        for (int y = cy - 6; y <= cy + 6; ++y)
            for (int x = cx - 6; x <= cx + 6; ++x) n += At(x, y) == colour;
        return n;
    };
    const struct
    {
        const char* name;
        int32_t gameClass;
        uint32_t myTeam;
        int reveal;
        bool red, blue, ball;
    } cases[] = {
        {"flag game, red team", 1, LOGIC_RED_TEAM, 0, true, false, false},
        {"flag game, blue team", 1, LOGIC_BLUE_TEAM, 0, false, true, false},
        {"flag game, revealed", 1, LOGIC_RED_TEAM, 1, true, true, false},
        {"ball game", 3, LOGIC_RED_TEAM, 0, false, false, true},
        {"death match", 0, LOGIC_RED_TEAM, 0, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameClass = c.gameClass;
        actor.logicClass = c.myTeam;
        if (Map_GetState().reveal != c.reveal) Map_DoCommand(&view, &level, &actor, 14);
        Draw();
        EXPECT_EQ(near(0, MAP_COLOUR_RED) > 0, c.red);   // red flag
        EXPECT_EQ(near(2, MAP_COLOUR_RED) > 0, c.red);   // red base
        EXPECT_EQ(near(1, MAP_COLOUR_BLUE) > 0, c.blue); // blue flag
        EXPECT_EQ(near(3, MAP_COLOUR_BLUE) > 0, c.blue); // blue base
        EXPECT_EQ(near(4, MAP_COLOUR_RED) > 0, c.ball);
        // A base is more than its flag's arrow: the spear and the pointer besides.
        if (c.red)
        {
            EXPECT_GT(near(2, MAP_COLOUR_RED), near(0, MAP_COLOUR_RED) / 2);
        }
    }
    // While the host is still creating an item it is nobody's flag.
    critical.words[INV_CW_RED_FLAG] = INV_CRITICAL_PLACING;
    GameClass = 1;
    actor.logicClass = LOGIC_RED_TEAM;
    if (Map_GetState().reveal) Map_DoCommand(&view, &level, &actor, 14);
    Draw();
    EXPECT_EQ(near(0, MAP_COLOUR_RED), 0);
    LocalPlayer = nullptr;
    link->critical = kept;
    sectors[0].pActors = nullptr;
}

// The points of an enemy's own path (the node entries its logic record keeps) are small
// pointers in the colour nearest to black, drawn only with the reveal switch and only for a
// logic actor with its record.
TEST_F(MapTest, TheRevealShowsAnEnemysPathPointsInTheColourNearestBlack)
{
    uint32_t palette[256];
    Display_GetPaletteRange(palette, 0, 256);
    const uint8_t nearBlack = Color_FindNearest(palette, 1, 255, 0);
    ASSERT_NE(nearBlack, 0);
    for (int i = 0; i < 8; ++i) Map_DoCommand(&view, &level, &actor, 6);
    const float scale = float(W) * 0.003125f * Map_GetState().zoom;
    ASSERT_GT(scale, 4.0f);
    const float path[2][2] = {{40, 40}, {62, 58}};
    LogicNodeEntry entries[2]{};
    for (int i = 0; i < 2; ++i)
    {
        entries[i].node.kind = 3;
        entries[i].node.position[0] = path[i][0];
        entries[i].node.position[2] = path[i][1];
    }
    entries[0].next = &entries[1];
    entries[1].prev = &entries[0];
    LogicRecord record{};
    record.nodeHead = &entries[0];
    record.nodeTail = &entries[1];
    record.nodeCount = 2;
    Actor enemy{};
    enemy.x = 60, enemy.z = 40;
    enemy.flags = ACTOR_VISIBLE;
    enemy.repKind = ACTOR_REP_SPRITE;
    enemy.sector = &sectors[0];
    enemy.logicData = reinterpret_cast<uintptr_t>(&record);
    sectors[0].pActors = &enemy;
    // The pixels of the near-black colour within two units of a point of the path.
    auto marked = [&](int point)
    {
        const int cx = int(160 + scale * (path[point][0] - 50)),
                  cy = int(100 - scale * (path[point][1] - 50));
        const int r = int(2 * scale);
        int n = 0;
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x) n += At(x, y) == nearBlack;
        return n;
    };
    const struct
    {
        const char* name;
        uint32_t logicClass;
        bool withRecord;
        int reveal;
        bool shown;
    } cases[] = {
        {"revealed enemy", LOGIC_LOGIC | LOGIC_BADGUY, true, 1, true},
        {"not revealed", LOGIC_LOGIC | LOGIC_BADGUY, true, 0, false},
        {"no logic actor", LOGIC_BADGUY, true, 1, false},
        {"no record", LOGIC_LOGIC | LOGIC_BADGUY, false, 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        enemy.logicClass = c.logicClass;
        enemy.logicData = c.withRecord ? reinterpret_cast<uintptr_t>(&record) : 0;
        if (Map_GetState().reveal != c.reveal) Map_DoCommand(&view, &level, &actor, 14);
        Draw();
        EXPECT_EQ(marked(0) > 0, c.shown);
        EXPECT_EQ(marked(1) > 0, c.shown);
        if (c.shown)
        {
            // Each a small pointer along angle 0: its tip a unit north of its base.
            const int cx = int(160 + scale * (path[0][0] - 50) + 0.5f);
            const int tip = int(100 - scale * (path[0][1] + 0.75f - 50) + 0.5f);
            int atTip = 0;
            for (int y = tip - 1; y <= tip + 1; ++y)
                for (int x = cx - 1; x <= cx + 1; ++x) atTip += At(x, y) == nearBlack;
            EXPECT_GT(atTip, 0);
        }
    }
    if (Map_GetState().reveal) Map_DoCommand(&view, &level, &actor, 14);
    sectors[0].pActors = nullptr;
}

TEST_F(MapTest, ModesSetThePlayersMapModeAndFlags)
{
    struct Case
    {
        int mode;
        int playerMode;
        uint32_t flags;
    };
    const Case cases[] = {{2, 2, 0x8 | 0x2}, {3, 3, 0x8 | 0x2 | 0x4},
                          {4, 4, 0x8 | 0x1}, {5, 5, 0x8 | 0x1 | 0x4},
                          {0, 0, 0x8},       {7, 0, 0x8}};
    for (const Case& c : cases)
    {
        Player_SetMapFlags(0x8 | 0x1 | 0x2 | 0x4 | 0x10);
        Map_SetMode(c.mode);
        EXPECT_EQ(Map_GetMode(), c.playerMode) << c.mode;
        EXPECT_EQ(Player_GetMapFlags(), c.flags) << c.mode;
        EXPECT_EQ(Map_GetState().activeMode, c.mode);
    }
    // Drawing arms the map; turning it off disarms it.
    Map_SetMode(2);
    Draw();
    EXPECT_EQ(Map_GetState().armed, 1);
    Map_SetMode(0);
    EXPECT_EQ(Map_GetState().armed, 0);
}

TEST_F(MapTest, LayerChangesStopAtTheLevelsLayersAndPostTheirNames)
{
    Draw();
    ClearLines();
    Map_DoCommand(&view, &level, &actor, 8);
    Map_DoCommand(&view, &level, &actor, 8); // at the highest: the same layer again
    Map_DoCommand(&view, &level, &actor, 9);
    Map_DoCommand(&view, &level, &actor, 9);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Map: layer 1", "Map: layer 1", "Map: layer 0",
                                                 "Map: layer 0"}));
    ClearLines();
    Map_DoCommand(&view, &level, &actor, 13); // all layers: the layer keys only post 671
    Map_DoCommand(&view, &level, &actor, 8);
    EXPECT_EQ(Map_GetState().layer, 0.0f);
    Map_DoCommand(&view, &level, &actor, 13);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{"Map: all layers", "Map: all layers", "Map: layer 0"}));
    // Layers beyond the named ones post the first and last names.
    for (float layer : {25.0f, -25.0f})
    {
        ClearLines();
        sectors[0].layer = layer;
        level.highestLayer = level.lowestLayer = int32_t(layer);
        Map_DoCommand(&view, &level, &actor, 1);
        Map_DoCommand(&view, &level, &actor, 8);
        EXPECT_EQ(Lines(),
                  std::vector<std::string>{layer > 0 ? "Map: layer 20" : "Map: layer -20"});
    }
}

TEST_F(MapTest, TheSecretsLineIsPostedWhenTheMapComesOnAndWhenASecretIsFound)
{
    sectors[1].flags2 = 0x10000000; // a secret not found yet
    LevelStats[8] = 1;              // and one found
    Map_SetMode(0);
    ClearLines();
    Map_SetMode(2);
    Draw();
    Draw();
    EXPECT_EQ(Lines(), std::vector<std::string>{"Secrets: 1 of 2\n"});
    ClearLines();
    sectors[1].flags2 = 0;
    LevelStats[8] = 2;
    Draw();
    EXPECT_EQ(Lines(), std::vector<std::string>{"Secrets: 2 of 2\n"});
}

TEST_F(MapTest, WithoutAnEyeActorOrItsLogicDataNothingIsDrawn)
{
    actor.logicData = 0;
    Draw();
    view.eyeActor = nullptr;
    Draw();
    for (uint8_t p : pixels) ASSERT_EQ(p, 0);
}
} // namespace
