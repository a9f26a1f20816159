// String-table and ELF seeds shared by the two targets of the driver string sections. Built
// with push_back only: g++ -O2 misreads fixed-size copies here as overruns.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "contracts/zavstr.h"
#include "fuzz_support.h"

inline FuzzBytes ZavStrSeed_Table(const std::vector<std::pair<uint32_t, std::string>>& records,
                                  int64_t count = -1)
{
    FuzzBytes out;
    Fuzz_PutU32(out, ZAVSTR_MAGIC);
    Fuzz_PutU32(out, count < 0 ? uint32_t(records.size()) : uint32_t(count));
    for (const auto& [id, text] : records)
    {
        Fuzz_PutU16(out, id);
        Fuzz_PutU16(out, uint32_t(text.size()));
        Fuzz_PutText(out, text);
    }
    return out;
}

inline void ZavStrSeed_U64(FuzzBytes& out, uint64_t value)
{
    Fuzz_PutU32(out, uint32_t(value));
    Fuzz_PutU32(out, uint32_t(value >> 32));
}

// A 64-bit little-endian x86-64 ELF file with no program, the section-name table and one
// section `name` of type `type` holding `contents`.
inline FuzzBytes ZavStrSeed_Elf(const FuzzBytes& contents, const std::string& name = ".zavstr",
                                uint32_t type = 1 /* SHT_PROGBITS */)
{
    std::string names = std::string("\0.shstrtab\0", 11) + name + std::string(1, '\0');
    const uint64_t namesAt = 64, dataAt = namesAt + names.size();
    const uint64_t sectionsAt = (dataAt + contents.size() + 7) / 8 * 8;
    FuzzBytes out;
    Fuzz_PutText(out, "\x7F"
                      "ELF");
    Fuzz_PutU8(out, 2); // 64-bit
    Fuzz_PutU8(out, 1); // little-endian
    Fuzz_PutU8(out, 1); // version
    while (out.size() < 16) out.push_back(0);
    Fuzz_PutU16(out, 3);  // shared object
    Fuzz_PutU16(out, 62); // x86-64
    Fuzz_PutU32(out, 1);
    ZavStrSeed_U64(out, 0); // entry
    ZavStrSeed_U64(out, 0); // program headers
    ZavStrSeed_U64(out, sectionsAt);
    Fuzz_PutU32(out, 0);
    Fuzz_PutU16(out, 64); // header size
    Fuzz_PutU16(out, 56);
    Fuzz_PutU16(out, 0);
    Fuzz_PutU16(out, 64); // section header size
    Fuzz_PutU16(out, 3);  // sections
    Fuzz_PutU16(out, 1);  // the name table's index
    Fuzz_PutText(out, names);
    for (uint8_t b : contents) out.push_back(b);
    while (out.size() < sectionsAt) out.push_back(0);
    auto section = [&out](uint32_t nameAt, uint32_t sectionType, uint64_t at, uint64_t size)
    {
        Fuzz_PutU32(out, nameAt);
        Fuzz_PutU32(out, sectionType);
        ZavStrSeed_U64(out, 0); // flags
        ZavStrSeed_U64(out, 0); // address
        ZavStrSeed_U64(out, at);
        ZavStrSeed_U64(out, size);
        Fuzz_PutU32(out, 0);
        Fuzz_PutU32(out, 0);
        ZavStrSeed_U64(out, 1);
        ZavStrSeed_U64(out, 0);
    };
    section(0, 0, 0, 0);
    section(1, 3 /* SHT_STRTAB */, namesAt, names.size());
    section(11, type, dataAt, contents.size());
    return out;
}

inline FuzzBytes ZavStrSeed_Good()
{
    return ZavStrSeed_Table({{1000, "Dustrel"}, {1, "Display driver"}, {7, ""}, {1, "again"}});
}
