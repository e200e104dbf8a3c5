// SPDX-License-Identifier: Apache-2.0
// Three 32-bit or three 64-bit floats, and the squared distances in their fixed order.
#pragma once

namespace tarnix {

struct Vec3f {
    float x, y, z;
};

struct Vec3d {
    double x, y, z;
};

inline float square(float x) { return x * x; }
inline double square(double x) { return x * x; }

/// ((ax - bx)^2 + (ay - by)^2) + (az - bz)^2, all in 32-bit.
inline float squaredDistance(const Vec3f& a, const Vec3f& b) {
    return (square(a.x - b.x) + square(a.y - b.y)) + square(a.z - b.z);
}

/// The same in 64-bit; `b` is widened first.
inline double squaredDistance(const Vec3d& a, const Vec3f& b) {
    return (square(a.x - double(b.x)) + square(a.y - double(b.y))) + square(a.z - double(b.z));
}

inline double squaredDistance(const Vec3d& a, const Vec3d& b) {
    return (square(a.x - b.x) + square(a.y - b.y)) + square(a.z - b.z);
}

}  // namespace tarnix
