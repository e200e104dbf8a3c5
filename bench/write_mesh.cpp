// SPDX-License-Identifier: Apache-2.0
// Writes a generated benchmark mesh as an OBJ file, for timing the command line's render on
// the same shapes the benchmarks measure:
//   bench_write_mesh panels|organic SELECTED_EDGES FILE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/mesh_generators.h"

namespace {

int usage() {
    std::fputs("usage: bench_write_mesh panels|organic SELECTED_EDGES FILE\n", stderr);
    return 2;
}

bool writeObj(const meshfile::Mesh& mesh, const char* path) {
    std::FILE* out = std::fopen(path, "w");
    if (!out) return false;
    std::fprintf(out, "# %zu points, %zu polygons\n", mesh.points.size(), mesh.polygons.size());
    // Nine significant digits give every 32-bit coordinate back exactly.
    for (const auto& p : mesh.points) std::fprintf(out, "v %.9g %.9g %.9g\n", p[0], p[1], p[2]);
    for (const auto& polygon : mesh.polygons) {
        std::fputc('f', out);
        for (std::uint32_t v : polygon) std::fprintf(out, " %u", v + 1);
        std::fputc('\n', out);
    }
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return usage();
    std::string shape = argv[1];
    if (shape != "panels" && shape != "organic") return usage();
    long edges = std::strtol(argv[2], nullptr, 10);
    if (edges <= 0) return usage();
    bench::Shape which = shape == "panels" ? bench::Shape::HardSurface : bench::Shape::Organic;
    if (!writeObj(bench::makeShape(which, std::uint32_t(edges)), argv[3])) {
        std::fprintf(stderr, "bench_write_mesh: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
