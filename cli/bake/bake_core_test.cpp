// SPDX-License-Identifier: Apache-2.0
// Baking through the loaded module, on meshes with UVs made in code: the texels' values are
// the node's own at their 3D points, evaluated through the same driver.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "cli/bake/bake.h"
#include "cli/files/worker_threads.h"
#include "cli/setup/node_setup.h"

namespace tarnixcli {
namespace {

using Uv = std::array<float, 2>;

/// A cube whose six faces lie in the cells of a 3x2 UV grid, each inset by a margin, and a
/// seventh polygon, a copy of the first face, laid over the first face's UVs.
meshfile::Mesh unwrappedCube() {
    // The corners run over -1 and 1 on three axes, so polygon 0 is the side at z = -1 and polygon
    // 1 the side at z = 1.
    meshfile::Mesh mesh;
    mesh.points = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                   {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    mesh.polygons = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5},
                     {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}};
    constexpr float MARGIN = 0.05f;
    for (std::size_t face = 0; face < 7; ++face) {
        // Polygon 6 has the points of polygon 1 but takes cell 0, where polygon 0 already lies.
        // The two claim the same texels with points on opposite sides of the cube, so a test can
        // tell which of them a texel came from.
        const std::size_t cell = face == 6 ? 0 : face;
        // The column is the cell modulo 3 and the row the cell divided by 3 in integers. Cell 4 is
        // column 1, row 1: u runs from 0.333 + 0.05 = 0.383 to 0.667 - 0.05 = 0.617, and v from
        // 0.55 to 0.95. The margins keep neighbouring faces 0.1 apart, which leaves room for
        // texels that no face covers.
        const float u0 = float(cell % 3) / 3 + MARGIN, u1 = float(cell % 3 + 1) / 3 - MARGIN;
        const float v0 = float(cell / 3) / 2 + MARGIN, v1 = float(cell / 3 + 1) / 2 - MARGIN;
        mesh.uvs.push_back({Uv{u0, v0}, Uv{u1, v0}, Uv{u1, v1}, Uv{u0, v1}});
    }
    return mesh;
}

class BakeCore : public ::testing::Test {
  protected:
    void SetUp() override {
        NodeOptions options;
        options.modulePath = TARNIX_MODULE_PATH;
        const NodeSetup setup(options);
        driver_ = setup.loadedDriver();
        // The outputs' order here fixes the order of channels in evaluateAt and texel: alpha comes
        // first, so index 0 is the mask in both.
        outputs_ = bakeOutputs(*driver_, "alpha,Color,bump");
        setup.prepare(*driver_);
        object_ = driver_->host().addObject(mesh_);
    }

    // The job points at the fixture's driver and mesh, so it must not outlive the test that asks
    // for it.
    BakeJob job(std::int32_t threads) const {
        return {driver_.get(), object_, &mesh_, outputs_, threads, false};
    }

    /// The outputs at a point, as the driver gives them, one value per channel.
    std::vector<double> evaluateAt(const std::array<double, 3>& point) const {
        // Values are appended output by output, then channel by channel, the same order texel
        // uses, so one index names the same channel in both lists. They stay doubles here; a test
        // that compares them with a tile narrows them itself.
        std::vector<double> values;
        HostSpot spot{object_, {point[0], point[1], point[2]}};
        for (const BakeOutput& output : outputs_) {
            standin::OutputValue value(output.handle);
            driver_->evaluate(&spot, output.handle, &value);
            EXPECT_TRUE(value.written);
            for (std::int32_t c = 0; c < output.channels; ++c) values.push_back(value.values[c]);
        }
        return values;
    }

    /// A texel's baked values, one per channel of every output.
    static std::vector<float> texel(const BakedTile& tile, std::size_t i,
                                    const std::vector<BakeOutput>& outputs) {
        std::vector<float> values;
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            for (std::int32_t c = 0; c < outputs[o].channels; ++c) {
                // An output's channels lie side by side for each texel: with 3 channels, channel 2
                // of texel 5 is at 5 * 3 + 2 = 17.
                values.push_back(tile.values[o][i * outputs[o].channels + c]);
            }
        }
        return values;
    }

    meshfile::Mesh mesh_ = unwrappedCube();
    std::unique_ptr<NodeDriver> driver_;
    std::vector<BakeOutput> outputs_;
    HostItemId object_ = 0;
};

std::vector<SampleHit> rasterAll(const std::vector<UvTriangle>& triangles, const TileGrid& grid) {
    const TileRaster raster(triangles, grid);
    // The same band vector is passed to each call and appended whole, so rasterBand has to leave
    // nothing of the previous band in it. Bands are joined in rising order, which lets the tests
    // find a sample by its row and column.
    std::vector<SampleHit> all, band;
    for (std::int32_t b = 0; b < raster.bandCount(); ++b) {
        raster.rasterBand(b, &band);
        all.insert(all.end(), band.begin(), band.end());
    }
    return all;
}

TEST_F(BakeCore, TexelsCarryTheNodesValuesAtTheirPointsBitForBit) {
    const std::vector<UvTriangle> triangles = uvTriangles(mesh_);
    // With one sample per side, the 48 by 32 hits match the texels one for one, and the loop's i
    // stands for both.
    const TileGrid grid{1001, 48, 32, 1, 1.0};
    const BakedTile tile = bakeTile(job(2), triangles, grid, "test");
    const std::vector<SampleHit> hits = rasterAll(triangles, grid);
    std::size_t inside = 0, padded = 0, empty = 0, worn = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const std::vector<float> baked = texel(tile, i, outputs_);
        // A negative triangle marks a sample that nothing reached, padding included. Its texel
        // must be exactly zero in all channels.
        if (hits[i].triangle < 0) {
            ++empty;
            for (float value : baked) EXPECT_EQ(value, 0.0f) << i;
            continue;
        }
        // A padded texel lies outside the triangles but still names one, so it goes through the
        // same comparison as an inside texel, at the point hitPoint gives for it.
        ++(hits[i].inside ? inside : padded);
        EXPECT_NE(triangles[hits[i].triangle].polygon, 6u) << "the overlapping copy won at " << i;
        const std::vector<double> expected =
            evaluateAt(hitPoint(mesh_, triangles[hits[i].triangle], hits[i]));
        for (std::size_t c = 0; c < baked.size(); ++c) {
            // The node answers in doubles and the tile holds floats, so the expected value is
            // narrowed first. Comparing bytes is stricter than ==: it tells 0.0 from -0.0 and
            // accepts a NaN with the same bits.
            const float want = static_cast<float>(expected[c]);
            EXPECT_EQ(std::memcmp(&baked[c], &want, sizeof want), 0) << i << " channel " << c;
        }
        worn += expected[0] > 0.0 && expected[0] < 1.0 ? 1 : 0;
    }
    EXPECT_EQ(tile.texels, inside + padded);
    EXPECT_GT(inside, 0u);
    EXPECT_GT(padded, 0u);
    EXPECT_GT(empty, 0u);
    // These counts guard the test itself: if the raster gave no padded or empty texels, or the
    // mask were 0 or 1 everywhere, the loop above would pass without having tried those cases.
    EXPECT_GT(worn, 0u) << "no texel near an edge: the fixture tests nothing of the mask";
}

TEST_F(BakeCore, SeveralSamplesAverageTheirValues) {
    const std::vector<UvTriangle> triangles = uvTriangles(mesh_);
    const TileGrid grid{1001, 12, 8, 3, 1.0};
    const BakedTile tile = bakeTile(job(3), triangles, grid, "test");
    const std::vector<SampleHit> hits = rasterAll(triangles, grid);
    // Hits are stored by rows of samples, not of texels: 12 texels of 3 samples make 36 columns.
    // For texel x = 2, y = 1 and sample i = 1, j = 2 the index is (1 * 3 + 2) * 36 + 2 * 3 + 1 =
    // 187.
    const std::size_t columns = std::size_t(grid.width) * grid.samples;
    for (std::int32_t y = 0; y < grid.height; ++y) {
        for (std::int32_t x = 0; x < grid.width; ++x) {
            std::vector<double> sum;
            for (std::int32_t j = 0; j < grid.samples; ++j) {
                for (std::int32_t i = 0; i < grid.samples; ++i) {
                    const SampleHit& hit =
                        hits[(std::size_t(y) * grid.samples + j) * columns + x * grid.samples + i];
                    if (hit.triangle < 0) continue;
                    const std::vector<double> v =
                        evaluateAt(hitPoint(mesh_, triangles[hit.triangle], hit));
                    if (sum.empty()) sum.assign(v.size(), 0.0);
                    for (std::size_t c = 0; c < v.size(); ++c) sum[c] += v[c];
                }
            }
            const std::vector<float> baked = texel(tile, std::size_t(y) * grid.width + x, outputs_);
            for (std::size_t c = 0; c < baked.size(); ++c) {
                // The divisor is all 3 * 3 samples, not the number that hit, so a missed sample
                // counts as zero: a mask of 1 at six of the nine samples gives 0.667. An empty sum
                // means that none hit. Change the 9 together with the grid's samples.
                const double mean = sum.empty() ? 0.0 : sum[c] / 9.0;
                // Unlike the one-sample test, this allows a few units in the last place, since a
                // mean depends on how its sum was rounded.
                EXPECT_FLOAT_EQ(baked[c], static_cast<float>(mean)) << x << "," << y;
            }
        }
    }
}

TEST_F(BakeCore, EveryThreadCountBakesTheSameBytes) {
    const std::vector<UvTriangle> triangles = uvTriangles(mesh_);
    const TileGrid grid{1001, 40, 72, 2, 2.0};
    const BakedTile one = bakeTile(job(1), triangles, grid, "test");
    for (std::int32_t threads : {2, 8}) {
        const BakedTile many = bakeTile(job(threads), triangles, grid, "test");
        EXPECT_EQ(many.texels, one.texels);
        for (std::size_t o = 0; o < outputs_.size(); ++o) {
            // The sizes are asserted, not just expected, because the memcmp below reads as many
            // bytes as the one-thread tile holds from both buffers.
            ASSERT_EQ(many.values[o].size(), one.values[o].size());
            EXPECT_EQ(std::memcmp(many.values[o].data(), one.values[o].data(),
                                  one.values[o].size() * sizeof(float)),
                      0)
                << threads << " threads, output " << o;
        }
    }
}

TEST_F(BakeCore, OnlyTheThreadsThatStartBakeAndTheBytesAreTheSame) {
    const std::vector<UvTriangle> triangles = uvTriangles(mesh_);
    const TileGrid grid{1001, 40, 72, 2, 2.0};
    const BakedTile all = bakeTile(job(8), triangles, grid, "test");
    const std::vector<double> points = bakePoints(job(8), "test");
    // The limit is set outside the job, so it applies to the bakes that follow. The two reference
    // bakes must therefore come before it, and it is set back to -1 ahead of the checks, where a
    // failed ASSERT would leave the test early.
    limitWorkerStarts(3);
    const BakedTile some = bakeTile(job(8), triangles, grid, "test");
    std::int32_t pointThreads = 0;
    const std::vector<double> somePoints = bakePoints(job(8), "test", &pointThreads);
    limitWorkerStarts(-1);
    EXPECT_EQ(all.threads, 8);
    // The job still asks for 8 threads; the bake reports the number that started, here 3.
    EXPECT_EQ(some.threads, 3);
    EXPECT_EQ(pointThreads, 3);
    EXPECT_EQ(some.texels, all.texels);
    for (std::size_t o = 0; o < outputs_.size(); ++o) {
        ASSERT_EQ(some.values[o].size(), all.values[o].size());
        EXPECT_EQ(std::memcmp(some.values[o].data(), all.values[o].data(),
                              all.values[o].size() * sizeof(float)),
                  0)
            << "output " << o;
    }
    ASSERT_EQ(somePoints.size(), points.size());
    EXPECT_EQ(std::memcmp(somePoints.data(), points.data(), points.size() * sizeof(double)), 0);
}

/// The rows a bake sends, kept in order of their calls; throws on call `failAt` (from 0).
class RecordedRows : public TileRowSink {
  public:
    // The default of -1 becomes the largest size_t when rows compares it, a count the calls never
    // reach, so such a sink does not throw.
    explicit RecordedRows(std::size_t outputs, int failAt = -1)
        : values(outputs), failAt_(failAt) {}
    void rows(std::int32_t first, std::int32_t count,
              const std::vector<std::vector<float>>& band) override {
        // The throw comes before the call is recorded, so calls holds just the ones that
        // succeeded. Nothing here takes a lock: the bake has to make its calls one at a time,
        // whatever its thread count.
        if (calls.size() == std::size_t(failAt_)) throw std::runtime_error("the disk is full");
        calls.push_back({first, count});
        for (std::size_t o = 0; o < band.size(); ++o) {
            values[o].insert(values[o].end(), band[o].begin(), band[o].end());
        }
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> calls;
    std::vector<std::vector<float>> values;

  private:
    int failAt_;
};

TEST_F(BakeCore, RowsSentAsTheBakeGoesComeInOrderAndAreTheTilesBits) {
    const std::vector<UvTriangle> triangles = uvTriangles(mesh_);
    // 75 rows: nine whole bands of eight and a last of three.
    const TileGrid grid{1001, 40, 75, 2, 2.0};
    const BakedTile whole = bakeTile(job(1), triangles, grid, "test");
    for (const std::int32_t threads : {1, 3, 8}) {
        RecordedRows sent(outputs_.size());
        const BakedTile counts = bakeTileRows(job(threads), triangles, grid, "test", sent);
        EXPECT_EQ(counts.texels, whole.texels);
        EXPECT_EQ(counts.covered, whole.covered);
        // The rows went to the sink, so the returned tile carries the counts but no values.
        EXPECT_TRUE(counts.values.empty());
        ASSERT_EQ(sent.calls.size(), 10u) << threads << " threads";
        for (std::size_t k = 0; k < sent.calls.size(); ++k) {
            EXPECT_EQ(sent.calls[k].first, std::int32_t(8 * k));
            // Call 9 starts at row 72 and brings the 3 rows left of 75.
            EXPECT_EQ(sent.calls[k].second, k == 9 ? 3 : 8);
        }
        for (std::size_t o = 0; o < outputs_.size(); ++o) {
            ASSERT_EQ(sent.values[o].size(), whole.values[o].size());
            EXPECT_EQ(std::memcmp(sent.values[o].data(), whole.values[o].data(),
                                  whole.values[o].size() * sizeof(float)),
                      0)
                << threads << " threads, output " << o;
        }
    }
    // A sink that fails ends the bake with its failure; nothing is sent after it.
    RecordedRows failing(outputs_.size(), 2);
    // Calls 0 and 1 are recorded and call 2 throws. The exception has to reach the caller even
    // though 8 threads are baking.
    EXPECT_THROW(bakeTileRows(job(8), triangles, grid, "test", failing), std::runtime_error);
    EXPECT_EQ(failing.calls.size(), 2u);
}

TEST_F(BakeCore, VertexValuesAreTheNodesAtEveryPoint) {
    const std::vector<double> values = bakePoints(job(4), "test");
    // The three outputs have 7 channels in all, so the cube's 8 points give 56 values, stored
    // point by point: channel 2 of point 3 is at 3 * 7 + 2 = 23.
    ASSERT_EQ(values.size(), mesh_.points.size() * 7);
    for (std::size_t i = 0; i < mesh_.points.size(); ++i) {
        const std::vector<double> expected =
            evaluateAt({mesh_.points[i][0], mesh_.points[i][1], mesh_.points[i][2]});
        for (std::size_t c = 0; c < 7; ++c) {
            // Point values stay doubles from the node to the result, so they are compared at full
            // width, without the narrowing that tiles need.
            EXPECT_EQ(std::memcmp(&values[i * 7 + c], &expected[c], sizeof(double)), 0) << i;
        }
    }
}

}  // namespace
}  // namespace tarnixcli
