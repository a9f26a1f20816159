// 3D objects ('3DOF', ".3do"): polygon models read from text files, kept as shared resources,
// and the instances actors draw them through. Model files are outside input: every count and
// index is checked against what the file holds.
#pragma once
#include <cstdint>

#include "eng/src/render_model.h"
#include "contracts/bytes.h"
#include "util/src/res.h"
#include "util/src/sysserv.h"

constexpr uint32_t OBJ3DO_TYPE = FourCC_Code("3DOF");

int Obj3DO_SysInitialize(SystemServices* services, ModuleDesc* desc);
void Obj3DO_SysTerminate(void);
int Obj3DO_SysSave(SysWriteFunc write);
int Obj3DO_SysRestore(SysReadFunc read);

int32_t Obj3DO_ResHandler(ResRequest* request);
void Obj3DO_RegisterType(void);
MHANDLE Obj3DO_Load(SysFile file, const char* name);
void Obj3DO_Free(MHANDLE model);

Obj3DOInstance* Obj3DO_CreateInstance(ResHandle model);
void Obj3DO_FreeInstance(Obj3DOInstance* instance);
void Obj3DO_GetAngles(Obj3DOInstance* instance, int32_t* a, int32_t* b, int32_t* c);
void Obj3DO_SetAngles(Obj3DOInstance* instance, int32_t a, int32_t b, int32_t c);
float* Obj3DO_GetRenderData(Obj3DOInstance* instance);
// The three angles as the motion code reads and writes them (A, B, C as floats); 0 on success,
// 1 for no instance.
int Obj3DO_GetAngles(void* instance, float angles[3]);
int Obj3DO_SetAngles(void* instance, const float angles[3]);

typedef int (*Obj3DOIoFunc)(void* data, uint32_t bytes); // 0 on success
int Obj3DO_SaveInstance(Obj3DOIoFunc io, Obj3DOInstance* instance);
int Obj3DO_RestoreInstance(Obj3DOIoFunc io, Obj3DOInstance** out);

void Obj3D_InitPart(Object3D* record);
int Obj3D_InitPolygon(Obj3DPolygon* polygon, int32_t n);
void Obj3D_FreePolygon(Obj3DPolygon* polygon);
void Obj3D_CalcPolygonNormals(Object3D* record);
void Obj3D_CalcVertexNormals(Object3D* record);
void Obj3D_CalcRadius(Object3D* record);
