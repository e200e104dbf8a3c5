// SPDX-License-Identifier: Apache-2.0
#include "bench/mesh_generators.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#if __has_include("meshfile/obj_loader.h")
#include "meshfile/obj_loader.h"
// Builds two procedural meshes, a plate of inset panels and a bumpy sphere, and scatters query
// points around a given mesh. makeShape turns a wanted edge count into a grid size or segment
// count and hands it to one of the two builders. Both push their points in a fixed index order
// that their polygon loops then rely on. Random draws come from a locally seeded generator with no
// shared state, so equal arguments repeat the same draws. A mesh can also be read from an example
// folder when the loader header and the folder macro are present.
#define BENCH_HAS_OBJ_LOADER 1
#endif

namespace bench {

namespace {

// SplitMix64: a fixed sequence on every platform, unlike the standard distributions.
struct Random {
    std::uint64_t state;

    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// Uniform in [0, 1).
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
    double range(double lo, double hi) { return lo + (hi - lo) * unit(); }
    /// A uniform direction.
    std::array<double, 3> direction() {
        // Rejection sampling: points outside the unit ball are redrawn, since keeping the cube's
        // corners would favour its diagonals. About 52% pass (pi / 6), so the number of draws
        // varies. The lower bound avoids dividing by a length near zero.
        for (;;) {
            double x = range(-1, 1), y = range(-1, 1), z = range(-1, 1);
            double l = std::sqrt(x * x + y * y + z * z);
            if (l > 1e-3 && l <= 1) return {x / l, y / l, z / l};
        }
    }
};

// Panel plate

constexpr std::uint32_t PANEL_STEPS = 7;  // lattice steps per panel and axis
// Lattice positions inside a panel: border ring, bevel top, floor, hole, floor, bevel top.
constexpr float PANEL_OFFSETS[PANEL_STEPS] = {0.0f, 0.08f, 0.2f, 0.35f, 0.65f, 0.8f, 0.92f};
// 0: the panel's top ring, 1: its inset floor.
constexpr int PANEL_LEVELS[PANEL_STEPS] = {0, 0, 1, 1, 1, 1, 0};
constexpr std::uint32_t PANEL_HOLE_STEP = 3;
// Per panel: 5 lattice edges on each side of the bevel top (20), 3 on each side of its foot (12),
// 4 corner mitres and 4 hole edges.
constexpr double EDGES_PER_PANEL = 40.0;

float panelDepth(std::uint32_t cellX, std::uint32_t cellY) {
    // The cell's coordinates fill separate halves of the seed, so a panel keeps its depth whatever
    // the plate's size.
    Random random{(std::uint64_t(cellX) << 32) ^ cellY ^ 0x5DEECE66Dull};
    // Bevel run 0.12: depths 0.08 to 0.16 give slopes of 34 to 53 degrees.
    return float(random.range(0.08, 0.16));
}

struct PanelLattice {
    std::uint32_t side;  // points per axis
    // Row by row, matching the order in which makePanelPlate pushes the points.
    std::uint32_t index(std::uint32_t i, std::uint32_t j) const { return j * side + i; }
};

void addPanelQuad(meshfile::Mesh& mesh, const PanelLattice& lattice, std::uint32_t i,
                  std::uint32_t j) {
    // Counter-clockwise seen from above: the facets face +z.
    std::uint32_t c[4] = {lattice.index(i, j), lattice.index(i + 1, j), lattice.index(i + 1, j + 1),
                          lattice.index(i, j + 1)};
    float z[4];
    for (int k = 0; k < 4; ++k) z[k] = mesh.points[c[k]][2];
    // A bevel corner has one point off the plane of the other three: split it along the
    // diagonal through that point, so every facet is planar and the mitre is a fold.
    int odd = -1;
    // Exact float comparison works because a quad's heights are either 0 or copies of one panel's
    // depth. A straight bevel has two high and two low points, so it finds no odd one and stays a
    // single sloped quad.
    for (int k = 0; k < 4; ++k) {
        if (z[(k + 1) % 4] == z[(k + 2) % 4] && z[(k + 2) % 4] == z[(k + 3) % 4] &&
            z[k] != z[(k + 1) % 4]) {
            odd = k;
        }
    }
    if (odd < 0) {
        mesh.polygons.push_back({c[0], c[1], c[2], c[3]});
    } else if (odd == 0 || odd == 2) {
        mesh.polygons.push_back({c[0], c[1], c[2]});
        mesh.polygons.push_back({c[0], c[2], c[3]});
    } else {
        mesh.polygons.push_back({c[0], c[1], c[3]});
        mesh.polygons.push_back({c[1], c[2], c[3]});
    }
}

// Bumpy sphere

constexpr double BUMP_AMPLITUDE = 0.3;
constexpr double BUMP_WAVELENGTH = 2.0;
constexpr double FACET_SIZE = 0.25;  // the equator's segment length

// Both products stay within 1, so the result lies within 0.3 * 1.5 = 0.45 of zero.
double bump(double x, double y, double z) {
    double k = 2.0 * M_PI / BUMP_WAVELENGTH;
    double a = std::sin(k * x + 1.3) * std::sin(k * y + 0.7) * std::sin(k * z + 2.1);
    double b = std::sin(1.7 * k * (x + y) + 0.4) * std::sin(1.3 * k * (y - z) + 1.9);
    return BUMP_AMPLITUDE * (a + 0.5 * b);
}

std::array<float, 3> spherePoint(double radius, double theta, double phi) {
    double nx = std::sin(theta) * std::cos(phi);
    double ny = std::sin(theta) * std::sin(phi);
    double nz = std::cos(theta);
    // The bump is sampled at the undisplaced point in mesh units, not by angle, so a larger sphere
    // gets more bumps, not wider ones.
    double r = radius + bump(radius * nx, radius * ny, radius * nz);
    return {float(r * nx), float(r * ny), float(r * nz)};
}

// Calibration: selected edges at the node's default settings, measured with the module's
// own selection (bench_edges prints the counts). The plate is exact but for its rim.
constexpr double SPHERE_EDGES_PER_SEGMENT_SQUARED = 0.395;

}  // namespace

const char* shapeName(Shape shape) { return shape == Shape::HardSurface ? "panels" : "organic"; }

meshfile::Mesh makePanelPlate(std::uint32_t cells) {
    meshfile::Mesh mesh;
    PanelLattice lattice{cells * PANEL_STEPS + 1};
    mesh.points.reserve(std::size_t(lattice.side) * lattice.side);
    std::vector<float> depths(std::size_t(cells) * cells);
    for (std::uint32_t cy = 0; cy < cells; ++cy) {
        for (std::uint32_t cx = 0; cx < cells; ++cx) depths[cy * cells + cx] = panelDepth(cx, cy);
    }
    for (std::uint32_t j = 0; j < lattice.side; ++j) {
        for (std::uint32_t i = 0; i < lattice.side; ++i) {
            std::uint32_t cx = i / PANEL_STEPS, cy = j / PANEL_STEPS;
            std::uint32_t li = i % PANEL_STEPS, lj = j % PANEL_STEPS;
            // The lower level wins, so a point is on the floor only when both axes are: steps (2,
            // 1) stay on the top ring.
            int level = std::min(PANEL_LEVELS[li], PANEL_LEVELS[lj]);
            float z = 0.0f;
            // The last row and column have cx or cy equal to cells, past the depths of the plate,
            // but their step there is 0, so level is 0 and no depth is read.
            if (level > 0) z = -depths[cy * cells + cx];
            mesh.points.push_back(
                {float(cx) + PANEL_OFFSETS[li], float(cy) + PANEL_OFFSETS[lj], z});
        }
    }
    mesh.polygons.reserve(std::size_t(lattice.side) * lattice.side * 9 / 8,
                          std::size_t(lattice.side) * lattice.side * 4);
    for (std::uint32_t j = 0; j + 1 < lattice.side; ++j) {
        for (std::uint32_t i = 0; i + 1 < lattice.side; ++i) {
            if (i % PANEL_STEPS == PANEL_HOLE_STEP && j % PANEL_STEPS == PANEL_HOLE_STEP) continue;
            addPanelQuad(mesh, lattice, i, j);
        }
    }
    return mesh;
}

meshfile::Mesh makeBumpySphere(std::uint32_t segments) {
    // At 8 segments there are 4 rings; fewer than 4 segments would leave rings - 1 at zero or
    // wrapped around.
    segments = std::max<std::uint32_t>(segments, 8);
    std::uint32_t rings = segments / 2;
    double radius = segments * FACET_SIZE / (2.0 * M_PI);
    meshfile::Mesh mesh;
    mesh.points.reserve(std::size_t(rings - 1) * segments + 2);
    mesh.points.push_back(spherePoint(radius, 0.0, 0.0));  // north pole
    for (std::uint32_t r = 1; r < rings; ++r) {
        double theta = M_PI * r / rings;
        for (std::uint32_t s = 0; s < segments; ++s) {
            mesh.points.push_back(spherePoint(radius, theta, 2.0 * M_PI * s / segments));
        }
    }
    std::uint32_t south = std::uint32_t(mesh.points.size());
    mesh.points.push_back(spherePoint(radius, M_PI, 0.0));
    // Index 0 is the north pole, so r must be at least 1. The modulo closes each ring on its first
    // point: with 8 segments, ringPoint(1, 8) is 1 and ringPoint(2, 0) is 9.
    auto ringPoint = [segments](std::uint32_t r, std::uint32_t s) {
        return 1 + (r - 1) * segments + s % segments;
    };
    // Counter-clockwise seen from outside: theta grows southward, phi eastward.
    for (std::uint32_t s = 0; s < segments; ++s) {
        mesh.polygons.push_back({0, ringPoint(1, s), ringPoint(1, s + 1)});
    }
    for (std::uint32_t r = 1; r + 1 < rings; ++r) {
        for (std::uint32_t s = 0; s < segments; ++s) {
            mesh.polygons.push_back({ringPoint(r, s), ringPoint(r + 1, s), ringPoint(r + 1, s + 1),
                                     ringPoint(r, s + 1)});
        }
    }
    // Here s + 1 comes before s, the reverse of the north fan, because the ring is seen from the
    // other end.
    for (std::uint32_t s = 0; s < segments; ++s) {
        mesh.polygons.push_back({south, ringPoint(rings - 1, s + 1), ringPoint(rings - 1, s)});
    }
    return mesh;
}

meshfile::Mesh makeShape(Shape shape, std::uint32_t targetEdges) {
    if (shape == Shape::HardSurface) {
        // 1000 edges / 40 is 25 panels, so 5 cells per axis; 10000 edges give 15.8, rounded to 16.
        double cells = std::sqrt(double(targetEdges) / EDGES_PER_PANEL);
        return makePanelPlate(std::max<std::uint32_t>(1, std::uint32_t(std::lround(cells))));
    }
    double segments = std::sqrt(double(targetEdges) / SPHERE_EDGES_PER_SEGMENT_SQUARED);
    // Rounds to an even count so that segments / 2 rings is exact: 1000 edges give 50.3, then 25 *
    // 2 = 50.
    return makeBumpySphere(std::uint32_t(std::lround(segments / 2.0)) * 2);
}

std::optional<NamedMesh> loadExampleMesh() {
#if defined(BENCH_HAS_OBJ_LOADER) && defined(TARNIX_EXAMPLES_DIR)
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> files;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(TARNIX_EXAMPLES_DIR, error)) {
        if (entry.path().extension() == ".obj") files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes the choice repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        NamedMesh named{file.filename().string(), {}};
        std::string message;
        // A file that fails to load is skipped and the next one tried, with a fresh mesh.
        if (meshfile::loadObjFile(file.string(), &named.mesh, &message)) return named;
    }
#endif
    return std::nullopt;
}

// Query points

Bounds meshBounds(const meshfile::Mesh& mesh) {
    Bounds box{{0, 0, 0}, {0, 0, 0}};
    if (mesh.points.empty()) return box;
    box.min = box.max = mesh.points[0];
    for (const auto& p : mesh.points) {
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], p[a]);
            box.max[a] = std::max(box.max[a], p[a]);
        }
    }
    return box;
}

double Bounds::diagonal() const {
    double s = 0;
    for (int a = 0; a < 3; ++a) s += (double(max[a]) - min[a]) * (double(max[a]) - min[a]);
    return std::sqrt(s);
}

double queryReach(const meshfile::Mesh& mesh, std::uint32_t selectedEdges, bool generated) {
    constexpr double DEFAULT_DISTANCE = 0.5;
    if (generated || selectedEdges == 0) return DEFAULT_DISTANCE;
    // A square plate of panels has diagonal / sqrt(edges) = sqrt(2 / 40), about 0.22.
    double density = meshBounds(mesh).diagonal() / std::sqrt(double(selectedEdges));
    // A diagonal of 10 with 400 edges gives a density of 10 / 20 = 0.5, so the reach is 0.5 * 0.5
    // / 0.2236, about 1.12.
    return DEFAULT_DISTANCE * density / std::sqrt(2.0 / EDGES_PER_PANEL);
}

QueryPoints makeQueryPoints(const meshfile::Mesh& mesh, double reach, std::uint32_t count,
                            std::uint64_t seed) {
    QueryPoints out;
    out.points.reserve(count);
    out.kinds.reserve(count);
    Random random{seed};
    Bounds box = meshBounds(mesh);
    double diagonal = box.diagonal();
    std::array<double, 3> center;
    for (int a = 0; a < 3; ++a) center[a] = 0.5 * (double(box.min[a]) + box.max[a]);
    std::vector<std::uint32_t> faces;  // polygons with 3 or more vertices
    for (std::uint32_t i = 0; i < mesh.polygons.size(); ++i) {
        if (mesh.polygons[i].size() >= 3) faces.push_back(i);
    }
    for (std::uint32_t n = 0; n < count; ++n) {
        // Relies on the enumerators being 0, 1 and 2 in declaration order.
        auto kind = QueryKind(n % 3);
        std::array<double, 3> p = center;
        if (kind == QueryKind::Far || faces.empty()) {
            // Without a usable face the recorded kind changes too, so kinds matches how the point
            // was really placed.
            kind = QueryKind::Far;
            auto d = random.direction();
            double r = std::max(diagonal, 1.0) * random.range(1.0, 3.0);
            for (int a = 0; a < 3; ++a) p[a] = center[a] + d[a] * r;
        } else {
            const auto& face = mesh.polygons[faces[random.next() % faces.size()]];
            // A random point of the face's first fan triangle.
            double u = random.unit(), v = random.unit();
            // Folds the parallelogram's far half back onto the triangle, keeping the spread even:
            // (0.8, 0.6) becomes (0.2, 0.4).
            if (u + v > 1) u = 1 - u, v = 1 - v;
            const auto& a = mesh.points[face[0]];
            const auto& b = mesh.points[face[1]];
            const auto& c = mesh.points[face[2]];
            // The offset is from the surface, not from a selected edge. With a reach of 0.5,
            // OnSurface points stay within 0.005.
            double offset = reach * random.unit() * (kind == QueryKind::OnSurface ? 0.01 : 1.0);
            auto d = random.direction();
            for (int k = 0; k < 3; ++k) {
                p[k] = a[k] + u * (double(b[k]) - a[k]) + v * (double(c[k]) - a[k]) + d[k] * offset;
            }
        }
        out.points.push_back({float(p[0]), float(p[1]), float(p[2])});
        out.kinds.push_back(kind);
    }
    return out;
}

}  // namespace bench
