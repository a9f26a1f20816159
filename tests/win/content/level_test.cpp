// Level files: the demo and benchmark levels from the archive (sectors, walls, portals and
// mirrors, slopes, shapes, checksum in both forms, objects, start, point sound, palette), the
// level settings, and tables of damaged level and object files that are refused cleanly.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../db/world_fixture.h"
#include "demo_fixture.h"
#include "tools/mkdemo/demo_formats.h"
#include "tools/mkdemo/demo_level.h"
#include "platform/src/platform_settings.h"
#include "util/src/display.h"
#include "contracts/bytes.h"
#include "util/src/dll.h"
#include "util/src/drivers.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "util/src/sound.h"
#include "util/src/tokenize.h"
#include "win/src/content/atx.h"
#include "win/src/content/item.h"
#include "win/src/content/level.h"
#include "db/src/levelline.h"
#include "eng/src/render.h"
#include "win/src/content/texture.h"

namespace
{
namespace fs = std::filesystem;

// One call of the createActorByName link as the level module made it. The sector is kept by its
// levelId, not by pointer, so a test can still read the record after the level is freed.
struct Placed
{
    std::string name;
    uint32_t sector;
    float x, y, z;
    int kind;
    uint32_t id;
};

// What the link callbacks have received since the last reset: start positions from the two
// separate start links, and actors in the order they were asked for. playerSector runs the other
// way: a test sets it and the level module reads it through localPlayerSector.
struct Calls
{
    std::vector<StartPosition> single, more;
    std::vector<Placed> actors;
    Sector* playerSector = nullptr;
};
// At namespace scope because the link lambdas capture nothing and so can't carry a pointer to the
// fixture. SetUp resets it, otherwise one test's calls would be counted in the next.
Calls calls;
// The shell's running level, which the level module reads.
ResHandle CurrentLevel()
{
    // LoadedLevel is declared as a pointer but its value is a resource handle, so it is cast and
    // never dereferenced in these tests. The level's data is reached only by locking the handle.
    return reinterpret_cast<ResHandle>(LoadedLevel);
}

// Runs the real level, item and texture modules against the demo archive plus one scratch folder.
// Tests write files with Write, load levels with Load and judge the result by the locked Level, by
// the log and by the calls recorded through the links.
class LevelTest : public WorldFixture
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(8192, 8192);
        WorldFixture::SetUp();
        ts->tickRate = 1000.0f;
        ModuleDesc desc{};
        ASSERT_NO_FATAL_FAILURE(demotest::OpenArchive(ts));
        // The process id keeps test processes that run side by side out of each other's folder.
        // Tests within one process take turns with the same path, which TearDown empties.
        dir = fs::path(::testing::TempDir()) / ("level_" + std::to_string(getpid()));
        fs::create_directories(dir);
        // Write also registers the folder with the resource system, so this first file is what
        // makes it known. The music script test later allocates the same file as a plain resource.
        Write("readme.txt", "level test files\n");
        demotest::StartTextures(ts);
        ASSERT_EQ(Item_SysInitialize(ts, &desc), 0);
        Item_RegisterType();
        ASSERT_NO_FATAL_FAILURE(demotest::StartLevelModules(ts));
        calls = Calls{};
        Planes_SetSkyScroll(-1.0f); // so a test sees the value its level sets
        *Level_GetLinks() = LevelLinks{
            .addLoadProgress = [](int32_t) {},
            .createActorByName = [](const char* name, Sector* sector, float x, float y, float z,
                                    int kind, uint32_t id) -> Actor*
            {
                // The sector is read without a check, so an object in a sector the level doesn't
                // have must be dropped before this link is called. The "unknown sector" row of the
                // object test depends on that.
                calls.actors.push_back({name, sector->levelId, x, y, z, kind, id});
                return nullptr;
            },
            .setStartPosition = [](const StartPosition* p) { calls.single.push_back(*p); },
            .addStartPosition = [](const StartPosition* p) { calls.more.push_back(*p); },
            .linkVisibleNodes = []() {},
            .localPlayerSector = []() { return calls.playerSector; },
            .saveMusicScript = nullptr,
            .restoreMusicScript = nullptr,
        };
        // Drops what starting the modules logged, so that Logged in a test body finds only
        // messages from the test itself.
        ts.ClearLog();
    }
    void TearDown() override
    {
        // The level goes first, while the modules it was built with are still running; then the
        // purge, then the modules, then the base fixture. A test that frees the level itself must
        // set LoadedLevel to null, or it is freed a second time here.
        if (CurrentLevel()) Res_Free(CurrentLevel());
        LoadedLevel = nullptr;
        Res_PurgeAll();
        demotest::StopLevelModules();
        WorldFixture::TearDown();
        // With an error code, remove_all reports a failure instead of throwing out of TearDown.
        // The result is ignored, as a leftover folder doesn't make the test wrong.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Closes the folder and opens it again so that files added since the last opening are found.
    // The ASSERT returns from this helper only; the calling test runs on with the failure
    // recorded.
    void Rescan()
    {
        const std::string folder = dir.string() + "/";
        res_FileClose(folder.c_str());
        ASSERT_NE(res_FileOpen(folder.c_str()), nullptr);
    }
    void Write(const std::string& name, const std::string& text)
    {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before Rescan looks at the folder.
        std::ofstream(dir / name, std::ios::binary)
            .write(text.data(), std::streamsize(text.size()));
        Rescan();
    }
    // Returns a whole resource file as text, reading 4096 bytes at a time until a read gives 0. A
    // file that can't be opened gives an empty string, which the tables of damaged files check for
    // before editing it.
    std::string ReadArchived(const char* name)
    {
        std::string text;
        SysFile f = Res_FOpen(name, "rb");
        if (!f) return text;
        char buffer[4096];
        for (uint32_t n; (n = Res_FRead(f, buffer, sizeof(buffer))) > 0;) text.append(buffer, n);
        Res_FClose(f);
        return text;
    }
    // Each Lock needs its Unlock on the same handle. The restart test at the shell level counts
    // handles left locked and expects 0.
    Level* Lock(ResHandle h)
    {
        return static_cast<Level*>(ts->HandleLock(reinterpret_cast<MHANDLE>(h)));
    }
    void Unlock(ResHandle h) { ts->HandleUnlock(reinterpret_cast<MHANDLE>(h)); }
    // Loads a level and makes it the current one.
    ResHandle Load(const char* name)
    {
        // The earlier current level is released before the new one is read, so two current levels
        // never overlap. If the load then fails, LoadedLevel is simply null, because Res_Alloc
        // gives 0.
        if (CurrentLevel()) Res_Free(CurrentLevel());
        LoadedLevel = reinterpret_cast<void*>(Res_Alloc(LEVEL_TYPE_LVTF, name));
        if (CurrentLevel())
        {
            Res_SetDiscard(CurrentLevel(), 1); // freed at its last release, as the shell's are
            SectorArray a = Level_GetSectorArray(CurrentLevel());
            // sectors and level belong to the base fixture. Its own sectors are dropped and its
            // level is pointed at the loaded one; after a failed load both are left as they were.
            sectors.clear();
            level = a;
        }
        return CurrentLevel();
    }
    // Looks for a part of the log, so a test may give just the telling piece of a message. A match
    // may be as old as the last ClearLog, which is why loops over cases clear the log before each
    // load.
    bool Logged(LogChannel c, const std::string& text)
    {
        return ts.Log(c).find(text) != std::string::npos;
    }

    // What every loaded level must satisfy: walls on their sector's corners, portals whose
    // mirrors lead back along the same edge, the bounding boxes, the shape bits.
    static void CheckConsistent(const Level* l, int* portals)
    {
        *portals = 0;
        // Portals are counted once from each side, so one opening adds 2. The count comes back
        // through the pointer because the ASSERT macros need a function that returns void; a
        // failed ASSERT leaves a partial count.
        for (int32_t i = 0; i < l->sectorCount; ++i)
        {
            const Sector& s = l->sectors[i];
            ASSERT_EQ(s.index, i);
            // A load marks each sector as changed. The save tests clear these bits by hand first,
            // and the shell's level start is expected to leave them clear.
            ASSERT_TRUE(s.flags2 & SECTOR_CHANGED);
            EXPECT_TRUE(s.flags2 & (SECTOR_CONVEX | SECTOR_CONCAVE)) << "sector " << i;
            for (int32_t w = 0; w < s.numWalls; ++w)
            {
                const Wall& wall = s.paWalls[w];
                ASSERT_EQ(wall.pSector, &s);
                // The corner pointers are checked against the half-open range of the sector's own
                // vertices before anything reads through them, hence ASSERT here and EXPECT for
                // the values below.
                ASSERT_GE(wall.pV1, s.paVertices);
                ASSERT_LT(wall.pV1, s.paVertices + s.numVertices);
                ASSERT_GE(wall.pV2, s.paVertices);
                ASSERT_LT(wall.pV2, s.paVertices + s.numVertices);
                EXPECT_GE(wall.pV1->x, s.minX);
                EXPECT_LE(wall.pV1->x, s.maxX);
                if (!wall.pAdjoin) continue;
                ++*portals;
                // Fatal, since the four checks below read through the mirror.
                ASSERT_NE(wall.pMirror, nullptr);
                EXPECT_EQ(wall.pMirror->pAdjoin, &s);
                EXPECT_EQ(wall.pMirror->pMirror, &wall);
                // A mirror runs the opposite way along the edge, so it starts where this wall
                // ends: a wall from (0,0) to (0,10) has a mirror starting at (0,10). The other end
                // is compared when the loop reaches the mirror, whose own mirror is this wall.
                EXPECT_FLOAT_EQ(wall.pMirror->pV1->x, wall.pV2->x);
                EXPECT_FLOAT_EQ(wall.pMirror->pV1->z, wall.pV2->z);
            }
        }
    }

    fs::path dir;
};

// Sums the walls sector by sector. An opening counts twice, because the sectors on its two sides
// each have a wall there.
int WallCount(const Level* l)
{
    int n = 0;
    for (int32_t i = 0; i < l->sectorCount; ++i) n += l->sectors[i].numWalls;
    return n;
}

// Checks the loaded demo level against the layout its builder gives it. The indices below are
// those of the level text, so moving a sector or wall in the demo means changing them here.
TEST_F(LevelTest, TheDemoLevelLoadsFromTheArchive)
{
    ResHandle h = Load("demo.lvt");
    ASSERT_NE(h, 0u) << ts.AllLog();
    const Level* l = Lock(h);
    EXPECT_STREQ(l->name, "demo");
    EXPECT_EQ(l->versionMajor, 1);
    ASSERT_EQ(l->paletteCount, 1);
    EXPECT_STREQ(l->paletteNames[0], "demo.pcx");
    ASSERT_EQ(l->cmapCount, 1);
    EXPECT_STREQ(l->cmapNames[0], "demo.pcx");
    EXPECT_EQ(l->shades[1].kind, 3);
    // The colour has the file's first component in its lowest byte: 0x0050FF is 255, 80, 0. The
    // edge case test shows the same order, where 1 2 3 becomes 0x030201.
    EXPECT_EQ(l->shades[1].colour, 0x0050FFu);
    ASSERT_EQ(l->textureCount, 9);
    EXPECT_EQ(l->textures[4].kind, LEVEL_TEXTURE_ANIMATED); // switch.atx
    EXPECT_EQ(l->textures[0].kind, LEVEL_TEXTURE_PLAIN);
    // The level's slot holds the same handle that a lookup by name gives, so the texture is shared
    // through the resource system and not a private copy.
    EXPECT_EQ(l->textures[0].handle, Res_GetHandle(TEXTURE_TYPE_TXTM, "wall.pcx"));
    ASSERT_EQ(l->sectorCount, 14);
    EXPECT_EQ(WallCount(l), 74);
    EXPECT_EQ(l->highestLayer, 0);
    EXPECT_EQ(l->lowestLayer, 0);
    EXPECT_NE(l->levelChecksum, 0u);
    int portals = 0;
    CheckConsistent(l, &portals);
    EXPECT_EQ(portals, 24); // twelve openings, each seen from both sides

    const Sector* s = l->sectors;
    // The door: the start room's wall 2 leads into door1 and back.
    EXPECT_EQ(s[0].paWalls[2].pAdjoin, &s[1]);
    EXPECT_EQ(s[0].paWalls[2].pMirror, &s[1].paWalls[3]);
    // The switch wall carries an animated texture: its slot is the script's first texture.
    EXPECT_EQ(s[0].paWalls[3].pMid,
              reinterpret_cast<Texture*>(Res_GetHandle(TEXTURE_TYPE_TXTM, "swoff.pcx")));
    // Wall texture offsets are in texels; the wall's direction comes from its corners.
    EXPECT_FLOAT_EQ(s[0].paWalls[0].dirZ, 1.0f);
    EXPECT_FLOAT_EQ(s[0].paWalls[0].length, 40.0f);
    // The ramp: floor and ceiling hinged on its west wall, rising 8 over its 20 units.
    const Sector& ramp = s[5];
    ASSERT_TRUE(ramp.flags & SECTOR_SLOPED_FLOOR);
    ASSERT_TRUE(ramp.flags & SECTOR_SLOPED_CEILING);
    ASSERT_NE(ramp.pFloorSlope, nullptr);
    ASSERT_NE(ramp.pCeilingSlope, nullptr);
    EXPECT_EQ(ramp.pFloorSlope->hingeWall, &ramp.paWalls[0]);
    EXPECT_TRUE(ramp.paWalls[0].flags2 & WALL_FLAG2_HINGE);
    // The hinge is at x 70 with the floor at 16. The rise is 8 over 20, or 0.4 a unit, giving 16 +
    // 20 * 0.4 = 24 at x 90. The tolerance is wider there because an error in the slope grows with
    // the distance from the hinge.
    EXPECT_NEAR(Sector_FloorAt(&ramp, 70.0f, 60.0f), 16.0f, 0.05f);
    EXPECT_NEAR(Sector_FloorAt(&ramp, 90.0f, 60.0f), 24.0f, 0.1f);
    EXPECT_NEAR(Sector_CeilingAt(&ramp, 90.0f, 60.0f), 48.0f, 0.1f);
    // Sky courtyard, the pool's surface over its water, bars, the low passage.
    EXPECT_TRUE(s[6].flags & 0x1);
    EXPECT_FALSE(s[7].flags & 0x80);
    EXPECT_EQ(s[7].pVAdjoin, &s[11]);
    EXPECT_TRUE(s[11].flags & 0x80);
    EXPECT_EQ(s[11].pVAdjoin, &s[7]);
    EXPECT_EQ(s[11].paWalls[0].pAdjoin, nullptr); // the water's sides are solid
    // The barred wall is found by the sector behind it, so the test doesn't depend on the order of
    // the courtyard's walls.
    const Wall* bars = nullptr;
    for (int32_t w = 0; w < s[6].numWalls; ++w)
        if (s[6].paWalls[w].pAdjoin == &s[8]) bars = &s[6].paWalls[w];
    ASSERT_NE(bars, nullptr);
    EXPECT_EQ(bars->flags & 1u, 1u);
    EXPECT_EQ(bars->pMid,
              reinterpret_cast<Texture*>(Res_GetHandle(TEXTURE_TYPE_TXTM, "grate.pcx")));
    EXPECT_FLOAT_EQ(s[9].ceilingY - s[9].floorY, 4.0f);
    // Every sector is a closed convex outline; the names are in the level's table.
    for (int32_t i = 0; i < l->sectorCount; ++i) EXPECT_TRUE(s[i].flags2 & SECTOR_CONVEX) << i;
    SymbolEntry* door = Symbol_Fetch(l->sectorNames, "door1");
    ASSERT_NE(door, nullptr);
    // The table's value is the sector's address and not its number, so a name leads straight to
    // the sector.
    EXPECT_EQ(door->value, reinterpret_cast<SymbolValue>(&s[1]));
    // The item file's settings: its data checksum, the pickup sound.
    EXPECT_NE(l->itemBlock, 0u);
    EXPECT_NE(SysDef_GetPickupSound(), nullptr);
    Unlock(h);
}

// Loads the text form, turns the same text into tokens, loads those and compares. The checksum has
// to follow from the level's content alone, since both the form and the file name differ between
// the two loads.
TEST_F(LevelTest, TheTokenFormGivesTheSameLevelAndChecksum)
{
    ResHandle text = Load("demo.lvt");
    ASSERT_NE(text, 0u);
    const Level* a = Lock(text);
    const uint32_t checksum = a->levelChecksum;
    const int walls = WallCount(a);
    Unlock(text);

    // The token twin, made by the tokenizer, under a name of its own ("tok.lvt" -> "tok.lvB").
    Write("tok.lvt.txt", ReadArchived("demo.lvt"));
    SysFile in = ts->FileOpen((dir / "tok.lvt.txt").string().c_str(), "rb");
    SysFile out = ts->FileOpen((dir / "tok.lvB").string().c_str(), "wb");
    ASSERT_EQ(Tokenize_TokenizeFile(LEVEL_PARSER_LVT, in, out), 0);
    // Both files are closed before the rescan, so the token file is complete on disk when the
    // level module opens it.
    ts->FileClose(in);
    ts->FileClose(out);
    Rescan();
    // The first level is released by hand here, so LoadedLevel is cleared; otherwise Load would
    // free the same handle again.
    LoadedLevel = nullptr;
    Res_Free(text);
    ResHandle tokens = Load("tok.lvt");
    ASSERT_NE(tokens, 0u) << ts.AllLog();
    EXPECT_TRUE(Logged(LogChannel::Status, "LOADING LEVEL: tok.lvB"));
    const Level* b = Lock(tokens);
    EXPECT_EQ(b->levelChecksum, checksum);
    EXPECT_EQ(b->sectorCount, 14);
    EXPECT_EQ(WallCount(b), walls);
    int portals = 0;
    CheckConsistent(b, &portals);
    EXPECT_EQ(portals, 24);
    Unlock(tokens);
}

// Objects name sectors of the current level, so the level has to be loaded first. Allocating the
// object file gives 1 for success and not a handle to keep; its results are the link calls and the
// entries added to the level.
TEST_F(LevelTest, TheDemoObjectsPlaceTheStartTheSoundAndTheActors)
{
    ASSERT_NE(Load("demo.lvt"), 0u);
    ASSERT_EQ(Res_Alloc(LEVEL_TYPE_OBTF, "demo.obt"), 1u) << ts.AllLog();
    ASSERT_EQ(calls.single.size(), 1u);
    EXPECT_EQ(calls.single[0].sectorId, 1u);
    EXPECT_FLOAT_EQ(calls.single[0].x, 20.0f);
    EXPECT_FLOAT_EQ(calls.single[0].z, 10.0f);
    EXPECT_TRUE(calls.more.empty());
    std::vector<std::string> names;
    for (const Placed& p : calls.actors) names.push_back(p.name);
    // The order is that of the object file. The player start is missing from the names because it
    // goes to the start link instead of the actor link.
    EXPECT_EQ(names,
              (std::vector<std::string>{"gkey",    "gammo",   "crate",    "ghealth", "bgy1",
                                        "gammo",   "gpistol", "gshotgun", "gshells", "tntcrate",
                                        "genammo", "gendrip", "nhide",    "nhide",   "nhide",
                                        "nnav",    "nnav",    "nnav",     "nnav",    "bgy2"}));
    EXPECT_EQ(calls.actors[2].kind, 1); // object flag 8: a 3D object
    EXPECT_EQ(calls.actors[4].sector, 3u);
    const Level* l = Lock(CurrentLevel());
    EXPECT_NE(l->objectChecksum, 0u);
    auto* drip = static_cast<LevelPtSound*>(List_First(l->ptSounds));
    ASSERT_NE(drip, nullptr);
    // The end of the list right after the first entry shows that exactly one point sound was made.
    EXPECT_EQ(List_Next(l->ptSounds), nullptr);
    char name[32];
    Sound_GetDigiName(drip->sound, name, sizeof(name));
    EXPECT_STREQ(name, "drip.wav");
    EXPECT_EQ(Sound_GetDigiPlayFlags(drip->sound) & 1u, 1u);
    EXPECT_FLOAT_EQ(drip->x, 112.0f);
    EXPECT_FLOAT_EQ(drip->y, 30.0f);
    EXPECT_EQ(drip->owner, 1u);
    Unlock(CurrentLevel());
}

// Follows the tables from the level's own blocks to where they are used: palette entries to the
// display, and the further parts of the colour map to the level's extra tables.
TEST_F(LevelTest, ThePaletteAndColourMapAreSentAndTheExtraTablesCopied)
{
    ResHandle h = Load("demo.lvt");
    ASSERT_NE(h, 0u);
    // Here 0 means the palette was changed and 1 that nothing was done, so a 1 from this call is
    // not by itself an error.
    EXPECT_EQ(Level_ChangePalette(h, 0, 1), 0);
    EXPECT_EQ(Level_ChangePalette(h, 0, 1), 1); // the same index again changes nothing
    EXPECT_EQ(Level_GetPalette(reinterpret_cast<void*>(h)), 0u);
    const Level* l = Lock(h);
    ASSERT_NE(l->palette, 0u);
    const auto* pal =
        static_cast<const uint32_t*>(ts->HandleLock(reinterpret_cast<MHANDLE>(l->palette)));
    // Entries 16 to 255 are compared, 16 + 240 = 256. The first 16 are left out of the check.
    uint32_t sent[240];
    Display_GetPaletteRange(sent, 16, 240);
    EXPECT_EQ(memcmp(sent, pal + 16, sizeof(sent)), 0);
    ts->HandleUnlock(reinterpret_cast<MHANDLE>(l->palette));
    Unlock(h);
    EXPECT_EQ(Level_ChangeCMap(h, 0), 0);
    EXPECT_EQ(Level_ChangeCMap(h, 1), 1); // one colour map only
    EXPECT_TRUE(Logged(LogChannel::Error, "Level_ChangeCMap:  Failed to set level cmap <1>..."));
    EXPECT_EQ(Level_CopyCMapTables(h), 0);
    l = Lock(h);
    const auto* map =
        static_cast<const uint8_t*>(ts->HandleLock(reinterpret_cast<MHANDLE>(l->colorMap)));
    // The colour map holds tables of 8192 bytes one after another. The first is skipped, so extra
    // tables 0, 1 and 2 are copies from offsets 8192, 16384 and 24576.
    for (int t = 0; t < 3; ++t)
    {
        ASSERT_NE(l->extraTables[t], nullptr);
        const void* table = ts->HandleLock(l->extraTables[t]);
        EXPECT_EQ(memcmp(table, map + 8192 * (t + 1), 8192), 0);
        ts->HandleUnlock(l->extraTables[t]);
    }
    ts->HandleUnlock(reinterpret_cast<MHANDLE>(l->colorMap));
    Unlock(h);
    // A missing index records the index, keeps the palette and falls back to "dupal.pcx".
    EXPECT_EQ(Level_ChangePalette(h, 5, 1), 0);
    EXPECT_TRUE(Logged(LogChannel::Error, "Loading dupal.pcx\n"));
    EXPECT_EQ(Level_GetPalette(reinterpret_cast<void*>(h)), 5u);
}

// Moves the clock and the player's layer by hand and watches the sound's instance handle: nonzero
// while it plays, 0 once it is stopped or was refused.
TEST_F(LevelTest, PointSoundsPlayOnTheirLayerAndStopWhenThePlayerLeavesIt)
{
    // The recording driver, so that starts succeed.
    ModuleDesc desc{};
    DLL_SysInitialize(ts, &desc);
    // The base values name the driver's folder and file, so they must be set before
    // Sound_OpenDriver looks for it.
    Platform_SetBaseValue("Drivers Directory", DUSTREL_SOUND_FIXTURE_DIR "/");
    Platform_SetBaseValue("Sound Driver", "zavdsnd.dll");
    ASSERT_EQ(Sound_OpenDriver(nullptr), 0);
    ASSERT_NE(Load("demo.lvt"), 0u);
    Level* l = Lock(CurrentLevel());
    LevelPtSound* p = Level_AddPtSound(l, "drip", 1, 2, 3, 1.4f, 64, 1);
    ASSERT_NE(p, nullptr);
    // A name that leads out of the data directories is refused and adds nothing. The message shows
    // that ".wav" is appended before the name is registered.
    EXPECT_EQ(Level_AddPtSound(l, "../drip", 0, 0, 0, 0, 64, 1), nullptr);
    EXPECT_TRUE(Logged(LogChannel::Error, "Level_AddPtSound: Registering <../drip.wav> failed!\n"));
    Unlock(CurrentLevel());
    Sector here{};
    here.layer = 0.6f; // rounds to 1, as the sound's 1.4 does
    calls.playerSector = &here;
    ts.SetTime(2000);
    Level_UpdatePtSounds(CurrentLevel());
    EXPECT_NE(p->instance, 0u);
    here.layer = 2.0f;
    // The update at 2000 has set the time of the next one, which lies after 2200 and no later than
    // 2500. Until then the sound plays on even though the player has already gone to layer 2.
    ts.SetTime(2200); // before the next update time
    Level_UpdatePtSounds(CurrentLevel());
    EXPECT_NE(p->instance, 0u);
    ts.SetTime(2500);
    Level_UpdatePtSounds(CurrentLevel());
    EXPECT_EQ(p->instance, 0u);
    // Without a driver a start is refused: no handle is kept, and the next update tries again.
    Sound_CloseDriver();
    here.layer = 1.0f;
    ts.SetTime(3000);
    Level_UpdatePtSounds(CurrentLevel());
    EXPECT_EQ(p->instance, 0u);
    ASSERT_EQ(Sound_OpenDriver(nullptr), 0);
    ts.SetTime(3500);
    Level_UpdatePtSounds(CurrentLevel());
    EXPECT_NE(p->instance, 0u);
}

// 256 sectors with 1024 walls come to 4 walls a sector on average, and 466 portal sides are 233
// openings. The objects are loaded after the level's checks.
TEST_F(LevelTest, TheBenchmarkLevelLoadsAndIsConsistent)
{
    ResHandle h = Load("bench.lvt");
    ASSERT_NE(h, 0u) << ts.Log(LogChannel::Error);
    const Level* l = Lock(h);
    EXPECT_EQ(l->sectorCount, 256);
    EXPECT_EQ(WallCount(l), 1024);
    int portals = 0;
    CheckConsistent(l, &portals);
    EXPECT_EQ(portals, 466); // rooms open on some sides only, the courtyard on all
    // The sky count is exact; the other three are lower limits, so the level's decoration can
    // shift a little without breaking the test. Bars are counted per wall side.
    int sky = 0, sloped = 0, bars = 0, signs = 0;
    for (int32_t i = 0; i < l->sectorCount; ++i)
    {
        const Sector& s = l->sectors[i];
        sky += (s.flags & 1) ? 1 : 0;
        sloped += s.pFloorSlope ? 1 : 0;
        for (int32_t w = 0; w < s.numWalls; ++w)
        {
            bars += (s.paWalls[w].flags & 1) ? 1 : 0;
            signs += s.paWalls[w].pOverlay ? 1 : 0;
        }
    }
    EXPECT_EQ(sky, 16);
    EXPECT_GT(sloped, 20);
    EXPECT_GT(bars, 10);
    EXPECT_GT(signs, 10);
    Unlock(h);
    ASSERT_EQ(Res_Alloc(LEVEL_TYPE_OBTF, "bench.obt"), 1u);
    int crates = 0;
    // kind is 0 for a sprite and 1 for a 3D object, so the sum is the number of crates: 40 * 0 + 8
    // * 1 = 8.
    for (const Placed& p : calls.actors) crates += p.kind;
    EXPECT_EQ(calls.actors.size(), 48u); // 40 sprites and 8 crates
    EXPECT_EQ(crates, 8);
    EXPECT_FLOAT_EQ(Planes_GetSkyScroll(), 1.5f); // from bench.itm
}

// Replaces the first `from` of the demo text (or of the given text) by `to`.
std::string Edit(std::string text, const std::string& from, const std::string& to, int nth = 1)
{
    // Each further search starts one character after the last hit, so nth = 2 finds the second
    // occurrence. Text that isn't found gives an empty string, and editing an empty string gives
    // another, so a failed edit shows at the end of a chain instead of leaving the text quietly
    // unchanged.
    size_t at = 0;
    for (int k = 0; k < nth; ++k)
    {
        at = text.find(from, k == 0 ? 0 : at + 1);
        if (at == std::string::npos) return "";
    }
    return text.replace(at, from.size(), to);
}

// Each case damages one spot of the good demo text, so a refusal can be put down to that spot. The
// expected message is part of the check: a file refused for another reason fails the case.
TEST_F(LevelTest, DamagedLevelFilesAreRefusedAndLeaveNothingBuilt)
{
    const std::string demo = ReadArchived("demo.lvt");
    ASSERT_FALSE(demo.empty());
    struct Case
    {
        // Shown in the trace, and also tested: only the case called "empty" may have no text.
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"version", Edit(demo, "LVT 1.1", "LVT 1.2"), "Invalid version# <1,2>"},
        {"no header", "NOT A LEVEL\n", "Expecting 'LEV (major#).(minor#)'"},
        {"empty", "", "LOADING LEVEL"},
        {"cut short", demo.substr(0, demo.size() / 2), ".lvt load FAILED!!!"},
        {"no palettes", Edit(demo, "PALETTES 1", "PALETTES 0"), "at least 1 palette"},
        {"palette outside", Edit(demo, "PALETTE: demo.pcx", "PALETTE: ../demo.pcx"),
         "not a file of the data directories"},
        {"too many palettes", Edit(demo, "PALETTES 1", "PALETTES 300"), "at most 255"},
        {"textures", Edit(demo, "TEXTURES 9", "TEXTURES 99999"), "0 to 4096 are allowed"},
        {"sector count", Edit(demo, "NUMSECTORS 14", "NUMSECTORS 15"), "Expecting 'SECTOR (#)'"},
        {"huge sectors", Edit(demo, "NUMSECTORS 14", "NUMSECTORS 2000000000"), "0 to 16384"},
        {"negative sectors", Edit(demo, "NUMSECTORS 14", "NUMSECTORS -3"), "0 to 16384"},
        {"vertices", Edit(demo, "VERTICES 6", "VERTICES 7"), "Expecting 'X: (#) Z: (#)'"},
        {"huge vertices", Edit(demo, "VERTICES 6", "VERTICES 100000"), "0 to 4096"},
        {"walls", Edit(demo, "WALLS 6", "WALLS 7"), "got <"},
        {"huge walls", Edit(demo, "WALLS 6", "WALLS 9999"), "0 to 4096"},
        {"vertex index", Edit(demo, "V1: 0 V2: 1", "V1: 0 V2: 9"), "names vertex 0 or 9 of 6"},
        {"negative vertex", Edit(demo, "V1: 0 V2: 1", "V1: -1 V2: 1"), "names vertex -1"},
        {"mirror not back", Edit(demo, "ADJOIN: 0 MIRROR: 2", "ADJOIN: 0 MIRROR: 1"),
         "<demo>: the mirror of wall 2 (id 3) of sector 0 does not point back"},
        {"second adjoin without a first",
         Edit(demo, "ADJOIN: 1 MIRROR: 3 DADJOIN: -1 DMIRROR: -1",
              "ADJOIN: -1 MIRROR: -1 DADJOIN: 1 DMIRROR: 3"),
         "has a second adjoin but no first"},
        {"slope without line", Edit(demo, "SLOPEDFLOOR", "SLOPEDFLOOX"),
         "Expecting 'SLOPEDFLOOR (#) (#) (#)'"},
        {"no ambient", Edit(demo, "AMBIENT 28", "AMBIENCE 28"), "Expecting 'AMBIENT (#)'"},
        {"no layer", Edit(demo, "LAYER 0.0", "LAYER x"), "Expecting 'LAYER (#)'"},
        {"nan vertex", Edit(demo, "X: 0.00 Z: 0.00", "X: nan Z: 0.00"), "is not a number"},
        {"floor sound outside", Edit(demo, "FLOOR SOUND step", "FLOOR SOUND /tmp/x"),
         "not a file of the data directories"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // An empty text elsewhere means that Edit no longer found its pattern in the demo.
        // Stopping here keeps a changed demo from turning a case into the empty-file case.
        ASSERT_TRUE(c.text.size() > 0 || std::string(c.what) == "empty");
        // The case's index in the table goes into the name, so a resource name is never used twice
        // and no result of an earlier case can answer for this one.
        const std::string name = std::string("bad_") + std::to_string(&c - cases) + ".lvt";
        Write(name, c.text);
        ts.ClearLog();
        EXPECT_EQ(Res_Alloc(LEVEL_TYPE_LVTF, name.c_str()), 0u);
        // The name must also be unknown afterwards: a refused level may not stay registered half
        // built, or a later lookup would find it.
        EXPECT_EQ(Res_GetHandle(LEVEL_TYPE_LVTF, name.c_str()), 0u);
        EXPECT_TRUE(Logged(LogChannel::Error, c.message) || Logged(LogChannel::Status, c.message))
            << ts.AllLog();
    }
    // A good level still loads afterwards.
    EXPECT_NE(Load("demo.lvt"), 0u);
}

// References outside their tables (sector, mirror, texture, linked sector) never reach past
// them: either the level is refused with its message and nothing is left, or it loads without
// the reference and is consistent.
TEST_F(LevelTest, ReferencesOutsideTheirTablesAreDroppedOrRefused)
{
    const std::string demo = ReadArchived("demo.lvt");
    ASSERT_FALSE(demo.empty());
    struct Case
    {
        const char* what;
        std::string text;
        // Whether the level is expected to load without the bad reference. A bad first adjoin or
        // its mirror refuses the level, while a bad second adjoin, texture or linked sector is
        // dropped.
        bool loads;
        const char* message;
    } cases[] = {
        {"adjoin outside", Edit(demo, "ADJOIN: 1 MIRROR: 3", "ADJOIN: 99 MIRROR: 3"), false,
         "does not point back"},
        {"mirror outside", Edit(demo, "ADJOIN: 1 MIRROR: 3", "ADJOIN: 1 MIRROR: 77"), false,
         "ADJOINING Wall missing mirror!"},
        {"dadjoin outside", Edit(demo, "DADJOIN: -1 DMIRROR: -1", "DADJOIN: 50 DMIRROR: 0"), true,
         ""},
        {"dmirror outside", Edit(demo, "DADJOIN: -1 DMIRROR: -1", "DADJOIN: 1 DMIRROR: 90"), true,
         "DADJOINING Wall missing dmirror!"},
        {"middle texture outside", Edit(demo, "MID: 4 0.0", "MID: 400 0.0"), true, ""},
        {"top texture negative", Edit(demo, "TOP: 0 0.0", "TOP: -7 0.0"), true, ""},
        {"floor texture outside", Edit(demo, "FLOOR Y 0.00 1 ", "FLOOR Y 0.00 9999 "), true, ""},
        {"linked sector outside", Edit(demo, "VADJOIN 11\n", "VADJOIN 4000\n"), true, ""},
    };
    int k = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.text.empty());
        const std::string name = "ref_" + std::to_string(k++) + ".lvt";
        Write(name, c.text);
        ts.ClearLog();
        // Loaded as the current level, so the next round's Load releases it. After a refusal
        // LoadedLevel is null and there is nothing to release.
        ResHandle h = Load(name.c_str());
        EXPECT_EQ(h != 0, c.loads) << ts.AllLog();
        // An empty message means that the case expects no particular log line.
        if (c.message[0])
        {
            EXPECT_TRUE(Logged(LogChannel::Error, c.message)) << ts.AllLog();
        }
        if (!h)
        {
            EXPECT_EQ(Res_GetHandle(LEVEL_TYPE_LVTF, name.c_str()), 0u);
            continue;
        }
        const Level* l = Lock(h);
        int portals = 0;
        CheckConsistent(l, &portals);
        for (int32_t i = 0; i < l->sectorCount; ++i)
        {
            const Sector& sec = l->sectors[i];
            if (sec.pVAdjoin)
            {
                // The difference of the two pointers is the sector's index, which must stay below
                // the sector count; 4000 in the last case would be far beyond the 14 sectors.
                EXPECT_LT(sec.pVAdjoin - l->sectors, l->sectorCount);
            }
            for (int32_t w = 0; w < sec.numWalls; ++w)
            {
                const Wall& wall = sec.paWalls[w];
                if (wall.pDAdjoin)
                {
                    EXPECT_LT(wall.pDAdjoin - l->sectors, l->sectorCount);
                    // A second adjoin is kept only together with its mirror. With DMIRROR 90 the
                    // mirror is missing, so the adjoin has to go as well.
                    ASSERT_NE(wall.pDMirror, nullptr);
                }
            }
        }
        Unlock(h);
    }
    EXPECT_NE(Load("demo.lvt"), 0u);
}

// Packs many small oddities into one level that must still load, each with its own fallback and
// most with a message. The level is built from a single room so that sector 0 and the texture
// slots are easy to predict.
TEST_F(LevelTest, LevelFileEdgeCases)
{
    demolevel::Builder b;
    b.name = "edge";
    b.Texture("wall.pcx");
    b.Texture("floor.pcx");
    b.Texture("ceil.pcx");
    demolevel::Sector& room = b.Add(7, "room", {{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    room.slopedFloor = true;
    // The room's four walls are numbered 0 to 3, so 4 is the first number past the end. The loader
    // is expected to drop both the slope record and the sector's flag, so that neither is left
    // without the other.
    room.floorHingeWall = 4; // the sector's wall count
    room.floorSlope = 500;
    b.Join();
    std::string text = b.Write().lvt;
    // Without the section the loader logs what it expected and goes on with no colour maps; the
    // level isn't refused.
    text = Edit(text, "CMAPS 1\nCMAP: demo.cmp\n", "");
    // Indices 0 and 16 are out of range at either end. Shade 2 has a lower-case type that is
    // accepted and gives kind 2; shade 3 has an unknown type and keeps kind 0.
    text = Edit(text, "SHADES 1\nSHADE: 1 255 80 0 40 L\n",
                "SHADES 4\nSHADE: 0 1 1 1 1 G\nSHADE: 16 1 1 1 1 G\nSHADE: 2 1 2 3 50 t\n"
                "SHADE: 3 1 2 3 50 Q\n");
    // The two lines go in front of the builder's three, so they take slots 0 and 1 and the count
    // rises to 5. The ending .ATX is taken as animated but .Atx is not; that one becomes a plain
    // texture and falls back to default.pcx.
    text = Edit(text, "TEXTURES 3\n", "TEXTURES 5\nTEXTURE: switch.ATX\nTEXTURE: switch.Atx\n");
    // A velocity of zero, even with a negative zero in it, and the sound name NULL both stand for
    // nothing, so the sector must end up without either record.
    text = Edit(text, "FLOOR Y", "VELOCITY 0.0 -0.0 0.0\nFLOOR SOUND NULL\nFLOOR Y");
    Write("edge.lvt", text);
    ResHandle h = Load("edge.lvt");
    ASSERT_NE(h, 0u) << ts.AllLog();
    const Level* l = Lock(h);
    EXPECT_EQ(l->cmapCount, 0);
    EXPECT_TRUE(Logged(LogChannel::Error, "level_ParseLVTHeader: Expecting 'CMAPS #'"));
    EXPECT_TRUE(Logged(LogChannel::Error, "shade index 0 out of range"));
    EXPECT_TRUE(Logged(LogChannel::Error, "shade index 16 out of range"));
    EXPECT_EQ(l->shades[2].kind, 2);
    EXPECT_EQ(l->shades[2].colour, 0x030201u);
    EXPECT_EQ(l->shades[3].kind, 0);
    EXPECT_TRUE(Logged(LogChannel::Error, "invalid shade type for cIndex 3"));
    EXPECT_EQ(l->textures[0].kind, LEVEL_TEXTURE_ANIMATED);
    EXPECT_EQ(l->textures[1].kind, LEVEL_TEXTURE_PLAIN);
    EXPECT_EQ(l->textures[1].handle, Res_GetHandle(TEXTURE_TYPE_TXTM, "default.pcx"));
    const Sector& s = l->sectors[0];
    EXPECT_EQ(s.pVelocity, nullptr);
    EXPECT_EQ(s.pFloorSound, nullptr);
    EXPECT_EQ(s.pFloorSlope, nullptr);
    EXPECT_FALSE(s.flags & SECTOR_SLOPED_FLOOR);
    EXPECT_TRUE(Logged(LogChannel::Error,
                       "Level:  floor hinge wall number 4 invalid for sector number 0\n"));
    EXPECT_TRUE(Logged(LogChannel::Error, "Level:  freeing sloped floor\n"));
    EXPECT_TRUE(Logged(LogChannel::Error, "level_LoadItemFile: Can't find <edge.itm>\n"));
    // With no item file for the level, a red win sound is set all the same.
    EXPECT_NE(l->redWonSound, nullptr);
    Unlock(h);
}

TEST_F(LevelTest, TheLevelItemFileSetsFlagsSoundsSkyAndTaunt)
{
    std::string text = demolevel::DemoLevel().Write().lvt;
    // The item file is looked up by the level's own name, so the renamed level reads the "set.itm"
    // written below.
    text = Edit(text, "LEVELNAME demo", "LEVELNAME set");
    Write("set.lvt", text);
    // The flags are a signed number in the file: -2147483616 is 0x80000020, with bits 31 and 5
    // set. The level ends up with flags 3, and GameFlags stays 0. DATA 3 counts the three value
    // lines that follow.
    Write("set.itm", "ITEM 1.0\nNAME SET\nFUNC NULL\nANIM NULL\nDATA 3\nINT FLAGS -2147483616\n"
                     "FLOAT SKYSCROLL 2.5\nSTR TAUNT_TYPE Town\n");
    ResHandle h = Load("set.lvt");
    ASSERT_NE(h, 0u) << ts.AllLog();
    const Level* l = Lock(h);
    EXPECT_EQ(l->flags, 3u);
    EXPECT_EQ(GameFlags, 0u);
    // SetUp put the sky scroll at -1, so 2.5 can only have come from this item file.
    EXPECT_FLOAT_EQ(Planes_GetSkyScroll(), 2.5f);
    EXPECT_EQ(Level_GetTauntType(), 2);
    EXPECT_NE(l->redWonSound, nullptr);
    EXPECT_EQ(l->docWonSound, nullptr);
    Unlock(h);
}

// Loads small object files into the demo level under different game settings and counts what
// reaches the three links. An object's second number is a mask that decides in which games it
// appears.
TEST_F(LevelTest, ObjectsAreChosenByGameClassDifficultyAndOption)
{
    ASSERT_NE(Load("demo.lvt"), 0u);
    const std::string head = "OBT 1.0\nLEVELNAME demo\n";
    // Builds one object line. The sector is written in hexadecimal, so 0x77 appears as 77, while
    // the flags and the mask are decimal. The yaw is fixed at 90 for the angle check at the end.
    auto obj = [](const char* name, uint32_t sector, uint32_t flags, uint32_t mask)
    {
        char line[200];
        snprintf(
            line, sizeof(line),
            "NAME: %s ID: 9 SECTOR: %x X: 1.0 Y: 2.0 Z: 3.0 PCH: 0.0 YAW: 90.0 ROL: 0.0 FLAGS: "
            "%u %u\n",
            name, sector, flags, mask);
        return std::string(line);
    };
    struct Case
    {
        const char* what;
        // Copied to GameType and Difficulty before the load, as the objects are chosen while the
        // file is read.
        uint32_t type, difficulty;
        int32_t cls;
        // Goes to GameOptions. In the two option cases the mask 0xA00000 is 0x800000 plus
        // 0x200000, and such an object appears only with the option on, whereas plain 0x800000
        // appears either way. A game of type 0 places an object with 0x200000 even with the option
        // off.
        int options;
        std::string body;
        bool loads;
        // Expected calls per link. In the first case player and a carry 0x20000000 and are taken,
        // one as the start and one as an actor, while b with 0x10000000 and c with 0x800000 are
        // left out.
        size_t actors, single, more;
    } cases[] = {
        {"difficulty", 0, 0x200000, 0, 0,
         "OBJECTS 4\n" + obj("player", 1, 0, 0x20000000) + obj("a", 1, 0, 0x20000000) +
             obj("b", 1, 0, 0x10000000) + obj("c", 1, 0, 0x800000),
         true, 1, 1, 0},
        {"option off", 5, 0, 1, 0,
         "OBJECTS 2\n" + obj("flagstar", 1, 0, 0x800000) + obj("a", 1, 0, 0xA00000), true, 0, 0, 1},
        {"option on", 5, 0, 1, 1,
         "OBJECTS 2\n" + obj("flagstar", 1, 0, 0x800000) + obj("a", 1, 0, 0xA00000), true, 1, 0, 1},
        {"single ignores option", 0, 0x200000, 0, 0,
         "OBJECTS 2\n" + obj("PLAYER", 1, 0, 0x20200000) + obj("a", 1, 0, 0x20200000), true, 1, 1,
         0},
        {"PLAYER in multiplayer", 5, 0, 2, 0, "OBJECTS 1\n" + obj("PLAYER", 1, 0, 0x1000000), false,
         0, 0, 0},
        {"start in sector 0", 5, 0, 2, 0, "OBJECTS 1\n" + obj("startpos", 0, 0, 0x1000000), false,
         0, 0, 0},
        {"short list", 0, 0x200000, 0, 0, "OBJECTS 3\n" + obj("player", 1, 0, 0x20000000), true, 0,
         1, 0},
        {"bad version", 0, 0x200000, 0, 0, "OBJECTS 1\n" + obj("player", 1, 0, 0x20000000), false,
         0, 0, 0},
        {"unknown sector", 0, 0x200000, 0, 0,
         "OBJECTS 2\n" + obj("player", 1, 0, 0x20000000) + obj("a", 0x77, 0, 0x20000000), true, 0,
         1, 0},
        {"name outside", 0, 0x200000, 0, 0,
         "OBJECTS 2\n" + obj("player", 1, 0, 0x20000000) + obj("../a", 1, 0, 0x20000000), true, 0,
         1, 0},
        {"garbage", 0, 0x200000, 0, 0, "OBJECTS lots\n", false, 0, 0, 0},
    };
    int k = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GameType = c.type;
        Difficulty = c.difficulty;
        GameClass = c.cls;
        GameOptions = c.options;
        // The three lists are emptied by hand because SetUp runs once for the whole table.
        calls.actors.clear();
        calls.single.clear();
        calls.more.clear();
        std::string text = head + c.body;
        if (std::string(c.what) == "bad version") text = Edit(text, "OBT 1.0", "OBT 1.1");
        // Each case has a name of its own, so no earlier object file can be found in its place.
        const std::string name = "o" + std::to_string(k++) + ".obt";
        Write(name, text);
        ts.ClearLog();
        EXPECT_EQ(Res_Alloc(LEVEL_TYPE_OBTF, name.c_str()) != 0, c.loads) << ts.AllLog();
        EXPECT_EQ(calls.actors.size(), c.actors);
        EXPECT_EQ(calls.single.size(), c.single);
        EXPECT_EQ(calls.more.size(), c.more);
    }
    // The start's angles go through a 16-bit angle and back.
    GameType = 0;
    GameClass = 0;
    Difficulty = 0x200000;
    calls.single.clear();
    Write("angles.obt", head + "OBJECTS 1\n" + obj("player", 1, 0, 0x20000000));
    ASSERT_NE(Res_Alloc(LEVEL_TYPE_OBTF, "angles.obt"), 0u);
    ASSERT_EQ(calls.single.size(), 1u);
    // One step of a 16-bit angle is about 360 / 65536 = 0.0055 degrees. The 90 in the file
    // therefore returns a little smaller, and the exact value must not come back, which shows that
    // the conversion took place.
    EXPECT_NEAR(calls.single[0].yaw, 89.99, 0.02);
    EXPECT_NE(calls.single[0].yaw, 90.0f);
    Write("short.obt", head + "OBJECTS 3\n" + obj("player", 1, 0, 0x20000000));
    ts.ClearLog();
    ASSERT_NE(Res_Alloc(LEVEL_TYPE_OBTF, "short.obt"), 0u);
    // The file announces 3 objects and holds 1, so 3 - 1 = 2 are reported. The one that is there
    // still counts, and the load succeeds.
    EXPECT_TRUE(Logged(LogChannel::Warning, "Load incomplete, 2 objects not found"));
}

// A spawn client, a wall or a sector, is turned into a tag and two numbers and back. For a wall
// the numbers are the sector's index and the wall's index in it; for a sector only the first one
// matters to these checks.
TEST_F(LevelTest, SpawnClientsAreDescribedAndFoundAgain)
{
    ResHandle h = Load("demo.lvt");
    ASSERT_NE(h, 0u);
    const Level* l = Lock(h);
    Wall* wall = &l->sectors[2].paWalls[3];
    Sector* sector = &l->sectors[4];
    Unlock(h);
    void* level = reinterpret_cast<void*>(h);
    uint32_t ref[2];
    EXPECT_EQ(Level_DescribeSpawnClient(level, wall, ref), WALL_ID_TAG);
    EXPECT_EQ(ref[0], 2u);
    EXPECT_EQ(ref[1], 3u);
    EXPECT_EQ(Level_FindSpawnClient(level, WALL_ID_TAG, ref), wall);
    EXPECT_EQ(Level_DescribeSpawnClient(level, sector, ref), SECTOR_TAG);
    EXPECT_EQ(Level_FindSpawnClient(level, SECTOR_TAG, ref), sector);
    // The demo has sectors 0 to 13, so 14 is the first index past the end. The lookup must answer
    // null instead of a pointer beyond the array.
    const uint32_t outside[2] = {14, 0};
    EXPECT_EQ(Level_FindSpawnClient(level, SECTOR_TAG, outside), nullptr);
    const uint32_t badWall[2] = {2, 10};
    EXPECT_EQ(Level_FindSpawnClient(level, WALL_ID_TAG, badWall), nullptr);
}

TEST_F(LevelTest, FreeHooksRunAndTheSizeQueryCountsTheSectors)
{
    // Static because the hook captures nothing, and set to 0 separately so that a repeated run of
    // the test in one process starts afresh.
    static int hooked = 0;
    hooked = 0;
    ASSERT_EQ(Level_AddFreeHook([](Level* l) { hooked += l->sectorCount; }), 0);
    ResHandle h = Load("demo.lvt");
    ASSERT_NE(h, 0u);
    ResRequest size{RES_OP_SIZE, "demo.lvt", LEVEL_TYPE_LVTF, h, 0};
    EXPECT_EQ(Level_ResHandler(&size), 1);
    // The reported size must exceed that of the 14 sectors alone, since the level holds its walls
    // and vertices too.
    EXPECT_GT(size.result, 14u * sizeof(Sector));
    Res_Free(h);
    LoadedLevel = nullptr;
    Res_PurgeAll();
    // The hook adds the level's 14 sectors, so 14 also shows that it ran exactly once; a second
    // run would give 28. It is checked after the purge, so it doesn't matter which of the two
    // steps destroyed the level.
    EXPECT_EQ(hooked, 14);
}
} // namespace

namespace
{
// The summary tool loads a level as the game does and prints its counts and a map.
TEST(LevelMapTool, PrintsTheBenchmarkLevelsSummaryAndMap)
{
    const std::string pcx =
        ::testing::TempDir() + "/bench_map_" + std::to_string(getpid()) + ".pcx";
    // The tool's error output is joined to its normal output, so a failed run shows its reason in
    // the test's message.
    const std::string command = std::string(DUSTREL_BIN_DIR) +
                                "/levelmap -a " DUSTREL_BIN_DIR "/../demo/dustrel.vlt -w 32 -pcx " +
                                pcx + " bench.lvt 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), p)) out += buffer;
    // pclose waits for the tool to end and gives its exit status; output that looks right isn't
    // enough if the tool failed.
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find("level      bench"), std::string::npos) << out;
    EXPECT_NE(out.find("sectors    256\n"), std::string::npos);
    EXPECT_NE(out.find("walls      1024 (466 portal sides)"), std::string::npos);
    EXPECT_NE(out.find("bounds     x 0.00 to 256.00, z 0.00 to 256.00"), std::string::npos);
    EXPECT_NE(out.find("00112233445566778899aabbccddeeff\n"), std::string::npos); // the bottom row
    EXPECT_TRUE(fs::exists(pcx));
    fs::remove(pcx);
}
} // namespace

#include "win/src/shell/main_options.h"
#include "win/src/shell/main_state.h"
#include "util/src/memory.h"
#include "util/src/shellstate.h"
#include "win/src/shell/mainlevel.h"
#include "win/src/shell/services.h"

namespace
{
// The shell's level start loads the level, its palettes and depth map and its objects, and the
// unload releases them.
TEST_F(LevelTest, TheShellStartsAndUnloadsTheDemoLevel)
{
    Main_ResetGameGlobals();
    GameFlags = 0;
    // The shell sets LoadedLevel itself here, so the fixture's Load is not used and
    // Main_UnloadLevel is what clears it.
    ASSERT_EQ(Main_StartLevel("demo", 1), 0) << ts.Log(LogChannel::Error);
    ASSERT_NE(LoadedLevel, nullptr);
    EXPECT_TRUE(GameFlags & GAME_WORLD_LOADED);
    EXPECT_TRUE(Logged(LogChannel::Status, "Loading level file <demo.lvt>\n"));
    EXPECT_TRUE(Logged(LogChannel::Status, "Loading object file <demo.obt>\n"));
    EXPECT_EQ(calls.single.size(), 1u);
    const Level* l = Lock(CurrentLevel());
    EXPECT_EQ(l->currentPalette, 0);
    EXPECT_EQ(l->currentCMap, 0);
    EXPECT_NE(l->depthMap, 0u);
    EXPECT_NE(l->extraTables[0], nullptr);
    EXPECT_EQ(l->sectors[0].flags2 & 0xFu, 0u); // the file's values are not changes
    Unlock(CurrentLevel());
    Main_UnloadLevel();
    EXPECT_EQ(LoadedLevel, nullptr);
    EXPECT_EQ(Main_StartLevel("nosuch", 1), 1);
    EXPECT_TRUE(
        Logged(LogChannel::Error, "Main_LoadLevel: Failed to load level file <nosuch.lvt>.\n"));
    EXPECT_EQ(LoadedLevel, nullptr);
    EXPECT_EQ(Main_LoadScreenOpen(), 0); // a failed start closes its load screen too
    // Called with no level loaded: an unload after a failed start has to cope with having nothing
    // to release.
    Main_UnloadLevel();
}

// A start for a restored game (not new) shows a 60-step screen and reads neither the object file
// nor the level script; with 3D wanted the "H" variant of a level is taken when it exists and
// the plain level otherwise, the objects staying the plain level's.
TEST_F(LevelTest, RestoredStartsAndTheThreeDVariant)
{
    Main_ResetGameGlobals();
    GameFlags = 0;
    ASSERT_EQ(Main_StartLevel("demo", 0), 0) << ts.Log(LogChannel::Error);
    int32_t total = 0;
    // Only the total is wanted; null is passed for the other two values.
    Main_GetLoadProgress(&total, nullptr, nullptr);
    EXPECT_EQ(total, 60);
    EXPECT_FALSE(Logged(LogChannel::Status, "Loading object file <demo.obt>\n"));
    EXPECT_FALSE(Logged(LogChannel::Status, "Loading inf file <demo.inf>\n"));
    Main_UnloadLevel();

    GameFlags = GAME_3D_WANTED;
    ts.ClearLog();
    ASSERT_EQ(Main_StartLevel("demo", 1), 0) << ts.Log(LogChannel::Error);
    Main_GetLoadProgress(&total, nullptr, nullptr);
    EXPECT_EQ(total, 90);
    // The scratch folder holds no "Hdemo.lvt" yet, so this start must fall back to the plain
    // level.
    EXPECT_TRUE(Logged(LogChannel::Status, "Loading level file <demo.lvt>\n"));
    Main_UnloadLevel();
    Write("Hdemo.lvt", demolevel::DemoLevel().Write().lvt);
    ts.ClearLog();
    GameFlags = GAME_3D_WANTED;
    // The name is given with its ending this time. The shell must still arrive at "Hdemo.lvt" and
    // "demo.obt", so the ending can't be carried over into the other names.
    ASSERT_EQ(Main_StartLevel("demo.lvt", 1), 0) << ts.Log(LogChannel::Error);
    EXPECT_TRUE(Logged(LogChannel::Status, "Loading level file <Hdemo.lvt>\n"));
    EXPECT_TRUE(Logged(LogChannel::Status, "Loading object file <demo.obt>\n"));
    Main_UnloadLevel();
    // GameFlags is a global that outlives the test, and a leftover 3D flag would change which
    // level a later start takes.
    GameFlags = 0;
}

// Starting the level again after it was unloaded leaves nothing of the earlier start behind:
// after the first round (which fills the caches) every round ends with the same handles and
// bytes in use, and the sanitizers see no leak at the end.
TEST_F(LevelTest, StartingAgainAfterAnUnloadLeavesNothingBehind)
{
    Main_ResetGameGlobals();
    GameFlags = 0;
    uintptr_t first[11] = {}, stats[11] = {};
    for (int round = 0; round < 4; ++round)
    {
        ASSERT_EQ(Main_StartLevel("demo", 1), 0) << ts.Log(LogChannel::Error);
        EXPECT_EQ(Main_LoadScreenOpen(), 0);
        EXPECT_TRUE(GameFlags & GAME_WORLD_LOADED);
        Main_UnloadLevel();
        EXPECT_EQ(LoadedLevel, nullptr);
        EXPECT_FALSE(GameFlags & GAME_WORLD_LOADED);
        // Round 0 fills the reference figures and the later rounds the other array, so rounds 1 to
        // 3 are each compared with the first one and a slow growth can't hide.
        Memory_GetHeapStats(MainHandleHeap, round == 0 ? first : stats);
        if (round == 0) continue;
        EXPECT_EQ(stats[0], first[0]) << "bytes in use after round " << round;
        EXPECT_EQ(stats[1], first[1]) << "handles in use after round " << round;
        EXPECT_EQ(stats[2], 0u) << "handles left locked after round " << round;
    }
}
} // namespace

namespace
{
// The saved block in memory, with save_at as the read position. Both are at namespace scope
// because the read and write callbacks capture nothing. A test must clear the bytes before each
// save and set the position to 0 before each restore.
std::vector<uint8_t> save_bytes;
size_t save_at = 0;

// The level's block of a saved game: the per-sector and per-wall words and changed records,
// read back into the loaded level.
TEST_F(LevelTest, TheSaveBlockWritesAndRestoresTheChangedRecords)
{
    ASSERT_NE(Load("demo.lvt"), 0u);
    Level* l = Lock(CurrentLevel());
    // Loading marks the sectors as changed, so the change bits are cleared first. Then only the
    // one sector and the one wall marked below have a full record in the block.
    for (int32_t i = 0; i < l->sectorCount; ++i)
    {
        l->sectors[i].flags2 &= ~0xFu;
        for (int32_t w = 0; w < l->sectors[i].numWalls; ++w)
            l->sectors[i].paWalls[w].flags2 &= ~0x7u;
    }
    l->sectors[2].flags |= 0x4;
    l->sectors[2].ambient = 7;
    // The bit has to be set by hand along with the values: a direct write to the fields doesn't
    // mark the record, and an unmarked sector is saved with its words alone.
    l->sectors[2].flags2 |= SECTOR_CHANGED;
    l->sectors[0].paWalls[1].light = 5;
    l->sectors[0].paWalls[1].flags2 |= WALL_FLAG2_CHANGED;
    Unlock(CurrentLevel());
    save_bytes.clear();
    ASSERT_EQ(Level_SysSave(
                  [](const void* data, uint32_t n)
                  {
                      const auto* p = static_cast<const uint8_t*>(data);
                      save_bytes.insert(save_bytes.end(), p, p + n);
                      return 0;
                  }),
              0);
    EXPECT_TRUE(Logged(LogChannel::Status, "Saving: Level System (Success)\n"));
    // Byte 12 holds the length of the name and the name starts at byte 13, so with "DEMO" the
    // block is at least 13 + 4 = 17 bytes long.
    ASSERT_GE(save_bytes.size(), 17u);
    EXPECT_EQ(memcmp(save_bytes.data(), "LevB", 4), 0);
    EXPECT_EQ(save_bytes[12], 4u); // the name's length: "DEMO"
    l = Lock(CurrentLevel());
    // The values are changed after the save, so the 7, the flag and the 5 found later must have
    // come from the block.
    l->sectors[2].ambient = 30;
    l->sectors[2].flags &= ~0x4u;
    l->sectors[0].paWalls[1].light = 0;
    Unlock(CurrentLevel());
    save_at = 0;
    auto reader = [](void* data, uint32_t n)
    {
        // A read past the end copies nothing and answers 1, the failure value, which is how the
        // shortened block below makes the restore fail.
        if (save_at + n > save_bytes.size()) return 1;
        memcpy(data, save_bytes.data() + save_at, n);
        save_at += n;
        return 0;
    };
    ASSERT_EQ(Level_SysRestore(reader), 0) << ts.AllLog();
    // The restore must use up the block to its last byte, or reading and writing would disagree
    // about the layout.
    EXPECT_EQ(save_at, save_bytes.size());
    l = Lock(CurrentLevel());
    EXPECT_EQ(l->sectors[2].ambient, 7);
    EXPECT_TRUE(l->sectors[2].flags & 0x4);
    EXPECT_EQ(l->sectors[0].paWalls[1].light, 5);
    Unlock(CurrentLevel());
    // A block cut short, or with another tag, is refused.
    save_bytes.resize(save_bytes.size() / 2);
    save_at = 0;
    EXPECT_EQ(Level_SysRestore(reader), 1);
    save_bytes[0] = 'X';
    save_at = 0;
    EXPECT_EQ(Level_SysRestore(reader), 1);
    EXPECT_TRUE(Logged(LogChannel::Status, "Restoring: Level System (Fail)\n"));
}

// The level's music script is written as a presence byte and the script module's record, and
// read back through it; the level's own script is replaced by the one restored.
TEST_F(LevelTest, TheSaveBlockCarriesTheMusicScriptThroughItsLinks)
{
    ASSERT_NE(Load("demo.lvt"), 0u);
    static std::vector<std::string> music;
    music.clear();
    // Replaces the null link of the fixture for this test; SetUp assigns the whole set of links
    // again for the next one.
    Level_GetLinks()->saveMusicScript = [](SysWriteFunc write, ResHandle script)
    {
        music.push_back("save " + std::to_string(script));
        const uint8_t word[2] = {'M', 'S'};
        return write(word, 2);
    };
    Level_GetLinks()->restoreMusicScript = [](SysReadFunc read, ResHandle* slot)
    {
        uint8_t word[2] = {};
        const int failed = read(word, 2);
        // Records the two bytes it was given, so "restore MS" proves that the reader stood exactly
        // behind the presence byte. Clearing the slot lets the test tell this answer from the
        // script that was set before.
        music.push_back(std::string("restore ") + char(word[0]) + char(word[1]));
        *slot = 0;
        return failed;
    };
    Level* l = Lock(CurrentLevel());
    const ResHandle own = Res_Alloc(FourCC_Code("RAWF"), "readme.txt"); // any resource
    l->musicScript = own;
    Unlock(CurrentLevel());
    save_bytes.clear();
    auto writer = [](const void* data, uint32_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        save_bytes.insert(save_bytes.end(), p, p + n);
        return 0;
    };
    ASSERT_EQ(Level_SysSave(writer), 0);
    ASSERT_GE(save_bytes.size(), 3u);
    // The script comes last in the block: the presence byte 1, then 'M' and 'S', which are the
    // last three bytes.
    EXPECT_EQ(save_bytes[save_bytes.size() - 3], 1u); // present
    EXPECT_EQ(save_bytes.back(), 'S');
    save_at = 0;
    auto reader = [](void* data, uint32_t n)
    {
        if (save_at + n > save_bytes.size()) return 1;
        memcpy(data, save_bytes.data() + save_at, n);
        save_at += n;
        return 0;
    };
    ASSERT_EQ(Level_SysRestore(reader), 0) << ts.AllLog();
    EXPECT_EQ(save_at, save_bytes.size());
    EXPECT_EQ(music, (std::vector<std::string>{"save " + std::to_string(own), "restore MS"}));
    l = Lock(CurrentLevel());
    EXPECT_EQ(l->musicScript, 0u); // the restore's answer
    Unlock(CurrentLevel());
    // Without the script module a block with a script cannot be read.
    Level_GetLinks()->restoreMusicScript = nullptr;
    save_at = 0;
    EXPECT_EQ(Level_SysRestore(reader), 1);
}

// A saved block whose words set a sloped plane's flag on a sector without that slope: the
// restore keeps the flag only with its slope, so the next save does not reach through a
// missing slope; and a save that meets such a flag fails instead of reading through it.
TEST_F(LevelTest, ASlopeFlagWithoutItsSlopeNeverReachesASave)
{
    ASSERT_NE(Load("demo.lvt"), 0u);
    Level* l = Lock(CurrentLevel());
    int32_t flat = -1;
    for (int32_t i = 0; i < l->sectorCount; ++i)
    {
        l->sectors[i].flags2 &= ~0xFu;
        for (int32_t w = 0; w < l->sectors[i].numWalls; ++w)
            l->sectors[i].paWalls[w].flags2 &= ~0x7u;
        // Takes the first sector that has neither slope, so both cases can use the same one.
        if (flat < 0 && !l->sectors[i].pFloorSlope && !l->sectors[i].pCeilingSlope) flat = i;
    }
    ASSERT_GE(flat, 0);
    Sector* s = &l->sectors[flat];
    Unlock(CurrentLevel());
    auto writer = [](const void* data, uint32_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        save_bytes.insert(save_bytes.end(), p, p + n);
        return 0;
    };
    auto reader = [](void* data, uint32_t n)
    {
        if (save_at + n > save_bytes.size()) return 1;
        memcpy(data, save_bytes.data() + save_at, n);
        save_at += n;
        return 0;
    };
    struct Case
    {
        const char* name;
        uint32_t flag;
    };
    const Case cases[] = {
        {"a sloped floor", SECTOR_SLOPED_FLOOR},
        {"a sloped ceiling", SECTOR_SLOPED_CEILING},
    };
    for (const Case& c : cases)
    {
        s->flags |= c.flag;
        save_bytes.clear();
        ASSERT_EQ(Level_SysSave(writer), 0) << c.name; // unchanged: the words alone
        // Cleared between save and restore, so that a flag found afterwards could only have come
        // from the saved words.
        s->flags &= ~c.flag;
        save_at = 0;
        ASSERT_EQ(Level_SysRestore(reader), 0) << c.name << ts.AllLog();
        EXPECT_EQ(s->flags & c.flag, 0u) << c.name;
        // Marked as changed so that the next save writes the full record, which is where a slope's
        // data would be read if the flag were set.
        s->flags2 |= SECTOR_CHANGED;
        save_bytes.clear();
        EXPECT_EQ(Level_SysSave(writer), 0) << c.name;

        // Set behind the restore's back, the save fails rather than read through the slope.
        s->flags |= c.flag;
        save_bytes.clear();
        ts.ClearLog();
        EXPECT_EQ(Level_SysSave(writer), 1) << c.name;
        EXPECT_TRUE(Logged(LogChannel::Status, "Saving: Level System (Fail)\n")) << c.name;
        // Flag and change bit are taken back so that the second case starts from the same state as
        // the first.
        s->flags &= ~c.flag;
        s->flags2 &= ~SECTOR_CHANGED;
    }
}

// A saved sector whose corners, bounds or heights are not finite or lie beyond any world is
// refused where it is read.
TEST_F(LevelTest, ASavedSectorWithNumbersOutOfRangeIsRefused)
{
    ASSERT_NE(Load("demo.lvt"), 0u);
    Level* l = Lock(CurrentLevel());
    Sector* s = &l->sectors[1];
    Unlock(CurrentLevel());
    auto writer = [](const void* data, uint32_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        save_bytes.insert(save_bytes.end(), p, p + n);
        return 0;
    };
    auto reader = [](void* data, uint32_t n)
    {
        if (save_at + n > save_bytes.size()) return 1;
        memcpy(data, save_bytes.data() + save_at, n);
        save_at += n;
        return 0;
    };
    struct Case
    {
        const char* name;
        // Points into the loaded sector, so the loop can spoil and mend one number without knowing
        // which it is.
        float* field;
        float value;
    };
    const Case cases[] = {
        {"a corner NaN", &s->paVertices[0].x, std::nanf("")},
        {"a corner at 3e38", &s->paVertices[1].z, 3e38f},
        {"a bound infinite", &s->maxX, INFINITY},
        {"a floor at -3e38", &s->floorY, -3e38f},
    };
    for (const Case& c : cases)
    {
        // The number is spoiled for the save alone and put back before the restore. The save is
        // expected to write it as it is, so the refusal has to come from the reading side. It is
        // put back once more afterwards, as the refused restore may already have written into the
        // sector.
        const float kept = *c.field;
        *c.field = c.value;
        s->flags2 |= SECTOR_CHANGED;
        save_bytes.clear();
        ASSERT_EQ(Level_SysSave(writer), 0) << c.name;
        *c.field = kept;
        save_at = 0;
        EXPECT_EQ(Level_SysRestore(reader), 1) << c.name;
        *c.field = kept;
    }
}

// A restore that finds no level loaded has the shell load the saved one by its name (a plain
// name only) and then reads the sectors into it; a load that fails fails the block.
std::vector<std::string> load_asked;
// What the load function below answers, set by each case: 0 makes it load the demo, anything else
// makes it leave LoadedLevel alone and report the failure.
int load_result = 0;
TEST_F(LevelTest, ARestoreIntoNoLevelHasTheShellLoadTheSavedOne)
{
    ASSERT_NE(Load("demo.lvt"), 0u);
    Level* l = Lock(CurrentLevel());
    l->sectors[2].ambient = 7;
    l->sectors[2].flags2 |= SECTOR_CHANGED;
    Unlock(CurrentLevel());
    save_bytes.clear();
    ASSERT_EQ(Level_SysSave(
                  [](const void* data, uint32_t n)
                  {
                      const auto* p = static_cast<const uint8_t*>(data);
                      save_bytes.insert(save_bytes.end(), p, p + n);
                      return 0;
                  }),
              0);
    // An untouched copy of the block. Each case starts from it, because the loop writes another
    // name into save_bytes.
    const std::vector<uint8_t> saved = save_bytes;
    Level_SetLoadFunc(
        [](const char* file)
        {
            load_asked.push_back(file);
            if (load_result == 0)
            {
                // Loads the demo whatever name was asked for; the name itself is recorded and
                // checked by the loop. LoadedLevel must be set here, since the restore goes on to
                // read the sectors into it.
                LoadedLevel = reinterpret_cast<void*>(Res_Alloc(LEVEL_TYPE_LVTF, "demo.lvt"));
                Res_SetDiscard(CurrentLevel(), 1);
            }
            return load_result;
        });
    auto reader = [](void* data, uint32_t n)
    {
        if (save_at + n > save_bytes.size()) return 1;
        memcpy(data, save_bytes.data() + save_at, n);
        save_at += n;
        return 0;
    };
    struct Case
    {
        // Must be exactly 4 characters long, as it overwrites "DEMO" in place and the length byte
        // stays 4. The last two hold a path separator and must be refused before the load function
        // is called.
        const char* name; // the saved name (replacing "DEMO")
        int loadResult;
        int result;
        bool asked;
    };
    const Case cases[] = {
        {"DEMO", 0, 0, true},
        {"DEMO", 1, 1, true},
        {"..\\x", 0, 1, false},
        {"a/b.", 0, 1, false},
    };
    for (const Case& c : cases)
    {
        if (CurrentLevel()) Res_Free(CurrentLevel());
        LoadedLevel = nullptr;
        save_bytes = saved;
        // Guards the fixed offsets: with another name length the copy of 4 bytes at offset 13
        // would run into the data behind the name or leave part of the old one.
        ASSERT_EQ(save_bytes[12], 4u);
        memcpy(save_bytes.data() + 13, c.name, 4);
        save_at = 0;
        load_asked.clear();
        load_result = c.loadResult;
        ts.ClearLog();
        EXPECT_EQ(Level_SysRestore(reader), c.result) << c.name << ts.AllLog();
        EXPECT_EQ(load_asked.size(), c.asked ? 1u : 0u) << c.name;
        if (c.asked)
        {
            EXPECT_EQ(load_asked[0], std::string(c.name) + ".lvt");
        }
        else
        {
            EXPECT_TRUE(Logged(LogChannel::Error, "Level_SysRestore: level name <" +
                                                      std::string(c.name) + "> refused.\n"));
        }
        if (c.result == 0)
        {
            EXPECT_EQ(save_at, save_bytes.size());
            l = Lock(CurrentLevel());
            EXPECT_EQ(l->sectors[2].ambient, 7);
            Unlock(CurrentLevel());
        }
    }
    // Takes the load function away again, since it is set in the level module and would otherwise
    // answer for later tests.
    Level_SetLoadFunc(nullptr);
}
} // namespace
