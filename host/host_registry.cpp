/*
 * Keeps a tree of keys and string values in one text file that several programs may share. An
 * operation on the store builds a RegSession, which takes the lock and parses the file into a
 * RegTree; the operation then searches or changes that tree and, after a change, has Save format
 * it and replace the file before the destructor unlocks. Nothing of the tree is kept between
 * calls: a HostRegKey carries just a root and a path, looked up afresh each time. The store path,
 * the notice function and the lock wait are process-wide statics, to be set before the calls they
 * should affect.
 */
#include "host/host_registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// A handle holds no lock and no open file, so it stays usable after its key is deleted: queries
// then fail and Host_RegSetValue creates the key again. Host_RegCreateKey allocates it and
// Host_RegCloseKey frees it.
struct HostRegKey
{
    HostRegRoot root;
    std::string path; // normalised: components joined by single '\'
};

namespace
{
std::string host_regPath; // set by the program or a test; empty = environment's choice

struct RegValue
{
    std::string name;
    std::string text;
};
// The tree is a flat list. Which key lies below which is told by the paths alone, so "A\B" is a
// record of its own beside "A".
struct RegKeyRecord
{
    HostRegRoot root;
    std::string path;
    std::vector<RegValue> values;
};
using RegTree = std::vector<RegKeyRecord>;

const char* host_RootName(HostRegRoot root)
{
    return root == HostRegRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// Folds case byte by byte through unsigned char, because tolower is undefined for the negative
// values a plain char can have.
bool host_SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Drops empty components so "A\\B\" and "A\B" name the same key. False when a name holds a
// control character, which the file format cannot keep on one line.
bool host_NormalisePath(const char* path, std::string& out)
{
    out.clear();
    if (!path) return true;
    std::string component;
    for (const char* p = path;; ++p)
    {
        if (*p == '\\' || *p == 0)
        {
            if (!component.empty())
            {
                if (!out.empty()) out += '\\';
                out += component;
                component.clear();
            }
            if (*p == 0) break;
            continue;
        }
        if (static_cast<unsigned char>(*p) < 32) return false;
        component += *p;
    }
    return true;
}

std::string host_Escape(const std::string& s)
{
    std::string out;
    for (unsigned char c : s)
    {
        if (c == 0) break; // a value ends at its first zero, and "\x00" would not be read back
        switch (c)
        {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 32 || c == 127)
                {
                    // Room for a backslash, 'x', two digits and the zero: byte 1 becomes \x01,
                    // which host_ReadQuoted turns back into 1.
                    char hex[5];
                    snprintf(hex, sizeof(hex), "\\x%02X", c);
                    out += hex;
                }
                else
                    out += static_cast<char>(c);
        }
    }
    return out;
}

int host_HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one quoted, escaped string starting at `pos` (which must be at the opening quote);
// leaves `pos` after the closing quote. False on any malformed input.
bool host_ReadQuoted(const std::string& line, size_t& pos, std::string& out)
{
    out.clear();
    if (pos >= line.size() || line[pos] != '"') return false;
    ++pos;
    while (pos < line.size())
    {
        char c = line[pos++];
        if (c == '"')
        {
            // A raw zero ends the value, as it ends it for every reader of the text.
            size_t zero = out.find('\0');
            if (zero != std::string::npos) out.erase(zero);
            return true;
        }
        if (c != '\\')
        {
            out += c;
            continue;
        }
        if (pos >= line.size()) return false;
        char e = line[pos++];
        switch (e)
        {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x':
            {
                if (pos + 2 > line.size()) return false;
                int hi = host_HexDigit(line[pos]);
                int lo = host_HexDigit(line[pos + 1]);
                if (hi < 0 || lo < 0) return false;
                int value = hi * 16 + lo;
                if (value == 0) return false; // values end at their first zero
                out += static_cast<char>(value);
                pos += 2;
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

// The result points into the vector, so it holds only until a record is added to the tree or
// erased from it.
RegKeyRecord* host_Find(RegTree& tree, HostRegRoot root, const std::string& path)
{
    for (RegKeyRecord& k : tree)
    {
        if (k.root == root && host_SameName(k.path, path)) return &k;
    }
    return nullptr;
}

// Parses the store text. Lines that do not fit the format are skipped, so a damaged file
// loses only what it damaged.
void host_Parse(const std::string& text, RegTree& tree)
{
    RegKeyRecord* current = nullptr;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[')
        {
            // Cleared first, so that values under a header that is refused below are skipped and
            // not added to the key before it.
            current = nullptr;
            // The last ']' is taken, as a key name may hold one itself.
            // "[HKEY_CURRENT_USER\Soft\App]" splits at the first backslash into the root name and
            // the path "Soft\App"; without a backslash the path is empty and means the root
            // itself.
            size_t close = line.rfind(']');
            if (close == std::string::npos || close < 1) continue;
            std::string full = line.substr(1, close - 1);
            size_t slash = full.find('\\');
            std::string rootName = full.substr(0, slash);
            HostRegRoot root;
            if (rootName == "HKEY_LOCAL_MACHINE")
                root = HostRegRoot::LocalMachine;
            else if (rootName == "HKEY_CURRENT_USER")
                root = HostRegRoot::CurrentUser;
            else
                continue;
            std::string path;
            if (!host_NormalisePath(slash == std::string::npos ? "" : full.c_str() + slash + 1,
                                    path))
                continue;
            // A header met twice continues the first record, so a key keeps one record. After
            // push_back the old pointers may be stale, hence tree.back().
            current = host_Find(tree, root, path);
            if (!current)
            {
                tree.push_back({root, path, {}});
                current = &tree.back();
            }
            continue;
        }
        if (!current || line[0] != '"') continue;
        size_t pos = 0;
        RegValue v;
        if (!host_ReadQuoted(line, pos, v.name)) continue;
        if (pos >= line.size() || line[pos] != '=') continue;
        ++pos;
        if (!host_ReadQuoted(line, pos, v.text) || pos != line.size()) continue;
        bool replaced = false;
        for (RegValue& old : current->values)
        {
            if (host_SameName(old.name, v.name))
            {
                old.text = v.text;
                replaced = true;
                break;
            }
        }
        if (!replaced) current->values.push_back(std::move(v));
    }
}

// Must write just what host_Parse reads back, with '\n' after the last line too: RegSession takes
// a file without it for one that was cut.
std::string host_Format(const RegTree& tree)
{
    std::string out = "; Dustrel settings store\n";
    for (const RegKeyRecord& k : tree)
    {
        out += "\n[";
        out += host_RootName(k.root);
        if (!k.path.empty()) out += "\\" + k.path;
        out += "]\n";
        for (const RegValue& v : k.values)
            out += "\"" + host_Escape(v.name) + "\"=\"" + host_Escape(v.text) + "\"\n";
    }
    return out;
}

// Works from the top down: for "/a/b/f" it makes "/a" and then "/a/b", since mkdir creates one
// level only. EEXIST counts as success because another program may make the directory between stat
// and mkdir.
bool host_MakeParents(const std::string& file)
{
    size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    std::string dir = file.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!host_MakeParents(dir)) return false;
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

void (*host_regNotice)(const char* line) = nullptr;
uint32_t host_regLockWait = 5000;
bool host_regGaveUp = false;    // a wait for the lock ran out: later sessions do not wait
std::string host_regNoticedCut; // the store whose cut end was told already

// May run inside the RegSession constructor while the lock is held, so the notice function must
// not call an operation on the store: its session would wait for the lock this one holds.
void host_RegNotice(const std::string& line)
{
    if (host_regNotice)
        host_regNotice(line.c_str());
    else
        fprintf(stderr, "%s", line.c_str());
}

// The store's lock, waited for a bounded time: a program that holds it for ever must not hold
// this one's start with it.
bool host_RegLock(int fd, const std::string& path)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK || host_regGaveUp) return false;
    // Tries every 20 ms, so the default of 5000 allows 250 tries after the first, and a wait of 50
    // is rounded up to 60 ms. With 0 the loop is skipped and the notice given at once.
    for (uint32_t waited = 0; waited < host_regLockWait; waited += 20)
    {
        usleep(20000);
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK) return false;
    }
    host_regGaveUp = true;
    host_RegNotice("Settings store " + path + " is locked by another program; gave up after " +
                   std::to_string(host_regLockWait) + " ms, the settings read as defaults.\n");
    return false;
}

// One locked session over the store: load on construction, save on request, unlock at the end.
class RegSession
{
  public:
    // Each early return leaves ok_ false, which callers must test before they use the tree. The
    // lock is kept until the destructor, so reading, changing and saving form one step for
    // programs that take it. Sessions must not be nested: flock treats a second open of the lock
    // file as another holder, even in the same process.
    RegSession()
    {
        path_ = Host_RegStorePath();
        if (path_.empty() || !host_MakeParents(path_)) return;
        // The lock lies on a file beside the store because Save renames a new file over the store;
        // a lock on the store itself would stay with the replaced file.
        std::string lockName = path_ + ".lock";
        lock_ = open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock_ < 0) return;
        if (!host_RegLock(lock_, path_)) return;
        FILE* f = fopen(path_.c_str(), "rb");
        if (f)
        {
            std::string text;
            char chunk[4096];
            size_t n;
            while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) text.append(chunk, n);
            // A read error must not pass for a short file, or the next Save would write the
            // shortened tree over the whole one.
            bool failed = ferror(f) != 0;
            fclose(f);
            if (failed) return;
            host_Parse(text, tree_);
            // A store ends with a whole line; one cut in the middle lost what followed.
            if (!text.empty() && text.back() != '\n' && host_regNoticedCut != path_)
            {
                host_regNoticedCut = path_;
                host_RegNotice("Settings store " + path_ +
                               " ends in the middle of a line; what it lost reads as defaults.\n");
            }
        }
        else if (errno != ENOENT)
            return;
        // Reached also when the store does not exist yet: it counts as an empty tree, and the
        // first Save creates it.
        ok_ = true;
    }
    ~RegSession()
    {
        if (lock_ >= 0)
        {
            // The lock file is left in place. Removing it could let a waiting program lock the
            // removed file while a newcomer locks a fresh one.
            flock(lock_, LOCK_UN);
            close(lock_);
        }
    }
    RegSession(const RegSession&) = delete;
    RegSession& operator=(const RegSession&) = delete;

    bool ok() const { return ok_; }
    RegTree& tree() { return tree_; }

    bool Save()
    {
        if (!ok_) return false;
        std::string text = host_Format(tree_);
        // Beside the store, so that rename stays within one file system. Its fixed name is shared
        // by the programs, which the lock keeps from writing it together.
        std::string temp = path_ + ".tmp";
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        size_t done = 0;
        while (done < text.size())
        {
            ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
            {
                close(fd);
                unlink(temp.c_str());
                return false;
            }
            done += static_cast<size_t>(n);
        }
        if (fsync(fd) != 0 || close(fd) != 0)
        {
            unlink(temp.c_str());
            return false;
        }
        // Replaces the store in one step: until here a failure leaves the old file whole, and the
        // new text has been synced before it takes the name.
        if (rename(temp.c_str(), path_.c_str()) != 0)
        {
            unlink(temp.c_str());
            return false;
        }
        return true;
    }

  private:
    std::string path_;
    int lock_ = -1;
    bool ok_ = false;
    RegTree tree_;
};

// Creates the key and every key above it; true when anything was added.
bool host_EnsureKey(RegTree& tree, HostRegRoot root, const std::string& path)
{
    // For "A\B\C" the prefixes are "A", "A\B" and "A\B\C". An empty path gives one empty prefix,
    // the record of the root itself.
    bool added = false;
    size_t pos = 0;
    while (true)
    {
        size_t slash = path.find('\\', pos);
        std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (!host_Find(tree, root, prefix))
        {
            tree.push_back({root, prefix, {}});
            added = true;
        }
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return added;
}

bool host_IsBelow(const std::string& path, const std::string& parent)
{
    if (parent.empty()) return !path.empty();
    // The backslash right after the parent's length matters: "A\BC" starts with "A\B" but has 'C'
    // at index 3, so it does not lie below it.
    return path.size() > parent.size() && path[parent.size()] == '\\' &&
           host_SameName(std::string_view(path).substr(0, parent.size()), parent);
}
} // namespace

void Host_RegSetNoticeFunc(void (*notice)(const char* line))
{
    host_regNotice = notice;
}

void Host_RegSetLockWait(uint32_t ms)
{
    host_regLockWait = ms;
    host_regGaveUp = false;
}

void Host_RegSetStorePath(const char* path)
{
    host_regPath = path ? path : "";
}

std::string Host_RegStorePath()
{
    if (!host_regPath.empty()) return host_regPath;
    // Empty variables count as unset. When none of them helps, the result is empty and RegSession
    // fails without touching a file.
    const char* env = getenv("DUSTREL_REGISTRY");
    if (env && *env) return env;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/dustrel/registry.txt";
    const char* home = getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/dustrel/registry.txt";
    return {};
}

int Host_RegCreateKey(HostRegRoot root, const char* path, const char* keyClass, HostRegKey** key)
{
    (void)keyClass;
    if (!key) return 1;
    *key = nullptr;
    std::string norm;
    if (!host_NormalisePath(path, norm)) return 1;
    RegSession session;
    if (!session.ok()) return 1;
    if (host_EnsureKey(session.tree(), root, norm) && !session.Save()) return 1;
    *key = new HostRegKey{root, norm};
    return 0;
}

void Host_RegCloseKey(HostRegKey* key)
{
    delete key;
}

int Host_RegQueryValue(HostRegKey* key, const char* name, char* buffer, uint32_t size,
                       uint32_t* length)
{
    if (!key) return 1;
    RegSession session;
    if (!session.ok()) return 1;
    RegKeyRecord* k = host_Find(session.tree(), key->root, key->path);
    if (!k) return 1;
    std::string_view want = name ? name : "";
    for (const RegValue& v : k->values)
    {
        if (!host_SameName(v.name, want)) continue;
        uint32_t need = static_cast<uint32_t>(v.text.size() + 1);
        // Set before the size test, so a caller can pass a null buffer, take the 1 and learn the
        // size: "abc" needs 4. When the key or value is missing, `length` stays untouched.
        if (length) *length = need;
        if (!buffer || need > size) return 1;
        memcpy(buffer, v.text.c_str(), need);
        return 0;
    }
    return 1;
}

int Host_RegSetValue(HostRegKey* key, const char* name, const char* text)
{
    if (!key || !text) return 1;
    RegSession session;
    if (!session.ok()) return 1;
    host_EnsureKey(session.tree(), key->root, key->path); // re-create if deleted meanwhile
    // Cannot be null, because host_EnsureKey has just made sure of the record. It is looked up
    // after that call since adding records can move the others.
    RegKeyRecord* k = host_Find(session.tree(), key->root, key->path);
    std::string_view want = name ? name : "";
    bool found = false;
    for (RegValue& v : k->values)
    {
        if (host_SameName(v.name, want))
        {
            v.text = text;
            found = true;
            break;
        }
    }
    if (!found) k->values.push_back({std::string(want), text});
    return session.Save() ? 0 : 1;
}

int Host_RegDeleteValue(HostRegKey* key, const char* name)
{
    if (!key) return 1;
    RegSession session;
    if (!session.ok()) return 1;
    RegKeyRecord* k = host_Find(session.tree(), key->root, key->path);
    if (!k) return 1;
    std::string_view want = name ? name : "";
    for (size_t i = 0; i < k->values.size(); ++i)
    {
        if (host_SameName(k->values[i].name, want))
        {
            k->values.erase(k->values.begin() + static_cast<std::ptrdiff_t>(i));
            return session.Save() ? 0 : 1;
        }
    }
    return 1;
}

int Host_RegDeleteKey(HostRegRoot root, const char* path)
{
    std::string norm;
    if (!host_NormalisePath(path, norm) || norm.empty()) return 1; // never the whole hive
    RegSession session;
    if (!session.ok()) return 1;
    RegTree& tree = session.tree();
    bool found = false;
    // Backwards, so that erasing a record does not move those still to be looked at.
    for (size_t i = tree.size(); i-- > 0;)
    {
        if (tree[i].root != root) continue;
        if (host_SameName(tree[i].path, norm) || host_IsBelow(tree[i].path, norm))
        {
            found = found || host_SameName(tree[i].path, norm);
            tree.erase(tree.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    // Records below the key do not count as the key. Returning without Save also discards the
    // erasures, which so far were made in memory only.
    if (!found) return 1;
    return session.Save() ? 0 : 1;
}

bool Host_RegEnumValue(HostRegKey* key, uint32_t index, std::string* name)
{
    if (!key) return false;
    RegSession session;
    if (!session.ok()) return false;
    RegKeyRecord* k = host_Find(session.tree(), key->root, key->path);
    if (!k || index >= k->values.size()) return false;
    if (name) *name = k->values[index].name;
    return true;
}

bool Host_RegEnumKey(HostRegKey* key, uint32_t index, std::string* name)
{
    if (!key) return false;
    RegSession session;
    if (!session.ok()) return false;
    uint32_t seen = 0;
    for (const RegKeyRecord& k : session.tree())
    {
        if (k.root != key->root || !host_IsBelow(k.path, key->path)) continue;
        // Below key "A", the record "A\B" gives "B", "A\B\C" gives "B\C" and is skipped as deeper,
        // and "A\D" gives "D": index 1 is "D".
        std::string rest = key->path.empty() ? k.path : k.path.substr(key->path.size() + 1);
        if (rest.find('\\') != std::string::npos) continue;
        if (seen++ == index)
        {
            if (name) *name = rest;
            return true;
        }
    }
    return false;
}
