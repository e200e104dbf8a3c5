// SPDX-License-Identifier: Apache-2.0
// Many render threads on one instance: one set per object, values independent of the
// thread count and slot, stale sets during evaluation, and the fallbacks without the
// host's thread service.
#include <atomic>
#include <bit>
#include <cstdint>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "base/services.h"
#include "cache/slot_cell.h"
#include "meshfile/mesh_builders.h"
#include "testkit/run_threads.h"
#include "testkit/shading_fixture.h"

namespace tarnix::testing {
namespace {

// Runs one fixed series of output evaluations from many threads against a single shared node
// instance and compares the results bit for bit. Each run is flattened into a vector of doubles,
// so a difference in one value, or in whether an output was written, shows by index. The fixture
// sets the instance up before the threads start, and each thread then writes only its own element
// of the result list. Afterwards the tests walk the instance's linked list of edge sets to see how
// many were built and which have gone stale.
bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::vector<HostOutput> allOutputs(const NodeInstance* instance) {
    return {
        instance->colorOutput,        instance->alphaOutput,        instance->luminosityOutput,
        instance->diffuseOutput,      instance->specularOutput,     instance->glossinessOutput,
        instance->reflectionOutput,   instance->transparencyOutput, instance->refractionIndexOutput,
        instance->translucencyOutput, instance->bumpOutput};
}

class ConcurrencyTest : public ShadingFixture {
  protected:
    void SetUp() override {
        ShadingFixture::SetUp();
        storeSetting(instance->falloff, 2);
        instance->distance = 1.5;
        // Must not be zero: the bump output takes its extra mask samples only for a non-zero
        // amplitude.
        instance->bumpAmplitude = 0.75;
        // The order matters to a later test, which takes objects[1] as the 30 by 30 grid.
        for (int n : {4, 30, 31}) {
            objects.push_back(host->addObject(meshfile::gridMesh(n, float(n))));
        }
        objects.push_back(host->addObjectWithoutMesh());
    }

    // Every output at a few spots of every object, in one fixed order, as 3 values each.
    std::vector<double> evaluateAll() {
        std::vector<double> values;
        for (HostItemId object : objects) {
            for (int k = 0; k < 4; ++k) {
                HostSpot spot = spotAt(object, 0.37 * k + 0.1, 2.0 - 0.29 * k, 0.05 * k);
                for (HostOutput output : allOutputs(instance)) {
                    const standin::OutputValue value = evaluate(spot, output);
                    // Four doubles go in per output, so a full run holds 4 objects * 4 spots * 11
                    // outputs * 4 = 704. The flag tells an unwritten output from one that wrote
                    // zeros.
                    values.insert(values.end(), value.values, value.values + 3);
                    values.push_back(value.written ? 1.0 : 0.0);
                }
            }
        }
        return values;
    }

    // Stale sets count too, so this fits only tests in which no set is rebuilt: a rebuilt object
    // has two sets in the list. The object without a mesh must have its set as well.
    void expectOneSetPerObject() {
        std::set<HostItemId> seen;
        for (const ObjectEdgeSet* set = instance->edgeSets; set != nullptr; set = set->next) {
            EXPECT_TRUE(seen.insert(set->objectId).second) << "a second set of one object";
        }
        EXPECT_EQ(seen.size(), objects.size());
    }

    std::vector<HostItemId> objects;
};

// Bits rather than == decide, so identical NaNs match while 0.0 and -0.0 differ. The size test
// keeps the loop from reading past a shorter b.
bool sameValues(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameBits(a[i], b[i])) return false;
    }
    return true;
}

TEST_F(ConcurrencyTest, FirstRequestsFromManyThreadsBuildOneSetPerObject) {
    std::vector<std::vector<double>> results(MAX_THREAD_SLOTS);
    runThreads(MAX_THREAD_SLOTS, [&](int t) {
        standin::setThreadIndex(t);
        results[t] = evaluateAll();
    });
    expectOneSetPerObject();
    for (HostItemId object : objects) {
        EXPECT_EQ(host->meshCalls(object).meshInfo, 1u);
    }
    for (int t = 1; t < MAX_THREAD_SLOTS; ++t) {
        EXPECT_TRUE(sameValues(results[t], results[0])) << "thread " << t;
    }
}

TEST_F(ConcurrencyTest, ThreadsBeyondTheSlotsGiveTheSameValues) {
    standin::setThreadIndex(0);
    // This run builds every set beforehand, so the threads below only look them up. Indices from
    // MAX_THREAD_SLOTS on have no slot and compute without a cache.
    const std::vector<double> reference = evaluateAll();
    constexpr int THREADS = 100;
    std::vector<std::vector<double>> results(THREADS);
    runThreads(THREADS, [&](int t) {
        standin::setThreadIndex(t);
        results[t] = evaluateAll();
    });
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_TRUE(sameValues(results[t], reference)) << "thread " << t;
    }
    expectOneSetPerObject();
}

TEST_F(ConcurrencyTest, NewTimeChangingEdgeAngleDuringEvaluation) {
    storeSetting(instance->perimeterEdges, 1);
    const HostItemId object = objects[1];  // 120 edges: a hierarchy and clusters
    constexpr int THREADS = 8;
    constexpr int BYSTANDER = 40;  // a slot that takes no part after the new time
    // Beyond the fast query's range the cluster search answers: every slot makes its
    // scratch array.
    for (int index : {0, 1, 2, 3, 4, 5, 6, 7, BYSTANDER}) {
        standin::setThreadIndex(index);
        HostSpot spot = spotAt(object, 1e39, 0.25, 0.0);
        evaluate(spot, instance->alphaOutput);
    }
    ObjectEdgeSet* old = instance->edgeSets;
    ASSERT_EQ(old->objectId, object);
    for (int index = 0; index < THREADS; ++index) {
        ASSERT_NE(slotCell(old, index).query.scratch, nullptr);
    }
    ASSERT_NE(slotCell(old, BYSTANDER).query.scratch, nullptr);

    // Edge Angle changes at time 1; every thread is inside its evaluation, past the
    // lookup, when the new time arrives.
    host->setKeys(instance->edgeAngleParm, 0, {{0.0, instance->edgeAngle}, {1.0, 1.0}});
    // Each of the eight threads must reach the Distance input, or the clock thread waits for ever.
    // They do, because the spot at x = 5.5 below differs from the 1e39 spot their slots have
    // cached.
    std::latch inside(THREADS);
    std::latch newTimeDone(1);
    std::atomic<bool> holding{true};
    host->connectFunction(input("Distance"), [&](const HostSpot&, double* out) {
        if (holding.load()) {
            inside.count_down();
            newTimeDone.wait();
        }
        *out = 1.5;
    });
    std::thread clock([&] {
        inside.wait();
        // Cleared before the threads are released: later Distance calls must pass straight
        // through, since counting a std::latch below zero is undefined.
        holding.store(false);
        EXPECT_EQ(newTime(instance, 1, 1.0), nullptr);
        newTimeDone.count_down();
    });
    std::vector<double> alphas(THREADS);
    runThreads(THREADS, [&](int t) {
        standin::setThreadIndex(t);
        HostSpot spot = spotAt(object, 5.5, 0.5, 0.0);
        alphas[t] = evaluate(spot, instance->alphaOutput).values[0];
    });
    clock.join();

    EXPECT_TRUE(isStale(*old));
    for (int index = 0; index < THREADS; ++index) {
        EXPECT_EQ(slotCell(old, index).query.scratch, nullptr);
    }
    // No evaluation ran on this slot after the set went stale, so its array is still there: a
    // thread gives back the scratch of its own slot only.
    EXPECT_NE(slotCell(old, BYSTANDER).query.scratch, nullptr);
    for (int t = 1; t < THREADS; ++t) EXPECT_TRUE(sameBits(alphas[t], alphas[0]));

    // The next requests rebuild the object's set once, behind the stale one.
    runThreads(THREADS, [&](int t) {
        standin::setThreadIndex(t);
        HostSpot spot = spotAt(object, 6.5, 0.5, 0.0);
        evaluate(spot, instance->alphaOutput);
    });
    std::size_t current = 0;
    // The stale set stays in the list ahead of its replacement, so the count starts behind it.
    for (const ObjectEdgeSet* set = old->next; set != nullptr; set = set->next) {
        if (set->objectId == object && !isStale(*set)) ++current;
    }
    EXPECT_EQ(current, 1u);
    // One call for the first build and one for the rebuild, although eight threads asked at once.
    EXPECT_EQ(host->meshCalls(object).meshInfo, 2u);
}

class NoThreadServiceTest : public ConcurrencyTest {
  protected:
    void prepareHost() override { host->withhold(HOST_MT_UTIL); }
};

TEST_F(NoThreadServiceTest, FallbackKeepsSlotsDistinctAndBuildsSerialised) {
    ASSERT_EQ(services.mtUtil, nullptr);
    ASSERT_EQ(instance->mtUtil, nullptr);
    const std::vector<double> reference = evaluateAll();
    constexpr int THREADS = 16;
    std::vector<std::vector<double>> results(THREADS);
    // A fresh instance, so that the threads race to build every set.
    destroyInstance(instance);
    const char* error = nullptr;
    instance = static_cast<NodeInstance*>(createInstance(nullptr, node, &error));
    ASSERT_NE(instance, nullptr);
    // The new instance needs the settings SetUp gave the first one, or its values could not match
    // the reference.
    storeSetting(instance->falloff, 2);
    instance->distance = 1.5;
    instance->bumpAmplitude = 0.75;
    runThreads(THREADS, [&](int t) { results[t] = evaluateAll(); });
    expectOneSetPerObject();
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_TRUE(sameValues(results[t], reference)) << "thread " << t;
    }
}

}  // namespace
}  // namespace tarnix::testing
