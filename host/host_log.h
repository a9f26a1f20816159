// Log file writes with commit to disk: stands in for opening a file in append (or write) mode
// with the commit flag, so that every line is on disk before the call returns.
#pragma once
#include <cstddef>

// Creates (or empties) the file and writes `size` bytes; 0 on success.
int Host_LogFileCreate(const char* name, const char* data, size_t size);
// Opens the file for appending, writes, flushes to disk and closes it; 0 on success.
int Host_LogFileAppend(const char* name, const char* data, size_t size);
