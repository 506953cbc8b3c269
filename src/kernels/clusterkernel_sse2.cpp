// The baseline variant: SSE2, two lanes per register.
#include "kernels/clusterkernel_common.h"

namespace protmin {

extern const ClusterKernel kClusterKernelSse2{"sse2", clusterEvaluate};

}  // namespace protmin
