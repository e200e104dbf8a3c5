// SPDX-License-Identifier: Apache-2.0
#include "standin/session.h"

#include <cstdio>   // std::snprintf
#include <cstring>  // std::strcmp

#include "standin/module_library.h"

namespace standin {

namespace {

// Drives one loadable module on behalf of a host: opens the library, checks its descriptor, runs
// startup, activates its servers and forwards instance and render calls to the callbacks they
// supply. The order is load, activateHandler, createInstance, then the per-instance calls.
// Activation fills the callback tables kept in the session, and unload empties them again.
// Failures in loading, activation and creation leave their reason in error_, while the forwarders
// hand back the module's own text.
const char DESCRIPTOR_SYMBOL[] = "_mod_descrip";

// Pads to eight digits, so 255 becomes 0x000000ff. That is ten characters and a terminator, which
// fits the buffer.
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", value);
    return text;
}

}  // namespace

// The handler record points at a table inside this same object, so the pointer is good only while
// the session stays where it is.
ModuleSession::ModuleSession(Host& host) : host_(host) { handler_.inst = &instanceFuncs_; }

ModuleSession::~ModuleSession() { unload(); }

std::string ModuleSession::activationResultText(std::int32_t result) {
    switch (result) {
        case HOST_AFUNC_OK:
            return "0 (activated)";
        case HOST_AFUNC_BADVERSION:
            return "1 (wrong interface version)";
        case HOST_AFUNC_BADGLOBAL:
            return "2 (a required host service is missing)";
        case HOST_AFUNC_BADLOCAL:
            return "3 (no local record)";
        default:
            // Keeps the number for codes outside the list: 7 gives "7 (unknown result)".
            return std::to_string(result) + " (unknown result)";
    }
}

// Loading

bool ModuleSession::load(const std::string& modulePath) {
    // A session holds one module at a time, so the earlier one is shut down and closed even if the
    // new one then fails to load.
    unload();
    error_.clear();
    library_ = openLibrary(modulePath);
    if (library_ == nullptr) {
        error_ = "cannot load module " + modulePath + ": " + lastLibraryError();
        return false;
    }
    descriptor_ = static_cast<const HostModuleDescriptor*>(findSymbol(library_, DESCRIPTOR_SYMBOL));
    std::string problem;
    // The order matters: the sync word and version are checked before the server list is looked
    // at, because a foreign descriptor may be laid out differently.
    if (descriptor_ == nullptr) {
        problem = "it has no _mod_descrip";
    } else if (descriptor_->sync != HOST_MODULE_SYNC) {
        problem = "its sync word is " + hex(descriptor_->sync) + ", not " + hex(HOST_MODULE_SYNC);
    } else if (descriptor_->version != HOST_MODULE_VERSION) {
        problem = "its descriptor version is " + std::to_string(descriptor_->version) + ", not " +
                  std::to_string(HOST_MODULE_VERSION);
    } else if (descriptor_->servers == nullptr) {
        problem = "it lists no servers";
    }
    if (!problem.empty()) {
        // The message is finished before unload, which clears the descriptor. started_ is still
        // false here, so the rejected module gets no shutdown call.
        error_ = "module " + modulePath + " is not a usable module: " + problem;
        unload();
        return false;
    }
    // Startup is optional. Its result is not judged here, just kept and handed back to shutdown.
    if (descriptor_->startup != nullptr) startupResult_ = descriptor_->startup();
    started_ = true;
    return true;
}

void ModuleSession::unload() {
    // Shutdown must run before the library is closed, since its code and the descriptor live in
    // that library.
    if (started_ && descriptor_ != nullptr && descriptor_->shutdown != nullptr) {
        descriptor_->shutdown(startupResult_);
    }
    started_ = false;
    activated_ = false;
    startupResult_ = nullptr;
    descriptor_ = nullptr;
    // These pointers lead into the module's code, so they are cleared before it goes. Later
    // forwarded calls then find null and do nothing; instances have to be destroyed before this
    // point.
    instanceFuncs_ = {};
    renderFuncs_ = {};
    handler_ = {};
    handler_.inst = &instanceFuncs_;
    closeLibrary(library_);
    library_ = nullptr;
}

const HostServerRecord* ModuleSession::findServer(const char* className) const {
    if (descriptor_ == nullptr || descriptor_->servers == nullptr) return nullptr;
    // The list has no count; a record with a null class name ends it.
    for (const HostServerRecord* server = descriptor_->servers; server->className != nullptr;
         ++server) {
        if (std::strcmp(server->className, className) == 0) return server;
    }
    return nullptr;
}

// Activation

bool ModuleSession::activateHandler(std::int32_t version) {
    const HostServerRecord* server = findServer(HOST_NODE_HANDLER_CLASS);
    if (server == nullptr || server->activate == nullptr) {
        error_ = "the module offers no NodeHandler server";
        return false;
    }
    // The lookup passed to the module is obtained without naming a host, so this host is made the
    // current one first.
    host_.makeCurrent();
    // Emptied first so that callbacks the module does not supply stay null, which is what the
    // forwarders test for.
    instanceFuncs_ = {};
    renderFuncs_ = {};
    handler_ = {&instanceFuncs_, nullptr, &renderFuncs_, nullptr};
    std::int32_t result = server->activate(version, Host::globalLookup(), &handler_, nullptr);
    activated_ = result == HOST_AFUNC_OK;
    if (!activated_) {
        error_ = std::string("NodeHandler activation failed with result ") +
                 activationResultText(result);
    }
    return activated_;
}

bool ModuleSession::activateInterface(void* instance, void** panel, std::int32_t version) {
    // Cleared up front so that the failure returns below leave the caller with null and not an old
    // panel.
    if (panel != nullptr) *panel = nullptr;
    const HostServerRecord* server = findServer(HOST_NODE_INTERFACE_CLASS);
    if (server == nullptr || server->activate == nullptr) {
        error_ = "the module offers no NodeInterface server";
        return false;
    }
    host_.makeCurrent();
    // The record lives only for this call, so the panel pointer is copied out before returning.
    HostNodeInterface record = {instance, nullptr, nullptr, nullptr};
    std::int32_t result = server->activate(version, Host::globalLookup(), &record, nullptr);
    if (result != HOST_AFUNC_OK) {
        error_ = std::string("NodeInterface activation failed with result ") +
                 activationResultText(result);
        return false;
    }
    if (panel != nullptr) *panel = record.panel;
    return true;
}

// Instances

void* ModuleSession::createInstance(HostNode node) {
    if (!activated_ || instanceFuncs_.create == nullptr) {
        error_ = "the NodeHandler server is not activated";
        return nullptr;
    }
    // Starts as null so that a module that fails without giving a reason can be told apart and
    // gets a default text.
    const char* error = nullptr;
    void* instance = instanceFuncs_.create(instanceFuncs_.priv, node, &error);
    if (instance == nullptr) {
        error_ = error != nullptr ? error : "the module made no instance and gave no reason";
        return nullptr;
    }
    // Binding comes after the null check, so the host is not given a node without an instance.
    host_.bindInstance(node, instance);
    return instance;
}

void ModuleSession::destroyInstance(void* instance) {
    if (instance == nullptr || instanceFuncs_.destroy == nullptr) return;
    instanceFuncs_.destroy(instance);
}

const char* ModuleSession::copyInstance(void* to, void* from) {
    // A missing callback gives null, the same answer as a callback that returns no text; the
    // forwarders below follow this rule too.
    return instanceFuncs_.copy != nullptr ? instanceFuncs_.copy(to, from) : nullptr;
}

const char* ModuleSession::newTime(void* instance, std::int32_t frame, double time) {
    return renderFuncs_.newTime != nullptr ? renderFuncs_.newTime(instance, frame, time) : nullptr;
}

const char* ModuleSession::renderInit(void* instance, std::int32_t mode) {
    return renderFuncs_.init != nullptr ? renderFuncs_.init(instance, mode) : nullptr;
}

void ModuleSession::renderCleanup(void* instance) {
    if (renderFuncs_.cleanup != nullptr) renderFuncs_.cleanup(instance);
}

const char* ModuleSession::saveInstance(void* instance, const HostSaveState* state) {
    return instanceFuncs_.save != nullptr ? instanceFuncs_.save(instance, state) : nullptr;
}

const char* ModuleSession::loadInstance(void* instance, const HostLoadState* state) {
    return instanceFuncs_.load != nullptr ? instanceFuncs_.load(instance, state) : nullptr;
}

void ModuleSession::evaluate(void* instance, HostSpot* spot, HostOutput output,
                             OutputValue& value) {
    // Without an evaluate callback the value is left as the caller set it.
    if (handler_.evaluate != nullptr) handler_.evaluate(instance, spot, output, value.handle());
}

}  // namespace standin
