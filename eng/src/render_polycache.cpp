// The polygon cache: outline, hole bridges, collinear removal and the rotating cut into convex
// pieces. Work goes through fixed buffers of the outline limit; only entries are allocated.
#include "eng/src/render_polycache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/src/sector.h"
#include "db/src/wall.h"
#include "eng/src/math/emath.h"
#include "eng/src/eview.h"

namespace
{
struct Corner
{
    float x, z;
    Angle angle; // of the edge leaving the corner
};

Corner planes_outline[PLANES_MAX_OUTLINE];
int32_t planes_count = 0;
Corner planes_hole[PLANES_MAX_OUTLINE];
// Twice the outline: the queue rotates through it and is moved back when it reaches the end.
Corner planes_queue[2 * PLANES_MAX_OUTLINE];
uint16_t planes_pieces[4 * PLANES_MAX_OUTLINE + 8];

inline SystemServices* planes_Services()
{
    return View_GetServices();
}

void planes_Log(const char* text, int32_t index)
{
    SystemServices* s = planes_Services();
    if (s && s->LogError) s->LogError(text, index);
}

inline Angle planes_EdgeAngle(const Corner& a, const Corner& b)
{
    return Angle(Math_ArcTan2(b.x - a.x, b.z - a.z) & 0x3FFF);
}

inline float planes_Cross(float ax, float az, float bx, float bz)
{
    return ax * bz - az * bx;
}

// Deletes corners whose edge turns by less than 3 angle units from the previous one, until
// none is deleted; the first corner is compared with the last.
int32_t planes_RemoveCollinear(Corner* c, int32_t n)
{
    bool removed = true;
    while (removed && n >= 3)
    {
        removed = false;
        for (int32_t k = 0; k < n && n >= 3; ++k)
        {
            const int32_t prev = (k + n - 1) % n;
            if (std::abs(int32_t(c[k].angle) - int32_t(c[prev].angle)) < 3)
            {
                memmove(c + k, c + k + 1, size_t(n - k - 1) * sizeof(Corner));
                --n;
                removed = true;
                --k;
            }
        }
    }
    return n;
}

// Whether the segment p-q crosses a wall of the sector (walls touching either point aside).
bool planes_Blocked(const Sector* s, float px, float pz, float qx, float qz)
{
    for (int32_t w = 0; w < s->numWalls; ++w)
    {
        const Wall& wall = s->paWalls[w];
        if (!wall.pV1 || !wall.pV2) continue;
        const float ax = wall.pV1->x, az = wall.pV1->z, bx = wall.pV2->x, bz = wall.pV2->z;
        auto at = [](float x, float z, float u, float v) { return x == u && z == v; };
        if (at(ax, az, px, pz) || at(bx, bz, px, pz) || at(ax, az, qx, qz) || at(bx, bz, qx, qz))
            continue;
        const float dx = bx - ax, dz = bz - az;
        const float len = std::sqrt(dx * dx + dz * dz);
        if (len <= 0.0f) continue;
        const float sp = planes_Cross(dx, dz, px - ax, pz - az) / len;
        const float sq = planes_Cross(dx, dz, qx - ax, qz - az) / len;
        if ((sp > 0.01f && sq > 0.01f) || (sp < -0.01f && sq < -0.01f)) continue;
        // Where the line through p and q meets the wall, as a fraction of the wall.
        const float ex = qx - px, ez = qz - pz;
        const float den = planes_Cross(dx, dz, ex, ez);
        if (den == 0.0f) continue;
        const float t = planes_Cross(px - ax, pz - az, ex, ez) / den;
        if (t < -0.01f || t > 1.01f) continue;
        return true;
    }
    return false;
}

// Copies the run of walls from `first` (count walls) as corners into out.
int32_t planes_Contour(const Sector* s, int32_t first, int32_t count, Corner* out)
{
    for (int32_t k = 0; k < count; ++k)
    {
        const Wall& w = s->paWalls[first + k];
        out[k] = Corner{w.pV1->x, w.pV1->z, Angle(w.angle & 0x3FFF)};
    }
    return count;
}

// Builds the working outline; false when a contour or a merge does not fit.
bool planes_BuildOutline(const Sector* s, int32_t index)
{
    planes_count = 0;
    const int32_t n = s->numWalls;
    for (int32_t w = 0; w < n; ++w)
        if (!s->paWalls[w].pV1 || !s->paWalls[w].pV2) return false;
    if (s->flags2 & (SECTOR_CONCAVE | SECTOR_CONVEX))
    {
        if (n >= PLANES_MAX_OUTLINE)
        {
            planes_Log("Planes_TriangulateSector: sector %d has more corners than the cache "
                       "takes (numVerts<1000)\n",
                       index);
            return false;
        }
        planes_count = planes_Contour(s, 0, n, planes_outline);
        return true;
    }
    // Contours: runs of walls each starting where the previous one ends.
    struct Run
    {
        int32_t first, count;
        float minX, maxX, minZ, maxZ;
        bool adjoined;
    };
    static Run runs[PLANES_MAX_OUTLINE];
    int32_t runCount = 0;
    for (int32_t w = 0; w < n;)
    {
        int32_t e = w + 1;
        while (e < n && s->paWalls[e].pV1 == s->paWalls[e - 1].pV2) ++e;
        if (e - w >= PLANES_MAX_OUTLINE)
        {
            planes_Log("Planes_TriangulateSector: sector %d has more corners than the cache "
                       "takes (numVerts<1000)\n",
                       index);
            return false;
        }
        Run r{w, e - w, 1e30f, -1e30f, 1e30f, -1e30f, false};
        for (int32_t k = w; k < e; ++k)
        {
            const SectorVertex* v = s->paWalls[k].pV1;
            r.minX = std::min(r.minX, v->x);
            r.maxX = std::max(r.maxX, v->x);
            r.minZ = std::min(r.minZ, v->z);
            r.maxZ = std::max(r.maxZ, v->z);
            r.adjoined |= s->paWalls[k].pAdjoin != nullptr;
        }
        if (runCount < PLANES_MAX_OUTLINE) runs[runCount++] = r;
        w = e;
    }
    if (runCount == 0) return false;
    int32_t outer = 0;
    for (int32_t k = 1; k < runCount; ++k)
    {
        const Run& a = runs[k];
        const Run& o = runs[outer];
        if (a.minX <= o.minX && a.maxX >= o.maxX && a.minZ <= o.minZ && a.maxZ >= o.maxZ) outer = k;
    }
    planes_count = planes_Contour(s, runs[outer].first, runs[outer].count, planes_outline);
    for (int32_t k = 0; k < runCount; ++k)
    {
        if (k == outer || !runs[k].adjoined) continue;
        const int32_t h = planes_Contour(s, runs[k].first, runs[k].count, planes_hole);
        if (planes_count + h + 2 >= PLANES_MAX_OUTLINE)
        {
            planes_Log("Planes_TriangulateSector: sector %d has more corners than the cache "
                       "takes (numClosedVerts+numAdded<1000)\n",
                       index);
            return false;
        }
        int32_t bi = -1, bj = -1;
        float best = 0.0f;
        for (int32_t i = 0; i < planes_count; ++i)
            for (int32_t j = 0; j < h; ++j)
            {
                const Corner& p = planes_outline[i];
                const Corner& q = planes_hole[j];
                const float d = (p.x - q.x) * (p.x - q.x) + (p.z - q.z) * (p.z - q.z);
                if (bi >= 0 && d > best) continue;
                if (planes_Blocked(s, p.x, p.z, q.x, q.z)) continue;
                bi = i;
                bj = j;
                best = d;
            }
        if (bi < 0) continue; // a hole nothing sees is left out
        static Corner merged[PLANES_MAX_OUTLINE];
        int32_t m = 0;
        for (int32_t i = 0; i <= bi; ++i) merged[m++] = planes_outline[i];
        for (int32_t j = bj; j < h; ++j) merged[m++] = planes_hole[j];
        for (int32_t j = 0; j < bj; ++j) merged[m++] = planes_hole[j];
        merged[m++] = planes_hole[bj];
        merged[m++] = planes_outline[bi];
        for (int32_t i = bi + 1; i < planes_count; ++i) merged[m++] = planes_outline[i];
        // The edges around the bridge get their angles from their ends.
        for (int32_t k : {bi, bi + h, bi + h + 1, bi + h + 2})
            merged[k % m].angle = planes_EdgeAngle(merged[k % m], merged[(k + 1) % m]);
        memcpy(planes_outline, merged, size_t(m) * sizeof(Corner));
        planes_count = m;
    }
    return true;
}

// Whether a later corner lies strictly inside the candidate q[0..k] (interior on the right of
// each edge, as the walls run).
bool planes_HoldsCorner(const Corner* q, int32_t k, int32_t n)
{
    for (int32_t o = k + 1; o < n; ++o)
    {
        const Corner& p = q[o];
        bool inside = true;
        for (int32_t e = 0; e <= k && inside; ++e)
        {
            const Corner& a = q[e];
            const Corner& b = q[e == k ? 0 : e + 1];
            inside = planes_Cross(b.x - a.x, b.z - a.z, p.x - a.x, p.z - a.z) <= -0.01f;
        }
        if (inside) return true;
    }
    return false;
}

inline uint16_t planes_Turn(Angle from, Angle to)
{
    return uint16_t((int32_t(to) - int32_t(from)) & 0x3FFF);
}

// The index of a corner in the sector's vertex list; -1 when none matches exactly.
int32_t planes_VertexIndex(const Sector* s, const Corner& c)
{
    for (int32_t v = 0; v < s->numVertices; ++v)
        if (s->paVertices[v].x == c.x && s->paVertices[v].z == c.z) return v;
    return -1;
}

// Cuts the working outline into pieces; the entry's length, or 0.
int32_t planes_Cut(const Sector* s)
{
    int32_t head = 0, n = planes_RemoveCollinear(planes_outline, planes_count);
    memcpy(planes_queue, planes_outline, size_t(n) * sizeof(Corner));
    int32_t out = 0;
    constexpr uint16_t limit = 0x2003;
    for (int32_t rotations = 0; n >= 3 && rotations < 1000; ++rotations)
    {
        Corner* q = planes_queue + head;
        int32_t best = 0;
        for (int32_t k = 2; k < n; ++k)
        {
            const Angle newest = planes_EdgeAngle(q[k - 1], q[k]);
            // The turn into the newest edge is bounded at its own corner too, not only from
            // the head's edge: a reflex corner ends the piece, which stays convex.
            const Angle previous = k == 2 ? q[0].angle : planes_EdgeAngle(q[k - 2], q[k - 1]);
            if (planes_Turn(q[0].angle, newest) >= limit || planes_Turn(previous, newest) >= limit)
                break;
            const Angle closing = planes_EdgeAngle(q[k], q[0]);
            if (planes_Turn(newest, closing) >= limit || planes_Turn(closing, q[0].angle) >= limit)
                continue;
            if (planes_HoldsCorner(q, k, n)) continue;
            best = k;
        }
        if (best >= 2)
        {
            if (out + best + 3 > int32_t(sizeof planes_pieces / sizeof planes_pieces[0]) - 1) break;
            const int32_t start = out;
            bool found = true;
            for (int32_t k = 0; k <= best && found; ++k)
            {
                const int32_t v = planes_VertexIndex(s, q[k]);
                found = v >= 0;
                planes_pieces[out++] = uint16_t(v);
            }
            if (found)
                planes_pieces[out++] = PLANES_PIECE_END;
            else
                out = start; // a corner the sector does not have: the piece is left out
            memmove(q + 1, q + best, size_t(n - best) * sizeof(Corner));
            n -= best - 1;
            q[0].angle = planes_EdgeAngle(q[0], q[1 % n]);
            n = planes_RemoveCollinear(q, n);
        }
        if (n < 3) break;
        // The head moves to the tail.
        if (head + n >= 2 * PLANES_MAX_OUTLINE)
        {
            memmove(planes_queue, q, size_t(n) * sizeof(Corner));
            head = 0;
            q = planes_queue;
        }
        q[n] = q[0];
        ++head;
    }
    planes_pieces[out++] = PLANES_PIECE_END;
    return out;
}
} // namespace

void Planes_TriangulateSector(int32_t levelSectors, Sector* sector, int32_t index)
{
    SystemServices* sv = planes_Services();
    if (!sv || !sector) return;
    if (levelSectors > 0 && !Planes_MakeCache(sv, levelSectors)) return;
    if (index < 0 || index >= Planes_GetCacheSize()) return;
    Planes_SetCacheEntry(index, nullptr);
    if (!planes_BuildOutline(sector, index)) return;
    const int32_t length = planes_Cut(sector);
    // The entry comes from the services the cache frees its entries with.
    SystemServices* cache = Planes_GetCacheServices();
    auto* entry = static_cast<uint16_t*>(cache->Alloc(uint32_t(length * sizeof(uint16_t))));
    if (!entry) return;
    memcpy(entry, planes_pieces, size_t(length) * sizeof(uint16_t));
    Planes_SetCacheEntry(index, entry);
}
