/*
 * Turns a movie held in memory into frame records that point into the caller's bytes, so those
 * bytes must outlive the movie. Knx_Read checks each length against the bytes left, walks every
 * frame's runs and fills the caller's movie only on success. Knx_DecodeFrame repeats the walk
 * before it writes pixels. Subtitle text is parsed on its own, into entries that Knx_TextIdAt
 * searches by frame number.
 */
#include "drivers/movie/knxfile.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
uint16_t knx_U16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t knx_U32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Walks the runs without writing: true when they make exactly `pixels` pixels.
bool knx_RunsFill(const uint8_t* runs, uint32_t bytes, uint64_t pixels)
{
    // An odd length would leave a last count without its colour, which Knx_DecodeFrame would read
    // past the end.
    if (bytes % 2) return false;
    uint64_t made = 0;
    for (uint32_t i = 0; i < bytes; i += 2)
    {
        if (runs[i] == 0) return false;
        made += runs[i];
        if (made > pixels) return false;
    }
    return made == pixels;
}
} // namespace

int Knx_Read(const uint8_t* data, size_t size, KnxMovie* movie)
{
    if (!data || !movie || size < KNX_HEADER) return 1;
    const bool withSound = memcmp(data, "KNX2", 4) == 0;
    if (!withSound && memcmp(data, "KNX1", 4) != 0) return 2;
    KnxMovie m{};
    m.width = knx_U16(data + 4);
    m.height = knx_U16(data + 6);
    const uint32_t count = knx_U16(data + 8);
    m.frameMs = knx_U16(data + 10);
    if (m.width == 0 || m.height == 0 || m.width > KNX_MAX_WIDTH || m.height > KNX_MAX_HEIGHT)
        return 3;
    if (count == 0 || count > KNX_MAX_FRAMES || m.frameMs == 0) return 4;
    size_t at = KNX_HEADER;
    if (withSound)
    {
        if (size - at < KNX_SOUND_HEADER) return 9;
        m.soundRate = knx_U32(data + at);
        m.soundBits = knx_U16(data + at + 4);
        m.soundChannels = knx_U16(data + at + 6);
        m.soundBytes = knx_U32(data + at + 8);
        at += KNX_SOUND_HEADER;
        // The test below checks bits and channels before the modulo, so the divisor is never 0
        // there; 16-bit stereo gives 2 * 16 / 8 = 4 bytes.
        const uint32_t block = m.soundChannels * m.soundBits / 8;
        if (m.soundRate < KNX_MIN_RATE || m.soundRate > KNX_MAX_RATE ||
            (m.soundBits != 8 && m.soundBits != 16) ||
            (m.soundChannels != 1 && m.soundChannels != 2) || m.soundBytes == 0 ||
            m.soundBytes % block != 0 || m.soundBytes > size - at)
            return 10;
        m.sound = data + at;
        at += m.soundBytes;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        // `at` never passes `size`, so the subtraction cannot wrap; 5 is the kind byte plus the
        // u32 byte count.
        if (size - at < 5) return 5;
        KnxFrame f{};
        f.paletteKind = data[at];
        const uint32_t bytes = knx_U32(data + at + 1);
        at += 5;
        if (f.paletteKind > 2 || bytes > size - at) return 6;
        const uint8_t* p = data + at;
        uint32_t left = bytes;
        if (f.paletteKind != 0)
        {
            if (left < 768) return 7;
            f.palette = p;
            p += 768;
            left -= 768;
        }
        f.runs = p;
        f.runBytes = left;
        if (!knx_RunsFill(f.runs, f.runBytes, uint64_t(m.width) * m.height)) return 8;
        m.frames.push_back(f);
        at += bytes;
    }
    *movie = std::move(m);
    return 0;
}

bool Knx_DecodeFrame(const KnxFrame& frame, uint32_t width, uint32_t height, uint8_t* pixels)
{
    // Multiplied in 64 bits so that a large width and height cannot wrap to a small total.
    const uint64_t total = uint64_t(width) * height;
    if (!pixels || !knx_RunsFill(frame.runs, frame.runBytes, total)) return false;
    uint8_t* out = pixels;
    for (uint32_t i = 0; i < frame.runBytes; i += 2)
    {
        // Runs 3,7 then 2,9 write 7 7 7 9 9; the check above keeps the writes inside `total`
        // bytes.
        memset(out, frame.runs[i + 1], frame.runs[i]);
        out += frame.runs[i];
    }
    return true;
}

std::vector<KnxSubtitle> Knx_ReadSubtitles(const char* text, size_t size, size_t most)
{
    std::vector<KnxSubtitle> out;
    if (!text) return out;
    std::string line;
    // Parses the collected line and keeps it only if it holds three numbers in range and nothing
    // after them. Blank and comment-only lines fail at the first number.
    auto take = [&]()
    {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        const char* p = line.c_str();
        char* end = nullptr;
        long v[3];
        for (long& value : v)
        {
            while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
            errno = 0;
            value = strtol(p, &end, 10);
            if (end == p || errno) return;
            p = end;
        }
        while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
        if (*p || v[0] < 0 || v[1] < v[0] || v[1] > long(UINT32_MAX) || v[2] <= 0 ||
            v[2] > INT32_MAX || out.size() >= most)
            return;
        out.push_back(KnxSubtitle{uint32_t(v[0]), uint32_t(v[1]), int32_t(v[2])});
    };
    // NUL bytes and characters past the 256th of a line are dropped, so an overlong line is judged
    // by its start.
    for (size_t i = 0; i < size; ++i)
    {
        if (text[i] == '\n')
        {
            take();
            line.clear();
        }
        else if (text[i] != '\0' && line.size() < 256)
            line += text[i];
    }
    // The last line may have no newline after it.
    take();
    return out;
}

int32_t Knx_TextIdAt(const std::vector<KnxSubtitle>& subtitles, uint32_t frame)
{
    // The scan runs to the end so that later lines override: with "0 50 7" and "40 60 9", frame 45
    // gives 9.
    int32_t id = 0;
    for (const KnxSubtitle& s : subtitles)
        if (frame >= s.first && frame <= s.last) id = s.textId;
    return id;
}
