// The Info module: the message table and the message lines.
#include "win/src/frontend/info.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contracts/bytes.h"
#include "util/src/display3d.h"
#include "util/src/shellstate.h"
#include "util/src/list.h"
#include "util/src/module.h"
#include "util/src/res.h"
#include "util/src/text.h"
#include "win/src/frontend/screen.h"

namespace
{
// Type tag under which both message fonts are requested from the resource system.
constexpr uint32_t INFO_TYPE_NFNT = FourCC_Code("NFNT");
constexpr int INFO_READ_BUFFER = 1024;
// Longest text a table entry may have, 255 characters, which leaves one byte of a line for the
// terminator.
constexpr int INFO_MAX_TEXT = INFO_LINE_TEXT - 1;

// Null until Info_SysInitialize stores it; nothing sets it back, so calls made after termination
// can still log and post.
SystemServices* info_services = nullptr;
bool info_initialised = false;
bool info_started = false;
// Normally created at start-up, but Info_AddTableLine and Info_ReadTable create it too when they
// run earlier.
ListId info_table = 0;
// Ordered oldest first. Posts take the first free slot and removal shifts the rest up, and
// info_Expire relies on this order.
InfoLine info_lines[INFO_LINES];
// Number of software draws that must still restore the border behind the lines. It goes back to 2
// whenever a line disappears, because the old pixels would otherwise stay on screen.
int info_repaint = 2;
ResHandle info_fontLarge = 0, info_fontSmall = 0;
ResHandle info_font = 0; // the one drawn with

// One queued argument. The text is a copy held here, so the caller's buffer may be reused as soon
// as the push returns.
struct InfoArg
{
    InfoArgKind kind;
    int32_t number;
    char text[INFO_LINE_TEXT];
};
InfoArg info_args[INFO_ARGS];
int info_argCount = 0;

// The numbers the game shows and what each message's conversions take. A line of the table
// with another number, or with conversions beyond these, is refused when the table is read.
struct InfoRange
{
    // Both ends belong to the range.
    int32_t first, last;
    const char* args;
};
constexpr InfoRange kInfoCatalogue[] = {
    {10, 20, ""},      {300, 329, ""},   {630, 672, ""},    {673, 673, "dd"}, {700, 800, ""},
    {801, 801, "ss"},  {802, 809, ""},   {810, 810, "s"},   {811, 811, ""},   {812, 812, "s"},
    {813, 839, ""},    {900, 910, ""},   {1058, 1058, ""},  {1096, 1098, ""}, {1100, 1199, ""},
    {2000, 2005, ""},  {5000, 5018, ""}, {5053, 5065, ""},  {5074, 5075, ""}, {5107, 5115, ""},
    {5116, 5118, "s"}, {5119, 5122, ""}, {5123, 5123, "s"}, {5124, 5136, ""}, {5900, 5900, ""},
    {6000, 6006, ""},  {6010, 6014, ""}, {6020, 6020, ""},  {6030, 6032, ""}, {6040, 6041, ""},
    {6050, 6057, ""},  {6063, 6063, ""}, {6080, 6080, ""},  {6090, 6091, ""}, {6110, 6111, ""},
    {6140, 6141, ""},  {6150, 6151, ""}, {7000, 7009, ""},  {7100, 7115, ""}, {7200, 7205, ""},
    {7300, 7310, ""},  {7400, 7406, ""}, {7500, 7507, ""},  {7600, 7602, ""}, {7700, 7710, ""},
    {7800, 7800, "s"},
};

// One conversion of a format: its length in the text and what it takes ('d', 's', '%' for a
// literal percent sign, '?' for what no message takes). Widths and precisions are at most
// three digits, so no conversion can ask for more than a line holds.
struct InfoConversion
{
    // Counted from the percent sign, so adding it to the start of the conversion gives the first
    // character after it.
    int length;
    char takes;
    // Up to seven flags and a terminator; further flags are skipped over but still counted in the
    // length.
    char flags[8];
    int width, precision; // -1 when absent
    // Stays 0 when the text ends too early or a number has more than three digits.
    char conversion;
};

// Reads the conversion that starts at the percent sign `p` points to, without needing any
// arguments. For "%-5.2d" it gives flags "-", width 5, precision 2, length 6 and takes 'd'. A '*'
// for the width falls through to the conversion letter and is reported as '?', so it cannot
// consume an argument.
InfoConversion info_ParseConversion(const char* p)
{
    InfoConversion c{0, '?', {}, -1, -1, 0};
    const char* s = p + 1;
    int nf = 0;
    // The end of the text must be tested first, because strchr also finds the terminator and the
    // scan would run past it.
    while (*s && strchr("-+ #0", *s))
    {
        if (nf < 7) c.flags[nf++] = *s;
        ++s;
    }
    int digits = 0;
    if (isdigit(static_cast<unsigned char>(*s))) c.width = 0;
    while (isdigit(static_cast<unsigned char>(*s)))
    {
        // A fourth digit ends the parse with takes still '?'. The length then covers the text up
        // to the third digit, and Info_Format goes on with the rest as ordinary characters.
        if (++digits > 3) return c.length = int(s - p), c;
        c.width = c.width * 10 + (*s++ - '0');
    }
    if (*s == '.')
    {
        ++s;
        // A point without digits means precision 0, as in printf, and not an absent precision.
        c.precision = 0;
        digits = 0;
        while (isdigit(static_cast<unsigned char>(*s)))
        {
            if (++digits > 3) return c.length = int(s - p), c;
            c.precision = c.precision * 10 + (*s++ - '0');
        }
    }
    while (*s && strchr("hlLqjzt", *s)) ++s;
    if (!*s) return c.length = int(s - p), c;
    c.conversion = *s;
    c.length = int(s + 1 - p);
    // Length modifiers were skipped above and are not recorded, since Info_Format supplies its
    // own. A percent sign counts as literal only when it directly follows the first one, so "%5%"
    // stays '?'.
    if (strchr("diuxXoc", *s))
        c.takes = 'd';
    else if (*s == 's')
        c.takes = 's';
    else if (*s == '%' && c.length == 2)
        c.takes = '%';
    return c;
}

// True when every conversion of `text` is one that message arguments `args` can fill in order.
bool info_ConversionsFit(const char* text, const char* args)
{
    // Counts the arguments already claimed. With args "dd", "%d of %d" fits and so does a lone
    // "%d", but "%s" or a third "%d" is refused.
    size_t used = 0;
    for (const char* p = text; *p; ++p)
    {
        if (*p != '%') continue;
        const InfoConversion c = info_ParseConversion(p);
        if (c.takes == '?') return false;
        // One less than the length, because the loop's own increment steps over the last
        // character.
        p += c.length - 1;
        if (c.takes == '%') continue;
        if (used >= strlen(args) || args[used] != c.takes) return false;
        ++used;
    }
    return true;
}

// Adds up to `length` characters and keeps `out` terminated after every call. `n` is the caller's
// running length, and `size` must be at least 1 or the terminator would land outside the buffer.
void info_Append(char* out, uint32_t size, uint32_t& n, const char* piece, size_t length)
{
    while (length-- && n + 1 < size) out[n++] = *piece++;
    out[n] = 0;
}

// Drops the oldest line and clears the last slot. The source and target overlap, hence memmove.
void info_ScrollOut()
{
    memmove(&info_lines[0], &info_lines[1], sizeof(InfoLine) * (INFO_LINES - 1));
    info_lines[INFO_LINES - 1] = InfoLine{};
    info_repaint = 2;
}

// Puts a text in the first free slot; with all ten in use the oldest line is scrolled out and slot
// 9 is taken. `format` is set for table texts, whose conversions draw on the queue, while ready
// text is copied as it stands, percent signs included.
void info_Post(const char* text, bool format, int32_t tag, uint32_t colour)
{
    int slot = 0;
    while (slot < INFO_LINES && info_lines[slot].text[0]) ++slot;
    if (slot == INFO_LINES)
    {
        info_ScrollOut();
        slot = INFO_LINES - 1;
    }
    InfoLine& line = info_lines[slot];
    if (format)
    {
        // Info_Format wants parallel arrays, so the queue is split up here. The text pointers lead
        // into info_args, which stays untouched until the formatting is done.
        InfoArgKind kinds[INFO_ARGS];
        int32_t numbers[INFO_ARGS];
        const char* texts[INFO_ARGS];
        for (int i = 0; i < info_argCount; ++i)
        {
            kinds[i] = info_args[i].kind;
            numbers[i] = info_args[i].number;
            texts[i] = info_args[i].text;
        }
        Info_Format(text, kinds, numbers, texts, info_argCount, line.text, sizeof(line.text));
    }
    else
        snprintf(line.text, sizeof(line.text), "%s", text);
    line.tag = tag;
    line.colour = colour;
    line.expiry = info_services->Now() + INFO_LINE_TIME;
    // Emptied for ready text as well, so that unused arguments cannot slip into the next message.
    info_argCount = 0;
}

// Looks the number up and posts its text with the colour given. An unknown number shows nothing
// but still empties the queue, which keeps its arguments from reaching a later message.
void info_PostById(int32_t id, uint32_t colour)
{
    // Posting works at any time, before start-up too (with whatever table there is).
    const InfoMessage* m = info_services ? Info_FindMessage(id) : nullptr;
    if (m)
        info_Post(m->text, true, m->second, colour);
    else
        info_argCount = 0;
}

// Checks just the top line, since lines are stored in posting order and share one lifetime. Each
// removal brings the next line to the top, so several can go in one call. An expiry of 0 marks a
// cleared slot and ends the loop.
void info_Expire()
{
    const uint32_t now = info_services->Now();
    while (info_lines[0].expiry != 0 && info_lines[0].expiry < now) info_ScrollOut();
}

// Before start-up and after shutdown info_font is 0, and the system font stands in.
MHANDLE info_Font()
{
    return info_font ? reinterpret_cast<MHANDLE>(info_font) : Text_GetSystemFont();
}

void info_DrawLines(GraphBitmap* bitmap, const GraphRect* screen, int32_t spacing, int32_t ascent,
                    bool card)
{
    TextContext context;
    Text_InitContext(&context, bitmap, screen);
    context.font = info_Font();
    for (int i = 0; i < INFO_LINES; ++i)
    {
        if (!info_lines[i].text[0]) continue;
        context.colour = info_lines[i].colour;
        context.background = 0;
        context.penX = 4;
        // The pen sits on the baseline, so the ascent is added to the top of the row. With spacing
        // 8 and ascent 8, row 0 is drawn at 12 and row 9 at 84.
        context.penY = 4 + i * spacing + ascent;
        context.flags = card && Display3D_Options.word[10] != 0 ? uint32_t(TEXT_3D) : 0u;
        Text_Printf(&context, "%s", info_lines[i].text);
    }
}

// Common body of both draw calls. Expired lines are removed first, so a removal raises
// info_repaint in time for the same draw to restore the border.
void info_Draw(GraphBitmap* bitmap, const GraphRect* screen, const GraphRect* view, bool card)
{
    if (!info_started || !bitmap || !screen) return;
    info_Expire();
    const MHANDLE font = info_Font();
    // Metrics used when there is no font at all.
    int32_t lineHeight = 10, ascent = 8;
    if (font)
    {
        // The metrics are copied out while the handle is locked, because the pointer is not to be
        // used after the unlock.
        const auto* f = static_cast<const NfntFont*>(info_services->HandleLock(font));
        lineHeight = f->lineHeight;
        ascent = f->ascent;
        info_services->HandleUnlock(font);
    }
    const int32_t spacing = lineHeight - 2;
    // Runs before the text is drawn, otherwise the border would cover the lines. The height is
    // eleven row steps, one more than the ten lines take: 88 for a spacing of 8.
    if (!card && info_repaint)
    {
        --info_repaint;
        const GraphRect area{0, 4, screen->width, 11 * spacing};
        Screen_DrawBorder(bitmap, &area, view);
    }
    info_DrawLines(bitmap, screen, spacing, ascent, card);
}

// The module saves no lines or arguments, just an empty block under its tag. Info_SysRestore must
// ask for the same tag.
int info_Write(SysWriteFunc write, const char* tag)
{
    return ModuleLife_WriteEmptyBlock(write, tag);
}
} // namespace

// Null and "" mean different things to callers: 673 gives "dd", 700 gives "" for a message without
// arguments, and 674 gives null because it lies in no range.
const char* Info_MessageArgs(int32_t id)
{
    for (const InfoRange& r : kInfoCatalogue)
        if (id >= r.first && id <= r.last) return r.args;
    return nullptr;
}

// Never hands `format` itself to snprintf. Each conversion is rebuilt in `spec` with a length
// modifier that matches the value passed, so a wrong or missing argument cannot make snprintf read
// something of another type.
int Info_Format(const char* format, const InfoArgKind* kinds, const int32_t* numbers,
                const char* const* texts, int count, char* out, uint32_t size)
{
    if (!out || size == 0) return 0;
    uint32_t n = 0;
    out[0] = 0;
    if (!format) return 0;
    int next = 0;
    for (const char* p = format; *p && n + 1 < size;)
    {
        if (*p != '%')
        {
            info_Append(out, size, n, p++, 1);
            continue;
        }
        const InfoConversion c = info_ParseConversion(p);
        if (c.takes == '?')
        {
            // At least one character is copied, so the loop always moves forward.
            info_Append(out, size, n, p, size_t(c.length ? c.length : 1));
            p += c.length ? c.length : 1;
            continue;
        }
        p += c.length;
        if (c.takes == '%')
        {
            info_Append(out, size, n, "%", 1);
            continue;
        }
        // Counted even when the argument is missing or of the wrong kind, so later conversions
        // keep their own places in the list.
        const int at = next++;
        const bool have = at < count;
        // The longest result is a percent sign, seven flags, three width digits, a point, three
        // precision digits, three letters and the terminator, 19 bytes in all.
        char spec[32];
        int k = snprintf(spec, sizeof(spec), "%%%s", c.flags);
        if (c.width >= 0) k += snprintf(spec + k, sizeof(spec) - size_t(k), "%d", c.width);
        if (c.precision >= 0) k += snprintf(spec + k, sizeof(spec) - size_t(k), ".%d", c.precision);
        // Widths and precisions stop at 999, so padded numbers fit; a longer text is cut by
        // snprintf.
        char piece[INFO_LINE_TEXT * 4];
        if (c.takes == 's')
        {
            const char* text = have && kinds[at] == InfoArgKind::Text && texts[at] ? texts[at] : "";
            snprintf(spec + k, sizeof(spec) - size_t(k), "s");
            snprintf(piece, sizeof(piece), spec, text);
        }
        else
        {
            const int32_t value = have && kinds[at] == InfoArgKind::Number ? numbers[at] : 0;
            if (c.conversion == 'c')
            {
                snprintf(spec + k, sizeof(spec) - size_t(k), "c");
                snprintf(piece, sizeof(piece), spec, static_cast<unsigned char>(value));
            }
            else if (c.conversion == 'd' || c.conversion == 'i')
            {
                snprintf(spec + k, sizeof(spec) - size_t(k), "lld");
                snprintf(piece, sizeof(piece), spec, static_cast<long long>(value));
            }
            else
            {
                snprintf(spec + k, sizeof(spec) - size_t(k), "ll%c", c.conversion);
                // Narrowed to 32 bits before widening, so that -1 under "%x" prints as ffffffff
                // and not as sixteen digits.
                snprintf(piece, sizeof(piece), spec,
                         static_cast<unsigned long long>(static_cast<uint32_t>(value)));
            }
        }
        info_Append(out, size, n, piece, strlen(piece));
    }
    return int(n);
}

// Expects two numbers and then a quoted text, such as 673 0 "%d of %d". The checks on number,
// length and conversions all come before the first allocation, so a refused line leaves the table
// as it was. Repeated numbers are not detected here; Info_FindMessage returns the first match of
// its walk.
int Info_AddTableLine(const char* line)
{
    if (!line || !info_services) return INFO_LINE_SKIPPED;
    int id = 0, second = 0;
    if (sscanf(line, "%d %d", &id, &second) != 2) return INFO_LINE_SKIPPED;
    const char* open = strchr(line, '"');
    const char* close = open ? strchr(open + 1, '"') : nullptr;
    if (!close) return INFO_LINE_SKIPPED;
    const size_t length = size_t(close - open - 1);
    const char* args = Info_MessageArgs(id);
    if (!args)
    {
        info_services->LogError("Info: message %d refused: the game shows no such number\n", id);
        return INFO_LINE_UNKNOWN;
    }
    // Must stay ahead of the copy below, as it is what guarantees that the text and its terminator
    // fit the local buffer.
    if (length > size_t(INFO_MAX_TEXT))
    {
        info_services->LogError("Info: message %d refused: longer than %d characters\n", id,
                                INFO_MAX_TEXT);
        return INFO_LINE_TOO_LONG;
    }
    char text[INFO_LINE_TEXT];
    memcpy(text, open + 1, length);
    text[length] = 0;
    if (!info_ConversionsFit(text, args))
    {
        info_services->LogError("Info: message %d refused: its conversions do not fit\n", id);
        return INFO_LINE_CONVERSION;
    }
    if (!info_table) info_table = List_Create(sizeof(InfoMessage), 150);
    auto* record = info_table ? static_cast<InfoMessage*>(List_AddItem(info_table)) : nullptr;
    if (!record) return INFO_LINE_SKIPPED;
    record->text = static_cast<char*>(info_services->Alloc(uint32_t(length + 1)));
    if (!record->text)
    {
        // Takes the half-filled record out again, so that searches do not meet an entry without a
        // text.
        List_RemoveItem(info_table, record);
        return INFO_LINE_SKIPPED;
    }
    memcpy(record->text, text, length + 1);
    record->id = id;
    record->second = second;
    return INFO_LINE_KEPT;
}

// Adds to whatever the table already holds. A file that cannot be opened gives 0, the same as a
// file with no usable line.
int Info_ReadTable(const char* name)
{
    if (!info_services) return 0;
    SysFile file = info_services->FileOpen(name, "r");
    if (!file) return 0;
    if (!info_table) info_table = List_Create(sizeof(InfoMessage), 150);
    int kept = 0;
    char buffer[INFO_READ_BUFFER];
    while (info_services->FileGets(file, buffer, sizeof(buffer)))
        if (Info_AddTableLine(buffer) == INFO_LINE_KEPT) ++kept;
    info_services->FileClose(file);
    return kept;
}

// The texts belong to the table and are freed before the list that holds their pointers. Pointers
// from Info_FindMessage are invalid afterwards.
void Info_ClearTable(void)
{
    if (!info_table) return;
    for (auto* m = static_cast<InfoMessage*>(List_First(info_table)); m;
         m = static_cast<InfoMessage*>(List_Next(info_table)))
        if (m->text) info_services->Free(m->text);
    List_Destroy(info_table);
    info_table = 0;
}

// Must come before start-up. A second call fails with 1 and leaves the services of the first in
// place; `desc` may be null.
int Info_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    services->LogStatus("Initialize: Info System ");
    if (info_initialised)
    {
        services->LogStatus("(Fail)\n");
        services->LogError("Info_SysInitialize: Attempt to reinitialize Info system\n");
        return 1;
    }
    info_services = services;
    if (desc)
        *desc = ModuleDesc{Info_SysInitialize, Info_SysTerminate, Info_SysStartup, Info_SysShutdown,
                           Info_SysSave,       Info_SysRestore,   Info_SysPause,   Info_SysResume};
    info_initialised = true;
    services->LogStatus("(Success)\n");
    return 0;
}

void Info_SysTerminate(void)
{
    if (!info_services) return;
    info_services->LogStatus("Terminate: Info System.\n");
    if (!info_initialised)
        info_services->LogError(
            "Info_SysTerminate: Attempt to terminate non-initialized Info module\n");
    info_initialised = false;
}

// Returns 0 on success and 1 when called out of order or without the large font. Lines, queue and
// table are all reset, so records added earlier do not survive it.
int Info_SysStartup(void)
{
    if (!info_services) return 1;
    info_services->LogStatus("Startup: Info System ");
    if (!info_initialised || info_started)
    {
        info_services->LogStatus("(Fail)\n");
        info_services->LogError(
            info_started ? "Info_SysStartup: Attempt to restart Info system\n"
                         : "Info_SysStartup: Attempt to Start uninitialized Info system\n");
        return 1;
    }
    info_fontLarge = Res_Alloc(INFO_TYPE_NFNT, "INFO.FNX");
    if (!info_fontLarge)
    {
        info_services->LogError("Info_SysStartup: Unable to load User Font\n");
        info_services->LogStatus("(Fail)\n");
        return 1;
    }
    info_fontSmall = Res_Alloc(INFO_TYPE_NFNT, "INFOSM.FNX");
    // The small font is optional and used just for displays narrower than 512: a width of 320
    // selects it if it loaded, 640 takes the large one.
    info_font = DisplayWidth < 512 && info_fontSmall ? info_fontSmall : info_fontLarge;
    for (InfoLine& line : info_lines) line = InfoLine{};
    info_repaint = 2;
    info_argCount = 0;
    Info_ClearTable();
    info_table = List_Create(sizeof(InfoMessage), 150);
    // The count is ignored, so start-up succeeds without the file and posts by number then show
    // nothing.
    Info_ReadTable("LOCAL.MSG");
    info_started = true;
    info_services->LogStatus("(Success)\n");
    return 0;
}

void Info_SysShutdown(void)
{
    if (!info_services) return;
    info_services->LogStatus("Shutdown: Info System.\n");
    if (!info_started)
    {
        info_services->LogError("Info_SysShutdown: Attempt to shutdown stopped Info module\n");
        return;
    }
    if (info_fontLarge) Res_Free(info_fontLarge);
    if (info_fontSmall) Res_Free(info_fontSmall);
    // Cleared so that info_Font falls back to the system font instead of a freed handle.
    info_fontLarge = info_fontSmall = info_font = 0;
    Info_ClearTable();
    info_started = false;
}

int Info_SysSave(SysWriteFunc write)
{
    info_services->LogStatus("Saving: Info System");
    if (info_Write(write, "IfoB") != 0)
    {
        info_services->LogStatus("(Fail)\n");
        return 1;
    }
    info_services->LogStatus("(Success)\n");
    return 0;
}

// The saved block carries no lines, so those on screen are dropped after a successful read. The
// border is repainted if there was any text to wipe away.
int Info_SysRestore(SysReadFunc read)
{
    info_services->LogStatus("Restoring: Info System ");
    if (!ModuleLife_ReadEmptyBlock(read, "IfoB"))
    {
        info_services->LogStatus("(Fail)\n");
        return 1;
    }
    bool shown = false;
    for (InfoLine& line : info_lines)
    {
        shown |= line.text[0] != 0;
        line = InfoLine{};
    }
    if (shown) info_repaint = 2;
    info_services->LogStatus("(Success)\n");
    return 0;
}

int Info_SysPause(void)
{
    return 0;
}
void Info_SysResume(void) {}

// Arguments are used in the order they are pushed. Once five are waiting, a further one is dropped
// without a report.
void Info_PushArg(int32_t value)
{
    if (info_argCount >= INFO_ARGS) return;
    info_args[info_argCount].kind = InfoArgKind::Number;
    info_args[info_argCount].number = value;
    info_args[info_argCount].text[0] = 0;
    ++info_argCount;
}

// A null text is queued as an empty one, so the arguments after it keep their positions.
void Info_PushArgText(const char* text)
{
    if (info_argCount >= INFO_ARGS) return;
    info_args[info_argCount].kind = InfoArgKind::Text;
    info_args[info_argCount].number = 0;
    snprintf(info_args[info_argCount].text, sizeof(info_args[0].text), "%s", text ? text : "");
    ++info_argCount;
}

void Info_PostMessageArg(int32_t id, int32_t argument, int hasArgument)
{
    if (hasArgument) Info_PushArg(argument);
    Info_PostMessage(id);
}

void Info_PostMessage(int32_t id)
{
    info_PostById(id, INFO_COLOUR);
}

void Info_PostMessageStyled(int32_t id, uint32_t colour)
{
    info_PostById(id, colour);
}

void Info_PostText(const char* text, int32_t tag)
{
    Info_PostTextStyled(text, tag, INFO_COLOUR);
}

// The queue is emptied on both paths, although ready text takes nothing from it.
void Info_PostTextStyled(const char* text, int32_t tag, uint32_t colour)
{
    if (text && info_services)
        info_Post(text, false, tag, colour);
    else
        info_argCount = 0;
}

InfoMessage* Info_FindMessage(int32_t id)
{
    if (!info_table) return nullptr;
    void* cursor = List_GetCursor(info_table); // a nested walk keeps the caller's place
    InfoMessage* found = nullptr;
    for (auto* m = static_cast<InfoMessage*>(List_First(info_table)); m;
         m = static_cast<InfoMessage*>(List_Next(info_table)))
        if (m->id == id)
        {
            found = m;
            break;
        }
    // Put back on both outcomes, found or not, since the loop above has moved the list's single
    // cursor.
    List_SetCursor(info_table, cursor);
    return found;
}

// Gives the raw table text with its conversions unfilled, which map_PostSecrets relies on to
// format it itself.
char* Info_GetText(int32_t id, char* buffer, uint32_t size)
{
    const InfoMessage* m = Info_FindMessage(id);
    if (!m || !buffer || size == 0) return nullptr;
    snprintf(buffer, size, "%s", m->text);
    return buffer;
}

void Info_DrawMessages(GraphBitmap* bitmap, const GraphRect* screen, const GraphRect* view)
{
    info_Draw(bitmap, screen, view, false);
}

// Leaves the repaint counter alone, as border repair belongs to the software path.
void Info_DrawMessages3D(GraphBitmap* bitmap, const GraphRect* screen, const GraphRect* view)
{
    info_Draw(bitmap, screen, view, true);
}

const InfoLine* Info_GetLines(void)
{
    return info_lines;
}

int Info_GetRepaintCount(void)
{
    return info_repaint;
}

int Info_GetMessageText(int32_t id, char* buffer, uint32_t size)
{
    return Info_GetText(id, buffer, size) ? 1 : 0;
}

void Info_PostShowdownTexts(int nameIndex, int cleanKill)
{
    char text[128];
    // A nameIndex of 2 reads message 833. An unknown or empty text skips the messages but not the
    // result below.
    if (Info_GetText(831 + nameIndex, text, sizeof text) && text[0])
    {
        Info_PushArgText(text);
        Info_PostMessage(cleanKill ? 822 : 823);
        Info_PostMessage(830);
    }
    ShowdownResult = cleanKill ? 1 : 2;
}
