// The settings dialogs run modally from the controls dialog, driven by a key script: the
// volume labels and their application, music switched off by its slider, Cancel undoing the
// view size and the brightness, and the game options' automap and invincibility rules.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "platform/src/platform_settings.h"
#include "util/src/drivers.h"
#include "util/src/shellstate.h"
#include "win/src/gameplay/misc.h"
#include "win/src/gameplay/player.h"

namespace
{
constexpr uint32_t ESC = 1, TAB = 15, ENTER = 28, SPACE = 57, HOME = 71, LEFT = 75, RIGHT = 77,
                   END = 79, SHIFT = 0x2A;

std::map<int, std::string> g_labels; // the texts of the top dialog's labels, as last seen
std::vector<int32_t> g_viewBoxes;    // every view box applied

std::string Setting(const char* section, const char* key)
{
    char text[64] = "";
    Platform_GetRegValue(reinterpret_cast<uintptr_t>(UserName), section, key, text, sizeof(text));
    return text;
}

class SettingsDialogTest : public DialogTest
{
  protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        // No input drivers: their buttons are greyed.
        ASSERT_EQ(Drivers_SysInitialize(ts, nullptr), 0);
        Platform_SetBaseValue("Drivers Directory", ::testing::TempDir().c_str());
        g_labels.clear();
        g_viewBoxes.clear();
        ViewBoxSize = 14;
        IFaceLinks* L = IFace_GetLinks();
        L->SetViewBox = [](int32_t box)
        {
            ViewBoxSize = box;
            g_viewBoxes.push_back(box);
        };
        Platform_SetRegValue(reinterpret_cast<uintptr_t>(UserName), "MUSIC", "Active", "Y");
        Misc_SetMusicMode(1);
        onService = []()
        {
            DialogItem* f = IFDialog_GetFocusItem();
            if (!f) return;
            for (DialogControl* c = f->dialog->controls; c->type; ++c)
                if (c->type == DIALOG_TEXT && c->item)
                    if (const char* text = reinterpret_cast<const char*>(
                            IFDialog_SendMessage(f->dialog, c->id, DialogMsg_GetValue, 0, 0)))
                        g_labels[c->id] = text;
        };
    }
    void TearDown() override
    {
        DialogTest::TearDown();
        Drivers_SysTerminate();
    }
    int Run(std::vector<uint32_t> keys)
    {
        script = std::move(keys);
        scriptAt = 0;
        return IFace_RunControlsDialog();
    }
};

// From the controls dialog's view-size slider: Tab to brightness, Tab to "volumes", Enter.
const std::vector<uint32_t> kToVolumes = {TAB, TAB, ENTER};

TEST_F(SettingsDialogTest, VolumeLabelsShowTheLevelAndTheVolumesApplyAsTheyMove)
{
    int32_t volumes[IFACE_VOLUMES] = {100, 58, 58, 127, 28};
    IFace_SetVolumes(volumes);
    std::vector<uint32_t> keys = kToVolumes;
    keys.push_back(END); // master to 127
    keys.push_back(TAB); // cut-scenes
    keys.push_back(HOME);
    keys.push_back(TAB); // effects: 58 + 6 = 64
    for (int i = 0; i < 6; ++i) keys.push_back(RIGHT);
    for (uint32_t k : {TAB, TAB, TAB, TAB, ENTER, ESC}) keys.push_back(k); // accept, leave
    EXPECT_EQ(Run(keys), -1);
    EXPECT_EQ(g_labels[1], "Master 100");
    EXPECT_EQ(g_labels[18], "Scenes Off");
    EXPECT_EQ(g_labels[20], "Effects 50");
    const int32_t* v = IFace_GetVolumes();
    EXPECT_EQ(v[0], 127);
    EXPECT_EQ(v[3], 0);
    EXPECT_EQ(v[1], 64);
    EXPECT_EQ(MasterVolume, 127);
    EXPECT_EQ(Setting("SOUND", "Unscaled Cutscene Volume"), "0");
    EXPECT_EQ(Setting("SOUND", "Unscaled FX Volume"), "64");
}

TEST_F(SettingsDialogTest, MusicAtZeroSwitchesMusicOffAndKeepsTheStoredLevel)
{
    int32_t volumes[IFACE_VOLUMES] = {127, 58, 58, 127, 40};
    IFace_SetVolumes(volumes);
    Platform_SetRegValue(reinterpret_cast<uintptr_t>(UserName), "SOUND", "Unscaled Music Volume",
                         "40");
    std::vector<uint32_t> keys = kToVolumes;
    for (uint32_t k : {TAB, TAB, TAB, TAB, HOME, TAB, TAB, ENTER, ESC}) keys.push_back(k);
    EXPECT_EQ(Run(keys), -1);
    EXPECT_EQ(g_labels[24], "Music Off");
    EXPECT_EQ(Misc_GetMusicMode(), 0);
    EXPECT_EQ(Setting("SOUND", "Unscaled Music Volume"), "40");
    EXPECT_EQ(IFace_GetVolumes()[4], 40); // raising it again starts from here
}

TEST_F(SettingsDialogTest, CancelPutsBackTheViewSizeAndTheBrightness)
{
    Display_SetGamma(1);
    // View size one smaller, brightness two up, then Esc on the brightness slider.
    EXPECT_EQ(Run({LEFT, TAB, RIGHT, RIGHT, ESC}), -1);
    ASSERT_GE(g_viewBoxes.size(), 2u);
    EXPECT_EQ(g_viewBoxes.front(), 14); // the slider's first value applies the same box
    EXPECT_NE(std::find(g_viewBoxes.begin(), g_viewBoxes.end(), 13), g_viewBoxes.end());
    EXPECT_EQ(g_viewBoxes.back(), 14); // applied again on Cancel
    EXPECT_EQ(ViewBoxSize, 14);
    EXPECT_EQ(Display_SetGamma(-1000), 1);
    EXPECT_EQ(g_labels[15], "Bright 3"); // as it was shown before Cancel
}

TEST_F(SettingsDialogTest, DoneKeepsTheViewSizeAndStoresIt)
{
    // View size one smaller; Shift-Tab from the slider wraps to "done".
    EXPECT_EQ(Run({LEFT, SHIFT, TAB, ENTER}), -1);
    EXPECT_EQ(ViewBoxSize, 13);
    char text[16] = "";
    Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, "View Box", text, sizeof(text));
    EXPECT_STREQ(text, "13");
}

// Automap preference 5 opens with 33 checked and 35 clear and is stored again unchanged; in a
// network game invincibility is stored but not given.
TEST_F(SettingsDialogTest, GameOptionsAutomapAndInvincibility)
{
    Player_SetMapPreference(5);
    IFace_SetInvincibility(0);
    GameType = 4;
    PlayerOptionFlags = 0;
    // To "game options"; on it: Tab to invincibility, Space, Shift-Tab twice to "accept".
    EXPECT_EQ(Run({TAB, TAB, TAB, ENTER, TAB, SPACE, SHIFT, TAB, SHIFT, TAB, ENTER, ESC}), -1);
    EXPECT_EQ(Player_GetMapPreference(), 5);
    EXPECT_EQ(IFace_GetInvincibility(), 1);
    EXPECT_EQ(PlayerOptionFlags & 0x4u, 0u);
    GameType = 1;
    EXPECT_EQ(Run({TAB, TAB, TAB, ENTER, SHIFT, TAB, ENTER, ESC}), -1);
    EXPECT_EQ(PlayerOptionFlags & 0x4u, 0x4u); // a local game: accepted as it stands
    GameType = 0;
}

// Labels are sized for their longest message and a number: a long message is cut, never
// written past the label.
class LongLabelTest : public SettingsDialogTest
{
  protected:
    void SetUp() override
    {
        firstLines = {"5108 0: \"" + std::string(250, 'x') + "\""};
        SettingsDialogTest::SetUp();
        firstLines.clear();
    }
};

TEST_F(LongLabelTest, ALongLabelMessageIsCutNotOverrun)
{
    EXPECT_EQ(Run({TAB, RIGHT, ESC}), -1);
    ASSERT_TRUE(g_labels.count(15));
    EXPECT_GT(g_labels[15].size(), 100u);
    EXPECT_LT(g_labels[15].size(), 300u);
}
} // namespace
