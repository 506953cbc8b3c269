// Which GB kernel runs: the one named like the active pair kernel, so that one
// choice (the CPU's widest, or PROTMIN_KERNEL's) holds for both. Built for the
// baseline instruction set.
#include "kernels/gbkernel.h"

#include <cstring>

#include "kernels/pairkernel.h"

namespace protmin {

extern const GbKernel kGbKernelSse2;
#ifdef PROTMIN_X86_KERNELS
extern const GbKernel kGbKernelAvx2;
extern const GbKernel kGbKernelAvx512;
#endif

namespace {

const GbKernel* named(const char* name) {
#ifdef PROTMIN_X86_KERNELS
    if (std::strcmp(name, kGbKernelAvx512.name) == 0) return &kGbKernelAvx512;
    if (std::strcmp(name, kGbKernelAvx2.name) == 0) return &kGbKernelAvx2;
#endif
    (void)name;
    return &kGbKernelSse2;
}

}  // namespace

const GbKernel* gbKernelAt(int k) {
    const PairKernel* pair = pairKernelAt(k);
    return pair != nullptr ? named(pair->name) : nullptr;
}
int gbKernelCount() { return pairKernelCount(); }

const GbKernel& activeGbKernel() { return *named(pairKernelName()); }

}  // namespace protmin
