/*
 * Splits script text into tokens with one character of lookahead. Text flows from FileGets into a
 * line buffer, through cmmLex_RawChar and then cmmLex_NextChar, which turns white space and
 * comments into blanks, and on to a reader chosen by the class of the current character. The state
 * is one set of file-wide variables, so a second CmmLex_Open replaces the first source. Start-up
 * must come before CmmLex_Open, which must come before the first CmmLex_NextToken. Errors found
 * here are logged and mostly show up as an error token; they do not raise the engine's error count
 * themselves.
 */
#include "cmm/src/cmmlex.h"

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cmm/src/cmmeng.h"
#include "util/src/module.h"

namespace
{
// A value within 0..255, because the current character indexes the class table. A byte 127 in the
// script itself therefore also reads as the end.
constexpr int CMMLEX_END = 127; // the current character at the end of the input
// Shared by the digits before and after the decimal point.
constexpr int CMMLEX_MAX_DIGITS = 20;

enum CharClass : uint8_t
{
    CLASS_LETTER = 0,
    CLASS_DIGIT = 1,
    CLASS_SPECIAL = 2,
    CLASS_QUOTE = 3,
    CLASS_END = 4,
};

struct Keyword
{
    const char* text;
    int code;
};

// Keywords by length, each group searched in this order and ended by a null entry.
constexpr Keyword cmmLex_keywords2[] = {{"do", CMMTOK_DO}, {"if", CMMTOK_IF}, {nullptr, 0}};
constexpr Keyword cmmLex_keywords3[] = {{"for", CMMTOK_FOR}, {"int", CMMTOK_INT}, {nullptr, 0}};
constexpr Keyword cmmLex_keywords4[] = {
    {"auto", CMMTOK_AUTO}, {"case", CMMTOK_CASE}, {"char", CMMTOK_CHAR},
    {"long", CMMTOK_LONG}, {"goto", CMMTOK_GOTO}, {"void", CMMTOK_VOID},
    {"else", CMMTOK_ELSE}, {"enum", CMMTOK_ENUM}, {nullptr, 0}};
constexpr Keyword cmmLex_keywords5[] = {{"const", CMMTOK_CONST}, {"break", CMMTOK_BREAK},
                                        {"float", CMMTOK_FLOAT}, {"short", CMMTOK_SHORT},
                                        {"while", CMMTOK_WHILE}, {"union", CMMTOK_UNION},
                                        {"sleep", CMMTOK_SLEEP}, {nullptr, 0}};
constexpr Keyword cmmLex_keywords6[] = {
    {"extern", CMMTOK_EXTERN}, {"return", CMMTOK_RETURN}, {"signed", CMMTOK_SIGNED},
    {"sizeof", CMMTOK_SIZEOF}, {"static", CMMTOK_STATIC}, {"struct", CMMTOK_STRUCT},
    {"switch", CMMTOK_SWITCH}, {"double", CMMTOK_DOUBLE}, {nullptr, 0}};
constexpr Keyword cmmLex_keywords7[] = {
    {"default", CMMTOK_DEFAULT}, {"typedef", CMMTOK_TYPEDEF}, {nullptr, 0}};
constexpr Keyword cmmLex_keywords8[] = {{"continue", CMMTOK_CONTINUE},
                                        {"register", CMMTOK_REGISTER},
                                        {"unsigned", CMMTOK_UNSIGNED},
                                        {"volatile", CMMTOK_VOLATILE},
                                        {nullptr, 0}};
// Indexed by word length. Lengths 0 and 1 have no list, so a lookup must check the length first.
constexpr const Keyword* cmmLex_keywords[9] = {
    nullptr,          nullptr,          cmmLex_keywords2, cmmLex_keywords3, cmmLex_keywords4,
    cmmLex_keywords5, cmmLex_keywords6, cmmLex_keywords7, cmmLex_keywords8};

// Letters, digits, the double quote and the end mark; everything else is special ('_' too,
// so identifiers are letters and digits only).
constexpr std::array<uint8_t, 256> cmmLex_MakeClasses()
{
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c)
    {
        uint8_t k = CLASS_SPECIAL;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            k = CLASS_LETTER;
        else if (c >= '0' && c <= '9')
            k = CLASS_DIGIT;
        else if (c == '"')
            k = CLASS_QUOTE;
        else if (c == CMMLEX_END)
            k = CLASS_END;
        classes[c] = k;
    }
    return classes;
}

ModuleLife cmmLex_life = {"CmmLex", "CmmLex"};
// Valid from the start, so that a lexer used before its start-up still ends at the end mark.
std::array<uint8_t, 256> cmmLex_classes = cmmLex_MakeClasses();

SysFile cmmLex_source = nullptr;
// This flag alone says whether there is a source; the handle's own value is not tested.
bool cmmLex_haveSource = false;
char cmmLex_line[CMMLEX_LINE_SIZE];
// Index of the next unread character in the line. A zero found there means that another line is
// needed.
int cmmLex_pos = 0;
// The lookahead: already taken from the line, but not yet part of a token.
int cmmLex_ch = CMMLEX_END;
int cmmLex_lineCount = 0;
int cmmLex_column = 0;

int cmmLex_token = CMMTOK_EOF;
int cmmLex_kind = CMMKIND_INTEGER;
// Written by a valid integer token and left alone by all others, so it has a meaning only while
// the token is a number of integer kind.
int32_t cmmLex_intValue = 0;
float cmmLex_floatValue = 0.0f;
char cmmLex_stringValue[CMMLEX_TOKEN_SIZE];
char cmmLex_text[CMMLEX_TOKEN_SIZE];
char cmmLex_ident[CMMLEX_TOKEN_SIZE];
int cmmLex_textLength = 0;
int cmmLex_stringLength = 0;
bool cmmLex_tooLong = false;
int cmmLex_digitCount = 0;
bool cmmLex_tooManyDigits = false;

void cmmLex_Error(const char* format, ...)
{
    SystemServices* s = cmmLex_life.services;
    if (!s) return;
    // Longer messages are cut to 511 characters. The finished text is logged through "%s", so that
    // a percent sign in it is not taken as a format again.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    s->LogError("%s", text);
}

// Appends to a token buffer, keeping what fits; the cut is reported once the token ends.
void cmmLex_Append(char* buffer, int& length, int c)
{
    // Keeps 255 characters and the closing zero; the 256th sets the flag and is dropped, while the
    // reader goes on to the token's end.
    if (length < CMMLEX_TOKEN_SIZE - 1)
    {
        buffer[length++] = static_cast<char>(c);
        buffer[length] = 0;
    }
    else
        cmmLex_tooLong = true;
}

void cmmLex_AppendText(int c)
{
    cmmLex_Append(cmmLex_text, cmmLex_textLength, c);
}

// Reads the next line: 0, or 1 at the end of the input.
int cmmLex_ReadBuffer(void)
{
    SystemServices* s = cmmLex_life.services;
    if (!cmmLex_haveSource || !s) return 1;
    if (!s->FileGets(cmmLex_source, cmmLex_line, CMMLEX_LINE_SIZE))
    {
        cmmLex_line[CMMLEX_LINE_SIZE - 1] = 0;
        // Parks the position on the closing zero, so that a further call tries to read again
        // instead of repeating the old line, whose text stays available for error messages.
        cmmLex_pos = static_cast<int>(strlen(cmmLex_line));
        return 1;
    }
    cmmLex_line[CMMLEX_LINE_SIZE - 1] = 0;
    cmmLex_pos = 0;
    cmmLex_column = 0;
    // Counts reads, so a line that FileGets delivers in pieces counts once per piece.
    ++cmmLex_lineCount;
    return 0;
}

// The next raw character, reading lines as needed; -1 at the end of the input.
int cmmLex_RawChar(void)
{
    // A loop, since a read may succeed and still deliver an empty string.
    while (cmmLex_line[cmmLex_pos] == 0)
    {
        if (cmmLex_ReadBuffer()) return -1;
    }
    ++cmmLex_column;
    // The cast keeps bytes above 127 positive; as negative numbers they could be mistaken for the
    // -1 of the end and would index outside the class table.
    return static_cast<unsigned char>(cmmLex_line[cmmLex_pos++]);
}

// Comments nest: skips to the mark that closes the one just opened, or to the end of input.
void cmmLex_SkipComment(void)
{
    int depth = 1;
    while (depth > 0)
    {
        int c = cmmLex_RawChar();
        // An unclosed comment ends quietly here; the next call for a character meets the end of
        // the input again and reports it.
        if (c < 0) return;
        if (c == '/' && cmmLex_line[cmmLex_pos] == '*')
        {
            ++cmmLex_pos;
            ++cmmLex_column;
            ++depth;
        }
        else if (c == '*' && cmmLex_line[cmmLex_pos] == '/')
        {
            ++cmmLex_pos;
            ++cmmLex_column;
            --depth;
        }
    }
}

// The single source of the lookahead character. Strings are read through it as well, so a tab or
// line end inside a string becomes a blank and a string may run over several lines.
void cmmLex_NextChar(void)
{
    int c = cmmLex_RawChar();
    if (c < 0)
    {
        cmmLex_Error("cmmLex_ReadBuffer: EOF, no buffer read\n");
        cmmLex_ch = CMMLEX_END;
        return;
    }
    // Carriage returns of DOS line ends count as white space, as tabs and newlines do.
    if (c == '\t' || c == '\n' || c == '\r')
        c = ' ';
    else if (c == '/' && cmmLex_line[cmmLex_pos] == '*')
    {
        ++cmmLex_pos;
        ++cmmLex_column;
        cmmLex_SkipComment();
        c = ' ';
    }
    cmmLex_ch = c;
}

// One run of digits added to `value`; a non-digit here is an error.
float cmmLex_BuildValue(float value)
{
    if (cmmLex_classes[cmmLex_ch] != CLASS_DIGIT)
    {
        cmmLex_Error("cmmLex_BuildValue: Character '%c' is not a digit.\n", cmmLex_ch);
        cmmLex_token = CMMTOK_ERROR;
        return value;
    }
    while (cmmLex_classes[cmmLex_ch] == CLASS_DIGIT)
    {
        // Digits past the limit are still consumed, so that the whole number forms one bad token
        // rather than leaving its tail to be read as another.
        if (cmmLex_digitCount < CMMLEX_MAX_DIGITS)
        {
            // For "123" the value goes 1, 12, 123. In a fraction the second run carries on from
            // the first, and cmmLex_ReadNumber scales the result afterwards.
            value = value * 10.0f + static_cast<float>(cmmLex_ch - '0');
            ++cmmLex_digitCount;
        }
        else
            cmmLex_tooManyDigits = true;
        cmmLex_AppendText(cmmLex_ch);
        cmmLex_NextChar();
    }
    return value;
}

void cmmLex_ReadNumber(void)
{
    // A provisional code: if cmmLex_BuildValue finds no digit it puts the error code here, which
    // is tested below.
    cmmLex_token = CMMTOK_NUMBERING;
    cmmLex_kind = CMMKIND_INTEGER;
    cmmLex_digitCount = 0;
    cmmLex_tooManyDigits = false;
    float value = cmmLex_BuildValue(0.0f);
    if (cmmLex_ch == '.')
    {
        cmmLex_kind = CMMKIND_FRACTION;
        cmmLex_AppendText('.');
        cmmLex_NextChar();
        int before = cmmLex_digitCount;
        value = cmmLex_BuildValue(value);
        // For "3.25" the digits build 325 and two of them follow the point, so 325 times 10 to the
        // power -2 gives 3.25. "3." fails in cmmLex_BuildValue, which wants at least one digit.
        value *= powf(10.0f, -static_cast<float>(cmmLex_digitCount - before));
    }
    if (cmmLex_tooManyDigits)
    {
        cmmLex_Error("cmmLex_ReadNumber:\tvalue's max digits exceeded.\n");
        cmmLex_token = CMMTOK_ERROR;
        return;
    }
    if (cmmLex_token == CMMTOK_ERROR) return;
    // 32767 passes and 32768 is refused. The limit applies to integers and not to fractions, and a
    // sign is a token of its own, so the value here is not negative.
    if (cmmLex_kind == CMMKIND_INTEGER && value > 32767.0f)
    {
        cmmLex_Error("cmmLex_ReadNumber: Integer out of range.\n");
        cmmLex_token = CMMTOK_ERROR;
        return;
    }
    if (cmmLex_kind == CMMKIND_INTEGER)
        cmmLex_intValue = static_cast<int32_t>(value);
    else
        cmmLex_floatValue = value;
    cmmLex_token = CMMTOK_NUMBER;
}

// Fills two buffers: the text keeps the quotes as written, the string value holds the content. The
// source "a""b" gives the value a"b.
void cmmLex_ReadString(void)
{
    cmmLex_kind = CMMKIND_STRING;
    cmmLex_AppendText('"');
    cmmLex_NextChar();
    // The end mark has to stop the loop, since past the end of the input cmmLex_NextChar delivers
    // nothing else.
    while (cmmLex_ch != CMMLEX_END)
    {
        if (cmmLex_ch == '"')
        {
            cmmLex_AppendText('"');
            cmmLex_NextChar();
            // What follows a quote decides its meaning, so the character after it must be read
            // before the string can be ended.
            if (cmmLex_ch != '"') break; // the closing quote
            // A doubled quote stands for one quote character.
            cmmLex_AppendText('"');
            cmmLex_Append(cmmLex_stringValue, cmmLex_stringLength, '"');
            cmmLex_NextChar();
            continue;
        }
        cmmLex_AppendText(cmmLex_ch);
        cmmLex_Append(cmmLex_stringValue, cmmLex_stringLength, cmmLex_ch);
        cmmLex_NextChar();
    }
    cmmLex_token = CMMTOK_STRING;
}

void cmmLex_ReadWord(void)
{
    // Counted apart from the stored text, which stops growing at 255 characters.
    int length = 0;
    while (cmmLex_classes[cmmLex_ch] == CLASS_LETTER || cmmLex_classes[cmmLex_ch] == CLASS_DIGIT)
    {
        cmmLex_AppendText(cmmLex_ch);
        ++length;
        cmmLex_NextChar();
    }
    // The next token overwrites the text, but this copy lasts until the next word, so a parser can
    // still ask for the name after reading on. Keywords are copied as well.
    snprintf(cmmLex_ident, sizeof(cmmLex_ident), "%s", cmmLex_text);
    cmmLex_token = CMMTOK_IDENT;
    // These bounds keep the index within the nine lists and away from the two null ones.
    if (length >= 2 && length <= 8)
    {
        for (const Keyword* k = cmmLex_keywords[length]; k->text; ++k)
        {
            // The comparison is case-sensitive: "while" is a keyword, "While" an identifier.
            if (strcmp(k->text, cmmLex_text) == 0)
            {
                cmmLex_token = k->code;
                break;
            }
        }
    }
}

// Takes the next character into the text when it is `c`.
bool cmmLex_Follows(int c)
{
    if (cmmLex_ch != c) return false;
    cmmLex_AppendText(c);
    cmmLex_NextChar();
    return true;
}

// Takes the longest operator that fits. A successful cmmLex_Follows consumes its character and a
// failed one changes nothing, so the alternatives can be tried in turn. "a+++b" thus gives a, ++,
// + and b.
void cmmLex_BuildSpecial(void)
{
    int c = cmmLex_ch;
    cmmLex_AppendText(c);
    switch (c)
    {
        case '!':
            cmmLex_NextChar();
            cmmLex_token = cmmLex_Follows('=') ? CMMTOK_NE : '!';
            break;
        case '%':
            cmmLex_NextChar();
            cmmLex_token = cmmLex_Follows('=') ? CMMTOK_MODEQ : '%';
            break;
        case '&':
            cmmLex_NextChar();
            cmmLex_token = cmmLex_Follows('=')   ? CMMTOK_ANDEQ
                           : cmmLex_Follows('&') ? CMMTOK_ANDAND
                                                 : '&';
            break;
        case '*':
            cmmLex_NextChar();
            cmmLex_token = cmmLex_Follows('=') ? CMMTOK_MULEQ : '*';
            break;
        case '+':
            cmmLex_NextChar();
            cmmLex_token = cmmLex_Follows('+')   ? CMMTOK_INC
                           : cmmLex_Follows('=') ? CMMTOK_ADDEQ
                                                 : '+';
            break;
        case '-':
            cmmLex_NextChar();
            cmmLex_token = cmmLex_Follows('-')   ? CMMTOK_DEC
                           : cmmLex_Follows('=') ? CMMTOK_SUBEQ
                           : cmmLex_Follows('>') ? CMMTOK_ARROW
                                                 : '-';
            break;
        case '/':
            // A slash that opens a comment does not get this far, because cmmLex_NextChar has
            // already replaced it with a blank.
            cmmLex_NextChar();
            cmmLex_token = cmmLex_Follows('=') ? CMMTOK_DIVEQ : '/';
            break;
        case '<':
            cmmLex_NextChar();
            if (cmmLex_Follows('='))
                cmmLex_token = CMMTOK_LE;
            else if (cmmLex_Follows('<'))
                cmmLex_token = cmmLex_Follows('=') ? CMMTOK_SHLEQ : CMMTOK_SHL;
            else
                cmmLex_token = '<';
            break;
        case '=':
            cmmLex_NextChar();
            cmmLex_token = cmmLex_Follows('=') ? CMMTOK_EQ : '=';
            break;
        case '>':
            cmmLex_NextChar();
            if (cmmLex_Follows('='))
                cmmLex_token = CMMTOK_GE;
            else if (cmmLex_Follows('>'))
                cmmLex_token = cmmLex_Follows('=') ? CMMTOK_SHREQ : CMMTOK_SHR;
            else
                cmmLex_token = '>';
            break;
        case '^':
            cmmLex_NextChar();
            cmmLex_token = cmmLex_Follows('=') ? CMMTOK_XOREQ : '^';
            break;
        case '|':
            cmmLex_NextChar();
            cmmLex_token = cmmLex_Follows('=')   ? CMMTOK_OREQ
                           : cmmLex_Follows('|') ? CMMTOK_OROR
                                                 : '|';
            break;
        case '(':
        case ')':
        case ',':
        case '.':
        case ':':
        case ';':
        case '?':
        case '[':
        case ']':
        case '{':
        case '}':
        case '~':
            cmmLex_NextChar();
            cmmLex_token = c;
            break;
        default:
            // Consumed and made an error token, so that no reader of tokens can stall on it.
            cmmLex_Error("cmmLex_BuildSpecial: Unrecognized character value %d\n", c);
            cmmLex_NextChar();
            cmmLex_token = CMMTOK_ERROR;
            break;
    }
}

bool cmmLex_InAny(const int* a, const int* b, const int* c)
{
    return CmmLex_TokenInSet(cmmLex_token, a) || CmmLex_TokenInSet(cmmLex_token, b) ||
           CmmLex_TokenInSet(cmmLex_token, c);
}
} // namespace

MODULE_LIFE_INIT_TERM(CmmLex, cmmLex_life, CmmLex_SysStartup, CmmLex_SysShutdown, CmmLex_Save,
                      CmmLex_Restore, CmmLex_Pause, CmmLex_Resume)

int CmmLex_SysStartup(void)
{
    // Never initialised: there are no services to log through.
    if (!cmmLex_life.services || !ModuleLife_BeginStartup(cmmLex_life)) return 1;
    cmmLex_classes = cmmLex_MakeClasses();
    cmmLex_haveSource = false;
    cmmLex_source = nullptr;
    return ModuleLife_EndStartup(cmmLex_life, true);
}

void CmmLex_SysShutdown(void)
{
    ModuleLife_Shutdown(cmmLex_life);
    cmmLex_haveSource = false;
    // The handle is dropped but not closed, as the caller owns the file.
    cmmLex_source = nullptr;
}

// Nothing is written, and CmmLex_Restore reads nothing back, so the lexer's place in a script is
// not part of a save.
int CmmLex_Save(SysWriteFunc)
{
    cmmLex_life.services->LogStatus("Saving: CmmLex System (Success)\n");
    return 0;
}

int CmmLex_Restore(SysReadFunc)
{
    cmmLex_life.services->LogStatus("Restoring: CmmLex System (Success)\n");
    return 0;
}

int CmmLex_Pause(void)
{
    return 0;
}
void CmmLex_Resume(void) {}

int CmmLex_Open(SysFile source)
{
    cmmLex_source = source;
    cmmLex_haveSource = true;
    cmmLex_lineCount = 0;
    cmmLex_column = 0;
    // An empty line makes the first character come from the new source instead of from what was
    // left of the old line.
    cmmLex_line[0] = 0;
    cmmLex_pos = 0;
    // Zero belongs to no token set, because it is what ends a set.
    cmmLex_token = 0;
    cmmLex_text[0] = 0;
    cmmLex_ident[0] = 0;
    cmmLex_stringValue[0] = 0;
    // Loads the lookahead on which CmmLex_NextToken relies.
    cmmLex_NextChar();
    return 0;
}

// On entry the lookahead is the first character not yet used, and on return it is the one after
// the token. At the end mark nothing is consumed, so further calls keep returning CMMTOK_EOF.
int CmmLex_NextToken(void)
{
    while (cmmLex_ch == ' ') cmmLex_NextChar();
    // Clears what the readers append to. The identifier, the kind and the number values keep what
    // earlier tokens left in them.
    cmmLex_text[0] = 0;
    cmmLex_textLength = 0;
    cmmLex_stringValue[0] = 0;
    cmmLex_stringLength = 0;
    cmmLex_tooLong = false;
    switch (cmmLex_classes[cmmLex_ch])
    {
        case CLASS_LETTER:
            cmmLex_ReadWord();
            break;
        case CLASS_DIGIT:
            cmmLex_ReadNumber();
            break;
        case CLASS_QUOTE:
            cmmLex_ReadString();
            break;
        case CLASS_END:
            cmmLex_token = CMMTOK_EOF;
            break;
        default:
            cmmLex_BuildSpecial();
            break;
    }
    // Reported once per token, even when text and string value both overflow. The text includes
    // the quotes, so a string of 254 characters needs 256 places there and is reported although
    // its value fits.
    if (cmmLex_tooLong)
        cmmLex_Error("CmmLex_NextToken: Token longer than %d characters cut short.\n",
                     CMMLEX_TOKEN_SIZE - 1);
    return cmmLex_token;
}

int CmmLex_TokenInSet(int code, const int* set)
{
    if (!set) return 0;
    for (; *set; ++set)
    {
        if (*set == code) return 1;
    }
    return 0;
}

void CmmLex_SkipTo(const int* a, const int* b, const int* c)
{
    if (cmmLex_InAny(a, b, c)) return;
    // Counts as a compile error when the input had already ended on entry. Running into the end
    // during the skip below adds no error here.
    if (cmmLex_token == CMMTOK_EOF) CmmEng_Error(0, "Unexpected end of file,\n");
    while (!cmmLex_InAny(a, b, c) && cmmLex_token != CMMTOK_EOF) CmmLex_NextToken();
}

int CmmLex_GetToken(void)
{
    return cmmLex_token;
}
int CmmLex_GetKind(void)
{
    return cmmLex_kind;
}
int32_t CmmLex_GetIntValue(void)
{
    return cmmLex_intValue;
}
float CmmLex_GetFloatValue(void)
{
    return cmmLex_floatValue;
}
const char* CmmLex_GetStringValue(void)
{
    // Points into a buffer that the next CmmLex_NextToken clears, so a caller that needs the
    // string longer must copy it.
    return cmmLex_stringValue;
}
const char* CmmLex_GetText(void)
{
    return cmmLex_text;
}
const char* CmmLex_GetIdentifier(void)
{
    return cmmLex_ident;
}
int CmmLex_GetLineCount(void)
{
    return cmmLex_lineCount;
}
const char* CmmLex_GetLineText(void)
{
    // The start of the buffer rather than the reading position, so messages show the line from its
    // beginning.
    return cmmLex_line;
}
