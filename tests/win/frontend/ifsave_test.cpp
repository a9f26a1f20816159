// The save and load screens without a display: slot heads as the list reads them, the rows the
// mouse hits, the slot list from files, the slot pictures, and whole screens driven by keys.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "test_paths.h"

namespace
{
namespace fs = std::filesystem;

std::vector<uint8_t> Head(uint32_t magic, uint32_t version, uint32_t kind, const char* text,
                          uint32_t width, uint32_t height)
{
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v)
    {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    u32(magic);
    u32(version);
    u32(kind);
    char field[15] = {};
    memcpy(field, text, std::min(strlen(text), sizeof(field))); // a full field has no end
    b.insert(b.end(), field, field + 15);
    u32(width);
    u32(height);
    return b;
}
const uint32_t kDusb = FourCC_Tag("DUSB");

class SaveScreenTest : public DialogTest
{
  protected:
    static inline fs::path dir;
    void SetUp() override
    {
        DialogTest::SetUp();
        dir = TestFolder("slots"); // tests run in parallel: a folder of this test's own
        // The slots are the program's: in the SAVE folder beside it.
        snprintf(ProgramDirectory, sizeof(ProgramDirectory), "%s/", dir.c_str());
        fs::create_directories(dir / "SAVE");
    }
    void TearDown() override
    {
        ProgramDirectory[0] = 0;
        DialogTest::TearDown();
        fs::remove_all(dir);
    }
    static void Write(int slot, const std::vector<uint8_t>& bytes)
    {
        char name[32];
        snprintf(name, sizeof(name), "SAVE%03d.DSG", slot);
        std::ofstream(dir / "SAVE" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static std::string Path(int slot)
    {
        char name[32];
        snprintf(name, sizeof(name), "/SAVE\\SAVE%03d.DSG", slot);
        return dir.string() + name;
    }
};

TEST(SlotHead, OnlyOurKindIsListedAndItsTextIsUpperCase)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        bool listed;
        const char* text;
        bool fits;
    };
    std::vector<uint8_t> control = Head(kDusb, 1, 2,
                                        "ab\x1f"
                                        "cd",
                                        276, 208);
    const Case cases[] = {
        {Head(kDusb, 1, 2, "at the door", 276, 208), true, "AT THE DOOR", true},
        {Head(kDusb, 1, 2, "fifteen letters", 276, 208), true, "FIFTEEN LETTERS", true},
        {control, true, "AB", true},                               // ends at a control character
        {Head(kDusb, 1, 3, "pushed", 276, 208), false, "", false}, // another kind
        {Head(kDusb, 2, 2, "newer", 276, 208), false, "", false},  // another version
        {Head(FourCC_Tag("XUSB"), 1, 2, "x", 276, 208), false, "", false},
        {Head(kDusb, 1, 2, "small", 100, 100), true, "SMALL", false}, // its picture is not shown
        {Head(kDusb, 1, 2, "tall", 276, 0xFFFFFFFFu), true, "TALL", false},
    };
    for (const Case& c : cases)
    {
        IFaceSlotHead head;
        EXPECT_EQ(iface_ParseSlotHead(c.bytes.data(), c.bytes.size(), &head), c.listed) << c.text;
        EXPECT_STREQ(head.description, c.text);
        EXPECT_EQ(head.pictureFits, c.fits) << c.text;
    }
    // Cut short anywhere: never listed with a picture, never read past the end.
    const std::vector<uint8_t> whole = Head(kDusb, 1, 2, "short", 276, 208);
    for (size_t n = 0; n < whole.size(); ++n)
    {
        IFaceSlotHead head;
        iface_ParseSlotHead(whole.data(), n, &head);
        EXPECT_FALSE(head.pictureFits) << n;
        EXPECT_EQ(head.listed, n >= 27) << n;
    }
}

TEST(SlotRows, TheMouseHitsTheRowsBesideThePicture)
{
    struct Case
    {
        int32_t x, y;
        int row;
    };
    const Case cases[] = {
        {410, 1, -1},   {410, 39, -1}, // above the first row: nothing, though (y - 40) / 40 is 0
        {410, 40, 0},   {410, 79, 0},   {410, 80, 1},
        {400, 200, 4},  {600, 399, 8},  {600, 400, -1}, // a tenth row does not exist
        {399, 100, -1}, {601, 100, -1}, {410, -5, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(iface_SlotRowAt(c.x, c.y), c.row) << c.x << "," << c.y;
}

// 16-bit pixels (here red 5 bits at 11, green 6 at 5, blue 5 at 0) become 32 grey levels.
TEST(SlotPicture, SixteenBitPixelsAreWeighedIntoGreyLevels)
{
    const uint32_t masks[6] = {11, 0x1F, 5, 0x3F, 0, 0x1F};
    struct Case
    {
        uint32_t pixel, level;
    };
    const Case cases[] = {{0x0000, 0},
                          {0xFFFF, 31},
                          {0xF800, (76 * 31 + 64) / 128},                    // red alone
                          {0x07E0, (130 * 31 + 64) / 128},                   // green alone
                          {0x001F, (50 * 31 + 64) / 128},                    // blue alone
                          {0x2104, (76 * 4 + 130 * 3 + 50 * 4 + 64) / 128}}; // dark grey
    for (const Case& c : cases) EXPECT_EQ(iface_GreyLevel(c.pixel, masks), c.level) << c.pixel;
}

TEST_F(SaveScreenTest, TheSlotListReadsEachSlotsHead)
{
    Write(0, Head(kDusb, 1, 2, "start room", 276, 208));
    Write(1, Head(kDusb, 1, 3, "other kind", 276, 208));
    Write(3, Head(kDusb, 1, 2, "Hall", 100, 100));
    Write(4, {'D', 'U'}); // short
    char** list = iface_BuildGameMenu(IFACE_SAVE_SLOTS);
    const char* expected[IFACE_SAVE_SLOTS] = {"START ROOM", "", "", "HALL", "", "", "", "", ""};
    for (int i = 0; i < IFACE_SAVE_SLOTS; ++i) EXPECT_STREQ(list[i], expected[i]) << i;
    EXPECT_EQ(list[IFACE_SAVE_SLOTS], nullptr);
    iface_FreeGameMenu(list);
}

TEST_F(SaveScreenTest, SlotPicturesAreShownInTheScreensGreysOrCleared)
{
    std::vector<uint8_t> good = Head(kDusb, 1, 2, "good", 276, 208);
    for (int i = 0; i < 276 * 208; ++i) good.push_back(uint8_t(i % 49));
    Write(0, good);
    std::vector<uint8_t> small = Head(kDusb, 1, 2, "small", 100, 100);
    small.resize(small.size() + 100 * 100, 7);
    Write(1, small);
    std::vector<uint8_t> cut = Head(kDusb, 1, 2, "cut", 276, 208);
    cut.resize(cut.size() + 1000, 7);
    Write(2, cut);
    GraphBitmap picture{};
    ASSERT_EQ(Graph_CreateBitmap(IFACE_THUMB_WIDTH, IFACE_THUMB_HEIGHT, &picture), 0);
    const auto* p = static_cast<const uint8_t*>(picture.pixels);
    iface_LoadSlotPicture(0, &picture);
    EXPECT_EQ(p[0], 158);
    EXPECT_EQ(p[48], 206);
    EXPECT_EQ(p[49], 158);
    EXPECT_EQ(p[276 * 208 - 1], 158 + (276 * 208 - 1) % 49);
    for (int slot : {1, 2, 5, IFACE_SAVE_SLOTS}) // other size, cut short, missing, the back button
    {
        memset(picture.pixels, 99, 276 * 208);
        iface_LoadSlotPicture(slot, &picture);
        size_t zeros = 0;
        for (int i = 0; i < 276 * 208; ++i) zeros += p[i] == 0;
        EXPECT_EQ(zeros, size_t(276 * 208)) << slot;
    }
    Graph_FreeBitmap(&picture);
}

// Keys: A 0x1E, B 0x30, Backspace 0x0E, Tab 0x0F, Enter 0x1C, Up 0x48, Down 0x50, Esc 0x01.
TEST_F(SaveScreenTest, TypingGoesOnFromTheStoredTextAndEnterSaves)
{
    Write(0, Head(kDusb, 1, 2, "old", 276, 208));
    script = {0x1E, 0x30, 0x0E, 0x30, 0x1C};
    const char* description = nullptr;
    GraphBitmap picture{};
    const char* path = IFace_SaveGameMenu(&description, &picture);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), Path(0));
    EXPECT_STREQ(description, "OLDab");
    ASSERT_NE(picture.pixels, nullptr);
    EXPECT_EQ(picture.width, IFACE_THUMB_WIDTH);
    EXPECT_EQ(picture.height, IFACE_THUMB_HEIGHT);
    // Without a backdrop the picture is the darkest grey, stored as 0.
    EXPECT_EQ(static_cast<const uint8_t*>(picture.pixels)[0], 0);
    Graph_FreeBitmap(&picture);
}

TEST_F(SaveScreenTest, TheSaveScreensKeys)
{
    struct Case
    {
        std::vector<uint32_t> keys;
        int slot; // -1: nothing saved
        const char* text;
    };
    const std::string fifteen(15, 'A');
    std::vector<uint32_t> longText = {0x50, 0x50};
    for (int i = 0; i < 15; ++i) longText.push_back(0x1E);
    longText.push_back(0x1C);
    const Case cases[] = {
        {{0x48, 0x1C}, -1, ""},                   // Up from slot 0 is the back button
        {{0x48, 0x50, 0x1C, 0x1E, 0x1C}, 0, "a"}, // and Down from it is slot 0 again
        {{0x01}, -1, ""},                         // Esc
        {{0x50, 0x1C, 0x1C}, -1, ""},             // Enter with nothing typed saves nothing
        {longText, 2, "aaaaaaaaaaaaaa"},          // 14 characters at most
        {{0x0F, 0x0F, 0x1E, 0x1C}, 2, "a"},       // Tab steps down
        {{0x2A, 0x0F, 0x1C}, -1, ""},             // Shift+Tab steps up, to the back button
        {{0x50, 0x1E, 0x48, 0x1C, 0x1C}, -1, ""}, // typing on a row then leaving it drops the text
    };
    for (const Case& c : cases)
    {
        script = c.keys;
        scriptAt = 0;
        const char* description = nullptr;
        GraphBitmap picture{};
        const char* path = IFace_SaveGameMenu(&description, &picture);
        if (c.slot < 0)
        {
            EXPECT_EQ(path, nullptr) << c.keys.size();
            continue;
        }
        ASSERT_NE(path, nullptr) << c.text;
        EXPECT_EQ(std::string(path), Path(c.slot));
        EXPECT_STREQ(description, c.text);
        Graph_FreeBitmap(&picture);
    }
}

TEST_F(SaveScreenTest, TheMouseChoosesRowsAndOtherButtonsLeave)
{
    Write(1, Head(kDusb, 1, 2, "second", 276, 208));
    // A press on row 1 starts editing with its stored text; Enter saves it.
    mouseX = 420;
    mouseY = 20;
    onService = []()
    {
        static int pass = 0;
        if (++pass == 2) mouseX = 420, mouseY = 95, buttons = 1;
        if (pass == 3) buttons = 0;
        if (pass == 4) Kbd_ProcessScanCode(0x1C, 0), Kbd_ProcessScanCode(0x1C | 0x80, 0);
    };
    const char* description = nullptr;
    GraphBitmap picture{};
    const char* path = IFace_SaveGameMenu(&description, &picture);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), Path(1));
    EXPECT_STREQ(description, "SECOND");
    Graph_FreeBitmap(&picture);
    // The right button leaves without saving (it is let go as soon as it was seen).
    onService = nullptr;
    IFace_GetLinks()->GetMouse = [](int* x, int* y, uint32_t* b)
    {
        static int reads = 0;
        *x = mouseX;
        *y = mouseY;
        *b = ++reads == 3 ? 2 : 0;
    };
    EXPECT_EQ(IFace_SaveGameMenu(&description, &picture), nullptr);
    IFace_GetLinks()->GetMouse = [](int* x, int* y, uint32_t* b)
    {
        *x = mouseX;
        *y = mouseY;
        *b = buttons;
    };
    // A press above the first row selects nothing: Enter then edits slot 0, which is empty.
    mouseX = 420;
    mouseY = 30;
    onService = []()
    {
        static int pass = 0;
        if (++pass == 1) buttons = 1;
        if (pass == 2) buttons = 0;
    };
    script = {0x1C, 0x1E, 0x1C};
    scriptAt = 0;
    path = IFace_SaveGameMenu(&description, &picture);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), Path(0));
    EXPECT_STREQ(description, "a");
    Graph_FreeBitmap(&picture);
}

TEST_F(SaveScreenTest, TheLoadScreenReturnsOnlySlotsThatHoldAGame)
{
    Write(1, Head(kDusb, 1, 2, "saved", 276, 208));
    Write(2, Head(kDusb, 1, 3, "foreign", 276, 208));
    struct Case
    {
        std::vector<uint32_t> keys;
        int slot;
    };
    const Case cases[] = {
        {{0x50, 0x1C}, 1},
        {{0x1C}, -1},                  // slot 0 is empty
        {{0x50, 0x50, 0x1C}, -1},      // a foreign file is an empty slot
        {{0x48, 0x50, 0x50, 0x1C}, 1}, // Up wraps to the back button and back
        {{0x0F, 0x1C}, -1},            // Tab is ignored
        {{0x48, 0x1C}, -1},            // the back button
        {{0x01}, -1},
    };
    for (const Case& c : cases)
    {
        script = c.keys;
        scriptAt = 0;
        const char* path = IFace_LoadGameMenu();
        if (c.slot < 0)
            EXPECT_EQ(path, nullptr) << c.keys.size();
        else
        {
            ASSERT_NE(path, nullptr);
            EXPECT_EQ(std::string(path), Path(c.slot));
        }
    }
}
} // namespace
