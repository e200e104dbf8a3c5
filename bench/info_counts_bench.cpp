// SPDX-License-Identifier: Apache-2.0
// What `info` counts beyond the edge set, on the bumpy sphere cut into about 1e6 triangles:
// the mesh report (zero-area, non-planar and non-manifold counts) on one thread beside all
// of them, and the edges of each kind as they were counted (a node, a host and a copy of the
// mesh per kind) beside the counts on the command's own host (polygons/s each). The
// processor and its vector extensions are printed first, as every benchmark report names
// them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench/mesh_generators.h"
#include "cli/setup/linked_edges.h"
#include "cli/setup/object_size.h"
#include "meshfile/mesh_report.h"

namespace bench {

namespace {

const meshfile::Mesh& sphere() {
    static const meshfile::Mesh mesh = [] {
        const meshfile::Mesh quads = makeBumpySphere(1000);
        meshfile::Mesh triangles;
        triangles.points = quads.points;
        for (const auto& polygon : quads.polygons) {
            for (std::size_t k = 1; k + 1 < polygon.size(); ++k) {
                triangles.polygons.push_back({polygon[0], polygon[k], polygon[k + 1]});
            }
        }
        return triangles;
    }();
    return mesh;
}

void perPolygon(benchmark::State& state) {
    state.counters["polygons/s"] = benchmark::Counter(
        double(sphere().polygons.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void reportBenchmark(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(meshfile::reportMesh(sphere(), 1e-4, threads));
    }
    perPolygon(state);
}

const tarnix::Setting FOLD_KINDS[] = {tarnix::SETTING_PERIMETER_EDGES, tarnix::SETTING_INNER_EDGES,
                                      tarnix::SETTING_OUTER_EDGES};

// As info counted them: each kind alone a node of its own, with the mesh copied into its host.
void ownHostsBenchmark(benchmark::State& state) {
    const tarnixcli::NodeOptions options;
    const tarnixcli::ObjectSize size = tarnixcli::objectSizeOf(sphere());
    for (auto _ : state) {
        for (const tarnix::Setting kind : FOLD_KINDS) {
            std::unique_ptr<tarnixcli::NodeDriver> driver =
                tarnixcli::linkedNode(tarnixcli::kindAlone(options, kind), size);
            const HostItemId item =
                driver->host().addObject(meshfile::Mesh(sphere().points, sphere().polygons));
            benchmark::DoNotOptimize(tarnixcli::buildEdgeSet(*driver, item, "sphere")->edgeCount);
        }
    }
    perPolygon(state);
}

// As info counts them now: on the command's host, with what the report and the command's set
// give (the set and the report are made before, as info makes them for itself).
void heldMeshBenchmark(benchmark::State& state) {
    const tarnixcli::NodeOptions options;
    const tarnixcli::ObjectSize size = tarnixcli::objectSizeOf(sphere());
    std::unique_ptr<tarnixcli::NodeDriver> driver = tarnixcli::linkedNode(options, size);
    const HostItemId item = driver->host().addObject(sphere());
    const std::uint32_t selected = tarnixcli::buildEdgeSet(*driver, item, "sphere")->edgeCount;
    const meshfile::MeshReport report = meshfile::reportMesh(sphere(), 0.0);
    const bool plain = report.nonManifoldEdges == 0 && report.edgeRepeatingPolygons == 0 &&
                       report.fewCornerPolygons == 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarnixcli::edgeCountsOfFoldKinds(
            *driver, item, options, size, "", "", "sphere",
            plain ? std::optional(tarnixcli::PlainMeshCounts{selected, report.loneEdges})
                  : std::nullopt));
    }
    perPolygon(state);
}

void printProcessor() {
    std::ifstream cpu("/proc/cpuinfo");
    std::string line, model, flags;
    while (std::getline(cpu, line) && (model.empty() || flags.empty())) {
        if (model.empty() && line.rfind("model name", 0) == 0)
            model = line.substr(line.find(':') + 2);
        if (flags.empty() && line.rfind("flags", 0) == 0) flags = line;
    }
    std::string vectors;
    for (const char* extension : {"sse4_2", "avx", "avx2", "fma", "avx512f", "avx512bw"}) {
        if (flags.find(std::string(" ") + extension + " ") != std::string::npos ||
            flags.ends_with(std::string(" ") + extension)) {
            vectors.append(vectors.empty() ? "" : " ").append(extension);
        }
    }
    std::printf("processor: %s, %u hardware threads; vector extensions: %s\n", model.c_str(),
                std::thread::hardware_concurrency(), vectors.c_str());
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    bench::printProcessor();
    benchmark::RegisterBenchmark("mesh report", bench::reportBenchmark)
        ->Arg(1)
        ->Arg(0)
        ->ArgName("threads (0: all)")
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("edges by kind/hosts of their own", bench::ownHostsBenchmark)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("edges by kind/the command's host", bench::heldMeshBenchmark)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
