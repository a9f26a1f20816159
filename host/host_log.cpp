/*
 * Create and append differ only in the open flag they hand to one helper, which opens, writes,
 * syncs and closes on each call, so no descriptor is kept between calls.
 */
#include "host/host_log.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "host/host_file.h"

namespace
{
int host_WriteCommit(const char* name, int flags, const char* data, size_t size)
{
    if (!name) return 1;
    std::string path = Host_ResolvePath(name);
    int fd = open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    size_t done = 0;
    int result = 0;
    while (done < size)
    {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
        {
            result = 1;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A failed write also arrives here, so the descriptor is closed on every path past open, and a
    // later success cannot reset the result to 0.
    if (fsync(fd) != 0) result = 1;
    if (close(fd) != 0) result = 1;
    return result;
}
} // namespace

int Host_LogFileCreate(const char* name, const char* data, size_t size)
{
    return host_WriteCommit(name, O_TRUNC, data, size);
}

int Host_LogFileAppend(const char* name, const char* data, size_t size)
{
    return host_WriteCommit(name, O_APPEND, data, size);
}
