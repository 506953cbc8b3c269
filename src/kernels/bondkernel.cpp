// Which bonded kernel runs: the one named like the active pair kernel. Built for
// the baseline instruction set.
#include "kernels/bondkernel.h"

#include <cstring>

#include "kernels/pairkernel.h"

namespace protmin {

extern const BondedKernel kBondedKernelSse2;
#ifdef PROTMIN_X86_KERNELS
extern const BondedKernel kBondedKernelAvx2;
extern const BondedKernel kBondedKernelAvx512;
#endif

namespace {

const BondedKernel* named(const char* name) {
#ifdef PROTMIN_X86_KERNELS
    if (std::strcmp(name, kBondedKernelAvx512.name) == 0) return &kBondedKernelAvx512;
    if (std::strcmp(name, kBondedKernelAvx2.name) == 0) return &kBondedKernelAvx2;
#endif
    (void)name;
    return &kBondedKernelSse2;
}

}  // namespace

const BondedKernel* bondedKernelAt(int k) {
    const PairKernel* pair = pairKernelAt(k);
    return pair != nullptr ? named(pair->name) : nullptr;
}

const BondedKernel& activeBondedKernel() { return *named(pairKernelName()); }

}  // namespace protmin
