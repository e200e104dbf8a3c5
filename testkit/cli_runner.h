// SPDX-License-Identifier: Apache-2.0
// Tests of the tarnix executable: each test in a folder of its own, the command run with
// its arguments and standard input, its exit status and both streams captured.
//
// The suite defines TARNIX_CLI_PATH, the built executable.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarnix::testing {

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

/// The word in single quotes for the shell, its own single quotes escaped.
inline std::string shellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

inline std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The comma-separated numbers of a CSV row.
inline std::vector<double> csvNumbers(const std::string& line) {
    std::vector<double> values;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, ',');) values.push_back(std::stod(field));
    return values;
}

/// The lines of a text, without their line ends.
inline std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

/// The lines of a text that start with `start`.
inline std::vector<std::string> linesStarting(const std::string& text, const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& line : textLines(text)) {
        if (line.rfind(start, 0) == 0) found.push_back(line);
    }
    return found;
}

/// The files in `folder` whose names start with `start` and end with `end`, sorted.
inline std::vector<std::string> filesLike(const std::filesystem::path& folder,
                                          const std::string& start, const std::string& end) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= start.size() + end.size() && name.rfind(start, 0) == 0 &&
            name.compare(name.size() - end.size(), end.size(), end) == 0) {
            found.push_back(entry.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

class CliRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("tarnix_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    /// Puts `bin` before the system's folders on the PATH of the commands run from now on.
    void usePathBefore(const std::filesystem::path& bin) {
        environment_ = "PATH=" + shellQuote(bin.string() + ":/usr/bin:/bin") + " ";
    }

    /// Writes the bytes to `name` in the test's folder; its path.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    /// Runs tarnix with the arguments and `input` on standard input.
    CliResult run(const std::vector<std::string>& args, const std::string& input = "") const {
        std::string command = environment_ + shellQuote(TARNIX_CLI_PATH);
        for (const std::string& arg : args) command += " " + shellQuote(arg);
        command += " < " + shellQuote(write("stdin.txt", input)) + " > " +
                   shellQuote(path("stdout.txt")) + " 2> " + shellQuote(path("stderr.txt"));
        const int raw = std::system(command.c_str());
        CliResult result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = readWholeFile(path("stdout.txt"));
        result.err = readWholeFile(path("stderr.txt"));
        return result;
    }

    /// run, expecting exit status 0.
    CliResult runZero(const std::vector<std::string>& args, const std::string& input = "") const {
        CliResult result = run(args, input);
        EXPECT_EQ(result.status, 0) << result.err;
        return result;
    }

    /// run, expecting exit status 0 and nothing on standard error.
    CliResult runOk(const std::vector<std::string>& args, const std::string& input = "") const {
        CliResult result = runZero(args, input);
        EXPECT_EQ(result.err, "");
        return result;
    }

    std::filesystem::path dir_;
    std::string environment_;  // NAME=VALUE words before the command, shell-quoted
};

}  // namespace tarnix::testing
