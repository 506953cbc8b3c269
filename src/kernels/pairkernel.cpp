// Which pair kernel runs: the widest one the CPU runs, chosen once, unless
// PROTMIN_KERNEL asks for a narrower one. This file is built for the baseline
// instruction set, like everything but the kernels.
#include "kernels/pairkernel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace protmin {

extern const PairKernel kPairKernelSse2;
#ifdef PROTMIN_X86_KERNELS
extern const PairKernel kPairKernelAvx2;
extern const PairKernel kPairKernelAvx512;
#endif

namespace {

// Kernels this CPU runs in preference order, widest first; only the first count entries are set,
// and the order of appends in detect() makes that order.
struct Supported {
    const PairKernel* kernels[3] = {};
    int count = 0;
};

// The CPU's features as the compiler's runtime reports them, which also checks
// that the operating system saves the wide registers.
Supported detect() {
    Supported s;
#ifdef PROTMIN_X86_KERNELS
    __builtin_cpu_init();
    // AVX-512 needs all five features, AVX2 and FMA included, and is appended before AVX2 so that
    // it lands at index 0 and becomes the default.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        s.kernels[s.count++] = &kPairKernelAvx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) s.kernels[s.count++] = &kPairKernelAvx2;
#endif
    // The baseline is appended unconditionally, so count is at least 1 and kernels[0] always
    // exists.
    s.kernels[s.count++] = &kPairKernelSse2;
    return s;
}

const Supported& supported() {
    // A function-local static, so detection runs once, on first use, and C++ makes that first
    // initialisation thread-safe.
    static const Supported s = detect();
    return s;
}

// Only detected kernels are searched, so naming one the CPU lacks returns nullptr, exactly like an
// unknown name.
const PairKernel* find(const char* name) {
    const Supported& s = supported();
    for (int k = 0; k < s.count; ++k)
        if (std::strcmp(s.kernels[k]->name, name) == 0) return s.kernels[k];
    return nullptr;
}

const PairKernel* initial() {
    // A missing, unknown or unsupported name falls through to the widest kernel.
    if (const char* env = std::getenv("PROTMIN_KERNEL"); env != nullptr)
        if (const PairKernel* k = find(env)) return k;
    return supported().kernels[0];
}

std::atomic<const PairKernel*>& active() {
    // Initialised from initial() on first call, so the environment is read once; relaxed order
    // only makes the pointer swap atomic, nothing more.
    static std::atomic<const PairKernel*> kernel{initial()};
    return kernel;
}

}  // namespace

// Out-of-range k gives nullptr; with only SSE2 detected, count is 1 and pairKernelAt(1) is null.
const PairKernel* pairKernelAt(int k) { return k >= 0 && k < supported().count ? supported().kernels[k] : nullptr; }
int pairKernelCount() { return supported().count; }

const PairKernel& activePairKernel() { return *active().load(std::memory_order_relaxed); }
const char* pairKernelName() { return activePairKernel().name; }

bool selectPairKernel(const char* name) {
    // A null name and an unsupported name both leave the active kernel unchanged.
    const PairKernel* k = name != nullptr ? find(name) : nullptr;
    if (k == nullptr) return false;
    active().store(k, std::memory_order_relaxed);
    return true;
}

double pairSegmentEnergy(const PairAtoms& atoms, const PairTable& table, const PairSegment* s, std::size_t count) {
    return activePairKernel().energy(atoms, table, s, count);
}

double pairSegmentGradient(const PairAtoms& atoms, const PairTable& table, const PairSegment* s, std::size_t count,
                           double* gx, double* gy, double* gz, int offset) {
    return activePairKernel().gradient(atoms, table, s, count, gx, gy, gz, offset);
}

double pairSegmentEnergyCoulomb(const PairAtoms& atoms, const PairTable& table, const PairSegment* s,
                                std::size_t count) {
    return activePairKernel().coulombEnergy(atoms, table, s, count);
}

double pairSegmentGradientCoulomb(const PairAtoms& atoms, const PairTable& table, const PairSegment* s,
                                  std::size_t count, double* gx, double* gy, double* gz, int offset) {
    return activePairKernel().coulombGradient(atoms, table, s, count, gx, gy, gz, offset);
}

// For example, 5 classes give stride 16, which the in-register lookup needs; 20 classes give
// stride 20.
int pairTableStride(int classes) { return classes <= kPairLookupClasses ? kPairLookupClasses : classes; }

void fillPairColumns(const PairTable& table, const std::int64_t* cls, int atoms, double* columnA,
                     double* columnB) {
    for (int c = 0; c < table.classes; ++c) {
        const double* rowA = table.A + static_cast<std::size_t>(c) * table.stride;
        const double* rowB = table.B + static_cast<std::size_t>(c) * table.stride;
        double* a = columnA + static_cast<std::size_t>(c) * atoms;
        double* b = columnB + static_cast<std::size_t>(c) * atoms;
        for (int j = 0; j < atoms; ++j) {
            // Each cls[j] indexes a table row, so it must lie below the table's stride; column c
            // then holds A[c][cls[j]] for every atom j.
            a[j] = rowA[cls[j]];
            b[j] = rowB[cls[j]];
        }
    }
}

}  // namespace protmin
