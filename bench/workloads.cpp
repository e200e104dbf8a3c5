// SPDX-License-Identifier: Apache-2.0
#include "bench/workloads.h"

#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "shading/evaluate.h"  // tarnix::BUMP_STEP

namespace bench {

namespace {

// The recipe for one generated mesh. Holding only parameters, it lets workloadNames list
// everything without building a mesh; workload runs the recipe when its name is asked for.
struct WorkloadSpec {
    std::string name;
    bool generated;
    Shape shape;
    std::uint32_t targetEdges;
};

// The name joins shape and size label and is the key that workload compares against, so each pair
// of shape and target needs a distinct name.
std::vector<WorkloadSpec> specs() {
    std::vector<WorkloadSpec> out;
    for (Shape shape : {Shape::HardSurface, Shape::Organic}) {
        for (std::uint32_t target : TARGET_EDGE_COUNTS) {
            out.push_back(
                {std::string(shapeName(shape)) + "-" + sizeLabel(target), true, shape, target});
        }
    }
    return out;
}

// The static keeps the outcome of the first load, including an empty one, so a missing model is
// not looked for again.
std::optional<NamedMesh>& example() {
    static std::optional<NamedMesh> loaded = loadExampleMesh();
    return loaded;
}

// Needs the name and mesh already set. The order matters: the edge set comes from the added
// object, the reach uses its edge count, and the query points use the reach.
void finish(Workload& work, bool generated) {
    work.object = fixture().addObject(work.mesh);
    tarnix::ObjectEdgeSet* set = fixture().edgeSet(work.object);
    work.selectedEdges = set->edgeCount;
    for (const auto& polygon : work.mesh.polygons) {
        // Counts an edge once per polygon that uses it: two triangles sharing an edge add 6,
        // though they have 5 distinct edges.
        if (polygon.size() >= 3) work.polygonEdges += polygon.size();
    }
    work.reach = queryReach(work.mesh, work.selectedEdges, generated);
    // Seeding from the name gives each workload its own points, whatever order workloads are made
    // in. The value of std::hash depends on the standard library, so points can differ between
    // libraries.
    std::uint64_t seed = std::hash<std::string>{}(work.name);
    work.queries = makeQueryPoints(work.mesh, work.reach, QUERY_COUNT, seed);
}

// SplitMix64, as the query points use.
std::uint64_t nextRandom(std::uint64_t& state) {
    // The state advances by a fixed step, wrapping modulo 2^64. It is taken by reference because
    // the next call must continue from the new value.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    // Shift-xor and multiplication by an odd constant are both reversible, so distinct states give
    // distinct results.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Keeps the top 53 bits, which a double holds exactly, and scales them by 2^-53. The result is at
// least 0 and below 1.
double unitRandom(std::uint64_t& state) { return double(nextRandom(state) >> 11) * 0x1.0p-53; }

/// Random points of random polygons of 3 or more vertices (of their first fan triangle).
std::vector<tarnix::Vec3d> polygonSpots(const meshfile::Mesh& mesh, std::size_t count,
                                        std::uint64_t seed) {
    std::vector<std::uint32_t> faces;
    for (std::uint32_t i = 0; i < mesh.polygons.size(); ++i) {
        if (mesh.polygons[i].size() >= 3) faces.push_back(i);
    }
    std::vector<tarnix::Vec3d> out;
    // Without this return, the modulo below would divide by zero for a mesh with no usable
    // polygon.
    if (faces.empty()) return out;
    out.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        // Each polygon is about equally likely whatever its area, so small polygons get denser
        // spots. The draws advance the local copy of seed in a fixed order: polygon, u, v.
        const auto& face = mesh.polygons[faces[nextRandom(seed) % faces.size()]];
        double u = unitRandom(seed), v = unitRandom(seed);
        // Folds the half of the unit square outside the triangle back into it: u 0.7 and v 0.6
        // become 0.3 and 0.4. This keeps the spread even without drawing again.
        if (u + v > 1) u = 1 - u, v = 1 - v;
        const auto& a = mesh.points[face[0]];
        const auto& b = mesh.points[face[1]];
        const auto& c = mesh.points[face[2]];
        double p[3];
        for (int k = 0; k < 3; ++k) {
            // Widening b and c to double before subtracting makes the whole interpolation run in
            // 64 bits.
            p[k] = a[k] + u * (double(b[k]) - a[k]) + v * (double(c[k]) - a[k]);
        }
        out.push_back({p[0], p[1], p[2]});
    }
    return out;
}

// Returns a reference into p, so assigning through it moves the caller's point.
double& axisOf(tarnix::Vec3d& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

/// The spot, then the node's bump samples around it, in the order and with the arithmetic
/// of its bump output: one step ahead on x, y, z, then one step behind on x, y, z, each
/// from the spot's own coordinates.
void appendRenderGroup(std::vector<tarnix::Vec3d>& out, const tarnix::Vec3d& spot) {
    out.push_back(spot);
    for (double sign : {1.0, -1.0}) {
        for (int axis = 0; axis < 3; ++axis) {
            // A fresh copy for each sample keeps the offsets from adding up, so exactly one
            // coordinate differs from the spot. With the spot itself this makes the 7 points of
            // RENDER_GROUP.
            tarnix::Vec3d sample = spot;
            double& c = axisOf(sample, axis);
            c = sign > 0 ? c + tarnix::BUMP_STEP : c - tarnix::BUMP_STEP;
            out.push_back(sample);
        }
    }
}

}  // namespace

const char* spotKindName(SpotKind kind) {
    switch (kind) {
        case SpotKind::OnSurface:
            return "surface";
        case SpotKind::InReach:
            return "reach";
        case SpotKind::Far:
            return "far";
        case SpotKind::RenderLike:
            return "render";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::vector<tarnix::Vec3d> kindSpots(const Workload& work, SpotKind kind) {
    constexpr std::size_t PER_KIND = QUERY_COUNT / 3;
    // The xor makes this seed differ from the one finish gives makeQueryPoints for the same name.
    std::uint64_t seed = std::hash<std::string>{}(work.name) ^ 0x7A2F0C1D5E3B9A61ull;
    std::vector<tarnix::Vec3d> out;
    if (kind == SpotKind::OnSurface || kind == SpotKind::RenderLike) {
        // Both kinds use the same seed, so the render-like groups are built around exactly the
        // spots that OnSurface returns.
        std::vector<tarnix::Vec3d> spots = polygonSpots(work.mesh, PER_KIND, seed);
        if (kind == SpotKind::OnSurface) return spots;
        out.reserve(spots.size() * RENDER_GROUP);
        for (const tarnix::Vec3d& spot : spots) appendRenderGroup(out, spot);
        return out;
    }
    // Only InReach and Far get this far, so anything other than InReach means Far.
    QueryKind wanted = kind == SpotKind::InReach ? QueryKind::InReach : QueryKind::Far;
    for (std::size_t i = 0; i < work.queries.points.size(); ++i) {
        if (work.queries.kinds[i] != wanted) continue;
        const auto& p = work.queries.points[i];
        out.push_back({p[0], p[1], p[2]});
    }
    return out;
}

std::string sizeLabel(std::uint32_t targetEdges) {
    // Rounds to the nearest power of ten, so 1000 gives 3 but 5000 (log10 about 3.7) gives 4. The
    // target must be above 0 for the logarithm to be finite.
    int exponent = int(std::lround(std::log10(double(targetEdges))));
    return "1e" + std::to_string(exponent);
}

ModuleFixture& fixture() {
    static ModuleFixture made;
    return made;
}

std::vector<std::string> workloadNames() {
    std::vector<std::string> names;
    for (const auto& entry : specs()) names.push_back(entry.name);
    // Getting this name loads the example model, while the generated entries cost no mesh.
    if (example()) names.push_back("example:" + example()->name);
    return names;
}

Workload& workload(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Workload>> made;
    auto found = made.find(name);
    if (found != made.end()) return *found->second;
    auto work = std::make_unique<Workload>();
    // Set before finish runs, because the query seed is derived from it.
    work->name = name;
    bool known = false;
    for (const auto& entry : specs()) {
        if (entry.name != name) continue;
        work->mesh = makeShape(entry.shape, entry.targetEdges);
        finish(*work, true);
        known = true;
    }
    if (!known && example() && name == "example:" + example()->name) {
        // Copied rather than moved, since example() keeps its mesh for the life of the process.
        work->mesh = example()->mesh;
        finish(*work, false);
        known = true;
    }
    if (!known) fail("no workload named " + name);
    // The workload enters the map only after finish has filled it, so a later lookup finds it
    // complete. Map entries don't move, so returned references survive later insertions.
    return *made.emplace(name, std::move(work)).first->second;
}

}  // namespace bench
