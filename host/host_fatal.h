// The end of every fatal error, and the debugger output channel.
#pragma once

// Tests install a hook that throws, so a fatal stop becomes a failure they can assert.
// A hook that returns falls through to the default report and exit.
using HostFatalHook = void (*)(const char* message, const char* file, int line);
void Host_SetFatalHook(HostFatalHook hook);

// Reports the message, source file and line on standard error and ends the process
// with exit status 3.
[[noreturn]] void Host_Fatal(const char* message, const char* file, int line);

// Stands in for the debugger output: writes the text to standard error.
void Host_DebugOutput(const char* text);
