// AVX-512: a cluster is one register.
#include "kernels/clusterkernel_common.h"

namespace protmin {

extern const ClusterKernel kClusterKernelAvx512{"avx512", clusterEvaluate};

}  // namespace protmin
