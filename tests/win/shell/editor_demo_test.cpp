// The editor link on the demo level: the test plays the editor's side through the fixture
// editor library, which the game loads from its own directory when "-editor" was given.
#include <cmath>

#include "fixture_editor.h"
#include "host/host_library.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/db/planes.h"
#include "host/host_msgbox.h"
#include "shell_demo_fixture.h"

namespace
{
using shelldemo::ShellDemoTest;
namespace fs = std::filesystem;

// The test and the game share one fixture library: the game loads it when the code is typed, and
// the test holds a load of its own, through which it reads the library's record and calls the
// game's request function stored there.
class EditorDemoTest : public ShellDemoTest
{
  protected:
    void SetUp() override
    {
        ShellDemoTest::SetUp();
        // The history belongs to the host layer, not to this fixture, so boxes left by an earlier
        // test would otherwise be taken for this test's own.
        Host_BoxHistoryClear();
        CommandLineFlags[MAIN_OPT_EDITOR] = 1;
    }
    void TearDown() override
    {
        // The link is closed while the game still runs. A test that never installed the editor has
        // no record, and one that already sent the close is no longer loaded, so both skip this.
        if (ed && Editor_IsLoaded() && (DebugFlags & EDITOR_LINK_OPEN)) Ask(EDITOR_REQ_CLOSED);
        CommandLineFlags[MAIN_OPT_EDITOR] = 0;
        ShellDemoTest::TearDown();
        // Freed last, because `ed` points to a record obtained from the library and is still used
        // for the closing request.
        if (library) Host_FreeLibrary(library);
    }
    // The fixture editor in the program's directory, and its record.
    void InstallEditor()
    {
        // Call this once per test: without an overwrite option the copy throws when the file is
        // already there.
        fs::copy_file(fs::path(DUSTREL_EDITOR_FIXTURE_DIR) / "dueditor.dll", dir / "dueditor.dll");
        library = Host_LoadLibrary((dir / "dueditor.dll").c_str(), nullptr);
        ASSERT_NE(library, nullptr);
        auto control = reinterpret_cast<FixtureEditorControlFunc>(
            Host_GetLibraryEntry(library, "TestEditorControl"));
        ASSERT_NE(control, nullptr);
        ed = control();
    }
    void Open()
    {
        // A fatal assertion returns only from the function it stands in, so callers need this
        // wrapper to stop before they use a null `ed`.
        ASSERT_NO_FATAL_FAILURE(InstallEditor());
        // Typing the code makes the game load the library and connect to it; until then Ask has no
        // function to call.
        Type("dzeditor");
        ASSERT_TRUE(Editor_IsLoaded());
        ASSERT_NE(ed->request, nullptr);
    }
    // Sends a request as the editor would. The answer is a number or an address, depending on the
    // code, so some callers cast it back. Requests that take a plain number, such as a resource
    // type, call `ed->request` directly.
    uintptr_t Ask(uint32_t code, const void* argument = nullptr)
    {
        return ed->request(code, reinterpret_cast<uintptr_t>(argument));
    }
    // Looked up through the player on each call, so it gives the current sector after a reload,
    // whereas a saved pointer would not. The player must have an actor.
    static Sector* PlayerSector() { return Player()->actor->sector; }
    static Level* Lvl()
    {
        // Leaves the level locked; pair each call with Unlvl.
        return static_cast<Level*>(pServices->HandleLock(static_cast<MHANDLE>(LoadedLevel)));
    }
    static void Unlvl() { pServices->HandleUnlock(static_cast<MHANDLE>(LoadedLevel)); }

    HostLibrary* library = nullptr;
    // Null until InstallEditor succeeds.
    FixtureEditorControl* ed = nullptr;
};

TEST_F(EditorDemoTest, WithoutTheLibraryABoxSaysSoAndARefusingEditorIsLetGo)
{
    // Nothing has been copied into the program's directory yet, so this attempt finds no library
    // and leaves a box.
    Type("dzeditor");
    EXPECT_FALSE(Editor_IsLoaded());
    ASSERT_FALSE(Host_BoxHistory().empty());
    EXPECT_EQ(Host_BoxHistory().back().title, "DU.EXE");
    EXPECT_EQ(Host_BoxHistory().back().text, "DUEDITOR.DLL Not Found!");

    ASSERT_NO_FATAL_FAILURE(InstallEditor());
    ed->accept = 0;
    Type("dzeditor");
    // The count shows that the library was reached and asked before the game let it go, unlike the
    // attempt without a file.
    EXPECT_EQ(ed->wakeUps, 1);
    EXPECT_FALSE(Editor_IsLoaded());
    EXPECT_FALSE(DebugFlags & EDITOR_LINK_OPEN);
    ed->accept = 1;
    Type("dzeditor");
    EXPECT_TRUE(Editor_IsLoaded());
    EXPECT_TRUE(DebugFlags & EDITOR_LINK_OPEN);
    // Opened again while loaded: the editor comes to the front.
    Type("dzeditor");
    // One refusal and one acceptance make 2; the third typing adds no wake-up and shows up only in
    // `toTops`.
    EXPECT_EQ(ed->wakeUps, 2);
    EXPECT_EQ(ed->toTops, 1);
}

TEST_F(EditorDemoTest, TheEditorFollowsTheCameraAndReadsTheLevel)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Pass();
    Sector* s = PlayerSector();
    ASSERT_GT(ed->updates, 0);
    EXPECT_EQ(ed->last.sectorId, s->levelId);
    EXPECT_EQ(ed->last.sectorIndex, uint16_t(s->index));
    EXPECT_EQ(ed->last.wallCount, uint32_t(s->numWalls));
    EXPECT_EQ(ed->walls[0].wallId, s->paWalls[0].levelId);
    EXPECT_EQ(ed->walls[0].x1, s->paWalls[0].pV1->x);
    EXPECT_GE(ed->last.objectCount, 1u); // the player stands there
    // The camera moved: the next frame reports where it is now.
    Actor* a = Player()->actor;
    Actor_SetPosition(a, a->x + 1.0f, a->y, a->z + 0.5f, a->sector);
    // The tolerance of 0.01 is far below the moves of 1.0 and 0.5, so a position from before the
    // move would fail.
    for (int i = 0; i < 3; ++i) Pass();
    EXPECT_NEAR(ed->last.x, a->x, 0.01f);
    EXPECT_NEAR(ed->last.z, a->z, 0.01f);

    EXPECT_EQ(Ask(EDITOR_REQ_VIEW_SECTOR), s->levelId);
    EditorSectorRecord r{};
    // With `byIndex` 0, an id of all ones selects the sector in view; the reply puts its real id
    // in this field.
    r.sectorId = 0xFFFFFFFFu;
    ASSERT_EQ(Ask(EDITOR_REQ_GET_SECTOR, &r), 0u);
    EXPECT_EQ(r.size, 296u);
    EXPECT_EQ(r.sectorId, s->levelId);
    EXPECT_EQ(r.floor.height, s->floorY);
    EXPECT_EQ(r.one, 1);
    r = EditorSectorRecord{};
    // Now `sectorId` is read as an index, and the reply replaces it with the level's id.
    r.byIndex = 1;
    r.sectorId = uint32_t(s->index);
    ASSERT_EQ(Ask(EDITOR_REQ_GET_SECTOR, &r), 0u);
    EXPECT_EQ(r.sectorId, s->levelId);
    r = EditorSectorRecord{};
    r.sectorId = 0x7777;
    // 1 is the failure answer, for an unknown id as for a null record.
    EXPECT_EQ(Ask(EDITOR_REQ_GET_SECTOR, &r), 1u);
    EXPECT_EQ(Ask(EDITOR_REQ_GET_SECTOR, nullptr), 1u);

    EditorWallRecord w{};
    // The leading 1 selects by index, so this is wall 0 of the player's sector; the reply turns
    // `q.sector` into an id. With a leading 0, as further down, both numbers are ids.
    EditorWallQuery q{1, uint32_t(s->index), 0, &w};
    ASSERT_EQ(Ask(EDITOR_REQ_GET_WALL, &q), 0u);
    EXPECT_EQ(q.sector, s->levelId);
    EXPECT_EQ(w.size, 112u);
    EXPECT_EQ(w.wallId, s->paWalls[0].levelId);
    EXPECT_EQ(w.flags, s->paWalls[0].flags);
    q = EditorWallQuery{0, s->levelId, 0x7777, &w};
    EXPECT_EQ(Ask(EDITOR_REQ_GET_WALL, &q), 1u);
    q = EditorWallQuery{1, 0xFFFF, 0, &w};
    EXPECT_EQ(Ask(EDITOR_REQ_GET_WALL, &q), 1u);

    uint8_t palette[1024] = {}, row[256] = {};
    EditorPaletteRequest pr{EDITOR_PALETTE, 0, nullptr, palette};
    EXPECT_EQ(Ask(EDITOR_REQ_PALETTE, &pr), 0u);
    EXPECT_EQ(palette[3], 0);
    pr = EditorPaletteRequest{EDITOR_COLOUR_MAP_ROW, 31, row, nullptr};
    // The answer is 32 for row 31 and for row 32 alike, so it does not tell whether the row was
    // written.
    EXPECT_EQ(Ask(EDITOR_REQ_PALETTE, &pr), 32u);
    pr = EditorPaletteRequest{EDITOR_COLOUR_MAP_ROW, 32, row, nullptr}; // too large: nothing
    EXPECT_EQ(Ask(EDITOR_REQ_PALETTE, &pr), 32u);
    // With no buffer to fill, the request still answers its number.
    pr = EditorPaletteRequest{EDITOR_SHADE_ROW, 3, nullptr, nullptr};
    EXPECT_EQ(Ask(EDITOR_REQ_PALETTE, &pr), 16u);
    pr = EditorPaletteRequest{7, 0, row, palette};
    EXPECT_EQ(Ask(EDITOR_REQ_PALETTE, &pr), 0u);

    EXPECT_STREQ(reinterpret_cast<const char*>(Ask(EDITOR_REQ_LEVEL_NAME)), LevelName);
    const char* stats =
        reinterpret_cast<const char*>(ed->request(EDITOR_REQ_RESOURCE_STATS, FourCC_Code("LVTF")));
    // Checks only the start of the text, since the byte count after the bracket depends on the
    // level's data.
    EXPECT_EQ(std::string(stats).rfind("Locked: 0 (0 Bytes)  Total: 1 (", 0), 0u) << stats;
    stats =
        reinterpret_cast<const char*>(ed->request(EDITOR_REQ_RESOURCE_STATS, FourCC_Code("NONE")));
    EXPECT_STREQ(stats, "None Found!");

    EditorObjectQuery o{a->number, 0, 0, 0, 0, 0};
    ASSERT_EQ(Ask(EDITOR_REQ_GET_OBJECT, &o), 0u);
    EXPECT_EQ(o.x, a->x);
    EXPECT_EQ(o.kind, a->repKind);
    o.actorNumber = 0xFFFFFF;
    EXPECT_EQ(Ask(EDITOR_REQ_GET_OBJECT, &o), 1u);

    // The texture list: one entry per texture, ended by a zero entry; only a list handed out
    // is freed.
    auto* list = reinterpret_cast<EditorTextureEntry*>(Ask(EDITOR_REQ_TEXTURE_LIST));
    ASSERT_NE(list, nullptr);
    const int32_t count = Lvl()->textureCount;
    Unlvl();
    // An entry ends the list only when its name, width and height are all zero.
    int n = 0;
    while (list[n].name || list[n].width || list[n].height) ++n;
    EXPECT_EQ(n, count);
    EditorTextureEntry foreign[1] = {};
    // Both calls answer 0, so the result does not show whether anything was freed. This array is
    // on the stack and must not reach the allocator.
    EXPECT_EQ(Ask(EDITOR_REQ_FREE_TEXTURE_LIST, foreign), 0u);
    EXPECT_EQ(Ask(EDITOR_REQ_FREE_TEXTURE_LIST, list), 0u);
    EXPECT_EQ(Ask(9999), 0u);
}

TEST_F(EditorDemoTest, TheEditorChangesAWallAndASectorAtTheNextFrame)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Pass();
    Sector* s = PlayerSector();
    Wall* wall = &s->paWalls[0];
    Texture* mid = wall->pMid;
    EditorWallRecord w{};
    EditorWallQuery q{1, uint32_t(s->index), 0, &w};
    // Start from the wall's present values, so that the fields not edited below are sent back
    // unchanged.
    ASSERT_EQ(Ask(EDITOR_REQ_GET_WALL, &q), 0u);
    w.textures[1].texture = -1; // left as it is
    w.textures[1].offsetX = 5.0f;
    w.textures[0].offsetY = NAN; // no number: left as it is
    w.flags2 |= 0x1;
    EditorWallQuery change{0, s->levelId, wall->levelId, &w};
    const float topY = wall->offsetY[0];
    const float midX = wall->offsetX[1];
    EXPECT_EQ(Ask(EDITOR_REQ_SET_WALL, &change), 0u);
    // A change for a wall that is not there is dropped and the ring moves on.
    EditorWallQuery gone{0, s->levelId, 0x7777, &w};
    // Also answers 0: the answer does not say whether the wall exists.
    EXPECT_EQ(Ask(EDITOR_REQ_SET_WALL, &gone), 0u);
    EXPECT_EQ(wall->offsetX[1], midX); // not before the next frame
    Pass();
    EXPECT_EQ(wall->offsetX[1], 5.0f);
    EXPECT_EQ(wall->offsetY[0], topY);
    EXPECT_EQ(wall->pMid, mid);
    EXPECT_EQ(wall->flags2, w.flags2);

    // The sector: a higher floor and a new light, applied at the next frame.
    EditorSectorRecord r{};
    r.sectorId = s->levelId;
    ASSERT_EQ(Ask(EDITOR_REQ_GET_SECTOR, &r), 0u);
    // Saved by value, because `s` points at the live sector that the next frame changes.
    const float floor = s->floorY;
    r.floor.height = floor + 0.5f;
    r.ambient = 7;
    r.floor.texture = 100000; // outside the table: the texture stays
    // Not a number, so the ceiling keeps its height, as the wall offset did.
    r.ceiling.height = NAN;
    const float ceiling = s->ceilingY;
    Texture* floorTexture = s->pFloorTexture;
    EXPECT_EQ(Ask(EDITOR_REQ_SET_SECTOR, &r), 0u);
    EXPECT_EQ(s->floorY, floor);
    Pass();
    EXPECT_EQ(s->floorY, floor + 0.5f);
    EXPECT_EQ(s->ambient, 7);
    EXPECT_EQ(s->ceilingY, ceiling);
    EXPECT_EQ(s->pFloorTexture, floorTexture);
    EXPECT_TRUE(s->flags2 & SECTOR_CHANGED);

    // An unknown sector is reported in a box.
    r.sectorId = 0x7777;
    // The box appears when the frame applies the change, and it prints the id in hex: 0x7777 reads
    // 7777, not 30583.
    Ask(EDITOR_REQ_SET_SECTOR, &r);
    Pass();
    ASSERT_FALSE(Host_BoxHistory().empty());
    EXPECT_EQ(Host_BoxHistory().back().text, "Sector 7777 Not Found!");

    // A sloped floor whose hinge wall is missing: the box, and the floor stays flat.
    r.sectorId = s->levelId;
    r.flags |= SECTOR_SLOPED_FLOOR;
    r.floorSlope = EditorSlopeRef{s->levelId, 0x7777, 100};
    Ask(EDITOR_REQ_SET_SECTOR, &r);
    Pass();
    EXPECT_EQ(Host_BoxHistory().back().text, "Invalid Floor Hinge Wall!");
    EXPECT_EQ(s->pFloorSlope, nullptr);
    // The flag was sent along with the bad hinge but must not stay set, or the sector would claim
    // a slope it does not have.
    EXPECT_FALSE(s->flags & SECTOR_SLOPED_FLOOR);
    // With its hinge it is built.
    r.floorSlope = EditorSlopeRef{s->levelId, s->paWalls[0].levelId, 100};
    // The slope flag is still set in `r` from the failed attempt; only the hinge differs.
    Ask(EDITOR_REQ_SET_SECTOR, &r);
    Pass();
    ASSERT_NE(s->pFloorSlope, nullptr);
    EXPECT_EQ(s->pFloorSlope->hingeWall, &s->paWalls[0]);
}

TEST_F(EditorDemoTest, FourHundredChangesInOneFrameComeRoundToTheTailAndApplyNothing)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Pass();
    Sector* s = PlayerSector();
    Wall* wall = &s->paWalls[0];
    EditorWallRecord w{};
    EditorWallQuery q{1, uint32_t(s->index), 0, &w};
    ASSERT_EQ(Ask(EDITOR_REQ_GET_WALL, &q), 0u);
    const float before = wall->offsetX[1];
    w.textures[1].offsetX = before + 3.0f;
    EditorWallQuery change{0, s->levelId, wall->levelId, &w};
    // Each request moves the head one slot. After EDITOR_RING of them it is back at the tail,
    // which looks the same as an empty ring, so the frame applies nothing.
    for (uint32_t i = 0; i < EDITOR_RING; ++i) Ask(EDITOR_REQ_SET_WALL, &change);
    Pass();
    EXPECT_EQ(wall->offsetX[1], before);
    // One more moves the head on: the slot it overwrote is applied.
    Ask(EDITOR_REQ_SET_WALL, &change);
    // The head is now one slot past the tail, so just that one slot is applied, which is enough to
    // move the offset by 3.
    Pass();
    EXPECT_EQ(wall->offsetX[1], before + 3.0f);
}

TEST_F(EditorDemoTest, CtrlHandsTheKeysToTheEditorUntilItIsLetGo)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Kbd_ProcessScanCode(0x1D, now); // Ctrl down
    // Let a frame see Ctrl held before the other keys arrive.
    Pass();
    Kbd_ProcessScanCode(0x1E, now); // A
    Kbd_ProcessScanCode(0x1E | 0x80, now + 1);
    Kbd_ProcessScanCode(0x3B, now + 2); // F1: no character
    Kbd_ProcessScanCode(0x3B | 0x80, now + 3);
    Pass();
    // Four scan codes make two keys: those with 0x80 set are releases and are not passed on.
    ASSERT_EQ(ed->keyCount, 2);
    EXPECT_EQ(ed->keys[0], uint32_t('a'));
    // A key without a character comes as its scan code in the second byte: 0x3B becomes 0x3B00.
    EXPECT_EQ(ed->keys[1], 0x3Bu * 256u);
    Kbd_ProcessScanCode(0x2A, now); // Shift
    Kbd_ProcessScanCode(0x1E, now + 1);
    Kbd_ProcessScanCode(0x1E | 0x80, now + 2);
    Pass();
    // Only one more: Shift is not reported as a key itself, but sets the top bit of the A pressed
    // with it.
    ASSERT_EQ(ed->keyCount, 3);
    EXPECT_TRUE(ed->keys[2] & 0x80000000u);
    Kbd_ProcessScanCode(0x2A | 0x80, now);
    Kbd_ProcessScanCode(0x1D | 0x80, now + 1); // Ctrl up: the keys go back to the game
    Pass();
    Kbd_ProcessScanCode(0x1E, now);
    Kbd_ProcessScanCode(0x1E | 0x80, now + 1);
    Pass();
    EXPECT_EQ(ed->keyCount, 3);
}

TEST_F(EditorDemoTest, AReloadedLevelIsFollowedAndTheEditorsCloseEndsTheLink)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Pass();
    // The level reloaded under the editor: the link stays and reports the new level.
    ASSERT_EQ(Main_RestartLevel(), 0);
    GameState = 1;
    // The player and its actor may take some frames to return; the limit keeps a failed reload
    // from hanging the test.
    for (int i = 0; i < 20 && !(Player() && Player()->actor); ++i) Pass();
    ASSERT_NE(Player(), nullptr);
    const int updates = ed->updates;
    Pass();
    EXPECT_GT(ed->updates, updates);
    // The sector is fetched again, as pointers into the level before the reload no longer hold.
    EXPECT_EQ(ed->last.sectorId, PlayerSector()->levelId);
    EXPECT_TRUE(DebugFlags & EDITOR_LINK_OPEN);

    EXPECT_EQ(Ask(EDITOR_REQ_CLOSED), 0u);
    EXPECT_FALSE(DebugFlags & EDITOR_LINK_OPEN);
    EXPECT_FALSE(Editor_IsLoaded());
    // The game has let the library go, but the test's own load keeps the record readable, so a
    // late update would still be seen.
    const int closed = ed->updates;
    Pass();
    EXPECT_EQ(ed->updates, closed);
}
} // namespace
