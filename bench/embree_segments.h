// A set's selected edges as Embree 3 user primitives, asked with rtcPointQuery: the callback
// measures each segment with our own pointEdgeDistance and shrinks the radius, so the answer
// is bit for bit the search over every edge.
#pragma once

#include <embree3/rtcore.h>

#include "base/vec.h"
#include "edges/edge_record.h"

namespace bench {

class EmbreeSegments {
  public:
    /// One build thread, like our own build.
    explicit EmbreeSegments(const tarnix::ObjectEdgeSet& set);
    ~EmbreeSegments();
    EmbreeSegments(const EmbreeSegments&) = delete;
    EmbreeSegments& operator=(const EmbreeSegments&) = delete;

    /// Builds the scene (again) and answers the time it took, in seconds.
    double build();

    /// The nearest segment's distance from `spot`; Embree culls with `point`, the spot
    /// rounded to floats (give spots that are floats to have both the same).
    double query(const float point[3], const tarnix::Vec3d& spot) const;

  private:
    const tarnix::ObjectEdgeSet& set_;
    RTCDevice device_ = nullptr;
    RTCScene scene_ = nullptr;
};

}  // namespace bench
