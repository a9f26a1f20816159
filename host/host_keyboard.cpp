/*
 * Translates SDL key codes into PC set-1 scan codes and virtual keys, and looks up scan codes from
 * a key or character. The layout queries read one shared table of 128 entries indexed by scan
 * code; the German and system tables start as the US one and overwrite parts of it. A key event
 * goes from the SDL scancode to a set-1 code with its extended flag, and from there through the
 * table to the virtual key.
 */
#include "host/host_keyboard.h"

#include <array>
#include <cstring>

#ifdef DUSTREL_HAVE_SDL2
#include <SDL.h>
#endif

namespace
{
struct KeyDef
{
    uint8_t vk;      // with Num Lock on for the keypad
    uint8_t plain;   // character without Shift, 0 = none
    uint8_t shifted; // character with Shift
};
using Layout = std::array<KeyDef, 128>;

// SDL scancodes (USB usage ids) 0..100 to set-1 codes.
constexpr uint8_t host_set1Low[101] = {
    0,    0,    0,    0,    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25,
    0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
    0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x1C, 0x01, 0x0E, 0x0F, 0x39,
    0x0C, 0x0D, 0x1A, 0x1B, 0x2B, 0x2B, 0x27, 0x28, 0x29, 0x33, 0x34, 0x35, 0x3A, 0x3B, 0x3C,
    0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58, 0x37, 0x46, 0x45, 0x52, 0x47,
    0x49, 0x53, 0x4F, 0x51, 0x4D, 0x4B, 0x50, 0x48, 0x45, 0x35, 0x37, 0x4A, 0x4E, 0x1C, 0x4F,
    0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52, 0x53, 0x56};
// Which of those arrive with the 0xE0 prefix: print screen, insert .. up, keypad divide, enter.
constexpr bool host_IsExtendedLow(int sc)
{
    return sc == 70 || (sc >= 73 && sc <= 82) || sc == 84 || sc == 88;
}

Layout host_MakeUs()
{
    Layout l{};
    auto row = [&](uint8_t first, const char* vks, const char* plain, const char* shifted)
    {
        // The three strings run in parallel and the NUL of `plain` ends the row, so all must have
        // equal length. In the first row i = 10 gives scan 0x0C the virtual key 0xBD, '-' and '_'.
        for (int i = 0; plain[i]; ++i)
            l[first + i] = {static_cast<uint8_t>(vks[i]), static_cast<uint8_t>(plain[i]),
                            static_cast<uint8_t>(shifted[i])};
    };
    row(0x02, "1234567890\xBD\xBB", "1234567890-=", "!@#$%^&*()_+");
    row(0x10, "QWERTYUIOP\xDB\xDD", "qwertyuiop[]", "QWERTYUIOP{}");
    row(0x1E, "ASDFGHJKL\xBA\xDE\xC0", "asdfghjkl;'`", "ASDFGHJKL:\"~");
    row(0x2C, "ZXCVBNM\xBC\xBE\xBF", "zxcvbnm,./", "ZXCVBNM<>?");
    l[0x2B] = {0xDC, '\\', '|'};
    l[0x56] = {0xE2, '\\', '|'};
    l[0x01] = {0x1B, 0, 0};
    l[0x0E] = {0x08, 8, 8};
    l[0x0F] = {0x09, 9, 9};
    l[0x1C] = {0x0D, 10, 10};
    l[0x39] = {0x20, ' ', ' '};
    l[0x1D] = {0x11, 0, 0};
    l[0x2A] = {0x10, 0, 0};
    l[0x36] = {0x10, 0, 0};
    l[0x38] = {0x12, 0, 0};
    l[0x3A] = {0x14, 0, 0};
    for (int i = 0; i < 10; ++i) l[0x3B + i] = {static_cast<uint8_t>(0x70 + i), 0, 0};
    l[0x57] = {0x7A, 0, 0};
    l[0x58] = {0x7B, 0, 0};
    l[0x45] = {0x90, 0, 0};
    l[0x46] = {0x91, 0, 0};
    l[0x5B] = {0x5B, 0, 0};
    l[0x5C] = {0x5C, 0, 0};
    l[0x5D] = {0x5D, 0, 0};
    l[0x37] = {0x6A, '*', 0};
    l[0x4A] = {0x6D, '-', 0};
    l[0x4E] = {0x6B, '+', 0};
    const uint8_t pad[] = {0x47, 0x48, 0x49, 0x4B, 0x4C, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53};
    const char padChars[] = "7894561230.";
    const uint8_t padVk[] = {0x67, 0x68, 0x69, 0x64, 0x65, 0x66, 0x61, 0x62, 0x63, 0x60, 0x6E};
    for (int i = 0; i < 11; ++i) l[pad[i]] = {padVk[i], static_cast<uint8_t>(padChars[i]), 0};
    return l;
}

Layout host_MakeGerman()
{
    Layout l = host_MakeUs();
    auto set = [&](uint8_t scan, uint8_t vk, uint8_t plain, uint8_t shifted) {
        l[scan] = {vk, plain, shifted};
    };
    const char* shiftedDigits = "!\"\xA7$%&/()=";
    // Digits keep their keys and plain characters; only the Shift side changes: i = 6 puts '/' on
    // scan 0x08, the 7 key.
    for (int i = 0; i < 10; ++i) l[0x02 + i].shifted = static_cast<uint8_t>(shiftedDigits[i]);
    set(0x0C, 0xDB, 0xDF, '?');
    set(0x0D, 0xDD, 0xB4, '`');
    set(0x15, 'Z', 'z', 'Z');
    set(0x2C, 'Y', 'y', 'Y');
    set(0x1A, 0xBA, 0xFC, 0xDC);
    set(0x1B, 0xBB, '+', '*');
    set(0x27, 0xC0, 0xF6, 0xD6);
    set(0x28, 0xDE, 0xE4, 0xC4);
    set(0x29, 0xDC, '^', 0xB0);
    set(0x2B, 0xBF, '#', '\'');
    set(0x33, 0xBC, ',', ';');
    set(0x34, 0xBE, '.', ':');
    set(0x35, 0xBD, '-', '_');
    set(0x56, 0xE2, '<', '>');
    return l;
}

Layout host_MakeSystem()
{
    Layout l = host_MakeUs();
#ifdef DUSTREL_HAVE_SDL2
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return l;
    // SDL names each key's unshifted symbol; letters and digits are moved to where the system
    // keyboard has them, the rest stays as on the US layout (SDL has no shifted symbols).
    for (int sc = 4; sc <= 39; ++sc)
    {
        // Scancodes 4 to 29 are the letter positions and 30 to 39 the digits. On a German keyboard
        // scancode 28 yields 'z', so scan 0x15 becomes the Z key. A symbol outside both ranges
        // below leaves the US entry in place.
        SDL_Keycode key = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc));
        uint8_t scan = host_set1Low[sc];
        if (key >= 'a' && key <= 'z')
            l[scan] = {static_cast<uint8_t>(key - 'a' + 'A'), static_cast<uint8_t>(key),
                       static_cast<uint8_t>(key - 'a' + 'A')};
        else if (key >= '0' && key <= '9')
            l[scan] = {static_cast<uint8_t>(key), static_cast<uint8_t>(key), l[scan].shifted};
    }
#endif
    return l;
}

Layout host_layout = host_MakeUs();
const char* host_layoutName = "us";
bool host_layoutChosen = false;

void host_EnsureLayout()
{
    // The system layout is read once, at the first query. If SDL video is not running by then, the
    // US table stays in use under the name "system" until Host_KeyboardSetLayout picks a layout
    // anew.
    if (host_layoutChosen) return;
    host_layoutChosen = true;
    host_layout = host_MakeSystem();
    host_layoutName = "system";
}

// Navigation keys share their scan codes with the keypad.
uint32_t host_NavigationScan(uint32_t vk)
{
    // Consulted only when the layout table has no match, since that table lists the keypad under
    // its Num Lock keys: 0x25 (left) maps to 0x4B, where the table holds 0x64 (keypad 4).
    switch (vk)
    {
        case 0x21:
            return 0x49;
        case 0x22:
            return 0x51;
        case 0x23:
            return 0x4F;
        case 0x24:
            return 0x47;
        case 0x25:
            return 0x4B;
        case 0x26:
            return 0x48;
        case 0x27:
            return 0x4D;
        case 0x28:
            return 0x50;
        case 0x2D:
            return 0x52;
        case 0x2E:
            return 0x53;
        case 0x0C:
            return 0x4C;
        case 0x6F:
            return 0x35;
        case 0xA0:
            return 0x2A;
        case 0xA1:
            return 0x36;
        default:
            return 0;
    }
}
} // namespace

uint8_t Host_SdlScancodeToSet1(int sdlScancode, bool* extended)
{
    bool ext = false;
    uint8_t code = 0;
    if (sdlScancode >= 0 && sdlScancode <= 100)
    {
        code = host_set1Low[sdlScancode];
        ext = host_IsExtendedLow(sdlScancode);
    }
    else if (sdlScancode == 101) // application
    {
        code = 0x5D;
        ext = true;
    }
    else if (sdlScancode >= 224 && sdlScancode <= 231)
    {
        // Left and right Ctrl share 0x1D and both Alt keys 0x38, so only the extended flag tells
        // the sides apart; the Shift keys have codes of their own, 0x2A and 0x36.
        static const uint8_t mods[8] = {0x1D, 0x2A, 0x38, 0x5B, 0x1D, 0x36, 0x38, 0x5C};
        static const bool modExt[8] = {false, false, false, true, true, false, true, true};
        code = mods[sdlScancode - 224];
        ext = modExt[sdlScancode - 224];
    }
    if (extended) *extended = ext;
    return code;
}

bool Host_KeyboardSetLayout(const char* name)
{
    if (!name) return false;
    if (strcmp(name, "us") == 0)
    {
        host_layout = host_MakeUs();
        host_layoutName = "us";
    }
    else if (strcmp(name, "de") == 0)
    {
        host_layout = host_MakeGerman();
        host_layoutName = "de";
    }
    else if (strcmp(name, "system") == 0)
    {
        host_layout = host_MakeSystem();
        host_layoutName = "system";
    }
    else
        return false;
    host_layoutChosen = true;
    return true;
}

const char* Host_KeyboardLayout()
{
    host_EnsureLayout();
    return host_layoutName;
}

uint32_t Host_MapVirtualKey(uint32_t vk)
{
    host_EnsureLayout();
    if (vk == 0) return 0;
    for (uint32_t scan = 0; scan < host_layout.size(); ++scan)
    {
        // The lowest scan code wins where two keys share a virtual key: 0x10 gives the left Shift,
        // 0x2A, and not 0x36.
        if (host_layout[scan].vk == vk) return scan;
    }
    return host_NavigationScan(vk);
}

uint32_t Host_OemKeyScan(uint32_t c)
{
    host_EnsureLayout();
    // Zero marks an entry that types nothing, so looking it up would match the first empty entry.
    if (c == 0 || c > 255) return 0xFFFFFFFFu;
    // The whole table is searched for unshifted characters first, so a key that needs no Shift is
    // preferred: on the US layout '*' gives 0x37 on the keypad and not Shift with 0x09, while 'A'
    // gives 0x1001E.
    for (uint32_t scan = 0; scan < host_layout.size(); ++scan)
    {
        if (host_layout[scan].plain == c) return scan;
    }
    for (uint32_t scan = 0; scan < host_layout.size(); ++scan)
    {
        if (host_layout[scan].shifted == c) return scan | 0x10000u;
    }
    return 0xFFFFFFFFu;
}

uint8_t Host_OemToChar(uint8_t c)
{
    return c;
}

uint32_t Host_VirtualKeyOfScan(uint32_t scan, bool extended, bool numLock)
{
    host_EnsureLayout();
    scan &= 0x7F;
    static const struct
    {
        uint8_t scan, vk;
    } navigation[] = {{0x47, 0x24}, {0x48, 0x26}, {0x49, 0x21}, {0x4B, 0x25},
                      {0x4C, 0x0C}, {0x4D, 0x27}, {0x4F, 0x23}, {0x50, 0x28},
                      {0x51, 0x22}, {0x52, 0x2D}, {0x53, 0x2E}};
    if (extended && scan == 0x35) return 0x6F;
    if (extended && scan == 0x1C) return 0x0D;
    // Scan 0x4B is the left arrow (0x25) when extended or when Num Lock is off; otherwise the
    // table gives keypad 4 (0x64). Extended codes that are not navigation keys, such as right
    // Ctrl, fall through to the table.
    if (extended || !numLock)
    {
        for (const auto& n : navigation)
        {
            if (n.scan == scan) return n.vk;
        }
    }
    return host_layout[scan].vk;
}

void Host_KeyFromSdl(int sdlScancode, bool numLock, uint32_t* scanField, uint32_t* vk)
{
    bool extended = false;
    uint8_t scan = Host_SdlScancodeToSet1(sdlScancode, &extended);
    // The left arrow, SDL scancode 80, gives 0x14B and virtual key 0x25; keypad 4, scancode 92,
    // gives 0x4B and, with Num Lock on, 0x64.
    if (scanField) *scanField = scan | (extended ? 0x100u : 0u);
    if (vk) *vk = scan ? Host_VirtualKeyOfScan(scan, extended, numLock) : 0;
}
