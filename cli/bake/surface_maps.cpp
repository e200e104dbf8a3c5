// SPDX-License-Identifier: Apache-2.0
// Height, ObjectNormal and TangentNormal: their frames, their arithmetic, and what they take
// from the node.
#include "cli/bake/surface_maps.h"

#include "cli/render/shading_normals.h"  // polygonNormal
#include "cli/render/surface_shading.h"  // perturbNormal
#include "cli/setup/setting_values.h"
#include "node/settings.h"
#include "standin/panel_recorder.h"

namespace tarnixcli {

namespace {

// The node's input that drives Bump Amplitude.
constexpr const char* BUMP_AMPLITUDE_INPUT = "BumpAmp";

Vec3 vec(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

/// The tangent frame of a unit normal, a tangent T to make perpendicular to it and a sign.
SurfaceFrame frameOf(const Vec3& normal, const Vec3& along, double sign) {
    // `normal` must already be unit here: the tangent's projection and the cross product both rely
    // on it, and it is stored unchanged.
    SurfaceFrame frame;
    frame.normal = normal;
    // Taking away the part of `along` that lies on the normal leaves the perpendicular part: for
    // normal (0.6, 0, 0.8) and along (1, 0, 0) that is (0.64, 0, -0.48), made unit as (0.8, 0,
    // -0.6).
    frame.tangent = normalize(along - dot(along, normal) * normal);
    // Written as a negated comparison so that a NaN tangent fails it as well as a zero one. Meshes
    // without tangents come this way too, since tangentOf answers zero for them.
    if (!(dot(frame.tangent, frame.tangent) > 0.0)) frame.tangent = axisTangent(normal);
    // A sign of exactly 0 counts as +1, so the bitangent keeps unit length even where opposite
    // handedness cancels out.
    frame.bitangent = (sign >= 0.0 ? 1.0 : -1.0) * cross(frame.normal, frame.tangent);
    return frame;
}

/// The node's Bump Amplitude setting at a time, or null when an input drives it (its panel
/// then withholds the row).
HostVParm amplitudeParm(NodeDriver& driver) {
    // Kept in a local because `row` may refer into it until its id has been used.
    const std::vector<SettingRow> rows = settingRows(driver.panel());
    const SettingRow& row =
        findSettingRow(rows, tarnix::settingLabels[tarnix::SETTING_BUMP_AMPLITUDE]);
    return static_cast<HostVParm>(standin::panelGetValue(driver.panel(), row.id));
}

}  // namespace

// `object` is read only here, for its flat normals, while `vertices` is held by reference and must
// outlive this object. flat_ follows the order of object.polygons, and inTriangle indexes it by a
// triangle's polygon number, so both meshes must number their polygons alike.
SurfaceFrames::SurfaceFrames(const VertexMesh& vertices, const meshfile::Mesh& object)
    : mesh_(vertices) {
    flat_.reserve(object.polygons.size());
    for (std::span<const std::uint32_t> polygon : object.polygons) {
        flat_.push_back(polygonNormal(object, polygon));
    }
}

Vec3 SurfaceFrames::tangentOf(std::uint32_t vertex) const {
    // Zero makes frameOf choose axisTangent.
    if (mesh_.tangents.empty()) return {0.0, 0.0, 0.0};
    const std::array<float, 4>& t = mesh_.tangents[vertex];
    return {t[0], t[1], t[2]};
}

double SurfaceFrames::handednessOf(std::uint32_t vertex) const {
    return mesh_.tangents.empty() ? 1.0 : mesh_.tangents[vertex][3];
}

SurfaceFrame SurfaceFrames::atVertex(std::uint32_t vertex) const {
    return frameOf(normalize(vec(mesh_.normals[vertex])), tangentOf(vertex), handednessOf(vertex));
}

SurfaceFrame SurfaceFrames::inTriangle(std::size_t triangle,
                                       const std::array<double, 3>& weights) const {
    const VertexTriangle& t = mesh_.triangles[triangle];
    Vec3 normal{0.0, 0.0, 0.0}, along{0.0, 0.0, 0.0};
    double sign = 0.0;
    for (int k = 0; k < 3; ++k) {
        // The stored normals are summed as they are and only the sum is made unit: (0.6, 0, 0.8)
        // and (-0.6, 0, 0.8) at half each give (0, 0, 0.8), then (0, 0, 1).
        normal = normal + weights[k] * vec(mesh_.normals[t.vertices[k]]);
        along = along + weights[k] * tangentOf(t.vertices[k]);
        sign += weights[k] * handednessOf(t.vertices[k]);
    }
    normal = normalize(normal);
    // Opposite normals can cancel, and no direction is left to make unit; the negated test catches
    // a NaN as well.
    if (!(dot(normal, normal) > 0.0)) normal = flat_[t.polygon];
    return frameOf(normal, along, sign);
}

double heightValue(double alpha, double amplitude) { return alpha * amplitude; }

Vec3 objectNormal(const SurfaceFrame& frame, const Vec3& bump, double depth) {
    return perturbNormal(frame.normal, bump, depth);
}

Vec3 tangentNormal(const SurfaceFrame& frame, const Vec3& bump, double depth) {
    const Vec3 n = objectNormal(frame, bump, depth);
    // The frame's axes are unit and perpendicular, so three dot products express n in it without
    // changing its length; an unbumped normal comes out as (0, 0, 1).
    return {dot(n, frame.tangent), dot(n, frame.bitangent), dot(n, frame.normal)};
}

SurfaceMapSource surfaceMapSource(NodeDriver& driver, double time, double depth) {
    SurfaceMapSource source;
    source.alpha = driver.output("Alpha");
    source.bump = driver.output("Bump");
    source.inputs = driver.host().nodeInputFuncs();
    source.depth = depth;
    const HostInput input = driver.host().findInput(driver.node(), BUMP_AMPLITUDE_INPUT);
    // A connected input may vary over the surface, so only its handle is kept and
    // evaluateSurfaceMap reads it at each spot. The setting is evaluated once, at `time`. If
    // neither is found, the amplitude keeps its default of 1. `frames` is left null for the caller
    // to fill in.
    if (input != nullptr && driver.host().isConnected(input)) {
        source.amplitudeInput = input;
    } else if (const HostVParm parm = amplitudeParm(driver); parm != nullptr) {
        source.amplitude = driver.host().evaluateVParm(parm, time)[0];
    }
    return source;
}

bool evaluateSurfaceMap(const NodeDriver& driver, const SurfaceMapSource& source, SurfaceMap map,
                        HostSpot* spot, const SurfaceFrame& frame, double* out,
                        std::size_t instance) {
    if (map == SurfaceMap::Height) {
        standin::OutputValue alpha(source.alpha);
        driver.evaluate(instance, spot, source.alpha, &alpha);
        // Starts from the setting's value, which a connected input's evaluation then has the
        // chance to replace.
        double amplitude = source.amplitude;
        if (source.amplitudeInput != nullptr) {
            source.inputs->evaluate(source.amplitudeInput, spot, &amplitude);
        }
        out[0] = heightValue(alpha.values[0], amplitude);
        return alpha.written;
    }
    standin::OutputValue bump(source.bump);
    driver.evaluate(instance, spot, source.bump, &bump);
    const Vec3 b{bump.values[0], bump.values[1], bump.values[2]};
    const Vec3 n = map == SurfaceMap::ObjectNormal ? objectNormal(frame, b, source.depth)
                                                   : tangentNormal(frame, b, source.depth);
    // `out` is filled even when the node wrote nothing, so the caller has to go by the returned
    // flag, not by the values.
    for (int c = 0; c < 3; ++c) out[c] = n[c];
    return bump.written;
}

}  // namespace tarnixcli
