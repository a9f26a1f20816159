// Item files: header, names, values and their lookups, refused files, and the preload-list
// data checksum.
#include "content_fixture.h"
#include "win/src/content/item.h"

namespace
{
using contenttest::ContentTest;

// Writes small item files, loads them through the item system and checks the resulting block, the
// typed lookups, the log and the checksum of a preload list. SetUp has to bring the item system up
// and register its type before anything is loaded. Load then writes and loads one file and gives
// back its handle, or null if the file was refused. Tests pass that handle to the Item_GetData
// lookups, or to Block for a copy of the header fields.
class ItemTest : public ContentTest
{
  protected:
    void SetUp() override
    {
        ContentTest::SetUp();
        ModuleDesc desc{};
        ASSERT_EQ(Item_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Item_SysStartup(), 0);
        Item_RegisterType();
        // Drops whatever starting up has logged, so tests see only the messages of their own
        // loads.
        ts.ClearLog();
    }
    // The default name also turns up in the expected log lines and in the resource requests, so it
    // must be changed there too.
    MHANDLE Load(const std::string& text, const char* name = "thing.itm")
    {
        Write(name, text);
        return Item_LoadItem(name);
    }
    // Copies the block while the handle is locked, so tests never use the locked pointer after the
    // unlock.
    ItemBlock Block(MHANDLE item)
    {
        ItemBlock b = *static_cast<ItemBlock*>(ts->HandleLock(item));
        ts->HandleUnlock(item);
        return b;
    }
};

TEST_F(ItemTest, ReadsNamesAndTypedValues)
{
    MHANDLE item = Load("# an enemy\n ITEM 1.0\nNAME bgy1\nFUNC BGY_New\nANIM bgy.nwx\nDATA 4\n"
                        "INT HIT_CHOR 3\nFLOAT HEALTH 2.5\n  STR weapon pistol\nINT HIT_CHOR 9\n");
    ASSERT_NE(item, nullptr);
    ItemBlock b = Block(item);
    EXPECT_EQ(b.Id, item);
    // The name and the animation are turned into capitals, but the function keeps its case.
    EXPECT_STREQ(b.name, "BGY1");
    EXPECT_STREQ(b.function, "BGY_New");
    EXPECT_STREQ(b.animation, "BGY.NWX");
    EXPECT_EQ(b.checksum, 0u);
    int32_t i = 0;
    // Keys match regardless of case: the file has HIT_CHOR and the lookup asks for hit_chor.
    EXPECT_EQ(Item_GetDataInt(item, "hit_chor", &i), 0);
    EXPECT_EQ(i, 9); // the later value wins
    float f = 0;
    EXPECT_EQ(Item_GetDataFloat(item, "Health", &f), 0);
    EXPECT_FLOAT_EQ(f, 2.5f);
    char text[16];
    EXPECT_EQ(Item_GetDataStr(item, "WEAPON", text, sizeof(text)), 0);
    EXPECT_STREQ(text, "PISTOL");
    // Another kind than asked gives that kind's zero; a missing key gives 1.
    EXPECT_EQ(Item_GetDataInt(item, "HEALTH", &i), 0);
    // i held 9 before the call, so the zero was really written and not just left alone.
    EXPECT_EQ(i, 0);
    EXPECT_EQ(Item_GetDataFloat(item, "HIT_CHOR", &f), 0);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(Item_GetDataStr(item, "HIT_CHOR", text, sizeof(text)), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(Item_GetDataInt(item, "ABSENT", &i), 1);
    // The text is always terminated within the size given.
    char small[4] = {'x', 'x', 'x', 'x'};
    // The buffer starts full of x with no terminator. PISTOL is cut to three letters plus the
    // null, and the call still returns 0.
    EXPECT_EQ(Item_GetDataStr(item, "WEAPON", small, sizeof(small)), 0);
    EXPECT_STREQ(small, "PIS");
    EXPECT_TRUE(Logged(LogChannel::Status, "item_LoadItemFile: Loading <thing.itm>...\n"));
}

TEST_F(ItemTest, NullNamesLongNamesAndStrayLines)
{
    const std::string forty(40, 'n');
    MHANDLE item = Load("ITEM 1.0\nNAME " + forty +
                        "\nFUNC null\nANIM NULL\nbogus line\nDATA 3\n"
                        "INT A 1\nnonsense\nSTR B c\n");
    ASSERT_NE(item, nullptr);
    ItemBlock b = Block(item);
    // Only 32 of the 40 letters are kept, in capitals, and the terminator comes after them.
    EXPECT_EQ(std::string(b.name), std::string(32, 'N'));
    // The word null, in either case, means no name and is stored as an empty string.
    EXPECT_STREQ(b.function, "");
    EXPECT_STREQ(b.animation, "");
    EXPECT_TRUE(
        Logged(LogChannel::Warning,
               "Item_LoadItem: Name exceeds max size of 32 in item thing.itm, Name truncated.\n"));
    EXPECT_TRUE(Logged(LogChannel::Warning, "item_LoadItemFile: Unknown directive in Item file:\n"
                                            "(W) <bogus line>\n") ||
                Logged(LogChannel::Warning, "<bogus line>\n"));
    EXPECT_TRUE(
        Logged(LogChannel::Warning, "item_LoadItemFile: Unknown directive in Item Data field:\n"));
    EXPECT_TRUE(
        Logged(LogChannel::Warning, "item_LoadItemFile: 1 fields in item data field unfilled\n"));
}

TEST_F(ItemTest, BadHeadersAreRefused)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* message;
    } cases[] = {
        {"no header", "NAME x\n", "Item_LoadItem: Expecting 'ITEM (major#).(minor#)'\n"},
        {"empty", "", "Item_LoadItem: Expecting 'ITEM (major#).(minor#)'\n"},
        {"version 2.0", "ITEM 2.0\n",
         "Item_LoadItem: Invalid version# <2,0> supported version is: <1.0>\n"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Two cases expect the same message, so without clearing the log the second could pass on
        // the text of the first.
        ts.ClearLog();
        const std::string file = "bad" + std::to_string(n++) + ".itm";
        EXPECT_EQ(Load(c.text, file.c_str()), nullptr);
        EXPECT_TRUE(Logged(LogChannel::Warning, c.message));
    }
    EXPECT_EQ(Item_LoadItem("absent.itm"), nullptr);
}

TEST_F(ItemTest, ChecksumCoversNonBlankBytesOfItemAndPhysicsFiles)
{
    Write("a.itm", std::string("ITEM 1.0\nNAME A\n"));
    // The same text as a.itm apart from spaces, a tab, a carriage return and extra line ends, so
    // both must give the same checksum.
    Write("b.itm", std::string("  ITEM\t1.0\r\n\nNAME   A  \n"));
    Write("p.phy", std::string("PHYS 1.0\n"));
    Write("s.wav", demofmt::Wav(demofmt::Bytes(10, 128)));
    Write("sounds.lst", std::string("1463899716 s.wav\n"));
    Write("one.lst", std::string("1230259533 a.itm\n1346918739 p.phy\nrubbish\n"));
    Write("two.lst", std::string("1230259533 b.itm\n1346918739 p.phy\n1230259533 none.itm\n"));
    // This list names only a sound file, which is not counted, so the seed comes back unchanged.
    EXPECT_EQ(Item_ChecksumPreloadList("sounds.lst"), ITEM_CHECKSUM_SEED);
    const uint32_t one = Item_ChecksumPreloadList("one.lst");
    EXPECT_NE(one, ITEM_CHECKSUM_SEED);
    // The rubbish line in one list and the absent none.itm in the other add nothing to the sum.
    EXPECT_EQ(Item_ChecksumPreloadList("two.lst"), one);
    // By hand: rotate left by one and XOR each byte.
    uint32_t expected = ITEM_CHECKSUM_SEED;
    // The text is a.itm followed by p.phy with the blanks taken out. Because of the rotation the
    // order of the files in the list matters.
    for (char c : std::string("ITEM1.0NAMEAPHYS1.0"))
        expected = ((expected << 1) | (expected >> 31)) ^ uint8_t(c);
    EXPECT_EQ(one, expected);
    MHANDLE item = Load("ITEM 1.0\nPRELOAD: one.lst\n", "lvl.itm");
    ASSERT_NE(item, nullptr);
    // A PRELOAD line makes the loader store the list's checksum in the block; without one it stays
    // 0, as in the first test.
    EXPECT_EQ(Block(item).checksum, one);
}

TEST_F(ItemTest, FreeAndSizeThroughTheResourceManager)
{
    MHANDLE item = Load("ITEM 1.0\nDATA 1\nINT X 1\n");
    ASSERT_NE(item, nullptr);
    ResRequest size{RES_OP_SIZE, "thing.itm", ITEM_TYPE, reinterpret_cast<ResHandle>(item), 0};
    EXPECT_EQ(item_LoadItemFile(&size), 1);
    // At least the block itself, as the data records may add to it.
    EXPECT_GE(size.result, sizeof(ItemBlock));
    ResRequest other{RES_OP_PAGEIN, "thing.itm", ITEM_TYPE, reinterpret_cast<ResHandle>(item), 0};
    // An operation the loader does not handle returns 0.
    EXPECT_EQ(item_LoadItemFile(&other), 0);
    // Freeing only gives up the use of the item. The first purge releases it, and the second finds
    // nothing left.
    EXPECT_EQ(Res_Free(reinterpret_cast<ResHandle>(item)), 1);
    EXPECT_EQ(Res_PurgeAll(), 1); // the unused item is released with its records
    EXPECT_EQ(Res_PurgeAll(), 0);
}

TEST_F(ItemTest, SaveBlockIsTheEmptyItmBBlock)
{
    std::vector<uint8_t> saved;
    // The save callback captures nothing, so it reaches the local vector through this static
    // pointer, which is set again on each run because the vector is gone when the test ends.
    static std::vector<uint8_t>* sink;
    sink = &saved;
    EXPECT_EQ(Item_SysSave(
                  [](const void* d, uint32_t n)
                  {
                      sink->insert(sink->end(), static_cast<const uint8_t*>(d),
                                   static_cast<const uint8_t*>(d) + n);
                      return 0;
                  }),
              0);
    // Asserted first, because the next line reads four bytes from the start.
    ASSERT_EQ(saved.size(), 12u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "ItmB");
}
} // namespace
