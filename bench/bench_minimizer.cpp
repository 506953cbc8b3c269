// Wall time of the set-up (reading the structure through the initial energy) and
// of one steepest-descent and one conjugate-gradient iteration, on the shipped
// structures. The minimizer is the reference implementation; these figures are
// the baseline for faster kernels.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "Parameter.h"
#include "amberFF_minimizer.h"
#include "config.h"
#include "pipeline.h"

namespace {

std::string structurePath(const std::string& name) { return std::string(PROTMIN_BENCH_STRUCTURES) + "/" + name; }

// One prepared structure per file, kept for the whole program: the drivers'
// benchmarks time only the minimization, never the preparation.
struct Prepared {
    Parameter parameters;
    PreparedStructure prepared;
    std::string error;
    bool ok = false;
};

Prepared& prepared(const std::string& name) {
    static std::map<std::string, std::unique_ptr<Prepared>> cache;
    auto& slot = cache[name];
    if (!slot) {
        slot = std::make_unique<Prepared>();
        slot->ok = prepareStructure(structurePath(name), dataDirectory(), slot->parameters, slot->prepared,
                                    slot->error);
    }
    return *slot;
}

// Every benchmark reports the same counters (the CSV output requires it):
// atoms, non-bonded pairs, and s_per_op, the wall time of one set-up or of one
// driver iteration.
void setCounters(benchmark::State& state, int atoms, std::size_t pairs, double opsPerCall) {
    state.counters["atoms"] = atoms;
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["s_per_op"] = benchmark::Counter(opsPerCall * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Setup(benchmark::State& state, const std::string& name) {
    int atoms = 0;
    std::size_t pairs = 0;
    for (auto _ : state) {
        Parameter parameters;
        PreparedStructure p;
        std::string error;
        if (!prepareStructure(structurePath(name), dataDirectory(), parameters, p, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        calculateEnergies(p.structure, p.lists, 1.0);
        benchmark::DoNotOptimize(p.structure.vdwEnergy);
        atoms = static_cast<int>(p.structure.numAtoms);
        pairs = p.lists.nonbonds.size();
    }
    setCounters(state, atoms, pairs, 1.0);
}

constexpr int kIterationsPerCall = 10;

// Time per driver iteration, from calls of kIterationsPerCall iterations each, all
// continuing from where the previous call left the atoms.
void runDriver(benchmark::State& state, const std::string& name, double (amberFF_minimizer::*driver)(int)) {
    Prepared& p = prepared(name);
    if (!p.ok) {
        state.SkipWithError(p.error.c_str());
        return;
    }
    TermLists& l = p.prepared.lists;
    amberFF_minimizer m(p.prepared.structure, l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds, 1.0);
    if (!m.valid()) {
        state.SkipWithError(("cannot allocate " + m.allocationFailure).c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize((m.*driver)(kIterationsPerCall));
    setCounters(state, m.numAtoms, m.vanDerList.size(), kIterationsPerCall);
}

void BM_SDIteration(benchmark::State& state, const std::string& name) {
    runDriver(state, name, &amberFF_minimizer::minEnergySD);
}

void BM_CGIteration(benchmark::State& state, const std::string& name) {
    runDriver(state, name, &amberFF_minimizer::minEnergyCG);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Setup, trpcage, std::string("trpcage.pdb"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Setup, bpti, std::string("bpti.pdb"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SDIteration, trpcage, std::string("trpcage.pdb"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SDIteration, bpti, std::string("bpti.pdb"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CGIteration, trpcage, std::string("trpcage.pdb"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CGIteration, bpti, std::string("bpti.pdb"))->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
