// SPDX-License-Identifier: Apache-2.0
// Writing a rendered frame (the README's 960x640 RGBA render of the example): stb's PNG
// writer against ours at zlib levels 1 and 6, 16-bit PNG, and float EXR by compression.
// Each run writes a whole file; the `bytes` counter is its size.
#include <benchmark/benchmark.h>
#include <unistd.h>  // getpid

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/files/image_file.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;
using tarnixcli::ExrCompression;
using tarnixcli::Image;
using tarnixcli::ImageOptions;

/// The render, in each sample type the writers take.
struct Frame {
    std::int32_t width = 0, height = 0;
    // The three vectors hold the same samples in the same order, four per pixel, row after row.
    std::vector<std::uint8_t> narrow;
    std::vector<std::uint16_t> wide;
    std::vector<float> linear;
};

// Loaded on the first call and shared by the benchmarks afterwards. Registration doesn't call it,
// so listing the benchmarks reads no image.
const Frame& frame() {
    static const Frame loaded = [] {
        Frame f;
        int channels = 0;
        const std::string path = TARNIX_SOURCE_DIR "/docs/panel_block.png";
        // The final 4 makes stb deliver RGBA whatever the file stores; `channels` receives the
        // file's own count, which isn't needed.
        unsigned char* pixels = stbi_load(path.c_str(), &f.width, &f.height, &channels, 4);
        if (pixels == nullptr) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            std::exit(1);
        }
        // The cast makes the product a std::size_t; a 960x640 frame gives 2,457,600 samples.
        f.narrow.assign(pixels, pixels + 4 * std::size_t(f.width) * f.height);
        stbi_image_free(pixels);
        for (std::uint8_t v : f.narrow) {
            // 257 is 65535 / 255, so the full range maps exactly: 0 stays 0, 128 becomes 32896 and
            // 255 becomes 65535.
            f.wide.push_back(static_cast<std::uint16_t>(v * 257));
            // Plain scaling to 0..1, with no change of transfer curve.
            f.linear.push_back(v / 255.0f);
        }
        return f;
    }();
    return loaded;
}

// The process id keeps two runs at the same time from writing over each other's file. Benchmarks
// with the same extension share a path within a run, which works because finish() removes the file
// after each.
std::string outputPath(const char* extension) {
    return (fs::temp_directory_path() /
            ("tarnix_image_bench_" + std::to_string(::getpid()) + extension))
        .string();
}

// Runs after the timing loop and needs the file to exist, since fs::file_size throws otherwise.
// The size is that of the last iteration's file.
void finish(benchmark::State& state, const std::string& path) {
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
    fs::remove(path);
}

void stbPng(benchmark::State& state) {
    // Fetched ahead of the loop, so decoding the source image isn't timed.
    const Frame& f = frame();
    const std::string path = outputPath(".png");
    for (auto _ : state) {
        // stb returns 0 on failure. The last argument is the row stride in bytes, four for each
        // pixel.
        if (stbi_write_png(path.c_str(), f.width, f.height, 4, f.narrow.data(), f.width * 4) == 0) {
            state.SkipWithError("stb cannot write");
            return;
        }
    }
    finish(state, path);
}

template <class T>
void ours(benchmark::State& state, const std::vector<T>& samples, const char* extension,
          ImageOptions options) {
    const Frame& f = frame();
    const std::string path = outputPath(extension);
    // The span views the samples without copying them; they belong to the static frame, so they
    // outlast the loop.
    const Image image{f.width, f.height, 4, std::span(samples), {}, {}};
    for (auto _ : state) tarnixcli::writeImage(path, image, options);
    finish(state, path);
}

/// Files are written, so the wall time is what counts.
template <class F>
void add(const std::string& name, F run) {
    benchmark::RegisterBenchmark(name.c_str(), run)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void registerAll() {
    add("png8/stb", stbPng);
    for (int level : {1, 6}) {
        // `level` is captured by value because the lambda runs from main(), long after this loop
        // has ended.
        add("png8/libpng/level" + std::to_string(level), [level](benchmark::State& s) {
            ours(s, frame().narrow, ".png", {level, {}, 1});
        });
    }
    add("png16/libpng/level1", [](benchmark::State& s) {
        ours(s, frame().wide, ".png", {1, {}, 1});
    });
    const std::pair<const char*, ExrCompression> compressions[] = {
        {"none", ExrCompression::None}, {"zip", ExrCompression::Zip}, {"piz", ExrCompression::Piz}};
    // One thread first: OpenEXR's pool, once grown, stays.
    for (int threads : {1, 8}) {
        for (const auto& [name, compression] : compressions) {
            // Names come out like "exr/float/zip/threads8", so a benchmark filter can pick a
            // compression or a thread count.
            add("exr/float/" + std::string(name) + "/threads" + std::to_string(threads),
                [compression, threads](benchmark::State& s) {
                    ours(s, frame().linear, ".exr", {1, compression, threads});
                });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration has to come before the run, which goes through what is registered by then;
    // Initialize takes the library's own flags out of argv.
    registerAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
