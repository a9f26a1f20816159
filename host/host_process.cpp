#include "host/host_process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int Host_GetComputerName(char* buffer, uint32_t size)
{
    if (!buffer || size == 0) return 1;
    char name[256];
    if (gethostname(name, sizeof(name)) != 0) return 1;
    name[sizeof(name) - 1] = 0;
    snprintf(buffer, size, "%s", name);
    return 0;
}

void Host_ExitNow(int status)
{
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

int Host_SetEnvironmentVariable(const char* name, const char* value)
{
    if (!name || !*name || strchr(name, '=')) return 1;
    return (value ? setenv(name, value, 1) : unsetenv(name)) == 0 ? 0 : 1;
}
