// SPDX-License-Identifier: Apache-2.0
// Writes the two large assets that the big-asset measurements load, the same bytes on every
// run:
//   bench_write_big grid CELLS FILE.ply   a displaced square grid of CELLS x CELLS cells, two
//                                         triangles each, as binary PLY with a texture
//                                         coordinate per point (2000: 8 M triangles)
//   bench_write_big parts SCALE FILE.obj  a mechanical assembly as OBJ objects with materials:
//                                         plates with rows of holes, bolts in the holes (one
//                                         part placed many times), tubes with filleted rims,
//                                         finely tessellated, flat faces meeting at hard
//                                         edges with a normal per face and smooth normals on
//                                         the round faces (SCALE 1: about 8 M triangles)
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Vec3 = std::array<double, 3>;

constexpr double PI = 3.14159265358979323846;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The displaced grid

/// The height of the grid at (x, y) in [0, 1]^2: a long swell, ripples and fine grain.
double gridHeight(double x, double y) {
    return 0.08 * std::sin(2 * PI * 1.5 * x) * std::cos(2 * PI * 1.2 * y) +
           0.015 * std::sin(2 * PI * 11.0 * (x + 0.7 * y)) +
           0.004 * std::sin(2 * PI * 97.0 * x) * std::sin(2 * PI * 83.0 * y);
}

bool writeGrid(std::uint32_t cells, const char* path) {
    File out(std::fopen(path, "wb"));
    if (!out) return false;
    const std::uint64_t side = std::uint64_t(cells) + 1;
    const std::uint64_t faces = 2 * std::uint64_t(cells) * cells;
    std::fprintf(out.get(),
                 "ply\nformat binary_little_endian 1.0\ncomment bench_write_big grid %u\n"
                 "element vertex %llu\nproperty float x\nproperty float y\nproperty float z\n"
                 "property float s\nproperty float t\nelement face %llu\n"
                 "property list uchar int vertex_indices\nend_header\n",
                 cells, static_cast<unsigned long long>(side * side),
                 static_cast<unsigned long long>(faces));
    std::vector<float> row(side * 5);
    for (std::uint64_t j = 0; j < side; ++j) {
        for (std::uint64_t i = 0; i < side; ++i) {
            const double x = double(i) / cells, y = double(j) / cells;
            float* p = &row[i * 5];
            p[0] = float(x * 20.0);
            p[1] = float(y * 20.0);
            p[2] = float(gridHeight(x, y) * 20.0);
            p[3] = float(x);
            p[4] = float(y);
        }
        std::fwrite(row.data(), sizeof(float), row.size(), out.get());
    }
    std::vector<unsigned char> faceRow(std::size_t(cells) * 2 * 13);
    for (std::uint32_t j = 0; j < cells; ++j) {
        unsigned char* at = faceRow.data();
        for (std::uint32_t i = 0; i < cells; ++i) {
            const std::int32_t a = std::int32_t(j * side + i), b = a + 1;
            const std::int32_t c = std::int32_t(a + side), d = c + 1;
            for (const std::array<std::int32_t, 3>& tri :
                 {std::array<std::int32_t, 3>{a, b, d}, std::array<std::int32_t, 3>{a, d, c}}) {
                *at++ = 3;
                std::memcpy(at, tri.data(), 12);  // this machine is little-endian
                at += 12;
            }
        }
        std::fwrite(faceRow.data(), 1, faceRow.size(), out.get());
    }
    return std::fclose(out.release()) == 0;
}

// The mechanical assembly

/// OBJ output: points shared within an object, normals shared across the file.
class ObjWriter {
  public:
    explicit ObjWriter(std::FILE* out) : out_(out) {}

    void object(const std::string& name, const char* material) {
        flush();
        std::fprintf(out_, "o %s\nusemtl %s\n", name.c_str(), material);
        points_.clear();
    }
    /// The 1-based index of the point at `p` placed by `offset`.
    std::uint64_t point(const Vec3& p) {
        const std::array<float, 3> f = {float(p[0] + offset[0]), float(p[1] + offset[1]),
                                        float(p[2] + offset[2])};
        auto [it, added] = points_.try_emplace(f, pointCount_ + 1);
        if (added) {
            ++pointCount_;
            std::fprintf(out_, "v %.9g %.9g %.9g\n", f[0], f[1], f[2]);
        }
        return it->second;
    }
    std::uint64_t normal(const Vec3& n) {
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const std::array<float, 3> f = {float(n[0] / len), float(n[1] / len), float(n[2] / len)};
        auto [it, added] = normals_.try_emplace(f, normals_.size() + 1);
        if (added) std::fprintf(out_, "vn %.9g %.9g %.9g\n", f[0], f[1], f[2]);
        return it->second;
    }
    /// A triangle of three points, each with its normal.
    void triangle(const Vec3& a, const Vec3& na, const Vec3& b, const Vec3& nb, const Vec3& c,
                  const Vec3& nc) {
        const std::uint64_t pa = point(a), pb = point(b), pc = point(c);
        const std::uint64_t qa = normal(na), qb = normal(nb), qc = normal(nc);
        faces_.push_back({pa, qa, pb, qb, pc, qc});
        ++triangles;
    }
    /// A flat quad (two triangles) of one normal.
    void flatQuad(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const Vec3& n) {
        triangle(a, n, b, n, c, n);
        triangle(a, n, c, n, d, n);
    }
    /// The faces of the object so far, after its points.
    void flush() {
        for (const auto& f : faces_) {
            std::fprintf(
                out_, "f %llu//%llu %llu//%llu %llu//%llu\n", static_cast<unsigned long long>(f[0]),
                static_cast<unsigned long long>(f[1]), static_cast<unsigned long long>(f[2]),
                static_cast<unsigned long long>(f[3]), static_cast<unsigned long long>(f[4]),
                static_cast<unsigned long long>(f[5]));
        }
        faces_.clear();
    }

    Vec3 offset = {0, 0, 0};
    std::uint64_t triangles = 0;

  private:
    std::FILE* out_;
    std::map<std::array<float, 3>, std::uint64_t> points_, normals_;
    std::vector<std::array<std::uint64_t, 6>> faces_;
    std::uint64_t pointCount_ = 0;
};

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Vec3 around(double angle) { return {std::cos(angle), std::sin(angle), 0}; }

/// A surface of revolution about z through the profile (r, z) with its normals (nr, nz),
/// `segments` around; smooth around, smooth along the profile.
void revolve(ObjWriter* out, const Vec3& centre, const std::vector<std::array<double, 4>>& profile,
             std::uint32_t segments) {
    for (std::uint32_t s = 0; s < segments; ++s) {
        const double a0 = 2 * PI * s / segments, a1 = 2 * PI * (s + 1) / segments;
        for (std::size_t k = 0; k + 1 < profile.size(); ++k) {
            const auto& p = profile[k];
            const auto& q = profile[k + 1];
            const auto at = [&](const std::array<double, 4>& r, double a) {
                return add(centre, {r[0] * std::cos(a), r[0] * std::sin(a), r[1]});
            };
            const auto normal = [&](const std::array<double, 4>& r, double a) {
                return Vec3{r[2] * std::cos(a), r[2] * std::sin(a), r[3]};
            };
            if (p[0] == 0 && q[0] == 0) continue;
            out->triangle(at(p, a0), normal(p, a0), at(p, a1), normal(p, a1), at(q, a1),
                          normal(q, a1));
            out->triangle(at(p, a0), normal(p, a0), at(q, a1), normal(q, a1), at(q, a0),
                          normal(q, a0));
        }
    }
}

/// A quarter-round fillet profile from angle `from` to `to` about (rc, zc) of radius rf.
void filletProfile(std::vector<std::array<double, 4>>* profile, double rc, double zc, double rf,
                   double from, double to, std::uint32_t steps) {
    for (std::uint32_t k = 0; k <= steps; ++k) {
        const double a = from + (to - from) * k / steps;
        profile->push_back(
            {rc + rf * std::cos(a), zc + rf * std::sin(a), std::cos(a), std::sin(a)});
    }
}

/// A bolt standing on z = 0 at `centre`: a hexagonal head (flat faces, hard edges) above
/// the plane and a shank with a filleted neck and a rounded tip below it.
void bolt(ObjWriter* out, const Vec3& centre, double radius, double length) {
    const double head = radius * 1.8, height = radius * 0.7;
    for (int side = 0; side < 6; ++side) {
        const double a0 = PI / 3 * side, a1 = PI / 3 * (side + 1);
        const Vec3 p0 = add(centre, scale(around(a0), head)),
                   p1 = add(centre, scale(around(a1), head));
        const Vec3 up = {0, 0, height};
        const Vec3 n = around((a0 + a1) / 2);
        // each side in strips, as a tessellator of a chamfered head leaves it
        constexpr int STRIPS = 8;
        for (int k = 0; k < STRIPS; ++k) {
            const Vec3 b0 = add(p0, scale(up, double(k) / STRIPS)),
                       b1 = add(p1, scale(up, double(k) / STRIPS));
            const Vec3 t0 = add(p0, scale(up, double(k + 1) / STRIPS)),
                       t1 = add(p1, scale(up, double(k + 1) / STRIPS));
            out->flatQuad(b0, b1, t1, t0, n);
        }
        const Vec3 top = add(centre, up);
        out->triangle(add(p0, up), {0, 0, 1}, add(p1, up), {0, 0, 1}, top, {0, 0, 1});
        out->triangle(p1, {0, 0, -1}, p0, {0, 0, -1}, centre, {0, 0, -1});
    }
    constexpr std::uint32_t AROUND = 48;
    std::vector<std::array<double, 4>> profile;
    const double fillet = radius * 0.3;
    // the neck's fillet under the head, then the shank in rings, then the rounded tip
    filletProfile(&profile, radius + fillet, -fillet, fillet, PI / 2, PI, 8);
    constexpr std::uint32_t RINGS = 40;
    for (std::uint32_t k = 1; k <= RINGS; ++k) {
        profile.push_back({radius, -fillet - (length - radius) * k / RINGS, 1, 0});
    }
    filletProfile(&profile, 0, -fillet - (length - radius), radius, 0, -PI / 2, 12);
    std::vector<std::array<double, 4>> inward(profile.rbegin(), profile.rend());
    revolve(out, centre, inward, AROUND);
}

/// A plate of `nx` x `ny` square cells, each with a round hole through it, `segments` per
/// hole: flat top and bottom, the wall of each hole smooth, hard edges at every rim.
void plate(ObjWriter* out, const Vec3& corner, std::uint32_t nx, std::uint32_t ny, double cell,
           double thickness, double hole, std::uint32_t segments) {
    const std::uint32_t perSide = segments / 4;
    for (std::uint32_t j = 0; j < ny; ++j) {
        for (std::uint32_t i = 0; i < nx; ++i) {
            const Vec3 c = add(corner, {(i + 0.5) * cell, (j + 0.5) * cell, 0});
            for (std::uint32_t s = 0; s < segments; ++s) {
                // the square's boundary point and the circle's for this segment
                const auto square = [&](std::uint32_t k) {
                    const std::uint32_t side = (k / perSide) % 4, at = k % perSide;
                    const double t = -0.5 + double(at) / perSide;
                    const double h = cell / 2;
                    switch (side) {
                        case 0:
                            return add(c, {h, t * cell, 0});
                        case 1:
                            return add(c, {-t * cell, h, 0});
                        case 2:
                            return add(c, {-h, -t * cell, 0});
                        default:
                            return add(c, {t * cell, -h, 0});
                    }
                };
                const auto circle = [&](std::uint32_t k) {
                    const double a = 2 * PI * (double(k % segments) / segments) - PI / 4;
                    return add(c, scale(around(a), hole));
                };
                const Vec3 up = {0, 0, thickness};
                const Vec3 s0 = square(s), s1 = square(s + 1), c0 = circle(s), c1 = circle(s + 1);
                out->flatQuad(add(s0, up), add(s1, up), add(c1, up), add(c0, up), {0, 0, 1});
                out->flatQuad(c0, c1, s1, s0, {0, 0, -1});
                const double a0 = 2 * PI * (double(s) / segments) - PI / 4;
                const double a1 = 2 * PI * (double(s + 1) / segments) - PI / 4;
                const Vec3 n0 = scale(around(a0), -1), n1 = scale(around(a1), -1);
                out->triangle(c0, n0, c1, n1, add(c1, up), n1);
                out->triangle(c0, n0, add(c1, up), n1, add(c0, up), n0);
            }
        }
    }
    const Vec3 up = {0, 0, thickness};
    const double w = nx * cell, h = ny * cell;
    const std::array<Vec3, 4> box = {corner, add(corner, {w, 0, 0}), add(corner, {w, h, 0}),
                                     add(corner, {0, h, 0})};
    const std::array<Vec3, 4> sideNormal = {Vec3{0, -1, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0},
                                            Vec3{-1, 0, 0}};
    for (int k = 0; k < 4; ++k) {
        out->flatQuad(box[k], box[(k + 1) % 4], add(box[(k + 1) % 4], up), add(box[k], up),
                      sideNormal[k]);
    }
}

/// A tube standing on z = 0 with filleted rims, smooth all over.
void tube(ObjWriter* out, const Vec3& centre, double outer, double inner, double height,
          std::uint32_t segments, std::uint32_t rings) {
    std::vector<std::array<double, 4>> profile;
    const double f = (outer - inner) / 2;
    const double mid = (outer + inner) / 2;
    for (std::uint32_t k = 0; k <= rings; ++k) {
        profile.push_back({outer, f + (height - 2 * f) * k / rings, 1, 0});
    }
    filletProfile(&profile, mid, height - f, f, 0, PI, 16);
    for (std::uint32_t k = 0; k <= rings; ++k) {
        profile.push_back({inner, height - f - (height - 2 * f) * k / rings, -1, 0});
    }
    filletProfile(&profile, mid, f, f, PI, 2 * PI, 16);
    revolve(out, centre, profile, segments);
}

bool writeParts(std::uint32_t scale, const char* path) {
    File out(std::fopen(path, "w"));
    if (!out) return false;
    std::fprintf(out.get(), "# bench_write_big parts %u\n", scale);
    ObjWriter obj(out.get());
    const std::uint32_t cells = 24 * scale;
    const double cell = 1.0, thickness = 0.25, hole = 0.3;
    int part = 0;
    for (int layer = 0; layer < 3; ++layer) {
        obj.object("plate." + std::to_string(layer), layer == 1 ? "aluminium" : "steel");
        plate(&obj, {0, 0, layer * 3.0}, cells, cells, cell, thickness, hole, 96);
        ++part;
    }
    // a bolt in every hole of the top plate: one part, placed again and again
    int bolts = 0;
    for (std::uint32_t j = 0; j < cells; ++j) {
        for (std::uint32_t i = 0; i < cells; ++i) {
            obj.object("bolt." + std::to_string(bolts++), "zinc");
            obj.offset = {(i + 0.5) * cell, (j + 0.5) * cell, 6.0 + thickness};
            bolt(&obj, {0, 0, 0}, hole * 0.8, 1.4);
            obj.offset = {0, 0, 0};
        }
    }
    // tubes between the plates at the corners and along the edges
    int tubes = 0;
    for (std::uint32_t k = 0; k < 4 * scale; ++k) {
        for (int layer = 0; layer < 2; ++layer) {
            const double x = cells * cell * (k + 0.5) / (4 * scale);
            for (double y : {-1.5, cells * cell + 1.5}) {
                obj.object("tube." + std::to_string(tubes++), "rubber");
                tube(&obj, {x, y, layer * 3.0}, 1.2, 0.9, 3.0, 384, 160);
            }
        }
    }
    obj.flush();
    std::fprintf(stderr, "bench_write_big: %d plates, %d bolts, %d tubes, %llu triangles\n", part,
                 bolts, tubes, static_cast<unsigned long long>(obj.triangles));
    return std::fclose(out.release()) == 0;
}

int usage() {
    std::fputs("usage: bench_write_big grid CELLS FILE.ply | parts SCALE FILE.obj\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return usage();
    const std::string kind = argv[1];
    const long size = std::strtol(argv[2], nullptr, 10);
    if (size <= 0 || size > 20000) return usage();
    bool wrote = false;
    if (kind == "grid") {
        wrote = writeGrid(std::uint32_t(size), argv[3]);
    } else if (kind == "parts") {
        wrote = writeParts(std::uint32_t(size), argv[3]);
    } else {
        return usage();
    }
    if (!wrote) {
        std::fprintf(stderr, "bench_write_big: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
