// SPDX-License-Identifier: Apache-2.0
// Contact edges against an independent brute-force crossing of every pair of fan triangles,
// on small scenes; and the set with the switch on for a mesh that crosses nothing.
#include "edges/contact_edges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "base/services.h"
#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "meshfile/mesh_builders.h"
#include "testkit/edge_fixture.h"

namespace tarnix {
namespace {

using meshfile::Mesh;
using testing::EdgeFixture;

using P = std::array<double, 3>;

// Both sides of every comparison take this form: the reference crossings are computed in 64-bit,
// and the 32-bit edges of a set are widened into it, which loses nothing.
struct Seg {
    P a, b;
};

P sub(const P& a, const P& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dotp(const P& a, const P& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
P crossp(const P& a, const P& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const P& a) { return std::sqrt(dotp(a, a)); }

// Projects p on the segment's line as a fraction t and clamps t to the segment, so beyond an end
// the distance is to that end. For the segment (0,0,0) to (2,0,0) and p = (3,0,0), t = 1.5 becomes
// 1 and the distance is 1. A zero-length segment takes t = 0, its single point, instead of
// dividing by zero.
double pointSegment(const P& p, const Seg& s) {
    const P d = sub(s.b, s.a);
    const double len2 = dotp(d, d);
    double t = len2 > 0.0 ? dotp(sub(p, s.a), d) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return norm(sub(p, {s.a[0] + d[0] * t, s.a[1] + d[1] * t, s.a[2] + d[2] * t}));
}

// Brute force: every edge of one triangle that hits the other (closed barycentric test,
// Cramer's rule), in both directions; two distinct hit points make the segment. A pair
// crosses only when each triangle has corners on both sides of the other's plane, a corner
// in the plane counting as on its positive side: coplanar pairs and pairs that touch from
// the positive side give nothing.
bool bothSides(const std::array<P, 3>& t, const std::array<P, 3>& u) {
    // The normal keeps its length because only the sign of d matters. For plate(0.25f) and its
    // triangle (0, 1, 2) it is (0, 0, 16), so box corners at z = 1 and z = -1 give d = 12 and -20:
    // both sides. A triangle u without area has a zero normal, every finite corner gives d = 0,
    // and the pair does not cross.
    const P n = crossp(sub(u[1], u[0]), sub(u[2], u[0]));
    bool above = false, below = false;
    for (const P& c : t) {
        const double d = dotp(n, sub(c, u[0]));
        above = above || d >= 0.0;
        below = below || d < 0.0;
    }
    return above && below;
}

// Solves o + at * dir = u[0] + bu * e1 + bv * e2 for each edge of t and appends to hits without
// clearing it, so a caller runs it for (t, u) and then (u, t) to gather both directions in one
// list.
void edgeHits(const std::array<P, 3>& t, const std::array<P, 3>& u, std::vector<P>* hits) {
    const P e1 = sub(u[1], u[0]);
    const P e2 = sub(u[2], u[0]);
    for (int i = 0; i < 3; ++i) {
        const P o = t[i];
        const P dir = sub(t[(i + 1) % 3], t[i]);
        const P h = crossp(dir, e2);
        const double det = dotp(e1, h);
        // A zero determinant means that the edge is parallel to u's plane or that one of the two
        // is degenerate; dividing by it would give infinities or NaN. An edge lying in the plane
        // therefore adds nothing here, and its ends have to come from the other edges that meet
        // there.
        if (std::fabs(det) < 1e-300) continue;
        const P s = sub(o, u[0]);
        const double bu = dotp(s, h) / det;
        const P q = crossp(s, e1);
        const double bv = dotp(dir, q) / det;
        const double at = dotp(e2, q) / det;
        // The tolerance is in fractions of the edge and of the triangle's sides, not in lengths.
        // It keeps hits that fall exactly on a corner or a border when rounding puts them just
        // outside. The same point may then be reported by several edges, which does no harm
        // because callers use only the farthest pair.
        const double eps = 1e-12;
        if (at < -eps || at > 1 + eps || bu < -eps || bv < -eps || bu + bv > 1 + eps) continue;
        hits->push_back({o[0] + dir[0] * at, o[1] + dir[1] * at, o[2] + dir[2] * at});
    }
}

std::vector<std::array<P, 3>> fanTriangles(const Mesh& mesh, std::span<const std::uint32_t> poly) {
    std::vector<std::array<P, 3>> out;
    auto at = [&](std::uint32_t i) {
        return P{mesh.points[i][0], mesh.points[i][1], mesh.points[i][2]};
    };
    // A polygon of n corners gives n - 2 triangles: (0, 1, 2, 3) gives (0, 1, 2) and (0, 2, 3).
    // Writing the bound as k + 1 < size, not k < size - 1, keeps an empty polygon from wrapping
    // the unsigned size around.
    for (std::size_t k = 1; k + 1 < poly.size(); ++k)
        out.push_back({at(poly[0]), at(poly[k]), at(poly[k + 1])});
    return out;
}

// Visits each unordered pair of polygons once, with q > p, so the triangles of one polygon are
// never tested against each other. The pieces are neither merged nor sorted; the tests compare
// lengths and distances, not the lists.
std::vector<Seg> bruteCrossings(const Mesh& mesh) {
    std::vector<Seg> out;
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
        for (std::size_t q = p + 1; q < mesh.polygons.size(); ++q) {
            // Sharing is decided by point index, not by position. Parts put together by joined()
            // have separate indices, so two of them are still compared where their corners
            // coincide.
            bool shared = false;
            for (auto a : mesh.polygons[p]) {
                for (auto b : mesh.polygons[q]) shared = shared || a == b;
            }
            if (shared) continue;
            for (const auto& t : fanTriangles(mesh, mesh.polygons[p])) {
                for (const auto& u : fanTriangles(mesh, mesh.polygons[q])) {
                    // Has to come before the edge hits: for faces that only touch, edges of one
                    // triangle still hit the other, and the farthest two hits would pass for a
                    // crossing.
                    if (!bothSides(t, u) || !bothSides(u, t)) continue;
                    std::vector<P> hits;
                    edgeHits(t, u, &hits);
                    edgeHits(u, t, &hits);
                    // Every hit lies in both triangles, hence on the line where their planes meet,
                    // so the farthest two are the ends of the common segment. A lone hit, or equal
                    // ones, leaves best at 0, and the cutoff below then drops the pair as a
                    // contact in a point.
                    double best = 0.0;
                    Seg seg{};
                    for (const P& a : hits) {
                        for (const P& b : hits) {
                            if (norm(sub(a, b)) > best) {
                                best = norm(sub(a, b));
                                seg = {a, b};
                            }
                        }
                    }
                    if (best > 1e-12) out.push_back(seg);
                }
            }
        }
    }
    return out;
}

// Scenes

Mesh joined(const std::vector<Mesh>& parts) {
    Mesh mesh;
    for (const Mesh& part : parts) {
        // Taken before the part's points are inserted, since it is the index the first of them
        // will get. With 8 points already present, corner 0 of the next part becomes 8.
        const auto base = static_cast<std::uint32_t>(mesh.points.size());
        mesh.points.insert(mesh.points.end(), part.points.begin(), part.points.end());
        for (const auto corners : part.polygons) {
            std::vector<std::uint32_t> poly = corners.toVector();
            for (auto& v : poly) v += base;
            mesh.polygons.push_back(poly);
        }
    }
    return mesh;
}

/// Rotated by `angle` about the axis (1, 1, 0) / sqrt 2, then moved, rounded to 32-bit.
Mesh tilted(Mesh mesh, double angle, const P& move) {
    // Rodrigues' rotation: v cos + (axis x v) sin + axis (axis . v)(1 - cos). It needs an axis of
    // length 1, which k = sqrt(0.5) gives, as k * k + k * k = 1. The build and the brute force
    // both receive the rounded mesh, so this rounding does not come between them.
    const double c = std::cos(angle), s = std::sin(angle), k = std::sqrt(0.5);
    const P axis{k, k, 0.0};
    for (auto& p : mesh.points) {
        const P v{p[0], p[1], p[2]};
        const P cr = crossp(axis, v);
        const double d = dotp(axis, v) * (1 - c);
        for (int i = 0; i < 3; ++i) {
            p[i] = static_cast<float>(v[i] * c + cr[i] * s + axis[i] * d + move[i]);
        }
    }
    return mesh;
}

// The sums are made in 32-bit. The scenes pass offsets that are exact in binary, so faces meant to
// touch do coincide: a bottom at -1 moved by 2 lands on 1, the top of the box below.
Mesh moved(Mesh mesh, float x, float y, float z) {
    for (auto& p : mesh.points) {
        p[0] += x;
        p[1] += y;
        p[2] += z;
    }
    return mesh;
}

/// A plate: one quad over [-2, 2]^2 at height z.
Mesh plate(float z) {
    Mesh mesh;
    mesh.points = {{-2.0f, -2.0f, z}, {2.0f, -2.0f, z}, {2.0f, 2.0f, z}, {-2.0f, 2.0f, z}};
    mesh.polygons = {{0, 1, 2, 3}};
    return mesh;
}

// A prism over a regular polygon whose first corner is at (radius, 0). The loop stops before i =
// sides, which would repeat that corner; 16 sides put the corners 22.5 degrees apart.
Mesh cylinder(int sides, float radius, float z0, float z1) {
    std::vector<std::array<float, 2>> outline;
    for (int i = 0; i < sides; ++i) {
        const double a = 2.0 * 3.14159265358979323846 * i / sides;
        outline.push_back(
            {static_cast<float>(radius * std::cos(a)), static_cast<float>(radius * std::sin(a))});
    }
    return meshfile::prismMesh(outline, z0, z1);
}

// The crosses flag is stated by hand and checked against the brute force as well as against the
// set, so the two cannot pass merely by agreeing on a wrong empty result.
struct Scene {
    const char* name;
    Mesh mesh;
    bool crosses;
};

std::vector<Scene> scenes() {
    return {
        {"box through a plate", joined({meshfile::cubeMesh(), plate(0.25f)}), true},
        {"tilted box through a plate",
         joined({tilted(meshfile::cubeMesh(0.75f), 0.6, {0.1, -0.2, 0.05}), plate(0.1f)}), true},
        {"cylinder sunk into a box", joined({meshfile::cubeMesh(), cylinder(16, 0.5f, 0.5f, 2.0f)}),
         true},
        {"two boxes that cross",
         joined({meshfile::cubeMesh(), moved(meshfile::cubeMesh(), 0.5f, 0.75f, 1.25f)}), true},
        {"box on a box, faces touching",
         joined({meshfile::cubeMesh(), moved(meshfile::cubeMesh(), 0.5f, 0.25f, 2.0f)}), false},
        {"box against a box, side by side",
         joined({meshfile::cubeMesh(), moved(meshfile::cubeMesh(), 2.0f, 0.0f, 0.0f)}), false},
        {"cylinder standing on a box",
         joined({meshfile::cubeMesh(), cylinder(12, 0.5f, 1.0f, 2.0f)}), false},
    };
}

// With the other switches off, the set holds contact edges alone, so tests can read all its edges
// as crossings and expect an empty set where nothing crosses.
class ContactFixture : public EdgeFixture {
  public:
    explicit ContactFixture(bool contact) {
        setSwitches(false, false, false);
        storeSetting(instance().contactEdges, contact ? 1 : 0);
    }
};

std::vector<Seg> setSegments(const ObjectEdgeSet* set) {
    std::vector<Seg> out;
    for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
        const Vec3f& a = set->vertices[set->edges[e].start];
        const Vec3f& b = set->vertices[set->edges[e].end];
        out.push_back({{a.x, a.y, a.z}, {b.x, b.y, b.z}});
    }
    return out;
}

// Infinite for an empty list, so a found edge with no reference edge to match fails its upper
// bound. It is also why the scenes that cross nothing stop before their probes.
double nearest(const std::vector<Seg>& segments, const P& p) {
    double best = INFINITY;
    for (const Seg& s : segments) best = std::min(best, pointSegment(p, s));
    return best;
}

// Does not depend on how a line is cut into pieces, so a set that merges or splits differently
// still matches. It notices pieces that are missing or doubled, which a midpoint check alone would
// let through.
double totalLength(const std::vector<Seg>& segments) {
    double sum = 0.0;
    for (const Seg& s : segments) sum += norm(sub(s.b, s.a));
    return sum;
}

// A linear congruential generator with a fixed seed, wrapping modulo 2^32, so every run probes the
// same 200 points and a failure repeats.
std::vector<P> probes() {
    std::vector<P> out;
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, the weakest of such a generator, and divides the other 24 by 2^24,
        // giving [0, 1) and then [-2.5, 2.5). That reaches a little past the plate, which ends at
        // 2.
        return (state >> 8) / double(1u << 24) * 5.0 - 2.5;
    };
    for (int i = 0; i < 200; ++i) out.push_back({next(), next(), next()});
    return out;
}

TEST(ContactEdges, SelfCrossingsEqualTheBruteForceOnes) {
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        ContactFixture fixture(true);
        ObjectEdgeSet* set = fixture.buildMesh(scene.mesh, standin::IdMode::Ordered);
        ASSERT_NE(set, nullptr);
        const std::vector<Seg> brute = bruteCrossings(scene.mesh);
        const std::vector<Seg> found = setSegments(set);
        EXPECT_EQ(!brute.empty(), scene.crosses);
        EXPECT_EQ(!found.empty(), scene.crosses);
        // The same lines: equal lengths, each found edge on the brute outline, and the same
        // nearest distances from around (within the 32-bit rounding of the ends).
        EXPECT_NEAR(totalLength(found), totalLength(brute), 1e-5);
        // Checks one direction, that nothing was found off the reference lines. The total length
        // above and the probes below cover the other, that no reference line is missing.
        for (const Seg& s : found) {
            const P mid{(s.a[0] + s.b[0]) / 2, (s.a[1] + s.b[1]) / 2, (s.a[2] + s.b[2]) / 2};
            EXPECT_LT(nearest(brute, mid), 1e-6);
        }
        if (!scene.crosses) continue;
        for (const P& p : probes()) {
            const double d = nearestEdgeDistance(set, Vec3d{p[0], p[1], p[2]}, NO_THREAD_SLOT);
            EXPECT_NEAR(d, nearest(brute, p), 1e-6);
        }
    }
}

TEST(ContactEdges, SetInvariantsHoldWithContactEdges) {
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        EdgeFixture fixture;  // every switch on as well
        storeSetting(fixture.instance().contactEdges, 1);
        ObjectEdgeSet* set = fixture.buildMesh(scene.mesh, standin::IdMode::Scrambled);
        ASSERT_NE(set, nullptr);
        std::vector<bool> used(set->vertexCount, false);
        for (std::uint32_t e = 0; e < set->edgeCount; ++e) {
            const EdgeVertices edge = set->edges[e];
            // Storing the lower index first gives each edge a single form, which the order check
            // below relies on to tell duplicates, and it rules out an edge from a vertex to
            // itself.
            ASSERT_LT(edge.start, edge.end);
            ASSERT_LT(edge.end, set->vertexCount);
            used[edge.start] = used[edge.end] = true;
            const Vec3f& a = set->vertices[edge.start];
            const Vec3f& b = set->vertices[edge.end];
            // Different indices do not prove different positions, so zero length has to be tested
            // on the coordinates.
            EXPECT_FALSE(a.x == b.x && a.y == b.y && a.z == b.z);
            if (e > 0) {
                // The strict order between neighbours proves two things at once, that the edges
                // are sorted and that none occurs twice: (0, 3), (1, 2), (1, 2) fails at the last
                // pair.
                const EdgeVertices before = set->edges[e - 1];
                EXPECT_TRUE(before.start < edge.start ||
                            (before.start == edge.start && before.end < edge.end));
            }
        }
        // Each vertex must be an end of at least one edge; a point appended or merged without an
        // edge using it would be counted here.
        EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
    }
}

// With nothing to cross, the set with the switch on is the set with it off, array by array.
TEST(ContactEdges, AnObjectAloneGetsNoContactEdges) {
    const Mesh meshes[] = {meshfile::cubeMesh(), meshfile::lShapeMesh(),
                           cylinder(9, 1.0f, 0.0f, 3.0f), meshfile::gridMesh(4)};
    for (const Mesh& mesh : meshes) {
        EdgeFixture off;
        EdgeFixture on;
        storeSetting(on.instance().contactEdges, 1);
        const ObjectEdgeSet* a = off.buildMesh(mesh, standin::IdMode::Ordered);
        const ObjectEdgeSet* b = on.buildMesh(mesh, standin::IdMode::Ordered);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // The counts must agree before the arrays are compared, because the byte sizes below come
        // from a alone and are also used to read b.
        ASSERT_EQ(a->edgeCount, b->edgeCount);
        ASSERT_EQ(a->vertexCount, b->vertexCount);
        // A set of no edges has no arrays, which memcmp may not be given.
        const auto same = [](const void* x, const void* y, std::size_t bytes) {
            return bytes == 0 || std::memcmp(x, y, bytes) == 0;
        };
        // Comparing bytes is stricter than comparing values: 0.0 and -0.0 would count as
        // different.
        EXPECT_TRUE(same(a->vertices, b->vertices, sizeof(Vec3f) * a->vertexCount));
        EXPECT_TRUE(same(a->edges, b->edges, sizeof(EdgeVertices) * a->edgeCount));
        EXPECT_TRUE(same(a->edgeVectors, b->edgeVectors, sizeof(Vec3f) * a->edgeCount));
    }
}

// The outline of a unit box through a plate at z = 1/4 is the square of side 2 at that
// height; every end and every crossing point is exact in 32-bit, so the distances match the
// square's to 1e-9 of the box's size.
TEST(ContactEdges, DistancesAroundABoxThroughAPlateAreThoseOfTheOutline) {
    ContactFixture fixture(true);
    ObjectEdgeSet* set =
        fixture.buildMesh(joined({meshfile::cubeMesh(), plate(0.25f)}), standin::IdMode::Scrambled);
    ASSERT_NE(set, nullptr);
    const std::vector<Seg> square = {{{-1, -1, 0.25}, {1, -1, 0.25}},
                                     {{1, -1, 0.25}, {1, 1, 0.25}},
                                     {{1, 1, 0.25}, {-1, 1, 0.25}},
                                     {{-1, 1, 0.25}, {-1, -1, 0.25}}};
    for (const P& p : probes()) {
        const double d = nearestEdgeDistance(set, Vec3d{p[0], p[1], p[2]}, NO_THREAD_SLOT);
        EXPECT_NEAR(d, nearest(square, p), 2e-9);
    }
}

// Scenes of several objects, each placed by its item's axes and origin.

struct Placed {
    Mesh mesh;
    standin::PlacementKey key;
};

// Object to world: the origin plus each coordinate times its axis. With quarterTurn(10, 5, 0) the
// point (1, 0, 0) goes to (10, 6, 0).
P placedPoint(const standin::PlacementKey& k, const std::array<float, 3>& p) {
    P w{};
    for (int i = 0; i < 3; ++i) {
        w[i] = k.position[i] + p[0] * k.right[i] + p[1] * k.up[i] + p[2] * k.forward[i];
    }
    return w;
}

// World to the first object's coordinates by solving with its axes (Cramer's rule).
P inFirst(const standin::PlacementKey& k, const P& w) {
    const P d = sub(w, {k.position[0], k.position[1], k.position[2]});
    const P r{k.right[0], k.right[1], k.right[2]};
    const P u{k.up[0], k.up[1], k.up[2]};
    const P f{k.forward[0], k.forward[1], k.forward[2]};
    // Dividing by the determinant inverts axes that are scaled or not at right angles too, where
    // plain dot products with the axes would not. The three axes must be independent, or this is
    // zero.
    const double det = dotp(r, crossp(u, f));
    return {dotp(d, crossp(u, f)) / det, dotp(r, crossp(d, f)) / det, dotp(r, crossp(u, d)) / det};
}

// Brute force over the fan triangles of the first object against every other object's,
// all in the first object's coordinates; plus the first object's own crossings.
std::vector<Seg> bruteSceneCrossings(const std::vector<Placed>& scene) {
    // The first object's mesh is used as it stands, since its own coordinates are the common
    // frame; only the other objects pass through world and back.
    std::vector<Seg> out = bruteCrossings(scene[0].mesh);
    auto triangles = [&](const Placed& o) {
        std::vector<std::array<P, 3>> all;
        for (const auto& poly : o.mesh.polygons) {
            for (std::size_t k = 1; k + 1 < poly.size(); ++k) {
                std::array<P, 3> t;
                const std::uint32_t at[3] = {poly[0], poly[k], poly[k + 1]};
                for (int c = 0; c < 3; ++c) {
                    t[c] = inFirst(scene[0].key, placedPoint(o.key, o.mesh.points[at[c]]));
                }
                all.push_back(t);
            }
        }
        return all;
    };
    const auto own = fanTriangles(scene[0].mesh, {});
    std::vector<std::array<P, 3>> mine;
    for (const auto& poly : scene[0].mesh.polygons) {
        for (const auto& t : fanTriangles(scene[0].mesh, poly)) mine.push_back(t);
    }
    // Starts at 1 and pairs each other object with the first only; crossings between two of the
    // others do not belong to the first object's set. There is no test for shared points here,
    // because the indices belong to different meshes.
    for (std::size_t o = 1; o < scene.size(); ++o) {
        for (const auto& u : triangles(scene[o])) {
            for (const auto& t : mine) {
                if (!bothSides(t, u) || !bothSides(u, t)) continue;
                std::vector<P> hits;
                edgeHits(t, u, &hits);
                edgeHits(u, t, &hits);
                double best = 0.0;
                Seg seg{};
                for (const P& a : hits) {
                    for (const P& b : hits) {
                        if (norm(sub(a, b)) > best) {
                            best = norm(sub(a, b));
                            seg = {a, b};
                        }
                    }
                }
                if (best > 1e-12) out.push_back(seg);
            }
        }
    }
    (void)own;
    return out;
}

// Turns by an angle in radians about z, from x towards y. The members not assigned here, forward
// and time among them, keep the defaults of PlacementKey.
standin::PlacementKey placeAt(double x, double y, double z, double turn = 0.0) {
    standin::PlacementKey k;
    k.right = {std::cos(turn), std::sin(turn), 0.0};
    k.up = {-std::sin(turn), std::cos(turn), 0.0};
    k.position = {x, y, z};
    return k;
}

// The axes are written out as exact zeros and ones. placeAt with an angle of pi / 2 would leave a
// cosine of about 6e-17, and the placed corners would no longer be exact.
standin::PlacementKey quarterTurn(double x, double y, double z) {
    standin::PlacementKey k;
    k.right = {0.0, 1.0, 0.0};
    k.up = {-1.0, 0.0, 0.0};
    k.position = {x, y, z};
    return k;
}

// Points services.itemInfo at this fixture's host for its lifetime. The destructor body runs
// before the base classes are torn down, so the pointer is already null by then.
struct ItemFixture : ContactFixture {
    ItemFixture() : ContactFixture(true) { services.itemInfo = host().itemInfo(); }
    ~ItemFixture() { services.itemInfo = nullptr; }
    // Returns the ids in scene order, so ids[0] is the object whose set the tests build. All
    // objects are added and placed before any build, which has to see the others to find the
    // crossings.
    std::vector<HostItemId> add(const std::vector<Placed>& scene) {
        std::vector<HostItemId> ids;
        for (const Placed& o : scene) {
            ids.push_back(addObject(o.mesh));
            host().setPlacement(ids.back(), {o.key});
        }
        return ids;
    }
};

struct SceneOfObjects {
    const char* name;
    std::vector<Placed> objects;
    bool crosses;
};

// The first object's set is the one built, so the order matters: the first two scenes are one
// arrangement with the roles swapped, its outline at z = 0.25 for the box and z = 0 for the plate.
// The sunk cylinder starts at world z = 1.5 and the box's top is at 2, so it crosses at z = 0.5 of
// its own coordinates.
std::vector<SceneOfObjects> scenesOfObjects() {
    return {
        {"box through a plate",
         {{meshfile::cubeMesh(), quarterTurn(10, 5, 0)}, {plate(0.0f), placeAt(10, 5, 0.25)}},
         true},
        {"plate through a box",
         {{plate(0.0f), placeAt(10, 5, 0.25)}, {meshfile::cubeMesh(), quarterTurn(10, 5, 0)}},
         true},
        {"tilted box through a plate",
         {{meshfile::cubeMesh(0.75f), placeAt(0.1, -0.2, 0.05, 0.4)},
          {tilted(plate(0.0f), 0.3, {0.0, 0.0, 0.1}), placeAt(0, 0, 0)}},
         true},
        {"cylinder sunk into a box",
         {{cylinder(16, 0.5f, 0.0f, 1.5f), placeAt(3, 2, 1.5, 0.2)},
          {meshfile::cubeMesh(), placeAt(3, 2, 1)}},
         true},
        {"box on a box, faces touching",
         {{meshfile::cubeMesh(), placeAt(0, 0, 0)}, {meshfile::cubeMesh(), placeAt(0.5, 0.25, 2)}},
         false},
        {"box far from a box",
         {{meshfile::cubeMesh(), placeAt(0, 0, 0)}, {meshfile::cubeMesh(), placeAt(5, 0, 0)}},
         false},
        {"box alone", {{meshfile::cubeMesh(), placeAt(1, 2, 3, 0.5)}}, false},
    };
}

TEST(ContactEdges, CrossingsWithOtherObjectsEqualTheBruteForceOnes) {
    for (const SceneOfObjects& scene : scenesOfObjects()) {
        SCOPED_TRACE(scene.name);
        ItemFixture fixture;
        const std::vector<HostItemId> ids = fixture.add(scene.objects);
        ObjectEdgeSet* set = fixture.build(ids[0]);
        ASSERT_NE(set, nullptr);
        const std::vector<Seg> brute = bruteSceneCrossings(scene.objects);
        const std::vector<Seg> found = setSegments(set);
        EXPECT_EQ(!brute.empty(), scene.crosses);
        EXPECT_EQ(!found.empty(), scene.crosses);
        // The count covers every object of the scene, the first included, whether or not it
        // crosses: the two boxes far apart still expect 2.
        EXPECT_EQ(set->placementCount, scene.objects.size());
        EXPECT_NEAR(totalLength(found), totalLength(brute), 1e-5);
        for (const Seg& s : found) {
            const P mid{(s.a[0] + s.b[0]) / 2, (s.a[1] + s.b[1]) / 2, (s.a[2] + s.b[2]) / 2};
            EXPECT_LT(nearest(brute, mid), 1e-6);
        }
        if (!scene.crosses) continue;
        // The probes surround the origin of the first object's coordinates, not the world's, so
        // they stay close to the outline even where the scene is placed at (10, 5).
        for (const P& p : probes()) {
            const double d = nearestEdgeDistance(set, Vec3d{p[0], p[1], p[2]}, NO_THREAD_SLOT);
            EXPECT_NEAR(d, nearest(brute, p), 1e-6);
        }
    }
}

// The box turned a quarter and moved, the plate moved to a quarter above the box's centre:
// in the box's coordinates the outline is the square of side 2 at z = 1/4, exactly.
TEST(ContactEdges, DistancesAroundABoxThroughAnotherObjectArePlacedInTheBoxsCoordinates) {
    ItemFixture fixture;
    const std::vector<HostItemId> ids = fixture.add(
        {{meshfile::cubeMesh(), quarterTurn(10, 5, 0)}, {plate(0.0f), placeAt(10, 5, 0.25)}});
    ObjectEdgeSet* set = fixture.build(ids[0]);
    ASSERT_NE(set, nullptr);
    // In the world the turned box covers x from 9 to 11 and y from 4 to 6, well inside the plate's
    // 8 to 12 and 3 to 7, so all four sides of the box cut the plate and the outline closes.
    const std::vector<Seg> square = {{{-1, -1, 0.25}, {1, -1, 0.25}},
                                     {{1, -1, 0.25}, {1, 1, 0.25}},
                                     {{1, 1, 0.25}, {-1, 1, 0.25}},
                                     {{-1, 1, 0.25}, {-1, -1, 0.25}}};
    for (const P& p : probes()) {
        const double d = nearestEdgeDistance(set, Vec3d{p[0], p[1], p[2]}, NO_THREAD_SLOT);
        EXPECT_NEAR(d, nearest(square, p), 2e-9);
    }
}

// A new time at which a placement differs marks the set stale; the next build follows it.
TEST(ContactEdges, ANewTimeWithAMovedObjectRebuildsTheSet) {
    ItemFixture fixture;
    const std::vector<HostItemId> ids =
        fixture.add({{meshfile::cubeMesh(), placeAt(0, 0, 0)}, {plate(0.0f), placeAt(0, 0, 0.25)}});
    // Gives the plate two keys, the second at time 2 and a quarter higher. The first build and the
    // call for time 1 must both see the height 0.25.
    fixture.host().setPlacement(ids[1], {placeAt(0, 0, 0.25), [] {
                                             standin::PlacementKey k = placeAt(0, 0, 0.5);
                                             k.time = 2.0;
                                             return k;
                                         }()});
    ObjectEdgeSet* first = fixture.build(ids[0]);
    ASSERT_NE(first, nullptr);
    ASSERT_GT(first->edgeCount, 0u);
    EXPECT_EQ(first->vertices[0].z, 0.25f);
    newTime(&fixture.instance(), 1, 1.0);  // the same placements
    EXPECT_FALSE(isStale(*first));
    // Getting the same pointer back shows that a set which is not stale is reused, not built
    // again.
    EXPECT_EQ(fixture.build(ids[0]), first);
    newTime(&fixture.instance(), 2, 2.0);  // the plate moved
    EXPECT_TRUE(isStale(*first));
    ObjectEdgeSet* second = fixture.build(ids[0]);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    ASSERT_GT(second->edgeCount, 0u);
    // Checks every vertex, so a crossing left over from the old height 0.25 would show. Both
    // heights are exact in 32-bit, which allows comparing for equality.
    for (std::uint32_t v = 0; v < second->vertexCount; ++v) EXPECT_EQ(second->vertices[v].z, 0.5f);
}

// Two grids of 2 x 300 x 300 triangles each, enough for the search and the hierarchy to run
// on the build's workers: the crossing is the line x = 0.5003, z = 0 across the first grid,
// and the set is the same array for array on one thread and on many.
TEST(ContactEdges, ALargeCrossingPairGivesOneLineOnAnyThreadCount) {
    meshfile::Mesh standing = meshfile::gridMesh(300);
    // Swaps x into z to stand the grid upright in the plane x = 0.5003, reaching to both sides of
    // z = 0. The braced value is complete before it is assigned, so p[0] on the right is still the
    // old x.
    for (auto& p : standing.points) p = {0.5003f, p[1], p[0] - 0.5f};
    std::vector<std::vector<Vec3f>> vertices;
    for (unsigned threads : {1u, 0u}) {
        // Set before the build, which is to run with this count. One thread goes first and gives
        // the array that the second pass, with 0 for many, has to reproduce.
        setBuildThreads(threads);
        ItemFixture fixture;
        fixture.setSwitches(false, false, false);
        const std::vector<HostItemId> ids = fixture.add(
            {{meshfile::gridMesh(300), placeAt(0, 0, 0)}, {standing, placeAt(0, 0, 0)}});
        const ObjectEdgeSet* set = fixture.build(ids[0]);
        ASSERT_NE(set, nullptr);
        const std::vector<Seg> found = setSegments(set);
        EXPECT_NEAR(totalLength(found), 1.0, 1e-6);
        for (const Seg& seg : found) {
            // The expected value is the 32-bit number widened; the 64-bit literal 0.5003 differs
            // from it and would fail the exact comparison.
            EXPECT_EQ(seg.a[0], double(0.5003f));
            EXPECT_EQ(seg.b[0], double(0.5003f));
            EXPECT_EQ(seg.a[2], 0.0);
            EXPECT_EQ(seg.b[2], 0.0);
        }
        // Copies the vertices, because the fixture that built the set ends with this pass of the
        // loop and the comparison comes after it.
        vertices.emplace_back(set->vertices, set->vertices + set->vertexCount);
    }
    // Puts the thread count back to 0, so the single thread of the first pass cannot carry over to
    // later tests.
    setBuildThreads(0);
    ASSERT_EQ(vertices[0].size(), vertices[1].size());
    EXPECT_EQ(
        std::memcmp(vertices[0].data(), vertices[1].data(), sizeof(Vec3f) * vertices[0].size()), 0);
}

TEST(ContactEdges, CrossingArithmeticCases) {
    struct Case {
        const char* name;
        std::array<Vec3d, 3> t, u;
        bool crosses;
    };
    // The first triangle is nearly always the same one, in z = 0 with normal (0, 0, 4), so its
    // positive side is up. In the first case the other triangle lies in x = 0 and meets z = 0 from
    // y = 0 to 4/3, while the first one ends at y = 1: they share (0, 0, 0) to (0, 1, 0). An edge
    // on the face with its third corner at z = 1 has nothing below and gives none; at z = -1 it
    // does.
    const Case cases[] = {
        {"through",
         {{{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}},
         {{{0, 0, -1}, {0, 0, 1}, {0, 2, 0.5}}},
         true},
        {"apart",
         {{{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}},
         {{{5, 0, -1}, {5, 0, 1}, {5, 2, 0}}},
         false},
        {"coplanar overlap",
         {{{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}},
         {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}},
         false},
        {"edge on the face",
         {{{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}},
         {{{-0.5, 0, 0}, {0.5, 0, 0}, {0, 0, 1}}},
         false},
        {"corner on the face",
         {{{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}},
         {{{0, 0, 0}, {1, 0, 1}, {0, 1, 1}}},
         false},
        {"planes cross, triangles miss",
         {{{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}},
         {{{3, 0, -1}, {3, 0, 1}, {4, 1, 0}}},
         false},
        // An edge in the plane from the negative side: of the two triangles sharing it, this is
        // the one of a surface passing through, and it gives the edge.
        {"edge on the face from below",
         {{{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}},
         {{{-0.5, 0, 0}, {0.5, 0, 0}, {0, 0, -1}}},
         true},
        {"a position not a number",
         {{{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}},
         {{{0, 0, -1}, {0, 0, NAN}, {0, 2, 0.5}}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ContactSegment s{};
        // Each pair is tried in both orders, since whether two triangles cross must not depend on
        // which comes first. Only the answer is checked here, not the ends of the segment.
        EXPECT_EQ(crossTriangles(c.t.data(), c.u.data(), &s), c.crosses);
        EXPECT_EQ(crossTriangles(c.u.data(), c.t.data(), &s), c.crosses);
    }
}

}  // namespace
}  // namespace tarnix
