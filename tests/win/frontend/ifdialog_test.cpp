// The dialog engine and its controls, driven by keys and the mouse: focus order, hot keys,
// slider steps and drags, list selection and scrolling, edit lines with long texts, capture
// and click, the directional search, the modal stack and dialogs whose pictures are missing.
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "util/src/shellstate.h"

namespace
{
constexpr uint32_t ESC = 1, TAB = 15, ENTER = 28, SPACE = 57, HOME = 71, UP = 72, PGUP = 73,
                   LEFT = 75, RIGHT = 77, END = 79, DOWN = 80, PGDN = 81, BACKSPACE = 14;

// One control of each type (a greyed button and two that never take the focus among them).
std::vector<DialogControl> Table()
{
    return {
        {DIALOG_TEXT, 0, 0, 0, 20, 640, 0, 0, 0, 0, nullptr},
        {DIALOG_LIST, 1, 40, 20, 100, 200, 0, 0, 0, 0, nullptr},
        {DIALOG_TOGGLE, 2, 40, 240, 30, 120, 0, 0, 0, 0, nullptr},
        {DIALOG_EDIT_LINE, 3, 80, 240, 20, 100, 0, 0, 0, 0, nullptr},
        {DIALOG_BUTTON, 4, 150, 20, 23, 100, 0, 0, 0, 0, nullptr},
        {DIALOG_EDIT_FIELD, 5, 150, 140, 20, 100, 0, 0, 0, 0, nullptr},
        {DIALOG_SLIDER, 6, 200, 20, 30, 280, 0, 0, 0, 0, nullptr},
        {DIALOG_TEXT_LOG, 7, 250, 20, 100, 300, 0, 0, 0, 0, nullptr},
        {DIALOG_BOX, 8, 250, 340, 50, 50, 0, 0, 0, 0, nullptr},
        {DIALOG_BUTTON, 9, 400, 20, 23, 100, 0, 0, 0, 0, nullptr},
        {DIALOG_BUTTON, DialogId_Cancel, 430, 300, 23, 100, 0, 0, 0, 0, nullptr},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
}

const char* const kItems[] = {"one", "~hidden", "two", ")~grey", "three", nullptr};

class DialogEngineTest : public DialogTest
{
  protected:
    DialogState* Open(const char* picture = "TEST.PCX")
    {
        table = Table();
        DialogState* st = IFDialog_Open(Record, table.data(), picture, nullptr);
        EXPECT_NE(st, nullptr);
        if (!st) return nullptr;
        IFDialog_SendMessage(st, 1, DialogMsg_SetValue, reinterpret_cast<intptr_t>(kItems), 0);
        IFDialog_SendMessage(st, 4, DialogMsg_SetValue, reinterpret_cast<intptr_t>("Go"), 0);
        IFDialog_SendMessage(st, 2, DialogMsg_SetValue, reinterpret_cast<intptr_t>("Sound"), 1);
        IFDialog_SendMessage(st, 3, DialogMsg_SetValue, reinterpret_cast<intptr_t>(line),
                             sizeof(line));
        IFDialog_SendMessage(st, 5, DialogMsg_SetValue, reinterpret_cast<intptr_t>(field), 4);
        IFDialog_SendMessage(st, 6, DialogMsg_SetValue, IFDialog_Range(-4, 4), 0);
        table[9].item->state = 2;
        notes.clear();
        return st;
    }
    std::vector<DialogControl> table;
    char line[8] = "";
    char field[4] = "";
};

TEST_F(DialogEngineTest, TabAndShiftTabWalkTheControlsThatTakeTheFocusAndWrap)
{
    DialogState* st = Open();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(FocusId(), 1); // the first that takes it; the title never does
    const int forward[] = {2, 3, 4, 5, 6, DialogId_Cancel, 1};
    for (int id : forward)
    {
        Key(st, TAB);
        EXPECT_EQ(FocusId(), id);
    }
    Key(st, TAB, true);
    EXPECT_EQ(FocusId(), DialogId_Cancel); // Shift-Tab on the first wraps to the last
    // The focus notifications: lost by the old holder, then gained by the new one.
    const std::vector<DialogNoteSeen> last = {{DialogNote_Focus, 1, 0},
                                              {DialogNote_Focus, DialogId_Cancel, 1}};
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(std::vector<DialogNoteSeen>(notes.end() - 2, notes.end()), last);
    IFDialog_Close(st);
    EXPECT_EQ(IFDialog_GetFocusItem(), nullptr); // the focus as it was before the dialog
}

// A slow frame: Shift, Tab and both releases all arrive before the dialog's next pass. The Tab
// was pressed with Shift held, so it still walks backwards.
TEST_F(DialogEngineTest, AShiftTabWhoseShiftIsUpBeforeThePassStillWalksBack)
{
    DialogState* st = Open();
    ASSERT_NE(st, nullptr);
    Kbd_ProcessScanCode(0x2A, 0);
    Kbd_ProcessScanCode(TAB, 0);
    Kbd_ProcessScanCode(TAB | 0x80, 0);
    Kbd_ProcessScanCode(0x2A | 0x80, 0);
    IFDialog_Update(st); // the buffered Shift
    IFDialog_Update(st); // the Tab
    EXPECT_EQ(FocusId(), DialogId_Cancel);
    IFDialog_Close(st);
}

TEST_F(DialogEngineTest, HotKeysOfEveryKindAsATable)
{
    struct Case
    {
        int focus;
        uint32_t key;
        std::vector<DialogNoteSeen> seen;
    };
    const Case cases[] = {
        {2, ENTER, {{DialogNote_Command, 2, 2}}}, // the toggle flips on to off
        {2, SPACE, {{DialogNote_Command, 2, 2}}},
        {4, ENTER, {{DialogNote_Command, 4, 0}}}, // a plain button stays 0
        {4, ESC, {{DialogNote_Command, DialogId_Cancel, 0}}},
        {1, ESC, {{DialogNote_Command, DialogId_Cancel, 0}}},
        {3, ENTER, {{DialogNote_Command, 3, 0}}},
        {6, ESC, {{DialogNote_Command, DialogId_Cancel, 0}, {DialogNote_Changed, 6, 0}}},
        {1, ENTER, {}}, // the list has no Enter
    };
    for (const Case& c : cases)
    {
        DialogState* st = Open();
        ASSERT_NE(st, nullptr);
        IFDialog_SendMessage(st, c.focus, DialogMsg_TakeFocus, 0, 0);
        notes.clear();
        Key(st, c.key);
        std::vector<DialogNoteSeen> seen;
        for (const DialogNoteSeen& n : notes)
            if (n.note != DialogNote_Focus) seen.push_back(n);
        EXPECT_EQ(seen, c.seen) << "control " << c.focus << " key " << c.key;
        IFDialog_Close(st);
    }
}

TEST_F(DialogEngineTest, SliderStepsStopAtTheBounds)
{
    struct Case
    {
        int start;
        uint32_t key;
        int value;
    };
    const Case cases[] = {
        {0, HOME, -4}, {0, END, 4},   {0, LEFT, -1},  {-4, LEFT, -4},
        {0, RIGHT, 1}, {4, RIGHT, 4}, {-2, PGUP, -4}, {2, PGDN, 4}, // Page Down at the maximum - 2
        {0, PGDN, 4},  {0, UP, 0},    {3, 0x1E, 3},                 // an unknown key still reports
    };
    for (const Case& c : cases)
    {
        DialogState* st = Open();
        ASSERT_NE(st, nullptr);
        IFDialog_SendMessage(st, 6, DialogMsg_SetValue, IFDialog_Range(-4, 4), c.start);
        IFDialog_SendMessage(st, 6, DialogMsg_TakeFocus, 0, 0);
        notes.clear();
        Key(st, c.key);
        EXPECT_EQ(IFDialog_SendMessage(st, 6, DialogMsg_GetValue, 0, 0), c.value)
            << c.start << " key " << c.key;
        const auto changed = Notes(DialogNote_Changed);
        ASSERT_FALSE(changed.empty());
        EXPECT_EQ(changed.back(), (DialogNoteSeen{DialogNote_Changed, 6, c.value}));
        IFDialog_Close(st);
    }
}

TEST_F(DialogEngineTest, ListKeysSkipHiddenItemsAndReportEveryMove)
{
    DialogState* st = Open();
    ASSERT_NE(st, nullptr);
    IFDialog_SendMessage(st, 1, DialogMsg_TakeFocus, 0, 0);
    const struct
    {
        uint32_t key;
        intptr_t selected;
    } steps[] = {{DOWN, 2}, {DOWN, 3}, {DOWN, 4}, {DOWN, 4}, {UP, 3}, {UP, 2}, {UP, 0}, {UP, 0}};
    for (const auto& s : steps)
    {
        notes.clear();
        Key(st, s.key);
        EXPECT_EQ(IFDialog_SendMessage(st, 1, DialogMsg_GetValue, 0, 0), s.selected);
        EXPECT_EQ(Notes(DialogNote_Changed),
                  (std::vector<DialogNoteSeen>{{DialogNote_Changed, 1, s.selected}}));
    }
    Key(st, DOWN);
    char text[3];
    EXPECT_EQ(IFDialog_SendMessage(st, 1, DialogMsg_GetValue, reinterpret_cast<intptr_t>(text),
                                   sizeof(text)),
              2);
    EXPECT_STREQ(text, "tw"); // cut to the caller's size
    IFDialog_Close(st);
}

// Typing fills the buffer up to capacity - 1; a full buffer takes nothing more but still
// reports; Backspace takes the last character; Shift gives the shifted character.
TEST_F(DialogEngineTest, EditLineTypingStopsAtItsCapacity)
{
    DialogState* st = Open();
    ASSERT_NE(st, nullptr);
    IFDialog_SendMessage(st, 3, DialogMsg_TakeFocus, 0, 0);
    const uint32_t keys[] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17};
    for (uint32_t k : keys) Key(st, k);
    EXPECT_STREQ(line, "abcdefg");
    EXPECT_EQ(Notes(DialogNote_Changed).size(), 9u);
    EXPECT_EQ(Notes(DialogNote_Changed).back().b, reinterpret_cast<intptr_t>(line));
    Key(st, BACKSPACE);
    Key(st, 0x1E, true);
    EXPECT_STREQ(line, "abcdefA");
    IFDialog_Close(st);
}

// A text longer than the field is never cut in the caller's buffer: the view shows its end.
TEST_F(DialogEngineTest, ALongEditTextStaysWholeAndItsEndIsShown)
{
    std::vector<DialogControl> t = {
        {DIALOG_EDIT_LINE, 4, 10, 10, 20, 80, 0, 0, 0, 0, nullptr},
        {DIALOG_EDIT_FIELD, 6, 40, 10, 20, 80, 0, 0, 0, 0, nullptr},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    DialogState* st = IFDialog_Open(Record, t.data(), nullptr, nullptr);
    ASSERT_NE(st, nullptr);
    char address[120] = "a.very.long.server.address.example.net";
    char phone[120] = "0123456789012345678901234567890";
    const std::string before = address, phoneBefore = phone;
    IFDialog_SendMessage(st, 4, DialogMsg_SetValue, reinterpret_cast<intptr_t>(address), 120);
    IFDialog_SendMessage(st, 6, DialogMsg_SetValue, reinterpret_cast<intptr_t>(phone), 120);
    std::vector<uint8_t> pixels(640 * 480);
    GraphBitmap screen{pixels.data(), 640, 480, 1};
    for (DialogControl* c = t.data(); c->type; ++c)
        IFDialog_ControlProcOf(c->type)(c->item, DialogMsg_Draw,
                                        reinterpret_cast<intptr_t>(&screen), 0);
    EXPECT_EQ(address, before);
    EXPECT_EQ(phone, phoneBefore);
    TextContext c;
    const GraphRect clip{0, 0, 72, 12};
    Text_InitContext(&c, &screen, &clip);
    c.font = IFace_GetFont(3);
    const char* shown = IFDialog_EditVisible(address, 72, &c);
    EXPECT_GT(shown, address);
    EXPECT_STREQ(shown, address + (shown - address)); // a tail of the text
    EXPECT_LE(Text_GetStringWidth(&c, shown) + Text_GetCharWidth(&c, '_'), 72);
    EXPECT_GT(Text_GetStringWidth(&c, shown - 1) + Text_GetCharWidth(&c, '_'), 72);
    IFDialog_Close(st);
}

// A press and release over the same button clicks it (marked as coming from the mouse);
// released over another control it does not, though the control under the pointer is probed.
TEST_F(DialogEngineTest, AClickNeedsThePressAndTheReleaseOnTheSameControl)
{
    DialogState* st = Open();
    ASSERT_NE(st, nullptr);
    Mouse(st, 60, 160, 1);
    EXPECT_EQ(FocusId(), 4);
    Mouse(st, 60, 160, 0);
    EXPECT_EQ(
        Notes(DialogNote_Command),
        (std::vector<DialogNoteSeen>{{DialogNote_Command, 4, intptr_t(0 | DIALOG_FROM_MOUSE)}}));
    notes.clear();
    Mouse(st, 60, 160, 1);
    Mouse(st, 260, 50, 1); // dragged onto the toggle
    Mouse(st, 260, 50, 0);
    EXPECT_TRUE(Notes(DialogNote_Command).empty());
    // The greyed button takes neither the press nor the focus.
    Mouse(st, 60, 410, 1);
    Mouse(st, 60, 410, 0);
    EXPECT_TRUE(Notes(DialogNote_Command).empty());
    EXPECT_NE(FocusId(), 9);
    // A toggle clicked flips and says so.
    Mouse(st, 260, 50, 1);
    Mouse(st, 260, 50, 0);
    EXPECT_EQ(Notes(DialogNote_Command).back(),
              (DialogNoteSeen{DialogNote_Command, 2, intptr_t(2 | DIALOG_FROM_MOUSE)}));
    IFDialog_Close(st);
}

TEST_F(DialogEngineTest, ASliderFollowsTheDragWithinItsTrack)
{
    DialogState* st = Open();
    ASSERT_NE(st, nullptr);
    // Offsets are pointer - left - 2: x = 20 + 2 + offset.
    const struct
    {
        int offset;
        intptr_t value;
    } cases[] = {{124, 0}, {0, -4}, {300, 4}, {60, -2}};
    Mouse(st, 22 + 124, 215, 1);
    for (const auto& c : cases)
    {
        Mouse(st, 22 + c.offset, 215, 1);
        EXPECT_EQ(IFDialog_SendMessage(st, 6, DialogMsg_GetValue, 0, 0), c.value) << c.offset;
    }
    Mouse(st, 22 + 60, 215, 0);
    notes.clear();
    Mouse(st, 22 + 300, 215, 0); // released: moving no longer drags
    EXPECT_EQ(IFDialog_SendMessage(st, 6, DialogMsg_GetValue, 0, 0), -2);
    IFDialog_Close(st);
}

// Pressing on a titled list's title row selects the first item that can be chosen; the list
// scrolls so that a selection below its last row is shown.
TEST_F(DialogEngineTest, ListPressesAndScrolling)
{
    const char* const items[] = {"~a", "b", "c", "d", "e", "f", "g", "h", "i", "j",    "k",
                                 "l",  "m", "n", "o", "p", "q", "r", "s", "t", nullptr};
    std::vector<DialogControl> t = {
        {DIALOG_LIST, 1, 10, 10, 60, 200, 0, 0, 0, 0, nullptr},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    DialogState* st = IFDialog_Open(Record, t.data(), "TEST.PCX", nullptr);
    ASSERT_NE(st, nullptr);
    IFDialog_SendMessage(st, 1, DialogMsg_SetValue, reinterpret_cast<intptr_t>(items),
                         reinterpret_cast<intptr_t>("Title"));
    Mouse(st, 20, 13, 1); // the title row
    Mouse(st, 20, 13, 0);
    EXPECT_EQ(IFDialog_SendMessage(st, 1, DialogMsg_GetValue, 0, 0), 1);
    std::vector<uint8_t> pixels(640 * 480);
    GraphBitmap screen{pixels.data(), 640, 480, 1};
    for (int i = 0; i < 15; ++i)
    {
        Key(st, DOWN);
        t[0].item->dialog = st;
        IFDialog_ListProc(t[0].item, DialogMsg_Draw, reinterpret_cast<intptr_t>(&screen), 0);
    }
    EXPECT_EQ(IFDialog_SendMessage(st, 1, DialogMsg_GetValue, 0, 0), 16);
    // The first row now holds a later item than "b": pressing on it selects that one.
    const int32_t firstRow = 10 + 2 + t[0].item->lineHeight + 3 + 2 + 1;
    Mouse(st, 20, firstRow, 1);
    Mouse(st, 20, firstRow, 0);
    const intptr_t top = IFDialog_SendMessage(st, 1, DialogMsg_GetValue, 0, 0);
    EXPECT_GT(top, 16 - 7); // the selection is on one of the list's rows
    EXPECT_LE(top, 16);
    IFDialog_Close(st);
}

// Drawing: the slider's knob at x + 132 for 0 on -4..4 over 280 pixels; a button with value 1
// and no text shows a centred X, with value 2 nothing.
TEST_F(DialogEngineTest, PixelProbesOfTheSliderKnobAndTheCheckBox)
{
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i) palette[i] = 0x203040 + uint32_t(i);
    palette[20] = 0x5C9ACE;
    palette[21] = 0xFFFFFF;
    palette[22] = 0x000001;
    Display_SetPaletteRange(palette, 0, 256);
    DialogState* st = Open(nullptr);
    ASSERT_NE(st, nullptr);
    std::vector<uint8_t> pixels(640 * 480, 0);
    GraphBitmap screen{pixels.data(), 640, 480, 1};
    IFDialog_SliderProc(table[6].item, DialogMsg_Draw, reinterpret_cast<intptr_t>(&screen), 0);
    const int cy = 200 + 15;
    auto at = [&](int x, int y) { return pixels[size_t(y) * 640 + size_t(x)]; };
    EXPECT_EQ(at(20 + 132, cy - 5), 21); // the knob's white top-left corner
    EXPECT_EQ(at(20 + 133, cy), 20);     // its face
    EXPECT_EQ(at(20 + 131, cy), 0);
    EXPECT_EQ(at(20 + 148, cy), 22); // the black right edge at kx + 16
    EXPECT_EQ(at(20 + 149, cy), 0);
    auto ink = [&](int value)
    {
        std::fill(pixels.begin(), pixels.end(), 0);
        IFDialog_SendMessage(st, 4, DialogMsg_SetValue, reinterpret_cast<intptr_t>(""), value);
        IFDialog_ButtonProc(table[4].item, DialogMsg_Draw, reinterpret_cast<intptr_t>(&screen), 0);
        int count = 0;
        for (int y = 150; y < 173; ++y)
            for (int x = 20; x < 120; ++x) count += at(x, y) != 0;
        return count;
    };
    EXPECT_GT(ink(1), 0);
    EXPECT_EQ(ink(2), 0);
    IFDialog_Close(st);
}

// A text log in bottom-up order shows a wrapped line's pieces in reading order, the last piece
// on the bottom row; lines that no longer fit are freed.
TEST_F(DialogEngineTest, ABottomUpTextLogWrapsInReadingOrderAndDropsWhatFallsOff)
{
    std::vector<DialogControl> t = {
        {DIALOG_TEXT_LOG, 1, 0, 0, 8 + 3 * 10, 48, 0, 0, 0, 0, nullptr},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    DialogState* st = IFDialog_Open(Record, t.data(), nullptr, nullptr);
    ASSERT_NE(st, nullptr);
    t[0].item->lineHeight = 10;
    auto line = [&](const char* text, TextListItem* next)
    {
        auto* l = static_cast<TextListItem*>(ts->Alloc(sizeof(TextListItem)));
        const size_t n = strlen(text) + 1;
        l->szText = static_cast<char*>(ts->Alloc(uint32_t(n)));
        memcpy(l->szText, text, n);
        l->next = next;
        return l;
    };
    TextListItem* head = line("Wfirst second third", line("Rold", line("Golder", nullptr)));
    IFDialog_SendMessage(st, 1, DialogMsg_SetValue, reinterpret_cast<intptr_t>(head), 1);
    std::vector<uint8_t> pixels(640 * 480);
    GraphBitmap screen{pixels.data(), 640, 480, 1};
    IFDialog_TextLogProc(t[0].item, DialogMsg_Draw, reinterpret_cast<intptr_t>(&screen), 0);
    std::vector<std::string> lines;
    for (auto* l =
             reinterpret_cast<TextListItem*>(IFDialog_SendMessage(st, 1, DialogMsg_GetValue, 0, 0));
         l; l = l->next)
        lines.push_back(l->szText);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Wthird"); // the bottom row
    EXPECT_EQ(lines[1], "Wsecond");
    EXPECT_EQ(lines[2], "Wfirst"); // on the top row; the older lines are gone
    EXPECT_EQ(lines.size(), 3u);
    IFDialog_Close(st);
}

TEST_F(DialogEngineTest, TheDirectionalSearchWrapsWithinAColumnAndARow)
{
    std::vector<DialogControl> t = {
        {DIALOG_BUTTON, 1, 100, 100, 20, 100, 0, 0, 0, 0, nullptr},
        {DIALOG_BUTTON, 2, 200, 100, 20, 100, 0, 0, 0, 0, nullptr},
        {DIALOG_BUTTON, 3, 300, 100, 20, 100, 0, 0, 0, 0, nullptr},
        {DIALOG_BUTTON, 4, 300, 400, 20, 100, 0, 0, 0, 0, nullptr},
        {DIALOG_BUTTON, 5, 450, 250, 20, 20, 0, 0, 0, 0, nullptr},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    DialogState* st = IFDialog_Open(Record, t.data(), nullptr, nullptr);
    ASSERT_NE(st, nullptr);
    const struct
    {
        int from, direction, found;
    } cases[] = {
        {2, 1, 1},  {1, 1, 3}, // up from the top-most: the bottom-most of the column
        {3, 4, 1},  {3, 2, 4}, {4, 2, 3}, {4, 8, 3}, {5, 2, 5}, // alone in its row: itself
        {1, 3, -1},                                             // not a direction
    };
    for (const auto& c : cases)
        EXPECT_EQ(IFDialog_FindFocus(t.data(), c.from, c.direction), c.found)
            << c.from << " " << c.direction;
    IFDialog_Close(st);
}

// Twelve modal dialogs may run inside each other; a thirteenth is refused with a logged line
// and -1, and the twelve end as they should.
int g_deepest = 0;
std::vector<int> g_results;
intptr_t Nest(DialogState* st, int note, intptr_t, intptr_t)
{
    if (note != DialogNote_Create) return 0;
    const int depth = IFDialog_ModalDepth();
    g_deepest = depth > g_deepest ? depth : g_deepest;
    static DialogControl inner[] = {{DIALOG_BUTTON, 1, 0, 0, 10, 10, 0, 0, 0, 0, nullptr},
                                    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr}};
    // Each level has its own table, as nested dialogs do.
    static DialogControl tables[14][2];
    tables[depth][0] = inner[0];
    tables[depth][1] = inner[1];
    g_results.push_back(IFDialog_RunModal(Nest, tables[depth], nullptr, nullptr));
    st->running = 0;
    st->result = depth;
    return 0;
}

TEST_F(DialogEngineTest, TheModalStackRefusesAThirteenthDialog)
{
    g_deepest = 0;
    g_results.clear();
    DialogControl outer[] = {{DIALOG_BUTTON, 1, 0, 0, 10, 10, 0, 0, 0, 0, nullptr},
                             {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr}};
    EXPECT_EQ(IFDialog_RunModal(Nest, outer, nullptr, nullptr), 1);
    EXPECT_EQ(g_deepest, IFDIALOG_MODAL_LIMIT);
    const std::vector<int> expected = {-1, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    EXPECT_EQ(g_results, expected);
    EXPECT_NE(ts.Log(LogChannel::Error).find("IFACE: Too many nested dialogs"), std::string::npos);
    EXPECT_EQ(IFDialog_ModalDepth(), 0);
}

// A template whose picture is missing says so and runs without it (keys only); a nested modal
// dialog releases the pictures of the one below, which loads them again when it resumes.
DialogState* g_outer = nullptr;
bool g_releasedWhileNested = false, g_reloaded = false;
intptr_t Inner(DialogState* st, int note, intptr_t, intptr_t)
{
    if (note == DialogNote_Create)
    {
        g_releasedWhileNested = g_outer && g_outer->pictureRes == 0;
        st->running = 0;
    }
    return 0;
}
intptr_t Outer(DialogState* st, int note, intptr_t a, intptr_t)
{
    static DialogControl inner[] = {{DIALOG_BUTTON, 1, 0, 0, 10, 10, 0, 0, 0, 0, nullptr},
                                    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr}};
    if (note == DialogNote_Command && a == 1)
    {
        g_outer = st;
        IFDialog_RunModal(Inner, inner, "TEST.PCX", nullptr);
    }
    if (note == DialogNote_Command && a == DialogId_Cancel)
    {
        g_reloaded = st->pictureRes != 0 && st->altPictureRes != 0;
        st->running = 0;
        st->result = 5;
    }
    return 0;
}

TEST_F(DialogEngineTest, PicturesMissingOrReleasedByANestedDialog)
{
    DialogControl t[] = {{DIALOG_BUTTON, 1, 0, 0, 10, 10, 0, 0, 0, 0, nullptr},
                         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr}};
    DialogState* st = IFDialog_Open(Record, t, "NOPE.PCX", nullptr);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->pictureRes, 0u);
    EXPECT_NE(ts.Log(LogChannel::Error).find("IFACE: Unable to read Dialog PCX!\n"),
              std::string::npos);
    Key(st, ENTER);
    EXPECT_EQ(Notes(DialogNote_Command).size(), 1u);
    IFDialog_Close(st);
    // Only an alternate picture: nothing is loaded.
    ts.ClearLog();
    st = IFDialog_Open(Record, t, nullptr, "ALT.PCX");
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->pictureRes, 0u);
    EXPECT_EQ(st->altPictureRes, 0u);
    IFDialog_Close(st);

    g_outer = nullptr;
    g_releasedWhileNested = g_reloaded = false;
    script = {ENTER, ESC};
    EXPECT_EQ(IFDialog_RunModal(Outer, t, "TEST.PCX", "ALT.PCX"), 5);
    EXPECT_TRUE(g_releasedWhileNested);
    EXPECT_TRUE(g_reloaded);
}

TEST_F(DialogEngineTest, TheQuitFlagEndsAModalDialogWithMinusOne)
{
    DialogControl t[] = {{DIALOG_BUTTON, 1, 0, 0, 10, 10, 0, 0, 0, 0, nullptr},
                         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr}};
    onService = []() { LoopFlags |= LOOP_QUIT; };
    EXPECT_EQ(IFDialog_RunModal(Record, t, nullptr, nullptr), -1);
    EXPECT_EQ(Notes(DialogNote_Destroy).size(), 1u);
    EXPECT_EQ(t[0].item, nullptr);
}

// Texts: "&n" texts become the message, owned by the control; a text's null font is ignored.
TEST_F(DialogEngineTest, TextsFromTheMessageTable)
{
    DialogState* st = Open(nullptr);
    ASSERT_NE(st, nullptr);
    IFDialog_SendMessage(st, 0, DialogMsg_SetValue, reinterpret_cast<intptr_t>("&7000"), -1);
    EXPECT_STREQ(
        reinterpret_cast<const char*>(IFDialog_SendMessage(st, 0, DialogMsg_GetValue, 0, 0)),
        "Owned text");
    const uintptr_t font = table[0].item->font;
    IFDialog_SendMessage(st, 0, DialogMsg_SetFont, 0, 0);
    EXPECT_EQ(table[0].item->font, font);
    IFDialog_SendMessage(st, 4, DialogMsg_SetValue, reinterpret_cast<intptr_t>("&7000"), 0);
    IFDialog_SendMessage(st, 4, DialogMsg_SetValue, reinterpret_cast<intptr_t>("plain"), 0);
    EXPECT_EQ(IFDialog_SendMessage(st, 99, DialogMsg_GetValue, 0, 0), 0); // no such control
    IFDialog_Close(st);
}
} // namespace

namespace
{
// Single pictures: one without its palette still loads and draws, and freeing it says that not
// both were held; a missing one gives nothing.
TEST_F(DialogTest, SinglePicturesLoadDrawAndFree)
{
    EXPECT_EQ(IFDialog_LoadPicture("NOPE.PCX"), nullptr);
    EXPECT_EQ(IFDialog_FreePicture(nullptr), 1);
    std::vector<uint8_t> pixels(640 * 480, 0);
    GraphBitmap screen{pixels.data(), 640, 480, 1};
    const GraphRect clip{10, 10, 20, 20};
    DialogPicture* both = IFDialog_LoadPicture("TEST.PCX");
    ASSERT_NE(both, nullptr);
    EXPECT_NE(both->paletteRes, 0u);
    EXPECT_EQ(IFDialog_DrawPicture(&screen, &clip, both), 0);
    EXPECT_EQ(pixels[15 * 640 + 15], 7); // the picture's pixels, within the clip only
    EXPECT_EQ(pixels[5 * 640 + 5], 0);
    EXPECT_EQ(both->bitmap.pixels, nullptr); // locked only while drawing
    EXPECT_EQ(IFDialog_FreePicture(both), 0);
    DialogPicture* alone = IFDialog_LoadPicture("BMPONLY.PCX");
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->paletteRes, 0u);
    EXPECT_EQ(alone->bitmap.width, 640);
    EXPECT_EQ(IFDialog_FreePicture(alone), 1);
}
} // namespace
