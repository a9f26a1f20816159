// The Platform module's message boxes and the program's string resources.
#include "platform/src/platform_box.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/host_fatal.h"
#include "host/host_msgbox.h"
#include "host/host_process.h"
#include "platform/src/platform_settings.h"

namespace
{
// Counts the terminator, so longer texts are cut to 299 characters.
constexpr int PLATFORM_BOX_TEXT = 300;

// Every hook starts null, and platform_Call skips null ones, so boxes work before any hooks are
// set.
PlatformBoxHooks platform_hooks{};
PlatformStringLoader platform_loader = nullptr;
PlatformBoxLog platform_boxLog = nullptr;

void platform_Call(void (*hook)(void))
{
    if (hook) hook();
}

int platform_BuiltinStrings(uint32_t id, char* buffer, int size)
{
    // String 1000 until the wiring point gives the program's own string table.
    if (id != 1000 || size <= 0) return 0;
    // The length returned is that of the text that fitted: a size of 4 gives "Dus" and 3.
    snprintf(buffer, static_cast<size_t>(size), "%s", "Dustrel");
    return static_cast<int>(strlen(buffer));
}

void platform_Title(char* title, int size)
{
    // A loader that has no string 1000 still leaves the box with a title.
    if (Platform_LoadString(1000, title, size) == 0) snprintf(title, size, "%s", "Dustrel");
}

// Headless runs leave every box's text in the log, where an unattended run can be read.
HostBoxAnswer platform_Show(const char* text, HostBoxButtons buttons)
{
    char title[41];
    platform_Title(title, sizeof(title));
    if (Host_BoxHeadless() && platform_boxLog)
    {
        // The prefix, newline and terminator take 14 bytes beyond the longest text of 299, so the
        // 16 extra are enough.
        char line[PLATFORM_BOX_TEXT + 16];
        snprintf(line, sizeof(line), "MessageBox: %s\n", text);
        platform_boxLog(line);
    }
    return Host_MessageBox(title, text, buttons);
}
} // namespace

void Platform_SetBoxHooks(const PlatformBoxHooks* hooks)
{
    // The hooks are copied, so the caller's struct may go away afterwards; null clears them all.
    platform_hooks = hooks ? *hooks : PlatformBoxHooks{};
}

void Platform_PauseInput(void)
{
    platform_Call(platform_hooks.pauseInput);
}

void Platform_ResumeInput(void)
{
    platform_Call(platform_hooks.resumeInput);
}

const PlatformBoxHooks* Platform_GetBoxHooks(void)
{
    // Points at the live copy, so a later Platform_SetBoxHooks shows through a pointer already
    // handed out.
    return &platform_hooks;
}

void Platform_SetBoxLog(PlatformBoxLog log)
{
    platform_boxLog = log;
}

void Platform_SetStringLoader(PlatformStringLoader loader)
{
    platform_loader = loader;
}

int Platform_LoadString(uint32_t id, char* buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    // An installed loader replaces the built-in string entirely; an id it lacks does not fall back
    // to it.
    return (platform_loader ? platform_loader : platform_BuiltinStrings)(id, buffer, size);
}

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

int Platform_ConfirmBox(const char* format, ...)
{
    // The hooks nest: input is paused before the screen is released and resumed only after it is
    // retaken.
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
        // Reading stops at the first character that is not a digit: "&1000" gives 1000, "&12ab"
        // gives 12 and a lone "&" gives 0.
        for (const char* p = text + 1; *p >= '0' && *p <= '9'; ++p)
            id = id * 10 + static_cast<uint32_t>(*p - '0');
        char loaded[PLATFORM_BOX_TEXT];
        // Copies the whole array, so `loaded` and `text` must stay the same size.
        if (Platform_LoadString(id, loaded, sizeof(loaded)) > 0) memcpy(text, loaded, sizeof(text));
        char name[32];
        snprintf(name, sizeof(name), "Local Code #%d", static_cast<int>(id));
        Platform_GetRegValue(PLATFORM_REG_V11, "Translation Codes", name, text, sizeof(text));
    }
    HostBoxAnswer answer = platform_Show(text, HostBoxButtons::OkCancel);
    platform_Call(platform_hooks.retakeScreen);
    platform_Call(platform_hooks.resumeInput);
    // Cancel gives 1 and any other answer 0, so a nonzero result means the user declined.
    return answer == HostBoxAnswer::Cancel ? 1 : 0;
}

int Platform_AskSafeMode(void)
{
    platform_Call(platform_hooks.releaseScreen);
    HostBoxAnswer answer = platform_Show("Dustrel has detected that the last execution didn't exit "
                                         "cleanly.\n\nDo you wish to start Dustrel in 'safe' mode?",
                                         HostBoxButtons::YesNo);
    platform_Call(platform_hooks.retakeScreen);
    // Yes gives 0, the reverse of what a truth value would suggest; any other answer gives 1.
    return answer == HostBoxAnswer::Yes ? 0 : 1;
}

void Platform_FatalExit(const char* format, ...)
{
    // The display is closed rather than released, and no hook undoes either step, because the
    // process ends here. The arguments are formatted only after these hooks, so they must not
    // point at anything the hooks free.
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
