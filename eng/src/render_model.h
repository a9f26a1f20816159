// The records of a 3D object (a polygon model) and of an actor's instance of one: filled by the
// model loader above the engine, read by the renderer, which draws them.
#pragma once
#include <cstdint>

#include "util/src/res.h"
#include "util/src/sysserv.h"

constexpr int32_t OBJ3DO_MAX_VERTICES = 500;
constexpr int32_t OBJ3DO_MAX_POLYGONS = 400;
constexpr int32_t OBJ3DO_MAX_TEXTURE_VERTICES = 500;
// The largest texture table a model may name.
constexpr int32_t OBJ3DO_MAX_TEXTURES = 256;

enum Obj3DShading : int32_t
{
    OBJ3D_FLAT = 0,
    OBJ3D_GOURAUD = 1,
    OBJ3D_TEXTURE = 2,
    OBJ3D_GOURTEX = 3,
    OBJ3D_PLANE = 4,
};
constexpr uint32_t OBJ3D_FLAG_INIT = 1;
constexpr uint32_t OBJ3D_FLAG_VERTEX_NORMALS = 2;
constexpr uint32_t OBJ3D_FLAG_POINTS = 4;

struct Obj3DTexture
{
    uint32_t zero;
    uint16_t zero2;
    ResHandle texture;
};

struct Obj3DPolygon
{
    int32_t number;
    int32_t shading;
    int32_t reserved;
    int32_t colour;
    ResHandle texture;
    int32_t vertexCount; // 3 or 4
    uint32_t* indices;
    float* uv; // vertexCount (u, v) pairs in texels, or null
    float depth;
};

struct Object3D
{
    MHANDLE id;
    uint32_t orderClass;
    int32_t vertexCount;
    float* vertices; // x, y, z per vertex
    int32_t polygonCount;
    Obj3DPolygon* polygons;
    float* vertexNormals;  // per vertex, when flags has OBJ3D_FLAG_VERTEX_NORMALS
    float* polygonNormals; // per polygon
    uint32_t flags;
    int32_t textureCount;
    Obj3DTexture* textures;
    float radius;
    uint32_t reserved;
};

struct Obj3DOInstance
{
    Obj3DOInstance* ID;
    ResHandle model;
    float orientation[9];
    int32_t angleB;
    int32_t angleA;
    int32_t angleC;
};
