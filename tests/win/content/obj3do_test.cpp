// 3D objects: the decoded crate (counts, texture coordinates, outward normals, radius), shading
// and colour words, limits, refused files, and instances with their saved form.
#include <cmath>
#include <cstring>

#include "content_fixture.h"
#include "test_save_stream.h"
#include "win/src/content/obj3do.h"

namespace
{
using contenttest::Bytes;
using contenttest::ContentTest;

// A cube with x and z from -2 to 2 and y from 0 to 4, so its centre is (0, 2, 0). The six texture
// quads share four texture vertices; vertex 1 lies outside the unit square in both coordinates,
// which the loader has to limit.
const char* const kCrate = R"(3DO 2.0
3DONAME crate
OBJECTS 1
VERTICES 8
POLYGONS 6
PALETTE demo.pcx
TEXTURES 1
TEXTURE: crate.pcx
OBJECT "box"
TEXTURE 0
VERTICES 8
0: -2.0 0.0 -2.0
1: 2.0 0.0 -2.0
2: 2.0 4.0 -2.0
3: -2.0 4.0 -2.0
4: -2.0 0.0 2.0
5: 2.0 0.0 2.0
6: 2.0 4.0 2.0
7: -2.0 4.0 2.0
QUADS 6
0: 0 1 2 3 32 TEXTURE GREY
1: 5 4 7 6 32 TEXTURE GREY
2: 4 0 3 7 32 TEXTURE GREY
3: 1 5 6 2 32 TEXTURE GREY
4: 3 2 6 7 32 TEXTURE GREY
5: 4 5 1 0 32 TEXTURE GREY
TEXTURE VERTICES 4
0: 0.0 0.0
1: 1.5 -0.2
2: 1.0 1.0
3: 0.0 1.0
TEXTURE QUADS 6
0: 0 1 2 3
1: 0 1 2 3
2: 0 1 2 3
3: 0 1 2 3
4: 0 1 2 3
5: 0 1 2 3
)";

// A model of triangles over one part: the header, then `body` after the part's VERTICES line.
std::string Triangles(const std::string& body, int vertices = 3, int polygons = 1,
                      const std::string& textures = "TEXTURES 0\n", int textureIndex = -1)
{
    // The header counts come from the arguments, not from `body`, so a test can make the two
    // disagree. The default texture index -1 gives a part without texture, and the text may then
    // end after its polygon list.
    return "3DO 2.0\n3DONAME t\nOBJECTS 1\nVERTICES " + std::to_string(vertices) + "\nPOLYGONS " +
           std::to_string(polygons) + "\nPALETTE p\n" + textures + "OBJECT \"t\"\nTEXTURE " +
           std::to_string(textureIndex) + "\n" + body;
}
// Stops right after the TRIANGLES line, 12 characters long with its newline, so that callers can
// append their own polygon lines or cut that line off and announce another count.
const std::string kTriangle = "VERTICES 3\n0: 0 0 0\n1: 1 0 0\n2: 0 1 0\nTRIANGLES 1\n";

class Obj3DOTest : public ContentTest
{
  protected:
    void SetUp() override
    {
        ContentTest::SetUp();
        ModuleDesc desc{};
        ASSERT_EQ(Obj3DO_SysInitialize(ts, &desc), 0);
        Obj3DO_RegisterType();
        ASSERT_NE(SysDef_CreateDefaultTexture(), nullptr);
        // Width and height differ, so a test can tell u scaled by 64 from v scaled by 32.
        Write("crate.pcx", Picture(64, 32, [](int x, int y) { return 16 + ((x ^ y) & 63); }));
        ts.ClearLog();
    }
    ResHandle Load(const std::string& text, const char* name = "model.3do")
    {
        Write(name, text);
        return Res_Alloc(OBJ3DO_TYPE, name);
    }
};

TEST_F(Obj3DOTest, TheCrateDecodesWithOutwardNormals)
{
    ResHandle h = Load(kCrate, "crate.3do");
    ASSERT_NE(h, 0u);
    auto* m = Lock<Object3D>(h);
    EXPECT_EQ(m->id, reinterpret_cast<MHANDLE>(h));
    EXPECT_EQ(m->vertexCount, 8);
    EXPECT_EQ(m->polygonCount, 6);
    EXPECT_EQ(m->flags, OBJ3D_FLAG_INIT);
    EXPECT_EQ(m->vertexNormals, nullptr);
    EXPECT_EQ(m->textureCount, 1);
    EXPECT_EQ(m->orderClass, 0u);
    EXPECT_NE(m->textures[0].texture, 0u);
    // The radius is measured from the model's origin, not from the cube's centre: the farthest
    // corners, such as (2, 4, 2), give sqrt(24), about 4.9.
    EXPECT_FLOAT_EQ(m->radius, std::sqrt(4.0f + 16.0f + 4.0f));
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        const Obj3DPolygon& p = m->polygons[i];
        EXPECT_EQ(p.number, i);
        EXPECT_EQ(p.shading, OBJ3D_TEXTURE);
        EXPECT_EQ(p.colour, 32);
        EXPECT_EQ(p.vertexCount, 4);
        EXPECT_EQ(p.texture, m->textures[0].texture);
        ASSERT_NE(p.uv, nullptr);
        // The normal point minus its base vertex points away from the cube's centre (0, 2, 0).
        const float* base = m->vertices + 3 * p.indices[1];
        float n[3], centre[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) n[k] = m->polygonNormals[3 * i + k] - base[k];
        for (uint32_t c = 0; c < 4; ++c)
            for (int k = 0; k < 3; ++k) centre[k] += m->vertices[3 * p.indices[c] + k] / 4.0f;
        // For face 0 the centre is (0, 2, -2), so `out` is (0, 0, -2) and an outward unit normal
        // (0, 0, -1) gives a product of 2; an inward one gives -2. The cross product of that
        // face's first two edges points to +z, so the loader must use the opposite sense.
        const float out[3] = {centre[0], centre[1] - 2.0f, centre[2]};
        EXPECT_GT(n[0] * out[0] + n[1] * out[1] + n[2] * out[2], 1.9f);
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f);
    }
    // Texture vertex (1.5, -0.2) is kept as (0.99999988, 0), then scaled by the texture size.
    const float* uv = m->polygons[0].uv;
    // The array holds a u, v pair per corner: 2 and 3 belong to corner 1, 5 is the v of corner 2.
    // That v is exactly 1.0 in the file and is lowered too, so the scaled value stays just under
    // 32 instead of reaching the texture's height.
    EXPECT_EQ(uv[2], 0.99999988f * 64.0f);
    EXPECT_EQ(uv[3], 0.0f);
    EXPECT_EQ(uv[5], 0.99999988f * 32.0f);
    Unlock(h);
    ResRequest size{RES_OP_SIZE, "crate.3do", OBJ3DO_TYPE, h, 0};
    EXPECT_EQ(Obj3DO_ResHandler(&size), 1);
    EXPECT_GT(size.result, 8u * 12u);
}

TEST_F(Obj3DOTest, ShadingAndColourWords)
{
    // The colour word wins over the number before it: GREY turns 12 into 32 and BLACK turns 7 into
    // 39. The unknown pink keeps 12 and logs a debug message. VERTEX is stored as flat shading.
    const std::string body =
        "VERTICES 4\n0: 0 0 0\n1: 1 0 0\n2: 0 1 0\n3: 0 0 1\nTRIANGLES 3\n"
        "0: 0 1 2 12 GOURAUD GREY\n1: 0 2 3 12 FLAT pink\n2: 0 3 1 7 VERTEX BLACK\n";
    ResHandle h = Load(Triangles(body, 4, 3));
    ASSERT_NE(h, 0u);
    auto* m = Lock<Object3D>(h);
    EXPECT_EQ(m->flags, OBJ3D_FLAG_POINTS); // VERTEX sets the flags, after GOURAUD
    EXPECT_EQ(m->vertexNormals, nullptr);
    EXPECT_EQ(m->polygons[0].colour, 32);
    EXPECT_EQ(m->polygons[0].shading, OBJ3D_GOURAUD);
    EXPECT_EQ(m->polygons[1].colour, 12);
    EXPECT_EQ(m->polygons[2].colour, 39);
    EXPECT_EQ(m->polygons[2].shading, OBJ3D_FLAT);
    EXPECT_EQ(m->polygons[0].texture, 0u);
    Unlock(h);
    EXPECT_TRUE(Logged(LogChannel::Debug, "obj3DO_GetColorFromString:  unrecognized color name\n"));

    ResHandle g = Load(Triangles(kTriangle + "0: 0 1 2 5 GOURTEX DYNBROWN\n"), "gour.3do");
    ASSERT_NE(g, 0u);
    auto* gm = Lock<Object3D>(g);
    EXPECT_EQ(gm->flags, OBJ3D_FLAG_INIT | OBJ3D_FLAG_VERTEX_NORMALS);
    // The z offset tested below is -1: the triangle's corners run counter-clockwise seen from +z,
    // and, as with the crate's face 0, the normal points to the other side.
    ASSERT_NE(gm->vertexNormals, nullptr);
    EXPECT_EQ(gm->polygons[0].colour, 216);
    // Each vertex normal point is its vertex plus the unit normal of the one triangle (+z).
    EXPECT_NEAR(gm->vertexNormals[3 * 1 + 2] - gm->vertices[3 * 1 + 2], -1.0f, 1e-5f);
    Unlock(g);
}

TEST_F(Obj3DOTest, LimitsAndFallbacks)
{
    std::string many = "3DO 2.0\n3DONAME m\nOBJECTS 1\nVERTICES 500\nPOLYGONS 1\nPALETTE p\n"
                       "TEXTURES 1\nTEXTURE: absent.pcx\nOBJECT \"m\"\nTEXTURE 0\nVERTICES 500\n";
    for (int i = 0; i < 500; ++i)
        many += std::to_string(i) + ": " + std::to_string(i % 7) + " 1 2\n";
    many += "TRIANGLES 1\n0: 0 1 2 3 TEXTURE KNIFEBROWN\nTEXTURE VERTICES 1\n0: 0.5 0.5\n";
    ResHandle h = Load(many);
    ASSERT_NE(h, 0u);
    auto* m = Lock<Object3D>(h);
    EXPECT_EQ(m->vertexCount, 500);
    EXPECT_EQ(m->polygons[0].colour, 153);
    // A missing picture does not refuse the model; the default texture takes its place and a
    // warning names both.
    EXPECT_EQ(m->textures[0].texture, Res_GetHandle(TEXTURE_TYPE_TXTM, "sysdef.pcx"));
    Unlock(h);
    EXPECT_TRUE(Logged(LogChannel::Warning,
                       "Object3d_Load: <absent.pcx> NOT FOUND - using default: <sysdef.pcx>"));

    ts.ClearLog();
    std::string over = many;
    // The search stops at the first match, the header's line, so the part still announces 500 and
    // the refusal comes from the header count alone.
    over.replace(over.find("VERTICES 500"), 12, "VERTICES 501");
    EXPECT_EQ(Load(over, "over.3do"), 0u);
    EXPECT_TRUE(Logged(LogChannel::Error, "Obj3do_Load: Object has 501 vertices, max is 500\n"));
}

TEST_F(Obj3DOTest, ShortListsAreLoggedAndLoadingGoesOn)
{
    // Two triangles announced, one given; texture -1 skips the texture section.
    ResHandle h = Load(Triangles(kTriangle.substr(0, kTriangle.size() - 12) + "TRIANGLES 2\n" +
                                     "0: 0 1 2 3 FLAT GREY\n",
                                 3, 2));
    ASSERT_NE(h, 0u);
    // The count is the one triangle read, not the two announced. Too few entries only cost a
    // warning, while more than the header announces are refused, as CorruptFilesAreRefused shows.
    EXPECT_EQ(Lock<Object3D>(h)->polygonCount, 1);
    Unlock(h);
    EXPECT_TRUE(Logged(LogChannel::Warning,
                       "Object3D_Load: Premature end of triangles list, expected: 2, got 1\n"));
}

TEST_F(Obj3DOTest, CorruptFilesAreRefused)
{
    const std::string tex = "TEXTURES 1\nTEXTURE: crate.pcx\n";
    const std::string flat = "0: 0 1 2 3 FLAT GREY\n";
    // Two cases patch the text by position. In "more polygons than header" the offset ending in -
    // 2 is the digit before kTriangle's last newline, so TRIANGLES 1 becomes 2 while the header
    // keeps 1. In "missing part" offset 18 is the OBJECTS line, after 8 characters of version and
    // 10 of name. The 3e38 of the last case is still a finite float, so a range check has to catch
    // it.
    struct Case
    {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"version 2.1", "3DO 2.1\n",
         "Obj3do_Load: Invalid version number (2.1), supported: (2.0)\n"},
        {"version 1.0", "3DO 1.0\n", "supported: (2.0)"},
        {"no header", "HELLO\n", "Obj3do_Load: Expecting '3DO (major#).(minor#)'\n"},
        {"empty", "", "Obj3do_Load: Expecting '3DO (major#).(minor#)'\n"},
        {"401 polygons", "3DO 2.0\n3DONAME a\nOBJECTS 1\nVERTICES 3\nPOLYGONS 401\n",
         "Obj3do_Load: Object has 401 polygons, max is 400\n"},
        {"no 3doname", "3DO 2.0\nOBJECTS 1\n",
         "Obj3do_Load: Expecting 3DONAME name\nGot <OBJECTS 1>\n"},
        {"negative count", "3DO 2.0\n3DONAME a\nOBJECTS 1\nVERTICES -3\nPOLYGONS 1\n",
         "a count is negative"},
        {"vertex outside part", Triangles(kTriangle + "0: 0 1 3 3 FLAT GREY\n"),
         "names a vertex outside"},
        {"negative vertex", Triangles(kTriangle + "0: 0 -1 2 3 FLAT GREY\n"),
         "names a vertex outside"},
        {"texture index", Triangles(kTriangle + flat, 3, 1, tex, 1), "names a texture the table"},
        {"more vertices than header", Triangles(kTriangle + flat, 2),
         "more vertices than the header"},
        {"more polygons than header",
         Triangles(kTriangle + flat + flat, 3, 1)
             .replace(Triangles("", 3, 1).size() + kTriangle.size() - 2, 1, "2"),
         "more polygons than the header"},
        {"bad shading", Triangles(kTriangle + "0: 0 1 2 3 SHINY GREY\n"),
         "Obj3DO_Load: Invalid shade type: SHINY\n"},
        {"too many texture vertices",
         Triangles(kTriangle + flat + "TEXTURE VERTICES 501\n", 3, 1, tex, 0),
         "more texture vertices than the table"},
        {"texture vertex outside",
         Triangles(kTriangle + flat +
                       "TEXTURE VERTICES 1\n0: 0 0\n"
                       "TEXTURE TRIANGLES 1\n0: 0 0 1\n",
                   3, 1, tex, 0),
         "names a texture vertex outside"},
        {"more texture polygons",
         Triangles(kTriangle + flat +
                       "TEXTURE VERTICES 1\n0: 0 0\n"
                       "TEXTURE TRIANGLES 2\n",
                   3, 1, tex, 0),
         "more texture polygons than polygons"},
        {"texture quads on triangles",
         Triangles(kTriangle + flat +
                       "TEXTURE VERTICES 1\n0: 0 0\n"
                       "TEXTURE QUADS 1\n0: 0 0 0 0\n",
                   3, 1, tex, 0),
         "another corner count"},
        {"missing part", Triangles(kTriangle + flat).replace(18, 9, "OBJECTS 2"),
         "Obj3do_Load: Expecting OBJECT \"name\"\nGot <>\n"},
        {"not a number",
         Triangles("VERTICES 3\n0: nan 0 0\n1: 1 0 0\n2: 0 1 0\nTRIANGLES 1\n" + flat),
         "not a finite point"},
        {"a vertex at 3e38",
         Triangles("VERTICES 3\n0: 0 3e38 0\n1: 1 0 0\n2: 0 1 0\nTRIANGLES 1\n" + flat),
         "a vertex lies out of range"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ts.ClearLog();
        const std::string name = "bad" + std::to_string(n++) + ".3do";
        EXPECT_EQ(Load(c.text, name.c_str()), 0u);
        EXPECT_NE(ts.AllLog().find(c.message), std::string::npos) << ts.AllLog();
        EXPECT_TRUE(Logged(LogChannel::Error, "<" + name + ">"));
    }
}

TEST_F(Obj3DOTest, InstancesCountUsesAndSaveTheirState)
{
    ResHandle h = Load(kCrate, "crate.3do");
    ASSERT_NE(h, 0u);
    Obj3DOInstance* inst = Obj3DO_CreateInstance(h);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->ID, inst);
    Obj3DO_SetAngles(inst, 1, 2, 3);
    int32_t a, b, c;
    Obj3DO_GetAngles(inst, &a, &b, &c);
    // Packs the three angles as decimal digits, so one comparison catches a swapped order: 3, 2, 1
    // would give 321.
    EXPECT_EQ(a * 100 + b * 10 + c, 123);
    float spin[3];
    EXPECT_EQ(Obj3DO_GetAngles(static_cast<void*>(inst), spin), 0); // the motion code's view
    EXPECT_EQ(spin[0] * 100 + spin[1] * 10 + spin[2], 123.0f);
    const float stop[3] = {1.0f, 0.0f, 0.0f};
    EXPECT_EQ(Obj3DO_SetAngles(static_cast<void*>(inst), stop), 0);
    Obj3DO_GetAngles(inst, &a, &b, &c);
    EXPECT_EQ(a * 100 + b * 10 + c, 100);
    Obj3DO_SetAngles(inst, 1, 2, 3);
    EXPECT_EQ(Obj3DO_GetAngles(static_cast<void*>(nullptr), spin), 1);
    float* m = Obj3DO_GetRenderData(inst);
    for (int i = 0; i < 9; ++i) m[i] = float(i + 1);
    TestSaveStream::Clear();
    // The save callbacks take no context, so the stream is static and shared; assigning through
    // this reference replaces what Read delivers.
    Bytes& stream = TestSaveStream::Bytes();
    auto write = TestSaveStream::WriteBuffer;
    auto read = TestSaveStream::Read;
    EXPECT_EQ(Obj3DO_SaveInstance(write, nullptr), 0);
    EXPECT_EQ(stream, Bytes{0});
    EXPECT_EQ(Obj3DO_SaveInstance(write, inst), 0);
    // The first byte is the 0 of the null save. Then come the byte 1 for a present instance, the
    // name length 9, the name crate.3do, nine floats of orientation and three 32-bit angles.
    ASSERT_EQ(stream.size(), 1u + 1u + 1u + 9u + 36u + 12u);
    // The matrix starts at offset 12, so this is its second float: m[3], which holds 4; row order
    // would give m[1], which is 2.
    EXPECT_EQ(Bytes_GetF32(&stream[12 + 4]), 4.0f); // column order: m0, m3, m6, ...
    TestSaveStream::Rewind();
    uint8_t empty = 1;
    ASSERT_EQ(read(&empty, 1), 0); // past the empty save's byte
    Obj3DOInstance* back = nullptr;
    ASSERT_EQ(Obj3DO_RestoreInstance(read, &back), 0);
    ASSERT_NE(back, nullptr);
    // The stream holds the model's name, not its handle, so the restore must find the loaded
    // resource again and arrive at the same handle.
    EXPECT_EQ(back->model, h);
    EXPECT_EQ(memcmp(back->orientation, inst->orientation, sizeof(inst->orientation)), 0);
    EXPECT_EQ(back->angleC, 3);
    Obj3DO_FreeInstance(back);
    Obj3DO_FreeInstance(inst);
    EXPECT_EQ(Obj3DO_CreateInstance(12345), nullptr);
    // Announces an instance with a name of 50 characters but gives one byte of it. `back` still
    // holds the address freed above, so the null check shows that a failed restore resets it.
    stream = Bytes{1, 50, 'x'};
    TestSaveStream::Rewind();
    EXPECT_EQ(Obj3DO_RestoreInstance(read, &back), 1);
    EXPECT_EQ(back, nullptr);
}

TEST_F(Obj3DOTest, SaveBlockCarriesTheCostumeTag)
{
    TestSaveStream::Clear();
    EXPECT_EQ(Obj3DO_SysSave(TestSaveStream::Write), 0);
    const Bytes& block = TestSaveStream::Bytes();
    // Fatal, because the tag below is read through begin() + 4, which needs at least four bytes.
    ASSERT_EQ(block.size(), 12u);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 4), "WaxB");
}
} // namespace
