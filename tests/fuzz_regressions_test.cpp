// SPDX-License-Identifier: Apache-2.0
// Replays every kept fuzz input (the seed corpora and the inputs that once failed)
// through the same harness bodies that the fuzzers run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "testkit/import_body.h"
#include "testkit/load_body.h"
#include "testkit/mesh_body.h"
#include "testkit/obj_body.h"
#include "testkit/uv_body.h"

namespace {

namespace fs = std::filesystem;
using CaseFunction = std::string (*)(const std::uint8_t*, std::size_t);

// Feeds kept input files to the fuzz harness bodies, one parameterised test for each harness.
// keptInputs() gathers a harness's files from the corpus and regressions folders of the source
// tree, and the test passes each file's bytes to the harness function, which returns an empty
// string when all is well. The count of live allocations is compared around each call, so a leak
// is tied to the input that caused it.
std::vector<fs::path> keptInputs(const std::string& name) {
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(TARNIX_SOURCE_DIR) / "fuzz" / kind / name;
        // A harness need not have both folders; a missing one adds no files.
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
                files.push_back(entry.path());
            }
        }
    }
    // Directory order is unspecified; sorting makes each run replay the files in the same order.
    std::sort(files.begin(), files.end());
    return files;
}

struct Harness {
    const char* name;
    CaseFunction run;
    // The least number of files, from both folders together. Without it an empty or misplaced
    // folder would pass, as the loop would have nothing to run.
    std::size_t leastSeeds;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const Harness& harness, std::ostream* out) { *out << harness.name; }

class FuzzReplay : public ::testing::TestWithParam<Harness> {};

TEST_P(FuzzReplay, EveryKeptInputHoldsItsPromisesAndLeaksNothing) {
    const Harness& harness = GetParam();
    const std::vector<fs::path> files = keptInputs(harness.name);
    ASSERT_GE(files.size(), harness.leastSeeds) << "seed corpus of " << harness.name;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        // Taken after the file has been read, so that just the harness call lies between the two
        // counts.
        const std::int64_t live = tarnix::liveAllocationCount();
        EXPECT_EQ(harness.run(bytes.data(), bytes.size()), "") << file;
        EXPECT_EQ(tarnix::liveAllocationCount(), live) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Harnesses, FuzzReplay,
                         ::testing::Values(Harness{"mesh", tarnix::fuzz::runMeshCase, 10},
                                           Harness{"load", tarnix::fuzz::runLoadCase, 4},
                                           Harness{"obj", tarnix::fuzz::runObjCase, 4},
                                           Harness{"import", tarnix::fuzz::runImportCase, 9},
                                           Harness{"uv", tarnix::fuzz::runUvCase, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
