// Formatted scanners for text files (through the services' read slot, a byte at a time) and
// strings: %d %u %x %X %c %s, spaces and literal bytes; %g and other conversions are skipped.
// "%Ns" stores at most N bytes; "%s" without a width at most SCAN_STRING_MAX, so its
// destination holds SCAN_STRING_MAX + 1 bytes. Bytes beyond the bound are read and dropped.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

constexpr uint32_t SCAN_STRING_MAX = 255;

// Stores the services table whose read slot the file scanner uses.
void Scan_SetServices(SystemServices* services);
int Scan_FScanf(SysFile file, const char* format, ...);
int Scan_SScanf(const char* string, const char* format, ...);
