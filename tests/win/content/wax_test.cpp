// Sprite costumes: the decoded file, refused files; costume instances: chors on the fake clock,
// the logic calls at the frames the chors give, directions, saving and restoring.
#include <cstring>

#include "cmm/src/cmm.h"
#include "cmm/src/cmmeng.h"
#include "cmm/src/symbol.h"
#include "content_fixture.h"
#include "db/src/actor.h"
#include "db/src/collide.h"
#include "util/src/display3d.h"
#include "util/src/shellstate.h"
#include "test_save_stream.h"
#include "win/src/content/wax.h"

namespace
{
using contenttest::Bytes;
using contenttest::ContentTest;
using demofmt::WaxBuilder;

// One call the logic received: argv[0] is kept apart as the owner, so the message and its values
// can be compared as a plain list without a pointer in it.
struct Call
{
    CmmWord owner;
    std::vector<CmmWord> args;
};
// Logic is a plain function registered by name and has no context argument, so what it hears is
// kept here. SetUp empties the list, and Heard empties it each time it reads it.
std::vector<Call> calls;
// While this is set, Logic frees the instance when the terminate message comes. Left null, nobody
// answers that message, which is the case the warning in EventsHoldTheAnimationUntilCleared needs.
WaxInstance* freeOnTerminate = nullptr;
CmmWord Logic(int argc, CmmWord* argv)
{
    Call c{argv[0], std::vector<CmmWord>(argv + 1, argv + argc)};
    calls.push_back(c);
    // argc is tested first because argv[1] exists only when a message came with the owner. The
    // call has been copied by now, so freeing the instance cannot disturb the record.
    if (freeOnTerminate && argc >= 2 && argv[1] == WAX_MSG_TERMINATE)
        Wax_FreeInstance(freeOnTerminate);
    return 0;
}

// A costume with `cells` 8 x 16 cells, one frame per cell, and the given chors.
WaxBuilder Costume(int cells, std::vector<demofmt::WaxChor> chors)
{
    // Frame i shows cell i, so a test can tell from the cell which frame was chosen. Each cell is
    // filled with its own value, 20 + i, and an x of -4 centres the 8 pixel width.
    WaxBuilder b;
    for (int i = 0; i < cells; ++i)
    {
        b.cells.push_back(demofmt::SolidCell(8, 16, uint8_t(20 + i)));
        b.frames.push_back({0, 0, {{i, -4, 0, 0}}});
    }
    b.chors = std::move(chors);
    return b;
}
demofmt::WaxChor Chor(std::vector<int16_t> list, int32_t rate = 10, int32_t directions = 1)
{
    demofmt::WaxChor c;
    // The third header value is what the loaded chor reports as its rate, as the decoding test
    // checks with 8.
    c.values[2] = rate;
    c.directions = directions;
    // The list holds one value per direction for each entry, so its length has to be a multiple of
    // the directions: {1, 0} with 2 directions is 1 entry. The size is read before the list is
    // moved away below.
    c.entries = int32_t(list.size()) / directions;
    c.list = std::move(list);
    return c;
}

class WaxTest : public ContentTest
{
  protected:
    void SetUp() override
    {
        ContentTest::SetUp();
        calls.clear();
        freeOnTerminate = nullptr;
        // A tick is a millisecond, so a chor of rate 10 moves on one entry every 100 ticks and one
        // of rate 8 every 125.
        ts->tickRate = 1000.0f;
        ModuleDesc desc{};
        ASSERT_EQ(Symbol_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Cmm_SysInitialize(ts, nullptr), 0);
        ASSERT_EQ(Cmm_SysStartup(), 0);
        ASSERT_EQ(Symbol_SysStartup(), 0);
        // TestLogic is added once the script modules have started and before an instance exists,
        // since Instance refers to it by name.
        ASSERT_EQ(CmmEng_AddFunc("TestLogic", Logic, 0), 0);
        ASSERT_EQ(Wax_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Wax_SysStartup(), 0);
        Wax_RegisterType();
        ts.SetTime(1000);
        // Messages from starting the modules are dropped, so a test finds only what its own steps
        // logged.
        ts.ClearLog();
    }
    ResHandle Load(const WaxBuilder& b, const char* name = "test.nwx")
    {
        return Load(b.Build(), name);
    }
    // Writes the bytes as a file and loads them through the resource system, so the costume
    // handler sees them as it would a real file. A refused costume gives 0.
    ResHandle Load(const Bytes& bytes, const char* name = "test.nwx")
    {
        Write(name, bytes);
        return Res_Alloc(WAX_TYPE, name);
    }
    WaxInstance* Instance(ResHandle costume)
    {
        WaxInstance* inst = Wax_CreateInstance(costume);
        EXPECT_NE(inst, nullptr);
        // The owner is just the address of a fixture member, not an actor. The test that needs a
        // real actor sets its owner with Wax_SetLogicFunc instead.
        Wax_SetLogic(inst, &owner, "TestLogic");
        return inst;
    }
    // The messages the logic heard, each as message and value.
    std::vector<std::vector<CmmWord>> Heard()
    {
        std::vector<std::vector<CmmWord>> out;
        for (const Call& c : calls) out.push_back(c.args);
        // Reading empties the record, so each check covers only what came since the one before.
        // Some tests call Heard just to drop the message that starting a chor sends.
        calls.clear();
        return out;
    }
    int owner = 0;
};

TEST_F(WaxTest, DecodesCellsFramesAndChors)
{
    // In a chor list a value from 0 up is a frame, and a negative one is an opcode followed by its
    // operand count and operands. So {0, 1, -6, 1, 0} is frame 0, frame 1, then GOTO with one
    // operand, entry 0.
    WaxBuilder b = Costume(2, {Chor({0, 1, -6, 1, 0}, 8), Chor({1, 0}, 12, 2)});
    b.scale = 1.0f;
    b.cells[0] = demofmt::SolidCell(28, 56, 40);
    // The third view is there to be skipped: if the reader stopped after the two it keeps, frame 1
    // would be read from the middle of this frame.
    b.frames[0] = {3, -2, {{0, -14, 0, WAX_VIEW_MIRROR}, {1, 2, 3, 0}, {1, 9, 9, 0}}};
    ResHandle h = Load(b);
    ASSERT_NE(h, 0u);
    auto* c = Lock<WaxCostume>(h);
    EXPECT_EQ(c->scale, 1.0f);
    EXPECT_EQ(c->cellCount, 2u);
    EXPECT_EQ(c->frameCount, 2u);
    EXPECT_EQ(c->chorCount, 2u);
    const WaxFrame& f = static_cast<WaxFrame*>(ts->HandleLock(c->frames))[0];
    EXPECT_EQ(f.viewCount, 2u); // the third view is read and dropped
    EXPECT_EQ(f.x, 3.0f);
    EXPECT_EQ(f.y, -2.0f);
    // At scale 1 there are 14 pixels to a unit: the 28 x 56 cell is 28 / 14 = 2 wide and 56 / 14 =
    // 4 high, and the view's x of -14 gives a left of 1.
    EXPECT_FLOAT_EQ(f.views[0].left, 1.0f);
    EXPECT_FLOAT_EQ(f.views[0].top, 4.0f);
    EXPECT_FLOAT_EQ(f.views[0].width, 2.0f);
    EXPECT_FLOAT_EQ(f.views[0].height, 4.0f);
    EXPECT_EQ(f.views[0].flags, WAX_VIEW_MIRROR);
    EXPECT_EQ(f.views[1].x, 2);
    const WaxFrame& g = static_cast<WaxFrame*>(ts->HandleLock(c->frames))[1];
    EXPECT_EQ(g.views[0].x, -4); // the next frame was read from the right place
    // The frames were locked twice above, once for each frame looked at, so they are unlocked
    // twice.
    ts->HandleUnlock(c->frames);
    ts->HandleUnlock(c->frames);
    const WaxCell* cell = static_cast<WaxCell*>(ts->HandleLock(f.views[0].cell));
    EXPECT_EQ(cell->width, 28u);
    EXPECT_EQ(cell->height, 56u);
    EXPECT_EQ(cell->flags, WAX_CELL_COLUMNS);
    const uint8_t* data = static_cast<uint8_t*>(ts->HandleLock(cell->data));
    // The cell is stored by columns, so it has 28 lines, one per column, and not 56. With a 4-byte
    // offset for each, the first line's data begins at byte 112.
    EXPECT_EQ(Bytes_GetU32(data), 4u * 28u); // the first line starts after the offsets
    ts->HandleUnlock(cell->data);
    ts->HandleUnlock(f.views[0].cell);
    const WaxChor* chors = static_cast<WaxChor*>(ts->HandleLock(c->chors));
    EXPECT_EQ(chors[0].rate, 8u);
    EXPECT_EQ(chors[0].entries, 5u);
    EXPECT_EQ(chors[0].list[2], WAX_OP_GOTO);
    EXPECT_EQ(chors[1].directions, 2u);
    // Two list values shared between two directions make one entry.
    EXPECT_EQ(chors[1].entries, 1u);
    ts->HandleUnlock(c->chors);
    Unlock(h);
    ResRequest size{RES_OP_SIZE, "test.nwx", WAX_TYPE, h, 0};
    EXPECT_EQ(Wax_ResHandler(&size), 1);
    // Only a lower bound is checked: the answer has to count the frame table as well as the
    // costume's own record, whatever the exact sizes are.
    EXPECT_GT(size.result, 2u * sizeof(WaxFrame));
    // The last argument counts the frames a chor shows, from 0, and is not a frame number; the
    // result is the entry's place in the list. Shown frame 1 of {0, 1, -6, 1, 0} is at entry 1,
    // and there is no shown frame 2.
    EXPECT_EQ(Wax_FindChorFrame(h, 0, 1), 1);
    EXPECT_EQ(Wax_FindChorFrame(h, 0, 2), -1); // the last 0 is the GOTO's operand
    EXPECT_EQ(Wax_FindChorFrame(h, 0, 3), -1);
    // The costume has two chors, so chor 5 gives -1 as well.
    EXPECT_EQ(Wax_FindChorFrame(h, 5, 0), -1);
}

TEST_F(WaxTest, FindChorFrameSkipsOpcodesWithTheirOperands)
{
    // Entry 0 shows frame 5, the opcode -3 with its count 1 and operand 7 takes entries 1 to 3,
    // and the next shown frame is 6 at entry 4. Taking the count or the operand for a frame would
    // give 2 or 3.
    ResHandle h = Load(Costume(8, {Chor({5, -3, 1, 7, 6})}));
    ASSERT_NE(h, 0u);
    EXPECT_EQ(Wax_FindChorFrame(h, 0, 1), 4);
}

TEST_F(WaxTest, CorruptCostumesAreRefusedWithTheirReason)
{
    const Bytes good = Costume(2, {Chor({0, 1})}).Build();
    // Each damaged file is the good one with a single 32-bit word changed, so the refusal can only
    // come from that word.
    auto with = [&](size_t at, uint32_t value)
    {
        Bytes b = good;
        Bytes_PutU32(&b[at], value);
        return b;
    };
    // The header holds the places of the three tables at bytes 20, 24 and 28. Reading them from
    // the built file keeps the patches below on the right fields if the builder's tables move.
    const uint32_t cells = Bytes_GetU32(&good[20]), frames = Bytes_GetU32(&good[24]),
                   chors = Bytes_GetU32(&good[28]);
    WaxBuilder emptyChor = Costume(1, {Chor({0})});
    // Both the count and the list are emptied, so the file agrees with itself and the empty chor
    // is the only thing to refuse.
    emptyChor.chors[0].entries = 0;
    emptyChor.chors[0].list.clear();
    WaxBuilder badFrame = Costume(1, {Chor({3})});
    WaxBuilder badCell = Costume(1, {Chor({0})});
    badCell.frames[0].views[0].cell = 4;
    WaxBuilder wide = Costume(1, {Chor({0})});
    wide.cells[0] = demofmt::SolidCell(WAX_MAX_CELL_SIDE + 1, 2, 30);
    // The opcode -5 claims 9 operands while just one value is left in the list.
    WaxBuilder runaway = Costume(1, {Chor({0, -5, 9, 1})});
    // A lone STOP with no operands is well formed, but a chor made of it would never give the
    // instance a frame to show.
    WaxBuilder noFrame = Costume(1, {Chor({-1, 0})});
    WaxBuilder noView = Costume(1, {Chor({0})});
    noView.frames[0].views.clear();
    // Each case pairs a damaged file with a piece of the error it must log. The offsets are byte
    // positions in the file: word 12 is the scale, where the bits 0x7FC00000 are a NaN and
    // 0x48800000 is the float 262144.
    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        {"reversed magic",
         [&]
         {
             Bytes b = good;
             memcpy(b.data(), "FXAW", 4);
             return b;
         }(),
         "wax_LoadCostume: Invalid costume header.\n"},
        {"version 2.0", with(8, 0),
         "wax_LoadCostume: Invalid version number (2.0), supported: (2.1)\n"},
        {"empty file", {}, "wax_LoadCostume: Invalid costume header.\n"},
        {"header cut", Bytes(good.begin(), good.begin() + 20), "the header is cut short"},
        {"cell chunk outside", with(20, 0xFFFFFF00u),
         "the cell table is not where the header says"},
        {"cell count huge", with(cells + 4, 0x7FFFFFFF), "the cell table is cut short"},
        {"cell size huge", with(cells + 16, 0xFFFFFFF0u), "does not hold its line offsets"},
        {"cell size below offsets", with(cells + 16, 4), "does not hold its line offsets"},
        {"line offset outside", with(cells + 32, 5000), "a cell line lies outside"},
        {"cell taller than drawers", with(cells + 24, 4096), "larger than the drawers accept"},
        {"cell wider than drawers", wide.Build(), "larger than the drawers accept"},
        {"frame chunk outside", with(24, uint32_t(good.size()) + 8),
         "the frame table is not where the header says"},
        {"frame chunk on the cells", with(24, cells),
         "the frame table is not where the header says"},
        {"frames cut", Bytes(good.begin(), good.begin() + frames + 30), "Premature end of file"},
        {"frame names no cell", badCell.Build(), "names a cell the costume does not hold"},
        {"frame without views", noView.Build(), "a frame has no view"},
        {"chor chunk misnamed", with(chors, 0x12345678),
         "the chor table is not where the header says"},
        {"chors cut", Bytes(good.begin(), good.end() - 1),
         "wax_LoadChors: Premature end of file\n"},
        {"chor entries huge", with(chors + 12 + 28, 0x40000000), "wax_LoadChors: Premature end"},
        {"empty chor", emptyChor.Build(), "a chor is empty"},
        {"chor names no frame", badFrame.Build(), "names a frame the costume does not hold"},
        {"operands past the list", runaway.Build(), "its opcodes run past its list"},
        {"chor shows no frame", noFrame.Build(), "shows no frame"},
        {"scale not a number", with(12, 0x7FC00000), "the scale is not a usable number"},
        {"scale 262144", with(12, 0x48800000), "the scale is not a usable number"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this, a message left by an earlier case could satisfy the checks of the next
        // one.
        ts.ClearLog();
        // Each case gets its own file name, so the check below also shows that the error names the
        // file that was refused.
        const std::string name = "bad" + std::to_string(n++) + ".nwx";
        EXPECT_EQ(Load(c.bytes, name.c_str()), 0u);
        EXPECT_NE(ts.Log(LogChannel::Error).find(c.message), std::string::npos)
            << ts.Log(LogChannel::Error);
        EXPECT_TRUE(Logged(LogChannel::Error, "<" + name + ">"));
    }
}

TEST_F(WaxTest, ChorRateDecidesStepsOnTheFakeClock)
{
    ResHandle h = Load(Costume(5, {Chor({0, 1, 2, 3, 4}, 10)}));
    WaxInstance* inst = Instance(h);
    EXPECT_EQ(Wax_SetChor(inst, 0), 0);
    EXPECT_EQ(inst->currentFrame, 0); // the start shows the first entry at once
    EXPECT_EQ(inst->position, 1);
    // At 100 ticks an entry, 250 ticks are two whole steps: from entry 0 to entry 2, with entry 3
    // next.
    ts.AdvanceTime(250);
    Wax_UpdateAll();
    EXPECT_EQ(inst->currentFrame, 2);
    EXPECT_EQ(inst->position, 3);
    ts.AdvanceTime(10000);
    Wax_UpdateAll();
    EXPECT_EQ(inst->currentFrame, 4); // an animation that runs off its end keeps its last frame
    // Only the start of the chor was announced. Running off the end sends the logic nothing.
    EXPECT_EQ(Heard(), (std::vector<std::vector<CmmWord>>{{WAX_MSG_CHOR, 0}}));
    // The costume has just chor 0, so starting chor 1 is refused with 1.
    EXPECT_EQ(Wax_SetChor(inst, 1), 1);
}

TEST_F(WaxTest, OpcodesCallTheLogicAtTheirEntries)
{
    // walk (GOTO 0), shoot (CALL 1 1 at its second entry, then STOP), and die (TERMINATE).
    ResHandle h = Load(Costume(5, {Chor({0, 1, -6, 1, 0}, 8), Chor({2, -5, 2, 1, 7, 3, -1, 0}, 10),
                                   Chor({4, -3, 1, 55, -8, 0}, 10)}));
    WaxInstance* inst = Instance(h);
    ASSERT_EQ(Wax_SetChor(inst, 0), 0);
    Heard();
    ts.AdvanceTime(250); // 2 entries: frame 1, GOTO 0 (message 98 with 0), frame 0
    Wax_UpdateAll();
    EXPECT_EQ(Heard(), (std::vector<std::vector<CmmWord>>{{WAX_MSG_RESTART, 0}}));
    EXPECT_EQ(inst->currentFrame, 0);

    ASSERT_EQ(Wax_SetChor(inst, 1), 0);
    // Starting a chor tells the logic its number at once, before time moves.
    EXPECT_EQ(Heard(), (std::vector<std::vector<CmmWord>>{{WAX_MSG_CHOR, 1}}));
    ts.AdvanceTime(100);
    Wax_UpdateAll(); // CALL with its two operands, then frame 3
    EXPECT_EQ(Heard(), (std::vector<std::vector<CmmWord>>{{1, 7}}));
    // currentFrame is the entry's place in the list, not the frame number: in {2, -5, 2, 1, 7, 3,
    // -1, 0} the value 3 stands at entry 5.
    EXPECT_EQ(inst->currentFrame, 5);
    ts.AdvanceTime(100);
    Wax_UpdateAll(); // STOP
    EXPECT_EQ(Heard(), (std::vector<std::vector<CmmWord>>{{WAX_MSG_STOP}}));
    // STOP clears the running flag, so the long advance that follows moves nothing and sends
    // nothing.
    EXPECT_EQ(inst->flags & WAX_RUNNING, 0u);
    ts.AdvanceTime(1000);
    Wax_UpdateAll();
    EXPECT_TRUE(Heard().empty());
    EXPECT_EQ(calls.size(), 0u);

    // From here the logic frees the instance during the update, so inst must not be touched after
    // Wax_UpdateAll.
    freeOnTerminate = inst;
    ASSERT_EQ(Wax_SetChor(inst, 2), 0);
    ts.AdvanceTime(100);
    Wax_UpdateAll(); // MESSAGE 55, then TERMINATE: the logic frees it, after its advance
    // One step of 100 ticks brings both messages: opcodes take no time of their own, so the
    // advance goes on through the list after MESSAGE.
    EXPECT_EQ(Heard(), (std::vector<std::vector<CmmWord>>{
                           {WAX_MSG_CHOR, 2}, {WAX_MSG_MESSAGE, 55}, {WAX_MSG_TERMINATE}}));
    EXPECT_FALSE(Logged(LogChannel::Warning, "Wax terminated but logic did not free"));
    EXPECT_EQ(Wax_CreateInstance(h)->next, nullptr); // the list is empty again
}

TEST_F(WaxTest, OwnerFlagOpcodesChangeAnActorsFlagsAndNothingElse)
{
    // -10 and -11 are the opcodes that switch the owner flag off and on. Neither has operands, so
    // frame 1 is at entry 3 and frame 2 at entry 6.
    ResHandle h = Load(Costume(3, {Chor({0, -10, 0, 1, -11, 0, 2}, 10)}));
    Actor actor{};
    // The identity is worked out from the actor's own address. The plain array used as an owner
    // below has 5 as its first word instead, and must come through unchanged.
    actor.id = Actor_IdentityOf(&actor);
    // 0x8 is the bit the opcodes change; 0x1 is set as well, to show that a neighbouring bit stays
    // as it is.
    actor.flags = 0x8 | 0x1;
    WaxInstance* inst = Wax_CreateInstance(h);
    Wax_SetLogicFunc(inst, &actor);
    ASSERT_EQ(Wax_SetChor(inst, 0), 0);
    ts.AdvanceTime(100); // OWNER FLAG OFF, then frame 1
    Wax_UpdateAll();
    // Switching off takes 0x8 out of 0x9, keeps 0x1 and also sets the top bit, which stays set
    // when 0x8 returns in the next step.
    EXPECT_EQ(actor.flags, 0x80000001u);
    ts.AdvanceTime(100); // OWNER FLAG ON, then frame 2
    Wax_UpdateAll();
    EXPECT_EQ(actor.flags, 0x80000009u);
    uint32_t notAnActor[2] = {5, 0x8};
    WaxInstance* other = Wax_CreateInstance(h);
    Wax_SetLogicFunc(other, notAnActor);
    ASSERT_EQ(Wax_SetChor(other, 0), 0);
    // 300 ticks carry the chor through both opcodes in one update, so each of them had its chance
    // to change the array.
    ts.AdvanceTime(300);
    Wax_UpdateAll();
    EXPECT_EQ(notAnActor[1], 0x8u);
}

TEST_F(WaxTest, EventsHoldTheAnimationUntilCleared)
{
    ResHandle h = Load(Costume(3, {Chor({0, -7, 0, 1, 2}, 10), Chor({0, -8, 0, 1}, 10)}));
    WaxInstance* inst = Instance(h);
    ASSERT_EQ(Wax_SetChor(inst, 0), 0);
    Heard();
    // Time for ten entries passes, yet the EVENT right after frame 0 holds the chor there, and the
    // logic hears of it once.
    ts.AdvanceTime(1000);
    Wax_UpdateAll();
    EXPECT_EQ(Heard(), (std::vector<std::vector<CmmWord>>{{WAX_MSG_EVENT}}));
    EXPECT_EQ(Wax_HasEvent(inst), WAX_EVENT);
    ts.AdvanceTime(1000);
    Wax_UpdateAll();
    EXPECT_EQ(inst->currentFrame, 0);
    // The first call finds the event and clears it, giving 0; the second has nothing to clear and
    // gives 1.
    EXPECT_EQ(Wax_ClearEvent(inst), 0);
    EXPECT_EQ(Wax_ClearEvent(inst), 1);
    // The time spent waiting is not made up: 100 ticks after the clearing give one step, to entry
    // 3. Had the held seconds counted, the chor would have reached its last entry.
    ts.AdvanceTime(100);
    Wax_UpdateAll();
    EXPECT_EQ(inst->currentFrame, 3); // on after the EVENT entry

    ASSERT_EQ(Wax_SetChor(inst, 1), 0);
    ts.AdvanceTime(100);
    // freeOnTerminate is null here, so the instance still exists after the message, and the update
    // warns about it.
    Wax_UpdateAll(); // TERMINATE that nobody answers
    EXPECT_TRUE(
        Logged(LogChannel::Warning, "Wax terminated but logic did not free the instance!\n"));
}

TEST_F(WaxTest, JumpOnlyLoopsAndChorsStartingThemselvesEnd)
{
    // Frame 0, then a GOTO onto itself; and a chor whose first entry starts itself again.
    ResHandle h = Load(Costume(1, {Chor({0, -6, 1, 1}, 1000), Chor({-4, 1, 1, 0}, 10)}));
    // Neither loop has a frame in it, so the code has to break off by itself. In {0, -6, 1, 1} the
    // GOTO at entry 1 jumps to entry 1; in {-4, 1, 1, 0} the first entry starts chor 1, the chor
    // it belongs to.
    WaxInstance* inst = Instance(h);
    ASSERT_EQ(Wax_SetChor(inst, 0), 0);
    // At rate 1000 an entry lasts one tick, so the update has 60000 steps to make while the chor
    // is caught in its jump.
    ts.AdvanceTime(60000);
    Wax_UpdateAll();
    EXPECT_EQ(inst->currentFrame, 0);
    // The start returns and reports success rather than starting itself without end.
    EXPECT_EQ(Wax_SetChor(inst, 1), 0);
    EXPECT_EQ(Wax_GetChor(inst), 1);
    EXPECT_EQ(Wax_GetChor(nullptr), -1);
}

TEST_F(WaxTest, ViewAngleGivesTheDirection)
{
    std::vector<int16_t> eight;
    for (int16_t d = 0; d < 8; ++d) eight.push_back(d);
    // Eight values over eight directions are a single entry in which direction d shows frame d.
    ResHandle h = Load(Costume(8, {Chor(eight, 10, 8)}));
    WaxInstance* inst = Instance(h);
    ASSERT_EQ(Wax_SetChor(inst, 0), 0);
    WaxFrame f{};
    // A full turn is 16384 and directions count down from the last: direction = 7 - angle * 8 /
    // 16384, with the division cut to a whole number. 2048 gives 7 - 1 = 6, 8192 gives 7 - 4 = 3,
    // and 16383 still gives 7 - 7 = 0.
    struct Case
    {
        int16_t angle;
        int32_t direction;
    } cases[] = {{0, 7}, {2048, 6}, {16383, 0}, {8192, 3}};
    WaxFrame frames[8];
    auto* c = Lock<WaxCostume>(h);
    // The frames are copied so that they can be compared after the costume is unlocked.
    memcpy(frames, ts->HandleLock(c->frames), sizeof(frames));
    ts->HandleUnlock(c->frames);
    Unlock(h);
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.angle);
        EXPECT_EQ(Wax_CalcFrame(inst, k.angle, &f), 0);
        EXPECT_EQ(f.views[0].cell, frames[k.direction].views[0].cell);
    }
    // Still 7, although the last case showed direction 3: the direction found for a view angle is
    // not left in the instance.
    EXPECT_EQ(inst->direction, 7);
    // A negative angle lies outside the turn. The call still succeeds, showing the last direction
    // and logging an error.
    EXPECT_EQ(Wax_CalcFrame(inst, -5, &f), 0);
    EXPECT_EQ(f.views[0].cell, frames[7].views[0].cell);
    EXPECT_TRUE(
        Logged(LogChannel::Error, "Wax_CalcFrame: error in calculation, value exceeds ndirs\n"));
    inst->baseAngle = -20000; // a difference past a whole turn is refused the same way
    ts.ClearLog();
    // 16000 - (-20000) = 36000, more than two turns of 16384. The log was cleared first, so the
    // error found is from this call.
    EXPECT_EQ(Wax_CalcFrame(inst, 16000, &f), 0);
    EXPECT_TRUE(Logged(LogChannel::Error, "value exceeds ndirs"));
    float half = 0, height = 0;
    EXPECT_EQ(Wax_GetExtent(inst, &half, &height), 0);
    // The extent comes from the 8 x 16 cell at 14 pixels to a unit: 8 / 14 / 2 is about 0.29 for
    // the half width, and 16 / 14 is about 1.14 for the height.
    EXPECT_FLOAT_EQ(half, 8.0f / 14.0f / 2.0f);
    EXPECT_FLOAT_EQ(height, 16.0f / 14.0f);
}

TEST_F(WaxTest, TheCollisionTestReadsTheFrameAndItsCells)
{
    WaxBuilder b = Costume(2, {Chor({0, 1}, 10, 2)});
    b.cells[1] = demofmt::SolidCell(28, 56, 40);
    // The second frame shows the bigger, mirrored cell, so picking the wrong direction would give
    // different offsets and sizes.
    b.frames[1].views[0] = {1, -14, 0, WAX_VIEW_MIRROR};
    ResHandle h = Load(b);
    WaxInstance* inst = Instance(h);
    ASSERT_EQ(Wax_SetChor(inst, 0), 0);
    CollideFrame f{};
    // Relative angle 0 is the last direction, which shows frame 1.
    ASSERT_EQ(Wax_CalcFrame(static_cast<void*>(inst), 0u, &f), 0);
    ASSERT_EQ(f.celCount, 1);
    // The same sums as for a decoded view: an x of -14 becomes 14 / 14 = 1, and the 56 pixel
    // height becomes 56 / 14 = 4.
    EXPECT_FLOAT_EQ(f.cels[0].offsetX, 1.0f);
    EXPECT_FLOAT_EQ(f.cels[0].offsetY, 4.0f);
    EXPECT_EQ(f.cels[0].flags, COLLIDE_CEL_MIRRORED);
    const auto* cel = static_cast<CollideCel*>(ts->HandleLock(f.cels[0].cel));
    EXPECT_EQ(cel->width, 28);
    EXPECT_EQ(cel->height, 56);
    EXPECT_EQ(cel->flags & COLLIDE_CEL_RLE, COLLIDE_CEL_RLE);
    // The collision code reads the packed pixels by dataSize, so the handle must hold at least
    // that many bytes.
    EXPECT_GE(Memory_GetHandleSize(cel->pixels), cel->dataSize);
    ts->HandleUnlock(f.cels[0].cel);
    EXPECT_EQ(Wax_CalcFrame(static_cast<void*>(nullptr), 0u, &f), 1);
}

TEST_F(WaxTest, FourDirectionsOnTheCard)
{
    std::vector<int16_t> list;
    // Direction d shows frame d % 8, so neighbouring directions have different cells.
    for (int16_t d = 0; d < 32; ++d) list.push_back(d % 8);
    ResHandle h = Load(Costume(8, {Chor(list, 10, 32)}));
    WaxInstance* inst = Instance(h);
    ASSERT_EQ(Wax_SetChor(inst, 0), 0);
    // Both 3D flags and the sprite direction option are set, the state in which 32 directions are
    // cut to four.
    GameFlags |= GAME_3D_WANTED | GAME_3D_ACTIVE;
    Display3D_Options.word[DISPLAY3D_OPT_SPRITE_DIRECTIONS] = 1;
    auto* c = Lock<WaxCostume>(h);
    std::vector<WaxFrame> frames(8);
    memcpy(frames.data(), ts->HandleLock(c->frames), 8 * sizeof(WaxFrame));
    ts->HandleUnlock(c->frames);
    Unlock(h);
    // Direction d comes from angle a with d = 31 - a * 32 / 16384: a = (31 - d) * 512.
    auto reduced = [](int d) { return d < 6 ? 0 : d < 10 ? 8 : d < 22 ? 16 : d < 26 ? 24 : 0; };
    // The expected direction is 0, 8, 16 or 24: 0 to 5 and 26 to 31 go to 0, 6 to 9 to 8, 10 to 21
    // to 16, and 22 to 25 to 24. All four show frame 0 here, while direction 3 without the
    // reduction would show frame 3.
    for (int d = 0; d < 32; ++d)
    {
        SCOPED_TRACE(d);
        WaxFrame f{};
        Wax_CalcFrame(inst, int16_t((31 - d) * 512), &f);
        EXPECT_EQ(f.views[0].cell, frames[size_t(reduced(d) % 8)].views[0].cell);
    }
    // The option is a global and would otherwise stay on for the tests that run after this one.
    Display3D_Options.word[DISPLAY3D_OPT_SPRITE_DIRECTIONS] = 0;
}

TEST_F(WaxTest, SaveAndRestoreKeepTheInstance)
{
    ResHandle h = Load(Costume(3, {Chor({0, 1, 2}, 10)}), "saved.nwx");
    WaxInstance* inst = Instance(h);
    ASSERT_EQ(Wax_SetChor(inst, 0), 0);
    ts.AdvanceTime(100);
    Wax_UpdateAll();
    // A negative angle shows that the sign survives the save.
    inst->baseAngle = -300;
    TestSaveStream::Clear();
    Bytes& stream = TestSaveStream::Bytes();
    auto write = TestSaveStream::WriteBuffer;
    auto read = TestSaveStream::Read;
    ASSERT_EQ(Wax_SaveInstance(write, nullptr), 0);
    // A null instance is saved as a single 0 byte. The real instance is written after it, so both
    // are read back from one stream in that order.
    ASSERT_EQ(stream, Bytes{0});
    ASSERT_EQ(Wax_SaveInstance(write, inst), 0);
    TestSaveStream::Rewind();
    // Starts as a pointer that is not null, so the check proves that restoring wrote the null
    // itself.
    WaxInstance* none = reinterpret_cast<WaxInstance*>(1);
    ASSERT_EQ(Wax_RestoreInstance(read, &none), 0);
    EXPECT_EQ(none, nullptr);
    WaxInstance* back = nullptr;
    ASSERT_EQ(Wax_RestoreInstance(read, &back), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->costume, h);
    EXPECT_EQ(back->baseAngle, -300);
    EXPECT_EQ(back->position, inst->position);
    EXPECT_EQ(back->currentFrame, inst->currentFrame);
    EXPECT_EQ(back->lastTick, inst->lastTick);
    EXPECT_EQ(back->flags, inst->flags);
    EXPECT_STREQ(back->logicName, "TestLogic");
    // The owner is a pointer and does not come back from the save; the logic's name does. Whoever
    // restores the instance has to set the owner again.
    EXPECT_EQ(back->owner, nullptr);
    // A saved chor the costume does not hold is refused.
    Bytes broken = stream;
    // The first 1 is the byte of the null instance, and with the 9 letters of the name the sum is
    // 22. A change to what is saved before the chor has to be followed here.
    const size_t chorAt = 1 + 1 + 1 + strlen("saved.nwx") + 4 + 2 + 4;
    Bytes_PutU32(&broken[chorAt], 9);
    // The null instance's byte is left out, so the damaged instance is the first thing read.
    stream = Bytes(broken.begin() + 1, broken.end());
    TestSaveStream::Rewind();
    EXPECT_EQ(Wax_RestoreInstance(read, &back), 1);
    // A failed restore sets the pointer to null, although it held the earlier instance before the
    // call.
    EXPECT_EQ(back, nullptr);
    // This stream announces an instance and ends one byte later, so the restore runs out of data
    // and has to report it.
    stream = Bytes{1, 200};
    TestSaveStream::Rewind();
    EXPECT_EQ(Wax_RestoreInstance(read, &back), 1);
}

// Every instance the game can save comes back from its save: a costume with frames but no
// chors, and a chor whose last entry is an opcode, which leaves the instance one past the end
// of its five entries until the next advance steps back.
TEST_F(WaxTest, WhatTheGameSavesItRestores)
{
    struct Case
    {
        const char* name;
        WaxBuilder costume;
        int32_t position; // set as the advance leaves it; -1 keeps the instance's own
    };
    const Case cases[] = {
        {"frames but no chors", Costume(3, {}), -1},
        {"position 6 of a chor of 5 entries", Costume(3, {Chor({0, 1, 2, 1, 0}, 10)}), 6},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        const std::string name = "kept" + std::to_string(n++) + ".nwx";
        ResHandle h = Load(c.costume, name.c_str());
        ASSERT_NE(h, 0u) << c.name << ts.AllLog();
        WaxInstance* inst = Instance(h);
        ASSERT_NE(inst, nullptr) << c.name;
        // The costume without chors has nothing to start, so its instance is saved just as it was
        // created.
        if (c.position >= 0)
        {
            ASSERT_EQ(Wax_SetChor(inst, 0), 0) << c.name;
            // Written by hand, since the value to test is the one an advance leaves after a
            // closing opcode: 6 in a chor of 5 entries.
            inst->position = c.position;
        }
        TestSaveStream::Clear();
        ASSERT_EQ(Wax_SaveInstance(TestSaveStream::WriteBuffer, inst), 0) << c.name;
        TestSaveStream::Rewind();
        WaxInstance* back = nullptr;
        ts.ClearLog();
        ASSERT_EQ(Wax_RestoreInstance(TestSaveStream::Read, &back), 0) << c.name << ts.AllLog();
        ASSERT_NE(back, nullptr) << c.name;
        EXPECT_EQ(back->chor, inst->chor) << c.name;
        EXPECT_EQ(back->position, inst->position) << c.name;
        EXPECT_EQ(back->currentFrame, inst->currentFrame) << c.name;
        // It plays on: the next advance and a frame read stay inside the costume.
        ts.AdvanceTime(500);
        // Advances the original and the restored instance alike, as both are in the list. 500
        // ticks are five entries at rate 10, enough to go past the end.
        Wax_UpdateAll();
        WaxFrame f{};
        Wax_CalcFrame(back, 0, &f);
        // Both are freed, so the next case's update does not advance instances of this one.
        Wax_FreeInstance(back);
        Wax_FreeInstance(inst);
    }
}
} // namespace
