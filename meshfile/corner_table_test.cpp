// SPDX-License-Identifier: Apache-2.0
// The flat table of corner values: every way of building it gives the polygons a table of
// one vector per polygon would hold, and the views read and write the values in place.
#include "meshfile/corner_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace meshfile {
namespace {

using Vectors = std::vector<std::vector<std::uint32_t>>;

// Builds `expected` through each of the ways of adding polygons.
std::vector<CornerTable<std::uint32_t>> builtEveryWay(const Vectors& expected) {
    // The caller loops over the result, so each table must stand for the same polygons. Tables 1
    // to 3 start without reserved memory, while table 0 goes through the constructor that reserves
    // first.
    std::vector<CornerTable<std::uint32_t>> tables(4);
    tables[0] = CornerTable<std::uint32_t>(expected);
    for (const auto& polygon : expected) tables[1].push_back(polygon);
    for (const auto& polygon : expected) {
        // appendCorner only raises the last offset, so the polygon has to be opened first. An
        // empty polygon stays as just this repeated offset.
        tables[2].emplace_back();
        for (std::uint32_t v : polygon) tables[2].appendCorner(v);
    }
    for (const auto& polygon : expected) {
        tables[3].push_back(std::span<const std::uint32_t>(polygon.data(), polygon.size()));
    }
    return tables;
}

TEST(CornerTable, EveryWayOfBuildingHoldsTheSamePolygons) {
    // The cases put empty polygons alone, in the middle, at the start and at the end, where
    // neighbouring offsets are equal: {{0, 1, 2}, {}, {3, 4, 5, 6}} is stored with offsets 0, 3,
    // 3, 7.
    const std::vector<Vectors> cases = {
        {},
        {{}},
        {{0, 1, 2}},
        {{0, 1, 2}, {}, {3, 4, 5, 6}},
        {{}, {}, {7}},
        {{1, 2, 3}, {4, 5, 6}, {7, 8, 9, 10, 11}, {}},
    };
    for (const Vectors& expected : cases) {
        for (const auto& table : builtEveryWay(expected)) {
            // Fatal on a mismatch, because the loop below indexes the table by the polygon count
            // of `expected`.
            ASSERT_EQ(table.size(), expected.size());
            EXPECT_EQ(table.empty(), expected.empty());
            std::size_t corners = 0;
            for (std::size_t p = 0; p < expected.size(); ++p) {
                const std::span<const std::uint32_t> polygon = table[p];
                // Also fatal: std::equal below takes no end for the expected side and would read
                // past a shorter polygon.
                ASSERT_EQ(polygon.size(), expected[p].size()) << p;
                EXPECT_TRUE(std::equal(polygon.begin(), polygon.end(), expected[p].begin()));
                // `corners` still holds the sum of the earlier polygons here, so it is added to
                // only after this check.
                EXPECT_EQ(table.start(p), corners);
                corners += expected[p].size();
            }
            EXPECT_EQ(table.cornerCount(), corners);
            EXPECT_TRUE(table == expected);
            EXPECT_EQ(table.toVectors(), expected);
            EXPECT_TRUE(table == CornerTable<std::uint32_t>(expected));
            std::size_t visited = 0;
            for (std::span<const std::uint32_t> polygon : table) {
                EXPECT_EQ(polygon.size(), expected[visited].size());
                ++visited;
            }
            EXPECT_EQ(visited, expected.size());
        }
    }
}

TEST(CornerTable, EqualityTellsWhereCornersFallApart) {
    // The same values split differently among polygons are another table.
    const CornerTable<std::uint32_t> a = {{0, 1, 2}, {3, 4, 5}};
    // Values and polygon count match those of `a`; only the offsets differ, 0, 2, 6 against 0, 3,
    // 6.
    const CornerTable<std::uint32_t> b = {{0, 1}, {2, 3, 4, 5}};
    // The extra empty polygon adds no value, so only the polygon count tells this table from `a`.
    const CornerTable<std::uint32_t> c = {{0, 1, 2}, {3, 4, 5}, {}};
    const CornerTable<std::uint32_t> d = {{0, 1, 2}, {3, 4, 6}};
    EXPECT_TRUE(a == CornerTable<std::uint32_t>({{0, 1, 2}, {3, 4, 5}}));
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_FALSE(a == (Vectors{{0, 1}, {2, 3, 4, 5}}));
    EXPECT_FALSE(c == (Vectors{{0, 1, 2}, {3, 4, 5}}));
    // No polygon and one empty polygon differ.
    EXPECT_FALSE(CornerTable<std::uint32_t>() == CornerTable<std::uint32_t>({{}}));
}

TEST(CornerTable, ViewsWriteInPlace) {
    CornerTable<std::uint32_t> table = {{0, 1, 2}, {3, 4, 5, 6}, {7, 8, 9}};
    // Each table[1] makes a separate temporary view, but both point into the same value array, so
    // the two iterators form one range.
    std::reverse(table[1].begin(), table[1].end());
    table.back()[0] = 70;
    table.front().back() = 20;
    // The loop variable is a copy of the view, not of the corners, so the additions reach the
    // table: 2 became 20 above and ends as 120.
    for (std::span<std::uint32_t> polygon : table) {
        for (std::uint32_t& v : polygon) v += 100;
    }
    EXPECT_EQ(table.toVectors(), (Vectors{{100, 101, 120}, {106, 105, 104, 103}, {170, 108, 109}}));
}

TEST(CornerTable, KeepPolygonsCompactsInOrder) {
    const Vectors whole = {{0, 1, 2}, {}, {3, 4, 5, 6}, {7}, {8, 9, 10}};
    struct Case {
        std::vector<bool> keep;
        Vectors expected;
    };
    // In the fourth case the kept polygons are the empty one and {7}: 7 moves from place 7 to
    // place 0, and the offsets become 0, 0, 1.
    const std::vector<Case> cases = {
        {{true, true, true, true, true}, whole},
        {{false, false, false, false, false}, {}},
        {{true, false, true, false, true}, {{0, 1, 2}, {3, 4, 5, 6}, {8, 9, 10}}},
        {{false, true, false, true, false}, {{}, {7}}},
        {{false, false, false, false, true}, {{8, 9, 10}}},
    };
    for (const Case& c : cases) {
        CornerTable<std::uint32_t> table(whole);
        std::vector<std::size_t> asked;
        table.keepPolygons([&](std::size_t p) {
            asked.push_back(p);
            return bool(c.keep[p]);
        });
        // Dropped polygons are asked about too, once each and in ascending order, so a predicate
        // may keep count as it goes.
        EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(table.toVectors(), c.expected);
        // When nothing is kept the offsets are cleared entirely, and the push_back below has to
        // put the leading 0 back.
        EXPECT_EQ(table.empty(), c.expected.empty());
        // Still grows as a table built from nothing does.
        table.push_back({11, 12});
        Vectors grown = c.expected;
        grown.push_back({11, 12});
        EXPECT_EQ(table.toVectors(), grown);
    }
}

TEST(CornerTable, AppendEmptyClearAndSwap) {
    CornerTable<std::uint32_t> table;
    table.appendEmpty(0);
    EXPECT_TRUE(table.empty());
    // Gives offsets 0, 0, 0; the next push_back adds 3 as the end of its polygon.
    table.appendEmpty(2);
    table.push_back({1, 2, 3});
    EXPECT_EQ(table.toVectors(), (Vectors{{}, {}, {1, 2, 3}}));
    CornerTable<std::uint32_t> other = {{9}};
    table.swap(other);
    EXPECT_EQ(table.toVectors(), (Vectors{{9}}));
    EXPECT_EQ(other.toVectors(), (Vectors{{}, {}, {1, 2, 3}}));
    other.clear();
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(other.size(), 0u);
    // Offsets start again from 0 after clear, so the new polygon does not see the earlier corners.
    other.push_back({4});
    EXPECT_EQ(other.toVectors(), (Vectors{{4}}));
    other.release();
    EXPECT_TRUE(other.empty());
    // Holds after release, which swaps in fresh vectors; clear alone keeps the capacity.
    EXPECT_EQ(other.capacityBytes(), 0u);
}

}  // namespace
}  // namespace meshfile
