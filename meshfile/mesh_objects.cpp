// SPDX-License-Identifier: Apache-2.0
// Cutting a file's mesh into its objects: the parts named uniquely, each with its materials,
// and a part's polygons taken out with the points they use.
#include "meshfile/mesh_objects.h"

#include <fnmatch.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace meshfile {

namespace {

/// `name` made unique among `used` (and added to it), `empty` when empty.
std::string uniqueName(const std::string& name, const std::string& empty,
                       std::set<std::string>* used) {
    const std::string base = name.empty() ? empty : name;
    std::string unique = base;
    for (std::size_t n = 2; used->count(unique) != 0; ++n) unique = base + "#" + std::to_string(n);
    used->insert(unique);
    return unique;
}

}  // namespace

std::vector<ObjectPart> objectParts(const FileObjects& file, std::size_t polygonCount,
                                    const std::string& fallbackName) {
    // The objects' bounds: the polygons before the first start belong to the fallback.
    std::vector<NamedStart> starts;
    if (file.objects.empty() || file.objects.front().polygon > 0) {
        starts.push_back({0, fallbackName});
    }
    starts.insert(starts.end(), file.objects.begin(), file.objects.end());
    // One material per polygon, of the material start last met ("default" before the first
    // and for a start without a name).
    std::vector<std::size_t> polygonMaterial(polygonCount, 0);
    std::vector<std::string> namesByIndex = {"default"};
    std::size_t material = 0;
    std::size_t next = 0;
    for (std::size_t p = 0; p < polygonCount; ++p) {
        while (next < file.materials.size() && file.materials[next].polygon <= p) {
            const std::string& given = file.materials[next].name;
            const std::string name = given.empty() ? "default" : given;
            const auto at = std::find(namesByIndex.begin(), namesByIndex.end(), name);
            material = static_cast<std::size_t>(at - namesByIndex.begin());
            if (at == namesByIndex.end()) namesByIndex.push_back(name);
            ++next;
        }
        polygonMaterial[p] = material;
    }
    std::vector<ObjectPart> parts;
    std::set<std::string> usedObjects;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t first = std::min(starts[i].polygon, polygonCount);
        const std::size_t end =
            i + 1 < starts.size() ? std::min(starts[i + 1].polygon, polygonCount) : polygonCount;
        if (end <= first) continue;
        ObjectPart part;
        part.name = uniqueName(starts[i].name, "object", &usedObjects);
        part.firstPolygon = first;
        part.polygonCount = end - first;
        std::map<std::size_t, std::uint32_t> local;
        for (std::size_t p = first; p < end; ++p) {
            auto found = local.find(polygonMaterial[p]);
            if (found == local.end()) {
                found = local
                            .emplace(polygonMaterial[p],
                                     static_cast<std::uint32_t>(part.materials.size()))
                            .first;
                part.materials.push_back(namesByIndex[polygonMaterial[p]]);
            }
            part.polygonMaterials.push_back(found->second);
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

namespace {

/// The corners of the part's polygons in `table`.
template <class T>
std::size_t cornersOf(const CornerTable<T>& table, const ObjectPart& part) {
    return table.start(part.firstPolygon + part.polygonCount) - table.start(part.firstPolygon);
}

Mesh cutPart(const Mesh& whole, const ObjectPart& part) {
    const std::size_t end = part.firstPolygon + part.polygonCount;
    constexpr std::uint32_t UNUSED = std::numeric_limits<std::uint32_t>::max();
    // Only the span of points the part's polygons use is looked at: an object of a large
    // file costs its own size, not the file's. The used points keep their order in it.
    std::uint32_t low = UNUSED, high = 0;
    for (std::size_t p = part.firstPolygon; p < end; ++p) {
        for (const std::uint32_t v : whole.polygons[p]) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    Mesh mesh;
    if (low <= high) {
        std::vector<std::uint32_t> renumbered(std::size_t(high - low) + 1, UNUSED);
        for (std::size_t p = part.firstPolygon; p < end; ++p) {
            for (const std::uint32_t v : whole.polygons[p]) renumbered[v - low] = 0;
        }
        for (std::size_t v = low; v <= high; ++v) {
            if (renumbered[v - low] == UNUSED) continue;
            renumbered[v - low] = static_cast<std::uint32_t>(mesh.points.size());
            mesh.points.push_back(whole.points[v]);
        }
        mesh.polygons.reserve(part.polygonCount, cornersOf(whole.polygons, part));
        if (!whole.normals.empty()) {
            mesh.normals.reserve(part.polygonCount, cornersOf(whole.normals, part));
        }
        if (!whole.uvs.empty()) mesh.uvs.reserve(part.polygonCount, cornersOf(whole.uvs, part));
        for (std::size_t p = part.firstPolygon; p < end; ++p) {
            mesh.polygons.push_back(whole.polygons[p]);
            for (std::uint32_t& v : mesh.polygons.back()) v = renumbered[v - low];
            if (!whole.normals.empty()) mesh.normals.push_back(whole.normals[p]);
            if (!whole.uvs.empty()) mesh.uvs.push_back(whole.uvs[p]);
        }
    }
    mesh.materials = part.polygonMaterials;
    return mesh;
}

}  // namespace

Mesh partMesh(const Mesh& whole, const ObjectPart& part) { return cutPart(whole, part); }

Mesh takePart(Mesh* whole, const ObjectPart& part) { return cutPart(*whole, part); }

std::string fileStem(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

bool matchesAny(const std::string& name, const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) {
        if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    }
    return false;
}

}  // namespace meshfile
