// SPDX-License-Identifier: Apache-2.0
// The flat corner table against a vector per polygon, side by side on the triangles of a
// grid: building by appending polygons, walking every corner, and the heap each holds per
// triangle (malloc's own count of bytes in use, so its per-block overhead is in it).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "meshfile/corner_table.h"

namespace {

using Nested = std::vector<std::vector<std::uint32_t>>;
using Flat = meshfile::CornerTable<std::uint32_t>;

// Bytes malloc has handed out: from its arenas and, for large blocks, mapped on their own.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The two triangles of each cell of a side x side grid of points.
template <class Table>
Table gridTriangles(std::uint32_t side) {
    Table table;
    for (std::uint32_t j = 0; j + 1 < side; ++j) {
        for (std::uint32_t i = 0; i + 1 < side; ++i) {
            const std::uint32_t a = j * side + i;
            table.push_back({a, a + 1, a + side + 1});
            table.push_back({a, a + side + 1, a + side});
        }
    }
    return table;
}

template <class Table>
void buildTriangles(benchmark::State& state) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    const double triangles = 2.0 * (side - 1) * (side - 1);
    double heap = 0.0;
    for (auto _ : state) {
        const std::size_t before = heapInUse();
        Table table = gridTriangles<Table>(side);
        heap = double(heapInUse() - before);
        benchmark::DoNotOptimize(table.size());
    }
    state.counters["triangles"] = triangles;
    state.counters["heap_B_per_triangle"] = heap / triangles;
    state.counters["triangles_per_s"] =
        benchmark::Counter(triangles, benchmark::Counter::kIsIterationInvariantRate);
}

template <class Table>
void walkCorners(benchmark::State& state) {
    const auto side = static_cast<std::uint32_t>(state.range(0));
    const Table table = gridTriangles<Table>(side);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const auto& polygon : table) {
            for (const std::uint32_t v : polygon) sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["triangles_per_s"] = benchmark::Counter(
        2.0 * (side - 1) * (side - 1), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK_TEMPLATE(buildTriangles, Nested)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(buildTriangles, Flat)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(walkCorners, Nested)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(walkCorners, Flat)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
