// SPDX-License-Identifier: Apache-2.0
// keyed_scene OUT.scene FROM@FRAME TO@FRAME [FPS]
//
// Writes a scene file of the node with its default settings and Edge Angle keyed linearly
// from FROM degrees at frame FRAME to TO degrees at the later frame (FPS frames a second,
// 30 by default), as `tarnix render --scene` reads it. The long-run script renders it so
// that every frame's new time changes the angle and rebuilds the edge set.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "node/persistence.h"
#include "standin/scene_file.h"
#include "standin/standin.h"
#include "testkit/linked_node.h"

namespace {

struct Key {
    double degrees;
    double frame;
};

bool parseKey(const char* text, Key* key) {
    char* end = nullptr;
    key->degrees = std::strtod(text, &end);
    if (end == text || *end != '@') return false;
    const char* frame = end + 1;
    key->frame = std::strtod(frame, &end);
    return end != frame && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    Key from{}, to{};
    if (argc < 4 || argc > 5 || !parseKey(argv[2], &from) || !parseKey(argv[3], &to) ||
        !(to.frame > from.frame)) {
        std::fprintf(stderr, "usage: keyed_scene OUT.scene FROM@FRAME TO@FRAME [FPS]\n");
        return 2;
    }
    const double fps = argc == 5 ? std::strtod(argv[4], nullptr) : 30.0;
    if (!(fps > 0.0)) {
        std::fprintf(stderr, "keyed_scene: FPS must be positive\n");
        return 2;
    }
    constexpr double RADIANS_PER_DEGREE = 3.141592653589793 / 180.0;
    standin::Host host;
    tarnix::testing::LinkedNode linked;
    if (std::string failed = linked.start(host); !failed.empty()) {
        std::fprintf(stderr, "keyed_scene: %s\n", failed.c_str());
        return 2;
    }
    host.setKeys(linked.instance->edgeAngleParm, 0,
                 {{from.frame / fps, from.degrees * RADIANS_PER_DEGREE},
                  {to.frame / fps, to.degrees * RADIANS_PER_DEGREE}});
    std::string error;
    const bool saved =
        standin::saveInstanceToFile(tarnix::saveInstance, linked.instance, argv[1], &error);
    linked.stop();
    if (!saved) {
        std::fprintf(stderr, "keyed_scene: %s\n", error.c_str());
        return 2;
    }
    return 0;
}
