// SPDX-License-Identifier: Apache-2.0
// Small meshes built in code: prisms, the cube, the quad, the L shape and the grid.
#include "meshfile/mesh_builders.h"

#include <cstdint>

namespace meshfile {

// Point i of the bottom outline lies under point n + i of the top one, and all polygons are
// indexed by that rule. They face outward only if z0 is below z1.
Mesh prismMesh(const std::vector<std::array<float, 2>>& outline, float z0, float z1) {
    Mesh mesh;
    const auto n = static_cast<std::uint32_t>(outline.size());
    for (float z : {z0, z1}) {
        for (const auto& p : outline) mesh.points.push_back({p[0], p[1], z});
    }
    std::vector<std::uint32_t> bottom, top;
    for (std::uint32_t i = 0; i < n; ++i) {
        bottom.push_back(n - 1 - i);  // reversed: faces -z
        top.push_back(n + i);
    }
    mesh.polygons.push_back(bottom);
    mesh.polygons.push_back(top);
    for (std::uint32_t i = 0; i < n; ++i) {
        // The last edge wraps to the first point: for n = 4, i = 3 gives the quad 3 0 4 7. Each
        // quad runs its bottom edge against the bottom cap's direction, which makes the prism
        // closed.
        const std::uint32_t j = (i + 1) % n;
        mesh.polygons.push_back({i, j, n + j, n + i});
    }
    return mesh;
}

Mesh cubeMesh(float halfSize) {
    const float h = halfSize;
    return prismMesh({{-h, -h}, {h, -h}, {h, h}, {-h, h}}, -h, h);
}

Mesh quadMesh(float size) {
    Mesh mesh;
    mesh.points = {{0.0f, 0.0f, 0.0f}, {size, 0.0f, 0.0f}, {size, size, 0.0f}, {0.0f, size, 0.0f}};
    mesh.polygons = {{0, 1, 2, 3}};
    return mesh;
}

Mesh lShapeMesh() {
    return prismMesh(
        {{0.0f, 0.0f}, {2.0f, 0.0f}, {2.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 2.0f}, {0.0f, 2.0f}}, 0.0f,
        1.0f);
}

Mesh gridMesh(int n, float size) {
    Mesh mesh;
    // Also keeps the divisions by n below from dividing by zero.
    if (n < 1) return mesh;
    const auto side = static_cast<std::uint32_t>(n) + 1;
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            mesh.points.push_back({size * static_cast<float>(x) / static_cast<float>(n),
                                   size * static_cast<float>(y) / static_cast<float>(n), 0.0f});
        }
    }
    for (std::uint32_t y = 0; y + 1 < side; ++y) {
        for (std::uint32_t x = 0; x + 1 < side; ++x) {
            // The quad's corner nearest the origin. For n = 2, side is 3, and x = y = 1 gives a =
            // 4 and the quad 4 5 8 7.
            const std::uint32_t a = y * side + x;
            mesh.polygons.push_back({a, a + 1, a + 1 + side, a + side});
        }
    }
    return mesh;
}

}  // namespace meshfile
