// The processor identification: stands in for the CPUID instruction's vendor string and feature
// word. Tests fix the answer, so the engine's choice of code paths does not depend on the machine.
#pragma once

// The 12-character vendor identification (plus its terminator) and whether the feature word
// has the MMX bit (bit 23).
void Host_GetCpuIdentity(char vendor[13], int* mmx);

// While set, Host_GetCpuIdentity answers with these; null vendor returns to the real processor.
void Host_SetCpuIdentity(const char* vendor, int mmx);

// A process whose environment names DUSTREL_CPU_VENDOR (at most 12 characters are taken) answers
// with that vendor and, from DUSTREL_CPU_MMX ("0" or "1", 1 when unset), the MMX bit, unless a
// call above fixed the answer: the test programs set it, so the programs they start (the game,
// the picture tool) take the same code paths on every machine.
