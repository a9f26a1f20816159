// Animated textures: the script loader (and its refusals), instances on sector surfaces and
// wall slots stepping on the fake clock, events, resynchronisation, sounds, saving.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "../db/world_fixture.h"
#include "demo_fixture.h"
#include "tools/mkdemo/demo_formats.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "test_save_stream.h"
#include "win/src/content/atx.h"
#include "db/src/levelline.h"
#include "win/src/content/texture.h"
#include "win/src/content/trigger.h"

namespace
{
namespace fs = std::filesystem;
using demofmt::Bytes;

// One call to the playAtPosition link, kept so that a test can check where and how a sound was
// started. The DigiSound itself is not recorded.
struct Played
{
    Sector* sector;
    float point[3];
    uint8_t priority, volume;
    uint32_t flags;
};
// At namespace scope because the lambda that fills it captures nothing and so cannot reach the
// fixture. SetUp empties it for each test.
std::vector<Played> played;

// Runs the Atx module over a one-room world and a temporary folder of pictures and scripts. A test
// writes a script, attaches it to a wall or sector, moves the fake clock with AdvanceTime, and
// looks at the surfaces after Atx_UpdateAll or Event.
class AtxTest : public WorldFixture
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(2048, 4096);
        WorldFixture::SetUp();
        // With 1000 ticks to the second, a tick is one millisecond, so the numbers given to
        // AdvanceTime compare directly with lastTick.
        ts->tickRate = 1000.0f;
        ModuleDesc desc{};
        ASSERT_NO_FATAL_FAILURE(demotest::StartResources(ts));
        demotest::StartTextures(ts);
        ASSERT_EQ(Atx_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Atx_SysStartup(), 0);
        Atx_RegisterType();
        played.clear();
        TriggerLinks sounds{};
        // Stands in for the sound system. The point is copied out of the pointer because the
        // record outlives the call.
        sounds.playAtPosition = [](DigiSound*, Sector* s, const float* p, uint8_t pr, uint8_t v,
                                   uint32_t f) -> uintptr_t
        {
            played.push_back({s, {p[0], p[1], p[2]}, pr, v, f});
            return 1;
        };
        Trigger_SetLinks(&sounds);
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::path(::testing::TempDir()) / ("atx_" + std::to_string(getpid()));
        fs::create_directories(dir);
        Put("a.pcx", Picture(40));
        Put("b.pcx", Picture(50));
        // The system default that a script falls back on when its own TEXTURE cannot be loaded;
        // LoaderRefusalsAndFallbacks looks for it.
        Put("DEFAULT.PCX", Picture(60));
        // A room 20 wide and 10 deep with its floor at 4. Wall i starts at corner i, so
        // walls[0][2] starts at (20, 10), and the centre is (10, 5). The sound test relies on
        // these numbers.
        Build({WorldRoom{{{0, 0}, {0, 10}, {20, 10}, {20, 0}}, 4.0f, 20.0f}});
        ts.ClearLog();
    }
    void TearDown() override
    {
        // Atx stops before the world is torn down, because its instances hang on that world's
        // walls and sectors.
        Atx_SysShutdown();
        WorldFixture::TearDown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // An 8 x 8 picture of one colour. The tests tell textures apart by resource handle, not by
    // pixels.
    static Bytes Picture(int colour)
    {
        demofmt::Picture p;
        p.width = p.height = 8;
        p.pixels.assign(64, uint8_t(colour));
        return demofmt::Pcx(p);
    }
    // Writes a file and makes the resource manager see it. The temporary stream closes at the end
    // of its statement, so the file is complete before the folder is opened again; the reopening
    // is needed because a search folder lists its files only when it opens. A failed assertion
    // leaves only this helper, and the caller carries on.
    void Put(const std::string& name, const Bytes& bytes)
    {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const std::string folder = dir.string() + "/";
        res_FileClose(folder.c_str());
        ASSERT_NE(res_FileOpen(folder.c_str()), nullptr);
    }
    // Gives 0 when the loader refuses the text. A test that loads several scripts passes a
    // different name for each, since the same name would overwrite the earlier file.
    ResHandle Script(const std::string& text, const char* name = "test.atx")
    {
        Put(name, Bytes(text.begin(), text.end()));
        return Res_Alloc(ATX_TYPE, name);
    }
    ResHandle Tex(const char* name) { return Res_GetHandle(TEXTURE_TYPE_TXTM, name); }
    // A surface's Texture pointer holds the texture's resource handle, so the cast makes it
    // comparable with what Tex returns.
    ResHandle Slot(Texture* t) { return reinterpret_cast<ResHandle>(t); }
    // Delivers an event to the logic attached to a wall or sector. The argument travels in the
    // first of the three words; event 2010 reads it as the number of the instruction to go to.
    void Event(void* owner, uint32_t type, uint32_t argument = 0)
    {
        uint32_t words[3] = {argument, 0, 0};
        DB_DeliverEvent(owner, type, words, ATX_EVENT_MASK, 0xFFFFFFFFu);
    }
    fs::path dir;
};

TEST_F(AtxTest, LoopingScriptShowsOneTextureEveryQuarterSecond)
{
    // Instructions count from 0, so GOTO 1 returns to TEXTURE a.pcx and RATE runs once. Rate 4
    // makes a step 1000 / 4 = 250 ticks, the amount the loop below advances.
    ResHandle h = Script("ATX 1.0\nINST 4\nRATE 4\nTEXTURE a.pcx\nTEXTURE b.pcx\nGOTO 1\n");
    ASSERT_NE(h, 0u);
    auto* sc = static_cast<AtxScript*>(ts->HandleLock(reinterpret_cast<MHANDLE>(h)));
    EXPECT_EQ(sc->count, 4);
    // The default is the script's first TEXTURE, although instruction 0 is RATE.
    EXPECT_EQ(sc->defaultTexture, Tex("a.pcx"));
    EXPECT_EQ(sc->instructions[0].opcode, ATX_RATE);
    EXPECT_EQ(sc->instructions[3].opcode, ATX_GOTO);
    ts->HandleUnlock(reinterpret_cast<MHANDLE>(h));
    Wall& wall = walls[0][1];
    // The third argument picks the surface: on a wall 1 is pMid, 2 is pBot and 3 is pOverlay; on a
    // sector 1 is the ceiling. The last is the starting rate.
    AtxInstance* inst = Atx_AddWallAtx(h, &wall, 1, 4);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(Slot(wall.pMid), Tex("a.pcx"));
    // The default texture is on show already, but no TEXTURE instruction has run yet.
    EXPECT_EQ(inst->currentElement, ATX_NO_ELEMENT);
    ASSERT_NE(inst->logic, nullptr);
    EXPECT_EQ(inst->logic->type, DB_LOGIC_ATX);
    EXPECT_EQ(inst->logic->eventMask, ATX_EVENT_MASK);
    std::vector<ResHandle> shown;
    for (int i = 0; i < 5; ++i)
    {
        ts.AdvanceTime(250);
        Atx_UpdateAll();
        shown.push_back(Slot(wall.pMid));
    }
    const ResHandle a = Tex("a.pcx"), b = Tex("b.pcx");
    // RATE and GOTO use up no step: b.pcx shows on the second update and a.pcx is back on the
    // third. Had either taken a step of its own, a texture would have stayed for two updates.
    EXPECT_EQ(shown, (std::vector<ResHandle>{a, b, a, b, a}));
    EXPECT_NE(wall.flags2 & WALL_FLAG2_CHANGED, 0u);
}

TEST_F(AtxTest, StoppedScriptsMoveOnWithEvents)
{
    ResHandle h = Script("ATX 1.0\nINST 4\nTEXTURE a.pcx\nSTOP\nTEXTURE b.pcx\nSTOP\n");
    Sector& s = sectors[0];
    AtxInstance* inst = Atx_AddSectorAtx(h, &s, 1, 12);
    ASSERT_NE(inst, nullptr);
    const ResHandle a = Tex("a.pcx"), b = Tex("b.pcx");
    EXPECT_EQ(Slot(s.pCeilingTexture), a);
    Event(&s, 2007); // still running: ignored
    EXPECT_EQ(inst->pc, 0u);
    // A second at rate 12 is time for twelve steps, but the program halts at instruction 1. The pc
    // stays on the STOP itself, and that is where the next event starts from.
    ts.AdvanceTime(1000);
    Atx_UpdateAll();
    EXPECT_NE(inst->flags & ATX_STOPPED, 0);
    EXPECT_EQ(inst->pc, 1u);
    EXPECT_EQ(Slot(s.pCeilingTexture), a);
    // Moving on runs the TEXTURE at once, so the new picture shows without another update.
    Event(&s, 2007);
    EXPECT_EQ(Slot(s.pCeilingTexture), b);
    EXPECT_EQ(inst->currentElement, 2u);
    // An event counts only while the program is stopped. This update carries it from the TEXTURE
    // to the following STOP, and the same pair of lines comes before the later events for that
    // reason.
    ts.AdvanceTime(1000);
    Atx_UpdateAll();
    EXPECT_EQ(inst->pc, 3u);
    Event(&s, 2007); // wraps to the first instruction
    EXPECT_EQ(Slot(s.pCeilingTexture), a);
    ts.AdvanceTime(1000);
    Atx_UpdateAll();
    Event(&s, 2010, 2); // go to instruction 2
    EXPECT_EQ(Slot(s.pCeilingTexture), b);
    ts.AdvanceTime(1000);
    Atx_UpdateAll();
    Event(&s, 2008); // back one: onto TEXTURE b again... from STOP 3 to 2
    EXPECT_EQ(inst->currentElement, 2u);
    ts.AdvanceTime(1000);
    Atx_UpdateAll();
    Event(&s, 2010, 77); // outside the program: nothing happens
    EXPECT_NE(inst->flags & ATX_STOPPED, 0);
    // A type that is none of the handled events leaves the program stopped too.
    Event(&s, 9999);
    EXPECT_NE(inst->flags & ATX_STOPPED, 0);
}

TEST_F(AtxTest, PartialStepsCarryOver)
{
    ResHandle h = Script("ATX 1.0\nINST 3\nTEXTURE a.pcx\nTEXTURE b.pcx\nGOTO 0\n");
    // At rate 12 a step is 1000 / 12, about 83 ticks.
    AtxInstance* inst = Atx_AddWallAtx(h, &walls[0][0], 0, 12);
    const uint32_t start = inst->lastTick;
    ts.AdvanceTime(40);
    Atx_UpdateAll();
    // 40 ticks are short of a step, so lastTick stays put and they still count towards the next
    // update.
    EXPECT_EQ(inst->lastTick, start);
    EXPECT_EQ(inst->currentElement, ATX_NO_ELEMENT);
    ts.AdvanceTime(50);
    Atx_UpdateAll();
    EXPECT_EQ(inst->currentElement, 0u);
    // 40 + 50 = 90 ticks pay for one step, and lastTick then moves up to the present, 90, not to
    // the step's end at 83.
    EXPECT_EQ(inst->lastTick, start + 90);
}

TEST_F(AtxTest, JumpOnlyProgramsEndTheirUpdate)
{
    // The two jumps lead to each other and never reach a TEXTURE, so no step is ever used up and
    // elapsed time alone could not end the update.
    ResHandle h = Script("ATX 1.0\nINST 3\nGOTO 1\nGOTO 0\nTEXTURE a.pcx\n");
    AtxInstance* inst = Atx_AddWallAtx(h, &walls[0][0], 0, 1000);
    ts.AdvanceTime(5000);
    Atx_UpdateAll(); // returns: the jumps are bounded
    EXPECT_NE(inst, nullptr);
}

// Rates from a script, from the caller and from a save are bounded before an update uses them,
// and one update takes a bounded number of steps however long the clock ran: each update here
// returns after at most one second's worth of steps at the highest rate.
TEST_F(AtxTest, RatesAndStepsOfAnUpdateAreBounded)
{
    struct Case
    {
        const char* name;
        const char* text;
        uint32_t rate; // the caller's
        uint32_t ms;   // the clock's run before the update
        size_t most;   // sounds played at most (one per step)
        size_t least;
    };
    // The loops go back to the sound, so every pass plays one.
    const char* loop = "TEXTURE b.pcx\nSTART_SOUND 1 click\nTEXTURE a.pcx\nGOTO 1\n";
    // In the first case a step at rate 4 takes 250 of the 1000 ticks, leaving about 750 for steps
    // of one tick, hence 700 at least. In the second, 1000 steps less the opening TEXTURE give 999
    // sounds. In the third, 86400000 steps would be due; 20000 passes of three instructions are
    // 60000, which fits below 65536.
    const Case cases[] = {
        {"a script's RATE 2000000000",
         "TEXTURE b.pcx\nRATE 2000000000\nSTART_SOUND 1 click\nTEXTURE a.pcx\nGOTO 1\n", 4, 1000,
         1000, 700},
        {"a caller's rate 2000000000", loop, 2000000000u, 1000, 1000, 998},
        // The update's instructions are bounded too: three to a pass here.
        {"a clock that ran a day", loop, 1000, 86400000u, 65536, 20000},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        const std::string name = "rate" + std::to_string(n++) + ".atx";
        ResHandle h = Script(std::string("ATX 1.0\nINST 4\n") + c.text, name.c_str());
        ASSERT_NE(h, 0u) << c.name;
        AtxInstance* inst = Atx_AddWallAtx(h, &walls[0][1], 1, c.rate);
        ASSERT_NE(inst, nullptr) << c.name;
        // The caller's rate is already limited when the instance is made, before an update has
        // run.
        EXPECT_LE(inst->rate, 1000u) << c.name;
        played.clear();
        ts.AdvanceTime(c.ms);
        Atx_UpdateAll();
        EXPECT_LE(played.size(), c.most) << c.name;
        EXPECT_GE(played.size(), c.least) << c.name;
        // Without this the instance would keep running and add its sounds to the next case's
        // count.
        Atx_FreeAtx(inst);
    }
}

TEST_F(AtxTest, SoundsPlayAtTheSectorCentreOrTheWallsFirstCorner)
{
    ResHandle h = Script("ATX 1.0\nINST 3\nSTART_SOUND 20 click\nTEXTURE a.pcx\nSTOP\n");
    Atx_AddSectorAtx(h, &sectors[0], 0, 12);
    Atx_AddWallAtx(h, &walls[0][2], 3, 12);
    ts.AdvanceTime(100);
    Atx_UpdateAll();
    // 100 ticks at rate 12 are one step. START_SOUND passes without using it and TEXTURE ends it,
    // so each of the two instances plays once.
    ASSERT_EQ(played.size(), 2u);
    // Newest first: the wall instance, at its first corner (20, 10) at floor height.
    EXPECT_EQ(played[0].point[0], 20.0f);
    EXPECT_EQ(played[0].point[1], 4.0f);
    EXPECT_EQ(played[0].point[2], 10.0f);
    EXPECT_EQ(played[1].sector, &sectors[0]);
    // The centre is halfway along each side: 20 / 2 = 10 and 10 / 2 = 5.
    EXPECT_EQ(played[1].point[0], 10.0f);
    EXPECT_EQ(played[1].point[2], 5.0f);
    EXPECT_EQ(played[1].priority, 64);
    EXPECT_EQ(played[1].volume, 127);
    EXPECT_EQ(played[1].flags, 4u);
    EXPECT_EQ(Slot(walls[0][2].pOverlay), Tex("a.pcx"));
}

TEST_F(AtxTest, ResynchronisationTrustsNoCountBeyondTheMessage)
{
    ResHandle h = Script("ATX 1.0\nINST 4\nTEXTURE a.pcx\nSTOP\nTEXTURE b.pcx\nSTOP\n");
    AtxInstance* second = Atx_AddWallAtx(h, &walls[0][0], 1, 12);
    AtxInstance* first = Atx_AddWallAtx(h, &walls[0][1], 1, 12); // newest: list position 0
    // Builds a message: the list position to start at, the number of values, then one instruction
    // number for each instance from there on, all 16-bit with the low byte first.
    auto message = [](uint16_t start, uint16_t count, std::vector<uint16_t> values)
    {
        Bytes m(4);
        Bytes_PutU16(&m[0], start);
        Bytes_PutU16(&m[2], count);
        for (uint16_t v : values)
        {
            m.push_back(uint8_t(v & 0xFF));
            m.push_back(uint8_t(v >> 8));
        }
        return m;
    };
    // 1000 lies outside the four instructions, so the newest instance is left alone, while the
    // value 2 still reaches the one after it.
    Bytes m = message(0, 2, {1000, 2});
    EXPECT_EQ(Atx_SetFramesFromMessage(m.data(), uint32_t(m.size())), 0);
    EXPECT_EQ(first->currentElement, ATX_NO_ELEMENT);
    EXPECT_EQ(second->currentElement, 2u);
    EXPECT_EQ(Slot(walls[0][0].pMid), Tex("b.pcx"));
    m = message(1, 500, {0}); // claims 500 values, holds one
    EXPECT_EQ(Atx_SetFramesFromMessage(m.data(), uint32_t(m.size())), 0);
    EXPECT_EQ(second->currentElement, 0u);
    m = message(7, 1, {0}); // past the list's end
    EXPECT_EQ(Atx_SetFramesFromMessage(m.data(), uint32_t(m.size())), 0);
    m = message(0, 1, {9}); // past the program
    EXPECT_EQ(Atx_SetFramesFromMessage(m.data(), uint32_t(m.size())), 0);
    EXPECT_EQ(first->currentElement, ATX_NO_ELEMENT);
    // Three bytes cannot hold the four-byte header. Unusable messages also return 0, so the state
    // of the instances has to be checked as well.
    EXPECT_EQ(Atx_SetFramesFromMessage(m.data(), 3), 0);
}

TEST_F(AtxTest, FreeingTheOwnerFreesItsInstances)
{
    ResHandle h = Script("ATX 1.0\nINST 2\nTEXTURE a.pcx\nSTOP\n");
    Atx_AddSectorAtx(h, &sectors[0], 0, 12);
    Atx_AddSectorAtx(h, &sectors[0], 1, 12);
    // Added last, so it heads the list with the sector's two instances behind it. Its next becomes
    // null only when both of those are gone.
    AtxInstance* keep = Atx_AddWallAtx(h, &walls[0][0], 1, 12);
    Atx_FreeSectorAtx(&sectors[0]);
    EXPECT_EQ(sectors[0].pLogic, nullptr);
    EXPECT_EQ(keep->next, nullptr); // only the wall's instance is left
    Atx_FreeWallAtx(&walls[0][0]);
    EXPECT_EQ(walls[0][0].pLogic, nullptr);
    AtxInstance* one = Atx_AddWallAtx(h, &walls[0][1], 1, 12);
    // Freeing a single instance directly takes its logic off the wall as well, just as freeing by
    // owner does.
    Atx_FreeAtx(one);
    EXPECT_EQ(walls[0][1].pLogic, nullptr);
}

TEST_F(AtxTest, SaveAndRestorePutTheTextureBack)
{
    ResHandle h = Script("ATX 1.0\nINST 4\nTEXTURE a.pcx\nSTOP\nTEXTURE b.pcx\nSTOP\n", "sw.atx");
    AtxInstance* inst = Atx_AddWallAtx(h, &walls[0][1], 2, 12);
    // 500 ticks at rate 12 are six steps, enough to reach the STOP at 1. The event then shows
    // b.pcx, so what is saved differs from a freshly attached script, which would show a.pcx.
    ts.AdvanceTime(500);
    Atx_UpdateAll();
    Event(&walls[0][1], 2007);
    TestSaveStream::Clear();
    // A reference to the shared buffer: it sees what the save writes, and changing a byte through
    // it changes what is read back.
    Bytes& stream = TestSaveStream::Bytes();
    ASSERT_EQ(Atx_SaveAtx(TestSaveStream::WriteBuffer, inst), 0);
    // The 6 is the length of the name sw.atx, so renaming the script changes the expected size.
    EXPECT_EQ(stream.size(), 2u + 4u + 1u + 6u + 16u);
    Atx_FreeWallAtx(&walls[0][1]);
    // Cleared so that the b.pcx found below can only have come from the restore. The instance goes
    // onto a different wall from the one it was saved on, because the owner is the one passed in.
    walls[0][2].pBot = nullptr;
    TestSaveStream::Rewind();
    auto read = TestSaveStream::Read;
    ASSERT_EQ(Atx_RestoreAtx(read, &walls[0][2]), 0);
    EXPECT_EQ(Slot(walls[0][2].pBot), Tex("b.pcx"));
    ASSERT_NE(walls[0][2].pLogic, nullptr);
    auto* back = static_cast<AtxInstance*>(walls[0][2].pLogic->parameter);
    // One past the TEXTURE on show, which is the second STOP.
    EXPECT_EQ(back->pc, 3u);
    EXPECT_EQ(back->currentElement, 2u);
    EXPECT_EQ(back->slot, 2u);
    // A kind that is neither sector nor wall is refused.
    stream[0] = 7;
    TestSaveStream::Rewind();
    EXPECT_EQ(Atx_RestoreAtx(read, &walls[0][3]), 1);
    EXPECT_NE(ts.Log(LogChannel::Error).find("Atx_RestoreAtx: Illegal atx type flags.\n"),
              std::string::npos);
}

TEST_F(AtxTest, LoaderRefusalsAndFallbacks)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool loads;
        const char* message;
    } cases[] = {
        {"no header", "INST 1\n", false, "level_LoadObjects: Expecting 'ATX (major#).(minor#)'\n"},
        {"empty", "", false, "level_LoadObjects: Expecting 'ATX (major#).(minor#)'\n"},
        {"version", "ATX 2.0\n", false,
         "level_LoadObjects: Invalid version# <2,0> supported version is: <1.0>\n"},
        {"stray line", "ATX 1.0\nHELLO\nINST 1\nTEXTURE a.pcx\n", true,
         "atx_LoadAtxFile: Unknown directive in atx file:\n"},
        {"more than INST", "ATX 1.0\nINST 1\nRATE 4\nSTART_SOUND 1 x\nGOTO 1\nTEXTURE a.pcx\n",
         true, "atx_LoadAtxFile: More than 2 instructions in <bad4.atx>, rest ignored\n"},
        {"missing texture", "ATX 1.0\nINST 1\nTEXTURE none.pcx\n", true,
         "atx_LoadAtxFile: Unable to load texture element <none.pcx> using system default\n"},
        {"huge INST", "ATX 1.0\nINST 2000000000\nTEXTURE a.pcx\n", true, ""},
        {"negative INST", "ATX 1.0\nINST -5\nTEXTURE a.pcx\n", true, "Unknown directive"},
        {"a line after the last TEXTURE", "ATX 1.0\nINST 1\nTEXTURE a.pcx\nHELLO\n", true,
         "atx_LoadAtxFile: Unknown directive in atx file:\n(W) <HELLO>\n"},
        {"a rate too high", "ATX 1.0\nINST 2\nRATE 2000000000\nTEXTURE a.pcx\n", true,
         "atx_LoadAtxFile: RATE 2000000000 out of range in <bad9.atx>, 1000 used\n"},
        {"a negative rate", "ATX 1.0\nINST 2\nRATE -3\nTEXTURE a.pcx\n", true,
         "atx_LoadAtxFile: RATE -3 out of range in <bad10.atx>, 0 used\n"},
    };
    // The number becomes part of the file name, and some expected messages contain it, as does the
    // look-up of bad5.atx below. A case inserted or moved ahead of those shifts the names and
    // breaks them.
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The log must hold only this case's output, or an earlier case's message could satisfy
        // the search.
        ts.ClearLog();
        const std::string name = "bad" + std::to_string(n++) + ".atx";
        const ResHandle h = Script(c.text, name.c_str());
        EXPECT_EQ(h != 0, c.loads);
        EXPECT_NE(ts.AllLog().find(c.message), std::string::npos) << ts.AllLog();
        if (!c.loads)
        {
            // A refusal also names the offending file in the error log.
            EXPECT_NE(ts.Log(LogChannel::Error).find("<" + name + ">"), std::string::npos);
        }
    }
    ResHandle h =
        Script("ATX 1.0\nINST 1\nRATE 4\nSTART_SOUND 1 x\nGOTO 1\nTEXTURE a.pcx\n", "f4.atx");
    auto* sc = static_cast<AtxScript*>(ts->HandleLock(reinterpret_cast<MHANDLE>(h)));
    // INST 1 gives room for two instructions, so RATE and START_SOUND are kept and the rest
    // dropped.
    EXPECT_EQ(sc->count, 2); // the array's two slots, nothing written past them
    ts->HandleUnlock(reinterpret_cast<MHANDLE>(h));
    // The "missing texture" case, sixth in the table and so numbered 5. Its only TEXTURE could not
    // be loaded, so the system default became the script's default.
    ResHandle fallback = Res_GetHandle(ATX_TYPE, "bad5.atx");
    sc = static_cast<AtxScript*>(ts->HandleLock(reinterpret_cast<MHANDLE>(fallback)));
    EXPECT_EQ(sc->defaultTexture, Tex("DEFAULT.PCX"));
    ts->HandleUnlock(reinterpret_cast<MHANDLE>(fallback));
    EXPECT_EQ(Res_Free(h), 1);
    EXPECT_EQ(Res_PurgeAll(), 1); // freeing the scripts releases their textures
}

TEST_F(AtxTest, SaveBlockAndShutdown)
{
    // No instance has been made here, so the block is 12 bytes that open with its four-letter tag.
    // The shutdown runs in TearDown, after the body.
    TestSaveStream::Clear();
    EXPECT_EQ(Atx_SysSave(TestSaveStream::Write), 0);
    const Bytes& block = TestSaveStream::Bytes();
    ASSERT_EQ(block.size(), 12u);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "AtxB");
}
} // namespace
