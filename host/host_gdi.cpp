#include "host/host_gdi.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "host/host_clock.h"
#include "host/host_surface.h"
#include "host/host_window.h"
#include "host/host_x11shm.h"

#ifdef HOST_X11SHM
#include <SDL_syswm.h>
#include <pthread.h>
#include <sched.h>
#define GDI_X11 1
#endif

struct HostGdiPalette
{
    HostGdiColor entries[256];
    int count;
};

struct HostGdiDC
{
    HostWindow* window;
    HostGdiPalette* selected; // null: the system palette
    HostGdiColor realised[256];
};

namespace
{
#ifdef GDI_X11
// A window's pictures in memory shared with the X server, three of them taken in turn, and
// the window's presentation thread. A blit hands the thread a copy of its 8-bit rows and its
// colour table and returns; the thread converts them into one picture and asks the server to
// copy it to the window without waiting. The next blits' rows go into the next pictures, and
// the thread waits for the server's copy of a picture only before it writes that picture again,
// three frames later, so the conversion and the server's copy run while the game draws the
// next frames (a third picture, because on a busy machine the server's copy is often late).
constexpr int GDI_X11_PICTURES = 3;
static_assert(GDI_X11_PICTURES <= HOST_X11SHM_MOST);

// One blit's rows for the thread: `rows` rows of `width` bytes, landing at (x, y) of the client
// area, converted through `rgb`.
struct GdiX11Job
{
    uint32_t rgb[256];
    std::vector<uint8_t> bits;
    int32_t x = 0, y = 0, width = 0, rows = 0;
    bool whole = false; // it covers the whole client area
};

struct GdiX11Picture
{
    SDL_Window* native = nullptr;
    Display* sdlDisplay = nullptr; // SDL's connection, to tell when the window changes
    HostX11Shm shm;                // the window's, and its size that of the shared pictures
    GdiX11Job queued;              // the next blit, while `shm.hasJob`
    GdiX11Job working;             // the thread's own
};
#endif

struct HostGdiWindowState
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t clientWidth = 640;
    int32_t clientHeight = 480;
    std::vector<uint32_t> picture; // the client area, 0x00RRGGBB
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    uint32_t presents = 0;
#ifdef GDI_X11
    GdiX11Picture* x11 = nullptr; // kept across blits; never freed at exit (the server does)
    bool x11Refused = false;      // the window system refused shared memory: SDL's way
    bool x11Last = false;         // the last blit went through the shared picture
#endif
};

// Shared by the game thread and the drivers' threads.
struct HostGdiShared
{
    std::mutex lock;
    std::map<HostWindow*, HostGdiWindowState> windows;
    int32_t frameLeft = 4, frameTop = 23, frameRight = 4, frameBottom = 4;
    int failBlits = 0;
    uint32_t failError = 0;
    uint32_t lastError = 0;
};

// Never destroyed: windows are still closed by exit handlers that run after static destructors.
HostGdiShared& gdi_Shared()
{
    static HostGdiShared* shared = new HostGdiShared;
    return *shared;
}

HostGdiColor gdi_System(int i)
{
    const uint8_t v = static_cast<uint8_t>(i);
    return HostGdiColor{v, v, v, 0};
}

// One row of a blit through the colour table: columns c0..c1-1 of `in` land at x + c. The
// picture is written past the caches: it is read next by the window system, not by us, and a
// frame of it is larger than the caches, so plain stores would first read every line in.
void gdi_ConvertRow(uint32_t* __restrict out, const uint8_t* __restrict in,
                    const uint32_t* __restrict rgb, int32_t x, int32_t c0, int32_t c1)
{
    out += x;
    int32_t c = c0;
#ifdef __SSE2__
    while (c < c1 && (reinterpret_cast<uintptr_t>(out + c) & 15) != 0)
    {
        out[c] = rgb[in[c]];
        ++c;
    }
    for (; c + 4 <= c1; c += 4)
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + c),
                         _mm_set_epi32(int(rgb[in[c + 3]]), int(rgb[in[c + 2]]),
                                       int(rgb[in[c + 1]]), int(rgb[in[c]])));
#endif
    for (; c < c1; ++c) out[c] = rgb[in[c]];
}

// Copies bytes past the caches where the destination allows: the copy is read next by the
// presentation thread on another core, so plain stores would first fetch every line from it.
void gdi_StreamCopy(uint8_t* __restrict out, const uint8_t* __restrict in, size_t bytes)
{
    size_t i = 0;
#ifdef __SSE2__
    for (; i < bytes && (reinterpret_cast<uintptr_t>(out + i) & 15) != 0; ++i) out[i] = in[i];
    for (; i + 64 <= bytes; i += 64)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 48), d);
    }
#endif
    if (i < bytes) memcpy(out + i, in + i, bytes - i);
}

// Makes the streamed rows visible before anyone else reads them.
inline void gdi_ConvertDone()
{
#ifdef __SSE2__
    _mm_sfence();
#endif
}

#ifdef DUSTREL_HAVE_SDL2
// The SDL window behind a window, null when it has none (or is gone).
SDL_Window* gdi_Native(HostWindow* window)
{
    return static_cast<SDL_Window*>(Host_WindowNative(window));
}

// Shows the client picture stretched over the whole window surface (a surface of another size
// or format than the picture).
void gdi_Show(SDL_Window* native, const HostGdiWindowState& state)
{
    SDL_Surface* surface = SDL_GetWindowSurface(native);
    if (!surface || state.pictureWidth <= 0 || state.pictureHeight <= 0) return;
    HostSurface_Stretch(surface, state.picture.data(), state.pictureWidth, state.pictureHeight,
                        state.pictureWidth);
    SDL_UpdateWindowSurface(native);
}

// The window surface when a blit can convert straight into it (it is the client picture's size
// in 0x00RRGGBB words): no kept picture and no second copy. Locked when returned.
SDL_Surface* gdi_DirectSurface(SDL_Window* native, const HostGdiWindowState& state)
{
    SDL_Surface* surface = SDL_GetWindowSurface(native);
    if (!surface || surface->w != state.clientWidth || surface->h != state.clientHeight)
        return nullptr;
    const SDL_PixelFormat* f = surface->format;
    if (f->BytesPerPixel != 4 || f->Rmask != 0xFF0000 || f->Gmask != 0xFF00 || f->Bmask != 0xFF ||
        surface->pitch % 4 != 0)
        return nullptr;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return nullptr;
    return surface;
}

#ifdef GDI_X11
// The X display and window behind an SDL window, false when it is not an X11 window.
bool gdi_X11Window(SDL_Window* native, Display** display, Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(native, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *window = info.info.x11.window;
    return *display && *window;
}

// Ends the window's presentation thread (after the blits handed to it) and lets the pictures
// go. Closing our connection lets the server drop its side of them; a window already gone
// makes the last copies fail, which is reported to no one.
void gdi_X11Free(HostGdiWindowState& state)
{
    GdiX11Picture* x = state.x11;
    if (!x) return;
    state.x11 = nullptr;
    HostX11Shm_Close(&x->shm);
    delete x;
}

// Converts a blit's rows into picture `b` and asks the server to copy it to the window, with a
// completion event when done. A blit that leaves part of the window untouched starts from the
// last picture shown (`last`, -1 for none).
void gdi_X11Draw(void* owner, int b, int last)
{
    GdiX11Picture* x = static_cast<GdiX11Picture*>(owner);
    const GdiX11Job& job = x->working;
    HostX11Shm_Wait(&x->shm, b);
    XImage* image = x->shm.buffers[b].image;
    const size_t stride = size_t(image->bytes_per_line) / 4;
    if (!job.whole && last >= 0)
        memcpy(image->data, x->shm.buffers[last].image->data, stride * 4 * size_t(x->shm.height));
    uint32_t* picture = reinterpret_cast<uint32_t*>(image->data);
    for (int32_t r = 0; r < job.rows; ++r)
        gdi_ConvertRow(picture + size_t(job.y + r) * stride,
                       job.bits.data() + size_t(r) * size_t(job.width), job.rgb, job.x, 0,
                       job.width);
    gdi_ConvertDone();
    HostX11Shm_Put(&x->shm, b);
}

void gdi_X11Take(void* owner)
{
    GdiX11Picture* x = static_cast<GdiX11Picture*>(owner);
    std::swap(x->queued, x->working);
}

// The window's presentation thread: shows the blits handed to it in turn, and waits for the
// server's copy of the last one when asked.
void gdi_X11Thread(GdiX11Picture* x)
{
    // Woken by each blit, the thread is not to take the game's core from it at once: as a batch
    // thread it waits for the scheduler's next turn instead of preempting the waker.
    sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    HostX11Shm_Run(&x->shm, x, gdi_X11Take, gdi_X11Draw);
}

// The shared pictures for the window at the client's size, made (with the window's
// presentation thread) when missing; null when the window system cannot give them (not X11, a
// remote or unusual display, refused memory).
GdiX11Picture* gdi_X11Picture(SDL_Window* native, HostGdiWindowState& state)
{
    if (state.x11Refused) return nullptr;
    // A window of another size than the client area (resized by the user) shows the picture
    // stretched: SDL's surface does that.
    int windowWidth = 0, windowHeight = 0;
    SDL_GetWindowSize(native, &windowWidth, &windowHeight);
    if (windowWidth != state.clientWidth || windowHeight != state.clientHeight) return nullptr;
    Display* sdlDisplay = nullptr;
    Window window = 0;
    if (!gdi_X11Window(native, &sdlDisplay, &window))
    {
        state.x11Refused = true;
        return nullptr;
    }
    GdiX11Picture* x = state.x11;
    if (x && x->native == native && x->sdlDisplay == sdlDisplay && x->shm.window == window &&
        x->shm.width == state.clientWidth && x->shm.height == state.clientHeight)
        return x;
    gdi_X11Free(state);
    // Shared memory needs the server on this machine.
    const char* name = DisplayString(sdlDisplay);
    if (!name || !(name[0] == ':' || strncmp(name, "unix:", 5) == 0) || state.clientWidth <= 0 ||
        state.clientHeight <= 0)
    {
        state.x11Refused = true;
        return nullptr;
    }
    x = new GdiX11Picture;
    state.x11 = x;
    x->native = native;
    x->sdlDisplay = sdlDisplay;
    x->shm.window = window;
    x->shm.width = state.clientWidth;
    x->shm.height = state.clientHeight;
    x->shm.count = GDI_X11_PICTURES;
    x->shm.seenAfterSync = true;
    if (!HostX11Shm_Open(&x->shm, name))
    {
        gdi_X11Free(state);
        state.x11Refused = true;
        return nullptr;
    }
    x->shm.thread = std::thread(gdi_X11Thread, x);
    return x;
}

// Hands a blit to the window's presentation thread: rows [r0, r1) and columns [c0, c1) of the
// blit, which land at (x + c0, y + r0). A blit over the whole client area takes the place of one
// the thread has not yet taken (that one would not be seen), so the game's thread does not wait
// for a thread kept from its core; a partial blit waits until the thread has taken the one
// before.
void gdi_X11Queue(GdiX11Picture* shm, const uint32_t* rgb, const uint8_t* pixels,
                  int32_t bitmapWidth, int32_t bitmapRows, bool topDown, int32_t sourceX,
                  int32_t sourceY, int64_t x, int64_t y, int64_t r0, int64_t r1, int64_t c0,
                  int64_t c1, bool whole)
{
    std::unique_lock<std::mutex> guard(shm->shm.lock);
    shm->shm.changed.wait(guard, [shm, whole] { return !shm->shm.hasJob || whole; });
    GdiX11Job& job = shm->queued;
    memcpy(job.rgb, rgb, sizeof(job.rgb));
    const bool any = r1 > r0 && c1 > c0;
    job.x = any ? int32_t(x + c0) : 0;
    job.y = any ? int32_t(y + r0) : 0;
    job.width = any ? int32_t(c1 - c0) : 0;
    job.rows = any ? int32_t(r1 - r0) : 0;
    job.whole = whole;
    job.bits.resize(size_t(job.rows) * size_t(job.width));
    if (topDown && job.width == bitmapWidth && job.rows > 0)
        gdi_StreamCopy(job.bits.data(), pixels + size_t(sourceY + r0) * size_t(bitmapWidth),
                       job.bits.size());
    else
        for (int32_t r = 0; r < job.rows; ++r)
        {
            const int64_t sourceRow = sourceY + r0 + r;
            const int64_t stored = topDown ? sourceRow : bitmapRows - 1 - sourceRow;
            memcpy(job.bits.data() + size_t(r) * size_t(job.width),
                   pixels + size_t(stored) * size_t(bitmapWidth) + size_t(sourceX) + size_t(c0),
                   size_t(job.width));
        }
    gdi_ConvertDone();
    shm->shm.hasJob = true;
    guard.unlock();
    shm->shm.changed.notify_all();
}

#endif

#endif

// The state of a window seen for the first time takes the real window's client size.
HostGdiWindowState& gdi_State(HostGdiShared& shared, HostWindow* window)
{
    auto it = shared.windows.find(window);
    if (it != shared.windows.end()) return it->second;
    HostGdiWindowState& state = shared.windows[window];
#ifdef DUSTREL_HAVE_SDL2
    if (SDL_Window* native = gdi_Native(window))
        SDL_GetWindowSize(native, &state.clientWidth, &state.clientHeight);
#endif
    return state;
}
} // namespace

HostGdiDC* Host_GdiGetDC(HostWindow* window)
{
    HostGdiDC* dc = new HostGdiDC{window, nullptr, {}};
    for (int i = 0; i < 256; ++i) dc->realised[i] = gdi_System(i);
    return dc;
}

void Host_GdiReleaseDC(HostWindow*, HostGdiDC* dc)
{
    delete dc;
}

void Host_GdiGetSystemPaletteEntries(HostGdiDC*, int first, int count, HostGdiColor* out)
{
    for (int i = 0; i < count; ++i)
        if (first + i >= 0 && first + i < 256) out[i] = gdi_System(first + i);
}

HostGdiPalette* Host_GdiCreatePalette(const HostGdiColor* entries, int count)
{
    if (!entries || count <= 0 || count > 256) return nullptr;
    HostGdiPalette* palette = new HostGdiPalette{};
    memcpy(palette->entries, entries, sizeof(HostGdiColor) * size_t(count));
    palette->count = count;
    return palette;
}

HostGdiPalette* Host_GdiSelectPalette(HostGdiDC* dc, HostGdiPalette* palette)
{
    if (!dc) return nullptr;
    HostGdiPalette* previous = dc->selected;
    dc->selected = palette;
    return previous;
}

int Host_GdiRealizePalette(HostGdiDC* dc)
{
    if (!dc) return 0;
    if (!dc->selected)
    {
        for (int i = 0; i < 256; ++i) dc->realised[i] = gdi_System(i);
        return 256;
    }
    for (int i = 0; i < dc->selected->count; ++i) dc->realised[i] = dc->selected->entries[i];
    return dc->selected->count;
}

void Host_GdiDeletePalette(HostGdiPalette* palette)
{
    delete palette;
}

int Host_GdiSetDIBitsToDevice(HostGdiDC* dc, int32_t x, int32_t y, int32_t width, int32_t height,
                              int32_t sourceX, int32_t sourceY, int32_t startScan, int32_t lines,
                              const void* bits, const HostGdiBitmapInfo* info)
{
    HostGdiShared& shared = gdi_Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.failBlits > 0)
    {
        --shared.failBlits;
        shared.lastError = shared.failError;
        return 0;
    }
    const int32_t bitmapWidth = info ? info->width : 0;
    const int32_t bitmapRows = info ? (info->height < 0 ? -info->height : info->height) : 0;
    if (!dc || !bits || !info || info->bitCount != 8 || info->planes != 1 || bitmapWidth <= 0 ||
        bitmapRows <= 0 || width < 0 || height < 0 || lines <= 0 || sourceX < 0 || sourceY < 0 ||
        startScan < 0)
    {
        shared.lastError = HOST_GDI_ERROR_BAD_ARGUMENT;
        return 0;
    }
    HostGdiWindowState& state = gdi_State(shared, dc->window);
    uint32_t rgb[256];
    for (int i = 0; i < 256; ++i)
    {
        const HostGdiColor& c = dc->realised[info->colors[i] & 0xFF];
        rgb[i] = (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
    }
    const bool topDown = info->height < 0;
    const uint8_t* pixels = static_cast<const uint8_t*>(bits);
    const int32_t rows = std::min({height, lines, bitmapRows - sourceY});
    const int32_t columns = std::min(width, bitmapWidth - sourceX);
    // Converts the rows into a client picture of `stride` words a row.
    auto convert = [&](uint32_t* picture, size_t stride)
    {
        int drawn = 0;
        for (int32_t r = 0; r < rows; ++r)
        {
            const int32_t sourceRow = sourceY + r;
            const int32_t stored = topDown ? sourceRow : bitmapRows - 1 - sourceRow;
            const int32_t dy = y + r;
            ++drawn;
            if (dy < 0 || dy >= state.clientHeight) continue;
            const uint8_t* in = pixels + size_t(stored) * size_t(bitmapWidth) + size_t(sourceX);
            gdi_ConvertRow(picture + size_t(dy) * stride, in, rgb, x, std::max(0, -x),
                           std::min(columns, state.clientWidth - x));
        }
        return drawn;
    };
    int drawn = 0;
    bool shown = false;
#ifdef DUSTREL_HAVE_SDL2
    SDL_Window* native = gdi_Native(dc->window);
#ifdef GDI_X11
    state.x11Last = false;
    if (GdiX11Picture* shm = native ? gdi_X11Picture(native, state) : nullptr)
    {
        const bool whole = x <= 0 && y <= 0 && int64_t(x) + columns >= state.clientWidth &&
                           int64_t(y) + rows >= state.clientHeight;
        const int64_t r0 = std::max<int64_t>(0, -int64_t(y));
        const int64_t r1 = std::min<int64_t>(rows, int64_t(state.clientHeight) - y);
        const int64_t c0 = std::max<int64_t>(0, -int64_t(x));
        const int64_t c1 = std::min<int64_t>(columns, int64_t(state.clientWidth) - x);
        gdi_X11Queue(shm, rgb, pixels, bitmapWidth, bitmapRows, topDown, sourceX, sourceY, x, y, r0,
                     r1, c0, c1, whole);
        drawn = std::max(0, rows);
        state.x11Last = true;
        state.pictureWidth = state.pictureHeight = 0;
        state.picture.clear();
        shown = true;
    }
    else
#endif
        if (SDL_Surface* surface = native ? gdi_DirectSurface(native, state) : nullptr)
    {
        drawn = convert(static_cast<uint32_t*>(surface->pixels), size_t(surface->pitch) / 4);
        gdi_ConvertDone();
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        SDL_UpdateWindowSurface(native);
        // The surface holds the picture now: a later stretched show starts from black.
        state.pictureWidth = state.pictureHeight = 0;
        state.picture.clear();
        shown = true;
    }
#endif
    if (!shown)
    {
        if (state.pictureWidth != state.clientWidth || state.pictureHeight != state.clientHeight)
        {
            state.pictureWidth = state.clientWidth;
            state.pictureHeight = state.clientHeight;
            state.picture.assign(size_t(state.pictureWidth) * size_t(state.pictureHeight), 0);
        }
        drawn = convert(state.picture.data(), size_t(state.pictureWidth));
        gdi_ConvertDone();
#ifdef DUSTREL_HAVE_SDL2
        if (native) gdi_Show(native, state);
#endif
    }
    ++state.presents;
    Host_NotePresent(); // the frame-stepped clock of headless runs counts the pictures shown
    shared.lastError = HOST_GDI_ERROR_NONE;
    return drawn;
}

uint32_t Host_GdiGetLastError()
{
    HostGdiShared& shared = gdi_Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    return shared.lastError;
}

void Host_GdiGetWindowRect(HostWindow* window, HostGdiRect* rect)
{
    HostGdiShared& shared = gdi_Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    const HostGdiWindowState& s = gdi_State(shared, window);
    *rect = HostGdiRect{s.x, s.y, s.x + shared.frameLeft + s.clientWidth + shared.frameRight,
                        s.y + shared.frameTop + s.clientHeight + shared.frameBottom};
}

void Host_GdiGetClientRect(HostWindow* window, HostGdiRect* rect)
{
    HostGdiShared& shared = gdi_Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    const HostGdiWindowState& s = gdi_State(shared, window);
    *rect = HostGdiRect{0, 0, s.clientWidth, s.clientHeight};
}

void Host_GdiMoveWindow(HostWindow* window, int32_t x, int32_t y, int32_t width, int32_t height,
                        bool)
{
    HostGdiShared& shared = gdi_Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    HostGdiWindowState& s = gdi_State(shared, window);
    s.x = x;
    s.y = y;
    s.clientWidth = std::max(0, width - shared.frameLeft - shared.frameRight);
    s.clientHeight = std::max(0, height - shared.frameTop - shared.frameBottom);
#ifdef DUSTREL_HAVE_SDL2
    if (SDL_Window* native = gdi_Native(window))
        SDL_SetWindowSize(native, std::max(1, s.clientWidth), std::max(1, s.clientHeight));
#endif
}

bool Host_GdiReadWindow(HostWindow* window, int32_t* width, int32_t* height,
                        std::vector<uint32_t>* pixels)
{
    HostGdiShared& shared = gdi_Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    auto it = shared.windows.find(window);
    if (it == shared.windows.end() || it->second.presents == 0) return false;
#ifdef DUSTREL_HAVE_SDL2
    SDL_Window* native = gdi_Native(window);
#ifdef GDI_X11
    if (GdiX11Picture* x = it->second.x11; x && it->second.x11Last && native && x->native == native)
    {
        // What the last blit wrote is what the window shows once the server has copied it.
        std::unique_lock<std::mutex> guard(x->shm.lock);
        if (const int last = HostX11Shm_Settle(&x->shm, guard); last >= 0)
        {
            HostX11Shm_Read(&x->shm, last, width, height, pixels);
            return true;
        }
    }
#endif
    if (native) return HostSurface_Read(native, width, height, pixels);
#endif
    *width = it->second.pictureWidth;
    *height = it->second.pictureHeight;
    *pixels = it->second.picture;
    return true;
}

uint32_t Host_GdiPresentCount(HostWindow* window)
{
    HostGdiShared& shared = gdi_Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    auto it = shared.windows.find(window);
    return it == shared.windows.end() ? 0 : it->second.presents;
}

void Host_GdiSetFrame(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    HostGdiShared& shared = gdi_Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.frameLeft = left;
    shared.frameTop = top;
    shared.frameRight = right;
    shared.frameBottom = bottom;
}

void Host_GdiFailBlits(int count, uint32_t error)
{
    HostGdiShared& shared = gdi_Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    shared.failBlits = count;
    shared.failError = error;
}

void Host_GdiReset()
{
    HostGdiShared& shared = gdi_Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
#ifdef GDI_X11
    for (auto& entry : shared.windows) gdi_X11Free(entry.second);
#endif
    shared.windows.clear();
    shared.failBlits = 0;
    shared.lastError = 0;
}

void Host_GdiWindowClosing(HostWindow* window)
{
    HostGdiShared& shared = gdi_Shared();
    std::lock_guard<std::mutex> guard(shared.lock);
    auto it = shared.windows.find(window);
    if (it == shared.windows.end()) return;
#ifdef GDI_X11
    gdi_X11Free(it->second);
    it->second.x11Refused = false;
#else
    (void)it;
#endif
}
