/*
 * Turns lines of text into typed binary records under a registered grammar, and reads those
 * records back into the caller's variables. Registering a grammar compiles its rows into scan
 * formats and argument codes. Each line is then walked through the rows until one matches, and the
 * scanned arguments are packed into a record. The records go either to a token file or straight
 * into a stream that reads text, so both kinds of input share one peek and decode path. A parser
 * must be registered before a stream begins on it and must stay registered until that stream ends.
 * The line and scan buffers are shared by all streams, so calls must not overlap.
 */
#include "util/src/tokenize.h"

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "contracts/bytes.h"
#include "util/src/module.h"

namespace
{
constexpr int TOKEN_MAX_ARGS = 32;
// One scanned argument: up to 255 characters and a terminator, which is why unbounded string
// conversions get a width of 255.
constexpr uint32_t TOKEN_ARG_BUFFER = 256;
constexpr int TOKEN_LINE = 1024;
constexpr uint32_t TOKEN_BLOCK = 4096;
// The largest record: id, count and 32 strings of 255 bytes with their terminators.
constexpr uint32_t TOKEN_MAX_RECORD = 5 + TOKEN_MAX_ARGS * TOKEN_ARG_BUFFER;
// Room for a block read on top of a record that is not yet whole, so any legal record fits.
constexpr uint32_t TOKEN_BUFFER = TOKEN_BLOCK + TOKEN_MAX_RECORD;

// Codes tell the packer and the decoder how an argument is stored. Most numeric codes equal the
// stored size, but a float takes 4 bytes under code 5 because 4 already means an integer. Code 0
// is kept free to mean "stores nothing".
constexpr uint8_t CODE_SHORT = 2;
constexpr uint8_t CODE_INT = 4;
constexpr uint8_t CODE_FLOAT = 5;
constexpr uint8_t CODE_DOUBLE = 8;
constexpr uint8_t CODE_CHAR = 253;
constexpr uint8_t CODE_STRING = 254;
} // namespace

// A compiled grammar row. Its format, scan and codes point into the parser's single string block,
// so they live and die with the parser.
struct TokenRow
{
    int32_t tokenId;
    int32_t kind;
    int32_t follow; // a row index, or -1 / -2
    uint32_t keywordLength;
    // The fewest converted arguments accepted when a line does not supply them all.
    int32_t limit;
    uint32_t argCount;
    char* format; // as given, without leading white space (shown in messages)
    char* scan;   // the format with every string conversion bounded to its buffer
    uint8_t* codes;
};

// Allocated in one piece with rowCount rows, of which the declared array is only the first.
struct TokenParser
{
    TokenParser* next;
    char* strings;
    uint32_t id;
    uint32_t rowCount;
    TokenRow rows[1];
};

// In text mode the buffer holds one record, at position 0. In token mode it holds a run of records
// between position and fill, and is topped up from the file as they are used.
struct TokenStream
{
    SysFile file;
    int textMode;
    uint32_t parserId;
    TokenParser* parser;
    uint32_t row;
    // Set while the record at position is valid and not yet consumed; further peeks then read
    // nothing from the file.
    int peeked;
    uint32_t checksum;
    uint32_t fill;
    uint32_t position;
    uint32_t recordLength;
    // Cleared by a short read, which stands for the end of the file; no read is tried after it.
    int lastFillComplete;
    int ended;
    int32_t status;
    uint8_t buffer[TOKEN_BUFFER];
};

namespace
{
ModuleLife tokenize_life{"Tokenize", "Tokenize"};
SystemServices* tokenize_services = nullptr;
// Newest first, so of two parsers with the same id the later one is found, and unregistering it
// brings the earlier one back.
TokenParser* tokenize_parsers = nullptr;

// Shared by every stream, as the line and scan buffers are.
char tokenize_line[TOKEN_LINE];
char tokenize_args[TOKEN_MAX_ARGS][TOKEN_ARG_BUFFER];

bool tokenize_Space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

TokenParser* tokenize_Find(uint32_t id)
{
    for (TokenParser* p = tokenize_parsers; p; p = p->next)
        if (p->id == id) return p;
    return nullptr;
}

// Walks a format's conversions: calls `each` with the conversion's size code for every one
// that stores a value. Returns the number of storing conversions.
template <typename F> uint32_t tokenize_Conversions(const char* format, F each)
{
    uint32_t count = 0;
    for (const char* p = format; *p; ++p)
    {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        bool suppressed = false;
        // A suppressed conversion reads input but stores nothing, so it takes no argument and gets
        // no code.
        if (*p == '*')
        {
            suppressed = true;
            ++p;
        }
        while (*p >= '0' && *p <= '9') ++p;
        int h = 0, l = 0;
        while (*p == 'h' || *p == 'l' || *p == 'L' || *p == 'j' || *p == 'z' || *p == 't' ||
               *p == 'q')
        {
            if (*p == 'h') ++h;
            if (*p == 'l' || *p == 'L') ++l;
            ++p;
        }
        // The format ends inside a conversion. Leaving here keeps the loop's own step from running
        // past the terminator.
        if (!*p) break;
        uint8_t code = 0;
        switch (*p)
        {
            case 'd':
            case 'i':
            case 'n':
            case 'o':
            case 'p':
            case 'u':
            case 'x':
            case 'X':
                // Length letters choose the code: "%hd" is stored as a short, while "%d" and "%ld"
                // both become a 4-byte integer.
                code = h ? CODE_SHORT : CODE_INT;
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                code = l ? CODE_DOUBLE : CODE_FLOAT;
                break;
            case 'c':
                code = CODE_CHAR;
                break;
            case 's':
                code = CODE_STRING;
                break;
            case '[':
                code = CODE_STRING;
                ++p;
                if (*p == '^') ++p;
                // A bracket right at the start of a set belongs to the set and does not close it,
                // as in "%[]x]".
                if (*p == ']') ++p;
                while (*p && *p != ']') ++p;
                // The set was never closed. Stepping back one lets the loop's increment land on
                // the terminator and stop there.
                if (!*p) --p;
                break;
            default:
                break;
        }
        if (!code || suppressed) continue;
        each(code);
        ++count;
    }
    return count;
}

// The scan format: a string or set conversion without a width gets the width of its buffer,
// so a long word cannot overrun it.
size_t tokenize_ScanFormat(const char* format, char* out)
{
    // Runs twice for each row: with no output to measure, then to write. Both passes must count
    // alike, since the string block is sized from the first.
    size_t n = 0;
    for (const char* p = format; *p;)
    {
        if (*p != '%')
        {
            if (out) out[n] = *p;
            ++n;
            ++p;
            continue;
        }
        const char* start = p++;
        // Both characters go over together, so the second percent sign of a pair is not taken for
        // a new conversion. Suppressed conversions need no bound because they have no buffer.
        if (*p == '%' || *p == '*')
        {
            if (out) memcpy(out + n, start, 2);
            n += 2;
            ++p;
            continue;
        }
        // "%s" becomes "%255s", while "%20s" keeps its own width. Only the start of the conversion
        // is written here; its letter follows as ordinary text on the next turn.
        bool width = *p >= '0' && *p <= '9';
        if (!width && (*p == 's' || *p == '['))
        {
            static const char bound[] = "%255";
            if (out) memcpy(out + n, bound, 4);
            n += 4;
        }
        else
        {
            if (out) out[n] = '%';
            ++n;
        }
    }
    if (out) out[n] = 0;
    return n + 1;
}

// Length of the literal text before the first percent sign, without the white space that ends it:
// "SPEED %d" gives 5. A format that starts with a conversion gives 0.
uint32_t tokenize_KeywordLength(const char* format)
{
    const char* end = strchr(format, '%');
    if (!end) end = format + strlen(format);
    while (end > format && tokenize_Space(end[-1])) --end;
    return static_cast<uint32_t>(end - format);
}

// A record carries only its token id, so the first item or keyword row with that id decides how it
// is decoded. Rows that share an id therefore need the same conversions. Other kinds of row are
// passed over, though they may use the same number.
const TokenRow* tokenize_RowOf(const TokenParser* parser, int32_t tokenId)
{
    for (uint32_t i = 0; i < parser->rowCount; ++i)
        if (parser->rows[i].tokenId == tokenId &&
            (parser->rows[i].kind == GRAMMAR_ITEM || parser->rows[i].kind == GRAMMAR_KEYWORD))
            return &parser->rows[i];
    return nullptr;
}

// The checksum term of a float or double: value x 100, truncated, in 32-bit arithmetic; values
// outside the 32-bit range wrap instead of being undefined.
uint32_t tokenize_FixedTerm(double v)
{
    if (!std::isfinite(v)) return 0;
    v = std::trunc(v);
    // Negative values are brought up into the unsigned range: -1.5 truncates to -1 and then
    // becomes 4294967295, the same bits as a 32-bit -1.
    double wrapped = std::fmod(v, 4294967296.0);
    if (wrapped < 0) wrapped += 4294967296.0;
    return static_cast<uint32_t>(wrapped);
}

// --- records ---

// Checks that a record at `data` lies whole within `size` bytes and fits its grammar row; its
// length goes to `length`.
bool tokenize_CheckRecord(const TokenParser* parser, const uint8_t* data, uint32_t size,
                          uint32_t* length)
{
    // Five bytes are the 4-byte token id and the argument count, the smallest record there can be.
    if (size < 5) return false;
    int32_t tokenId = Bytes_GetS32(data);
    const TokenRow* row = tokenize_RowOf(parser, tokenId);
    if (!row)
    {
        tokenize_services->LogError("Invalid token entry!");
        return false;
    }
    uint32_t n = data[4];
    // A line yields all the row's arguments, or fewer when it meets the row's limit.
    if (n > row->argCount || (n < row->argCount && static_cast<int32_t>(n) < row->limit))
        return false;
    uint32_t at = 5;
    for (uint32_t i = 0; i < n; ++i)
    {
        uint32_t need = 0;
        switch (row->codes[i])
        {
            case CODE_SHORT:
                need = 2;
                break;
            case CODE_INT:
            case CODE_FLOAT:
                need = 4;
                break;
            case CODE_DOUBLE:
                need = 8;
                break;
            case CODE_CHAR:
            case CODE_STRING:
            {
                // The terminator must turn up within the longest legal string and within the bytes
                // at hand. This is what lets the decoder use strlen on the record later.
                uint32_t room = size - at;
                if (room > TOKENIZE_STRING_MAX + 1) room = TOKENIZE_STRING_MAX + 1;
                const void* end = memchr(data + at, 0, room);
                if (!end) return false;
                need = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - (data + at)) + 1;
                break;
            }
            default:
                return false;
        }
        // Comparing against the remainder cannot overflow, because the offset never passes the
        // size.
        if (size - at < need) return false;
        at += need;
    }
    *length = at;
    return true;
}

// Decodes a checked record into the variables and the checksum; the argument count.
int tokenize_Decode(TokenStream* s, const uint8_t* data, void* const* vars)
{
    // Needs a whole record, either checked by tokenize_CheckRecord or made by tokenize_Pack, since
    // no lengths are tested here.
    int32_t tokenId = Bytes_GetS32(data);
    const TokenRow* row = tokenize_RowOf(s->parser, tokenId);
    if (!row)
    {
        tokenize_services->LogError("Invalid token entry!");
        return 0;
    }
    uint32_t n = data[4];
    s->checksum += static_cast<uint32_t>(tokenId);
    uint32_t at = 5;
    for (uint32_t i = 0; i < n; ++i)
    {
        // An argument without a variable is still stepped over and still counts in the checksum.
        void* var = vars ? vars[i] : nullptr;
        switch (row->codes[i])
        {
            case CODE_SHORT:
            {
                int16_t v = Bytes_GetS16(data + at);
                if (var) memcpy(var, &v, 2);
                // The value is sign-extended first, so a short of -1 adds 0xFFFFFFFF, just as an
                // integer of -1 does.
                s->checksum += static_cast<uint32_t>(static_cast<int32_t>(v));
                at += 2;
                break;
            }
            case CODE_INT:
            {
                int32_t v = Bytes_GetS32(data + at);
                if (var) memcpy(var, &v, 4);
                s->checksum += static_cast<uint32_t>(v);
                at += 4;
                break;
            }
            case CODE_FLOAT:
            {
                float v = Bytes_GetF32(data + at);
                if (var) memcpy(var, &v, 4);
                // Floats get a half added before truncation and doubles do not. A float of 0.29
                // adds 29, while a double of 0.29 gives 28.999... and adds 28. Making the two
                // alike would change the checksums of existing data.
                s->checksum += tokenize_FixedTerm(static_cast<double>(v) * 100.0 + 0.5);
                at += 4;
                break;
            }
            case CODE_DOUBLE:
            {
                // The low word comes first, as tokenize_Pack writes it.
                uint64_t bits =
                    Bytes_GetU32(data + at) | (uint64_t(Bytes_GetU32(data + at + 4)) << 32);
                double v;
                memcpy(&v, &bits, 8);
                if (var) memcpy(var, &v, 8);
                s->checksum += tokenize_FixedTerm(v * 100.0);
                at += 8;
                break;
            }
            case CODE_CHAR:
            case CODE_STRING:
            {
                const char* text = reinterpret_cast<const char*>(data + at);
                size_t len = strlen(text); // bounded: the record was checked
                // A string is copied with its terminator, so the caller's variable must have room
                // for the longest string and one byte more. A character variable gets a single
                // byte.
                if (var)
                {
                    if (row->codes[i] == CODE_CHAR)
                        *static_cast<char*>(var) = text[0];
                    else
                        memcpy(var, text, len + 1);
                }
                for (size_t k = 0; k < len; ++k) s->checksum += static_cast<uint8_t>(text[k]);
                at += static_cast<uint32_t>(len + 1);
                break;
            }
            default:
                tokenize_services->LogError(
                    "Tokenize_GetCurrentTokenData: An invalid argument size was detected!\n");
                return 0;
        }
    }
    return static_cast<int>(n);
}

// Packs the scanned arguments of a matched line into a record; its length, or 0.
uint32_t tokenize_Pack(const TokenRow* row, int converted, uint8_t* out)
{
    // The layout is the id in 4 bytes, the count in 1, then the arguments without padding. A token
    // 7 with one short and one integer takes 5 + 2 + 4 = 11 bytes.
    Bytes_PutU32(out, static_cast<uint32_t>(row->tokenId));
    out[4] = static_cast<uint8_t>(converted);
    uint32_t at = 5;
    for (int i = 0; i < converted; ++i)
    {
        const char* arg = tokenize_args[i];
        switch (row->codes[i])
        {
            case CODE_SHORT:
            {
                int16_t v;
                memcpy(&v, arg, 2);
                Bytes_PutU16(out + at, static_cast<uint16_t>(v));
                at += 2;
                break;
            }
            case CODE_INT:
            {
                int32_t v;
                memcpy(&v, arg, 4); // the low half of a long on this host
                Bytes_PutU32(out + at, static_cast<uint32_t>(v));
                at += 4;
                break;
            }
            case CODE_FLOAT:
            {
                float v;
                memcpy(&v, arg, 4);
                Bytes_PutF32(out + at, v);
                at += 4;
                break;
            }
            case CODE_DOUBLE:
            {
                uint64_t bits;
                memcpy(&bits, arg, 8);
                Bytes_PutU32(out + at, static_cast<uint32_t>(bits));
                Bytes_PutU32(out + at + 4, static_cast<uint32_t>(bits >> 32));
                at += 8;
                break;
            }
            case CODE_CHAR:
                // A character is stored as a one-letter string, so checking and decoding can treat
                // it like one.
                out[at++] = static_cast<uint8_t>(arg[0]);
                out[at++] = 0;
                break;
            case CODE_STRING:
            {
                size_t len = strnlen(arg, TOKENIZE_STRING_MAX);
                memcpy(out + at, arg, len);
                out[at + len] = 0;
                at += static_cast<uint32_t>(len + 1);
                break;
            }
            default:
                tokenize_services->LogError(
                    "tokenize_TokenizeLine: An invalid argument size was detected!\n");
                // No real record is shorter than 5 bytes, so 0 can only mean failure; the caller
                // treats it as a line that did not match.
                return 0;
        }
    }
    return at;
}

// Tries a line at a row; the record's length when it matches, else 0.
uint32_t tokenize_Match(const TokenRow* row, const char* line, uint8_t* out)
{
    // A scan without conversions converts 0 whatever the line holds: such a row needs its
    // keyword at the start of the line.
    if (row->argCount == 0 && strncmp(line, row->format, row->keywordLength) != 0) return 0;
    // The slots are shared by every row and line, and sscanf writes only what it converts, so
    // leftovers of an earlier attempt are cleared first.
    memset(tokenize_args, 0, sizeof(tokenize_args));
    // All 32 slots are passed whatever the row needs. sscanf ignores the surplus, and registration
    // refuses rows with more than 32 arguments.
    char(*a)[TOKEN_ARG_BUFFER] = tokenize_args;
    int converted =
        sscanf(line, row->scan, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
               a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22],
               a[23], a[24], a[25], a[26], a[27], a[28], a[29], a[30], a[31]);
    if (converted != static_cast<int>(row->argCount))
    {
        // sscanf reports EOF when the line ends before the first conversion. The line "STOP"
        // against "STOP %d" then counts as 0 arguments if the keyword agrees, and as a mismatch
        // otherwise.
        if (converted == EOF)
            converted = strncmp(line, row->format, row->keywordLength) == 0 ? 0 : -1;
        // With three conversions and a limit of 2, a line giving two numbers is accepted and its
        // record says 2; a line giving one is refused.
        if (converted < 0 || converted < row->limit) return 0;
    }
    return tokenize_Pack(row, converted, out);
}

// Reads text lines until one gives a record at the stream's row. False at the end of reading
// (the end of the file, an end row or a syntax error, the last two noted in the status).
bool tokenize_ReadRecord(TokenParser* parser, uint32_t* rowIndex, SysFile file, int32_t* status,
                         uint8_t* out, uint32_t* length)
{
    SystemServices* sv = tokenize_services;
    for (;;)
    {
        // The end of the file leaves the status as it was, so it is told apart from a syntax
        // error.
        if (!sv->FileGets(file, tokenize_line, TOKEN_LINE)) return false;
        char* line = tokenize_line;
        while (tokenize_Space(*line)) ++line;
        // Blank lines and lines starting with # or ; never reach the grammar and do not move the
        // row.
        if (!*line || *line == '#' || *line == ';') continue;
        char* end = line + strlen(line);
        while (end > line && tokenize_Space(end[-1])) --end;
        *end = 0;

        // The format of the last row tried against this line, kept for the error messages.
        const char* expected = "";
        // The walk uses its own copy; the caller's row changes only when a line matches or reading
        // stops.
        uint32_t row = *rowIndex;
        // A grammar that jumps in a circle would never consume the line.
        for (uint32_t steps = 0;; ++steps)
        {
            int32_t next = -3;
            // Running off the last row is a syntax error. The step limit catches circles: a
            // grammar of 10 rows gives up after more than 56 steps on one line.
            if (row >= parser->rowCount || steps > 4 * parser->rowCount + 16)
                next = GRAMMAR_SYNTAX_ERROR;
            else
            {
                const TokenRow& r = parser->rows[row];
                switch (r.kind)
                {
                    case GRAMMAR_ITEM:
                    case GRAMMAR_KEYWORD:
                        expected = r.format;
                        if ((*length = tokenize_Match(&r, line, out)) != 0)
                        {
                            // Items and keywords use their follow in opposite cases. An item goes
                            // there after a match and tries the next row after a miss; a keyword
                            // goes on to the next row after a match and to its follow after a
                            // miss.
                            int32_t after = r.kind == GRAMMAR_ITEM ? r.follow : GRAMMAR_NEXT;
                            if (after == GRAMMAR_NEXT) after = static_cast<int32_t>(row + 1);
                            // An item whose follow is a syntax error ends reading at the next line.
                            *rowIndex = after < 0 ? parser->rowCount : static_cast<uint32_t>(after);
                            return true;
                        }
                        next = r.kind == GRAMMAR_ITEM ? GRAMMAR_NEXT : r.follow;
                        break;
                    case GRAMMAR_JUMP:
                        next = r.follow;
                        break;
                    // An error row reports and marks the status but does not stop the walk: the
                    // same line goes on to the next row. Nothing here resets the status, so the
                    // mark stays even if later lines match.
                    case GRAMMAR_ERROR:
                        sv->LogError("Tokenize_TokenizeFile: %s\n", r.format);
                        sv->LogError("     Offening line: %s\n", line);
                        sv->LogError("     Was expecting: %s\n", expected);
                        *status = TOKENIZE_SYNTAX_ERROR;
                        next = GRAMMAR_NEXT;
                        break;
                    // The row stays on the end row, and the line that led here is dropped.
                    case GRAMMAR_END:
                        *rowIndex = row;
                        return false;
                    // Any other kind does nothing by itself, but a follow can still lead to it,
                    // because registration looks for targets among all rows.
                    default:
                        next = GRAMMAR_NEXT;
                        break;
                }
            }
            if (next == GRAMMAR_SYNTAX_ERROR)
            {
                sv->LogError("Tokenize_TokenizeFile: %s\n", "Syntax error");
                sv->LogError("     Offening line: %s\n", line);
                sv->LogError("     Was expecting: %s\n", expected);
                *status = TOKENIZE_SYNTAX_ERROR;
                *rowIndex = parser->rowCount;
                return false;
            }
            row = next == GRAMMAR_NEXT ? row + 1 : static_cast<uint32_t>(next);
        }
    }
}

// Token mode: makes the next record whole in the buffer; false at the end or on damage.
bool tokenize_NextRecord(TokenStream* s)
{
    SystemServices* sv = tokenize_services;
    uint32_t unread = s->fill - s->position;
    // Refills only when the unread bytes might not hold a whole record. The largest is 5 + 32 *
    // 256 = 8197 bytes and the buffer 12293, so each refill asks for at least 4097.
    if (unread < TOKEN_MAX_RECORD && s->lastFillComplete)
    {
        // The unread tail moves to the front; source and target can overlap, hence memmove.
        // Pointers into the buffer do not survive this.
        memmove(s->buffer, s->buffer + s->position, unread);
        s->position = 0;
        s->fill = unread;
        uint32_t want = TOKEN_BUFFER - unread;
        uint32_t got = sv->FileRead(s->file, s->buffer + unread, want);
        s->fill += got;
        s->lastFillComplete = got == want;
        unread = s->fill;
    }
    // Nothing left is a normal end and leaves the status alone. A last record cut short fails the
    // check below and is reported as damage.
    if (unread == 0) return false;
    if (!tokenize_CheckRecord(s->parser, s->buffer + s->position, unread, &s->recordLength))
    {
        sv->LogError("Tokenize_PeekToken: Damaged token record at %u!\n", s->position);
        s->status = TOKENIZE_BAD_RECORD;
        s->ended = 1;
        return false;
    }
    return true;
}

// Shared by reading and peeking at data. If the next token has another id, it stays waiting, the
// variables are untouched and the result is 0. A matching token without arguments gives 0 too, so
// callers that must tell them apart should peek at the id.
int tokenize_Take(TokenStream* s, int32_t id, va_list args, bool consume)
{
    if (Tokenize_PeekToken(s) != id || id == -1) return 0;
    const uint8_t* record = s->buffer + s->position;
    const TokenRow* row = tokenize_RowOf(s->parser, id);
    void* vars[TOKEN_MAX_ARGS] = {};
    // Takes one pointer for each conversion of the row, even when the record holds fewer
    // arguments, so callers must pass them all, in order. A null pointer skips that argument.
    for (uint32_t i = 0; row && i < row->argCount; ++i) vars[i] = va_arg(args, void*);
    int n = tokenize_Decode(s, record, vars);
    if (consume)
    {
        // In text mode the position stays 0, since the next record overwrites this one.
        if (!s->textMode) s->position += s->recordLength;
        s->peeked = 0;
    }
    return n;
}
} // namespace

int Tokenize_SysInitialize(SystemServices* services, ModuleDesc* desc)
{
    ModuleDesc entries{};
    entries.Initialize = Tokenize_SysInitialize;
    entries.Terminate = Tokenize_SysTerminate;
    // The services are taken over only once the module's life cycle has accepted the start.
    if (ModuleLife_Initialize(tokenize_life, services, desc, entries) != 0) return 1;
    tokenize_services = services;
    return 0;
}

MODULE_LIFE_TERMINATE(Tokenize, tokenize_life)

int Tokenize_RegisterParser(uint32_t id, const GrammarEntry* rows, uint32_t count)
{
    // Works in two passes: the first counts arguments and measures strings, the second fills one
    // block of exactly that size.
    SystemServices* sv = tokenize_services;
    if (!sv || !rows || count == 0 || count > 0xFFFF) return 1;
    // The struct already contains one row, hence count - 1.
    size_t bytes = sizeof(TokenParser) + (count - 1) * sizeof(TokenRow);
    auto* parser = static_cast<TokenParser*>(sv->Alloc(static_cast<uint32_t>(bytes)));
    if (!parser) return 1;
    memset(parser, 0, bytes);
    parser->id = id;
    parser->rowCount = count;

    size_t strings = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const char* f = rows[i].format ? rows[i].format : "";
        while (tokenize_Space(*f)) ++f;
        uint32_t args = 0;
        // Only items and keywords are scanned. The text of other rows, such as an error message,
        // may contain percent signs without being counted.
        if (rows[i].kind == GRAMMAR_ITEM || rows[i].kind == GRAMMAR_KEYWORD)
            args = tokenize_Conversions(f, [](uint8_t) {});
        if (args > TOKEN_MAX_ARGS)
        {
            sv->LogError("Tokenize_RegisterParser: %08X row %u has more than 32 arguments\n", id,
                         i);
            sv->Free(parser);
            return 1;
        }
        parser->rows[i].argCount = args;
        // Each row takes its format, its scan format and one code byte per argument, in the order
        // the second pass lays them out.
        strings += strlen(f) + 1 + tokenize_ScanFormat(f, nullptr) + args;
    }
    if (strings > 0xFFFFFFFFu ||
        !(parser->strings = static_cast<char*>(sv->Alloc(static_cast<uint32_t>(strings)))))
    {
        sv->Free(parser);
        return 1;
    }
    char* at = parser->strings;
    for (uint32_t i = 0; i < count; ++i)
    {
        TokenRow& r = parser->rows[i];
        const char* f = rows[i].format ? rows[i].format : "";
        while (tokenize_Space(*f)) ++f;
        r.tokenId = rows[i].tokenId;
        r.kind = rows[i].kind;
        r.limit = rows[i].limit;
        r.follow = rows[i].follow;
        // Follows are given as token ids and turned into row indexes here. If the fourth row has
        // token id 7, a follow of 7 becomes 3. The first row with the id wins, an unknown id
        // becomes -1, and negative follows are kept as given.
        if (r.kind == GRAMMAR_ITEM || r.kind == GRAMMAR_KEYWORD || r.kind == GRAMMAR_JUMP)
            if (r.follow >= 0)
            {
                int32_t target = -1;
                for (uint32_t k = 0; k < count && target < 0; ++k)
                    if (rows[k].tokenId == r.follow) target = static_cast<int32_t>(k);
                r.follow = target;
            }
        r.format = at;
        strcpy(at, f);
        at += strlen(f) + 1;
        r.scan = at;
        at += tokenize_ScanFormat(f, at);
        r.keywordLength = tokenize_KeywordLength(f);
        r.codes = reinterpret_cast<uint8_t*>(at);
        uint8_t* code = r.codes;
        if (r.argCount) tokenize_Conversions(f, [&code](uint8_t c) { *code++ = c; });
        at += r.argCount;
    }
    // Linked in last, so a failed registration leaves the list as it was.
    parser->next = tokenize_parsers;
    tokenize_parsers = parser;
    return 0;
}

// Removes the newest parser with this id, or returns 1 if there is none. Open streams keep a
// pointer to their parser, so they must be ended first.
int Tokenize_UnregisterParser(uint32_t id)
{
    for (TokenParser** p = &tokenize_parsers; *p; p = &(*p)->next)
        if ((*p)->id == id)
        {
            TokenParser* gone = *p;
            *p = gone->next;
            tokenize_services->Free(gone->strings);
            tokenize_services->Free(gone);
            return 0;
        }
    return 1;
}

int Tokenize_TokenizeFile(uint32_t id, SysFile text, SysFile tokens)
{
    SystemServices* sv = tokenize_services;
    TokenParser* parser = tokenize_Find(id);
    if (!parser) return 1;
    uint8_t header[8];
    // The leading zero word marks a token file; Tokenize_BeginParsing takes anything else for
    // text. The id after it is byte-swapped, and swapped back when read.
    Bytes_PutU32(header, 0);
    Bytes_PutU32(header + 4, __builtin_bswap32(id));
    uint32_t wrote = sv->FileWrite(tokens, header, 8);
    if (wrote != 8)
    {
        sv->LogError("Tokenize_TokenizeFile: Error writing %d bytes to file (only %d worked)\n", 8,
                     static_cast<int>(wrote));
        return 1;
    }
    // Static, which keeps over 8 KB off the stack but means two conversions cannot run at once.
    static uint8_t record[TOKEN_MAX_RECORD];
    uint32_t row = 0, length = 0;
    int32_t status = TOKENIZE_OK;
    while (tokenize_ReadRecord(parser, &row, text, &status, record, &length))
    {
        wrote = sv->FileWrite(tokens, record, length);
        if (wrote != length)
        {
            sv->LogError("Tokenize_TokenizeFile: Error writing %d bytes to file (only %d worked)\n",
                         static_cast<int>(length), static_cast<int>(wrote));
            // What was written so far stays in the output; the caller has to discard it.
            return 1;
        }
    }
    // A conversion cut short by a syntax error is not a token file to rely on.
    return status == TOKENIZE_OK ? 0 : 1;
}

TokenStream* Tokenize_BeginParsing(SysFile file, uint32_t id)
{
    SystemServices* sv = tokenize_services;
    uint8_t word[4];
    // The first word decides the mode, so a text shorter than 4 bytes is refused as well.
    if (sv->FileRead(file, word, 4) != 4)
    {
        sv->LogWarning("Tokenize_BeginParsing: Premature EOF\n");
        return nullptr;
    }
    int textMode = 1;
    if (Bytes_GetU32(word) == 0)
    {
        if (sv->FileRead(file, word, 4) != 4)
        {
            sv->LogWarning("Tokenize_BeginParsing: Premature EOF\n");
            return nullptr;
        }
        if (__builtin_bswap32(Bytes_GetU32(word)) != id)
        {
            sv->LogWarning("Tokenize_BeginParsing: Token file is the wrong format!\n");
            // Back to where the file stood before the header, so the caller can try another id.
            sv->FileSeek(file, -8, 1);
            return nullptr;
        }
        textMode = 0;
    }
    else
        sv->FileSeek(file, -4, 1);
    // In text mode the probed word has just been given back, so the first line is read whole.
    TokenParser* parser = tokenize_Find(id);
    if (!parser)
    {
        sv->LogWarning("Tokenize_BeginParsing: No parser registered for %08X!\n", id);
        return nullptr;
    }
    auto* s = static_cast<TokenStream*>(sv->Alloc(sizeof(TokenStream)));
    if (!s) return nullptr;
    // The large buffer is left uncleared, as it is filled before it is read.
    memset(s, 0, offsetof(TokenStream, buffer));
    s->file = file;
    s->textMode = textMode;
    s->parserId = id;
    s->parser = parser;
    s->checksum = id;
    // Must start set, or the first refill in token mode would never happen.
    s->lastFillComplete = 1;
    return s;
}

// Frees the stream but leaves its file open for the caller. Without a stream it returns 0 and does
// not touch the checksum variable.
int Tokenize_EndParsing(TokenStream* stream, uint32_t* checksum)
{
    if (!stream) return 0;
    tokenize_services->LogStatus("Tokenize_EndParsing: Checksum = %08X\n", stream->checksum);
    if (checksum) *checksum = stream->checksum;
    tokenize_services->Free(stream);
    return 0;
}

// Returns the id of the next token without consuming it, or -1 at the end, on an error or without
// a stream. Tokenize_GetStatus tells the end from an error.
int32_t Tokenize_PeekToken(TokenStream* s)
{
    if (!s) return -1;
    if (s->peeked) return Bytes_GetS32(s->buffer + s->position);
    if (s->ended) return -1;
    if (s->textMode)
    {
        s->position = 0;
        // The record's length arrives in fill, so the buffer holds exactly this one record.
        if (!tokenize_ReadRecord(s->parser, &s->row, s->file, &s->status, s->buffer, &s->fill))
        {
            s->ended = 1;
            return -1;
        }
        s->recordLength = s->fill;
    }
    else if (!tokenize_NextRecord(s))
    {
        s->ended = 1;
        return -1;
    }
    s->peeked = 1;
    return Bytes_GetS32(s->buffer + s->position);
}

int Tokenize_GetToken(TokenStream* stream, int32_t id, ...)
{
    va_list args;
    va_start(args, id);
    int n = tokenize_Take(stream, id, args, true);
    va_end(args);
    return n;
}

// Leaves the token in place, so it can be read again or skipped afterwards.
int Tokenize_PeekTokenData(TokenStream* stream, int32_t id, ...)
{
    va_list args;
    va_start(args, id);
    int n = tokenize_Take(stream, id, args, false);
    va_end(args);
    return n;
}

// Drops only a token that has been peeked at; without a peek before it, the call does nothing.
void Tokenize_SkipToken(TokenStream* s)
{
    if (!s || !s->peeked) return;
    if (!s->textMode)
    {
        // Decoding without variables just adds the record to the checksum.
        tokenize_Decode(s, s->buffer + s->position, nullptr);
        s->position += s->recordLength;
    }
    s->peeked = 0;
}

int Tokenize_GetStatus(TokenStream* stream)
{
    return stream ? stream->status : TOKENIZE_OK;
}
