/*
 * Checks the DrvUtil helpers: string lookup, the default services, and the routines that scale,
 * move and label dialog controls. Lookups try the module first, then a translation library whose
 * search result is kept for the process until DrvUtil_ResetTranslation, so their order matters.
 * The dialog routines reach windows through an installed host: kHost, which works on the global
 * fake, or null for the host's own toolkit. That choice outlives a test, so each dialog test sets
 * it first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "drivers/common/drvutil.h"
#include "host/host_dialog.h"
#include "host/host_window.h"

namespace
{
const std::string kModule = DRVUTIL_FIXTURE_DIR "/zavmod.dll";

TEST(DrvUtilTest, OwnStringsWinThenTheTranslationLibrary)
{
    char buffer[64];
    // The result tells where the text came from: 1 for the module itself, 2 for the translation
    // library, 0 when neither has the number.
    EXPECT_EQ(DrvUtil_LoadString(kModule.c_str(), 1001, buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, "own 1001");
    EXPECT_EQ(DrvUtil_LoadString(kModule.c_str(), 1002, buffer, sizeof(buffer)), 2);
    EXPECT_STREQ(buffer, "translated 1002");
    EXPECT_EQ(DrvUtil_LoadString(nullptr, 1792, buffer, sizeof(buffer)), 2);
    EXPECT_EQ(DrvUtil_LoadString(kModule.c_str(), 1003, buffer, sizeof(buffer)), 0);
    char small[4];
    // Four bytes hold three characters and the terminator, so "own 1000" is cut to "own", and a
    // cut text still counts as found.
    EXPECT_EQ(DrvUtil_LoadString(kModule.c_str(), 1000, small, sizeof(small)), 1);
    EXPECT_STREQ(small, "own");
    char* copy = DrvUtil_LoadStringDup(kModule.c_str(), 1001);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "own 1001");
    free(copy);
    EXPECT_EQ(DrvUtil_LoadStringDup(kModule.c_str(), 4242), nullptr);
}

// Needs a start with no search made yet: a library remembered from an earlier lookup would answer
// the first call with 2.
TEST(DrvUtilTest, TranslationLibraryIsLookedForOncePerProcess)
{
    char buffer[64];
    // A module with no translation library beside it (and none in the working folder).
    EXPECT_EQ(DrvUtil_LoadString("/nonexistent/zavmod.dll", 1002, buffer, sizeof(buffer)), 0);
    // The module found later still gets no translations: the first answer stands.
    EXPECT_EQ(DrvUtil_LoadString(kModule.c_str(), 1002, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(DrvUtil_LoadString(kModule.c_str(), 1001, buffer, sizeof(buffer)), 1);
    DrvUtil_ResetTranslation();
    EXPECT_EQ(DrvUtil_LoadString(kModule.c_str(), 1002, buffer, sizeof(buffer)), 2);
}

TEST(DrvUtilTest, DefaultServicesAnswerOneAndTouchNothing)
{
    const DriverServices s = DrvUtil_DefaultServices();
    EXPECT_EQ(s.mainWindow, 0u);
    EXPECT_EQ(s.flags, 0u);
    EXPECT_EQ(s.instance, 0u);
    EXPECT_EQ(s.DialogOpen, nullptr);
    // The prefilled text shows that an unanswered ConfigGet leaves the buffer alone, so a default
    // put there beforehand survives.
    char buffer[8] = "keep";
    EXPECT_EQ(s.ConfigGet(1, "GDI", "VideoMode", buffer, sizeof(buffer)), 1);
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(s.LogError("x %d", 1), 1);
    EXPECT_EQ(s.LogWarning("x"), 1);
    EXPECT_EQ(s.LogStatus("x"), 1);
    EXPECT_EQ(s.ConfigSet(1, "GDI", "VideoMode", "1x1"), 1);
    EXPECT_EQ(s.HostPause(), 1);
    EXPECT_EQ(s.HostResume(), 1);
}

// A dialog of rectangles: window 1 is the dialog, 2 and 3 its children. Screen and client
// coordinates coincide.
struct FakeDialog
{
    std::map<DrvUtilWindow, DrvUtilRect> rects;
    std::map<uint32_t, std::string> texts;
    int32_t fontHeight = 0, fontWidth = 0;
    std::string face;
    // The dialog's own size lives here and not in rects: moving window 1 changes client, moving a
    // child changes its entry in rects.
    DrvUtilRect client{0, 0, 200, 100};
};
FakeDialog fake;

// Entries are positional and must keep the order of the struct's members. The first two drive the
// walk over the children: 2, then 3, then 0 to end it.
const DrvUtilDialogHost kHost = {
    [](DrvUtilWindow) -> DrvUtilWindow { return 2; },
    [](DrvUtilWindow w) -> DrvUtilWindow { return w == 2 ? 3 : 0; },
    [](DrvUtilWindow) -> DrvUtilWindow { return 1; },
    [](DrvUtilWindow w, DrvUtilRect* r) { *r = fake.rects[w]; },
    [](DrvUtilWindow, DrvUtilRect* r) { *r = fake.client; },
    [](DrvUtilWindow, int32_t*, int32_t*) {},
    [](DrvUtilWindow w, int32_t x, int32_t y, int32_t width, int32_t height, int)
    {
        // The dialog's frame takes 10 across and 30 down, so a 410 x 230 window has a 400 x 200
        // client area.
        if (w == 1)
            fake.client = DrvUtilRect{0, 0, width - 10, height - 30};
        else
            fake.rects[w] = DrvUtilRect{x, y, x + width, y + height};
    },
    [](DrvUtilWindow, DrvUtilFontMetrics* m)
    { *m = DrvUtilFontMetrics{16, 7, 400, 0, 0, 0, 0, 0}; },
    [](int32_t height, int32_t width, const DrvUtilFontMetrics*, const char* face) -> uintptr_t
    {
        fake.fontHeight = height;
        fake.fontWidth = width;
        fake.face = face;
        return 99;
    },
    [](DrvUtilWindow, uintptr_t) {},
    [](DrvUtilWindow, uint32_t control, const char* text)
    {
        fake.texts[control] = text;
        return 1;
    }};

TEST(DrvUtilTest, DialogScalesProportionallyAndCentres)
{
    DrvUtil_SetDialogHost(&kHost);
    fake.rects[2] = DrvUtilRect{10, 10, 50, 30};
    fake.rects[3] = DrvUtilRect{100, 50, 200, 100};
    // Twice the size, same aspect: no offsets, everything doubled.
    EXPECT_EQ(DrvUtil_ScaleDialog(1, 0, 0, 410, 230), 99u);
    // The metrics callback reports height 16 and width 7, and the client grew from 200 x 100 to
    // 400 x 200, so both double.
    EXPECT_EQ(fake.fontHeight, 32);
    EXPECT_EQ(fake.fontWidth, 14);
    EXPECT_EQ(fake.face, "ARIAL");
    EXPECT_EQ(fake.rects[2].left, 20);
    EXPECT_EQ(fake.rects[2].bottom, 60);
    EXPECT_EQ(fake.rects[3].right, 400);
    // Relatively wider: full height, centred across.
    fake.rects[2] = DrvUtilRect{0, 0, 400, 200};
    fake.client = DrvUtilRect{0, 0, 400, 200};
    DrvUtil_ScaleDialog(1, 0, 0, 610, 230); // client 600 x 200: target 400 wide at x 100
    // The height stays 200, so the scale is 1; the spare 600 - 400 = 200 is split in two, which
    // moves the edges 0 and 400 to 100 and 500.
    EXPECT_EQ(fake.rects[2].left, 100);
    EXPECT_EQ(fake.rects[2].right, 500);
    EXPECT_EQ(fake.rects[2].top, 0);
    EXPECT_EQ(fake.fontHeight, 16);

    EXPECT_EQ(DrvUtil_MoveChildren(1, 5, -5), 1);
    EXPECT_EQ(fake.rects[2].left, 105);
    EXPECT_EQ(fake.rects[2].top, -5);
    EXPECT_EQ(fake.rects[2].right, 505);
}

TEST(DrvUtilTest, DialogTextsFromTheTable)
{
    DrvUtil_SetDialogHost(&kHost);
    // Control 0 ends the table even with a string number beside it, so nothing is set and the
    // result is 0.
    const DrvUtilDialogText empty[] = {{0, 1000}};
    EXPECT_EQ(DrvUtil_SetDialogTexts(1, kModule.c_str(), empty), 0);
    EXPECT_TRUE(fake.texts.empty());
    // String 5555 is in neither library: control 8 is skipped, and the entries after it are still
    // handled.
    const DrvUtilDialogText table[] = {{7, 1000}, {8, 5555}, {9, 1002}, {0, 0}};
    EXPECT_EQ(DrvUtil_SetDialogTexts(1, kModule.c_str(), table), 1);
    EXPECT_EQ(fake.texts[7], "own 1000");
    EXPECT_EQ(fake.texts.count(8), 0u);
    EXPECT_EQ(fake.texts[9], "translated 1002");
    DrvUtil_SetDialogHost(nullptr);
    EXPECT_EQ(DrvUtil_ScaleDialog(1, 0, 0, 10, 10), 0u);
}
} // namespace

// The same routines on the host's dialog toolkit, the windows a driver's own screen has.
TEST(DrvUtilTest, DialogRoutinesWorkOnTheToolkitsWindows)
{
    DrvUtil_SetDialogHost(nullptr);
    HostWindow* parent = Host_CreateWindow("parent", 640, 480, false);
    const HostDlgItemTemplate items[] = {{HostCtlKind::Label, 7, "old", 0, 0, 40, 8, 0},
                                         {HostCtlKind::Button, 8, "b", 80, 40, 80, 20, 0}};
    // 160 x 120 units: the same aspect as the parent, so nothing is offset.
    const HostDlgTemplate tmpl = {"T", "", 160, 120, items, 2};
    const HostDlgWindow dialog = Host_DlgCreate(&tmpl, parent, nullptr, 0);
    ASSERT_NE(dialog, 0u);
    HostDlgRect client, before, after;
    Host_DlgGetClientRect(dialog, &client);
    Host_DlgGetWindowRect(Host_DlgItem(dialog, 8), &before);
    const uintptr_t font = DrvUtil_ScaleDialog(dialog, 0, 0, client.right * 2, client.bottom * 2);
    ASSERT_NE(font, 0u);
    Host_DlgGetWindowRect(Host_DlgItem(dialog, 8), &after);
    EXPECT_EQ(after.left, before.left * 2);
    EXPECT_EQ(after.bottom, before.bottom * 2);
    EXPECT_EQ(Host_DlgGetFont(Host_DlgItem(dialog, 7)), font);
    HostDlgFontMetrics plain, scaled;
    Host_DlgGetTextMetrics(dialog, &plain);
    // The dialog's own metrics, read after scaling, are still the plain ones: the new font goes to
    // the children, not to the dialog.
    Host_DlgGetTextMetrics(Host_DlgItem(dialog, 7), &scaled);
    EXPECT_EQ(scaled.height, plain.height * 2);
    EXPECT_EQ(scaled.aveCharWidth, plain.aveCharWidth * 2);
    EXPECT_EQ(DrvUtil_MoveChildren(dialog, 3, -2), 1);
    Host_DlgGetWindowRect(Host_DlgItem(dialog, 8), &before);
    EXPECT_EQ(before.left, after.left + 3);
    EXPECT_EQ(before.top, after.top - 2);
    const DrvUtilDialogText table[] = {{7, 1000}, {0, 0}};
    EXPECT_EQ(DrvUtil_SetDialogTexts(dialog, kModule.c_str(), table), 1);
    EXPECT_EQ(Host_DlgGetText(Host_DlgItem(dialog, 7)), "own 1000");
    // The font belongs to the caller of DrvUtil_ScaleDialog and is deleted after the dialog whose
    // controls use it.
    Host_DlgDestroy(dialog);
    Host_DlgDeleteFont(font);
    Host_DestroyWindow(parent);
}
