// The processor identification: stands in for the CPUID instruction's vendor string and feature
// word. Tests fix the answer, so the engine's choice of code paths does not depend on the machine.
#pragma once

// The 12-character vendor identification (plus its terminator) and whether the feature word
// has the MMX bit (bit 23).
void Host_GetCpuIdentity(char vendor[13], int* mmx);

// While set, Host_GetCpuIdentity answers with these; null vendor returns to the real processor.
void Host_SetCpuIdentity(const char* vendor, int mmx);
