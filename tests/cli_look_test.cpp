// The tarnix command end to end: the values it refuses, its camera and framing, and how it
// answers mistyped subcommands.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string quote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class LookCli : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("tarnix_look_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string& name) const { return dir_ / name; }

    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name).string();
    }

    Result run(const std::vector<std::string>& args, const std::string& input = "") const {
        std::string command = quote(TARNIX_CLI_PATH);
        for (const std::string& arg : args) command += " " + quote(arg);
        command += " < " + quote(write("stdin.txt", input)) + " > " +
                   quote(path("stdout.txt").string()) + " 2> " + quote(path("stderr.txt").string());
        const int raw = std::system(command.c_str());
        Result result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = readFile(path("stdout.txt"));
        result.err = readFile(path("stderr.txt"));
        return result;
    }

    fs::path dir_;
};

// Values the panel would not take

TEST_F(LookCli, SettingsOutsideThePanelsRangeAreRefusedNamingIt) {
    const struct {
        const char* set;
        const char* message;
    } cases[] = {
        {"Base Refraction Index=5", "bad value '5' for \"Base Refraction Index\": must be 1 to 3"},
        {"Tarnix Refraction Index=0.99",
         "bad value '0.99' for \"Tarnix Refraction Index\": must be 1 to 3"},
        {"Opacity=150%", "bad value '150%' for \"Opacity\": must be 0% to 100%"},
        {"Noise=-0.01", "bad value '-0.01' for \"Noise\": must be 0% to 100%"},
        {"Distance=-0.5", "bad value '-0.5' for \"Distance\": must be 0 or more"},
        {"Edge Angle=1000", "bad value '1000' for \"Edge Angle\": must be 0 to 180 degrees"},
        {"Edge Angle=-1", "bad value '-1' for \"Edge Angle\": must be 0 to 180 degrees"},
        {"Base Color=255,128,0",
         "bad value '255,128,0' for \"Base Color\": must be 0 to 1 per channel (for 0-255 "
         "values, 1,0.502,0)"},
        {"Tarnix Color=0.5,-0.1,0",
         "bad value '0.5,-0.1,0' for \"Tarnix Color\": must be 0 to 1 per channel"},
    };
    for (const auto& c : cases) {
        const Result result = run({"panel", "--set", c.set});
        EXPECT_EQ(result.status, 2) << c.set;
        EXPECT_EQ(result.err, "tarnix: " + std::string(c.message) + "\n") << c.set;
        EXPECT_EQ(result.out, "") << c.set;
    }
}

TEST_F(LookCli, SettingsAtTheEndsOfTheRangeAreTaken) {
    for (const char* set : {"Base Refraction Index=3", "Base Refraction Index=1", "Opacity=100%",
                            "Opacity=0", "Distance=0", "Edge Angle=180", "Edge Angle=0",
                            "Base Color=1,0,1", "Bump Amplitude=100%"}) {
        const Result result = run({"panel", "--set", set});
        EXPECT_EQ(result.status, 0) << set << ": " << result.err;
    }
}

TEST_F(LookCli, PointsThatAreNotFiniteAreRefusedWithTheirLine) {
    const std::string mesh = write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    for (const char* point : {"nan 0 0", "0,inf,0", "0 0 1e400", "-1e400 0 0", "0 -INF 0"}) {
        const Result result = run({"distance", mesh}, "0 0 0\n\n" + std::string(point) + "\n");
        EXPECT_EQ(result.status, 2) << point;
        EXPECT_EQ(result.err, "tarnix: <stdin>:3: point '" + std::string(point) +
                                  "' has a coordinate that is not a finite number\n")
            << point;
        EXPECT_EQ(result.out, "") << point;
    }
    const Result large = run({"distance", mesh}, "1e308 0 0\n");
    EXPECT_EQ(large.status, 0) << large.err;
}

}  // namespace
