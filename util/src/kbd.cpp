/*
 * Feeds raw key events into a linked stack of contexts, newest first, each holding its own key
 * records, modifiers and event ring. Kbd_ProcessScanCode updates states from the top down and then
 * offers presses to the rings; the masks of each context decide what it records and what it lets
 * through. Readers either poll the key records or consume the ring. A null context generally
 * stands for the default one, which start-up creates, so those calls need a completed start-up.
 * Invalid contexts, masks or keys end the program through kbd_Fatal.
 */
#include "util/src/kbd.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "util/src/module.h"

namespace
{
ModuleLife kbd_life = {"Kbd", "Kbd"};
KbdContext* kbd_top = nullptr;
KbdContext* kbd_default = nullptr;

constexpr const char* KBD_SOURCE = "util/src/kbd";

[[noreturn]] void kbd_Fatal(const char* text, int line)
{
    if (kbd_life.services && kbd_life.services->Fatal)
        kbd_life.services->Fatal(text, KBD_SOURCE, line);
    // Ends the program even if the service returns or is absent; the checks below rely on not
    // coming back.
    abort();
}

// Replaces null by the default context, then verifies that the context holds its own address.
// Callers must continue with the returned pointer, not with the argument.
KbdContext* kbd_Check(KbdContext* context, int line)
{
    if (!context) context = kbd_default;
    if (!context) kbd_Fatal("pContext != ((void *)0)", line);
    if (reinterpret_cast<uintptr_t>(context) != context->id)
        kbd_Fatal("(INT)(pContext) == (pContext)->id", line);
    return context;
}

void kbd_CheckMask(uint32_t mask, int line)
{
    if (mask > BUFFER_OUT) kbd_Fatal("(ULONG)idMask <= BUFFER_OUT", line);
}

void kbd_CheckKey(uint32_t key, int line)
{
    if (key >= KBD_KEYS) kbd_Fatal("(ULONG)idKey < KBD_KEYS", line);
}

// Each mask is a bit field with one bit per key: key 0x2A (42) is bit 2 of byte 5. Mask and key
// must already be in range.
bool kbd_Has(const KbdContext* c, uint32_t mask, uint32_t key)
{
    return (c->masks[mask][key / 8] >> (key % 8)) & 1;
}

// A full ring drops its oldest unread event, so every event is read at most once.
void kbd_Buffer(KbdContext* c, uint32_t event)
{
    // The counts keep growing, and their difference is the number of unread events; only the slot
    // index is reduced by the ring size. Both sides increment before indexing, so the first event
    // uses slot 1.
    if (c->writeCount - c->readCount >= KBD_RING) ++c->readCount;
    ++c->writeCount;
    c->ring[c->writeCount % KBD_RING] = event;
}

uint32_t kbd_ModifierOf(uint32_t key)
{
    switch (key)
    {
        case 0x1D:
            return KBD_MOD_CTRL;
        case 0x2A:
            return KBD_MOD_LSHIFT;
        case 0x36:
            return KBD_MOD_RSHIFT;
        case 0x38:
            return KBD_MOD_ALT;
        default:
            return 0;
    }
}

// Applies one event to a context and, by recursion, to those below. Presses obey the masks;
// releases ignore them and reach every lower context, so a key cannot stay down there because a
// mask changed while it was held.
void kbd_StateStep(KbdContext* c, uint32_t key, bool release, uint32_t time)
{
    KbdKeyRecord& r = c->keys[key];
    if (!release)
    {
        if (kbd_Has(c, KBD_MASK_STATE, key))
        {
            r.state &= 0xFFFF;
            // A repeated press while the key is down keeps the original pressTime, so held times
            // count from the first press. The fresh-press bit is set again each time.
            if (!(r.state & KBD_KEY_DOWN)) r.pressTime = time;
            r.state = KBD_KEY_PRESSED | KBD_KEY_DOWN;
        }
        if (kbd_Has(c, KBD_MASK_STATE_OUT, key) && c->next)
            kbd_StateStep(c->next, key, release, time);
    }
    else
    {
        r.state &= 0xFFFF;
        // A release without a recorded press leaves releaseTime alone.
        if (r.state != 0)
        {
            r.state = 0;
            r.releaseTime = time;
        }
        if (c->next) kbd_StateStep(c->next, key, release, time);
    }
    // Modifiers follow in each context the event reaches, even if its state mask excludes the key.
    if (uint32_t bit = kbd_ModifierOf(key))
    {
        if (release)
            c->modifiers &= ~bit;
        else
            c->modifiers |= bit;
    }
}

// Masks, links and id survive, so the context stays in the stack with its filtering unchanged.
void kbd_Reset(KbdContext* c)
{
    c->writeCount = c->readCount = 0;
    c->modifiers = 0;
    memset(c->keys, 0, sizeof(c->keys));
}

uint32_t kbd_Read(KbdContext* c)
{
    // 0 stands for an empty ring.
    if (c->readCount >= c->writeCount) return 0;
    ++c->readCount;
    return c->ring[c->readCount % KBD_RING];
}
} // namespace

char KbdUnshifted[KBD_KEYS];
char KbdShifted[KBD_KEYS];

void Kbd_ResetCharTables(void)
{
    memset(KbdUnshifted, 0, sizeof(KbdUnshifted));
    memset(KbdShifted, 0, sizeof(KbdShifted));
    auto put = [](char* table, int first, const char* text)
    {
        // Fills consecutive key codes: the first string puts '1' at 0x02 and '=' at 0x0D. Codes
        // not listed keep the 0 from the clearing above, meaning no character.
        for (int i = 0; text[i]; ++i) table[first + i] = text[i];
    };
    put(KbdUnshifted, 0x02, "1234567890-=");
    put(KbdUnshifted, 0x10, "qwertyuiop[]");
    put(KbdUnshifted, 0x1E, "asdfghjkl;'`");
    put(KbdUnshifted, 0x2C, "zxcvbnm,./");
    put(KbdUnshifted, 0x70, "0123456789-*/+.");
    put(KbdShifted, 0x02, "!@#$%^&*()_+");
    put(KbdShifted, 0x10, "QWERTYUIOP{}");
    put(KbdShifted, 0x1E, "ASDFGHJKL:\"`");
    put(KbdShifted, 0x2C, "ZXCVBNM<>?");
    for (char* table : {KbdUnshifted, KbdShifted})
    {
        table[0x0E] = 8;
        table[0x0F] = 9;
        table[0x1C] = 10;
        table[0x2B] = '\\';
        table[0x37] = '*';
        table[0x39] = ' ';
        table[0x4A] = '-';
        table[0x4B] = 8;
        table[0x4E] = '+';
    }
}

namespace
{
// The tables hold their US contents from the first moment, before any module starts.
struct KbdTablesInit
{
    KbdTablesInit() { Kbd_ResetCharTables(); }
} kbd_tablesInit;
} // namespace

MODULE_LIFE_INITIALIZE(Kbd, kbd_life, Kbd_SysStartup, Kbd_SysShutdown, Kbd_Save, Kbd_Restore,
                       nullptr, nullptr)

void Kbd_SysTerminate(void)
{
    ModuleLife_Terminate(kbd_life);
    // The default context survives a shutdown and is destroyed only here. Other contexts are left
    // to whoever created them.
    if (kbd_default)
    {
        KbdContext* d = kbd_default;
        kbd_default = nullptr;
        Kbd_DestroyContext(d);
    }
}

int Kbd_SysStartup(void)
{
    if (!ModuleLife_BeginStartup(kbd_life)) return 1;
    // A start-up after a shutdown reuses the existing default context along with its masks.
    if (!kbd_default) kbd_default = Kbd_CreateContext();
    return ModuleLife_EndStartup(kbd_life, kbd_default != nullptr);
}

void Kbd_SysShutdown(void)
{
    ModuleLife_Shutdown(kbd_life);
}

int Kbd_Save(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(kbd_life, write, "KbdB");
}

int Kbd_Restore(SysReadFunc read)
{
    kbd_life.services->LogStatus("Restoring: Kbd System \n");
    // Saved data holds no key state, so every context starts empty; this happens before the block
    // is read and thus even if reading fails.
    Kbd_ResetAll();
    return ModuleLife_ReadEmptyBlock(read, "KbdB") ? 0 : 1;
}

KbdContext* Kbd_CreateContext(void)
{
    if (!kbd_life.services) return nullptr;
    auto* c = static_cast<KbdContext*>(kbd_life.services->Alloc(sizeof(KbdContext)));
    if (!c) return nullptr;
    memset(c, 0, sizeof(*c));
    c->id = reinterpret_cast<uintptr_t>(c);
    // A new context records, buffers and passes on every key until its masks are narrowed, so
    // pushing one does not cut off those below.
    memset(c->masks, 0xFF, sizeof(c->masks));
    c->next = kbd_top;
    if (kbd_top) kbd_top->prev = c;
    kbd_top = c;
    return c;
}

void Kbd_DestroyContext(KbdContext* context)
{
    // Null is refused before kbd_Check, which would otherwise substitute and destroy the default
    // context.
    if (!context) kbd_Fatal("pContext != ((void *)0)", __LINE__);
    KbdContext* c = kbd_Check(context, __LINE__);
    // Only this context leaves the stack; newer ones keep their place above the older ones.
    if (c->prev)
        c->prev->next = c->next;
    else if (kbd_top == c)
        kbd_top = c->next;
    if (c->next) c->next->prev = c->prev;
    // After this, calls with a null context are fatal until a start-up creates a new default.
    if (kbd_default == c) kbd_default = nullptr;
    c->id = 0;
    kbd_life.services->Free(c);
}

void Kbd_SetMaskAll(KbdContext* context, uint32_t mask)
{
    KbdContext* c = kbd_Check(context, __LINE__);
    kbd_CheckMask(mask, __LINE__);
    memset(c->masks[mask], 0xFF, sizeof(c->masks[mask]));
}

void Kbd_ClearMaskAll(KbdContext* context, uint32_t mask)
{
    KbdContext* c = kbd_Check(context, __LINE__);
    kbd_CheckMask(mask, __LINE__);
    memset(c->masks[mask], 0, sizeof(c->masks[mask]));
}

void Kbd_MaskKeyOn(KbdContext* context, uint32_t mask, uint32_t key)
{
    KbdContext* c = kbd_Check(context, __LINE__);
    kbd_CheckMask(mask, __LINE__);
    kbd_CheckKey(key, __LINE__);
    c->masks[mask][key / 8] = static_cast<uint8_t>(c->masks[mask][key / 8] | (1u << (key % 8)));
}

void Kbd_MaskKeyOff(KbdContext* context, uint32_t mask, uint32_t key)
{
    KbdContext* c = kbd_Check(context, __LINE__);
    kbd_CheckMask(mask, __LINE__);
    kbd_CheckKey(key, __LINE__);
    c->masks[mask][key / 8] = static_cast<uint8_t>(c->masks[mask][key / 8] & ~(1u << (key % 8)));
}

// Discards unread events only; key states and modifiers stay.
void Kbd_FlushBuffer(KbdContext* context)
{
    KbdContext* c = kbd_Check(context, __LINE__);
    c->writeCount = c->readCount = 0;
}

uint32_t Kbd_GetKey(KbdContext* context)
{
    // Consumes one event and drops its modifier bits, which start at bit 16.
    return Kbd_GetKeyEvent(context) & 0xFF;
}

int Kbd_CheckEscape(void)
{
    uint32_t key;
    // Presses read before Escape are lost, and those after it stay buffered; without an Escape the
    // ring ends up empty.
    while ((key = Kbd_GetKey(nullptr)) != 0)
        if ((key & 0x7F) == 1) return 1;
    return 0;
}

uint32_t Kbd_GetKeyEvent(KbdContext* context)
{
    return kbd_Read(kbd_Check(context, __LINE__));
}

uint32_t Kbd_GetKeyDown(KbdContext* context, uint32_t key)
{
    KbdContext* c = kbd_Check(context, __LINE__);
    kbd_CheckKey(key, __LINE__);
    uint32_t state = c->keys[key].state;
    // Reading clears the fresh-press bit in the record. The result holds just the low bits, so it
    // is nonzero while the key is down.
    c->keys[key].state = state & 0xFFFF;
    return state & 0xFFFF;
}

uint32_t Kbd_TestKeyEvent(KbdContext* context, uint32_t event)
{
    KbdContext* c = kbd_Check(context, __LINE__);
    // Modifiers must match exactly: 0x8002E needs Ctrl alone with key 0x2E, and an additional
    // Shift makes it fail.
    if (c->modifiers != (event & 0xFFFF0000u)) return 0;
    return Kbd_GetKeyDown(c, event & 0x7F);
}

// Measures how long the latest press overlaps the interval from..to. Pressed at 100 and released
// at 250, the interval 150 to 200 gives 200 - 150 = 50.
uint32_t Kbd_GetHeldTime(KbdContext* context, uint32_t key, uint32_t from, uint32_t to)
{
    KbdContext* c = kbd_Check(context, __LINE__);
    kbd_CheckKey(key, __LINE__);
    if (kbd_life.services->Now() < from) return 0;
    const KbdKeyRecord& r = c->keys[key];
    // A release older than the press belongs to an earlier stroke: the key is still down, so its
    // end is open.
    uint32_t release = r.releaseTime < r.pressTime ? UINT32_MAX : r.releaseTime;
    if (from >= release) return 0;
    uint32_t end = release < to ? release : to;
    uint32_t start = r.pressTime > from ? r.pressTime : from;
    return end > start ? end - start : 0; // a press after the interval held nothing in it
}

KbdKeyRecord* Kbd_GetKeyStates(KbdContext* context, uint32_t* count)
{
    KbdContext* c = kbd_Check(context, __LINE__);
    if (count) *count = KBD_KEYS;
    // This is the live array inside the context, not a copy; it is valid only until the context is
    // destroyed.
    return c->keys;
}

char Kbd_ScanToAscii(uint32_t event)
{
    const char* table = (event & (KBD_MOD_LSHIFT | KBD_MOD_RSHIFT)) ? KbdShifted : KbdUnshifted;
    return table[event & 0x7F];
}

uint32_t Kbd_AsciiToScan(char character)
{
    // Only the unshifted table is searched, so 'A' finds the key of 'a', while '!' finds none in
    // the US table and gives 0. The lowest code wins: digits resolve to the row at 0x02, not to
    // 0x70 and up.
    char lower = static_cast<char>(tolower(static_cast<unsigned char>(character)));
    for (uint32_t k = 0; k < KBD_KEYS; ++k)
    {
        if (KbdUnshifted[k] == lower) return k;
    }
    return 0;
}

void Kbd_PushChar(KbdContext* context, char character)
{
    KbdContext* c = kbd_Check(context, __LINE__);
    uint32_t key = Kbd_AsciiToScan(character);
    // Goes straight into the ring, bypassing masks and key states, and carries no modifiers.
    // Characters without a key are dropped.
    if (key) kbd_Buffer(c, key);
}

void Kbd_ResetAll(void)
{
    for (KbdContext* c = kbd_top; c; c = c->next) kbd_Reset(c);
}

void Kbd_ProcessScanCode(uint32_t raw, uint32_t time)
{
    if (!kbd_top) return;
    uint32_t key = raw & 0x7F;
    bool release = (raw & 0x80) != 0;
    // States come first, so a buffered Shift press already carries its own modifier bit. Raw 0xAA
    // is the release of key 0x2A and is not buffered.
    kbd_StateStep(kbd_top, key, release, time);
    if (release) return;
    for (KbdContext* c = kbd_top; c; c = c->next)
    {
        if (kbd_Has(c, KBD_MASK_BUFFER, key)) kbd_Buffer(c, key | c->modifiers);
        // Tested after buffering: a context that blocks the key still receives the press itself,
        // and only those below miss it.
        if (!kbd_Has(c, BUFFER_OUT, key)) break;
    }
}

KbdContext* Kbd_GetTopContext(void)
{
    return kbd_top;
}
KbdContext* Kbd_GetDefaultContext(void)
{
    return kbd_default;
}
