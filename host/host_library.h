// Libraries and their string tables: stands in for the Win32 library loader (load, resolve by
// name, free) and for reading a library's string resources with the library loaded as data.
// Libraries are ELF shared objects; their strings live in the ".zavstr" section
// (contracts/zavstr.h), which is read from the file with plain reads, so reading strings
// never runs any of the library's code.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

struct HostLibrary;

// Loads the library at `path` (resolved case-insensitively) with every symbol bound now and
// kept local to it. Null on failure, with the loader's reason in `error` when given.
HostLibrary* Host_LoadLibrary(const char* path, std::string* error);
void Host_FreeLibrary(HostLibrary* library);
// The address of the entry `name` defined by this library itself; null when the library lacks
// it (a symbol that only one of its dependencies defines counts as missing).
void* Host_GetLibraryEntry(HostLibrary* library, const char* name);
// The file of the loaded library (or program) whose code or data holds `address`; empty when
// none does. Lets a library find its own file, as a module handle does.
std::string Host_LibraryFileOf(const void* address);

typedef std::map<uint16_t, std::string> HostStringTable;

// Why a string table could not be read.
enum class HostStringsResult
{
    Ok,
    CannotOpen, // no such file, or unreadable
    NotElf,     // not a 64-bit little-endian ELF file of this machine
    BadElf,     // headers or section table out of bounds or inconsistent
    NoTable,    // no ".zavstr" section
    BadTable    // the section's contents are not a valid table
};

// Reads the string table of the library or program file at `path`.
HostStringsResult Host_ReadStringTable(const char* path, HostStringTable* out);
// Parses the bytes of a ".zavstr" section.
HostStringsResult Host_ParseStringTable(const uint8_t* data, size_t size, HostStringTable* out);
