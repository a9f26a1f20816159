// The music driver: plays the pieces the music scripts name (a piece name and a track number)
// from wave files "<name>_<track>.wav" (the track in two digits) in the music folder, through
// the host's buffered sound output (a device of its own, opened with the first piece). There is no
// CD audio here: a CD track is such a file. When a piece has played to its end, the driver reports
// it once (message kind 1), so the script moves on; the game reads its messages each frame.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "contracts/driver_abi.h"
#include "drivers/music/musicwav.h"
#include "host/host_dsound.h"
#include "host/host_file.h"

namespace
{
constexpr int MUSIC_PIECES = 8;
constexpr int32_t MUSIC_FULL = 127;
constexpr long MUSIC_LARGEST_FILE = 64L << 20;
constexpr const char* MUSIC_FOLDER = "music";

struct Piece
{
    bool used = false;
    bool playing = false; // asked to play and not yet reported ended
    HostDsBuffer* buffer = nullptr;
    int32_t volume = MUSIC_FULL;
};

DriverServices music_services{};
HostDsDevice* music_device = nullptr;
Piece music_pieces[MUSIC_PIECES];
int32_t music_master = MUSIC_FULL;
bool music_paused = false;

Piece* music_Piece(MusicDriverHandle handle)
{
    if (handle < 0 || handle >= MUSIC_PIECES || !music_pieces[handle].used) return nullptr;
    return &music_pieces[handle];
}

// Hundredths of a decibel for the piece's volume under the master volume (both 0..127).
int32_t music_Attenuation(const Piece& piece)
{
    const double gain = double(piece.volume) * double(music_master) / (127.0 * 127.0);
    if (gain <= 0.0) return HOST_DS_VOLUME_MIN;
    const double db = 2000.0 * std::log10(gain);
    return db < HOST_DS_VOLUME_MIN ? HOST_DS_VOLUME_MIN : int32_t(std::lround(db));
}

void music_ApplyVolume(Piece& piece)
{
    if (piece.buffer) Host_DsSetVolume(piece.buffer, music_Attenuation(piece));
}

// A piece name names a file in the music folder only: letters, digits, '_' and '-'.
bool music_PlainName(const char* name)
{
    if (!name || !name[0] || strlen(name) > 16) return false;
    for (const char* p = name; *p; ++p)
    {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool music_ReadFile(const char* path, std::vector<uint8_t>& bytes)
{
    FILE* file = Host_FileOpen(path, "rb");
    if (!file) return false;
    bool ok = fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? ftell(file) : -1;
    ok = ok && size > 0 && size <= MUSIC_LARGEST_FILE && fseek(file, 0, SEEK_SET) == 0;
    if (ok)
    {
        bytes.resize(size_t(size));
        ok = fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    fclose(file);
    return ok;
}

HostDsBuffer* music_MakeBuffer(const MusicWave& wave)
{
    const HostDsFormat format{wave.rate, wave.channels, wave.bits};
    HostDsBuffer* buffer = nullptr;
    if (Host_DsCreateBuffer(music_device, HOST_DSB_VOLUME | HOST_DSB_STATIC, wave.bytes, &format,
                            &buffer) != 0)
        return nullptr;
    if (Host_DsWrite(buffer, 0, wave.samples, wave.bytes) != 0)
    {
        Host_DsReleaseBuffer(buffer);
        return nullptr;
    }
    return buffer;
}

void music_Release(Piece& piece)
{
    if (piece.buffer)
    {
        Host_DsStop(piece.buffer);
        Host_DsReleaseBuffer(piece.buffer);
    }
    piece = Piece{};
}

void music_Log(DriverLogFunc log, const char* text, const char* name)
{
    if (log) log(text, name);
}
} // namespace

DRIVER_EXPORT int Initialize(DriverServices* services)
{
    if (services) music_services = *services;
    return 0;
}

DRIVER_EXPORT void Terminate(void) {}

DRIVER_EXPORT int Startup(void*)
{
    music_paused = false;
    return 0;
}

DRIVER_EXPORT void Shutdown(void)
{
    for (Piece& piece : music_pieces) music_Release(piece);
    if (music_device) Host_DsRelease(music_device);
    music_device = nullptr;
}

DRIVER_EXPORT int Pause(void)
{
    if (music_paused) return 0;
    music_paused = true;
    for (Piece& piece : music_pieces)
        if (piece.playing) Host_DsStop(piece.buffer);
    return 0;
}

DRIVER_EXPORT void Resume(void)
{
    if (!music_paused) return;
    music_paused = false;
    for (Piece& piece : music_pieces)
        if (piece.playing) Host_DsPlay(piece.buffer, false);
}

DRIVER_EXPORT MusicDriverHandle MusicOpen(MusicOpenRequest* request)
{
    if (!request || request->type != 0) return MUSIC_NOT_TAKEN;
    if (!music_PlainName(request->name))
    {
        music_Log(music_services.LogError, "zavmusic: piece name <%s> refused\n",
                  request->name ? request->name : "");
        return MUSIC_NOT_TAKEN;
    }
    int slot = 0;
    while (slot < MUSIC_PIECES && music_pieces[slot].used) ++slot;
    if (slot == MUSIC_PIECES) return MUSIC_NOT_TAKEN;
    char path[64];
    snprintf(path, sizeof(path), "%s/%s_%02d.wav", MUSIC_FOLDER, request->name,
             int(request->track & 0xFF));
    std::vector<uint8_t> bytes;
    MusicWave wave{};
    if (!music_ReadFile(path, bytes))
    {
        music_Log(music_services.LogWarning, "zavmusic: no music file <%s>\n", path);
        return MUSIC_NOT_TAKEN;
    }
    if (MusicWav_Read(bytes.data(), bytes.size(), &wave) != 0)
    {
        music_Log(music_services.LogError, "zavmusic: <%s> is not a wave file it plays\n", path);
        return MUSIC_NOT_TAKEN;
    }
    // The mixer joins the process's one audio output (the sound driver's) with the first piece
    // there is to play, so a game without music files mixes nothing for it.
    if (!music_device) music_device = Host_DsCreate(false);
    if (!music_device)
    {
        music_Log(music_services.LogWarning, "zavmusic: no sound output for <%s>\n", path);
        return MUSIC_NOT_TAKEN;
    }
    HostDsBuffer* buffer = music_MakeBuffer(wave);
    if (!buffer) return MUSIC_NOT_TAKEN;
    music_pieces[slot] = Piece{true, false, buffer, MUSIC_FULL};
    music_ApplyVolume(music_pieces[slot]);
    return slot;
}

DRIVER_EXPORT int MusicClose(MusicDriverHandle handle)
{
    Piece* piece = music_Piece(handle);
    if (!piece) return 1;
    music_Release(*piece);
    return 0;
}

DRIVER_EXPORT int MusicPlay(MusicDriverHandle handle)
{
    Piece* piece = music_Piece(handle);
    if (!piece) return 1;
    Host_DsSetCurrentPosition(piece->buffer, 0);
    if (!music_paused && Host_DsPlay(piece->buffer, false) != 0) return 1;
    piece->playing = true;
    return 0;
}

DRIVER_EXPORT int MusicStop(MusicDriverHandle handle)
{
    Piece* piece = music_Piece(handle);
    if (!piece) return 1;
    Host_DsStop(piece->buffer);
    piece->playing = false;
    return 0;
}

// Parameter 1 is the piece's volume, 0..127.
DRIVER_EXPORT int MusicSetParam(MusicDriverHandle handle, int parameter, int count,
                                const float* values)
{
    Piece* piece = music_Piece(handle);
    if (!piece || parameter != MUSIC_PARAM_VOLUME || count < 1 || !values) return 1;
    const float v = values[0];
    piece->volume = !(v > 0.0f) ? 0 : v >= 127.0f ? MUSIC_FULL : int32_t(v);
    music_ApplyVolume(*piece);
    return 0;
}

DRIVER_EXPORT int MusicGetParam(MusicDriverHandle handle, int parameter, int count, float* values)
{
    Piece* piece = music_Piece(handle);
    if (!piece || parameter != MUSIC_PARAM_VOLUME || count < 1 || !values) return 1;
    values[0] = float(piece->volume);
    return 0;
}

// Fades are not part of what this driver plays.
DRIVER_EXPORT int MusicSetFadeParam(MusicDriverHandle, int32_t, int32_t, int32_t)
{
    return 1;
}

// One message per call: a piece that was playing and has reached its end.
DRIVER_EXPORT int MusicGetMessage(MusicDriverHandle* handle, int32_t* kind, int32_t* extra)
{
    if (!handle || !kind || !extra || music_paused) return 1;
    for (int i = 0; i < MUSIC_PIECES; ++i)
    {
        Piece& piece = music_pieces[i];
        uint32_t status = 0;
        if (!piece.used || !piece.playing || Host_DsGetStatus(piece.buffer, &status) != 0) continue;
        if (status & HOST_DSB_PLAYING) continue;
        piece.playing = false;
        *handle = i;
        *kind = 1;
        *extra = 0;
        return 0;
    }
    return 1;
}

DRIVER_EXPORT int32_t MusicGetVolume(void)
{
    return music_master;
}

DRIVER_EXPORT int MusicSetVolume(int32_t volume)
{
    music_master = volume < 0 ? 0 : volume > MUSIC_FULL ? MUSIC_FULL : volume;
    for (Piece& piece : music_pieces)
        if (piece.used) music_ApplyVolume(piece);
    return 0;
}

DRIVER_EXPORT int MusicPause(void)
{
    return Pause();
}

DRIVER_EXPORT int MusicResume(void)
{
    Resume();
    return 0;
}
