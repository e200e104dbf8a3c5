// SPDX-License-Identifier: Apache-2.0
// The tarnix command on hostile input: each run under a time bound that only a hang reaches
// (the bound guards the suite, it measures nothing), and the checks every hostile case
// shares: an answer exits 0; a refusal is one printable line and exit 2; no output file is
// left behind by a refusal.
//
// Under LeakSanitizer, what assimp leaks on its error paths is suppressed by the importer
// itself (meshfile/assimp_import.cpp); our own leaks still fail a run.
//
// The suite defines TARNIX_CLI_PATH, the built executable, and TARNIX_SOURCE_DIR.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "testkit/cli_runner.h"

namespace tarnix::testing {

/// Seconds a command may take before it counts as hung: far beyond any case here, even
/// under AddressSanitizer on two cores.
constexpr int HANG_SECONDS = 600;
/// The status a run killed by the bound reports (that of `timeout`).
constexpr int HUNG_STATUS = 124;

enum class Outcome { Answer, Refusal, Either };

/// Runs tarnix with `args` in `dir` (no standard input), its streams captured there.
inline CliResult runBounded(const std::filesystem::path& dir,
                            const std::vector<std::string>& args) {
    std::string command =
        "timeout -k 10 " + std::to_string(HANG_SECONDS) + " " + shellQuote(TARNIX_CLI_PATH);
    for (const std::string& arg : args) command += " " + shellQuote(arg);
    command += " < /dev/null > " + shellQuote((dir / "stdout.txt").string()) + " 2> " +
               shellQuote((dir / "stderr.txt").string());
    const int raw = std::system(command.c_str());
    CliResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = readWholeFile(dir / "stdout.txt");
    result.err = readWholeFile(dir / "stderr.txt");
    std::filesystem::remove(dir / "stdout.txt");
    std::filesystem::remove(dir / "stderr.txt");
    return result;
}

/// A refusal is one printable line after "tarnix: " and exit 2; an answer exits 0; and
/// each is what `want` allows.
inline void expectOutcome(const CliResult& r, Outcome want, const std::string& what) {
    EXPECT_NE(r.status, HUNG_STATUS) << what << ": no end within " << HANG_SECONDS << " s";
    if (r.status == 2) {
        EXPECT_NE(want, Outcome::Answer) << what << " refused: " << r.err;
        EXPECT_EQ(r.err.rfind("tarnix: ", 0), 0u) << what << ": " << r.err;
        ASSERT_FALSE(r.err.empty()) << what;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": not one line: " << r.err;
        for (char c : r.err.substr(0, r.err.size() - 1)) {
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                << what << ": a control byte in " << r.err;
        }
        return;
    }
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_NE(want, Outcome::Refusal) << what << " answered: " << r.out;
}

/// Files in `dir` other than `inputs`: what the commands left there.
inline std::vector<std::string> filesBesides(const std::filesystem::path& dir,
                                             const std::set<std::string>& inputs) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (inputs.count(name) == 0) names.push_back(name);
    }
    return names;
}

}  // namespace tarnix::testing
