// SPDX-License-Identifier: Apache-2.0
// A set's selected edges as Embree 3 user primitives, asked with rtcPointQuery: the callback
// measures each segment with our own pointEdgeDistance and shrinks the radius, so the answer
// is bit for bit the search over every edge.
#pragma once

#include <embree3/rtcore.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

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

    /// The distance at any 64-bit spot: Embree culls with the nearest 32-bit point, so the
    /// radius it is given grows by how far that point lies from the spot.
    double queryAt(const tarnix::Vec3d& spot) const;

    /// What Embree's memory monitor counted for the last build: the bytes the scene keeps,
    /// and the most it held during the build.
    std::size_t keptBytes() const { return kept_; }
    std::size_t buildPeakBytes() const { return buildPeak_; }

  private:
    struct Memory {
        std::atomic<std::int64_t> current{0};
        std::atomic<std::int64_t> peak{0};
    };
    static bool countMemory(void* user, ssize_t bytes, bool post);
    double search(const float point[3], const tarnix::Vec3d& spot, double slack) const;

    const tarnix::ObjectEdgeSet& set_;
    RTCDevice device_ = nullptr;
    RTCScene scene_ = nullptr;
    Memory memory_;
    std::size_t kept_ = 0;
    std::size_t buildPeak_ = 0;
};

}  // namespace bench
