/*
 * Keeps a ring of shared-memory pictures that the X server copies to a window, and runs the loop
 * of the thread that shows them. HostX11Shm_Open makes the pictures; HostX11Shm_Run then takes a
 * job under the lock, hands `show` the next picture with the lock free, and records it in `last`.
 * HostX11Shm_Put notes the serial of its copy request, and HostX11Shm_Seen and HostX11Shm_Wait use
 * it to tell when the server no longer needs that picture. Job, busy, sync and stop flags change
 * under `lock`, with `changed` waking the other side.
 */
#include "host/host_x11shm.h"

#ifdef HOST_X11SHM
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cstring>

namespace
{
// Xlib's error handler is process-wide and gets no pointer of ours, so the result has to travel
// through a variable at file level.
std::atomic<bool> x11shm_failed{false};
// Stands in for Xlib's default handler, which would end the program on a refused request.
int x11shm_Error(Display*, XErrorEvent*)
{
    x11shm_failed = true;
    return 0;
}

// One picture in a new shared segment, black; false when the server refuses it.
bool x11shm_MakeBuffer(HostX11Shm* x, HostX11ShmBuffer& buffer, const XWindowAttributes& attributes)
{
    // Zero is a valid segment id, so -1 marks "none yet" for the removal test at the end.
    buffer.shm.shmid = -1;
    buffer.image =
        XShmCreateImage(x->display, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr,
                        &buffer.shm, unsigned(x->width), unsigned(x->height));
    // HostX11Shm_Read casts rows to 32-bit words, so any other pixel size, byte order or an uneven
    // row length is refused here.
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
        // Flushes out errors of earlier requests first, so that they reach the previous handler
        // and are not blamed on the attach.
        XSync(x->display, False);
        x11shm_failed = false;
        int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(x11shm_Error);
        buffer.attached = XShmAttach(x->display, &buffer.shm) != 0;
        // XShmAttach only queues a request; a refusal arrives during this round trip. It also
        // makes sure the server has tried to attach before the segment is marked for removal.
        XSync(x->display, False);
        XSetErrorHandler(previous);
        ok = buffer.attached && !x11shm_failed;
        if (!ok) buffer.attached = false;
    }
    // Marked for removal now: it goes when the last of us and the server lets it go.
    if (buffer.shm.shmid >= 0) shmctl(buffer.shm.shmid, IPC_RMID, nullptr);
    if (ok) memset(buffer.shm.shmaddr, 0, bytes);
    return ok;
}
} // namespace

bool HostX11Shm_Open(HostX11Shm* x, const char* name)
{
    x->display = XOpenDisplay(name);
    // A false return leaves whatever was already opened in `x`; HostX11Shm_Close copes with such a
    // half-made state.
    if (!x->display || !XShmQueryExtension(x->display)) return false;
    XWindowAttributes attributes;
    x11shm_failed = false;
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(x11shm_Error);
    const Status got = XGetWindowAttributes(x->display, x->window, &attributes);
    XSync(x->display, False);
    XSetErrorHandler(previous);
    // The pictures hold 0x00RRGGBB words and are copied unconverted, so the window's visual must
    // have exactly this layout.
    if (!got || x11shm_failed || !attributes.visual || attributes.visual->red_mask != 0xFF0000 ||
        attributes.visual->green_mask != 0xFF00 || attributes.visual->blue_mask != 0xFF)
        return false;
    // The server assigns extension event numbers at run time, so this one is worked out per
    // connection.
    x->completion = XShmGetEventBase(x->display) + ShmCompletion;
    for (int b = 0; b < x->count; ++b)
        if (!x11shm_MakeBuffer(x, x->buffers[b], attributes)) return false;
    x->gc = XCreateGC(x->display, x->window, 0, nullptr);
    return x->gc != nullptr;
}

// Closing our connection lets the server drop its side of the pictures; a window already gone
// makes the last copies fail, which is reported to no one.
void HostX11Shm_Close(HostX11Shm* x)
{
    if (x->thread.joinable())
    {
        {
            std::lock_guard<std::mutex> guard(x->lock);
            // Set under the lock so the thread cannot miss it between testing its condition and
            // going to sleep.
            x->stop = true;
        }
        x->changed.notify_all();
        x->thread.join();
    }
    if (x->display)
    {
        int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(x11shm_Error);
        if (x->gc) XFreeGC(x->display, x->gc);
        XCloseDisplay(x->display);
        XSetErrorHandler(previous);
        x->display = nullptr;
        x->gc = nullptr;
    }
    for (HostX11ShmBuffer& buffer : x->buffers)
    {
        if (buffer.shm.shmaddr && buffer.shm.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(buffer.shm.shmaddr);
        buffer.shm.shmaddr = nullptr;
        if (buffer.image)
        {
            // `data` points into the segment just detached and `obdata` at this buffer's own
            // `shm`; neither is the image's to free.
            buffer.image->data = nullptr;
            buffer.image->obdata = nullptr;
            XDestroyImage(buffer.image);
            buffer.image = nullptr;
        }
    }
}

void HostX11Shm_Seen(HostX11Shm* x)
{
    XEvent event;
    // The events themselves are thrown away: reading them brings Xlib's last processed request up
    // to date, and the serials below decide.
    while (XCheckTypedWindowEvent(x->display, x->window, x->completion, &event))
    {
    }
    const unsigned long done = LastKnownRequestProcessed(x->display);
    for (int b = 0; b < x->count; ++b)
    {
        HostX11ShmBuffer& buffer = x->buffers[b];
        // The signed difference survives the counter wrapping: a serial two below the wrap and a
        // `done` of 5 give 7, so the copy counts as done.
        if (buffer.pending && static_cast<long>(done - buffer.serial) >= 0) buffer.pending = false;
    }
}

void HostX11Shm_Wait(HostX11Shm* x, int b)
{
    if (!x->buffers[b].pending) return;
    HostX11Shm_Seen(x);
    if (!x->buffers[b].pending) return;
    XSync(x->display, False);
    // After the round trip the server has handled every request sent so far, so all pictures are
    // free, not just `b`.
    for (HostX11ShmBuffer& buffer : x->buffers) buffer.pending = false;
    if (x->seenAfterSync) HostX11Shm_Seen(x);
}

void HostX11Shm_Put(HostX11Shm* x, int b)
{
    HostX11ShmBuffer& buffer = x->buffers[b];
    // Must be read before the put, while it is still the number that request will get.
    buffer.serial = NextRequest(x->display);
    XShmPutImage(x->display, x->window, x->gc, buffer.image, 0, 0, 0, 0, unsigned(x->width),
                 unsigned(x->height), True);
    // Without the flush the request could sit in Xlib's buffer while the thread sleeps.
    XFlush(x->display);
    buffer.pending = true;
}

void HostX11Shm_Run(HostX11Shm* x, void* owner, void (*take)(void* owner),
                    void (*show)(void* owner, int b, int last))
{
    pthread_setname_np(pthread_self(), "present"); // for profiles and debuggers
    std::unique_lock<std::mutex> guard(x->lock);
    for (;;)
    {
        // Jobs are tested first, then syncs, then stop, so a queued job is still shown before the
        // thread ends.
        x->changed.wait(guard, [x] { return x->hasJob || x->syncWanted || x->stop; });
        if (x->hasJob)
        {
            take(owner);
            x->hasJob = false;
            // Set in the same hold of the lock that clears `hasJob`, so HostX11Shm_Settle never
            // finds both false with a job under way.
            x->busy = true;
            const int last = x->last;
            // With three pictures, `last` runs -1, 0, 1, 2, 0; `count` must be at least 1.
            const int b = (last + 1) % x->count;
            guard.unlock();
            x->changed.notify_all();
            show(owner, b, last);
            guard.lock();
            x->last = b;
            x->busy = false;
            x->changed.notify_all();
        }
        else if (x->syncWanted)
        {
            const int last = x->last;
            guard.unlock();
            if (last >= 0) HostX11Shm_Wait(x, last);
            guard.lock();
            x->syncWanted = false;
            x->changed.notify_all();
        }
        else
            return;
    }
}

// `guard` must hold `x->lock` on entry, and the thread must be running or the waits never end.
int HostX11Shm_Settle(HostX11Shm* x, std::unique_lock<std::mutex>& guard)
{
    x->changed.wait(guard, [x] { return !x->hasJob && !x->busy; });
    if (x->last < 0) return -1;
    x->syncWanted = true;
    x->changed.notify_all();
    // The wait lets go of the lock, so another job may slip in; it is waited out too. Afterwards
    // the held lock keeps the thread from taking a new job while the caller reads the picture.
    x->changed.wait(guard, [x] { return !x->syncWanted && !x->hasJob && !x->busy; });
    return x->last;
}

void HostX11Shm_Read(const HostX11Shm* x, int b, int32_t* width, int32_t* height,
                     std::vector<uint32_t>* pixels)
{
    const XImage* image = x->buffers[b].image;
    *width = x->width;
    *height = x->height;
    pixels->resize(size_t(x->width) * size_t(x->height));
    for (int32_t row = 0; row < x->height; ++row)
    {
        // Rows are stepped by the image's own length, which may exceed width * 4, while the output
        // is packed tight.
        const uint32_t* in = reinterpret_cast<const uint32_t*>(
            image->data + size_t(row) * size_t(image->bytes_per_line));
        for (int32_t c = 0; c < x->width; ++c)
            (*pixels)[size_t(row) * size_t(x->width) + size_t(c)] = in[c] & 0xFFFFFF;
    }
}
#endif
