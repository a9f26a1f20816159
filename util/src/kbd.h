// The Kbd module: a stack of keyboard contexts that turns raw key presses and releases into
// per-context key states and buffered key events. Keys are game key codes 0..127; a raw event
// is the key code with bit 7 set for a release.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

// Mask numbers.
constexpr uint32_t KBD_MASK_STATE = 0;     // record key states
constexpr uint32_t KBD_MASK_STATE_OUT = 1; // pass key states to the context below
constexpr uint32_t KBD_MASK_BUFFER = 2;    // buffer presses as events
constexpr uint32_t BUFFER_OUT = 3;         // pass presses below for buffering

// Modifier bits of a context and of buffered events.
constexpr uint32_t KBD_MOD_LSHIFT = 0x10000;
constexpr uint32_t KBD_MOD_RSHIFT = 0x20000;
constexpr uint32_t KBD_MOD_ALT = 0x40000;
constexpr uint32_t KBD_MOD_CTRL = 0x80000;

constexpr uint32_t KBD_KEY_DOWN = 0x1;
constexpr uint32_t KBD_KEY_PRESSED = 0x80000000u;

constexpr int KBD_KEYS = 128;
constexpr int KBD_RING = 32;

struct KbdKeyRecord
{
    uint32_t state;
    uint32_t pressTime;
    uint32_t releaseTime;
};

struct KbdContext
{
    uintptr_t id;     // the context's own address
    KbdContext* next; // the context below (older)
    KbdContext* prev; // the context above (newer)
    uint32_t ring[KBD_RING];
    uint32_t writeCount;
    uint32_t readCount;
    uint32_t modifiers;
    uint8_t masks[4][KBD_KEYS / 8];
    KbdKeyRecord keys[KBD_KEYS];
};

int Kbd_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Kbd_SysTerminate(void);
int Kbd_SysStartup(void);
void Kbd_SysShutdown(void);
int Kbd_Save(SysWriteFunc write);
int Kbd_Restore(SysReadFunc read);

// A null context means the default one everywhere except in Kbd_DestroyContext.
KbdContext* Kbd_CreateContext(void);
void Kbd_DestroyContext(KbdContext* context);
void Kbd_SetMaskAll(KbdContext* context, uint32_t mask);
void Kbd_ClearMaskAll(KbdContext* context, uint32_t mask);
void Kbd_MaskKeyOn(KbdContext* context, uint32_t mask, uint32_t key);
void Kbd_MaskKeyOff(KbdContext* context, uint32_t mask, uint32_t key);
void Kbd_FlushBuffer(KbdContext* context);
uint32_t Kbd_GetKey(KbdContext* context);
// Reads the default context's buffered presses: 1 when one of them is Escape.
int Kbd_CheckEscape(void);
uint32_t Kbd_GetKeyEvent(KbdContext* context);
uint32_t Kbd_GetKeyDown(KbdContext* context, uint32_t key);
uint32_t Kbd_TestKeyEvent(KbdContext* context, uint32_t event);
uint32_t Kbd_GetHeldTime(KbdContext* context, uint32_t key, uint32_t from, uint32_t to);
KbdKeyRecord* Kbd_GetKeyStates(KbdContext* context, uint32_t* count);
char Kbd_ScanToAscii(uint32_t event);
uint32_t Kbd_AsciiToScan(char character);
void Kbd_PushChar(KbdContext* context, char character);
void Kbd_ResetAll(void);
void Kbd_ProcessScanCode(uint32_t raw, uint32_t time);

// The top of the stack and the default context (null before start-up).
KbdContext* Kbd_GetTopContext(void);
KbdContext* Kbd_GetDefaultContext(void);

// The character of each key code without and with Shift (0 = none). Built in for a US keyboard;
// the key translation rebuilds them from the host's layout.
extern char KbdUnshifted[KBD_KEYS];
extern char KbdShifted[KBD_KEYS];
// Puts both tables back to their built-in US contents.
void Kbd_ResetCharTables(void);
