// SPDX-License-Identifier: Apache-2.0
// The built plug-in driven through dlopen, as a host drives it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_module.h"
#include "host/host_services.h"
#include "meshfile/mesh_builders.h"
#include "node/node_instance.h"
#include "standin/module_library.h"
#include "standin/session.h"
#include "standin/standin.h"

namespace {

const char MODULE_PATH[] = TARNIX_MODULE_PATH;

// The list carries no count, so the walk relies on the end record whose className is null. Names
// are compared by content, since the module's strings live at other addresses than the test's. A
// missing name gives null, which callers assert on before they use the record.
const HostServerRecord* findServer(const HostModuleDescriptor* descriptor, const char* className) {
    for (const HostServerRecord* s = descriptor->servers; s->className != nullptr; ++s) {
        if (std::strcmp(s->className, className) == 0) return s;
    }
    return nullptr;
}

TEST(HostEndToEndTest, AHostLoadsActivatesAndDrivesTheModule) {
    void* library = standin::openLibrary(MODULE_PATH);
    ASSERT_NE(library, nullptr) << standin::lastLibraryError();
    auto* descriptor =
        static_cast<const HostModuleDescriptor*>(standin::findSymbol(library, "_mod_descrip"));
    // An assertion that stops the test, since the lines below all read through this pointer.
    ASSERT_NE(descriptor, nullptr);
    EXPECT_EQ(descriptor->sync, 0x04121994u);
    EXPECT_EQ(descriptor->version, 3u);
    EXPECT_EQ(descriptor->machine, 0x300u);

    // Both servers, one tag list with its empty-text end entry, then the all-null record.
    const HostServerRecord* servers = descriptor->servers;
    ASSERT_NE(servers, nullptr);
    const char* classes[] = {"NodeHandler", "NodeInterface"};
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(servers[i].className, classes[i]);
        EXPECT_STREQ(servers[i].name, "Tarnixer");
        EXPECT_NE(servers[i].activate, nullptr);
        // Compares addresses, not contents: both records must point at one and the same tag array.
        EXPECT_EQ(servers[i].tags, servers[0].tags);
    }
    EXPECT_TRUE(servers[2].className == nullptr && servers[2].name == nullptr &&
                servers[2].activate == nullptr && servers[2].tags == nullptr);
    // The two lists end in different ways: the servers with null pointers, the tags with an empty
    // string and tag 0. A walker of one list cannot be reused on the other.
    const HostServerTag* tags = servers[0].tags;
    EXPECT_STREQ(tags[0].text, "Hollowmark");
    EXPECT_EQ(tags[0].tag, 0x70000u);
    ASSERT_NE(tags[1].text, nullptr);
    EXPECT_STREQ(tags[1].text, "");
    EXPECT_EQ(tags[1].tag, 0u);

    // Kept until the end of the test, because shutdown takes back what startup returned.
    void* startup = descriptor->startup();
    EXPECT_NE(startup, nullptr);

    // "NodeHandler"
    standin::Host host;
    // Value-initialised, so each slot starts out null. A slot that is set after activation was
    // therefore filled by the module, and describe staying null shows that it was left out.
    HostInstanceFuncs inst{};
    HostRenderFuncs rend{};
    int item = 0;
    HostNodeHandler handler = {&inst, &item, &rend, nullptr};
    const HostServerRecord* nodeHandler = findServer(descriptor, "NodeHandler");
    ASSERT_NE(nodeHandler, nullptr);
    // The first argument is the interface version. Here 4 is accepted and gives 0, while the
    // session test below sees 5 refused with code 1.
    ASSERT_EQ(nodeHandler->activate(4, host.globalLookup(), &handler, nullptr), 0);
    ASSERT_TRUE(inst.create && inst.destroy && inst.copy && inst.load && inst.save);
    ASSERT_TRUE(rend.init && rend.cleanup && rend.newTime && handler.evaluate);
    EXPECT_EQ(inst.describe, nullptr);
    // Activation fills the function slots but must leave the host's own item pointer as it was.
    EXPECT_EQ(handler.item, &item);

    // An instance, as the node editor makes one.
    HostNode node = host.createNode("Tarnixer (1)");
    const char* error = nullptr;
    void* instance = inst.create(inst.priv, node, &error);
    ASSERT_NE(instance, nullptr) << (error != nullptr ? error : "");
    host.bindInstance(node, instance);
    EXPECT_EQ(host.inputs(node).size(), 27u);
    EXPECT_EQ(host.outputs(node).size(), 11u);
    // The count rises with each instance and is read again after both are destroyed, when it must
    // be 0.
    EXPECT_EQ(host.liveVParms(), 23);

    // "NodeInterface": the instance's panel.
    HostNodeInterface ui = {instance, nullptr, &host, &host};
    const HostServerRecord* nodeInterface = findServer(descriptor, "NodeInterface");
    ASSERT_NE(nodeInterface, nullptr);
    ASSERT_EQ(nodeInterface->activate(4, host.globalLookup(), &ui, nullptr), 0);
    EXPECT_NE(ui.panel, nullptr);
    EXPECT_EQ(ui.options, nullptr);
    EXPECT_EQ(ui.command, nullptr);

    // Keyed envelopes, read at a new time.
    HostChannelGroup group = host.channelGroup(node);
    // Each pair is a time and a value. Read at time 1.0 on a straight line, Noise gives 1 + (3 -
    // 1) / 2 = 2, Opacity has reached its last key at 0, Base Specular gives 0.25 + 1 / 2 = 0.75,
    // and the third component of Tarnix Color gives 1 / 4 = 0.25.
    host.setKeys(host.findVParm(group, "Noise"), 0, {{0.0, 1.0}, {2.0, 3.0}});
    host.setKeys(host.findVParm(group, "Opacity"), 0, {{0.0, 1.0}, {1.0, 0.0}});
    host.setKeys(host.findVParm(group, "Base Specular"), 0, {{0.0, 0.25}, {2.0, 1.25}});
    host.setKeys(host.findVParm(group, "Tarnix Color"), 2, {{0.0, 0.0}, {4.0, 1.0}});
    EXPECT_EQ(rend.init(instance, 0), nullptr);
    EXPECT_EQ(rend.newTime(instance, 24, 1.0), nullptr);
    const auto* record = static_cast<const tarnix::NodeInstance*>(instance);
    // Exact comparison of doubles works here because the keys were chosen so that each result is
    // exact in binary.
    EXPECT_EQ(record->noise, 2.0);
    EXPECT_EQ(record->opacity, 0.0);
    EXPECT_EQ(record->baseSpecular, 0.75);
    EXPECT_EQ(record->tarnixColor.z, 0.25);
    // The keys went to component 2, so x must not move with z.
    EXPECT_EQ(record->tarnixColor.x, 0.0);

    // With no opacity the Base layer shows as it is.
    HostItemId object = host.addObject(meshfile::cubeMesh());
    HostSpot spot = {object, {0.25, 0.5, 1.0}};
    standin::OutputValue specular(host.findOutput(node, "Specular"));
    standin::OutputValue alpha(host.findOutput(node, "Alpha"));
    handler.evaluate(instance, &spot, host.findOutput(node, "Specular"), specular.handle());
    handler.evaluate(instance, &spot, host.findOutput(node, "Alpha"), alpha.handle());
    // Asserted before the values are read, since they mean nothing unless evaluate wrote them.
    ASSERT_TRUE(specular.written && alpha.written);
    EXPECT_EQ(specular.count, 1);
    EXPECT_EQ(specular.values[0], 0.75);
    EXPECT_EQ(alpha.values[0], 0.0);
    rend.cleanup(instance);

    // A copy into a second instance, then both destroyed.
    HostNode copyNode = host.createNode("Tarnixer (2)");
    void* copy = inst.create(inst.priv, copyNode, &error);
    ASSERT_NE(copy, nullptr);
    // The copy takes over noise at once, but baseSpecular waits for the next newTime. That call
    // then gives 0.75 from the copy as well, which shows that the keyed envelopes came across and
    // not just the current numbers.
    EXPECT_EQ(inst.copy(copy, instance), nullptr);
    const auto* copied = static_cast<const tarnix::NodeInstance*>(copy);
    EXPECT_EQ(copied->noise, 2.0);
    EXPECT_EQ(copied->baseSpecular, 0.4);  // its own until its next new time
    EXPECT_EQ(rend.newTime(copy, 24, 1.0), nullptr);
    EXPECT_EQ(copied->baseSpecular, 0.75);
    inst.destroy(copy);
    inst.destroy(instance);
    EXPECT_EQ(host.liveVParms(), 0);
    EXPECT_EQ(host.liveMtHandles(), 0);
    // Shutdown and the closing of the library come last: the instance functions called above are
    // code inside that library, and their pointers are dead once it is unloaded.
    descriptor->shutdown(startup);
    standin::closeLibrary(library);
}

// Walks one session through its failures and then through a full run, so a failed activation must
// leave the session able to succeed on a later try.
TEST(HostEndToEndTest, SessionNamesWhatFails) {
    standin::Host host;
    {
        standin::ModuleSession session(host);
        EXPECT_FALSE(session.load("/nonexistent/tarnixer.so"));
        EXPECT_NE(session.error().find("/nonexistent/tarnixer.so"), std::string::npos);
        // A library that is not a module.
        EXPECT_FALSE(session.load("libm.so.6"));
        EXPECT_NE(session.error().find("has no _mod_descrip"), std::string::npos)
            << session.error();
        // The file opened but lacked the symbol. After such a failure the session must not hold a
        // descriptor.
        EXPECT_EQ(session.descriptor(), nullptr);
    }
    standin::ModuleSession session(host);
    ASSERT_TRUE(session.load(MODULE_PATH)) << session.error();
    EXPECT_FALSE(session.activateHandler(5));
    EXPECT_NE(session.error().find("1 (wrong interface version)"), std::string::npos)
        << session.error();
    // Taking away one service turns the refusal into code 2, and createInstance then gives null
    // because no handler was activated. provideAll puts the service back before the next try.
    host.withhold(HOST_VPARM_FUNCS);
    EXPECT_FALSE(session.activateHandler());
    EXPECT_NE(session.error().find("2 (a required host service is missing)"), std::string::npos)
        << session.error();
    EXPECT_EQ(session.createInstance(host.createNode("A")), nullptr);
    host.provideAll();
    ASSERT_TRUE(session.activateHandler()) << session.error();

    HostNode node = host.createNode("Tarnixer (1)");
    void* instance = session.createInstance(node);
    ASSERT_NE(instance, nullptr) << session.error();
    EXPECT_EQ(host.boundInstance(node), instance);
    void* panel = nullptr;
    ASSERT_TRUE(session.activateInterface(instance, &panel)) << session.error();
    EXPECT_NE(panel, nullptr);
    // Halfway between the two keys, at time 0.5, the value is 0.5 + (1.5 - 0.5) / 2 = 1.0.
    host.setKeys(host.findVParm(host.channelGroup(node), "Distance"), 0, {{0.0, 0.5}, {1.0, 1.5}});
    EXPECT_EQ(session.newTime(instance, 12, 0.5), nullptr);
    EXPECT_EQ(static_cast<const tarnix::NodeInstance*>(instance)->distance, 1.0);
    // An object without a mesh must still give a colour of three components.
    HostSpot spot = {host.addObjectWithoutMesh(), {0.1, 0.2, 0.3}};
    standin::OutputValue color(host.findOutput(node, "Color"));
    session.evaluate(instance, &spot, host.findOutput(node, "Color"), color);
    EXPECT_TRUE(color.written);
    EXPECT_EQ(color.count, 3);
    session.destroyInstance(instance);
    EXPECT_EQ(host.liveVParms(), 0);
}

// The dynamic symbols the module defines, as `nm -D --defined-only` lists them. Every one
// counts: the version script keeps all but `_mod_descrip` local and libstdc++/libgcc are
// linked in statically, so the toolchain needs to export nothing else. The only lines
// skipped are absolute ('A') entries, which name version nodes rather than anything the
// module defines; with an anonymous version script the linker makes none.
TEST(HostEndToEndTest, TheDescriptorIsTheOnlySymbolTheModuleExports) {
    // The quotes keep a path with spaces together as one shell word.
    const std::string command = std::string("nm -D --defined-only '") + MODULE_PATH + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char line[4096];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A line with three fields fills all three strings. One with two, such as "T name", leaves
        // the last empty, and the branch below moves the two words into their places.
        fields >> address >> type >> name;
        if (name.empty()) {  // an undefined-address line: "type name"
            name = type;
            type = address;
        }
        if (type == "A") continue;
        symbols.push_back(name);
    }
    // Asserted before the list is compared, so that a failing nm shows up as such and not as a
    // wrong list of symbols.
    ASSERT_EQ(pclose(pipe), 0) << command;
    EXPECT_EQ(symbols, std::vector<std::string>{"_mod_descrip"});
}

}  // namespace
