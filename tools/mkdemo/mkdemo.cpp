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
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/mkdemo/demo_border.h"
#include "tools/mkdemo/demo_font.h"
#include "tools/mkdemo/demo_formats.h"
#include "tools/mkdemo/demo_level.h"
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
    c.Fill(9 - std::max(spread, 0), 56, 12, 83, dark);   // left leg
    c.Fill(15, 56, 18 + std::max(-spread, 0), 83, dark); // right leg
    c.Fill(7, 26, 20, 57, body);                         // body
    c.Disc(14, 16, 8, Shade(SKIN, 10));                  // head
    if (facing > 0.3)                                    // eyes on the visible side
    {
        const int ex = 14 + int(std::lround(side * 4));
        c.Fill(ex - 3, 14, ex - 2, 15, Shade(GREY, 0));
        c.Fill(ex + 2, 14, ex + 3, 15, Shade(GREY, 0));
    }
    // The gun arm points where the enemy looks.
    const int hand = 14 + int(std::lround(side * 12));
    c.Fill(std::min(14, hand), 34, std::max(14, hand), 37, Shade(STEEL, 6));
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
        c.Fill(0, 4, 5, 13, loaded ? Shade(GOLD, 13) : Shade(GREY, 4));
        c.Fill(1, 0, 4, 3, loaded ? Shade(STEEL, 12) : Shade(GREY, 3));
        b.cells.push_back(c.Cell());
        b.frames.push_back({0, 0, {{3 + loaded, 0, 0, 0}}});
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

// The enemy: 8 directions; chors 0 watch, 1 walk, 2 attack, 3 pain, 4 death.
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
    ok &= mkdemo_Write(out / "CURSOR.NWX", Cursor());
    // The fonts under every name the screens and the message lines use.
    ok &= mkdemo_Write(out / "sf3.fnx", demofont::Nfnt(2, 8));
    ok &= mkdemo_Write(out / "fl3x.fnx", demofont::Nfnt(4, 8));
    ok &= mkdemo_Write(out / "mf3x.fnx", demofont::Nfnt(3, 8));
    ok &= mkdemo_Write(out / "f24.fnx", demofont::Nfnt(2, 8));
    ok &= mkdemo_Write(out / "INFO.FNX", demofont::Nfnt(2));
    ok &= mkdemo_Write(out / "INFOSM.FNX", demofont::Nfnt(1));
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
    // The nine weapons in hand, and the pistol, the shotgun and shells on the floor.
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
    ok &= mkdemo_Write(out / "ikey.nwx", Pickup(Shade(GOLD, 12), Shade(GOLD, 4)));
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
                  {"fuse.wav", 3000, 3000, 300, 0.9},     {"pistol.wav", 1200, 200, 120, 0.8},
                  {"shotgun.wav", 800, 80, 260, 0.9},     {"click.wav", 2400, 2200, 20, 0.2},
                  {"reload.wav", 500, 700, 90, 0.4},      {"punch.wav", 160, 90, 80, 0.6},
                  {"throw.wav", 300, 900, 110, 0.5}};
    for (const Sound& s : sounds)
        ok &= mkdemo_Write(out / s.name, Tone(s.from, s.to, s.ms, s.noise, s.quietMs));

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
