// SPDX-License-Identifier: Apache-2.0
// The whole-file writer: links planted at temporary names, writers killed midway, the
// leftovers cleared and those kept, and failures that leave nothing, with unnamed and with
// named temporaries.
#include "standin/whole_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace standin {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file gives an empty string, just as an empty file does, so tests that
// care about the difference also check fs::exists. Links are followed.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const fs::path& path, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so the bytes are in the file before the caller goes on.
    std::ofstream(path, std::ios::binary) << bytes;
}

/// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no particular order; sorting lets callers compare the
    // result with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

/// A process id no process has: a child's, once it has ended and been reaped.
pid_t deadPid() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be flushed twice.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

/// A temporary's name with the given parts.
std::string nameOf(const std::string& target, const std::string& tag, long pid,
                   const std::string& random = "0123456789abcdef") {
    // Spelled out by hand instead of calling temporaryName, so the form is checked independently
    // and malformed parts can be passed in. Target a.png, tag 00000000 and pid 7 give
    // .a.png.tarnix-00000000-7-0123456789abcdef.tmp.
    return "." + target + ".tarnix-" + tag + "-" + std::to_string(pid) + "-" + random + ".tmp";
}

// Each test runs twice: with true, opens try an unnamed temporary first; with false, they take the
// named one.
class WholeFileTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        char name[] = "/tmp/whole_file_test.XXXXXX";
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a pointer to a literal.
        root_ = ::mkdtemp(name);
        setUnnamedTemporaries(GetParam());
    }
    void TearDown() override {
        // The switch outlives the test object, so it goes back to its default here for whatever
        // runs next in the process.
        setUnnamedTemporaries(true);
        fs::remove_all(root_);
    }

    /// A new folder under the root, which no writer of this process has written to yet.
    fs::path folder(const std::string& name) const {
        // Leftovers are cleared on a process's first write into a folder, so a test of the
        // clearing needs a folder not yet written to. The root is new for each test, so tests may
        // reuse each other's folder names.
        fs::create_directories(root_ / name);
        return root_ / name;
    }

    fs::path root_;
};

INSTANTIATE_TEST_SUITE_P(Temporaries, WholeFileTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

TEST_P(WholeFileTest, LinksPlantedAtTemporaryNamesLeaveTheirTargetsUntouched) {
    const fs::path out = folder("out");
    const fs::path victim = root_ / "victim.txt", absent = root_ / "absent.txt";
    writeAll(victim, "precious");
    // The names writers here used before, and guessable names of the present form.
    const std::string pid = std::to_string(::getpid());
    const std::vector<std::string> planted = {
        "f.bin.tmp" + pid,
        "f.bin.tmp",
        nameOf("f.bin", machineTag(), ::getpid()),
        nameOf("f.bin", machineTag(), ::getpid(), "0000000000000000"),
        nameOf("f.bin", machineTag(), ::getpid(), "ffffffffffffffff"),
    };
    for (const std::string& name : planted) fs::create_symlink(victim, out / name);
    // This name passes as a leftover of a dead writer, yet it is a link and must stay. Its target
    // does not exist, so anything that created a file through the link would make it appear.
    fs::create_symlink(absent, out / nameOf("f.bin", machineTag(), deadPid()));
    fs::create_symlink(victim, out / "f.bin");

    std::string reason;
    ASSERT_TRUE(canWriteWholeFile((out / "f.bin").string(), &reason)) << reason;
    ASSERT_TRUE(writeWholeFile((out / "f.bin").string(), "new bytes", &reason)) << reason;
    EXPECT_EQ(readAll(victim), "precious");
    EXPECT_FALSE(fs::exists(absent));
    EXPECT_FALSE(fs::is_symlink(out / "f.bin")) << "the name is replaced, not followed";
    EXPECT_EQ(readAll(out / "f.bin"), "new bytes");
    for (const std::string& name : planted) {
        EXPECT_TRUE(fs::is_symlink(out / name)) << name << ": a link is not a leftover";
    }
    // The five planted links, the dead writer's link and f.bin make seven; an eighth name would be
    // a temporary left behind.
    EXPECT_EQ(namesIn(out).size(), planted.size() + 2);
}

// A forked child writes part of the file, reports through a pipe and waits to be killed. The
// parent then checks the folder as the child left it, and again after a write of its own.
TEST_P(WholeFileTest, AWriterKilledMidwayLeavesNoFileUnderTheNameAndTheNextWriteClearsIt) {
    struct Case {
        const char* folder;
        bool hadFile;  // an older file under the name
    };
    // A folder per case, because the parent's write has to be its first there for the clearing to
    // happen.
    for (const Case c : {Case{"fresh", false}, Case{"older", true}}) {
        const fs::path out = folder(c.folder), target = out / "big.bin";
        if (c.hadFile) writeAll(target, "old");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            WholeFile file;
            std::string reason;
            if (!file.open(target.string(), &reason)) ::_exit(1);
            const std::string chunk(1 << 20, 'x');
            for (int i = 0;; ++i) {
                if (::write(file.descriptor(), chunk.data(), chunk.size()) < 0) ::_exit(1);
                // At i == 3 four chunks of 1 MiB are written, so the parent hears of it once 4 MiB
                // are in the temporary; the child then pauses without committing.
                if (i == 3 && ::write(ready[1], "!", 1) != 1) ::_exit(1);
                if (i >= 3) ::pause();
            }
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent has closed its own write end, so if the child exits early this read returns 0
        // instead of blocking forever.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child wrote its first megabytes";
        ::close(ready[0]);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Confirms that the signal ended the child, not one of its _exit(1) paths.
        ASSERT_TRUE(WIFSIGNALED(status));

        std::vector<std::string> names = namesIn(out);
        if (c.hadFile) {
            EXPECT_EQ(readAll(target), "old") << c.folder;
            names.erase(std::find(names.begin(), names.end(), "big.bin"));
        } else {
            EXPECT_FALSE(fs::exists(target)) << c.folder;
        }
        if (GetParam()) {
            EXPECT_EQ(names, std::vector<std::string>{}) << "an unnamed file goes with its writer";
        } else {
            ASSERT_EQ(names.size(), 1u) << c.folder;
            unsigned long pid = 0;
            EXPECT_TRUE(isTemporaryName(names[0], &pid)) << names[0];
            EXPECT_EQ(pid, static_cast<unsigned long>(child));
            EXPECT_GE(fs::file_size(out / names[0]), 4u << 20);
        }
        std::string reason;
        // The target is next.bin while the leftover belongs to big.bin: clearing goes by folder,
        // not by target. The child's open does not count as this process's first write.
        ASSERT_TRUE(writeWholeFile((out / "next.bin").string(), "next", &reason)) << reason;
        std::vector<std::string> expected = {"next.bin"};
        if (c.hadFile) expected.insert(expected.begin(), "big.bin");
        EXPECT_EQ(namesIn(out), expected) << c.folder;
    }
}

TEST_P(WholeFileTest, OnlyLeftoversOfThisFormWhoseWriterIsGoneAreRemoved) {
    const fs::path out = folder("left");
    const std::string tag = machineTag();
    // Must differ from this machine's tag, whatever that is.
    const std::string other = tag == "00000000" ? "11111111" : "00000000";
    const pid_t dead = deadPid(), self = ::getpid();
    enum Kind { File, Link, Folder };
    struct Case {
        std::string name;
        Kind kind;
        int ageMinutes;
        bool removed;
    };
    const std::string cut(MAX_NAME_IN_TEMPORARY, 'n');
    // Ages of 50 and 70 minutes lie on either side of LEFTOVER_AGE_SECONDS, 3600 s or 60 minutes.
    // A running writer's file stays even at 120 minutes. The near misses are 120 minutes old too,
    // so age cannot be what keeps them. The name cut to 128 bytes is accepted, the one of 129 is
    // not.
    const std::vector<Case> cases = {
        {nameOf("a.png", tag, dead), File, 0, true},
        {nameOf(cut, tag, dead), File, 0, true},
        {nameOf("b.png", tag, self), File, 0, false},
        {nameOf("c.png", tag, 1), File, 0, false},
        {nameOf("d.png", tag, self), File, 120, false},
        {nameOf("e.png", other, dead), File, 0, false},
        {nameOf("f.png", other, dead), File, 50, false},
        {nameOf("g.png", other, dead), File, 70, true},
        {nameOf("h.png", tag, dead), Link, 0, false},
        {nameOf("i.png", tag, dead), Folder, 0, false},
        // Near it, but not of it.
        {nameOf("j.png", tag, dead).substr(1), File, 120, false},
        {nameOf("k.png", tag, dead) + "x", File, 120, false},
        {nameOf("l.png", tag, dead, "0123456789ABCDEF"), File, 120, false},
        {nameOf("m.png", tag, dead, "0123456789abcde"), File, 120, false},
        {nameOf("n.png", tag, 0), File, 120, false},
        {"." + std::string("o.png") + ".tarnix-" + tag + "-0" + std::to_string(dead) +
             "-0123456789abcdef.tmp",
         File, 120, false},
        {nameOf("", tag, dead), File, 120, false},
        {nameOf(cut + "n", tag, dead), File, 120, false},
        {nameOf("p.png", tag.substr(1), dead), File, 120, false},
        {"q.png.tmp" + std::to_string(dead), File, 120, false},
    };
    const auto now = fs::file_time_type::clock::now();
    for (const Case& c : cases) {
        const fs::path at = out / c.name;
        if (c.kind == File) writeAll(at, "half");
        if (c.kind == Link) fs::create_symlink(root_ / "nowhere", at);
        if (c.kind == Folder) fs::create_directory(at);
        // Set after the writing, which would reset the time. last_write_time follows links and
        // would throw on these dangling ones.
        if (c.kind != Link) fs::last_write_time(at, now - std::chrono::minutes(c.ageMinutes));
    }
    std::string reason;
    ASSERT_TRUE(writeWholeFile((out / "new.png").string(), "new", &reason)) << reason;
    for (const Case& c : cases) {
        // symlink_status looks at the entry itself; a plain exists would follow the dangling link
        // and report it gone.
        EXPECT_EQ(fs::exists(fs::symlink_status(out / c.name)), !c.removed) << c.name;
    }
}

TEST_P(WholeFileTest, TemporaryNamesCarryThisWriterAndAreOfTheFormTheCleanerTakes) {
    for (const std::string& target : {std::string("a.png"), std::string(300, 'z')}) {
        const std::string name = temporaryName(target);
        unsigned long pid = 0;
        std::string tag;
        ASSERT_TRUE(isTemporaryName(name, &pid, &tag)) << name;
        EXPECT_EQ(pid, static_cast<unsigned long>(::getpid()));
        EXPECT_EQ(tag, machineTag());
        EXPECT_EQ(name.rfind("." + target.substr(0, MAX_NAME_IN_TEMPORARY) + ".tarnix-", 0), 0u);
        // File names are commonly limited to 255 bytes. The 300-byte target is cut to 128, and
        // with a seven-digit pid the whole name comes to 174.
        EXPECT_LT(name.size(), 255u);
        EXPECT_NE(temporaryName(target), name) << "each name is drawn anew";
    }
}

TEST_P(WholeFileTest, AFailedWriteLeavesNothingAndKeepsWhatWasThere) {
    const fs::path out = folder("fail");
    fs::create_directory(out / "busy.bin");
    writeAll(out / "keep.bin", "kept");
    struct Case {
        fs::path target;
        int reason;
    };
    // In order: a missing folder, a regular file used as a folder, a directory under the target's
    // name, and a path ending in a slash, which has no file name.
    const Case cases[] = {{out / "none" / "x.bin", ENOENT},
                          {out / "keep.bin" / "x.bin", ENOTDIR},
                          {out / "busy.bin", EISDIR},
                          {out / "", EISDIR}};
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_FALSE(writeWholeFile(c.target.string(), "bytes", &reason)) << c.target;
        EXPECT_EQ(reason, std::strerror(c.reason)) << c.target;
    }
    {
        WholeFile file;
        std::string reason;
        ASSERT_TRUE(file.open((out / "keep.bin").string(), &reason)) << reason;
        // The text goes through the stdio stream, so the destructor has both an open stream and a
        // temporary to drop.
        ASSERT_GE(std::fputs("dropped", file.stream()), 0);
    }  // gone without a commit
    EXPECT_EQ(readAll(out / "keep.bin"), "kept");
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"busy.bin", "keep.bin"}));
    // The directory that stood at the target's name must not have received a temporary either.
    EXPECT_TRUE(fs::is_empty(out / "busy.bin"));
}

}  // namespace
}  // namespace standin
