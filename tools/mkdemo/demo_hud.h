// The colours of the demo's status panel and hearts (in the level palette), shared with the tests
// that read them back from screenshots. Header-only, as the border's.
#pragma once
#include <cstdint>

namespace demohud
{
// The panel's plate (steel ramp, shade 4: a shade the border never uses) and its top edge.
constexpr uint8_t kPlate = 224 + 4;
constexpr uint8_t kEdge = 192 + 10;
// The plate of the panel drawn on the 3D card ("thermom.nwx"; blue ramp, shade 4).
constexpr uint8_t kPlate3D = 64 + 4;
// A full heart's fill (red ramp, shade 13) and an empty heart's (grey ramp, shade 2).
constexpr uint8_t kHeartFull = 128 + 13;
constexpr uint8_t kHeartEmpty = 16 + 2;
// The weapon's bullet icons (a loaded round's gold body, a spent one's grey) and the reserve's
// digits (the leading digit grey, the digits after it gold).
constexpr uint8_t kBulletLoaded = 192 + 13;
constexpr uint8_t kBulletSpent = 16 + 4;
constexpr uint8_t kDigitLead = 16 + 14;
constexpr uint8_t kDigitNext = 192 + 14;
// The pick screen's character names (the fixed white, which neither the picture nor the clips
// use), between the two rows of tiles.
constexpr uint8_t kPickName = 15;
constexpr int kPickNameY = 234;
} // namespace demohud
