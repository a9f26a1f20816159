// The dead-reckoning reports peers send (PostNewLinearDeadReckInfo): read whole, and what is
// read must be inside the world; a report read again after writing it gives the same report.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "win/src/multiplayer/deadreck.h"

void FuzzTarget_Seeds(FuzzSeeds& seeds)
{
    DeadReckReport r{};
    r.header.destination = DEADRECK_DEST_ALL;
    r.header.source = r.header.origin = 0x200807;
    r.header.type = NETMSG_POST_NEW_LINEAR_DEAD_RECK_INFO;
    r.sectorIndex = 1;
    r.chor = 3;
    r.position[0] = 10.0f;
    r.velocity[2] = 4.0f;
    r.angles[1] = 4096;
    r.flags = 0x4004;
    r.logicClass = 0x10;
    // The buffer is exactly one report long, so the cut seed below, one byte shorter, is the
    // longest input that must count as incomplete.
    FuzzBytes m(DEADRECK_INFO_BYTES);
    DeadReck_WriteReport(r, m.data());
    seeds.Add("report", m);
    FuzzBytes cut(m.begin(), m.end() - 1);
    seeds.Add("report-cut", cut);
    FuzzBytes nan = m;
    Fuzz_PutU32(nan, 0);
    // The four bytes are 0x7FC00000 stored low byte first, a quiet NaN, put over the value at
    // offset 24.
    memcpy(nan.data() + 24, "\x00\x00\xC0\x7F", 4);
    seeds.Add("nan-height", nan);
    FuzzBytes other = m;
    other[12] = 0x19; // type 1049
    seeds.Add("other-type", other);
    seeds.Add("empty", FuzzBytes{});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DeadReckReport r{};
    if (DeadReck_ReadReport(data, static_cast<uint32_t>(size), &r) != 0) return 0;
    // The comparisons are negated on purpose: a NaN compares false with everything, so `!(x <=
    // bound)` aborts on it, where `x > bound` would let it through.
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(r.position[i]) <= DEADRECK_WORLD_BOUND) ||
            !(std::fabs(r.velocity[i]) <= DEADRECK_MAX_SPEED))
            abort();
    uint8_t again[DEADRECK_INFO_BYTES];
    DeadReck_WriteReport(r, again);
    DeadReckReport back{};
    // Only the first DEADRECK_INFO_BYTES of the input are compared, so trailing bytes are allowed.
    // The compare relies on DeadReck_ReadReport having refused anything shorter.
    if (DeadReck_ReadReport(again, sizeof(again), &back) != 0 ||
        memcmp(again, data, sizeof(again)) != 0)
        abort();
    return 0;
}
