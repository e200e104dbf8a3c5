// SPDX-License-Identifier: Apache-2.0
#include "testkit/mesh_body.h"

#include <cfloat>  // FLT_EPSILON, DBL_EPSILON
#include <cmath>
#include <cstring>  // std::memcmp
#include <sstream>
#include <vector>

#include "cache/edge_cache.h"
#include "cache/nearest_edge.h"
#include "cache/slot_cell.h"
#include "cache/thread_slot.h"
#include "distance/cluster_hierarchy.h"
#include "distance/clusters_and_hierarchy.h"
#include "distance/edge_distance.h"
#include "module/module.h"
#include "node/node_instance.h"
#include "shading/evaluate.h"
#include "standin/standin.h"
#include "testkit/fuzz_input.h"
#include "testkit/linked_node.h"
#include "testkit/mask_formula.h"

namespace tarnix::fuzz {
namespace {

// Turns a byte string into a mesh, node settings and up to sixteen spots, evaluates both node
// outputs at each spot and answers the first broken promise as text. All parts read from one
// FuzzInput in a fixed order (header, mesh, faults, settings, queries), so adding or moving a read
// changes what stored inputs mean. After each evaluation the edge set is looked up; when it is
// ready its distance is worked out by several searches that must agree, else plane distances stand
// in, and the alpha mask is held against the formulas for that distance. One Checker goes through
// the query checks, and its first message ends the run.
constexpr double PI = 3.141592653589793;
constexpr std::uint32_t MAX_QUERIES = 16;

// What the header, mesh and fault bytes decide. With withoutMesh the mesh and options are still
// read from the input but go unused, and negativeCount can still be set.
struct MeshCase {
    meshfile::Mesh mesh;
    standin::ObjectOptions options;
    bool withoutMesh = false;
    bool negativeCount = false;  // a build must fail: no array can be made
};

// A height field of n x n quads: enough folds for sets beyond the edge-by-edge limit, and
// now and then a large one (up to 16,384 quads) for hierarchies many levels deep.
void makeTerrain(FuzzInput& in, meshfile::Mesh& mesh) {
    const std::uint8_t size = in.byte();
    // Sizes below 248 give 2 to 11 quads a side, for example 247 gives 9. The other eight read a
    // second byte for 16 to 128 a side, and 128 x 128 is the largest field.
    const std::uint32_t n = size < 248 ? 2 + size % 10 : 16 + in.byte() % 113;
    for (std::uint32_t j = 0; j <= n; ++j) {
        for (std::uint32_t i = 0; i <= n; ++i) {
            // The grid indices in x and y keep the points apart whatever the heights are.
            mesh.points.push_back({float(i), float(j), in.coordinate()});
        }
    }
    for (std::uint32_t j = 0; j < n; ++j) {
        for (std::uint32_t i = 0; i < n; ++i) {
            // Each row holds n + 1 points, so a + n + 1 is the point one row up. With n = 2, j = 1
            // and i = 0, a is 3 and the quad is 3, 4, 7, 6, going round its border.
            const std::uint32_t a = j * (n + 1) + i;
            mesh.polygons.push_back({a, a + 1, a + n + 2, a + n + 1});
        }
    }
}

// Any points and polygons of 0 to many vertices, repeated vertices included.
void makeFreeMesh(FuzzInput& in, meshfile::Mesh& mesh) {
    const std::uint32_t points = in.byte() % 64;
    for (std::uint32_t p = 0; p < points; ++p) {
        // A braced list evaluates its parts from left to right, so x, y and z take their bytes in
        // that order; as arguments of a plain call the order would be left open.
        mesh.points.push_back({in.coordinate(), in.coordinate(), in.coordinate()});
    }
    const std::uint32_t polygons = in.byte() % 48;
    for (std::uint32_t k = 0; k < polygons; ++k) {
        const std::uint8_t size = in.byte();
        // Without points the count must be 0, as the modulo below would divide by zero. Otherwise
        // sizes under 240 give 0 to 6 vertices, and the rest give 240 to 255.
        const std::uint32_t count = points == 0 ? 0 : (size < 240 ? size % 7 : size);
        std::vector<std::uint32_t> polygon;
        for (std::uint32_t v = 0; v < count; ++v) polygon.push_back(in.byte() % points);
        mesh.polygons.push_back(std::move(polygon));
    }
}

// Scans longer than their counts, counts that are not the mesh's, foreign vertices.
void makeFaults(FuzzInput& in, MeshCase& c) {
    const std::uint8_t bits = in.byte();
    standin::MeshFaults& f = c.options.faults;
    // Four low bits hold two numbers from 0 to 3. With bits 0x27, three extra points and one extra
    // polygon are scanned, and 0x20 also asks for a polygon count.
    f.extraScannedPoints = bits & 3;
    f.extraScannedPolygons = (bits >> 2) & 3;
    if ((bits & 0x10) != 0) {
        f.hasPointCount = true;
        // Read as signed, so bytes from 128 up give negative counts: 200 becomes -56.
        f.pointCount = static_cast<std::int8_t>(in.byte());
    }
    if ((bits & 0x20) != 0) {
        f.hasPolygonCount = true;
        f.polygonCount = static_cast<std::int8_t>(in.byte());
    }
    if ((bits & 0x40) != 0) {
        f.hasForeignVertex = true;
        f.foreignPolygon = in.byte();
        f.foreignVertex = in.byte() % 8;
    }
    // This is what lets runQueries accept a missing output, so a new fault that can stop a build
    // has to be added here too.
    c.negativeCount =
        (f.hasPointCount && f.pointCount < 0) || (f.hasPolygonCount && f.polygonCount < 0);
}

// Kinds below 224 give 0 to 31 steps of scale: kind 40 with scale 0.125 gives 8 x 0.125 = 1. The
// scales in use are powers of two, so these values are exact. Higher kinds pick an edge case
// float.
double settingValue(FuzzInput& in, double scale) {
    const std::uint8_t kind = in.byte();
    if (kind < 224) return double(kind % 32) * scale;
    return static_cast<double>(FuzzInput::edgeCaseFloat(kind));
}

void applySettings(FuzzInput& in, NodeInstance& instance) {
    const std::uint8_t switches = in.byte();
    storeSetting(instance.perimeterEdges, switches & 1);
    storeSetting(instance.innerEdges, (switches >> 1) & 1);
    storeSetting(instance.outerEdges, (switches >> 2) & 1);
    const std::uint8_t angle = in.byte();
    // 0 to 249 spread over 0 to PI with both ends reached, as 249 / 249 is exactly 1.
    instance.edgeAngle = angle < 250 ? double(angle) / 249.0 * PI
                                     : static_cast<double>(FuzzInput::edgeCaseFloat(angle));
    instance.distance = settingValue(in, 0.125);
    instance.noise = settingValue(in, 0.0625);
    instance.opacity = settingValue(in, 0.0625);
    instance.bumpAmplitude = settingValue(in, 0.25);
    // 4 and 5 lie beyond the falloffs that directMask names and leave its mask at 0 before
    // inversion. Likewise blends 5 and 6 below match no case there and leave the mask as it is.
    storeSetting(instance.falloff, in.byte() % 6);
    storeSetting(instance.invert, in.byte() & 1);
    storeSetting(instance.includeAlphaBlend, in.byte() % 7);
}

// Bytes below 200 give 0 to 3, so queries of one case often share an index. The others pick from
// the list by remainder: 200 gives -1 and 203 gives 70.
std::int32_t threadIndexFrom(std::uint8_t b) {
    const std::int32_t odd[] = {-1, 63, 64, 70};
    return b < 200 ? b % 4 : odd[b % 4];
}

// A NaN mask may follow from a NaN setting or position only; an infinite setting, or a
// reach that overflows, makes NaN through inf - inf or 0 x inf in the mask's formulas.
bool mayGiveNaNMask(const NodeInstance& instance, const HostSpot& spot) {
    // This only excuses the range check; maskMismatch still holds the value to the formulas. An
    // infinite position needs no entry, because with a finite reach the test reach >= d fails and
    // the mask starts from 0.
    return std::isnan(spot.position[0]) || std::isnan(spot.position[1]) ||
           std::isnan(spot.position[2]) || !std::isfinite(instance.distance) ||
           !std::isfinite(instance.noise) || !std::isfinite(instance.opacity) ||
           !std::isfinite(instance.distance * instance.noise);
}

class Checker {
  public:
    bool failed() const { return !message_.empty(); }
    const std::string& message() const { return message_; }
    // Keeps the first message, since later ones may only follow from it. An empty message means
    // success, so the text given must not be empty.
    void fail(const std::string& what) {
        if (message_.empty()) message_ = what;
    }

  private:
    std::string message_;
};

std::string describe(const Vec3d& p) {
    std::ostringstream out;
    // 17 significant digits are enough to read back the very same double.
    out.precision(17);
    out << "(" << p.x << ", " << p.y << ", " << p.z << ")";
    return out.str();
}

// What every ready set promises, whatever its mesh.
void checkSetInvariants(const ObjectEdgeSet& set, Checker& check) {
    for (std::uint32_t e = 0; e < set.edgeCount; ++e) {
        const EdgeVertices& edge = set.edges[e];
        // Has to come before the vertices are read below. As start <= end, testing end against
        // vertexCount bounds both.
        if (edge.start > edge.end || edge.end >= set.vertexCount) {
            return check.fail("edge " + std::to_string(e) + " has bad indices");
        }
        // A point joined to itself is kept only when NaN makes its position unequal.
        const Vec3f& self = set.vertices[edge.start];
        if (edge.start == edge.end &&
            !(std::isnan(self.x) || std::isnan(self.y) || std::isnan(self.z))) {
            return check.fail("edge " + std::to_string(e) + " joins a point to itself");
        }
        if (e > 0) {
            const EdgeVertices& prev = set.edges[e - 1];
            // Strictly rising by start, then end, which also rules out duplicates: (1, 4) may be
            // followed by (2, 3) but not by (1, 4) again.
            if (!(prev.start < edge.start || (prev.start == edge.start && prev.end < edge.end))) {
                return check.fail("edges out of order at " + std::to_string(e));
            }
        }
        const Vec3f& a = set.vertices[edge.start];
        const Vec3f& b = set.vertices[edge.end];
        // Also catches two different indices at one position. A NaN coordinate compares unequal,
        // so the self-joined edges allowed above pass here.
        if (a.x == b.x && a.y == b.y && a.z == b.z) {
            return check.fail("edge " + std::to_string(e) + " joins equal positions");
        }
    }
    // 64 bits wide, so that the sum cannot wrap round and match edgeCount by chance.
    std::uint64_t clustered = 0;
    for (std::uint32_t k = 0; k < set.clusterCount; ++k) {
        const EdgeCluster* cluster = set.clusters[k];
        if (cluster == nullptr || cluster->count == 0) return check.fail("empty cluster");
        for (std::uint32_t i = 0; i < cluster->count; ++i) {
            const std::uint32_t e = cluster->edgeIndices[i];
            // Bounds the index and demands a strictly rising order, so no edge occurs twice within
            // a cluster.
            if (e >= set.edgeCount || (i > 0 && !(cluster->edgeIndices[i - 1] < e))) {
                return check.fail("cluster " + std::to_string(k) + " has bad edge indices");
            }
        }
        clustered += cluster->count;
    }
    if (clustered != set.edgeCount) check.fail("cluster counts do not add up to edgeCount");
}

// std::fmax passes over a NaN, so largest stays a number and allFinite alone reports the bad
// coordinate. A set without vertices gives 0 and true.
double largestCoordinate(const ObjectEdgeSet& set, bool* allFinite) {
    double largest = 0.0;
    *allFinite = true;
    for (std::uint32_t v = 0; v < set.vertexCount; ++v) {
        for (float c : {set.vertices[v].x, set.vertices[v].y, set.vertices[v].z}) {
            if (!std::isfinite(c)) *allFinite = false;
            largest = std::fmax(largest, std::fabs(double(c)));
        }
    }
    return largest;
}

// Finite vertices can still give a sphere that overflowed: a centre (min + max) x 0.5 or a
// squared radius beyond the 32-bit range. Such a cluster is never searched, so its edges
// are missed by more than rounding; the comparison below holds only without them.
bool hasFiniteSpheres(const ObjectEdgeSet& set) {
    for (std::uint32_t k = 0; k < set.clusterCount; ++k) {
        const EdgeCluster& c = *set.clusters[k];
        // For example, coordinates 2e38 and 3e38 are finite, but their 32-bit sum of 5e38 is past
        // the float maximum of about 3.4e38.
        if (!std::isfinite(c.center.x) || !std::isfinite(c.center.y) ||
            !std::isfinite(c.center.z) || !std::isfinite(c.radius)) {
            return false;
        }
    }
    return true;
}

// Every kernel the processor runs gives every block's lanes the same bits, and the fast
// query through each kernel the same answer.
void checkKernels(ObjectEdgeSet& set, const Vec3d& p, std::int32_t slot, double fast,
                  Checker& check) {
    // The set must have a hierarchy. Its kernel is switched during the second loop, so nothing
    // else may query the set meanwhile.
    ClusterHierarchy& h = *set.hierarchy;
    const bool pairs = processorRunsAvx512();
    for (std::uint32_t b = 0; b < h.blockCount; ++b) {
        double scalar[4], lanes[4], pair[8];
        squaredEdgeDistances(h.blocks[b], p, EdgeKernel::Scalar, scalar);
        // The next block wraps round, so the last one is paired with the first and a lone block
        // with itself. Only the first four results are compared, and each block takes its turn in
        // front.
        if (pairs) squaredPairAvx512(h.blocks[b], h.blocks[(b + 1) % h.blockCount], p, pair);
        for (EdgeKernel k : EVERY_KERNEL) {
            if (k == EdgeKernel::Scalar || !processorRuns(k)) continue;
            squaredEdgeDistances(h.blocks[b], p, k, lanes);
            for (int l = 0; l < 4; ++l) {
                if (!sameBits(scalar[l], lanes[l]) || (pairs && !sameBits(scalar[l], pair[l]))) {
                    return check.fail("kernel " + std::to_string(int(k)) + " differs in block " +
                                      std::to_string(b) + " at " + describe(p));
                }
            }
        }
    }
    const EdgeKernel chosen = h.kernel;
    for (EdgeKernel k : EVERY_KERNEL) {
        if (k == chosen || !processorRuns(k)) continue;
        h.kernel = k;
        const double answer = fastNearestEdgeDistance(&set, &h, p, slotQueryMemory(&set, slot));
        if (!sameBits(answer, fast)) {
            check.fail("fast query through kernel " + std::to_string(int(k)) + " differs at " +
                       describe(p));
            // Leaves the loop rather than the function, so that the chosen kernel is put back
            // below even after a failure.
            break;
        }
    }
    h.kernel = chosen;
}

// The distance of one spot by every path the set offers, against the edge-by-edge search;
// answers the module's distance.
double checkQuery(ObjectEdgeSet& set, const Vec3d& p, std::int32_t slot, Checker& check) {
    const double brute = searchAllEdges(&set, p);
    const double answer = nearestEdgeDistance(&set, p, slot);
    const std::string at = " at " + describe(p);
    // NaN is ruled out first, because it would slip through the comparisons with 0 and
    // NO_DISTANCE.
    if (std::isnan(brute) || std::isnan(answer) || answer < 0.0 || answer > NO_DISTANCE) {
        check.fail("query gave a value outside [0, 1e308]" + at);
        return answer;
    }
    // Sets up to this limit must give the very bits of the edge-by-edge search; the cluster
    // searches below are not tried for them.
    if (set.edgeCount <= BRUTE_FORCE_MAX_EDGES) {
        if (!sameBits(answer, brute)) check.fail("small set not answered edge by edge" + at);
        return answer;
    }
    const double clusters = searchClusters(&set, p, slotQueryMemory(&set, slot));
    if (set.hierarchy != nullptr) {
        const double fast =
            fastNearestEdgeDistance(&set, set.hierarchy, p, slotQueryMemory(&set, slot));
        // Exact bits are required here, while the edge-by-edge comparison further down allows a
        // tolerance: both sides are meant to visit the same clusters' edges.
        if (!sameBits(fast, clusters)) {
            std::ostringstream out;
            out.precision(17);
            out << "fast query " << fast << " differs from the cluster search " << clusters;
            check.fail(out.str() + at);
            return answer;
        }
        if (!sameBits(answer, fast)) {
            check.fail("query did not take the fast path" + at);
            return answer;
        }
        checkKernels(set, p, slot, fast, check);
        if (check.failed()) return answer;
    } else if (!sameBits(answer, clusters)) {
        check.fail("query did not take the cluster search" + at);
        return answer;
    }
    bool finiteVertices = false;
    const double largest = largestCoordinate(set, &finiteVertices);
    // The tolerance means something only for finite numbers, so other cases end with the exact
    // comparisons above.
    if (!finiteVertices || !std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) ||
        !hasFiniteSpheres(set)) {
        return answer;
    }
    // The cluster search can differ from the edge-by-edge one only where a cluster's
    // sphere misses a point by rounding: its centre, squared radius and root are 32-bit,
    // each good to about one ulp of the coordinates, so a few FLT_EPSILON times the
    // largest coordinate bound it; the 64-bit sums add DBL_EPSILON times the distance.
    const double tolerance = 32.0 * FLT_EPSILON * largest + 8.0 * DBL_EPSILON * brute + 1e-43;
    // With a largest coordinate of 10 and a distance of 2 the tolerance is about 3.8e-5, nearly
    // all from the 32-bit term. Written as a negated <= so that a NaN difference fails too.
    if (!(std::fabs(clusters - brute) <= tolerance)) {
        std::ostringstream out;
        out.precision(17);
        out << "cluster search " << clusters << " vs edge by edge " << brute;
        check.fail(out.str() + at);
    }
    return answer;
}

MeshCase makeCase(FuzzInput& in) {
    MeshCase c;
    const std::uint8_t header = in.byte();
    c.options.ids = (header & 1) != 0 ? standin::IdMode::Scrambled : standin::IdMode::Ordered;
    // Needs all three bits, so such a case always reads a terrain and faults as well. Header 0x06
    // also reads both but keeps its mesh.
    c.withoutMesh = (header & 0x0E) == 0x0E;
    if ((header & 2) != 0) {
        makeTerrain(in, c.mesh);
    } else {
        makeFreeMesh(in, c.mesh);
    }
    if ((header & 4) != 0) makeFaults(in, c);
    return c;
}

void runQueries(FuzzInput& in, NodeInstance* instance, HostItemId object, bool buildMayFail,
                Checker& check) {
    const std::uint32_t queries = 1 + in.byte() % MAX_QUERIES;
    for (std::uint32_t q = 0; q < queries && !check.failed(); ++q) {
        HostSpot spot{object, {in.spotCoordinate(), in.spotCoordinate(), in.spotCoordinate()}};
        standin::setThreadIndex(threadIndexFrom(in.byte()));
        const HostSpot before = spot;
        standin::OutputValue alpha(instance->alphaOutput);
        evaluateOutput(instance, &spot, instance->alphaOutput, alpha.handle());
        standin::OutputValue bump(instance->bumpOutput);
        evaluateOutput(instance, &spot, instance->bumpOutput, bump.handle());
        // Comparing bytes lets an unchanged NaN coordinate pass, where == would call it moved.
        if (std::memcmp(&before, &spot, sizeof(spot)) != 0) {
            return check.fail("evaluation moved the spot");
        }
        if (!alpha.written) {
            if (!buildMayFail) check.fail("no output written though the build could not fail");
            continue;
        }
        const double mask = alpha.values[0];
        // The negated range test is also true for NaN, which is why the excuse is asked for next.
        if (!(mask >= 0.0 && mask <= 1.0) && !mayGiveNaNMask(*instance, spot)) {
            std::ostringstream out;
            out.precision(17);
            out << "mask " << mask << " outside [0, 1] at " << spot.position[0] << ", "
                << spot.position[1] << ", " << spot.position[2];
            return check.fail(out.str());
        }
        // Looked up only after the evaluation, since a written output has to leave a set behind
        // for the spot.
        ObjectEdgeSet* set = findEdgeSet(instance->edgeSets, &spot);
        if (set == nullptr) return check.fail("output written without a set");
        const Vec3d p{spot.position[0], spot.position[1], spot.position[2]};
        double d = planeDistance(*instance, p);
        if (set->ready != 0) {
            // The queries share one object, so the set is examined on the first query only.
            if (q == 0) checkSetInvariants(*set, check);
            d = checkQuery(*set, p, threadSlot(), check);
            if (check.failed()) return;
        }
        // d is by now the module's own distance or the plane distance, so a mismatch here points
        // at the mask step and not at the search.
        if (std::string wrong = maskMismatch(*instance, d, mask); !wrong.empty()) {
            return check.fail(wrong + " at " + describe(p));
        }
    }
}

}  // namespace

std::string runMeshCase(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    MeshCase c = makeCase(in);
    // Declared before the linked node, so it is destroyed after it.
    standin::Host host;
    testing::LinkedNode linked;
    if (std::string failed = linked.start(host); !failed.empty()) return failed;
    NodeInstance* instance = linked.instance;
    applySettings(in, *instance);
    const HostItemId object =
        c.withoutMesh ? host.addObjectWithoutMesh() : host.addObject(c.mesh, c.options);
    Checker check;
    runQueries(in, instance, object, c.negativeCount, check);
    linked.stop();
    // Puts the index back to 0, so the last query's choice does not carry over into the next case.
    standin::setThreadIndex(0);
    return check.message();
}

}  // namespace tarnix::fuzz
