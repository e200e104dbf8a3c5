// SPDX-License-Identifier: Apache-2.0
// `tarnix edges`, `distance`, `info` and `panel`.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>  // std::memcpy
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/parallel.h"
#include "cache/edge_cache.h"
#include "cache/nearest_edge.h"
#include "cli/commands.h"
#include "cli/files/cli_error.h"
#include "cli/files/mesh_input.h"
#include "cli/files/mesh_objects_input.h"
#include "cli/files/output_inputs.h"
#include "cli/files/points.h"
#include "cli/files/printable.h"
#include "cli/files/text_format.h"
#include "cli/setup/linked_edges.h"
#include "cli/setup/nearest_polygon.h"
#include "cli/setup/node_driver.h"
#include "cli/setup/setting_values.h"
#include "distance/edge_distance.h"
#include "meshfile/mesh_report.h"
#include "meshfile/phases.h"
#include "node/node_instance.h"
#include "node/settings.h"
#include "standin/panel_recorder.h"

namespace tarnixcli {

namespace {

/// A CSV field: as it is, or in double quotes (a quote doubled) when it holds a comma, a
/// quote or a line break.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// Gives three comma-separated fields, so two calls joined by a comma fill the six columns of the
// `edges` output.
std::string vertexText(const tarnix::Vec3f& v) {
    return formatFloat(v.x) + "," + formatFloat(v.y) + "," + formatFloat(v.z);
}

/// A control's kind as a user reads it.
std::string kindWords(const std::string& controlClass) {
    if (controlClass == HOST_PANEL_COLOR_ENV) return "colour";
    if (controlClass == HOST_PANEL_PERCENT_ENV) return "percentage";
    if (controlClass == HOST_PANEL_DISTANCE_ENV) return "distance";
    if (controlClass == HOST_PANEL_ANGLE_ENV) return "angle";
    if (controlClass == HOST_PANEL_FLOAT_ENV) return "number";
    if (controlClass == HOST_PANEL_BOOLEAN) return "switch";
    if (controlClass == HOST_PANEL_POPUP_CHOICE) return "choice";
    // A class not listed above still gets a word, so a new kind of row is shown rather than
    // refused.
    return "setting";
}

/// An envelope row's value at the time, as the user writes it, "(keyed)" when it animates.
std::string envelopeText(standin::Host& host, const SettingRow& row, HostVParm parm, double time) {
    // Three numbers come back whatever the row is; only a colour uses them all, and the others
    // read the first.
    const std::array<double, 3> v = host.evaluateVParm(parm, time);
    std::string text =
        row.controlClass == HOST_PANEL_COLOR_ENV
            ? userValue(row, v[0]) + "," + userValue(row, v[1]) + "," + userValue(row, v[2])
            : userValue(row, v[0]);
    bool keyed = false;
    // Keys on a single channel are enough: a colour with only its second channel keyed is marked
    // as well.
    for (const auto& keys : host.vparmInfo(parm).keys) keyed = keyed || !keys.empty();
    return keyed ? text + " (keyed)" : text;
}

// Reads a row that is not an envelope, whose value is stored as a 32-bit integer. A choice is an
// index from 0, so 1 prints the second name; a number outside the list, such as 5 among three
// choices, is printed as it stands.
std::string integerText(const SettingRow& row, const void* value) {
    std::int32_t number = 0;
    std::memcpy(&number, value, sizeof number);
    if (row.controlClass == HOST_PANEL_BOOLEAN) return number != 0 ? "on" : "off";
    if (number >= 0 && static_cast<std::size_t>(number) < row.choices.size()) {
        return row.choices[static_cast<std::size_t>(number)];
    }
    return std::to_string(number);
}

/// What a row takes: its range, or its choices.
std::string takesText(const SettingRow& row) {
    // Switches are settled before the choices are looked at, and a range is asked for only when a
    // row has no choices.
    if (row.controlClass == HOST_PANEL_BOOLEAN) return "on or off";
    if (!row.choices.empty()) {
        std::string names;
        for (const std::string& choice : row.choices)
            names += (names.empty() ? "" : " | ") + choice;
        return names;
    }
    std::string text = rowRange(row).text;
    if (row.controlClass == HOST_PANEL_COLOR_ENV) text += " (0-255 values: divide by 255)";
    if (row.controlClass == HOST_PANEL_DISTANCE_ENV) text += " object units";
    return text;
}

// One group-end hint carries several words, so the id is compared with each of them and not just
// the first.
bool endsGroup(const standin::PanelRecord& record, std::uint32_t id) {
    for (const standin::PanelHintEntry& entry : record.hints) {
        if (entry.tag != HOST_PANEL_HINT_GROUP_END) continue;
        for (const HostPanelHint word : entry.words) {
            if (word == id) return true;
        }
    }
    return false;
}

/// The panel as its user sees it: label, kind, value at the time ("connected" where an
/// input withholds the row), what the row takes; the notes and the group rules.
std::string panelText(NodeDriver& driver, double time) {
    const standin::PanelRecord record = standin::panelRecord(driver.panel());
    const std::vector<SettingRow> rows = settingRows(driver.panel());
    std::string out;
    for (const standin::PanelHintEntry& entry : record.hints) {
        // Only label hints whose first word is 0 become bracketed lines, and they are all printed
        // above the table wherever they stand among the hints.
        if (entry.tag == HOST_PANEL_HINT_LABEL && entry.words[0] == 0) {
            out += "[" + entry.text + "]\n";
        }
    }
    char line[512];
    // The column widths are repeated in the row format below; change both together or the headings
    // no longer line up.
    std::snprintf(line, sizeof line, "  %-24s %-11s %-24s %s\n", "SETTING", "KIND", "VALUE",
                  "TAKES");
    out += line;
    for (const standin::PanelRowRecord& control : record.controls) {
        // Null has two readings: a labelled row shows "connected", while a row without a label is
        // left out.
        void* value = standin::panelGetValue(driver.panel(), control.id);
        if (control.label.empty()) {
            if (value != nullptr)
                out += "  (" + std::string(static_cast<const char*>(value)) + ")\n";
            continue;
        }
        // Rows are found by label, so controls without one have to be dealt with before this
        // point.
        const SettingRow& row = findSettingRow(rows, control.label);
        const std::string valueText =
            value == nullptr ? "connected"
            : isEnvelopeRow(row)
                ? envelopeText(driver.host(), row, static_cast<HostVParm>(value), time)
                : integerText(row, value);
        std::snprintf(line, sizeof line, "  %-24s %-11s %-24s %s\n", row.label.c_str(),
                      kindWords(row.controlClass).c_str(), valueText.c_str(),
                      takesText(row).c_str());
        out += line;
        // The rule goes below the last row of a group, so this test has to follow the row's own
        // line.
        if (endsGroup(record, control.id)) out += "  " + std::string(60, '-') + "\n";
    }
    return out;
}

// What `info` reports beyond the counts

/// A polygon is reported not planar when a corner lies farther from its plane than this
/// fraction of the bounding box's diagonal: far above the rounding of 32-bit positions, far
/// below a fold worth selecting.
constexpr double PLANE_TOLERANCE_OF_DIAGONAL = 1e-4;

// Keeps four significant digits for reading, not for exact output: 12.3456 gives "12.35" and
// 123456 gives "1.235e+05".
std::string shortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

/// "warning: COUNT " and the words for one or for several, or nothing for a count of 0.
std::string warning(std::size_t count, const std::string& one, const std::string& several) {
    if (count == 0) return "";
    return "warning: " + std::to_string(count) + " " + (count == 1 ? one : several) + "\n";
}

// Shared by `edges`, which prints it to standard error, and `info`, which puts it among its other
// warnings.
std::string unusableNormals(std::size_t count) {
    return warning(count,
                   "polygon has a normal that is not finite or is zero: the folds at its edges "
                   "are judged from it",
                   "polygons have normals that are not finite or are zero: the folds at their "
                   "edges are judged from them");
}

/// The mesh as the driver's host's object, and with the node's Contact Edges on the other
/// picked objects `among` too, all in their order, as a render's host holds them: an object's
/// contact edges are where it meets the others. Answers the mesh's object.
bool meetsOthers(const NodeDriver& driver, const std::vector<meshfile::MeshObject>* among) {
    const auto& node = *static_cast<const tarnix::NodeInstance*>(driver.instance());
    return among != nullptr && among->size() > 1 && switchedOn(node, tarnix::SETTING_CONTACT_EDGES);
}

/// The stand-in host gives the module a mesh's points and polygons alone: the edges of a copy
/// of those are the mesh's, without copying its normals and texture coordinates.
meshfile::Mesh shapeOf(const meshfile::Mesh& mesh) {
    return meshfile::Mesh(mesh.points, mesh.polygons);
}

HostItemId addAmong(NodeDriver& driver, const meshfile::Mesh& mesh,
                    const std::vector<meshfile::MeshObject>* among, std::size_t index) {
    if (!meetsOthers(driver, among)) return driver.host().addObject(shapeOf(mesh));
    HostItemId own = 0;
    for (std::size_t i = 0; i < among->size(); ++i) {
        const HostItemId item =
            driver.host().addObject(shapeOf(i == index ? mesh : (*among)[i].mesh));
        if (i == index) own = item;
    }
    return own;
}

/// The mesh as `item` of the command's own driver, which holds it already, and what is
/// known of it where it is plain (see edgeCountsOfFoldKinds).
struct HeldMesh {
    NodeDriver& driver;
    HostItemId item;
    std::optional<PlainMeshCounts> plain;
};

/// The counts of a plain mesh, as the report finds them, and the count of its set.
std::optional<PlainMeshCounts> plainCounts(const meshfile::MeshReport& report,
                                           std::uint32_t selected) {
    if (report.nonManifoldEdges != 0 || report.edgeRepeatingPolygons != 0 ||
        report.fewCornerPolygons != 0) {
        return std::nullopt;
    }
    return PlainMeshCounts{selected, report.loneEdges};
}

/// The edges the module selects with the switch of each kind alone on, the other settings
/// as the command has them, in the order of EDGE_KINDS; the contact edges only where `node`
/// has them on (else 0). The perimeter, inner and outer edges are counted on the mesh `held`
/// (see edgeCountsOfKindsAlone); the contact edges with a host of their own, holding the
/// scene as addAmong makes it of `among`.
std::array<std::uint32_t, std::size(EDGE_KINDS)> edgesOfKinds(
    const NodeOptions& options, const meshfile::Mesh& mesh, const std::string& meshPath,
    const tarnix::NodeInstance& node, const HeldMesh& held, const std::string& objectName = "",
    const std::string& material = "", const std::vector<meshfile::MeshObject>* among = nullptr,
    std::size_t index = 0) {
    const std::array<std::uint32_t, 3> counts =
        edgeCountsOfFoldKinds(held.driver, held.item, options, objectSizeOf(mesh), objectName,
                              material, meshPath, held.plain);
    static_assert(EDGE_KINDS[3] == tarnix::SETTING_CONTACT_EDGES);
    std::array<std::uint32_t, std::size(EDGE_KINDS)> byKind{};
    for (std::size_t k = 0, c = 0; k < std::size(EDGE_KINDS); ++k) {
        if (EDGE_KINDS[k] != tarnix::SETTING_CONTACT_EDGES) {
            byKind[k] = counts[c++];
        } else if (switchedOn(node, EDGE_KINDS[k])) {
            std::unique_ptr<NodeDriver> driver = linkedNode(
                kindAlone(options, EDGE_KINDS[k]), objectSizeOf(mesh), objectName, material);
            byKind[k] =
                buildEdgeSet(*driver, addAmong(*driver, mesh, among, index), meshPath)->edgeCount;
        }
    }
    return byKind;
}

/// "edges by kind: perimeter 24, inner 0, outer 12", naming the kinds the settings leave off.
std::string edgesByKindLine(const NodeOptions& options, const meshfile::Mesh& mesh,
                            const std::string& meshPath, const tarnix::NodeInstance& node,
                            const HeldMesh& held, const std::string& objectName,
                            const std::string& material) {
    const auto byKind = edgesOfKinds(options, mesh, meshPath, node, held, objectName, material);
    std::string counts, off;
    for (std::size_t k = 0; k < std::size(EDGE_KINDS); ++k) {
        const tarnix::Setting kind = EDGE_KINDS[k];
        // Contact edges are counted where they are asked for: a mesh alone has none.
        if (kind == tarnix::SETTING_CONTACT_EDGES && !switchedOn(node, kind)) continue;
        std::string name = lowerCase(tarnix::settingLabels[kind]);
        name = name.substr(0, name.find(' '));
        counts += (counts.empty() ? "" : ", ") + name + " " + std::to_string(byKind[k]);
        if (!switchedOn(node, kind)) off += (off.empty() ? "" : ", ") + name;
    }
    return "edges by kind: " + counts + (off.empty() ? "" : " (switched off: " + off + ")") + "\n";
}

std::string boxLines(const meshfile::MeshReport& report, const tarnix::NodeInstance& node) {
    if (report.empty) return "box: none (no points)\n";
    std::string low, high, size;
    for (int axis = 0; axis < 3; ++axis) {
        const char* comma = axis == 0 ? "" : ", ";
        low.append(comma).append(shortNumber(report.low[axis]));
        high.append(comma).append(shortNumber(report.high[axis]));
        size.append(axis == 0 ? "" : " x ")
            .append(shortNumber(double(report.high[axis]) - double(report.low[axis])));
    }
    std::string lines = "box: (" + low + ") to (" + high + "), size " + size + "\n" +
                        "diagonal: " + shortNumber(report.diagonal) + "\n";
    if (report.diagonal > 0.0) {
        lines += "distance: " + shortNumber(node.distance) + " is " +
                 shortNumber(100.0 * node.distance / report.diagonal) + " % of the diagonal\n";
    }
    return lines;
}

std::string weldLine(const meshfile::WeldOptions& weld, const meshfile::MeshFileInfo& file) {
    const bool obj = file.format == meshfile::MeshFormat::Obj;
    const bool byNormals = file.weld.byNormals;
    if (weld.mode == meshfile::WeldMode::None || (weld.mode == meshfile::WeldMode::Auto && obj)) {
        return std::string("weld: none (the file's vertices are the points") +
               (byNormals ? ", split where their corners' normals differ" : "") + ")\n";
    }
    if (weld.mode == meshfile::WeldMode::Within) {
        return "weld: points within " + shortNumber(weld.eps) +
               (byNormals ? " of equal normal" : "") + "\n";
    }
    return std::string("weld: points of equal position") + (byNormals ? " and normal" : "") + "\n";
}

/// "COUNT WORD" with WORD's plural for a count other than 1.
std::string counted(std::size_t count, const std::string& one, const std::string& several) {
    return std::to_string(count) + " " + (count == 1 ? one : several);
}

std::string repairLine(const meshfile::MeshFileOptions& options,
                       const meshfile::RepairStats& repair) {
    if (!options.repair) return "repair: off\n";
    if (!repair.changed()) return "repair: nothing to repair\n";
    return "repair: " + counted(repair.droppedPolygons, "zero-area polygon", "zero-area polygons") +
           " dropped, " + counted(repair.insertedPoints, "point", "points") + " inserted into " +
           counted(repair.repairedEdges, "polygon edge", "polygon edges") + "\n";
}

/// With --outward, what it turned.
std::string outwardLine(const meshfile::MeshFileOptions& options,
                        const meshfile::FacingStats& facing) {
    if (!options.outward) return "";
    return "outward: " + counted(facing.turnedParts, "closed part", "closed parts") + " of " +
           std::to_string(facing.closedParts) + " turned outward\n";
}

/// What may make the selection surprising.
std::string warningLines(const meshfile::MeshFileInfo& file, const meshfile::MeshReport& report,
                         double tolerance, const tarnix::ObjectEdgeSet& set) {
    const std::string ofFile = "of the file's " + std::to_string(file.weld.filePoints) + " points ";
    const std::string intoOthers = " merged into others by the weld (--no-weld keeps them)";
    const std::string plane = " planar within " + shortNumber(tolerance) + " (" +
                              shortNumber(100.0 * PLANE_TOLERANCE_OF_DIAGONAL) +
                              " % of the diagonal)";
    return warning(file.weld.merged(), ofFile + "was" + intoOthers, ofFile + "were" + intoOthers) +
           warning(file.skippedPrimitives, "point or line primitive was left out",
                   "point and line primitives were left out") +
           warning(report.zeroAreaPolygons, "polygon has zero area", "polygons have zero area") +
           warning(report.nonManifoldEdges, "edge is shared by more than two polygons",
                   "edges are shared by more than two polygons") +
           warning(report.nonPlanarPolygons, "polygon is not" + plane, "polygons are not" + plane) +
           unusableNormals(set.unusableNormalCount) + inwardPartsWarning(file.facing);
}

/// The file's format and weld, the mesh's size, the edges of each kind, and the warnings.
std::string settingsReport(const NodeOptions& options, const meshfile::Mesh& mesh,
                           const std::string& meshPath, const meshfile::MeshFileInfo& file,
                           const tarnix::ObjectEdgeSet& set, const tarnix::NodeInstance& node,
                           const HeldMesh& held, const std::string& objectName,
                           const std::string& material) {
    const double diagonal = meshfile::boxDiagonal(mesh);
    const double tolerance = PLANE_TOLERANCE_OF_DIAGONAL * diagonal;
    const meshfile::MeshReport report = meshfile::reportMesh(mesh, tolerance);
    return std::string("format: ") + meshfile::formatName(file.format) + "\n" +
           weldLine(options.meshFile.weld, file) + repairLine(options.meshFile, file.repair) +
           outwardLine(options.meshFile, file.facing) + boxLines(report, node) +
           edgesByKindLine(options, mesh, meshPath, node,
                           HeldMesh{held.driver, held.item, plainCounts(report, set.edgeCount)},
                           objectName, material) +
           warningLines(file, report, tolerance, set);
}

/// What `info` counts of one object among several: its selected edges, those of each kind
/// (as edgesOfKinds), and which kinds its node has on.
struct ObjectCounts {
    std::uint32_t selected = 0;
    std::array<std::uint32_t, std::size(EDGE_KINDS)> byKind{};
    std::array<bool, std::size(EDGE_KINDS)> on{};
};

/// The counts of object `o`, with a node and host of its own.
ObjectCounts objectCounts(const std::string& meshPath, const NodeOptions& options,
                          const std::vector<meshfile::MeshObject>& objects, std::size_t o) {
    const meshfile::Phase phase("host and edge build");
    const meshfile::MeshObject& object = objects[o];
    const meshfile::Mesh& mesh = object.mesh;
    const std::string material = NodeSetup(options).materialFor(object, "info");
    std::unique_ptr<NodeDriver> driver =
        linkedNode(options, objectSizeOf(mesh), object.name, material);
    const HostItemId item = addAmong(*driver, mesh, &objects, o);
    ObjectCounts counts;
    counts.selected = buildEdgeSet(*driver, item, meshPath)->edgeCount;
    const auto& node = *static_cast<const tarnix::NodeInstance*>(driver->instance());
    const meshfile::MeshReport report = meshfile::reportMesh(mesh, 0.0);
    counts.byKind = edgesOfKinds(options, mesh, meshPath, node,
                                 HeldMesh{*driver, item, plainCounts(report, counts.selected)},
                                 object.name, material, &objects, o);
    for (std::size_t k = 0; k < std::size(EDGE_KINDS); ++k) {
        counts.on[k] = switchedOn(node, EDGE_KINDS[k]);
    }
    return counts;
}

/// The counts of every object as objectCounts gives them, found side by side: the settings
/// of each object's nodes first, one after the other, then every set built on one host
/// holding all the objects, on several threads at once. Each count is objectCounts's: its
/// node is prepared the same way, its set built by the same settings from the same points and
/// polygons in the same order (see edgeCountsOfKindsAlone: the stand-in host's identifiers of
/// an object's points and polygons sort in the file's order wherever the object stands among
/// the host's), and a host's other objects change no set without Contact Edges. Each object's
/// counts are found on their own, so they do not depend on the threads. Empty, for objectCounts to
/// find them, where a node has Contact Edges on (whose sets depend on a host's other objects and
/// their order) or where an object's node cannot be made: then the command fails as it did, at the
/// object where it did. Otherwise the meshes move into the host of `shared`, and `meshes` points at
/// them there; a set that cannot be built fails the command with the message objectCounts gives.
std::vector<ObjectCounts> sideBySideCounts(const std::string& meshPath, const NodeOptions& options,
                                           std::vector<meshfile::MeshObject>& objects,
                                           std::unique_ptr<NodeDriver>* shared,
                                           std::vector<const meshfile::Mesh*>* meshes) {
    const meshfile::Phase phase("host and edge build");
    std::vector<ObjectCounts> all(objects.size());
    std::vector<FoldKindSettings> settings;
    std::vector<HostItemId> items;
    try {
        for (std::size_t o = 0; o < objects.size(); ++o) {
            const meshfile::MeshObject& object = objects[o];
            const std::string material = NodeSetup(options).materialFor(object, "info");
            std::unique_ptr<NodeDriver> driver =
                linkedNode(options, objectSizeOf(object.mesh), object.name, material);
            const auto& node = *static_cast<const tarnix::NodeInstance*>(driver->instance());
            for (std::size_t k = 0; k < std::size(EDGE_KINDS); ++k) {
                all[o].on[k] = switchedOn(node, EDGE_KINDS[k]);
            }
            if (switchedOn(node, tarnix::SETTING_CONTACT_EDGES)) return {};
            settings.push_back(foldKindSettings(*driver, options, objectSizeOf(object.mesh),
                                                object.name, material));
        }
        *shared = NodeSetup(options).linkedDriver();
    } catch (const CliError&) {
        return {};
    }
    // The meshes move into the host, which keeps them for the report's lines: a copy of
    // them all would be as large again.
    standin::Host& host = (*shared)->host();
    for (meshfile::MeshObject& object : objects) {
        items.push_back(host.addObject(std::move(object.mesh)));
        meshes->push_back(&host.objectMesh(items.back()));
    }
    host.makeCurrent();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (std::size_t o = next++; o < objects.size() && !failed; o = next++) {
            const std::optional<std::uint32_t> selected = builtCount(items[o], settings[o].own);
            const meshfile::MeshReport report = meshfile::reportMesh(*(*meshes)[o], 0.0, 1);
            const std::optional<std::array<std::uint32_t, 3>> kinds =
                selected ? foldKindCounts(settings[o], items[o], plainCounts(report, *selected))
                         : std::nullopt;
            if (!kinds) {
                failed = true;
                break;
            }
            all[o].selected = *selected;
            std::copy(kinds->begin(), kinds->end(), all[o].byKind.begin());
        }
    };
    // As many threads as the module's builds take.
    const unsigned threads = tarnix::buildThreads();
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads && t < objects.size(); ++t) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads started, and this one, take the rest
        }
    }
    work();
    for (std::thread& worker : workers) worker.join();
    // Counted one after the other, the objects would have failed so too, with that message.
    if (failed) throw CliError(meshPath + ": the module could not build its edge set");
    return all;
}

/// `info` of several objects: a line per object and per material, and the totals.
std::string objectsReport(const std::string& meshPath, const NodeOptions& options,
                          std::vector<meshfile::MeshObject>& objects) {
    std::string lines;
    std::size_t points = 0, polygons = 0, edges = 0;
    std::vector<std::string> materials;  // in order of first use
    std::vector<std::size_t> materialPolygons, materialObjects;
    std::array<std::size_t, std::size(EDGE_KINDS)> byKind{};
    std::array<bool, std::size(EDGE_KINDS)> anyOn{};
    std::unique_ptr<NodeDriver> shared;         // holding the meshes, when they moved there
    std::vector<const meshfile::Mesh*> meshes;  // each object's
    std::vector<ObjectCounts> found =
        sideBySideCounts(meshPath, options, objects, &shared, &meshes);
    if (found.empty()) {
        for (std::size_t o = 0; o < objects.size(); ++o) {
            found.push_back(objectCounts(meshPath, options, objects, o));
            meshes.push_back(&objects[o].mesh);
        }
    }
    for (std::size_t o = 0; o < objects.size(); ++o) {
        const meshfile::MeshObject& object = objects[o];
        const meshfile::Mesh& mesh = *meshes[o];
        const std::uint32_t selected = found[o].selected;
        const auto& counted = found[o].byKind;
        std::string kinds;
        for (std::size_t k = 0; k < std::size(EDGE_KINDS); ++k) {
            // Contact edges are counted where they are asked for, as for one object.
            const bool on = found[o].on[k];
            anyOn[k] = anyOn[k] || on;
            if (EDGE_KINDS[k] == tarnix::SETTING_CONTACT_EDGES && !on) continue;
            std::string name = lowerCase(tarnix::settingLabels[EDGE_KINDS[k]]);
            name = name.substr(0, name.find(' '));
            const std::uint32_t count = counted[k];
            byKind[k] += count;
            kinds += (kinds.empty() ? "" : ", ") + name + " " + std::to_string(count);
        }
        std::vector<std::size_t> counts(object.materials.size(), 0);
        for (const std::uint32_t m : mesh.materials) ++counts[m];
        std::string used;
        for (std::size_t m = 0; m < object.materials.size(); ++m) {
            if (counts[m] == 0) continue;
            used += (used.empty() ? "" : ", ") + printable(object.materials[m]) + " " +
                    std::to_string(counts[m]);
            const auto at = std::find(materials.begin(), materials.end(), object.materials[m]);
            const std::size_t index = static_cast<std::size_t>(at - materials.begin());
            if (at == materials.end()) {
                materials.push_back(object.materials[m]);
                materialPolygons.push_back(0);
                materialObjects.push_back(0);
            }
            materialPolygons[index] += counts[m];
            ++materialObjects[index];
        }
        const double diagonal = meshfile::boxDiagonal(mesh);
        lines += "object " + printable(object.name) + ": points " +
                 std::to_string(mesh.points.size()) + ", polygons " +
                 std::to_string(mesh.polygons.size()) + ", selected edges " +
                 std::to_string(selected) + " (" + kinds + "), diagonal " + shortNumber(diagonal) +
                 (used.empty() ? "" : ", materials: " + used) + "\n";
        points += mesh.points.size();
        polygons += mesh.polygons.size();
        edges += selected;
    }
    for (std::size_t m = 0; m < materials.size(); ++m) {
        lines += "material " + printable(materials[m]) + ": polygons " +
                 std::to_string(materialPolygons[m]) + ", objects " +
                 std::to_string(materialObjects[m]) + "\n";
    }
    std::string kinds;
    for (std::size_t k = 0; k < std::size(EDGE_KINDS); ++k) {
        if (EDGE_KINDS[k] == tarnix::SETTING_CONTACT_EDGES && !anyOn[k]) continue;
        std::string name = lowerCase(tarnix::settingLabels[EDGE_KINDS[k]]);
        kinds += (kinds.empty() ? "" : ", ") + name.substr(0, name.find(' ')) + " " +
                 std::to_string(byKind[k]);
    }
    std::vector<std::array<float, 3>> all;
    for (const meshfile::Mesh* mesh : meshes) {
        all.insert(all.end(), mesh->points.begin(), mesh->points.end());
    }
    const double diagonal = meshfile::reportMesh(meshfile::Mesh(std::move(all), {}), 0.0).diagonal;
    return "mesh: " + meshPath + "\n" +
           "format: " + meshfile::formatName(objects.front().info.format) + "\n" +
           "objects: " + std::to_string(objects.size()) + "\n" +
           "materials: " + std::to_string(materials.size()) + "\n" + lines + "total: points " +
           std::to_string(points) + ", polygons " + std::to_string(polygons) + ", selected edges " +
           std::to_string(edges) + " (" + kinds + "), diagonal " + shortNumber(diagonal) + "\n";
}

}  // namespace

std::string runEdges(const std::string& meshPath, const NodeOptions& options) {
    std::vector<meshfile::MeshObject> objects = loadObjects(meshPath, options.meshFile, false);
    // One object: the columns of a single mesh; several: each row begins with its object.
    const bool named = objects.size() > 1;
    std::string out =
        std::string(named ? "object," : "") + "start_x,start_y,start_z,end_x,end_y,end_z\n";
    for (std::size_t o = 0; o < objects.size(); ++o) {
        meshfile::MeshObject& object = objects[o];
        const std::string material = NodeSetup(options).materialFor(object, "edges");
        std::unique_ptr<NodeDriver> driver =
            linkedNode(options, objectSizeOf(object.mesh), object.name, material);
        // The others are kept for the hosts of the objects after this one.
        const HostItemId item = objects.size() > 1
                                    ? addAmong(*driver, object.mesh, &objects, o)
                                    : driver->host().addObject(std::move(object.mesh));
        const tarnix::ObjectEdgeSet* set = buildEdgeSet(*driver, item, meshPath);
        const std::string unusable = unusableNormals(set->unusableNormalCount);
        if (!unusable.empty())
            std::fprintf(stderr, "tarnix: %s: %s", printable(meshPath).c_str(), unusable.c_str());
        const std::string prefix = named ? csvField(object.name) + "," : "";
        for (std::uint32_t i = 0; i < set->edgeCount; ++i) {
            const tarnix::EdgeVertices& edge = set->edges[i];
            out += prefix + vertexText(set->vertices[edge.start]) + "," +
                   vertexText(set->vertices[edge.end]) + "\n";
        }
    }
    return out;
}

std::string runDistance(const std::string& meshPath, const NodeOptions& options,
                        const std::string& pointsPath) {
    std::vector<meshfile::MeshObject> objects = loadObjects(meshPath, options.meshFile, false);
    meshfile::MeshObject& object = oneObject(objects, meshPath, "distance");
    // The instances of the object's materials, as a render makes them.
    const NodeSetup setup(options);
    const NodePlan plan = setup.plan(objects);
    meshfile::Mesh mesh = std::move(object.mesh);
    const std::vector<Point> points = readPoints(pointsPath);
    std::unique_ptr<NodeDriver> driver = setup.linkedDriver();
    setup.prepare(*driver, objectSizeOf(mesh), plan);
    const HostItemId item = driver->host().addObject(std::move(mesh));
    std::vector<tarnix::ObjectEdgeSet*> sets;
    for (std::size_t k = 0; k < plan.instances.size(); ++k) {
        driver->select(k);
        sets.push_back(buildEdgeSet(*driver, item, meshPath));
    }
    driver->select(0);
    // A point is a spot of the polygon nearest to it, in that polygon's instance.
    std::vector<std::uint32_t> nearest;
    if (plan.polygons() != nullptr)
        nearest = nearestPolygons(driver->host().objectMesh(item), points);
    std::string out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        tarnix::ObjectEdgeSet* set =
            nearest.empty() ? sets[0] : sets[plan.polygonInstance[nearest[i]]];
        out += formatDouble(tarnix::nearestEdgeDistance(set, {p[0], p[1], p[2]}, 0)) + "\n";
    }
    return out;
}

std::string runInfo(const std::string& meshPath, const NodeOptions& options) {
    refuseOutputsThatAreInputs({{"the mesh", meshPath}, {"the --scene file", options.scene}},
                               {options.saveScene});
    meshfile::MeshFileOptions load = options.meshFile;
    load.findFacing = true;
    std::vector<meshfile::MeshObject> objects = loadObjects(meshPath, load, false);
    if (objects.size() > 1) return objectsReport(meshPath, options, objects);
    const meshfile::MeshFileInfo file = objects.front().info;
    meshfile::Mesh loaded = std::move(objects.front().mesh);
    const std::string name = objects.front().name;
    const std::string material = NodeSetup(options).materialFor(objects.front(), "info");
    meshfile::Phase hostPhase("host");
    std::unique_ptr<NodeDriver> driver = linkedNode(options, objectSizeOf(loaded), name, material);
    const HostItemId object = driver->host().addObject(std::move(loaded));
    const meshfile::Mesh& mesh = driver->host().objectMesh(object);
    hostPhase.end();
    meshfile::Phase buildPhase("edge build");
    const auto start = std::chrono::steady_clock::now();
    const tarnix::ObjectEdgeSet* set = buildEdgeSet(*driver, object, meshPath);
    const std::chrono::duration<double, std::milli> built =
        std::chrono::steady_clock::now() - start;
    buildPhase.end();
    char buildTime[64];
    std::snprintf(buildTime, sizeof buildTime, "%.3f ms", built.count());
    const meshfile::Phase reportPhase("report");
    return "mesh: " + meshPath + "\n" +                                  //
           "points: " + std::to_string(mesh.points.size()) + "\n" +      //
           "polygons: " + std::to_string(mesh.polygons.size()) + "\n" +  //
           "selected edges: " + std::to_string(set->edgeCount) + "\n" +  //
           "vertices: " + std::to_string(set->vertexCount) + "\n" +      //
           "clusters: " + std::to_string(set->clusterCount) + "\n" +     //
           "build time: " + buildTime + "\n" +
           settingsReport(options, mesh, meshPath, file, *set,
                          *static_cast<const tarnix::NodeInstance*>(driver->instance()),
                          HeldMesh{*driver, object, std::nullopt}, name, material);
}

// Lists the names by asking a new node rather than from a fixed text, so the words follow the
// module when its settings, inputs or outputs change.
std::string nodeVocabulary() {
    std::unique_ptr<NodeDriver> driver = NodeDriver::linked();
    std::string labels, inputs, outputs;
    for (const SettingRow& row : settingRows(driver->panel())) {
        labels += (labels.empty() ? "" : ", ") + row.label;
    }
    for (const standin::InputRecord& input : driver->host().inputs(driver->node())) {
        inputs += (inputs.empty() ? "" : ", ") + input.name;
    }
    for (const standin::OutputRecord& output : driver->host().outputs(driver->node())) {
        outputs += (outputs.empty() ? "" : ", ") + output.name;
    }
    return "Settings (--set, --key; tarnix panel shows their ranges): " + labels +
           "\nInputs (--input): " + inputs + "\nOutputs: " + outputs;
}

std::string runPanel(const NodeOptions& options) {
    const NodeSetup setup(options);
    // The other commands here use the linked module and cast its instance to NodeInstance. This
    // one takes the loaded driver and goes through the panel and host only, so it needs no
    // knowledge of the instance's layout.
    std::unique_ptr<NodeDriver> driver = setup.loadedDriver();
    setup.prepare(*driver);
    // applyKeys also turns a frame into a time by dividing by the rate, so both must keep the same
    // formula.
    return panelText(*driver, options.frame / options.framesPerSecond);
}

}  // namespace tarnixcli
