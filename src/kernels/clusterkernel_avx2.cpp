// AVX2 with FMA: four lanes per register.
#include "kernels/clusterkernel_common.h"

namespace protmin {

extern const ClusterKernel kClusterKernelAvx2{"avx2", clusterEvaluate};

}  // namespace protmin
