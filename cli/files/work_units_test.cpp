// SPDX-License-Identifier: Apache-2.0
// Frame and tile lists, their chunks and their output files.
#include "cli/files/work_units.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/files/cli_error.h"

namespace tarnixcli {
namespace {

// Checks the list parser, the chunks, the formatter and the output paths against tables of inputs
// and expected results. Each test loops over a local Case table and prints the input or the result
// on failure, so that a failing row can be found. range builds the longer expected lists, and
// errorOf turns a refused list into its message. The formatter is also checked through the parser,
// since its text must read back as the same list.
UnitList range(std::int32_t first, std::int32_t last) {
    UnitList units;
    for (std::int32_t unit = first; unit <= last; ++unit) units.push_back(unit);
    return units;
}

// Returns the message of the CliError that `parse` throws, and checks its exit status on the way.
// Exceptions of other types pass through and fail the test.
std::string errorOf(UnitList (*parse)(const std::string&), const std::string& text) {
    try {
        parse(text);
    } catch (const CliError& error) {
        EXPECT_EQ(error.status(), EXIT_BAD_INPUT);
        return error.what();
    }
    // Does not begin with "bad", so a list that is wrongly accepted fails the prefix check of the
    // caller.
    return "(accepted)";
}

TEST(WorkUnits, ListsNameTheirFramesAndTilesInOrderEachOnce) {
    struct Case {
        bool tiles;
        std::string text;
        UnitList units;
    };
    // The rows cover single units, overlaps, unsorted input and both ends of each bound. In
    // 1-100:5,1-100:10 the second item adds nothing new, since its 1, 11, ... 91 are already among
    // the 20 frames of the first.
    const Case cases[] = {
        {false, "7", {7}},
        {false, "0", {0}},
        {false, "1,3,5-7", {1, 3, 5, 6, 7}},
        {false, "1-100:25", {1, 26, 51, 76}},
        {false, "1-10:4", {1, 5, 9}},
        {false, "5-5", {5}},
        {false, "3,1,2", {1, 2, 3}},
        {false, "1-5,3-7,4", range(1, 7)},
        {false, "1-100:5,1-100:10", {1,  6,  11, 16, 21, 26, 31, 36, 41, 46,
                                     51, 56, 61, 66, 71, 76, 81, 86, 91, 96}},
        {false, "999999", {MAX_FRAME}},
        {true, "1001", {1001}},
        {true, "1001,1003-1005", {1001, 1003, 1004, 1005}},
        {true, "1001-1021:10", {1001, 1011, 1021}},
        {true, "9999", {LAST_TILE}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.tiles ? parseTileList(c.text) : parseFrameList(c.text), c.units) << c.text;
    }
}

TEST(WorkUnits, BadListsAreOneLineNamingTheOptionTheListAndTheReason) {
    struct Case {
        bool tiles;
        std::string text;
        std::string reason;
    };
    // Each row breaks one rule, and the reason shows which check caught it. 1234567890 fails as
    // malformed for its tenth digit, while 1-1000000 is well formed and fails on the bounds.
    const Case cases[] = {
        {false, "", "the list is empty"},
        {false, "1,,3", "an empty item"},
        {false, "1,", "an empty item"},
        {false, ",1", "an empty item"},
        {false, "5-2", "the range '5-2' ends before it starts"},
        {false, "1-10:0", "the step of '1-10:0' is below 1"},
        {false, "1-10:-2", "the step of '1-10:-2' is below 1"},
        {false, "3:2", "a step needs a range: '3:2'"},
        {false, "x", "'x' is not N, A-B or A-B:S"},
        {false, "1-x", "'1-x' is not N, A-B or A-B:S"},
        {false, "1.5", "'1.5' is not N, A-B or A-B:S"},
        {false, "1 ,2", "'1 ' is not N, A-B or A-B:S"},
        {false, "1-", "'1-' is not N, A-B or A-B:S"},
        {false, "1-5:", "'1-5:' is not N, A-B or A-B:S"},
        {false, "1234567890", "is not N, A-B or A-B:S"},
        {false, "-3", "frame -3 is outside 0 to 999999"},
        {false, "1-1000000", "frame 1000000 is outside 0 to 999999"},
        {true, "1000", "tile 1000 is outside 1001 to 9999"},
        {true, "1001-10000", "tile 10000 is outside 1001 to 9999"},
        {true, "1005-1001", "ends before it starts"},
        {true, "", "the list is empty"},
    };
    for (const Case& c : cases) {
        const std::string message = errorOf(c.tiles ? parseTileList : parseFrameList, c.text);
        const std::string start =
            std::string("bad ") + (c.tiles ? "--tiles" : "--frames") + " '" + c.text + "': ";
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(message.rfind(start, 0), 0u) << message;
        // The search begins after the prefix, which quotes the list itself; text there must not
        // pass for the reason.
        EXPECT_NE(message.find(c.reason, start.size()), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(WorkUnits, TilesHaveTenColumns) {
    struct Case {
        std::int32_t tile, column, row;
    };
    // The rows sit on the column wrap, 1010 to 1011, and on the last tile: 9999 is 8998 past 1001,
    // so column 8 and row 899.
    for (const Case& c : {Case{1001, 0, 0}, Case{1010, 9, 0}, Case{1011, 0, 1}, Case{1024, 3, 2},
                          Case{9999, 8, 899}}) {
        EXPECT_EQ(tileColumn(c.tile), c.column) << c.tile;
        EXPECT_EQ(tileRow(c.tile), c.row) << c.tile;
    }
}

TEST(WorkUnits, ChunksTakeConsecutiveUnitsTheLastOneShorter) {
    struct Case {
        UnitList units;
        std::size_t size;
        std::vector<UnitList> chunks;
    };
    // Besides uneven splits, the rows fix the edges: a size of 0 acts as 1, a size beyond the list
    // gives one chunk, and an empty list gives no chunks instead of one empty chunk. Chunks count
    // units, not the distance between them, as the stepped list shows.
    const Case cases[] = {
        {range(1, 10), 3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10}}},
        {range(1, 4), 1, {{1}, {2}, {3}, {4}}},
        {range(1, 4), 20, {{1, 2, 3, 4}}},
        {range(1, 4), 0, {{1}, {2}, {3}, {4}}},
        {{1, 6, 11, 16, 21}, 2, {{1, 6}, {11, 16}, {21}}},
        {{}, 3, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(chunkUnits(c.units, c.size), c.chunks) << c.size;
}

TEST(WorkUnits, FormattedListsAreShortAndParseBack) {
    struct Case {
        UnitList units;
        std::string text;
    };
    // The rows pin how runs are chosen. A gapped pair stays apart (1,3), three evenly spaced units
    // join (1-5:2), and a unit shared by two possible runs goes to the earlier one, so 20 closes
    // 0-20:10 and the next run starts at 21.
    const Case cases[] = {
        {range(1, 10), "1-10"},
        {{1, 2}, "1-2"},
        {{1, 3}, "1,3"},
        {{1, 3, 5}, "1-5:2"},
        {{7}, "7"},
        {{1, 2, 4, 6, 8}, "1-2,4-8:2"},
        {{1, 3, 4, 5}, "1,3-5"},
        {{0, 10, 20, 21, 22}, "0-20:10,21-22"},
        {{1001, 1003, 1004}, "1001,1003-1004"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatUnitList(c.units), c.text);
        // The frame parser serves the tile row too, because 1001 to 1004 are also valid frames.
        EXPECT_EQ(parseFrameList(formatUnitList(c.units)), c.units) << c.text;
    }
    // Kept out of the table because the empty text does not parse back: parseFrameList refuses it.
    EXPECT_EQ(formatUnitList({}), "");
}

TEST(WorkUnits, OutputPathsTakeTheFrameOrTileNumber) {
    struct Case {
        bool tile;
        std::string pattern;
        std::int32_t unit;
        std::string path;
    };
    // Frame rows cover a number placed by a pattern and one added before the extension. %40d with
    // 123 needs 40 - 3 = 37 zeros, and %999d has the most width digits that framePath reads. A
    // tile path without a token comes back unchanged, with no suffix added.
    const Case cases[] = {
        {false, "out.png", 12, "out_0012.png"},
        {false, "f%03d.png", 7, "f007.png"},
        {false, "f%d.png", 7, "f7.png"},
        {false, "f%40d.png", 123, "f" + std::string(37, '0') + "123.png"},
        {false, "f%999d", 5, "f" + std::string(998, '0') + "5"},
        {false, "shots.v2/out", 3, "shots.v2/out_0003"},
        {false, "a%s_%04d.png", 5, "a%s_0005.png"},
        {true, "mask.<UDIM>.exr", 1002, "mask.1002.exr"},
        {true, "<UDIM>/m_<UDIM>.png", 1011, "1011/m_1011.png"},
        {true, "plain.exr", 1001, "plain.exr"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.tile ? tilePath(c.pattern, c.unit) : framePath(c.pattern, c.unit), c.path);
    }
}

TEST(WorkUnits, EveryTileTokenNamesTheTile) {
    struct Case {
        std::string pattern;
        std::int32_t tile;
        std::string path;
    };
    // Column and row are counted from 1 in the names: 1234 is 233 past 1001, so column 3 and row
    // 23 give u4_v24. The row with three tokens checks that different kinds mix in one path, even
    // side by side.
    const Case cases[] = {
        {"m.<UDIM>.exr", 1001, "m.1001.exr"},
        {"m.<udim>.exr", 1002, "m.1002.exr"},
        {"m.%(UDIM)d.exr", 1011, "m.1011.exr"},
        {"m.<UVTILE>.exr", 1001, "m.u1_v1.exr"},
        {"m.<UVTILE>.exr", 1002, "m.u2_v1.exr"},
        {"m.<UVTILE>.exr", 1011, "m.u1_v2.exr"},
        {"m.<UVTILE>.exr", 1010, "m.u10_v1.exr"},
        {"m.<UVTILE>.exr", 1234, "m.u4_v24.exr"},
        {"<UVTILE>/<udim>_%(UDIM)d<UDIM>.png", 1012, "u2_v2/1012_10121012.png"},
        // Near misses stay as they are.
        {"m.<Udim>.<UV_TILE>.%(udim)d.%d.<UDIM.exr", 1002,
         "m.<Udim>.<UV_TILE>.%(udim)d.%d.<UDIM.exr"},
        {"m.<<UDIM>>.exr", 1003, "m.<1003>.exr"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tilePath(c.pattern, c.tile), c.path) << c.pattern << " " << c.tile;
        // A tile's name never equals the token it replaces, so the path changes exactly when it
        // has a token. This holds hasTileToken to the same matches as tilePath.
        EXPECT_EQ(hasTileToken(c.pattern), c.path != c.pattern) << c.pattern;
    }
    // The list shown in messages is written by hand beside the table, so a token added to one and
    // not the other fails here.
    for (const TileToken& token : TILE_TOKENS) {
        EXPECT_NE(std::string(TILE_TOKEN_LIST).find(token.text), std::string::npos) << token.text;
    }
}

// Tile tokens must come through setPath untouched, as in the second row, so that tilePath can
// still fill them in afterwards. An empty material is accepted when the path does not use it.
TEST(SetPaths, ReplaceObjectAndMaterialTokens) {
    const struct {
        const char* path;
        const char* object;
        const char* material;
        const char* expected;
    } cases[] = {
        {"t_<MATERIAL>.exr", "bolt", "steel", "t_steel.exr"},
        {"<OBJECT>/<MATERIAL>.<UDIM>.png", "bolt", "steel", "bolt/steel.<UDIM>.png"},
        {"<OBJECT>_<OBJECT>.exr", "a/b", "", "a_b_a_b.exr"},  // a name is never a folder
        {"plain.exr", "bolt", "steel", "plain.exr"},
        {"<material>.exr", "bolt", "steel", "<material>.exr"},  // the tokens are upper case
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setPath(c.path, c.object, c.material), c.expected) << c.path;
    }
    // Both checks use one path, so hasToken must answer for the token asked about and not for just
    // any token.
    EXPECT_TRUE(hasToken("x_<MATERIAL>.exr", MATERIAL_TOKEN));
    EXPECT_FALSE(hasToken("x_<MATERIAL>.exr", OBJECT_TOKEN));
}

}  // namespace
}  // namespace tarnixcli
