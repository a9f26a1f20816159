// Movies in the movie driver's ".knx" format (drivers/movie/knxfile.h), made by code: frames of
// 8-bit pixels packed as runs, a palette with the first frame, and a sound track when given.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace demomovie
{
typedef std::vector<uint8_t> Bytes;

inline void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// `pixel(frame, x, y)` gives each frame's colours; `palette` (768 bytes) goes with frame 0,
// whose palette kind clears the screen first. With `sound` (8-bit unsigned mono samples at
// `soundRate`) the movie has a sound track.
inline Bytes Knx(int width, int height, int frames, int frameMs, const uint8_t* palette,
                 const std::function<uint8_t(int, int, int)>& pixel, const Bytes& sound = {},
                 uint32_t soundRate = 11025)
{
    Bytes out = {'K', 'N', 'X', uint8_t(sound.empty() ? '1' : '2')};
    Put16(out, uint32_t(width));
    Put16(out, uint32_t(height));
    Put16(out, uint32_t(frames));
    Put16(out, uint32_t(frameMs));
    Put32(out, 0);
    if (!sound.empty())
    {
        Put32(out, soundRate);
        Put16(out, 8);
        Put16(out, 1);
        Put32(out, uint32_t(sound.size()));
        out.insert(out.end(), sound.begin(), sound.end());
    }
    for (int f = 0; f < frames; ++f)
    {
        Bytes body;
        if (f == 0) body.insert(body.end(), palette, palette + 768);
        int run = 0;
        uint8_t colour = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const uint8_t c = pixel(f, x, y);
                if (run > 0 && (c != colour || run == 255))
                {
                    body.push_back(uint8_t(run));
                    body.push_back(colour);
                    run = 0;
                }
                colour = c;
                ++run;
            }
        body.push_back(uint8_t(run));
        body.push_back(colour);
        out.push_back(f == 0 ? 2 : 0);
        Put32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}
} // namespace demomovie
