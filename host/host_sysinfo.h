// The machine's memory status: stands in for the system's memory-status query.
#pragma once
#include <cstdint>

// Available physical memory and available address space (memory plus swap) in bytes.
void Host_GetMemoryStatus(uint64_t* availablePhysical, uint64_t* availableVirtual);
