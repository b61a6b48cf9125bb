// The math library: vectors, matrices, quaternions, planes and bounding-volume types.
#pragma once

#include "MathCommon.h"
#include "Vector2.h"
#include "Vector3.h"
#include "Vector4.h"
#include "Matrix23.h"
#include "Matrix34.h"
#include "Matrix44.h"
#include "Quaternion.h"
#include "Plane.h"
#include "BoundingVolume.h"
