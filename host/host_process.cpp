/*
 * Copies the machine's host name or a test's replacement, edits the environment and ends the
 * process; the two statics written by Host_SetFakeComputerName decide which name
 * Host_GetComputerName copies.
 */
#include "host/host_process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
// Set on the test's own thread before the code under test reads it.
std::string host_fakeComputer;
bool host_fakeComputerOn = false;
} // namespace

void Host_SetFakeComputerName(const char* name)
{
    host_fakeComputerOn = name != nullptr;
    host_fakeComputer = name ? name : "";
}

int Host_GetComputerName(char* buffer, uint32_t size)
{
    if (!buffer || size == 0) return 1;
    if (host_fakeComputerOn)
    {
        if (host_fakeComputer.empty()) return 1;
        snprintf(buffer, size, "%s", host_fakeComputer.c_str());
        return 0;
    }
    char name[256];
    if (gethostname(name, sizeof(name)) != 0) return 1;
    // gethostname may leave a cut name without its zero.
    name[sizeof(name) - 1] = 0;
    snprintf(buffer, size, "%s", name);
    return 0;
}

void Host_ExitNow(int status)
{
    // _exit skips the stdio flush of exit, so buffered output is written here first.
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

int Host_SetEnvironmentVariable(const char* name, const char* value)
{
    if (!name || !*name || strchr(name, '=')) return 1;
    return (value ? setenv(name, value, 1) : unsetenv(name)) == 0 ? 0 : 1;
}
