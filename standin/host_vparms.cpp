// SPDX-License-Identifier: Apache-2.0
// The stand-in host's "LWVParmFuncs 3" and "Animation Envelopes 2": vparms with keyed
// envelopes, their scene data and injected failures.
#include <algorithm>  // std::find, std::stable_sort, std::upper_bound
#include <cstring>    // std::memcpy

#include "standin/host_state.h"

namespace standin {

namespace {

// Keeps vparms of one or three channels, each channel a set value plus a list of keys, and
// creates, saves, loads and evaluates them. The service functions count their operations on the
// current host, whose list of live vparms decides what vparmDestroy may free. vparmSave and
// readVParmBlock share one block layout and must change together. Evaluation ends in
// evaluateEnvelope, which needs keys sorted by time; vparmLoad and Host::setKeys both sort before
// they store. The host's mutex guards the list and the failure counters, not the contents of a
// vparm.
const char* const VPARM_OP_NAMES[OP_COUNT] = {"create", "destroy", "setup",    "copy",
                                              "load",   "save",    "evaluate", "setValue"};

// "LWVParmFuncs 3"

constexpr std::int32_t channelsOf(std::int32_t type) { return type == HOST_VPARM_COLOR ? 3 : 1; }

/// Counts a call against an injected failure: true when this is the failing one.
bool injectedFailure(std::uint64_t target, std::uint64_t& seen) {
    // Calls are numbered only while a target is set. With target 2, the first call makes seen 1
    // and passes, the second fails, and the third makes it 3 and passes again, so one setting
    // gives one failure.
    if (target == 0) return false;
    return ++seen == target;
}

HostVParm vparmCreate(std::int32_t type, std::int32_t envelopeType) {
    Host::Impl* host = currentImpl();
    if (host == nullptr) return nullptr;
    host->countVParmOp(OP_CREATE);
    std::lock_guard lock(host->mutex);
    // A call failed here has already counted as a "create" operation but does not reach
    // vparmCreates, which counts the vparms made.
    if (injectedFailure(host->failCreateAt, host->createsSeen)) return nullptr;
    auto* parm = new HostVParmTy;
    parm->info.type = type;
    parm->info.envelopeType = envelopeType;
    // Fixed for the vparm's life: a copy leaves it alone and a load demands the same number, so
    // the loops over channels can rely on it.
    parm->info.channels = channelsOf(type);
    host->vparms.push_back(parm);
    host->vparmCreates.fetch_add(1, std::memory_order_relaxed);
    return parm;
}

void vparmDestroy(HostVParm parm) {
    Host::Impl* host = currentImpl();
    if (host == nullptr) return;
    host->countVParmOp(OP_DESTROY);
    if (parm == nullptr) return;
    std::lock_guard lock(host->mutex);
    // Compares pointers only, so a handle that was already freed is not dereferenced.
    auto found = std::find(host->vparms.begin(), host->vparms.end(), parm);
    if (found == host->vparms.end()) return;  // not ours, or destroyed twice
    host->vparms.erase(found);
    host->vparmDestroys.fetch_add(1, std::memory_order_relaxed);
    delete parm;
}

std::int32_t vparmSetup(HostVParm parm, const char* name, HostChannelGroup group, void*, void*,
                        void*, void*) {
    if (Host::Impl* host = currentImpl()) host->countVParmOp(OP_SETUP);
    if (parm == nullptr) return 0;
    parm->info.name = name != nullptr ? name : "";
    parm->info.group = group;
    ++parm->info.setupCalls;
    return 1;
}

// A copy takes the value and keys; the name and group stay the destination's own.
const char* vparmCopy(HostVParm to, HostVParm from) {
    if (Host::Impl* host = currentImpl()) host->countVParmOp(OP_COPY);
    // Copying onto itself changes nothing and returns null, just as a finished copy does.
    if (to == nullptr || from == nullptr || to == from) return nullptr;
    to->info.value = from->info.value;
    to->info.keys = from->info.keys;
    return nullptr;
}

std::int32_t vparmEvaluate(HostVParm parm, double time, void*, double value[3]) {
    if (Host::Impl* host = currentImpl()) host->countVParmOp(OP_EVALUATE);
    if (parm == nullptr || value == nullptr) return 0;
    // A one-channel vparm writes value[0] only and leaves the caller's other elements untouched.
    for (std::int32_t c = 0; c < parm->info.channels; ++c) {
        value[c] = evaluateEnvelope(parm->info.keys[c], parm->info.value[c], time);
    }
    return 1;
}

std::int32_t vparmSetValue(HostVParm parm, const double* value) {
    if (Host::Impl* host = currentImpl()) host->countVParmOp(OP_SET_VALUE);
    if (parm == nullptr || value == nullptr) return 0;
    // Keys stay in place and take precedence: a channel that has keys evaluates from them, and the
    // value set here shows only when its key list is empty.
    for (std::int32_t c = 0; c < parm->info.channels; ++c) parm->info.value[c] = value[c];
    return 1;
}

// Vparm data in a scene: one leaf block of 32-bit integers, doubles carried bit for bit
// as (low word, high word) pairs:
//   format, type, channels, then per channel: value (2 words), key count,
//   and per key: time (2 words), value (2 words).
constexpr std::uint32_t VPARM_BLOCK_ID = 0x56505254;  // 'VPRT'
constexpr std::int32_t VPARM_FORMAT = 1;
// Limits the key count read from a scene, 1048576 per channel, before memory is taken for it.
constexpr std::int32_t MAX_STORED_KEYS = 1 << 20;
const HostBlockIdent VPARM_BLOCK[] = {{VPARM_BLOCK_ID, "VParm"}, {0, nullptr}};

const char VPARM_MISSING_TEXT[] = "Vparm data is missing.";
const char VPARM_TRUNCATED_TEXT[] = "Vparm data is truncated.";
const char VPARM_MISMATCH_TEXT[] = "Vparm data does not fit the parameter.";

void splitDouble(double value, std::int32_t words[2]) {
    std::uint64_t bits;
    // Copies the bit pattern, so -0.0 and NaN survive a save. For 1.0 the bits are
    // 0x3FF0000000000000, giving low word 0 and high word 0x3FF00000.
    std::memcpy(&bits, &value, sizeof(bits));
    words[0] = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    words[1] = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32));
}

double joinDouble(const std::int32_t words[2]) {
    // Each word goes through uint32 before widening; a low word of -1 would otherwise sign-extend
    // and fill the high half with ones.
    std::uint64_t bits = static_cast<std::uint32_t>(words[0]) |
                         (std::uint64_t{static_cast<std::uint32_t>(words[1])} << 32);
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void writeDouble(const HostSaveState* state, double value) {
    std::int32_t words[2];
    splitDouble(value, words);
    state->writeInts(state->data, words, 2);
}

const char* vparmSave(HostVParm parm, const HostSaveState* state) {
    Host::Impl* host = currentImpl();
    if (host != nullptr) {
        host->countVParmOp(OP_SAVE);
        std::lock_guard lock(host->mutex);
        // Returns before beginBlock, so an injected failure writes nothing to the scene.
        if (injectedFailure(host->failSaveAt, host->savesSeen)) return host->saveError.c_str();
    }
    if (parm == nullptr || state == nullptr) return VPARM_MISSING_TEXT;
    const VParmInfo& info = parm->info;
    state->beginBlock(state->data, &VPARM_BLOCK[0], 1);
    const std::int32_t header[3] = {VPARM_FORMAT, info.type, info.channels};
    state->writeInts(state->data, header, 3);
    for (std::int32_t c = 0; c < info.channels; ++c) {
        writeDouble(state, info.value[c]);
        // The count precedes the keys because the reader sizes its vector from it. A one-channel
        // vparm with two keys takes 3 + 2 + 1 + 2 * 4 = 14 integers.
        const auto keyCount = static_cast<std::int32_t>(info.keys[c].size());
        state->writeInts(state->data, &keyCount, 1);
        for (const EnvelopeKey& key : info.keys[c]) {
            writeDouble(state, key.time);
            writeDouble(state, key.value);
        }
    }
    state->endBlock(state->data);
    return nullptr;
}

bool readWords(const HostLoadState* state, std::int32_t* words, std::int32_t count) {
    // A short read is a failure even when some of the words arrived.
    return state->readInts(state->data, words, count) == count;
}

bool readDouble(const HostLoadState* state, double* value) {
    std::int32_t words[2];
    if (!readWords(state, words, 2)) return false;
    *value = joinDouble(words);
    return true;
}

/// Reads the open vparm block into `info` (a copy): an error text, or null.
const char* readVParmBlock(const HostLoadState* state, VParmInfo* info) {
    std::int32_t header[3];
    if (!readWords(state, header, 3)) return VPARM_TRUNCATED_TEXT;
    // The block must match the receiving vparm in type and channels; data saved from a colour does
    // not load into a one-channel vparm.
    if (header[0] != VPARM_FORMAT || header[1] != info->type || header[2] != info->channels) {
        return VPARM_MISMATCH_TEXT;
    }
    for (std::int32_t c = 0; c < info->channels; ++c) {
        std::int32_t keyCount = 0;
        if (!readDouble(state, &info->value[c]) || !readWords(state, &keyCount, 1)) {
            return VPARM_TRUNCATED_TEXT;
        }
        // Checked before the cast to size_t, where a negative count would become a huge one. Zero
        // is valid and leaves the channel without keys.
        if (keyCount < 0 || keyCount > MAX_STORED_KEYS) return VPARM_MISMATCH_TEXT;
        std::vector<EnvelopeKey> keys(static_cast<std::size_t>(keyCount));
        for (EnvelopeKey& key : keys) {
            if (!readDouble(state, &key.time) || !readDouble(state, &key.value)) {
                return VPARM_TRUNCATED_TEXT;
            }
        }
        // Channels are stored as they are read, so an error in a later one leaves `info` partly
        // changed. That is why the caller passes a copy.
        info->keys[c] = std::move(keys);
    }
    return nullptr;
}

// A load that fails leaves the vparm as it was. A vparm block that was found is consumed
// even when its data is bad, so the items after it still line up.
const char* vparmLoad(HostVParm parm, const HostLoadState* state) {
    Host::Impl* host = currentImpl();
    if (host != nullptr) {
        host->countVParmOp(OP_LOAD);
        std::lock_guard lock(host->mutex);
        // This return comes before findBlock, so an injected failure does not consume the block.
        if (injectedFailure(host->failLoadAt, host->loadsSeen)) return host->loadError.c_str();
    }
    if (parm == nullptr || state == nullptr) return VPARM_MISSING_TEXT;
    if (state->findBlock(state->data, VPARM_BLOCK) != VPARM_BLOCK_ID) return VPARM_MISSING_TEXT;
    // Starting from a copy keeps the name, group and setup count, which the block does not hold,
    // when the result is moved back.
    VParmInfo loaded = parm->info;
    const char* error = readVParmBlock(state, &loaded);
    state->endBlock(state->data);
    if (error != nullptr) return error;
    // Stored keys may come in any order. The stable sort keeps keys with equal times in their
    // stored order, which decides the value at that time.
    for (auto& keys : loaded.keys) {
        std::stable_sort(keys.begin(), keys.end(), [](const EnvelopeKey& a, const EnvelopeKey& b) {
            return a.time < b.time;
        });
    }
    parm->info = std::move(loaded);
    return nullptr;
}

}  // namespace

const HostVParmFuncs VPARM_FUNCS = {vparmCreate, vparmDestroy, vparmSetup,    vparmCopy,
                                    vparmLoad,   vparmSave,    vparmEvaluate, vparmSetValue};

// "Animation Envelopes 2": required at activation, never called.
const HostEnvelopeFuncs ENVELOPE_FUNCS = {nullptr};

// Envelopes

double evaluateEnvelope(const std::vector<EnvelopeKey>& keys, double setValue,
                        double time) noexcept {
    if (keys.empty()) return setValue;
    // Written as a negation so that a NaN time also ends here, with the first key's value. Times
    // at or before the first key hold its value.
    if (!(time > keys.front().time)) return keys.front().value;
    if (!(time < keys.back().time)) return keys.back().value;
    // The first key after `time`; the one before it is at or before `time`.
    auto after = std::upper_bound(keys.begin(), keys.end(), time,
                                  [](double t, const EnvelopeKey& key) { return t < key.time; });
    // Here `time` lies strictly between the first and last key times, so `after` is neither
    // begin() nor end() and both neighbours exist.
    const EnvelopeKey& k1 = *after;
    const EnvelopeKey& k0 = *(after - 1);
    // Among several inner keys at the same time, k0 is the last of them, so its value wins at
    // exactly that time.
    if (time == k0.time) return k0.value;
    // The divisor is above zero because k0.time < time < k1.time. Keys (0, 10) and (4, 20) at time
    // 1 give 10 + 10 * 0.25 = 12.5.
    return k0.value + (k1.value - k0.value) * ((time - k0.time) / (k1.time - k0.time));
}

// Vparms

std::vector<HostVParm> Host::vparms() const {
    std::lock_guard lock(impl_->mutex);
    // The list is a copy, but its handles still point to the host's own vparms and end with
    // vparmDestroy.
    return {impl_->vparms.begin(), impl_->vparms.end()};
}

HostVParm Host::findVParm(HostChannelGroup group, const std::string& name) const {
    std::lock_guard lock(impl_->mutex);
    for (HostVParmTy* parm : impl_->vparms) {
        // If two vparms share a group and name, the one created first is found.
        if (parm->info.group == group && parm->info.name == name) return parm;
    }
    return nullptr;
}

VParmInfo Host::vparmInfo(HostVParm parm) const { return parm->info; }

void Host::setKeys(HostVParm parm, std::int32_t channel, std::vector<EnvelopeKey> keys) {
    // An index outside the vparm's channels is ignored and its keys stay as they were.
    if (channel < 0 || channel >= parm->info.channels) return;
    std::stable_sort(keys.begin(), keys.end(),
                     [](const EnvelopeKey& a, const EnvelopeKey& b) { return a.time < b.time; });
    parm->info.keys[static_cast<std::size_t>(channel)] = std::move(keys);
}

std::array<double, 3> Host::evaluateVParm(HostVParm parm, double time) const {
    // Starts at zero, so a one-channel vparm returns {v, 0, 0}. Unlike vparmEvaluate, this does
    // not count as an "evaluate" operation.
    std::array<double, 3> value{};
    for (std::int32_t c = 0; c < parm->info.channels; ++c) {
        const auto channel = static_cast<std::size_t>(c);
        value[channel] =
            evaluateEnvelope(parm->info.keys[channel], parm->info.value[channel], time);
    }
    return value;
}

std::int32_t Host::vparmCreates() const { return impl_->vparmCreates.load(); }
std::int32_t Host::vparmDestroys() const { return impl_->vparmDestroys.load(); }

std::int32_t Host::liveVParms() const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::int32_t>(impl_->vparms.size());
}

std::uint64_t Host::vparmCalls(const std::string& operation) const {
    for (int op = 0; op < OP_COUNT; ++op) {
        // One index serves both arrays, so VPARM_OP_NAMES must keep the order of VParmOp. A name
        // that matches none gives 0.
        if (operation == VPARM_OP_NAMES[op]) return impl_->vparmOps[op].load();
    }
    return 0;
}

void Host::failVParmCreate(std::uint64_t nth) {
    std::lock_guard lock(impl_->mutex);
    impl_->failCreateAt = nth;
    // Restarting the count makes `nth` relative to this call: 1 fails the next create, and 0 turns
    // the injection off.
    impl_->createsSeen = 0;
}

void Host::failVParmLoad(std::uint64_t nth, std::string error) {
    std::lock_guard lock(impl_->mutex);
    impl_->failLoadAt = nth;
    impl_->loadsSeen = 0;
    // vparmLoad returns a pointer into this string, so a text it gave out is good only until the
    // error is set again.
    impl_->loadError = std::move(error);
}

void Host::failVParmSave(std::uint64_t nth, std::string error) {
    std::lock_guard lock(impl_->mutex);
    impl_->failSaveAt = nth;
    impl_->savesSeen = 0;
    // vparmSave hands out this string's characters in the same way, so the host must outlive their
    // use.
    impl_->saveError = std::move(error);
}

}  // namespace standin
