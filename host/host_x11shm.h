// A window's pictures in memory shared with the X server and the presentation thread that shows
// them, shared by the windowed blits (host_gdi.cpp) and the card's pictures (host_present.cpp);
// each keeps its own job and how a job becomes a picture. Internal to the host layer.
//
// The thread talks to the server over a connection of its own, so that it never shares SDL's:
// Xlib's connections are not safe to use from two threads at once.
#pragma once
#if defined(DUSTREL_HAVE_SDL2) && defined(DUSTREL_HAVE_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>
#define HOST_X11SHM 1

constexpr int HOST_X11SHM_MOST = 3; // pictures a window may take in turn

struct HostX11ShmBuffer
{
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    bool attached = false;
    bool pending = false;     // a copy was asked for and not seen done
    unsigned long serial = 0; // the request of that copy
};

struct HostX11Shm
{
    Window window = 0;
    Display* display = nullptr; // our own connection, used by the thread once it runs
    GC gc = nullptr;
    int completion = 0; // the event the server sends when a copy is done
    HostX11ShmBuffer buffers[HOST_X11SHM_MOST];
    int count = 0; // the pictures taken in turn, at most HOST_X11SHM_MOST
    int width = 0, height = 0;
    bool seenAfterSync = false; // a wait that syncs takes in the completion events at once

    std::thread thread;
    std::mutex lock; // guards the fields below, and the owner's job
    std::condition_variable changed;
    bool hasJob = false;     // a job waits for the thread
    bool busy = false;       // the thread is showing a job
    bool syncWanted = false; // asked: wait for the server's copy of the last picture
    bool stop = false;       // the thread is to end
    int last = -1;           // the buffer of the last job shown, -1 before the first
};

// Opens our connection to display `name` and makes `count` black pictures of `width` x `height`
// for `window` (all set beforehand); false when the server refuses them.
bool HostX11Shm_Open(HostX11Shm* x, const char* name);
// Ends the thread (after the jobs handed to it), closes the connection and lets the pictures go.
void HostX11Shm_Close(HostX11Shm* x);
// Takes in the completion events that have come (without waiting) and marks the copies done
// that the server has got through.
void HostX11Shm_Seen(HostX11Shm* x);
// Waits until the server has copied picture `b` (from the last time it was shown).
void HostX11Shm_Wait(HostX11Shm* x, int b);
// Asks the server to copy picture `b` to the window, with a completion event when done.
void HostX11Shm_Put(HostX11Shm* x, int b);
// The thread's loop: `take` moves the owner's queued job to its working one (the lock held);
// `show` makes picture `b` of it and puts it (the lock free; `last` the picture shown before,
// -1 for none).
void HostX11Shm_Run(HostX11Shm* x, void* owner, void (*take)(void* owner),
                    void (*show)(void* owner, int b, int last));
// Waits until the thread has shown every job handed to it and the server has copied the last;
// that job's picture, -1 for none. The lock is held when it returns.
int HostX11Shm_Settle(HostX11Shm* x, std::unique_lock<std::mutex>& guard);
// Picture `b` as 0x00RRGGBB words.
void HostX11Shm_Read(const HostX11Shm* x, int b, int32_t* width, int32_t* height,
                     std::vector<uint32_t>* pixels);
#endif
