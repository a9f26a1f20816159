/*
 * Ends the process on a fatal error, first letting an installed hook throw instead, and echoes
 * debug text to standard error.
 */
#include "host/host_fatal.h"

#include <cstdio>
#include <cstdlib>

namespace
{
HostFatalHook host_fatalHook = nullptr;
}

void Host_SetFatalHook(HostFatalHook hook)
{
    host_fatalHook = hook;
}

void Host_Fatal(const char* message, const char* file, int line)
{
    if (host_fatalHook) host_fatalHook(message, file, line);
    fprintf(stderr, "Fatal error: %s\nFile: %s\nLine: %d\n", message ? message : "(null)",
            file ? file : "(null)", line);
    fflush(stderr);
    // Exit handlers and static destructors do not run.
    std::_Exit(3);
}

void Host_DebugOutput(const char* text)
{
    if (!text) return;
    fputs(text, stderr);
}
