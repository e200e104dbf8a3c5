// SPDX-License-Identifier: Apache-2.0
// The bake of the long-run script (scripts/soak.sh): one `tarnix bake` command line run RUNS
// times in one process, through the command's own entry, with the process's resident size
// after each run.
//
//   bake_soak RUNS KEEP_DIR RSS_FILE bake MESH -o OUT.png [bake options...]
//
// After run k, OUT is copied to KEEP_DIR/bake_kkk.EXT (k from 1, three digits) and the line
// "k rss_kB" (VmRSS from /proc/self/statm) is appended to RSS_FILE; line "0 ..." is before
// the first run. Stops at the first run that fails, with its exit status.
#include <unistd.h>  // sysconf

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

long residentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

/// The value of -o or --output among the command's words; empty when there is none.
std::string outputOf(const std::vector<std::string>& words) {
    for (std::size_t k = 0; k + 1 < words.size(); ++k) {
        if (words[k] == "-o" || words[k] == "--output") return words[k + 1];
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || std::string(argv[4]) != "bake") {
        std::fputs("usage: bake_soak RUNS KEEP_DIR RSS_FILE bake MESH -o OUT [options...]\n",
                   stderr);
        return 2;
    }
    const int runs = std::stoi(argv[1]);
    const std::filesystem::path keep = argv[2];
    std::ofstream rss(argv[3]);
    // The command line as tarnix gets it: the program, then bake and its arguments.
    std::vector<std::string> words(argv + 4, argv + argc);
    const std::filesystem::path output = outputOf(words);
    if (output.empty() || output.string().find("<UDIM>") != std::string::npos) {
        std::fputs("bake_soak: the bake needs -o with one output file\n", stderr);
        return 2;
    }
    rss << 0 << ' ' << residentKilobytes() << '\n' << std::flush;
    for (int run = 1; run <= runs; ++run) {
        std::vector<std::string> copy = words;
        std::vector<char*> args{argv[0]};
        for (std::string& word : copy) args.push_back(word.data());
        args.push_back(nullptr);
        const int status = tarnixcli::runTarnix(static_cast<int>(args.size() - 1), args.data());
        if (status != 0) return status;
        char name[32];
        std::snprintf(name, sizeof name, "bake_%03d", run);
        std::filesystem::copy_file(output, keep / (name + output.extension().string()),
                                   std::filesystem::copy_options::overwrite_existing);
        rss << run << ' ' << residentKilobytes() << '\n' << std::flush;
    }
    return 0;
}
