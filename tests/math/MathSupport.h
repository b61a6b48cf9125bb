// Comparison helpers shared by the math tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "KVR_Math.h"

// The tolerance holds for each axis and not for the distance: with tol 0.1, an offset of 0.09 on
// all three axes passes though it is 0.156 long. A NaN fails, since no comparison with it is true.
inline ::testing::AssertionResult VecNear(const Vector3& a, const Vector3& b, float tol)
{
    if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                         << ", " << b.z << ") tol " << tol;
}

inline ::testing::AssertionResult MatNear(const Matrix34& a, const Matrix34& b, float tol)
{
    // Written as not (difference <= tol) so that a NaN element fails; a test for > tol would let
    // it pass.
    for (int i = 0; i < 12; ++i)
        if (!(std::fabs(a.m[i] - b.m[i]) <= tol))
            return ::testing::AssertionFailure()
                << "element " << i << ": " << a.m[i] << " vs " << b.m[i] << " tol " << tol;
    return ::testing::AssertionSuccess();
}

// The translation is written last, so it is t whatever the rotation call leaves there.
inline Matrix34 MakeRotation(float ax, float ay, float az, const Vector3& t)
{
    Matrix34 m;
    m.RotationFromEuler(ax, ay, az);
    m.SetTranslation(t);
    return m;
}

// A rigid transform with random angles and translation.
inline Matrix34 RandomRigid(std::mt19937& rng)
{
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
    std::uniform_real_distribution<float> pos(-50.0f, 50.0f);
    return MakeRotation(angle(rng), angle(rng), angle(rng), Vector3(pos(rng), pos(rng), pos(rng)));
}
