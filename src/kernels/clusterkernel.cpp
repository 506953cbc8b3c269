// Which cluster kernel runs: the one of the pair kernel's instruction set. Built
// for the baseline instruction set.
#include "kernels/clusterkernel.h"

#include <cstring>

#include "kernels/pairkernel.h"

namespace protmin {

extern const ClusterKernel kClusterKernelSse2;
#ifdef PROTMIN_X86_KERNELS
extern const ClusterKernel kClusterKernelAvx2;
extern const ClusterKernel kClusterKernelAvx512;
#endif

const ClusterKernel& activeClusterKernel() {
    const char* name = pairKernelName();
#ifdef PROTMIN_X86_KERNELS
    if (std::strcmp(name, "avx512") == 0) return kClusterKernelAvx512;
    if (std::strcmp(name, "avx2") == 0) return kClusterKernelAvx2;
#endif
    (void)name;
    return kClusterKernelSse2;
}

}  // namespace protmin
