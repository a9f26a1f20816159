/*
 * Merges posted messages, window timers, a script and SDL events into one stream of HostMessage
 * records that the game takes with Host_PeekMessage. Each call tries the sources in that order and
 * yields one message at most; host_Track then updates the window and key state that the state
 * queries read. Script events move through their stages as Host_NoteScriptFrame and
 * Host_NoteLogLine report frames and log lines. The list host_windows owns the windows, and a
 * handle is checked against it before it is dereferenced. The posted queue has a lock; windows,
 * timers and script events do not.
 */
#include "host/host_window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "host/host_clock.h"
#include "host/host_gdi.h"
#include "host/host_present.h"
#include "host/host_keyboard.h"

#ifdef DUSTREL_HAVE_SDL2
#include <SDL.h>
#endif

// Holds what the game has been told, not what the system says now: host_Track changes focus,
// minimise, mouse and button state as messages are taken. The width and height are those of
// creation and bound the mouse-inside test.
struct HostWindow
{
#ifdef DUSTREL_HAVE_SDL2
    SDL_Window* sdl = nullptr;
    uint32_t sdlId = 0;
#endif
    int width = 0;
    int height = 0;
    bool focused = false;
    bool minimised = false;
    bool mouseInside = false;
    int mouseX = -1;
    int mouseY = -1;
    uint32_t buttons = 0;
};

namespace
{
struct HostTimer
{
    HostWindow* window;
    uint32_t id;
    uint32_t period;
    uint32_t due;
};

// A scripted event waits for its anchor (the script's start, or the log lines holding each of
// its `after` texts, in any order), then for `frames` frames of the game, then for `ms`
// milliseconds on the host clock.
constexpr size_t HOST_SCRIPT_ANCHORS = 4; // `after` texts of one event at most

struct HostScriptEvent
{
    std::vector<std::string> after; // none: anchored at the script's start
    uint32_t seen = 0;              // bit i: a line holding after[i] has been written
    uint32_t frames = 0;            // both below 2^31, so no comparison wraps
    uint32_t ms = 0;
    int stage = 0;           // 0 waiting for its line, 1 counting frames, 2 counting milliseconds
    uint32_t startTime = 0;  // of the stage
    uint64_t startFrame = 0; // of the stage
    size_t track = 0;        // events of one anchor, in the order their anchors first appear
    HostMessage message{};
};

// Owns the windows. Each record is allocated on its own, so handles given out stay valid as the
// list grows.
std::vector<std::unique_ptr<HostWindow>> host_windows;
std::deque<HostMessage> host_posted;
// Messages may be posted from any thread, as the window system's own posting allows.
std::recursive_mutex host_postedMutex;
std::vector<HostTimer> host_timers;
std::vector<HostScriptEvent> host_script;
uint64_t host_scriptFrames = 0; // frames the game has counted
HostWindow* host_scriptWindow = nullptr;
// True once a script was loaded by call or the environment variable was looked at, so the variable
// counts at most once.
bool host_scriptChecked = false;
HostTimerHandler host_timerHandler = nullptr;

// Signed distance on the wrapping 32-bit clock.
bool host_Reached(uint32_t now, uint32_t due)
{
    // With due 0x10 and now 0xFFFFFFF0 the difference is -32, so the time is still to come
    // although now is the larger number. This holds for distances below 2^31 ms, about 24 days.
    return static_cast<int32_t>(now - due) >= 0;
}

// Compares addresses without reading through the handle, so one already destroyed can be asked
// about; null is never in the list.
bool host_Alive(HostWindow* window)
{
    for (auto& w : host_windows)
        if (w.get() == window) return true;
    return false;
}

HostMessage host_Message(HostMsgType type, HostWindow* window, uint32_t time)
{
    HostMessage m{};
    m.type = type;
    m.window = window;
    m.time = time;
    return m;
}

// Keeps each window's focus, minimise and mouse state in step with the messages taken, so
// that the state queries agree with what the game has been told.
// Key states for Host_GetKeyState, by set-1 scan code.
struct HostKeyState
{
    bool down;
    // Stays set until Host_GetKeyState reports it, so a key pressed and released between two
    // queries is still seen.
    bool pressed;
};
HostKeyState host_keys[128] = {};

// May see one message twice: from Host_GetKeyState while it waits, and again when it is taken.
// keyNoted makes the press count once; otherwise a press already reported and cleared would be
// reported again on taking the message.
void host_NoteKey(HostMessage& m)
{
    if (m.type != HostMsgType::KeyDown && m.type != HostMsgType::KeyUp) return;
    HostKeyState& k = host_keys[m.scanCode & 0x7F];
    if (m.type == HostMsgType::KeyUp)
        k.down = false;
    else
    {
        if (!m.keyNoted && !m.repeat) k.pressed = true;
        k.down = true;
    }
    m.keyNoted = true;
}

void host_Track(const HostMessage& m)
{
    // The cast lets keyNoted be set on the message. Keys are noted before the window check because
    // their state belongs to no window.
    host_NoteKey(const_cast<HostMessage&>(m));
    HostWindow* w = m.window;
    if (!w || !host_Alive(w)) return;
    switch (m.type)
    {
        case HostMsgType::Activate:
            w->focused = true;
            break;
        case HostMsgType::Deactivate:
            w->focused = false;
            break;
        case HostMsgType::Minimise:
            w->minimised = true;
            break;
        case HostMsgType::Restore:
            w->minimised = false;
            break;
        case HostMsgType::MouseMove:
            w->mouseX = m.x;
            w->mouseY = m.y;
            // In a window 640 wide, x 639 is inside and 640 is not; scripted moves may well lie
            // outside.
            w->mouseInside = m.x >= 0 && m.y >= 0 && m.x < w->width && m.y < w->height;
            break;
        case HostMsgType::LButtonDown:
            w->buttons |= 1;
            break;
        case HostMsgType::LButtonUp:
            w->buttons &= ~1u;
            break;
        case HostMsgType::MButtonDown:
            w->buttons |= 2;
            break;
        case HostMsgType::MButtonUp:
            w->buttons &= ~2u;
            break;
        case HostMsgType::RButtonDown:
            w->buttons |= 4;
            break;
        case HostMsgType::RButtonUp:
            w->buttons &= ~4u;
            break;
        default:
            break;
    }
}

// ---- the input script ----

bool host_ParseNumber(const char* text, long* out)
{
    if (!text) return false;
    char* end = nullptr;
    // Base 0 takes decimal, 0x hex and octal with a leading zero, so 010 is 8; the whole word must
    // be used up, so 12ms is refused.
    long v = strtol(text, &end, 0);
    if (end == text || *end) return false;
    *out = v;
    return true;
}

// A time or frame count of the script: 0 to 2^31 - 1, so that no elapsed count is ever
// compared with it across a signed 32-bit wrap.
constexpr long HOST_SCRIPT_LIMIT = 0x7FFFFFFF;

bool host_ParseOffset(const char* text, long* out)
{
    return host_ParseNumber(text, out) && *out >= 0 && *out <= HOST_SCRIPT_LIMIT;
}

// Cuts the line at a '#' that is not inside a quoted text.
void host_StripComment(char* line)
{
    bool quoted = false;
    for (char* c = line; *c; ++c)
    {
        if (*c == '"') quoted = !quoted;
        if (*c == '#' && !quoted)
        {
            *c = 0;
            return;
        }
    }
}

// The event's anchor and waits from the words before its verb: `[after "<text>"]...
// [frame <n>] [<ms>]`, at most HOST_SCRIPT_ANCHORS texts and at least one of the two waits;
// `verb` is the word after them, and the words after it follow through strtok.
bool host_ParseWhen(char* line, HostScriptEvent* out, char** verb)
{
    // For the line after "ready" frame 3 250 keydown 0x1C this gives one text, frames 3, ms 250
    // and the verb keydown. The texts are cut out by hand because they may hold spaces, and strtok
    // starts only behind them.
    char* rest = line + strspn(line, " \t\r\n");
    while (!strncmp(rest, "after", 5) && (rest[5] == ' ' || rest[5] == '\t'))
    {
        if (out->after.size() == HOST_SCRIPT_ANCHORS) return false;
        rest += 5 + strspn(rest + 5, " \t");
        char* close = *rest == '"' ? strchr(rest + 1, '"') : nullptr;
        // An empty text is refused because it would be found in every log line.
        if (!close || close == rest + 1 || (close[1] != ' ' && close[1] != '\t')) return false;
        out->after.emplace_back(rest + 1, close);
        rest = close + 1 + strspn(close + 1, " \t");
    }
    // strtok keeps its place in the line between calls, and host_ParseScriptLine goes on from
    // there for the verb's arguments.
    char* word = strtok(rest, " \t\r\n");
    long n = 0;
    bool waits = false;
    if (word && !strcmp(word, "frame"))
    {
        if (!host_ParseOffset(strtok(nullptr, " \t\r\n"), &n)) return false;
        out->frames = static_cast<uint32_t>(n);
        waits = true;
        word = strtok(nullptr, " \t\r\n");
    }
    // A verb is never a number, so a number here is the milliseconds.
    if (word && *word != '-' && !isalpha(static_cast<unsigned char>(*word)))
    {
        if (!host_ParseOffset(word, &n)) return false;
        out->ms = static_cast<uint32_t>(n);
        waits = true;
        word = strtok(nullptr, " \t\r\n");
    }
    else if (word && *word == '-')
        return false;
    *verb = word;
    return waits;
}

bool host_ParseScriptLine(char* line, HostWindow* window, HostScriptEvent* out)
{
    host_StripComment(line);
    char* words[4] = {};
    if (!host_ParseWhen(line, out, &words[0]) || !words[0]) return false;
    int n = 1;
    // No verb takes more than two arguments, so a line with a fourth word is refused whatever that
    // word is.
    for (char* w = strtok(nullptr, " \t\r\n"); w && n < 4; w = strtok(nullptr, " \t\r\n"))
        words[n++] = w;
    if (n == 4 && strtok(nullptr, " \t\r\n")) return false;
    HostMessage m = host_Message(HostMsgType::None, window, 0);
    const char* verb = words[0];
    long a = 0, b = 0;
    if ((!strcmp(verb, "keydown") || !strcmp(verb, "keyup")) && n >= 2 && n <= 3)
    {
        if (!host_ParseNumber(words[1], &a) || a < 0 || a > 0x7F) return false;
        if (n == 3 && strcmp(words[2], "ext") != 0) return false;
        // The fourth letter tells keydown from keyup. A key line makes no Char message; text needs
        // its own char line.
        m.type = verb[3] == 'd' ? HostMsgType::KeyDown : HostMsgType::KeyUp;
        m.scanCode = static_cast<uint32_t>(a);
        m.extended = n == 3;
        m.virtualKey = Host_VirtualKeyOfScan(m.scanCode, m.extended, false);
    }
    else if (!strcmp(verb, "char") && n == 2)
    {
        if (!host_ParseNumber(words[1], &a) || a < 0 || a > 0xFF) return false;
        m.type = HostMsgType::Char;
        m.ch = static_cast<uint32_t>(a);
    }
    else if (!strcmp(verb, "mouse") && n == 3)
    {
        if (!host_ParseNumber(words[1], &a) || !host_ParseNumber(words[2], &b)) return false;
        if (a < -100000 || a > 100000 || b < -100000 || b > 100000) return false;
        m.type = HostMsgType::MouseMove;
        m.x = static_cast<int>(a);
        m.y = static_cast<int>(b);
    }
    else if ((!strcmp(verb, "lbutton") || !strcmp(verb, "rbutton")) && n == 2)
    {
        bool down = !strcmp(words[1], "down");
        if (!down && strcmp(words[1], "up") != 0) return false;
        if (verb[0] == 'l')
            m.type = down ? HostMsgType::LButtonDown : HostMsgType::LButtonUp;
        else
            m.type = down ? HostMsgType::RButtonDown : HostMsgType::RButtonUp;
    }
    else if (n == 1)
    {
        static const struct
        {
            const char* name;
            HostMsgType type;
        } plain[] = {{"activate", HostMsgType::Activate}, {"deactivate", HostMsgType::Deactivate},
                     {"minimise", HostMsgType::Minimise}, {"restore", HostMsgType::Restore},
                     {"paint", HostMsgType::Paint},       {"close", HostMsgType::Close}};
        for (const auto& p : plain)
            if (!strcmp(verb, p.name)) m.type = p.type;
        if (m.type == HostMsgType::None) return false;
    }
    else
        return false;
    out->message = m;
    return true;
}

bool host_ScriptDue(const HostScriptEvent& e, uint32_t now)
{
    return e.stage == 2 && now - e.startTime >= e.ms; // unsigned: right for 49 days
}

// Moves an event on from a stage that is over: its line seen, its frames counted.
void host_ScriptAdvance(HostScriptEvent& e, uint32_t now)
{
    // With frames 3 and the anchor met at frame 100, stage 1 starts there, frames 101 and 102
    // return here, and frame 103 starts stage 2. Without frames, stage 0 goes straight to 2. Not
    // to be called for an event in stage 2, whose wait would start again.
    if (e.stage == 1 && host_scriptFrames - e.startFrame < e.frames) return;
    e.stage = e.stage == 0 && e.frames ? 1 : 2;
    e.startTime = now;
    e.startFrame = host_scriptFrames;
}

// The first event due, in the order of its track (the events of one track sorted by their
// frames, then their milliseconds).
bool host_TakeScripted(uint32_t now, HostMessage* out)
{
    // Among due events the list order decides, not the due time: an earlier track comes first
    // however late its event fell due. Only one event is taken per call.
    for (auto e = host_script.begin(); e != host_script.end(); ++e)
    {
        if (!host_ScriptDue(*e, now)) continue;
        *out = e->message;
        // The event happened at its own time, however late it is taken.
        out->time = e->startTime + e->ms;
        host_script.erase(e);
        // A destroyed window does not cancel the event; it arrives with a null window.
        if (!host_Alive(out->window)) out->window = nullptr;
        return true;
    }
    return false;
}

bool host_TakeTimer(uint32_t now, HostMessage* out)
{
    for (HostTimer& t : host_timers)
    {
        if (!host_Reached(now, t.due)) continue;
        // Like window timers, a late timer fires once, not once per period missed.
        t.due = now + t.period;
        *out = host_Message(HostMsgType::Timer, t.window, now);
        out->timerId = t.id;
        return true;
    }
    return false;
}

#ifdef DUSTREL_HAVE_SDL2
bool host_sdlReady = false;

bool host_InitSdl()
{
    if (host_sdlReady) return true;
    // Window surfaces go straight to the display (shared memory on X11). SDL would otherwise
    // back them with a GL texture, which without a GPU is a software rasteriser spreading each
    // present over every core. The environment variable still takes precedence.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    {
        fprintf(stderr, "Host_CreateWindow: %s\n", SDL_GetError());
        return false;
    }
    // Set after success only, so a failed start is tried again for the next window.
    host_sdlReady = true;
    SDL_StartTextInput();
    return true;
}

HostWindow* host_FromSdl(uint32_t id)
{
    for (auto& w : host_windows)
        if (w->sdlId == id) return w.get();
    return nullptr;
}

// The event's time on the host clock: now, less the age SDL gives it.
uint32_t host_EventTime(uint32_t timestamp)
{
    uint32_t now = Host_GetTime();
    // SDL stamps events on its own tick clock, so the age is what carries over: ticks 1200 and
    // stamp 1180 give 20, and a host time of 5000 becomes 4980. An age not below the host time
    // gives now, which avoids wrapping below zero.
    uint32_t age = SDL_GetTicks() - timestamp;
    return age < now ? now - age : now;
}

// Decodes one UTF-8 character; the game's text is 8-bit, so characters above 0xFF are dropped.
const char* host_NextChar(const char* p, uint32_t* out)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    uint32_t c = u[0];
    // Number of continuation bytes from the leading bits, -1 for a byte that cannot start a
    // character. For C3 A9 it is 1; the mask 0x1F leaves 3, and (3 << 6) | 0x29 gives 0xE9.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0)
    {
        *out = 0;
        return p + 1;
    }
    if (extra) c &= 0x3F >> extra;
    for (int i = 1; i <= extra; ++i)
    {
        // The string's ending zero fails this test too, so a character cut short does not read
        // past the end; the byte that broke it is decoded afresh.
        if ((u[i] & 0xC0) != 0x80)
        {
            *out = 0;
            return p + i;
        }
        c = (c << 6) | (u[i] & 0x3F);
    }
    *out = c;
    return p + 1 + extra;
}

// One text event can hold several characters but host_Translate gives one message, so the rest
// wait here and go out before the next SDL event is polled, which keeps the typing order.
std::deque<HostMessage> host_pendingChars;

bool host_Translate(const SDL_Event& e, HostMessage* out)
{
    switch (e.type)
    {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
        {
            uint32_t scanField = 0, vk = 0;
            Host_KeyFromSdl(e.key.keysym.scancode, (e.key.keysym.mod & KMOD_NUM) != 0, &scanField,
                            &vk);
            // Keys without a set-1 code make no message. In scanField the low seven bits are the
            // code and 0x100 marks an extended key: 0x11C is code 0x1C, extended.
            if ((scanField & 0xFF) == 0) return false;
            *out = host_Message(e.type == SDL_KEYDOWN ? HostMsgType::KeyDown : HostMsgType::KeyUp,
                                host_FromSdl(e.key.windowID), host_EventTime(e.key.timestamp));
            out->scanCode = scanField & 0x7F;
            out->extended = (scanField & 0x100) != 0;
            out->repeat = e.key.repeat != 0;
            out->virtualKey = vk;
            return true;
        }
        case SDL_TEXTINPUT:
        {
            HostWindow* w = host_FromSdl(e.text.windowID);
            uint32_t t = host_EventTime(e.text.timestamp);
            for (const char* p = e.text.text; *p;)
            {
                uint32_t c = 0;
                p = host_NextChar(p, &c);
                if (c == 0 || c > 0xFF) continue;
                HostMessage m = host_Message(HostMsgType::Char, w, t);
                m.ch = c;
                host_pendingChars.push_back(m);
            }
            if (host_pendingChars.empty()) return false;
            *out = host_pendingChars.front();
            host_pendingChars.pop_front();
            return true;
        }
        case SDL_MOUSEMOTION:
            *out = host_Message(HostMsgType::MouseMove, host_FromSdl(e.motion.windowID),
                                host_EventTime(e.motion.timestamp));
            out->x = e.motion.x;
            out->y = e.motion.y;
            return true;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        {
            bool down = e.type == SDL_MOUSEBUTTONDOWN;
            HostMsgType type;
            if (e.button.button == SDL_BUTTON_LEFT)
                type = down ? HostMsgType::LButtonDown : HostMsgType::LButtonUp;
            else if (e.button.button == SDL_BUTTON_RIGHT)
                type = down ? HostMsgType::RButtonDown : HostMsgType::RButtonUp;
            else if (e.button.button == SDL_BUTTON_MIDDLE)
                type = down ? HostMsgType::MButtonDown : HostMsgType::MButtonUp;
            else
                return false;
            *out = host_Message(type, host_FromSdl(e.button.windowID),
                                host_EventTime(e.button.timestamp));
            out->x = e.button.x;
            out->y = e.button.y;
            return true;
        }
        case SDL_WINDOWEVENT:
        {
            HostWindow* w = host_FromSdl(e.window.windowID);
            uint32_t t = host_EventTime(e.window.timestamp);
            HostMsgType type;
            switch (e.window.event)
            {
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    type = HostMsgType::Activate;
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    type = HostMsgType::Deactivate;
                    break;
                case SDL_WINDOWEVENT_MINIMIZED:
                    type = HostMsgType::Minimise;
                    break;
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                    type = HostMsgType::Restore;
                    break;
                case SDL_WINDOWEVENT_CLOSE:
                    type = HostMsgType::Close;
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                    type = HostMsgType::Paint;
                    break;
                case SDL_WINDOWEVENT_LEAVE:
                    // No message tells of this, so the flag changes here and not in host_Track;
                    // the next move inside sets it again.
                    if (w) w->mouseInside = false;
                    return false;
                default:
                    return false;
            }
            *out = host_Message(type, w, t);
            return true;
        }
        case SDL_QUIT:
            // The system asks the whole program to end: the main window is asked to close.
            *out = host_Message(HostMsgType::Close,
                                host_windows.empty() ? nullptr : host_windows.front().get(),
                                host_EventTime(e.quit.timestamp));
            return true;
        default:
            return false;
    }
}

bool host_TakeSdl(HostMessage* out)
{
    if (!host_sdlReady) return false;
    if (!host_pendingChars.empty())
    {
        *out = host_pendingChars.front();
        host_pendingChars.pop_front();
        return true;
    }
    SDL_Event e;
    // Events that make no message are used up on the way, so false means that SDL's queue is
    // empty.
    while (SDL_PollEvent(&e))
        if (host_Translate(e, out)) return true;
    return false;
}
#endif

void host_LoadScriptFromEnvironment(HostWindow* window)
{
    if (host_scriptChecked) return;
    // Set before loading, so an unreadable path is reported once and not for each new window.
    host_scriptChecked = true;
    const char* path = getenv("DUSTREL_INPUT_SCRIPT");
    if (path && *path && !Host_LoadInputScript(window, path))
        fprintf(stderr, "Host input script: cannot read %s\n", path);
}
} // namespace

// Null for a size that is not positive or when SDL fails; the record joins host_windows only after
// SDL has succeeded, so a failure leaves no trace of it there.
HostWindow* Host_CreateWindow(const char* title, int width, int height, bool fullScreen)
{
    if (width <= 0 || height <= 0) return nullptr;
    auto window = std::make_unique<HostWindow>();
    window->width = width;
    window->height = height;
#ifdef DUSTREL_HAVE_SDL2
    if (!host_InitSdl()) return nullptr;
    uint32_t flags = SDL_WINDOW_SHOWN;
    if (fullScreen && !Host_IsHeadless()) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window->sdl = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED,
                                   SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (!window->sdl)
    {
        fprintf(stderr, "Host_CreateWindow: %s\n", SDL_GetError());
        return nullptr;
    }
    window->sdlId = SDL_GetWindowID(window->sdl);
    // A full-screen window takes the desktop's size, and the stored size must match it for the
    // mouse-inside test.
    if (flags & SDL_WINDOW_FULLSCREEN_DESKTOP)
        SDL_GetWindowSize(window->sdl, &window->width, &window->height);
#else
    (void)title;
    (void)fullScreen;
#endif
    // A new window is shown in front and takes the keyboard.
    window->focused = true;
    HostWindow* result = window.get();
    host_windows.push_back(std::move(window));
    host_LoadScriptFromEnvironment(result);
    return result;
}

void Host_DestroyWindow(HostWindow* window)
{
    if (!host_Alive(window)) return;
    // Timers and posted messages that name the window are dropped, as their pointer would be
    // stale. Script events stay, with a null window, so that the script still runs to its end.
    host_timers.erase(std::remove_if(host_timers.begin(), host_timers.end(),
                                     [&](const HostTimer& t) { return t.window == window; }),
                      host_timers.end());
    std::lock_guard<std::recursive_mutex> lock(host_postedMutex);
    host_posted.erase(std::remove_if(host_posted.begin(), host_posted.end(),
                                     [&](const HostMessage& m) { return m.window == window; }),
                      host_posted.end());
    for (auto& e : host_script)
        if (e.message.window == window) e.message.window = nullptr;
    if (host_scriptWindow == window) host_scriptWindow = nullptr;
    // Both layers are told while the record and the native window still exist, so
    // Host_WindowNative still answers for this window during the calls.
    Host_GdiWindowClosing(window);
    Host_PresentWindowClosing(window);
#ifdef DUSTREL_HAVE_SDL2
    if (window->sdl) SDL_DestroyWindow(window->sdl);
#endif
    host_windows.erase(std::remove_if(host_windows.begin(), host_windows.end(),
                                      [&](const auto& w) { return w.get() == window; }),
                       host_windows.end());
}

void Host_SetWindowTitle(HostWindow* window, const char* title)
{
    if (!host_Alive(window)) return;
#ifdef DUSTREL_HAVE_SDL2
    SDL_SetWindowTitle(window->sdl, title ? title : "");
#else
    (void)title;
#endif
}

void Host_ShowWindow(HostWindow* window, bool show)
{
    if (!host_Alive(window)) return;
#ifdef DUSTREL_HAVE_SDL2
    if (show)
        SDL_ShowWindow(window->sdl);
    else
        SDL_HideWindow(window->sdl);
#else
    (void)show;
#endif
}

// The minimised flag does not change here but when the Minimise message is taken, so the game and
// Host_IsMinimised agree.
void Host_MinimiseWindow(HostWindow* window)
{
    if (!host_Alive(window)) return;
#ifdef DUSTREL_HAVE_SDL2
    SDL_MinimizeWindow(window->sdl);
#endif
    // Without a window manager nothing reports the change; the message comes from here.
    if (Host_IsHeadless())
        Host_PostMessage(host_Message(HostMsgType::Minimise, window, Host_GetTime()));
}

void Host_RestoreWindow(HostWindow* window)
{
    if (!host_Alive(window)) return;
#ifdef DUSTREL_HAVE_SDL2
    SDL_RestoreWindow(window->sdl);
#endif
    if (Host_IsHeadless() && window->minimised)
        Host_PostMessage(host_Message(HostMsgType::Restore, window, Host_GetTime()));
}

void Host_RaiseWindow(HostWindow* window)
{
    if (!host_Alive(window)) return;
#ifdef DUSTREL_HAVE_SDL2
    SDL_RaiseWindow(window->sdl);
#endif
}

void Host_GetClientSize(HostWindow* window, int* width, int* height)
{
    int w = 0, h = 0;
    if (host_Alive(window))
    {
        w = window->width;
        h = window->height;
#ifdef DUSTREL_HAVE_SDL2
        SDL_GetWindowSize(window->sdl, &w, &h);
#endif
    }
    if (width) *width = w;
    if (height) *height = h;
}

void* Host_WindowNative(HostWindow* window)
{
    if (!host_Alive(window)) return nullptr;
#ifdef DUSTREL_HAVE_SDL2
    return window->sdl;
#else
    return nullptr;
#endif
}

bool Host_PeekMessage(HostMessage* out)
{
    if (!out) return false;
    uint32_t now = Host_GetTime();
    bool got = false;
    {
        std::lock_guard<std::recursive_mutex> lock(host_postedMutex);
        if (!host_posted.empty())
        {
            *out = host_posted.front();
            host_posted.pop_front();
            got = true;
        }
    }
    // The || stops at the first source that gives a message, so nothing is taken and then
    // overwritten; SDL is asked only when none of the others has one.
    if (!got) got = host_TakeTimer(now, out) || host_TakeScripted(now, out);
#ifdef DUSTREL_HAVE_SDL2
    if (!got) got = host_TakeSdl(out);
#endif
    if (got) host_Track(*out);
    return got;
}

void Host_PostMessage(const HostMessage& message)
{
    std::lock_guard<std::recursive_mutex> lock(host_postedMutex);
    host_posted.push_back(message);
}

// Counts keys the game has not yet taken: posted ones, scripted ones that are due and SDL's
// current state. The messages stay queued and are still delivered later.
uint32_t Host_GetKeyState(uint32_t scanCode)
{
    const uint32_t now = Host_GetTime();
    {
        std::lock_guard<std::recursive_mutex> lock(host_postedMutex);
        for (HostMessage& m : host_posted) host_NoteKey(m);
    }
    // Scripted keys that are due count in their track's order, as they would be taken.
    for (HostScriptEvent& e : host_script)
        if (host_ScriptDue(e, now)) host_NoteKey(e.message);
#ifdef DUSTREL_HAVE_SDL2
    if (host_sdlReady)
    {
        SDL_PumpEvents();
        bool extended = false;
        int count = 0;
        const uint8_t* state = SDL_GetKeyboardState(&count);
        for (int sc = 0; state && sc < count; ++sc)
            if (Host_SdlScancodeToSet1(sc, &extended) == (scanCode & 0x7F) && !extended)
            {
                HostKeyState& k = host_keys[scanCode & 0x7F];
                // SDL gives only the present state, so a press is read from a change from up to
                // down since the last look.
                if (state[sc] && !k.down) k.pressed = true;
                k.down = state[sc] != 0;
            }
    }
#endif
    HostKeyState& k = host_keys[scanCode & 0x7F];
    const uint32_t result = (k.down ? HOST_KEY_DOWN : 0) | (k.pressed ? HOST_KEY_PRESSED : 0);
    // Reading uses up the press: a key held down gives down and pressed first, then down alone.
    k.pressed = false;
    return result;
}

void Host_SetTimer(HostWindow* window, uint32_t timerId, uint32_t periodMs)
{
    // A period of 0 would leave the timer due on every look, and Host_PeekMessage would not get to
    // the script or SDL.
    if (periodMs == 0) periodMs = 1;
    uint32_t due = Host_GetTime() + periodMs;
    for (HostTimer& t : host_timers)
        if (t.window == window && t.id == timerId)
        {
            t.period = periodMs;
            t.due = due;
            return;
        }
    host_timers.push_back({window, timerId, periodMs, due});
}

// Timer messages are made when taken, not queued ahead, so a killed timer leaves none behind; an
// unknown id changes nothing.
void Host_KillTimer(HostWindow* window, uint32_t timerId)
{
    host_timers.erase(std::remove_if(host_timers.begin(), host_timers.end(),
                                     [&](const HostTimer& t)
                                     { return t.window == window && t.id == timerId; }),
                      host_timers.end());
}

bool Host_IsHeadless()
{
#ifdef DUSTREL_HAVE_SDL2
    // Once SDL runs, the driver it chose decides; before that the environment is all there is to
    // go by.
    const char* driver = host_sdlReady ? SDL_GetCurrentVideoDriver() : getenv("SDL_VIDEODRIVER");
    if (driver && (strcmp(driver, "dummy") == 0 || strcmp(driver, "offscreen") == 0)) return true;
    if (host_sdlReady) return driver == nullptr;
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return !(x11 && *x11) && !(wayland && *wayland);
#else
    return true;
#endif
}

void Host_MoveWindow(HostWindow* window, int x, int y)
{
    if (!host_Alive(window)) return;
#ifdef DUSTREL_HAVE_SDL2
    SDL_SetWindowPosition(window->sdl, x, y);
#else
    (void)x;
    (void)y;
#endif
}

void Host_GetScreenSize(HostWindow* window, int* width, int* height)
{
    int w = 0, h = 0;
    Host_GetClientSize(window, &w, &h);
#ifdef DUSTREL_HAVE_SDL2
    SDL_DisplayMode mode;
    // Headless, without a window or when the query fails, the client size from above stands.
    if (host_Alive(window) && !Host_IsHeadless() &&
        SDL_GetDesktopDisplayMode(SDL_GetWindowDisplayIndex(window->sdl), &mode) == 0)
    {
        w = mode.w;
        h = mode.h;
    }
#endif
    if (width) *width = w;
    if (height) *height = h;
}

bool Host_IsForeground(HostWindow* window)
{
    return host_Alive(window) && window->focused;
}
bool Host_IsMinimised(HostWindow* window)
{
    return host_Alive(window) && window->minimised;
}

bool Host_GetMouse(HostWindow* window, int* x, int* y, uint32_t* buttons)
{
    // A dead window leaves the outputs untouched; a live one fills them even when false says the
    // mouse is outside, and both coordinates are -1 before the first move.
    if (!host_Alive(window)) return false;
    if (x) *x = window->mouseX;
    if (y) *y = window->mouseY;
    if (buttons) *buttons = window->buttons;
    return window->mouseInside;
}

void Host_InhibitScreenSaver(bool inhibit)
{
#ifdef DUSTREL_HAVE_SDL2
    if (inhibit)
        SDL_DisableScreenSaver();
    else
        SDL_EnableScreenSaver();
#else
    (void)inhibit;
#endif
}

void Host_SetTimerHandler(HostTimerHandler handler)
{
    host_timerHandler = handler;
}

// Calls the handler directly in place of a message: a timer served here moves to its next due
// time, so Host_PeekMessage does not give the same period again. Without a handler the timers are
// left alone.
void Host_PumpTimers()
{
    if (!host_timerHandler) return;
    uint32_t now = Host_GetTime();
    HostMessage m;
    // Each timer at most once per call: the handler may set or kill timers.
    for (size_t guard = host_timers.size(); guard > 0 && host_TakeTimer(now, &m); --guard)
        host_timerHandler(m.window, m.timerId);
}

// Sleeps until something may be ready, for ms at most, and returns at once if a posted message,
// timer or script event is due. It takes nothing; the message is left for Host_PeekMessage.
void Host_WaitMessage(uint32_t ms)
{
    {
        std::lock_guard<std::recursive_mutex> lock(host_postedMutex);
        if (!host_posted.empty()) return;
    }
    uint32_t now = Host_GetTime();
    for (const HostTimer& t : host_timers)
    {
        if (host_Reached(now, t.due)) return;
        // With ms 100, a timer due in 30 and a script event due in 12, the wait is 12.
        ms = std::min(ms, t.due - now);
    }
    for (const HostScriptEvent& e : host_script)
    {
        if (host_ScriptDue(e, now)) return;
        // Frames and log lines come only from the game's own work, never while it waits.
        if (e.stage == 2) ms = std::min(ms, e.ms - (now - e.startTime));
    }
#ifdef DUSTREL_HAVE_SDL2
    if (host_sdlReady && ms > 0) SDL_WaitEventTimeout(nullptr, static_cast<int>(ms));
#endif
}

// False only when the file cannot be opened, and the old script then stays. Lines that do not
// parse are reported and skipped; the rest replaces the old script as a whole.
bool Host_LoadInputScript(HostWindow* window, const char* path)
{
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f) return false;
    const uint32_t base = Host_GetTime();
    std::vector<HostScriptEvent> events;
    std::vector<std::vector<std::string>> tracks;
    char line[256];
    int number = 0;
    while (fgets(line, sizeof(line), f))
    {
        ++number;
        size_t len = strlen(line);
        bool whole = len > 0 && line[len - 1] == '\n';
        if (!whole && !feof(f))
        {
            // Too long for any valid line: report it and skip the rest of it.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n')
            {
            }
            fprintf(stderr, "Host input script %s:%d: line too long\n", path, number);
            continue;
        }
        host_StripComment(line);
        if (strspn(line, " \t\r\n") == strlen(line)) continue;
        HostScriptEvent e{};
        if (!host_ParseScriptLine(line, window, &e))
        {
            fprintf(stderr, "Host input script %s:%d: not understood\n", path, number);
            continue;
        }
        // Events with the same list of after texts share a track: two unanchored lines followed by
        // one after "ready" get 0, 0 and 1. The same texts in another order make another track.
        e.track = size_t(std::find(tracks.begin(), tracks.end(), e.after) - tracks.begin());
        if (e.track == tracks.size()) tracks.push_back(e.after);
        e.startTime = base;
        e.startFrame = host_scriptFrames;
        // An event without texts has no log line to wait for, so it leaves stage 0 now.
        if (e.after.empty()) host_ScriptAdvance(e, base);
        events.push_back(e);
    }
    fclose(f);
    // Stable, so that events with equal waits keep their order in the file, such as a mouse move
    // and the click after it.
    std::stable_sort(events.begin(), events.end(),
                     [&](const HostScriptEvent& a, const HostScriptEvent& b)
                     {
                         if (a.track != b.track) return a.track < b.track;
                         return a.frames != b.frames ? a.frames < b.frames : a.ms < b.ms;
                     });
    host_script = std::move(events);
    host_scriptWindow = window;
    // A script loaded by call keeps the environment variable from replacing it when a window is
    // made later.
    host_scriptChecked = true;
    return true;
}

uint32_t Host_PendingScriptEvents()
{
    return static_cast<uint32_t>(host_script.size());
}

void Host_NoteScriptFrame()
{
    Host_StepFrameClock();
    // Counted before the events are looked at, so a wait of one frame is over on the first frame
    // after the anchor.
    ++host_scriptFrames;
    const uint32_t now = Host_GetTime();
    for (HostScriptEvent& e : host_script)
        if (e.stage == 1) host_ScriptAdvance(e, now);
}

// Takes no lock, so it belongs on the thread that takes the messages. An event's texts may turn up
// in different lines, or several in one.
void Host_NoteLogLine(const char* line)
{
    if (!line) return;
    const uint32_t now = Host_GetTime();
    for (HostScriptEvent& e : host_script)
    {
        if (e.stage != 0) continue;
        for (size_t i = 0; i < e.after.size(); ++i)
            if (strstr(line, e.after[i].c_str())) e.seen |= 1u << i;
        // With two texts the full mask is (1 << 2) - 1 = 3, so the event moves on when both bits
        // are set.
        if (e.seen == (1u << e.after.size()) - 1) host_ScriptAdvance(e, now);
    }
}
