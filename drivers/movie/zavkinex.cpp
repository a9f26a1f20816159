// The movie driver: plays ".knx" movies (drivers/movie/knxfile.h) frame by frame on the
// host's clock into the buffer the game allocates, with the subtitle text ids of the ".sub"
// file beside the movie. A movie's sound track goes to the sound driver's stream (the entries
// the game hands over in the start-up block), fed a little ahead of what it has played; without
// those entries the movie plays silent.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "contracts/driver_abi.h"
#include "drivers/movie/knxfile.h"
#include "host/host_clock.h"
#include "host/host_file.h"

namespace
{
constexpr long KNX_LARGEST_FILE = 64L << 20;
constexpr long KNX_LARGEST_SUBTITLES = 1L << 20;

DriverServices knx_services{};
MovieStartupBlock knx_block{};
uint8_t* knx_buffer = nullptr;
uint32_t knx_bufferBytes = 0;
int32_t knx_bufferWidth = 0, knx_bufferHeight = 0;

std::vector<uint8_t> knx_bytes;
KnxMovie knx_movie{};
std::vector<KnxSubtitle> knx_subtitles;
bool knx_open = false;
bool knx_paused = false;
uint32_t knx_start = 0; // clock time of frame 0
uint32_t knx_pausedAt = 0;
int32_t knx_shown = -1; // the frame last handed out
uint32_t knx_palette[256];

// The sound track's stream: the ring is the sound driver's, its size ours.
constexpr uint32_t KNX_STREAM_RING = 1u << 18;
// The stream entries in the start-up block's order.
enum
{
    KNX_START_STREAM,
    KNX_STOP_STREAM,
    KNX_PAUSE_STREAM,
    KNX_RESUME_STREAM,
    KNX_PROCESS_STREAM
};
SoundStreamDesc knx_stream{};
bool knx_streaming = false;
uint32_t knx_soundFed = 0; // bytes of the track written into the ring

template <typename F> F knx_StreamEntry(int slot)
{
    return reinterpret_cast<F>(knx_block.stream[slot]);
}

// Writes what fits of the rest of the track into the ring and lets the driver take it.
void knx_FeedSound(void)
{
    if (!knx_streaming) return;
    const uint32_t ring = knx_stream.size;
    while (knx_soundFed < knx_movie.soundBytes)
    {
        const uint32_t used = knx_stream.writeCount - knx_stream.readCount;
        if (used >= ring) break;
        const uint32_t at = knx_stream.writeCount % ring;
        const uint32_t n = std::min({ring - used, ring - at, knx_movie.soundBytes - knx_soundFed});
        memcpy(knx_stream.ring + at, knx_movie.sound + knx_soundFed, n);
        knx_soundFed += n;
        knx_stream.writeCount += n;
    }
    if (auto process = knx_StreamEntry<SoundStreamFunc>(KNX_PROCESS_STREAM)) process(&knx_stream);
}

void knx_StopSound(void)
{
    if (!knx_streaming) return;
    if (auto stop = knx_StreamEntry<SoundStreamFunc>(KNX_STOP_STREAM)) stop(&knx_stream);
    knx_stream = SoundStreamDesc{};
    knx_streaming = false;
    knx_soundFed = 0;
}

// The track starts with the movie when the game gave the sound driver's stream.
void knx_StartSound(void)
{
    auto start = knx_StreamEntry<SoundStartStreamFunc>(KNX_START_STREAM);
    if (!knx_movie.soundRate || !start || !knx_block.stream[KNX_STOP_STREAM] ||
        !knx_block.stream[KNX_PROCESS_STREAM])
        return;
    knx_stream = SoundStreamDesc{};
    knx_stream.size = KNX_STREAM_RING;
    if (start(int32_t(knx_movie.soundRate), int32_t(knx_movie.soundChannels),
              int32_t(knx_movie.soundBits), &knx_stream) != 0 ||
        !knx_stream.ring)
    {
        knx_stream = SoundStreamDesc{};
        return;
    }
    knx_streaming = true;
    knx_soundFed = 0;
    knx_FeedSound();
}

bool knx_ReadFile(const std::string& path, std::vector<uint8_t>& bytes, long most)
{
    FILE* file = Host_FileOpen(path.c_str(), "rb");
    if (!file) return false;
    bool ok = fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? ftell(file) : -1;
    ok = ok && size >= 0 && size <= most && fseek(file, 0, SEEK_SET) == 0;
    if (ok)
    {
        bytes.resize(size_t(size));
        ok = fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    fclose(file);
    return ok;
}

std::string knx_SubtitlePath(const char* movie)
{
    std::string path = movie;
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
    return path + ".sub";
}

void knx_Release(void)
{
    knx_StopSound();
    knx_bytes.clear();
    knx_movie = KnxMovie{};
    knx_subtitles.clear();
    knx_open = false;
    knx_shown = -1;
}

void knx_Log(const char* text, const char* name)
{
    if (knx_services.LogError) knx_services.LogError(text, name);
}
} // namespace

DRIVER_EXPORT int Initialize(DriverServices* services)
{
    if (services) knx_services = *services;
    return 0;
}

DRIVER_EXPORT void Terminate(void) {}

DRIVER_EXPORT int Startup(MovieStartupBlock* block)
{
    knx_block = block ? *block : MovieStartupBlock{};
    return 0;
}

DRIVER_EXPORT void Shutdown(void)
{
    knx_Release();
}

DRIVER_EXPORT int Pause(void)
{
    if (!knx_open || knx_paused) return 0;
    knx_paused = true;
    knx_pausedAt = Host_GetTime();
    if (knx_streaming)
        if (auto pause = knx_StreamEntry<SoundStreamFunc>(KNX_PAUSE_STREAM)) pause(&knx_stream);
    return 0;
}

DRIVER_EXPORT void Resume(void)
{
    if (!knx_paused) return;
    knx_paused = false;
    knx_start += Host_GetTime() - knx_pausedAt;
    if (knx_streaming)
        if (auto resume = knx_StreamEntry<SoundStreamFunc>(KNX_RESUME_STREAM)) resume(&knx_stream);
}

// The frame buffer: non-zero when it was made.
DRIVER_EXPORT int Allocate(uint32_t bytes, int32_t width, int32_t height)
{
    if (knx_buffer || width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) > bytes)
        return 0;
    if (!knx_block.Alloc || !knx_block.Free) return 0;
    knx_buffer = static_cast<uint8_t*>(knx_block.Alloc(bytes));
    if (!knx_buffer) return 0;
    memset(knx_buffer, 0, bytes);
    knx_bufferBytes = bytes;
    knx_bufferWidth = width;
    knx_bufferHeight = height;
    return 1;
}

DRIVER_EXPORT int Free(void)
{
    if (knx_buffer && knx_block.Free) knx_block.Free(knx_buffer);
    knx_buffer = nullptr;
    knx_bufferBytes = 0;
    return 0;
}

DRIVER_EXPORT int Open(const char* name, uint32_t)
{
    knx_Release();
    if (!name || !knx_buffer) return 1;
    if (!knx_ReadFile(name, knx_bytes, KNX_LARGEST_FILE))
    {
        knx_Log("zavkinex: cannot read <%s>\n", name);
        return 2;
    }
    if (Knx_Read(knx_bytes.data(), knx_bytes.size(), &knx_movie) != 0 ||
        int32_t(knx_movie.width) > knx_bufferWidth || int32_t(knx_movie.height) > knx_bufferHeight)
    {
        knx_Log("zavkinex: <%s> is not a movie it plays\n", name);
        knx_Release();
        return 3;
    }
    std::vector<uint8_t> text;
    if (knx_ReadFile(knx_SubtitlePath(name), text, KNX_LARGEST_SUBTITLES))
        knx_subtitles = Knx_ReadSubtitles(reinterpret_cast<const char*>(text.data()), text.size());
    knx_open = true;
    knx_paused = false;
    knx_start = Host_GetTime();
    memset(knx_palette, 0, sizeof(knx_palette));
    knx_StartSound();
    return 0;
}

DRIVER_EXPORT int Close(void)
{
    knx_Release();
    return 0;
}

// A new frame is ready when its time has come; the movie has finished one frame's time after
// its last frame. `textId` is the frame's subtitle (0 for none).
DRIVER_EXPORT int ProcessFrame(int32_t* frameReady, int32_t* finished, int32_t* textId,
                               int32_t* paletteChange, const uint32_t** palette)
{
    if (!frameReady || !finished || !textId || !paletteChange || !palette) return 1;
    *frameReady = 0;
    *paletteChange = MOVIE_PALETTE_NONE;
    *palette = knx_palette;
    *finished = knx_open ? 0 : 1;
    if (!knx_open) return 0;
    if (!knx_paused) knx_FeedSound();
    const uint32_t elapsed = (knx_paused ? knx_pausedAt : Host_GetTime()) - knx_start;
    const uint32_t due = elapsed / knx_movie.frameMs;
    const uint32_t count = uint32_t(knx_movie.frames.size());
    *textId = Knx_TextIdAt(knx_subtitles, uint32_t(knx_shown < 0 ? 0 : knx_shown));
    if (due >= count)
    {
        *finished = 1;
        return 0;
    }
    if (int32_t(due) == knx_shown) return 0;
    // Frames are whole pictures: a late frame is skipped to the one that is due, but a palette
    // met on the way is kept.
    for (uint32_t f = uint32_t(knx_shown + 1); f <= due; ++f)
    {
        const KnxFrame& frame = knx_movie.frames[f];
        if (frame.paletteKind != 0)
        {
            for (int i = 0; i < 256; ++i)
                knx_palette[i] = uint32_t(frame.palette[3 * i]) |
                                 uint32_t(frame.palette[3 * i + 1]) << 8 |
                                 uint32_t(frame.palette[3 * i + 2]) << 16;
            *paletteChange = std::max<int32_t>(*paletteChange, frame.paletteKind);
        }
    }
    const KnxFrame& frame = knx_movie.frames[due];
    // The picture fills the buffer row by row at the movie's own width.
    Knx_DecodeFrame(frame, knx_movie.width, knx_movie.height, knx_buffer);
    knx_shown = int32_t(due);
    *textId = Knx_TextIdAt(knx_subtitles, due);
    *frameReady = 1;
    return 0;
}

DRIVER_EXPORT int GetFrameBitmap(GraphBitmap* bitmap)
{
    if (!bitmap || !knx_buffer) return 1;
    *bitmap = GraphBitmap{knx_buffer, int32_t(knx_open ? knx_movie.width : 0),
                          int32_t(knx_open ? knx_movie.height : 0), 1};
    return 0;
}

// Copies the frame into the buffer, centred in its visible area; null keeps it.
DRIVER_EXPORT int UpdateFrame(DisplayBufferDesc* buffer)
{
    if (!buffer) return 0;
    if (!knx_open || !knx_buffer || !buffer->pixels || buffer->bytesPerPixel != 1) return 1;
    const int32_t visibleW = buffer->visibleWidth > 0 ? buffer->visibleWidth : buffer->width;
    const int32_t visibleH = buffer->visibleHeight > 0 ? buffer->visibleHeight : buffer->height;
    const int32_t w = std::min<int32_t>(int32_t(knx_movie.width), visibleW);
    const int32_t h = std::min<int32_t>(int32_t(knx_movie.height), visibleH);
    const int32_t x = (visibleW - w) / 2, y = (visibleH - h) / 2;
    auto* out = static_cast<uint8_t*>(buffer->pixels);
    for (int32_t r = 0; r < h; ++r)
        memcpy(out + size_t(y + r) * size_t(buffer->width) + size_t(x),
               knx_buffer + size_t(r) * knx_movie.width, size_t(w));
    return 0;
}
