/*
 * Turns raw key-table bytes into a name per code, and edits semicolon-separated key strings by
 * copying the surviving alternatives into the caller's buffer. Parsing passes each non-blank line
 * to kn_Line, which fills the table that lookups read. Both edits share kn_AppendOthers and differ
 * in what they write before it and in whether the first alternative is dropped. Nothing is
 * remembered between calls.
 */
#include "drivers/input/keynames.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{
bool kn_Blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One line of the table: false when it is not a record (the table ends there).
bool kn_Line(const char* line, size_t length, KeyNameTable* table, int* named)
{
    size_t at = 0;
    while (at < length && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t comma = at;
    while (comma < length && line[comma] != ',') ++comma;
    // A name needs 1 to 27 bytes, leaving one for the terminator. Blanks before the comma count as
    // part of it.
    if (comma == length || comma == at || comma - at >= size_t(KEYNAMES_NAME_BYTES)) return false;
    size_t p = comma + 1;
    while (p < length && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (p == length || line[p] < '0' || line[p] > '9') return false;
    uint64_t code = 0;
    for (; p < length && line[p] >= '0' && line[p] <= '9'; ++p)
    {
        code = code * 10 + uint64_t(line[p] - '0');
        // Checked after each digit, so a long run of digits is rejected well before the 64-bit
        // value could wrap.
        if (code > 0xFFFFFFFFu) return false;
    }
    // A code that is out of range or already named is still a valid record: it is ignored and
    // parsing goes on.
    if (code < uint64_t(KEYNAMES_CODES) && !table->names[code][0])
    {
        memcpy(table->names[code], line + at, comma - at);
        table->names[code][comma - at] = 0;
        ++*named;
    }
    return true;
}

// The alternative [from, to) of a key string without its surrounding blanks equals `key`.
bool kn_Same(const char* from, const char* to, const char* key)
{
    while (from < to && kn_Blank(*from)) ++from;
    while (to > from && kn_Blank(to[-1])) --to;
    // Equal length is required, so "Alt" does not match "Alt-Left". The alternative has no
    // terminator of its own, hence the bounded comparison.
    const size_t n = strlen(key);
    return size_t(to - from) == n && strncasecmp(from, key, n) == 0;
}

// Appends the alternatives of `keys` other than `key` (and, when asked, other than the first
// one) to out[*used]; false when out is full.
bool kn_AppendOthers(const char* keys, const char* key, bool skipFirst, char* out, size_t size,
                     size_t* used, bool* removed)
{
    for (const char* p = keys; *p;)
    {
        const char* end = strchr(p, ';');
        if (!end) end = p + strlen(p);
        const bool empty = kn_Same(p, end, "");
        if (!empty && skipFirst)
            skipFirst = false; // replaced, whatever it was
        else if (!empty && kn_Same(p, end, key))
            *removed = true;
        else if (!empty)
        {
            const size_t n = size_t(end - p);
            const size_t need = (*used ? 1 : 0) + n;
            // Equality fails too, because the terminator needs a byte. With size 8 and 3 used,
            // ";Left" needs 5 and is refused; with 2 used it fits.
            if (*used + need >= size) return false;
            if (*used) out[(*used)++] = ';';
            memcpy(out + *used, p, n);
            *used += n;
            out[*used] = 0;
        }
        p = *end ? end + 1 : end;
    }
    return true;
}
} // namespace

int KeyNames_Parse(const char* text, size_t size, KeyNameTable* table)
{
    memset(table, 0, sizeof(*table));
    int named = 0;
    size_t at = 0;
    while (at < size)
    {
        size_t end = at;
        while (end < size && text[end] != '\n') ++end;
        const char* line = text + at;
        const size_t length = end - at;
        size_t blank = 0;
        while (blank < length && kn_Blank(line[blank])) ++blank;
        // Blank lines are skipped, while the first malformed one ends the table.
        if (blank < length && !kn_Line(line, length, table, &named)) break;
        at = end + 1;
    }
    return named;
}

const char* KeyNames_NameOf(const KeyNameTable* table, uint32_t code)
{
    if (!table || code >= uint32_t(KEYNAMES_CODES) || !table->names[code][0]) return nullptr;
    return table->names[code];
}

// The buffer must not overlap `keys`, which is still read after `key` has been written.
bool KeyNames_SetFirst(const char* keys, const char* key, char* out, size_t size)
{
    if (!out || size == 0) return false;
    const size_t n = strlen(key);
    size_t used = 0;
    bool removed = false;
    if (n + 1 <= size)
    {
        memcpy(out, key, n + 1);
        used = n;
        // For "Up;W;Alt-Left" and "W", "Up" is replaced and the old "W" dropped, giving
        // "W;Alt-Left".
        if (kn_AppendOthers(keys ? keys : "", key, true, out, size, &used, &removed)) return true;
    }
    snprintf(out, size, "%s", keys ? keys : "");
    return false;
}

bool KeyNames_Remove(const char* keys, const char* key, char* out, size_t size)
{
    if (!out || size == 0) return false;
    size_t used = 0;
    bool removed = false;
    // Leaves a valid empty string when every alternative is removed.
    out[0] = 0;
    // The result is never longer than the string it comes from, so it fits where that did.
    if (!kn_AppendOthers(keys ? keys : "", key, false, out, size, &used, &removed))
    {
        snprintf(out, size, "%s", keys ? keys : "");
        return false;
    }
    return removed;
}
