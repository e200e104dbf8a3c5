// SPDX-License-Identifier: Apache-2.0
// The stand-in host's "NodeInputFuncs 5" and "NodeOutputFuncs 4", and the inputs and
// outputs of its nodes.
#include <cstring>  // std::memcpy

#include "standin/host_state.h"

namespace standin {

namespace {

// "NodeInputFuncs 5"

HostInput inputCreate(HostNode node, std::int32_t type, const char* name,
                      HostInputEventFunc event) {
    // A null node or name creates nothing and answers null.
    if (node == nullptr || name == nullptr) return nullptr;
    auto input = std::make_unique<HostInputTy>();
    input->node = node;
    // The type is stored twice: inputs() and inputRecord() hand out the record, while evaluation
    // reads the copy beside it on the input itself.
    input->record = {input.get(), type, name, event};
    input->type = type;
    // The handle is the address of the heap object and is taken before the move. The node's list
    // then owns the input, and growing that list moves only the owning pointers, so handles given
    // out earlier stay valid.
    HostInput handle = input.get();
    node->inputs.push_back(std::move(input));
    return handle;
}

// Several render threads can evaluate one input at once, so the append is made under the input's
// own log mutex.
void logSpot(HostInputTy* input, const HostSpot* spot) {
    std::lock_guard lock(input->logMutex);
    input->log.push_back({spot->position[0], spot->position[1], spot->position[2]});
}

// The count and the spot log of one evaluation, out of the evaluation's own path: renderers
// switch both off, and the calls they make need neither the lock nor the registers these
// take.
[[gnu::noinline]] void recordEvaluation(HostInputTy* input, const HostSpot* spot) {
    // Counts go to the calling thread's index and evaluationCount() adds them up. A call with a
    // null spot is counted but cannot be logged.
    if (countsRenderCalls()) input->evaluations.add(threadIndex());
    if (input->logging && spot != nullptr) logSpot(input, spot);
}

/// Writes a double-valued result as the input's type asks: 3 doubles, 1 double or 1 int.
void writeInputValue(std::int32_t type, const double source[3], void* value) {
    // The integer conversion drops the fraction toward zero, so 2.9 gives 2 and -2.9 gives -2.
    // Scalars and integers use only source[0]; any other type needs room for three doubles at
    // value.
    if (type == HOST_NODE_INTEGER) {
        *static_cast<std::int32_t*>(value) = static_cast<std::int32_t>(source[0]);
    } else if (type == HOST_NODE_SCALAR) {
        *static_cast<double*>(value) = source[0];
    } else {
        std::memcpy(value, source, 3 * sizeof(double));
    }
}

// The value of a connected input, as its type asks.
std::int32_t writeConnectedValue(const HostInputTy* input, const HostSpot& spot, void* value) {
    // Answers 1 when a value was written and 0 when there is no source. The caller has already
    // ruled out a null value pointer.
    const std::int32_t type = input->type;
    switch (input->source) {
        case HostInputTy::Source::None:
            return 0;
        case HostInputTy::Source::Constant:
            writeInputValue(type, input->constant, value);
            return 1;
        case HostInputTy::Source::Integer: {
            // An integer input takes the number directly. Any other type goes through the
            // three-double form below, so 7 becomes 7.0 for a scalar and (7.0, 7.0, 7.0) for a
            // vector.
            if (type == HOST_NODE_INTEGER) {
                *static_cast<std::int32_t*>(value) = input->integer;
                return 1;
            }
            const double result[3] = {static_cast<double>(input->integer),
                                      static_cast<double>(input->integer),
                                      static_cast<double>(input->integer)};
            writeInputValue(type, result, value);
            return 1;
        }
        case HostInputTy::Source::Function: {
            // Starts at zero, so a channel the function leaves alone reads as 0 and not as stack
            // garbage.
            double result[3] = {0.0, 0.0, 0.0};
            input->function(spot, result);
            writeInputValue(type, result, value);
            return 1;
        }
        case HostInputTy::Source::IntFunction: {
            // The function runs once per evaluation whichever type is asked for; only the way its
            // result is written differs.
            const std::int32_t v = input->intFunction(spot);
            if (type == HOST_NODE_INTEGER) {
                *static_cast<std::int32_t*>(value) = v;
                return 1;
            }
            const double result[3] = {static_cast<double>(v), static_cast<double>(v),
                                      static_cast<double>(v)};
            writeInputValue(type, result, value);
            return 1;
        }
    }
    return 1;
}

// Only the first line of the input is read unless the input is a function, counted or
// logged; an unconnected input, the common case, returns without entering the connected
// sources' code.
std::int32_t inputEvaluate(HostInput input, HostSpot* spot, void* value) {
    if (input == nullptr) return 0;
    // Recording comes before the checks below, so evaluations of an unconnected input, or with a
    // null value or spot, are counted too.
    if (input->logging || countsRenderCalls()) recordEvaluation(input, spot);
    // On 0 the value is left untouched, so a default the caller stored there survives.
    if (value == nullptr || spot == nullptr || input->source == HostInputTy::Source::None) {
        return 0;
    }
    return writeConnectedValue(input, *spot, value);
}

// Tests only whether a source is set; it neither evaluates the input nor counts as an evaluation.
std::int32_t inputCheck(HostInput input) {
    return input != nullptr && input->source != HostInputTy::Source::None ? 1 : 0;
}

}  // namespace

const HostNodeInputFuncs NODE_INPUT_FUNCS = {inputCreate, inputEvaluate, inputCheck};

namespace {

// "NodeOutputFuncs 4"

HostOutput outputCreate(HostNode node, std::int32_t type, const char* name) {
    // Same ownership as inputCreate: the node keeps the output and the returned handle is its
    // address.
    if (node == nullptr || name == nullptr) return nullptr;
    auto output = std::make_unique<HostOutputTy>();
    output->node = node;
    output->record = {output.get(), type, name};
    HostOutput handle = output.get();
    node->outputs.push_back(std::move(output));
    return handle;
}

void outputSetValue(HostValue value, const void* data) {
    if (value == nullptr || data == nullptr) return;
    // The opaque handle is really the address of an OutputValue, whose type was fixed from its
    // output at construction and decides how much is copied here.
    auto* target = reinterpret_cast<OutputValue*>(value);
    // Copies of a fixed size, which the compiler makes as plain moves.
    if (target->type == HOST_NODE_SCALAR || target->type == HOST_NODE_INTEGER) {
        target->count = 1;
        std::memcpy(target->values, data, sizeof(double));
    } else {
        target->count = 3;
        std::memcpy(target->values, data, 3 * sizeof(double));
    }
    // The flag tells a value that was set from one never touched, even if the number set is 0. The
    // counter also shows repeated writes, where the last one wins.
    target->written = true;
    ++target->writes;
}

}  // namespace

const HostNodeOutputFuncs NODE_OUTPUT_FUNCS = {outputCreate, outputSetValue};

// Output values

OutputValue::OutputValue(HostOutput output)
    : type(output != nullptr ? output->record.type : HOST_NODE_SCALAR) {}

std::int32_t outputType(HostOutput output) { return output->record.type; }

const std::string& outputName(HostOutput output) { return output->record.name; }

// Inputs

std::vector<InputRecord> Host::inputs(HostNode node) const {
    std::vector<InputRecord> records;
    for (const auto& input : node->inputs) records.push_back(input->record);
    return records;
}

// Searches in creation order, so of two inputs with the same name the first is found; an unknown
// name answers null.
HostInput Host::findInput(HostNode node, const std::string& name) const {
    for (const auto& input : node->inputs) {
        if (input->record.name == name) return input.get();
    }
    return nullptr;
}

const InputRecord& Host::inputRecord(HostInput input) const { return input->record; }

namespace {

// Run before each new connection so that no callable of an earlier source, nor anything it
// captured, outlives its use.
void clearSource(HostInputTy* input) {
    input->source = HostInputTy::Source::None;
    input->function = nullptr;
    input->intFunction = nullptr;
}

}  // namespace

void Host::connectConstant(HostInput input, double x, double y, double z) {
    clearSource(input);
    // An integer input keeps only x, truncated: (2.7, 5, 9) is stored as the integer 2.
    if (input->record.type == HOST_NODE_INTEGER) {
        input->integer = static_cast<std::int32_t>(x);
        input->source = HostInputTy::Source::Integer;
    } else {
        input->constant[0] = x;
        input->constant[1] = y;
        input->constant[2] = z;
        input->source = HostInputTy::Source::Constant;
    }
    // Sent last, so an event handler that checks or evaluates the input already sees the new
    // source.
    sendInputEvent(input, HOST_INPUT_EVENT_CONNECTED);
}

void Host::connectInteger(HostInput input, std::int32_t value) {
    clearSource(input);
    input->integer = value;
    input->source = HostInputTy::Source::Integer;
    sendInputEvent(input, HOST_INPUT_EVENT_CONNECTED);
}

void Host::connectFunction(HostInput input, SpotFunction function) {
    clearSource(input);
    input->function = std::move(function);
    input->source = HostInputTy::Source::Function;
    sendInputEvent(input, HOST_INPUT_EVENT_CONNECTED);
}

void Host::connectIntFunction(HostInput input, IntSpotFunction function) {
    clearSource(input);
    input->intFunction = std::move(function);
    input->source = HostInputTy::Source::IntFunction;
    sendInputEvent(input, HOST_INPUT_EVENT_CONNECTED);
}

// The handler runs after the source is cleared and so finds the input unconnected. The event is
// sent even if nothing was connected before.
void Host::disconnect(HostInput input) {
    clearSource(input);
    sendInputEvent(input, HOST_INPUT_EVENT_DISCONNECTED);
}

std::int32_t Host::sendInputEvent(HostInput input, std::int32_t event) {
    void* instance = input->node->instance;
    // Without a bound instance or an event function nothing is called or recorded, so connections
    // made before bindInstance() leave no entry in eventResults().
    if (instance == nullptr || input->record.event == nullptr) return 0;
    std::int32_t result = input->record.event(instance, input, event, 0);
    // Locked only after the handler has returned: a handler that reports an instance update takes
    // the current host's mutex itself.
    std::lock_guard lock(impl_->mutex);
    impl_->eventResults.push_back(result);
    return result;
}

std::vector<std::int32_t> Host::eventResults() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->eventResults;
}

bool Host::isConnected(HostInput input) const { return inputCheck(input) != 0; }

std::uint64_t Host::evaluationCount(HostInput input) const { return input->evaluations.total(); }

// The store is relaxed because the flag guards no other data; set it before starting the
// evaluations to be counted.
void Host::setRenderCallCounting(bool on) {
    renderCallCounting.on.store(on, std::memory_order_relaxed);
}

void Host::resetEvaluationCounts() {
    // The host mutex keeps the node list still, since createNode() appends to it under the same
    // mutex.
    std::lock_guard lock(impl_->mutex);
    for (const auto& node : impl_->nodes) {
        for (const auto& input : node->inputs) input->evaluations.reset();
    }
}

// Switching either way empties the log, so read spotLog() before switching logging off.
void Host::logSpots(HostInput input, bool on) {
    input->logging = on;
    std::lock_guard lock(input->logMutex);
    input->log.clear();
}

std::vector<std::array<double, 3>> Host::spotLog(HostInput input) const {
    std::lock_guard lock(input->logMutex);
    return input->log;
}

// Outputs

std::vector<OutputRecord> Host::outputs(HostNode node) const {
    std::vector<OutputRecord> records;
    for (const auto& output : node->outputs) records.push_back(output->record);
    return records;
}

// As with findInput(), the first output of that name in creation order is answered, or null.
HostOutput Host::findOutput(HostNode node, const std::string& name) const {
    for (const auto& output : node->outputs) {
        if (output->record.name == name) return output.get();
    }
    return nullptr;
}

}  // namespace standin
