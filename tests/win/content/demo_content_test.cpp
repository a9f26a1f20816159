// The demo archive as the build makes it: each kind of level content loads from it by type and
// name and decodes to what the generator drew.
#include <cstring>

#include "cmm/src/cmm.h"
#include "cmm/src/cmmeng.h"
#include "cmm/src/symbol.h"
#include "content_fixture.h"
#include "demo_fixture.h"
#include "win/src/content/atx.h"
#include "win/src/content/item.h"
#include "win/src/content/obj3do.h"
#include "win/src/content/wax.h"

namespace
{
// One entry per DemoLogic call, in call order. Nothing empties it between tests, and the costume
// test compares the whole list, so another test that makes DemoLogic run would disturb that check.
std::vector<std::vector<CmmWord>> demo_calls;
CmmWord DemoLogic(int argc, CmmWord* argv)
{
    // argv[0] is left out, so an entry holds just the message and its data, such as {WAX_MSG_CHOR,
    // 2}.
    demo_calls.emplace_back(argv + 1, argv + argc);
    return 0;
}

class DemoContentTest : public ::testing::Test
{
  protected:
    // The helpers contain fatal assertions, which return from the helper alone;
    // ASSERT_NO_FATAL_FAILURE stops the set-up here too, so later steps don't run on a half-built
    // state.
    void SetUp() override
    {
        ts.EnableHandleHeap(4096, 4096);
        ts->tickRate = 1000.0f;
        ModuleDesc desc{};
        ASSERT_NO_FATAL_FAILURE(demotest::OpenArchive(ts));
        demotest::StartTextures(ts);
        ASSERT_NO_FATAL_FAILURE(demotest::StartCostumes(ts));
        ASSERT_NE(SysDef_CreateDefaultTexture(), nullptr);
        ASSERT_EQ(Atx_SysInitialize(ts, &desc), 0);
        Atx_RegisterType();
        ts.SetTime(1000);
    }
    // Resource handles are plain integers, while the services take MHANDLE, hence the cast. T is
    // not checked against the resource's type: the caller must name the right one and balance each
    // Lock with an Unlock.
    template <typename T> T* Lock(uintptr_t h)
    {
        return static_cast<T*>(ts->HandleLock(reinterpret_cast<MHANDLE>(h)));
    }
    void Unlock(uintptr_t h) { ts->HandleUnlock(reinterpret_cast<MHANDLE>(h)); }
    TestServices ts;
};

TEST_F(DemoContentTest, TexturesPaletteAndColourMap)
{
    // The expected flags are 6 throughout, except for the grate, which has bit 8 as well and so
    // compares as 14.
    struct Case
    {
        const char* name;
        int width, height;
        uint8_t flags;
    } cases[] = {{"wall.pcx", 64, 64, 6},   {"floor.pcx", 64, 64, 6}, {"ceil.pcx", 64, 64, 6},
                 {"sky.pcx", 128, 64, 6},   {"door.pcx", 64, 64, 6},  {"swoff.pcx", 64, 64, 6},
                 {"swon.pcx", 64, 64, 6},   {"crate.pcx", 64, 64, 6}, {"grate.pcx", 64, 64, 6 | 8},
                 {"default.pcx", 64, 64, 6}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResHandle h = Res_Alloc(TEXTURE_TYPE_TXTM, c.name);
        ASSERT_NE(h, 0u);
        const Texture* t = Lock<Texture>(h);
        EXPECT_EQ(t->width, c.width);
        EXPECT_EQ(t->height, c.height);
        EXPECT_EQ(t->flags, c.flags);
        Unlock(h);
    }
    ResHandle pal = Res_Alloc(TEXTURE_TYPE_PCXP, "demo.pcx");
    ASSERT_NE(pal, 0u);
    const uint32_t* p = Lock<uint32_t>(pal);
    EXPECT_EQ(p[0], 0u);
    // White fills the low three bytes; the comparison covers all 32 bits, so the top byte must be
    // zero.
    EXPECT_EQ(p[15], 0xFFFFFFu);
    // Ramps are 16 entries long and the first starts at index 16, so this compares entries 31 and
    // 16, its two ends.
    EXPECT_NE(p[16 + 15], p[16]); // a ramp runs from dark to bright
    Unlock(pal);
    ResHandle map = Res_Alloc(TEXTURE_TYPE_CMPF, "demo.pcx");
    ASSERT_NE(map, 0u);
    const uint8_t* m = Lock<uint8_t>(map);
    // Sixteen entries come before the ramps, so ramp 9 starts at 16 + 144 = 160 and its last shade
    // is 175.
    const uint8_t bright = 16 + 9 * 16 + 15; // the brightest shade of a ramp
    // The map is a table of 256-byte rows, read as row * 256 + colour. A byte equal to its own
    // column means that the colour is unchanged in that row.
    EXPECT_EQ(m[0 * 256 + bright], bright);  // light row 0 is full bright
    EXPECT_NE(m[31 * 256 + bright], bright); // row 31 is darker
    EXPECT_EQ(m[31 * 256 + 0], 0);
    EXPECT_EQ(m[31 * 256 + 7], 7); // translucency selectors stay
    // Row 64 starts at byte 16384, after the light rows tested above, and leaves colour 100 as it
    // is.
    EXPECT_EQ(m[64 * 256 + 100], 100);
    Unlock(map);
}

TEST_F(DemoContentTest, EnemyCostumeHasEightViewsAndItsChors)
{
    ResHandle h = Res_Alloc(WAX_TYPE, "bgy.nwx");
    ASSERT_NE(h, 0u);
    const WaxCostume* c = Lock<WaxCostume>(h);
    // 56 is 7 sets of 8 directions; frames 0 to 7 are the standing pose, which the check of the
    // calculated frame below relies on.
    EXPECT_EQ(c->cellCount, 56u);
    EXPECT_EQ(c->frameCount, 56u);
    // Watch, walk, attack, pain, death, duck, run, walk and shoot, run and shoot.
    ASSERT_EQ(c->chorCount, 9u);
    // The chors and the frames sit behind handles of their own inside the costume, so each needs
    // its own lock besides the costume's.
    const WaxChor* chors = static_cast<WaxChor*>(ts->HandleLock(c->chors));
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(chors[i].directions, 8u);
    EXPECT_EQ(chors[1].rate, 8u);
    // A GOTO in the third place makes the walk repeat, while the attack has a CALL in its second
    // place to reach the logic.
    EXPECT_EQ(chors[1].list[2], WAX_OP_GOTO);
    EXPECT_EQ(chors[2].list[1], WAX_OP_CALL);
    EXPECT_EQ(chors[6].rate, 14u); // running steps faster than walking
    EXPECT_EQ(chors[6].list[2], WAX_OP_GOTO);
    for (uint32_t i : {7u, 8u}) EXPECT_EQ(chors[i].list[1], WAX_OP_CALL) << i; // the shot frame
    ts->HandleUnlock(c->chors);
    const WaxFrame* frames = static_cast<WaxFrame*>(ts->HandleLock(c->frames));
    EXPECT_FLOAT_EQ(frames[0].views[0].width, 2.0f);
    EXPECT_FLOAT_EQ(frames[0].views[0].height, 6.0f);
    // The left offset is half of the width of 2, so the view is centred on its position.
    EXPECT_FLOAT_EQ(frames[0].views[0].left, 1.0f);
    ts->HandleUnlock(c->frames);
    Unlock(h);
    EXPECT_EQ(Wax_FindChorFrame(h, 2, 1), 4); // attack: stand, CALL 1, then the shot

    // The attack chor calls the logic at its shot, then stops.
    ASSERT_EQ(Symbol_SysInitialize(ts, nullptr), 0);
    // The symbol and script modules must be running before DemoLogic can be registered, and it is
    // registered before Wax_SetLogic refers to it by name.
    ASSERT_EQ(Cmm_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(Cmm_SysStartup(), 0);
    ASSERT_EQ(Symbol_SysStartup(), 0);
    ASSERT_EQ(CmmEng_AddFunc("DemoLogic", DemoLogic, 0), 0);
    WaxInstance* inst = Wax_CreateInstance(h);
    // Just the address matters here: the int stands in for the object that owns the costume
    // instance.
    int owner = 0;
    Wax_SetLogic(inst, &owner, "DemoLogic");
    ASSERT_EQ(Wax_SetChor(inst, 2), 0);
    // One update after this jump is enough to take the chor past its CALL to its end. The recorded
    // calls are the chor message with number 2, the CALL's argument 1, and the stop message.
    ts.AdvanceTime(300);
    Wax_UpdateAll();
    EXPECT_EQ(demo_calls,
              (std::vector<std::vector<CmmWord>>{{WAX_MSG_CHOR, 2}, {1}, {WAX_MSG_STOP}}));
    WaxFrame f{};
    Wax_CalcFrame(inst, 0, &f); // seen from the front: the standing frame of direction 7
    const WaxFrame* all = static_cast<WaxFrame*>(ts->HandleLock(Lock<WaxCostume>(h)->frames));
    // Cells are compared because the calculated frame is a separate copy in f, so its address
    // would say nothing.
    EXPECT_EQ(f.views[0].cell, all[7].views[0].cell);
    ts->HandleUnlock(Lock<WaxCostume>(h)->frames);
    // The costume was locked twice above, once to reach the frames handle for locking and once for
    // unlocking it, so it is unlocked twice.
    Unlock(h);
    Unlock(h);
    // The ground items have one chor; the carried key also its panel and selector icons.
    for (const char* pickup : {"gkey.nwx", "ikey.nwx", "gammo.nwx", "ghealth.nwx"})
    {
        SCOPED_TRACE(pickup);
        ResHandle p = Res_Alloc(WAX_TYPE, pickup);
        ASSERT_NE(p, 0u);
        EXPECT_EQ(Lock<WaxCostume>(p)->chorCount, strcmp(pickup, "ikey.nwx") == 0 ? 5u : 1u);
        Unlock(p);
    }
}

TEST_F(DemoContentTest, ItemsNameTheirLogicCostumeAndValues)
{
    // An empty string is an expected value too: the IAMMO item has a function but no animation,
    // and DEMO has neither.
    struct Case
    {
        const char* file;
        const char* name;
        const char* function;
        const char* animation;
    } cases[] = {{"bgy1.itm", "BGY1", "BGY_New", "BGY.NWX"},
                 {"gkey.itm", "GKEY", "Inv_GroundObject", "GKEY.NWX"},
                 {"ikey.itm", "IKEY", "Inv_GenericObject", "IKEY.NWX"},
                 {"gammo.itm", "GAMMO", "Inv_GroundObject", "GAMMO.NWX"},
                 {"iammo.itm", "IAMMO", "Inv_GenericObject", ""},
                 {"ghealth.itm", "GHEALTH", "Inv_InstantGroundObject", "GHEALTH.NWX"},
                 {"crate.itm", "CRATE", "Generic_New", "CRATE.3DO"},
                 {"demo.itm", "DEMO", "", ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        MHANDLE item = Item_LoadItem(c.file);
        ASSERT_NE(item, nullptr);
        const ItemBlock* b = static_cast<ItemBlock*>(ts->HandleLock(item));
        EXPECT_STREQ(b->name, c.name);
        EXPECT_STREQ(b->function, c.function);
        EXPECT_STREQ(b->animation, c.animation);
        ts->HandleUnlock(item);
    }
    int32_t value = 0;
    // The return value 0 means the key was found and the value stored; both are checked, as value
    // carries over from one query to the next.
    EXPECT_EQ(Item_GetDataInt(Item_LoadItem("bgy1.itm"), "HIT_CHOR", &value), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(Item_GetDataInt(Item_LoadItem("ikey.itm"), "USE_ID", &value), 0);
    EXPECT_EQ(value, 7);
    char text[32];
    EXPECT_EQ(Item_GetDataStr(Item_LoadItem("gkey.itm"), "PICKUP", text, sizeof(text)), 0);
    // The ground key's PICKUP value is the name of the IKEY item checked above, which links the
    // two items.
    EXPECT_STREQ(text, "IKEY");
    // The log is searched after all the loads, so one check covers each item file read in this
    // test.
    EXPECT_EQ(ts.Log(LogChannel::Warning).find("Unknown directive"), std::string::npos);
    EXPECT_EQ(ts.Log(LogChannel::Warning).find("unfilled"), std::string::npos);
}

TEST_F(DemoContentTest, AnimatedTexturesNameTheirFrames)
{
    // The switch rests after each of its two textures because a STOP follows each one; the lava
    // script sets a rate, runs through four textures and jumps back.
    struct Case
    {
        const char* name;
        int16_t count;
        std::vector<uint32_t> opcodes;
        const char* first;
    } cases[] = {{"switch.atx", 4, {ATX_TEXTURE, ATX_STOP, ATX_TEXTURE, ATX_STOP}, "swoff.pcx"},
                 {"lava.atx",
                  6,
                  {ATX_RATE, ATX_TEXTURE, ATX_TEXTURE, ATX_TEXTURE, ATX_TEXTURE, ATX_GOTO},
                  "wall.pcx"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResHandle h = Res_Alloc(ATX_TYPE, c.name);
        ASSERT_NE(h, 0u);
        const AtxScript* sc = Lock<AtxScript>(h);
        // This must be fatal: the loop below runs to the script's own count and would read past
        // the expected opcodes if it were larger.
        ASSERT_EQ(sc->count, c.count);
        for (int16_t i = 0; i < sc->count; ++i)
            EXPECT_EQ(sc->instructions[i].opcode, c.opcodes[size_t(i)]);
        // The default texture is the first one the script shows, compared by resource handle.
        EXPECT_EQ(sc->defaultTexture, Res_GetHandle(TEXTURE_TYPE_TXTM, c.first));
        Unlock(h);
    }
    EXPECT_EQ(ts.Log(LogChannel::Warning).find("Unknown directive"), std::string::npos);
}

TEST_F(DemoContentTest, CrateAndSounds)
{
    ResHandle h = Res_Alloc(OBJ3DO_TYPE, "crate.3do");
    ASSERT_NE(h, 0u);
    const Object3D* m = Lock<Object3D>(h);
    EXPECT_EQ(m->vertexCount, 8);
    EXPECT_EQ(m->polygonCount, 6);
    ASSERT_EQ(m->textureCount, 1);
    EXPECT_EQ(m->textures[0].texture, Res_GetHandle(TEXTURE_TYPE_TXTM, "crate.pcx"));
    for (int i = 0; i < 6; ++i)
    {
        // Outward: from the cube's centre (0, 2, 0) to the face, along the normal.
        const Obj3DPolygon& p = m->polygons[i];
        // A stored normal is a point, not a direction: it lies at the polygon's second vertex plus
        // the normal. Subtracting that vertex gives the direction. Vertices and normals both take
        // three floats per entry.
        const float* base = m->vertices + 3 * p.indices[1];
        float dot = 0;
        for (int k = 0; k < 3; ++k)
        {
            float centre = 0;
            // The average of the four corners gives the face's centre on axis k.
            for (int c = 0; c < 4; ++c) centre += m->vertices[3 * p.indices[c] + k] / 4.0f;
            dot += (m->polygonNormals[3 * i + k] - base[k]) * (centre - (k == 1 ? 2.0f : 0.0f));
        }
        // With a unit normal the sum is the distance from the cube's centre to the face, so a
        // normal that points inward gives a negative number and fails.
        EXPECT_GT(dot, 1.9f) << "face " << i;
    }
    Unlock(h);
    for (const char* name :
         {"pickup.wav", "switch.wav", "enmyshot.wav", "bgy1hit.wav", "bgy1die.wav"})
    {
        SCOPED_TRACE(name);
        SysFile f = ts->FileOpen(name, "rb");
        ASSERT_NE(f, nullptr);
        // Twelve bytes cover the RIFF tag, a four-byte size and the WAVE tag. The size is not
        // checked, and memcmp is used because the tags have no terminator.
        char head[12] = {};
        EXPECT_EQ(ts->FileRead(f, head, 12), 12u);
        EXPECT_EQ(memcmp(head, "RIFF", 4), 0);
        EXPECT_EQ(memcmp(head + 8, "WAVE", 4), 0);
        ts->FileClose(f);
    }
}
} // namespace
