/*
 * Holds a single-instance lock as a non-blocking exclusive flock on a per-name file. The
 * descriptor sits in one static, so a process holds at most one lock, and a second acquire
 * succeeds at once whatever name it gives.
 */
#include "host/host_instance.h"

#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
int host_lockFd = -1;

std::string host_LockPath(const char* name)
{
    const char* dir = getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) dir = getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    std::string file = name && *name ? name : "dustrel";
    for (char& c : file)
    {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.';
        if (!ok) c = '_';
    }
    // A leading dot goes too: ".." becomes "_." before the suffix is added.
    if (file[0] == '.') file[0] = '_';
    return std::string(dir) + "/" + file + ".lock";
}
} // namespace

HostInstanceResult Host_AcquireInstanceLock(const char* name)
{
    if (host_lockFd >= 0) return HostInstanceResult::Acquired;
    std::string path = host_LockPath(name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return HostInstanceResult::Unavailable;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        close(fd);
        return HostInstanceResult::Running;
    }
    host_lockFd = fd;
    return HostInstanceResult::Acquired;
}

void Host_ReleaseInstanceLock()
{
    if (host_lockFd < 0) return;
    flock(host_lockFd, LOCK_UN);
    // The lock file stays on disk; it is the flock that counts.
    close(host_lockFd);
    host_lockFd = -1;
}
