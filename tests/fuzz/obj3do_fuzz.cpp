// 3D object files: the whole file loaded (textures looked up by the names it gives), every
// polygon's corners and texture coordinates read, then freed.
#include "fuzz_support.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "win/src/content/obj3do.h"
#include "win/src/content/texture.h"

// Loads model text and walks the resulting arrays to check that the loader's counts and indices
// agree. The seeds join a common header to object sections that are well formed, out of range or
// cut off. The fuzz entry sets up the resource, picture, texture and model modules once, then
// writes, loads, reads and frees one model per input. A refused file ends the run early, with
// nothing to free.
void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    // The header announces four vertices and two polygons. Some seeds below supply fewer, so their
    // sections disagree with it.
    const std::string head = "3DO 2.0\n3DONAME c\nOBJECTS 1\nVERTICES 4\nPOLYGONS 2\nPALETTE p\n";
    seeds.Add("textured", head + "TEXTURES 1\nTEXTURE: none.pcx\nOBJECT \"a\"\nTEXTURE 0\n"
                                 "VERTICES 4\n0: 0 0 0\n1: 1 0 0\n2: 1 1 0\n3: 0 1 1\nTRIANGLES 2\n"
                                 "0: 0 1 2 5 GOURTEX GREY\n1: 0 2 3 7 VERTEX pink\n"
                                 "TEXTURE VERTICES 3\n0: 0 0\n1: 1.5 -2\n2: 0.5 0.5\n"
                                 "TEXTURE TRIANGLES 2\n0: 0 1 2\n1: 2 1 0\n");
    seeds.Add("quads", head + "TEXTURES 0\nOBJECT \"a\"\nTEXTURE -1\nVERTICES 4\n0: 0 0 0\n"
                              "1: 1 0 0\n2: 1 1 0\n3: 0 1 0\nQUADS 1\n0: 0 1 2 3 4 PLANE BLACK\n");
    // Corner 9 is named while only vertices 0 to 2 are given.
    seeds.Add("out-of-range", head + "TEXTURES 0\nOBJECT \"a\"\nTEXTURE -1\nVERTICES 3\n0: 0 0 0\n"
                                     "1: 1 0 0\n2: 1 1 0\nTRIANGLES 1\n0: 0 1 9 4 FLAT GREY\n");
    seeds.Add("vertex-3e38", head +
                                 "TEXTURES 0\nOBJECT \"a\"\nTEXTURE -1\nVERTICES 3\n0: 0 3e38 0\n"
                                 "1: 1 0 0\n2: 1 1 0\nTRIANGLES 1\n0: 0 1 2 4 FLAT GREY\n");
    seeds.Add("version", std::string("3DO 2.1\n"));
    // A texture name that is a file of the scratch folder: the picture reader runs.
    seeds.Add("crash-texture-read", head + "TEXTURES 1\nTEXTURE: in.3do\n");
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SystemServices* s = []
    {
        SystemServices* t = Fuzz_ServicesWithHeap(12288);
        ModuleDesc d{};
        // The resource manager is started before the texture types are registered.
        Res_SysInitialize(t, &d);
        Res_SysStartup();
        Pcx_SysInitialize(t, &d);
        PCX_SysStartup();
        Texture_BindServices(t);
        Texture_RegisterTypes();
        SysDef_CreateDefaultTexture();
        Obj3DO_SysInitialize(t, &d);
        return t;
    }();
    std::string path = Fuzz_WriteFile("in.3do", data, size);
    SysFile f = s->FileOpen(path.c_str(), "rt");
    if (!f) return 0;
    MHANDLE h = Obj3DO_Load(f, "in.3do");
    s->FileClose(f);
    if (!h) return 0;
    const auto* m = static_cast<Object3D*>(s->HandleLock(h));
    // Volatile makes the compiler keep the reads below, although their sum is never used.
    volatile float sum = m->radius;
    for (int32_t i = 0; i < m->polygonCount; ++i)
    {
        const Obj3DPolygon& p = m->polygons[i];
        for (int32_t c = 0; c < p.vertexCount; ++c)
        {
            // A loaded model must name only existing vertices. A break of that rule stops the run
            // here, before the index is used.
            if (p.indices[c] >= uint32_t(m->vertexCount)) abort();
            // Vertices are three floats each: index 2 starts at float 6.
            sum = sum + m->vertices[3 * p.indices[c]];
            // Two floats belong to each corner and the second is read, so corner 2 touches float
            // 5, the last of a triangle. A polygon may have no coordinates at all.
            if (p.uv) sum = sum + p.uv[2 * c + 1];
        }
        sum = sum + m->polygonNormals[3 * i];
    }
    // This array is optional. The third component is read, so the last vertex touches the array's
    // end: with four vertices, float 11.
    if (m->vertexNormals)
        for (int32_t v = 0; v < m->vertexCount; ++v) sum = sum + m->vertexNormals[3 * v + 2];
    // m must not be used after this, and the lock is given back before the model is freed.
    s->HandleUnlock(h);
    Obj3DO_Free(h);
    return 0;
}
