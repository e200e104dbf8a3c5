// SPDX-License-Identifier: Apache-2.0
// A bake's texels/s against the renderer's spots/s: the same mesh (the panel plate, with its
// UVs projected from above), the same output (Alpha) and the same threads, both through
// tarnixer.so loaded as a host loads it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "bench/mesh_generators.h"
#include "bench/module_fixture.h"
#include "cli/bake/bake.h"
#include "cli/render/render_command.h"
#include "cli/setup/node_setup.h"

namespace {

constexpr std::uint32_t PLATE_CELLS = 16;
constexpr std::int32_t SIZE = 1024;

/// The mesh with each corner's UV its (x, y) scaled into the unit square (a projection from
/// above: where faces overlap in it, the first in file order is baked).
meshfile::Mesh withProjectedUvs(meshfile::Mesh mesh) {
    float low[2] = {1e30f, 1e30f}, high[2] = {-1e30f, -1e30f};
    for (const auto& p : mesh.points) {
        for (int a = 0; a < 2; ++a)
            low[a] = std::min(low[a], p[a]), high[a] = std::max(high[a], p[a]);
    }
    const float side = std::max(high[0] - low[0], high[1] - low[1]);
    for (const auto& polygon : mesh.polygons) {
        std::vector<std::array<float, 2>> uvs;
        for (std::uint32_t index : polygon) {
            const auto& p = mesh.points[index];
            uvs.push_back({(p[0] - low[0]) / side, (p[1] - low[1]) / side});
        }
        mesh.uvs.push_back(uvs);
    }
    return mesh;
}

meshfile::Mesh plateWithUvs() { return withProjectedUvs(bench::makePanelPlate(PLATE_CELLS)); }

std::string writeObj(const meshfile::Mesh& mesh) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tarnix_bake_bench_" + std::to_string(::getpid()) + ".obj"))
                                 .string();
    std::ofstream out(path);
    for (const auto& p : mesh.points) out << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
    for (const auto& polygon : mesh.polygons) {
        out << "f";
        for (std::uint32_t index : polygon) out << " " << index + 1;
        out << "\n";
    }
    return path;
}

/// A bake of `outputs` (Alpha unless told) into one tile of `size` x `size` texels, padding 8.
void bakeAlphaOf(benchmark::State& state, const meshfile::Mesh& mesh, std::int32_t size,
                 std::int32_t threads, const std::string& outputs = "Alpha") {
    const std::vector<tarnixcli::UvTriangle> triangles = tarnixcli::uvTriangles(mesh);
    tarnixcli::NodeOptions options;
    options.modulePath = TARNIX_MODULE_PATH;
    const tarnixcli::NodeSetup setup(options);
    std::unique_ptr<tarnixcli::NodeDriver> driver = setup.loadedDriver();
    tarnixcli::BakeJob job{driver.get(), 0,    &mesh, tarnixcli::bakeOutputs(*driver, outputs),
                           threads,      false};
    setup.prepare(*driver);
    job.object = driver->host().addObject(mesh);
    const tarnixcli::TileGrid grid{1001, size, size, 1, 8.0};
    std::uint64_t texels = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const tarnixcli::BakedTile tile = tarnixcli::bakeTile(job, triangles, grid, "bench");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        texels += tile.texels;
        benchmark::DoNotOptimize(tile.values.data());
    }
    state.counters["texels/s"] = double(texels) / seconds;
    state.counters["texels"] = double(texels) / double(state.iterations());
}

void bakeAlpha(benchmark::State& state) {
    bakeAlphaOf(state, plateWithUvs(), SIZE, std::int32_t(state.range(0)));
}

// The requests whose cost over Alpha alone the spot's work sets: Alpha, the renderer's three
// (Alpha, Color and Bump, whose six mask samples are the most of it) and all eleven.
const char* const OUTPUT_SETS[] = {
    "Alpha",
    "Alpha,Color,Bump",
    "Color,Alpha,Luminosity,Diffuse,Specular,Glossiness,Reflection,Transparency,"
    "Refraction Index,Translucency,Bump",
};
const char* const OUTPUT_SET_LABELS[] = {"Alpha", "Alpha+Color+Bump", "all eleven"};

/// The plate's bake of one output set (range 0) on `range(1)` threads, each set beside the
/// others at the same threads: their ratios are the cost of the outputs over Alpha's.
void bakeOutputSet(benchmark::State& state) {
    const auto set = static_cast<std::size_t>(state.range(0));
    state.SetLabel(OUTPUT_SET_LABELS[set]);
    bakeAlphaOf(state, plateWithUvs(), SIZE, std::int32_t(state.range(1)), OUTPUT_SETS[set]);
}

/// The example at 4096 x 4096 on every core: its wall time.
void bakeExample4096(benchmark::State& state) {
    const std::optional<bench::NamedMesh> example = bench::loadExampleMesh();
    if (!example) {
        state.SkipWithError("no example mesh");
        return;
    }
    state.SetLabel(example->name);
    bakeAlphaOf(state, withProjectedUvs(example->mesh), 4096,
                std::max(1, int(std::thread::hardware_concurrency())));
}

/// The renderer's own figure: the spots/s of its closing line (the frame's rendering alone).
void renderAlpha(benchmark::State& state) {
    const std::string obj = writeObj(plateWithUvs());
    tarnixcli::RenderOptions options;
    options.node.modulePath = TARNIX_MODULE_PATH;
    options.meshPath = obj;
    options.outputPath = obj + ".png";
    options.width = options.height = SIZE;
    options.samples = 1;
    options.threads = std::int32_t(state.range(0));
    options.view = tarnixcli::RenderView::Alpha;
    options.progress = false;
    double rates = 0.0, spots = 0.0;
    for (auto _ : state) {
        const std::string line = tarnixcli::runRender(options);
        unsigned long long count = 0;
        double rate = 0.0;
        const std::size_t at = line.find(" s, ");
        if (at == std::string::npos ||
            std::sscanf(line.c_str() + at, " s, %llu spots, %lf spots/s", &count, &rate) != 2) {
            bench::fail("unexpected render report: " + line);
        }
        rates += rate;
        spots += double(count);
    }
    std::filesystem::remove(obj);
    std::filesystem::remove(obj + ".png");
    state.counters["spots/s"] = rates / double(state.iterations());
    state.counters["spots"] = spots / double(state.iterations());
}

void threadCounts(benchmark::internal::Benchmark* b) {
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    for (int n = 1; n < cores; n *= 4) b->Arg(n);
    b->Arg(cores);
}

BENCHMARK(bakeAlpha)->Apply(threadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bakeOutputSet)
    ->ArgsProduct({{0, 1, 2}, {1, std::max(1, int(std::thread::hardware_concurrency()))}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(bakeExample4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(renderAlpha)->Apply(threadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
