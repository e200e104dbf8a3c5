// SPDX-License-Identifier: Apache-2.0
// The edge mask by its formulas, written out apart from the module's code, for the fuzz
// harnesses to hold the module's masks against.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>  // std::memcpy
#include <sstream>
#include <string>

#include "distance/query_memory.h"
#include "node/node_instance.h"

namespace tarnix::fuzz {

/// Whether two doubles have the same bits. Through integers, not memcmp: a fuzzer's memcmp
/// hook would record every call.
inline bool sameBits(double a, double b) {
    std::uint64_t x = 0, y = 0;
    std::memcpy(&x, &a, sizeof(x));
    std::memcpy(&y, &b, sizeof(y));
    return x == y;
}

// The mask by the falloff, invert, opacity and alpha formulas, with the node's unconnected
// inputs; false where the formulas leave the value open (no reach and no distance).
inline bool directMask(const NodeInstance& instance, double d, double* mask) {
    const double reach = instance.distance * instance.noise;
    const std::int32_t falloff = loadSetting(instance.falloff);
    if (reach == 0.0 && d == 0.0 && falloff != 0) return false;
    double m = 0.0;
    if (reach >= d) {
        const double t = d / reach;
        const double h = 1.5707963267948966;
        switch (falloff) {
            case 0:
                m = 1.0;
                break;
            case 1:
                m = std::cos(t * h);
                break;
            case 2:
                m = (reach - d) / reach;
                break;
            case 3:
                m = std::cos(h + t * h) + 1.0;
                break;
            default:
                break;
        }
    }
    if (loadSetting(instance.invert) != 0) m = 1.0 - m;
    m = m * instance.opacity;
    const std::int32_t blend = loadSetting(instance.includeAlphaBlend);
    const double alpha = (blend == 2 || blend == 4) ? 1.0 : 0.0;
    switch (blend) {
        case 0:
            m = m + alpha;
            break;
        case 1:
            m = m - alpha;
            break;
        case 2:
            m = m * alpha;
            break;
        case 3:
            m = alpha > m ? alpha : m;
            break;
        case 4:
            m = m > alpha ? alpha : m;
            break;
        default:
            break;
    }
    if (m > 1.0) m = 1.0;
    if (m < 0.0) m = 0.0;
    *mask = m;
    return true;
}

// Without a set built from a mesh, the distance to the planes that stand for the switches.
inline double planeDistance(const NodeInstance& instance, const Vec3d& p) {
    const double dx = loadSetting(instance.innerEdges) != 0 ? std::fabs(p.x) : NO_DISTANCE;
    const double dy = loadSetting(instance.outerEdges) != 0 ? std::fabs(p.y) : NO_DISTANCE;
    const double dz = loadSetting(instance.perimeterEdges) != 0 ? std::fabs(p.z) : NO_DISTANCE;
    double d = dx;
    if (d > dy) d = dy;
    if (d > dz) d = dz;
    return d;
}

/// Empty when `mask` has the bits the formulas give for distance `d` (any NaN matching a NaN),
/// or where they leave it open; else what differs, as one line.
inline std::string maskMismatch(const NodeInstance& instance, double d, double mask) {
    double want = 0.0;
    if (!directMask(instance, d, &want)) return {};
    if (sameBits(mask, want) || (std::isnan(mask) && std::isnan(want))) {
        return {};
    }
    std::ostringstream out;
    out.precision(17);
    out << "mask " << mask << " where the formulas give " << want << " for distance " << d;
    return out.str();
}

}  // namespace tarnix::fuzz
