// The software backend of the 3D card service: the exact rasterizer whose rules host_card.h
// states.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/host_card_backend.h"

namespace
{
// Every texture format is widened to channels of 0 to 255, held in 32 bits so that the products in
// the filter, the shade and the blend fit without casts.
struct Argb
{
    uint32_t a, r, g, b;
};

// The top bits are repeated into the empty low ones, so 0 stays 0 and 31 becomes 248 | 7 = 255; a
// plain shift would leave full white at 248. To565 shifts the added bits out again, so a pixel
// that is read and stored unchanged keeps its value.
inline uint32_t Expand5(uint32_t v)
{
    return (v << 3) | (v >> 2);
}
inline uint32_t Expand6(uint32_t v)
{
    return (v << 2) | (v >> 4);
}
// Three bits are repeated to fill eight: 5 gives 160 | 20 | 2 = 182, and 7 gives 255.
inline uint32_t Expand3(uint32_t v)
{
    return (v << 5) | (v << 2) | (v >> 1);
}
inline uint32_t Expand4(uint32_t v)
{
    return v * 17;
}

inline Argb From565(uint16_t p)
{
    return Argb{255, Expand5(p >> 11), Expand6((p >> 5) & 63), Expand5(p & 31)};
}
// Each channel must already be within 0 to 255, since a larger one would spill into the field
// above it. The low bits are cut off, not rounded.
inline uint16_t To565(uint32_t r, uint32_t g, uint32_t b)
{
    return uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// A texture as the triangle reads it.
struct TexView
{
    const uint8_t* base = nullptr;
    int width = 1, height = 1;
    HostCardFormat format = HostCardFormat::Rgb565;
    const uint32_t* palette = nullptr;
    bool clamp = false;
};

// Coordinates may lie outside the texture, as the bilinear filter asks for x + 1 and y + 1 and may
// start at -1; they are clamped or wrapped here before anything is read.
Argb Texel(const TexView& t, int x, int y)
{
    if (t.clamp)
    {
        x = std::clamp(x, 0, t.width - 1);
        y = std::clamp(y, 0, t.height - 1);
    }
    else
    {
        // The mask wraps negative values too (-1 & 255 is 255), but only for power-of-two sizes,
        // which Triangle::Texture ensures by shifting 256 down.
        x &= t.width - 1;
        y &= t.height - 1;
    }
    const size_t i = size_t(y) * size_t(t.width) + size_t(x);
    switch (t.format)
    {
        case HostCardFormat::Rgb332:
        {
            const uint32_t v = t.base[i];
            return Argb{255, Expand3(v >> 5), Expand3((v >> 2) & 7), (v & 3) * 0x55};
        }
        case HostCardFormat::Alpha8:
            // White colour with the stored alpha: Mul255 by 255 changes nothing, so the vertex
            // colour comes through as it is.
            return Argb{t.base[i], 255, 255, 255};
        case HostCardFormat::P8:
        {
            const uint32_t c = t.palette[t.base[i]];
            return Argb{c >> 24, (c >> 16) & 255, (c >> 8) & 255, c & 255};
        }
        default:
            break;
    }
    uint16_t v;
    // The remaining formats take two bytes a texel; the copy works at any byte address, where a
    // uint16_t pointer would need alignment.
    memcpy(&v, t.base + i * 2, 2);
    switch (t.format)
    {
        case HostCardFormat::Rgb565:
            return From565(v);
        case HostCardFormat::Argb1555:
            return Argb{(v & 0x8000) ? 255u : 0u, Expand5((v >> 10) & 31), Expand5((v >> 5) & 31),
                        Expand5(v & 31)};
        case HostCardFormat::Argb4444:
            return Argb{Expand4(v >> 12), Expand4((v >> 8) & 15), Expand4((v >> 4) & 15),
                        Expand4(v & 15)};
        case HostCardFormat::Argb8332:
        {
            const uint32_t c = v & 255;
            return Argb{uint32_t(v >> 8), Expand3(c >> 5), Expand3((c >> 2) & 7), (c & 3) * 0x55};
        }
        default:
            return Argb{255, 255, 255, 255};
    }
}

Argb Sample(const TexView& t, double u, double v, bool bilinear)
{
    // Floor rather than a plain cast, which would round -0.25 up to texel 0 instead of down to -1
    // and make texel 0 twice as wide.
    if (!bilinear) return Texel(t, int(std::floor(u)), int(std::floor(v)));
    // Texel centres lie at halves. After the shift u = 3.5 falls wholly on texel 3, while u = 4.0
    // becomes 3.5 and mixes texels 3 and 4 with a weight of 128 each.
    u -= 0.5;
    v -= 0.5;
    const double fu0 = std::floor(u), fv0 = std::floor(v);
    const int x = int(fu0), y = int(fv0);
    const uint32_t fu = uint32_t((u - fu0) * 256.0), fv = uint32_t((v - fv0) * 256.0);
    const Argb c00 = Texel(t, x, y), c10 = Texel(t, x + 1, y), c01 = Texel(t, x, y + 1),
               c11 = Texel(t, x + 1, y + 1);
    auto mix = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        const uint32_t top = a * (256 - fu) + b * fu, bottom = c * (256 - fu) + d * fu;
        // The four weights sum to 65536, so the shift by 16 normalises and 32768 rounds to
        // nearest; four equal texels return their own value.
        return (top * (256 - fv) + bottom * fv + 32768) >> 16;
    };
    return Argb{mix(c00.a, c10.a, c01.a, c11.a), mix(c00.r, c10.r, c01.r, c11.r),
                mix(c00.g, c10.g, c01.g, c11.g), mix(c00.b, c10.b, c01.b, c11.b)};
}

// Product of two 0 to 255 fractions, rounded to nearest: 255 leaves the other factor unchanged,
// and 128 by 128 gives 64.
inline uint32_t Mul255(uint32_t a, uint32_t b)
{
    return (a * b + 127) / 255;
}

// A plane is exact only at the vertices up to rounding, and vertex colours may exceed the range,
// so the value is clamped before the conversion drops its fraction.
inline uint32_t Channel(double v)
{
    return v <= 0.0 ? 0u : v >= 255.0 ? 255u : uint32_t(v);
}

// A quantity interpolated linearly over the screen.
struct Plane
{
    // The value at (x, y) is atOrigin + dx * x + dy * y, with the origin at the screen's corner
    // and not at a vertex.
    double atOrigin, dx, dy;
};

// One triangle's draw, its steps in order (Draw runs them): the vertices and edges, the pixel
// bounds, the attribute planes, the texture, then each row's span and each pixel in it; what
// the set-up works out is kept here for the spans.
struct Triangle
{
    // The state is held by reference, so it must outlive the triangle.
    explicit Triangle(const HostCardState& state) : s(state) {}

    // Each plane's value at a row's start, so a pixel costs one product per quantity.
    struct RowStart
    {
        // Taken at x = 0, not at x0, so Pixel multiplies by the absolute pixel centre.
        double z, w, s, t, r, g, b, a;
    };

    const HostCardState& s;
    // Positions in 1/16 pixel, in one winding.
    int64_t ox[3] = {}, oy[3] = {};
    // In the same order as ox and oy, so attributes stay with their positions after a winding
    // swap.
    const HostCardVertex* ov[3] = {};
    // Edge i runs from vertex i to vertex i+1; inside is where every edge value is >= 0
    // (> 0 for edges that are neither top nor left).
    int64_t ea[3] = {}, eb[3] = {}, bias[3] = {};
    // Both ends are inclusive, unlike the clip box, whose right and bottom are exclusive.
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Twice the area in square pixels; Place has made it positive and nonzero.
    double det = 0.0;
    Plane pr{}, pg{}, pb{}, pa{}, pz{}, pw{}, ps{}, pt{};
    TexView tex;
    bool bilinear = false;
    bool textured = false;
    double texScale = 1.0;

    bool Place(const HostCardVertex* const v[3]);
    bool Bound(int cx0, int cy0, int cx1, int cy1);
    void Planes();
    bool Texture(const std::vector<uint8_t>& texels);
    uint32_t Span(int y, uint16_t* row, uint16_t* zrow) const;
    bool Pixel(const RowStart& at, int x, uint16_t* row, uint16_t* zrow) const;
};

// The vertices in 1/16 pixel, in one winding, and the edges; false when a position is out of
// range or the triangle has no area.
bool Triangle::Place(const HostCardVertex* const v[3])
{
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i)
    {
        // The limit keeps the conversion in range and positions within 2^20 sixteenths, so the
        // area and edge products fit easily in 64 bits.
        if (!std::isfinite(v[i]->x) || !std::isfinite(v[i]->y) || std::fabs(v[i]->x) > 65536.0f ||
            std::fabs(v[i]->y) > 65536.0f)
            return false;
        // Snapping makes the edge tests exact integer arithmetic: 10.03 becomes 160, which is
        // 10.0. Triangles that share a vertex snap it alike.
        X[i] = std::llround(double(v[i]->x) * 16.0);
        Y[i] = std::llround(double(v[i]->y) * 16.0);
    }
    const int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    // Tested after snapping, so slivers that collapse are dropped too; Planes would otherwise
    // divide by zero.
    if (area == 0) return false;
    int o[3] = {0, 1, 2};
    // Swapping two vertices flips the sign of the area, so both windings are drawn and the inside
    // is always on the positive side.
    if (area < 0) std::swap(o[1], o[2]);
    for (int i = 0; i < 3; ++i)
    {
        ox[i] = X[o[i]];
        oy[i] = Y[o[i]];
        ov[i] = v[o[i]];
    }
    for (int i = 0; i < 3; ++i)
    {
        const int j = (i + 1) % 3;
        ea[i] = oy[i] - oy[j]; // d/dx
        eb[i] = ox[j] - ox[i]; // d/dy
        // With y growing downwards and a positive area, a level edge running right has the inside
        // below it, and an edge running up has the inside to its right.
        const bool top = oy[i] == oy[j] && ox[j] > ox[i];
        const bool left = oy[j] < oy[i];
        // Edge values are integers, so -1 turns >= 0 into > 0. A pixel centre lying exactly on an
        // edge shared by two adjoining triangles is then drawn by one of them, not by both or
        // neither.
        bias[i] = (top || left) ? 0 : -1;
    }
    return true;
}

// The pixels the triangle may cover inside the clip box; false when there are none.
bool Triangle::Bound(int cx0, int cy0, int cx1, int cy1)
{
    const int64_t minX = std::min({ox[0], ox[1], ox[2]}), maxX = std::max({ox[0], ox[1], ox[2]});
    const int64_t minY = std::min({oy[0], oy[1], oy[2]}), maxY = std::max({oy[0], oy[1], oy[2]});
    // Pixel x has its centre at 16x + 8. The range may take in an extra pixel at either end: minX
    // = 20 gives pixel 0, whose centre at 8 is outside. The edge tests in Span drop it.
    x0 = int(std::max<int64_t>(cx0, (minX - 8) >> 4));
    x1 = int(std::min<int64_t>(cx1 - 1, (maxX + 8) >> 4));
    y0 = int(std::max<int64_t>(cy0, (minY - 8) >> 4));
    y1 = int(std::min<int64_t>(cy1 - 1, (maxY + 8) >> 4));
    return x0 <= x1 && y0 <= y1;
}

// Attribute planes over pixel coordinates.
void Triangle::Planes()
{
    // The snapped positions are used, so the attributes belong to the same triangle that the edges
    // cover.
    const double fx0 = double(ox[0]) / 16.0, fy0 = double(oy[0]) / 16.0;
    const double dx1 = double(ox[1] - ox[0]) / 16.0, dy1 = double(oy[1] - oy[0]) / 16.0;
    const double dx2 = double(ox[2] - ox[0]) / 16.0, dy2 = double(oy[2] - oy[0]) / 16.0;
    det = dx1 * dy2 - dx2 * dy1;
    auto plane = [&](float a0, float a1, float a2)
    {
        const double d1 = double(a1) - double(a0), d2 = double(a2) - double(a0);
        // The gradient that fits both differences, by Cramer's rule. For vertices (0,0), (8,0),
        // (0,8) with values 0, 16, 0, det is 64, px is 16 * 8 / 64 = 2 and py is 0.
        const double px = (d1 * dy2 - d2 * dy1) / det, py = (d2 * dx1 - d1 * dx2) / det;
        return Plane{double(a0) - px * fx0 - py * fy0, px, py};
    };
    pr = plane(ov[0]->r, ov[1]->r, ov[2]->r);
    pg = plane(ov[0]->g, ov[1]->g, ov[2]->g);
    pb = plane(ov[0]->b, ov[1]->b, ov[2]->b);
    pa = plane(ov[0]->a, ov[1]->a, ov[2]->a);
    pz = plane(ov[0]->ooz, ov[1]->ooz, ov[2]->ooz);
    pw = plane(ov[0]->oow, ov[1]->oow, ov[2]->oow);
    // sow and tow are interpolated as given; Pixel divides them by the interpolated oow, which
    // makes the mapping perspective-correct.
    ps = plane(ov[0]->sow, ov[1]->sow, ov[2]->sow);
    pt = plane(ov[0]->tow, ov[1]->tow, ov[2]->tow);
}

// The texture the triangle reads, if any, and its filter; false when it lies past the memory.
bool Triangle::Texture(const std::vector<uint8_t>& texels)
{
    // textured stays false, and Pixel then uses white as the texel.
    if (!s.textureValid) return true;
    const HostCardTexture& t = s.texture;
    // The longer side: 256 at lod 0, halved at each step, down to 1 at lod 8.
    const int large = 256 >> std::clamp(t.lod, 0, 8);
    // Aspect 3 is square; lower values shorten the height and higher ones the width. At lod 0,
    // aspect 1 gives 256 by 64 and aspect 5 gives 64 by 256. Small levels stop at one texel.
    tex.width = t.aspect <= 3 ? large : std::max(1, large >> (t.aspect - 3));
    tex.height = t.aspect >= 3 ? large : std::max(1, large >> (3 - t.aspect));
    tex.format = t.format;
    tex.palette = s.palette;
    tex.clamp = s.clamp;
    const size_t bytes =
        size_t(tex.width) * size_t(tex.height) * size_t(Host_CardTexelBytes(t.format));
    // A texture past the memory draws nothing.
    if (size_t(t.address) + bytes > texels.size()) return false;
    tex.base = texels.data() + t.address;
    textured = true;
    // More texels than pixels: minified.
    const double scale = double(large) / 256.0;
    double tu[3], tv[3];
    for (int i = 0; i < 3; ++i)
    {
        const double w = ov[i]->oow != 0.0f ? double(ov[i]->oow) : 1.0;
        tu[i] = double(ov[i]->sow) / w * scale;
        tv[i] = double(ov[i]->tow) / w * scale;
    }
    const double texArea =
        std::fabs((tu[1] - tu[0]) * (tv[2] - tv[0]) - (tv[1] - tv[0]) * (tu[2] - tu[0]));
    // Both sides are twice an area, in texels and in pixels, so they compare directly. The filter
    // is chosen once for the whole triangle, and equal areas count as magnified.
    bilinear = texArea > std::fabs(det) ? s.bilinearMinify : s.bilinearMagnify;
    texScale = scale;
    return true;
}

// Row y's pixels inside the edges (zrow is null without a depth buffer); the number written.
uint32_t Triangle::Span(int y, uint16_t* row, uint16_t* zrow) const
{
    const int64_t py = int64_t(y) * 16 + 8;
    const int64_t px0 = int64_t(x0) * 16 + 8;
    int64_t e[3];
    // Evaluated in full at the centre of the row's first pixel, with the bias included; after that
    // each pixel is one addition per edge.
    for (int i = 0; i < 3; ++i) e[i] = ea[i] * (px0 - ox[i]) + eb[i] * (py - oy[i]) + bias[i];
    const double cy = double(y) + 0.5;
    const RowStart at{pz.atOrigin + pz.dy * cy, pw.atOrigin + pw.dy * cy, ps.atOrigin + ps.dy * cy,
                      pt.atOrigin + pt.dy * cy, pr.atOrigin + pr.dy * cy, pg.atOrigin + pg.dy * cy,
                      pb.atOrigin + pb.dy * cy, pa.atOrigin + pa.dy * cy};
    uint32_t written = 0;
    // The edge values advance in the loop header, so that skipped pixels step them too.
    for (int x = x0; x <= x1; ++x, e[0] += ea[0] * 16, e[1] += ea[1] * 16, e[2] += ea[2] * 16)
    {
        // The OR has its sign bit set when at least one edge value is negative, which makes three
        // tests one.
        if ((e[0] | e[1] | e[2]) < 0) continue;
        if (Pixel(at, x, row, zrow)) ++written;
    }
    return written;
}

// One pixel inside the triangle: the depth test, the texel, the colour key, the shade, the
// alpha test and the writes; false when a test drops it.
bool Triangle::Pixel(const RowStart& at, int x, uint16_t* row, uint16_t* zrow) const
{
    const double cx = double(x) + 0.5;
    uint16_t z = 0;
    const bool depth = s.depthBuffer && zrow;
    if (depth)
    {
        const double dz = at.z + pz.dx * cx;
        z = uint16_t(dz <= 0.0 ? 0 : dz >= 65535.0 ? 65535 : int(dz));
        // Strictly less, so an equal depth fails. Without depthLess every pixel passes, yet may
        // still store its depth below.
        if (s.depthLess && !(z < zrow[x])) return false;
    }
    Argb t{255, 255, 255, 255};
    if (textured)
    {
        const double w = at.w + pw.dx * cx;
        // A zero w yields coordinate 0 instead of a division by zero.
        const double iw = w != 0.0 ? 1.0 / w : 0.0;
        t = Sample(tex, (at.s + ps.dx * cx) * iw * texScale, (at.t + pt.dx * cx) * iw * texScale,
                   bilinear);
    }
    // The key is compared with the filtered texel before shading, ignoring alpha, so a bilinear
    // mix of key and other texels may no longer match. An untextured pixel counts as white here.
    if (s.chroma && ((t.r << 16) | (t.g << 8) | t.b) == (s.chromaKey & 0xFFFFFF)) return false;
    const uint32_t r = Mul255(t.r, Channel(at.r + pr.dx * cx));
    const uint32_t g = Mul255(t.g, Channel(at.g + pg.dx * cx));
    const uint32_t b = Mul255(t.b, Channel(at.b + pb.dx * cx));
    const uint32_t a = s.alphaSource == HostCardAlphaSource::Texture
                           ? t.a
                           : Mul255(t.a, Channel(at.a + pa.dx * cx));
    // This comes before the writes, so a dropped pixel leaves the depth buffer alone as well.
    if (s.alphaTest && a == 0) return false;
    // With the colour masked off the pixel can still write depth, and it still counts as written.
    if (s.colorMask)
    {
        if (s.blend)
        {
            const Argb d = From565(row[x]);
            // Source over destination, rounded: 255 over 0 at alpha 128 gives 128, stored as 16 in
            // five bits.
            row[x] =
                To565((r * a + d.r * (255 - a) + 127) / 255, (g * a + d.g * (255 - a) + 127) / 255,
                      (b * a + d.b * (255 - a) + 127) / 255);
        }
        else
            row[x] = To565(r, g, b);
    }
    if (depth && s.depthMask) zrow[x] = z;
    return true;
}

// Owns the colour and depth buffers, which exist between Open and Close; outside that the
// accessors return null and Draw returns 0. Rows lie HOST_CARD_PITCH pixels apart, not width_.
class SoftwareBackend final : public HostCardBackend
{
  public:
    bool Open(int width, int height, int buffers) override
    {
        width_ = width;
        height_ = height;
        buffers_ = std::max(1, std::min(buffers, 2));
        for (auto& b : color_) b.assign(size_t(HOST_CARD_PITCH) * size_t(height), 0);
        // The largest depth, so that a first pixel nearer than that passes the less-than test.
        depth_.assign(size_t(HOST_CARD_PITCH) * size_t(height), 0xFFFF);
        front_ = 0;
        return true;
    }
    void Close() override
    {
        for (auto& b : color_) b.clear();
        depth_.clear();
    }
    uint16_t* ColorBuffer(HostCardBuffer buffer) override
    {
        auto& b = color_[Index(buffer)];
        return b.empty() ? nullptr : b.data();
    }
    uint16_t* DepthBuffer() override { return depth_.empty() ? nullptr : depth_.data(); }

    void Clear(const HostCardState& s, uint32_t color, uint16_t depth) override
    {
        int x0, y0, x1, y1;
        // Clearing obeys the clip box and both write masks, as drawing does.
        ClipBox(s, &x0, &y0, &x1, &y1);
        uint16_t* target = ColorBuffer(s.renderBuffer);
        const uint16_t c = To565((color >> 16) & 255, (color >> 8) & 255, color & 255);
        for (int y = y0; y < y1; ++y)
        {
            if (s.colorMask && target)
                std::fill_n(target + size_t(y) * HOST_CARD_PITCH + size_t(x0), x1 - x0, c);
            if (s.depthMask && !depth_.empty())
                std::fill_n(depth_.data() + size_t(y) * HOST_CARD_PITCH + size_t(x0), x1 - x0,
                            depth);
        }
    }

    void Swap() override
    {
        // Only the index changes and nothing is copied, so the new back buffer holds the previous
        // front picture. With one buffer there is nothing to exchange.
        if (buffers_ == 2) front_ ^= 1;
    }

    void ReadFront(std::vector<uint16_t>* picture) override
    {
        const std::vector<uint16_t>& f = color_[front_];
        picture->resize(size_t(width_) * size_t(height_));
        if (f.empty()) return;
        // Rows are copied one by one to leave out the padding between width_ and the pitch.
        for (int y = 0; y < height_; ++y)
            memcpy(picture->data() + size_t(y) * size_t(width_),
                   f.data() + size_t(y) * HOST_CARD_PITCH, size_t(width_) * 2);
    }

    uint32_t Draw(const HostCardState& s, const std::vector<uint8_t>& texels,
                  const HostCardVertex* v[3]) override
    {
        uint16_t* target = ColorBuffer(s.renderBuffer);
        if (!target) return 0;
        Triangle t{s};
        if (!t.Place(v)) return 0;
        int cx0, cy0, cx1, cy1;
        ClipBox(s, &cx0, &cy0, &cx1, &cy1);
        if (!t.Bound(cx0, cy0, cx1, cy1)) return 0;
        // Must come before Texture, which compares the texel area with det.
        t.Planes();
        if (!t.Texture(texels)) return 0;
        uint32_t written = 0;
        for (int y = t.y0; y <= t.y1; ++y)
            written +=
                t.Span(y, target + size_t(y) * HOST_CARD_PITCH,
                       depth_.empty() ? nullptr : depth_.data() + size_t(y) * HOST_CARD_PITCH);
        return written;
    }

  private:
    // With a single buffer each name means buffer 0; with two, whatever is not Front means the
    // back one.
    int Index(HostCardBuffer buffer) const
    {
        if (buffers_ < 2) return 0;
        return buffer == HostCardBuffer::Front ? front_ : front_ ^ 1;
    }
    // The right and bottom are clamped from the left and top, so an inverted box (left 100, right
    // 50) becomes empty at 100 and Clear's fill counts never go negative.
    void ClipBox(const HostCardState& s, int* x0, int* y0, int* x1, int* y1) const
    {
        *x0 = std::clamp(s.clipLeft, 0, width_);
        *y0 = std::clamp(s.clipTop, 0, height_);
        *x1 = std::clamp(s.clipRight, *x0, width_);
        *y1 = std::clamp(s.clipBottom, *y0, height_);
    }

    int width_ = 0, height_ = 0, buffers_ = 2, front_ = 0;
    std::vector<uint16_t> color_[2];
    std::vector<uint16_t> depth_;
};
} // namespace

// The caller owns the backend and must call Open before there are buffers to draw into.
std::unique_ptr<HostCardBackend> HostCard_MakeSoftware()
{
    return std::make_unique<SoftwareBackend>();
}
