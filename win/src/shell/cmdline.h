// The shell's command line: options and bare file arguments into the globals of main.h.
#pragma once
#include <cstdint>

// Reads argv[1..argc-1] left to right. Nothing happens when argc < 2 or argv is null; the third
// argument is not read.
void main_ProcessCommandLine(int argc, char** argv, char** unused);

// The option a word selects (the word without its leading "-" or "/"): the first option whose
// name starts with it, case ignored; -1 when none does.
int main_FindOption(const char* rest);

// The command line as it may be stored or logged: the word after any word that selects the
// "password" option is replaced by "********". Spaces and tabs are kept as they stand. Returns
// `out` (cut to `size` - 1 characters, always terminated).
char* main_MaskCommandLine(const char* line, char* out, uint32_t size);
