// What the keyboard driver's screen knows of keys: the key-name table "keytable.lst" (one
// "<name>, <code>" a line, as the game reads it) turned round into a name per key code, and the
// key strings of the "Keys" settings ("Up;W;Alt-Left": alternatives split by ';', the keys of
// one combination by '-') edited one alternative at a time.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int KEYNAMES_CODES = 128;     // the game's key codes 0-127
constexpr int KEYNAMES_NAME_BYTES = 28; // a name and its terminator, as the game keeps them

struct KeyNameTable
{
    char names[KEYNAMES_CODES][KEYNAMES_NAME_BYTES]; // the first name of each code; "" none
};

// Reads a table's text (any bytes; not terminated). The table ends, as the game's does, at the
// first line that is not a record or whose name is too long; codes beyond 127 name no key.
// The number of codes that got a name.
int KeyNames_Parse(const char* text, size_t size, KeyNameTable* table);
// The name of a code, null when it has none.
const char* KeyNames_NameOf(const KeyNameTable* table, uint32_t code);

// `keys` with `key` in place of its first alternative (the others kept, but those equal to
// `key`, case and blanks around it ignored). False, and `out` a copy of `keys`, when it does
// not fit.
bool KeyNames_SetFirst(const char* keys, const char* key, char* out, size_t size);
// `keys` without the alternatives equal to `key`; true when one was left out.
bool KeyNames_Remove(const char* keys, const char* key, char* out, size_t size);
