// The vertex records that drawing hands to the devices, and screen rectangles.
// Before the perspective divide the first four words of each vertex hold the
// homogeneous clip position x, y, z, w; after it screen x, y, depth and 1/w.
#pragma once

#include "KVR_Types.h"

// A transformed, lit vertex. The colour word is A8R8G8B8 on the DirectX 7 device and
// the software rasterizers' value (a palette index) on the software device.
struct KVR_TLVertex {
    f32 x;
    f32 y;
    f32 z;
    f32 rhw;
    u32 colour;
    f32 u;
    f32 v;
};

// The same with a specular colour word (0x00RRGGBB) before the texture coordinates.
struct KVR_TLVertexSpecular {
    f32 x;
    f32 y;
    f32 z;
    f32 rhw;
    u32 diffuse;
    u32 specular;
    f32 u;
    f32 v;
};

// A polyline vertex; the colour comes once per call.
struct KVR_LineVertex {
    f32 x;
    f32 y;
    f32 z;
    f32 rhw;
};

static_assert(sizeof(KVR_TLVertex) == 28, "KVR_TLVertex is the 28-byte vertex format 0x144");
static_assert(sizeof(KVR_TLVertexSpecular) == 32, "KVR_TLVertexSpecular is the 32-byte vertex format 0x1C4");
static_assert(sizeof(KVR_LineVertex) == 16, "KVR_LineVertex is the 16-byte vertex format 0x44");

// Vertex formats of the Direct3D-style back end.
enum : u32 {
    KVR_FVF_TLVERTEX = 0x144,
    KVR_FVF_TLVERTEX_SPECULAR = 0x1C4,
    KVR_FVF_LINEVERTEX = 0x44,
};

// Clip outcode bits of a homogeneous vertex against 0 <= x, y, z <= w. Each test is
// strict, so a vertex exactly on a plane is inside.
enum : u32 {
    KVR_OUTCODE_X_LOW = 1,    // x < 0
    KVR_OUTCODE_X_HIGH = 2,   // w - x < 0
    KVR_OUTCODE_Y_LOW = 4,    // y < 0
    KVR_OUTCODE_Y_HIGH = 8,   // w - y < 0
    KVR_OUTCODE_Z_LOW = 16,   // z < 0
    KVR_OUTCODE_Z_HIGH = 32,  // w - z < 0
    KVR_OUTCODE_ALL = 63,
};

// The six-bit outcode of (x, y, z, w).
inline u32 KVR_Outcode(f32 x, f32 y, f32 z, f32 w)
{
    u32 code = 0;
    if (x < 0.0f) code |= KVR_OUTCODE_X_LOW;
    if (w - x < 0.0f) code |= KVR_OUTCODE_X_HIGH;
    if (y < 0.0f) code |= KVR_OUTCODE_Y_LOW;
    if (w - y < 0.0f) code |= KVR_OUTCODE_Y_HIGH;
    if (z < 0.0f) code |= KVR_OUTCODE_Z_LOW;
    if (w - z < 0.0f) code |= KVR_OUTCODE_Z_HIGH;
    return code;
}

// A rectangle in device pixels.
struct KVR_ScreenRect {
    f32 x;
    f32 y;
    f32 width;
    f32 height;
};
