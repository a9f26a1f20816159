/*
 * Models a display device in memory: devices with mode lists, a front and back surface pair, and
 * 256-entry palettes. A caller creates an object, sets its level, gives it a size by mode or
 * window, creates the primary and attaches a palette; it then draws into the locked back buffer,
 * unlocks and flips. Flips, fills of the front and palette changes end in dd_Present, which
 * records the picture and hands 8-bit ones to the window. Scripted failures, counters and the last
 * picture sit in one shared block behind a lock, apart from the objects callers own.
 */
#include "host/host_ddraw.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host/host_present.h"

struct HostDD
{
    // Index into the shared device list, looked up anew when needed, so the list must not be
    // replaced by a shorter one while the object lives.
    int device;
    HostWindow* window = nullptr;
    uint32_t level = 0;
    int32_t width = 0, height = 0, bitCount = 0;
};

struct HostDDPalette
{
    HostDDColor entries[256];
    HostDDSurface* attached = nullptr;
};

struct HostDDSurface
{
    HostDD* dd;
    bool primary;
    HostDDSurface* back = nullptr; // the primary's attached buffer
    // Null on the primary, the primary on a back buffer; loss and restore use it to reach the pair
    // from either half.
    HostDDSurface* owner = nullptr;
    int32_t width, height, bitCount;
    uint32_t caps;
    std::vector<uint8_t> memory;
    bool locked = false;
    bool lost = false;
    HostDDPalette* palette = nullptr;
};

namespace
{
struct DDShared
{
    // Recursive because Host_DDLock calls Host_DDGetSurfaceDesc with the lock held, and that takes
    // it again.
    std::recursive_mutex lock;
    std::vector<HostDDDeviceScript> devices;
    // Tells whether the list was filled; a test may script an empty list, so the list's size
    // cannot tell.
    bool scripted = false;
    int loseCalls = 0;
    int restoreFailures = 0;
    int bltBusy = 0;
    bool fail3DOnce = false;
    bool refuseModes = false;
    bool modeX = false;
    uint32_t level = 0;
    int32_t modeWidth = 0, modeHeight = 0, modeBits = 0;
    uint32_t surfaceCalls = 0;
    uint32_t presents = 0;
    bool havePicture = false;
    HostDDPicture last;
    bool keep = false;
    std::vector<HostDDPicture> kept;
};

DDShared& dd()
{
    static DDShared shared;
    return shared;
}

std::vector<HostDDDeviceScript> dd_DefaultDevices()
{
    HostDDDeviceScript primary;
    primary.description = "Primary display";
    primary.name = "display";
    const int32_t sizes[][2] = {{320, 200}, {320, 240}, {400, 300}, {512, 384},
                                {640, 400}, {640, 480}, {800, 600}, {1024, 768}};
    for (const auto& s : sizes) primary.modes.push_back({s[0], s[1], 8});
    primary.modes.push_back({640, 480, 16, false});
    return {primary};
}

// Call it with the lock held: it may fill the list, and the reference leads into state that
// Host_DDSetDevices and Host_DDReset change.
const std::vector<HostDDDeviceScript>& dd_Devices(DDShared& s)
{
    if (!s.scripted)
    {
        s.devices = dd_DefaultDevices();
        s.scripted = true;
    }
    return s.devices;
}

// Every surface call passes here first: a lost surface stays lost until restored.
int32_t dd_SurfaceCall(DDShared& s, HostDDSurface* surface)
{
    ++s.surfaceCalls;
    if (!surface) return HOST_DD_ERR_INVALIDPARAMS;
    HostDDSurface* primary = surface->owner ? surface->owner : surface;
    // The pair is lost together, whichever half was named, and the call that uses up a count
    // already fails. With loseCalls at 2, the next call loses the pair; if a restore follows, the
    // call after it loses the pair again.
    if (s.loseCalls > 0)
    {
        --s.loseCalls;
        primary->lost = true;
        if (primary->back) primary->back->lost = true;
    }
    return surface->lost ? HOST_DD_ERR_SURFACELOST : HOST_DD_OK;
}

// 64-bit FNV-1a: the byte is xored in before the multiply, and the product wraps at 64 bits as the
// hash needs. No bytes give the starting value back.
uint64_t dd_Fnv(const uint8_t* bytes, size_t count, uint64_t h = 0xcbf29ce484222325ull)
{
    for (size_t i = 0; i < count; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
}

// Shows the primary's front through its palette.
void dd_Present(DDShared& s, HostDDSurface* front)
{
    HostDDPicture& p = s.last;
    p.width = front->width;
    p.height = front->height;
    p.pixels = front->memory;
    for (int i = 0; i < 256; ++i)
        p.palette[i] = front->palette ? front->palette->entries[i] : HostDDColor{0, 0, 0, 0};
    s.havePicture = true;
    ++s.presents;
    if (s.keep) s.kept.push_back(p);
    // Opened and closed at each present, so the lines written so far survive if the process dies
    // later.
    if (const char* log = getenv("DUSTREL_PRESENT_LOG"))
    {
        if (FILE* f = fopen(log, "a"))
        {
            uint8_t rgb[768];
            for (int i = 0; i < 256; ++i)
            {
                rgb[i * 3] = p.palette[i].red;
                rgb[i * 3 + 1] = p.palette[i].green;
                rgb[i * 3 + 2] = p.palette[i].blue;
            }
            fprintf(f, "present %u %dx%d %016" PRIx64 " %016" PRIx64 "\n", s.presents, p.width,
                    p.height, dd_Fnv(p.pixels.data(), p.pixels.size()), dd_Fnv(rgb, sizeof(rgb)));
            fclose(f);
        }
    }
    // The lookup below takes one byte per pixel, so pictures of other depths, like those without a
    // window, are recorded but not shown.
    if (front->bitCount != 8 || !front->dd->window) return;
    std::vector<uint32_t> rgb(p.pixels.size());
    for (size_t i = 0; i < rgb.size(); ++i)
    {
        const HostDDColor& c = p.palette[p.pixels[i]];
        // Packed as 0x00RRGGBB: red 255, green 128 and blue 0 give 0x00FF8000.
        rgb[i] = (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
    }
    Host_PresentPicture(front->dd->window, rgb.data(), p.width, p.height, p.width);
}
} // namespace

const char* Host_DDErrorText(int32_t code)
{
    switch (code)
    {
        case HOST_DD_OK:
            return "The request was completed.";
        case HOST_DD_ERR_GENERIC:
            return "The request failed for an unspecified reason.";
        case HOST_DD_ERR_INVALIDPARAMS:
            return "An argument of the request is not valid.";
        case HOST_DD_ERR_INVALIDMODE:
            return "The display mode is not offered or cannot be set now.";
        case HOST_DD_ERR_NOEXCLUSIVE:
            return "The request needs the exclusive full-screen level.";
        case HOST_DD_ERR_SURFACELOST:
            return "The surface's memory is gone; restore the surface.";
        case HOST_DD_ERR_STILLDRAWING:
            return "A blit on the surface is still in progress.";
        case HOST_DD_ERR_NO3D:
            return "The surface cannot be used by a 3D device.";
        case HOST_DD_ERR_NODEVICE:
            return "The display device cannot be used.";
        case HOST_DD_ERR_LOCKED:
            return "The surface is locked.";
        case HOST_DD_ERR_NOTLOCKED:
            return "The surface is not locked.";
        default:
            return nullptr;
    }
}

int Host_DDDeviceCount()
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return int(dd_Devices(s).size());
}

bool Host_DDGetDevice(int index, HostDDDeviceDesc* out)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const auto& devices = dd_Devices(s);
    if (index < 0 || index >= int(devices.size()) || !out) return false;
    const HostDDDeviceScript& d = devices[size_t(index)];
    *out = HostDDDeviceDesc{};
    out->hasGuid = d.hasGuid;
    memcpy(out->guid, d.guid, 16);
    snprintf(out->description, sizeof(out->description), "%s", d.description.c_str());
    snprintf(out->name, sizeof(out->name), "%s", d.name.c_str());
    return true;
}

int32_t Host_DDCreate(const uint8_t* guid, HostDD** out)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!out) return HOST_DD_ERR_INVALIDPARAMS;
    *out = nullptr;
    const auto& devices = dd_Devices(s);
    for (size_t i = 0; i < devices.size(); ++i)
    {
        const HostDDDeviceScript& d = devices[i];
        // A null guid picks the first device without a GUID, a given one the first whose 16 bytes
        // match. The first match decides: if it is scripted to fail, the search does not go on.
        const bool match = guid ? d.hasGuid && memcmp(d.guid, guid, 16) == 0 : !d.hasGuid;
        if (!match) continue;
        if (d.failCreate) return HOST_DD_ERR_NODEVICE;
        *out = new HostDD{int(i)};
        return HOST_DD_OK;
    }
    return HOST_DD_ERR_NODEVICE;
}

void Host_DDRelease(HostDD* object)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!object) return;
    // Surfaces point to this object and are not freed with it, so release them first. The shared
    // level is cleared just for an exclusive object.
    if (object->level & HOST_DD_EXCLUSIVE) s.level = 0;
    delete object;
}

int32_t Host_DDGetCaps(HostDD* object, uint32_t* hardware, uint32_t* emulation)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!object) return HOST_DD_ERR_INVALIDPARAMS;
    const HostDDDeviceScript& d = dd_Devices(s)[size_t(object->device)];
    if (d.failCaps) return HOST_DD_ERR_GENERIC;
    if (hardware) *hardware = d.threeD ? HOST_DD_CAPS_3D : 0;
    if (emulation) *emulation = 0;
    return HOST_DD_OK;
}

int32_t Host_DDEnumModes(HostDD* object, bool (*each)(const HostDDSurfaceDesc*, void*),
                         void* context)
{
    // The modes are copied and the lock dropped before the callback runs, so a callback that
    // changes the device list cannot upset the loop.
    std::vector<HostDDModeScript> modes;
    {
        DDShared& s = dd();
        std::lock_guard<std::recursive_mutex> guard(s.lock);
        if (!object || !each) return HOST_DD_ERR_INVALIDPARAMS;
        modes = dd_Devices(s)[size_t(object->device)].modes;
    }
    for (const HostDDModeScript& m : modes)
    {
        HostDDSurfaceDesc desc{};
        desc.valid = m.valid | HOST_DD_DESC_PITCH;
        desc.width = m.width;
        desc.height = m.height;
        desc.bitCount = m.bitCount;
        // Bytes in a row: 640 pixels at 16 bits give 640 * 2 = 1280. The max gives depths below 8
        // bits, where the division yields 0, one byte per pixel.
        desc.pitch = m.width * std::max(1, m.bitCount / 8);
        desc.paletteIndexed8 = m.bitCount == 8;
        desc.caps = m.palette ? HOST_DD_MODECAPS_PALETTE : 0;
        if (!each(&desc, context)) break;
    }
    return HOST_DD_OK;
}

int32_t Host_DDSetCooperativeLevel(HostDD* object, HostWindow* window, uint32_t flags)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!object) return HOST_DD_ERR_INVALIDPARAMS;
    if ((flags & HOST_DD_EXCLUSIVE) && !window) return HOST_DD_ERR_INVALIDPARAMS;
    object->window = window;
    object->level = flags;
    s.level = flags;
    if (!(flags & HOST_DD_EXCLUSIVE) && object->width > 0)
        Host_PresentFullScreen(window, false, object->width, object->height);
    return HOST_DD_OK;
}

int32_t Host_DDSetDisplayMode(HostDD* object, int32_t width, int32_t height, int32_t bitCount)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!object) return HOST_DD_ERR_INVALIDPARAMS;
    if (!(object->level & HOST_DD_EXCLUSIVE)) return HOST_DD_ERR_NOEXCLUSIVE;
    bool listed = false;
    for (const HostDDModeScript& m : dd_Devices(s)[size_t(object->device)].modes)
        listed = listed || (m.width == width && m.height == height && m.bitCount == bitCount);
    if (!listed || s.refuseModes) return HOST_DD_ERR_INVALIDMODE;
    // The sizes are stored after the window accepted the change, so a refusal leaves the earlier
    // mode in force here.
    if (!Host_PresentFullScreen(object->window, true, width, height))
        return HOST_DD_ERR_INVALIDMODE;
    object->width = width;
    object->height = height;
    object->bitCount = bitCount;
    s.modeWidth = width;
    s.modeHeight = height;
    s.modeBits = bitCount;
    return HOST_DD_OK;
}

int32_t Host_DDRestoreDisplayMode(HostDD* object)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!object) return HOST_DD_ERR_INVALIDPARAMS;
    if (object->width > 0)
        Host_PresentFullScreen(object->window, false, object->width, object->height);
    // The object keeps its own size, so a primary can still be created at it; just the mode
    // reported by Host_DDCurrentMode goes to 0.
    s.modeWidth = s.modeHeight = s.modeBits = 0;
    return HOST_DD_OK;
}

int32_t Host_DDUseWindow(HostDD* object, int32_t width, int32_t height, int32_t bitCount)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // With sides of 1 to 4096 and at most 2 bytes a pixel, a surface stays within 4096 * 4096 * 2
    // = 33,554,432 bytes.
    if (!object || width <= 0 || height <= 0 || width > 4096 || height > 4096 ||
        (bitCount != 8 && bitCount != 16))
        return HOST_DD_ERR_INVALIDPARAMS;
    // An exclusive object takes its size from Host_DDSetDisplayMode instead. A window's size does
    // not reach the shared mode, so Host_DDCurrentMode does not report it.
    if (object->level & HOST_DD_EXCLUSIVE) return HOST_DD_ERR_INVALIDPARAMS;
    object->width = width;
    object->height = height;
    object->bitCount = bitCount;
    Host_PresentFullScreen(object->window, false, width, height);
    return HOST_DD_OK;
}

int32_t Host_DDCreatePrimary(HostDD* object, uint32_t caps, int backBuffers, HostDDSurface** out)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!object || !out || backBuffers != 1 || !(caps & HOST_DD_SURF_PRIMARY))
        return HOST_DD_ERR_INVALIDPARAMS;
    *out = nullptr;
    int32_t w = object->width, h = object->height, bits = object->bitCount;
    if (w <= 0) return HOST_DD_ERR_INVALIDMODE;
    if (caps & HOST_DD_SURF_3DDEVICE)
    {
        // The one-time failure gives the same error as a device without 3D, and its flag is
        // cleared so that the next try depends on the device alone.
        if (s.fail3DOnce || !dd_Devices(s)[size_t(object->device)].threeD)
        {
            s.fail3DOnce = false;
            return HOST_DD_ERR_NO3D;
        }
    }
    const uint32_t extra = s.modeX ? HOST_DD_SURF_MODEX : 0;
    const size_t bytes = size_t(w) * size_t(h) * size_t(std::max(1, bits / 8));
    // Both halves get equal size, depth and zeroed memory, which lets a flip simply swap their
    // memory.
    auto make = [&](bool primary, HostDDSurface* owner)
    {
        HostDDSurface* surface = new HostDDSurface();
        surface->dd = object;
        surface->primary = primary;
        surface->owner = owner;
        surface->width = w;
        surface->height = h;
        surface->bitCount = bits;
        surface->caps = caps | extra;
        surface->memory.assign(bytes, 0);
        return surface;
    };
    HostDDSurface* front = make(true, nullptr);
    HostDDSurface* back = make(false, front);
    front->back = back;
    *out = front;
    return HOST_DD_OK;
}

int32_t Host_DDGetAttachedBack(HostDDSurface* front, HostDDSurface** back)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // A back buffer has no back of its own, so passing one fails. The surface handed out still
    // belongs to its primary.
    if (!front || !back || !front->back) return HOST_DD_ERR_INVALIDPARAMS;
    *back = front->back;
    return HOST_DD_OK;
}

int32_t Host_DDGetSurfaceDesc(HostDDSurface* surface, HostDDSurfaceDesc* out)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!surface || !out) return HOST_DD_ERR_INVALIDPARAMS;
    *out = HostDDSurfaceDesc{};
    // Pixels are not filled in here, since just Host_DDLock gives out the memory. Describing a
    // surface skips dd_SurfaceCall, so it works on a lost one and is not counted.
    out->valid = HOST_DD_DESC_WIDTH | HOST_DD_DESC_HEIGHT | HOST_DD_DESC_PIXELFORMAT |
                 HOST_DD_DESC_CAPS | HOST_DD_DESC_PITCH;
    out->width = surface->width;
    out->height = surface->height;
    out->bitCount = surface->bitCount;
    out->pitch = surface->width * std::max(1, surface->bitCount / 8);
    out->paletteIndexed8 = surface->bitCount == 8;
    out->caps = surface->caps;
    return HOST_DD_OK;
}

void Host_DDReleaseSurface(HostDDSurface* surface)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!surface || !surface->primary) return; // a back buffer goes with its primary
    // The palette outlives the surface; without this a later change of its entries would present a
    // deleted surface.
    if (surface->palette) surface->palette->attached = nullptr;
    delete surface->back;
    delete surface;
}

int32_t Host_DDLock(HostDDSurface* surface, HostDDSurfaceDesc* out)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const int32_t r = dd_SurfaceCall(s, surface);
    if (r != HOST_DD_OK) return r;
    if (surface->locked) return HOST_DD_ERR_LOCKED;
    if (!out) return HOST_DD_ERR_INVALIDPARAMS;
    Host_DDGetSurfaceDesc(surface, out);
    out->pixels = surface->memory.data();
    surface->locked = true;
    return HOST_DD_OK;
}

int32_t Host_DDUnlock(HostDDSurface* surface)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // A surface lost while locked fails here and stays locked; once restored, it must be unlocked
    // before it can be locked, filled or flipped.
    const int32_t r = dd_SurfaceCall(s, surface);
    if (r != HOST_DD_OK) return r;
    if (!surface->locked) return HOST_DD_ERR_NOTLOCKED;
    // Unlocking presents nothing, even on the primary.
    surface->locked = false;
    return HOST_DD_OK;
}

int32_t Host_DDFlip(HostDDSurface* front)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const int32_t r = dd_SurfaceCall(s, front);
    if (r != HOST_DD_OK) return r;
    if (!front->primary || !front->back) return HOST_DD_ERR_INVALIDPARAMS;
    if (front->locked || front->back->locked) return HOST_DD_ERR_LOCKED;
    // Swapping the vectors exchanges the pictures without copying pixels, while both surface
    // pointers keep their roles. The back buffer then holds the picture shown before.
    std::swap(front->memory, front->back->memory);
    dd_Present(s, front);
    return HOST_DD_OK;
}

int32_t Host_DDFill(HostDDSurface* surface, int32_t left, int32_t top, int32_t right,
                    int32_t bottom, uint8_t color)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const int32_t r = dd_SurfaceCall(s, surface);
    if (r != HOST_DD_OK) return r;
    if (surface->locked) return HOST_DD_ERR_LOCKED;
    const int bpp = std::max(1, surface->bitCount / 8);
    // Right is clamped against the clamped left, so a span cannot turn negative: on a 640-wide
    // surface, 700 to 900 becomes 640 to 640 and writes nothing.
    left = std::clamp(left, 0, surface->width);
    right = std::clamp(right, left, surface->width);
    top = std::clamp(top, 0, surface->height);
    bottom = std::clamp(bottom, top, surface->height);
    // The colour fills bytes, not pixels: at 16 bits, 0x12 leaves 0x1212 in a pixel.
    for (int32_t y = top; y < bottom; ++y)
        memset(surface->memory.data() + (size_t(y) * size_t(surface->width) + size_t(left)) * bpp,
               color, size_t(right - left) * size_t(bpp));
    // Filling the shown surface shows it.
    if (surface->primary) dd_Present(s, surface);
    return HOST_DD_OK;
}

int32_t Host_DDGetBltStatus(HostDDSurface* surface)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const int32_t r = dd_SurfaceCall(s, surface);
    if (r != HOST_DD_OK) return r;
    // Each query uses up one count: with 2 set, two queries report a blit in progress and the
    // third succeeds.
    if (s.bltBusy > 0)
    {
        --s.bltBusy;
        return HOST_DD_ERR_STILLDRAWING;
    }
    return HOST_DD_OK;
}

int32_t Host_DDRestore(HostDDSurface* surface)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Counts itself rather than passing through dd_SurfaceCall, which would refuse the lost
    // surface this call is meant to bring back.
    ++s.surfaceCalls;
    if (!surface) return HOST_DD_ERR_INVALIDPARAMS;
    if (s.restoreFailures > 0)
    {
        --s.restoreFailures;
        return HOST_DD_ERR_SURFACELOST;
    }
    // Either half restores both. The memory was not cleared by the loss, so the pixels are still
    // there.
    HostDDSurface* primary = surface->owner ? surface->owner : surface;
    primary->lost = false;
    if (primary->back) primary->back->lost = false;
    return HOST_DD_OK;
}

int32_t Host_DDCreatePalette(HostDD* object, const HostDDColor* entries, HostDDPalette** out)
{
    if (!object || !entries || !out) return HOST_DD_ERR_INVALIDPARAMS;
    HostDDPalette* p = new HostDDPalette{};
    // Copies 256 entries, so the caller must supply that many and may free them afterwards.
    memcpy(p->entries, entries, sizeof(p->entries));
    *out = p;
    return HOST_DD_OK;
}

void Host_DDReleasePalette(HostDDPalette* palette)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    if (!palette) return;
    // Clears the surface's pointer, so later presents show black instead of reading freed entries.
    if (palette->attached) palette->attached->palette = nullptr;
    delete palette;
}

int32_t Host_DDAttachPalette(HostDDSurface* front, HostDDPalette* palette)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    const int32_t r = dd_SurfaceCall(s, front);
    if (r != HOST_DD_OK) return r;
    if (!palette || !front->primary) return HOST_DD_ERR_INVALIDPARAMS;
    // Ownership stays with the caller. Attaching presents nothing; the colours show at the next
    // flip, front fill or entry change.
    front->palette = palette;
    palette->attached = front;
    return HOST_DD_OK;
}

int32_t Host_DDSetPaletteEntries(HostDDPalette* palette, int first, int count,
                                 const HostDDColor* entries)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Comparing count with 256 - first avoids an overflowing sum: first 250 allows up to 6
    // entries, and first 256 just a count of 0.
    if (!palette || !entries || first < 0 || count < 0 || first > 256 || count > 256 - first)
        return HOST_DD_ERR_INVALIDPARAMS;
    memcpy(palette->entries + first, entries, sizeof(HostDDColor) * size_t(count));
    if (palette->attached) dd_Present(s, palette->attached);
    return HOST_DD_OK;
}

void Host_DDSetDevices(const std::vector<HostDDDeviceScript>& devices)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.devices = devices;
    s.scripted = true;
}

void Host_DDReset()
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.devices.clear();
    // The default devices come back at the next use. Objects, surfaces and palettes made earlier
    // are untouched and still need releasing.
    s.scripted = false;
    s.loseCalls = s.restoreFailures = s.bltBusy = 0;
    s.fail3DOnce = s.refuseModes = s.modeX = false;
    s.level = 0;
    s.modeWidth = s.modeHeight = s.modeBits = 0;
    s.surfaceCalls = 0;
    s.presents = 0;
    s.havePicture = false;
    s.keep = false;
    s.kept.clear();
}

void Host_DDLoseSurfaces(int calls, int restoreFailures)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Sets the counts rather than adding to them, so 0 and 0 call off what is left.
    s.loseCalls = calls;
    s.restoreFailures = restoreFailures;
}

void Host_DDSetBltBusy(int count)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.bltBusy = count;
}

void Host_DDFail3DSurfaceOnce()
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.fail3DOnce = true;
}

void Host_DDRefuseModes(bool refuse)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.refuseModes = refuse;
}

void Host_DDSetModeX(bool modeX)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.modeX = modeX;
}

uint32_t Host_DDCooperativeLevel()
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.level;
}

void Host_DDCurrentMode(int32_t* width, int32_t* height, int32_t* bitCount)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    *width = s.modeWidth;
    *height = s.modeHeight;
    *bitCount = s.modeBits;
}

uint32_t Host_DDSurfaceCalls()
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.surfaceCalls;
}

uint32_t Host_DDPresentCount()
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    return s.presents;
}

bool Host_DDLastPresented(HostDDPicture* out)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // Before the first present since the start or a reset, out is left as it was.
    if (!s.havePicture) return false;
    *out = s.last;
    return true;
}

void Host_DDKeepPresented(bool keep)
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.keep = keep;
    // Kept pictures are full copies that pile up until taken, 307,200 pixel bytes each at 640x480
    // in 8 bits; turning this off drops them.
    if (!keep) s.kept.clear();
}

std::vector<HostDDPicture> Host_DDTakePresented()
{
    DDShared& s = dd();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    std::vector<HostDDPicture> out;
    // The swap empties the list without copying, and keeping goes on with the next present.
    out.swap(s.kept);
    return out;
}

uint64_t Host_DDHash(const uint8_t* bytes, size_t count)
{
    return dd_Fnv(bytes, count);
}
