// Axis-aligned boxes and spheres.
#pragma once

#include "Vector3.h"

struct BoundingBox {
    Vector3 min;
    Vector3 max;
};

struct BoundingSphere {
    Vector3 centre;
    f32 radius;
};
