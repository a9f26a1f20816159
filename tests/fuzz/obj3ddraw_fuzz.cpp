// 3D object files drawn: the model read as the game reads it (Obj3DO_Load, its texture a picture
// of the scratch folder), stood in a room and drawn by the renderer from one of four poses at
// one of four detail levels (both picked by the input's length), with the drawers' write and
// texel checks on in the sanitizer builds.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cmm/src/cmm.h"
#include "cmm/src/symbol.h"
#include "db/src/actor.h"
#include "db/src/db.h"
#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/draw.h"
#include "eng/src/math/emath.h"
#include "eng/src/eskar.h"
#include "eng/src/db/etexture.h"
#include "eng/src/eview.h"
#include "eng/src/eworld.h"
#include "eng/src/db/planes.h"
#include "eng/src/render.h"
#include "eng/src/render_model.h"
#include "fuzz_support.h"
#include "util/src/color.h"
#include "util/src/graph.h"
#include "util/src/list.h"
#include "util/src/pcx.h"
#include "util/src/res.h"
#include "win/src/content/obj3do.h"
#include "win/src/content/texture.h"

namespace
{
// Loads each input as a model, places it in a fixed room and renders one frame into a 160 by 100
// byte buffer. The one-time start brings up the modules, the view, the room and the model's
// picture, and leaves them in the namespace's shared variables. Each run then writes the input to
// a file, loads it, links a temporary actor into the room's sector, draws, unlinks the actor and
// frees the model. Only the model, the actor and the camera settings change between runs; the room
// and view are reused.
constexpr int32_t kWidth = 160, kHeight = 100;

// The sector keeps pointers into these arrays and the walls point at the vertices, so the
// structure must stay at one address once it is built.
struct DrawRoom
{
    Sector sector;
    SectorVertex vertices[4];
    SectorVertex view[4];
    Wall walls[4];
};

// Set in draw_Start before anything that allocates or opens files; draw_Texture and
// draw_WriteTexturePicture depend on it.
SystemServices* services = nullptr;
View* view = nullptr;
DrawRoom* room = nullptr;
// The bitmap and the drawers' check target hold this buffer's address, so it must not be resized
// after the start.
std::vector<uint8_t> pixels(size_t(kWidth) * kHeight);
GraphBitmap bitmap{};

// A wall and flat texture whose texels run through one band of colours.
Texture* draw_Texture()
{
    MHANDLE record = services->HandleAlloc(sizeof(Texture));
    auto* t = static_cast<Texture*>(services->HandleLock(record));
    *t = Texture{};
    t->width = t->height = 64;
    t->bytesPerPixel = 1;
    t->size = 64 * 64;
    // The shift is the base-2 logarithm of the height: 1 << 6 = 64.
    t->heightShift = 6;
    // The block is TEXTURE_MIN_BLOCK bytes, which must cover the 4,096 texels written below.
    t->pixels = services->HandleAlloc(TEXTURE_MIN_BLOCK);
    auto* p = static_cast<uint8_t*>(services->HandleLock(t->pixels));
    // The values run from 100 to 160. Because 61 does not divide 64, each run of 64 texels starts
    // 3 further on than the last: texel 64 is 103.
    for (int32_t i = 0; i < 64 * 64; ++i) p[i] = uint8_t(100 + i % 61);
    services->HandleUnlock(t->pixels);
    services->HandleUnlock(record);
    // The result is the record's handle in the form of a pointer, not the address of the texture.
    // It must be locked before its fields are read.
    return reinterpret_cast<Texture*>(record);
}

// A room 20 by 10, 8 high.
void draw_BuildRoom()
{
    // Kept for the life of the process, since every run draws the same room.
    room = new DrawRoom();
    Sector& s = room->sector;
    Sector_Init(&s);
    s.ceilingY = 8.0f;
    // The corners are x and z pairs in order around the room. Wall i runs from corner i to corner
    // i + 1, and the last wall returns to corner 0.
    const SectorVertex corners[4] = {{0, 0}, {0, 10}, {20, 10}, {20, 0}};
    s.paVertices = room->vertices;
    s.paViewVertices = room->view;
    s.paWalls = room->walls;
    s.numVertices = s.numWalls = 4;
    s.minX = 0;
    s.maxX = 20;
    s.minZ = 0;
    s.maxZ = 10;
    s.flags2 |= SECTOR_CONVEX;
    Texture* texture = draw_Texture();
    s.pFloorTexture = s.pCeilingTexture = texture;
    // The view vertices start as copies, and each wall points into both arrays.
    for (int i = 0; i < 4; ++i) room->vertices[i] = room->view[i] = corners[i];
    for (int i = 0; i < 4; ++i)
    {
        Wall& w = room->walls[i];
        Wall_Init(&w);
        w.index = i;
        w.pSector = &s;
        w.pV1 = &room->vertices[i];
        w.pV2 = &room->vertices[(i + 1) % 4];
        w.pViewV1 = &room->view[i];
        w.pViewV2 = &room->view[(i + 1) % 4];
        // Wall 0 goes from (0, 0) to (0, 10), so dx is 0 and dz is 10: length 10, direction (0,
        // 1).
        const float dx = w.pV2->x - w.pV1->x, dz = w.pV2->z - w.pV1->z;
        w.length = Math_Normalize2D(dx, dz, &w.dirX, &w.dirZ);
        w.angle = Math_ArcTan2(dx, dz);
        w.pTop = w.pMid = w.pBot = texture;
    }
    // Comes last because the walls must already have their ends, lengths and textures.
    Sector_UpdateWalls(&s);
}

// The model's texture: a 16 by 16 picture written once into the scratch folder.
void draw_WriteTexturePicture()
{
    std::vector<uint8_t> texels(16 * 16);
    // The 256 texels take each byte value once.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i);
    GraphBitmap picture{texels.data(), 16, 16, 1};
    uint32_t palette[256];
    // A grey ramp with equal components: entry 255 is 0xFFFFFF.
    for (uint32_t i = 0; i < 256; ++i) palette[i] = i * 0x010101u;
    const std::string path = Fuzz_ScratchDir() + "/t.pcx";
    SysFile f = services->FileOpen(path.c_str(), "wb");
    // A failed open is passed over and the start goes on without the picture.
    if (!f) return;
    Pcx_WriteImage(f, &picture, palette);
    services->FileClose(f);
}

// The order matters: the service table is stored before the textures are made, the renderer's
// world exists before its first view is taken, and the view has its size and target before its
// drawers are selected. It runs once per process.
SystemServices* draw_Start()
{
    SystemServices* t = Fuzz_ServicesWithHeap(12288);
    services = t;
    ModuleDesc d{};
    Color_SetServices(t);
    Math_InitTables();
    Eskar_SysInitialize(t, &d);
    Eskar_SetViewSize(kWidth, kHeight, 8);
    Eskar_SysStartup();
    Fuzz_StartModules(t, {FUZZ_MODULE(List), FUZZ_MODULE(Symbol), FUZZ_MODULE(Cmm),
                          FUZZ_MODULE(Slope), FUZZ_MODULE(DB), FUZZ_MODULE(Res),
                          FuzzModule{Pcx_SysInitialize, PCX_SysStartup}});
    Texture_BindServices(t);
    Texture_RegisterTypes();
    SysDef_CreateDefaultTexture();
    Obj3DO_SysInitialize(t, &d);
    view = World_GetWorld()->views[0];
    View_SetSize(view, kWidth, kHeight, 8);
    bitmap = GraphBitmap{pixels.data(), kWidth, kHeight, 1};
    view->target = &bitmap;
    Draw_SelectDrawers(view);
    Draw_SetCheckTarget(pixels.data(), pixels.size());
    draw_BuildRoom();
    draw_WriteTexturePicture();
    return t;
}

// The text puts the vertices before the polygons, although the polygons are the first argument.
// The two counts go only into the header and are not derived from the sections, so a caller with
// other numbers must pass them.
std::string draw_Model(const std::string& polygons, const std::string& vertices,
                       const std::string& textureVertices = "", int vertexCount = 4,
                       int polygonCount = 2)
{
    return "3DO 2.0\n3DONAME c\nOBJECTS 1\nVERTICES " + std::to_string(vertexCount) +
           "\nPOLYGONS " + std::to_string(polygonCount) +
           "\nPALETTE p\nTEXTURES 1\nTEXTURE: t.pcx\nOBJECT \"a\"\nTEXTURE 0\n" + vertices +
           polygons + textureVertices;
}
} // namespace

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    // A 2 by 2 upright square standing on the floor at z = 0.
    const std::string quad = "VERTICES 4\n0: -1 0 0\n1: 1 0 0\n2: 1 2 0\n3: -1 2 0\n";
    // The two faces list the corners in opposite orders, as the two quads in the seeds do.
    const std::string uv = "TEXTURE VERTICES 4\n0: 0 0\n1: 15 0\n2: 15 15\n3: 0 15\n"
                           "TEXTURE QUADS 2\n0: 0 1 2 3\n1: 3 2 1 0\n";
    // One seed for each of five shading words, on otherwise equal quads.
    for (const char* kind : {"FLAT", "GOURAUD", "TEXTURE", "GOURTEX", "PLANE"})
        seeds.Add(std::string("quads-") + kind,
                  draw_Model(std::string("QUADS 2\n0: 0 1 2 3 7 ") + kind + " GREY\n1: 3 2 1 0 9 " +
                                 kind + " GREY\n",
                             quad, uv));
    // The second texture vertex has -2, outside the 16 by 16 picture.
    seeds.Add("triangles-vertex-light",
              draw_Model("TRIANGLES 2\n0: 0 1 2 5 GOURTEX VERTEX\n1: 0 2 3 7 GOURAUD VERTEX\n",
                         quad,
                         "TEXTURE VERTICES 3\n0: 0 0\n1: 15 -2\n2: 8 8\n"
                         "TEXTURE TRIANGLES 2\n0: 0 1 2\n1: 2 1 0\n"));
    // 3e38 still fits a float, whose limit is about 3.4e38, but doubling or squaring it overflows.
    seeds.Add("huge-and-behind",
              draw_Model("QUADS 2\n0: 0 1 2 3 7 TEXTURE GREY\n1: 3 2 1 0 9 FLAT GREY\n",
                         "VERTICES 4\n0: -1e30 0 0\n1: 1e30 0 -50\n2: 3e38 2 1e20\n3: -1 -3e38 0\n",
                         uv));
    // Seen from inside at detail 3 (its length picks both): a clipped corner of the far-off
    // face came out short of the near plane and was projected to the integer limit.
    seeds.Add("crash-corner-at-the-integer-limit",
              draw_Model("QUADS 2\n0: 0 1 2 3 7 TEXTURE GREY\n1: 3 1 1 0 9 FLAT GREY\n",
                         "VERTICES 4\n0: -1e30 0 0\n1: 1e30 0 -50\n2: 3e38 2 1e20\n3: -1 -3e38 0\n",
                         "TEXTURE VERTICES 4\n0: 0 0\n1: 15 0\n2: 15 15\n3: 03 2 1 0\n"));
    // The farthest corners a model may have, seen from above: the projection's integers hold.
    seeds.Add("at-the-coordinate-limit",
              draw_Model("QUADS 2\n0: 0 1 2 3 7 TEXTURE GREY\n1: 3 2 1 0 9 FLAT GREY\n",
                         "VERTICES 4\n0: -1e5 0 0\n1: 1e5 0 -50\n2: 1e5 2 1e5\n3: -1 -1e5 0\n",
                         uv));
    // Vertices without polygons, so the header has to say 0 instead of the default 2.
    seeds.Add("points", draw_Model("", quad, "", 4, 0));
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The local static runs the start on the first input only.
    static SystemServices* s = draw_Start();
    std::string path = Fuzz_WriteFile("in.3do", data, size);
    SysFile f = s->FileOpen(path.c_str(), "rt");
    if (!f) return 0;
    MHANDLE h = Obj3DO_Load(f, "in.3do");
    // Closed before the result is tested, so a rejected model leaves no open file.
    s->FileClose(f);
    if (!h) return 0;
    Actor a{};
    a.flags = ACTOR_VISIBLE;
    a.repKind = ACTOR_REP_3DO;
    // The actor holds the model's handle as an integer, so the model must outlive the drawing.
    a.repResource = reinterpret_cast<uintptr_t>(h);
    a.sector = &room->sector;
    // The middle of the 20 by 10 floor.
    a.x = 10.0f;
    a.z = 5.0f;
    // The yaw varies with the length alone, so the same input always gives the same picture.
    a.yaw = Angle(size * 977);
    // The sector now points at an object on this function's stack.
    room->sector.pActors = &a;
    // Far off, near, inside the model, and looking down on it.
    static const struct
    {
        // The height comes third. The last pose has x 9, z 5 and height 7.5, just under the
        // ceiling at 8.
        float x, z, y;
        uint16_t yaw, pitch;
    } poses[4] = {{2, 5, 4, 4096, 0},
                  {8.5f, 5, 1, 4096, 0},
                  {10, 5, 0.5f, 4096, 0},
                  {9, 5, 7.5f, 4096, 0xF000}};
    const auto& pose = poses[size % 4];
    // Dividing by 4 first makes the detail independent of the pose: 302 bytes give pose 302 % 4 =
    // 2, inside the model, and detail 75 % 4 = 3. All 16 combinations come round every 16 bytes.
    view->objectDetail = int32_t((size / 4) % 4);
    Render_SetCamera(view, pose.x, pose.z, pose.y, pose.yaw, pose.pitch, &room->sector);
    Render_DrawFrame(view);
    // Unlinked before the function returns, or the next run would find a pointer to a dead actor.
    // The model is freed only after this.
    room->sector.pActors = nullptr;
    Obj3DO_Free(h);
    return 0;
}
