// SPDX-License-Identifier: Apache-2.0
#include "bench/embree_segments.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "bench/module_fixture.h"
#include "distance/edge_distance.h"

namespace bench {

namespace {

// Finds the distance from a spot to the nearest segment by letting Embree cull bounding boxes in
// 32-bit floats while a callback measures the surviving segments in doubles. build() hands the
// edges to Embree as user primitives with two callbacks, one for boxes and one for point queries.
// search() passes an EmbreeQuery through Embree to the second callback, which lowers `best` and
// shrinks the radius as closer segments turn up. build() has to run before a query, since the
// scene is null until then, and the edge set is held by reference, so it must outlive the object.
struct EmbreeQuery {
    const tarnix::ObjectEdgeSet* set;
    tarnix::Vec3d spot;
    double best;
    // How far the 32-bit point Embree culls with may lie from `spot`, rounded up (0 when
    // the spot is a 32-bit point).
    double slack;
};

void segmentBounds(const RTCBoundsFunctionArguments* args) {
    auto* set = static_cast<const tarnix::ObjectEdgeSet*>(args->geometryUserPtr);
    const tarnix::EdgeVertices& e = set->edges[args->primID];
    const tarnix::Vec3f& a = set->vertices[e.start];
    const tarnix::Vec3f& b = set->vertices[e.end];
    RTCBounds* box = args->bounds_o;
    box->lower_x = std::min(a.x, b.x);
    box->lower_y = std::min(a.y, b.y);
    box->lower_z = std::min(a.z, b.z);
    box->upper_x = std::max(a.x, b.x);
    box->upper_y = std::max(a.y, b.y);
    box->upper_z = std::max(a.z, b.z);
}

/// The radius that still admits every segment at distance `d`: Embree culls boxes in
/// 32-bit arithmetic, so the radius is rounded up and given a margin far above that
/// rounding (it costs a few extra box tests, never a wrong answer).
float admittingRadius(double d) {
    // The 2^-18 margin is 64 times the 2^-24 relative rounding of a float. When `d` is 0 the
    // product stays 0, and the step to the next float still leaves a positive radius.
    float r = float(d * (1.0 + 0x1.0p-18));
    return std::nextafter(r, std::numeric_limits<float>::infinity());
}

bool segmentPointQuery(RTCPointQueryFunctionArguments* args) {
    auto* query = static_cast<EmbreeQuery*>(args->userPtr);
    double d;
    if (!tarnix::pointEdgeDistance(query->set, query->spot, args->primID, &d)) return false;
    // Ties are rejected, and so is a NaN distance, because the comparison is then false.
    if (!(query->best > d)) return false;
    query->best = d;
    // `d` is measured from the spot but the radius from the 32-bit point, so by the triangle
    // inequality a segment as near as `d` lies within `d + slack` of that point.
    args->query->radius = admittingRadius(d + query->slack);
    // True tells Embree that the radius changed; the early returns leave it as it was.
    return true;
}

double square(double v) { return v * v; }

}  // namespace

EmbreeSegments::EmbreeSegments(const tarnix::ObjectEdgeSet& set) : set_(set) {
    device_ = rtcNewDevice("threads=1");
    if (!device_) fail("rtcNewDevice failed");
    rtcSetDeviceMemoryMonitorFunction(device_, countMemory, &memory_);
}

bool EmbreeSegments::countMemory(void* user, ssize_t bytes, bool /*post*/) {
    auto* memory = static_cast<Memory*>(user);
    // fetch_add gives the value before the addition, so `bytes` is added again to get this call's
    // total; frees arrive as negative counts.
    std::int64_t now = memory->current.fetch_add(bytes) + bytes;
    std::int64_t peak = memory->peak.load();
    // A failed exchange reloads `peak`, so the loop ends as soon as another thread has stored a
    // total at least as high.
    while (now > peak && !memory->peak.compare_exchange_weak(peak, now)) {
    }
    return true;
}

EmbreeSegments::~EmbreeSegments() {
    if (scene_) rtcReleaseScene(scene_);
    rtcReleaseDevice(device_);
}

double EmbreeSegments::build() {
    // The old scene goes before the baseline is read and the clock starts, so a rebuild is neither
    // charged for it nor credited with its memory.
    if (scene_) rtcReleaseScene(scene_);
    std::int64_t before = memory_.current.load();
    // The peak restarts at the baseline: with 10 MB held before and a highest total of 50 MB, the
    // build's peak is 40 MB.
    memory_.peak.store(before);
    auto start = std::chrono::steady_clock::now();
    scene_ = rtcNewScene(device_);
    RTCGeometry geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(geometry, set_.edgeCount);
    rtcSetGeometryUserData(geometry, const_cast<tarnix::ObjectEdgeSet*>(&set_));
    rtcSetGeometryBoundsFunction(geometry, segmentBounds, nullptr);
    rtcSetGeometryPointQueryFunction(geometry, segmentPointQuery);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene_, geometry);
    // The scene holds its own reference after the attach, so this drops just the local one.
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene_);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rtcGetDeviceError(device_) != RTC_ERROR_NONE) fail("Embree reported an error");
    kept_ = std::size_t(memory_.current.load() - before);
    buildPeak_ = std::size_t(memory_.peak.load() - before);
    return seconds;
}

double EmbreeSegments::query(const float point[3], const tarnix::Vec3d& spot) const {
    return search(point, spot, 0.0);
}

double EmbreeSegments::queryAt(const tarnix::Vec3d& spot) const {
    float point[3] = {float(spot.x), float(spot.y), float(spot.z)};
    double gap = std::sqrt(square(point[0] - spot.x) + square(point[1] - spot.y) +
                           square(point[2] - spot.z));
    // The small factor covers the rounding in computing `gap` itself. For a spot at x = 0.1, y = z
    // = 0, the nearest float is about 1.5e-9 away, and that is the slack.
    return search(point, spot, gap * (1.0 + 0x1.0p-20));
}

double EmbreeSegments::search(const float point[3], const tarnix::Vec3d& spot, double slack) const {
    // 1e308 is also the answer when no segment gets measured, as with an empty set.
    EmbreeQuery q{&set_, spot, 1e308, slack};
    RTCPointQuery p;
    p.x = point[0];
    p.y = point[1];
    p.z = point[2];
    p.time = 0.0f;
    p.radius = std::numeric_limits<float>::infinity();
    RTCPointQueryContext context;
    rtcInitPointQueryContext(&context);
    // With no callback given here, Embree calls the one set on the geometry in build(); `q`
    // reaches it as `userPtr`.
    rtcPointQuery(scene_, &p, &context, nullptr, &q);
    return q.best;
}

}  // namespace bench
