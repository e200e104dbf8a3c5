#include "testkit/obj_body.h"

#include <string_view>

#include "standin/mesh.h"
#include "standin/obj_loader.h"

namespace tarnix::fuzz {

std::string runObjCase(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A mesh that a failed load must leave as it was.
    standin::Mesh mesh;
    mesh.points = {{1.0f, 2.0f, 3.0f}};
    mesh.polygons = {{0, 0, 0}};
    const standin::Mesh sentinel = mesh;
    std::string error;
    const bool loaded = standin::loadObjText(text, "fuzz.obj", &mesh, &error);
    if (!loaded) {
        if (error.empty()) return "failed without an error";
        if (error.find('\n') != std::string::npos) return "error is not one line: " + error;
        if (error.rfind("fuzz.obj", 0) != 0) return "error does not name the file: " + error;
        if (mesh.points != sentinel.points || mesh.polygons != sentinel.polygons) {
            return "a failed load changed the mesh";
        }
        return "";
    }
    for (const auto& polygon : mesh.polygons) {
        for (std::uint32_t index : polygon) {
            if (index >= mesh.points.size()) return "polygon vertex beyond the points";
        }
    }
    standin::Mesh again;
    std::string secondError;
    if (!standin::loadObjText(text, "fuzz.obj", &again, &secondError) ||
        again.points.size() != mesh.points.size() || again.polygons != mesh.polygons) {
        return "the same text loaded differently";
    }
    return "";
}

}  // namespace tarnix::fuzz
