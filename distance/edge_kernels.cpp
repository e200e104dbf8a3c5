// SPDX-License-Identifier: Apache-2.0
// The processor checks that choose the edge kernel.
#include "distance/edge_kernels.h"

namespace tarnix {

bool processorRunsAvx() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}

// The compiler's check reads the processor's feature bits and whether the system saves the
// 512-bit registers and masks on a switch.
bool processorRunsAvx512() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
}

EdgeKernel chooseEdgeKernel() noexcept {
    if (processorRunsAvx512()) return EdgeKernel::Avx512;
    return processorRunsAvx() ? EdgeKernel::Avx : EdgeKernel::Sse2;
}

bool processorRuns(EdgeKernel kernel) noexcept {
    switch (kernel) {
        case EdgeKernel::Avx512:
            return processorRunsAvx512();
        case EdgeKernel::Avx:
            return processorRunsAvx();
        case EdgeKernel::Sse2:
        case EdgeKernel::Scalar:
            break;
    }
    return true;
}

}  // namespace tarnix
