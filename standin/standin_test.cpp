// SPDX-License-Identifier: Apache-2.0
#include "standin/standin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "meshfile/mesh_builders.h"
#include "standin/host_state.h"
#include "standin/scene_file.h"

namespace {

using standin::EnvelopeKey;
using standin::Host;

// Envelopes

TEST(EnvelopeTest, ValuesBetweenBeforeAndAfterKeys) {
    const std::vector<EnvelopeKey> none;
    const std::vector<EnvelopeKey> one = {{2.0, 7.0}};
    // Two segments with different slopes: +0.5 per unit up to time 4, then -2 per unit up to time
    // 6. Time 1 therefore gives 1 + 0.5 = 1.5 and time 5 gives 3 - 2 = 1.
    const std::vector<EnvelopeKey> ramp = {{0.0, 1.0}, {4.0, 3.0}, {6.0, -1.0}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const std::vector<EnvelopeKey>* keys;
        double time;
        double expected;
    };
    // The last case fixes the answer for a NaN time, which compares false with every key time: the
    // first key's value, 1.0, and not NaN.
    const Case cases[] = {
        {&none, 5.0, 0.75}, {&none, -3.0, 0.75}, {&one, -1.0, 7.0}, {&one, 2.0, 7.0},
        {&one, 9.0, 7.0},   {&ramp, -1.0, 1.0},  {&ramp, 0.0, 1.0}, {&ramp, 1.0, 1.5},
        {&ramp, 2.0, 2.0},  {&ramp, 4.0, 3.0},   {&ramp, 5.0, 1.0}, {&ramp, 5.5, 0.0},
        {&ramp, 6.0, -1.0}, {&ramp, 60.0, -1.0}, {&ramp, nan, 1.0},
    };
    // The set value 0.75 may show up only for the empty key list. With even a single key it must
    // be ignored, before that key's time as well as after it.
    for (const Case& c : cases) {
        EXPECT_EQ(standin::evaluateEnvelope(*c.keys, 0.75, c.time), c.expected)
            << "keys " << c.keys->size() << " time " << c.time;
    }
    // Interpolation as v0 + (v1 - v0) * ((t - t0) / (t1 - t0)), in that order of operations.
    const std::vector<EnvelopeKey> odd = {{0.1, 0.3}, {0.7, 1.9}};
    // These decimals have no exact binary form, so a rearranged formula could round differently.
    // EXPECT_EQ compares exactly, which makes the order of operations part of the contract.
    const double t = 0.45;
    EXPECT_EQ(standin::evaluateEnvelope(odd, 0.0, t),
              0.3 + (1.9 - 0.3) * ((t - 0.1) / (0.7 - 0.1)));
}

TEST(EnvelopeTest, VParmsEvaluateTheirChannelsCopyAndSetValues) {
    Host host;
    const HostVParmFuncs* funcs = host.vparmFuncs();
    HostVParm color = funcs->create(HOST_VPARM_COLOR, -1);
    HostVParm number = funcs->create(HOST_VPARM_DISTANCE, -1);
    ASSERT_TRUE(color != nullptr && number != nullptr);
    const double rgb[3] = {0.1, 0.2, 0.3};
    funcs->setValue(color, rgb);
    // Only channel 1 gets keys. Once sorted they run from 0 at time 0 to 1 at time 10, so time 5
    // gives 0.5, while channels 0 and 2 fall back to their set values 0.1 and 0.3.
    host.setKeys(color, 1, {{10.0, 1.0}, {0.0, 0.0}});  // sorted by time here
    double value[3] = {-1.0, -1.0, -1.0};
    funcs->evaluate(color, 5.0, nullptr, value);
    EXPECT_EQ(value[0], 0.1);
    EXPECT_EQ(value[1], 0.5);
    EXPECT_EQ(value[2], 0.3);
    // A scalar writes one value and leaves the rest of the buffer alone.
    const double half = 0.5;
    // A scalar's setValue gets a pointer to a single double here, so it must not read three. The
    // buffer still holds the colour's results, which is how the checks on value[1] and value[2]
    // notice a write beyond the first element.
    funcs->setValue(number, &half);
    funcs->evaluate(number, 5.0, nullptr, value);
    EXPECT_EQ(value[0], 0.5);
    EXPECT_EQ(value[1], 0.5);
    EXPECT_EQ(value[2], 0.3);
    // A copy is deep: changing the source afterwards leaves the copy.
    HostVParm copy = funcs->create(HOST_VPARM_COLOR, -1);
    // The name given here must survive the copy that follows: copy takes over values and keys, but
    // the target keeps its own name, as checked below.
    funcs->setup(copy, "Copy", nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(funcs->copy(copy, color), nullptr);
    // An empty list removes the channel's keys. The source then answers its set value 0.2 in
    // channel 1, while the copy still interpolates to 0.5 from keys of its own.
    host.setKeys(color, 1, {});
    EXPECT_EQ(host.evaluateVParm(copy, 5.0), (std::array<double, 3>{0.1, 0.5, 0.3}));
    EXPECT_EQ(host.evaluateVParm(color, 5.0), (std::array<double, 3>{0.1, 0.2, 0.3}));
    EXPECT_EQ(host.vparmInfo(copy).name, "Copy");
    EXPECT_EQ(host.liveVParms(), 3);
    for (HostVParm parm : {color, number, copy}) funcs->destroy(parm);
    EXPECT_EQ(host.liveVParms(), 0);
    EXPECT_EQ(host.vparmDestroys(), 3);
}

// Vparm data in scenes

class VParmSceneTest : public ::testing::Test {
  protected:
    // Builds a vparm whose numbers expose a lossy round trip: fractions without an exact binary
    // form, a tiny magnitude, the next double above 1.0 and a negative zero. Keys go on channel 0
    // only, which exists for scalars and colours alike; for a scalar type only the first of the
    // three values counts.
    HostVParm makeKeyed(std::int32_t type) {
        HostVParm parm = host.vparmFuncs()->create(type, -1);
        const double value[3] = {0.1, 1.0 / 3.0, -2.5e-300};
        host.vparmFuncs()->setValue(parm, value);
        host.setKeys(parm, 0, {{0.0, 1.0 / 7.0}, {2.5, std::nextafter(1.0, 2.0)}, {9.0, -0.0}});
        return parm;
    }

    // Saves one vparm through a writer of its own and returns the finished image, so the result
    // holds a single block. The checks are EXPECT and not ASSERT because a fatal gtest assertion
    // cannot be used in a function that returns a value; after a failure the image is still
    // returned.
    std::vector<std::uint8_t> save(HostVParm parm) {
        standin::SceneWriter writer;
        EXPECT_EQ(host.vparmFuncs()->save(parm, writer.state()), nullptr);
        std::string error;
        std::vector<std::uint8_t> image = writer.image(&error);
        EXPECT_EQ(error, "");
        return image;
    }

    // gtest builds a new fixture for each test, so call counters, injected failures and live
    // vparms do not carry over from one test to the next.
    Host host;
};

TEST_F(VParmSceneTest, SaveAndLoadGiveBackValuesAndKeysBitForBit) {
    for (std::int32_t type :
         {HOST_VPARM_NUMBER, HOST_VPARM_DISTANCE, HOST_VPARM_ANGLE, HOST_VPARM_COLOR}) {
        HostVParm source = makeKeyed(type);
        std::vector<std::uint8_t> image = save(source);
        standin::SceneReader reader;
        std::string error;
        ASSERT_TRUE(reader.openImage(image, "scene", &error)) << error;
        HostVParm target = host.vparmFuncs()->create(type, -1);
        EXPECT_EQ(host.vparmFuncs()->load(target, reader.state()), nullptr);
        // The load must have consumed the whole block. Leftover data would put a later load from
        // the same reader at the wrong place.
        EXPECT_TRUE(reader.atEnd());
        standin::VParmInfo a = host.vparmInfo(source), b = host.vparmInfo(target);
        for (int c = 0; c < a.channels; ++c) {
            // Bytes are compared because == is too weak here: 0.0 == -0.0 is true, so a lost sign
            // would go unnoticed.
            EXPECT_EQ(std::memcmp(&a.value[c], &b.value[c], sizeof(double)), 0) << type;
            ASSERT_EQ(a.keys[c].size(), b.keys[c].size()) << type;
            for (std::size_t k = 0; k < a.keys[c].size(); ++k) {
                // One comparison covers time and value together. It relies on the key being two
                // doubles with no padding between them, so a new member of another size could make
                // it compare indeterminate bytes.
                EXPECT_EQ(std::memcmp(&a.keys[c][k], &b.keys[c][k], sizeof(EnvelopeKey)), 0);
            }
        }
        // Checks the loaded key directly: the comparison above only shows that both sides agree,
        // not that the source itself kept the sign of -0.0.
        EXPECT_TRUE(std::signbit(b.keys[0][2].value));
    }
}

TEST_F(VParmSceneTest, BadDataIsAnErrorAndChangesNothing) {
    HostVParm number = makeKeyed(HOST_VPARM_NUMBER);
    std::vector<std::uint8_t> numberImage = save(number);
    standin::SceneWriter empty;
    std::string error;
    // A writer that never received a save still yields an image that opens. That separates "no
    // vparm block" from an image the reader would refuse.
    std::vector<std::uint8_t> emptyImage = empty.image(&error);
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>* image;
        std::int32_t targetType;
        const char* expected;
    };
    // The angle case matters most: number and angle both have one channel, so comparing channel
    // counts would accept it. The stored type itself has to match.
    const Case cases[] = {
        {"no vparm block", &emptyImage, HOST_VPARM_NUMBER, "Vparm data is missing."},
        {"another type", &numberImage, HOST_VPARM_COLOR, "Vparm data does not fit the parameter."},
        {"another kind of number", &numberImage, HOST_VPARM_ANGLE,
         "Vparm data does not fit the parameter."},
    };
    for (const Case& c : cases) {
        standin::SceneReader reader;
        ASSERT_TRUE(reader.openImage(*c.image, "scene", &error)) << error;
        HostVParm target = host.vparmFuncs()->create(c.targetType, -1);
        // A recognisable state set before the load. After the refusal the target must still answer
        // 4.0 and have no keys, so a load has to check the block before it changes the vparm.
        const double value[3] = {4.0, 5.0, 6.0};
        host.vparmFuncs()->setValue(target, value);
        const char* answer = host.vparmFuncs()->load(target, reader.state());
        ASSERT_NE(answer, nullptr) << c.what;
        EXPECT_STREQ(answer, c.expected) << c.what;
        EXPECT_EQ(host.evaluateVParm(target, 1.0)[0], 4.0) << c.what;
        EXPECT_TRUE(host.vparmInfo(target).keys[0].empty()) << c.what;
    }
}

TEST_F(VParmSceneTest, InjectedFailuresHitTheChosenCall) {
    HostVParm parm = makeKeyed(HOST_VPARM_NUMBER);
    // The count starts at the next call and the failure fires once: the first save works, the
    // second answers the text, the third works again. The failed save adds no block, so the image
    // ends up with two.
    host.failVParmSave(2, "disk full");
    standin::SceneWriter writer;
    EXPECT_EQ(host.vparmFuncs()->save(parm, writer.state()), nullptr);
    EXPECT_STREQ(host.vparmFuncs()->save(parm, writer.state()), "disk full");
    EXPECT_EQ(host.vparmFuncs()->save(parm, writer.state()), nullptr);
    std::string error;
    std::vector<std::uint8_t> image = writer.image(&error);
    // The injected load failure must not consume data. The two loads after it read the two saved
    // blocks, and only then is the reader at its end.
    host.failVParmLoad(1, "unreadable");
    standin::SceneReader reader;
    ASSERT_TRUE(reader.openImage(image, "scene", &error)) << error;
    EXPECT_STREQ(host.vparmFuncs()->load(parm, reader.state()), "unreadable");
    EXPECT_EQ(host.vparmFuncs()->load(parm, reader.state()), nullptr);
    EXPECT_EQ(host.vparmFuncs()->load(parm, reader.state()), nullptr);  // the second block
    EXPECT_TRUE(reader.atEnd());
    // Counting starts here, not when the host was made: the vparm from makeKeyed at the top does
    // not count, so it is the second create below that answers null.
    host.failVParmCreate(2);
    HostVParm first = host.vparmFuncs()->create(16, -1);
    EXPECT_EQ(host.vparmFuncs()->create(16, -1), nullptr);
    HostVParm third = host.vparmFuncs()->create(16, -1);
    EXPECT_TRUE(first != nullptr && third != nullptr);
}

// Colour blend

TEST(BlendTest, EveryModeWithFullOpacity) {
    // Channel 0 has the smaller value on top and the other two have the larger one, so modes that
    // pick the minimum or maximum cannot be confused with taking one whole colour.
    const double a[3] = {0.2, 0.5, 0.9};  // first, on top
    const double b[3] = {0.6, 0.3, 0.1};  // second, below
    struct Case {
        std::int32_t mode;
        double expected[3];
    };
    // Results are not clamped: mode 2 expects 0.1 - 0.9 = -0.8 in the last channel, and mode 10
    // expects 1 - 0.4 / 0.2 = -1 in the first. Modes 11 to 13 each take one channel from the top
    // colour and the rest from the bottom one. The last two rows lie just outside the range at
    // either end and expect the same as mode 0.
    const Case cases[] = {
        {0, {0.2, 0.5, 0.9}},
        {1, {0.2 + 0.6, 0.5 + 0.3, 0.9 + 0.1}},
        {2, {0.6 - 0.2, 0.3 - 0.5, 0.1 - 0.9}},
        {3, {0.2 * 0.6, 0.5 * 0.3, 0.9 * 0.1}},
        {4,
         {1.0 - (1.0 - 0.2) * (1.0 - 0.6), 1.0 - (1.0 - 0.5) * (1.0 - 0.3),
          1.0 - (1.0 - 0.9) * (1.0 - 0.1)}},
        {5, {0.2, 0.3, 0.1}},
        {6, {0.6, 0.5, 0.9}},
        {7, {std::fabs(0.2 - 0.6), std::fabs(0.5 - 0.3), std::fabs(0.9 - 0.1)}},
        {8,
         {1.0 - std::fabs(1.0 - 0.2 - 0.6), 1.0 - std::fabs(1.0 - 0.5 - 0.3),
          1.0 - std::fabs(1.0 - 0.9 - 0.1)}},
        {9, {0.6 / (1.0 - 0.2), 0.3 / (1.0 - 0.5), 0.1 / (1.0 - 0.9)}},
        {10, {1.0 - (1.0 - 0.6) / 0.2, 1.0 - (1.0 - 0.3) / 0.5, 1.0 - (1.0 - 0.1) / 0.9}},
        {11, {0.2, 0.3, 0.1}},
        {12, {0.6, 0.5, 0.1}},
        {13, {0.6, 0.3, 0.9}},
        {14, {0.2, 0.5, 0.9}},
        {-1, {0.2, 0.5, 0.9}},
    };
    for (const Case& c : cases) {
        double result[3];
        standin::blendColors(result, a, b, 1.0, c.mode);
        for (int ch = 0; ch < 3; ++ch) {
            // second + (mode - second) * 1 need not give back `mode` exactly: apply it.
            const double expected = b[ch] + (c.expected[ch] - b[ch]) * 1.0;
            EXPECT_EQ(result[ch], expected) << "mode " << c.mode << " channel " << ch;
        }
    }
}

TEST(BlendTest, OpacityMixesFromTheSecondColourAndGuardsHold) {
    const double a[3] = {1.0, 0.0, 0.5};
    const double b[3] = {0.25, 0.75, 0.5};
    double result[3];
    // At opacity 0 the mode has no influence: second + (mode - second) * 0 leaves the bottom
    // colour.
    standin::blendColors(result, a, b, 0.0, HOST_BLEND_MULTIPLY);
    EXPECT_EQ(result[0], 0.25);
    EXPECT_EQ(result[1], 0.75);
    // Half way from bottom to top: 0.25 + (1 - 0.25) * 0.5 = 0.625 and 0.75 + (0 - 0.75) * 0.5 =
    // 0.375.
    standin::blendColors(result, a, b, 0.5, HOST_BLEND_NORMAL);
    EXPECT_EQ(result[0], 0.625);
    EXPECT_EQ(result[1], 0.375);
    // Dodge with a full top channel saturates, burn with an empty one is black.
    standin::blendColors(result, a, b, 1.0, HOST_BLEND_COLOR_DODGE);
    EXPECT_EQ(result[0], 1.0);
    // Burn divides by the top channel, which is 0 in channel 1, just as dodge divided by 1 - 1 = 0
    // in channel 0. Without a guard these would give an infinity or NaN. The loop below looks at
    // the result of this blend only.
    standin::blendColors(result, a, b, 1.0, HOST_BLEND_COLOR_BURN);
    EXPECT_EQ(result[1], 0.0);
    for (double v : result) EXPECT_TRUE(std::isfinite(v));
    // The result may be one of the inputs.
    double top[3] = {0.2, 0.4, 0.6};
    // Result and top colour share storage, so an implementation must not read a channel of an
    // input after it has written that channel.
    standin::blendColors(top, top, b, 1.0, HOST_BLEND_ADDITIVE);
    EXPECT_EQ(top[0], 0.25 + (0.2 + 0.25 - 0.25) * 1.0);
    EXPECT_EQ(top[2], 0.5 + (0.6 + 0.5 - 0.5) * 1.0);
}

// Meshes

struct MeshFixture : ::testing::Test {
    // Fetches a new handle through the service, as the module would. Each call counts in the
    // object's meshInfo counter, which a later test checks, and the answer is null for an object
    // without a mesh or an unknown identifier.
    HostMeshInfo* meshOf(HostItemId id) { return host.objectInfo()->meshInfo(id, 1); }

    // Collects what the scan delivers, in delivery order. The callback is a plain function pointer
    // and cannot capture, so the vector travels through the void pointer; answering 0 keeps the
    // scan going. Injected extra identifiers show up here but not in host.pointIds, and the tests
    // compare the two.
    static std::vector<std::uint64_t> scanPoints(HostMeshInfo* mesh) {
        std::vector<std::uint64_t> ids;
        mesh->scanPoints(
            mesh,
            [](void* data, HostPointId id) -> std::int32_t {
                static_cast<std::vector<std::uint64_t>*>(data)->push_back(id);
                return 0;
            },
            &ids);
        return ids;
    }

    // The polygon counterpart of scanPoints; it must answer 0 in the callback for the same reason,
    // or the scan would end early.
    static std::vector<std::uint64_t> scanPolygons(HostMeshInfo* mesh) {
        std::vector<std::uint64_t> ids;
        mesh->scanPolygons(
            mesh,
            [](void* data, HostPolygonId id) -> std::int32_t {
                static_cast<std::vector<std::uint64_t>*>(data)->push_back(id);
                return 0;
            },
            &ids);
        return ids;
    }

    Host host;
};

TEST_F(MeshFixture, IdentifiersAreOpaqueAndSortAsTheModeSays) {
    const meshfile::Mesh mesh = meshfile::gridMesh(6);
    for (standin::IdMode mode : {standin::IdMode::Ordered, standin::IdMode::Scrambled}) {
        HostItemId object = host.addObject(mesh, {mode, {}});
        // Identifiers start at 2^20 or above, far beyond the indices of these small meshes. Code
        // that uses one as an array index then fails visibly instead of working by luck.
        EXPECT_GE(object, 1u << 20);
        HostMeshInfo* info = meshOf(object);
        ASSERT_NE(info, nullptr);
        const std::vector<std::uint64_t> points = scanPoints(info);
        const std::vector<std::uint64_t> polygons = scanPolygons(info);
        ASSERT_EQ(points.size(), mesh.points.size());
        ASSERT_EQ(polygons.size(), mesh.polygons.size());
        // A 6 by 6 grid has 7 * 7 = 49 points and 6 * 6 = 36 polygons.
        EXPECT_EQ(info->numPoints(info), 49);
        EXPECT_EQ(info->numPolygons(info), 36);
        EXPECT_EQ(points, host.pointIds(object));
        EXPECT_EQ(polygons, host.polygonIds(object));
        // Points and polygons go into one set, so its size equals the sum only if no identifier
        // repeats within a kind or is shared between the two.
        std::set<std::uint64_t> distinct(points.begin(), points.end());
        distinct.insert(polygons.begin(), polygons.end());
        EXPECT_EQ(distinct.size(), points.size() + polygons.size());
        for (std::uint64_t id : distinct) EXPECT_GE(id, 1u << 20) << "not an index";
        // Works in both directions: ordered identifiers must be sorted, and scrambled ones must
        // not be, otherwise code that depends on sorted order would never be put to the test.
        EXPECT_EQ(std::is_sorted(points.begin(), points.end()), mode == standin::IdMode::Ordered);
        // Positions and vertices follow the identifiers, whatever their order.
        for (std::size_t p = 0; p < polygons.size(); ++p) {
            ASSERT_EQ(info->polygonSize(info, polygons[p]), 4);
            for (int v = 0; v < 4; ++v) {
                // The handle answers a point identifier, not an index. The file's index leads to
                // it through the scanned list, which is in file order in both modes.
                EXPECT_EQ(info->polygonVertex(info, polygons[p], v),
                          points[mesh.polygons[p][static_cast<std::size_t>(v)]]);
            }
        }
        for (std::size_t i = 0; i < points.size(); ++i) {
            float position[3];
            info->basePosition(info, points[i], position);
            EXPECT_EQ(position[0], mesh.points[i][0]);
            EXPECT_EQ(position[1], mesh.points[i][1]);
            EXPECT_EQ(position[2], mesh.points[i][2]);
        }
        // 12345 is below 2^20 and so cannot be an identifier.
        EXPECT_EQ(info->polygonSize(info, 12345), 0);
        // A quad has vertices 0 to 3, so index 4 is the first one out of range and answers 0.
        EXPECT_EQ(info->polygonVertex(info, polygons[0], 4), 0u);
    }
}

TEST(MeshIdTest, Permute32InverseUndoesIt) {
    // Starts with values at the sign bit and the top of the range, then adds each single bit, the
    // low 65536 values and about a million values spread over the range: 1114149 in all. The
    // spreading relies on unsigned arithmetic wrapping at 2^32.
    std::vector<std::uint32_t> values = {0x5bd1e995u, 0x7fffffffu, 0x80000000u, 0xfffffffeu,
                                         0xffffffffu};
    for (int bit = 0; bit < 32; ++bit) values.push_back(std::uint32_t{1} << bit);
    for (std::uint32_t i = 0; i < (1u << 16); ++i) values.push_back(i);
    for (std::uint32_t i = 0; i < (1u << 20); ++i) values.push_back(i * 0x9e3779b9u + (i >> 5));
    std::size_t moved = 0;
    for (std::uint32_t x : values) {
        // Both orders are checked. The mesh needs permute followed by its inverse to get back to
        // an index, and the opposite order covers values that did not come from permute32.
        ASSERT_EQ(standin::permute32Inverse(standin::permute32(x)), x) << std::hex << x;
        ASSERT_EQ(standin::permute32(standin::permute32Inverse(x)), x) << std::hex << x;
        moved += standin::permute32(x) != x ? 1 : 0;
    }
    // The identity function would pass both round trips, so more than half of the values must
    // really change.
    EXPECT_GT(moved, values.size() / 2) << "not a scramble";
}

// Each real identifier reaches its own entry; every other value (fresh and foreign ones,
// another object's, the other kind's, values around the identifiers and at the ends of the
// 64-bit range) answers as no polygon or point: size 0, vertex 0, the origin.
TEST_F(MeshFixture, OnlyRealIdentifiersReachTheMesh) {
    meshfile::Mesh mesh = meshfile::gridMesh(5);
    // An unknown point answers the origin. A real point lying there would look the same as a
    // failed lookup, hence the shift.
    for (auto& p : mesh.points) {  // no point at the origin
        p[0] += 1.5f;
        p[1] += 2.5f;
        p[2] += 3.5f;
    }
    // A triangle among the quads: polygonSize now has to look up the polygon and cannot pass by
    // answering 4.
    mesh.polygons.push_back({0, 7, 14});
    standin::ObjectOptions options;
    options.faults.extraScannedPoints = 3;
    options.faults.extraScannedPolygons = 2;
    options.faults.hasForeignVertex = true;
    options.faults.foreignPolygon = 2;
    options.faults.foreignVertex = 1;
    for (standin::IdMode mode : {standin::IdMode::Ordered, standin::IdMode::Scrambled}) {
        SCOPED_TRACE(mode == standin::IdMode::Ordered ? "ordered" : "scrambled");
        options.ids = mode;
        const HostItemId object = host.addObject(mesh, options);
        // The same mesh and options a second time, so that the other object's identifiers are
        // valid for the host but must mean nothing to this handle.
        const HostItemId other = host.addObject(mesh, options);
        HostMeshInfo* info = meshOf(object);
        ASSERT_NE(info, nullptr);
        const std::vector<std::uint64_t> points = host.pointIds(object);
        const std::vector<std::uint64_t> polygons = host.polygonIds(object);
        const std::vector<std::uint64_t> scannedPoints = scanPoints(info);
        const std::vector<std::uint64_t> scannedPolygons = scanPolygons(info);
        ASSERT_EQ(points.size(), mesh.points.size());
        ASSERT_EQ(polygons.size(), mesh.polygons.size());
        ASSERT_EQ(scannedPoints.size(), points.size() + 3);
        ASSERT_EQ(scannedPolygons.size(), polygons.size() + 2);
        // The foreign identifier can only be learned from the handle itself. It is used as the
        // expected value for that one vertex, and the table below shows that it is not a real
        // point.
        const HostPointId foreign = info->polygonVertex(info, polygons[2], 1);

        for (std::size_t p = 0; p < polygons.size(); ++p) {
            const auto& vertices = mesh.polygons[p];
            ASSERT_EQ(info->polygonSize(info, polygons[p]), static_cast<int>(vertices.size()));
            for (std::size_t v = 0; v < vertices.size(); ++v) {
                const HostPointId expected = p == 2 && v == 1 ? foreign : points[vertices[v]];
                EXPECT_EQ(info->polygonVertex(info, polygons[p], static_cast<int>(v)), expected)
                    << "polygon " << p << " vertex " << v;
            }
        }
        for (std::size_t i = 0; i < points.size(); ++i) {
            float position[3];
            info->basePosition(info, points[i], position);
            // The stored floats must come back bit for bit; no tolerance applies because no
            // arithmetic should touch them.
            EXPECT_EQ(std::memcmp(position, mesh.points[i].data(), sizeof position), 0)
                << "point " << i;
        }

        // The first slot's identifier of each kind, from the layout the identifiers follow.
        const std::uint64_t stride = standin::MESH_ID_STRIDE;
        // Tells how many strides identifier i lies above the base: i itself when ordered,
        // permute32(i) when scrambled. Identifiers are thus base + slot(i) * stride, so the third
        // ordered one is base + 2 * stride.
        auto slot = [mode](std::size_t i) -> std::uint64_t {
            const auto index = static_cast<std::uint32_t>(i);
            return mode == standin::IdMode::Ordered ? index : standin::permute32(index);
        };
        // Subtracting slot 0's offset gives the base in either mode. The loops below then confirm
        // the layout for each identifier; the near misses in the table are derived from it and
        // would prove little if it did not hold.
        const std::uint64_t pointBase = points[0] - slot(0) * stride;
        const std::uint64_t polygonBase = polygons[0] - slot(0) * stride;
        for (std::size_t i = 0; i < points.size(); ++i) {
            ASSERT_EQ(points[i] - pointBase, slot(i) * stride) << "point " << i;
        }
        for (std::size_t i = 0; i < polygons.size(); ++i) {
            ASSERT_EQ(polygons[i] - polygonBase, slot(i) * stride) << "polygon " << i;
        }

        const std::vector<std::uint64_t> otherPoints = host.pointIds(other);
        const std::vector<std::uint64_t> otherPolygons = host.polygonIds(other);
        // Shifts an identifier by 2^32 slots. The slot number then has the same low 32 bits as the
        // real one, so a lookup that narrows it to 32 bits before the range check would wrongly
        // find the entry.
        const std::uint64_t far = (std::uint64_t{1} << 32) * stride;
        struct NonId {
            const char* what;
            std::uint64_t point;
            std::uint64_t polygon;
        };
        // Each row aims at one shortcut a lookup could take: one off a real identifier catches a
        // division by the stride that ignores the remainder, values below the base catch an
        // unsigned subtraction that wraps round, and the other kind's rows catch a table shared
        // between points and polygons.
        const NonId nonIds[] = {
            {"first fresh", scannedPoints[points.size()], scannedPolygons[polygons.size()]},
            {"last fresh", scannedPoints.back(), scannedPolygons.back()},
            {"foreign", foreign, foreign},
            {"other object's first", otherPoints[0], otherPolygons[0]},
            {"other object's last", otherPoints.back(), otherPolygons.back()},
            {"other kind's first", polygons[0], points[0]},
            {"other kind's last", polygons.back(), points.back()},
            {"zero", 0, 0},
            {"all ones", UINT64_MAX, UINT64_MAX},
            {"below the first slot", pointBase - 1, polygonBase - 1},
            {"a stride below the first slot", pointBase - stride, polygonBase - stride},
            {"one past a real id", points[7] + 1, polygons[7] + 1},
            {"one before a real id", points[7] - 1, polygons[7] - 1},
            {"a stride past the last", points.back() + stride, polygons.back() + stride},
            {"2^32 strides past a real id", points[3] + far, polygons[3] + far},
            {"2^32 strides before a real id", points[3] - far, polygons[3] - far},
        };
        const std::set<std::uint64_t> realPoints(points.begin(), points.end());
        const std::set<std::uint64_t> realPolygons(polygons.begin(), polygons.end());
        for (const NonId& n : nonIds) {
            // Guards the test data: should a changed layout turn one of these values into a real
            // identifier, this stops the test with that message instead of blaming the lookup.
            ASSERT_EQ(realPoints.count(n.point), 0u) << n.what;
            ASSERT_EQ(realPolygons.count(n.polygon), 0u) << n.what;
            EXPECT_EQ(info->polygonSize(info, n.polygon), 0) << n.what;
            EXPECT_EQ(info->polygonVertex(info, n.polygon, 0), 0u) << n.what;
            // Filled with -7 so that the origin has to be written. A call that leaves the buffer
            // untouched fails the comparison below.
            float position[3] = {-7.0f, -7.0f, -7.0f};
            info->basePosition(info, n.point, position);
            const float origin[3] = {0.0f, 0.0f, 0.0f};
            EXPECT_EQ(std::memcmp(position, origin, sizeof position), 0) << n.what;
        }
    }
}

TEST_F(MeshFixture, InjectedFaultsShowAsDocumented) {
    const meshfile::Mesh mesh = meshfile::cubeMesh();
    standin::ObjectOptions options;
    options.faults.extraScannedPoints = 3;
    options.faults.extraScannedPolygons = 2;
    options.faults.hasForeignVertex = true;
    options.faults.foreignPolygon = 4;
    options.faults.foreignVertex = 1;
    HostItemId object = host.addObject(mesh, options);
    HostMeshInfo* info = meshOf(object);
    ASSERT_NE(info, nullptr);
    // The extra identifiers do not change the reported count: numPoints says 8 while the scan
    // delivers 8 + 3 = 11. A module that sizes a buffer by the count meets exactly this mismatch.
    EXPECT_EQ(info->numPoints(info), 8);
    const std::vector<std::uint64_t> points = scanPoints(info);
    ASSERT_EQ(points.size(), 11u);
    const std::vector<std::uint64_t> real = host.pointIds(object);
    // The fresh identifiers come after the 8 real ones, so only the tail has to be checked against
    // the real list.
    for (std::size_t i = 8; i < 11; ++i) {
        EXPECT_EQ(std::count(real.begin(), real.end(), points[i]), 0);
    }
    // Six cube faces plus the two extra ones.
    EXPECT_EQ(scanPolygons(info).size(), 8u);
    const std::vector<std::uint64_t> polygons = host.polygonIds(object);
    HostPointId foreign = info->polygonVertex(info, polygons[4], 1);
    EXPECT_EQ(std::count(real.begin(), real.end(), foreign), 0);
    // Zero is the answer for a missing polygon or vertex, so the injected identifier has to be
    // something else to count as a distinct fault.
    EXPECT_NE(foreign, 0u);
    // The neighbouring vertex of the same polygon is still correct; the fault touches only the
    // chosen vertex.
    EXPECT_EQ(info->polygonVertex(info, polygons[4], 0), real[mesh.polygons[4][0]]);

    // Negative counts must reach the caller as they are, without being clamped to 0, so that a
    // module's handling of them can be tested.
    standin::ObjectOptions negative;
    negative.faults.hasPointCount = true;
    negative.faults.pointCount = -1;
    negative.faults.hasPolygonCount = true;
    negative.faults.polygonCount = -5;
    HostMeshInfo* bad = meshOf(host.addObject(mesh, negative));
    EXPECT_EQ(bad->numPoints(bad), -1);
    EXPECT_EQ(bad->numPolygons(bad), -5);

    HostItemId empty = host.addObjectWithoutMesh();
    EXPECT_EQ(meshOf(empty), nullptr);
    EXPECT_EQ(meshOf(0), nullptr);
    // The request counts even though it was answered with null.
    EXPECT_EQ(host.meshCalls(empty).meshInfo, 1u);
    // One scan is one call, however many identifiers it delivered (11 here).
    EXPECT_EQ(host.meshCalls(object).pointScans, 1u);
}

TEST_F(MeshFixture, AScanStopsAtTheFirstNonZeroAnswer) {
    HostMeshInfo* info = meshOf(host.addObject(meshfile::cubeMesh()));
    int seen = 0;
    std::int32_t answer = info->scanPoints(
        info,
        [](void* data, HostPointId) -> std::int32_t {
            // Increments the counter behind the pointer first, then compares: the calls answer 0,
            // 0 and 9. The scan must hand that 9 back to its caller and leave the cube's other
            // five points unvisited.
            return ++*static_cast<int*>(data) == 3 ? 9 : 0;
        },
        &seen);
    EXPECT_EQ(answer, 9);
    EXPECT_EQ(seen, 3);
}

TEST(MeshBuilderTest, PrismsAreClosedAndWoundOutwards) {
    for (const meshfile::Mesh& mesh : {meshfile::cubeMesh(0.5f), meshfile::lShapeMesh()}) {
        // Closed: every directed edge appears once and its reverse once.
        std::multiset<std::pair<std::uint32_t, std::uint32_t>> edges;
        for (const auto& polygon : mesh.polygons) {
            for (std::size_t i = 0; i < polygon.size(); ++i) {
                // The modulo joins the last vertex to the first, so the closing edge of each
                // polygon is included.
                edges.insert({polygon[i], polygon[(i + 1) % polygon.size()]});
            }
        }
        // Exactly one edge each way means that two polygons meet at the edge and run along it in
        // opposite directions. A hole would leave the reverse missing, and a flipped face would
        // repeat a direction.
        for (const auto& [from, to] : edges) {
            EXPECT_EQ(edges.count({from, to}), 1u);
            EXPECT_EQ(edges.count({to, from}), 1u);
        }
        // Outwards: the signed volume is positive.
        double volume = 0.0;
        for (const auto& polygon : mesh.polygons) {
            const auto& p0 = mesh.points[polygon[0]];
            // Splits a polygon into a fan around its first vertex: a quad gives 2 triangles, the
            // six-sided face of the L gives 4. The terms are signed, so the sum is also right
            // where the fan leaves a polygon that is not convex.
            for (std::size_t i = 1; i + 1 < polygon.size(); ++i) {
                const auto& p1 = mesh.points[polygon[i]];
                const auto& p2 = mesh.points[polygon[i + 1]];
                // Signed volume of the tetrahedron between the origin and the triangle, a
                // determinant over 6. On a closed surface the sum does not depend on where the
                // origin lies, and inward winding would make it negative.
                volume += (p0[0] * (p1[1] * p2[2] - p1[2] * p2[1]) -
                           p0[1] * (p1[0] * p2[2] - p1[2] * p2[0]) +
                           p0[2] * (p1[0] * p2[1] - p1[1] * p2[0])) /
                          6.0;
            }
        }
        EXPECT_GT(volume, 0.0);
    }
    EXPECT_EQ(meshfile::lShapeMesh().polygons[0].size(), 6u);
    EXPECT_EQ(meshfile::gridMesh(3).polygons.size(), 9u);
}

// Nodes, inputs and outputs

TEST(NodeTest, InputsEvaluateWhatTheyAreConnectedTo) {
    Host host;
    HostNode node = host.createNode("Node");
    const HostNodeInputFuncs* inputs = host.nodeInputFuncs();
    HostInput color = inputs->create(node, HOST_NODE_COLOR, "Color", nullptr);
    HostInput scalar = inputs->create(node, HOST_NODE_SCALAR, "Scalar", nullptr);
    HostInput integer = inputs->create(node, HOST_NODE_INTEGER, "Integer", nullptr);
    HostSpot spot = {1, {0.5, -2.0, 3.0}};
    // The 9s mark untouched memory: an unconnected input answers 0 and leaves the caller's default
    // in place, so a module can preset its value before evaluating.
    double rgb[3] = {9.0, 9.0, 9.0};
    double x = 9.0;
    std::int32_t n = 9;
    // Unconnected: the caller's values stay.
    EXPECT_EQ(inputs->evaluate(color, &spot, rgb), 0);
    EXPECT_EQ(inputs->evaluate(scalar, &spot, &x), 0);
    EXPECT_EQ(inputs->evaluate(integer, &spot, &n), 0);
    EXPECT_EQ(rgb[0], 9.0);
    EXPECT_EQ(x, 9.0);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(inputs->check(color), 0);
    host.connectConstant(color, 0.1, 0.2, 0.3);
    host.connectFunction(scalar, [](const HostSpot& s, double* out) { out[0] = s.position[1]; });
    host.connectIntFunction(integer, [](const HostSpot& s) { return s.position[2] > 1.0 ? 5 : 6; });
    // Logging starts after the first, unconnected evaluation. That is why the log below holds one
    // spot although the input counts two evaluations.
    host.logSpots(scalar, true);
    EXPECT_EQ(inputs->evaluate(color, &spot, rgb), 1);
    EXPECT_EQ(inputs->evaluate(scalar, &spot, &x), 1);
    EXPECT_EQ(inputs->evaluate(integer, &spot, &n), 1);
    EXPECT_EQ(rgb[0], 0.1);
    EXPECT_EQ(rgb[2], 0.3);
    EXPECT_EQ(x, -2.0);
    // The spot's third coordinate is 3.0, which is above 1.0, so the function answers 5.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(inputs->check(scalar), 1);
    EXPECT_EQ(host.evaluationCount(scalar), 2u);
    EXPECT_EQ(host.spotLog(scalar), (std::vector<std::array<double, 3>>{{0.5, -2.0, 3.0}}));
    // Connecting again replaces the earlier function; no disconnect is needed in between.
    host.connectInteger(integer, 12);
    EXPECT_EQ(inputs->evaluate(integer, &spot, &n), 1);
    EXPECT_EQ(n, 12);
    host.disconnect(color);
    // A fresh marker, since 0.1 from the old connection is still in the buffer and would hide a
    // stale constant being written again.
    rgb[0] = 4.0;
    EXPECT_EQ(inputs->evaluate(color, &spot, rgb), 0);
    EXPECT_EQ(rgb[0], 4.0);
    EXPECT_FALSE(host.isConnected(color));
    host.resetEvaluationCounts();
    EXPECT_EQ(host.evaluationCount(integer), 0u);
    // No instance bound: connecting sends no events.
    EXPECT_TRUE(host.eventResults().empty());
    EXPECT_EQ(host.findInput(node, "Scalar"), scalar);
    EXPECT_EQ(host.findInput(node, "Missing"), nullptr);
}

TEST(NodeTest, EventsGoToTheBoundInstanceWithTheirCodes) {
    Host host;
    HostNode node = host.createNode("Node");
    // Static because the callback is a plain function pointer and cannot capture a local. The
    // clear below is needed since the vector outlives the test body and would keep its entries if
    // the test were repeated in one process.
    static std::vector<std::pair<void*, std::int32_t>> seen;
    seen.clear();
    HostInput input = host.nodeInputFuncs()->create(
        node, HOST_NODE_SCALAR, "In",
        [](void* instance, HostInput, std::int32_t event, std::int32_t) {
            seen.push_back({instance, event});
            return std::int32_t{1};
        });
    int instance = 0;
    // Must come before the connect: without a bound instance no event is sent and the count of 3
    // would not be reached. Only the address matters, so a local int can play the instance.
    host.bindInstance(node, &instance);
    host.connectConstant(input, 1.0);
    host.disconnect(input);
    host.sendInputEvent(input, HOST_INPUT_EVENT_CHANGED);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second, HOST_INPUT_EVENT_CONNECTED);
    EXPECT_EQ(seen[1].second, HOST_INPUT_EVENT_DISCONNECTED);
    EXPECT_EQ(seen[2].second, HOST_INPUT_EVENT_CHANGED);
    EXPECT_EQ(seen[2].first, &instance);
}

TEST(NodeTest, OutputsWriteOneOrThreeValuesByType) {
    Host host;
    HostNode node = host.createNode("Node");
    const HostNodeOutputFuncs* outputs = host.nodeOutputFuncs();
    HostOutput color = outputs->create(node, HOST_NODE_COLOR, "Color");
    HostOutput alpha = outputs->create(node, HOST_NODE_SCALAR, "Alpha");
    HostOutput bump = outputs->create(node, HOST_NODE_VECTOR, "Bump");
    const double data[3] = {0.5, 0.25, 0.125};
    for (HostOutput output : {color, alpha, bump}) {
        // The handle takes its type from the output, and setValue goes by that type to decide how
        // many doubles to read from data.
        standin::OutputValue value(output);
        EXPECT_FALSE(value.written);
        outputs->setValue(value.handle(), data);
        EXPECT_TRUE(value.written);
        const int count = output == alpha ? 1 : 3;
        EXPECT_EQ(value.count, count);
        EXPECT_EQ(value.values[0], 0.5);
        // The scalar output must ignore the rest of the buffer: its third value keeps the initial
        // 0.0 although data holds 0.125 there.
        EXPECT_EQ(value.values[2], count == 3 ? 0.125 : 0.0);
    }
    EXPECT_EQ(standin::outputName(bump), "Bump");
    EXPECT_EQ(host.outputs(node).size(), 3u);
    EXPECT_EQ(host.findOutput(node, "Alpha"), alpha);
    host.nodeFuncs()->updatePreview(node);
    EXPECT_EQ(host.previewUpdates(node), 1);
    EXPECT_STREQ(host.nodeFuncs()->nodeName(node), "Node");
    EXPECT_EQ(host.nodeFuncs()->channelGroup(node), host.channelGroup(node));
}

// Lock handles and thread indices

TEST(ThreadTest, LockHandlesAndThreadIndices) {
    Host host;
    const HostMtUtilFuncs* mt = host.mtUtilFuncs();
    HostMtUtil util = mt->create(1);
    ASSERT_NE(util, nullptr);
    EXPECT_EQ(mt->lock(util, 0), 1);
    EXPECT_EQ(mt->unlock(util, 0), 1);
    // One mutex was asked for, so index 0 is the only valid one. Index 1 and a null handle answer
    // 0 and do not block.
    EXPECT_EQ(mt->lock(util, 1), 0);
    EXPECT_EQ(mt->lock(nullptr, 0), 0);
    EXPECT_EQ(host.liveMtHandles(), 1);
    mt->destroy(util);
    mt->destroy(util);  // a second destroy is ignored
    EXPECT_EQ(host.mtDestroys(), 1);
    EXPECT_EQ(host.liveMtHandles(), 0);
    standin::setThreadIndex(7);
    std::int32_t other = -1;
    // The index belongs to the calling thread: the worker sees the default 0 and not 7, and its
    // own 3 does not reach this thread.
    std::thread worker([&] {
        other = mt->threadIndex();
        standin::setThreadIndex(3);
    });
    // The join also makes reading other safe from a race, since the worker writes it without a
    // lock.
    worker.join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(mt->threadIndex(), 7);
    // Restores the default, because later tests can run on this same thread and would otherwise
    // see index 7.
    standin::setThreadIndex(0);
}

// Lookup

TEST(LookupTest, AnswersExactNamesRecordsThemAndWithholdsOnRequest) {
    Host host;
    HostGlobalFunc lookup = Host::globalLookup();
    // Pairs each name with the record its accessor answers, so the loop shows that lookup and
    // accessors lead to the same object. The order matters as well: the recorded names are checked
    // by position further down.
    const std::pair<const char*, const void*> expected[] = {
        {HOST_NODE_INPUT_FUNCS, host.nodeInputFuncs()},
        {HOST_NODE_OUTPUT_FUNCS, host.nodeOutputFuncs()},
        {HOST_NODE_FUNCS, host.nodeFuncs()},
        {HOST_NODE_UTILITY_FUNCS, host.nodeUtilityFuncs()},
        {HOST_ITEM_INFO, host.itemInfo()},
        {HOST_OBJECT_INFO, host.objectInfo()},
        {HOST_MT_UTIL, host.mtUtilFuncs()},
        {HOST_ENVELOPE_FUNCS, host.envelopeFuncs()},
        {HOST_VPARM_FUNCS, host.vparmFuncs()},
        {HOST_INSTANCE_UPDATE, host.instanceUpdateFuncs()},
        {HOST_XPANEL_FUNCS, host.xpanel},
    };
    for (const auto& [name, record] : expected) {
        EXPECT_NE(record, nullptr) << name;
        EXPECT_EQ(lookup(name, 0), record) << name;
    }
    // Names match as whole strings: neither another version number nor different letter case finds
    // the record. Both attempts are still recorded.
    EXPECT_EQ(lookup("NodeInputFuncs 4", 0), nullptr);
    EXPECT_EQ(lookup("nodeinputfuncs 5", 0), nullptr);
    host.withhold(HOST_VPARM_FUNCS);
    EXPECT_EQ(lookup(HOST_VPARM_FUNCS, 0), nullptr);
    host.provide(HOST_VPARM_FUNCS);
    EXPECT_EQ(lookup(HOST_VPARM_FUNCS, 0), host.vparmFuncs());
    std::vector<std::string> names = host.lookups();
    // 11 names from the table plus four more: the two unknown ones, the withheld one and the one
    // asked again after provide. Index 11 is therefore the first unknown name.
    ASSERT_EQ(names.size(), std::size(expected) + 4);
    EXPECT_EQ(names[0], HOST_NODE_INPUT_FUNCS);
    EXPECT_EQ(names[11], "NodeInputFuncs 4");
    // The panel record is a public member read at lookup time, so clearing it takes effect at
    // once, without withhold.
    host.xpanel = nullptr;
    EXPECT_EQ(lookup(HOST_XPANEL_FUNCS, 0), nullptr);
}

TEST(LookupTest, OneHostIsCurrentAtATime) {
    Host first;
    EXPECT_EQ(Host::current(), &first);
    {
        // Construction alone takes over from the first host, which stays alive. The lookup below
        // is recorded by this one only.
        Host second;
        EXPECT_EQ(Host::current(), &second);
        Host::globalLookup()(HOST_MT_UTIL, 0);
        EXPECT_EQ(second.lookups().size(), 1u);
        first.makeCurrent();
        Host::globalLookup()(HOST_MT_UTIL, 0);
        EXPECT_EQ(first.lookups().size(), 1u);
    }
    EXPECT_EQ(Host::current(), &first);  // destroying a host that is not current changes nothing
    // Becomes current, then loses that to the fourth host. When the fourth is destroyed nothing
    // falls back to this one although it is still alive: there is no current host until
    // makeCurrent is called or another is made, and the global lookup answers null.
    Host third;
    { Host fourth; }
    EXPECT_EQ(Host::current(), nullptr);
    EXPECT_EQ(Host::globalLookup()(HOST_MT_UTIL, 0), nullptr);
}

}  // namespace
