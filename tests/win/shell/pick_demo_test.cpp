// The character pick screen as the shell's scenario loop drives it on the demo's data: one frame
// a pass over the display, the highlighted character's name drawn between the rows of tiles and
// its clip playing in its tile, and the choice made the player's character and stored in the
// user's settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "shell_demo_fixture.h"
#include "tools/mkdemo/demo_hud.h"
#include "util/src/display.h"

namespace fs = std::filesystem;

namespace
{
class PickDemoTest : public shelldemo::ShellDemoTest
{
  protected:
    PickDemoTest() { folder = "pick-demo"; }
    // The pixels of a colour in a rectangle of the frame last drawn (the back buffer, or the
    // front one after a page flip).
    static int Count(uint8_t colour, int x0, int y0, int x1, int y1)
    {
        int most = 0;
        for (int which : {DisplayBuffer_Back, DisplayBuffer_Front})
        {
            DisplayBufferDesc d{};
            if (Display_LockBuffer(which, &d) != 0) continue;
            int n = 0;
            const auto* p = static_cast<const uint8_t*>(d.pixels);
            for (int y = y0; y < y1 && y < d.height; ++y)
                for (int x = x0; x < x1 && x < d.width; ++x)
                    n += p[size_t(y) * size_t(d.width) + size_t(x)] == colour;
            Display_UnlockBuffer(which, &d);
            most = std::max(most, n);
        }
        return most;
    }
};

constexpr uint32_t ENTER = 0x1C, RIGHT = 0x4D;

TEST_F(PickDemoTest, TheHighlightedNameAndClipShowAndTheChoiceBecomesThePlayersCharacter)
{
    // The clips are loose files beside the archive; their folder is opened as the program's
    // own folder is.
    const fs::path files = fs::path(DUSTREL_BIN_DIR) / ".." / "demo" / "files";
    const fs::path clips = dir / "clips";
    fs::create_directories(clips);
    for (const char* clip : {"PKELOYSM.NUT", "PKULWISM.NUT", "PKSIXLSM.NUT", "PKOBEDSM.NUT",
                             "PKTADVSM.NUT", "PKORLASM.NUT"})
        fs::copy_file(files / clip, clips / clip);
    ASSERT_NE(res_FileOpen((clips.string() + "/").c_str()), nullptr);
    CharacterId = 1;
    Main_SetScenario(9);
    Pass();
    ASSERT_EQ(ScenarioState, 10);
    // Nothing highlighted yet: no name.
    Pass();
    const int band = demohud::kPickNameY;
    EXPECT_EQ(Count(demohud::kPickName, 0, band - 4, 640, band + 14), 0);
    // Right twice: the second tile (character 2), its name in the band between the rows.
    Key(RIGHT);
    Key(RIGHT);
    for (int i = 0; i < 10; ++i) Pass();
    EXPECT_EQ(ScenarioState, 10);
    EXPECT_GT(Count(demohud::kPickName, 240, band - 4, 400, band + 14), 20);
    // Its clip plays in its tile: the bar of the tile's own ramp (blue, shade 14) turning there.
    EXPECT_GT(Count(uint8_t(16 + 3 * 16 + 14), 240, 34, 397, 192), 100);
    Key(ENTER);
    Pass();
    EXPECT_NE(ScenarioState, 10);
    EXPECT_EQ(CharacterId, 2);
    char stored[8] = "";
    Platform_GetRegValue(reinterpret_cast<uintptr_t>(UserName), "Multiplayer", "Character", stored,
                         sizeof(stored));
    EXPECT_STREQ(stored, "2");
}
} // namespace
