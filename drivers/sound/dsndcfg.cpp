/*
 * Runs a modal sound settings screen on top of a table of driver callbacks. The run function fills
 * one shared state object, creates the dialog and pumps messages until the dialog is gone; the
 * dialog procedure loads the stored settings into two lists, writes them back on Ok, and releases
 * the sound on destruction. Between messages a tick moves the test sound's pan by the clock and
 * switches the speaker icons. The state must hold the driver and parent before the dialog exists,
 * because initialization reads both.
 */
#include "drivers/sound/dsndcfg.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host_clock.h"

namespace
{
constexpr int DSNDCFG_STORE = DRIVER_STORE_MACHINE;
constexpr const char* DSNDCFG_SECTION = "DirectSound";

// Labels and the frame share the id 0xFFFF because nothing here looks them up. The empty texts of
// the combo boxes, icons and test button are filled during initialization.
constexpr HostDlgItemTemplate dsndcfg_items[] = {
    {HostCtlKind::Frame, 0xFFFF, "Audio Configuration", 7, 4, 306, 198, HOST_CTL_GROUP},
    {HostCtlKind::Label, 0xFFFF, "&Movie audio quality", 16, 18, 130, 8, 0},
    {HostCtlKind::ComboBox, DSNDCFG_MOVIE_QUALITY, "", 16, 28, 130, 60, 0},
    {HostCtlKind::Label, 0xFFFF,
     "If the movies are not running smoothly on your system, you should select a lower sound "
     "quality.",
     156, 18, 150, 34, 0},
    {HostCtlKind::Label, 0xFFFF, "M&ixer channel count", 16, 62, 130, 8, 0},
    {HostCtlKind::ComboBox, DSNDCFG_CHANNELS, "", 16, 72, 130, 60, 0},
    {HostCtlKind::Label, 0xFFFF,
     "The number of mixer channels can impact the smoothness of game play.  To make the game "
     "play smoother, use fewer mixer channels.",
     156, 62, 150, 42, 0},
    {HostCtlKind::IconBox, DSNDCFG_ICON, "", 16, 112, 20, 20, 0},
    {HostCtlKind::IconBox, DSNDCFG_LEFT, "", 60, 112, 20, 20, 0},
    {HostCtlKind::Button, DSNDCFG_TEST, "", 92, 114, 80, 16, 0},
    {HostCtlKind::IconBox, DSNDCFG_RIGHT, "", 184, 112, 20, 20, 0},
    {HostCtlKind::Label, 0xFFFF,
     "This test plays a sound that moves from the left speaker to the right speaker.", 16, 140, 290,
     20, 0},
    {HostCtlKind::DefButton, HOST_IDOK, "Ok", 190, 214, 56, 16, 0},
    {HostCtlKind::Button, HOST_IDCANCEL, "Cancel", 254, 214, 56, 16, 0}};
constexpr HostDlgTemplate dsndcfg_template = {
    "CONFIG", "", 320, 238, dsndcfg_items, int(sizeof(dsndcfg_items) / sizeof(dsndcfg_items[0]))};

// The screen's state; one screen at a time.
struct DsndScreen
{
    // Doubles as the busy marker: while it is set, DsndConfig_Run refuses to open a second screen.
    const DsndConfigDriver* driver = nullptr;
    HostWindow* parent = nullptr;
    // Created during initialization and kept between plays, so the test can be repeated; it is
    // released only when the dialog is destroyed. Null leaves the test button disabled.
    void* test = nullptr;
    // True only after the driver's Start returned 0, so that Stop is called just for a start that
    // succeeded.
    bool started = false;
    int phase = 0; // 0 no test, 1 left half, 2 right half
    // Clock value at which the current half began; it is set again when the second half starts.
    uint32_t phaseStart = 0;
    int32_t flags = 0;
};
DsndScreen dsndcfg;

// Falls back when the driver has no ConfigGet, when the read returns nonzero, or when the text
// does not begin with a number. Trailing characters are ignored, so "12abc" gives 12. The value is
// clamped before it is narrowed to 32 bits: "250000" gives 100000.
int32_t dsndcfg_Setting(const char* key, int32_t fallback)
{
    char text[32] = "";
    if (!dsndcfg.driver->ConfigGet ||
        dsndcfg.driver->ConfigGet(DSNDCFG_STORE, DSNDCFG_SECTION, key, text, sizeof(text)) != 0)
        return fallback;
    text[sizeof(text) - 1] = 0;
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    return end == text ? fallback : int32_t(std::max(-100000L, std::min(100000L, v)));
}

void dsndcfg_Write(const char* key, int32_t value)
{
    char text[32];
    snprintf(text, sizeof(text), "%d", value);
    if (dsndcfg.driver->ConfigSet)
        dsndcfg.driver->ConfigSet(DSNDCFG_STORE, DSNDCFG_SECTION, key, text);
}

void dsndcfg_Text(uint32_t id, char* out, int size)
{
    // Leaves a valid empty string should the load write nothing.
    out[0] = 0;
    DrvUtil_LoadString(dsndcfg.driver->module, id, out, size);
}

// Expects three consecutive string ids in list order, since the selection index is what gets
// translated to and from the stored setting.
void dsndcfg_AddStrings(HostDlgWindow combo, uint32_t first)
{
    for (uint32_t id = first; id < first + 3; ++id)
    {
        char text[200];
        dsndcfg_Text(id, text, sizeof(text));
        Host_DlgListAdd(combo, text);
    }
}

// The screen's icons, drawn here: 10 a speaker, 15 and 16 the left and right speaker silent,
// 17 and 18 the same speakers sounding.
void dsndcfg_Icon(HostDlgWindow box, uint32_t icon)
{
    constexpr int N = 16;
    // CLEAR has its top byte set, which keeps it distinct from the three drawn colours, black
    // included.
    constexpr uint32_t CLEAR = 0xFF000000u, BODY = 0x202020, CONE = 0x606060, WAVE = 0x00A000;
    uint32_t pixels[N * N];
    for (uint32_t& p : pixels) p = CLEAR;
    const bool right = icon == 16 || icon == 18;
    const bool sounding = icon == 10 || icon == 17 || icon == 18;
    // All shapes are drawn for a speaker facing left; for the right one x is mirrored here, so
    // column 2 lands in column 13. Points outside the picture are dropped.
    auto put = [&](int x, int y, uint32_t c)
    {
        if (right) x = N - 1 - x; // the right speaker faces the other way
        if (x >= 0 && x < N && y >= 0 && y < N) pixels[y * N + x] = c;
    };
    for (int y = 6; y < 10; ++y)
        for (int x = 10; x < 13; ++x) put(x, y, BODY);
    // The cone widens away from the body: rows 5 to 10 at x = 9, rows 2 to 13 at x = 6.
    for (int x = 6; x < 10; ++x)
        for (int y = 6 - (10 - x); y < 10 + (10 - x); ++y) put(x, y, CONE);
    // Two arcs of radius 3 and 5 bulge away from the cone. At the middle row, dy = 0, they reach x
    // = 4 and x = 2. Since dy runs from -r to r - 1, the square root never gets a negative
    // argument.
    if (sounding)
        for (int r : {3, 5})
            for (int y = 8 - r; y <= 8 + r - 1; ++y)
            {
                const int dy = y - 8;
                put(6 - int(std::sqrt(double(r * r - dy * dy))) + 1, y, WAVE);
            }
    Host_DlgSetIconPicture(box, icon, N, N, pixels);
}

void dsndcfg_ShowIcons(HostDlgWindow dialog)
{
    dsndcfg_Icon(Host_DlgItem(dialog, DSNDCFG_LEFT), dsndcfg.phase == 1 ? 17 : 15);
    dsndcfg_Icon(Host_DlgItem(dialog, DSNDCFG_RIGHT), dsndcfg.phase == 2 ? 18 : 16);
}

void dsndcfg_SetButton(HostDlgWindow dialog, uint32_t string)
{
    char text[200];
    dsndcfg_Text(string, text, sizeof(text));
    Host_DlgSetItemText(dialog, DSNDCFG_TEST, text);
}

// Stops the sound but keeps it for another run. The phase is cleared first because the icons are
// chosen from it.
void dsndcfg_EndTest(HostDlgWindow dialog)
{
    dsndcfg.phase = 0;
    if (dsndcfg.test) dsndcfg.driver->TestStop(dsndcfg.test);
    dsndcfg_SetButton(dialog, 1047);
    dsndcfg_ShowIcons(dialog);
}

void dsndcfg_PressTest(HostDlgWindow dialog)
{
    // The same button stops a running test.
    if (dsndcfg.phase != 0)
    {
        dsndcfg_EndTest(dialog);
        return;
    }
    if (!dsndcfg.test) return;
    dsndcfg.driver->TestStop(dsndcfg.test);
    dsndcfg_SetButton(dialog, 1046);
    dsndcfg.phase = 1;
    dsndcfg.phaseStart = Host_GetTime();
    // Volume and pan are set before playback so the sound begins on the left. In DirectSound's
    // units volume 0 means no attenuation and pan -10000 is fully left.
    dsndcfg.driver->TestSetVolume(dsndcfg.test, 0);
    dsndcfg.driver->TestSetPan(dsndcfg.test, -10000);
    dsndcfg.driver->TestPlay(dsndcfg.test);
    dsndcfg_ShowIcons(dialog);
}

// The test's pan follows the clock while the message loop runs.
void dsndcfg_Tick(HostDlgWindow dialog)
{
    if (dsndcfg.phase == 0 || !dsndcfg.test) return;
    // Unsigned subtraction keeps the elapsed time right even when the 32-bit clock value wraps
    // around.
    const uint32_t elapsed = Host_GetTime() - dsndcfg.phaseStart;
    if (dsndcfg.phase == 1)
    {
        // Each millisecond moves the pan by 8, so 100 ms into the first half it is 800 - 10000 =
        // -9200. Capping the elapsed time keeps a late tick from overshooting the end of the half.
        dsndcfg.driver->TestSetPan(dsndcfg.test,
                                   int32_t(std::min(elapsed, DSNDCFG_PHASE_MS)) * 8 - 10000);
        if (elapsed >= DSNDCFG_PHASE_MS)
        {
            dsndcfg.phase = 2;
            dsndcfg.phaseStart = Host_GetTime();
            dsndcfg_ShowIcons(dialog);
        }
    }
    else
    {
        // The second half uses the same rate but starts from the centre: 100 ms gives 800.
        dsndcfg.driver->TestSetPan(dsndcfg.test, int32_t(std::min(elapsed, DSNDCFG_PHASE_MS)) * 8);
        if (elapsed >= DSNDCFG_PHASE_MS) dsndcfg_EndTest(dialog);
    }
}

void dsndcfg_Init(HostDlgWindow dialog)
{
    SndDrv_ScaleDialog(dialog, dsndcfg.parent);
    const int32_t movie = dsndcfg_Setting("Movie Sound Quality", 2);
    const HostDlgWindow quality = Host_DlgItem(dialog, DSNDCFG_MOVIE_QUALITY);
    dsndcfg_AddStrings(quality, 1049);
    // Index 0 to 2 stands for stored quality 1 to 3, the reverse of the + 1 in dsndcfg_Ok; values
    // outside that range show as the nearest end.
    Host_DlgListSetSel(quality, movie <= 1 ? 0 : movie == 2 ? 1 : 2);
    const int32_t buffers = dsndcfg_Setting("Mixing Buffers", 8);
    const HostDlgWindow channels = Host_DlgItem(dialog, DSNDCFG_CHANNELS);
    dsndcfg_AddStrings(channels, 1052);
    // In-between counts fall into the middle entry: a stored 12 is shown as entry 1, and pressing
    // Ok then saves 8.
    Host_DlgListSetSel(channels, buffers <= 4 ? 0 : buffers < 16 ? 1 : 2);
    dsndcfg.flags = dsndcfg_Setting("Flags", 0);
    Host_DlgCheck(dialog, DSNDCFG_CHECK_FLAGS, (dsndcfg.flags & 256) != 0);
    dsndcfg_Icon(Host_DlgItem(dialog, DSNDCFG_ICON), 10);
    dsndcfg_ShowIcons(dialog);
    dsndcfg_SetButton(dialog, 1047);
    // The test sound is created only once the driver has started. If either step fails, the
    // settings remain usable and just the test button is disabled.
    dsndcfg.started = dsndcfg.driver->Start(reinterpret_cast<DriverWindow>(dsndcfg.parent)) == 0;
    if (dsndcfg.started)
    {
        std::vector<int16_t> samples(DSNDCFG_TEST_SAMPLES);
        DsndConfig_MakeTestRecording(samples.data());
        dsndcfg.test =
            dsndcfg.driver->TestCreate(samples.data(), DSNDCFG_TEST_SAMPLES, DSNDCFG_TEST_RATE);
    }
    Host_DlgEnable(Host_DlgItem(dialog, DSNDCFG_TEST), dsndcfg.test != nullptr);
}

// A negative selection is treated as the first entry, so quality is saved as 1 and the mixing
// buffers as 4.
void dsndcfg_Ok(HostDlgWindow dialog)
{
    const int quality = Host_DlgListGetSel(Host_DlgItem(dialog, DSNDCFG_MOVIE_QUALITY));
    dsndcfg_Write("Movie Sound Quality", std::max(0, quality) + 1);
    static const int32_t counts[3] = {4, 8, 16};
    const int channels = Host_DlgListGetSel(Host_DlgItem(dialog, DSNDCFG_CHANNELS));
    dsndcfg_Write("Mixing Buffers", counts[std::max(0, std::min(2, channels))]);
    // Without its check box the screen keeps the flag as it was instead of clearing it.
    if (Host_DlgItem(dialog, DSNDCFG_CHECK_FLAGS))
        dsndcfg_Write("Flags", Host_DlgIsChecked(dialog, DSNDCFG_CHECK_FLAGS) ? 256 : 0);
}

intptr_t dsndcfg_Proc(HostDlgWindow dialog, uint32_t message, uintptr_t wParam, intptr_t)
{
    switch (message)
    {
        case HOST_DLG_INIT:
            dsndcfg_Init(dialog);
            return 1;
        case HOST_DLG_COMMAND:
            // The control's id is in the low 16 bits.
            switch (wParam & 0xFFFF)
            {
                case DSNDCFG_TEST:
                    dsndcfg_PressTest(dialog);
                    break;
                case HOST_IDOK:
                    dsndcfg_Ok(dialog);
                    Host_DlgDestroy(dialog);
                    break;
                case HOST_IDCANCEL:
                    Host_DlgDestroy(dialog);
                    break;
                default:
                    break;
            }
            return 1;
        case HOST_DLG_CLOSE:
            Host_DlgDestroy(dialog);
            return 1;
        // Cleanup sits here, not in the Ok, Cancel and close branches, which merely destroy the
        // dialog. The sound is stopped and released before the driver that made it is stopped, and
        // the fields are reset so a repeat does nothing.
        case HOST_DLG_DESTROY:
            dsndcfg.phase = 0;
            if (dsndcfg.test)
            {
                dsndcfg.driver->TestStop(dsndcfg.test);
                dsndcfg.driver->TestRelease(dsndcfg.test);
            }
            dsndcfg.test = nullptr;
            if (dsndcfg.started) dsndcfg.driver->Stop();
            dsndcfg.started = false;
            return 1;
        default:
            return 0;
    }
}
} // namespace

// Shifts a control without resizing it. The window rectangle is in screen coordinates, so its
// corner is converted to the parent's client coordinates before the offset is added.
void SndDrv_MoveChild(HostDlgWindow child, int32_t dx, int32_t dy)
{
    HostDlgRect r;
    Host_DlgGetWindowRect(child, &r);
    int32_t x = r.left, y = r.top;
    Host_DlgScreenToClient(Host_DlgParent(child), &x, &y);
    Host_DlgMove(child, x + dx, y + dy, r.right - r.left, r.bottom - r.top, false);
}

// Grows the dialog to the parent's client size and keeps its controls centred; they are moved, not
// scaled. If the client width goes from 640 to 800, each child shifts right by (800 - 640) / 2 =
// 80.
void SndDrv_ScaleDialog(HostDlgWindow dialog, HostWindow* parent)
{
    int width = 0, height = 0;
    Host_GetClientSize(parent, &width, &height);
    HostDlgRect before, after;
    Host_DlgGetClientRect(dialog, &before);
    Host_DlgMove(dialog, 0, 0, width, height, false);
    Host_DlgGetClientRect(dialog, &after);
    const int32_t dx = ((after.right - after.left) - (before.right - before.left)) / 2;
    const int32_t dy = ((after.bottom - after.top) - (before.bottom - before.top)) / 2;
    for (HostDlgWindow child = Host_DlgFirstChild(dialog); child;
         child = Host_DlgNextSibling(child))
        SndDrv_MoveChild(child, dx, dy);
    Host_DlgRedraw(dialog);
}

// The caller's buffer must have room for DSNDCFG_TEST_SAMPLES values.
void DsndConfig_MakeTestRecording(int16_t* out)
{
    // A chirp rising from 300 Hz to 1200 Hz with a soft start and end, easy to follow as it moves.
    double phase = 0.0;
    for (uint32_t i = 0; i < DSNDCFG_TEST_SAMPLES; ++i)
    {
        const double t = double(i) / DSNDCFG_TEST_SAMPLES;
        const double frequency = 300.0 + 900.0 * t;
        // The phase is accumulated step by step because the frequency changes with every sample;
        // this keeps the wave continuous.
        phase += 2.0 * 3.14159265358979323846 * frequency / DSNDCFG_TEST_RATE;
        // Ramps up over the first twentieth and down over the last: t = 0.025 gives 0.5, and from
        // t = 0.05 to 0.95 the level is 1. The peak of 12000 stays well inside the 16-bit range.
        const double envelope = std::min(1.0, std::min(t, 1.0 - t) * 20.0);
        out[i] = int16_t(std::lround(std::sin(phase) * envelope * 12000.0));
    }
}

// Blocks until the dialog is closed. It returns 0 in every case, also when the driver is null or a
// screen is already open, so the result does not tell whether settings were saved.
int DsndConfig_Run(DriverWindow parent, const DsndConfigDriver* driver)
{
    if (!driver || dsndcfg.driver) return 0;
    dsndcfg = DsndScreen{};
    dsndcfg.driver = driver;
    dsndcfg.parent = reinterpret_cast<HostWindow*>(parent);
    const HostDlgWindow dialog = Host_DlgCreate(&dsndcfg_template, dsndcfg.parent, dsndcfg_Proc, 0);
    while (Host_DlgExists(dialog))
    {
        HostMessage message;
        // While the test runs the loop keeps turning, so the pan moves smoothly.
        if (Host_DlgGetMessage(&message, dsndcfg.phase ? 10 : 100))
            Host_DlgIsDialogMessage(dialog, message);
        // Checked again because the message just handled may have destroyed the dialog.
        if (Host_DlgExists(dialog)) dsndcfg_Tick(dialog);
    }
    // Clears the driver pointer, which lets the screen be opened again.
    dsndcfg = DsndScreen{};
    return 0;
}
