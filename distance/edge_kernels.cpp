// The processor check that chooses the edge kernel.
#include "distance/edge_kernels.h"

namespace tarnix {

bool processorRunsAvx() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}

}  // namespace tarnix
