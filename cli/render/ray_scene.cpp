// SPDX-License-Identifier: Apache-2.0
#include "cli/render/ray_scene.h"

#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "cli/files/cli_error.h"
#include "cli/render/shading_normals.h"

namespace tarnixcli {

namespace {

Vec3 pointOf(const meshfile::Mesh& mesh, std::uint32_t index) {
    const std::array<float, 3>& p = mesh.points[index];
    return {p[0], p[1], p[2]};
}

/// Triangles from which the ray scene is built by Embree's fast (low quality) builder.
constexpr std::size_t FAST_BUILD_TRIANGLES = 1000000;

Vec3 facing(const Vec3& normal, const Ray& ray) {
    return dot(normal, ray.direction) > 0.0 ? -1.0 * normal : normal;
}

}  // namespace

MeshScene::MeshScene(const meshfile::Mesh& mesh, double smoothAngle)
    : mesh_(mesh), normals_(mesh, smoothAngle) {
    low_ = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
            std::numeric_limits<double>::max()};
    high_ = -1.0 * low_;
    for (const auto& p : mesh.points) {
        for (int axis = 0; axis < 3; ++axis) {
            low_[axis] = std::min(low_[axis], static_cast<double>(p[axis]));
            high_[axis] = std::max(high_[axis], static_cast<double>(p[axis]));
        }
    }
    // Embree reads the last vertex with a 16-byte load: one float of padding.
    vertexBuffer_.reserve(3 * mesh.points.size() + 1);
    for (const auto& p : mesh.points) vertexBuffer_.insert(vertexBuffer_.end(), p.begin(), p.end());
    vertexBuffer_.push_back(0.0f);
    // Sized once: grown by doubling, the arrays would take up to twice their size, and three
    // times while one moves.
    std::size_t triangles = 0;
    for (const auto& vertices : mesh.polygons)
        triangles += vertices.size() > 2 ? vertices.size() - 2 : 0;
    triangleVertices_.reserve(3 * triangles);
    trianglePolygon_.reserve(triangles);
    triangleFan_.reserve(triangles);
    curved_.reserve(mesh.polygons.size());
    for (std::uint32_t polygon = 0; polygon < mesh.polygons.size(); ++polygon) {
        const auto& vertices = mesh.polygons[polygon];
        const Vec3& flat = normals_.flat(polygon);
        bool curved = false;
        for (std::size_t k = 0; k < vertices.size(); ++k) {
            curved = curved || normals_.corner(polygon, k) != flat;
        }
        curved_.push_back(curved);
        for (std::size_t k = 1; k + 1 < vertices.size(); ++k) {
            triangleVertices_.insert(triangleVertices_.end(),
                                     {vertices[0], vertices[k], vertices[k + 1]});
            trianglePolygon_.push_back(polygon);
            triangleFan_.push_back(static_cast<std::uint32_t>(k));
        }
    }
    // One build thread: the same tree, and so the same hit among equals, on every run.
    device_ = rtcNewDevice("threads=1");
    if (device_ == nullptr) throw CliError("Embree could not start");
    RTCGeometry geometry = rtcNewGeometry(device_, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                               vertexBuffer_.data(), 0, 3 * sizeof(float), mesh.points.size());
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                               triangleVertices_.data(), 0, 3 * sizeof(std::uint32_t),
                               trianglePolygon_.size());
    // Large meshes take the fast builder: the default one takes about a second on one
    // thread for two million triangles, longer than their frame, while the fast one's
    // slower rays cost the small meshes more than its build saves them.
    const bool large = trianglePolygon_.size() >= FAST_BUILD_TRIANGLES;
    if (large) rtcSetGeometryBuildQuality(geometry, RTC_BUILD_QUALITY_LOW);
    rtcCommitGeometry(geometry);
    scene_ = rtcNewScene(device_);
    // Robust traversal: rays along shared edges, where the mask matters most, never slip
    // between two triangles.
    rtcSetSceneFlags(
        scene_, large ? RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_DYNAMIC : RTC_SCENE_FLAG_ROBUST);
    if (large) rtcSetSceneBuildQuality(scene_, RTC_BUILD_QUALITY_LOW);
    rtcAttachGeometry(scene_, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene_);
    if (rtcGetDeviceError(device_) != RTC_ERROR_NONE) {
        throw CliError("Embree could not build the scene (error " +
                       std::to_string(rtcGetDeviceError(device_)) + ")");
    }
}

MeshScene::~MeshScene() {
    if (scene_ != nullptr) rtcReleaseScene(scene_);
    if (device_ != nullptr) rtcReleaseDevice(device_);
}

bool MeshScene::intersect(const Ray& ray, Hit* hit) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit query{};
    query.ray.org_x = static_cast<float>(ray.origin[0]);
    query.ray.org_y = static_cast<float>(ray.origin[1]);
    query.ray.org_z = static_cast<float>(ray.origin[2]);
    query.ray.dir_x = static_cast<float>(ray.direction[0]);
    query.ray.dir_y = static_cast<float>(ray.direction[1]);
    query.ray.dir_z = static_cast<float>(ray.direction[2]);
    query.ray.tnear = 0.0f;
    query.ray.tfar = std::numeric_limits<float>::infinity();
    query.ray.mask = 0xFFFFFFFFu;
    query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(scene_, &context, &query);
    if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
    const std::uint32_t* corners = &triangleVertices_[3 * std::size_t(query.hit.primID)];
    const double u = query.hit.u, v = query.hit.v;
    // On the triangle itself, from its barycentric coordinates.
    hit->position = (1.0 - u - v) * pointOf(mesh_, corners[0]) + u * pointOf(mesh_, corners[1]) +
                    v * pointOf(mesh_, corners[2]);
    const std::uint32_t polygon = trianglePolygon_[query.hit.primID];
    hit->polygon = polygon;
    const Vec3& flat = normals_.flat(polygon);
    Vec3 normal = flat;
    if (curved_[polygon]) {
        const std::uint32_t k = triangleFan_[query.hit.primID];
        normal = interpolateNormal(normals_.corner(polygon, 0), normals_.corner(polygon, k),
                                   normals_.corner(polygon, k + 1), u, v);
        if (!(dot(normal, normal) > 0.0)) normal = flat;
    }
    // The face the ray sees decides the side, so a curved normal never turns the hit inside out.
    hit->normal = dot(flat, ray.direction) > 0.0 ? -1.0 * normal : normal;
    return true;
}

SceneBuild::SceneBuild(const meshfile::Mesh* mesh, double smoothAngle) {
    const auto build = [mesh, smoothAngle]() -> std::unique_ptr<RayScene> {
        if (mesh == nullptr) return std::make_unique<SphereScene>();
        return std::make_unique<MeshScene>(*mesh, smoothAngle);
    };
    try {
        building_ = std::async(std::launch::async, build);
    } catch (const std::system_error& error) {
        // Not even this thread: the workers that would cast the rays would get none either.
        throw CliError(
            std::string("no thread could be started for the ray scene: ") + error.code().message(),
            EXIT_RETRY);
    }
}

const RayScene& SceneBuild::get() {
    if (scene_ == nullptr) scene_ = building_.get();
    return *scene_;
}

bool SphereScene::intersect(const Ray& ray, Hit* hit) const {
    // |o + t d|^2 = 1 with |d| = 1: t^2 + 2 (o.d) t + (o.o - 1) = 0
    const double b = dot(ray.origin, ray.direction);
    const double c = dot(ray.origin, ray.origin) - 1.0;
    const double discriminant = b * b - c;
    if (discriminant < 0.0) return false;
    const double root = std::sqrt(discriminant);
    double t = -b - root;
    if (t <= 0.0) t = -b + root;
    if (t <= 0.0) return false;
    hit->position = ray.origin + t * ray.direction;
    hit->normal = facing(normalize(hit->position), ray);
    return true;
}

}  // namespace tarnixcli
