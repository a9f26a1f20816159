// The Platform module's settings and message-box services. The window, pump and timer part of
// the module lives beside this file and shares nothing with it but the header.
#include "win/src/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host_file.h"
#include "host/host_keyboard.h"
#include "host/host_msgbox.h"
#include "host/host_process.h"
#include "host/host_registry.h"
#include "util/src/kbd.h"
#include "win/src/main.h"
#include "win/src/services.h"

namespace
{
// The size counts the terminator, so the longest path that platform_BuildPath accepts has 199
// characters.
constexpr int PLATFORM_PATH = 200; // the key path, ending in a backslash, must fit
constexpr int PLATFORM_BOX_TEXT = 300;
constexpr const char* PLATFORM_KEY_CLASS = "dupreferences";

// Each hook starts as null. platform_Call skips a null hook, so boxes work before the display and
// input layers have installed theirs.
PlatformBoxHooks platform_hooks{};
// While this is null, Platform_LoadString falls back to platform_BuiltinStrings.
PlatformStringLoader platform_loader = nullptr;

void platform_Call(void (*hook)(void))
{
    if (hook) hook();
}

// Builds the key path of a selector and section; false when it would not fit.
bool platform_BuildPath(uintptr_t selector, const char* section, bool skipEmptySection, char* path)
{
    int n;
    if (selector == PLATFORM_REG_MACHINE)
        n = snprintf(path, PLATFORM_PATH, "Software\\Tolvane\\Dustrel\\v1.0\\");
    else if (selector == PLATFORM_REG_V11)
        n = snprintf(path, PLATFORM_PATH, "Software\\Tolvane\\Dustrel\\v1.1\\");
    else
    {
        // Any selector other than the two constants is dereferenced as a C string here, so it must
        // be a valid address. An empty user name selects the "Default User" branch of the
        // settings.
        const char* user = reinterpret_cast<const char*>(selector);
        n = snprintf(path, PLATFORM_PATH, "Software\\Tolvane\\Dustrel\\Users\\%s\\",
                     user[0] ? user : "Default User");
    }
    if (n < 0 || n >= PLATFORM_PATH) return false;
    // A null section adds nothing. An empty one is dropped only when `skipEmptySection` is set,
    // otherwise it adds a lone backslash. Platform_GetRegValue passes false and
    // Platform_SetRegValue passes true.
    if (section && !(skipEmptySection && section[0] == 0))
    {
        // The section must fit in what the prefix left. The machine prefix takes 30 characters,
        // which leaves 170 bytes, so a section of up to 168 characters fits along with its
        // backslash and the terminator.
        int m = snprintf(path + n, static_cast<size_t>(PLATFORM_PATH - n), "%s\\", section);
        if (m < 0 || m >= PLATFORM_PATH - n) return false;
    }
    return true;
}

int platform_BuiltinStrings(uint32_t id, char* buffer, int size)
{
    // The program's own string table until the resource reader supplies it.
    if (id != 1000 || size <= 0) return 0;
    snprintf(buffer, static_cast<size_t>(size), "%s", "Dustrel");
    // Measured after the copy, so a string cut to a small buffer reports its cut length.
    return static_cast<int>(strlen(buffer));
}

void platform_Title(char* title, int size)
{
    // The fallback covers an installed loader that has no string 1000, so a box is given a title
    // in either case.
    if (Platform_LoadString(1000, title, size) == 0) snprintf(title, size, "%s", "Dustrel");
}

// Headless runs leave every box's text in the log, where an unattended run can be read.
HostBoxAnswer platform_Show(const char* text, HostBoxButtons buttons)
{
    char title[41];
    platform_Title(title, sizeof(title));
    if (Host_BoxHeadless() && pServices) pServices->LogWarning("MessageBox: %s\n", text);
    return Host_MessageBox(title, text, buttons);
}
} // namespace

// Reads one value as text and returns 0 on success. The key is opened with a create call, so
// merely asking for a value in a section that does not exist creates that section. A null buffer,
// a path that is too long or a failed open gives 1 before any query is made.
int Platform_GetRegValue(uintptr_t selector, const char* section, const char* name, char* buffer,
                         uint32_t size)
{
    char path[PLATFORM_PATH];
    if (!buffer || !platform_BuildPath(selector, section, false, path)) return 1;
    HostRegKey* key = nullptr;
    if (Host_RegCreateKey(HostRegRoot::LocalMachine, path, PLATFORM_KEY_CLASS, &key) != 0) return 1;
    int result = Host_RegQueryValue(key, name, buffer, size);
    Host_RegCloseKey(key);
    return result;
}

int Platform_SetRegValue(uintptr_t selector, const char* section, const char* name,
                         const char* text)
{
    char path[PLATFORM_PATH];
    if (!platform_BuildPath(selector, section, true, path)) return 1;
    // A null text deletes the whole key that the path names, and `name` plays no part in it. Pass
    // a text, even an empty one, to touch a single value.
    if (!text) return Host_RegDeleteKey(HostRegRoot::LocalMachine, path);
    HostRegKey* key = nullptr;
    if (Host_RegCreateKey(HostRegRoot::LocalMachine, path, PLATFORM_KEY_CLASS, &key) != 0) return 1;
    int result = Host_RegSetValue(key, name, text);
    Host_RegCloseKey(key);
    return result;
}

int Platform_GetBaseValue(const char* name, char* buffer, uint32_t size)
{
    return Platform_GetRegValue(PLATFORM_REG_MACHINE, nullptr, name, buffer, size);
}

void Platform_SetBaseValue(const char* name, const char* text)
{
    // Null must stop here: Platform_SetRegValue would take it as an order to delete the machine
    // settings key itself, because there is no section to narrow the path.
    if (text) Platform_SetRegValue(PLATFORM_REG_MACHINE, nullptr, name, text);
}

int Platform_OpenBaseKey(int root, PlatformKey* key)
{
    if (!key) return 1;
    // Starts as null so that the caller's key has a defined value even if the open fails without
    // setting it. A key that was opened has to go back through Platform_CloseKey.
    HostRegKey* k = nullptr;
    int result = Host_RegCreateKey(root == 0 ? HostRegRoot::LocalMachine : HostRegRoot::CurrentUser,
                                   "Software\\Tolvane\\Dustrel\\v1.0\\", PLATFORM_KEY_CLASS, &k);
    *key = k;
    return result;
}

int Platform_WriteKeyString(const char* name, PlatformKey key, const char* text)
{
    if (!key || !text) return 1;
    return Host_RegSetValue(static_cast<HostRegKey*>(key), name, text);
}

void Platform_CloseKey(PlatformKey key)
{
    Host_RegCloseKey(static_cast<HostRegKey*>(key));
}

void Platform_SetBoxHooks(const PlatformBoxHooks* hooks)
{
    // The hooks are copied, so the caller's structure may be temporary. Null removes all of them.
    platform_hooks = hooks ? *hooks : PlatformBoxHooks{};
}

void Platform_SetStringLoader(PlatformStringLoader loader)
{
    platform_loader = loader;
}

int Platform_LoadString(uint32_t id, char* buffer, int size)
{
    // Checked here so that a loader can count on a real buffer with room for at least the
    // terminator.
    if (!buffer || size <= 0) return 0;
    return (platform_loader ? platform_loader : platform_BuiltinStrings)(id, buffer, size);
}

int Platform_GetComputerName(char* buffer, uint32_t size)
{
    return Host_GetComputerName(buffer, size);
}

// Formats the text, cut to 299 characters, and shows it with an OK button. The screen is released
// before the box and retaken after it, while input is left alone, unlike in Platform_ConfirmBox.
void Platform_MessageBox(const char* format, ...)
{
    platform_Call(platform_hooks.releaseScreen);
    char text[PLATFORM_BOX_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    platform_Show(text, HostBoxButtons::Ok);
    platform_Call(platform_hooks.retakeScreen);
}

// Shows an OK/Cancel box, with input paused and the screen released around it. The hooks are
// undone in reverse order, so input resumes only once the screen is back. A text starting with '&'
// is looked up by number instead of being shown as it is.
int Platform_ConfirmBox(const char* format, ...)
{
    platform_Call(platform_hooks.pauseInput);
    platform_Call(platform_hooks.releaseScreen);
    Host_Beep();
    char text[PLATFORM_BOX_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (text[0] == '&')
    {
        // A text id: the program's string, unless the translation settings replace it. A
        // missing string leaves the id text itself, so the box is never blank.
        uint32_t id = 0;
        // Digits are read up to the first other character: "&123" gives 123, "&12abc" gives 12,
        // and "&" alone gives 0.
        for (const char* p = text + 1; *p >= '0' && *p <= '9'; ++p)
            id = id * 10 + static_cast<uint32_t>(*p - '0');
        char loaded[PLATFORM_BOX_TEXT];
        // Copying sizeof(text) bytes relies on both arrays having PLATFORM_BOX_TEXT bytes. Keep
        // the two sizes equal.
        if (Platform_LoadString(id, loaded, sizeof(loaded)) > 0) memcpy(text, loaded, sizeof(text));
        char name[32];
        // The prefix has 12 characters and a 32-bit number at most 11, so the longest name needs
        // 24 bytes with its terminator.
        snprintf(name, sizeof(name), "Local Code #%d", static_cast<int>(id));
        Platform_GetRegValue(PLATFORM_REG_V11, "Translation Codes", name, text, sizeof(text));
    }
    HostBoxAnswer answer = platform_Show(text, HostBoxButtons::OkCancel);
    platform_Call(platform_hooks.retakeScreen);
    platform_Call(platform_hooks.resumeInput);
    // Only Cancel counts as a refusal; another answer returns 0, which callers read as consent.
    return answer == HostBoxAnswer::Cancel ? 1 : 0;
}

int Platform_AskSafeMode(void)
{
    platform_Call(platform_hooks.releaseScreen);
    HostBoxAnswer answer = platform_Show("Dustrel has detected that the last execution didn't exit "
                                         "cleanly.\n\nDo you wish to start Dustrel in 'safe' mode?",
                                         HostBoxButtons::YesNo);
    platform_Call(platform_hooks.retakeScreen);
    return answer == HostBoxAnswer::Yes ? 0 : 1;
}

// Shows a last notice and ends the process. The display is closed rather than released, and no
// hook gives the screen or input back, because control does not return to the caller.
void Platform_FatalExit(const char* format, ...)
{
    platform_Call(platform_hooks.pauseInput);
    platform_Call(platform_hooks.closeDisplay);
    Host_Beep();
    char text[PLATFORM_BOX_TEXT];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    platform_Show(text, HostBoxButtons::Ok);
    Host_ExitNow(PLATFORM_FATAL_EXIT_STATUS);
}

// ---- Key translation ----------------------------------------------------------------------

uint8_t PlatformKeyTable[256] = {
#define PLATFORM_ROW(n) n, n + 1, n + 2, n + 3, n + 4, n + 5, n + 6, n + 7
    PLATFORM_ROW(0),   PLATFORM_ROW(8),   PLATFORM_ROW(16),  PLATFORM_ROW(24),  PLATFORM_ROW(32),
    PLATFORM_ROW(40),  PLATFORM_ROW(48),  PLATFORM_ROW(56),  PLATFORM_ROW(64),  PLATFORM_ROW(72),
    PLATFORM_ROW(80),  PLATFORM_ROW(88),  PLATFORM_ROW(96),  PLATFORM_ROW(104), PLATFORM_ROW(112),
    PLATFORM_ROW(120), PLATFORM_ROW(128), PLATFORM_ROW(136), PLATFORM_ROW(144), PLATFORM_ROW(152),
    PLATFORM_ROW(160), PLATFORM_ROW(168), PLATFORM_ROW(176), PLATFORM_ROW(184), PLATFORM_ROW(192),
    PLATFORM_ROW(200), PLATFORM_ROW(208), PLATFORM_ROW(216), PLATFORM_ROW(224), PLATFORM_ROW(232),
    PLATFORM_ROW(240), PLATFORM_ROW(248)};
#undef PLATFORM_ROW

namespace
{
// {virtual key, game key}, in the order later pairs may overwrite earlier ones.
constexpr uint8_t platform_vkPairs[][2] = {
    {0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06},
    {0x36, 0x07}, {0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A}, {0x41, 0x1E}, {0x42, 0x30},
    {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21}, {0x47, 0x22}, {0x48, 0x23},
    {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26}, {0x4D, 0x32}, {0x4E, 0x31},
    {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13}, {0x53, 0x1F}, {0x54, 0x14},
    {0x55, 0x16}, {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D}, {0x59, 0x15}, {0x5A, 0x2C},
    {0x5B, 0x5B}, {0x5C, 0x5C}, {0x5D, 0x5D}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50},
    {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48},
    {0x69, 0x49}, {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53}, {0x70, 0x3B},
    {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41},
    {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58}, {0x90, 0x45},
    {0x91, 0x46}, {0xBA, 0x27}, {0xBB, 0x0D}, {0xBC, 0x33}, {0xBD, 0x0C}, {0xBE, 0x34},
    {0xBF, 0x35}, {0xC0, 0x29}, {0xDB, 0x1A}, {0xDC, 0x2B}, {0xDD, 0x1B}, {0xDE, 0x28},
    {0xDF, 0x7F}, {0xE2, 0x56}, {0x08, 0x0E}, {0x09, 0x0F}, {0x0C, 0x4C}, {0x0D, 0x1C},
    {0x10, 0x2A}, {0x11, 0x1D}, {0x12, 0x38}, {0x14, 0x3A}, {0x20, 0x39}, {0x21, 0x49},
    {0x22, 0x51}, {0x23, 0x4F}, {0x24, 0x47}, {0x25, 0x4B}, {0x26, 0x48}, {0x27, 0x4D},
    {0x28, 0x50}, {0x2D, 0x52}, {0x2E, 0x53}, {0x1B, 0x01}};
// Fails the build when a pair is lost or added by accident while the table is edited.
static_assert(sizeof(platform_vkPairs) / sizeof(platform_vkPairs[0]) == 100);

// Reads an unsigned decimal number; false without a digit or past 65535.
bool platform_ReadNumber(const char*& p, uint32_t& value)
{
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return false;
    // From here on the caller's value is overwritten and `p` moves, even if the number turns out
    // too large and the result is false.
    value = 0;
    while (*p >= '0' && *p <= '9')
    {
        value = value * 10 + static_cast<uint32_t>(*p++ - '0');
        // Testing after each digit also prevents wraparound: the value is at most 65535 before a
        // step, so the step reaches at most 655359, which fits in 32 bits.
        if (value > 65535) return false;
    }
    return true;
}

// One "name, game key, scan code" line; the name is not used.
void platform_KeyCorrection(const char* line)
{
    // Takes the line apart at its commas. For "A, 30, 44" the first comma ends the name, then 30
    // is read as the game key and 44 as the scan code, so PlatformKeyTable[44] becomes 30. A line
    // with an empty name is ignored.
    const char* p = strchr(line, ',');
    if (!p || p == line) return;
    ++p;
    uint32_t game, scan;
    if (!platform_ReadNumber(p, game)) return;
    while (*p == ' ') ++p;
    if (*p++ != ',') return;
    if (!platform_ReadNumber(p, scan)) return;
    // platform_ReadNumber accepts values up to 65535, so this test is what keeps the index inside
    // the table and the game key within one byte.
    if (game < 256 && scan < 256) PlatformKeyTable[scan] = static_cast<uint8_t>(game);
}

void platform_ReadKeyCorrections()
{
    char name[300];
    const char* dir = ProgramDirectory;
    // Declared outside the branch because `dir` may point into it until the file name has been
    // built.
    std::string derived;
    if (!dir[0])
    {
        // The program file name cut after its last separator.
        derived = Host_ProgramPath();
        // The separator is kept, so "C:\games\prog.exe" yields "C:\games\". Without any separator
        // the directory is empty and the list is opened by its bare name.
        size_t cut = derived.find_last_of("\\/");
        derived = cut == std::string::npos ? std::string() : derived.substr(0, cut + 1);
        dir = derived.c_str();
    }
    snprintf(name, sizeof(name), "%strntable.lst", dir);
    FILE* f = Host_FileOpen(name, "rt");
    // The list is optional; without it the table built from the host's layout stands.
    if (!f) return;
    char line[80];
    size_t length = 0;
    bool tooLong = false;
    int c;
    while ((c = fgetc(f)) != EOF)
    {
        // A tab also counts as a control character and so ends a line. A carriage return followed
        // by a line feed does no harm, since the second one finds a length of 0.
        if (c < 32)
        {
            // A control character ends the line; lines over 79 characters are not the format.
            if (length > 0 && !tooLong)
            {
                line[length] = 0;
                platform_KeyCorrection(line);
            }
            length = 0;
            tooLong = false;
            continue;
        }
        // One byte is kept for the terminator. Once a line overflows, the rest of it is skipped
        // and the whole line is dropped at its end, not used in cut form.
        if (length < sizeof(line) - 1)
            line[length++] = static_cast<char>(c);
        else
            tooLong = true;
    }
    fclose(f); // a last line the end of the file cut off is not used
}
} // namespace

// Restores the identity mapping. Platform_LoadKeyMap does not do this itself, so scan codes that
// it does not write keep whatever the table held before.
void Platform_ResetKeyTable(void)
{
    for (int i = 0; i < 256; ++i) PlatformKeyTable[i] = static_cast<uint8_t>(i);
}

// Builds the tables in an order that matters: the virtual key pairs fill PlatformKeyTable, the
// character tables are then indexed through it, and the correction list comes last. Corrections
// therefore change which game key a scan code gives, but not the characters stored for the game
// keys.
void Platform_LoadKeyMap(void)
{
    for (const auto& pair : platform_vkPairs)
        PlatformKeyTable[Host_MapVirtualKey(pair[0]) & 0xFF] = pair[1];
    memset(KbdUnshifted, 0, 112); // the keypad characters above stay
    memset(KbdShifted, 0, sizeof(KbdShifted));
    for (uint32_t c = 0; c < 256; ++c)
    {
        // The low 16 bits hold the scan code and the high 16 bits the shift state. For example,
        // 0x0001001E means scan code 0x1E with Shift held, so the character goes into KbdShifted.
        // All bits set means that no key types the character.
        uint32_t found = Host_OemKeyScan(c);
        if (found == 0xFFFFFFFFu) continue;
        uint32_t scan = found & 0xFFFF;
        uint32_t shift = found >> 16;
        if (scan >= 256) continue;
        uint32_t k = PlatformKeyTable[scan];
        if (k >= 128) continue;
        char ch = static_cast<char>(Host_OemToChar(static_cast<uint8_t>(c)));
        // Characters that need Ctrl, Alt or a combination have other shift states and are stored
        // in neither table.
        if (shift == 0)
            KbdUnshifted[k] = ch;
        else if (shift == 1)
            KbdShifted[k] = ch;
    }
    platform_ReadKeyCorrections();
}

// Turns a key message into a game key. Most keys are a plain table lookup by scan code, Shift is
// forced to one code, and keypad characters are searched for by what they type.
uint32_t Platform_TranslateKey(int32_t scanField, uint32_t virtualKey)
{
    uint32_t key;
    if (virtualKey == 0x10 || virtualKey == 0xA0 || virtualKey == 0xA1)
        key = 0x2A;
    else
        key = PlatformKeyTable[static_cast<uint32_t>(scanField) & 0xFF];
    if (key == 0x36) key = 0x2A; // both Shift keys arrive as the left one
    char want = 0;
    if (virtualKey >= 0x60 && virtualKey <= 0x69)
        want = static_cast<char>('0' + (virtualKey - 0x60));
    else if (virtualKey == 0x6A)
        want = '*';
    else if (virtualKey == 0x6B)
        want = '+';
    else if (virtualKey == 0x6D)
        want = '-';
    else if (virtualKey == 0x6E)
        want = '.';
    else if (virtualKey == 0x6F)
        want = '/';
    if (want)
    {
        // Keypad keys with Num Lock on type their character: the key that types it unshifted.
        key = 0;
        // The lowest matching key wins. Virtual key 0x65 wants '5', and if the layout types '5' on
        // game key 0x06, the result is 0x06. When no key types the character unshifted, the result
        // stays 0.
        for (uint32_t k = 0; k < KBD_KEYS; ++k)
        {
            if (KbdUnshifted[k] == want)
            {
                key = k;
                break;
            }
        }
    }
    return key;
}
