/*
 * Loads text 3D models into handle blocks and manages the placed instances that refer to them. The
 * resource handler passes an opened file to the loader, which checks the header, sizes the arrays
 * from its counts, then reads the parts one after another into shared vertex and polygon arrays.
 * Normals and the radius are computed once the parse succeeds; a failure frees the half-built
 * model through the same path as a normal release. Instances hold their own reference to the model
 * with an orientation and three angles, and are saved by model name. The services pointer must be
 * set by initialisation before a load.
 */
#include "win/src/content/obj3do.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "eng/src/math/emath.h"
#include "util/src/memory.h"
#include "util/src/module.h"
#include "db/src/levelline.h"
#include "win/src/content/texture.h"
#include "win/src/content/resfile.h"

namespace
{
ModuleLife obj3do_life{"Obj3DO", "Obj3DO"};
SystemServices* obj3do_services = nullptr;

// The sscanf fields in the loader are capped at 127 characters to match this size: 127 and the
// terminator fill a buffer exactly. Change the two together.
constexpr int OBJ3DO_LINE = 128;
constexpr float OBJ3DO_UV_MAX = 0.99999988f; // the largest f32 below 1

// The model file's lines, with one line pushed back when a list ends early.
struct Obj3DLines
{
    SysFile file;
    char line[OBJ3DO_LINE];
    bool pending = false;

    bool Next()
    {
        // A pushed-back line is still in the buffer, so handing it out again needs no copy. This
        // works for a single line, and only until the next real read overwrites it.
        if (pending)
        {
            pending = false;
            return true;
        }
        return Level_ParseLine(file, line, sizeof(line), 0) == 1;
    }
    void PushBack() { pending = true; }
};

// An instance carries its own address in ID, so a null pointer, a block that was not built by
// Obj3DO_CreateInstance or a bitwise copy at another address ends in Fatal.
void obj3do_Check(const Obj3DOInstance* inst)
{
    if (!inst || inst != inst->ID)
        obj3do_services->Fatal("inst == (((Obj3DOInstance*)inst)->ID)", "obj3do", __LINE__);
}

// Locks a model and verifies that the record's id is the handle it was reached by. The lock stays
// held on return, so the caller must unlock the handle.
Object3D* obj3do_Lock(MHANDLE h)
{
    auto* m = static_cast<Object3D*>(obj3do_services->HandleLock(h));
    if (m->id != h)
        obj3do_services->Fatal("(hObj3d) == (((Object3D*)MEMREF(hObj3d))->id)", "obj3do", __LINE__);
    return m;
}

// Maps a colour word to a fixed palette index. An unknown word is logged and falls back to the
// number given on the same polygon line, so "216 DYNBROWN" and "216 OTHER" both give 216.
int32_t obj3do_Colour(const char* word, int32_t number)
{
    if (strcmp(word, "BLACK") == 0) return 39;
    if (strcmp(word, "DYNBROWN") == 0) return 216;
    if (strcmp(word, "KNIFEBROWN") == 0) return 153;
    if (strcmp(word, "GREY") == 0) return 32;
    obj3do_services->LogDebug("obj3DO_GetColorFromString:  unrecognized color name\n");
    return number;
}

// The shading of a word: 0-4, 5 for VERTEX, -1 for none.
int32_t obj3do_Shading(const char* word)
{
    static const char* const names[] = {"FLAT", "GOURAUD", "TEXTURE", "GOURTEX", "PLANE", "VERTEX"};
    // The position in the table is the shading value itself, so reordering the names would change
    // what loaded polygons get.
    for (int32_t i = 0; i < 6; ++i)
        if (strcmp(word, names[i]) == 0) return i;
    return -1;
}

// Gives the size in texels, or 0 by 0 for no texture. The resource handle is used directly as the
// memory handle of the texture record, which is locked just long enough to read both values.
void obj3do_TextureSize(ResHandle handle, float* width, float* height)
{
    *width = *height = 0.0f;
    if (!handle) return;
    auto h = reinterpret_cast<MHANDLE>(handle);
    const auto* t = static_cast<Texture*>(obj3do_services->HandleLock(h));
    *width = float(t->width);
    *height = float(t->height);
    obj3do_services->HandleUnlock(h);
}

// Computes (a - b) x (c - b), so the order of the corners decides which way the result points.
// With b at the origin, a = (1,0,0) and c = (0,1,0) the result is (0,0,1).
void obj3do_Cross(const float* a, const float* b, const float* c, float* out)
{
    const float u[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const float v[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
    out[0] = u[1] * v[2] - u[2] * v[1];
    out[1] = u[2] * v[0] - u[0] * v[2];
    out[2] = u[0] * v[1] - u[1] * v[0];
}

void obj3do_Normalise(float* v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector, as from three corners on one line, is left at zero; dividing by its length
    // would produce NaN.
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i) v[i] /= length;
}

// The loader proper; false (after its message) when the file is refused.
class Obj3DLoader
{
  public:
    Obj3DLoader(SysFile file, const char* name, Object3D* model) : name_(name), m_(model)
    {
        lines_.file = file;
    }
    bool Run();

  private:
    bool Expect(const char* format, const char* message, int* value, char* word = nullptr);
    bool Refuse(const char* reason)
    {
        obj3do_services->LogError("Obj3DO_Load: <%s> refused: %s\n", name_, reason);
        return false;
    }
    bool ReadPart();

    Obj3DLines lines_;
    const char* name_;
    Object3D* m_;
    // The header's totals are the capacity of the arrays, while the model's own counts grow with
    // what is really read. Each part is checked against the difference before it stores anything.
    int32_t headerVertices_ = 0;
    int32_t headerPolygons_ = 0;
};

// Reads one header line that must yield exactly one value. The caller picks the target: with
// `word` set the format must hold a string field, otherwise an integer one for `value`. On failure
// the warning is logged and false returned.
bool Obj3DLoader::Expect(const char* format, const char* message, int* value, char* word)
{
    SystemServices* s = obj3do_services;
    const bool got = lines_.Next();
    // Emptying the buffer makes the scan fail after a failed read and keeps an earlier line out of
    // the warning.
    if (!got) lines_.line[0] = '\0';
    const int n = word ? sscanf(lines_.line, format, word) : sscanf(lines_.line, format, value);
    if (got && n == 1) return true;
    s->LogWarning(message, lines_.line);
    return false;
}

bool Obj3DLoader::Run()
{
    SystemServices* s = obj3do_services;
    char word[OBJ3DO_LINE];
    int major = 0, minor = 0;
    if (!lines_.Next() || sscanf(lines_.line, " 3DO %d.%d", &major, &minor) != 2)
    {
        s->LogWarning("Obj3do_Load: Expecting '3DO (major#).(minor#)'\n");
        s->LogWarning("got <%s>\n", lines_.line);
        return false;
    }
    if (major != 2 || minor != 0)
    {
        s->LogError("Obj3do_Load: Invalid version number (%d.%d), supported: (%d.%d)\n", major,
                    minor, 2, 0);
        return false;
    }
    int parts = 0, textures = 0;
    // The name is required to be present but is not kept; the PALETTE line below is treated the
    // same way.
    if (!Expect(" 3DONAME %127s", "Obj3do_Load: Expecting 3DONAME name\nGot <%s>\n", nullptr, word))
        return false;
    if (!Expect(" OBJECTS %d", "Obj3do_Load: Expecting OBJECTS #\nGot <%s>\n", &parts))
        return false;
    if (!Expect(" VERTICES %d", "Obj3do_Load: Expecting VERTICES #\nGot <%s>\n", &headerVertices_))
        return false;
    if (headerVertices_ > OBJ3DO_MAX_VERTICES)
    {
        s->LogError("Obj3do_Load: Object has %d vertices, max is %d\n", headerVertices_,
                    OBJ3DO_MAX_VERTICES);
        return false;
    }
    if (!Expect(" POLYGONS %d", "Obj3do_Load: Expecting POLYGONS #\nGot <%s>\n", &headerPolygons_))
        return false;
    if (headerPolygons_ > OBJ3DO_MAX_POLYGONS)
    {
        s->LogError("Obj3do_Load: Object has %d polygons, max is %d\n", headerPolygons_,
                    OBJ3DO_MAX_POLYGONS);
        return false;
    }
    // The limits above are upper bounds only, so negative counts are stopped here, before they
    // reach the size calculations of the allocations.
    if (headerVertices_ < 0 || headerPolygons_ < 0 || parts < 0)
        return Refuse("a count is negative");
    if (!Expect(" PALETTE %127s", "Obj3do_Load: Expecting PALETTE #\nGot <%s>\n", nullptr, word))
        return false;
    if (!Expect(" TEXTURES %d", "Obj3do_Load: Expecting TEXTURES #\nGot <%s>\n", &textures))
        return false;
    if (textures < 0 || textures > OBJ3DO_MAX_TEXTURES)
        return Refuse("the texture count is out of range");
    // One extra element keeps the request above zero bytes for an empty model, so a null result
    // can be read as out of memory.
    m_->vertices =
        static_cast<float*>(s->Alloc(uint32_t(3 * sizeof(float) * (headerVertices_ + 1))));
    m_->polygons = static_cast<Obj3DPolygon*>(
        s->Alloc(uint32_t(sizeof(Obj3DPolygon) * (headerPolygons_ + 1))));
    if (!m_->vertices || !m_->polygons) return Refuse("out of memory");
    memset(m_->polygons, 0, sizeof(Obj3DPolygon) * size_t(headerPolygons_ + 1));
    if (textures > 0)
    {
        m_->textures =
            static_cast<Obj3DTexture*>(s->Alloc(uint32_t(sizeof(Obj3DTexture) * textures)));
        if (!m_->textures) return Refuse("out of memory");
        memset(m_->textures, 0, sizeof(Obj3DTexture) * size_t(textures));
        // The table is zeroed before its count is set. From here Obj3DO_Free can walk it after any
        // failure, skipping the entries that hold no texture yet.
        m_->textureCount = textures;
    }
    for (int32_t i = 0; i < textures; ++i)
    {
        if (!lines_.Next() || sscanf(lines_.line, " TEXTURE: %127s", word) != 1)
        {
            s->LogWarning("Object3D_Load: Premature end of texture list, expected: %d, got %d\n",
                          textures, i);
            // A short list is tolerated: the line that did not fit is handed back for the first
            // part to read as its OBJECT line, and the remaining entries keep a zero handle.
            lines_.PushBack();
            break;
        }
        ResHandle t = Res_Alloc(TEXTURE_TYPE_TXTM, word);
        if (!t)
        {
            s->LogWarning("Object3d_Load: <%s> NOT FOUND - using default: <%s>", word,
                          "sysdef.pcx");
            t = Res_Alloc(TEXTURE_TYPE_TXTM, "sysdef.pcx");
            if (!t) s->LogError("Object3d_Load: Default texture:<%s> NOT FOUND ", "sysdef.pcx");
        }
        m_->textures[i].texture = t;
    }
    for (int32_t p = 0; p < parts; ++p)
        if (!ReadPart()) return false;
    return true;
}

// Reads one part: name, texture index, vertices, polygons and, for a textured part, texture
// vertices and texture polygons. Indices in the file count from the start of the part and are
// turned into model-wide ones here. A list that ends early is accepted with a warning, while an
// inconsistent count or index refuses the whole model.
bool Obj3DLoader::ReadPart()
{
    SystemServices* s = obj3do_services;
    char word[OBJ3DO_LINE];
    int textureIndex = 0, vertices = 0;
    // The bracket field needs at least one character, so a part with an empty name between the
    // quotes is refused.
    if (!Expect(" OBJECT \"%127[^\"]\"", "Obj3do_Load: Expecting OBJECT \"name\"\nGot <%s>\n",
                nullptr, word))
        return false;
    if (!lines_.Next() || sscanf(lines_.line, " TEXTURE %d", &textureIndex) != 1)
    {
        s->LogWarning("Obj3DO_Load: Expecting TEXTURE <name>\n");
        s->LogWarning("got <%s>\n", lines_.line);
        return false;
    }
    // -1 stands for a part without texture. Other values must lie inside the table, so with 3
    // textures the accepted range is -1 to 2.
    if (textureIndex < -1 || textureIndex >= m_->textureCount)
        return Refuse("a part names a texture the table does not hold");
    const ResHandle texture = textureIndex >= 0 ? m_->textures[textureIndex].texture : 0;
    if (!lines_.Next() || sscanf(lines_.line, " VERTICES %d", &vertices) != 1)
    {
        s->LogWarning("Obj3DO_Load: Expecting VERTICES <count>\n");
        s->LogWarning("got <%s>\n", lines_.line);
        return false;
    }
    // Subtracting first avoids overflow in a sum with an unchecked count. With 20 vertices in the
    // header and 8 already read, a part may announce at most 12.
    if (vertices < 0 || vertices > headerVertices_ - m_->vertexCount)
        return Refuse("the parts hold more vertices than the header gives");
    const int32_t base = m_->vertexCount;
    for (int32_t i = 0; i < vertices; ++i)
    {
        int number = 0;
        float x = 0, y = 0, z = 0;
        if (!lines_.Next() || sscanf(lines_.line, " %d: %f %f %f ", &number, &x, &y, &z) != 4)
        {
            s->LogWarning("Object3D_Load: Premature end of vertex list, expected: %d, got %d\n",
                          vertices, i);
            // The line that broke the list may be the polygon header. If 8 vertices are announced
            // but the seventh line reads "TRIANGLES 12", that line is returned and the polygon
            // list starts from it.
            lines_.PushBack();
            break;
        }
        // NaN has to be caught here because the range test below would let it through: any
        // comparison with NaN is false.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            return Refuse("a vertex is not a finite point");
        // Far beyond any level: such a corner would overflow the projection's integers.
        constexpr float OBJ3DO_MAX_COORD = 100000.0f;
        if (std::fabs(x) > OBJ3DO_MAX_COORD || std::fabs(y) > OBJ3DO_MAX_COORD ||
            std::fabs(z) > OBJ3DO_MAX_COORD)
            return Refuse("a vertex lies out of range");
        float* v = m_->vertices + 3 * m_->vertexCount;
        v[0] = x;
        v[1] = y;
        v[2] = z;
        ++m_->vertexCount;
    }
    // Counts the vertices really stored, not those announced, so after a short list the polygon
    // indices are checked against what exists.
    const int32_t partVertices = m_->vertexCount - base;
    int count = 0;
    int corners = 0;
    if (lines_.Next() && sscanf(lines_.line, " TRIANGLES %d", &count) == 1)
        corners = 3;
    else if (sscanf(lines_.line, " QUADS %d", &count) == 1)
        corners = 4;
    else
    {
        s->LogWarning("Obj3DO_Load: Expecting a polygon specifier (TRIANGLE or QUAD)\n");
        s->LogWarning("got <%s>\n", lines_.line);
        return false;
    }
    if (count < 0 || count > headerPolygons_ - m_->polygonCount)
        return Refuse("the parts hold more polygons than the header gives");
    const int32_t firstPolygon = m_->polygonCount;
    bool complete = true;
    for (int32_t i = 0; i < count; ++i)
    {
        int number = 0, colour = 0;
        int idx[4] = {};
        char shade[OBJ3DO_LINE], colourWord[OBJ3DO_LINE];
        const bool got = lines_.Next();
        const int n = !got ? 0
                      : corners == 3
                          ? sscanf(lines_.line, " %d: %d %d %d %d %127s %127s", &number, &idx[0],
                                   &idx[1], &idx[2], &colour, shade, colourWord)
                          : sscanf(lines_.line, " %d: %d %d %d %d %d %127s %127s", &number, &idx[0],
                                   &idx[1], &idx[2], &idx[3], &colour, shade, colourWord);
        // Besides the corners a line holds its number, a colour number, a shading word and a
        // colour word: 7 fields for a triangle and 8 for a quad.
        if (n != 4 + corners)
        {
            if (corners == 3)
            {
                s->LogWarning("Object3D_Load: Triangle list load aborted at line <%s>\n",
                              got ? lines_.line : "");
                s->LogWarning(
                    "Object3D_Load: Premature end of triangles list, expected: %d, got %d\n", count,
                    i);
            }
            else
                s->LogWarning("Object3D_Load: Premature end of quad list, expected: %d, got %d\n",
                              count, i);
            lines_.PushBack();
            complete = false;
            break;
        }
        // Checked before the base is added, since a bad index could otherwise land in another
        // part's vertices and go unnoticed.
        for (int c = 0; c < corners; ++c)
            if (idx[c] < 0 || idx[c] >= partVertices)
                return Refuse("a polygon names a vertex outside its part");
        const int32_t shading = obj3do_Shading(shade);
        if (shading < 0)
        {
            s->LogError("Obj3DO_Load: Invalid shade type: %s\n", shade);
            return false;
        }
        Obj3DPolygon& poly = m_->polygons[m_->polygonCount];
        if (Obj3D_InitPolygon(&poly, corners) != 0) return Refuse("out of memory");
        // Counted only after its index array exists. From then on Obj3DO_Free releases the polygon
        // if a later line refuses the file.
        ++m_->polygonCount;
        poly.number = m_->polygonCount - 1;
        // Moves the index from the part to the model: if earlier parts stored 8 vertices, index 2
        // of this part becomes 10.
        for (int c = 0; c < corners; ++c) poly.indices[c] = uint32_t(idx[c] + base);
        poly.texture = texture;
        poly.colour = obj3do_Colour(colourWord, colour);
        if (shading == 5)
            m_->flags = OBJ3D_FLAG_POINTS;
        else
        {
            // The VERTEX word is a property of the model rather than a polygon shading, so it does
            // not reach this assignment. The two Gouraud kinds request vertex normals, which
            // Obj3DO_Load computes after the parse.
            poly.shading = shading;
            if (shading == OBJ3D_GOURAUD || shading == OBJ3D_GOURTEX)
                m_->flags |= OBJ3D_FLAG_VERTEX_NORMALS;
        }
    }
    // A broken polygon list ends the part here with the polygons read so far, and the pushed-back
    // line goes to the next reader. Parts without a texture have no texture sections to read.
    if (!complete || !texture) return true;
    int uvCount = 0;
    if (!lines_.Next() || sscanf(lines_.line, " TEXTURE VERTICES %d", &uvCount) != 1)
    {
        s->LogWarning("Obj3DO_Load: Expecting TEXTURE VERTICES <num>\n");
        s->LogWarning("got <%s>\n", lines_.line);
        return false;
    }
    if (uvCount < 0 || uvCount > OBJ3DO_MAX_TEXTURE_VERTICES)
        return Refuse("a part has more texture vertices than the table holds");
    std::vector<float> uv;
    for (int32_t i = 0; i < uvCount; ++i)
    {
        int number = 0;
        float u = 0, v = 0;
        if (!lines_.Next() || sscanf(lines_.line, " %d: %f %f ", &number, &u, &v) != 3)
        {
            s->LogWarning("Object3D_Load: Premature end of quad list, expected: %d, got %d\n",
                          uvCount, i);
            lines_.PushBack();
            break;
        }
        for (float* w : {&u, &v})
        {
            if (!(*w >= 0.0f)) *w = 0.0f; // NaN too
            // Keeps the coordinate below 1, so that after scaling it stays inside the texture
            // instead of falling one texel past its edge.
            if (*w >= 1.0f) *w = OBJ3DO_UV_MAX;
        }
        uv.push_back(u);
        uv.push_back(v);
    }
    const int32_t uvs = int32_t(uv.size() / 2);
    int listCount = 0, listCorners = 0;
    // The file may end after the texture vertices. The part is then complete, with polygons that
    // carry no texture coordinates.
    if (!lines_.Next()) return true;
    if (sscanf(lines_.line, " TEXTURE TRIANGLES %d", &listCount) == 1)
        listCorners = 3;
    else if (sscanf(lines_.line, " TEXTURE QUADS %d", &listCount) == 1)
        listCorners = 4;
    else
    {
        // The end of the part; the next part's header is not swallowed with it.
        if (Level_MatchKeyword(lines_.line, "OBJECT")) lines_.PushBack();
        return true;
    }
    // Texture polygons have no reference to the polygon they belong to; they are matched by order
    // within the part. The list may be shorter than the polygon list but not longer.
    const int32_t partPolygons = m_->polygonCount - firstPolygon;
    if (listCount < 0 || listCount > partPolygons)
        return Refuse("a part has more texture polygons than polygons");
    float width = 0, height = 0;
    obj3do_TextureSize(texture, &width, &height);
    for (int32_t i = 0; i < listCount; ++i)
    {
        int number = 0;
        int t[4] = {};
        const bool got = lines_.Next();
        const int n =
            !got ? 0
            : listCorners == 3
                ? sscanf(lines_.line, " %d: %d %d %d ", &number, &t[0], &t[1], &t[2])
                : sscanf(lines_.line, " %d: %d %d %d %d ", &number, &t[0], &t[1], &t[2], &t[3]);
        if (n != 1 + listCorners)
        {
            s->LogWarning(listCorners == 3
                              ? "Object3D_Load: Premature end of Texture triangle list, "
                                "expected: %d, got %d\n"
                              : "Object3D_Load: Premature end of Texture Quad list, "
                                "expected: %d, got %d\n",
                          listCount, i);
            lines_.PushBack();
            break;
        }
        Obj3DPolygon& poly = m_->polygons[firstPolygon + i];
        // Renderable data needs one coordinate pair per corner, so a texture triangle cannot be
        // laid over a quad or the reverse.
        if (poly.vertexCount != listCorners)
            return Refuse("a texture polygon has another corner count than its polygon");
        for (int c = 0; c < listCorners; ++c)
            if (t[c] < 0 || t[c] >= uvs)
                return Refuse("a texture polygon names a texture vertex outside its part");
        float* coords = static_cast<float*>(s->Alloc(uint32_t(2 * sizeof(float) * listCorners)));
        if (!coords) return Refuse("out of memory");
        for (int c = 0; c < listCorners; ++c)
        {
            // Stores texels rather than fractions: u = 0.5 on a texture 64 wide becomes 32. The
            // pairs are copied per corner because the part's table is dropped when this method
            // returns.
            coords[2 * c] = uv[size_t(2 * t[c])] * width;
            coords[2 * c + 1] = uv[size_t(2 * t[c] + 1)] * height;
        }
        if (poly.uv) s->Free(poly.uv);
        poly.uv = coords;
    }
    return true;
}
} // namespace

int Obj3DO_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    const ModuleDesc entries{
        Obj3DO_SysInitialize, Obj3DO_SysTerminate,    nullptr,    nullptr, Obj3DO_SysSave,
        Obj3DO_SysRestore,    [](void) { return 0; }, [](void) {}};
    const int result = ModuleLife_Initialize(obj3do_life, services, desc, entries);
    // The services are taken over only when the module life cycle accepts the call. The line
    // parser gets them too, as the loader reads its lines through it.
    if (result == 0)
    {
        obj3do_services = services;
        Level_BindLineServices(services);
    }
    return result;
}
MODULE_LIFE_TERMINATE(Obj3DO, obj3do_life)

// The model module's block carries the costume module's tag, as saved games have it.
int Obj3DO_SysSave(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(obj3do_life, write, "WaxB");
}
int Obj3DO_SysRestore(SysReadFunc read)
{
    // Must name the same tag as the save above, or the block written there would not be
    // recognised.
    return ModuleLife_RestoreEmpty(obj3do_life, read, "WaxB");
}

void Obj3DO_RegisterType(void)
{
    Res_RegisterType(OBJ3DO_TYPE, Obj3DO_ResHandler);
}

// Overwrites the record without freeing what its pointers held, so it is meant for a fresh block.
// It also clears id, which is why Obj3DO_Load sets that afterwards.
void Obj3D_InitPart(Object3D* record)
{
    *record = Object3D{};
    record->flags = OBJ3D_FLAG_INIT;
}

// Prepares a polygon with n zeroed indices; returns 1 when they cannot be allocated. Earlier
// arrays of the polygon are overwritten, not freed, so a used polygon must go through
// Obj3D_FreePolygon first.
int Obj3D_InitPolygon(Obj3DPolygon* polygon, int32_t n)
{
    *polygon = Obj3DPolygon{};
    polygon->vertexCount = n;
    polygon->indices =
        static_cast<uint32_t*>(obj3do_services->Alloc(uint32_t(sizeof(uint32_t) * n)));
    if (!polygon->indices) return 1;
    memset(polygon->indices, 0, sizeof(uint32_t) * size_t(n));
    return 0;
}

void Obj3D_FreePolygon(Obj3DPolygon* polygon)
{
    if (polygon->indices) obj3do_services->Free(polygon->indices);
    if (polygon->uv) obj3do_services->Free(polygon->uv);
    // Clearing the pointers makes a second call on the same polygon harmless.
    polygon->indices = nullptr;
    polygon->uv = nullptr;
}

// Takes the normal from the first three corners; the fourth corner of a quad has no influence. The
// result is stored as a point, the second corner plus the unit normal, and not as a direction. For
// a corner at (5,0,0) and normal (0,0,1) the entry is (5,0,1).
void Obj3D_CalcPolygonNormals(Object3D* m)
{
    for (int32_t i = 0; i < m->polygonCount; ++i)
    {
        const Obj3DPolygon& p = m->polygons[i];
        float* out = m->polygonNormals + 3 * i;
        const float* b = m->vertices + 3 * p.indices[1];
        obj3do_Cross(m->vertices + 3 * p.indices[0], b, m->vertices + 3 * p.indices[2], out);
        obj3do_Normalise(out);
        for (int k = 0; k < 3; ++k) out[k] += b[k];
    }
}

// Needs the polygon normals to be computed already. For each vertex it sums the vectors from the
// vertex to the stored normal points of the polygons that use it, scales the sum to length 1 and
// stores it again as a point. A vertex no polygon uses gets its own position.
void Obj3D_CalcVertexNormals(Object3D* m)
{
    for (int32_t v = 0; v < m->vertexCount; ++v)
    {
        float sum[3] = {0, 0, 0};
        const float* at = m->vertices + 3 * v;
        for (int32_t i = 0; i < m->polygonCount; ++i)
        {
            const Obj3DPolygon& p = m->polygons[i];
            for (int32_t c = 0; c < p.vertexCount; ++c)
                if (p.indices[c] == uint32_t(v))
                {
                    for (int k = 0; k < 3; ++k) sum[k] += m->polygonNormals[3 * i + k] - at[k];
                    // One match is enough: a polygon that names the same vertex twice is still
                    // added once.
                    break;
                }
        }
        obj3do_Normalise(sum);
        for (int k = 0; k < 3; ++k) m->vertexNormals[3 * v + k] = at[k] + sum[k];
    }
}

// Finds the distance of the farthest vertex from the model's origin. Squares are compared so that
// one root suffices: (3,4,0) gives 25 and a radius of 5. Without vertices the radius is 0.
void Obj3D_CalcRadius(Object3D* m)
{
    float r2 = 0.0f;
    for (int32_t v = 0; v < m->vertexCount; ++v)
    {
        const float* p = m->vertices + 3 * v;
        const float d = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        if (d > r2) r2 = d;
    }
    m->radius = std::sqrt(r2);
}

// Releases a model in whatever state the load left it, so each array is tested first. The texture
// references go back before the table that holds them is freed. The handle must not be null.
void Obj3DO_Free(MHANDLE model)
{
    SystemServices* s = obj3do_services;
    Object3D* m = static_cast<Object3D*>(s->HandleLock(model));
    if (m->vertices) s->Free(m->vertices);
    if (m->vertexNormals) s->Free(m->vertexNormals);
    if (m->polygonNormals) s->Free(m->polygonNormals);
    if (m->polygons)
    {
        for (int32_t i = 0; i < m->polygonCount; ++i) Obj3D_FreePolygon(&m->polygons[i]);
        s->Free(m->polygons);
    }
    for (int32_t i = 0; i < m->textureCount; ++i)
        if (m->textures[i].texture) Res_Free(m->textures[i].texture);
    if (m->textures) s->Free(m->textures);
    s->HandleUnlock(model);
    s->HandleFree(model);
}

// Returns the handle of a finished model, or null with everything released. The block stays locked
// during the whole build because the loader works on a raw pointer into it.
MHANDLE Obj3DO_Load(SysFile file, const char* name)
{
    SystemServices* s = obj3do_services;
    MHANDLE handle = s->HandleAlloc(sizeof(Object3D));
    if (!handle) return nullptr;
    Object3D* m = static_cast<Object3D*>(s->HandleLock(handle));
    Obj3D_InitPart(m);
    m->id = handle;
    Obj3DLoader loader(file, name ? name : "", m);
    bool ok = loader.Run();
    if (ok)
    {
        // The spare element again keeps an empty model from asking for zero bytes.
        m->polygonNormals =
            static_cast<float*>(s->Alloc(uint32_t(3 * sizeof(float) * (m->polygonCount + 1))));
        ok = m->polygonNormals != nullptr;
        if (ok) Obj3D_CalcPolygonNormals(m);
    }
    // Must follow the polygon normals, which the vertex normals are built from. Models without
    // Gouraud polygons keep a null array here.
    if (ok && (m->flags & OBJ3D_FLAG_VERTEX_NORMALS))
    {
        m->vertexNormals =
            static_cast<float*>(s->Alloc(uint32_t(3 * sizeof(float) * (m->vertexCount + 1))));
        ok = m->vertexNormals != nullptr;
        if (ok) Obj3D_CalcVertexNormals(m);
    }
    if (ok) Obj3D_CalcRadius(m);
    // Unlocked before the failure branch, as Obj3DO_Free takes and drops a lock of its own.
    s->HandleUnlock(handle);
    if (!ok)
    {
        Obj3DO_Free(handle);
        return nullptr;
    }
    return handle;
}

// Serves load, free and size requests for this model type. It returns 0 for a foreign type, an
// unknown operation, a missing handle or when the module has no services yet.
int32_t Obj3DO_ResHandler(ResRequest* request)
{
    SystemServices* s = obj3do_services;
    if (!s || !request || request->type != OBJ3DO_TYPE) return 0;
    MHANDLE handle = reinterpret_cast<MHANDLE>(request->handle);
    switch (request->op)
    {
        case RES_OP_LOAD:
            return ResFile_Load(s, request, "rt",
                                "Obj3DO_ResHandler: Unable to load 3D object <%s>\n",
                                [&](SysFile file) { return Obj3DO_Load(file, request->name); });
        case RES_OP_FREE:
            if (!handle) return 0;
            Obj3DO_Free(handle);
            return 1;
        case RES_OP_SIZE:
        {
            if (!handle) return 0;
            Object3D* m = obj3do_Lock(handle);
            uint32_t bytes = Memory_GetHandleSize(handle);
            // A vertex takes three floats, 12 bytes, and 24 with its normal. The 12 added per
            // polygon below is the polygon normal.
            bytes += uint32_t(m->vertexCount) * 12u * ((m->vertexNormals ? 2u : 1u));
            bytes += uint32_t(m->polygonCount) * uint32_t(sizeof(Obj3DPolygon) + 12);
            bytes += uint32_t(m->textureCount) * uint32_t(sizeof(Obj3DTexture));
            // A corner costs 4 bytes for its index and 8 more for a texture pair, so a textured
            // triangle adds 36 bytes and a plain one 12.
            for (int32_t i = 0; i < m->polygonCount; ++i)
                bytes += uint32_t(m->polygons[i].vertexCount) * (m->polygons[i].uv ? 12u : 4u);
            s->HandleUnlock(handle);
            request->result = bytes;
            return 1;
        }
        default:
            return 0;
    }
}

// The instance takes its own reference to the model, so the caller may drop the one it holds. Null
// is returned when the reference or the memory cannot be had, and in the second case the reference
// is given back.
Obj3DOInstance* Obj3DO_CreateInstance(ResHandle model)
{
    SystemServices* s = obj3do_services;
    if (!s || !Res_AddRef(OBJ3DO_TYPE, model)) return nullptr;
    auto* inst = static_cast<Obj3DOInstance*>(s->Alloc(sizeof(Obj3DOInstance)));
    if (!inst)
    {
        Res_Free(model);
        return nullptr;
    }
    *inst = Obj3DOInstance{};
    inst->ID = inst;
    inst->model = model;
    return inst;
}

void Obj3DO_FreeInstance(Obj3DOInstance* inst)
{
    obj3do_Check(inst);
    Res_Free(inst->model);
    inst->ID = nullptr;
    obj3do_services->Free(inst);
}

void Obj3DO_GetAngles(Obj3DOInstance* inst, int32_t* a, int32_t* b, int32_t* c)
{
    obj3do_Check(inst);
    *a = inst->angleA;
    *b = inst->angleB;
    *c = inst->angleC;
}

void Obj3DO_SetAngles(Obj3DOInstance* inst, int32_t a, int32_t b, int32_t c)
{
    obj3do_Check(inst);
    inst->angleA = a;
    inst->angleB = b;
    inst->angleC = c;
}

// The float form for callers that hold an untyped instance. Unlike the integer form, a null
// instance is reported with 1 and zero angles instead of ending in Fatal.
int Obj3DO_GetAngles(void* instance, float angles[3])
{
    angles[0] = angles[1] = angles[2] = 0.0f;
    if (!instance) return 1;
    auto* inst = static_cast<Obj3DOInstance*>(instance);
    obj3do_Check(inst);
    angles[0] = float(inst->angleA);
    angles[1] = float(inst->angleB);
    angles[2] = float(inst->angleC);
    return 0;
}

int Obj3DO_SetAngles(void* instance, const float angles[3])
{
    if (!instance) return 1;
    auto* inst = static_cast<Obj3DOInstance*>(instance);
    obj3do_Check(inst);
    // The angles are kept as integers, so the fraction is lost: 12.9 set here is read back as 12.
    inst->angleA = cvtTrunc(angles[0]);
    inst->angleB = cvtTrunc(angles[1]);
    inst->angleC = cvtTrunc(angles[2]);
    return 0;
}

float* Obj3DO_GetRenderData(Obj3DOInstance* inst)
{
    obj3do_Check(inst);
    return inst->orientation;
}

namespace
{
// Walks the 3 by 3 matrix column by column, so the second value in the stream is element 3. Save
// and restore must share this order, or the matrix would come back transposed.
constexpr int OBJ3DO_MATRIX_ORDER[9] = {0, 3, 6, 1, 4, 7, 2, 5, 8};

// Moves one 32-bit value in either direction, as `io` may write the four bytes out or fill them
// in. When saving, the value is decoded again from its own bytes and stays unchanged. Copying
// through memcpy lets floats and integers share the path.
int obj3do_Io32(Obj3DOIoFunc io, void* value)
{
    uint8_t b[4];
    uint32_t v;
    memcpy(&v, value, 4);
    Bytes_PutU32(b, v);
    const int r = io(b, 4);
    v = Bytes_GetU32(b);
    memcpy(value, &v, 4);
    return r;
}
} // namespace

// Writes a presence byte, the model's name with its length, nine matrix values and three angles. A
// null instance is just the presence byte 0. Obj3DO_RestoreInstance must read the same sequence.
int Obj3DO_SaveInstance(Obj3DOIoFunc io, Obj3DOInstance* inst)
{
    uint8_t present = inst ? 1 : 0;
    if (io(&present, 1) || !inst) return 0;
    obj3do_Check(inst);
    char name[513] = "";
    Res_GetName(inst->model, name, sizeof(name));
    // The length travels in one byte: longer names are cut there.
    uint8_t length = uint8_t(strlen(name) > 255 ? 255 : strlen(name));
    int r = io(&length, 1);
    if (r == 0 && length) r = io(name, length);
    for (int i : OBJ3DO_MATRIX_ORDER) r |= obj3do_Io32(io, &inst->orientation[i]);
    r |= obj3do_Io32(io, &inst->angleA);
    r |= obj3do_Io32(io, &inst->angleB);
    r |= obj3do_Io32(io, &inst->angleC);
    return r ? 1 : 0;
}

// Returns 1 only when reading fails. An absent instance, or a model that cannot be found any more,
// gives 0 with a null result, so one lost model does not stop the restore.
int Obj3DO_RestoreInstance(Obj3DOIoFunc io, Obj3DOInstance** out)
{
    *out = nullptr;
    uint8_t present = 0;
    if (io(&present, 1)) return 1;
    if (!present) return 0;
    uint8_t length = 0;
    char name[256] = "";
    if (io(&length, 1) || (length && io(name, length))) return 1;
    // The buffer has room for the longest possible name: 255 characters put the terminator at
    // index 255.
    name[length] = '\0';
    // All fields are read into a temporary before the model is looked up. Even if the model is
    // missing, the stream then stands at the start of the next record.
    Obj3DOInstance temp{};
    int r = 0;
    for (int i : OBJ3DO_MATRIX_ORDER) r |= obj3do_Io32(io, &temp.orientation[i]);
    r |= obj3do_Io32(io, &temp.angleA);
    r |= obj3do_Io32(io, &temp.angleB);
    r |= obj3do_Io32(io, &temp.angleC);
    if (r) return 1;
    ResHandle model = Res_Alloc(OBJ3DO_TYPE, name);
    if (!model) return 0;
    Obj3DOInstance* inst = Obj3DO_CreateInstance(model);
    // The instance has its own reference by now, so the one from the lookup is dropped. If the
    // instance could not be created, this releases the model completely as far as this call is
    // concerned.
    Res_Free(model);
    if (!inst) return 0;
    memcpy(inst->orientation, temp.orientation, sizeof(temp.orientation));
    inst->angleA = temp.angleA;
    inst->angleB = temp.angleB;
    inst->angleC = temp.angleC;
    *out = inst;
    return 0;
}
