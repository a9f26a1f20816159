#include "host/host_card.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "host/host_card_backend.h"
#include "host/host_clock.h"
#include "host/host_present.h"

namespace
{
constexpr uint32_t CARD_DEFAULT_TEXTURE_BYTES = 2u << 20;

struct CardShared
{
    std::mutex lock;
    bool initialised = false;
    int boards = 1;
    uint32_t textureBytes = CARD_DEFAULT_TEXTURE_BYTES;
    bool backendChosen = false;
    HostCardBackendKind kind = HostCardBackendKind::Software;
    std::unique_ptr<HostCardBackend> backend;
    bool open = false;
    bool lfb = false;
    bool passthrough = false;
    HostWindow* window = nullptr;
    int width = 0, height = 0;
    HostCardState state;
    std::vector<uint8_t> texels;
    HostCardCounters counters{};
    int buffers = 2;
    // The last swap's picture as read out of the backend (5-6-5), and as 0x00RRGGBB, widened
    // only when someone asks for it.
    std::vector<uint16_t> picture565;
    std::vector<uint32_t> picture;
    bool presented = false;
    // The picture of the last swap is still in the front buffer, not yet read out.
    bool pictureUnread = false;
    bool pictureNarrow = false; // `picture` is behind `picture565`
    // The picture of the last swap is yet to reach the window (the backend is still drawing it).
    bool showPending = false;
};

CardShared& card()
{
    static CardShared shared;
    return shared;
}

// Until a backend is chosen (the 3D-card driver chooses from its settings) the software one,
// the reference, draws.
void card_ChooseBackend(CardShared& c)
{
    if (c.backendChosen) return;
    c.backendChosen = true;
    c.kind = HostCardBackendKind::Software;
}

// Reading a frame out of a context waits for it to be drawn, so the picture of a swap is read
// only when someone asks for it (a screenshot, the present log, the window), and before the front
// buffer it sits in is drawn into.
void card_ReadPicture(CardShared& c)
{
    if (!c.pictureUnread || !c.backend) return;
    c.backend->ReadFront(&c.picture565);
    c.pictureUnread = false;
    c.pictureNarrow = true;
}

// The last swap's picture as 0x00RRGGBB.
const std::vector<uint32_t>& card_Picture(CardShared& c)
{
    card_ReadPicture(c);
    if (c.pictureNarrow)
    {
        c.picture.resize(c.picture565.size());
        Host_PresentWiden565(c.picture565.data(), c.picture.data(), c.picture565.size());
        c.pictureNarrow = false;
    }
    return c.picture;
}

// With DUSTREL_PRESENT_LOG naming a file, each swap appends
//     card <n> <width>x<height> <hash of the picture> <pixels that are not black>
// (64-bit FNV-1a over the 0x00RRGGBB words, low byte first), so another process sees what
// the card showed.
void card_LogPresent(CardShared& c)
{
    const char* log = getenv("DUSTREL_PRESENT_LOG");
    if (!log) return;
    uint64_t h = 0xcbf29ce484222325ull;
    uint32_t lit = 0;
    for (uint32_t p : card_Picture(c))
    {
        for (int i = 0; i < 4; ++i) h = (h ^ ((p >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
        lit += p != 0;
    }
    if (FILE* f = fopen(log, "a"))
    {
        fprintf(f, "card %u %dx%d %016" PRIx64 " %u\n", c.counters.swaps, c.width, c.height, h,
                lit);
        fclose(f);
    }
}

// Shows the last swap's picture in the window, waiting for its drawing when `wait`; otherwise
// only once the backend has drawn it (so the game's thread does not wait for the context while
// it has the next frame to build).
void card_Show(CardShared& c, bool wait)
{
    if (!c.showPending || !c.backend) return;
    if (!wait && c.pictureUnread && !c.backend->FrontDrawn()) return;
    c.showPending = false;
    card_ReadPicture(c);
    if (c.passthrough)
        Host_PresentPicture565(c.window, c.picture565.data(), c.width, c.height, c.width);
}

void card_BeforeDrawing(CardShared& c)
{
    // The swapped frame goes to the window as soon as it is drawn, at the latest before the
    // buffer it sits in is drawn into again.
    const bool front = c.state.renderBuffer == HostCardBuffer::Front || c.buffers < 2;
    card_Show(c, front);
    if (c.pictureUnread && front) card_ReadPicture(c);
}

std::unique_ptr<HostCardBackend> card_MakeBackend(HostCardBackendKind kind)
{
    if (kind == HostCardBackendKind::OpenGL) return HostCard_MakeOpenGL();
    return HostCard_MakeSoftware();
}
} // namespace

void Host_CardInit()
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    c.initialised = true;
    card_ChooseBackend(c);
}

void Host_CardShutdown()
{
    Host_CardClose();
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    c.initialised = false;
}

int Host_CardQueryHardware(HostCardBoardInfo* info)
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.initialised || c.boards <= 0) return 0;
    if (info) *info = HostCardBoardInfo{c.textureBytes, true};
    return 1;
}

bool Host_CardSetBackend(HostCardBackendKind kind)
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.open) return false;
    if (kind == HostCardBackendKind::OpenGL && !HostCard_MakeOpenGL()) return false;
    c.kind = kind;
    c.backendChosen = true;
    return true;
}

HostCardBackendKind Host_CardGetBackend()
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    card_ChooseBackend(c);
    return c.kind;
}

bool Host_CardOpen(HostWindow* window, int resolution, int buffers)
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    int w = 0, h = 0;
    switch (resolution)
    {
        case HOST_CARD_RES_512x384:
            w = 512, h = 384;
            break;
        case HOST_CARD_RES_640x480:
            w = 640, h = 480;
            break;
        case HOST_CARD_RES_800x600:
            w = 800, h = 600;
            break;
        default:
            return false;
    }
    if (!c.initialised || c.open || c.boards <= 0 || buffers < 1 || buffers > 2) return false;
    card_ChooseBackend(c);
    c.backend = card_MakeBackend(c.kind);
    bool opened = c.backend && c.backend->Open(w, h, buffers);
    if (!opened && c.kind == HostCardBackendKind::OpenGL)
    {
        // No OpenGL 3.3 context here (no display, no driver): the reference draws instead.
        fprintf(stderr, "Host_CardOpen: no OpenGL 3.3 context, the software backend draws\n");
        c.kind = HostCardBackendKind::Software;
        c.backend = card_MakeBackend(c.kind);
        opened = c.backend && c.backend->Open(w, h, buffers);
    }
    if (!opened)
    {
        c.backend.reset();
        return false;
    }
    c.open = true;
    c.buffers = buffers;
    c.pictureUnread = false;
    c.pictureNarrow = false;
    c.showPending = false;
    c.window = window;
    c.width = w;
    c.height = h;
    c.state = HostCardState{};
    c.state.clipRight = w;
    c.state.clipBottom = h;
    c.texels.assign(c.textureBytes, 0);
    c.presented = false;
    return true;
}

void Host_CardClose()
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    card_Show(c, true);
    if (c.open) Host_PresentSettle(c.window);
    card_ReadPicture(c);
    if (c.backend) c.backend->Close();
    c.backend.reset();
    c.open = false;
    c.lfb = false;
    c.passthrough = false;
}

bool Host_CardIsOpen()
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.open;
}

void Host_CardSize(int* width, int* height)
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    *width = c.open ? c.width : 0;
    *height = c.open ? c.height : 0;
}

void Host_CardPassthrough(bool on)
{
    CardShared& c = card();
    bool full, open;
    HostWindow* window;
    int w, h;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        open = c.open;
        // The card's last picture reaches the window before the window changes hands.
        card_Show(c, true);
        if (c.open) Host_PresentSettle(c.window);
        c.passthrough = on && c.open;
        full = c.passthrough;
        window = c.window;
        w = c.width;
        h = c.height;
    }
    if (open) Host_PresentFullScreen(window, full, w, h);
}

#define CARD_STATE(body)                                                                           \
    do {                                                                                           \
        CardShared& c = card();                                                                    \
        std::lock_guard<std::mutex> guard(c.lock);                                                 \
        body;                                                                                      \
    } while (0)

void Host_CardRenderBuffer(HostCardBuffer buffer)
{
    CARD_STATE(c.state.renderBuffer = buffer);
}
void Host_CardClipWindow(int left, int top, int right, int bottom)
{
    CARD_STATE(c.state.clipLeft = left; c.state.clipTop = top; c.state.clipRight = right;
               c.state.clipBottom = bottom);
}
void Host_CardColorMask(bool on)
{
    CARD_STATE(c.state.colorMask = on);
}
void Host_CardDepthMask(bool on)
{
    CARD_STATE(c.state.depthMask = on; ++c.counters.depthChanges);
}
void Host_CardDepthBuffer(bool on)
{
    CARD_STATE(c.state.depthBuffer = on);
}
void Host_CardDepthFunction(bool less)
{
    CARD_STATE(c.state.depthLess = less; ++c.counters.depthChanges);
}
void Host_CardAlphaBlend(bool blend)
{
    CARD_STATE(c.state.blend = blend; ++c.counters.blendChanges);
}
void Host_CardAlphaSource(HostCardAlphaSource source)
{
    CARD_STATE(c.state.alphaSource = source; ++c.counters.blendChanges);
}
void Host_CardAlphaTest(bool on)
{
    CARD_STATE(c.state.alphaTest = on);
}
void Host_CardFilter(bool bilinearMinify, bool bilinearMagnify)
{
    CARD_STATE(c.state.bilinearMinify = bilinearMinify; c.state.bilinearMagnify = bilinearMagnify;
               ++c.counters.filterChanges);
}
void Host_CardClamp(bool clamp)
{
    CARD_STATE(c.state.clamp = clamp; ++c.counters.clampChanges);
}
void Host_CardChromaKey(bool on, uint32_t key)
{
    CARD_STATE(c.state.chroma = on; c.state.chromaKey = key; ++c.counters.chromaChanges);
}
void Host_CardTextureSource(const HostCardTexture& texture)
{
    CARD_STATE(c.state.texture = texture; c.state.textureValid = true; ++c.counters.textureSources);
}
void Host_CardTexPalette(const uint32_t* entries)
{
    CARD_STATE(if (entries) {
        memcpy(c.state.palette, entries, sizeof(c.state.palette));
        if (c.backend) c.backend->PaletteChanged();
    });
}

void Host_CardBufferClear(uint32_t color, uint16_t depth)
{
    CARD_STATE(if (c.backend) {
        card_BeforeDrawing(c);
        c.backend->Clear(c.state, color, depth);
    });
}

void Host_CardBufferSwap()
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.backend) return;
    // The new frame is handed to the drawing, then the picture of the swap before is shown
    // (drawn by now, as a rule) while the new one is drawn.
    c.backend->Submit();
    card_Show(c, true);
    c.backend->Swap();
    c.presented = true;
    c.pictureUnread = true;
    ++c.counters.swaps;
    if (getenv("DUSTREL_PRESENT_LOG")) card_LogPresent(c);
    if (!c.passthrough) return;
    // Counted now for the frame-stepped clock, whenever the picture reaches the window.
    Host_NotePresent();
    c.showPending = true;
    card_Show(c, false);
}

// A swapped picture not yet in the window is pending.
int Host_CardBufferPending()
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    card_Show(c, false);
    return c.showPending ? 1 : 0;
}

bool Host_CardLfbBegin()
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.open) return false;
    if (!c.lfb && c.backend) c.backend->LfbBegin();
    c.lfb = true;
    return true;
}

void Host_CardLfbEnd()
{
    CARD_STATE(if (c.lfb && c.backend) c.backend->LfbEnd(); c.lfb = false);
}

uint16_t* Host_CardLfbPointer(HostCardBuffer buffer)
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.backend || !c.lfb) return nullptr;
    // The pointer may write into the front buffer.
    if (buffer == HostCardBuffer::Front || c.buffers < 2) card_ReadPicture(c);
    return c.backend->ColorBuffer(buffer);
}

uint16_t* Host_CardDepthPointer()
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.backend ? c.backend->DepthBuffer() : nullptr;
}

uint32_t Host_CardTexMinAddress()
{
    return 0;
}

uint32_t Host_CardTexMaxAddress()
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.textureBytes - 8;
}

int Host_CardTexelBytes(HostCardFormat format)
{
    switch (format)
    {
        case HostCardFormat::Rgb332:
        case HostCardFormat::Alpha8:
        case HostCardFormat::P8:
            return 1;
        default:
            return 2;
    }
}

uint32_t Host_CardTexMemRequired(int lod, int aspect, HostCardFormat format)
{
    if (lod < 0 || lod > 8 || aspect < 0 || aspect > 6) return 0;
    const uint32_t large = 256u >> lod;
    const uint32_t w = aspect <= 3 ? large : std::max(1u, large >> (aspect - 3));
    const uint32_t h = aspect >= 3 ? large : std::max(1u, large >> (3 - aspect));
    return (w * h * uint32_t(Host_CardTexelBytes(format)) + 7u) & ~7u;
}

bool Host_CardTexDownload(const HostCardTexture& texture, const void* texels)
{
    const uint32_t bytes = Host_CardTexMemRequired(texture.lod, texture.aspect, texture.format);
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!texels || bytes == 0 || texture.address > c.texels.size() ||
        c.texels.size() - texture.address < bytes)
        return false;
    const uint32_t large = 256u >> texture.lod;
    const uint32_t w = texture.aspect <= 3 ? large : std::max(1u, large >> (texture.aspect - 3));
    const uint32_t h = texture.aspect >= 3 ? large : std::max(1u, large >> (3 - texture.aspect));
    memcpy(c.texels.data() + texture.address, texels,
           size_t(w) * size_t(h) * size_t(Host_CardTexelBytes(texture.format)));
    if (c.backend) c.backend->Downloaded(texture.address, bytes);
    ++c.counters.textureDownload;
    return true;
}

void Host_CardDrawTriangle(const HostCardVertex* a, const HostCardVertex* b,
                           const HostCardVertex* c3)
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    ++c.counters.triangles;
    if (!c.backend || !a || !b || !c3) return;
    const HostCardVertex* v[3] = {a, b, c3};
    card_BeforeDrawing(c);
    c.counters.pixels += c.backend->Draw(c.state, c.texels, v);
}

void Host_CardSetBoards(int count, uint32_t textureBytes)
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    c.boards = count;
    if (textureBytes >= 1u << 20 && textureBytes <= 16u << 20) c.textureBytes = textureBytes;
}

HostCardCounters Host_CardGetCounters()
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.counters;
}

void Host_CardResetCounters()
{
    CARD_STATE(c.counters = HostCardCounters{});
}

bool Host_CardReadPresented(int32_t* width, int32_t* height, std::vector<uint32_t>* pixels)
{
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.presented) return false;
    card_Show(c, true);
    *width = c.width;
    *height = c.height;
    *pixels = card_Picture(c);
    return true;
}

void Host_CardReset()
{
    Host_CardClose();
    CardShared& c = card();
    std::lock_guard<std::mutex> guard(c.lock);
    c.initialised = false;
    c.boards = 1;
    c.textureBytes = CARD_DEFAULT_TEXTURE_BYTES;
    c.counters = HostCardCounters{};
    c.presented = false;
    c.pictureUnread = false;
    c.pictureNarrow = false;
    c.showPending = false;
    c.picture.clear();
    c.picture565.clear();
}
