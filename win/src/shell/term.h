// The Term module: the log file, the scroll-back of log lines the on-screen console shows, and
// the console's small command interpreter.
#pragma once
#include <cstdint>

#include "util/src/kbd.h"
#include "util/src/sysserv.h"

struct TermRect
{
    int32_t x, y, width, height;
};

// Token kinds, commands and variable types of the console.
enum TermKind : uint32_t
{
    TERM_COMMAND = 1,
    TERM_VARIABLE = 2,
    TERM_FUNCTION = 3
};
enum TermCommand : uint32_t
{
    TERM_CMD_HELP = 1,
    TERM_CMD_EXIT = 2
};
enum TermType : uint32_t
{
    TERM_BYTE = 1,
    TERM_WORD = 2,
    TERM_DWORD = 3,
    TERM_FLOAT = 4,
    TERM_STRING = 5, // CHAR *: a buffer of `size` bytes
    TERM_FLEX = 6,
    TERM_FIXED = 7, // 16.16
    TERM_INT = 8,
    TERM_CHAR = 9,
    TERM_SHORT = 10,
    TERM_BOOL = 11
};

struct TermToken
{
    char* name;
    uint32_t kind;
    uint32_t command;
    uintptr_t address; // the variable, or the function (void (*)(void)) to call
    uint32_t valueType;
    uint32_t size;
};

// One scroll-back line.
struct TermLine
{
    char* text;
    uint32_t colour;
    uint32_t complete; // 1 once a newline ended it
};

int Term_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Term_SysTerminate(void);
int Term_SysStartup(void);
void Term_SysShutdown(void);
int Term_Save(SysWriteFunc write);
int Term_Restore(SysReadFunc read);

// The sink of the log slots: one finished line, with or without its "(S) " ... "(D) " prefix.
void Term_Print(const char* line);
// Plain text (never a format of the user's) to the log file and the console in colour 15.
void Term_PrintPlain(const char* text);
void Term_Printf(const char* format, ...);
// Formatted text in a colour, to the console only.
void Term_PrintColour(uint32_t colour, const char* format, ...);
void Term_Clear(void);

// Sets up the console (shown or not) and the log file. A name that is already the log file's
// keeps the file as it is; a new name starts the file over. Null stops logging to the file.
int Term_OpenLogFile(const char* name, int consoleOn, const TermRect* area);
void Term_Draw(void* target);
void Term_HandleKey(void);
int Term_AddToken(const char* name, uint32_t kind, uint32_t command, uintptr_t address,
                  uint32_t valueType, uint32_t size);
void Term_FreeToken(const char* name);
void Term_ExecuteLine(const char* line);
void Term_Activate(int active);
void Term_FreeLayers(void);
// Non-zero when the console draws into `window`.
int Term_OwnsWindow(uintptr_t window);

// Inspection for the console drawing and for tests.
uint32_t Term_GetLineCount(void);
const TermLine* Term_GetLine(uint32_t index);
const char* Term_GetInputLine(void);
KbdContext* Term_GetKeyContext(void);
int Term_ConsoleShown(void);
int32_t Term_GetRows(void);
int32_t Term_GetScrollOffset(void);
// The first scroll-back line the console shows (rows counted from the console area).
int32_t Term_FirstShownLine(void);
// The display rectangle the console covers until the display layer reports its own.
void Term_SetScreenArea(const TermRect* area);
