#include "host/host_gdi.h"

#include <algorithm>
#include <cstring>

#include <map>
#include <mutex>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "host/host_clock.h"
#include "host/host_window.h"

#ifdef DUSTREL_HAVE_SDL2
#include <SDL.h>
#endif
#if defined(DUSTREL_HAVE_SDL2) && defined(DUSTREL_HAVE_X11)
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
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
// A window's pictures in memory shared with the X server, two of them taken in turn. A blit
// converts into one and asks the server to copy it to the window without waiting; the next blit
// writes the other, and a blit waits for the server's copy of a picture only before it writes
// that picture again, two frames later, so the server's copy runs while the next frames are
// drawn.
struct GdiX11Buffer
{
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool attached = false;
    bool pending = false;     // a copy was asked for and not seen done
    unsigned long serial = 0; // the request of that copy
};

struct GdiX11Picture
{
    SDL_Window* native = nullptr;
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    int completion = 0; // the event the server sends when a copy is done
    GdiX11Buffer buffers[2];
    int last = -1; // the buffer of the last blit, -1 before the first
    int width = 0, height = 0;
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
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const int bpp = surface->format->BytesPerPixel;
    for (int y = 0; y < surface->h; ++y)
    {
        const int sy = int(int64_t(y) * state.pictureHeight / surface->h);
        uint8_t* row = static_cast<uint8_t*>(surface->pixels) + int64_t(y) * surface->pitch;
        for (int x = 0; x < surface->w; ++x)
        {
            const int sx = int(int64_t(x) * state.pictureWidth / surface->w);
            const uint32_t c = state.picture[size_t(sy) * size_t(state.pictureWidth) + size_t(sx)];
            const uint32_t v =
                SDL_MapRGB(surface->format, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
            memcpy(row + x * bpp, &v, size_t(std::min(bpp, 4)));
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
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
bool gdi_x11Failed = false;
int gdi_X11Error(Display*, XErrorEvent*)
{
    gdi_x11Failed = true;
    return 0;
}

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

// Lets the pictures go. `talk`: the window and its display are still there, so the server's
// side is released as well (else closing the display releases it).
void gdi_X11Free(HostGdiWindowState& state, bool talk)
{
    GdiX11Picture* x = state.x11;
    if (!x) return;
    state.x11 = nullptr;
    if (talk && x->display)
    {
        for (GdiX11Buffer& buffer : x->buffers)
            if (buffer.attached) XShmDetach(x->display, &buffer.shm);
        if (x->gc) XFreeGC(x->display, x->gc);
        XSync(x->display, False);
    }
    for (GdiX11Buffer& buffer : x->buffers)
    {
        if (buffer.shm.shmaddr && buffer.shm.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(buffer.shm.shmaddr);
        if (buffer.image)
        {
            buffer.image->data = nullptr;
            buffer.image->obdata = nullptr;
            XDestroyImage(buffer.image);
        }
    }
    delete x;
}

// One picture in a new shared segment, black; false when the server refuses it.
bool gdi_X11MakeBuffer(GdiX11Picture* x, GdiX11Buffer& buffer, const XWindowAttributes& attributes)
{
    buffer.shm.shmid = -1;
    buffer.image =
        XShmCreateImage(x->display, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr,
                        &buffer.shm, unsigned(x->width), unsigned(x->height));
    bool ok = buffer.image && buffer.image->bits_per_pixel == 32 &&
              buffer.image->byte_order == LSBFirst && buffer.image->bytes_per_line % 4 == 0;
    const size_t bytes =
        ok ? size_t(buffer.image->bytes_per_line) * size_t(buffer.image->height) : 0;
    if (ok)
    {
        buffer.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        ok = buffer.shm.shmid >= 0;
    }
    if (ok)
    {
        buffer.shm.shmaddr = static_cast<char*>(shmat(buffer.shm.shmid, nullptr, 0));
        ok = buffer.shm.shmaddr != reinterpret_cast<char*>(-1);
    }
    if (ok)
    {
        buffer.image->data = buffer.shm.shmaddr;
        buffer.shm.readOnly = False;
        XSync(x->display, False);
        gdi_x11Failed = false;
        int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(gdi_X11Error);
        buffer.attached = XShmAttach(x->display, &buffer.shm) != 0;
        XSync(x->display, False);
        XSetErrorHandler(previous);
        ok = buffer.attached && !gdi_x11Failed;
        if (!ok) buffer.attached = false;
    }
    // Marked for removal now: it goes when the last of us and the server lets it go.
    if (buffer.shm.shmid >= 0) shmctl(buffer.shm.shmid, IPC_RMID, nullptr);
    if (ok) memset(buffer.shm.shmaddr, 0, bytes);
    return ok;
}

// The shared pictures for the window at the client's size, made when missing; null when the
// window system cannot give them (not X11, a remote or unusual display, refused memory).
GdiX11Picture* gdi_X11Picture(SDL_Window* native, HostGdiWindowState& state)
{
    if (state.x11Refused) return nullptr;
    // A window of another size than the client area (resized by the user) shows the picture
    // stretched: SDL's surface does that.
    int windowWidth = 0, windowHeight = 0;
    SDL_GetWindowSize(native, &windowWidth, &windowHeight);
    if (windowWidth != state.clientWidth || windowHeight != state.clientHeight) return nullptr;
    Display* display = nullptr;
    Window window = 0;
    if (!gdi_X11Window(native, &display, &window))
    {
        state.x11Refused = true;
        return nullptr;
    }
    GdiX11Picture* x = state.x11;
    if (x && x->native == native && x->display == display && x->window == window &&
        x->width == state.clientWidth && x->height == state.clientHeight)
        return x;
    gdi_X11Free(state, x && x->display == display);
    // Shared memory needs the server on this machine.
    const char* name = DisplayString(display);
    if (!name || !(name[0] == ':' || strncmp(name, "unix:", 5) == 0) ||
        !XShmQueryExtension(display) || state.clientWidth <= 0 || state.clientHeight <= 0)
    {
        state.x11Refused = true;
        return nullptr;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || !attributes.visual ||
        attributes.visual->red_mask != 0xFF0000 || attributes.visual->green_mask != 0xFF00 ||
        attributes.visual->blue_mask != 0xFF)
    {
        state.x11Refused = true;
        return nullptr;
    }
    x = new GdiX11Picture;
    state.x11 = x;
    x->native = native;
    x->display = display;
    x->window = window;
    x->width = state.clientWidth;
    x->height = state.clientHeight;
    x->completion = XShmGetEventBase(display) + ShmCompletion;
    bool ok = gdi_X11MakeBuffer(x, x->buffers[0], attributes) &&
              gdi_X11MakeBuffer(x, x->buffers[1], attributes);
    if (ok)
    {
        x->gc = XCreateGC(display, window, 0, nullptr);
        ok = x->gc != nullptr;
    }
    if (!ok)
    {
        gdi_X11Free(state, true);
        state.x11Refused = true;
        return nullptr;
    }
    return x;
}

// Takes in the completion events that have come (without waiting) and marks the copies done
// that the server has got through.
void gdi_X11Seen(GdiX11Picture* x)
{
    XEvent event;
    while (XCheckTypedWindowEvent(x->display, x->window, x->completion, &event))
    {
    }
    const unsigned long done = LastKnownRequestProcessed(x->display);
    for (GdiX11Buffer& buffer : x->buffers)
        if (buffer.pending && static_cast<long>(done - buffer.serial) >= 0) buffer.pending = false;
}

// Waits until the server has copied picture `b` (from the last time it was shown).
void gdi_X11Wait(GdiX11Picture* x, int b)
{
    if (!x->buffers[b].pending) return;
    gdi_X11Seen(x);
    if (!x->buffers[b].pending) return;
    XSync(x->display, False);
    for (GdiX11Buffer& buffer : x->buffers) buffer.pending = false;
    gdi_X11Seen(x);
}

// Asks the server to copy picture `b` to the window, with a completion event when done.
void gdi_X11Show(GdiX11Picture* x, int b)
{
    GdiX11Buffer& buffer = x->buffers[b];
    buffer.serial = NextRequest(x->display);
    XShmPutImage(x->display, x->window, x->gc, buffer.image, 0, 0, 0, 0, unsigned(x->width),
                 unsigned(x->height), True);
    XFlush(x->display);
    buffer.pending = true;
    x->last = b;
}
#endif

bool gdi_ReadSurface(SDL_Window* native, int32_t* width, int32_t* height,
                     std::vector<uint32_t>* pixels)
{
    SDL_Surface* surface = SDL_GetWindowSurface(native);
    if (!surface) return false;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
    *width = surface->w;
    *height = surface->h;
    pixels->assign(size_t(surface->w) * size_t(surface->h), 0);
    const int bpp = surface->format->BytesPerPixel;
    for (int y = 0; y < surface->h; ++y)
    {
        const uint8_t* row =
            static_cast<const uint8_t*>(surface->pixels) + int64_t(y) * surface->pitch;
        for (int x = 0; x < surface->w; ++x)
        {
            uint32_t v = 0;
            memcpy(&v, row + x * bpp, size_t(std::min(bpp, 4)));
            uint8_t r, g, b;
            SDL_GetRGB(v, surface->format, &r, &g, &b);
            (*pixels)[size_t(y) * size_t(surface->w) + size_t(x)] =
                (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    return true;
}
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
        const int b = shm->last == 0 ? 1 : 0;
        gdi_X11Wait(shm, b);
        GdiX11Buffer& buffer = shm->buffers[b];
        const size_t bytes = size_t(buffer.image->bytes_per_line) * size_t(shm->height);
        // A blit that leaves part of the window untouched starts from the last picture shown.
        const bool whole = x <= 0 && y <= 0 && int64_t(x) + columns >= state.clientWidth &&
                           int64_t(y) + rows >= state.clientHeight;
        if (!whole && shm->last >= 0)
            memcpy(buffer.image->data, shm->buffers[shm->last].image->data, bytes);
        drawn = convert(reinterpret_cast<uint32_t*>(buffer.image->data),
                        size_t(buffer.image->bytes_per_line) / 4);
        gdi_ConvertDone();
        gdi_X11Show(shm, b);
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
    if (GdiX11Picture* x = it->second.x11;
        x && it->second.x11Last && x->last >= 0 && native && x->native == native)
    {
        // What the last blit wrote is what the window shows once the server has copied it.
        gdi_X11Wait(x, x->last);
        const XImage* image = x->buffers[x->last].image;
        *width = x->width;
        *height = x->height;
        pixels->resize(size_t(*width) * size_t(*height));
        for (int32_t row = 0; row < *height; ++row)
        {
            const uint32_t* in = reinterpret_cast<const uint32_t*>(
                image->data + size_t(row) * size_t(image->bytes_per_line));
            for (int32_t c = 0; c < *width; ++c)
                (*pixels)[size_t(row) * size_t(*width) + size_t(c)] = in[c] & 0xFFFFFF;
        }
        return true;
    }
#endif
    if (native) return gdi_ReadSurface(native, width, height, pixels);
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
    for (auto& [window, state] : shared.windows)
        if (state.x11) gdi_X11Free(state, gdi_Native(window) == state.x11->native);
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
    if (it->second.x11) gdi_X11Free(it->second, gdi_Native(window) == it->second.x11->native);
    it->second.x11Refused = false;
#else
    (void)it;
#endif
}
