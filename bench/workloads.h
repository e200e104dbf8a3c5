// The meshes the benchmarks share, each with its object in the module fixture and its
// query points, made once per process and kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/mesh_generators.h"
#include "bench/module_fixture.h"

namespace bench {

struct Workload {
    std::string name;  // "panels-1e4", "organic-1e6", "example:<file>"
    standin::Mesh mesh;
    HostItemId object = 0;
    double reach = 0.5;
    QueryPoints queries;
    std::uint32_t selectedEdges = 0;
    std::uint64_t polygonEdges = 0;  // edge occurrences over polygons of 3 or more vertices
};

/// Query points per workload.
inline constexpr std::uint32_t QUERY_COUNT = 30000;

/// The fixture all benchmarks of a process use (made on first use).
ModuleFixture& fixture();

/// The generated workloads, shape by shape, size by size (TARGET_EDGE_COUNTS), then the
/// example model when there is one. Made on first use of each.
std::vector<std::string> workloadNames();
Workload& workload(const std::string& name);

/// "1e3" for 1000 and so on.
std::string sizeLabel(std::uint32_t targetEdges);

}  // namespace bench
