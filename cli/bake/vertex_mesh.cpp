// SPDX-License-Identifier: Apache-2.0
// The vertices of a mesh file's corners, and their tangents.
#include "cli/bake/vertex_mesh.h"

#include <cmath>
#include <cstring>  // std::memcpy
#include <unordered_map>

#include "cli/files/cli_error.h"
#include "cli/render/shading_normals.h"

namespace tarnixcli {

namespace {

/// A corner's position, normal and texture coordinate, as their bits.
using CornerKey = std::array<std::uint32_t, 8>;

// Mixes the eight words in order, so the same numbers in other places hash differently. The shift
// brings high bits down after the multiplication, which carries changes only upwards. Two keys
// with one hash still compare as arrays, so a collision costs time but joins no vertices.
struct CornerKeyHash {
    std::size_t operator()(const CornerKey& key) const {
        std::uint64_t h = 0x9e3779b97f4a7c15ull;
        for (std::uint32_t word : key) {
            h ^= word;
            h *= 0xff51afd7ed558ccdull;
            h ^= h >> 32;
        }
        return static_cast<std::size_t>(h);
    }
};

// Comparing bits keeps -0 and +0 apart and lets a NaN match itself. Compared as floats, a key
// holding a NaN would never be found again.
std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// One corner without a texture coordinate drops them for the whole mesh, so that uvs is either
// empty or as long as positions.
bool hasEveryUv(const meshfile::Mesh& mesh) {
    if (mesh.uvs.size() != mesh.polygons.size()) return false;
    for (std::size_t p = 0; p < mesh.polygons.size(); ++p) {
        if (mesh.uvs[p].size() != mesh.polygons[p].size()) return false;
    }
    return true;
}

// Compares corner counts and not point indices, which a weld may renumber. The loop stops at the
// first difference, and does not start when the polygon counts differ, so it reads no polygon past
// the end of object.
void checkSamePolygons(const meshfile::Mesh& file, const meshfile::Mesh& object) {
    bool same = file.polygons.size() == object.polygons.size();
    for (std::size_t p = 0; same && p < file.polygons.size(); ++p) {
        same = file.polygons[p].size() == object.polygons[p].size();
    }
    if (!same) throw CliError("the mesh as read and as welded have different polygons");
}

Vec3 vec(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

Vec3 over(const Vec3& v, double r) { return {v[0] / r, v[1] / r, v[2] / r}; }

// Needs positions, normals, uvs and triangles complete, with a texture coordinate for every
// vertex.
void addTangents(VertexMesh* mesh) {
    const std::size_t count = mesh->positions.size();
    std::vector<Vec3> alongU(count, Vec3{0.0, 0.0, 0.0}), alongV(count, Vec3{0.0, 0.0, 0.0});
    for (const VertexTriangle& triangle : mesh->triangles) {
        const std::array<std::uint32_t, 3>& v = triangle.vertices;
        const Vec3 p0 = vec(mesh->positions[v[0]]);
        const Vec3 e1 = vec(mesh->positions[v[1]]) - p0, e2 = vec(mesh->positions[v[2]]) - p0;
        const std::array<float, 2>&uv0 = mesh->uvs[v[0]], &uv1 = mesh->uvs[v[1]],
                                &uv2 = mesh->uvs[v[2]];
        const double du1 = double(uv1[0]) - uv0[0], dv1 = double(uv1[1]) - uv0[1];
        const double du2 = double(uv2[0]) - uv0[0], dv2 = double(uv2[1]) - uv0[1];
        // Twice the triangle's signed area in the texture, negative where the texture is mirrored.
        // For edges (1,0,0) and (1,1,0) with texture differences (1,0) and (1,1), r is 1, u comes
        // out as (1,0,0) and w as (0,1,0).
        const double r = du1 * dv2 - du2 * dv1;
        if (r == 0.0 || !std::isfinite(r)) continue;
        const Vec3 u = over(dv2 * e1 - dv1 * e2, r), w = over(du1 * e2 - du2 * e1, r);
        // A squared length shows a NaN or infinity in any component with one test. Without this,
        // one bad triangle would spoil the sums of all its vertices.
        if (!std::isfinite(dot(u, u)) || !std::isfinite(dot(w, w))) continue;
        for (std::uint32_t vertex : v) {
            alongU[vertex] = alongU[vertex] + u;
            alongV[vertex] = alongV[vertex] + w;
        }
    }
    mesh->tangents.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3 n = normalize(vec(mesh->normals[i]));
        Vec3 t = normalize(alongU[i] - dot(alongU[i], n) * n);
        // Written as a negation so that a NaN takes the fallback too, as a comparison with NaN is
        // false.
        if (!(dot(t, t) > 0.0)) t = axisTangent(n);
        const float w = dot(cross(n, t), alongV[i]) >= 0.0 ? 1.0f : -1.0f;
        mesh->tangents[i] = {float(t[0]), float(t[1]), float(t[2]), w};
    }
}

}  // namespace

Vec3 axisTangent(const Vec3& n) {
    // The strict comparison below keeps the earlier axis on a tie, so n = (0,0,1) gives x. The
    // smallest component of a unit vector is at most 1/sqrt(3) in size, so the chosen axis is
    // never parallel to n and the difference below is not zero.
    int least = 0;
    for (int a = 1; a < 3; ++a) {
        if (std::abs(n[a]) < std::abs(n[least])) least = a;
    }
    Vec3 axis{0.0, 0.0, 0.0};
    axis[least] = 1.0;
    return normalize(axis - dot(axis, n) * n);
}

VertexMesh vertexMesh(const meshfile::Mesh& file, const meshfile::Mesh& object,
                      double smoothAngle) {
    // Comes first because the loops below use the file's polygon and corner numbers to index
    // normals made from object.
    checkSamePolygons(file, object);
    const meshfile::CornerTable<Vec3> normals = cornerNormals(object, smoothAngle);
    const bool uvs = hasEveryUv(file);
    VertexMesh mesh;
    std::unordered_map<CornerKey, std::uint32_t, CornerKeyHash> vertices;
    mesh.polygons.reserve(file.polygons.size(), file.polygons.cornerCount());
    for (std::size_t p = 0; p < file.polygons.size(); ++p) {
        mesh.polygons.emplace_back();
        for (std::size_t k = 0; k < file.polygons[p].size(); ++k) {
            const std::array<float, 3>& position = file.points[file.polygons[p][k]];
            const Vec3& n = normals[p][k];
            const std::array<float, 3> normal{float(n[0]), float(n[1]), float(n[2])};
            // Without texture coordinates these are zeros for every corner, so they split no
            // vertices.
            const std::array<float, 2> uv = uvs ? file.uvs[p][k] : std::array<float, 2>{};
            const CornerKey key{bitsOf(position[0]), bitsOf(position[1]), bitsOf(position[2]),
                                bitsOf(normal[0]),   bitsOf(normal[1]),   bitsOf(normal[2]),
                                bitsOf(uv[0]),       bitsOf(uv[1])};
            // Offers the next free index, which is used only if the key is new, so it must be read
            // before the arrays grow. A corner seen before gets the index its first occurrence
            // took.
            const auto [found, added] =
                vertices.try_emplace(key, static_cast<std::uint32_t>(mesh.positions.size()));
            if (added) {
                mesh.positions.push_back(position);
                mesh.normals.push_back(normal);
                if (uvs) mesh.uvs.push_back(uv);
            }
            mesh.polygons.appendCorner(found->second);
        }
        // A polygon of n corners gives n - 2 triangles. The test k + 1 < size, unlike k < size -
        // 1, does not wrap round for an empty polygon, and polygons of fewer than three corners
        // give none.
        const std::span<const std::uint32_t> corners = mesh.polygons.back();
        for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
            mesh.triangles.push_back(
                {static_cast<std::uint32_t>(p), {corners[0], corners[k], corners[k + 1]}});
        }
    }
    // Runs last, since it sums over the triangles of the whole mesh.
    if (uvs) addTangents(&mesh);
    return mesh;
}

}  // namespace tarnixcli
