// SPDX-License-Identifier: Apache-2.0
// The surface maps' frames and arithmetic, against their formulas written out here.
#include "cli/bake/surface_maps.h"

#include <gtest/gtest.h>

#include <cmath>

#include "shading/evaluate.h"  // tarnix::BUMP_STEP

namespace tarnixcli {
namespace {

using Uv = std::array<float, 2>;

// The default tolerance suits arithmetic done wholly in doubles; frames built from a mesh's float
// normals and tangents need a wider one.
void expectNear(const Vec3& got, const Vec3& want, const char* what, double tolerance = 1e-12) {
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(got[a], want[a], tolerance) << what << " axis " << a;
}

/// n' of the formula, step by step: m = bump / (2 step), t = m - (m.n) n, normalize(n + D t).
Vec3 tilted(const Vec3& n, const Vec3& bump, double depth) {
    // Worked out without perturbNormal, so that objectNormal is compared with an independent
    // result rather than with itself.
    Vec3 m{}, v{};
    for (int a = 0; a < 3; ++a) m[a] = bump[a] / (2.0 * tarnix::BUMP_STEP);
    const double along = m[0] * n[0] + m[1] * n[1] + m[2] * n[2];
    // Only the part of m across the normal is added. With n = (0, 0, 1) and a bump of (0, 0,
    // 3e-4), m equals its own part along n, the difference is zero and n comes back unchanged.
    for (int a = 0; a < 3; ++a) v[a] = n[a] + depth * (m[a] - along * n[a]);
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

TEST(SurfaceMaps, NormalMapsTiltTheNormalAsTheRenderDoes) {
    // In all three frames the bitangent is cross(normal, tangent), as frameOf builds it for a
    // positive sign.
    const SurfaceFrame plane{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    const SurfaceFrame turned{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};  // u along y, v along -x
    const SurfaceFrame wall{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    struct Case {
        const char* what;
        SurfaceFrame frame;
        Vec3 bump;
        double depth;
    };
    const Case cases[] = {
        {"no bump", plane, {0, 0, 0}, 0.5},
        {"a slope along x", plane, {2e-4, 0, 0}, 0.5},
        {"the part along the normal tilts nothing", plane, {0, 0, 3e-4}, 0.5},
        {"a slope along x and y, deeper", plane, {1e-4, -3e-4, 7e-5}, 2.0},
        {"a negative depth raises", plane, {2e-4, 0, 0}, -0.5},
        {"a turned texture", turned, {2e-4, 1e-4, 0}, 0.5},
        {"a wall", wall, {1e-4, 2e-4, -1e-4}, 0.25},
    };
    for (const Case& c : cases) {
        const Vec3 n = tilted(c.frame.normal, c.bump, c.depth);
        expectNear(objectNormal(c.frame, c.bump, c.depth), n, c.what);
        // Taken from the test's own n rather than from objectNormal, so an error there cannot hide
        // in both sides of the comparison.
        const Vec3 inFrame{dot(n, c.frame.tangent), dot(n, c.frame.bitangent),
                           dot(n, c.frame.normal)};
        expectNear(tangentNormal(c.frame, c.bump, c.depth), inFrame, c.what);
    }
    // No bump: the map's own normal, (0, 0, 1) in the frame.
    expectNear(tangentNormal(plane, {0, 0, 0}, 0.5), {0, 0, 1}, "no bump");
    // Exact equality is fair here because these factors and products are all represented exactly
    // in binary. A negative amplitude simply turns the height's sign.
    EXPECT_EQ(heightValue(0.25, 0.5), 0.125);
    EXPECT_EQ(heightValue(0.75, -2.0), -1.5);
}

/// A unit square in z = 0 with file normals, fanned into triangles (0, 1, 2) and (0, 2, 3).
meshfile::Mesh square(const std::array<std::array<float, 3>, 4>& normals,
                      const std::array<Uv, 4>& uvs) {
    // The corners run counter-clockwise seen from +z, which makes the flat normal (0, 0, 1).
    // Corner k takes normals[k] and uvs[k].
    meshfile::Mesh mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
    mesh.normals = {{normals[0], normals[1], normals[2], normals[3]}};
    mesh.uvs = {{uvs[0], uvs[1], uvs[2], uvs[3]}};
    return mesh;
}

TEST(SurfaceMaps, FramesInterpolateTheVerticesAndStayOrthonormal) {
    // The leaning normals are unit, as 0.36 + 0.64 = 1, but only to float precision.
    const std::array<float, 3> up{0, 0, 1}, leanX{0.6f, 0, 0.8f}, leanMinusX{-0.6f, 0, 0.8f};
    const std::array<Uv, 4> plain{Uv{0, 0}, Uv{1, 0}, Uv{1, 1}, Uv{0, 1}};
    // Here u = 1 - x while v = y, so the tangent is (-1, 0, 0). cross(n, t) is then (0, -1, 0),
    // and a handedness of -1 is needed to turn the bitangent back to (0, 1, 0).
    const std::array<Uv, 4> mirrored{Uv{1, 0}, Uv{0, 0}, Uv{0, 1}, Uv{1, 1}};
    struct Case {
        const char* what;
        meshfile::Mesh mesh;
        std::size_t triangle;
        std::array<double, 3> weights;
        SurfaceFrame frame;
    };
    // In the leaning case the x parts of the two weighted normals cancel, which leaves up. In the
    // last case the x axis loses its part along (0.6, 0, 0.8), which gives the tangent (0.8, 0,
    // -0.6).
    const Case cases[] = {
        {"flat",
         square({up, up, up, up}, plain),
         0,
         {0.2, 0.3, 0.5},
         {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
        {"mirrored: the bitangent still up the texture",
         square({up, up, up, up}, mirrored),
         1,
         {0.2, 0.3, 0.5},
         {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}}},
        {"leaning normals halfway: up",
         square({leanX, leanMinusX, leanMinusX, leanX}, plain),
         0,
         {0.5, 0.5, 0.0},
         {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
        {"at a vertex",
         square({leanX, leanX, leanX, leanX}, plain),
         0,
         {1.0, 0.0, 0.0},
         {{0.6, 0, 0.8}, {0.8, 0, -0.6}, {0, 1, 0}}},
    };
    for (const Case& c : cases) {
        // Needs a name of its own, since `frames` refers to it for as long as it is used.
        const VertexMesh vertices = vertexMesh(c.mesh, c.mesh, -1.0);
        const SurfaceFrames frames(vertices, c.mesh);
        const SurfaceFrame f = frames.inTriangle(c.triangle, c.weights);
        expectNear(f.normal, c.frame.normal, c.what, 1e-6);
        expectNear(f.tangent, c.frame.tangent, c.what, 1e-6);
        expectNear(f.bitangent, c.frame.bitangent, c.what, 1e-6);
        // Much tighter than the comparisons above: the float inputs limit where the frame points,
        // but frameOf makes it orthonormal in doubles.
        EXPECT_NEAR(dot(f.normal, f.tangent), 0.0, 1e-12) << c.what;
        EXPECT_NEAR(dot(f.tangent, f.tangent), 1.0, 1e-12) << c.what;
        const SurfaceFrame corner = frames.atVertex(vertices.triangles[c.triangle].vertices[0]);
        // All the weight on the first corner must reproduce that vertex's own frame, so the
        // interpolated path and the per-vertex path agree where they meet.
        const SurfaceFrame atCorner = frames.inTriangle(c.triangle, {1.0, 0.0, 0.0});
        expectNear(corner.normal, atCorner.normal, c.what);
        expectNear(corner.tangent, atCorner.tangent, c.what);
        expectNear(corner.bitangent, atCorner.bitangent, c.what);
    }
}

TEST(SurfaceMaps, AZeroInterpolatedNormalTakesThePolygonsFlatNormal) {
    const std::array<float, 3> up{0, 0, 1}, down{0, 0, -1};
    // Neighbouring corners point in opposite directions, so half of corner 0 and half of corner 1
    // sum to exactly zero; the zero third weight keeps corner 2 from tipping the balance.
    const meshfile::Mesh mesh =
        square({up, down, up, down}, {Uv{0, 0}, Uv{1, 0}, Uv{1, 1}, Uv{0, 1}});
    const VertexMesh vertices = vertexMesh(mesh, mesh, -1.0);
    // The temporary SurfaceFrames may go at the end of the statement because the frame is returned
    // by value.
    const SurfaceFrame f = SurfaceFrames(vertices, mesh).inTriangle(0, {0.5, 0.5, 0.0});
    expectNear(f.normal, {0, 0, 1}, "the flat normal");
}

}  // namespace
}  // namespace tarnixcli
