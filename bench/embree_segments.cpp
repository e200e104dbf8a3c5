#include "bench/embree_segments.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "bench/module_fixture.h"
#include "distance/edge_distance.h"

namespace bench {

namespace {

struct EmbreeQuery {
    const tarnix::ObjectEdgeSet* set;
    tarnix::Vec3d spot;
    double best;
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
    float r = float(d * (1.0 + 0x1.0p-18));
    return std::nextafter(r, std::numeric_limits<float>::infinity());
}

bool segmentPointQuery(RTCPointQueryFunctionArguments* args) {
    auto* query = static_cast<EmbreeQuery*>(args->userPtr);
    double d;
    if (!tarnix::pointEdgeDistance(query->set, query->spot, args->primID, &d)) return false;
    if (!(query->best > d)) return false;
    query->best = d;
    args->query->radius = admittingRadius(d);
    return true;
}

}  // namespace

EmbreeSegments::EmbreeSegments(const tarnix::ObjectEdgeSet& set) : set_(set) {
    device_ = rtcNewDevice("threads=1");
    if (!device_) fail("rtcNewDevice failed");
}

EmbreeSegments::~EmbreeSegments() {
    if (scene_) rtcReleaseScene(scene_);
    rtcReleaseDevice(device_);
}

double EmbreeSegments::build() {
    if (scene_) rtcReleaseScene(scene_);
    auto start = std::chrono::steady_clock::now();
    scene_ = rtcNewScene(device_);
    RTCGeometry geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(geometry, set_.edgeCount);
    rtcSetGeometryUserData(geometry, const_cast<tarnix::ObjectEdgeSet*>(&set_));
    rtcSetGeometryBoundsFunction(geometry, segmentBounds, nullptr);
    rtcSetGeometryPointQueryFunction(geometry, segmentPointQuery);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene_, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene_);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rtcGetDeviceError(device_) != RTC_ERROR_NONE) fail("Embree reported an error");
    return seconds;
}

double EmbreeSegments::query(const float point[3], const tarnix::Vec3d& spot) const {
    EmbreeQuery q{&set_, spot, 1e308};
    RTCPointQuery p;
    p.x = point[0];
    p.y = point[1];
    p.z = point[2];
    p.time = 0.0f;
    p.radius = std::numeric_limits<float>::infinity();
    RTCPointQueryContext context;
    rtcInitPointQueryContext(&context);
    rtcPointQuery(scene_, &p, &context, nullptr, &q);
    return q.best;
}

}  // namespace bench
