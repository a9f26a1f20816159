// Process-wide host services: the computer's name (stands in for the "ComputerName" value of
// the system settings), the environment and an immediate process exit (stands in for ExitProcess).
#pragma once
#include <cstdint>

// Copies the machine's host name, terminated, cut to `size` - 1 characters. 0 on success.
int Host_GetComputerName(char* buffer, uint32_t size);
// Fake name for tests: while set, Host_GetComputerName copies it instead (an empty one fails, as
// a machine without a name does); null returns to the machine's own.
void Host_SetFakeComputerName(const char* name);

// Sets a variable of the process environment (stands in for SetEnvironmentVariable); null
// removes it. 0 on success.
int Host_SetEnvironmentVariable(const char* name, const char* value);

// Ends the process at once with `status`; no exit handlers of the program run.
[[noreturn]] void Host_ExitNow(int status);
