/*
 * Maps game-style names onto a case-sensitive file system and runs plain POSIX calls on the
 * result. Functions that take a path pass it through Host_ResolvePath first, which walks it
 * component by component and looks each one up in its real folder. A directory scan reads and
 * sorts all matches up front, then hands them out from that stored list until it is closed.
 * Nothing is cached between calls, so each resolution sees the disk as it is then.
 */
#include "host/host_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
bool host_EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        // The casts matter: tolower on a negative char is undefined, and bytes above 127 may be
        // negative.
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool host_Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name matches `want` without regard to case, or empty.
std::string host_FindEntry(const std::string& dir, const std::string& want)
{
    std::string exact = dir.empty() ? want : dir + "/" + want;
    // The exact spelling wins, so with both "Data" and "data" present each stays reachable by its
    // own name.
    if (host_Exists(exact)) return want;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string best;
    while (dirent* e = readdir(d))
    {
        // readdir has no fixed order, so the smallest name by byte value is kept: "DATA" beats
        // "Data" on every run.
        if (host_EqualNoCase(e->d_name, want) && (best.empty() || best > e->d_name))
            best = e->d_name;
    }
    closedir(d);
    return best;
}
} // namespace

std::string Host_ResolvePath(const char* name)
{
    if (!name) return {};
    std::string in(name);
    std::replace(in.begin(), in.end(), '\\', '/');
    // "C:\Data\a.txt" ends up as "/Data/a.txt", an absolute path, while "C:a.txt" becomes the
    // relative "a.txt".
    if (in.size() >= 2 && in[1] == ':' && isalpha(static_cast<unsigned char>(in[0])))
        in.erase(0, 2);

    std::string out;
    size_t pos = 0;
    if (!in.empty() && in[0] == '/')
    {
        out = "/";
        pos = 1;
    }
    // Once one component is not found, nothing below it can be looked up, so the rest is appended
    // as typed.
    bool missing = false;
    while (pos <= in.size())
    {
        size_t slash = in.find('/', pos);
        if (slash == std::string::npos) slash = in.size();
        std::string part = in.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty())
        {
            // Doubled slashes give empty parts, which are skipped; an empty part at the end
            // finishes the walk.
            if (slash == in.size()) break;
            continue;
        }
        std::string dir = out;
        if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (!out.empty() && out.back() != '/') out += '/';
        if (missing || part == "." || part == "..")
        {
            out += part;
        }
        else
        {
            std::string found = host_FindEntry(dir, part);
            missing = found.empty();
            out += missing ? part : found;
        }
        if (slash == in.size()) break;
    }
    // An empty name or a bare "C:" means the current folder, whereas a null name gave an empty
    // string above.
    if (out.empty()) out = ".";
    if (in.size() > 1 && in.back() == '/' && out.back() != '/') out += '/';
    return out;
}

FILE* Host_FileOpen(const char* name, const char* mode)
{
    if (!name || !mode) return nullptr;
    std::string path = Host_ResolvePath(name);
    // Text mode does not exist here; 't' would be rejected by some C libraries.
    std::string m;
    for (const char* p = mode; *p; ++p)
    {
        if (*p != 't') m += *p;
    }
    return fopen(path.c_str(), m.c_str());
}

bool Host_FileExists(const char* name)
{
    struct stat st;
    return name && stat(Host_ResolvePath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Host_IsDirectory(const char* name)
{
    struct stat st;
    return name && stat(Host_ResolvePath(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int Host_RemoveFile(const char* name)
{
    return unlink(Host_ResolvePath(name).c_str());
}

int Host_RenameFile(const char* from, const char* to)
{
    // The target is matched too: renaming to "SAVE.DAT" replaces an existing "save.dat" instead of
    // leaving two files that differ only in case.
    return rename(Host_ResolvePath(from).c_str(), Host_ResolvePath(to).c_str());
}

int Host_SyncFile(const char* name)
{
    const std::string path = Host_ResolvePath(name);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int result = fsync(fd);
    if (close(fd) != 0) result = -1;
    if (result != 0) return -1;
    // The folder's entry too, so the name the caller renames to is durable.
    std::string folder = path;
    size_t slash = folder.find_last_of('/');
    // "a/b.dat" gives "a", "b.dat" gives ".", and "/b.dat" gives "/".
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0; // the file itself is on disk; a folder we cannot open is no failure
    fsync(dir);
    close(dir);
    return 0;
}

int Host_MakeDirectory(const char* name)
{
    // Only the last component is created, so its parent must exist; the process umask reduces the
    // 0777.
    return mkdir(Host_ResolvePath(name).c_str(), 0777);
}

bool Host_WildcardMatch(const char* pattern, const char* name)
{
    // Iterative glob with backtracking on the last '*'.
    auto match = [](const char* p, const char* n)
    {
        const char* star = nullptr;
        const char* resume = nullptr;
        while (*n)
        {
            // A '*' in the pattern is excluded from the literal test, so it stays a wildcard even
            // when the name contains a '*'.
            if (*p == '?' || (*p && *p != '*' &&
                              tolower(static_cast<unsigned char>(*p)) ==
                                  tolower(static_cast<unsigned char>(*n))))
            {
                ++p;
                ++n;
            }
            else if (*p == '*')
            {
                star = p++;
                resume = n;
            }
            else if (star)
            {
                // The last star takes one more character and matching restarts after it. For "*ab"
                // against "aab", 'b' fails on the second 'a', so the star takes the first 'a' and
                // "ab" then matches.
                p = star + 1;
                n = ++resume;
            }
            else
                return false;
        }
        while (*p == '*') ++p;
        return *p == 0;
    };
    if (match(pattern, name)) return true;
    size_t len = strlen(pattern);
    // For a name without a dot, a trailing ".*" may match nothing: "SAVE.*" accepts "save", and
    // "*.*" is retried as "*".
    if (len >= 2 && strcmp(pattern + len - 2, ".*") == 0 && !strchr(name, '.'))
    {
        std::string head(pattern, len - 2);
        return match(head.c_str(), name);
    }
    return false;
}

struct HostFind
{
    std::vector<HostFindData> entries;
    size_t next = 0;
};

HostFind* Host_FindFirst(const char* pattern, HostFindData* out)
{
    if (!pattern || !out) return nullptr;
    std::string p(pattern);
    std::replace(p.begin(), p.end(), '\\', '/');
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : p.substr(0, slash + 1);
    std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);
    if (dir.size() >= 2 && dir[1] == ':') dir.erase(0, 2);
    std::string realDir = Host_ResolvePath(dir.c_str());

    DIR* d = opendir(realDir.c_str());
    if (!d) return nullptr;
    auto* find = new HostFind;
    while (dirent* e = readdir(d))
    {
        if (!Host_WildcardMatch(mask.c_str(), e->d_name)) continue;
        // Names that would not fit with their terminator are left out, which keeps the strcpy
        // below in bounds.
        if (strlen(e->d_name) >= sizeof(out->name)) continue;
        HostFindData fd{};
        strcpy(fd.name, e->d_name);
        std::string full = realDir + "/" + e->d_name;
        struct stat st;
        // If stat fails, as on a dangling link, the entry is still listed with zero size and
        // attributes.
        if (stat(full.c_str(), &st) == 0)
        {
            if (S_ISDIR(st.st_mode)) fd.attributes |= HOST_ATTR_DIRECTORY;
            // Larger sizes are clamped, not wrapped: a 5 GiB file reports 0xFFFFFFFF rather than 1
            // GiB.
            fd.size = st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
        }
        find->entries.push_back(fd);
    }
    closedir(d);
    std::sort(find->entries.begin(), find->entries.end(),
              [](const HostFindData& a, const HostFindData& b)
              {
                  // The strcmp tie-break gives names differing only in case a fixed order.
                  int c = strcasecmp(a.name, b.name);
                  return c != 0 ? c < 0 : strcmp(a.name, b.name) < 0;
              });
    // A scan without matches returns null, so a returned handle holds at least one entry and must
    // go to Host_FindClose.
    if (find->entries.empty())
    {
        delete find;
        return nullptr;
    }
    *out = find->entries[0];
    find->next = 1;
    return find;
}

bool Host_FindNext(HostFind* find, HostFindData* out)
{
    // At the end `out` is left untouched, and calls keep failing until a rewind.
    if (!find || !out || find->next >= find->entries.size()) return false;
    *out = find->entries[find->next++];
    return true;
}

void Host_FindRewind(HostFind* find)
{
    // The next Host_FindNext returns the first entry again from the stored list; the folder is not
    // read anew.
    if (find) find->next = 0;
}

void Host_FindClose(HostFind* find)
{
    delete find;
}

std::string Host_ProgramPath()
{
    char buf[4096];
    // readlink adds no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    return buf;
}

int Host_SetWorkingDirectory(const char* dir)
{
    return chdir(Host_ResolvePath(dir).c_str());
}

std::string Host_GetWorkingDirectory()
{
    char buf[4096];
    if (!getcwd(buf, sizeof(buf))) return {};
    return buf;
}
