// SPDX-License-Identifier: Apache-2.0
// Tests of the file system the library reads through: regular files within the limit open,
// everything else is refused without waiting and without a change to any file.
#include "meshfile/regular_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "meshfile/test_mesh_files.h"

namespace meshfile {
namespace {

namespace fs = std::filesystem;

class RegularFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarnix_regular_" + std::to_string(::getpid()));
        // A folder left by an earlier process with the same id would make creating the link and
        // the pipe fail.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(RegularFiles, OnlyRegularFilesWithinTheLimitOpenAndNothingWaits) {
    // Ten bytes, so that a limit of 10 tests the exact fit and 9 the first refusal.
    testing::writeFile(path("ten.bin"), "0123456789");
    fs::create_symlink(path("ten.bin"), path("link.bin"));
    // Nothing opens the writing end, so a plain blocking open for reading would wait instead of
    // failing.
    ASSERT_EQ(::mkfifo(path("pipe.bin").c_str(), 0600), 0);
    fs::create_directory(path("folder"));
    struct Case {
        std::string file;
        std::uint64_t most;
        std::string refusal;  // empty: it opens
    };
    // The missing file has an empty refusal as well, although it does not open: it fails with
    // errno and is not judged. `opens` below therefore treats it separately.
    const Case cases[] = {
        {path("ten.bin"), 10, ""},
        {path("link.bin"), 10, ""},  // a link to a regular file is read as that file
        {path("ten.bin"), 9, path("ten.bin") + " is larger than the limit of 9 bytes"},
        {path("pipe.bin"), 10, path("pipe.bin") + " is not a regular file"},
        {path("folder"), 10, path("folder") + " is not a regular file"},
        {"/dev/zero", 10, "/dev/zero is not a regular file"},
        {path("missing.bin"), 10, ""},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        std::string refusal;
        const int fd = openRegularFile(c.file.c_str(), c.most, &refusal);
        // A generous bound, so that a slow machine does not fail the test but an open that waits
        // does.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.file;
        EXPECT_EQ(refusal, c.refusal) << c.file;
        const bool opens = c.refusal.empty() && c.file != path("missing.bin");
        EXPECT_EQ(fd >= 0, opens) << c.file;
        if (fd >= 0) ::close(fd);

        // A new file system for each case, since refusal() keeps its text from one open to the
        // next.
        RegularFileSystem files(c.most);
        // Deleting the stream is all that Close does, so the unique_ptr can stand in for it.
        std::unique_ptr<Assimp::IOStream> stream(files.Open(c.file.c_str(), "rb"));
        EXPECT_EQ(stream != nullptr, opens) << c.file;
        EXPECT_EQ(files.refusal(), c.refusal) << c.file;
        // The pipe, the folder and the device exist too, although they are refused: Exists does
        // not look at the kind.
        EXPECT_EQ(files.Exists(c.file.c_str()), c.file != path("missing.bin")) << c.file;
        if (stream == nullptr) continue;
        // Zero-filled and longer than the file, so the bytes read are followed by the terminator
        // that std::string needs. From offset 4 of 10, a request for 16 bytes gives 6 and leaves
        // the position at 10.
        char bytes[16] = {};
        EXPECT_EQ(stream->FileSize(), 10u);
        EXPECT_EQ(stream->Seek(4, aiOrigin_SET), aiReturn_SUCCESS);
        EXPECT_EQ(stream->Read(bytes, 1, sizeof bytes), 6u);
        EXPECT_EQ(std::string(bytes), "456789");
        EXPECT_EQ(stream->Tell(), 10u);
        EXPECT_EQ(stream->Write("x", 1, 1), 0u);
    }
}

TEST_F(RegularFiles, TheLibraryChangesNoFileThroughThem) {
    testing::writeFile(path("kept.bin"), "kept");
    RegularFileSystem files(1 << 20);
    // Covers each letter that marks writing: 'w', 'a', and '+' without either of them in "r+b".
    for (const char* mode : {"wb", "w", "ab", "r+b", "w+"}) {
        // Tried on an existing file, which "wb" would empty, and on a new name, which it would
        // create.
        EXPECT_EQ(files.Open(path("kept.bin").c_str(), mode), nullptr) << mode;
        EXPECT_EQ(files.Open(path("new.bin").c_str(), mode), nullptr) << mode;
    }
    EXPECT_FALSE(files.DeleteFile(path("kept.bin")));
    EXPECT_FALSE(files.CreateDirectory(path("made")));
    // The working folder belongs to the whole process, so a change would reach beyond this object.
    const fs::path before = fs::current_path();
    EXPECT_FALSE(files.ChangeDirectory(dir_.string()));
    EXPECT_EQ(fs::current_path(), before);
    std::ifstream kept(path("kept.bin"));
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(fs::exists(path("new.bin")));
    EXPECT_FALSE(fs::exists(path("made")));
}

}  // namespace
}  // namespace meshfile
