/*
 * Keeps a text console and a log file fed from the same stream of lines, and runs commands typed
 * into the console. Term_SysInitialize must come first: it stores the services that the heap calls
 * go through and makes Term_Print the sink for their log lines. Printed text goes to the log file,
 * or waits in memory until one is named, and is also split into a list of lines. Redrawing renders
 * the end of that list into a text layer, which is laid over a saved copy of the last frame.
 * Term_HandleKey echoes typed keys as an open line and hands finished ones to Term_ExecuteLine,
 * which looks up the first word among the registered tokens.
 */
#include "win/src/shell/term.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "host/host_log.h"
#include "util/src/display.h"
#include "util/src/graph.h"
#include "util/src/list.h"
#include "util/src/module.h"
#include "util/src/text.h"
#include "win/src/shell/services.h"

namespace
{
constexpr int TERM_NAME = 512;
constexpr int TERM_WORK = 1024;
constexpr int TERM_INPUT = 256;
// The most text kept while no log file has been opened; a piece that would go past it is dropped
// whole.
constexpr size_t TERM_EARLY_LIMIT = 256 * 1024;
// Palette indices, as the console draws on one-byte pixels. None may be 0, which is the layer's
// see-through colour.
constexpr uint32_t TERM_WHITE = 15;
constexpr uint32_t TERM_RED = 12;
constexpr uint32_t TERM_GREEN = 10;
constexpr uint32_t TERM_OPAQUE = 0x40000; // debug flag: the console without its backdrop

ModuleLife term_life = {"Term", "Term"};
SystemServices* PHS = nullptr;

// An empty name means that no log file is in use.
char term_logName[TERM_NAME];
bool term_fileStarted = false; // the named file has been created since the name was set
std::string term_early;        // lines that came before any log file was opened
bool term_anyFileOpened = false;

ListId term_lines = 0;
uint32_t term_lineCount = 0;
// How many lines the view is moved back from the newest; 0 follows the end of the text.
int32_t term_scroll = 0;
int term_shown = 0;
TermRect term_area{0, 0, 640, 480};
TermRect term_screen{0, 0, 640, 480};
int32_t term_lineHeight = 0;
int32_t term_rows = 0;
GraphBitmap term_layer{};    // the console's text, colour 0 where the picture shows through
GraphBitmap term_backdrop{}; // the last picture, for redraws between frames
TextContext term_text{};
// Its address goes to Text_InitContext once, when the font is first taken; Term_OpenLogFile then
// updates the values in place each time the console is shown.
GraphRect term_layerClip{};
MHANDLE term_font = nullptr;
char term_input[TERM_INPUT];
KbdContext* term_keys = nullptr;
uintptr_t term_window = 0;
ListId term_tokens = 0;

// Copies exactly length characters and adds the zero itself, so the source need not end there. The
// caller owns the copy and returns it with PHS->Free.
char* term_Strdup(const char* text, size_t length)
{
    auto* copy = static_cast<char*>(PHS->Alloc(static_cast<uint32_t>(length + 1)));
    if (!copy) return nullptr;
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// Writes straight to the named file. Without a name, text is held back only until the first file
// has been opened; if the name is cleared after that, it is dropped.
void term_WriteFile(const char* text)
{
    size_t length = strlen(text);
    if (term_logName[0])
    {
        Host_LogFileAppend(term_logName, text, length);
        return;
    }
    // Nothing is lost before the file opens: the opening writes these first.
    if (!term_anyFileOpened && term_early.size() + length <= TERM_EARLY_LIMIT)
        term_early.append(text, length);
}

// The list is made with the first line, and again after term_FreeLines. term_lineCount has to rise
// with each added line, since Term_GetLine checks its index against the count and not the list.
TermLine* term_NewLine(uint32_t colour)
{
    if (!term_lines) term_lines = List_Create(sizeof(TermLine), 1000);
    auto* line = static_cast<TermLine*>(List_AddItem(term_lines));
    if (!line) PHS->Fatal("pSP != ((void *)0)", "win/src/term", __LINE__);
    line->text = term_Strdup("", 0);
    line->colour = colour;
    line->complete = 0;
    ++term_lineCount;
    return line;
}

void term_Append(TermLine* line, const char* piece, size_t length)
{
    size_t old = line->text ? strlen(line->text) : 0;
    auto* grown =
        static_cast<char*>(PHS->Realloc(line->text, static_cast<uint32_t>(old + length + 1)));
    // The line's text is replaced only once the larger block exists, so a full heap loses the new
    // piece but keeps the old text.
    if (!grown) return;
    memcpy(grown + old, piece, length);
    grown[old + length] = 0;
    line->text = grown;
}

// Splits the text at its newlines; the first piece continues the newest line if that is still
// open. Printing "ab\ncd" gives a complete "ab" and an open "cd"; printing "ef\n" next turns the
// latter into a complete "cdef".
void term_AddText(const char* text, uint32_t colour)
{
    TermLine* reuse = nullptr;
    if (term_lineCount)
    {
        auto* newest = static_cast<TermLine*>(List_PeekLast(term_lines));
        if (!newest) PHS->Fatal("pSP != ((void *)0)", "win/src/term", __LINE__);
        if (!newest->complete) reuse = newest;
    }
    std::string t = text;
    // A newline that starts the text with no line open is given a space, so that it shows as a
    // blank row. Newlines doubled inside the text get none: "a\n\nb" makes just two lines.
    if (!reuse && !t.empty() && t[0] == '\n') t.insert(t.begin(), ' ');
    size_t pos = 0;
    while (pos < t.size())
    {
        size_t nl = t.find('\n', pos);
        bool ended = nl != std::string::npos;
        size_t length = (ended ? nl : t.size()) - pos;
        // An empty piece makes no line, but a newline still ends an open line.
        if (length > 0 || (ended && reuse))
        {
            TermLine* line = reuse ? reuse : term_NewLine(colour);
            reuse = nullptr;
            term_Append(line, t.c_str() + pos, length);
            // A line has a single colour, so text that continues an open line recolours all of it.
            line->colour = colour;
            line->complete = ended ? 1 : 0;
        }
        pos = ended ? nl + 1 : t.size();
    }
}

const TermLine* term_Newest()
{
    return term_lineCount ? static_cast<const TermLine*>(List_PeekLast(term_lines)) : nullptr;
}

// The layers' pixels come from the services heap; they go back there whatever state the
// drawing module is in by then.
void term_FreeBitmap(GraphBitmap& bitmap)
{
    if (bitmap.pixels && PHS) PHS->Free(bitmap.pixels);
    bitmap = GraphBitmap{};
}

GraphRect term_ScreenClip()
{
    return GraphRect{term_screen.x, term_screen.y, term_screen.width, term_screen.height};
}

// Puts the console over a frame: the saved picture, then the text with colour 0 see-through;
// or the text layer alone, opaque.
void term_Compose(GraphBitmap* target, bool withBackdrop)
{
    const GraphRect clip = term_ScreenClip();
    // With this debug flag the layer covers the picture, and the saved backdrop is not used.
    if (DebugFlags & TERM_OPAQUE)
    {
        Graph_Blit(target, &clip, 0, 0, &term_layer);
        return;
    }
    if (withBackdrop && term_backdrop.pixels) Graph_Blit(target, &clip, 0, 0, &term_backdrop);
    Graph_BlitTransparent(target, &clip, 0, 0, &term_layer, 0);
}

// The pen stands on the baseline: with an ascent of 8 and a line height of 12, row 2 is drawn at 8
// + 24 = 32. The font is a handle, so its pointer is used only between lock and unlock.
void term_DrawRow(int32_t row, const char* text, uint32_t colour)
{
    NfntFont* font = static_cast<NfntFont*>(PHS->HandleLock(term_font));
    term_text.penX = 0;
    term_text.penY = font->ascent + row * term_lineHeight;
    term_text.colour = colour;
    Text_DrawString(&term_text, font, text);
    PHS->HandleUnlock(term_font);
}

// Rebuilds the whole text layer from the line list, then shows it at once by composing it onto the
// back buffer and flipping. Without a layer or a font it does nothing, so callers such as
// Term_Clear need not ask whether the console exists.
void term_Redraw()
{
    if (!term_layer.pixels || !term_font) return;
    const GraphRect area{term_area.x, term_area.y, term_area.width, term_area.height};
    Graph_ClearBitmap(&term_layer, &area, 0);
    const int32_t first = Term_FirstShownLine();
    int32_t row = 0;
    const TermLine* last = nullptr;
    for (int32_t i = first; i < int32_t(term_lineCount) && row < term_rows; ++i, ++row)
    {
        last = Term_GetLine(uint32_t(i));
        term_DrawRow(row, last->text ? last->text : "", last->colour);
    }
    // The cursor sits at the end of an open line, which is drawn again in white with "_" added, or
    // alone on the row below a complete one. With no lines at all it lands on row 0. The row
    // before is valid here, since a set last means the loop ran.
    if (last && !last->complete)
        term_DrawRow(row - 1, (std::string(last->text ? last->text : "") + "_").c_str(),
                     TERM_WHITE);
    else
        term_DrawRow(row, "_", TERM_WHITE);

    // The layer is up to date even when the display is not; the next Term_Draw will use it.
    if (!Display_IsDriverOpen()) return;
    DisplayBufferDesc desc{};
    if (Display_LockBuffer(DisplayBuffer_Back, &desc) != 0) return;
    // Only one-byte pixels can be composed; for other depths the buffer is still unlocked and
    // flipped.
    if (desc.bytesPerPixel == 1) term_Compose(&desc, true);
    Display_UnlockBuffer(DisplayBuffer_Back, &desc);
    Display_PageFlip();
}

// Ignores case and returns the first match, so of two tokens with the same name the one earlier in
// the list answers.
TermToken* term_FindToken(const char* name)
{
    if (!term_tokens) return nullptr;
    for (void* p = List_First(term_tokens); p; p = List_Next(term_tokens))
    {
        auto* token = static_cast<TermToken*>(p);
        if (strcasecmp(token->name, name) == 0) return token;
    }
    return nullptr;
}

void term_ShowHelp()
{
    // The help text is read as a plain file until the resource manager offers raw resources.
    const char* name = "duhelp.txt";
    SysFile file = PHS->FileOpen(name, "rb");
    if (!file)
    {
        PHS->LogError("Could not open help file \"%s\"\n", name);
        return;
    }
    std::string text;
    char chunk[1024];
    uint32_t n;
    while ((n = PHS->FileRead(file, chunk, sizeof(chunk))) > 0) text.append(chunk, n);
    PHS->FileClose(file);
    if (!text.empty()) text.pop_back(); // the terminating zero takes the last byte's place
    Term_PrintPlain(text.c_str());
}

// Reads the leading decimal number and ignores what follows it: "12abc" gives 12, "0x10" gives 0,
// and "abc" fails.
bool term_ParseInt(const char* word, long long& out)
{
    char* end = nullptr;
    out = strtoll(word, &end, 10);
    return end != word;
}

bool term_ParseFloat(const char* word, double& out)
{
    char* end = nullptr;
    out = strtod(word, &end);
    return end != word;
}

// Stores `word` in the variable by its type; false when the word cannot be read.
bool term_Store(const TermToken& t, const char* word)
{
    // The type recorded with the token decides how many bytes are written here, so it has to match
    // the real variable behind the address.
    void* a = reinterpret_cast<void*>(t.address);
    long long i;
    double d;
    switch (t.valueType)
    {
        case TERM_BYTE:
        case TERM_WORD:
        case TERM_DWORD:
        case TERM_INT:
        case TERM_SHORT:
        {
            if (!term_ParseInt(word, i)) return false;
            // Values too large for the type keep their low bits: 300 stored as a TERM_BYTE becomes
            // 44.
            uint32_t v = static_cast<uint32_t>(i);
            if (t.valueType == TERM_BYTE)
                *static_cast<uint8_t*>(a) = static_cast<uint8_t>(v);
            else if (t.valueType == TERM_WORD || t.valueType == TERM_SHORT)
                *static_cast<uint16_t*>(a) = static_cast<uint16_t>(v);
            else
                *static_cast<uint32_t*>(a) = v;
            return true;
        }
        case TERM_FLOAT:
        case TERM_FLEX:
            if (!term_ParseFloat(word, d)) return false;
            *static_cast<float*>(a) = static_cast<float>(d);
            return true;
        // Held as a whole number of 1/65536ths, rounded to the nearest: "1.5" is stored as 98304.
        case TERM_FIXED:
            if (!term_ParseFloat(word, d)) return false;
            *static_cast<int32_t*>(a) = static_cast<int32_t>(lround(d * 65536.0));
            return true;
        case TERM_CHAR:
            if (!word[0]) return false;
            *static_cast<char*>(a) = word[0];
            return true;
        case TERM_STRING:
            // The size counts the closing zero, so longer words are cut to size - 1 characters; a
            // token registered with size 0 is left unchanged.
            if (t.size) snprintf(static_cast<char*>(a), t.size, "%s", word);
            return true;
        case TERM_BOOL:
            if (term_ParseInt(word, i))
                *static_cast<uint32_t*>(a) = i != 0 ? 1 : 0;
            else if (strcasecmp(word, "true") == 0 || strcasecmp(word, "on") == 0)
                *static_cast<uint32_t*>(a) = 1;
            else if (strcasecmp(word, "false") == 0 || strcasecmp(word, "off") == 0)
                *static_cast<uint32_t*>(a) = 0;
            return true; // any other word leaves the value as it is
        default:
            return true;
    }
}

// The output goes through LogStatus, so it comes back to the console by way of the log sink.
// TERM_FLOAT and TERM_FLEX read the same kind of value and differ only in the tag shown.
void term_ShowValue(const TermToken& t)
{
    const void* a = reinterpret_cast<const void*>(t.address);
    const char* n = t.name;
    switch (t.valueType)
    {
        case TERM_BYTE:
            PHS->LogStatus("%s=(BYTE)%d\n", n, *static_cast<const uint8_t*>(a));
            break;
        case TERM_WORD:
            PHS->LogStatus("%s=(WORD)%d\n", n, *static_cast<const uint16_t*>(a));
            break;
        case TERM_DWORD:
            PHS->LogStatus("%s=(DWORD)%d\n", n, *static_cast<const int32_t*>(a));
            break;
        case TERM_FLOAT:
            PHS->LogStatus("%s=(float)%f\n", n, static_cast<double>(*static_cast<const float*>(a)));
            break;
        case TERM_STRING:
            PHS->LogStatus("%s=(CHAR *)%s\n", n, static_cast<const char*>(a));
            break;
        case TERM_FLEX:
            PHS->LogStatus("%s=(flex)%f\n", n, static_cast<double>(*static_cast<const float*>(a)));
            break;
        case TERM_FIXED:
            PHS->LogStatus("%s=(fixed)%f\n", n, *static_cast<const int32_t*>(a) / 65536.0);
            break;
        case TERM_INT:
            PHS->LogStatus("%s=(INT)%d\n", n, *static_cast<const int32_t*>(a));
            break;
        case TERM_CHAR:
            PHS->LogStatus("%s=(CHAR)%c\n", n, *static_cast<const char*>(a));
            break;
        case TERM_SHORT:
            PHS->LogStatus("%s=(SHORT)%d\n", n, *static_cast<const int16_t*>(a));
            break;
        case TERM_BOOL:
            PHS->LogStatus(*static_cast<const uint32_t*>(a) ? "%s=TRUE\n" : "%s=FALSE\n", n);
            break;
        default:
            break;
    }
}

// Each text is a heap block of its own and must be freed before the list that points to it.
// Clearing the id lets term_NewLine start a fresh list.
void term_FreeLines()
{
    if (!term_lines) return;
    for (void* p = List_First(term_lines); p; p = List_Next(term_lines))
        PHS->Free(static_cast<TermLine*>(p)->text);
    List_Destroy(term_lines);
    term_lines = 0;
    term_lineCount = 0;
    term_scroll = 0;
}
} // namespace

int Term_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    static const ModuleDesc entries = {
        Term_SysInitialize, Term_SysTerminate, Term_SysStartup, Term_SysShutdown,
        Term_Save,          Term_Restore,      nullptr,         nullptr};
    // A repeated call only goes through the module bookkeeping; running the rest again would
    // replace the token list and register the commands twice.
    if (term_life.initialised) return ModuleLife_Initialize(term_life, services, desc, entries);
    PHS = services;
    term_logName[0] = 0;
    term_input[0] = 0;
    // The list has to exist before the Term_AddToken calls below, which fail without it.
    term_tokens = List_Create(sizeof(TermToken), 35);
    if (ModuleLife_Initialize(term_life, services, desc, entries) != 0) return 1;
    Term_AddToken("help", TERM_COMMAND, TERM_CMD_HELP, 0, 0, 0);
    Term_AddToken("?", TERM_COMMAND, TERM_CMD_HELP, 0, 0, 0);
    Term_AddToken("exit", TERM_COMMAND, TERM_CMD_EXIT, 0, 0, 0);
    // Connected last, when the tokens are in place; from here on the services' log lines come to
    // Term_Print.
    Services_SetLogSink(Term_Print);
    return 0;
}

void Term_SysTerminate(void)
{
    ModuleLife_Terminate(term_life);
    // Without services the module was not initialised, and there is no heap to give anything back
    // to.
    if (!PHS) return;
    // The sink goes before anything is freed, so that a line logged during the teardown does not
    // reach the lists being destroyed.
    Services_SetLogSink(nullptr);
    // With no name and the console off, this destroys the key context and forgets the log file.
    Term_OpenLogFile(nullptr, 0, nullptr);
    Term_FreeLayers();
    term_font = nullptr; // the system font is never freed
    term_FreeLines();
    if (term_tokens)
    {
        for (void* p = List_First(term_tokens); p; p = List_Next(term_tokens))
            PHS->Free(static_cast<TermToken*>(p)->name);
        List_Destroy(term_tokens);
        term_tokens = 0;
    }
    term_early.clear();
    term_early.shrink_to_fit();
    term_anyFileOpened = false;
}

MODULE_LIFE_PLAIN_STARTUP(Term, term_life)

int Term_Save(SysWriteFunc write)
{
    return ModuleLife_SaveEmpty(term_life, write, "TrmB");
}

int Term_Restore(SysReadFunc read)
{
    return ModuleLife_RestoreEmpty(term_life, read, "TrmB");
}

// The four-character tag at the front sets the colour and is stripped for the console, while the
// log file gets the line with its tag. Lines are cut to 1023 characters.
void Term_Print(const char* line)
{
    if (!term_life.initialised || !line) return;
    char work[TERM_WORK];
    snprintf(work, sizeof(work), "%s", line);
    const char* text = work;
    uint32_t colour = TERM_WHITE;
    if (!strncmp(work, "(S) ", 4) || !strncmp(work, "(M) ", 4) || !strncmp(work, "(W) ", 4))
        text += 4;
    else if (!strncmp(work, "(E) ", 4))
    {
        text += 4;
        colour = TERM_RED;
    }
    else if (!strncmp(work, "(D) ", 4))
    {
        text += 4;
        colour = TERM_GREEN;
    }
    term_WriteFile(work);
    term_AddText(text, colour);
    if (term_shown) term_Redraw();
}

// Looks for no tag, so text that happens to begin with "(E) " is shown as it stands, in white.
void Term_PrintPlain(const char* text)
{
    if (!term_life.initialised || !text) return;
    term_WriteFile(text);
    term_AddText(text, TERM_WHITE);
    if (term_shown) term_Redraw();
}

void Term_Printf(const char* format, ...)
{
    char text[TERM_WORK];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Term_PrintPlain(text);
}

// Reaches the console only; unlike the other print functions it writes nothing to the log file.
void Term_PrintColour(uint32_t colour, const char* format, ...)
{
    if (!term_life.initialised) return;
    char text[TERM_WORK];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    term_AddText(text, colour);
    if (term_shown) term_Redraw();
}

void Term_Clear(void)
{
    term_FreeLines();
    term_Redraw();
}

// Does two separate jobs: shows or hides the console, and names the log file. A failure to make
// the text layer gives a result of 1, but the log file is still set up. A null area means the
// whole screen, and a null name ends the use of the file.
int Term_OpenLogFile(const char* name, int consoleOn, const TermRect* area)
{
    term_area = term_screen;
    if (area)
    {
        term_area = *area;
        if (term_area.x < 1) term_area.x = 0;
        if (term_area.y < 1) term_area.y = 0;
        if (term_area.width > term_screen.width) term_area.width = term_screen.width;
        if (term_area.height > term_screen.height) term_area.height = term_screen.height;
    }
    term_shown = consoleOn;
    int result = 0;
    if (consoleOn)
    {
        // The area may have changed since the last showing, so both layers are made anew.
        term_FreeBitmap(term_layer);
        term_FreeBitmap(term_backdrop);
        if (Graph_CreateBitmap(term_area.width, term_area.height, &term_layer) != 0)
        {
            term_layer = GraphBitmap{};
            result = 1;
        }
        else
        {
            // Without a backdrop the console shows its text over black.
            if (Graph_CreateBitmap(term_area.width, term_area.height, &term_backdrop) != 0)
                term_backdrop = GraphBitmap{};
            else
                Graph_ClearBitmap(&term_backdrop, nullptr, 0);
            // The font and the line height are worked out once and kept for later showings.
            if (!term_font && Text_GetSystemFont())
            {
                term_font = Text_GetSystemFont();
                Text_InitContext(&term_text, &term_layer, &term_layerClip);
                auto* font = static_cast<NfntFont*>(PHS->HandleLock(term_font));
                const int32_t h = font->lineHeight;
                PHS->HandleUnlock(term_font);
                // Adds a fifth of the font's height as spacing, but at least one pixel: 12 becomes
                // 14, and 4 becomes 5.
                const int32_t extra = static_cast<int32_t>(h * 0.2);
                term_lineHeight = h + (extra < 1 ? 1 : extra);
            }
            // The layer follows the area, and so does the text's clip.
            term_layerClip = GraphRect{0, 0, term_layer.width, term_layer.height};
            // Only whole rows count: an area 480 high with lines of 14 has 34. Without a font the
            // line height is 0, and so is the number of rows.
            term_rows = term_lineHeight ? term_area.height / term_lineHeight : 0;
            if (!term_keys && PHS) term_keys = Kbd_CreateContext();
            term_Redraw();
        }
    }
    else if (term_keys)
    {
        // With the key context gone, Term_HandleKey returns at once, so a hidden console takes no
        // keys.
        Kbd_DestroyContext(term_keys);
        term_keys = nullptr;
    }

    if (!name)
    {
        term_logName[0] = 0;
        // Naming a file after this creates it anew, even if it is the same one as before.
        term_fileStarted = false;
        return result;
    }
    // Showing or hiding the console names the same file again: the log so far is kept.
    if (term_fileStarted && strcmp(name, term_logName) == 0) return result;
    snprintf(term_logName, sizeof(term_logName), "%s", name);
    std::string header = "Dustrel Log File\n" + std::string(77, '-') + "\n";
    // The lines held back go in right after the heading, so the file keeps the order in which they
    // were printed.
    header += term_early;
    term_early.clear();
    term_anyFileOpened = true;
    term_fileStarted = true;
    Host_LogFileCreate(term_logName, header.data(), header.size());
    return result;
}

void Term_Draw(void* target)
{
    auto* frame = static_cast<GraphBitmap*>(target);
    if (!term_layer.pixels || !frame || !frame->pixels || frame->bytesPerPixel != 1) return;
    // The frame must be saved before the text is put on it; otherwise old text would stay in the
    // backdrop and show through at later redraws.
    if (!(DebugFlags & TERM_OPAQUE) && term_backdrop.pixels)
    {
        // Keep this frame, so redraws between frames show the text over it.
        const GraphRect clip = term_ScreenClip();
        Graph_Blit(&term_backdrop, &clip, 0, 0, frame);
    }
    // The frame already holds the picture, so only the text is added.
    term_Compose(frame, false);
}

// Gathers typed characters and prints them together at the end of the call as an open line, which
// the next call continues. term_input holds the command so far, apart from the echoed line, so log
// output arriving in between does not damage it.
void Term_HandleKey(void)
{
    if (!term_keys) return;
    char typed[TERM_INPUT + 1];
    size_t n = 0;
    auto appendInput = [](const char* text, size_t length)
    {
        size_t used = strlen(term_input);
        // The command is limited to 255 characters; any beyond that are still echoed but do not
        // become part of it.
        size_t room = TERM_INPUT - 1 - used;
        if (length > room) length = room;
        memcpy(term_input + used, text, length);
        term_input[used + length] = 0;
    };
    // At most 256 keys are taken per call, and each adds no more than one character, so typed has
    // room for them and the closing zero.
    for (int i = 0; i < 256; ++i)
    {
        uint32_t key = Kbd_GetKey(term_keys) & 0x7F;
        if (key == 0) break;
        // Skipped ahead of the table lookup, where a code without a character would end the loop.
        if (key == 0x48 || key == 0x50 || key == 0x4B || key == 0x4D ||
            (key >= 0x3B && key <= 0x44))
            continue;
        if (key == 0x0E)
        {
            // Take back what this call gathered first; then what the input line already holds,
            // from the echoed line only while it is still the open input line.
            if (n > 0)
                --n;
            else if (size_t used = strlen(term_input))
            {
                term_input[used - 1] = 0;
                auto* newest = const_cast<TermLine*>(term_Newest());
                if (newest && !newest->complete && newest->text && newest->text[0])
                    newest->text[strlen(newest->text) - 1] = 0;
            }
            term_Redraw();
            continue;
        }
        if (key == 0x49 || key == 0x51)
        {
            // One row less than a full page, so a row of the old view stays visible.
            int32_t page = term_rows - 1;
            if (key == 0x49)
            {
                int32_t most = static_cast<int32_t>(term_lineCount) - term_rows + 1;
                term_scroll = term_scroll + page < most ? term_scroll + page : most;
                if (term_scroll < 0) term_scroll = 0;
            }
            else
                term_scroll = term_scroll - page > 0 ? term_scroll - page : 0;
            term_Redraw();
            continue;
        }
        if (key == 0x1C)
        {
            // Added before the newline goes in, so the command holds none; the echo does need it,
            // to complete the open line on the screen.
            appendInput(typed, n);
            typed[n++] = '\n';
            typed[n] = 0;
            Term_PrintPlain(typed);
            n = 0;
            char line[TERM_INPUT];
            // The input is copied and emptied before the command runs, so Term_GetInputLine is
            // already blank while it executes.
            memcpy(line, term_input, sizeof(line));
            term_input[0] = 0;
            Term_ExecuteLine(line);
            continue;
        }
        char c = KbdUnshifted[key];
        if (c == 0) break;
        typed[n++] = c;
    }
    if (n > 0)
    {
        typed[n] = 0;
        Term_PrintPlain(typed);
        appendInput(typed, n);
    }
}

// Returns 0 on success and 1 when there is no list or no memory. The name is copied, but the
// address is kept as given, so the variable or function must last as long as the token.
int Term_AddToken(const char* name, uint32_t kind, uint32_t command, uintptr_t address,
                  uint32_t valueType, uint32_t size)
{
    PHS->LogStatus("Term_AddToken: Adding Token - \"%s\"\n", name);
    if (!term_tokens) return 1;
    auto* token = static_cast<TermToken*>(List_AddItem(term_tokens));
    if (!token) return 1;
    token->name = term_Strdup(name, strlen(name));
    if (!token->name)
    {
        // A half-made token is taken out again, because term_FindToken compares the name of each
        // entry without a null check.
        List_RemoveItem(term_tokens, token);
        return 1;
    }
    token->kind = kind;
    token->command = command;
    token->address = address;
    token->valueType = valueType;
    token->size = size;
    return 0;
}

void Term_FreeToken(const char* name)
{
    TermToken* token = term_FindToken(name);
    if (!token)
    {
        PHS->LogError("Term_FreeToken: Could not find token \"%s\"\n", name);
        return;
    }
    // Freed before the item is removed, since the item holds the pointer to the name.
    PHS->Free(token->name);
    List_RemoveItem(term_tokens, token);
}

// The first word ends at a blank, a tab, a newline or "=", so "speed=2" and "speed = 2" find the
// same token. A line that starts with one of these has an empty word and is ignored.
void Term_ExecuteLine(const char* line)
{
    if (!line) return;
    char copy[TERM_WORK];
    snprintf(copy, sizeof(copy), "%s", line);
    size_t length = strcspn(copy, " \t\n=");
    if (length == 0) return;
    char word[TERM_WORK];
    memcpy(word, copy, length);
    word[length] = 0;
    TermToken* token = term_FindToken(word);
    if (!token)
    {
        PHS->LogError("Unknown command \"%s\"\n", word);
        return;
    }
    switch (token->kind)
    {
        case TERM_COMMAND:
            if (token->command == TERM_CMD_HELP) term_ShowHelp();
            // "exit" closes the console's own window; no window is bound to it here.
            if (token->command == TERM_CMD_EXIT && term_window) term_window = 0;
            break;
        case TERM_VARIABLE:
        {
            const char* eq = strchr(copy + length, '=');
            // A variable named without "=" is only shown.
            if (eq)
            {
                // Steps over the equals sign and the blanks around it: for "speed = 1.5" the value
                // starts at the 1. It ends at the next blank, so a string variable takes a single
                // word.
                const char* start = eq + strspn(eq, "= \t");
                char value[512];
                size_t vlen = strcspn(start, "= \t\n");
                if (vlen > sizeof(value) - 1) vlen = sizeof(value) - 1;
                memcpy(value, start, vlen);
                value[vlen] = 0;
                // After an unreadable value the variable keeps its old one, which is then shown.
                if (!term_Store(*token, value)) PHS->LogError("Error Value: \"%s\"\n", value);
            }
            term_ShowValue(*token);
            break;
        }
        case TERM_FUNCTION:
            PHS->LogStatus("Calling \"%s\"...\n", token->name);
            // The address is called as a function without arguments or result, so only one of that
            // form may be registered. Address 0 calls nothing.
            if (token->address) reinterpret_cast<void (*)(void)>(token->address)();
            PHS->LogStatus("Done.\n");
            break;
        default:
            break;
    }
}

void Term_Activate(int active)
{
    (void)active;
}

int Term_OwnsWindow(uintptr_t window)
{
    return term_window && term_window == window ? 1 : 0;
}

// Gives up what belongs to showing the console and keeps the lines, the tokens and the log file.
// Without pixels, term_Redraw and Term_Draw return early until Term_OpenLogFile makes new layers.
void Term_FreeLayers(void)
{
    term_FreeBitmap(term_layer);
    term_FreeBitmap(term_backdrop);
    term_window = 0;
    if (term_keys)
    {
        Kbd_DestroyContext(term_keys);
        term_keys = nullptr;
    }
}

uint32_t Term_GetLineCount(void)
{
    return term_lineCount;
}

// Index 0 is the oldest line. The pointer leads into the list itself and must not be used after
// the lines are cleared.
const TermLine* Term_GetLine(uint32_t index)
{
    if (!term_lines || index >= term_lineCount) return nullptr;
    return static_cast<const TermLine*>(List_GetNth(term_lines, index));
}

const char* Term_GetInputLine(void)
{
    return term_input;
}
KbdContext* Term_GetKeyContext(void)
{
    return term_keys;
}
int Term_ConsoleShown(void)
{
    return term_shown;
}
int32_t Term_GetRows(void)
{
    return term_rows;
}
int32_t Term_GetScrollOffset(void)
{
    return term_scroll;
}

// Leaves room for the cursor. With 100 complete lines, 30 rows and no scroll it gives 71, so 29
// lines and the cursor's row fill the area. If the newest line is open and the view is not
// scrolled it gives 72, the cursor then being on that line itself.
int32_t Term_FirstShownLine(void)
{
    const TermLine* newest = term_Newest();
    int32_t count = static_cast<int32_t>(term_lineCount);
    int32_t first = (!newest || newest->complete || term_scroll)
                        ? count - term_scroll - term_rows + 1
                        : count - term_rows + 2;
    return first < 0 ? 0 : first; // the oldest line is shown too
}

void Term_SetScreenArea(const TermRect* area)
{
    // The clip used for composing follows at once, but the console's own area is taken from this
    // only at the next Term_OpenLogFile.
    if (area) term_screen = *area;
}
