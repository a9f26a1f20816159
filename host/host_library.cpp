/*
 * Loads libraries through the dynamic loader, and separately reads the string table embedded in a
 * library file. The table is parsed from the ELF file on disk, so the library is not loaded and
 * none of its code runs. That reader walks the file header, the section headers and the section
 * names, then hands the matching section to Host_ParseStringTable. Both table functions clear the
 * output first and leave it empty on failure.
 */
#include "host/host_library.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "contracts/zavstr.h"
#include "host/host_file.h"
#include "contracts/bytes.h"

struct HostLibrary
{
    void* handle;
    link_map* map; // identifies the library's own object among those loaded
};

HostLibrary* Host_LoadLibrary(const char* path, std::string* error)
{
    if (!path || !*path)
    {
        if (error) *error = "no file name";
        return nullptr;
    }
    std::string real = Host_ResolvePath(path);
    // dlopen searches the library path for names without a slash; a driver is always a file.
    if (real.find('/') == std::string::npos) real = "./" + real;
    // RTLD_NOW binds function references here, so a missing symbol fails the load and not a later
    // call; RTLD_LOCAL keeps the library's symbols from resolving references in libraries loaded
    // later.
    void* handle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
    {
        if (error)
        {
            const char* why = dlerror();
            *error = why ? why : "cannot load";
        }
        return nullptr;
    }
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
    {
        if (error) *error = "no link map";
        dlclose(handle);
        return nullptr;
    }
    return new HostLibrary{handle, map};
}

void Host_FreeLibrary(HostLibrary* library)
{
    if (!library) return;
    // Drops one loader reference; entries taken from this library must not be called after it.
    dlclose(library->handle);
    delete library;
}

void* Host_GetLibraryEntry(HostLibrary* library, const char* name)
{
    if (!library || !name) return nullptr;
    dlerror();
    void* entry = dlsym(library->handle, name);
    if (!entry) return nullptr;
    // dlsym also searches the library's dependencies; only the library's own entries count.
    Dl_info info;
    link_map* owner = nullptr;
    // Finds the object that contains the address. A name that only a dependency such as the C
    // library defines is found by dlsym, but its link map differs from the library's own, so the
    // result is null.
    if (!dladdr1(entry, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP)) return nullptr;
    return owner == library->map ? entry : nullptr;
}

namespace
{
// Closes the descriptor on every return path of Host_ReadStringTable; copying is disabled so that
// it is closed once.
class host_Fd
{
  public:
    explicit host_Fd(int fd) : fd_(fd) {}
    ~host_Fd()
    {
        if (fd_ >= 0) close(fd_);
    }
    host_Fd(const host_Fd&) = delete;
    host_Fd& operator=(const host_Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Reads exactly `size` bytes at `offset`, which the caller has checked against the file size.
bool host_ReadAt(int fd, uint64_t offset, void* buffer, size_t size)
{
    uint8_t* p = static_cast<uint8_t*>(buffer);
    while (size)
    {
        ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // pread may deliver fewer bytes than asked, hence the loop; zero means the file ended
        // early, for instance because it shrank after its size was taken.
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

// True when [offset, offset + size) lies inside a file of `fileSize` bytes.
bool host_Inside(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    // Written without offset + size, which could wrap for values taken from a file. In a file of
    // 100 bytes, offset 90 and size 20 compare 20 with 10 and fail.
    return offset <= fileSize && size <= fileSize - offset;
}

uint64_t host_U64(const uint8_t* p)
{
    return static_cast<uint64_t>(Bytes_GetU32(p)) |
           (static_cast<uint64_t>(Bytes_GetU32(p + 4)) << 32);
}

constexpr size_t ELF_HEADER_BYTES = 64;
constexpr size_t ELF_SECTION_BYTES = 64;
// At 64 bytes a header this limits the section table held in memory to 256 KiB.
constexpr uint32_t ELF_MAX_SECTIONS = 4096;
constexpr uint64_t ELF_MAX_NAMES = 1u << 20;
} // namespace

HostStringsResult Host_ParseStringTable(const uint8_t* data, size_t size, HostStringTable* out)
{
    out->clear();
    if (size < ZAVSTR_HEADER_BYTES || size > ZAVSTR_MAX_BYTES) return HostStringsResult::BadTable;
    if (Bytes_GetU32(data) != ZAVSTR_MAGIC) return HostStringsResult::BadTable;
    uint32_t count = Bytes_GetU32(data + 4);
    size_t at = ZAVSTR_HEADER_BYTES;
    for (uint32_t i = 0; i < count; ++i)
    {
        // `at` never passes `size`, so the subtraction cannot wrap, and an oversized count ends
        // here once the bytes run out.
        if (size - at < ZAVSTR_RECORD_BYTES)
        {
            out->clear();
            return HostStringsResult::BadTable;
        }
        uint16_t id = Bytes_GetU16(data + at);
        uint16_t length = Bytes_GetU16(data + at + 2);
        at += ZAVSTR_RECORD_BYTES;
        if (size - at < length)
        {
            out->clear();
            return HostStringsResult::BadTable;
        }
        // A text holding a zero byte is cut there, as a C string would be.
        const char* text = reinterpret_cast<const char*>(data + at);
        out->emplace(id, std::string(text, strnlen(text, length)));
        // Advances by the stored length even when the text was cut: the five bytes "ab", 0, "cd"
        // store "ab" and still move on by five.
        at += length;
    }
    return HostStringsResult::Ok;
}

std::string Host_LibraryFileOf(const void* address)
{
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return std::string();
    return info.dli_fname;
}

HostStringsResult Host_ReadStringTable(const char* path, HostStringTable* out)
{
    out->clear();
    if (!path || !*path) return HostStringsResult::CannotOpen;
    std::string real = Host_ResolvePath(path);
    host_Fd fd(open(real.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return HostStringsResult::CannotOpen;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return HostStringsResult::CannotOpen;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

    uint8_t eh[ELF_HEADER_BYTES];
    if (fileSize < sizeof(eh) || !host_ReadAt(fd.get(), 0, eh, sizeof(eh)))
        return HostStringsResult::NotElf;
    if (memcmp(eh, ELFMAG, SELFMAG) != 0 || eh[EI_CLASS] != ELFCLASS64 ||
        eh[EI_DATA] != ELFDATA2LSB || Bytes_GetU16(eh + 18) != EM_X86_64)
        return HostStringsResult::NotElf;

    const uint64_t shoff = host_U64(eh + 40);
    const uint16_t shentsize = Bytes_GetU16(eh + 58);
    const uint16_t shnum = Bytes_GetU16(eh + 60);
    const uint16_t shstrndx = Bytes_GetU16(eh + 62);
    // Extended section numbering (0 or SHN_XINDEX here) is never produced for our libraries.
    if (shentsize != ELF_SECTION_BYTES || shnum == 0 || shnum > ELF_MAX_SECTIONS ||
        shstrndx == SHN_UNDEF || shstrndx >= shnum)
        return HostStringsResult::BadElf;
    const uint64_t tableBytes = static_cast<uint64_t>(shnum) * ELF_SECTION_BYTES;
    if (!host_Inside(shoff, tableBytes, fileSize)) return HostStringsResult::BadElf;
    std::vector<uint8_t> sections(tableBytes);
    if (!host_ReadAt(fd.get(), shoff, sections.data(), sections.size()))
        return HostStringsResult::BadElf;

    // The index was checked against shnum above, so this header lies within the buffer. In a
    // section header the type is at 4, the file offset at 24 and the size at 32.
    const uint8_t* names = &sections[static_cast<size_t>(shstrndx) * ELF_SECTION_BYTES];
    const uint64_t namesOffset = host_U64(names + 24);
    const uint64_t namesSize = host_U64(names + 32);
    if (Bytes_GetU32(names + 4) != SHT_STRTAB || namesSize > ELF_MAX_NAMES ||
        !host_Inside(namesOffset, namesSize, fileSize))
        return HostStringsResult::BadElf;
    std::vector<char> nameBytes(namesSize + 1, '\0'); // a terminator even for a bad table
    if (namesSize && !host_ReadAt(fd.get(), namesOffset, nameBytes.data(), namesSize))
        return HostStringsResult::BadElf;

    for (uint32_t i = 0; i < shnum; ++i)
    {
        const uint8_t* sh = &sections[static_cast<size_t>(i) * ELF_SECTION_BYTES];
        const uint32_t nameAt = Bytes_GetU32(sh);
        // A name offset below namesSize is enough for strcmp to stop, since the extra zero byte
        // ends even an unterminated last name.
        if (nameAt >= namesSize || strcmp(&nameBytes[nameAt], ZAVSTR_SECTION) != 0) continue;
        const uint64_t offset = host_U64(sh + 24);
        const uint64_t size = host_U64(sh + 32);
        // The first section of that name decides: a wrong type, size or range ends the search and
        // no later section is tried.
        if (Bytes_GetU32(sh + 4) != SHT_PROGBITS || size > ZAVSTR_MAX_BYTES ||
            !host_Inside(offset, size, fileSize))
            return HostStringsResult::BadTable;
        std::vector<uint8_t> blob(size);
        if (size && !host_ReadAt(fd.get(), offset, blob.data(), blob.size()))
            return HostStringsResult::BadTable;
        return Host_ParseStringTable(blob.data(), blob.size(), out);
    }
    return HostStringsResult::NoTable;
}
