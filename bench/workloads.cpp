#include "bench/workloads.h"

#include <cmath>
#include <map>
#include <memory>
#include <optional>

namespace bench {

namespace {

struct WorkloadSpec {
    std::string name;
    bool generated;
    Shape shape;
    std::uint32_t targetEdges;
};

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

std::optional<NamedMesh>& example() {
    static std::optional<NamedMesh> loaded = loadExampleMesh();
    return loaded;
}

void finish(Workload& work, bool generated) {
    work.object = fixture().addObject(work.mesh);
    tarnix::ObjectEdgeSet* set = fixture().edgeSet(work.object);
    work.selectedEdges = set->edgeCount;
    for (const auto& polygon : work.mesh.polygons) {
        if (polygon.size() >= 3) work.polygonEdges += polygon.size();
    }
    work.reach = queryReach(work.mesh, work.selectedEdges, generated);
    std::uint64_t seed = std::hash<std::string>{}(work.name);
    work.queries = makeQueryPoints(work.mesh, work.reach, QUERY_COUNT, seed);
}

}  // namespace

std::string sizeLabel(std::uint32_t targetEdges) {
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
    if (example()) names.push_back("example:" + example()->name);
    return names;
}

Workload& workload(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Workload>> made;
    auto found = made.find(name);
    if (found != made.end()) return *found->second;
    auto work = std::make_unique<Workload>();
    work->name = name;
    bool known = false;
    for (const auto& entry : specs()) {
        if (entry.name != name) continue;
        work->mesh = makeShape(entry.shape, entry.targetEdges);
        finish(*work, true);
        known = true;
    }
    if (!known && example() && name == "example:" + example()->name) {
        work->mesh = example()->mesh;
        finish(*work, false);
        known = true;
    }
    if (!known) fail("no workload named " + name);
    return *made.emplace(name, std::move(work)).first->second;
}

}  // namespace bench
