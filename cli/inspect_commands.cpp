// `tarnix edges`, `distance`, `info` and `panel`.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>  // std::memcpy
#include <memory>
#include <utility>

#include "cli/cli_error.h"
#include "cli/commands.h"
#include "cli/mesh_input.h"
#include "cli/node_driver.h"
#include "cli/points.h"
#include "cli/settings.h"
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

/// A control's kind as a user reads it.
std::string kindWords(const std::string& controlClass) {
    if (controlClass == HOST_PANEL_COLOR_ENV) return "colour";
    if (controlClass == HOST_PANEL_PERCENT_ENV) return "percentage";
    if (controlClass == HOST_PANEL_DISTANCE_ENV) return "distance";
    if (controlClass == HOST_PANEL_ANGLE_ENV) return "angle";
    if (controlClass == HOST_PANEL_FLOAT_ENV) return "number";
    if (controlClass == HOST_PANEL_BOOLEAN) return "switch";
    if (controlClass == HOST_PANEL_POPUP_CHOICE) return "choice";
    return "setting";
}

/// An envelope row's value at the time, as the user writes it, "(keyed)" when it animates.
std::string envelopeText(standin::Host& host, const SettingRow& row, HostVParm parm, double time) {
    const std::array<double, 3> v = host.evaluateVParm(parm, time);
    std::string text =
        row.controlClass == HOST_PANEL_COLOR_ENV
            ? userValue(row, v[0]) + "," + userValue(row, v[1]) + "," + userValue(row, v[2])
            : userValue(row, v[0]);
    bool keyed = false;
    for (const auto& keys : host.vparmInfo(parm).keys) keyed = keyed || !keys.empty();
    return keyed ? text + " (keyed)" : text;
}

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
        if (entry.tag == HOST_PANEL_HINT_LABEL && entry.words[0] == 0) {
            out += "[" + entry.text + "]\n";
        }
    }
    char line[512];
    std::snprintf(line, sizeof line, "  %-24s %-11s %-24s %s\n", "SETTING", "KIND", "VALUE",
                  "TAKES");
    out += line;
    for (const standin::PanelRowRecord& control : record.controls) {
        void* value = standin::panelGetValue(driver.panel(), control.id);
        if (control.label.empty()) {
            if (value != nullptr)
                out += "  (" + std::string(static_cast<const char*>(value)) + ")\n";
            continue;
        }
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
        if (endsGroup(record, control.id)) out += "  " + std::string(60, '-') + "\n";
    }
    return out;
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
    std::unique_ptr<NodeDriver> driver = setup.loadedDriver();
    setup.prepare(*driver);
    return panelText(*driver, options.frame / options.framesPerSecond);
}

}  // namespace tarnixcli
