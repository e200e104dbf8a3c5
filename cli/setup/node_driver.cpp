// SPDX-License-Identifier: Apache-2.0
#include "cli/setup/node_driver.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cli/files/cli_error.h"
#include "cli/files/frame_outputs.h"  // makeOutputFolders
#include "cli/files/image_file.h"     // checkWritable
#include "cli/files/input_file.h"
#include "module/module.h"
#include "standin/panel_recorder.h"
#include "standin/scene_file.h"

namespace tarnixcli {

namespace {

constexpr char NODE_TITLE[] = "Tarnixer";

// The table carries no count: it ends at the record whose className is null. A null result means
// that no record has the class.
const HostServerRecord* findServer(const HostServerRecord* records, const char* className) {
    for (; records->className != nullptr; ++records) {
        if (std::strcmp(records->className, className) == 0) return records;
    }
    return nullptr;
}

}  // namespace

NodeDriver::NodeDriver() {
    host_.makeCurrent();
    host_.xpanel = standin::panelRecorderFuncs();
    // Render threads must not meet on the stand-in's call counters.
    host_.setRenderCallCounting(false);
}

NodeDriver::~NodeDriver() {
    // createInstance adds its entry before the module is asked for an instance, so a failed
    // creation leaves a null one here, which must not reach destroy.
    for (const Instance& own : instances_) {
        if (own.instance != nullptr) handler_->inst->destroy(own.instance);
    }
    // The handler belongs to the session when the module was loaded, so the session may go only
    // after the last destroy call.
    session_.reset();
}

std::unique_ptr<NodeDriver> NodeDriver::linked() {
    std::unique_ptr<NodeDriver> driver(new NodeDriver());
    driver->activateLinked();
    driver->createInstance();
    driver->activateInterface(
        findServer(tarnix::serverRecords, HOST_NODE_INTERFACE_CLASS)->activate);
    return driver;
}

std::unique_ptr<NodeDriver> NodeDriver::loaded(const std::string& modulePath) {
    std::unique_ptr<NodeDriver> driver(new NodeDriver());
    driver->activateLoaded(modulePath);
    driver->createInstance();
    const HostServerRecord* server = driver->session_->findServer(HOST_NODE_INTERFACE_CLASS);
    if (server == nullptr) throw CliError(modulePath + ": the module has no NodeInterface server");
    driver->activateInterface(server->activate);
    return driver;
}

void NodeDriver::activateLinked() {
    const HostServerRecord* server = findServer(tarnix::serverRecords, HOST_NODE_HANDLER_CLASS);
    // The activation fills the tables these pointers lead to, so they must point at the driver's
    // own storage before the call.
    linkedHandler_.inst = &instanceFuncs_;
    linkedHandler_.rend = &renderFuncs_;
    const std::int32_t result = server->activate(
        HOST_NODE_INTERFACE_VERSION, standin::Host::globalLookup(), &linkedHandler_, nullptr);
    if (result != HOST_AFUNC_OK) {
        throw CliError("the NodeHandler server did not activate: " +
                       standin::ModuleSession::activationResultText(result));
    }
    // Set only on success. If activation throws, the driver has no instances yet, and its
    // destructor does not touch the null handler.
    handler_ = &linkedHandler_;
}

void NodeDriver::activateLoaded(const std::string& modulePath) {
    session_ = std::make_unique<standin::ModuleSession>(host_);
    if (!session_->load(modulePath)) throw CliError(session_->error());
    if (!session_->activateHandler()) throw CliError(modulePath + ": " + session_->error());
    handler_ = &session_->handler();
}

void NodeDriver::createInstance() {
    // The size before the list grows is the new entry's index, so the new instance becomes the
    // selected one.
    selected_ = instances_.size();
    instances_.emplace_back();
    // Taken after the list has grown, since growth can move the entries and leave earlier
    // references dangling.
    Instance& own = instances_.back();
    own.node = host_.createNode(NODE_TITLE);
    const char* error = nullptr;
    own.instance = handler_->inst->create(handler_->inst->priv, own.node, &error);
    if (own.instance == nullptr) {
        throw CliError(std::string("the module made no instance: ") +
                       (error != nullptr ? error : "no reason given"));
    }
    host_.bindInstance(own.node, own.instance);
    if (instances_.size() == 1) first_ = own.instance;
}

std::size_t NodeDriver::addInstance() {
    // createInstance moves the selection to the new instance, so the old one is kept here and put
    // back at the end.
    const std::size_t was = selected_;
    createInstance();
    activateInterface(interfaceActivate_);
    Instance& own = instances_.back();
    // Both lists grow together, so position k holds the first instance's output and this one's of
    // the same name. That lets outputOf translate a handle when evaluation is given the first
    // instance's output.
    for (const standin::OutputRecord& first : host_.outputs(instances_.front().node)) {
        own.firstOutputs.push_back(first.handle);
        own.outputs.push_back(host_.findOutput(own.node, first.name));
    }
    selected_ = was;
    return instances_.size() - 1;
}

void NodeDriver::activateInterface(std::int32_t (*activate)(std::int32_t, HostGlobalFunc, void*,
                                                            void*)) {
    // Kept for addInstance, which activates the same server again for each later instance without
    // looking it up.
    interfaceActivate_ = activate;
    Instance& own = instances_.back();
    // The record carries the instance in and the panel out; the panel starts null, so a server
    // that reports success without setting it is caught below.
    HostNodeInterface record{own.instance, nullptr, nullptr, nullptr};
    const std::int32_t result =
        activate(HOST_NODE_INTERFACE_VERSION, standin::Host::globalLookup(), &record, nullptr);
    if (result != HOST_AFUNC_OK) {
        throw CliError("the NodeInterface server did not activate: " +
                       standin::ModuleSession::activationResultText(result));
    }
    own.panel = static_cast<HostPanel>(record.panel);
    if (own.panel == nullptr) throw CliError("the module handed over no panel");
}

void NodeDriver::loadScene(const std::string& path) {
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
        throw CliError(path + ": is a folder, not a scene file");
    }
    standin::SceneReader reader;
    std::string error;
    requireRegularFile(path);
    if (!reader.open(path, &error)) throw CliError(error);
    // A null answer from the module means success; otherwise it is the text of the failure.
    const char* moduleError = handler_->inst->load(instance(), reader.state());
    if (moduleError != nullptr) throw CliError(path + ": the node did not load: " + moduleError);
}

void NodeDriver::saveScene(const std::string& path) {
    standin::SceneWriter writer;
    // The module writes into the writer first. Folders are made and the path is tried only after
    // that has succeeded, so a failed save callback leaves the disk as it was.
    const char* moduleError = handler_->inst->save(instance(), writer.state());
    if (moduleError != nullptr) throw CliError(path + ": the node did not save: " + moduleError);
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
        throw CliError(path + ": is a folder: give a scene file's name");
    }
    makeOutputFolders({path});
    std::string error;
    if (writer.image(&error).empty()) {
        throw CliError("cannot write scene file '" + path + "': " + error);
    }
    // The path is tried first, so that a write failing after it is the machine's.
    checkWritable(path);
    if (!writer.commit(path, &error)) throw CliError(error, EXIT_RETRY);
}

void NodeDriver::newTime(std::int32_t frame, double time) {
    // Stops at the first instance that fails; those after it do not get the new time.
    for (const Instance& own : instances_) {
        const char* error = handler_->rend->newTime(own.instance, frame, time);
        if (error != nullptr) throw CliError(std::string("new time: ") + error);
    }
}

HostOutput NodeDriver::output(const std::string& name) const {
    const HostOutput output = host_.findOutput(node(), name);
    if (output == nullptr) throw CliError("the node has no output '" + name + "'");
    return output;
}

}  // namespace tarnixcli
