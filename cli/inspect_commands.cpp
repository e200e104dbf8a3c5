// `tarnix edges`, `distance`, `info` and `panel`.
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include "cli/cli_error.h"
#include "cli/commands.h"
#include "cli/mesh_input.h"
#include "cli/node_driver.h"
#include "cli/points.h"
#include "cli/text_format.h"
#include "distance/distance_field.h"
#include "distance/edge_distance.h"
#include "edges/edge_cache.h"
#include "node/node_instance.h"
#include "standin/panel_recorder.h"

namespace tarnixcli {

namespace {

/// A node instance of the linked module, prepared at time 0.
std::unique_ptr<NodeDriver> linkedNode(const NodeOptions& options) {
    const NodeSetup setup(options);
    std::unique_ptr<NodeDriver> driver = setup.linkedDriver();
    setup.prepare(*driver);
    return driver;
}

/// The mesh's edge set, built by the module's own cache as the first evaluation builds it.
tarnix::ObjectEdgeSet* buildSet(NodeDriver& driver, HostItemId object,
                                const std::string& meshPath) {
    HostSpot spot{};
    spot.objectId = object;
    auto* instance = static_cast<tarnix::NodeInstance*>(driver.instance());
    tarnix::ObjectEdgeSet* set = tarnix::findOrBuildEdgeSet(instance, &spot);
    if (set == nullptr) throw CliError(meshPath + ": the module could not build its edge set");
    return set;
}

std::string vertexText(const tarnix::Vec3f& v) {
    return formatFloat(v.x) + "," + formatFloat(v.y) + "," + formatFloat(v.z);
}

std::string formatVParm(HostVParm parm, const std::string& controlClass, void* context) {
    standin::Host& host = *static_cast<standin::Host*>(context);
    const std::array<double, 3> v = host.evaluateVParm(parm, 0.0);
    char text[96];
    if (controlClass == HOST_PANEL_COLOR_ENV) {
        std::snprintf(text, sizeof text, "%g, %g, %g", v[0], v[1], v[2]);
    } else if (controlClass == HOST_PANEL_PERCENT_ENV) {
        std::snprintf(text, sizeof text, "%g %%", v[0] * 100.0);
    } else if (controlClass == HOST_PANEL_ANGLE_ENV) {
        std::snprintf(text, sizeof text, "%g deg", radiansToDegrees(v[0]));
    } else {
        std::snprintf(text, sizeof text, "%g", v[0]);
    }
    const standin::VParmInfo info = host.vparmInfo(parm);
    bool keyed = false;
    for (const auto& keys : info.keys) keyed = keyed || !keys.empty();
    return keyed ? std::string(text) + " (keyed)" : std::string(text);
}

}  // namespace

std::string runEdges(const std::string& meshPath, const NodeOptions& options) {
    standin::Mesh mesh = loadMesh(meshPath, false);
    std::unique_ptr<NodeDriver> driver = linkedNode(options);
    const tarnix::ObjectEdgeSet* set =
        buildSet(*driver, driver->host().addObject(std::move(mesh)), meshPath);
    std::string out = "start_x,start_y,start_z,end_x,end_y,end_z\n";
    for (std::uint32_t i = 0; i < set->edgeCount; ++i) {
        const tarnix::EdgeVertices& edge = set->edges[i];
        out += vertexText(set->vertices[edge.start]) + "," + vertexText(set->vertices[edge.end]) +
               "\n";
    }
    return out;
}

std::string runDistance(const std::string& meshPath, const NodeOptions& options,
                        const std::string& pointsPath) {
    standin::Mesh mesh = loadMesh(meshPath, false);
    const std::vector<Point> points = readPoints(pointsPath);
    std::unique_ptr<NodeDriver> driver = linkedNode(options);
    tarnix::ObjectEdgeSet* set =
        buildSet(*driver, driver->host().addObject(std::move(mesh)), meshPath);
    std::string out;
    for (const Point& p : points) {
        out += formatDouble(tarnix::nearestEdgeDistance(set, {p[0], p[1], p[2]}, 0)) + "\n";
    }
    return out;
}

std::string runInfo(const std::string& meshPath, const NodeOptions& options) {
    standin::Mesh loaded = loadMesh(meshPath, false);
    std::unique_ptr<NodeDriver> driver = linkedNode(options);
    const HostItemId object = driver->host().addObject(std::move(loaded));
    const standin::Mesh& mesh = driver->host().objectMesh(object);
    const auto start = std::chrono::steady_clock::now();
    const tarnix::ObjectEdgeSet* set = buildSet(*driver, object, meshPath);
    const std::chrono::duration<double, std::milli> built =
        std::chrono::steady_clock::now() - start;
    char buildTime[64];
    std::snprintf(buildTime, sizeof buildTime, "%.3f ms", built.count());
    return "mesh: " + meshPath + "\n" +                                  //
           "points: " + std::to_string(mesh.points.size()) + "\n" +      //
           "polygons: " + std::to_string(mesh.polygons.size()) + "\n" +  //
           "selected edges: " + std::to_string(set->edgeCount) + "\n" +  //
           "vertices: " + std::to_string(set->vertexCount) + "\n" +      //
           "clusters: " + std::to_string(set->clusterCount) + "\n" +     //
           "build time: " + buildTime + "\n";
}

std::string runPanel(const NodeOptions& options) {
    const NodeSetup setup(options);
    std::unique_ptr<NodeDriver> driver = setup.loadedDriver();
    setup.prepare(*driver);
    return standin::renderPanel(driver->panel(), formatVParm, &driver->host());
}

}  // namespace tarnixcli
