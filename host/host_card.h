// The 3D card service: stands in for the 3Dfx Glide 2.x library that the 3D-card display
// driver drives. One board with two 16-bit RGB 5-6-5 colour buffers and a 16-bit depth buffer,
// all with a row pitch of 1024 pixels; linear frame-buffer access; texture memory with
// downloads and a texture palette; triangles that are textured, shaded, depth-tested, blended,
// alpha-tested and chroma-keyed; a buffer swap that shows the front buffer in the window while
// the card has the monitor.
//
// Headless, when the environment names a file in DUSTREL_PRESENT_LOG, each swap appends a
// line "card <n> <width>x<height> <hash> <pixels not black>" (see host_card.cpp).
//
// The drawing is done by a backend chosen by Host_CardSetBackend: the software one is an exact
// rasterizer into the frame buffer in memory and the reference the tests check; the OpenGL one
// draws through an OpenGL 3.3 core context of SDL2 (SDL's offscreen video driver when there is
// no display), batching triangles while the state stays, and falls back to the software one
// when no context can be made. It follows the same rules but for the rounding of the context's
// rasterizer and filters, and counts no pixels.
//
// The software backend's rules, so a test can compute every pixel:
// - Coverage: a pixel is drawn when its centre (x + 0.5, y + 0.5) lies inside the triangle
//   (vertex positions taken in 1/16 pixel); on an edge only for top and left edges. Both
//   windings are drawn.
// - Colour, alpha and depth (ooz) are interpolated linearly in screen space (each a plane
//   value at the row's start plus its x slope times the pixel centre's x); s/w, t/w and 1/w
//   too, and the texel coordinates are (s/w) / (1/w) and (t/w) / (1/w), where the texture's
//   longer side spans 256.
// - Texels expand to 8 bits per channel by bit replication; alpha-only texels are white;
//   RGB texels have alpha 255; paletted texels come from the texture palette.
// - Filtering: point sampling takes the texel under floor(coordinate); bilinear takes the four
//   texels around (coordinate - 0.5) with weights in 1/256. The minification filter is used for
//   a triangle that covers more texels than pixels, else the magnification filter.
// - Colour = texel x iterated / 255 (rounded); alpha = texel alpha x iterated alpha / 255, or
//   the texel's alpha alone (HostCardAlphaSource::Texture).
// - Chroma key: a texel whose red, green and blue equal the key's is not drawn. Alpha test:
//   a pixel whose alpha is 0 is not drawn (when the test is on).
// - Depth: (u16) of the interpolated ooz, clamped to 0..65535; "less" passes when it is below
//   the stored value.
// - Blending: (source x alpha + destination x (255 - alpha)) / 255 rounded, per 8-bit channel
//   of the destination expanded from 5-6-5; results are packed to 5-6-5 by dropping low bits.
#pragma once
#include <cstdint>
#include <vector>

struct HostWindow;

constexpr int HOST_CARD_PITCH = 1024; // pixels per row of every buffer

// Resolution codes of an open.
constexpr int HOST_CARD_RES_512x384 = 3;
constexpr int HOST_CARD_RES_640x480 = 7;
constexpr int HOST_CARD_RES_800x600 = 8;

enum class HostCardBuffer
{
    Front = 0,
    Back = 1,
};

// Texture formats.
enum class HostCardFormat
{
    Rgb332,
    Alpha8,
    P8,
    Rgb565,
    Argb1555,
    Argb4444,
    Argb8332,
};

enum class HostCardAlphaSource
{
    TextureTimesVertex, // texel alpha x iterated alpha
    Texture,            // texel alpha alone
};

enum class HostCardBackendKind
{
    Software,
    OpenGL, // choosing it fails in a build without SDL2
};

// One vertex of a triangle.
struct HostCardVertex
{
    float x, y;       // pixels, already snapped to 1/16
    float r, g, b, a; // 0..255
    float ooz;        // depth 0..65535
    float oow;        // 1/w
    float sow, tow;   // s/w and t/w
};

// A texture in texture memory: where it starts, its largest level of detail (0 = 256 texels,
// 8 = 1 texel on the longer side), its aspect code (0 = 8 wide for 1 high, 3 = square, 6 = 1
// wide for 8 high) and its format.
struct HostCardTexture
{
    uint32_t address;
    int lod;
    int aspect;
    HostCardFormat format;
};

// What the board reports.
struct HostCardBoardInfo
{
    uint32_t textureBytes;
    bool depthBuffer;
};

// Counters the tests read: how often each piece of state was set and what was drawn.
struct HostCardCounters
{
    uint32_t triangles;       // triangles handed to the card
    uint32_t pixels;          // pixels written
    uint32_t blendChanges;    // Host_CardAlphaBlend and Host_CardAlphaSource
    uint32_t depthChanges;    // Host_CardDepthFunction and Host_CardDepthMask
    uint32_t filterChanges;   // Host_CardFilter
    uint32_t clampChanges;    // Host_CardClamp
    uint32_t chromaChanges;   // Host_CardChromaKey
    uint32_t textureSources;  // Host_CardTextureSource
    uint32_t swaps;           // buffer swaps
    uint32_t textureDownload; // textures downloaded
};

// Library start and end (once per process each); the board query.
void Host_CardInit();
void Host_CardShutdown();
// The boards found (0 or 1), and the first one's description.
int Host_CardQueryHardware(HostCardBoardInfo* info);

bool Host_CardSetBackend(HostCardBackendKind kind);
HostCardBackendKind Host_CardGetBackend();

// Opens the board at a resolution code with `buffers` colour buffers (2) for the window; false
// for an unknown code or when already open. Closing frees the buffers.
bool Host_CardOpen(HostWindow* window, int resolution, int buffers);
void Host_CardClose();
bool Host_CardIsOpen();
void Host_CardSize(int* width, int* height);
// True: the card shows its picture in the window; false: the monitor is back with the desktop.
void Host_CardPassthrough(bool card);

// Buffers and masks.
void Host_CardRenderBuffer(HostCardBuffer buffer);
void Host_CardClipWindow(int left, int top, int right, int bottom);
void Host_CardColorMask(bool on);
void Host_CardDepthMask(bool on);
void Host_CardDepthBuffer(bool on);
void Host_CardDepthFunction(bool less); // false: always
// Fills the render buffer's clip window with the colour (0x00RRGGBB) and the depth buffer with
// `depth`, each when its mask is on.
void Host_CardBufferClear(uint32_t color, uint16_t depth);
// Shows the back buffer (it becomes the front) and swaps.
void Host_CardBufferSwap();
int Host_CardBufferPending();

// Linear frame-buffer access: between begin and end the pointer of a buffer reaches its
// 16-bit pixels directly (pitch HOST_CARD_PITCH).
bool Host_CardLfbBegin();
void Host_CardLfbEnd();
uint16_t* Host_CardLfbPointer(HostCardBuffer buffer);
uint16_t* Host_CardDepthPointer();

// Texture memory.
uint32_t Host_CardTexMinAddress();
uint32_t Host_CardTexMaxAddress();
// The bytes a texture takes, a multiple of 8; 0 for codes out of range.
uint32_t Host_CardTexMemRequired(int lod, int aspect, HostCardFormat format);
int Host_CardTexelBytes(HostCardFormat format);
// Copies the texels of a texture into texture memory; false when it does not fit.
bool Host_CardTexDownload(const HostCardTexture& texture, const void* texels);
// The palette of paletted textures: 256 entries 0xAARRGGBB.
void Host_CardTexPalette(const uint32_t* entries);
void Host_CardTextureSource(const HostCardTexture& texture);

// Render state.
void Host_CardAlphaBlend(bool blend); // false: the source replaces the destination
void Host_CardAlphaSource(HostCardAlphaSource source);
void Host_CardAlphaTest(bool on);
void Host_CardFilter(bool bilinearMinify, bool bilinearMagnify);
void Host_CardClamp(bool clamp); // false: wrap
void Host_CardChromaKey(bool on, uint32_t key);

void Host_CardDrawTriangle(const HostCardVertex* a, const HostCardVertex* b,
                           const HostCardVertex* c);

// For tests and benchmarks.
void Host_CardSetBoards(int count, uint32_t textureBytes);
HostCardCounters Host_CardGetCounters();
void Host_CardResetCounters();
// The picture of the last swap, 0x00RRGGBB, rows top down; false before the first.
bool Host_CardReadPresented(int32_t* width, int32_t* height, std::vector<uint32_t>* pixels);
// Ends everything and forgets the boards' settings.
void Host_CardReset();
