// mkdemo: makes the demo's binary content and copies its text files into one folder.
//
//   mkdemo OUTPUT_FOLDER DATA_FOLDER
//
// Pictures are 8-bit run-length coded PCX files with a 256-colour palette at their end,
// costumes WAXF 2.1 files, sounds 8-bit mono WAV files; all drawn or computed here. The text
// files of DATA_FOLDER (items, animated textures, 3D objects, key table, version line) are
// copied beside them.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/mkdemo/demo_border.h"
#include "tools/mkdemo/demo_font.h"
#include "tools/mkdemo/demo_hud.h"
#include "tools/mkdemo/demo_formats.h"
#include "tools/mkdemo/demo_level.h"
#include "tools/mkdemo/demo_movie.h"
#include "tools/mkdemo/demo_save.h"
#include "tools/mkdemo/demo_script.h"

namespace fs = std::filesystem;
using demofmt::Bytes;
using demofmt::Picture;

namespace
{
// ---- palettes ----

const uint8_t kFixed[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                               {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                               {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                               {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// Grey ramp with the fixed entries: 0 black, 1-15 the sixteen-colour set, 255 white.
void mkdemo_SystemPalette(uint8_t* pal)
{
    for (int i = 0; i < 256; ++i) pal[i * 3] = pal[i * 3 + 1] = pal[i * 3 + 2] = uint8_t(i);
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) pal[i * 3 + c] = kFixed[i][c];
    pal[255 * 3] = pal[255 * 3 + 1] = pal[255 * 3 + 2] = 255;
}

// The level palette: 0-15 the sixteen-colour set, then 15 ramps of 16 shades, dark to bright.
const uint8_t kRamps[15][3] = {{200, 200, 200}, {170, 80, 50},   {90, 150, 60},  {70, 110, 200},
                               {210, 180, 90},  {150, 90, 170},  {60, 170, 170}, {220, 60, 60},
                               {160, 130, 90},  {240, 220, 180}, {40, 200, 90},  {250, 170, 40},
                               {120, 160, 230}, {110, 110, 140}, {230, 120, 170}};
enum Ramp
{
    GREY,
    BRICK,
    MOSS,
    BLUE,
    SAND,
    PURPLE,
    TEAL,
    RED,
    WOOD,
    SKIN,
    GREEN,
    GOLD,
    SKY,
    STEEL,
    PINK
};
uint8_t Shade(int ramp, int shade) // shade 0..15
{
    shade = shade < 0 ? 0 : shade > 15 ? 15 : shade;
    return uint8_t(16 + ramp * 16 + shade);
}

void mkdemo_LevelPalette(uint8_t* pal)
{
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) pal[i * 3 + c] = kFixed[i][c];
    for (int i = 16; i < 256; ++i)
    {
        const int ramp = (i - 16) / 16, shade = (i - 16) % 16;
        const double k = 0.2 + 0.8 * shade / 15.0;
        for (int c = 0; c < 3; ++c) pal[i * 3 + c] = uint8_t(std::lround(kRamps[ramp][c] * k));
    }
}

// The colour map of a palette: rows 0-31 the light levels (row 0 full bright), rows 32-127
// identity. Colours 0-15 map to themselves on every row.
Picture mkdemo_ColourMap()
{
    Picture p;
    p.width = 256;
    p.height = 128;
    p.pixels.resize(256 * 128);
    mkdemo_LevelPalette(p.palette);
    for (int r = 0; r < 128; ++r)
        for (int i = 0; i < 256; ++i)
        {
            uint8_t out = uint8_t(i);
            if (r < 32 && i >= 16)
            {
                const double k = (32.0 - r) / 32.0;
                long best = 1L << 40;
                for (int j = 16; j < 256; ++j)
                {
                    long d = 0;
                    for (int c = 0; c < 3; ++c)
                    {
                        const long e = long(p.palette[j * 3 + c]) -
                                       long(std::lround(p.palette[i * 3 + c] * k));
                        d += e * e;
                    }
                    if (d < best)
                    {
                        best = d;
                        out = uint8_t(j);
                    }
                }
            }
            p.pixels[size_t(r * 256 + i)] = out;
        }
    return p;
}

Picture mkdemo_Make(int width, int height, const std::function<uint8_t(int, int)>& colour,
                    bool level = true)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.pixels.resize(size_t(width * height));
    if (level)
        mkdemo_LevelPalette(p.palette);
    else
        mkdemo_SystemPalette(p.palette);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.pixels[size_t(y * width + x)] = colour(x, y);
    return p;
}

// A small hash for grain, the same on every machine.
int Noise(int x, int y, int seed)
{
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return int((h ^ (h >> 16)) & 3);
}

// ---- textures (64 x 64 unless said; no colour 0 except in the grate) ----

uint8_t Bricks(int x, int y)
{
    const int row = y / 8, off = (row & 1) ? 8 : 0;
    const bool mortar = (y % 8) == 7 || ((x + off) % 16) == 15;
    return mortar ? Shade(GREY, 5) : Shade(BRICK, 7 + Noise(x, y, 1) + (row % 3));
}
uint8_t Floor(int x, int y)
{
    const bool dark = ((x / 16) + (y / 16)) & 1;
    const bool edge = (x % 16) == 0 || (y % 16) == 0;
    return edge ? Shade(STEEL, 3) : Shade(GREY, (dark ? 6 : 10) + Noise(x, y, 2));
}
uint8_t Ceiling(int x, int y)
{
    const bool seam = (x % 32) == 0 || (y % 32) == 0;
    const bool light = std::abs((x % 32) - 16) < 4 && std::abs((y % 32) - 16) < 4;
    return light ? Shade(SAND, 15) : seam ? Shade(STEEL, 2) : Shade(STEEL, 7 + Noise(x, y, 3));
}
uint8_t Sky(int x, int y) // 128 x 64: blue gradient with soft clouds
{
    const double cloud = std::sin(x * 0.11) * std::sin(y * 0.23 + x * 0.05);
    if (cloud > 0.55) return Shade(GREY, 13 + Noise(x, y, 4) / 2);
    return Shade(SKY, 15 - y / 5);
}
uint8_t Door(int x, int y)
{
    if (x < 2 || x > 61 || y < 2 || y > 61) return Shade(STEEL, 3);
    if ((y % 12) == 0) return Shade(STEEL, 5);
    if (std::abs(x - 32) < 3) return Shade(GOLD, 12);
    return Shade(WOOD, 8 + Noise(x, y, 5));
}
uint8_t Lift(int x, int y)
{
    const bool stripe = ((x + y) / 8) & 1;
    return (y < 4 || y > 59) ? (stripe ? Shade(GOLD, 14) : Shade(GREY, 1))
                             : Shade(STEEL, 9 + Noise(x, y, 6));
}
uint8_t Switch(int x, int y, bool on)
{
    if (x < 4 || x > 59 || y < 4 || y > 59) return Shade(STEEL, 4);
    const int cx = x - 32, cy = y - 32;
    if (cx * cx + cy * cy < 100) return on ? Shade(GREEN, 15) : Shade(RED, 10);
    return Shade(STEEL, 8);
}
uint8_t Crate(int x, int y)
{
    const bool frame = x < 5 || x > 58 || y < 5 || y > 58 || std::abs(x - y) < 4;
    return frame ? Shade(WOOD, 5) : Shade(WOOD, 10 + Noise(x, y, 7));
}
uint8_t Default(int x, int y)
{
    return ((x / 8 + y / 8) & 1) ? Shade(PINK, 12) : Shade(PURPLE, 4);
}
// Transparent bars: colour 0 between them; the frame keeps the picture its full size.
uint8_t Grate(int x, int y)
{
    if (x < 2 || x > 61 || y < 2 || y > 61) return Shade(STEEL, 6);
    return ((x % 8) < 2 || (y % 16) < 2) ? Shade(STEEL, 10) : 0;
}

// Ripples on blue.
uint8_t Water(int x, int y)
{
    const double ripple = std::sin(x * 0.2 + std::sin(y * 0.15) * 2.0);
    return Shade(SKY, 6 + int(ripple * 3.0 + 3.0) + Noise(x, y, 8) / 2);
}

// ---- costumes ----

struct Canvas
{
    int w, h;
    Bytes px; // y = 0 top
    Canvas(int w, int h) : w(w), h(h), px(size_t(w * h), 0) {}
    void Fill(int x0, int y0, int x1, int y1, uint8_t c)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (x >= 0 && x < w && y >= 0 && y < h) px[size_t(y * w + x)] = c;
    }
    void Disc(int cx, int cy, int r, uint8_t c)
    {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) Fill(x, y, x, y, c);
    }
    void Text(int x, int y, uint8_t c, const char* text)
    {
        for (size_t i = 0; text[i]; ++i)
            if (const demofont::Glyph* g = demofont::Find(text[i]))
                for (int r = 0; r < 7; ++r)
                    for (int k = 0; k < 5; ++k)
                        if (g->rows[r][k] == '#')
                            Fill(x + int(i) * 6 + k, y + r, x + int(i) * 6 + k, y + r, c);
    }
    // Rows, top row first: the screen's sprites (the HUD's) are drawn by rows.
    demofmt::WaxCell RowCell() const
    {
        demofmt::WaxCell c;
        c.width = w;
        c.height = h;
        c.flags = 0x10;
        for (int y = 0; y < h; ++y)
            c.lines.push_back(Bytes(px.begin() + y * w, px.begin() + (y + 1) * w));
        return c;
    }
    // Columns, bottom pixel first.
    demofmt::WaxCell Cell() const
    {
        demofmt::WaxCell c;
        c.width = w;
        c.height = h;
        c.flags = 0x11;
        for (int x = 0; x < w; ++x)
        {
            Bytes column;
            for (int y = h - 1; y >= 0; --y) column.push_back(px[size_t(y * w + x)]);
            c.lines.push_back(column);
        }
        return c;
    }
};

enum Pose
{
    STAND,
    WALK_A,
    WALK_B,
    ATTACK,
    PAIN,
    DEAD,
    DUCK,
    POSES
};

// The enemy, 28 x 84, seen from direction d of 8 (d = 7 faces the viewer at view angle 0).
Canvas Enemy(Pose pose, int d)
{
    Canvas c(28, 84);
    const double a = (7 - d) * 3.14159265358979 / 4.0; // 0: facing the viewer
    const double facing = std::cos(a), side = std::sin(a);
    const uint8_t body = pose == PAIN ? Shade(RED, 11) : Shade(MOSS, 9);
    const uint8_t dark = pose == PAIN ? Shade(RED, 6) : Shade(MOSS, 5);
    if (pose == DEAD)
    {
        c.Fill(1, 72, 26, 81, body);
        c.Disc(5, 76, 5, Shade(SKIN, 9));
        c.Fill(8, 80, 24, 83, Shade(RED, 4));
        return c;
    }
    const int spread = pose == WALK_A ? 4 : pose == WALK_B ? -4 : 0;
    // Ducking, the figure kneels: everything above the legs sits 24 lower.
    const int low = pose == DUCK ? 24 : 0;
    c.Fill(9 - std::max(spread, 0), 56 + low, 12, 83, dark);   // left leg
    c.Fill(15, 56 + low, 18 + std::max(-spread, 0), 83, dark); // right leg
    c.Fill(7, 26 + low, 20, 57 + low, body);                   // body
    c.Disc(14, 16 + low, 8, Shade(SKIN, 10));                  // head
    if (facing > 0.3)                                          // eyes on the visible side
    {
        const int ex = 14 + int(std::lround(side * 4));
        c.Fill(ex - 3, 14 + low, ex - 2, 15 + low, Shade(GREY, 0));
        c.Fill(ex + 2, 14 + low, ex + 3, 15 + low, Shade(GREY, 0));
    }
    // The gun arm points where the enemy looks.
    const int hand = 14 + int(std::lround(side * 12));
    c.Fill(std::min(14, hand), 34 + low, std::max(14, hand), 37 + low, Shade(STEEL, 6));
    if (pose == ATTACK) c.Disc(hand < 14 ? 2 : 25, 35, 2, Shade(GOLD, 15));
    return c;
}

// A costume of one 8 x 8 cell of one colour with a darker ring, one frame, one chor.
Bytes Pickup(uint8_t colour, uint8_t ring)
{
    Canvas c(16, 16);
    c.Fill(0, 0, 15, 15, ring);
    c.Fill(3, 3, 12, 12, colour);
    demofmt::WaxBuilder b;
    b.cells.push_back(c.Cell());
    b.frames.push_back({0, 0, {{0, -8, 0, 0}}});
    demofmt::WaxChor chor;
    chor.values[2] = 1;
    chor.list = {0};
    b.chors.push_back(chor);
    return b.Build();
}

// The effect costumes (explosion, dust, blood, splashes, fire, bubbles, the bullet hole): a disc
// that grows over `frames` frames, thinning to speckles, and stops on its last; with `ends` the
// costume then asks its owner to go.
Bytes Effect(int size, int frames, uint8_t inner, uint8_t outer, bool ends = false)
{
    demofmt::WaxBuilder b;
    demofmt::WaxChor chor;
    chor.values[2] = 12;
    for (int k = 0; k < frames; ++k)
    {
        Canvas c(size, size);
        const int r = 1 + (size / 2 - 1) * (k + 1) / frames;
        c.Disc(size / 2, size / 2, r, outer);
        c.Disc(size / 2, size / 2, r * (frames - k) / (frames + 1), inner);
        if (k == frames - 1)
            for (int i = 0; i < size * size; i += 3) c.px[size_t(i)] = 0;
        b.cells.push_back(c.Cell());
        b.frames.push_back({0, 0, {{k, -size / 2, 0, 0}}});
        chor.list.push_back(int16_t(k));
    }
    chor.list.push_back(ends ? -8 : -1);
    chor.list.push_back(0);
    chor.entries = int32_t(chor.list.size());
    b.chors.push_back(chor);
    return b.Build();
}

// The weapon in hand, seen from behind: a grip and a barrel (a hand for the fist) in three
// poses: at rest, fired (raised, with a flash) and lowered for a reload or a throw. Chors: 0
// rest; 1 fire (the firing frame a call); 2 no ammunition (a click); 3 reload (one round a
// cycle); 4 a throw wound up to its pause, then let go; 11 and 12 the spent and the loaded
// bullet icons of the status strip. Sixty entries a second.
Bytes ViewWeapon(int barrel, int width, uint8_t metal, uint8_t grip)
{
    demofmt::WaxBuilder b;
    for (int pose = 0; pose < 3; ++pose)
    {
        Canvas c(96, 72);
        const int lift = pose == 1 ? 8 : pose == 2 ? -10 : 0;
        const int base = 71 + (pose == 2 ? 12 : 0);
        c.Fill(40, base - 30 - lift, 56, base, grip);
        if (barrel > 0)
        {
            c.Fill(48 - width / 2, base - 30 - barrel - lift, 48 + width / 2, base - 26 - lift,
                   metal);
            if (pose == 1) c.Disc(48, base - 34 - barrel - lift, 6, Shade(GOLD, 15));
        }
        else
            c.Disc(48, base - 36 - lift, 10, metal);
        b.cells.push_back(c.Cell());
        b.frames.push_back({0, 0, {{pose, 0, 0, 0}}});
    }
    for (int loaded = 0; loaded < 2; ++loaded)
    {
        Canvas c(6, 14);
        c.Fill(0, 4, 5, 13, loaded ? demohud::kBulletLoaded : demohud::kBulletSpent);
        c.Fill(1, 0, 4, 3, loaded ? Shade(STEEL, 12) : Shade(GREY, 3));
        b.cells.push_back(c.RowCell()); // drawn flat into the strip, as the panel's pictures
        // Stood on its base: the strip places its icons by their bottom centre.
        b.frames.push_back({0, 0, {{3 + loaded, -3, -14, 0}}});
    }
    auto chor = [&b](std::vector<int16_t> head, int16_t frame, int n, std::vector<int16_t> tail)
    {
        demofmt::WaxChor c;
        c.values[2] = 60;
        c.list = std::move(head);
        c.list.insert(c.list.end(), size_t(n), frame);
        c.list.insert(c.list.end(), tail.begin(), tail.end());
        c.entries = int32_t(c.list.size());
        b.chors.push_back(c);
    };
    chor({0}, 0, 0, {});
    chor({1, -5, 1, 1, 1, 1, 1, 1}, 0, 14, {-2, 0});
    chor({0, -5, 1, 1}, 0, 10, {-2, 0});
    chor({2, 2, 2, 2, 2, 2, -5, 1, 1}, 2, 6, {-2, 0});
    chor({2, 2, 2, 2, -7, 0, 1, -5, 1, 1}, 1, 6, {0, 0, 0, 0, 0, 0, -2, 0});
    for (int i = 5; i <= 10; ++i) chor({0}, 0, 0, {});
    chor({3}, 0, 0, {});
    chor({4}, 0, 0, {});
    return b.Build();
}

// The enemy: 8 directions; chors 0 watch, 1 walk, 2 attack, 3 pain, 4 death, 5 duck, 6 run,
// 7 walk and shoot, 8 run and shoot.
Bytes EnemyCostume()
{
    demofmt::WaxBuilder b;
    for (int pose = 0; pose < POSES; ++pose)
        for (int d = 0; d < 8; ++d)
        {
            b.cells.push_back(Enemy(Pose(pose), d).Cell());
            b.frames.push_back({0, 0, {{pose * 8 + d, -14, 0, 0}}});
        }
    auto f = [](Pose pose, int d) { return int16_t(pose * 8 + d); };
    // Each chor's lists share one layout; only the frames differ by direction.
    struct Plan
    {
        int32_t rate;
        std::function<std::vector<int16_t>(int)> list;
    } plans[] = {
        {10, [&](int d) { return std::vector<int16_t>{f(STAND, d)}; }},
        {8,
         [&](int d) {
             return std::vector<int16_t>{f(WALK_A, d), f(WALK_B, d), -6, 1, 0};
         }},
        {10, [&](int d)
         { return std::vector<int16_t>{f(STAND, d), -5, 1, 1, f(ATTACK, d), f(STAND, d), -1, 0}; }},
        {10,
         [&](int d) {
             return std::vector<int16_t>{f(PAIN, d), f(PAIN, d), -1, 0};
         }},
        {10,
         [&](int d) {
             return std::vector<int16_t>{f(PAIN, d), f(DEAD, d), -1, 0};
         }},
        {10, [&](int d) { return std::vector<int16_t>{f(DUCK, d)}; }},
        {14,
         [&](int d) {
             return std::vector<int16_t>{f(WALK_A, d), f(WALK_B, d), -6, 1, 0};
         }},
        {8,
         [&](int d) {
             return std::vector<int16_t>{f(WALK_A, d), -5, 1, 1, f(ATTACK, d), f(WALK_B, d), -1, 0};
         }},
        {14,
         [&](int d) {
             return std::vector<int16_t>{f(WALK_A, d), -5, 1, 1, f(ATTACK, d), f(WALK_B, d), -1, 0};
         }},
    };
    for (const Plan& p : plans)
    {
        demofmt::WaxChor chor;
        chor.values[2] = p.rate;
        chor.directions = 8;
        chor.entries = int32_t(p.list(0).size());
        for (int d = 0; d < 8; ++d)
            for (int16_t e : p.list(d)) chor.list.push_back(e);
        b.chors.push_back(chor);
    }
    return b.Build();
}

// ---- sounds ----

// A tone gliding from `from` to `to` Hz over `ms`, with a short fade at both ends, followed by
// `quietMs` of silence (so that a looping sound repeats with a pause, as a drip does).
Bytes Tone(double from, double to, int ms, double noise = 0.0, int quietMs = 0)
{
    const int rate = 11025, n = rate * ms / 1000;
    Bytes samples;
    double phase = 0;
    uint32_t seed = 12345;
    for (int i = 0; i < n; ++i)
    {
        const double t = double(i) / n;
        phase += 2 * 3.14159265358979 * (from + (to - from) * t) / rate;
        seed = seed * 1103515245u + 12345u;
        const double hiss = (double((seed >> 16) & 0xFF) / 127.5 - 1.0) * noise;
        const double fade = std::min(1.0, std::min(t, 1.0 - t) * 20.0);
        const double v = (std::sin(phase) * (1.0 - noise) + hiss) * fade * 0.8;
        samples.push_back(uint8_t(std::lround(128 + 127 * v)));
    }
    samples.insert(samples.end(), size_t(rate * quietMs / 1000), uint8_t(128));
    return demofmt::Wav(samples, rate);
}

// A tune for the music driver: notes (semitones above A 220, or -1 for a rest) of `noteMs`
// each, a soft square-ish tone with a short fade at both ends of every note.
// A tune's samples: 8-bit mono at 11025 Hz, semitones above 220 Hz (-1 a rest).
Bytes MelodySamples(const std::vector<int>& notes, int noteMs)
{
    const int rate = 11025, perNote = rate * noteMs / 1000;
    Bytes samples;
    for (int note : notes)
    {
        const double frequency = 220.0 * std::pow(2.0, note / 12.0);
        double phase = 0;
        for (int i = 0; i < perNote; ++i)
        {
            const double t = double(i) / perNote;
            phase += 2 * 3.14159265358979 * frequency / rate;
            const double fade = std::min(1.0, std::min(t, 1.0 - t) * 12.0);
            const double tone = std::sin(phase) * 0.7 + std::sin(3 * phase) * 0.2;
            const double v = note < 0 ? 0.0 : tone * fade * 0.6;
            samples.push_back(uint8_t(std::lround(128 + 127 * v)));
        }
    }
    return samples;
}

Bytes Melody(const std::vector<int>& notes, int noteMs)
{
    return demofmt::Wav(MelodySamples(notes, noteMs), 11025);
}

bool mkdemo_Write(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return static_cast<bool>(out);
}
} // namespace

// The load screen: a dark sky over a brick skyline with the title in gold, a panel for the
// progress text and bar at the bottom (the bar's box is drawn by the game).
Picture mkdemo_LoadScreen()
{
    Picture p = mkdemo_Make(640, 480,
                            [](int x, int y)
                            {
                                const int skyline = 300 + ((x / 40) % 3) * 25 + (x / 97 % 2) * 15;
                                if (y >= 400) return Shade(STEEL, 2);
                                if (y >= skyline) return Bricks(x % 64, y % 64);
                                return Shade(SKY, 1 + y * 6 / 300 + Noise(x, y, 7) / 3);
                            });
    for (int x = 20; x < 620; ++x)
    {
        p.pixels[size_t(404 * 640 + x)] = Shade(GOLD, 9);
        p.pixels[size_t(476 * 640 + x)] = Shade(GOLD, 9);
    }
    const char* title = "DUSTREL";
    demofont::Draw(p, 320 - demofont::Width(title, 12) / 2 + 6, 86, 12, Shade(GREY, 0), title);
    demofont::Draw(p, 320 - demofont::Width(title, 12) / 2, 80, 12, Shade(GOLD, 14), title);
    const char* sub = "A DEMO OF THE ENGINE";
    demofont::Draw(p, 320 - demofont::Width(sub, 3) / 2, 200, 3, Shade(SKIN, 13), sub);
    return p;
}

// ---- menus ----

// The menus' palette: the level palette with the text ramps the screens and popups animate:
// 212-219 the backdrop ramp, 220-227 the normal text ramp, 228-235 the highlight ramp (their
// last entries are the glyphs' colour). Menu art keeps out of 212-235.
void mkdemo_MenuPalette(uint8_t* pal)
{
    mkdemo_LevelPalette(pal);
    auto ramp = [&](int first, const int from[3], const int to[3])
    {
        for (int i = 0; i < 8; ++i)
            for (int c = 0; c < 3; ++c)
                pal[(first + i) * 3 + c] = uint8_t(from[c] + (to[c] - from[c]) * i / 7);
    };
    const int dark[3] = {20, 20, 24}, grey[3] = {110, 110, 120};
    const int dim[3] = {70, 55, 30}, normal[3] = {205, 175, 105};
    const int glow[3] = {110, 90, 20}, bright[3] = {255, 244, 130};
    ramp(212, dark, grey);
    ramp(220, dim, normal);
    ramp(228, glow, bright);
}

struct MenuSpot
{
    int x1, y1, x2, y2;
    const char* label; // a small caption in the frame's corner
};

// A menu picture: a dusk sky over dunes, a frame with its caption at each hot spot.
Picture mkdemo_MenuPicture(const std::vector<MenuSpot>& spots, const char* banner)
{
    Picture p = mkdemo_Make(640, 480,
                            [](int x, int y)
                            {
                                const int dune = 330 + int(18 * std::sin(x / 53.0)) +
                                                 int(9 * std::sin(x / 17.0 + 1.0));
                                if (y >= dune)
                                    return Shade(SAND, 3 + (y - dune) / 20 + Noise(x, y, 3) / 2);
                                return Shade(PURPLE, 1 + y * 9 / 330 + Noise(x, y, 5) / 3);
                            });
    mkdemo_MenuPalette(p.palette);
    for (const MenuSpot& s : spots)
    {
        const uint8_t edge = Shade(GOLD, 9), fill = Shade(WOOD, 2);
        for (int y = s.y1; y <= s.y2 && y < 480; ++y)
            for (int x = s.x1; x <= s.x2 && x < 640; ++x)
            {
                const bool border = y == s.y1 || y == s.y2 || x == s.x1 || x == s.x2 ||
                                    y == s.y1 + 1 || y == s.y2 - 1 || x == s.x1 + 1 ||
                                    x == s.x2 - 1;
                uint8_t& px = p.pixels[size_t(y * 640 + x)];
                if (border)
                    px = edge;
                else if ((x + y) % 2 == 0)
                    px = fill;
            }
        demofont::Draw(p, s.x1 + 5, s.y1 + 5, 1, Shade(GOLD, 12), s.label);
    }
    if (banner) demofont::Draw(p, 636 - demofont::Width(banner, 1), 470, 1, Shade(GREY, 9), banner);
    return p;
}

Picture mkdemo_MainMenu()
{
    return mkdemo_MenuPicture({{4, 147, 394, 247, "STORY"},
                               {8, 218, 398, 328, "NETWORK"},
                               {5, 301, 395, 401, "OTHER STORIES"},
                               {10, 408, 115, 446, "LOAD"},
                               {135, 408, 290, 446, "CONTROLS"},
                               {310, 408, 390, 446, "QUIT"},
                               {6, 21, 386, 121, "TITLE"}},
                              "MAIN MENU");
}

Picture mkdemo_DifficultyMenu()
{
    return mkdemo_MenuPicture({{355, 155, 475, 240, "EASY"},
                               {322, 252, 512, 305, "MEDIUM"},
                               {310, 311, 545, 406, "HARD"},
                               {466, 405, 636, 479, "BACK"},
                               {240, 31, 610, 111, "TITLE"}},
                              "DIFFICULTY");
}

Picture mkdemo_RecipeMenu()
{
    std::vector<MenuSpot> spots;
    static const char* const kRows[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
    for (int i = 0; i < 8; ++i) spots.push_back({246, 165 + 35 * i, 639, 200 + 35 * i, kRows[i]});
    spots.push_back({366, 41, 506, 121, "TITLE"});
    return mkdemo_MenuPicture(spots, "STORIES");
}

// The settings dialogs' and the network drivers' screens: the menus' dusk with a frame where
// each slider, button and list stands (the controls draw themselves over it).
Picture mkdemo_ControlsDialog()
{
    return mkdemo_MenuPicture({{220, 217, 499, 246, ""},
                               {252, 378, 573, 407, ""},
                               {72, 300, 278, 322, ""},
                               {72, 333, 278, 355, ""},
                               {362, 300, 568, 322, ""},
                               {362, 333, 568, 355, ""},
                               {37, 430, 160, 452, ""},
                               {182, 430, 305, 452, ""},
                               {327, 430, 450, 452, ""},
                               {472, 430, 595, 452, ""}},
                              "SETTINGS");
}

Picture mkdemo_VolumesDialog()
{
    std::vector<MenuSpot> spots;
    for (int y : {174, 233, 279, 325, 369}) spots.push_back({241, y, 597, y + 29, ""});
    spots.push_back({320, 426, 449, 446, ""});
    spots.push_back({476, 426, 605, 446, ""});
    return mkdemo_MenuPicture(spots, "VOLUMES");
}

Picture mkdemo_OptionsDialog()
{
    std::vector<MenuSpot> spots;
    for (int y : {177, 210, 243, 277, 310, 343})
        for (int x : {64, 347}) spots.push_back({x, y, x + 44, y + 20, ""});
    spots.push_back({322, 437, 451, 457, ""});
    spots.push_back({476, 437, 605, 457, ""});
    return mkdemo_MenuPicture(spots, "OPTIONS");
}

Picture mkdemo_NetworkScreen()
{
    return mkdemo_MenuPicture({{335, 432, 462, 451, ""}, {486, 432, 613, 451, ""}}, "NETWORK");
}

// The popups' palette: the menus' ramps, with 1-49 a dark gradient for the backdrop.
Picture mkdemo_PopupPalette()
{
    Picture p = mkdemo_Make(16, 16, [](int x, int y) { return uint8_t(y * 16 + x); });
    mkdemo_MenuPalette(p.palette);
    for (int i = 1; i <= 49; ++i)
        for (int c = 0; c < 3; ++c) p.palette[i * 3 + c] = uint8_t(i * (c == 2 ? 3 : 2));
    return p;
}

// The mouse cursor: a 16 x 16 arrow, chor 0.
Bytes Cursor()
{
    Canvas c(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x <= y && x < 11; ++x)
            if (y < 12 || (x >= 4 && x <= 6))
                c.px[size_t(y * 16 + x)] = (x == 0 || x == y) ? Shade(GREY, 2) : Shade(GREY, 15);
    demofmt::WaxBuilder b;
    b.cells.push_back(c.Cell());
    b.frames.push_back({0, 0, {{0, 0, 0, 0}}});
    demofmt::WaxChor chor;
    chor.values[2] = 1;
    chor.list = {0};
    b.chors.push_back(chor);
    return b.Build();
}

// ---- the status panel and the HUD ----

// A costume whose chor n shows the one frame of picture n, placed at its offset (the hot spot is
// the point the game positions).
struct HudFrame
{
    Canvas picture;
    int x, y;
};
Bytes HudCostume(const std::vector<HudFrame>& frames)
{
    demofmt::WaxBuilder b;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        b.cells.push_back(frames[i].picture.RowCell());
        b.frames.push_back({0, 0, {{int32_t(i), frames[i].x, frames[i].y, 0}}});
        demofmt::WaxChor chor;
        chor.values[2] = 1;
        chor.list = {int16_t(i)};
        b.chors.push_back(chor);
    }
    return b.Build();
}

// The panel across the bottom (chor 0), the two gauges (1 steadiness, 3 air) and their frame
// (2), at `k` = 1 for 640 pixels and 2 for the half-size costume drawn at twice the scale; the
// 3D card's panel has a plate of its own.
Bytes PanelCostume(int k, uint8_t plate = demohud::kPlate)
{
    const int w = 640 / k, h = k == 1 ? 41 : 21;
    Canvas panel(w, h);
    panel.Fill(0, 0, w - 1, h - 1, plate);
    panel.Fill(0, 0, w - 1, 1, demohud::kEdge);
    for (int x = 8 / k; x < w; x += 80 / k) panel.Disc(x, h / 2, 2 / k + 1, Shade(STEEL, 9));
    panel.Text(140 / k, 16 / k, Shade(GOLD, 13), k == 1 ? "DUSTREL" : "DU");
    const int gw = 104 / k, gh = 14 / k;
    Canvas frame(gw, gh), steady(gw, gh), air(gw, gh);
    frame.Fill(0, 0, gw - 1, gh - 1, Shade(GOLD, 8));
    frame.Fill(1, 1, gw - 2, gh - 2, Shade(GREY, 1));
    steady.Fill(2 / k + 1, 2 / k + 1, gw - 3, gh - 3, Shade(GREEN, 12));
    air.Fill(2 / k + 1, 2 / k + 1, gw - 3, gh - 3, Shade(SKY, 13));
    const int gx = -300 / k, gy = -34 / k;
    return HudCostume({{panel, -w / 2, -h}, {steady, gx, gy}, {frame, gx, gy}, {air, gx, gy}});
}

// A heart in the left quarter of a 36 x 16 cell (the row overlaps the cells by three quarters):
// chor 0 empty, 1 full, 2 the large heart shown while the player is dead.
Canvas Heart(int size, uint8_t fill, uint8_t edge)
{
    Canvas c(36, 16);
    const int r = size / 4;
    c.Disc(r, 15 - size + r, r, edge);
    c.Disc(size - 1 - r, 15 - size + r, r, edge);
    for (int y = 0; y < size - r; ++y)
        c.Fill(y / 2, 15 - size + r + y, size - 1 - y / 2, 15 - size + r + y, edge);
    c.Disc(r, 15 - size + r, r - 1, fill);
    c.Disc(size - 1 - r, 15 - size + r, r - 1, fill);
    for (int y = 0; y < size - r - 1; ++y)
        c.Fill(y / 2 + 1, 15 - size + r + y, size - 2 - y / 2, 15 - size + r + y, fill);
    return c;
}

Bytes HeartCostume()
{
    return HudCostume({{Heart(9, demohud::kHeartEmpty, Shade(RED, 6)), -18, -16},
                       {Heart(9, demohud::kHeartFull, Shade(RED, 6)), -18, -16},
                       {Heart(16, Shade(RED, 9), Shade(GREY, 1)), -18, -16}});
}

// Digits 0-9 (chors 0-9, a leading digit) and again in gold (10-19, the digits after it).
Bytes NumberCostume()
{
    std::vector<HudFrame> frames;
    for (int set = 0; set < 2; ++set)
        for (int d = 0; d < 10; ++d)
        {
            Canvas c(7, 9);
            const char text[2] = {char('0' + d), 0};
            c.Text(1, 1, set ? demohud::kDigitNext : demohud::kDigitLead, text);
            frames.push_back({c, 0, -9});
        }
    return HudCostume(frames);
}

Bytes CrosshairCostume()
{
    Canvas c(15, 15);
    c.Fill(7, 0, 7, 4, Shade(GREEN, 15));
    c.Fill(7, 10, 7, 14, Shade(GREEN, 15));
    c.Fill(0, 7, 4, 7, Shade(GREEN, 15));
    c.Fill(10, 7, 14, 7, Shade(GREEN, 15));
    return HudCostume({{c, -7, -7}});
}

// A star of five points, `r` its outer radius.
Canvas Star(int size, uint8_t colour)
{
    Canvas c(size, size);
    const double cx = size / 2.0, cy = size / 2.0, R = size / 2.0 - 1, r = R * 0.45;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double a = std::atan2(dx, -dy), d = std::sqrt(dx * dx + dy * dy);
            const double t = std::fmod(a + 2 * 3.14159265358979 + 3.14159265358979 / 5,
                                       2 * 3.14159265358979 / 5) /
                             (2 * 3.14159265358979 / 5);
            const double edge = r + (R - r) * std::fabs(1.0 - 2.0 * t);
            if (d <= edge) c.Fill(x, y, x, y, colour);
        }
    return c;
}

Bytes StarBadgeCostume()
{
    return HudCostume({{Star(24, Shade(GOLD, 14)), -12, 0}});
}

// The rank badges 1-4 (chors 0-3): a star with the rank's number of rings.
Bytes RankBadgeCostume()
{
    std::vector<HudFrame> frames;
    for (int rank = 1; rank <= 4; ++rank)
    {
        Canvas c = Star(28, Shade(GOLD, 9 + rank));
        const char text[2] = {char('0' + rank), 0};
        c.Text(12, 11, Shade(GREY, 0), text);
        frames.push_back({c, 0, 0});
    }
    return HudCostume(frames);
}

// The carried key: chor 0 as the other carried items, 1 its panel icon, 2 the selector's current
// item, 3 and 4 the item beside it on the left and on the right.
Canvas Key(int size, uint8_t colour)
{
    Canvas c(size, size);
    const int r = size / 4;
    c.Disc(r + 1, size / 2, r, colour);
    c.Disc(r + 1, size / 2, r / 2, 0);
    c.Fill(2 * r, size / 2 - 1, size - 2, size / 2 + 1, colour);
    c.Fill(size - 4, size / 2, size - 2, size / 2 + r, colour);
    c.Fill(size - 2 * r + 1, size / 2, size - 2 * r + 2, size / 2 + r - 1, colour);
    return c;
}
Bytes KeyCostume()
{
    Canvas ground(16, 16);
    ground.Fill(0, 0, 15, 15, Shade(GOLD, 4));
    ground.Fill(3, 3, 12, 12, Shade(GOLD, 12));
    return HudCostume({{ground, -8, 0},
                       {Key(16, Shade(GOLD, 13)), -8, -16},
                       {Key(24, Shade(GOLD, 15)), -12, -24},
                       {Key(16, Shade(GOLD, 8)), -34, -20},
                       {Key(16, Shade(GOLD, 8)), 18, -20}});
}

// A front-end picture the menus load before their screens exist: a labelled test card.
Picture mkdemo_TestCard(const char* label)
{
    return mkdemo_MenuPicture({{200, 180, 440, 300, label}}, label);
}

// The movies, the pick screen's picture and clips, and the music driver's pieces.
bool mkdemo_WriteMedia(const fs::path& out)
{
    bool ok = true;
    // The exit's movie: a gold sun rising over the brick skyline, three seconds, with a rising
    // tune a little shorter than the pictures as its sound track, and its subtitles (texts of
    // the message table).
    {
        uint8_t palette[768];
        mkdemo_LevelPalette(palette);
        const Bytes movie = demomovie::Knx(
            320, 240, 30, 100, palette,
            [](int f, int x, int y) -> uint8_t
            {
                const int sunY = 200 - f * 5, dx = x - 160, dy = y - sunY;
                if (dx * dx + dy * dy < 900) return Shade(GOLD, 15);
                if (y > 180 + (x / 20 % 3) * 10) return Shade(RED, 4 + (x / 8 + y / 8) % 2);
                return Shade(BLUE, 2 + y / 40);
            },
            MelodySamples({0, 4, 7, 12, 7, 12, 16, 19, 24}, 300));
        ok &= mkdemo_Write(out / "demo.knx", movie);
        const std::string subtitles =
            "# frames and the message table's texts\n0 14 1100\n15 29 1101\n";
        ok &= mkdemo_Write(out / "demo.sub", Bytes(subtitles.begin(), subtitles.end()));
    }

    // The story text screen's picture: a dusk sky over the brick skyline.
    ok &=
        mkdemo_Write(out / "hintro.pcx", demofmt::Pcx(mkdemo_Make(
                                             640, 480,
                                             [](int x, int y)
                                             {
                                                 if (y > 360 + (x / 40 % 4) * 12)
                                                     return Shade(BRICK, 3 + (x / 10 + y / 10) % 2);
                                                 return Shade(PURPLE, 1 + y / 60);
                                             },
                                             true)));

    // The character pick screen: six framed tiles, and a looping clip for each tile.
    ok &= mkdemo_Write(out / "PICKSCRN.PCX",
                       demofmt::Pcx(mkdemo_Make(
                           640, 480,
                           [](int x, int y)
                           {
                               const int tx = x * 3 / 640, ty = y / 240;
                               const int cx = x - tx * 213, cy = y - ty * 240;
                               const bool frame = cx < 30 || cx > 185 || cy < 30 || cy > 185;
                               return frame ? Shade(WOOD, 4 + (x / 6 + y / 6) % 3) : Shade(GREY, 2);
                           },
                           true)));
    // The name of each character (chor n for character n), drawn unscaled from the screen's
    // corner: the frame's offsets centre it between the two rows of tiles.
    {
        std::vector<HudFrame> names;
        for (const char* name : {"ADA", "BRAM", "COLE", "DINA", "ELI", "FAYE"})
        {
            Canvas c(120, 9);
            c.Text((120 - 6 * int(strlen(name))) / 2, 1, demohud::kPickName, name);
            names.push_back({c, 260, demohud::kPickNameY});
        }
        ok &= mkdemo_Write(out / "PICKNAME.NWX", HudCostume(names));
    }
    {
        const char* clips[] = {"PKELOYSM.NUT", "PKULWISM.NUT", "PKSIXLSM.NUT",
                               "PKOBEDSM.NUT", "PKTADVSM.NUT", "PKORLASM.NUT"};
        const int ramps[] = {RED, BLUE, GREEN, GOLD, PURPLE, TEAL};
        uint8_t palette[768];
        mkdemo_LevelPalette(palette);
        for (int c = 0; c < 6; ++c)
        {
            const int ramp = ramps[c];
            const Bytes clip =
                demomovie::Knx(150, 150, 8, 125, palette,
                               [ramp](int f, int x, int y) -> uint8_t
                               {
                                   // A figure that turns: a bar sweeping round the tile's middle.
                                   const double a = f * 3.14159265358979 / 4;
                                   const double dx = x - 75, dy = y - 75;
                                   const double along = dx * std::cos(a) + dy * std::sin(a);
                                   const double across = -dx * std::sin(a) + dy * std::cos(a);
                                   if (std::abs(across) < 10 && std::abs(along) < 60)
                                       return Shade(ramp, 14);
                                   return Shade(ramp, 3 + (x / 25 + y / 25) % 2);
                               });
            ok &= mkdemo_Write(out / clips[c], clip);
        }
    }

    // The music driver's pieces (the demo level's music script names them): loose files of
    // the music folder, beside the archive rather than in it.
    std::error_code ec;
    fs::create_directories(out / "music", ec);
    ok &= mkdemo_Write(out / "music" / "explore_01.wav",
                       Melody({0, 3, 7, 10, 7, 3, 0, -1, 5, 8, 12, 8, 5, -1, 3, 7}, 300));
    ok &= mkdemo_Write(out / "music" / "explore_02.wav",
                       Melody({7, 5, 3, 0, 3, 5, 7, -1, 10, 8, 7, 5, 3, 2, 0, -1}, 300));
    ok &= mkdemo_Write(out / "music" / "fight_01.wav",
                       Melody({12, 12, 15, 12, 10, 12, 7, 7, 12, 12, 15, 17, 15, 12, 10, 7}, 150));

    return ok;
}

// The nine weapons in hand, and the pistol, the shotgun and shells on the floor.
bool mkdemo_WriteWeapons(const fs::path& out)
{
    bool ok = true;
    const struct
    {
        const char* name;
        int barrel, width;
        uint8_t metal, grip;
    } weapons[] = {{"vfist.nwx", 0, 0, Shade(SKIN, 9), Shade(SKIN, 7)},
                   {"vpistol.nwx", 14, 6, Shade(STEEL, 9), Shade(WOOD, 6)},
                   {"vrifle.nwx", 34, 4, Shade(STEEL, 7), Shade(WOOD, 8)},
                   {"vshotgun.nwx", 28, 8, Shade(STEEL, 6), Shade(WOOD, 7)},
                   {"vdbshot.nwx", 28, 14, Shade(STEEL, 5), Shade(WOOD, 7)},
                   {"vsawed.nwx", 14, 14, Shade(STEEL, 5), Shade(WOOD, 5)},
                   {"vgatling.nwx", 30, 18, Shade(STEEL, 10), Shade(STEEL, 4)},
                   {"vtnt.nwx", 10, 6, Shade(RED, 10), Shade(SKIN, 9)},
                   {"vknife.nwx", 18, 2, Shade(STEEL, 14), Shade(WOOD, 4)}};
    for (const auto& w : weapons)
        ok &= mkdemo_Write(out / w.name, ViewWeapon(w.barrel, w.width, w.metal, w.grip));
    ok &= mkdemo_Write(out / "gpistol.nwx", Pickup(Shade(STEEL, 9), Shade(WOOD, 6)));
    ok &= mkdemo_Write(out / "gshotgun.nwx", Pickup(Shade(STEEL, 6), Shade(WOOD, 9)));
    ok &= mkdemo_Write(out / "gshells.nwx", Pickup(Shade(RED, 11), Shade(GOLD, 5)));
    return ok;
}

// The save and load screens' picture, the summary's portraits and promotions, the results
// screen's picture, their font and their sounds.
bool mkdemo_WriteScreens(const fs::path& out)
{
    bool ok = true;
    Picture save = mkdemo_Make(
        640, 480,
        [](int x, int y) { return Shade(PURPLE, 2 + (x / 40 + y / 40) % 2 + Noise(x, y, 7) / 2); });
    mkdemo_MenuPalette(save.palette);
    demosave::SaveMenu(save, Shade(BRICK, 13), Shade(BLUE, 9));
    ok &= mkdemo_Write(out / "savemenu.pcx", demofmt::Pcx(save));
    const char* const bosses[] = {"orla", "whip", "korva", "webbe", "tavi", "nobody"};
    for (const char* boss : bosses)
        for (const char* prefix : {"", "c", "k", "e"})
        {
            const std::string name = std::string(prefix) + boss;
            Picture p = mkdemo_TestCard((name + ".pcx").c_str());
            demosave::Portrait(p, name.c_str(), Shade(GOLD, 15));
            ok &= mkdemo_Write(out / (name + ".pcx"), demofmt::Pcx(p));
        }
    for (const char* name : {"summm.pcx", "summs.pcx", "summd.pcx", "duwon.pcx"})
        ok &= mkdemo_Write(out / name, demofmt::Pcx(mkdemo_TestCard(name)));
    ok &= mkdemo_Write(out / "mf3s.fnx", demofont::Nfnt(3, 8));
    ok &= mkdemo_Write(out / "gatlshot.wav", Tone(700, 90, 200, 0.9));
    ok &= mkdemo_Write(out / "blip1.wav", Tone(1600, 1600, 30, 0.0));
    ok &= mkdemo_Write(out / "chaching.wav", Tone(1200, 2400, 160, 0.2));
    ok &= mkdemo_Write(out / "cool2.wav", Tone(400, 1200, 300, 0.1));
    return ok;
}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf(stderr, "usage: mkdemo OUTPUT_FOLDER DATA_FOLDER\n");
        return 2;
    }
    fs::path out = argv[1];
    fs::path data = argv[2];
    std::error_code ec;
    fs::create_directories(out, ec);
    bool ok = true;
    auto picture = [&](const char* name, int w, int h, const std::function<uint8_t(int, int)>& f,
                       bool level = true)
    { ok &= mkdemo_Write(out / name, demofmt::Pcx(mkdemo_Make(w, h, f, level))); };
    picture(
        "syspal.pcx", 16, 16, [](int x, int y) { return uint8_t(y * 16 + x); }, false);
    picture("BORDER.PCX", demoborder::kSize, demoborder::kSize, demoborder::Pixel);
    picture(
        "MAPBACK.PCX", 64, 64,
        [](int x, int y) { return uint8_t((x % 16 == 0 || y % 16 == 0) ? 48 : 20); }, false);
    ok &= mkdemo_Write(out / "mm220.pcx", demofmt::Pcx(mkdemo_LoadScreen()));
    // The menus' pictures, the popups' palette and the cursor.
    ok &= mkdemo_Write(out / "NMM.PCX", demofmt::Pcx(mkdemo_MainMenu()));
    ok &= mkdemo_Write(out / "MD220c.PCX", demofmt::Pcx(mkdemo_DifficultyMenu()));
    ok &= mkdemo_Write(out / "MC220.PCX", demofmt::Pcx(mkdemo_RecipeMenu()));
    ok &= mkdemo_Write(out / "POP_PAL.PCX", demofmt::Pcx(mkdemo_PopupPalette()));
    ok &= mkdemo_Write(out / "NC1.PCX", demofmt::Pcx(mkdemo_ControlsDialog()));
    ok &= mkdemo_Write(out / "VOLUMES.PCX", demofmt::Pcx(mkdemo_VolumesDialog()));
    ok &= mkdemo_Write(out / "nc2.PCX", demofmt::Pcx(mkdemo_OptionsDialog()));
    ok &= mkdemo_Write(out / "PARCH1.PCX", demofmt::Pcx(mkdemo_NetworkScreen()));
    ok &= mkdemo_Write(out / "WINSOCK.PCX", demofmt::Pcx(mkdemo_NetworkScreen()));
    ok &= mkdemo_Write(out / "CURSOR.NWX", Cursor());
    // The pictures the menus keep ready (and the dialogs' fallback backdrop).
    for (const char* name : {"l2d216.pcx", "l1d216.pcx", "nc1.pcx", "nc2.pcx", "smd216.pcx",
                             "jmd216.pcx", "mcd216.pcx", "mod216.pcx", "PARCH1.PCX"})
        ok &= mkdemo_Write(out / name, demofmt::Pcx(mkdemo_TestCard(name)));
    // The status panel, its hearts and numbers, the crosshair and the badges.
    ok &= mkdemo_Write(out / "interfac.nwx", PanelCostume(1));
    ok &= mkdemo_Write(out / "interflr.nwx", PanelCostume(2));
    ok &= mkdemo_Write(out / "thermom.nwx", PanelCostume(1, demohud::kPlate3D));
    ok &= mkdemo_Write(out / "intheart.nwx", HeartCostume());
    ok &= mkdemo_Write(out / "numbers.nwx", NumberCostume());
    ok &= mkdemo_Write(out / "croshair.nwx", CrosshairCostume());
    ok &= mkdemo_Write(out / "hbadge.nwx", StarBadgeCostume());
    ok &= mkdemo_Write(out / "sheriff.nwx", RankBadgeCostume());
    // The fonts under every name the screens and the message lines use.
    ok &= mkdemo_Write(out / "sf3.fnx", demofont::Nfnt(2, 8));
    ok &= mkdemo_Write(out / "fl3x.fnx", demofont::Nfnt(4, 8));
    ok &= mkdemo_Write(out / "mf3x.fnx", demofont::Nfnt(3, 8));
    ok &= mkdemo_Write(out / "f24.fnx", demofont::Nfnt(2, 8));
    ok &= mkdemo_Write(out / "INFO.FNX", demofont::Nfnt(2));
    ok &= mkdemo_Write(out / "INFOSM.FNX", demofont::Nfnt(1));
    ok &= mkdemo_Write(out / "subtitle.fnx", demofont::Nfnt(2));
    ok &= mkdemo_Write(out / "text.fnx", demofont::Nfnt(2));
    ok &= mkdemo_Write(out / "credits.fnx", demofont::Nfnt(2));
    const Bytes colourMap = demofmt::Pcx(mkdemo_ColourMap());
    ok &= mkdemo_Write(out / "demo.pcx", colourMap);
    ok &= mkdemo_Write(out / "dupal.pcx", colourMap);
    picture("wall.pcx", 64, 64, Bricks);
    picture("floor.pcx", 64, 64, Floor);
    picture("ceil.pcx", 64, 64, Ceiling);
    picture("sky.pcx", 128, 64, Sky);
    picture("door.pcx", 64, 64, Door);
    picture("lift.pcx", 64, 64, Lift);
    picture("swoff.pcx", 64, 64, [](int x, int y) { return Switch(x, y, false); });
    picture("swon.pcx", 64, 64, [](int x, int y) { return Switch(x, y, true); });
    picture("crate.pcx", 64, 64, Crate);
    picture("default.pcx", 64, 64, Default);
    picture("grate.pcx", 64, 64, Grate);
    picture("water.pcx", 64, 64, Water);
    for (const demolevel::Builder& level : {demolevel::DemoLevel(), demolevel::BenchLevel()})
    {
        const demolevel::Files files = level.Write();
        ok &= mkdemo_Write(out / (level.name + ".lvt"), Bytes(files.lvt.begin(), files.lvt.end()));
        ok &= mkdemo_Write(out / (level.name + ".obt"), Bytes(files.obt.begin(), files.obt.end()));
    }
    const std::string script = demolevel::DemoScript();
    ok &= mkdemo_Write(out / "demo.inf", Bytes(script.begin(), script.end()));

    ok &= mkdemo_Write(out / "bgy.nwx", EnemyCostume());
    ok &= mkdemo_Write(out / "gkey.nwx", Pickup(Shade(GOLD, 14), Shade(GOLD, 6)));
    ok &= mkdemo_WriteWeapons(out);
    ok &= mkdemo_Write(out / "ikey.nwx", KeyCostume());
    ok &= mkdemo_Write(out / "gammo.nwx", Pickup(Shade(STEEL, 12), Shade(GREY, 3)));
    ok &= mkdemo_Write(out / "ghealth.nwx", Pickup(Shade(RED, 13), Shade(GREY, 14)));
    ok &= mkdemo_Write(out / "tntboom.nwx", Effect(32, 5, Shade(GOLD, 15), Shade(RED, 9), true));
    ok &= mkdemo_Write(out / "dust.nwx", Effect(12, 4, Shade(SAND, 12), Shade(GREY, 8), true));
    ok &= mkdemo_Write(out / "blood.nwx", Effect(8, 3, Shade(RED, 6), Shade(RED, 11)));
    // The effects of shots and explosions, and the knife lying on the floor.
    ok &= mkdemo_Write(out / "splash4.nwx", Effect(8, 3, Shade(SKY, 14), Shade(BLUE, 10), true));
    ok &= mkdemo_Write(out / "splash3.nwx", Effect(16, 4, Shade(SKY, 15), Shade(BLUE, 9), true));
    ok &= mkdemo_Write(out / "bullethl.nwx", Effect(4, 1, Shade(GREY, 1), Shade(GREY, 3)));
    ok &= mkdemo_Write(out / "bubble1.nwx", Effect(4, 2, Shade(SKY, 15), Shade(SKY, 10)));
    ok &= mkdemo_Write(out / "fire01.nwx", Effect(8, 4, Shade(GOLD, 15), Shade(RED, 10), true));
    ok &= mkdemo_Write(out / "fire02.nwx", Effect(12, 4, Shade(GOLD, 13), Shade(RED, 8), true));
    ok &= mkdemo_Write(out / "gknife.nwx", Pickup(Shade(STEEL, 14), Shade(WOOD, 6)));
    // The team games' flags and bases (capture the flag over the network).
    ok &= mkdemo_Write(out / "grflag.nwx", Pickup(Shade(RED, 14), Shade(RED, 6)));
    ok &= mkdemo_Write(out / "gbflag.nwx", Pickup(Shade(BLUE, 14), Shade(BLUE, 6)));
    ok &= mkdemo_Write(out / "rfbase.nwx", Pickup(Shade(RED, 8), Shade(GREY, 4)));
    ok &= mkdemo_Write(out / "bfbase.nwx", Pickup(Shade(BLUE, 8), Shade(GREY, 4)));

    struct Sound
    {
        const char* name;
        double from, to;
        int ms;
        double noise;
        int quietMs = 0;
    } sounds[] = {{"pickup.wav", 660, 1320, 120, 0.0},    {"switch.wav", 300, 280, 80, 0.3},
                  {"enmyshot.wav", 900, 120, 180, 0.6},   {"bgy1hit.wav", 220, 140, 150, 0.2},
                  {"bgy1die.wav", 300, 60, 500, 0.3},     {"door1.wav", 120, 90, 400, 0.4},
                  {"doorcls.wav", 90, 70, 300, 0.4},      {"locked.wav", 180, 180, 200, 0.1},
                  {"liftstrt.wav", 80, 140, 250, 0.3},    {"liftmove.wav", 140, 140, 400, 0.3},
                  {"liftstop.wav", 140, 70, 250, 0.3},    {"drip.wav", 1800, 900, 60, 0.0, 900},
                  {"step.wav", 110, 60, 70, 0.7},         {"riflout.wav", 1400, 1100, 40, 0.1},
                  {"chicken1.wav", 700, 1500, 90, 0.2},   {"get.wav", 880, 1760, 100, 0.0},
                  {"bubbles1.wav", 500, 700, 80, 0.2},    {"bubbles2.wav", 600, 800, 80, 0.2},
                  {"bubbles3.wav", 450, 650, 90, 0.2},    {"bubbles4.wav", 550, 900, 70, 0.2},
                  {"bubbles5.wav", 650, 750, 90, 0.2},    {"smsplash.wav", 400, 200, 120, 0.8},
                  {"splash.wav", 300, 100, 300, 0.9},     {"explode.wav", 90, 30, 700, 0.95},
                  {"ricochet.wav", 2400, 1200, 150, 0.1}, {"rail.wav", 60, 60, 500, 0.5},
                  {"thunk.wav", 100, 50, 80, 0.6},        {"pull.wav", 200, 220, 400, 0.3},
                  {"fuse.wav", 3000, 3000, 300, 0.9},     {"cashopen.wav", 500, 900, 120, 0.1},
                  {"cashcls.wav", 900, 500, 120, 0.1},    {"pistol.wav", 1200, 200, 120, 0.8},
                  {"shotgun.wav", 800, 80, 260, 0.9},     {"click.wav", 2400, 2200, 20, 0.2},
                  {"reload.wav", 500, 700, 90, 0.4},      {"punch.wav", 160, 90, 80, 0.6},
                  {"throw.wav", 300, 900, 110, 0.5}};
    for (const Sound& s : sounds)
        ok &= mkdemo_Write(out / s.name, Tone(s.from, s.to, s.ms, s.noise, s.quietMs));

    ok &= mkdemo_WriteMedia(out);
    ok &= mkdemo_WriteScreens(out);

    for (const fs::directory_entry& e : fs::directory_iterator(data, ec))
    {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name == "README.md") continue;
        fs::copy_file(e.path(), out / name, fs::copy_options::overwrite_existing, ec);
        if (ec)
        {
            fprintf(stderr, "mkdemo: cannot copy %s: %s\n", name.c_str(), ec.message().c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
