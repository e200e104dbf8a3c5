// SPDX-License-Identifier: Apache-2.0
// `tarnix eval`: the node's outputs at given points, through the loaded module.
#include "cli/commands.h"
#include "cli/eval_points.h"
#include "cli/files/cli_error.h"
#include "cli/files/mesh_input.h"
#include "cli/files/mesh_objects_input.h"
#include "cli/files/output_inputs.h"
#include "cli/files/points.h"
#include "cli/files/text_format.h"
#include "cli/setup/nearest_polygon.h"

namespace tarnixcli {

std::string runEval(const EvalOptions& options) {
    checkEvalThreads(options.threads);
    if (options.preview == !options.meshPath.empty()) {
        throw CliError(options.preview ? "--preview evaluates without a mesh: give no MESH"
                                       : "eval needs a MESH (or --preview)");
    }
    refuseOutputsThatAreInputs({{"the mesh", options.meshPath},
                                {"the --points file", options.pointsPath},
                                {"the --scene file", options.node.scene},
                                {"the --module file", options.node.modulePath}},
                               {options.node.saveScene});
    const NodeSetup setup(options.node);
    meshfile::Mesh mesh;
    NodePlan plan;  // the preview's node has no sections
    if (!options.preview) {
        std::vector<meshfile::MeshObject> objects =
            loadObjects(options.meshPath, options.node.meshFile, false);
        meshfile::MeshObject& object = oneObject(objects, options.meshPath, "eval");
        plan = setup.plan(objects);
        mesh = std::move(object.mesh);
    }
    const std::vector<Point> points = readPoints(options.pointsPath);
    // The object's materials take instances of their own: a point is a spot of the polygon
    // nearest to it.
    std::vector<std::uint32_t> pointInstances;  // none: the one instance
    if (plan.polygons() != nullptr) {
        for (const std::uint32_t p : nearestPolygons(mesh, points)) {
            pointInstances.push_back(plan.polygonInstance[p]);
        }
    }

    const Results results = evaluatePoints(setup, mesh, options.preview, points, options.outputs,
                                           options.threads, plan, pointInstances);
    const std::size_t columns = results.columns;
    std::string out = results.header + "\n";
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t c = 0; c < columns; ++c) {
            if (c > 0) out += ',';
            // A value the node did not write (it could not build the object's edges) is
            // left empty.
            if (results.written[i * columns + c])
                out += formatDouble(results.values[i * columns + c]);
        }
        out += '\n';
    }
    return out;
}

}  // namespace tarnixcli
