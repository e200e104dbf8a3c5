// SPDX-License-Identifier: Apache-2.0
// Mesh files in: load (points/s of the file's vertices), exact weld (points/s), the repair
// and the facing of closed parts (polygons/s) of a 1-million-triangle binary STL and binary
// PLY, beside the edge-set build of the same welded mesh (points/s), all from files written
// in a temporary folder at start-up. The load runs as the command runs it, the import in a
// child process, and beside it in this process: the difference is what the child costs.
// A binary PLY of the common layout is read by our own reader; beside it, the same file
// through the library's importer (in the child and in this process), as it was read before.
#include <benchmark/benchmark.h>
#include <unistd.h>  // getpid

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/mesh_generators.h"
#include "bench/module_fixture.h"
#include "bench/workloads.h"
#include "meshfile/mesh_file.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// The bumpy sphere with each quad cut into two triangles: about 1e6 triangles at 1000
// segments.
meshfile::Mesh triangleSphere(std::uint32_t segments) {
    const meshfile::Mesh sphere = makeBumpySphere(segments);
    meshfile::Mesh mesh;
    mesh.points = sphere.points;
    for (const auto& polygon : sphere.polygons) {
        for (std::size_t k = 1; k + 1 < polygon.size(); ++k) {
            mesh.polygons.push_back({polygon[0], polygon[k], polygon[k + 1]});
        }
    }
    return mesh;
}

// Writes the value's bytes in the machine's own order, which matches both little-endian formats on
// a little-endian host. The type of `value` sets the field width, hence the explicit casts at the
// calls.
template <typename T>
void put(std::ofstream& out, T value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

void writeBinaryStl(const meshfile::Mesh& mesh, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(80, ' ');
    put(out, static_cast<std::uint32_t>(mesh.polygons.size()));
    for (const auto& triangle : mesh.polygons) {
        for (int i = 0; i < 3; ++i) put(out, 0.0f);
        for (std::uint32_t v : triangle) {
            for (float c : mesh.points[v]) put(out, c);
        }
        put(out, std::uint16_t(0));
    }
}

void writeBinaryPly(const meshfile::Mesh& mesh, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << mesh.points.size()
        << "\nproperty float x\nproperty float y\nproperty float z\nelement face "
        << mesh.polygons.size() << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const auto& p : mesh.points) {
        for (float c : p) put(out, c);
    }
    for (const auto& triangle : mesh.polygons) {
        put(out, std::uint8_t(3));
        for (std::uint32_t v : triangle) put(out, static_cast<std::int32_t>(v));
    }
}

struct Files {
    fs::path dir;
    std::map<std::string, std::string> paths;  // by format name
    Files() {
        dir = fs::temp_directory_path() / ("tarnix_import_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const meshfile::Mesh mesh = triangleSphere(1000);
        paths["stl"] = (dir / "sphere.stl").string();
        paths["ply"] = (dir / "sphere.ply").string();
        paths["small ply"] = (dir / "small.ply").string();
        writeBinaryStl(mesh, paths["stl"]);
        writeBinaryPly(mesh, paths["ply"]);
        writeBinaryPly(triangleSphere(8), paths["small ply"]);
    }
    ~Files() { fs::remove_all(dir); }
};

// The files are written on the first call and removed when statics are destroyed at normal exit.
// The benchmarks call this before their loops, so the writing is not timed.
Files& files() {
    static Files made;
    return made;
}

meshfile::Mesh loadOrFail(const std::string& path, meshfile::WeldMode mode, bool contained = true) {
    meshfile::MeshFileOptions options;
    options.weld.mode = mode;
    options.repair = false;  // timed on its own below
    options.containment.contained = contained;
    meshfile::Mesh mesh;
    std::string error;
    if (!meshfile::loadMeshFile(path, options, &mesh, &error)) fail(error);
    return mesh;
}

using benchmark::Counter;

void loadBenchmark(benchmark::State& state, const std::string& format, bool contained) {
    const std::string& path = files().paths[format];
    std::size_t points = 0;
    for (auto _ : state) {
        meshfile::Mesh mesh = loadOrFail(path, meshfile::WeldMode::None, contained);
        points = mesh.points.size();
        benchmark::DoNotOptimize(mesh);
    }
    state.counters["points/s"] = Counter(double(points), Counter::kIsIterationInvariantRate);
    state.counters["file points"] = double(points);
}

// The file through the library's importer alone, as the load read PLY before our reader.
void importerBenchmark(benchmark::State& state, const std::string& format, bool contained) {
    const std::string& path = files().paths[format];
    meshfile::ImportContainment containment;
    containment.contained = contained;
    std::size_t points = 0;
    for (auto _ : state) {
        meshfile::Mesh mesh;
        std::string error;
        if (!meshfile::importContained(path, meshfile::ImportFormat::Ply, meshfile::ImportLimits{},
                                       containment, &mesh, nullptr, &error)) {
            fail(error);
        }
        points = mesh.points.size();
        benchmark::DoNotOptimize(mesh);
    }
    state.counters["points/s"] = Counter(double(points), Counter::kIsIterationInvariantRate);
    state.counters["file points"] = double(points);
}

void weldBenchmark(benchmark::State& state, const std::string& format) {
    const meshfile::Mesh unwelded = loadOrFail(files().paths[format], meshfile::WeldMode::None);
    meshfile::WeldStats stats;
    for (auto _ : state) {
        state.PauseTiming();
        meshfile::Mesh mesh = unwelded;
        state.ResumeTiming();
        stats = meshfile::weldPoints(&mesh, meshfile::WeldMode::Exact);
        benchmark::DoNotOptimize(mesh);
    }
    state.counters["points/s"] =
        Counter(double(stats.filePoints), Counter::kIsIterationInvariantRate);
    state.counters["file points"] = double(stats.filePoints);
    state.counters["points"] = double(stats.points);
}

void repairBenchmark(benchmark::State& state, const std::string& format) {
    const meshfile::Mesh welded = loadOrFail(files().paths[format], meshfile::WeldMode::Exact);
    for (auto _ : state) {
        state.PauseTiming();
        meshfile::Mesh mesh = welded;
        state.ResumeTiming();
        benchmark::DoNotOptimize(meshfile::repairMesh(&mesh, meshfile::repairTolerance(mesh)));
    }
    state.counters["polygons/s"] =
        Counter(double(welded.polygons.size()), Counter::kIsIterationInvariantRate);
}

void facingBenchmark(benchmark::State& state, const std::string& format) {
    const meshfile::Mesh welded = loadOrFail(files().paths[format], meshfile::WeldMode::Exact);
    meshfile::FacingStats stats;
    for (auto _ : state) stats = meshfile::findFacing(welded);
    state.counters["polygons/s"] =
        Counter(double(welded.polygons.size()), Counter::kIsIterationInvariantRate);
    state.counters["closed parts"] = double(stats.closedParts);
}

void edgeSetBenchmark(benchmark::State& state, const std::string& format) {
    const meshfile::Mesh mesh = loadOrFail(files().paths[format], meshfile::WeldMode::Auto);
    const HostItemId object = fixture().addObject(mesh);
    for (auto _ : state) {
        state.PauseTiming();
        fixture().releaseEdgeSets();
        state.ResumeTiming();
        benchmark::DoNotOptimize(fixture().edgeSet(object));
    }
    state.counters["points/s"] =
        Counter(double(mesh.points.size()), Counter::kIsIterationInvariantRate);
    state.counters["points"] = double(mesh.points.size());
    state.counters["polygons"] = double(mesh.polygons.size());
}

void registerAll() {
    // A file of 64 triangles: what the child costs a file beside an import of no weight.
    for (const bool contained : {true, false}) {
        benchmark::RegisterBenchmark(contained ? "load/small ply" : "load in process/small ply",
                                     loadBenchmark, "small ply", contained)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const std::string format : {"stl", "ply"}) {
        benchmark::RegisterBenchmark(("load/" + format).c_str(), loadBenchmark, format, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("load in process/" + format).c_str(), loadBenchmark, format,
                                     false)
            ->Unit(benchmark::kMillisecond);
        if (format == "ply") {
            benchmark::RegisterBenchmark("load through the importer/ply", importerBenchmark, format,
                                         true)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("load through the importer in process/ply",
                                         importerBenchmark, format, false)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("weld/" + format).c_str(), weldBenchmark, format)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("repair/" + format).c_str(), repairBenchmark, format)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("facing/" + format).c_str(), facingBenchmark, format)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("edge set build/" + format).c_str(), edgeSetBenchmark, format)
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

}  // namespace bench

int main(int argc, char** argv) {
    bench::registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
