// The string table that a driver library (or the game program) carries in its ELF section
// ".zavstr", so that the game can read a library's strings from the file without loading it.
//
// Layout, little-endian, no padding:
//   0   4   magic "ZSTR"
//   4   4   N, the number of records
//   8   ..  N records: u16 id, u16 length, then `length` bytes of text (no terminator)
// Ids are unique; a reader ignores a later record with an id already seen. The whole table is
// at most ZAVSTR_MAX_BYTES.
//
// A target gets its table from a strings file through `dustrel_string_table(target file)`
// (cmake/StringTable.cmake), which generates one source that builds the bytes at compile time
// from the lines of the file and places them in the section.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

constexpr uint32_t ZAVSTR_MAGIC = 0x5254535A; // the bytes "ZSTR"
constexpr uint32_t ZAVSTR_HEADER_BYTES = 8;
constexpr uint32_t ZAVSTR_RECORD_BYTES = 4; // id and length in front of the text
constexpr uint32_t ZAVSTR_MAX_BYTES = 1u << 20;
constexpr const char* ZAVSTR_SECTION = ".zavstr";

struct ZavStrEntry
{
    uint32_t id;
    const char* text;
};

constexpr size_t ZavStr_Length(const char* s)
{
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

template <size_t N> constexpr size_t ZavStr_TableBytes(const ZavStrEntry (&entries)[N])
{
    size_t total = ZAVSTR_HEADER_BYTES;
    for (const ZavStrEntry& e : entries) total += ZAVSTR_RECORD_BYTES + ZavStr_Length(e.text);
    return total;
}

template <size_t Bytes, size_t N>
constexpr std::array<uint8_t, Bytes> ZavStr_Build(const ZavStrEntry (&entries)[N])
{
    std::array<uint8_t, Bytes> out{};
    size_t at = 0;
    auto put = [&](uint32_t v, int width)
    {
        for (int i = 0; i < width; ++i) out[at++] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(ZAVSTR_MAGIC, 4);
    put(static_cast<uint32_t>(N), 4);
    for (const ZavStrEntry& e : entries)
    {
        size_t length = ZavStr_Length(e.text);
        // A bad id or an over-long text stops the build: a throw is not a constant expression.
        if (e.id > 0xFFFF || length > 0xFFFF) throw "string id or length out of range";
        put(e.id, 2);
        put(static_cast<uint32_t>(length), 2);
        for (size_t i = 0; i < length; ++i) out[at++] = static_cast<uint8_t>(e.text[i]);
    }
    return out;
}
