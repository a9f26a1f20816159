// The Info module: the message table ("LOCAL.MSG", texts by number) and the ten message lines at
// the top of the play screen, posted by number with queued arguments or as ready text.
#pragma once
#include <cstdint>

#include "contracts/driver_abi.h"
#include "util/src/sysserv.h"

constexpr int INFO_LINES = 10;
constexpr int INFO_LINE_TEXT = 256;
constexpr int INFO_ARGS = 5;
constexpr uint32_t INFO_LINE_TIME = 5000; // ticks a line stays
constexpr uint32_t INFO_COLOUR = 15;

// One record of the message table.
struct InfoMessage
{
    char* text; // heap copy, without the quotes
    int32_t id;
    int32_t second; // kept with the record; nothing depends on it
};

// One on-screen message line; a first text byte of 0 marks a free slot.
struct InfoLine
{
    char text[INFO_LINE_TEXT];
    int32_t tag;
    uint32_t colour;
    uint32_t expiry;
};

// What a message's conversions may take, argument by argument: 'd' a number, 's' a text.
// Arguments are kept with their kind, so a text is never read as a number or the other way.
enum class InfoArgKind : uint8_t
{
    Number,
    Text
};

// Why a table line was not kept (Info_AddTableLine).
enum InfoLineResult : int
{
    INFO_LINE_KEPT = 0,
    INFO_LINE_SKIPPED = 1,    // not a text line: comments, blank lines, malformed lines
    INFO_LINE_UNKNOWN = 2,    // a number the game never shows
    INFO_LINE_CONVERSION = 3, // conversions that do not match what the message takes
    INFO_LINE_TOO_LONG = 4    // longer than a message line holds
};

int Info_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Info_SysTerminate(void);
int Info_SysStartup(void);
void Info_SysShutdown(void);
int Info_SysSave(SysWriteFunc write);
int Info_SysRestore(SysReadFunc read);
int Info_SysPause(void);
void Info_SysResume(void);

// The argument queue: at most five, each with its kind; a post empties it.
void Info_PushArg(int32_t value);
void Info_PushArgText(const char* text); // copied, cut to a line's length
void Info_PostMessage(int32_t id);
void Info_PostMessageStyled(int32_t id, uint32_t colour);
// Posts message `id` with `argument` queued first when `hasArgument` is set (a pickup's count).
void Info_PostMessageArg(int32_t id, int32_t argument, int hasArgument);
void Info_PostText(const char* text, int32_t tag);
void Info_PostTextStyled(const char* text, int32_t tag, uint32_t colour);
InfoMessage* Info_FindMessage(int32_t id);
// The message's text cut to size - 1 and terminated; null (buffer untouched) when unknown.
char* Info_GetText(int32_t id, char* buffer, uint32_t size);
// The same as the lower layers take it: 1 when the number is known (an unknown one leaves the
// caller's default in the buffer).
int Info_GetMessageText(int32_t id, char* buffer, uint32_t size);
// A boss at rest in the story game: its showdown text (831 + n) in the kill's result line, then
// the closing line; the result is kept for the level's end.
void Info_PostShowdownTexts(int nameIndex, int cleanKill);
void Info_DrawMessages(GraphBitmap* bitmap, const GraphRect* screen, const GraphRect* view);
void Info_DrawMessages3D(GraphBitmap* bitmap, const GraphRect* screen, const GraphRect* view);

// The message table: a file read line by line and appended; each line kept or refused on its
// own (refusals are logged with the message's number).
int Info_ReadTable(const char* name); // the number of records kept
int Info_AddTableLine(const char* line);
void Info_ClearTable(void);
// The argument kinds message `id` takes ("" none, "s", "dd", ...), or null for a number the
// game never shows.
const char* Info_MessageArgs(int32_t id);
// Formats `format` with typed arguments into `out` (at most size - 1 characters): a missing
// argument or one of the other kind gives an empty text or 0; conversions that take neither
// are copied as they stand. Returns the length written.
int Info_Format(const char* format, const InfoArgKind* kinds, const int32_t* numbers,
                const char* const* texts, int count, char* out, uint32_t size);

// For tests: the lines, and the software repaint counter.
const InfoLine* Info_GetLines(void);
int Info_GetRepaintCount(void);
