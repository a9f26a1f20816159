// The cheat codes: the capture of typed codes after the cheat-entry key, the table of codes and
// their effects, the debug dumps they write and the level-checksum report.
#pragma once
#include <cstdint>

constexpr int CHEATS_CODES = 66;
constexpr int CHEATS_TYPED_MAX = 31; // no code is longer

// Entry: begin (no effect while capturing), end and forget, and the per-frame check that reads
// the typed keys, matches them and runs the code that matched.
void Cheats_BeginCapture(void);
void Cheats_ResetCapture(void);
void Cheats_CheckCodes(void);
// Feeds `text` into the capture as if typed (a cheat text that did not come from the keyboard).
void Cheats_QueueString(const char* text);
// "checksum.err": the level's checksums against the host's announced one.
void Cheats_WriteChecksumError(void);
// Gives the local player the items PC_0 .. PC_14 of "<base of levelName>.itm"; always 0.
int Cheats_GetRequiredObjects(const char* levelName);

// For tests and the capture itself: 1 while an entry runs; the code number (1-66) that `text`
// equals, 0 for none; the plain text of code n (1-66, null otherwise).
int Cheats_IsCapturing(void);
int Cheats_FindCode(const char* text);
const char* Cheats_CodeText(int code, char* buffer, int size);
// Runs code n's effect as a match does (`queued` marks a text that was not typed here).
void Cheats_RunCode(int code, int queued);
