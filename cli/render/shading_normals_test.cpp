// SPDX-License-Identifier: Apache-2.0
#include "cli/render/shading_normals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>
#include <random>

#include "testkit/cube.h"

namespace tarnixcli {
namespace {

/// A unit sphere of quads with triangle caps; with `fileNormals`, every corner carries the
/// exact normal, its point.
meshfile::Mesh sphere(bool fileNormals) {
    constexpr int STACKS = 8, SLICES = 12;
    meshfile::Mesh mesh;
    mesh.points.push_back({0.0f, 0.0f, 1.0f});
    for (int s = 1; s < STACKS; ++s) {
        const double theta = std::numbers::pi * s / STACKS;
        for (int k = 0; k < SLICES; ++k) {
            const double phi = 2.0 * std::numbers::pi * k / SLICES;
            mesh.points.push_back({static_cast<float>(std::sin(theta) * std::cos(phi)),
                                   static_cast<float>(std::sin(theta) * std::sin(phi)),
                                   static_cast<float>(std::cos(theta))});
        }
    }
    mesh.points.push_back({0.0f, 0.0f, -1.0f});
    const auto ring = [](int s, int k) { return std::uint32_t(1 + (s - 1) * SLICES + k % SLICES); };
    const std::uint32_t south = std::uint32_t(mesh.points.size() - 1);
    for (int k = 0; k < SLICES; ++k) {
        mesh.polygons.push_back({0, ring(1, k), ring(1, k + 1)});
        for (int s = 1; s + 1 < STACKS; ++s) {
            mesh.polygons.push_back(
                {ring(s, k), ring(s + 1, k), ring(s + 1, k + 1), ring(s, k + 1)});
        }
        mesh.polygons.push_back({ring(STACKS - 1, k), south, ring(STACKS - 1, k + 1)});
    }
    if (fileNormals) {
        for (const auto& polygon : mesh.polygons) {
            mesh.normals.emplace_back();
            for (const std::uint32_t i : polygon) mesh.normals.appendCorner(mesh.points[i]);
        }
    }
    return mesh;
}

/// The interpolated normal at the middle of side (k, k + 1) of a polygon, through the fan
/// triangle that holds that side.
Vec3 sideMiddle(std::span<const Vec3> corners, std::size_t k) {
    const std::size_t n = corners.size();
    if (k == 0) return interpolateNormal(corners, 1, 0.5, 0.0);
    if (k == n - 1) return interpolateNormal(corners, n - 2, 0.0, 0.5);
    return interpolateNormal(corners, k, 0.5, 0.5);
}

/// The largest angle (radians) between the normals either side of a shared edge's middle.
double largestStep(const meshfile::Mesh& mesh, const meshfile::CornerTable<Vec3>& normals) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, Vec3> seen;
    double largest = 0.0;
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
        const auto& vertices = mesh.polygons[p];
        for (std::size_t k = 0; k < vertices.size(); ++k) {
            const std::uint32_t a = vertices[k], b = vertices[(k + 1) % vertices.size()];
            const Vec3 n = sideMiddle(normals[p], k);
            const auto other = seen.find({b, a});
            if (other == seen.end()) {
                seen[{a, b}] = n;
                continue;
            }
            largest = std::max(largest, std::acos(std::min(1.0, dot(n, other->second))));
        }
    }
    return largest;
}

TEST(ShadingNormals, ASphereWithFileNormalsOrSmoothedHasNoFacetSteps) {
    const meshfile::Mesh withNormals = sphere(true), plain = sphere(false);
    EXPECT_LT(largestStep(withNormals, cornerNormals(withNormals, -1.0)), 1e-6);
    EXPECT_LT(largestStep(plain, cornerNormals(plain, 60.0 * std::numbers::pi / 180.0)), 1e-6);
    // Flat polygons step by about the angle between neighbouring faces (22.5 or 30 degrees).
    EXPECT_GT(largestStep(plain, cornerNormals(plain, -1.0)), 0.3);
    // Below the folds' angle nothing is smoothed.
    EXPECT_GT(largestStep(plain, cornerNormals(plain, 10.0 * std::numbers::pi / 180.0)), 0.3);
}

TEST(ShadingNormals, FileNormalsInterpolateToTheSurfaceNormalInsideEachTriangle) {
    const meshfile::Mesh mesh = sphere(true);
    const auto normals = cornerNormals(mesh, -1.0);
    double worstFile = 0.0, worstFlat = 0.0;
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
        const auto& vertices = mesh.polygons[p];
        const auto point = [&](std::size_t k) {
            const auto& q = mesh.points[vertices[k]];
            return Vec3{q[0], q[1], q[2]};
        };
        // The triangle's centre, pushed onto the sphere: the exact normal there.
        for (std::size_t k = 1; k + 1 < vertices.size(); ++k) {
            const Vec3 exact = normalize((1.0 / 3.0) * point(0) + (1.0 / 3.0) * point(k) +
                                         (1.0 / 3.0) * point(k + 1));
            const Vec3 n = interpolateNormal(normals[p], k, 1.0 / 3.0, 1.0 / 3.0);
            worstFile = std::max(worstFile, std::acos(std::min(1.0, dot(n, exact))));
            const Vec3 flat = polygonNormal(mesh, vertices);
            worstFlat = std::max(worstFlat, std::acos(std::min(1.0, dot(flat, exact))));
        }
    }
    EXPECT_LT(worstFile, 0.02);
    EXPECT_GT(worstFlat, 0.05);
}

TEST(ShadingNormals, SmoothingJoinsOnlyFoldsBelowTheAngle) {
    const meshfile::Mesh box = tarnix::testing::cubeObjMesh();
    const double degree = std::numbers::pi / 180.0;
    for (const double angle : {-1.0, 30.0 * degree, 89.0 * degree}) {
        const auto normals = cornerNormals(box, angle);
        for (std::size_t p = 0; p < box.polygons.size(); ++p) {
            for (const Vec3& n : normals[p]) EXPECT_EQ(n, polygonNormal(box, box.polygons[p]));
        }
    }
    // Above 90 degrees every corner joins its three faces: the corner's diagonal.
    const auto rounded = cornerNormals(box, 91.0 * degree);
    for (std::size_t p = 0; p < box.polygons.size(); ++p) {
        for (std::size_t k = 0; k < box.polygons[p].size(); ++k) {
            const auto& q = box.points[box.polygons[p][k]];
            const Vec3 diagonal = normalize(Vec3{q[0], q[1], q[2]});
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_NEAR(rounded[p][k][axis], diagonal[axis], 1e-12);
            }
        }
    }
    // A polygon's file normals win over smoothing, and are normalised.
    meshfile::Mesh given = box;
    given.normals.push_back({{0, 0, -2}, {0, 0.2f, -2}, {0, 0, -2}, {0, 0, -2}});
    given.normals.appendEmpty(box.polygons.size() - 1);
    const auto mixed = cornerNormals(given, 91.0 * degree);
    EXPECT_EQ(mixed[0][0], (Vec3{0.0, 0.0, -1.0}));
    EXPECT_NE(mixed[1][0], polygonNormal(box, box.polygons[1]));
}

/// The sphere with every corner of a polygon given the same normal, made from its flat one.
meshfile::Mesh withFacetNormals(const std::function<Vec3(const Vec3&)>& facetNormal) {
    meshfile::Mesh mesh = sphere(false);
    for (const auto& polygon : mesh.polygons) {
        const Vec3 n = facetNormal(polygonNormal(mesh, polygon));
        const std::array<float, 3> file{float(n[0]), float(n[1]), float(n[2])};
        mesh.normals.emplace_back(polygon.size(), file);
    }
    return mesh;
}

TEST(ShadingNormals, FacetNormalsOfTheFileAreSmoothedAndSmoothFileNormalsWin) {
    const double smooth = 60.0 * std::numbers::pi / 180.0;
    const meshfile::Mesh plain = sphere(false);
    const auto smoothed = cornerNormals(plain, smooth);
    const auto twoDecimals = [](const Vec3& n) {
        return Vec3{std::round(n[0] * 100.0) / 100.0, std::round(n[1] * 100.0) / 100.0,
                    std::round(n[2] * 100.0) / 100.0};
    };
    // Turned by 0.2 radians about an axis across the normal: a tilt, not a repeat.
    const auto tilted = [](const Vec3& n) {
        const Vec3 across =
            normalize(cross(n, std::abs(n[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
        return std::cos(0.2) * n + std::sin(0.2) * across;
    };
    const struct {
        const char* name;
        std::function<Vec3(const Vec3&)> facetNormal;
        bool smoothedWith;  // false: the file's normals shade
    } cases[] = {
        {"the flat normal", [](const Vec3& n) { return n; }, true},
        {"the flat normal written with two decimals", twoDecimals, true},
        {"the flat normal reversed", [](const Vec3& n) { return -1.0 * n; }, true},
        {"the flat normal at twice its length", [](const Vec3& n) { return 2.0 * n; }, true},
        {"zero",
         [](const Vec3&) {
             return Vec3{0, 0, 0};
         },
         true},
        {"a tilted normal", tilted, false},
    };
    for (const auto& c : cases) {
        const meshfile::Mesh mesh = withFacetNormals(c.facetNormal);
        const auto unsmoothed = cornerNormals(mesh, -1.0);
        EXPECT_GT(largestStep(mesh, unsmoothed), 0.3) << c.name << ": facets show without --smooth";
        const auto normals = cornerNormals(mesh, smooth);
        if (c.smoothedWith) {
            EXPECT_EQ(normals, smoothed) << c.name;
            EXPECT_LT(largestStep(mesh, normals), 1e-6) << c.name;
        } else {
            EXPECT_EQ(normals, unsmoothed) << c.name;
        }
    }
    // Smooth file normals win over smoothing; a sphere smoothed otherwise would differ.
    const meshfile::Mesh given = sphere(true);
    EXPECT_EQ(cornerNormals(given, smooth), cornerNormals(given, -1.0));
    EXPECT_NE(cornerNormals(given, -1.0), smoothed);
}

/// A rough sheet of mixed polygons that shows every case of the corner normals: a wavy grid
/// of quads and triangles with jitter, some polygons with file normals (a zero one among
/// them), one with a repeated vertex, one of one vertex, a flat one in the xy plane (whose
/// normal has zeros, negative or not), an edge shared by three polygons, one of no area.
meshfile::Mesh roughSheet() {
    constexpr int SIZE = 9;
    meshfile::Mesh mesh;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
    for (int j = 0; j <= SIZE; ++j) {
        for (int i = 0; i <= SIZE; ++i) {
            const float z = j < 3 ? 0.0f : std::sin(1.3f * i) * std::cos(0.7f * j) + jitter(random);
            mesh.points.push_back({float(i) + 0.3f * jitter(random), float(j), z});
        }
    }
    const auto at = [](int i, int j) { return std::uint32_t(j * (SIZE + 1) + i); };
    for (int j = 0; j < SIZE; ++j) {
        for (int i = 0; i < SIZE; ++i) {
            if ((i + j) % 3 == 0) {
                mesh.polygons.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                mesh.polygons.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
            } else {
                mesh.polygons.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
            }
        }
    }
    mesh.polygons.push_back({at(1, 1), at(2, 1), at(2, 2), at(2, 2)});  // a repeated vertex
    mesh.polygons.push_back({at(4, 4)});                                // one vertex
    mesh.polygons.push_back({at(5, 5), at(6, 5), at(7, 5)});            // no area
    mesh.polygons.push_back({at(3, 6), at(4, 6), at(4, 8)});            // a third on an edge
    mesh.polygons.push_back({at(0, 0), at(2, 0), at(2, 2), at(1, 3), at(0, 2)});  // a pentagon
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
        mesh.normals.emplace_back();
        if (p == 10) {
            for (std::size_t k = 0; k < mesh.polygons[p].size(); ++k) {
                mesh.normals.appendCorner({0.0f, 0.0f, 0.0f});
            }
            continue;
        }
        if (p % 5 != 0) continue;
        for (const std::uint32_t i : mesh.polygons[p]) {
            const auto& q = mesh.points[i];
            mesh.normals.appendCorner({q[2], 0.5f, p % 2 == 0 ? 1.0f : -1.0f});
        }
    }
    return mesh;
}

bool sameBits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ShadingNormals, TheTableHoldsTheBitsOfEveryCornerNormal) {
    const double degree = std::numbers::pi / 180.0;
    meshfile::Mesh facets = withFacetNormals([](const Vec3& n) { return n; });
    meshfile::Mesh noFileNormals = roughSheet();
    noFileNormals.normals.clear();
    const struct {
        const char* name;
        meshfile::Mesh mesh;
    } meshes[] = {{"the rough sheet", roughSheet()},
                  {"the rough sheet without file normals", noFileNormals},
                  {"the sphere", sphere(false)},
                  {"the sphere with file normals", sphere(true)},
                  {"the sphere with facet normals", facets},
                  {"the cube", tarnix::testing::cubeObjMesh()}};
    std::size_t compared = 0;
    for (const auto& m : meshes) {
        for (const double angle :
             {-1.0, 0.0, 10.0 * degree, 45.0 * degree, 91.0 * degree, 180.0 * degree}) {
            const auto nested = cornerNormals(m.mesh, angle);
            const CornerNormalTable table(m.mesh, angle);
            ASSERT_EQ(table.polygonCount(), m.mesh.polygons.size());
            for (std::size_t p = 0; p < m.mesh.polygons.size(); ++p) {
                EXPECT_TRUE(sameBits(table.flat(p), polygonNormal(m.mesh, m.mesh.polygons[p])));
                for (std::size_t k = 0; k < nested[p].size(); ++k, ++compared) {
                    EXPECT_TRUE(sameBits(table.corner(p, k), nested[p][k]))
                        << m.name << ", angle " << angle << ", polygon " << p << ", corner " << k;
                }
            }
        }
    }
    EXPECT_GT(compared, 5000u);
}

TEST(ShadingNormals, TheTableSharesTheNormalsOfUnsmoothedPolygonsAndOfSmoothingGroups) {
    meshfile::Mesh sheet = roughSheet();
    sheet.normals.clear();
    std::size_t corners = 0;
    for (const auto& polygon : sheet.polygons) corners += polygon.size();
    // Unsmoothed, a polygon's corners share one entry, its flat one or one beside it, and
    // none is listed.
    const CornerNormalTable flat(sheet, -1.0);
    EXPECT_LE(flat.entryCount(), 2 * sheet.polygons.size());
    EXPECT_EQ(flat.listedCornerCount(), 0u);
    // Smoothed across every fold, the corners at a point share its one entry.
    const CornerNormalTable smooth(sheet, std::numbers::pi);
    EXPECT_LE(smooth.entryCount(), sheet.polygons.size() + sheet.points.size());
    EXPECT_GT(smooth.listedCornerCount(), 0u);
    EXPECT_LT(sheet.points.size(), corners / 3);
}

TEST(ShadingNormals, InterpolatingTheThreeCornersGivesTheBitsOfThePolygonsCorners) {
    const auto normals = cornerNormals(sphere(false), 60.0 * std::numbers::pi / 180.0);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    for (const auto& corners : normals) {
        for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
            for (int sample = 0; sample < 50; ++sample) {
                const double u = share(random), v = (1.0 - u) * share(random);
                EXPECT_TRUE(
                    sameBits(interpolateNormal(corners, k, u, v),
                             interpolateNormal(corners[0], corners[k], corners[k + 1], u, v)));
            }
        }
    }
}

}  // namespace
}  // namespace tarnixcli
