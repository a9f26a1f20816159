#include "host/host_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/host_registry.h"

namespace
{
int instance_fd = -1;
}

bool Host_ClaimInstance()
{
    if (instance_fd >= 0) return true;
    std::string path = Host_RegStorePath() + ".instance";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return true;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        bool held = errno == EWOULDBLOCK;
        close(fd);
        return !held;
    }
    instance_fd = fd;
    return true;
}

void Host_ReleaseInstance()
{
    if (instance_fd < 0) return;
    flock(instance_fd, LOCK_UN);
    close(instance_fd);
    instance_fd = -1;
}
