// The character pick screen, frame by frame with scripted keys and mouse: the keyboard's wrap
// around the six tiles, the mouse's hover and click, Enter and Esc (over the demo's picture,
// without a display or clips, which the screen does without).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_fixture.h"
#include "test_services.h"
#include "util/src/graph.h"
#include "util/src/kbd.h"
#include "util/src/text.h"
#include "win/src/frontend/iface.h"

namespace
{
int mouseX = 5, mouseY = 5;
uint32_t mouseButtons = 0;

class PickTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ts.EnableHandleHeap(2048);
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Memory), TEST_MODULE(List)}));
        ASSERT_NO_FATAL_FAILURE(demotest::OpenArchive(ts));
        ASSERT_TRUE(StartModules(ts, {TEST_MODULE(Kbd), TEST_MODULE(Graph), TEST_MODULE(Text)}));
        demotest::StartTextures(ts); // the picture's loaders
        ASSERT_EQ(IFace_SysInitialize(ts, nullptr), 0);
        mouseX = mouseY = 5;
        mouseButtons = 0;
        IFace_GetLinks()->GetMouse = [](int* x, int* y, uint32_t* buttons)
        {
            *x = mouseX;
            *y = mouseY;
            *buttons = mouseButtons;
            mouseButtons = 0; // a click is released at once
        };
    }
    // Runs one frame after each step (a key pressed, or the mouse moved); the frames' results.
    struct Step
    {
        uint32_t key;
        int x = -1, y = -1;
        uint32_t buttons = 0;
    };
    int Run(const std::vector<Step>& steps, int* highlightedAtEnd = nullptr)
    {
        void* pick = IFace_BeginCharacterPick();
        int running = 1;
        for (const Step& s : steps)
        {
            if (s.key)
            {
                Kbd_ProcessScanCode(s.key, 0);
                Kbd_ProcessScanCode(s.key | 0x80, 0);
            }
            if (s.x >= 0) mouseX = s.x, mouseY = s.y;
            mouseButtons = s.buttons;
            running = IFace_RunCharacterPick(pick);
            if (!running) break;
        }
        if (highlightedAtEnd) *highlightedAtEnd = running;
        return IFace_EndCharacterPick(pick);
    }
    TestServices ts;
};

constexpr uint32_t ENTER = 0x1C, ESC = 1, UP = 0x48, DOWN = 0x50, LEFT = 0x4B, RIGHT = 0x4D;

TEST_F(PickTest, TheKeysWrapAroundTheSixTiles)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        int chosen;
    };
    const std::vector<Case> cases = {
        {"Right from nothing", {{RIGHT}, {ENTER}}, 0},
        {"Left from nothing", {{LEFT}, {ENTER}}, 4},
        {"Up from nothing", {{UP}, {ENTER}}, 2},
        {"Down from nothing", {{DOWN}, {ENTER}}, 2},
        {"Left on tile 0 wraps to 5", {{RIGHT}, {LEFT}, {ENTER}}, 5},
        {"Right on tile 5 wraps to 0", {{LEFT}, {RIGHT}, {RIGHT}, {ENTER}}, 0},
        {"Up on tile 4 gives tile 1", {{LEFT}, {UP}, {ENTER}}, 1},
        {"Esc chooses nothing", {{RIGHT}, {ESC}}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.steps), c.chosen) << c.name;
}

TEST_F(PickTest, EnterWithNothingHighlightedDoesNothing)
{
    int running = 0;
    EXPECT_EQ(Run({{ENTER}, {ENTER}}, &running), -1);
    EXPECT_EQ(running, 1); // still picking
}

TEST_F(PickTest, TheMouseHighlightsTheTileUnderItAndAClickChoosesIt)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        int chosen;
    };
    const std::vector<Case> cases = {
        {"hover then Enter", {{0, 300, 100}, {ENTER}}, 1},
        {"the last column's edge", {{0, 640 - 1, 479}, {ENTER}}, 5},
        {"a click on a tile", {{0, 100, 300, 1}}, 3},
        // A mouse that does not move leaves the keyboard's choice alone.
        {"still mouse, keys move", {{0, 300, 100}, {RIGHT}, {0, 300, 100}, {ENTER}}, 2},
        {"a click with nothing highlighted", {{0, -1, -1, 1}}, -1},
    };
    for (const Case& c : cases)
    {
        mouseX = mouseY = 5;
        EXPECT_EQ(Run(c.steps), c.chosen) << c.name;
    }
}
} // namespace
