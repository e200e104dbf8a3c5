// SPDX-License-Identifier: Apache-2.0
// The edge kernels: the squared distances of a block of four edges to a spot, in scalar code,
// SSE2 (the x86-64 baseline), AVX and AVX-512 (each chosen at run time, see chooseEdgeKernel).
//
// The edge kernels compute pointEdgeDistance's squared distance lane by lane with the same
// operations in the same order (no fused multiply-add: the build has -ffp-contract=off), and
// a distance is the square root of one lane, or of the least lane, which is the same since
// the square root is monotone. Every kernel therefore gives the bits of every other.
//
// The kernels are defined here, inline, so that the query's walks compiled for AVX and for
// AVX-512 take their kernels into themselves. The AVX-512 kernels keep their lane decisions in
// mask registers, and the pair kernel measures two blocks, eight lanes, per instruction.
#pragma once

#include <emmintrin.h>  // SSE2, the x86-64 baseline
#include <immintrin.h>  // AVX and AVX-512, chosen at run time

#include <cstdint>
#include <limits>

#include "base/vec.h"

namespace tarnix {

/// Four edges, each field a row of four lanes, so that one load gives the same field of four
/// edges. Blocks are the leaves of the edge hierarchy, in its depth-first order. Unused lanes
/// have a NaN `w` (they give no value) and the cluster NO_HIERARCHY_CLUSTER.
struct EdgeBlock {
    float sx[4], sy[4], sz[4];  // start vertex
    float dx[4], dy[4], dz[4];  // edge vector as stored in the set
    float w[4];                 // inverse squared length as stored in the set
    float ex[4], ey[4], ez[4];  // end vertex as stored in the set
    std::uint32_t cluster[4];   // the edge's cluster, as a position in `clusters`
};

inline constexpr std::uint32_t NO_HIERARCHY_CLUSTER = UINT32_MAX;

/// How the edges of a block are measured; all give the same bits.
enum class EdgeKernel : std::uint8_t { Scalar, Sse2, Avx, Avx512 };

inline constexpr EdgeKernel EVERY_KERNEL[] = {EdgeKernel::Scalar, EdgeKernel::Sse2, EdgeKernel::Avx,
                                              EdgeKernel::Avx512};

/// Whether this processor and its system run the Avx kernel.
bool processorRunsAvx() noexcept;

/// Whether this processor and its system run the Avx512 kernels (AVX-512 F and VL, with the
/// system saving the 512-bit state).
bool processorRunsAvx512() noexcept;

/// The widest kernel this processor runs.
EdgeKernel chooseEdgeKernel() noexcept;

/// Whether this processor runs `kernel`.
bool processorRuns(EdgeKernel kernel) noexcept;

/// The functions the AVX-512 kernels are compiled for.
#define TARNIX_AVX512_TARGET "avx512f,avx512vl"

/// The squared distance of a lane that gives no value.
inline constexpr double NO_VALUE = std::numeric_limits<double>::infinity();

inline void squaredScalar(const EdgeBlock& block, const Vec3d& p, double squared[4]) noexcept {
    for (int l = 0; l < 4; ++l) {
        Vec3d s{block.sx[l], block.sy[l], block.sz[l]};
        Vec3d d{block.dx[l], block.dy[l], block.dz[l]};
        double t =
            (((p.x - s.x) * d.x + (p.y - s.y) * d.y) + (p.z - s.z) * d.z) * double(block.w[l]);
        Vec3d q;
        if (t < 0) {
            q = s;
        } else if (t > 1) {
            q = Vec3d{block.ex[l], block.ey[l], block.ez[l]};
        } else if (t >= 0 && t <= 1) {
            q = Vec3d{s.x + t * d.x, s.y + t * d.y, s.z + t * d.z};
        } else {
            squared[l] = NO_VALUE;
            continue;
        }
        squared[l] = squaredDistance(p, q);
    }
}

inline __m128d select2(__m128d mask, __m128d a, __m128d b) noexcept {
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}

/// Two lanes of the scalar kernel: the same operations, in the same order. `f` holds the
/// fields s, d, w, e of the two lanes.
inline __m128d squaredPair(__m128d px, __m128d py, __m128d pz, const __m128d f[10]) noexcept {
    const __m128d zero = _mm_setzero_pd();
    const __m128d one = _mm_set1_pd(1.0);
    __m128d ax = _mm_sub_pd(px, f[0]);
    __m128d ay = _mm_sub_pd(py, f[1]);
    __m128d az = _mm_sub_pd(pz, f[2]);
    __m128d dot =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(ax, f[3]), _mm_mul_pd(ay, f[4])), _mm_mul_pd(az, f[5]));
    __m128d t = _mm_mul_pd(dot, f[6]);
    __m128d before = _mm_cmplt_pd(t, zero);
    __m128d beyond = _mm_cmpgt_pd(t, one);
    __m128d valued = _mm_cmpord_pd(t, t);
    __m128d qx =
        select2(before, f[0], select2(beyond, f[7], _mm_add_pd(f[0], _mm_mul_pd(t, f[3]))));
    __m128d qy =
        select2(before, f[1], select2(beyond, f[8], _mm_add_pd(f[1], _mm_mul_pd(t, f[4]))));
    __m128d qz =
        select2(before, f[2], select2(beyond, f[9], _mm_add_pd(f[2], _mm_mul_pd(t, f[5]))));
    __m128d gx = _mm_sub_pd(px, qx);
    __m128d gy = _mm_sub_pd(py, qy);
    __m128d gz = _mm_sub_pd(pz, qz);
    __m128d squared =
        _mm_add_pd(_mm_add_pd(_mm_mul_pd(gx, gx), _mm_mul_pd(gy, gy)), _mm_mul_pd(gz, gz));
    return select2(valued, squared, _mm_set1_pd(NO_VALUE));
}

inline void squaredSse2(const EdgeBlock& k, const Vec3d& p, double squared[4]) noexcept {
    const float* rows[10] = {k.sx, k.sy, k.sz, k.dx, k.dy, k.dz, k.w, k.ex, k.ey, k.ez};
    __m128d lo[10];
    __m128d hi[10];
    for (int f = 0; f < 10; ++f) {
        __m128 row = _mm_loadu_ps(rows[f]);
        lo[f] = _mm_cvtps_pd(row);
        hi[f] = _mm_cvtps_pd(_mm_movehl_ps(row, row));
    }
    __m128d px = _mm_set1_pd(p.x);
    __m128d py = _mm_set1_pd(p.y);
    __m128d pz = _mm_set1_pd(p.z);
    _mm_storeu_pd(squared, squaredPair(px, py, pz, lo));
    _mm_storeu_pd(squared + 2, squaredPair(px, py, pz, hi));
}

__attribute__((target("avx"))) inline void squaredAvx(const EdgeBlock& k, const Vec3d& p,
                                                      double squared[4]) noexcept {
    const __m256d px = _mm256_set1_pd(p.x);
    const __m256d py = _mm256_set1_pd(p.y);
    const __m256d pz = _mm256_set1_pd(p.z);
    __m256d sx = _mm256_cvtps_pd(_mm_loadu_ps(k.sx));
    __m256d sy = _mm256_cvtps_pd(_mm_loadu_ps(k.sy));
    __m256d sz = _mm256_cvtps_pd(_mm_loadu_ps(k.sz));
    __m256d dx = _mm256_cvtps_pd(_mm_loadu_ps(k.dx));
    __m256d dy = _mm256_cvtps_pd(_mm_loadu_ps(k.dy));
    __m256d dz = _mm256_cvtps_pd(_mm_loadu_ps(k.dz));
    __m256d w = _mm256_cvtps_pd(_mm_loadu_ps(k.w));
    __m256d ax = _mm256_sub_pd(px, sx);
    __m256d ay = _mm256_sub_pd(py, sy);
    __m256d az = _mm256_sub_pd(pz, sz);
    __m256d dot = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ax, dx), _mm256_mul_pd(ay, dy)),
                                _mm256_mul_pd(az, dz));
    __m256d t = _mm256_mul_pd(dot, w);
    __m256d before = _mm256_cmp_pd(t, _mm256_setzero_pd(), _CMP_LT_OQ);
    __m256d beyond = _mm256_cmp_pd(t, _mm256_set1_pd(1.0), _CMP_GT_OQ);
    __m256d valued = _mm256_cmp_pd(t, t, _CMP_ORD_Q);
    __m256d ex = _mm256_cvtps_pd(_mm_loadu_ps(k.ex));
    __m256d ey = _mm256_cvtps_pd(_mm_loadu_ps(k.ey));
    __m256d ez = _mm256_cvtps_pd(_mm_loadu_ps(k.ez));
    // blendv(a, b, mask) takes b where the mask is set.
    __m256d qx = _mm256_blendv_pd(
        _mm256_blendv_pd(_mm256_add_pd(sx, _mm256_mul_pd(t, dx)), ex, beyond), sx, before);
    __m256d qy = _mm256_blendv_pd(
        _mm256_blendv_pd(_mm256_add_pd(sy, _mm256_mul_pd(t, dy)), ey, beyond), sy, before);
    __m256d qz = _mm256_blendv_pd(
        _mm256_blendv_pd(_mm256_add_pd(sz, _mm256_mul_pd(t, dz)), ez, beyond), sz, before);
    __m256d gx = _mm256_sub_pd(px, qx);
    __m256d gy = _mm256_sub_pd(py, qy);
    __m256d gz = _mm256_sub_pd(pz, qz);
    __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(gx, gx), _mm256_mul_pd(gy, gy)),
                                _mm256_mul_pd(gz, gz));
    _mm256_storeu_pd(squared, _mm256_blendv_pd(_mm256_set1_pd(NO_VALUE), sum, valued));
}

/// The AVX kernel's operations with the lane decisions in masks: before, beyond and valued
/// select exactly as the blends of the AVX kernel do.
__attribute__((target(TARNIX_AVX512_TARGET))) inline void squaredAvx512(
    const EdgeBlock& k, const Vec3d& p, double squared[4]) noexcept {
    const __m256d px = _mm256_set1_pd(p.x);
    const __m256d py = _mm256_set1_pd(p.y);
    const __m256d pz = _mm256_set1_pd(p.z);
    __m256d sx = _mm256_cvtps_pd(_mm_loadu_ps(k.sx));
    __m256d sy = _mm256_cvtps_pd(_mm_loadu_ps(k.sy));
    __m256d sz = _mm256_cvtps_pd(_mm_loadu_ps(k.sz));
    __m256d dx = _mm256_cvtps_pd(_mm_loadu_ps(k.dx));
    __m256d dy = _mm256_cvtps_pd(_mm_loadu_ps(k.dy));
    __m256d dz = _mm256_cvtps_pd(_mm_loadu_ps(k.dz));
    __m256d w = _mm256_cvtps_pd(_mm_loadu_ps(k.w));
    __m256d ax = _mm256_sub_pd(px, sx);
    __m256d ay = _mm256_sub_pd(py, sy);
    __m256d az = _mm256_sub_pd(pz, sz);
    __m256d dot = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ax, dx), _mm256_mul_pd(ay, dy)),
                                _mm256_mul_pd(az, dz));
    __m256d t = _mm256_mul_pd(dot, w);
    __mmask8 before = _mm256_cmp_pd_mask(t, _mm256_setzero_pd(), _CMP_LT_OQ);
    __mmask8 beyond = _mm256_cmp_pd_mask(t, _mm256_set1_pd(1.0), _CMP_GT_OQ);
    __mmask8 valued = _mm256_cmp_pd_mask(t, t, _CMP_ORD_Q);
    // mask_blend(m, a, b) takes b where the mask is set.
    __m256d qx =
        _mm256_mask_blend_pd(before,
                             _mm256_mask_blend_pd(beyond, _mm256_add_pd(sx, _mm256_mul_pd(t, dx)),
                                                  _mm256_cvtps_pd(_mm_loadu_ps(k.ex))),
                             sx);
    __m256d qy =
        _mm256_mask_blend_pd(before,
                             _mm256_mask_blend_pd(beyond, _mm256_add_pd(sy, _mm256_mul_pd(t, dy)),
                                                  _mm256_cvtps_pd(_mm_loadu_ps(k.ey))),
                             sy);
    __m256d qz =
        _mm256_mask_blend_pd(before,
                             _mm256_mask_blend_pd(beyond, _mm256_add_pd(sz, _mm256_mul_pd(t, dz)),
                                                  _mm256_cvtps_pd(_mm_loadu_ps(k.ez))),
                             sz);
    __m256d gx = _mm256_sub_pd(px, qx);
    __m256d gy = _mm256_sub_pd(py, qy);
    __m256d gz = _mm256_sub_pd(pz, qz);
    __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(gx, gx), _mm256_mul_pd(gy, gy)),
                                _mm256_mul_pd(gz, gz));
    _mm256_storeu_pd(squared, _mm256_mask_blend_pd(valued, _mm256_set1_pd(NO_VALUE), sum));
}

/// One field of two blocks, as eight doubles: the lanes of `a`, then those of `b`.
__attribute__((target(TARNIX_AVX512_TARGET))) inline __m512d pairRow(const float* a,
                                                                     const float* b) noexcept {
    // The zero-masking form: the plain conversion's undefined pass-through value trips this
    // compiler's uninitialised-use warning.
    return _mm512_maskz_cvtps_pd(
        0xff, _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1));
}

/// squaredAvx512's operations, in its order, on eight lanes: the four of `a` against the spot
/// coordinates in the lower halves of `px`, `py`, `pz`, then the four of `b` against those in
/// the upper halves, so that each lane gets the bits squaredAvx512 gives for its block and
/// spot.
__attribute__((target(TARNIX_AVX512_TARGET))) inline void squaredLanesAvx512(
    const EdgeBlock& a, const EdgeBlock& b, __m512d px, __m512d py, __m512d pz,
    double squared[8]) noexcept {
    __m512d sx = pairRow(a.sx, b.sx);
    __m512d sy = pairRow(a.sy, b.sy);
    __m512d sz = pairRow(a.sz, b.sz);
    __m512d dx = pairRow(a.dx, b.dx);
    __m512d dy = pairRow(a.dy, b.dy);
    __m512d dz = pairRow(a.dz, b.dz);
    __m512d w = pairRow(a.w, b.w);
    __m512d ax = _mm512_sub_pd(px, sx);
    __m512d ay = _mm512_sub_pd(py, sy);
    __m512d az = _mm512_sub_pd(pz, sz);
    __m512d dot = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(ax, dx), _mm512_mul_pd(ay, dy)),
                                _mm512_mul_pd(az, dz));
    __m512d t = _mm512_mul_pd(dot, w);
    __mmask8 before = _mm512_cmp_pd_mask(t, _mm512_setzero_pd(), _CMP_LT_OQ);
    __mmask8 beyond = _mm512_cmp_pd_mask(t, _mm512_set1_pd(1.0), _CMP_GT_OQ);
    __mmask8 valued = _mm512_cmp_pd_mask(t, t, _CMP_ORD_Q);
    __m512d qx = _mm512_mask_blend_pd(
        before,
        _mm512_mask_blend_pd(beyond, _mm512_add_pd(sx, _mm512_mul_pd(t, dx)), pairRow(a.ex, b.ex)),
        sx);
    __m512d qy = _mm512_mask_blend_pd(
        before,
        _mm512_mask_blend_pd(beyond, _mm512_add_pd(sy, _mm512_mul_pd(t, dy)), pairRow(a.ey, b.ey)),
        sy);
    __m512d qz = _mm512_mask_blend_pd(
        before,
        _mm512_mask_blend_pd(beyond, _mm512_add_pd(sz, _mm512_mul_pd(t, dz)), pairRow(a.ez, b.ez)),
        sz);
    __m512d gx = _mm512_sub_pd(px, qx);
    __m512d gy = _mm512_sub_pd(py, qy);
    __m512d gz = _mm512_sub_pd(pz, qz);
    __m512d sum = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(gx, gx), _mm512_mul_pd(gy, gy)),
                                _mm512_mul_pd(gz, gz));
    _mm512_storeu_pd(squared, _mm512_mask_blend_pd(valued, _mm512_set1_pd(NO_VALUE), sum));
}

/// squaredAvx512 of two blocks at once: `squared` gets the four lanes of `a`, then the four
/// of `b`.
__attribute__((target(TARNIX_AVX512_TARGET))) inline void squaredPairAvx512(
    const EdgeBlock& a, const EdgeBlock& b, const Vec3d& p, double squared[8]) noexcept {
    squaredLanesAvx512(a, b, _mm512_set1_pd(p.x), _mm512_set1_pd(p.y), _mm512_set1_pd(p.z),
                       squared);
}

/// Per lane of `block`, the squared distance whose square root pointEdgeDistance gives, or
/// +infinity where the edge gives no value.
inline void squaredEdgeDistances(const EdgeBlock& block, const Vec3d& spot, EdgeKernel kernel,
                                 double squared[4]) noexcept {
    switch (kernel) {
        case EdgeKernel::Avx512:
            squaredAvx512(block, spot, squared);
            return;
        case EdgeKernel::Avx:
            squaredAvx(block, spot, squared);
            return;
        case EdgeKernel::Sse2:
            squaredSse2(block, spot, squared);
            return;
        case EdgeKernel::Scalar:
            break;
    }
    squaredScalar(block, spot, squared);
}

}  // namespace tarnix
