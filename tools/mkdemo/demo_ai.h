// What the demo level's enemies think with: cover (HIDE) and walking (NAV) nodes in the hall and
// around the crates, and the hall's second enemy, of another kind than the first. Included by
// demo_level.h after its object record.
#pragma once
#include <vector>

namespace demolevel
{
inline std::vector<Object> DemoAiObjects()
{
    return {
        // Cover beside the hall's crate of dynamite (at 34, 80) and behind the start room's crate
        // (at 34, 6).
        {"nhide", 15, 3, 29, 0, 80},
        {"nhide", 16, 3, 34, 0, 75},
        {"nhide", 17, 1, 34, 0, 2},
        // A walk through the hall, from the door to the lift and round to the crate.
        {"nnav", 18, 3, 20, 0, 48},
        {"nnav", 19, 3, 10, 0, 58},
        {"nnav", 20, 3, 30, 0, 60},
        {"nnav", 21, 3, 20, 0, 80},
        // The second enemy stands in the hall's north-west corner, off the way to the lift.
        {"bgy2", 22, 3, 6, 0, 80, 135, 0, 0xF0000000u},
    };
}
} // namespace demolevel
