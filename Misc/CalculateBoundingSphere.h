// Bounding volumes of point sets.
#pragma once

#include "BoundingVolume.h"

// The engine's sphere: centre of the bounding box, radius to the farthest point.
// count 0 gives radius 0 at the origin.
void CalculateBoundingSphere(BoundingSphere& out, const Vector3* points, i32 count);

// Asserts count >= 1.
void CalculateBoundingBox(BoundingBox& out, const Vector3* points, i32 count);

// sphere.radius := distance from the given sphere.centre to the farthest point (0 for none).
void MaxDistanceFrom(BoundingSphere& sphere, const Vector3* points, i32 count);

// Fast sphere grown from the pair of extremal points with the widest span.
void CalculateApproximateBoundingSphere(BoundingSphere& out, const Vector3* points, i32 count);

// The smallest enclosing sphere (randomised incremental construction). Reorders points.
void CalculateSmallestBoundingSphere(BoundingSphere& out, Vector3* points, i32 count);

// The steps of the exact method. Inside them sphere.radius holds the squared radius.
void ShufflePoints(Vector3* points, i32 count);
void CalculateExactBoundingSphere(BoundingSphere& sphere, const Vector3* points, i32 count, const Vector3& q);
void ExactSphereTwoSupports(BoundingSphere& sphere, const Vector3* points, i32 count, const Vector3& q1,
                            const Vector3& q2);
void ExactSphereThreeSupports(BoundingSphere& sphere, const Vector3* points, i32 count, const Vector3& a,
                              const Vector3& b, const Vector3& c);
// Sphere whose centre is equidistant from three points (in their plane) or four; p3 may be
// NULL. Returns false when the points are degenerate (no single centre).
bool SphereThroughPoints(BoundingSphere& sphere, const Vector3& p0, const Vector3& p1, const Vector3& p2,
                         const Vector3* p3);
// Gaussian elimination with partial pivoting on the augmented rows a[r][0..3]; on success
// the solution is in a[0][0], a[0][1], a[0][2].
bool SolveLinear3x3(f32 a[3][4]);
