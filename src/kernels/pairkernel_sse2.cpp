// The baseline kernel: the plain loop, vectorised by the compiler for the
// instruction set every x86-64 machine has (two doubles per SSE2 register).
#include "kernels/pairkernel_common.h"

namespace protmin {

namespace {

template <PairForm Form>
double energy(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count) {
    return loopSegments<Form, false>(at, t, segs, count, nullptr, nullptr, nullptr, 0);
}

template <PairForm Form>
double gradient(const PairAtoms& at, const PairTable& t, const PairSegment* segs, std::size_t count, double* gx,
                double* gy, double* gz, int offset) {
    return loopSegments<Form, true>(at, t, segs, count, gx, gy, gz, offset);
}

}  // namespace

extern const PairKernel kPairKernelSse2{"sse2", energy<PairForm::Classic>, gradient<PairForm::Classic>,
                                        energy<PairForm::Coulomb>, gradient<PairForm::Coulomb>};

}  // namespace protmin
