// SPDX-License-Identifier: Apache-2.0
// The nearest polygon: the closest point of each fan triangle, by the regions of the
// triangle's corners, edges and face, as in the usual closest-point construction.
#include "cli/setup/nearest_polygon.h"

#include <limits>
#include <utility>

namespace tarnixcli {

namespace {

using V = std::array<double, 3>;

V sub(const V& a, const V& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V along(const V& a, const V& d, double t) {
    return {a[0] + t * d[0], a[1] + t * d[1], a[2] + t * d[2]};
}

double squared(const V& p, const V& q) {
    const V d = sub(p, q);
    return dot(d, d);
}

/// The squared distance from p to triangle abc.
double triangleDistance(const V& p, const V& a, const V& b, const V& c) {
    const V ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    // Each product tells how far p lies along an edge as seen from a; when neither is positive, no
    // step into the triangle brings p closer than a itself. The tests at b and c below work the
    // same way.
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0) return squared(p, a);
    const V bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0.0 && d4 <= d3) return squared(p, b);
    // An unscaled weight of corner c: at most 0 means p lies over ab or beyond it. With a (0,0,0),
    // b (2,0,0), c (0,2,0) and p (1,-1,0), d1 is 2, d2, d3 and d4 are -2, so vc is -8; the step
    // along ab is 2 / 4, and the squared distance to (1,0,0) is 1.
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return squared(p, along(a, ab, d1 / (d1 - d3)));
    const V cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0.0 && d5 <= d6) return squared(p, c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return squared(p, along(a, ac, d2 / (d2 - d6)));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
        return squared(p, along(b, sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
    }
    const double sum = va + vb + vc;
    // The negated test also sends a sum that is not a number here, away from the division below.
    if (!(sum > 0.0)) {  // a triangle of no area: its three edges
        double best = squared(p, a);
        for (const auto& [s, e] : {std::pair<V, V>{a, b}, {b, c}, {c, a}}) {
            const V d = sub(e, s);
            const double length = dot(d, d);
            // An edge of no length is measured at its start point, which avoids dividing by zero.
            double t = length > 0.0 ? dot(sub(p, s), d) / length : 0.0;
            t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
            const double here = squared(p, along(s, d, t));
            if (here < best) best = here;
        }
        return best;
    }
    // The weights of b and c; a has the remaining 1 - v - w, which is why the point is built as a
    // plus parts of the two edges.
    const double v = vb / sum, w = vc / sum;
    return squared(p, {a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w,
                       a[2] + ab[2] * v + ac[2] * w});
}

V pointOf(const meshfile::Mesh& mesh, std::uint32_t index) {
    const auto& p = mesh.points[index];
    return {p[0], p[1], p[2]};
}

}  // namespace

std::vector<std::uint32_t> nearestPolygons(const meshfile::Mesh& mesh,
                                           const std::vector<std::array<double, 3>>& points) {
    std::vector<std::uint32_t> nearest(points.size(), 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
            const auto& polygon = mesh.polygons[p];
            if (polygon.size() < 3) continue;
            const V a = pointOf(mesh, polygon[0]);
            // A polygon of n corners gives n - 2 triangles: a quad is measured as (0, 1, 2) and
            // (0, 2, 3).
            for (std::size_t k = 1; k + 1 < polygon.size(); ++k) {
                const double d = triangleDistance(points[i], a, pointOf(mesh, polygon[k]),
                                                  pointOf(mesh, polygon[k + 1]));
                // The strict comparison keeps the earlier polygon on a tie. Squared distances
                // order as distances do, so no root is taken.
                if (d < best) best = d, nearest[i] = static_cast<std::uint32_t>(p);
            }
        }
    }
    return nearest;
}

}  // namespace tarnixcli
