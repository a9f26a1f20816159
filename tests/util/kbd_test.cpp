/*
 * Feeds scan codes with explicit timestamps into the keyboard module and checks what its contexts
 * report: buffered events, key states, press and release times, held time. The fixture starts the
 * module before a test and stops it afterwards; a null context argument stands for the default
 * context. Contexts a test creates are stacked above that one, and a key travels from the newest
 * down, as far as the masks on the way let it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "test_save_stream.h"
#include "test_services.h"
#include "contracts/bytes.h"
#include "util/src/kbd.h"

namespace
{
// Scan codes as Kbd_ProcessScanCode takes them for a press. Alt and Ctrl also produce events of
// their own.
constexpr uint32_t KEY_P = 0x19;
constexpr uint32_t KEY_ALT = 0x38;
constexpr uint32_t KEY_CTRL = 0x1D;
constexpr uint32_t KEY_B = 0x30;
// Added to a scan code to report its release, so KEY_P goes up as 0x99.
constexpr uint32_t RELEASE = 0x80;

class KbdTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(Kbd_SysInitialize(ts, &desc), 0);
        ASSERT_EQ(Kbd_SysStartup(), 0);
        // Drops the start-up messages, so that a test compares just the text it caused itself.
        ts.ClearLog();
    }
    // Assumes a running module: a test that stops it has to start it again before it ends.
    void TearDown() override
    {
        Kbd_SysShutdown();
        Kbd_SysTerminate();
    }
    TestServices ts;
    ModuleDesc desc{};
};
} // namespace

TEST_F(KbdTest, LifecycleTextsAndSaveBlock)
{
    // A second start is refused with 1 and an error text, and the running module keeps working, as
    // the save below shows.
    EXPECT_EQ(Kbd_SysInitialize(ts, nullptr), 1);
    EXPECT_EQ(Kbd_SysStartup(), 1);
    EXPECT_EQ(ts.Log(LogChannel::Error), "Kbd_SysInitialize: Attempt to reinitialize Kbd system\n"
                                         "Kbd_SysStartup: Attempt to restart Kbd system\n");
    ASSERT_EQ(Kbd_Save(TestSaveStream::Write), 0);
    // The block is a four-byte tag, a little-endian 1 and a zero word. It contains zero bytes,
    // hence memcmp with an explicit length.
    ASSERT_EQ(TestSaveStream::Bytes().size(), 12u);
    EXPECT_EQ(memcmp(TestSaveStream::Bytes().data(), "KbdB\1\0\0\0\0\0\0\0", 12), 0);
    // Leaves an unread press and a key held down, so that the restore has something to reset.
    Kbd_ProcessScanCode(KEY_P, 5);
    ts.ClearLog();
    EXPECT_EQ(Kbd_Restore(TestSaveStream::Read), 0);
    EXPECT_EQ(ts.Log(LogChannel::Status), "Restoring: Kbd System \n");
    EXPECT_EQ(Kbd_GetKey(nullptr), 0u); // restore reset the buffered press
    EXPECT_EQ(Kbd_GetKeyDown(nullptr, KEY_P), 0u);
    // Turns the 1 after the tag into 2, which must be refused. The rewind is needed because the
    // first restore has already read the stream.
    TestSaveStream::Bytes()[4] = 2;
    TestSaveStream::Rewind();
    EXPECT_EQ(Kbd_Restore(TestSaveStream::Read), 1);
}

TEST_F(KbdTest, ModifiersTravelWithEventsAndStateLatchIsConsumed)
{
    // Event values are the scan code plus modifier bits from bit 16 up: with Alt down, 0x19 is
    // read as 0x40019.
    Kbd_ProcessScanCode(KEY_ALT, 10);
    Kbd_ProcessScanCode(KEY_P, 20);
    EXPECT_EQ(Kbd_GetKeyEvent(nullptr), 0x40038u); // Alt's own press carries its bit
    EXPECT_EQ(Kbd_GetKeyEvent(nullptr), 0x40019u);
    EXPECT_EQ(Kbd_GetKeyEvent(nullptr), 0u);
    // Asks about the key's state, not the buffer, which is empty by now. The modifiers have to
    // match exactly; afterwards the state reads 1, still down.
    EXPECT_EQ(Kbd_TestKeyEvent(nullptr, 0x40019), 1u);
    EXPECT_EQ(Kbd_GetKeyStates(nullptr, nullptr)[KEY_P].state, 1u); // latch cleared
    EXPECT_EQ(Kbd_TestKeyEvent(nullptr, 0x19), 0u);                 // modifiers differ
    Kbd_ProcessScanCode(KEY_ALT | RELEASE, 30);
    Kbd_ProcessScanCode(KEY_CTRL, 31);
    Kbd_ProcessScanCode(KEY_ALT, 32);
    Kbd_ProcessScanCode(KEY_B, 33);
    // Skips the presses of Ctrl and Alt themselves. Releasing Alt put no event in the buffer, so
    // two reads are enough to reach B with both bits, 0x80000 and 0x40000.
    Kbd_GetKey(nullptr);
    Kbd_GetKey(nullptr);
    EXPECT_EQ(Kbd_GetKeyEvent(nullptr), 0xC0030u);
}

TEST_F(KbdTest, MasksSwallowPressesButStatesAndReleasesPass)
{
    KbdContext* below = Kbd_CreateContext();
    KbdContext* top = Kbd_CreateContext();
    // The two masks work apart: KEY_P is held back from lower buffers, 0x10 from lower key states.
    Kbd_MaskKeyOff(top, BUFFER_OUT, KEY_P);
    Kbd_MaskKeyOff(top, KBD_MASK_STATE_OUT, 0x10);
    Kbd_ProcessScanCode(KEY_P, 100);
    EXPECT_EQ(Kbd_GetKey(top), KEY_P);
    EXPECT_EQ(Kbd_GetKey(below), 0u);
    EXPECT_EQ(Kbd_GetKey(nullptr), 0u);
    // The press was swallowed as an event, yet the state and its time went all the way down.
    EXPECT_EQ(Kbd_GetKeyDown(below, KEY_P), 1u);
    EXPECT_EQ(Kbd_GetKeyStates(nullptr, nullptr)[KEY_P].pressTime, 100u);

    // A key whose state is not passed down still reaches below when released.
    Kbd_ProcessScanCode(0x10, 110);
    EXPECT_EQ(Kbd_GetKeyDown(below, 0x10), 0u);
    below->keys[0x10].state = 1; // as if held from before the top context came
    // If the mask stopped releases too, a key held since before the mask was set would stay down
    // in the lower context for good.
    Kbd_ProcessScanCode(0x10 | RELEASE, 120);
    EXPECT_EQ(below->keys[0x10].state, 0u);
    EXPECT_EQ(below->keys[0x10].releaseTime, 120u);

    // Empties both buffers so that the reads below can find nothing but the press of 0x11.
    Kbd_FlushBuffer(top);
    Kbd_FlushBuffer(below);
    // Stops top from buffering for itself; passing events on is a separate mask, so below still
    // gets the key.
    Kbd_ClearMaskAll(top, KBD_MASK_BUFFER);
    Kbd_ProcessScanCode(0x11, 130);
    EXPECT_EQ(Kbd_GetKey(top), 0u);
    EXPECT_EQ(Kbd_GetKey(below), 0x11u);
    Kbd_DestroyContext(top);
    Kbd_DestroyContext(below);
}

TEST_F(KbdTest, RepeatedPressesKeepFirstTimeAndHeldTimeCoversInterval)
{
    // The second press without a release is a repeat: it adds an event but leaves the press time
    // at 100.
    Kbd_ProcessScanCode(KEY_P, 100);
    Kbd_ProcessScanCode(KEY_P, 150);
    EXPECT_EQ(Kbd_GetKey(nullptr), KEY_P);
    EXPECT_EQ(Kbd_GetKey(nullptr), KEY_P);
    ts.SetTime(300);
    EXPECT_EQ(Kbd_GetHeldTime(nullptr, KEY_P, 200, 300), 100u); // still down
    // Counted from the first press: 300 - 100 = 200. Counting from the repeat at 150 would give
    // 150.
    EXPECT_EQ(Kbd_GetHeldTime(nullptr, KEY_P, 50, 300), 200u);
    Kbd_ProcessScanCode(KEY_P | RELEASE, 250);
    struct Case
    {
        uint32_t from, to, held;
    };
    // The key was down from 100 to 250, and the result is the overlap with the window: 250 - 200 =
    // 50, then 120 - 100 = 20. Windows that miss the interval give 0 and must not wrap around as
    // unsigned differences.
    for (Case c : {Case{200, 300, 50}, {260, 300, 0}, {0, 120, 20}, {0, 90, 0}, {400, 500, 0}})
        EXPECT_EQ(Kbd_GetHeldTime(nullptr, KEY_P, c.from, c.to), c.held) << c.from << ".." << c.to;
}

TEST_F(KbdTest, FullRingDropsOldestAndDeliversEachEventOnce)
{
    // One code more than the ring holds. None is a modifier, which would add bits to later events,
    // and none is 0, which ends the read loop.
    const uint32_t keys[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1E,
                             0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x2C, 0x2D, 0x2E,
                             0x2F, 0x30, 0x31, 0x32, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    static_assert(sizeof(keys) / sizeof(keys[0]) == 33);
    for (uint32_t k : keys) Kbd_ProcessScanCode(k, 1);
    std::vector<uint32_t> read;
    while (uint32_t k = Kbd_GetKey(nullptr)) read.push_back(k);
    // The first code, 0x10, was pushed out; the other 32 arrive in the order they were pressed.
    EXPECT_EQ(read, std::vector<uint32_t>(keys + 1, keys + 33));
}

TEST_F(KbdTest, DestroyingOlderContextUnlinksOnlyIt)
{
    KbdContext* a = Kbd_CreateContext();
    KbdContext* b = Kbd_CreateContext();
    // The chain is b, a, default. Taking out the middle one has to join its neighbours, which the
    // press below then travels through.
    Kbd_DestroyContext(a);
    EXPECT_EQ(Kbd_GetTopContext(), b);
    EXPECT_EQ(b->next, Kbd_GetDefaultContext());
    Kbd_ProcessScanCode(KEY_P, 1);
    EXPECT_EQ(Kbd_GetKey(b), KEY_P);
    EXPECT_EQ(Kbd_GetKey(nullptr), KEY_P);
    Kbd_DestroyContext(b);
    EXPECT_EQ(Kbd_GetTopContext(), Kbd_GetDefaultContext());
    EXPECT_EQ(Kbd_GetDefaultContext()->prev, nullptr);
}

TEST_F(KbdTest, CharacterTablesAndPushChar)
{
    EXPECT_EQ(Kbd_AsciiToScan('A'), 0x1Eu);
    EXPECT_EQ(Kbd_AsciiToScan('a'), 0x1Eu);
    EXPECT_EQ(Kbd_AsciiToScan('5'), 0x06u);
    // 0 means that no key produces the character.
    EXPECT_EQ(Kbd_AsciiToScan('~'), 0u);
    EXPECT_EQ(Kbd_ScanToAscii(0x1E), 'a');
    EXPECT_EQ(Kbd_ScanToAscii(0x1E | KBD_MOD_RSHIFT), 'A');
    EXPECT_EQ(Kbd_ScanToAscii(0x28 | KBD_MOD_LSHIFT), '"');
    EXPECT_EQ(Kbd_ScanToAscii(0x7E), '.');
    EXPECT_EQ(Kbd_ScanToAscii(0x7E | KBD_MOD_LSHIFT), 0);
    // The upper-case letter arrives as plain 0x10 without a shift bit. The second character has no
    // scan code, so nothing readable follows.
    Kbd_PushChar(nullptr, 'Q');
    Kbd_PushChar(nullptr, '~');
    EXPECT_EQ(Kbd_GetKeyEvent(nullptr), 0x10u);
    EXPECT_EQ(Kbd_GetKeyEvent(nullptr), 0u);
}

TEST_F(KbdTest, ResetAllClearsEveryContext)
{
    KbdContext* top = Kbd_CreateContext();
    // 0x2A is left Shift, pressed to give the reset a modifier to clear.
    Kbd_ProcessScanCode(0x2A, 5);
    Kbd_ProcessScanCode(KEY_P, 6);
    Kbd_ResetAll();
    for (KbdContext* c : {top, Kbd_GetDefaultContext()})
    {
        EXPECT_EQ(c->modifiers, 0u);
        EXPECT_EQ(Kbd_GetKey(c), 0u);
        EXPECT_EQ(c->keys[KEY_P].state, 0u);
        EXPECT_EQ(c->keys[KEY_P].pressTime, 0u);
    }
    Kbd_DestroyContext(top);
}

TEST_F(KbdTest, MisuseIsFatalWithItsText)
{
    struct Case
    {
        void (*call)();
        const char* text;
    };
    // Static, so that the lambdas can use it without a capture and still convert to plain function
    // pointers. Zeroed, its id cannot equal its own address, which is how a context is recognized.
    static KbdContext fake;
    fake = {};
    const Case cases[] = {
        {[] { Kbd_DestroyContext(nullptr); }, "pContext != ((void *)0)"},
        {[] { Kbd_FlushBuffer(&fake); }, "(INT)(pContext) == (pContext)->id"},
        {[] { Kbd_SetMaskAll(nullptr, 4); }, "(ULONG)idMask <= BUFFER_OUT"},
        {[] { Kbd_MaskKeyOn(nullptr, 0, 128); }, "(ULONG)idKey < KBD_KEYS"},
        {[] { Kbd_GetKeyDown(nullptr, 200); }, "(ULONG)idKey < KBD_KEYS"},
    };
    for (const Case& c : cases)
    {
        try
        {
            c.call();
            // Reached when the call returns although it should have thrown.
            ADD_FAILURE() << c.text;
        }
        catch (const TestFatalError& e)
        {
            EXPECT_EQ(e.message, c.text);
            EXPECT_EQ(e.file, "util/src/kbd");
        }
    }
    // With the module gone there is no default context, so null no longer stands for one and is
    // refused.
    Kbd_SysShutdown();
    Kbd_SysTerminate();
    EXPECT_EQ(Kbd_GetDefaultContext(), nullptr);
    try
    {
        Kbd_GetKey(nullptr);
        ADD_FAILURE();
    }
    catch (const TestFatalError& e)
    {
        EXPECT_EQ(e.message, "pContext != ((void *)0)");
    }
    // TearDown shuts the module down once more and needs it running.
    ASSERT_EQ(Kbd_SysInitialize(ts, nullptr), 0);
    ASSERT_EQ(Kbd_SysStartup(), 0);
}
