// The engine's top module: the one engine module in the shell's module table. Its lifecycle
// drives the World, and its start-up builds what every frame relies on: the math tables, the
// main view and the scope view, the scope's circle mask and the choice of code paths.
#pragma once
#include <cstdint>

#include "util/src/sysserv.h"

int Eskar_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Eskar_SysTerminate(void);
int Eskar_SysStartup(void);
void Eskar_SysShutdown(void);
int Eskar_SysSave(SysWriteFunc write);
int Eskar_SysRestore(SysReadFunc read);
int Eskar_SysPause(void);
void Eskar_SysResume(void);

// The default size of the main view (the display's pitch, height and 8 bits) and with it the
// scope box size, width x 53 / 320. Always 0.
int Eskar_SetViewSize(int32_t width, int32_t height, int32_t depth);
int32_t Eskar_GetScopeSize(void);

// The scope's circle mask: n x n bytes, 0 inside the circle of diameter d and 1 outside.
void Eskar_EnsureScopeMask(int32_t n, int32_t d);
void Eskar_BuildScopeMask(int32_t n, int32_t d);
// Sets to 0 every pixel of the n x n block outside the circle.
void Eskar_ApplyScopeMask(int32_t n, int32_t d, uint8_t* pixels);
const uint8_t* Eskar_GetScopeMask(int32_t* n, int32_t* d);

SystemServices* Eskar_GetServices(void);
