// SPDX-License-Identifier: Apache-2.0
#include "module/module.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/services.h"
#include "node/node_instance.h"
#include "node/persistence.h"
#include "shading/evaluate.h"
#include "standin/panel_recorder.h"
#include "standin/standin.h"

namespace {

using tarnix::activateNodeHandler;
using tarnix::activateNodeInterface;

// Tests the two server activations with the records that list them, startup and shutdown, and the
// module allocator. A standin::Host plays the host: it logs the service names it is asked for and
// can withhold some of them. Activation stores what it finds in the global tarnix::services, so
// the tests check the answer, the log, that global and the record passed in. The expected answers
// are plain numbers: 0 for success, 1 for a wrong version, 2 for a missing lookup or service, 3
// for a missing record. The name lists are compared whole, so order counts.
const std::vector<std::string> HANDLER_LOOKUPS = {
    HOST_NODE_INPUT_FUNCS, HOST_NODE_OUTPUT_FUNCS, HOST_NODE_FUNCS, HOST_NODE_UTILITY_FUNCS,
    HOST_ITEM_INFO,        HOST_OBJECT_INFO,       HOST_MT_UTIL,    HOST_ENVELOPE_FUNCS,
    HOST_VPARM_FUNCS,
};
// Both of these are required, so this list also drives the test that withholds them one by one.
const std::vector<std::string> INTERFACE_LOOKUPS = {HOST_INSTANCE_UPDATE, HOST_XPANEL_FUNCS};

// A handler record as a host hands it: its callbacks records with slots the module must
// leave alone preset to a marker.
struct HandlerRecord {
    // `handler` points at members of this same object, so a copy would still point into the
    // original. The tests build each record in place and pass only its address.
    HandlerRecord() {
        inst.describe = DESCRIBE_MARK;
        handler = {&inst, &item, &rend, nullptr};
    }
    // Just the address matters: the tests compare it and do not call it.
    static const char* DESCRIBE_MARK(void*) { return "marker"; }
    HostInstanceFuncs inst{};
    // Takes the place of the item callbacks. A write through handler.item would change this value.
    int item = 0x5a5a;
    HostRenderFuncs rend{};
    HostNodeHandler handler{};
};

class ActivationTest : public ::testing::Test {
  protected:
    // The services are global and outlive a test, while the records they point to belong to
    // `host`. Clearing them before and after keeps one test's pointers from reaching the next.
    void SetUp() override { tarnix::services = {}; }
    void TearDown() override { tarnix::services = {}; }
    // GoogleTest builds a new fixture for each test, so every test starts with its own host and an
    // empty lookup log.
    standin::Host host;
};

// Module descriptor and server records

// The descriptor itself lives only in the plug-in; tests/ reads it through dlopen.
TEST_F(ActivationTest, ServerRecordsListBothServersWithTheTagList) {
    // Spelled out instead of using the constants, so that a changed constant fails here.
    const char* classes[] = {"NodeHandler", "NodeInterface"};
    HostActivateFunc activations[] = {activateNodeHandler, activateNodeInterface};
    for (int i = 0; i < 2; ++i) {
        const HostServerRecord& server = tarnix::serverRecords[i];
        EXPECT_STREQ(server.className, classes[i]);
        EXPECT_STREQ(server.name, "Tarnixer");
        EXPECT_EQ(server.activate, activations[i]);
        // Compared by address: both servers share one tag array.
        EXPECT_EQ(server.tags, tarnix::serverTags);
    }
    // The list carries no count, so a record of nulls marks its end.
    const HostServerRecord& end = tarnix::serverRecords[2];
    EXPECT_TRUE(end.className == nullptr && end.name == nullptr && end.activate == nullptr &&
                end.tags == nullptr);
    EXPECT_STREQ(tarnix::serverTags[0].text, "Hollowmark");
    EXPECT_EQ(tarnix::serverTags[0].tag, 0x70000u);
    ASSERT_NE(tarnix::serverTags[1].text, nullptr);  // the empty text, not null
    EXPECT_EQ(tarnix::serverTags[1].text[0], '\0');
    EXPECT_EQ(tarnix::serverTags[1].tag, 0u);
}

TEST_F(ActivationTest, StartupAnswersFourAndShutdownChangesNothing) {
    // The answer is a number in the shape of a pointer, so it is cast back for the comparison and
    // must not be dereferenced.
    void* result = tarnix::moduleStartup();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(result), 4u);
    tarnix::moduleShutdown(result);
    EXPECT_TRUE(host.lookups().empty());
    EXPECT_EQ(tarnix::services.nodeInput, nullptr);
}

// "NodeHandler"

TEST_F(ActivationTest, HandlerFillsEveryCallbackSlotAndNothingElse) {
    HandlerRecord record;
    ASSERT_EQ(activateNodeHandler(4, host.globalLookup(), &record.handler, nullptr), 0);
    // Comparing the whole list checks names, order and number of lookups at once, optional
    // services included.
    EXPECT_EQ(host.lookups(), HANDLER_LOOKUPS);
    // The slot holds the lookup function itself, cast to a data pointer just as the module casts
    // it.
    EXPECT_EQ(record.inst.priv, reinterpret_cast<void*>(host.globalLookup()));
    EXPECT_EQ(record.inst.create, tarnix::createInstance);
    EXPECT_EQ(record.inst.destroy, tarnix::destroyInstance);
    EXPECT_EQ(record.inst.copy, tarnix::copyInstance);
    EXPECT_EQ(record.inst.load, tarnix::loadInstance);
    EXPECT_EQ(record.inst.save, tarnix::saveInstance);
    EXPECT_EQ(record.inst.describe, HandlerRecord::DESCRIBE_MARK);
    EXPECT_EQ(record.handler.item, &record.item);
    EXPECT_EQ(record.item, 0x5a5a);
    EXPECT_EQ(record.rend.init, tarnix::renderInit);
    EXPECT_EQ(record.rend.cleanup, tarnix::renderCleanup);
    EXPECT_EQ(record.rend.newTime, tarnix::newTime);
    EXPECT_EQ(record.handler.evaluate, tarnix::evaluateOutput);
    // The pointers are the host's records.
    EXPECT_EQ(tarnix::services.nodeInput, host.nodeInputFuncs());
    EXPECT_EQ(tarnix::services.nodeOutput, host.nodeOutputFuncs());
    EXPECT_EQ(tarnix::services.nodeFuncs, host.nodeFuncs());
    EXPECT_EQ(tarnix::services.nodeUtility, host.nodeUtilityFuncs());
    EXPECT_EQ(tarnix::services.itemInfo, host.itemInfo());
    EXPECT_EQ(tarnix::services.objectInfo, host.objectInfo());
    EXPECT_EQ(tarnix::services.mtUtil, host.mtUtilFuncs());
    EXPECT_EQ(tarnix::services.envelopes, host.envelopeFuncs());
    EXPECT_EQ(tarnix::services.vparm, host.vparmFuncs());
    // These two are stored by activateNodeInterface alone, so activating the handler must leave
    // them null.
    EXPECT_EQ(tarnix::services.instanceUpdate, nullptr);
    EXPECT_EQ(tarnix::services.xpanel, nullptr);
}

TEST_F(ActivationTest, HandlerRefusesEveryVersionButFourWithoutLookingUp) {
    // Any non-null address would do; it is compared and not dereferenced. Starting from null could
    // not tell services left alone from services cleared.
    const auto* marker = reinterpret_cast<const HostNodeInputFuncs*>(&host);
    tarnix::services.nodeInput = marker;
    // The neighbours of 4 catch a test for "at least" or "at most" in place of equality.
    for (std::int32_t version : {3, 5, 0, -1, 1 << 30}) {
        HandlerRecord record;
        EXPECT_EQ(activateNodeHandler(version, host.globalLookup(), &record.handler, nullptr), 1)
            << version;
        EXPECT_EQ(record.inst.create, nullptr);
    }
    EXPECT_TRUE(host.lookups().empty());
    EXPECT_EQ(tarnix::services.nodeInput, marker);
}

TEST_F(ActivationTest, HandlerAnswersTwoForEachRequiredServiceAfterAllNineLookups) {
    const char* required[] = {HOST_NODE_INPUT_FUNCS,   HOST_NODE_OUTPUT_FUNCS, HOST_NODE_FUNCS,
                              HOST_NODE_UTILITY_FUNCS, HOST_ENVELOPE_FUNCS,    HOST_VPARM_FUNCS};
    for (const char* name : required) {
        // Gives back what the previous pass withheld, so exactly one service is missing each time.
        // Clearing the log leaves only this pass's nine names in it.
        host.provideAll();
        host.withhold(name);
        host.clearLookups();
        HandlerRecord record;
        EXPECT_EQ(activateNodeHandler(4, host.globalLookup(), &record.handler, nullptr), 2) << name;
        // All nine are stored before any is tested, so the log is complete even when the first one
        // is missing.
        EXPECT_EQ(host.lookups(), HANDLER_LOOKUPS) << name;
        // The record is filled only after the test for required services, so a refusal leaves no
        // callbacks behind.
        EXPECT_EQ(record.inst.create, nullptr) << name;
        EXPECT_EQ(record.handler.evaluate, nullptr) << name;
        // What was found stays stored.
        EXPECT_EQ(tarnix::services.mtUtil, host.mtUtilFuncs()) << name;
    }
}

TEST_F(ActivationTest, HandlerActivatesWithoutTheOptionalServices) {
    const char* optional[] = {HOST_ITEM_INFO, HOST_OBJECT_INFO, HOST_MT_UTIL};
    for (const char* name : optional) {
        host.provideAll();
        host.withhold(name);
        HandlerRecord record;
        EXPECT_EQ(activateNodeHandler(4, host.globalLookup(), &record.handler, nullptr), 0) << name;
        EXPECT_EQ(record.inst.create, tarnix::createInstance);
    }
    // The loop withheld one at a time; now all three are missing together. Its last pass had found
    // Item Info and Object Info, so the nulls expected below also show that old pointers were
    // overwritten.
    for (const char* name : optional) host.withhold(name);
    HandlerRecord record;
    EXPECT_EQ(activateNodeHandler(4, host.globalLookup(), &record.handler, nullptr), 0);
    EXPECT_EQ(tarnix::services.itemInfo, nullptr);
    EXPECT_EQ(tarnix::services.objectInfo, nullptr);
    EXPECT_EQ(tarnix::services.mtUtil, nullptr);
}

TEST_F(ActivationTest, HandlerWithoutARecordAnswersThreeBeforeAnyLookup) {
    EXPECT_EQ(activateNodeHandler(4, host.globalLookup(), nullptr, nullptr), 3);
    HostInstanceFuncs inst{};
    HostRenderFuncs rend{};
    // Each of these lacks just one callbacks record. The item pointer is null in both, but
    // activation does not look at it.
    HostNodeHandler noInst = {nullptr, nullptr, &rend, nullptr};
    HostNodeHandler noRend = {&inst, nullptr, nullptr, nullptr};
    EXPECT_EQ(activateNodeHandler(4, host.globalLookup(), &noInst, nullptr), 3);
    EXPECT_EQ(activateNodeHandler(4, host.globalLookup(), &noRend, nullptr), 3);
    // The half that was present must stay untouched as well.
    EXPECT_EQ(inst.create, nullptr);
    EXPECT_EQ(rend.init, nullptr);
    EXPECT_TRUE(host.lookups().empty());
    // The version is still tested first.
    EXPECT_EQ(activateNodeHandler(5, host.globalLookup(), nullptr, nullptr), 1);
}

TEST_F(ActivationTest, ANullLookupFindsNoService) {
    HandlerRecord record;
    // The record is complete, so the answer is 2 and not 3: a missing record is tested before a
    // missing lookup.
    EXPECT_EQ(activateNodeHandler(4, nullptr, &record.handler, nullptr), 2);
    HostNodeInterface ui{};
    EXPECT_EQ(activateNodeInterface(4, nullptr, &ui, nullptr), 2);
    EXPECT_EQ(record.inst.create, nullptr);
}

TEST_F(ActivationTest, EveryActivationOverwritesItsPointers) {
    HandlerRecord record;
    ASSERT_EQ(activateNodeHandler(4, host.globalLookup(), &record.handler, nullptr), 0);
    // The first activation stored this pointer. The service is optional, so the second still
    // succeeds and must replace the old pointer with null.
    host.withhold(HOST_MT_UTIL);
    ASSERT_EQ(activateNodeHandler(4, host.globalLookup(), &record.handler, nullptr), 0);
    EXPECT_EQ(tarnix::services.mtUtil, nullptr);
}

// "NodeInterface"

TEST_F(ActivationTest, InterfaceWithoutARecordAnswersThreeForAnyVersion) {
    // This activation ignores its version, so 3 comes back even where the handler would answer 1.
    for (std::int32_t version : {4, 3, 5, 0, -7}) {
        EXPECT_EQ(activateNodeInterface(version, host.globalLookup(), nullptr, nullptr), 3);
    }
    EXPECT_TRUE(host.lookups().empty());
}

TEST_F(ActivationTest, InterfaceProceedsWithAnyVersion) {
    for (std::int32_t version : {4, 3, 5, 0, -7}) {
        host.clearLookups();
        // The three output slots start out non-null, so the nulls expected below must have been
        // written by the call.
        HostNodeInterface ui = {nullptr, &host, &host, &host};
        EXPECT_EQ(activateNodeInterface(version, host.globalLookup(), &ui, nullptr), 0);
        EXPECT_EQ(host.lookups(), INTERFACE_LOOKUPS);
        EXPECT_EQ(ui.panel, nullptr);  // no instance, no panel
        EXPECT_EQ(ui.options, nullptr);
        EXPECT_EQ(ui.command, nullptr);
    }
    EXPECT_EQ(tarnix::services.instanceUpdate, host.instanceUpdateFuncs());
    EXPECT_EQ(tarnix::services.xpanel, host.xpanel);
    EXPECT_EQ(tarnix::services.nodeInput, nullptr);  // the two groups are disjoint
}

TEST_F(ActivationTest, InterfaceAnswersTwoWhenEitherServiceIsMissing) {
    // Both services are looked up before either is tested, so two names are logged even when the
    // first is the one missing.
    for (const std::string& name : INTERFACE_LOOKUPS) {
        host.provideAll();
        host.withhold(name);
        host.clearLookups();
        HostNodeInterface ui = {nullptr, &host, &host, &host};
        EXPECT_EQ(activateNodeInterface(4, host.globalLookup(), &ui, nullptr), 2) << name;
        EXPECT_EQ(host.lookups(), INTERFACE_LOOKUPS) << name;
        EXPECT_EQ(ui.panel, &host) << name;  // nothing written
    }
}

TEST_F(ActivationTest, InterfaceHandsOverTheInstancesOnePanel) {
    HandlerRecord record;
    // Activating the handler puts its services in place before createInstance runs.
    ASSERT_EQ(activateNodeHandler(4, host.globalLookup(), &record.handler, nullptr), 0);
    HostNode node = host.createNode("Tarnixer (1)");
    const char* error = nullptr;
    auto* instance =
        static_cast<tarnix::NodeInstance*>(tarnix::createInstance(nullptr, node, &error));
    ASSERT_NE(instance, nullptr);
    HostNodeInterface first = {instance, nullptr, &host, &host};
    ASSERT_EQ(activateNodeInterface(4, host.globalLookup(), &first, nullptr), 0);
    ASSERT_NE(first.panel, nullptr);
    // The instance keeps its panel, so the second activation below must hand out the same pointer
    // and not build another.
    EXPECT_EQ(first.panel, instance->panel);
    EXPECT_EQ(first.options, nullptr);
    EXPECT_EQ(first.command, nullptr);
    HostNodeInterface second = {instance, nullptr, nullptr, nullptr};
    ASSERT_EQ(activateNodeInterface(4, host.globalLookup(), &second, nullptr), 0);
    EXPECT_EQ(second.panel, first.panel);
    // Runs while the services are still set; TearDown clears them only afterwards.
    tarnix::destroyInstance(instance);
}

TEST_F(ActivationTest, InterfaceAnswersZeroWhenThePanelCannotBeMade) {
    HandlerRecord record;
    ASSERT_EQ(activateNodeHandler(4, host.globalLookup(), &record.handler, nullptr), 0);
    HostNode node = host.createNode("Tarnixer (1)");
    const char* error = nullptr;
    void* instance = tarnix::createInstance(nullptr, node, &error);
    ASSERT_NE(instance, nullptr);
    standin::failPanelCreate(1);
    // `panel` starts as a marker, so null afterwards means the failed result was stored. The
    // activation still answers 0, because it does not test what buildNodePanel returns.
    HostNodeInterface ui = {instance, &host, &host, &host};
    EXPECT_EQ(activateNodeInterface(4, host.globalLookup(), &ui, nullptr), 0);
    EXPECT_EQ(ui.panel, nullptr);
    EXPECT_EQ(ui.options, nullptr);
    // Set back by hand, since the fixture's TearDown resets only the services.
    standin::failPanelCreate(0);
    tarnix::destroyInstance(instance);
}

// The allocator

class AllocatorTest : public ::testing::Test {
  protected:
    // The failure mode belongs to the whole module, so a mode left on would refuse allocations in
    // later tests.
    void TearDown() override { tarnix::setAllocFailure(tarnix::AllocFailureMode::Never, 0); }
};

TEST_F(AllocatorTest, BlocksAreZeroFilledAndEmptyArraysAreValid) {
    // The live count covers the module's lifetime and may not be zero here, so the checks use the
    // difference.
    const std::int64_t live = tarnix::liveAllocationCount();
    auto* values = tarnix::allocArray<std::uint64_t>(1000);
    ASSERT_NE(values, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(values[i], 0u) << i;
    // Either factor may be zero. Both calls must give a block of their own, which counts as live
    // and has to be freed: with the array above that makes three.
    void* emptyA = tarnix::allocZeroed(0, 8);
    void* emptyB = tarnix::allocZeroed(5, 0);
    EXPECT_NE(emptyA, nullptr);
    EXPECT_NE(emptyB, nullptr);
    EXPECT_NE(emptyA, emptyB);
    EXPECT_EQ(tarnix::liveAllocationCount(), live + 3);
    tarnix::freeMemory(values);
    tarnix::freeMemory(emptyA);
    tarnix::freeMemory(emptyB);
    // Freeing null must not lower the count; if it did, the last check would find live - 1.
    tarnix::freeMemory(nullptr);
    EXPECT_EQ(tarnix::liveAllocationCount(), live);
}

TEST_F(AllocatorTest, AnOverflowingSizeIsRefused) {
    const std::int64_t live = tarnix::liveAllocationCount();
    // The true products are about 1.5 and 2 times SIZE_MAX. Multiplied without a check they would
    // wrap around to a smaller size that no longer matches the count.
    EXPECT_EQ(tarnix::allocZeroed(SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(tarnix::allocArray<double>(SIZE_MAX / 4), nullptr);
    // A refused allocation must not be counted as live.
    EXPECT_EQ(tarnix::liveAllocationCount(), live);
}

TEST_F(AllocatorTest, FailureModesRefuseTheChosenAllocations) {
    struct Case {
        tarnix::AllocFailureMode mode;
        std::uint64_t nth;
        // Entry i belongs to allocation i + 1, since nth counts from 1. `Never` is given nth 2 and
        // still serves all five.
        std::vector<bool> served;  // allocations 1 to 5
    };
    const Case cases[] = {
        {tarnix::AllocFailureMode::Never, 2, {true, true, true, true, true}},
        {tarnix::AllocFailureMode::Once, 2, {true, false, true, true, true}},
        {tarnix::AllocFailureMode::Once, 1, {false, true, true, true, true}},
        {tarnix::AllocFailureMode::FromNth, 3, {true, true, false, false, false}},
    };
    for (const Case& c : cases) {
        // Also restarts both counters, so each case counts its allocations from 1 again.
        tarnix::setAllocFailure(c.mode, c.nth);
        std::uint64_t refused = 0;
        for (std::size_t i = 0; i < c.served.size(); ++i) {
            void* block = tarnix::allocZeroed(1, 16);
            EXPECT_EQ(block != nullptr, c.served[i]) << "nth " << c.nth << " call " << i + 1;
            if (block == nullptr) ++refused;
            // Freeing at once does not disturb the numbering, which counts allocations and not
            // live blocks. A refused block is null, which freeMemory ignores.
            tarnix::freeMemory(block);
        }
        // Refused allocations are counted too: with FromNth and 3 the total is 5 and the refused
        // count 3.
        EXPECT_EQ(tarnix::allocationCount(), c.served.size());
        EXPECT_EQ(tarnix::failedAllocationCount(), refused);
    }
}

}  // namespace
