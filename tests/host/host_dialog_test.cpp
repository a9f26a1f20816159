#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_dialog.h"
#include "host/host_msgbox.h"
#include "host/host_window.h"

namespace
{
// What the test dialog's procedure received, in order.
std::vector<std::string> calls;

intptr_t Proc(HostDlgWindow, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message)
    {
        case HOST_DLG_INIT:
            calls.push_back("init " + std::to_string(lParam));
            return 1;
        case HOST_DLG_COMMAND:
            calls.push_back("command " + std::to_string(wParam & 0xFFFF) + " " +
                            std::to_string(wParam >> 16));
            return 1;
        case HOST_DLG_CLOSE:
            calls.push_back("close");
            return 0; // the toolkit turns it into IDCANCEL
        case HOST_DLG_DESTROY:
            calls.push_back("destroy");
            return 1;
        default:
            return 0;
    }
}

constexpr HostDlgItemTemplate kItems[] = {
    {HostCtlKind::RadioButton, 10, "One", 4, 4, 40, 10, 0},
    {HostCtlKind::RadioButton, 11, "Two", 48, 4, 40, 10, 0},
    {HostCtlKind::CheckBox, 20, "Check", 4, 16, 60, 10, 0},
    {HostCtlKind::ListBox, 30, "", 4, 30, 80, 40, HOST_CTL_SORTED | HOST_CTL_NOTIFY},
    {HostCtlKind::ComboBox, 40, "", 90, 30, 60, 40, 0},
    {HostCtlKind::Edit, 50, "", 90, 16, 60, 12, 0},
    {HostCtlKind::Label, 60, "Label", 4, 70, 80, 8, 0},
    {HostCtlKind::DefButton, 1, "OK", 100, 80, 40, 14, 0},
    {HostCtlKind::Button, 2, "Cancel", 50, 80, 40, 14, 0}};
constexpr HostDlgTemplate kTemplate = {"TEST", "Test dialog", 160, 100, kItems, 9};

HostDlgWindow Create()
{
    calls.clear();
    Host_DlgScriptClear();
    return Host_DlgCreate(&kTemplate, nullptr, Proc, 77);
}

// The centre of a control in its window's client pixels.
HostMessage At(HostDlgWindow dialog, uint32_t id, HostMsgType type = HostMsgType::LButtonDown)
{
    HostDlgRect r;
    Host_DlgGetWindowRect(Host_DlgItem(dialog, id), &r);
    HostMessage m{};
    m.type = type;
    m.window = Host_DlgHostWindow(dialog);
    m.x = (r.left + r.right) / 2;
    m.y = (r.top + r.bottom) / 2;
    return m;
}

HostMessage Key(HostDlgWindow dialog, uint32_t scanCode)
{
    HostMessage m{};
    m.type = HostMsgType::KeyDown;
    m.window = Host_DlgHostWindow(dialog);
    m.scanCode = scanCode;
    return m;
}
} // namespace

TEST(HostDialogTest, CreatesFromTheTemplateInDialogUnits)
{
    const HostDlgWindow d = Create();
    ASSERT_NE(d, 0u);
    EXPECT_EQ(calls, std::vector<std::string>{"init 77"});
    EXPECT_EQ(Host_DlgGetText(d), "Test dialog");
    HostDlgRect r;
    Host_DlgGetClientRect(d, &r);
    int32_t w = 160, h = 100;
    Host_DlgUnitsToPixels(&w, &h);
    EXPECT_EQ(r.right, w);
    EXPECT_EQ(r.bottom, h);
    int cw = 0, ch = 0;
    Host_GetClientSize(Host_DlgHostWindow(d), &cw, &ch);
    EXPECT_EQ(cw, w);
    EXPECT_EQ(ch, h);
    // Children in template order, with their parent.
    HostDlgWindow c = Host_DlgFirstChild(d);
    EXPECT_EQ(Host_DlgItemId(c), 10u);
    EXPECT_EQ(Host_DlgParent(c), d);
    int n = 0;
    for (; c; c = Host_DlgNextSibling(c)) ++n;
    EXPECT_EQ(n, 9);
    EXPECT_EQ(Host_DlgItem(d, 999), 0u);
    Host_DlgDestroy(d);
    EXPECT_FALSE(Host_DlgExists(d));
    EXPECT_EQ(calls.back(), "destroy");
    // Handles are not reused: the old one stays dead.
    const HostDlgWindow again = Create();
    EXPECT_NE(again, d);
    EXPECT_FALSE(Host_DlgExists(d));
    Host_DlgDestroy(again);
    // Bad templates give nothing.
    HostDlgTemplate bad = kTemplate;
    bad.width = 0;
    EXPECT_EQ(Host_DlgCreate(&bad, nullptr, Proc, 0), 0u);
    EXPECT_EQ(Host_DlgCreate(nullptr, nullptr, Proc, 0), 0u);
}

TEST(HostDialogTest, SortedListsKeepTheSelectionOnItsEntry)
{
    const HostDlgWindow d = Create();
    const HostDlgWindow list = Host_DlgItem(d, 30);
    EXPECT_EQ(Host_DlgListAdd(list, "beta"), 0);
    EXPECT_TRUE(Host_DlgListSetSel(list, 0));
    EXPECT_EQ(Host_DlgListAdd(list, "Alpha"), 0); // case does not matter for the order
    EXPECT_EQ(Host_DlgListAdd(list, "gamma"), 2);
    EXPECT_EQ(Host_DlgListAdd(list, "beta"), 2); // equal texts keep their order
    EXPECT_EQ(Host_DlgListGetSel(list), 1);
    EXPECT_EQ(Host_DlgListGetText(list, 1), "beta");
    EXPECT_TRUE(Host_DlgListSetData(list, 2, 42));
    EXPECT_EQ(Host_DlgListGetData(list, 2), 42u);
    EXPECT_EQ(Host_DlgListGetData(list, 9), 0u);
    EXPECT_FALSE(Host_DlgListSetSel(list, 4));
    EXPECT_FALSE(Host_DlgListSetData(list, -1, 1));
    EXPECT_EQ(Host_DlgListFind(list, "gamma"), 3);
    EXPECT_EQ(Host_DlgListFind(list, "GAMMA"), -1);
    // Setting the selection by call does not notify.
    EXPECT_EQ(calls.size(), 1u);
    Host_DlgListReset(list);
    EXPECT_EQ(Host_DlgListCount(list), 0);
    EXPECT_EQ(Host_DlgListGetSel(list), -1);
    // The unsorted combo keeps the order of adding; a label is no list.
    const HostDlgWindow combo = Host_DlgItem(d, 40);
    EXPECT_EQ(Host_DlgListAdd(combo, "z"), 0);
    EXPECT_EQ(Host_DlgListAdd(combo, "a"), 1);
    EXPECT_EQ(Host_DlgListAdd(Host_DlgItem(d, 60), "x"), -1);
    Host_DlgDestroy(d);
}

TEST(HostDialogTest, MouseAndKeysActAsTheControlsDo)
{
    const HostDlgWindow d = Create();
    const HostDlgWindow list = Host_DlgItem(d, 30);
    Host_DlgListAdd(list, "first");
    Host_DlgListAdd(list, "second");
    calls.clear();
    // A click on the first row of the list selects it and notifies.
    HostMessage m = At(d, 30);
    HostDlgRect r;
    Host_DlgGetWindowRect(list, &r);
    m.y = r.top + 3;
    EXPECT_TRUE(Host_DlgIsDialogMessage(d, m));
    EXPECT_EQ(Host_DlgListGetSel(list), 0);
    // The down arrow moves the selection of the focused list.
    EXPECT_TRUE(Host_DlgIsDialogMessage(d, Key(d, 0x50)));
    EXPECT_EQ(Host_DlgListGetSel(list), 1);
    // Radio buttons check one of their run; a check box toggles.
    Host_DlgIsDialogMessage(d, At(d, 11));
    EXPECT_TRUE(Host_DlgIsChecked(d, 11));
    Host_DlgIsDialogMessage(d, At(d, 10));
    EXPECT_TRUE(Host_DlgIsChecked(d, 10));
    EXPECT_FALSE(Host_DlgIsChecked(d, 11));
    Host_DlgIsDialogMessage(d, At(d, 20));
    EXPECT_TRUE(Host_DlgIsChecked(d, 20));
    // Typing goes to the focused edit field.
    Host_DlgIsDialogMessage(d, At(d, 50));
    HostMessage ch{};
    ch.type = HostMsgType::Char;
    ch.window = Host_DlgHostWindow(d);
    ch.ch = 'A';
    Host_DlgIsDialogMessage(d, ch);
    EXPECT_EQ(Host_DlgGetText(Host_DlgItem(d, 50)), "A");
    // Enter presses the default button, Escape cancels; a disabled button does nothing.
    Host_DlgIsDialogMessage(d, Key(d, 0x1C));
    Host_DlgIsDialogMessage(d, Key(d, 0x01));
    Host_DlgEnable(Host_DlgItem(d, 2), false);
    Host_DlgIsDialogMessage(d, At(d, 2));
    EXPECT_EQ(calls, (std::vector<std::string>{"command 30 1", "command 30 1", "command 11 0",
                                               "command 10 0", "command 20 0", "command 50 768",
                                               "command 1 0", "command 2 0"}));
    // Another window's message is not the dialog's.
    HostMessage other = At(d, 1);
    other.window = nullptr;
    EXPECT_FALSE(Host_DlgIsDialogMessage(d, other));
    Host_DlgDestroy(d);
}

TEST(HostDialogTest, DeferredBatchShowsAndHidesTogether)
{
    const HostDlgWindow d = Create();
    const HostDlgWindow label = Host_DlgItem(d, 60), edit = Host_DlgItem(d, 50);
    HostDlgRect before;
    Host_DlgGetWindowRect(label, &before);
    HostDlgDefer* batch = Host_DlgBeginDefer(2);
    ASSERT_TRUE(Host_DlgDefer(batch, label, 0, 0, 0, 0,
                              HOST_DEFER_NOMOVE | HOST_DEFER_NOSIZE | HOST_DEFER_HIDE));
    ASSERT_TRUE(Host_DlgDefer(batch, edit, 1, 2, 30, 12, HOST_DEFER_HIDE));
    ASSERT_TRUE(Host_DlgDefer(batch, Host_DlgItem(d, 1), 0, 0, 0, 0,
                              HOST_DEFER_NOMOVE | HOST_DEFER_NOSIZE | HOST_DEFER_SHOW));
    EXPECT_TRUE(Host_DlgIsVisible(label)); // nothing happens before the end
    EXPECT_TRUE(Host_DlgEndDefer(batch));
    EXPECT_FALSE(Host_DlgIsVisible(label));
    EXPECT_FALSE(Host_DlgIsVisible(edit));
    HostDlgRect after;
    Host_DlgGetWindowRect(label, &after);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.bottom, before.bottom);
    Host_DlgGetWindowRect(edit, &after);
    EXPECT_EQ(after.left, 1);
    EXPECT_EQ(after.right, 31);
    // A window that does not exist drops the batch.
    batch = Host_DlgBeginDefer(1);
    EXPECT_FALSE(Host_DlgDefer(batch, 12345, 0, 0, 0, 0, 0));
    EXPECT_FALSE(Host_DlgEndDefer(nullptr));
    Host_DlgDestroy(d);
}

TEST(HostDialogTest, ScriptStepsActOnTheTopmostDialogAndHeadlessRunsEnd)
{
    const HostDlgWindow d = Create();
    Host_DlgListAdd(Host_DlgItem(d, 30), " 800 x  600");
    Host_DlgListAdd(Host_DlgItem(d, 40), "one");
    Host_DlgListAdd(Host_DlgItem(d, 40), "two");
    calls.clear();
    for (const char* step : {"select 30  800 x  600", "index 40 1", "check 20 1", "text 50 hello",
                             "answer no", "select 30 missing", "click 77", "click 1", "bogus 1"})
        Host_DlgScriptPush(step);
    HostMessage m;
    while (Host_DlgScriptPending() > 0) Host_DlgGetMessage(&m, 0);
    EXPECT_EQ(Host_DlgListGetSel(Host_DlgItem(d, 30)), 0);
    EXPECT_EQ(Host_DlgListGetSel(Host_DlgItem(d, 40)), 1);
    EXPECT_TRUE(Host_DlgIsChecked(d, 20));
    EXPECT_EQ(Host_DlgGetText(Host_DlgItem(d, 50)), "hello");
    EXPECT_EQ(Host_MessageBox("t", "q", HostBoxButtons::YesNo), HostBoxAnswer::No);
    EXPECT_EQ(calls, (std::vector<std::string>{"command 30 1", "command 40 1", "command 50 768",
                                               "command 1 0"}));
    ASSERT_EQ(Host_DlgScriptFaults().size(), 3u);
    EXPECT_EQ(Host_DlgScriptFaults()[0], "no entry \"missing\" in control 30");
    EXPECT_EQ(Host_DlgScriptFaults()[2], "cannot do: bogus 1");
    // Nothing left to do: a headless dialog is closed as its close button would.
    calls.clear();
    Host_DlgGetMessage(&m, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"close", "command 2 0"}));
    Host_DlgDestroy(d);
    // "dump" describes the controls.
    const HostDlgWindow e = Create();
    const std::string text = Host_DlgDescribe(e);
    EXPECT_NE(text.find("[dialog] 60 label \"Label\""), std::string::npos) << text;
    Host_DlgDestroy(e);
}

TEST(HostDialogTest, TheDialogIsDrawnWithItsTexts)
{
    const HostDlgWindow d = Create();
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(Host_DlgReadPicture(Host_DlgHostWindow(d), &w, &h, &pixels));
    ASSERT_EQ(size_t(w) * size_t(h), pixels.size());
    // The label's text leaves dark pixels on the face colour inside its rectangle.
    HostDlgRect r;
    Host_DlgGetWindowRect(Host_DlgItem(d, 60), &r);
    auto ink = [&]()
    {
        int n = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) n += pixels[size_t(y * w + x)] == 0;
        return n;
    };
    EXPECT_GT(ink(), 20);
    Host_DlgShow(Host_DlgItem(d, 60), false);
    Host_DlgReadPicture(Host_DlgHostWindow(d), &w, &h, &pixels);
    EXPECT_EQ(ink(), 0);
    Host_DlgDestroy(d);
}

TEST(HostDialogTest, FontsAndMetrics)
{
    const HostDlgWindow d = Create();
    HostDlgFontMetrics m;
    Host_DlgGetTextMetrics(d, &m);
    EXPECT_GT(m.height, 0);
    EXPECT_GT(m.aveCharWidth, 0);
    EXPECT_EQ(m.weight, 400);
    const uintptr_t bold = Host_DlgCreateFont(-24, 12, 700, "ARIAL");
    Host_DlgSetFont(Host_DlgItem(d, 30), bold, true);
    Host_DlgGetTextMetrics(Host_DlgItem(d, 30), &m);
    EXPECT_EQ(m.height, 24);
    EXPECT_EQ(m.aveCharWidth, 12);
    EXPECT_EQ(m.weight, 700);
    EXPECT_EQ(Host_DlgLiveFonts(), 1u);
    Host_DlgDeleteFont(bold);
    EXPECT_EQ(Host_DlgLiveFonts(), 0u);
    Host_DlgDestroy(d);
}

TEST(HostDialogTest, AHeadlessDialogThatWillNotCloseIsDestroyed)
{
    calls.clear();
    Host_DlgScriptClear();
    auto stubborn = [](HostDlgWindow, uint32_t message, uintptr_t, intptr_t) -> intptr_t
    {
        calls.push_back(std::to_string(message));
        return 1; // takes the close and every command, and stays
    };
    const HostDlgWindow d = Host_DlgCreate(&kTemplate, nullptr, stubborn, 0);
    HostMessage m;
    Host_DlgGetMessage(&m, 0);
    EXPECT_TRUE(Host_DlgExists(d));
    Host_DlgGetMessage(&m, 0);
    EXPECT_FALSE(Host_DlgExists(d));
}

TEST(HostDialogTest, TheMessageLoopWaitsInsteadOfPolling)
{
    const HostDlgWindow d = Create();
    Host_DlgScriptPush("wait 300");
    Host_DlgScriptPush("click 1");
    int turns = 0;
    HostMessage m;
    while (Host_DlgScriptPending() > 0 && turns < 100000)
    {
        Host_DlgGetMessage(&m, 100);
        ++turns;
    }
    // Each turn waits for up to 100 ms: a loop that polled would turn thousands of times.
    EXPECT_LT(turns, 50);
    EXPECT_EQ(calls.back(), "command 1 0");
    Host_DlgDestroy(d);
}

TEST(HostDialogTest, ComboBoxesDropTheirListAndLongListsScroll)
{
    calls.clear();
    Host_DlgScriptClear();
    const HostDlgItemTemplate items[] = {
        {HostCtlKind::ComboBox, 40, "", 4, 4, 80, 60, 0},
        {HostCtlKind::ListBox, 30, "", 100, 4, 80, 44, HOST_CTL_VSCROLL | HOST_CTL_NOTIFY},
        {HostCtlKind::Button, 1, "OK", 4, 80, 40, 14, 0}};
    const HostDlgTemplate tmpl = {"LISTS", "", 200, 100, items, 3};
    const HostDlgWindow d = Host_DlgCreate(&tmpl, nullptr, Proc, 0);
    const HostDlgWindow combo = Host_DlgItem(d, 40), list = Host_DlgItem(d, 30);
    for (const char* t : {"one", "two", "three"}) Host_DlgListAdd(combo, t);
    Host_DlgListSetSel(combo, 0);
    for (int i = 0; i < 20; ++i) Host_DlgListAdd(list, ("entry " + std::to_string(i)).c_str());
    calls.clear();
    HostDlgRect r;
    Host_DlgGetWindowRect(combo, &r);
    HostMessage m = At(d, 40);
    // A click on the field opens the list below it; a click on its third row chooses "three".
    m.y = r.top + 4;
    Host_DlgIsDialogMessage(d, m);
    EXPECT_EQ(Host_DlgListGetSel(combo), 0);
    m.y = r.top + 16 + 1 + 2 * 12 + 4;
    Host_DlgIsDialogMessage(d, m);
    EXPECT_EQ(Host_DlgListGetSel(combo), 2);
    EXPECT_EQ(calls, std::vector<std::string>{"command 40 1"});
    // Closed again: the same place is no longer the combo's.
    Host_DlgIsDialogMessage(d, m);
    EXPECT_EQ(Host_DlgListGetSel(combo), 2);
    // Escape closes an open list without cancelling the dialog.
    m.y = r.top + 4;
    Host_DlgIsDialogMessage(d, m);
    Host_DlgIsDialogMessage(d, Key(d, 0x01));
    EXPECT_EQ(calls.size(), 1u);
    // The scroll bar's lower half shows the next page of five rows: its first row is entry 5.
    HostDlgRect lr;
    Host_DlgGetWindowRect(list, &lr);
    HostMessage bar = At(d, 30);
    bar.x = lr.right - 5;
    bar.y = lr.bottom - 4;
    Host_DlgIsDialogMessage(d, bar);
    HostMessage row = At(d, 30);
    row.x = lr.left + 10;
    row.y = lr.top + 2 + 4;
    Host_DlgIsDialogMessage(d, row);
    EXPECT_EQ(Host_DlgListGetText(list, Host_DlgListGetSel(list)), "entry 5");
    Host_DlgDestroy(d);
}

TEST(HostDialogTest, IconBoxesShowTheirPicture)
{
    const HostDlgItemTemplate items[] = {{HostCtlKind::IconBox, 5, "", 0, 0, 16, 16, 0}};
    const HostDlgTemplate tmpl = {"ICON", "", 40, 40, items, 1};
    const HostDlgWindow d = Host_DlgCreate(&tmpl, nullptr, nullptr, 0);
    const HostDlgWindow box = Host_DlgItem(d, 5);
    // A 2 x 2 picture: red, clear, clear, blue; the box (24 x 24 pixels) shows it 12 times larger.
    const uint32_t pixels[4] = {0xFF0000, 0xFF000000u, 0xFF000000u, 0x0000FF};
    Host_DlgSetIconPicture(box, 17, 2, 2, pixels);
    EXPECT_EQ(Host_DlgGetIcon(box), 17u);
    std::vector<uint32_t> picture;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(Host_DlgReadPicture(Host_DlgHostWindow(d), &w, &h, &picture));
    HostDlgRect r;
    Host_DlgGetWindowRect(box, &r);
    const int32_t cell = (r.right - r.left) / 2;
    auto at = [&](int32_t x, int32_t y) { return picture[size_t((r.top + y) * w + r.left + x)]; };
    EXPECT_EQ(at(1, 1), 0xFF0000u);
    EXPECT_EQ(at(cell + 1, cell + 1), 0x0000FFu);
    EXPECT_EQ(at(cell + 1, 1), 0xC0C0C0u); // transparent: the dialog's face shows
    // Pictures too large are refused.
    Host_DlgSetIconPicture(box, 18, 1000, 1, pixels);
    EXPECT_EQ(Host_DlgGetIcon(box), 17u);
    Host_DlgDestroy(d);
}
