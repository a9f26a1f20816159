/*
 * Each message box takes one of two routes: an SDL box that waits for a button, or an immediate
 * answer from a queue filled beforehand, with the text echoed to stderr. The second route also
 * catches a box that SDL failed to show or that ended with no button chosen. Both routes end by
 * adding a record to one bounded history. The mode, the queue and the history are file-level state
 * shared by all callers, so they carry over from one box to the next until changed or cleared.
 */
#include "host/host_msgbox.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#ifdef DUSTREL_HAVE_SDL2
#include <SDL.h>
#endif

namespace
{
int host_headlessMode = -1;
std::deque<HostBoxAnswer> host_script;
std::vector<HostBoxRecord> host_history;
constexpr size_t HOST_BOX_HISTORY = 256;

HostBoxAnswer host_Default(HostBoxButtons buttons)
{
    return buttons == HostBoxButtons::YesNo ? HostBoxAnswer::Yes : HostBoxAnswer::Ok;
}

bool host_Fits(HostBoxButtons buttons, HostBoxAnswer answer)
{
    switch (buttons)
    {
        case HostBoxButtons::Ok:
            return answer == HostBoxAnswer::Ok;
        case HostBoxButtons::OkCancel:
            return answer == HostBoxAnswer::Ok || answer == HostBoxAnswer::Cancel;
        case HostBoxButtons::YesNo:
            return answer == HostBoxAnswer::Yes || answer == HostBoxAnswer::No;
    }
    return false;
}

HostBoxAnswer host_Scripted(HostBoxButtons buttons)
{
    if (host_script.empty()) return host_Default(buttons);
    HostBoxAnswer answer = host_script.front();
    host_script.pop_front();
    // An answer that does not fit is used up all the same: with Cancel then Ok queued, a YesNo box
    // returns Yes and the Ok box after it takes the Ok.
    return host_Fits(buttons, answer) ? answer : host_Default(buttons);
}

#ifdef DUSTREL_HAVE_SDL2
// The text as SDL's box shows it: line breaks as newlines ("\r\n" and a lone '\r' alike) and
// long lines broken between words, since the box does not wrap.
std::string host_BoxLines(const char* text)
{
    constexpr size_t HOST_BOX_LINE = 72;
    std::string out, line;
    auto flush = [&]()
    {
        out += line;
        out += '\n';
        line.clear();
    };
    for (const char* p = text; *p; ++p)
    {
        if (*p == '\r' || *p == '\n')
        {
            if (*p == '\r' && p[1] == '\n') ++p;
            flush();
            continue;
        }
        line += *p;
        if (line.size() > HOST_BOX_LINE)
        {
            const size_t cut = line.rfind(' ');
            // With no space to break at, the line keeps growing past 72 until one arrives; a space
            // at index 0 is refused because it would emit an empty line.
            if (cut == std::string::npos || cut == 0) continue;
            // The space at the break is dropped. At 73 characters with the last space at index 70,
            // 70 characters go out and the 2 after the space start the next line.
            std::string rest = line.substr(cut + 1);
            line.resize(cut);
            flush();
            line = rest;
        }
    }
    out += line;
    return out;
}

bool host_ShowSdl(const char* title, const char* text, HostBoxButtons buttons,
                  HostBoxAnswer& answer)
{
    SDL_MessageBoxButtonData data[2];
    int count = 0;
    auto add = [&](HostBoxAnswer a, const char* label, Uint32 flags)
    {
        data[count].flags = flags;
        // The enum value doubles as the button id, so the pressed id casts straight back to an
        // answer; none is negative, which leaves -1 free for no button.
        data[count].buttonid = static_cast<int>(a);
        data[count].text = label;
        ++count;
    };
    switch (buttons)
    {
        case HostBoxButtons::Ok:
            add(HostBoxAnswer::Ok, "OK",
                SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
            break;
        case HostBoxButtons::OkCancel:
            add(HostBoxAnswer::Ok, "OK", SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT);
            add(HostBoxAnswer::Cancel, "Cancel", SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
            break;
        case HostBoxButtons::YesNo:
            add(HostBoxAnswer::Yes, "Yes", SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT);
            add(HostBoxAnswer::No, "No", SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT);
            break;
    }
    SDL_MessageBoxData box{};
    box.flags = buttons == HostBoxButtons::Ok ? SDL_MESSAGEBOX_INFORMATION : SDL_MESSAGEBOX_WARNING;
    box.window = nullptr;
    box.title = title;
    // The box only points at this text, so the string has to live until SDL_ShowMessageBox
    // returns.
    const std::string lines = host_BoxLines(text);
    box.message = lines.c_str();
    box.numbuttons = count;
    box.buttons = data;
    int pressed = -1;
    if (SDL_ShowMessageBox(&box, &pressed) != 0 || pressed < 0) return false;
    answer = static_cast<HostBoxAnswer>(pressed);
    return true;
}
#endif
} // namespace

void Host_SetBoxHeadless(int mode)
{
    host_headlessMode = mode;
}

bool Host_BoxHeadless()
{
    if (host_headlessMode >= 0) return host_headlessMode != 0;
    const char* forced = getenv("DUSTREL_HEADLESS");
    // A value of "0" does not force boxes on; it only falls through to the driver and display
    // checks.
    if (forced && *forced && strcmp(forced, "0") != 0) return true;
    const char* video = getenv("SDL_VIDEODRIVER");
    if (video && (strcmp(video, "dummy") == 0 || strcmp(video, "offscreen") == 0)) return true;
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return !(x11 && *x11) && !(wayland && *wayland);
}

HostBoxAnswer Host_MessageBox(const char* title, const char* text, HostBoxButtons buttons)
{
    const char* t = title ? title : "";
    const char* m = text ? text : "";
    HostBoxAnswer answer = host_Default(buttons);
    bool shown = false;
#ifdef DUSTREL_HAVE_SDL2
    if (!Host_BoxHeadless()) shown = host_ShowSdl(t, m, buttons, answer);
#endif
    if (!shown)
    {
        // No one can answer: never wait, and leave the text where a log reader finds it.
        answer = host_Scripted(buttons);
        fprintf(stderr, "[%s] %s\n", t, m);
    }
    // The oldest record goes before the new one is added, so the size never passes 256.
    if (host_history.size() >= HOST_BOX_HISTORY) host_history.erase(host_history.begin());
    host_history.push_back({t, m, buttons, answer});
    return answer;
}

void Host_BoxScriptPush(HostBoxAnswer answer)
{
    host_script.push_back(answer);
}
void Host_BoxScriptClear()
{
    host_script.clear();
}

// This is the live list, not a copy: a later box or a clear can invalidate references and
// iterators into it.
const std::vector<HostBoxRecord>& Host_BoxHistory()
{
    return host_history;
}
void Host_BoxHistoryClear()
{
    host_history.clear();
}

void Host_Beep()
{
    // A terminal bell is the only attention sound a headless process has; boxes shown through
    // SDL carry their own warning icon instead.
    if (Host_BoxHeadless()) return;
    fputc('\a', stderr);
}
