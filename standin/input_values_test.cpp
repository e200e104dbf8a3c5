// SPDX-License-Identifier: Apache-2.0
// The values the stand-in's input evaluation writes, for every source and input type, and
// the count and spot log it keeps whether or not the input is connected.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "standin/standin.h"

namespace {

using standin::Host;

enum class Kind { None, Constant, Integer, Function, IntFunction };

// What an input of `type` should hold after one evaluation: the three doubles of the source
// for a colour or vector, the first for a scalar, the first truncated to 32 bits for an
// integer; an integer source is widened to three equal doubles first.
struct Expected {
    bool written;
    std::array<double, 3> doubles;  // colour, vector or scalar (first only)
    std::int32_t integer;
};

struct ValueCase {
    const char* name;
    Kind kind;
    std::int32_t type;
    double x, y, z;     // a constant's or a function's values
    std::int32_t n;     // an integer's or an integer function's value
    Expected expected;  // computed by hand from the rule above
};

constexpr double PRE = 9.0;  // the caller's preloaded default
constexpr std::int32_t PRE_N = 9;
const double NaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(InputValuesTest, EverySourceWritesWhatItsTypeAsks) {
    const ValueCase cases[] = {
        {"unconnected colour",
         Kind::None,
         HOST_NODE_COLOR,
         1,
         2,
         3,
         4,
         {false, {PRE, PRE, PRE}, 0}},
        {"unconnected scalar", Kind::None, HOST_NODE_SCALAR, 1, 2, 3, 4, {false, {PRE, 0, 0}, 0}},
        {"unconnected integer", Kind::None, HOST_NODE_INTEGER, 1, 2, 3, 4, {false, {}, PRE_N}},
        {"constant colour",
         Kind::Constant,
         HOST_NODE_COLOR,
         0.1,
         -0.0,
         NaN,
         0,
         {true, {0.1, -0.0, NaN}, 0}},
        {"constant vector",
         Kind::Constant,
         HOST_NODE_VECTOR,
         -2.5,
         1e-300,
         7,
         0,
         {true, {-2.5, 1e-300, 7}, 0}},
        {"constant scalar",
         Kind::Constant,
         HOST_NODE_SCALAR,
         -0.0,
         5,
         6,
         0,
         {true, {-0.0, 0, 0}, 0}},
        {"integer colour",
         Kind::Integer,
         HOST_NODE_COLOR,
         0,
         0,
         0,
         -7,
         {true, {-7.0, -7.0, -7.0}, 0}},
        {"integer scalar",
         Kind::Integer,
         HOST_NODE_SCALAR,
         0,
         0,
         0,
         2147483647,
         {true, {2147483647.0, 0, 0}, 0}},
        {"integer integer", Kind::Integer, HOST_NODE_INTEGER, 0, 0, 0, -3, {true, {}, -3}},
        {"function colour",
         Kind::Function,
         HOST_NODE_COLOR,
         0.25,
         0.5,
         -1.0,
         0,
         {true, {0.25, 0.5, -1.0}, 0}},
        {"function scalar",
         Kind::Function,
         HOST_NODE_SCALAR,
         -3.75,
         8,
         8,
         0,
         {true, {-3.75, 0, 0}, 0}},
        {"function integer truncates",
         Kind::Function,
         HOST_NODE_INTEGER,
         -3.75,
         8,
         8,
         0,
         {true, {}, -3}},
        {"int function vector",
         Kind::IntFunction,
         HOST_NODE_VECTOR,
         0,
         0,
         0,
         11,
         {true, {11.0, 11.0, 11.0}, 0}},
        {"int function scalar",
         Kind::IntFunction,
         HOST_NODE_SCALAR,
         0,
         0,
         0,
         -1,
         {true, {-1.0, 0, 0}, 0}},
        {"int function integer", Kind::IntFunction, HOST_NODE_INTEGER, 0, 0, 0, 42, {true, {}, 42}},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        HostNode node = host.createNode("Node");
        const HostNodeInputFuncs* inputs = host.nodeInputFuncs();
        HostInput input = inputs->create(node, c.type, "In", nullptr);
        switch (c.kind) {
            case Kind::None:
                break;
            case Kind::Constant:
                host.connectConstant(input, c.x, c.y, c.z);
                break;
            case Kind::Integer:
                host.connectInteger(input, c.n);
                break;
            case Kind::Function: {
                const std::array<double, 3> v{c.x, c.y, c.z};
                host.connectFunction(input, [v](const HostSpot&, double* out) {
                    std::memcpy(out, v.data(), sizeof(v));
                });
                break;
            }
            case Kind::IntFunction: {
                const std::int32_t n = c.n;
                host.connectIntFunction(input, [n](const HostSpot&) { return n; });
                break;
            }
        }
        HostSpot spot = {1, {0.5, -2.0, 3.0}};
        if (c.type == HOST_NODE_INTEGER) {
            std::int32_t value = PRE_N;
            EXPECT_EQ(inputs->evaluate(input, &spot, &value), c.expected.written ? 1 : 0);
            EXPECT_EQ(value, c.expected.integer);
            continue;
        }
        // A colour's room of three, so that a scalar's write of more than one would show.
        double value[3] = {PRE, PRE, PRE};
        EXPECT_EQ(inputs->evaluate(input, &spot, value), c.expected.written ? 1 : 0);
        const int written = c.type == HOST_NODE_SCALAR ? 1 : 3;
        for (int i = 0; i < 3; ++i) {
            const double want = i < written ? c.expected.doubles[i] : PRE;
            EXPECT_EQ(bits(value[i]), bits(want)) << i;
        }
    }
}

// The count and the log see every evaluation, connected or not, and a logged input is
// logged with counting switched off; a switched-off count stays as it was.
TEST(InputValuesTest, CountsAndLogsEveryEvaluation) {
    Host host;
    HostNode node = host.createNode("Node");
    const HostNodeInputFuncs* inputs = host.nodeInputFuncs();
    HostInput open = inputs->create(node, HOST_NODE_SCALAR, "Open", nullptr);
    HostInput fixed = inputs->create(node, HOST_NODE_SCALAR, "Fixed", nullptr);
    host.connectConstant(fixed, 0.5);
    host.logSpots(open, true);
    HostSpot first = {1, {1.0, 2.0, 3.0}};
    HostSpot second = {1, {-1.0, 0.0, 0.25}};
    double v = 0.0;
    for (bool counting : {true, false}) {
        SCOPED_TRACE(counting);
        host.setRenderCallCounting(counting);
        host.resetEvaluationCounts();
        host.logSpots(open, true);
        for (HostSpot* spot : {&first, &second}) {
            inputs->evaluate(open, spot, &v);
            inputs->evaluate(fixed, spot, &v);
        }
        const std::uint64_t want = counting ? 2u : 0u;
        EXPECT_EQ(host.evaluationCount(open), want);
        EXPECT_EQ(host.evaluationCount(fixed), want);
        EXPECT_EQ(host.spotLog(open),
                  (std::vector<std::array<double, 3>>{{1.0, 2.0, 3.0}, {-1.0, 0.0, 0.25}}));
        EXPECT_TRUE(host.spotLog(fixed).empty());
        EXPECT_EQ(v, 0.5);
    }
    host.setRenderCallCounting(true);
    // A call without a value is counted and logged too, and writes nothing.
    host.resetEvaluationCounts();
    host.logSpots(open, true);
    EXPECT_EQ(inputs->evaluate(fixed, &first, nullptr), 0);
    EXPECT_EQ(inputs->evaluate(open, &first, nullptr), 0);
    EXPECT_EQ(host.evaluationCount(fixed), 1u);
    EXPECT_EQ(host.spotLog(open).size(), 1u);
}

}  // namespace
