// SPDX-License-Identifier: Apache-2.0
#include "standin/scene_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

namespace standin {
namespace {

// Checks the scene file's writer and reader against each other, then against damaged input. One
// helper writes a small scene through the save callbacks and returns its bytes; the tests read it
// back through the load callbacks, cut it, flip its bits or patch single words, and expect a
// refusal with a telling message. Further cases misuse the writer and commit to real files in a
// temporary directory. Block identifiers are four characters packed with the first in the top
// byte, so "AAAA" becomes 0x41414141.
constexpr std::uint32_t id4(const char (&c)[5]) {
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

// The entry with a null name ends the table. INNR and ZZZZ are left out on purpose, so that a find
// with this table can miss a block that is present in the scene.
const HostBlockIdent TABLE[] = {
    {id4("AAAA"), "A"}, {id4("BBBB"), "B"}, {id4("OUTR"), "Outer"}, {0, nullptr}};
const HostBlockIdent INNER_TABLE[] = {{id4("INNR"), "Inner"}, {0, nullptr}};

/// A small scene with every kind of item: a leaf with ints, a leaf with a float, a
/// block holding values and a nested leaf, a block not in TABLE, and top-level values.
std::vector<std::uint8_t> sampleImage() {
    // Tests depend on the exact order and values written here: the offsets patched in the
    // rejection test assume that the AAAA leaf comes first and starts with an int run.
    SceneWriter writer;
    const HostSaveState* s = writer.state();
    const HostBlockIdent a{id4("AAAA"), "A"}, b{id4("BBBB"), "B"}, outer{id4("OUTR"), "O"},
        inner{id4("INNR"), "I"}, other{id4("ZZZZ"), "Z"};
    const std::int32_t ints[3] = {7, -8, 9};
    const float f = 1.5f;
    s->beginBlock(s->data, &a, 1);
    // Three ints go out in two calls so that one read of three has to cross from one run into the
    // next.
    s->writeInts(s->data, ints, 2);
    s->writeInts(s->data, ints + 2, 1);
    s->endBlock(s->data);
    s->beginBlock(s->data, &b, 1);
    s->writeFloats(s->data, &f, 1);
    s->endBlock(s->data);
    // The last argument is 0 because this block holds another block, which a leaf cannot.
    s->beginBlock(s->data, &outer, 0);
    s->writeInts(s->data, ints, 1);
    s->beginBlock(s->data, &inner, 1);
    s->writeFloats(s->data, &f, 1);
    s->endBlock(s->data);
    s->endBlock(s->data);
    // An empty leaf: begun and ended with no values, so its payload is zero bytes long.
    s->beginBlock(s->data, &other, 1);
    s->endBlock(s->data);
    s->writeInts(s->data, ints + 1, 1);
    std::string error;
    std::vector<std::uint8_t> image = writer.image(&error);
    EXPECT_EQ(error, "");
    return image;
}

// A directory of its own for a test, removed with its contents when the object leaves scope, which
// also happens when an ASSERT returns early.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp overwrites the XXXXXX in place, so the name must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/scene_file_test.XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// The stream closes on return, so the bytes are in the file before a caller commits over it or
// asks for its size. Binary mode keeps newline bytes untranslated.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(SceneFile, Crc32MatchesTheStandardCheckValue) {
    const char* text = "123456789";
    // The length of 9 leaves out the string's terminating zero, which would change the checksum.
    EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>(text), 9), 0xCBF43926u);
}

TEST(SceneFile, ReadsBackBlocksValuesAndNesting) {
    SceneReader reader;
    std::string error;
    ASSERT_TRUE(reader.openImage(sampleImage(), "sample", &error)) << error;
    const HostLoadState* l = reader.state();

    // Blocks are matched by identifier, not by name: the scene was written with other texts for
    // some blocks than the tables carry.
    ASSERT_EQ(l->findBlock(l->data, TABLE), id4("AAAA"));
    std::int32_t ints[3] = {0, 0, 0};
    EXPECT_EQ(l->readInts(l->data, ints, 3), 3);  // across two runs of the same kind
    EXPECT_EQ(ints[0], 7);
    EXPECT_EQ(ints[1], -8);
    EXPECT_EQ(ints[2], 9);
    EXPECT_EQ(l->readInts(l->data, ints, 1), 0);  // the block's end
    l->endBlock(l->data);

    ASSERT_EQ(l->findBlock(l->data, TABLE), id4("BBBB"));
    std::int32_t wrongKind = 42;
    // The refused read must leave both the target and the cursor alone; the float read that
    // follows still gets its value.
    EXPECT_EQ(l->readInts(l->data, &wrongKind, 1), 0);  // floats are not ints
    EXPECT_EQ(wrongKind, 42);
    float f = 0.0f;
    EXPECT_EQ(l->readFloats(l->data, &f, 1), 1);
    EXPECT_EQ(f, 1.5f);
    l->endBlock(l->data);

    ASSERT_EQ(l->findBlock(l->data, TABLE), id4("OUTR"));
    // The find answers 0 without skipping the int run. Once that run is read, the same find
    // succeeds, which is the order a loader has to follow.
    EXPECT_EQ(l->findBlock(l->data, INNER_TABLE), 0u);  // an int run comes first
    EXPECT_EQ(l->readInts(l->data, ints, 1), 1);
    EXPECT_EQ(ints[0], 7);
    ASSERT_EQ(l->findBlock(l->data, INNER_TABLE), id4("INNR"));
    EXPECT_EQ(l->readFloats(l->data, &f, 1), 1);
    // Two ends are needed here: the first closes INNR and returns to its parent, the second closes
    // OUTR and returns to the top level.
    l->endBlock(l->data);
    l->endBlock(l->data);

    EXPECT_EQ(l->findBlock(l->data, TABLE), 0u);  // 'ZZZZ' is not in the table
    EXPECT_EQ(l->findBlock(l->data, TABLE), 0u);  // and stays where it is
    const HostBlockIdent zTable[] = {{id4("ZZZZ"), "Z"}, {0, nullptr}};
    ASSERT_EQ(l->findBlock(l->data, zTable), id4("ZZZZ"));
    l->endBlock(l->data);
    // Two values are asked for but one remains at the top level, so the count returned is 1 and
    // only ints[0] is set.
    EXPECT_EQ(l->readInts(l->data, ints, 2), 1);
    EXPECT_EQ(ints[0], -8);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_EQ(l->findBlock(l->data, TABLE), 0u);
    EXPECT_EQ(reader.strayEnds(), 0);
}

TEST(SceneFile, AnUnendedLeafIsFoundAgainAndEndSkipsWhatWasNotRead) {
    SceneReader reader;
    std::string error;
    ASSERT_TRUE(reader.openImage(sampleImage(), "sample", &error)) << error;
    const HostLoadState* l = reader.state();
    const HostBlockIdent onlyB[] = {{id4("BBBB"), "B"}, {0, nullptr}};

    ASSERT_EQ(l->findBlock(l->data, TABLE), id4("AAAA"));
    std::int32_t v = 0;
    EXPECT_EQ(l->readInts(l->data, &v, 1), 1);
    // Asked again without an end: the same leaf, read from its start.
    EXPECT_EQ(l->findBlock(l->data, onlyB), 0u);
    // The miss just before already closed the leaf without consuming it, so this find meets AAAA
    // again at the outer level.
    ASSERT_EQ(l->findBlock(l->data, TABLE), id4("AAAA"));
    EXPECT_EQ(l->readInts(l->data, &v, 1), 1);
    // 7 is the leaf's first value. Had the read position survived the second find, this would be
    // -8.
    EXPECT_EQ(v, 7);
    l->endBlock(l->data);  // two values unread: skipped
    // BBBB is found only if the end moved past the whole AAAA leaf, including the rest of its
    // first run and its second run.
    EXPECT_EQ(l->findBlock(l->data, onlyB), id4("BBBB"));
    l->endBlock(l->data);
    l->endBlock(l->data);  // nothing open: counted, harmless
    EXPECT_EQ(reader.strayEnds(), 1);
    // The stray end must not move the cursor either: OUTR, the item right after BBBB, is still
    // next.
    EXPECT_EQ(l->findBlock(l->data, TABLE), id4("OUTR"));
}

// Runs each misuse script on a fresh writer and checks that both the image and the commit are
// refused while an existing file keeps its content.
TEST(SceneFile, WriterMisuseIsReportedAndNothingIsWritten) {
    const HostBlockIdent a{id4("AAAA"), "A"};
    const std::int32_t v = 1;
    struct Case {
        const char* name;
        // A plain function pointer accepts only lambdas without captures, so the identifier and
        // the value are passed in as arguments.
        void (*script)(const HostSaveState*, const HostBlockIdent&, const std::int32_t&);
        const char* expected;
    };
    const Case cases[] = {
        {"end without begin",
         [](const HostSaveState* s, const HostBlockIdent&, const std::int32_t&) {
             s->endBlock(s->data);
         },
         "never begun"},
        {"block in leaf",
         [](const HostSaveState* s, const HostBlockIdent& id, const std::int32_t&) {
             // Both begins are matched by ends, so this case is about nesting and not about a
             // block left open.
             s->beginBlock(s->data, &id, 1);
             s->beginBlock(s->data, &id, 1);
             s->endBlock(s->data);
             s->endBlock(s->data);
         },
         "inside a leaf block"},
        {"left open",
         [](const HostSaveState* s, const HostBlockIdent& id, const std::int32_t& x) {
             s->beginBlock(s->data, &id, 0);
             s->writeInts(s->data, &x, 1);
         },
         "never ended"},
        {"negative count",
         [](const HostSaveState* s, const HostBlockIdent&, const std::int32_t& x) {
             s->writeInts(s->data, &x, -1);
         },
         "negative count"},
    };
    TempDir dir;
    const auto path = dir.path / "kept.scene";
    // Three bytes that are no scene file, so that an overwrite would show up as a changed size.
    writeBytes(path, {1, 2, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneWriter writer;
        c.script(writer.state(), a, v);
        std::string error;
        EXPECT_TRUE(writer.image(&error).empty());
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_FALSE(writer.commit(path.string(), &error));
        // The commit error has to name the target path, in addition to failing.
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        EXPECT_EQ(std::filesystem::file_size(path), 3u);  // the old file stays whole
    }
    // One directory entry means that no temporary file was left behind by the refused commits.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);
}

TEST(SceneFile, CommitReplacesTheFileWholeAndReportsUnwritablePaths) {
    TempDir dir;
    const auto path = dir.path / "a.scene";
    writeBytes(path, {9, 9});
    SceneWriter writer;
    const HostBlockIdent a{id4("AAAA"), "A"};
    // -0.25 is exact in binary floating point, so the value read back can be compared with plain
    // equality.
    const float f = -0.25f;
    writer.state()->beginBlock(writer.state()->data, &a, 1);
    writer.state()->writeFloats(writer.state()->data, &f, 1);
    writer.state()->endBlock(writer.state()->data);
    std::string error;
    ASSERT_TRUE(writer.commit(path.string(), &error)) << error;
    // After the rename the temporary file is gone and the target is the sole entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1);

    SceneReader reader;
    ASSERT_TRUE(reader.open(path.string(), &error)) << error;
    const HostLoadState* l = reader.state();
    ASSERT_EQ(l->findBlock(l->data, TABLE), id4("AAAA"));
    float back = 0.0f;
    EXPECT_EQ(l->readFloats(l->data, &back, 1), 1);
    EXPECT_EQ(back, f);

    // The parent directories do not exist, so neither a temporary file beside the target nor the
    // target itself can be opened.
    const auto missing = dir.path / "no" / "such" / "dir.scene";
    EXPECT_FALSE(writer.commit(missing.string(), &error));
    EXPECT_NE(error.find(missing.string()), std::string::npos) << error;
    EXPECT_FALSE(reader.open(missing.string(), &error));
    EXPECT_NE(error.find(missing.string()), std::string::npos) << error;
    // This reader had a file open before. A failed open withdraws that state too, so a caller
    // cannot go on reading the earlier scene by mistake.
    EXPECT_EQ(reader.state(), nullptr);
}

TEST(SceneFile, EveryTruncationIsAClearError) {
    const std::vector<std::uint8_t> image = sampleImage();
    // Covers lengths from 0 up to one byte short of the full image, so cuts fall inside the
    // header, inside item headers and inside payloads.
    for (std::size_t size = 0; size < image.size(); ++size) {
        SCOPED_TRACE(size);
        SceneReader reader;
        std::string error;
        std::vector<std::uint8_t> cut(image.begin(), image.begin() + std::ptrdiff_t(size));
        EXPECT_FALSE(reader.openImage(cut, "cut.scene", &error));
        EXPECT_EQ(reader.state(), nullptr);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(error.rfind("scene file 'cut.scene': ", 0), 0u) << error;
        const bool named = error.find("truncated") != std::string::npos ||
                           error.find("empty file") != std::string::npos;
        EXPECT_TRUE(named) << error;
    }
}

// The body checksum does not cover the header, so flips in the magic, version, reserved, length
// and checksum words have to be caught by checks of their own.
TEST(SceneFile, EverySingleBitFlipIsDetected) {
    const std::vector<std::uint8_t> image = sampleImage();
    for (std::size_t byte = 0; byte < image.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<std::uint8_t> flipped = image;
            flipped[byte] ^= std::uint8_t(1u << bit);
            SceneReader reader;
            std::string error;
            EXPECT_FALSE(reader.openImage(flipped, "flip", &error)) << byte << ":" << bit;
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(SceneFile, RandomCorruptionIsDetected) {
    const std::vector<std::uint8_t> image = sampleImage();
    // The fixed seed makes a failing trial repeatable under the same standard library.
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::size_t> where(0, image.size() - 1);
    // Zero is excluded because XOR with 0 would change nothing.
    std::uniform_int_distribution<int> value(1, 255);
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<std::uint8_t> bad = image;
        // Cycles through 1 to 6 changes: trial 0 makes one, trial 5 makes six, trial 6 makes one
        // again.
        const int flips = 1 + trial % 6;
        for (int k = 0; k < flips; ++k) {
            bad[where(random)] ^= std::uint8_t(value(random));
        }
        // Two changes may hit the same byte and cancel out, for example 0x05 applied twice. The
        // image is then intact and would rightly open.
        if (bad == image) {
            continue;
        }
        SceneReader reader;
        std::string error;
        EXPECT_FALSE(reader.openImage(bad, "bad", &error)) << trial;
    }
}

/// Rewrites the header's length and checksum so that only the structure is wrong.
std::vector<std::uint8_t> sealed(std::vector<std::uint8_t> image) {
    // The image must hold at least the 24 header bytes, or this subtraction wraps around.
    const std::uint32_t length = std::uint32_t(image.size() - SCENE_HEADER_SIZE);
    const std::uint32_t crc = crc32(image.data() + SCENE_HEADER_SIZE, length);
    for (int i = 0; i < 4; ++i) {
        // Offsets 16 and 20 are the header's body length and checksum, stored lowest byte first.
        image[16 + i] = std::uint8_t(length >> (8 * i));
        image[20 + i] = std::uint8_t(crc >> (8 * i));
    }
    return image;
}

// Overwrites four bytes in little-endian order without a bounds check, so `at` + 4 must lie within
// the image. 0xFFFF is stored as FF FF 00 00.
void putWord(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        image[at + i] = std::uint8_t(value >> (8 * i));
    }
}

// Each case breaks one rule and expects the message for that rule. Changes inside the body are
// resealed first, since otherwise the checksum would fail and hide the structural check.
TEST(SceneFile, ForeignAndInconsistentFilesAreRejected) {
    const std::vector<std::uint8_t> good = sampleImage();
    const std::size_t first = SCENE_HEADER_SIZE;  // the first item: leaf 'AAAA'
    struct Case {
        const char* name;
        std::vector<std::uint8_t> image;
        const char* expected;
    };
    std::vector<Case> cases;
    // These ten bytes are shorter than a header, yet the expected message is about the format: the
    // magic has to be judged before the length.
    cases.push_back(
        {"foreign", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0}, "not a scene file"});
    {
        auto v = good;
        // The version word at offset 8 lies outside the checksummed body, so no resealing is
        // needed.
        putWord(v, 8, 2);
        cases.push_back({"newer version", v, "unsupported version 2"});
    }
    {
        auto v = good;
        // Not resealed on purpose: the header must keep the old body length for the extra byte to
        // count as trailing.
        v.push_back(0);
        cases.push_back({"trailing data", v, "unexpected data"});
    }
    {
        auto v = good;
        putWord(v, first, 9);
        cases.push_back({"unknown kind", sealed(v), "unknown item kind 9"});
    }
    {
        auto v = good;
        // Offset 8 within an item is its length word; 65535 bytes reach far beyond the end of this
        // small image.
        putWord(v, first + 8, 0xFFFF);
        cases.push_back({"overlong item", sealed(v), "runs past"});
    }
    {
        auto v = good;
        // The 12 bytes skip the leaf's own item header, and 4 more skip the run's kind. Five
        // values would need 20 bytes, more than the run holds.
        putWord(v, first + 12 + 4, 5);  // the first int run claims 5 values
        cases.push_back({"run count", sealed(v), "bytes for 5 values"});
    }
    {
        auto v = good;
        putWord(v, first + 12, 1);  // the leaf's first run becomes a block
        cases.push_back({"block in leaf", sealed(v), "inside a leaf block"});
    }
    {
        SceneWriter writer;
        const HostBlockIdent a{id4("AAAA"), "A"};
        // The bound is inclusive, so 33 blocks are nested where 32 are allowed. The writer accepts
        // them; it is the reader that enforces the limit.
        for (int i = 0; i <= MAX_BLOCK_DEPTH; ++i) {
            writer.state()->beginBlock(writer.state()->data, &a, 0);
        }
        for (int i = 0; i <= MAX_BLOCK_DEPTH; ++i) {
            writer.state()->endBlock(writer.state()->data);
        }
        cases.push_back({"too deep", writer.image(nullptr), "nest deeper"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneReader reader;
        std::string error;
        EXPECT_FALSE(reader.openImage(c.image, "x.scene", &error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(reader.state(), nullptr);
    }
}

}  // namespace
}  // namespace standin
